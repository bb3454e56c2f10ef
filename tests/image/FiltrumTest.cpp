// Filter images in the image pipeline: the provider over a filter image, the exporter that makes
// filter images of any provider, and the converter that draws buffers through the filter layer.
#include <gtest/gtest.h>

#include "graph/VXColor.h"
#include "image/VXConverter_Filtrum.h"
#include "image/VXExporter_Filtrum.h"
#include "image/VXImage.h"
#include "image/VXImageManager.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXImageTextureBuffer.h"
#include "image/VXPixelFormat.h"
#include "image/VXProvider_Drawry.h"
#include "image/VXProvider_Filtrum.h"
#include "image/VXRegion.h"
#include "platform/Fm/FmContext.h"
#include "render/VXZGLContext.h"
#include "tests/support/Exceptions.h"
#include "tests/support/GLStateSnapshot.h"
#include "tests/support/GLTestSupport.h"
#include "tests/support/LogCapture.h"

namespace {

using F = VXPixelFormat;
using Px = std::array<int, 4>;

// An RGBA8 filter image of w x h whose pixel (x, y), y from the bottom, is (x * 20, y * 30, 7, 255).
Ref<FmImage> gradientImage(int w, int h) {
    auto bytes = std::make_shared<KsBytes>(size_t(w * h * 4));
    // `r` counts memory rows from the top, so y is h - 1 - r: in an image 4 high, row 0 gets green
    // 3 * 30 = 90. Values fit a byte up to x = 12 and y = 8.
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = bytes->data() + (r * w + x) * 4;
            p[0] = uint8_t(x * 20), p[1] = uint8_t((h - 1 - r) * 30), p[2] = 7, p[3] = 255;
        }
    return FmImage::makeWithBitmapData(bytes, size_t(w * 4), DySizeMake(w, h), kFmFormatRGBA8, nullptr);
}

// Gives the four bytes in memory order whatever the format, so a BGRA8 buffer answers blue, green,
// red, alpha. `row` is a row in memory, not a y from the bottom, and the address call takes the
// row before the column.
Px rgbaAt(VXImagePixelBuffer* b, uint64_t x, uint64_t row) {
    const uint8_t* p = static_cast<const uint8_t*>(b->baseAddressForSkippedRows(row, x));
    return {p[0], p[1], p[2], p[3]};
}

// Renders a filter image's rectangle into RGBA8 rows, top first, on the bitmap context.
std::vector<uint8_t> rendered(FmImage* image, const DyRect& r) {
    Ref<FmContext> fm = FmContext::makeBitmapContext(nullptr);
    std::vector<uint8_t> out(size_t(r.size.width * r.size.height * 4));
    // Rows are packed without padding, so callers index the result with a stride of width * 4. A
    // failed render is reported but still returns the zeroed bytes, so the caller's own checks run
    // as well.
    EXPECT_TRUE(fm->render(image, out.data(), size_t(r.size.width) * 4, r, kFmFormatRGBA8, nullptr));
    return out;
}

class Filtrum : public ::testing::Test {
protected:
    void SetUp() override {
        VX_ASSERT_GL_AVAILABLE();
        VXProviderFiltrumInstallContextProvider();
        // This manager has no OpenGL context. Tests that need textures build a second one, called
        // `gl`, on a root context of their own.
        manager = VXImageManager::makeWithOpenGLContext(nullptr, nullptr);
    }
    Ref<VXImageManager> manager;
};

