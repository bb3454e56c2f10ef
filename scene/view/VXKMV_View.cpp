/*
 * Hosts a scene in a window: it hands the scene to a private renderer, decides when a frame is due
 * and draws it with OpenGL. A new scene is stored at once but reaches the renderer through a
 * transaction command, or through a serial loading queue when loading is asynchronous. A display
 * link or timer polls _shouldRedraw and requests a display, which ends in _drawInZGLContext; with
 * a backing layer, the compositor polls that layer instead. Most changes just set dirty_, which
 * the next finished draw clears. Drawing takes the GL context's lock first, then lock_, then the
 * renderer's, and new code must keep that order.
 */
#include "scene/view/VXKMV_View.h"
#include "scene/view/VXKMV_ViewSupport.h"

#include <algorithm>
#include <cmath>

#include "engine/animation/TVXAnimationManager.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/core/TVXScene.h"
#include "engine/renderer/TVXEngineContext.h"
#include "engine/renderer/TVXFXPassScheduler.h"
#include "engine/renderer/TVXRendererContext.h"
#include "engine/transactions/TVXTransaction.h"
#include "platform/Ks/core/KsClock.h"
#include "platform/Ks/core/KsFormat.h"
#include "platform/Ks/files/KsBundle.h"
#include "platform/Ks/files/KsUserDefaults.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/Ks/url/KsURL.h"
#include "platform/KsApp/KsEvent.h"
#include "platform/KsApp/KsScreen.h"
#include "platform/KsApp/KsWindow.h"
#include "platform/Ly/LyTransaction.h"
#include "platform/Rf/RfDictionary.h"
#include "platform/Rf/RfValue.h"
#include "scene/VXKMV_Attachments.h"
#include "scene/VXKMV_KitUtilities.h"
#include "scene/VXKMV_SceneSource.h"
#include "scene/VXKMV_Transaction.h"
#include "sceneio/core/TVXIOOptions.h"

const char* const VXKMV_ViewPixelFormatKey = "VXKMV_ViewPixelFormatKey";

namespace {

Ref<VXKMV_View> makeForDecoding() { return makeRef<VXKMV_View>(); }
// Gives up the Ref's hold, so the raw pointer that is returned still carries its reference.
KsObject* decodingFactory() { return makeForDecoding().leak(); }

// These numbers travel with a posted command and are told apart again in _TVXCommandApplyFunc, so
// a new command needs a value here and a branch there.
constexpr uint64_t kSetSceneCommand = 0;
constexpr uint64_t kSetBackgroundColorCommand = 1;

// The number of the screen that holds the window, 0 without one.
uint32_t screenNumberOf(KsWindow* window) {
    KsScreen* screen = window ? window->screen() : nullptr;
    std::optional<int64_t> n = screen ? screen->deviceDescription().findInt(KsScreenNumberKey) : std::nullopt;
    // A number outside 1 to the 32-bit maximum also gives 0, which callers take to mean that the
    // display should be left as it is.
    return n && *n > 0 && *n <= int64_t(UINT32_MAX) ? uint32_t(*n) : 0;
}

// A resource name from an archive names one file of the bundle's resources, nothing else.
bool isPlainResourceName(const std::string& name) {
    // "box.dae" passes, while "", "a/box.dae" and "../box.dae" are refused. Two dots in a row are
    // refused anywhere, so "a..b" fails too. The zero byte is tested because a std::string can
    // hold one, where a C path would end.
    return !name.empty() && name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
           name.find("..") == std::string::npos && name.find('\0') == std::string::npos;
}

}  // namespace

KS_DEFINE_CLASS(VXKMV_View, KsView, decodingFactory)

VXKMV_View::VXKMV_View(DyRect frame, const KsDictionary* options) : KsView(frame) {
    // The queue is serial, so scene loads and camera changes put on it run one at a time, in the
    // order they were asked for.
    loadingQueue_ = KsDispatchQueue::makeSerial("VXKMV_View loading");
    KsDictionary rendererOptions = options ? *options : KsDictionary{};
    // The format is kept for the view's own context. A value of another type under this key is
    // ignored, and pixelFormat then falls back to a default.
    if (const KsValue* v = rendererOptions.find(VXKMV_ViewPixelFormatKey))
        if (auto* format = v->getIfObject<KsOpenGLPixelFormat>()) pixelFormat_ = format;
    renderer_ = VXKMV_Renderer::make(&rendererOptions);
    renderer_->setDelegate(this);
    backgroundColor_ = DyColor::makeRGB(1, 1, 1, 1);
    // The callback holds a bare pointer to the view, so the destructor has to remove this
    // observer.
    KsNotificationCenter::defaultCenter().addObserver(this, std::string(KsViewGlobalFrameDidChangeNotification), this,
                                                      [this](const KsNotification&) { update(); });
    dirty_ = true;
}

VXKMV_View::~VXKMV_View() {
    // Refinement ends first, because its passes use the contexts and the renderer released further
    // down.
    jittering_.shutdown();
    if (VXKMV_BackingLayer* layer = backingLayer()) {
        layer->releaseGLResources();
        // The layer can outlive the view, and its draw calls do nothing once it has no parent.
        layer->setParent(nullptr);
    }
    unbindAll();
    KsNotificationCenter::defaultCenter().removeObserver(this);
    if (timer_) timer_->invalidate();
    timer_ = nullptr;
    if (displayLink_) displayLink_->stop();
    displayLink_ = nullptr;
    // Queued blocks hold a reference to the view, so the last one may be released on the loading
    // queue itself; the wait then returns at once instead of blocking on its own queue.
    if (loadingQueue_) waitUntilLoadsFinish();
    if (eventHandler_) eventHandler_->setView(nullptr);
    // The renderer calls back through this pointer and may have other owners, so it is cleared
    // before the view goes away.
    renderer_->setDelegate(nullptr);
    clearGLContext();
}

std::string VXKMV_View::description() const {
    Ref<VXKMV_Scene> s = scene_;
    Ref<VXKMV_Node> pov = renderer_->pointOfView();
    const DyRect f = frame();
    return KsFormat("<VXKMV_View %p: scene = %@, pointOfView = %@, currentTime = %f, frame = %@>", this,
                    static_cast<const KsObject*>(s.get()), static_cast<const KsObject*>(pov.get()),
                    renderer_->currentTime(),
                    KsFormat("{{%g, %g}, {%g, %g}}", f.origin.x, f.origin.y, f.size.width, f.size.height));
}

// --- archiving -----------------------------------------------------------------------------------

