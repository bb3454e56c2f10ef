/*
 * Plays a composition's patch in a view. The picture is drawn in a render subview through an
 * OpenGL context that exists only while no layer backs the view; with a backing layer, starting,
 * pausing and stopping go to that layer. Loading ends in setPatch, window changes attach and
 * detach the drawable, and a timer calls _renderTimer, which hands one queued event and the mouse
 * position to render. That method works out the composition time, skips frames with nothing to do,
 * and stops or restarts the timer. In asynchronous mode frames run on a serial queue, and lock_
 * guards the patch and the event queue.
 */
#include "views/VXView.h"

#include "views/VXCompositionLayer_VXViewBacking.h"
#include "views/VXPatchController.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <typeinfo>

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "graph/GFNode.h"
#include "graph/GFPort.h"
#include "image/VXImageManager.h"
#include "platform/Dy/DyImageDestination.h"
#include "platform/Ks/core/KsClock.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/core/KsScopeGuard.h"
#include "platform/Ks/files/KsUserDefaults.h"
#include "platform/Ks/runloop/KsDispatchQueue.h"
#include "platform/Ks/runloop/KsDispatchSource.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsPasteboard.h"
#include "platform/KsApp/KsScreen.h"
#include "render/VXEventManager.h"
#include "render/VXOpenGLContext.h"
#include "render/VXRenderer.h"
#include "render/VXSharedTimers.h"
#include "render/VXZGLContext.h"
#include "runtime/VXComposition.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXCompositionRepository.h"
#include "runtime/VXPatch.h"
#include "runtime/VXPatchRenderingInfo.h"
#include "runtime/VXPort.h"
#include "runtime/VXRuntimeEventKeys.h"
#include "runtime/VXScalarPorts.h"

KS_DEFINE_CLASS(VXViewHandle, KsObject, nullptr)
KS_DEFINE_CLASS(VXRenderView, KsView, nullptr)
KS_DEFINE_CLASS(VXFullScreenWindow, KsWindow, nullptr)
KS_DEFINE_CLASS(VXView, KsView, [] { return Ref<KsObject>(makeRef<VXView>(VXView::DecodingTag{})); })

const char* const VXViewDidSetPatchNotification = "VXViewDidSetPatchNotification";
const char* const VXViewDidStartRenderingNotification = "VXViewDidStartRenderingNotification";
const char* const VXViewDidStopRenderingNotification = "VXViewDidStopRenderingNotification";
const char* const VXViewDidEnterFullScreenNotification = "VXViewDidEnterFullScreenNotification";
const char* const VXViewDidExitFullScreenNotification = "VXViewDidExitFullScreenNotification";

namespace {

// Merged into a view's flags when it is made or decoded; a later change does not reach views that
// already exist.
std::atomic<uint64_t> gDefaultOptionFlags{0};
// The leading dot keeps the entry out of what userInfo() returns.
constexpr const char* kUserInfoViewKey = ".VXView";
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// For these types a new event may take the place of a waiting one of the same type. Presses,
// releases and keys are not listed, as each of them has to arrive.
bool coalescible(int32_t type) {
    return type == KsMouseMoved || type == KsLeftMouseDragged || type == KsRightMouseDragged || type == KsScrollWheel ||
           type == KsOtherMouseDragged;
}

// A null patch gives null just as an unknown key does, so callers raise the same "no port"
// exception for both.
VXPort* findPort(VXPatch* patch, const std::string& key, bool input) {
    if (!patch) return nullptr;
    for (GFPort* p : input ? patch->inputPorts() : patch->outputPorts())
        if (p->key() == key) return static_cast<VXPort*>(p);
    return nullptr;
}

// 0 stands for "no ratio". 1600 by 900 gives 1.78, while a zero, negative or NaN side fails the
// comparisons and gives 0.
double ratioOf(DySize size) { return size.width > 0 && size.height > 0 ? size.width / size.height : 0; }

}  // namespace

// ---- the weak handle ----

VXViewHandle::VXViewHandle(VXView* view) : view_(view) {}
VXViewHandle::~VXViewHandle() = default;
// The rendering context holds this handle in its user info. Holding the view itself there would be
// a cycle, as the view owns the context; the weak reference gives null once the view is gone.
Ref<VXView> VXViewHandle::view() const { return view_.lock(); }

// ---- the render subview ----

VXRenderView::~VXRenderView() = default;

// Three cases: a plain fill in the erase colour when rendering is disabled, nothing without a
// surface, and otherwise a frame of the composition or an erase.
void VXRenderView::drawRect(DyRect dirty) {
    if (!view_) return;
    if (view_->optionFlags() & VXViewOptionRenderingDisabled) {
        KsRGBA c = view_->eraseColor();
        if (c.a != 0 && currentContext()) {
            DyContextSetRGBFillColor(currentContext(), c.r, c.g, c.b, c.a);
            DyContextFillRect(currentContext(), dirty);
        }
        return;
    }
    if (!view_->_hasSurface()) return;
    KsOpenGLContext* gl = view_->openGLContext();
    // Taken before drawing, so that the comparison at the end shows whether render or erase has
    // put a picture up: 41 before and 41 after means neither flushed.
    uint64_t flushes = gl->flushCount();
    VXPatch* patch = view_->patch();
    // A paused view redraws its frozen time. Passing -1 lets render go on from the clock.
    if (patch && patch->isRendering() && !patch->subpatches().empty())
        view_->render(view_->isPausedRendering() ? view_->renderTime() : -1, nullptr);
    else
        view_->erase();
    // The picture lives in the window's backing store, which this display has just painted over:
    // a frame that drew nothing new shows the drawable's last one again.
    if (gl->flushCount() == flushes) gl->flushBuffer();
}

// In an ordinary window the subview declines, and only the full-screen window, where it is the
// content view and VXView is not above it, gives it the keyboard.
bool VXRenderView::acceptsFirstResponder() const { return dynamic_cast<VXFullScreenWindow*>(window()) != nullptr; }

// Handed over by a direct call, not up the responder chain: in full screen the subview sits in
// another window, where the chain would not lead to the VXView. Without a view the event takes its
// default course.
#define VX_HAND_TO_VIEW(name)             \
    void VXRenderView::name(KsEvent* e) { \
        if (view_)                        \
            view_->name(e);               \
        else                              \
            KsView::name(e);              \
    }
VX_HAND_TO_VIEW(keyDown)
VX_HAND_TO_VIEW(keyUp)
VX_HAND_TO_VIEW(flagsChanged)
VX_HAND_TO_VIEW(scrollWheel)
VX_HAND_TO_VIEW(mouseDown)
VX_HAND_TO_VIEW(mouseMoved)
VX_HAND_TO_VIEW(mouseDragged)
VX_HAND_TO_VIEW(mouseUp)
VX_HAND_TO_VIEW(rightMouseDown)
VX_HAND_TO_VIEW(rightMouseDragged)
VX_HAND_TO_VIEW(rightMouseUp)
VX_HAND_TO_VIEW(otherMouseDown)
VX_HAND_TO_VIEW(otherMouseDragged)
VX_HAND_TO_VIEW(otherMouseUp)
VX_HAND_TO_VIEW(magnifyWithEvent)
VX_HAND_TO_VIEW(rotateWithEvent)
VX_HAND_TO_VIEW(swipeWithEvent)
VX_HAND_TO_VIEW(beginGestureWithEvent)
VX_HAND_TO_VIEW(endGestureWithEvent)
VX_HAND_TO_VIEW(tabletPoint)
VX_HAND_TO_VIEW(tabletProximity)
#undef VX_HAND_TO_VIEW

bool VXRenderView::performAction(const std::string& selector, KsObject* sender) {
    // Only these two are handed over, for the same reason as the events; other actions are left to
    // KsView.
    if (view_ && (selector == "copy:" || selector == "selectAll:")) return view_->performAction(selector, sender);
    return KsView::performAction(selector, sender);
}

// ---- the full-screen window ----

VXFullScreenWindow::VXFullScreenWindow(KsScreen* screen, uint32_t displayID)
    : KsWindow(screen->frame(), KsBorderlessWindowMask), displayID_(displayID) {
    // The Ref in VXView owns the window, so closing it must not release it as well.
    setReleasedWhenClosed(false);
    setOpaque(true);
    setHasShadow(false);
    setBackgroundColor(KsRGBA{0, 0, 0, 1});
    setLevel(KsScreenSaverWindowLevel);
}
VXFullScreenWindow::~VXFullScreenWindow() = default;

Ref<VXFullScreenWindow> VXFullScreenWindow::makeWithScreen(KsScreen* screen) {
    if (!screen)
        GFThrowException(staticClass(), "initWithScreen:", KsGenericException, "Argument \"%s\" cannot be null",
                         "screen");
    std::optional<int64_t> number = screen->deviceDescription().findInt(KsScreenNumberKey);
    // Display 0 means "unknown". That is logged but not fatal: the window is still returned, and
    // the ID serves only for hiding and showing the cursor.
    uint32_t id = number ? uint32_t(*number) : 0;
    Ref<VXFullScreenWindow> window = makeRef<VXFullScreenWindow>(screen, id);
    if (id == 0) GFLog("%@: Could not retrieve DyDirectDisplayID from KsScreen", window->description());
    return window;
}

void VXFullScreenWindow::sendEvent(KsEvent* event) {
    // Escape leaves full screen and never reaches the composition. Other events, the release of
    // Escape included, are sent on as usual.
    if (event && event->type() == KsKeyDown && event->keyCode() == KsKeyCodeEscape) {
        auto* render = dynamic_cast<VXRenderView*>(contentView());
        if (render && render->_VXView()) {
            // A strong reference for the length of the call: leaving full screen closes this very
            // window and runs observers, which might let go of the view.
            Ref<VXView> view(render->_VXView());
            view->setFullScreen(nullptr, nullptr);
            return;
        }
    }
    KsWindow::sendEvent(event);
}

// ---- the view ----

