/*
 * Drives an engine adaptor for one scene: it keeps the playback clock, the point of view and the
 * off-screen buffers, and turns a draw request into engine calls. A frame goes from render, which
 * advances the clock, to drawInGLContext, which applies animations, renders, and runs the
 * animation callbacks once its locks are released. During the render the engine calls back through
 * the context's user info, which leads to this object and on to its delegate. The point of view
 * and the current time are set by posted commands that end in _TVXCommandApplyFunc. Code that
 * needs several locks takes them in the order GL context, renderer, transaction, scene.
 */
#include "scene/VXKMV_Renderer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "engine/animation/TVXAnimationManager.h"
#include "engine/core/TVXCamera.h"
#include "engine/core/TVXNotificationCenter.h"
#include "engine/core/TVXTextureSampler.h"
#include "engine/fx/TVXFXDeformers.h"
#include "engine/math/TVXMatrix4x4.h"
#include "engine/renderer/TVXEngineAdaptor.h"
#include "engine/renderer/TVXEngineContextResources.h"
#include "engine/renderer/TVXEngineRendering.h"
#include "engine/renderer/TVXFXPassScheduler.h"
#include "engine/renderer/TVXRendererContextFixed.h"
#include "engine/renderer/TVXRendererContextFramebuffers.h"
#include "engine/renderer/TVXRendererContextTextures.h"
#include "engine/utilities/TVXHitTest.h"
#include "platform/Ks/core/KsClock.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/Ly/LyTransform.h"
#include "scene/VXKMV_Attachments.h"
#include "scene/VXKMV_ImageUtilities.h"
#include "scene/VXKMV_KitUtilities.h"
#include "scene/VXKMV_Material.h"
#include "scene/VXKMV_Transaction.h"

KS_DEFINE_CLASS(VXKMV_Renderer, KsObject, nullptr)

const char* const VXKMV_RendererForceFixedPipelineKey = "forceFixedPipeline";
const char* const VXKMV_RendererIDKey = "rendererID";
const char* const VXKMV_RendererOpenGL = "rendererOpenGL";
const char* const VXKMV_RendererGLSL = "rendererGLSL";
const char* const VXKMV_RendererOffscreenSampleCountKey = "VXKMV_RendererOffscreenSampleCount";
const char* const VXKMV_AttachTextureNotification = "VXKMV_AttachTextureNotification";
const char* const VXKMV_DetachTextureNotification = "VXKMV_DetachTextureNotification";
const char* const VXKMV_AttachShaderNotification = "VXKMV_AttachShaderNotification";
const char* const VXKMV_DetachShaderNotification = "VXKMV_DetachShaderNotification";
const char* const VXKMV_ContextKey = "VXKMV_ContextKey";
const char* const VXKMV_MaterialPropertyKey = "VXKMV_MaterialPropertyKey";
const char* const VXKMV_MaterialKey = "VXKMV_MaterialKey";
const char* const VXKMV_TextureKey = "VXKMV_TextureKey";
const char* const VXKMV_ShaderKey = "VXKMV_ShaderKey";

namespace {

// The numbers travel with the posted commands; _TVXCommandApplyFunc tells the two apart by them
// and ignores other values.
enum : uint64_t { kCommandPointOfView = 0, kCommandCurrentTime = 1 };

TVXMatrix4x4 identity() {
    TVXMatrix4x4 m;
    TVXMatrix4x4MakeIdentity(&m);
    return m;
}

// Passes of one jittered draw after the plain one.
constexpr int kJitteringPasses = 81;

}  // namespace

// The renderer's state, apart from its class so that the header stays small.
struct VXKMV_RendererReserved {
    Ref<VXKMV_Scene> _scene;
    double _currentTime = 0;
    // System time of the last clock update. Zero means that there was none since play, so the
    // first update after play only records the time and does not move the clock.
    double _lastTime = 0;
    // Infinity until a draw stores the engine's answer here.
    double _nextFrameTime = std::numeric_limits<double>::infinity();
    bool _playing = false;
    bool _loops = true;
    WeakRef<KsObject> _delegate;
    Ref<VXKMV_RendererCameraModifier> _cameraModifier;
    ZGLContextObj _glContext = nullptr;  // not owned
    Ref<TVXFXRenderTarget> _offscreenDepthTarget;
    Ref<TVXFXRenderTarget> _offscreenColorTarget;
    Ref<TVXFramebuffer> _offscreenFrameBuffer;
    // This target and the secondary framebuffer exist only with multisampling: the frame is
    // resolved into them before its pixels are read.
    Ref<TVXFXRenderTarget> _offscreenTextureTarget;
    Ref<TVXFramebuffer> _offscreenSecondaryFrameBuffer;
    bool _rendersOffscreen = false;
    bool _offscreenUsesMultisamples = false;
    bool _jitteringEnabled = false;
    Ref<DyColor> _backgroundColor;
    // The components of _backgroundColor, kept in step by setBackgroundColor; four zeros without a
    // colour.
    float _vecColor[4] = {0, 0, 0, 0};
    Ref<ZGLContext> _offscreenGLContext;
    bool _warmUpResourcesWhenLoadingScene = false;
    bool _privateRenderer = false;
    Ref<TVXEngineAdaptor> _engine;
    // A cache of the engine's point of view, dropped when the scene changes and filled again by
    // pointOfView.
    Ref<VXKMV_Node> _pointOfView;
    // Recursive because a draw holds it while the engine calls the delegate, and the delegate may
    // call methods of this renderer that take it again.
    std::recursive_mutex _lock;
    std::function<bool(void*)> _warmUpAbortHandler;  // set while a warm-up runs

    // Frees the off-screen buffers and context, then hands the adaptor back to the engine.
    void cleanup();
};

// The off-screen objects are deleted through the engine's renderer context while their GL context
// still exists and is locked; releasing the context first would leave nothing to delete them with.
// The adaptor is cleaned up in the same stretch and then parted from that GL context. The last
// block lets go of the adaptor, under the lock of the caller's context if there is one.
void VXKMV_RendererReserved::cleanup() {
    TVXEngineContext* e = _engine ? TVXEngineAdaptorGetContext(_engine.get()) : nullptr;
    if (_rendersOffscreen && _offscreenGLContext) {
        ZGLLockContext(_offscreenGLContext.get());
        if (TVXRendererContext* rc = e ? VXTVX_EngineContextGetRendererContext(e) : nullptr) {
            if (_offscreenFrameBuffer) TVXRendererContextDeleteFramebuffer(rc, _offscreenFrameBuffer.get());
            if (_offscreenSecondaryFrameBuffer)
                TVXRendererContextDeleteFramebuffer(rc, _offscreenSecondaryFrameBuffer.get());
            if (_offscreenTextureTarget) TVXRendererContextDeleteFXRenderTarget(rc, _offscreenTextureTarget.get());
            if (_offscreenDepthTarget) TVXRendererContextDeleteFXRenderTarget(rc, _offscreenDepthTarget.get());
            if (_offscreenColorTarget) TVXRendererContextDeleteFXRenderTarget(rc, _offscreenColorTarget.get());
        }
        _offscreenFrameBuffer = nullptr;
        _offscreenSecondaryFrameBuffer = nullptr;
        _offscreenTextureTarget = nullptr;
        _offscreenDepthTarget = nullptr;
        _offscreenColorTarget = nullptr;
        if (_engine) {
            TVXEngineAdaptorCleanup(_engine.get());
            if (e) VXTVX_EngineContextSetGLContext(e, nullptr);
        }
        ZGLUnlockContext(_offscreenGLContext.get());
        // copySnapshotWithSize stores the off-screen context in _glContext as a bare pointer. It
        // has to be cleared before the owning reference goes, or the block below would lock a
        // context that no longer exists.
        if (_glContext == _offscreenGLContext.get()) _glContext = nullptr;
        _offscreenGLContext = nullptr;
    }
    if (_engine) {
        if (_glContext) ZGLLockContext(_glContext);
        TVXEngineAdaptorCleanup(_engine.get());
        if (_glContext) ZGLUnlockContext(_glContext);
        _engine = nullptr;
    }
}

