/*
 * Runs a UDP worker thread beside the render calls and passes values between the two through the
 * thread patch's mailboxes. setup() opens the sockets and then starts a loop; execute() hands
 * strings to the sending loop or picks up what the receiving loop left. The loops use the sockets
 * without a lock, so the sockets are opened before the worker starts and released only after it
 * has ended. With a rate of 0 or less, the string broadcaster has no worker and execute() sends by
 * itself.
 */
#include "patches/network/VXNetworkPatch.h"

#include <cctype>
#include <chrono>
#include <thread>

#include "graph/GFLog.h"
#include "platform/Ks/core/KsClock.h"
#include "platform/Ks/core/KsString.h"
#include "runtime/VXAbstractPatchClass.h"

VX_REGISTER_ABSTRACT_PATCH_CLASS(VXNetworkPatch)
VX_REGISTER_PATCH_CLASS(VXNetworkBroadcaster)
VX_REGISTER_PATCH_CLASS(VXNetworkReceiver)

// ---- VXNetworkPatch ----

bool VXNetworkPatch::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXThreadPatch::initWithIdentifier(identifier)) return false;
    // Assigned directly, because the setters would also call stateUpdated() and _resetExecution().
    _address = kDefaultAddress;
    _port = kDefaultPort;
    _maxFrequency = kDefaultMaxFrequency;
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
    // Address 0 is left out, and setState() reads a missing address as 0, so the value survives
    // the round trip.
    if (address()) state->set("address", StringFromIPAddress(address()));
    state->set("port", KsValue(static_cast<int64_t>(port()), KsNumberType::UInt16));
    return state;
}

bool VXNetworkPatch::setState(const KsDictionary& state) {
    // A false result is only kept for the return value; address, port and rate are applied
    // regardless.
    bool ok = VXThreadPatch::setState(state);
    const std::string* address = state.findString("address");
    setAddress(address ? IPAddressFromString(*address) : 0);
    if (std::optional<int64_t> port = state.findInt("port")) setPort(static_cast<uint16_t>(*port));
    // Comes after the base call, so that the default wins over a rate which that call may have
    // set.
    if (versionFromState(state) == 0) _maxFrequency = kDefaultMaxFrequency;
    return ok;
}

bool VXNetworkPatch::openSockets(bool broadcaster, bool receiver) {
    if (broadcaster) {
        _broadcaster = VXDatagramBroadcaster::create(address(), port());
        if (!_broadcaster) {
            logMessage("UDP Broadcaster initialization failed");
            return false;
        }
    }
    if (receiver) {
        _receiver = VXDatagramReceiver::create(address(), port());
        if (!_receiver) {
            logMessage("UDP Receiver initialization failed");
            _broadcaster = nullptr;
            return false;
        }
        // The receiver gets its own copy before a worker can read it, since the list has no lock.
        _receiver->setAllowedSenders(allowedSenders_);
    }
    return true;
}

bool VXNetworkPatch::startWorker(std::function<void()> loop) {
    // Set before the thread starts, or the loop could find workerRuns() false and end at once.
    _run = true;
    if (runThreadWithSelector([loop = std::move(loop)](const KsValue&) { loop(); }, KsValue())) return true;
    _run = false;
    _broadcaster = nullptr;
    _receiver = nullptr;
    logMessage("Thread creation failed");
    return false;
}

void VXNetworkPatch::cleanup(VXContext* context) {
    // The order matters: clear the flag, wait for the loop to return, then release the sockets it
    // was using. The wait can last as long as the loop's current receive time-out or sleep.
    _run = false;
    waitUntilThreadDone();
    _broadcaster = nullptr;
    _receiver = nullptr;
    VXThreadPatch::cleanup(context);
}

bool VXNetworkPatch::sendNow(const KsValue& value, const char* kind) {
    bool sent = false;
    if (const std::string* text = value.getIfString())
        sent = _broadcaster->sendString(*text);
    else if (const KsBytes* data = value.getIfData())
        sent = _broadcaster->sendData(*data);
    if (sent && debuggingMode()) {
        std::string noun = kind;
        // toupper() is undefined for negative values, hence the unsigned char: "string" becomes
        // "String".
        noun[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(noun[0])));
        logMessage("%@ sent to address %@:%i", noun, addressText(), static_cast<int>(port()));
    }
    return sent;
}

