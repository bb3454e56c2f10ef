// The 2-D provider: images from files of every readable format into pixel buffers, the wrapped
// (zero-copy) path, orientation, background colours, native formats and digests.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "graph/GFLog.h"
#include "graph/VXColor.h"
#include "image/VXImage.h"
#include "image/VXImageManager.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXPixelFormat.h"
#include "image/VXProvider_Drawry.h"
#include "image/VXRegion.h"
#include "platform/Dy/DyContext.h"
#include "platform/Dy/DyImage.h"
#include "platform/Dy/DyLayer.h"
#include "platform/Dy/DyPath.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/url/KsURL.h"
#include "tests/platform/Dy/DyTestImages.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

namespace {

using F = VXPixelFormat;

DyColorSpace* genericRGB() { return VXGetIndexedColorSpace(2); }

void writeBytes(const std::string& path, const KsBytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The RGBA bytes of the pixel x of memory row `row` (top first) of an RGBA8 buffer.
const uint8_t* at(VXImagePixelBuffer* b, size_t x, size_t row) {
    return static_cast<const uint8_t*>(b->baseAddress()) + row * b->bytesPerRow() + x * 4;
}

Ref<VXImagePixelBuffer> render(VXImageProvider* p, VXImageManager* m, VXPixelFormat* f, const DyRect& bounds,
                               const VXAffineTransform* t = nullptr, DyColorSpace* space = genericRGB(),
                               const KsDictionary* options = nullptr) {
    return p->createPixelBufferForManager(m, f, t, bounds, space, options);
}

Ref<VXProvider_Drawry> providerWith(const KsValue& source, const KsDictionary* options) {
    Ref<VXImageProvider> p = VXProvider_Drawry::createProviderWithSource(source, options);
    return Ref<VXProvider_Drawry>(ksCast<VXProvider_Drawry>(p.get()));
}
Ref<VXProvider_Drawry> providerOf(const KsValue& source) { return providerWith(source, nullptr); }
Ref<VXProvider_Drawry> providerOf(const KsValue& source, const KsDictionary& options) {
    return providerWith(source, &options);
}

struct Manager : ::testing::Test {
    Ref<VXImageManager> m = VXImageManager::makeWithOpenGLContext(nullptr, nullptr);
};

using DrawryProvider = Manager;

TEST_F(DrawryProvider, FilesOfEveryFormatDrawTheirPixels) {
    const size_t w = 12, h = 8;
    KsBytes pattern = dytest::pattern(w, h, false);
    Ref<DyImage> image = dytest::rgbaImage(w, h, pattern, false);
    std::vector<uint8_t> indices(w * h);
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = uint8_t((i % w) / 3 % 4);
    const uint8_t palette[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    struct Case {
        const char* extension;
        KsBytes bytes;
        int tolerance;
        bool palette;  // GIF: colours of the index pattern
    } cases[] = {
        {"png", dytest::encode(kDyImageTypePNG, {image}), 0, false},
        {"tiff", dytest::encode(kDyImageTypeTIFF, {image}, {.tiffCompression = 5}), 0, false},
        {"jpg", dytest::encode(kDyImageTypeJPEG, {image}, {.quality = 1.0}), 40, false},
        {"webp", dytest::webpLossless(pattern, int(w), int(h)), 0, false},
        {"gif", dytest::gif(int(w), int(h), {{0, 0, int(w), int(h), indices}}, -1), 0, true},
    };
    vxtest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extension);
        ASSERT_FALSE(c.bytes.empty());
        std::string path = dir.str() + "/fixture." + c.extension;
        writeBytes(path, c.bytes);
        Ref<VXImage> img = VXImageCreateWithFile(path, nullptr);
        ASSERT_TRUE(img);
        VXImageProvider* p = img->provider();
        EXPECT_TRUE(DyRectEqualToRect(p->domainOfDefinition()->bounds(), DyRectMake(0, 0, w, h)));
        if (!c.palette) {
            EXPECT_FALSE(p->hasAlpha());  // GIF frames always carry alpha
        }
        // The whole image, then a rectangle of it (bounds count from the bottom).
        Ref<VXImagePixelBuffer> b = render(p, m.get(), F::pixelFormatRGBA8(), DyRectMake(0, 0, w, h));
        ASSERT_TRUE(b);
        Ref<VXImagePixelBuffer> part = render(p, m.get(), F::pixelFormatRGBA8(), DyRectMake(4, 2, 5, 3));
        ASSERT_TRUE(part);
        for (auto [x, y] : {std::pair<size_t, size_t>{0, 0}, {11, 0}, {5, 3}, {0, 7}, {11, 7}}) {
            const uint8_t* want = c.palette ? palette[indices[y * w + x]] : &pattern[(y * w + x) * 4];
            const uint8_t* got = at(b.get(), x, y);
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], c.tolerance) << x << "," << y << " channel " << k;
            EXPECT_EQ(got[3], 255);
        }
        // Part row 0 is image row h - 2 - 3 = 3 from the top; part column 0 is image column 4.
        for (int k = 0; k < 4; ++k) EXPECT_EQ(at(part.get(), 0, 0)[k], at(b.get(), 4, 3)[k]);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(at(part.get(), 4, 2)[k], at(b.get(), 8, 5)[k]);
    }
}

