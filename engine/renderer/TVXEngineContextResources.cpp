/*
 * Moves images, mesh sources and mesh elements into GPU memory for an engine context, and binds
 * textures, buffers and programs made by the caller to scene objects. Most calls fetch the
 * context's resource manager and hand it the object together with the context's renderer context.
 * Attaching to a material goes through its common profile, which is created when the material has
 * no effect, while detaching expects one to exist. The warm-up walks the scene and makes its
 * resources resident ahead of drawing. The last function needs no context and only collects images
 * with their samplers.
 */
#include "engine/renderer/TVXEngineContextResources.h"

#include <atomic>
#include <functional>
#include <map>

#include "engine/core/TVXEffect.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/fx/TVXCommonProfileProgramIndexes.h"
#include "engine/renderer/TVXRendererContextPrograms.h"
#include "engine/renderer/TVXResourceManager.h"
#include "engine/utilities/TVXSkinner.h"

namespace {

// Doubles as the callers' null check: a null context yields a null manager, and they read the
// renderer context only once they have a manager.
TVXResourceManager* managerOf(TVXEngineContext* c) {
    return TVX_CHECK_ARGUMENT(c) ? TVXEngineContextGetResourceManager(c) : nullptr;
}

// Ambient, diffuse, reflective, specular, emission, transparent, filter, normal, shininess.
constexpr uint32_t kWarmupSlots[] = {1, 2, 4, 3, 0, 5, 6, 7, 8};

// Pre-order; stops when the visitor answers false, and then answers false.
bool visit(TVXNode* node, const std::function<bool(TVXNode*)>& visitor) {
    // A null root or child counts as visited, so it does not end the walk.
    if (!node) return true;
    if (!visitor(node)) return false;
    // The child count is read after the visitor has seen the node and before its children are
    // walked. A visitor may therefore change the children of its own node, but not those of an
    // ancestor, whose loop is still running on the old count.
    for (RfIndex i = 0, n = TVXNodeGetChildNodesCount(node); i < n; ++i)
        if (!visit(TVXNodeGetChildNodeAtIndex(node, i), visitor)) return false;
    return true;
}

// Null when the material, its effect or the profile is missing; nothing is created here, unlike in
// profileMadeIfNeeded.
TVXEffectCommonProfile* commonProfileOf(TVXMaterial* material) {
    TVXEffect* effect = material ? TVXMaterialGetEffect(material) : nullptr;
    return effect ? TVXEffectGetCommonProfile(effect) : nullptr;
}

// One flag for the whole process, not one per context.
std::atomic<bool> gDeprecationWarned{false};

}  // namespace

TVXTexture* VXTVX_EngineContextGetResidentImage(TVXEngineContext* c, TVXImage* image, TVXTextureSampler* sampler) {
    TVXResourceManager* m = managerOf(c);
    return m ? TVXResourceManagerMakeImageResident(m, image, sampler, c->rendererContext) : nullptr;
}

TVXBufferObject* VXTVX_EngineContextGetResidentMeshSource(TVXEngineContext* c, TVXMeshSource* source) {
    TVXResourceManager* m = managerOf(c);
    return m ? TVXResourceManagerMakeMeshSourceResident(m, source, c->rendererContext) : nullptr;
}

TVXBufferObject* TVXEngineContextGetResidentMeshElement(TVXEngineContext* c, TVXMeshElement* element) {
    TVXResourceManager* m = managerOf(c);
    return m ? TVXResourceManagerMakeMeshElementResident(m, element, c->rendererContext) : nullptr;
}

TVXBufferObject* VXTVX_GetResidentMeshElement(TVXEngineContext* c, TVXMeshElement* element) {
    // The exchange sets the flag and reads its old value in one step, so even with concurrent
    // first calls just one of them logs.
    if (!gDeprecationWarned.exchange(true))
        TVX_LOG_WARNING("%s is deprecated please use %s instead\n", "VXTVX_GetResidentMeshElement",
                        "TVXEngineContextGetResidentMeshElement");
    return TVXEngineContextGetResidentMeshElement(c, element);
}

void VXTVX_EngineContextLockResidentResource(TVXEngineContext* c, RfTypeRef resource) {
    // The lock is taken on the resource itself and the context is only checked, so locks taken
    // through different contexts add up in one count.
    if (TVX_CHECK_ARGUMENT(c) && TVX_CHECK_ARGUMENT(resource)) TVXVRAMResourceLock(resource);
}

