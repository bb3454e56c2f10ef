/*
 * Checks the straight RGBA8 copy of an image against a slow reference that reads each pixel as
 * floats. Both tests share a 256 × 256 fixture that pairs each alpha byte with each colour byte
 * and has padded rows. The first test runs it through several channel orders and alpha kinds, the
 * second through a PNG file and back. Comparisons are exact to the byte, so the rounding in the
 * reference is part of what is being fixed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "platform/Dy/DyImageDestination.h"
#include "platform/Dy/DyImageSource.h"
#include "platform/Dy/DyPixelLayout.h"
#include "tests/platform/Dy/DyTestImages.h"

namespace {

// Straight RGBA8 of `image` read pixel by pixel through the float reader, rounded as the writers
// round: what any faster copy must give byte for byte.
KsBytes throughFloats(const DyImage* image) {
    DyPixelLayout l;
    EXPECT_TRUE(DyPixelLayoutMake(image->bitsPerComponent(), image->bitsPerPixel(), image->bitmapInfo(), 3, &l));
    const size_t w = image->width(), h = image->height();
    KsBytes out(w * h * 4);
    // Rounds to nearest, halves upwards: 0.5 becomes 127.5 and then 128. The fixture holds
    // premultiplied colours larger than their alpha, which divide to more than 1, and the clamp
    // keeps those within a byte.
    auto byte = [](float v) { return uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            // With three colour channels the alpha sits at index 4, past the unused fourth colour
            // slot. It starts at 1, meaning opaque.
            float v[5] = {0, 0, 0, 0, 1};
            DyPixelRead(l, image->pixels().data() + y * image->bytesPerRow() + x * l.bytesPerPixel, v);
            uint8_t* d = &out[(y * w + x) * 4];
            for (int i = 0; i < 3; ++i) d[i] = byte(v[i]);
            d[3] = byte(v[4]);
        }
    return out;
}

// Every alpha against every colour value (rows of padding after each), opaque when `opaque`.
KsBytes everyPair(size_t bytesPerRow, bool opaque) {
    KsBytes p(256 * bytesPerRow, 0xEE);
    for (size_t a = 0; a < 256; ++a)
        for (size_t c = 0; c < 256; ++c) {
            // The row number is the alpha and the column the colour. XOR with a fixed alpha only
            // reorders the 256 values, so the second byte also takes each value once per row.
            uint8_t* q = &p[a * bytesPerRow + c * 4];
            q[0] = uint8_t(c);
            q[1] = uint8_t(c ^ a);
            q[2] = uint8_t(255 - c);
            q[3] = uint8_t(a);
            if (opaque) q[0] = q[3] = 255;  // the alpha (or skipped) byte under either order
        }
    return p;
}

}  // namespace

TEST(DyPixelLayout, RGBA8CopiesOfEveryFourChannelLayoutMatchTheFloatReader) {
    constexpr uint32_t little = kDyBitmapByteOrder32Little;
    struct Case {
        uint32_t info;
        bool opaque;
    } cases[] = {
        {kDyImageAlphaPremultipliedFirst | little, false},  // read-back frames
        {kDyImageAlphaPremultipliedFirst | little, true},
        {kDyImageAlphaNoneSkipFirst | little, false},
        {kDyImageAlphaFirst | little, false},
        {kDyImageAlphaPremultipliedLast, false},
        {kDyImageAlphaLast, false},
        {kDyImageAlphaNoneSkipLast, false},
        {kDyImageAlphaPremultipliedLast | little, false},
    };
    const size_t bytesPerRow = 256 * 4 + 12;
    for (const char* space : {kDyColorSpaceGenericRGB, "device"}) {
        Ref<DyColorSpace> cs =
            std::string(space) == "device" ? DyColorSpaceCreateDeviceRGB() : DyColorSpaceCreateWithName(space);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(space) + " info " + std::to_string(c.info) + (c.opaque ? " opaque" : ""));
            Ref<DyImage> image =
                DyImageCreate(256, 256, 8, 32, bytesPerRow, cs.get(), c.info, everyPair(bytesPerRow, c.opaque));
            ASSERT_TRUE(image);
            KsBytes copy;
            // Starts as true, so a copy that left the flag unwritten would fail on the opaque
            // cases.
            bool alpha = true;
            ASSERT_TRUE(DyImageCopyRGBA8(image.get(), copy, &alpha));
            const KsBytes expected = throughFloats(image.get());
            EXPECT_TRUE(copy == expected);
            bool translucent = false;
            // The flag needs both an alpha channel and a pixel below 255: the opaque premultiplied
            // case has the channel and still has to answer false.
            for (size_t i = 3; i < expected.size(); i += 4) translucent |= expected[i] != 255;
            EXPECT_EQ(alpha, DyImageHasAlpha(image.get()) && translucent);
        }
    }
}

TEST(DyPixelLayout, ReadBackFramesWrittenAsPngDecodeToTheirStraightPixels) {
    const size_t bytesPerRow = 256 * 4 + 12;
    for (bool opaque : {true, false}) {
        SCOPED_TRACE(opaque ? "opaque" : "translucent");
        Ref<DyImage> frame =
            DyImageCreate(256, 256, 8, 32, bytesPerRow, DyColorSpaceCreateDeviceRGB().get(),
                          kDyImageAlphaPremultipliedFirst | kDyBitmapByteOrder32Little, everyPair(bytesPerRow, opaque));
        ASSERT_TRUE(frame);
        KsBytes file = dytest::encode(kDyImageTypePNG, {frame});
        ASSERT_FALSE(file.empty());
        Ref<DyImageSource> source = DyImageSourceCreateWithData(file);
        ASSERT_TRUE(source);
        Ref<DyImage> decoded = DyImageSourceCreateImageAtIndex(source.get(), 0);
        ASSERT_TRUE(decoded);
        // The opaque frame has an alpha channel too, yet its file has to decode to an image
        // without one.
        EXPECT_EQ(DyImageHasAlpha(decoded.get()), !opaque);
        KsBytes back;
        ASSERT_TRUE(DyImageCopyRGBA8(decoded.get(), back, nullptr));
        KsBytes expected = throughFloats(frame.get());
        // Fully transparent pixels keep no colour.
        for (size_t i = 0; i < expected.size(); i += 4)
            if (expected[i + 3] == 0)
                back[i] = back[i + 1] = back[i + 2] = expected[i] = expected[i + 1] = expected[i + 2] = 0;
        EXPECT_TRUE(back == expected);
    }
}
