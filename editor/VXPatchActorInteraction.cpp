// The patch actor's answers to the mouse and its context menu.

#include "editor/VXPatchActorInteraction.h"

#include <cmath>
#include <limits>

#include "editor/GFEditScopes.h"
#include "editor/GFGraphView.h"
#include "editor/GFStringEditor.h"
#include "editor/VXPatchActor.h"
#include "editor/VXPatchView.h"
#include "editor/VXPortTooltip.h"
#include "editor/VXPortValueEditing.h"
#include "editor/model/GFNames.h"
#include "graph/GFList.h"
#include "graph/GFLog.h"
#include "graph/VXLocalization.h"
#include "patches/values/flow/VXSplitter.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsMenu.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXPatch.h"
#include "runtime/VXPatchRegistry.h"
#include "runtime/VXProxyPort.h"
#include "runtime/VXScalarPorts.h"

namespace {
// The raw pointer goes into a Ref first, so that the value handed to a menu item holds a reference
// of its own. addRefactor also passes a null graph through here; refactorPort turns that away when
// the item is chosen.
KsValue objectValue(KsObject* object) { return KsValue(Ref<KsObject>(object)); }

// Reads one entry of the dictionary a menu item carries. A sender that is no menu item, a
// represented value that is no dictionary, a missing key and an object of another class all give
// null, so performAction needs a single check.
template <class T>
T* representedPart(KsObject* sender, const char* key) {
    auto* item = dynamic_cast<KsMenuItem*>(sender);
    const KsDictionary* d = item ? item->representedObject().getIfDictionary() : nullptr;
    const KsValue* v = d ? d->find(key) : nullptr;
    return v ? ksCast<T>(v->getIfObject()) : nullptr;
}

// The counterpart for items that carry the object itself, as the layer and timebase items do with
// their patch.
template <class T>
T* representedObject(KsObject* sender) {
    auto* item = dynamic_cast<KsMenuItem*>(sender);
    return item ? ksCast<T>(item->representedObject().getIfObject()) : nullptr;
}

// A key without a localized text stands for itself, so a menu title never comes out blank.
std::string uiText(const std::string& key) {
    std::string text = VXLocalizedStringUI(key);
    return text.empty() ? key : text;
}

void beep() {
    if (KsApplication* app = KsApplication::shared()) app->beep();
}

// Waits, in the event-tracking mode, for the left button to go up or the mouse to move with it
// down. That is how a press on a port is told apart from the start of a drag.
Ref<KsEvent> nextReleaseOrDrag() {
    constexpr uint64_t mask = KsEventMaskFromType(KsLeftMouseUp) | KsEventMaskFromType(KsLeftMouseDragged);
    return KsApplication::shared()->nextEventMatchingMask(mask, KsRunLoopDistantFuture, KsEventTrackingRunLoopMode,
                                                          true);
}

// Stops at the first match in the graph's order. Without a graph there is no connection, which
// lets trackMouse ask for a node that lies in none.
GFConnection* connectionInto(const GFPort* port, const GFGraph* graph) {
    if (!graph) return nullptr;
    for (GFConnection* c : graph->connections())
        if (c->destinationPort() == port) return c;
    return nullptr;
}

void deleteConnection(GFGraph* graph, GFConnection* connection) {
    if (graph && connection) graph->deleteConnection(connection);
}

// The key counts by its code or by its first character, 0x19 included. Which way to move is not
// decided here: editValues reads that from the Shift flag.
bool isTabKey(const KsEvent* e) {
    if (!e || e->type() != KsKeyDown) return false;
    const std::u16string& chars = e->characters();
    return e->keyCode() == KsKeyCodeTab || (!chars.empty() && (chars[0] == u'\t' || chars[0] == 0x19));
}

// The port `port` stands for at the end of its publications inward.
GFPort* innermostPort(GFPort* port) {
    while (auto* proxy = ksCast<VXProxyPort>(port)) {
        GFPort* original = proxy->originalPort();
        // A proxy without an original is itself the end, so a port that was given never turns into
        // null here.
        if (!original) break;
        port = original;
    }
    return port;
}

// Of `port` and the ports it publishes inward, the one whose node lies in `graph`.
GFPort* portInGraph(GFPort* port, const GFGraph* graph) {
    // Goes from a publication towards its original. With an outer proxy P standing for a splitter
    // port S, asking for the splitter's graph passes over P, whose node lies further out, and
    // returns S.
    for (GFPort* p = port; p; p = p->originalPort())
        if (p->node() && p->node()->graph() == graph) return p;
    return nullptr;
}

// A missing name gives nullopt, which differs from an empty name, so refactorPort's comparison
// with a string treats "no name" as different.
std::optional<std::string> attributeName(const GFPort* port) {
    std::optional<KsDictionary> attributes = port ? port->attributes() : std::nullopt;
    const std::string* name = attributes ? attributes->findString("name") : nullptr;
    return name ? std::optional<std::string>(*name) : std::nullopt;
}
}  // namespace

