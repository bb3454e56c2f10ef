#include "scene/view/VXKMV_Layer.h"
#include "scene/view/VXKMV_ViewSupport.h"

#include <cmath>

#include "engine/animation/TVXAnimationManager.h"
#include "engine/core/TVXScene.h"
#include "engine/renderer/TVXEngineContext.h"
#include "engine/renderer/TVXFXPassScheduler.h"
#include "engine/renderer/TVXRendererContext.h"
#include "engine/transactions/TVXTransaction.h"
#include "platform/Ks/core/KsClock.h"
#include "platform/Ks/core/KsFormat.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/Rf/RfValue.h"
#include "scene/VXKMV_KitUtilities.h"
#include "scene/VXKMV_Transaction.h"
#include "scene/VXKMV_Wrapper.h"

namespace {
// Copies made by the compositor start bare and share the renderer of the layer they copy.
KsObject* bareLayer() { return new VXKMV_Layer(); }
}  // namespace

KS_DEFINE_CLASS(VXKMV_Layer, LyOpenGLLayer, bareLayer)

VXKMV_Layer::VXKMV_Layer() = default;

Ref<VXKMV_Layer> VXKMV_Layer::make() {
    Ref<VXKMV_Layer> l = Ref<VXKMV_Layer>::adopt(new VXKMV_Layer());
    KsDictionary options = l->rendererOptions() ? *l->rendererOptions() : KsDictionary{};
    if (l->shouldForceFixedPipeline()) options.set(VXKMV_RendererForceFixedPipelineKey, KsValue(true));
    l->setRenderer(VXKMV_Renderer::make(&options).get());
    l->setNeedsDisplayOnBoundsChange(true);
    l->dirty_ = true;
    return l;
}

VXKMV_Layer::~VXKMV_Layer() {
    jittering_.shutdown();
    KsNotificationCenter::defaultCenter().removeObserver(this);
    if (renderer_ && renderer_->delegate().get() == this) renderer_->setDelegate(nullptr);
}

void VXKMV_Layer::initWithLayer(const LyLayer& other) {
    LyOpenGLLayer::initWithLayer(other);
    if (auto* l = ksCast<VXKMV_Layer>(&other)) renderer_ = l->renderer_;
}

std::string VXKMV_Layer::description() const {
    Ref<VXKMV_Scene> s = scene();
    Ref<VXKMV_Node> pov = renderer_ ? renderer_->pointOfView() : nullptr;
    const DyRect f = frame();
    return KsFormat("<VXKMV_Layer %p: scene = %@, pointOfView = %@, currentTime = %f, frame = %@>", this,
                    static_cast<const KsObject*>(s.get()), static_cast<const KsObject*>(pov.get()),
                    renderer_ ? renderer_->currentTime() : 0.0,
                    KsFormat("{{%g, %g}, {%g, %g}}", f.origin.x, f.origin.y, f.size.width, f.size.height));
}

bool VXKMV_Layer::_shouldRedraw() {
    if (dirty_ || !renderer_ || renderer_->isPlaying()) return true;
    return KsClock::hostTime() >= renderer_->nextFrameTime();
}

void VXKMV_Layer::setRenderer(VXKMV_Renderer* renderer) {
    if (renderer == renderer_.get()) return;
    if (renderer_ && renderer_->delegate().get() == this) renderer_->setDelegate(nullptr);
    renderer_ = renderer;
    if (renderer_ && !renderer_->delegate()) renderer_->setDelegate(this);
}

void VXKMV_Layer::setAutoAsynchronous(bool on) {
    if (on) {
        if (isAsynchronous()) return;
        autoAsyncMode_ = true;
        setAsynchronous(true);
    } else if (autoAsyncMode_) {
        autoAsyncMode_ = false;
        setAsynchronous(false);
    }
}

void VXKMV_Layer::setScene(VXKMV_Scene* scene) {
    if (scene == renderer_->scene().get()) return;
    KsNotificationCenter& center = KsNotificationCenter::defaultCenter();
    center.removeObserver(this);
    renderer_->setScene(scene);
    setNeedsDisplay();
    if (scene) {
        TVXScene* ref = scene->sceneRef();
        RfTypeRef manager = ref ? TVXSceneGetAnimationManager(ref) : nullptr;
        if (!ref)
            VXKMV_LOG_ERR("VXKMV_View::setScene - invalid scene (no sceneRef)");
        else if (!manager)
            VXKMV_LOG_ERR("VXKMV_View::setScene - invalid scene (no animationManager)");
        if (ref)
            center.addObserver(this, std::string(kTVXSceneDidUpdateNotification), ref, [this](const KsNotification&) {
                dirty_ = true;
                setNeedsDisplay();
            });
        if (manager)
            center.addObserver(this, std::string(kTVXSystemTimeBasedAnimationStarted), manager,
                               [this](const KsNotification&) {
                                   dirty_ = true;
                                   setAutoAsynchronous(true);
                               });
    }
    dirty_ = true;
}

