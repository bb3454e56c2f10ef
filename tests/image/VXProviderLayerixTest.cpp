/*
 * Tests a layer used as the source of an image, and an image turned back into a layer. A provider
 * made from a layer draws its tree into pixel buffers or textures for a requested rectangle, and
 * the tests look at single bytes or compare the two kinds of output. Layer changes are flushed in
 * a transaction before the tests that read drawn pixels. Throughout, the source layer must keep
 * its identity and its state: a transformation goes to a working layer instead.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "graph/VXColor.h"
#include "image/VXExporter_Layerix.h"
#include "image/VXImage.h"
#include "image/VXImageManager.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXImageTextureBuffer.h"
#include "image/VXPixelFormat.h"
#include "image/VXProvider_Layerix.h"
#include "image/VXRegion.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ly/LyTransaction.h"
#include "tests/image/ImageManagerGL.h"
#include "tests/image/ImageTestPixels.h"

namespace {

// The manager is built with a null OpenGL context, so these tests keep to pixel buffers and
// layers. The texture test has a fixture of its own.
struct LayerProvider : ::testing::Test {
    Ref<VXImageManager> m = VXImageManager::makeWithOpenGLContext(nullptr, nullptr);
};

// Bytes of the pixel at column x of row `row` counted from the top.
const uint8_t* at(VXImagePixelBuffer* b, size_t x, size_t row) {
    // Assumes four bytes per pixel and the top row first in memory. Rows are stepped by
    // bytesPerRow, since a row may be padded beyond width × 4.
    return static_cast<const uint8_t*>(b->baseAddress()) + row * b->bytesPerRow() + x * 4;
}

TEST_F(LayerProvider, ImageOfALayerHasItsBoundsAsDomainAndFloatRGBAAsNativeFormat) {
    Ref<LyLayer> layer = LyLayer::layer();
    layer->setBounds(DyRectMake(0, 0, 320, 240));
    Ref<VXImage> image = VXImageCreateWithLyLayer(layer.get(), nullptr);
    ASSERT_TRUE(image);
    auto* p = ksCast<VXProvider_Layerix>(image->provider());
    ASSERT_TRUE(p);
    EXPECT_TRUE(DyRectEqualToRect(p->domainOfDefinition()->bounds(), DyRectMake(0, 0, 320, 240)));
    EXPECT_EQ(p->nativePixelFormat(), VXPixelFormat::pixelFormatRGBAf());
    EXPECT_EQ(p->sourceRepresentationType(), "LyLayer");
    EXPECT_EQ(p->sourceRepresentation().getIfObject<LyLayer>(), layer.get());
    EXPECT_EQ(VXImageGetLyLayerRepresentation(image.get()), layer.get());
    // A null layer is answered in two ways: the function returns a null image, while the
    // provider's own constructor throws.
    EXPECT_FALSE(VXImageCreateWithLyLayer(nullptr, nullptr));
    EXPECT_THROW(VXProvider_Layerix::makeWithLyLayer(nullptr, nullptr), KsException);
    VXMD5 a{}, b{};
    EXPECT_TRUE(VXProvider_Layerix::isCompatibleWithSource(KsValue(layer), &a));
    // The first layer is still alive while this temporary one exists, so the two are distinct
    // objects at distinct addresses.
    EXPECT_TRUE(VXProvider_Layerix::isCompatibleWithSource(KsValue(LyLayer::layer()), &b));
    EXPECT_FALSE(a == b) << "a digest per layer object";
    EXPECT_FALSE(VXProvider_Layerix::isCompatibleWithSource(KsValue("layer"), nullptr));
}

TEST_F(LayerProvider, PixelBuffersAreClearedAndStartAtTheRequestedOrigin) {
    // A layer whose bounds do not start at 0: a red square in the top right quarter of an otherwise
    // transparent layer.
    Ref<LyLayer> layer = LyLayer::layer(), square = LyLayer::layer();
    // With the origin at (100, 50), column 0 of the buffer shows x = 100 and the top row lies just
    // below y = 70. Code that ignored the origin would put the square in the wrong place.
    layer->setBounds(DyRectMake(100, 50, 40, 20));
    // The frame is in the layer's coordinates: x 120 to 140 is columns 20 to 39, and y 60 to 70,
    // counted upward, is rows 0 to 9 from the top.
    square->setFrame(DyRectMake(120, 60, 20, 10));
    square->setBackgroundColor(DyColor::makeRGB(1, 0, 0, 1));
    layer->addSublayer(square.get());
    LyTransaction::flush();
    Ref<VXProvider_Layerix> p = VXProvider_Layerix::makeWithLyLayer(layer.get(), nullptr);
    VXPixelFormat* f = VXPixelFormat::pixelFormatARGB8();
    DyColorSpace* space = VXGetIndexedColorSpace(2);

    // Buffers come from the manager's pool: one left full of old pixels is handed out again.
    {
        // Same format and size as the request below, so the pool can hand this buffer out again
        // once the block ends and releases it. Any byte that is not cleared then reads as 255.
        Ref<VXImagePixelBuffer> old = m->createPixelBufferWithFormat(f, 40, 20, nullptr);
        ASSERT_TRUE(old);
        std::memset(old->baseAddress(), 0xFF, size_t(old->bytesPerRow() * 20));
    }
    Ref<VXImagePixelBuffer> b = p->createPixelBufferForManager(m.get(), f, nullptr, layer->bounds(), space, nullptr);
    ASSERT_TRUE(b);
    // ARGB: alpha first.
    EXPECT_EQ(at(b.get(), 30, 5)[0], 255) << "the square, top right";
    EXPECT_EQ(at(b.get(), 30, 5)[1], 255);
    // The three points lie left of and below the square, right below it, and left of it: for
    // example (5, 15) is x = 105, under the top 10 rows.
    EXPECT_EQ(at(b.get(), 5, 15)[0], 0) << "transparent elsewhere, whatever the buffer held";
    EXPECT_EQ(at(b.get(), 25, 15)[0], 0);
    EXPECT_EQ(at(b.get(), 5, 5)[0], 0);

    // A transformation moves the drawing, not the provider's layer.
    VXAffineTransform shift;
    // The rest of the transformation stays at identity. The square moves from columns 20 to 39 to
    // columns 0 to 19, so column 10 turns red and column 30 becomes clear.
    shift.tX = -20;
    Ref<VXImagePixelBuffer> moved = p->createPixelBufferForManager(m.get(), f, &shift, layer->bounds(), space, nullptr);
    ASSERT_TRUE(moved);
    EXPECT_EQ(at(moved.get(), 10, 5)[0], 255);
    EXPECT_EQ(at(moved.get(), 30, 5)[0], 0);
    EXPECT_TRUE(LyTransformIsIdentity(layer->transform()));
    // The shift shows up on the working layer, while the source layer above still has the identity
    // transform.
    EXPECT_EQ(p->workingLayer(&shift)->transform().m41, -20);
}

}  // namespace

namespace {

TEST_F(LayerProvider, LayerExporterHandsOutTheSourceLayerOrOneShowingTheImage) {
    Ref<LyLayer> layer = LyLayer::layer();
    layer->setBounds(DyRectMake(0, 0, 16, 8));
    layer->setBackgroundColor(DyColor::makeRGB(0, 0, 1, 1));
    Ref<VXImage> image = VXImageCreateWithLyLayer(layer.get(), nullptr);
    // Comparing pointers shows that the very same layer comes back, not a copy of it.
    EXPECT_EQ(VXImageCreateLyLayer(image.get(), m.get(), nullptr), layer.get()) << "nothing would change it";

    // A 2-D image becomes the contents of a new layer framed at the image's bounds.
    std::vector<uint8_t> px(16 * 8 * 4, 0);
    // Sets the first and last byte of each four-byte pixel, which is opaque red with alpha last.
    // The row length passed below is 16 × 4 = 64 bytes.
    for (size_t i = 0; i < px.size(); i += 4) px[i] = px[i + 3] = 255;
    Ref<DyImage> red = DyImageCreate(16, 8, 8, 32, 64, VXGetIndexedColorSpace(2), kDyImageAlphaPremultipliedLast,
                                     KsBytes(px.begin(), px.end()));
    Ref<VXImage> picture = m->createImageWithSource(KsValue(red), nullptr);
    ASSERT_TRUE(picture);
    Ref<LyLayer> made = picture->createLyLayerForManager(m.get(), nullptr);
    ASSERT_TRUE(made);
    EXPECT_NE(made.get(), layer.get());
    ASSERT_TRUE(made->contents());
    EXPECT_EQ(made->contents()->width(), 16u);
    EXPECT_TRUE(DyRectEqualToRect(made->frame(), DyRectMake(0, 0, 16, 8)));
    // The first byte is red, so the picture's pixels reached the new layer and not just its size.
    EXPECT_EQ(made->contents()->pixels()[0], 255);
}

}  // namespace

// Textures are the tree composited by the layer renderer: the same pixels as the pixel buffers
// drawn in 2-D, for the request's rectangle and transformation.
struct LayerProviderGL : vxtest::ImageManagerGL {};

TEST_F(LayerProviderGL, TexturesShowWhatPixelBuffersShow) {
    Ref<LyLayer> layer = LyLayer::layer(), square = LyLayer::layer();
    layer->setBounds(DyRectMake(10, 20, 8, 6));
    layer->setBackgroundColor(DyColor::makeRGB(1, 0, 0, 1));
    square->setFrame(DyRectMake(12, 21, 3, 2));
    square->setBackgroundColor(DyColor::makeRGB(0, 1, 0, 1));
    layer->addSublayer(square.get());
    LyTransaction::flush();
    Ref<VXProvider_Layerix> p = VXProvider_Layerix::makeWithLyLayer(layer.get(), nullptr);
    // Both lists are empty, yet a texture is created below with a BGRA format and target 0, so an
    // empty list must not be read as "no textures".
    EXPECT_TRUE(p->supportedTextureBufferFormatsForManager(manager.get()).empty());
    EXPECT_TRUE(p->supportedTextureBufferTargetsForManager(manager.get()).empty());

    VXPixelFormat* f = VXPixelFormat::pixelFormatBGRA8();
    DyColorSpace* space = VXGetIndexedColorSpace(2);
    // The scale applies first, then the move: x 10 to 18 becomes 20 to 36 and then 15 to 31, and y
    // 20 to 26 becomes 23 to 29. That is the rectangle (15, 23, 16, 6) of the last case.
    const VXAffineTransform twice =
        VXAffineTransform::concat(VXAffineTransform::scale(2, 1), VXAffineTransform::translation(-5, 3));
    struct Case {
        const char* what;
        // Without a value, a null pointer is passed as the transformation.
        std::optional<VXAffineTransform> transformation;
        DyRect bounds;
    };
    // In the second case the row from y = 19 to 20 lies below the layer, which starts at y = 20,
    // so both outputs must agree on empty space too.
    const Case cases[] = {
        {"the whole layer", std::nullopt, DyRectMake(10, 20, 8, 6)},
        {"a part of it, and some outside", std::nullopt, DyRectMake(11, 19, 6, 5)},
        {"scaled and moved", twice, DyRectMake(15, 23, 16, 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const VXAffineTransform* t = c.transformation ? &*c.transformation : nullptr;
        Ref<VXImagePixelBuffer> drawn = p->createPixelBufferForManager(manager.get(), f, t, c.bounds, space, nullptr);
        Ref<VXImageTextureBuffer> texture =
            p->createTextureBufferForManager(manager.get(), f, 0, t, c.bounds, space, nullptr);
        ASSERT_TRUE(drawn && texture);
        EXPECT_EQ(texture->pixelsWide(), uint64_t(c.bounds.size.width));
        // The texture is read back into memory so that it can be compared with the drawn buffer
        // byte by byte.
        Ref<VXImagePixelBuffer> read =
            manager->createPixelBufferFromTextureBuffer(texture.get(), texture->boundsRect(), nullptr);
        ASSERT_TRUE(read);
        size_t coloured = 0;
        for (uint64_t y = 0; y < drawn->pixelsHigh(); ++y)
            for (uint64_t x = 0; x < drawn->pixelsWide(); ++x) {
                const uint8_t* a = vxtest::imageRow(drawn.get(), y) + x * 4;
                const uint8_t* b = vxtest::imageRow(read.get(), y) + x * 4;
                // The two renderers may round differently, so each channel may be off by 2 out of
                // 255.
                for (int k = 0; k < 4; ++k) ASSERT_NEAR(a[k], b[k], 2) << x << "," << y << " channel " << k;
                // Byte 3 is alpha in BGRA. Counting the pixels that are not fully transparent
                // guards against two blank buffers passing as equal.
                coloured += a[3] != 0;
            }
        EXPECT_GT(coloured, 0u);
    }
    // The provider's own layer is never changed.
    EXPECT_TRUE(layer->transform() == LyTransform());
    // The sublayer must still be attached after compositing, which shows that the tree was not
    // taken apart for drawing.
    EXPECT_EQ(layer->sublayers().size(), 1u);
}
