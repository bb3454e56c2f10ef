#pragma once
// Windows and panels: a content view in a frame of the global y-up screen space (the frame is the
// content area: decorations belong to whoever draws them), style, level, key and main status,
// ordering, closing and their notifications, and a cairo ARGB32 backing store that views draw
// into and the backend shows.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Dy/DyContext.h"
#include "platform/Dy/DyImage.h"
#include "platform/Ks/core/KsGeometry.h"
#include "platform/Ks/core/KsUndoManager.h"
#include "platform/KsApp/KsResponder.h"

class KsApplication;
class KsScreen;
class KsView;

enum KsWindowStyleMask : uint64_t {
    KsBorderlessWindowMask = 0,
    KsTitledWindowMask = 1,
    KsClosableWindowMask = 2,
    KsMiniaturizableWindowMask = 4,
    KsResizableWindowMask = 8,
    KsUtilityWindowMask = 16,
};

enum KsWindowLevel : int64_t {
    KsNormalWindowLevel = 0,
    KsFloatingWindowLevel = 3,
    KsStatusWindowLevel = 25,
    KsPopUpMenuWindowLevel = 101,
    KsScreenSaverWindowLevel = 1000,
};

// Posted with the window as object.
extern const char* const KsWindowDidBecomeKeyNotification;
extern const char* const KsWindowDidResignKeyNotification;
extern const char* const KsWindowDidBecomeMainNotification;
extern const char* const KsWindowDidResignMainNotification;
extern const char* const KsWindowWillCloseNotification;
extern const char* const KsWindowDidMoveNotification;
extern const char* const KsWindowDidResizeNotification;
extern const char* const KsWindowDidChangeScreenNotification;
extern const char* const KsWindowDidChangeScreenProfileNotification;
extern const char* const KsWindowWillOrderOnScreenNotification;
extern const char* const KsWindowDidOrderOnScreenNotification;
extern const char* const KsWindowDidOrderOffScreenNotification;
// Posted when the first responder changes (user info "old" and "new" hold the responders).
extern const char* const KsWindowFirstResponderDidChangeNotification;

struct KsRGBA {
    double r = 0, g = 0, b = 0, a = 1;
    bool operator==(const KsRGBA&) const = default;
};

class KsWindow : public KsResponder {
    KS_DECLARE_CLASS(KsWindow)
public:
    // `contentRect` in screen coordinates; the window is made off screen (ordered out).
    KsWindow(DyRect contentRect, uint64_t styleMask, KsScreen* screen = nullptr);
    static Ref<KsWindow> make(DyRect contentRect, uint64_t styleMask) {
        return makeRef<KsWindow>(contentRect, styleMask);
    }

    uint64_t windowNumber() const { return number_; }
    uint64_t styleMask() const { return styleMask_; }
    void setStyleMask(uint64_t mask) { styleMask_ = mask; }
    int64_t level() const { return level_; }
    void setLevel(int64_t level);
    const std::string& title() const { return title_; }
    void setTitle(std::string title);

    DyRect frame() const { return frame_; }
    void setFrame(DyRect frame, bool display = true);
    void setFrameOrigin(DyPoint origin) { setFrame(DyRect{origin, frame_.size}); }
    void setContentSize(DySize size) { setFrame(DyRect{frame_.origin, size}); }
    DySize minSize() const { return minSize_; }
    void setMinSize(DySize size) { minSize_ = size; }
    DySize maxSize() const { return maxSize_; }
    void setMaxSize(DySize size) { maxSize_ = size; }
    // The screen that holds most of the frame (the main screen when none does).
    KsScreen* screen() const;
    DyPoint convertBaseToScreen(DyPoint point) const;
    DyPoint convertScreenToBase(DyPoint point) const;
    // The mouse position in base coordinates.
    DyPoint mouseLocationOutsideOfEventStream() const;

    double alphaValue() const { return alpha_; }
    void setAlphaValue(double alpha) { alpha_ = alpha; }
    bool hasShadow() const { return hasShadow_; }
    void setHasShadow(bool on) { hasShadow_ = on; }
    bool isOpaque() const { return opaque_; }
    void setOpaque(bool on) { opaque_ = on; }
    KsRGBA backgroundColor() const { return background_; }
    void setBackgroundColor(KsRGBA color);
    bool hidesOnDeactivate() const { return hidesOnDeactivate_; }
    void setHidesOnDeactivate(bool on) { hidesOnDeactivate_ = on; }
    bool ignoresMouseEvents() const { return ignoresMouseEvents_; }
    void setIgnoresMouseEvents(bool on) { ignoresMouseEvents_ = on; }
    bool acceptsMouseMovedEvents() const { return acceptsMouseMoved_; }
    void setAcceptsMouseMovedEvents(bool on) { acceptsMouseMoved_ = on; }
    bool isReleasedWhenClosed() const { return releasedWhenClosed_; }
    void setReleasedWhenClosed(bool on) { releasedWhenClosed_ = on; }
    // With an autosave name the frame is kept in the user defaults under "KsWindow Frame <name>"
    // (the origin and size as four numbers) and written again whenever it changes. Naming a window
    // takes the frame stored under the name when there is a valid one, else stores the current
    // frame; an empty name stops the saving.
    const std::string& frameAutosaveName() const { return autosaveName_; }
    void setFrameAutosaveName(std::string name);
    // The user defaults key under which a window named `name` keeps its frame.
    static std::string frameDefaultsKey(const std::string& name);
    KsUndoManager* undoManager();