TEST_F(DrawryProvider, DeepFilesKeepTheirSamples) {
    // A 2 × 2 16-bit RGB PNG: the provider's native format is RGB16 and its pixels reach 8-bit
    // requests with the samples' high bytes.
    const std::vector<uint16_t> samples = {0x1100, 0x2200, 0x3300, 0xFF00, 0x8000, 0x0000,
                                           0x0000, 0xFFFF, 0x4000, 0xA0A0, 0xB0B0, 0xC0C0};
    vxtest::TempDir dir;
    writeBytes(dir.str() + "/deep.png", dytest::png16(2, 2, 2, samples));
    Ref<VXImage> img = VXImageCreateWithFile(dir.str() + "/deep.png", nullptr);
    ASSERT_TRUE(img);
    auto* p = ksCast<VXProvider_Drawry>(img->provider());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->nativePixelFormat(), F::pixelFormatRGB16());
    Ref<VXImagePixelBuffer> b = render(p, m.get(), F::pixelFormatRGBA8(), DyRectMake(0, 0, 2, 2));
    ASSERT_TRUE(b);
    for (size_t i = 0; i < 4; ++i)
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(at(b.get(), i % 2, i / 2)[k], samples[i * 3 + k] >> 8, 1) << i;
}

TEST_F(DrawryProvider, PdfPagesAndSourcesThatMakeNoProvider) {
    KsBytes pdf = dytest::pdf(20, 10, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    Ref<VXProvider_Drawry> page3 = providerOf(KsValue::data(pdf), KsDictionary{{"drawry.pageNumber", 3}});
    ASSERT_TRUE(page3);
    EXPECT_EQ(page3->sourceRepresentationType(), "DyPDFDocument");
    Ref<VXImagePixelBuffer> b = render(page3.get(), m.get(), F::pixelFormatRGBA8(), DyRectMake(0, 0, 20, 10));
    ASSERT_TRUE(b);
    EXPECT_EQ(at(b.get(), 2, 5)[2], 255);  // the left half is blue on page 3
    EXPECT_EQ(at(b.get(), 2, 5)[0], 0);
    EXPECT_FALSE(providerOf(KsValue::data(pdf), KsDictionary{{"drawry.pageNumber", 4}}));
    EXPECT_THROW(providerOf(KsValue::data(pdf), KsDictionary{{"drawry.pageNumber", 0}}), KsException);

    // A PDF file named in capitals is read as PDF.
    vxtest::TempDir dir;
    writeBytes(dir.str() + "/DOC.PDF", pdf);
    Ref<VXImage> fromFile = VXImageCreateWithFile(dir.str() + "/DOC.PDF", nullptr);
    ASSERT_TRUE(fromFile);
    EXPECT_EQ(fromFile->provider()->sourceRepresentationType(), "DyPDFDocument");

    EXPECT_FALSE(providerOf(KsValue::data(KsBytes{0x89, 'P', 'N'})));
    EXPECT_FALSE(providerOf(KsValue::data(KsBytes{'%', 'P', 'D', 'F', '-', '1'})));  // a PDF header and nothing else
    EXPECT_FALSE(VXImageCreateWithFile(dir.str() + "/missing.png", nullptr));
    EXPECT_FALSE(VXImageCreateWithFile("", nullptr));
    // Only files: an http URL is never fetched.
    EXPECT_FALSE(VXImageCreateWithURL(KsURL::URLWithString("http://127.0.0.1:9/a.png").get(), nullptr));
}

TEST_F(DrawryProvider, RequestsInTheImagesOwnLayoutWrapItsBytes) {
    const size_t w = 6, h = 5;
    KsBytes pattern = dytest::pattern(w, h, false);
    // RGBA8's layout: premultiplied alpha last, 32-bit big-endian (R, G, B, A in memory).
    Ref<DyImage> image = DyImageCreate(w, h, 8, 32, w * 4, genericRGB(),
                                       kDyImageAlphaPremultipliedLast | kDyBitmapByteOrder32Big, pattern);
    ASSERT_TRUE(image);
    Ref<VXProvider_Drawry> p = providerOf(KsValue(image));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->nativePixelFormat(), F::pixelFormatRGBA8());
    const uint8_t* bytes = ksCast<DyImage>(p->sourceRepresentation().getIfObject())->pixels().data();
    Ref<VXImagePixelBuffer> part = render(p.get(), m.get(), F::pixelFormatRGBA8(), DyRectMake(1, 1, 3, 2));
    ASSERT_TRUE(part);
    // Rows 2 and 3 from the top, from column 1.
    EXPECT_EQ(part->baseAddress(), bytes + 2 * w * 4 + 4);
    EXPECT_EQ(part->bytesPerRow(), w * 4);
    // The bytes outlive the provider and the image while the buffer holds them.
    image = nullptr;
    p = nullptr;
    EXPECT_EQ(at(part.get(), 0, 1)[0], pattern[(3 * w + 1) * 4]);
    // Another format, or a transformation, is drawn into a buffer of its own.
    Ref<VXImageProvider> again = providerOf(KsValue(dytest::rgbaImage(w, h, pattern, false)));
    Ref<VXImagePixelBuffer> drawn = render(again.get(), m.get(), F::pixelFormatBGRA8(), DyRectMake(0, 0, w, h));
    ASSERT_TRUE(drawn);
    EXPECT_EQ(at(drawn.get(), 2, 1)[0], pattern[(1 * w + 2) * 4 + 2]);  // blue first
}

