/*
 * Keeps the source texts of a patch and the ports derived from them in step. Setting a changed
 * text stores it and compiles it under the graph lock; the compile step itself is left to
 * subclasses. Parameter and result lists are compared by name with the kept ones, so ports of
 * unchanged entries survive an edit. Each kept list shares its indices with a vector of port
 * groups, and every insertion, removal or move must be made to both. Restoring sets the texts
 * before the port states, because the ports may exist only once the text has compiled.
 */
#include "patches/programmable/VXProgrammablePatch.h"

#include <algorithm>

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "image/VXImagePort.h"
#include "platform/Ks/core/KsFormat.h"
#include "platform/Ks/core/KsScopeGuard.h"
#include "platform/Ks/core/KsUndoManager.h"
#include "runtime/VXAbstractPatchClass.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXScalarPorts.h"

VX_REGISTER_ABSTRACT_PATCH_CLASS(VXProgrammablePatch)

namespace {

// Joins the port groups in list order. The pointers are borrowed from the groups, and an entry
// without ports adds nothing.
std::vector<GFPort*> ProgrammablePortsFromArray(const std::vector<VXProgrammablePorts>& array) {
    std::vector<GFPort*> ports;
    for (const VXProgrammablePorts& entry : array)
        for (const Ref<VXPort>& port : entry) ports.push_back(port.get());
    return ports;
}

const VXParameterInfo* infoAt(const GFList* list, size_t index) {
    return ksCast<VXParameterInfo>(list->objectPtrAtIndex(index));
}

std::string nameAt(const GFList* list, size_t index) {
    KsValue key = list->keyAtIndex(index);
    const std::string* name = key.getIfString();
    return name ? *name : std::string();
}

// Indices 0 to 3 give X, Y, Z and W.
char componentLetter(uint64_t index) { return index < 3 ? char('X' + index) : 'W'; }

}  // namespace

VXProgrammablePatch::~VXProgrammablePatch() = default;

// ---- class contract ----

std::vector<std::string> VXProgrammablePatch::sourceTypes() const {
    // A subclass has to override this, since each access to a source checks its type against this
    // list first.
    GFThrowException(this, "sourceTypes", KsInternalInconsistencyException, "Function not implemented");
}

KsClass* VXProgrammablePatch::portClassFromParameterInfo(const VXParameterInfo* info) const {
    GF_CHECK_ARGUMENT_NOT_NULL(this, "portClassFromParameterInfo:", info);
    switch (info->type()) {
        case kVXProgrammableType_Boolean: return VXBooleanPort::staticClass();
        case kVXProgrammableType_Index: return VXIndexPort::staticClass();
        case kVXProgrammableType_Number: return VXNumberPort::staticClass();
        case kVXProgrammableType_Color: return VXColorPort::staticClass();
        case kVXProgrammableType_String: return VXStringPort::staticClass();
        case kVXProgrammableType_Image: return VXImagePort::staticClass();
        case kVXProgrammableType_Structure: return VXStructurePort::staticClass();
        case kVXProgrammableType_Virtual: return VXVirtualPort::staticClass();
        // The skip type ends up here; the null class tells createPorts to make no port, which is
        // not an error.
        default: return nullptr;
    }
}

std::optional<KsDictionary> VXProgrammablePatch::compileSourceOfType(const std::string&) {
    GFThrowException(this, "compileSourceOfType:", KsInternalInconsistencyException, "Function not implemented");
}

std::optional<KsDictionary> VXProgrammablePatch::attributesForParameterPortWithInfo(const VXParameterInfo* info,
                                                                                    const std::string& name,
                                                                                    uint64_t index) {
    // A scalar gets no attributes, so only the components of a vector are labelled here.
    if (!info || info->size() < 2) return std::nullopt;
    KsDictionary attributes;
    attributes.set("name", componentLabel(name, index));
    return attributes;
}

std::optional<KsDictionary> VXProgrammablePatch::attributesForResultPortWithInfo(const VXParameterInfo* info,
                                                                                 const std::string& name,
                                                                                 uint64_t index) {
    // The qualified call bypasses virtual dispatch: a subclass that overrides the parameter
    // attributes does not change its result ports unless it overrides this method too.
    return VXProgrammablePatch::attributesForParameterPortWithInfo(info, name, index);
}

