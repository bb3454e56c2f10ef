/*
 * Holds sets of whole pixels as one of four kinds (empty, infinite, one rectangle, or several
 * rectangles in pixman storage) and computes tests, set operations and geometric changes on them.
 * Simple kinds are handled by rectangle arithmetic on the bounds; the rest builds temporary
 * storage, runs pixman or a box-by-box routine on it, and hands the result to VXRegion::adopt,
 * which reduces it to the simplest kind. Fractional input passes through the same outward
 * snapping, so both routes give whole pixels. Regions do not change after construction, so an
 * operation without effect can return the receiver itself.
 */
#include "image/VXRegion.h"

#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "graph/GFException.h"
#include "graph/VXColor.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXPixelFormat.h"
#include "platform/Fm/FmBase.h"

// Wraps the pixman region so that the header can declare the type without including pixman.
struct DySRegion {
    pixman_region32_t r;
};

KS_DEFINE_CLASS(VXRegion, KsObject, nullptr)

namespace {

// Overhang up to this size is taken as rounding residue and does not claim another pixel.
constexpr double kTolerance = 1.0 / 256;
constexpr double kLimit = double(1 << 30);

// Not-a-number counts as 0, so that bad amounts give a wrong region at worst, never undefined casts.
double finite(double v) { return std::isnan(v) ? 0 : v; }
int32_t clampCoordinate(double v) { return int32_t(std::clamp(finite(v), -kLimit, kLimit)); }
// For sums already made in 64 bits, which can lie outside the 32-bit range before they are
// clamped.
int32_t clampCoordinate(int64_t v) { return int32_t(std::clamp<int64_t>(v, -(1 << 30), 1 << 30)); }
pixman_box32_t box64(int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
    return {clampCoordinate(x1), clampCoordinate(y1), clampCoordinate(x2), clampCoordinate(y2)};
}

// Standardised and snapped outward to whole pixels.
DyRect snap(const DyRect& rect) {
    DyRect s = DyRectStandardize(rect);
    // The low edge rounds down and the high edge up, each after forgiving the tolerance: 2.998
    // becomes 3 but 2.5 becomes 2, and an end of 10.002 becomes 10 but 10.5 becomes 11. A sliver
    // lying within the tolerance of a pixel edge can therefore snap to zero width.
    double x0 = std::floor(s.origin.x + kTolerance), y0 = std::floor(s.origin.y + kTolerance);
    double x1 = std::ceil(s.origin.x + s.size.width - kTolerance);
    double y1 = std::ceil(s.origin.y + s.size.height - kTolerance);
    return DyRectMake(x0, y0, x1 - x0, y1 - y0);
}

// Does not standardise: a negative size counts as empty here. Callers that accept negative sizes
// pass the rectangle through DyRectStandardize first.
bool isEmptyRect(const DyRect& r) { return DyRectIsNull(r) || r.size.width <= 0 || r.size.height <= 0; }

pixman_box32_t boxOf(const DyRect& rect) {
    DyRect s = snap(rect);
    return pixman_box32_t{clampCoordinate(s.origin.x), clampCoordinate(s.origin.y),
                          clampCoordinate(s.origin.x + s.size.width), clampCoordinate(s.origin.y + s.size.height)};
}

// The subtraction is done in double because a box from -2^30 to 2^30 is 2^31 wide, one more than
// int32_t can hold.
DyRect rectOf(const pixman_box32_t& b) { return DyRectMake(b.x1, b.y1, double(b.x2) - b.x1, double(b.y2) - b.y1); }

DySRegion* newStorage() {
    auto* s = new DySRegion;
    pixman_region32_init(&s->r);
    return s;
}

// The boxes may overlap or touch in any order; pixman merges them into its banded, non-overlapping
// form. The transforming helpers rely on this, since they move or grow each box on its own.
DySRegion* fromBoxes(const std::vector<pixman_box32_t>& boxes) {
    auto* s = new DySRegion;
    std::vector<pixman_box32_t> kept;
    kept.reserve(boxes.size());
    // Clamping can flatten a box that lies wholly beyond the coordinate limit, and snapping can
    // flatten a sliver; such boxes are dropped here.
    for (const pixman_box32_t& b : boxes)
        if (b.x2 > b.x1 && b.y2 > b.y1) kept.push_back(b);
    // The storage must be initialised on every path, because DySRegionRelease always finishes it;
    // no boxes, or a failed initialisation, give an empty region.
    if (kept.empty() || !pixman_region32_init_rects(&s->r, kept.data(), int(kept.size()))) pixman_region32_init(&s->r);
    return s;
}

std::vector<pixman_box32_t> boxesOf(const DySRegion* s) {
    int n = 0;
    // The array belongs to the region, so the boxes are copied out and stay valid when the region
    // changes or is released. The cast is needed because pixman's reading functions take a
    // non-const pointer.
    const pixman_box32_t* b = pixman_region32_rectangles(const_cast<pixman_region32_t*>(&s->r), &n);
    return std::vector<pixman_box32_t>(b, b + n);
}

// Releases the temporaries of an operation when it ends.
struct Temp {
    DySRegion* s;
    explicit Temp(DySRegion* region) : s(region) {}
    ~Temp() { DySRegionRelease(s); }
    Temp(const Temp&) = delete;
    Temp& operator=(const Temp&) = delete;
    // Taking the address of a Temp yields the pixman region inside it, so it can be passed
    // straight to pixman calls. Copying is disabled because two owners would release the same
    // storage twice.
    pixman_region32_t* operator&() const { return &s->r; }
};

// Every box moved by the whole amounts of both snapping ends of a fractional offset.
DySRegion* offsetStorage(const DySRegion* source, double dx, double dy) {
    // With an offset of 0.5, lo is 0 and hi is 1, so a box from 10 to 20 becomes 10 to 21 and
    // covers each pixel it touches; a whole offset gives the same value for both. The limit is
    // twice kLimit so that a box can still cross the full coordinate range, and the sums stay in
    // 64 bits.
    auto lo = [](double d) { return int64_t(std::clamp(finite(std::floor(d + kTolerance)), -2 * kLimit, 2 * kLimit)); };
    auto hi = [](double d) { return int64_t(std::clamp(finite(std::ceil(d - kTolerance)), -2 * kLimit, 2 * kLimit)); };
    std::vector<pixman_box32_t> boxes;
    for (pixman_box32_t b : boxesOf(source))
        boxes.push_back(box64(b.x1 + lo(dx), b.y1 + lo(dy), b.x2 + hi(dx), b.y2 + hi(dy)));
    return fromBoxes(boxes);
}

// Grows every box by whole pixels on both sides.
DySRegion* dilate(const DySRegion* source, int32_t gx, int32_t gy) {
    std::vector<pixman_box32_t> boxes;
    for (pixman_box32_t b : boxesOf(source))
        boxes.push_back(box64(int64_t(b.x1) - gx, int64_t(b.y1) - gy, int64_t(b.x2) + gx, int64_t(b.y2) + gy));
    return fromBoxes(boxes);
}

// The pixels whose neighbourhood of ±ex, ±ey lies in the region: the region less the grown
// complement.
DySRegion* erode(const DySRegion* source, int32_t ex, int32_t ey) {
    const pixman_box32_t* e = pixman_region32_extents(const_cast<pixman_region32_t*>(&source->r));
    // Beyond half the extent nothing is left on that axis.
    ex = std::min(ex, (e->x2 - e->x1) / 2 + 1);
    // The cap also keeps the frame sizes below small when the inset is huge. For a height of 10 it
    // is 6, enough for growth from both sides to meet and cover everything.
    ey = std::min(ey, (e->y2 - e->y1) / 2 + 1);
    Temp frame(newStorage());
    // The frame exceeds the extents by the erosion amount plus one pixel, so the complement has
    // pixels on every outer side to grow inward from. For a span of 0 to 10 and an amount of 2,
    // the frame is -3 to 13, the complement -3 to 0 and 10 to 13, grown to -5 to 2 and 8 to 15,
    // which leaves 2 to 8. Re-initialising the new storage leaks nothing, as an empty pixman
    // region owns no allocation.
    pixman_region32_init_rect(&frame, e->x1 - ex - 1, e->y1 - ey - 1, uint32_t(e->x2 - e->x1 + 2 * ex + 2),
                              uint32_t(e->y2 - e->y1 + 2 * ey + 2));
    Temp complement(newStorage());
    pixman_region32_subtract(&complement, &frame, const_cast<pixman_region32_t*>(&source->r));
    Temp grown(dilate(complement.s, ex, ey));
    DySRegion* out = newStorage();
    pixman_region32_subtract(&out->r, const_cast<pixman_region32_t*>(&source->r), &grown);
    return out;
}

// One axis at a time, so that the amounts of both signs mix.
DySRegion* insetStorage(const DySRegion* source, double dx, double dy) {
    // Starts from a copy so that the loop can release each intermediate result, and so that the
    // caller always owns what is returned, even when both amounts round to nothing.
    DySRegion* current = DySRegionCopy(source);
    for (int axis = 0; axis < 2; ++axis) {
        double d = finite(axis == 0 ? dx : dy);
        if (d == 0) continue;
        DySRegion* next;
        if (d > 0) {
            // A positive amount shrinks and rounds down, a negative one grows and rounds up, so a
            // partly covered pixel is kept in both cases: 1.5 removes one pixel per side, -1.5
            // adds two.
            auto e = int32_t(std::min(std::floor(d + kTolerance), kLimit));
            if (e == 0) continue;
            next = erode(current, axis == 0 ? e : 0, axis == 0 ? 0 : e);
        } else {
            auto g = int32_t(std::min(std::ceil(-d - kTolerance), kLimit / 2));
            if (g == 0) continue;
            next = dilate(current, axis == 0 ? g : 0, axis == 0 ? 0 : g);
        }
        DySRegionRelease(current);
        current = next;
    }
    return current;
}

// The region mapped by the transformation: exact for moves and rectilinear maps, else the union
// of the snapped boxes of tiles of at most s by s.
DySRegion* transformStorage(const DySRegion* source, const VXAffineTransform& t) {
    if (t.hasIdentityLinearPart()) {
        if (t.tX == 0 && t.tY == 0) return DySRegionCopy(source);
        // Only whole moves can be translated in place, as that keeps the box structure. A
        // fractional move goes on to the mapping below, where each box is snapped outward again.
        if (std::trunc(t.tX) == t.tX && std::trunc(t.tY) == t.tY) {
            DySRegion* out = DySRegionCopy(source);
            pixman_region32_translate(&out->r, clampCoordinate(t.tX), clampCoordinate(t.tY));
            return out;
        }
    }
    std::vector<pixman_box32_t> boxes;
    if (t.isRectilinear()) {
        for (const pixman_box32_t& b : boxesOf(source)) boxes.push_back(boxOf(t.applyToRect(rectOf(b))));
        return fromBoxes(boxes);
    }
    for (const pixman_box32_t& b : boxesOf(source)) {
        DyRect r = rectOf(b);
        // The box of a slanted rectangle covers much more than the rectangle itself, so large
        // boxes are cut into tiles whose own boxes follow the edges more closely. Tying the side
        // to the longer dimension bounds the number of tiles at about ten per axis, and the
        // minimum of 100 leaves small boxes whole. A box of 350 by 80 gives s = 100 and four tiles
        // in one row, the last 50 wide.
        double s = std::max(std::max(r.size.width, r.size.height) / 10.000000149011612, 100.0);
        // One infinite or not-a-number coefficient makes the sum non-finite; all boxes are then
        // skipped and the result is empty.
        if (!std::isfinite(t.m11 + t.m12 + t.m21 + t.m22 + t.tX + t.tY)) continue;
        for (double y = r.origin.y; y < r.origin.y + r.size.height; y += s) {
            double h = std::min(s, r.origin.y + r.size.height - y);
            for (double x = r.origin.x; x < r.origin.x + r.size.width; x += s) {
                double w = std::min(s, r.origin.x + r.size.width - x);
                boxes.push_back(boxOf(t.applyToRect(DyRectMake(x, y, w, h))));
            }
        }
    }
    return fromBoxes(boxes);
}

// The cursor of a walk over a complex region: a snapshot of its boxes and the index of the next
// one to hand out.
struct Enumerator {
    std::vector<pixman_box32_t> boxes;
    size_t next = 0;
};

}  // namespace