void VXTVX_EngineContextUnlockResidentResource(TVXEngineContext* c, RfTypeRef resource) {
    if (!TVX_CHECK_ARGUMENT(c) || !TVX_CHECK_ARGUMENT(resource)) return;
    // Only the unlock that takes the last lock releases; one more only warns (the unlock does).
    const bool wasLocked = TVXVRAMResourceLockCount(resource) > 0;
    // With two locks, the count goes to 1 and the resource stays; with one, it goes to 0 and the
    // resource is released. With none, wasLocked is false and blocks a second release. It has to
    // be read before the unlock, since afterwards the last two cases could look alike.
    if (TVXVRAMResourceUnlock(resource) == 0 && wasLocked)
        if (TVXResourceManager* m = managerOf(c))
            TVXResourceManagerReleaseResidentVRAMResource(m, resource, c->rendererContext);
}

void TVXEngineContextAttachVRAMResourceToImage(TVXEngineContext* c, TVXImage* image, TVXTextureSampler* sampler,
                                               TVXTexture* texture) {
    if (TVXResourceManager* m = managerOf(c))
        _TVXResourceManagerMakeTextureResident(m, image, sampler, texture, c->rendererContext);
}

void VXTVX_EngineContextAttachVRAMResourceToMeshSource(TVXEngineContext* c, TVXMeshSource* source,
                                                       TVXBufferObject* buffer) {
    if (TVXResourceManager* m = managerOf(c))
        _TVXResourceManagerMakeMeshSourceResident(m, source, buffer, c->rendererContext);
}

void VXTVX_EngineContextAttachVRAMResourceToMeshElement(TVXEngineContext* c, TVXMeshElement* element,
                                                        TVXBufferObject* buffer) {
    if (TVXResourceManager* m = managerOf(c))
        _TVXResourceManagerMakeMeshElementResident(m, element, buffer, c->rendererContext);
}

namespace {
// The material must not be null, which both callers check first. The profile is read back through
// the material, because the local reference to a new effect ends with the block.
TVXEffectCommonProfile* profileMadeIfNeeded(TVXMaterial* material) {
    if (!TVXMaterialGetEffect(material)) {
        Ref<TVXEffect> effect = TVXEffectCreate();
        TVXMaterialSetEffect(material, effect.get());
    }
    return commonProfileOf(material);
}
}  // namespace

void VXTVX_EngineContextAttachVRAMResourceToMaterialEffectProperty(TVXEngineContext* c, TVXMaterial* material,
                                                                   uint32_t slot, TVXTexture* texture,
                                                                   TVXTextureSampler* sampler) {
    if (!TVX_CHECK_ARGUMENT(c) || !TVX_CHECK_ARGUMENT(material) || !TVX_CHECK_ARGUMENT(texture)) return;
    TVXEffectCommonProfile* profile = profileMadeIfNeeded(material);
    if (!profile) return;
    // The texture goes to an attachment image of the material: any other image in the slot, decoded
    // or not, may be shared with the material it was copied from (a file image of a loaded model),
    // whose other users must keep drawing their own picture.
    auto* image = TVXObjectCast<TVXImage>(TVXEffectCommonProfileGetImage(profile, slot));
    // Keeps a new image alive until the end of the function, since the code below uses it through
    // a raw pointer.
    Ref<TVXImage> attachment;
    // An image marked by an earlier attach is reused, so attaching twice to a slot gives the same
    // image a new texture. An empty slot or an unmarked image gets a fresh, marked one.
    if (!image || !RfBooleanGetValue(TVXImageGetAttribute(image, "isAttachment"))) {
        attachment = TVXImageCreate();
        if (!attachment) return;
        TVXImageSetAttribute(attachment.get(), "isAttachment", kRfBooleanTrue);
        TVXEffectCommonProfileSetImage(profile, slot, attachment.get());
        image = attachment.get();
    }
    // The sampler goes to the resource manager along with the texture; it is not stored in the
    // profile here.
    TVXEngineContextAttachVRAMResourceToImage(c, image, sampler, texture);
}

void TVXEngineContextDetachVRAMResourceFromMaterialEffectProperty(TVXEngineContext* c, TVXMaterial* material,
                                                                  uint32_t slot) {
    if (!TVX_CHECK_ARGUMENT(c) || !TVX_CHECK_ARGUMENT(material)) return;
    TVXEffectCommonProfile* profile = commonProfileOf(material);
    if (!profile) {
        TVX_LOG_ERROR("Trying to detach a texture from an effect that does not exist");
        return;
    }
    // Empties the slot whatever image it holds, marked as an attachment or not. The resource
    // manager is not called.
    TVXEffectCommonProfileSetImage(profile, slot, nullptr);
}

