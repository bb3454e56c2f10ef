// PNG frame sequences encoded on worker threads: the files, their order and their bytes do not
// depend on how many threads encode them.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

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
        for (const std::string& name : names) bytes += name + ":" + vxtest::readFile(folder + "/" + name) + "\n";
        EXPECT_EQ(names.size(), 9u);
        if (reference.empty()) {
            reference = bytes;
            referenceNames = names;
            continue;
        }
        EXPECT_EQ(names, referenceNames);
        EXPECT_TRUE(bytes == reference) << "the files differ from those written on one thread";
    }
}

TEST(VexiloRenderFrames, ThreadCountsOutsideTheRangeAreRefused) {
    const std::string scene = std::string(VX_TEST_SOURCE_DIR) + "/examples/drawing-scene.vxc";
    struct Case {
        const char* arguments;
        const char* line;
    };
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

}  // namespace