// A virtual port is read by its raw value because it is also written by its raw value; a value
// kept from here can go back through VXSetValueForPortKey unchanged. A null port gives an empty
// value.
KsValue VXEditableValueOfPort(const VXPort* port) {
    if (auto* v = dynamic_cast<const VXVirtualPort*>(port)) return v->rawValue();
    return port ? port->value() : KsValue();
}

void VXSetValueForPortKey(VXPatch* patch, const KsValue& value, const std::string& key) {
    auto* port = patch ? ksCast<VXPort>(patch->portForKey(key)) : nullptr;
    if (!port) return;
    if (KsUndoManager* undo = patch->undoManager()) {
        KsValue old = VXEditableValueOfPort(port);
        // The undo action calls this same function, which registers the value it is about to
        // replace, and so gives redo its turn. It looks the port up by key again instead of
        // keeping a pointer to it, so a key that has gone by then is simply passed over.
        undo->registerUndo(patch, [patch, old, key] { VXSetValueForPortKey(patch, old, key); });
    }
    if (auto* v = ksCast<VXVirtualPort>(port))
        v->setRawValue(value);
    else
        port->setValue(value);
}

std::vector<VXPatch*> VXSelectedNodes(const VXPatch* patch) {
    std::vector<VXPatch*> selected;
    if (!patch) return selected;
    for (GFNode* node : patch->nodes())
        if (GFNodeHasUserInfoKey(node, ".selected"))
            if (auto* p = ksCast<VXPatch>(node)) selected.push_back(p);
    return selected;
}

DyPoint VXPointForPort(const GFPort* port, GFGraphView* view) {
    if (!port) return {};
    // The replacement is followed one step only: a ".editedPort" entry on the other port is not
    // looked at. Node, actor and bounds below are then those of the other port.
    if (const KsDictionary* info = port->_userInfo())
        if (const KsValue* edited = info->find(".editedPort"))
            if (auto* other = ksCast<GFPort>(edited->getIfObject())) port = other;
    GFNode* node = port->node();
    if (!node || !view) return {};
    GFNodeActor* actor = view->nodeActorForNode(node);
    DyPoint p = actor->pointForPort(port, node, view->boundsForNode(node));
    // An anchor at (40.7, 12.9) gives (45, 12): the shift comes before the fraction is cut off.
    return DyPoint{std::trunc(p.x + 5), std::trunc(p.y)};
}

// ---- geometry ----

bool VXPatchActor::pointInConsumerOrderRect(DyPoint p, const GFNode*, DyRect b) {
    // A strip 23 wide and 15 high at the right end of the title. For a node at x 100 and 120 wide
    // it runs from 196 to 219.
    return DyRectContainsPoint(DyRectMake(b.origin.x + b.size.width - 24, b.origin.y + 1, 23, 15), p);
}

// A consumer's title ends earlier to leave its badge free. At x 100 and 120 wide the title runs
// from 105 to 190, short of the badge at 196; without a badge it runs to 215.
bool VXPatchActor::pointInTitleRect(DyPoint p, const GFNode* node, DyRect b) {
    auto* patch = ksCast<VXPatch>(const_cast<GFNode*>(node));
    const double inset = patch && patch->_executionMode() == kVXExecutionModeConsumer ? 35 : 10;
    return DyRectContainsPoint(DyRectMake(b.origin.x + 5, b.origin.y, b.size.width - inset, 24), p);
}

// A title equal to the default name is not stored as a name of its own. If the default is "Blur",
// typing "Blur" or nothing stores an empty value, or the ".customizedName" entry where the node
// has one; typing "Soft" stores "Soft".
void VXPatchActor::setTitle(const std::string& title, GFNode* node) const {
    if (!node) return;
    std::optional<std::string> t = title;
    std::optional<KsDictionary> attributes = node->attributes();
    const std::string* defaultName = attributes ? attributes->findString("name") : nullptr;
    if (defaultName && *defaultName == title) t.reset();
    KsValue value = t && !t->empty() ? KsValue(*t) : KsValue();
    if (!t || t->empty())
        if (std::optional<KsValue> customized = node->_getUserInfo(".customizedName")) value = *customized;
    node->setUndoableValue(value, "userInfo.name", true);
}

