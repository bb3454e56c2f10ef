/*
 * Shows the way from a root graph down to the current node as a path control and keeps the path,
 * the current node and a linked editor in step. setCurrentNode searches from the root,
 * _setPathWithArray writes the segments and returns the node it stopped at, and _setCurrentNode
 * stores that node, passes it to the editor and posts the selection. A graph change in the editor
 * comes back through __graphDidChange, and the comparison with the current node ends that circle.
 * Clicks are mapped to nodes by walking up the parent chain.
 */
#include "editor/GFGraphPathView.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "editor/GFInterfaceText.h"
#include "graph/GFException.h"

const char* const GFGraphBrowserViewNodeDidSelectNotification = "GFGraphBrowserViewNodeDidSelectNotification";

KS_DEFINE_CLASS(GFGraphPathView, KsView, nullptr)

bool GFGraphIsInside(const GFGraph* graph, const GFGraph* root) {
    // The walk begins with the graph itself, so a graph counts as inside itself; a null graph or a
    // null root gives false.
    for (const GFGraph* g = graph; g; g = g->graph())
        if (g == root) return true;
    return false;
}

bool GFIsBrowsableGraph(const GFNode* node) {
    if (!dynamic_cast<const GFGraph*>(node)) return false;
    const KsDictionary* info = node->_userInfo();
    // A graph without user info is browsable; the ".className" key alone makes it a closed node.
    return !info || !info->contains(".className");
}

bool GFFindPathToNode(GFGraph* graph, GFNode* target, std::vector<GFNode*>& path,
                      const std::function<bool(const GFNode*)>& isGraph) {
    // Depth-first with a stack of its own, so that nesting read from files sets no depth limit.
    struct Frame {
        std::vector<GFNode*> nodes;
        size_t next = 0;
    };
    // What the caller already had in path is kept. From here on path holds one added node for each
    // frame above the first, namely the graph that frame lists.
    size_t entry = path.size();
    std::vector<Frame> stack{{graph->nodes()}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next == f.nodes.size()) {
            stack.pop_back();
            // The first frame belongs to the starting graph, which was never put on the path, so
            // there is nothing to take off when it ends.
            if (!stack.empty()) path.pop_back();
            continue;
        }
        GFNode* n = f.nodes[f.next++];
        // Compared before the graph test, so a graph can be the target itself. With A (a graph
        // holding X) before B in the root, a search for B pushes A, passes X, pops A and returns
        // just B. The starting graph is never matched.
        if (n == target) {
            path.push_back(n);
            return true;
        }
        if (isGraph(n)) {
            path.push_back(n);
            // The cast relies on isGraph accepting only GFGraph objects. The push may move the
            // frames, so f must not be used after it.
            stack.push_back(Frame{static_cast<GFGraph*>(n)->nodes()});
        }
    }
    path.resize(entry);
    return false;
}

GFGraphPathView::GFGraphPathView(DyRect frame) : KsView(frame) {
    control_ = KsPathControl::make(bounds());
    control_->setAutoresizingMask(KsViewWidthSizable | KsViewHeightSizable);
    control_->setTarget(this);
    control_->setAction("__hierarchyControlAction:");
    addSubview(control_.get());
    // Registered for every sender, since any nested graph may change; _graphUpdated filters out
    // those outside the root.
    KsNotificationCenter::defaultCenter().addObserver(this, std::string(GFStateDidChangeNotification), nullptr,
                                                      [this](const KsNotification& n) { _graphUpdated(n); });
}

GFGraphPathView::~GFGraphPathView() { KsNotificationCenter::defaultCenter().removeObserver(this); }

bool GFGraphPathView::_isGraph(const GFNode* node) const { return GFIsBrowsableGraph(node); }

std::string GFGraphPathView::rootDisplayName() const {
    if (!root_) return {};
    const KsDictionary* info = root_->_userInfo();
    // A name in the user info wins over the text built from the node's name.
    if (const std::string* name = info ? info->findString("name") : nullptr) return *name;
    return GFInterfaceTextWithObject("Path_RootGraphName", GFNameForNode(root_.get()));
}

