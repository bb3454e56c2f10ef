#pragma once
// The front object through which an owner drives rendering: an engine context and an interface of
// three entry points (set up with a scene, render a frame, clean up). The built-in engine fills the
// interface with its own functions: a frame runs the passes of the engine context's FX context,
// whose scene pass draws the scene's node tree.

#include "engine/renderer/TVXEngineContext.h"

struct TVXEngineAdaptorBody;
using TVXEngineAdaptor = RfInstanceOf<TVXEngineAdaptorBody>;

// The reserved arguments are passed as null.
struct TVXEngineAdaptorInterface {
    bool (*setupEngineWithScene)(TVXEngineAdaptor* adaptor, TVXScene* scene, void* reserved);
    bool (*render)(TVXEngineAdaptor* adaptor, void* reserved, double time);
    void (*cleanup)(TVXEngineAdaptor* adaptor);
};

struct TVXEngineAdaptorBody {
    TVXEngineAdaptorInterface* interface;  // owned
    TVXEngineContext* engineContext;       // retained
    void* userInfo;
};

using TVXEngineAdaptorSetupFunction = bool (*)(TVXEngineAdaptor*, TVXScene*, void*);
using TVXEngineAdaptorRenderFunction = bool (*)(TVXEngineAdaptor*, void*, double);
using TVXEngineAdaptorCleanupFunction = void (*)(TVXEngineAdaptor*);

RfTypeID TVXEngineAdaptorGetTypeID();
Ref<TVXEngineAdaptor> TVXEngineAdaptorCreateWithEngineContext(TVXEngineContext* context,
                                                              TVXEngineAdaptorSetupFunction setup,
                                                              TVXEngineAdaptorRenderFunction render,
                                                              TVXEngineAdaptorCleanupFunction cleanup);
// Over a new engine context made with the options, which the adaptor alone holds.
Ref<TVXEngineAdaptor> TVXEngineAdaptorCreateWithOptions(TVXEngineAdaptorSetupFunction setup,
                                                        TVXEngineAdaptorRenderFunction render,
                                                        TVXEngineAdaptorCleanupFunction cleanup,
                                                        const KsDictionary* options);
Ref<TVXEngineAdaptor> TVXEngineAdaptorCreate(TVXEngineAdaptorSetupFunction setup, TVXEngineAdaptorRenderFunction render,
                                             TVXEngineAdaptorCleanupFunction cleanup);
// The adaptor's own record takes the entries of the given one (null empties it); the caller keeps
// its record.
void TVXEngineAdaptorSetInterface(TVXEngineAdaptor* adaptor, const TVXEngineAdaptorInterface* interface);
// The entry's answer; false without an adaptor or an entry.
bool TVXEngineAdaptorSetupEngineWithScene(TVXEngineAdaptor* adaptor, TVXScene* scene, void* reserved);
bool TVXEngineAdaptorRender(TVXEngineAdaptor* adaptor, void* reserved, double time);
void TVXEngineAdaptorCleanup(TVXEngineAdaptor* adaptor);
TVXEngineContext* TVXEngineAdaptorGetContext(TVXEngineAdaptor* adaptor);
void* TVXEngineAdaptorGetUserInfo(TVXEngineAdaptor* adaptor);
void TVXEngineAdaptorSetUserInfo(TVXEngineAdaptor* adaptor, void* userInfo);

// --- the built-in engine ------------------------------------------------------------------------

Ref<TVXEngineAdaptor> TVXOrvaneEngineCreateWithOptions(const KsDictionary* options);
Ref<TVXEngineAdaptor> TVXOrvaneEngineCreate();
Ref<TVXEngineAdaptor> TVXCreateBuiltInOrvaneEngine();
// Sets the scene up on the engine context; a scene whose "triggerOptionsForRealtimeViewer" is true
// limits textures to 1024 × 1024. True.
bool TVXOrvaneEngineSetupEngineWithScene(TVXEngineAdaptor* adaptor, TVXScene* scene, void* reserved);
// One frame: the next-frame time starts at +infinity, the scene's recorded changes are applied and
// the passes run, within the renderer context's saved and reset states. False without a scene.
bool TVXOrvaneEngineRenderScene(TVXEngineAdaptor* adaptor, void* reserved, double time);
void TVXOrvaneEngineCleanup(TVXEngineAdaptor* adaptor);

// The name of the scene pass the built-in engine draws the scene with.
extern const char* const kTVXFXRenderPassRenderMeshName;  // "Render mesh"