void VXView::setDefaultOptionFlags(uint64_t flags) { gDefaultOptionFlags = flags; }
uint64_t VXView::defaultOptionFlags() { return gDefaultOptionFlags; }

// Flags of 0 give offline renderers, a 24-bit depth buffer, double buffering and the end mark.
// Single-buffered without depth leaves just the first and the last.
std::vector<ZGLPixelFormatAttribute> VXView::pixelFormatAttributes(uint64_t flags) {
    using A = ZGLPixelFormatAttribute;
    std::vector<A> list = {kZGLPFAAllowOfflineRenderers};
    if (flags & VXViewOptionSoftwareRenderer) list.insert(list.end(), {kZGLPFARendererID, A(0x20400)});
    if (!(flags & VXViewOptionNoDepthBuffer)) list.insert(list.end(), {kZGLPFADepthSize, A(24)});
    if (!(flags & VXViewOptionSingleBuffered)) {
        list.push_back(kZGLPFADoubleBuffer);
        // Asked for only together with double buffering: a scissored frame redraws part of the
        // picture and needs the rest of the back buffer to be still there.
        if (flags & VXViewOptionScissorTest) list.push_back(kZGLPFABackingStore);
    }
    if (flags & VXViewOptionMultisampling)
        list.insert(list.end(), {kZGLPFAMultisample, kZGLPFASamples, A(4), kZGLPFASampleBuffers, A(1)});
    // Callers pass only the data pointer on, without a length, so the list has to carry its own
    // end.
    list.push_back(kZGLPFAListEnd);
    return list;
}

// A view made by this constructor directly stays synchronous; make() is what turns asynchronous
// mode on.
VXView::VXView(DyRect frame, uint64_t optionFlags) : KsView(frame) {
    flags_ = optionFlags | gDefaultOptionFlags;
    finishInitialization();
    reconfigure();
}

Ref<VXView> VXView::make(DyRect frame, uint64_t optionFlags) {
    Ref<VXView> view = makeRef<VXView>(frame, optionFlags);
    view->setAsynchronous(true);
    return view;
}

// Leaves renderView_ null until initWithCoder has read the state that the render view depends on.
// reconfigure() takes the null as "still decoding" and returns.
VXView::VXView(DecodingTag) : KsView(DyRect{}) {}

// The common end of construction and decoding. flags_ and the erase colour must be final before it
// runs, because the pixel format, swap interval and surface opacity are taken from them here.
void VXView::finishInitialization() {
    if (KsApplication::isRunningInDesignTool()) flags_ |= VXViewOptionRenderingDisabled;
    if (KsUserDefaults::standard().boolForKey("VXEnableScissors")) flags_ |= VXViewOptionScissorTest;
    initializeRenderView();
    char label[64];
    std::snprintf(label, sizeof label, "VXViewAsyncRenderer:%p", static_cast<const void*>(this));
    // Serial, so two timer ticks of one view never overlap.
    renderQueue_ = KsDispatchQueue::makeSerial(label);
    // All that follows is debugging output; with debugging off, the description is not even built.
    if (GFDebuggingLevel() == 0) return;
    std::string me = description();
    if (flags_ & VXViewOptionRenderingDisabled) {
        GFDebug("%@: Rendering disabled", me);
        return;
    }
    if (flags_ & VXViewOptionSingleBuffered) GFDebug("%@: Double-buffering disabled", me);
    if (flags_ & VXViewOptionNoDepthBuffer) GFDebug("%@: No depth buffer", me);
    if (flags_ & VXViewOptionSoftwareRenderer) GFDebug("%@: Software rendering mode", me);
    if (flags_ & VXViewOptionNoVBLSync) GFDebug("%@: VBL syncing disabled", me);
    if (flags_ & VXViewOptionLoadAttributes) GFDebug("%@: Attributes loading enabled", me);
    if (flags_ & VXViewOptionRestoreUserInfo) GFDebug("%@: User info restoration enabled", me);
    if (flags_ == 0) GFDebug("%@: No option flags set", me);
}

namespace {
KsArray colorArray(const KsRGBA& c) { return KsArray{KsValue(c.r), KsValue(c.g), KsValue(c.b), KsValue(c.a)}; }

// Colours are archived as four numbers; anything else decodes as null (black).
std::optional<KsRGBA> colorFromArchive(const KsValue& value) {
    const KsArray* a = value.getIfArray();
    if (!a || a->size() != 4) return std::nullopt;
    double c[4];
    for (size_t i = 0; i < 4; ++i) {
        // One bad component rejects the whole colour, while a finite one out of range is only
        // clamped: 1.5 becomes 1 and -0.2 becomes 0.
        std::optional<double> d = (*a)[i].getIfDouble();
        if (!d || !std::isfinite(*d)) return std::nullopt;
        c[i] = std::clamp(*d, 0.0, 1.0);
    }
    return KsRGBA{c[0], c[1], c[2], c[3]};
}
}  // namespace

void VXView::encodeWithCoder(KsCoder& coder) const {
    if (!coder.allowsKeyedCoding())
        GFThrowException(this, "encodeWithCoder:", KsInvalidArchiveOperationException,
                         "Only supports KsKeyedArchiver coders");
    DyRect f = frame();
    coder.encodeRect(f.origin.x, f.origin.y, f.size.width, f.size.height, "KsFrame");
    coder.encodeInt64(autoresizingMask(), "KsAutoresizingMask");
    // The loaded composition is preferred; a patch set directly is converted instead. With
    // neither, the key is left out, and decoding then leaves the view without a patch.
    std::optional<KsDictionary> composition = loadedComposition_
                                                  ? loadedComposition_->composition()
                                                  : (patch_ ? VXPatchToComposition(patch_.get()) : std::nullopt);
    if (composition) coder.encodeObject(KsValue(*composition), "composition");
    coder.encodeSize(aspectRatio_.width, aspectRatio_.height, "aspectRatio");
    coder.encodeBool(allowsDragIn_, "allowsDragIn");
    coder.encodeBool(allowsDragOut_, "allowsDragOut");
    coder.encodeFloat(maxRenderingFrameRate_, "maxFPS");
    coder.encodeBool(autostartsRendering_, "autorun");
    coder.encodeInt64(int64_t(eventForwardingMask_), "forwardingEventMask");
    coder.encodeObject(KsValue(colorArray(eraseColor_)), "clearColor");
    coder.encodeObject(KsValue(colorArray(backgroundColor_)), "backgroundColor");
    coder.encodeInt64(int64_t(checkerboardSize_), "checkerboardSize");
    // Matches the mask used in decoding: 0x12345 is written as 0x2345, so state bits such as a
    // pending full redraw do not reach the archive.
    coder.encodeInt64(int64_t(flags_ & 0xFFFF), "flags");
    coder.encodeBool(clearsBackground_, "forcesClear");
}

// The order matters: plain state first, then finishInitialization, which builds the render view
// from it, then the calls that need that view.
Ref<KsObject> VXView::initWithCoder(KsCoder& coder) {
    if (!coder.allowsKeyedCoding())
        GFThrowException(this, "initWithCoder:", KsInvalidArchiveOperationException,
                         "Only supports KsKeyedUnarchiver decoders");
    KsBoxed f = coder.decodeRectForKey("KsFrame");
    // Archived numbers are not taken on trust. The comparisons are written as !(x >= 0) so that
    // NaN fails them too, and one bad value empties the whole frame.
    DyRect frame = DyRectMake(f.v[0], f.v[1], f.v[2], f.v[3]);
    if (!std::isfinite(frame.origin.x) || !std::isfinite(frame.origin.y) || !(frame.size.width >= 0) ||
        !(frame.size.height >= 0) || !std::isfinite(frame.size.width) || !std::isfinite(frame.size.height))
        frame = DyRect{};
    setFrame(frame);
    setAutoresizingMask(uint32_t(coder.decodeInt64ForKey("KsAutoresizingMask")) & 0x3F);
    KsValue composition = coder.decodeObjectForKey("composition");
    if (const KsDictionary* dictionary = composition.getIfDictionary()) {
        Ref<VXComposition> loaded = VXComposition::initWithComposition(dictionary);
        // There is no render view or context yet, so this only stores the patch and posts the
        // notification; nothing is drawn or started.
        if (loaded) loadComposition(loaded.get());
    }
    KsBoxed ratio = coder.decodeSizeForKey("aspectRatio");
    aspectRatio_ = DySize{ratio.v[0], ratio.v[1]};
    allowsDragIn_ = coder.decodeBoolForKey("allowsDragIn");
    allowsDragOut_ = coder.decodeBoolForKey("allowsDragOut");
    float fps = coder.decodeFloatForKey("maxFPS");
    // 0 means "no limit", so NaN, infinity and negative rates all fall back to it.
    maxRenderingFrameRate_ = std::isfinite(fps) && fps > 0 ? fps : 0;
    autostartsRendering_ = coder.decodeBoolForKey("autorun");
    eventForwardingMask_ = uint64_t(coder.decodeInt64ForKey("forwardingEventMask"));
    eraseColor_ = colorFromArchive(coder.decodeObjectForKey("clearColor")).value_or(KsRGBA{0, 0, 0, 1});
    backgroundColor_ = colorFromArchive(coder.decodeObjectForKey("backgroundColor")).value_or(KsRGBA{0, 0, 0, 1});
    int64_t checkerboard = coder.decodeInt64ForKey("checkerboardSize");
    // Checked before the cast, since a negative size would turn into a huge unsigned one.
    checkerboardSize_ = checkerboard > 0 ? uint64_t(checkerboard) : 0;
    // Only the low 16 bits come from the archive: the load options, rendering-disabled and state
    // bits are this process's.
    flags_ = (uint64_t(coder.decodeInt64ForKey("flags")) & 0xFFFF) | gDefaultOptionFlags;
    bool forcesClear = coder.decodeBoolForKey("forcesClear");
    finishInitialization();
    // Looks at renderView_, and so has to follow finishInitialization.
    setClearsBackground(forcesClear);
    reconfigure();
    // Only for a plain VXView; a decoded subclass stays synchronous until something switches it.
    if (typeid(*this) == typeid(VXView)) setAsynchronous(true);
    return Ref<KsObject>(this);
}