TEST_F(DrawryProvider, OrientationTransformsAndBounds) {
    Ref<DyImage> image = dytest::rgbaImage(640, 480, KsBytes(640 * 480 * 4, 255), false);
    Ref<VXProvider_Drawry> p = providerOf(KsValue(image), KsDictionary{{"drawry.exifOrientation", 6}});
    ASSERT_TRUE(p);
    EXPECT_TRUE(DyRectEqualToRect(p->domainOfDefinition()->bounds(), DyRectMake(0, 0, 480, 640)));
    VXAffineTransform t = p->imageTransform();
    EXPECT_EQ((std::array<double, 6>{t.m11, t.m12, t.m21, t.m22, t.tX, t.tY}),
              (std::array<double, 6>{0, -1, 1, 0, 0, 640}));
    for (int bad : {0, 9})
        EXPECT_THROW(providerOf(KsValue(image), KsDictionary{{"drawry.exifOrientation", bad}}), KsException);

    // Every orientation maps the pixel grid onto its bounds: the corners of the grid land on
    // corners of the bounds.
    for (int o = 1; o <= 8; ++o) {
        VXAffineTransform m = VXProvider_Drawry::orientationTransform(o, 4, 3);
        DyRect r = m.applyToRect(DyRectMake(0, 0, 4, 3));
        DyRect want = o >= 5 ? DyRectMake(0, 0, 3, 4) : DyRectMake(0, 0, 4, 3);
        EXPECT_TRUE(DyRectEqualToRect(r, want)) << o;
    }

    // Drawn: orientation 6 turns a 3 × 2 image a quarter turn; its top-left pixel ends top-right.
    KsBytes small = dytest::pattern(3, 2, false);
    Ref<VXProvider_Drawry> turned =
        providerOf(KsValue(dytest::rgbaImage(3, 2, small, false)), KsDictionary{{"drawry.exifOrientation", 6}});
    Ref<VXImagePixelBuffer> b = render(turned.get(), m.get(), F::pixelFormatRGBA8(), DyRectMake(0, 0, 2, 3));
    ASSERT_TRUE(b);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(at(b.get(), 1, 0)[k], small[k]);

    // A JPEG whose orientation property is out of range is upright.
    KsBytes jpeg = dytest::withExifOrientation(
        dytest::encode(kDyImageTypeJPEG, {dytest::rgbaImage(8, 4, dytest::pattern(8, 4, false), false)}), 12);
    Ref<VXProvider_Drawry> upright = providerOf(KsValue::data(jpeg));
    ASSERT_TRUE(upright);
    EXPECT_TRUE(upright->imageTransform().isIdentity());
    EXPECT_TRUE(DyRectEqualToRect(upright->domainOfDefinition()->bounds(), DyRectMake(0, 0, 8, 4)));
}

