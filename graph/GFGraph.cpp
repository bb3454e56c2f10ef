/*
 * Keeps a graph's nodes, the connections between their ports, and the published ports that stand
 * for a node's port on the graph itself. Edits take a key or a port, check it, change the list,
 * register the opposite edit with the undo manager and then report a layout change. Removing
 * something first removes what depends on it: connections and published ports go before the node
 * or port they refer to. The destructor sets a flag that turns off undo and this cascade, and does
 * the same order itself. Paths address nested nodes by keys joined with dots.
 */
#include "graph/GFGraph.h"

#include "graph/GFException.h"
#include "graph/GFListView.h"
#include "graph/GFNodeClassDescription.h"
#include "platform/Ks/core/KsClassObject.h"
#include "platform/Ks/core/KsScopeGuard.h"
#include "platform/Ks/core/KsUndoManager.h"

GF_REGISTER_NODE_CLASS(GFGraph)

namespace {

// Groups the undo actions of one structural edit, so that one undo reverts all of it.
class UndoGroup {
public:
    // Without a manager both ends of the scope do nothing, so callers need not test whether undo
    // is available.
    explicit UndoGroup(KsUndoManager* manager) : manager_(manager) {
        if (manager_) manager_->beginUndoGrouping();
    }
    ~UndoGroup() {
        if (manager_) manager_->endUndoGrouping();
    }

private:
    KsUndoManager* manager_;
};

// The keys of the list's entries that `matches` selects, last entry first. Deleting an entry posts
// notifications whose observers may edit the graph, so callers delete by key, skipping the keys
// that are gone meanwhile, instead of walking indices that may no longer exist.
template <class Entry, class Predicate>
std::vector<std::string> keysMatching(const GFList* list, Predicate matches) {
    // Takes a snapshot of keys as copied strings, so they stay valid while entries are deleted.
    // Running from the end means that the undo actions, which run newest first, bring the entries
    // back in their first-to-last order.
    GFListView<Entry> view(list);
    std::vector<std::string> keys;
    for (size_t i = view.count(); i-- > 0;) {
        Entry* entry = view.at(i);
        if (entry && matches(entry)) keys.push_back(view.keyAt(i));
    }
    return keys;
}

// The connection a subclass found creatable just before creating it (see _admitConnection).
struct AdmittedConnection {
    const GFGraph* graph = nullptr;
    const GFPort* source = nullptr;
    const GFPort* destination = nullptr;
};
// One slot per thread, so an admission made on one thread cannot be consumed by a creation running
// on another.
thread_local AdmittedConnection tAdmitted;

GFListView<GFNode> nodeList(const GFGraph* graph) { return GFListView<GFNode>(graph->_nodes()); }
GFListView<GFConnection> connectionList(const GFGraph* graph) {
    return GFListView<GFConnection>(graph->_connections());
}

}  // namespace

GFGraph::GFGraph() = default;

// Because finalizing_ makes the delete methods skip undo and the removal of dependents, the order
// has to be kept here: connections, then published ports, then nodes. Notifications are disabled
// before anything is taken apart.
GFGraph::~GFGraph() {
    disableNotifications();
    if (nodes_) nodes_->_setCountsStructureChanges(true);
    finalizing_ = true;
    // Connections and nodes go first to last. The lists are turned round once so that each one
    // leaves from the end, which keeps the teardown linear in their length.
    if (connections_) connections_->reverse();
    while (connections_ && connections_->count())
        deleteConnectionForKey(*connections_->_keys()[connections_->count() - 1].getIfString());
    // Published ports refer to ports of the nodes, so they go while the nodes still exist. Other
    // ports of the graph are passed over here. Counting down keeps the remaining indices valid as
    // entries leave.
    for (bool input : {true, false}) {
        GFList* list = input ? _inputPorts() : _outputPorts();
        for (size_t i = list ? list->count() : 0; i-- > 0;) {
            GFPort* port = static_cast<GFPort*>(list->objectPtrAtIndex(i));
            if (port && (port->_flags() & GFPort::kPublishedPort))
                deleteOwnPort(input, *list->_keys()[i].getIfString());
        }
    }
    if (nodes_) nodes_->reverse();
    while (nodes_ && nodes_->count()) removeNodeForKey(*nodes_->_keys()[nodes_->count() - 1].getIfString());
}

