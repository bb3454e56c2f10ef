#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/MovieProbe.h"
#include "tests/support/TestSupport.h"

namespace {

struct ToolRun {
    int status;
    std::string err;
};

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
    EXPECT_EQ(probe["nb_read_frames"], "60");
    EXPECT_NEAR(std::atof(probe["duration"].c_str()), 2.0, 0.05);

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
        EXPECT_NE(bad.err.find(c.error), std::string::npos) << bad.err;
    }
}