void VXKMV_Layer::setCurrentTime(double time) {
    renderer_->setCurrentTime(time);
    dirty_ = true;
    setNeedsDisplay();
}

void VXKMV_Layer::setPlaying(bool playing) {
    if (playing == renderer_->isPlaying()) return;
    if (playing) {
        renderer_->play();
        setAutoAsynchronous(true);
    } else {
        renderer_->pause();
        setAutoAsynchronous(false);
        if (jittering_.isJitteringEnabled() && !hasSystemTimeAnimationRuning()) jittering_.restartJittering();
    }
    dirty_ = true;
    setNeedsDisplay();
}

void VXKMV_Layer::stop() {
    setPlaying(false);
    renderer_->stop();
}

void VXKMV_Layer::setPointOfView(VXKMV_Node* node) {
    renderer_->setPointOfView(node);
    dirty_ = true;
}

void VXKMV_Layer::setAutoenablesDefaultLighting(bool flag) {
    renderer_->setAutoenablesDefaultLighting(flag);
    dirty_ = true;
}

void VXKMV_Layer::setLayerBackgroundColor(DyColor* color) {
    setBackgroundColor(Ref<DyColor>(color));
    if (color) {
        // Any colour model: its red, green, blue and alpha, never more components than it has.
        double rgba[4] = {0, 0, 0, 1};
        color->getRGBA(rgba);
        const bool opaque = rgba[3] == 1;
        renderer_->setBackgroundColor(opaque ? DyColor::makeRGB(rgba[0], rgba[1], rgba[2], 1).get()
                                             : DyColor::makeRGB(0, 0, 0, 0).get());
    }
    dirty_ = true;
}

ZGLContextObj VXKMV_Layer::ZGLContext() const {
    TVXEngineContext* e = renderer_ ? renderer_->engineContext() : nullptr;
    TVXRendererContext* rc = e ? VXTVX_EngineContextGetRendererContext(e) : nullptr;
    if (ZGLContextObj c = rc ? TVXRendererContextGetGLContext(rc) : nullptr) return c;
    return mainContext_.get();
}

std::vector<Ref<VXKMV_HitTestResult>> VXKMV_Layer::hitTest(DyPoint point, const KsDictionary* options) {
    return VXKMV_HostHitTest(renderer_.get(), point, bounds().size, options);
}

Ref<ZGLPixelFormat> VXKMV_Layer::copyZGLPixelFormatForDisplayMask(uint32_t) {
    const int32_t samples = std::max(0, VXKMV_MultisamplingDefaultSampleCount());
    const ZGLPixelFormatAttribute attributes[] = {
        kZGLPFADepthSize, ZGLPixelFormatAttribute(24),      kZGLPFASampleBuffers, ZGLPixelFormatAttribute(1),
        kZGLPFASamples,   ZGLPixelFormatAttribute(samples), kZGLPFAAccelerated,   kZGLPFAListEnd};
    Ref<ZGLPixelFormat> format;
    GLint count = 0;
    if (ZGLChoosePixelFormat(attributes, &format, &count) != kZGLNoError || !format) {
        VXKMV_LOG_ERR("VXKMV_Layer::copyZGLPixelFormatForDisplayMask -> unable to find a valid pixel format");
        return nullptr;
    }
    return format;
}

Ref<::ZGLContext> VXKMV_Layer::copyZGLContextForPixelFormat(ZGLPixelFormatObj pixelFormat) {
    if (mainContext_) ZGLLockContext(mainContext_.get());
    Ref<::ZGLContext> context;
    const ZGLError error = ZGLCreateContext(pixelFormat, mainContext_.get(), &context);
    if (mainContext_) ZGLUnlockContext(mainContext_.get());
    if (error != kZGLNoError || !context) {
        VXKMV_LOG_ERR("copyZGLContextForPixelFormat: cannot create context error %d", int(error));
        return nullptr;
    }
    if (!mainContext_) {
        mainContext_ = context;
        _glContextDidChange();
    }
    if (TVXEngineContext* e = renderer_->engineContext())
        TVXRendererContextSetGLContext(VXTVX_EngineContextGetRendererContext(e), context.get());
    return context;
}