TEST_F(DrawryProvider, BackgroundColoursAndClearing) {
    Ref<DyPath> path = DyPathCreateMutable();
    DyPathAddRect(path.get(), nullptr, DyRectMake(0, 0, 2, 4));
    auto withBackground = [&](double alpha) {
        return providerOf(KsValue(path), KsDictionary{{"drawry.backgroundColor", KsArray{0.0, 0.0, 1.0, alpha}}});
    };
    EXPECT_FALSE(withBackground(1.0)->hasAlpha());
    EXPECT_TRUE(withBackground(0.99)->hasAlpha());

    // The path fills white over the blue background; outside it the background shows.
    Ref<VXProvider_Drawry> p = withBackground(1.0);
    Ref<VXImagePixelBuffer> b = render(p.get(), m.get(), F::pixelFormatRGBA8(), DyRectMake(0, 0, 4, 4));
    ASSERT_TRUE(b);
    EXPECT_EQ(
        (std::array<int, 4>{at(b.get(), 0, 0)[0], at(b.get(), 0, 0)[1], at(b.get(), 0, 0)[2], at(b.get(), 0, 0)[3]}),
        (std::array<int, 4>{255, 255, 255, 255}));
    EXPECT_EQ(
        (std::array<int, 4>{at(b.get(), 3, 0)[0], at(b.get(), 3, 0)[1], at(b.get(), 3, 0)[2], at(b.get(), 3, 0)[3]}),
        (std::array<int, 4>{0, 0, 255, 255}));

    // A pooled buffer comes back with its old pixels: without a background they are cleared.
    Ref<VXProvider_Drawry> bare = providerOf(KsValue(path));
    b = nullptr;
    Ref<VXImagePixelBuffer> c = render(bare.get(), m.get(), F::pixelFormatRGBA8(), DyRectMake(0, 0, 4, 4));
    ASSERT_TRUE(c);
    EXPECT_EQ(at(c.get(), 3, 0)[3], 0);
    EXPECT_EQ(at(c.get(), 1, 2)[3], 255);

    // CMYK requests over a transparent area are filled with black ink first.
    Ref<VXImagePixelBuffer> k =
        render(bare.get(), m.get(), F::pixelFormatCMYK8(), DyRectMake(0, 0, 4, 4), nullptr, VXGetIndexedColorSpace(3));
    ASSERT_TRUE(k);
    const uint8_t* outside = static_cast<const uint8_t*>(k->baseAddress()) + 3 * 4;
    EXPECT_EQ((std::array<int, 4>{outside[0], outside[1], outside[2], outside[3]}), (std::array<int, 4>{0, 0, 0, 255}));
}