bool VXProgrammablePatch::isKeyValid(const std::string* key) {
    if (!key) return false;
    // Only ASCII letters, digits, '-', '_' and space are accepted. An empty key passes, as it has
    // no character to refuse.
    return std::all_of(key->begin(), key->end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               c == ' ';
    });
}

std::string VXProgrammablePatch::componentKey(const std::string& name, uint64_t index) const {
    // For name "v" and index 1 the key is "v_1", "v_2" or "v_Y" for indices types 0, 1 and 2;
    // componentLabel gives "v [1]", "v [2]" or "v (Y)". Keys identify ports in saved states, so
    // changing their form would orphan the states saved under the old keys.
    switch (indicesType()) {
        case 0: return KsFormat("%@_%i", name, int(index));
        case 1: return KsFormat("%@_%i", name, int(index + 1));
        case 2: return KsFormat("%@_%c", name, componentLetter(index));
        default: GFThrowException(this, "componentKey", KsInternalInconsistencyException, "Inconsistent state");
    }
}

std::string VXProgrammablePatch::componentLabel(const std::string& name, uint64_t index) const {
    switch (indicesType()) {
        case 0: return KsFormat("%@ [%i]", name, int(index));
        case 1: return KsFormat("%@ [%i]", name, int(index + 1));
        case 2: return KsFormat("%@ (%c)", name, componentLetter(index));
        default: GFThrowException(this, "componentLabel", KsInternalInconsistencyException, "Inconsistent state");
    }
}

bool VXProgrammablePatch::isPortKeyFree(const std::string& key) const {
    GFPort* port = portForKey(key);
    if (!port) return true;
    // A key held by one of this patch's own parameter or result ports counts as free too; only a
    // port from outside those two groups, such as a fixed one, blocks it.
    for (const std::vector<VXProgrammablePorts>* array : {&parameterPorts_, &resultPorts_})
        for (const VXProgrammablePorts& entry : *array)
            for (const Ref<VXPort>& own : entry)
                if (own.get() == port) return true;
    return false;
}

// ---- sources ----

bool VXProgrammablePatch::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    std::optional<KsDictionary> attributes = xmlAttributes();
    if (const KsDictionary* templates = attributes ? attributes->findDict("_sourceTemplates") : nullptr)
        for (const std::string& type : sourceTypes()) {
            // A type the template dictionary lacks is set to the empty text, which still compiles
            // because the type was never set before. Without a template dictionary no source is
            // set at all.
            const std::string* text = templates->findString(type);
            setSource(text ? std::optional<std::string>(*text) : std::nullopt, type);
        }
    return true;
}

bool VXProgrammablePatch::isSourceType(const std::string& type) const {
    std::vector<std::string> types = sourceTypes();
    return std::find(types.begin(), types.end(), type) != types.end();
}

void VXProgrammablePatch::checkSourceType(const std::string& type, const char* selector) const {
    if (!isSourceType(type))
        GFThrowException(this, selector, KsGenericException, "Argument \"%s\" does not verify \"%s\"", "type",
                         "[[[self class] sourceTypes] containsObject:type]");
}

std::string VXProgrammablePatch::sourceOfType(const std::string& type) const {
    checkSourceType(type, "sourceOfType:");
    auto it = sources_.find(type);
    return it == sources_.end() ? std::string() : it->second;
}

const std::string* VXProgrammablePatch::storedSourceOfType(const std::string& type) const {
    checkSourceType(type, "sourceOfType:");
    // Null means the type was never set, which sourceOfType cannot tell from an empty text. The
    // pointer refers to the stored string, not to a copy, so a later setSource of this type
    // changes what it reads.
    auto it = sources_.find(type);
    return it == sources_.end() ? nullptr : &it->second;
}

