// vexilo-play --picker against a real X server: keys typed with xdotool, or a double click on a
// preview, pick a composition that then fills the play window; Escape quits cleanly; folders with
// nothing to pick and bad arguments end with their status and message.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/GLTestSupport.h"
#include "tests/support/X11TestSupport.h"
#include "tests/support/X11ToolkitTest.h"
#include "tests/views/PickerFixtures.h"

namespace {

class X11PickerPlay : public vxtest::X11ServerTest {
protected:
    void SetUp() override {
        if (std::string why = x11SkipReason(); !why.empty()) GTEST_SKIP() << why;
        VX_ASSERT_GL_AVAILABLE();
        folder_ = library.dir.str() + "/user/Compositions";
    }
    void TearDown() override {
        if (player_ > 0) {
            kill(player_, SIGTERM);
            waitpid(player_, nullptr, 0);
            player_ = -1;
        }
    }
    // Starts vexilo-play with `args`, its standard error into a file of the library's folder.
    void start(std::vector<std::string> args) {
        TearDown();
        args.insert(args.begin(), std::string(VX_TEST_BINARY_DIR) + "/tools/vexilo-play");
        errors_ = library.dir.str() + "/stderr.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, errors_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&player_, argv[0], &actions, nullptr, argv.data(), environ) != 0) player_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_GT(player_, 0);
    }
    // The exit status within `seconds`, or nullopt while it still runs.
    std::optional<int> exitStatus(int seconds = 10) {
        for (int i = 0; i < seconds * 20; ++i) {
            int status = 0;
            if (waitpid(player_, &status, WNOHANG) == player_) {
                player_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(50000);
        }
        return std::nullopt;
    }
    std::string errors() const {
        std::ifstream in(errors_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Waits by the clock, up to 30 s: a loaded machine can take long to start a player.
    static unsigned long waitForWindow(const std::string& name) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        do {
            if (unsigned long w = vxtest::findWindowNamed(name)) return w;
            usleep(50000);
        } while (std::chrono::steady_clock::now() < deadline);
        return 0;
    }
    static unsigned long rgb(pickertest::Rgb c) {
        auto channel = [](double v) { return static_cast<unsigned long>(v * 255 + 0.5); };
        return channel(c.r) << 16 | channel(c.g) << 8 | channel(c.b);
    }
    // The centre of where `colour` shows on the screen, waiting up to 20 s for the previews to draw.
    static std::optional<std::pair<int, int>> findColour(unsigned long colour) {
        for (int attempt = 0; attempt < 200; ++attempt) {
            std::vector<unsigned long> shot = vxtest::grabScreen(0, 0, 1280, 1024);
            int left = 1280, right = -1, top = 1024, bottom = -1;
            for (size_t i = 0; i < shot.size(); ++i)
                if (shot[i] == colour) {
                    const int x = int(i % 1280), y = int(i / 1280);
                    left = std::min(left, x), right = std::max(right, x);
                    top = std::min(top, y), bottom = std::max(bottom, y);
                }
            if (right >= 0) return std::pair<int, int>((left + right) / 2, (top + bottom) / 2);
            usleep(100000);
        }
        return std::nullopt;
    }
    // Whether the 160 x 120 play window in the middle of the screen fills with `colour`.
    static bool playWindowFilledWith(unsigned long colour) {
        const int x0 = (1280 - 160) / 2, y0 = (1024 - 120) / 2;
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::vector<unsigned long> shot = vxtest::grabScreen(x0, y0, 160, 120);
            if (shot.size() == 160u * 120 &&
                std::all_of(shot.begin(), shot.end(), [&](unsigned long p) { return p == colour; }))
                return true;
            usleep(100000);
        }
        return false;
    }
    static bool xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        return vxtest::runProcess(args) == 0;
    }

    pickertest::Library library;
    std::string folder_, errors_;
    pid_t player_ = -1;
};

}  // namespace

TEST_F(X11PickerPlay, RightThenReturnPlaysTheSecondComposition) {
    library.writeAnimations(3);
    start({"--picker", folder_, "--size", "160x120"});
    const unsigned long panel = waitForWindow("vexilo-play: compositions");
    ASSERT_NE(panel, 0u) << errors();
    // The previews play before the keys come.
    ASSERT_TRUE(findColour(rgb(pickertest::colourOf(0)))) << errors();
    ASSERT_TRUE(xdotool({"key", "--window", std::to_string(panel), "Right"})) << errors();
    // Return closes the panel on its press: the release may find its window gone, which xdotool
    // reports as a failure after leaving the key down, to repeat into the next test's picker.
    usleep(200000);
    xdotool({"key", "--window", std::to_string(panel), "Return"});
    xdotool({"keyup", "Return"});
    ASSERT_NE(waitForWindow("vexilo-play: c01.vxc"), 0u) << errors();
    EXPECT_TRUE(playWindowFilledWith(rgb(pickertest::colourOf(1))));
    EXPECT_EQ(vxtest::findWindowNamed("vexilo-play: compositions"), 0u) << "the picker panel stays on screen";
}