TEST_F(Filtrum, ProviderAnswersTheContractForFilterImages) {
    // Two kinds of refusal: a null image raises an exception, while an empty image quietly gives
    // no provider.
    EXPECT_EQ(reasonOf([] { VXProvider_Filtrum::make(nullptr, nullptr); }),
              "+[VXProvider_Filtrum initWithFmImage:options:]: Argument \"image\" cannot be null");
    EXPECT_FALSE(VXProvider_Filtrum::make(FmImage::emptyImage().get(), nullptr));
    Ref<FmColor> white = FmColor::make(1, 1, 1, 1);
    // A plain colour has no edges, so its domain has to be infinite.
    Ref<VXProvider_Filtrum> infinite = VXProvider_Filtrum::make(FmImage::makeWithColor(white.get()).get(), nullptr);
    ASSERT_TRUE(infinite);
    EXPECT_TRUE(infinite->domainOfDefinition()->isInfinite());
    Ref<FmImage> image = gradientImage(6, 4);
    VXMD5 a{}, b{};
    // Asking twice about the same image gives the same digest. The digest is optional: the call
    // with the string passes null for it.
    ASSERT_TRUE(VXProvider_Filtrum::isCompatibleWithSource(KsValue(image), &a));
    ASSERT_TRUE(VXProvider_Filtrum::isCompatibleWithSource(KsValue(image), &b));
    EXPECT_EQ(a, b);
    EXPECT_FALSE(VXProvider_Filtrum::isCompatibleWithSource(KsValue("text"), nullptr));
    Ref<VXProvider_Filtrum> p1 = VXProvider_Filtrum::make(image.get(), nullptr),
                            p2 = VXProvider_Filtrum::make(image.get(), nullptr);
    // Unlike the source digest above, the provider's digest differs between two providers of one
    // image.
    EXPECT_NE(p1->providerMD5(), p2->providerMD5());
    EXPECT_EQ(p1->domainOfDefinition()->bounds(), DyRectMake(0, 0, 6, 4));
    EXPECT_EQ(p1->sourceRepresentationType(), "FmImage");
    EXPECT_EQ(p1->colorSpace(), VXGetIndexedColorSpace(8));
    // The order of the targets is part of the expectation, since vectors compare element by
    // element.
    EXPECT_EQ(p1->supportedTextureBufferTargetsForManager(manager.get()), (std::vector<uint32_t>{0x84F5, 0x0DE1}));
    // No OpenGL context with filter acceleration: no texture formats.
    EXPECT_TRUE(p1->supportedTextureBufferFormatsForManager(manager.get()).empty());
    // The image's own representation round-trips, with the image's transformation applied.
    Ref<VXImage> vx = VXImageCreateWithFmImage(image.get(), nullptr);
    ASSERT_TRUE(vx);
    // Pointer equality: without a transformation the very image that was put in comes back, not a
    // wrapped copy.
    EXPECT_EQ(VXImageFmImageRepresentation(vx.get()).get(), image.get());
    Ref<VXImage> moved = vx->createTranslatedImage(3, 1);
    // The translation moves the origin from (0, 0) to (3, 1) and leaves the size alone.
    EXPECT_EQ(VXImageFmImageRepresentation(moved.get())->extent(), DyRectMake(3, 1, 6, 4));
}

TEST_F(Filtrum, ProviderRendersPixelBuffersThroughTheRecipe) {
    Ref<VXProvider_Filtrum> p = VXProvider_Filtrum::make(gradientImage(6, 4).get(), nullptr);
    // Bounds (2, 1, 3, 2), y from the bottom: memory row 0 is image row 2.
    Ref<VXImagePixelBuffer> crop = p->createPixelBufferForManager(manager.get(), F::pixelFormatRGBA8(), nullptr,
                                                                  DyRectMake(2, 1, 3, 2), nullptr, nullptr);
    ASSERT_TRUE(crop);
    EXPECT_FALSE(crop->isFlipped());
    EXPECT_EQ(rgbaAt(crop.get(), 0, 0), (Px{40, 60, 7, 255}));
    // Column 2 of the crop is x = 2 + 2 = 4, red 80; memory row 1 is its bottom row, y = 1, green
    // 30.
    EXPECT_EQ(rgbaAt(crop.get(), 2, 1), (Px{80, 30, 7, 255}));
    // A translation by (1, 0) leaves column 0 cleared; BGRA8 swaps the channels.
    VXAffineTransform move = VXAffineTransform::translation(1, 0);
    Ref<VXImagePixelBuffer> moved = p->createPixelBufferForManager(manager.get(), F::pixelFormatBGRA8(), &move,
                                                                   DyRectMake(0, 0, 6, 4), nullptr, nullptr);
    ASSERT_TRUE(moved);
    // Memory row 3 is the bottom row, y = 0. Nothing of the image reaches column 0 after the move,
    // so it must be transparent black, not leftover memory.
    EXPECT_EQ(rgbaAt(moved.get(), 0, 3), (Px{0, 0, 0, 0}));
    // Column 3 shows what was at x = 2 before the move, so red is 40 and comes third in BGRA
    // order.
    EXPECT_EQ(rgbaAt(moved.get(), 3, 3), (Px{7, 0, 40, 255}));
    // The optimised provider folds the transformation and the crop into the recipe.
    Ref<VXImageProvider> folded = p->createOptimizedProviderWithTransformation(&move, DyRectMake(1, 0, 2, 2));
    ASSERT_TRUE(folded);
    // The domain is the crop itself, not the whole moved image, which would be (1, 0, 6, 4).
    EXPECT_EQ(folded->domainOfDefinition()->bounds(), DyRectMake(1, 0, 2, 2));
}