KsClass* GFGraph::baseClass() { return GFGraph::staticClass(); }
KsClass* GFGraph::proxyPortClass() { return GFPort::staticClass(); }
KsClass* GFGraph::connectionClass() { return GFConnection::staticClass(); }

// A graph whose user info has a ".className" entry accepts no nodes. Otherwise the object must be
// a node that belongs to no graph yet; null and objects of other classes give false.
bool GFGraph::canAddNode(const KsObject* object) const {
    if (const KsDictionary* info = _userInfo())
        if (info->contains(".className")) return false;
    const GFNode* node = ksCast<GFNode>(object);
    return node && !node->graph();
}

// A node that cannot be added gives false, but a key that is taken raises. Without a key, one is
// generated from the node's base key.
bool GFGraph::addNode(GFNode* node, const std::optional<std::string>& key) {
    if (!canAddNode(node)) return false;
    GFGraphLockScope lock(this);
    std::string nodeKey = key ? *key : _uniqueKeyFromNode(node);
    if (_isNodeKeyInUse(nodeKey))
        GFThrowException(this, "addNode:forKey:", KsGenericException, "Key \"%@\" is already in use by graph %@",
                         nodeKey, this);
    // The list is created with the first node, so code elsewhere has to cope with nodes_ being
    // null.
    if (!nodes_) {
        nodes_ = GFList::createWithClass(classRecord() ? classRecord()->_listClass() : GFList::staticClass(), 0,
                                         GFList::kUniqueFlags);
        if (!nodes_) GFThrowException(this, "addNode:forKey:", KsGenericException, "Object creation failed");
        nodes_->_setCountsStructureChanges(true, this);
    }
    nodes_->addObject(KsValue(Ref<KsObject>(node)), detail::GFOfferedKey::valueFor(nodeKey));
    // The node is in the list by now, so a lookup of its key in this graph succeeds from inside
    // this hook.
    node->nodeDidAddToGraph(this);
    if (KsUndoManager* undo = undoManager()) {
        GFGraph* self = this;  // not retained: the node removes its actions when it goes away
        // The action captures the key and not the node, so undo removes whatever node holds that
        // key at that time.
        undo->registerUndo(this, [self, nodeKey] { self->removeNodeForKey(nodeKey); });
    }
    _layoutUpdated();
    // Hands the graph's lock to the new node; a node that is itself a graph passes it on to the
    // nodes below.
    node->setLock(graphLock_);
    return true;
}

void GFGraph::removeNodeForKey(const std::string& key) {
    GFNode* found = nodeForKey(key);
    if (!found)
        GFThrowException(this, "removeNodeForKey:", KsGenericException, "There is no node with key \"%@\"", key);
    // Keeps the node alive after the list lets go of it; the undo action below captures this
    // reference too, so the same object can come back.
    Ref<GFNode> node(found);
    GFGraphLockScope lock(this);
    pauseNotifications();
    // During teardown the destructor has already deleted the connections and published ports, and
    // no undo is wanted.
    if (!finalizing_) {
        UndoGroup group(undoManager());
        // Either end is enough to select a connection. An end whose port has lost its node reads
        // as null, hence the tests before node() is called.
        for (const std::string& k : keysMatching<GFConnection>(connections_.get(), [&](GFConnection* c) {
                 GFPort* s = c->sourcePort();
                 GFPort* d = c->destinationPort();
                 return (s && s->node() == found) || (d && d->node() == found);
             }))
            if (connectionForKey(k)) deleteConnectionForKey(k);
        for (bool input : {true, false}) {
            GFList* list = input ? _inputPorts() : _outputPorts();
            for (const std::string& k : keysMatching<GFPort>(list, [&](GFPort* port) {
                     return (port->_flags() & GFPort::kPublishedPort) && port->originalPort() &&
                            port->originalPort()->node() == found;
                 })) {
                // Looked up again, since an earlier deletion in this loop may have removed the
                // port or left another kind of port under the key.
                GFPort* port = portForKey(k);
                if (port && (port->_flags() & GFPort::kPublishedPort)) deleteProxyPortForKey(k);
            }
        }
        // The newest action of the group runs first on undo: the node comes back before its
        // published ports and connections, at the place it had among the nodes (the order the
        // graph is saved and evaluated in).
        if (KsUndoManager* undo = undoManager()) {
            GFGraph* self = this;  // not retained: the node removes its actions when it goes away
            // The position has to be read before the node leaves the list below.
            const size_t index = nodes_->indexOfKey(key);
            undo->registerUndo(this, [self, node, key, index] {
                if (!self->addNode(node.get(), key) || !self->nodes_) return;
                const size_t now = self->nodes_->indexOfKey(key);
                // Moves the node only towards the front: one that stood at 1 and comes back at 3
                // is moved from 3 to 1. If the list has become shorter and it already sits at or
                // before its old place, it stays.
                if (now != GFList::kNotFound && index < now) self->nodes_->moveIndex(now, index);
            });
        }
    }
    // Called while the node is still in the list, so its key can still be found from the hook; the
    // connections and published ports are gone by now.
    node->nodeWillRemoveFromGraph();
    nodes_->removeObject(KsValue(Ref<KsObject>(found)));
    _layoutUpdated();
    resumeNotifications();
}