void VXKMV_View::encodeWithCoder(KsCoder& coder) const {
    // Each key here is read back under the same name in initWithCoder. The scene itself is not
    // written.
    coder.encodeBool(renderer_->loops(), "loops");
    coder.encodeBool(renderer_->isPlaying(), "playing");
    coder.encodeBool(renderer_->autoenablesDefaultLighting(), "autoenablesDefaultLighting");
    coder.encodeBool(jittering_.isJitteringEnabled(), "jitteringEnabled");
    coder.encodeBool(allowsBrowsing_, "allowsCameraControl");
    // These values stay when there is no background colour, so a null colour is archived as opaque
    // white.
    double rgba[4] = {1, 1, 1, 1};
    if (backgroundColor_) backgroundColor_->getRGBA(rgba);
    coder.encodeObject(KsValue(KsArray{rgba[0], rgba[1], rgba[2], rgba[3]}), "backgroundColor");
}

Ref<KsObject> VXKMV_View::initWithCoder(KsCoder& coder) {
    // Read before the other keys, because a context takes its pixel format once, when it is made,
    // and the scene loaded below can cause that. Every key is optional, and a missing one leaves
    // the constructor's setting.
    if (coder.containsValueForKey("fwWantsMultisampling") && !coder.decodeBoolForKey("fwWantsMultisampling"))
        fwNoMultisampling_ = true;
    if (coder.containsValueForKey("loops")) setLoops(coder.decodeBoolForKey("loops"));
    if (coder.containsValueForKey("playing")) setPlaying(coder.decodeBoolForKey("playing"));
    if (coder.containsValueForKey("autoenablesDefaultLighting"))
        setAutoenablesDefaultLighting(coder.decodeBoolForKey("autoenablesDefaultLighting"));
    if (coder.containsValueForKey("jitteringEnabled")) setJitteringEnabled(coder.decodeBoolForKey("jitteringEnabled"));
    if (coder.containsValueForKey("allowsCameraControl"))
        setAllowsCameraControl(coder.decodeBoolForKey("allowsCameraControl"));
    if (coder.containsValueForKey("backgroundColor")) {
        const KsValue v = coder.decodeObjectForKey("backgroundColor");
        const KsArray* a = v.getIfArray();
        // Accepts 3 or 4 finite numbers and clamps each to 0..1, with alpha 1 when it is absent:
        // [2, 0.5, -1] becomes (1, 0.5, 0, 1). An infinite or non-numeric entry rejects the whole
        // colour.
        bool numbers = a && (a->size() == 3 || a->size() == 4);
        for (size_t i = 0; numbers && i < a->size(); ++i)
            numbers = (*a)[i].isNumber() && std::isfinite((*a)[i].doubleValue());
        if (numbers) {
            auto c = [&](size_t i) { return std::clamp((*a)[i].doubleValue(), 0.0, 1.0); };
            setBackgroundColor(DyColor::makeRGB(c(0), c(1), c(2), a->size() == 4 ? c(3) : 1).get());
        } else if (!v.isNull()) {
            VXKMV_LOG_ERR("VXKMV_View: ignoring an archived background colour that is not 3 or 4 numbers");
        }
    }
    if (coder.containsValueForKey("fwSceneName")) {
        const KsValue v = coder.decodeObjectForKey("fwSceneName");
        const std::string name = v.isString() ? v.stringValue() : std::string();
        if (!isPlainResourceName(name)) {
            if (v.isString()) VXKMV_LOG_ERR("VXKMV_View: refusing the archived scene name \"%s\"", name.c_str());
        } else {
            std::string base = name, type = "dae";
            // The last dot separates the type: "box.v2.dae" gives "box.v2" and "dae". A name
            // without a dot, or with just a leading one, is kept whole and takes the type "dae".
            if (const size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) {
                base = name.substr(0, dot);
                type = name.substr(dot + 1);
            }
            if (std::optional<std::string> path = KsBundle::mainBundle()->pathForResource(base, type)) {
                Ref<RfDictionary> options = RfDictionaryCreateMutable(
                    kRfAllocatorDefault, 0, &kRfTypeDictionaryKeyCallBacks, &kRfTypeDictionaryValueCallBacks);
                options->set(RfStringCreateWithText(kTVXIOSceneSourceCreateCameraIfAbsent).get(),
                             RfBooleanGetShared(true));
                options->set(RfStringCreateWithText(kTVXIOSceneSourceCreateNormalsIfAbsent).get(),
                             RfBooleanGetShared(true));
                Ref<KsURL> url = KsURL::fileURLWithPath(*path);
                // A file that can't be found or loaded leaves the view's scene as it was.
                if (Ref<VXKMV_Scene> s = VXKMV_SceneWithURL(url.get(), options.get())) setScene(s.get());
            }
        }
    }
    return Ref<KsObject>(this);
}

// --- flags and locks -----------------------------------------------------------------------------

bool VXKMV_View::_shouldRedraw() {
    // Polled by the timer, the display link and the backing layer, possibly on different threads,
    // hence the lock. The tests go from a recorded change, through playback and the event handler,
    // to the renderer's own next frame time, which lets a scheduled frame through when nothing
    // else asks for one.
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (dirty_ || renderer_->isPlaying()) return true;
    if (eventHandler_ && eventHandler_->wantsRedraw()) return true;
    return KsClock::hostTime() >= renderer_->nextFrameTime();
}

// --- scene ---------------------------------------------------------------------------------------

Ref<VXKMV_Scene> VXKMV_View::scene() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // The copy of the reference is made under the lock, so the scene stays alive for the caller
    // even if another thread replaces it.
    return scene_;
}

// Removing covers two notifications but adding covers one: the observer for system-time animations
// is added by _loadScene, once the renderer has the scene. A null scene, or one without an engine
// scene, is skipped.
void VXKMV_View::observeScene(VXKMV_Scene* scene, bool observe) {
    KsNotificationCenter& center = KsNotificationCenter::defaultCenter();
    TVXScene* ref = scene ? scene->sceneRef() : nullptr;
    if (!ref) return;
    if (!observe) {
        center.removeObserver(this, std::string(kTVXSceneDidUpdateNotification), ref);
        if (RfTypeRef m = TVXSceneGetAnimationManager(ref))
            center.removeObserver(this, std::string(kTVXSystemTimeBasedAnimationStarted), m);
        return;
    }
    center.addObserver(this, std::string(kTVXSceneDidUpdateNotification), ref,
                       [this](const KsNotification&) { dirty_ = true; });
}

void VXKMV_View::setScene(VXKMV_Scene* scene) {
    {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        // Setting the scene already shown does nothing: no reload, no notice to the event handler.
        if (scene == scene_.get()) return;
        // The old scene's observers go before scene_ changes, and the handler hears of the change
        // on both sides of the assignment. From here scene() answers the new scene, although the
        // renderer may still hold the old one.
        observeScene(scene_.get(), false);
        if (eventHandler_) eventHandler_->sceneWillChange();
        scene_ = scene;
        observeScene(scene, true);
        if (eventHandler_) eventHandler_->sceneDidChange();
    }
    if (asynchronousLoading_) {
        installLoadingLayer();
        // A newer scene cancels the loads still waiting in the queue.
        const uint64_t generation = ++loadGeneration_;
        // The block keeps both the view and the scene alive until it has run.
        Ref<VXKMV_View> self(this);
        Ref<VXKMV_Scene> s(scene);
        loadingQueue_->async([self, s, generation] {
            if (self->loadGeneration_ == generation) self->_loadScene(s.get());
        });
        return;
    }
    // A null scene travels the same way and clears the renderer's scene.
    VXKMV_Transaction::postCommandWithContext(nullptr, this, kSetSceneCommand, scene, nullptr, true,
                                              _TVXCommandApplyFunc);
}