TEST_F(Filtrum, ProviderTexturesAreFlippedAndLeaveTheContextAsItWas) {
    Ref<VXZGLContext> root = VXZGLContext::createUniqueContextWithOptions(nullptr);
    ASSERT_TRUE(root);
    Ref<VXImageManager> gl = VXImageManager::makeWithOpenGLContext(root.get(), nullptr);
    // The manager hands out a context for the calling thread. Its filter context and GL state are
    // the ones checked below, not those of `root`.
    VXZGLContext* thread = gl->openGLContextForCurrentThread();
    ASSERT_TRUE(thread->isFiltrumAccelerated());
    auto* fm = ksCast<FmContext>(thread->FmContext());
    ASSERT_TRUE(fm);
    Ref<DyColorSpace> before = DyColorSpaceCreateWithName(kDyColorSpaceGenericRGBLinear);
    // Puts the filter context into a recognisable state first: a linear output space and a quality
    // of 0.25. If the provider changes either for its own rendering and doesn't restore it, the
    // checks at the end see it.
    fm->setOption(KsValue(before), kFmContextOutputColorSpace);
    fm->setOption(0.25, kFmContextQuality);
    // Taken right before the provider is used, so that the comparison covers only what the
    // provider does to the GL state.
    vxtest::GLStateSnapshot state(thread->ZGLContext());
    Ref<VXProvider_Filtrum> p = VXProvider_Filtrum::make(gradientImage(6, 4).get(), nullptr);
    std::vector<VXPixelFormat*> formats = p->supportedTextureBufferFormatsForManager(gl.get());
    ASSERT_FALSE(formats.empty());
    // Asks for a quality other than the 0.25 set above; otherwise a value left behind could not be
    // noticed.
    KsDictionary hint{{kVXImageManagerHintQuality, 1}};
    Ref<VXImageTextureBuffer> t = p->createTextureBufferForManager(gl.get(), F::pixelFormatBGRA8(), 0x84F5, nullptr,
                                                                   DyRectMake(0, 0, 6, 4), nullptr, &hint);
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->isFlipped());
    // The differences come back as text, so a failure names them; an empty string means that
    // nothing changed.
    EXPECT_EQ(state.differencesFrom(vxtest::GLStateSnapshot(thread->ZGLContext())), "");
    // Compares pointers: the same colour space object has to be back in place, not just an equal
    // one.
    EXPECT_EQ(fm->outputColorSpace(), before.get());
    EXPECT_EQ(fm->optionForKey(kFmContextQuality).doubleValue(), 0.25);
    // Read back: the texture's first row is the image's top row.
    Ref<VXImagePixelBuffer> back = gl->createPixelBufferFromTextureBuffer(t.get(), t->boundsRect(), nullptr);
    ASSERT_TRUE(back);
    EXPECT_EQ(rgbaAt(back.get(), 1, 0), (Px{7, 90, 20, 255}));  // BGRA of (20, 90, 7) at the top row
    // Row 3 is the bottom row, y = 0, so green is 0 while red stays 20. Together with the row
    // above, this proves the image is not upside down.
    EXPECT_EQ(rgbaAt(back.get(), 1, 3), (Px{7, 0, 20, 255}));
}