void GFGraph::removeNode(GFNode* node) {
    std::optional<std::string> key = keyForNode(node);
    removeNodeForKey(key ? *key : std::string());
}

std::vector<GFNode*> GFGraph::nodes() const { return nodeList(this).entries(); }

GFNode* GFGraph::nodeForKey(std::string_view key) const { return nodeList(this).forKey(key); }

std::optional<std::string> GFGraph::keyForNode(const GFNode* node) const { return nodeList(this).keyOf(node); }

void GFGraph::enumerateNodesWithOptions(uint32_t options, const NodeBlock& block) const {
    nodeList(this).enumerate(options, block);
}

void GFGraph::applyFunctionOnNodes(NodeFunction function, void* context) const {
    if (!function)
        GFThrowException(this, "applyFunctionOnNodes:context:", KsGenericException, "Argument \"%s\" cannot be null",
                         "function");
    // nodes() returns a separate vector, so the loop does not walk the live list while the
    // function runs.
    for (GFNode* n : nodes()) function(n, context);
}

void GFGraph::setLock(std::recursive_mutex* lock) {
    // Every node below already has this graph's lock: only a change walks the subtree, so adding
    // a node costs what its own subtree costs at most.
    if (graphLock_ == lock) return;
    graphLock_ = lock;
    for (GFNode* n : nodes()) n->setLock(lock);
}

bool GFGraph::canCreateConnectionFromPort(const GFPort* source, const GFPort* destination) const {
    if (!source || !destination || source == destination) return false;
    if (!source->node() || source->node()->graph() != this) return false;
    if (!destination->node() || destination->node()->graph() != this) return false;
    // The pair set answers the common case without a walk: a pair that is absent has no
    // connection. A pair that is present is confirmed against the list, because deletion erases it
    // only while both ends still report their ports, so an entry can outlive its connection.
    if (!connectedPairs_.count({source, destination})) return true;
    for (GFConnection* c : connectionList(this))
        if (c->sourcePort() == source && c->destinationPort() == destination) return false;
    return true;
}

// Lets a caller that has just tested a connection skip the second test in
// createConnectionFromPort. The ports are not checked here, so it must be called only after
// canCreateConnectionFromPort would accept them, and directly before the creation.
void GFGraph::_admitConnection(const GFPort* source, const GFPort* destination) {
    tAdmitted = {this, source, destination};
}

GFConnection* GFGraph::createConnectionFromPort(GFPort* source, GFPort* destination,
                                                const std::optional<std::string>& key) {
    static const char* const kSel = "createConnectionFromPort:toPort:forKey:";
    const bool admitted = tAdmitted.graph == this && tAdmitted.source == source && tAdmitted.destination == destination;
    // Cleared before anything can return or raise, so an admission serves one attempt at most and
    // cannot match a later call with the same ports.
    tAdmitted = {};
    if (!admitted && !canCreateConnectionFromPort(source, destination)) return nullptr;
    GFGraphLockScope lock(this);
    std::string connectionKey = key ? *key : _uniqueConnectionKey();
    if (_isConnectionKeyInUse(connectionKey))
        GFThrowException(this, kSel, KsGenericException, "Key \"%@\" is already in use by graph %@", connectionKey,
                         this);
    // The class can be supplied by a subclass, so it is checked before an instance is made and
    // treated as a GFConnection.
    KsClass* cls = _connectionClass();
    if (!cls || !cls->isSubclassOf(GFConnection::staticClass()))
        GFThrowException(this, kSel, KsGenericException, "%@: class for connection does not inherit from GFConnection",
                         this);
    Ref<GFConnection> connection = ksCast<GFConnection>(cls->createInstance());
    if (!connection || !connection->initWithGraph(this, source, destination, nullptr))
        GFThrowException(this, kSel, KsGenericException, "Object creation failed");
    if (!connections_) {
        connections_ = GFList::createWithClass(classRecord() ? classRecord()->_listClass() : GFList::staticClass(), 0,
                                               GFList::kUniqueFlags);
        if (!connections_) GFThrowException(this, kSel, KsGenericException, "Object creation failed");
    }
    connections_->addObject(KsValue(connection), detail::GFOfferedKey::valueFor(connectionKey));
    // Must go together with the list entry: a connection missing from this set would let
    // canCreateConnectionFromPort accept the same pair again.
    connectedPairs_.insert({source, destination});
    if (KsUndoManager* undo = undoManager()) {
        GFGraph* self = this;  // not retained: the node removes its actions when it goes away
        undo->registerUndo(this, [self, connectionKey] { self->deleteConnectionForKey(connectionKey); });
    }
    _layoutUpdated();
    return connection.get();
}

