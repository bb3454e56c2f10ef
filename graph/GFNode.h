#pragma once
// The base of everything that sits in a graph: two keyed port lists, the parent graph, an
// identifier, user info, notification counters, the class description and an undo manager.
//
// Node classes are declared with GF_DECLARE_NODE_CLASS / GF_DEFINE_NODE_CLASS. Their ports
// declared as members are listed by a static `declarePorts(GFPortDeclarations&)`, in declaration
// order; the node creates them at initialisation and stores them in the members. Class-level
// operations (`shouldCreateIvarPorts()` and the others below) are static members that a subclass
// redeclares to override; the class record dispatches them to the nearest declaration.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "graph/GFList.h"
#include "graph/GFPort.h"
#include "platform/Ks/KsCoding.h"
#include "platform/Ks/KsFormat.h"
#include "platform/Ks/KsObject.h"
#include "platform/Ks/KsValue.h"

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

// Class-level operations of node classes, reached through the class record.
class VX_EXPORT GFNodeClassOps {
public:
    virtual ~GFNodeClassOps();
    virtual KsClass* nodeClassDescriptionClass() const = 0;
    virtual KsClass* _listClass() const = 0;
    virtual std::optional<std::string> _keyFromName(const std::string& name) const = 0;
    virtual std::optional<KsDictionary> attributesWithIdentifier(KsClass* cls, const GFIdentifier& identifier) const = 0;
    virtual uint64_t stateVersionWithIdentifier(const GFIdentifier& identifier) const = 0;
    virtual bool shouldCreateIvarPorts() const = 0;
    virtual bool shouldLoadAttributes() const = 0;
    // The class's own member ports (not inherited ones).
    virtual void declareOwnPorts(GFPortDeclarations& declarations) const = 0;
};

// The operations of a class, or of its nearest ancestor that has them; null for non-node classes.
VX_EXPORT const GFNodeClassOps* GFNodeClassOpsOf(const KsClass* cls);

template <class N, class Super>
class GFNodeClassOpsFor : public GFNodeClassOps {
public:
    KsClass* nodeClassDescriptionClass() const override { return N::nodeClassDescriptionClass(); }
    KsClass* _listClass() const override { return N::_listClass(); }
    std::optional<std::string> _keyFromName(const std::string& name) const override { return N::_keyFromName(name); }
    std::optional<KsDictionary> attributesWithIdentifier(KsClass* cls, const GFIdentifier& identifier) const override {
        return N::attributesWithIdentifier(cls, identifier);
    }
    uint64_t stateVersionWithIdentifier(const GFIdentifier& identifier) const override {
        return N::stateVersionWithIdentifier(identifier);
    }
    bool shouldCreateIvarPorts() const override { return N::shouldCreateIvarPorts(); }
    bool shouldLoadAttributes() const override { return N::shouldLoadAttributes(); }
    void declareOwnPorts(GFPortDeclarations& declarations) const override {
        // A class that does not declare ports of its own inherits its superclass's function by
        // name; those ports come from the superclass's description already.
        if constexpr (std::is_same_v<N, Super>) {
            N::declarePorts(declarations);
        } else if (&N::declarePorts != &Super::declarePorts) {
            N::declarePorts(declarations);
        }
    }
};

// Defines the class record of a node class and attaches its class operations. `code` is an
// address in the class's own code: the bundle holding that code is where the class's attribute
// file is looked for (the library's resources when it is null).
VX_EXPORT KsClass* GFNodeClassDefine(const char* name, KsClass* superclass, KsClass::Factory factory,
                                     uint32_t flags, const GFNodeClassOps* ops, const void* code = nullptr);
// The code address given when the class was defined, or null.
VX_EXPORT const void* GFNodeClassCodeAddress(const KsClass* cls);

#define GF_DECLARE_NODE_CLASS(Name, Super) \
    KS_DECLARE_CLASS(Name)                 \
    using SuperNode = Super;

#define GF_DEFINE_NODE_CLASS_FLAGS(Name, Super, Flags)                                                     \
    KsClass* Name::staticClass() {                                                                         \
        static KsClass* record =                                                                           \
            GFNodeClassDefine(#Name, Super::staticClass(), ksFactory<Name>(), Flags,                         \
                              new GFNodeClassOpsFor<Name, Super>(), reinterpret_cast<const void*>(&Name::staticClass)); \
        return record;                                                                                     \
    }
#define GF_DEFINE_NODE_CLASS(Name, Super) GF_DEFINE_NODE_CLASS_FLAGS(Name, Super, 0)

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

    // Class-level operations; subclasses redeclare them.
    static KsClass* nodeClassDescriptionClass();
    static KsClass* _listClass();
    static std::optional<std::string> _keyFromName(const std::string& name);
    static std::optional<KsDictionary> attributesWithIdentifier(KsClass* cls, const GFIdentifier& identifier);
    static std::optional<KsDictionary> xmlAttributesWithIdentifier(KsClass* cls, const GFIdentifier& identifier);
    static uint64_t stateVersionWithIdentifier(const GFIdentifier& identifier);
    static bool shouldCreateIvarPorts();
    static bool shouldLoadAttributes();
    static void declarePorts(GFPortDeclarations& declarations);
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

    uint64_t _flags() const { return flags_; }
    void _setFlags(uint64_t bits) { flags_ |= bits; }
    void _unsetFlags(uint64_t bits) { flags_ &= ~bits; }

    // Notifications.
    void disableNotifications() { ++notificationsDisabled_; }
    void enableNotifications() { --notificationsDisabled_; }
    void pauseNotifications();
    void resumeNotifications();
    void _postNotification(const std::string& name, KsObject* object);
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
    bool _setStateForPorts(const KsDictionary& state, const std::vector<GFPort*>& ports);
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
    virtual KsObject* nodeActorForView(KsObject* view) { (void)view; return nullptr; }

    const GFNodeClassOps* classOps() const { return classOps_; }

protected:
    ~GFNode() override;
    virtual void _debugMessage(const std::string& message) const;
    static bool debuggingEnabled();
    uint64_t flags_ = 0;

private:
    friend class GFGraph;
    GFPort* createPort(bool input, const KsDictionary& arguments, const std::optional<std::string>& key);
    void deletePort(bool input, const std::string& key);
    void postNow(const std::string& name, KsObject* object);

    Ref<GFList> inputPorts_;
    Ref<GFList> outputPorts_;
    GFGraph* parent_ = nullptr;
    GFIdentifier identifier_;
    std::optional<KsDictionary> userInfo_;
    uint64_t notificationsDisabled_ = 0;
    uint64_t notificationsPaused_ = 0;
    Ref<GFList> notificationsQueue_;
    GFNodeClassDescription* classDescription_ = nullptr;
    Ref<KsUndoManager> undoManager_;
    const GFNodeClassOps* classOps_ = nullptr;
};

// The display name of a node: its user-info "name", else its attribute "name", else its class
// name (with the identifier in parentheses when it has one).
VX_EXPORT std::string GFNameForNode(const GFNode* node);
