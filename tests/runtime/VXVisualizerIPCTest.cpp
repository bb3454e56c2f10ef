/*
 * Tests the channel between a player (the server) and a visualizer (the client): a 64-byte file
 * and a named semaphore carry audio, and a notification bus carries tracks and client
 * announcements. The fixture points XDG_RUNTIME_DIR at a temporary folder, from which the
 * channel's names follow, and undoes everything afterwards. The first cases cover which files and
 * semaphores are refused, the middle ones dropped updates, client presence and nested starts. The
 * last one forks a real visualizer process and drives both sides to the end.
 */
#include <fcntl.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "platform/Ks/runloop/KsDistributedNotificationCenter.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "runtime/VXVisualizerIPC.h"
#include "tests/support/TestSupport.h"

namespace {

// The same clock serves the last-read times written into the channel file and the run loop
// deadlines.
double now() { return detail::absoluteTimeNow(); }

using vxtest::runLoopUntil;

// Why no POSIX named semaphore can be made here (as where /dev/shm is missing or read-only in a
// container), or nothing when one can: the channel needs one.
std::string semaphoresUnavailable(const std::string& name) {
    // O_EXCL makes the probe prove that a semaphore can be created, not merely that one with this
    // name can be opened.
    sem_t* probe = sem_open(name.c_str(), O_CREAT | O_EXCL, 0600, 1);
    if (probe == SEM_FAILED)
        return std::string("POSIX semaphores cannot be made here (IPC: sem_open() failed: ") + strerror(errno) +
               "); the channel needs a writable /dev/shm";
    sem_close(probe);
    // The name is freed again so that the channel finds nothing there and makes its own.
    sem_unlink(name.c_str());
    return {};
}

// Each test gets its own runtime folder, so its channel file, semaphore and bus are its own.
class VisualizerChannel : public ::testing::Test {
protected:
    // The variable must be set before the path and semaphore name are asked for. A skip here
    // leaves out the test body, but TearDown still runs.
    void SetUp() override {
        const char* old = getenv("XDG_RUNTIME_DIR");
        // Copied at once, since setenv may invalidate what getenv returned. The optional keeps an
        // unset variable apart from an empty one.
        saved = old ? std::optional<std::string>(old) : std::nullopt;
        setenv("XDG_RUNTIME_DIR", dir.str().c_str(), 1);
        path = VXVisualizerIPCChannelPath();
        if (const std::string why = semaphoresUnavailable(VXVisualizerIPCSemaphoreName()); !why.empty())
            GTEST_SKIP() << why;
    }
    void TearDown() override {
        // End returns how many starts remain, so the loops unwind nested starts, also when an
        // assertion cut a test short.
        while (VXVisualizerIPCServer_End() > 0) {
        }
        while (VXVisualizerIPCClient_End() > 0) {
        }
        VXVisualizerIPCClient_ObserveTrackInformation(nullptr);
        // This has to come before the variable is restored: the semaphore name follows from the
        // runtime folder and would then belong to another channel.
        sem_unlink(VXVisualizerIPCSemaphoreName().c_str());
        if (saved)
            setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
    }
    // Bytes count up from the seed, so record(1) holds 1 to 56 and record(9) holds 9 to 64,
    // differing at every position.
    static std::array<uint8_t, 56> record(uint8_t seed) {
        std::array<uint8_t, 56> r{};
        for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(seed + i);
        return r;
    }
    // The first 8 of the 56 bytes are skipped because the channel uses them for a stamp; the other
    // 48 must match what was sent.
    static bool payloadIs(const void* audio, uint8_t seed) {
        auto expected = record(seed);
        return audio && memcmp(static_cast<const uint8_t*>(audio) + 8, expected.data() + 8, 48) == 0;
    }
    // Writes the time of the last client read, as a client would.
    void setLastRead(double t) {
        // Opened without O_CREAT, so the channel must have been started first. The time is a
        // double at offset 0.
        int fd = open(path.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, &t, sizeof t, 0), static_cast<ssize_t>(sizeof t));
        close(fd);
    }
    bool fileExists() const {
        struct stat st {};
        // lstat does not follow links, so a symbolic link at the path counts as present whatever
        // it points to.
        return lstat(path.c_str(), &st) == 0;
    }

    vxtest::TempDir dir;
    std::optional<std::string> saved;
    std::string path;
};

}  // namespace

