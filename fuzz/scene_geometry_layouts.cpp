// Geometry source and element layouts as hosts and scripts hand them over: counts, strides,
// offsets, component and index widths of any value against data of any length. An engine source
// or element is made only for a layout inside its data (checked here with its own arithmetic),
// a geometry built from them keeps only elements whose indices name existing vertices, and
// reading every value back stays inside the data.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/core/TVXMesh.h"
#include "scene/VXKMV_Attachments.h"

namespace {

template <class T>
T take(const uint8_t*& p, size_t& n) {
    T v{};
    if (n >= sizeof(T)) {
        std::memcpy(&v, p, sizeof(T));
        p += sizeof(T);
        n -= sizeof(T);
    }
    return v;
}

const char* const kSemantics[] = {"kGeometrySourceSemanticVertex", "kGeometrySourceSemanticNormal",
                                  "kGeometrySourceSemanticColor", "kGeometrySourceSemanticTexcoord", "unknown"};

// The source layout rule in long double: loose enough to be independent, exact for the small
// numbers that fit in memory.
bool sourceFits(int64_t count, int64_t components, int64_t bytes, int64_t offset, int64_t stride, size_t length) {
    if (count < 0 || components <= 0 || bytes <= 0 || offset < 0 || stride < 0) return false;
    if (count == 0) return true;
    long double end = static_cast<long double>(offset) + static_cast<long double>(count - 1) * stride +
                      static_cast<long double>(components) * bytes;
    return end <= static_cast<long double>(length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* p = data;
    size_t n = size;
    const int64_t count = take<int32_t>(p, n);
    const int64_t components = take<int8_t>(p, n);
    const int64_t bytes = take<int8_t>(p, n);
    const bool isFloat = take<uint8_t>(p, n) & 1;
    const int32_t primitiveType = take<int8_t>(p, n);
    const int64_t offset = take<int32_t>(p, n);
    const int64_t stride = take<int32_t>(p, n);
    const int64_t primitives = take<int32_t>(p, n);
    const int64_t indexBytes = take<int8_t>(p, n);
    const uint8_t semantic = take<uint8_t>(p, n) % 5;
    const size_t split = std::min<size_t>(take<uint16_t>(p, n), n);

    Ref<RfData> sourceData = RfDataCreate(nullptr, p, static_cast<RfIndex>(split));
    Ref<RfData> indexData = RfDataCreate(nullptr, p + split, static_cast<RfIndex>(n - split));
    Ref<VXKMV_GeometrySource> source = VXKMV_GeometrySource::geometrySourceWithData(
        sourceData.get(), std::string(kSemantics[semantic]), count, isFloat, components, bytes, offset, stride);
    Ref<VXKMV_GeometryElement> element =
        VXKMV_GeometryElement::geometryElementWithData(indexData.get(), primitiveType, primitives, indexBytes);

    TVXMeshSource* made = source->meshSource();
    if (made && !sourceFits(count, components, bytes, offset, source->dataStride(), split)) std::abort();
    TVXMeshElement* madeElement = element->meshElement();
    if (madeElement && !element->layoutFitsData()) std::abort();

    Ref<VXKMV_Geometry> g = VXKMV_Geometry::geometry();
    g = VXKMV_Geometry::geometryWithSources({source}, {element});
    TVXMesh* mesh = VXTVX_GeometryGetMesh(g->geometryRef());
    if (!mesh) return 0;
    int64_t vertices = made ? VXTVX_MeshSourceGetCount(made) : 0;
    for (int64_t e = 0; e < TVXMeshGetElementsCount(mesh); ++e) {
        uint32_t maximum = 0;
        if (TVXMeshElementGetMaximumIndex(VXTVX_MeshGetElementAtIndex(mesh, e), &maximum) &&
            static_cast<int64_t>(maximum) >= vertices)
            std::abort();
    }
    if (made) {
        TVXVector4 v{};
        for (int64_t i = 0; i < vertices && i < 4096; ++i) (void)TVXMeshSourceGetValueAtIndexAsVector4(made, &v, i);
        // What a geometry answers for the source reads the same layout back.
        Ref<VXKMV_GeometrySource> back = makeRef<VXKMV_GeometrySource>(made);
        if (back->vectorCount() != count) std::abort();
    }
    return 0;
}
