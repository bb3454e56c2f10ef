/*
 * Maps OSC addresses to typed ports and converts between port values and OSC packets. The
 * configuration list and the port list run in parallel: entry i of one describes entry i of the
 * other, and setOscPortsConfiguration() keeps them in step. The broadcaster gathers the updated
 * input ports into one packet per execution and hands it to the sending path of the base class.
 * The receiver's worker parses datagrams into a dictionary keyed by address, which execute()
 * spreads over the output ports.
 */
#include "patches/network/VXOSCPatches.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "graph/GFException.h"
#include "graph/GFGraph.h"
#include "runtime/VXAbstractPatchClass.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXScalarPorts.h"
#include "runtime/VXStructure.h"

VX_REGISTER_ABSTRACT_PATCH_CLASS(VXOSCPatch)
VX_REGISTER_PATCH_CLASS(VXOSCBroadcaster)
VX_REGISTER_PATCH_CLASS(VXOSCReceiver)

int32_t VXOSCSaturatingInt32(double value) {
    // NaN fails both comparisons below and would reach the cast, where its conversion is
    // undefined.
    if (std::isnan(value)) return 0;
    // Limits are tested before the cast, since converting an out-of-range double is undefined: 3e9
    // gives 2147483647, while -1.5 is in range and truncates to -1.
    if (value <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    if (value >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(value);
}

// ---- VXOSCPatch ----

KsClass* VXOSCPatch::OSCClassFromString(const std::string& type) {
    // The null at the end marks an unknown type; refusal() relies on it to keep such types away
    // from port creation.
    if (type == "Float") return VXNumberPort::staticClass();
    if (type == "String") return VXStringPort::staticClass();
    if (type == "Index") return VXIndexPort::staticClass();
    if (type == "Boolean") return VXBooleanPort::staticClass();
    if (type == "Floats") return VXStructurePort::staticClass();
    return nullptr;
}

bool VXOSCPatch::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXNetworkPatch::initWithIdentifier(identifier)) return false;
    // Follows the base initialisation, which would otherwise put its group address back. Here 0
    // stands for broadcast when sending and any local address when receiving.
    _address = 0;
    _port = kDefaultPort;
    addPort("/test", "Float");
    return true;
}

// Gives the reason why an address cannot be added to `kept`, or an empty string when it can.
std::string VXOSCPatch::refusal(const Configuration& kept, const std::string& address, const std::string& type) const {
    if (!OSCClassFromString(type)) return "\"" + type + "\" is not an argument type";
    std::optional<std::string> key = _keyFromName(address);
    if (!key || key->empty()) return "the address \"" + address + "\" gives no port key";
    // Different addresses can map to one key, and a key can name only one port. The address itself
    // is exempt from the comparison.
    for (const auto& [other, otherType] : kept)
        if (other != address && _keyFromName(other) == key)
            return "the addresses \"" + address + "\" and \"" + other + "\" give the same port key";
    // Ports of the patch that are not message ports (outputSignal, _enable) keep their keys.
    GFPort* existing = portForKey(*key);
    if (existing) {
        // A key held by one of the message ports is no obstacle: if its address is leaving the
        // configuration, that port is deleted before new ones are created.
        bool ours = false;
        for (VXPort* p : _oscPorts) ours = ours || p == existing;
        if (!ours) return "the port key \"" + *key + "\" is in use";
    }
    return "";
}

