#include "sceneio/core/TVXIOSceneFinalize.h"

#include <cmath>
#include <string>

#include "engine/core/TVXCamera.h"
#include "engine/core/TVXGeometry.h"
#include "engine/core/TVXMesh.h"
#include "engine/core/TVXMeshElement.h"
#include "engine/core/TVXNode.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/core/TVXTransforms.h"
#include "engine/foundation/TVXNodeIteration.h"
#include "engine/renderer/TVXEngineContext.h"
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

RfTypeRef optionValue(RfDictionaryRef options, const char* key) {
    if (!options) return nullptr;
    Ref<RfString> name = RfStringCreateWithText(key);
    return static_cast<RfTypeRef>(RfDictionaryGetValue(options, name.get()));
}

bool isBoolean(RfTypeRef value) { return value && RfGetTypeID(value) == RfBooleanGetTypeID(); }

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

template <typename F>
void forEachNodeWith(TVXNode* root, const char* key, F f) {
    Ref<RfArray> nodes = TVXNodeCopyNodesWithAttribute(root, key, false);
    for (RfIndex i = 0, n = nodes ? RfArrayGetCount(nodes.get()) : 0; i < n; ++i)
        if (TVXNode* node = nodeAt(nodes.get(), i)) f(node);
}

int32_t createTangents(RfTypeRef object, void*) {
    if (TVXNode* node = TVXObjectCast<TVXNode>(object))
        if (TVXGeometry* geometry = geometryOf(node)) VXTVX_GeometryCreateTextureTangentsIfNeeded(geometry);
    return kTVXNodeIterationContinue;
}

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
        if (!mesh || VXTVX_MeshContainsSourcesWithSemantic(mesh, kTVXMeshSourceSemanticNormal)) return;
        TVXMeshSource* vertices = TVXMeshGetSourceWithSemanticAtIndex(mesh, kTVXMeshSourceSemanticVertex, 0);
        if (!vertices) return;
        for (int64_t i = 0, n = TVXMeshGetElementsCount(mesh); i < n; ++i) {
            TVXMeshElement* element = VXTVX_MeshGetElementAtIndex(mesh, i);
            if (!element) continue;
            const uint32_t type = TVXMeshElementGetType(element);
            if (type != kTVXMeshElementTypeTriangles && type != kTVXMeshElementTypeTriangleStrip) continue;
            Ref<TVXMeshSource> normals = TVXCreateNormalsWithGeometry(vertices, element);
            if (normals) TVXMeshSetSourceWithInputSet(mesh, normals.get(), i);
        }
    });
}

// Documents from these tools often carry clipping planes that cut their own model away.
bool authoringToolNeedsPlaneCheck(RfDictionaryRef properties) {
    RfTypeRef contributors = optionValue(properties, kTVXIOSceneSourceAssetContributors);
    if (!contributors || RfGetTypeID(contributors) != RfArrayGetTypeID()) return false;
    RfArrayRef list = static_cast<RfArrayRef>(contributors);
    if (RfArrayGetCount(list) != 1) return false;
    RfTypeRef contributor = static_cast<RfTypeRef>(RfArrayGetValueAtIndex(list, 0));
    if (!contributor || RfGetTypeID(contributor) != RfDictionaryGetTypeID()) return false;
    RfTypeRef tool = optionValue(static_cast<RfDictionaryRef>(contributor), kTVXIOSceneSourceAssetAuthoringTool);
    if (!tool || RfGetTypeID(tool) != RfStringGetTypeID()) return false;
    const std::string* text = RfStringGetText(tool);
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
        if (!invalid && !toolTest) return;
        if (!boxComputed) {
            boxComputed = true;
            hasBox = TVXGetBoundingBox(root, true, &minimum, &maximum);
            diagonal = distance(minimum, maximum);
            middle = {(minimum.x + maximum.x) / 2, (minimum.y + maximum.y) / 2, (minimum.z + maximum.z) / 2};
        }
        if (!hasBox) return;
        TVXTransforms* world = _TVXNodeGetWorldTransforms(node);
        const TVXVector3* position = world ? TVXTransformsGetPosition(world) : nullptr;
        const float c = position ? distance(*position, middle) : distance(TVXVector3{}, middle);
        const float d = diagonal;
        if (!invalid && !(zFar < c + d || c - d < zNear)) return;
        TVXProjectionInfosSetZFar(infos, c + d);
        TVXProjectionInfosSetZNear(infos, (c + d) / 250);
    });
}