TEST_F(Filtrum, ExporterReusesFilterImagesAndRefusesToGrowThem) {
    Ref<VXExporter_Filtrum> e = VXExporter_Filtrum::make(manager.get());
    EXPECT_EQ(e->supportedRepresentationTypes(), (std::vector<std::string>{"FmImage"}));
    Ref<FmImage> image = gradientImage(6, 4);
    Ref<VXProvider_Filtrum> p = VXProvider_Filtrum::make(image.get(), nullptr);
    // A rectangle of zero size stands for the whole domain. Nothing has to be cropped, so the
    // provider's own image comes back as the same object.
    KsValue same = e->createRepresentationOfType("FmImage", p.get(), nullptr, DyRectMake(0, 0, 0, 0), nullptr, nullptr);
    EXPECT_EQ(same.getIfObject<FmImage>(), image.get());
    EXPECT_EQ(VXImage::makeWithProvider(p.get(), nullptr)->createFmImageForManager(manager.get(), nullptr), image)
        << "through the manager, the image's own member";
    // Bounds that match the extent exactly must not add a crop either.
    KsValue exact =
        e->createRepresentationOfType("FmImage", p.get(), nullptr, DyRectMake(0, 0, 6, 4), nullptr, nullptr);
    EXPECT_EQ(exact.getIfObject<FmImage>(), image.get());
    KsValue part = e->createRepresentationOfType("FmImage", p.get(), nullptr, DyRectMake(1, 1, 2, 2), nullptr, nullptr);
    ASSERT_TRUE(part.getIfObject<FmImage>());
    // A real crop gives an image that keeps its place: the extent starts at (1, 1) and is not
    // moved to the origin.
    EXPECT_EQ(part.getIfObject<FmImage>()->extent(), DyRectMake(1, 1, 2, 2));
    // Error logging is turned on before the failing export so that its message is there to
    // capture.
    GFLogSetDefaultForTesting("GFLogErrors", KsValue(true));
    vxtest::LogCapture log;
    // 8 wide against an extent of 6. The exporter can crop a filter image but not enlarge it, so
    // it answers null and logs both rectangles.
    KsValue grown =
        e->createRepresentationOfType("FmImage", p.get(), nullptr, DyRectMake(0, 0, 8, 4), nullptr, nullptr);
    EXPECT_TRUE(grown.isNull());
    EXPECT_TRUE(
        log.contains("<ERROR> VXExporter_Filtrum: Attempting to increase extent of FmImage from {{0, 0}, {6, 4}} "
                     "to {{0, 0}, {8, 4}}"))
        << ::testing::PrintToString(log.lines());
    // Removes the override again, so that later tests run with the usual setting.
    GFLogSetDefaultForTesting("GFLogErrors", std::nullopt);
}

