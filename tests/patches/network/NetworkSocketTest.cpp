// Datagram sockets over 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "patches/network/VXDatagramSocket.h"
#include "tests/patches/network/NetworkTestSupport.h"
#include "tests/support/Exceptions.h"

using namespace vxtest;

namespace {

// Members are initialised in the order they are declared, so the port must stay first: both
// sockets are made from it. The receiver comes before the sender, so the port is bound before
// anything can be sent. Either reference may be empty, which is why the tests check them before
// use.
struct LoopbackPair {
    uint16_t port = freeUDPPort();
    Ref<VXDatagramReceiver> receiver = VXDatagramReceiver::create(kLoopback, port);
    Ref<VXDatagramBroadcaster> sender = VXDatagramBroadcaster::create(kLoopback, port);
};

KsBytes bytes(size_t n) {
    KsBytes b(n);
    // Neighbouring bytes differ and the pattern repeats only after 256 (index 37 gives 260, stored
    // as 4), so a shifted or damaged datagram does not compare equal.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
    return b;
}

int optionOf(int fd, int level, int name) {
    // Stays -1 if getsockopt fails, which matches neither the 0 nor the 1 that the tests expect.
    int value = -1;
    socklen_t len = sizeof value;
    getsockopt(fd, level, name, &value, &len);
    return value;
}

}  // namespace

TEST(NetworkSocket, TheBaseIsAbstract) {
    EXPECT_EQ(reasonOf([] { VXDatagramSocket::staticClass()->createInstance(); }),
              "+[VXDatagramSocket allocWithZone:]: \"VXDatagramSocket\" is an abstract class that cannot be "
              "instantiated");
}

TEST(NetworkSocket, BroadcastPermissionOnlyForAddressZero) {
    auto broadcast = VXDatagramBroadcaster::create(50000);
    auto unicast = VXDatagramBroadcaster::create(kLoopback, 50000);
    ASSERT_TRUE(broadcast && unicast);
    EXPECT_EQ(broadcast->address(), 0u);
    EXPECT_EQ(broadcast->port(), 50000);
    // The system refuses to send to a broadcast address from a socket without this option.
    EXPECT_EQ(optionOf(broadcast->socketFD(), SOL_SOCKET, SO_BROADCAST), 1);
    EXPECT_EQ(optionOf(unicast->socketFD(), SOL_SOCKET, SO_BROADCAST), 0);
}

TEST(NetworkSocket, DataLengthsAtTheLimits) {
    LoopbackPair p;
    ASSERT_TRUE(p.receiver && p.sender);
    EXPECT_FALSE(p.sender->sendData(KsBytes{}));
    EXPECT_FALSE(p.sender->sendData(bytes(549)));
    // A zero wait is enough, as a datagram sent over loopback would already be in the queue.
    EXPECT_FALSE(p.receiver->receiveData(0)) << "a refused datagram was sent";
    EXPECT_TRUE(p.sender->sendData(bytes(548)));
    auto got = p.receiver->receiveData(1);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, bytes(548));
}

