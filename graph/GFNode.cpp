/*
 * Implements graph nodes: how a node class gets its description, how a node builds and keeps its
 * ports, and how its state is announced, saved, restored and copied. A node is made by registering
 * its class description, creating an instance and then running initWithIdentifier, which throws if
 * the description is missing and otherwise creates the ports that the class declares. Ports live
 * in two keyed lists, made on demand, that share one key space. Changes end in notifications,
 * which are dropped while disabled and queued without duplicates while paused. Archiving and
 * copying both go through state() and setState().
 */
#include "graph/GFNode.h"

#include "graph/GFClassRenamingsPrivate.h"
#include "graph/GFException.h"
#include "graph/GFGraph.h"
#include "graph/GFLog.h"
#include "graph/GFNodeClassDescription.h"
#include "graph/GFNodeManager.h"
#include "platform/Ks/core/KsScopeGuard.h"
#include "platform/Ks/core/KsUndoManager.h"
#include "platform/Ks/plist/KsKeyedUnarchiver.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"

const char* const GFStateDidChangeNotification = "GFStateDidChangeNotification";
const char* const GFPortsLayoutDidChangeNotification = "GFPortsLayoutDidChangeNotification";
const char* const GFGraphLayoutDidChangeNotification = "GFGraphLayoutDidChangeNotification";

KS_DEFINE_CLASS_EXTENSION(GFNodeClassRecord)

namespace {
// Kept per thread, so nodes built at the same time on different threads do not see each other's
// offered key.
thread_local const KsValue* tOfferedKey = nullptr;
}

// The earlier offer is remembered and put back by the destructor, so offers can nest. Only the
// pointer is kept, so the value must outlive this object.
detail::GFOfferedKey::GFOfferedKey(const KsValue* key) : previous_(tOfferedKey) { tOfferedKey = key; }

detail::GFOfferedKey::~GFOfferedKey() { tOfferedKey = previous_; }

KsValue detail::GFOfferedKey::valueFor(std::string_view key) {
    // The offered value is used only if its text equals the wanted key. A port created under
    // another key while the offer stands therefore still gets its own key.
    if (const KsValue* offered = tOfferedKey)
        if (const std::string* text = offered->getIfString(); text && *text == key) return *offered;
    return KsValue(key);
}

// A subclass starts from a copy of its superclass's settings, but the declared ports and the code
// pointer are cleared because they belong to one class alone. Without a superclass record the
// defaults of GFNodeClassRecord apply.
GFNodeClassRecord* GFNodeClassRecord::inheritedFrom(const KsClass* superclass) {
    const GFNodeClassRecord* inherited = of(superclass);
    auto* record = inherited ? new GFNodeClassRecord(*inherited) : new GFNodeClassRecord;
    record->ownPorts = GFPortDeclarations();
    record->code = nullptr;
    return record;
}

KsClass* GFNodeClassDefine(const char* name, KsClass* superclass, KsClass::Factory factory, uint32_t flags,
                           const GFNodeClassRecord* record) {
    return KsClass::define(name, superclass, std::move(factory), flags, {KsClass::extensionEntry(record)});
}

KsClass* GFNode::staticClass() {
    // The initializer of a function-local static runs once even when several threads arrive
    // together. The record is filled in by describeClass before the class is defined with it.
    static KsClass* record = [] {
        auto* r = new GFNodeClassRecord;
        GFNodeClassBuilder builder(*r);
        describeClass(builder);
        return GFNodeClassDefine("GFNode", KsObject::staticClass(), ksFactory<GFNode>(), 0, r);
    }();
    return record;
}
KS_REGISTER_CLASS(GFNode)

void GFNode::describeClass(GFNodeClassBuilder& c) {
    c.descriptionClass(&GFNodeClassDescription::staticClass);
    c.listClass(&GFList::staticClass);
    c.keyFromName(&GFNode::_keyFromName);
    c.attributes(&GFNode::attributesWithIdentifier);
    c.stateVersion(uint64_t{0});
    c.createsIvarPorts(true);
    c.loadsAttributes([] { return true; });
}

// Spaces turn into underscores, ASCII letters, digits and underscores stay, and other bytes are
// dropped: "Blur Radius (px)" gives "Blur_Radius_px". A name with nothing left gives nullopt.
// Different names can give the same key, as "a b" and "a_b" do, so the result is not unique by
// itself.
std::optional<std::string> GFNode::_keyFromName(const std::string& name) {
    std::string key;
    key.reserve(name.size());
    for (char c : name) {
        if (c == ' ') {
            key += '_';
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') {
            key += c;
        }
    }
    if (key.empty()) return std::nullopt;
    return key;
}

std::optional<KsDictionary> GFNode::attributesWithIdentifier(KsClass* cls, const GFIdentifier& identifier) {
    // The class may be asked before a node of it exists, so its description is registered first.
    // For a class outside the GFNode hierarchy initializeClass does nothing, and the lookup
    // decides the answer.
    initializeClass(cls);
    GFNodeClassDescription* d = GFNodeClassDescriptionRegistry::classDescriptionForClass(cls);
    return d ? d->attributesForNodeIdentifier(identifier) : std::nullopt;
}

std::optional<KsDictionary> GFNode::xmlAttributesWithIdentifier(KsClass* cls, const GFIdentifier& identifier) {
    initializeClass(cls);
    GFNodeClassDescription* d = GFNodeClassDescriptionRegistry::classDescriptionForClass(cls);
    return d ? d->xmlAttributesForNodeIdentifier(identifier) : std::nullopt;
}

// Registers a description for the class and, through recursion, for its superclasses up to GFNode.
// The first lookup avoids the manager's lock once the class is registered; the second, under the
// lock, catches a class that another thread registered in between.
void GFNode::initializeClass(KsClass* cls) {
    if (!cls || !cls->isSubclassOf(GFNode::staticClass())) return;
    if (GFNodeClassDescriptionRegistry::classDescriptionForClass(cls)) return;
    GFNodeManager::lock();
    KsScopeExit unlock([] { GFNodeManager::unlock(); });
    if (GFNodeClassDescriptionRegistry::classDescriptionForClass(cls)) return;
    // The superclass first, so that its ports come first in the subclass's description.
    if (cls != GFNode::staticClass()) initializeClass(cls->superclass());
    const GFNodeClassRecord* record = GFNodeClassRecord::of(cls);
    KsClass* descriptionClass = record ? record->nodeClassDescriptionClass() : nullptr;
    if (!descriptionClass) descriptionClass = GFNodeClassDescription::staticClass();
    Ref<GFNodeClassDescription> description = ksCast<GFNodeClassDescription>(descriptionClass->createInstance());
    if (!description) description = makeRef<GFNodeClassDescription>();
    description->initWithNodeClass(cls);
    // Registration comes last, because the lookup at the top is made without the lock and takes a
    // registered description as finished.
    GFNodeClassDescriptionRegistry::registerClassDescription(description.get(), cls);
}