void VXKMV_View::_setScene(VXKMV_Scene* scene) {
    // Raising the counter turns scene loads still queued into no-ops, and the wait lets a running
    // one end, so two loads don't use the renderer at once.
    ++loadGeneration_;
    waitUntilLoadsFinish();
    _loadScene(scene);
    dirty_ = true;
}

void VXKMV_View::waitUntilLoadsFinish() {
    // An empty synchronous block on a serial queue returns after everything queued before it.
    // Doing this from the queue itself would deadlock, hence the test.
    if (KsDispatchQueue::current() != loadingQueue_.get()) loadingQueue_->sync([] {});
}

void VXKMV_View::notifyLoading(VXKMV_Scene* scene, bool willStart) {
    auto* d = dynamic_cast<VXKMV_ViewDelegate*>(delegate());
    // Comes before the delegate check, so the loaded scene gets drawn even when no delegate
    // listens.
    if (!willStart) dirty_ = true;
    if (!d) return;
    if (willStart)
        d->kmvViewWillStartLoadingSceneAsynchronously(this, scene);
    else
        d->kmvViewDidEndLoadingSceneAsynchronously(this, scene);
}

void VXKMV_View::_loadScene(VXKMV_Scene* scene) {
    Ref<VXKMV_View> self(this);
    Ref<VXKMV_Scene> s(scene);
    // Both notices go through the main queue, so the delegate hears them there and in order. When
    // the load itself runs on the main thread, both arrive after this method has returned.
    KsDispatchQueue::main().async([self, s] { self->notifyLoading(s.get(), true); });
    // The context comes before the scene, so the renderer already has one when the scene arrives.
    renderer_->setContext(context());
    renderer_->setScene(scene);
    KsDispatchQueue::main().async([self, s] {
        TVXScene* ref = s ? s->sceneRef() : nullptr;
        if (s && !ref) VXKMV_LOG_ERR("VXKMV_View::setScene - invalid scene (no sceneRef)");
        RfTypeRef manager = ref ? TVXSceneGetAnimationManager(ref) : nullptr;
        if (ref && !manager) VXKMV_LOG_ERR("VXKMV_View::setScene - invalid scene (no animationManager)");
        if (manager) {
            // The stored callback must not own the view, or the observation would keep it from
            // being destroyed; it uses a bare pointer and relies on the destructor to remove the
            // observer.
            VXKMV_View* view = self.get();
            KsNotificationCenter::defaultCenter().addObserver(view, std::string(kTVXSystemTimeBasedAnimationStarted),
                                                              manager, [view](const KsNotification&) {
                                                                  view->dirty_ = true;
                                                                  view->_startRepetitiveDisplay();
                                                              });
        }
        if (self->asynchronousLoading_) self->removeLoadingLayer();
        self->notifyLoading(s.get(), false);
    });
}

void VXKMV_View::installLoadingLayer() {
    LyLayer* own = layer();
    // Works just for a view that has a layer, and a second load started while the indicator is up
    // keeps using the same one.
    if (!wantsLayer() || !own || loadingLayer_) return;
    Ref<VXKMV_LoadingLayer> loading = VXKMV_LoadingLayer::layer();
    if (!loading) return;
    // A white indicator over a dark background: the brightness is the largest of the colour's
    // red, green and blue (its grey for a grey colour).
    double brightness = 0;
    if (backgroundColor_) {
        const std::vector<double>& c = backgroundColor_->components();
        // Alpha is left out of the comparison: (0.2, 0.6, 0.1, 1) gives 0.6 and a dark indicator,
        // and grey 0.3 with alpha gives 0.3 and a white one. Without a background colour the
        // brightness stays 0, so the indicator is white.
        const size_t colours = c.size() >= 4 ? 3 : c.size() >= 2 ? 1 : c.size();
        for (size_t i = 0; i < colours; ++i) brightness = std::max(brightness, c[i]);
    }
    loading->setWhiteProgressIndicator(brightness < 0.5);
    loading->setFrame(own->bounds());
    loading->setZPosition(own->zPosition() + 1);
    loading->willShow();
    LyTransaction::begin();
    // Without this the indicator's arrival would itself be animated.
    LyTransaction::setDisableActions(true);
    own->addSublayer(loading.get());
    LyTransaction::commit();
    LyTransaction::flush();
    loadingLayer_ = loading;
}

void VXKMV_View::removeLoadingLayer() {
    if (!loadingLayer_) return;
    // Empties the member first, so a second call finds nothing to remove. The rotation is stopped
    // once the layer is out of the tree.
    Ref<VXKMV_LoadingLayer> loading = std::move(loadingLayer_);
    LyTransaction::begin();
    LyTransaction::setDisableActions(true);
    loading->removeFromSuperlayer();
    LyTransaction::commit();
    loading->didHide();
}

void VXKMV_View::setAsynchronousLoading(bool flag) {
    if (flag == asynchronousLoading_) return;
    asynchronousLoading_ = flag;
    // The renderer prepares resources during a load in this mode, so the two settings are switched
    // together.
    renderer_->setWarmUpResourcesWhenLoadingScene(flag);
}

void VXKMV_View::_TVXCommandApplyFunc(RfTypeRef view, uint64_t commandID, RfTypeRef argument, double) {
    // Static entry point that the transaction calls with untyped references. A target that is not
    // a view is ignored, and an argument that is null or of another type reaches the setter as
    // null.
    auto* v = dynamic_cast<VXKMV_View*>(const_cast<KsObject*>(view));
    if (!v) return;
    auto* object = const_cast<KsObject*>(argument);
    if (commandID == kSetSceneCommand) v->_setScene(dynamic_cast<VXKMV_Scene*>(object));
    if (commandID == kSetBackgroundColorCommand) v->_setBackgroundColor(dynamic_cast<DyColor*>(object));
}

// --- playback ------------------------------------------------------------------------------------

void VXKMV_View::setCurrentTime(double time) {
    renderer_->setCurrentTime(time);
    dirty_ = true;
}

void VXKMV_View::setPlaying(bool playing) {
    // Returning before the change notices means that observers of "playing" hear about real
    // changes only.
    if (playing == renderer_->isPlaying()) return;
    willChangeValueForKey("playing");
    if (playing) {
        _startRepetitiveDisplay();
        renderer_->play();
    } else {
        renderer_->pause();
        // A paused view shows a still frame, which is worth refining. An animation on system time
        // keeps the picture moving even while paused, so refinement would be thrown away.
        if (jittering_.isJitteringEnabled() && !hasSystemTimeAnimationRuning()) jittering_.restartJittering();
    }
    didChangeValueForKey("playing");
}

