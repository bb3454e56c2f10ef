#pragma once
// The playback view: a view that owns a composition's root patch and a rendering context bound to
// the OpenGL surface of its one subview (VXRenderView), and drives the frame loop on the shared
// timers. The timer runs only while something can change: a frame that reports +infinity as its
// next execution time with no event waiting stops it, and a queued event, a timebase change or a
// frame with a finite next time starts it again. Input events of the forwarding mask are queued
// (runs of motion events coalesce into their latest) and handed to the composition one per frame
// with the normalised mouse location. Full-screen mode moves the render subview into a window
// covering a screen; Escape leaves it.

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Ks/core/KsValue.h"
#include "platform/Ks/core/KsWeakRef.h"
#include "platform/Ks/plist/KsCoding.h"
#include "platform/KsApp/KsBinding.h"
#include "platform/KsApp/KsOpenGL.h"
#include "platform/KsApp/KsView.h"
#include "platform/KsApp/KsWindow.h"

class KsDispatchQueue;
class KsDispatchSource;
class KsScreen;
class VXComposition;
class VXOpenGLContext;
class VXCompositionLayer_VXViewBacking;
class VXPatch;
class VXView;

// Option flags.
enum : uint64_t {
    VXViewOptionSingleBuffered = 0x1,
    VXViewOptionNoDepthBuffer = 0x2,
    VXViewOptionSoftwareRenderer = 0x4,
    VXViewOptionNoVBLSync = 0x8,
    VXViewOptionMultithreadedEngine = 0x10,
    VXViewOptionSafeMode = 0x20,
    VXViewOptionScissorTest = 0x40,
    VXViewOptionMultisampling = 0x100,
    VXViewOptionLoadAttributes = 0x10000,
    VXViewOptionRestoreUserInfo = 0x20000,
    VXViewOptionRenderingDisabled = 0x40000,
    // State bits kept in the same word.
    VXViewEraseOnce = 0x80000,
    VXViewFullRedraw = 0x100000,
};

extern const char* const VXViewDidSetPatchNotification;
extern const char* const VXViewDidStartRenderingNotification;
extern const char* const VXViewDidStopRenderingNotification;
extern const char* const VXViewDidEnterFullScreenNotification;
extern const char* const VXViewDidExitFullScreenNotification;

// The typed weak handle under ".VXView" in the rendering context's user info: the view while it
// lives, null after.
class VXViewHandle : public KsObject {
    KS_DECLARE_CLASS(VXViewHandle)
public:
    explicit VXViewHandle(VXView* view);
    Ref<VXView> view() const;

protected:
    ~VXViewHandle() override;

private:
    WeakRef<VXView> view_;
};

// The subview the platform context draws into; it hands every event to its playback view.
class VXRenderView : public KsView {
    KS_DECLARE_CLASS(VXRenderView)
public:
    explicit VXRenderView(DyRect frame) : KsView(frame) {}
    void _setVXView(VXView* view) { view_ = view; }
    VXView* _VXView() const { return view_; }
    void drawRect(DyRect dirty) override;
    bool acceptsFirstResponder() const override;
    void keyDown(KsEvent* e) override;
    void keyUp(KsEvent* e) override;
    void flagsChanged(KsEvent* e) override;
    void scrollWheel(KsEvent* e) override;
    void mouseDown(KsEvent* e) override;
    void mouseMoved(KsEvent* e) override;
    void mouseDragged(KsEvent* e) override;
    void mouseUp(KsEvent* e) override;
    void rightMouseDown(KsEvent* e) override;
    void rightMouseDragged(KsEvent* e) override;
    void rightMouseUp(KsEvent* e) override;
    void otherMouseDown(KsEvent* e) override;
    void otherMouseDragged(KsEvent* e) override;
    void otherMouseUp(KsEvent* e) override;
    void magnifyWithEvent(KsEvent* e) override;
    void rotateWithEvent(KsEvent* e) override;
    void swipeWithEvent(KsEvent* e) override;
    void beginGestureWithEvent(KsEvent* e) override;
    void endGestureWithEvent(KsEvent* e) override;
    void tabletPoint(KsEvent* e) override;
    void tabletProximity(KsEvent* e) override;
    // "copy:" and "selectAll:" go to the playback view.
    bool performAction(const std::string& selector, KsObject* sender) override;

protected:
    ~VXRenderView() override;

private:
    VXView* view_ = nullptr;  // not retained: the view owns this subview
};

// A borderless window covering one screen above ordinary windows.
class VXFullScreenWindow : public KsWindow {
    KS_DECLARE_CLASS(VXFullScreenWindow)
public:
    // Raises for a null screen.
    static Ref<VXFullScreenWindow> makeWithScreen(KsScreen* screen);
    uint32_t displayID() const { return displayID_; }
    bool canBecomeKeyWindow() const override { return true; }
    bool canBecomeMainWindow() const override { return true; }
    // Escape leaves full-screen mode and goes no further.
    void sendEvent(KsEvent* event) override;

