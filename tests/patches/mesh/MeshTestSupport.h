#pragma once
// Values the mesh suites build their meshes from.
#include <array>
#include <cstring>
#include <vector>

#include "engine/core/TVXEffect.h"
#include "engine/core/TVXGeometry.h"
#include "engine/core/TVXMaterial.h"
#include "engine/core/TVXMesh.h"
#include "engine/core/TVXMeshElement.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXSourceAccessor.h"
#include "engine/primitives/TVXBuiltInMeshes.h"
#include "image/VXImage.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXPixelFormat.h"
#include "platform/Ks/core/KsValue.h"
#include "runtime/VXArray.h"
#include "runtime/VXMesh.h"
#include "runtime/VXStructure.h"
#include "streams/VXStream.h"

namespace meshtest {

// A structure of rows of numbers, as compositions give vertices.
inline Ref<VXStructure> rows(const std::vector<std::vector<double>>& values) {
    KsArray array;
    for (const auto& row : values) {
        KsArray members;
        for (double v : row) members.push_back(KsValue(v));
        array.push_back(KsValue(members));
    }
    return VXStructure::makeWithArray(array);
}

// A stream over a host array of the values, `elementSize` of them per element.
template <class T>
Ref<VXStream> streamOf(const std::vector<T>& values, uint32_t elementSize, int32_t type) {
    Ref<VXArray> array = VXArray::make(values.size() / elementSize, elementSize, type);
    std::memcpy(array->data<T>(), values.data(), values.size() * sizeof(T));
    return VXStream::makeWithArray(array.get(), nullptr);
}

// A 2 x 2 image of undefined pixels.
inline Ref<VXImage> smallImage() {
    Ref<VXImagePixelBuffer> pixels =
        VXImagePixelBuffer::makeWithFormat(VXPixelFormat::pixelFormatBGRA8(), 2, 2, nullptr);
    if (!pixels || !pixels->beginUpdateBuffer(false)) return nullptr;
    pixels->endUpdateBuffer(true);
    return VXImage::makeWithImageBuffer(pixels.get(), nullptr);
}

// A w x h opaque image whose pixel (x, y), y from the top, is colour(x, y) as {R, G, B}.
template <class F>
Ref<VXImage> imageOf(int w, int h, F colour) {
    Ref<VXImagePixelBuffer> pixels =
        VXImagePixelBuffer::makeWithFormat(VXPixelFormat::pixelFormatBGRA8(), uint64_t(w), uint64_t(h), nullptr);
    if (!pixels || !pixels->beginUpdateBuffer(false)) return nullptr;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::array<uint8_t, 3> rgb = colour(x, y);
            uint8_t* p = static_cast<uint8_t*>(pixels->baseAddress()) + size_t(y) * pixels->bytesPerRow() + 4 * x;
            p[0] = rgb[2], p[1] = rgb[1], p[2] = rgb[0], p[3] = 255;
        }
    pixels->endUpdateBuffer(true);
    return VXImage::makeWithImageBuffer(pixels.get(), nullptr);
}

// An engine geometry: a plane 1 wide and 2 high with a material of the diffuse colour.
inline Ref<TVXGeometry> planeGeometry(const TVXColor4& diffuse) {
    Ref<TVXGeometry> geometry = VXTVX_GeometryCreate();
    VXTVX_GeometrySetMesh(geometry.get(), VXTVX_MeshCreatePlane(kTVXMeshElementTypeTriangles, 1, 2, 1, 1).get());
    Ref<TVXMaterial> material = VXTVX_MaterialCreate();
    Ref<TVXEffect> effect = TVXEffectCreate();
    TVXEffectCommonProfileSetColor(TVXEffectGetCommonProfile(effect.get()), 2, &diffuse);
    TVXMaterialSetEffect(material.get(), effect.get());
    TVXGeometryAppendMaterial(geometry.get(), material.get());
    return geometry;
}

// An engine mesh: the plane with a red material.
inline Ref<VXMesh> redPlaneMesh() { return VXMesh::makeWithGeometry(planeGeometry(TVXColor4{1, 0, 0, 1}).get()); }

// Gives the geometry colours of four unsigned bytes per vertex, each `value`, as the engine keeps
// narrowed colours.
inline void addByteColors(TVXGeometry* geometry, uint8_t value) {
    TVXMesh* mesh = VXTVX_GeometryGetMesh(geometry);
    TVXMeshSource* vertices = VXTVX_MeshGetSourceWithSemanticAndInputSet(mesh, kTVXMeshSourceSemanticVertex, 0);
    const int64_t count = VXTVX_MeshSourceGetCount(vertices);
    const std::vector<uint8_t> bytes(size_t(count) * 4, value);
    Ref<RfData> data = RfDataCreate(nullptr, bytes.data(), RfIndex(bytes.size()));
    Ref<TVXSourceAccessor> accessor = TVXSourceAccessorCreate(kTVXBaseTypeUInt8, 4, count, 0, 0);
    VXTVX_MeshAddSource(mesh,
                        VXTVX_MeshSourceCreateWithData(accessor.get(), data.get(), kTVXMeshSourceSemanticColor).get());
}

}  // namespace meshtest