namespace {

// The user info is set at creation and in setEngine, and cleared when the renderer leaves the
// context, so null here means that no renderer is attached and the callbacks do nothing.
VXKMV_Renderer* rendererOf(TVXEngineContext* context) {
    return context ? static_cast<VXKMV_Renderer*>(TVXEngineContextGetUserInfo(context)) : nullptr;
}

// The engine's time argument is ignored, because willRenderScene hands the delegate the renderer's
// own clock. The scene comes from the engine context, and its wrapper is held for the length of
// the call.
void willRenderCallback(TVXEngineContext* context, double) {
    VXKMV_Renderer* r = rendererOf(context);
    if (!r) return;
    TVXScene* s = TVXEngineContextGetScene(context);
    Ref<VXKMV_Scene> scene = s ? VXKMV_Scene::sceneWithSceneRef(s) : nullptr;
    r->willRenderScene(scene.get());
}

void didRenderCallback(TVXEngineContext* context, double) {
    VXKMV_Renderer* r = rendererOf(context);
    if (!r) return;
    TVXScene* s = TVXEngineContextGetScene(context);
    Ref<VXKMV_Scene> scene = s ? VXKMV_Scene::sceneWithSceneRef(s) : nullptr;
    r->didRenderScene(scene.get());
}

bool warmUpAbortCallback(TVXEngineContext* context);

// The object of a notification's user-info entry, or null.
template <class T>
T* entryObject(const KsDictionary& info, const char* key) {
    // A missing key and an object of another class both end as null, so the notification handlers
    // have one test to make.
    const KsValue* v = info.find(key);
    return v ? dynamic_cast<T*>(v->getIfObject()) : nullptr;
}

// A matrix of a node's transform as the compositor's value.
KsValue transformValue(const TVXMatrix4x4& m) { return LyTransformToValue(LyTransformFromTVXMatrix4x4(m)); }

// NaN counts as different.
bool differ(double a, double b) { return !(a == b); }
bool notZero(double v) { return !(v == 0); }

}  // namespace

// --- creation ----------------------------------------------------------------------------------

VXKMV_Renderer::VXKMV_Renderer(const KsDictionary* options, bool isPrivate)
    : _reserved(std::make_unique<VXKMV_RendererReserved>()) {
    VXKMV_RendererReserved& r = *_reserved;
    // Without an adaptor or context the renderer still comes into being, and only an error is
    // logged. That is why the methods below ask for engineContext and test it before they work.
    r._engine = TVXOrvaneEngineCreateWithOptions(options);
    if (r._engine) _setupCallbacks(r._engine.get());
    if (TVXEngineContext* e = engineContext()) {
        VXTVX_RendererContextSetEnableTransformsStack(VXTVX_EngineContextGetRendererContext(e), true);
        const KsValue yes(true);
        TVXEngineContextSetRenderingOptionForKey(e, kTVXEngineRenderingOptionFrustumCulling, &yes);
        // The static engine callbacks find this object through the user info. It is a plain
        // pointer, so whoever parts the renderer from the context must clear it.
        TVXEngineContextSetUserInfo(e, this);
    } else {
        VXKMV_LOG_ERR("VXKMV_Renderer::init - no engine context");
    }
    // The handlers capture this without holding it, so the destructor has to remove the observer
    // before anything else goes. The null object means that notices from every sender arrive; the
    // handlers filter them by GL context.
    KsNotificationCenter& center = KsNotificationCenter::defaultCenter();
    center.addObserver(this, std::string(VXKMV_AttachTextureNotification), nullptr,
                       [this](const KsNotification& n) { _attachTexture(n.userInfo()); });
    center.addObserver(this, std::string(VXKMV_DetachTextureNotification), nullptr,
                       [this](const KsNotification& n) { _detachTexture(n.userInfo()); });
    center.addObserver(this, std::string(VXKMV_AttachShaderNotification), nullptr,
                       [this](const KsNotification& n) { _attachShader(n.userInfo()); });
    center.addObserver(this, std::string(VXKMV_DetachShaderNotification), nullptr,
                       [this](const KsNotification& n) { _detachShader(n.userInfo()); });
    r._privateRenderer = isPrivate;
}

// A private renderer reports to its camera modifier and to a VXKMV_SceneRendererHost, where a
// public one reports to a VXKMV_SceneRendererDelegate. A private one also draws without the
// transaction lock and without jittering.
Ref<VXKMV_Renderer> VXKMV_Renderer::make(const KsDictionary* options) {
    return Ref<VXKMV_Renderer>::adopt(new VXKMV_Renderer(options, true));
}

Ref<VXKMV_Renderer> VXKMV_Renderer::makePublic(const KsDictionary* options) {
    return Ref<VXKMV_Renderer>::adopt(new VXKMV_Renderer(options, false));
}

// The caller keeps ownership of the context. The destructor locks it once more to clean up the
// adaptor, so it must outlive the renderer.
Ref<VXKMV_Renderer> VXKMV_Renderer::rendererWithContext(ZGLContextObj context, const KsDictionary* options) {
    Ref<VXKMV_Renderer> r = makePublic(options);
    r->setContext(context);
    return r;
}

// A renderer is returned even if the off-screen set-up stopped early; copySnapshotWithSize then
// finds no GL context and answers null.
Ref<VXKMV_Renderer> VXKMV_Renderer::makeOffscreen(double width, double height, const KsDictionary* options) {
    Ref<VXKMV_Renderer> r = makePublic(options);
    r->setupOffscreen(width, height, options);
    return r;
}

// The order counts: first no notice can arrive any more, then the engine forgets this object, and
// only then is the adaptor torn down, so a callback fired during cleanup finds no renderer.
VXKMV_Renderer::~VXKMV_Renderer() {
    KsNotificationCenter::defaultCenter().removeObserver(this);
    _reserved->_cameraModifier = nullptr;
    if (TVXEngineContext* e = engineContext()) TVXEngineContextSetUserInfo(e, nullptr);
    _reserved->cleanup();
}

void VXKMV_Renderer::_setupCallbacks(TVXEngineAdaptor* engine) {
    TVXEngineContext* e = TVXEngineAdaptorGetContext(engine);
    TVXEngineRenderCallbacks* callbacks = e ? TVXEngineContextGetRenderCallbacks(e) : nullptr;
    if (!callbacks) return;
    // Only empty slots are filled. Callbacks that are already installed on the context stay in
    // place, and the renderer's own are then not called for that event.
    if (!callbacks->willRender) callbacks->willRender = willRenderCallback;
    if (!callbacks->didRender) callbacks->didRender = didRenderCallback;
}

// --- engine and context ------------------------------------------------------------------------

void VXKMV_Renderer::_setViewportSize(double width, double height) {
    // glViewport acts on the GL context that is current and drops fractions of a pixel. The engine
    // gets its own copy of the size, which hitTest and getViewportSize read back later.
    glViewport(0, 0, GLsizei(width), GLsizei(height));
    if (TVXEngineContext* e = engineContext()) {
        const double viewport[4] = {0, 0, width, height};
        TVXRendererContextSetViewport(VXTVX_EngineContextGetRendererContext(e), viewport);
    }
}

TVXEngineContext* VXKMV_Renderer::engineContext() const {
    return _reserved->_engine ? TVXEngineAdaptorGetContext(_reserved->_engine.get()) : nullptr;
}

TVXEngineAdaptor* VXKMV_Renderer::engine() const { return _reserved->_engine.get(); }

