// Saving and restoring a patch: its timebase, the states of its system inputs and the values of
// its class's state keys, with the state-key protocol and the key-value coding of patches.

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "platform/Ks/core/KsScopeGuard.h"
#include "platform/Ks/core/KsUndoManager.h"
#include "platform/Ks/files/KsUserDefaults.h"
#include "platform/Ks/plist/KsKeyedArchiver.h"
#include "platform/Ks/plist/KsKeyedUnarchiver.h"
#include "platform/Ks/plist/KsPropertyListSerialization.h"
#include "runtime/VXObject.h"
#include "runtime/VXPatch.h"
#include "runtime/VXPort.h"

namespace {

bool editingMode() {
    static const bool editing = KsUserDefaults::standard().boolForKey("VXEditCompositions");
    return editing;
}

// Gives null for a timebase outside the three, and state() then writes no "timebase" entry.
// setState() compares against these same strings, so both must change together.
const char* timebaseName(int32_t timebase) {
    switch (timebase) {
        case kVXTimebaseParent: return "parent";
        case kVXTimebaseExternal: return "external";
        case kVXTimebaseLocal: return "local";
        default: return nullptr;
    }
}

KsArray objectsOf(const std::vector<GFPort*>& ports) {
    KsArray result;
    for (GFPort* p : ports) result.push_back(KsValue(Ref<KsObject>(p)));
    return result;
}

}  // namespace

// Builds on the dictionary of the graph; a stateless patch returns that alone. Empty and null
// entries are left out, and setState() reads a missing state key back as null.
std::optional<KsDictionary> VXPatch::state() const {
    std::optional<KsDictionary> state = GFGraph::state();
    if (!state) return std::nullopt;
    if (_flags() & kStateless) return state;
    if (const char* name = timebaseName(timebase())) state->set("timebase", name);
    std::optional<KsDictionary> system = _stateForListedPorts(_inputPorts(), kVXPortFlagSystem, 0);
    if (system && !system->empty()) state->set("systemInputPortStates", *system);
    const auto keys = serializedStateKeys();
    for (const std::string& key : *keys)
        if (std::optional<KsValue> v = serializedValueForStateKey(key); v && !v->isNull()) state->set(key, *v);
    return state;
}

// Restores the graph content first, then the timebase, the system inputs and the state keys. It
// raises while the patch renders. A stateless patch reports success and takes nothing from the
// dictionary, not even the graph part.
bool VXPatch::setState(const KsDictionary& state) {
    if (isRendering()) GFThrowException(this, "setState:", KsGenericException, "Patch is rendering");
    if (_flags() & kStateless) return true;
    // In editing mode the present editor data and location are held aside here and written back
    // last, so they win over whatever the restored dictionary brings.
    std::optional<KsValue> editor, location;
    if (editingMode() && _userInfo()) {
        if (const KsValue* v = _userInfo()->find(".editor")) editor = *v;
        if (const KsValue* v = _userInfo()->find(".location")) location = *v;
    }
    pauseNotifications();
    // Runs on an exception too, such as the one for an invalid timebase below, so notifications do
    // not stay paused.
    KsScopeExit resume([this] { resumeNotifications(); });
    bool ok;
    {
        // Every subpatch, link and published port restored would rescan the links for the
        // timebase: it is worked out once, when the content is complete.
        const bool deferring = !(executionFlags_ & kVXExecutionFlagTimeModeDeferred);
        if (deferring) executionFlags_ |= kVXExecutionFlagTimeModeDeferred;
        KsScopeExit finish([&] {
            // A deferral that was already on is left, pending bit included, to whoever set it.
            if (!deferring) return;
            // Read before the mask below clears both bits, or the request to work out the time
            // mode would be lost.
            const bool pending = executionFlags_ & kVXExecutionFlagTimeModePending;
            executionFlags_ &= ~uint64_t(kVXExecutionFlagTimeModeDeferred | kVXExecutionFlagTimeModePending);
            if (pending) _invalidateTimeMode();
        });
        ok = GFGraph::setState(state);
    }
    // A patch whose timebase is below kVXTimebaseParent ignores a stored one. For the others
    // anything but the three names, a value that is no string included, raises.
    if (timebase() >= kVXTimebaseParent)
        if (const KsValue* t = state.find("timebase")) {
            const std::string* name = t->getIfString();
            if (name && *name == "parent")
                setTimebase(kVXTimebaseParent);
            else if (name && *name == "external")
                setTimebase(kVXTimebaseExternal);
            else if (name && *name == "local")
                setTimebase(kVXTimebaseLocal);
            else
                GFThrowException(this, "setState:", KsGenericException, "Invalid timebase");
        }
    // The call stands before `&& ok` so that the system inputs are restored even when the graph
    // part failed.
    if (const KsDictionary* system = state.findDict("systemInputPortStates"))
        ok = _setStateForPorts(*system, systemInputPorts()) && ok;
    const auto keys = serializedStateKeys();
    // Goes through all keys, stored or not: one missing from the dictionary is passed on as null,
    // not skipped.
    for (const std::string& key : *keys) setSerializedValueForStateKey(state.get(key), key);
    if (editor) userInfo().set(".editor", *editor);
    if (location) userInfo().set(".location", *location);
    return ok;
}

