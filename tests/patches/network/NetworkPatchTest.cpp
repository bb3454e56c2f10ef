// The string broadcaster and receiver patches over 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "patches/network/VXNetworkPatch.h"
#include "patches/network/VXOSCPatches.h"
#include "platform/Ks/core/KsClock.h"
#include "platform/Ks/core/KsString.h"
#include "tests/patches/PatchTestSupport.h"
#include "tests/patches/network/NetworkTestSupport.h"
#include "tests/patches/values/time/ValueCounterTestRig.h"
#include "tests/support/Exceptions.h"
#include "tests/support/LogCapture.h"

using namespace vxtest;

namespace {

// Renders frames until `condition` holds (at most `limit`).
bool framesUntil(ValueRig& rig, const std::function<bool()>& condition,
                 std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
    // The frame time starts afresh on each call and grows by 0.01 with each try (0.01, 0.02, ...),
    // so no two tries share a time.
    double t = 0;
    return eventually(
        [&] {
            // The frame comes before the check, so the condition sees what this very frame put
            // out.
            rig.frame(t += 0.01);
            return condition();
        },
        limit);
}

// Bytes that are no valid UTF-32 give "(not text)", so a bad datagram shows up as a readable
// mismatch in EXPECT_EQ instead of an empty optional being read.
std::string utf32(const KsBytes& b) {
    auto s = KsString::fromUTF32BE(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
    return s ? *s : "(not text)";
}

}  // namespace

TEST(NetworkPatchThreads, DefaultsAndSavedState) {
    Ref<VXNetworkBroadcaster> b = GFNode::make<VXNetworkBroadcaster>();
    EXPECT_EQ(b->address(), 0xE1000000u);
    EXPECT_EQ(b->port(), 50000);
    EXPECT_EQ(b->maxFrequency(), 25);

    // All three values differ from the defaults checked above, so the round trip through a file
    // cannot pass on defaults alone.
    b->setAddress(0);
    b->setPort(6001);
    b->setMaxFrequency(7);
    std::optional<KsDictionary> state = b->state();
    ASSERT_TRUE(state);
    EXPECT_FALSE(state->contains("address")) << "address 0 is not saved";
    EXPECT_EQ(state->findInt("port"), 6001);
    Ref<VXPatch> loaded = throughFile(b.get());
    auto* again = ksCast<VXNetworkBroadcaster>(loaded.get());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->address(), 0u);
    EXPECT_EQ(again->port(), 6001);
    EXPECT_EQ(again->maxFrequency(), 7);
    // Saving the loaded patch once more must give the same XML: a value lost or altered by loading
    // would show up here.
    Ref<VXPatch> twice = throughFile(again);
    EXPECT_EQ(asXML(VXPatchToComposition(twice.get())), asXML(VXPatchToComposition(again)));

    Ref<VXNetworkReceiver> r = GFNode::make<VXNetworkReceiver>();
    r->setAddress(0x0A000102);
    Ref<VXPatch> receiver = throughFile(r.get());
    ASSERT_TRUE(ksCast<VXNetworkReceiver>(receiver.get()));
    EXPECT_EQ(ksCast<VXNetworkReceiver>(receiver.get())->address(), 0x0A000102u);
    // The address is kept as dotted text, one number per byte from the highest: 0x0A, 0x00, 0x01,
    // 0x02 gives 10.0.1.2. A missing key compares as "" and fails without reading an empty result.
    EXPECT_EQ(r->state()->findString("address") ? *r->state()->findString("address") : "", "10.0.1.2");

    // A state without a version restores the frequency as 25 whatever it holds.
    KsDictionary old = *state;
    old.remove("version");
    // 3 is neither 25 nor the 7 saved above, so a result of 25 shows that the stored number was
    // passed over.
    old.set("maxFrequency", 3.0);
    Ref<VXNetworkBroadcaster> restored = GFNode::make<VXNetworkBroadcaster>();
    restored->setState(old);
    EXPECT_EQ(restored->maxFrequency(), 25);
}

TEST(NetworkPatchThreads, StringsPassByteExactOverLoopback) {
    uint16_t port = freeUDPPort();
    ValueRig rig;
    auto* b = rig.add<VXNetworkBroadcaster>();
    auto* r = rig.add<VXNetworkReceiver>();
    b->setAddress(kLoopback);
    b->setPort(port);
    r->setAddress(kLoopback);
    r->setPort(port);
    ValueProbe* text = rig.probe(r->outputString);
    ValueProbe* signal = rig.probe(r->outputSignal);
    ValueProbe* stamp = rig.probe(r->outputTimestamp);
    const std::string sent = "caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x82\xAC";  // é, U+1F600, €
    // Taken before the input is set, so the string cannot arrive earlier. The checks on the
    // timestamp allow one second of slack at either end.
    double before = KsClock::absoluteTime();
    b->inputString->setStringValue(sent);
    ASSERT_TRUE(framesUntil(rig, [&] { return !text->seen.empty() && text->seen.back().value == KsValue(sent); }));
    // framesUntil stops at the frame that brought the string, so the last signal seen still
    // belongs to that frame.
    EXPECT_EQ(signal->seen.back().value, KsValue(true));
    EXPECT_GE(stamp->seen.back().value.doubleValue(), before - 1);
    EXPECT_LE(stamp->seen.back().value.doubleValue(), KsClock::absoluteTime() + 1);
    // The input has not changed, so no second string comes: the signal has to fall while the
    // string holds.
    rig.frame(100);
    EXPECT_EQ(signal->seen.back().value, KsValue(false)) << "the signal lasts one frame";
    EXPECT_EQ(text->seen.back().value, KsValue(sent)) << "the string stays";
}