// Gives the connection that represents the port, not just a yes or no. An input returns the first
// one that ends in it. An output can have several, and there the selection decides which one is
// returned.
GFConnection* VXPatchActor::_portIsConnected(const GFPort* port, const GFGraphView* view) const {
    GFNode* node = port ? port->node() : nullptr;
    GFGraph* graph = node ? node->graph() : nullptr;
    if (!graph) return nullptr;
    size_t index = 0;
    const int direction = directionOfPort(port, node, &index);
    if (direction == 0) return nullptr;
    // A drawing pass of the view holds the connections by port; otherwise the graph's are scanned.
    bool known = false;
    std::span<GFConnection* const> touching =
        view ? view->_connectionsTouchingPort(port, &known) : std::span<GFConnection* const>();
    // Declared outside the branch because the span below may point into it until the method
    // returns.
    std::vector<GFConnection*> all;
    if (!known) all = graph->connections();
    std::span<GFConnection* const> connections = known ? touching : std::span<GFConnection* const>(all);
    if (direction < 0) {
        for (GFConnection* c : connections)
            if (c->destinationPort() == port) return c;
        return nullptr;
    }
    GFConnection* first = nullptr;
    bool anySelected = false;
    // known can only have been set by the call on view, so view is not null in this branch.
    if (known)
        anySelected = view->_passHasSelectedNode();
    else
        for (GFNode* n : graph->nodes())
            if (GFNodeHasUserInfoKey(n, ".selected")) anySelected = true;
    for (GFConnection* c : connections) {
        if (c->sourcePort() != port) continue;
        if (!first) {
            first = c;
            GFNode* end = c->destinationPort() ? c->destinationPort()->node() : nullptr;
            // The first connection is good enough when nothing is selected, or when either of its
            // ends is. Otherwise the search goes on for one that leads to a selected node. With
            // connections to A and B and only B selected, the one to B is returned; if no
            // destination is selected, the first is.
            if (!anySelected || GFNodeHasUserInfoKey(node, ".selected") || GFNodeHasUserInfoKey(end, ".selected"))
                return first;
            continue;
        }
        if (c->destinationPort() && GFNodeHasUserInfoKey(c->destinationPort()->node(), ".selected")) return c;
    }
    return first;
}

// ---- mouse ----

