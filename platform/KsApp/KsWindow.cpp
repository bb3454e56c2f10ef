/*
 * Keeps a window's frame, content view, visibility and bitmap, routes events to views, and passes
 * changes on to the application and its backend. Display makes two passes over the views:
 * collectDirty folds their damage into one region in base coordinates and clears it, then drawView
 * repaints whatever meets that region, and flushRect hands the result to the backend. A press
 * fixes the view that gets the following drags and release, while keys go to the first responder.
 * That responder is a raw pointer, so it must be reset before its view leaves. Once closed_ is
 * set, the window refuses events, ordering in and key status.
 */
#include "platform/KsApp/KsWindow.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <locale>
#include <optional>
#include <sstream>

#include "platform/Dy/DyColorSpace.h"
#include "platform/Ks/files/KsUserDefaults.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsBackendPrivate.h"
#include "platform/KsApp/KsScreen.h"
#include "platform/KsApp/KsView.h"

KS_DEFINE_CLASS(KsWindow, KsResponder, nullptr)
KS_DEFINE_CLASS(KsPanel, KsWindow, nullptr)

const char* const KsWindowDidBecomeKeyNotification = "KsWindowDidBecomeKeyNotification";
const char* const KsWindowDidResignKeyNotification = "KsWindowDidResignKeyNotification";
const char* const KsWindowDidBecomeMainNotification = "KsWindowDidBecomeMainNotification";
const char* const KsWindowDidResignMainNotification = "KsWindowDidResignMainNotification";
const char* const KsWindowWillCloseNotification = "KsWindowWillCloseNotification";
const char* const KsWindowDidMoveNotification = "KsWindowDidMoveNotification";
const char* const KsWindowDidResizeNotification = "KsWindowDidResizeNotification";
const char* const KsWindowDidChangeScreenNotification = "KsWindowDidChangeScreenNotification";
const char* const KsWindowDidChangeScreenProfileNotification = "KsWindowDidChangeScreenProfileNotification";
const char* const KsWindowWillOrderOnScreenNotification = "KsWindowWillOrderOnScreenNotification";
const char* const KsWindowDidOrderOnScreenNotification = "KsWindowDidOrderOnScreenNotification";
const char* const KsWindowDidOrderOffScreenNotification = "KsWindowDidOrderOffScreenNotification";
const char* const KsWindowFirstResponderDidChangeNotification = "KsWindowFirstResponderDidChangeNotification";

namespace {
// Numbers start at 1, and the atomic counter keeps them distinct when windows are made on several
// threads.
std::atomic<uint64_t> gNextWindowNumber{1};

void post(const char* name, KsWindow* window) { KsNotificationCenter::defaultCenter().post(name, window); }

// "x y width height", exact enough to read back the same doubles.
std::string frameText(DyRect frame) {
    // Seventeen significant digits bring back the same double. A number takes at most 24
    // characters, so four with their spaces and the final null need 100 of the 128.
    char text[128];
    std::snprintf(text, sizeof text, "%.17g %.17g %.17g %.17g", frame.origin.x, frame.origin.y, frame.size.width,
                  frame.size.height);
    return text;
}

// A stored frame: four finite numbers and nothing else, the size not negative.
std::optional<DyRect> frameFromText(const std::string& text) {
    std::istringstream in(text);
    // Makes the stream read a point as the decimal sign whatever the global C++ locale is.
    in.imbue(std::locale::classic());
    double v[4];
    for (double& x : v)
        if (!(in >> x) || !std::isfinite(x)) return std::nullopt;
    in >> std::ws;
    // Reaching the end after the spaces proves that nothing follows the fourth number: "0 0 640
    // 480" passes, while "0 0 640 480 x", "0 0 640" and "0 0 -1 480" are refused.
    if (!in.eof() || v[2] < 0 || v[3] < 0) return std::nullopt;
    return DyRect{DyPoint{v[0], v[1]}, DySize{v[2], v[3]}};
}
}  // namespace