TEST(DrawryProviderFormats, NativeFormatOfEachLayout) {
    Ref<DyColorSpace> gray(VXGetIndexedColorSpace(1)), rgb(VXGetIndexedColorSpace(2)), cmyk(VXGetIndexedColorSpace(3));
    struct Case {
        DyColorSpace* space;
        bool alpha;
        uint32_t info;
        size_t bpp;
        VXPixelFormat* want;
    } cases[] = {
        {rgb.get(), true, kDyImageAlphaPremultipliedFirst, 32, F::pixelFormatBGRA8()},
        {rgb.get(), true, kDyImageAlphaPremultipliedFirst | kDyBitmapByteOrder32Little, 32, F::pixelFormatBGRA8()},
        {rgb.get(), true, kDyImageAlphaPremultipliedFirst | kDyBitmapByteOrder16Little, 32, nullptr},
        {rgb.get(), true, kDyImageAlphaFirst | kDyBitmapByteOrder32Big, 32, F::pixelFormatARGB8()},
        {rgb.get(), true, kDyImageAlphaLast | kDyBitmapByteOrder32Big, 32, F::pixelFormatRGBA8()},
        {rgb.get(), true, kDyImageAlphaLast, 32, nullptr},
        {rgb.get(), false, kDyImageAlphaNoneSkipLast | kDyBitmapByteOrder32Big, 32, F::pixelFormatRGBX8()},
        {rgb.get(), false, kDyImageAlphaNoneSkipFirst, 32, F::pixelFormatBGRX8()},
        {rgb.get(), false, kDyImageAlphaNoneSkipFirst | kDyBitmapByteOrder32Big, 32, F::pixelFormatXRGB8()},
        {rgb.get(), false, kDyImageAlphaNone, 24, F::pixelFormatRGB8()},
        {rgb.get(), false, kDyImageAlphaNone | kDyBitmapFloatComponents, 96, F::pixelFormatRGBf()},
        {rgb.get(), true, kDyImageAlphaPremultipliedLast, 64, F::pixelFormatRGBA16()},
        {gray.get(), false, kDyImageAlphaNone, 8, F::pixelFormatI8()},
        {gray.get(), false, kDyImageAlphaNone, 16, F::pixelFormatI16()},
        {cmyk.get(), false, kDyImageAlphaNone, 32, F::pixelFormatCMYK8()},
        {cmyk.get(), false, kDyImageAlphaNone, 64, F::pixelFormatCMYK16()},
    };
    for (const Case& c : cases) {
        Ref<DyColorSpace> space(c.space);
        EXPECT_EQ(VXProvider_Drawry::nativeFormatForLayout(space, c.alpha, c.info, c.bpp), c.want)
            << "info 0x" << std::hex << c.info << " bpp " << std::dec << c.bpp;
        EXPECT_EQ(space.get(), c.space);
    }
    // Monochrome with alpha is read as RGBA in generic RGB.
    Ref<DyColorSpace> space = gray;
    EXPECT_EQ(VXProvider_Drawry::nativeFormatForLayout(space, true, kDyImageAlphaLast, 16), nullptr);
    EXPECT_EQ(space.get(), rgb.get());
}

