/*
 * Exercises the image helpers with pictures whose pixels are computed, so that an expected colour
 * can be worked out from a position. Most picture tests paint a source, pass it through an encoder
 * or a conversion, and read single pixels back through a standard bitmap. The TIFF helper supplies
 * the encoded data, with an orientation or several pages where a test needs them. The remaining
 * tests cover key paths, the image cache, the GIF consumer callbacks and colour components.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "engine/core/TVXImage.h"
#include "platform/Dy/DyColor.h"
#include "platform/Dy/DyImageDestination.h"
#include "scene/VXKMV_ImageUtilities.h"
#include "tests/support/TestSupport.h"

namespace {

using Pixel = std::array<uint8_t, 4>;

// A standard bitmap whose pixel at (x, y), y counted from the top row, is `colour(x, y)`.
Ref<DyImage> painted(size_t w, size_t h, const std::function<Pixel(size_t, size_t)>& colour) {
    Ref<DyContext> bitmap = VXKMV_CreateDyBitmapContextWithSize(double(w), double(h));
    auto* bytes = static_cast<uint8_t*>(DyBitmapContextGetData(bitmap.get()));
    const size_t row = DyBitmapContextGetBytesPerRow(bitmap.get());
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            const Pixel p = colour(x, y);
            // Rows are addressed by the context's own stride, so the copy holds even if rows are
            // padded.
            std::copy(p.begin(), p.end(), bytes + y * row + x * 4);
        }
    return DyBitmapContextCreateImage(bitmap.get());
}

// Draws the image into a standard bitmap first, so the four bytes have the same layout as in
// `painted`, whatever layout the image itself uses. It makes a new bitmap for each pixel read,
// which suits a few samples and not whole images.
Pixel pixelOf(const DyImage* image, size_t x, size_t y) {
    Ref<DyContext> bitmap = VXKMV_DyBitmapContextRefFromDyImageRef(image);
    const auto* bytes = static_cast<const uint8_t*>(DyBitmapContextGetData(bitmap.get()));
    const uint8_t* p = bytes + y * DyBitmapContextGetBytesPerRow(bitmap.get()) + x * 4;
    return {p[0], p[1], p[2], p[3]};
}

// Writes one page per pair, in the order given, each with its own properties. The bytes are
// returned by value, so they outlive the destination.
KsBytes tiff(const std::vector<std::pair<Ref<DyImage>, DyImageWriteProperties>>& pages) {
    Ref<DyImageDestination> destination = DyImageDestinationCreateWithData(kDyImageTypeTIFF, pages.size());
    for (const auto& [image, properties] : pages)
        DyImageDestinationAddImage(destination.get(), image.get(), properties);
    EXPECT_TRUE(DyImageDestinationFinalize(destination.get()));
    return *DyImageDestinationGetData(destination.get());
}

// Gives each pixel of a 100 × 50 picture its own colour without overflowing a byte: the largest
// values are 99 * 2 = 198 and 49 * 5 = 245. A wider or taller picture could wrap round and repeat
// colours.
Pixel gradient(size_t x, size_t y) { return {uint8_t(x * 2), uint8_t(y * 5), 0, 255}; }

}  // namespace

// A 100 × 50 image stored with orientation 6 is shown turned a quarter clockwise.
TEST(ImageUtilities, DecodesComeOutUprightByTheirOrientation) {
    Ref<DyImage> source = painted(100, 50, gradient);
    struct Case {
        int orientation;
        size_t w, h;
        // Where the shown pixel (x, y) comes from in the source.
        std::function<std::pair<size_t, size_t>(size_t, size_t)> from;
    };
    // Orientations 5 to 8 swap the sides, so 100 × 50 is shown as 50 × 100. For orientation 6 the
    // shown top-left (0, 0) comes from (0, 49), the source's bottom-left.
    const Case cases[] = {
        {1, 100, 50,
         [](size_t x, size_t y) {
             return std::pair{x, y};
         }},
        {2, 100, 50,
         [](size_t x, size_t y) {
             return std::pair{99 - x, y};
         }},
        {3, 100, 50,
         [](size_t x, size_t y) {
             return std::pair{99 - x, 49 - y};
         }},
        {4, 100, 50,
         [](size_t x, size_t y) {
             return std::pair{x, 49 - y};
         }},
        {5, 50, 100,
         [](size_t x, size_t y) {
             return std::pair{y, x};
         }},
        {6, 50, 100,
         [](size_t x, size_t y) {
             return std::pair{y, 49 - x};
         }},
        {7, 50, 100,
         [](size_t x, size_t y) {
             return std::pair{99 - y, 49 - x};
         }},
        {8, 50, 100,
         [](size_t x, size_t y) {
             return std::pair{99 - y, x};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation);
        DyImageWriteProperties properties;
        properties.orientation = c.orientation;
        const KsBytes data = tiff({{source, properties}});
        Ref<DyImage> upright = VXKMV_DyImageFromData(&data);
        ASSERT_TRUE(upright);
        EXPECT_EQ(DyImageGetWidth(upright.get()), c.w);
        EXPECT_EQ(DyImageGetHeight(upright.get()), c.h);
        // The corners catch a wrong flip or turn, and (7, 3) an error inside the picture. For
        // orientation 6 it comes from (3, 42), whose colour is {6, 210, 0, 255}.
        for (auto [x, y] : {std::pair<size_t, size_t>{0, 0}, {c.w - 1, 0}, {0, c.h - 1}, {c.w - 1, c.h - 1}, {7, 3}}) {
            auto [sx, sy] = c.from(x, y);
            EXPECT_EQ(pixelOf(upright.get(), x, y), gradient(sx, sy)) << x << "," << y;
        }
    }
    const KsBytes none;
    // Empty data, a null pointer and bytes in no image format all give null.
    EXPECT_FALSE(VXKMV_DyImageFromData(&none));
    EXPECT_FALSE(VXKMV_DyImageFromData(nullptr));
    const KsBytes junk{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
    EXPECT_FALSE(VXKMV_DyImageFromData(&junk));
}

TEST(ImageUtilities, UnequalResolutionsStretchTheLowerOne) {
    struct Case {
        double dpiX, dpiY;
        float xs, ys;
    };
    // The axis with the lower resolution is stretched by the ratio of the two: 72 by 144 gives x a
    // factor of 144 / 72 = 2, and 300 by 150 gives y a factor of 2. If either resolution is 0
    // there is no ratio to use, and both factors stay 1.
    const Case cases[] = {{72, 72, 1, 1}, {0, 72, 1, 1}, {72, 144, 2, 1}, {300, 150, 1, 2}, {0, 0, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dpiX);
        float xs = 0, ys = 0;
        VXKMV_AspectCorrection(c.dpiX, c.dpiY, &xs, &ys);
        EXPECT_EQ(xs, c.xs);
        EXPECT_EQ(ys, c.ys);
    }
    DyImageProperties properties;
    properties.orientation = 6;
    properties.dpiWidth = 72;
    properties.dpiHeight = 144;
    const DyAffineTransform t = VXKMV_OrientationTransform(100, 50, properties);
    // W' = 200, H' = 50: the image maps onto 50 × 200.
    EXPECT_EQ(t.a, 0);
    // Here x' = y and y' = 200 - 2x, so the corner (0, 0) goes to (0, 200) and (100, 50) goes to
    // (50, 0). The stretch is applied to the source's x axis, before the turn makes it vertical.
    EXPECT_EQ(t.b, -2);
    EXPECT_EQ(t.c, 1);
    EXPECT_EQ(t.d, 0);
    EXPECT_EQ(t.tx, 0);
    EXPECT_EQ(t.ty, 200);
    // Orientation 9 lies outside 1 to 8 and is treated as upright, but the stretch for the unequal
    // resolutions still applies.
    properties.orientation = 9;
    const DyAffineTransform out = VXKMV_OrientationTransform(100, 50, properties);
    EXPECT_EQ(out.a, 2);
    EXPECT_EQ(out.d, 1);
    EXPECT_EQ(out.b, 0);
}

TEST(ImageUtilities, ThumbnailsDecodeTheSmallestCoveringImage) {
    // Each page has its own colour, so the colour of a thumbnail tells which page it was made
    // from.
    const Pixel colours[] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}};
    const size_t sides[] = {512, 128, 32};
    std::vector<std::pair<Ref<DyImage>, DyImageWriteProperties>> pages;
    for (size_t i = 0; i < 3; ++i)
        pages.push_back({painted(sides[i], sides[i], [&](size_t, size_t) { return colours[i]; }), {}});
    const KsBytes data = tiff(pages);
    struct Case {
        double side;
        Pixel expected;
    };
    // For 64 both 512 and 128 are large enough and the smaller is taken; 128 is covered by the
    // page of exactly that size. Nothing covers 1000, so the largest page is scaled up.
    const Case cases[] = {{64, colours[1]}, {16, colours[2]}, {128, colours[1]}, {300, colours[0]}, {1000, colours[0]}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.side);
        Ref<DyImage> thumbnail = VXKMV_ThumbnailImage(&data, c.side, c.side);
        ASSERT_TRUE(thumbnail);
        EXPECT_EQ(DyImageGetWidth(thumbnail.get()), size_t(c.side));
        EXPECT_EQ(pixelOf(thumbnail.get(), size_t(c.side / 2), size_t(c.side / 2)), c.expected);
    }

    // No stored thumbnail: the fast path falls back to a thumbnail of the image, upright.
    vxtest::TempDir dir;
    // Turned upright, the 100 × 50 picture is 50 × 100, so the 25 × 50 asked for below is exactly
    // half and keeps its proportions.
    DyImageWriteProperties turned;
    turned.orientation = 6;
    const KsBytes one = tiff({{painted(100, 50, gradient), turned}});
    vxtest::writeFile(dir.str() + "/one.tiff", std::string(one.begin(), one.end()));
    Ref<DyImage> fast = VXKMV_FastThumbnailImageFromPath(dir.str() + "/one.tiff", 25, 50);
    ASSERT_TRUE(fast);
    EXPECT_EQ(DyImageGetWidth(fast.get()), 25u);
    EXPECT_EQ(DyImageGetHeight(fast.get()), 50u);
    // Scaled by half with smoothing: the shown top-left is near the source's bottom-left.
    EXPECT_NEAR(pixelOf(fast.get(), 0, 0)[1], gradient(0, 49)[1], 6);
    // Averaging neighbouring pixels shifts the colour slightly: columns 0 and 1 have red 0 and 2,
    // rows 48 and 49 have green 240 and 245. The tolerance of 6 allows for this.
    EXPECT_NEAR(pixelOf(fast.get(), 0, 0)[0], 0, 6);
    EXPECT_FALSE(VXKMV_FastThumbnailImageFromPath(dir.str() + "/missing.tiff", 25, 50));
    // A side of zero gives null even though the data itself decodes.
    EXPECT_FALSE(VXKMV_ThumbnailImage(&data, 0, 64));

    // The square becomes 8 × 2, so this call fills the size asked for and does not keep the
    // proportions. Without interpolation each source column covers two shown ones, so column 7 has
    // the exact colour of column 3.
    Ref<DyImage> stretched =
        VXKMV_ThumbnailImageFromDyImage(painted(4, 4, gradient).get(), DyInterpolationQuality::None, 8, 2);
    ASSERT_TRUE(stretched);
    EXPECT_EQ(DyImageGetWidth(stretched.get()), 8u);
    EXPECT_EQ(pixelOf(stretched.get(), 7, 0), gradient(3, 0));
}

TEST(ImageUtilities, ToolkitImagesAndBitmapsConvertBothWays) {
    Ref<DyImage> picture = painted(6, 4, gradient);
    Ref<KsImage> image = VXKMV_KsImageFromDyImage(picture.get());
    ASSERT_TRUE(image);
    // An image made from a bitmap takes one point per pixel.
    EXPECT_EQ(image->size(), (DySize{6, 4}));
    Ref<DyImage> back = VXKMV_DyImageFromKsImage(image.get());
    ASSERT_TRUE(back);
    EXPECT_EQ(pixelOf(back.get(), 5, 3), gradient(5, 3));
    // An image with a size but no representation has no pixels to convert.
    EXPECT_FALSE(VXKMV_DyImageFromKsImage(KsImage::makeWithSize({10, 10}).get()));
    EXPECT_FALSE(VXKMV_CreateDyBitmapContextWithSize(0, 10));
    // Fractional sizes are cut off, not rounded: 3.9 becomes 3. A row is then 3 * 4 = 12 bytes,
    // with no padding.
    Ref<DyContext> bitmap = VXKMV_CreateDyBitmapContextWithSize(3.9, 2.2);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(DyBitmapContextGetWidth(bitmap.get()), 3u);
    EXPECT_EQ(DyBitmapContextGetHeight(bitmap.get()), 2u);
    EXPECT_EQ(DyBitmapContextGetBytesPerRow(bitmap.get()), 12u);
}

TEST(ImageUtilities, KeyPathsSplitAtTheirFirstDot) {
    struct Case {
        const char* path;
        bool split;
        const char* first;
        std::optional<std::string> rest;
    };
    // A trailing dot still splits and leaves an empty rest, while a path without a dot has no rest
    // at all. Callers can tell "abc." from "abc" by that.
    const Case cases[] = {
        {"a.b.c", true, "a", "b.c"}, {"abc", false, "abc", std::nullopt}, {".abc", true, "", "abc"},
        {"abc.", true, "abc", ""},   {"", false, "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Both outputs start with other contents, so the checks prove that they are written even
        // when the path does not split.
        std::string first = "x";
        std::optional<std::string> rest = "y";
        EXPECT_EQ(VXKMV_KitSplitKVCPath(c.path, &first, &rest), c.split);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(rest, c.rest);
    }
}

// The source object's identity is the key: a second object of the same class finds nothing, and
// neither does null.
TEST(ImageUtilities, EngineImagesAreCachedUnderTheirSourceObject) {
    Ref<KsObject> source = makeRef<KsObject>();
    Ref<KsObject> other = makeRef<KsObject>();
    Ref<TVXImage> image = TVXImageCreate();
    EXPECT_FALSE(VXKMV_CachedImageFromSource(source.get()));
    VXKMV_CacheImageWithSource(image.get(), source.get());
    EXPECT_EQ(VXKMV_CachedImageFromSource(source.get()), image.get());
    EXPECT_EQ(VXKMV_CachedImageProxyFromSource(source.get()), image.get());  // one key space
    EXPECT_FALSE(VXKMV_CachedImageFromSource(other.get()));
    EXPECT_FALSE(VXKMV_CachedImageFromSource(nullptr));

    KsBytes data{1, 2, 3};
    const uint8_t bytes[] = {9, 8};
    // The new bytes replace the buffer's contents and are not appended to them; the return value
    // is the number of bytes taken.
    EXPECT_EQ(VXKMV_GIFConsumerPutBytes(&data, bytes, 2), 2u);
    EXPECT_EQ(data, (KsBytes{9, 8}));
    // Releasing the consumer leaves the buffer and its contents to the caller.
    VXKMV_GIFConsumerRelease(&data);
    EXPECT_EQ(data.size(), 2u);
}

TEST(ImageUtilities, ColourComponentsReadGreyAsRGB) {
    Ref<DyColor> grey = DyColor::make(DyColorSpaceCreateDeviceGray().get(), {0.25, 0.5});
    Ref<DyColor> rgb = DyColor::makeRGB(0.1, 0.2, 0.3, 0.4);
    // Cyan 0, magenta 1, yellow 1 and black 0 make pure red; the fifth component is alpha.
    Ref<DyColor> cmyk = DyColor::make(DyColorSpaceCreateDeviceCMYK().get(), {0, 1, 1, 0, 1});
    double r = -1, g = -1, b = -1, a = -1;
    // Grey has two components: the first is copied to red, green and blue, the second is alpha.
    EXPECT_TRUE(VXKMV_GetComponents(grey.get(), &r, &g, &b, &a));
    EXPECT_EQ(r, 0.25);
    EXPECT_EQ(g, 0.25);
    EXPECT_EQ(b, 0.25);
    EXPECT_EQ(a, 0.5);
    // Outputs that are not wanted may be null.
    EXPECT_TRUE(VXKMV_GetComponents(rgb.get(), nullptr, &g, nullptr, nullptr));
    EXPECT_EQ(g, 0.2);
    // Five components: nothing written.
    r = -1;
    EXPECT_FALSE(VXKMV_GetComponents(cmyk.get(), &r, &g, &b, &a));
    EXPECT_EQ(r, -1);

    struct Case {
        const char* name;
        const DyColor* color;
        std::array<float, 4> rgba;
    };
    // Unlike the component reader above, this call converts other colour spaces, so the
    // five-component colour that was refused there gives red here.
    const Case cases[] = {
        {"grey", grey.get(), {0.25f, 0.25f, 0.25f, 0.5f}},
        {"rgb", rgb.get(), {0.1f, 0.2f, 0.3f, 0.4f}},
        {"cmyk red", cmyk.get(), {1, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<float, 4> out{};
        EXPECT_TRUE(VXKMV_ColorGetRGBA(c.color, &out[0], &out[1], &out[2], &out[3]));
        EXPECT_EQ(out, c.rgba);
    }
    float f = 0;
    EXPECT_FALSE(VXKMV_ColorGetRGBA(nullptr, &f, &f, &f, &f));
}
