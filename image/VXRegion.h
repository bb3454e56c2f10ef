#pragma once
// The immutable set of pixels that serves as the domain of definition of images and providers:
// empty, infinite, one whole-pixel rectangle, or a complex region of several rectangles.
//
// Rectangles are snapped outward to whole pixels with a tolerance of 1/256. The two singletons are
// the only empty and infinite regions. Operations answer a region (the receiver itself when nothing
// changes) and never change the receiver. Complex regions are held by a region of integer
// rectangles (DySRegion, on pixman's 32-bit regions); their coordinates are clamped to ±2^30.

#include <cstdint>
#include <string>
#include <vector>

#include "image/VXAffineTransform.h"
#include "platform/Ks/core/KsGeometry.h"
#include "platform/Ks/core/KsObject.h"

class FmFilterShape;
class VXImagePixelBuffer;

// A set of non-overlapping integer rectangles with set operations. Handles are owned by whoever
// created or copied them and freed with DySRegionRelease.
struct DySRegion;
// The rectangle snapped outward; an empty region for a rectangle without area.
DySRegion* DySRegionCreateWithRect(const DyRect& rect);
// The union of the rectangles (each snapped outward).
DySRegion* DySRegionCreateWithRects(const std::vector<DyRect>& rects);
DySRegion* DySRegionCopy(const DySRegion* region);
void DySRegionRelease(DySRegion* region);
bool DySRegionIsEmpty(const DySRegion* region);
bool DySRegionIsRect(const DySRegion* region);
DyRect DySRegionGetBounds(const DySRegion* region);
// Bands from bottom to top, rectangles from left to right within a band.
std::vector<DyRect> DySRegionGetRects(const DySRegion* region);

class VXRegion : public KsObject {
    KS_DECLARE_CLASS(VXRegion)
public:
    static Ref<VXRegion> emptyRegion();
    static Ref<VXRegion> infiniteRegion();
    // The infinite singleton for the infinite rectangle, the empty one for the null rectangle or a
    // width or height of exactly 0 (tested before snapping); a negative size is standardised.
    static Ref<VXRegion> regionWithDyRect(const DyRect& rect);
    // The empty singleton when the width or height is 0 or negative, else as regionWithDyRect.
    static Ref<VXRegion> regionWithRect(const DyRect& rect);
    // Keeps a copy of the region unless it is a single rectangle.
    static Ref<VXRegion> regionWithDySRegion(const DySRegion* region);
    // The union of the filter shape's rectangles; the infinite region for a shape without any
    // (an infinite one). A null shape raises.
    static Ref<VXRegion> regionWithFmFilterShape(const FmFilterShape* shape);

    // The bounding rectangle (the zero rectangle when empty); the infinite region raises.
    DyRect bounds() const;
    // As bounds, with the infinite and the null rectangle for the two singletons.
    DyRect dyRect() const;
    // The filter shape of the region: the infinite shape, no rectangle for the empty region, the
    // bounds of a rectangular one, and the rectangles of a complex one.
    Ref<FmFilterShape> fmFilterShape() const;
    // The storage of a complex region; null for the other kinds.
    const DySRegion* dySRegion() const { return kind_ == Kind::Complex ? region_ : nullptr; }
    bool isEmpty() const { return kind_ == Kind::Empty; }
    bool isInfinite() const { return kind_ == Kind::Infinite; }
    bool isRectangular() const { return kind_ == Kind::Rect; }

    bool containsPoint(const DyPoint& point) const;
    bool containsRect(const DyRect& rect) const;
    bool intersectsRect(const DyRect& rect) const;
    bool containsRegion(const VXRegion* region) const;
    bool intersectsRegion(const VXRegion* region) const;

    Ref<VXRegion> offsetByX(double dx, double dy) const;
    Ref<VXRegion> insetByX(double dx, double dy) const;
    Ref<VXRegion> scaleByX(double sx, double sy) const;
    Ref<VXRegion> rotateByDegrees(double degrees) const;
    // Null or the identity answer the receiver.
    Ref<VXRegion> transformWith(const VXAffineTransform* transform) const;
    Ref<VXRegion> unionWithRect(const DyRect& rect) const;
    Ref<VXRegion> intersectWithRect(const DyRect& rect) const;
    Ref<VXRegion> subtractRect(const DyRect& rect) const;
    Ref<VXRegion> unionWithRegion(const VXRegion* region) const;
    Ref<VXRegion> intersectWithRegion(const VXRegion* region) const;
    Ref<VXRegion> subtractRegion(const VXRegion* region) const;

    // Pass null to start and each answer back until null: the walk frees its cursor at its end.
    void* enumerateRects(void* cursor, DyRect* outRect) const;
    std::vector<DyRect> rects() const;
    std::string listRects() const;
    // An I8 buffer the size of the bounds: 255 in the region's pixels, 0 elsewhere; null for the
    // infinite and the empty region.
    Ref<VXImagePixelBuffer> pixelBufferRepresentation() const;
    std::string description() const override;

protected:
    ~VXRegion() override;

private:
    enum class Kind { Empty, Infinite, Rect, Complex };
    VXRegion(Kind kind, const DyRect& bounds, DySRegion* region);
    // A region over the storage, which it takes (it is freed unless a complex region keeps it).
    static Ref<VXRegion> adopt(DySRegion* region);
    // The complex region's storage, or a new one made from the bounds (to be released).
    DySRegion* copyStorage() const;

    Kind kind_;
    DyRect bounds_;
    DySRegion* region_ = nullptr;
};