VXView::~VXView() {
    // Tells setLayer not to build a new render view should a layer be taken away during teardown.
    deallocating_ = true;
    unobserveWindow();
    // Stops the patch directly rather than through stopRendering, so no notification is posted
    // from a view that is being destroyed.
    if (patch_ && patch_->isRendering()) {
        cleanupRendering();
        patch_->stopRendering();
    }
    suspendTimerSource();
    // The patch may outlive the view: it must not keep a lock that goes away with it.
    if (asynchronous_ && patch_) patch_->setLock(nullptr);
    if (fullScreenWindow_) {
        fullScreenWindow_->close();
        fullScreenWindow_.reset();
    }
    if (openGLContext_) openGLContext_->clearDrawable();
    if (renderingContext_) renderingContext_->userInfo().remove(kUserInfoViewKey);
    // The subview may be held elsewhere and live longer; cut off from the view, it draws nothing
    // and treats events as a plain KsView.
    if (renderView_) renderView_->_setVXView(nullptr);
}

namespace {
// The platform context of the view reports the loss and return of its drawable to the view.
class ViewGLContext : public KsOpenGLContext {
public:
    ViewGLContext(ZGLContextObj context, VXView* view) : KsOpenGLContext(context), view_(view) {}
    // The weak reference makes a report that arrives after the view has gone do nothing.
    void _surfaceWillGoAway() override {
        if (Ref<VXView> v = view_.lock()) v->_surfaceWillGoAway();
    }
    void _surfaceDidComeBack() override {
        if (Ref<VXView> v = view_.lock()) v->_surfaceDidComeBack();
    }

private:
    WeakRef<VXView> view_;
};
}  // namespace

// Builds the subview and both contexts from flags_ and the stored settings. It runs again when a
// backing layer is removed, so anything a setter gives to the context must also be kept in a
// member and applied here.
void VXView::initializeRenderView() {
    renderView_ = makeRef<VXRenderView>(bounds());
    renderView_->_setVXView(this);
    renderView_->setAutoresizingMask(KsViewWidthSizable | KsViewHeightSizable);
    addSubview(renderView_.get());
    // With rendering disabled the subview exists but the contexts do not, which is why the rest of
    // the class tests openGLContext_ before using it.
    if (flags_ & VXViewOptionRenderingDisabled) return;
    std::vector<ZGLPixelFormatAttribute> attributes = pixelFormatAttributes(flags_);
    renderingContext_ = VXOpenGLContext::makeWithOptions(nullptr, attributes.data());
    // A second, shorter list for the software renderer alone: without depth, multisampling or
    // double buffering, a format may still be found.
    if (!renderingContext_ && (flags_ & VXViewOptionSoftwareRenderer)) {
        const ZGLPixelFormatAttribute fallback[] = {kZGLPFARendererID, ZGLPixelFormatAttribute(0x20400),
                                                    kZGLPFAListEnd};
        renderingContext_ = VXOpenGLContext::makeWithOptions(nullptr, fallback);
    }
    if (!renderingContext_)
        GFThrowException(this, "_initializeRenderView", KsGenericException, "Object creation failed");
    if (flags_ & VXViewOptionScissorTest) renderingContext_->setScissorTest(true);
    giveBackground();
    renderingContext_->setPixelAspectRatio(pixelAspectRatio_);
    renderingContext_->setCleanAperture(cleanAperture_);
    renderingContext_->setOutputImageKey(std::string(VXCompositionOutputImageKey));
    // Lets purgeImageManagerIfUnneeded find the view behind a context.
    renderingContext_->userInfo().set(kUserInfoViewKey, KsValue(Ref<KsObject>(makeRef<VXViewHandle>(this))));
    ZGLContextObj platform =
        renderingContext_->openGLContext() ? renderingContext_->openGLContext()->ZGLContext() : nullptr;
    if (!platform) GFThrowException(this, "_initializeRenderView", KsGenericException, "Object creation failed");
    openGLPixelFormat_ = KsOpenGLPixelFormat::makeWithZGLPixelFormat(ZGLGetPixelFormat(platform));
    // Wraps the platform context that the rendering context already uses rather than making
    // another, so drawing through one is shown by flushing the other.
    openGLContext_ = makeRef<ViewGLContext>(platform, this);
    if (!openGLPixelFormat_)
        GFThrowException(this, "_initializeRenderView", KsGenericException, "Object creation failed");
    GLint interval = (flags_ & VXViewOptionNoVBLSync) ? 0 : 1;
    openGLContext_->setValues(&interval, kZGLCPSwapInterval);
    // Only a fully opaque erase colour makes the surface opaque; an alpha of 0.5 gives 0, letting
    // what lies behind show through.
    GLint opaque = eraseColor_.a >= 1.0 ? 1 : 0;
    openGLContext_->setValues(&opaque, kZGLCPSurfaceOpacity);
}

// The drawable goes first, while the subview it belongs to is still in place, and the contexts
// last. The removed handle keeps the view from being found through a context that others still
// hold.
void VXView::releaseRenderView() {
    if (flags_ & VXViewOptionRenderingDisabled) return;
    if (openGLContext_) openGLContext_->clearDrawable();
    if (renderView_) {
        renderView_->removeFromSuperviewWithoutNeedingDisplay();
        renderView_->_setVXView(nullptr);
    }
    if (renderingContext_) renderingContext_->userInfo().remove(kUserInfoViewKey);
    renderView_.reset();
    openGLContext_.reset();
    openGLPixelFormat_.reset();
    renderingContext_.reset();
}

VXCompositionLayer_VXViewBacking* VXView::_backingLayer() const {
    // Context and backing layer exclude each other: while the context exists this returns null, so
    // callers can use it to decide which of the two is playing.
    if (openGLContext_) return nullptr;
    return dynamic_cast<VXCompositionLayer_VXViewBacking*>(layer());
}

// Without a loaded composition there is no layer of this kind, even if a patch was set directly,
// as the layer is made from the composition.
Ref<LyLayer> VXView::makeBackingLayer() {
    if (!loadedComposition_) return nullptr;
    if (!(flags_ & VXViewOptionSafeMode))
        return VXCompositionLayer_VXViewBacking::makeWithComposition(loadedComposition_.get());
    EnterSafeMode();
    // Leaves safe mode on every way out, an exception included.
    KsScopeExit leave([] { ExitSafeMode(); });
    return VXCompositionLayer_VXViewBacking::makeWithComposition(loadedComposition_.get());
}

// Moves playback between the view's own context and a layer. Input values are carried over first,
// then the old side lets go of its resources, and KsView takes the layer between the two halves.
void VXView::setLayer(LyLayer* newLayer) {
    Ref<LyLayer> old(layer());
    if (old.get() == newLayer) return;
    stopRendering();
    auto* backing = dynamic_cast<VXCompositionLayer_VXViewBacking*>(newLayer);
    if (newLayer) {
        // Copies the current inputs, so that values the host has set survive the change. A key the
        // layer does not publish is skipped, because setting it there has no port to go to.
        if (backing && patch_ && backing->patch()) {
            std::optional<KsArray> layerKeys = backing->inputKeys();
            for (const KsValue& key : inputKeys()) {
                const std::string* name = key.getIfString();
                if (!name || !layerKeys || std::find(layerKeys->begin(), layerKeys->end(), key) == layerKeys->end())
                    continue;
                backing->setValueForInputKey(valueForInputKey(*name), *name);
            }
        }
        // From here on _backingLayer() returns the new layer, and the start, pause and stop
        // methods act on it.
        if (openGLContext_) releaseRenderView();
    }
    KsView::setLayer(newLayer);
    if (old && !newLayer) {
        if (auto* composition = dynamic_cast<VXCompositionLayer*>(old.get())) composition->releaseZGLContext(nullptr);
    }
    if (!old && backing) {
        // The layer's times continue the view's composition time.
        backing->setBeginTime(timeOrigin_);
        backing->setBackgroundColor(DyColor::makeRGB(0, 0, 0, eraseColor_.a >= 1.0 ? 1 : 0));
        backing->setEraseColor(DyColor::makeRGB(eraseColor_.r, eraseColor_.g, eraseColor_.b, eraseColor_.a));
    }
    // Back from a layer to the view's own drawing: the render view and contexts were released when
    // the layer came, so they are built anew.
    if (old && !newLayer && !deallocating_) {
        initializeRenderView();
        reconfigure();
        setupOpenGLContext();
        // setupOpenGLContext may have started rendering already, if autostart is on. Stopping
        // first gives one clean start in either case, as startRendering refuses a patch that is
        // running.
        stopRendering();
        startRendering();
        // Has to come after startRendering, which resets timeOrigin_; set earlier, the time taken
        // over from the layer would be lost.
        if (auto* was = dynamic_cast<VXCompositionLayer_VXViewBacking*>(old.get()))
            timeOrigin_ = was->beginTime() + was->beginTimeOffset();
    }
}

// The checkerboard size and the live-resize state travel with the colour, so this is called again
// before an erase and not only when the colour changes.
void VXView::giveBackground() {
    if (!renderingContext_) return;
    const double rgba[4] = {eraseColor_.r, eraseColor_.g, eraseColor_.b, eraseColor_.a};
    renderingContext_->setBackgroundColor(rgba, checkerboardSize_, inLiveResize());
}