void VXKMV_View::stop() {
    // Goes through setPlaying so that observers of "playing" are told, before the renderer stops.
    setPlaying(false);
    renderer_->stop();
}

void VXKMV_View::setAutoenablesDefaultLighting(bool flag) {
    renderer_->setAutoenablesDefaultLighting(flag);
    dirty_ = true;
}

// --- cameras -------------------------------------------------------------------------------------

void VXKMV_View::setPointOfView(VXKMV_Node* node) {
    if (node == renderer_->pointOfView().get()) return;
    // Both paths put the camera change after the loads already queued, and both normally return
    // once it is done. The difference is the thread: the caller's here, the loading queue's below.
    if (!asynchronousLoading_) {
        waitUntilLoadsFinish();
        _setPointOfView(node);
        return;
    }
    Ref<VXKMV_View> self(this);
    Ref<VXKMV_Node> n(node);
    loadingQueue_->async([self, n] { self->_setPointOfView(n.get()); });
    waitUntilLoadsFinish();
}

void VXKMV_View::_setPointOfView(VXKMV_Node* node) {
    // The handler is told before and after, so it can let go of the old camera and pick up the new
    // one.
    if (eventHandler_) eventHandler_->cameraWillChange();
    renderer_->setPointOfView(node);
    if (eventHandler_) eventHandler_->cameraDidChange();
    dirty_ = true;
}

void VXKMV_View::setPointOfView(VXKMV_Node* node, bool animate) {
    VXKMV_Transaction::begin();
    // Runs the same camera change inside a transaction of its own; a duration of 0 makes it
    // immediate.
    VXKMV_Transaction::setAnimationDuration(animate ? 0.75 : 0);
    setPointOfView(node);
    VXKMV_Transaction::commit();
}

void VXKMV_View::switchToCameraNamed(const std::string& name) {
    Ref<VXKMV_Scene> s = scene();
    Ref<VXKMV_Node> node = s ? s->rootNode()->childNodeWithName(name, true) : nullptr;
    if (!node) {
        VXKMV_LOG_ERR("switchToCameraNamed: no camera named %s", name.c_str());
        return;
    }
    setPointOfView(node.get(), true);
}

void VXKMV_View::switchToNextCamera() {
    Ref<VXKMV_Scene> s = scene();
    if (!s) return;
    std::vector<Ref<VXKMV_Node>> cameras = s->rootNode()->objectInChildNodesWithAttribute(kTVXCameraKey, false);
    if (cameras.empty()) return;
    Ref<VXKMV_Node> current = renderer_->pointOfView();
    auto it = std::find_if(cameras.begin(), cameras.end(), [&](const Ref<VXKMV_Node>& n) { return n == current; });
    // Wraps around: with three cameras and the last one current, (2 + 1) % 3 = 0. A current point
    // of view that is not in the list, or a null one, leads to the first camera.
    const size_t next = it == cameras.end() ? 0 : (size_t(it - cameras.begin()) + 1) % cameras.size();
    setPointOfView(cameras[next].get(), true);
}

void VXKMV_View::setAllowsCameraControl(bool flag) {
    if (flag == allowsBrowsing_) return;
    allowsBrowsing_ = flag;
    if (flag) {
        Ref<VXKMV_CameraControlEventHandler> handler = makeRef<VXKMV_CameraControlEventHandler>();
        handler->setEnableInertia(true);
        setEventHandler(handler.get());
    } else {
        // Switching control off removes whichever handler is installed, including one the caller
        // set with setEventHandler.
        setEventHandler(nullptr);
    }
}

void VXKMV_View::setEventHandler(VXKMV_EventHandler* handler) {
    if (handler == eventHandler_.get()) return;
    // The outgoing handler may have other owners, so it loses its link to this view before the new
    // one gets its own.
    if (eventHandler_) eventHandler_->setView(nullptr);
    eventHandler_ = handler;
    if (handler) handler->setView(this);
}

void VXKMV_View::resetBrowseMode() {
    if (!eventHandler_) return;
    // Replays a scene change on the handler, though the scene stays the same, so that it starts
    // over from the current scene.
    eventHandler_->sceneWillChange();
    eventHandler_->sceneDidChange();
}

void VXKMV_View::setZoomFactor(double factor) {
    if (eventHandler_) eventHandler_->setZoomFactor(factor);
    dirty_ = true;
}

void VXKMV_View::rotateOf(double degrees) {
    if (eventHandler_) eventHandler_->rotateOf(degrees);
    dirty_ = true;
}

// --- appearance ----------------------------------------------------------------------------------

Ref<DyColor> VXKMV_View::backgroundColor() const { return backgroundColor_; }

void VXKMV_View::setBackgroundColor(DyColor* color) {
    backgroundColor_ = color;
    // No colour counts as opaque, and so does an alpha of exactly 1; 0.5 makes the surface blend
    // with what lies behind it. Opacity goes to the view's own context at once, while the renderer
    // gets the colour through the command below.
    isOpaque_ = !color || color->alpha() == 1;
    if (openGLContext_) {
        const GLint opacity = isOpaque_ ? 1 : 0;
        openGLContext_->setValues(&opacity, kZGLCPSurfaceOpacity);
    }
    VXKMV_Transaction::postCommandWithContext(nullptr, this, kSetBackgroundColorCommand, color, nullptr, true,
                                              _TVXCommandApplyFunc);
    dirty_ = true;
}

void VXKMV_View::_setBackgroundColor(DyColor* color) { renderer_->setBackgroundColor(color); }

// --- OpenGL --------------------------------------------------------------------------------------

Ref<KsOpenGLPixelFormat> VXKMV_View::defaultPixelFormatWithSampleCount(uint32_t samples) {
    const ZGLPixelFormatAttribute attributes[] = {kZGLPFADepthSize,     ZGLPixelFormatAttribute(24),
                                                  kZGLPFASampleBuffers, ZGLPixelFormatAttribute(samples ? 1 : 0),
                                                  kZGLPFASamples,       ZGLPixelFormatAttribute(samples),
                                                  kZGLPFAAccelerated,   kZGLPFAListEnd};
    Ref<KsOpenGLPixelFormat> format = KsOpenGLPixelFormat::makeWithAttributes(attributes);
    if (!format) VXKMV_LOG_WARN("VXKMV_View -> can't create a valid pixel format");
    return format;
}

Ref<KsOpenGLPixelFormat> VXKMV_View::defaultPixelFormat() {
    // A negative count would turn into a huge unsigned number, so it is raised to 0 first.
    return defaultPixelFormatWithSampleCount(uint32_t(std::max(0, VXKMV_MultisamplingDefaultSampleCount())));
}

