// The network synchronizer: election among peers in separate network namespaces on one segment,
// and the message rules against a hand-made peer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "patches/network/VXNetworkSynchronizer.h"
#include "platform/Ks/core/KsString.h"
#include "tests/netns/NetworkNamespaceRig.h"
#include "tests/patches/network/NetworkTestSupport.h"

using namespace vxtest;

namespace {

struct Peer {
    NetRig rig;
    VXNetworkSynchronizer* sync = nullptr;
    NetProbe* text = nullptr;
    NetProbe* broadcasting = nullptr;
};

// One synchronizer in a rig, its sockets made inside `ns`.
std::unique_ptr<Peer> startPeer(NetNamespace& ns, const std::string& input, double frequency = 25) {
    auto p = std::make_unique<Peer>();
    p->sync = p->rig.add<VXNetworkSynchronizer>();
    p->sync->setMaxFrequency(frequency);
    p->text = p->rig.probe(p->sync->outputString);
    p->broadcasting = p->rig.probe(p->sync->outputBroadcasting);
    p->sync->inputString->setStringValue(input);
    InNamespace in(ns);
    p->rig.frame();
    return p;
}

KsBytes message(uint32_t magic, uint32_t id, uint32_t sequence, const std::string& text) {
    KsBytes m;
    for (uint32_t w : {magic, id, sequence})
        for (int k = 3; k >= 0; --k) m.push_back(static_cast<uint8_t>(w >> (8 * k)));
    std::string utf32 = *KsString::toUTF32BE(text);
    m.insert(m.end(), utf32.begin(), utf32.end());
    return m;
}

// Frames every peer until `condition` holds; answers the seconds it took, or -1.
double renderUntil(std::vector<Peer*> peers, const std::function<bool()>& condition, double limit) {
    auto start = std::chrono::steady_clock::now();
    bool held = eventually(
        [&] {
            for (Peer* p : peers) p->rig.frame();
            return condition();
        },
        std::chrono::milliseconds(static_cast<int>(limit * 1000)));
    return held ? std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() : -1;
}

// Exactly one peer serves, and every peer outputs its string.
Peer* agreedServer(const std::vector<Peer*>& peers, const std::vector<std::string>& inputs) {
    Peer* server = nullptr;
    for (Peer* p : peers)
        if (p->broadcasting->last() == KsValue(true)) {
            if (server) return nullptr;
            server = p;
        }
    if (!server) return nullptr;
    size_t index = static_cast<size_t>(std::find(peers.begin(), peers.end(), server) - peers.begin());
    for (Peer* p : peers)
        if (p->text->last() != KsValue(inputs[index])) return nullptr;
    return server;
}

}  // namespace

TEST(NetworkNamespaceSyncThreads, ThreePeersElectTheGreatestAndReElectWhenItStops) {
    VX_SKIP_WITHOUT_NETWORK_NAMESPACES();
    NetSegment segment(3);
    ASSERT_TRUE(segment.ok());
    std::vector<std::string> inputs = {"peer one", "peer two", "peer three"};
    std::vector<std::unique_ptr<Peer>> owned;
    for (size_t i = 0; i < 3; ++i) owned.push_back(startPeer(segment.peer(i), inputs[i]));
    std::vector<Peer*> peers = {owned[0].get(), owned[1].get(), owned[2].get()};
    // Each worker draws its identifier as it starts.
    ASSERT_TRUE(eventually([&] {
        return std::all_of(peers.begin(), peers.end(), [](Peer* p) { return p->sync->ownIdentifier() != 0; });
    }));
    uint32_t greatest = 0;
    for (Peer* p : peers) greatest = std::max(greatest, p->sync->ownIdentifier());

    // The outputs are sampled at frames and the server identifiers read as the workers move them:
    // the two are waited for together.
    auto settled = [&](const std::vector<Peer*>& group, const std::vector<std::string>& texts) -> Peer* {
        Peer* s = agreedServer(group, texts);
        if (!s) return nullptr;
        for (Peer* p : group)
            if (p->sync->serverIdentifier() != s->sync->ownIdentifier()) return nullptr;
        return s;
    };
    ASSERT_GE(renderUntil(
                  peers, [&] { return settled(peers, inputs) != nullptr; }, 3),
              0);
    Peer* server = agreedServer(peers, inputs);
    ASSERT_TRUE(server);
    EXPECT_EQ(server->sync->ownIdentifier(), greatest);
    for (Peer* p : peers) EXPECT_EQ(p->sync->serverIdentifier(), greatest);

    // The server stops: the others notice after two seconds and settle on one of themselves,
    // the greatest of those that took over if several did.
    std::vector<uint32_t> before;
    for (Peer* p : peers) before.push_back(p->sync->ownIdentifier());
    server->rig.stop();
    std::vector<Peer*> rest;
    std::vector<std::string> restInputs;
    for (size_t i = 0; i < 3; ++i)
        if (peers[i] != server) {
            rest.push_back(peers[i]);
            restInputs.push_back(inputs[i]);
        }
    double took = renderUntil(
        rest,
        [&] {
            Peer* s = settled(rest, restInputs);
            return s && s->sync->ownIdentifier() != greatest;
        },
        4);
    EXPECT_GE(took, 1.9);
    EXPECT_LE(took, 3.0);
    Peer* next = agreedServer(rest, restInputs);
    ASSERT_TRUE(next);
    uint32_t greatestNew = 0;
    for (size_t i = 0; i < 3; ++i)
        if (peers[i] != server && peers[i]->sync->ownIdentifier() != before[i])
            greatestNew = std::max(greatestNew, peers[i]->sync->ownIdentifier());
    EXPECT_EQ(next->sync->ownIdentifier(), greatestNew);
}