void TVXEngineContextAttachShaderToMaterial(TVXEngineContext* c, TVXMaterial* material, KsObject* object) {
    if (!TVX_CHECK_ARGUMENT(c) || !TVX_CHECK_ARGUMENT(material)) return;
    // Cast before the profile is fetched, so an object of another type leaves the material
    // untouched, without even a new effect.
    auto* programObject = TVXObjectCast<TVXFXGLSLProgramObject>(object);
    if (!programObject) return;
    TVXEffectCommonProfile* profile = profileMadeIfNeeded(material);
    if (!profile) return;
    // Each attach makes a new program that takes the place of the one attached before, so an
    // earlier program is not altered.
    Ref<TVXFXGLSLProgram> program = TVXFXGLSLProgramCreate();
    TVXEffectCommonProfileSetAttachedProgram(profile, program.get());
    // The indexes are assigned first, so the program already has them when its locations are
    // filled from the program object. It is made resident last, once both are in place.
    TVXCommonProfileShaderAssignAttributesAndUniformsIndexes(program.get());
    TVXRendererContextFillProgramObjectLocations(c->rendererContext, program.get(), programObject);
    if (TVXResourceManager* m = managerOf(c))
        _TVXResourceManagerMakeProgramObjectResident(m, TVXObjectCast<TVXFXProgram>(program.get()), programObject,
                                                     c->rendererContext);
}

void TVXEngineContextDetachShaderFromMaterialEffectProperty(TVXEngineContext* c, TVXMaterial* material) {
    if (!TVX_CHECK_ARGUMENT(c) || !TVX_CHECK_ARGUMENT(material)) return;
    TVXEffectCommonProfile* profile = commonProfileOf(material);
    if (!profile) {
        TVX_LOG_ERROR("Trying to detach a shader from an effect that does not exist");
        return;
    }
    TVXEffectCommonProfileSetAttachedProgram(profile, nullptr);
}

// Returns true when the walk reached the end, which includes a scene without a root. False means
// that an argument was missing, no kind of resource was asked for, or the callback aborted. What
// was made resident before an abort is not undone here.
bool TVXWarmupSceneVRAMResourcesForEngineContext(TVXScene* scene, TVXEngineContext* c, bool textures, bool meshSources,
                                                 bool meshElements, TVXWarmupAbortCallback abort) {
    if (!scene || !TVX_CHECK_ARGUMENT(c) || !(textures || meshSources || meshElements)) return false;
    TVXResourceManager* m = managerOf(c);
    TVXRendererContext* rc = c->rendererContext;
    if (!m || !rc) return false;
    // Without a callback the walk cannot be aborted.
    auto stop = [&] { return abort && abort(c); };
    const bool fixed = TVXRendererContextGetRenderer(rc) == kTVXRendererFixedFunction;
    return visit(VXTVX_SceneGetRootNode(scene), [&](TVXNode* node) {
        if (auto* skinner = TVXObjectCast<TVXSkinner>(TVXNodeGetAttribute(node, kTVXSkinnerKey))) {
            // Set before the current mesh is made, so that step already sees the choice. The flag
            // stays on the skinner after the warm-up.
            if (fixed) TVXSkinnerSetForcesSoftwareRendering(skinner, true);
            // Runs before the geometry's mesh is read below, so sources and elements are taken
            // after the skinner has done its work.
            TVXSkinnerMakeCurrentMesh(skinner, node);
        }
        auto* geometry = TVXObjectCast<TVXGeometry>(TVXNodeGetAttribute(node, kTVXGeometryKey));
        // True only moves on to the next node; false would end the whole walk.
        if (!geometry) return true;
        if (textures) {
            for (int64_t i = 0, n = TVXGeometryGetMaterialsCount(geometry); i < n; ++i) {
                if (TVXEffectCommonProfile* profile = commonProfileOf(VXTVX_GeometryGetMaterialAtIndex(geometry, i)))
                    for (uint32_t slot : kWarmupSlots)
                        if (auto* image = TVXObjectCast<TVXImage>(TVXEffectCommonProfileGetImage(profile, slot))) {
                            auto* sampler = TVXObjectCast<TVXTextureSampler>(
                                TVXEffectCommonProfileGetTextureSampler(profile, slot));
                            TVXResourceManagerMakeImageResident(m, image, sampler, rc);
                        }
                // Asked once per material, not per texture: up to nine images can be loaded
                // between two chances to abort.
                if (stop()) return false;
            }
        }
        TVXMesh* mesh = VXTVX_GeometryGetMesh(geometry);
        // The textures of a geometry without a mesh have been handled by now; only its sources and
        // elements are skipped.
        if (!mesh) return true;
        if (meshSources) {
            Ref<RfArray> sources = TVXMeshCopyAllSources(mesh);
            for (RfIndex i = 0, n = sources ? RfArrayGetCount(sources.get()) : 0; i < n; ++i) {
                auto* source = TVXObjectCast<TVXMeshSource>(RfArrayGetObjectAtIndex(sources.get(), i));
                TVXSourceAccessor* accessor = source ? TVXMeshSourceGetAccessor(source) : nullptr;
                // A source without an accessor or data is logged and skipped, and the warm-up goes
                // on with the next one.
                if (!accessor || !TVXSourceAccessorGetSource(accessor))
                    TVX_LOG_ERROR("WARNING: NULL data in mesh source (warming geometry)");
                else
                    TVXResourceManagerMakeMeshSourceResident(m, source, rc);
                if (stop()) return false;
            }
        }
        if (meshElements) {
            for (int64_t i = 0, n = TVXMeshGetElementsCount(mesh); i < n; ++i) {
                TVXResourceManagerMakeMeshElementResident(m, VXTVX_MeshGetElementAtIndex(mesh, i), rc);
                if (stop()) return false;
            }
        }
        return true;
    });
}

