#pragma once
// The base of everything that sits in a graph: two keyed port lists, the parent graph, an
// identifier, user info, notification counters, the class description and an undo manager.
//
// A node class is declared with GF_NODE_CLASS in its body and GF_REGISTER_NODE_CLASS in its
// source file. It describes itself in one static `describeClass(GFNodeClassBuilder&)`: its member
// ports in declaration order (the node creates them at initialisation and stores them in the
// members) and the class-level answers that differ from its superclass's. The answers are kept
// in the class's GFNodeClassRecord.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "graph/GFList.h"
#include "graph/GFPort.h"
#include "platform/Ks/core/KsFormat.h"
#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/core/KsValue.h"
#include "platform/Ks/plist/KsCoding.h"

class GFGraph;
class GFNode;
class GFNodeClassDescription;
class KsUndoManager;

// A node's identifier: a variant name within its class, or none. Never empty.
using GFIdentifier = std::optional<std::string>;

VX_EXPORT extern const char* const GFStateDidChangeNotification;
VX_EXPORT extern const char* const GFPortsLayoutDidChangeNotification;
VX_EXPORT extern const char* const GFGraphLayoutDidChangeNotification;

// The member ports a node class declares, in declaration order. A member whose name begins with
// "input" (6 characters or more) is an input port, one that begins with "output" (7 or more) an
// output port; other names are not ports.
class VX_EXPORT GFPortDeclarations {
public:
    using Store = std::function<void(GFNode*, GFPort*)>;
    struct Entry {
        std::string name;
        KsClass* portClass;
        Store store;
    };

    template <class N, class P>
    void ivar(const char* name, P* N::*member) {
        static_assert(std::is_base_of_v<GFPort, P>, "a port member must hold a GFPort subclass");
        entries_.push_back({name, P::staticClass(), [member](GFNode* node, GFPort* port) {
                                static_cast<N*>(node)->*member = static_cast<P*>(port);
                            }});
    }
    const std::vector<Entry>& entries() const { return entries_; }

private:
    std::vector<Entry> entries_;
};

// A class-level answer that may depend on the node's identifier: a value, or a function of the
// identifier where the class needs one.
template <class T>
struct GFClassAnswer {
    using Function = T (*)(const GFIdentifier& identifier);
    T value{};
    Function function = nullptr;
    T operator()(const GFIdentifier& identifier) const { return function ? function(identifier) : value; }
    void set(T v) {
        value = std::move(v);
        function = nullptr;
    }
    void set(Function f) { function = f; }
};

// The class-level answers of a node class: a typed extension of its class record, made once
// when the class is defined from its superclass's answers and the class's own description.
struct VX_EXPORT GFNodeClassRecord {
    KS_DECLARE_CLASS_EXTENSION()

    KsClass* (*descriptionClass)() = nullptr;
    KsClass* (*listClass)() = nullptr;
    std::optional<std::string> (*keyFromName)(const std::string& name) = nullptr;
    std::optional<KsDictionary> (*attributes)(KsClass* cls, const GFIdentifier& identifier) = nullptr;
    GFClassAnswer<uint64_t> stateVersion;
    bool createsIvarPorts = true;
    // A function, since a class may answer per thread.
    bool (*loadsAttributes)() = nullptr;
    // The class's own member ports (inherited ones come from the superclass's description).
    GFPortDeclarations ownPorts;
    // An address in the class's own code: the bundle holding it is where the class's attribute
    // file is looked for (the library's resources when it is null).
    const void* code = nullptr;

    // The record of a class or of its nearest ancestor that has one; null for non-node classes.
    static const GFNodeClassRecord* of(const KsClass* cls) {
        return cls ? cls->extension<GFNodeClassRecord>() : nullptr;
    }
    // A record for a subclass of `superclass`: its answers, without its ports and code.
    static GFNodeClassRecord* inheritedFrom(const KsClass* superclass);

    KsClass* nodeClassDescriptionClass() const { return descriptionClass ? descriptionClass() : nullptr; }
    KsClass* _listClass() const { return listClass ? listClass() : nullptr; }
    std::optional<std::string> _keyFromName(const std::string& name) const {
        return keyFromName ? keyFromName(name) : std::nullopt;
    }
    std::optional<KsDictionary> attributesWithIdentifier(KsClass* cls, const GFIdentifier& identifier) const {
        return attributes ? attributes(cls, identifier) : std::nullopt;
    }
    uint64_t stateVersionWithIdentifier(const GFIdentifier& identifier) const { return stateVersion(identifier); }
    bool shouldCreateIvarPorts() const { return createsIvarPorts; }
    bool shouldLoadAttributes() const { return loadsAttributes && loadsAttributes(); }
};

