/*
 * Ties a scene to what drawing it needs: a renderer context, an FX context, a point of view,
 * options, the next-frame time and pipelines keyed by root node. Setup swaps the scene, picks a
 * camera and listens for that scene's pass invalidations; lights are gathered on request and
 * cached in the scene's pipeline. The pipeline and geometry-node maps use raw addresses as keys
 * and share one recursive lock, and death notifications remove their entries. Cleanup empties both
 * maps, then drops GL resources while the renderer context is still there.
 */
#include "engine/renderer/TVXEngineContext.h"

#include "engine/core/TVXLight.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/core/TVXNotificationCenter.h"
#include "engine/foundation/TVXProtocols.h"
#include "engine/foundation/TVXSerialization.h"
#include "engine/renderer/TVXResourceManager.h"
#include "engine/utilities/TVXSceneUtilities.h"

// The strings are the keys looked up in the options dictionary, and several differ from their
// constant's name: ForceLighting is "defaultLight" and PostProcessGlow is "fs-blur". Changing a
// string breaks callers that pass the literal text.
const char* const kTVXEngineRenderingOptionFrustumCulling = "frustumCulling";
const char* const kTVXEngineRenderingOptionShowBoundingBoxes = "showBoundingBoxes";
const char* const kTVXEngineRenderingOptionShowBoundingSpheres = "showBoundingSpheres";
const char* const kTVXEngineRenderingOptionShowAxis = "showAxis";
const char* const kTVXEngineRenderingOptionAlwaysResetModelViewMatrix = "alwaysResetModelViewMatrix";
// Read in two places by the light lookup: as an attribute of the scene and as an option of the
// engine context. Either one being true is enough.
const char* const kTVXEngineRenderingOptionForceLighting = "defaultLight";
const char* const kTVXEngineRenderingOptionUseDefaultCamera = "defaultCamera";
const char* const kTVXEngineRenderingOptionPostProcessGlow = "fs-blur";
const char* const kTVXEngineRenderingOptionPostProcessMotionBlur = "fs-motionblur";
const char* const kTVXEngineRenderingOptionSubsampling = "subsampling";
const char* const kTVXEngineRenderingOptionForceSinglePassRendering = "singlePass";
const char* const kTVXEngineRenderingOptionEnableEdgeSmoothing = "edgeSmoothing";
const char* const kTVXEngineRenderingOptionEnableSSAO = "SSAO";
const char* const kTVXEngineRenderingOptionSSAOParameters = "SSAOParameters";
// A scene attribute, not an engine option: the light lookup reads it from the scene to decide
// whether a default light may stand in.
const char* const kTVXTriggerOptionsForRealtimeViewer = "triggerOptionsForRealtimeViewer";

