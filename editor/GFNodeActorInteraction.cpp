// What the generic actor does for the user beyond drawing: the node's context menu and its actions
// (publishing and unpublishing ports, selecting what lies up- or downstream of the node, opening a
// subgraph) and the node's and ports' tooltips.
#include "editor/GFEditScopes.h"
#include "editor/GFGraphView.h"
#include "editor/GFNodeActor.h"
#include "editor/GFStringEditor.h"
#include "editor/GFTooltipWindow.h"
#include "editor/model/GFNames.h"
#include "graph/GFException.h"
#include "graph/GFGraph.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"

namespace {

KsValue objectValue(KsObject* object) { return KsValue(Ref<KsObject>(object)); }

// Gives null when the sender is no menu item, its represented object no dictionary, or the key
// absent, so callers need only one null test for each part.
template <class T>
T* representedPart(KsObject* sender, const char* key) {
    auto* item = ksCast<KsMenuItem>(sender);
    const KsDictionary* info = item ? item->representedObject().getIfDictionary() : nullptr;
    const KsValue* value = info ? info->find(key) : nullptr;
    return value ? value->getIfObject<T>() : nullptr;
}

}  // namespace

// A null port, or one without a node, raises before the view is used. Without a view the anchor
// stays at (0, 0), but the direction test below still runs, so a port of neither direction raises
// in that case too.
std::optional<std::string> GFEditPortName(GFPort* port, const std::string& name, GFGraphView* view) {
    GFNode* node = port ? port->node() : nullptr;
    if (!node) GFThrowException(port, "editName:inView:", KsInternalInconsistencyException, "Inconsistent state");
    DyPoint anchor{};
    if (view) {
        const DyRect bounds = view->boundsForNode(node);
        anchor = view->nodeActorForNode(node)->pointForPort(port, node, bounds);
    }
    double left;
    switch (node->directionForPort(port)) {
        case -1: left = anchor.x + 5; break;   // an input: the field starts right of the anchor
        // 155 is the field's 150 plus a gap of 5: with the anchor at x = 200 an output's field
        // runs from 45 to 195, an input's from 205 to 355.
        case 1: left = anchor.x - 155; break;  // an output: the field ends left of it
        default: GFThrowException(port, "editName:inView:", KsInternalInconsistencyException, "Inconsistent state");
    }
    std::string text = name;
    if (!GFStringEditor::runSharedEditorWithString(&text, view, DyPoint{left, anchor.y}, 150, 1)) return std::nullopt;
    return text;
}