GFNode::GFNode() = default;

GFNode::~GFNode() {
    // deletePort below pauses, queues and resumes notifications. Turning them off first keeps the
    // node from being queued or posted as a sender while it is being destroyed.
    disableNotifications();
    // The node is going: its lists' changes from here on move no epoch.
    for (GFList* list : {inputPorts_.get(), outputPorts_.get()})
        if (list) list->_setCountsStructureChanges(true);
    // Ports go first to last. Each list is turned round once so that every port leaves from the
    // end, which keeps the teardown linear in the number of ports.
    for (bool input : {true, false}) {
        Ref<GFList>& list = input ? inputPorts_ : outputPorts_;
        // Ports A, B, C become C, B, A, so taking the last one each time removes A first, then B,
        // then C.
        if (list) list->reverse();
        while (list && list->count()) {
            size_t last = list->count() - 1;
            // deletePort refuses ports that carry this flag, so it has to be cleared before the
            // port can go.
            static_cast<GFPort*>(list->objectPtrAtIndex(last))->_unsetFlags(GFPort::kIvarPort);
            // The key is copied, because deletePort removes the list entry that holds the original
            // text while still using its argument.
            std::string key = *list->keyAtIndex(last).getIfString();
            deletePort(input, key);
        }
    }
    // Undo actions hold a plain pointer to the node, so they must not outlive it.
    if (undoManager_) undoManager_->removeAllActionsWithTarget(this);
}

// The full way to make a node: register the class, create the instance, then initialize it with
// notifications off so that creating its ports announces nothing. The result is null for a class
// that is not a node class, for a failed creation and when initWithIdentifier answers false.
Ref<GFNode> GFNode::newWithIdentifier(KsClass* cls, const GFIdentifier& identifier) {
    if (!cls || !cls->isSubclassOf(GFNode::staticClass())) return nullptr;
    initializeClass(cls);
    Ref<GFNode> node = ksCast<GFNode>(cls->createInstance());
    if (!node) return nullptr;
    node->disableNotifications();
    bool ok = node->initWithIdentifier(identifier);
    node->enableNotifications();
    return ok ? node : nullptr;
}

// A missing identifier is accepted but an empty one throws. The class must have been through
// initializeClass before, since the description looked up here supplies the ports. The record and
// description are kept in the node for the later port, attribute and state methods.
bool GFNode::initWithIdentifier(const GFIdentifier& identifier) {
    if (identifier && identifier->empty())
        GFThrowException(this, "initWithIdentifier:", KsGenericException, "String argument \"%s\" cannot be empty",
                         "identifier");
    identifier_ = identifier;
    classRecord_ = GFNodeClassRecord::of(ksClass());
    classDescription_ = GFNodeClassDescriptionRegistry::classDescriptionForClass(ksClass());
    if (!classDescription_)
        GFThrowException(this, "initWithIdentifier:", KsGenericException,
                         "Class \"%@\" has no registered class description", className());
    if (classRecord_ && classRecord_->shouldCreateIvarPorts()) {
        disableNotifications();
        for (bool input : {true, false}) {
            GFList* list = input ? classDescription_->ivarInputPorts() : classDescription_->ivarOutputPorts();
            if (!list) continue;
            // The arguments run parallel to the list of declared ports: entry i belongs to the
            // port whose key is at index i.
            const std::vector<KsDictionary>& arguments = classDescription_->ivarPortArguments(input, identifier_);
            for (size_t i = 0; i < list->count(); ++i) {
                const std::optional<std::string> key(*list->_keys()[i].getIfString());
                // While this object lives, createPort puts the description's own key value into
                // the node's list and does not build a new one from the text. It lasts for one
                // round of the loop, so each port gets its own offer.
                detail::GFOfferedKey offered(&list->_keys()[i]);
                GFPort* port = input ? createInputPortWithArguments(arguments[i], key)
                                     : createOutputPortWithArguments(arguments[i], key);
                // The mark is set once the port exists. From then on deletePort refuses the port,
                // and the port is counted among the ivar ports and no longer among the custom
                // ones.
                port->_setFlags(GFPort::kIvarPort);
                classDescription_->storeIvarPort(*key, this, port);
            }
        }
        enableNotifications();
    }
    return true;
}

// Looks among the declared inputs first, then the outputs, and uses the position found to pick the
// matching arguments. A key in neither list throws, so callers must pass the key of a declared
// port.
KsDictionary GFNode::argumentsForIvarPortWithKey(const std::string& key) const {
    GFList* inputs = classDescription_ ? classDescription_->ivarInputPorts() : nullptr;
    GFList* outputs = classDescription_ ? classDescription_->ivarOutputPorts() : nullptr;
    size_t index;
    if (inputs && (index = inputs->indexOfKey(key)) != GFList::kNotFound)
        return classDescription_->ivarPortArguments(true, identifier_)[index];
    if (outputs && (index = outputs->indexOfKey(key)) != GFList::kNotFound)
        return classDescription_->ivarPortArguments(false, identifier_)[index];
    GFThrowException(this, "argumentsForIvarPortWithKey:", KsInternalInconsistencyException, "Inconsistent state");
}

