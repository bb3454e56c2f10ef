/*
 * Turns key-down and key-up events into the values of output ports that are created and deleted as
 * the set of watched keys changes. keys_ and ports_ are parallel lists sorted by code, and _addKey
 * and _removeKey keep them in step. Edits arrive through the observedKeys property and
 * setObservedKeys, saved documents through setState, and both end in those two methods.
 * nextExecutionTime asks for an execution when an event carries a watched key, and execute then
 * sets that key's port.
 */
#include "patches/interaction/VXKeyboard.h"

#include <algorithm>
#include <cmath>

#include "graph/GFGraph.h"
#include "platform/Ks/core/KsFormat.h"
#include "platform/Ks/core/KsKeyValueCoding.h"
#include "platform/Ks/core/KsString.h"
#include "platform/KsApp/KsEvent.h"
#include "runtime/VXRuntimeEventKeys.h"
#include "runtime/VXScalarPorts.h"

VX_REGISTER_PATCH_CLASS(VXKeyboard)

namespace {

constexpr const char* kObservedKeys = "observedKeys";
constexpr const char* kSavedKeys = "keys";

std::string fromUnit(char16_t unit) { return KsString::fromUTF16(std::u16string_view(&unit, 1)); }

// The first code unit of a string, 0 for an empty one.
char16_t firstUnit(const std::string& text) { return text.empty() ? 0 : KsString::characterAt(text, 0); }

// Null stands for both no event and an event of another type, so callers need one test.
KsEvent* keyEvent(const KsDictionary& arguments) {
    KsEvent* e = VXRuntimeEventFromArguments(arguments);
    return e && (e->type() == KsKeyDown || e->type() == KsKeyUp) ? e : nullptr;
}

}  // namespace

VXKeyboard::~VXKeyboard() = default;

void VXKeyboard::defineProperties() {
    static const bool defined = [] {
        KsPropertyAccessor keys;
        keys.get = [](const KsObject& o) {
            KsArray list;
            for (const std::string& k : static_cast<const VXKeyboard&>(o).observedKeys()) list.push_back(KsValue(k));
            return KsValue(std::move(list));
        };
        keys.set = [](KsObject& o, const KsValue& v) {
            // Entries that are no strings are skipped, and a value that is no array leaves the
            // list empty, which unwatches every key.
            std::vector<std::string> list;
            if (const KsArray* a = v.getIfArray())
                for (size_t i = 0; i < a->size(); ++i)
                    if (const std::string* s = (*a)[i].getIfString()) list.push_back(*s);
            static_cast<VXKeyboard&>(o).setObservedKeys(list);
        };
        keys.setNil = [](KsObject& o) { static_cast<VXKeyboard&>(o).setObservedKeys({}); };
        KsProperties<VXKeyboard>(VXKeyboard::staticClass()).add(kObservedKeys, keys);
        return true;
    }();
    (void)defined;
}

bool VXKeyboard::initWithIdentifier(const GFIdentifier& identifier) {
    defineProperties();
    // The base must be initialised before _addKey creates ports on it. The order of the arrows
    // here does not matter, since _addKey sorts.
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    for (char16_t key : {KsUpArrowFunctionKey, KsDownArrowFunctionKey, KsLeftArrowFunctionKey, KsRightArrowFunctionKey})
        _addKey(key);
    return true;
}

std::string VXKeyboard::stringWithKey(char16_t key) {
    switch (key) {
        // Control codes such as 9 (tab) and 27 (escape) have no visible glyph, so a symbol stands
        // in for them.
        case 3: return fromUnit(0x2305);
        case 9: return fromUnit(0x21E5);
        case 13: return fromUnit(0x21A9);
        case 27: return fromUnit(0x238B);
        case 127: return fromUnit(0x232B);
        case KsUpArrowFunctionKey: return fromUnit(0x2191);
        case KsDownArrowFunctionKey: return fromUnit(0x2193);
        case KsLeftArrowFunctionKey: return fromUnit(0x2190);
        case KsRightArrowFunctionKey: return fromUnit(0x2192);
        case KsDeleteFunctionKey: return fromUnit(0x2326);
        case KsHomeFunctionKey: return fromUnit(0x2196);
        case KsEndFunctionKey: return fromUnit(0x2198);
        case KsPageUpFunctionKey: return fromUnit(0x21DE);
        case KsPageDownFunctionKey: return fromUnit(0x21DF);
        case KsClearLineFunctionKey: return fromUnit(0x2327);
        case KsHelpFunctionKey: return fromUnit(0x2388);
        default: break;
    }
    // The function key codes are consecutive: KsF1FunctionKey + 4 gives "F5".
    if (key >= KsF1FunctionKey && key <= KsF15FunctionKey) return KsFormat("F%i", int64_t(key - KsF1FunctionKey + 1));
    return fromUnit(key);
}

