#pragma once
// A view showing an object-layer scene through a private renderer. It owns its OpenGL context,
// redraws only when something changed (dirty, playing, coasting camera, or the renderer's next
// frame is due) from a 60 Hz display link or a 1/60 s main-loop timer, hands mouse and gesture
// events to an event handler, loads scenes at once or one at a time on a queue of its own,
// refines still frames by progressive jittering, archives its settings, and binds its scene to a
// "url" or "path".

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Dy/DyColor.h"
#include "platform/Fy/FyDisplayLink.h"
#include "platform/Ks/plist/KsCoding.h"
#include "platform/Ks/runloop/KsDispatchQueue.h"
#include "platform/Ks/runloop/KsTimer.h"
#include "platform/KsApp/KsBinding.h"
#include "platform/KsApp/KsOpenGL.h"
#include "platform/KsApp/KsView.h"
#include "platform/Ly/LyOpenGLLayer.h"
#include "scene/VXKMV_HitTestResult.h"
#include "scene/VXKMV_Renderer.h"
#include "scene/VXKMV_Scene.h"
#include "scene/view/VXKMV_EventHandler.h"
#include "scene/view/VXKMV_Jittering.h"
#include "scene/view/VXKMV_LoadingLayer.h"

// Creation option: a ZGL pixel format object for the view's context.
extern const char* const VXKMV_ViewPixelFormatKey;  // "VXKMV_ViewPixelFormatKey"

class VXKMV_View;
class VXKMV_BackingLayer;
class KsURL;

// Optional calls to the view's delegate about asynchronous loads.
class VXKMV_ViewDelegate {
public:
    virtual ~VXKMV_ViewDelegate() = default;
    virtual void kmvViewWillStartLoadingSceneAsynchronously(VXKMV_View*, VXKMV_Scene*) {}
    virtual void kmvViewDidEndLoadingSceneAsynchronously(VXKMV_View*, VXKMV_Scene*) {}
};

