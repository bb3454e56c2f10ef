// 2-D layers: the sizes and contexts they are made with, and drawing them into other contexts
// scaled to a rectangle or at their own size, in the current transform.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "platform/Dy/DyColorSpace.h"
#include "platform/Dy/DyContext.h"
#include "platform/Dy/DyImage.h"
#include "platform/Dy/DyLayer.h"
#include "platform/Dy/DyPath.h"

namespace {

// Makes a bitmap context whose memory holds R, G, B, A in that byte order, which hostPixel relies
// on. Rows are exactly w * 4 bytes, and the null data pointer leaves the pixel storage to the
// context.
Ref<DyContext> layerHost(size_t w, size_t h, const char* space = kDyColorSpaceGenericRGB) {
    return DyBitmapContextCreate(nullptr, w, h, 8, w * 4, DyColorSpaceCreateWithName(space).get(),
                                 kDyImageAlphaPremultipliedLast | kDyBitmapByteOrder32Big);
}

// R, G, B, A of pixel x of memory row `row` (top first).
std::array<int, 4> hostPixel(DyContext* c, size_t x, size_t row) {
    // The row offset uses the context's own stride. Colours are premultiplied, so a fully clear
    // pixel reads as {0, 0, 0, 0}.
    auto* p = static_cast<const uint8_t*>(DyBitmapContextGetData(c)) + row * DyBitmapContextGetBytesPerRow(c) + x * 4;
    return {p[0], p[1], p[2], p[3]};
}

}  // namespace

TEST(DyLayer, SizesAndContexts) {
    // The host is linear rather than plain generic RGB, so that the colour space check further
    // down tells a layer that took its host's space from one that fell back on a usual default.
    Ref<DyContext> host = layerHost(2, 2, kDyColorSpaceGenericRGBLinear);
    ASSERT_TRUE(host);
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // Zero, negative, NaN, infinite and huge finite sizes are each refused. NaN needs its own case
    // because an ordered comparison with it is false, so a test such as width <= 0 lets it
    // through.
    for (DySize refused :
         {DySizeMake(0, 4), DySizeMake(4, -1), DySizeMake(nan, 2), DySizeMake(2, inf), DySizeMake(1e12, 1)}) {
        SCOPED_TRACE(std::to_string(refused.width) + " x " + std::to_string(refused.height));
        EXPECT_FALSE(DyLayerCreateWithContext(host.get(), refused, nullptr));
    }
    EXPECT_FALSE(DyLayerCreateWithContext(nullptr, DySizeMake(2, 2), nullptr));

    // A width of 2.5 comes back as 3, from the layer's size and from the pixel width of its
    // context alike.
    Ref<DyLayer> layer = DyLayerCreateWithContext(host.get(), DySizeMake(2.5, 3), nullptr);
    ASSERT_TRUE(layer);
    EXPECT_EQ(DyLayerGetSize(layer.get()), DySizeMake(3, 3)) << "whole pixels";
    DyContext* own = DyLayerGetContext(layer.get());
    ASSERT_TRUE(own);
    EXPECT_EQ(DyBitmapContextGetWidth(own), 3u);
    EXPECT_TRUE(
        DyColorSpaceEqualToColorSpace(DyBitmapContextGetColorSpace(own), DyBitmapContextGetColorSpace(host.get())))
        << "an RGB context's own space";
    Ref<DyContext> grey = DyBitmapContextCreate(
        nullptr, 2, 2, 8, 2, DyColorSpaceCreateWithName(kDyColorSpaceGenericGray).get(), kDyImageAlphaNone);
    ASSERT_TRUE(grey);
    Ref<DyLayer> fromGrey = DyLayerCreateWithContext(grey.get(), DySizeMake(1, 1), nullptr);
    ASSERT_TRUE(fromGrey);
    EXPECT_EQ(DyColorSpaceGetModel(DyBitmapContextGetColorSpace(DyLayerGetContext(fromGrey.get()))),
              DyColorSpaceModel::RGB);
    EXPECT_EQ(DyLayerGetSize(nullptr), DySizeMake(0, 0));
    EXPECT_EQ(DyLayerGetContext(nullptr), nullptr);
}

