// Buffers from providers: what the manager plans to ask a provider for, what it asks, how it turns
// the answer into the buffer requested, and how the provider image cache answers repeated
// requests; regions and conversions of buffers, surfaces, flattening and pixel copies.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "image/VXImage.h"
#include "image/VXImageExporter.h"
#include "image/VXImageManager.h"
#include "image/VXImageSurfaceBuffer.h"
#include "image/VXProviderImageCache.h"
#include "render/VXZGLContext.h"
#include "tests/image/FakeProvider.h"
#include "tests/image/ImageManagerGL.h"
#include "tests/image/ImageTestPixels.h"
#include "tests/support/Exceptions.h"
#include "tests/support/GLStateSnapshot.h"
#include "tests/support/GLTestSupport.h"
#include "tests/support/LogCapture.h"

using vxtest::compareWithTestImage;
using vxtest::makeTestImage;

namespace {

// Drives an image manager with a fake provider whose fields set what it offers and whose request
// list shows what it was asked, so a cached answer can be told from a new rendering by counting.
// The planning tests call the planner directly and read the plan it fills in; the fixture tests go
// through the create calls and compare the pixels with a test pattern that depends on position,
// which exposes a wrong offset. ProviderBuffers needs no OpenGL, while ProviderTextures repeats
// the idea on a context and also checks counters and GL state. Configuration goes into the
// provider before the request it is meant for, since the same provider serves several requests
// within a test.
constexpr uint32_t kRect = 0x84F5, k2D = 0x0DE1;

VXPixelFormat* BGRA8() { return VXPixelFormat::pixelFormatBGRA8(); }
VXPixelFormat* RGBA8() { return VXPixelFormat::pixelFormatRGBA8(); }
VXPixelFormat* ARGB8() { return VXPixelFormat::pixelFormatARGB8(); }
VXPixelFormat* RGB8() { return VXPixelFormat::pixelFormatRGB8(); }
VXPixelFormat* I8() { return VXPixelFormat::pixelFormatI8(); }

Ref<FakeProvider> makeProvider() { return Ref<FakeProvider>::adopt(new FakeProvider()); }

// A missing format becomes the text "none", so two missing formats compare equal and a failed
// comparison prints names instead of addresses.
std::string nameOf(const VXPixelFormat* f) { return f ? f->name() : "none"; }

// A manager in host memory only, with caches.
Ref<VXImageManager> softwareManager() { return VXImageManager::makeWithOpenGLContext(nullptr, nullptr); }

}  // namespace

