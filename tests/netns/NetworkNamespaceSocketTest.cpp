// Broadcast and the default multicast group, inside network namespaces this test makes.
#include <gtest/gtest.h>

#include "patches/network/VXDatagramSocket.h"
#include "tests/patches/network/NetworkTestSupport.h"

using namespace vxtest;

TEST(NetworkNamespaceSocket, MulticastReachesEveryReceiverOfTheGroup) {
    VX_SKIP_WITHOUT_NETWORK_NAMESPACES();
    NetNamespace ns("mcast");
    // Without a route, joining the group fails, as the last test here shows.
    ns.routeEverythingThroughLoopback();
    ASSERT_TRUE(ns.ok());
    // A socket belongs to the namespace its thread is in at creation, so this guard comes before
    // the sockets. Being declared after `ns`, it is also destroyed first.
    InNamespace in(ns);
    auto a = VXDatagramReceiver::create(kDefaultGroup, 50000);
    // Both receivers share one port, so the second must be able to bind while the first is open.
    auto b = VXDatagramReceiver::create(kDefaultGroup, 50000);
    auto sender = VXDatagramBroadcaster::create(kDefaultGroup, 50000);
    ASSERT_TRUE(a && b && sender);
    sockaddr_in at{};
    socklen_t len = sizeof at;
    ASSERT_EQ(getsockname(a->socketFD(), reinterpret_cast<sockaddr*>(&at), &len), 0);
    EXPECT_EQ(at.sin_addr.s_addr, htonl(INADDR_ANY)) << "a group receiver binds to any address";
    ASSERT_TRUE(sender->sendString("to the group"));
    EXPECT_EQ(a->receiveString(1), "to the group");
    EXPECT_EQ(b->receiveString(1), "to the group");
}

TEST(NetworkNamespaceSocket, AddressZeroBroadcastsToTheLocalNetwork) {
    VX_SKIP_WITHOUT_NETWORK_NAMESPACES();
    NetNamespace ns("bcast");
    ns.routeEverythingThroughLoopback();
    ASSERT_TRUE(ns.ok());
    InNamespace in(ns);
    auto a = VXDatagramReceiver::create(50000);
    auto b = VXDatagramReceiver::create(50000);
    auto sender = VXDatagramBroadcaster::create(50000);
    ASSERT_TRUE(a && b && sender);
    ASSERT_TRUE(sender->sendData(KsBytes{1, 2, 3, 4}));
    // Each receiver gets its own copy: reading from `a` leaves the datagram queued for `b`.
    EXPECT_EQ(a->receiveData(1), (KsBytes{1, 2, 3, 4}));
    EXPECT_EQ(b->receiveData(1), (KsBytes{1, 2, 3, 4}));
}

// Same calls as above but with no routes added, so the failures come from routing alone.
TEST(NetworkNamespaceSocket, WithoutRoutesGroupAndBroadcastFail) {
    VX_SKIP_WITHOUT_NETWORK_NAMESPACES();
    NetNamespace ns("bare");
    ASSERT_TRUE(ns.ok());
    InNamespace in(ns);
    EXPECT_FALSE(VXDatagramReceiver::create(kDefaultGroup, 50000)) << "joining a group needs a route";
    auto sender = VXDatagramBroadcaster::create(50000);
    // Creating the sender needs no route; the failure only shows when it sends.
    ASSERT_TRUE(sender);
    EXPECT_FALSE(sender->sendString("nowhere"));
}