KsDictionary VXKeyboard::keyPortAttributes(const KsDictionary* formats, char16_t key) {
    // The formats are texts from a file: the safe formatter fills their one "%@" and prints any
    // other conversion as a marker, never reading an argument that is not there.
    const std::string* nameFormat = formats ? formats->findString("keyName") : nullptr;
    const std::string* descriptionFormat = formats ? formats->findString("keyDescription") : nullptr;
    const std::string text = stringWithKey(key);
    KsDictionary attributes;
    attributes.set("name", KsFormat(nameFormat ? *nameFormat : std::string("%@"), text));
    attributes.set("description", KsFormat(descriptionFormat ? *descriptionFormat : std::string("%@"), text));
    return attributes;
}

// Takes no lock itself; _addKey and nextExecutionTime call it with lock_ held.
bool VXKeyboard::watches(char16_t key) const { return std::find(keys_.begin(), keys_.end(), key) != keys_.end(); }

// A key's position in keys_ is also its port's position in ports_. An unwatched key gives null.
VXBooleanPort* VXKeyboard::portForKeyCode(char16_t key) const {
    auto at = std::find(keys_.begin(), keys_.end(), key);
    return at == keys_.end() ? nullptr : ports_[size_t(at - keys_.begin())];
}

std::vector<std::string> VXKeyboard::observedKeys() const {
    // setObservedKeys calls this with the lock already held, which is one reason the mutex is
    // recursive.
    std::lock_guard<std::recursive_mutex> hold(lock_);
    std::vector<std::string> list;
    for (char16_t key : keys_) list.push_back(fromUnit(key));
    return list;
}

// Refuses a key when the list is full, the code is 0 or it is watched already. Both lists change
// only after the port exists, so a failed creation leaves them equal in length.
bool VXKeyboard::_addKey(char16_t key) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (keys_.size() >= kMaxKeys || key == 0 || watches(key)) return false;
    // With 0x41 and 0x43 watched, 0x42 gets index 1. The same index places the port among the
    // outputs and the entries in both lists.
    const size_t index = size_t(std::upper_bound(keys_.begin(), keys_.end(), key) - keys_.begin());
    std::optional<KsDictionary> attributes = xmlAttributes();
    const KsDictionary portAttributes =
        keyPortAttributes(attributes ? attributes->findDict("_keyAttributes") : nullptr, key);
    // The port key is the code in four hex digits, so 0x61 becomes "key_0061".
    auto* port = ksCast<VXBooleanPort>(createOutputWithPortClass(
        VXBooleanPort::staticClass(), KsFormat("key_%04X", uint64_t(key)), portAttributes, nullptr, index));
    if (!port) return false;
    keys_.insert(keys_.begin() + std::ptrdiff_t(index), key);
    ports_.insert(ports_.begin() + std::ptrdiff_t(index), port);
    return true;
}

void VXKeyboard::_removeKey(char16_t key) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    auto at = std::find(keys_.begin(), keys_.end(), key);
    if (at == keys_.end()) return;
    const size_t index = size_t(at - keys_.begin());
    // The port's key is copied while the port still exists. The list entries go before the port
    // does, so ports_ never holds a pointer to a deleted port.
    const std::string portKey = ports_[index]->key().value_or("");
    keys_.erase(at);
    ports_.erase(ports_.begin() + std::ptrdiff_t(index));
    deleteOutputForKey(portKey);
}