KsWindow::KsWindow(DyRect contentRect, uint64_t styleMask, KsScreen* screen)
    : app_(KsApplication::shared()),
      number_(gNextWindowNumber++),
      styleMask_(styleMask),
      frame_(DyRectStandardize(contentRect)) {
    // With a screen given, the rectangle is relative to that screen's origin: x 100 on a screen
    // starting at 1920 becomes 2020.
    if (screen) {
        frame_.origin.x += screen->frame().origin.x;
        frame_.origin.y += screen->frame().origin.y;
    }
    firstResponder_ = this;
    setNextResponder(app_.get());
    // The temporary reference lasts until the statement ends, by which time contentView_ holds its
    // own.
    setContentView(KsView::make(DyRect{DyPoint{}, frame_.size}).get());
    // Comes last, so the application meets a window that already has its number, frame and content
    // view.
    app_->windowCreated(this);
}

// Does not go through close(), which takes a reference to the window and posts notices, neither of
// which suits an object being destroyed. The application is told only if close() has not done so
// already.
KsWindow::~KsWindow() {
    if (!closed_) {
        closed_ = true;
        app_->windowClosed(this);
    }
    // The content view may be retained elsewhere, so its raw links to this window are cut.
    if (contentView_) {
        contentView_->setNextResponder(nullptr);
        contentView_->setWindowRecursively(nullptr);
    }
}

void KsWindow::setLevel(int64_t level) {
    level_ = level;
    // A visible window is ordered to the front again under its new level; a hidden one only stores
    // the level.
    if (visible_) app_->orderWindow(this, true);
}

void KsWindow::setTitle(std::string title) {
    title_ = std::move(title);
    app_->backend()->windowTitleChanged(this);
}

void KsWindow::setFrame(DyRect frame, bool display) {
    frame = DyRectStandardize(frame);
    // The minimum must not exceed the maximum, or std::clamp has undefined behaviour.
    frame.size.width = std::clamp(frame.size.width, minSize_.width, maxSize_.width);
    frame.size.height = std::clamp(frame.size.height, minSize_.height, maxSize_.height);
    // Compared after clamping, so a request that the limits bring back to the current frame saves
    // and posts nothing.
    if (frame == frame_) return;
    // Has to be asked before frame_ changes, since screen() works from the frame.
    KsScreen* oldScreen = screen();
    bool moved = !(frame.origin == frame_.origin), resized = !(frame.size == frame_.size);
    frame_ = frame;
    saveFrameToDefaults();
    if (resized) {
        // The old bitmap no longer fits; backingContext makes another when it is next needed and
        // marks the whole content view.
        backing_.reset();
        if (contentView_) contentView_->setFrame(DyRect{DyPoint{}, frame.size});
    }
    app_->backend()->windowFrameChanged(this);
    if (moved) post(KsWindowDidMoveNotification, this);
    if (resized) post(KsWindowDidResizeNotification, this);
    if (screen() != oldScreen) post(KsWindowDidChangeScreenNotification, this);
    // A move alone needs no drawing, since the bitmap is in the window's own coordinates.
    if (display && resized) this->display();
}

std::string KsWindow::frameDefaultsKey(const std::string& name) { return "KsWindow Frame " + name; }

void KsWindow::setFrameAutosaveName(std::string name) {
    // Stored before anything else, so that the saving done by setFrame goes under the new name. An
    // empty name turns saving off.
    autosaveName_ = std::move(name);
    if (autosaveName_.empty()) return;
    std::optional<DyRect> saved;
    if (std::optional<std::string> text = KsUserDefaults::standard().stringForKey(frameDefaultsKey(autosaveName_)))
        saved = frameFromText(*text);
    // Setting the frame saves it again (clamped to the window's size limits); an unchanged
    // frame or no valid stored one still leaves the current frame stored.
    if (saved) setFrame(*saved);
    saveFrameToDefaults();
}