void GFGraph::deleteConnectionForKey(const std::string& key) {
    GFConnection* found = connectionForKey(key);
    if (!found)
        GFThrowException(this, "deleteConnectionForKey:", KsGenericException, "There is no connection with key \"%@\"",
                         key);
    // Holds the connection through the end of the method, as the list may have the last other
    // reference.
    Ref<GFConnection> connection(found);
    GFGraphLockScope lock(this);
    if (!finalizing_) {
        KsUndoManager* undo = undoManager();
        GFPort* s = connection->sourcePort();
        GFPort* d = connection->destinationPort();
        // An end without a node has no key to find it by later, so such a deletion is not recorded
        // for undo.
        if (undo && s && d) {
            GFGraph* self = this;  // not retained: the node removes its actions when it goes away
            // Captures the nodes and the port keys instead of the ports: a port may have been
            // deleted and created anew by the time of the undo, and the key then leads to the new
            // object. The references keep both nodes alive until then.
            Ref<GFNode> sourceNode(s->node()), destNode(d->node());
            std::string sourceKey = *s->key(), destKey = *d->key();
            // Copied now, since undo creates a new connection that starts without user info.
            // Entries whose keys begin with a dot are left out.
            KsDictionary info =
                connection->_userInfo() ? detail::stripDotEntries(*connection->_userInfo()) : KsDictionary();
            undo->registerUndo(this, [self, sourceNode, sourceKey, destNode, destKey, key, info] {
                GFConnection* c = self->createConnectionFromPort(sourceNode->portForKey(sourceKey),
                                                                 destNode->portForKey(destKey), key);
                if (c && !info.empty())
                    for (const auto& [k, v] : info) c->userInfo().set(k, v);
            });
        }
    }
    // Has to run before connectionWillDeleteFromGraph, which clears both ports and would leave
    // nothing to look up the pair with.
    if (GFPort* s = connection->sourcePort(), *d = connection->destinationPort(); s && d)
        if (auto it = connectedPairs_.find({s, d}); it != connectedPairs_.end()) connectedPairs_.erase(it);
    connection->connectionWillDeleteFromGraph();
    connections_->removeObject(KsValue(connection));
    _layoutUpdated();
}

void GFGraph::deleteConnection(GFConnection* connection) {
    std::optional<std::string> key = keyForConnection(connection);
    deleteConnectionForKey(key ? *key : std::string());
}

std::vector<GFConnection*> GFGraph::connections() const { return connectionList(this).entries(); }

GFConnection* GFGraph::connectionForKey(std::string_view key) const { return connectionList(this).forKey(key); }

std::optional<std::string> GFGraph::keyForConnection(const GFConnection* connection) const {
    return connectionList(this).keyOf(connection);
}

void GFGraph::enumerateConnectionsWithOptions(uint32_t options, const ConnectionBlock& block) const {
    connectionList(this).enumerate(options, block);
}

void GFGraph::applyFunctionOnConnections(ConnectionFunction function, void* context) const {
    if (!function)
        GFThrowException(this, "applyFunctionOnConnections:context:", KsGenericException,
                         "Argument \"%s\" cannot be null", "function");
    for (GFConnection* c : connections()) function(c, context);
}

