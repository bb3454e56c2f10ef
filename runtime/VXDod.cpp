#include "runtime/VXDod.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/Ks/KsFormat.h"

namespace {

VXDodStorage* storageOf(VXTypeInstance* dod) {
    return dod && dod->typeID() == VXDodGetTypeID() ? dod->body<VXDodStorage>() : nullptr;
}
const VXDodStorage* storageOf(const VXTypeInstance* dod) {
    return dod && dod->typeID() == VXDodGetTypeID() ? dod->body<VXDodStorage>() : nullptr;
}

void finalizeDod(VXTypeInstance* dod) {
    if (VXDodStorage* s = dod->body<VXDodStorage>()) std::free(s->points);
}

bool equalDods(const VXTypeInstance* a, const VXTypeInstance* b) {
    const VXDodStorage* sa = a->body<VXDodStorage>();
    const VXDodStorage* sb = b->body<VXDodStorage>();
    if (!sa || !sb) return a == b;  // the shared domains are equal only to themselves
    if (sa->count != sb->count) return false;
    for (uint64_t i = 0; i < sa->count; ++i)
        if (!(sa->points[i] == sb->points[i])) return false;
    return true;
}

size_t hashDod(const VXTypeInstance* dod) {
    const VXDodStorage* s = dod->body<VXDodStorage>();
    if (!s) return std::hash<const void*>()(dod);
    size_t h = s->count;
    for (uint64_t i = 0; i < s->count; ++i)
        h = h * 31 + std::hash<double>()(s->points[i].x) * 7 + std::hash<double>()(s->points[i].y);
    return h;
}

std::string describeDod(const VXTypeInstance* dod) {
    if (VXDodIsInfinite(dod)) return KsFormat("<VXDod %p> {infinite}", static_cast<const void*>(dod));
    const VXDodStorage* s = dod->body<VXDodStorage>();
    if (!s) return KsFormat("<VXDod %p> {null}", static_cast<const void*>(dod));
    std::string text = KsFormat("<VXDod %p> {count = %llu, convex = %i, points = (", static_cast<const void*>(dod),
                                static_cast<unsigned long long>(s->count), s->convex ? 1 : 0);
    for (uint64_t i = 0; i < s->count; ++i)
        text += KsFormat(i ? ", {%g, %g}" : "{%g, %g}", s->points[i].x, s->points[i].y);
    return text + ")}";
}

const VXRuntimeClass kDodClass = {"VXDod", nullptr, finalizeDod, equalDods, hashDod, describeDod, describeDod};

double cross(const DyPoint& o, const DyPoint& a, const DyPoint& b) {
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

}  // namespace

VXTypeID VXDodGetTypeID() {
    static std::atomic<VXTypeID> slot{0};
    return VXTypeRegister(&slot, &kDodClass);
}

Ref<VXTypeInstance> VXDodCreate() {
    Ref<VXTypeInstance> dod = VXTypeCreateInstance_(nullptr, VXDodGetTypeID(), sizeof(VXDodStorage));
    if (dod) dod->body<VXDodStorage>()->bounds = DyRectNull();
    return dod;
}

Ref<VXTypeInstance> VXDodCreateInfinite() {
    static Ref<VXTypeInstance>* shared = new Ref<VXTypeInstance>(VXTypeCreateInstance_(nullptr, VXDodGetTypeID(), 0));
    return *shared;
}

Ref<VXTypeInstance> VXDodCreateNull() {
    static Ref<VXTypeInstance>* shared = new Ref<VXTypeInstance>(VXTypeCreateInstance_(nullptr, VXDodGetTypeID(), 0));
    return *shared;
}

bool VXDodIsInfinite(const VXTypeInstance* dod) { return dod && dod == VXDodCreateInfinite().get(); }
bool VXDodIsNull(const VXTypeInstance* dod) { return dod && dod == VXDodCreateNull().get(); }

void VXDodAddPoint(double x, double y, VXTypeInstance* dod) {
    VXDodStorage* s = storageOf(dod);
    if (!s || std::isnan(x) || std::isnan(y)) return;
    if (!s->points) {
        s->points = static_cast<DyPoint*>(std::malloc(4 * sizeof(DyPoint)));
        if (!s->points) return;
        s->capacity = 4;
    } else if (s->capacity <= s->count + 1) {
        auto* grown = static_cast<DyPoint*>(std::realloc(s->points, 2 * s->capacity * sizeof(DyPoint)));
        if (!grown) return;
        s->points = grown;
        s->capacity *= 2;
    }
    s->points[s->count++] = DyPoint{x, y};
    // A point added after the bounds were asked for must show in the next answer.
    s->bounds = DyRectNull();
    s->convex = 0;
}

uint64_t VXDodGetPointCount(const VXTypeInstance* dod) {
    const VXDodStorage* s = storageOf(dod);
    return s ? s->count : 0;
}

DyRect VXDodGetBoundingRect(VXTypeInstance* dod) {
    if (VXDodIsInfinite(dod)) return DyRectInfinite();
    VXDodStorage* s = storageOf(dod);
    if (!s || s->count == 0) return DyRectNull();
    if (DyRectIsNull(s->bounds)) {
        double minX = s->points[0].x, maxX = minX, minY = s->points[0].y, maxY = minY;
        for (uint64_t i = 1; i < s->count; ++i) {
            minX = std::min(minX, s->points[i].x);
            maxX = std::max(maxX, s->points[i].x);
            minY = std::min(minY, s->points[i].y);
            maxY = std::max(maxY, s->points[i].y);
        }
        s->bounds = DyRectMake(minX, minY, maxX - minX, maxY - minY);
    }
    return s->bounds;
}

void VXDodMakeConvex(VXTypeInstance* dod) {
    VXDodStorage* s = storageOf(dod);
    if (!s || s->convex) return;
    std::vector<DyPoint> points(s->points, s->points + s->count);
    std::sort(points.begin(), points.end(),
              [](const DyPoint& a, const DyPoint& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    points.erase(std::unique(points.begin(), points.end()), points.end());
    if (points.size() >= 3) {
        // Monotone chain: lower hull, then upper hull.
        std::vector<DyPoint> hull(2 * points.size());
        size_t k = 0;
        for (const DyPoint& p : points) {
            while (k >= 2 && cross(hull[k - 2], hull[k - 1], p) <= 0) --k;
            hull[k++] = p;
        }
        for (size_t i = points.size() - 1, lower = k + 1; i-- > 0;) {
            while (k >= lower && cross(hull[k - 2], hull[k - 1], points[i]) <= 0) --k;
            hull[k++] = points[i];
        }
        hull.resize(k - 1);
        points = std::move(hull);
    }
    std::copy(points.begin(), points.end(), s->points);
    s->count = points.size();
    s->convex = 1;
}

bool VXDodContainsPoint(VXTypeInstance* dod, double x, double y) {
    if (VXDodIsInfinite(dod)) return true;
    VXDodStorage* s = storageOf(dod);
    if (!s || s->count == 0 || std::isnan(x) || std::isnan(y)) return false;
    VXDodMakeConvex(dod);
    DyPoint p{x, y};
    if (s->count == 1) return s->points[0] == p;
    if (s->count == 2) {
        const DyPoint &a = s->points[0], &b = s->points[1];
        return cross(a, b, p) == 0 && p.x >= std::min(a.x, b.x) && p.x <= std::max(a.x, b.x) &&
               p.y >= std::min(a.y, b.y) && p.y <= std::max(a.y, b.y);
    }
    for (uint64_t i = 0; i < s->count; ++i)
        if (cross(s->points[i], s->points[(i + 1) % s->count], p) < 0) return false;
    return true;
}