// Strings, numbers and dates are stored as they are, and so are arrays and dictionaries that an
// XML property list can hold; the rest becomes a keyed archive. A data value is archived too,
// which lets setSerializedValueForStateKey() take any data it meets for an archive.
std::optional<KsValue> VXPatch::serializedValueForStateKey(const std::string& key) const {
    KsValue value = valueForStateKey(key);
    if (value.isNull()) return std::nullopt;
    if (value.isString() || value.isNumeric() || value.isDate()) return value;
    if ((value.isArray() || value.isDictionary()) &&
        KsPropertyListSerialization::isValidPropertyList(value, KsPropertyListFormat::XML))
        return value;
    std::optional<KsBytes> data;
    try {
        data = KsKeyedArchiver::archivedDataWithRootObject(value);
    } catch (const KsException&) {
        data.reset();
    }
    if (!data)
        GFThrowException(this, "serializedValueForStateKey:", KsInternalInconsistencyException, "Inconsistent state");
    return KsValue::data(std::move(*data));
}

// Data is unarchived first; other values go to the setter unchanged, and no value becomes null.
// Data that cannot be decoded leaves the current value in place, with a log line if GFLogErrors()
// is on.
void VXPatch::setSerializedValueForStateKey(const std::optional<KsValue>& value, const std::string& key) {
    if (value && value->isData()) {
        Ref<KsError> error;
        std::optional<KsValue> decoded =
            KsKeyedUnarchiver::unarchiveObjectWithData(*value->getIfData(), {VXObject::staticClass()}, &error);
        if (!decoded) {
            if (GFLogErrors())
                logMessage("<ERROR> %@: Restoring state key \"%@\" failed: %@", this, key,
                           error ? KsValue(error->description()) : KsValue());
            return;
        }
        setValueForStateKey(*decoded, key);
        return;
    }
    setValueForStateKey(value ? *value : KsValue(), key);
}

bool VXPatch::isStateKey(const std::string& key) const {
    const auto keys = serializedStateKeys();
    for (const std::string& k : *keys)
        if (k == key) return true;
    return false;
}

KsValue VXPatch::valueForStateKey(const std::string& key) const {
    if (!isStateKey(key))
        GFThrowException(this, "valueForStateKey:", KsInternalInconsistencyException, "Inconsistent state");
    // The qualified call matters: plain valueForKey() would recognise the state key and come
    // straight back here, without end.
    return KsKeyValueCoding::valueForKey(key);
}

