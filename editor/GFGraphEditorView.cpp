/*
 * Hosts one graph in a scroll view and swaps the document view when a graph asks for another view
 * class. The editor keeps no pointer to the graph view: graphView() reads it back from the scroll
 * view at each call, so the scroll view must exist before _setGraphView runs. _setGraphView is the
 * one place that installs a view, and it moves the back link and the relayed notifications along
 * with it. Double clicks in a linked node library arrive as a notification and end in
 * GFAddNodeWithName, which places, adds and selects the new node.
 */
#include "editor/GFGraphEditorView.h"

#include <cmath>

#include "editor/GFGraphEditorInspector.h"
#include "editor/GFNodeManagerView.h"
#include "graph/GFException.h"
#include "graph/GFNodeManager.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsWindow.h"
#include "runtime/VXPatch.h"

const char* const GFGraphEditorViewGraphDidChangeNotification = "GFGraphEditorViewGraphDidChangeNotification";
const char* const GFGraphEditorViewContentDidChangeNotification = "GFGraphEditorViewContentDidChangeNotification";
const char* const GFGraphEditorViewSelectionDidChangeNotification = "GFGraphEditorViewSelectionDidChangeNotification";

KS_DEFINE_CLASS(GFGraphEditorView, KsView, nullptr)

namespace {
void beep() {
    if (KsApplication* app = KsApplication::shared()) app->beep();
}

// A graph view of `cls` (null: the plain one) with `frame`.
Ref<GFGraphView> makeGraphView(KsClass* cls, DyRect frame, const GFReceiver& receiver) {
    Ref<GFGraphView> view;
    if (!cls || cls == GFGraphView::staticClass()) {
        view = GFGraphView::make(frame);
    } else if (Ref<KsObject> object = cls->createInstance()) {
        // An instance that is not a graph view casts to null, just like a class that creates
        // nothing; both fall through to the raise below, so callers need no null test.
        view = Ref<GFGraphView>(dynamic_cast<GFGraphView*>(object.get()));
        if (view) view->setFrame(frame);
    }
    if (!view) GFThrowException(receiver, "_setGraphView:", KsGenericException, "Object creation failed");
    return view;
}
}  // namespace

bool GFGraphAcceptsNodeClass(const GFGraph* graph, const GFNode* node) {
    const auto* patch = dynamic_cast<const VXPatch*>(graph);
    // Graphs that are not patches have no safe mode here and take any node.
    if (!patch || !patch->inSafeMode()) return true;
    const VXPatchClassRecord* record = VXPatchClassRecord::of(node->ksClass());
    // In safe mode a class without a record is refused like one recorded as not safe.
    return record && record->isSafe();
}

GFNode* GFAddNodeWithName(GFGraphView* view, const std::string& name, DyPoint centre) {
    GFGraph* graph = view ? view->graph() : nullptr;
    if (!graph) return nullptr;
    Ref<GFNode> node = GFNodeManager::instantiateNodeWithName(name);
    if (!node || !GFGraphAcceptsNodeClass(graph, node.get())) return nullptr;
    DySize size = view->_sizeForNode(node.get());
    // The stored position is a corner, so half the node's size is taken off the centre, and the
    // floor keeps it on whole units: centre (100, 50) with size 75 x 31 gives (62, 34). It is set
    // before the node joins the graph, so the graph never holds it without a position.
    node->userInfo().set("position", GFValueWithPoint(DyPoint{std::floor(centre.x - size.width / 2),
                                                              std::floor(centre.y - size.height / 2)}));
    // Only the new node has been touched up to here, so a refusal leaves the selection as it was.
    if (!graph->addNode(node.get())) return nullptr;
    view->_deselectAll();
    view->__select(node.get(), nullptr);
    view->_setFirstResponderNode(node.get());
    view->setNeedsDisplay(true);
    // Posted once, after the whole selection change; an editor observing this view posts it again
    // under its own name.
    KsNotificationCenter::defaultCenter().post(GFGraphViewSelectionDidChangeNotification, view);
    return node.get();
}

GFGraphEditorView::GFGraphEditorView(DyRect frame) : KsView(frame) {
    finishInitialization();
    // The plain view goes in at once because most accessors use graphView() without a null test.
    _setGraphView(makeGraphView(nullptr, scroll_->bounds(), this).get());
}

