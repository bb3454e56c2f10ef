/*
 * Keeps regions as reference-counted runtime instances whose body holds a malloc'd, growing point
 * array, a cached bounding rectangle and a hull flag. Adding a point drops the cached rectangle
 * and the flag, and both are rebuilt only when a query needs them. Containment, and equality
 * against a built hull, may therefore rewrite the stored points, and nothing here takes a lock.
 * The two shared regions are made with an empty body and known by address alone, so the code tests
 * for them, or for missing storage, before it touches points.
 */
#include "runtime/VXDod.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/Ks/core/KsFormat.h"

namespace {

// The type test comes before the cast, so null or an instance of another type gives null, and the
// public functions then treat it as a region without points.
VXDodStorage* storageOf(VXTypeInstance* dod) {
    return dod && dod->typeID() == VXDodGetTypeID() ? dod->body<VXDodStorage>() : nullptr;
}
const VXDodStorage* storageOf(const VXTypeInstance* dod) {
    return dod && dod->typeID() == VXDodGetTypeID() ? dod->body<VXDodStorage>() : nullptr;
}

// The array comes from malloc and realloc, so it must go back through free; a region that never
// got a point has none.
void finalizeDod(VXTypeInstance* dod) {
    if (VXDodStorage* s = dod->body<VXDodStorage>()) std::free(s->points);
}

void makeConvex(VXDodStorage* s);

// Equal regions hold the same points in the same order; a region whose hull is built compares
// with the hull of the other. The shared regions are equal only to themselves.
bool equalDods(const VXTypeInstance* a, const VXTypeInstance* b) {
    if (a == b) return true;
    // The const is cast away because comparing may replace one side's points by its hull, in place
    // and for good.
    auto* sa = const_cast<VXDodStorage*>(a->body<VXDodStorage>());
    auto* sb = const_cast<VXDodStorage*>(b->body<VXDodStorage>());
    // Identity was settled above, so a side without storage here is a shared region facing
    // something else.
    if (!sa || !sb) return false;
    if (sa->convex && !sb->convex) makeConvex(sb);
    if (sb->convex && !sa->convex) makeConvex(sa);
    if (sa->count != sb->count) return false;
    for (uint64_t i = 0; i < sa->count; ++i)
        if (!(sa->points[i].x == sb->points[i].x && sa->points[i].y == sb->points[i].y)) return false;
    return true;
}

// Only what equality keeps may go into the hash: building the hull changes the points but never
// their bounding rectangle.
size_t hashDod(const VXTypeInstance* dod) {
    const VXDodStorage* s = dod->body<VXDodStorage>();
    // Without storage, equality is identity, so the address is a fitting hash.
    if (!s) return std::hash<const void*>()(dod);
    if (s->count == 0) return 0;
    double minX = s->points[0].x, maxX = minX, minY = s->points[0].y, maxY = minY;
    for (uint64_t i = 1; i < s->count; ++i) {
        minX = std::min(minX, s->points[i].x);
        maxX = std::max(maxX, s->points[i].x);
        minY = std::min(minY, s->points[i].y);
        maxY = std::max(maxY, s->points[i].y);
    }
    // +0.0 and -0.0 compare equal, so they must hash alike.
    auto h = [](double v) { return std::hash<double>()(v == 0 ? 0.0 : v); };
    return ((h(minX) * 31 + h(minY)) * 31 + h(maxX)) * 31 + h(maxY);
}

std::string describeDod(const VXTypeInstance* dod) {
    const std::string start = KsFormat("<VXDod = %p |", static_cast<const void*>(dod));
    // Asked before the storage is read: the infinite region has none either and would otherwise be
    // described as null.
    if (VXDodIsInfinite(dod)) return start + " infinite >";
    const VXDodStorage* s = dod->body<VXDodStorage>();
    if (!s) return start + " null >";
    std::string points;
    for (uint64_t i = 0; i < s->count; ++i) points += KsFormat(" (%f, %f)", s->points[i].x, s->points[i].y);
    return KsFormat("%@ count = %i | points =%@ | convex = %i >", start, int64_t(s->count), points,
                    int64_t(s->convex ? 1 : 0));
}

// Twice the signed area of the triangle o, a, b: positive when b lies left of the line from o to a
// (y up), zero when the three are collinear. For o (0,0), a (1,0), b (0,1) it is 1.
double cross(const DyPoint& o, const DyPoint& a, const DyPoint& b) {
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

bool samePoint(const DyPoint& a, const DyPoint& b) { return a.x == b.x && a.y == b.y; }

// Gift wrapping, counter-clockwise for y up, from the last of the leftmost points; of collinear
// points the one met first stays. Points that all coincide leave no hull.
void makeConvex(VXDodStorage* s) {
    if (s->convex) return;
    const uint64_t n = s->count;
    // Traced for (0,0), (2,0), (2,2), (0,2), (1,1): the start is (0,2), the later of the two
    // points with x 0, and the walk goes on to (0,0), (2,0) and (2,2) before it meets the start
    // again. The inner point (1,1) is never chosen.
    std::vector<DyPoint> hull;
    if (n > 0) {
        hull.reserve(n);
        uint64_t startIndex = 0;
        for (uint64_t i = 1; i < n; ++i)
            if (s->points[i].x <= s->points[startIndex].x) startIndex = i;
        const DyPoint startPoint = s->points[startIndex];
        hull.push_back(startPoint);
        uint64_t current = startIndex;
        uint64_t counted = 1;
        for (;;) {
            const DyPoint here = s->points[current];
            // The value n means that no candidate was found; any point that differs from the
            // current one will do to begin with.
            uint64_t candidate = n;
            for (uint64_t i = 0; i < n && candidate == n; ++i)
                if (i != current && !samePoint(s->points[i], here)) candidate = i;
            if (candidate == n) {
                hull.clear();
                break;
            }
            for (uint64_t k = 0; k < n; ++k) {
                if (k == candidate || samePoint(s->points[k], here)) continue;
                // A negative cross product puts k to the right of the line to the candidate, so k
                // replaces it; after the loop the edge has the other points on its left. From
                // (0,0) with candidate (1,1), the point (1,0) gives -1 and takes over.
                if (cross(here, s->points[candidate], s->points[k]) < 0) candidate = k;
            }
            ++counted;
            // The counter ends the walk even if rounding keeps it from returning to the start, and
            // it holds the hull to at most n points, so the copy below fits the existing array.
            // Comparing by value also stops at a duplicate of the start.
            if (counted > n || candidate == startIndex || samePoint(s->points[candidate], startPoint)) break;
            hull.push_back(s->points[candidate]);
            current = candidate;
        }
    }
    std::copy(hull.begin(), hull.end(), s->points);
    s->count = hull.size();
    s->convex = 1;
}

}  // namespace

namespace {
const VXRuntimeClass kDodClass = {"VXDod", nullptr, finalizeDod, equalDods, hashDod, describeDod, describeDod};
}  // namespace

VXTypeID VXDodGetTypeID() {
    static std::atomic<VXTypeID> slot{0};
    return VXTypeRegister(&slot, &kDodClass);
}

Ref<VXTypeInstance> VXDodCreate() {
    Ref<VXTypeInstance> dod = VXTypeCreateInstance_(nullptr, VXDodGetTypeID(), sizeof(VXDodStorage));
    // The null rectangle marks bounds not yet computed. The other fields are counted on to start
    // at zero: no array, no points, no hull.
    if (dod) dod->body<VXDodStorage>()->bounds = DyRectNull();
    return dod;
}

Ref<VXTypeInstance> VXDodCreateInfinite() {
    // The reference is allocated and never deleted, so the instance outlives static destruction
    // and the address kept by VXDodIsInfinite stays valid.
    static Ref<VXTypeInstance>* shared = new Ref<VXTypeInstance>(VXTypeCreateInstance_(nullptr, VXDodGetTypeID(), 0));
    return *shared;
}

Ref<VXTypeInstance> VXDodCreateNull() {
    static Ref<VXTypeInstance>* shared = new Ref<VXTypeInstance>(VXTypeCreateInstance_(nullptr, VXDodGetTypeID(), 0));
    return *shared;
}

void VXDodAddPoint(double x, double y, VXTypeInstance* dod) {
    VXDodStorage* s = storageOf(dod);
    // A NaN would spoil the minimum, maximum and cross product comparisons, so it never enters the
    // array.
    if (!s || std::isnan(x) || std::isnan(y)) return;
    if (!s->points) {
        s->points = static_cast<DyPoint*>(std::malloc(4 * sizeof(DyPoint)));
        if (!s->points) return;
        s->capacity = 4;
    } else if (s->capacity <= s->count + 1) {
        // Growth comes one point early: with capacity 4 and 3 points stored, adding the fourth
        // already makes room for 8.
        auto* grown = static_cast<DyPoint*>(std::realloc(s->points, 2 * s->capacity * sizeof(DyPoint)));
        // A failed realloc leaves the old block intact, so the region stays as it was and only the
        // new point is lost.
        if (!grown) return;
        s->points = grown;
        s->capacity *= 2;
    }
    s->points[s->count++] = DyPoint{x, y};
    // A point added after the bounds were asked for must show in the next answer.
    s->bounds = DyRectNull();
    // The corners of an earlier hull now count as ordinary points; those the hull dropped do not
    // come back.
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
        // Points (1,5) and (4,2) give origin (1,2) and size 3 by 3.
        s->bounds = DyRectMake(minX, minY, maxX - minX, maxY - minY);
    }
    return s->bounds;
}

void VXDodMakeConvex(VXTypeInstance* dod) {
    if (VXDodStorage* s = storageOf(dod)) makeConvex(s);
}

bool VXDodContainsPoint(VXTypeInstance* dod, double x, double y) {
    if (VXDodIsInfinite(dod)) return true;
    VXDodStorage* s = storageOf(dod);
    if (!s || s->count == 0) return false;
    makeConvex(s);
    // Points on the boundary are outside, so a hull of one or two points contains nothing; a NaN
    // coordinate fails every comparison and is outside too.
    if (s->count < 3) return false;
    const DyPoint p{x, y};
    // The point must lie strictly left of every edge, and the modulo closes the last edge back to
    // the first corner. In the triangle (0,0), (2,0), (0,2), the point (0.5,0.5) gives 1, 1 and 2
    // and is inside; (1,1) gives 0 on the slanted edge and is outside.
    for (uint64_t i = 0; i < s->count; ++i)
        if (!(cross(s->points[i], s->points[(i + 1) % s->count], p) > 0)) return false;
    return true;
}
