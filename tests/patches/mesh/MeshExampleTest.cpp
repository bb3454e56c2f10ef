/*
 * Runs the command-line renderer on an example composition, decodes the PNG it writes and draws
 * that into a bitmap of known layout, where two pixels are probed.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/Dy/DyColorSpace.h"
#include "platform/Dy/DyContext.h"
#include "platform/Dy/DyImage.h"
#include "platform/Dy/DyImageSource.h"
#include "tests/patches/visual/VisualTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

// The example the demo plays: a 3-D file loaded into a mesh, transformed and drawn, rendered
// through the command-line renderer. The orange pyramid stands in the middle of the dark
// background, at every time.
TEST(MeshExample, TheExampleDrawsItsModelThroughTheCommandLine) {
    VX_ASSERT_GL_AVAILABLE();
    vxtest::TempDir dir;
    for (const char* time : {"0", "1"}) {
        SCOPED_TRACE(time);
        const std::string png = dir.str() + "/mesh.png";
        std::string out;
        // A non-zero exit ends the test and prints the command's captured output.
        ASSERT_EQ(
            vxtest::runCommand(std::string(VX_TEST_BINARY_DIR) + "/tools/vexilo-render --strict " + VX_TEST_SOURCE_DIR +
                                   "/examples/mesh-patches.vxc --size 160x120 --time " + time + " --output " + png,
                               &out),
            0)
            << out;
        const std::string bytes = vxtest::readFile(png);
        Ref<DyImageSource> source = DyImageSourceCreateWithData(KsBytes(bytes.begin(), bytes.end()));
        ASSERT_TRUE(source);
        Ref<DyImage> image = DyImageSourceCreateImageAtIndex(source.get(), 0);
        ASSERT_TRUE(image);
        // Eight bits a channel in R, G, B, A byte order, with rows of 160 * 4 = 640 bytes.
        Ref<DyContext> canvas = DyBitmapContextCreate(nullptr, 160, 120, 8, 160 * 4,
                                                      DyColorSpaceCreateWithName(kDyColorSpaceGenericRGB).get(),
                                                      kDyImageAlphaPremultipliedLast | kDyBitmapByteOrder32Big);
        DyContextDrawImage(canvas.get(), DyRectMake(0, 0, 160, 120), image.get());
        auto* p = static_cast<const uint8_t*>(DyBitmapContextGetData(canvas.get()));
        // Finds a pixel's first byte: (80, 70) is at 70 * 640 + 80 * 4 = 45120. The pointer is
        // valid only while canvas lives.
        auto at = [&](int x, int y) { return p + size_t(y) * 160 * 4 + size_t(x) * 4; };
        // Orange means strong red, green near half (98 to 158) and little blue.
        EXPECT_GT(at(80, 70)[0], 200);
        EXPECT_NEAR(at(80, 70)[1], 128, 30);
        EXPECT_LT(at(80, 70)[2], 40);
        EXPECT_LT(at(2, 2)[0], 60) << "the background in the corner";
    }
}

}  // namespace
