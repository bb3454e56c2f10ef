/*
 * Turns mouse and key events on the graph canvas into selection, moves, connections, scrolling and
 * zooming. A press goes through mouseDown to trackMouse, which picks one gesture by what lies
 * under the pointer; the gesture then runs its own event loop, so the call returns only when it is
 * over. Node and note drags change the graph live without undo, then put the start state back and
 * make the whole change once as an undoable step. Keys go first to the actor of the first
 * responder node. spaceDown_, kept by the key handlers, makes presses and arrow keys scroll the
 * canvas.
 */
#include <cmath>
#include <unordered_set>

#include "editor/GFEditScopes.h"
#include "editor/GFGraphView.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsCursor.h"
#include "platform/KsApp/KsScrollView.h"
#include "platform/KsApp/KsWindow.h"

// Posted by trackMouse for a double click with Command held, with the node under "clickedNode";
// without Command a double click edits the node instead.
const char* const GFGraphViewNodeDoubleClickedWithModifiersNotification =
    "GFGraphViewNodeDoubleClickedWithModifiersNotification";

namespace {

constexpr uint64_t mask(std::initializer_list<int32_t> types) {
    uint64_t m = 0;
    for (int32_t t : types) m |= KsEventMaskFromType(t);
    return m;
}

// Holds no key events, so a loop that uses this mask ends on the release and cannot be cancelled
// from the keyboard.
const uint64_t kDragMask = mask({KsLeftMouseUp, KsLeftMouseDragged});
// Key presses are let in here because a key ends a node drag early; see trackNodeMove.
const uint64_t kMoveMask = mask({KsLeftMouseUp, KsLeftMouseDragged, KsKeyDown});
const uint64_t kConnectionMask = mask({KsKeyDown, KsLeftMouseDragged, KsMouseMoved, KsLeftMouseUp, KsLeftMouseDown});
// Used for the one read that follows a key other than Escape, so that this read yields a mouse
// event.
const uint64_t kConnectionMouseMask = mask({KsLeftMouseDragged, KsMouseMoved, KsLeftMouseUp, KsLeftMouseDown});
const uint64_t kStrayMask = mask({KsRightMouseDown, KsRightMouseUp, KsMouseMoved, KsRightMouseDragged, KsMouseEntered,
                                  KsMouseExited, KsFlagsChanged});

// Waits without a practical time limit, in the event tracking mode. A null result ends the loop of
// each caller, just as a release does.
Ref<KsEvent> nextEvent(uint64_t m) {
    return KsApplication::shared()->nextEventMatchingMask(m, KsRunLoopDistantFuture, KsEventTrackingRunLoopMode, true);
}

// Called when a tracking loop ends, so that moves, right clicks and modifier changes that piled up
// during the gesture are not acted on afterwards.
void discardStrayEvents() { KsApplication::shared()->discardEventsMatchingMask(kStrayMask); }

// Selection is stored on the node itself: the presence of the ".selected" key counts, and its
// value is not looked at.
bool isSelected(const GFNode* node) {
    const KsDictionary* info = node->_userInfo();
    return info && info->contains(".selected");
}

bool has(const KsEvent* event, uint64_t flag) { return (event->modifierFlags() & flag) != 0; }

// Damages where the selected nodes of the view's graph and their connections are drawn now: a
// step of a drag redraws these before and after it, not the whole canvas (nor, through the
// window, every view beside it).
void setNeedsDisplayForSelection(GFGraphView* view) {
    GFGraph* graph = view->graph();
    if (!graph) return;
    std::unordered_set<const GFNode*> moved;
    for (GFNode* node : graph->nodes())
        if (isSelected(node)) {
            moved.insert(node);
            view->setNeedsDisplayForNode(node);
        }
    if (moved.empty()) return;
    // A connection has to be redrawn when just one of its ends sits on a selected node, since the
    // line then changes its shape. Either port may be null.
    for (GFConnection* k : graph->connections()) {
        GFPort* source = k->sourcePort();
        GFPort* destination = k->destinationPort();
        if ((source && moved.count(source->node())) || (destination && moved.count(destination->node())))
            view->setNeedsDisplayInRect(DyRectInset(view->boundsForConnection(k), -2, -2));
    }
}

// The rectangle between two corners given in either order, so its size is never negative: (10, 40)
// and (4, 50) give origin (4, 40) and size 6 by 10.
DyRect spanned(DyPoint a, DyPoint b) {
    return DyRectMake(std::min(a.x, b.x), std::min(a.y, b.y), std::fabs(b.x - a.x), std::fabs(b.y - a.y));
}

}  // namespace