TEST(NetworkSocket, LongerDatagramsAreCut) {
    LoopbackPair p;
    ASSERT_TRUE(p.receiver);
    // A peer that is not ours sends 600 bytes.
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    // Built by hand on a plain socket, because sendData refuses anything over 548 bytes.
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(p.port);
    to.sin_addr.s_addr = htonl(kLoopback);
    KsBytes big = bytes(600);
    ASSERT_EQ(::sendto(fd, big.data(), big.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 600);
    ::close(fd);
    auto got = p.receiver->receiveData(1);
    ASSERT_TRUE(got);
    // The first 548 bytes are kept and the other 52 are lost; they do not come back as a second
    // datagram.
    EXPECT_EQ(*got, KsBytes(big.begin(), big.begin() + 548));
}

TEST(NetworkSocket, StringsTravelAsUTF32BigEndian) {
    LoopbackPair p;
    ASSERT_TRUE(p.receiver && p.sender);
    ASSERT_TRUE(p.sender->sendString("h\xC3\xA9\xF0\x9F\x98\x80"));  // h, é, U+1F600
    auto raw = p.receiver->receiveData(1);
    ASSERT_TRUE(raw);
    // Four bytes a character with the highest first: U+1F600 becomes 00 01 F6 00.
    EXPECT_EQ(*raw, (KsBytes{0, 0, 0, 'h', 0, 0, 0, 0xE9, 0, 1, 0xF6, 0}));

    // 137 characters of four bytes fill the 548 bytes exactly; one more would need 552.
    std::string longest(137, 'x');
    EXPECT_TRUE(p.sender->sendString(longest));
    EXPECT_EQ(p.receiver->receiveString(1), longest);
    // The socket refuses a string that is too long; the cutting seen with the broadcaster patch
    // does not happen at this level.
    EXPECT_FALSE(p.sender->sendString(longest + "x"));
    EXPECT_FALSE(p.sender->sendString("\xED\xA0\x80")) << "a lone surrogate has no UTF-32 form";
    EXPECT_FALSE(p.receiver->receiveData(0));
}

TEST(NetworkSocket, BytesThatAreNotTextGiveNoString) {
    LoopbackPair p;
    ASSERT_TRUE(p.receiver && p.sender);
    // Three ways to fail: six bytes are no multiple of four, 0x110000 lies beyond the last code
    // point 0x10FFFF, and 0xD800 is a surrogate.
    for (const KsBytes& bad : {KsBytes{0, 0, 0, 'a', 0, 0}, KsBytes{0, 0x11, 0, 0}, KsBytes{0, 0, 0xD8, 0}}) {
        ASSERT_TRUE(p.sender->sendData(bad));
        EXPECT_FALSE(p.receiver->receiveString(1));
    }
    // Each refused datagram is taken off the queue and counted once.
    EXPECT_EQ(p.receiver->droppedCount(), 3u);
}

TEST(NetworkSocket, TimeOuts) {
    LoopbackPair p;
    ASSERT_TRUE(p.receiver);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(p.receiver->receiveData(0));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(p.receiver->receiveData(0.3));
    auto waited = std::chrono::steady_clock::now() - start;
    // The 10 ms below the 300 asked for allow for timer rounding, and the second above it for a
    // busy machine.
    EXPECT_GE(waited, std::chrono::milliseconds(290));
    EXPECT_LT(waited, std::chrono::milliseconds(1300));
}

TEST(NetworkSocket, TwoReceiversShareAPort) {
    uint16_t port = freeUDPPort();
    auto a = VXDatagramReceiver::create(port);
    auto b = VXDatagramReceiver::create(port);
    // Both sockets are open at once on the same port and address, which a plain second bind would
    // be refused.
    EXPECT_TRUE(a && b);
    ASSERT_TRUE(a);
    sockaddr_in at{};
    socklen_t len = sizeof at;
    ASSERT_EQ(getsockname(a->socketFD(), reinterpret_cast<sockaddr*>(&at), &len), 0);
    // Made without an address, the receiver listens on all interfaces. The system keeps the
    // address in network byte order, hence htonl.
    EXPECT_EQ(at.sin_addr.s_addr, htonl(INADDR_ANY));
}

TEST(NetworkSocket, SendersOutsideTheAllowListAreDropped) {
    LoopbackPair p;
    ASSERT_TRUE(p.receiver && p.sender);
    p.receiver->setAllowedSenders({0x0A000001});
    ASSERT_TRUE(p.sender->sendData(bytes(8)));
    EXPECT_FALSE(p.receiver->receiveData(1));
    EXPECT_EQ(p.receiver->droppedCount(), 1u);
    // The same sender now gets through, so a change to the list takes effect on a socket already
    // in use.
    p.receiver->setAllowedSenders({kLoopback});
    ASSERT_TRUE(p.sender->sendData(bytes(8)));
    uint32_t from = 0;
    EXPECT_EQ(p.receiver->receiveData(1, &from), bytes(8));
    // The sender's address is given in host byte order, so it compares directly with kLoopback.
    EXPECT_EQ(from, kLoopback);
}