// The one place that fits the picture to the space available. Resizing, a new ratio and both
// directions of full screen end here.
void VXView::reconfigure() {
    if (!renderView_) return;  // still decoding
    // The full-redraw flag and the mark on the patch make the next render draw even when the patch
    // has nothing due: the old picture no longer fits the new size.
    if (openGLContext_) flags_ |= VXViewFullRedraw;
    if (patch_) patch_->setNeedsExecution();
    double ratio = ratioOf(aspectRatio_);
    // In full screen the subview fills the window and only the drawable is narrowed. In the view
    // itself the subview takes the fitted size, and drawRect paints the rest.
    if (fullScreenWindow_) {
        // The picture keeps its ratio inside the screen; the window shows the bars in the
        // background colour.
        DyRect fit = VXComputeAspectRatioBounds(renderView_->bounds(), ratio);
        fullScreenWindow_->setBackgroundColor(backgroundColor_);
        if (openGLContext_) openGLContext_->setDrawableRect(fit);
        fullScreenWindow_->display();
        return;
    }
    DyRect fit = VXComputeAspectRatioBounds(bounds(), ratio);
    reconfiguring_ = true;
    renderView_->setFrame(fit);
    reconfiguring_ = false;
    // Undoes the rectangle set for full screen, so the drawable follows the subview again.
    if (openGLContext_) openGLContext_->setDrawableRect(DyRectNull());
}

// Takes the place of autoresizing the subviews, which would stretch the render view and lose the
// aspect ratio.
void VXView::resizeSubviewsWithOldSize(DySize) { reconfigure(); }

void VXView::setAspectRatio(DySize ratio) {
    // Compares ratios, not sizes: going from 4 by 3 to 8 by 6 changes nothing, and the stored size
    // stays 4 by 3.
    if (ratioOf(ratio) == ratioOf(aspectRatio_)) return;
    aspectRatio_ = ratio;
    reconfigure();
    if (fullScreenWindow_)
        renderView_->setNeedsDisplay(true);
    else if (window())
        setNeedsDisplay(true);
}

void VXView::setEraseColor(std::optional<KsRGBA> color) {
    // No colour means opaque black, the same value that decoding falls back to.
    eraseColor_ = color.value_or(KsRGBA{0, 0, 0, 1});
    giveBackground();
    if (openGLContext_) {
        GLint opaque = eraseColor_.a >= 1.0 ? 1 : 0;
        openGLContext_->setValues(&opaque, kZGLCPSurfaceOpacity);
        if (renderView_->window()) renderView_->setNeedsDisplay(true);
    }
}

void VXView::setBackgroundColor(std::optional<KsRGBA> color) {
    backgroundColor_ = color.value_or(KsRGBA{0, 0, 0, 1});
    if (window()) setNeedsDisplay(true);
}

void VXView::setBackgroundCheckerboardSize(uint64_t size) {
    if (size == checkerboardSize_) return;
    checkerboardSize_ = size;
    giveBackground();
    if (renderView_ && renderView_->window()) renderView_->setNeedsDisplay(true);
}

void VXView::setDrawsBackground(bool) {
    setClearsBackground(true);
    setBackgroundCheckerboardSize(50);
    setEraseColor(KsRGBA{0.85, 0.85, 0.85, 1});
}

void VXView::setPixelAspectRatio(DySize ratio) {
    // Both sides finite and above 0: a ratio of two negative sides or of infinities is no shape.
    if (!(ratio.width > 0) || !(ratio.height > 0) || !std::isfinite(ratio.width) || !std::isfinite(ratio.height) ||
        !(ratio.width / ratio.height > 0.0))
        GFThrowException(this, "setPixelAspectRatio:", KsGenericException, "Argument \"%s\" does not verify \"%s\"",
                         "aspectRatio", "aspectRatio.width / aspectRatio.height > 0.0");
    // Kept as well as passed on: a context made later, after a backing layer goes, takes it from
    // the member. The clean aperture below works the same way.
    pixelAspectRatio_ = ratio;
    if (renderingContext_) renderingContext_->setPixelAspectRatio(ratio);
}

void VXView::setCleanAperture(DyRect aperture) {
    // Any empty rectangle, whatever its origin, is stored as the zero one.
    cleanAperture_ = DyRectIsEmpty(aperture) ? DyRect{{0, 0}, {0, 0}} : aperture;
    if (renderingContext_) renderingContext_->setCleanAperture(cleanAperture_);
}

void VXView::setClearsBackground(bool on) {
    if (on == clearsBackground_) return;
    clearsBackground_ = on;
    // With scissoring, a frame may touch only part of the picture. A change in clearing affects
    // all of it, so the next frame is drawn in full.
    if (flags_ & VXViewOptionScissorTest) flags_ |= VXViewFullRedraw;
    if (on && renderView_->window()) renderView_->setNeedsDisplay(true);
}

// Paints the bars around the picture, never the picture itself, which the subview draws.
void VXView::drawRect(DyRect d) {
    // In full screen the subview has another superview, so the rectangle is null and the whole
    // dirty area is filled.
    DyRect r = renderView_ && renderView_->superview() == this ? renderView_->frame() : DyRectNull();
    if (!DyRectIsNull(r) && DyRectContainsRect(r, d)) return;
    DyContext* c = currentContext();
    if (!c) return;
    DyContextSetRGBFillColor(c, backgroundColor_.r, backgroundColor_.g, backgroundColor_.b, backgroundColor_.a);
    if (DyRectIsNull(r) || !DyRectIntersectsRect(d, r)) {
        DyContextFillRect(c, d);
        return;
    }
    // Dirty (0, 0, 100, 100) around a picture at (0, 20, 100, 60): the lower bar is 20 high, the
    // upper one starts at 80 and is 20 high, and no side bars are drawn because left and right
    // edges coincide.
    double dTop = d.origin.y + d.size.height, rTop = r.origin.y + r.size.height;
    double dRight = d.origin.x + d.size.width, rRight = r.origin.x + r.size.width;
    if (r.origin.y > d.origin.y)
        DyContextFillRect(
            c, DyRectMake(d.origin.x, d.origin.y, d.size.width, std::min(r.origin.y - d.origin.y, d.size.height)));
    if (dTop > rTop) {
        // The later of the two starts, so a dirty area that begins above the picture's top edge is
        // not widened down to it.
        double from = std::max(d.origin.y, rTop);
        DyContextFillRect(c, DyRectMake(d.origin.x, from, d.size.width, dTop - from));
    }
    if (r.origin.x > d.origin.x)
        DyContextFillRect(
            c, DyRectMake(d.origin.x, d.origin.y, std::min(r.origin.x - d.origin.x, d.size.width), d.size.height));
    if (dRight > rRight) {
        double from = std::max(d.origin.x, rRight);
        DyContextFillRect(c, DyRectMake(from, d.origin.y, dRight - from, d.size.height));
    }
}

void VXView::viewWillMoveToWindow(KsWindow* window) {
    if (window != observedWindow_) unobserveWindow();
}

// Attaches the drawable when the view enters a visible window. For a hidden window or an empty
// frame the work is left to a later event, such as the window's on-screen notification.
void VXView::viewDidMoveToWindow() {
    if (flags_ & VXViewOptionRenderingDisabled) return;
    if (window()) {
        observeWindow(window());
        window()->setAcceptsMouseMovedEvents(true);
        if (window()->isVisible() && !DyRectIsEmpty(frame())) setupOpenGLContext();
    } else {
        unobserveWindow();
        cleanUpOpenGLContext();
    }
    if (renderingContext_) {
        // In full screen the colours must match the screen the picture is on, which may not be the
        // one holding the view's own window.
        KsScreen* screen = fullScreenWindow_ ? fullScreenWindow_->screen() : window() ? window()->screen() : nullptr;
        Ref<DyColorSpace> space;
        if (screen && screen->displayID() != 0) {
            space = screen->colorSpace();
        } else {
            space = DyColorSpaceCreateWithName("kDyColorSpaceGenericRGB");
            // Without a window there is no screen to ask, so the generic space is then expected
            // and nothing is logged.
            if (window()) GFLog("%@: Unable to retrieve screen colorspace from owner window", description());
        }
        if (space) renderingContext_->setColorSpace(space.get());
    }
}

void VXView::observeWindow(KsWindow* window) {
    // Makes repeated calls harmless; a second set of observers would run each handler twice.
    if (observedWindow_ == window) return;
    unobserveWindow();
    observedWindow_ = window;
    KsNotificationCenter& center = KsNotificationCenter::defaultCenter();
    // The notification centre keeps the handlers, so they hold the view weakly and do nothing
    // after it has gone.
    WeakRef<VXView> weak(this);
    windowObservers_.push_back(center.addObserverForName(
        std::string(KsWindowDidOrderOnScreenNotification), window, [weak](const KsNotification&) {
            // In full screen the picture is not in this window, so its coming and going must not
            // touch the drawable. The resize handler has no such test, since reconfigure handles
            // both cases.
            if (Ref<VXView> v = weak.lock(); v && !v->fullScreenWindow_) v->setupOpenGLContext();
        }));
    windowObservers_.push_back(center.addObserverForName(
        std::string(KsWindowDidOrderOffScreenNotification), window, [weak](const KsNotification&) {
            if (Ref<VXView> v = weak.lock(); v && !v->fullScreenWindow_) v->cleanUpOpenGLContext();
        }));
    windowObservers_.push_back(
        center.addObserverForName(std::string(KsWindowDidResizeNotification), window, [weak](const KsNotification&) {
            if (Ref<VXView> v = weak.lock()) v->reconfigure();
        }));
}

void VXView::unobserveWindow() {
    KsNotificationCenter& center = KsNotificationCenter::defaultCenter();
    for (Ref<KsObject>& token : windowObservers_) center.removeObserver(token.get());
    windowObservers_.clear();
    observedWindow_ = nullptr;
}

// Can be called at any time: it returns at once when the context already draws into the render
// view. After a fresh attachment it resumes a running patch, autostarts, or clears the surface.
void VXView::setupOpenGLContext() {
    if (!openGLContext_) return;
    if (openGLContext_->view() == renderView_.get() && openGLContext_->hasDrawable()) return;
    openGLContext_->clearDrawable();
    openGLContext_->setView(renderView_.get());
    // Attaching may fail to give a drawable; playback then stays as it was until the next attempt.
    if (!_hasSurface()) return;
    if (patch_ && patch_->isRendering()) {
        flags_ |= VXViewEraseOnce;
        patch_->setNeedsExecution();
        // The patch comes first: render refuses a paused patch, so the view's resume would
        // otherwise draw no frame.
        if (patch_->isPausedRendering()) patch_->resumeRendering();
        // Undoes one level of pausing only. If the count was 2, the view stays paused at 1.
        if (pauseCount_) resumeRendering();
    } else if (autostartsRendering_) {
        startRendering(nullptr);
    } else {
        erase();
    }
}