void VXKeyboard::setObservedKeys(const std::vector<std::string>& keys) {
    // A frame holds the graph lock (when the host installed one): the ports change between frames.
    GFGraphLockScope frame(this);
    // The graph lock is taken before lock_, the same order as in a frame that holds the graph lock
    // and enters execute. Swapping the two could deadlock.
    std::lock_guard<std::recursive_mutex> hold(lock_);
    const std::vector<std::string> current = observedKeys();
    // The same strings in another order pass this test, but then neither loop finds anything to
    // add or remove.
    if (keys == current) return;
    for (const std::string& k : keys)
        if (std::find(current.begin(), current.end(), k) == current.end()) _addKey(firstUnit(k));
    for (const std::string& k : current)
        if (std::find(keys.begin(), keys.end(), k) == keys.end()) _removeKey(firstUnit(k));
}

std::optional<KsValue> VXKeyboard::serializedValueForStateKey(const std::string& key) const {
    if (key == kObservedKeys) return std::nullopt;
    return VXPatch::serializedValueForStateKey(key);
}

void VXKeyboard::setSerializedValueForStateKey(const std::optional<KsValue>& value, const std::string& key) {
    if (key != kObservedKeys) VXPatch::setSerializedValueForStateKey(value, key);
}

// Copies the pointers without locking; state and setState hold lock_ around the call and the use
// of the result.
std::vector<GFPort*> VXKeyboard::keyPorts() const { return std::vector<GFPort*>(ports_.begin(), ports_.end()); }

std::optional<KsDictionary> VXKeyboard::state() const {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    std::optional<KsDictionary> state = VXPatch::state();
    if (!state) return std::nullopt;
    // Without watched keys no "keys" entry is written, and setState reads its absence as an empty
    // list.
    if (!keys_.empty()) {
        KsBytes bytes;
        for (char16_t key : keys_) {
            // 0xF700 is written as F7 00 and 0x61 as 00 61, whatever the byte order of the
            // machine.
            bytes.push_back(uint8_t(key >> 8));
            bytes.push_back(uint8_t(key & 0xFF));
        }
        state->set(kSavedKeys, KsValue::data(std::move(bytes)));
    }
    if (!saveCustomOutputPortStates(keyPorts(), *state)) return std::nullopt;
    return state;
}

bool VXKeyboard::setState(const KsDictionary& state) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // After the base has taken its state, all present keys go, including the arrows added at
    // initialisation, so the saved list replaces them instead of joining them.
    const bool ok = VXPatch::setState(state);
    while (!keys_.empty()) _removeKey(keys_.back());
    // Bytes are read in pairs and an odd last byte is ignored. Zero codes, duplicates and keys
    // beyond the limit are turned away by _addKey.
    if (const KsValue* saved = state.find(kSavedKeys))
        if (const KsBytes* bytes = saved->getIfData())
            for (size_t i = 0; i + 1 < bytes->size(); i += 2) _addKey(char16_t(((*bytes)[i] << 8) | (*bytes)[i + 1]));
    // The key ports must exist by now, as their saved states are matched against the ports just
    // created.
    if (!restoreCustomOutputPortStates(keyPorts(), state)) return false;
    return ok;
}

bool VXKeyboard::setup(VXContext* context) {
    if (!VXPatch::setup(context)) return false;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // A key held when rendering last ended would otherwise still show as down.
    for (VXBooleanPort* port : ports_) port->setBooleanValue(false);
    return true;
}

double VXKeyboard::nextExecutionTime(VXContext*, double time, const KsDictionary& arguments) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    KsEvent* e = keyEvent(arguments);
    // The text is tested for emptiness before its first unit is read. INFINITY means that these
    // arguments call for no execution.
    return e && !e->characters().empty() && watches(e->characters()[0]) ? time : INFINITY;
}

bool VXKeyboard::execute(VXContext*, double, const KsDictionary& arguments) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    KsEvent* e = keyEvent(arguments);
    if (!e) return true;
    // Just the port of this key changes; the others keep their values, so several keys can be on
    // together.
    if (!e->characters().empty())
        if (VXBooleanPort* port = portForKeyCode(e->characters()[0])) port->setBooleanValue(e->type() == KsKeyDown);
    if (_renderingInfo() && debuggingMode()) logMessage("Event processed: %@", KsValue(Ref<KsObject>(e)));
    return true;
}
