#include "patches/mesh/VXMeshValues.h"

#include "engine/core/TVXMesh.h"
#include "engine/core/TVXMeshSource.h"
#include "image/VXImage.h"
#include "runtime/VXStructure.h"
#include "streams/VXStream.h"
#include "streams/VXStreamManager.h"

namespace {

constexpr int64_t kTexture2DTarget = 3553;

std::vector<VXMeshPair> streamsForStructures(const std::vector<VXMeshPair>& pairs) {
    std::vector<VXMeshPair> out = pairs;
    for (auto& [value, code] : out) {
        KsObject* object = value.getIfObject();
        if (object && object->isMemberOf(VXStructure::staticClass()))
            value = KsValue(VXStream::streamWithStructure(static_cast<VXStructure*>(object)));
    }
    return out;
}

// Point sprites need a 2-D texture: a texture 0 that targets anything else is replaced by a new
// image of it, leaving the original untouched.
void retargetSpriteTexture(VXMesh* mesh) {
    if (mesh->mode() != VXMeshModePointSprites) return;
    auto* image = ksCast<VXImage>(mesh->texture(0));
    if (!image) return;
    std::optional<KsValue> target = image->metadataForKey("textureTarget");
    if (target && target->isNumber() && target->doubleValue() == kTexture2DTarget) return;
    Ref<VXImage> copy = VXImage::makeWithImage(image);
    if (!copy) return;
    image->forwardMetadataToObject(copy.get());
    copy->setMetadata(KsValue(static_cast<int>(kTexture2DTarget)), "textureTarget", true);
    mesh->_setTexture(0, copy);
}

uint32_t semanticOfComponent(int32_t code) {
    switch (code) {
        case VXMeshComponentColors: return kTVXMeshSourceSemanticColor;
        case VXMeshComponentNormals: return kTVXMeshSourceSemanticNormal;
        case VXMeshComponentTexCoords: return kTVXMeshSourceSemanticTexcoord;
        default: return kTVXMeshSourceSemanticVertex;
    }
}

}  // namespace

Ref<VXMesh> VXMeshCreate(int32_t mode, const std::vector<VXMeshPair>& pairs) {
    Ref<VXMesh> mesh = VXMesh::makeWithModeAndPairs(mode, streamsForStructures(pairs));
    if (mesh) retargetSpriteTexture(mesh.get());
    return mesh;
}

Ref<VXMesh> VXMeshCreateByReplacing(const VXMesh* source, const std::vector<VXMeshPair>& pairs) {
    Ref<VXMesh> mesh = VXMesh::makeWithMeshReplacing(source, streamsForStructures(pairs));
    if (mesh) retargetSpriteTexture(mesh.get());
    return mesh;
}

KsValue VXMeshStreamOfType(VXMesh* mesh, int32_t code, VXStreamManager* manager) {
    if (!mesh || code < VXMeshComponentVertices || code > VXMeshComponentTexCoords) return {};
    if (mesh->mode() == VXMeshModeEngineGeometry && !mesh->isComponentSettled(code)) {
        TVXGeometry* geometry = mesh->sourceGeometry();
        TVXMesh* engineMesh = geometry ? VXTVX_GeometryGetMesh(geometry) : nullptr;
        bool present = false;
        if (engineMesh)
            present = code == VXMeshComponentIndices
                          ? VXTVX_MeshGetElementAtIndex(engineMesh, 0) != nullptr
                          : VXTVX_MeshContainsSourcesWithSemantic(engineMesh, semanticOfComponent(code));
        KsValue stream;
        if (present && manager) {
            KsDictionary options;
            options.set("type", KsValue(static_cast<int>(code)));
            if (Ref<VXStream> made = manager->createStreamWithSource(KsValue(Ref<KsObject>(geometry)), &options))
                stream = KsValue(made);
        }
        mesh->_fillComponent(code, stream);
    }
    return mesh->component(static_cast<size_t>(code));
}