// Works in three passes: filter the request into `next`, delete the ports whose address is gone,
// then create the ports for new addresses. Ports that stay are not touched. The caller reports the
// change with stateUpdated() where that is wanted.
void VXOSCPatch::setOscPortsConfiguration(const Configuration& requested) {
    // Held through all passes, so the graph lock covers the deletions and creations as one change.
    GFGraphLockScope lock(this);
    if (requested == _oscPortsConfiguration) return;
    Configuration next;
    for (const auto& [address, type] : requested) {
        // The first entry of a repeated address wins; later ones are dropped without a log line.
        bool duplicate = false;
        for (const auto& entry : next) duplicate = duplicate || entry.first == address;
        if (duplicate) continue;
        // Checked against the entries accepted so far, not the old configuration, so a key freed
        // by a removed address can be used again.
        std::string why = refusal(next, address, type);
        // An address that stays keeps its port whatever type the new list gives.
        for (const auto& entry : _oscPortsConfiguration)
            if (entry.first == address) why.clear();
        if (!why.empty()) {
            logMessage("Skipping the message %@: %@", address, why);
            continue;
        }
        next.emplace_back(address, type);
    }
    auto has = [](const Configuration& list, const std::string& address) {
        for (const auto& entry : list)
            if (entry.first == address) return true;
        return false;
    };
    // Runs backwards, so erasing an entry does not shift the ones still to be visited.
    for (size_t i = _oscPortsConfiguration.size(); i-- > 0;) {
        if (has(next, _oscPortsConfiguration[i].first)) continue;
        // The key is known to exist, because refusal() passed this address when it was added.
        std::string key = *_keyFromName(_oscPortsConfiguration[i].first);
        if (makesInputs())
            deleteInputForKey(key);
        else
            deleteOutputForKey(key);
        // Both lists lose the same index, or every later port would be paired with the wrong
        // address.
        _oscPorts.erase(_oscPorts.begin() + static_cast<std::ptrdiff_t>(i));
        _oscPortsConfiguration.erase(_oscPortsConfiguration.begin() + static_cast<std::ptrdiff_t>(i));
    }
    // A copy, because the loop appends to the member list. Survivors come first and new addresses
    // follow: going from /a, /b to /c, /b ends as /b, /c.
    Configuration kept = _oscPortsConfiguration;
    for (const auto& [address, type] : next) {
        // An address that stays keeps its old type too: /a as "Float" remains so when the request
        // says "String".
        if (has(kept, address)) continue;
        KsDictionary attributes{{"name", KsValue(address)}};
        std::string key = *_keyFromName(address);
        VXPort* port = makesInputs() ? createInputWithPortClass(OSCClassFromString(type), key, attributes)
                                     : createOutputWithPortClass(OSCClassFromString(type), key, attributes);
        // On failure neither list grows, so the indexes still match.
        if (!port) {
            logMessage("Skipping the message %@: its port cannot be made", address);
            continue;
        }
        _oscPorts.push_back(port);
        _oscPortsConfiguration.emplace_back(address, type);
    }
}

bool VXOSCPatch::addPort(const std::string& address, const std::string& type) {
    for (const auto& entry : _oscPortsConfiguration)
        if (entry.first == address) return false;
    // Checked in advance so that the caller gets false; the setter would only log and skip the
    // entry.
    if (!refusal(_oscPortsConfiguration, address, type).empty()) return false;
    Configuration next = _oscPortsConfiguration;
    next.emplace_back(address, type);
    setOscPortsConfiguration(next);
    stateUpdated();
    return true;
}

void VXOSCPatch::removePortAtIndex(size_t index) {
    // An index past the end is ignored, and the state is not marked as changed.
    if (index >= _oscPortsConfiguration.size()) return;
    Configuration next = _oscPortsConfiguration;
    next.erase(next.begin() + static_cast<std::ptrdiff_t>(index));
    setOscPortsConfiguration(next);
    stateUpdated();
}

std::optional<KsDictionary> VXOSCPatch::state() const {
    std::optional<KsDictionary> state = VXNetworkPatch::state();
    if (!state) return state;
    // Two arrays of equal length; setState() pairs them again by index.
    KsArray keys, types;
    for (const auto& [address, type] : _oscPortsConfiguration) {
        keys.push_back(KsValue(address));
        types.push_back(KsValue(type));
    }
    state->set("argumentKeys", keys);
    state->set("argumentTypes", types);
    std::vector<GFPort*> ports(_oscPorts.begin(), _oscPorts.end());
    // If the port states cannot be saved, the whole state is given up rather than returned in
    // part.
    if (!saveCustomOutputPortStates(ports, *state)) return std::nullopt;
    return state;
}

bool VXOSCPatch::setState(const KsDictionary& state) {
    bool ok = VXNetworkPatch::setState(state);
    Configuration configuration;
    const KsArray* keys = state.findArray("argumentKeys");
    const KsArray* types = state.findArray("argumentTypes");
    // Pairs up to the shorter array and skips a pair in which either part is not a string.
    if (keys && types)
        for (size_t i = 0; i < keys->size() && i < types->size(); ++i) {
            const std::string* address = (*keys)[i].getIfString();
            const std::string* type = (*types)[i].getIfString();
            if (address && type) configuration.emplace_back(*address, *type);
        }
    // Without the arrays the list is empty, which removes all message ports, including the one
    // made at initialisation.
    setOscPortsConfiguration(configuration);
    // Collected only now, because the call above may have deleted old ports and created new ones.
    std::vector<GFPort*> ports(_oscPorts.begin(), _oscPorts.end());
    bool portsOk = restoreCustomOutputPortStates(ports, state);
    return ok && portsOk;
}

// ---- VXOSCBroadcaster ----

bool VXOSCBroadcaster::initWithIdentifier(const GFIdentifier& identifier) {
    defineMaxFrequency<VXOSCBroadcaster>();
    return VXOSCPatch::initWithIdentifier(identifier);
}

bool VXOSCBroadcaster::setup(VXContext* context) {
    if (!VXOSCPatch::setup(context) || !openSockets(true, false)) return false;
    // Addresses left from an earlier run must not be added to the first packet of this one.
    pending_.clear();
    return maxFrequency() <= 0 || startWorker([this] { sendWhileRunning("packet"); });
}