void VXKMV_Renderer::setEngine(TVXEngineAdaptor* engine) {
    VXKMV_RendererReserved& r = *_reserved;
    if (engine == r._engine.get()) return;
    ZGLContextObj gl = r._glContext;
    // The GL context is locked before the renderer, as in drawInGLContext; the reverse order could
    // deadlock with a thread that is drawing. The local copy makes sure that the context unlocked
    // at the end is the one locked here.
    if (gl) ZGLLockContext(gl);
    {
        std::lock_guard<std::recursive_mutex> hold(r._lock);
        if (engine) {
            TVXEngineContext* oldContext = engineContext();
            TVXEngineContext* newContext = TVXEngineAdaptorGetContext(engine);
            if (oldContext) {
                TVXEngineAdaptorCleanup(engine);
                // The new context takes over the old one's scene, so a change of adaptor does not
                // change what is drawn. Without an old context the new one keeps the scene it came
                // with.
                if (newContext && newContext != oldContext &&
                    TVXEngineContextGetScene(oldContext) != TVXEngineContextGetScene(newContext))
                    TVXEngineContextSetScene(newContext, TVXEngineContextGetScene(oldContext));
            }
            TVXEngineAdaptorSetupEngineWithScene(engine, newContext ? TVXEngineContextGetScene(newContext) : nullptr,
                                                 nullptr);
        }
        // This has to come before the assignment: afterwards engineContext answers the new
        // context, and the old one would go on pointing at a renderer that no longer drives it.
        if (TVXEngineContext* old = engineContext()) TVXEngineContextSetUserInfo(old, nullptr);
        r._engine = engine;
        if (engine) {
            _setupCallbacks(engine);
            if (TVXEngineContext* e = engineContext()) TVXEngineContextSetUserInfo(e, this);
        }
    }
    if (gl) ZGLUnlockContext(gl);
}

// An off-screen context wins over one given through setContext. Both conditions are tested because
// setupOffscreen raises the flag before it knows whether a context can be made.
ZGLContextObj VXKMV_Renderer::context() const {
    return _reserved->_rendersOffscreen && _reserved->_offscreenGLContext ? _reserved->_offscreenGLContext.get()
                                                                          : _reserved->_glContext;
}

// The notification handlers compare this context with the sender's to see whether the two share GL
// objects.
ZGLContextObj VXKMV_Renderer::ownContext() const {
    return _reserved->_offscreenGLContext ? _reserved->_offscreenGLContext.get() : _reserved->_glContext;
}

void VXKMV_Renderer::setContext(ZGLContextObj context) {
    VXKMV_RendererReserved& r = *_reserved;
    TVXEngineContext* e = engineContext();
    // drawInGLContext comes through here on every draw, so the test for the same context matters:
    // without it the passes would be invalidated for each frame. Without an engine context the new
    // GL context is not stored either.
    if (!e || context == r._glContext) return;
    r._glContext = context;
    TVXRendererContextSetGLContext(VXTVX_EngineContextGetRendererContext(e), context);
    TVXFXInvalidatePasses(e);
}

void VXKMV_Renderer::lock() { _reserved->_lock.lock(); }
void VXKMV_Renderer::unlock() { _reserved->_lock.unlock(); }
bool VXKMV_Renderer::isPrivateRenderer() const { return _reserved->_privateRenderer; }

TVXScene* VXKMV_Renderer::sceneRef() const { return _reserved->_scene ? _reserved->_scene->sceneRef() : nullptr; }

// --- scene ---------------------------------------------------------------------------------------

Ref<VXKMV_Scene> VXKMV_Renderer::scene() const { return _reserved->_scene; }

void VXKMV_Renderer::setScene(VXKMV_Scene* scene) {
    VXKMV_RendererReserved& r = *_reserved;
    if (scene == r._scene.get()) return;
    ZGLContextObj gl = r._glContext;
    // Same lock order as in setEngine, with the scene lock taken last, in sceneDidChange.
    if (gl) ZGLLockContext(gl);
    {
        std::lock_guard<std::recursive_mutex> hold(r._lock);
        _setScene(scene);
    }
    if (gl) ZGLUnlockContext(gl);
}

void VXKMV_Renderer::_setScene(VXKMV_Scene* scene) {
    sceneWillChange();
    _reserved->_scene = scene;
    sceneDidChange();
}

// The cached node belongs to the scene that is leaving. Once it is dropped, the next call of
// pointOfView wraps whatever node the engine uses by then.
void VXKMV_Renderer::sceneWillChange() { _reserved->_pointOfView = nullptr; }

void VXKMV_Renderer::sceneDidChange() {
    VXKMV_RendererReserved& r = *_reserved;
    if (!r._engine) return;
    TVXScene* s = sceneRef();
    if (!s) {
        TVXEngineAdaptorSetupEngineWithScene(r._engine.get(), nullptr, nullptr);
        return;
    }
    // The scene stays locked during set-up and warm-up. warmUpScene locks the same scene again on
    // this thread, so the scene lock has to allow nesting.
    VXKMV_SceneLocker hold(s);
    TVXEngineAdaptorSetupEngineWithScene(r._engine.get(), s, nullptr);
    // With this flag on, a GL context should be set before the scene, because warmUpScene asserts
    // that there is one.
    if (r._warmUpResourcesWhenLoadingScene) warmUpScene(r._scene.get(), nullptr);
}

// --- point of view -----------------------------------------------------------------------------

Ref<VXKMV_Node> VXKMV_Renderer::pointOfView() {
    VXKMV_RendererReserved& r = *_reserved;
    // Asks the engine only while the cache is empty, and so also finds a point of view that was
    // not set through this class. A null answer is not kept, so the next call asks again.
    if (!r._pointOfView) {
        if (TVXEngineContext* e = engineContext())
            if (TVXNode* pov = TVXEngineContextGetPointOfView(e)) r._pointOfView = VXKMV_Node::nodeWithNodeRef(pov);
    }
    return r._pointOfView;
}

void VXKMV_Renderer::setPointOfView(VXKMV_Node* node) {
    VXKMV_RendererReserved& r = *_reserved;
    if (node == r._pointOfView.get()) return;
    if (node && node->isPresentationInstance())
        VXKMV_RAISE_ASSERT("[pov isPresentationInstance]== 0", "can't set a presentation instance as a point of view");
    // Both are read before the field is overwritten, since they give the place and lens from which
    // the animation starts. The presentation node shows where the view is now, even in the middle
    // of an earlier animation.
    Ref<VXKMV_Node> old = pointOfView();
    Ref<VXKMV_Node> oldPresentation = old ? old->presentationNode() : nullptr;
    r._pointOfView = node;

    const double duration = VXKMV_Transaction::animationDuration();
    // The view jumps without animation when there is no new or old node, when actions are disabled
    // or when the duration is zero.
    const bool animated = node && !VXKMV_Transaction::disableActions() && duration > 0 && old;
    TVXMatrix4x4 oldWorld = identity();
    if (animated && oldPresentation) oldWorld = oldPresentation->worldTransform();

    // The switch and its animations go into one transaction, so that they belong together as a
    // single change.
    VXKMV_Transaction::begin();
    TVXEngineContext* e = engineContext();
    VXKMV_Transaction::postCommandWithContext(e ? TVXEngineContextGetScene(e) : nullptr, this, kCommandPointOfView,
                                              node ? node->nodeRef() : nullptr, nullptr, true, _TVXCommandApplyFunc);
    if (animated) {
        Ref<LyMediaTimingFunction> timing = VXKMV_KitGetImplicitAnimationTimingFunction();
        // Each animation is additive: it runs from the difference between old and new down to
        // nothing, which is zero for a number and identity for the matrix. The node's own values
        // are not rewritten, and the view ends on them.
        auto add = [&](const std::string& keyPath, KsValue from, KsValue to) {
            Ref<LyBasicAnimation> a = LyBasicAnimation::animationWithKeyPath(keyPath);
            a->setAdditive(true);
            a->setDuration(duration);
            a->setTimingFunction(timing);
            a->setFromValue(std::move(from));
            a->setToValue(std::move(to));
            node->addAnimation(a.get());
        };
        // The transform that puts the new node where the old point of view was, relative to its
        // own transform. A missing presentation node or a singular matrix leaves the transform
        // where it is.
        Ref<VXKMV_Node> newPresentation = node->presentationNode();
        VXKMV_Node* parent = node->parentNode();
        Ref<VXKMV_Node> parentPresentation = parent ? parent->presentationNode() : nullptr;
        TVXMatrix4x4 invL = identity(), invP = identity();
        bool movable = oldPresentation && newPresentation;
        if (movable) {
            const TVXMatrix4x4 local = newPresentation->transform();
            movable = TVXMatrix4x4Invert(&local, &invL);
        }
        if (movable && parent) {
            movable = parentPresentation != nullptr;
            if (movable) {
                const TVXMatrix4x4 pw = parentPresentation->worldTransform();
                movable = TVXMatrix4x4Invert(&pw, &invP);
            }
        }
        // An example with shifts along x only: the old view is at world 10, the new node at local
        // 2 under a parent at world 3. Removing the parent gives 7, removing the node's own 2
        // gives 5. The animation starts at offset 5, which is world 10, and ends at offset 0,
        // which is world 5.
        if (movable) {
            TVXMatrix4x4 m, from;
            TVXMatrix4x4Mult(&oldWorld, &invP, &m);
            TVXMatrix4x4Mult(&invL, &m, &from);
            add("transform", transformValue(from), transformValue(identity()));
        }
        Ref<VXKMV_Camera> oldCamera = oldPresentation ? oldPresentation->camera() : nullptr;
        Ref<VXKMV_Camera> newCamera = newPresentation ? newPresentation->camera() : nullptr;
        if (oldCamera && newCamera) {
            // A lens value is animated only if old and new differ. With an old yFov of 60 and a
            // new one of 45 the offset runs from 15 to 0, so the picture starts at 60 and settles
            // at 45. The last argument skips the value when either side is zero.
            auto lens = [&](const char* keyPath, double o, double n, bool needNonZero) {
                if (!differ(o, n) || (needNonZero && (!notZero(o) || !notZero(n)))) return;
                add(keyPath, KsValue(o - n), KsValue(0.0));
            };
            lens("camera.xFov", oldCamera->xFov(), newCamera->xFov(), true);
            lens("camera.yFov", oldCamera->yFov(), newCamera->yFov(), true);
            // The magnifications are compared only when both cameras are orthographic.
            if (oldCamera->usesOrthographicProjection() && newCamera->usesOrthographicProjection()) {
                lens("camera.xMag", oldCamera->xMag(), newCamera->xMag(), true);
                lens("camera.yMag", oldCamera->yMag(), newCamera->yMag(), true);
            }
            // Zero is accepted as a start or an end for these two, unlike for the angles above.
            lens("camera.focalDistance", oldCamera->focalDistance(), newCamera->focalDistance(), false);
            lens("camera.aperture", oldCamera->aperture(), newCamera->aperture(), false);
        }
    }
    VXKMV_Transaction::commit();
}