TEST_F(VisualizerChannel, LivesInTheRuntimeFolderUnderANameLinuxAccepts) {
    // rfind with position 0 matches only at the start, which makes this a prefix test.
    EXPECT_EQ(path.rfind(dir.str() + "/", 0), 0u);
    const std::string name = VXVisualizerIPCSemaphoreName();
    // Linux allows a slash only as the first character of a semaphore name, so the search begins
    // after it.
    EXPECT_EQ(name.find('/', 1), std::string::npos);
    ASSERT_TRUE(VXVisualizerIPCServer_Start());
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 64);
    // glibc keeps a named semaphore as a file in /dev/shm, with "sem." in place of the leading
    // slash.
    ASSERT_EQ(lstat(("/dev/shm/sem." + name.substr(1)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // A folder others may enter is not a runtime folder: the channel falls back to /tmp.
    vxtest::TempDir open;
    chmod(open.str().c_str(), 0755);
    setenv("XDG_RUNTIME_DIR", open.str().c_str(), 1);
    EXPECT_EQ(VXVisualizerIPCChannelPath().rfind("/tmp/.vx-ipc-", 0), 0u);
    // Put back while the server still runs, so that TearDown works out this test's own semaphore
    // name.
    setenv("XDG_RUNTIME_DIR", dir.str().c_str(), 1);
}

TEST_F(VisualizerChannel, RefusesChannelFilesItDidNotMake) {
    // The target has the right size, mode and owner, so the first two cases can be refused only
    // for being links. It sits in the same folder because a hard link cannot cross file systems.
    const std::string elsewhere = dir.str() + "/target";
    std::ofstream(elsewhere) << std::string(64, '\0');
    chmod(elsewhere.c_str(), 0600);
    struct Case {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        {"symbolic link", [&] { ASSERT_EQ(symlink(elsewhere.c_str(), path.c_str()), 0); }},
        {"second link", [&] { ASSERT_EQ(link(elsewhere.c_str(), path.c_str()), 0); }},
        {"mode 0644",
         [&] {
             std::ofstream(path) << std::string(64, '\0');
             chmod(path.c_str(), 0644);
         }},
        {"folder", [&] { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); }},
    };
    for (const Case& c : cases) {
        c.make();
        // The channel reports failures on standard output, which is captured for both starts
        // together.
        testing::internal::CaptureStdout();
        EXPECT_FALSE(VXVisualizerIPCServer_Start()) << c.what;
        EXPECT_FALSE(VXVisualizerIPCClient_Start()) << c.what;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("IPC: secure_open() failed with error 1 - \""), std::string::npos) << c.what << ": " << out;
        EXPECT_FALSE(VXVisualizerIPCServer_IsRunning());
        EXPECT_FALSE(VXVisualizerIPCClient_IsRunning());
        // One of the two calls clears the path: unlink handles links and files, rmdir the folder.
        // Removing the hard link also returns the target to a single link for later cases.
        unlink(path.c_str());
        rmdir(path.c_str());
    }
    // A plain file of the user, 0600, of another size is taken and set to 64 bytes.
    std::ofstream(path) << "short";
    chmod(path.c_str(), 0600);
    ASSERT_TRUE(VXVisualizerIPCServer_Start());
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 64);
}

TEST_F(VisualizerChannel, RefusesASemaphoreOthersCouldUse) {
    // sem_open applies the umask, so a usual mask of 022 would turn 0666 into 0644. It is cleared
    // for this call and restored straight after.
    const mode_t mask = umask(0);
    sem_t* planted = sem_open(VXVisualizerIPCSemaphoreName().c_str(), O_CREAT | O_EXCL, 0666, 1);
    umask(mask);
    ASSERT_NE(planted, SEM_FAILED);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(VXVisualizerIPCServer_Start());
    EXPECT_NE(testing::internal::GetCapturedStdout().find("IPC: sem_open() failed"), std::string::npos);
    // A refused start must not leave a channel file behind either.
    EXPECT_FALSE(fileExists());
    sem_close(planted);
}

