// Adding nodes, opening subgraphs and the parent graph, and turning the selection into a subgraph
// that keeps its inner connections and is wired to the rest through published ports.
#include <cmath>
#include <unordered_set>

#include "editor/GFEditScopes.h"
#include "editor/GFGraphView.h"
#include "editor/model/GFNames.h"
#include "graph/GFLog.h"
#include "platform/Ks/core/KsScopeGuard.h"
#include "platform/Ks/core/KsUndoManager.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsWindow.h"

namespace {

struct Crossing {
    std::string sourceNode, sourcePort, destinationNode, destinationPort;
};
struct OuterInput {
    Ref<GFPort> sourcePort;
    std::string destinationPortKey;
};
struct OuterOutput {
    std::string sourcePortKey;
    Ref<GFPort> destinationPort;
};

// The port of `macro` that publishes `port` of one of its nodes: a new one with a key of the
// model's choice, or the one it already has.
GFPort* publishedThrough(GFGraph* macro, GFPort* port) {
    if (!port) return nullptr;
    if (GFPort* made = macro->createProxyPortWithOriginalPort(port)) return made;
    return macro->proxyPortForOriginalPort(port);
}

}  // namespace

bool GFGraphView::_addNode(GFNode* node, DyPoint point) {
    if (!node || !graph_) return false;
    const DySize s = _sizeForNode(node);
    node->userInfo().set(
        "position", GFValueWithPoint(DyPoint{std::trunc(point.x - s.width / 2), std::trunc(point.y - s.height / 2)}));
    if (!graph_->addNode(node)) return false;
    _deselectAll();
    __select(node, nullptr);
    _setFirstResponderNode(node);
    KsNotificationCenter::defaultCenter().post(GFGraphViewSelectionDidChangeNotification, this);
    _adjustFrame();
    setNeedsDisplay(true);
    return true;
}

bool GFGraphView::_editNode(GFNode* node) {
    auto* graph = ksCast<GFGraph>(node);
    auto* editor = dynamic_cast<GFGraphEditing*>(graphEditor_);
    if (!graph || !editor || GFNodeHasUserInfoKey(graph, ".className")) return false;
    editor->setGraph(graph);
    return true;
}

void GFGraphView::_editParentGraph() {
    auto* editor = dynamic_cast<GFGraphEditing*>(graphEditor_);
    if (!editor) return;
    GFGraph* parent = graph_ ? graph_->graph() : nullptr;
    if (!parent) {
        KsApplication::shared()->beep();
        return;
    }
    editor->setGraph(parent);
}

GFNode* GFGraphView::_createSubgraphFromSelection(KsObject* sender) {
    return _createSubgraphFromSelection(sender, GFGraph::baseClass());
}