void VXView::cleanUpOpenGLContext() {
    // Stopped while the drawable still exists, so the erase inside can reach the screen before the
    // drawable is cleared.
    stopRendering();
    if (fullScreenWindow_) setFullScreen(nullptr, nullptr);
    if (openGLContext_) openGLContext_->clearDrawable();
}

bool VXView::_hasSurface() const {
    // All three are needed: a context may have a drawable left from another view, or our view but
    // no surface yet.
    return openGLContext_ && openGLContext_->view() == renderView_.get() && openGLContext_->hasDrawable();
}

// Pauses both the view, which stops the timer, and the patch, which makes render return at once.
// _surfaceDidComeBack undoes the two in the opposite order.
void VXView::_surfaceWillGoAway() {
    if (GFDebuggingLevel() & 8) GFDebug("%@: Surface will go away", description());
    if (patch_ && patch_->isRendering()) {
        pauseRendering();
        patch_->pauseRendering();
    }
}

void VXView::_surfaceDidComeBack() {
    if (GFDebuggingLevel() & 8) GFDebug("%@: Surface did come back", description());
    if (patch_ && patch_->isRendering()) {
        if (patch_->isPausedRendering()) patch_->resumeRendering();
        if (pauseCount_) resumeRendering();
    }
    // Still paused here means there was more than one pause. The new surface is blank, so the
    // frozen frame is drawn into it once.
    if (openGLContext_ && pauseCount_ && patch_) {
        patch_->setNeedsExecution();
        render(renderTime_, nullptr);
    }
}

void VXView::erase() {
    if (renderingContext_ && renderingContext_->openGLContext()) {
        giveBackground();
        renderingContext_->setEraseBackground(1);
        if (_hasSurface()) renderingContext_->clearGLContext();
    }
    if (openGLContext_) {
        // Tells the next render that the picture has gone, so it may not skip a frame on the
        // grounds that nothing changed.
        flags_ |= VXViewFullRedraw;
        if (_hasSurface()) openGLContext_->flushBuffer();
    }
}

bool VXView::copyToPasteboard() {
    if (!patch_ || !patch_->isRendering() || !_hasSurface()) return false;
    // Draws the current time once more and flushes it, because the snapshot is the last frame
    // flushed and not what the back buffer holds.
    renderAtTime(renderTime_, nullptr);
    presentFrame();
    DyImage* frame = snapshotImage();
    if (!frame) return false;
    Ref<DyImageDestination> tiff = DyImageDestinationCreateWithData("public.tiff", 1);
    if (!tiff || !DyImageDestinationAddImage(tiff.get(), frame) || !DyImageDestinationFinalize(tiff.get()))
        return false;
    // Reached only when the TIFF is complete; an earlier failure leaves what is on the pasteboard
    // untouched.
    KsPasteboard* board = KsPasteboard::generalPasteboard();
    board->declareTypes({KsPasteboardTypeTIFF}, this);
    return board->setData(*DyImageDestinationGetData(tiff.get()), KsPasteboardTypeTIFF);
}

Ref<KsObject> VXView::createSnapshotImageOfType(const std::string& type) {
    if (!renderingContext_ || !renderingContext_->openGLContext() || !_hasSurface()) return nullptr;
    return renderingContext_->openGLContext()->createSnapshotImageOfType(type, renderingContext_->colorSpace());
}

// Not a new image but the context's own last frame: a caller that wants to keep it must retain it.
DyImage* VXView::snapshotImage() const { return openGLContext_ ? openGLContext_->lastFrame() : nullptr; }

// ---- compositions ----

bool VXView::loadCompositionFromFile(const std::string& path) {
    Ref<VXComposition> composition = VXComposition::compositionWithFile(path);
    return composition && loadComposition(composition.get());
}

bool VXView::loadComposition(VXComposition* composition) {
    if (!composition) return false;
    Ref<VXPatch> patch = composition->patch();
    if (!patch) return false;
    // Holds back the notification in setPatch; it is posted below instead, when loadedComposition_
    // is already in place for observers to read.
    loading_ = true;
    setLoadedPatch(patch.get());
    loading_ = false;
    // Has to follow the patch, since setPatch clears loadedComposition_ along with the caches.
    loadedComposition_ = Ref<VXComposition>(composition);
    postNotification(VXViewDidSetPatchNotification);
    return true;
}

// What the caller puts in the options wins; the view's flags only fill in the keys that are
// absent.
bool VXView::loadCompositionDictionary(const KsDictionary& composition, const KsDictionary* options, bool* stateOK) {
    KsDictionary opts = options ? *options : KsDictionary();
    if (!opts.contains("shouldLoadAttributes"))
        opts.set("shouldLoadAttributes", KsValue(bool(flags_ & VXViewOptionLoadAttributes)));
    if (!opts.contains("restoreUserInfo"))
        opts.set("restoreUserInfo", KsValue(bool(flags_ & VXViewOptionRestoreUserInfo)));
    if (!opts.contains("enableSafeMode")) opts.set("enableSafeMode", KsValue(bool(flags_ & VXViewOptionSafeMode)));
    if (!opts.contains("localizeInterface")) opts.set("localizeInterface", KsValue(true));
    Ref<VXPatch> patch = VXPatchFromCompositionWithOptions(&composition, &opts, stateOK);
    if (!patch) return false;
    loading_ = true;
    setLoadedPatch(patch.get());
    loading_ = false;
    loadedComposition_ = VXComposition::initWithComposition(&composition);
    // Remembered in the flags, so that a backing layer made later from this composition is built
    // in safe mode too.
    if (opts.findBool("enableSafeMode").value_or(false)) flags_ |= VXViewOptionSafeMode;
    postNotification(VXViewDidSetPatchNotification);
    return true;
}

void VXView::setLoadedPatch(VXPatch* patch) {
    // Only a controller bound through exactly the key path "patch" is told; with any other binding
    // the view takes the patch directly.
    auto* controller = isBound("patch") && boundKeyPath("patch") == "patch"
                           ? dynamic_cast<VXPatchController*>(boundObject("patch"))
                           : nullptr;
    if (!controller) return setPatch(patch);
    // The controller's change comes back through the binding; a controller that already holds the
    // patch sends nothing, so the view takes it itself.
    controller->setPatch(patch);
    setPatch(patch);
}

void VXView::setValueForBinding(const KsValue& value, const std::string& binding) {
    if (binding != "patch") return;
    // A change of the controller during a load is the load's own: it posts its notification once.
    setPatch(value.getIfObject<VXPatch>());
}

void VXView::unloadComposition() {
    if (!patch_) return;
    stopRendering();
    setPatch(nullptr);
}

// The manager is shared with other contexts: its resources go only when every client is a view's
// context whose view plays nothing.
void VXView::purgeImageManagerIfUnneeded() {
    VXImageManager* manager = renderingContext_ ? renderingContext_->imageManager() : nullptr;
    if (!manager) return;
    for (KsObject* client : manager->registeredClients()) {
        auto* context = dynamic_cast<VXOpenGLContext*>(client);
        // A client that is no such context, or a context without a view entry, belongs to somebody
        // else, and the shared resources stay.
        if (!context) return;
        const KsValue* entry = context->userInfo().find(kUserInfoViewKey);
        if (!entry) return;
        auto* handle = dynamic_cast<VXViewHandle*>(entry->object().get());
        Ref<VXView> owner = handle ? handle->view() : Ref<VXView>();
        // Holds for this view as well, which is why setPatch calls this only after its own patch_
        // has become null. A view already destroyed does not count as playing.
        if (owner && owner->patch_) return;
    }
    manager->purgeResources();
}

// Swaps the patch and keeps the playing state: if the old patch was rendering, the new one is
// started with the same options, paused or not as before. Without a successor, or if the start
// fails, rendering ends and observers are told.
void VXView::setPatch(VXPatch* patch) {
    if (patch_.get() == patch) return;
    std::unique_lock<std::recursive_mutex> guard(lock_, std::defer_lock);
    // Held through the whole exchange, so a tick on the render queue sees either the old patch or
    // the new one. The lock moves with it: taken from the patch that leaves, given to the one that
    // comes.
    if (asynchronous_) guard.lock();
    if (asynchronous_ && patch_) patch_->setLock(nullptr);
    if (asynchronous_ && patch) patch->setLock(&lock_);
    bool wasRendering = patch_ && patch_->isRendering();
    if (wasRendering) {
        cleanupRendering();
        patch_->stopRendering();
    }
    // These all describe the old patch. The loading methods set loadedComposition_ again
    // afterwards.
    loadedComposition_.reset();
    attributesCache_.reset();
    inputKeysCache_.reset();
    outputKeysCache_.reset();
    patch_ = Ref<VXPatch>(patch);
    if (!patch_) purgeImageManagerIfUnneeded();
    if (wasRendering && patch_ && renderingContext_) {
        if (patch_->startRendering(renderingContext_.get(), startOptions_ ? &*startOptions_ : nullptr)) {
            if (pauseCount_ == 0) {
                setupRendering();
                // Makes the new patch begin at time 0. A paused view skips this and shows the new
                // patch at the frozen time instead.
                timeOrigin_ = -1;
            }
            if (_hasSurface()) {
                render(pauseCount_ ? renderTime_ : -1, nullptr);
            } else {
                // Without a surface, view and patch are both paused, the state that
                // setupOpenGLContext knows how to resume. An existing pause is not counted twice.
                if (pauseCount_ == 0) pauseRendering();
                patch_->pauseRendering();
            }
        } else {
            timebaseObserver_.reset();
            startOptions_.reset();
            pauseCount_ = 0;
            erase();
            postNotification(VXViewDidStopRenderingNotification);
        }
    } else if (wasRendering) {
        timebaseObserver_.reset();
        startOptions_.reset();
        pauseCount_ = 0;
        erase();
        postNotification(VXViewDidStopRenderingNotification);
    } else if (openGLContext_) {
        // Nothing was playing, but the last picture of the old patch may still be on show.
        erase();
    }
    // During a load the loading method posts this itself, once.
    if (!loading_) postNotification(VXViewDidSetPatchNotification);
}