void VXNetworkPatch::send(KsValue value, const char* kind) {
    if (maxFrequency() > 0)
        setThreadArgument(value);
    else if (_broadcaster)
        sendNow(value, kind);
}

void VXNetworkPatch::sendWhileRunning(const char* kind) {
    while (workerRuns()) {
        // Taken before sending, so the time spent sending counts towards the cycle: at 25 a
        // second, a send of 5 ms leaves 35 of the 40 ms to sleep.
        auto start = std::chrono::steady_clock::now();
        if (std::optional<KsValue> argument = getThreadArgument())
            if (!sendNow(*argument, kind))
                logMessage("Failed sending %@ to address %@:%i", std::string(kind), addressText(),
                           static_cast<int>(port()));
        sleepUntilNextCycle(start);
    }
}

void VXNetworkPatch::sleepUntilNextCycle(std::chrono::steady_clock::time_point start) const {
    // Read once, so the test against 0 and the division use the same value even if the rate
    // changes meanwhile.
    double frequency = maxFrequency();
    if (frequency <= 0) return;
    std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                              std::chrono::duration<double>(1.0 / frequency)));
}

std::string VXNetworkPatch::addressText() const { return StringFromIPAddress(address()); }

std::string VXNetworkCutString(const std::string& string, size_t limit) {
    if (KsString::length(string) <= limit) return string;
    std::u16string units = KsString::toUTF16(string);
    size_t cut = limit;
    // With a limit of 137 and a pair at units 136 and 137, the cut moves back to 136 and drops
    // both halves.
    if (cut > 0 && cut < units.size() && units[cut - 1] >= 0xD800 && units[cut - 1] <= 0xDBFF && units[cut] >= 0xDC00 &&
        units[cut] <= 0xDFFF)
        --cut;  // the pair stays whole, or goes
    return KsString::fromUTF16(std::u16string_view(units).substr(0, cut));
}

// ---- VXNetworkBroadcaster ----

bool VXNetworkBroadcaster::initWithIdentifier(const GFIdentifier& identifier) {
    defineMaxFrequency<VXNetworkBroadcaster>();
    return VXNetworkPatch::initWithIdentifier(identifier);
}

bool VXNetworkBroadcaster::setup(VXContext* context) {
    if (!VXNetworkPatch::setup(context) || !openSockets(true, false)) return false;
    return maxFrequency() <= 0 || startWorker([this] { sendWhileRunning("string"); });
}

bool VXNetworkBroadcaster::execute(VXContext*, double, const KsDictionary&) {
    if (!inputString->wasUpdated()) return true;
    // Each UTF-16 unit takes at most 4 bytes as UTF-32, so 137 units fill at most the 548 bytes of
    // a datagram.
    send(KsValue(VXNetworkCutString(inputString->stringValue(), VXDatagramSocket::maxStringLength())), "string");
    return true;
}

// ---- VXNetworkReceiver ----

bool VXNetworkReceiver::setup(VXContext* context) {
    if (!VXNetworkPatch::setup(context) || !openSockets(false, true) || !startWorker([this] { _receiverThread(); }))
        return false;
    outputString->setStringValue("");
    outputTimestamp->setDoubleValue(0);
    return true;
}

void VXNetworkReceiver::_receiverThread() {
    while (workerRuns()) {
        // The time-out of one second bounds how long a stop request goes unnoticed while nothing
        // arrives.
        if (std::optional<std::string> text = _receiver->receiveString(1.0)) {
            setThreadResult(KsValue(KsArray{KsValue(*text), KsValue(KsClock::absoluteTime())}));
            // Raised after the result is stored, so a reader that sees the new count knows the
            // hand-over has happened.
            received_.fetch_add(1, std::memory_order_release);
        }
    }
}

bool VXNetworkReceiver::execute(VXContext*, double, const KsDictionary&) {
    std::optional<KsValue> result = getThreadResult();
    const KsArray* pair = result ? result->getIfArray() : nullptr;
    // Without a new pair only the signal falls; the string and timestamp ports keep their last
    // values.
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
