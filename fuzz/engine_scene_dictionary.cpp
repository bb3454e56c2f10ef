// The engine's reader of scene dictionaries: a library of nodes, lights, cameras and geometries
// and the scene's own entry with its "nodeTree". Whatever the document holds, reading never
// crashes, hangs or builds a tree that holds a node twice, and every scene that reads is safe to
// use: each node's attachments are of their keys' types, world matrices, opacities and boxes are
// computed, the library's morphs are updated, its skins deform and are prepared for the GPU, its
// animation groups play their keyframes on a node, and the scene writes back to a property list. Documents hold no
// floors: the target puts one on the root and resizes it as the renderer's floor pass does, so that every run uses one.
#include <cstdint>
#include <cstdlib>
#include <unordered_set>
#include <vector>

#include "engine/core/TVXFloor.h"
#include "engine/core/TVXLibrary.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/core/TVXScene.h"
#include "fuzz/EngineDeformerFuzz.h"
#include "platform/Ks/plist/KsPropertyListSerialization.h"
#include "platform/Sys/SysLog.h"

namespace {

void useTree(TVXNode* root) {
    std::unordered_set<TVXNode*> seen;
    std::vector<TVXNode*> pending{root};
    while (!pending.empty()) {
        TVXNode* node = pending.back();
        pending.pop_back();
        if (!seen.insert(node).second) std::abort();
        for (const char* key : {kTVXGeometryKey, kTVXLightKey, kTVXCameraKey, kTVXFloorKey, kTVXGeometryLODKey}) {
            RfTypeRef value = TVXNodeGetAttribute(node, key);
            if (value && RfGetTypeID(value) != TVXNodeGetAttachmentTypeForKey(key)) std::abort();
        }
        TVXMatrix4x4 world;
        TVXNodeComputeWorldMatrix(node, &world);
        TVXNodeGetWorldAlpha(node);
        for (RfIndex i = 0, n = TVXNodeGetChildNodesCount(node); i < n; ++i) {
            TVXNode* child = TVXNodeGetChildNodeAtIndex(node, i);
            if (TVXNodeGetParent(child) != node) std::abort();
            pending.push_back(child);
        }
    }
    TVXVector3 lo, hi;
    _TVXNodeGetBoundingBox(root, true, &lo, &hi);
    TVXSphere sphere;
    _TVXNodeGetBoundingSphere(root, true, &sphere);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The engine reports every refusal; the reports are not what is tested.
    static const bool quiet = (SysLogSetCaptureForTesting([](KsLogLevel, const std::string&) {}),
                               TVXAnimationGroupInstallLibraryKinds(), true);
    (void)quiet;
    std::optional<KsValue> document = KsPropertyListSerialization::propertyListWithData(
        std::span<const uint8_t>(data, size), KsPropertyListMutability::Immutable);
    const KsDictionary* form = document ? document->getIfDictionary() : nullptr;
    const KsValue* libraryForm = form ? form->find("library") : nullptr;
    const KsValue* sceneForm = form ? form->find("scene") : nullptr;
    if (!libraryForm || !sceneForm) return 0;
    // The scene resolves its tree while the library still maps the document's numbers.
    Ref<TVXLibrary> library = TVXLibraryCreate();
    Ref<TVXScene> scene = TVXSceneCreate();
    Ref<KsError> error;
    if (!TVXInitWithPropertyList(library.get(), libraryForm, nullptr, &error) ||
        !TVXInitWithPropertyList(scene.get(), sceneForm, nullptr, &error) ||
        !TVXFinalizeDeserialization(scene.get(), library.get(), sceneForm, &error) ||
        !TVXFinalizeDeserialization(library.get(), library.get(), libraryForm, &error))
        return 0;
    TVXNode* root = VXTVX_SceneGetRootNode(scene.get());
    if (!root) return 0;
    // Setting the root again hands the token to the whole tree.
    Ref<TVXNode> keep(root);
    TVXSceneSetRootNode(scene.get(), nullptr);
    TVXSceneSetRootNode(scene.get(), root);
    Ref<TVXFloor> floor = TVXFloorCreate();
    TVXNodeSetAttribute(root, kTVXFloorKey, floor.get());
    const TVXVector3 center = {1, 2, 3};
    TVXFloorResize(floor.get(), scene.get(), &center, 50);
    if (TVXGetSceneID(TVXFloorGetGeometry(floor.get())) != TVXSceneGetSceneID(scene.get())) std::abort();
    useTree(root);
    useLibraryMorphsAndSkins(library.get());
    useLibraryAnimationGroups(library.get());
    Ref<TVXLibrary> written = TVXLibraryCreate();
    TVXFillLibraryForSerialization(scene.get(), written.get(), nullptr);
    KsValue out = TVXCopyPropertyList(scene.get(), written.get(), nullptr, nullptr);
    if (!KsPropertyListSerialization::isValidPropertyList(out, KsPropertyListFormat::Binary)) std::abort();
    return 0;
}