// --- the region of rectangles ---------------------------------------------------------------------

DySRegion* DySRegionCreateWithRect(const DyRect& rect) {
    if (isEmptyRect(DyRectStandardize(rect))) return newStorage();
    return fromBoxes({boxOf(rect)});
}

// Rectangles without area are skipped after standardising, so one with a negative size still
// contributes its pixels.
DySRegion* DySRegionCreateWithRects(const std::vector<DyRect>& rects) {
    std::vector<pixman_box32_t> boxes;
    boxes.reserve(rects.size());
    for (const DyRect& r : rects)
        if (!isEmptyRect(DyRectStandardize(r))) boxes.push_back(boxOf(r));
    return fromBoxes(boxes);
}

// A null region copies to an empty one; the caller owns the result either way.
DySRegion* DySRegionCopy(const DySRegion* region) {
    DySRegion* out = newStorage();
    if (region) pixman_region32_copy(&out->r, const_cast<pixman_region32_t*>(&region->r));
    return out;
}

void DySRegionRelease(DySRegion* region) {
    if (!region) return;
    // pixman frees its own rectangle array here; delete releases only the wrapper.
    pixman_region32_fini(&region->r);
    delete region;
}

bool DySRegionIsEmpty(const DySRegion* region) {
    return !region || !pixman_region32_not_empty(const_cast<pixman_region32_t*>(&region->r));
}