// Runs when the posted commands are applied, not when the setter is called. An object of another
// class or an unknown command is ignored, and a current-time command without a number sets the
// clock to 0.
void VXKMV_Renderer::_TVXCommandApplyFunc(RfTypeRef object, uint64_t commandID, RfTypeRef argument, double) {
    auto* r = dynamic_cast<VXKMV_Renderer*>(const_cast<KsObject*>(object));
    if (!r) return;
    if (commandID == kCommandCurrentTime) {
        float t = 0;
        if (argument) RfNumberGetValue(argument, kRfNumberFloat32Type, &t);
        r->_setCurrentTime(t);
        return;
    }
    if (commandID != kCommandPointOfView) return;
    TVXEngineContext* e = r->engineContext();
    if (!e) return;
    // A missing node and a node without a camera both count as having no depth of field.
    auto hasDepthOfField = [](TVXNode* n) {
        TVXCamera* c = n ? TVXObjectCast<TVXCamera>(TVXNodeGetAttribute(n, kTVXCameraKey)) : nullptr;
        return c && TVXCameraHasDepthOfField(c);
    };
    // Has to be read before the switch, which overwrites the engine's point of view. The passes
    // are invalidated only if this answer changes, for example when going from a plain camera to
    // one with depth of field; other switches keep them.
    const bool before = hasDepthOfField(e->pointOfView);
    auto* node = argument ? TVXObjectCast<TVXNode>(argument) : nullptr;
    TVXEngineContextSetPointOfView(e, node);
    if (hasDepthOfField(node) != before)
        TVXNotificationCenterPostNotification(TVXNotificationCenterGetSharedInstance(),
                                              kTVXNotificationEngineContextInvalidatePasses,
                                              node ? TVXGetSceneID(node) : nullptr, nullptr, true);
}

// --- lighting, camera, background --------------------------------------------------------------

bool VXKMV_Renderer::autoenablesDefaultLighting() {
    std::lock_guard<std::recursive_mutex> hold(_reserved->_lock);
    TVXEngineContext* e = engineContext();
    if (!e) {
        VXKMV_LOG_ERR("autoenablesDefaultLighting: renderer has no context");
        return false;
    }
    // An option that was never set, or that holds something other than a boolean, reads as off.
    const KsValue* v = TVXEngineContextGetRenderingOptionForKey(e, kTVXEngineRenderingOptionForceLighting);
    return v && v->isBool() && v->boolValue();
}

void VXKMV_Renderer::setAutoenablesDefaultLighting(bool enable) {
    std::lock_guard<std::recursive_mutex> hold(_reserved->_lock);
    TVXEngineContext* e = engineContext();
    if (!e) {
        VXKMV_LOG_ERR("setAutoenablesDefaultLighting: renderer has no context");
        return;
    }
    VXKMV_SceneLocker scene(TVXEngineContextGetScene(e));
    const KsValue v(enable);
    TVXEngineContextSetRenderingOptionForKey(e, kTVXEngineRenderingOptionForceLighting, &v);
}

bool VXKMV_Renderer::autoAdjustCamera() const { return _reserved->_cameraModifier != nullptr; }

// The setting is nothing but the presence of a modifier. Turning it on keeps a modifier that is
// already there, including one given through setCameraModifier, and turning it off drops whichever
// is set.
void VXKMV_Renderer::setAutoAdjustCamera(bool flag) {
    if (!flag) {
        setCameraModifier(nullptr);
        return;
    }
    if (!_reserved->_cameraModifier) setCameraModifier(makeRef<VXKMV_RendererCameraModifier>().get());
}

Ref<VXKMV_RendererCameraModifier> VXKMV_Renderer::cameraModifier() const { return _reserved->_cameraModifier; }
void VXKMV_Renderer::setCameraModifier(VXKMV_RendererCameraModifier* modifier) {
    _reserved->_cameraModifier = modifier;
}

Ref<DyColor> VXKMV_Renderer::backgroundColor() const { return _reserved->_backgroundColor; }

void VXKMV_Renderer::setBackgroundColor(DyColor* color) {
    VXKMV_RendererReserved& r = *_reserved;
    // Colours are compared by identity, so an equal colour in another object is converted again.
    if (color == r._backgroundColor.get()) return;
    r._backgroundColor = color;
    // These zeros remain when the colour is null, which gives transparent black.
    float c[4] = {0, 0, 0, 0};
    if (color) VXKMV_ColorGetRGBA(color, &c[0], &c[1], &c[2], &c[3]);
    std::memcpy(r._vecColor, c, sizeof c);
}

const float* VXKMV_Renderer::backgroundColorComponents() const { return _reserved->_vecColor; }

bool VXKMV_Renderer::warmUpResourcesWhenLoadingScene() const { return _reserved->_warmUpResourcesWhenLoadingScene; }
void VXKMV_Renderer::setWarmUpResourcesWhenLoadingScene(bool flag) {
    _reserved->_warmUpResourcesWhenLoadingScene = flag;
}

namespace {
bool warmUpAbortCallback(TVXEngineContext* context) {
    VXKMV_Renderer* r = rendererOf(context);
    return r && r->warmUpShouldStop(context);
}
}  // namespace

// Answers false, meaning that the warm-up goes on, when no handler is set.
bool VXKMV_Renderer::warmUpShouldStop(TVXEngineContext* context) {
    const std::function<bool(void*)>& handler = _reserved->_warmUpAbortHandler;
    return handler && handler(context);
}