// Builds one packet from the ports updated now and those whose last packet never left. Checking
// the slot also empties it, so an unsent packet is withdrawn and its addresses are written again
// with their current values.
bool VXOSCBroadcaster::execute(VXContext*, double, const KsDictionary&) {
    // With a worker, a packet still in its slot was not sent: its addresses stay pending and go
    // out again in the packet that replaces it. Without one, every packet leaves at once.
    if (maxFrequency() <= 0 || !getThreadArgument()) pending_.clear();
    // Remembered by address rather than index, since indexes shift when the configuration changes.
    for (size_t i = 0; i < _oscPorts.size(); ++i)
        if (_oscPorts[i]->wasUpdated()) pending_.insert(_oscPortsConfiguration[i].first);
    std::vector<size_t> updated;
    for (size_t i = 0; i < _oscPorts.size(); ++i)
        if (pending_.count(_oscPortsConfiguration[i].first)) updated.push_back(i);
    if (updated.empty()) return true;

    std::memset(_oscBuffer, 0, sizeof _oscBuffer);
    OSCPacketBuffer buf;
    OSC_initBuffer(&buf, sizeof _oscBuffer, _oscBuffer);
    // A single message travels bare; two or more are wrapped in a bundle.
    bool bundle = updated.size() >= 2;
    // Nonzero means failure throughout; the first error ends the loop below.
    int error = bundle ? OSC_openBundle(&buf, OSCTT_Immediately()) : 0;
    for (size_t i : updated) {
        if (error) break;
        const char* address = _oscPortsConfiguration[i].first.c_str();
        VXPort* port = _oscPorts[i];
        if (auto* number = ksCast<VXNumberPort>(port)) {
            // The argument is written only if the address and type tag went in; the other port
            // types follow the same pattern.
            if (!(error = OSC_writeAddressAndTypes(&buf, address, ",f")))
                error = OSC_writeFloatArg(&buf, static_cast<float>(number->doubleValue()));
        } else if (auto* string = ksCast<VXStringPort>(port)) {
            if (!(error = OSC_writeAddressAndTypes(&buf, address, ",s")))
                error = OSC_writeStringArg(&buf, string->stringValue().c_str());
        } else if (auto* index = ksCast<VXIndexPort>(port)) {
            // An index above the int32 range is sent as the maximum: 3000000000 goes out as
            // 2147483647.
            if (!(error = OSC_writeAddressAndTypes(&buf, address, ",i")))
                error = OSC_writeIntArg(&buf, VXOSCSaturatingInt32(static_cast<double>(index->indexValue())));
        } else if (auto* boolean = ksCast<VXBooleanPort>(port)) {
            // Booleans travel as the integers 1 and 0, which the receiver's boolean ports read
            // back as nonzero or zero.
            if (!(error = OSC_writeAddressAndTypes(&buf, address, ",i")))
                error = OSC_writeIntArg(&buf, boolean->booleanValue() ? 1 : 0);
        } else if (auto* structure = ksCast<VXStructurePort>(port)) {
            VXStructure* members = structure->structureValue();
            size_t count = members ? members->count() : 0;
            if (count == 0) continue;
            std::vector<float> floats;
            for (size_t k = 0; k < count; ++k) {
                KsValue member = members->memberAtIndex(k);
                // One member that is not a number abandons the whole packet, including messages
                // already written.
                if (!member.isNumeric()) return false;
                floats.push_back(member.floatValue());
            }
            // One tag per member: three members give ",fff".
            std::string types = "," + std::string(count, 'f');
            if (!(error = OSC_writeAddressAndTypes(&buf, address, types.c_str())))
                error = OSC_writeFloatArgs(&buf, static_cast<int>(count), floats.data());
        } else {
            GFThrowException(this, "execute:time:arguments:", KsInternalInconsistencyException, "Inconsistent state");
        }
    }
    // The close is attempted even after an earlier error, because `bundle` is the only condition
    // before the call.
    if (bundle && OSC_closeBundle(&buf) && !error) error = 1;
    if (!OSC_isBufferDone(&buf)) {
        logMessage("Error terminating OSC buffer. Maybe maximum UDP packet size is reached");
        return false;
    }
    if (error) return true;
    // Copied out of _oscBuffer, which the next execution overwrites while the worker may still
    // hold this packet.
    KsBytes packet(reinterpret_cast<const uint8_t*>(OSC_getPacket(&buf)),
                   reinterpret_cast<const uint8_t*>(OSC_getPacket(&buf)) + OSC_packetSize(&buf));
    send(KsValue::data(std::move(packet)), "packet");
    return true;
}

// ---- VXOSCReceiver ----