TEST(NetworkPatchThreads, TheDatagramIsTheTextAndLongStringsAreCut) {
    uint16_t port = freeUDPPort();
    // The peer is bound before the first frame, because a UDP datagram sent to a port nobody has
    // bound is lost.
    auto peer = VXDatagramReceiver::create(kLoopback, port);
    ASSERT_TRUE(peer);
    ValueRig rig;
    auto* b = rig.add<VXNetworkBroadcaster>();
    b->setAddress(kLoopback);
    b->setPort(port);
    b->setMaxFrequency(0);  // sent from the execution itself
    struct Case {
        std::string input, sent;
    };
    std::string emoji = "\xF0\x9F\x98\x80";
    // The cut is at 137 UTF-16 units, and at four bytes a character that never exceeds the 548
    // bytes a datagram may hold. 136 z's and the emoji are 138 units, so the emoji goes and 544
    // bytes are sent. 135 w's and the emoji are exactly 137 units and stay whole: 136 characters,
    // again 544 bytes.
    const Case cases[] = {
        {"ab", "ab"},
        {std::string(200, 'y'), std::string(137, 'y')},
        // Unit 137 would be the second half of a pair: the pair goes, the rest is sent.
        {std::string(136, 'z') + emoji, std::string(136, 'z')},
        {std::string(135, 'w') + emoji, std::string(135, 'w') + emoji},
    };
    double t = 0;
    for (const Case& c : cases) {
        b->inputString->setStringValue(c.input);
        rig.frame(t += 1);
        // Each datagram is taken before the next input is set, which ties it to its own case.
        auto got = peer->receiveData(2);
        ASSERT_TRUE(got) << c.input;
        // Four bytes for each character and nothing else: a length prefix or a terminator would
        // make the datagram longer.
        EXPECT_EQ(got->size(), 4 * KsString::toUTF32(c.sent)->size());
        EXPECT_EQ(utf32(*got), c.sent);
    }
    // Only the time moves on here, so a datagram would mean that sending follows the frames and
    // not changes of the input.
    rig.frame(t += 1);
    EXPECT_FALSE(peer->receiveData(0.1)) << "an unchanged input sends nothing";
}

