/*
 * Builds paths as a flat list of elements whose points are already transformed, measures and
 * hit-tests them, and replays them into cairo. Move, line, curve and close are the primitives:
 * they append an element and keep the path's start and current point in step with it, and the
 * shape builders work through them. The bounding box is read straight from the list, while hit
 * tests replay the list into a throwaway cairo context.
 */
#include "platform/Dy/DyPath.h"

#include <cairo.h>

#include <cmath>

#include "platform/Dy/DyPathCairoPrivate.h"

KS_DEFINE_CLASS(DyPath, KsObject, nullptr)

namespace {
DyPoint apply(const DyAffineTransform* m, double x, double y) {
    return m ? DyPointApplyAffineTransform(DyPoint{x, y}, *m) : DyPoint{x, y};
}
// Takes at most three points, the room an element has.
void add(DyPath* path, DyPathElementType type, std::initializer_list<DyPoint> points) {
    DyPathElement e{type, {}};
    int i = 0;
    for (const DyPoint& p : points) e.points[i++] = p;
    path->elements.push_back(e);
}
}  // namespace

Ref<DyPath> DyPathCreateMutable() { return makeRef<DyPath>(); }

Ref<DyPath> DyPathCreateCopy(const DyPath* path) {
    if (!path) return nullptr;
    auto copy = makeRef<DyPath>();
    copy->elements = path->elements;
    // The drawing position is copied along with the elements, so segments added to the copy go on
    // from the same point as in the original.
    copy->start = path->start;
    copy->current = path->current;
    copy->hasCurrent = path->hasCurrent;
    return copy;
}

void DyPathMoveToPoint(DyPath* path, const DyAffineTransform* m, double x, double y) {
    if (!path) return;
    DyPoint p = apply(m, x, y);
    add(path, kDyPathElementMoveToPoint, {p});
    // Both points are kept after the transform, so a later segment may use a different transform
    // and still join up here.
    path->start = path->current = p;
    path->hasCurrent = true;
}

void DyPathAddLineToPoint(DyPath* path, const DyAffineTransform* m, double x, double y) {
    if (!path) return;
    // With no current point a line only sets the start: a first call with (5, 5) records a move
    // and no line.
    if (!path->hasCurrent) return DyPathMoveToPoint(path, m, x, y);
    DyPoint p = apply(m, x, y);
    add(path, kDyPathElementAddLineToPoint, {p});
    path->current = p;
}

void DyPathAddQuadCurveToPoint(DyPath* path, const DyAffineTransform* m, double cx, double cy, double x, double y) {
    if (!path) return;
    // Unlike a line, a curve on an empty path is still added; it starts at its own first control
    // point.
    if (!path->hasCurrent) DyPathMoveToPoint(path, m, cx, cy);
    DyPoint p = apply(m, x, y);
    add(path, kDyPathElementAddQuadCurveToPoint, {apply(m, cx, cy), p});
    path->current = p;
}

void DyPathAddCurveToPoint(DyPath* path, const DyAffineTransform* m, double c1x, double c1y, double c2x, double c2y,
                           double x, double y) {
    if (!path) return;
    if (!path->hasCurrent) DyPathMoveToPoint(path, m, c1x, c1y);
    DyPoint p = apply(m, x, y);
    add(path, kDyPathElementAddCurveToPoint, {apply(m, c1x, c1y), apply(m, c2x, c2y), p});
    path->current = p;
}

void DyPathCloseSubpath(DyPath* path) {
    if (!path || !path->hasCurrent) return;
    add(path, kDyPathElementCloseSubpath, {});
    // The path keeps a current point after closing, so a following line starts from the closed
    // subpath's start without a new move.
    path->current = path->start;
}