// Both public creators end here. Class and key are checked and the port is initialized before the
// list is touched, so a failure up to that point leaves the node's ports as they were. The pointer
// returned is not an owning one: the node's list keeps the port alive.
GFPort* GFNode::createPort(bool input, const KsDictionary& arguments, const std::optional<std::string>& key) {
    const char* sel = input ? "createInputPortWithArguments:forKey:" : "createOutputPortWithArguments:forKey:";
    KsClass* portClass = GFPort::staticClass();
    if (const KsValue* c = arguments.find("class")) portClass = GFNodeClassDescription::portClassOf(*c);
    if (!portClass || !portClass->isSubclassOf(GFPort::staticClass()))
        GFThrowException(this, sel, KsGenericException, "Port class must inherit from GFPort class");
    // Declared outside the branch because `portKey` may refer to it until the port has been added.
    std::string generated;
    if (!key) {
        generated = input ? _uniqueInputPortKey() : _uniqueOutputPortKey();
    } else if (_isPortKeyInUse(*key)) {
        GFThrowException(this, sel, KsGenericException, "Key \"%@\" is already in use by node %@", *key, this);
    }
    const std::string& portKey = key ? *key : generated;
    Ref<GFPort> port = ksCast<GFPort>(portClass->createInstance());
    // The port is not yet in a list while it initializes, so portForKey and keyForPort do not find
    // it during initWithNode.
    if (!port || !port->initWithNode(this, arguments))
        GFThrowException(this, sel, KsGenericException, "Object creation failed");
    Ref<GFList>& list = input ? inputPorts_ : outputPorts_;
    // A list is made with the first port of its direction. Nodes without such ports keep a null
    // pointer, which is why the other methods test for it.
    if (!list) {
        list = GFList::createWithClass(classRecord_ ? classRecord_->_listClass() : GFList::staticClass(), 0,
                                       GFList::kUniqueFlags);
        if (!list) GFThrowException(this, sel, KsGenericException, "Object creation failed");
        list->_setCountsStructureChanges(true, this);
    }
    list->addObject(KsValue(port), detail::GFOfferedKey::valueFor(portKey));
    _portsUpdated();
    return port.get();
}

GFPort* GFNode::createInputPortWithArguments(const KsDictionary& arguments, const std::optional<std::string>& key) {
    return createPort(true, arguments, key);
}

GFPort* GFNode::createOutputPortWithArguments(const KsDictionary& arguments, const std::optional<std::string>& key) {
    return createPort(false, arguments, key);
}

// Moves the port inside its list and leaves its key alone, so lookups by key are not affected. A
// node without inputs has no list, which is treated like an unknown key and throws.
void GFNode::setInputPortOrder(size_t index, const std::string& key) {
    size_t source = inputPorts_ ? inputPorts_->indexOfKey(key) : GFList::kNotFound;
    if (source == GFList::kNotFound)
        GFThrowException(this, "setInputPortOrder:forKey:", KsGenericException,
                         "There is no input port with key \"%@\"", key);
    inputPorts_->moveIndex(source, index);
    _portsUpdated();
}

void GFNode::setOutputPortOrder(size_t index, const std::string& key) {
    size_t source = outputPorts_ ? outputPorts_->indexOfKey(key) : GFList::kNotFound;
    if (source == GFList::kNotFound)
        GFThrowException(this, "setOutputPortOrder:forKey:", KsGenericException,
                         "There is no output port with key \"%@\"", key);
    outputPorts_->moveIndex(source, index);
    _portsUpdated();
}

// Removes one port, whichever way the deletion was asked for. The unknown key and the protected
// port are rejected before anything changes; after that the graph is told, then the port, and only
// then is the list entry removed.
void GFNode::deletePort(bool input, const std::string& key) {
    GFList* list = input ? inputPorts_.get() : outputPorts_.get();
    size_t index = list ? list->indexOfKey(key) : GFList::kNotFound;
    if (index == GFList::kNotFound) {
        if (input)
            GFThrowException(this, "deleteInputPortForKey:", KsGenericException,
                             "There is no input port with key \"%@\"", key);
        GFThrowException(this, "deleteOutputPortForKey:", KsGenericException, "There is no output port with key \"%@\"",
                         key);
    }
    // This reference is declared before the guard below and so is released after it: the port
    // still exists while the queued notifications go out.
    Ref<GFPort> port(static_cast<GFPort*>(list->objectPtrAtIndex(index)));
    if (port->_flags() & GFPort::kIvarPort)
        GFThrowException(this, input ? "deleteInputPortForKey:" : "deleteOutputPortForKey:", KsGenericException,
                         "%@ is protected", port);
    // What is announced through this node during the deletion is held back until the function
    // ends, so observers hear of it once the port is out of the list.
    pauseNotifications();
    KsScopeExit resume([this] { resumeNotifications(); });
    // The graph is told while the port is still listed, so its key and direction can still be
    // looked up from the node.
    if (parent_) {
        if (input)
            parent_->_willDeleteNodeInputPort(port.get());
        else
            parent_->_willDeleteNodeOutputPort(port.get());
    }
    port->portWillDeleteFromNode();
    list->removeObject(KsValue(port));
    // Both counters go back to 1, not just the one for this direction, because a key of either
    // form can name a port of either direction: an input may have been created under the key
    // "outputPort_1".
    firstFreePortSuffix_[0] = firstFreePortSuffix_[1] = 1;  // the key may be free again
    _portsUpdated();
}

void GFNode::deleteInputPortForKey(const std::string& key) { deletePort(true, key); }
void GFNode::deleteOutputPortForKey(const std::string& key) { deletePort(false, key); }

namespace {
// Whether the port has all of `setFlags` and none of `unsetFlags`.
bool hasFlags(const GFPort* port, uint64_t setFlags, uint64_t unsetFlags) {
    const uint64_t flags = port->_flags();
    return (flags & setFlags) == setFlags && !(flags & unsetFlags);
}
}  // namespace

// Keeps the order of the list. With both masks 0 each port matches, which is how inputPorts() and
// outputPorts() use it; asking for kIvarPort gives the declared ports, and excluding it gives the
// custom ones. The vector is a copy of plain pointers and does not keep the ports alive.
std::vector<GFPort*> GFNode::_portsFromList(const GFList* list, uint64_t setFlags, uint64_t unsetFlags) {
    std::vector<GFPort*> ports;
    if (!list) return ports;
    for (const KsValue& v : *list) {
        GFPort* port = static_cast<GFPort*>(v.getIfObject());
        if (hasFlags(port, setFlags, unsetFlags)) ports.push_back(port);
    }
    return ports;
}