bool VXPatchActor::trackMouse(KsEvent* e, GFNode* node, DyRect b, GFGraphView* view) const {
    // The method is const, but the actor must become the target of the menu items, whose choices
    // come back through performAction.
    auto* self = const_cast<VXPatchActor*>(this);
    auto* patch = ksCast<VXPatch>(node);
    if (!patch || !view) return GFNodeActor::trackMouse(e, node, b, view);
    // The event speaks in window coordinates and b in those of the view, so every hit test below
    // uses the converted point.
    const DyPoint p = view->convertPointFromView(e->locationInWindow(), nullptr);
    auto* graph = ksCast<VXPatch>(node->graph());

    // 1. The layer menu of a consumer's badge.
    if (e->clickCount() > 0 && patch->_executionMode() == kVXExecutionModeConsumer &&
        pointInConsumerOrderRect(p, node, b)) {
        Ref<KsMenu> menu = makeRef<KsMenu>("");
        const std::vector<VXPatch*> consumers =
            graph ? graph->consumerSubpatches().value_or(std::vector<VXPatch*>()) : std::vector<VXPatch*>();
        const size_t order = graph ? graph->orderForConsumerSubpatch(patch) : 0;
        // Titles count from 1 and layers from 0: the third item reads 3 and stands for layer 2.
        // performAction takes the layer from the item's position, so this menu must hold nothing
        // but the layers, in order.
        for (size_t i = 0; i < consumers.size(); ++i) {
            KsMenuItem* item = menu->addItemWithTitle(
                KsFormat("%@ %i", KsValue(uiText("PatchMenu_Layer")), static_cast<int64_t>(i + 1)), "_setLayer:");
            item->setTarget(self);
            item->setRepresentedObject(objectValue(patch));
            if (i == order) item->setState(KsOnState);
        }
        KsMenu::popUpContextMenu(menu.get(), e, view);
        return true;
    }
    // 2. The title.
    if (e->clickCount() == 2 && pointInTitleRect(p, node, b)) {
        // The double click is still used up, so that it does not go on to the ports or the caller.
        if (GFNodeHasUserInfoKey(node, ".protectedFromPatchRename")) {
            beep();
            return true;
        }
        std::string text = GFNameForNode(node);
        // Cut off at 0 before the conversion, since a negative double has no defined value as an
        // unsigned. A node 1.5 wide gives 0.
        const auto width = static_cast<unsigned>(std::max(0.0, b.size.width - 2));
        if (GFStringEditor::runSharedEditorWithString(&text, view, DyPoint{b.origin.x + 1, b.origin.y + 13}, width, 1))
            setTitle(text, node);
        return true;
    }
    // 3. A trigger link.
    constexpr uint64_t kTriggerMask = KsCommandKeyMask | KsAlternateKeyMask;
    // Both keys must be down; comparing with the whole mask keeps Command or Alternate alone on
    // the way to the ports.
    if ((e->modifierFlags() & kTriggerMask) == kTriggerMask) {
        if (auto* patchView = dynamic_cast<VXPatchView*>(view)) patchView->trackTriggerPatch(e, node);
        return true;
    }
    // 4. Ports.
    GFPort* port = portForPoint(p, node, b);
    if (!port) return false;
    size_t index = 0;
    if (directionOfPort(port, node, &index) > 0) {
        // Only the first click draws a connection; later clicks of a series are used up without
        // effect.
        if (e->clickCount() == 1) view->trackConnection(e, port, pointForPort(port, node, b));
        return true;
    }
    // 6. An input: its connection is removed by a double click, picked up by a drag.
    Ref<KsEvent> event(e);
    // Remembers that the mouse-up has been taken. Without it step 7 would wait for another release
    // and hold the editor until the next click.
    bool released = false;
    if (GFConnection* connection = connectionInto(port, graph)) {
        if (e->clickCount() >= 2) {
            // There is no return here: the same double click goes on to step 7 and can open the
            // value editor on the input it has just freed.
            deleteConnection(graph, connection);
        } else {
            Ref<KsEvent> next = nextReleaseOrDrag();
            if (!next) return true;
            if (next->type() == KsLeftMouseDragged) {
                // The source is held before the connection goes, as the connection cannot be asked
                // for it afterwards.
                Ref<GFPort> source(connection->sourcePort());
                // Without Alternate the drag moves the connection. With Alternate the old one
                // stays and the drag draws a further one from the same output.
                if (!(next->modifierFlags() & KsAlternateKeyMask)) deleteConnection(graph, connection);
                GFNode* sourceNode = source ? source->node() : nullptr;
                if (sourceNode) {
                    // The line starts at the output at the other end, not at the input that was
                    // pressed, so the loose end is the one that follows the mouse.
                    DyPoint anchor = view->nodeActorForNode(sourceNode)
                                         ->pointForPort(source.get(), sourceNode, view->boundsForNode(sourceNode));
                    view->trackConnection(next.get(), source.get(), anchor);
                }
                return true;
            }
            event = next;
            released = true;
            if (next->clickCount() >= 2) deleteConnection(graph, connection);
        }
    }
    // 7. Editing in place, or waiting for the press to end (unless its release was taken above).
    auto* vxPort = ksCast<VXPort>(port);
    // A port with a proxy port is not edited in place; its double click ends like a single one.
    if (vxPort && !vxPort->proxyPort() && event->clickCount() >= 2) return editValues(port, node, event.get(), view);
    if (released) return true;
    Ref<KsEvent> next = nextReleaseOrDrag();
    // A drag goes back to the caller when the actor lets its node be dragged by a port; otherwise
    // it is used up here.
    if (next && next->type() == KsLeftMouseDragged) return !dragsOnPortForNode(node);
    return true;
}

// Opens the value editor on one input after another for as long as Tab closes it. Each change
// becomes an undo step of its own.
bool VXPatchActor::editValues(GFPort* start, GFNode* node, KsEvent* event, GFGraphView* view) const {
    KsApplication* app = KsApplication::shared();
    Ref<GFPort> port(start);
    while (auto* p = ksCast<VXPort>(port.get())) {
        KsUndoManager* undo = node->undoManager();
        // Value and timestamp are read before the editor runs. Only a changed timestamp registers
        // undo, so opening and closing the editor leaves no empty step.
        const KsValue kept = VXEditableValueOfPort(p);
        const uint64_t stamp = p->_timestamp();
        // The last ending event may be an old Tab from another session, so only an event different
        // from this one counts as the end of this edit. The Ref keeps the old event alive, so a
        // new one cannot turn up at the same address and pass for it.
        const Ref<KsEvent> before(app ? app->modalEndingEvent() : nullptr);
        VXPortEditValueWithEvent(p, event, view, VXPointForPort(p, view));
        if (undo && p->_timestamp() != stamp) {
            auto* patch = ksCast<VXPatch>(node);
            const std::string key = p->key().value_or(std::string());
            if (patch && !key.empty())
                undo->registerUndo(patch, [patch, kept, key] { VXSetValueForPortKey(patch, kept, key); });
        }
        KsEvent* ending = app ? app->modalEndingEvent() : nullptr;
        if (ending == before.get() || !isTabKey(ending)) break;
        // Asked for again in each round, because an edit may change the node's inputs. If the
        // edited port is no longer among them, the walk ends.
        const std::vector<GFPort*> inputs = node->inputPorts();
        auto it = std::find(inputs.begin(), inputs.end(), port.get());
        if (it == inputs.end() || inputs.empty()) break;
        size_t i = static_cast<size_t>(it - inputs.begin());
        const bool back = ending->modifierFlags() & KsShiftKeyMask;
        // Wraps round at both ends. With three inputs Tab goes from index 2 to 0, and Shift-Tab
        // from 0 to 2.
        i = back ? (i == 0 ? inputs.size() - 1 : i - 1) : (i + 1 == inputs.size() ? 0 : i + 1);
        port = Ref<GFPort>(inputs[i]);
    }
    return true;
}