// Event locations are in window coordinates, and the null view stands for the window. The loops
// convert each event anew, so a point stays right after autoscroll has moved the canvas.
DyPoint GFGraphView::eventPoint(const KsEvent* event) const {
    return convertPointFromView(event->locationInWindow(), nullptr);
}

void GFGraphView::postSelectionChange() {
    KsNotificationCenter::defaultCenter().post(GFGraphViewSelectionDidChangeNotification, this);
}

void GFGraphView::mouseDown(KsEvent* event) {
    // A control press asks for the context menu, as a right press does.
    if (event && has(event, KsControlKeyMask)) {
        rightMouseDown(event);
        return;
    }
    hideShownTooltip();
    if (!trackMouse(event)) KsView::mouseDown(event);
}

void GFGraphView::keyDown(KsEvent* event) {
    hideShownTooltip();
    if (!handleKeyDown(event)) KsView::keyDown(event);
}

void GFGraphView::keyUp(KsEvent* event) {
    if (!handleKeyUp(event)) KsView::keyUp(event);
}

void GFGraphView::scrollWheel(KsEvent* event) {
    hideShownTooltip();
    // Zooming by wheel needs both a graph editor and a vertical delta; a purely horizontal scroll
    // with Alternate held still scrolls.
    if (graphEditor_ && has(event, KsAlternateKeyMask) && event->deltaY() != 0) {
        _zoomWithSpeedFactor(float(event->deltaY()));
        return;
    }
    KsView::scrollWheel(event);
}

void GFGraphView::magnifyWithEvent(KsEvent* event) {
    hideShownTooltip();
    _zoomWithSpeedFactor(float(event->magnification() * kMagnifySpeed));
}

// Tries the gestures in a fixed order: hand scroll, node, note, rubber band. Returns false only
// when the press was not used, and mouseDown then hands it to KsView.
bool GFGraphView::trackMouse(KsEvent* event) {
    if (!event) return false;
    const DyPoint p0 = eventPoint(event);
    if (spaceDown_) return trackHandScroll(event);

    DyRect nodeBounds{};
    if (GFNode* node = _nodeAtPosition(p0, &nodeBounds)) {
        _setFirstResponderNode(node);
        // The actor comes before selection, so that a press on a port starts a connection or
        // removes some instead of selecting and moving the node.
        if (nodeActorForNode(node)->trackMouse(event, node, nodeBounds, this)) return true;
        if (event->clickCount() >= 2) {
            if (!has(event, KsCommandKeyMask)) return _editNode(node);
            KsDictionary info;
            info.set("clickedNode", KsValue(Ref<KsObject>(node)));
            KsNotificationCenter::defaultCenter().post(GFGraphViewNodeDoubleClickedWithModifiersNotification, this,
                                                       info);
            return true;
        }
        const bool selected = isSelected(node);
        // Only a node that is already selected can be dragged out. With Alternate on an unselected
        // node the press falls through to the ordinary selection below.
        if (selected && has(event, KsAlternateKeyMask)) {
            _dragSelectionOut(event, p0);
            return true;
        }
        // Shift only adds: a node that is already selected stays so. It is tested before Command
        // and wins when both are held.
        if (has(event, KsShiftKeyMask)) {
            if (!selected) {
                __select(node, nullptr);
                setNeedsDisplayForNode(node);
                postSelectionChange();
            }
        } else if (has(event, KsCommandKeyMask)) {
            setNeedsDisplayForNode(node);
            if (selected) {
                // Command toggles. A node just taken out of the selection must not start a drag,
                // which would move the other selected nodes without it, hence the early return.
                __deselect(node, nullptr);
                postSelectionChange();
                return true;
            }
            __select(node, nullptr);
            postSelectionChange();
        } else if (!selected) {
            // A plain press on an unselected node replaces the selection. On a selected node none
            // of these branches runs, so a group stays selected and can be dragged by any of its
            // nodes.
            const bool deselected = _deselectAll();
            __select(node, nullptr);
            if (deselected)
                setNeedsDisplay(true);
            else
                setNeedsDisplayForNode(node);
            postSelectionChange();
        }
        // The pressed node belongs to the selection by now, and the move acts on the whole
        // selection.
        return trackNodeMove(event, p0);
    }
    if (trackNote(event, p0)) return true;
    return trackRubberBand(event, p0);
}