TEST_F(Filtrum, ExporterWrapsBuffersAndProvidersInTheirRowOrder) {
    Ref<VXExporter_Filtrum> e = VXExporter_Filtrum::make(manager.get());
    // A pixel buffer (memory rows top first) of 5 x 3 with pixel (x, y) = (x * 50, y * 100, 9, 255).
    Ref<VXImagePixelBuffer> b = manager->createPixelBufferWithFormat(F::pixelFormatRGBA8(), 5, 3, nullptr);
    // `false` means that the first row in memory is the top one, so y is 2 - row in the loop
    // below.
    ASSERT_TRUE(b->beginUpdatePixels(false, nullptr));
    for (uint64_t row = 0; row < 3; ++row)
        for (uint64_t x = 0; x < 5; ++x) {
            auto* p = static_cast<uint8_t*>(b->baseAddressForSkippedRows(row, x));
            p[0] = uint8_t(x * 50), p[1] = uint8_t((2 - row) * 100), p[2] = 9, p[3] = 255;
        }
    b->endUpdatePixels();
    Ref<VXImageBufferProvider> bp = VXImageBufferProvider::make(b.get(), nullptr);
    KsValue fromBuffer =
        e->createRepresentationOfType("FmImage", bp.get(), nullptr, DyRectMake(0, 0, 0, 0), nullptr, nullptr);
    ASSERT_TRUE(fromBuffer.getIfObject<FmImage>());
    // Describes the buffer that was just exported, so it has to be read before the exporter is
    // used for anything else.
    EXPECT_TRUE(e->flipped());  // an unflipped pixel buffer
    std::vector<uint8_t> px = rendered(fromBuffer.getIfObject<FmImage>(), DyRectMake(0, 0, 5, 3));
    // Indices are row * 20 + x * 4 + channel, as a row of 5 pixels takes 20 bytes. At x 4 red is 4
    // * 50 = 200.
    EXPECT_EQ(int(px[0 * 20 + 4 * 4 + 0]), 200);  // top row, x 4
    EXPECT_EQ(int(px[0 * 20 + 4 * 4 + 1]), 200);  // y 2
    EXPECT_EQ(int(px[2 * 20 + 1 * 4 + 1]), 0);    // bottom row

    // Any other provider: tiles are counted from the top, so the tile at (0, 0) of height 10 of an
    // image 100 high is rows 90 to 100 of the bounds.
    struct Recording : VXImageProvider {
        mutable std::vector<DyRect> asked;
        Ref<VXRegion> domainOfDefinition() const override {
            return VXRegion::regionWithDyRect(DyRectMake(0, 0, 4, 100));
        }
        DyColorSpace* colorSpace() const override { return VXGetIndexedColorSpace(2); }
        bool hasAlpha() const override { return true; }
        std::vector<VXPixelFormat*> supportedPixelBufferFormatsForManager(VXImageManager*) const override {
            return {F::pixelFormatBGRA8()};
        }
        Ref<VXImagePixelBuffer> createPixelBufferForManager(VXImageManager* m, VXPixelFormat* f,
                                                            const VXAffineTransform*, const DyRect& bounds,
                                                            DyColorSpace* space, const KsDictionary* options) override {
            // The bounds arrive in the image's own coordinates, with y from the bottom.
            asked.push_back(bounds);
            Ref<VXImagePixelBuffer> out =
                m->createPixelBufferWithFormat(f, uint64_t(bounds.size.width), uint64_t(bounds.size.height), options);
            out->beginUpdatePixels(false, space);
            for (uint64_t row = 0; row < uint64_t(bounds.size.height); ++row)
                for (uint64_t x = 0; x < uint64_t(bounds.size.width); ++x) {
                    auto* p = static_cast<uint8_t*>(out->baseAddressForSkippedRows(row, x));
                    // Red is the row counted from the bottom of the image.
                    p[0] = 0, p[1] = 0, p[2] = uint8_t(bounds.origin.y + bounds.size.height - 1 - double(row)),
                    p[3] = 255;
                }
            out->endUpdatePixels();
            return out;
        }
    };
    // adopt() takes over the reference that `new` starts with, so none is left over.
    Ref<Recording> rec = Ref<Recording>::adopt(new Recording);
    // With colour matching off the red values arrive unchanged and can be read directly as row
    // numbers.
    KsDictionary keep{{"disableColorMatching", true}};
    KsValue tiles =
        e->createRepresentationOfType("FmImage", rec.get(), nullptr, DyRectMake(0, 0, 0, 0), nullptr, &keep);
    auto* image = tiles.getIfObject<FmImage>();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->extent(), DyRectMake(0, 0, 4, 100));
    EXPECT_TRUE(rec->asked.empty());  // nothing rendered on export
    // Only the ten topmost rows are drawn, so the single request has to be for exactly that tile,
    // not for the whole height of 100.
    std::vector<uint8_t> top = rendered(image, DyRectMake(0, 90, 4, 10));
    ASSERT_EQ(rec->asked.size(), 1u);
    EXPECT_EQ(rec->asked[0], DyRectMake(0, 90, 4, 10));
    EXPECT_EQ(int(top[0]), 99);  // the top row of the image
    // A row of 4 pixels takes 16 bytes, so this is the red of row 9, the lowest of the tile: y =
    // 90.
    EXPECT_EQ(int(top[9 * 16]), 90);

    // Bounds left of and below the origin stay signed: the tile asked for is where the image is.
    KsValue low =
        e->createRepresentationOfType("FmImage", rec.get(), nullptr, DyRectMake(-3, -5, 4, 10), nullptr, &keep);
    ASSERT_TRUE(low.getIfObject<FmImage>());
    EXPECT_EQ(low.getIfObject<FmImage>()->extent(), DyRectMake(-3, -5, 4, 10));
    // Drops the request made for the first image, so that the count below covers this one alone.
    rec->asked.clear();
    // The pixels don't matter here, only the request that drawing them causes.
    rendered(low.getIfObject<FmImage>(), DyRectMake(-3, -5, 4, 10));
    ASSERT_EQ(rec->asked.size(), 1u);
    // If the origin went through an unsigned type, -3 and -5 would come out as huge positive
    // numbers.
    EXPECT_EQ(rec->asked[0], DyRectMake(-3, -5, 4, 10));
}