// The planner's choice for a table of providers and requests: what the provider is asked for
// (format, target) and what remains to be done (format, target).
TEST(ProviderPlanning, AsksProvidersForWhatTheyDoNatively) {
    // These references must outlive the table below, which holds the colour spaces as raw pointers
    // taken with get().
    Ref<DyColorSpace> rgb = DyColorSpaceCreateDeviceRGB();
    Ref<DyColorSpace> cmyk = DyColorSpaceCreateDeviceCMYK();
    Ref<VXImageManager> manager = softwareManager();
    // Rows are filled by position, so the order of the fields matters: first what the provider
    // offers, then the request, then the plan expected. A field added in the middle shifts the
    // meaning of the values after it in every row.
    struct Case {
        const char* what;
        // An empty pixelFormats list makes a provider that gives textures only, and an empty
        // textureFormats list one that gives pixels only.
        std::vector<VXPixelFormat*> pixelFormats, textureFormats;
        std::vector<uint32_t> targets;
        VXPixelFormat* native;
        uint32_t nativeTarget;
        bool alpha;
        VXPixelFormat* format;
        // In a request, 0 asks for pixels, 1 accepts a texture of any target, and another value
        // names the one target wanted.
        uint32_t target;
        // With relaxed set, a format other than the one asked for is kept instead of converted:
        // RGBA8 offered for a BGRA8 request leaves dstFormat null. With software set, a provider
        // that has only textures gets no plan.
        bool relaxed, software;
        DyColorSpace* space;
        // When this is false the four expected values after it are not compared, so their zeros
        // and nulls are mere fillers.
        bool planned;
        // The source format is what the provider is asked for. The destination format is null when
        // no conversion remains, not a repeat of the source.
        VXPixelFormat *srcFormat, *dstFormat;
        // Unlike dstFormat, dstTarget names the final target even if nothing has to change: a
        // native rectangle texture gives kRect twice, while pixels that still need an upload give
        // 0 and then kRect.
        uint32_t srcTarget, dstTarget;
    } cases[] = {
        {"offered pixel format",
         {BGRA8()},
         {},
         {},
         BGRA8(),
         0,
         true,
         BGRA8(),
         0,
         false,
         true,
         rgb.get(),
         true,
         BGRA8(),
         nullptr,
         0,
         0},
        {"another pixel format, converted after",
         {RGBA8()},
         {},
         {},
         RGBA8(),
         0,
         true,
         BGRA8(),
         0,
         false,
         true,
         rgb.get(),
         true,
         RGBA8(),
         BGRA8(),
         0,
         0},
        {"another pixel format, relaxed: kept",
         {RGBA8()},
         {},
         {},
         RGBA8(),
         0,
         true,
         BGRA8(),
         0,
         true,
         true,
         rgb.get(),
         true,
         RGBA8(),
         nullptr,
         0,
         0},
        {"texture of a target not offered",
         {},
         {BGRA8()},
         {k2D},
         BGRA8(),
         0,
         true,
         BGRA8(),
         kRect,
         false,
         false,
         rgb.get(),
         true,
         BGRA8(),
         nullptr,
         k2D,
         kRect},
        {"any texture: the native target",
         {},
         {BGRA8()},
         {k2D, kRect},
         BGRA8(),
         kRect,
         true,
         BGRA8(),
         1,
         false,
         false,
         rgb.get(),
         true,
         BGRA8(),
         nullptr,
         kRect,
         kRect},
        {"any texture from pixels: a rectangle",
         {BGRA8()},
         {},
         {},
         BGRA8(),
         0,
         true,
         BGRA8(),
         1,
         false,
         false,
         rgb.get(),
         true,
         BGRA8(),
         nullptr,
         0,
         kRect},
        {"pixels from a texture-only provider",
         {},
         {BGRA8()},
         {k2D},
         BGRA8(),
         k2D,
         true,
         BGRA8(),
         0,
         false,
         false,
         rgb.get(),
         true,
         BGRA8(),
         nullptr,
         k2D,
         0},
        {"software only, texture-only provider",
         {},
         {BGRA8()},
         {k2D},
         BGRA8(),
         k2D,
         true,
         BGRA8(),
         0,
         false,
         true,
         rgb.get(),
         false,
         nullptr,
         nullptr,
         0,
         0},
        {"no format: the native one",
         {BGRA8(), RGBA8()},
         {},
         {},
         RGBA8(),
         0,
         true,
         nullptr,
         0,
         false,
         true,
         rgb.get(),
         true,
         RGBA8(),
         nullptr,
         0,
         0},
        {"no format, native cannot take RGB: first RGB with alpha",
         {RGB8(), ARGB8(), BGRA8()},
         {},
         {},
         I8(),
         0,
         true,
         nullptr,
         0,
         false,
         true,
         rgb.get(),
         true,
         ARGB8(),
         nullptr,
         0,
         0},
        {"no format, no alpha: the first without",
         {ARGB8(), RGB8(), BGRA8()},
         {},
         {},
         I8(),
         0,
         false,
         nullptr,
         0,
         false,
         true,
         rgb.get(),
         true,
         RGB8(),
         nullptr,
         0,
         0},
        {"no format, no format of the model: converted",
         {I8()},
         {},
         {},
         I8(),
         0,
         false,
         nullptr,
         0,
         false,
         true,
         cmyk.get(),
         true,
         I8(),
         VXPixelFormat::defaultClosestPixelFormat(I8(), cmyk.get()),
         0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new provider for each row keeps the settings of one case out of the next; the manager
        // is shared, as planning alone is tested here.
        Ref<FakeProvider> p = makeProvider();
        p->pixelFormats = c.pixelFormats;
        p->textureFormats = c.textureFormats;
        p->textureTargets = c.targets;
        p->native = c.native;
        p->nativeTarget = c.nativeTarget;
        p->alpha = c.alpha;
        // The provider's own space is the one requested, so colour matching plays no part and the
        // rows differ in formats and targets alone.
        p->space = Ref<DyColorSpace>(c.space);
        VXImageManager::ProviderPlan plan;
        // No row expects 99, so finding it afterwards proves that a refused plan wrote nothing
        // here.
        plan.srcTarget = 99;
        const bool planned = manager->_computeImageBufferParametersForProvider(p.get(), c.format, c.target, c.space,
                                                                               &plan, c.relaxed, c.software);
        // A wrong answer ends the whole test, because the plan could not be compared sensibly
        // after it.
        ASSERT_EQ(planned, c.planned);
        if (!planned) {
            EXPECT_EQ(plan.srcTarget, 99u) << "no plan leaves the outputs untouched";
            continue;
        }
        EXPECT_EQ(nameOf(plan.srcFormat), nameOf(c.srcFormat));
        EXPECT_EQ(nameOf(plan.dstFormat), nameOf(c.dstFormat));
        EXPECT_EQ(plan.srcTarget, c.srcTarget);
        EXPECT_EQ(plan.dstTarget, c.dstTarget);
    }
}

// One provider is reconfigured step by step and the same plan object is filled again each time, so
// the order of the steps matters: every expectation reads the result of the call just before it.
TEST(ProviderPlanning, ColourSpacesAndRefusals) {
    Ref<DyColorSpace> rgb = DyColorSpaceCreateDeviceRGB(), gray = DyColorSpaceCreateDeviceGray();
    Ref<DyColorSpace> linear = DyColorSpaceCreateWithName(kDyColorSpaceGenericRGBLinear);
    ASSERT_TRUE(linear);
    Ref<VXImageManager> manager = softwareManager();
    Ref<FakeProvider> p = makeProvider();
    VXImageManager::ProviderPlan plan;
    ASSERT_TRUE(manager->_computeImageBufferParametersForProvider(p.get(), BGRA8(), 0, rgb.get(), &plan, false, true));
    // The plan is expected to carry the provider's own colour space object, compared by address,
    // and not merely an equal one.
    EXPECT_EQ(plan.srcColorSpace, p->space.get());
    EXPECT_EQ(plan.dstColorSpace, nullptr) << "the provider's own space needs no matching";
    ASSERT_TRUE(
        manager->_computeImageBufferParametersForProvider(p.get(), BGRA8(), 0, linear.get(), &plan, false, true));
    EXPECT_EQ(plan.dstColorSpace, linear.get()) << "another space is matched afterwards";
    // From here the requested space moves from the second step of the plan to the first: linear
    // was dstColorSpace above and becomes srcColorSpace, with nothing left to match.
    p->matchesColors = true;
    ASSERT_TRUE(
        manager->_computeImageBufferParametersForProvider(p.get(), BGRA8(), 0, linear.get(), &plan, false, true));
    EXPECT_EQ(plan.srcColorSpace, linear.get()) << "a matching provider renders in the space asked";
    EXPECT_EQ(plan.dstColorSpace, nullptr);

    // The provider still matches colours at this point, so the refusal can come only from pairing
    // BGRA8 with a gray space.
    EXPECT_NE(vxtest::reasonOf([&] {
                  manager->_computeImageBufferParametersForProvider(p.get(), BGRA8(), 0, gray.get(), &plan, false,
                                                                    true);
              }).find("Inconsistent state"),
              std::string::npos)
        << "a format that cannot take the space, not relaxed";
    // Both settings have to go. With matching left on, the provider could render in the requested
    // space and would need none of its own.
    p->matchesColors = false;
    p->space = nullptr;
    EXPECT_NE(vxtest::reasonOf([&] {
                  manager->_computeImageBufferParametersForProvider(p.get(), BGRA8(), 0, rgb.get(), &plan, false, true);
              }).find("Inconsistent state"),
              std::string::npos)
        << "neither matching nor a space of its own";
}

// Pixel requests on a manager in host memory.
class ProviderBuffers : public ::testing::Test {
protected:
    // Profiling is switched on before the first request, so the counts read through
    // _cacheProfileInfo() take in all that the test makes.
    void SetUp() override {
        manager = softwareManager();
        manager->_setProfileCache(true);
        provider = makeProvider();
    }
    // Shared request helper: BGRA8 and device RGB unless told otherwise, so two calls with equal
    // arguments describe the same cache entry. The rectangle is given in the space after the
    // transformation. The result is null when there is nothing to render or the provider fails.
    Ref<VXImagePixelBuffer> pixelsOf(const DyRect& r, const VXAffineTransform* t = nullptr,
                                     const KsDictionary* options = nullptr, VXPixelFormat* f = BGRA8()) {
        return manager->createPixelBufferFromProvider(provider.get(), f, t, r, rgb.get(), options);
    }
    // The same object goes into every request of a test, so a cache miss cannot be blamed on a
    // different colour space.
    Ref<DyColorSpace> rgb = DyColorSpaceCreateDeviceRGB();
    Ref<VXImageManager> manager;
    Ref<FakeProvider> provider;
};

TEST_F(ProviderBuffers, ASecondRequestForTheSameRectangleHitsTheCache) {
    Ref<VXImagePixelBuffer> first = pixelsOf(DyRectMake(2, 3, 8, 4));
    ASSERT_TRUE(first);
    // The numbers are where the buffer starts in the pattern, here (2, 3), followed by the
    // pattern's size, 16 by 16 like the provider's domain.
    EXPECT_EQ(compareWithTestImage(first.get(), 2, 3, 16, 16), "");
    Ref<VXImagePixelBuffer> again = pixelsOf(DyRectMake(2, 3, 8, 4));
    EXPECT_EQ(again.get(), first.get()) << "an exact match answers the cached buffer";
    EXPECT_EQ(provider->requests.size(), 1u);
    // One creation for two requests confirms from the manager's side what the provider's request
    // list shows.
    EXPECT_EQ(manager->_cacheProfileInfo()->creations, 1u);

    // A rectangle inside the cached one is cut out of it; the provider is not asked again.
    Ref<VXImagePixelBuffer> inner = pixelsOf(DyRectMake(4, 4, 3, 2));
    ASSERT_TRUE(inner);
    // The cached buffer starts at (2, 3), so this part has to be cut at an offset of (2, 1) inside
    // it. Comparing from (4, 4) of the pattern fails if the cut uses image coordinates directly.
    EXPECT_EQ(compareWithTestImage(inner.get(), 4, 4, 16, 16), "");
    EXPECT_EQ(provider->requests.size(), 1u);
}

TEST_F(ProviderBuffers, ATranslationIsFoldedIntoTheBounds) {
    const VXAffineTransform move = VXAffineTransform::translation(10, 20);
    Ref<VXImagePixelBuffer> b = pixelsOf(DyRectMake(10, 20, 6, 6), &move);
    ASSERT_TRUE(b);
    ASSERT_EQ(provider->requests.size(), 1u);
    EXPECT_FALSE(provider->requests[0].transformation) << "no transformation reaches the provider";
    // The translation is taken off the requested rectangle: (10, 20) minus (10, 20) gives (0, 0),
    // and the size stays 6 by 6.
    EXPECT_EQ(provider->requests[0].bounds, DyRectMake(0, 0, 6, 6));
    EXPECT_EQ(compareWithTestImage(b.get(), 0, 0, 16, 16), "");
    // The same pixels without the move hit the same entry.
    Ref<VXImagePixelBuffer> same = pixelsOf(DyRectMake(0, 0, 6, 6));
    EXPECT_EQ(same.get(), b.get());
    EXPECT_EQ(provider->requests.size(), 1u);
}

TEST_F(ProviderBuffers, CachingModesDecideLookupAndStore) {
    auto mode = [](int64_t m) { return KsDictionary{{"imageManager.hint.cachingMode", KsValue(m)}}; };
    const DyRect r = DyRectMake(0, 0, 4, 4);
    // Lookup and store are separate switches: mode 1 looks without storing, mode 2 stores without
    // looking, and mode -1 does neither. The request count then runs 2 after the mode 1 pair, 4
    // after the mode 2 pair, 5 after mode -1, and stays at 5 for the final lookup.
    KsDictionary lookOnly = mode(1), storeOnly = mode(2), none = mode(-1);
    ASSERT_TRUE(pixelsOf(r, nullptr, &lookOnly));
    ASSERT_TRUE(pixelsOf(r, nullptr, &lookOnly));
    EXPECT_EQ(provider->requests.size(), 2u) << "mode 1 never adds";
    Ref<VXImagePixelBuffer> stored = pixelsOf(r, nullptr, &storeOnly);
    ASSERT_TRUE(pixelsOf(r, nullptr, &storeOnly));
    EXPECT_EQ(provider->requests.size(), 4u) << "mode 2 never looks";
    // Mode 2 has already left a matching entry, so a fifth request shows that this mode passes it
    // by.
    EXPECT_TRUE(pixelsOf(r, nullptr, &none));
    EXPECT_EQ(provider->requests.size(), 5u);
    EXPECT_TRUE(pixelsOf(r, nullptr, &lookOnly));
    EXPECT_EQ(provider->requests.size(), 5u) << "what mode 2 stored, mode 1 finds";
}

// A provider that cannot crop is asked for its whole domain, and the result is cut; with an
// infinite domain it is asked for exactly the pixels needed.
TEST_F(ProviderBuffers, ProvidersThatCannotCrop) {
    provider->crops = false;
    Ref<VXImagePixelBuffer> b = pixelsOf(DyRectMake(3, 5, 4, 2));
    ASSERT_TRUE(b);
    ASSERT_EQ(provider->requests.size(), 1u);
    // The request is for 4 by 2 pixels, but the provider sees its full 16 by 16 domain, and the
    // cut at (3, 5) is left to the manager.
    EXPECT_EQ(provider->requests[0].bounds, DyRectMake(0, 0, 16, 16));
    EXPECT_EQ(compareWithTestImage(b.get(), 3, 5, 16, 16), "");

    // A new provider starts with an empty request list and shares nothing with the 16 by 16 result
    // rendered above.
    provider = makeProvider();
    provider->crops = false;
    // A provider without a domain counts as infinite, so there is no whole image that could be
    // asked for and then cut.
    provider->domain.reset();
    b = pixelsOf(DyRectMake(5, 5, 4, 4));
    ASSERT_TRUE(b) << "an infinite non-cropping provider still renders";
    EXPECT_EQ(provider->requests.back().bounds, DyRectMake(5, 5, 4, 4));
    // The pattern size is set far beyond the rectangle, so the comparison meets no edge of the
    // image.
    EXPECT_EQ(compareWithTestImage(b.get(), 5, 5, 1 << 20, 1 << 20), "");
    // Elsewhere a zero rectangle at the origin stands for the whole image, as the buffer-backed
    // test shows. An infinite domain has no whole, so the answer is null.
    EXPECT_FALSE(pixelsOf(DyRectMake(0, 0, 0, 0))) << "empty bounds on an infinite domain";
}

TEST_F(ProviderBuffers, RequestsWithoutPixelsAnswerNothingBeforeAskingTheProvider) {
    // Three ways to have no pixels: a sliver 0.001 wide, which is not empty but still yields
    // nothing, a zero width, and a negative height.
    for (DyRect r : {DyRectMake(0, 0, 0.001, 1), DyRectMake(4, 4, 0, 8), DyRectMake(4, 4, 8, -2)}) {
        SCOPED_TRACE(r.size.width);
        EXPECT_FALSE(pixelsOf(r));
    }
    EXPECT_TRUE(provider->requests.empty());
    EXPECT_FALSE(manager->createTextureBufferFromProvider(provider.get(), BGRA8(), 0, nullptr, DyRectMake(0, 0, 4, 4),
                                                          rgb.get(), nullptr))
        << "no texture without OpenGL";
    EXPECT_TRUE(provider->requests.empty());
    // A null provider is a caller's error and raises, unlike the empty rectangles above, which
    // just answer null.
    EXPECT_NE(vxtest::reasonOf([&] {
                  manager->createPixelBufferFromProvider(nullptr, BGRA8(), nullptr, DyRectMake(0, 0, 1, 1), rgb.get(),
                                                         nullptr);
              }).find("cannot be null"),
              std::string::npos);
}

TEST_F(ProviderBuffers, AFailingProviderGivesNothingAndNoSurface) {
    provider->fails = true;
    EXPECT_FALSE(pixelsOf(DyRectMake(0, 0, 4, 4)));
    Ref<VXImageSurfaceBuffer> surface;
    EXPECT_EQ(vxtest::reasonOf([&] {
                  surface = manager->createSurfaceBufferFromProvider(provider.get(), BGRA8(), nullptr,
                                                                     DyRectMake(0, 0, 4, 4), rgb.get(), nullptr);
              }),
              "(nothing raised)")
        << "a provider that cannot render is no exception";
    EXPECT_FALSE(surface);
    // The failure does not stick: clearing the flag on the same provider is enough for the next
    // request, here for another rectangle, to succeed.
    provider->fails = false;
    surface = manager->createSurfaceBufferFromProvider(provider.get(), BGRA8(), nullptr, DyRectMake(1, 1, 4, 3),
                                                       rgb.get(), nullptr);
    ASSERT_TRUE(surface);
    // Copying through the manager gives the comparison a pixel buffer and shows as well that a
    // surface is accepted as the source of such a copy.
    Ref<VXImagePixelBuffer> copy =
        manager->createPixelBufferFromPixelBuffer(surface.get(), surface->boundsRect(), false, nullptr);
    ASSERT_TRUE(copy);
    EXPECT_EQ(compareWithTestImage(copy.get(), 1, 1, 16, 16), "");
}

TEST_F(ProviderBuffers, ABufferBackedProviderAnswersItsOwnBufferWhereItFits) {
    Ref<VXImagePixelBuffer> source = makeTestImage(BGRA8(), 8, 6, false);
    Ref<VXImage> image = VXImage::makeWithImageBuffer(source.get(), nullptr);
    ASSERT_TRUE(image);
    // The zero rectangle asks for the whole image. Passing the buffer's own colour space, where it
    // has one, avoids a need for matching, so the very same buffer can be returned instead of a
    // copy.
    Ref<VXImagePixelBuffer> same =
        manager->createPixelBufferFromProvider(image->provider(), BGRA8(), nullptr, DyRectMake(0, 0, 0, 0),
                                               source->colorSpace() ? source->colorSpace() : rgb.get(), nullptr);
    EXPECT_EQ(same.get(), source.get());
    Ref<VXImagePixelBuffer> part = manager->createPixelBufferFromProvider(image->provider(), BGRA8(), nullptr,
                                                                          DyRectMake(2, 1, 3, 3), rgb.get(), nullptr);
    ASSERT_TRUE(part);
    EXPECT_EQ(compareWithTestImage(part.get(), 2, 1, 8, 6), "");
    // With an origin, requests are in the image's space.
    KsDictionary origin{{"imageBuffer.origin", KsValue::point(10, 20)}};
    Ref<VXImage> moved = VXImage::makeWithImageBuffer(source.get(), &origin);
    // Taking the origin off, (12, 21) minus (10, 20) gives (2, 1), the same part of the buffer as
    // in the request above.
    part = manager->createPixelBufferFromProvider(moved->provider(), BGRA8(), nullptr, DyRectMake(12, 21, 3, 3),
                                                  rgb.get(), nullptr);
    ASSERT_TRUE(part);
    EXPECT_EQ(compareWithTestImage(part.get(), 2, 1, 8, 6), "");
}

TEST_F(ProviderBuffers, FlatteningKeepsThePixelsAndTheOrigin) {
    Ref<VXImage> image = provider->createImageWithOptions(nullptr)->createCroppedImage(DyRectMake(3, 4, 5, 6));
    ASSERT_TRUE(image);
    Ref<VXImage> flat = manager->createFlattenedImage(image.get(), BGRA8(), rgb.get(), nullptr);
    ASSERT_TRUE(flat);
    // The new buffer holds 5 by 6 pixels of its own, yet the flattened image still reports (3, 4)
    // as its origin, so drawing it in place of the source does not move it.
    EXPECT_EQ(flat->bounds(), DyRectMake(3, 4, 5, 6));
    // The lookup by type gives null if the flattened image is backed by something other than a
    // pixel buffer, and the assertion then stops before the pointer is used.
    auto* buffer = flat->provider()->sourceRepresentation().getIfObject<VXImagePixelBuffer>();
    ASSERT_TRUE(buffer);
    EXPECT_EQ(compareWithTestImage(buffer, 3, 4, 16, 16), "");
    // The domain is dropped before the second image is made, which makes that image infinite.
    // Flattening it raises instead of returning null, because no finite buffer could hold it.
    provider->domain.reset();
    Ref<VXImage> infinite = provider->createImageWithOptions(nullptr);
    EXPECT_NE(vxtest::reasonOf([&] {
                  manager->createFlattenedImage(infinite.get(), BGRA8(), rgb.get(), nullptr);
              }).find("image && ![image isInfinite]"),
              std::string::npos);
}

// Copies refuse rows that do not fit and destinations that are too small; what fits is copied top
// row first.
TEST_F(ProviderBuffers, CopyingPixelsChecksTheDestination) {
    Ref<VXImagePixelBuffer> source = makeTestImage(BGRA8(), 5, 3, false);
    // Three rows of 64 bytes, each with room for 20 bytes of pixels (5 pixels of 4 bytes) and 44
    // of padding. The fill value makes stray writes visible.
    std::vector<uint8_t> out(64 * 3, 0xAB);
    EXPECT_FALSE(manager->copyPixelsFromImage(source.get(), out.data(), 19)) << "rows of 20 bytes do not fit in 19";
    // The last row needs only its pixels and not its padding, so the least size is 64 * 2 + 20 =
    // 148 bytes; 147 is one too few.
    EXPECT_FALSE(manager->copyPixelsFromImage(source.get(), out.data(), 64, 64 * 2 + 19)) << "the last row is short";
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 0xAB; })) << "nothing written";
    ASSERT_TRUE(manager->copyPixelsFromImage(source.get(), out.data(), 64, out.size()));
    // Output row 0 is compared with pattern row 2, output row 2 with pattern row 0: the pattern
    // counts rows from the bottom, the copy from the top.
    for (uint64_t row = 0; row < 3; ++row)
        EXPECT_EQ(std::memcmp(out.data() + row * 64, vxtest::imageRow(source.get(), 2 - row), 20), 0) << row;
    // Byte 20 is the first one after the pixels of the top row, where a copy of full strides would
    // show.
    EXPECT_EQ(out[20], 0xAB) << "padding untouched";
    // Copying a buffer onto its own memory is accepted and reported as a success; the contents are
    // not compared again.
    EXPECT_TRUE(manager->copyPixelsFromImage(source.get(), source->baseAddress(), uint32_t(source->bytesPerRow())));

    // An image of another provider is rendered first (ARGB8, unflipped).
    Ref<VXImage> image = provider->createImageWithOptions(nullptr)->createCroppedImage(DyRectMake(0, 0, 4, 2));
    std::vector<uint8_t> argb(16 * 2);
    ASSERT_TRUE(manager->copyPixelsFromImage(image.get(), argb.data(), 16, argb.size()));
    // The provider answers BGRA8, converted on the way: the top row's bytes come out as A, R, G, B.
    for (uint64_t x = 0; x < 4; ++x) {
        // The crop is two rows high, so the top row, which fills the first 16 bytes of the output,
        // is pattern row 1.
        const std::vector<uint8_t> bgra = vxtest::pixelBytes(BGRA8(), x, 1);
        EXPECT_EQ(std::vector<uint8_t>(argb.begin() + long(x * 4), argb.begin() + long(x * 4 + 4)),
                  (std::vector<uint8_t>{bgra[3], bgra[2], bgra[1], bgra[0]}))
            << x;
    }
    // The row check holds for rendered images too: 4 pixels of 4 bytes need 16.
    EXPECT_FALSE(manager->copyPixelsFromImage(image.get(), argb.data(), 15, argb.size()));
}

