// The Open Sound Control broadcaster and receiver patches over 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>

#include "patches/network/VXOSCPatches.h"
#include "platform/Sys/SysLog.h"
#include "runtime/VXStructure.h"
#include "tests/patches/PatchTestSupport.h"
#include "tests/patches/network/NetworkTestSupport.h"
#include "tests/patches/values/time/ValueCounterTestRig.h"
#include "tests/support/LogCapture.h"

using namespace vxtest;

namespace {

// Lists the addresses in the order of the configuration, which is also the order of oscPorts(), so
// a position found here serves as an index there.
std::vector<std::string> addresses(const VXOSCPatch* p) {
    std::vector<std::string> out;
    for (const auto& entry : p->oscPortsConfiguration()) out.push_back(entry.first);
    return out;
}

// The result maps each address to its value, so tests can compare a packet without regard to the
// order of its messages. A bundle adds the entry "__timetag".
KsDictionary parsed(const KsBytes& packet) {
    KsDictionary d;
    OSC_parsePacket(reinterpret_cast<const char*>(packet.data()), packet.size(), d);
    return d;
}

// A receiver patch on a free loopback port, rendered by a rig, with a probe on its signal.
struct ReceiverRig {
    // Members are initialised in the order they are declared: the receiver is added to the rig
    // above it, and the sender uses the port number chosen before it.
    ValueRig rig;
    uint16_t port = freeUDPPort();
    VXOSCReceiver* receiver = rig.add<VXOSCReceiver>();
    ValueProbe* signal = nullptr;
    Ref<VXDatagramBroadcaster> sender = VXDatagramBroadcaster::create(kLoopback, port);
    double t = 0;
    // Address and port are set before the first frame, so the receiver never runs with its default
    // port. That frame at time 0 passes before a test sends anything.
    ReceiverRig() {
        receiver->setAddress(kLoopback);
        receiver->setPort(port);
        signal = rig.probe(receiver->outputSignal);
        rig.frame(t);
    }
    template <class Port>
    Port* add(const std::string& address, const std::string& type) {
        // The new port is the last in the list. Port has to match the type name, "Index" with
        // VXIndexPort for example; otherwise the cast gives null. The probe makes the port one
        // that something reads.
        EXPECT_TRUE(receiver->addPort(address, type));
        auto* port = ksCast<Port>(receiver->oscPorts().back());
        rig.probe(port);
        return port;
    }
    // Sends the packets, waits until the worker has taken them all (a loaded machine can take
    // its time), then renders one frame.
    void deliver(const std::vector<KsBytes>& packets) {
        // The target is taken before sending; read afterwards, it could already include some of
        // these packets and the wait would be for too many.
        const uint64_t expected = receiver->receivedCount() + packets.size();
        for (const KsBytes& p : packets) ASSERT_TRUE(sender->sendData(p));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (receiver->receivedCount() < expected && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // A fatal assertion leaves just this function, so the calling test goes on with its own
        // checks after a timeout.
        ASSERT_EQ(receiver->receivedCount(), expected) << "the worker did not take every packet";
        // The time moves on by one before it is used, so every delivery is rendered at a new time.
        rig.frame(t += 1);
    }
};

// Encodes one message. The type string starts with a comma and needs one letter for each argument
// that args writes, in the same order. The returned bytes are a copy of the used part, so they
// outlive the local storage.
KsBytes message(const char* address, const char* types, const std::function<void(OSCPacketBuffer*)>& args) {
    char storage[548];
    OSCPacketBuffer buf;
    OSC_initBuffer(&buf, sizeof storage, storage);
    OSC_writeAddressAndTypes(&buf, address, types);
    args(&buf);
    return KsBytes(storage, storage + OSC_packetSize(&buf));
}

}  // namespace

// Dictionaries print as their description.
static void PrintTo(const KsDictionary& d, std::ostream* out) { PrintTo(KsValue(d), out); }

TEST(NetworkOSCPatchThreads, NewPatchesHaveOneFloatMessage) {
    // Sender and receiver share their base class, so one loop checks the defaults of both.
    for (Ref<VXOSCPatch> p :
         {Ref<VXOSCPatch>(GFNode::make<VXOSCBroadcaster>()), Ref<VXOSCPatch>(GFNode::make<VXOSCReceiver>())}) {
        EXPECT_EQ(p->address(), 0u);
        EXPECT_EQ(p->port(), 60000);
        ASSERT_EQ(p->oscPorts().size(), 1u);
        VXPort* port = p->oscPorts()[0];
        EXPECT_TRUE(ksCast<VXNumberPort>(port));
        // The key is the address without its slash. The full address is kept in the port's "name"
        // attribute, checked below.
        EXPECT_EQ(port->key(), "test");
        std::optional<KsDictionary> attributes = port->attributes();
        ASSERT_TRUE(attributes);
        EXPECT_EQ(attributes->findString("name") ? *attributes->findString("name") : "", "/test");
    }
}

TEST(NetworkOSCPatchThreads, ConfigurationChangesKeepPortsAndRefuseBadEntries) {
    Ref<VXOSCReceiver> r = GFNode::make<VXOSCReceiver>();
    EXPECT_FALSE(r->addPort("/test", "String")) << "already configured";
    EXPECT_TRUE(r->addPort("/b", "String"));
    EXPECT_TRUE(r->addPort("/c", "Index"));
    // At this point the order is /test, /b, /c, so index 1 is /b. After index 0 is removed, /b
    // moves to index 0 and must still hold "kept", which shows that its port was moved and not
    // made again.
    ksCast<VXStringPort>(r->oscPorts()[1])->setStringValue("kept");
    r->removePortAtIndex(0);
    EXPECT_EQ(addresses(r.get()), (std::vector<std::string>{"/b", "/c"}));
    EXPECT_EQ(ksCast<VXStringPort>(r->oscPorts()[0])->stringValue(), "kept");
    EXPECT_FALSE(r->portForKey("test"));

    // Nothing remains once the slash is dropped, and a port cannot have an empty key.
    EXPECT_FALSE(r->addPort("/", "Float")) << "no key";
    EXPECT_FALSE(r->addPort("/x", "Color")) << "not one of the five types";
    EXPECT_FALSE(r->addPort("/outputSignal", "Float")) << "the key of another port";
    // All slashes are dropped, so "/a/b" gets the key "ab". That is why "/ab" collides with it
    // although the addresses differ.
    EXPECT_TRUE(r->addPort("/a/b", "Float"));
    EXPECT_FALSE(r->addPort("/ab", "Float")) << "the same key as /a/b";

    // A saved configuration with such entries restores the others and says what it skipped.
    LogCapture log;
    Ref<VXOSCReceiver> restored = GFNode::make<VXOSCReceiver>();
    // Starting from a real state keeps its other entries in order, so the two arrays set below are
    // all that is unusual.
    KsDictionary state = *r->state();
    // The two arrays belong together by position. Of the five entries, /ab repeats the key of
    // /a/b, / has no key, and /k has a type that is not allowed. That leaves /a/b and /z, with
    // three lines in the log.
    state.set("argumentKeys", KsArray{KsValue("/a/b"), KsValue("/ab"), KsValue("/"), KsValue("/k"), KsValue("/z")});
    state.set("argumentTypes",
              KsArray{KsValue("Float"), KsValue("Float"), KsValue("Float"), KsValue("VXImagePort"), KsValue("Floats")});
    restored->setState(state);
    // The "/test" message of a new patch is gone too: a restored configuration replaces the
    // default one and does not add to it.
    EXPECT_EQ(addresses(restored.get()), (std::vector<std::string>{"/a/b", "/z"}));
    EXPECT_TRUE(ksCast<VXStructurePort>(restored->oscPorts()[1]));
    EXPECT_EQ(log.countContaining("Skipping the message"), 3u) << ::testing::PrintToString(log.lines());
}

TEST(NetworkOSCPatchThreads, ConfigurationAndValuesSurviveAFile) {
    Ref<VXOSCBroadcaster> b = GFNode::make<VXOSCBroadcaster>();
    b->setPort(6100);
    b->setMaxFrequency(5);
    b->addPort("/name", "String");
    b->addPort("/on", "Boolean");
    // Index 0 is the default /test, so the two added messages are at 1 and 2.
    ksCast<VXStringPort>(b->oscPorts()[1])->setStringValue("hello");
    ksCast<VXBooleanPort>(b->oscPorts()[2])->setBooleanValue(true);
    Ref<VXPatch> loaded = throughFile(b.get());
    auto* again = ksCast<VXOSCBroadcaster>(loaded.get());
    ASSERT_TRUE(again);
    EXPECT_EQ(addresses(again), (std::vector<std::string>{"/test", "/name", "/on"}));
    EXPECT_EQ(again->port(), 6100);
    EXPECT_EQ(again->maxFrequency(), 5);
    EXPECT_EQ(ksCast<VXStringPort>(again->oscPorts()[1])->stringValue(), "hello");
    EXPECT_TRUE(ksCast<VXBooleanPort>(again->oscPorts()[2])->booleanValue());
    // A second trip through a file must give the same XML as the first, so saving and loading
    // neither add nor lose anything.
    Ref<VXPatch> twice = throughFile(again);
    EXPECT_EQ(asXML(VXPatchToComposition(twice.get())), asXML(VXPatchToComposition(again)));
}

TEST(NetworkOSCPatchThreads, TheBroadcasterSendsAMessageOrABundle) {
    uint16_t port = freeUDPPort();
    // The peer listens before the first frame is rendered, or the first datagrams could be lost.
    auto peer = VXDatagramReceiver::create(kLoopback, port);
    ASSERT_TRUE(peer);
    ValueRig rig;
    auto* b = rig.add<VXOSCBroadcaster>();
    b->setAddress(kLoopback);
    b->setPort(port);
    // The steps below each wait for the packet of a single frame, so the rate limit must not hold
    // packets back or merge them.
    b->setMaxFrequency(0);
    b->addPort("/s", "String");
    b->addPort("/v", "Floats");
    auto* number = ksCast<VXNumberPort>(b->oscPorts()[0]);
    auto* text = ksCast<VXStringPort>(b->oscPorts()[1]);
    auto* floats = ksCast<VXStructurePort>(b->oscPorts()[2]);
    rig.frame(0);
    // The first frame may send the initial values. They are read away until nothing comes for 0.1
    // s, so that the next packet belongs to the next change.
    while (peer->receiveData(0.1)) {
    }

    number->setDoubleValue(2.5);
    rig.frame(1);
    auto single = peer->receiveData(1);
    ASSERT_TRUE(single);
    // One changed port gives a plain message without a bundle around it, compared here byte for
    // byte.
    EXPECT_EQ(*single, message("/test", ",f", [](OSCPacketBuffer* p) { OSC_writeFloatArg(p, 2.5f); }));

    // Two ports change before the same frame, and that makes the packet a bundle. The unchanged
    // list port does not appear in it.
    number->setDoubleValue(3);
    text->setStringValue("two");
    rig.frame(2);
    auto bundle = peer->receiveData(1);
    ASSERT_TRUE(bundle);
    // Seconds 0 with fraction 1 is the time tag that OSC reserves for "immediately".
    EXPECT_EQ(parsed(*bundle), (KsDictionary{{"/test", KsValue(3.0f)},
                                             {"/s", KsValue("two")},
                                             {"__timetag", KsDictionary{{"seconds", 0}, {"fraction", 1}}}}));
    // A bundle starts with "#bundle" and its null (8 bytes), the time tag (8) and the size of the
    // first element (4), so the first address begins at byte 20. The explicit length of 6 keeps
    // the closing null in the comparison, so a longer address would not match.
    EXPECT_EQ(std::string(bundle->begin() + 20, bundle->begin() + 26), std::string("/test\0", 6))
        << "messages in configuration order";

    // A list of three numbers is sent as one message with three float arguments, not as three
    // messages.
    floats->setStructureValue(KsValue(VXStructure::makeWithMembers(KsArray{KsValue(1), KsValue(2), KsValue(3)})));
    rig.frame(3);
    auto three = peer->receiveData(1);
    ASSERT_TRUE(three);
    EXPECT_EQ(*three, message("/v", ",fff", [](OSCPacketBuffer* p) {
        float f[] = {1, 2, 3};
        OSC_writeFloatArgs(p, 3, f);
    }));
    // If adding the port failed, index 0 would be chosen. That is a number port, so the cast gives
    // null and the assertion below reports it.
    auto* index = ksCast<VXIndexPort>(b->oscPorts()[b->addPort("/i", "Index") ? 3 : 0]);
    ASSERT_TRUE(index);
    // OSC's "i" argument holds 32 signed bits. 5000000000 does not fit and is sent as 2147483647;
    // cutting off the upper bits would have given 705032704.
    index->setIndexValue(5000000000);
    rig.frame(3.5);
    auto big = peer->receiveData(1);
    ASSERT_TRUE(big);
    EXPECT_EQ(parsed(*big), (KsDictionary{{"/i", KsValue(2147483647)}})) << "an index too large saturates";

    // The first member is a usable number, so this also shows that no partial message with just
    // the 1 goes out.
    floats->setStructureValue(KsValue(VXStructure::makeWithMembers(KsArray{KsValue(1), KsValue("x")})));
    // The root is driven directly because the result of render is what gets checked, and here it
    // has to be false.
    rig.root->nextExecutionTime(4, KsDictionary());
    EXPECT_FALSE(rig.root->render(4, KsDictionary())) << "a member that is not a number fails the execution";
    EXPECT_FALSE(peer->receiveData(0.2)) << "and sends nothing";
}

TEST(NetworkOSCPatchThreads, TheBroadcasterKeepsToItsRate) {
    uint16_t port = freeUDPPort();
    auto peer = VXDatagramReceiver::create(kLoopback, port);
    ASSERT_TRUE(peer);
    ValueRig rig;
    auto* b = rig.add<VXOSCBroadcaster>();
    b->setAddress(kLoopback);
    b->setPort(port);
    // The rate is left at its default; the limit of 25 a second below refers to that.
    auto* number = ksCast<VXNumberPort>(b->oscPorts()[0]);
    // Until ten packets came (a loaded machine may give the sending thread fewer cycles), never more
    // than 25 a second allow over the time taken.
    int received = 0;
    KsDictionary last;
    const auto begin = std::chrono::steady_clock::now();
    int frame = 0;
    // Frames come about every 16 ms, some 60 values a second against 25 packets, so the sender has
    // to drop values in between. The loop ends after 20 s at the latest if too few packets arrive.
    for (; received < 10 && std::chrono::steady_clock::now() < begin + std::chrono::seconds(20); ++frame) {
        number->setDoubleValue(frame);
        rig.frame(frame / 60.0);
        // A timeout of 0 takes what has already arrived without waiting, so reading does not slow
        // the frames down.
        while (auto p = peer->receiveData(0)) {
            ++received;
            last = parsed(*p);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    // The value of the last frame goes out in the sending thread's next slot: until it arrives,
    // every packet counts against the rate.
    const KsDictionary latest{{"/test", KsValue(static_cast<float>(frame - 1))}};
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (last != latest && std::chrono::steady_clock::now() < giveUp) {
        if (auto p = peer->receiveData(0.1)) {
            ++received;
            last = parsed(*p);
        }
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_GE(received, 10);
    // The limit grows with the time taken: 0.4 s would allow 25 * 0.4 + 2 = 12 packets. The extra
    // 2 leave room for packets at either end of the span.
    EXPECT_LE(received, 25 * elapsed + 2) << "over " << elapsed << " s";
    EXPECT_EQ(last, latest) << "the latest value";
}

// A broadcaster whose frames come faster than its packets: an address set once, beside one that
// changes every frame, still reaches oscdump, and the last value of each arrives.
TEST(NetworkOSCPatchThreads, MessagesWaitForAPacketThatCarriesThem) {
    TempDir dir;
    const std::string dump = dir.str() + "/dump.txt";
    const uint16_t port = freeUDPPort();
    const pid_t oscdump = spawnWithOutput({"oscdump", "-L", std::to_string(port)}, dump);
    ASSERT_GT(oscdump, 0) << "liblo-tools missing?";
    // A failed assertion returns from the test early, so the process is stopped by a destructor.
    // The object is created after the check of the pid, so it never holds an invalid one.
    struct Stop {
        pid_t pid;
        ~Stop() { stopProcess(pid); }
    } stop{oscdump};
    // oscdump listens once it answers a message of its own.
    auto sender = VXDatagramBroadcaster::create(kLoopback, port);
    ASSERT_TRUE(sender);
    const KsBytes hello = message("/hello", ",i", [](OSCPacketBuffer* p) { OSC_writeIntArg(p, 1); });
    // The greeting is sent again on every try, since a datagram that arrives before oscdump
    // listens is lost.
    ASSERT_TRUE(eventually(
        [&] {
            sender->sendData(hello);
            return readFile(dump).find("/hello") != std::string::npos;
        },
        std::chrono::seconds(20)))
        << "oscdump did not start";

    ValueRig rig;
    auto* b = rig.add<VXOSCBroadcaster>();
    b->setAddress(kLoopback);
    b->setPort(port);
    b->setMaxFrequency(25);
    ASSERT_TRUE(b->addPort("/name", "String"));
    auto* number = ksCast<VXNumberPort>(b->oscPorts()[0]);
    auto* name = ksCast<VXStringPort>(b->oscPorts()[1]);
    const int frames = 30;
    // Frames outpace the 25 packets a second, so the frame that sets the name may have no packet
    // of its own. The name must then wait for a later packet, while newer values of /test replace
    // older ones.
    for (int frame = 0; frame < frames; ++frame) {
        number->setDoubleValue(frame + 0.5);
        if (frame == 1) name->setStringValue("once");
        rig.frame(frame / 60.0);
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    // The last value is 29 + 0.5. std::to_string gives "29.500000", and its first four characters
    // are "29.5", which is found however many zeros oscdump prints.
    const std::string last = "/test f " + std::to_string(frames - 0.5).substr(0, 4);
    EXPECT_TRUE(eventually(
        [&] {
            std::string text = readFile(dump);
            return text.find("/name s \"once\"") != std::string::npos && text.find(last) != std::string::npos;
        },
        std::chrono::seconds(10)))
        << readFile(dump);
}

TEST(NetworkOSCPatchThreads, TheReceiverConvertsByPortType) {
    ReceiverRig rx;
    auto* index = rx.add<VXIndexPort>("/a", "Index");
    auto* flag = rx.add<VXBooleanPort>("/f", "Boolean");
    auto* text = rx.add<VXStringPort>("/s", "String");
    auto* list = rx.add<VXStructurePort>("/l", "Floats");
    struct Case {
        const char* name;
        KsBytes packet;
        uint64_t index;
    };
    // Both helpers build a message for the index port, so the cases differ just in the argument's
    // type and value.
    auto i = [](int32_t v) { return message("/a", ",i", [v](OSCPacketBuffer* p) { OSC_writeIntArg(p, v); }); };
    auto f = [](float v) { return message("/a", ",f", [v](OSCPacketBuffer* p) { OSC_writeFloatArg(p, v); }); };
    // The order helps the checks: the string follows a 7 and the negative number follows the
    // largest index, so each 0 must have been written and cannot be left over. Fractions are cut,
    // so 7.9 gives 7, and values beyond the 32-bit range stop at 2147483647.
    const Case cases[] = {
        {"integer", i(7), 7},
        {"float cut", f(7.9f), 7},
        {"string", message("/a", ",s", [](OSCPacketBuffer* p) { OSC_writeStringArg(p, "x"); }), 0},
        {"not a number", f(NAN), 0},
        {"too large", f(1e12f), 2147483647},
        {"negative", i(-5), 0},
    };
    for (const Case& c : cases) {
        rx.deliver({c.packet});
        EXPECT_EQ(index->indexValue(), c.index) << c.name;
        // The signal is true even for arguments that convert to 0: it tells that a message came,
        // not that its value was usable.
        EXPECT_EQ(rx.signal->seen.back().value, KsValue(true)) << c.name;
    }
    // A frame without new packets has to bring the signal back to false.
    rx.rig.frame(rx.t += 1);
    EXPECT_EQ(rx.signal->seen.back().value, KsValue(false)) << "the signal lasts one frame";

    // Three packets arrive before one frame, and each must reach its own port in that frame. Any
    // number other than 0 counts as true, so 2 sets the flag.
    rx.deliver({message("/f", ",i", [](OSCPacketBuffer* p) { OSC_writeIntArg(p, 2); }),
                message("/s", ",f", [](OSCPacketBuffer* p) { OSC_writeFloatArg(p, 1); }),
                message("/l", ",ff", [](OSCPacketBuffer* p) {
                    OSC_writeFloatArg(p, 4);
                    OSC_writeFloatArg(p, 5);
                })});
    EXPECT_TRUE(flag->booleanValue());
    EXPECT_EQ(text->stringValue(), "") << "a number on a string port";
    ASSERT_TRUE(list->structureValue());
    EXPECT_EQ(list->structureValue()->count(), 2u);
    EXPECT_EQ(list->structureValue()->memberAtIndex(1), KsValue(5.0f));
    // The index still has the 0 of the last case above, because none of these three packets named
    // "/a".
    EXPECT_EQ(index->indexValue(), 0u) << "an address that did not come keeps its value";
}

TEST(NetworkOSCPatchThreads, PacketsOfOneFrameKeepTheirLatestValues) {
    ReceiverRig rx;
    auto* number = ksCast<VXNumberPort>(rx.receiver->oscPorts()[0]);
    auto* list = rx.add<VXStructurePort>("/l", "Floats");
    auto* other = rx.add<VXNumberPort>("/o", "Float");
    // A shorthand for a message with one float, with the address left open.
    auto f = [](const char* a, float v) {
        return message(a, ",f", [v](OSCPacketBuffer* p) { OSC_writeFloatArg(p, v); });
    };
    // Two packets for one address: the later one's value, not an array of both.
    rx.deliver({f("/test", 1), f("/test", 2), f("/l", 3), f("/l", 4)});
    // The packets came in the order 1, 2, so the later value stands.
    EXPECT_EQ(number->doubleValue(), 2);
    // Joining 3 and 4 would have made a list of two, so the missing structure shows that the
    // packets were not merged.
    EXPECT_FALSE(list->structureValue()) << "the later packet's single number is not a list";
    // A bundle after a message of the same frame loses nothing of it.
    char storage[548];
    // A bundle is written in a fixed order: open it, write the address and types, then the
    // matching arguments, and close it before the size is read.
    OSCPacketBuffer buf;
    OSC_initBuffer(&buf, sizeof storage, storage);
    OSC_openBundle(&buf, OSCTT_Immediately());
    OSC_writeAddressAndTypes(&buf, "/test", ",f");
    OSC_writeFloatArg(&buf, 9);
    OSC_closeBundle(&buf);
    // The plain message and the bundle name different addresses. Both values must arrive, so a
    // bundle may not clear what an earlier packet of the frame brought.
    rx.deliver({f("/o", 5), KsBytes(storage, storage + OSC_packetSize(&buf))});
    EXPECT_EQ(other->doubleValue(), 5);
    EXPECT_EQ(number->doubleValue(), 9);
    // Malformed packets are dropped and counted.
    rx.deliver({KsBytes{'/', 'x', 0}, KsBytes(8, 0xFF)});
    // The first packet is 3 bytes long, though OSC sizes are multiples of 4; the second starts
    // with neither "/" nor "#". Both still raise receivedCount, or deliver would have timed out.
    EXPECT_EQ(rx.receiver->malformedCount(), 2u);
}

TEST(NetworkOSCPatchThreads, OscsendReachesTheReceiversPorts) {
    ReceiverRig rx;
    auto* text = rx.add<VXStringPort>("/name", "String");
    auto* number = ksCast<VXNumberPort>(rx.receiver->oscPorts()[0]);
    std::string port = std::to_string(rx.port);
    // An outside program sends the message here, so sender and receiver cannot agree on a shared
    // encoding mistake.
    ASSERT_EQ(runCommand("oscsend 127.0.0.1 " + port + " /test f 0.75 2>&1"), 0) << "liblo-tools missing?";
    ASSERT_EQ(runCommand("oscsend 127.0.0.1 " + port + " /name s cafe 2>&1"), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The packets do not pass through deliver, so the test waits for the count itself. Both must
    // be in before the single frame below.
    while (rx.receiver->receivedCount() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    rx.rig.frame(rx.t += 1);
    // 0.75 is exact in binary, so comparing the float with a double for equality holds.
    EXPECT_EQ(number->doubleValue(), 0.75);
    EXPECT_EQ(text->stringValue(), "cafe");
}

// A packet longer than a datagram holds loses its end on the way in: it is dropped whole, with a
// line in the log, rather than taken with the numbers that fit.
TEST(NetworkOSCPatchThreads, LongerPacketsAreDroppedWhole) {
    ReceiverRig rx;
    auto* list = rx.add<VXStructurePort>("/l", "Floats");
    std::mutex lock;
    std::vector<std::string> lines;
    // The line may be logged from the receiver's own thread, so the vector is guarded by a mutex.
    SysLogSetCaptureForTesting([&](SysLogLevel, const std::string& text) {
        std::lock_guard<std::mutex> hold(lock);
        lines.push_back(text);
    });
    // "/l", ",f...f" with 150 floats, 756 bytes in all, sent by a peer that is not ours.
    KsBytes big = {'/', 'l', 0, 0, ','};
    // The address takes 4 bytes. The comma, 150 letters and a closing null make 152, already a
    // multiple of 4, so the floats start at byte 156. With 150 * 4 = 600 bytes of numbers the
    // packet has 756.
    big.insert(big.end(), 150, 'f');
    big.resize(4 + 152, 0);
    // 3F 80 00 00 is the float 1.0 with its highest byte first, as OSC sends numbers.
    for (int i = 0; i < 150; ++i) big.insert(big.end(), {0x3F, 0x80, 0, 0});
    const uint64_t taken = rx.receiver->receivedCount();
    // A plain socket is used so that the packet goes out at its full length, whatever limit the
    // patches' own sender has.
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(rx.port);
    to.sin_addr.s_addr = htonl(kLoopback);
    ASSERT_EQ(::sendto(fd, big.data(), big.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              ssize_t(big.size()));
    ::close(fd);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (rx.receiver->receivedCount() == taken && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    rx.rig.frame(rx.t += 1);
    // The capture holds references to the local mutex and vector, so it is removed before they go
    // out of scope. It also ends before the lines are read without the lock.
    SysLogSetCaptureForTesting({});
    EXPECT_FALSE(list->structureValue()) << "the cut packet's floats were taken";
    EXPECT_EQ(rx.receiver->malformedCount(), 1u);
    // Comparing the whole vector asks for exactly one line, with no second message about the same
    // packet.
    EXPECT_EQ(lines, std::vector<std::string>{"Packet longer than 548 bytes: dropping"});
    // A whole one after it is read as ever.
    rx.deliver({message("/l", ",ff", [](OSCPacketBuffer* p) {
        OSC_writeFloatArg(p, 1);
        OSC_writeFloatArg(p, 2);
    })});
    // The list arrives as usual, so the dropped packet left nothing behind that disturbs the next
    // one.
    ASSERT_TRUE(list->structureValue());
    EXPECT_EQ(list->structureValue()->count(), 2u);
}
