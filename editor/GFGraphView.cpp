/*
 * Shows a node graph as an editable canvas: positions, selection marks, notes, scroll centre and
 * zoom live in the user info of the graph and its nodes, and the view reads them on each pass.
 * Drawing runs from drawRect through _drawGraph, which lays out nodes, strokes the connections and
 * then draws the nodes over them. Scrolling and zooming go through setBoundsAndFrame and
 * scrollClipTo, with _adjustFrame resizing the canvas around content, visible area and selection.
 * Graph notifications drive redraws and prune the caches, which are keyed by raw pointers.
 * Selections are copied as an archived state dictionary, and pasting checks that state before it
 * changes the graph.
 */
#include "editor/GFGraphView.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "editor/GFEditScopes.h"
#include "editor/model/GFNames.h"
#include "graph/GFException.h"
#include "platform/Dy/DyEffects.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/core/KsLog.h"
#include "platform/Ks/plist/KsKeyedArchiver.h"
#include "platform/Ks/plist/KsKeyedUnarchiver.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/Ks/runloop/KsNotificationQueue.h"
#include "platform/KsApp/KsScrollView.h"
#include "platform/KsApp/KsWindow.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXPatch.h"

KS_DEFINE_CLASS(GFGraphView, KsView, nullptr)

const char* const GFGraphViewSelectionDidChangeNotification = "GFGraphViewSelectionDidChangeNotification";
const char* const GFGraphViewContentDidChangeNotification = "GFGraphViewContentDidChangeNotification";
const char* const GFGraphViewZoomDidChangeNotification = "GFGraphViewZoomDidChangeNotification";
// Key in a copied selection's state for the point the copy was made from. _readSelectionFromState
// subtracts it from the drop point to learn how far the pasted nodes have to move.
const char* const GFGraphViewPositionKey = "GFGraphView-Position";
const char* const GFGraphEditorViewCenterDidChangeNotification = "GFGraphEditorViewCenterDidChangeNotification";

