/*
 * Runs the image pixel, image info, image origin, colour matching and anchor patches by hand and
 * compares their output ports with independently worked values. Most cases draw on a
 * PatternProvider, which computes a pixel from its integer place, so the expected colour is the
 * same function called again, and its request log shows what was fetched. A case sets input ports,
 * calls run, then reads outputs, often reusing one patch so that what it keeps between runs is
 * exercised too. The last cases cover setup on a plain context, a save and load round trip, class
 * registration and the command-line renderer run as a separate process.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "ValueGLTestSupport.h"
#include "graph/GFNodeClassDescription.h"
#include "graph/VXColor.h"
#include "patches/values/gl/VXGrid.h"
#include "patches/values/gl/VXHotZone.h"
#include "patches/values/gl/VXImageInfoPatches.h"
#include "patches/values/gl/VXTrackBall.h"
#include "runtime/VXPatchRegistry.h"
#include "runtime/VXStructure.h"
#include "tests/patches/PatchTestSupport.h"
#include "tests/patches/visual/PatchViewFixture.h"
#include "tests/patches/visual/VisualTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

using vxtest::imageValue;
using vxtest::patternImage;
using vxtest::PatternProvider;
using vxtest::places;

// Patches rendered on their own in a 64 × 48 view (bounds −1, −0.75, 2, 1.5) and run by hand.
class ValueGLImageInfo : public vxtest::PatchView {
protected:
    // Runs the patch once after setting the place, so an input changed by the caller beforehand
    // takes effect in this same run. A failed run is recorded without stopping the test, and the
    // outputs are returned whatever they then hold, in the channel order of the pattern functions.
    std::array<double, 4> read(VXImagePixel* p, double x, double y) {
        p->inputPixelX->setDoubleValue(x);
        p->inputPixelY->setDoubleValue(y);
        EXPECT_TRUE(run(p));
        return {p->outputRed->doubleValue(), p->outputGreen->doubleValue(), p->outputBlue->doubleValue(),
                p->outputAlpha->doubleValue()};
    }
};

TEST_F(ValueGLImageInfo, PixelsComeFromCachedTilesOfThirtyTwoSquare) {
    Ref<PatternProvider> provider;
    Ref<VXPatch> held = start<VXImagePixel>();
    auto* pixel = static_cast<VXImagePixel*>(held.get());
    // The provider comes back through the last argument, so its counters can be read after the
    // image has taken it over. With no domain given the image is infinite, and every tile here
    // keeps its full 32 × 32 size.
    pixel->inputImage->setImageValue(imageValue(patternImage(places, std::nullopt, false, false, &provider)));
    // The request count is a running total over the steps, not a count for one step. The last two
    // fields are the whole pixel that the fractional place should round to.
    struct Step {
        double x, y;
        int requests;
        DyRect tile;
        int64_t readX, readY;
    };
    // The rows depend on their order, because the first three share one tile and later totals
    // build on earlier ones. A tile's origin is the pixel divided by 32, rounded down, times 32:
    // for −40 that is −1.25, down to −2, giving −64. Rounding towards zero would give −32, a tile
    // that doesn't contain the pixel.
    const Step steps[] = {
        {31.6, 0, 1, DyRectMake(32, 0, 32, 32), 32, 0},         // rounds to 32: the next tile
        {33, 5, 1, DyRectMake(32, 0, 32, 32), 33, 5},           // inside it: no new request
        {63.4, 31, 1, DyRectMake(32, 0, 32, 32), 63, 31},       // its last pixel
        {64, 0, 2, DyRectMake(64, 0, 32, 32), 64, 0},           // the upper edge belongs to the next tile
        {-0.5, -40, 3, DyRectMake(-32, -64, 32, 32), -1, -40},  // halves round away from zero
        {-0.4, -40, 4, DyRectMake(0, -64, 32, 32), 0, -40},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << s.x << ", " << s.y);
        const std::array<double, 4> c = read(pixel, s.x, s.y);
        EXPECT_EQ(provider->requests, s.requests);
        // This has to stop the test on failure, as the next check dereferences the bounds.
        ASSERT_TRUE(pixel->tileBounds());
        EXPECT_EQ(*pixel->tileBounds(), s.tile);
        const std::array<float, 4> want = places(s.readX, s.readY);
        // Storing a channel in eight bits moves it by at most half of 1/255; the extra hundredth
        // of a step leaves room for float arithmetic.
        for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(c[i], want[i], 0.51 / 255) << i;
        // Eight-bit pixels read as whole 255ths.
        for (double v : c) EXPECT_NEAR(v * 255, std::round(v * 255), 1e-4);
    }
    // A new colour-space choice or a new image fetches again.
    pixel->inputColorSpace->setIndexValue(1);
    // This is the pixel of the last step, (0, −40), whose tile is already held, so a fifth request
    // can come only from the changed colour space.
    read(pixel, 0, -40);
    EXPECT_EQ(provider->requests, 5);
    // The port's index is not the index of the shared space: choice 1 on the port asks the
    // provider for shared space 8.
    EXPECT_TRUE(provider->spaces.back()->isEqual(VXGetIndexedColorSpace(8)));
    pixel->inputImage->setImageValue(imageValue(patternImage(places, std::nullopt)));
    read(pixel, 0, -40);
    EXPECT_EQ(provider->requests, 5) << "the old provider is not asked";
}

TEST_F(ValueGLImageInfo, FiniteImagesCutTheirTilesAndReadZerosOutside) {
    // The flag changes only the order in which the provider stores its rows, so both passes must
    // give identical results.
    for (bool flipped : {false, true}) {
        SCOPED_TRACE(flipped ? "flipped" : "unflipped");
        Ref<PatternProvider> provider;
        Ref<VXImagePixel> pixel = start<VXImagePixel>();
        pixel->inputImage->setImageValue(
            imageValue(patternImage(places, DyRectMake(0, 0, 40, 20), false, flipped, &provider)));
        const std::array<float, 4> corner = places(39, 19);
        const std::array<double, 4> c = read(pixel.get(), 39, 19);
        for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(c[i], corner[i], 0.51 / 255);
        // A whole tile would span 32 to 64 across and 0 to 32 up. Cut to the 40 × 20 domain, it
        // keeps 8 columns and 20 rows.
        EXPECT_EQ(*pixel->tileBounds(), DyRectMake(32, 0, 8, 20));
        // This pixel lies in the tile already held. Counted from the wrong end of the 20 rows, row
        // 2 would come out as row 17.
        const std::array<float, 4> low = places(33, 2);
        EXPECT_NEAR(read(pixel.get(), 33, 2)[1], low[1], 0.5 / 255) << "rows count from the bottom";
        EXPECT_EQ(provider->requests, 1);
        const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
        // Column 40 and row 20 are the first ones past the domain, since its upper edges are
        // exclusive. The NaN and infinite places matter because converting such a value to an
        // integer is undefined in C++, so they have to be answered without that conversion.
        for (auto [x, y] : {std::pair{-1.0, 0.0}, {40.0, 3.0}, {5.0, 20.0}, {nan, 1.0}, {1.0, inf}, {-inf, -inf}}) {
            EXPECT_EQ(read(pixel.get(), x, y), (std::array<double, 4>{0, 0, 0, 0})) << x << ", " << y;
            EXPECT_FALSE(pixel->tileBounds()) << "no tile is fetched outside the image";
        }
        // The total is still the one from the first read: none of the six places outside reached
        // the provider.
        EXPECT_EQ(provider->requests, 1);
    }
}

TEST_F(ValueGLImageInfo, ATransformedImageIsReadInItsOwnPlace) {
    Ref<PatternProvider> provider;
    Ref<VXImage> image = patternImage(places, DyRectMake(0, 0, 40, 20), false, false, &provider);
    Ref<VXImagePixel> pixel = start<VXImagePixel>();
    // The image named by the loop hides the outer one only inside the body. The list itself is
    // built from the outer image, which stays untransformed and is scaled further down.
    for (auto [image, dx, dy] :
         {std::tuple{image->createTranslatedImage(5, 3), 5, 3}, {image->createTranslatedImage(-40, 100), -40, 100}}) {
        pixel->inputImage->setImageValue(imageValue(image));
        for (auto [x, y] : {std::pair{0, 0}, {7, 2}, {39, 19}, {31, 17}}) {
            // Adding the offset undoes the translation: provider pixel (39, 19) moved by (−40,
            // 100) is read at (−1, 119).
            const std::array<double, 4> c = read(pixel.get(), x + dx, y + dy);
            const std::array<float, 4> want = places(x, y);
            for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(c[i], want[i], 0.51 / 255) << x << ", " << y << " " << i;
        }
        // One column left of the moved image. For the first offset this is (4, 3), which lies
        // inside the untranslated domain, so a patch that ignored the translation would return a
        // colour here instead of zeros.
        EXPECT_EQ(read(pixel.get(), dx - 1, dy), (std::array<double, 4>{0, 0, 0, 0}));
    }
    // Scaled twice as large: each pixel covers four.
    pixel->inputImage->setImageValue(imageValue(image->createScaledImage(2, 2)));
    // Provider pixel (x, y) now covers columns 2x and 2x + 1 and rows 2y and 2y + 1. The upper one
    // of each is read, so (39, 19) is read at (79, 39), the last pixel of the 80 × 40 result.
    for (auto [x, y] : {std::pair{0, 0}, {7, 2}, {39, 19}, {31, 17}}) {
        const std::array<double, 4> c = read(pixel.get(), 2 * x + 1, 2 * y + 1);
        const std::array<float, 4> want = places(x, y);
        // The tolerance allows one eight-bit step more than the unscaled reads do.
        for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(c[i], want[i], 1.5 / 255) << "scaled " << x << ", " << y << " " << i;
    }
    // The provider is asked for its own pixels under the tiles: never outside its domain.
    for (const DyRect& r : provider->asked)
        EXPECT_TRUE(DyRectContainsRect(DyRectMake(0, 0, 40, 20), r)) << r.origin.x << ", " << r.origin.y;
}

// An image over a plain pixel buffer, read in its last tile (where the tile's memory ends with the
// buffer's).
TEST_F(ValueGLImageInfo, AnImageOverAPixelBufferIsReadThroughTheManager) {
    // Neither side is a multiple of 32, so the last tile starts at (96, 64) and holds just 4 × 6
    // pixels.
    constexpr uint64_t kW = 100, kH = 70;
    Ref<VXImagePixelBuffer> buffer =
        VXImagePixelBuffer::makeWithFormat(VXPixelFormat::pixelFormatBGRA8(), kW, kH, nullptr);
    ASSERT_TRUE(buffer && buffer->beginUpdatePixels(false, nullptr));
    for (uint64_t y = 0; y < kH; ++y) {
        // The buffer was opened unflipped, which puts the top row first in memory, while places
        // counts rows from the bottom. Row 0 therefore goes to stored row 69, the last one.
        auto* row = static_cast<uint8_t*>(buffer->baseAddressForSkippedRows(kH - 1 - y, 0));
        for (uint64_t x = 0; x < kW; ++x) {
            const std::array<float, 4> c = places(int64_t(x), int64_t(y));
            // Blue comes first in this format, so channels 0 and 2 of the pattern change places.
            // Alpha is fixed at 255, and the comparison of all four channels below relies on the
            // pattern being opaque at the places read.
            const uint8_t bgra[4] = {uint8_t(std::lround(c[2] * 255)), uint8_t(std::lround(c[1] * 255)),
                                     uint8_t(std::lround(c[0] * 255)), 255};
            std::memcpy(row + 4 * x, bgra, 4);
        }
    }
    buffer->endUpdatePixels();
    Ref<VXImagePixel> pixel = start<VXImagePixel>();
    pixel->inputImage->setImageValue(imageValue(VXImage::makeWithImageBuffer(buffer.get(), nullptr)));
    // Column 99 is the last in the buffer, and (96, 69) is in the top row, at the first column of
    // the cut corner tile. The other two places lie in full-sized tiles.
    for (auto [x, y] : {std::pair{99, 0}, {96, 69}, {0, 0}, {50, 35}}) {
        const std::array<double, 4> c = read(pixel.get(), x, y);
        const std::array<float, 4> want = places(x, y);
        for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(c[i], want[i], 0.51 / 255) << x << ", " << y << " " << i;
    }
}

TEST_F(ValueGLImageInfo, FloatImagesKeepTheirRangeAndShortBuffersReadZerosBeyondTheirEnd) {
    Ref<PatternProvider> provider;
    Ref<VXImagePixel> pixel = start<VXImagePixel>();
    // Red and alpha lie above 1, green below 0, and blue grows with the row. Eight-bit storage
    // would clamp them, so they survive only if the tile is fetched and read as floats.
    pixel->inputImage->setImageValue(imageValue(patternImage(
        [](int64_t x, int64_t y) {
            return std::array<float, 4>{1.5f + float(x) / 100, -0.25f, float(y), 2};
        },
        std::nullopt, true, false, &provider)));
    // Exact equality is justified: a float widens to a double without loss, and the expected red
    // is computed in float by the same expression as the pattern.
    EXPECT_EQ(read(pixel.get(), 7, 3), (std::array<double, 4>{1.5f + 7.0f / 100, -0.25, 3, 2}));
    EXPECT_EQ(provider->asked.size(), 1u);

    // A manager that answers less than the tile asked for: what lies beyond reads as zeros.
    Ref<PatternProvider> small;
    pixel->inputImage->setImageValue(imageValue(patternImage(places, std::nullopt, false, false, &small)));
    // The provider looks at this limit when a buffer is asked of it, so it can be set after the
    // image is built but must precede the first read. The 32 × 32 request is then answered with 16
    // × 16 pixels covering places 0 to 15 each way.
    small->largest = 16;
    EXPECT_EQ(read(pixel.get(), 20, 3), (std::array<double, 4>{0, 0, 0, 0}));
    // Column 10 lies within the short buffer. The tolerance can be tight because 10/255 is a whole
    // eight-bit step and loses nothing in storage.
    EXPECT_NEAR(read(pixel.get(), 10, 3)[0], 10.0 / 255, 1e-6);
    // Both reads fall in one tile, so a short answer is kept like a full one and not asked for
    // again.
    EXPECT_EQ(small->requests, 1);
}

TEST_F(ValueGLImageInfo, ImageInfoDescribesFiniteInfiniteAndMissingImages) {
    Ref<VXImageInfo> info = start<VXImageInfo>();
    Ref<VXImage> image = patternImage(places, DyRectMake(3, 4, 10, 6));
    // The last argument decides where an entry is reported: false puts it among the static
    // metadata, true among the forwarded.
    image->setMetadata(KsValue("own"), "note", false);
    image->setMetadata(KsValue(int64_t(7)), "passed", true);
    info->inputImage->setImageValue(imageValue(image));
    ASSERT_TRUE(run(info.get()));
    EXPECT_EQ(info->outputPixelsOriginX->doubleValue(), 3);
    EXPECT_EQ(info->outputPixelsOriginY->doubleValue(), 4);
    EXPECT_EQ(info->outputPixelsSizeH->doubleValue(), 10);
    EXPECT_EQ(info->outputPixelsSizeV->doubleValue(), 6);
    EXPECT_EQ(info->outputColorSpace->stringValue(), "GenericRGB");
    EXPECT_TRUE(info->outputHasAlpha->booleanValue());
    EXPECT_EQ(info->outputTransformation->stringValue(), "");
    ASSERT_TRUE(info->outputStaticMetadata->structureValue());
    EXPECT_EQ(info->outputStaticMetadata->structureValue()->memberForKey("note"), KsValue("own"));
    EXPECT_EQ(info->outputForwardMetadata->structureValue()->memberForKey("passed"), KsValue(int64_t(7)));
    // The domain is published as an image of its own, with the bounds of the source and a mark
    // that turns colour matching off.
    VXImage* domain = info->outputDomainOfDefinition->imageValue();
    ASSERT_TRUE(domain);
    EXPECT_EQ(domain->bounds(), DyRectMake(3, 4, 10, 6));
    EXPECT_EQ(domain->metadataForKey("disableColorMatching"), KsValue(true));

    Ref<VXImage> moved = image->createTranslatedImage(2, -1);
    info->inputImage->setImageValue(imageValue(moved));
    ASSERT_TRUE(run(info.get()));
    // The origin follows the translation: 3 + 2 = 5.
    EXPECT_EQ(info->outputPixelsOriginX->doubleValue(), 5);
    EXPECT_EQ(info->outputTransformation->stringValue(), VXStringFromTransformation(moved->transformation()));
    EXPECT_NE(info->outputTransformation->stringValue(), "");

    // An image over a pixel buffer names its source; an infinite one has no pixel bounds.
    Ref<VXImagePixelBuffer> buffer =
        VXImagePixelBuffer::makeWithFormat(VXPixelFormat::pixelFormatRGBA8(), 4, 4, nullptr);
    ASSERT_TRUE(buffer && buffer->beginUpdatePixels(false, nullptr));
    buffer->endUpdatePixels();
    info->inputImage->setImageValue(imageValue(VXImage::makeWithImageBuffer(buffer.get(), nullptr)));
    ASSERT_TRUE(run(info.get()));
    EXPECT_EQ(info->outputSourceRepresentation->stringValue(), "VXImageBuffer");
    info->inputImage->setImageValue(imageValue(patternImage(places, std::nullopt)));
    ASSERT_TRUE(run(info.get()));
    for (VXNumberPort* p :
         {info->outputPixelsOriginX, info->outputPixelsOriginY, info->outputPixelsSizeH, info->outputPixelsSizeV})
        EXPECT_EQ(p->doubleValue(), 0);
    EXPECT_FALSE(info->outputDomainOfDefinition->imageValue());

    // A finite image is run first so that the outputs hold real values again. After the infinite
    // image the sizes were already 0 and the domain empty, so without this run the checks below
    // couldn't tell cleared outputs from untouched ones.
    info->inputImage->setImageValue(imageValue(image));
    ASSERT_TRUE(run(info.get()));
    info->inputImage->setImageValue(KsValue());
    ASSERT_TRUE(run(info.get()));
    EXPECT_EQ(info->outputColorSpace->stringValue(), "");
    EXPECT_FALSE(info->outputHasAlpha->booleanValue());
    EXPECT_EQ(info->outputPixelsSizeH->doubleValue(), 0);
    EXPECT_FALSE(info->outputDomainOfDefinition->imageValue());
    EXPECT_FALSE(info->outputStaticMetadata->structureValue());
    EXPECT_FALSE(info->outputForwardMetadata->structureValue());
}

TEST_F(ValueGLImageInfo, ColourSpacesAreNamedByTheSharedSpacesAndOtherwiseByKind) {
    struct Case {
        int index;
        const char* name;
    };
    for (const Case& c : {Case{1, "GenericGray"}, Case{2, "GenericRGB"}, Case{3, "GenericCMYK"}, Case{8, "LinearRGB"},
                          Case{9, "601 [170M]"}, Case{10, "601 [EBU]"}, Case{11, "709"}})
        EXPECT_EQ(VXStringFromColorSpace(VXGetIndexedColorSpace(c.index)), c.name);
    Ref<DyColorSpace> device = DyColorSpaceCreateDeviceRGB();
    // A search from the end that is limited to position 0 can match only at the very start, so
    // this tests the prefix and leaves the text after the bracket open.
    EXPECT_EQ(VXStringFromColorSpace(device.get()).rfind("Device RGB <", 0), 0u);
    EXPECT_EQ(VXStringFromColorSpace(nullptr), "");
}

TEST_F(ValueGLImageInfo, OriginAndColourMatchingMarks) {
    Ref<VXImageOrigin> origin = start<VXImageOrigin>();
    Ref<VXImage> image = patternImage(places, DyRectMake(-6, 3, 10, 6));
    image->setMetadata(KsValue("kept"), "passed", true);
    // The finite image goes first, so the zeros expected next have to replace −6 and 3 instead of
    // being values the ports started with.
    for (auto [value, x, y] :
         {std::tuple{image, -6.0, 3.0}, {patternImage(places, std::nullopt), 0.0, 0.0}, {Ref<VXImage>(), 0.0, 0.0}}) {
        origin->inputImage->setImageValue(imageValue(value));
        ASSERT_TRUE(run(origin.get()));
        EXPECT_EQ(origin->outputPixelsOriginX->doubleValue(), x);
        EXPECT_EQ(origin->outputPixelsOriginY->doubleValue(), y);
    }

    Ref<VXImageColorMatchingProperties> mark = start<VXImageColorMatchingProperties>();
    mark->inputImage->setImageValue(imageValue(image));
    struct Case {
        uint64_t mode;
        std::optional<KsValue> flag;
    };
    // An absent key and an explicit false are different results: mode 0 adds no mark, mode 1
    // stores false and mode 2 stores true. Comparing optionals keeps the first two apart.
    for (const Case& c : {Case{0, std::nullopt}, Case{1, KsValue(false)}, Case{2, KsValue(true)}}) {
        mark->inputColorMatching->setIndexValue(c.mode);
        ASSERT_TRUE(run(mark.get()));
        VXImage* out = mark->outputImage->imageValue();
        ASSERT_TRUE(out);
        EXPECT_NE(out, image.get()) << "always a new image value";
        EXPECT_EQ(out->provider(), image->provider());
        EXPECT_EQ(out->bounds(), image->bounds());
        EXPECT_EQ(out->metadataForKey("passed"), KsValue("kept"));
        EXPECT_EQ(out->metadataForKey("disableColorMatching"), c.flag) << c.mode;
    }
    // The previous run published an image, so this also checks that removing the input clears the
    // output.
    mark->inputImage->setImageValue(KsValue());
    ASSERT_TRUE(run(mark.get()));
    EXPECT_FALSE(mark->outputImage->imageValue());
}

TEST_F(ValueGLImageInfo, AnchoredCentresFollowTheNinePoints) {
    const DyRect b = DyRectMake(-1, -0.75, 2, 1.5);
    // Modes go row by row from the top left to the bottom right. For mode 0, x = −1 + 0.1 + 0.4/2
    // = −0.7 and y = 0.75 − 0.2 − 0.3/2 = 0.4; mode 8 mirrors both. A middle column or row ignores
    // its margin and takes the centre of the bounds, here 0.
    const DyPoint want[9] = {{-0.7, 0.4}, {0, 0.4},     {0.7, 0.4}, {-0.7, 0},  {0, 0},
                             {0.7, 0},    {-0.7, -0.4}, {0, -0.4},  {0.7, -0.4}};
    for (uint64_t mode = 0; mode < 9; ++mode) {
        const DyPoint p = VXAnchorPosition::anchoredCentre(mode, b, 0.1, 0.2, 0.4, 0.3);
        EXPECT_NEAR(p.x, want[mode].x, 1e-12) << mode;
        EXPECT_NEAR(p.y, want[mode].y, 1e-12) << mode;
    }
    // The margins are in the units of the bounds.
    const DyPoint p = VXAnchorPosition::anchoredCentre(0, b, 10, 10, 100, 50);
    // The result is (59, −34.25), far outside the bounds: a box too large for them is neither
    // clamped nor shrunk.
    EXPECT_DOUBLE_EQ(p.x, -1 + 10 + 50);
    EXPECT_DOUBLE_EQ(p.y, 0.75 - 10 - 25);

    // On the context: its bounds.
    Ref<VXAnchorPosition> anchor = start<VXAnchorPosition>();
    // A fresh patch starts at mode 4, the centre.
    EXPECT_EQ(anchor->inputMode->indexValue(), 4u);
    anchor->inputMode->setIndexValue(8);
    anchor->inputWidth->setDoubleValue(0.5);
    ASSERT_TRUE(run(anchor.get()));
    // Half the width is taken off the right edge: 1 − 0.5/2 = 0.75. The y below is the bottom edge
    // itself, so the height and margins left at their defaults contribute nothing.
    EXPECT_DOUBLE_EQ(anchor->outputX->doubleValue(), 0.75);
    EXPECT_DOUBLE_EQ(anchor->outputY->doubleValue(), -0.75);
}

TEST_F(ValueGLImageInfo, ThePatchesThatNeedAGraphicsContextRefuseOthers) {
    Ref<VXContext> plain = makeRef<VXContext>();
    for (Ref<VXPatch> p : {Ref<VXPatch>(GFNode::make<VXImagePixel>()), Ref<VXPatch>(GFNode::make<VXImageOrigin>()),
                           Ref<VXPatch>(GFNode::make<VXAnchorPosition>())}) {
        // The refusal comes first on purpose: the same instance must still accept the fixture's
        // context afterwards.
        EXPECT_FALSE(p->setup(plain.get())) << p->className();
        EXPECT_TRUE(p->setup(scene.context())) << p->className();
    }
    // Image info is the exception, as it sets up on a plain context too.
    EXPECT_TRUE(GFNode::make<VXImageInfo>()->setup(plain.get()));
}

TEST_F(ValueGLImageInfo, SaveThroughAFile) {
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    Ref<VXAnchorPosition> anchor = GFNode::make<VXAnchorPosition>();
    Ref<VXImagePixel> pixel = GFNode::make<VXImagePixel>();
    Ref<VXImageColorMatchingProperties> mark = GFNode::make<VXImageColorMatchingProperties>();
    Ref<VXImageInfo> info = GFNode::make<VXImageInfo>();
    Ref<VXImageOrigin> origin = GFNode::make<VXImageOrigin>();
    // The order of this list fixes the subpatch indices used after loading.
    for (VXPatch* p : std::initializer_list<VXPatch*>{anchor.get(), pixel.get(), mark.get(), info.get(), origin.get()})
        ASSERT_TRUE(root->addSubpatch(p));
    anchor->inputMode->setIndexValue(2);
    // 0.125 here and 12.5 below are exact in binary, so the equality checks after loading don't
    // hinge on decimal rounding.
    anchor->inputY->setDoubleValue(0.125);
    pixel->inputColorSpace->setIndexValue(2);
    pixel->inputPixelX->setDoubleValue(12.5);
    mark->inputColorMatching->setIndexValue(1);
    Ref<VXPatch> loaded = vxtest::throughFile(root.get());
    ASSERT_TRUE(loaded && loaded->subpatches().size() == 5);
    auto* a = ksCast<VXAnchorPosition>(loaded->subpatches()[0]);
    auto* p = ksCast<VXImagePixel>(loaded->subpatches()[1]);
    auto* m = ksCast<VXImageColorMatchingProperties>(loaded->subpatches()[2]);
    ASSERT_TRUE(a && p && m);
    EXPECT_EQ(a->inputMode->indexValue(), 2u);
    EXPECT_EQ(a->inputY->doubleValue(), 0.125);
    EXPECT_EQ(p->inputColorSpace->indexValue(), 2u);
    EXPECT_EQ(p->inputPixelX->doubleValue(), 12.5);
    EXPECT_EQ(m->inputColorMatching->indexValue(), 1u);
    // Comparing the whole compositions also covers the info and origin patches and the ports not
    // checked one by one above.
    EXPECT_EQ(vxtest::asXML(VXPatchToComposition(loaded.get())), vxtest::asXML(VXPatchToComposition(root.get())));
}

TEST(ValueGLClasses, EachIsRegisteredWithItsNamesPrivacyAndSafety) {
    // One input port stands for each class: its key is looked up in the class description and must
    // carry the given display name.
    struct Case {
        KsClass* cls;
        const char* name;
        bool isPrivate, safe;
        const char* port;
        const char* portName;
    };
    const Case cases[] = {
        {VXImagePixel::staticClass(), "Image Pixel", false, false, "inputColorSpace", "Color Space"},
        {VXImageInfo::staticClass(), "Image Info", true, true, "inputImage", "Image"},
        {VXImageOrigin::staticClass(), "Image Origin", false, true, "inputImage", "Image"},
        {VXImageColorMatchingProperties::staticClass(), "Color Matching Properties", true, true, "inputColorMatching",
         "Color Matching"},
        {VXAnchorPosition::staticClass(), "Anchor Position", false, true, "inputMode", "Anchor Point"},
        {VXGrid::staticClass(), "Grid", false, true, "inputWidthResolution", "Horizontal Resolution"},
        {VXHotZone::staticClass(), "Hot Zone", true, false, "inputMask", "Mask"},
        {VXTrackBall::staticClass(), "Trackball", false, true, "inputResetSignal", "Reset Signal"},
    };
    VXNodeManager* registry = VXPatchRegistry::patchManager();
    for (const Case& c : cases) {
        const std::string cls = c.cls->name();
        // The registry is asked by class name; the display name is checked separately through the
        // class description.
        ASSERT_TRUE(registry->isNodeRegisteredWithName(cls)) << cls;
        EXPECT_EQ(registry->isNodePrivateWithName(cls), c.isPrivate) << cls;
        EXPECT_EQ(VXPatchClassRecord::of(c.cls)->isSafe(), c.safe) << cls;
        GFNodeClassDescription* d = GFNodeClassDescriptionRegistry::classDescriptionForClass(c.cls);
        ASSERT_TRUE(d) << cls;
        std::optional<KsDictionary> node = d->attributesForNodeIdentifier(std::nullopt);
        // Both lookups can come back empty, so they are asserted before the name is dereferenced.
        ASSERT_TRUE(node && node->findString("name")) << cls;
        EXPECT_EQ(*node->findString("name"), c.name);
        std::optional<KsDictionary> port = d->attributesForInputPort(c.port, std::nullopt);
        ASSERT_TRUE(port && port->findString("name")) << cls;
        EXPECT_EQ(*port->findString("name"), c.portName);
    }
}

// A composition written by python's plistlib, rendered by the command-line host in a 64 × 48 view:
// the published anchor outputs are the table's.
TEST_F(ValueGLImageInfo, TheCommandLineRendererPrintsTheAnchoredCentres) {
    vxtest::TempDir dir;
    const std::string script = dir.str() + "/write.py";
    {
        std::FILE* f = std::fopen(script.c_str(), "w");
        ASSERT_TRUE(f);
        std::fputs(R"PY(
import plistlib, sys
def anchor(key, mode):
    return {"class": "VXAnchorPosition", "key": key, "state": {"ivarInputPortStates": {
        "inputMode": {"value": mode}, "inputX": {"value": 0.1}, "inputY": {"value": 0.2},
        "inputWidth": {"value": 0.4}, "inputHeight": {"value": 0.3}}}}
root = {"class": "VXPatch", "state": {"nodes": [anchor("a0", 0), anchor("a8", 8)],
        "publishedOutputPorts": [{"key": "x0", "node": "a0", "port": "outputX"},
                                 {"key": "y0", "node": "a0", "port": "outputY"},
                                 {"key": "x8", "node": "a8", "port": "outputX"},
                                 {"key": "y8", "node": "a8", "port": "outputY"}]}}
with open(sys.argv[1], "wb") as f:
    plistlib.dump({"rootPatch": root}, f, fmt=plistlib.FMT_BINARY)
)PY",
                   f);
        // Closing flushes the buffered script to disk, which has to happen before python reads it.
        std::fclose(f);
    }
    const std::string file = dir.str() + "/anchor.vxc";
    // The second argument reaches the script as the path it writes the binary property list to.
    ASSERT_EQ(vxtest::runCommand("python3 " + script + " " + file), 0);
    std::string out;
    // The 64 × 48 size gives the same bounds as the fixture's view, −1 to 1 by −0.75 to 0.75, so
    // modes 0 and 8 must print the first and last entries of the anchor table. The published keys
    // and values are then searched for in the captured output.
    ASSERT_EQ(
        vxtest::runCommand(std::string(VX_TEST_BINARY_DIR) + "/tools/vexilo-render --json --size 64x48 --output " +
                               dir.str() + "/frame.png " + file,
                           &out),
        0);
    for (const char* want : {"\"x0\": -0.7", "\"y0\": 0.4", "\"x8\": 0.7", "\"y8\": -0.4"})
        EXPECT_NE(out.find(want), std::string::npos) << want << " in " << out;
}

}  // namespace
