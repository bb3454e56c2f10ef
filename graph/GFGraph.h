#pragma once
// A node that holds other nodes and the connections between their ports, publishes ports of its
// subnodes as its own, addresses nodes and ports by dot paths, records structural edits with its
// undo manager and saves and restores its content as part of its state.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "graph/GFConnection.h"
#include "graph/GFNode.h"

class VX_EXPORT GFGraph : public GFNode {
    GF_NODE_CLASS(GFGraph, GFNode)
public:
    GFGraph();

    // Factory hooks of the family.
    static KsClass* baseClass();
    static KsClass* proxyPortClass();
    static KsClass* connectionClass();
    // The hooks of this graph's own class.
    virtual KsClass* _proxyPortClass() const { return proxyPortClass(); }
    virtual KsClass* _connectionClass() const { return connectionClass(); }

    // Nodes.
    virtual bool canAddNode(const KsObject* node) const;
    virtual bool addNode(GFNode* node, const std::optional<std::string>& key);
    bool addNode(GFNode* node) { return addNode(node, std::nullopt); }
    virtual void removeNodeForKey(const std::string& key);
    void removeNode(GFNode* node);
    std::vector<GFNode*> nodes() const;
    GFNode* nodeForKey(std::string_view key) const;
    std::optional<std::string> keyForNode(const GFNode* node) const;
    using NodeBlock = std::function<void(GFNode* node, size_t index, bool* stop)>;
    void enumerateNodesWithOptions(uint32_t options, const NodeBlock& block) const;
    using NodeFunction = void (*)(GFNode* node, void* context);
    void applyFunctionOnNodes(NodeFunction function, void* context) const;
    void setLock(std::recursive_mutex* lock) override;
    std::recursive_mutex* lock() const { return graphLock_; }

    // Connections.
    virtual bool canCreateConnectionFromPort(const GFPort* source, const GFPort* destination) const;
    virtual GFConnection* createConnectionFromPort(GFPort* source, GFPort* destination,
                                                   const std::optional<std::string>& key);
    GFConnection* createConnectionFromPort(GFPort* source, GFPort* destination) {
        return createConnectionFromPort(source, destination, std::nullopt);
    }
    virtual void deleteConnectionForKey(const std::string& key);
    void deleteConnection(GFConnection* connection);
    std::vector<GFConnection*> connections() const;
    GFConnection* connectionForKey(std::string_view key) const;
    std::optional<std::string> keyForConnection(const GFConnection* connection) const;
    using ConnectionBlock = std::function<void(GFConnection* connection, size_t index, bool* stop)>;
    void enumerateConnectionsWithOptions(uint32_t options, const ConnectionBlock& block) const;
    using ConnectionFunction = void (*)(GFConnection* connection, void* context);
    void applyFunctionOnConnections(ConnectionFunction function, void* context) const;

    // Published ports.
    bool canCreateProxyPortWithOriginalPort(const KsObject* port) const;
    virtual GFPort* createProxyPortWithOriginalPort(GFPort* port, const std::optional<std::string>& key);
    GFPort* createProxyPortWithOriginalPort(GFPort* port) {
        return createProxyPortWithOriginalPort(port, std::nullopt);
    }
    virtual void deleteProxyPortForKey(const std::string& key);
    void deleteProxyPortWithOriginalPort(GFPort* port);
    virtual GFPort* proxyPortForOriginalPort(const GFPort* port) const;
    std::vector<GFPort*> proxyInputPorts() const;
    std::vector<GFPort*> proxyOutputPorts() const;
    void deleteInputPortForKey(const std::string& key) override;
    void deleteOutputPortForKey(const std::string& key) override;

    // Paths.
    std::optional<std::string> pathForNode(const GFNode* node) const;
    GFNode* nodeForPath(const std::string& path) const;
    std::optional<std::string> pathForPort(const GFPort* port) const;
    GFPort* portForPath(const std::string& path) const;

    void setUndoManager(KsUndoManager* undoManager) override;

    // State (GFGraphState.cpp).
    std::optional<KsDictionary> state() const override;
    bool setState(const KsDictionary& state) override;
    // Writes the content into `state`; `filter` (may be empty) answers whether an item (a node,
    // connection or published port) is saved. False when an item's state was null.
    using StateFilter = std::function<bool(KsObject* item)>;
    bool _saveState(KsDictionary& state, const StateFilter& filter, bool flatten) const;
    // Adds the content of a state to the graph as it is.
    bool _loadState(const KsDictionary& state);

    // Internals used by subclasses and the state code.
    GFList* _nodes() const { return nodes_.get(); }
    GFList* _connections() const { return connections_.get(); }
    bool _finalizing() const { return finalizing_; }
    bool _isNodeKeyInUse(std::string_view key) const;
    bool _isConnectionKeyInUse(std::string_view key) const;
    std::string _uniqueKeyFromNode(const GFNode* node) const;
    std::string _uniqueConnectionKey() const;
    std::string _uniqueProxyPortKeyFromPort(const GFPort* port) const;
    void _willDeleteNodeInputPort(GFPort* port);
    void _willDeleteNodeOutputPort(GFPort* port);
    void _layoutUpdated();

    // Editor hook: the class of the view that shows this graph.
    virtual KsClass* graphViewClass() const { return nullptr; }

    // How deep `setState` may nest graph contents; deeper states fail to restore.
    static constexpr int kMaxStateDepth = 256;

protected:
    ~GFGraph() override;

private:
    // The phases of `_loadState`; `keys` maps the stored node keys to the nodes restored.
    class StoredKeys;
    bool loadNodes(const KsDictionary& state, StoredKeys& keys);
    bool loadConnections(const KsDictionary& state, const StoredKeys& keys);
    bool loadPublishedPorts(const KsDictionary& state, const StoredKeys& keys, bool input);

    void willDeleteNodePort(GFPort* port, bool input);
    void deleteOwnPort(bool input, const std::string& key);
    void clearContent();

    Ref<GFList> nodes_;
    Ref<GFList> connections_;
    bool finalizing_ = false;
    std::recursive_mutex* graphLock_ = nullptr;
    // The ends of every connection, so that a duplicate is found without a scan. A connection whose
    // port went away may leave its pair behind: a pair found here is confirmed by a scan.
    std::multiset<std::pair<const GFPort*, const GFPort*>> connectedPairs_;

protected:
    // For a subclass that asked canCreateConnectionFromPort itself and changed nothing since: the
    // creation of this connection that follows at once on this thread does not ask again.
    VX_HIDDEN void _admitConnection(const GFPort* source, const GFPort* destination);
};

// Holds a graph's lock (when one is installed) for a scope.
class GFGraphLockScope {
public:
    explicit GFGraphLockScope(const GFGraph* graph) : lock_(graph->lock()) {
        if (lock_) lock_->lock();
    }
    ~GFGraphLockScope() {
        if (lock_) lock_->unlock();
    }
    GFGraphLockScope(const GFGraphLockScope&) = delete;
    GFGraphLockScope& operator=(const GFGraphLockScope&) = delete;

private:
    std::recursive_mutex* lock_;
};