std::vector<GFPort*> GFNode::inputPorts() const { return _portsFromList(inputPorts_.get(), 0, 0); }
std::vector<GFPort*> GFNode::outputPorts() const { return _portsFromList(outputPorts_.get(), 0, 0); }
std::vector<GFPort*> GFNode::ivarInputPorts() const { return _portsFromList(inputPorts_.get(), GFPort::kIvarPort, 0); }
std::vector<GFPort*> GFNode::ivarOutputPorts() const {
    return _portsFromList(outputPorts_.get(), GFPort::kIvarPort, 0);
}
std::vector<GFPort*> GFNode::customInputPorts() const {
    return _portsFromList(inputPorts_.get(), 0, GFPort::kIvarPort);
}
std::vector<GFPort*> GFNode::customOutputPorts() const {
    return _portsFromList(outputPorts_.get(), 0, GFPort::kIvarPort);
}

bool GFNode::_isPortKeyInUse(const std::string& key) const {
    return (inputPorts_ && inputPorts_->indexOfKey(key) != GFList::kNotFound) ||
           (outputPorts_ && outputPorts_->indexOfKey(key) != GFList::kNotFound);
}

// The first of "stem_1", "stem_2", … that names no port of either direction. Every suffix below
// the remembered one is taken while no port goes away, so generating n keys takes linear time.
std::string GFNode::uniquePortKey(bool input) const {
    const char* stem = input ? "inputPort" : "outputPort";
    // A reference, so the loop's progress is remembered for the next call. With "inputPort_1" and
    // "inputPort_2" taken it stops at 3 and stays there: until a port is added under that key,
    // another call gives the same answer.
    size_t& n = firstFreePortSuffix_[input ? 0 : 1];
    for (;; ++n) {
        std::string key = std::string(stem) + "_" + std::to_string(n);
        if (!_isPortKeyInUse(key)) return key;
    }
}

std::string GFNode::_uniqueInputPortKey() const { return uniquePortKey(true); }

std::string GFNode::_uniqueOutputPortKey() const { return uniquePortKey(false); }

// Inputs are tried before outputs. Since createPort keeps keys unique across both lists, the order
// does not change which port is found.
GFPort* GFNode::portForKey(std::string_view key) const {
    if (inputPorts_)
        if (KsObject* p = inputPorts_->objectPtrForKey(key)) return static_cast<GFPort*>(p);
    if (outputPorts_)
        if (KsObject* p = outputPorts_->objectPtrForKey(key)) return static_cast<GFPort*>(p);
    return nullptr;
}

// Finds the port by identity, not by equality, and gives nullopt for null or for a port of another
// node.
std::optional<std::string> GFNode::keyForPort(const GFPort* port) const {
    if (!port) return std::nullopt;
    for (GFList* list : {inputPorts_.get(), outputPorts_.get()}) {
        if (!list) continue;
        size_t i = list->indexOfIdenticalObject(port);
        if (i != GFList::kNotFound) return *list->_keys()[i].getIfString();
    }
    return std::nullopt;
}

// Gives -1 for an input, 1 for an output and 0 for null or a port that this node does not list.
int32_t GFNode::directionForPort(const GFPort* port) const {
    if (!port) return 0;
    if (inputPorts_ && inputPorts_->indexOfIdenticalObject(port) != GFList::kNotFound) return -1;
    if (outputPorts_ && outputPorts_->indexOfIdenticalObject(port) != GFList::kNotFound) return 1;
    return 0;
}

void GFNode::enumerateInputPortsWithOptions(uint32_t options, const PortBlock& block) const {
    if (!inputPorts_) return;
    inputPorts_->enumerateObjectsWithOptions(options, [&](const KsValue& v, size_t i, bool* stop) {
        block(static_cast<GFPort*>(v.getIfObject()), i, stop);
    });
}

void GFNode::enumerateOutputPortsWithOptions(uint32_t options, const PortBlock& block) const {
    if (!outputPorts_) return;
    outputPorts_->enumerateObjectsWithOptions(options, [&](const KsValue& v, size_t i, bool* stop) {
        block(static_cast<GFPort*>(v.getIfObject()), i, stop);
    });
}

// Inputs come first, then outputs. The index passed to the block counts within one direction, so
// it starts again with the outputs.
void GFNode::enumeratePortsWithOptions(uint32_t options, const PortBlock& block) const {
    enumerateInputPortsWithOptions(options, block);
    enumerateOutputPortsWithOptions(options, block);
}

void GFNode::applyFunctionOnInputPorts(PortFunction function, void* context) const {
    if (!function)
        GFThrowException(this, "applyFunctionOnInputPorts:context:", KsGenericException,
                         "Argument \"%s\" cannot be null", "function");
    // The loop runs over a copy of the pointers, so the function may reorder ports without
    // disturbing it. It must not delete ports still to be visited, because the copy does not
    // retain them.
    for (GFPort* p : inputPorts()) function(p, context);
}

void GFNode::applyFunctionOnOutputPorts(PortFunction function, void* context) const {
    if (!function)
        GFThrowException(this, "applyFunctionOnOutputPorts:context:", KsGenericException,
                         "Argument \"%s\" cannot be null", "function");
    for (GFPort* p : outputPorts()) function(p, context);
}

// The key belongs to the graph that holds the node, so a node outside a graph has none.
std::optional<std::string> GFNode::key() const { return parent_ ? parent_->keyForNode(this) : std::nullopt; }

// Creates the dictionary on first access. Code that only reads looks at userInfo_ or _userInfo(),
// so that reading does not give the node an empty dictionary.
KsDictionary& GFNode::userInfo() {
    if (!userInfo_) userInfo_.emplace();
    return *userInfo_;
}

// Looks in the node first and then outwards through the enclosing graphs, so the nearest value
// wins over one set further out.
std::optional<KsValue> GFNode::_getUserInfo(const std::string& key) const {
    for (const GFNode* n = this; n; n = n->parent_)
        if (n->userInfo_)
            if (const KsValue* v = n->userInfo_->find(key)) return *v;
    return std::nullopt;
}

std::optional<KsDictionary> GFNode::attributes() const {
    // A custom dictionary replaces the class's attributes as a whole; the two are not merged, so a
    // name missing from it is not filled in from the class.
    if (userInfo_)
        if (const KsDictionary* custom = userInfo_->findDict(".customAttributes")) return *custom;
    return classRecord_ ? classRecord_->attributesWithIdentifier(ksClass(), identifier_) : std::nullopt;
}