// Scrolls so that the canvas follows the pointer. The work is done in window coordinates, because
// points in the view would shift with each scroll and feed back into the offset.
bool GFGraphView::trackHandScroll(KsEvent* event) {
    KsScrollView* scroll = KsEnclosingScrollView(this);
    const DyPoint w0 = event->locationInWindow();
    const DyPoint o0 = scroll ? scroll->contentView()->bounds().origin : DyPoint{0, 0};
    KsCursor::closedHandCursor()->set();
    while (Ref<KsEvent> e = nextEvent(kDragMask)) {
        if (e->type() == KsLeftMouseUp) break;
        // Without a scroll view the drag is still read up to its release, and nothing moves.
        if (!scroll) continue;
        const DyPoint w = e->locationInWindow();
        KsClipView* clip = scroll->contentView();
        // Computed from the start values, not step by step, so rounding does not add up. Window y
        // runs opposite to the canvas: with o0 (200, 100), w0 (50, 50) and w (80, 40) the origin
        // becomes (170, 90).
        const DyPoint origin{std::trunc(o0.x - (w.x - w0.x)), std::trunc(o0.y - (w0.y - w.y))};
        clip->scrollToPoint(clip->constrainScrollPoint(origin));
        scroll->reflectScrolledClipView();
        adjustScroll(clip->bounds());
    }
    // The loop reads no key events, so spaceDown_ is still set here and the open hand is the
    // fitting cursor.
    KsCursor::openHandCursor()->set();
    discardStrayEvents();
    return true;
}

// Rewrites one note's bounds in the graph's user info without going through GFGraphSetNote. The
// list and the record are copied, changed and stored back, which keeps the note's other entries.
// An index out of range or an entry that is no dictionary is ignored; graph_ must not be null.
void GFGraphView::setNoteBoundsLive(size_t index, DyRect frame) {
    const KsArray* list = graph_->userInfo().findArray("noteList");
    if (!list || index >= list->size() || !(*list)[index].getIfDictionary()) return;
    KsArray notes = *list;
    KsDictionary record = *notes[index].getIfDictionary();
    record.set("bounds", GFValueWithRect(frame));
    notes.set(index, KsValue(record));
    graph_->userInfo().set("noteList", KsValue(notes));
}

// Returns false only when no note lies under the point, which lets trackMouse go on to the rubber
// band.
bool GFGraphView::trackNote(KsEvent* event, DyPoint from) {
    const KsArray* list = graph_ ? graph_->userInfo().findArray("noteList") : nullptr;
    if (!list) return false;
    size_t index = list->size();
    DyRect f0{};
    std::optional<std::string> text;
    // Searched from the end, so where notes overlap the later one in the list gets the press.
    // Entries without readable bounds are passed over.
    for (size_t i = list->size(); i-- > 0;) {
        const KsDictionary* note = (*list)[i].getIfDictionary();
        std::optional<DyRect> frame = note ? GFRectFromValue(note->find("bounds")) : std::nullopt;
        if (frame && DyRectContainsPoint(*frame, from)) {
            index = i;
            f0 = *frame;
            if (const std::string* t = note->findString("string")) text = *t;
            break;
        }
    }
    if (index == list->size()) return false;
    const std::string* t = text ? &*text : nullptr;
    const bool inTitle = DyRectContainsPoint(titlebarBoundsForNote(t, f0), from);
    const bool inResize = DyRectContainsPoint(resizeBoundsForNote(t, f0), from);
    if (event->clickCount() >= 2) {
        if (inTitle) _editNoteAtIndex(index);
        return true;
    }
    // A press on the body of a note is used up without effect, so no rubber band starts inside a
    // note.
    if (!inTitle && !inResize) return true;
    bool dragged = false;
    DyRect frame = f0;
    while (Ref<KsEvent> e = nextEvent(kDragMask)) {
        if (e->type() == KsLeftMouseUp) break;
        if (!dragged) KsCursor::closedHandCursor()->set();
        // Set only by a real drag event, so a plain click leaves the note untouched and creates no
        // undo step.
        dragged = true;
        const DyPoint p = eventPoint(e.get());
        const double dx = p.x - from.x, dy = p.y - from.y;
        // The frame is always derived from f0 and the total offset. The title moves it and wins if
        // both areas contain the point; otherwise the size changes, with the origin fixed and each
        // side held at kMinimumNoteSide or more.
        if (inTitle)
            frame = DyRect{{f0.origin.x + dx, f0.origin.y + dy}, f0.size};
        else
            frame = DyRect{
                f0.origin,
                {std::max(kMinimumNoteSide, f0.size.width + dx), std::max(kMinimumNoteSide, f0.size.height + dy)}};
        setNoteBoundsLive(index, frame);
        setNeedsDisplay(true);
        autoscroll(e.get());
    }
    if (dragged) {
        // The live changes are taken back so that the one undoable change restores the first frame.
        setNoteBoundsLive(index, f0);
        // The list is looked up again, because setNoteBoundsLive has replaced the one that was
        // read at the start.
        const KsArray* now = graph_->userInfo().findArray("noteList");
        if (now && index < now->size())
            if (const KsDictionary* note = (*now)[index].getIfDictionary()) {
                KsDictionary record = *note;
                record.set("bounds", GFValueWithRect(frame));
                GFGraphSetNote(graph_.get(), &record, index);
            }
        KsCursor::arrowCursor()->set();
    }
    discardStrayEvents();
    return true;
}

