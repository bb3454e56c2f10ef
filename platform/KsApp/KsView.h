#pragma once
// Views: a rectangle of a window with its own coordinates (frame in the superview, bounds inside;
// y up unless flipped), ordered subviews, autoresizing, needs-display rectangles unioned into one
// drawRect per display, conversions, hit testing and layer backing. Views draw with the DyContext
// of their window's backing store (currentContext() while drawing).

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Dy/DyContext.h"
#include "platform/Ks/core/KsGeometry.h"
#include "platform/KsApp/KsResponder.h"
#include "platform/Ly/LyLayer.h"

class KsOpenGLContext;
class KsWindow;

enum KsAutoresizingMask : uint32_t {
    KsViewNotSizable = 0,
    KsViewMinXMargin = 1,
    KsViewWidthSizable = 2,
    KsViewMaxXMargin = 4,
    KsViewMinYMargin = 8,
    KsViewHeightSizable = 16,
    KsViewMaxYMargin = 32,
};

// Posted with the view as object when its frame changes (when it posts them), and for a view and
// all its subviews when the view moves or resizes within its window.
extern const char* const KsViewFrameDidChangeNotification;        // "KsViewFrameDidChangeNotification"
extern const char* const KsViewGlobalFrameDidChangeNotification;  // "KsViewGlobalFrameDidChangeNotification"

class KsPasteboard;

class KsView : public KsResponder {
    KS_DECLARE_CLASS(KsView)
public:
    explicit KsView(DyRect frame = DyRect{});
    static Ref<KsView> make(DyRect frame) { return makeRef<KsView>(frame); }