TEST(DrawryProviderDigests, DigestsNameTheContentsAndTheOptions) {
    Ref<DyImage> image = dytest::rgbaImage(4, 4, dytest::pattern(4, 4, false), false);
    Ref<VXProvider_Drawry> plain = providerOf(KsValue(image));
    Ref<VXProvider_Drawry> withEmpty = providerOf(KsValue(image), KsDictionary());
    Ref<VXProvider_Drawry> again = providerOf(KsValue(image));
    EXPECT_NE(plain->providerMD5(), withEmpty->providerMD5());
    EXPECT_EQ(plain->providerMD5(), again->providerMD5());

    // Data is named by its contents: a changed copy is a new source, an equal one the same.
    KsBytes png = dytest::encode(kDyImageTypePNG, {image});
    KsBytes other = dytest::encode(kDyImageTypePNG, {dytest::rgbaImage(4, 4, dytest::pattern(4, 4, true), true)});
    VXMD5 a{}, b{}, c{};
    ASSERT_TRUE(VXProvider_Drawry::isCompatibleWithSource(KsValue::data(png), &a));
    ASSERT_TRUE(VXProvider_Drawry::isCompatibleWithSource(KsValue::data(KsBytes(png)), &b));
    ASSERT_TRUE(VXProvider_Drawry::isCompatibleWithSource(KsValue::data(other), &c));
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);

    // A file named by 32 hex digits: rewriting it under the same name changes its digest.
    vxtest::TempDir dir;
    std::string path = dir.str() + "/0123456789abcdef0123456789abcdef.png";
    writeBytes(path, png);
    Ref<KsURL> url = KsURL::fileURLWithPath(path);
    VXMD5 before{}, after{};
    ASSERT_TRUE(VXProvider_Drawry::isCompatibleWithSource(KsValue(url), &before));
    EXPECT_NE(before, kVXNullMD5);
    writeBytes(path, other);
    ASSERT_TRUE(VXProvider_Drawry::isCompatibleWithSource(KsValue(url), &after));
    EXPECT_NE(before, after);
    // Other names are not cached at all.
    writeBytes(dir.str() + "/picture.png", png);
    VXMD5 named{};
    ASSERT_TRUE(
        VXProvider_Drawry::isCompatibleWithSource(KsValue(KsURL::fileURLWithPath(dir.str() + "/picture.png")), &named));
    EXPECT_EQ(named, kVXNullMD5);
    EXPECT_FALSE(VXProvider_Drawry::isCompatibleWithSource(KsValue("text"), nullptr));
}

TEST_F(DrawryProvider, ImagesComeThroughTheRegistryAndTheCroppedWrapper) {
    KsBytes pattern = dytest::pattern(8, 8, false);
    KsBytes png = dytest::encode(kDyImageTypePNG, {dytest::rgbaImage(8, 8, pattern, false)});
    Ref<VXImage> image = VXImage::makeWithData(png, nullptr);
    ASSERT_TRUE(image);
    ASSERT_TRUE(ksCast<VXProvider_Drawry>(image->provider()));
    // A crop is applied by the provider: the wrapper hands it over as options.
    Ref<VXImage> cropped = image->createCroppedImage(DyRectMake(2, 2, 4, 4));
    ASSERT_TRUE(cropped);
    VXImageProvider* wrapper = cropped->provider();
    ASSERT_TRUE(ksCast<VXCroppedProvider_Drawry>(wrapper));
    Ref<VXImagePixelBuffer> b = render(wrapper, m.get(), F::pixelFormatRGBA8(), DyRectMake(0, 0, 8, 8));
    ASSERT_TRUE(b);
    EXPECT_EQ(at(b.get(), 0, 0)[3], 0);                         // outside the crop: cleared
    EXPECT_EQ(at(b.get(), 2, 2)[0], pattern[(2 * 8 + 2) * 4]);  // inside: the image
    EXPECT_EQ(at(b.get(), 5, 5)[1], pattern[(5 * 8 + 5) * 4 + 1]);
    EXPECT_EQ(at(b.get(), 6, 6)[3], 0);
    // The wrapper has no transformation of its own, so one in the caller's options is dropped.
    KsDictionary stray;
    stray.set(kVXProviderDrawryTransformation, VXAffineTransformValue(VXAffineTransform{1, 0, 0, 1, 3, 0}));
    Ref<VXImagePixelBuffer> same =
        render(wrapper, m.get(), F::pixelFormatRGBA8(), DyRectMake(0, 0, 8, 8), nullptr, genericRGB(), &stray);
    ASSERT_TRUE(same);
    for (size_t row = 0; row < 8; ++row)
        EXPECT_EQ(std::memcmp(at(same.get(), 0, row), at(b.get(), 0, row), 32), 0) << row;

    std::optional<std::vector<Ref<VXImage>>> pages =
        VXImageCreateAllImagesFromData(dytest::pdf(10, 10, {{1, 0, 0}, {0, 1, 0}}), nullptr);
    ASSERT_TRUE(pages);
    EXPECT_EQ(pages->size(), 2u);
    EXPECT_FALSE(VXImageCreateAllImagesFromData(KsBytes{1, 2, 3}, nullptr));
    EXPECT_NE(std::find(VXImageFileExtensions().begin(), VXImageFileExtensions().end(), "png"),
              VXImageFileExtensions().end());
}