std::optional<KsDictionary> GFNode::xmlAttributes() const {
    return classDescription_ ? classDescription_->xmlAttributesForNodeIdentifier(identifier_) : std::nullopt;
}

// For a class named GFNode this gives "GFNode_blur" with the identifier "blur" and "GFNode"
// without one.
std::string GFNode::_baseKey() const {
    if (identifier_) return KsFormat("%@_%@", className(), *identifier_);
    return className();
}

// A node can be in one graph at a time, so it has to leave the old one first. It takes over the
// graph's undo manager, and setUndoManager then drops the actions it had in a different one.
void GFNode::nodeDidAddToGraph(GFGraph* graph) {
    if (parent_) GFThrowException(this, "nodeDidAddToGraph:", KsGenericException, "Node is already in a graph");
    if (!graph)
        GFThrowException(this, "nodeDidAddToGraph:", KsGenericException, "Argument \"%s\" cannot be null", "graph");
    parent_ = graph;
    setUndoManager(graph->undoManager());
}

void GFNode::nodeWillRemoveFromGraph() {
    if (!parent_) GFThrowException(this, "nodeWillRemoveFromGraph", KsGenericException, "Node is not in a graph");
    // Only the link to the graph is cut. The undo manager and the actions registered with it stay
    // until another manager is set or the node is destroyed.
    parent_ = nullptr;
}

void GFNode::pauseNotifications() {
    // Both pausing and resuming return at once while notifications are disabled, without counting.
    // A pause and its resume must therefore see the same disabled state, or the count no longer
    // matches.
    if (notificationsDisabled_) return;
    if (notificationsPaused_ == 0 && !notificationsQueue_) {
        notificationsQueue_ = makeRef<GFList>(0, 0);
        if (!notificationsQueue_)
            GFThrowException(this, "pauseNotifications", KsGenericException, "Object creation failed");
    }
    ++notificationsPaused_;
}

void GFNode::resumeNotifications() {
    if (notificationsDisabled_) return;
    if (notificationsPaused_ == 0) return;
    // Pauses nest, and only the outermost resume sends the queue: after two pauses the first
    // resume just lowers the count from 2 to 1.
    if (--notificationsPaused_ == 0 && notificationsQueue_) {
        // The queue is taken out of the node before posting. An observer that pauses this node
        // again gets a new queue and does not change the one being walked.
        Ref<GFList> queue = std::move(notificationsQueue_);
        notificationsQueue_.reset();
        for (size_t i = 0; i < queue->count(); ++i)
            postNow(*queue->_keys()[i].getIfString(), queue->_values()[i].getIfObject());
    }
}

void GFNode::postNow(const std::string& name, KsObject* object) {
    KsNotificationCenter::defaultCenter().post(name, object);
}

// Takes the name as a view: while notifications are off, or when the same one is queued
// already, nothing is built.
void GFNode::_postNotification(std::string_view name, KsObject* object) {
    if (name.empty())
        GFThrowException(this, "_postNotification:sender:", KsGenericException,
                         "String argument \"%s\" cannot be empty", "name");
    if (!object)
        GFThrowException(this, "_postNotification:sender:", KsGenericException, "Argument \"%s\" cannot be null",
                         "object");
    if (notificationsDisabled_) return;
    if (notificationsPaused_) {
        // An entry with the same name and object is queued once, however often it is announced
        // during the pause. It keeps its first place, so the order is that of first announcement.
        for (size_t i = 0; i < notificationsQueue_->count(); ++i)
            if (notificationsQueue_->_values()[i].getIfObject() == object &&
                *notificationsQueue_->_keys()[i].getIfString() == name)
                return;
        // The queued value holds a reference, so the object is kept alive until its notification
        // has been posted.
        notificationsQueue_->addObject(KsValue(Ref<KsObject>(object)), KsValue(name));
        return;
    }
    postNow(std::string(name), object);
}

// While notifications are off (a node being made or restored) nothing is posted: the names are
// not even measured.
void GFNode::stateUpdated() {
    if (!notificationsDisabled_) _postNotification(GFStateDidChangeNotification, this);
}

// A change of the ports is also a change of state, so both are announced, the layout first.
void GFNode::_portsUpdated() {
    if (!notificationsDisabled_) _postNotification(GFPortsLayoutDidChangeNotification, this);
    stateUpdated();
}

void GFNode::_logMessage(const std::string& message) const { GFLogSink(this, message); }

void GFNode::_debugMessage(const std::string& message) const { GFDebugSink(this, message); }

bool GFNode::debuggingEnabled() { return GFDebuggingLevel() != 0; }

// Builds the path from the node outwards, putting each enclosing graph in front. A node "Blur"
// with key "blur" in a graph "Main" with key "main" ends the text as "Main" (main) > "Blur"
// (blur).
std::string GFNode::debugPath() const {
    auto keyValue = [](const GFNode* n) {
        std::optional<std::string> k = n->key();
        return k ? KsValue(*k) : KsValue();
    };
    std::string text = KsFormat("\"%@\" (%@)", GFNameForNode(this), keyValue(this));
    for (const GFNode* g = parent_; g; g = g->parent_)
        text = KsFormat("\"%@\" (%@) > %@", GFNameForNode(g), keyValue(g), text);
    return text;
}

void GFNode::setUndoManager(KsUndoManager* undoManager) {
    if (undoManager_.get() == undoManager) return;
    // The actions hold a plain pointer to this node, and its destructor clears only the manager it
    // has at that time. Actions left behind in the old manager would outlive the node.
    if (undoManager_) undoManager_->removeAllActionsWithTarget(this);
    undoManager_ = undoManager;
}