bool DySRegionIsRect(const DySRegion* region) {
    return region && pixman_region32_n_rects(const_cast<pixman_region32_t*>(&region->r)) == 1;
}

DyRect DySRegionGetBounds(const DySRegion* region) {
    if (DySRegionIsEmpty(region)) return DyRectMake(0, 0, 0, 0);
    return rectOf(*pixman_region32_extents(const_cast<pixman_region32_t*>(&region->r)));
}

std::vector<DyRect> DySRegionGetRects(const DySRegion* region) {
    std::vector<DyRect> out;
    if (region)
        for (const pixman_box32_t& b : boxesOf(region)) out.push_back(rectOf(b));
    return out;
}

// --- creation ------------------------------------------------------------------------------------

VXRegion::VXRegion(Kind kind, const ::DyRect& bounds, ::DySRegion* region)
    : kind_(kind), bounds_(bounds), region_(region) {}

// Only a complex region has storage; for the other kinds the pointer is null, which
// DySRegionRelease accepts.
VXRegion::~VXRegion() { DySRegionRelease(region_); }

Ref<VXRegion> VXRegion::emptyRegion() {
    // The function-local static is initialised once even if several threads make the first call
    // together.
    static VXRegion* shared = new VXRegion(Kind::Empty, DyRectMake(0, 0, 0, 0), nullptr);
    return Ref<VXRegion>(shared);
}