std::optional<KsDictionary> VXView::saveComposition(bool flatten) const {
    if (!patch_) return std::nullopt;
    return flatten ? VXPatchToFlattenedComposition(patch_.get()) : VXPatchToComposition(patch_.get());
}

std::optional<KsDictionary> VXView::attributes() {
    if (loadedComposition_) return loadedComposition_->attributes();
    if (!patch_) return std::nullopt;
    // Filled at the first request and dropped by setPatch.
    if (!attributesCache_) attributesCache_ = patch_->attributes();
    return attributesCache_;
}

namespace {
KsArray publishedKeys(VXPatch* patch, bool input) {
    KsArray keys;
    if (patch)
        for (GFPort* p : input ? patch->inputPorts() : patch->outputPorts())
            if (std::optional<std::string> k = p->key(); k && k->rfind("_", 0) != 0) keys.push_back(*k);
    return keys;
}
}  // namespace

// The composition's own list is preferred; the cached list of the patch's ports serves only for a
// patch that was set directly.
KsArray VXView::inputKeys() {
    if (loadedComposition_) return loadedComposition_->inputKeys().value_or(KsArray());
    if (!inputKeysCache_) inputKeysCache_ = publishedKeys(patch_.get(), true);
    return *inputKeysCache_;
}

KsArray VXView::outputKeys() {
    if (loadedComposition_) return loadedComposition_->outputKeys().value_or(KsArray());
    if (!outputKeysCache_) outputKeysCache_ = publishedKeys(patch_.get(), false);
    return *outputKeysCache_;
}

KsDictionary VXView::propertyListFromInputValues() const {
    if (!patch_)
        GFThrowException(this, "propertyListFromInputValues", KsGenericException, "There is no composition loaded");
    return VXSavePatchInputParameters(patch_.get());
}

bool VXView::setInputValuesWithPropertyList(const KsDictionary& values) {
    if (!patch_)
        GFThrowException(this, "setInputValuesWithPropertyList:", KsGenericException, "There is no composition loaded");
    return VXRestorePatchInputParameters(patch_.get(), values);
}

bool VXView::loadCompositionFromFile(const std::string& path, bool* stateOK) {
    std::optional<KsDictionary> composition = VXCompositionFromFile(path);
    if (!composition) return false;
    KsDictionary options;
    if (!path.empty()) options.set("compositionURL", KsValue("file://" + path));
    // With an empty path no options are passed, and loadCompositionDictionary takes its defaults
    // from the flags alone.
    return loadCompositionDictionary(*composition, path.empty() ? nullptr : &options, stateOK);
}

bool VXView::saveCompositionToFile(const std::string& path, bool flatten) {
    std::optional<KsDictionary> composition = saveComposition(flatten);
    if (!composition || !VXCompositionToFile(&*composition, path)) return false;
    return true;
}

bool VXView::setValueForInputKey(const KsValue& value, const std::string& key) {
    VXPort* port = findPort(patch_.get(), key, true);
    if (!port)
        GFThrowException(this, "setValue:forInputKey:", KsGenericException, "There is no input port with key \"%@\"",
                         key);
    return port->setValue(value);
}

KsValue VXView::valueForInputKey(const std::string& key) const {
    VXPort* port = findPort(patch_.get(), key, true);
    if (!port)
        GFThrowException(this, "valueForInputKey:", KsGenericException, "There is no input port with key \"%@\"", key);
    return port->value();
}

KsValue VXView::valueForOutputKey(const std::string& key) const {
    VXPort* port = findPort(patch_.get(), key, false);
    if (!port)
        GFThrowException(this, "valueForOutputKey:", KsGenericException, "There is no output port with key \"%@\"",
                         key);
    return port->value();
}

KsValue VXView::valueForOutputKeyOfType(const std::string& key, const std::optional<std::string>& type) const {
    // Without a type the port's value is returned as it is; with one, the rendering context takes
    // part in the conversion.
    if (!type) return valueForOutputKey(key);
    VXPort* port = findPort(patch_.get(), key, false);
    if (!port)
        GFThrowException(this, "valueForOutputKey:ofType:", KsGenericException,
                         "There is no output port with key \"%@\"", key);
    return VXGetPortValue(port, *type, renderingContext_.get());
}

KsDictionary VXView::userInfo() const {
    KsDictionary visible;
    if (!renderingContext_) return visible;
    for (const auto& [key, value] : renderingContext_->userInfo())
        if (key.rfind(".", 0) != 0) visible.set(key, value);
    return visible;
}

// ---- rendering ----

float VXView::frameFrequency() const {
    // A set limit wins. Otherwise it is 60 frames a second, or 1000 when syncing is off and the
    // timer should not be what holds frames back.
    if (maxRenderingFrameRate_ != 0) return maxRenderingFrameRate_;
    return (flags_ & VXViewOptionNoVBLSync) ? 1000.f : 60.f;
}

// hasTimer_ records that a timer is running, whichever of the two kinds it is. stopTimer picks the
// kind by asynchronous_, so that flag must not change in between without moving the timer, as
// setAsynchronous does.
void VXView::startTimer() {
    if (asynchronous_)
        resumeTimerSource();
    else
        VXSharedTimers::sharedTimers()->addClient(this, &VXView::_renderTimer, frameFrequency());
    hasTimer_ = true;
}

void VXView::stopTimer() {
    if (asynchronous_)
        suspendTimerSource();
    else
        VXSharedTimers::sharedTimers()->removeClient(this, &VXView::_renderTimer);
    hasTimer_ = false;
}

// A thread keeps the context it made current, and with it the context's lock: in asynchronous
// mode each thread lets go after its frame so that the other can take the context.
void VXView::releaseContextFromThisThread() {
    ZGLContextObj platform = openGLContext_ ? openGLContext_->ZGLContext() : nullptr;
    if (platform && ZGLGetCurrentContext() == platform) ZGLSetCurrentContext(nullptr);
}

void VXView::resumeTimerSource() {
    if (renderTimerSource_ || !renderQueue_) return;
    // The calling thread may still hold the context from its last frame; the first tick on the
    // queue would otherwise wait for it.
    releaseContextFromThisThread();
    Ref<KsDispatchSource> source = KsDispatchSource::makeTimer(*renderQueue_);
    // The interval is in nanoseconds: at 60 frames a second, 1e9 / 60 = 16666666.
    source->setTimer(KsDispatchTimeNow, uint64_t(1e9 / double(frameFrequency())), 0);
    WeakRef<VXView> weak(this);
    KsDispatchSource* raw = source.get();  // the source runs its own handler, so it outlives it
    source->setEventHandler([weak, raw] {
        Ref<VXView> v = weak.lock();
        if (!v) return;
        std::lock_guard<std::recursive_mutex> guard(v->lock_);
        // A tick that waited for the lock while the timer was suspended or replaced is stale.
        if (raw->isCancelled()) return;
        v->_renderTimer();
    });
    renderTimerSource_ = source;
    source->start();
}

void VXView::suspendTimerSource() {
    if (!renderTimerSource_) return;
    // Cancelled before it is let go, because a tick already waiting for the lock tests exactly
    // this and then returns.
    renderTimerSource_->cancel();
    renderTimerSource_.reset();
}

void VXView::setInteractive(bool on) {
    if (!renderingContext_) return;
    if (VXEventManager* manager = renderingContext_->eventManager()) manager->setInteractive(on);
}

void VXView::setAsynchronous(bool on) {
    // Without this user default the call does nothing, and the view stays synchronous.
    if (!KsUserDefaults::standard().boolForKey("VXAsynchronousVXView")) return;
    if (on == asynchronous_) return;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // A running timer is moved to the other kind, so playback goes on across the switch. The patch
    // has the lock before the queue starts ticking, and loses it only after the queue's timer is
    // cancelled.
    bool running = patch_ && patch_->isRendering() && hasTimer_;
    if (on) {
        if (patch_) patch_->setLock(&lock_);
        if (running) VXSharedTimers::sharedTimers()->removeClient(this, &VXView::_renderTimer);
        asynchronous_ = true;
        if (running) resumeTimerSource();
    } else {
        suspendTimerSource();
        asynchronous_ = false;
        if (running) VXSharedTimers::sharedTimers()->addClient(this, &VXView::_renderTimer, frameFrequency());
        if (patch_) patch_->setLock(nullptr);
    }
}

void VXView::setupRendering() {
    // A patch without a timebase gets no timer: it is drawn again when its state changes, through
    // the observer below.
    if (patch_ && patch_->timebase() != kVXTimebaseNone)
        startTimer();
    else
        hasTimer_ = false;
    eventQueue_.clear();
    WeakRef<VXView> weak(this);
    stateObserver_ = KsNotificationCenter::defaultCenter().addObserverForName(
        std::string(GFStateDidChangeNotification), nullptr, [weak](const KsNotification& n) {
            Ref<VXView> v = weak.lock();
            if (!v || !v->patch_) return;
            KsObject* o = n.object();
            auto* patch = dynamic_cast<VXPatch*>(o);
            if (!patch) {
                if (auto* port = dynamic_cast<GFPort*>(o)) patch = dynamic_cast<VXPatch*>(port->node());
            }
            // Walks up through the parents, so a change deep inside a nested patch redraws the
            // view, while changes in other compositions are ignored.
            for (VXPatch* up = patch; up; up = up->parentPatch())
                if (up == v->patch_.get()) {
                    v->renderView_->setNeedsDisplay(true);
                    return;
                }
        });
}