TEST_F(Filtrum, GreyImagesWithoutColourMatchingBecomeWhiteWithTheirGreyAsAlpha) {
    Ref<VXExporter_Filtrum> e = VXExporter_Filtrum::make(manager.get());
    // A 3 x 1 grey 2-D image: 0, 128, 255.
    Ref<DyImage> grey = DyImageCreate(3, 1, 8, 8, 3, VXGetIndexedColorSpace(1), 0, KsBytes{0, 128, 255});
    ASSERT_TRUE(grey);
    Ref<VXProvider_Drawry> p = VXProvider_Drawry::makeWithDySource(grey.get(), nullptr);
    ASSERT_TRUE(p);
    // Turning colour matching off is what selects the behaviour under test: the grey level then
    // ends up in alpha.
    KsDictionary keep{{"disableColorMatching", true}};
    KsValue out = e->createRepresentationOfType("FmImage", p.get(), nullptr, DyRectMake(0, 0, 0, 0), nullptr, &keep);
    ASSERT_TRUE(out.getIfObject<FmImage>());
    std::vector<uint8_t> px = rendered(out.getIfObject<FmImage>(), DyRectMake(0, 0, 3, 1));
    for (int x = 0; x < 3; ++x) {
        int g = x == 0 ? 0 : x == 1 ? 128 : 255;
        EXPECT_NEAR(px[size_t(x * 4 + 3)], g, 1) << x;  // alpha: the grey level
        // White multiplied by its alpha equals the alpha, so red repeats the grey level: 128 gives
        // about 128 in both. The tolerance of 1 leaves room for rounding.
        EXPECT_NEAR(px[size_t(x * 4 + 0)], g, 1) << x;  // premultiplied white
    }
}

TEST_F(Filtrum, ConverterRoundTripsAPixelBufferWithCropsAndFlips) {
    Ref<VXConverter_Filtrum> c = VXConverter_Filtrum::make(manager.get());
    EXPECT_FALSE(c->supportedPixelBufferFormatsForFormat(F::pixelFormatRGBA8()).empty());
    // An empty list is how the converter says that it cannot convert from a format; the YCbCr
    // source is such a case.
    EXPECT_TRUE(c->supportedPixelBufferFormatsForFormat(F::pixelFormat422YpCbCr8_709()).empty());
    for (bool flipped : {false, true}) {
        Ref<VXImagePixelBuffer> b = manager->createPixelBufferWithFormat(F::pixelFormatRGBA8(), 5, 3, nullptr);
        ASSERT_TRUE(b->beginUpdatePixels(flipped, nullptr));
        for (uint64_t row = 0; row < 3; ++row)
            for (uint64_t x = 0; x < 5; ++x) {
                // Both passes draw the same picture and differ only in how it lies in memory. That
                // is why the expectations below don't depend on `flipped`.
                uint64_t y = flipped ? row : 2 - row;  // y from the bottom
                auto* p = static_cast<uint8_t*>(b->baseAddressForSkippedRows(row, x));
                p[0] = uint8_t(x * 50), p[1] = uint8_t(y * 100), p[2] = 9, p[3] = 255;
            }
        b->endUpdatePixels();
        Ref<VXImagePixelBuffer> same = c->createPixelBufferFromImageBuffer(b.get(), F::pixelFormatRGBA8(), nullptr,
                                                                           DyRectMake(0, 0, 5, 3), nullptr, nullptr);
        ASSERT_TRUE(same);
        // The result has its top row first whichever way the source was stored, so y is 2 - row in
        // both passes.
        for (uint64_t row = 0; row < 3; ++row)
            for (uint64_t x = 0; x < 5; ++x)
                EXPECT_EQ(rgbaAt(same.get(), x, row), (Px{int(x * 50), int((2 - row) * 100), 9, 255})) << flipped;
        Ref<VXImagePixelBuffer> crop = c->createPixelBufferFromImageBuffer(b.get(), F::pixelFormatBGRA8(), nullptr,
                                                                           DyRectMake(1, 1, 2, 2), nullptr, nullptr);
        ASSERT_TRUE(crop);
        // Row 0 of the crop is its top row, y = 1 + 2 - 1 = 2, and column 0 is x = 1: green 200,
        // red 50. Blue comes first in BGRA8.
        EXPECT_EQ(rgbaAt(crop.get(), 0, 0), (Px{9, 200, 50, 255})) << flipped;
    }
}

