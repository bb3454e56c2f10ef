#pragma once
// The per-OpenGL-context state of the engine's renderer that every rendering call receives: the
// scene it draws and the node it looks from, the renderer context that talks to OpenGL, the FX
// context of the post-processing graph, the rendering options, one pipeline per rendered root
// node, the lights of the current scene and the time at which the scene next wants a frame. Used
// on the thread that owns the OpenGL context, except that nodes may die on any thread: the
// pipelines map is guarded by a recursive lock.

#include <limits>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "engine/core/TVXGeometry.h"
#include "engine/core/TVXNode.h"
#include "engine/core/TVXScene.h"
#include "engine/fx/TVXCommonProfileProgramTree.h"
#include "engine/renderer/TVXEnginePipeline.h"
#include "engine/renderer/TVXFXContext.h"
#include "engine/renderer/TVXRendererContext.h"
#include "engine/renderer/TVXResourceManager.h"
#include "platform/Ks/core/KsValue.h"

struct TVXEngineContextBody;
using TVXEngineContext = RfInstanceOf<TVXEngineContextBody>;

using TVXEngineRenderCallback = void (*)(TVXEngineContext* context, double time);
struct TVXEngineRenderCallbacks {
    TVXEngineRenderCallback willRender;
    TVXEngineRenderCallback didRender;
};

struct TVXEngineContextBody {
    TVXScene* scene;              // retained
    TVXNode* pointOfView;         // retained
    TVXNode* defaultPointOfView;  // retained; a camera made when the scene has none
    TVXEngineRenderCallbacks callbacks;
    void* userInfo;
    TVXRendererContext* rendererContext;  // retained
    TVXFXContext* fxContext;              // retained
    uint8_t delegateRendering;
    std::unordered_map<const void*, Ref<TVXEnginePipeline>> pipelines;  // root node (identity) → pipeline
    std::recursive_mutex pipelinesLock;
    std::optional<KsDictionary> options;
    std::vector<Ref<TVXNode>> defaultLight;  // one node with a point light, while in use
    // geometry (identity) → the hidden node that draws it alone; guarded by the pipelines lock,
    // since geometries die on any thread
    std::optional<std::unordered_map<const void*, Ref<TVXNode>>> geometryNodes;
    Ref<KsObject> elementState;                    // the renderer element state of this context's passes
    Ref<TVXCommonProfileProgramTree> programTree;  // made on first use
    double nextFrameTime;
};

// Option keys (the back-end choices are declared with the renderer context).
extern const char* const kTVXEngineRenderingOptionFrustumCulling;              // "frustumCulling"
extern const char* const kTVXEngineRenderingOptionShowBoundingBoxes;           // "showBoundingBoxes"
extern const char* const kTVXEngineRenderingOptionShowBoundingSpheres;         // "showBoundingSpheres"
extern const char* const kTVXEngineRenderingOptionShowAxis;                    // "showAxis"
extern const char* const kTVXEngineRenderingOptionAlwaysResetModelViewMatrix;  // "alwaysResetModelViewMatrix"
extern const char* const kTVXEngineRenderingOptionForceLighting;               // "defaultLight"
extern const char* const kTVXEngineRenderingOptionUseDefaultCamera;            // "defaultCamera"
extern const char* const kTVXEngineRenderingOptionPostProcessGlow;             // "fs-blur"
extern const char* const kTVXEngineRenderingOptionPostProcessMotionBlur;       // "fs-motionblur"
extern const char* const kTVXEngineRenderingOptionSubsampling;                 // "subsampling"
extern const char* const kTVXEngineRenderingOptionForceSinglePassRendering;    // "singlePass"
extern const char* const kTVXEngineRenderingOptionEnableEdgeSmoothing;         // "edgeSmoothing"
extern const char* const kTVXEngineRenderingOptionEnableSSAO;                  // "SSAO"
extern const char* const kTVXEngineRenderingOptionSSAOParameters;              // "SSAOParameters"
// Scene attribute: when true, textures are limited in size and the default light is forced.
extern const char* const kTVXTriggerOptionsForRealtimeViewer;  // "triggerOptionsForRealtimeViewer"

RfTypeID TVXEngineContextGetTypeID();
// The options become the rendering options (a copy), with "alwaysResetModelViewMatrix" set to
// true and both bounding-volume options to false; the renderer context is made from them, and a
// new FX context is set. The context removes a root's pipeline when the root dies.
Ref<TVXEngineContext> VXTVX_EngineContextCreateWithOptions(const KsDictionary* options);
Ref<TVXEngineContext> VXTVX_EngineContextCreate();
// The same without options, its renderer context given the OpenGL context.
Ref<TVXEngineContext> VXTVX_EngineContextCreateWithGLContext(ZGLContextObj glContext);
Ref<TVXEngineContext> VXTVX_EngineContextCreateWithZGLContextObj(ZGLContextObj glContext);
// A context whose renderer context shares the given one's OpenGL context (and so its GPU
// resources); without options it takes a copy of the given context's rendering options.
Ref<TVXEngineContext> VXTVX_EngineContextCreateSharedContextWithOptions(TVXEngineContext* context,
                                                                        const KsDictionary* options);
