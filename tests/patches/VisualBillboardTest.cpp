/*
 * Draws a billboard over a black clear in a small GL scene and checks its size by reading pixels
 * back, by asking for its domain of definition and by counting primitives. A plain coloured image
 * goes into the billboard's image input, one frame is rendered, and the lit rows of a pixel column
 * give the drawn height. The size mode decides which size ports exist, so the tests check the
 * ports together with the mode. The last test needs no drawing: it sends the settings through a
 * file and then gives the patch unknown mode values.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "PatchTestSupport.h"
#include "VisualTestSupport.h"
#include "image/VXImage.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXPixelFormat.h"
#include "patches/visual/VXBillboard.h"
#include "patches/visual/VXClear.h"

namespace {

using vxtest::near;
using vxtest::VisualScene;

// A w × h image of one opaque colour (R, G, B bytes).
Ref<VXImage> plainImage(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    // Answers null when the buffer cannot be made or opened for writing. Rows are found through
    // bytesPerRow() because a row may be longer than w * 4 bytes.
    Ref<VXImagePixelBuffer> buffer =
        VXImagePixelBuffer::makeWithFormat(VXPixelFormat::pixelFormatBGRA8(), w, h, nullptr);
    if (!buffer || !buffer->beginUpdateBuffer(false)) return nullptr;
    auto* base = static_cast<uint8_t*>(buffer->baseAddress());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = base + size_t(y) * buffer->bytesPerRow() + size_t(x) * 4;
            // The format is BGRA, so blue comes first in memory and red third.
            p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
        }
    buffer->endUpdateBuffer(true);
    return VXImage::makeWithImageBuffer(buffer.get(), nullptr);
}

// Counts the rows of column x whose red byte is above 128; each comparison adds 0 or 1. A green or
// blue image therefore counts as unlit.
int litRows(const VisualScene& scene, int x, int height) {
    int rows = 0;
    for (int y = 0; y < height; ++y) rows += scene.pixel(x, y)[0] > 128;
    return rows;
}

class VisualBillboard : public ::testing::Test {
protected:
    void SetUp() override { VX_ASSERT_GL_AVAILABLE(); }
};

TEST_F(VisualBillboard, AutoHeightFollowsTheImageAndLeavesTheStateAsFound) {
    VisualScene scene(64, 64);
    scene.add<VXClear>()->inputColor->setRGBA(0, 0, 0, 1);
    auto* billboard = scene.add<VXBillboard>();
    EXPECT_EQ(billboard->sizeMode(), VXBillboard::kAutoHeight);
    ASSERT_TRUE(billboard->widthPort());
    EXPECT_EQ(billboard->widthPort()->key(), "inputScale");
    EXPECT_EQ(billboard->inputPorts()[2], billboard->widthPort()) << "after the enable and interaction inputs";
    // Twice as wide as high, so the automatic height must come out as half the width.
    Ref<VXImage> image = plainImage(4, 2, 255, 0, 0);
    billboard->inputImage->setImageValue(KsValue(Ref<KsObject>(image)));
    billboard->inputRotation->setDoubleValue(0);
    ASSERT_TRUE(scene.renderer());
    // Taken just before the render, so the differences cover what render() itself changes in the
    // GL state.
    vxtest::GLStateSnapshot before(scene.platform());
    ASSERT_TRUE(scene.render());
    EXPECT_EQ(before.differencesFrom(vxtest::GLStateSnapshot(scene.platform())), "");
    // Width 1 of 2 bounds units: 32 px, and half as high.
    EXPECT_TRUE(near(scene.pixel(32, 32), {255, 0, 0, 255}));
    // 32 pixels centred in 64 cover columns 16 to 47: column 18 lies just inside the left edge and
    // column 13 just outside it.
    EXPECT_TRUE(near(scene.pixel(18, 32), {255, 0, 0, 255}));
    EXPECT_TRUE(near(scene.pixel(13, 32), {0, 0, 0, 255}));
    EXPECT_EQ(litRows(scene, 32, 64), 16);
    DyRect box = VXDodGetBoundingRect(billboard->dod());
    EXPECT_NEAR(box.size.width, 1, 1e-9);
    EXPECT_NEAR(box.size.height, 0.5, 1e-9);
    // A size of 0 draws nothing and still succeeds.
    billboard->widthPort()->setDoubleValue(0);
    EXPECT_EQ(scene.primitivesOfFrame(1), 0);
}

TEST_F(VisualBillboard, RealModeDomainCoversTheDrawingInAFrameHigherThanWide) {
    VisualScene scene(64, 96);
    scene.add<VXClear>()->inputColor->setRGBA(0, 0, 0, 1);
    auto* billboard = scene.add<VXBillboard>();
    billboard->setSizeMode(VXBillboard::kReal);
    EXPECT_FALSE(billboard->widthPort() || billboard->heightPort());
    billboard->inputImage->setImageValue(KsValue(Ref<KsObject>(plainImage(16, 8, 0, 255, 0))));
    ASSERT_TRUE(scene.render());
    EXPECT_EQ(litRows(scene, 32, 96), 0) << "green, not red";
    int rows = 0;
    // litRows() reads red, which is 0 in this image, so the green byte is counted here.
    for (int y = 0; y < 96; ++y) rows += scene.pixel(32, y)[1] > 128;
    EXPECT_EQ(rows, 8) << "the image's own pixels";
    // 8 frame pixels are 0.25 bounds units when 64 pixels span 2 units.
    DyRect box = VXDodGetBoundingRect(billboard->dod());
    // 16 image pixels of the 64 across the frame are a quarter of the 2 units, which is 0.5.
    EXPECT_NEAR(box.size.width, 0.5, 1e-9);
    EXPECT_NEAR(box.size.height, 0.25, 1e-9);
}

TEST_F(VisualBillboard, SizeModesAndSettingsSurviveAFile) {
    Ref<VXBillboard> billboard = GFNode::make<VXBillboard>();
    billboard->setSizeMode(VXBillboard::kAutoWidth);
    ASSERT_TRUE(billboard->heightPort());
    // The one free dimension is published as "inputScale" whichever it is: the width in auto
    // height mode, the height in auto width mode.
    EXPECT_EQ(billboard->heightPort()->key(), "inputScale");
    billboard->heightPort()->setDoubleValue(0.4);
    billboard->setOptimizedCropping(true);
    billboard->inputPixelAligned->setDoubleValue(0.5);
    Ref<VXPatch> loaded = vxtest::throughFile(billboard.get());
    auto* copy = ksCast<VXBillboard>(loaded.get());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->sizeMode(), VXBillboard::kAutoWidth);
    ASSERT_TRUE(copy->heightPort());
    EXPECT_DOUBLE_EQ(copy->heightPort()->doubleValue(), 0.4);
    EXPECT_TRUE(copy->optimizedCropping());
    EXPECT_FALSE(copy->directFmRendering());
    EXPECT_DOUBLE_EQ(copy->inputPixelAligned->doubleValue(), 0.5);
    EXPECT_EQ(vxtest::asXML(VXPatchToComposition(vxtest::throughFile(copy).get())),
              vxtest::asXML(VXPatchToComposition(copy)));

    // A copy of the saved state with one entry replaced, so the other settings stay valid and
    // setState() still succeeds.
    KsDictionary state = *copy->state();
    state.set("sizeMode", KsValue(std::string("sideways")));
    EXPECT_TRUE(copy->setState(state));
    EXPECT_EQ(copy->sizeMode(), VXBillboard::kReal) << "an unknown mode name is real";
    // A number outside the modes ends as custom, unlike an unknown name in a saved state, and
    // custom publishes both size ports.
    copy->setSizeMode(7);
    EXPECT_EQ(copy->sizeMode(), VXBillboard::kCustom);
    EXPECT_TRUE(copy->widthPort() && copy->heightPort());
}

}  // namespace