namespace {

// Drops the pipeline of a dying node. The notification's object is a number holding the node's
// address, which serves purely as a map key and isn't dereferenced. Left in place, the entry could
// be found by a new node allocated at the same address.
void nodeWillDie(TVXNotificationCenter*, RfTypeRef observer, const std::string&, RfTypeRef object,
                 const KsDictionary*) {
    TVXEngineContext* c = TVXSelf<TVXEngineContext>(observer);
    int64_t address = 0;
    if (!object || !RfNumberGetValue(object, kRfNumberSInt64Type, &address)) return;
    // Declared before the locked block so that its destructor runs after the lock is released;
    // tearing down a pipeline may run code that takes other locks or comes back here.
    Ref<TVXEnginePipeline> dropped;  // released outside the lock
    {
        std::lock_guard<std::recursive_mutex> hold(c->pipelinesLock);
        auto found = c->pipelines.find(reinterpret_cast<const void*>(static_cast<uintptr_t>(address)));
        if (found == c->pipelines.end()) return;
        dropped = std::move(found->second);
        c->pipelines.erase(found);
    }
}

// A geometry's entry leads to a second one: its address finds the node made for it, and that
// node's address finds the pipeline. Both go together, or the pipeline would stay under the key of
// a node this context no longer holds.
void geometryWillDie(TVXNotificationCenter*, RfTypeRef observer, const std::string&, RfTypeRef object,
                     const KsDictionary*) {
    TVXEngineContext* c = TVXSelf<TVXEngineContext>(observer);
    int64_t address = 0;
    if (!object || !RfNumberGetValue(object, kRfNumberSInt64Type, &address)) return;
    Ref<TVXNode> node;
    // Destroyed in reverse order of declaration, so the pipeline goes before the node that was its
    // key.
    Ref<TVXEnginePipeline> pipeline;  // both released outside the lock
    {
        std::lock_guard<std::recursive_mutex> hold(c->pipelinesLock);
        // An unset map means that no geometry node has been requested from this context yet.
        if (!c->geometryNodes) return;
        auto found = c->geometryNodes->find(reinterpret_cast<const void*>(static_cast<uintptr_t>(address)));
        if (found == c->geometryNodes->end()) return;
        node = std::move(found->second);
        c->geometryNodes->erase(found);
        auto p = c->pipelines.find(node.get());
        if (p != c->pipelines.end()) {
            pipeline = std::move(p->second);
            c->pipelines.erase(p);
        }
    }
}

// Clears just the graph-is-set-up bit and leaves the other FX flags as they are. Without an FX
// context there is nothing to mark.
void invalidatePasses(TVXEngineContext* c) {
    if (c->fxContext) c->fxContext->flags &= uint8_t(~kTVXFXContextGraphIsSetUp);
}

void passesInvalidated(TVXNotificationCenter*, RfTypeRef observer, const std::string&, RfTypeRef, const KsDictionary*) {
    invalidatePasses(TVXSelf<TVXEngineContext>(observer));
}

// Observers go first, so that no notification is delivered to a context whose fields are already
// released. The fields are raw retained pointers, hence the explicit releases.
void engineContextFinalize(RfTypeRef object) {
    TVXEngineContext* c = TVXSelf<TVXEngineContext>(object);
    TVXNotificationCenterRemoveObserver(TVXNotificationCenterGetSharedInstance(), c,
                                        kTVXNotificationEngineContextInvalidatePasses, nullptr);
    TVXNotificationCenterRemoveObserver(TVXNotificationCenterGetSharedInstance(), c, kTVXNotificationNodeWillDie,
                                        nullptr);
    // The geometry observer is added together with the map, so the map being set tells whether
    // there is an observer to remove.
    if (c->geometryNodes)
        TVXNotificationCenterRemoveObserver(TVXNotificationCenterGetSharedInstance(), c,
                                            kTVXNotificationGeometryWillDie, nullptr);
    TVXRelease(c->fxContext);
    TVXRelease(c->rendererContext);
    TVXRelease(c->scene);
    TVXRelease(c->pointOfView);
    TVXRelease(c->defaultPointOfView);
    c->fxContext = nullptr;
    c->rendererContext = nullptr;
    c->scene = nullptr;
    c->pointOfView = nullptr;
    c->defaultPointOfView = nullptr;
    std::lock_guard<std::recursive_mutex> hold(c->pipelinesLock);
    c->pipelines.clear();
    c->geometryNodes.reset();
    c->elementState = nullptr;
}

Ref<RfString> engineContextDescription(RfTypeRef, RfDictionaryRef) {
    return RfStringCreateWithText("<TVXEngineContext>");
}

// The identifier is derived from the current scene on each request, so there is nothing to store
// and the two functions below stay empty.
TVXSceneIDRef engineContextGetSceneID(RfTypeRef object) {
    TVXEngineContext* c = TVXSelf<TVXEngineContext>(object);
    return c->scene ? TVXGetSceneID(c->scene) : nullptr;
}
void engineContextSetSceneID(RfTypeRef, TVXSceneIDRef) {}
void engineContextSceneDidChange(RfTypeRef) {}

const TVXSceneLinkTable kEngineContextSceneLink = {engineContextGetSceneID, engineContextSetSceneID,
                                                   engineContextSceneDidChange};

const TVXTypeRecord kEngineContextClass = {0,       "TVXEngineContext",       nullptr,
                                           nullptr, engineContextFinalize,    nullptr,
                                           nullptr, engineContextDescription, nullptr};

// True only for a Boolean object holding true. A null scene, a missing attribute or a value of
// another type, such as the number 1, counts as false.
bool attributeIsTrue(TVXScene* scene, const char* key) {
    RfTypeRef value = scene ? TVXSceneGetAttribute(scene, key) : nullptr;
    return value && RfGetTypeID(value) == RfBooleanGetTypeID() && RfBooleanGetValue(value);
}

// A missing color counts as black, and alpha is ignored: (0, 0, 0, 1) is black, (0, 0, 0.1, 0)
// isn't.
bool isBlack(const TVXColor4* color) { return !color || (color->r == 0 && color->g == 0 && color->b == 0); }

TVXLight* lightOf(TVXNode* node) { return TVXObjectCast<TVXLight>(TVXNodeGetAttribute(node, kTVXLightKey)); }

}  // namespace