Ref<KsOpenGLPixelFormat> VXKMV_View::pixelFormat() {
    // A format set explicitly wins over the multisampling flag. A default is made anew on each
    // call and not stored.
    if (pixelFormat_) return pixelFormat_;
    return fwNoMultisampling_ ? defaultPixelFormatWithSampleCount(0) : defaultPixelFormat();
}

void VXKMV_View::setPixelFormat(KsOpenGLPixelFormat* format) {
    if (format == pixelFormat_.get()) return;
    pixelFormat_ = format;
    // A context can't change its format, so it is dropped here and the next openGLContext call
    // makes one with the new format.
    clearGLContext();
}

KsOpenGLContext* VXKMV_View::openGLContext() {
    // The lock is recursive because setOpenGLContext holds it while calling clearGLContext, which
    // takes it again. The context is made on first use, and a failure returns null and is tried
    // again at the next call.
    std::lock_guard<std::recursive_mutex> hold(glContextLock_);
    if (!openGLContext_) {
        Ref<KsOpenGLPixelFormat> format = pixelFormat();
        if (!format) return nullptr;
        openGLContext_ = KsOpenGLContext::make(format.get());
        if (!openGLContext_) return nullptr;
        // A swap interval of 1 ties buffer swaps to the display's refresh.
        const GLint one = 1;
        openGLContext_->setValues(&one, kZGLCPSwapInterval);
        _openGLContextDidChange();
    }
    return openGLContext_.get();
}

void VXKMV_View::setOpenGLContext(KsOpenGLContext* context) {
    std::lock_guard<std::recursive_mutex> hold(glContextLock_);
    // The old context is detached first. Passing null leaves the view without one until
    // openGLContext is next called.
    clearGLContext();
    openGLContext_ = context;
    _openGLContextDidChange();
    if (context) {
        const GLint one = 1;
        context->setValues(&one, kZGLCPSwapInterval);
    }
}

void VXKMV_View::_openGLContextDidChange() {
    // Applies again the settings that depend on a context: the jittering flag, and the surface
    // opacity that setBackgroundColor writes.
    jittering_.setJitteringEnabled(jittering_.isJitteringEnabled());
    if (openGLContext_) setBackgroundColor(backgroundColor_.get());
}

void VXKMV_View::clearGLContext() {
    std::lock_guard<std::recursive_mutex> hold(glContextLock_);
    if (!openGLContext_) return;
    // Others may still hold the context, so it is detached from this view before the reference is
    // dropped.
    openGLContext_->clearDrawable();
    openGLContext_ = nullptr;
}

// One unit of the bounds counts as one pixel here.
DyRect VXKMV_View::boundsInPixels() const { return bounds(); }

// --- display loop --------------------------------------------------------------------------------

bool VXKMV_View::usesDisplayLink() { return !KsUserDefaults::standard().boolForKey("VXKMV_DisableDisplayLink"); }

void VXKMV_View::_startRepetitiveDisplay() {
    // Can be called repeatedly: the link or timer is created once, and the link is started just
    // when it isn't running.
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (usesDisplayLink()) {
        if (!displayLink_) {
            displayLink_ = FyDisplayLink::createWithDisplayMask(1);
            if (!displayLink_) {
                VXKMV_LOG("Display link failed to setup");
            } else {
                // The link draws for the screen that holds the window.
                if (const uint32_t n = screenNumberOf(window())) {
                    displayLink_->setCurrentDisplay(n);
                    mainViewDisplayID_ = n;
                }
                // The link must not own the view, or neither would go away; once the view is gone
                // the callback does nothing. The timer below follows the same rule.
                WeakRef<VXKMV_View> weak(this);
                displayLink_->setOutputCallback([weak](const FyTimeStamp&, const FyTimeStamp&) {
                    if (Ref<VXKMV_View> v = weak.lock()) v->_displayLinkCallback();
                    return true;
                });
            }
        }
        if (displayLink_ && !displayLink_->isRunning()) displayLink_->start();
    } else if (!timer_) {
        WeakRef<VXKMV_View> weak(this);
        timer_ =
            KsTimer::make(KsClock::absoluteTime() + 0.016666666666666666, 0.016666666666666666, true, [weak](KsTimer*) {
                if (Ref<VXKMV_View> v = weak.lock()) v->_timerCallback();
            });
        // About 60 ticks a second. The common modes keep the timer firing while the run loop is
        // tracking events.
        KsRunLoop::main().addTimer(timer_, KsRunLoopCommonModes);
    }
    repetitiveRedisplayRunning_ = true;
}

void VXKMV_View::_stopRepetitiveDisplay() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // An invalidated timer can't be started again, so it is dropped, while the link is only
    // stopped and kept for the next start.
    if (timer_) timer_->invalidate();
    timer_ = nullptr;
    if (displayLink_ && displayLink_->isRunning()) displayLink_->stop();
    repetitiveRedisplayRunning_ = false;
}

void VXKMV_View::_timerCallback() {
    if (_shouldRedraw()) setNeedsDisplay(true);
}

bool VXKMV_View::_displayLinkCallback() {
    // With a backing layer the compositor asks that layer directly whether to draw, so the link
    // has nothing to do.
    if (!_shouldRedraw() || backingLayer()) return false;
    KsOpenGLContext* gl = openGLContext();
    if (canDraw() && gl && gl->view() == this && !DyRectIsEmpty(visibleRect())) {
        // The callback may come on the link's own thread, so the display request is passed to the
        // main run loop, with a reference that keeps the view alive until then.
        KsRunLoop::main().perform([self = Ref<VXKMV_View>(this)] { self->setNeedsDisplay(true); });
        return true;
    }
    // A view that can't show a frame now, for example one that is fully clipped, still has its
    // scene's system-time animations evaluated.
    renderer_->evaluateAnimationsAtSystemTime(KsClock::hostTime());
    return false;
}

void VXKMV_View::viewDidMoveToWindow() {
    KsView::viewDidMoveToWindow();
    KsWindow* w = window();
    if (!w) return;
    // One window is observed at a time, and the observer of the previous one is removed first.
    // Leaving a window is handled in viewWillMoveToWindow, so a null window returns above.
    if (observedWindow_ != w) {
        KsNotificationCenter& center = KsNotificationCenter::defaultCenter();
        if (observedWindow_) center.removeObserver(this, std::string(KsWindowDidMoveNotification), observedWindow_);
        observedWindow_ = w;
        center.addObserver(this, std::string(KsWindowDidMoveNotification), w,
                           [this](const KsNotification&) { windowChangedScreen(); });
    }
    _startRepetitiveDisplay();
}

void VXKMV_View::windowChangedScreen() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    const uint32_t n = screenNumberOf(window());
    // Window moves within the same screen end here, as does a window that reports no screen.
    if (n == 0 || n == mainViewDisplayID_ || !displayLink_) return;
    displayLink_->setCurrentDisplay(n);
    mainViewDisplayID_ = n;
}

