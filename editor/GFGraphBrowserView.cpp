/*
 * Feeds a column browser from a graph hierarchy and keeps its selection, the current node and a
 * linked editor in step. The browser asks for rows and cells column by column, and each answer is
 * worked out anew by walking the selected rows down from the root. A click goes through
 * _selectItem to _setCurrentNode, which passes the graph to the editor and posts a notification. A
 * change in the editor comes back through setCurrentNode, where the test for an unchanged node
 * ends the round trip. State changes inside the root go to _graphUpdated, which selects the path
 * again.
 */
#include "editor/GFGraphBrowserView.h"

#include "editor/GFGraphPathView.h"
#include "editor/GFInterfaceText.h"
#include "graph/GFException.h"
#include "platform/Ks/plist/KsKeyedArchiver.h"
#include "platform/KsApp/KsInterfaceRegistry.h"
#include "platform/KsApp/KsPasteboard.h"

KS_DEFINE_CLASS(GFGraphBrowserView, KsView, nullptr)

namespace {
// Run by loadInterface from the constructor. The container carries the browser only until the
// constructor moves it into the view, and the action name set here is the one performAction
// answers to.
void buildBrowserView(GFGraphBrowserView& owner, KsInterfaceContents& contents) {
    Ref<KsView> container = KsView::make(DyRect{{0, 0}, {450, 200}});
    Ref<KsBrowser> browser = KsBrowser::make(DyRect{{0, 0}, {450, 200}});
    browser->setAutoresizingMask(KsViewWidthSizable | KsViewHeightSizable);
    browser->setDelegate(&owner);
    browser->setTarget(&owner);
    browser->setAction("_selectItem:");
    container->addSubview(browser.get());
    owner.inside_ = container;
    owner.browser_ = browser;
    contents.add(container);
}

void registerInterfaces() { GFGraphBrowserView::registerInterfaces(); }
}  // namespace
KS_REGISTER_INTERFACES(registerInterfaces)

void GFGraphBrowserView::registerInterfaces() {
    KsInterfaceRegistry::registerInterfaceFor<GFGraphBrowserView>("GFGraphBrowserView", &buildBrowserView);
}

GFGraphBrowserView::GFGraphBrowserView(DyRect frame) : KsView(frame) {
    // browser_ is tested as well, since it is the outlet the builder has to fill and the lines
    // below use it.
    if (!KsInterfaceRegistry::loadInterface("GFGraphBrowserView", this) || !browser_)
        GFThrowException(this, "_finishInitialization", KsGenericException, "Cannot find nib file");
    browser_->removeFromSuperviewWithoutNeedingDisplay();
    browser_->setFrame(bounds());
    addSubview(browser_.get());
    inside_ = nullptr;
    // With no sender given, state changes of every object arrive here. A sender that is not a
    // graph becomes null in the cast, and _graphUpdated ignores it.
    KsNotificationCenter::defaultCenter().addObserver(
        this, std::string(GFStateDidChangeNotification), nullptr,
        [this](const KsNotification& n) { _graphUpdated(dynamic_cast<GFGraph*>(n.object())); });
}

// The observer blocks capture this view's address, so they must be gone before the view is. The
// browser is reference counted and may outlive it, hence the cleared delegate.
GFGraphBrowserView::~GFGraphBrowserView() {
    KsNotificationCenter::defaultCenter().removeObserver(this);
    if (browser_) browser_->setDelegate(nullptr);
}

bool GFGraphBrowserView::_isGraph(const GFNode* node) const { return GFIsBrowsableGraph(node); }

// Counts with the same filter that _nodeFromGraph and _indexForNode apply. The three must agree,
// or rows would stand for the wrong nodes.
size_t GFGraphBrowserView::_nodesCountInGraph(const GFGraph* graph) const {
    if (!graph) return 0;
    if (displayNodes_) return graph->nodes().size();
    size_t n = 0;
    for (GFNode* node : graph->nodes()) n += _isGraph(node);
    return n;
}

// The index counts listed nodes, not positions in the graph. If a graph holds a plain node, graph
// A and graph B, index 1 is graph A while every node is listed, but graph B when only graphs are.
GFNode* GFGraphBrowserView::_nodeFromGraph(const GFGraph* graph, size_t index) const {
    if (!graph) return nullptr;
    size_t i = 0;
    for (GFNode* node : graph->nodes()) {
        if (!displayNodes_ && !_isGraph(node)) continue;
        if (i++ == index) return node;
    }
    return nullptr;
}

int64_t GFGraphBrowserView::_indexForNode(const GFNode* node, const GFGraph* graph) const {
    if (!graph) return -1;
    int64_t i = 0;
    for (GFNode* n : graph->nodes()) {
        if (!displayNodes_ && !_isGraph(n)) continue;
        if (n == node) return i;
        ++i;
    }
    return -1;
}

