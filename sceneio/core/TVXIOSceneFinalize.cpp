/*
 * Runs a loaded scene through a fixed chain of passes that change its node tree in place, switched
 * by the options. Passes that remove data come first, then those that fill in what is missing,
 * then those that reshape meshes and images, and last flattening and splitting. The order matters,
 * because a pass works on what the earlier ones left: welding sees meshes without the removed
 * colours, and a camera that was just created has its clipping planes checked too. Flattening may
 * replace the scene's root, so the splitting after it asks the scene for the root again.
 */
#include "sceneio/core/TVXIOSceneFinalize.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "engine/animation/TVXAnimationManager.h"
#include "engine/core/TVXCamera.h"
#include "engine/core/TVXEffect.h"
#include "engine/core/TVXGenericSource.h"
#include "engine/core/TVXGeometry.h"
#include "engine/core/TVXImage.h"
#include "engine/core/TVXMaterial.h"
#include "engine/core/TVXMesh.h"
#include "engine/core/TVXMeshElement.h"
#include "engine/core/TVXNode.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/core/TVXTextureSampler.h"
#include "engine/core/TVXTransforms.h"
#include "engine/foundation/TVXNodeIteration.h"
#include "engine/renderer/TVXEngineContext.h"
#include "engine/renderer/TVXRendererContext.h"
#include "engine/renderer/TVXRendererContextTextures.h"
#include "engine/utilities/TVXFlattening.h"
#include "engine/utilities/TVXNormals.h"
#include "engine/utilities/TVXSceneUtilities.h"
#include "platform/Rf/RfArray.h"
#include "platform/Rf/RfValue.h"
#include "sceneio/core/TVXIOMeshCleanup.h"
#include "sceneio/core/TVXIOOptions.h"