namespace {
// A "%" of the name itself is written "%25", so that the segment decodes back to the name.
std::string escapeSegment(const std::string& name) {
    // "a/b%" becomes "a%2Fb%25". A bare "/" would split one name into two segments and shift the
    // indexes that clicks rely on.
    std::string out;
    for (char c : name) out += c == '/' ? std::string("%2F") : c == '%' ? std::string("%25") : std::string(1, c);
    return out;
}
}  // namespace

std::string GFGraphPathView::segmentName(const GFNode* node) { return escapeSegment(GFNameForNode(node)); }

void GFGraphPathView::setPath(const std::string& path) {
    // Escaped for a URL with "/" and "%" as they are: segments carry their own escapes.
    static const char hex[] = "0123456789ABCDEF";
    std::string url = "vexilo://editor/";
    for (unsigned char ch : path) {
        // The byte is unsigned because std::isalnum is undefined for negative values and the shift
        // below must give 0 to 15. A space (0x20) becomes "%20".
        if (std::isalnum(ch) || std::string_view("-._~/%").find(static_cast<char>(ch)) != std::string_view::npos) {
            url += static_cast<char>(ch);
        } else {
            url += '%';
            url += hex[ch >> 4];
            url += hex[ch & 15];
        }
    }
    if (url != control_->URL()) control_->setURL(url);
}

std::vector<GFNode*> GFGraphPathView::nodes() const {
    std::vector<GFNode*> out;
    // The current node comes first and its outermost ancestor last; the walk does not stop at
    // root_.
    for (GFNode* n = current_.get(); n; n = n->graph()) out.push_back(n);
    return out;
}

bool GFGraphPathView::_getPathFromGraph(GFGraph* graph, GFNode* target, std::vector<GFNode*>& path) const {
    return GFFindPathToNode(graph, target, path, [this](const GFNode* n) { return _isGraph(n); });
}

GFNode* GFGraphPathView::_setPathWithArray(const std::vector<GFNode*>& path) {
    std::string p = escapeSegment(rootDisplayName());
    GFNode* last = nullptr;
    for (GFNode* n : path) {
        p += "/" + segmentName(n);
        last = n;
        // Nothing can be shown below a node that is not browsable, so the path ends there and that
        // node is returned. An empty path returns null.
        if (!_isGraph(n)) break;
    }
    setPath(p);
    return last;
}

void GFGraphPathView::_setCurrentNode(GFNode* node) {
    if (node == current_.get()) return;
    // Stored before the editor is told: its graph notification leads back to setCurrentNode, which
    // then finds the same node and returns. A node that is not a graph leaves the editor with a
    // null graph.
    current_ = Ref<GFNode>(node);
    if (editor_) editor_->setGraph(dynamic_cast<GFGraph*>(node));
    KsNotificationCenter::defaultCenter().post(GFGraphBrowserViewNodeDidSelectNotification, this);
}

void GFGraphPathView::setCurrentNode(GFNode* node) {
    if (!node) GFThrowException(this, "setCurrentNode:", KsGenericException, "Argument \"%s\" cannot be null", "node");
    if (node == current_.get() || !root_) return;
    // The search covers only what the root contains, so the root needs its own case.
    if (node == root_.get()) {
        setPath(escapeSegment(rootDisplayName()));
        return _setCurrentNode(node);
    }
    std::vector<GFNode*> path;
    // A node that is not found under the root changes nothing.
    if (_getPathFromGraph(root_.get(), node, path)) _setCurrentNode(_setPathWithArray(path));
}

void GFGraphPathView::setRootGraph(GFGraph* graph) {
    if (graph == root_.get()) return;
    if (graph && !_isGraph(graph))
        GFThrowException(this, "setRootGraph:", KsGenericException, "\"graph\" must be a graph");
    // A null graph is accepted and clears the view, with an empty path. The root and current node
    // are both set before the editor switches, so its notification finds nothing left to do.
    root_ = Ref<GFGraph>(graph);
    setPath(escapeSegment(rootDisplayName()));
    current_ = Ref<GFNode>(graph);
    KsNotificationCenter::defaultCenter().post(GFGraphBrowserViewNodeDidSelectNotification, this);
    if (editor_) editor_->setGraph(graph);
}

