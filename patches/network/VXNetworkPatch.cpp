#include "patches/network/VXNetworkPatch.h"

#include <chrono>
#include <thread>

#include "graph/GFLog.h"
#include "platform/Ks/core/KsClock.h"
#include "platform/Ks/core/KsKeyValueCoding.h"
#include "platform/Ks/core/KsString.h"
#include "runtime/VXAbstractPatchClass.h"

VX_REGISTER_ABSTRACT_PATCH_CLASS(VXNetworkPatch)
VX_REGISTER_PATCH_CLASS(VXNetworkBroadcaster)
VX_REGISTER_PATCH_CLASS(VXNetworkReceiver)

// ---- VXNetworkPatch ----

bool VXNetworkPatch::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXThreadPatch::initWithIdentifier(identifier)) return false;
    _address = kDefaultAddress;
    _port = kDefaultPort;
    return true;
}

void VXNetworkPatch::setAddress(uint32_t address) {
    if (address == this->address()) return;
    _address = address;
    stateUpdated();
    _resetExecution();
}

void VXNetworkPatch::setPort(uint16_t port) {
    if (port == this->port()) return;
    _port = port;
    stateUpdated();
    _resetExecution();
}

std::optional<KsDictionary> VXNetworkPatch::state() const {
    std::optional<KsDictionary> state = VXThreadPatch::state();
    if (!state) return state;
    if (address()) state->set("address", StringFromIPAddress(address()));
    state->set("port", KsValue(static_cast<int64_t>(port()), KsNumberType::UInt16));
    return state;
}

bool VXNetworkPatch::setState(const KsDictionary& state) {
    bool ok = VXThreadPatch::setState(state);
    const std::string* address = state.findString("address");
    setAddress(address ? IPAddressFromString(*address) : 0);
    if (std::optional<int64_t> port = state.findInt("port")) setPort(static_cast<uint16_t>(*port));
    return ok;
}

Ref<VXDatagramReceiver> VXNetworkPatch::makeReceiver() const {
    Ref<VXDatagramReceiver> receiver = VXDatagramReceiver::create(address(), port());
    if (receiver) receiver->setAllowedSenders(allowedSenders_);
    return receiver;
}

std::string VXNetworkPatch::addressText() const { return StringFromIPAddress(address()); }

std::string VXNetworkCutString(const std::string& string, size_t limit) {
    if (KsString::length(string) <= limit) return string;
    std::u16string units = KsString::toUTF16(string);
    size_t cut = limit;
    if (cut > 0 && cut < units.size() && units[cut - 1] >= 0xD800 && units[cut - 1] <= 0xDBFF && units[cut] >= 0xDC00 &&
        units[cut] <= 0xDFFF)
        --cut;  // the pair stays whole, or goes
    return KsString::fromUTF16(std::u16string_view(units).substr(0, cut));
}

namespace {

// Sleeps until `start` plus one cycle at `frequency` per second.
void sleepOneCycle(std::chrono::steady_clock::time_point start, double frequency) {
    if (frequency <= 0) return;
    std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                              std::chrono::duration<double>(1.0 / frequency)));
}

}  // namespace

// ---- VXNetworkBroadcaster ----

void VXNetworkBroadcaster::defineProperties() {
    static const bool defined = [] {
        KsProperties<VXNetworkBroadcaster>(VXNetworkBroadcaster::staticClass())
            .add(
                "maxFrequency", [](const VXNetworkBroadcaster& p) { return KsValue(p.maxFrequency()); },
                [](VXNetworkBroadcaster& p, const KsValue& v) { p.setMaxFrequency(v.doubleValue()); });
        return true;
    }();
    (void)defined;
}

bool VXNetworkBroadcaster::initWithIdentifier(const GFIdentifier& identifier) {
    defineProperties();
    if (!VXNetworkPatch::initWithIdentifier(identifier)) return false;
    _maxFrequency = 25;
    return true;
}