namespace {

// Meshes above this many vertices cannot be drawn with 16-bit indices.
constexpr int64_t kSixteenBitIndexLimit = 0xFFFF;

// The key string is temporary, while the value is handed back without taking a reference, so it
// may be used only as long as the dictionary holds it. Null options answer null, as if the key
// were missing.
RfTypeRef optionValue(RfDictionaryRef options, const char* key) {
    if (!options) return nullptr;
    Ref<RfString> name = RfStringCreateWithText(key);
    return static_cast<RfTypeRef>(RfDictionaryGetValue(options, name.get()));
}

bool isBoolean(RfTypeRef value) { return value && RfGetTypeID(value) == RfBooleanGetTypeID(); }

// A value of any type but boolean reads as false, so an option given as a number does not switch
// its pass on.
bool optionIsTrue(RfDictionaryRef options, const char* key) {
    RfTypeRef value = optionValue(options, key);
    return isBoolean(value) && RfBooleanGetValue(value);
}

TVXNode* nodeAt(RfArrayRef nodes, RfIndex i) {
    return TVXObjectCast<TVXNode>(static_cast<RfTypeRef>(RfArrayGetValueAtIndex(nodes, i)));
}

TVXGeometry* geometryOf(TVXNode* node) {
    return TVXObjectCast<TVXGeometry>(TVXNodeGetAttribute(node, kTVXGeometryKey));
}

TVXMesh* meshOf(TVXNode* node) {
    TVXGeometry* geometry = geometryOf(node);
    return geometry ? VXTVX_GeometryGetMesh(geometry) : nullptr;
}

// The nodes are gathered before the first call, so f may change attributes or meshes without
// disturbing the walk.
template <typename F>
void forEachNodeWith(TVXNode* root, const char* key, F f) {
    Ref<RfArray> nodes = TVXNodeCopyNodesWithAttribute(root, key, false);
    for (RfIndex i = 0, n = nodes ? RfArrayGetCount(nodes.get()) : 0; i < n; ++i)
        if (TVXNode* node = nodeAt(nodes.get(), i)) f(node);
}

// Continue is answered for nodes without geometry as well, so that they do not cut the walk short.
int32_t createTangents(RfTypeRef object, void*) {
    if (TVXNode* node = TVXObjectCast<TVXNode>(object))
        if (TVXGeometry* geometry = geometryOf(node)) VXTVX_GeometryCreateTextureTangentsIfNeeded(geometry);
    return kTVXNodeIterationContinue;
}

// A mesh shared by several nodes comes up once for each of them; after the first visit there are
// no colour sources left to remove.
void removeColorArrays(TVXNode* root) {
    forEachNodeWith(root, kTVXGeometryKey, [](TVXNode* node) {
        TVXMesh* mesh = meshOf(node);
        if (!mesh) return;
        RfArrayRef colors = TVXMeshGetSourcesForSemantic(mesh, kTVXMeshSourceSemanticColor);
        if (!colors) return;
        // Removing shrinks the mesh's own list, so the walk goes over a copy.
        Ref<RfArray> copy = RfArrayCreateCopy(kRfAllocatorDefault, colors);
        for (RfIndex i = 0; i < RfArrayGetCount(copy.get()); ++i)
            VXTVX_MeshRemoveSource(
                mesh, TVXObjectCast<TVXMeshSource>(static_cast<RfTypeRef>(RfArrayGetValueAtIndex(copy.get(), i))));
    });
}

// The whole node leaves its parent, not just the light, so a geometry or camera on the same node
// goes with it.
void removeLights(TVXNode* root) {
    Ref<RfArray> nodes = TVXNodeCopyNodesWithAttribute(root, kTVXLightKey, false);
    for (RfIndex i = 0, n = nodes ? RfArrayGetCount(nodes.get()) : 0; i < n; ++i) {
        TVXNode* node = nodeAt(nodes.get(), i);
        // The root has no parent to leave; a lit root keeps its place.
        if (node && TVXNodeGetParent(node)) TVXNodeRemoveFromParentNode(node);
    }
}

void createNormals(TVXNode* root) {
    forEachNodeWith(root, kTVXGeometryKey, [](TVXNode* node) {
        TVXMesh* mesh = meshOf(node);
        // Asked once per mesh, before the loop adds anything: inside the loop the normals of the
        // first element would keep the later ones from getting theirs. It also means a shared mesh
        // is done once.
        if (!mesh || VXTVX_MeshContainsSourcesWithSemantic(mesh, kTVXMeshSourceSemanticNormal)) return;
        TVXMeshSource* vertices = TVXMeshGetSourceWithSemanticAtIndex(mesh, kTVXMeshSourceSemanticVertex, 0);
        if (!vertices) return;
        for (int64_t i = 0, n = TVXMeshGetElementsCount(mesh); i < n; ++i) {
            TVXMeshElement* element = VXTVX_MeshGetElementAtIndex(mesh, i);
            if (!element) continue;
            const uint32_t type = TVXMeshElementGetType(element);
            if (type != kTVXMeshElementTypeTriangles && type != kTVXMeshElementTypeTriangleStrip) continue;
            Ref<TVXMeshSource> normals = TVXCreateNormalsWithGeometry(vertices, element);
            // The element's index becomes the input set of its normals. With triangles at 0, lines
            // at 1 and a strip at 2, normals land in sets 0 and 2, and set 1 is not filled.
            if (normals) TVXMeshSetSourceWithInputSet(mesh, normals.get(), i);
        }
    });
}

// Documents from these tools often carry clipping planes that cut their own model away.
bool authoringToolNeedsPlaneCheck(RfDictionaryRef properties) {
    // The properties come from the document, so each level is tested for its type before it is
    // cast. Anything but a list of exactly one contributor dictionary with a text for the tool
    // answers false, as do null properties.
    RfTypeRef contributors = optionValue(properties, kTVXIOSceneSourceAssetContributors);
    if (!contributors || RfGetTypeID(contributors) != RfArrayGetTypeID()) return false;
    RfArrayRef list = static_cast<RfArrayRef>(contributors);
    if (RfArrayGetCount(list) != 1) return false;
    RfTypeRef contributor = static_cast<RfTypeRef>(RfArrayGetValueAtIndex(list, 0));
    if (!contributor || RfGetTypeID(contributor) != RfDictionaryGetTypeID()) return false;
    RfTypeRef tool = optionValue(static_cast<RfDictionaryRef>(contributor), kTVXIOSceneSourceAssetAuthoringTool);
    if (!tool || RfGetTypeID(tool) != RfStringGetTypeID()) return false;
    const std::string* text = RfStringGetText(tool);
    // The names are searched for inside the text, with case counting, so a version number after
    // the name does not prevent a match.
    return text && (text->find("SketchUp") != std::string::npos || text->find("3D Warehouse") != std::string::npos);
}

float distance(const TVXVector3& a, const TVXVector3& b) {
    const float x = float(a.x) - float(b.x), y = float(a.y) - float(b.y), z = float(a.z) - float(b.z);
    return std::sqrt(x * x + y * y + z * z);
}

void adjustClippingPlanes(TVXNode* root, RfDictionaryRef properties) {
    const bool toolTest = authoringToolNeedsPlaneCheck(properties);
    bool boxComputed = false, hasBox = false;
    TVXVector3 minimum{}, maximum{}, middle{};
    float diagonal = 0;
    forEachNodeWith(root, kTVXCameraKey, [&](TVXNode* node) {
        TVXCamera* camera = TVXObjectCast<TVXCamera>(TVXNodeGetAttribute(node, kTVXCameraKey));
        if (!camera) return;
        TVXProjectionInfos* infos = TVXCameraGetProjectionInfosPtr(camera);
        const float zNear = float(TVXProjectionInfosGetZNear(infos)), zFar = float(TVXProjectionInfosGetZFar(infos));
        const bool invalid = zNear >= zFar;
        // Planes in the wrong order are looked at in every document, while planes in the right
        // order are looked at only when the document's tool calls for it.
        if (!invalid && !toolTest) return;
        // The box covers the whole tree, so it is worked out once, at the first camera that needs
        // it, and shared by the rest. Scenes whose cameras need no look do not pay for it.
        if (!boxComputed) {
            boxComputed = true;
            hasBox = TVXGetBoundingBox(root, true, &minimum, &maximum);
            diagonal = distance(minimum, maximum);
            middle = {(minimum.x + maximum.x) / 2, (minimum.y + maximum.y) / 2, (minimum.z + maximum.z) / 2};
        }
        // Without a box there is nothing to fit the planes to, so the camera keeps the ones it
        // has, even when they are in the wrong order.
        if (!hasBox) return;
        TVXTransforms* world = _TVXNodeGetWorldTransforms(node);
        const TVXVector3* position = world ? TVXTransformsGetPosition(world) : nullptr;
        // A camera without a world position is measured as if it stood at the origin.
        const float c = position ? distance(*position, middle) : distance(TVXVector3{}, middle);
        const float d = diagonal;
        // With c = 10 and d = 4 the model is taken to lie between 6 and 14: planes at 1 and 100
        // stay, while a near plane at 7 or a far plane at 12 leads to new ones. Closer to the
        // middle than d, c − d is negative, so any positive near plane is replaced.
        if (!invalid && !(zFar < c + d || c - d < zNear)) return;
        TVXProjectionInfosSetZFar(infos, c + d);
        // Near is a fixed fraction of far, which keeps the two in order. In the example above far
        // becomes 14 and near 0.056.
        TVXProjectionInfosSetZNear(infos, (c + d) / 250);
    });
}

// The geometry is given a new mesh instead of having its old one changed, so two geometries that
// shared a mesh have separate ones afterwards. When no copy can be made the old mesh stays.
void interleaveSources(TVXNode* root) {
    forEachNodeWith(root, kTVXGeometryKey, [](TVXNode* node) {
        TVXGeometry* geometry = geometryOf(node);
        TVXMesh* mesh = geometry ? VXTVX_GeometryGetMesh(geometry) : nullptr;
        if (!mesh) return;
        Ref<TVXMesh> copy = VXTVX_MeshCreateCopyWithInterleavedSources(mesh);
        if (copy) VXTVX_GeometrySetMesh(geometry, copy.get());
    });
}

// The images of the scene's materials with the sampler each is drawn with, in material order; an
// image used by several slots or materials is listed once, with the first sampler met.
void collectImagesAndSamplers(TVXNode* root, std::vector<TVXImage*>* images,
                              std::vector<TVXTextureSampler*>* samplers) {
    std::set<TVXImage*> seen;
    forEachNodeWith(root, kTVXGeometryKey, [&](TVXNode* node) {
        TVXGeometry* geometry = geometryOf(node);
        for (int64_t m = 0, n = geometry ? TVXGeometryGetMaterialsCount(geometry) : 0; m < n; ++m) {
            TVXMaterial* material = VXTVX_GeometryGetMaterialAtIndex(geometry, m);
            TVXEffect* effect = material ? TVXMaterialGetEffect(material) : nullptr;
            TVXEffectCommonProfile* profile = effect ? TVXEffectGetCommonProfile(effect) : nullptr;
            for (uint32_t slot = 0; profile && slot < kTVXEffectSlotCount; ++slot) {
                auto* image = TVXObjectCast<TVXImage>(TVXEffectCommonProfileGetImage(profile, slot));
                // The image is marked as seen at its first slot, which therefore decides the
                // sampler; later uses with another sampler do not count.
                if (!image || !seen.insert(image).second) continue;
                auto* sampler =
                    TVXObjectCast<TVXTextureSampler>(TVXEffectCommonProfileGetTextureSampler(profile, slot));
                images->push_back(image);
                // A sampler is pushed for every image, the default one if need be, because the two
                // lists are read by the same index.
                samplers->push_back(sampler ? sampler : TVXTextureSamplerDefault());
            }
        }
    });
}

// Counts four bytes per pixel of the size the texture would have with this sampler: 1024 by 512
// gives 2,097,152 bytes.
int64_t textureBytes(TVXImage* image, TVXTextureSampler* sampler) {
    const TVXVector2 size = VXTVX_RendererContextInferTextureSizeForImage(image, sampler);
    return int64_t(size.x * size.y * 4);
}

// The largest power of two not above the integer part; powers of two and 0 stay.
double powerOfTwoBelow(double side) {
    const uint64_t whole = uint64_t(side);
    if (whole == 0 || (whole & (whole - 1)) == 0) return side;
    // For 700 the doubling stops at 512, since 1024 would be above it.
    uint64_t p = 1;
    while (p * 2 <= whole) p *= 2;
    return double(p);
}

// Shrinks the images, in order, until their textures fit the budget (bytes); a budget of 0 or
// below is no budget.
void limitImageMemory(TVXNode* root, int64_t budget, bool decodeFirst) {
    if (budget <= 0) return;
    std::vector<TVXImage*> images;
    std::vector<TVXTextureSampler*> samplers;
    collectImagesAndSamplers(root, &images, &samplers);
    int64_t total = 0;
    for (size_t i = 0; i < images.size(); ++i) {
        // With decodeFirst every image has its bitmap cached before it is measured, even if the
        // total then fits the budget. Otherwise this happens only for the images the shrinking
        // loop reaches.
        if (decodeFirst) TVXImageCacheBitmap(images[i]);
        total += textureBytes(images[i], samplers[i]);
    }
    if (total <= budget) return;
    // Sides are divided by f, so bytes fall by its square. One 2048 by 2048 image takes 16 MiB;
    // with a budget of 4 MiB the ratio is 4, f is 2, and the image becomes 1024 by 1024, exactly 4
    // MiB.
    const double f = (double(total) / double(budget)) * 0.5;
    // The loop ends when the total fits or the images run out. Images listed after the point where
    // it fits keep their size, so material order decides which ones shrink.
    for (size_t i = 0; i < images.size() && total > budget; ++i) {
        TVXImageCacheBitmap(images[i]);
        const TVXVector2 size = VXTVX_RendererContextInferTextureSizeForImage(images[i], samplers[i]);
        double w = size.x / f, h = size.y / f;
        if (VXTVX_RendererContextTextureSamplerImpliesPow2TextureSize(samplers[i])) {
            w = powerOfTwoBelow(w);
            h = powerOfTwoBelow(h);
        }
        // Both limits are powers of two, so clamping after the rounding keeps a power of two. The
        // upper one also caps large images: 4096 with f = 2 gives 2048 and ends at 1024.
        w = std::clamp(w, 2.0, 1024.0);
        h = std::clamp(h, 2.0, 1024.0);
        // Within twice the budget f is below 1: a budget never enlarges an image.
        w = std::min(w, double(size.x));
        h = std::min(h, double(size.y));
        if (w == size.x && h == size.y) continue;
        TVXImageResize_(images[i], float(w), float(h));
        const TVXVector2 now = VXTVX_ImageGetSize(images[i]);
        // The old share is taken off with the same formula that added it, and the new one uses the
        // size the image reports after resizing, not the size asked for.
        total = total - int64_t(size.x * size.y * 4) + int64_t(now.x * now.y * 4);
    }
}

int64_t imageBudget(RfDictionaryRef options) {
    int64_t budget = 0;
    if (optionIsTrue(options, kTVXIOSceneSourceAutoLimitMemoryForImages))
        budget = int64_t(0.9 * double(TVXRendererContextMaximumAvailableTextureMemory()));
    // A number given by the caller replaces the automatic budget, whether larger or smaller. Given
    // as 0 it switches the limit off, even when the automatic one was asked for.
    if (RfTypeRef given = optionValue(options, kTVXIOSceneSourceMaximumMemoryForImages);
        given && RfGetTypeID(given) == RfNumberGetTypeID()) {
        int64_t value = 0;
        RfNumberGetValue(given, kRfNumberSInt64Type, &value);
        budget = value;
    }
    return budget;
}

// flattenScene gives this name to the node that holds the merged geometry and flattenedTreeFits
// finds the node by it, so both must use the same text.
const char* const kFlattenedNodeName = "nodeFromflattenedMesh";

bool hasAttributeBelow(TVXNode* root, const char* key) {
    Ref<RfArray> nodes = TVXNodeCopyNodesWithAttribute(root, key, true);
    return nodes && RfArrayGetCount(nodes.get()) > 0;
}

// Whether the flattened tree is worth drawing instead: every source of its mesh must fit a quarter
// of the video-memory budget and all of them the budget.
bool flattenedTreeFits(TVXNode* flattenedRoot) {
    int64_t memory = TVXRendererContextMaximumAvailableVideoMemory();
    if (memory <= 0) memory = kTVXIOFlatteningFallbackVideoMemory;
    // With the fallback of 256 MiB the budget is 187,904,819 bytes, and a single source of
    // 46,976,204 bytes or more is already too large.
    const uint64_t budget = uint64_t(0.7 * double(memory));
    if (budget == 0) return false;
    Ref<RfString> name = RfStringCreateWithText(kFlattenedNodeName);
    TVXNode* node = TVXNodeGetNodeWithName(flattenedRoot, name.get());
    TVXMesh* mesh = node ? meshOf(node) : nullptr;
    if (!mesh) return false;
    Ref<RfArray> sources = TVXMeshCopyAllSources(mesh);
    uint64_t total = 0;
    for (RfIndex i = 0, n = sources ? RfArrayGetCount(sources.get()) : 0; i < n; ++i) {
        RfTypeRef data = TVXGenericSourceGetData(static_cast<RfTypeRef>(RfArrayGetValueAtIndex(sources.get(), i)));
        if (!data) continue;
        // Each source counts the full length of its data, so sources that share one block count it
        // once each.
        const uint64_t length = uint64_t(RfDataGetLength(data));
        total += length;
        if (length >= budget / 4 || total > budget) return false;
    }
    return true;
}

// A static scene (nothing animated, skinned or morphed) becomes one geometry beside copies of its
// cameras and lights, placed at their world transforms.
void flattenScene(TVXScene* scene, TVXNode* root) {
    auto* manager = TVXObjectCast<TVXAnimationManager>(TVXSceneGetAnimationManager(scene));
    // A missing manager counts as nothing animated. Animations must therefore be in the scene's
    // manager before this runs, or a moving scene is taken for a static one.
    if (manager && !TVXAnimationManagerIsEmpty(manager)) return;
    if (hasAttributeBelow(root, kTVXSkinnerKey) || hasAttributeBelow(root, kTVXMorpherKey)) return;
    Ref<TVXGeometry> geometry = _VXTVX_CreateFlattenedGeometryFromNodeHierarchy(root, nullptr, nullptr, false);
    if (!geometry) return;
    // The new tree is built beside the old one and the scene is touched only in the last line, so
    // every earlier return leaves it as it was.
    Ref<TVXNode> flattened = TVXNodeCreate();
    auto emits = [](TVXNode* node, void*) {
        return TVXNodeGetAttribute(node, kTVXCameraKey) || TVXNodeGetAttribute(node, kTVXLightKey);
    };
    Ref<RfArray> kept = TVXNodeCopyChildNodesPassingTest(root, emits, nullptr, true);
    for (RfIndex i = 0, n = kept ? RfArrayGetCount(kept.get()) : 0; i < n; ++i) {
        TVXNode* node = nodeAt(kept.get(), i);
        Ref<TVXNode> copy = node ? TVXNodeCreateCopy(node, false) : nullptr;
        if (!copy) continue;
        // The copy hangs directly under the new root, so its own transform has to hold the whole
        // chain above the original. A camera moved by 2 under a parent moved by 5 along the same
        // axis gets 7.
        Ref<TVXTransforms> world = TVXNodeCopyWorldTransforms(node);
        if (world) TVXNodeSetTransform(copy.get(), world.get());
        TVXNodeAddChildNode(flattened.get(), copy.get());
    }
    Ref<TVXNode> holder = TVXNodeCreate();
    TVXNodeSetName(holder.get(), RfStringCreateWithText(kFlattenedNodeName).get());
    TVXEntitySetAttribute(holder.get(), kTVXGeometryKey, geometry.get(), false);
    TVXNodeAddChildNode(flattened.get(), holder.get());
    // When the merged mesh is too big the new tree is dropped here and the scene keeps its
    // original root.
    if (flattenedTreeFits(flattened.get())) TVXSceneSetRootNode(scene, flattened.get());
}

}  // namespace