TEST(NetworkPatchThreads, TheBroadcasterKeepsToItsRateAndSendsTheLastValueOfACycle) {
    uint16_t port = freeUDPPort();
    auto peer = VXDatagramReceiver::create(kLoopback, port);
    ASSERT_TRUE(peer);
    ValueRig rig;
    auto* b = rig.add<VXNetworkBroadcaster>();
    b->setAddress(kLoopback);
    b->setPort(port);
    b->setMaxFrequency(2);
    b->inputString->setStringValue("first");
    rig.frame(0);
    // Receiving this string is also the synchronisation: it places the frames below at the start
    // of the worker's pause, so the test stops here if it fails.
    ASSERT_EQ(peer->receiveString(2), "first");
    // The worker has just sent and sleeps for half a second: three changes now leave as one.
    for (const char* s : {"a", "b", "c"}) {
        b->inputString->setStringValue(s);
        rig.frame(0.01);
    }
    EXPECT_EQ(peer->receiveString(2), "c");
    // 0.7 s is longer than the half-second cycle, so a left-over "a" or "b", or "c" sent twice,
    // would arrive within the wait.
    EXPECT_FALSE(peer->receiveData(0.7));

    // Changing at 60 frames a second at the default 25 a second, until ten strings came (a loaded
    // machine may give the sending thread fewer cycles): never more than the rate allows.
    b->setMaxFrequency(25);
    int received = 0;
    const auto begin = std::chrono::steady_clock::now();
    // The loop ends at the tenth string, or after 20 s so that a stalled sender fails the test
    // instead of hanging it.
    for (int frame = 0; received < 10 && std::chrono::steady_clock::now() < begin + std::chrono::seconds(20); ++frame) {
        // The frame number makes each string new; a repeated one would send nothing.
        b->inputString->setStringValue("n" + std::to_string(frame));
        // Frame times go on from 1, past the 0.01 used above: frame 30 is at 1.5.
        rig.frame(1 + frame / 60.0);
        while (peer->receiveString(0)) ++received;
        // About one sixtieth of a second, so real time, against which the rate is measured, keeps
        // pace with the frame times.
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    while (peer->receiveString(0.1)) ++received;
    // Measured after the last strings are drained, so the time they took to come in counts too.
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_GE(received, 10);
    // The 2 covers strings that fall at the two ends of the interval. Ten strings, for example,
    // need at least (10 - 2) / 25 = 0.32 s.
    EXPECT_LE(received, 25 * elapsed + 2) << "over " << elapsed << " s";
}

TEST(NetworkPatchThreads, TheReceiverOutputsTheLatestOfSeveralStrings) {
    uint16_t port = freeUDPPort();
    ValueRig rig;
    auto* r = rig.add<VXNetworkReceiver>();
    r->setAddress(kLoopback);
    r->setPort(port);
    ValueProbe* text = rig.probe(r->outputString);
    ValueProbe* signal = rig.probe(r->outputSignal);
    // Rendering has to start before anything is sent, since this opens the receiver's socket and
    // earlier datagrams would be lost.
    rig.frame(0);
    auto sender = VXDatagramBroadcaster::create(kLoopback, port);
    ASSERT_TRUE(sender);
    ASSERT_TRUE(sender->sendData(KsBytes{0, 0, 0xD8, 0}));  // not text: dropped
    ASSERT_TRUE(sender->sendString("one"));
    ASSERT_TRUE(sender->sendString("two"));
    // Datagrams arrive in order over loopback: two strings taken means all three were read.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // No frame is rendered while waiting: the count rises without one, and both strings are in
    // before the next frame.
    while (r->receivedCount() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Three datagrams were sent, but the one that is not text does not count as received.
    ASSERT_EQ(r->receivedCount(), 2u);
    rig.frame(1);
    // Both strings came in between two frames, so the frame shows the later one and raises the
    // signal for it.
    EXPECT_EQ(text->seen.back().value, KsValue("two"));
    EXPECT_EQ(signal->seen.back().value, KsValue(true));
    rig.frame(2);
    EXPECT_EQ(signal->seen.back().value, KsValue(false));
}

TEST(NetworkPatchThreads, ANewPortWhileRenderingReopensTheSocket) {
    uint16_t first = freeUDPPort(), second = freeUDPPort();
    ValueRig rig;
    auto* r = rig.add<VXNetworkReceiver>();
    r->setAddress(kLoopback);
    r->setPort(first);
    ValueProbe* text = rig.probe(r->outputString);
    rig.frame(0);
    // A frame has already been rendered, so the socket on the first port is open when the port
    // changes.
    r->setPort(second);
    auto sender = VXDatagramBroadcaster::create(kLoopback, second);
    ASSERT_TRUE(framesUntil(rig, [&] {
        // Sent again on each try, because datagrams that arrive before the new socket is bound are
        // lost.
        sender->sendString("moved");
        return !text->seen.empty() && text->seen.back().value == KsValue("moved");
    }));
}

TEST(NetworkPatchThreads, SocketFailuresAreLogged) {
    // Binding to an address that is not this machine's fails.
    LogCapture log;
    ValueRig rig;
    auto* r = rig.add<VXNetworkReceiver>();
    r->setAddress(0x0A7F7F7F);
    rig.probe(r->outputString);
    // No frame is rendered and nothing is waited for: the log is read straight after this call, so
    // the failure has to be reported while rendering starts.
    rig.context->startRenderingPatch(rig.root.get(), nullptr);
    EXPECT_TRUE(log.containsText("UDP Receiver initialization failed")) << ::testing::PrintToString(log.lines());
}

TEST(NetworkPatchThreads, BasesAreAbstractAndTheFiveClassesAreMadeByNameAndUnsafe) {
    for (KsClass* cls : {VXNetworkPatch::staticClass(), VXOSCPatch::staticClass()})
        EXPECT_EQ(reasonOf([&] { cls->createInstance(); }), "+[" + cls->name() + " allocWithZone:]: \"" + cls->name() +
                                                                "\" is an abstract class that cannot be instantiated");
    for (const char* name :
         {"VXNetworkBroadcaster", "VXNetworkReceiver", "VXNetworkSynchronizer", "VXOSCBroadcaster", "VXOSCReceiver"}) {
        KsClass* cls = KsClass::named(name);
        ASSERT_TRUE(cls) << name;
        // The cast holds for the two OSC classes as well, so they too descend from VXNetworkPatch.
        EXPECT_TRUE(ksCast<VXNetworkPatch>(cls->createInstance().get())) << name;
        // They talk to the network on their own, so safe mode refuses them.
        EXPECT_FALSE(VXPatchClassRecord::of(cls)->isSafe()) << name;
    }
}