// What a node class's `describeClass` fills in. A class answers only what differs from its
// superclass; member ports are the class's own.
class VX_EXPORT GFNodeClassBuilder {
public:
    explicit GFNodeClassBuilder(GFNodeClassRecord& record) : node_(record) {}
    // A member port; the name's prefix makes it an input ("input…") or an output ("output…").
    template <class N, class P>
    void port(const char* name, P* N::*member) {
        node_.ownPorts.ivar(name, member);
    }
    void descriptionClass(KsClass* (*f)()) { node_.descriptionClass = f; }
    void listClass(KsClass* (*f)()) { node_.listClass = f; }
    void keyFromName(std::optional<std::string> (*f)(const std::string&)) { node_.keyFromName = f; }
    void attributes(std::optional<KsDictionary> (*f)(KsClass*, const GFIdentifier&)) { node_.attributes = f; }
    void stateVersion(uint64_t version) { node_.stateVersion.set(version); }
    void stateVersion(GFClassAnswer<uint64_t>::Function f) { node_.stateVersion.set(f); }
    void createsIvarPorts(bool on) { node_.createsIvarPorts = on; }
    void loadsAttributes(bool (*f)()) { node_.loadsAttributes = f; }
    GFNodeClassRecord& nodeRecord() { return node_; }

private:
    GFNodeClassRecord& node_;
};

// Defines the class record of a node class with its node record attached.
VX_EXPORT KsClass* GFNodeClassDefine(const char* name, KsClass* superclass, KsClass::Factory factory, uint32_t flags,
                                     const GFNodeClassRecord* record);

namespace detail {
// A key the next node, port or link stored on this thread may share. While one is offered, a key
// of the same text is stored as that value (its text shared) instead of a new copy of the text;
// any other key is copied as usual. Loading offers the keys it reads from a state.
class VX_HIDDEN GFOfferedKey {
public:
    explicit GFOfferedKey(const KsValue* key);
    ~GFOfferedKey();
    GFOfferedKey(const GFOfferedKey&) = delete;
    GFOfferedKey& operator=(const GFOfferedKey&) = delete;
    // The value to store for `key`: the offered one when it holds the same text.
    static KsValue valueFor(std::string_view key);

private:
    const KsValue* previous_;
};
}  // namespace detail

namespace detail {
// Whether N declares its own describeClass rather than inheriting Super's.
template <class N, class Super>
bool gfDeclaresOwnDescription() {
    if constexpr (std::is_same_v<N, Super>) {
        return true;
    } else if constexpr (!std::is_same_v<decltype(&N::describeClass), decltype(&Super::describeClass)>) {
        return true;
    } else {
        return &N::describeClass != &Super::describeClass;
    }
}

template <class N>
KsClass* gfDefineNodeClass(const char* name, uint32_t flags) {
    using Super = typename N::SuperNode;
    KsClass* superclass = Super::staticClass();
    GFNodeClassRecord* record = GFNodeClassRecord::inheritedFrom(superclass);
    record->code = reinterpret_cast<const void*>(&N::staticClass);
    GFNodeClassBuilder builder(*record);
    if (gfDeclaresOwnDescription<N, Super>()) N::describeClass(builder);
    return GFNodeClassDefine(name, superclass, ksFactory<N>(), flags, record);
}
}  // namespace detail

// In the class body of a node class: its class record and superclass (it leaves `public:`).
// The class describes itself in `static void describeClass(GFNodeClassBuilder&)`.
#define GF_NODE_CLASS(Name, Super) \
    KS_DECLARE_CLASS(Name)         \
    using SuperNode = Super;