void VXProgrammablePatch::setSource(const std::optional<std::string>& source, const std::string& type) {
    checkSourceType(type, "setSource:ofType:");
    const std::string text = source.value_or(std::string());
    auto it = sources_.find(type);
    // A type that was never set differs from every text, the empty one included.
    if (it == sources_.end() || it->second != text) {
        // The text has to be stored before compiling, because compileSourceOfType receives only
        // the type and must look the text up.
        sources_[type] = text;
        stateUpdated();
        recompileSourceOfType(type);
    }
    // Setting the same text again compiles nothing but still makes a rendering patch run once
    // more.
    if (isRendering()) setNeedsExecution();
}

void VXProgrammablePatch::recompileSourceOfType(const std::string& type) {
    checkSourceType(type, "recompileSourceOfType:");
    {
        // The lock covers both the compile and the status update, so graph work that takes the
        // same lock never sees new ports beside the old status.
        GFGraphLockScope lock(this);
        std::optional<KsDictionary> status = compileSourceOfType(type);
        // No status clears the previous one, so an earlier error does not outlive a compile that
        // reports nothing.
        if (status)
            compileStatus_[type] = std::move(*status);
        else
            compileStatus_.erase(type);
    }
    if (isRendering()) setNeedsExecution();
}

std::optional<KsDictionary> VXProgrammablePatch::compileStatusForSourceOfType(const std::string& type) const {
    checkSourceType(type, "compileStatusForSourceOfType:");
    auto it = compileStatus_.find(type);
    // No answer means either that the type was never compiled or that its last compile reported
    // nothing.
    if (it == compileStatus_.end()) return std::nullopt;
    return it->second;
}

// ---- parameters and results ----

std::vector<GFPort*> VXProgrammablePatch::flattenedParameterPorts() const {
    return ProgrammablePortsFromArray(parameterPorts_);
}

std::vector<GFPort*> VXProgrammablePatch::flattenedResultPorts() const {
    return ProgrammablePortsFromArray(resultPorts_);
}

bool VXProgrammablePatch::setParameterList(const GFList* list) { return updateList(true, list); }

bool VXProgrammablePatch::setResultList(const GFList* list) { return updateList(false, list); }

VXProgrammablePorts VXProgrammablePatch::createPorts(bool input, const VXParameterInfo* info, const std::string& name) {
    VXProgrammablePorts ports;
    KsClass* portClass = portClassFromParameterInfo(info);
    // This comes before the key check, so the name of a skip entry is never validated.
    if (!portClass) return ports;
    if (!isKeyValid(&name))
        GFThrowException(this, input ? "setParameterList:" : "setResultList:", KsInternalInconsistencyException,
                         "Inconsistent state");
    auto attributesFor = [&](uint64_t index) {
        return input ? attributesForParameterPortWithInfo(info, name, index)
                     : attributesForResultPortWithInfo(info, name, index);
    };
    auto create = [&](const std::string& key, uint64_t index) {
        VXPort* port = input ? createInputWithPortClass(portClass, key, attributesFor(index))
                             : createOutputWithPortClass(portClass, key, attributesFor(index));
        if (port) ports.push_back(Ref<VXPort>(port));
    };
    std::vector<std::string> keys;
    // A scalar uses the bare name as its key; a vector "v" of size 3 with indices type 2 gets
    // "v_X", "v_Y" and "v_Z".
    if (info->size() == 1) {
        keys.push_back(name);
    } else {
        for (uint64_t i = 0; i < info->size(); ++i) keys.push_back(componentKey(name, i));
    }
    // A key another port holds leaves the parameter without ports rather than failing the edit.
    for (const std::string& key : keys)
        if (!isPortKeyFree(key)) {
            if (GFLogErrors())
                logMessage("<ERROR> %@: Parameter \"%@\" gets no port: key \"%@\" is in use", this, name, key);
            return ports;
        }
    for (uint64_t i = 0; i < keys.size(); ++i) create(keys[i], i);
    return ports;
}