void DyPathAddRect(DyPath* path, const DyAffineTransform* m, DyRect r) {
    r = DyRectStandardize(r);
    if (DyRectIsNull(r)) return;
    double x0 = r.origin.x, y0 = r.origin.y, x1 = x0 + r.size.width, y1 = y0 + r.size.height;
    // The corners run from (x0, y0) along x first. This order sets the winding direction, which
    // matters when overlapping shapes are filled with the winding rule.
    DyPathMoveToPoint(path, m, x0, y0);
    DyPathAddLineToPoint(path, m, x1, y0);
    DyPathAddLineToPoint(path, m, x1, y1);
    DyPathAddLineToPoint(path, m, x0, y1);
    DyPathCloseSubpath(path);
}

void DyPathAddEllipseInRect(DyPath* path, const DyAffineTransform* m, DyRect r) {
    r = DyRectStandardize(r);
    if (DyRectIsNull(r)) return;
    // Control-point distance, as a fraction of the radius, for a cubic that approximates a quarter
    // circle. It equals 4/3 · tan(π/8), what the arc builder computes for a quarter turn.
    const double k = 0.5522847498307936;
    double cx = DyRectGetMidX(r), cy = DyRectGetMidY(r), rx = r.size.width / 2, ry = r.size.height / 2;
    // Four quarter curves, from the point at greatest x through greatest y, least x and least y,
    // back to the start.
    DyPathMoveToPoint(path, m, cx + rx, cy);
    DyPathAddCurveToPoint(path, m, cx + rx, cy + k * ry, cx + k * rx, cy + ry, cx, cy + ry);
    DyPathAddCurveToPoint(path, m, cx - k * rx, cy + ry, cx - rx, cy + k * ry, cx - rx, cy);
    DyPathAddCurveToPoint(path, m, cx - rx, cy - k * ry, cx - k * rx, cy - ry, cx, cy - ry);
    DyPathAddCurveToPoint(path, m, cx + k * rx, cy - ry, cx + rx, cy - k * ry, cx + rx, cy);
    DyPathCloseSubpath(path);
}

void DyPathAddArc(DyPath* path, const DyAffineTransform* m, double x, double y, double radius, double a0, double a1,
                  bool clockwise) {
    if (!path || !std::isfinite(radius) || !std::isfinite(a0) || !std::isfinite(a1)) return;
    double sweep = a1 - a0;
    if (!clockwise) {
        // Brings a backward difference round to the positive direction: from 0 to -π/2 becomes a
        // sweep of 3π/2. A difference of a full turn or more, either way, becomes exactly one
        // turn.
        if (sweep < 0) sweep = std::fmod(sweep, 2 * M_PI) + 2 * M_PI;
        if (std::fabs(a1 - a0) >= 2 * M_PI) sweep = 2 * M_PI;
    } else {
        // The mirror case: clockwise from 0 to π/2 becomes a sweep of -3π/2.
        if (sweep > 0) sweep = std::fmod(sweep, 2 * M_PI) - 2 * M_PI;
        if (std::fabs(a1 - a0) >= 2 * M_PI) sweep = -2 * M_PI;
    }
    DyPoint first{x + radius * std::cos(a0), y + radius * std::sin(a0)};
    // An arc added to a path in progress is joined to it by a straight line; on an empty path it
    // begins a subpath.
    if (path->hasCurrent)
        DyPathAddLineToPoint(path, m, first.x, first.y);
    else
        DyPathMoveToPoint(path, m, first.x, first.y);
    // Each cubic covers at most a quarter turn, so 3π/2 takes three. The small subtraction keeps
    // rounding error from adding another segment to an exact multiple, and a zero sweep still
    // gives one curve.
    int segments = std::max(1, int(std::ceil(std::fabs(sweep) / (M_PI / 2) - 1e-9)));
    // k takes the sign of the step, so the control points of a clockwise arc fall on the correct
    // side without a separate case.
    double step = sweep / segments, k = 4.0 / 3.0 * std::tan(step / 4);
    for (int i = 0; i < segments; ++i) {
        double s = a0 + i * step, e = s + step;
        double cs = std::cos(s), ss = std::sin(s), ce = std::cos(e), se = std::sin(e);
        // The control points lie on the tangents at both ends: forward from the start angle s and
        // back from the end angle e, each by k times the radius.
        DyPathAddCurveToPoint(path, m, x + radius * (cs - k * ss), y + radius * (ss + k * cs),
                              x + radius * (ce + k * se), y + radius * (se - k * ce), x + radius * ce, y + radius * se);
    }
}

