#pragma once
// An X server of a test's own: Xvfb on a free display (one 1280x1024x24 screen, no window
// manager), and the running of X tools such as xdotool. Suites skip with the reason when Xvfb is
// missing or cannot start.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace vxtest {

inline bool onPath(const std::string& tool) {
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find(':', start);
        std::string dir = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty() && access((dir + "/" + tool).c_str(), X_OK) == 0) return true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

// Starts `args` with standard error discarded; -1 when it cannot start.
inline pid_t spawnProcess(std::vector<std::string> args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Runs `args` to the end; its exit status, or -1.
inline int runProcess(std::vector<std::string> args) {
    pid_t pid = spawnProcess(std::move(args));
    if (pid < 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Xlib stays in X11TestSupport.cpp: its macros (None, Bool, Status) would break the sources that
// are compiled together with a test's. Each call opens its own connection to DISPLAY.

// The screen's pixels in (x, y, w, h), X coordinates, as 0xRRGGBB, row by row; empty on failure.
std::vector<unsigned long> grabScreen(int x, int y, int w, int h);
// The first top-level window whose name starts with `prefix`, 0 when none.
unsigned long findWindowNamed(const std::string& prefix);
// The mapped child windows of a window with their geometry (x, y from the parent's top left).
struct ChildWindow {
    unsigned long id;
    int x, y, width, height;
};
std::vector<ChildWindow> mappedChildren(unsigned long window);
// Asks the window's client to close it, as a window manager's close box does (a WM_DELETE_WINDOW
// client message); false when the message cannot be sent.
bool sendDeleteWindow(unsigned long window);
// Whether the window is override-redirect (placed by its client alone).
bool isOverrideRedirect(unsigned long window);
// The mapped override-redirect top-level windows (menus, veils), bottom to top, with their
// geometry on the screen.
std::vector<ChildWindow> mappedOverrideRedirectWindows();

class XvfbServer {
public:
    // Starts the server and points DISPLAY at it; skipReason() says why when it did not start.
    XvfbServer() {
        if (!onPath("Xvfb")) {
            reason_ = "Xvfb is not installed (scripts/install-deps.sh installs it)";
            return;
        }
        int fds[2];
        if (pipe(fds) != 0) {
            reason_ = "no pipe for Xvfb";
            return;
        }
        // -displayfd makes the server pick a free display and write its number once it listens.
        pid_ = spawnProcess({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24", "-nolisten",
                             "tcp", "-noreset"});
        close(fds[1]);
        std::string number;
        char c;
        while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (pid_ <= 0 || number.empty()) {
            reason_ = "Xvfb did not start here (no permission for its socket or lock file?)";
            return;
        }
        display_ = ":" + number;
        setenv("DISPLAY", display_.c_str(), 1);
    }
    ~XvfbServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;
    const std::string& skipReason() const { return reason_; }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
    std::string reason_;
};

}  // namespace vxtest