RfTypeID TVXEngineContextGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kEngineContextClass);
}

// Builds a context with no scene. The renderer context gets the caller's options as passed, while
// the context works on its own copy, which is changed further down.
Ref<TVXEngineContext> VXTVX_EngineContextCreateWithOptions(const KsDictionary* options) {
    Ref<TVXEngineContext> c = TVXTypeCreateInstance<TVXEngineContextBody>(TVXEngineContextGetTypeID());
    if (!c) return nullptr;
    // The link table belongs to the type, not to an instance, so one registration per process is
    // enough; call_once also covers contexts being created on several threads.
    static std::once_flag registered;
    std::call_once(registered,
                   [] { TVXRegisterSceneLinkProtocol(TVXEngineContextGetTypeID(), &kEngineContextSceneLink); });
    if (options) c->options = *options;
    c->nextFrameTime = std::numeric_limits<double>::infinity();
    // leak() hands the reference over to the raw field; the finalizer's release balances it. The
    // same goes for the FX context below.
    c->rendererContext = TVXRendererContextCreateWithOptions(options).leak();
    if (!c->options) c->options.emplace();
    // Written after the caller's options were copied, so these three values win over whatever was
    // passed in. Use TVXEngineContextSetRenderingOptionForKey afterwards to change them.
    c->options->set(kTVXEngineRenderingOptionAlwaysResetModelViewMatrix, KsValue(true));
    c->options->set(kTVXEngineRenderingOptionShowBoundingBoxes, KsValue(false));
    c->options->set(kTVXEngineRenderingOptionShowBoundingSpheres, KsValue(false));
    c->fxContext = TVXFXContextCreate().leak();
    TVXNotificationCenterAddObserver(TVXNotificationCenterGetSharedInstance(), c.get(), nodeWillDie,
                                     kTVXNotificationNodeWillDie, nullptr,
                                     RfNotificationSuspensionBehaviorDeliverImmediately);
    return c;
}

Ref<TVXEngineContext> VXTVX_EngineContextCreate() { return VXTVX_EngineContextCreateWithOptions(nullptr); }

Ref<TVXEngineContext> VXTVX_EngineContextCreateWithGLContext(ZGLContextObj glContext) {
    Ref<TVXEngineContext> c = VXTVX_EngineContextCreate();
    if (c && c->rendererContext) TVXRendererContextSetGLContext(c->rendererContext, glContext);
    return c;
}

Ref<TVXEngineContext> VXTVX_EngineContextCreateWithZGLContextObj(ZGLContextObj glContext) {
    return VXTVX_EngineContextCreateWithGLContext(glContext);
}

// The new context shares the GL context object and nothing else: scene, pipelines and options are
// its own. As the resource manager is looked up by GL context, both contexts ask the registry with
// the same key.
Ref<TVXEngineContext> VXTVX_EngineContextCreateSharedContextWithOptions(TVXEngineContext* context,
                                                                        const KsDictionary* options) {
    if (!TVX_CHECK_ARGUMENT(context)) return nullptr;
    Ref<TVXEngineContext> c = VXTVX_EngineContextCreateWithOptions(options);
    if (c && c->rendererContext)
        TVXRendererContextSetGLContext(c->rendererContext, TVXEngineContextGetGLContext(context));
    return c;
}