    VXFullScreenWindow(KsScreen* screen, uint32_t displayID);

protected:
    ~VXFullScreenWindow() override;

private:
    uint32_t displayID_;
};

class VXView : public KsView, public KsCoding, public KsBindable {
    KS_DECLARE_CLASS(VXView)
public:
    explicit VXView(DyRect frame, uint64_t optionFlags = 0);
    // Keyed archives only: the render subview is never archived, and of the flags only the low 16
    // bits (the options 0x1 to 0x100) are kept. Decoding makes a surface-backed view.
    void encodeWithCoder(KsCoder& coder) const override;
    Ref<KsObject> initWithCoder(KsCoder& coder) override;
    // What the class factory makes for decoding: no render subview or contexts until initWithCoder.
    struct DecodingTag {};
    explicit VXView(DecodingTag);
    bool allowsDragIn() const { return allowsDragIn_; }
    void setAllowsDragIn(bool on) { allowsDragIn_ = on; }
    bool allowsDragOut() const { return allowsDragOut_; }
    void setAllowsDragOut(bool on) { allowsDragOut_ = on; }
    uint64_t backgroundCheckerboardSize() const { return checkerboardSize_; }
    // The checkerboard behind transparent parts of the picture, in pixels (0: none).
    void setBackgroundCheckerboardSize(uint64_t size);
    // Asks for the asynchronous mode (see setAsynchronous).
    static Ref<VXView> make(DyRect frame, uint64_t optionFlags = 0);
    static void setDefaultOptionFlags(uint64_t flags);
    static uint64_t defaultOptionFlags();

    // ---- compositions ----
    bool loadCompositionFromFile(const std::string& path);
    bool loadComposition(VXComposition* composition);
    bool loadCompositionDictionary(const KsDictionary& composition, const KsDictionary* options, bool* stateOK);
    bool isCompositionLoaded() const { return patch_ != nullptr; }
    VXComposition* loadedComposition() const { return loadedComposition_.get(); }
    void unloadComposition();
    void setPatch(VXPatch* patch);
    VXPatch* patch() const { return patch_.get(); }

    // The "patch" binding (values of class VXPatch): bound to a VXPatchController's "patch", the
    // view leaves its patch to the controller, whose every change the view takes on; a load hands
    // its new patch to the controller.
    std::vector<std::string> exposedBindings() const override { return {"patch"}; }
    std::string valueClassForBinding(const std::string& binding) const override {
        return binding == "patch" ? "VXPatch" : std::string();
    }
    void setValueForBinding(const KsValue& value, const std::string& binding) override;
    std::optional<KsDictionary> saveComposition(bool flatten) const;

    // Reads the file and loads it with its URL among the options; false when it is not a
    // composition (the current patch stays).
    bool loadCompositionFromFile(const std::string& path, bool* stateOK);
    bool saveCompositionToFile(const std::string& path, bool flatten = false);

    // ---- the composition renderer interface ----
    // A directly set patch computes these once, until the next patch.
    std::optional<KsDictionary> attributes();
    KsArray inputKeys();
    KsArray outputKeys();
    // Raise "There is no composition loaded" without a patch.
    KsDictionary propertyListFromInputValues() const;
    bool setInputValuesWithPropertyList(const KsDictionary& values);
    bool setValueForInputKey(const KsValue& value, const std::string& key);
    KsValue valueForInputKey(const std::string& key) const;
    KsValue valueForOutputKey(const std::string& key) const;
    // With a type: null until typed reads of ports exist.
    KsValue valueForOutputKeyOfType(const std::string& key, const std::optional<std::string>& type) const;
    // The rendering context's user info as plug-ins see it: keys beginning with "." left out.
    KsDictionary userInfo() const;