bool GFGraph::canCreateProxyPortWithOriginalPort(const KsObject* object) const {
    const GFPort* port = ksCast<GFPort>(object);
    if (!port || !port->node() || port->node()->graph() != this) return false;
    // A port can be published once per graph; a second attempt is refused here, which lets lookups
    // stop at the first match.
    return proxyPortForOriginalPort(port) == nullptr;
}

GFPort* GFGraph::createProxyPortWithOriginalPort(GFPort* port, const std::optional<std::string>& key) {
    static const char* const kSel = "createProxyPortWithOriginalPort:forKey:";
    if (!canCreateProxyPortWithOriginalPort(port)) return nullptr;
    // The sign picks the side: positive is an output, negative an input, and 0 means the node does
    // not know the port. The published port is created on the same side as its original.
    int32_t direction = port->node()->directionForPort(port);
    if (direction == 0) GFThrowException(this, kSel, KsGenericException, "Port direction is not defined");
    const std::optional<std::string> portKey(key ? *key : _uniqueProxyPortKeyFromPort(port));
    // Just a key given by the caller needs the test, since the generated one was picked because it
    // was free.
    if (key && _isPortKeyInUse(*portKey))
        GFThrowException(this, kSel, KsGenericException, "%@ already has a port with key \"%@\"", this, *portKey);
    pauseNotifications();
    // Resumes on every way out, including the raises below and those from the port creation.
    KsScopeExit resume([this] { resumeNotifications(); });
    KsClass* cls = _proxyPortClass();
    if (!cls || !cls->isSubclassOf(GFPort::staticClass()))
        GFThrowException(this, kSel, KsGenericException, "Proxy port class must inherit from GFPort");
    // Filled in key order (".originalPort" sorts before "class").
    KsDictionary arguments;
    arguments.reserve(2);
    arguments.appendInOrder(".originalPort").second = KsValue(Ref<KsObject>(port));
    arguments.appendInOrder("class").second = KsClassObject::valueOf(cls);
    GFPort* proxy = direction > 0 ? createOutputPortWithArguments(arguments, portKey)
                                  : createInputPortWithArguments(arguments, portKey);
    if (KsUndoManager* undo = undoManager()) {
        GFGraph* self = this;  // not retained: the node removes its actions when it goes away
        undo->registerUndo(this, [self, proxyKey = *portKey] { self->deleteProxyPortForKey(proxyKey); });
    }
    _layoutUpdated();
    return proxy;
}

// Registers no undo itself: both delete calls end in deleteOwnPort, which records how to publish
// the port again.
void GFGraph::deleteProxyPortForKey(const std::string& key) {
    GFPort* port = portForKey(key);
    if (!port || !(port->_flags() & GFPort::kPublishedPort))
        GFThrowException(this, "deleteProxyPortForKey:", KsGenericException, "%@ is not a proxy port", port);
    int32_t direction = directionForPort(port);
    if (direction > 0)
        deleteOutputPortForKey(key);
    else if (direction < 0)
        deleteInputPortForKey(key);
    else
        GFThrowException(this, "deleteProxyPortForKey:", KsInternalInconsistencyException, "Inconsistent state");
}

void GFGraph::deleteProxyPortWithOriginalPort(GFPort* port) {
    GFPort* proxy = proxyPortForOriginalPort(port);
    if (!proxy)
        GFThrowException(this, "deleteProxyPortWithOriginalPort:", KsGenericException, "%@ is not published", port);
    deleteProxyPortForKey(*keyForPort(proxy));
}

GFPort* GFGraph::proxyPortForOriginalPort(const GFPort* port) const {
    // Searches both sides, so the caller need not know the direction; null means the port is not
    // published by this graph.
    for (GFList* list : {_inputPorts(), _outputPorts()}) {
        if (!list) continue;
        for (const KsValue& v : *list) {
            auto* p = static_cast<GFPort*>(v.getIfObject());
            if ((p->_flags() & GFPort::kPublishedPort) && p->originalPort() == port) return p;
        }
    }
    return nullptr;
}

std::vector<GFPort*> GFGraph::proxyInputPorts() const {
    return _portsFromList(_inputPorts(), GFPort::kPublishedPort, 0);
}
std::vector<GFPort*> GFGraph::proxyOutputPorts() const {
    return _portsFromList(_outputPorts(), GFPort::kPublishedPort, 0);
}