Ref<TVXEngineContext> VXTVX_EngineContextCreateSharedContext(TVXEngineContext* context) {
    if (!TVX_CHECK_ARGUMENT(context)) return nullptr;
    // Works from a copy of the options; the new context then starts from the values the source has
    // now, and later changes to either don't reach the other.
    std::optional<KsDictionary> options = context->options;
    return VXTVX_EngineContextCreateSharedContextWithOptions(context, options ? &*options : nullptr);
}

void VXTVX_EngineContextSetGLContext(TVXEngineContext* c, ZGLContextObj glContext) {
    if (TVX_CHECK_ARGUMENT(c) && c->rendererContext) TVXRendererContextSetGLContext(c->rendererContext, glContext);
}

void TVXEngineContextSetZGLContextObj(TVXEngineContext* c, ZGLContextObj glContext) {
    VXTVX_EngineContextSetGLContext(c, glContext);
}

ZGLContextObj TVXEngineContextGetGLContext(TVXEngineContext* c) {
    return TVX_CHECK_ARGUMENT(c) && c->rendererContext ? c->rendererContext->glContext : nullptr;
}

ZGLContextObj TVXEngineContextGetZGLContextObj(TVXEngineContext* c) { return TVXEngineContextGetGLContext(c); }

TVXRendererContext* VXTVX_EngineContextGetRendererContext(TVXEngineContext* c) {
    return TVX_CHECK_ARGUMENT(c) ? c->rendererContext : nullptr;
}

void TVXEngineContextSetRendererContext(TVXEngineContext* c, TVXRendererContext* rendererContext) {
    if (TVX_CHECK_ARGUMENT(c)) TVXAssignRetained(c->rendererContext, rendererContext);
}

TVXFXContext* TVXEngineContextGetFXContext(TVXEngineContext* c) {
    return TVX_CHECK_ARGUMENT(c) ? c->fxContext : nullptr;
}

void TVXEngineContextSetFXContext(TVXEngineContext* c, TVXFXContext* fxContext) {
    if (TVX_CHECK_ARGUMENT(c)) TVXAssignRetained(c->fxContext, fxContext);
}

// Needs a GL context, since that is the registry key; null without one.
TVXResourceManager* TVXEngineContextGetResourceManager(TVXEngineContext* c) {
    ZGLContextObj gl = TVXEngineContextGetGLContext(c);
    return gl ? TVXResourceManagerRegistryGetResourceManagerForContext(gl, true) : nullptr;
}

TVXScene* TVXEngineContextGetScene(TVXEngineContext* c) { return TVX_CHECK_ARGUMENT(c) ? c->scene : nullptr; }

// Setting the same scene again returns early and keeps the pipeline and point of view. Otherwise
// the old root's pipeline is taken out while the old scene is still held, because the root that
// keys it is reached through that scene.
void TVXEngineContextSetScene(TVXEngineContext* c, TVXScene* scene) {
    if (!TVX_CHECK_ARGUMENT(c) || c->scene == scene) return;
    // Done only when one scene replaces another: the old camera belongs to the old tree. A point
    // of view chosen before the first scene is set survives.
    if (c->scene && scene) TVXEngineContextSetPointOfView(c, nullptr);
    // The old root's pipeline holds the nodes it drew: it goes with the scene.
    Ref<TVXEnginePipeline> dropped;
    if (TVXNode* oldRoot = c->scene ? VXTVX_SceneGetRootNode(c->scene) : nullptr) {
        std::lock_guard<std::recursive_mutex> hold(c->pipelinesLock);
        auto found = c->pipelines.find(oldRoot);
        if (found != c->pipelines.end()) {
            dropped = std::move(found->second);
            c->pipelines.erase(found);
        }
    }
    TVXAssignRetained(c->scene, scene);
}

