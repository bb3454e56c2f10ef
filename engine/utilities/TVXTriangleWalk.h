#pragma once
// The triangles of a triangle list or strip: strip triangle i has the corners s[i], s[i+1], s[i+2]
// for even i and s[i+2], s[i+1], s[i] for odd i, so that every triangle keeps the strip's facing.
// Elements of other types have none. Indices are read straight from the element's data when it
// holds them all, through the element otherwise (which answers 0 past the end).

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/core/TVXMeshElement.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXSourceAccessor.h"

namespace tvx_triangle_walk {

// The element's index data when it holds `count` indices of a width the walk reads, else null.
inline const uint8_t* indexBytes(TVXMeshElement* element, uint64_t count, uint32_t* width) {
    RfTypeRef data = VXTVX_MeshElementGetIndexes(element, width);
    if (!data || (*width != 1 && *width != 2 && *width != 4)) return nullptr;
    if (uint64_t(RfDataGetLength(data)) < count * *width) return nullptr;
    return RfDataGetBytePtr(data);
}

inline uint32_t readIndex(const uint8_t* bytes, uint32_t width, uint64_t i) {
    if (width == 1) return bytes[i];
    if (width == 2) {
        uint16_t v;
        std::memcpy(&v, bytes + 2 * i, 2);
        return v;
    }
    uint32_t v;
    std::memcpy(&v, bytes + 4 * i, 4);
    return v;
}

}  // namespace tvx_triangle_walk

template <class F>
void TVXForEachTriangle(TVXMeshElement* element, F&& f) {
    using namespace tvx_triangle_walk;
    if (!element) return;
    const uint32_t type = TVXMeshElementGetType(element);
    const uint64_t primitives = TVXMeshElementGetCount(element);
    if (type != kTVXMeshElementTypeTriangles && type != kTVXMeshElementTypeTriangleStrip) return;
    const bool list = type == kTVXMeshElementTypeTriangles;
    const uint64_t indices = list ? 3 * primitives : (primitives ? primitives + 2 : 0);
    uint32_t width = 0;
    const uint8_t* bytes = indexBytes(element, indices, &width);
    auto at = [&](uint64_t i) {
        return bytes ? readIndex(bytes, width, i) : TVXMeshElementGetIndexAtPosition(element, i);
    };
    for (uint64_t t = 0; t < primitives; ++t) {
        if (list) {
            f(t, at(3 * t), at(3 * t + 1), at(3 * t + 2));
        } else if (t % 2 == 0) {
            f(t, at(t), at(t + 1), at(t + 2));
        } else {
            f(t, at(t + 2), at(t + 1), at(t));
        }
    }
}

// The first `components` (1 to 4) components of every value of a source, as doubles: straight from
// its data when it holds packed or strided 32-bit floats, through the value reads otherwise.
template <class Vector>
std::vector<Vector> TVXReadSourceValues(TVXMeshSource* source, int components) {
    const int64_t count = source ? VXTVX_MeshSourceGetCount(source) : 0;
    std::vector<Vector> out(size_t(count > 0 ? count : 0));
    if (out.empty()) return out;
    TVXSourceAccessor* accessor = TVXMeshSourceGetAccessor(source);
    RfTypeRef data = VXTVX_MeshSourceGetData(source);
    if (accessor && data && TVXSourceAccessorGetComponentsValueType(accessor) == kTVXBaseTypeFloat &&
        TVXSourceAccessorGetComponentsCountPerValue(accessor) >= components) {
        const uint64_t stride = TVXSourceAccessorGetStride(accessor), offset = TVXSourceAccessorGetOffset(accessor);
        const uint64_t last = offset + uint64_t(count - 1) * stride + uint64_t(components) * sizeof(float);
        if (stride >= uint64_t(components) * sizeof(float) && last <= uint64_t(RfDataGetLength(data))) {
            const uint8_t* bytes = RfDataGetBytePtr(data) + offset;
            for (size_t i = 0; i < out.size(); ++i, bytes += stride) {
                float v[4] = {0, 0, 0, 0};
                std::memcpy(v, bytes, size_t(components) * sizeof(float));
                double* d = reinterpret_cast<double*>(&out[i]);
                for (int k = 0; k < components; ++k) d[k] = v[k];
            }
            return out;
        }
    }
    for (size_t i = 0; i < out.size(); ++i) {
        if constexpr (sizeof(Vector) == 3 * sizeof(double))
            TVXMeshSourceGetValueAtIndexAsVector3(source, &out[i], int64_t(i));
        else
            TVXMeshSourceGetValueAtIndexAsVector2(source, &out[i], int64_t(i));
    }
    return out;
}