TEST(NetworkNamespaceSyncThreads, MessageRulesAgainstAHandMadeServer) {
    VX_SKIP_WITHOUT_NETWORK_NAMESPACES();
    NetNamespace ns("sync");
    ns.routeEverythingThroughLoopback();
    ASSERT_TRUE(ns.ok());
    std::unique_ptr<Peer> peer = startPeer(ns, "mine");
    Ref<VXDatagramBroadcaster> other;
    {
        InNamespace in(ns);
        other = VXDatagramBroadcaster::create(vxtest::kDefaultGroup, 50000);
    }
    ASSERT_TRUE(other);
    std::vector<Peer*> one = {peer.get()};
    ASSERT_GE(renderUntil(
                  one, [&] { return peer->text->last() == KsValue("mine"); }, 2),
              0)
        << "a server outputs its own string";
    EXPECT_EQ(peer->broadcasting->last(), KsValue(true));

    // A greater identifier takes over (identifiers drawn here stay below 2^31).
    auto outputs = [&](const std::string& s) {
        return renderUntil(
                   one, [&] { return peer->text->last() == KsValue(s); }, 1) >= 0;
    };
    ASSERT_TRUE(other->sendData(message(VXNetworkSynchronizer::kMagic, 0xF0000000, 5, "forged")));
    EXPECT_TRUE(outputs("forged"));
    EXPECT_EQ(peer->broadcasting->last(), KsValue(false));
    EXPECT_EQ(peer->sync->serverIdentifier(), 0xF0000000u);
    // Its own heartbeats still queued when it yielded are ignored: it keeps following the
    // hand-made server and outputs its string.
    renderUntil(
        one, [] { return false; }, 0.5);
    EXPECT_EQ(peer->text->last(), KsValue("forged"));
    EXPECT_EQ(peer->sync->serverIdentifier(), 0xF0000000u);

    struct Case {
        const char* name;
        KsBytes datagram;
        const char* output;  // null: dropped
    };
    const Case cases[] = {
        {"older sequence", message(VXNetworkSynchronizer::kMagic, 0xF0000000, 4, "old"), nullptr},
        {"bad magic", message(0x1234ABCE, 0xF0000000, 9, "magic"), nullptr},
        {"too short", KsBytes{0x12, 0x34, 0xAB, 0xCD, 0xF0, 0, 0, 0, 0, 9}, nullptr},
        {"equal sequence", message(VXNetworkSynchronizer::kMagic, 0xF0000000, 5, "again"), "again"},
        {"later sequence", message(VXNetworkSynchronizer::kMagic, 0xF0000000, 6, "later"), "later"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(other->sendData(c.datagram)) << c.name;
        if (c.output) {
            EXPECT_TRUE(outputs(c.output)) << c.name;
        } else {
            renderUntil(
                one, [] { return false; }, 0.15);
            EXPECT_NE(peer->text->last(), KsValue("old")) << c.name;
            EXPECT_NE(peer->text->last(), KsValue("magic")) << c.name;
        }
    }
    EXPECT_EQ(peer->text->last(), KsValue("later"));
}

TEST(NetworkNamespaceSyncThreads, TheServerSendsEveryCycleAndCutsLongStrings) {
    VX_SKIP_WITHOUT_NETWORK_NAMESPACES();
    NetNamespace ns("rate");
    ns.routeEverythingThroughLoopback();
    ASSERT_TRUE(ns.ok());
    Ref<VXDatagramReceiver> listener;
    {
        InNamespace in(ns);
        listener = VXDatagramReceiver::create(vxtest::kDefaultGroup, 50000);
    }
    ASSERT_TRUE(listener);
    const auto begin = std::chrono::steady_clock::now();
    std::unique_ptr<Peer> peer = startPeer(ns, std::string(200, 'q'), 10);
    std::vector<Peer*> one = {peer.get()};
    // Ten cycles a second: render until eight datagrams came (a loaded machine may give the server
    // fewer cycles), never more than the rate allows over the time taken.
    int datagrams = 0;
    size_t length = 0;
    renderUntil(
        one,
        [&] {
            while (auto d = listener->receiveData(0)) {
                ++datagrams;
                length = d->size();
            }
            return datagrams >= 8;
        },
        20.0);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_GE(datagrams, 8);
    EXPECT_LE(datagrams, 10 * elapsed + 2) << "over " << elapsed << " s";
    EXPECT_EQ(length, 548u) << "12 header bytes and 134 characters";
}