bool VXProgrammablePatch::updateList(bool input, const GFList* list) {
    GFList* old = input ? parameterTypes_.get() : resultTypes_.get();
    std::vector<VXProgrammablePorts>& ports = input ? parameterPorts_ : resultPorts_;
    // Declared outside the branch so that the substitute list lives until the end of the method. A
    // null list thus acts as an empty one and removes every entry.
    Ref<GFList> empty;
    if (!list) {
        empty = GFList::list();
        list = empty.get();
    }
    pauseNotifications();
    // Resuming through a scope guard also covers the exception createPorts raises for an invalid
    // key; otherwise notifications would stay paused.
    KsScopeExit resume([this] { resumeNotifications(); });
    bool changed = false;

    // Removal, from the last entry to the first: what the new list does not hold unchanged goes.
    for (size_t i = old->count(); i-- > 0;) {
        // Going backwards keeps the indices still to be visited valid while entries are erased.
        const std::string name = nameAt(old, i);
        auto* kept = const_cast<VXParameterInfo*>(infoAt(old, i));
        const auto* candidate = ksCast<VXParameterInfo>(list->objectPtrForKey(name));
        // An equal entry keeps its description and its port objects. If "a" goes from size 2 to
        // size 3, all its ports are deleted here and made anew below, not just extended by one.
        if (candidate && candidate->isEqualTo(kept)) continue;
        for (const Ref<VXPort>& port : ports[i])
            if (std::optional<std::string> key = keyForPort(port.get())) {
                if (input)
                    deleteInputForKey(*key);
                else
                    deleteOutputForKey(*key);
            }
        ports.erase(ports.begin() + std::ptrdiff_t(i));
        old->removeObjectAtIndex(i);
        changed = true;
    }

    // Addition, in the new list's order.
    for (size_t i = 0; i < list->count(); ++i) {
        const std::string name = nameAt(list, i);
        // Whatever survived the removal pass is unchanged, so a name found here already has its
        // ports.
        if (old->indexOfKey(name) != GFList::kNotFound) continue;
        const VXParameterInfo* info = infoAt(list, i);
        if (!info) continue;
        // The group is added even when it is empty, as for a skip entry; leaving it out would
        // shift all later groups against the type list.
        ports.push_back(createPorts(input, info, name));
        old->addObject(KsValue(Ref<KsObject>(const_cast<VXParameterInfo*>(info))), KsValue(name));
        changed = true;
    }

    // Ordering: the lists follow the new order, and so do the ports after the fixed ones.
    GFList* portList = input ? _inputPorts() : _outputPorts();
    // Ports flagged as ivar or system are not made from the lists. Counting them gives the
    // position where the generated ports begin.
    size_t fixed = 0;
    for (size_t i = 0; portList && i < portList->count(); ++i)
        if (auto* port = ksCast<GFPort>(portList->objectPtrAtIndex(i)))
            if (port->_flags() & (kVXPortFlagIvar | kVXPortFlagSystem)) ++fixed;
    auto movePort = [&](const VXPort* port, size_t index) {
        std::optional<std::string> key = keyForPort(port);
        if (!key || !portList || portList->count() == 0) return;
        // Clamped to the last position, so a target past the end moves the port to the end.
        index = std::min(index, portList->count() - 1);
        if (input)
            GFNode::setInputPortOrder(index, *key);
        else
            GFNode::setOutputPortOrder(index, *key);
    };
    // Counts the components of the entries already placed: after an entry of size 3, the next one
    // starts at fixed + 3. A skip entry adds 0.
    uint64_t offset = 0;
    for (size_t i = 0; i < list->count(); ++i) {
        const std::string name = nameAt(list, i);
        const size_t at = old->indexOfKey(name);
        if (at == GFList::kNotFound) continue;
        const VXParameterInfo* info = infoAt(old, at);
        // With [a, b, c] kept and [c, a] wanted, the removal pass leaves [a, c]; at i = 0, c is
        // found at 1 and moves to 0, and a is then already in place at 1. Entries before i are
        // final, so a move always goes towards the front.
        if (at != i) {
            old->moveIndex(at, i);
            VXProgrammablePorts entry = std::move(ports[at]);
            ports.erase(ports.begin() + std::ptrdiff_t(at));
            ports.insert(ports.begin() + std::ptrdiff_t(i), std::move(entry));
            changed = true;
            // The components move in ascending order, each to the slot after the previous one,
            // which keeps X, Y, Z and W in sequence.
            for (size_t c = 0; c < ports[i].size(); ++c) movePort(ports[i][c].get(), fixed + offset + c);
        }
        offset += info ? info->size() : 0;
    }
    return changed;
}