// ---- tooltips ----

std::optional<std::string> VXPatchActor::tooltipStringForPoint(DyPoint, GFNode* node, DyRect b, DyRect* tooltipBounds) {
    // The tooltip belongs to the title strip, not to the whole node. The bounds are set before the
    // class is checked, which is why the base class gets no pointer to them.
    if (tooltipBounds) *tooltipBounds = DyRectMake(b.origin.x, b.origin.y, b.size.width, kTitleHeight);
    auto* patch = ksCast<VXPatch>(node);
    if (!patch) return GFNodeActor::tooltipStringForPoint(DyPoint{}, node, b, nullptr);
    return VXPatchTooltipString(patch);
}

KsView* VXPatchActor::setupTooltipViewForPort(GFPort* port) {
    auto* vxPort = ksCast<VXPort>(port);
    if (!vxPort || !vxPort->node()) return GFNodeActor::setupTooltipViewForPort(port);
    // The actor keeps the view because the caller gets only a bare pointer. It lasts until
    // resetTooltipViewForPort or the next set-up replaces it.
    tooltipView_ = VXPortTooltipView::makeForPort(vxPort);
    return tooltipView_.get();
}

void VXPatchActor::resetTooltipViewForPort(GFPort*) { tooltipView_ = nullptr; }

// ---- menu ----

