/*
 * Gives the suites temporary folders, whole-file reading and writing, shell commands and two ways
 * of waiting for a condition. Waiting on the run loop is built on the plain polling wait, with a
 * short run of the loop as part of each check.
 */
#include "tests/support/TestSupport.h"

#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/Ks/runloop/KsRunLoop.h"

namespace vxtest {

TempDir::TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "vexilo-test-XXXXXX").string();
    // mkdtemp() replaces the X's in templ itself, so templ holds the real path afterwards.
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string fixturePath(const std::string& relative) { return std::string(VX_TEST_FIXTURES_DIR) + "/" + relative; }

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::string& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
}

int runCommand(const std::string& command, std::string* output) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    int status = pclose(pipe);
    if (output) *output = text;
    // "exit 3" answers 3; a command ended by a signal answers -1, as does a pipe that could not be
    // opened.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool canGiveFilesAway() {
    // Tried once per process on a real file and remembered; the group id of -1 leaves the group as
    // it is.
    static const bool can = [] {
        TempDir dir;
        const std::string file = dir.str() + "/owner";
        writeFile(file, "");
        return ::chown(file.c_str(), kStrangerUid, gid_t(-1)) == 0;
    }();
    return can;
}

std::string casesNeedingRoot(const std::vector<std::string>& names) {
    std::string text = "left out without the right to hand files to another user (root):";
    for (const std::string& n : names) text += " \"" + n + "\"";
    return text;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    // The condition comes before the clock, so it is checked at least once even with a zero
    // timeout, and once more after the last sleep.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool runLoopUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    return eventually(
        [&] {
            // Checked before the loop runs, so a condition that already holds costs no wait. Each
            // run lasts at most about 50 ms, which bounds how late a change made by another thread
            // is seen and how far the timeout can be overrun by an idle loop.
            if (condition()) return true;
            // A moment of the loop at a time, returning as soon as a source was handled.
            KsRunLoop::current().runMode(KsDefaultRunLoopMode, ::detail::absoluteTimeNow() + 0.05, true);
            return condition();
        },
        timeout);
}

}  // namespace vxtest