// Ends a node drag. The nodes first return to the positions stored by __savePosition, so that the
// offset is applied once, from the start, and undo leads back there. __savePosition must therefore
// have run before.
void GFGraphView::commitMove(DySize offset) {
    KsCursor::arrowCursor()->set();
    _performActionOnSelectedNodes(&GFGraphView::__restorePosition, nullptr);
    {
        // One group for the whole selection makes a single undo step; it closes before the content
        // notice goes out.
        GFUndoGroup group(undoManager_.get());
        _performActionOnSelectedNodes(&GFGraphView::__undoableMove, &offset);
    }
    noteContentChanged();
}

// Moves the selected nodes until the button is released or a key is pressed. Without a drag event
// nothing is saved, moved or committed.
bool GFGraphView::trackNodeMove(KsEvent* event, DyPoint from) {
    (void)event;
    bool dragged = false;
    DySize d{0, 0};
    while (Ref<KsEvent> e = nextEvent(kMoveMask)) {
        if (e->type() == KsKeyDown) {
            // The positions reached so far are committed as a release would, so that the graph
            // never changes without an undo step and a content notice.
            if (dragged) commitMove(d);
            discardStrayEvents();
            // The key is handled only after the commit, so a nudge or a deletion works on the
            // final positions and gets its own undo step after the move.
            keyDown(e.get());
            return true;
        }
        if (e->type() == KsLeftMouseUp) break;
        if (!dragged) {
            dragged = true;
            KsCursor::closedHandCursor()->set();
            // Saved once, at the first drag event, as the base for every later offset.
            _performActionOnSelectedNodes(&GFGraphView::__savePosition, nullptr);
        }
        const DyPoint p = eventPoint(e.get());
        // The total offset since the press, not since the last event: from (100, 100) to (130, 90)
        // is (30, -10). It is applied to the saved positions.
        d = DySize{p.x - from.x, p.y - from.y};
        setNeedsDisplayForSelection(this);
        _performActionOnSelectedNodes(&GFGraphView::__restorePosition, &d);
        setNeedsDisplayForSelection(this);
        autoscroll(e.get());
    }
    if (dragged) commitMove(d);
    discardStrayEvents();
    return true;
}

bool GFGraphView::trackRubberBand(KsEvent* event, DyPoint from) {
    // When the current first responder node does not give way, the press is used up and the
    // selection stays as it is.
    if (!_setFirstResponderNode(nullptr)) return true;
    // Shift adds to the selection, also together with Command; Command alone removes; neither
    // replaces the selection.
    const bool remove = !has(event, KsShiftKeyMask) && has(event, KsCommandKeyMask);
    if (!has(event, KsShiftKeyMask) && !has(event, KsCommandKeyMask) && _deselectAll()) {
        postSelectionChange();
        setNeedsDisplay(true);
    }
    // The selection at the start is kept, and each step restores it before applying the band.
    // Nodes that the band has left again thus get back their earlier state.
    _performActionOnAllNodes(&GFGraphView::__saveSelection, nullptr);
    while (Ref<KsEvent> e = nextEvent(kDragMask)) {
        if (e->type() == KsLeftMouseUp) break;
        _performActionOnAllNodes(&GFGraphView::__restoreSelection, nullptr);
        DyRect r = spanned(from, eventPoint(e.get()));
        selectionBounds_ = r;
        // A band without width or height selects nothing, as for a press that has not moved or has
        // moved along one axis only.
        if (r.size.width > 0 && r.size.height > 0)
            _performActionOnAllNodes(remove ? &GFGraphView::__removeFromSelection : &GFGraphView::__addToSelection, &r);
        setNeedsDisplay(true);
        autoscroll(e.get());
    }
    if (!DyRectIsEmpty(selectionBounds_)) {
        selectionBounds_ = DyRect{};
        setNeedsDisplay(true);
    }
    discardStrayEvents();
    postSelectionChange();
    return true;
}