Ref<KsMenu> VXPatchActor::menuForNode(GFNode* node, GFGraphView* view) {
    Ref<KsMenu> base = GFNodeActor::menuForNode(node, view);
    auto* patch = ksCast<VXPatch>(node);
    if (!patch || !view) return base;
    Ref<KsMenu> menu = makeRef<KsMenu>("");
    auto* graph = ksCast<VXPatch>(node->graph());
    const int32_t timebase = patch->timebase();
    const VXPatchClassRecord* record = VXPatchClassRecord::of(patch->ksClass());
    // A macro entry needs a class that allows subpatches and fewer than two selected nodes in the
    // graph. Without a graph the selection is not asked.
    const bool macro = record && record->allowsSubpatchesWithIdentifier(patch->identifier()) &&
                       (!graph || VXSelectedNodes(graph).size() < 2);
    auto take = [&](int64_t tag) -> Ref<KsMenuItem> {
        int64_t i = base->indexOfItemWithTag(tag);
        if (i < 0) return nullptr;
        // The Ref is taken before the removal, since the menu's own reference may be the last one.
        // A tag that is not there gives null, and the callers then add nothing.
        Ref<KsMenuItem> item(base->itemAtIndex(static_cast<size_t>(i)));
        base->removeItemAtIndex(static_cast<size_t>(i));
        return item;
    };
    // The test goes by tag but the removal by position. This relies on the base menu having the
    // edit item first and, directly after it, an item that goes with it. Both are dropped when the
    // node is no macro.
    if (base->itemWithTag(1000)) {
        Ref<KsMenuItem> edit(base->itemAtIndex(0));
        base->removeItemAtIndex(0);
        if (base->numberOfItems() > 0) base->removeItemAtIndex(0);
        if (macro) {
            edit->setTitle(uiText("PatchMenu_EditMacro"));
            menu->addItem(edit);
        }
    }
    if (macro && !GFNodeHasUserInfoKey(node, ".className")) {
        KsMenuItem* explode = menu->addItemWithTitle(uiText("PatchMenu_ExplodeSubgraph"), "_explodeSubgraph:");
        explode->setTag(1001);
        explode->setTarget(this);
        explode->setRepresentedObject(KsValue(KsDictionary{{"view", objectValue(view)}}));
        menu->addItem(KsMenuItem::separatorItem());
    }
    const bool rootGraph = graph && !graph->graph();
    // Disables single entries, not the submenu. An entry without a "port", or whose port has no
    // base class set, is left as it is.
    auto disableVirtual = [](KsMenuItem* item) {
        if (!item || !item->submenu()) return;
        for (const Ref<KsMenuItem>& entry : item->submenu()->items()) {
            GFPort* p = representedPart<GFPort>(entry.get(), "port");
            auto* vx = ksCast<VXPort>(p);
            if (vx && vx->_baseClassIfSet() && vx->_baseClassIfSet()->isSubclassOf(VXVirtualPort::staticClass()))
                entry->setEnabled(false);
        }
    };
    if (rootGraph) disableVirtual(base->itemWithTag(1002));
    if (KsMenuItem* outputs = base->itemWithTag(1003)) {
        // The two cases exclude each other: the first needs a parent graph and the second a graph
        // without one.
        if (graph && graph->graph() && graph->_executionMode() == kVXExecutionModeConsumer)
            outputs->setEnabled(false);
        else if (rootGraph)
            disableVirtual(outputs);
    }
    if (timebase > 0) {
        Ref<KsMenu> sub = makeRef<KsMenu>("");
        struct Choice {
            const char* key;
            const char* action;
            int32_t value;
        };
        // Shown as 1, 3, 2. Each action must stand for the same number in performAction, or the
        // check mark and the choice would disagree.
        for (const Choice& c : {Choice{"PatchMenu_Parent", "_parent:", 1}, Choice{"PatchMenu_Local", "_local:", 3},
                                Choice{"PatchMenu_External", "_external:", 2}}) {
            KsMenuItem* item = sub->addItemWithTitle(uiText(c.key), c.action);
            item->setTarget(this);
            item->setRepresentedObject(objectValue(patch));
            if (c.value == timebase) item->setState(KsOnState);
        }
        menu->addItemWithTitle(uiText("PatchMenu_Timebase"))->setSubmenu(sub);
        menu->addItem(KsMenuItem::separatorItem());
    }
    // Taken only now, because the disabling above still looks the two items up in base.
    if (Ref<KsMenuItem> inputs = take(1002)) menu->addItem(inputs);
    if (Ref<KsMenuItem> outputs = take(1003)) menu->addItem(outputs);
    const bool noInputs = GFNodeHasUserInfoKey(node, ".protectedInputPorts");
    const bool noOutputs = GFNodeHasUserInfoKey(node, ".protectedOutputPorts");
    if (!(noInputs && noOutputs)) menu->addItem(KsMenuItem::separatorItem());
    auto addRefactor = [&](const char* key, const std::vector<GFPort*>& ports) {
        KsMenuItem* item = menu->addItemWithTitle(uiText(key));
        if (ports.empty()) return;
        Ref<KsMenu> sub = makeRef<KsMenu>("");
        // With automatic enabling off, the entries keep the enabled state they are given.
        sub->setAutoenablesItems(false);
        for (GFPort* port : ports) {
            GFPort* published = graph ? graph->proxyPortForOriginalPort(port) : nullptr;
            std::string title = GFNameForPort(port);
            // A port "Radius" published as "Blur Size" reads: Radius ("Blur Size").
            if (published) title = KsFormat("%@ (\"%@\")", KsValue(title), KsValue(GFNameForPort(published)));
            KsMenuItem* entry = sub->addItemWithTitle(title, "_refactor:");
            entry->setTarget(this);
            entry->setRepresentedObject(KsValue(
                KsDictionary{{"view", objectValue(view)}, {"graph", objectValue(graph)}, {"port", objectValue(port)}}));
        }
        item->setSubmenu(sub);
    };
    if (!noInputs) addRefactor("PatchMenu_RefactorInput", node->inputPorts());
    if (!noOutputs) addRefactor("PatchMenu_RefactorOutput", node->outputPorts());
    if (base->numberOfItems() > 0) {
        menu->addItem(KsMenuItem::separatorItem());
        while (base->numberOfItems() > 0) {
            Ref<KsMenuItem> item(base->itemAtIndex(0));
            base->removeItemAtIndex(0);
            menu->addItem(item);
        }
    }
    return menu;
}