// Texture requests on llvmpipe: the provider's texture or pixels become the texture asked for, the
// cache answers the second request, and the GL state is left as found.
class ProviderTextures : public vxtest::ImageManagerGL {
protected:
    // The base class sets up first and may skip or fail. Either one merely returns from its own
    // SetUp, so it is checked here before going on.
    void SetUp() override {
        ImageManagerGL::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        provider = makeProvider();
    }
    // Turns profiling on through the base class's hook, as the counter and pool tests below read
    // the cache profile.
    void prepare(VXImageManager* m) override { m->_setProfileCache(true); }
    // Reads a texture back for comparison. The zero rectangle takes the whole texture, and the
    // flipped-state option fixes the row order so that the result can be held against the pattern.
    Ref<VXImagePixelBuffer> download(VXImageTextureBuffer* t) {
        KsDictionary unflipped{{"imageManager.imageBuffer.flippedState", KsValue(int64_t(1))}};
        return manager->createPixelBufferFromImageBuffer(t, DyRectMake(0, 0, 0, 0), &unflipped);
    }
    Ref<DyColorSpace> rgb = DyColorSpaceCreateDeviceRGB();
    Ref<FakeProvider> provider;
};

TEST_F(ProviderTextures, PixelsBecomeATextureOnceAndTheCounterShowsTheHit) {
    // Taken before the first request and compared only after the download, so the state has to
    // survive rendering, upload and reading back.
    vxtest::GLStateSnapshot before(thread->ZGLContext());
    Ref<VXImageTextureBuffer> t = manager->createTextureBufferFromProvider(provider.get(), BGRA8(), 0, nullptr,
                                                                           DyRectMake(2, 2, 8, 8), rgb.get(), nullptr);
    ASSERT_TRUE(t);
    // Target 0 was passed, leaving the choice to the manager, which makes a rectangle texture from
    // pixels.
    EXPECT_EQ(t->target(), kRect);
    Ref<VXImageTextureBuffer> again = manager->createTextureBufferFromProvider(
        provider.get(), BGRA8(), 0, nullptr, DyRectMake(2, 2, 8, 8), rgb.get(), nullptr);
    EXPECT_EQ(again.get(), t.get());
    EXPECT_EQ(provider->requests.size(), 1u);
    std::optional<KsBytes> counters = manager->performanceCountersForVirtualScreen(0, true);
    ASSERT_TRUE(counters);
    ASSERT_EQ(counters->size(), 25 * sizeof(double));
    double c[25];
    // The counters arrive as raw bytes, so they are copied into an array of doubles once the size
    // is known to match, instead of being read through a cast pointer.
    std::memcpy(c, counters->data(), sizeof c);
    EXPECT_EQ(c[12], 1.0) << "one provider image";
    // Caches that share a buffer (the pool of uploaded textures, the provider image and conversion
    // caches) share its size.
    EXPECT_EQ(c[9], 1.0) << "the upload is kept in the texture pool";
    EXPECT_EQ(c[5], 0.0) << "and made for it, not taken from the texture buffer pool";
    // However the shares are split, the three figures must add up to one texture and not two or
    // three. The tolerance allows for fractions that do not add up exactly.
    EXPECT_NEAR(c[10] + c[13] + c[16], double(t->byteSize()), 1e-9);
    EXPECT_NEAR(c[22], double(t->byteSize()), 1e-9) << "held in video memory";
    Ref<VXImagePixelBuffer> back = download(t.get());
    ASSERT_TRUE(back);
    EXPECT_EQ(compareWithTestImage(back.get(), 2, 2, 16, 16), "");
    EXPECT_EQ(before.differencesFrom(vxtest::GLStateSnapshot(thread->ZGLContext())), "");
    // Screens are numbered from 0, so the count itself is one past the last and gets no counters.
    EXPECT_FALSE(manager->performanceCountersForVirtualScreen(root->virtualScreenCount(), true));
}