// ---- key-value coding, state ----

KsValue VXProgrammablePatch::valueForUndefinedKey(const std::string& key) const {
    if (isSourceType(key)) return KsValue(sourceOfType(key));
    return VXPatch::valueForUndefinedKey(key);
}

void VXProgrammablePatch::setValueForUndefinedKey(const KsValue& value, const std::string& key) {
    if (!isSourceType(key)) {
        VXPatch::setValueForUndefinedKey(value, key);
        return;
    }
    KsUndoManager* undo = undoManager();
    Ref<GFList> parameters, results;
    if (undo) {
        // Copied before the text is set, because updateList edits the kept lists in place and the
        // originals would already show the new state.
        parameters = parameterTypes_->copy();
        results = resultTypes_->copy();
    }
    // A value that is not a string clears the source.
    const std::string* text = value.getIfString();
    setSource(text ? std::optional<std::string>(*text) : std::nullopt, key);
    if (!undo) return;
    std::optional<KsDictionary> status = compileStatusForSourceOfType(key);
    // After a compile that reports an error, no undo of the lists is registered.
    if (status && status->contains("error")) return;
    VXProgrammablePatch* self = this;  // not retained: the node removes its actions when it goes away
    // Each action holds its own copy of a list; undoing runs it through the same comparison, which
    // removes the new ports and makes the old ones again.
    undo->registerUndo(this, [self, parameters] { self->setParameterList(parameters.get()); });
    undo->registerUndo(this, [self, results] { self->setResultList(results.get()); });
}

std::optional<KsValue> VXProgrammablePatch::serializedValueForStateKey(const std::string& key) const {
    // The sources are written by state() itself.
    if (isSourceType(key)) return std::nullopt;
    return VXPatch::serializedValueForStateKey(key);
}

void VXProgrammablePatch::setSerializedValueForStateKey(const std::optional<KsValue>& value, const std::string& key) {
    // Texts are ignored here because setState passes them to setSource itself, after the base
    // state has been restored.
    if (isSourceType(key)) return;
    VXPatch::setSerializedValueForStateKey(value, key);
}

std::optional<KsDictionary> VXProgrammablePatch::state() const {
    std::optional<KsDictionary> state = VXPatch::state();
    if (!state) return std::nullopt;
    for (const std::string& type : sourceTypes()) {
        auto it = sources_.find(type);
        // Empty texts are left out; setState reads a missing text as empty, so nothing is lost.
        if (it != sources_.end() && !it->second.empty()) state->set(type, it->second);
    }
    std::vector<GFPort*> inputs = flattenedParameterPorts();
    // If the states of the generated ports cannot be saved, the whole save answers nothing instead
    // of a partial state.
    if (!inputs.empty() && !saveCustomInputPortStates(inputs, *state)) return std::nullopt;
    std::vector<GFPort*> outputs = flattenedResultPorts();
    if (!outputs.empty() && !saveCustomOutputPortStates(outputs, *state)) return std::nullopt;
    return state;
}

bool VXProgrammablePatch::setState(const KsDictionary& state) {
    bool ok = VXPatch::setState(state);
    for (const std::string& type : sourceTypes()) {
        // A type missing from the state is set to the empty text, which replaces any text the
        // patch held, for instance one from a template.
        const std::string* text = state.findString(type);
        setSource(text ? *text : std::string(), type);
    }
    // Collected only now, since setting the texts may have replaced the generated ports.
    std::vector<GFPort*> inputs = flattenedParameterPorts();
    // The restore stands before "&& ok" so that it runs even when an earlier step failed; swapping
    // the operands would skip it.
    if (!inputs.empty()) ok = restoreCustomInputPortStates(inputs, state) && ok;
    std::vector<GFPort*> outputs = flattenedResultPorts();
    if (!outputs.empty()) ok = restoreCustomOutputPortStates(outputs, state) && ok;
    return ok;
}