void KsWindow::saveFrameToDefaults() const {
    if (autosaveName_.empty()) return;
    KsUserDefaults::standard().setValue(frameDefaultsKey(autosaveName_), KsValue(frameText(frame_)));
}

// Picks the screen with the largest overlap. An 800 by 600 window with 300 of its width on one
// screen and 500 on the next compares 180000 with 300000 and takes the second. Equal areas keep
// the earlier screen, no overlap falls back to the first one, and without screens the answer is
// null.
KsScreen* KsWindow::screen() const {
    KsScreen* best = nullptr;
    double bestArea = 0;
    for (const Ref<KsScreen>& s : app_->screens()) {
        DyRect overlap = DyRectIntersection(s->frame(), frame_);
        double area = DyRectIsNull(overlap) ? 0 : overlap.size.width * overlap.size.height;
        if (area > bestArea) best = s.get(), bestArea = area;
    }
    return best ? best : app_->screens().empty() ? nullptr : app_->screens().front().get();
}

DyPoint KsWindow::convertBaseToScreen(DyPoint p) const { return DyPoint{p.x + frame_.origin.x, p.y + frame_.origin.y}; }
DyPoint KsWindow::convertScreenToBase(DyPoint p) const { return DyPoint{p.x - frame_.origin.x, p.y - frame_.origin.y}; }

DyPoint KsWindow::mouseLocationOutsideOfEventStream() const { return convertScreenToBase(app_->mouseLocation()); }

void KsWindow::setBackgroundColor(KsRGBA color) {
    background_ = color;
    if (contentView_) contentView_->setNeedsDisplay(true);
}

KsUndoManager* KsWindow::undoManager() {
    if (!undoManager_) undoManager_ = makeRef<KsUndoManager>();
    return undoManager_.get();
}

void KsWindow::setContentView(KsView* view) {
    // Keeps the new view alive while it is taken out of an earlier superview, which may hold the
    // only other reference.
    Ref<KsView> keep(view);
    if (contentView_ == keep) return;
    if (contentView_) {
        // Done while the old view is still in place, so that neither the first responder nor the
        // pressed view is left pointing into a tree the window no longer holds.
        viewWillLeaveWindow(contentView_.get());
        contentView_->viewWillMoveToWindow(nullptr);
        contentView_->setNextResponder(nullptr);
        contentView_->setWindowRecursively(nullptr);
    }
    contentView_ = keep;
    if (!view) return;
    if (view->superview()) view->removeFromSuperviewWithoutNeedingDisplay();
    // Sized before it joins the window, so viewDidMoveToWindow already sees the final frame.
    view->setFrame(DyRect{DyPoint{}, frame_.size});
    view->setNextResponder(this);
    view->viewWillMoveToWindow(this);
    view->setWindowRecursively(this);
    view->setNeedsDisplay(true);
}

// Covers the view and everything below it, as isDescendantOf counts the view itself. The window
// takes over as first responder without asking the old one to resign; a responder that is not a
// view stays.
void KsWindow::viewWillLeaveWindow(KsView* view) {
    if (mouseDownView_ && mouseDownView_->isDescendantOf(view)) mouseDownView_.reset();
    auto* responderView = dynamic_cast<KsView*>(firstResponder_);
    if (responderView && responderView->isDescendantOf(view)) firstResponder_ = this;
}

bool KsWindow::makeFirstResponder(KsResponder* responder) {
    // Null means the window itself, which is accepted below without being asked.
    if (!responder) responder = this;
    if (responder == firstResponder_) return true;
    // The current responder may refuse, and then nothing changes and nothing is posted.
    if (firstResponder_ && !firstResponder_->resignFirstResponder()) return false;
    KsResponder* old = firstResponder_;
    if (responder != this && (!responder->acceptsFirstResponder() || !responder->becomeFirstResponder())) {
        // The old responder has already resigned, so when the new one declines, the window steps
        // in. If A is active and B refuses, the notice carries A as old and the window as new, and
        // the answer is false.
        firstResponder_ = this;
    } else {
        firstResponder_ = responder;
    }
    KsNotificationCenter::defaultCenter().post(
        KsWindowFirstResponderDidChangeNotification, this,
        KsDictionary{{"old", KsValue(Ref<KsObject>(old))}, {"new", KsValue(Ref<KsObject>(firstResponder_))}});
    return firstResponder_ == responder;
}