TEST_F(ProviderTextures, ATargetTheProviderDoesNotOfferIsConverted) {
    // Without pixel formats the provider can answer with a texture only, which rules out the route
    // of rendering pixels and uploading them.
    provider->pixelFormats.clear();
    provider->textureFormats = {BGRA8()};
    provider->textureTargets = {k2D};
    Ref<VXImageTextureBuffer> t = manager->createTextureBufferFromProvider(provider.get(), BGRA8(), kRect, nullptr,
                                                                           DyRectMake(0, 0, 6, 4), rgb.get(), nullptr);
    ASSERT_TRUE(t);
    ASSERT_EQ(provider->requests.size(), 1u);
    // The provider is asked for the target it has, and the change to the one requested happens
    // afterwards in the manager.
    EXPECT_EQ(provider->requests[0].target, k2D);
    EXPECT_EQ(t->target(), kRect);
    Ref<VXImagePixelBuffer> back = download(t.get());
    ASSERT_TRUE(back);
    EXPECT_EQ(compareWithTestImage(back.get(), 0, 0, 16, 16), "");
    KsDictionary software{{"imageManager.hint.softwareOnly", KsValue(true)}};
    EXPECT_FALSE(manager->createTextureBufferFromProvider(provider.get(), BGRA8(), 0, nullptr, DyRectMake(0, 0, 6, 4),
                                                          rgb.get(), &software));
    EXPECT_EQ(provider->requests.size(), 1u) << "software only asks nothing";
}