bool VXKMV_Renderer::warmUpScene(VXKMV_Scene* scene, std::function<bool(void*)> abortHandler) {
    VXKMV_RendererReserved& r = *_reserved;
    TVXScene* s = scene ? scene->sceneRef() : nullptr;
    if (!s) {
        VXKMV_LOG("warmUpScene - no scene to warmup");
        return false;
    }
    ZGLContextObj gl = r._glContext;
    if (!gl) VXKMV_RAISE_ASSERT("_glContext!=NULL", "warmUpScene: no gl context");
    if (gl) ZGLLockContext(gl);
    bool done = false;
    {
        VXKMV_SceneLocker hold(s);
        // The engine's callback receives only the context, so the handler waits in a member where
        // warmUpShouldStop can find it. The former handler is put back afterwards, so that a
        // warm-up inside another one leaves the outer one its handler.
        std::function<bool(void*)> previous = std::exchange(r._warmUpAbortHandler, std::move(abortHandler));
        // The callback is passed only if there is a handler to ask; otherwise the warm-up runs
        // without a way to stop it.
        done = TVXWarmupSceneVRAMResourcesForEngineContext(s, engineContext(), true, true, true,
                                                           r._warmUpAbortHandler ? warmUpAbortCallback : nullptr);
        r._warmUpAbortHandler = std::move(previous);
    }
    if (gl) ZGLUnlockContext(gl);
    return done;
}

Ref<KsObject> VXKMV_Renderer::delegate() const { return _reserved->_delegate.lock(); }
void VXKMV_Renderer::setDelegate(KsObject* delegate) { _reserved->_delegate = WeakRef<KsObject>(delegate); }

// --- clock ---------------------------------------------------------------------------------------

double VXKMV_Renderer::currentTime() const { return _reserved->_currentTime; }

void VXKMV_Renderer::setCurrentTime(double time) {
    // The time goes through a 32-bit float, which keeps about seven significant digits. As the
    // command is applied later, currentTime may still answer the old time right after this call.
    const float t = static_cast<float>(time);
    Ref<RfNumber> n = RfNumberCreate(nullptr, kRfNumberFloat32Type, &t);
    VXKMV_Transaction::postCommandWithContext(sceneRef(), this, kCommandCurrentTime, n.get(), nullptr, true,
                                              _TVXCommandApplyFunc);
}

void VXKMV_Renderer::_setCurrentTime(double time) { _reserved->_currentTime = time; }
double VXKMV_Renderer::nextFrameTime() const { return _reserved->_nextFrameTime; }
void VXKMV_Renderer::setNextFrameTime(double time) { _reserved->_nextFrameTime = time; }

void VXKMV_Renderer::play() {
    if (_reserved->_playing) return;
    // Forgets the last system time, so that the length of a pause is not added to the clock at the
    // next update.
    _reserved->_lastTime = 0;
    _reserved->_playing = true;
}

void VXKMV_Renderer::pause() { _reserved->_playing = false; }

// Unlike pause, this rewinds the clock to the scene's start time, or to 0 without a scene.
void VXKMV_Renderer::stop() {
    _reserved->_playing = false;
    TVXScene* s = sceneRef();
    _reserved->_currentTime = s ? TVXSceneGetStartTime(s) : 0;
}

bool VXKMV_Renderer::isPlaying() const { return _reserved->_playing; }
void VXKMV_Renderer::setPlaying(bool playing) { playing ? play() : pause(); }
bool VXKMV_Renderer::loops() const { return _reserved->_loops; }
void VXKMV_Renderer::setLoops(bool loops) { _reserved->_loops = loops; }
bool VXKMV_Renderer::isJitteringEnabled() const { return _reserved->_jitteringEnabled; }
void VXKMV_Renderer::setJitteringEnabled(bool enabled) { _reserved->_jitteringEnabled = enabled; }

// Moves the clock by the system time passed since the last update, times the scene's playback
// speed. With speed 2, a last update at 100.0 and a call at 100.5 the clock gains 1.0.
void VXKMV_Renderer::updateCurrentTimeWithSystemTime(double seconds) {
    VXKMV_RendererReserved& r = *_reserved;
    TVXScene* s = sceneRef();
    if (r._playing && s) {
        const double speed = TVXSceneGetPlaybackSpeed(s);
        const double start = TVXSceneGetStartTime(s);
        // A clock that stands before the scene's start is raised to it first, so the step below
        // counts from inside the range.
        if (start > r._currentTime) r._currentTime = start;
        if (r._lastTime != 0) r._currentTime += speed * (seconds - r._lastTime);
    }
    // Recorded while paused or without a scene too, so a scene that is set during playback does
    // not receive all the time that passed before it came.
    r._lastTime = seconds;
    if (!r._playing || !s) return;
    const double start = TVXSceneGetStartTime(s);
    const double end = TVXSceneGetEndTime(s);
    // A clock that stands exactly at the end is left alone; only going past it stops or wraps
    // playback.
    if (!(r._currentTime > end)) return;
    if (!r._loops) {
        // Rests exactly on the end, so that the last frame shown is the final one, and pauses. A
        // later play starts from here, and only stop rewinds.
        r._currentTime = end;
        setPlaying(false);
        return;
    }
    // However far past the end the clock went, it lands inside the range.
    const double range = end - start;
    // With start 2, end 10 and the clock at 27 the range is 8, the remainder of 25 is 1 and the
    // clock lands on 3. The test keeps a range of zero away from fmod, which would answer NaN.
    r._currentTime = range > 0 ? start + std::fmod(r._currentTime - start, range) : r._currentTime - end + start;
}

// Advances the clock and applies the animations without drawing. The animation callbacks run here
// while the renderer, transaction and scene locks are held, so a callback must not wait for
// another thread that needs one of them.
void VXKMV_Renderer::evaluateAnimationsAtSystemTime(double seconds) {
    std::lock_guard<std::recursive_mutex> hold(_reserved->_lock);
    updateCurrentTimeWithSystemTime(seconds);
    TVXScene* s = sceneRef();
    if (!s) return;
    VXKMV_Transaction::lock();
    {
        VXKMV_SceneLocker scene(s);
        RfTypeRef m = TVXSceneGetAnimationManager(s);
        // The scene hands out its manager as a general object, so the type is checked before the
        // cast; a missing manager skips the animations.
        if (m && RfGetTypeID(m) == TVXAnimationManagerGetTypeID()) {
            auto* manager = static_cast<TVXAnimationManager*>(const_cast<KsObject*>(m));
            TVXAnimationManagerSetSceneTime(manager, _reserved->_currentTime);
            TVXAnimationManagerApply(manager);
            TVXAnimationManagerTriggerCallbacks(manager);
        }
    }
    VXKMV_Transaction::unlock();
}

// --- drawing -------------------------------------------------------------------------------------

void VXKMV_Renderer::drawInGLContext(ZGLContextObj context) {
    VXKMV_RendererReserved& r = *_reserved;
    if (!context) return;
    ZGLLockContext(context);
    // Declared outside the locked blocks because the callbacks run after them. The reference keeps
    // the manager alive in between, even if the scene is replaced meanwhile.
    Ref<TVXAnimationManager> manager;
    {
        std::lock_guard<std::recursive_mutex> hold(r._lock);
        const bool jitter = !r._privateRenderer && r._jitteringEnabled;
        TVXEngineContext* e = engineContext();
        if (r._engine && e) {
            TVXScene* s = sceneRef();
            // A mismatch is only logged. The animations come from this renderer's scene, while the
            // adaptor draws the scene that it was set up with.
            if (TVXEngineContextGetScene(e) != s) VXKMV_LOG_ERR("drawInGLContext:lock: inconsistency");
            if (s) {
                // Taken before the scene lock, as in evaluateAnimationsAtSystemTime. Both places
                // have to keep this order, or two threads could wait for each other.
                if (!r._privateRenderer) VXKMV_Transaction::lock();
                {
                    VXKMV_SceneLocker scene(s);
                    // The context given here becomes the renderer's own, so a later render without
                    // an argument draws into it again.
                    setContext(context);
                    // Code that used the context before may have left another matrix; drawing
                    // starts from identity.
                    glMatrixMode(GL_MODELVIEW);
                    glLoadIdentity();
                    RfTypeRef m = TVXSceneGetAnimationManager(s);
                    if (m && RfGetTypeID(m) == TVXAnimationManagerGetTypeID()) {
                        manager = static_cast<TVXAnimationManager*>(const_cast<KsObject*>(m));
                        TVXAnimationManagerSetSceneTime(manager.get(), r._currentTime);
                        TVXAnimationManagerApply(manager.get());
                    }
                    // Runs after the animations, so that the deformers work from the values of
                    // this frame.
                    if (RfTypeRef d = TVXSceneGetFXDeformerManager(s))
                        TVXFXDeformerManagerApply(static_cast<TVXFXDeformerManager*>(const_cast<KsObject*>(d)));
                    if (jitter) TVXFXSetEnableJittering(e, true);
                    TVXEngineAdaptorRender(r._engine.get(), nullptr, r._currentTime);
                    if (jitter) {
                        TVXFXSetEnableJittering(e, true);
                        TVXFXJitteringReset(e);
                        // The draw above is followed by 81 more, numbered 0 to 80, and only number
                        // 80 may update the main framebuffer, so unfinished passes stay out of
                        // sight. A jittered frame therefore costs 82 renders.
                        for (int i = 0; i < kJitteringPasses; ++i) {
                            TVXFXJitteringSetUpdatesMainFrameBuffer(e, i == kJitteringPasses - 1);
                            TVXEngineAdaptorRender(r._engine.get(), nullptr, r._currentTime);
                        }
                        // Switched off again, so that the next draw starts plain if jittering has
                        // been disabled by then.
                        TVXFXSetEnableJittering(e, false);
                    }
                    setNextFrameTime(TVXEngineContextGetNextFrameTime(e));
                }
                if (!r._privateRenderer) VXKMV_Transaction::unlock();
            }
        }
    }
    ZGLUnlockContext(context);
    // Runs with the locks taken above released, so that a callback may change the scene or the
    // renderer without holding up other threads. Nothing runs if no manager was found.
    if (manager) TVXAnimationManagerTriggerCallbacks(manager.get());
}

