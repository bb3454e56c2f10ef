#pragma once
// Forms of rectangle helpers of KsGeometry.h that are always inlined, for the few paths that run
// them once per patch and iteration. Each answers exactly what its counterpart answers: the same
// operations in the same order, with each rectangle standardised once instead of once per edge.

#include "platform/Ks/core/KsGeometry.h"

namespace detail {

// DyRectUnion.
[[gnu::always_inline]] inline DyRect DyRectUnionInline(const DyRect& a, const DyRect& b) {
    if (DyRectIsNull(a)) return DyRectStandardize(b);
    if (DyRectIsNull(b)) return DyRectStandardize(a);
    const DyRect sa = standardizedNonNull(a), sb = standardizedNonNull(b);
    const double x0 = std::min(sa.origin.x, sb.origin.x), y0 = std::min(sa.origin.y, sb.origin.y);
    const double x1 = std::max(sa.origin.x + sa.size.width, sb.origin.x + sb.size.width);
    const double y1 = std::max(sa.origin.y + sa.size.height, sb.origin.y + sb.size.height);
    return DyRectMake(x0, y0, x1 - x0, y1 - y0);
}

// DyRectIntersectsRect: the intersection is neither null nor without area.
[[gnu::always_inline]] inline bool DyRectIntersectsRectInline(const DyRect& a, const DyRect& b) {
    if (DyRectIsNull(a) || DyRectIsNull(b)) return false;
    const DyRect sa = standardizedNonNull(a), sb = standardizedNonNull(b);
    const double x0 = std::max(sa.origin.x, sb.origin.x), y0 = std::max(sa.origin.y, sb.origin.y);
    const double x1 = std::min(sa.origin.x + sa.size.width, sb.origin.x + sb.size.width);
    const double y1 = std::min(sa.origin.y + sa.size.height, sb.origin.y + sb.size.height);
    if (x1 < x0 || y1 < y0) return false;
    return !(std::isinf(x0) || std::isinf(y0) || x1 - x0 == 0 || y1 - y0 == 0);
}

}  // namespace detail