// Draws a provisional connection from the port to the pointer and creates it when the gesture ends
// over an acceptable port. It works as a drag or as click, move, click. Returns true when at least
// one connection was made.
bool GFGraphView::trackConnection(KsEvent* event, GFPort* port, DyPoint start) {
    if (!event || !port || !graph_) return false;
    const DyPoint p0 = eventPoint(event);
    bool created = false, turnedOnMoves = false;
    GFPort* target = nullptr;
    DyRect previous{};
    // The press itself is the first event handled, so the provisional state is set up before any
    // movement.
    Ref<KsEvent> e(event);
    while (e) {
        const DyPoint p = eventPoint(e.get());
        DyRect b{};
        GFNode* node = _nodeAtPosition(p, &b);
        GFPort* under = node ? _portForPoint(p, node, b) : nullptr;
        connectionStart_ = start;
        connectionEnd_ = p;
        connectionPort_ = port;
        connection_ = nullptr;
        target = nullptr;
        if (under && graph_->canCreateConnectionFromPort(port, under)) {
            // connection_ and target are set and cleared together. This connection belongs to no
            // graph and serves only the display; the real ones come from createConnectionFromPort.
            connection_ = makeRef<GFConnection>();
            connection_->initWithGraph(nullptr, port, under, nullptr);
            target = under;
        }
        const DyRect now = boundsForConnection(connection_.get(), start, p);
        // The previous area is included so that the old line is wiped as the new one appears.
        setNeedsDisplayInRect(DyRectIsEmpty(previous) ? now : DyRectUnion(previous, now));
        previous = now;
        autoscroll(e.get());

        e = nextEvent(kConnectionMask);
        if (e && e->type() == KsKeyDown) {
            if (e->keyCode() == KsKeyCodeEscape) break;
            // Keys other than Escape are dropped, and tracking goes on with the next mouse event.
            e = nextEvent(kConnectionMouseMask);
        }
        if (!e) break;
        if (e->type() == KsLeftMouseUp) {
            const DyPoint q = eventPoint(e.get());
            const double dx = q.x - p0.x, dy = q.y - p0.y;
            // A release close to the press counts as a click and keeps the line attached to the
            // pointer: an offset of (1, 1) gives 2 and goes on, (2, 0) gives 4 and ends. Alternate
            // keeps it going at any distance.
            if (!has(e.get(), KsAlternateKeyMask) && dx * dx + dy * dy > 2) break;
            KsWindow* w = window();
            // With the button up, the pointer is followed through moved events. The window's
            // setting is changed only if it was off, and turnedOnMoves makes sure that only this
            // change is taken back.
            if (w && !w->acceptsMouseMovedEvents()) {
                w->setAcceptsMouseMovedEvents(true);
                turnedOnMoves = true;
            }
        } else if (e->type() == KsLeftMouseDown) {
            // In click mode a press ends the gesture, except with Alternate over an acceptable
            // port: that connects at once and goes on, so one port can be joined to several
            // others.
            if (!has(e.get(), KsAlternateKeyMask) || !connection_) break;
            if (graph_->createConnectionFromPort(port, target)) created = true;
        }
    }
    discardStrayEvents();
    if (turnedOnMoves && window()) window()->setAcceptsMouseMovedEvents(false);
    connectionStart_ = connectionEnd_ = DyPoint{0, 0};
    connectionPort_ = nullptr;
    if (connection_) {
        connection_ = nullptr;
        setNeedsDisplay(true);
        return graph_->createConnectionFromPort(port, target) != nullptr || created;
    }
    setNeedsDisplay(true);
    return created;
}

