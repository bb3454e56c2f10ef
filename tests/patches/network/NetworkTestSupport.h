#pragma once
// Helpers of the network patch tests: free loopback ports, and network namespaces made by the test
// itself, so that broadcast and multicast never leave the machine. Making a namespace needs root
// (as here and in CI); where none can be made (without root, in most containers) the tests that
// need one skip and say why. The namespaces are held by descriptors only: nothing is mounted.

#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// Starts a peer program with its standard output in `outputPath`; the process id, or -1.
inline pid_t spawnWithOutput(const std::vector<std::string>& argv, const std::string& outputPath) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!std::freopen(outputPath.c_str(), "w", stdout)) _exit(126);
        ::execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// Ends a process spawnWithOutput started and reaps it.
inline void stopProcess(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

// A new network namespace, held by the descriptor answered, or -1 with what stopped it in `why`.
// A short-lived thread of its own makes it, so that no thread of the test changes namespace; no
// file names it, so nothing is mounted, and it goes away when its last descriptor closes.
inline int makeNetworkNamespace(std::string* why) {
    int fd = -1;
    std::string failed;
    std::thread([&] {
        if (::unshare(CLONE_NEWNET) != 0)
            failed = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
        else if ((fd = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) < 0)
            failed = std::string("/proc/thread-self/ns/net: ") + std::strerror(errno);
    }).join();
    if (why) *why = failed;
    return fd;
}

// While it lives, the calling thread, and the commands and sockets it starts, are in the network
// namespace of `fd`.
class InNamespaceOf {
public:
    explicit InNamespaceOf(int fd) {
        saved_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        entered_ = saved_ >= 0 && fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
    }
    ~InNamespaceOf() {
        if (entered_ && ::setns(saved_, CLONE_NEWNET) != 0) std::abort();
        if (saved_ >= 0) ::close(saved_);
    }
    bool entered() const { return entered_; }
    InNamespaceOf(const InNamespaceOf&) = delete;
    InNamespaceOf& operator=(const InNamespaceOf&) = delete;

private:
    int saved_ = -1;
    bool entered_ = false;
};

// Whether this process can make network namespaces and set them up with `ip` (as root can, where
// a container lets it); when not, `why` says what stopped it. Tried once per process.
inline bool networkNamespacesAvailable(std::string* why = nullptr) {
    static const std::string reason = [] {
        std::string failed;
        int fd = makeNetworkNamespace(&failed);
        if (fd < 0) return failed;
        std::string out;
        {
            InNamespaceOf in(fd);
            if (!in.entered())
                failed = std::string("setns: ") + std::strerror(errno);
            else if (runCommand("ip link set lo up 2>&1", &out) != 0)
                failed = "ip link set lo up: " + (out.empty() ? std::string("iproute2 is missing") : out);
        }
        ::close(fd);
        return failed;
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

// A network namespace that lives as long as the object. `ok()` is false (and the test has failed
// with the reason) when it could not be made or set up.
class NetNamespace {
public:
    explicit NetNamespace(std::string tag) : name_(std::move(tag)) {
        std::string why;
        fd_ = makeNetworkNamespace(&why);
        if (fd_ < 0) {
            ADD_FAILURE() << "cannot make the network namespace " << name_ << ": " << why;
            return;
        }
        run("ip link set lo up");
    }
    ~NetNamespace() {
        if (fd_ >= 0) ::close(fd_);
    }
    NetNamespace(const NetNamespace&) = delete;
    NetNamespace& operator=(const NetNamespace&) = delete;

    bool ok() const { return fd_ >= 0 && failed_.empty(); }
    const std::string& name() const { return name_; }
    int fd() const { return fd_; }
    // The namespace as a path that `ip ... netns PATH` takes.
    std::string path() const { return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd_); }

    // Runs an `ip` command inside the namespace; a failure fails the test.
    void run(const std::string& ipCommand) {
        if (fd_ < 0) return;
        std::string out;
        InNamespaceOf in(fd_);
        if (!in.entered()) {
            failed_ = ipCommand + ": cannot enter the namespace";
        } else if (runCommand(ipCommand + " 2>&1", &out) != 0) {
            failed_ = ipCommand + ": " + out;
        } else {
            return;
        }
        ADD_FAILURE() << "cannot set up the network namespace " << name_ << ": " << failed_;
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
    explicit InNamespace(const NetNamespace& ns) : in_(ns.fd()) {
        if (!in_.entered()) ADD_FAILURE() << "cannot enter the network namespace " << ns.name();
    }

private:
    InNamespaceOf in_;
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
            hub_.run("ip link add " + port + " type veth peer name eth0 netns " + p.path());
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