void VXView::cleanupRendering() {
    if (hasTimer_) {
        stopTimer();
        // A frame already running on the render queue finishes before rendering is torn down.
        if (asynchronous_) {
            // Taken and released at once, just to wait. The mutex is recursive, so a caller that
            // already holds it, such as setPatch, passes straight through.
            std::lock_guard<std::recursive_mutex> wait(lock_);
        }
    }
    eventQueue_.clear();
    if (stateObserver_) KsNotificationCenter::defaultCenter().removeObserver(stateObserver_.get());
    stateObserver_.reset();
}

bool VXView::startRendering(const KsDictionary* options) {
    if ((flags_ & VXViewOptionRenderingDisabled) || !patch_) return false;
    // A second start is refused rather than restarting the patch; the caller has to stop it first.
    if (openGLContext_ && patch_->isRendering()) return false;
    KsDictionary merged = options ? *options : KsDictionary();
    if (openGLContext_ && renderingContext_) {
        flags_ |= VXViewEraseOnce;
        patch_->setNeedsExecution();
        // A failed start returns before any playback state has changed and before a notification
        // is posted.
        if (!patch_->startRendering(renderingContext_.get(), &merged)) return false;
    } else if (VXCompositionLayer_VXViewBacking* backing = _backingLayer()) {
        if (!backing->startRendering()) return false;
        startOptions_ = options ? std::optional<KsDictionary>(*options) : std::nullopt;
        postNotification(VXViewDidStartRenderingNotification);
        return true;
    }
    startOptions_ = options ? std::optional<KsDictionary>(*options) : std::nullopt;
    // A negative origin makes the first render take the present moment as time 0.
    timeOrigin_ = -1;
    averageFPS_ = 0;
    averageLoad_ = 0;
    pauseCount_ = 0;
    // Manual mode is a pause from the start: no timer is set up, and the host moves the time on
    // with setRenderTime.
    if (merged.contains("view.manual"))
        pauseCount_ = 1;
    else if (_hasSurface())
        setupRendering();
    WeakRef<VXView> weak(this);
    timebaseObserver_ = KsNotificationCenter::defaultCenter().addObserverForName(
        std::string(VXPatchTimebaseDidChangeNotification), nullptr, [weak](const KsNotification& n) {
            Ref<VXView> v = weak.lock();
            if (!v || n.object() != v->patch_.get() || v->pauseCount_ != 0) return;
            bool had = v->hasTimer_;
            // A new timebase may need a timer where there was none, or the reverse, so the set-up
            // is done again. If the timer has gone, one last redraw is requested, as no tick will
            // follow.
            v->cleanupRendering();
            v->setupRendering();
            if (had && !v->hasTimer_) v->renderView_->setNeedsDisplay(true);
        });
    postNotification(VXViewDidStartRenderingNotification);
    // Started without a surface: the call succeeds, but view and patch wait, paused, until
    // setupOpenGLContext finds a drawable.
    if (!_hasSurface()) {
        if (pauseCount_ == 0) pauseRendering();
        if (!patch_->isPausedRendering()) patch_->pauseRendering();
        renderTime_ = 0;
        return true;
    }
    render(pauseCount_ ? renderTime_ : -1, nullptr);
    return true;
}

void VXView::stopRendering() {
    if (flags_ & VXViewOptionRenderingDisabled) return;
    if (openGLContext_) {
        if (!patch_ || !patch_->isRendering()) return;
        if (timebaseObserver_) KsNotificationCenter::defaultCenter().removeObserver(timebaseObserver_.get());
        timebaseObserver_.reset();
        cleanupRendering();
        patch_->stopRendering();
        // Forgotten only on a stop; while playing they are kept so that setPatch can start the
        // next patch the same way.
        startOptions_.reset();
        pauseCount_ = 0;
        erase();
    } else if (VXCompositionLayer_VXViewBacking* backing = _backingLayer()) {
        backing->stopRendering();
    }
    postNotification(VXViewDidStopRenderingNotification);
}

bool VXView::isRendering() const { return patch_ && patch_->isRendering(); }

void VXView::pauseRendering() {
    if (openGLContext_ && !isRendering()) return;
    // Pauses nest: only the first stops the timer, and after two calls it takes two resumes to go
    // on.
    if (pauseCount_ == 0) {
        if (openGLContext_)
            cleanupRendering();
        else if (VXCompositionLayer_VXViewBacking* backing = _backingLayer())
            backing->pauseRendering();
    }
    ++pauseCount_;
}

void VXView::resumeRendering() {
    if (openGLContext_ && !isRendering()) return;
    if (pauseCount_ == 0)
        GFThrowException(this, "resumeRendering", KsGenericException, "-resumeRendering called too many times");
    if (--pauseCount_ != 0) return;
    if (VXCompositionLayer_VXViewBacking* backing = _backingLayer()) backing->resumeRendering();
    if (openGLContext_) {
        // Drawing the frozen time again also sets timeOrigin_ to now minus that time. Paused at 12
        // s and resumed a minute later, the composition goes on from 12 s and not from 72.
        if (!asynchronous_) render(renderTime_, nullptr);
        setupRendering();
    }
}

void VXView::setRenderTime(double time) {
    // Written as a negation so that NaN is refused along with negative times.
    if (!(time >= 0.0))
        GFThrowException(this, "setRenderTime:", KsGenericException, "Argument \"%s\" does not verify \"%s\"", "time",
                         "time >= 0.0");
    if (time == renderTime_) return;
    if (_hasSurface())
        render(time, nullptr);
    else
        renderTime_ = time;
}

void VXView::setMaxRenderingFrameRate(float fps) {
    if (fps < 0) fps = 0;
    if (fps == maxRenderingFrameRate_) return;
    maxRenderingFrameRate_ = fps;
    // The rate is read only when a timer starts, so a running one has to be started again to take
    // up the new limit.
    if (hasTimer_) {
        stopTimer();
        startTimer();
    }
}

float VXView::averageFPS() const {
    if (!isRendering()) GFThrowException(this, "averageFPS", KsGenericException, "View is not rendering");
    VXPatchRenderingInfo* info = patch_->_renderingInfo();
    // More than four frames without drawing gives -1 rather than an outdated average. With the
    // last drawn frame at 95, frame 99 still reports the average and frame 100 gives -1.
    if (info && info->frameID > info->lastRenderedFrameID + 4) return -1;
    return averageFPS_;
}

float VXView::averageLoad() const {
    if (!isRendering()) GFThrowException(this, "averageLoad", KsGenericException, "View is not rendering");
    return averageLoad_;
}

double VXView::nextExecutionTime(double time, const KsDictionary* arguments) {
    std::unique_lock<std::recursive_mutex> guard(lock_, std::defer_lock);
    if (asynchronous_) guard.lock();
    return patch_->nextExecutionTime(time, arguments ? *arguments : KsDictionary());
}

bool VXView::renderAtTime(double time, const KsDictionary* arguments) {
    std::unique_lock<std::recursive_mutex> guard(lock_, std::defer_lock);
    if (asynchronous_) guard.lock();
    return patch_->render(time, arguments ? *arguments : KsDictionary());
}

void VXView::presentFrame() {
    if (openGLContext_) openGLContext_->flushBuffer();
}

// A negative time means "now". The method returns false if the patch is not playing or fails to
// render, and true for a frame skipped because nothing was due.
bool VXView::render(double t, const KsDictionary* arguments) {
    // Keeps the view alive to the end, even if running the patch releases the last outside
    // reference.
    Ref<VXView> self(this);
    double t0 = KsClock::hostTime();
    std::unique_lock<std::recursive_mutex> guard(lock_, std::defer_lock);
    if (asynchronous_) guard.lock();
    if (!patch_ || !patch_->isRendering() || patch_->isPausedRendering()) return false;
    // Bringing the full-screen window to the front asks for a redraw before its geometry is set;
    // the last frame is shown instead of a new one.
    if (orderingFront_) {
        presentFrame();
        return true;
    }
    // With the origin at 90 and the clock at 100, -1 gives time 10. An explicit time of 5 moves
    // the origin to 95, so the next -1 at 101 gives 6 and the two ways join without a jump.
    if (t < 0 && timeOrigin_ > 0) {
        t = t0 - timeOrigin_;
    } else if (t < 0) {
        timeOrigin_ = t0;
        t = 0;
    } else {
        timeOrigin_ = t0 - t;
    }
    KsDictionary args = arguments ? *arguments : KsDictionary();
    // The look-ahead runs the patches and clears their marks: a patch marked for execution (an
    // edited value, a subpatch added or removed) is read before it.
    const bool marked = patch_->_allExecutionFlags() & kVXExecutionFlagNeedsExecution;
    double next = nextExecutionTime(t, &args);
    bool result = true;
    double end;
    // A frame is skipped only if four things agree: nothing is due at this very time, no mark was
    // set before the look-ahead or after it, and no full redraw is pending.
    if (!(next == t) && !marked && !(patch_->_allExecutionFlags() & kVXExecutionFlagNeedsExecution) &&
        !(flags_ & VXViewFullRedraw)) {
        end = KsClock::hostTime();
    } else {
        bool scissor = renderingContext_->scissorTest();
        if ((flags_ & VXViewEraseOnce) || clearsBackground_) {
            giveBackground();
            renderingContext_->setEraseBackground(2);
            flags_ &= ~uint64_t(VXViewEraseOnce);
        } else {
            renderingContext_->setEraseBackground(0);
        }
        // Scissoring would leave parts of an old or missing picture standing, so it is off for a
        // full redraw or when the background is not erased. The context's setting is put back
        // after the frame.
        if ((flags_ & VXViewFullRedraw) || renderingContext_->eraseBackground() == 0)
            renderingContext_->setScissorTest(false);
        if (!renderAtTime(t, &args)) {
            GFLog("%@: Render failed at time %fs", description(), t);
            result = false;
        }
        flags_ &= ~uint64_t(VXViewFullRedraw);
        renderingContext_->setScissorTest(scissor);
        end = KsClock::hostTime();
        presentFrame();
        renderingContext_->setEraseBackground(0);
    }
    if (lastFrameStart_ > 0 && t0 > lastFrameStart_) {
        float fps = float(1.0 / (t0 - lastFrameStart_));
        // The newest frame weighs 0.9: after an average of 60, a frame at 50 gives 0.9 * 50 + 0.1
        // * 60 = 51. The load is the share of the frame interval spent working, 5 ms out of 20
        // being 0.25, capped at 1.
        averageFPS_ = 0.9f * fps + 0.1f * averageFPS_;
        float load = float((end - t0) * fps);
        averageLoad_ = 0.1f * averageLoad_ + 0.9f * std::min(load, 1.0f);
    }
    renderTime_ = t;
    lastFrameStart_ = t0;
    if (asynchronous_) releaseContextFromThisThread();
    // Infinity means that nothing more is scheduled, so the timer rests, unless events still wait
    // to be delivered by it. _forwardEvent or a later finite time wakes it.
    if (next == kInfinity && hasTimer_ && eventQueue_.empty()) {
        stopTimer();
    } else if (next < kInfinity && !hasTimer_ && patch_->timebase() != kVXTimebaseNone && pauseCount_ == 0) {
        startTimer();
    }
    return result;
}

