#pragma once
// Points, sizes and rectangles in doubles, with the null rectangle (origin at +infinity, size 0:
// "no rectangle", the answer of an empty intersection) and the infinite rectangle (origin at
// -DBL_MAX/2, size DBL_MAX: "everywhere", the extent of an unbounded image).

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Ks/core/KsBase.h"

struct DyPoint {
    double x = 0;
    double y = 0;
    bool operator==(const DyPoint& o) const { return x == o.x && y == o.y; }
};

struct DySize {
    double width = 0;
    double height = 0;
    bool operator==(const DySize& o) const { return width == o.width && height == o.height; }
};

struct DyRect {
    DyPoint origin;
    DySize size;
    // Member-wise; DyRectEqualToRect compares standardised rectangles.
    bool operator==(const DyRect& o) const { return origin == o.origin && size == o.size; }
};

inline DyPoint DyPointMake(double x, double y) { return DyPoint{x, y}; }
inline DySize DySizeMake(double width, double height) { return DySize{width, height}; }
inline DyRect DyRectMake(double x, double y, double width, double height) {
    return DyRect{DyPoint{x, y}, DySize{width, height}};
}

inline DyRect DyRectNull() { return DyRectMake(INFINITY, INFINITY, 0, 0); }
inline DyRect DyRectInfinite() { return DyRectMake(-DBL_MAX / 2, -DBL_MAX / 2, DBL_MAX, DBL_MAX); }
inline bool DyRectIsNull(const DyRect& r) { return std::isinf(r.origin.x) || std::isinf(r.origin.y); }
inline bool DyRectIsInfinite(const DyRect& r) { return r == DyRectInfinite(); }

namespace detail {
// The standardised form of a rectangle that is not null (always inlined: the per-iteration
// rectangle helpers of KsGeometryInline.h use it too).
[[gnu::always_inline]] inline DyRect standardizedNonNull(DyRect s) {
    if (s.size.width < 0) {
        s.origin.x += s.size.width;
        s.size.width = -s.size.width;
    }
    if (s.size.height < 0) {
        s.origin.y += s.size.height;
        s.size.height = -s.size.height;
    }
    return s;
}
}  // namespace detail

// The same rectangle with a non-negative width and height.
inline DyRect DyRectStandardize(const DyRect& r) {
    if (DyRectIsNull(r)) return DyRectNull();
    return detail::standardizedNonNull(r);
}

inline double DyRectGetMinX(const DyRect& r) { return DyRectStandardize(r).origin.x; }
inline double DyRectGetMinY(const DyRect& r) { return DyRectStandardize(r).origin.y; }
inline double DyRectGetMaxX(const DyRect& r) {
    DyRect s = DyRectStandardize(r);
    return s.origin.x + s.size.width;
}
inline double DyRectGetMaxY(const DyRect& r) {
    DyRect s = DyRectStandardize(r);
    return s.origin.y + s.size.height;
}
inline double DyRectGetMidX(const DyRect& r) {
    DyRect s = DyRectStandardize(r);
    return s.origin.x + s.size.width / 2;
}
inline double DyRectGetMidY(const DyRect& r) {
    DyRect s = DyRectStandardize(r);
    return s.origin.y + s.size.height / 2;
}
inline double DyRectGetWidth(const DyRect& r) { return std::fabs(r.size.width); }
inline double DyRectGetHeight(const DyRect& r) { return std::fabs(r.size.height); }

// Null, or without area.
inline bool DyRectIsEmpty(const DyRect& r) { return DyRectIsNull(r) || r.size.width == 0 || r.size.height == 0; }

inline bool DyPointEqualToPoint(const DyPoint& a, const DyPoint& b) { return a == b; }
inline bool DySizeEqualToSize(const DySize& a, const DySize& b) { return a == b; }
inline bool DyRectEqualToRect(const DyRect& a, const DyRect& b) {
    if (DyRectIsNull(a) || DyRectIsNull(b)) return DyRectIsNull(a) && DyRectIsNull(b);
    return DyRectStandardize(a) == DyRectStandardize(b);
}

// Edges at the minimum belong to the rectangle, edges at the maximum do not.
inline bool DyRectContainsPoint(const DyRect& r, const DyPoint& p) {
    if (DyRectIsNull(r)) return false;
    DyRect s = DyRectStandardize(r);
    return p.x >= s.origin.x && p.x < s.origin.x + s.size.width && p.y >= s.origin.y &&
           p.y < s.origin.y + s.size.height;
}