GFGraphEditorView::~GFGraphEditorView() {
    // The observer blocks capture a bare this, so they must go before the editor does. The graph
    // view may be held elsewhere and outlive the editor, hence the cleared back link.
    KsNotificationCenter::defaultCenter().removeObserver(this);
    if (GFGraphView* view = graphView()) view->_setGraphEditor(nullptr);
}

void GFGraphEditorView::finishInitialization() {
    scroll_ = KsScrollView::make(bounds());
    scroll_->setDrawsBackground(false);
    scroll_->setBorderType(KsBezelBorder);
    scroll_->setHasVerticalScroller(true);
    scroll_->setAutoresizingMask(KsViewWidthSizable | KsViewHeightSizable);
    addSubview(scroll_.get());
}

Ref<GFGraphEditorView> GFGraphEditorView::makeWithCoder(KsCoder& coder) {
    if (!coder.allowsKeyedCoding())
        GFThrowException(GFGraphEditorView::staticClass(), "initWithCoder:", KsInvalidArchiveOperationException,
                         "Only supports KsKeyedUnarchiver decoders");
    KsBoxed frame = coder.decodeRectForKey("frame");
    Ref<GFGraphEditorView> editor =
        makeRef<GFGraphEditorView>(DyRectMake(frame.v[0], frame.v[1], frame.v[2], frame.v[3]));
    editor->setAutoresizesSubviews(true);
    if (!coder.containsValueForKey("graphView"))
        GFThrowException(GFGraphEditorView::staticClass(), "initWithCoder:", KsGenericException,
                         "Object creation failed");
    Ref<GFGraphView> view = GFGraphView::makeWithCoder(coder);
    // Replaces the plain view that the constructor installed. Going through _setGraphView instead
    // of setGraph means no graph notification is posted while decoding.
    editor->_setGraphView(view.get());
    return editor;
}

void GFGraphEditorView::encodeWithCoder(KsCoder& coder) const {
    if (!coder.allowsKeyedCoding())
        GFThrowException(this, "encodeWithCoder:", KsInvalidArchiveOperationException,
                         "Only supports KsKeyedArchiver coders");
    DyRect f = frame();
    coder.encodeRect(f.origin.x, f.origin.y, f.size.width, f.size.height, "frame");
    // The graph view keeps its own keys beside a marker that it is there.
    coder.encodeBool(true, "graphView");
    graphView()->encodeWithCoder(coder);
}

GFGraph* GFGraphEditorView::graph() const { return graphView()->graph(); }

// Null while the scroll view has no graph view as its document, as during the first _setGraphView
// call from the constructor.
GFGraphView* GFGraphEditorView::graphView() const { return dynamic_cast<GFGraphView*>(scroll_->documentView()); }

void GFGraphEditorView::setGraph(GFGraph* graph) {
    GFGraphView* current = graphView();
    if (current->graph() == graph) return;
    if (graph) {
        KsClass* cls = _graphViewClassForGraph(graph);
        if (!cls) cls = GFGraphView::staticClass();
        // Checked before anything changes, so a raise leaves the editor showing its old graph.
        if (!cls->isSubclassOf(GFGraphView::staticClass()))
            GFThrowException(this, "setGraph:", KsGenericException, "%@ is not a subclass of GFGraphView", cls->name());
        // The classes must match exactly; a view of a subclass is replaced too. A null graph skips
        // this block and keeps the current view.
        if (current->ksClass() != cls) {
            Ref<GFGraphView> view = makeGraphView(cls, current->bounds(), this);
            view->setGridStep(current->gridStep());
            KsRGBA grid = current->gridColor(), background = current->backgroundColor();
            view->setGridColor(&grid);
            view->setBackgroundColor(&background);
            view->setTooltipDelay(current->tooltipDelay());
            view->setDrawsShadows(current->drawsShadows());
            // The old view lets go of its graph before it is replaced, so anyone still holding
            // that view does not keep a second canvas on the graph.
            current->setGraph(nullptr);
            _setGraphView(view.get());
        }
    }
    // Read again, since the swap may have left current pointing at the replaced view.
    graphView()->setGraph(graph);
    KsNotificationCenter::defaultCenter().post(GFGraphEditorViewGraphDidChangeNotification, this);
}

