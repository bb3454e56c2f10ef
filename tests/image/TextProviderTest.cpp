// The text image provider: domains from layout sizes, digests of the text settings, white text on
// a cleared or black background, the quality hint, the cropped form and the image makers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <thread>

#include "graph/VXColor.h"
#include "image/VXImage.h"
#include "image/VXImageManager.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXPixelFormat.h"
#include "image/VXProvider_Drawry.h"
#include "image/VXProvider_Glyphery.h"
#include "image/VXRegion.h"
#include "platform/Sys/SysLog.h"
#include "tests/support/Exceptions.h"

namespace {

using F = VXPixelFormat;

double units(double v, double size) { return v * size / 2048; }

struct Pixels {
    Ref<VXImagePixelBuffer> buffer;
    size_t bytesPerPixel;
    const uint8_t* at(size_t x, size_t row) const {
        return static_cast<const uint8_t*>(buffer->baseAddress()) + row * buffer->bytesPerRow() + x * bytesPerPixel;
    }
    size_t width() const { return size_t(buffer->pixelsWide()); }
    size_t height() const { return size_t(buffer->pixelsHigh()); }
};

struct TextProvider : ::testing::Test {
    Ref<VXImageManager> m = VXImageManager::makeWithOpenGLContext(nullptr, nullptr);

    Pixels render(VXImageProvider* p, VXPixelFormat* f, const DyRect& bounds, int space = 2,
                  const KsDictionary* options = nullptr) {
        Pixels px{p->createPixelBufferForManager(m.get(), f, nullptr, bounds, VXGetIndexedColorSpace(space), options),
                  f == F::pixelFormatI8() ? 1u : 4u};
        EXPECT_TRUE(px.buffer);
        return px;
    }
};

KsDictionary attributes(double size, double leading = 0) {
    KsDictionary a;
    a.set(kVXTextAttributeFontName, KsValue("DejaVuSans"));
    a.set(kVXTextAttributeFontSize, KsValue(size));
    if (leading) a.set(kVXTextAttributeFontLeading, KsValue(leading));
    return a;
}

Ref<VXProvider_Glyphery> hello24() {
    KsDictionary a = attributes(24);
    return VXProvider_Glyphery::makeWithString("Hello", &a, DySize{0, 0}, nullptr);
}

}  // namespace

// A plain string through the image registry: the measured block of DejaVu Sans 12, with the
// string's digest as the source digest.
TEST_F(TextProvider, StringSourcesMakeTextImages) {
    Ref<VXImage> image = VXImage::createImageWithSource(KsValue("Hello"), nullptr);
    ASSERT_TRUE(image);
    ASSERT_TRUE(ksCast<VXProvider_Glyphery>(image->provider()));
    // ceil(5191 / 2048 × 12 + 2) by ceil(2384 / 2048 × 12 + 2)
    EXPECT_EQ(image->bounds(), DyRectMake(0, 0, 33, 16));
    VXMD5 digest{};
    EXPECT_TRUE(VXProvider_Glyphery::isCompatibleWithSource(KsValue("Hello"), &digest));
    EXPECT_EQ(digest, VXMD5WithString("Hello"));
    EXPECT_FALSE(VXProvider_Glyphery::isCompatibleWithSource(KsValue(3.0), nullptr));
    EXPECT_FALSE(VXProvider_Drawry::isCompatibleWithSource(KsValue("Hello"), nullptr));

    EXPECT_FALSE(VXImageCreateWithString(std::nullopt, nullptr, DySize{}, nullptr));
    EXPECT_FALSE(VXImageCreateWithTextRenderer(nullptr, nullptr));
    EXPECT_EQ(reasonOf([] { VXProvider_Glyphery::makeWithString(std::nullopt, nullptr, DySize{}, nullptr); }),
              "+[VXProvider_Glyphery initWithString:attributes:layoutSize:options:]: Argument \"string\" cannot be "
              "null");
    EXPECT_EQ(reasonOf([] { VXProvider_Glyphery::makeWithTextRenderer(nullptr, nullptr); }),
              "+[VXProvider_Glyphery initWithTextRenderer:options:]: Argument \"renderer\" cannot be null");
}

// The layout size decides the domain; missing sides are measured, given ones kept.
TEST_F(TextProvider, LayoutSizeDecidesTheDomain) {
    const double line = units(1901 + 483, 24);
    struct Case {
        const char* text;
        DySize size;
        DyRect domain;
    } cases[] = {
        {"Hello", {0, 0}, DyRectMake(0, 0, 63, 30)},
        {"", {0, 0}, DyRectMake(0, 0, 2, 2)},
        {"Hello Hello Hello", {120, 0}, DyRectMake(0, 0, 120, std::ceil(3 * line + 2))},
        {"Hello", {0, 50.5}, DyRectMake(0, 0, 63, 51)},  // the domain holds whole pixels
        {"Hello", {150.5, 40.2}, DyRectMake(0, 0, 151, 41)},
    };
    KsDictionary a = attributes(24);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.size.width) + "x" + std::to_string(c.size.height));
        Ref<VXProvider_Glyphery> p = VXProvider_Glyphery::makeWithString(c.text, &a, c.size, nullptr);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->domainOfDefinition()->bounds(), c.domain);
    }
}

