// The network patches on their defaults (the group 225.0.0.0, port 50000, and broadcast), inside
// network namespaces this test makes.
#include <gtest/gtest.h>

#include "patches/network/VXNetworkPatch.h"
#include "runtime/VXContext.h"
#include "tests/netns/NetworkNamespaceRig.h"
#include "tests/patches/network/NetworkTestSupport.h"

using namespace vxtest;

TEST(NetworkNamespacePatchThreads, StringsReachEveryReceiverOfTheDefaultGroup) {
    VX_SKIP_WITHOUT_NETWORK_NAMESPACES();
    NetNamespace ns("group");
    ns.routeEverythingThroughLoopback();
    ASSERT_TRUE(ns.ok());
    InNamespace in(ns);
    NetRig rig;
    auto* b = rig.add<VXNetworkBroadcaster>();
    auto* r1 = rig.add<VXNetworkReceiver>();
    auto* r2 = rig.add<VXNetworkReceiver>();
    NetProbe* p1 = rig.probe(r1->outputString);
    NetProbe* p2 = rig.probe(r2->outputString);
    const std::string sent = "to every receiver \xE2\x9C\x93";
    b->inputString->setStringValue(sent);
    EXPECT_TRUE(rig.framesUntil([&] { return p1->last() == KsValue(sent) && p2->last() == KsValue(sent); }));
}

TEST(NetworkNamespacePatchThreads, AddressZeroBroadcasts) {
    VX_SKIP_WITHOUT_NETWORK_NAMESPACES();
    NetNamespace ns("bcast");
    ns.routeEverythingThroughLoopback();
    ASSERT_TRUE(ns.ok());
    InNamespace in(ns);
    NetRig rig;
    auto* b = rig.add<VXNetworkBroadcaster>();
    auto* r = rig.add<VXNetworkReceiver>();
    b->setAddress(0);
    r->setAddress(0);
    NetProbe* p = rig.probe(r->outputString);
    b->inputString->setStringValue("everyone");
    EXPECT_TRUE(rig.framesUntil([&] { return p->last() == KsValue("everyone"); }));
}