void VXKMV_Renderer::render() {
    // The clock moves first, so the frame shows the present time. It moves even without a GL
    // context, in which case the draw returns at once.
    updateCurrentTimeWithSystemTime(KsClock::absoluteTime());
    drawInGLContext(_reserved->_glContext);
}

// Takes no lock and selects no GL context, so it belongs inside a draw that has done both. The
// options are not used.
void VXKMV_Renderer::renderNode(VXKMV_Node* node, const KsDictionary*) {
    TVXEngineContext* e = engineContext();
    if (!e || !node || !node->nodeRef()) return;
    TVXOrvaneEngineRenderNodeTree(e, nullptr, node->nodeRef(), true);
}

void VXKMV_Renderer::willRenderScene(VXKMV_Scene* scene) {
    VXKMV_RendererReserved& r = *_reserved;
    // The strong reference keeps the delegate alive during its own call. A delegate that has died
    // gives null, which fails the casts below, so nothing is called.
    Ref<KsObject> d = r._delegate.lock();
    if (r._privateRenderer) {
        // The modifier comes before the host, so the host sees the camera as the modifier left it.
        if (r._cameraModifier) r._cameraModifier->rendererWillRenderScene(this, scene, r._currentTime);
        if (auto* host = dynamic_cast<VXKMV_SceneRendererHost*>(d.get()))
            host->__rendererWillRenderScene(this, scene, r._currentTime);
    } else if (auto* delegate = dynamic_cast<VXKMV_SceneRendererDelegate*>(d.get())) {
        delegate->rendererWillRenderScene(this, scene, r._currentTime);
    }
}

void VXKMV_Renderer::didRenderScene(VXKMV_Scene* scene) {
    VXKMV_RendererReserved& r = *_reserved;
    Ref<KsObject> d = r._delegate.lock();
    if (r._privateRenderer) {
        // Same order as before the draw: first the modifier, then the host.
        if (r._cameraModifier) r._cameraModifier->rendererDidRenderScene(this, scene, r._currentTime);
        if (auto* host = dynamic_cast<VXKMV_SceneRendererHost*>(d.get()))
            host->__rendererDidRenderScene(this, scene, r._currentTime);
    } else if (auto* delegate = dynamic_cast<VXKMV_SceneRendererDelegate*>(d.get())) {
        delegate->rendererDidRenderScene(this, scene, r._currentTime);
    }
}

// --- hit tests -----------------------------------------------------------------------------------

std::optional<std::vector<Ref<VXKMV_HitTestResult>>> VXKMV_Renderer::hitTest(double x, double y,
                                                                             RfDictionaryRef options) {
    // Uses the size of the engine's present viewport, whose elements 2 and 3 are width and height.
    // Without an engine context the size stays zero, and the longer form answers null.
    TVXEngineContext* e = engineContext();
    double viewport[4] = {0, 0, 0, 0};
    if (e) TVXRendererContextGetViewport(viewport, VXTVX_EngineContextGetRendererContext(e));
    return hitTest(x, y, viewport[2], viewport[3], options);
}

std::optional<std::vector<Ref<VXKMV_HitTestResult>>> VXKMV_Renderer::hitTest(double x, double y, double width,
                                                                             double height, RfDictionaryRef options) {
    TVXEngineContext* e = engineContext();
    // Null means that no test was possible, for want of a context, a scene or a point of view.
    if (!e) return std::nullopt;
    std::lock_guard<std::recursive_mutex> hold(_reserved->_lock);
    TVXScene* s = sceneRef();
    if (!s) return std::nullopt;
    VXKMV_SceneLocker scene(s);
    TVXNode* pov = TVXEngineContextGetPointOfView(e);
    if (!pov || !VXTVX_EngineContextGetRendererContext(e)) return std::nullopt;
    // The caller names the root as a wrapper, while the engine needs its own node. The exchange is
    // made in a copy, so the caller's dictionary stays as it was. The copy is declared out here
    // because options points into it until the test is done.
    Ref<RfDictionary> copy;
    if (options) {
        Ref<RfString> rootKey = RfStringCreateWithText(VXKMV_HitTestRootNodeKey);
        auto* root = dynamic_cast<VXKMV_Node*>(
            const_cast<KsObject*>(static_cast<const KsObject*>(RfDictionaryGetValue(options, rootKey.get()))));
        if (root) {
            copy = RfDictionaryCreateMutableCopy(nullptr, 0, options);
            RfDictionarySetValue(copy.get(), rootKey.get(), root->nodeRef());
            options = copy.get();
        }
    }
    Ref<RfArray> hits = TVXSceneCreateHitTestResultsAtPoint(s, pov, options, x, y, width, height);
    return VXKMV_HitTestResult::hitTestResultsFromHitTestResultRef(hits.get());
}

// --- off screen ----------------------------------------------------------------------------------

Ref<ZGLPixelFormat> VXKMV_Renderer::pixelFormat() {
    const ZGLPixelFormatAttribute plain[] = {kZGLPFANoRecovery, kZGLPFAListEnd};
    Ref<ZGLPixelFormat> format;
    GLint count = 0;
    ZGLChoosePixelFormat(plain, &format, &count);
    // The plain request comes first; renderers that are offline are admitted only if it finds
    // nothing. After two failures the caller receives null.
    if (format) return format;
    VXKMV_LOG("unable to create a pixel format, will try with kZGLPFAAllowOfflineRenderers");
    const ZGLPixelFormatAttribute offline[] = {kZGLPFANoRecovery, kZGLPFAAllowOfflineRenderers, kZGLPFAListEnd};
    ZGLChoosePixelFormat(offline, &format, &count);
    if (!format) VXKMV_LOG_ERR("unable to create an offscreen pixel format");
    return format;
}