// Representations are kept by provider and parameters: the same request is answered without the
// exporter, another layout is made anew.
TEST_F(ProviderBuffers, RepresentationsAreCachedByProviderAndParameters) {
    Ref<VXImage> image = provider->createImageWithOptions(nullptr)->createCroppedImage(DyRectMake(0, 0, 6, 4));
    ASSERT_TRUE(image);
    Ref<DyImage> first = VXImageCreateDyImage(image.get(), manager.get(), nullptr);
    ASSERT_TRUE(first);
    // The count is remembered rather than fixed, as only the difference matters: the second call
    // must add no request.
    const size_t asked = provider->requests.size();
    EXPECT_EQ(VXImageCreateDyImage(image.get(), manager.get(), nullptr).get(), first.get());
    EXPECT_EQ(provider->requests.size(), asked);
    KsDictionary rgba{{"drawry.pixelFormat", KsValue(Ref<KsObject>(RGBA8()))}};
    Ref<DyImage> other = VXImageCreateDyImage(image.get(), manager.get(), &rgba);
    ASSERT_TRUE(other);
    EXPECT_NE(other.get(), first.get()) << "an exporter setting is a parameter";
    EXPECT_EQ(other->bitmapInfo(), RGBA8()->DyBitmapInfo());
    KsDictionary once{{"imageManager.hint.cachingMode", KsValue(int64_t(-1))}};
    // The first representation is still held here, so its address cannot be reused and a different
    // address means a different object.
    EXPECT_NE(VXImageCreateDyImage(image.get(), manager.get(), &once).get(), first.get());
    EXPECT_NE(reasonOf([&] {
                  manager->createRepresentationFromProvider(provider.get(), "", nullptr);
              }).find("cannot be null"),
              std::string::npos);
}