void DyPathAddRoundedRect(DyPath* path, const DyAffineTransform* m, DyRect r, double cw, double ch) {
    r = DyRectStandardize(r);
    if (DyRectIsNull(r)) return;
    // Corners reach at most half a side: a width of 30 on a rectangle 40 wide becomes 20.
    // std::clamp needs an upper bound that is not below 0, so the rectangle must be standardized
    // first.
    cw = std::clamp(cw, 0.0, r.size.width / 2);
    ch = std::clamp(ch, 0.0, r.size.height / 2);
    if (cw == 0 || ch == 0) return DyPathAddRect(path, m, r);
    const double k = 0.5522847498307936;
    double x0 = r.origin.x, y0 = r.origin.y, x1 = x0 + r.size.width, y1 = y0 + r.size.height;
    // Goes round in the same direction as the plain rectangle, a line along each side and then a
    // curve through the corner. Each control point sits k of the corner size from the curve's end
    // toward the sharp corner.
    DyPathMoveToPoint(path, m, x0 + cw, y0);
    DyPathAddLineToPoint(path, m, x1 - cw, y0);
    DyPathAddCurveToPoint(path, m, x1 - cw + k * cw, y0, x1, y0 + ch - k * ch, x1, y0 + ch);
    DyPathAddLineToPoint(path, m, x1, y1 - ch);
    DyPathAddCurveToPoint(path, m, x1, y1 - ch + k * ch, x1 - cw + k * cw, y1, x1 - cw, y1);
    DyPathAddLineToPoint(path, m, x0 + cw, y1);
    DyPathAddCurveToPoint(path, m, x0 + cw - k * cw, y1, x0, y1 - ch + k * ch, x0, y1 - ch);
    DyPathAddLineToPoint(path, m, x0, y0 + ch);
    DyPathAddCurveToPoint(path, m, x0, y0 + ch - k * ch, x0 + cw - k * cw, y0, x0 + cw, y0);
    DyPathCloseSubpath(path);
}

void DyPathAddPath(DyPath* path, const DyAffineTransform* m, const DyPath* other) {
    if (!path || !other) return;
    // `other` may be `path` itself, and appending while iterating over the same vector would
    // invalidate the iteration.
    std::vector<DyPathElement> copy = other->elements;
    for (const DyPathElement& e : copy) {
        const DyPoint* p = e.points;
        switch (e.type) {
            case kDyPathElementMoveToPoint: DyPathMoveToPoint(path, m, p[0].x, p[0].y); break;
            case kDyPathElementAddLineToPoint: DyPathAddLineToPoint(path, m, p[0].x, p[0].y); break;
            case kDyPathElementAddQuadCurveToPoint:
                DyPathAddQuadCurveToPoint(path, m, p[0].x, p[0].y, p[1].x, p[1].y);
                break;
            case kDyPathElementAddCurveToPoint:
                DyPathAddCurveToPoint(path, m, p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y);
                break;
            case kDyPathElementCloseSubpath: DyPathCloseSubpath(path); break;
        }
    }
}

bool DyPathIsEmpty(const DyPath* path) { return !path || path->elements.empty(); }

DyRect DyPathGetBoundingBox(const DyPath* path) {
    if (DyPathIsEmpty(path)) return DyRectNull();
    // The inverted infinite box lets the first point set all four sides.
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (const DyPathElement& e : path->elements) {
        // Counts the slots an element really uses; reading the others would pull unset points into
        // the box.
        int n = e.type == kDyPathElementCloseSubpath          ? 0
                : e.type == kDyPathElementAddQuadCurveToPoint ? 2
                : e.type == kDyPathElementAddCurveToPoint     ? 3
                                                              : 1;
        for (int i = 0; i < n; ++i) {
            x0 = std::min(x0, e.points[i].x);
            y0 = std::min(y0, e.points[i].y);
            x1 = std::max(x1, e.points[i].x);
            y1 = std::max(y1, e.points[i].y);
        }
    }
    return DyRectMake(x0, y0, x1 - x0, y1 - y0);
}