// Appends parallel arrays: an image and its sampler get the same offset from where each array
// ended before. Say the walk meets 2D image A with s1, non-2D image B with s2, A again with s3,
// then 2D image C without a sampler. The images appended are A, C, B and the samplers s3, the
// default, s2.
void TVXSceneAppendImagesAndTextureSamplers(TVXScene* scene, RfMutableArrayRef images, RfMutableArrayRef samplers) {
    if (!TVX_CHECK_ARGUMENT(scene) || !TVX_CHECK_ARGUMENT(images) || !TVX_CHECK_ARGUMENT(samplers)) return;
    // Keyed by image, in the order first met; a later sampler replaces an earlier one.
    struct Pairs {
        // The map sorts by address, which can differ from run to run, so the order of first
        // meeting is kept separately.
        std::vector<TVXImage*> order;
        std::map<TVXImage*, TVXTextureSampler*> samplers;
        void put(TVXImage* image, TVXTextureSampler* sampler) {
            // Must come before the assignment below, which adds the key and would make every image
            // look known.
            if (!samplers.count(image)) order.push_back(image);
            samplers[image] = sampler;
        }
    } flat, other;
    visit(VXTVX_SceneGetRootNode(scene), [&](TVXNode* node) {
        auto* geometry = TVXObjectCast<TVXGeometry>(TVXNodeGetAttribute(node, kTVXGeometryKey));
        for (int64_t i = 0, n = geometry ? TVXGeometryGetMaterialsCount(geometry) : 0; i < n; ++i) {
            TVXEffectCommonProfile* profile = commonProfileOf(VXTVX_GeometryGetMaterialAtIndex(geometry, i));
            if (!profile) continue;
            for (uint32_t slot : kWarmupSlots) {
                auto* image = TVXObjectCast<TVXImage>(TVXEffectCommonProfileGetImage(profile, slot));
                if (!image) continue;
                auto* sampler =
                    TVXObjectCast<TVXTextureSampler>(TVXEffectCommonProfileGetTextureSampler(profile, slot));
                // Gives the image an entry in the samplers array too. Being the later one, the
                // default also replaces a sampler found earlier for the same image.
                if (!sampler) sampler = TVXTextureSamplerDefault();
                (TVXImageGetImageType(image) == kTVXImageType2D ? flat : other).put(image, sampler);
            }
        }
        return true;
    });
    // All 2D images come before all others, each group in its own order of first meeting.
    for (Pairs* pairs : {&flat, &other})
        for (TVXImage* image : pairs->order) {
            RfArrayAppendValue(images, image);
            RfArrayAppendValue(samplers, pairs->samplers[image]);
        }
}