void interleaveSources(TVXNode* root) {
    forEachNodeWith(root, kTVXGeometryKey, [](TVXNode* node) {
        TVXGeometry* geometry = geometryOf(node);
        TVXMesh* mesh = geometry ? VXTVX_GeometryGetMesh(geometry) : nullptr;
        if (!mesh) return;
        Ref<TVXMesh> copy = VXTVX_MeshCreateCopyWithInterleavedSources(mesh);
        if (copy) VXTVX_GeometrySetMesh(geometry, copy.get());
    });
}

}  // namespace

void TVXIOFinalizeLoadScene(TVXScene* scene, RfDictionaryRef options, RfDictionaryRef documentProperties) {
    if (!scene) return;
    TVXNode* root = VXTVX_SceneGetRootNode(scene);
    if (root) {
        TVXNodeIterationCallbacks callbacks{nullptr, createTangents, nullptr};
        TVXNodeIterateTree(root, &callbacks, false, nullptr);
    }
    if (!options) return;

    if (root && optionIsTrue(options, kTVXIOSceneSourceRemoveColorArrays)) removeColorArrays(root);
    if (root && optionIsTrue(options, kTVXIOSceneSourceRemoveAllLights)) removeLights(root);
    if (root && optionIsTrue(options, kTVXIOSceneSourceCleanupMeshes)) TVXIOCleanupMeshesOfNodeTree(root);
    if (root && optionIsTrue(options, kTVXIOSceneSourceCreateCameraIfAbsent)) {
        Ref<RfArray> cameras = TVXNodeCopyNodesWithAttribute(root, kTVXCameraKey, true);
        if (!cameras || RfArrayGetCount(cameras.get()) == 0) {
            Ref<TVXNode> camera = TVXCreateDefaultCameraNode(scene, true);
            if (camera) TVXNodeAddChildNode(root, camera.get());
        }
    }
    if (optionIsTrue(options, kTVXIOSceneSourceCreateLightIfAbsent))
        TVXSceneSetAttribute(scene, kTVXEngineRenderingOptionForceLighting, RfBooleanGetShared(true));
    if (root && optionIsTrue(options, kTVXIOSceneSourceCreateNormalsIfAbsent)) createNormals(root);
    {
        RfTypeRef adjust = optionValue(options, kTVXIOSceneSourceAutoAdjustInvalidZRange);
        const bool off = isBoolean(adjust) && !RfBooleanGetValue(adjust);
        if (root && !off) adjustClippingPlanes(root, documentProperties);
    }
    if (root && optionIsTrue(options, kTVXIOSceneSourceMakeSourcesCheaper))
        forEachNodeWith(root, kTVXGeometryKey, [](TVXNode* node) {
            if (TVXGeometry* geometry = geometryOf(node))
                TVXGeometryMakeSourcesCheaperWhenRelevant(
                    geometry,
                    const_cast<void*>(static_cast<const void*>(TVXNodeGetAttribute(node, kTVXLightmapInfoKey))));
        });
    if (root && optionIsTrue(options, kTVXIOSceneSourceInterleaveSources)) interleaveSources(root);
    if (optionIsTrue(options, kTVXIOSceneSourceSplitMeshesForGLES)) {
        if (TVXNode* current = VXTVX_SceneGetRootNode(scene))
            TVXSplitMeshesIfNeededInNodeTree(current, kSixteenBitIndexLimit);
    }
}