// 268,435,456 bytes, used when the renderer reports no video memory. The cast comes before the
// shift so that the arithmetic is done in 64 bits.
const int64_t kTVXIOFlatteningFallbackVideoMemory = int64_t(256) << 20;

// Tangents are made even when options is null; everything else needs options. The document
// properties serve the clipping-plane pass alone and may be null. A scene without a root skips the
// passes that walk the tree.
void TVXIOFinalizeLoadScene(TVXScene* scene, RfDictionaryRef options, RfDictionaryRef documentProperties) {
    if (!scene) return;
    TVXNode* root = VXTVX_SceneGetRootNode(scene);
    if (root) {
        TVXNodeIterationCallbacks callbacks{nullptr, createTangents, nullptr};
        TVXNodeIterateTree(root, &callbacks, false, nullptr);
    }
    if (!options) return;

    // Colours have to go before the cleanup: welding compares the bytes of every source, so two
    // vertices that differ in colour alone can merge only once the colours are gone.
    if (root && optionIsTrue(options, kTVXIOSceneSourceRemoveColorArrays)) removeColorArrays(root);
    if (root && optionIsTrue(options, kTVXIOSceneSourceRemoveAllLights)) removeLights(root);
    if (root && optionIsTrue(options, kTVXIOSceneSourceCleanupMeshes)) TVXIOCleanupMeshesOfNodeTree(root);
    // Looked at after the lights were removed, since a camera on a lit node may have left with it.
    // The default camera is then added in time for the clipping-plane pass.
    if (root && optionIsTrue(options, kTVXIOSceneSourceCreateCameraIfAbsent)) {
        Ref<RfArray> cameras = TVXNodeCopyNodesWithAttribute(root, kTVXCameraKey, true);
        if (!cameras || RfArrayGetCount(cameras.get()) == 0) {
            Ref<TVXNode> camera = TVXCreateDefaultCameraNode(scene, true);
            if (camera) TVXNodeAddChildNode(root, camera.get());
        }
    }
    // Adds no node: the setting goes on the scene itself, so it does not need a root.
    if (optionIsTrue(options, kTVXIOSceneSourceCreateLightIfAbsent))
        TVXSceneSetAttribute(scene, kTVXEngineRenderingOptionForceLighting, RfBooleanGetShared(true));
    if (root && optionIsTrue(options, kTVXIOSceneSourceCreateNormalsIfAbsent)) createNormals(root);
    {
        RfTypeRef adjust = optionValue(options, kTVXIOSceneSourceAutoAdjustInvalidZRange);
        // The default is the other way round here: the pass runs unless the option is a boolean
        // false. A missing key or a value of another type leaves it on.
        const bool off = isBoolean(adjust) && !RfBooleanGetValue(adjust);
        if (root && !off) adjustClippingPlanes(root, documentProperties);
    }
    // Each geometry is handled together with its node's light-map information, which is null when
    // the node has none; the cast only drops the const the callee does not take.
    if (root && optionIsTrue(options, kTVXIOSceneSourceMakeSourcesCheaper))
        forEachNodeWith(root, kTVXGeometryKey, [](TVXNode* node) {
            if (TVXGeometry* geometry = geometryOf(node))
                TVXGeometryMakeSourcesCheaperWhenRelevant(
                    geometry,
                    const_cast<void*>(static_cast<const void*>(TVXNodeGetAttribute(node, kTVXLightmapInfoKey))));
        });
    if (root && optionIsTrue(options, kTVXIOSceneSourceInterleaveSources)) interleaveSources(root);
    // Called whenever there is a root, but without either memory option the budget is 0 and the
    // pass returns before it gathers any images.
    if (root)
        limitImageMemory(root, imageBudget(options),
                         optionIsTrue(options, kTVXIOSceneSourceTriggerOptionsForRealtimeViewer));
    if (root && optionIsTrue(options, kTVXIOSceneSourceFlattenScene)) flattenScene(scene, root);
    if (optionIsTrue(options, kTVXIOSceneSourceSplitMeshesForGLES)) {
        // The root is fetched anew because flattening may have put another one in the scene; the
        // earlier pointer could then name a tree the scene no longer uses.
        if (TVXNode* current = VXTVX_SceneGetRootNode(scene))
            TVXSplitMeshesIfNeededInNodeTree(current, kSixteenBitIndexLimit);
    }
}
