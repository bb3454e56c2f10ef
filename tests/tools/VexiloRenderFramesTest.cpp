// PNG frame sequences encoded on worker threads: the files, their order and their bytes do not
// depend on how many threads encode them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// Passes the arguments through the shell and returns the exit status. Standard error goes to a
// file that is read while its folder is still in scope; standard output is captured and dropped.
int render(const std::string& arguments, std::string* err) {
    vxtest::TempDir dir;
    const std::string errPath = dir.str() + "/stderr";
    std::string out;
    const int status = vxtest::runCommand(
        std::string(VX_TEST_BINARY_DIR) + "/tools/vexilo-render " + arguments + " 2>" + errPath, &out);
    *err = vxtest::readFile(errPath);
    return status;
}

TEST(VexiloRenderFrames, EveryThreadCountWritesTheSameFiles) {
    vxtest::TempDir dir;
    const std::string scene = std::string(VX_TEST_SOURCE_DIR) + "/examples/drawing-scene.vxc";
    std::string reference;
    std::set<std::string> referenceNames;
    // The one-thread run comes first because its files become the reference for the other two.
    for (const char* threads : {"1", "3", "8"}) {
        SCOPED_TRACE(threads);
        const std::string folder = dir.str() + "/threads-" + threads;
        fs::create_directories(folder);
        std::string err;
        ASSERT_EQ(render(std::string("-q --size 64x48 --times 0:1:0.125 --png-threads ") + threads + " --output " +
                             folder + "/f%02d.png " + scene,
                         &err),
                  0)
            << err;
        std::set<std::string> names;
        std::string bytes;
        for (const fs::directory_entry& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
        // The set sorts the names, so the joined text does not depend on the order in which the
        // folder is listed.
        for (const std::string& name : names) bytes += name + ":" + vxtest::readFile(folder + "/" + name) + "\n";
        // Both ends of the range count: 0, 0.125 and so on up to 1 makes nine frames.
        EXPECT_EQ(names.size(), 9u);
        if (reference.empty()) {
            reference = bytes;
            referenceNames = names;
            continue;
        }
        EXPECT_EQ(names, referenceNames);
        // Compared as a truth value, so that a failure does not print whole PNG files.
        EXPECT_TRUE(bytes == reference) << "the files differ from those written on one thread";
    }
}

TEST(VexiloRenderFrames, ThreadCountsOutsideTheRangeAreRefused) {
    const std::string scene = std::string(VX_TEST_SOURCE_DIR) + "/examples/drawing-scene.vxc";
    struct Case {
        const char* arguments;
        const char* line;
    };
    // 0 and 65 lie just outside the range and 2.5 is not whole. The last two give a valid number,
    // but without files to write or with a movie instead of frames.
    const Case cases[] = {
        {"--png-threads 0 --output /tmp/x%d.png", "--png-threads takes one whole number from 1 to 64, once"},
        {"--png-threads 65 --output /tmp/x%d.png", "--png-threads takes one whole number from 1 to 64, once"},
        {"--png-threads 2.5 --output /tmp/x%d.png", "--png-threads takes one whole number from 1 to 64, once"},
        {"--png-threads 2", "--png-threads needs --output"},
        {"--png-threads 2 --duration 1 --output /tmp/x.mp4",
         "--png-threads sets how PNG frames are written, not a movie"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        std::string err;
        EXPECT_EQ(render(std::string(c.arguments) + " " + scene, &err), 2);
        EXPECT_EQ(err, std::string("vexilo-render: ") + c.line + " (run vexilo-render --help for the options)\n");
    }
}

// What killed runs left beside the frames of a sequence (pending frames, and the temporaries beside
// them) goes as each frame is written again; a pending file that a running write holds stays, and
// so does every other hidden file.
TEST(VexiloRenderFrames, TheLeftoversOfAKilledSequenceGoFrameByFrame) {
    vxtest::TempDir dir;
    const std::string folder = dir.str() + "/out";
    fs::create_directories(folder);
    // Each name carries a frame of this sequence (00, 04 or 08) and a six-character middle part;
    // the one with two dots is a temporary beside a pending file.
    const std::string left[] = {".f00.a1b2c3.png", ".f04.zzzzzz.png", "..f04.zzzzzz.png.q1w2e3", ".f08.000000.png"};
    // Each stays for a reason of its own: the first is locked below, the second has eight
    // characters where six are expected, the third names no frame, and the last has another
    // extension.
    const std::string kept[] = {".f03.held00.png", ".f03.toolong0.png", ".notes", ".f02.abcdef.jpg"};
    for (const std::string& name : left) vxtest::writeFile(folder + "/" + name, "left");
    for (const std::string& name : kept) vxtest::writeFile(folder + "/" + name, "kept");
    // The lock belongs to this open file, so the tool, a process of its own, finds it taken. It
    // must last until the run has ended, which is why the descriptor is closed only afterwards.
    const int held = ::open((folder + "/.f03.held00.png").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    std::string err;
    const int status = render("-q --size 32x24 --times 0:1:0.125 --png-threads 3 --output " + folder + "/f%02d.png " +
                                  std::string(VX_TEST_SOURCE_DIR) + "/examples/drawing-scene.vxc",
                              &err);
    ::close(held);
    ASSERT_EQ(status, 0) << err;
    for (const std::string& name : left) EXPECT_FALSE(fs::exists(folder + "/" + name)) << name;
    for (const std::string& name : kept) EXPECT_TRUE(fs::exists(folder + "/" + name)) << name;
    // Times 0 to 1 in steps of 0.125 are frames 0 to 8.
    for (int i = 0; i <= 8; ++i) EXPECT_TRUE(fs::exists(folder + "/f0" + std::to_string(i) + ".png")) << i;
}

}  // namespace