bool KsWindow::canBecomeKeyWindow() const { return styleMask_ != KsBorderlessWindowMask; }
// Being main requires a visible window; being key does not.
bool KsWindow::canBecomeMainWindow() const { return visible_ && canBecomeKeyWindow(); }
bool KsWindow::isKeyWindow() const { return app_->keyWindow() == this; }
bool KsWindow::isMainWindow() const { return app_->mainWindow() == this; }

void KsWindow::makeKeyWindow() {
    if (closed_ || !canBecomeKeyWindow() || isKeyWindow()) return;
    // Recorded before the backend and the observers hear of it, so isKeyWindow() can already
    // answer for the new state.
    app_->setKeyWindow(this);
    app_->backend()->windowBecameKey(this);
    post(KsWindowDidBecomeKeyNotification, this);
}

void KsWindow::makeMainWindow() {
    if (closed_ || !canBecomeMainWindow() || isMainWindow()) return;
    app_->setMainWindow(this);
    post(KsWindowDidBecomeMainNotification, this);
}

void KsWindow::resignKeyInternal() { post(KsWindowDidResignKeyNotification, this); }
void KsWindow::resignMainInternal() { post(KsWindowDidResignMainNotification, this); }

void KsWindow::makeKeyAndOrderFront() {
    // Ordering in comes first because canBecomeMainWindow requires the window to be visible.
    orderFront();
    makeKeyWindow();
    makeMainWindow();
}

void KsWindow::orderFront() {
    if (closed_) return;
    bool wasVisible = visible_;
    if (!wasVisible) post(KsWindowWillOrderOnScreenNotification, this);
    // Has to be set before display(), because flushRect sends nothing for a window that is not
    // visible. The first notice is posted while the window still counts as hidden.
    visible_ = true;
    app_->orderWindow(this, true);
    // A window already on screen is only moved in the order, with no redraw and no notices.
    if (!wasVisible) {
        app_->backend()->windowOrderedIn(this);
        display();
        post(KsWindowDidOrderOnScreenNotification, this);
    }
}

// Takes the same steps as orderFront, with the other direction passed to the application, and must
// be kept in line with it.
void KsWindow::orderBack() {
    if (closed_) return;
    bool wasVisible = visible_;
    if (!wasVisible) post(KsWindowWillOrderOnScreenNotification, this);
    visible_ = true;
    app_->orderWindow(this, false);
    if (!wasVisible) {
        app_->backend()->windowOrderedIn(this);
        display();
        post(KsWindowDidOrderOnScreenNotification, this);
    }
}

void KsWindow::orderOut() {
    if (!visible_) return;
    // Cleared first, so whatever the following calls trigger already finds the window hidden. The
    // bitmap is kept.
    visible_ = false;
    app_->unorderWindow(this);
    app_->backend()->windowOrderedOut(this);
    post(KsWindowDidOrderOffScreenNotification, this);
}

void KsWindow::close() {
    if (closed_) return;
    // Observers, the parent and the application may all let go of the window during these steps.
    Ref<KsWindow> keep(this);
    post(KsWindowWillCloseNotification, this);
    // Closing a child removes it from children_, so the loop needs a copy of the list.
    for (const Ref<KsWindow>& child : std::vector<Ref<KsWindow>>(children_)) child->close();
    if (parent_) parent_->removeChildWindow(this);
    orderOut();
    // Also keeps the destructor from reporting the window to the application a second time.
    closed_ = true;
    app_->backend()->windowClosed(this);
    app_->windowClosed(this);
}

