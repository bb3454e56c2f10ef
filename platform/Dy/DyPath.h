#pragma once
// Paths of the 2-D drawing layer: subpaths of lines, quadratic and cubic curves, with rectangles,
// ellipses, arcs and rounded rectangles built from them.

#include <functional>
#include <vector>

#include "platform/Ks/core/KsGeometry.h"
#include "platform/Ks/core/KsObject.h"

// x' = a·x + c·y + tx, y' = b·x + d·y + ty.
struct DyAffineTransform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
};
inline DyAffineTransform DyAffineTransformMake(double a, double b, double c, double d, double tx, double ty) {
    return DyAffineTransform{a, b, c, d, tx, ty};
}
inline DyPoint DyPointApplyAffineTransform(DyPoint p, const DyAffineTransform& t) {
    return DyPoint{t.a * p.x + t.c * p.y + t.tx, t.b * p.x + t.d * p.y + t.ty};
}

enum DyPathElementType : int {
    kDyPathElementMoveToPoint = 0,
    kDyPathElementAddLineToPoint = 1,
    kDyPathElementAddQuadCurveToPoint = 2,
    kDyPathElementAddCurveToPoint = 3,
    kDyPathElementCloseSubpath = 4,
};

struct DyPathElement {
    DyPathElementType type;
    DyPoint points[3];
};

class DyPath : public KsObject {
    KS_DECLARE_CLASS(DyPath)
public:
    std::vector<DyPathElement> elements;
    DyPoint start, current;
    bool hasCurrent = false;
};

Ref<DyPath> DyPathCreateMutable();
Ref<DyPath> DyPathCreateCopy(const DyPath* path);
// `m` may be null (identity) in every builder.
void DyPathMoveToPoint(DyPath* path, const DyAffineTransform* m, double x, double y);
void DyPathAddLineToPoint(DyPath* path, const DyAffineTransform* m, double x, double y);
void DyPathAddQuadCurveToPoint(DyPath* path, const DyAffineTransform* m, double cx, double cy, double x, double y);
void DyPathAddCurveToPoint(DyPath* path, const DyAffineTransform* m, double c1x, double c1y, double c2x, double c2y,
                           double x, double y);
void DyPathCloseSubpath(DyPath* path);
void DyPathAddRect(DyPath* path, const DyAffineTransform* m, DyRect rect);
void DyPathAddEllipseInRect(DyPath* path, const DyAffineTransform* m, DyRect rect);
// Angles in radians from the x axis toward the y axis; `clockwise` runs the other way.
void DyPathAddArc(DyPath* path, const DyAffineTransform* m, double x, double y, double radius, double startAngle,
                  double endAngle, bool clockwise);
void DyPathAddRoundedRect(DyPath* path, const DyAffineTransform* m, DyRect rect, double cornerWidth,
                          double cornerHeight);
void DyPathAddPath(DyPath* path, const DyAffineTransform* m, const DyPath* other);
bool DyPathIsEmpty(const DyPath* path);
// The box of every point, control points included; the null rectangle for an empty path.
DyRect DyPathGetBoundingBox(const DyPath* path);
void DyPathApply(const DyPath* path, const std::function<void(const DyPathElement&)>& function);
bool DyPathContainsPoint(const DyPath* path, const DyAffineTransform* m, DyPoint point, bool evenOdd);
// True when the point lies within `width` / 2 of the path's outline.
bool DyPathStrokeContainsPoint(const DyPath* path, DyPoint point, double width);