    // ---- rendering ----
    bool startRendering(const KsDictionary* options = nullptr);
    void stopRendering();
    bool isRendering() const;
    void pauseRendering();
    void resumeRendering();
    bool isPausedRendering() const { return pauseCount_ != 0; }
    void setRenderTime(double time);
    double renderTime() const { return renderTime_; }
    void setMaxRenderingFrameRate(float fps);
    float maxRenderingFrameRate() const { return maxRenderingFrameRate_; }
    float averageFPS() const;
    float averageLoad() const;
    double nextExecutionTime(double time, const KsDictionary* arguments);
    bool renderAtTime(double time, const KsDictionary* arguments);
    // The frame body: -1 follows the clock.
    bool render(double time, const KsDictionary* arguments);
    VXOpenGLContext* renderingContext() const { return renderingContext_.get(); }
    // Frames on the view's serial queue instead of the main run loop; only while the user default
    // "VXAsynchronousVXView" is true. The root patch then carries the view's lock, which hosts
    // take with lockGraph around their own changes to it.
    void setAsynchronous(bool on);
    bool isAsynchronous() const { return asynchronous_; }
    void lockGraph() { lock_.lock(); }
    void unlockGraph() { lock_.unlock(); }
    KsDispatchQueue* renderQueue() const { return renderQueue_.get(); }
    // Handed to the rendering context's event manager (nothing without a context).
    void setInteractive(bool on);
    KsOpenGLContext* openGLContext() const { return openGLContext_.get(); }
    KsOpenGLPixelFormat* openGLPixelFormat() const { return openGLPixelFormat_.get(); }
    bool autostartsRendering() const { return autostartsRendering_; }
    void setAutostartsRendering(bool on) { autostartsRendering_ = on; }
    uint64_t optionFlags() const { return flags_; }
    void setOptionFlags(uint64_t flags) { flags_ = flags; }
    // Whether the frame timer runs (for hosts and tests that watch the pacing).
    bool hasTimer() const { return hasTimer_; }
    // The pixel-format attribute list the options give (ended by 0).
    static std::vector<ZGLPixelFormatAttribute> pixelFormatAttributes(uint64_t flags);

    // ---- surface and drawing ----
    void setAspectRatio(DySize ratio);
    DySize aspectRatio() const { return aspectRatio_; }
    void setEraseColor(std::optional<KsRGBA> color);
    KsRGBA eraseColor() const { return eraseColor_; }
    void setBackgroundColor(std::optional<KsRGBA> color);
    KsRGBA backgroundColor() const { return backgroundColor_; }
    void setClearsBackground(bool on);
    bool clearsBackground() const { return clearsBackground_; }
    // Switches the background on, whatever the argument: cleared each frame, over a checkerboard
    // of 50 on light grey (white 0.85); answers whether the background is cleared.
    void setDrawsBackground(bool on);
    bool drawsBackground() const { return clearsBackground_; }
    // The shape of the composition's pixels: width and height finite and above 0, else
    // "Argument "aspectRatio" does not verify ..." is raised. (1, 1) until set.
    void setPixelAspectRatio(DySize ratio);
    DySize pixelAspectRatio() const { return pixelAspectRatio_; }
    // The part of the picture that is clean (an empty rectangle is stored as the zero one).
    void setCleanAperture(DyRect aperture);
    DyRect cleanAperture() const { return cleanAperture_; }
    void erase();
    VXRenderView* renderView() const { return renderView_.get(); }
    bool _hasSurface() const;
    // The last frame shown (null before one).
    DyImage* snapshotImage() const;
    // A new image of the surface in the rendering context's colour space, of a type the image
    // exporters make ("DyImage", "KsBitmapImageRep", "KsImage", ...); null without a surface or for
    // a type none makes.
    Ref<KsObject> createSnapshotImageOfType(const std::string& type);
    // Renders a frame at renderTime and puts its TIFF on the general pasteboard.
    bool copyToPasteboard();

    // ---- events ----
    void setEventForwardingMask(uint64_t mask) { eventForwardingMask_ = mask; }
    uint64_t eventForwardingMask() const { return eventForwardingMask_; }
    const std::deque<Ref<KsEvent>>& eventQueue() const { return eventQueue_; }
    DyPoint _normalizedMouseLocationWithOptionalEvent(KsEvent* event) const;
    void _forwardEvent(KsEvent* event);

    // ---- full screen ----
    void setFullScreen(KsScreen* screen, const KsDictionary* options);
    bool isFullScreen() const { return fullScreenWindow_ != nullptr; }
    VXFullScreenWindow* _fullScreenWindow() const { return fullScreenWindow_.get(); }

    // ---- layer backing ----
    // The view-backing layer (null when no composition was loaded). Installing it stops the
    // view, hands its input values to the layer and releases the render subview and contexts; the
    // layer's clock continues the view's composition time, and taking the layer away again makes
    // the surface anew and continues the layer's time.
    Ref<LyLayer> makeBackingLayer() override;
    void setLayer(LyLayer* layer) override;
    // The layer when the view is layer-backed without its own OpenGL context, else null.
    VXCompositionLayer_VXViewBacking* _backingLayer() const;
    double _timeOrigin() const { return timeOrigin_; }