TEST(DyLayer, DrawsScaledIntoARectOrAtItsSize) {
    Ref<DyContext> host = layerHost(4, 4);
    Ref<DyLayer> layer = DyLayerCreateWithContext(host.get(), DySizeMake(2, 2), nullptr);
    ASSERT_TRUE(layer);
    // The layer's left column red, its right one clear.
    DyContextSetRGBFillColor(DyLayerGetContext(layer.get()), 1, 0, 0, 1);
    DyContextFillRect(DyLayerGetContext(layer.get()), DyRectMake(0, 0, 1, 2));
    const std::array<int, 4> red{255, 0, 0, 255}, clear{0, 0, 0, 0};

    // Without interpolation each layer pixel becomes a 2 × 2 block: host columns 0 and 1 come from
    // the red column, 2 and 3 from the clear one. Smoothing would blend the columns beside the
    // edge.
    DyContextSetInterpolationQuality(host.get(), DyInterpolationQuality::None);
    DyContextDrawLayerInRect(host.get(), DyRectMake(0, 0, 4, 4), layer.get());
    for (size_t row = 0; row < 4; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(hostPixel(host.get(), 0, row), red);
        EXPECT_EQ(hostPixel(host.get(), 1, row), red);
        EXPECT_EQ(hostPixel(host.get(), 2, row), clear);
        EXPECT_EQ(hostPixel(host.get(), 3, row), clear);
    }

    // At its own size from a point, in the host's current transform; later drawing in the layer
    // shows in the next draw.
    Ref<DyContext> other = layerHost(4, 4);
    DyContextTranslateCTM(other.get(), 1, 0);
    // The translation of 1 and the point's x of 1 add up to column 2. The y axis points up, so y
    // from 2 to 4 covers memory rows 0 and 1 of the four.
    DyContextDrawLayerAtPoint(other.get(), DyPointMake(1, 2), layer.get());
    EXPECT_EQ(hostPixel(other.get(), 2, 0), red) << "the top two rows";
    EXPECT_EQ(hostPixel(other.get(), 2, 2), clear);
    // Column 1 is where the layer would start if the translation were ignored.
    EXPECT_EQ(hostPixel(other.get(), 1, 0), clear);
    DyContextSetRGBFillColor(DyLayerGetContext(layer.get()), 0, 0, 1, 1);
    DyContextFillRect(DyLayerGetContext(layer.get()), DyRectMake(1, 0, 1, 2));
    DyContextDrawLayerAtPoint(other.get(), DyPointMake(1, 2), layer.get());
    EXPECT_EQ(hostPixel(other.get(), 3, 1), (std::array<int, 4>{0, 0, 255, 255}));
    DyContextDrawLayerInRect(nullptr, DyRectMake(0, 0, 1, 1), layer.get());
    DyContextDrawLayerInRect(other.get(), DyRectMake(0, 0, 1, 1), nullptr);
}