TEST_F(VisualizerChannel, AudioNeverWaitsForTheOtherSide) {
    ASSERT_TRUE(VXVisualizerIPCServer_Start());
    ASSERT_TRUE(VXVisualizerIPCClient_Start());
    auto first = record(1);
    VXVisualizerIPCServer_SendAudioInformation(first.data());
    const void* audio = VXVisualizerIPCClient_GetAudioInformation();
    ASSERT_TRUE(payloadIs(audio, 1));
    // Copied out with memcpy because the returned pointer promises nothing about alignment.
    uint64_t stamp = 0;
    memcpy(&stamp, audio, 8);
    EXPECT_NE(stamp, 0u);
    // Someone holds the semaphore: the update is dropped and the read answers nothing.
    sem_t* held = sem_open(VXVisualizerIPCSemaphoreName().c_str(), 0);
    ASSERT_NE(held, SEM_FAILED);
    // Succeeding without a wait also shows that neither side kept the semaphore after its call.
    ASSERT_EQ(sem_trywait(held), 0);
    auto second = record(9);
    VXVisualizerIPCServer_SendAudioInformation(second.data());
    EXPECT_EQ(VXVisualizerIPCClient_GetAudioInformation(), nullptr);
    sem_post(held);
    sem_close(held);
    // Still the first record: the update sent while the semaphore was held was lost, not queued,
    // and has to be sent again.
    EXPECT_TRUE(payloadIs(VXVisualizerIPCClient_GetAudioInformation(), 1));
    VXVisualizerIPCServer_SendAudioInformation(second.data());
    EXPECT_TRUE(payloadIs(VXVisualizerIPCClient_GetAudioInformation(), 9));
    // Sending null clears the record, so all 56 bytes read as zero, the stamp included.
    VXVisualizerIPCServer_SendAudioInformation(nullptr);
    const uint8_t* cleared = static_cast<const uint8_t*>(VXVisualizerIPCClient_GetAudioInformation());
    ASSERT_TRUE(cleared);
    EXPECT_EQ(std::count(cleared, cleared + 56, 0), 56);
}

TEST_F(VisualizerChannel, ClientPresenceDecidesWhetherTheFileOutlivesTheServer) {
    // A read 2 seconds ago counts as a present client and one 10 seconds ago does not. The first
    // case leaves its file, so the second server starts on an existing one.
    struct Case {
        double readAgo;
        bool hasClients;
    } cases[] = {{2.0, true}, {10.0, false}};
    for (const Case& c : cases) {
        ASSERT_TRUE(VXVisualizerIPCServer_Start());
        setLastRead(now() - c.readAgo);
        EXPECT_EQ(VXVisualizerIPCServer_HasClients(), c.hasClients);
        // The last End decides on the file: it stays while a client is present and is removed
        // otherwise.
        EXPECT_EQ(VXVisualizerIPCServer_End(), 0u);
        EXPECT_EQ(fileExists(), c.hasClients) << c.readAgo;
    }
    // A client read counts at once; a client never removes the file.
    ASSERT_TRUE(VXVisualizerIPCServer_Start());
    ASSERT_TRUE(VXVisualizerIPCClient_Start());
    // An old read time makes the first answer false, so the true that follows can only come from
    // the client's read.
    setLastRead(now() - 10);
    EXPECT_FALSE(VXVisualizerIPCServer_HasClients());
    ASSERT_TRUE(VXVisualizerIPCClient_GetAudioInformation());
    EXPECT_TRUE(VXVisualizerIPCServer_HasClients());
    EXPECT_EQ(VXVisualizerIPCClient_End(), 0u);
    EXPECT_TRUE(fileExists());
}

TEST_F(VisualizerChannel, StartsNestAndEachClientStartAnnouncesItself) {
    // Only the address matters: it identifies the observer when it is removed.
    int observer = 0;
    int announced = 0;
    auto centre = makeRef<KsDistributedNotificationCenter>(KsDistributedNotificationCenter::defaultBusDirectory());
    ASSERT_TRUE(centre->addObserver(&observer, std::string(VXVisualizerNewClientNotification), std::nullopt,
                                    [&](const std::string&, const auto&, const auto&) { ++announced; }));
    ASSERT_TRUE(VXVisualizerIPCClient_Start());
    ASSERT_TRUE(VXVisualizerIPCClient_Start());
    // The nested start must announce itself too, hence two. Notifications arrive through the run
    // loop, so it has to be run while waiting.
    EXPECT_TRUE(runLoopUntil([&] { return announced == 2; }));
    EXPECT_EQ(VXVisualizerIPCClient_End(), 1u);
    EXPECT_TRUE(VXVisualizerIPCClient_IsRunning());
    EXPECT_EQ(VXVisualizerIPCClient_End(), 0u);
    EXPECT_FALSE(VXVisualizerIPCClient_IsRunning());
    // One End too many stays at 0 instead of wrapping below it.
    EXPECT_EQ(VXVisualizerIPCClient_End(), 0u);
    EXPECT_EQ(VXVisualizerIPCClient_GetAudioInformation(), nullptr);
    // Removed before the counter that the callback captures by reference goes out of scope.
    centre->removeObserver(&observer);
}