    DyRect frame() const { return frame_; }
    virtual void setFrame(DyRect frame);
    void setFrameOrigin(DyPoint origin) { setFrame(DyRect{origin, frame_.size}); }
    void setFrameSize(DySize size) { setFrame(DyRect{frame_.origin, size}); }
    DyRect bounds() const { return bounds_; }
    virtual void setBounds(DyRect bounds);
    void setBoundsOrigin(DyPoint origin) { setBounds(DyRect{origin, bounds_.size}); }
    void setBoundsSize(DySize size) { setBounds(DyRect{bounds_.origin, size}); }
    virtual bool isFlipped() const { return false; }
    virtual bool isOpaque() const { return false; }
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden);

    KsView* superview() const { return superview_; }
    const std::vector<Ref<KsView>>& subviews() const { return subviews_; }
    KsWindow* window() const { return window_; }
    void addSubview(KsView* view);
    void removeFromSuperview();
    // The same, marking nothing for display.
    void removeFromSuperviewWithoutNeedingDisplay();
    bool isDescendantOf(const KsView* view) const;
    // Hooks around moves between superviews and windows.
    virtual void viewWillMoveToWindow(KsWindow*) {}
    virtual void viewDidMoveToWindow() {}
    virtual void viewDidMoveToSuperview() {}

    uint32_t autoresizingMask() const { return autoresizingMask_; }
    void setAutoresizingMask(uint32_t mask) { autoresizingMask_ = mask; }
    bool autoresizesSubviews() const { return autoresizesSubviews_; }
    void setAutoresizesSubviews(bool on) { autoresizesSubviews_ = on; }
    virtual void resizeSubviewsWithOldSize(DySize oldSize);
    virtual void resizeWithOldSuperviewSize(DySize oldSize);
    bool postsFrameChangedNotifications() const { return postsFrameChanged_; }
    void setPostsFrameChangedNotifications(bool on) { postsFrameChanged_ = on; }

    // Display: rectangles in the view's coordinates, unioned until the window displays.
    void setNeedsDisplay(bool needs);
    void setNeedsDisplayInRect(DyRect rect);
    bool needsDisplay() const { return !DyRectIsNull(dirty_); }
    DyRect needsDisplayRect() const { return dirty_; }
    // Draws the marked parts now (through the window).
    void displayIfNeeded();
    void display();
    virtual void drawRect(DyRect dirtyRect);
    // The part of the bounds not clipped by the superviews.
    DyRect visibleRect() const;
    // The drawing context while a view draws (between lockFocus and unlockFocus), else null.
    static DyContext* currentContext();
    // Draws `rect` of this view alone into `context`, whose user space is already the view's, with
    // the context as currentContext(): for printing and pictures of a view.
    void drawRectInContext(DyRect rect, DyContext* context);
    // Runs `draw` with `context` as currentContext().
    static void drawWithContext(DyContext* context, const std::function<void()>& draw);
    virtual void lockFocus();
    virtual void unlockFocus();
    // Whether the view can draw now: in a window that is shown, neither it nor a superview hidden,
    // and its bounds not empty.
    bool canDraw() const;
    // For drawing outside the window's display (a timer, another thread): lockFocus when the view
    // can draw, answering whether it did; a true answer is balanced by unlockFocus.
    virtual bool lockFocusIfCanDraw();
    // After a move or resize, brings what draws the view up to its size and place in the window:
    // the OpenGL contexts attached to it get drawables of the new size, and the layer of a
    // layer-backed view takes the view's bounds and is marked for display.
    virtual void update();
    // Marks the view so that its next lockFocus fetches its drawing state afresh (update first),
    // for views whose drawing surface changed behind the toolkit's back.
    virtual void renewGState();
    bool needsGStateRenewal() const { return renewGState_; }
    // The OpenGL contexts attached to the view (KsOpenGLContext::setView), oldest first.
    std::vector<KsOpenGLContext*> attachedOpenGLContexts() const;
    virtual bool inLiveResize() const { return false; }
    virtual bool wantsBestResolutionOpenGLSurface() const { return false; }

    // Conversions; a null view means the window's base coordinates.
    DyPoint convertPointFromView(DyPoint point, const KsView* view) const;
    DyPoint convertPointToView(DyPoint point, const KsView* view) const;
    DyRect convertRectFromView(DyRect rect, const KsView* view) const;
    DyRect convertRectToView(DyRect rect, const KsView* view) const;
    // The deepest visible descendant (or this view) under `point`, given in the superview's
    // coordinates; null outside the frame.
    virtual KsView* hitTest(DyPoint point);
    bool mouseInRect(DyPoint point, DyRect rect) const;

    // Offers a key equivalent to the shown subviews, frontmost first; true when one took it.
    bool performKeyEquivalent(KsEvent* event) override;

    virtual bool acceptsFirstMouse(KsEvent*) { return false; }
    virtual bool mouseDownCanMoveWindow() const { return !isOpaque(); }
    // Scrolls the enclosing scroll view toward the event's location while a drag leaves the visible
    // part of the view; answers whether it scrolled.
    virtual bool autoscroll(KsEvent* event);
    // A context menu (any object the host gives); null means none.
    virtual KsObject* menuForEvent(KsEvent*) { return menu_.get(); }
    void setMenu(Ref<KsObject> menu) { menu_ = std::move(menu); }
    void registerForDraggedTypes(std::vector<std::string> types) { draggedTypes_ = std::move(types); }
    const std::vector<std::string>& registeredDraggedTypes() const { return draggedTypes_; }

    // Drags `image`, its bottom-left corner at `at` (this view's coordinates), carrying what
    // `pasteboard` holds, from the press `event` until the left button is released: each dragged
    // event goes to the frontmost window's view under the mouse that is a drag destination
    // (KsDraggingDestination) registered for one of the pasteboard's types, and the release drops
    // there when that view takes it. Answers whether the drop was taken; a refused drag slides the
    // image back when `slideBack` is set.
    bool dragImage(Ref<DyImage> image, DyPoint at, KsEvent* event, KsPasteboard* pasteboard, KsObject* source,
                   bool slideBack);

    // Layer backing: setWantsLayer(true) installs makeBackingLayer()'s layer through setLayer.
    bool wantsLayer() const { return wantsLayer_; }
    void setWantsLayer(bool wants);
    LyLayer* layer() const { return layer_.get(); }
    virtual void setLayer(LyLayer* layer);
    virtual Ref<LyLayer> makeBackingLayer();

    std::string description() const override;

protected:
    ~KsView() override;
    // The affine map from this view's coordinates to the window's base coordinates.
    DyAffineTransform transformToWindow() const;

private:
    friend class KsWindow;
    friend class KsOpenGLContext;
    void attachOpenGLContext(KsOpenGLContext* context);
    void detachOpenGLContext(KsOpenGLContext* context);
    void setWindowRecursively(KsWindow* window);
    void postGlobalFrameChange();
    DyPoint toSuperview(DyPoint p) const;
    DyPoint fromSuperview(DyPoint p) const;

    DyRect frame_;
    DyRect bounds_;
    DyRect dirty_ = DyRectNull();
    KsView* superview_ = nullptr;
    KsWindow* window_ = nullptr;
    std::vector<Ref<KsView>> subviews_;
    uint32_t autoresizingMask_ = KsViewNotSizable;
    bool autoresizesSubviews_ = true;
    bool postsFrameChanged_ = true;
    bool hidden_ = false;
    bool wantsLayer_ = false;
    bool renewGState_ = false;
    Ref<LyLayer> layer_;
    // Not retained: a context detaches from its view before it goes away, and a view going away
    // takes the drawables of the contexts still attached.
    mutable std::mutex glContextsLock_;
    std::vector<KsOpenGLContext*> glContexts_;
    Ref<KsObject> menu_;
    std::vector<std::string> draggedTypes_;
};