// Equal settings, equal digests; each setting is part of the digest. A renderer changed after the
// provider was made does not change what the provider draws or its digest.
TEST_F(TextProvider, DigestsFollowTheTextSettings) {
    auto make = [](const std::function<void(KsDictionary&)>& edit, const char* text = "Hello",
                   DySize size = DySize{0, 0}) {
        KsDictionary a = attributes(24);
        edit(a);
        return VXProvider_Glyphery::makeWithString(text, &a, size, nullptr)->providerMD5();
    };
    const VXMD5 base = make([](KsDictionary&) {});
    EXPECT_EQ(make([](KsDictionary&) {}), base);
    struct Case {
        const char* what;
        VXMD5 digest;
    } cases[] = {
        {"leading", make([](KsDictionary& a) { a.set(kVXTextAttributeFontLeading, KsValue(2.0)); })},
        {"kerning", make([](KsDictionary& a) { a.set(kVXTextAttributeFontKerning, KsValue(1.0)); })},
        {"size", make([](KsDictionary& a) { a.set(kVXTextAttributeFontSize, KsValue(25.0)); })},
        {"font", make([](KsDictionary& a) { a.set(kVXTextAttributeFontName, KsValue("DejaVuSerif")); })},
        {"horizontal", make([](KsDictionary& a) { a.set(kVXTextAttributeAlignmentHorizontal, KsValue(1)); })},
        {"vertical", make([](KsDictionary& a) { a.set(kVXTextAttributeAlignmentVertical, KsValue(2)); })},
        {"text", make([](KsDictionary&) {}, "Hellp")},
        {"layout", make([](KsDictionary&) {}, "Hello", DySize{100, 40})},
    };
    for (const Case& c : cases) EXPECT_NE(c.digest, base) << c.what;

    Ref<VXTextRenderer> r = VXTextRenderer::make();
    r->setString("Hello");
    r->setFontName("DejaVuSans", 24);
    r->setBounds(DyRectMake(0, 0, 63, 30));
    Ref<VXProvider_Glyphery> p = VXProvider_Glyphery::makeWithTextRenderer(r.get(), nullptr);
    // A digest first asked after drawing and after the renderer changed is still the settings'.
    Ref<VXProvider_Glyphery> askedLate = VXProvider_Glyphery::makeWithTextRenderer(r.get(), nullptr);
    const VXMD5 digest = p->providerMD5();
    Pixels before = render(p.get(), F::pixelFormatRGBA8(), DyRectMake(0, 0, 63, 30));
    render(askedLate.get(), F::pixelFormatRGBA8(), DyRectMake(0, 0, 63, 30));
    r->setString("Other");
    r->setFontName("DejaVuSans", 12);
    EXPECT_EQ(p->providerMD5(), digest);
    EXPECT_EQ(askedLate->providerMD5(), digest);
    Pixels after = render(p.get(), F::pixelFormatRGBA8(), DyRectMake(0, 0, 63, 30));
    for (size_t row = 0; row < 30; ++row) ASSERT_EQ(std::memcmp(before.at(0, row), after.at(0, row), 63 * 4), 0) << row;
}