void DyPathApply(const DyPath* path, const std::function<void(const DyPathElement&)>& function) {
    if (!path || !function) return;
    // Iterating over a copy lets the callback change the path; it still sees the elements as they
    // were at the start.
    std::vector<DyPathElement> copy = path->elements;
    for (const DyPathElement& e : copy) function(e);
}

void dyPathAppendToCairo(const DyPath* path, void* cairoContext) {
    if (!path) return;
    auto* cr = static_cast<cairo_t*>(cairoContext);
    // Tracked because cairo has only cubic curves, and raising a quadratic to a cubic needs the
    // point it starts from.
    DyPoint current{0, 0};
    for (const DyPathElement& e : path->elements) {
        const DyPoint* p = e.points;
        switch (e.type) {
            case kDyPathElementMoveToPoint:
                cairo_move_to(cr, p[0].x, p[0].y);
                current = p[0];
                break;
            case kDyPathElementAddLineToPoint:
                cairo_line_to(cr, p[0].x, p[0].y);
                current = p[0];
                break;
            case kDyPathElementAddQuadCurveToPoint:
                // Each cubic control point lies two thirds of the way from an end to the
                // quadratic's control point. From (0, 0) by (3, 3) to (6, 0) gives (2, 2) and (4,
                // 2).
                cairo_curve_to(cr, current.x + 2.0 / 3 * (p[0].x - current.x),
                               current.y + 2.0 / 3 * (p[0].y - current.y), p[1].x + 2.0 / 3 * (p[0].x - p[1].x),
                               p[1].y + 2.0 / 3 * (p[0].y - p[1].y), p[1].x, p[1].y);
                current = p[1];
                break;
            case kDyPathElementAddCurveToPoint:
                cairo_curve_to(cr, p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y);
                current = p[2];
                break;
            case kDyPathElementCloseSubpath: {
                cairo_close_path(cr);
                double x, y;
                // Closing moves cairo back to the subpath's start; reading it back gives a
                // following quadratic the right starting point.
                cairo_get_current_point(cr, &x, &y);
                current = DyPoint{x, y};
                break;
            }
        }
    }
}

namespace {
// Runs a query on a temporary context. One pixel is enough, since cairo's fill and stroke tests
// look at the geometry and ignore surface size and clip.
template <class F>
bool withScratch(F f) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    cairo_t* cr = cairo_create(s);
    bool r = f(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    return r;
}
}  // namespace

bool DyPathContainsPoint(const DyPath* path, const DyAffineTransform* m, DyPoint point, bool evenOdd) {
    if (DyPathIsEmpty(path)) return false;
    // The transform is applied to a temporary copy, so `point` is compared in the transformed
    // space and the caller's path stays unchanged.
    Ref<DyPath> p = DyPathCreateMutable();
    DyPathAddPath(p.get(), m, path);
    return withScratch([&](cairo_t* cr) {
        cairo_set_fill_rule(cr, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
        dyPathAppendToCairo(p.get(), cr);
        return bool(cairo_in_fill(cr, point.x, point.y));
    });
}

bool DyPathStrokeContainsPoint(const DyPath* path, DyPoint point, double width) {
    // Written as a negation so that a NaN width is refused as well. Caps and joins are cairo's
    // defaults, butt and miter.
    if (DyPathIsEmpty(path) || !(width > 0)) return false;
    return withScratch([&](cairo_t* cr) {
        cairo_set_line_width(cr, width);
        dyPathAppendToCairo(path, cr);
        return bool(cairo_in_stroke(cr, point.x, point.y));
    });
}