// Can be repeated for each new scene, or called with null to detach. The scene is set first, as
// the camera search that follows runs in its tree.
void TVXEngineContextSetupWithScene(TVXEngineContext* c, TVXScene* scene) {
    if (!TVX_CHECK_ARGUMENT(c)) return;
    TVXEngineContextSetScene(c, scene);
    // Called for its side effect: it finds and stores the scene's camera, or makes the default
    // one, before the first frame.
    TVXEngineContextGetPointOfView(c);
    // VXTVX_EngineContextCleanup drops the FX context, so a context set up again after cleanup
    // gets a fresh one here.
    if (!c->fxContext) TVXEngineContextSetFXContext(c, TVXFXContextCreate().get());
    TVXNotificationCenter* center = TVXNotificationCenterGetSharedInstance();
    // One scene at a time: the identifier of an earlier scene no longer concerns this context.
    TVXNotificationCenterRemoveObserver(center, c, kTVXNotificationEngineContextInvalidatePasses, nullptr);
    if (!scene) return;
    TVX_ASSERT_TEXT("root", VXTVX_SceneGetRootNode(scene), "null argument");
    // The pass graph may have been built for the previous scene; clearing the flag marks it as not
    // set up.
    invalidatePasses(c);
    TVXNotificationCenterAddObserver(center, c, passesInvalidated, kTVXNotificationEngineContextInvalidatePasses,
                                     TVXSceneGetSceneID(scene), RfNotificationSuspensionBehaviorDeliverImmediately);
}

// An explicit node replaces the default camera, which is dropped. Passing null clears only the
// explicit node, and the next TVXEngineContextGetPointOfView searches again.
void TVXEngineContextSetPointOfView(TVXEngineContext* c, TVXNode* node) {
    if (!TVX_CHECK_ARGUMENT(c)) return;
    if (node) TVXEngineContextSetDefaultPointOfView(c, nullptr);
    TVXAssignRetained(c->pointOfView, node);
}

// Tries the stored node, then the first camera in the scene, then a default camera. The result is
// borrowed: the context retains it, the caller doesn't.
TVXNode* TVXEngineContextGetPointOfView(TVXEngineContext* c) {
    if (!TVX_CHECK_ARGUMENT(c)) return nullptr;
    if (c->pointOfView) return c->pointOfView;
    TVXNode* root = c->scene ? VXTVX_SceneGetRootNode(c->scene) : nullptr;
    if (!root) return nullptr;
    if (TVXNode* camera = TVXGetFirstNodeWithCameraAttribute(root)) {
        // Storing the find makes it stick: a camera added to the tree later isn't picked up until
        // the point of view is cleared.
        TVXEngineContextSetPointOfView(c, camera);
        return camera;
    }
    // A missing option allows the default camera; a present one must be the Boolean true. So with
    // no camera in the tree, an absent "defaultCamera" gives a default node, while false or a
    // non-Boolean value gives null.
    if (const KsValue* v = TVXEngineContextGetRenderingOptionForKey(c, kTVXEngineRenderingOptionUseDefaultCamera)) {
        std::optional<bool> on = v->getIfBool();
        if (!on || !*on) return nullptr;
    }
    if (!c->defaultPointOfView) c->defaultPointOfView = TVXCreateDefaultCameraNode(c->scene, false).leak();
    return c->defaultPointOfView;
}

TVXNode* TVXEngineContextGetDefaultPointOfView(TVXEngineContext* c) {
    return TVX_CHECK_ARGUMENT(c) ? c->defaultPointOfView : nullptr;
}

void TVXEngineContextSetDefaultPointOfView(TVXEngineContext* c, TVXNode* node) {
    if (TVX_CHECK_ARGUMENT(c)) TVXAssignRetained(c->defaultPointOfView, node);
}