void VXKMV_Layer::_glContextDidChange() {
    renderer_->setContext(mainContext_.get());
    jittering_.setJitteringEnabled(jittering_.isJitteringEnabled());
    dirty_ = true;
}

bool VXKMV_Layer::canDrawInZGLContext(ZGLContextObj, ZGLPixelFormatObj, double, const LyTimeStamp*) {
    return _shouldRedraw() || drawForJittering_;
}

bool VXKMV_Layer::hasSystemTimeAnimationRuning() { return VXKMV_SceneHasSystemTimeAnimation(scene().get()); }

void VXKMV_Layer::_installViewport(ZGLContextObj context) {
    ZGLLockContext(context);
    const DyRect b = bounds();
    const double w = std::trunc(b.size.width), h = std::trunc(b.size.height);
    renderer_->_setViewportSize(w, h);
    ZGLUnlockContext(context);
}

void VXKMV_Layer::_jitterRedisplay(ZGLContextObj) {
    drawForJittering_ = true;
    display();
    drawForJittering_ = false;
}

void VXKMV_Layer::drawInZGLContext(ZGLContextObj c, ZGLPixelFormatObj, double layerTime, const LyTimeStamp*) {
    if (!c) VXKMV_RAISE_ASSERT("zgl_ctx", "null argument");
    if (c) ZGLLockContext(c);
    renderer_->lock();
    const bool presentation = drawForJittering_;
    if (!presentation) jittering_.stopJitteringIfNeeded();
    const bool transactionLock = !rendersIntoMaterial_;
    if (transactionLock) VXKMV_Transaction::lock();
    bool systemTimeAnimation = false;
    {
        Ref<VXKMV_Scene> s = scene();
        TVXScene* ref = s ? s->sceneRef() : nullptr;
        std::optional<VXKMV_SceneLocker> sceneLock;
        if (ref) sceneLock.emplace(ref);
        TVXEngineContext* e = renderer_->engineContext();
        if (e && c) TVXRendererContextSetGLContext(VXTVX_EngineContextGetRendererContext(e), c);
        if (presentation) {
            if (e) {
                TVXFXSetJitteringPresentationMode(e, true);
                renderer_->drawInGLContext(c);
                TVXFXSetJitteringPresentationMode(e, false);
            }
        } else {
            systemTimeAnimation = hasSystemTimeAnimationRuning();
            if (c) {
                _installViewport(c);
                const float* bg = renderer_->backgroundColorComponents();
                glClearColor(bg[0], bg[1], bg[2], bg[3]);
                glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            }
            renderer_->updateCurrentTimeWithSystemTime(layerTime);
            // The layer's own time offset applies to this frame only: the clock is moved directly
            // around the draw, under the renderer's lock, and put back after it.
            const double offset = timeOffset() - beginTime();
            const double remembered = renderer_->currentTime();
            if (offset != 0) renderer_->_setCurrentTime(remembered + offset);
            renderer_->drawInGLContext(c);
            if (offset != 0) renderer_->_setCurrentTime(remembered);
            if (autoAsyncMode_ && !renderer_->isPlaying() && !hasSystemTimeAnimationRuning())
                setAutoAsynchronous(false);
            if (!systemTimeAnimation) dirty_ = false;
        }
    }
    if (transactionLock) VXKMV_Transaction::unlock();
    renderer_->unlock();
    if (c) ZGLUnlockContext(c);
    if (!presentation && jittering_.isJitteringEnabled() && !renderer_->isPlaying() && !systemTimeAnimation)
        jittering_.restartJittering();
}

void VXKMV_Layer::__rendererWillRenderScene(VXKMV_Renderer*, VXKMV_Scene* scene, double time) {
    if (auto* d = dynamic_cast<VXKMV_SceneRendererDelegate*>(delegate_))
        d->rendererWillRenderScene(renderer_.get(), scene, time);
}

void VXKMV_Layer::__rendererDidRenderScene(VXKMV_Renderer*, VXKMV_Scene* scene, double time) {
    if (auto* d = dynamic_cast<VXKMV_SceneRendererDelegate*>(delegate_))
        d->rendererDidRenderScene(renderer_.get(), scene, time);
}
