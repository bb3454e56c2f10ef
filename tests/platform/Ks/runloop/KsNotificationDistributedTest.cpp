/*
 * Exercises a notification center that carries posts between processes of one user through a Unix
 * socket in a bus folder. The delivery tests add an observer first, then post or connect from a
 * forked child or from the test itself, and pump the current run loop until the observer has noted
 * something. Children answer through their exit status, which the parent reads with waitChild and
 * compares with 0. The frame and fallback-folder tests call the center's static functions directly
 * and need no listener.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/Ks/core/KsException.h"
#include "platform/Ks/core/KsLog.h"
#include "platform/Ks/runloop/KsDistributedNotificationCenter.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "tests/support/TestSupport.h"

namespace {

double now() { return detail::absoluteTimeNow(); }

const char* const kTrackName = "com.vexilo.VXVisualizer.TrackInformation";

// Runs the calling thread's loop until `done` or ten seconds.
using vxtest::runLoopUntil;

// Forks a process that runs `body` and exits with its answer (0 = success).
template <class Fn>
pid_t forkChild(Fn body) {
    // The child leaves through _exit, so it runs no exit handlers and flushes no buffers copied
    // from the parent, and the test runner's own state stays untouched. What the body captured by
    // reference is the child's copy; its changes do not reach the parent. A failed fork returns -1
    // to the caller, because just 0 selects the child's branch.
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    return pid;
}

// The same for a body that runs a run loop. The forking thread keeps the parent's main run loop
// when an earlier test made it, and that loop belongs to a thread the child does not have: the
// body then runs on a thread of the child's own (which the thread sanitizer does not allow after
// a fork, so only then).
template <class Fn>
pid_t forkChildWithRunLoop(Fn body) {
    return forkChild([&] {
        if (KsRunLoop::current().isCurrent()) return body();
        // The extra thread writes status and the join comes before the read, so the plain int
        // needs no lock and the captured body outlives its use.
        int status = 1;
        std::thread([&] { status = body(); }).join();
        return status;
    });
}

// Blocks until the child ends. A normal exit gives the body's own number, so a body returning 3
// yields 3. A child killed by a signal yields 100, which lies outside the codes 0 to 6 the bodies
// use.
int waitChild(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

}  // namespace

TEST(KsNotificationDistributedThreads, ReachesAnotherProcessOfTheUser) {
    vxtest::TempDir dir;
    const std::string bus = dir.str() + "/vexilo-notify";
    auto center = makeRef<KsDistributedNotificationCenter>(bus);
    std::vector<std::string> received;
    KsDictionary info;
    int observer = 0;
    // The address of the local int identifies the observer and is handed to removeObserver later.
    // The name given here filters: posts under another name must not reach the callback.
    ASSERT_TRUE(center->addObserver(
        &observer, std::string(kTrackName), std::nullopt,
        [&](const std::string& name, const std::optional<std::string>& object, const std::optional<KsDictionary>& ui) {
            // Deliveries are expected on the thread that owns the loop, which is why the callback
            // may touch received and info without a lock.
            EXPECT_TRUE(KsRunLoop::current().isCurrent());
            received.push_back(name + "/" + object.value_or("-"));
            if (ui) info = *ui;
        }));
    // lstat looks at the entries themselves and follows no link. Masking with 0777 drops the file
    // type bits, leaving 0700 for the folder and 0600 for the socket.
    struct stat st {};
    ASSERT_EQ(lstat(bus.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(lstat(center->socketPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    pid_t child = forkChild([&] {
        Ref<KsDistributedNotificationCenter> made = makeRef<KsDistributedNotificationCenter>(bus);
        KsDistributedNotificationCenter& poster = *made;
        KsDictionary track{{"name", "Song"},
                           {"duration", 215.5},
                           {"track", 3},
                           {"tags", KsArray{"a", true}},
                           {"art", KsValue::data("\x01\x02", 2)}};
        // The post under the other name goes first. If the name filter failed, it would show up in
        // received ahead of the track post and break the comparison with exactly one entry below.
        bool ok = poster.post("Ignored", std::nullopt, std::nullopt, true) &&
                  poster.post(kTrackName, std::string("player"), track, true);
        return ok ? 0 : 1;
    });
    ASSERT_GT(child, 0);
    // The child is awaited before this thread pumps its loop, so its posts have to succeed while
    // the receiving loop stands still. The notification then waits for runLoopUntil to pick it up.
    EXPECT_EQ(waitChild(child), 0);
    EXPECT_TRUE(runLoopUntil([&] { return !received.empty(); }));
    EXPECT_EQ(received, (std::vector<std::string>{std::string(kTrackName) + "/player"}));
    // Each fallback is a value that fails its comparison, so a missing key is reported as a
    // mismatch instead of dereferencing null. The track check also shows that the integer 3
    // arrives as SInt32 and is not widened to a floating-point number.
    EXPECT_EQ(info.findString("name") ? *info.findString("name") : "", "Song");
    EXPECT_EQ(info.findDouble("duration").value_or(0), 215.5);
    EXPECT_EQ(info.find("track") ? info.find("track")->numberType() : KsNumberType::Float64, KsNumberType::SInt32);
    EXPECT_EQ(info.findArray("tags") ? info.findArray("tags")->size() : 0u, 2u);
    EXPECT_EQ(info.findData("art") ? info.findData("art")->size() : 0u, 2u);

    // This process's own post arrives too; after removal nothing does.
    received.clear();
    EXPECT_TRUE(center->post(kTrackName));
    EXPECT_TRUE(runLoopUntil([&] { return !received.empty(); }));
    EXPECT_EQ(received, (std::vector<std::string>{std::string(kTrackName) + "/-"}));
    center->removeObserver(&observer);
    received.clear();
    EXPECT_TRUE(center->post(kTrackName));
    // An absence cannot be waited for, so the loop runs for a tenth of a second to give a wrongly
    // delivered post the time to appear. The post itself still answers true with the observer
    // gone.
    KsRunLoop::current().runMode(KsDefaultRunLoopMode, now() + 0.1);
    EXPECT_TRUE(received.empty());
    // Two different refusals: a pointer value has no meaning in another process and raises, while
    // a post that is too large answers false. The name alone has kMaxFrameSize characters, so with
    // the bytes around it the frame passes the limit.
    EXPECT_THROW(center->post("N", std::nullopt, KsDictionary{{"bad", KsValue::pointer(nullptr)}}), KsException);
    EXPECT_FALSE(center->post(std::string(KsDistributedNotificationCenter::kMaxFrameSize, 'x')));
}

TEST(KsNotificationDistributedThreads, RefusesOtherUsersAndFoldersOthersCanEnter) {
    vxtest::TempDir dir;
    // A bus folder that others may enter is not used.
    const std::string open = dir.str() + "/open";
    ASSERT_EQ(mkdir(open.c_str(), 0777), 0);
    // mkdir subtracts the umask, so with 022 the folder would come out as 0755. The chmod sets the
    // bits the test is about whatever the umask is.
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    Ref<KsDistributedNotificationCenter> made = makeRef<KsDistributedNotificationCenter>(open);
    KsDistributedNotificationCenter& refused = *made;
    int observer = 0;
    EXPECT_FALSE(refused.addObserver(&observer, std::nullopt, std::nullopt, [](auto&&...) {}));
    EXPECT_FALSE(refused.post("N"));

    // The skip returns from the test here, after the open-folder checks have run; those need no
    // special rights.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const std::string bus = dir.str() + "/bus";
    auto center = makeRef<KsDistributedNotificationCenter>(bus);
    std::vector<std::string> received;
    ASSERT_TRUE(center->addObserver(&observer, std::nullopt, std::nullopt,
                                    [&](const std::string& name, auto&&...) { received.push_back(name); }));
    // Let another user reach the socket, so that only the peer check stands in the way.
    ASSERT_EQ(chmod(dir.str().c_str(), 0755), 0);
    // Opened after addObserver has succeeded, since a folder with these bits is refused at that
    // point, as the first half of the test shows.
    ASSERT_EQ(chmod(bus.c_str(), 0777), 0);
    ASSERT_EQ(chmod(center->socketPath().c_str(), 0777), 0);
    const std::string socketPath = center->socketPath();
    pid_t child = forkChild([&] {
        // The group goes first: once the user is changed, the process no longer has the right to
        // change its group. A failure of either ends the child with 2.
        if (setgid(65534) != 0 || setuid(65534) != 0) return 2;
        std::string frame;
        // The frame is built by hand and written straight to the socket, so the sender does not
        // pass through the checks post makes on the folder. What is tested is the receiving side.
        KsDistributedNotificationCenter::encodeFrame({"FromNobody", std::nullopt, std::nullopt, true}, &frame);
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 3;
        ssize_t n = send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
        close(fd);
        // Both a complete send and a failed one are fine, because the listener may already have
        // closed the connection. MSG_NOSIGNAL turns that case into an error return; a SIGPIPE
        // would kill the child and make waitChild report 100. A partial send gives 4.
        return n == static_cast<ssize_t>(frame.size()) || n < 0 ? 0 : 4;
    });
    EXPECT_EQ(waitChild(child), 0);
    // The owner's own post needs the folder private again.
    ASSERT_EQ(chmod(bus.c_str(), 0700), 0);
    EXPECT_TRUE(center->post("FromOwner"));
    EXPECT_TRUE(runLoopUntil([&] { return !received.empty(); }));
    // The stranger's frame was sent before the owner's post. The extra run leaves time for it to
    // turn up late, and the comparison then demands that FromOwner is the sole entry.
    KsRunLoop::current().runMode(KsDefaultRunLoopMode, now() + 0.1);
    EXPECT_EQ(received, (std::vector<std::string>{"FromOwner"}));
}

TEST(KsNotificationDistributed, MalformedFramesAreRefused) {
    std::string good;
    ASSERT_TRUE(KsDistributedNotificationCenter::encodeFrame(
        {"N", std::string("o"), KsDictionary{{"k", KsArray{1, "s"}}}, false}, &good));
    // decodeFrame takes the body without the four bytes that encodeFrame puts in front of it. The
    // cases below count from here: bytes 0 to 3 are the magic and byte 4 is the version.
    const std::string body = good.substr(4);
    auto decode = [](const std::string& b) {
        KsDistributedNotificationCenter::Frame f;
        return KsDistributedNotificationCenter::decodeFrame(reinterpret_cast<const uint8_t*>(b.data()), b.size(), &f);
    };
    // The untouched body has to decode, otherwise the refusals below would prove nothing.
    EXPECT_TRUE(decode(body));
    // The first cases damage the good body in one place each; the later ones are written out by
    // hand. The huge count is followed by no data at all, so the decoder has to refuse it by what
    // is left to read and not trust the number.
    struct Case {
        const char* what;
        // Literals with zero bytes are given with their length, because a conversion from a plain
        // literal stops at the first zero. They are also split where a hex escape meets a letter
        // such as d, which the compiler would otherwise read as another digit of the escape.
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"wrong magic", "XXDN" + body.substr(4)},
        {"wrong version", body.substr(0, 4) + '\x02' + body.substr(5)},
        {"truncated", body.substr(0, body.size() - 1)},
        {"trailing bytes", body + "x"},
        {"huge count", std::string("VXDN\x01\x00", 6) + std::string("\x00\x00\x00\x01N\x00\x01", 7) +
                           std::string("d\xff\xff\xff\xff", 5)},
        {"unknown tag", std::string("VXDN\x01\x00", 6) + std::string("\x00\x00\x00\x01N\x00\x01", 7) + "q"},
        {"user info not a dictionary",
         std::string("VXDN\x01\x00", 6) + std::string("\x00\x00\x00\x01N\x00\x01", 7) + std::string("b\x01", 2)},
    };
    for (const Case& c : cases) EXPECT_FALSE(decode(c.bytes)) << c.what;
    // Arrays nested in one another: fine up to the depth limit, refused beyond it.
    auto nested = [](int depth) {
        std::string b = std::string("VXDN\x01\x00", 6) + std::string("\x00\x00\x00\x01N\x00\x01", 7) + "d" +
                        std::string("\x00\x00\x00\x01\x00\x00\x00\x01k", 9);
        // Each turn opens one more array holding a single element, adding five bytes, so depth 10
        // adds 50. The value appended after the loop is the innermost element, which keeps the
        // frame complete: depth alone is what makes it unacceptable.
        for (int i = 0; i < depth; ++i) b += "a" + std::string("\x00\x00\x00\x01", 4);
        return b + std::string("b\x01", 2);
    };
    // Depth 10 must pass and 40 must fail. The exact limit is not pinned, so it can move between
    // the two without touching this test.
    EXPECT_TRUE(decode(nested(10)));
    EXPECT_FALSE(decode(nested(40)));
}

namespace {

// Returns a connected descriptor that the caller must close, or -1 with nothing left open.
// snprintf cuts a path longer than sun_path instead of writing past the array.
int connectTo(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Whether the listener has closed its end: a read finds the end of the stream.
bool closedByPeer(int fd) {
    // Waits up to two seconds for something to read. A recv of 0 is the end of the stream; waiting
    // data gives 1 and an error gives -1, and both count as not closed, as does a timeout.
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, 2000) <= 0) return false;
    char byte;
    return recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

}  // namespace

TEST(KsNotificationDistributedThreads, IdleAndSurplusConnectionsAreClosedAndPostsStillArrive) {
    vxtest::TempDir dir;
    const std::string bus = dir.str() + "/vexilo-notify";
    auto center = makeRef<KsDistributedNotificationCenter>(bus);
    // Shortened so that the held connections run out of idle time while closedByPeer is still
    // waiting on them.
    center->setIdleTimeoutForTesting(300);
    std::vector<std::string> received;
    int observer = 0;
    ASSERT_TRUE(center->addObserver(&observer, std::nullopt, std::nullopt,
                                    [&](const std::string& name, auto&&...) { received.push_back(name); }));
    // One process holding many idle connections: those beyond its share are closed at once.
    std::vector<int> held;
    // connect succeeds for the surplus too, because the kernel completes it from the listen queue
    // before the listener accepts. The refusal is therefore visible just as an end of stream on a
    // later read, not as a failed connect.
    for (size_t i = 0; i < KsDistributedNotificationCenter::kMaxConnectionsPerPeer + 4; ++i) {
        int fd = connectTo(center->socketPath());
        ASSERT_GE(fd, 0);
        held.push_back(fd);
    }
    size_t closed = 0;
    // Connections are counted in the order they were made, so the surplus are the last four: with
    // a share of 8, that would be indexes 8 to 11 of 12.
    for (size_t i = KsDistributedNotificationCenter::kMaxConnectionsPerPeer; i < held.size(); ++i)
        closed += closedByPeer(held[i]);
    EXPECT_EQ(closed, 4u);
    // The others are closed once idle, which frees the process's share for its next posts.
    for (size_t i = 0; i < KsDistributedNotificationCenter::kMaxConnectionsPerPeer; ++i)
        EXPECT_TRUE(closedByPeer(held[i])) << i;
    for (int fd : held) close(fd);
    EXPECT_TRUE(center->post("AfterTheCrowd"));
    EXPECT_TRUE(runLoopUntil([&] { return !received.empty(); }));
    EXPECT_EQ(received, (std::vector<std::string>{"AfterTheCrowd"}));
}

TEST(KsNotificationDistributed, AFallbackBusFolderOfAnotherUserIsReportedNotUsed) {
    vxtest::TempDir dir;
    std::vector<std::string> logged;
    KsLogSetCapture([&](KsLogLevel, const std::string& text) { logged.push_back(text); });
    // One state of the folder before the call. Mode 0 means the folder is not created beforehand,
    // so the function meets a missing path; reason is a piece of the expected log text and stays
    // empty for usable folders.
    struct Case {
        const char* name;
        mode_t mode;
        uid_t owner;
        bool usable;
        const char* reason;
    } cases[] = {
        {"fresh", 0, getuid(), true, ""},
        {"own", 0700, getuid(), true, ""},
        {"stranger's", 0700, vxtest::kStrangerUid, false, "belongs to user 4242"},
        {"open", 0755, getuid(), false, "others may enter it"},
    };
    std::vector<std::string> leftOut;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Giving a folder to another user needs rights an ordinary user lacks. The case is noted
        // and passed over so that the others still run.
        if (c.owner == vxtest::kStrangerUid && !vxtest::canGiveFilesAway()) {
            leftOut.push_back(c.name);
            continue;
        }
        logged.clear();
        std::string base = dir.str() + "/" + c.name;
        if (c.mode) {
            ASSERT_EQ(mkdir(base.c_str(), c.mode), 0);
            ASSERT_EQ(chmod(base.c_str(), c.mode), 0);
            // A group of -1 leaves the group as it is. For the cases owned by the current user the
            // call changes nothing.
            ASSERT_EQ(chown(base.c_str(), c.owner, gid_t(-1)), 0);
        }
        EXPECT_EQ(KsDistributedNotificationCenter::ensureFallbackBase(base), c.usable);
        if (c.usable) {
            EXPECT_TRUE(logged.empty());
        } else {
            ASSERT_EQ(logged.size(), 1u);
            EXPECT_NE(logged[0].find(base), std::string::npos) << logged[0];
            EXPECT_NE(logged[0].find(c.reason), std::string::npos) << logged[0];
            EXPECT_NE(logged[0].find("XDG_RUNTIME_DIR"), std::string::npos) << logged[0];
        }
    }
    // The capture refers to the local vector, so it is taken out before that vector goes. It also
    // has to precede the skip below, which returns from the test.
    KsLogSetCapture(nullptr);
    if (!leftOut.empty()) GTEST_SKIP() << vxtest::casesNeedingRoot(leftOut);
}

TEST(KsNotificationDistributedThreads, AListenerOutOfDescriptorsRestsInsteadOfSpinning) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' own checks need descriptors the test takes away";
#endif
    vxtest::TempDir dir;
    const std::string bus = dir.str() + "/vexilo-notify";
    // The pipe carries the socket path from child to parent and doubles as the signal that the
    // child has lowered its limit, so the parent does not connect earlier.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = forkChildWithRunLoop([&] {
        close(ready[0]);
        Ref<KsDistributedNotificationCenter> made = makeRef<KsDistributedNotificationCenter>(bus);
        KsDistributedNotificationCenter& center = *made;
        int observer = 0;
        bool heard = false;
        if (!center.addObserver(&observer, std::nullopt, std::nullopt, [&](auto&&...) { heard = true; })) return 2;
        // The listener runs (a post went through) before the descriptors run out.
        if (!center.post("Ready") || !runLoopUntil([&] { return heard; })) return 6;
        // No descriptor left for the listener to accept with.
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        // The limit bounds descriptor numbers, not how many are open. With 11 as the highest
        // number in use it becomes 12: open descriptors keep working and no number above them can
        // be handed out.
        int highest = 0;
        for (int fd = 0; fd < 4096; ++fd)
            if (fcntl(fd, F_GETFD) != -1) highest = fd;
        limit.rlim_cur = static_cast<rlim_t>(highest + 1);
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 3;
        std::string path = center.socketPath();
        if (write(ready[1], path.c_str(), path.size()) != static_cast<ssize_t>(path.size())) return 4;
        // Closed before the dup loop, which then occupies this number as well.
        close(ready[1]);
        // dup takes the lowest free number and fails once none is left below the limit, so the
        // loop fills the gaps and ends by itself.
        while (dup(0) >= 0) {
        }  // the free numbers below the limit too
        // Waiting connections keep the listening socket readable for a second.
        rusage before{}, after{};
        // RUSAGE_SELF sums the time of all threads in the process, so the listener's work is
        // counted while this thread sleeps.
        getrusage(RUSAGE_SELF, &before);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        getrusage(RUSAGE_SELF, &after);
        auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec * 1e-6; };
        // User and system time together. A listener that retried accept without pause would burn
        // close to 1.0 second in the second measured, a resting one close to 0; 0.5 separates the
        // two with room for a loaded machine.
        double busy =
            seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_stime);
        return busy < 0.5 ? 0 : 5;
    });
    ASSERT_GT(child, 0);
    // With the parent's copy of the write end closed, a child that gives up early makes the read
    // below return 0 and fail the assertion. Otherwise the read would block for ever.
    close(ready[1]);
    // The path is sent without a terminator. The zeroed array and the read of one byte less than
    // its size provide it.
    char path[256] = {};
    ASSERT_GT(read(ready[0], path, sizeof path - 1), 0);
    close(ready[0]);
    // These stay open until the child has finished measuring, because closing them early would
    // take away the load on its listening socket.
    std::vector<int> waiting;
    for (int i = 0; i < 8; ++i)
        if (int fd = connectTo(path); fd >= 0) waiting.push_back(fd);
    EXPECT_FALSE(waiting.empty());
    EXPECT_EQ(waitChild(child), 0);
    for (int fd : waiting) close(fd);
}