// A layer paints what an image copied from it paints, whatever space the host and the layer are
// in, scaled, with the host's alpha and interpolation; a layer drawn into its own context too.
TEST(DyLayer, PaintsWhatAnImageOfItsPixelsPaints) {
    struct Case {
        const char* space;  // nullptr: device RGB
        uint32_t info;
    };
    const Case cases[] = {
        {nullptr, kDyImageAlphaPremultipliedFirst | kDyBitmapByteOrder32Little},
        {kDyColorSpaceGenericRGB, kDyImageAlphaPremultipliedLast | kDyBitmapByteOrder32Big},
        {kDyColorSpaceGenericRGBLinear, kDyImageAlphaPremultipliedFirst | kDyBitmapByteOrder32Little},
        {nullptr, kDyImageAlphaNoneSkipFirst | kDyBitmapByteOrder32Little},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.space ? k.space : "device RGB");
        Ref<DyColorSpace> space = k.space ? DyColorSpaceCreateWithName(k.space) : DyColorSpaceCreateDeviceRGB();
        // A stride of 0 leaves the row length to the context, so the comparisons below ask for it
        // instead of assuming 9 * 4 bytes.
        auto host = [&] { return DyBitmapContextCreate(nullptr, 9, 7, 8, 0, space.get(), k.info); };
        Ref<DyContext> viaLayer = host(), viaImage = host();
        ASSERT_TRUE(viaLayer && viaImage);
        Ref<DyLayer> layer = DyLayerCreateWithContext(viaLayer.get(), DySizeMake(5, 4), nullptr);
        ASSERT_TRUE(layer);
        DyContext* l = DyLayerGetContext(layer.get());
        // Partial alpha and the disc's curved edge give the layer translucent pixels, where a
        // wrong premultiply or colour conversion shows.
        DyContextSetRGBFillColor(l, 0.9, 0.3, 0.1, 0.7);
        Ref<DyPath> disc = DyPathCreateMutable();
        DyPathAddEllipseInRect(disc.get(), nullptr, DyRectMake(0.5, 0.25, 4, 3.5));
        DyContextAddPath(l, disc.get());
        DyContextFillPath(l);
        DyContextSetRGBFillColor(l, 0.1, 0.4, 1, 1);
        DyContextFillRect(l, DyRectMake(3, 0, 2, 1));
        for (DyContext* c : {viaLayer.get(), viaImage.get()}) {
            // Both targets get the same opaque backdrop over 3 of 7 rows, so the draw meets
            // covered and clear pixels. The alpha is set after the fill, so it affects the draw
            // alone.
            DyContextSetRGBFillColor(c, 0.2, 0.8, 0.4, 1);
            DyContextFillRect(c, DyRectMake(0, 0, 9, 3));
            DyContextSetAlpha(c, 0.6);
        }
        // Scales 5 × 4 to 8 × 5.5, that is by 1.6 and 1.375, with edges on half pixels, so
        // interpolation and edge coverage both count in the byte comparison.
        const DyRect to = DyRectMake(0.5, 1, 8, 5.5);
        DyContextDrawLayerInRect(viaLayer.get(), to, layer.get());
        DyContextDrawImage(viaImage.get(), to, DyBitmapContextCreateImage(l).get());
        const size_t bytes = DyBitmapContextGetBytesPerRow(viaLayer.get()) * 7;
        const auto* a = static_cast<const uint8_t*>(DyBitmapContextGetData(viaLayer.get()));
        const auto* b = static_cast<const uint8_t*>(DyBitmapContextGetData(viaImage.get()));
        EXPECT_TRUE(std::equal(a, a + bytes, b));

        // Into its own context: what was there, scaled down into its corner.
        Ref<DyImage> before = DyBitmapContextCreateImage(l);
        // The snapshot `before` has to exist by now, because this draw changes the very pixels it
        // reads from.
        DyContextDrawLayerInRect(l, DyRectMake(0, 0, 2.5, 2), layer.get());
        // Rebuilds the result from the snapshot: the first draw restores the old content at full
        // size, the second puts the half-size copy over it, so translucent pixels blend with what
        // lay beneath.
        Ref<DyContext> expected = DyBitmapContextCreate(nullptr, 5, 4, 8, 0, DyBitmapContextGetColorSpace(l),
                                                        DyBitmapContextGetBitmapInfo(l));
        DyContextDrawImage(expected.get(), DyRectMake(0, 0, 5, 4), before.get());
        DyContextDrawImage(expected.get(), DyRectMake(0, 0, 2.5, 2), before.get());
        const auto* own = static_cast<const uint8_t*>(DyBitmapContextGetData(l));
        const auto* want = static_cast<const uint8_t*>(DyBitmapContextGetData(expected.get()));
        EXPECT_TRUE(std::equal(own, own + DyBitmapContextGetBytesPerRow(l) * 4, want)) << "drawn into itself";
    }
}
