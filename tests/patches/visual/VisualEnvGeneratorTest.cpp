/*
 * Renders the flame and plasma generators in small scenes and compares their pixels, byte by byte,
 * with what a Python script computes from the same numbers. A scene connects the generator to a
 * sprite, a frame pulls the image, and its rows become hexadecimal text to match the script's
 * lines. The flame also draws on a random state kept outside the patch, so that state has to be
 * read before the first frame and handed to the script. The other tests check size limits, saved
 * states and the metadata of the image.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "VisualTestSupport.h"
#include "image/VXImage.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXImageProvider.h"
#include "patches/visual/VXFlameImage.h"
#include "patches/visual/VXPlasmaImage.h"
#include "patches/visual/VXSprite.h"
#include "patches/visual/VXVisualRandom.h"
#include "tests/patches/PatchTestSupport.h"
#include "tests/support/LogCapture.h"

namespace {

using vxtest::VisualScene;

class VisualEnvGenerator : public ::testing::Test {
protected:
    void SetUp() override { VX_ASSERT_GL_AVAILABLE(); }
};

// Seventeen significant digits bring a double back bit for bit: 0.1 goes out as
// 0.10000000000000001. The commas have no spaces after them, so that a colour stays one argument
// of the shell command.
std::string colourArgument(const VXColorPort* port) {
    double c[4];
    port->getRGBA(&c[0], &c[1], &c[2], &c[3]);
    char text[128];
    std::snprintf(text, sizeof text, "%.17g,%.17g,%.17g,%.17g", c[0], c[1], c[2], c[3]);
    return text;
}

// The lines the independent computation answers.
std::vector<std::string> expected(const std::string& arguments) {
    std::string output;
    const std::string script = std::string(VX_TEST_SOURCE_DIR) + "/tests/fixtures/visual/generators.py";
    // An EXPECT_, since an ASSERT_ cannot leave a function that returns a value. After a failed
    // run, the lines printed so far still go to the caller.
    EXPECT_EQ(vxtest::runCommand("python3 '" + script + "' " + arguments, &output), 0) << output;
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The rows of an image on a pixel buffer, as hexadecimal text, top row first.
std::vector<std::string> rowsOf(VXImage* image) {
    auto* provider = image ? ksCast<VXImageBufferProvider>(image->provider()) : nullptr;
    auto* buffer = provider ? ksCast<VXImagePixelBuffer>(provider->imageBuffer()) : nullptr;
    EXPECT_TRUE(buffer);
    if (!buffer) return {};
    std::vector<std::string> rows;
    for (uint64_t y = 0; y < buffer->pixelsHigh(); ++y) {
        // Rows are stepped by bytesPerRow, since a row may be longer than its pixels; bytes past 4
        // * pixelsWide are left out of the text.
        const auto* p = static_cast<const uint8_t*>(buffer->baseAddress()) + y * buffer->bytesPerRow();
        std::string row;
        char hex[3];
        for (uint64_t k = 0; k < 4 * buffer->pixelsWide(); ++k) {
            std::snprintf(hex, sizeof hex, "%02x", p[k]);
            row += hex;
        }
        rows.push_back(row);
    }
    return rows;
}

// A generator whose image a sprite draws, so that each frame pulls it once.
template <class Generator>
struct GeneratorScene : VisualScene {
    GeneratorScene() : VisualScene(16, 16) {
        generator = add<Generator>();
        auto* sprite = add<VXSprite>();
        EXPECT_TRUE(root->createConnectionFromPort(generator->outputImage, sprite->inputImage));
    }
    Generator* generator;
};

TEST_F(VisualEnvGenerator, FlameBytesMatchAnIndependentComputation) {
    if (vxtest::runCommand("python3 -c 'import struct' 2>/dev/null") != 0) GTEST_SKIP() << "python3 is not available";
    struct Case {
        int64_t width, height, frames;
    };
    // Widths up to 9 leave segments no room in some frames: those frames plant nothing.
    for (const Case& c : {Case{24, 16, 40}, Case{9, 6, 30}, Case{4, 5, 30}, Case{1, 3, 12}}) {
        GeneratorScene<VXFlameImage> scene;
        scene.generator->setWidthHeight(c.width, c.height);
        scene.generator->inputColorMiddle->setRGBA(0.9, 0.3, 0.1, 0.75);
        // Read after the scene is built and before its first frame: the script replays the draws
        // from this value, so a draw in between would shift all that it computes.
        const int64_t state = VXVisualRandomStateForTesting();
        // Each frame works on the heat the earlier ones left, so they are rendered in order. The
        // script learns their number, not their times.
        for (int64_t f = 0; f < c.frames; ++f) ASSERT_TRUE(scene.render(double(f) / 30)) << c.width;
        const std::vector<std::string> want = expected(
            "flame " + std::to_string(c.width) + " " + std::to_string(c.height) + " " + std::to_string(state) + " " +
            std::to_string(c.frames) + " " + colourArgument(scene.generator->inputColorStart) + " " +
            colourArgument(scene.generator->inputColorMiddle) + " " + colourArgument(scene.generator->inputColorEnd));
        // The first line is the random state after the last frame, then comes one line for each
        // row: 17 lines for a height of 16. The check also guards want[0] and begin() + 1 below.
        ASSERT_EQ(want.size(), size_t(c.height) + 1);
        EXPECT_EQ(std::to_string(VXVisualRandomStateForTesting()), want[0]) << "four draws per frame";
        const std::vector<std::string> got = rowsOf(scene.generator->outputImage->imageValue());
        EXPECT_EQ(got, std::vector<std::string>(want.begin() + 1, want.end())) << c.width;
        // The border columns and the last row of the field are never written.
        const std::vector<uint8_t>& field = scene.generator->fieldForTesting();
        // The field is two columns wider and three rows higher than the image: 24 × 16 gives a
        // stride of 26 and 19 rows, of which columns 24 and 25 and row 18 must stay 0.
        const size_t stride = size_t(c.width) + 2;
        for (size_t y = 0; y < size_t(c.height) + 3; ++y) {
            EXPECT_EQ(field[y * stride + size_t(c.width)], 0) << y;
            EXPECT_EQ(field[y * stride + size_t(c.width) + 1], 0) << y;
        }
        for (size_t x = 0; x < stride; ++x) EXPECT_EQ(field[(size_t(c.height) + 2) * stride + x], 0);
        // Heat is asked of the widest case alone. A digit other than f and 0 proves it, while 00
        // and ff could come from a plain colour.
        if (c.width == 24) {
            bool warm = false;
            for (const std::string& row : got) warm = warm || row.find_first_not_of("f0") != std::string::npos;
            EXPECT_TRUE(warm) << "after 40 frames the heat has reached the visible rows";
        }
    }
}

TEST_F(VisualEnvGenerator, PlasmaBytesMatchAnIndependentComputation) {
    if (vxtest::runCommand("python3 -c 'import struct' 2>/dev/null") != 0) GTEST_SKIP() << "python3 is not available";
    struct Case {
        const char* what;
        double time;
        bool saturate;
        double scale, x, y, amplitude;
    };
    const Case cases[] = {
        {"defaults: coordinates up to 2 wrap", 0, false, 0.5, 0, 0, 0.5},
        {"amplitude 1 wraps round the table", 2.3, false, 0.5, 0.25, -0.5, 1},
        {"amplitude 1 saturated", 2.3, true, 0.5, 0.25, -0.5, 1},
        {"amplitude 0 is the start colour", 1, false, 0.5, 0, 0, 0},
        {"scale 0 divides by zero", 0.5, false, 0, 0, 0, 0.5},
        {"an amplitude far beyond 32 bits", 0.5, false, 0.7, 0, 0, 1e12},
        {"negative time and offsets", -7.25, false, 1.3, -3, 2, 0.8},
    };
    for (const Case& c : cases) {
        GeneratorScene<VXPlasmaImage> scene;
        VXPlasmaImage* plasma = scene.generator;
        plasma->setWidthHeight(20, 12);
        plasma->inputSaturate->setBooleanValue(c.saturate);
        plasma->inputScale->setDoubleValue(c.scale);
        plasma->inputX->setDoubleValue(c.x);
        plasma->inputY->setDoubleValue(c.y);
        plasma->inputAmplitude->setDoubleValue(c.amplitude);
        plasma->inputColorEnd->setRGBA(1, 0.8, 0.2, 1);
        // A negative time is raised to 0 here and in the script's arguments, so that both sides
        // compute the same moment: the case with -7.25 is drawn at 0.
        ASSERT_TRUE(scene.render(c.time < 0 ? 0 : c.time)) << c.what;
        char numbers[256];
        std::snprintf(numbers, sizeof numbers, "plasma 20 12 %.17g %d %.17g %.17g %.17g %.17g ",
                      c.time < 0 ? 0 : c.time, c.saturate ? 1 : 0, c.scale, c.x, c.y, c.amplitude);
        const std::vector<std::string> want =
            expected(numbers + colourArgument(plasma->inputColorStart) + " " +
                     colourArgument(plasma->inputColorMiddle) + " " + colourArgument(plasma->inputColorEnd));
        // For a plasma the script prints the rows with no state line before them, so its whole
        // answer is compared.
        EXPECT_EQ(rowsOf(plasma->outputImage->imageValue()), want) << c.what;
    }
}

TEST_F(VisualEnvGenerator, SizesAreBoundedAndStateRoundTrips) {
    LogCapture log;
    Ref<VXFlameImage> flame = GFNode::make<VXFlameImage>();
    EXPECT_EQ(flame->width(), 128u);
    // 2^40 columns are too many, and the call is refused as a whole: the height of 10 is not taken
    // either and stays 128.
    flame->setWidthHeight(int64_t(1) << 40, 10);
    EXPECT_EQ(flame->width(), 128u) << "an oversized field is refused";
    EXPECT_EQ(flame->height(), 128u);
    EXPECT_TRUE(log.containsText("refused"));
    flame->setWidthHeight(0, 7);
    EXPECT_EQ(flame->width(), 1u);
    EXPECT_EQ(flame->height(), 7u);
    KsDictionary huge = *flame->state();
    // Each side fits in 64 bits, but their product of 1.6e19 is past the signed limit of about
    // 9.2e18. The state must be refused all the same, and the 1 × 7 from before stays.
    huge.set("width", KsValue(int64_t(4000000000)));
    huge.set("height", KsValue(int64_t(4000000000)));
    flame->setState(huge);
    EXPECT_EQ(flame->width(), 1u);

    flame->setWidthHeight(40, 30);
    flame->setColorCorrection(true);
    Ref<VXPatch> loaded = vxtest::throughFile(flame.get());
    auto* copy = ksCast<VXFlameImage>(loaded.get());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->width(), 40u);
    EXPECT_EQ(copy->height(), 30u);
    EXPECT_TRUE(copy->colorCorrection());
    EXPECT_EQ(vxtest::asXML(VXPatchToComposition(vxtest::throughFile(copy).get())),
              vxtest::asXML(VXPatchToComposition(copy)));
    // Without a size a flame state means 1 × 1; a plasma state keeps the size it has.
    KsDictionary sizeless = *copy->state();
    sizeless.remove("width");
    sizeless.remove("height");
    copy->setState(sizeless);
    EXPECT_EQ(copy->width(), 1u);
    Ref<VXPlasmaImage> plasma = GFNode::make<VXPlasmaImage>();
    plasma->setWidthHeight(33, 17);
    Ref<VXPatch> loadedPlasma = vxtest::throughFile(plasma.get());
    auto* plasmaCopy = ksCast<VXPlasmaImage>(loadedPlasma.get());
    ASSERT_TRUE(plasmaCopy);
    EXPECT_EQ(plasmaCopy->width(), 33u);
    // The state is that of a flame, and a plasma accepts it: with no width or height in it, the 33
    // × 17 from the file stays.
    EXPECT_TRUE(plasmaCopy->setState(sizeless));
    EXPECT_EQ(plasmaCopy->width(), 33u);
    EXPECT_EQ(plasmaCopy->height(), 17u);
}

TEST_F(VisualEnvGenerator, ImagesCarryTheTextureSettingsOfTheirState) {
    GeneratorScene<VXPlasmaImage> scene;
    KsDictionary state = *scene.generator->state();
    state.set("target", KsValue("GL_TEXTURE_2D"));
    state.set("mipmapLevels", KsValue(int64_t(3)));
    ASSERT_TRUE(scene.generator->setState(state));
    // The size is set after the state, so that a size within the state cannot replace it.
    scene.generator->setWidthHeight(8, 8);
    ASSERT_TRUE(scene.render());
    VXImage* image = scene.generator->outputImage->imageValue();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->metadataForKey("disableColorMatching"), KsValue(true));
    EXPECT_EQ(image->metadataForKey("textureTarget"), KsValue(int64_t(GL_TEXTURE_2D)));
    EXPECT_EQ(image->metadataForKey("textureLevels"), KsValue(int64_t(3)));
    EXPECT_FALSE(scene.generator->state()->contains("target")) << "read, never written";
    // The sprite shows the image: a grey of the default table, neither its own white nor black.
    const vxtest::RGBA p = scene.pixel(8, 8);
    EXPECT_NEAR(p[0], p[1], 2);
    EXPECT_NEAR(p[0], p[2], 2);
    EXPECT_GT(p[0], 5);
    EXPECT_LT(p[0], 250);
}

}  // namespace