// "Hello" in DejaVu Sans 24: white ink on a clear background, of the coverage the pinned font
// gives; in CMYK white on opaque black; in grey white on black.
TEST_F(TextProvider, RendersWhiteTextOnTheBackgroundOfTheFormat) {
    Ref<VXProvider_Glyphery> p = hello24();
    const DyRect all = DyRectMake(0, 0, 63, 30);
    Pixels rgba = render(p.get(), F::pixelFormatRGBA8(), all);
    ASSERT_EQ(rgba.width(), 63u);
    ASSERT_EQ(rgba.height(), 30u);
    double coverage = 0;
    int opaque = 0;
    for (size_t row = 0; row < 30; ++row)
        for (size_t x = 0; x < 63; ++x) {
            const uint8_t* px = rgba.at(x, row);
            ASSERT_TRUE(px[0] == px[3] && px[1] == px[3] && px[2] == px[3]) << "premultiplied white at " << x;
            coverage += px[3] / 255.0;
            opaque += px[3] == 255;
        }
    EXPECT_NEAR(coverage, 330, 330 * 0.05) << "ink area in pixels (DejaVu Sans 2.37)";
    EXPECT_GT(opaque, 100);
    EXPECT_EQ(rgba.at(0, 0)[3], 0);
    EXPECT_EQ(rgba.at(62, 29)[3], 0);

    Pixels cmyk = render(p.get(), F::pixelFormatCMYK8(), all, 3);
    Pixels grey = render(p.get(), F::pixelFormatI8(), all, 1);
    const uint8_t black[4] = {0, 0, 0, 255};
    EXPECT_EQ(std::memcmp(cmyk.at(0, 0), black, 4), 0);
    EXPECT_EQ(grey.at(0, 0)[0], 0);
    for (size_t row = 0; row < 30; ++row)
        for (size_t x = 0; x < 63; ++x)
            if (rgba.at(x, row)[3] == 255) {
                const uint8_t* ink = cmyk.at(x, row);
                ASSERT_LE(ink[0] + ink[1] + ink[2] + ink[3], 4) << x << "," << row;
                ASSERT_GE(grey.at(x, row)[0], 250) << x << "," << row;
            }
}

// Quality -1 draws without antialiasing: every pixel is either clear or fully white.
TEST_F(TextProvider, LowQualityDrawsWithoutAntialiasing) {
    Ref<VXProvider_Glyphery> p = hello24();
    auto partials = [&](const KsDictionary* options) {
        Pixels px = render(p.get(), F::pixelFormatRGBA8(), DyRectMake(0, 0, 63, 30), 2, options);
        int partial = 0, ink = 0;
        for (size_t row = 0; row < 30; ++row)
            for (size_t x = 0; x < 63; ++x) {
                uint8_t a = px.at(x, row)[3];
                partial += a != 0 && a != 255;
                ink += a != 0;
            }
        EXPECT_GT(ink, 100);
        return partial;
    };
    KsDictionary low, high;
    low.set(kVXImageManagerHintQuality, KsValue(-1));
    high.set(kVXImageManagerHintQuality, KsValue(1));
    EXPECT_EQ(partials(&low), 0);
    EXPECT_GT(partials(nullptr), 20);
    EXPECT_GT(partials(&high), 20);
}

// A cropped text image is drawn by the provider through the wrapper's rectangle: the same pixels
// inside it, nothing outside; requests for a part of the domain draw that part.
TEST_F(TextProvider, CroppedProvidersDrawOnlyTheirRectangle) {
    Ref<VXProvider_Glyphery> p = hello24();
    Ref<VXImage> image = VXImage::makeWithProvider(p.get(), nullptr);
    const DyRect crop = DyRectMake(10, 5, 20, 15);
    Ref<VXImage> cropped = image->createCroppedImage(crop);
    ASSERT_TRUE(cropped);
    VXImageProvider* wrapper = cropped->provider();
    ASSERT_TRUE(ksCast<VXCroppedProvider_Glyphery>(wrapper));
    EXPECT_EQ(cropped->bounds(), crop);
    EXPECT_EQ(wrapper->supportedPixelBufferFormatsForManager(m.get()),
              p->supportedPixelBufferFormatsForManager(m.get()));

    const DyRect all = DyRectMake(0, 0, 63, 30);
    Pixels whole = render(p.get(), F::pixelFormatRGBA8(), all);
    Pixels part = render(wrapper, F::pixelFormatRGBA8(), all);
    int inside = 0;
    for (size_t row = 0; row < 30; ++row)
        for (size_t x = 0; x < 63; ++x) {
            const double y = 29 - double(row);  // rows from the top, y up
            const bool in = x >= 10 && x < 30 && y >= 5 && y < 20;
            if (in) {
                ASSERT_EQ(part.at(x, row)[3], whole.at(x, row)[3]) << x << "," << row;
                inside += whole.at(x, row)[3] > 0;
            } else {
                ASSERT_EQ(part.at(x, row)[3], 0) << x << "," << row;
            }
        }
    EXPECT_GT(inside, 30);

    // A request for the right half draws the right half.
    Pixels right = render(p.get(), F::pixelFormatRGBA8(), DyRectMake(31, 0, 32, 30));
    for (size_t row = 0; row < 30; ++row) ASSERT_EQ(std::memcmp(right.at(0, row), whole.at(31, row), 32 * 4), 0) << row;
}