// Frames drawn at half size or less are decoded subsampled unless the quality hint is high, and
// drawn back at full size either way.
TEST_F(DrawryProvider, ImageSourcesSubsampleWhenDrawnSmall) {
    // Four 16 × 16 blocks of flat colour, so that any decoding scale keeps the block centres.
    const size_t n = 32;
    KsBytes blocks(n * n * 4);
    const uint8_t colours[4][3] = {{250, 10, 10}, {10, 250, 10}, {10, 10, 250}, {250, 250, 10}};
    for (size_t y = 0; y < n; ++y)
        for (size_t x = 0; x < n; ++x) {
            const uint8_t* c = colours[(y / 16) * 2 + x / 16];
            uint8_t* p = &blocks[(y * n + x) * 4];
            p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
        }
    KsBytes jpeg = dytest::encode(kDyImageTypeJPEG, {dytest::rgbaImage(n, n, blocks, false)}, {.quality = 1.0});
    Ref<VXProvider_Drawry> p = providerOf(KsValue::data(jpeg));
    ASSERT_TRUE(p);
    GFLogResetForTesting();
    GFLogSetDefaultForTesting("GFDebuggingLevel", KsValue(2));
    struct Case {
        double scale;
        int quality;
        const char* logged;  // null: no subsampling
    } cases[] = {{0.5, 0, "factor 2x"}, {0.25, -1, "factor 4x"}, {0.51, 0, nullptr}, {0.25, 1, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        LogCapture log;
        VXAffineTransform t = VXAffineTransform::scale(c.scale, c.scale);
        KsDictionary options{{"imageManager.hint.quality", c.quality}};
        size_t side = size_t(n * c.scale);
        Ref<VXImagePixelBuffer> b =
            render(p.get(), m.get(), F::pixelFormatRGBA8(), DyRectMake(0, 0, side, side), &t, genericRGB(), &options);
        ASSERT_TRUE(b);
        EXPECT_EQ(log.countContaining("Using subsampling"), c.logged ? 1u : 0u);
        if (c.logged) {
            EXPECT_EQ(log.countContaining(c.logged), 1u);
        }
        // Block centres: top left red, bottom right yellow.
        size_t q = side / 4;
        EXPECT_NEAR(at(b.get(), q, q)[0], 250, 12);
        EXPECT_NEAR(at(b.get(), q, q)[1], 10, 12);
        EXPECT_NEAR(at(b.get(), 3 * q, 3 * q)[1], 250, 12);
        EXPECT_NEAR(at(b.get(), 3 * q, 3 * q)[2], 10, 12);
    }
    GFLogResetForTesting();
}

}  // namespace