namespace {

constexpr KsRGBA kFocusedSelection{0.22, 0.46, 0.84, 1};
constexpr KsRGBA kUnfocusedSelection{0.83, 0.83, 0.83, 1};
constexpr KsRGBA kDarkGrey{1.0 / 3, 1.0 / 3, 1.0 / 3, 1};

bool finite(DyPoint p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// Selection is the mere presence of the ".selected" key; its stored value is null and says
// nothing. As the mark sits in the node and not in the view, two views showing one graph share a
// selection, which is why printing has to put it aside.
bool isSelected(const GFNode* node) {
    const KsDictionary* info = node->_userInfo();
    return info && info->contains(".selected");
}

// A missing or unreadable position reads as (0, 0) here. Code that has to tell "no position" from
// the origin asks GFPointFromValue itself, as _validateNodePositions does.
DyPoint positionOf(const GFNode* node) {
    const KsDictionary* info = node->_userInfo();
    return GFPointFromValue(info ? info->find("position") : nullptr).value_or(DyPoint{0, 0});
}

void setPosition(GFNode* node, DyPoint p) { node->userInfo().set("position", GFValueWithPoint(p)); }

// Truncates toward zero, not downward: 12.7 becomes 12 and -3.7 becomes -3. Node bounds therefore
// have whole coordinates even when the stored position does not.
DyRect truncated(DyPoint p, DySize s) {
    return DyRectMake(std::trunc(p.x), std::trunc(p.y), std::trunc(s.width), std::trunc(s.height));
}

// Containment with the upper edges outside.
bool containsHalfOpen(DyRect r, DyPoint p) {
    // A point on the shared edge of two touching rectangles belongs to just one of them: with x
    // from 0 to 10, 0 is inside and 10 is not.
    return r.origin.x <= p.x && p.x < r.origin.x + r.size.width && r.origin.y <= p.y &&
           p.y < r.origin.y + r.size.height;
}

// An empty rectangle adds nothing, wherever its origin is. Without these tests the zero rectangle
// that starts an accumulation would stretch the result to the point (0, 0).
DyRect unionCounting(DyRect a, DyRect b) {
    if (DyRectIsEmpty(b)) return a;
    if (DyRectIsEmpty(a)) return b;
    return DyRectUnion(a, b);
}

void fillWith(DyContext* c, KsRGBA k) { DyContextSetRGBFillColor(c, k.r, k.g, k.b, k.a); }
void strokeWith(DyContext* c, KsRGBA k) { DyContextSetRGBStrokeColor(c, k.r, k.g, k.b, k.a); }

// Draws one closed outline, filled or stroked with the colours and width already set on the
// context, so callers set those first.
void polygon(DyContext* c, std::initializer_list<DyPoint> points, bool fill) {
    Ref<DyPath> path = DyPathCreateMutable();
    bool first = true;
    for (DyPoint p : points) {
        if (first)
            DyPathMoveToPoint(path.get(), nullptr, p.x, p.y);
        else
            DyPathAddLineToPoint(path.get(), nullptr, p.x, p.y);
        first = false;
    }
    DyPathCloseSubpath(path.get());
    DyContextBeginPath(c);
    DyContextAddPath(c, path.get());
    if (fill)
        DyContextFillPath(c);
    else
        DyContextStrokePath(c);
}

// Reads a colour object or the four-number array that colorValue writes. Array components are
// clamped to 0...1, so {2, 0, 0, 1} gives full red, while a wrong count or a single non-finite or
// non-numeric entry refuses the whole colour and leaves the caller its default.
std::optional<KsRGBA> colorFromValue(const KsValue* v) {
    if (!v) return std::nullopt;
    if (const DyColor* color = v->getIfObject<DyColor>()) {
        double rgba[4];
        color->getRGBA(rgba);
        return KsRGBA{rgba[0], rgba[1], rgba[2], rgba[3]};
    }
    const KsArray* a = v->getIfArray();
    if (!a || a->size() != 4) return std::nullopt;
    double c[4];
    for (size_t i = 0; i < 4; ++i) {
        std::optional<double> d = (*a)[i].getIfDouble();
        if (!d || !std::isfinite(*d)) return std::nullopt;
        c[i] = std::clamp(*d, 0.0, 1.0);
    }
    return KsRGBA{c[0], c[1], c[2], c[3]};
}

KsValue colorValue(KsRGBA c) { return KsValue(KsArray{KsValue(c.r), KsValue(c.g), KsValue(c.b), KsValue(c.a)}); }

// Plain property-list values nested no deeper than `depth`.
bool plainWithin(const KsValue& v, int depth) {
    // Each container level uses up one of `depth`. With depth 1 an array of strings passes, its
    // strings being checked at 0, but an array holding a non-empty array fails because the
    // innermost values arrive at -1. The limit also bounds this function's own recursion.
    if (depth < 0) return false;
    if (const KsArray* a = v.getIfArray()) {
        for (size_t i = 0; i < a->size(); ++i)
            if (!plainWithin((*a)[i], depth - 1)) return false;
        return true;
    }
    if (const KsDictionary* d = v.getIfDictionary()) {
        for (const auto& [key, value] : *d)
            if (!plainWithin(value, depth - 1)) return false;
        return true;
    }
    return v.isPropertyList();
}

}  // namespace

// Accepts the boxed point that GFValueWithPoint makes as well as the string form. Non-finite
// coordinates count as no point, since a NaN or infinity would spread through the bounds and
// scroll arithmetic.
std::optional<DyPoint> GFPointFromValue(const KsValue* value) {
    if (!value) return std::nullopt;
    std::optional<DyPoint> p;
    if (const KsBoxed* b = value->getIfBoxed(); b && b->type == KsBoxedType::Point)
        p = DyPoint{b->v[0], b->v[1]};
    else if (const std::string* s = value->getIfString())
        p = KsPointFromString(*s);
    if (p && !finite(*p)) return std::nullopt;
    return p;
}

// The boxed form holds x, y, width and height in this order, and GFValueWithRect has to fill the
// slots the same way. As with points, one non-finite number refuses the whole rectangle.
std::optional<DyRect> GFRectFromValue(const KsValue* value) {
    if (!value) return std::nullopt;
    std::optional<DyRect> r;
    if (const KsBoxed* b = value->getIfBoxed(); b && b->type == KsBoxedType::Rect)
        r = DyRectMake(b->v[0], b->v[1], b->v[2], b->v[3]);
    else if (const std::string* s = value->getIfString())
        r = KsRectFromString(*s);
    if (r && !(finite(r->origin) && std::isfinite(r->size.width) && std::isfinite(r->size.height))) return std::nullopt;
    return r;
}

KsValue GFValueWithPoint(DyPoint p) {
    KsBoxed b;
    b.type = KsBoxedType::Point;
    b.v[0] = p.x;
    b.v[1] = p.y;
    return KsValue(b);
}

KsValue GFValueWithRect(DyRect r) {
    KsBoxed b;
    b.type = KsBoxedType::Rect;
    b.v[0] = r.origin.x;
    b.v[1] = r.origin.y;
    b.v[2] = r.size.width;
    b.v[3] = r.size.height;
    return KsValue(b);
}

KsDictionary GFMakeNote(const std::string& text, DyRect bounds, KsRGBA color) {
    KsDictionary note;
    note.set("string", KsValue(text));
    note.set("bounds", GFValueWithRect(bounds));
    note.set("color", colorValue(color));
    return note;
}

// Replaces, appends or removes a note, according to `note` and `index`. With two notes, a record
// at index 1 replaces, one at 2 appends and one at 3 is ignored; a null record removes at 0 or 1
// and is ignored from 2 up. Each change registers its inverse, and since the inverses register
// again when they run, undo and redo both work.
void GFGraphSetNote(GFGraph* graph, const KsDictionary* note, size_t index) {
    if (!graph) return;
    KsDictionary& info = graph->userInfo();
    const KsArray* list = info.findArray("noteList");
    size_t count = list ? list->size() : 0;
    // The old record is copied out now because `list` points into the graph's user info, which is
    // rewritten further down.
    std::optional<KsDictionary> old;
    if (list && index < count)
        if (const KsDictionary* d = (*list)[index].getIfDictionary()) old = *d;
    if (note ? index > count : index >= count) return;
    KsArray notes = list ? *list : KsArray{};
    std::function<void()> inverse;
    // The closures hold the graph by reference count, so it stays alive for as long as one of them
    // sits on an undo stack.
    Ref<GFGraph> target(graph);
    if (note && index < count) {
        notes.set(index, KsValue(*note));
        KsDictionary previous = old.value_or(KsDictionary{});
        inverse = [target, previous, index] { GFGraphSetNote(target.get(), &previous, index); };
    } else if (note) {
        notes.push_back(KsValue(*note));
        inverse = [target, index] { GFGraphSetNote(target.get(), nullptr, index); };
    } else {
        KsValue removed = notes[index];
        notes.erase(index);
        // Undoing a removal cannot go through GFGraphSetNote, which would overwrite the note that
        // has since moved to `index`. Removing B from A, B, C leaves A, C; inserting at 1 gives A,
        // B, C again, where a replacement would lose C.
        inverse = [target, removed, index] {
            // Back in at its former index, the records behind it moving back by one.
            KsDictionary& ui = target->userInfo();
            KsArray again = ui.findArray("noteList") ? *ui.findArray("noteList") : KsArray{};
            // The list may have become shorter by other means since the removal; then the position
            // no longer exists and nothing is put back.
            if (index > again.size()) return;
            const KsDictionary* record = removed.getIfDictionary();
            if (!record) return;
            again.insert(index, removed);
            ui.set("noteList", KsValue(again));
            // Registered while the undo is running, this becomes the redo step that removes the
            // note again.
            if (KsUndoManager* undo = target->undoManager())
                undo->registerUndo(target.get(), [target, index] { GFGraphSetNote(target.get(), nullptr, index); });
            target->stateUpdated();
        };
    }
    // An empty list is stored as no key at all, so a graph that lost its last note looks like one
    // that never had any.
    if (notes.empty())
        info.remove("noteList");
    else
        info.set("noteList", KsValue(notes));
    if (KsUndoManager* undo = graph->undoManager()) undo->registerUndo(graph, inverse);
    graph->stateUpdated();
}

GFGraphView::GFGraphView(DyRect frame) : KsView(frame) { _finishInitialization(); }

// The timer and the observers go first, because their callbacks use this view and must not find it
// half torn down. The undo manager can outlive the view, so the actions that target the view are
// taken off it as well.
GFGraphView::~GFGraphView() {
    if (tooltipTimer_) {
        tooltipTimer_->invalidate();
        tooltipTimer_ = nullptr;
    }
    KsNotificationCenter::defaultCenter().removeObserver(this);
    if (graph_) {
        firstResponder_ = nullptr;
        actorCache_.clear();
        actorIndex_.clear();
        _dropImages();
        graph_ = nullptr;
    }
    if (undoManager_) undoManager_->removeAllActionsWithTarget(this);
}

// Shared set-up for a new view. The observers are registered without a sender, so they hear about
// every graph and window, and each handler has to sort out what concerns this view. Their closures
// hold a bare `this`, which is why the destructor must remove them.
void GFGraphView::_finishInitialization() {
    actorCache_.reserve(64);
    registerForDraggedTypes({"GFNode_Archived", "GFNodeName", "GFNodes"});
    KsNotificationCenter& center = KsNotificationCenter::defaultCenter();
    center.addObserver(this, std::string(GFStateDidChangeNotification), nullptr,
                       [this](const KsNotification& n) { stateDidChange(n); });
    center.addObserver(this, std::string(GFGraphLayoutDidChangeNotification), nullptr,
                       [this](const KsNotification& n) { layoutDidChange(n); });
    for (const char* name : {KsWindowDidBecomeKeyNotification, KsWindowDidResignKeyNotification})
        center.addObserver(this, std::string(name), nullptr,
                           [this](const KsNotification& n) { keyWindowDidChange(n); });
}

bool GFGraphView::anySelected() const {
    if (!graph_) return false;
    for (GFNode* node : graph_->nodes())
        if (isSelected(node)) return true;
    return false;
}

// The selection colour depends on whether the window is key, so a change of key window needs a
// redraw only when something is selected.
void GFGraphView::keyWindowDidChange(const KsNotification& n) {
    if (window() && n.object() == window() && anySelected()) setNeedsDisplay(true);
}

bool GFGraphView::becomeFirstResponder() {
    if (anySelected()) setNeedsDisplay(true);
    if (tooltipDelay_ > 0) _startTooltips();
    return true;
}

// The focused node is asked first and can refuse; the view then keeps the focus and nothing is
// redrawn.
bool GFGraphView::resignFirstResponder() {
    if (!_setFirstResponderNode(nullptr)) return false;
    if (anySelected()) setNeedsDisplay(true);
    return true;
}

// Runs while window() is still the old window, so the focused node can resign there. Leaving for
// no window also lets go of the undo manager; viewDidMoveToWindow picks up the new window's
// manager after a move.
void GFGraphView::viewWillMoveToWindow(KsWindow* next) {
    if (window() && window()->firstResponder() == this) resignFirstResponder();
    if (!next) _setUndoManager(nullptr);
}

void GFGraphView::viewDidMoveToWindow() {
    if (window()) _setUndoManager(window()->undoManager());
}

// Counterpart of encodeWithCoder; the keys of both have to match. Colours that cannot be read
// leave the new view's defaults in place, and a tooltip delay that is negative or not finite
// becomes 0, which means no tooltips.
Ref<GFGraphView> GFGraphView::makeWithCoder(KsCoder& coder) {
    if (!coder.allowsKeyedCoding())
        GFThrowException(GFGraphView::staticClass(), "initWithCoder:", KsInvalidArchiveOperationException,
                         "Only supports KsKeyedUnarchiver decoders");
    KsBoxed frame = coder.decodeRectForKey("frame");
    Ref<GFGraphView> view = make(DyRectMake(frame.v[0], frame.v[1], frame.v[2], frame.v[3]));
    view->drawsBackground_ = coder.decodeBoolForKey("drawsBackground");
    view->gridStep_ = uint64_t(coder.decodeInt64ForKey("gridStep"));
    // The temporary value lives until the end of this initialisation, which is long enough because
    // colorFromValue returns a copy and keeps no pointer into it.
    if (auto c = colorFromValue(std::make_unique<KsValue>(coder.decodeObjectForKey("backgroundColor")).get()))
        view->backgroundColor_ = *c;
    if (auto c = colorFromValue(std::make_unique<KsValue>(coder.decodeObjectForKey("gridColor")).get()))
        view->gridColor_ = *c;
    double delay = coder.decodeDoubleForKey("tooltipDelay");
    view->tooltipDelay_ = std::isfinite(delay) && delay > 0 ? delay : 0;
    // The spelling of this key is part of the archive format. encodeWithCoder writes the same
    // string, and changing either one alone would lose the setting.
    view->drawsShadows_ = coder.decodeBoolForKey("drawsShawdows");
    return view;
}

void GFGraphView::encodeWithCoder(KsCoder& coder) const {
    if (!coder.allowsKeyedCoding())
        GFThrowException(this, "encodeWithCoder:", KsInvalidArchiveOperationException,
                         "Only supports KsKeyedArchiver coders");
    DyRect f = frame();
    coder.encodeRect(f.origin.x, f.origin.y, f.size.width, f.size.height, "frame");
    coder.encodeBool(drawsBackground_, "drawsBackground");
    coder.encodeInt64(int64_t(gridStep_), "gridStep");
    coder.encodeObject(colorValue(backgroundColor_), "backgroundColor");
    coder.encodeObject(colorValue(gridColor_), "gridColor");
    coder.encodeDouble(tooltipDelay_, "tooltipDelay");
    coder.encodeBool(drawsShadows_, "drawsShawdows");
}

void GFGraphView::setDrawsBackground(bool on) {
    if (on == drawsBackground_) return;
    drawsBackground_ = on;
    setNeedsDisplay(true);
}

void GFGraphView::setDrawsShadows(bool on) {
    if (on == drawsShadows_) return;
    drawsShadows_ = on;
    setNeedsDisplay(true);
}

// The grid is painted as part of the background, so without a drawn background a new step changes
// nothing on screen.
void GFGraphView::setGridStep(uint64_t step) {
    if (step == gridStep_) return;
    gridStep_ = step;
    if (drawsBackground_) setNeedsDisplay(true);
}

void GFGraphView::setBackgroundColor(const KsRGBA* color) {
    if (!color) return;
    backgroundColor_ = *color;
    if (drawsBackground_) setNeedsDisplay(true);
}

void GFGraphView::setGridColor(const KsRGBA* color) {
    if (!color) return;
    gridColor_ = *color;
    if (gridStep_ != 0) setNeedsDisplay(true);
}

// `alignment_` is both the switch and the cache: when present, it maps a node class name to the
// offset that boundsForNode worked out. Turning alignment on again keeps the offsets; turning it
// off drops them but does not move nodes back.
void GFGraphView::setAlignNodes(bool on) {
    if (!on)
        alignment_.reset();
    else if (!alignment_)
        alignment_.emplace();
}

// Zero stands for "off", and negative or non-finite input becomes zero. Tooltips start at once
// only if the view has the focus in the key window; otherwise becomeFirstResponder starts them
// later.
void GFGraphView::setTooltipDelay(double seconds) {
    const double delay = std::isfinite(seconds) && seconds > 0 ? seconds : 0;
    if (delay == tooltipDelay_) return;
    tooltipDelay_ = delay;
    if (delay == 0)
        _stopTooltips();
    else if (window() && window()->isKeyWindow() && window()->firstResponder() == this)
        _startTooltips();
}

// Swaps the shown graph. The old one is let go in order: its focused node resigns while the graph
// is still set, then the caches go, since their keys are pointers to that graph's nodes and
// connections. Without an enclosing scroll view, zoom and scroll position are left alone.
void GFGraphView::setGraph(GFGraph* graph) {
    if (graph == graph_.get()) return;
    hideShownTooltip();
    if (graph_) {
        _setFirstResponderNode(nullptr);
        actorCache_.clear();
        actorIndex_.clear();
        _dropImages();
        graph_ = nullptr;
    }
    if (!graph) {
        setNeedsDisplay(true);
        return;
    }
    graph_ = Ref<GFGraph>(graph);
    if (KsEnclosingScrollView(this)) {
        const KsDictionary& info = graph->userInfo();
        // The saved centre and zoom are copied before use, because the scrolling below makes
        // adjustScroll write the same two keys again.
        if (std::optional<DyPoint> saved = GFPointFromValue(info.find("scrolling"))) {
            DyPoint c = *saved;
            double z = 1;
            if (const KsValue* zv = info.find("zoomFactor")) {
                std::optional<double> d = zv->getIfDouble();
                // Saved zoom is rounded to the nearest half: 1.2 gives 1 and 1.3 gives 1.5. A
                // value such as 0.2 rounds to 0, which _setZoomFactor then raises to the minimum.
                z = d && std::isfinite(*d) ? std::round(2 * *d) / 2 : 1;
            }
            DyRect m = maxBounds(), v = _visibleRect();
            v.origin = DyPoint{0, 0};
            // When the content lies away from a view-sized area at the origin, the saved centre is
            // pulled toward the content. With a view 400 wide and content from x 1000 to 1200, the
            // centre is held between 1000 and 1200, so the content stays visible across its whole
            // width.
            if (!DyRectIntersectsRect(v, m)) {
                c.x = std::max(DyRectGetMaxX(m) - v.size.width / 2, std::min(c.x, m.origin.x + v.size.width / 2));
                c.y = std::max(DyRectGetMaxY(m) - v.size.height / 2, std::min(c.y, m.origin.y + v.size.height / 2));
            }
            _setZoomFactor(float(z), c);
        } else {
            _setZoomFactor(1);
        }
        _adjustFrame();
    }
    graph->setUndoManager(undoManager_.get());
    setNeedsDisplay(true);
}

// Asks the node for its actor once, falls back to the default one, and remembers the answer. The
// vector and the map hold the same entries and must be changed together, as layoutDidChange does.
// A node without an actor raises, so the result is not null.
GFNodeActor* GFGraphView::nodeActorForNode(GFNode* node) {
    if (auto it = actorIndex_.find(node); it != actorIndex_.end()) return it->second;
    KsObject* answer = node->nodeActorForView(this);
    GFNodeActor* actor = answer ? ksCast<GFNodeActor>(answer) : _defaultNodeActorForNode(node);
    if (!actor)
        GFThrowException(this, "nodeActorForNode:", KsGenericException, "\"%@\" does not have any node actor",
                         node->description());
    actorCache_.emplace_back(node, actor);
    actorIndex_.emplace(node, actor);
    return actor;
}

GFNodeActor* GFGraphView::_defaultNodeActorForNode(GFNode*) { return GFNodeActor::sharedActor(); }

void GFGraphView::noteContentChanged() {
    KsNotificationCenter::defaultCenter().post(GFGraphViewContentDidChangeNotification, this);
}

// The old manager loses the actions aimed at this view, and the shown graph is switched to the new
// manager, so edits of the graph and of the view land on the same stack.
void GFGraphView::_setUndoManager(KsUndoManager* manager) {
    if (manager == undoManager_.get()) return;
    if (undoManager_) undoManager_->removeAllActionsWithTarget(this);
    undoManager_ = Ref<KsUndoManager>(manager);
    if (graph_) graph_->setUndoManager(manager);
}

// Decides how much to redraw. A port change on a node directly in the shown graph redraws that
// node's area; a change of such a node itself, or of the graph, redraws everything, as connections
// may be affected too. Changes deeper inside redraw nothing here.
void GFGraphView::stateDidChange(const KsNotification& n) {
    if (!graph_) return;
    KsObject* o = n.object();
    bool fromPort = false;
    if (GFPort* port = ksCast<GFPort>(o)) {
        o = port->node();
        fromPort = true;
    }
    GFNode* node = ksCast<GFNode>(o);
    if (!node) return;
    if (node == graph_.get() || node->graph() == graph_.get()) {
        if (fromPort && node != graph_.get())
            setNeedsDisplayForNode(node);
        else
            setNeedsDisplay(true);
    }
    // Walks up the parent graphs, so a change at any depth below the shown graph, or in the graph
    // itself, is announced once as a content change.
    for (GFNode* g = node; g; g = g->graph())
        if (g == graph_.get()) {
            noteContentChanged();
            break;
        }
}

// Removes cache entries of nodes and connections that have left the graph. This matters because
// the keys are raw pointers: a later object at the same address would otherwise be taken for the
// old one.
void GFGraphView::layoutDidChange(const KsNotification& n) {
    hideShownTooltip();
    if (!graph_ || n.object() != graph_.get()) return;
    std::unordered_set<const GFNode*> present;
    for (GFNode* node : graph_->nodes()) present.insert(node);
    // The cached pointers are only compared and hashed here, never followed, so an entry whose
    // node has already been destroyed can still be removed. The graph itself is kept, as it can
    // have an actor without being among its own nodes.
    std::erase_if(actorCache_, [&](const std::pair<GFNode*, GFNodeActor*>& entry) {
        if (entry.first == graph_.get() || present.count(entry.first)) return false;
        actorIndex_.erase(entry.first);
        return true;
    });
    std::erase_if(nodeImages_, [&](const auto& entry) {
        if (present.count(entry.first)) return false;
        // The byte total has to go down with each image removed, or the limit in
        // _noteNodeImageBytes would be reached too early.
        nodeImageBytes_ -= entry.second.bytes;
        return true;
    });
    if (connectionImages_.empty()) return;
    std::unordered_set<const GFConnection*> linked;
    for (GFConnection* k : graph_->connections()) linked.insert(k);
    std::erase_if(connectionImages_, [&](const auto& entry) {
        if (linked.count(entry.first)) return false;
        nodeImageBytes_ -= entry.second.bytes;
        return true;
    });
}

void GFGraphView::setCachesNodeImages(bool flag) {
    if (flag == cachesNodeImages_) return;
    cachesNodeImages_ = flag;
    _dropImages();
    setNeedsDisplay(true);
}

void GFGraphView::_dropImages() {
    nodeImages_.clear();
    connectionImages_.clear();
    nodeImageBytes_ = 0;
}

// `before` is what the entry already contributed to the total and `after` what it contributes now.
// Past 64 MiB all images are dropped at once, so a caller must not use a reference into the image
// maps after this call.
void GFGraphView::_noteNodeImageBytes(size_t before, size_t after) {
    nodeImageBytes_ = nodeImageBytes_ - before + after;
    if (nodeImageBytes_ <= (size_t(64) << 20)) return;
    _dropImages();
}

// Geometry.

DyRect GFGraphView::boundsForNode(GFNode* node) {
    // More than a getter when alignment is on: it also snaps the node vertically and stores the
    // new position. Calling it for layout, hit testing or drawing can therefore change the node's
    // user info.
    DyPoint p = positionOf(node);
    DySize s = _sizeForNode(node);
    if (!alignment_) return truncated(p, s);
    const std::string& name = node->ksClass()->name();
    double o = 0;
    if (auto it = alignment_->find(name); it != alignment_->end()) o = it->second;
    if (o == 0) {
        std::vector<GFPort*> ports = node->inputPorts();
        if (ports.empty()) ports = node->outputPorts();
        if (!ports.empty()) {
            DyPoint a = _pointForPort(ports.front(), node, truncated(p, s));
            // The offset from the first port up to the node's origin, cached per class. Zero
            // doubles as "not known yet", so a class whose offset really is zero, or that has no
            // ports, is looked at again on each call.
            o = double(float(p.y - a.y));
            (*alignment_)[name] = o;
        }
    }
    // Rounds the port's height, not the node's. If the step were 10, a node at y 47 with its port
    // at 58 has offset -11; 58 rounds to 60, so the node moves to 49 and its port sits on 60.
    p.y = std::round((p.y - o) / kAlignmentStep) * kAlignmentStep + o;
    setPosition(node, p);
    return truncated(p, s);
}

DyRect GFGraphView::boundsForConnection(GFConnection* connection) {
    GFPort* source = connection->sourcePort();
    GFPort* destination = connection->destinationPort();
    // A connection with a missing end has no place on the canvas; the empty rectangle meets
    // nothing and adds nothing to a union.
    if (!source || !destination || !source->node() || !destination->node()) return DyRect{};
    DyPoint p = _pointForPort(source, source->node(), boundsForNode(source->node()));
    DyPoint q = _pointForPort(destination, destination->node(), boundsForNode(destination->node()));
    return boundsForConnection(connection, p, q);
}

DyRect GFGraphView::boundsForConnection(GFConnection*, DyPoint p, DyPoint q) {
    // The curve stays within the box of its two ends, and the stroke reaches 2 units from it; the
    // margin of 4 leaves room for antialiasing.
    return DyRectMake(std::min(p.x, q.x) - 4, std::min(p.y, q.y) - 4, std::fabs(p.x - q.x) + 8,
                      std::fabs(p.y - q.y) + 8);
}

// The area taken by nodes and notes, or the zero rectangle when there are none. Notes without
// readable bounds count as empty and are passed over.
DyRect GFGraphView::maxBounds() {
    DyRect r{};
    if (!graph_) return r;
    for (GFNode* node : graph_->nodes()) r = unionCounting(r, boundsForNode(node));
    if (const KsArray* notes = graph_->userInfo().findArray("noteList"))
        for (size_t i = 0; i < notes->size(); ++i)
            if (const KsDictionary* note = (*notes)[i].getIfDictionary())
                r = unionCounting(r, GFRectFromValue(note->find("bounds")).value_or(DyRect{}));
    return r;
}

void GFGraphView::setNeedsDisplayForNode(GFNode* node) {
    // The same reach is used by _drawGraph to decide which nodes to draw, so whatever a node
    // paints outside its bounds is both invalidated and redrawn. The two have to stay equal.
    setNeedsDisplayInRect(DyRectInset(boundsForNode(node), -kNodeDrawingReach, -kNodeDrawingReach));
}

// Drawing.

KsRGBA GFGraphView::_colorForConnection(const GFConnection* connection) const {
    return connection ? KsRGBA{0, 1, 0, 1} : KsRGBA{1, 1, 1, 1};
}

const TxTextAttributes& GFGraphView::_noteAttributes() {
    // Built once and used both to measure and to draw note text, so that the title height fits the
    // text drawn in it.
    static const TxTextAttributes attributes = [] {
        TxTextAttributes a;
        a.fontSize = 10;
        a.rgba[0] = a.rgba[1] = a.rgba[2] = 1.0 / 3;
        return a;
    }();
    return attributes;
}

// Looks up a port's connections in the tables _drawGraph builds for one drawing pass. `known`
// comes back false outside a pass or for a port of another graph, in which case the empty result
// says nothing about its links. The span points into the pass tables and must not be kept after
// the pass.
std::span<GFConnection* const> GFGraphView::_connectionsTouchingPort(const GFPort* port, bool* known) const {
    *known = passActive_ && graph_ && port && port->node() && port->node()->graph() == graph_.get();
    if (!*known) return {};
    // The binary search relies on `passPorts_` being sorted with the same std::less, and on
    // `passConnections_` having the matching connection at each index.
    auto [first, last] = std::equal_range(passPorts_.begin(), passPorts_.end(), port, std::less<const GFPort*>());
    return std::span<GFConnection* const>(passConnections_.data() + (first - passPorts_.begin()), size_t(last - first));
}

bool GFGraphView::_passHasSelectedNode() const {
    // Worked out on first use and kept for the rest of the pass, so that asking once per node does
    // not scan all nodes each time. _drawGraph resets it before and after the pass.
    if (!passSelected_) {
        bool any = false;
        if (graph_)
            for (GFNode* node : graph_->nodes())
                if (GFNodeHasUserInfoKey(node, ".selected")) {
                    any = true;
                    break;
                }
        passSelected_ = any;
    }
    return *passSelected_;
}

// State for a connection being dragged. Equal start and end mean that none is shown, since
// drawRect tests just that. The preview is retained, the port is not, and no redraw is requested
// here.
void GFGraphView::setDraggedConnection(GFPort* port, DyPoint start, DyPoint end, GFConnection* preview) {
    connectionPort_ = port;
    connectionStart_ = start;
    connectionEnd_ = end;
    connection_ = Ref<GFConnection>(preview);
}

namespace {

// The rectangle grown to the whole device pixels it touches, under an axis-aligned transform (else
// as it is). A damaged rectangle rarely falls on pixel edges (a zoomed canvas, a menu closing at
// a fractional place): drawing only the part strictly inside it leaves its edge pixels half
// drawn, and grid lines on them missing.
DyRect devicePixelRect(DyRect r, const DyAffineTransform& m) {
    // With scale 2 and no offset, x from 1.3 to 2.3 covers device pixels 2.6 to 4.6, which grows
    // to 2 to 5 and comes back as 1 to 2.5. Taking min and max on both ways makes this hold for
    // flipped axes too.
    if (m.b != 0 || m.c != 0 || m.a == 0 || m.d == 0 || DyRectIsEmpty(r)) return r;
    const double px = m.a * r.origin.x + m.tx, qx = m.a * (r.origin.x + r.size.width) + m.tx;
    const double py = m.d * r.origin.y + m.ty, qy = m.d * (r.origin.y + r.size.height) + m.ty;
    const double x0 = std::floor(std::min(px, qx)), x1 = std::ceil(std::max(px, qx));
    const double y0 = std::floor(std::min(py, qy)), y1 = std::ceil(std::max(py, qy));
    if (!std::isfinite(x0) || !std::isfinite(x1) || !std::isfinite(y0) || !std::isfinite(y1)) return r;
    const double ux0 = (x0 - m.tx) / m.a, ux1 = (x1 - m.tx) / m.a, uy0 = (y0 - m.ty) / m.d, uy1 = (y1 - m.ty) / m.d;
    return DyRectMake(std::min(ux0, ux1), std::min(uy0, uy1), std::abs(ux1 - ux0), std::abs(uy1 - uy0));
}

}  // namespace

// Paints back to front: background, notes, connections, nodes, the dragged connection and last the
// selection rectangle. The damaged area is widened to whole device pixels first, so that every
// later step works with the same area.
void GFGraphView::drawRect(DyRect r) {
    DyContext* c = currentContext();
    if (!c) return;
    r = devicePixelRect(r, DyContextGetCTM(c));
    bool focused = window() && window()->isKeyWindow() && window()->firstResponder() == this;
    KsRGBA ring = focused ? kFocusedSelection : kUnfocusedSelection;
    if (!graph_) {
        DyContextSaveGState(c);
        DyContextSetGrayFillColor(c, 0.75, 1);
        DyContextFillRect(c, r);
        DyContextRestoreGState(c);
        return;
    }
    if (drawsBackground_) drawBackground(r);
    if (const KsArray* notes = graph_->userInfo().findArray("noteList")) {
        // Iterates over a copy, so the loop stays valid if drawing a note leads to a change of the
        // list.
        KsArray copy = *notes;
        for (size_t i = 0; i < copy.size(); ++i) {
            const KsDictionary* note = copy[i].getIfDictionary();
            if (!note) continue;
            const std::string* text = note->findString("string");
            drawNote(text, GFRectFromValue(note->find("bounds")).value_or(DyRect{}),
                     colorFromValue(note->find("color")).value_or(KsRGBA{1, 1, 0.6, 1}));
        }
    }
    _drawGraph(r, &ring, 3.0, graph_->nodes(), graph_->connections());
    if (!(connectionStart_ == connectionEnd_))
        _drawConnection(connection_.get(), connectionPort_, connectionStart_, connectionEnd_);
    if (selectionBounds_.size.width != 0 && selectionBounds_.size.height != 0) drawSelectionArea(selectionBounds_);
}

// Fills the area and paints the grid over it. Step 0 means no grid and has to return early, as the
// step is a divisor below.
void GFGraphView::drawBackground(DyRect r) {
    DyContext* c = currentContext();
    if (!c) return;
    DyContextSaveGState(c);
    DyContextSetShouldAntialias(c, false);
    fillWith(c, backgroundColor_);
    DyContextFillRect(c, r);
    if (gridStep_ == 0) {
        DyContextRestoreGState(c);
        return;
    }
    const DyAffineTransform m = DyContextGetCTM(c);
    const double scale = std::hypot(m.a, m.b);
    DyContextSetLineWidth(c, scale > 0 ? 0.8 / scale : 0.8);
    KsRGBA grid = gridColor_;
    float z = _zoomFactor();
    // Below 100% the grid fades with the zoom, as its lines crowd together: at zoom 0.5 its alpha
    // is halved.
    if (z < 1) grid.a *= z;
    strokeWith(c, grid);
    const DyRect b = bounds();
    const double step = double(gridStep_);
    if (m.b == 0 && m.c == 0 && m.a != 0 && m.d != 0) {
        // Axis-aligned: each line is the one device pixel row or column it falls in, filled over
        // the whole pixels of `r`, so that any part redraws exactly what a full redraw draws there.
        const DyRect device = devicePixelRect(r, m);
        const double x0 = m.a * device.origin.x + m.tx, x1 = m.a * (device.origin.x + device.size.width) + m.tx;
        const double y0 = m.d * device.origin.y + m.ty, y1 = m.d * (device.origin.y + device.size.height) + m.ty;
        const double left = std::round(std::min(x0, x1)), right = std::round(std::max(x0, x1));
        const double bottom = std::round(std::min(y0, y1)), top = std::round(std::max(y0, y1));
        auto user = [&](double dx0, double dy0, double dx1, double dy1) {
            const double ux0 = (dx0 - m.tx) / m.a, ux1 = (dx1 - m.tx) / m.a;
            const double uy0 = (dy0 - m.ty) / m.d, uy1 = (dy1 - m.ty) / m.d;
            return DyRectMake(std::min(ux0, ux1), std::min(uy0, uy1), std::abs(ux1 - ux0), std::abs(uy1 - uy0));
        };
        fillWith(c, grid);
        DyContextBeginPath(c);
        // Starts at a multiple of the step inside the bounds: for a left edge of 5 and step 20,
        // trunc(25) / 20 floors to 1, so the first line is at 20. Lines are placed from the
        // bounds, not from `r`, so they do not shift with the damaged area.
        for (double x = std::floor(std::trunc(b.origin.x + step) / step) * step; x < DyRectGetMaxX(b); x += step) {
            // A line falls into the pixel column that contains it. The column at `right` is
            // already outside the filled pixels, hence the half-open test.
            const double column = std::floor(m.a * x + m.tx);
            if (x > b.origin.x && column >= left && column < right)
                DyContextAddRect(c, user(column, bottom, column + 1, top));
        }
        for (double y = std::floor(std::trunc(b.origin.y + step) / step) * step; y < DyRectGetMaxY(b); y += step) {
            const double row = std::floor(m.d * y + m.ty);
            if (y > b.origin.y && row >= bottom && row < top) DyContextAddRect(c, user(left, row, right, row + 1));
        }
        DyContextFillPath(c);
        DyContextRestoreGState(c);
        return;
    }
    const double det = m.a * m.d - m.b * m.c;
    // For a rotated or skewed transform, end points are moved to the centres of their device
    // pixels and mapped back with the inverse matrix. A matrix with determinant 0 has no inverse,
    // so the point is then left as it is.
    auto snap = [&](DyPoint p) {
        DyPoint d = DyPointApplyAffineTransform(p, m);
        d.x = std::floor(d.x) + 0.5;
        d.y = std::floor(d.y) + 0.5;
        if (det == 0) return p;
        double x = d.x - m.tx, y = d.y - m.ty;
        return DyPoint{(m.d * x - m.c * y) / det, (-m.b * x + m.a * y) / det};
    };
    Ref<DyPath> path = DyPathCreateMutable();
    auto add = [&](DyPoint from, DyPoint to) {
        from = snap(from);
        to = snap(to);
        DyPathMoveToPoint(path.get(), nullptr, from.x, from.y);
        DyPathAddLineToPoint(path.get(), nullptr, to.x, to.y);
    };
    const double rMaxX = r.origin.x + r.size.width, rMaxY = r.origin.y + r.size.height;
    for (double x = std::floor(std::trunc(b.origin.x + step) / step) * step; x < DyRectGetMaxX(b); x += step)
        if (x > b.origin.x && r.origin.x <= x && x <= rMaxX) add(DyPoint{x, r.origin.y - 1}, DyPoint{x, rMaxY});
    for (double y = std::floor(std::trunc(b.origin.y + step) / step) * step; y < DyRectGetMaxY(b); y += step)
        if (y > b.origin.y && r.origin.y <= y && y <= rMaxY) add(DyPoint{r.origin.x - 1, y}, DyPoint{rMaxX, y});
    DyContextBeginPath(c);
    DyContextAddPath(c, path.get());
    DyContextStrokePath(c);
    DyContextRestoreGState(c);
}

void GFGraphView::drawSelectionArea(DyRect s) {
    DyContext* c = currentContext();
    if (!c) return;
    DyContextSaveGState(c);
    DyContextSetAlpha(c, 0.3333333333333333);
    fillWith(c, kDarkGrey);
    strokeWith(c, kDarkGrey);
    const double x0 = s.origin.x, y0 = s.origin.y, x1 = x0 + s.size.width, y1 = y0 + s.size.height;
    // The outline is drawn half a unit inside the area, so a one-unit stroke stays within the
    // rectangle.
    polygon(c, {{x0 + 0.5, y0 + 0.5}, {x1 - 0.5, y0 + 0.5}, {x1 - 0.5, y1 - 0.5}, {x0 + 0.5, y1 - 0.5}}, false);
    DyContextFillRect(c, s);
    DyContextRestoreGState(c);
}

void GFGraphView::drawConnection(GFConnection* connection, DyPoint from, DyPoint to) {
    _drawConnection(connection, connection ? connection->sourcePort() : nullptr, from, to);
}

namespace {

// The control points of a connection's curve, which runs from `q` to `p`.
void connectionControls(DyPoint p, DyPoint q, DyPoint* c1, DyPoint* c2) {
    // Both control points lie in the box spanned by `p` and `q`, and the bounds and image code
    // depend on this. For q (0, 0) and p (100, 50) they are (50, 0) and (0, 50); for p (100, -50)
    // they are (100, 0) and (50, -50).
    const double d = p.x - q.x;
    if (p.y > q.y) {
        *c1 = DyPoint{q.x + d / 2, q.y};
        *c2 = DyPoint{q.x, p.y};
    } else {
        *c1 = DyPoint{p.x, q.y};
        *c2 = DyPoint{q.x + d / 2, p.y};
    }
}

}  // namespace

Ref<DyPath> GFGraphView::_connectionPath(DyPoint p, DyPoint q) {
    DyPoint c1, c2;
    connectionControls(p, q, &c1, &c2);
    Ref<DyPath> path = DyPathCreateMutable();
    DyPathMoveToPoint(path.get(), nullptr, q.x, q.y);
    DyPathAddCurveToPoint(path.get(), nullptr, c1.x, c1.y, c2.x, c2.y, p.x, p.y);
    return path;
}

namespace {

// A connection longer than this, in device pixels along its control polygon, is drawn as pieces
// of that length at most, and only the runs of pieces that come near the clip.
constexpr double kConnectionPieceLength = 256;

// The path of the connection from `p` to `q` as stroked into `c`. A long one is cut into pieces
// that depend on the curve alone; a piece whose stroke cannot reach the clip is left out (a run
// of the pieces kept stays one subpath), so that what lands inside the clip is what the whole
// curve draws there, whatever the clip.
Ref<DyPath> connectionPathIn(DyContext* c, DyPoint p, DyPoint q) {
    const DyAffineTransform m = DyContextGetCTM(c);
    DyPoint c1, c2;
    connectionControls(p, q, &c1, &c2);
    const DyPoint b[4] = {q, c1, c2, p};
    // The control polygon is at least as long as the curve, so dividing by its length gives enough
    // pieces. 1000 device pixels make ceil(1000 / 256) = 4.
    double length = 0;
    for (int i = 0; i < 3; ++i) {
        const DyPoint u = DyPointApplyAffineTransform(b[i], m), v = DyPointApplyAffineTransform(b[i + 1], m);
        length += std::hypot(v.x - u.x, v.y - u.y);
    }
    const DyRect clip = DyContextGetClipBoundingBox(c);
    // Up to 512 pixels cutting is not worth it and the whole curve is returned. The comparisons
    // are written negated so that a NaN length ends up here too, and the upper bound keeps the
    // number of pieces finite and moderate.
    if (!(length > 2 * kConnectionPieceLength) || !(length < 1e7) || DyRectIsNull(clip))
        return GFGraphView::_connectionPath(p, q);
    const size_t pieces = size_t(std::ceil(length / kConnectionPieceLength));
    // The stroke reaches 2 units from the curve, its antialiasing a device pixel more.
    const double scale = std::min(std::hypot(m.a, m.b), std::hypot(m.c, m.d));
    const double reach = 2 + (scale > 0 ? 2 / scale : 2);
    auto at = [&](double t) {
        const double s = 1 - t;
        return DyPoint{s * s * s * b[0].x + 3 * s * s * t * b[1].x + 3 * s * t * t * b[2].x + t * t * t * b[3].x,
                       s * s * s * b[0].y + 3 * s * s * t * b[1].y + 3 * s * t * t * b[2].y + t * t * t * b[3].y};
    };
    auto tangent = [&](double t) {  // the derivative over 3
        const double s = 1 - t;
        return DyPoint{s * s * (b[1].x - b[0].x) + 2 * s * t * (b[2].x - b[1].x) + t * t * (b[3].x - b[2].x),
                       s * s * (b[1].y - b[0].y) + 2 * s * t * (b[2].y - b[1].y) + t * t * (b[3].y - b[2].y)};
    };
    Ref<DyPath> path = DyPathCreateMutable();
    bool open = false;
    for (size_t i = 0; i < pieces; ++i) {
        const double t0 = double(i) / double(pieces), t1 = double(i + 1) / double(pieces), h = t1 - t0;
        // The piece between t0 and t1 as a cubic of its own: its ends and their tangents.
        const DyPoint a0 = at(t0), a3 = at(t1), d0 = tangent(t0), d1 = tangent(t1);
        // The inner control points of a cubic lie a third of the end derivatives away from its
        // ends. `tangent` already leaves out the factor 3, so scaling by the piece's parameter
        // length `h` is enough.
        const DyPoint a1{a0.x + h * d0.x, a0.y + h * d0.y}, a2{a3.x - h * d1.x, a3.y - h * d1.y};
        const double x0 = std::min({a0.x, a1.x, a2.x, a3.x}), x1 = std::max({a0.x, a1.x, a2.x, a3.x});
        const double y0 = std::min({a0.y, a1.y, a2.y, a3.y}), y1 = std::max({a0.y, a1.y, a2.y, a3.y});
        // A cubic lies within the hull of its control points, so if their box, grown by the
        // stroke's reach, misses the clip, the piece cannot show.
        if (!DyRectIntersectsRect(DyRectMake(x0 - reach, y0 - reach, x1 - x0 + 2 * reach, y1 - y0 + 2 * reach), clip)) {
            open = false;
            continue;
        }
        // A new subpath starts only after a gap. Starting one for each piece would put round caps
        // at the joints instead of a continuous stroke.
        if (!open) DyPathMoveToPoint(path.get(), nullptr, a0.x, a0.y);
        DyPathAddCurveToPoint(path.get(), nullptr, a1.x, a1.y, a2.x, a2.y, a3.x, a3.y);
        open = true;
    }
    return path;
}

// Strokes the path twice, 4 units wide in black and then 2 units wide in colour, which leaves a
// black rim 1 unit wide on both sides.
void strokeConnection(DyContext* c, DyPoint p, DyPoint q, KsRGBA color) {
    DyContextSaveGState(c);
    DyContextSetLineCap(c, DyLineCap::Round);
    Ref<DyPath> path = connectionPathIn(c, p, q);
    DyContextSetLineWidth(c, 4);
    DyContextSetGrayStrokeColor(c, 0, 1);
    DyContextBeginPath(c);
    DyContextAddPath(c, path.get());
    DyContextStrokePath(c);
    DyContextSetLineWidth(c, 2);
    strokeWith(c, color);
    DyContextBeginPath(c);
    DyContextAddPath(c, path.get());
    DyContextStrokePath(c);
    DyContextRestoreGState(c);
}

// The largest connection image, in device pixels: longer connections are stroked each time.
constexpr double kMaximumConnectionImagePixels = 1 << 18;

}  // namespace

void GFGraphView::_drawConnection(GFConnection* connection, GFPort*, DyPoint p, DyPoint q) {
    DyContext* c = currentContext();
    if (!c) return;
    // Only connections that belong to the shown graph go through the image cache, because
    // layoutDidChange prunes it by that graph's connections. A dragged preview, which can be null,
    // is stroked directly.
    const KsRGBA color = _colorForConnection(connection);
    if (connection && graph_ && connection->graph() == graph_.get() && _drawConnectionImage(c, connection, p, q, color))
        return;
    strokeConnection(c, p, q, color);
}

// Draws the connection from a cached image, rendering it first if needed. False means that nothing
// was drawn and the caller has to stroke it: caching is off, the context is no bitmap, the
// transform is rotated or out of range, the image would be too large, or no layer could be made.
bool GFGraphView::_drawConnectionImage(DyContext* c, GFConnection* connection, DyPoint p, DyPoint q, KsRGBA color) {
    if (!cachesNodeImages_ || !DyBitmapContextGetData(c)) return false;
    const DyAffineTransform m = DyContextGetCTM(c);
    if (m.b != 0 || m.c != 0 || !(std::abs(m.a) >= 0.01 && std::abs(m.a) <= 16) ||
        !(std::abs(m.d) >= 0.01 && std::abs(m.d) <= 16) || !std::isfinite(m.tx) || !std::isfinite(m.ty) || !finite(p) ||
        !finite(q))
        return false;
    // The curve stays within the box of its ends (its control points do); the wider stroke
    // reaches 2 units out, and its antialiasing one more device pixel.
    const double mx = 2 + 1.5 / std::abs(m.a), my = 2 + 1.5 / std::abs(m.d);
    const DyPoint a = DyPointApplyAffineTransform(DyPoint{std::min(p.x, q.x) - mx, std::min(p.y, q.y) - my}, m);
    const DyPoint b = DyPointApplyAffineTransform(DyPoint{std::max(p.x, q.x) + mx, std::max(p.y, q.y) + my}, m);
    const double x0 = std::floor(std::min(a.x, b.x)), y0 = std::floor(std::min(a.y, b.y));
    const double x1 = std::ceil(std::max(a.x, b.x)), y1 = std::ceil(std::max(a.y, b.y));
    // The limit of 262144 pixels is, for instance, a 512 by 512 box, which takes 1 MiB at 4 bytes
    // a pixel. The negated test also turns away a NaN area.
    if (!((x1 - x0) * (y1 - y0) <= kMaximumConnectionImagePixels)) return false;
    // The transform relative to the image's own corner. Scrolling by whole device pixels moves `m`
    // and the corner alike, so the cached image can still match; a shift by a fraction of a pixel
    // renders it anew.
    DyAffineTransform local = m;
    local.tx -= x0;
    local.ty -= y0;
    ConnectionImage& entry = connectionImages_[connection];
    const size_t before = entry.bytes;
    // The image is reused only if transform, end points and colour are all unchanged; the
    // transform and colour are compared bit for bit.
    if (!entry.layer || std::memcmp(&entry.local, &local, sizeof local) != 0 || !(entry.from == p) ||
        !(entry.to == q) || std::memcmp(&entry.color, &color, sizeof color) != 0) {
        entry.layer = DyLayerCreateWithContext(c, DySize{x1 - x0, y1 - y0}, nullptr);
        if (!entry.layer) {
            // With no layer the entry stays but counts for nothing; its former bytes are taken off
            // the total before falling back to stroking.
            entry.bytes = 0;
            _noteNodeImageBytes(before, 0);
            return false;
        }
        DyContext* l = DyLayerGetContext(entry.layer.get());
        DyContextConcatCTM(l, local);
        strokeConnection(l, p, q, color);
        entry.local = local;
        entry.from = p;
        entry.to = q;
        entry.color = color;
        entry.bytes = size_t(x1 - x0) * size_t(y1 - y0) * 4;
    }
    // Composited one to one onto whole device pixels.
    Ref<DyLayer> layer = entry.layer;  // dropping every image (past the cap) keeps this one alive
    // This can empty the image maps and so invalidate `entry`, which must not be touched from here
    // on.
    _noteNodeImageBytes(before, entry.bytes);
    DyContextSaveGState(c);
    // Cancels the current transform, so that the rectangle below is given in device pixels. The
    // scale limits checked above rule out a division by zero.
    DyContextConcatCTM(c, DyAffineTransformMake(1 / m.a, 0, 0, 1 / m.d, -m.tx / m.a, -m.ty / m.d));
    DyContextDrawLayerInRect(c, DyRectMake(x0, y0, x1 - x0, y1 - y0), layer.get());
    DyContextRestoreGState(c);
    return true;
}

// The title is as high as its text wrapped to the note's width less 6 units on each side, but no
// higher than the note less 4. Without text the height is 0.
DyRect GFGraphView::titlebarBoundsForNote(const std::string* text, DyRect f) const {
    double h = 0;
    if (text)
        h = TxCurrentTextMeasurer()
                .sizeOfLines(*text, _noteAttributes(), DySize{f.size.width - 12, f.size.height - 4})
                .height;
    return DyRectMake(f.origin.x + 6, f.origin.y + 2, f.size.width - 12, std::min(f.size.height - 4, h));
}

DyRect GFGraphView::resizeBoundsForNote(const std::string*, DyRect f) const {
    return DyRectMake(DyRectGetMaxX(f) - 14, DyRectGetMaxY(f) - 14, 14, 14);
}

// Paints the body at three quarters of the colour's alpha, the title strip in the full colour,
// then the outline, the text and the grip.
void GFGraphView::drawNote(const std::string* text, DyRect f, KsRGBA k) {
    DyContext* c = currentContext();
    if (!c) return;
    const double x = f.origin.x, y = f.origin.y, w = f.size.width, hgt = f.size.height;
    const double h = titlebarBoundsForNote(text, f).size.height;
    DyContextSaveGState(c);
    DyContextSetLineWidth(c, 1);
    DyContextSetRGBFillColor(c, k.r, k.g, k.b, 0.75 * k.a);
    polygon(
        c, {{x + 0.5, y + h + 0.5}, {x + w - 0.5, y + h + 0.5}, {x + w - 0.5, y + hgt - 0.5}, {x + 0.5, y + hgt - 0.5}},
        true);
    fillWith(c, k);
    polygon(c, {{x + 0.5, y + 0.5}, {x + w - 0.5, y + 0.5}, {x + w - 0.5, y + h + 4 - 0.5}, {x + 0.5, y + h + 4 - 0.5}},
            true);
    strokeWith(c, k);
    polygon(c, {{x + 0.5, y + 0.5}, {x + w - 0.5, y + 0.5}, {x + w - 0.5, y + hgt - 0.5}, {x + 0.5, y + hgt - 0.5}},
            false);
    if (text) TxDrawLinesInRect(c, *text, _noteAttributes(), DyRectMake(x + 6, y + 2, w - 12, hgt - 4));
    DyContextSetGrayStrokeColor(c, 0.5, 1);
    Ref<DyPath> grip = DyPathCreateMutable();
    // Three parallel diagonals across the corner, each end at most 13 units from the note's edges,
    // so they stay inside the 14-unit square that resizeBoundsForNote reports.
    for (double kk : {13.0, 10.0, 7.0}) {
        DyPathMoveToPoint(grip.get(), nullptr, x + w - kk + 0.5, y + hgt - 4 + 0.5);
        DyPathAddLineToPoint(grip.get(), nullptr, x + w - 4 + 0.5, y + hgt - kk + 0.5);
    }
    DyContextBeginPath(c);
    DyContextAddPath(c, grip.get());
    DyContextStrokePath(c);
    DyContextRestoreGState(c);
}

// Draws the given nodes and connections, which may be just a part of the graph. Nodes are painted
// in list order, so a later one covers an earlier one; _nodeAtPosition searches from the end to
// match.
void GFGraphView::_drawGraph(DyRect r, const KsRGBA*, double, const std::vector<GFNode*>& nodes,
                             const std::vector<GFConnection*>& connections) {
    DyContext* c = currentContext();
    if (!c) return;
    // All bounds are taken once, before the lines are laid out. With alignment on, taking them can
    // move nodes, and the connection ends have to be computed from the final places.
    std::vector<DyRect> nodeBounds(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) nodeBounds[i] = boundsForNode(nodes[i]);
    struct Line {
        GFConnection* connection;
        DyPoint p, q;
        DyRect box;
    };
    std::vector<Line> lines;
    lines.reserve(connections.size());
    // Positions by node, found once: a scan per link would make the pass quadratic.
    std::unordered_map<const GFNode*, size_t> positions;
    positions.reserve(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) positions.emplace(nodes[i], i);
    auto indexOf = [&](const GFNode* node) {
        auto it = positions.find(node);
        // An index equal to nodes.size() means "not in this drawing"; connections with such an end
        // are left out below.
        return it == positions.end() ? nodes.size() : it->second;
    };
    for (GFConnection* k : connections) {
        GFPort* source = k->sourcePort();
        GFPort* destination = k->destinationPort();
        if (!source || !destination) continue;
        size_t si = indexOf(source->node()), di = indexOf(destination->node());
        if (si == nodes.size() || di == nodes.size()) continue;
        DyPoint p = _pointForPort(source, nodes[si], nodeBounds[si]);
        DyPoint q = _pointForPort(destination, nodes[di], nodeBounds[di]);
        lines.push_back({k, p, q, boundsForConnection(k, p, q)});
    }
    // Nothing here may depend on where `r` lies beyond culling: a part redraws as the whole does.
    DyContextSaveGState(c);
    for (const Line& line : lines)
        if (DyRectIntersectsRect(line.box, r)) drawConnection(line.connection, line.p, line.q);
    // Each connection under both its ends, sorted by port and, for a port, in the graph's order.
    std::vector<std::pair<const GFPort*, GFConnection*>> ends;
    // The lookup tables cover all connections of the graph, not just those passed in, so a port
    // finds all its links even when only a selection is drawn.
    if (graph_) {
        const std::vector<GFConnection*> all = graph_->connections();
        ends.reserve(2 * all.size());
        for (GFConnection* k : all) {
            ends.emplace_back(k->sourcePort(), k);
            ends.emplace_back(k->destinationPort(), k);
        }
    }
    // Sorting by port allows the binary search in _connectionsTouchingPort; a stable sort is
    // needed to keep the graph's order among the links of one port.
    std::stable_sort(ends.begin(), ends.end(),
                     [](const auto& a, const auto& b) { return std::less<const GFPort*>()(a.first, b.first); });
    passPorts_.clear();
    passConnections_.clear();
    passPorts_.reserve(ends.size());
    passConnections_.reserve(ends.size());
    for (const auto& [port, k] : ends) {
        passPorts_.push_back(port);
        passConnections_.push_back(k);
    }
    passSelected_.reset();
    // Ends the pass on every way out, including an exception raised while a node is drawn, so that
    // no later call reads stale pointers from the tables.
    struct EndPass {
        GFGraphView* view;
        ~EndPass() {
            view->passActive_ = false;
            view->passPorts_.clear();
            view->passConnections_.clear();
            view->passSelected_.reset();
        }
    } endPass{this};
    // Set only once the tables are complete, as _connectionsTouchingPort trusts them from this
    // moment.
    passActive_ = true;
    for (size_t i = 0; i < nodes.size(); ++i)
        if (DyRectIntersectsRect(DyRectInset(nodeBounds[i], -kNodeDrawingReach, -kNodeDrawingReach), r))
            _drawNode(nodes[i], nodeBounds[i]);
    DyContextRestoreGState(c);
}

// Visible area, zoom and the scrollable area.

DyRect GFGraphView::_visibleRect() const { return KsEnclosingScrollView(this) ? visibleRect() : bounds(); }

DyPoint GFGraphView::_centerPoint() const {
    DyRect v = _visibleRect();
    return DyPoint{DyRectGetMidX(v), DyRectGetMidY(v)};
}

// Zoom is not stored but follows from the sizes: a frame 800 wide over bounds 400 wide is zoom 2.
// Frame and bounds must therefore be changed together, through setBoundsAndFrame.
float GFGraphView::_zoomFactor() const {
    double bw = bounds().size.width;
    if (bw == 0 || !std::isfinite(bw)) return 1;
    return float(frame().size.width / bw);
}

void GFGraphView::setBoundsAndFrame(DyRect b, float z) {
    // While frame and bounds disagree, the setBounds override must not push nodes around, so
    // validation is off until both are set. Callers that want it run _validateNodePositions
    // afterwards.
    disableValidation_ = true;
    setFrameSize(DySize{b.size.width * z, b.size.height * z});
    setBounds(b);
    disableValidation_ = false;
}

void GFGraphView::scrollClipTo(DyPoint origin, bool truncate) {
    KsScrollView* scroll = KsEnclosingScrollView(this);
    if (!scroll) return;
    KsClipView* clip = scroll->contentView();
    // `origin` is in this view's coordinates and the clip view scrolls in its own, so it is
    // converted before it is truncated.
    DyPoint o = clip->convertPointFromView(origin, this);
    if (truncate) o = DyPoint{std::trunc(o.x), std::trunc(o.y)};
    adjustScroll(clip->bounds());
    clip->scrollToPoint(o);
    scroll->reflectScrolledClipView();
}

// Does not alter the proposed rectangle; it uses the call to store centre and zoom in the graph,
// where setGraph finds them when the graph is opened again. The editor's notification is queued
// for idle time and not sent at each scroll step.
DyRect GFGraphView::adjustScroll(DyRect proposed) {
    if (graph_) {
        graph_->userInfo().set("scrolling", GFValueWithPoint(_centerPoint()));
        graph_->userInfo().set("zoomFactor", KsValue(_zoomFactor()));
        if (graphEditor_)
            KsNotificationQueue::defaultQueue().enqueue(
                KsNotification::make(GFGraphEditorViewCenterDidChangeNotification, graphEditor_),
                KsPostingStyle::WhenIdle);
    }
    return proposed;
}

void GFGraphView::_setCenterPoint(DyPoint p) {
    if (!finite(p)) return;
    DyRect v = _visibleRect();
    DyPoint c{DyRectGetMidX(v), DyRectGetMidY(v)};
    // A point within 3 frame units of the current centre counts as centred, which is 1.5 canvas
    // units at zoom 2. Scroll positions are truncated, so insisting on an exact match would cause
    // needless small scrolls.
    const double s = double(3.0f / _zoomFactor());
    if (containsHalfOpen(DyRectMake(c.x - s, c.y - s, 2 * s, 2 * s), p)) return;
    scrollClipTo(DyPoint{p.x - v.size.width / 2, p.y - v.size.height / 2}, true);
    _adjustFrame();
}

void GFGraphView::_setZoomFactor(float z, DyPoint centre) {
    // Turns away negative numbers and NaN. Zero passes and is raised to the minimum zoom.
    if (!(z >= 0)) return;
    z = std::clamp(z, float(kMinimumZoom), float(kMaximumZoom));
    setBoundsAndFrame(_visibleRect(), z);
    // Zooming out leaves a frame smaller than the clip view, which cannot scroll then: the canvas
    // grows around what is visible and held first, so that the centre can be reached.
    _adjustFrame();
    _setCenterPoint(centre);
    _adjustFrame();
    KsNotificationCenter::defaultCenter().post(GFGraphViewZoomDidChangeNotification, this);
}

void GFGraphView::_zoomWithSpeedFactor(float speed) {
    double bw = bounds().size.width;
    if (!(bw > 0)) return;
    // The step is added to the frame's width, not to the zoom: with a frame of 1000 over bounds of
    // 500, speed 5 adds 50 and the zoom goes from 2 to 2.1.
    float step = 10.0f * speed;
    _setZoomFactor(float((frame().size.width + step) / bw), _centerPoint());
}

void GFGraphView::_zoomToFitRect(DyRect a) {
    KsScrollView* scroll = KsEnclosingScrollView(this);
    if (DyRectEqualToRect(a, DyRect{}) || !scroll) return;
    a = DyRectInset(a, -kFitMargin, -kFitMargin);
    // In the clip view's coordinates the visible size does not depend on the present zoom, so the
    // ratios below are the new zoom itself. A clip of 800 by 600 and an area of 400 by 200 give 2
    // and 3; the smaller one, 2, shows the whole area.
    DyRect w = scroll->contentView()->convertRectFromView(_visibleRect(), this);
    float zx = float(w.size.width / a.size.width), zy = float(w.size.height / a.size.height);
    _setZoomFactor(std::min(zx, zy), DyPoint{DyRectGetMidX(a), DyRectGetMidY(a)});
}

void GFGraphView::_zoomToFitSelection() {
    DyRect s = _boundsForSelection();
    if (!DyRectEqualToRect(s, DyRect{})) _zoomToFitRect(s);
}

void GFGraphView::_cacheZoomState() {
    cachedCenter_ = _centerPoint();
    cachedZoomFactor_ = _zoomFactor();
}

void GFGraphView::_restoreZoomState() {
    // Zero means that nothing is cached. It is set again after restoring, so one _cacheZoomState
    // serves one restore.
    if (cachedZoomFactor_ == 0) return;
    _setZoomFactor(cachedZoomFactor_, cachedCenter_);
    cachedZoomFactor_ = 0;
}

// Fits the canvas around visible area, content and selection without moving what the user sees.
// The centre and visible size are read at the start, because the new frame shifts them.
void GFGraphView::_adjustFrame() {
    const DyRect b = bounds(), v = _visibleRect(), m = maxBounds(), s = _boundsForSelection();
    const DyPoint c = _centerPoint();
    const float z = _zoomFactor();
    // Margins in frame units, turned into canvas units by the zoom: at zoom 2 they are 15, 100 and
    // 1.5. The last one is the tolerance below which an edge is left alone.
    const double d = double(30.0f / z), dd = double(200.0f / z), t = double(3.0f / z);
    DyRect r = DyRectInset(unionCounting(unionCounting(DyRect{}, v), m), -d, -d);
    // An empty selection does not count as contained, so without a selection the early return
    // below is not taken and the canvas is laid out again.
    const bool contained = !DyRectIsEmpty(s) && DyRectContainsRect(r, s);
    if (!contained) {
        if (r.origin.x - d > DyRectGetMinX(s)) {
            r.origin.x -= d;
            r.size.width += d;
        }
        if (DyRectGetMaxX(r) - d > DyRectGetMaxX(s)) r.size.width += d;
        if (DyRectGetMinY(b) - d > DyRectGetMinY(s)) {
            r.origin.y -= d;
            r.size.height += d;
        } else if (DyRectGetMaxY(m) > DyRectGetMaxY(b) + d) {
            r.size.height += d;
        }
    }
    r = DyRectIntegral(DyRectInset(r, -dd, -dd));
    const DyRect bi = DyRectIntegral(b);
    const double diffs[4] = {DyRectGetMinX(bi) - DyRectGetMinX(r), DyRectGetMinY(bi) - DyRectGetMinY(r),
                             DyRectGetMaxX(bi) - DyRectGetMaxX(r), DyRectGetMaxY(bi) - DyRectGetMaxY(r)};
    bool off = false;
    for (double e : diffs) off = off || std::abs(std::trunc(e)) > t;
    if (contained && !off) return;
    setBoundsAndFrame(r, z);
    // Scrolls back to the centre noted at the start; the origin is not truncated, so repeated
    // adjustments do not make the view creep.
    scrollClipTo(DyPoint{c.x - v.size.width / 2, c.y - v.size.height / 2}, false);
    // setBoundsAndFrame suppressed validation, so nodes are brought inside the new bounds here.
    _validateNodePositions();
    setNeedsDisplay(true);
}

// Keeps a node at least 10 units inside the bounds. The lower edges are tested first, so a node
// too large for the canvas is held at its origin side. With bounds from 0, a node at 4 is moved to
// 10.
void GFGraphView::_validateNodePosition(GFNode* node) {
    if (disableValidation_) return;
    const DyRect b = boundsForNode(node), bb = bounds();
    const DyPoint p = positionOf(node);
    double x = b.origin.x, y = b.origin.y;
    if (DyRectGetMinX(bb) + 10 > b.origin.x)
        x = DyRectGetMinX(bb) + 10;
    else if (DyRectGetMaxX(b) > DyRectGetMaxX(bb) - 10)
        x = DyRectGetMaxX(bb) - 10 - b.size.width;
    if (DyRectGetMinY(bb) + 10 > b.origin.y)
        y = DyRectGetMinY(bb) + 10;
    else if (DyRectGetMaxY(b) > DyRectGetMaxY(bb) - 10)
        y = DyRectGetMaxY(bb) - 10 - b.size.height;
    // The correction is added to the stored position as a difference, and the result is truncated
    // even when no correction was needed: 12.7 becomes 12.
    setPosition(node, DyPoint{std::trunc(p.x + x - b.origin.x), std::trunc(p.y + y - b.origin.y)});
}

void GFGraphView::setBounds(DyRect b) {
    KsView::setBounds(b);
    if (graph_ && !disableValidation_) _performActionOnAllNodes(&GFGraphView::__validatePosition, nullptr);
}

bool GFGraphView::autoscroll(KsEvent* event) {
    // The answer is taken before the canvas is adjusted, so callers learn whether the scroll
    // itself moved something.
    const bool scrolled = KsView::autoscroll(event);
    _adjustFrame();
    return scrolled;
}

void GFGraphView::_validateNodePositions() {
    if (!graph_) return;
    const DyRect b = bounds();
    for (size_t i = 0; i < graph_->nodes().size(); ++i) {
        GFNode* node = graph_->nodes()[i];
        const KsDictionary* info = node->_userInfo();
        // A node without a readable position goes to the middle of the canvas, and not to (0, 0)
        // as positionOf would have it.
        if (!GFPointFromValue(info ? info->find("position") : nullptr))
            setPosition(node,
                        DyPoint{std::trunc(b.origin.x + b.size.width / 2), std::trunc(b.origin.y + b.size.height / 2)});
        _validateNodePosition(node);
    }
}

// Printing.

void GFGraphView::print() { _printWithInfo(KsPrintInfo::shared(), true); }

bool GFGraphView::knowsPageRange(size_t* first, size_t* count) const {
    if (first) *first = 1;
    if (count) *count = 1;
    return true;
}

// Prints the graph on one page through a temporary view. Content larger than the page is scaled
// down and centred, smaller content keeps its size. Fails without printing if the page has no
// printable area.
bool GFGraphView::_printWithInfo(const KsPrintInfo& info, bool showPanel, KsPrintOperation** lastOperation) {
    const DySize P = info.printableSize();
    if (!(P.width > 0 && P.height > 0)) return false;
    const DyRect m = maxBounds();
    Ref<GFGraphView> printView = makeRef<GFGraphView>(DyRectMake(0, 0, P.width, P.height));
    DyRect b;
    // For a page of 500 by 700 and content of 1000 by 700, kw is 2 and kh is 1, so the bounds
    // become 1000 by 1400: half size, with the content centred vertically.
    const double kw = m.size.width / P.width, kh = m.size.height / P.height;
    if (m.size.width > P.width && kw >= kh)
        b = DyRectMake(m.origin.x, m.origin.y + m.size.height / 2 - P.height * kw / 2, m.size.width, P.height * kw);
    else if (m.size.height > P.height && kh >= kw)
        b = DyRectMake(m.origin.x + m.size.width / 2 - P.width * kh / 2, m.origin.y, P.width * kh, m.size.height);
    else
        b = DyRectMake(m.origin.x + m.size.width / 2 - P.width / 2, m.origin.y + m.size.height / 2 - P.height / 2,
                       P.width, P.height);
    // Set before the print view has a graph. With one, the setBounds override would validate node
    // positions against the page and move the nodes of the real graph.
    printView->setBounds(b);
    // The graph keeps the undo manager it has: the print view hands on the same one.
    printView->_setUndoManager(undoManager_.get());
    printView->setGraph(graph_.get());
    printView->setDrawsBackground(false);
    printView->setDrawsShadows(false);
    // The print view draws the same nodes, so their selection marks would be printed. They are
    // saved first, cleared, and put back once the operation has run.
    _performActionOnAllNodes(&GFGraphView::__saveSelection, nullptr);
    _deselectAll();
    Ref<KsPrintOperation> operation = KsPrintOperation::make(printView.get(), info);
    operation->setShowsPrintPanel(showPanel);
    bool ok = operation->runOperation();
    _performActionOnAllNodes(&GFGraphView::__restoreSelection, nullptr);
    printView->setGraph(nullptr);
    if (lastOperation) {
        *lastOperation = operation.get();
        // The caller receives a reference of its own and has to release it.
        operation->retain();
    }
    return ok;
}

// Per-node operations.

size_t GFGraphView::_performActionOnNodes(NodeAction action, void* context, bool selectedOnly) {
    // Applies a member function to the nodes, last to first, and returns how many matched. A null
    // action just counts. The list is copied, so an action may change the graph's list without
    // upsetting the loop.
    if (!graph_) return 0;
    std::vector<GFNode*> nodes = graph_->nodes();
    size_t visited = 0;
    for (size_t i = nodes.size(); i-- > 0;) {
        GFNode* node = nodes[i];
        if (selectedOnly && !isSelected(node)) continue;
        ++visited;
        if (action) (this->*action)(node, context);
    }
    return visited;
}

void GFGraphView::__select(GFNode* node, void*) { node->userInfo().set(".selected", KsValue::null()); }
void GFGraphView::__deselect(GFNode* node, void*) { node->userInfo().remove(".selected"); }

void GFGraphView::__addToSelection(GFNode* node, void* rect) {
    // The context pointer is untyped: this action and the two after it expect a DyRect, while the
    // moving actions expect a DySize. A wrong pairing compiles without complaint.
    if (DyRectIntersectsRect(boundsForNode(node), *static_cast<DyRect*>(rect))) __select(node, nullptr);
}

void GFGraphView::__removeFromSelection(GFNode* node, void* rect) {
    if (DyRectIntersectsRect(boundsForNode(node), *static_cast<DyRect*>(rect))) __deselect(node, nullptr);
}

void GFGraphView::__unionRect(GFNode* node, void* rect) {
    auto* r = static_cast<DyRect*>(rect);
    DyRect b = boundsForNode(node);
    *r = DyRectIsEmpty(*r) ? b : DyRectUnion(*r, b);
}

void GFGraphView::__saveSelection(GFNode* node, void*) {
    if (isSelected(node))
        node->userInfo().set(".old-selected", KsValue::null());
    else
        node->userInfo().remove(".old-selected");
}

void GFGraphView::__restoreSelection(GFNode* node, void*) {
    const KsDictionary* info = node->_userInfo();
    if (info && info->contains(".old-selected"))
        __select(node, nullptr);
    else
        __deselect(node, nullptr);
}

void GFGraphView::__savePosition(GFNode* node, void*) {
    const KsDictionary* info = node->_userInfo();
    if (const KsValue* p = info ? info->find("position") : nullptr) node->userInfo().set(".old-position", *p);
}

void GFGraphView::__restorePosition(GFNode* node, void* offset) {
    const KsDictionary* info = node->_userInfo();
    const KsValue* old = info ? info->find(".old-position") : nullptr;
    if (!old) return;
    // Without an offset the saved value goes back exactly as it was. With one, the offset counts
    // from the saved position and not the current one, so truncation does not add up over a drag:
    // from 10, offsets of 0.6, 1.2 and 1.8 give 10, 11 and 11.
    if (!offset) {
        node->userInfo().set("position", *old);
        return;
    }
    DyPoint o = GFPointFromValue(old).value_or(DyPoint{0, 0});
    auto* d = static_cast<DySize*>(offset);
    setPosition(node, DyPoint{std::trunc(o.x + d->width), std::trunc(o.y + d->height)});
}

void GFGraphView::__move(GFNode* node, void* offset) {
    DyPoint p = positionOf(node);
    auto* d = static_cast<DySize*>(offset);
    setPosition(node, DyPoint{std::trunc(p.x + d->width), std::trunc(p.y + d->height)});
}

void GFGraphView::__undoableMove(GFNode* node, void* offset) {
    DyPoint p = positionOf(node);
    auto* d = static_cast<DySize*>(offset);
    // Set through the node's undoable path, unlike __move, which writes the position directly and
    // registers nothing.
    node->setUndoableValue(GFValueWithPoint(DyPoint{std::trunc(p.x + d->width), std::trunc(p.y + d->height)}),
                           "userInfo.position", true);
}

// Selection.

bool GFGraphView::_deselectAll() { return _performActionOnSelectedNodes(&GFGraphView::__deselect, nullptr) > 0; }

DyRect GFGraphView::_boundsForSelection() {
    DyRect r{};
    _performActionOnSelectedNodes(&GFGraphView::__unionRect, &r);
    return r;
}

// Renders the selected nodes at scale 1 into a new bitmap, together with the connections that have
// both ends selected. Returns null when nothing is selected or the bitmap cannot be made.
Ref<DyImage> GFGraphView::_imageForSelection() {
    if (!graph_) return nullptr;
    const DyRect s = _boundsForSelection();
    const double z = 1;
    size_t w = size_t(std::ceil(s.size.width * z)), h = size_t(std::ceil(s.size.height * z));
    if (w == 0 || h == 0) return nullptr;
    Ref<DyContext> c = DyBitmapContextCreate(nullptr, w, h, 8, 0, DyColorSpaceCreateDeviceRGB().get(),
                                             kDyImageAlphaPremultipliedFirst | kDyBitmapByteOrder32Little);
    if (!c) return nullptr;
    std::vector<GFNode*> nodes;
    for (GFNode* node : graph_->nodes())
        if (isSelected(node)) nodes.push_back(node);
    std::vector<GFConnection*> connections;
    for (GFConnection* k : graph_->connections()) {
        GFPort *source = k->sourcePort(), *destination = k->destinationPort();
        if (source && destination && source->node() && destination->node() && isSelected(source->node()) &&
            isSelected(destination->node()))
            connections.push_back(k);
    }
    DyContextClearRect(c.get(), DyRectMake(0, 0, double(w), double(h)));
    // The bitmap's y axis points up and the view's down, so the drawing is flipped; the last
    // translation brings the selection's corner to the top left of the image.
    DyContextTranslateCTM(c.get(), 0, s.size.height * z);
    DyContextScaleCTM(c.get(), z, -z);
    DyContextTranslateCTM(c.get(), -s.origin.x, -s.origin.y);
    DyContextSetAlpha(c.get(), 0.75);
    // The transparency layer applies the alpha to the finished picture. Without it each shape
    // would be translucent by itself and connections would show through the nodes.
    DyContextBeginTransparencyLayer(c.get(), nullptr);
    KsView::drawWithContext(c.get(), [&] { _drawGraph(s, nullptr, 0, nodes, connections); });
    DyContextEndTransparencyLayer(c.get());
    return DyBitmapContextCreateImage(c.get());
}

GFNode* GFGraphView::_nodeAtPosition(DyPoint point, DyRect* outBounds) {
    if (!graph_) return nullptr;
    std::vector<GFNode*> nodes = graph_->nodes();
    for (size_t i = nodes.size(); i-- > 0;) {
        DyRect b = boundsForNode(nodes[i]);
        if (containsHalfOpen(b, point)) {
            if (outBounds) *outBounds = b;
            return nodes[i];
        }
    }
    return nullptr;
}

// Moves the focus between nodes; null just clears it. The old node can refuse and keep it. If the
// new node refuses at the last step, the old one has already resigned and no node has the focus.
bool GFGraphView::_setFirstResponderNode(GFNode* node) {
    if (node && !_nodeAcceptsFirstResponder(node)) return false;
    if (firstResponder_) {
        if (!_nodeResignsFirstResponder(firstResponder_)) return false;
        setNeedsDisplayForNode(firstResponder_);
        firstResponder_ = nullptr;
    }
    if (!node) return true;
    if (!_nodeBecomesFirstResponder(node)) return false;
    setNeedsDisplayForNode(node);
    firstResponder_ = node;
    return true;
}

// Tells _saveState what to copy: selected nodes, connections with both ends selected, and
// published ports whose original port sits on a selected node. Any other item raises.
bool GFGraphView::__selectionFilter(KsObject* item) const {
    if (auto* node = ksCast<GFNode>(item)) return isSelected(node);
    if (auto* connection = ksCast<GFConnection>(item)) {
        GFPort *source = connection->sourcePort(), *destination = connection->destinationPort();
        return source && destination && source->node() && destination->node() && isSelected(source->node()) &&
               isSelected(destination->node());
    }
    if (auto* port = ksCast<GFPort>(item); port && (port->_flags() & GFPort::kPublishedPort)) {
        GFPort* original = port->originalPort();
        return original && original->node() && isSelected(original->node());
    }
    GFThrowException(this, "__selectionFilter:", KsInternalInconsistencyException, "Inconsistent state");
}

void GFGraphView::_writeSelectionToState(KsDictionary* state, DyPoint from) {
    if (!state)
        GFThrowException(this, "_writeSelectionToState:fromPoint:", KsGenericException,
                         "Argument \"%s\" cannot be null", "state");
    if (!graph_ || !graph_->_saveState(
                       *state, [this](KsObject* item) { return __selectionFilter(item); }, false))
        GFThrowException(this, "_writeSelectionToState:fromPoint:", KsGenericException, "Cannot save items to state");
    state->set(GFGraphViewPositionKey, KsValue(KsStringFromPoint(from)));
}

bool GFGraphView::_readSelectionFromState(const KsDictionary* state, DyPoint to) {
    static constexpr const char* selector = "_readSelectionFromState:toPoint:";
    if (!state) GFThrowException(this, selector, KsGenericException, "Argument \"%s\" cannot be null", "state");
    // Checked before anything is added, so that a refused state leaves the graph as it was.
    const std::string* text = state->findString(GFGraphViewPositionKey);
    std::optional<DyPoint> saved = text ? KsPointFromString(*text) : std::nullopt;
    if (!saved || !finite(*saved) || !finite(to) || !plainWithin(KsValue(*state), kMaxSelectionStateDepth))
        GFThrowException(this, selector, KsInternalInconsistencyException, "Inconsistent state");
    if (!graph_) return false;
    // The nodes, their connections and the move to the target point are undone in one step.
    GFUndoGroup group(undoManager_.get());
    // Remembers the nodes present before loading, because that is how the new ones are recognised
    // and selected afterwards.
    std::unordered_set<const GFNode*> existing;
    for (GFNode* node : graph_->nodes()) existing.insert(node);
    _deselectAll();
    bool ok = graph_->_loadState(*state);
    for (GFNode* node : graph_->nodes())
        if (!existing.count(node)) __select(node, nullptr);
    // A selection copied from (100, 100) and dropped at (150, 120) moves by (50, 20). Only the new
    // nodes are selected by now, so existing ones stay where they are.
    DySize d{to.x - saved->x, to.y - saved->y};
    _performActionOnSelectedNodes(&GFGraphView::__move, &d);
    KsNotificationCenter::defaultCenter().post(GFGraphViewSelectionDidChangeNotification, this);
    return ok;
}

KsBytes GFGraphView::_archivedSelectionFromPoint(DyPoint from) {
    KsDictionary state;
    _writeSelectionToState(&state, from);
    Ref<KsKeyedArchiver> archiver = makeRef<KsKeyedArchiver>();
    archiver->encodeObject(KsValue(state), "state");
    std::optional<KsBytes> data = archiver->encodedData();
    if (!data)
        GFThrowException(this, "_writeSelectionToArchiver:fromPoint:", KsGenericException,
                         "Cannot save items to state");
    return *data;
}

namespace {
// May be null, in which case a failed paste is written to the log instead of being shown.
std::atomic<GFAlertFunction> gAlert{nullptr};
}  // namespace

void GFSetAlertFunction(GFAlertFunction alert) { gAlert.store(alert); }

void GFGraphView::_writeSelectionToPasteboard(KsPasteboard* pasteboard, DyPoint from) {
    if (!pasteboard) return;
    // Archived before the pasteboard is touched, so if archiving raises, the former contents are
    // still there.
    KsBytes data = _archivedSelectionFromPoint(from);
    pasteboard->declareTypes({"GFNodes"}, this);
    pasteboard->setData(std::move(data), "GFNodes");
}

void GFGraphView::_readSelectionFromPasteboard(KsPasteboard* pasteboard, DyPoint to) {
    const KsBytes* data = pasteboard ? pasteboard->dataForType("GFNodes") : nullptr;
    if (!data)
        GFThrowException(this, "_readSelectionFromPasteboard:toPoint:", KsGenericException,
                         "Cannot restore items from pasteboard");
    // The bytes belong to the pasteboard, so a copy is used for the length of the read.
    KsBytes copy = *data;
    // False means a partial read, which the user is told about; data that cannot be used at all
    // raises an exception instead.
    if (_readSelectionFromArchive(copy, to)) return;
    std::string title = GFInterfaceText("PasteboardFailure_Title"),
                message = GFInterfaceText("PasteboardFailure_Message"),
                button = GFInterfaceText("PasteboardFailure_Button");
    if (GFAlertFunction alert = gAlert.load())
        alert(title, message, button);
    else
        KsLogWrite(KsLogLevel::Warning, title + ": " + message);
}

bool GFGraphView::_readSelectionFromArchive(std::span<const uint8_t> data, DyPoint to) {
    static constexpr const char* selector = "_readSelectionFromPasteboard:toPoint:";
    // The size is checked before any decoding, so an oversized archive costs no work.
    if (data.size() > kMaxSelectionArchiveBytes)
        GFThrowException(this, selector, KsGenericException, "Cannot restore items from pasteboard");
    Ref<KsKeyedUnarchiver> unarchiver = KsKeyedUnarchiver::make(data);
    if (!unarchiver) GFThrowException(this, selector, KsGenericException, "Cannot restore items from pasteboard");
    // Has to be set before the state is decoded, as it governs what the decoding accepts. Success
    // is judged afterwards, by failed() and by the result being a dictionary.
    unarchiver->setAllowedClasses({});
    KsValue state = unarchiver->decodeObjectForKey("state");
    const KsDictionary* dictionary = state.getIfDictionary();
    if (unarchiver->failed() || !dictionary)
        GFThrowException(this, selector, KsGenericException, "Cannot restore items from pasteboard");
    // Whatever application wrote the archive, a graph in safe mode makes only the classes marked
    // safe from it; the others are left out and the read is partial.
    GFSafeModeLoading safe(graph_.get());
    return _readSelectionFromState(dictionary, to);
}

// Enters safe mode for the lifetime of this object if the graph is a patch in safe mode. A null
// graph or one of another type fails the cast and changes nothing.
GFSafeModeLoading::GFSafeModeLoading(const GFGraph* graph) {
    const auto* patch = dynamic_cast<const VXPatch*>(graph);
    raised_ = patch && patch->inSafeMode();
    if (raised_) EnterSafeMode();
}

GFSafeModeLoading::~GFSafeModeLoading() {
    // Uses the remembered flag and does not ask the patch again, so that entering and leaving stay
    // paired even if the patch's mode changed in between.
    if (raised_) ExitSafeMode();
}
