/*
 * Forwards setup, render and cleanup calls through a replaceable table of entry points, and
 * supplies a built-in set of entries that draw a scene through an engine context. Creation runs
 * down a chain: options make an engine context, the context and three entries make an adaptor, and
 * the adaptor retains the context. For the built-in engine, setup has to come before rendering,
 * since a frame gives up when the context holds no scene. Each frame works between a push and a
 * pop of the renderer states, so its state changes stay inside the frame.
 */
#include "engine/renderer/TVXEngineAdaptor.h"

#include <atomic>
#include <limits>

#include "engine/renderer/TVXEngineRendering.h"
#include "engine/renderer/TVXFXPassScheduler.h"
#include "engine/renderer/TVXFXScenePasses.h"
#include "engine/renderer/TVXRendererContextFixed.h"

const char* const kTVXFXRenderPassRenderMeshName = "Render mesh";

namespace {

// Frees the entry table and gives up the context. The cleanup entry isn't called here, and
// userInfo is left alone because the adaptor holds it as a plain pointer.
void adaptorFinalize(RfTypeRef object) {
    TVXEngineAdaptor* a = TVXSelf<TVXEngineAdaptor>(object);
    delete a->interface;
    a->interface = nullptr;
    TVXRelease(a->engineContext);
    a->engineContext = nullptr;
}

Ref<RfString> adaptorDescription(RfTypeRef, RfDictionaryRef) { return RfStringCreateWithText("<TVXEngineAdaptor>"); }

const TVXTypeRecord kAdaptorClass = {0,       "TVXEngineAdaptor", nullptr, nullptr, adaptorFinalize, nullptr,
                                     nullptr, adaptorDescription, nullptr};

}  // namespace

RfTypeID TVXEngineAdaptorGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kAdaptorClass);
}

Ref<TVXEngineAdaptor> TVXEngineAdaptorCreateWithEngineContext(TVXEngineContext* context,
                                                              TVXEngineAdaptorSetupFunction setup,
                                                              TVXEngineAdaptorRenderFunction render,
                                                              TVXEngineAdaptorCleanupFunction cleanup) {
    Ref<TVXEngineAdaptor> a = TVXTypeCreateInstance<TVXEngineAdaptorBody>(TVXEngineAdaptorGetTypeID());
    if (!a) return nullptr;
    // The table is allocated per adaptor, so replacing the entries of one adaptor leaves the
    // others as they were.
    a->interface = new TVXEngineAdaptorInterface{setup, render, cleanup};
    TVXAssignRetained(a->engineContext, context);
    return a;
}

Ref<TVXEngineAdaptor> TVXEngineAdaptorCreateWithOptions(TVXEngineAdaptorSetupFunction setup,
                                                        TVXEngineAdaptorRenderFunction render,
                                                        TVXEngineAdaptorCleanupFunction cleanup,
                                                        const KsDictionary* options) {
    // The local reference ends with this function; the context lives on through the adaptor's own
    // retain. When no context can be made, no adaptor is made either.
    Ref<TVXEngineContext> context = VXTVX_EngineContextCreateWithOptions(options);
    if (!context) return nullptr;
    return TVXEngineAdaptorCreateWithEngineContext(context.get(), setup, render, cleanup);
}

Ref<TVXEngineAdaptor> TVXEngineAdaptorCreate(TVXEngineAdaptorSetupFunction setup, TVXEngineAdaptorRenderFunction render,
                                             TVXEngineAdaptorCleanupFunction cleanup) {
    return TVXEngineAdaptorCreateWithOptions(setup, render, cleanup, nullptr);
}

void TVXEngineAdaptorSetInterface(TVXEngineAdaptor* a, const TVXEngineAdaptorInterface* interface) {
    if (!TVX_CHECK_ARGUMENT(a)) return;
    // A null argument writes an empty table instead of deleting it, so the forwarding calls then
    // find null entries and answer false or do nothing.
    if (!a->interface) a->interface = new TVXEngineAdaptorInterface{};
    *a->interface = interface ? *interface : TVXEngineAdaptorInterface {};
}

bool TVXEngineAdaptorSetupEngineWithScene(TVXEngineAdaptor* a, TVXScene* scene, void* reserved) {
    if (!a || !a->interface || !a->interface->setupEngineWithScene) return false;
    return a->interface->setupEngineWithScene(a, scene, reserved);
}

bool TVXEngineAdaptorRender(TVXEngineAdaptor* a, void* reserved, double time) {
    if (!a || !a->interface || !a->interface->render) return false;
    return a->interface->render(a, reserved, time);
}

