// Editing a patch's ports, subpatches, links and published ports with the rules patches add to
// the graph layer's operations.

#include <algorithm>
#include <deque>

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "graph/GFNodeClassDescription.h"
#include "platform/Ks/core/KsClassObject.h"
#include "platform/Ks/core/KsUndoManager.h"
#include "runtime/VXLink.h"
#include "runtime/VXPatch.h"
#include "runtime/VXProxyPort.h"
#include "runtime/VXScalarPorts.h"

namespace {

// Gives null for a null port and for a port whose node is not a VXPatch.
VXPatch* ownerOf(const GFPort* port) { return port ? ksCast<VXPatch>(port->node()) : nullptr; }

// Pauses a node's notifications for a scope.
class PauseScope {
public:
    // The node is held by a plain pointer and must outlive the scope. The destructor resumes on
    // whichever path leaves the scope, early returns included.
    explicit PauseScope(GFNode* node) : node_(node) { node_->pauseNotifications(); }
    ~PauseScope() { node_->resumeNotifications(); }

private:
    GFNode* node_;
};

// Announces a change of the key-value property named `key` of a patch around a scope. A patch
// nobody observes (every patch while a composition loads) has nobody to tell: the announcement
// and its bookkeeping are skipped.
class ChangeScope {
public:
    // Whether to announce is decided once, here, so will and did stay paired even if an observer
    // comes or goes inside the scope.
    ChangeScope(VXPatch* patch, const std::string& key) : patch_(patch) {
        if (patch_->observationCount() == 0) return;
        key_ = key;
        announced_ = true;
        patch_->willChangeValueForKey(key_);
    }
    ~ChangeScope() {
        if (announced_) patch_->didChangeValueForKey(key_);
    }

private:
    VXPatch* patch_;
    std::string key_;
    bool announced_ = false;
};

// An empty needle is found in any text, with or without the case option.
bool containsText(const std::string& haystack, const std::string& needle, uint32_t options) {
    if (!(options & VXPatch::kSearchCaseInsensitive)) return haystack.find(needle) != std::string::npos;
    auto lower = [](std::string s) {
        // Folds byte by byte. The parameter is unsigned char because tolower is undefined for
        // negative values, which a plain char can hold for bytes above 127.
        std::transform(s.begin(), s.end(), s.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return s;
    };
    return lower(haystack).find(lower(needle)) != std::string::npos;
}

}  // namespace

// ---- ports ----

size_t VXPatch::defaultPortOrder(bool input) const {
    // Gives the index, in the numbering of setInputPortOrder and setOutputPortOrder, that puts a
    // new port after the existing ordinary ones and before the published ones. With five inputs,
    // of which one is the enable input, one the time input and one published, the result is 5 - 1
    // - 1 - 1 = 2.
    std::vector<GFPort*> ports = input ? inputPorts() : outputPorts();
    size_t order = ports.size();
    if (input) {
        if (enableInput_) --order;
        if (timeInput_) --order;
    }
    if (allowsSubpatches())
        for (GFPort* p : ports)
            if (p->_flags() & kVXPortFlagPublished) --order;
    return order;
}

VXPort* VXPatch::createInputWithPortClass(KsClass* portClass, const std::optional<std::string>& key,
                                          const std::optional<KsDictionary>& attributes) {
    // The default order is worked out as an argument, before the port exists, so the new port is
    // not counted in it.
    return createInputWithPortClass(portClass, key, attributes, nullptr, defaultPortOrder(true));
}

VXPort* VXPatch::createOutputWithPortClass(KsClass* portClass, const std::optional<std::string>& key,
                                           const std::optional<KsDictionary>& attributes) {
    return createOutputWithPortClass(portClass, key, attributes, nullptr, defaultPortOrder(false));
}

VXPort* VXPatch::createInputWithPortClass(KsClass* portClass, const std::optional<std::string>& key,
                                          const std::optional<KsDictionary>& attributes, const KsDictionary* arguments,
                                          size_t order) {
    // Works on a copy, so the caller's dictionary stays as it was. The class, and the attributes
    // when given, replace entries of the same name in it.
    KsDictionary args = arguments ? *arguments : KsDictionary();
    args.set("class", KsClassObject::valueOf(portClass));
    if (attributes) args.set("attributes", *attributes);
    auto* port = ksCast<VXPort>(createInputPortWithArguments(args, key));
    // System ports are left where the graph put them, because setInputPortOrder rejects them.
    if (port && !VXIsSystemPort(port)) setInputPortOrder(order, *port->key());
    return port;
}

VXPort* VXPatch::createOutputWithPortClass(KsClass* portClass, const std::optional<std::string>& key,
                                           const std::optional<KsDictionary>& attributes, const KsDictionary* arguments,
                                           size_t order) {
    KsDictionary args = arguments ? *arguments : KsDictionary();
    args.set("class", KsClassObject::valueOf(portClass));
    if (attributes) args.set("attributes", *attributes);
    auto* port = ksCast<VXPort>(createOutputPortWithArguments(args, key));
    if (port) setOutputPortOrder(order, *port->key());
    return port;
}

// Both port creation overrides end here. The calls below name GFGraph explicitly: an unqualified
// call would come back through the override and recurse without end.
GFPort* VXPatch::createPatchPort(bool input, const KsDictionary& arguments, const std::optional<std::string>& key) {
    const char* sel = input ? "createInputPortWithArguments:forKey:" : "createOutputPortWithArguments:forKey:";
    KsClass* cls = nullptr;
    if (const KsValue* c = arguments.find("class")) cls = GFNodeClassDescription::portClassOf(*c);
    if (!cls || !(cls->isSubclassOf(VXPort::staticClass())))
        GFThrowException(this, sel, KsGenericException, "\"class\" for the port must be a subclass of VXPort");
    // The rule holds once the consumer is in a graph. Outside one it may still gain outputs, but
    // then canAddNode refuses it as a subpatch.
    if (!input && isConsumer() && graph())
        GFThrowException(this, sel, KsGenericException, "A consumer patch cannot have output ports");
    GFGraphLockScope lock(this);
    // The key is settled before anything is created, since the change announcement needs it even
    // when the caller gave none.
    const std::optional<std::string> portKey(key ? *key : (input ? _uniqueInputPortKey() : _uniqueOutputPortKey()));
    GFPort* created = nullptr;
    {
        // Scopes end in reverse order: notifications resume first, then the change of the key is
        // announced as done, with the port and its direction already in place.
        ChangeScope change(this, *portKey);
        PauseScope pause(this);
        created = input ? GFGraph::createInputPortWithArguments(arguments, portKey)
                        : GFGraph::createOutputPortWithArguments(arguments, portKey);
        // Directions are signed, -1 for an input and 1 for an output. deleteProxyPortForKey relies
        // on the same sign convention when it tests for an output.
        if (VXPort* port = ksCast<VXPort>(created)) port->_setDirection(input ? -1 : 1);
    }
    if (isRendering())
        if (VXPort* port = ksCast<VXPort>(created)) port->_resetUpdate();
    return created;
}

GFPort* VXPatch::createInputPortWithArguments(const KsDictionary& arguments, const std::optional<std::string>& key) {
    return createPatchPort(true, arguments, key);
}

GFPort* VXPatch::createOutputPortWithArguments(const KsDictionary& arguments, const std::optional<std::string>& key) {
    return createPatchPort(false, arguments, key);
}

void VXPatch::setInputPortOrder(size_t index, const std::string& key) {
    // The port list may be null. A missing list, an unknown key and a system port all fail the
    // argument check below.
    GFPort* port = _inputPorts() ? static_cast<GFPort*>(_inputPorts()->objectPtrForKey(key)) : nullptr;
    GF_CHECK_ARGUMENT(this, "setInputPortOrder:forKey:", key, port && !VXIsSystemPort(port));
    // Callers count from the first port after the enable and time inputs. With both present, index
    // 0 becomes 2 in the node's own numbering; with one, it becomes 1.
    GFNode::setInputPortOrder(index + (enableInput_ ? 1 : 0) + (timeInput_ ? 1 : 0), key);
}

void VXPatch::setOutputPortOrder(size_t index, const std::string& key) {
    GFPort* port = _outputPorts() ? static_cast<GFPort*>(_outputPorts()->objectPtrForKey(key)) : nullptr;
    GF_CHECK_ARGUMENT(this, "setOutputPortOrder:forKey:", key, port && !VXIsSystemPort(port));
    GFNode::setOutputPortOrder(index, key);
}

void VXPatch::deleteInputPortForKey(const std::string& key) {
    // A port's key doubles as a key-value property of the patch, so its removal is announced like
    // its creation in createPatchPort.
    ChangeScope change(this, key);
    GFGraph::deleteInputPortForKey(key);
}

void VXPatch::deleteOutputPortForKey(const std::string& key) {
    ChangeScope change(this, key);
    GFGraph::deleteOutputPortForKey(key);
}

std::vector<GFPort*> VXPatch::customInputPorts() const {
    return _portsFromList(_inputPorts(), 0, kVXPortFlagIvar | kVXPortFlagSystem);
}
std::vector<GFPort*> VXPatch::customOutputPorts() const {
    return _portsFromList(_outputPorts(), 0, kVXPortFlagIvar | kVXPortFlagSystem);
}
std::vector<GFPort*> VXPatch::systemInputPorts() const { return _portsFromList(_inputPorts(), kVXPortFlagSystem, 0); }
std::vector<GFPort*> VXPatch::systemOutputPorts() const { return _portsFromList(_outputPorts(), kVXPortFlagSystem, 0); }

std::vector<GFPort*> VXPatch::inputs() const {
    NotifyDeprecatedAPI("-[VXPatch(Wrappers) inputs]");
    return inputPorts();
}

std::vector<GFPort*> VXPatch::outputs() const {
    NotifyDeprecatedAPI("-[VXPatch(Wrappers) outputs]");
    return outputPorts();
}

// ---- subpatches ----

VXPatch* VXPatch::parentPatch() const { return ksCast<VXPatch>(graph()); }

// Keeps the order of nodes(). The ranks of consumer subpatches are counted along this list, so its
// order carries meaning.
std::vector<VXPatch*> VXPatch::subpatches() const {
    std::vector<VXPatch*> result;
    for (GFNode* n : nodes())
        if (auto* p = ksCast<VXPatch>(n)) result.push_back(p);
    return result;
}

VXPatch* VXPatch::subpatchForKey(std::string_view key) const { return ksCast<VXPatch>(nodeForKey(key)); }

VXPatch* VXPatch::subpatchForPath(const std::string& path) const { return ksCast<VXPatch>(nodeForPath(path)); }

// The candidate must be a patch that is not rendering yet, since addNode prepares it with this
// patch's own rendering info and state. addNode also relies on the cast having succeeded here when
// it uses the patch without a null test.
bool VXPatch::canAddNode(const KsObject* object) const {
    if (!allowsSubpatches()) return false;
    const VXPatch* patch = ksCast<VXPatch>(object);
    if (!patch || patch->isRendering()) return false;
    bool consumer = patch->isConsumer();
    if (consumer && !patch->outputPorts().empty()) return false;
    // A consumer would turn a macro of derived mode into a consumer itself, and a consumer inside
    // a graph cannot have outputs. So a nested macro that has outputs refuses it. A macro outside
    // any graph, or one declared as derived without consumers, is not held to this.
    if (consumer && graph() && declaredExecutionMode() == kVXExecutionModeDerived && !isConsumer() &&
        !outputPorts().empty())
        return false;
    return GFGraph::canAddNode(object);
}

namespace {

// The execution mode of a derived macro after adding a subpatch of mode `added` to subpatches
// that gave `current`.
int32_t modeWithAddedSubpatch(int32_t current, int32_t added, int32_t declared) {
    // Consumer outranks provider, and provider outranks the rest. Adding a consumer to a macro
    // that is a provider gives consumer when declared kVXExecutionModeDerived, but leaves provider
    // when declared kVXExecutionModeDerivedNoConsumer. A provider added to a consumer macro
    // changes nothing.
    if (current == kVXExecutionModeConsumer) return current;
    if (added == kVXExecutionModeConsumer && declared != kVXExecutionModeDerivedNoConsumer)
        return kVXExecutionModeConsumer;
    if (added == kVXExecutionModeProvider) return kVXExecutionModeProvider;
    return current;
}

}  // namespace

// Adds the node first, then brings the timed count, the rendering state and the derived modes in
// line with it. A refused node returns false before anything is touched.
bool VXPatch::addNode(GFNode* node, const std::optional<std::string>& key) {
    auto* patch = ksCast<VXPatch>(node);
    if (!canAddNode(node)) return false;
    GFGraphLockScope lock(this);
    PauseScope pause(this);
    std::string nodeKey = key ? *key : _uniqueKeyFromNode(node);
    if (patch->isConsumer())
        for (GFPort* p : patch->outputPorts())
            if (p->_flags() & kVXPortFlagPublished) patch->deleteProxyPortForKey(*p->key());
    bool added;
    {
        ChangeScope change(this, nodeKey);
        added = GFGraph::addNode(node, nodeKey);
    }
    if (!added) return false;
    // Paired with the -1 in removeNodeForKey. It must come before the setup below, whose failure
    // path removes the node and takes the count back.
    countTimedSubpatch(patch->timebase_, 1);
    if (isRendering()) {
        // Counts the whole tree under the subpatch, not just the subpatch. If the setup fails,
        // removeNodeForKey subtracts the same tree again.
        renderingInfo_->totalPatchCount += VXPatchCountInTree(patch);
        if (!patch->_setup(renderingInfo_.get(), renderState_.get())) {
            // Holds the patch through its own removal, in case the graph had the last reference.
            Ref<VXPatch> keep(patch);
            removeNodeForKey(nodeKey);
            logMessage("Could not prepare subpatch for rendering");
            return false;
        }
    }
    if (isRendering()) setNeedsExecution();
    // The subpatch arrives without links in this patch: it changes the execution mode only by its
    // own mode, and the timebase only when it is used by itself, so the full scans of every
    // subpatch are needed only then.
    int32_t declared = declaredExecutionMode();
    // The new mode is predicted from the current one and the newcomer's. If the two agree, the
    // stored mode stays valid and no rescan is asked for.
    if (declared == kVXExecutionModeDerived || declared == kVXExecutionModeDerivedNoConsumer)
        if (modeWithAddedSubpatch(executionMode_, patch->_executionMode(), declared) != executionMode_)
            _invalidateExecutionMode();
    if (declaredTimeMode() == kVXTimeModeDerived) {
        // A subpatch without links counts for the timebase only when it is used by itself.
        if (usedByItself(patch)) _invalidateTimeMode();
    }
    return true;
}

void VXPatch::removeNodeForKey(const std::string& key) {
    GFGraphLockScope lock(this);
    PauseScope pause(this);
    // Keeps the subpatch alive past the graph's removal, because its graph and timebase are read
    // afterwards. It is null when the key names no patch, and the steps tied to a subpatch are
    // then skipped.
    Ref<VXPatch> sub(subpatchForKey(key));
    if (sub) {
        if (sub->isRendering()) sub->_cleanup();
        if (isRendering()) {
            uint64_t n = VXPatchCountInTree(sub.get());
            // The total is unsigned, so the subtraction is capped: taking a tree of 5 from a total
            // of 3 leaves 0 rather than wrapping to a huge number.
            renderingInfo_->totalPatchCount -= std::min(n, renderingInfo_->totalPatchCount);
        }
        if (sub->isConsumer() && undoManager() && !_finalizing()) {
            // The rank has to be read while the subpatch is still in the node list; after the
            // removal orderForConsumerSubpatch would throw. The undo action holds a reference to
            // the subpatch so that it can be put back in its place.
            size_t order = orderForConsumerSubpatch(sub.get());
            VXPatch* self = this;  // not retained: the node removes its actions when it goes away
            undoManager()->registerUndo(this,
                                        [self, sub, order] { self->setOrderForConsumerSubpatch(order, sub.get()); });
        }
    }
    {
        ChangeScope change(this, key);
        GFGraph::removeNodeForKey(key);
    }
    // The count drops only if the graph really let go of the subpatch.
    if (sub && !sub->graph()) countTimedSubpatch(sub->timebase_, -1);
    // The last frame may show what the subpatch drew: the next one runs whatever the time says.
    if (sub && isRendering() && !_finalizing()) setNeedsExecution();
    // Unlike addNode, this cannot predict the new mode from the old one: the removed subpatch may
    // have been the one that decided it, so derived modes are worked out afresh. A patch being
    // finalized skips this.
    if (!_finalizing()) {
        int32_t declared = declaredExecutionMode();
        if (declared == kVXExecutionModeDerived || declared == kVXExecutionModeDerivedNoConsumer)
            _invalidateExecutionMode();
        if (declaredTimeMode() == kVXTimeModeDerived) _invalidateTimeMode();
    }
}

void VXPatch::nodeDidAddToGraph(GFGraph* graph) {
    GFGraph::nodeDidAddToGraph(graph);
    // An entry stored for an earlier place in a graph must not survive the move to a new one.
    // userInfo() is called only when a dictionary already exists.
    if (KsDictionary* info = _userInfo() ? &userInfo() : nullptr) info->remove(".pathFromRoot");
}

// Answers none rather than an empty list when there is no consumer, so callers must test the
// optional before using it.
std::optional<std::vector<VXPatch*>> VXPatch::consumerSubpatches() const {
    if (!allowsSubpatches())
        GFThrowException(this, "consumerSubpatches", KsGenericException, "Patch does not accept subpatches");
    std::vector<VXPatch*> consumers;
    for (VXPatch* sub : subpatches())
        if (sub->isConsumer()) consumers.push_back(sub);
    if (consumers.empty()) return std::nullopt;
    return consumers;
}

size_t VXPatch::orderForConsumerSubpatch(const VXPatch* patch) const {
    if (!allowsSubpatches())
        GFThrowException(this, "orderForConsumerSubpatch:", KsGenericException, "Patch does not accept subpatches");
    // The rank counts consumers only. With subpatches A (consumer), B (not one) and C (consumer),
    // C has rank 1 although its index is 2. A patch that is not among them throws.
    size_t rank = 0;
    for (VXPatch* sub : subpatches()) {
        if (!sub->isConsumer()) continue;
        if (sub == patch) return rank;
        ++rank;
    }
    GFThrowException(this, "orderForConsumerSubpatch:", KsInvalidArgumentException, "%@ is not a consumer subpatch",
                     static_cast<const KsObject*>(patch));
}

void VXPatch::setOrderForConsumerSubpatch(size_t order, VXPatch* patch) {
    if (!allowsSubpatches())
        GFThrowException(this, "setOrder:forConsumerSubpatch:", KsGenericException, "Patch does not accept subpatches");
    // Finds the consumer that now holds the wanted rank and moves the patch to its index. With A
    // (consumer), B (not one) and C (consumer), setting order 0 for C stops at A, records 1 as the
    // previous rank and moves index 2 to 0.
    size_t rank = 0;
    std::vector<VXPatch*> subs = subpatches();
    for (size_t i = 0; i < subs.size(); ++i) {
        if (!subs[i]->isConsumer()) continue;
        if (rank++ != order) continue;
        if (subs[i] != patch) {
            // Read before the move, for the undo action. It also throws if the patch is not a
            // consumer subpatch here, before the list has changed.
            size_t previous = orderForConsumerSubpatch(patch);
            size_t from = _nodes()->indexOfObject(KsValue(Ref<KsObject>(patch)));
            // i indexes subpatches() but is used in the node list. The two line up because
            // canAddNode admits nothing but patches.
            _nodes()->moveIndex(from, i);
            _layoutUpdated();
            if (KsUndoManager* undo = undoManager()) {
                VXPatch* self = this;  // not retained: the node removes its actions when it goes away
                Ref<VXPatch> p(patch);
                // The action calls this same method, which registers the opposite move in turn
                // while it runs.
                undo->registerUndo(this, [self, p, previous] { self->setOrderForConsumerSubpatch(previous, p.get()); });
            }
        }
        patch->stateUpdated();
        return;
    }
    // Reached when fewer than order + 1 consumers exist: with two of them, orders 0 and 1 are
    // valid and 2 throws.
    GFThrowException(this, "setOrder:forConsumerSubpatch:", KsInvalidArgumentException,
                     "(%i) is an out-of-range order for consumer subpatches", static_cast<int>(order));
}

std::vector<VXPatch*> VXPatch::findSubpatchesWithName(const std::string& name, uint32_t options) const {
    std::vector<VXPatch*> found;
    if (!allowsSubpatches()) return found;
    // The queue makes the walk go level by level, so nearer matches come first in the result. A
    // patch that matches is not searched inside; an empty name therefore gives just the direct
    // subpatches.
    std::deque<VXPatch*> walk;
    for (VXPatch* sub : subpatches()) walk.push_back(sub);
    while (!walk.empty()) {
        VXPatch* p = walk.front();
        walk.pop_front();
        // A patch can match by the class name stored in its user info or by the name of its actual
        // class.
        const std::string* registered = p->_userInfo() ? p->_userInfo()->findString(".className") : nullptr;
        bool match =
            (registered && containsText(*registered, name, options)) || containsText(p->className(), name, options);
        if (match) {
            found.push_back(p);
        } else if (p->allowsSubpatches()) {
            for (VXPatch* sub : p->subpatches()) walk.push_back(sub);
        }
    }
    return found;
}

void VXPatch::applyFunctionOnSubpatches(SubpatchFunction function, void* context, bool recursive) const {
    if (!function)
        GFThrowException(this, "applyFunctionOnSubpatches:context:recursive:", KsGenericException,
                         "Argument \"%s\" cannot be null", "function");
    // Visits a patch before its own subpatches. The list is a snapshot of plain pointers, so the
    // function must not free a subpatch still to be visited, nor, in a recursive walk, the one it
    // was given.
    for (VXPatch* sub : subpatches()) {
        function(sub, context);
        if (recursive) sub->applyFunctionOnSubpatches(function, context, true);
    }
}

// ---- links and published ports ----

bool VXPatch::canCreateConnectionFromPort(const GFPort* source, const GFPort* destination) const {
    // Either cast may give null. The graph's own check still runs in that case, and the tests
    // after it refuse the link.
    auto* s = ksCast<VXPort>(source);
    auto* d = ksCast<VXPort>(destination);
    // The same link made twice is refused; an input that links of this patch's class do not mark
    // as connected has none, so the search through every link is needed only for connected ones.
    KsClass* linkClass = _connectionClass();
    // This shortcut stands in for the graph's check, so it must itself make sure that the ports
    // differ and that both belong to nodes directly inside this patch.
    if (d && !d->_connectedPort() && linkClass && linkClass->isSubclassOf(VXLink::staticClass())) {
        if (!s || s == d) return false;
        if (!s->node() || s->node()->graph() != this || !d->node() || d->node()->graph() != this) return false;
    } else if (!GFGraph::canCreateConnectionFromPort(source, destination)) {
        return false;
    }
    // Whichever way was taken, a link runs from an output to an input, the input must accept the
    // source, and a patch cannot feed itself.
    if (!s || !d || !s->isOutput() || !d->isInput()) return false;
    if (!d->canConnectToPort(s)) return false;
    return s->node() != d->node();
}

GFConnection* VXPatch::createConnectionFromPort(GFPort* source, GFPort* destination,
                                                const std::optional<std::string>& key) {
    // Checked before any existing link is removed, so a refused link leaves the old one in place.
    if (!canCreateConnectionFromPort(source, destination)) return nullptr;
    GFGraphLockScope lock(this);
    PauseScope pause(this);
    // An input takes one link. Links made by this patch mark their input as connected, so an
    // input without a connected port has none to replace.
    auto* input = ksCast<VXPort>(destination);
    KsClass* linkClass = _connectionClass();
    // Records whether anything was removed below. If so, the earlier approval no longer describes
    // the graph, and _admitConnection is skipped.
    bool changed = false;
    if (!input || input->_connectedPort() || !linkClass || !linkClass->isSubclassOf(VXLink::staticClass()))
        for (GFConnection* link : connections())
            if (link->destinationPort() == destination) {
                deleteConnectionForKey(*link->key());
                changed = true;
            }
    std::string linkKey = key ? *key : _uniqueConnectionKey();
    // An input is either linked inside this patch or published, not both, so a link withdraws the
    // published port. createProxyPortWithOriginalPort does the reverse.
    if (GFPort* proxy = proxyPortForOriginalPort(destination)) {
        deleteProxyPortForKey(*proxy->key());
        changed = true;
    }
    // Found creatable above, with nothing removed since: the graph need not ask again.
    if (!changed) _admitConnection(source, destination);
    GFConnection* link = GFGraph::createConnectionFromPort(source, destination, linkKey);
    if (link) {
        if (declaredTimeMode() == kVXTimeModeDerived && linkMayMoveTimebase(true)) _invalidateTimeMode();
        if (isRendering()) {
            // Activations are counted. A link into an active patch gives its source one, and a
            // link into a consumer's enable input gives one more whether or not the consumer is
            // active. The source of an active consumer's enable input therefore gains two, which
            // deleteConnectionForKey must take back.
            VXPatch* from = ownerOf(source);
            VXPatch* to = ownerOf(destination);
            if (to && to->_activeCount() > 0) from->_activate();
            if (to && to->isConsumer() && destination == to->_enableInput()) from->_activate();
        }
    }
    return link;
}

void VXPatch::deleteConnectionForKey(const std::string& key) {
    GFGraphLockScope lock(this);
    PauseScope pause(this);
    // Done while the link still exists, since its ports tell which patches are affected. The
    // conditions mirror those in createConnectionFromPort; a change to one side needs the same
    // change on the other, or the counts drift apart.
    if (isRendering() && !_finalizing())
        if (GFConnection* link = connectionForKey(key)) {
            VXPatch* from = ownerOf(link->sourcePort());
            VXPatch* to = ownerOf(link->destinationPort());
            if (from && to && from->_activeCount() > 0 && to->_activeCount() > 0) from->_deactivate();
            // The count is tested again because the line above may just have brought it to zero.
            if (from && to && from->_activeCount() > 0 && to->isConsumer() &&
                link->destinationPort() == to->_enableInput())
                from->_deactivate();
        }
    GFGraph::deleteConnectionForKey(key);
    // Asked after the link is gone, while createConnectionFromPort asks with the new link in
    // place.
    if (!_finalizing() && declaredTimeMode() == kVXTimeModeDerived && linkMayMoveTimebase(false)) _invalidateTimeMode();
}

GFPort* VXPatch::createProxyPortWithOriginalPort(GFPort* port, const std::optional<std::string>& key) {
    GFGraphLockScope lock(this);
    PauseScope pause(this);
    auto* original = ksCast<VXPort>(port);
    // A published input takes its value from outside, so links that feed it from within are
    // removed first.
    if (original && original->isInput())
        for (GFConnection* link : connections())
            if (link->destinationPort() == port) deleteConnectionForKey(*link->key());
    GFPort* proxy = GFGraph::createProxyPortWithOriginalPort(port, key);
    if (proxy && original && original->isOutput()) {
        if (declaredTimeMode() == kVXTimeModeDerived) _invalidateTimeMode();
        // Publishing an output counts as a use of its owner: if this patch is active, the owner
        // gains one activation, which deleteProxyPortForKey returns.
        if (isRendering() && activeCount_ > 0)
            if (VXPatch* sub = ownerOf(port)) sub->_activate();
    }
    return proxy;
}

void VXPatch::deleteProxyPortForKey(const std::string& key) {
    GFGraphLockScope lock(this);
    GFPort* proxy = portForKey(key);
    // Worked out before the deletion, because the port cannot be asked about its direction or
    // flags afterwards.
    bool output = proxy && directionForPort(proxy) > 0 && (proxy->_flags() & kVXPortFlagPublished);
    if (output && isRendering() && activeCount_ > 0)
        if (VXPatch* sub = ownerOf(proxy->originalPort()); sub && sub->_activeCount() > 0) sub->_deactivate();
    GFGraph::deleteProxyPortForKey(key);
    if (output && !_finalizing() && declaredTimeMode() == kVXTimeModeDerived) _invalidateTimeMode();
}

void VXPatch::setCustomizedName(const std::optional<std::string>& name) {
    std::optional<std::string> customized;
    if (name && !name->empty()) {
        // Keeps the first line and marks the cut with an ellipsis, then adds double quotes.
        // "Blur", a line break and "fast" become Blur with the ellipsis, in quotes. A null or
        // empty name clears the customized one.
        size_t cut = name->find_first_of("\n\r");
        std::string first = name->substr(0, cut);
        if (cut != std::string::npos) first += "\u2026";
        customized = KsFormat("\"%@\"", first);
    }
    if (customized)
        userInfo().set(".customizedName", *customized);
    else if (_userInfo())
        userInfo().remove(".customizedName");
    // Looked up after the dictionary was changed above, so the pointer is not one taken before
    // that change.
    const std::string* current = _userInfo() ? _userInfo()->findString("name") : nullptr;
    if (current && !current->empty()) {
        // Quotes mark a name that may be replaced here; an unquoted, non-empty name is kept. The
        // size test stops a single quote character from counting as both ends.
        bool quoted = current->size() >= 2 && current->front() == '"' && current->back() == '"';
        if (!quoted) return;
    }
    if (customized) {
        // Setting the same name again ends here, without a state update.
        if (current && *current == *customized) return;
        userInfo().set("name", *customized);
    } else if (_userInfo()) {
        userInfo().remove("name");
    }
    stateUpdated();
}