// Column 0 is the root whatever its selection. For column 2 the walk takes the row selected in
// column 1 from the root's nodes, then the row selected in column 2 from that node's. A column
// without a selection, or a node that is no graph, ends it with null.
GFNode* GFGraphBrowserView::_selectedNodeAtColumn(int64_t column) const {
    if (!root_ || column < 0) return nullptr;
    GFNode* node = root_.get();
    for (int64_t c = 1; c <= column && node; ++c) {
        int64_t row = browser_->selectedRowInColumn(c);
        auto* graph = dynamic_cast<GFGraph*>(node);
        node = row >= 0 && graph ? _nodeFromGraph(graph, static_cast<size_t>(row)) : nullptr;
    }
    return node;
}

int64_t GFGraphBrowserView::browserNumberOfRowsInColumn(KsBrowser*, int64_t column) {
    if (column == 0) return root_ ? 1 : 0;
    auto* graph = dynamic_cast<GFGraph*>(_selectedNodeAtColumn(column - 1));
    return graph && _isGraph(graph) ? static_cast<int64_t>(_nodesCountInGraph(graph)) : 0;
}

void GFGraphBrowserView::browserWillDisplayCell(KsBrowser*, KsBrowserCell& cell, int64_t row, int64_t column) {
    GFNode* node = nullptr;
    if (column == 0) {
        node = root_.get();
    } else {
        auto* graph = dynamic_cast<GFGraph*>(_selectedNodeAtColumn(column - 1));
        node = _nodeFromGraph(graph, static_cast<size_t>(row));
    }
    if (!node) return;
    const KsDictionary* info = node->_userInfo();
    if (node == root_.get() && !(info && info->contains("name")))
        cell.title = GFInterfaceTextWithObject("Browser_RootGraphName", GFNameForNode(node));
    else
        cell.title = GFNameForNode(node);
    // The cast relies on _isGraph being tested first. An override of _isGraph must therefore
    // accept GFGraph objects only; _setPathWithBuffer depends on the same rule.
    if (displayNodes_)
        cell.leaf = !_isGraph(node) || static_cast<const GFGraph*>(node)->nodes().empty();
    else
        cell.leaf = false;
}

bool GFGraphBrowserView::_getPathFromGraph(GFGraph* graph, GFNode* target, std::vector<GFNode*>& path) const {
    return GFFindPathToNode(graph, target, path, [this](const GFNode* n) { return _isGraph(n); });
}

// Selects from left to right, because the rows of a column depend on the selection before it. For
// the path A, B it selects the root in column 0, A in column 1 and B in column 2. It stops at a
// node that is not listed and returns the deepest one reached, which can be an ancestor of the
// node wanted.
GFNode* GFGraphBrowserView::_setPathWithBuffer(const std::vector<GFNode*>& path) {
    // The keyboard focus moves along only if it was on the selected column; otherwise it is left
    // where the user put it.
    bool focused = browser_->focusedColumn() >= 0 && browser_->focusedColumn() == browser_->selectedColumn();
    browser_->selectRow(0, 0);
    if (focused) browser_->setFocusedColumn(0);
    GFNode* last = root_.get();
    GFGraph* parent = root_.get();
    int64_t column = 1;
    for (GFNode* n : path) {
        int64_t row = _indexForNode(n, parent);
        if (row < 0) break;
        browser_->selectRow(row, column);
        if (focused) browser_->setFocusedColumn(column);
        last = n;
        if (!_isGraph(n)) break;
        parent = static_cast<GFGraph*>(n);
        ++column;
    }
    return last;
}

void GFGraphBrowserView::_setCurrentNode(GFNode* node) {
    if (node == current_.get()) return;
    // Stored before the editor is told: if the editor reports the new graph back, setCurrentNode
    // finds it already current and returns. A node that is no graph gives the editor null, which
    // __graphDidChange ignores.
    current_ = Ref<GFNode>(node);
    if (editor_) editor_->setGraph(dynamic_cast<GFGraph*>(node));
    KsNotificationCenter::defaultCenter().post(GFGraphBrowserViewNodeDidSelectNotification, this);
}

void GFGraphBrowserView::setCurrentNode(GFNode* node) {
    if (!node) GFThrowException(this, "setCurrentNode:", KsGenericException, "Argument \"%s\" cannot be null", "node");
    if (node == current_.get() || !root_) return;
    if (node == root_.get()) {
        browser_->selectRow(0, 0);
        return _setCurrentNode(node);
    }
    std::vector<GFNode*> path;
    if (_getPathFromGraph(root_.get(), node, path)) _setCurrentNode(_setPathWithBuffer(path));
}