void GFGraphEditorView::_setGraphView(GFGraphView* view) {
    if (GFGraphView* old = graphView()) old->_setGraphEditor(nullptr);
    scroll_->setDocumentView(view);
    view->_setGraphEditor(this);
    KsNotificationCenter& center = KsNotificationCenter::defaultCenter();
    // Removed by name, whichever view they were registered for. Otherwise each swap would leave
    // the previous view's observer in place, and its changes would still be relayed as this
    // editor's.
    center.removeObserver(this, std::string(GFGraphViewContentDidChangeNotification));
    center.removeObserver(this, std::string(GFGraphViewSelectionDidChangeNotification));
    center.addObserver(this, std::string(GFGraphViewContentDidChangeNotification), view, [this](const KsNotification&) {
        KsNotificationCenter::defaultCenter().post(GFGraphEditorViewContentDidChangeNotification, this);
    });
    center.addObserver(
        this, std::string(GFGraphViewSelectionDidChangeNotification), view, [this](const KsNotification&) {
            KsNotificationCenter::defaultCenter().post(GFGraphEditorViewSelectionDidChangeNotification, this);
        });
}

void GFGraphEditorView::setEditorCenter(DyPoint point) {
    DyPoint old = editorCenter();
    if (point.x != old.x || point.y != old.y) graphView()->_setCenterPoint(point);
    // The centre is read back and compared with the old one, so a request that leaves the view
    // where it was posts nothing.
    DyPoint now = editorCenter();
    if (now.x != old.x || now.y != old.y)
        KsNotificationCenter::defaultCenter().post(GFGraphEditorViewCenterDidChangeNotification, this);
}

DySize GFGraphEditorView::editorSize() const {
    GFGraphView* view = graphView();
    return view ? view->bounds().size : DySize{0, 0};
}

void GFGraphEditorView::setEditorSize(DySize size) {
    // Written as a test for positive sides, so a NaN side is ignored as well.
    if (size.width > 0 && size.height > 0) graphView()->setBoundsSize(size);
}

void GFGraphEditorView::setNodeManager(GFNodeManagerView* manager) {
    if (manager == nodeManager_.get()) return;
    KsNotificationCenter& center = KsNotificationCenter::defaultCenter();
    // The old library is unlinked first, also when the new one is null; after that its double
    // clicks no longer add nodes here.
    center.removeObserver(this, std::string(GFNodeManagerViewInstantiateNodeNotification));
    nodeManager_ = Ref<GFNodeManagerView>(manager);
    if (manager)
        center.addObserver(this, std::string(GFNodeManagerViewInstantiateNodeNotification), manager,
                           [this](const KsNotification& n) { __instantiateNode(n); });
}

void GFGraphEditorView::__instantiateNode(const KsNotification& notification) {
    const std::string* name = notification.userInfo().findString(GFNodeNamePboardType);
    GFGraphView* view = graphView();
    if (!name || !GFAddNodeWithName(view, *name, view->_centerPoint())) return beep();
    // The keyboard focus moves to the canvas only after a node was added; a failed attempt beeps
    // and leaves it alone.
    if (KsWindow* w = window()) w->makeFirstResponder(view);
}

void GFGraphEditorView::showGraphEditorInspector() {
    GFGraphEditorInspector* inspector = GFGraphEditorInspector::sharedInspector();
    inspector->show();
    inspector->setGraphEditor(this);
}

// A translucent background must report false, or what lies behind the editor would not be drawn.
bool GFGraphEditorView::isOpaque() const { return backgroundColor().a >= 1.0; }

// The frame is taken straight from the bounds and the old size is ignored, so repeated resizing
// cannot build up rounding errors.
void GFGraphEditorView::resizeSubviewsWithOldSize(DySize) { scroll_->setFrame(bounds()); }

void GFGraphEditorView::viewDidMoveToWindow() {
    // An opaque window would not let a translucent editor background show what is behind it. The
    // window is null when the view has been taken out of one.
    if (KsWindow* w = window()) w->setOpaque(false);
}
