#pragma once
// Patches that pass strings to each other over UDP, and the base of every UDP patch.
//
// VXNetworkPatch keeps an IPv4 address and a port (default: the group 225.0.0.0, port 50000),
// saves them in the patch state and restarts a rendering patch when they change. Its worker is
// the thread patch's, met through the argument and result mailboxes. VXNetworkBroadcaster sends
// its input string whenever it changes, at most `maxFrequency` times a second (the last value of
// each cycle); VXNetworkReceiver outputs each string that arrives with its time of arrival and a
// one-frame signal. Strings travel as UTF-32 big-endian text, at most 137 UTF-16 units.
//
// These patches trust the local network: anything on it can send to them. They are not safe
// classes. A receiver can be limited to some senders with setAllowedSenders().

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "patches/network/VXDatagramSocket.h"
#include "platform/Ks/core/KsKeyValueCoding.h"
#include "runtime/VXScalarPorts.h"
#include "runtime/VXThreadPatch.h"

class VXNetworkPatch : public VXThreadPatch {
    VX_PATCH_CLASS(VXNetworkPatch, VXThreadPatch)
public:
    static constexpr uint32_t kDefaultAddress = 0xE1000000;  // 225.0.0.0
    static constexpr uint16_t kDefaultPort = 50000;

    bool initWithIdentifier(const GFIdentifier& identifier) override;

    // Host byte order; 0 means broadcast when sending and any address when receiving. Setting a
    // new value restarts a rendering patch, so that its sockets use it.
    uint32_t address() const { return _address.load(std::memory_order_relaxed); }
    void setAddress(uint32_t address);
    uint16_t port() const { return _port.load(std::memory_order_relaxed); }
    void setPort(uint16_t port);

    // Senders whose datagrams the patch's receivers accept; empty (the default) accepts all.
    // Applies from the next setup.
    void setAllowedSenders(std::vector<uint32_t> senders) { allowedSenders_ = std::move(senders); }
    const std::vector<uint32_t>& allowedSenders() const { return allowedSenders_; }

    std::optional<KsDictionary> state() const override;
    // Also gives a state older than version 1 the default send rate.
    bool setState(const KsDictionary& state) override;
    // Stops the worker, waits for it and closes the sockets.
    void cleanup(VXContext* context) override;

protected:
    // The send rate of the patches that send (the broadcasters and the synchronizer): a worker
    // sends at most maxFrequency() times a second; 0 or less sends from execute(), without one.
    // A sending class names it as its property "maxFrequency" with defineMaxFrequency(); a state
    // older than version 1 gives the default.
    static constexpr double kDefaultMaxFrequency = 25;
    double maxFrequency() const { return _maxFrequency.load(std::memory_order_relaxed); }
    void setMaxFrequency(double frequency) { _maxFrequency.store(frequency, std::memory_order_relaxed); }
    template <class Patch>
    static void defineMaxFrequency() {
        static const bool defined = [] {
            KsProperties<Patch>(Patch::staticClass())
                .add(
                    "maxFrequency", [](const Patch& p) { return KsValue(p.maxFrequency()); },
                    [](Patch& p, const KsValue& v) { p.setMaxFrequency(v.doubleValue()); });
            return true;
        }();
        (void)defined;
    }

    // Opens the broadcaster and the receiver (which accepts the allowed senders only) on the
    // patch's address and port, as asked; false, with a log line and nothing left open, when one
    // cannot be opened.
    bool openSockets(bool broadcaster, bool receiver);
    // Starts `loop` as the worker; it is to return once workerRuns() turns false. False, with a
    // log line and the sockets closed, when no worker starts.
    bool startWorker(std::function<void()> loop);
    bool workerRuns() const { return _run.load(std::memory_order_acquire); }
    // Sends a string or data value on the broadcaster right away when no worker sends, else hands
    // it to the worker; `kind` ("string", "packet") names it in the log lines.
    void send(KsValue value, const char* kind);
    // The loop of a sending worker: once a cycle, sends the value that execute() handed over.
    void sendWhileRunning(const char* kind);
    // Sleeps until one cycle at maxFrequency() after `start` (not at all without a rate).
    void sleepUntilNextCycle(std::chrono::steady_clock::time_point start) const;
    // "a.b.c.d" for log lines.
    std::string addressText() const;

    std::atomic<uint32_t> _address{kDefaultAddress};
    std::atomic<uint16_t> _port{kDefaultPort};
    Ref<VXDatagramBroadcaster> _broadcaster;
    Ref<VXDatagramReceiver> _receiver;

private:
    // Sends a string or data value on the broadcaster; false for other values.
    bool sendNow(const KsValue& value, const char* kind);

    std::vector<uint32_t> allowedSenders_;
    std::atomic<double> _maxFrequency{kDefaultMaxFrequency};
    std::atomic<bool> _run{false};
};

// At most `limit` UTF-16 units of `string`, never cutting a surrogate pair in two.
std::string VXNetworkCutString(const std::string& string, size_t limit);

class VXNetworkBroadcaster : public VXNetworkPatch {
    VX_PATCH_CLASS(VXNetworkBroadcaster, VXNetworkPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.inspectorClass("VXNetworkBroadcasterUI");
        c.executionMode(kVXExecutionModeConsumer);
        c.stateKeys({"maxFrequency"});
        c.stateVersion(1);
        c.port("inputString", &VXNetworkBroadcaster::inputString);
    }

    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool setup(VXContext* context) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    using VXNetworkPatch::maxFrequency;
    using VXNetworkPatch::setMaxFrequency;

    VXStringPort* inputString = nullptr;
};

class VXNetworkReceiver : public VXNetworkPatch {
    VX_PATCH_CLASS(VXNetworkReceiver, VXNetworkPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.inspectorClass("VXNetworkReceiverUI");
        c.executionMode(kVXExecutionModeProvider);
        c.port("outputString", &VXNetworkReceiver::outputString);
        c.port("outputTimestamp", &VXNetworkReceiver::outputTimestamp);
        c.port("outputSignal", &VXNetworkReceiver::outputSignal);
    }

    bool setup(VXContext* context) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    VXStringPort* outputString = nullptr;
    VXNumberPort* outputTimestamp = nullptr;
    VXBooleanPort* outputSignal = nullptr;

    // Strings the worker has taken in and handed to the next execution.
    uint64_t receivedCount() const { return received_.load(std::memory_order_acquire); }

private:
    void _receiverThread();

    std::atomic<uint64_t> received_{0};
};