// Splits the path at its first dot. "userInfo.color" reads the node's own dictionary;
// "inputPort_1.userInfo.color" finds the port "inputPort_1" and reads "color" there, the 9 being
// the length of "userInfo.". A supported path with no value gives nullopt, and other paths throw.
std::optional<KsValue> GFNode::valueForKeyPath(std::string_view path) const {
    size_t dot = path.find('.');
    std::string_view first = path.substr(0, dot);
    std::string_view rest = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
    if (first == "userInfo") {
        if (rest.empty()) return userInfo_ ? std::optional<KsValue>(KsValue(*userInfo_)) : std::nullopt;
        if (!userInfo_) return std::nullopt;
        return userInfo_->get(rest);
    }
    if (GFPort* port = portForKey(first)) {
        if (rest == "userInfo")
            return port->_userInfo() ? std::optional<KsValue>(KsValue(*port->_userInfo())) : std::nullopt;
        if (rest.substr(0, 9) == "userInfo.") {
            if (!port->_userInfo()) return std::nullopt;
            return port->_userInfo()->get(rest.substr(9));
        }
    }
    throw KsUndefinedKeyException(KsFormat("%@: this class is not key value coding-compliant for the key path \"%@\"",
                                           className(), std::string(path)));
}

// Writes single entries, where a null value removes the entry. Unlike reading, it does not accept
// "userInfo" alone, so a whole dictionary cannot be replaced this way. The dictionary is created
// if needed, even for a removal.
void GFNode::setValueForKeyPath(const KsValue& value, std::string_view path) {
    auto setEntry = [&](KsDictionary& dictionary, std::string_view key) {
        if (value.isNull())
            dictionary.remove(key);
        else
            dictionary.set(std::string(key), value);
    };
    size_t dot = path.find('.');
    std::string_view first = path.substr(0, dot);
    std::string_view rest = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
    if (first == "userInfo" && !rest.empty()) {
        setEntry(userInfo(), rest);
        return;
    }
    if (GFPort* port = portForKey(first)) {
        // The length test turns away "userInfo." with nothing after it, which would otherwise set
        // an entry under an empty key.
        if (rest.substr(0, 9) == "userInfo." && rest.size() > 9) {
            setEntry(port->userInfo(), rest.substr(9));
            return;
        }
    }
    throw KsUndefinedKeyException(KsFormat("%@: this class is not key value coding-compliant for the key path \"%@\"",
                                           className(), std::string(path)));
}

void GFNode::setUndoableValue(const KsValue& value, const std::string& path, bool updatesState) {
    if (path.empty())
        GFThrowException(this, "setUndoableValue:forKeyPath:updatesState:", KsGenericException,
                         "String argument \"%s\" cannot be empty", "path");
    // The old value is read before anything is written, so a path that cannot be read throws with
    // the node unchanged. An unchanged value returns early and leaves neither an undo action nor a
    // notification.
    std::optional<KsValue> current = valueForKeyPath(path);
    KsValue old = current ? *current : KsValue();
    if (old == value) return;
    setValueForKeyPath(value, path);
    if (undoManager_) {
        GFNode* self = this;  // not retained: the node removes its actions when it goes away
        // Undoing calls this same method with the old value, so it registers the opposite action
        // in turn and announces the change under the same rule.
        undoManager_->registerUndo(
            this, [self, old, path, updatesState] { self->setUndoableValue(old, path, updatesState); });
    }
    if (updatesState) {
        // The first part of the path decides who announces the change: the port with that key, or
        // the node if there is none.
        std::string first = path.substr(0, path.find('.'));
        if (GFPort* port = portForKey(first))
            port->stateUpdated();
        else
            stateUpdated();
    }
}

namespace {
// The key of the port at `index` in `list`: keys of ports are always text.
const std::string* listedKey(const GFList* list, size_t index) { return list->_keys()[index].getIfString(); }

// The keys of a node's ports, asked for one port after another: ports given in the order of their
// list are each found at the place after the one before, without searching the list.
class PortKeys {
public:
    PortKeys(const GFList* inputs, const GFList* outputs) : lists_{inputs, outputs} {}
    const std::string* operator()(const GFPort* port) {
        // For ports A, B, C in list order, A matches at place 0 and moves the guess to 1, where B
        // is found, and so on. A port out of sequence or from the other list costs one search,
        // which then sets the new place to go on from.
        if (const GFList* list = lists_[list_]; list && list->objectPtrAtIndex(next_) == port)
            return listedKey(list, next_++);
        for (size_t l = 0; l < 2; ++l)
            if (const GFList* list = lists_[l])
                if (size_t i = list->indexOfIdenticalObject(port); i != GFList::kNotFound) {
                    list_ = l;
                    next_ = i + 1;
                    return listedKey(list, i);
                }
        return nullptr;
    }

private:
    const GFList* lists_[2];
    size_t list_ = 0;
    size_t next_ = 0;
};

// The saved states of the ports `portAt(0)` to `portAt(count - 1)` (null ones left out), of which
// `ports` are not null, by their keys: `keyAt(i, port)` is the key of port `i`, or null.
template <class PortAt, class KeyAt>
std::optional<KsDictionary> stateForPorts(size_t count, size_t ports, PortAt portAt, KeyAt keyAt) {
    KsDictionary result;
    for (size_t i = 0; i < count; ++i) {
        GFPort* port = portAt(i);
        if (!port) continue;
        std::optional<KsDictionary> s = port->state();
        if (!s) return std::nullopt;
        if (s->empty()) continue;
        const std::string* key = keyAt(i, port);
        if (!key) continue;
        // Room is made only when the first entry is about to be stored, so ports without anything
        // to save cost no allocation.
        if (result.empty()) result.reserve(ports);
        result.set(*key, std::move(*s));
    }
    return result;
}
}  // namespace

std::optional<KsDictionary> GFNode::_stateForPorts(const std::vector<GFPort*>& ports) const {
    PortKeys keys(inputPorts_.get(), outputPorts_.get());
    return stateForPorts(
        ports.size(), ports.size(), [&](size_t i) { return ports[i]; },
        [&](size_t, const GFPort* port) { return keys(port); });
}

std::optional<KsDictionary> GFNode::_stateForListedPorts(const GFList* list, uint64_t setFlags,
                                                         uint64_t unsetFlags) const {
    // A missing list counts as 0 ports, so `portAt`, which uses the list without testing it, is
    // not called for one.
    const size_t count = list ? list->count() : 0;
    auto portAt = [&](size_t i) -> GFPort* {
        auto* port = static_cast<GFPort*>(list->objectPtrAtIndex(i));
        return hasFlags(port, setFlags, unsetFlags) ? port : nullptr;
    };
    size_t ports = 0;
    for (size_t i = 0; i < count; ++i) ports += portAt(i) != nullptr;
    // Ports and keys are taken from the same index of one list, so no key has to be searched for.
    return stateForPorts(count, ports, portAt, [&](size_t i, const GFPort*) { return listedKey(list, i); });
}

