/*
 * Elects one sender among peers and repeats its string, all from a single worker loop. Each cycle
 * polls for one datagram, settles whether this peer serves or follows, sends if it serves, and
 * sleeps out the rest of the cycle. execute() touches neither socket: it leaves the input string
 * in one mailbox and takes an accepted string with its time from the other. The election state
 * lives in the worker's local variables, and the atomics mirror the part that other threads read.
 */
#include "patches/network/VXNetworkSynchronizer.h"

#include <chrono>
#include <random>

#include "platform/Ks/core/KsClock.h"
#include "platform/Ks/core/KsFormat.h"
#include "platform/Ks/core/KsString.h"

VX_REGISTER_PATCH_CLASS(VXNetworkSynchronizer)

namespace {

// Three 32-bit words: magic, identifier and sequence number.
constexpr size_t kHeaderLength = 12;

// Shifts make the result independent of the host's byte order: 12 34 AB CD reads as 0x1234ABCD.
// The caller guarantees four readable bytes.
uint32_t wordAt(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void putWord(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

}  // namespace

bool VXNetworkSynchronizer::initWithIdentifier(const GFIdentifier& identifier) {
    defineMaxFrequency<VXNetworkSynchronizer>();
    return VXNetworkPatch::initWithIdentifier(identifier);
}

bool VXNetworkSynchronizer::setup(VXContext* context) {
    if (!VXNetworkPatch::setup(context)) return false;
    // Reset before the worker starts, because the worker sets it to true as its first step.
    _transmitting = false;
    if (!openSockets(true, true) || !startWorker([this] { _synchronizerThread(); })) return false;
    outputString->setStringValue("");
    outputTimestamp->setDoubleValue(0);
    return true;
}

bool VXNetworkSynchronizer::execute(VXContext*, double, const KsDictionary&) {
    // Stored even while following another peer; the worker takes it out only when it serves.
    if (inputString->wasUpdated()) setThreadArgument(KsValue(inputString->stringValue()));
    std::optional<KsValue> result = getThreadResult();
    const KsArray* pair = result ? result->getIfArray() : nullptr;
    if (pair && pair->size() == 2) {
        outputString->setStringValue((*pair)[0].stringValue());
        outputTimestamp->setDoubleValue((*pair)[1].doubleValue());
        outputSignal->setBooleanValue(true);
    } else {
        outputSignal->setBooleanValue(false);
    }
    outputBroadcasting->setBooleanValue(isTransmitting());
    return true;
}

void VXNetworkSynchronizer::_synchronizerThread() {
    using Clock = std::chrono::steady_clock;
    std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<uint32_t> draw(0, 0x7FFFFFFF);
    uint32_t own = 0, server = 0, sendCounter = 0, lastSequence = 0;
    Clock::time_point lastHeard = Clock::now();
    KsBytes pending;  // empty: no pending message

    // Both counters restart with the fresh identifier, so the first message carries sequence 1. A
    // pending message from an earlier term as server is kept and goes out again under the new
    // identifier.
    auto becomeServer = [&] {
        _transmitting = true;
        own = server = draw(random);
        ownIdentifier_ = own;
        serverIdentifier_ = server;
        sendCounter = 0;
        lastSequence = 0;
        if (debuggingMode()) logMessage("%@", KsFormat("Starting in server mode with ID=0x%08X", own));
    };
    // The sequence test and the output of an accepted message.
    auto accept = [&](const KsBytes& message, uint32_t sequence, Clock::time_point now) {
        // Equal numbers pass. After 7, a message numbered 6 is dropped and does not count as a
        // sign of life.
        if (sequence < lastSequence) {
            if (debuggingMode()) logMessage("Received out-of-order message");
            return;
        }
        lastSequence = sequence;
        // Noted before the text is decoded, so a message with undecodable text still proves that
        // the server is alive.
        lastHeard = now;
        std::string_view text(reinterpret_cast<const char*>(message.data()) + kHeaderLength,
                              message.size() - kHeaderLength);
        if (std::optional<std::string> string = KsString::fromUTF32BE(text))
            setThreadResult(KsValue(KsArray{KsValue(*string), KsValue(KsClock::absoluteTime())}));
    };

    // Every peer starts as a server and yields once it hears a greater identifier.
    becomeServer();
    while (workerRuns()) {
        Clock::time_point now = Clock::now();
        if (std::optional<KsBytes> message = _receiver->receiveData(0)) {
            // The length is tested first, because wordAt() reads the 12 header bytes unchecked.
            if (message->size() < kHeaderLength || wordAt(message->data()) != kMagic) {
                if (debuggingMode()) logMessage("Received invalid message");
            } else {
                uint32_t id = wordAt(message->data() + 4), sequence = wordAt(message->data() + 8);
                if (!_transmitting && id == own) {
                    // Its own heartbeats, still queued when it yielded: following them would make
                    // the peer output its own string again for a moment.
                } else if (!_transmitting) {
                    if (id != server) {
                        // Servers count independently: after 500 from the old one, the new one's 1
                        // would be dropped as out of order.
                        lastSequence = 0;
                        if (debuggingMode()) logMessage("%@", KsFormat("New server with ID=0x%08X", id));
                    }
                    server = id;
                    serverIdentifier_ = id;
                    accept(*message, sequence, now);
                } else if (id > own) {
                    if (debuggingMode())
                        logMessage("%@", KsFormat("New server with ID=0x%08X: switching to client mode", id));
                    _transmitting = false;
                    // With 0, accept() takes this message whatever its number, which renews
                    // lastHeard before the silence test below.
                    lastSequence = 0;
                    server = id;
                    serverIdentifier_ = id;
                    accept(*message, sequence, now);
                } else if (id == own) {
                    // A server outputs its own string only when the message comes back from the
                    // network. Smaller identifiers match no branch and are ignored.
                    accept(*message, sequence, now);
                }
            }
        }
        if (!_transmitting && now > lastHeard + std::chrono::duration_cast<Clock::duration>(
                                                    std::chrono::duration<double>(kServerSilence))) {
            if (debuggingMode()) logMessage("No server: switching to server mode");
            becomeServer();
        }
        if (_transmitting) {
            if (std::optional<KsValue> argument = getThreadArgument()) {
                // Cleared first, so a string that cannot be encoded does not leave the previous
                // one being sent.
                pending.clear();
                if (const std::string* string = argument->getIfString()) {
                    // The header uses the room of three UTF-32 units: 134 * 4 + 12 = 548 bytes.
                    std::string cut = VXNetworkCutString(*string, VXDatagramSocket::maxStringLength() - 3);
                    if (std::optional<std::string> text = KsString::toUTF32BE(cut)) {
                        pending.assign(kHeaderLength, 0);
                        pending.insert(pending.end(), text->begin(), text->end());
                    }
                }
            }
            if (!pending.empty()) {
                putWord(pending.data(), kMagic);
                putWord(pending.data() + 4, own);
                // The text is reused from cycle to cycle, while the header is rewritten with a new
                // sequence number each time.
                putWord(pending.data() + 8, ++sendCounter);
                if (!_broadcaster->sendData(pending)) logMessage("Failed broadcasting inMessageData");
            }
        }
        sleepUntilNextCycle(now);
    }
}