TEST_F(Filtrum, LentTexturesComeBackWithTheirParametersAndOnlySharedContextsGetThem) {
    Ref<VXZGLContext> root = VXZGLContext::createUniqueContextWithOptions(nullptr);
    ASSERT_TRUE(root);
    Ref<VXImageManager> gl = VXImageManager::makeWithOpenGLContext(root.get(), nullptr);
    VXZGLContext* thread = gl->openGLContextForCurrentThread();
    // A 3 x 2 rectangle texture in GL row order (first row at the bottom): pixel (x, y) is
    // (x * 80, y * 200, 5, 255).
    std::vector<uint8_t> texels;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) texels.insert(texels.end(), {uint8_t(x * 80), uint8_t(y * 200), 5, 255});
    GLuint name = 0;
    // The context is locked around each group of direct GL calls and unlocked before the manager's
    // own classes work with it again.
    ZGLLockContext(thread->ZGLContext());
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_RECTANGLE, name);
    glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA8, 3, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    ZGLUnlockContext(thread->ZGLContext());
    // Wraps the texture made above without uploading anything. The target, size and format given
    // here have to match those of the glTexImage2D call.
    Ref<VXImageTextureBuffer> t = VXImageTextureBuffer::makeWithTextureName(
        name, nullptr, nullptr, thread, F::pixelFormatRGBA8(), 0x84F5, 3, 2, 1, false, nullptr, nullptr);
    ASSERT_TRUE(t);
    ZGLContextObj c = thread->ZGLContext();
    ZGLLockContext(c);
    glBindTexture(GL_TEXTURE_RECTANGLE, t->name());
    // Parameters that the caller chose and that must survive the loan. GL_CLAMP_TO_BORDER is not
    // the default wrap mode of a rectangle texture, so a reset to defaults would show.
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    ZGLUnlockContext(c);
    Ref<VXExporter_Filtrum> e = VXExporter_Filtrum::make(gl.get());
    Ref<VXImageBufferProvider> bp = VXImageBufferProvider::make(t.get(), nullptr);
    KsValue out = e->createRepresentationOfType("FmImage", bp.get(), nullptr, DyRectMake(0, 0, 0, 0), nullptr, nullptr);
    auto* image = out.getIfObject<FmImage>();
    ASSERT_TRUE(image);
    // The thread's own filter context, which can use the manager's texture directly.
    auto* fm = ksCast<FmContext>(thread->FmContext());
    ASSERT_TRUE(fm);
    std::vector<uint8_t> px(3 * 2 * 4);
    ASSERT_TRUE(fm->render(image, px.data(), 12, DyRectMake(0, 0, 3, 2), kFmFormatRGBA8, nullptr));
    // The output has its top row first, although the texels were uploaded bottom row first. A row
    // is 3 * 4 = 12 bytes, and red at x 2 is 2 * 80 = 160.
    EXPECT_EQ(int(px[0 * 12 + 2 * 4 + 0]), 160);  // top row, x 2
    EXPECT_EQ(int(px[0 * 12 + 2 * 4 + 1]), 200);
    EXPECT_EQ(int(px[1 * 12 + 0 * 4 + 1]), 0);  // bottom row
    ZGLLockContext(c);
    glBindTexture(GL_TEXTURE_RECTANGLE, t->name());
    // Both start at 0, which is neither of the expected values, so a query that writes nothing
    // fails the checks.
    GLint minFilter = 0, wrapS = 0;
    glGetTexParameteriv(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, &minFilter);
    glGetTexParameteriv(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_S, &wrapS);
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    ZGLUnlockContext(c);
    EXPECT_EQ(minFilter, GL_LINEAR);
    EXPECT_EQ(wrapS, GL_CLAMP_TO_BORDER);
    // A context that shares nothing with the manager's gets no texture: the image is read back
    // through pixels instead, with the same result.
    Ref<FmContext> other = FmContext::makeBitmapContext(nullptr);
    // Starts zeroed, so the full comparison with `px` can only succeed if this second render
    // really fills it with the same six pixels.
    std::vector<uint8_t> again(3 * 2 * 4);
    ASSERT_TRUE(other->render(image, again.data(), 12, DyRectMake(0, 0, 3, 2), kFmFormatRGBA8, nullptr));
    EXPECT_EQ(again, px);
    ZGLLockContext(c);
    // Left to the very end, because both renders above still read from the texture.
    glDeleteTextures(1, &name);
    ZGLUnlockContext(c);
}

