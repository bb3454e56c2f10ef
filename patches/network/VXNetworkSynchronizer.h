#pragma once
// Keeps one string the same on every computer of the local network that runs this patch with the
// same address and port. The peers elect a server without configuration: the server sends its
// input string every cycle (the message doubles as a heartbeat), every peer outputs what the
// server sends, a server yields to any server with a greater identifier, and a peer that hears
// no server for two seconds becomes one with a fresh identifier.
//
// A message is one datagram: the magic 0x12 0x34 0xAB 0xCD, the server's identifier, a sequence
// number (all big-endian 32-bit) and the string as UTF-32 big-endian text of at most 134 units.
// There is no authentication: anything on the network can take over as server by sending a
// greater identifier. Limit the senders with setAllowedSenders() where that matters.

#include <atomic>
#include <cstdint>

#include "patches/network/VXNetworkPatch.h"

class VXNetworkSynchronizer : public VXNetworkPatch {
    VX_PATCH_CLASS(VXNetworkSynchronizer, VXNetworkPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.inspectorClass("VXNetworkSynchronizerUI");
        c.executionMode(kVXExecutionModeProvider);
        c.stateKeys({"maxFrequency"});
        c.stateVersion(1);
        c.port("inputString", &VXNetworkSynchronizer::inputString);
        c.port("outputBroadcasting", &VXNetworkSynchronizer::outputBroadcasting);
        c.port("outputString", &VXNetworkSynchronizer::outputString);
        c.port("outputTimestamp", &VXNetworkSynchronizer::outputTimestamp);
        c.port("outputSignal", &VXNetworkSynchronizer::outputSignal);
    }
    static constexpr uint32_t kMagic = 0x1234ABCD;
    static constexpr double kServerSilence = 2.0;  // seconds without a server before taking over

    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool setup(VXContext* context) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    using VXNetworkPatch::maxFrequency;
    using VXNetworkPatch::setMaxFrequency;
    // While rendering: this peer's identifier as server (0 before it first served) and the
    // identifier of the server it follows.
    uint32_t ownIdentifier() const { return ownIdentifier_.load(std::memory_order_relaxed); }
    uint32_t serverIdentifier() const { return serverIdentifier_.load(std::memory_order_relaxed); }
    bool isTransmitting() const { return _transmitting.load(std::memory_order_relaxed); }

    VXStringPort* inputString = nullptr;
    VXBooleanPort* outputBroadcasting = nullptr;
    VXStringPort* outputString = nullptr;
    VXNumberPort* outputTimestamp = nullptr;
    VXBooleanPort* outputSignal = nullptr;

private:
    void _synchronizerThread();

    std::atomic<bool> _transmitting{false};
    std::atomic<uint32_t> ownIdentifier_{0};
    std::atomic<uint32_t> serverIdentifier_{0};
};