void VXPatch::setValueForStateKey(const KsValue& value, const std::string& key) {
    if (!isStateKey(key))
        GFThrowException(this, "setValue:forStateKey:", KsInternalInconsistencyException, "Inconsistent state");
    KsValue v = value;
    std::string error;
    if (!KsKeyValueCoding::validateValueForKey(v, key, &error)) {
        if (GFLogErrors()) logMessage("<ERROR> %@: Validation for state key \"%@\" failed: %@", this, key, error);
        return;
    }
    KsValue old = KsKeyValueCoding::valueForKey(key);
    // An equal value ends here, with no notification, no undo action and no stateUpdated().
    if (old == v) return;
    {
        willChangeValueForKey(key);
        // Closes the willChange above even if the store raises. The block ends before the undo and
        // stateUpdated() steps, so observers hear of the change first.
        KsScopeExit announce([&] { didChangeValueForKey(key); });
        KsKeyValueCoding::setValueForKey(v, key);
    }
    if (KsUndoManager* undo = undoManager()) {
        VXPatch* self = this;  // not retained: the node removes its actions when it goes away
        // Undoing goes through setValueForKey() back into this method, which then registers the
        // value being replaced and so provides the redo.
        undo->registerUndo(this, [self, old, key] { self->setValueForKey(old, key); });
    }
    stateUpdated();
}

namespace {
// Raises for null and for strings, so the typed getters below do not pass off an unset key as 0 or
// false.
KsValue numericStateValue(const VXPatch* patch, const KsValue& v, const char* selector) {
    if (!v.isNumeric()) GFThrowException(patch, selector, KsInternalInconsistencyException, "Inconsistent state");
    return v;
}
}  // namespace

bool VXPatch::boolForStateKey(const std::string& key) const {
    return numericStateValue(this, valueForStateKey(key), "boolForStateKey:").boolValue();
}
int64_t VXPatch::integerForStateKey(const std::string& key) const {
    return numericStateValue(this, valueForStateKey(key), "integerForStateKey:").integerValue();
}
double VXPatch::doubleForStateKey(const std::string& key) const {
    return numericStateValue(this, valueForStateKey(key), "doubleForStateKey:").doubleValue();
}

void VXPatch::stateUpdated() {
    GFGraph::stateUpdated();
    if (isRendering()) setNeedsExecution();
}

// Tries the user info, the state keys, the input ports and the output ports in that order, so an
// input hides an output with the same key. A name without '@' that matches none of them gives null
// and does not go on to the general lookup.
KsValue VXPatch::valueForKey(const std::string& key) const {
    if (key == "userInfo") return _userInfo() ? KsValue(*_userInfo()) : KsValue();
    if (isStateKey(key)) return valueForStateKey(key);
    if (key.empty() || key[0] != '@') {
        if (_inputPorts())
            if (KsObject* p = _inputPorts()->objectPtrForKey(key)) return KsValue(Ref<KsObject>(p));
        if (_outputPorts())
            if (KsObject* p = _outputPorts()->objectPtrForKey(key)) return KsValue(Ref<KsObject>(p));
        return KsValue();
    }
    if (key == "@subpatches") {
        KsArray list;
        for (VXPatch* p : subpatches()) list.push_back(KsValue(Ref<KsObject>(p)));
        return list;
    }
    if (key == "@connections") {
        KsArray list;
        for (GFConnection* c : connections()) list.push_back(KsValue(Ref<KsObject>(c)));
        return list;
    }
    if (key == "@inputs") return objectsOf(inputPorts());
    if (key == "@outputs") return objectsOf(outputPorts());
    // Drops the '@': "@name" asks the general key-value lookup for "name", past any port that
    // would hide it.
    return KsKeyValueCoding::valueForKey(key.substr(1));
}

void VXPatch::setValueForKey(const KsValue& value, const std::string& key) {
    if (isStateKey(key)) {
        setValueForStateKey(value, key);
        return;
    }
    KsKeyValueCoding::setValueForKey(value, key);
}

// For a state key nil means false, and it takes the usual route with validation and undo.
void VXPatch::setNilValueForKey(const std::string& key) {
    if (isStateKey(key)) {
        setValueForKey(KsValue(false), key);
        return;
    }
    KsKeyValueCoding::setNilValueForKey(key);
}