    // ---- base view ----
    void drawRect(DyRect dirty) override;
    void viewDidMoveToWindow() override;
    void viewWillMoveToWindow(KsWindow* window) override;
    void resizeSubviewsWithOldSize(DySize oldSize) override;
    bool acceptsFirstResponder() const override { return true; }
    bool becomeFirstResponder() override { return eventForwardingMask_ != 0; }
    bool acceptsFirstMouse(KsEvent*) override { return true; }
    bool mouseDownCanMoveWindow() const override { return false; }
    KsView* hitTest(DyPoint point) override;
    void keyDown(KsEvent* e) override;
    void keyUp(KsEvent* e) override;
    void flagsChanged(KsEvent* e) override;
    void scrollWheel(KsEvent* e) override;
    void mouseDown(KsEvent* e) override;
    void mouseMoved(KsEvent* e) override;
    void mouseDragged(KsEvent* e) override;
    void mouseUp(KsEvent* e) override;
    void rightMouseDown(KsEvent* e) override;
    void rightMouseDragged(KsEvent* e) override { mouseDragged(e); }
    void rightMouseUp(KsEvent* e) override { mouseUp(e); }
    void otherMouseDown(KsEvent* e) override { mouseDown(e); }
    void otherMouseDragged(KsEvent* e) override { mouseDragged(e); }
    void otherMouseUp(KsEvent* e) override { mouseUp(e); }
    void magnifyWithEvent(KsEvent* e) override;
    void rotateWithEvent(KsEvent* e) override;
    void swipeWithEvent(KsEvent* e) override;
    void beginGestureWithEvent(KsEvent* e) override;
    void endGestureWithEvent(KsEvent* e) override;
    void tabletPoint(KsEvent* e) override;
    void tabletProximity(KsEvent* e) override;

    // "start:", "stop:", "play:" (start, or pause and resume in turn) and "copy:".
    bool performAction(const std::string& selector, KsObject* sender) override;

    // The tick of the shared timers.
    void _renderTimer();
    void _surfaceWillGoAway();
    void _surfaceDidComeBack();

protected:
    ~VXView() override;

private:
    // A load's patch: through a bound patch controller, or the view's own.
    void setLoadedPatch(VXPatch* patch);
    void finishInitialization();
    void initializeRenderView();
    void releaseRenderView();
    void reconfigure();
    void setupOpenGLContext();
    void cleanUpOpenGLContext();
    void setupRendering();
    void cleanupRendering();
    void startTimer();
    void stopTimer();
    float frameFrequency() const;
    bool forwardIfMasked(KsEvent* e, int32_t bit);
    void observeWindow(KsWindow* window);
    void unobserveWindow();
    void postNotification(const char* name);
    void giveBackground();
    void presentFrame();
    void resumeTimerSource();
    void releaseContextFromThisThread();
    void purgeImageManagerIfUnneeded();
    void suspendTimerSource();

    Ref<VXOpenGLContext> renderingContext_;
    Ref<VXComposition> loadedComposition_;
    Ref<VXPatch> patch_;
    float maxRenderingFrameRate_ = 0;
    uint64_t flags_ = 0;
    std::optional<KsDictionary> startOptions_;
    std::optional<KsDictionary> attributesCache_;
    std::optional<KsArray> inputKeysCache_, outputKeysCache_;
    bool hasTimer_ = false;
    uint64_t pauseCount_ = 0;
    double renderTime_ = 0;
    double timeOrigin_ = -1;
    double lastFrameStart_ = 0;
    float averageFPS_ = 0;
    float averageLoad_ = 0;
    std::deque<Ref<KsEvent>> eventQueue_;
    Ref<VXRenderView> renderView_;
    Ref<KsOpenGLContext> openGLContext_;
    Ref<KsOpenGLPixelFormat> openGLPixelFormat_;
    DySize aspectRatio_{0, 0};
    DySize pixelAspectRatio_{1, 1};
    DyRect cleanAperture_{{0, 0}, {0, 0}};
    bool autostartsRendering_ = false;
    bool allowsDragIn_ = false;
    bool allowsDragOut_ = false;
    uint64_t checkerboardSize_ = 0;
    bool clearsBackground_ = false;
    uint64_t eventForwardingMask_ = 0;
    KsRGBA backgroundColor_{0, 0, 0, 1};
    KsRGBA eraseColor_{0, 0, 0, 1};
    Ref<VXFullScreenWindow> fullScreenWindow_;
    bool cursorHidden_ = false;
    bool loading_ = false;
    bool reconfiguring_ = false;
    bool orderingFront_ = false;
    bool deallocating_ = false;
    KsWindow* observedWindow_ = nullptr;
    Ref<KsObject> stateObserver_;
    Ref<KsObject> timebaseObserver_;
    std::vector<Ref<KsObject>> windowObservers_;
    // Serialises frames with graph changes and with the event queue while asynchronous.
    std::recursive_mutex lock_;
    Ref<KsDispatchQueue> renderQueue_;
    // Present only while the asynchronous timer runs: a suspended timer is no source at all.
    Ref<KsDispatchSource> renderTimerSource_;
    bool asynchronous_ = false;
};