void VXKMV_Renderer::setupOffscreen(double width, double height, const KsDictionary* options) {
    VXKMV_RendererReserved& r = *_reserved;
    Ref<ZGLPixelFormat> format = pixelFormat();
    r._rendersOffscreen = true;
    TVXEngineContext* e = engineContext();
    if (!r._engine || !e || !format) return;
    Ref<ZGLContext> gl;
    if (ZGLCreateContext(format.get(), nullptr, &gl) != kZGLNoError) return;
    if (!gl) {
        VXKMV_LOG_ERR("failed to create an offscreen context with pixel format %@",
                      static_cast<const KsObject*>(format.get()));
        return;
    }
    ZGLLockContext(gl.get());
    TVXRendererContext* rc = VXTVX_EngineContextGetRendererContext(e);
    // Set on the engine directly and not through setContext, so _glContext stays as it was until
    // the first snapshot takes the off-screen context over.
    TVXRendererContextSetGLContext(rc, gl.get());
    // Stays 0 if the option is missing or is no number. The clamp comes before the unsigned
    // conversion: -1 becomes 0 instead of a huge count, and 100 becomes 64.
    uint32_t samples = 0;
    if (options)
        if (const KsValue* v = options->find(VXKMV_RendererOffscreenSampleCountKey); v && v->isNumber())
            samples = uint32_t(std::clamp<int64_t>(v->integerValue(), 0, 64));
    // Without samples the resolve would be a plain copy of the frame: the pixels are read from the
    // framebuffer itself.
    r._offscreenUsesMultisamples =
        samples > 0 && TVXRendererContextExtensionSupported(rc, "GL_EXT_framebuffer_multisample");
    r._offscreenFrameBuffer = TVXRendererContextCreateFramebuffer(rc);
    r._offscreenColorTarget = TVXFXRenderTargetCreate();
    r._offscreenDepthTarget = TVXFXRenderTargetCreate();
    // Colour and depth get the same size and the same number of samples, because GL does not
    // accept a framebuffer whose attachments differ in their sample count.
    for (TVXFXRenderTarget* t : {r._offscreenColorTarget.get(), r._offscreenDepthTarget.get()}) {
        TVXFXRenderTargetSetBufferSize(t, width, height);
        if (r._offscreenUsesMultisamples) TVXFXRenderTargetSetSamples(t, samples);
    }
    TVXRendererContextSetupFXRenderTarget(rc, r._offscreenColorTarget.get(), kTVXRenderBufferTypeColor);
    TVXRendererContextSetupFXRenderTarget(rc, r._offscreenDepthTarget.get(), kTVXRenderBufferTypeDepth);
    TVXRendererContextAttachFXRenderTargetToFramebuffer(rc, r._offscreenFrameBuffer.get(),
                                                        r._offscreenColorTarget.get(), kTVXFramebufferColorSlot0Key);
    TVXRendererContextAttachFXRenderTargetToFramebuffer(rc, r._offscreenFrameBuffer.get(),
                                                        r._offscreenDepthTarget.get(), kTVXFramebufferDepthSlot0Key);
    // GL cannot read pixels straight from a multisampled framebuffer, so a second one with a plain
    // texture takes the resolved picture.
    if (r._offscreenUsesMultisamples) {
        r._offscreenSecondaryFrameBuffer = TVXRendererContextCreateFramebuffer(rc);
        r._offscreenTextureTarget = TVXFXRenderTargetCreate();
        Ref<TVXTexture> texture = TVXRendererContextCreateTextureWithSize(rc, uint32_t(width), uint32_t(height),
                                                                          TVXTextureSamplerRectNearest(), false);
        // Cut to whole pixels so that the target agrees with its texture, whose size is cut by the
        // integer conversion: 640.7 gives 640 for both.
        TVXFXRenderTargetSetBufferSize(r._offscreenTextureTarget.get(), std::trunc(width), std::trunc(height));
        TVXFXRenderTargetSetRenderToTexture(r._offscreenTextureTarget.get(), true);
        TVXFXRenderTargetSetTexture(r._offscreenTextureTarget.get(), texture.get());
        TVXRendererContextAttachFXRenderTargetToFramebuffer(
            rc, r._offscreenSecondaryFrameBuffer.get(), r._offscreenTextureTarget.get(), kTVXFramebufferColorSlot0Key);
    }
    ZGLUnlockContext(gl.get());
    // Stored last, when all the buffers are attached. The early returns above come before any
    // buffer is made, so a failed set-up leaves nothing for cleanup to delete.
    r._offscreenGLContext = gl;
}

// Answers 0 x 0 without off-screen buffers. Either pointer may be null if that side is not wanted.
void VXKMV_Renderer::offscreenBufferSize(double* width, double* height) const {
    double w = 0, h = 0;
    if (_reserved->_offscreenColorTarget)
        TVXFXRenderTargetGetBufferSize(_reserved->_offscreenColorTarget.get(), &w, &h);
    if (width) *width = w;
    if (height) *height = h;
}

Ref<DyImage> VXKMV_Renderer::copySnapshotWithSize(double width, double height) {
    VXKMV_RendererReserved& r = *_reserved;
    // The off-screen context replaces one set earlier. From now on _glContext is a second, bare
    // pointer to it, which cleanup clears.
    if (r._offscreenGLContext) r._glContext = r._offscreenGLContext.get();
    ZGLContextObj gl = r._glContext;
    if (!gl) {
        VXKMV_LOG_ERR("copySnapshotWithSize: no valid GL context found");
        return nullptr;
    }
    // Whole pixels only, and no more than an image may hold.
    const double wt = std::trunc(width), ht = std::trunc(height);
    // Written so that NaN fails as well. The cap at 1e12 keeps huge or infinite values within what
    // the integer conversion can take. A width of 100.7 is drawn as 100, and one of 0.9 is
    // refused.
    if (!(wt >= 1 && ht >= 1) || !DyImageSizeAllowed(uint64_t(std::min(wt, 1e12)), uint64_t(std::min(ht, 1e12)))) {
        VXKMV_LOG_ERR("copySnapshotWithSize: invalid size %f x %f", width, height);
        return nullptr;
    }
    const GLsizei w = GLsizei(wt), h = GLsizei(ht);
    // Applies the pending commands, so that the picture shows the values set up to now.
    VXKMV_Transaction::flush();
    ZGLLockContext(gl);
    TVXEngineContext* e = engineContext();
    TVXRendererContext* rc = e ? VXTVX_EngineContextGetRendererContext(e) : nullptr;
    const bool offscreen = rc && r._offscreenFrameBuffer;
    // Without off-screen buffers nothing is bound, and the picture is drawn to and read from the
    // framebuffer the context already has.
    if (offscreen) TVXRendererContextBindFramebuffer(rc, r._offscreenFrameBuffer.get());
    _setViewportSize(double(w), double(h));
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Locks the same GL context again on this thread, so that lock has to nest.
    drawInGLContext(gl);
    if (offscreen && r._offscreenUsesMultisamples && r._offscreenSecondaryFrameBuffer) {
        const GLuint source = TVXFramebufferGetFBO(r._offscreenFrameBuffer.get());
        const GLuint resolved = TVXFramebufferGetFBO(r._offscreenSecondaryFrameBuffer.get());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolved);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        // The blit merges the samples of each pixel. For a multisampled source GL demands that
        // both rectangles have the same size, so scaling cannot be done in this step.
        glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        // glReadPixels reads from the framebuffer bound for reading, which has to be the resolved
        // one from here on.
        glBindFramebuffer(GL_READ_FRAMEBUFFER, resolved);
    }
    // Earlier GL code may have left other packing values. With these, each row takes exactly w
    // times 4 bytes with no padding, which is what the buffer size below counts on; for w = 3 that
    // is 12 bytes.
    glPixelStorei(GL_PACK_SWAP_BYTES, 0);
    glPixelStorei(GL_PACK_LSB_FIRST, 0);
    glPixelStorei(GL_PACK_ROW_LENGTH, w);
    glPixelStorei(GL_PACK_IMAGE_HEIGHT, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    glPixelStorei(GL_PACK_SKIP_IMAGES, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    const size_t rowBytes = size_t(w) * 4;
    KsBytes pixels = KsBytesMakeUninitialized(rowBytes * size_t(h));
    // This format stores each pixel as a little-endian 32-bit word with alpha in the top byte. The
    // image flags below describe the same layout, so the two have to change together.
    glReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, pixels.data());
    // GL delivers the bottom row first, while the image starts with the top row.
    VXKMV_FlipRowsInPlace(pixels.data(), rowBytes, size_t(h));
    if (offscreen) TVXRendererContextUnbindFramebuffer(rc);
    // Back to GL's default, so that later reads from this context do not use this picture's row
    // length.
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    ZGLUnlockContext(gl);
    Ref<DyColorSpace> rgb = DyColorSpaceCreateDeviceRGB();
    return DyImageCreate(size_t(w), size_t(h), 8, 32, rowBytes, rgb.get(),
                         kDyImageAlphaPremultipliedFirst | kDyBitmapByteOrder32Little, std::move(pixels));
}

