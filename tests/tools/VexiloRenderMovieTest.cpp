/*
 * Runs vexilo-render as a separate process to export movies, then measures what it wrote with a
 * movie probe and a decoded frame. Short runs go through a shell helper that returns the status
 * and standard error. Runs that need a signal start in the background, and their error file is
 * polled for the first progress line before the signal goes out. The sprite composition comes from
 * a small Python script, and its width input decides whether anything shows over the background.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/MovieProbe.h"
#include "tests/support/TestSupport.h"
#include "tests/tools/ToolProcess.h"

namespace {

struct ToolRun {
    int status;
    std::string err;
};

// The arguments pass through a shell, so callers put paths in single quotes. Standard output is
// captured and dropped; only the status and the error text are returned.
ToolRun render(const std::string& arguments) {
    vxtest::TempDir dir;
    const std::string err = dir.str() + "/stderr";
    std::string out;
    ToolRun r;
    r.status =
        vxtest::runCommand(std::string(VX_TEST_BINARY_DIR) + "/tools/vexilo-render " + arguments + " 2>" + err, &out);
    r.err = vxtest::readFile(err);
    return r;
}

// A sprite as wide as its published input "width" (0, so invisible, by default) in orange, over
// whatever the frame starts from.
const char* const kSprite = R"PY(
import plistlib, sys
sprite = {"class": "VXSprite", "key": "sprite", "state": {"ivarInputPortStates": {
    "inputWidth": {"value": 0.0}, "inputHeight": {"value": 1.0},
    "inputColor": {"value": {"red": 1.0, "green": 0.6, "blue": 0.0, "alpha": 1.0}}}}}
with open(sys.argv[1], "wb") as f:
    plistlib.dump({"rootPatch": {"class": "VXPatch", "state": {"nodes": [sprite],
        "publishedInputPorts": [{"key": "width", "node": "sprite", "port": "inputWidth"}]}}}, f,
        fmt=plistlib.FMT_BINARY)
)PY";

// The script gets the target path as its only argument. A failing python3 is recorded as a
// failure, but the path is returned all the same and the calling test goes on.
std::string spriteComposition(const vxtest::TempDir& dir) {
    const std::string script = dir.str() + "/sprite.py", path = dir.str() + "/sprite.vxc";
    vxtest::writeFile(script, kSprite);
    EXPECT_EQ(vxtest::runCommand("python3 " + script + " " + path), 0);
    return path;
}

}  // namespace

TEST(VexiloRenderMovie, WritesAMovieOfTheGivenSizeAndDuration) {
    vxtest::TempDir dir;
    const std::string movie = dir.str() + "/movie.mp4";
    const std::string example = std::string(VX_TEST_SOURCE_DIR) + "/examples/oscillator.vxc";
    ToolRun r = render("--output '" + movie + "' --duration 2 --size 64x48 '" + example + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    auto probe = vxtest::probeMovie(movie);
    EXPECT_EQ(probe["width"], "64");
    EXPECT_EQ(probe["height"], "48");
    // Two seconds at 30 frames per second. The probe counts the frames it reads.
    EXPECT_EQ(probe["nb_read_frames"], "60");
    EXPECT_NEAR(std::atof(probe["duration"].c_str()), 2.0, 0.05);

    // Each case breaks one rule: a still image's name, no output at all, a zero duration, a time
    // beside a duration, and an odd width (63).
    struct Case {
        std::string arguments, error;
    } cases[] = {
        {"--output '" + dir.str() + "/m.png' --duration 2", "--duration needs --output with a movie file name"},
        {"--duration 2", "--duration needs --output with a movie file name"},
        {"--output '" + movie + "' --duration 0", "--duration takes one number of seconds above 0"},
        {"--output '" + movie + "' --duration 1 --time 3", "--duration renders its own times"},
        {"--output '" + movie + "' --duration 1 --size 63x48", "a movie takes an even width and height"},
    };
    for (const Case& c : cases) {
        ToolRun bad = render(c.arguments + " '" + example + "'");
        EXPECT_EQ(bad.status, 2) << c.arguments;
        // Only a part of the message is compared, since the tool puts more text around it.
        EXPECT_NE(bad.err.find(c.error), std::string::npos) << bad.err;
    }
}

TEST(VexiloRenderMovie, HonoursInputsAndBackgroundAndShowsProgress) {
    vxtest::TempDir dir;
    const std::string composition = spriteComposition(dir);
    const std::string movie = dir.str() + "/sprite.mp4";
    ToolRun r = render("--output '" + movie + "' --duration 1 --size 64x48 --set width=1 --background 0,0,1,1 '" +
                       composition + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(vxtest::probeMovie(movie)["nb_read_frames"], "30");
    // The sprite fills the middle half of the width, the background the rest.
    const std::vector<unsigned char> frame = vxtest::decodeFrame(movie, 15);
    // Three bytes per pixel and no padding: 64 * 48 * 3 = 9216.
    ASSERT_EQ(frame.size(), 64u * 48u * 3u);
    // Rows run from the top: pixel (32, 24) starts at byte (24 * 64 + 32) * 3 = 4704.
    auto pixel = [&](int x, int y) { return frame.data() + (y * 64 + x) * 3; };
    // The sprite's colour 1, 0.6, 0 becomes 255, 153, 0. The margin of 12 allows for what movie
    // encoding changes.
    EXPECT_NEAR(pixel(32, 24)[0], 255, 12);
    EXPECT_NEAR(pixel(32, 24)[1], 153, 12);
    EXPECT_NEAR(pixel(32, 24)[2], 0, 12);
    EXPECT_NEAR(pixel(2, 24)[0], 0, 12);
    EXPECT_NEAR(pixel(2, 24)[1], 0, 12);
    EXPECT_NEAR(pixel(2, 24)[2], 255, 12);
    // Standard error is no terminal here: whole lines, the last one at the end.
    EXPECT_NE(r.err.find("vexilo-render: frame 30 of 30 (time 0.9666666666666667), "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" frames/s, 0 s left\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\r'), std::string::npos);
    EXPECT_EQ(render("-q --output '" + movie + "' --duration 1 --size 64x48 '" + composition + "'").err, "");

    // A path that no earlier run has written, so its absence below shows that a refused input
    // creates no movie.
    const std::string other = dir.str() + "/other.mp4";
    const std::string movieArguments = "--output '" + other + "' --duration 1 --size 64x48 ";
    struct Case {
        std::string arguments, error;
    } cases[] = {
        {movieArguments + "--set nothing=1", "vexilo-render: the composition has no published input \"nothing\"\n"},
        {movieArguments + "--set width=wide",
         "vexilo-render: the input \"width\" refuses the value \"wide\": it takes a number not below 0\n"},
    };
    for (const Case& c : cases) {
        ToolRun bad = render(c.arguments + " '" + composition + "'");
        EXPECT_EQ(bad.status, 2) << c.arguments;
        EXPECT_NE(bad.err.find(c.error), std::string::npos) << bad.err;
        EXPECT_FALSE(std::filesystem::exists(other)) << c.arguments;
    }
}

TEST(VexiloRenderMovie, InterruptedMovieIsFinishedPlayableWithStatus130) {
    vxtest::TempDir dir;
    const std::string composition = spriteComposition(dir);
    const std::string movie = dir.str() + "/long.mp4", err = dir.str() + "/stderr";
    vxtest::writeFile(movie, "an older file, replaced once the movie is finished");
    // An hour of movie is far more than can be written before the signal arrives, so the export is
    // still running then.
    vxtest::ToolProcess tool(
        {"--output", movie, "--duration", "3600", "--size", "32x32", "--set", "width=1", composition}, "/dev/null",
        err);
    ASSERT_TRUE(tool.started());
    // Interrupted once frames are being written: after the first progress line.
    const bool started = vxtest::eventually([&] { return vxtest::readFile(err).find("frame ") != std::string::npos; },
                                            std::chrono::seconds(60));
    // Sent whether or not a progress line was seen. The result of the wait is checked only after
    // the tool has ended, so that a failure shows its complete error text.
    tool.signal(SIGINT);
    const int status = tool.wait();
    ASSERT_TRUE(started) << vxtest::readFile(err);
    // The tool has to handle the interrupt and exit by itself; a process ended by the signal would
    // have no exit status to compare.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 130) << vxtest::readFile(err);
    const std::string text = vxtest::readFile(err);
    EXPECT_NE(text.find("vexilo-render: interrupted: \"" + movie + "\" holds the first "), std::string::npos) << text;
    auto probe = vxtest::probeMovie(movie);
    const long frames = std::atol(probe["nb_read_frames"].c_str());
    EXPECT_GT(frames, 0) << "ffprobe reads the movie";
    // The whole movie would have 108,000 frames, so fewer shows that it was cut short.
    EXPECT_LT(frames, 3600 * 30);
    // The duration must match the frames really written: 90 frames would be 3 seconds.
    EXPECT_NEAR(std::atof(probe["duration"].c_str()), frames / 30.0, 0.05);
    // Pending files have names that begin with a dot, so such a name left here would be one of
    // them.
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_NE(e.path().filename().string()[0], '.') << "a temporary file stayed: " << e.path();
}

TEST(VexiloRenderMovie, DashStreamsAFragmentedMovieToStandardOutput) {
    vxtest::TempDir dir;
    const std::string composition = spriteComposition(dir);
    const std::string err = dir.str() + "/stderr";
    std::string out;
    // The movie goes straight into the peer through a pipe, which cannot seek.
    ASSERT_EQ(vxtest::runCommand(std::string(VX_TEST_BINARY_DIR) +
                                     "/tools/vexilo-render -q -o - --duration 1 --size 64x48 --set width=1 '" +
                                     composition + "' 2>'" + err +
                                     "' | ffprobe -v error -count_frames -show_entries "
                                     "stream=nb_read_frames,width,height -of default=nw=1 -",
                                 &out),
              0)
        << vxtest::readFile(err);
    // The shell reports the status of ffprobe, the last command of the pipe. A fault in the tool
    // itself therefore shows in these counts or in the error file.
    EXPECT_EQ(out, "width=64\nheight=48\nnb_read_frames=30\n");
    EXPECT_EQ(vxtest::readFile(err), "");
}

// A movie export that is killed leaves its pending files beside the target; the next export of the
// same target removes them, while those of an export still running stay.
TEST(VexiloRenderMovie, AKilledExportsLeftoversGoWithTheNextExportOfTheTarget) {
    vxtest::TempDir dir;
    const std::string composition = spriteComposition(dir);
    const std::string movie = dir.str() + "/out.mp4";
    // Lists the pending files of out.mp4, which begin with one or two dots. They are sorted so
    // that two listings can be compared directly.
    auto hidden = [&] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            if (e.path().filename().string().rfind(".out.", 0) == 0 ||
                e.path().filename().string().rfind("..out.", 0) == 0)
                names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    // Returns once the export has printed its first progress line, when its pending files are in
    // place. The process object cannot be copied or moved, hence the pointer; its destructor kills
    // the tool if the test leaves early.
    auto startLong = [&](const std::string& err) {
        auto tool = std::make_unique<vxtest::ToolProcess>(
            std::vector<std::string>{"--output", movie, "--duration", "3600", "--size", "32x32", composition},
            "/dev/null", err);
        EXPECT_TRUE(tool->started());
        EXPECT_TRUE(vxtest::eventually([&] { return vxtest::readFile(err).find("frame ") != std::string::npos; },
                                       std::chrono::seconds(60)));
        return tool;
    };
    auto killed = startLong(dir.str() + "/killed.err");
    // SIGKILL cannot be handled, so the export has no chance to clean up. The wait makes sure the
    // process is gone before its files are listed.
    killed->signal(SIGKILL);
    killed->wait();
    const std::vector<std::string> left = hidden();
    ASSERT_FALSE(left.empty()) << "the killed export left nothing to clear";

    auto running = startLong(dir.str() + "/running.err");
    const std::vector<std::string> kept = hidden();
    // Starting the second export already has to remove the first one's files.
    for (const std::string& name : left) EXPECT_EQ(std::count(kept.begin(), kept.end(), name), 0) << name << " stayed";
    // A third export of the same target, of about three frames, runs to its end while the second
    // is still writing.
    ToolRun other = render("--output '" + movie + "' --duration 0.1 --size 32x32 '" + composition + "'");
    EXPECT_EQ(other.status, 0) << other.err;
    EXPECT_EQ(hidden(), kept) << "the running export's files went";
    // An interrupt lets the export finish its movie, after which no pending file may remain.
    running->signal(SIGINT);
    running->wait();
    EXPECT_TRUE(hidden().empty());
}
