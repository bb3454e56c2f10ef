/*
 * Keeps, per namespace, a table of named recipes for making nodes, and creates nodes or answers
 * attribute queries from it. Managers sit in one process-wide list guarded by the framework lock;
 * the static instantiate calls walk a copy of that list until a manager yields a node. Within a
 * manager, registry_ maps a name to a position in infoList_, and both change together under
 * mutex_. Groups of registrations can be deferred, and lookups run the ones they need through
 * fillPending. Where both locks are needed, the framework lock is taken before mutex_; the reverse
 * order could deadlock.
 */
#include "graph/GFNodeManager.h"

#include <iterator>

#include "graph/GFException.h"
#include "graph/GFList.h"
#include "graph/GFLog.h"
#include "platform/Ks/plist/KsKeyedArchiver.h"
#include "platform/Ks/plist/KsKeyedUnarchiver.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/Ks/runloop/KsNotificationQueue.h"

const char* const GFNodeManagerDidUpdateNotification = "GFNodeManagerDidUpdateNotification";

KS_DEFINE_CLASS(GFNodeManager, KsObject, nullptr)
KS_REGISTER_CLASS(GFNodeManager)

namespace {

// Recursive because work done under the lock takes it again: a node being made may look up
// managers or trigger deferred registrations on the same thread.
std::recursive_mutex& frameworkLock() {
    static std::recursive_mutex* lock = new std::recursive_mutex;  // lives for the whole process
    return *lock;
}

// Managers in creation order, keyed by namespace. Guarded by the framework lock.
Ref<GFList>& managerList() {
    static Ref<GFList>* list = new Ref<GFList>;
    return *list;
}

// Ties the lock to a scope, so that early returns and exceptions release it as well.
struct FrameworkLockScope {
    FrameworkLockScope() { GFNodeManager::lock(); }
    ~FrameworkLockScope() { GFNodeManager::unlock(); }
};

bool isIdentifierCharacter(char16_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The managers in registration order, copied so that a manager registered while a node is made
// does not disturb the walk; a few are held without an allocation.
class ManagerSnapshot {
public:
    // Has to be built with the framework lock held, since it reads the shared list. It copies
    // plain pointers and takes no references; the list's own references keep the managers alive.
    ManagerSnapshot() {
        GFList* list = managerList().get();
        const size_t n = list ? list->count() : 0;
        GFNodeManager** out = few_;
        // Up to eight managers fit in few_; a ninth moves the whole copy into the vector.
        if (n > std::size(few_)) {
            more_.resize(n);
            out = more_.data();
        }
        for (size_t i = 0; i < n; ++i) out[i] = static_cast<GFNodeManager*>(list->_values()[i].getIfObject());
        begin_ = out;
        end_ = out + n;
    }
    // begin_ and end_ may point into this object's own few_, so a memberwise copy would be left
    // pointing into the original.
    ManagerSnapshot(const ManagerSnapshot&) = delete;
    ManagerSnapshot& operator=(const ManagerSnapshot&) = delete;
    GFNodeManager* const* begin() const { return begin_; }
    GFNodeManager* const* end() const { return end_; }

private:
    GFNodeManager* few_[8];
    std::vector<GFNodeManager*> more_;
    GFNodeManager** begin_ = nullptr;
    GFNodeManager** end_ = nullptr;
};

}  // namespace

void GFNodeManager::lock() { frameworkLock().lock(); }
void GFNodeManager::unlock() { frameworkLock().unlock(); }
bool GFNodeManager::trylock() { return frameworkLock().try_lock(); }

GFNodeManager::GFNodeManager(std::string aNamespace) : namespace_(std::move(aNamespace)) {
    // infoListSize_ is the capacity that registerNodeWithName compares with and doubles when the
    // list is full.
    infoList_.reserve(infoListSize_);
}

GFNodeManager::~GFNodeManager() = default;

Ref<GFNodeManager> GFNodeManager::makeWithNamespace(const std::string& aNamespace) {
    Ref<GFNodeManager> manager = Ref<GFNodeManager>::adopt(new GFNodeManager(aNamespace));
    // Listed only after construction has finished, so other threads cannot find a half-built
    // manager. If the namespace is taken, this throws and the new manager is not listed.
    _addManager(manager.get());
    return manager;
}

void GFNodeManager::_addManager(GFNodeManager* manager) {
    const std::string& aNamespace = manager->nodeNamespace();
    FrameworkLockScope lock;
    Ref<GFList>& list = managerList();
    if (!list) list = makeRef<GFList>(0, GFList::kDefaultFlags);
    // Checked under the same lock as the insertion, so two threads cannot both claim one
    // namespace.
    if (list->indexOfKey(aNamespace) != GFList::kNotFound)
        GFThrowException(manager, "initWithNamespace:", KsGenericException,
                         "There is already a node manager for namespace \"%@\"", aNamespace);
    // The list holds a reference of its own, so the manager survives the caller dropping the
    // returned one, and the raw pointer from managerForNodeNamespace does not depend on that
    // caller.
    list->addObject(KsValue(Ref<GFNodeManager>(manager)), KsValue(aNamespace));
}

GFNodeManager* GFNodeManager::managerForNodeNamespace(const std::string& aNamespace) {
    if (aNamespace.empty())
        GFThrowException(staticClass(), "managerForNodeNamespace:", KsGenericException,
                         "String argument \"%s\" cannot be empty", "aNamespace");
    FrameworkLockScope lock;
    GFList* list = managerList().get();
    return list ? static_cast<GFNodeManager*>(list->objectPtrForKey(aNamespace)) : nullptr;
}

// Letters, digits, "-" and "_" pass, so "soft-2" is valid, while "a:b" and the empty string throw.
// Refusing ":" matters because nodeNameWithClassName puts one between class name and identifier.
void GFNodeManager::checkIdentifier(const std::string& identifier) {
    // The allowed characters are all ASCII, so any byte of a multi-byte UTF-8 sequence (a
    // character outside ASCII, as a UTF-16 unit would be) fails the test.
    bool valid = !identifier.empty();
    for (unsigned char c : identifier)
        if (!isIdentifierCharacter(c)) {
            valid = false;
            break;
        }
    if (!valid)
        GFThrowException(staticClass(), "checkIdentifier:", KsInvalidArgumentException,
                         "Identifier \"%@\" is not valid", identifier);
}

namespace {

// Asks the managers holding the name, in order; when none holds it, each is asked anyway, so that
// each says in its own way that the node is missing.
template <class NameIn>
Ref<GFNode> instantiateAcrossManagers(const ManagerSnapshot& managers, NameIn nameIn) {
    // Tells "nobody has this name" from "a holder failed to make the node". In the second case the
    // other holders are still tried, but managers that do not provide the name are not asked, and
    // the result is null.
    bool held = false;
    for (GFNodeManager* manager : managers) {
        // Worked out per manager, because the class-name lookup lets each manager build the name
        // itself.
        const std::string name = nameIn(manager);
        if (!manager->providesNodeWithName(name)) continue;
        held = true;
        if (Ref<GFNode> node = manager->instantiateNodeWithNameInManager(name)) return node;
    }
    if (!held)
        for (GFNodeManager* manager : managers)
            if (Ref<GFNode> node = manager->instantiateNodeWithNameInManager(nameIn(manager))) return node;
    return nullptr;
}

}  // namespace

Ref<GFNode> GFNodeManager::instantiateNodeWithName(const std::string& name) {
    FrameworkLockScope lock;
    // The snapshot is a temporary made after the lock is taken, and it lives until the call
    // returns.
    return instantiateAcrossManagers(ManagerSnapshot(), [&name](GFNodeManager*) { return name; });
}

Ref<GFNode> GFNodeManager::instantiateNodeWithClassName(const std::string& className, const GFIdentifier& identifier) {
    FrameworkLockScope lock;
    return instantiateAcrossManagers(ManagerSnapshot(), [&](GFNodeManager* manager) {
        return manager->nodeNameWithClassName(className, identifier);
    });
}

// Class "Blur" with identifier "soft" gives "Blur:soft", and without an identifier just "Blur". An
// identifier that is present but empty throws, as it would otherwise give "Blur:", a name distinct
// from the plain one.
std::string GFNodeManager::nodeNameWithClassName(const std::string& className, const GFIdentifier& identifier) const {
    if (!identifier) return className;
    if (identifier->empty())
        GFThrowException(this, "nodeNameWithClassName:identifier:", KsGenericException,
                         "String argument \"%s\" cannot be empty", "identifier");
    return KsFormat("%@:%@", className, *identifier);
}

// The notification is queued for idle time instead of being sent at once, so observers do not run
// in the middle of a registration. Callers queue it after releasing mutex_.
void GFNodeManager::queueUpdate() {
    KsNotificationQueue::defaultQueue().enqueue(KsNotification::make(GFNodeManagerDidUpdateNotification, this),
                                                KsPostingStyle::WhenIdle);
}

// Defers a group of registrations: `covers` tells whether the group would register a given name,
// and `fill` performs the registrations. A call missing either function is ignored.
void GFNodeManager::registerNodesOnFirstUse(std::function<bool(const std::string&)> covers,
                                            std::function<void()> fill) {
    if (!covers || !fill) return;
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    pending_.push_back({std::move(covers), std::move(fill)});
    // Set after the entry is in the list and while mutex_ is held, so a reader that sees the flag
    // and then takes the mutex finds the entry.
    hasPending_.store(true, std::memory_order_release);
}

// With a name, runs the groups that cover it until one has registered it; with null, runs them
// all. Callers must not hold mutex_ alone when calling, because this takes the framework lock
// first.
void GFNodeManager::fillPending(const std::string* name) const {
    // The usual case once everything is registered: no lock is taken at all.
    if (!hasPending_.load(std::memory_order_acquire)) return;
    // The framework lock first, as for attributes: a family's registrations compute what they need.
    FrameworkLockScope frameworkLockScope;
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    // Another thread may have registered the name while this one waited for the locks.
    if (name && registry_.count(*name)) return;
    // Each family leaves the list before it runs, so that its own lookups do not run it again.
    for (size_t i = 0; i < pending_.size();) {
        if (name && !pending_[i].covers(*name)) {
            ++i;
            continue;
        }
        // Moved out before the erase, which destroys the entry. As the group has already left the
        // list, a fill that throws is not run again.
        std::function<void()> fill = std::move(pending_[i].fill);
        pending_.erase(pending_.begin() + std::ptrdiff_t(i));
        hasPending_.store(!pending_.empty(), std::memory_order_release);
        fill();
        // The fill may itself have run other groups or added new ones, so the old position means
        // nothing any more and the scan starts over.
        i = 0;
        if (name && registry_.count(*name)) return;
    }
}

void GFNodeManager::registerNodeWithName(const std::string& name, KsClass* constructor,
                                         GFNodeInfo::Instantiate instantiate, GFNodeInfo::Attributes attributes,
                                         KsValue info) {
    static const char* const kSel = "registerNodeWithName:constructor:instantiateSelector:attributesSelector:info:";
    if (!constructor) GFThrowException(this, kSel, KsGenericException, "Argument \"%s\" cannot be null", "constructor");
    if (!instantiate)
        GFThrowException(this, kSel, KsGenericException, "Argument \"%s\" cannot be null", "instantiateSelector");
    if (!attributes)
        GFThrowException(this, kSel, KsGenericException, "Argument \"%s\" cannot be null", "attributesSelector");
    // A deferred group that covers the name registers first and so keeps it, just as if it had not
    // been deferred. Called before mutex_ is taken, to respect the lock order.
    fillPending(&name);
    {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        // The first registration wins: a repeated name changes nothing, is reported only when
        // debugging is on, and does not throw. The update notification is queued even then.
        if (registry_.count(name)) {
            if (GFDebuggingLevel() & 2) GFDebug("%@: There is already a node registered with name \"%@\"", this, name);
        } else {
            // The list is full when its size reaches the tracked capacity; one full at 16, for
            // instance, reserves room for 32.
            if (infoList_.size() == infoListSize_) {
                try {
                    infoListSize_ *= 2;
                    infoList_.reserve(infoListSize_);
                } catch (const std::bad_alloc&) {
                    GFThrowException(this, kSel, KsGenericException, "Memory allocation failed");
                }
                registry_.clear();
                for (size_t i = 0; i < infoList_.size(); ++i) registry_.emplace(infoList_[i].name, i);
            }
            // The last two values mark the attributes as not computed yet; attributesOf fills them
            // in on the first query.
            infoList_.push_back({name, constructor, std::move(instantiate), std::move(attributes), std::move(info),
                                 false, std::nullopt});
            // The value is the position of the entry just appended: the third entry gets index 2.
            registry_.emplace(name, infoList_.size() - 1);
        }
    }
    queueUpdate();
}

void GFNodeManager::registerNodeWithClass(KsClass* nodeClass, const GFIdentifier& identifier) {
    if (!nodeClass || !nodeClass->isSubclassOf(GFNode::staticClass()))
        GFThrowException(this, "registerNodeWithClass:identifier:", KsGenericException,
                         "Class %@ does not inherit from GFNode",
                         nodeClass ? nodeClass->name() : std::string("(null)"));
    // "No identifier" is allowed and means the class under its plain name; one that is given must
    // be non-empty and valid.
    if (identifier) {
        if (identifier->empty())
            GFThrowException(this, "registerNodeWithClass:identifier:", KsGenericException,
                             "String argument \"%s\" cannot be empty", "identifier");
        checkIdentifier(*identifier);
    }
    // The identifier travels in the info value, and both functions read it back from there.
    // Without one the info is an empty KsValue, which holds no string, so they pass on "no
    // identifier".
    registerNodeWithName(
        nodeNameWithClassName(nodeClass->name(), identifier), nodeClass,
        [nodeClass](const KsValue& info) {
            const std::string* s = info.getIfString();
            return GFNode::newWithIdentifier(nodeClass, s ? GFIdentifier(*s) : std::nullopt);
        },
        [nodeClass](const KsValue& info) {
            const std::string* s = info.getIfString();
            const GFNodeClassRecord* record = GFNodeClassRecord::of(nodeClass);
            return record ? record->attributesWithIdentifier(nodeClass, s ? GFIdentifier(*s) : std::nullopt)
                          : std::nullopt;
        },
        identifier ? KsValue(*identifier) : KsValue());
}

void GFNodeManager::registerNode(GFNode* node, const std::string& name) {
    if (!node)
        GFThrowException(this, "registerNode:withName:", KsGenericException, "%@ does not inherit from GFNode",
                         static_cast<const KsObject*>(nullptr));
    // A node whose state cannot be saved would archive without it.
    std::optional<KsBytes> archive;
    // What gets registered is an archive, not the node itself: later changes to the node do not
    // affect the registration, and each instantiation unarchives a node anew.
    if (node->state()) archive = KsKeyedArchiver::archivedDataWithRootObject(KsValue(Ref<GFNode>(node)));
    if (!archive) {
        GFLog("%@: Could not archive node \"%@\"", this, node);
        return;
    }
    // The class recorded as constructor is the manager's, not the node's, because the manager's
    // own methods rebuild the node from the data.
    registerNodeWithName(
        name, ksClass(), [this](const KsValue& info) { return _nodeFromArchive(info); },
        [this](const KsValue& info) { return _attributesFromArchive(info); }, KsValue::data(std::move(*archive)));
}

Ref<GFNode> GFNodeManager::_nodeFromArchive(const KsValue& archive) const {
    const KsBytes* data = archive.getIfData();
    if (!data) return nullptr;
    // Only GFNode is passed as an accepted class. Info that is not data, or data that cannot be
    // unarchived, gives null, which callers take as "no node".
    std::optional<KsValue> root = KsKeyedUnarchiver::unarchiveObjectWithData(*data, {GFNode::staticClass()});
    return root ? Ref<GFNode>(root->getIfObject<GFNode>()) : nullptr;
}

std::optional<KsDictionary> GFNodeManager::_attributesFromArchive(const KsValue& archive) const {
    Ref<GFNode> node = _nodeFromArchive(archive);
    if (!node) return std::nullopt;
    KsDictionary attributes = node->attributes().value_or(KsDictionary());
    // These three describe the saved node, so they come from its user info alone. One missing
    // there is removed, or the attributes of the node's class would show through as if they were
    // the saved node's.
    for (const char* key : {"name", "description", "copyright"}) {
        const KsValue* v = node->_userInfo() ? node->_userInfo()->find(key) : nullptr;
        if (v)
            attributes.set(key, *v);
        else
            attributes.remove(key);
    }
    if (attributes.empty()) return std::nullopt;
    return attributes;
}

void GFNodeManager::unregisterNodeWithName(const std::string& name) {
    // Deferred groups covering the name have to run first; otherwise one could register it after
    // this call and bring the name back.
    fillPending(&name);
    {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        auto it = registry_.find(name);
        // An unknown name is no error, and as nothing changed, no update is queued.
        if (it == registry_.end()) return;
        size_t index = it->second;
        registry_.erase(it);
        // The last entry fills the gap, so no other index shifts: removing B from A, B, C, D
        // leaves A, D, C, with D's index changed from 3 to 1. The order of infoList_ is therefore
        // not kept. When the removed entry is itself the last, this step would put its name back
        // into registry_.
        if (index != infoList_.size() - 1) {
            infoList_[index] = std::move(infoList_.back());
            registry_[infoList_[index].name] = index;
        }
        infoList_.pop_back();
    }
    queueUpdate();
}

bool GFNodeManager::isNodeRegisteredWithName(const std::string& name) const {
    // A name already registered has no family left to wait for, and needs no framework lock.
    {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        if (registry_.count(name)) return true;
    }
    fillPending(&name);
    // Taken again only after fillPending has returned, since fillPending needs the framework lock
    // before this one.
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return registry_.count(name) != 0;
}

bool GFNodeManager::providesNodeWithName(const std::string& name) const { return isNodeRegisteredWithName(name); }

Ref<GFNode> GFNodeManager::instantiateNodeWithNameInManager(const std::string& name) const {
    // Function and info are copied out under the mutex and called after it is released. Making a
    // node can thus take the framework lock without breaking the lock order, and a registration
    // changed meanwhile cannot pull the function away during the call.
    GFNodeInfo::Instantiate instantiate;
    KsValue info;
    auto lookUp = [&] {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        auto it = registry_.find(name);
        if (it == registry_.end()) return false;
        instantiate = infoList_[it->second].instantiate;
        info = infoList_[it->second].info;
        return true;
    };
    // The families still to register are asked only for a name not registered yet.
    if (!lookUp()) {
        fillPending(&name);
        // Still missing after the deferred groups have run, so this manager does not have the
        // name.
        if (!lookUp()) return nullptr;
    }
    return instantiate(info);
}

Ref<GFNode> GFNodeManager::nodeInstanceWithName(const std::string& name) const {
    NotifyDeprecatedAPI("-[GFNodeManager nodeInstanceWithName:]");
    return instantiateNodeWithNameInManager(name);
}

// Computing attributes can create nodes and initialise their classes, which takes the framework
// lock: callers take it before the manager's own lock, the one order both locks are taken in.
const std::optional<KsDictionary>& GFNodeManager::attributesOf(GFNodeInfo& record) {
    // A separate flag is needed because "none" is a valid answer: without it, a node lacking
    // attributes would be computed again on each query.
    if (!record.attributesCached) {
        std::optional<KsDictionary> a = record.attributes(record.info);
        // An empty dictionary is stored as none, so that callers have one form of "no attributes"
        // to test for.
        if (a && a->empty()) a.reset();
        record.cachedAttributes = std::move(a);
        record.attributesCached = true;
    }
    return record.cachedAttributes;
}

std::optional<KsDictionary> GFNodeManager::nodeAttributesWithName(const std::string& name) {
    fillPending(&name);
    FrameworkLockScope frameworkLockScope;
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    auto it = registry_.find(name);
    if (it == registry_.end()) return std::nullopt;
    // Returned by value, so the caller's dictionary stays valid after the locks are released, even
    // if the entry is moved or removed.
    return attributesOf(infoList_[it->second]);
}

std::vector<std::string> GFNodeManager::nodeNames() const {
    // A full listing needs the deferred groups too, so null asks for all of them.
    fillPending(nullptr);
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    std::vector<std::string> names;
    names.reserve(registry_.size());
    // Names come in the order of registry_, whereas the attribute queries below walk infoList_ and
    // follow its order.
    for (const auto& [name, index] : registry_) names.push_back(name);
    return names;
}

// Lists nodes that have all the given pairs with equal values; additional attributes do not
// matter. No pairs means no condition, so an empty dictionary gives all names, while a node
// without attributes fails any real condition.
std::vector<std::string> GFNodeManager::nodeNamesContainingAttributes(const KsDictionary& attributes) {
    if (attributes.empty()) return nodeNames();
    fillPending(nullptr);
    FrameworkLockScope frameworkLockScope;
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    std::vector<std::string> names;
    for (GFNodeInfo& record : infoList_) {
        const auto& a = attributesOf(record);
        if (!a) continue;
        bool all = true;
        for (const auto& [key, value] : attributes) {
            const KsValue* mine = a->find(key);
            if (!mine || *mine != value) {
                all = false;
                break;
            }
        }
        if (all) names.push_back(record.name);
    }
    return names;
}

// One equal pair is enough to exclude a node, so this is not the complement of
// nodeNamesContainingAttributes. For a node with {x: 1, y: 2} and a query of {x: 1, y: 3}, neither
// method lists it. Nodes without attributes are listed.
std::vector<std::string> GFNodeManager::nodeNamesExcludingAttributes(const KsDictionary& attributes) {
    if (attributes.empty()) return nodeNames();
    fillPending(nullptr);
    FrameworkLockScope frameworkLockScope;
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    std::vector<std::string> names;
    for (GFNodeInfo& record : infoList_) {
        const auto& a = attributesOf(record);
        bool none = true;
        if (a)
            for (const auto& [key, value] : attributes) {
                const KsValue* mine = a->find(key);
                if (mine && *mine == value) {
                    none = false;
                    break;
                }
            }
        if (none) names.push_back(record.name);
    }
    return names;
}

std::vector<std::string> GFNodeManager::nodeNamesMatchingAttributes(const std::optional<KsDictionary>& attributes) {
    fillPending(nullptr);
    FrameworkLockScope frameworkLockScope;
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    std::vector<std::string> names;
    // None and empty both ask for nodes without attributes. Otherwise the whole dictionary has to
    // be equal, so an extra attribute on the node rules it out.
    bool wantNone = !attributes || attributes->empty();
    for (GFNodeInfo& record : infoList_) {
        const auto& a = attributesOf(record);
        if (wantNone ? !a : (a && *a == *attributes)) names.push_back(record.name);
    }
    return names;
}

void GFNodeManager::enumerateNodesUsingBlock(const NodeBlock& block) {
    if (!block)
        GFThrowException(this, "enumerateNodesUsingBlock:", KsGenericException, "Argument \"%s\" cannot be null",
                         "block");
    fillPending(nullptr);
    FrameworkLockScope frameworkLockScope;
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    // The block runs with both locks held. They are recursive, so it may query this manager from
    // the same thread, but other threads wait until the walk ends. The size is read again on each
    // round, so entries appended by the block are visited as well.
    for (size_t i = 0; i < infoList_.size(); ++i) {
        GFNodeInfo& record = infoList_[i];
        const auto& a = attributesOf(record);
        block(record.name, record.constructor, record.info, a);
    }
}

std::string GFNodeManager::description() const {
    // Deferred groups are not run, so the count covers current registrations only and describing a
    // manager does not change it.
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return KsFormat("<%@ | namespace = \"%@\" | %i nodes>", className(), namespace_,
                    static_cast<int>(infoList_.size()));
}
