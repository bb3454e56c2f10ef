// The engine's reader of scene documents holding meshes and geometries: accessors, mesh sources,
// shared interleaved data, mesh elements, materials and bind infos. Whatever the document holds,
// reading never crashes or touches memory outside the data read, and every mesh that reads is safe
// to use: each value and index is walked, the bounding volumes, element boxes, per-primitive normals
// and the faceted mesh are made, and the mesh writes back to a property list.
#include <cstdint>
#include <cstdlib>

#include "engine/core/TVXGeometry.h"
#include "engine/core/TVXLibrary.h"
#include "platform/Ks/plist/KsPropertyListSerialization.h"
#include "platform/Sys/SysLog.h"

namespace {

void useMesh(TVXMesh* mesh) {
    for (uint32_t semantic = 0; semantic < kTVXMeshSourceSemanticCount; ++semantic)
        for (int64_t i = 0, n = TVXMeshGetSourcesCountForSemantic(mesh, semantic); i < n; ++i) {
            TVXMeshSource* s = TVXMeshGetSourceWithSemanticAtIndex(mesh, semantic, i);
            const int64_t components = VXTVX_MeshSourceGetComponentsCountPerValue(s);
            for (int64_t v = 0, count = VXTVX_MeshSourceGetCount(s); v < count && v < 4096; ++v) {
                TVXVector4 four;
                TVXVector3 three;
                TVXVector2 two;
                if (components == 4) TVXMeshSourceGetValueAtIndexAsVector4(s, &four, v);
                if (components >= 3) TVXMeshSourceGetValueAtIndexAsVector3(s, &three, v);
                if (components >= 2) TVXMeshSourceGetValueAtIndexAsVector2(s, &two, v);
            }
        }
    for (int64_t e = 0, n = TVXMeshGetElementsCount(mesh); e < n; ++e) {
        TVXMeshElement* element = VXTVX_MeshGetElementAtIndex(mesh, e);
        TVXPrimitiveIndexesEnumerator* walk = TVXPrimitiveIndexesCreateEnumeratorForMeshElement(element);
        uint32_t indexes[3];
        for (int k = 0; k < 1 << 14 && TVXPrimitiveIndexesEnumeratorNextPrimitiveIndexes(walk, indexes); ++k) {
        }
        TVXPrimitiveIndexesDeleteEnumerator(walk);
        TVXVector3 lo, hi;
        TVXMeshGetElementBBoxAtIndex(mesh, e, &lo, &hi);
        TVXMeshGetElementPrimitiveNormalsAtIndex(mesh, e);
    }
    TVXSphere sphere;
    TVXMeshComputeBoundingSphere(mesh, &sphere);
    Ref<TVXGeometry> geometry = VXTVX_GeometryCreate();
    VXTVX_GeometrySetMesh(geometry.get(), mesh);
    TVXGeometryFacetedMesh(geometry.get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The engine reports every refusal; the reports are not what is tested.
    static const bool quiet = (SysLogSetCaptureForTesting([](KsLogLevel, const std::string&) {}), true);
    (void)quiet;
    std::optional<KsValue> document = KsPropertyListSerialization::propertyListWithData(
        std::span<const uint8_t>(data, size), KsPropertyListMutability::Immutable);
    if (!document) return 0;
    Ref<TVXLibrary> library = TVXLibraryCreate();
    Ref<KsError> error;
    if (!TVXInitWithPropertyList(library.get(), &*document, nullptr, &error) ||
        !TVXFinalizeDeserialization(library.get(), library.get(), &*document, &error))
        return 0;
    RfIndex count = 0;
    RfTypeRef* meshes = TVXLibraryCopyEntriesWithKind(library.get(), TVXMeshGetTypeID(), &count);
    for (RfIndex i = 0; i < count; ++i) {
        auto* mesh = TVXObjectCast<TVXMesh>(meshes[i]);
        useMesh(mesh);
        KsValue written = TVXCopyPropertyList(mesh, library.get(), nullptr, nullptr);
        if (!KsPropertyListSerialization::isValidPropertyList(written, KsPropertyListFormat::Binary)) std::abort();
    }
    TVXFree(meshes);
    return 0;
}