void KsWindow::addChildWindow(KsWindow* child) {
    if (!child || child == this || child->parent_ == this) return;
    // A window has one parent at a time, so a child moves over from its old parent.
    if (child->parent_) child->parent_->removeChildWindow(child);
    children_.push_back(Ref<KsWindow>(child));
    child->parent_ = this;
}

void KsWindow::removeChildWindow(KsWindow* child) {
    auto it = std::find(children_.begin(), children_.end(), Ref<KsWindow>(child));
    if (it == children_.end()) return;
    // Has to precede the erase, which may release the last reference to the child.
    child->parent_ = nullptr;
    children_.erase(it);
}

void KsWindow::sendEvent(KsEvent* event) {
    if (!event || closed_) return;
    Ref<KsEvent> keep(event);
    // Handlers may close or release the window, and the code after them still uses it.
    Ref<KsWindow> self(this);
    KsView* content = contentView_.get();
    // The content view's hitTest expects its superview's coordinates, and with no superview those
    // are the window's base coordinates, so the location needs no conversion.
    auto hit = [&]() -> KsView* { return content ? content->hitTest(event->locationInWindow()) : nullptr; };
    switch (event->type()) {
        case KsLeftMouseDown:
        case KsRightMouseDown:
        case KsOtherMouseDown: {
            if (ignoresMouseEvents_) return;
            KsView* view = hit();
            // Read before makeKeyWindow changes the answer; the first mouse test below needs the
            // earlier state.
            bool wasKey = isKeyWindow();
            if (!wasKey && canBecomeKeyWindow()) {
                makeKeyWindow();
                makeMainWindow();
            }
            if (!view) return;
            // The result is not looked at: the press goes on to the view even when the old
            // responder refuses to resign.
            if (view != firstResponder_ && view->acceptsFirstResponder()) makeFirstResponder(view);
            // Recorded before the first mouse test, so the drags and release of a click that only
            // activated the window still go to this view.
            mouseDownView_ = Ref<KsView>(view);
            // A click that only activated the window reaches the view when it accepts first mouse.
            if (!wasKey && canBecomeKeyWindow() && !view->acceptsFirstMouse(event)) return;
            if (event->type() == KsLeftMouseDown)
                view->mouseDown(event);
            else if (event->type() == KsRightMouseDown)
                view->rightMouseDown(event);
            else
                view->otherMouseDown(event);
            return;
        }
        case KsLeftMouseDragged:
        case KsRightMouseDragged:
        case KsOtherMouseDragged:
        case KsLeftMouseUp:
        case KsRightMouseUp:
        case KsOtherMouseUp: {
            // Drags and releases stay with the pressed view even when the mouse has left it; the
            // view under the mouse is used only when there is none.
            Ref<KsView> view = mouseDownView_ ? mouseDownView_ : Ref<KsView>(hit());
            int32_t t = event->type();
            // Reset before delivery, so a handler finds no press pending; the local reference
            // keeps the view alive for the call.
            if (t == KsLeftMouseUp || t == KsRightMouseUp || t == KsOtherMouseUp) mouseDownView_.reset();
            if (!view) return;
            switch (t) {
                case KsLeftMouseDragged: view->mouseDragged(event); break;
                case KsRightMouseDragged: view->rightMouseDragged(event); break;
                case KsOtherMouseDragged: view->otherMouseDragged(event); break;
                case KsLeftMouseUp: view->mouseUp(event); break;
                case KsRightMouseUp: view->rightMouseUp(event); break;
                default: view->otherMouseUp(event); break;
            }
            return;
        }
        case KsMouseMoved:
            // Plain moves go to the first responder, not to the view under the mouse, and only
            // when the window accepts them.
            if (acceptsMouseMoved_ && firstResponder_) firstResponder_->mouseMoved(event);
            return;
        case KsMouseEntered:
        case KsMouseExited:
            if (KsView* view = hit())
                event->type() == KsMouseEntered ? view->mouseEntered(event) : view->mouseExited(event);
            return;
        case KsKeyDown:
            // Command keys are offered to the view tree first; only when no view takes one does it
            // reach the first responder as an ordinary key.
            if ((event->modifierFlags() & KsCommandKeyMask) && performKeyEquivalent(event)) return;
            firstResponder_->keyDown(event);
            return;
        case KsKeyUp: firstResponder_->keyUp(event); return;
        case KsFlagsChanged: firstResponder_->flagsChanged(event); return;
        default: break;
    }
    KsView* view = hit();
    // Scrolling, tablet and gesture events go to the view under the mouse, or to the first
    // responder when the mouse is over none.
    KsResponder* target = view ? static_cast<KsResponder*>(view) : firstResponder_;
    switch (event->type()) {
        case KsScrollWheel: target->scrollWheel(event); break;
        case KsTabletPoint: target->tabletPoint(event); break;
        case KsTabletProximity: target->tabletProximity(event); break;
        case KsEventTypeMagnify: target->magnifyWithEvent(event); break;
        case KsEventTypeRotate: target->rotateWithEvent(event); break;
        case KsEventTypeSwipe: target->swipeWithEvent(event); break;
        case KsEventTypeBeginGesture: target->beginGestureWithEvent(event); break;
        case KsEventTypeEndGesture: target->endGestureWithEvent(event); break;
        default: break;
    }
}