void VXKMV_View::viewWillMoveToWindow(KsWindow* window) {
    KsView::viewWillMoveToWindow(window);
    if (observedWindow_ && window != observedWindow_) {
        KsNotificationCenter::defaultCenter().removeObserver(this, std::string(KsWindowDidMoveNotification),
                                                             observedWindow_);
        observedWindow_ = nullptr;
    }
    // Off screen, the display loop and refinement stop and the drawable is released. The context
    // is kept, so the view can draw again in another window without reloading its GL objects.
    if (!window) {
        _stopRepetitiveDisplay();
        jittering_.stopJittering();
        if (openGLContext_) openGLContext_->clearDrawable();
    }
}

// --- drawing -------------------------------------------------------------------------------------

void VXKMV_View::drawRect(DyRect) { _draw(); }

void VXKMV_View::_draw() {
    if (!firstDrawDone_) {
        // Applies commands still waiting in a transaction, such as the one setScene posts, so that
        // the first frame already shows the scene.
        VXKMV_Transaction::flush();
        firstDrawDone_ = true;
    }
    draw();
}

void VXKMV_View::draw() {
    KsOpenGLContext* gl = openGLContext();
    // The context is attached only while the view is in a window, and the buffers are swapped
    // below only if it is attached to this view. Without a context the draw call still runs and
    // tells the event handler.
    if (gl && window() && gl->view() != this) gl->setView(this);
    _drawInZGLContext(gl ? gl->ZGLContext() : nullptr);
    if (gl && gl->view() == this) gl->flushBuffer();
}

void VXKMV_View::_installViewport(ZGLContextObj context) {
    ZGLLockContext(context);
    // Drawing goes to the drawable's own framebuffer when it has a non-zero one. The viewport
    // takes whole pixels, so a width of 100.6 becomes 100.
    if (const GLuint fbo = ZGLDrawableFramebuffer(context)) glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    const DyRect b = boundsInPixels();
    const double w = std::trunc(b.size.width), h = std::trunc(b.size.height);
    renderer_->_setViewportSize(w, h);
    ZGLUnlockContext(context);
}

void VXKMV_View::clearBuffers() {
    if (backgroundColor_) {
        // Uses the renderer's colour, so the clear matches what has already been applied and not a
        // change still waiting in a transaction. Without a background colour, the branch below
        // keeps the existing pixels and clears depth alone.
        const float* bg = renderer_->backgroundColorComponents();
        glClearColor(bg[0], bg[1], bg[2], bg[3]);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    } else {
        glClear(GL_DEPTH_BUFFER_BIT);
    }
}

bool VXKMV_View::hasSystemTimeAnimationRuning() { return VXKMV_SceneHasSystemTimeAnimation(scene_.get()); }

void VXKMV_View::_drawInZGLContext(ZGLContextObj c) {
    if (c) ZGLLockContext(c);
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // Refinement of the previous frame must give way before a new one is drawn.
    jittering_.stopJitteringIfNeeded();
    // Read before the draw, because updating the time below may change the playing state.
    const bool wasPlaying = renderer_->isPlaying();
    if (eventHandler_) eventHandler_->viewWillDraw();
    bool systemTimeAnimation = false;
    if (c) {
        renderer_->lock();
        renderer_->setContext(c);
        // Holds transactions off for the whole frame, so the scene isn't changed halfway through.
        // The inner block releases the scene's lock before this one.
        VXKMV_Transaction::lock();
        {
            Ref<VXKMV_Scene> s = scene_;
            TVXScene* ref = s ? s->sceneRef() : nullptr;
            std::optional<VXKMV_SceneLocker> sceneLock;
            if (ref) sceneLock.emplace(ref);
            _installViewport(c);
            if (clearViewportWhenDrawing_) clearBuffers();
            systemTimeAnimation = hasSystemTimeAnimationRuning();
            // Time advances before drawing, so the frame shows the state at the current host time.
            renderer_->updateCurrentTimeWithSystemTime(KsClock::hostTime());
            renderer_->drawInGLContext(c);
            glFlush();
        }
        VXKMV_Transaction::unlock();
        renderer_->unlock();
        // Refines just still frames: not while playing, and not while a system-time animation
        // would change the next one.
        if (jittering_.isJitteringEnabled() && !wasPlaying && !systemTimeAnimation) jittering_.restartJittering();
    }
    if (eventHandler_) eventHandler_->viewDidDraw();
    // With a system-time animation running, the flag stays set, so the next poll draws another
    // frame.
    if (!systemTimeAnimation) dirty_ = false;
    if (c) ZGLUnlockContext(c);
}

void VXKMV_View::setFrame(DyRect frame) {
    const DyPoint origin = bounds().origin;
    const bool resized = !(frame.size == this->frame().size);
    KsView::setFrame(frame);
    // Keeps the bounds origin across the resize and makes the bounds size follow the frame.
    setBounds(DyRect{origin, frame.size});
    if (resized && window()) renewGState();
    dirty_ = true;
}

bool VXKMV_View::lockFocusIfCanDraw() {
    if (backingLayer()) return KsView::lockFocusIfCanDraw();
    if (!KsView::lockFocusIfCanDraw()) return false;
    if (KsOpenGLContext* gl = openGLContext()) {
        ZGLContextObj c = gl->ZGLContext();
        ZGLLockContext(c);
        // Attaches the context to the view and then makes it current, so GL calls made while focus
        // is locked reach this view.
        if (gl->view() != this) gl->setView(this);
        ZGLUnlockContext(c);
        gl->makeCurrentContext();
    }
    return true;
}

void VXKMV_View::update() {
    if (backingLayer()) {
        KsView::update();
    } else {
        std::lock_guard<std::recursive_mutex> hold(glContextLock_);
        if (openGLContext_ && openGLContext_->view() == this) openGLContext_->update();
    }
    dirty_ = true;
}

void VXKMV_View::renewGState() {
    // Holds back the window's screen updates until its next flush, so the resized surface isn't
    // shown before it has new content.
    if (KsWindow* w = window()) w->disableScreenUpdatesUntilFlush();
    KsView::renewGState();
}

// --- jittering hooks -----------------------------------------------------------------------------

bool VXKMV_View::_canJitter() {
    if (backingLayer()) return true;
    std::lock_guard<std::recursive_mutex> hold(glContextLock_);
    return openGLContext_ != nullptr;
}

void VXKMV_View::_jitterRedisplay(ZGLContextObj context) {
    if (VXKMV_BackingLayer* layer = backingLayer()) {
        // A layer draws when the compositor asks it to, so it gets a request; a plain view only
        // needs its commands flushed.
        layer->_jitterRedisplay();
        return;
    }
    ZGLLockContext(context);
    glFlush();
    ZGLUnlockContext(context);
}

void VXKMV_View::_cancelJitterRedisplay() {
    if (VXKMV_BackingLayer* layer = backingLayer()) layer->_cancelJitterRedisplay();
}