class VXKMV_View : public KsView,
                   public KsKeyValueCoding,
                   public KsBindable,
                   public KsCoding,
                   public VXKMV_SceneRendererHost,
                   public VXKMV_JitteringHost {
    KS_DECLARE_CLASS(VXKMV_View)
public:
    explicit VXKMV_View(DyRect frame = DyRect{}, const KsDictionary* options = nullptr);
    static Ref<VXKMV_View> make(DyRect frame, const KsDictionary* options = nullptr) {
        return makeRef<VXKMV_View>(frame, options);
    }
    ~VXKMV_View() override;
    std::string description() const override;

    // Archiving: "loops", "playing", "autoenablesDefaultLighting", "jitteringEnabled",
    // "allowsCameraControl", "backgroundColor" (red, green, blue, alpha); "fwWantsMultisampling"
    // and "fwSceneName" (a resource of the main bundle, "dae" without an extension) are only read.
    void encodeWithCoder(KsCoder& coder) const override;
    Ref<KsObject> initWithCoder(KsCoder& coder) override;

    KsObject* delegate() const { return delegate_.lock().get(); }
    void setDelegate(KsObject* delegate) { delegate_ = WeakRef<KsObject>(delegate); }
    void lock() { lock_.lock(); }
    void unlock() { lock_.unlock(); }
    bool _dirtyFlag() const { return dirty_; }
    void _setDirtyFlag(bool flag) { dirty_ = flag; }
    void _setNeedsDisplay() { dirty_ = true; }
    bool _shouldRedraw();

    // Scene and renderer.
    VXKMV_Renderer* renderer() const { return renderer_.get(); }
    Ref<VXKMV_Scene> scene();
    void setScene(VXKMV_Scene* scene);
    void _setScene(VXKMV_Scene* scene);
    void _loadScene(VXKMV_Scene* scene);
    bool asychronousLoading() const { return asynchronousLoading_; }
    void setAsynchronousLoading(bool flag);
    // What a layer-backed view shows while it loads a scene asynchronously: the loading layer over
    // its own, from the scene's arrival until it is loaded (none when idle or loaded).
    void installLoadingLayer();
    void removeLoadingLayer();
    VXKMV_LoadingLayer* loadingLayer() const { return loadingLayer_.get(); }
    // Blocks until queued loads have run.
    void waitUntilLoadsFinish();

    // Playback.
    double currentTime() const { return renderer_->currentTime(); }
    void setCurrentTime(double time);
    bool loops() const { return renderer_->loops(); }
    void setLoops(bool loops) { renderer_->setLoops(loops); }
    bool isPlaying() const { return renderer_->isPlaying(); }
    void setPlaying(bool playing);
    void play() { setPlaying(true); }
    void pause() { setPlaying(false); }
    void stop();

    // Cameras and lighting.
    Ref<VXKMV_Node> pointOfView() { return renderer_->pointOfView(); }
    void setPointOfView(VXKMV_Node* node);
    void _setPointOfView(VXKMV_Node* node);
    void setPointOfView(VXKMV_Node* node, bool animate);
    void switchToCameraNamed(const std::string& name);
    void switchToNextCamera();
    bool autoenablesDefaultLighting() { return renderer_->autoenablesDefaultLighting(); }
    void setAutoenablesDefaultLighting(bool flag);
    bool autoAdjustCamera() const { return renderer_->autoAdjustCamera(); }
    void setAutoAdjustCamera(bool flag) { renderer_->setAutoAdjustCamera(flag); }
    // The same switch under its other name: the clipping planes follow the camera's adjustment.
    bool autoAdjustClippingPlanes() const { return autoAdjustCamera(); }
    void setAutoAdjustClippingPlanes(bool flag) { setAutoAdjustCamera(flag); }
    bool allowsCameraControl() const { return allowsBrowsing_; }
    void setAllowsCameraControl(bool flag);
    void resetBrowseMode();
    VXKMV_EventHandler* eventHandler() const { return eventHandler_.get(); }
    void setEventHandler(VXKMV_EventHandler* handler);
    double zoomFactor() const { return eventHandler_ ? eventHandler_->zoomFactor() : 1.0; }
    void setZoomFactor(double factor);
    void rotateOf(double degrees);

    // Appearance.
    Ref<DyColor> backgroundColor() const;
    void setBackgroundColor(DyColor* color);
    bool clearViewportWhenDrawing() const { return clearViewportWhenDrawing_; }
    void setClearViewportWhenDrawing(bool flag) { clearViewportWhenDrawing_ = flag; }
    bool isOpaque() const override { return isOpaque_; }

    // OpenGL.
    KsOpenGLContext* openGLContext();
    void setOpenGLContext(KsOpenGLContext* context);
    // The backing layer's context for a layer-backed view, else the view's own.
    ZGLContextObj context();
    void clearGLContext();
    Ref<KsOpenGLPixelFormat> pixelFormat();
    void setPixelFormat(KsOpenGLPixelFormat* format);
    static Ref<KsOpenGLPixelFormat> defaultPixelFormatWithSampleCount(uint32_t samples);
    static Ref<KsOpenGLPixelFormat> defaultPixelFormat();
    DyRect boundsInPixels() const;
    // "rendererGLSL" when the engine draws with the programmable back end, "rendererOpenGL" with
    // the fixed one, empty otherwise; setting "rendererOpenGL" selects the fixed back end, any other
    // text the programmable one.
    std::string rendererID() const;
    void setRendererID(const std::string& identifier);

    // The display loop.
    static bool usesDisplayLink();
    void _startRepetitiveDisplay();
    void _stopRepetitiveDisplay();
    bool isRepetitiveDisplayRunning() const { return repetitiveRedisplayRunning_; }
    bool usesTimer() const { return timer_ != nullptr; }
    // One tick of the loop (what the timer and the display link call).
    void _timerCallback();
    bool _displayLinkCallback();

    // Layer backing: setWantsLayer(true) puts the view's drawing into a VXKMV_BackingLayer, which
    // the compositor draws (asynchronously, on a thread of its own) into a context sharing objects
    // with the view's own; the display loop stops meanwhile, and starts again when the view leaves
    // layer backing. Jittered passes are then presented by the layer.
    Ref<LyLayer> makeBackingLayer() override;
    void setLayer(LyLayer* layer) override;
    VXKMV_BackingLayer* backingLayer() const;
    LyLayer* contentLayer() const { return layer(); }
    // What the backing layer draws: the normal frame, or the accumulated picture of a refinement.
    void drawInBackingLayerWithZGLContext(ZGLContextObj context) { _drawInZGLContext(context); }
    void jitterRedisplayInBackingLayerWithZGLContext(ZGLContextObj context);

    // Drawing.
    void drawRect(DyRect dirtyRect) override;
    void draw();
    void _draw();
    void _drawInZGLContext(ZGLContextObj context);
    void _installViewport(ZGLContextObj context) override;
    void clearBuffers();
    bool hasSystemTimeAnimationRuning();
    void setFrame(DyRect frame) override;
    // Surface-backed, a successful lock also attaches the view's context to the view (when it is
    // not yet) and makes it current; layer-backed, it is the toolkit's lock alone.
    bool lockFocusIfCanDraw() override;
    // Surface-backed, the view's context follows the view's size and place when it is attached to
    // this view; layer-backed, the backing layer follows the view. The frame is redrawn.
    void update() override;
    // Also holds the window's screen updates until its next flush, so that the frame drawn at the
    // new size and the rest of the window reach the screen together.
    void renewGState() override;
    void viewDidMoveToWindow() override;
    void viewWillMoveToWindow(KsWindow* window) override;

    // Events.
    void mouseDown(KsEvent* event) override;
    void mouseUp(KsEvent* event) override;
    void mouseDragged(KsEvent* event) override;
    void scrollWheel(KsEvent* event) override;
    void magnifyWithEvent(KsEvent* event) override;
    void rotateWithEvent(KsEvent* event) override;
    bool acceptsFirstMouse(KsEvent*) override { return true; }
    bool acceptsFirstResponder() const override { return true; }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    // In the key window, or in a window that is not shown: whether the window's first responder is
    // the view or nobody; in a shown window that is not key, false. Without a window, false.
    bool hasFocus() const;
    std::vector<Ref<VXKMV_HitTestResult>> hitTest(DyPoint point, const KsDictionary* options);
    using KsView::hitTest;

    // Bindings "url" (a URL) and "path" (a string).
    std::vector<std::string> exposedBindings() const override { return {"url", "path"}; }
    std::string valueClassForBinding(const std::string& binding) const override;
    void setValueForBinding(const KsValue& value, const std::string& binding) override;

    // Jittering.
    bool isJitteringEnabled() const { return jittering_.isJitteringEnabled(); }
    void setJitteringEnabled(bool enabled) { jittering_.setJitteringEnabled(enabled); }
    bool jitteringSupported() { return jittering_.jitteringSupported(); }
    void restartJittering() { jittering_.restartJittering(); }
    void stopJittering() { jittering_.stopJittering(); }
    void stopJitteringIfNeeded() { jittering_.stopJitteringIfNeeded(); }
    VXKMV_Jittering& jittering() { return jittering_; }
    VXKMV_Renderer* jitteringRenderer() override { return renderer_.get(); }
    ZGLContextObj jitteringZGLContext() override { return context(); }
    bool _canJitter() override;
    bool jitteringHasLayer() override { return backingLayer() != nullptr; }
    void _jitterRedisplay(ZGLContextObj context) override;
    void _cancelJitterRedisplay() override;

    // Key-value access to "scene", "currentTime", "playing" (also read as "isPlaying"), "loops",
    // "pointOfView", "backgroundColor" and "delegate" (read only); "playing" is observable.
    KsValue valueForKey(const std::string& key) const override;
    void setValueForKey(const KsValue& value, const std::string& key) override;
    // The names a scripting bridge a host may attach sees; nothing in the system calls them.
    static const std::vector<std::string>& propertyKeys();
    // A class name, or empty.
    static std::string typeForProperty(const std::string& key);
    static int _baseTypeForProperty(const std::string& key);
    static bool isKeyExcludedFromWebScript(const std::string& key);
    static bool isSelectorExcludedFromWebScript(const std::string& selector);

    // The window moved: a display link follows it to the screen that now holds it.
    void windowChangedScreen();
    // The number of the screen the display link draws for (0 before the first).
    uint32_t displayID() const { return mainViewDisplayID_; }
    FyDisplayLink* displayLink() const { return displayLink_.get(); }

    // Renderer callbacks.
    void __rendererWillRenderScene(VXKMV_Renderer* renderer, VXKMV_Scene* scene, double time) override;
    void __rendererDidRenderScene(VXKMV_Renderer* renderer, VXKMV_Scene* scene, double time) override;
    static void _TVXCommandApplyFunc(RfTypeRef view, uint64_t commandID, RfTypeRef argument, double duration);

private:
    void _openGLContextDidChange();
    void _setBackgroundColor(DyColor* color);
    void observeScene(VXKMV_Scene* scene, bool observe);
    void notifyLoading(VXKMV_Scene* scene, bool willStart);

    std::recursive_mutex lock_;
    std::recursive_mutex glContextLock_;
    Ref<KsOpenGLContext> openGLContext_;
    Ref<KsOpenGLPixelFormat> pixelFormat_;
    Ref<FyDisplayLink> displayLink_;
    std::atomic<uint32_t> mainViewDisplayID_{0};
    KsWindow* observedWindow_ = nullptr;
    Ref<KsTimer> timer_;
    std::atomic<bool> repetitiveRedisplayRunning_{false};
    bool allowsBrowsing_ = false;
    bool clearViewportWhenDrawing_ = true;
    bool asynchronousLoading_ = false;
    Ref<KsDispatchQueue> loadingQueue_;
    Ref<VXKMV_LoadingLayer> loadingLayer_;
    std::atomic<uint64_t> loadGeneration_{0};
    WeakRef<KsObject> delegate_;
    Ref<VXKMV_Renderer> renderer_;
    Ref<VXKMV_EventHandler> eventHandler_;
    Ref<VXKMV_Scene> scene_;
    bool fwNoMultisampling_ = false;
    Ref<DyColor> backgroundColor_;
    bool isOpaque_ = true;
    bool firstDrawDone_ = false;
    std::atomic<bool> dirty_{true};
    VXKMV_Jittering jittering_{this};
};

