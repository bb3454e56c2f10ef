#pragma once
// Open Sound Control over UDP. Each patch holds an ordered configuration of messages, one per
// address with one argument type, and one port per message: VXOSCBroadcaster turns each input
// that changed into a message (all of them in one bundle when several changed) and sends the
// packet, at most `maxFrequency` times a second (a message waits, with its newest value, until a
// packet carrying it is sent); VXOSCReceiver parses the packets it receives and
// sets every output whose address a packet carried, with a one-frame signal.
//
// Types: "Float" (number port, ",f"), "String" (",s"), "Index" (",i"), "Boolean" (",i", 1 or 0)
// and "Floats" (structure port, one "f" per member). No other name makes a port. A message's
// port is keyed by its address without the slashes ("/test" gives "test"); an address whose key
// is empty or already taken is refused.
//
// What arrives is outside input: malformed packets are dropped and counted (malformedCount()).

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "patches/network/OpenSoundControl.h"
#include "patches/network/VXNetworkPatch.h"

class VXPort;

class VXOSCPatch : public VXNetworkPatch {
    VX_PATCH_CLASS(VXOSCPatch, VXNetworkPatch)
public:
    // Address and type name of each message, in order.
    using Configuration = std::vector<std::pair<std::string, std::string>>;
    static constexpr uint16_t kDefaultPort = 60000;

    bool initWithIdentifier(const GFIdentifier& identifier) override;

    const Configuration& oscPortsConfiguration() const { return _oscPortsConfiguration; }
    // Ports for the messages whose addresses are new (in order, after the other ports), deleted
    // for the addresses that went; an address that stays keeps its port and type. Entries with a
    // type name that makes no port, or whose key is empty or taken, are skipped with a log line.
    void setOscPortsConfiguration(const Configuration& configuration);
    // Appends one message; false (nothing changed) when the address is configured already or
    // cannot make a port.
    bool addPort(const std::string& address, const std::string& type);
    void removePortAtIndex(size_t index);
    const std::vector<VXPort*>& oscPorts() const { return _oscPorts; }

    std::optional<KsDictionary> state() const override;
    bool setState(const KsDictionary& state) override;

    // The port class a type name makes, or null.
    static KsClass* OSCClassFromString(const std::string& type);

protected:
    virtual bool makesInputs() const { return false; }
    // Why `address` of `type` cannot join the configuration as it stands, or empty.
    std::string refusal(const Configuration& kept, const std::string& address, const std::string& type) const;

    std::vector<VXPort*> _oscPorts;
    Configuration _oscPortsConfiguration;
};

class VXOSCBroadcaster : public VXOSCPatch {
    VX_PATCH_CLASS(VXOSCBroadcaster, VXOSCPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.inspectorClass("VXOSCBroadcasterUI");
        c.executionMode(kVXExecutionModeConsumer);
        c.stateKeys({"maxFrequency"});
        c.stateVersion(1);
    }

    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool setup(VXContext* context) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    using VXNetworkPatch::maxFrequency;
    using VXNetworkPatch::setMaxFrequency;

protected:
    bool makesInputs() const override { return true; }

private:
    // Addresses changed since the worker last took a packet: each packet carries them all, with
    // their newest values, so that a packet replaced before it was sent loses no message.
    std::set<std::string> pending_;
    char _oscBuffer[VXDatagramSocket::maxDataLength()] = {};
};

class VXOSCReceiver : public VXOSCPatch {
    VX_PATCH_CLASS(VXOSCReceiver, VXOSCPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.inspectorClass("VXOSCReceiverUI");
        c.executionMode(kVXExecutionModeProvider);
        c.port("outputSignal", &VXOSCReceiver::outputSignal);
    }

    bool setup(VXContext* context) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    // Packets dropped as malformed (in whole or in part) since creation.
    uint64_t malformedCount() const { return malformed_.load(std::memory_order_relaxed); }
    // Datagrams the worker has taken in and handed to the next execution, malformed ones included.
    uint64_t receivedCount() const { return received_.load(std::memory_order_acquire); }

    VXBooleanPort* outputSignal = nullptr;

protected:
    bool makesInputs() const override { return false; }

private:
    void _receiverThread();

    std::atomic<uint64_t> malformed_{0};
    std::atomic<uint64_t> received_{0};
};

// A number as a signed 32-bit integer, saturating; NaN gives 0.
int32_t VXOSCSaturatingInt32(double value);