// Always uses the key up: with space held it scrolls the canvas, otherwise it moves the selection.
// The default case of both switches is the up arrow.
bool GFGraphView::nudgeSelection(uint16_t key, bool shift) {
    const double step = shift ? 50 : 5;
    KsScrollView* scroll = KsEnclosingScrollView(this);
    if (spaceDown_) {
        if (!scroll) return true;
        KsClipView* clip = scroll->contentView();
        DyPoint o = clip->bounds().origin;
        switch (key) {
            case KsKeyCodeLeftArrow: o.x -= step; break;
            case KsKeyCodeRightArrow: o.x += step; break;
            case KsKeyCodeDownArrow: o.y += step; break;
            default: o.y -= step; break;
        }
        clip->scrollToPoint(clip->constrainScrollPoint(o));
        scroll->reflectScrolledClipView();
        adjustScroll(clip->bounds());
        return true;
    }
    // Called without an action, this only serves to tell whether any node is selected.
    if (_performActionOnSelectedNodes(nullptr, nullptr) == 0) {
        setNeedsDisplay(true);
        return true;
    }
    // With aligned nodes a vertical step is at least kAlignmentStep; horizontal steps are not
    // raised.
    const double vertical = alignNodes() ? std::max(kAlignmentStep, step) : step;
    DySize d{0, 0};
    switch (key) {
        case KsKeyCodeLeftArrow: d.width = -step; break;
        case KsKeyCodeRightArrow: d.width = step; break;
        case KsKeyCodeDownArrow: d.height = vertical; break;
        default: d.height = -vertical; break;
    }
    // The selection's bounds with a margin of 10, at the new place. If they would leave the view
    // the whole move is refused, not shortened: in bounds starting at 0, a selection at x 12
    // nudged left by 5 would reach -3 and stays put.
    DyRect r = DyRectInset(_boundsForSelection(), -10, -10);
    r.origin.x += d.width;
    r.origin.y += d.height;
    if (DyRectContainsRect(bounds(), r)) {
        {
            GFUndoGroup group(undoManager_.get());
            _performActionOnSelectedNodes(&GFGraphView::__undoableMove, &d);
        }
        if (scroll && !DyRectContainsRect(scroll->documentVisibleRect(), r)) scroll->scrollRectToVisible(r, this);
        noteContentChanged();
    }
    setNeedsDisplay(true);
    return true;
}

bool GFGraphView::handleKeyDown(KsEvent* event) {
    if (!event) return false;
    if (GFNode* node = firstResponder_)
        if (nodeActorForNode(node)->handleKeyDown(event, node, this)) return true;
    switch (event->keyCode()) {
        case KsKeyCodeLeftArrow:
        case KsKeyCodeRightArrow:
        case KsKeyCodeDownArrow:
        case KsKeyCodeUpArrow: return nudgeSelection(event->keyCode(), has(event, KsShiftKeyMask));
        case KsKeyCodeSpace:
            // Repeats of a held space are used up, so that hand mode is entered only once. Without
            // a scroll view it is not entered at all.
            if (event->isARepeat()) return true;
            if (KsScrollView* scroll = KsEnclosingScrollView(this)) {
                scroll->setDocumentCursor(KsCursor::openHandCursor());
                spaceDown_ = true;
            }
            return true;
        case KsKeyCodeDelete:
        case KsKeyCodeForwardDelete:
            // Holding the key down deletes once, not again for each repeat.
            if (!event->isARepeat()) deleteSelection();
            return true;
        case KsKeyCodeEqual:
        case KsKeyCodeKeypadEquals:
            // Zero means that no zoom state is stored. The test keeps repeats of the held key from
            // storing the fitted zoom over the original one, which handleKeyUp restores on
            // release.
            if (cachedZoomFactor_ == 0) {
                _cacheZoomState();
                if (has(event, KsAlternateKeyMask))
                    _zoomToFitSelection();
                else
                    _zoomToFitAll();
            }
            return true;
        default: return false;
    }
}

bool GFGraphView::handleKeyUp(KsEvent* event) {
    if (!event) return false;
    if (GFNode* node = firstResponder_)
        if (nodeActorForNode(node)->handleKeyUp(event, node, this)) return true;
    switch (event->keyCode()) {
        case KsKeyCodeEqual:
        case KsKeyCodeKeypadEquals:
            if (cachedZoomFactor_ != 0) _restoreZoomState();
            return true;
        case KsKeyCodeSpace:
            if (spaceDown_)
                if (KsScrollView* scroll = KsEnclosingScrollView(this))
                    scroll->setDocumentCursor(KsCursor::arrowCursor());
            // Cleared even when no scroll view is found any more, so that hand mode cannot outlast
            // the key.
            spaceDown_ = false;
            return true;
        default: return false;
    }
}