Ref<VXRegion> VXRegion::infiniteRegion() {
    static VXRegion* shared = new VXRegion(Kind::Infinite, DyRectInfinite(), nullptr);
    return Ref<VXRegion>(shared);
}

Ref<VXRegion> VXRegion::regionWithDyRect(const ::DyRect& rect) {
    if (DyRectIsInfinite(rect)) return infiniteRegion();
    if (DyRectIsNull(rect) || rect.size.width == 0 || rect.size.height == 0) return emptyRegion();
    return Ref<VXRegion>::adopt(new VXRegion(Kind::Rect, snap(rect), nullptr));
}

Ref<VXRegion> VXRegion::regionWithRect(const ::DyRect& rect) {
    if (rect.size.width <= 0 || rect.size.height <= 0) return emptyRegion();
    return regionWithDyRect(rect);
}

Ref<VXRegion> VXRegion::regionWithDySRegion(const ::DySRegion* region) {
    if (!region)
        GFThrowException(staticClass(), "regionWithDySRegion:", KsGenericException, "Argument \"%s\" cannot be null",
                         "DySRegion");
    // The caller keeps its handle, so adopt is given a copy that it may free or keep.
    return adopt(DySRegionCopy(region));
}

Ref<VXRegion> VXRegion::regionWithFmFilterShape(const FmFilterShape* shape) {
    if (!shape)
        GFThrowException(staticClass(), "regionWithFmFilterShape:", KsGenericException,
                         "Argument \"%s\" cannot be null", "shape");
    const std::vector<DyRect>* rects = shape->region();
    if (!rects) return infiniteRegion();
    return adopt(DySRegionCreateWithRects(*rects));
}

Ref<FmFilterShape> VXRegion::fmFilterShape() const {
    switch (kind_) {
        case Kind::Infinite: return FmFilterShape::infinite();
        case Kind::Empty: return FmFilterShape::makeWithRect(DyRectNull());
        case Kind::Rect: return FmFilterShape::makeWithRect(bounds_);
        case Kind::Complex: return FmFilterShape::makeWithRects(DySRegionGetRects(region_));
    }
    return FmFilterShape::makeWithRect(DyRectNull());
}

