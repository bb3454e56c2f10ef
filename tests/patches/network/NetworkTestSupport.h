#pragma once
// Helpers of the network patch tests: free loopback ports, and network namespaces made by the test
// itself, so that broadcast and multicast never leave the machine. Making a namespace needs root
// (as here and in CI); where none can be made the tests that need one skip and say why.

#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestSupport.h"

namespace vxtest {

inline constexpr uint32_t kLoopback = 0x7F000001;      // 127.0.0.1
inline constexpr uint32_t kDefaultGroup = 0xE1000000;  // 225.0.0.0

// A UDP port that nothing on 127.0.0.1 uses right now (the system's choice of a free one), so
// that tests running at the same time do not share datagrams.
inline uint16_t freeUDPPort() {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(kLoopback);
    socklen_t len = sizeof a;
    uint16_t port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0) ::close(fd);
    return port;
}

// Whether this process can make network namespaces (as root can, where a container lets it); when
// not, `why` says what stopped it. Tried once per process.
inline bool networkNamespacesAvailable(std::string* why = nullptr) {
    static const std::string reason = [] {
        const std::string name = "vxt" + std::to_string(::getpid()) + "-probe";
        std::string out;
        if (runCommand("ip netns add " + name + " 2>&1", &out) != 0) return "ip netns add: " + out;
        runCommand("ip netns del " + name + " 2>/dev/null");
        return std::string();
    }();
    if (why) *why = reason;
    return reason.empty();
}

// Skips the test where network namespaces cannot be made (without root, say), with the reason.
#define VX_SKIP_WITHOUT_NETWORK_NAMESPACES()                                                         \
    do {                                                                                             \
        std::string whyNot;                                                                          \
        if (!vxtest::networkNamespacesAvailable(&whyNot))                                            \
            GTEST_SKIP() << "cannot make a network namespace (needs root and iproute2): " << whyNot; \
    } while (0)

// A named network namespace that lives as long as the object. `ok()` is false (and the test has
// failed with the reason) when it could not be made.
class NetNamespace {
public:
    explicit NetNamespace(std::string tag) {
        static std::atomic<int> counter{0};
        name_ = "vxt" + std::to_string(::getpid()) + "-" + tag + std::to_string(counter++);
        std::string out;
        if (runCommand("ip netns add " + name_ + " 2>&1", &out) != 0) {
            ADD_FAILURE() << "cannot make a network namespace (needs root and iproute2): " << out;
            name_.clear();
            return;
        }
        fd_ = ::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) ADD_FAILURE() << "cannot open the network namespace " << name_;
        run("ip link set lo up");
    }
    ~NetNamespace() {
        if (fd_ >= 0) ::close(fd_);
        if (!name_.empty()) runCommand("ip netns del " + name_ + " 2>/dev/null");
    }
    NetNamespace(const NetNamespace&) = delete;
    NetNamespace& operator=(const NetNamespace&) = delete;

    bool ok() const { return fd_ >= 0 && failed_.empty(); }
    const std::string& name() const { return name_; }
    int fd() const { return fd_; }

    // Runs an `ip` command inside the namespace ("ip link ..." becomes "ip -n NAME link ...");
    // a failure fails the test.
    void run(const std::string& ipCommand) {
        if (name_.empty()) return;
        std::string command = "ip -n " + name_ + ipCommand.substr(2);
        std::string out;
        if (runCommand(command + " 2>&1", &out) != 0) {
            failed_ = command + ": " + out;
            ADD_FAILURE() << "cannot set up the network namespace: " << failed_;
        }
    }

    // Loopback carries multicast and is the default route, so that the default group and the
    // limited broadcast address reach every socket of the namespace.
    void routeEverythingThroughLoopback() {
        run("ip link set lo multicast on");
        run("ip route add 224.0.0.0/4 dev lo");
        run("ip route add default dev lo");
    }

private:
    std::string name_;
    std::string failed_;
    int fd_ = -1;
};

// While it lives, sockets made on this thread belong to `ns`.
class InNamespace {
public:
    explicit InNamespace(const NetNamespace& ns) {
        saved_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        entered_ = saved_ >= 0 && ns.fd() >= 0 && ::setns(ns.fd(), CLONE_NEWNET) == 0;
        if (!entered_) ADD_FAILURE() << "cannot enter the network namespace " << ns.name();
    }
    ~InNamespace() {
        if (entered_ && ::setns(saved_, CLONE_NEWNET) != 0) std::abort();
        if (saved_ >= 0) ::close(saved_);
    }
    InNamespace(const InNamespace&) = delete;
    InNamespace& operator=(const InNamespace&) = delete;

private:
    int saved_ = -1;
    bool entered_ = false;
};

// Several namespaces on one Ethernet segment: a bridge in a hub namespace and one veth pair to
// each peer, whose address is 10.77.0.(index + 1)/24 and whose interface carries multicast and
// the default route.
class NetSegment {
public:
    explicit NetSegment(int peers) : hub_("hub") {
        hub_.run("ip link add br0 type bridge");
        hub_.run("ip link set br0 up");
        for (int i = 0; i < peers; ++i) {
            peers_.push_back(std::make_unique<NetNamespace>("peer"));
            NetNamespace& p = *peers_.back();
            if (!p.ok() || !hub_.ok()) return;
            std::string port = "vp" + std::to_string(i);
            hub_.run("ip link add " + port + " type veth peer name eth0 netns " + p.name());
            hub_.run("ip link set " + port + " master br0");
            hub_.run("ip link set " + port + " up");
            p.run("ip addr add 10.77.0." + std::to_string(i + 1) + "/24 dev eth0");
            p.run("ip link set eth0 up");
            p.run("ip route add 224.0.0.0/4 dev eth0");
            p.run("ip route add default dev eth0");
        }
    }
    bool ok() const {
        if (!hub_.ok()) return false;
        for (auto& p : peers_)
            if (!p->ok()) return false;
        return true;
    }
    NetNamespace& peer(size_t i) { return *peers_[i]; }
    size_t size() const { return peers_.size(); }

private:
    NetNamespace hub_;
    std::vector<std::unique_ptr<NetNamespace>> peers_;
};

}  // namespace vxtest