// The pointer leads into the context's own dictionary, so don't keep it across a change of the
// options.
const KsValue* TVXEngineContextGetRenderingOptionForKey(TVXEngineContext* c, const char* key) {
    if (!TVX_CHECK_ARGUMENT(c) || !TVX_CHECK_ARGUMENT(key) || !c->options) return nullptr;
    return c->options->find(key);
}

// A null value removes the key, which is not the same as storing false: for "defaultCamera",
// removal allows the default camera and false forbids it.
void TVXEngineContextSetRenderingOptionForKey(TVXEngineContext* c, const char* key, const KsValue* value) {
    if (!TVX_CHECK_ARGUMENT(c) || !TVX_CHECK_ARGUMENT(key)) return;
    if (!c->options) c->options.emplace();
    if (value)
        c->options->set(key, *value);
    else
        c->options->remove(key);
}

bool TVXEngineContextGetBooleanOptionForKey(TVXEngineContext* c, const char* key, bool defaultValue) {
    if (!TVX_CHECK_ARGUMENT(c) || !c->options) return false;
    return TVXDictionaryBooleanValueForKey(&*c->options, key, defaultValue);
}

TVXEngineRenderCallbacks* TVXEngineContextGetRenderCallbacks(TVXEngineContext* c) {
    return TVX_CHECK_ARGUMENT(c) ? &c->callbacks : nullptr;
}

void* TVXEngineContextGetUserInfo(TVXEngineContext* c) { return TVX_CHECK_ARGUMENT(c) ? c->userInfo : nullptr; }

void TVXEngineContextSetUserInfo(TVXEngineContext* c, void* userInfo) {
    if (TVX_CHECK_ARGUMENT(c)) c->userInfo = userInfo;
}

void TVXEngineContextSetNextFrameTime(TVXEngineContext* c, double time) {
    if (TVX_CHECK_ARGUMENT(c) && time < c->nextFrameTime) c->nextFrameTime = time;
}

double TVXEngineContextGetNextFrameTime(TVXEngineContext* c) { return TVX_CHECK_ARGUMENT(c) ? c->nextFrameTime : 0; }

void TVXEngineContextResetNextFrameTime(TVXEngineContext* c) {
    if (TVX_CHECK_ARGUMENT(c)) c->nextFrameTime = std::numeric_limits<double>::infinity();
}

// Finds the pipeline for a root, or makes one when asked. The observe argument matters only for a
// new pipeline; an existing one is returned as it is. The pointer is borrowed, and the lock ends
// with the call, so a scene change, a cleanup or the root's death can drop the pipeline
// afterwards.
TVXEnginePipeline* TVXEngineContextGetEnginePipelineForNode(TVXEngineContext* c, TVXNode* root, bool create,
                                                            bool observe) {
    if (!TVX_CHECK_ARGUMENT(c) || !TVX_CHECK_ARGUMENT(root)) return nullptr;
    std::lock_guard<std::recursive_mutex> hold(c->pipelinesLock);
    auto found = c->pipelines.find(root);
    if (found != c->pipelines.end()) return found->second.get();
    if (!create) return nullptr;
    Ref<TVXEnginePipeline> p = TVXEnginePipelineCreate();
    if (!p) return nullptr;
    if (observe) TVXEnginePipelineStartObserving(p.get());
    return c->pipelines.emplace(root, std::move(p)).first->second.get();
}

TVXEnginePipeline* TVXEngineContextGetSceneEnginePipeline(TVXEngineContext* c, bool create) {
    if (!TVX_CHECK_ARGUMENT(c) || !c->scene) return nullptr;
    TVXNode* root = VXTVX_SceneGetRootNode(c->scene);
    return root ? TVXEngineContextGetEnginePipelineForNode(c, root, create, true) : nullptr;
}

