// The shipped windowed tools against a real X server: closing the window as a window manager's close
// box does (WM_DELETE_WINDOW) ends the process with status 0 (how long it took is recorded, not
// judged: the bound only tells an ending process from one that waits for ever).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/GLTestSupport.h"
#include "tests/support/X11TestSupport.h"
#include "tests/support/X11ToolkitTest.h"

namespace {

class X11ToolClose : public vxtest::X11ServerTest {
protected:
    void SetUp() override {
        VX_ASSERT_GL_AVAILABLE();
        if (std::string why = x11SkipReason(); !why.empty()) GTEST_SKIP() << why;
    }
    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    // Waits by the clock, up to 60 s: a loaded machine can take long to start a tool.
    static unsigned long waitForWindow(const std::string& name) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        do {
            if (unsigned long w = vxtest::findWindowNamed(name)) return w;
            usleep(50000);
        } while (std::chrono::steady_clock::now() < deadline);
        return 0;
    }
    // The exit status and how long after `from` it came, or nullopt when the process runs on for
    // `seconds`.
    std::optional<std::pair<int, double>> waitForExit(std::chrono::steady_clock::time_point from, double seconds) {
        const auto deadline = from + std::chrono::duration<double>(seconds);
        do {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                double after = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
                return std::pair<int, double>(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), after);
            }
            usleep(10000);
        } while (std::chrono::steady_clock::now() < deadline);
        return std::nullopt;
    }
    pid_t pid_ = -1;
};

TEST_F(X11ToolClose, ClosingTheWindowEndsTheToolWithStatusZero) {
    const std::string tools = std::string(VX_TEST_BINARY_DIR) + "/tools/";
    const std::string examples = std::string(VX_TEST_SOURCE_DIR) + "/examples";
    struct Case {
        std::vector<std::string> args;
        std::string window;
    };
    const Case cases[] = {
        // A composition that cannot change: the player sleeps in its wait for events.
        {{tools + "vexilo-play", "--size", "160x120", examples + "/drawing-scene.vxc"}, "vexilo-play: drawing-scene"},
        // One that changes with time: the player wakes for each frame.
        {{tools + "vexilo-play", "--size", "160x120", examples + "/lfo-sprite.vxc"}, "vexilo-play: lfo-sprite"},
        {{tools + "vexilo-play", "--picker", examples}, "vexilo-play: compositions"},
        {{tools + "vexilo-editor", examples + "/drawing-scene.vxc"}, "drawing-scene.vxc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window);
        pid_ = vxtest::spawnProcess(c.args);
        ASSERT_GT(pid_, 0);
        unsigned long window = waitForWindow(c.window);
        ASSERT_NE(window, 0u) << "no window";
        // Let it settle into waiting for events.
        usleep(1000000);
        ASSERT_TRUE(vxtest::sendDeleteWindow(window));
        std::optional<std::pair<int, double>> end = waitForExit(std::chrono::steady_clock::now(), 10);
        ASSERT_TRUE(end) << "the process goes on after its window closed";
        EXPECT_EQ(end->first, 0);
        RecordProperty(c.window, std::to_string(end->second));
        TearDown();
    }
}

}  // namespace