// Goes by the ports, not by the saved entries: an entry for a key that none of the ports has is
// ignored, and a port without an entry keeps its present state. A failing port is logged and makes
// the result false, but the ports after it are still restored.
bool GFNode::_setStateForPorts(const KsDictionary& state, const std::vector<GFPort*>& ports) {
    if (state.empty()) return true;
    bool ok = true;
    for (GFPort* port : ports) {
        std::optional<std::string> key = keyForPort(port);
        if (!key) continue;
        const KsValue* saved = state.find(*key);
        // The present key is tried first. The earlier key is asked for only when there is no entry
        // under the present one.
        if (!saved)
            if (std::optional<std::string> earlier = detail::GFEarlierPortKey(className(), *key))
                saved = state.find(*earlier);
        if (!saved) continue;
        // A saved state of another kind than a dictionary restores nothing: it fails.
        const KsDictionary* entry = saved->getIfDictionary();
        if (!entry || !port->setState(*entry)) {
            logMessage("State restoration failed on port \"%@\" %@", *key, port);
            ok = false;
        }
    }
    return ok;
}

std::optional<KsDictionary> GFNode::state() const {
    KsDictionary state;
    // A stateless node saves an empty dictionary and not nullopt, so callers do not take it for a
    // failure. setState matches this by answering true without reading anything.
    if (flags_ & kStateless) return state;
    // Room for what subclasses add too (a patch's time base, system and custom port states and its
    // own keys), so that the dictionary is not grown one entry at a time.
    state.reserve(8);
    if (!detail::storeUserInfo(state, _userInfo(), this)) return std::nullopt;
    if (classRecord_) {
        // Version 0 is not written, and versionFromState reads a missing entry as 0, so both sides
        // agree.
        if (uint64_t version = classRecord_->stateVersionWithIdentifier(identifier_))
            state.set("version", KsValue(version, KsNumberType::UInt64));
        if (classRecord_->shouldCreateIvarPorts()) {
            std::optional<KsDictionary> inputs = _stateForListedPorts(inputPorts_.get(), GFPort::kIvarPort, 0);
            std::optional<KsDictionary> outputs = _stateForListedPorts(outputPorts_.get(), GFPort::kIvarPort, 0);
            if (inputs && !inputs->empty()) state.set("ivarInputPortStates", std::move(*inputs));
            if (outputs && !outputs->empty()) state.set("ivarOutputPortStates", std::move(*outputs));
        }
    }
    return state;
}

bool GFNode::setState(const KsDictionary& state) {
    if (flags_ & kStateless) return true;
    // Observers are told once the whole state is in place. Without the pause they could be called
    // while some ports still had their old state.
    pauseNotifications();
    KsScopeExit resume([this] { resumeNotifications(); });
    // Restoring replaces the user info and does not merge it. The old dictionary goes even when
    // the flag below keeps the saved one from being read.
    userInfo_.reset();
    if (!(flags_ & kUserInfoNotRestored)) {
        userInfo_ = detail::userInfoFromState(state, this);
    }
    bool ok = true;
    if (classRecord_ && classRecord_->shouldCreateIvarPorts()) {
        if (const KsDictionary* inputs = savedDictionary(state, "ivarInputPortStates", &ok))
            ok = _setStateForPorts(*inputs, ivarInputPorts()) && ok;
        if (const KsDictionary* outputs = savedDictionary(state, "ivarOutputPortStates", &ok))
            ok = _setStateForPorts(*outputs, ivarOutputPorts()) && ok;
    }
    // Announced after a partial failure too, since the user info and some ports may have changed
    // by then.
    stateUpdated();
    return ok;
}

uint64_t GFNode::versionFromState(const KsDictionary& state) {
    const KsValue* v = state.find("version");
    return v && v->isNumeric() ? static_cast<uint64_t>(v->rawInt()) : 0;
}

// Adds the ports' states to a dictionary that is being filled, usually after state() has begun it.
// An entry already there throws and is not overwritten, and nothing is stored when the ports have
// nothing to save. The result is false only if a port's state could not be taken.
bool GFNode::saveCustomInputPortStates(const std::vector<GFPort*>& ports, KsDictionary& state) const {
    std::optional<KsDictionary> states = _stateForPorts(ports);
    if (!states) return false;
    if (!states->empty()) {
        if (state.contains("customInputPortStates"))
            GFThrowException(this, "saveCustomInputPortStates:toState:", KsGenericException,
                             "Custom port states already present");
        state.set("customInputPortStates", std::move(*states));
    }
    return true;
}

// The output side has its own entry, so it can be saved with or without the inputs and does not
// run into their check.
bool GFNode::saveCustomOutputPortStates(const std::vector<GFPort*>& ports, KsDictionary& state) const {
    std::optional<KsDictionary> states = _stateForPorts(ports);
    if (!states) return false;
    if (!states->empty()) {
        if (state.contains("customOutputPortStates"))
            GFThrowException(this, "saveCustomOutputPortStates:toState:", KsGenericException,
                             "Custom port states already present");
        state.set("customOutputPortStates", std::move(*states));
    }
    return true;
}

// A missing entry counts as success, since saving leaves it out when the ports have nothing to
// store. An entry that is not a dictionary has set `ok` to false by then.
bool GFNode::restoreCustomInputPortStates(const std::vector<GFPort*>& ports, const KsDictionary& state) {
    bool ok = true;
    const KsDictionary* states = savedDictionary(state, "customInputPortStates", &ok);
    return states ? _setStateForPorts(*states, ports) : ok;
}

bool GFNode::restoreCustomOutputPortStates(const std::vector<GFPort*>& ports, const KsDictionary& state) {
    bool ok = true;
    const KsDictionary* states = savedDictionary(state, "customOutputPortStates", &ok);
    return states ? _setStateForPorts(*states, ports) : ok;
}