// Only notes that work is waiting; the views keep the rectangles until displayIfNeeded collects
// them.
void KsWindow::viewNeedsDisplay(KsView*) { needsDisplay_ = true; }

void KsWindow::performClose() {
    if (closed_) return;
    // The callback may release the window before close() runs. Unlike this method, close() does
    // not ask shouldClose_.
    Ref<KsWindow> keep(this);
    if (shouldClose_ && !shouldClose_(this)) return;
    close();
}

// The limit is 4096 unless some screen has a longer side: a 5120 by 2880 screen raises it to 5120
// for both directions.
double KsWindow::maximumBackingSide() {
    double side = 4096;
    for (const Ref<KsScreen>& screen : KsApplication::shared()->screens())
        side = std::max({side, screen->frame().size.width, screen->frame().size.height});
    return side;
}

DyContext* KsWindow::backingContext() {
    const double limit = maximumBackingSide();
    // Rounded up so a fractional edge is covered: 300.5 needs 301 pixels. The lower bound of 1
    // keeps an empty frame from asking for a bitmap without pixels.
    size_t w = size_t(std::clamp(std::ceil(frame_.size.width), 1.0, limit));
    size_t h = size_t(std::clamp(std::ceil(frame_.size.height), 1.0, limit));
    if (!backing_ || DyBitmapContextGetWidth(backing_.get()) != w || DyBitmapContextGetHeight(backing_.get()) != h) {
        Ref<DyColorSpace> space = DyColorSpaceCreateDeviceRGB();
        backing_ = DyBitmapContextCreate(nullptr, w, h, 8, 0, space.get(),
                                         kDyImageAlphaPremultipliedFirst | kDyBitmapByteOrder32Little);
        // A new bitmap holds none of the earlier drawing, so everything has to be drawn again.
        if (contentView_) contentView_->setNeedsDisplay(true);
    }
    return backing_.get();
}

Ref<DyImage> KsWindow::backingImage() {
    DyContext* context = backingContext();
    return context ? DyBitmapContextCreateImage(context) : nullptr;
}

void KsWindow::collectDirty(KsView* view, DyRect* region) {
    // Does not descend, so views below keep their marks. Showing the view again marks its frame in
    // the superview, and that repaints them.
    if (view->isHidden()) {
        view->setNeedsDisplay(false);
        return;
    }
    if (view->needsDisplay()) {
        // Only what the view shows: damage past its visible part (a canvas far larger than its
        // clip view) would grow the region over the views beside it.
        const DyRect shown = DyRectIntersection(view->needsDisplayRect(), view->visibleRect());
        if (!DyRectIsEmpty(shown)) *region = DyRectUnion(*region, view->convertRectToView(shown, nullptr));
        // Damage outside the visible part is dropped too, so whatever uncovers that part later
        // must mark it again.
        view->setNeedsDisplay(false);
    }
    for (const Ref<KsView>& sub : view->subviews()) collectDirty(sub.get(), region);
}