// The selectors are the strings given to the items in menuForNode and trackMouse. A known selector
// returns true even if its item no longer leads to an object; the others go to the base class.
bool VXPatchActor::performAction(const std::string& selector, KsObject* sender) {
    if (selector == "_setLayer:") {
        auto* patch = representedObject<VXPatch>(sender);
        auto* item = dynamic_cast<KsMenuItem*>(sender);
        auto* graph = patch ? ksCast<VXPatch>(patch->graph()) : nullptr;
        if (graph && item && item->menu()) {
            const int64_t index = item->menu()->indexOfItem(item);
            if (index >= 0) graph->setOrderForConsumerSubpatch(static_cast<size_t>(index), patch);
        }
        return true;
    }
    if (selector == "_explodeSubgraph:") {
        if (auto* view = representedPart<VXPatchView>(sender, "view")) view->_explodeSubgraphFromSelection();
        return true;
    }
    if (selector == "_parent:" || selector == "_local:" || selector == "_external:") {
        if (auto* patch = representedObject<VXPatch>(sender))
            patch->setTimebase(selector == "_parent:" ? 1 : selector == "_local:" ? 3 : 2);
        return true;
    }
    if (selector == "_refactor:") {
        refactorPort(representedPart<GFGraphView>(sender, "view"), representedPart<VXPatch>(sender, "graph"),
                     representedPart<GFPort>(sender, "port"));
        return true;
    }
    return GFNodeActor::performAction(selector, sender);
}

// ---- refactoring through a splitter ----