// A font that is not installed falls back to fontconfig's best match (DejaVu Sans for a name
// without a style) with a log line naming it: the same block and the same pixels, never a failure.
TEST_F(TextProvider, MissingFontsFallBackWithALogLine) {
    std::vector<std::string> lines;
    SysLogSetCaptureForTesting([&lines](SysLogLevel, const std::string& text) { lines.push_back(text); });
    KsDictionary a = attributes(24);
    a.set(kVXTextAttributeFontName, KsValue("NoSuchFaceAnywhere"));
    Ref<VXProvider_Glyphery> missing = VXProvider_Glyphery::makeWithString("Hello", &a, DySize{0, 0}, nullptr);
    SysLogSetCaptureForTesting({});
    ASSERT_TRUE(missing);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\"NoSuchFaceAnywhere\""), std::string::npos) << lines[0];
    Ref<VXProvider_Glyphery> dejaVu = hello24();
    EXPECT_EQ(missing->domainOfDefinition()->bounds(), dejaVu->domainOfDefinition()->bounds());
    EXPECT_NE(missing->providerMD5(), dejaVu->providerMD5()) << "the name asked for is part of the digest";
    const DyRect all = DyRectMake(0, 0, 63, 30);
    Pixels got = render(missing.get(), F::pixelFormatRGBA8(), all),
           want = render(dejaVu.get(), F::pixelFormatRGBA8(), all);
    for (size_t row = 0; row < 30; ++row) ASSERT_EQ(std::memcmp(got.at(0, row), want.at(0, row), 63 * 4), 0) << row;
}

// Transformations reach the drawing: the request's own, and a transformed image's crop, which the
// cropped form hands over with its rectangle. Twice the size draws four times the ink.
TEST_F(TextProvider, TransformationsOfTheRequestAndOfTheCrop) {
    Ref<VXProvider_Glyphery> p = hello24();
    auto inkOf = [](const Pixels& px) {
        double ink = 0;
        for (size_t row = 0; row < px.height(); ++row)
            for (size_t x = 0; x < px.width(); ++x) ink += px.at(x, row)[3] / 255.0;
        return ink;
    };
    const double plain = inkOf(render(p.get(), F::pixelFormatRGBA8(), DyRectMake(0, 0, 63, 30)));
    const VXAffineTransform twice{2, 0, 0, 2, 0, 0};
    Pixels doubled{p->createPixelBufferForManager(m.get(), F::pixelFormatRGBA8(), &twice, DyRectMake(0, 0, 126, 60),
                                                  VXGetIndexedColorSpace(2), nullptr),
                   4};
    ASSERT_TRUE(doubled.buffer);
    EXPECT_NEAR(inkOf(doubled), 4 * plain, 0.05 * 4 * plain);

    Ref<VXImage> scaled = VXImage::makeWithProvider(p.get(), nullptr)->createScaledImage(2, 2);
    ASSERT_TRUE(scaled);
    const DyRect crop = DyRectMake(20, 10, 50, 30);
    Ref<VXImage> cropped = scaled->createCroppedImage(crop);
    ASSERT_TRUE(cropped);
    VXImageProvider* wrapper = cropped->provider();
    ASSERT_TRUE(ksCast<VXCroppedProvider_Glyphery>(wrapper));
    ASSERT_TRUE(ksCast<VXCroppedImageProvider>(wrapper)->transformation());
    Pixels part = render(wrapper, F::pixelFormatRGBA8(), crop);
    for (size_t row = 0; row < 30; ++row)
        ASSERT_EQ(std::memcmp(part.at(0, row), doubled.at(20, row + 60 - 40), 50 * 4), 0) << row;
}

// Requests from several threads at once draw what one request alone draws.
// Cases that run frames or draws on several threads, which the thread sanitizer run selects.
using TextProviderThreads = TextProvider;

TEST_F(TextProviderThreads, ThreadsRenderAlike) {
    KsDictionary a = attributes(18);
    Ref<VXProvider_Glyphery> p =
        VXProvider_Glyphery::makeWithString("Hello world, from threads", &a, DySize{120, 0}, nullptr);
    const DyRect all = p->domainOfDefinition()->bounds();
    auto bytes = [&] {
        Ref<VXImagePixelBuffer> b = p->createPixelBufferForManager(m.get(), F::pixelFormatBGRA8(), nullptr, all,
                                                                   VXGetIndexedColorSpace(2), nullptr);
        std::vector<uint8_t> out;
        for (size_t row = 0; b && row < b->pixelsHigh(); ++row) {
            auto* r = static_cast<const uint8_t*>(b->baseAddress()) + row * b->bytesPerRow();
            out.insert(out.end(), r, r + size_t(all.size.width) * 4);
        }
        return out;
    };
    const std::vector<uint8_t> reference = bytes();
    ASSERT_FALSE(reference.empty());
    std::vector<std::vector<uint8_t>> results(4);
    std::vector<std::thread> threads;
    for (auto& r : results)
        threads.emplace_back([&r, &bytes] {
            for (int i = 0; i < 5; ++i) r = bytes();
        });
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_TRUE(r == reference);
}