// The actor is shared between nodes, so it keeps nothing about the click. Items with an action
// carry their view and their node or port in the represented dictionary, where performAction finds
// them again. A null node or view gives an empty menu, not a null one.
Ref<KsMenu> GFNodeActor::menuForNode(GFNode* node, GFGraphView* view) {
    Ref<KsMenu> menu = makeRef<KsMenu>();
    if (!node || !view) return menu;
    GFGraph* g = node->graph();
    auto add = [this](KsMenu* into, const char* key, const char* action, int64_t tag, KsValue represented) {
        KsMenuItem* item = into->addItemWithTitle(GFInterfaceText(key), action ? action : "");
        if (action) item->setTarget(this);
        item->setTag(tag);
        item->setRepresentedObject(std::move(represented));
        return item;
    };
    const KsValue viewAndNode(KsDictionary{{"view", objectValue(view)}, {"node", objectValue(node)}});
    if (ksCast<GFGraph>(node) && !GFNodeHasUserInfoKey(node, ".className") && view->_graphEditor()) {
        add(menu.get(), "NodeMenu_EditSubgraph", "_editSubgraph:", 1000, viewAndNode);
        menu->addItem(KsMenuItem::separatorItem());
    }
    auto addPorts = [&](const char* protectedKey, const char* key, int64_t tag, const std::vector<GFPort*>& ports) {
        if (GFNodeHasUserInfoKey(node, protectedKey)) return;
        KsMenuItem* item = add(menu.get(), key, nullptr, tag, KsValue());
        if (ports.empty()) return;
        Ref<KsMenu> submenu = makeRef<KsMenu>();
        submenu->setAutoenablesItems(false);
        for (GFPort* port : ports) {
            GFPort* published = g ? g->proxyPortForOriginalPort(port) : nullptr;
            // A port named Image and published as Source is listed as Image ("Source"). In a node
            // without a graph no port counts as published, and the titles stay plain.
            std::string title = GFNameForPort(port);
            if (published) title += " (\"" + GFNameForPort(published) + "\")";
            KsMenuItem* entry = submenu->addItemWithTitle(title, "_publish:");
            entry->setTarget(this);
            entry->setState(published ? KsOnState : KsOffState);
            entry->setRepresentedObject(KsValue(
                KsDictionary{{"view", objectValue(view)}, {"graph", objectValue(g)}, {"port", objectValue(port)}}));
        }
        item->setSubmenu(submenu);
    };
    addPorts(".protectedInputPorts", "NodeMenu_PublishedInputs", 1002, node->inputPorts());
    addPorts(".protectedOutputPorts", "NodeMenu_PublishedOutputs", 1003, node->outputPorts());
    // These flags let each pair in once, at the first connection that calls for it. The order of
    // the pairs therefore follows the graph's connections: if the first one found enters the node,
    // the upstream pair comes first.
    bool downstream = false, upstream = false;
    auto addPair = [&](const char* selectKey, const char* selectAction, const char* deselectKey,
                       const char* deselectAction, int64_t tag) {
        add(menu.get(), selectKey, selectAction, tag, viewAndNode);
        KsMenuItem* alternate = add(menu.get(), deselectKey, deselectAction, tag + 1, viewAndNode);
        alternate->setAlternate(true);
        alternate->setKeyEquivalentModifierMask(KsAlternateKeyMask);
    };
    if (g)
        for (GFConnection* c : g->connections()) {
            GFPort *source = c->sourcePort(), *destination = c->destinationPort();
            // A connection from the node to itself matches here and so counts as downstream only.
            if (source && source->node() == node) {
                if (!downstream)
                    addPair("NodeMenu_SelectDownstream", "_selectDownstream:", "NodeMenu_DeselectDownstream",
                            "_deselectDownstream:", 1004);
                downstream = true;
            } else if (destination && destination->node() == node) {
                if (!upstream)
                    addPair("NodeMenu_SelectUpstream", "_selectUpstream:", "NodeMenu_DeselectUpstream",
                            "_deselectUpstream:", 1006);
                upstream = true;
            }
        }
    return menu;
}

// A node is recorded in visited before its neighbours are entered, which ends the walk on loops:
// from A to B to C and back to A, the second call for A returns at once. Each walk needs a list
// that starts empty, since nodes already in it are skipped.
void GFNodeActor::__setNodeSelection(bool select, GFNode* node, bool upstream, std::vector<GFNode*>& visited) {
    if (!node || std::find(visited.begin(), visited.end(), node) != visited.end()) return;
    // Selection is the mere presence of the key. Its value is null, so test for the key and not
    // for a value.
    if (select)
        node->userInfo().set(".selected", KsValue::null());
    else
        node->userInfo().remove(".selected");
    visited.push_back(node);
    GFGraph* g = node->graph();
    if (!g) return;
    for (GFConnection* c : g->connections()) {
        GFPort *source = c->sourcePort(), *destination = c->destinationPort();
        if (!source || !destination) continue;
        if (upstream && destination->node() == node)
            __setNodeSelection(select, source->node(), upstream, visited);
        else if (!upstream && source->node() == node)
            __setNodeSelection(select, destination->node(), upstream, visited);
    }
}

// Whether to publish or unpublish is decided by the graph's state now, not by the check mark the
// menu showed when it was built.
void GFNodeActor::_publish(KsObject* sender) {
    auto* g = representedPart<GFGraph>(sender, "graph");
    auto* port = representedPart<GFPort>(sender, "port");
    auto* view = representedPart<GFGraphView>(sender, "view");
    if (!g || !port || !port->node()) return;
    if (g->proxyPortForOriginalPort(port)) {
        g->deleteProxyPortWithOriginalPort(port);
        return;
    }
    std::string name = GFNameForPort(port);
    if (!GFNodeHasUserInfoKey(port->node(), ".protectedFromPortRename")) {
        std::optional<std::string> edited = GFEditPortName(port, name, view);
        // Leaving here, before the undo group opens, means a declined edit changes nothing and
        // leaves no undo step.
        if (!edited) return;
        name = *edited;
    }
    std::optional<std::string> key = GFUniqueProxyPortKeyFromName(g, name);
    // One undo step, with the graph's notices held until the port is complete.
    GFUndoGroup group(g->undoManager());
    GFPausedNotifications paused(g);
    {
        // A name the new port has already (its own, else its attribute) is not stored again.
        GFPort* published = g->createProxyPortWithOriginalPort(port, key);
        if (published && !name.empty()) {
            std::optional<KsDictionary> attributes = published->attributes();
            const KsDictionary* info = published->_userInfo();
            // current points into the port's user info or into the local attributes copy, so
            // attributes has to outlive the comparison. With no name in the user info and Image
            // among the attributes, accepting Image stores nothing, while Photo is stored.
            const std::string* current = info ? info->findString("name") : nullptr;
            if (!current && attributes) current = attributes->findString("name");
            if (!current || *current != name)
                g->setUndoableValue(KsValue(name), *published->key() + ".userInfo.name", true);
        }
    }
}