bool VXOSCReceiver::setup(VXContext* context) {
    return VXOSCPatch::setup(context) && openSockets(false, true) && startWorker([this] { _receiverThread(); });
}

// Merges each datagram into the result that execute() has not yet collected. This worker takes the
// result out and puts it back, so an execute() in between finds nothing and gets the merged one on
// a later frame.
void VXOSCReceiver::_receiverThread() {
    while (workerRuns()) {
        bool cut = false;
        // Waits at most a second, so that a stop request is noticed even when nothing arrives.
        std::optional<KsBytes> datagram = _receiver->receiveData(1.0, nullptr, &cut);
        if (!datagram) continue;
        // The end of a longer packet is lost: what is left would read as other numbers.
        if (cut) {
            OSC_complain("Packet longer than %d bytes: dropping", int(VXDatagramSocket::maxDataLength()));
            // A cut packet counts as both malformed and received, though nothing of it reaches the
            // ports.
            malformed_.fetch_add(1, std::memory_order_relaxed);
            received_.fetch_add(1, std::memory_order_release);
            continue;
        }
        // Each packet parses on its own and lays its addresses over the packets that wait, so
        // that a later packet (a bundle too) never loses what an earlier one of the same frame
        // carried, and the newest value of an address wins.
        KsDictionary packet;
        // A parse failure is counted, but whatever the parser has put into `packet` still goes on
        // to the ports.
        if (!OSC_parsePacket(reinterpret_cast<const char*>(datagram->data()), datagram->size(), packet))
            malformed_.fetch_add(1, std::memory_order_relaxed);
        // The waiting addresses are taken out of the slot and grow in place: nothing is copied
        // when no packet waits, and only the new addresses when one does.
        std::optional<KsValue> waiting = getThreadResult();
        // With /a = 1 and /b = 2 waiting, a packet with /b = 3 leaves /a = 1 and /b = 3.
        if (waiting && waiting->getIfDictionary() && !waiting->getIfDictionary()->empty()) {
            KsDictionary& merged = waiting->mutableDictionary();
            for (const auto& [address, value] : packet) merged.set(address, value);
            setThreadResult(*waiting);
        } else {
            setThreadResult(KsValue(std::move(packet)));
        }
        // Raised after the result is stored, so a reader of the new count can expect it to have
        // been handed over.
        received_.fetch_add(1, std::memory_order_release);
    }
}

bool VXOSCReceiver::execute(VXContext*, double, const KsDictionary&) {
    std::optional<KsValue> result = getThreadResult();
    const KsDictionary* packets = result ? result->getIfDictionary() : nullptr;
    // An empty dictionary counts as no packet: the signal falls and the message ports keep their
    // values.
    if (!packets || packets->empty()) {
        outputSignal->setBooleanValue(false);
        return true;
    }
    for (size_t i = 0; i < _oscPorts.size(); ++i) {
        // Looked up by the exact address. A port whose address is absent keeps its last value.
        const KsValue* value = packets->find(_oscPortsConfiguration[i].first);
        if (!value) continue;
        VXPort* port = _oscPorts[i];
        if (auto* number = ksCast<VXNumberPort>(port)) {
            // A value of the wrong type resets the port to 0 instead of leaving the old number;
            // the string port likewise becomes empty.
            number->setDoubleValue(value->isNumber() ? value->doubleValue() : 0);
        } else if (auto* string = ksCast<VXStringPort>(port)) {
            string->setStringValue(value->isString() ? *value->getIfString() : "");
        } else if (auto* index = ksCast<VXIndexPort>(port)) {
            int32_t n = value->isNumber() ? VXOSCSaturatingInt32(value->doubleValue()) : 0;
            // Index ports are unsigned, so -5 becomes 0; a plain cast would wrap it to a huge
            // index.
            index->setIndexValue(n < 0 ? 0 : static_cast<uint64_t>(n));
        } else if (auto* boolean = ksCast<VXBooleanPort>(port)) {
            boolean->setBooleanValue(value->isNumber() && value->doubleValue() != 0);
        } else if (auto* structure = ksCast<VXStructurePort>(port)) {
            // Only an array becomes a structure; another kind of value clears the port.
            if (const KsArray* members = value->getIfArray())
                structure->setStructureValue(KsValue(VXStructure::makeWithMembers(*members)));
            else
                structure->setStructureValue(KsValue());
        } else {
            GFThrowException(this, "execute:time:arguments:", KsInternalInconsistencyException, "Inconsistent state");
        }
    }
    // Raised for a packet with at least one address, even if none of them belongs to a port.
    outputSignal->setBooleanValue(true);
    if (debuggingMode()) logMessage("Packet received on port %i:\n%@", static_cast<int>(port()), KsValue(*packets));
    return true;
}