// The layer of a layer-backed view: its pixel format is the view's, its context shares objects
// with the view's own, and it draws when the view wants a redraw or a refinement pass is to be
// shown (a pending presentation gives way to a real redraw).
class VXKMV_BackingLayer : public LyOpenGLLayer {
    KS_DECLARE_CLASS(VXKMV_BackingLayer)
public:
    static Ref<VXKMV_BackingLayer> make(VXKMV_View* parent);
    std::string className() const override { return "VXKMV_BackingLayer"; }
    VXKMV_View* parent() const { return parent_.lock().get(); }
    void setParent(VXKMV_View* parent) { parent_ = WeakRef<VXKMV_View>(parent); }
    bool drawsOnBackgroundThread() const override { return true; }
    ZGLContextObj ZGLContext() const;

    Ref<ZGLPixelFormat> copyZGLPixelFormatForDisplayMask(uint32_t mask) override;
    Ref<::ZGLContext> copyZGLContextForPixelFormat(ZGLPixelFormatObj pixelFormat) override;
    void releaseZGLContext(ZGLContextObj context) override;
    bool canDrawInZGLContext(ZGLContextObj context, ZGLPixelFormatObj pixelFormat, double layerTime,
                             const LyTimeStamp* timeStamp) override;
    void drawInZGLContext(ZGLContextObj context, ZGLPixelFormatObj pixelFormat, double layerTime,
                          const LyTimeStamp* timeStamp) override;

    void _jitterRedisplay();
    void _cancelJitterRedisplay() { jitterRedisplayPending_ = false; }
    bool isJitterRedisplayPending() const { return jitterRedisplayPending_; }

    VXKMV_BackingLayer() = default;

private:
    WeakRef<VXKMV_View> parent_;
    mutable std::mutex contextLock_;
    Ref<::ZGLContext> context_;
    std::atomic<bool> jitterRedisplayPending_{false};
};
