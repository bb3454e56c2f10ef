/*
 * Builds meshes from patch values and reads their streams, indices and images back. Both creation
 * functions convert structures to streams first and then see to the sprite texture. The two lookup
 * functions fill a component or texture of an engine-geometry mesh on first request and record the
 * outcome in the mesh, so that later calls go straight to the stored value. VXMeshReadIndices
 * builds on VXMeshHostArray and checks each index against the vertex count.
 */
#include "patches/mesh/VXMeshValues.h"

#include <cmath>

#include "engine/core/TVXEffect.h"
#include "engine/core/TVXImage.h"
#include "engine/core/TVXMaterial.h"
#include "engine/core/TVXMesh.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXTextureSampler.h"
#include "image/VXImage.h"
#include "image/VXImageManager.h"
#include "runtime/VXArray.h"
#include "runtime/VXPort.h"
#include "runtime/VXStructure.h"
#include "streams/VXStream.h"
#include "streams/VXStreamManager.h"

namespace {

constexpr int64_t kTexture2DTarget = 3553;
// The common profile's diffuse property.
constexpr uint32_t kDiffuseProperty = 2;

std::vector<VXMeshPair> streamsForStructures(const std::vector<VXMeshPair>& pairs) {
    // Works on a copy, so the caller's pairs keep their structures. Values that are not structures
    // pass through unchanged.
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
    // An image whose metadata gives no numeric target is replaced too.
    if (target && target->isNumber() && target->doubleValue() == kTexture2DTarget) return;
    Ref<VXImage> copy = VXImage::makeWithImage(image);
    if (!copy) return;
    // The target is set after the metadata is forwarded; the other way round, the original's
    // target could overwrite it.
    image->forwardMetadataToObject(copy.get());
    copy->setMetadata(KsValue(static_cast<int>(kTexture2DTarget)), "textureTarget", true);
    mesh->_setTexture(0, copy);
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
    // Without a manager nothing is made, and the component is asked for again with one.
    if (mesh->mode() == VXMeshModeEngineGeometry && !mesh->isComponentSettled(code) && manager) {
        TVXGeometry* geometry = mesh->sourceGeometry();
        TVXMesh* engineMesh = geometry ? VXTVX_GeometryGetMesh(geometry) : nullptr;
        bool present = false;
        // Indices live in the engine mesh's elements, not in a source with a semantic, so their
        // presence is tested through element 0.
        if (engineMesh)
            present = code == VXMeshComponentIndices
                          ? VXTVX_MeshGetElementAtIndex(engineMesh, 0) != nullptr
                          : VXTVX_MeshContainsSourcesWithSemantic(engineMesh, TVXSemanticFromComponentType(code));
        KsValue stream;
        if (present) {
            KsDictionary options;
            options.set("type", KsValue(static_cast<int>(code)));
            if (Ref<VXStream> made = manager->createStreamWithSource(KsValue(Ref<KsObject>(geometry)), &options))
                stream = KsValue(made);
        }
        // Filled even with an empty value: this settles a missing component, so the geometry is
        // not searched again.
        mesh->_fillComponent(code, stream);
    }
    return mesh->component(static_cast<size_t>(code));
}

Ref<VXArray> VXMeshHostArray(VXStream* stream, int32_t type, VXStreamManager* manager) {
    VXStreamProvider* provider = stream ? stream->provider() : nullptr;
    if (!provider) return nullptr;
    const uint64_t count = stream->count();
    const uint32_t elementSize = stream->elementSize();
    // Reading directly comes first because a conversion needs a manager; without one, a stream of
    // another type gives null.
    if (Ref<VXArray> array = VXStreamManager::readHostArray(provider, count, elementSize, type)) return array;
    if (!manager) return nullptr;
    Ref<KsObject> made =
        manager->createRepresentationFromProvider(provider, "VXArray", count, elementSize, type, nullptr);
    return ksCast<VXArray>(made);
}

bool VXMeshReadIndices(VXStream* stream, VXStreamManager* manager, uint64_t vertexCount, std::vector<uint32_t>* out) {
    // The stream's own type is tried first, so its values are checked as they are; the request for
    // 32-bit unsigned integers is the fallback.
    Ref<VXArray> array = VXMeshHostArray(stream, stream->type(), manager);
    if (!array) array = VXMeshHostArray(stream, kVXArrayTypeUInt32, manager);
    if (!array) return false;
    // The elements are flattened: 10 elements of size 3 give 30 indices. The vector is resized
    // before the values are checked, so after a false result its contents must not be used.
    const size_t n = array->count() * array->elementSize();
    out->resize(n);
    for (size_t i = 0; i < n; ++i) {
        uint64_t v;
        switch (array->type()) {
            case kVXArrayTypeUInt8: v = static_cast<const uint8_t*>(array->array())[i]; break;
            case kVXArrayTypeUInt16: v = static_cast<const uint16_t*>(array->array())[i]; break;
            case kVXArrayTypeUInt32: v = static_cast<const uint32_t*>(array->array())[i]; break;
            // Negative values are widened with their sign and then wrap to huge unsigned ones: -1
            // becomes 2^64 - 1, which the range check below rejects.
            case kVXArrayTypeSInt8: v = uint64_t(int64_t(static_cast<const int8_t*>(array->array())[i])); break;
            case kVXArrayTypeSInt16: v = uint64_t(int64_t(static_cast<const int16_t*>(array->array())[i])); break;
            case kVXArrayTypeSInt32: v = uint64_t(int64_t(static_cast<const int32_t*>(array->array())[i])); break;
            case kVXArrayTypeUInt64: v = static_cast<const uint64_t*>(array->array())[i]; break;
            case kVXArrayTypeSInt64: v = uint64_t(static_cast<const int64_t*>(array->array())[i]); break;
            // Structures of numbers from compositions arrive as floating point: whole values
            // are indices, anything else names no vertex.
            case kVXArrayTypeFloat:
            case kVXArrayTypeDouble: {
                const double d = array->type() == kVXArrayTypeFloat
                                     ? double(static_cast<const float*>(array->array())[i])
                                     : static_cast<const double*>(array->array())[i];
                // The first test is written as a negation so that NaN fails as well. The upper
                // bound has to be tested before the cast, because converting a double that does
                // not fit uint64_t is undefined. With enough vertices, 2.0 gives index 2, while
                // 2.5 fails.
                if (!(d >= 0) || d != std::floor(d) || d >= double(vertexCount)) return false;
                v = uint64_t(d);
                break;
            }
            default: return false;
        }
        // With 4 vertices, 3 passes and 4 fails. The narrowing to 32 bits loses nothing as long as
        // vertexCount is at most 2^32.
        if (v >= vertexCount) return false;
        (*out)[i] = uint32_t(v);
    }
    return true;
}

VXImage* VXMeshImageAtIndex(VXMesh* mesh, size_t index, VXImageManager* manager) {
    if (!mesh || index >= VXMesh::kTextureCount) return nullptr;
    const int32_t code = VXMeshComponentTexture0 + int32_t(index);
    if (mesh->mode() == VXMeshModeEngineGeometry && !mesh->isComponentSettled(code) && manager) {
        TVXGeometry* geometry = mesh->sourceGeometry();
        // Texture n comes from material n of the geometry, and an index past the last material
        // counts as no material.
        TVXMaterial* material = geometry && int64_t(index) < VXTVX_GeometryGetMaterialsAndBindInfoCount(geometry)
                                    ? VXTVX_GeometryGetMaterialAtIndex(geometry, int64_t(index))
                                    : nullptr;
        TVXEffect* effect = material ? TVXMaterialGetEffect(material) : nullptr;
        TVXEffectCommonProfile* profile = effect ? TVXEffectGetCommonProfile(effect) : nullptr;
        auto* image = profile ? dynamic_cast<TVXImage*>(const_cast<KsObject*>(static_cast<const KsObject*>(
                                    TVXEffectCommonProfileGetImage(profile, kDiffuseProperty))))
                              : nullptr;
        auto* sampler = profile ? dynamic_cast<TVXTextureSampler*>(const_cast<KsObject*>(static_cast<const KsObject*>(
                                      TVXEffectCommonProfileGetTextureSampler(profile, kDiffuseProperty))))
                                : nullptr;
        if (!image || !sampler) {
            // Left as it was, and not asked for again.
            mesh->_fillTexture(index, Ref<KsObject>(mesh->texture(index)));
        } else {
            KsDictionary options{{"sampler", KsValue(Ref<KsObject>(sampler))}};
            mesh->_fillTexture(index,
                               Ref<KsObject>(manager->createImageWithSource(KsValue(Ref<KsObject>(image)), &options)));
        }
    }
    // Null also when the slot holds another kind of object, such as the volume stream that
    // VXMeshVolume reads from texture 0.
    return ksCast<VXImage>(mesh->texture(index));
}

void VXMeshForwardRenderingFlag(VXPort* from, VXPort* to) {
    if (!to) return;
    // The source port is read without a check and must not be null. Clearing matters as much as
    // setting: otherwise a flag from an earlier call would stay on the target.
    if (from->_flags() & kVXPortFlagRenderingUse)
        to->_setFlags(kVXPortFlagRenderingUse);
    else
        to->_unsetFlags(kVXPortFlagRenderingUse);
}