// With no column selected the index is negative, the lookup gives null, and the current node
// becomes null.
void GFGraphBrowserView::_selectItem() {
    if (root_) _setCurrentNode(_selectedNodeAtColumn(browser_->selectedColumn()));
}

void GFGraphBrowserView::setRootGraph(GFGraph* graph) {
    if (graph == root_.get()) return;
    if (graph && !_isGraph(graph))
        GFThrowException(this, "setRootGraph:", KsGenericException, "\"graph\" must be a graph");
    root_ = Ref<GFGraph>(graph);
    browser_->reloadColumn(0);
    browser_->selectRow(0, 0);
    // Set directly rather than through _setCurrentNode, which would return early if the new root
    // was already the current node, as when a subgraph being browsed becomes the root. The
    // notification goes out in that case too.
    current_ = Ref<GFNode>(graph);
    KsNotificationCenter::defaultCenter().post(GFGraphBrowserViewNodeDidSelectNotification, this);
    if (editor_) editor_->setGraph(graph);
}

void GFGraphBrowserView::setGraphEditor(GFGraphEditorView* editor) {
    if (editor == editor_.get()) return;
    KsNotificationCenter& center = KsNotificationCenter::defaultCenter();
    center.removeObserver(this, std::string(GFGraphEditorViewGraphDidChangeNotification));
    editor_ = Ref<GFGraphEditorView>(editor);
    // Linking an editor leaves only graphs listed, which can move the current node from a plain
    // node up to its graph. The editor is therefore given current_ after this step, and observed
    // only once it has its graph.
    _setDisplayNodes(!editor);
    if (!editor) return;
    editor->setGraph(dynamic_cast<GFGraph*>(current_.get()));
    center.addObserver(this, std::string(GFGraphEditorViewGraphDidChangeNotification), editor,
                       [this](const KsNotification&) { __graphDidChange(); });
}

void GFGraphBrowserView::__graphDidChange() {
    if (GFGraph* graph = editor_ ? editor_->graph() : nullptr) setCurrentNode(graph);
}

void GFGraphBrowserView::_setDisplayNodes(bool on) {
    if (on == displayNodes_) return;
    displayNodes_ = on;
    _graphUpdated(root_.get());
}

// Selects the path to the current node again after a change. If that node can no longer be reached
// from the root, the root becomes current.
void GFGraphBrowserView::_graphUpdated(GFGraph* graph) {
    if (!root_ || !graph || !GFGraphIsInside(graph, root_.get())) return;
    if (current_.get() == root_.get()) {
        browser_->reloadColumn(0);
        browser_->selectRow(0, 0);
        return;
    }
    std::vector<GFNode*> path;
    if (current_ && _getPathFromGraph(root_.get(), current_.get(), path))
        return _setCurrentNode(_setPathWithBuffer(path));
    browser_->selectRow(0, 0);
    _setCurrentNode(root_.get());
}

void GFGraphBrowserView::copy() {
    if (!current_) return;
    std::optional<KsBytes> data = KsKeyedArchiver::archivedDataWithRootObject(KsValue(current_));
    // A node that cannot be archived leaves the pasteboard as it was.
    if (!data) return;
    KsPasteboard* pb = KsPasteboard::generalPasteboard();
    pb->declareTypes({"GFNode_Archived"}, this);
    pb->setData(std::move(*data), "GFNode_Archived");
}

void GFGraphBrowserView::deleteCurrent() {
    if (!current_ || current_.get() == root_.get()) return;
    // Keeps the node alive, since setCurrentNode replaces the reference in current_. The parent is
    // made current before the removal, so browser and editor have left the node by the time it
    // goes.
    Ref<GFNode> node = current_;
    GFGraph* parent = node->graph();
    if (!parent) return;
    setCurrentNode(parent);
    parent->removeNode(node.get());
}

void GFGraphBrowserView::cut() {
    copy();
    deleteCurrent();
}

bool GFGraphBrowserView::validateMenuItem(const KsMenuItem* item) const {
    if (!editor_) return true;
    const std::string& a = item->action();
    if (a == "delete:" || a == "cut:") return current_ && current_.get() != root_.get();
    return true;
}

void GFGraphBrowserView::keyDown(KsEvent* event) {
    if (event->keyCode() == kDeleteKeyCode && current_ && current_.get() != root_.get()) return deleteCurrent();
    KsView::keyDown(event);
}

bool GFGraphBrowserView::performAction(const std::string& selector, KsObject* sender) {
    if (selector == "_selectItem:") return _selectItem(), true;
    if (selector == "copy:") return copy(), true;
    if (selector == "cut:") return cut(), true;
    if (selector == "delete:") return deleteCurrent(), true;
    return KsView::performAction(selector, sender);
}