// Returns the lights to draw with, in three stages: gather them again if the pipeline is marked
// dirty, work out whether all are ambient, then decide on a default light. The vector belongs to
// the pipeline or to the context, so it is valid only until the next change to the lights.
const std::vector<Ref<TVXNode>>* _TVXEngineContextGetLights(TVXEngineContext* c, bool* changedOut) {
    TVXEnginePipeline* p = TVXEngineContextGetSceneEnginePipeline(c, true);
    if (!p) return nullptr;
    bool changed = false;
    const bool dirty = p->flags & kTVXEnginePipelineLightsDirty;
    const std::vector<Ref<TVXNode>>* list = TVXEnginePipelineGetNodesForKey(p, kTVXLightKey, false);
    // A dirty list is thrown away whole instead of being patched. The pointer is cleared because
    // the removed vector must not be read again, and because the search below runs only without a
    // list.
    if (list && dirty) {
        TVXEnginePipelineRemoveNodesForKey(p, kTVXLightKey);
        list = nullptr;
    }
    TVXNode* root = VXTVX_SceneGetRootNode(c->scene);
    if (!list && root && dirty) {
        // Assumes all lights are ambient and withdraws that at the first light of another type. A
        // black light isn't listed but still takes part in this test: one ambient light and one
        // black omni light give a list of one with the flag cleared.
        p->flags |= kTVXEnginePipelineOnlyAmbientLights;
        Ref<RfArray> found = TVXNodeCopyNodesWithAttributeIgnoringHiddenNodes(root, kTVXLightKey);
        for (RfIndex i = 0, n = found ? RfArrayGetCount(found.get()) : 0; i < n; ++i) {
            TVXNode* node = TVXObjectCast<TVXNode>(RfArrayGetObjectAtIndex(found.get(), i));
            TVXLight* light = node ? lightOf(node) : nullptr;
            if (!light) continue;
            if (TVXLightGetType(light) != kTVXLightTypeAmbient) p->flags &= ~kTVXEnginePipelineOnlyAmbientLights;
            if (!isBlack(TVXLightGetColor(light)) && TVXEnginePipelineAddNodeForKeyIfAbsent(p, node, kTVXLightKey))
                changed = true;
        }
        p->flags |= kTVXEnginePipelineLightTypesKnown;
        list = TVXEnginePipelineGetNodesForKey(p, kTVXLightKey, false);
    }
    // Reached when the list was not gathered in this call and its types are still unknown; the
    // same test then runs over the cached nodes.
    if (!(p->flags & kTVXEnginePipelineLightTypesKnown)) {
        p->flags |= kTVXEnginePipelineOnlyAmbientLights;
        if (list)
            for (const Ref<TVXNode>& node : *list)
                if (TVXLight* light = lightOf(node.get()); light && TVXLightGetType(light) != kTVXLightTypeAmbient)
                    p->flags &= ~kTVXEnginePipelineOnlyAmbientLights;
        p->flags |= kTVXEnginePipelineLightTypesKnown;
    }
    const std::vector<Ref<TVXNode>>* answer = list;
    // A default light is considered when nothing is listed or only ambient light is present. With
    // one ambient light and "defaultLight" true, the answer is the context's own list holding a
    // single omni light, not the scene's list.
    if (!list || list->empty() || (p->flags & kTVXEnginePipelineOnlyAmbientLights)) {
        const bool forced = attributeIsTrue(c->scene, kTVXTriggerOptionsForRealtimeViewer) ||
                            attributeIsTrue(c->scene, kTVXEngineRenderingOptionForceLighting) ||
                            TVXEngineContextGetBooleanOptionForKey(c, kTVXEngineRenderingOptionForceLighting, false);
        if (forced) {
            // Made once and kept, so repeated calls return the same node and report a change only
            // the first time.
            if (c->defaultLight.empty()) {
                Ref<TVXNode> node = TVXNodeCreate();
                Ref<TVXLight> light = TVXLightCreate();
                if (node && light) {
                    TVXLightSetType(light.get(), kTVXLightTypeOmni);
                    TVXNodeSetAttribute(node.get(), kTVXLightKey, light.get());
                    c->defaultLight.push_back(std::move(node));
                    changed = true;
                }
            }
            answer = &c->defaultLight;
        } else if (!c->defaultLight.empty()) {
            c->defaultLight.clear();
            changed = true;
        }
    }
    p->flags &= ~kTVXEnginePipelineLightsDirty;
    // Written only when something changed, and only with true: the caller has to start its
    // variable at false. It may be null.
    if (changed && changedOut) *changedOut = true;
    return answer;
}