Ref<TVXEngineContext> VXTVX_EngineContextCreateSharedContext(TVXEngineContext* context);
void VXTVX_EngineContextSetGLContext(TVXEngineContext* context, ZGLContextObj glContext);
void TVXEngineContextSetZGLContextObj(TVXEngineContext* context, ZGLContextObj glContext);
ZGLContextObj TVXEngineContextGetGLContext(TVXEngineContext* context);
ZGLContextObj TVXEngineContextGetZGLContextObj(TVXEngineContext* context);

TVXRendererContext* VXTVX_EngineContextGetRendererContext(TVXEngineContext* context);
void TVXEngineContextSetRendererContext(TVXEngineContext* context, TVXRendererContext* rendererContext);
TVXFXContext* TVXEngineContextGetFXContext(TVXEngineContext* context);
void TVXEngineContextSetFXContext(TVXEngineContext* context, TVXFXContext* fxContext);
TVXResourceManager* TVXEngineContextGetResourceManager(TVXEngineContext* context);

TVXScene* TVXEngineContextGetScene(TVXEngineContext* context);
// Going from one scene to another clears the point of view first.
void TVXEngineContextSetScene(TVXEngineContext* context, TVXScene* scene);
// Sets the scene, resolves the point of view once and gives the context an FX context when it has
// none. With a scene, the passes are invalidated (rebuilt at the next frame) now and whenever
// kTVXNotificationEngineContextInvalidatePasses is posted for the scene's identifier; without
// one, the context stops listening for it.
void TVXEngineContextSetupWithScene(TVXEngineContext* context, TVXScene* scene);
// A node also clears the default point of view; null keeps it.
void TVXEngineContextSetPointOfView(TVXEngineContext* context, TVXNode* node);
// The set point of view; else the scene's first camera node in tree order (which becomes the set
// one); else, unless "defaultCamera" is present and not true, the default point of view, made for
// the scene on first need. Null without a scene or root.
TVXNode* TVXEngineContextGetPointOfView(TVXEngineContext* context);
TVXNode* TVXEngineContextGetDefaultPointOfView(TVXEngineContext* context);
void TVXEngineContextSetDefaultPointOfView(TVXEngineContext* context, TVXNode* node);

// Null when unset.
const KsValue* TVXEngineContextGetRenderingOptionForKey(TVXEngineContext* context, const char* key);
// Null removes the key.
void TVXEngineContextSetRenderingOptionForKey(TVXEngineContext* context, const char* key, const KsValue* value);
// The default when the key is absent or not a boolean; false when the context has no options.
bool TVXEngineContextGetBooleanOptionForKey(TVXEngineContext* context, const char* key, bool defaultValue);
TVXEngineRenderCallbacks* TVXEngineContextGetRenderCallbacks(TVXEngineContext* context);
void* TVXEngineContextGetUserInfo(TVXEngineContext* context);
void TVXEngineContextSetUserInfo(TVXEngineContext* context, void* userInfo);
// Keeps the earlier of the stored time and the given one; +infinity when no one asked.
void TVXEngineContextSetNextFrameTime(TVXEngineContext* context, double time);
double TVXEngineContextGetNextFrameTime(TVXEngineContext* context);
void TVXEngineContextResetNextFrameTime(TVXEngineContext* context);

// The root's pipeline, made (and observing when asked) on first use when `create` is true; not
// retained for the caller.
TVXEnginePipeline* TVXEngineContextGetEnginePipelineForNode(TVXEngineContext* context, TVXNode* root, bool create,
                                                            bool observe);
TVXEnginePipeline* TVXEngineContextGetSceneEnginePipeline(TVXEngineContext* context, bool create);
// The light nodes to use this frame, or null: the scene's visible, non-black lights; the default
// light (a point light) instead when forced (option or scene attribute "defaultLight", or the
// real-time viewer attribute) and the scene has only ambient lights or none. `changed` is set to
// true when the set of lights changed (never cleared).
const std::vector<Ref<TVXNode>>* _TVXEngineContextGetLights(TVXEngineContext* context, bool* changed);
const std::vector<Ref<TVXNode>>* TVXEngineContextGetLights(TVXEngineContext* context);

// Releases what belongs to the OpenGL context: the pipelines, the point of view (the default one
// stays), the renderer context's resources and the FX context.
void VXTVX_EngineContextCleanup(TVXEngineContext* context);

// The hidden node that draws the geometry on its own, made on first use; it and its pipeline go
// when the geometry dies.
TVXNode* _TVXEngineContextGetGeometryNode(TVXEngineContext* context, TVXGeometry* geometry);

TVXNode* TVXGetFirstNodeWithAttribute(TVXNode* root, const char* key);
TVXNode* TVXGetFirstNodeWithCameraAttribute(TVXNode* root);
TVXNode* TVXGetFirstNodeWithLightAttribute(TVXNode* root);