void GFGraph::deleteOwnPort(bool input, const std::string& keyRef) {
    const std::string key = keyRef;  // the caller's string may belong to the port deleted below
    GFPort* port = portForKey(key);
    // The port must be published and also lie on the side asked for. Anything else, including an
    // unknown key, takes the base class path, which handles the graph's ordinary ports.
    bool published = port && (port->_flags() & GFPort::kPublishedPort) && directionForPort(port) == (input ? -1 : 1);
    if (!published) {
        input ? GFNode::deleteInputPortForKey(key) : GFNode::deleteOutputPortForKey(key);
        return;
    }
    Ref<GFNode> originalNode;
    std::string originalKey;
    KsDictionary info;
    // Undo needs the original port and its node to find the port again, so without either the
    // deletion is carried out but not recorded.
    bool keep = !finalizing_ && undoManager() && port->originalPort() && port->originalPort()->node();
    size_t index = GFList::kNotFound;
    if (keep) {
        // Everything the undo action needs is copied before the deletion: the original's node and
        // key, the user info and the position in the list.
        originalNode = port->originalPort()->node();
        originalKey = *port->originalPort()->key();
        if (port->_userInfo()) info = detail::stripDotEntries(*port->_userInfo());
        if (GFList* list = input ? _inputPorts() : _outputPorts()) index = list->indexOfKey(key);
    }
    {
        // The inner scope ends the pause before the undo action is registered, so it does not last
        // through the rest of the method.
        pauseNotifications();
        KsScopeExit resume([this] { resumeNotifications(); });
        input ? GFNode::deleteInputPortForKey(key) : GFNode::deleteOutputPortForKey(key);
        _layoutUpdated();
    }
    if (keep) {
        GFGraph* self = this;  // not retained: the node removes its actions when it goes away
        undoManager()->registerUndo(this, [self, originalNode, originalKey, key, info, input, index] {
            // Gives null when the original port cannot be published, for example because it
            // already is again; user info and position are then left alone.
            GFPort* proxy = self->createProxyPortWithOriginalPort(originalNode->portForKey(originalKey), key);
            if (proxy && !info.empty())
                for (const auto& [k, v] : info) proxy->userInfo().set(k, v);
            // Back at its place among the ports, the order they are saved and shown in.
            GFList* list = proxy ? (input ? self->_inputPorts() : self->_outputPorts()) : nullptr;
            const size_t now = list ? list->indexOfKey(key) : GFList::kNotFound;
            if (now != GFList::kNotFound && index < now) list->moveIndex(now, index);
        });
    }
}

void GFGraph::deleteInputPortForKey(const std::string& key) { deleteOwnPort(true, key); }
void GFGraph::deleteOutputPortForKey(const std::string& key) { deleteOwnPort(false, key); }

// Runs before a node loses a port and removes what hangs on it: first the connections at either
// end, then the port this graph published for it. The group makes one undo step of them. During
// teardown the destructor does this work itself.
void GFGraph::willDeleteNodePort(GFPort* port, bool input) {
    if (finalizing_) return;
    UndoGroup group(undoManager());
    for (const std::string& k : keysMatching<GFConnection>(connections_.get(), [&](GFConnection* c) {
             return c->sourcePort() == port || c->destinationPort() == port;
         }))
        if (connectionForKey(k)) deleteConnectionForKey(k);
    GFList* list = input ? _inputPorts() : _outputPorts();
    for (size_t i = list ? list->count() : 0; i-- > 0;) {
        auto* p = static_cast<GFPort*>(list->objectPtrAtIndex(i));
        if (p && (p->_flags() & GFPort::kPublishedPort) && p->originalPort() == port) {
            deleteProxyPortForKey(*list->_keys()[i].getIfString());
            // Stops after the first match: a port is published at most once, and the index and
            // list may no longer fit after the deletion.
            break;
        }
    }
}

void GFGraph::_willDeleteNodeInputPort(GFPort* port) { willDeleteNodePort(port, true); }
void GFGraph::_willDeleteNodeOutputPort(GFPort* port) { willDeleteNodePort(port, false); }

void GFGraph::_layoutUpdated() {
    // The notification is held back while notifications are disabled, but stateUpdated() is called
    // in either case.
    if (!_notificationsDisabled()) _postNotification(GFGraphLayoutDidChangeNotification, this);
    stateUpdated();
}

bool GFGraph::_isNodeKeyInUse(std::string_view key) const { return nodeList(this).containsKey(key); }

