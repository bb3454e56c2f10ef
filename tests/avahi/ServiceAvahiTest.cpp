// The service browser against a real avahi daemon, on a private system bus of the test's own.
// Needs root (as here and in CI: the daemon keeps its pid file and socket in /run, a private one
// in a mount namespace of its own where one can be made) and the avahi daemon and tools; without
// root the test skips, and a part that cannot start fails the test with its name.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "patches/services/VXAhoyraServices.h"
#include "tests/patches/services/ServiceTestSupport.h"
#include "tests/support/TestSupport.h"

extern char** environ;

namespace {

using Names = std::vector<std::string>;

// A child process started directly (no shell), ended by its own id.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::string& log) {
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    bool started() const { return pid_ > 0; }
    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        return true;
    }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

template <class F>
bool within(double seconds, F&& f) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return f();
}

// A private system bus and an avahi daemon on it, for the life of the object.
class AvahiRig {
public:
    AvahiRig() {
        const std::string d = dir_.str();
        vxtest::writeFile(d + "/bus.conf",
                          "<busconfig><type>system</type><listen>unix:path=" + d +
                              "/bus.sock</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                              "<allow user=\"*\"/><allow own=\"*\"/><allow send_type=\"method_call\"/>"
                              "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>");
        vxtest::writeFile(d + "/avahi.conf",
                          "[server]\nuse-ipv4=yes\nuse-ipv6=no\nenable-dbus=yes\n[publish]\npublish-hinfo=no\n"
                          "publish-workstation=no\n");
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + d + "/bus.sock").c_str(), 1);
        ::setenv("AVAHI_COMPAT_NOWARN", "1", 1);
        bus_ = std::make_unique<Child>(Names{"dbus-daemon", "--nofork", "--config-file=" + d + "/bus.conf"},
                                       d + "/bus.log");
        if (!bus_->started() || !within(5, [&] { return std::filesystem::exists(d + "/bus.sock"); })) {
            failure_ = "dbus-daemon could not start: " + vxtest::readFile(d + "/bus.log");
            return;
        }
        // The daemon's pid file and socket have fixed names in /run: where a mount namespace can be
        // made, the daemon gets a /run/avahi-daemon of its own, so that runs at the same time (and
        // a daemon of the system) do not keep each other from starting.
        Names daemon{"avahi-daemon", "--no-drop-root", "--no-chroot", "--no-rlimits", "-f", d + "/avahi.conf"};
        if (vxtest::runCommand("unshare --mount true 2>/dev/null") == 0) {
            std::string command =
                "mkdir -p /run/avahi-daemon && mount -t tmpfs -o mode=0755 tmpfs /run/avahi-daemon && exec";
            for (const std::string& word : daemon) command += " '" + word + "'";
            daemon = Names{"unshare", "--mount", "--propagation", "private", "sh", "-c", command};
        }
        daemon_ = std::make_unique<Child>(daemon, d + "/avahi.log");
        if (!daemon_->started() ||
            !within(10,
                    [&] {
                        return vxtest::readFile(d + "/avahi.log").find("Server startup complete") !=
                                   std::string::npos ||
                               !daemon_->running();
                    }) ||
            !daemon_->running()) {
            failure_ = "avahi-daemon could not start: " + vxtest::readFile(d + "/avahi.log");
        }
    }
    ~AvahiRig() {
        publishers_.clear();
        daemon_.reset();
        bus_.reset();
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    const std::string& failure() const { return failure_; }
    // Announces a service until withdraw(index); answers its index.
    size_t publish(const std::string& name, const std::string& type) {
        publishers_.push_back(
            std::make_unique<Child>(Names{"avahi-publish", "-s", name, type, "4242"}, dir_.str() + "/publish.log"));
        EXPECT_TRUE(publishers_.back()->started()) << "avahi-publish could not start";
        return publishers_.size() - 1;
    }
    void withdraw(size_t index) { publishers_.at(index)->stop(); }

private:
    vxtest::TempDir dir_;
    std::unique_ptr<Child> bus_, daemon_;
    std::vector<std::unique_ptr<Child>> publishers_;
    std::string failure_;
};

Names names(const VXStructure* s) {
    Names out;
    for (size_t i = 0; s && i < s->count(); ++i) out.push_back(s->memberAtIndex(i).stringValue());
    return out;
}

}  // namespace

TEST(ServiceAvahi, TheListFollowsPublishedServices) {
    if (::geteuid() != 0) GTEST_SKIP() << "the avahi daemon needs root for its pid file and socket in /run";
    AvahiRig avahi;
    ASSERT_EQ(avahi.failure(), "");
    const std::string type = "_vxt" + std::to_string(::getpid() % 10000) + "._tcp";
    ValueRig rig;
    auto* services = rig.add<VXAhoyraServices>();
    services->setServiceType(type + ".");
    rig.probe(services->outputServices);
    double t = 0;
    rig.frame(t);
    ASSERT_TRUE(services->isBrowsing());
    auto listed = [&] { return names(services->outputServices->structureValue()); };

    size_t first = avahi.publish("Vexilo Probe One", type);
    EXPECT_TRUE(vxtest::renderUntil(
        rig, t, [&] { return listed() == Names{"Vexilo Probe One"}; }, 15))
        << testing::PrintToString(listed());
    size_t second = avahi.publish("Vexilo Probe Two", type);
    EXPECT_TRUE(vxtest::renderUntil(
        rig, t,
        [&] {
            return listed() == Names{"Vexilo Probe One", "Vexilo Probe Two"};
        },
        15))
        << testing::PrintToString(listed());
    avahi.withdraw(first);
    EXPECT_TRUE(vxtest::renderUntil(
        rig, t, [&] { return listed() == Names{"Vexilo Probe Two"}; }, 15))
        << testing::PrintToString(listed());
    avahi.withdraw(second);
    EXPECT_TRUE(vxtest::renderUntil(
        rig, t, [&] { return !services->outputServices->structureValue(); }, 15))
        << testing::PrintToString(listed());
    rig.context->stopRenderingPatch(rig.root.get());
}