void VXKMV_View::jitterRedisplayInBackingLayerWithZGLContext(ZGLContextObj c) {
    TVXEngineContext* e = renderer_->engineContext();
    if (!c || !e) return;
    ZGLLockContext(c);
    {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        renderer_->lock();
        _installViewport(c);
        // Shows the refinement gathered so far, not a new frame: time isn't advanced and dirty_ is
        // left alone. The mode is switched off again before the renderer is unlocked, so that no
        // ordinary draw runs with it.
        TVXFXSetJitteringPresentationMode(e, true);
        renderer_->drawInGLContext(c);
        glFlush();
        TVXFXSetJitteringPresentationMode(e, false);
        renderer_->unlock();
    }
    ZGLUnlockContext(c);
}

// --- layer backing -------------------------------------------------------------------------------

Ref<LyLayer> VXKMV_View::makeBackingLayer() { return VXKMV_BackingLayer::make(this); }

// Null for no layer or a layer of another class; the rest of the view uses this as its test for
// being layer-backed.
VXKMV_BackingLayer* VXKMV_View::backingLayer() const { return ksCast<VXKMV_BackingLayer>(layer()); }

ZGLContextObj VXKMV_View::context() {
    if (VXKMV_BackingLayer* layer = backingLayer())
        if (ZGLContextObj c = layer->ZGLContext()) return c;
    KsOpenGLContext* own = openGLContext();
    return own ? own->ZGLContext() : nullptr;
}

void VXKMV_View::setLayer(LyLayer* layer) {
    if (layer == this->layer()) return;
    // A pass in progress draws into the old layer's context: it ends first.
    jittering_.stopJittering();
    // Taking and releasing this lock waits for a pass already in progress, which stopJittering
    // alone may not do.
    jittering_.lockJittering();
    jittering_.unlockJittering();
    // Keeps the old layer alive past the base class call, so that its GL resources can be released
    // afterwards.
    Ref<LyLayer> old(this->layer());
    {
        std::lock_guard<std::recursive_mutex> hold(glContextLock_);
        KsView::setLayer(layer);
    }
    if (auto* previous = ksCast<VXKMV_BackingLayer>(old.get())) {
        previous->releaseGLResources();
        previous->setParent(nullptr);
    }
    dirty_ = true;
    if (ksCast<VXKMV_BackingLayer>(layer)) {
        // The new layer is asynchronous and is polled by the compositor, so the view's own loop
        // would be redundant. It starts again when the backing layer is taken away while in a
        // window.
        _stopRepetitiveDisplay();
    } else if (window()) {
        _startRepetitiveDisplay();
    }
}

KS_DEFINE_CLASS(VXKMV_BackingLayer, LyOpenGLLayer, nullptr)

Ref<VXKMV_BackingLayer> VXKMV_BackingLayer::make(VXKMV_View* parent) {
    Ref<VXKMV_BackingLayer> l = makeRef<VXKMV_BackingLayer>();
    l->setParent(parent);
    // Makes the compositor call canDrawInZGLContext for each frame, which takes the place of the
    // display link.
    l->setAsynchronous(true);
    if (parent) l->setBounds(parent->bounds());
    return l;
}

ZGLContextObj VXKMV_BackingLayer::ZGLContext() const {
    // The compositor makes and releases the context while the view may ask for it from another
    // thread.
    std::lock_guard<std::mutex> hold(contextLock_);
    return context_.get();
}

Ref<ZGLPixelFormat> VXKMV_BackingLayer::copyZGLPixelFormatForDisplayMask(uint32_t) {
    Ref<VXKMV_View> view(parent());
    // The same format as the view's own context, which sharing between the two depends on; a layer
    // without a parent uses the default.
    Ref<KsOpenGLPixelFormat> format = view ? view->pixelFormat() : VXKMV_View::defaultPixelFormat();
    ZGLPixelFormatObj pix = format ? format->ZGLPixelFormat() : nullptr;
    return pix ? Ref<ZGLPixelFormat>(pix) : nullptr;
}

Ref<::ZGLContext> VXKMV_BackingLayer::copyZGLContextForPixelFormat(ZGLPixelFormatObj pixelFormat) {
    Ref<VXKMV_View> view(parent());
    KsOpenGLContext* own = view ? view->openGLContext() : nullptr;
    ZGLContextObj share = own ? own->ZGLContext() : nullptr;
    Ref<::ZGLContext> context;
    // The shared context may be in use on another thread, so it stays locked while the new one is
    // created from it.
    if (share) ZGLLockContext(share);
    const ZGLError error = ZGLCreateContext(pixelFormat, share, &context);
    if (share) ZGLUnlockContext(share);
    if (error != kZGLNoError || !context) {
        VXKMV_LOG_ERR("copyZGLContextForPixelFormat: cannot create context error %d", int(error));
        return nullptr;
    }
    std::lock_guard<std::mutex> hold(contextLock_);
    context_ = context;
    return context;
}

void VXKMV_BackingLayer::releaseZGLContext(ZGLContextObj context) {
    {
        std::lock_guard<std::mutex> hold(contextLock_);
        // Forgets the context only if it is the one remembered, so releasing an old one doesn't
        // lose a newer one.
        if (context_.get() == context) context_ = nullptr;
    }
    LyOpenGLLayer::releaseZGLContext(context);
}

bool VXKMV_BackingLayer::canDrawInZGLContext(ZGLContextObj, ZGLPixelFormatObj, double, const LyTimeStamp*) {
    // Holding a reference keeps the view alive for the whole call. Without a parent there is
    // nothing to draw.
    Ref<VXKMV_View> view(parent());
    return view && (view->_shouldRedraw() || jitterRedisplayPending_);
}

void VXKMV_BackingLayer::drawInZGLContext(ZGLContextObj context, ZGLPixelFormatObj, double, const LyTimeStamp*) {
    Ref<VXKMV_View> view(parent());
    if (!view) return;
    ZGLLockContext(context);
    // A real redraw wins over showing the refinement so far.
    if (jitterRedisplayPending_ && view->_shouldRedraw()) jitterRedisplayPending_ = false;
    // Reads and clears the request in one step, before drawing, so one that arrives during the
    // draw stays for the next frame.
    if (jitterRedisplayPending_.exchange(false))
        view->jitterRedisplayInBackingLayerWithZGLContext(context);
    else
        view->drawInBackingLayerWithZGLContext(context);
    ZGLUnlockContext(context);
}

void VXKMV_BackingLayer::_jitterRedisplay() {
    // Set before the display request, so that the draw it triggers already sees it.
    jitterRedisplayPending_ = true;
    setNeedsDisplay();
}

// --- events --------------------------------------------------------------------------------------

void VXKMV_View::mouseDown(KsEvent* event) {
    // The handler is offered the event first, and the base class gets it when there is no handler
    // or the handler declines. The other event methods follow the same pattern.
    if (!eventHandler_ || !eventHandler_->mouseDown(event)) KsView::mouseDown(event);
    dirty_ = true;
}