bool GFGraph::_isConnectionKeyInUse(std::string_view key) const { return connectionList(this).containsKey(key); }

std::string GFGraph::_uniqueKeyFromNode(const GFNode* node) const {
    if (!node)
        GFThrowException(this, "_uniqueKeyFromNode:", KsGenericException, "Argument \"%s\" cannot be null", "node");
    // With base key "blur" the first node gets "blur_1"; once a list exists, it is asked for the
    // first free key.
    std::string base = node->_baseKey();
    return nodes_ ? nodes_->_firstFreeKey(base) : base + "_1";
}

std::string GFGraph::_uniqueConnectionKey() const {
    return connections_ ? connections_->_firstFreeKey("connection") : std::string("connection_1");
}

std::string GFGraph::_uniqueProxyPortKeyFromPort(const GFPort* port) const {
    // Follows a chain of published ports down to the real one, so that suffixes don't pile up:
    // publishing "in_proxy_1", which stands for "in", tries "in_proxy_1" and then "in_proxy_2",
    // not "in_proxy_1_proxy_1".
    const GFPort* p = port;
    while (p && (p->_flags() & GFPort::kPublishedPort) && p->originalPort()) p = p->originalPort();
    std::optional<std::string> originalKey = p ? p->key() : std::nullopt;
    std::string stem = KsFormat("%@_proxy", originalKey ? KsValue(*originalKey) : KsValue());
    for (int n = 1;; ++n) {
        std::string key = KsFormat("%@_%i", stem, n);
        if (!_isPortKeyInUse(key)) return key;
    }
}

std::optional<std::string> GFGraph::pathForNode(const GFNode* node) const {
    if (!node || node == this || !node->graph()) return std::nullopt;
    std::string path;
    // Climbs from the node to this graph, putting each key in front: for c inside b inside a the
    // path grows from "c" to "b.c" to "a.b.c". Reaching a graph without a parent before this one
    // means the node is not below here, which gives null.
    for (const GFNode* n = node; n != this; n = n->graph()) {
        if (!n->graph()) return std::nullopt;
        std::string k = *n->key();
        path = path.empty() ? k : k + "." + path;
    }
    return path;
}

GFNode* GFGraph::nodeForPath(const std::string& path) const {
    if (path.empty())
        GFThrowException(this, "nodeForPath:", KsGenericException, "String argument \"%s\" cannot be empty", "path");
    const GFGraph* graph = this;
    GFNode* node = nullptr;
    size_t start = 0;
    // Resolves one key per turn: "a.b" finds a, treats it as a graph and looks up b in it. If a is
    // a plain node, the cast gives null and the next turn returns null.
    for (;;) {
        size_t dot = path.find('.', start);
        std::string_view key =
            std::string_view(path).substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (!graph) return nullptr;
        node = graph->nodeForKey(key);
        if (!node || dot == std::string::npos) return node;
        graph = ksCast<GFGraph>(node);
        start = dot + 1;
    }
}

std::optional<std::string> GFGraph::pathForPort(const GFPort* port) const {
    if (!port || !port->node()) return std::nullopt;
    // A port of this graph itself gives null, because pathForNode has no path for the graph it is
    // called on.
    std::optional<std::string> nodePath = pathForNode(port->node());
    std::optional<std::string> key = port->key();
    if (!nodePath || !key) return std::nullopt;
    return *nodePath + "." + *key;
}

GFPort* GFGraph::portForPath(const std::string& path) const {
    if (path.empty())
        GFThrowException(this, "portForPath:", KsGenericException, "String argument \"%s\" cannot be empty", "path");
    // The last dot separates the port key from the node path: "a.b.in" is port "in" of node "a.b".
    // Without a dot the whole text is a key among this graph's own ports.
    size_t dot = path.rfind('.');
    if (dot == std::string::npos) return portForKey(path);
    GFNode* node = nodeForPath(path.substr(0, dot));
    return node ? node->portForKey(std::string_view(path).substr(dot + 1)) : nullptr;
}

void GFGraph::setUndoManager(KsUndoManager* undoManager) {
    // As with the lock: the nodes below share this graph's manager, so only a change walks them.
    if (this->undoManager() == undoManager) return;
    GFNode::setUndoManager(undoManager);
    for (GFNode* n : nodes()) n->setUndoManager(undoManager);
}