TEST_F(X11PickerPlay, DoubleClickOnAPreviewPlaysIt) {
    library.writeAnimations(3);
    start({"--picker", folder_, "--size", "160x120"});
    ASSERT_NE(waitForWindow("vexilo-play: compositions"), 0u) << errors();
    std::optional<std::pair<int, int>> third = findColour(rgb(pickertest::colourOf(2)));
    ASSERT_TRUE(third) << errors();
    ASSERT_TRUE(xdotool({"mousemove", std::to_string(third->first), std::to_string(third->second), "click", "--repeat",
                         "2", "--delay", "80", "1"}));
    ASSERT_NE(waitForWindow("vexilo-play: c02.vxc"), 0u) << errors();
    EXPECT_TRUE(playWindowFilledWith(rgb(pickertest::colourOf(2))));
}

TEST_F(X11PickerPlay, EscapeQuitsWithStatusZero) {
    library.writeAnimations(2);
    start({"--picker", folder_});
    const unsigned long panel = waitForWindow("vexilo-play: compositions");
    ASSERT_NE(panel, 0u) << errors();
    ASSERT_TRUE(findColour(rgb(pickertest::colourOf(1)))) << errors();
    xdotool({"key", "--window", std::to_string(panel), "Escape"});
    xdotool({"keyup", "Escape"});
    EXPECT_EQ(exitStatus(20), std::optional<int>(0)) << errors();
    EXPECT_EQ(vxtest::findWindowNamed("vexilo-play"), 0u);
}

TEST_F(X11PickerPlay, TerminatingOrKillingThePickerLeavesNoTemporaryFolder) {
    library.writeAnimations(1);
    const std::string temporary = library.dir.str() + "/tmp";
    std::filesystem::create_directories(temporary);
    const char* before = std::getenv("TMPDIR");
    const std::string saved = before ? before : "";
    // A terminated picker ends as the signal asks; a killed one (as after a crash) cleans nothing
    // up, so the folder is listed without anything of its own on disk.
    for (int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal);
        setenv("TMPDIR", temporary.c_str(), 1);
        start({"--picker", folder_});
        if (before)
            setenv("TMPDIR", saved.c_str(), 1);
        else
            unsetenv("TMPDIR");
        ASSERT_NE(waitForWindow("vexilo-play: compositions"), 0u) << errors();
        ASSERT_TRUE(findColour(rgb(pickertest::colourOf(0)))) << errors();
        kill(player_, signal);
        if (signal == SIGTERM) {
            EXPECT_EQ(exitStatus(), std::optional<int>(128 + SIGTERM)) << errors();
        } else {
            waitpid(std::exchange(player_, -1), nullptr, 0);
        }
        EXPECT_TRUE(std::filesystem::is_empty(temporary));
    }
}

TEST_F(X11PickerPlay, NothingToPickOrBadArgumentsEndWithTheirStatusAndMessage) {
    // Only an image filter: not a composition the picker shows.
    std::filesystem::create_directories(library.dir.str() + "/filters");
    library.write("filter", pickertest::colourOf(0), VXCompositionProtocolImageFilter);
    std::filesystem::rename(folder_ + "/filter.vxc", library.dir.str() + "/filters/filter.vxc");
    std::filesystem::create_directories(library.dir.str() + "/empty");
    const std::string empty = library.dir.str() + "/empty", filters = library.dir.str() + "/filters";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {{"--picker", empty}, 2, "no graphic animation compositions in \"" + empty + "\""},
        {{"--picker", filters}, 2, "no graphic animation compositions in \"" + filters + "\""},
        // The search folders of the library domains, all empty here.
        {{"--picker"}, 2, "no graphic animation compositions in the composition folders ("},
        {{"--picker", library.dir.str() + "/missing"}, 1, "\"" + library.dir.str() + "/missing\" is not a folder"},
        {{"--picker", empty, filters}, 2, "--picker takes one folder"},
        {{"--picker", empty, "--size", "wide"}, 2, "--size takes WxH"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += " " + a;
        SCOPED_TRACE(line);
        start(c.args);
        EXPECT_EQ(exitStatus(), std::optional<int>(c.status)) << errors();
        EXPECT_NE(errors().find(c.message), std::string::npos) << errors();
    }
}