// Each buffer-backed image keeps its own row order for its textures, whatever the exporter made
// after it.
TEST_F(Filtrum, EachBufferImageKeepsItsRowOrderForTextures) {
    Ref<VXZGLContext> root = VXZGLContext::createUniqueContextWithOptions(nullptr);
    ASSERT_TRUE(root);
    Ref<VXImageManager> gl = VXImageManager::makeWithOpenGLContext(root.get(), nullptr);
    VXZGLContext* thread = gl->openGLContextForCurrentThread();
    auto* fm = ksCast<FmContext>(thread->FmContext());
    ASSERT_TRUE(fm);
    Ref<VXExporter_Filtrum> e = VXExporter_Filtrum::make(gl.get());
    // Two 2 x 4 buffers with green = 60 * y (y from the bottom), one with rows top first, one
    // with rows bottom first; the second is exported last.
    std::vector<Ref<FmImage>> images;
    // Both images come from one exporter, and flipped() gives a single answer for it. An image
    // that looked this up only when drawn would use the second buffer's row order for both.
    for (bool flipped : {false, true}) {
        Ref<VXImagePixelBuffer> b = gl->createPixelBufferWithFormat(F::pixelFormatRGBA8(), 2, 4, nullptr);
        ASSERT_TRUE(b->beginUpdatePixels(flipped, nullptr));
        for (uint64_t row = 0; row < 4; ++row)
            for (uint64_t x = 0; x < 2; ++x) {
                // Turns a memory row into a y from the bottom, so that both buffers show the same
                // picture despite their opposite row orders.
                uint64_t y = flipped ? row : 3 - row;
                auto* p = static_cast<uint8_t*>(b->baseAddressForSkippedRows(row, x));
                p[0] = 10, p[1] = uint8_t(60 * y), p[2] = 0, p[3] = 255;
            }
        b->endUpdatePixels();
        Ref<VXImageBufferProvider> bp = VXImageBufferProvider::make(b.get(), nullptr);
        KsValue out =
            e->createRepresentationOfType("FmImage", bp.get(), nullptr, DyRectMake(0, 0, 0, 0), nullptr, nullptr);
        ASSERT_TRUE(out.getIfObject<FmImage>());
        // The local references to the buffer and its provider end with this pass, so the stored
        // image itself has to keep whatever it needs for the drawing below.
        images.emplace_back(out.getIfObject<FmImage>());
    }
    // Draws only after both exports are done; drawing each image right after its export would not
    // show a mix-up.
    for (const Ref<FmImage>& image : images) {
        // The top two rows only: a tile that does not start at the image's corner.
        std::vector<uint8_t> px(2 * 2 * 4);
        ASSERT_TRUE(fm->render(image.get(), px.data(), 8, DyRectMake(0, 2, 2, 2), kFmFormatRGBA8, nullptr));
        // 60 * 3 = 180. A picture drawn upside down would give green 0 and 60 in these two rows.
        EXPECT_EQ(int(px[1]), 180);      // top row: y 3
        EXPECT_EQ(int(px[8 + 1]), 120);  // y 2
    }
}

}  // namespace