// Each storage result passes through here so that the kind matches the content: no pixels give the
// shared empty region, a single box is kept as bounds alone, and only several boxes remain as
// storage. Other methods rely on this when they take a non-complex kind to have no storage. The
// argument must not be used by the caller afterwards.
Ref<VXRegion> VXRegion::adopt(::DySRegion* region) {
    if (DySRegionIsEmpty(region)) {
        DySRegionRelease(region);
        return emptyRegion();
    }
    ::DyRect bounds = DySRegionGetBounds(region);
    if (DySRegionIsRect(region)) {
        DySRegionRelease(region);
        return Ref<VXRegion>::adopt(new VXRegion(Kind::Rect, bounds, nullptr));
    }
    return Ref<VXRegion>::adopt(new VXRegion(Kind::Complex, bounds, region));
}

::DySRegion* VXRegion::copyStorage() const {
    if (kind_ == Kind::Complex) return DySRegionCopy(region_);
    if (kind_ == Kind::Rect) return DySRegionCreateWithRect(bounds_);
    // This also answers empty storage for the infinite region, so callers must deal with that kind
    // before asking for storage.
    return newStorage();
}

// --- accessors and tests -------------------------------------------------------------------------

::DyRect VXRegion::bounds() const {
    if (kind_ == Kind::Infinite)
        GFThrowException(this, "bounds", KsInternalInconsistencyException, "Inconsistent state");
    return bounds_;
}

::DyRect VXRegion::dyRect() const {
    if (kind_ == Kind::Infinite) return DyRectInfinite();
    if (kind_ == Kind::Empty) return DyRectNull();
    return bounds_;
}

bool VXRegion::containsPoint(const DyPoint& p) const {
    switch (kind_) {
        case Kind::Infinite: return true;
        case Kind::Empty: return false;
        case Kind::Rect: return DyRectContainsPoint(bounds_, p);
        case Kind::Complex:
            // Without this test clampCoordinate would turn the not-a-number coordinate into 0 and
            // test an unrelated pixel.
            if (std::isnan(p.x) || std::isnan(p.y)) return false;
            // Flooring picks the pixel that holds the point, also below zero: -0.5 lies in pixel
            // -1, whereas a plain cast would give 0.
            return pixman_region32_contains_point(&region_->r, clampCoordinate(std::floor(p.x)),
                                                  clampCoordinate(std::floor(p.y)), nullptr);
    }
    return false;
}

bool VXRegion::containsRect(const ::DyRect& rect) const {
    if (isEmptyRect(rect)) return false;
    switch (kind_) {
        case Kind::Infinite: return true;
        case Kind::Empty: return false;
        case Kind::Rect: return DyRectContainsRect(bounds_, rect);
        case Kind::Complex: {
            // Snapped outward first, so each pixel the rectangle touches must be in the region: a
            // span of 1.5 to 3.5 asks for pixels 1 to 4. Partial overlap is not enough here, while
            // intersectsRect accepts it.
            pixman_box32_t b = boxOf(rect);
            return pixman_region32_contains_rectangle(&region_->r, &b) == PIXMAN_REGION_IN;
        }
    }
    return false;
}

bool VXRegion::intersectsRect(const ::DyRect& rect) const {
    if (isEmptyRect(rect)) return false;
    switch (kind_) {
        case Kind::Infinite: return true;
        case Kind::Empty: return false;
        case Kind::Rect: return DyRectIntersectsRect(bounds_, rect);
        case Kind::Complex: {
            pixman_box32_t b = boxOf(rect);
            return pixman_region32_contains_rectangle(&region_->r, &b) != PIXMAN_REGION_OUT;
        }
    }
    return false;
}

bool VXRegion::containsRegion(const VXRegion* region) const {
    if (!region)
        GFThrowException(this, "containsRegion:", KsGenericException, "Argument \"%s\" cannot be null", "region");
    // The argument is judged before the receiver, so an empty or infinite argument answers false
    // even when the receiver is infinite.
    if (region->isInfinite() || region->isEmpty()) return false;
    if (isInfinite()) return true;
    if (isEmpty()) return false;
    if (kind_ == Kind::Complex && region->kind_ == Kind::Complex) {
        // The argument is contained exactly when nothing of it remains after the receiver's pixels
        // are taken away.
        Temp rest(newStorage());
        pixman_region32_subtract(&rest, &region->region_->r, &region_->r);
        return !pixman_region32_not_empty(&rest);
    }
    if (kind_ == Kind::Complex) return containsRect(region->bounds_);
    // The receiver is one rectangle here, so comparing with the bounds is exact even for a complex
    // argument.
    return DyRectContainsRect(bounds_, region->bounds_);
}