    KsView* contentView() const { return contentView_.get(); }
    void setContentView(KsView* view);
    KsResponder* firstResponder() const { return firstResponder_; }
    // Asks the current first responder to resign and `responder` (null: the window) to accept.
    bool makeFirstResponder(KsResponder* responder);

    virtual bool canBecomeKeyWindow() const;
    virtual bool canBecomeMainWindow() const;
    bool isKeyWindow() const;
    bool isMainWindow() const;
    void makeKeyWindow();
    void makeMainWindow();
    void makeKeyAndOrderFront();
    void orderFront();
    void orderFrontRegardless() { orderFront(); }
    void orderBack();
    void orderOut();
    bool isVisible() const { return visible_; }
    void close();
    bool isClosed() const { return closed_; }
    // What the window's close button does: closes unless the handler answers false.
    void performClose();
    using ShouldCloseHandler = std::function<bool(KsWindow* window)>;
    void setShouldCloseHandler(ShouldCloseHandler handler) { shouldClose_ = std::move(handler); }

    void addChildWindow(KsWindow* child);
    void removeChildWindow(KsWindow* child);
    const std::vector<Ref<KsWindow>>& childWindows() const { return children_; }
    KsWindow* parentWindow() const { return parent_; }

    // Dispatches an event of this window to its views (mouse events by hit testing and to the view
    // that took the mouse down, keys to the first responder).
    virtual void sendEvent(KsEvent* event);
    // Offers a key equivalent to the content view's tree; true when a view took it.
    bool performKeyEquivalent(KsEvent* event) override;

    // Drawing: views marked for display are drawn into the backing store, their rectangles unioned.
    void displayIfNeeded();
    void display();
    bool viewsNeedDisplay() const { return needsDisplay_; }
    // The backing store: the window's size, but no side longer than the longest side of a screen
    // (and at least 4096), so that a window dragged or resized beyond every screen does not hold
    // gigabytes of pixels nobody sees; what lies beyond the bound is not drawn.
    DyContext* backingContext();
    static double maximumBackingSide();
    // A copy of the backing store (BGRA, premultiplied, origin top left as images are).
    Ref<DyImage> backingImage();
    // The union of the rectangles drawn by the last display, in base coordinates (null when none).
    DyRect lastDisplayedRect() const { return lastDisplayed_; }
    // Screen updates: flushRect shows a part of the backing store (base coordinates) while the
    // window is shown. After disableScreenUpdatesUntilFlush the parts are kept instead and shown
    // together by the next flushWindow (every display ends with one), so that what views redraw
    // one after the other after a resize reaches the screen at once.
    void flushRect(DyRect rect);
    void flushWindow();
    void disableScreenUpdatesUntilFlush() { holdScreenUpdates_ = true; }
    bool screenUpdatesHeld() const { return holdScreenUpdates_; }
    // What the held updates will show (null when none).
    DyRect heldScreenRect() const { return held_; }

    void* backendData() const { return backendData_; }
    void setBackendData(void* data) { backendData_ = data; }

protected:
    ~KsWindow() override;
    // Ordering hook for subclasses (full-screen windows) before the backend shows the window.
    virtual bool isFullScreenCovering() const { return false; }

private:
    friend class KsView;
    friend class KsApplication;
    void viewNeedsDisplay(KsView* view);
    void viewWillLeaveWindow(KsView* view);
    void drawView(KsView* view, DyRect region);
    void collectDirty(KsView* view, DyRect* region);
    void resignKeyInternal();
    void resignMainInternal();
    void saveFrameToDefaults() const;

    // The application the window belongs to (kept: a window may outlive the shared one in tests).
    Ref<KsApplication> app_;
    uint64_t number_;
    uint64_t styleMask_;
    int64_t level_ = KsNormalWindowLevel;
    std::string title_;
    DyRect frame_;
    DySize minSize_{0, 0};
    DySize maxSize_{1e9, 1e9};
    double alpha_ = 1;
    bool hasShadow_ = true;
    bool opaque_ = true;
    KsRGBA background_{0.93, 0.93, 0.93, 1};
    bool hidesOnDeactivate_ = false;
    bool ignoresMouseEvents_ = false;
    bool acceptsMouseMoved_ = false;
    bool releasedWhenClosed_ = true;
    bool visible_ = false;
    bool closed_ = false;
    bool needsDisplay_ = false;
    std::string autosaveName_;
    Ref<KsUndoManager> undoManager_;
    Ref<KsView> contentView_;
    KsResponder* firstResponder_ = nullptr;
    Ref<KsView> mouseDownView_;
    std::vector<Ref<KsWindow>> children_;
    KsWindow* parent_ = nullptr;
    Ref<DyContext> backing_;
    DyRect lastDisplayed_ = DyRectNull();
    bool holdScreenUpdates_ = false;
    DyRect held_ = DyRectNull();
    void* backendData_ = nullptr;
    ShouldCloseHandler shouldClose_;
};

// Panels: utility windows that hide when the application deactivates and may float.
class KsPanel : public KsWindow {
    KS_DECLARE_CLASS(KsPanel)
public:
    KsPanel(DyRect contentRect, uint64_t styleMask, KsScreen* screen = nullptr);
    bool isFloatingPanel() const { return floating_; }
    void setFloatingPanel(bool on);
    bool becomesKeyOnlyIfNeeded() const { return keyOnlyIfNeeded_; }
    void setBecomesKeyOnlyIfNeeded(bool on) { keyOnlyIfNeeded_ = on; }
    bool canBecomeMainWindow() const override { return false; }

protected:
    ~KsPanel() override;

private:
    bool floating_ = false;
    bool keyOnlyIfNeeded_ = false;
};