GFNode* GFGraphView::_createSubgraphFromSelection(KsObject* sender, KsClass* macroType) {
    GFGraph* g = graph_.get();
    if (!g || !macroType) return nullptr;
    Ref<GFGraph> m = ksCast<GFGraph>(GFNode::newWithIdentifier(macroType, g->identifier()));
    if (!m) return nullptr;
    // Asked first, so that a refusal changes nothing.
    if (!g->canAddNode(m.get())) return nullptr;
    // One undo step restores the graph as it was, with what a derived view added first.
    GFUndoGroup group(g->undoManager());
    GFNode* made = nullptr;
    KsScopeExit end([&] { _endSubgraphCreation(made); });
    _beginSubgraphCreation();
    GFGraph* p = g->graph();

    // Protected nodes stay where they are and are not copied: they are left out of what moves, and
    // their connections to moved nodes cross the new subgraph's border.
    std::vector<GFNode*> moved;
    std::unordered_set<const GFNode*> movedSet;
    DyRect s{};
    for (GFNode* node : g->nodes())
        if (GFNodeHasUserInfoKey(node, ".selected") && !GFNodeHasUserInfoKey(node, ".protectedFromDelete")) {
            moved.push_back(node);
            movedSet.insert(node);
            __unionRect(node, &s);
        }
    auto isMoved = [&movedSet](const GFNode* node) { return node && movedSet.count(node) > 0; };

    std::vector<OuterInput> outerInputs;
    std::vector<OuterOutput> outerOutputs;
    if (p)
        for (GFConnection* k : p->connections()) {
            GFPort *source = k->sourcePort(), *destination = k->destinationPort();
            if (!source || !destination) continue;
            if (source->node() == g)
                if (std::optional<std::string> key = source->key())
                    outerOutputs.push_back({*key, Ref<GFPort>(destination)});
            if (destination->node() == g)
                if (std::optional<std::string> key = destination->key())
                    outerInputs.push_back({Ref<GFPort>(source), *key});
        }

    DyPoint point;
    std::vector<Crossing> crossings;
    KsDictionary state;
    if (moved.empty()) {
        point = _centerPoint();
        if (KsWindow* w = window(); w && sender)
            point = convertPointFromView(w->convertScreenToBase(KsApplication::shared()->mouseLocation()), nullptr);
    } else {
        for (GFConnection* k : g->connections()) {
            GFPort *source = k->sourcePort(), *destination = k->destinationPort();
            GFNode *a = source ? source->node() : nullptr, *b = destination ? destination->node() : nullptr;
            if (!a || !b || isMoved(a) == isMoved(b)) continue;
            std::optional<std::string> ak = a->key(), bk = b->key(), sk = source->key(), dk = destination->key();
            if (ak && bk && sk && dk) crossings.push_back({*ak, *sk, *bk, *dk});
        }
        // The selection's items, among the nodes that move.
        auto filter = [&isMoved](KsObject* item) {
            if (auto* node = ksCast<GFNode>(item)) return isMoved(node);
            if (auto* c = ksCast<GFConnection>(item))
                return c->sourcePort() && c->destinationPort() && isMoved(c->sourcePort()->node()) &&
                       isMoved(c->destinationPort()->node());
            auto* port = ksCast<GFPort>(item);
            return port && (port->_flags() & GFPort::kPublishedPort) && port->originalPort() &&
                   isMoved(port->originalPort()->node());
        };
        if (!g->_saveState(state, filter, false)) {
            GFLog("Cannot save selected items state");
            return nullptr;
        }
        point = DyPoint{std::trunc(s.origin.x + s.size.width / 2), std::trunc(s.origin.y + s.size.height / 2)};
        // The content is rebuilt inside the new node before anything leaves the graph: a state
        // that does not load in full leaves the graph as it was.
        bool loaded;
        {
            GFPausedNotifications pausedM(m.get());
            loaded = m->_loadState(state);
        }
        if (!loaded) {
            GFLog("State restoration failed for selected items");
            return nullptr;
        }
    }

    // The new node goes in first, so that a refusal leaves the selected nodes where they are.
    if (!_addNode(m.get(), point)) return nullptr;
    if (moved.empty()) return made = m.get();
    {
        GFPausedNotifications pausedG(g);
        for (GFNode* node : moved) __delete(node, nullptr);
    }

    GFPausedNotifications pausedG(g);
    GFPausedNotifications pausedM(m.get());
    for (GFNode* node : m->nodes()) {
        std::vector<GFPort*> ports = node->inputPorts();
        std::vector<GFPort*> outputs = node->outputPorts();
        ports.insert(ports.end(), outputs.begin(), outputs.end());
        for (GFPort* q : ports) {
            GFPort* published = m->proxyPortForOriginalPort(q);
            if (!published) continue;
            std::optional<std::string> key = GFUniqueProxyPortKeyFromName(g, GFNameForPort(q));
            g->createProxyPortWithOriginalPort(published, key);
        }
    }
    if (p) {
        auto match = [](const std::vector<GFPort*>& ports, const std::string& key) -> GFPort* {
            for (GFPort* port : ports)
                if (port->key() == key) return port;
            return nullptr;
        };
        for (const OuterInput& r : outerInputs)
            if (GFPort* inner = match(m->proxyInputPorts(), r.destinationPortKey))
                if (GFPort* outer = g->proxyPortForOriginalPort(inner))
                    p->createConnectionFromPort(r.sourcePort.get(), outer);
        for (const OuterOutput& r : outerOutputs)
            if (GFPort* inner = match(m->proxyOutputPorts(), r.sourcePortKey))
                if (GFPort* outer = g->proxyPortForOriginalPort(inner))
                    p->createConnectionFromPort(outer, r.destinationPort.get());
    }
    for (const Crossing& r : crossings) {
        GFNode* sm = m->nodeForKey(r.sourceNode);
        GFNode* dm = m->nodeForKey(r.destinationNode);
        GFNode* sn = sm ? sm : g->nodeForKey(r.sourceNode);
        GFNode* dn = dm ? dm : g->nodeForKey(r.destinationNode);
        GFPort* a = sn ? sn->portForKey(r.sourcePort) : nullptr;
        GFPort* b = dn ? dn->portForKey(r.destinationPort) : nullptr;
        if (a && sm) a = publishedThrough(m.get(), a);
        if (b && dm) b = publishedThrough(m.get(), b);
        if (a && b && g->createConnectionFromPort(a, b)) continue;
        GFLog("Cannot create connection from [\"%@\" @ \"%@\"] to [\"%@\" @ \"%@\"]", r.sourcePort, r.sourceNode,
              r.destinationPort, r.destinationNode);
    }
    pausedM.resume();
    pausedG.resume();
    // The ports made meanwhile changed the node's size: it is centred again.
    const DySize size = _sizeForNode(m.get());
    m->userInfo().set("position", GFValueWithPoint(DyPoint{std::trunc(point.x - size.width / 2),
                                                           std::trunc(point.y - size.height / 2)}));
    setNeedsDisplay(true);
    return made = m.get();
}
