#pragma once
// Registries through which nodes are created by name, one per namespace, and the process-wide
// recursive lock under which every lazily created shared object is made (test, lock, test again,
// create, unlock).

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "graph/GFNode.h"
#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/core/KsValue.h"

class GFNodeManager;

VX_EXPORT extern const char* const GFNodeManagerDidUpdateNotification;

// Which plug-in bundles managers load: every one (the default), only those inside the system
// library domain (the last folder of KsLibraryDomains), or none. The host sets one with
// GFNodeManager::setPlugInLoading and the user or the environment another with the user default
// "GFPlugInLoading" ("all", "system" or "none"); the stricter of the two applies, and a default
// with any other text counts as "none".
enum class GFPlugInLoading : uint8_t { All = 0, SystemDomain = 1, None = 2 };
VX_EXPORT extern const char* const GFPlugInLoadingKey;  // "GFPlugInLoading"

// One registration: what constructs the node and what answers its attributes, both given the
// record's info (the identifier, the archived template, ...).
struct GFNodeInfo {
    using Instantiate = std::function<Ref<GFNode>(const KsValue& info)>;
    using Attributes = std::function<std::optional<KsDictionary>(const KsValue& info)>;
    std::string name;
    KsClass* constructor = nullptr;  // the node class, or the manager's class when the manager constructs the node
    Instantiate instantiate;
    Attributes attributes;
    KsValue info;
    bool attributesCached = false;
    std::optional<KsDictionary> cachedAttributes;  // none: the record has no attributes
};

class VX_EXPORT GFNodeManager : public KsObject {
    KS_DECLARE_CLASS(GFNodeManager)
public:
    // The framework lock.
    static void lock();
    static void unlock();
    static bool trylock();

    // `initWithNamespace:`: raises when a manager for the namespace exists.
    static Ref<GFNodeManager> makeWithNamespace(const std::string& aNamespace);
    static GFNodeManager* managerForNodeNamespace(const std::string& aNamespace);
    static void checkIdentifier(const std::string& identifier);
    static Ref<GFNode> instantiateNodeWithName(const std::string& name);
    static Ref<GFNode> instantiateNodeWithClassName(const std::string& className, const GFIdentifier& identifier);

    const std::string& nodeNamespace() const { return namespace_; }
    virtual std::string nodeNameWithClassName(const std::string& className, const GFIdentifier& identifier) const;
    void registerNodeWithName(const std::string& name, KsClass* constructor, GFNodeInfo::Instantiate instantiate,
                              GFNodeInfo::Attributes attributes, KsValue info);
    void registerNodeWithClass(KsClass* nodeClass, const GFIdentifier& identifier = std::nullopt);
    void registerNode(GFNode* node, const std::string& name);
    // A family of nodes registered only when first needed: `fill` runs once, before a lookup,
    // registration or removal of a name that `covers` holds and that is not registered yet, and
    // before any listing of the nodes. `covers` must be cheap and register nothing.
    // Inside the library only.
    VX_HIDDEN void registerNodesOnFirstUse(std::function<bool(const std::string& name)> covers,
                                           std::function<void()> fill);
    void unregisterNodeWithName(const std::string& name);
    bool isNodeRegisteredWithName(const std::string& name) const;
    virtual Ref<GFNode> instantiateNodeWithNameInManager(const std::string& name) const;
    // Whether this manager can make the node of that name: searches across managers ask only the
    // managers that can, so that the others log nothing for a name another one holds.
    // Inside the library only.
    VX_HIDDEN virtual bool providesNodeWithName(const std::string& name) const;
    // Deprecated form of instantiateNodeWithNameInManager.
    Ref<GFNode> nodeInstanceWithName(const std::string& name) const;
    std::optional<KsDictionary> nodeAttributesWithName(const std::string& name);
    std::vector<std::string> nodeNames() const;
    std::vector<std::string> nodeNamesContainingAttributes(const KsDictionary& attributes);
    std::vector<std::string> nodeNamesMatchingAttributes(const std::optional<KsDictionary>& attributes);
    std::vector<std::string> nodeNamesExcludingAttributes(const KsDictionary& attributes);
    using NodeBlock = std::function<void(const std::string& name, KsClass* constructor, const KsValue& info,
                                         const std::optional<KsDictionary>& attributes)>;
    void enumerateNodesUsingBlock(const NodeBlock& block);
    std::string description() const override;
    size_t _infoListSize() const { return infoListSize_; }

    // Plug-in bundles whose information property list has "GFPlugIn" true (and, when it lists
    // "GFPlugInExclusiveHosts", names the host's bundle identifier) are loaded and their principal
    // class, which adopts GFPlugInRegistration, registers their nodes with this manager. Failures
    // are logged and skipped. Bundles are checked before loading (KsBundle::preflight).
    virtual void loadPlugInAtPath(const std::string& path);
    // Every top-level item of the folder, in file-system order, whose extension is one of
    // `extensions` (compared without regard to case; any item when the list is empty).
    void loadPlugInsInFolder(const std::string& folder, const std::vector<std::string>& extensions);
    // The same in `subpath` of the user, local and system library folders, in that order.
    void loadPlugInsInLibrary(const std::string& subpath, const std::vector<std::string>& extensions);
    // The host's limit on plug-in loading, and the limit in force.
    static void setPlugInLoading(GFPlugInLoading loading);
    static GFPlugInLoading plugInLoading();

    // Template nodes: a keyed serialisation of the node with the root under "root".
    Ref<GFNode> _nodeFromArchive(const KsValue& archive) const;
    std::optional<KsDictionary> _attributesFromArchive(const KsValue& archive) const;

protected:
    ~GFNodeManager() override;
    explicit GFNodeManager(std::string aNamespace);
    // Adds a manager of a subclass to the managers by namespace (what makeWithNamespace does for
    // its own); raises when its namespace has a manager already.
    static void _addManager(GFNodeManager* manager);

private:
    const std::optional<KsDictionary>& attributesOf(GFNodeInfo& record);
    // Whether the loading limit lets the bundle at `path` load; logs the skip at debug level.
    bool plugInLoadingAllows(const std::string& path) const;
    void queueUpdate();
    // Runs the pending families that `name` may belong to (every one when `name` is null).
    VX_HIDDEN void fillPending(const std::string* name) const;
    struct Pending {
        std::function<bool(const std::string&)> covers;
        std::function<void()> fill;
    };

    std::string namespace_;
    mutable std::recursive_mutex mutex_;
    std::unordered_map<std::string, size_t> registry_;
    size_t infoListSize_ = 256;
    std::vector<GFNodeInfo> infoList_;
    mutable std::vector<Pending> pending_;
    mutable std::atomic<bool> hasPending_{false};
};
