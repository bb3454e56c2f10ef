/*
 * Renders a billboard patch in a small scene, reads pixels back to check its size, tint, mask,
 * rotation, alignment and cropping, and passes its settings through a file. An image reaches the
 * billboard either as a value set on its image input or over a connection from a colour matrix
 * filter patch; the tests that render with the filter renderer use the second way. A rendering
 * test builds its scene, sets the ports, renders, and compares pixels, GL state or cached objects.
 * The scenes are 64 pixels wide and span 2 bounds units, so 32 pixels make one unit, and the
 * expected numbers follow from that.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "VisualTestSupport.h"
#include "image/VXImage.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXPixelFormat.h"
#include "patches/visual/VXBillboard.h"
#include "patches/visual/VXClear.h"
#include "patches/visual/VXImageFilter.h"
#include "platform/Fm/FmImage.h"
#include "tests/patches/PatchTestSupport.h"

namespace {

using vxtest::near;
using vxtest::VisualScene;

// A w × h image of one opaque colour (R, G, B bytes).
Ref<VXImage> plainImage(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    Ref<VXImagePixelBuffer> buffer =
        VXImagePixelBuffer::makeWithFormat(VXPixelFormat::pixelFormatBGRA8(), w, h, nullptr);
    // A buffer that can't be made or opened for update gives a null image. The base address is
    // read only after beginUpdateBuffer has succeeded, and the update is ended before an image is
    // made from the buffer.
    if (!buffer || !buffer->beginUpdateBuffer(false)) return nullptr;
    auto* base = static_cast<uint8_t*>(buffer->baseAddress());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Rows are stepped by the buffer's own bytesPerRow, not by w × 4, so padding at the
            // end of a row can't shift the picture.
            uint8_t* p = base + size_t(y) * buffer->bytesPerRow() + size_t(x) * 4;
            // BGRA8 stores blue first: red, passed as (255, 0, 0), is written as the bytes 0, 0,
            // 255, 255.
            p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
        }
    buffer->endUpdateBuffer(true);
    return VXImage::makeWithImageBuffer(buffer.get(), nullptr);
}

// A w × h image whose columns go from red (left half) to green (right half).
Ref<VXImage> halvesImage(int w, int h) {
    Ref<VXImagePixelBuffer> buffer =
        VXImagePixelBuffer::makeWithFormat(VXPixelFormat::pixelFormatBGRA8(), w, h, nullptr);
    if (!buffer || !buffer->beginUpdateBuffer(false)) return nullptr;
    auto* base = static_cast<uint8_t*>(buffer->baseAddress());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = base + size_t(y) * buffer->bytesPerRow() + size_t(x) * 4;
            // The halving is in whole numbers: a width of 24 gives red in columns 0 to 11 and
            // green in 12 to 23, and an odd width would give green the extra column.
            const bool left = x < w / 2;
            p[0] = 0, p[1] = left ? 0 : 255, p[2] = left ? 255 : 0, p[3] = 255;
        }
    buffer->endUpdateBuffer(true);
    return VXImage::makeWithImageBuffer(buffer.get(), nullptr);
}

// A filter image (a filter patch's output) of an image: the colour matrix's identity.
struct FilterSource {
    // The local reference ends with the constructor, so `filter` is a borrowed pointer that relies
    // on the scene's graph to keep the patch alive. A FilterSource must not be used once its scene
    // is gone.
    explicit FilterSource(VisualScene& scene) {
        Ref<VXImageFilter> made = GFNode::make<VXImageFilter>(std::string("FmColorMatrix"));
        filter = made.get();
        EXPECT_TRUE(scene.root->addSubpatch(filter));
    }
    // The image is set on the filter only; the billboard gets it over the connection. The
    // billboard must therefore be in `scene` already, since that scene's root makes the link.
    void feed(VXBillboard* billboard, VXImage* image, VisualScene& scene) {
        ksCast<VXImagePort>(filter->portForKey("inputImage"))->setImageValue(KsValue(Ref<KsObject>(image)));
        EXPECT_TRUE(scene.root->createConnectionFromPort(filter->outputImage, billboard->inputImage));
    }
    VXImageFilter* filter = nullptr;
};

// Counts the rows of column x whose red value is above half. Only channel 0 is looked at, so white
// counts as lit but pure green doesn't.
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
    // An automatic mode has one size port with the key inputScale, whichever side it sets: the
    // width here, the height in auto width mode.
    EXPECT_EQ(billboard->widthPort()->key(), "inputScale");
    EXPECT_EQ(billboard->inputPorts()[2], billboard->widthPort()) << "after the enable and interaction inputs";
    // Twice as wide as high, so the width of 1 has to give a height of 1 × 2 / 4 = 0.5, which is
    // 16 rows.
    Ref<VXImage> image = plainImage(4, 2, 255, 0, 0);
    billboard->inputImage->setImageValue(KsValue(Ref<KsObject>(image)));
    billboard->inputRotation->setDoubleValue(0);
    // The renderer is asked for before the snapshot, so GL state that getting it may change is
    // already part of `before` and isn't blamed on the render.
    ASSERT_TRUE(scene.renderer());
    vxtest::GLStateSnapshot before(scene.platform());
    ASSERT_TRUE(scene.render());
    EXPECT_EQ(before.differencesFrom(vxtest::GLStateSnapshot(scene.platform())), "");
    // Width 1 of 2 bounds units: 32 px, and half as high.
    EXPECT_TRUE(near(scene.pixel(32, 32), {255, 0, 0, 255}));
    // Centred in 64 columns, a width of 32 covers columns 16 to 47: column 18 is just inside the
    // left edge and column 13 just outside it.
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
    // The unequal sides show which one sets the scale. Measured by the width, 8 rows are 8 / 32 =
    // 0.25 units; measured by the height, they would be 8 / 48, about 0.17.
    VisualScene scene(64, 96);
    scene.add<VXClear>()->inputColor->setRGBA(0, 0, 0, 1);
    auto* billboard = scene.add<VXBillboard>();
    billboard->setSizeMode(VXBillboard::kReal);
    // Real mode takes its size from the image's pixels, so it offers no port for either side.
    EXPECT_FALSE(billboard->widthPort() || billboard->heightPort());
    billboard->inputImage->setImageValue(KsValue(Ref<KsObject>(plainImage(16, 8, 0, 255, 0))));
    ASSERT_TRUE(scene.render());
    EXPECT_EQ(litRows(scene, 32, 96), 0) << "green, not red";
    // litRows looks at red, so the green rows are counted here by channel 1.
    int rows = 0;
    for (int y = 0; y < 96; ++y) rows += scene.pixel(32, y)[1] > 128;
    EXPECT_EQ(rows, 8) << "the image's own pixels";
    // 8 frame pixels are 0.25 bounds units when 64 pixels span 2 units.
    DyRect box = VXDodGetBoundingRect(billboard->dod());
    EXPECT_NEAR(box.size.width, 0.5, 1e-9);
    EXPECT_NEAR(box.size.height, 0.25, 1e-9);
}

TEST_F(VisualBillboard, SizeModesAndSettingsSurviveAFile) {
    Ref<VXBillboard> billboard = GFNode::make<VXBillboard>();
    billboard->setSizeMode(VXBillboard::kAutoWidth);
    ASSERT_TRUE(billboard->heightPort());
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
    // The loaded copy goes through a file once more and must give the same XML, so a setting that
    // drifts a little with each save would show even if the checks above passed.
    EXPECT_EQ(vxtest::asXML(VXPatchToComposition(vxtest::throughFile(copy).get())),
              vxtest::asXML(VXPatchToComposition(copy)));

    // The dictionary is copied out of the patch, so editing an entry changes nothing until
    // setState is called.
    KsDictionary state = *copy->state();
    state.set("sizeMode", KsValue(std::string("sideways")));
    EXPECT_TRUE(copy->setState(state));
    EXPECT_EQ(copy->sizeMode(), VXBillboard::kReal) << "an unknown mode name is real";
    // A number outside the known modes falls back to custom, unlike an unknown name, which falls
    // back to real. Custom mode is the one with both size ports.
    copy->setSizeMode(7);
    EXPECT_EQ(copy->sizeMode(), VXBillboard::kCustom);
    EXPECT_TRUE(copy->widthPort() && copy->heightPort());
}

// The filter path draws what the texture path draws: sizes, tint, mask, rotation and pixel
// alignment, with the GL state left as found.
TEST_F(VisualBillboard, TheFilterRendererDrawsWhatTheTexturePathDraws) {
    // One billboard setup. A width or height of 0 stands for a side that the mode has no port for,
    // and x is in bounds units, so 0.3 / 32 is 0.3 pixels.
    struct Case {
        const char* name;
        int32_t mode;
        double width, height, rotation, aligned, x;
        bool tint, mask;
    };
    const Case cases[] = {
        {"real", VXBillboard::kReal, 0, 0, 0, 0, 0, false, false},
        {"custom", VXBillboard::kCustom, 1, 0.5, 0, 0, 0.25, false, false},
        {"auto width", VXBillboard::kAutoWidth, 0, 0.75, 0, 0, 0, true, false},
        {"auto height", VXBillboard::kAutoHeight, 1.2, 0, 90, 0, -0.1, false, true},
        {"aligned", VXBillboard::kReal, 0, 0, 0, 1, 0.3 / 32, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<vxtest::RGBA> pixels[2];
        // Pass 0 draws by the texture path and pass 1 by the filter renderer. Each pass has a
        // scene of its own, so nothing cached by the first can serve the second.
        for (int direct = 0; direct < 2; ++direct) {
            VisualScene scene(64, 64);
            scene.add<VXClear>()->inputColor->setRGBA(0, 0, 0, 1);
            FilterSource source(scene);
            auto* billboard = scene.add<VXBillboard>();
            // The mode comes first because it decides which size ports exist. The port pointers
            // are asked for afterwards, and a null one means that the image settles that side.
            billboard->setSizeMode(c.mode);
            if (billboard->widthPort()) billboard->widthPort()->setDoubleValue(c.width);
            if (billboard->heightPort()) billboard->heightPort()->setDoubleValue(c.height ? c.height : c.width);
            billboard->inputRotation->setDoubleValue(c.rotation);
            billboard->inputPixelAligned->setDoubleValue(c.aligned);
            billboard->inputX->setDoubleValue(c.x);
            if (c.tint) billboard->inputColor->setRGBA(1, 0.5, 1, 1);
            Ref<VXImage> mask = plainImage(4, 4, 255, 255, 255);
            if (c.mask) billboard->inputMask->setImageValue(KsValue(Ref<KsObject>(mask)));
            billboard->setDirectFmRendering(direct);
            Ref<VXImage> image = halvesImage(24, 16);
            source.feed(billboard, image.get(), scene);
            ASSERT_TRUE(scene.renderer());
            vxtest::GLStateSnapshot before(scene.platform());
            ASSERT_TRUE(scene.render());
            EXPECT_EQ(before.differencesFrom(vxtest::GLStateSnapshot(scene.platform())), "");
            // A cached filter image exists only after the filter renderer has run, which proves
            // that the two passes really took different paths.
            EXPECT_EQ(billboard->cachedFilterImage() != nullptr, direct == 1);
            // Pixels are stored row by row, so (x, y) is found again at index y × 64 + x.
            for (int y = 0; y < 64; ++y)
                for (int x = 0; x < 64; ++x) pixels[direct].push_back(scene.pixel(x, y));
        }
        // Pixels inside flat areas agree; on edges the two may round the other way.
        int differ = 0, lit[2] = {0, 0};
        // The outermost ring is left out so that the 3 × 3 neighbourhood read below stays inside
        // the frame.
        for (int y = 1; y < 63; ++y)
            for (int x = 1; x < 63; ++x) {
                const size_t i = size_t(y) * 64 + size_t(x);
                for (int d = 0; d < 2; ++d) lit[d] += pixels[d][i][0] > 128 || pixels[d][i][1] > 128;
                bool flat = true;
                // A pixel is flat when its eight neighbours in the texture path's picture match it
                // within 8. Negative offsets become huge unsigned numbers, but the sum wraps back
                // to the right index: at (1, 1), i is 65, and the offset −65 leads to 0.
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        flat = flat && near(pixels[0][i + size_t(dy * 64 + dx)], pixels[0][i], 8);
                differ += flat && !near(pixels[0][i], pixels[1][i], 8);
            }
        // Two black frames would agree everywhere, so the drawing must be there. The 24 × 16 image
        // in real mode, for example, should light about 384 pixels.
        EXPECT_GT(lit[0], 100);
        // The lit areas may differ by a tenth, rounded down: 384 lit pixels allow 38. This catches
        // a shifted or resized edge, which the flat test leaves out.
        EXPECT_NEAR(lit[1], lit[0], lit[0] / 10);
        EXPECT_EQ(differ, 0);
    }
}

TEST_F(VisualBillboard, PixelAlignmentSnapsTheOriginToWholePixels) {
    // A 4-pixel image, left half red, placed 0.3 pixels off the pixel grid: unaligned, the pixel
    // on the colour edge mixes both halves; aligned, each pixel shows one texel. (The filter
    // renderer's alignment is compared with this path's above.)
    struct Case {
        double k;
        bool pure;
    };
    for (const Case& c : {Case{0, false}, Case{1, true}}) {
        SCOPED_TRACE(::testing::Message() << "k " << c.k);
        VisualScene scene(64, 64);
        scene.add<VXClear>()->inputColor->setRGBA(0, 0, 0, 1);
        FilterSource source(scene);
        auto* billboard = scene.add<VXBillboard>();
        billboard->setSizeMode(VXBillboard::kReal);
        // One unit is 32 pixels, so this moves the image 0.3 pixels to the right.
        billboard->inputX->setDoubleValue(0.3 / 32);
        billboard->inputPixelAligned->setDoubleValue(c.k);
        Ref<VXImage> image = halvesImage(4, 4);
        source.feed(billboard, image.get(), scene);
        ASSERT_TRUE(scene.render());
        int mixed = 0;
        // The image covers columns 30 to 33, and the window leaves two more on either side.
        // Unaligned, the colour edge lies at 32.3, so with linear sampling column 32 takes about
        // 0.3 red and 0.7 green, some 76 and 178 of 255, both well above 24.
        for (int x = 28; x < 36; ++x) {
            const vxtest::RGBA p = scene.pixel(x, 32);
            mixed += p[0] > 24 && p[1] > 24;
        }
        // This checks both ways: the unaligned run must show a mixed pixel, which proves that the
        // aligned run's zero means something.
        EXPECT_EQ(mixed == 0, c.pure);
    }
}

TEST_F(VisualBillboard, TheTintedImageIsKeptUntilAnInputOrTheColourSpaceChanges) {
    VisualScene scene(64, 64);
    FilterSource source(scene);
    auto* billboard = scene.add<VXBillboard>();
    billboard->setDirectFmRendering(true);
    Ref<VXImage> image = halvesImage(8, 8);
    source.feed(billboard, image.get(), scene);
    billboard->inputColor->setRGBA(0.5, 0.5, 0.5, 1);
    ASSERT_TRUE(scene.render(0));
    EXPECT_FALSE(billboard->automaticStateSet(scene.context())) << "the billboard sets its states itself";
    // Holding a reference keeps the first image alive, so its address can't be used again for a
    // new one and the pointer comparisons below stay meaningful.
    Ref<FmImage> first(billboard->cachedFilterImage());
    ASSERT_TRUE(first);
    ASSERT_TRUE(scene.render(1));
    EXPECT_EQ(billboard->cachedFilterImage(), first.get()) << "nothing changed";
    billboard->inputColor->setRGBA(1, 1, 1, 1);
    ASSERT_TRUE(scene.render(2));
    EXPECT_NE(billboard->cachedFilterImage(), first.get());
    // The message is delivered by hand, and the cache must be empty at once, without another
    // render.
    billboard->receiveMessage(KsValue(), "graphicsContext.colorspaceDidChange", nullptr);
    EXPECT_FALSE(billboard->cachedFilterImage());
    // The states are set automatically only while both direct rendering and optimized cropping are
    // off; turning on either one is enough to end that.
    billboard->setDirectFmRendering(false);
    EXPECT_TRUE(billboard->automaticStateSet(scene.context()));
    billboard->setOptimizedCropping(true);
    EXPECT_FALSE(billboard->automaticStateSet(scene.context()));
}

TEST_F(VisualBillboard, OptimizedCroppingAsksOnlyForTheVisiblePart) {
    // A 256-pixel-wide image centred on the frame's right edge: half of it is on screen.
    std::vector<vxtest::RGBA> pixels[2];
    for (int cropping = 0; cropping < 2; ++cropping) {
        VisualScene scene(64, 64);
        scene.add<VXClear>()->inputColor->setRGBA(0, 0, 0, 1);
        auto* billboard = scene.add<VXBillboard>();
        billboard->setSizeMode(VXBillboard::kReal);
        billboard->setOptimizedCropping(cropping);
        // x = 1 puts the image's centre at column 64, so it runs from column −64 to 192. The frame
        // shows its columns 64 to 127, which all lie in the red half.
        billboard->inputX->setDoubleValue(1);
        Ref<VXImage> image = halvesImage(256, 16);
        billboard->inputImage->setImageValue(KsValue(Ref<KsObject>(image)));
        ASSERT_TRUE(scene.renderer());
        vxtest::GLStateSnapshot before(scene.platform());
        ASSERT_TRUE(scene.render());
        EXPECT_EQ(before.differencesFrom(vxtest::GLStateSnapshot(scene.platform())), "");
        VXImageTextureBuffer* texture = billboard->inputImage->textureCache()->_texture();
        ASSERT_TRUE(texture);
        // Only the 64 visible columns are asked for when cropping. The 16 rows are all on screen,
        // so the height is the same in both runs.
        EXPECT_EQ(texture->pixelsWide(), cropping ? 64u : 256u);
        EXPECT_EQ(texture->pixelsHigh(), 16u);
        for (int x = 0; x < 64; ++x) pixels[cropping].push_back(scene.pixel(x, 32));
    }
    EXPECT_TRUE(near(pixels[1][40], {255, 0, 0, 255})) << "the left half of the image, in red";
    // Cropping may change the texture but not the picture: the row through the image must match
    // the uncropped run within 8.
    for (size_t x = 0; x < 64; ++x) EXPECT_TRUE(near(pixels[0][x], pixels[1][x], 8)) << x;
}

TEST_F(VisualBillboard, AVersionTwoStateTurnsOnDirectRenderingAndCropping) {
    Ref<VXBillboard> billboard = GFNode::make<VXBillboard>();
    billboard->setDirectFmRendering(true);
    Ref<VXPatch> loaded = vxtest::throughFile(billboard.get());
    auto* copy = ksCast<VXBillboard>(loaded.get());
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->directFmRendering());
    EXPECT_FALSE(copy->optimizedCropping());
    KsDictionary state = *copy->state();
    // The entry says false, but version 2 wins over it. Cropping was off in the copy, so it can
    // only have been turned on by this setState.
    state.set("FmRendering", false);
    state.set("version", int64_t(2));
    EXPECT_TRUE(copy->setState(state));
    EXPECT_TRUE(copy->directFmRendering() && copy->optimizedCropping());
}

}  // namespace