// Draws a view whether or not it was marked itself, because the background fill has wiped
// everything in the region. A view is drawn before its subviews, which therefore lie on top, and
// each level passes down only the part it shows.
void KsWindow::drawView(KsView* view, DyRect region) {
    if (view->isHidden()) return;
    DyRect inWindow = DyRectIntersection(region, view->convertRectToView(view->visibleRect(), nullptr));
    if (DyRectIsEmpty(inWindow)) return;
    DyContext* context = backing_.get();
    DyContextSaveGState(context);
    // The clip is in base coordinates, so it must be set before lockFocus switches the context to
    // the view's own space.
    DyContextClipToRect(context, inWindow);
    view->lockFocus();
    view->drawRect(view->convertRectFromView(inWindow, nullptr));
    view->unlockFocus();
    DyContextRestoreGState(context);
    // Goes through a copy, since drawing code may change the subviews.
    for (const Ref<KsView>& sub : std::vector<Ref<KsView>>(view->subviews())) drawView(sub.get(), inWindow);
}

void KsWindow::displayIfNeeded() {
    if (!contentView_) return;
    Ref<KsWindow> self(this);
    // Has to come before collectDirty: a bitmap made anew here marks the content view, and that
    // mark must be part of this pass.
    DyContext* context = backingContext();
    // Cleared before drawing, so a view marked by drawing code sets the flag again for the next
    // display.
    needsDisplay_ = false;
    DyRect region = DyRectNull();
    collectDirty(contentView_.get(), &region);
    region = DyRectIntersection(region, DyRect{DyPoint{}, frame_.size});
    lastDisplayed_ = region;
    if (DyRectIsEmpty(region) || !context) {
        // With nothing to draw, rectangles held back earlier still have to go out.
        flushWindow();
        return;
    }
    DyContextSaveGState(context);
    DyContextSetRGBFillColor(context, background_.r, background_.g, background_.b, background_.a);
    DyContextFillRect(context, region);
    DyContextRestoreGState(context);
    drawView(contentView_.get(), region);
    // While updates are held, this only adds to held_, and flushWindow then sends both together:
    // (0, 0, 10, 10) held and (20, 0, 10, 10) drawn go out once as (0, 0, 30, 10).
    flushRect(region);
    flushWindow();
}

void KsWindow::flushRect(DyRect rect) {
    if (!visible_ || DyRectIsEmpty(rect)) return;
    if (holdScreenUpdates_) {
        held_ = DyRectUnion(held_, rect);
        return;
    }
    app_->backend()->windowDisplayed(this, rect);
}

void KsWindow::flushWindow() {
    // Must be cleared before flushRect is called, which would otherwise put the rectangle back
    // into held_.
    holdScreenUpdates_ = false;
    const DyRect held = held_;
    held_ = DyRectNull();
    if (!DyRectIsNull(held)) flushRect(held);
}

void KsWindow::display() {
    if (contentView_) contentView_->setNeedsDisplay(true);
    displayIfNeeded();
}

KsPanel::KsPanel(DyRect contentRect, uint64_t styleMask, KsScreen* screen)
    : KsWindow(contentRect, styleMask | KsUtilityWindowMask, screen) {
    setHidesOnDeactivate(true);
    setReleasedWhenClosed(false);
}
KsPanel::~KsPanel() = default;

void KsPanel::setFloatingPanel(bool on) {
    floating_ = on;
    // Goes through setLevel, so a visible panel is reordered at once.
    setLevel(on ? KsFloatingWindowLevel : KsNormalWindowLevel);
}

// The window answers to no key itself; false lets sendEvent pass the key on to the first
// responder.
bool KsWindow::performKeyEquivalent(KsEvent* event) {
    KsView* content = contentView();
    return event && content && content->performKeyEquivalent(event);
}