namespace {
// The value saved under `key` in a state as `get` answers it, or null; one of another kind is
// logged, turns `*ok` false and restores nothing.
template <class T>
const T* savedAs(const GFNode* node, const KsDictionary& state, const char* key, const T* (KsValue::*get)() const,
                 const char* kind, bool* ok) {
    const KsValue* value = state.find(key);
    // Null alone does not tell a missing entry from one of the wrong kind; `*ok` does. It is only
    // ever turned to false here, so the caller sets it to true first and can pass it through
    // several reads.
    const T* saved = value ? (value->*get)() : nullptr;
    if (value && !saved) {
        node->logMessage("Cannot load \"%@\": it is not %@", key, kind);
        *ok = false;
    }
    return saved;
}
}  // namespace

// The pointer leads into `state` itself, so it can be used only while that dictionary exists
// unchanged.
const KsDictionary* GFNode::savedDictionary(const KsDictionary& state, const char* key, bool* ok) const {
    return savedAs(this, state, key, &KsValue::getIfDictionary, "a dictionary", ok);
}

const KsArray* GFNode::savedArray(const KsDictionary& state, const char* key, bool* ok) const {
    return savedAs(this, state, key, &KsValue::getIfArray, "an array", ok);
}

void GFNode::encodeWithCoder(KsCoder& coder) const {
    if (!coder.allowsKeyedCoding())
        GFThrowException(this, "encodeWithCoder:", KsInvalidArchiveOperationException,
                         "Only supports KsKeyedArchiver coders");
    // A registry name in the user info takes the place of the identifier: only one of the two is
    // written, and a node with neither gets just its state.
    const std::string* registryName = userInfo_ ? userInfo_->findString(".className") : nullptr;
    if (registryName)
        coder.encodeObject(KsValue(*registryName), "class");
    else if (identifier_)
        coder.encodeObject(KsValue(*identifier_), "identifier");
    std::optional<KsDictionary> s = state();
    // A state that could not be taken is written as an empty value. On decoding this is not a
    // dictionary, so it is logged there as a failed restoration.
    coder.encodeObject(s ? KsValue(std::move(*s)) : KsValue(), "state");
}

// With a "class" entry the result is a different object, made by the node manager, so the caller
// has to go on with the returned reference and not with this instance. Without one, this instance
// is initialized and returned.
Ref<KsObject> GFNode::initWithCoder(KsCoder& coder) {
    if (!coder.allowsKeyedCoding())
        GFThrowException(this, "initWithCoder:", KsInvalidArchiveOperationException,
                         "Only supports KsKeyedUnarchiver decoders");
    // The archive is outside input: malformed entries fail the decode instead of raising.
    auto malformed = [&coder](const std::string& message) -> Ref<KsObject> {
        // Only a KsKeyedUnarchiver is given the message; for another kind of coder the null result
        // is the only sign of failure.
        if (auto* unarchiver = dynamic_cast<KsKeyedUnarchiver*>(&coder)) unarchiver->failWithMessage(message);
        return nullptr;
    };
    KsValue registryName = coder.decodeObjectForKey("class");
    KsValue identifier = coder.decodeObjectForKey("identifier");
    KsValue state = coder.decodeObjectForKey("state");
    Ref<GFNode> node;
    if (!registryName.isNull()) {
        const std::string* name = registryName.getIfString();
        if (!name || name->empty()) return malformed("a node's \"class\" is not a registry name");
        node = GFNodeManager::instantiateNodeWithClassName(*name, std::nullopt);
        if (!node) return malformed(KsFormat("no node is registered under the name \"%@\"", *name));
    } else {
        const std::string* id = identifier.getIfString();
        // A missing identifier is fine and gives a node without one. An empty text is stopped here
        // because initWithIdentifier would throw on it.
        if ((!identifier.isNull() && !id) || (id && id->empty()))
            return malformed("a node's \"identifier\" is not a non-empty string");
        // This path does not go through newWithIdentifier, so the description that
        // initWithIdentifier requires has to be registered here.
        initializeClass(ksClass());
        disableNotifications();
        bool ok = initWithIdentifier(id ? GFIdentifier(*id) : std::nullopt);
        enableNotifications();
        if (!ok) return nullptr;
        node = Ref<GFNode>(this);
    }
    const KsDictionary* stateDictionary = state.getIfDictionary();
    node->disableNotifications();
    // A missing state or one of another kind counts as a failed restoration. That is only logged:
    // the node is still returned with what it has.
    bool ok = stateDictionary && node->setState(*stateDictionary);
    node->enableNotifications();
    if (!ok) node->logMessage("State restoration failed on self %@ after unarchiving", node);
    return node;
}

// Makes a new node of the same class and identifier and gives it this node's saved state, so the
// copy has what state() records and nothing more. It belongs to no graph and gets no undo manager
// here. Unlike decoding, a failed restoration discards the copy and gives null.
Ref<GFNode> GFNode::copy() const {
    Ref<GFNode> copy = newWithIdentifier(ksClass(), identifier_);
    if (!copy) return nullptr;
    std::optional<KsDictionary> s = state();
    copy->disableNotifications();
    bool ok = s && copy->setState(*s);
    copy->enableNotifications();
    if (!ok) {
        logMessage("State restoration failed on self %@ (state copy from %@)", copy, this);
        return nullptr;
    }
    return copy;
}

std::string GFNode::description() const {
    std::optional<std::string> k = key();
    KsValue keyValue = k ? KsValue(*k) : KsValue();
    if (identifier_)
        return KsFormat("<%@ \"%@\" = %p \"%@\">", className(), *identifier_, static_cast<const void*>(this), keyValue);
    return KsFormat("<%@ = %p \"%@\">", className(), static_cast<const void*>(this), keyValue);
}

// The first name found wins: the one in the node's user info, then the one in its attributes, then
// the class name with the identifier, as in "GFNode (blur)", then the class name alone. A null
// node gives an empty string.
std::string GFNameForNode(const GFNode* node) {
    if (!node) return {};
    if (const KsDictionary* info = node->_userInfo())
        if (const std::string* name = info->findString("name")) return *name;
    if (auto attributes = node->attributes())
        if (const std::string* name = attributes->findString("name")) return *name;
    if (node->identifier() && !node->identifier()->empty())
        return KsFormat("%@ (%@)", node->className(), *node->identifier());
    return node->className();
}