// True means the selector was recognised, not that something was done: a selection item whose view
// or node is missing is still answered with true and never reaches the base class.
bool GFNodeActor::performAction(const std::string& selector, KsObject* sender) {
    if (selector == "_publish:") {
        _publish(sender);
        return true;
    }
    struct Walk {
        const char* selector;
        bool select, upstream;
    } static constexpr walks[] = {{"_selectDownstream:", true, false},
                                  {"_deselectDownstream:", false, false},
                                  {"_selectUpstream:", true, true},
                                  {"_deselectUpstream:", false, true}};
    auto* view = representedPart<GFGraphView>(sender, "view");
    auto* node = representedPart<GFNode>(sender, "node");
    for (const Walk& w : walks) {
        if (selector != w.selector) continue;
        if (!view || !node) return true;
        std::vector<GFNode*> visited;
        __setNodeSelection(w.select, node, w.upstream, visited);
        // The notification goes out once, after the whole walk, so observers find the selection
        // finished instead of hearing about each node.
        KsNotificationCenter::defaultCenter().post(GFGraphViewSelectionDidChangeNotification, view);
        view->setNeedsDisplay(true);
        return true;
    }
    if (selector == "_editSubgraph:") {
        auto* graph = ksCast<GFGraph>(node);
        if (view && graph)
            if (auto* editor = dynamic_cast<GFGraphEditing*>(view->_graphEditor())) editor->setGraph(graph);
        return true;
    }
    return KsResponder::performAction(selector, sender);
}

// The separators are literal, so this text is never empty, even for a null node; the test for
// empty text in setupTooltipViewForPoint matters to actors that override this.
std::optional<std::string> GFNodeActor::tooltipStringForPoint(DyPoint, GFNode* node, DyRect, DyRect*) {
    std::optional<KsDictionary> attributes = node ? node->attributes() : std::nullopt;
    const std::string* name = attributes ? attributes->findString("name") : nullptr;
    return GFInterfaceText("Tooltip_Name") + ": " + (name ? *name : std::string("(null)")) + "\n" +
           GFInterfaceText("Tooltip_Class") + ": " + (node ? ClassNameForNode(node) : std::string());
}

KsView* GFNodeActor::setupTooltipViewForPort(GFPort* port) {
    std::optional<std::string> text = tooltipStringForPort(port);
    return text && !text->empty() ? GFTooltipView::sharedWithString(*text) : nullptr;
}

// tooltipBounds must not be null, as it is read below. The port comes first, and only a port with
// a view of its own ends the search; for a plain port the node's text is tried next.
KsView* GFNodeActor::setupTooltipViewForPoint(DyPoint p, GFNode* node, DyRect bounds, DyRect* tooltipBounds) {
    if (GFPort* port = _portForPoint(p, node, bounds, tooltipBounds))
        if (KsView* view = setupTooltipViewForPort(port)) {
            // Remembered so that resetTooltipView can end this port's tooltip later; a node's text
            // leaves the field alone.
            tooltipPort_ = Ref<GFPort>(port);
            return view;
        }
    std::optional<std::string> text = tooltipStringForPoint(p, node, bounds, tooltipBounds);
    if (!text || text->empty() || !DyRectContainsPoint(*tooltipBounds, p)) return nullptr;
    return GFTooltipView::sharedWithString(*text);
}

void GFNodeActor::resetTooltipView() {
    if (!tooltipPort_) return;
    // The hook runs while the reference is still held, so the port cannot go away during the call.
    resetTooltipViewForPort(tooltipPort_.get());
    tooltipPort_ = nullptr;
}