// In the class's source file: defines the record and registers the class for lookups by name.
#define GF_REGISTER_NODE_CLASS_FLAGS(Name, Flags)                               \
    KsClass* Name::staticClass() {                                              \
        static KsClass* record = detail::gfDefineNodeClass<Name>(#Name, Flags); \
        return record;                                                          \
    }                                                                           \
    KS_REGISTER_CLASS(Name)
#define GF_REGISTER_NODE_CLASS(Name) GF_REGISTER_NODE_CLASS_FLAGS(Name, 0)

class VX_EXPORT GFNode : public KsObject, public KsCoding {
    KS_DECLARE_CLASS(GFNode)
public:
    using SuperNode = GFNode;

    enum Flags : uint64_t {
        kUserInfoNotRestored = 1,
        kUserInfoNotRestoredBelow = 2,
        kStateless = 4,
        kFlattenWhileSaving = 8,
    };

    GFNode();

    // `newWithIdentifier:`: a new, initialised node of a node class (notifications are disabled
    // while it initialises). Raises for classes that are not node classes.
    static Ref<GFNode> newWithIdentifier(KsClass* cls, const GFIdentifier& identifier);
    template <class T>
    static Ref<T> make(const GFIdentifier& identifier = std::nullopt) {
        return ksCast<T>(newWithIdentifier(T::staticClass(), identifier));
    }

    // The class answers of GFNode; subclasses describe what differs in their own describeClass.
    static void describeClass(GFNodeClassBuilder& c);
    // The default answers, for classes that build on them.
    static std::optional<std::string> _keyFromName(const std::string& name);
    static std::optional<KsDictionary> attributesWithIdentifier(KsClass* cls, const GFIdentifier& identifier);
    static std::optional<KsDictionary> xmlAttributesWithIdentifier(KsClass* cls, const GFIdentifier& identifier);
    // Makes sure the class (and its ancestors) have their descriptions (`+initialize`).
    static void initializeClass(KsClass* cls);

    // Designated initializer. Answers false when the node cannot be made.
    virtual bool initWithIdentifier(const GFIdentifier& identifier);

    // Ports.
    virtual GFPort* createInputPortWithArguments(const KsDictionary& arguments, const std::optional<std::string>& key);
    virtual GFPort* createOutputPortWithArguments(const KsDictionary& arguments, const std::optional<std::string>& key);
    virtual void setInputPortOrder(size_t index, const std::string& key);
    virtual void setOutputPortOrder(size_t index, const std::string& key);
    virtual void deleteInputPortForKey(const std::string& key);
    virtual void deleteOutputPortForKey(const std::string& key);
    std::vector<GFPort*> inputPorts() const;
    std::vector<GFPort*> outputPorts() const;
    GFList* _inputPorts() const { return inputPorts_.get(); }
    GFList* _outputPorts() const { return outputPorts_.get(); }
    bool _isPortKeyInUse(const std::string& key) const;
    std::string _uniqueInputPortKey() const;
    std::string _uniqueOutputPortKey() const;
    static std::vector<GFPort*> _portsFromList(const GFList* list, uint64_t setFlags, uint64_t unsetFlags);
    GFPort* portForKey(std::string_view key) const;
    std::optional<std::string> keyForPort(const GFPort* port) const;
    virtual int32_t directionForPort(const GFPort* port) const;
    std::vector<GFPort*> ivarInputPorts() const;
    std::vector<GFPort*> ivarOutputPorts() const;
    virtual std::vector<GFPort*> customInputPorts() const;
    virtual std::vector<GFPort*> customOutputPorts() const;
    using PortBlock = std::function<void(GFPort* port, size_t index, bool* stop)>;
    void enumerateInputPortsWithOptions(uint32_t options, const PortBlock& block) const;
    void enumerateOutputPortsWithOptions(uint32_t options, const PortBlock& block) const;
    void enumeratePortsWithOptions(uint32_t options, const PortBlock& block) const;
    using PortFunction = void (*)(GFPort* port, void* context);
    void applyFunctionOnInputPorts(PortFunction function, void* context) const;
    void applyFunctionOnOutputPorts(PortFunction function, void* context) const;
    KsDictionary argumentsForIvarPortWithKey(const std::string& key) const;

    // Identity, graph, user info, attributes.
    const GFIdentifier& identifier() const { return identifier_; }
    GFGraph* graph() const { return parent_; }
    std::optional<std::string> key() const;
    GFNodeClassDescription* nodeClassDescription() const { return classDescription_; }
    KsDictionary& userInfo();
    const KsDictionary* _userInfo() const { return userInfo_ ? &*userInfo_ : nullptr; }
    // Replaces the user info (null: none).
    void _setUserInfo(std::optional<KsDictionary> userInfo) { userInfo_ = std::move(userInfo); }
    std::optional<KsValue> _getUserInfo(const std::string& key) const;
    std::optional<KsDictionary> attributes() const;
    std::optional<KsDictionary> xmlAttributes() const;
    virtual std::string _baseKey() const;
    virtual void nodeDidAddToGraph(GFGraph* graph);
    void nodeWillRemoveFromGraph();
    // Graphs spread their lock to their nodes; plain nodes ignore it.
    virtual void setLock(std::recursive_mutex* lock) { (void)lock; }

    // Moves with every change of this node's structure and of the graphs inside it (nodes, ports,
    // links, execution modes): a plan made from the structure holds the epoch it was made at.
    uint64_t structureEpoch() const { return structureEpoch_.load(std::memory_order_acquire); }
    void _noteStructureEpoch(uint64_t epoch) { structureEpoch_.store(epoch, std::memory_order_release); }

    uint64_t _flags() const { return flags_; }
    void _setFlags(uint64_t bits) { flags_ |= bits; }
    void _unsetFlags(uint64_t bits) { flags_ &= ~bits; }

    // Notifications.
    void disableNotifications() { ++notificationsDisabled_; }
    void enableNotifications() { --notificationsDisabled_; }
    bool _notificationsDisabled() const { return notificationsDisabled_ != 0; }
    void pauseNotifications();
    void resumeNotifications();
    void _postNotification(std::string_view name, KsObject* object);
    virtual void stateUpdated();
    void _portsUpdated();

    // Messages.
    template <class... Args>
    void logMessage(std::string_view format, const Args&... args) const {
        _logMessage(KsFormat(format, args...));
    }
    virtual void _logMessage(const std::string& message) const;
    template <class... Args>
    void debugMessage(std::string_view format, const Args&... args) const {
        if (debuggingEnabled()) _debugMessage(KsFormat(format, args...));
    }
    std::string debugPath() const;

    // Undo.
    KsUndoManager* undoManager() const { return undoManager_.get(); }
    virtual void setUndoManager(KsUndoManager* undoManager);
    // Sets a value at a key path ("userInfo.name", "<port key>.userInfo.name") with undo; a null
    // value removes a user-info entry.
    void setUndoableValue(const KsValue& value, const std::string& path, bool updatesState);
    // Key paths of the graph layer: "userInfo.<key>" on nodes and ports, and "<port key>.<path>".
    virtual std::optional<KsValue> valueForKeyPath(std::string_view path) const;
    virtual void setValueForKeyPath(const KsValue& value, std::string_view path);

    // State and coding.
    virtual std::optional<KsDictionary> state() const;
    virtual bool setState(const KsDictionary& state);
    static uint64_t versionFromState(const KsDictionary& state);
    bool saveCustomInputPortStates(const std::vector<GFPort*>& ports, KsDictionary& state) const;
    bool saveCustomOutputPortStates(const std::vector<GFPort*>& ports, KsDictionary& state) const;
    bool restoreCustomInputPortStates(const std::vector<GFPort*>& ports, const KsDictionary& state);
    bool restoreCustomOutputPortStates(const std::vector<GFPort*>& ports, const KsDictionary& state);
    std::optional<KsDictionary> _stateForPorts(const std::vector<GFPort*>& ports) const;
    // The same for the ports of `list` that _portsFromList gives for the flags, without the list.
    VX_HIDDEN std::optional<KsDictionary> _stateForListedPorts(const GFList* list, uint64_t setFlags,
                                                               uint64_t unsetFlags) const;
    bool _setStateForPorts(const KsDictionary& state, const std::vector<GFPort*>& ports);
    // The dictionary or array saved under `key` in a state, or null; a value of another kind is
    // logged ("Cannot load ..."), turns `*ok` false and restores nothing.
    VX_HIDDEN const KsDictionary* savedDictionary(const KsDictionary& state, const char* key, bool* ok) const;
    VX_HIDDEN const KsArray* savedArray(const KsDictionary& state, const char* key, bool* ok) const;
    // Keyed coding only (other coders raise KsInvalidArchiveOperationException): "class" (the
    // registry name of a node made from a stored composition) or "identifier", and "state".
    // Decoding a "class" makes the node through the node registries; otherwise the receiver is
    // initialised with the identifier. A state that cannot be restored is logged and the node is
    // still answered.
    void encodeWithCoder(KsCoder& coder) const override;
    Ref<KsObject> initWithCoder(KsCoder& coder) override;
    // `copyWithZone:`: null when the copy cannot be restored.
    virtual Ref<GFNode> copy() const;
    std::string description() const override;

    // Editor hook: the actor that draws the node in a view; the editor's classes give it one.
    virtual KsObject* nodeActorForView(KsObject* view) {
        (void)view;
        return nullptr;
    }

    const GFNodeClassRecord* classRecord() const { return classRecord_; }

protected:
    ~GFNode() override;
    virtual void _debugMessage(const std::string& message) const;
    static bool debuggingEnabled();
    uint64_t flags_ = 0;

private:
    std::string uniquePortKey(bool input) const;
    friend class GFGraph;
    GFPort* createPort(bool input, const KsDictionary& arguments, const std::optional<std::string>& key);
    void deletePort(bool input, const std::string& key);
    void postNow(const std::string& name, KsObject* object);

    Ref<GFList> inputPorts_;
    Ref<GFList> outputPorts_;
    GFGraph* parent_ = nullptr;
    std::atomic<uint64_t> structureEpoch_{0};
    GFIdentifier identifier_;
    std::optional<KsDictionary> userInfo_;
    uint64_t notificationsDisabled_ = 0;
    uint64_t notificationsPaused_ = 0;
    Ref<GFList> notificationsQueue_;
    GFNodeClassDescription* classDescription_ = nullptr;
    Ref<KsUndoManager> undoManager_;
    // Per direction, a suffix below which every generated port key is taken.
    mutable size_t firstFreePortSuffix_[2] = {1, 1};
    const GFNodeClassRecord* classRecord_ = nullptr;
};

// The display name of a node: its user-info "name", else its attribute "name", else its class
// name (with the identifier in parentheses when it has one).
VX_EXPORT std::string GFNameForNode(const GFNode* node);
