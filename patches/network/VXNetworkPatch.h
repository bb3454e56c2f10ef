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
#include <cstdint>
#include <string>
#include <vector>

#include "patches/network/VXDatagramSocket.h"
#include "runtime/VXScalarPorts.h"
#include "runtime/VXThreadPatch.h"

class VXNetworkPatch : public VXThreadPatch {
    VX_PATCH_CLASS(VXNetworkPatch, VXThreadPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) { c.allowsSubpatches(false); }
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
    bool setState(const KsDictionary& state) override;

protected:
    // A receiver on the patch's address and port that accepts the allowed senders only.
    Ref<VXDatagramReceiver> makeReceiver() const;
    // "a.b.c.d:port" for log lines.
    std::string addressText() const;

    std::atomic<uint32_t> _address{kDefaultAddress};
    std::atomic<uint16_t> _port{kDefaultPort};

private:
    std::vector<uint32_t> allowedSenders_;
};

// At most `limit` UTF-16 units of `string`, never cutting a surrogate pair in two.
std::string VXNetworkCutString(const std::string& string, size_t limit);

class VXNetworkBroadcaster : public VXNetworkPatch {
    VX_PATCH_CLASS(VXNetworkBroadcaster, VXNetworkPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeConsumer);
        c.stateKeys({"maxFrequency"});
        c.stateVersion(1);
        c.port("inputString", &VXNetworkBroadcaster::inputString);
    }
    static void defineProperties();

    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool setState(const KsDictionary& state) override;
    bool setup(VXContext* context) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    void cleanup(VXContext* context) override;

    double maxFrequency() const { return _maxFrequency.load(std::memory_order_relaxed); }
    void setMaxFrequency(double frequency) { _maxFrequency.store(frequency, std::memory_order_relaxed); }

    VXStringPort* inputString = nullptr;

private:
    void _broadcasterThread();

    std::atomic<double> _maxFrequency{25};
    std::atomic<bool> _run{false};
    Ref<VXDatagramBroadcaster> _broadcaster;
};

class VXNetworkReceiver : public VXNetworkPatch {
    VX_PATCH_CLASS(VXNetworkReceiver, VXNetworkPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeProvider);
        c.port("outputString", &VXNetworkReceiver::outputString);
        c.port("outputTimestamp", &VXNetworkReceiver::outputTimestamp);
        c.port("outputSignal", &VXNetworkReceiver::outputSignal);
    }

    bool setup(VXContext* context) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    void cleanup(VXContext* context) override;

    VXStringPort* outputString = nullptr;
    VXNumberPort* outputTimestamp = nullptr;
    VXBooleanPort* outputSignal = nullptr;

    // Strings the worker has taken in and handed to the next execution.
    uint64_t receivedCount() const { return received_.load(std::memory_order_acquire); }

private:
    void _receiverThread();

    std::atomic<bool> _run{false};
    std::atomic<uint64_t> received_{0};
    Ref<VXDatagramReceiver> _receiver;
};