bool VXRegion::intersectsRegion(const VXRegion* region) const {
    if (!region)
        GFThrowException(this, "intersectsRegion:", KsGenericException, "Argument \"%s\" cannot be null", "region");
    // Emptiness is tested before infinity, so the empty and the infinite region do not intersect.
    if (isEmpty() || region->isEmpty()) return false;
    if (isInfinite() || region->isInfinite()) return true;
    if (kind_ == Kind::Complex && region->kind_ == Kind::Complex) {
        Temp both(newStorage());
        pixman_region32_intersect(&both, &region_->r, &region->region_->r);
        return pixman_region32_not_empty(&both);
    }
    if (kind_ == Kind::Complex) return intersectsRect(region->bounds_);
    // The test is symmetric, so it is turned round to let the complex side use its storage.
    if (region->kind_ == Kind::Complex) return region->intersectsRect(bounds_);
    return DyRectIntersectsRect(bounds_, region->bounds_);
}

// --- operations ----------------------------------------------------------------------------------

Ref<VXRegion> VXRegion::offsetByX(double dx, double dy) const {
    // The cast only lets a Ref hold the receiver; sharing it is possible because regions are
    // immutable.
    if ((dx == 0 && dy == 0) || isEmpty() || isInfinite()) return Ref<VXRegion>(const_cast<VXRegion*>(this));
    // The moved rectangle is snapped outward again, so fractional moves do not add up: 0 to 10
    // moved by 0.5 twice becomes 0 to 11 and then 0 to 12, while one move by 1 gives 1 to 11.
    // Combine offsets before applying them.
    if (kind_ == Kind::Rect)
        return regionWithDyRect(
            DyRectMake(bounds_.origin.x + dx, bounds_.origin.y + dy, bounds_.size.width, bounds_.size.height));
    return adopt(offsetStorage(region_, dx, dy));
}

Ref<VXRegion> VXRegion::insetByX(double dx, double dy) const {
    if ((dx == 0 && dy == 0) || isEmpty() || isInfinite()) return Ref<VXRegion>(const_cast<VXRegion*>(this));
    if (kind_ == Kind::Rect)
        return regionWithDyRect(DyRectMake(bounds_.origin.x + dx, bounds_.origin.y + dy, bounds_.size.width - 2 * dx,
                                           bounds_.size.height - 2 * dy));
    // For a complex region, positive amounts also widen holes and gaps, and negative ones narrow
    // or close them.
    return adopt(insetStorage(region_, dx, dy));
}

Ref<VXRegion> VXRegion::scaleByX(double sx, double sy) const {
    if ((sx == 1 && sy == 1) || isEmpty() || isInfinite()) return Ref<VXRegion>(const_cast<VXRegion*>(this));
    // A negative factor mirrors: the span 2 to 5 scaled by -1 has origin -2 and width -3, which
    // standardising turns into -5 to -2. A factor of 0 leaves no width or height and gives the
    // empty region.
    if (kind_ == Kind::Rect)
        return regionWithDyRect(DyRectMake(bounds_.origin.x * sx, bounds_.origin.y * sy, bounds_.size.width * sx,
                                           bounds_.size.height * sy));
    return adopt(transformStorage(region_, VXAffineTransform::scale(sx, sy)));
}

Ref<VXRegion> VXRegion::rotateByDegrees(double degrees) const {
    if (std::fmod(degrees, 360) == 0 || isEmpty() || isInfinite()) return Ref<VXRegion>(const_cast<VXRegion*>(this));
    // A rectangle takes the storage route too, since its turned shape is in general no longer one
    // rectangle.
    Temp source(copyStorage());
    return adopt(transformStorage(source.s, VXAffineTransform::rotation(degrees * M_PI / 180)));
}

Ref<VXRegion> VXRegion::transformWith(const VXAffineTransform* transform) const {
    if (!transform || isEmpty() || isInfinite() || transform->isIdentity())
        return Ref<VXRegion>(const_cast<VXRegion*>(this));
    Temp source(copyStorage());
    return adopt(transformStorage(source.s, *transform));
}