const std::vector<Ref<TVXNode>>* TVXEngineContextGetLights(TVXEngineContext* c) {
    return _TVXEngineContextGetLights(c, nullptr);
}

// Empties the context but leaves its scene, options and renderer context, so it can be set up
// again. Pipelines and nodes are swapped out under the lock and released after it, for the same
// reason as in the death handlers.
void VXTVX_EngineContextCleanup(TVXEngineContext* c) {
    if (!TVX_CHECK_ARGUMENT(c)) return;
    std::unordered_map<const void*, Ref<TVXEnginePipeline>> dropped;
    std::unordered_map<const void*, Ref<TVXNode>> nodes;
    {
        std::lock_guard<std::recursive_mutex> hold(c->pipelinesLock);
        // Swapping contents leaves the optional set, which matches the geometry observer still
        // being registered; resetting it would make the next request add the observer a second
        // time.
        if (c->geometryNodes) nodes.swap(*c->geometryNodes);
        dropped.swap(c->pipelines);
    }
    dropped.clear();
    nodes.clear();
    TVXEngineContextSetPointOfView(c, nullptr);
    // Removing the resources needs the renderer context, so the rest is skipped without one.
    if (!c->rendererContext) return;
    if (TVXResourceManager* manager = TVXEngineContextGetResourceManager(c))
        TVXResourceManagerRemoveAllResources(manager, c->rendererContext);
    if (c->fxContext) {
        // The FX context gets to clean up with the engine context as argument while the renderer
        // context is still in place, and only then is its reference dropped.
        TVXFXContextCleanup(c->fxContext, c);
        TVXEngineContextSetFXContext(c, nullptr);
    }
}

// Gives a geometry a node of its own, the same one on every call until the geometry dies or the
// context is cleaned up. The map retains the node, so the result is borrowed.
TVXNode* _TVXEngineContextGetGeometryNode(TVXEngineContext* c, TVXGeometry* geometry) {
    if (!TVX_CHECK_ARGUMENT(c) || !TVX_CHECK_ARGUMENT(geometry)) return nullptr;
    std::lock_guard<std::recursive_mutex> hold(c->pipelinesLock);
    // Map and observer come into being together on the first request; contexts that never need
    // such nodes don't listen for geometry deaths.
    if (!c->geometryNodes) {
        c->geometryNodes.emplace();
        TVXNotificationCenterAddObserver(TVXNotificationCenterGetSharedInstance(), c, geometryWillDie,
                                         kTVXNotificationGeometryWillDie, nullptr,
                                         RfNotificationSuspensionBehaviorDeliverImmediately);
    }
    // Indexing inserts an empty entry for a new geometry. If the node can't be made, the entry
    // stays empty, the call returns null and the next call tries again.
    Ref<TVXNode>& node = (*c->geometryNodes)[geometry];
    if (!node) node = TVXNodeCreate();
    return node.get();
}

// The array is released on return, so the node is borrowed from the tree it was found in: retain
// it if the tree may change.
TVXNode* TVXGetFirstNodeWithAttribute(TVXNode* root, const char* key) {
    if (!root || !key) return nullptr;
    Ref<RfArray> found = TVXNodeCopyNodesWithAttribute(root, key, true);
    return found && RfArrayGetCount(found.get()) > 0 ? TVXObjectCast<TVXNode>(RfArrayGetObjectAtIndex(found.get(), 0))
                                                     : nullptr;
}

TVXNode* TVXGetFirstNodeWithCameraAttribute(TVXNode* root) { return TVXGetFirstNodeWithAttribute(root, kTVXCameraKey); }

TVXNode* TVXGetFirstNodeWithLightAttribute(TVXNode* root) { return TVXGetFirstNodeWithAttribute(root, kTVXLightKey); }