bool VXPatchActor::refactorPort(GFGraphView* view, VXPatch* graph, GFPort* port) {
    auto* vxPort = ksCast<VXPort>(port);
    GFNode* node = vxPort ? vxPort->node() : nullptr;
    if (!view || !graph || !node) return false;
    Ref<GFPort> keepPort(port);
    size_t index = 0;
    const int direction = directionOfPort(port, node, &index);
    if (direction == 0) return false;
    const bool input = direction < 0;
    GFPausedNotifications paused(graph);

    // The splitter first: when it cannot be made or added, nothing has changed yet.
    GFPort* published = graph->proxyPortForOriginalPort(port);
    // Read while the publication still exists; the splitter then carries the name the user knows
    // from outside.
    const std::string name = GFNameForPort(published ? published : port);
    Ref<VXPatch> made = VXPatchRegistry::createPatchWithName("VXSplitter");
    auto* splitter = ksCast<VXSplitter>(made.get());
    KsClass* family = vxPort->_baseClassIfSet();
    if (!splitter || !family) {
        beep();
        return false;
    }
    splitter->setPortClass(family);
    splitter->userInfo().set("name", KsValue(name));
    auto* inner = ksCast<VXPort>(innermostPort(port));
    if (input) {
        // Asked of the innermost port, as the port may itself be a publication. The limits come
        // from the port's own number port if it is one, otherwise from the innermost.
        if (ksCast<VXNumberPort>(inner)) {
            auto* number = ksCast<VXNumberPort>(vxPort) ? ksCast<VXNumberPort>(vxPort) : ksCast<VXNumberPort>(inner);
            splitter->setPortMinValue(number->minDoubleValue());
            splitter->setPortMaxValue(number->maxDoubleValue());
        } else if (auto* indexPort = ksCast<VXIndexPort>(inner)) {
            const KsArray* labels = nullptr;
            if (const KsDictionary* info = inner->_userInfo()) labels = info->findArray("menu");
            // labels may point into this copy, so it has to live until the labels have been passed
            // on.
            std::optional<KsDictionary> attributes = inner->attributes();
            if (!labels && attributes) labels = attributes->findArray("menu");
            if (labels && !labels->empty()) {
                splitter->setUsesIndexLabels(true);
                for (size_t i = 0; i < labels->size(); ++i) {
                    // The label's place has to be added before its text can be set at that index.
                    splitter->addIndexLabel();
                    splitter->setIndexLabel((*labels)[i].stringValue(), i);
                }
            } else {
                const uint64_t max = indexPort->maxIndexValue();
                // The largest uint64 is passed on as NaN instead of a huge double; any other
                // limit, such as 7, becomes 7.0.
                splitter->setPortMaxValue(max == std::numeric_limits<uint64_t>::max()
                                              ? std::numeric_limits<double>::quiet_NaN()
                                              : static_cast<double>(max));
            }
        }
        // The splitter's input starts with the port's present value, so an input that nothing
        // feeds keeps its value when the splitter is put in front.
        if (VXPort* first = splitter->inputPort()) {
            if (auto* v = ksCast<VXVirtualPort>(first))
                v->setRawValue(VXEditableValueOfPort(vxPort));
            else
                first->setValue(vxPort->value());
        }
    }
    const DyRect nodeBounds = view->boundsForNode(node);
    // Added at the node's own origin for now; the final place depends on the splitter's size,
    // which is asked for later. If it ended up in another graph, it is taken out of there again.
    if (!view->_addNode(splitter, nodeBounds.origin) || splitter->graph() != graph) {
        if (GFGraph* owner = splitter->graph()) owner->removeNode(splitter);
        beep();
        return false;
    }
    GFPort* X = input ? static_cast<GFPort*>(splitter->inputPort()) : static_cast<GFPort*>(splitter->outputPort());

    // What the port is part of, up through the parents: publications and connections.
    struct Record {
        Ref<GFGraph> graph;
        std::optional<std::string> proxyKey;
        std::string proxyName;  // each publication keeps its own display name
        size_t proxyIndex = 0;
        std::vector<std::pair<Ref<GFPort>, Ref<GFPort>>> connections;
    };
    // Filled from the inside out, and replayed in that order, because each new publication is the
    // original of the next one further out.
    std::vector<Record> records;
    GFPort* q = port;
    for (GFGraph* g = graph; g && q; g = g->graph()) {
        if (q->node() && q->node()->graph() == g) {
            if (GFPort* proxy = g->proxyPortForOriginalPort(q)) {
                size_t at = 0;
                GFList* list = input ? g->_inputPorts() : g->_outputPorts();
                // The position in the port list is kept, so that the new publication can return to
                // its old place among the others.
                at = list->indexOfObject(objectValue(proxy));
                records.push_back(
                    {Ref<GFGraph>(g), proxy->key(), GFNameForPort(proxy), at == GFList::kNotFound ? 0 : at, {}});
            }
            Record links{Ref<GFGraph>(g), std::nullopt, {}, 0, {}};
            for (GFConnection* c : g->connections())
                if (c->sourcePort() == q || c->destinationPort() == q)
                    links.connections.emplace_back(Ref<GFPort>(c->sourcePort()), Ref<GFPort>(c->destinationPort()));
            if (!links.connections.empty()) {
                // The pairs were copied first, since a deletion changes the graph's list. Each
                // pair asks for that list anew and leaves the loop right after deleting.
                for (auto& [source, destination] : links.connections)
                    for (GFConnection* c : g->connections())
                        if (c->sourcePort() == source.get() && c->destinationPort() == destination.get()) {
                            g->deleteConnection(c);
                            break;
                        }
                records.push_back(std::move(links));
            }
        }
        q = g->proxyPortForOriginalPort(q);
    }
    // For an output the old publication goes before the replay, which makes one with the same key.
    if (!input && published) graph->deleteProxyPortWithOriginalPort(port);

    const double w = view->_sizeForNode(splitter).width;
    // With the node at x 300 and a splitter 80 wide, an input's splitter goes to 180, half its
    // width clear of the node. For a node 100 wide an output's goes to 480, a full width clear.
    const DyPoint at = input ? DyPoint{nodeBounds.origin.x - 1.5 * w, nodeBounds.origin.y}
                             : DyPoint{nodeBounds.origin.x + nodeBounds.size.width + w, nodeBounds.origin.y};
    splitter->userInfo().set("position", GFValueWithPoint(at));
    view->setNeedsDisplay(true);
    if (input)
        graph->createConnectionFromPort(splitter->outputPort(), port);
    else
        graph->createConnectionFromPort(port, splitter->inputPort());

    GFPort* c = X;
    for (Record& r : records) {
        if (r.proxyKey) {
            GFPort* made = r.graph->createProxyPortWithOriginalPort(c, r.proxyKey);
            if (!made) continue;
            // The name is stored only if the new publication would not show it anyway through its
            // attributes.
            if (made->key() && attributeName(made) != r.proxyName)
                r.graph->setUndoableValue(KsValue(r.proxyName), *made->key() + ".userInfo.name", true);
            GFList* list = input ? r.graph->_inputPorts() : r.graph->_outputPorts();
            if (r.proxyIndex < list->count()) list->setIndexOfObject(r.proxyIndex, objectValue(made));
            c = made;
            continue;
        }
        // c may already be a publication whose node lies further out, so the walk inward finds the
        // port that can be connected within this graph.
        GFPort* end = portInGraph(c, r.graph.get());
        if (!end) continue;
        // Only the end at the old port is exchanged. The other end is the port kept in the record,
        // on the source side for an input and on the destination side for an output.
        for (auto& [source, destination] : r.connections) {
            if (input)
                r.graph->createConnectionFromPort(source.get(), end);
            else
                r.graph->createConnectionFromPort(end, destination.get());
        }
    }
    return true;
}