void VXView::_renderTimer() {
    Ref<VXView> self(this);
    DyPoint location = _normalizedMouseLocationWithOptionalEvent(nullptr);
    std::unique_lock<std::recursive_mutex> guard(lock_, std::defer_lock);
    if (asynchronous_) guard.lock();
    KsDictionary arguments;
    // One event a tick, oldest first, so a press and its release reach the composition in separate
    // frames; render keeps the timer going while any are left.
    if (!eventQueue_.empty()) {
        Ref<KsEvent> oldest = eventQueue_.front();
        eventQueue_.pop_front();
        arguments.set(VXRuntimeEventKey, KsValue(Ref<KsObject>(oldest)));
    }
    arguments.set(VXRuntimeMouseLocationKey, KsValue::point(location.x, location.y));
    render(-1, &arguments);
}

// ---- events ----

DyPoint VXView::_normalizedMouseLocationWithOptionalEvent(KsEvent* event) const {
    if (!renderView_) return DyPoint{0, 0};
    DyRect b = renderView_->bounds();
    KsWindow* w = renderView_->window();
    DyPoint p{0, 0};
    if (w) {
        // Goes through screen coordinates because the event's window need not be the one that now
        // holds the render view. Without an event, the present mouse position is used.
        DyPoint screen = event && event->window() ? event->window()->convertBaseToScreen(event->locationInWindow())
                                                  : KsApplication::shared()->mouseLocation();
        p = w->convertScreenToBase(screen);
    }
    p = renderView_->convertPointFromView(p, nullptr);
    if (fullScreenWindow_) {
        // In full screen the subview covers the bars too, so the position is taken relative to the
        // picture inside them.
        b = VXComputeAspectRatioBounds(b, ratioOf(aspectRatio_));
        p.x -= b.origin.x;
        p.y -= b.origin.y;
    }
    // A subview without area gives (0, 0) rather than infinities or NaN.
    if (!(b.size.width > 0) || !(b.size.height > 0)) return DyPoint{0, 0};
    // In a picture of 400 by 200, the point (100, 50) gives (0.25, 0.25). Values are not clamped:
    // a mouse outside gives less than 0 or more than 1.
    return DyPoint{p.x / b.size.width, p.y / b.size.height};
}

void VXView::_forwardEvent(KsEvent* event) {
    if (!event || !isRendering()) return;
    std::unique_lock<std::recursive_mutex> guard(lock_, std::defer_lock);
    if (asynchronous_) guard.lock();
    // Only the event at the end of the queue is replaced, so a move never overtakes a press that
    // came between two moves.
    if (!eventQueue_.empty() && eventQueue_.back()->type() == event->type() && coalescible(event->type()))
        eventQueue_.pop_back();
    eventQueue_.push_back(Ref<KsEvent>(event));
    // An idle composition has no timer to deliver the event. One start is enough, hence the test
    // for the first event in the queue.
    if (!hasTimer_ && eventQueue_.size() == 1) startTimer();
}

// False tells the calling method to pass the event to KsView, so events that are not forwarded
// stay with the responder chain.
bool VXView::forwardIfMasked(KsEvent* e, int32_t bit) {
    if (!e || !(eventForwardingMask_ & KsEventMaskFromType(bit)) || !isRendering()) return false;
    _forwardEvent(e);
    return true;
}

#define VX_FORWARD_BY(name, bit)                       \
    void VXView::name(KsEvent* e) {                    \
        if (!forwardIfMasked(e, bit)) KsView::name(e); \
    }
// Uses the event's own type for the mask, which matters when rightMouseDown hands its event to
// mouseDown: the right button's bit decides, not the left one's.
#define VX_FORWARD_OWN(name)                                         \
    void VXView::name(KsEvent* e) {                                  \
        if (!forwardIfMasked(e, e ? e->type() : 0)) KsView::name(e); \
    }
VX_FORWARD_BY(keyDown, KsKeyDown)
VX_FORWARD_BY(keyUp, KsKeyUp)
VX_FORWARD_BY(flagsChanged, KsFlagsChanged)
VX_FORWARD_BY(scrollWheel, KsScrollWheel)
VX_FORWARD_OWN(mouseDown)
VX_FORWARD_OWN(mouseMoved)
VX_FORWARD_OWN(mouseDragged)
VX_FORWARD_OWN(mouseUp)
VX_FORWARD_OWN(tabletPoint)
VX_FORWARD_OWN(tabletProximity)
VX_FORWARD_OWN(magnifyWithEvent)
VX_FORWARD_OWN(rotateWithEvent)
VX_FORWARD_OWN(swipeWithEvent)
VX_FORWARD_OWN(beginGestureWithEvent)
VX_FORWARD_OWN(endGestureWithEvent)
#undef VX_FORWARD_BY
#undef VX_FORWARD_OWN

void VXView::rightMouseDown(KsEvent* e) {
    // A context menu takes precedence; only a view without one gives the right click to the
    // composition.
    if (menuForEvent(e))
        KsView::rightMouseDown(e);
    else
        mouseDown(e);
}

bool VXView::performAction(const std::string& selector, KsObject* sender) {
    if (selector == "start:") {
        startRendering();
    } else if (selector == "stop:") {
        stopRendering();
    } else if (selector == "play:") {
        // With a backing layer the patch of the view says nothing about playback, so the layer is
        // asked.
        bool rendering = _backingLayer() ? _backingLayer()->isRendering() : isRendering();
        if (!rendering)
            startRendering();
        else if (isPausedRendering())
            resumeRendering();
        else
            pauseRendering();
    } else if (selector == "copy:") {
        copyToPasteboard();
    } else if (selector == "selectAll:") {
        // Nothing to select in a playing composition; handled so that it goes no further.
    } else {
        return KsView::performAction(selector, sender);
    }
    return true;
}

KsView* VXView::hitTest(DyPoint point) {
    if (isHidden()) return nullptr;
    // Returns the view itself and never the render subview, so in an ordinary window mouse events
    // arrive here first.
    return mouseInRect(point, frame()) ? this : nullptr;
}

// ---- full screen ----

void VXView::setFullScreen(KsScreen* screen, const KsDictionary* options) {
    if (screen) {
        if (fullScreenWindow_) return;
        flags_ |= VXViewFullRedraw;
        // Keeps the subview alive between leaving one superview and entering the next, when
        // nothing else need hold it.
        Ref<VXRenderView> render = renderView_;
        fullScreenWindow_ = VXFullScreenWindow::makeWithScreen(screen);
        if (!fullScreenWindow_) return;
        fullScreenWindow_->setAcceptsMouseMovedEvents(true);
        render->removeFromSuperviewWithoutNeedingDisplay();
        setNeedsDisplay(true);
        if (openGLContext_) openGLContext_->clearDrawable();
        fullScreenWindow_->setContentView(render.get());
        cursorHidden_ = false;
        // Remembers whether the cursor was really hidden, so that leaving full screen shows it
        // only in that case.
        if (options && options->contains("view.fullscreen.hidecursor"))
            cursorHidden_ = KsApplication::shared()->hideCursor(fullScreenWindow_->displayID());
        bool single = flags_ & VXViewOptionSingleBuffered;
        // Set just around ordering the window in, for the test in render; single-buffered views
        // draw as usual.
        if (!single) orderingFront_ = true;
        fullScreenWindow_->makeKeyAndOrderFront();
        orderingFront_ = false;
        reconfigure();
        if (openGLContext_) openGLContext_->setView(render.get());
        fullScreenWindow_->makeFirstResponder(render.get());
        // A patch without a timebase has no timer that would draw the first full-screen frame.
        if (patch_ && patch_->timebase() == kVXTimebaseNone) render->setNeedsDisplay(true);
        postNotification(VXViewDidEnterFullScreenNotification);
    } else {
        if (!fullScreenWindow_) return;
        flags_ |= VXViewFullRedraw;
        Ref<VXRenderView> render = renderView_;
        // Cleared before anything else happens, so that reconfigure and the window observers
        // already see an ordinary view while the old window is taken down.
        Ref<VXFullScreenWindow> window = std::exchange(fullScreenWindow_, nullptr);
        if (cursorHidden_) KsApplication::shared()->showCursor(window->displayID());
        cursorHidden_ = false;
        if (openGLContext_) openGLContext_->clearDrawable();
        // Takes the subview out before the window closes, leaving it free to return to the view.
        window->setContentView(nullptr);
        window->close();
        addSubview(render.get());
        reconfigure();
        // With the view's own window hidden the context stays unattached; the on-screen
        // notification attaches it later.
        if (openGLContext_ && this->window() && this->window()->isVisible()) openGLContext_->setView(render.get());
        postNotification(VXViewDidExitFullScreenNotification);
    }
}

void VXView::postNotification(const char* name) { KsNotificationCenter::defaultCenter().post(name, this); }