// Texture buffers come back to their pool when let go, and are handed out again for the same key.
TEST_F(ProviderTextures, TextureBuffersArePooled) {
    // Kept for its address only and never followed. The pool holds the released buffer, so the
    // address goes on identifying it.
    VXImageTextureBuffer* first = nullptr;
    {
        Ref<VXImageTextureBuffer> t = manager->createTextureBufferWithFormat(BGRA8(), kRect, 8, 8, nullptr);
        ASSERT_TRUE(t);
        first = t.get();
    }
    Ref<VXImageTextureBuffer> again = manager->createTextureBufferWithFormat(BGRA8(), kRect, 8, 8, nullptr);
    EXPECT_EQ(again.get(), first);
    // Handing a buffer out again does not raise this count, so two requests have made one buffer.
    EXPECT_EQ(manager->_cacheProfileInfo()->pooledBuffers, 1u);
    Ref<VXImageTextureBuffer> busy = manager->createTextureBufferWithFormat(BGRA8(), kRect, 8, 8, nullptr);
    EXPECT_NE(busy.get(), again.get()) << "one in use is not handed out twice";
    Ref<VXImageTextureBuffer> other = manager->createTextureBufferWithFormat(BGRA8(), k2D, 8, 8, nullptr);
    EXPECT_NE(other.get(), first) << "another target is another key";
    KsDictionary software{{"imageManager.hint.softwareOnly", KsValue(true)}};
    EXPECT_FALSE(manager->createTextureBufferWithFormat(BGRA8(), kRect, 8, 8, &software));
    // The three buffers go back to the pool before the purge, so none of them is in use when it
    // runs.
    busy = nullptr;
    other = nullptr;
    again = nullptr;
    manager->purgeResources();
    ASSERT_TRUE(manager->createTextureBufferWithFormat(BGRA8(), kRect, 8, 8, nullptr));
    // The count runs over the whole test: one for the first buffer, a second for busy, a third for
    // the other target, and a fourth made after the purge. The software-only request adds none.
    EXPECT_EQ(manager->_cacheProfileInfo()->pooledBuffers, 4u) << "a purged pool makes a new one";
}