bool VXNetworkBroadcaster::setState(const KsDictionary& state) {
    bool ok = VXNetworkPatch::setState(state);
    if (versionFromState(state) == 0) _maxFrequency = 25;
    return ok;
}

bool VXNetworkBroadcaster::setup(VXContext* context) {
    if (!VXNetworkPatch::setup(context)) return false;
    _broadcaster = VXDatagramBroadcaster::create(address(), port());
    if (!_broadcaster) {
        logMessage("UDP Broadcaster initialization failed");
        return false;
    }
    if (maxFrequency() > 0) {
        _run = true;
        if (!runThreadWithSelector([this](const KsValue&) { _broadcasterThread(); }, KsValue())) {
            _run = false;
            _broadcaster = nullptr;
            logMessage("Thread creation failed");
            return false;
        }
    }
    return true;
}

bool VXNetworkBroadcaster::execute(VXContext*, double, const KsDictionary&) {
    if (!inputString->wasUpdated()) return true;
    std::string text = VXNetworkCutString(inputString->stringValue(), VXDatagramSocket::maxStringLength());
    if (maxFrequency() <= 0) {
        if (_broadcaster && _broadcaster->sendString(text) && debuggingMode())
            logMessage("String sent to address %@:%i", addressText(), static_cast<int>(port()));
    } else {
        setThreadArgument(KsValue(text));
    }
    return true;
}

void VXNetworkBroadcaster::_broadcasterThread() {
    while (_run.load(std::memory_order_acquire)) {
        auto start = std::chrono::steady_clock::now();
        if (std::optional<KsValue> argument = getThreadArgument()) {
            const std::string* text = argument->getIfString();
            if (text && _broadcaster->sendString(*text)) {
                if (debuggingMode())
                    logMessage("String sent to address %@:%i", addressText(), static_cast<int>(port()));
            } else {
                logMessage("Failed sending string to address %@:%i", addressText(), static_cast<int>(port()));
            }
        }
        sleepOneCycle(start, maxFrequency());
    }
}

void VXNetworkBroadcaster::cleanup(VXContext* context) {
    _run = false;
    waitUntilThreadDone();
    _broadcaster = nullptr;
    VXNetworkPatch::cleanup(context);
}

// ---- VXNetworkReceiver ----

bool VXNetworkReceiver::setup(VXContext* context) {
    if (!VXNetworkPatch::setup(context)) return false;
    _receiver = makeReceiver();
    if (!_receiver) {
        logMessage("UDP Receiver initialization failed");
        return false;
    }
    _run = true;
    if (!runThreadWithSelector([this](const KsValue&) { _receiverThread(); }, KsValue())) {
        _run = false;
        _receiver = nullptr;
        logMessage("Thread creation failed");
        return false;
    }
    outputString->setStringValue("");
    outputTimestamp->setDoubleValue(0);
    return true;
}

void VXNetworkReceiver::_receiverThread() {
    while (_run.load(std::memory_order_acquire)) {
        if (std::optional<std::string> text = _receiver->receiveString(1.0)) {
            setThreadResult(KsValue(KsArray{KsValue(*text), KsValue(KsClock::absoluteTime())}));
            received_.fetch_add(1, std::memory_order_release);
        }
    }
}

bool VXNetworkReceiver::execute(VXContext*, double, const KsDictionary&) {
    std::optional<KsValue> result = getThreadResult();
    const KsArray* pair = result ? result->getIfArray() : nullptr;
    if (!pair || pair->size() != 2) {
        outputSignal->setBooleanValue(false);
        return true;
    }
    outputString->setStringValue((*pair)[0].stringValue());
    outputTimestamp->setDoubleValue((*pair)[1].doubleValue());
    outputSignal->setBooleanValue(true);
    if (debuggingMode())
        logMessage("String received on port %i:\n%@", static_cast<int>(port()), outputString->stringValue());
    return true;
}

void VXNetworkReceiver::cleanup(VXContext* context) {
    _run = false;
    waitUntilThreadDone();
    _receiver = nullptr;
    VXNetworkPatch::cleanup(context);
}