void GFGraphPathView::setGraphEditor(GFGraphEditorView* editor) {
    if (editor == editor_.get()) return;
    KsNotificationCenter& center = KsNotificationCenter::defaultCenter();
    center.removeObserver(this, std::string(GFGraphEditorViewGraphDidChangeNotification));
    editor_ = Ref<GFGraphEditorView>(editor);
    if (!editor) return;
    // The editor is brought to the current node before it is observed, so this change is not
    // reported back.
    editor->setGraph(dynamic_cast<GFGraph*>(current_.get()));
    center.addObserver(this, std::string(GFGraphEditorViewGraphDidChangeNotification), editor,
                       [this](const KsNotification&) { __graphDidChange(); });
}

void GFGraphPathView::__graphDidChange() {
    // An editor showing no graph is ignored, so the path stays where it was.
    if (GFGraph* graph = editor_ ? editor_->graph() : nullptr) setCurrentNode(graph);
}

void GFGraphPathView::_graphUpdated(const KsNotification& notification) {
    auto* graph = dynamic_cast<GFGraph*>(notification.object());
    if (!root_ || !graph || !GFGraphIsInside(graph, root_.get())) return;
    if (current_.get() == root_.get()) return setPath(escapeSegment(rootDisplayName()));
    std::vector<GFNode*> path;
    // The current node is still under the root, so the path is rewritten in case a name on it
    // changed. The selection is posted only if the node differs.
    if (current_ && _getPathFromGraph(root_.get(), current_.get(), path))
        return _setCurrentNode(_setPathWithArray(path));
    // The current node is no longer reachable, so the view falls back to the root.
    setPath(escapeSegment(rootDisplayName()));
    _setCurrentNode(root_.get());
}

void GFGraphPathView::__hierarchyControlAction() {
    int64_t i = control_->clickedSegmentIndex();
    if (i < 0) return;
    std::vector<GFNode*> chain = nodes();
    auto k = static_cast<int64_t>(control_->segmentTitles().size());
    // Segments run from the root down and the chain from the current node up, so the index is
    // counted from the end. With three titles, a click on the first (0) gives index 2, the current
    // node's grandparent. Counting this way also leaves out ancestors above the root.
    int64_t index = k - 1 - i;
    if (index >= 0 && index < static_cast<int64_t>(chain.size())) setCurrentNode(chain[static_cast<size_t>(index)]);
}

bool GFGraphPathView::performAction(const std::string& selector, KsObject* sender) {
    if (selector == "__hierarchyControlAction:") return __hierarchyControlAction(), true;
    return KsView::performAction(selector, sender);
}

void GFGraphPathView::drawRect(DyRect) {
    DyContext* c = currentContext();
    if (!c) return;
    // A light vertical gradient lined up with the frame, so that neighbouring bars join.
    DyRect b = bounds();
    const int bands = 16;
    double top = frame().origin.y + frame().size.height;
    for (int i = 0; i < bands; ++i) {
        double y0 = b.origin.y + b.size.height * i / bands;
        // t falls from 1 at the frame's origin edge to 0 at the opposite one, so gray runs from
        // 0.81 towards 0.93. The lower limit of 1 prevents a division by zero for an empty frame.
        double t = (top - (frame().origin.y + y0)) / std::max(1.0, frame().size.height);
        double gray = 0.93 - 0.12 * t;
        DyContextSetRGBFillColor(c, gray, gray, gray, 1);
        // The extra half unit makes neighbouring bands overlap, so no seams show at fractional
        // heights.
        DyContextFillRect(c, DyRect{{b.origin.x, y0}, {b.size.width, b.size.height / bands + 0.5}});
    }
}