Ref<VXRegion> VXRegion::unionWithRect(const ::DyRect& rect) const {
    if (isInfinite() || isEmptyRect(rect)) return Ref<VXRegion>(const_cast<VXRegion*>(this));
    if (isEmpty()) return regionWithRect(rect);
    // Answers one rectangle spanning both, including any gap between them; only a complex receiver
    // gets the exact union below.
    if (kind_ == Kind::Rect) return regionWithDyRect(DyRectUnion(bounds_, rect));
    DySRegion* out = DySRegionCopy(region_);
    pixman_box32_t b = boxOf(rect);
    // pixman allows the destination to be one of the sources, so the copy is extended in place.
    pixman_region32_union_rect(&out->r, &out->r, b.x1, b.y1, uint32_t(b.x2 - b.x1), uint32_t(b.y2 - b.y1));
    return adopt(out);
}

Ref<VXRegion> VXRegion::intersectWithRect(const ::DyRect& rect) const {
    // Tested before the infinite case, so that even the infinite region meets an empty rectangle
    // in nothing.
    if (isEmptyRect(rect)) return emptyRegion();
    if (isEmpty()) return Ref<VXRegion>(const_cast<VXRegion*>(this));
    if (isInfinite()) return regionWithDyRect(rect);
    // The bounds are whole, so snapping the intersection cannot leave them: 0 to 10 met with 2.5
    // to 5.5 gives 2 to 6.
    if (kind_ == Kind::Rect) return regionWithDyRect(DyRectIntersection(bounds_, rect));
    DySRegion* out = newStorage();
    pixman_box32_t b = boxOf(rect);
    pixman_region32_intersect_rect(&out->r, &region_->r, b.x1, b.y1, uint32_t(b.x2 - b.x1), uint32_t(b.y2 - b.y1));
    return adopt(out);
}

Ref<VXRegion> VXRegion::subtractRect(const ::DyRect& rect) const {
    if (isInfinite() || isEmpty() || isEmptyRect(rect)) return Ref<VXRegion>(const_cast<VXRegion*>(this));
    Temp source(copyStorage());
    // The cut is snapped outward as well, so pixels it only partly covers are removed: 2.5 to 5.5
    // taken from 0 to 10 leaves 0 to 2 and 6 to 10.
    Temp cut(DySRegionCreateWithRect(rect));
    DySRegion* out = newStorage();
    pixman_region32_subtract(&out->r, &source, &cut);
    return adopt(out);
}

Ref<VXRegion> VXRegion::unionWithRegion(const VXRegion* region) const {
    if (!region)
        GFThrowException(this, "unionWithRegion:", KsGenericException, "Argument \"%s\" cannot be null", "region");
    if (isInfinite() || region->isEmpty()) return Ref<VXRegion>(const_cast<VXRegion*>(this));
    if (isEmpty() || region->isInfinite()) return Ref<VXRegion>(const_cast<VXRegion*>(region));
    // As in unionWithRect, two rectangles give their common bounding rectangle: 0 to 10 and 20 to
    // 30 on the same rows become 0 to 30. DySRegionCreateWithRects keeps such pieces apart.
    if (kind_ == Kind::Rect && region->kind_ == Kind::Rect)
        return regionWithDyRect(DyRectUnion(bounds_, region->bounds_));
    Temp a(copyStorage()), b(region->copyStorage());
    DySRegion* out = newStorage();
    pixman_region32_union(&out->r, &a, &b);
    return adopt(out);
}

Ref<VXRegion> VXRegion::intersectWithRegion(const VXRegion* region) const {
    if (!region)
        GFThrowException(this, "intersectWithRegion:", KsGenericException, "Argument \"%s\" cannot be null", "region");
    if (region->isEmpty()) return emptyRegion();
    if (region->isInfinite() || isEmpty()) return Ref<VXRegion>(const_cast<VXRegion*>(this));
    if (isInfinite()) return Ref<VXRegion>(const_cast<VXRegion*>(region));
    if (kind_ == Kind::Rect && region->kind_ == Kind::Rect)
        return regionWithDyRect(DyRectIntersection(bounds_, region->bounds_));
    Temp a(copyStorage()), b(region->copyStorage());
    DySRegion* out = newStorage();
    pixman_region32_intersect(&out->r, &a, &b);
    return adopt(out);
}