void VXKMV_View::mouseUp(KsEvent* event) {
    if (!eventHandler_ || !eventHandler_->mouseUp(event)) KsView::mouseUp(event);
}

void VXKMV_View::mouseDragged(KsEvent* event) {
    if (!eventHandler_ || !eventHandler_->mouseDragged(event)) KsView::mouseDragged(event);
    dirty_ = true;
}

void VXKMV_View::scrollWheel(KsEvent* event) {
    if (!eventHandler_ || !eventHandler_->scrollWheel(event)) KsView::scrollWheel(event);
    dirty_ = true;
}

void VXKMV_View::magnifyWithEvent(KsEvent* event) {
    if (!eventHandler_ || !eventHandler_->magnifyWithEvent(event)) KsView::magnifyWithEvent(event);
    dirty_ = true;
}

void VXKMV_View::rotateWithEvent(KsEvent* event) {
    if (!eventHandler_ || !eventHandler_->rotateWithEvent(event)) KsView::rotateWithEvent(event);
    dirty_ = true;
}

bool VXKMV_View::becomeFirstResponder() {
    // Focus is accepted in either direction, and the redraw lets the view show the new state.
    dirty_ = true;
    return true;
}

bool VXKMV_View::resignFirstResponder() {
    dirty_ = true;
    return true;
}

bool VXKMV_View::hasFocus() const {
    KsWindow* w = window();
    if (!w) return false;
    // A visible window must be the key one. With no first responder set, the view counts as
    // focused.
    if (w->isVisible() && !w->isKeyWindow()) return false;
    KsResponder* first = w->firstResponder();
    return !first || first == static_cast<const KsResponder*>(this);
}

std::string VXKMV_View::rendererID() const {
    TVXEngineContext* engine = renderer_ ? renderer_->engineContext() : nullptr;
    if (!engine || !engine->rendererContext) return std::string();
    switch (TVXRendererContextGetRenderer(engine->rendererContext)) {
        case 1: return VXKMV_RendererGLSL;
        case 0: return VXKMV_RendererOpenGL;
        default: return std::string();
    }
}

void VXKMV_View::setRendererID(const std::string& identifier) {
    TVXEngineContext* engine = renderer_ ? renderer_->engineContext() : nullptr;
    if (!engine || !engine->rendererContext) return;
    // Any identifier other than the OpenGL one selects the GLSL renderer, including an empty or
    // unknown string. Before the engine exists the call has no effect.
    TVXRendererContextSetRenderer(engine->rendererContext, identifier == VXKMV_RendererOpenGL ? 0 : 1);
    dirty_ = true;
}

std::vector<Ref<VXKMV_HitTestResult>> VXKMV_View::hitTest(DyPoint point, const KsDictionary* options) {
    return VXKMV_HostHitTest(renderer_.get(), point, bounds().size, options);
}

// --- key-value access and scripting names -------------------------------------------------------

KsValue VXKMV_View::valueForKey(const std::string& key) const {
    auto* self = const_cast<VXKMV_View*>(this);
    // A missing object is answered as an empty value, not as a value holding a null object. Keys
    // not listed go to the general key-value lookup.
    if (key == "scene") return self->scene() ? KsValue(self->scene()) : KsValue();
    if (key == "currentTime") return KsValue(currentTime());
    if (key == "playing" || key == "isPlaying") return KsValue(isPlaying());
    if (key == "loops") return KsValue(loops());
    if (key == "pointOfView") return self->pointOfView() ? KsValue(self->pointOfView()) : KsValue();
    if (key == "backgroundColor") return backgroundColor_ ? KsValue(backgroundColor_) : KsValue();
    if (key == "delegate") return delegate() ? KsValue(Ref<KsObject>(delegate())) : KsValue();
    return KsKeyValueCoding::valueForKey(key);
}

void VXKMV_View::setValueForKey(const KsValue& value, const std::string& key) {
    // For the object keys, a value of the wrong type arrives as null and so clears the property. A
    // non-numeric value for a number key falls through to the general setter instead.
    if (key == "scene") return setScene(value.getIfObject<VXKMV_Scene>());
    if (key == "currentTime" && value.isNumeric()) return setCurrentTime(value.doubleValue());
    if (key == "playing" && value.isNumeric()) return setPlaying(value.boolValue());
    if (key == "loops" && value.isNumeric()) return setLoops(value.boolValue());
    if (key == "pointOfView") return setPointOfView(value.getIfObject<VXKMV_Node>());
    if (key == "backgroundColor") return setBackgroundColor(dynamic_cast<DyColor*>(value.getIfObject()));
    KsKeyValueCoding::setValueForKey(value, key);
}

const std::vector<std::string>& VXKMV_View::propertyKeys() {
    static const std::vector<std::string> keys = {"backgroundColor", "scene",     "currentTime", "delegate",
                                                  "playing",         "isPlaying", "loops",       "pointOfView"};
    return keys;
}

std::string VXKMV_View::typeForProperty(const std::string& key) {
    return key == "backgroundColor" ? "DyColor" : VXKMV_SceneHostScriptType(key);
}

int VXKMV_View::_baseTypeForProperty(const std::string& key) { return VXKMV_SceneHostScriptBaseType(key); }

bool VXKMV_View::isKeyExcludedFromWebScript(const std::string& key) {
    return VXKMV_ScriptKeyExcluded(propertyKeys(), key);
}

bool VXKMV_View::isSelectorExcludedFromWebScript(const std::string& selector) {
    return VXKMV_SceneHostSelectorExcluded(selector);
}

// --- bindings ------------------------------------------------------------------------------------

std::string VXKMV_View::valueClassForBinding(const std::string& binding) const {
    std::string c = VXKMV_SceneBindingValueClass(binding);
    return c.empty() ? KsBindable::valueClassForBinding(binding) : c;
}

void VXKMV_View::setValueForBinding(const KsValue& value, const std::string& binding) {
    // Binding names without a scene value class are ignored. For the others, a value that yields
    // no scene clears the current one.
    if (!VXKMV_SceneBindingValueClass(binding).empty()) setScene(VXKMV_SceneForBindingValue(value).get());
}

// --- renderer callbacks --------------------------------------------------------------------------

void VXKMV_View::__rendererWillRenderScene(VXKMV_Renderer*, VXKMV_Scene* scene, double time) {
    // The delegate is asked for this interface on each frame, so one that implements just the
    // loading notices is simply skipped.
    if (auto* d = dynamic_cast<VXKMV_SceneRendererDelegate*>(delegate()))
        d->rendererWillRenderScene(renderer_.get(), scene, time);
}

void VXKMV_View::__rendererDidRenderScene(VXKMV_Renderer*, VXKMV_Scene* scene, double time) {
    if (auto* d = dynamic_cast<VXKMV_SceneRendererDelegate*>(delegate()))
        d->rendererDidRenderScene(renderer_.get(), scene, time);
}