void TVXEngineAdaptorCleanup(TVXEngineAdaptor* a) {
    if (a && a->interface && a->interface->cleanup) a->interface->cleanup(a);
}

TVXEngineContext* TVXEngineAdaptorGetContext(TVXEngineAdaptor* a) {
    return TVX_CHECK_ARGUMENT(a) ? a->engineContext : nullptr;
}

void* TVXEngineAdaptorGetUserInfo(TVXEngineAdaptor* a) { return TVX_CHECK_ARGUMENT(a) ? a->userInfo : nullptr; }

void TVXEngineAdaptorSetUserInfo(TVXEngineAdaptor* a, void* userInfo) {
    if (TVX_CHECK_ARGUMENT(a)) a->userInfo = userInfo;
}

// --- the built-in engine ------------------------------------------------------------------------

Ref<TVXEngineAdaptor> TVXOrvaneEngineCreateWithOptions(const KsDictionary* options) {
    // Static, so the memory outlives the call and the profiler can go on using it. All built-in
    // adaptors share this one buffer, and each creation hands it over again.
    static char profile[8192];
    TVXProfilerCreate(profile, sizeof profile);
    TVXProfilerEnable(true);
    return TVXEngineAdaptorCreateWithOptions(TVXOrvaneEngineSetupEngineWithScene, TVXOrvaneEngineRenderScene,
                                             TVXOrvaneEngineCleanup, options);
}

Ref<TVXEngineAdaptor> TVXOrvaneEngineCreate() { return TVXOrvaneEngineCreateWithOptions(nullptr); }

Ref<TVXEngineAdaptor> TVXCreateBuiltInOrvaneEngine() { return TVXOrvaneEngineCreateWithOptions(nullptr); }

// Succeeds whenever there is a context, even with a null scene; the missing scene shows up later
// as a false answer from rendering.
bool TVXOrvaneEngineSetupEngineWithScene(TVXEngineAdaptor* a, TVXScene* scene, void*) {
    TVXEngineContext* e = TVXEngineAdaptorGetContext(a);
    if (!e) return false;
    TVXEngineContextSetupWithScene(e, scene);
    // Only a real Boolean counts: a number 1 stored under this key fails the type check and leaves
    // the texture limit alone.
    RfTypeRef realtime = scene ? TVXSceneGetAttribute(scene, kTVXTriggerOptionsForRealtimeViewer) : nullptr;
    if (realtime && RfGetTypeID(realtime) == RfBooleanGetTypeID() && RfBooleanGetValue(realtime) && e->rendererContext)
        TVXRendererContextSetMaxTextureSize(e->rendererContext, 1024, 1024);
    return true;
}

bool TVXOrvaneEngineRenderScene(TVXEngineAdaptor* a, void*, double time) {
    TVXEngineContext* e = TVXEngineAdaptorGetContext(a);
    if (!e) return false;
    // Reset ahead of the scene check, so a call without a scene also leaves infinity.
    // TVXEngineContextSetNextFrameTime only lowers the value, so without this an earlier frame's
    // time would stick.
    e->nextFrameTime = std::numeric_limits<double>::infinity();
    if (!e->scene || !e->rendererContext) return false;
    TVXRendererContext* rc = e->rendererContext;
    TVXRendererContextResetStats(rc);
    // Push comes before reset: the pop at the end then brings back the states from before the
    // frame, not the reset ones.
    TVXRendererContextPushAllStates(rc);
    TVXRendererContextResetAllStates(rc);
    // Looks up without creating: a root with no pipeline yet has no queue to apply. Queued changes
    // go in before the passes, which would otherwise draw the old state.
    if (TVXNode* root = VXTVX_SceneGetRootNode(e->scene))
        if (TVXEnginePipeline* p = TVXEngineContextGetEnginePipelineForNode(e, root, false, false))
            TVXEnginePipelineApplyNotificationQueue(p);
    TVXRendererContextSetDefaultOptions(rc);
    TVXFXProcessPasses(e, time);
    TVXRendererContextPopAllStates(rc);
    return true;
}

// The engine context is cleaned up before the profiler, which is closed even when the adaptor has
// no context.
void TVXOrvaneEngineCleanup(TVXEngineAdaptor* a) {
    if (TVXEngineContext* e = TVXEngineAdaptorGetContext(a)) VXTVX_EngineContextCleanup(e);
    TVXProfilerCleanup();
}