inline DyRect DyRectUnion(const DyRect& a, const DyRect& b) {
    if (DyRectIsNull(a)) return DyRectStandardize(b);
    if (DyRectIsNull(b)) return DyRectStandardize(a);
    double x0 = std::min(DyRectGetMinX(a), DyRectGetMinX(b)), y0 = std::min(DyRectGetMinY(a), DyRectGetMinY(b));
    double x1 = std::max(DyRectGetMaxX(a), DyRectGetMaxX(b)), y1 = std::max(DyRectGetMaxY(a), DyRectGetMaxY(b));
    return DyRectMake(x0, y0, x1 - x0, y1 - y0);
}

// Null when the rectangles do not meet; rectangles that only touch give a rectangle without area.
inline DyRect DyRectIntersection(const DyRect& a, const DyRect& b) {
    if (DyRectIsNull(a) || DyRectIsNull(b)) return DyRectNull();
    double x0 = std::max(DyRectGetMinX(a), DyRectGetMinX(b)), y0 = std::max(DyRectGetMinY(a), DyRectGetMinY(b));
    double x1 = std::min(DyRectGetMaxX(a), DyRectGetMaxX(b)), y1 = std::min(DyRectGetMaxY(a), DyRectGetMaxY(b));
    if (x1 < x0 || y1 < y0) return DyRectNull();
    return DyRectMake(x0, y0, x1 - x0, y1 - y0);
}

// True when the rectangles share some area.
inline bool DyRectIntersectsRect(const DyRect& a, const DyRect& b) { return !DyRectIsEmpty(DyRectIntersection(a, b)); }

// True when `b` lies within `a` (a null `b` lies within any rectangle that is not null).
inline bool DyRectContainsRect(const DyRect& a, const DyRect& b) {
    if (DyRectIsNull(a)) return false;
    if (DyRectIsNull(b)) return true;
    return DyRectGetMinX(b) >= DyRectGetMinX(a) && DyRectGetMinY(b) >= DyRectGetMinY(a) &&
           DyRectGetMaxX(b) <= DyRectGetMaxX(a) && DyRectGetMaxY(b) <= DyRectGetMaxY(a);
}

// True when `b` has area and lies within `a`.
inline bool KsContainsRect(const DyRect& a, const DyRect& b) { return !DyRectIsEmpty(b) && DyRectContainsRect(a, b); }

// The smallest rectangle with integer edges that holds `r`; the null and the infinite rectangle
// stay as they are.
inline DyRect DyRectIntegral(const DyRect& r) {
    if (DyRectIsNull(r)) return DyRectNull();
    if (DyRectIsInfinite(r)) return r;
    double x0 = std::floor(DyRectGetMinX(r)), y0 = std::floor(DyRectGetMinY(r));
    double x1 = std::ceil(DyRectGetMaxX(r)), y1 = std::ceil(DyRectGetMaxY(r));
    return DyRectMake(x0, y0, x1 - x0, y1 - y0);
}

// Moves every edge inwards by dx and dy (outwards when negative); null when nothing is left.
inline DyRect DyRectInset(const DyRect& r, double dx, double dy) {
    if (DyRectIsNull(r)) return DyRectNull();
    DyRect s = DyRectStandardize(r);
    s.origin.x += dx;
    s.origin.y += dy;
    s.size.width -= 2 * dx;
    s.size.height -= 2 * dy;
    if (s.size.width < 0 || s.size.height < 0) return DyRectNull();
    return s;
}

inline DyRect DyRectOffset(const DyRect& r, double dx, double dy) {
    if (DyRectIsNull(r)) return DyRectNull();
    return DyRectMake(r.origin.x + dx, r.origin.y + dy, r.size.width, r.size.height);
}

// Texts "{x, y}", "{w, h}" and "{{x, y}, {w, h}}" (the forms value descriptions print), and
// their strict readers: nothing for any other text.
VX_EXPORT std::string KsStringFromPoint(const DyPoint& p);
VX_EXPORT std::string KsStringFromSize(const DySize& s);
VX_EXPORT std::string KsStringFromRect(const DyRect& r);
VX_EXPORT std::optional<DyPoint> KsPointFromString(std::string_view text);
VX_EXPORT std::optional<DySize> KsSizeFromString(std::string_view text);
VX_EXPORT std::optional<DyRect> KsRectFromString(std::string_view text);