// A 2-D layer draws through the provider at its size, upright, scaled by a transformation, and as
// it is when each buffer is made: the registry keeps no stale provider of a layer drawn again.
TEST_F(DrawryProvider, LayersDrawTheirCurrentPixels) {
    Ref<DyContext> host = DyBitmapContextCreate(nullptr, 2, 2, 8, 0, genericRGB(), kDyImageAlphaPremultipliedLast);
    ASSERT_TRUE(host);
    Ref<DyLayer> layer = DyLayerCreateWithContext(host.get(), DySizeMake(8, 4), nullptr);
    ASSERT_TRUE(layer);
    DyContextSetRGBFillColor(DyLayerGetContext(layer.get()), 1, 0, 0, 1);
    DyContextFillRect(DyLayerGetContext(layer.get()), DyRectMake(0, 0, 4, 2));  // the bottom left quarter

    auto rgba = [](VXImagePixelBuffer* b, size_t x, size_t row) {
        const uint8_t* p = at(b, x, row);
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    const std::array<int, 4> red{255, 0, 0, 255}, blue{0, 0, 255, 255}, clear{0, 0, 0, 0};
    Ref<VXProvider_Drawry> p = providerOf(KsValue(layer));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->sourceRepresentationType(), "DyLayer");
    EXPECT_EQ(p->sourceRepresentation().getIfObject(), layer.get());
    EXPECT_EQ(p->domainOfDefinition()->bounds(), DyRectMake(0, 0, 8, 4));
    EXPECT_TRUE(p->hasAlpha());
    Ref<VXImagePixelBuffer> b = render(p.get(), m.get(), F::pixelFormatRGBA8(), DyRectMake(0, 0, 8, 4));
    ASSERT_TRUE(b);
    EXPECT_EQ(rgba(b.get(), 1, 3), red) << "memory rows run top first";
    EXPECT_EQ(rgba(b.get(), 1, 0), clear);
    EXPECT_EQ(rgba(b.get(), 6, 3), clear);
    const VXAffineTransform half{0.5, 0, 0, 0.5, 0, 0};
    Ref<VXImagePixelBuffer> small = render(p.get(), m.get(), F::pixelFormatRGBA8(), DyRectMake(0, 0, 4, 2), &half);
    ASSERT_TRUE(small);
    // Filtered at the layer's edge, so red with nearly full cover.
    const std::array<int, 4> scaled = rgba(small.get(), 0, 1);
    EXPECT_GT(scaled[0], 200);
    EXPECT_EQ(scaled[1], 0);
    EXPECT_EQ(scaled[0], scaled[3]) << "premultiplied opaque red";
    EXPECT_EQ(rgba(small.get(), 3, 0), clear);

    Ref<VXImage> before = m->createImageWithSource(KsValue(layer), nullptr);
    ASSERT_TRUE(before);
    Ref<VXImagePixelBuffer> first = before->createPixelBufferForManager(m.get(), F::pixelFormatRGBA8(),
                                                                        DyRectMake(0, 0, 8, 4), genericRGB(), nullptr);
    ASSERT_TRUE(first);
    EXPECT_EQ(rgba(first.get(), 1, 3), red);
    DyContextSetRGBFillColor(DyLayerGetContext(layer.get()), 0, 0, 1, 1);
    DyContextFillRect(DyLayerGetContext(layer.get()), DyRectMake(0, 0, 8, 4));
    Ref<VXImage> after = m->createImageWithSource(KsValue(layer), nullptr);
    ASSERT_TRUE(after);
    Ref<VXImagePixelBuffer> second = after->createPixelBufferForManager(m.get(), F::pixelFormatRGBA8(),
                                                                        DyRectMake(0, 0, 8, 4), genericRGB(), nullptr);
    ASSERT_TRUE(second);
    EXPECT_EQ(rgba(second.get(), 1, 3), blue);
    EXPECT_EQ(rgba(second.get(), 6, 0), blue);
    Ref<VXImage> convenience = VXImageCreateWithDyLayer(layer.get(), nullptr);
    ASSERT_TRUE(convenience);
    EXPECT_EQ(convenience->provider()->sourceRepresentationType(), "DyLayer");
    EXPECT_FALSE(VXImageCreateWithDyLayer(nullptr, nullptr));
}
