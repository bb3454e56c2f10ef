#pragma once
// The triangles of a triangle list or strip: strip triangle i has the corners s[i], s[i+1], s[i+2]
// for even i and s[i+2], s[i+1], s[i] for odd i, so that every triangle keeps the strip's facing.
// Elements of other types have none.

#include <cstdint>

#include "engine/core/TVXMeshElement.h"

template <class F>
void TVXForEachTriangle(TVXMeshElement* element, F&& f) {
    if (!element) return;
    const uint32_t type = TVXMeshElementGetType(element);
    const uint64_t primitives = TVXMeshElementGetCount(element);
    if (type == kTVXMeshElementTypeTriangles) {
        for (uint64_t t = 0; t < primitives; ++t)
            f(t, TVXMeshElementGetIndexAtPosition(element, 3 * t), TVXMeshElementGetIndexAtPosition(element, 3 * t + 1),
              TVXMeshElementGetIndexAtPosition(element, 3 * t + 2));
    } else if (type == kTVXMeshElementTypeTriangleStrip) {
        for (uint64_t t = 0; t < primitives; ++t) {
            const uint32_t a = TVXMeshElementGetIndexAtPosition(element, t);
            const uint32_t b = TVXMeshElementGetIndexAtPosition(element, t + 1);
            const uint32_t c = TVXMeshElementGetIndexAtPosition(element, t + 2);
            if (t % 2 == 0)
                f(t, a, b, c);
            else
                f(t, c, b, a);
        }
    }
}