Ref<VXRegion> VXRegion::subtractRegion(const VXRegion* region) const {
    if (!region)
        GFThrowException(this, "subtractRegion:", KsGenericException, "Argument \"%s\" cannot be null", "region");
    // An infinite receiver stays infinite whatever is subtracted, the infinite region included,
    // because this test comes first.
    if (isInfinite() || isEmpty() || region->isEmpty()) return Ref<VXRegion>(const_cast<VXRegion*>(this));
    if (region->isInfinite()) return emptyRegion();
    Temp a(copyStorage()), b(region->copyStorage());
    DySRegion* out = newStorage();
    pixman_region32_subtract(&out->r, &a, &b);
    return adopt(out);
}

// --- enumeration and output ----------------------------------------------------------------------

void* VXRegion::enumerateRects(void* cursor, ::DyRect* outRect) const {
    if (!outRect)
        GFThrowException(this, "enumerateRects:outRect:", KsGenericException, "Argument \"%s\" cannot be null", "rect");
    switch (kind_) {
        case Kind::Infinite:
        case Kind::Empty: return nullptr;
        case Kind::Rect:
            // A single rectangle needs no cursor state: the receiver's own address serves as a
            // non-null mark that the rectangle has been given out, and is never freed.
            if (cursor) return nullptr;
            *outRect = bounds_;
            return const_cast<VXRegion*>(this);
        case Kind::Complex: break;
    }
    auto* e = static_cast<Enumerator*>(cursor);
    // The first call takes the snapshot; the call that finds it used up deletes it, so a cursor
    // must not be passed in again after a null answer.
    if (!e) e = new Enumerator{boxesOf(region_), 0};
    if (e->next >= e->boxes.size()) {
        delete e;
        return nullptr;
    }
    *outRect = rectOf(e->boxes[e->next++]);
    return e;
}

std::vector<::DyRect> VXRegion::rects() const {
    std::vector<::DyRect> out;
    ::DyRect r;
    for (void* c = enumerateRects(nullptr, &r); c; c = enumerateRects(c, &r)) out.push_back(r);
    return out;
}

std::string VXRegion::listRects() const {
    if (isInfinite()) return "<infinite>";
    if (isEmpty()) return "<empty>";
    std::string out;
    int i = 0;
    for (const ::DyRect& r : rects()) {
        if (i) out += "\n";
        out += KsFormat("<%i: %@>", i++, KsStringFromRect(r));
    }
    return out;
}

Ref<VXImagePixelBuffer> VXRegion::pixelBufferRepresentation() const {
    if (isInfinite() || isEmpty()) return nullptr;
    auto width = uint64_t(std::max(bounds_.size.width, 0.0)), height = uint64_t(std::max(bounds_.size.height, 0.0));
    Ref<VXImagePixelBuffer> buffer =
        VXImagePixelBuffer::makeWithFormat(VXPixelFormat::pixelFormatI8(), width, height, nullptr);
    if (!buffer || !buffer->beginUpdatePixels(false, VXGetIndexedColorSpace(1))) return nullptr;
    // The loop below writes only covered pixels, so the rest must be cleared beforehand.
    buffer->clearBuffer();
    auto* base = static_cast<uint8_t*>(buffer->baseAddress());
    // Rows are addressed by the buffer's own stride, which need not equal the width.
    uint64_t rowBytes = buffer->bytesPerRow();
    for (const ::DyRect& r : rects()) {
        // Image rows count from the bottom; the buffer stores its top row first.
        auto x0 = int64_t(r.origin.x - bounds_.origin.x), y0 = int64_t(r.origin.y - bounds_.origin.y);
        auto w = int64_t(r.size.width), h = int64_t(r.size.height);
        // With a height of 4, region row 0 is written to buffer row 3 and row 3 to buffer row 0.
        // Offsets are relative to the bounds, so the region's lowest left corner needs no special
        // handling.
        for (int64_t y = y0; y < y0 + h; ++y)
            std::memset(base + uint64_t(int64_t(height) - 1 - y) * rowBytes + uint64_t(x0), 255, size_t(w));
    }
    buffer->endUpdatePixels();
    return buffer;
}

std::string VXRegion::description() const {
    const void* self = this;
    if (isInfinite()) return KsFormat("<%@ = %p | infinite>", className(), self);
    if (isEmpty()) return KsFormat("<%@ = %p | empty>", className(), self);
    return KsFormat("<%@ = %p | %@ = %@>", className(), self, kind_ == Kind::Rect ? "rectangle" : "bounds",
                    KsStringFromRect(bounds_));
}