TEST_F(VisualizerChannel, TrackDictionariesAreCheckedOnReceipt) {
    // Strings, numbers, booleans and small data pass. Nested dictionaries and arrays are refused,
    // as are 5000 bytes of data and six strings that add up to 18000 characters.
    struct Case {
        KsDictionary track;
        bool valid;
    } cases[] = {
        {KsDictionary{{"name", "Song"}, {"duration", 215.5}, {"playing", true}}, true},
        {KsDictionary{{"art", KsValue::data(std::string(100, 'x').data(), 100)}}, true},
        {KsDictionary{{"art", KsValue::data(std::string(5000, 'x').data(), 5000)}}, false},
        {KsDictionary{{"nested", KsDictionary{{"a", 1}}}}, false},
        {KsDictionary{{"list", KsArray{"a"}}}, false},
        {KsDictionary{{"a", std::string(3000, 'x')},
                      {"b", std::string(3000, 'x')},
                      {"c", std::string(3000, 'x')},
                      {"d", std::string(3000, 'x')},
                      {"e", std::string(3000, 'x')},
                      {"f", std::string(3000, 'x')}},
         false},
    };
    for (const Case& c : cases) EXPECT_EQ(VXVisualizerIPCTrackInformationIsValid(c.track), c.valid);
}

TEST_F(VisualizerChannel, APlayerAndAVisualizerProcessExchangeAudioAndTracks) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer cannot start threads in a child forked from threads";
#endif
    const std::string busDir = KsDistributedNotificationCenter::defaultBusDirectory();
    // Forked before the server starts, so the child inherits the path and environment but no
    // running channel.
    pid_t child = fork();
    if (child == 0) {
        // The visualizer, on a thread of its own: the forked process has a new thread id, and a
        // run loop runs only on the thread it belongs to.
        int code = 1;
        std::thread visualizer([&] {
            try {
                code = [&]() -> int {
                    // Waits up to 1000 times 10 ms, ten seconds, for the player's file, so that
                    // the announcement does not go out before there is a player.
                    for (int i = 0; i < 1000 && !fileExists(); ++i) usleep(10000);
                    std::optional<KsDictionary> track;
                    // Observing comes before starting: the start announces the client, and the
                    // track sent in answer could otherwise be missed. Each step has its own exit
                    // code, which tells the parent where it failed.
                    if (!VXVisualizerIPCClient_ObserveTrackInformation([&](const auto& t) { track = t; })) return 2;
                    if (!VXVisualizerIPCClient_Start()) return 3;
                    if (!runLoopUntil([&] { return track.has_value(); })) return 4;
                    if (!track->findString("name") || *track->findString("name") != "Song") return 5;
                    bool audio =
                        runLoopUntil([&] { return payloadIs(VXVisualizerIPCClient_GetAudioInformation(), 7); });
                    VXVisualizerIPCClient_End();
                    return audio ? 0 : 6;
                }();
            } catch (...) {
                code = 7;
            }
        });
        visualizer.join();
        // _exit leaves without running the exit handlers inherited from the test program, and
        // keeps the child from returning into the test runner.
        _exit(code);
    }
    ASSERT_GT(child, 0);
    // The player: the track is kept and re-sent to the client that announces itself.
    VXVisualizerIPCServer_SendTrackInformation(KsDictionary{{"name", "Song"}, {"duration", 215.5}});
    ASSERT_TRUE(VXVisualizerIPCServer_Start());
    auto audio = record(7);
    // The visualizer waits up to ten seconds for each step: on a loaded machine the player goes on
    // until it has ended, and ends it only when it is far past that.
    int status = -1;
    bool ended = false;
    // The child has three waits of about ten seconds, so 90 leaves ample room.
    const double until = now() + 90;
    while (!ended && now() < until) {
        // Sent in every round, since an update is dropped whenever the client holds the semaphore.
        VXVisualizerIPCServer_SendAudioInformation(audio.data());
        // Running the loop for up to 20 ms delivers the client's announcement, which triggers the
        // re-sent track, and paces the sending.
        KsRunLoop::current().runMode(KsDefaultRunLoopMode, now() + 0.02, true);
        // WNOHANG returns 0 while the child runs; once it has ended, this call also collects its
        // status.
        ended = waitpid(child, &status, WNOHANG) == child;
    }
    if (!ended) {
        kill(child, SIGKILL);
        // The killed child is still waited for, so it does not remain as a zombie.
        waitpid(child, &status, 0);
        FAIL() << "the visualizer process did not end within 90 seconds";
    }
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The client has ended, but its last read is recent enough to count as presence, so the
    // server's End leaves the file.
    EXPECT_TRUE(VXVisualizerIPCServer_HasClients());
    EXPECT_EQ(VXVisualizerIPCServer_End(), 0u);
    EXPECT_TRUE(fileExists());  // the client read just now
}