// Swaps rows from the outside in: with 5 rows, 0 trades with 4 and 1 with 3, and row 2 stays. With
// no row or a single one nothing moves. The buffer must hold rowBytes times rows bytes.
void VXKMV_FlipRowsInPlace(uint8_t* pixels, size_t rowBytes, size_t rows) {
    KsBytes scratch(rowBytes);
    for (size_t top = 0; top < rows / 2; ++top) {
        uint8_t* a = pixels + top * rowBytes;
        uint8_t* b = pixels + (rows - 1 - top) * rowBytes;
        std::memcpy(scratch.data(), a, rowBytes);
        std::memcpy(a, b, rowBytes);
        std::memcpy(b, scratch.data(), rowBytes);
    }
}

// --- notifications -------------------------------------------------------------------------------

void VXKMV_Renderer::_attachTexture(const KsDictionary& info) {
    TVXEngineContext* e = engineContext();
    ZGLContextObj mine = ownContext();
    auto* theirs = entryObject<ZGLContext>(info, VXKMV_ContextKey);
    auto* property = entryObject<VXKMV_MaterialProperty>(info, VXKMV_MaterialPropertyKey);
    auto* texture = entryObject<TVXTexture>(info, VXKMV_TextureKey);
    // Every renderer hears every notice. A texture has a meaning only in GL contexts that share
    // objects with the one it was made in, so a renderer whose context is not shared with the
    // sender's does nothing, and so does one without a context.
    if (!e || !mine || !theirs || !ZGLAreContextsShared(theirs, mine) || !property || !property->parent()) return;
    VXTVX_EngineContextAttachVRAMResourceToMaterialEffectProperty(e, property->parent()->materialRef(),
                                                                  uint32_t(property->propertyType()), texture, nullptr);
}

void VXKMV_Renderer::_detachTexture(const KsDictionary& info) {
    TVXEngineContext* e = engineContext();
    auto* theirs = entryObject<ZGLContext>(info, VXKMV_ContextKey);
    auto* property = entryObject<VXKMV_MaterialProperty>(info, VXKMV_MaterialPropertyKey);
    if (!e) return;
    // A notice without a context is meant for all renderers. One that names a context counts only
    // for those that share objects with it.
    if (theirs) {
        ZGLContextObj mine = ownContext();
        if (!mine || !ZGLAreContextsShared(theirs, mine)) return;
    }
    if (!property || !property->parent()) return;
    TVXEngineContextDetachVRAMResourceFromMaterialEffectProperty(e, property->parent()->materialRef(),
                                                                 uint32_t(property->propertyType()));
}

void VXKMV_Renderer::_attachShader(const KsDictionary& info) {
    TVXEngineContext* e = engineContext();
    ZGLContextObj mine = ownContext();
    auto* theirs = entryObject<ZGLContext>(info, VXKMV_ContextKey);
    auto* material = entryObject<VXKMV_Material>(info, VXKMV_MaterialKey);
    const KsValue* shader = info.find(VXKMV_ShaderKey);
    // Same filter as for textures. Here the entry for the shader has to be present as well, or the
    // notice is dropped.
    if (!e || !mine || !theirs || !ZGLAreContextsShared(theirs, mine) || !material || !shader) return;
    TVXEngineContextAttachShaderToMaterial(e, material->materialRef(), shader->getIfObject());
}

void VXKMV_Renderer::_detachShader(const KsDictionary& info) {
    TVXEngineContext* e = engineContext();
    auto* theirs = entryObject<ZGLContext>(info, VXKMV_ContextKey);
    auto* material = entryObject<VXKMV_Material>(info, VXKMV_MaterialKey);
    if (!e) return;
    // As in _detachTexture, a missing context lets the detachment through in every renderer.
    if (theirs) {
        ZGLContextObj mine = ownContext();
        if (!mine || !ZGLAreContextsShared(theirs, mine)) return;
    }
    if (material) TVXEngineContextDetachShaderFromMaterialEffectProperty(e, material->materialRef());
}

// --- camera modifier host ------------------------------------------------------------------------

void VXKMV_Renderer::getViewportSize(double* width, double* height) {
    double viewport[4] = {0, 0, 0, 0};
    if (TVXEngineContext* e = engineContext())
        TVXRendererContextGetViewport(viewport, VXTVX_EngineContextGetRendererContext(e));
    // Both sizes are 0 without an engine context.
    if (width) *width = viewport[2];
    if (height) *height = viewport[3];
}

bool VXKMV_Renderer::getCameraLens(VXKMV_Node* pointOfView, VXKMV_CameraLens* lens) {
    Ref<VXKMV_Camera> c = pointOfView ? pointOfView->camera() : nullptr;
    // The caller's lens is left untouched when there is no camera, so the result has to be tested
    // before the lens is read.
    if (!c) return false;
    *lens = {c->zNear(), c->zFar(), c->xFov(), c->yFov()};
    return true;
}

void VXKMV_Renderer::setCameraLens(VXKMV_Node* pointOfView, std::optional<double> zNear, std::optional<double> zFar,
                                   std::optional<double> xFov, std::optional<double> yFov) {
    Ref<VXKMV_Camera> c = pointOfView ? pointOfView->camera() : nullptr;
    if (!c) return;
    // Absent values leave the camera's own setting alone, so a caller can change the clipping
    // range without touching the angles.
    if (zNear) c->setZNear(*zNear);
    if (zFar) c->setZFar(*zFar);
    if (xFov) c->setXFov(*xFov);
    if (yFov) c->setYFov(*yFov);
}

// --- description and scripting names -------------------------------------------------------------

VXKMV_Renderer* VXKMV_Renderer::kmvContext() {
    // The flag is shared by all renderers, so the message is logged once per process, however many
    // objects are asked.
    static std::once_flag once;
    std::call_once(once, [] {
        VXKMV_LOG_ERR(
            "VXKMV_Context and VXKMV_Renderer have merged into VXKMV_Renderer, please do not call -[VXKMV_Renderer "
            "kmvContext] anymore");
    });
    return this;
}

std::string VXKMV_Renderer::description() const {
    // Prints the cached point of view and does not call pointOfView, so describing a renderer does
    // not change its state; null may only mean that nobody has asked for it yet.
    return KsFormat("<VXKMV_Renderer %p: scene = %@, pointOfView = %@, currentTime = %f, context = %p>",
                    static_cast<const void*>(this), static_cast<const KsObject*>(_reserved->_scene.get()),
                    static_cast<const KsObject*>(_reserved->_pointOfView.get()), _reserved->_currentTime,
                    static_cast<const void*>(context()));
}

const std::vector<std::string>& VXKMV_Renderer::propertyKeys() {
    // Also the list that isKeyExcludedFromWebScript goes by, so a name added here becomes visible
    // to scripts.
    static const std::vector<std::string> keys = {"scene",     "currentTime", "jitteringEnabled", "delegate", "playing",
                                                  "isPlaying", "loops",       "pointOfView"};
    return keys;
}

const char* VXKMV_Renderer::typeForProperty(const std::string& key) {
    if (key == "scene") return "VXKMV_Scene";
    if (key == "delegate") return "KsObject";
    if (key == "pointOfView") return "VXKMV_Node";
    return nullptr;
}

int VXKMV_Renderer::_baseTypeForProperty(const std::string& key) {
    if (key == "currentTime") return 6;
    if (key == "playing" || key == "isPlaying" || key == "jitteringEnabled" || key == "loops") return 3;
    // backgroundColor has a type here although propertyKeys does not list it, so it stays excluded
    // from scripts.
    if (key == "backgroundColor" || key == "scene" || key == "delegate" || key == "pointOfView") return 5;
    return 0;
}

bool VXKMV_Renderer::isKeyExcludedFromWebScript(const char* name) {
    // A null name counts as excluded, as does a name that is not in the list.
    if (!name) return true;
    const auto& keys = propertyKeys();
    return std::find(keys.begin(), keys.end(), name) == keys.end();
}

bool VXKMV_Renderer::isSelectorExcludedFromWebScript(const std::string& selector) {
    // Scripts reach these three calls and no others; a new method stays hidden until it is named
    // here.
    return !(selector == "play" || selector == "pause" || selector == "stop");
}
