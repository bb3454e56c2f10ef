// The toolkit-image exporter: bitmaps over the manager's pixel buffers in the format's layout and
// colour space, the pass-through of a provider that already is a bitmap, ownership of the pixel
// memory, and the refusal to archive.
#include <gtest/gtest.h>

#include "graph/GFException.h"
#include "image/VXExporter_KsImage.h"
#include "image/VXImage.h"
#include "image/VXImageExporter.h"
#include "image/VXImageManager.h"
#include "image/VXPixelFormat.h"
#include "platform/Dy/DyPixelLayout.h"
#include "platform/Ks/plist/KsKeyedArchiver.h"
#include "tests/image/FakeProvider.h"
#include "tests/support/Exceptions.h"
#include "tests/support/LogCapture.h"

namespace {

using F = VXPixelFormat;

// Straight floats of every pixel of a 2-D image (colours, then alpha or 1).
std::vector<float> samplesOf(const DyImage* image) {
    // The colour space, not the bit layout, says how many colours a pixel has, and the layout is
    // built from that count. Layout failures are reported with EXPECT because gtest's ASSERT
    // macros need a function that returns void.
    int colors = int(image->colorSpace()->numberOfComponents());
    DyPixelLayout layout;
    EXPECT_TRUE(
        DyPixelLayoutMake(image->bitsPerComponent(), image->bitsPerPixel(), image->bitmapInfo(), colors, &layout));
    std::vector<float> out;
    for (size_t y = 0; y < image->height(); ++y)
        for (size_t x = 0; x < image->width(); ++x) {
            // Room for up to four colours, as CMYK needs, with the extra component in slot 4
            // however many colours there are. A grey pixel therefore uses v[0] and v[4].
            float v[5];
            // Rows are stepped by bytesPerRow rather than width times pixel size, since a row may
            // end in padding.
            DyPixelRead(layout, image->pixels().data() + y * image->bytesPerRow() + x * layout.bytesPerPixel, v);
            for (int c = 0; c < colors; ++c) out.push_back(v[c]);
            // Formats without alpha get 1 here, so an image yields (colours + 1) floats per pixel
            // either way: 60 for a 5 x 3 RGB image, 30 for a grey one.
            out.push_back(layout.extraIsAlpha ? v[4] : 1.0f);
        }
    return out;
}

// A provider that is a bitmap representation already.
class BitmapSourceProvider : public FakeProvider {
public:
    // Set by the test before use. The same object is handed out on each request, which lets the
    // test recognise a pass-through by comparing pointers.
    Ref<KsBitmapImageRep> rep;
    std::string sourceRepresentationType() const override { return kVXRepresentationTypeKsBitmapImageRep; }
    KsValue sourceRepresentation() const override { return KsValue(rep); }
};

struct KsImageExporter : ::testing::Test {
    Ref<VXImageManager> m = VXImageManager::makeWithOpenGLContext(nullptr, nullptr);

    // Offers a single format, both as the native and as the only supported one, so the case under
    // test decides the layout. The sides differ (5 x 3), so swapped width and height would show.
    Ref<FakeProvider> provider(VXPixelFormat* format, Ref<DyColorSpace> space) {
        Ref<FakeProvider> p = makeRef<FakeProvider>();
        p->native = format;
        p->pixelFormats = {format};
        p->space = std::move(space);
        p->domain = DyRectMake(0, 0, 5, 3);
        return p;
    }
};

TEST_F(KsImageExporter, BitmapsDescribeTheBufferOfTheFormatAndHoldItsPixels) {
    Ref<DyColorSpace> device = DyColorSpaceCreateDeviceRGB();
    Ref<DyColorSpace> generic = DyColorSpaceCreateWithName(kDyColorSpaceGenericRGB);
    Ref<DyColorSpace> genericGray = DyColorSpaceCreateWithName(kDyColorSpaceGenericGray);
    struct Case {
        VXPixelFormat* format;
        // A plain pointer: the Refs declared above own the spaces and must outlive the loop over
        // the cases.
        DyColorSpace* space;
        // Samples count alpha but not a padding byte. XRGB8 has 3 samples of 8 bits and still
        // takes 32 bits per pixel.
        size_t bitsPerSample, samples, bitsPerPixel;
        bool alpha;
        uint32_t bitmapFormat;
        const char* name;
    };
    const Case cases[] = {
        {F::pixelFormatARGB8(), device.get(), 8, 4, 32, true, KsAlphaFirstBitmapFormat, kKsDeviceRGBColorSpace},
        // Byte-reversed words are handed over in memory order: the same bitmap as ARGB8.
        {F::pixelFormatBGRA8(), device.get(), 8, 4, 32, true, KsAlphaFirstBitmapFormat, kKsDeviceRGBColorSpace},
        {F::pixelFormatRGBA8(), generic.get(), 8, 4, 32, true, 0, kKsCalibratedRGBColorSpace},
        {F::pixelFormatXRGB8(), generic.get(), 8, 3, 32, false, KsAlphaFirstBitmapFormat, kKsCalibratedRGBColorSpace},
        {F::pixelFormatRGBA16(), generic.get(), 16, 4, 64, true, 0, kKsCalibratedRGBColorSpace},
        {F::pixelFormatRGBAf(), generic.get(), 32, 4, 128, true, KsFloatingPointSamplesBitmapFormat,
         kKsCalibratedRGBColorSpace},
        {F::pixelFormatI8(), genericGray.get(), 8, 1, 8, false, 0, kKsCalibratedWhiteColorSpace},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format->name());
        Ref<FakeProvider> p = provider(c.format, Ref<DyColorSpace>(c.space));
        Ref<VXImage> image = VXImage::makeWithProvider(p.get(), nullptr);
        ASSERT_TRUE(image);
        Ref<KsBitmapImageRep> rep = image->createKsBitmapImageRepForManager(m.get(), nullptr);
        ASSERT_TRUE(rep);
        // The owner is known only to the subclass, so the cast both checks which class the
        // exporter made and gives access to it.
        auto* owned = ksCast<VXKsBitmapImageRep>(rep.get());
        ASSERT_TRUE(owned);
        ASSERT_TRUE(owned->owner());
        // Equal addresses show that the bitmap uses the pixel buffer's memory without copying it,
        // which is why it needs an owner. The static_cast is unchecked and relies on the exporter
        // setting a VXImagePixelBuffer as owner.
        EXPECT_EQ(rep->bitmapData(), static_cast<VXImagePixelBuffer*>(owned->owner())->baseAddress());
        EXPECT_EQ(rep->pixelsWide(), 5u);
        EXPECT_EQ(rep->pixelsHigh(), 3u);
        EXPECT_EQ(rep->bitsPerSample(), c.bitsPerSample);
        EXPECT_EQ(rep->samplesPerPixel(), c.samples);
        EXPECT_EQ(rep->bitsPerPixel(), c.bitsPerPixel);
        EXPECT_EQ(rep->hasAlpha(), c.alpha);
        EXPECT_FALSE(rep->isPlanar());
        EXPECT_EQ(rep->bitmapFormat(), c.bitmapFormat);
        EXPECT_EQ(rep->colorSpaceName(), c.name);
        // The name says enough for these spaces, so no profile is attached.
        EXPECT_TRUE(rep->valueForProperty(kKsImageColorProfileData).isNull());

        // Read through its own description, the bitmap shows what the 2-D exporter shows.
        Ref<DyImage> mine = rep->createDyImage();
        // The reference comes from the same image through the other exporter. Both are compared as
        // floats, so the two may differ in byte order or row length.
        Ref<DyImage> reference = VXImageCreateDyImage(image.get(), m.get(), nullptr);
        ASSERT_TRUE(mine && reference);
        const std::vector<float> a = samplesOf(mine.get()), b = samplesOf(reference.get());
        // The loop below indexes b by the size of a, so the sizes must match first.
        ASSERT_EQ(a.size(), b.size());
        // On a 0 to 1 scale one 8-bit step is about 0.0039, so a sample that is off by a single
        // step fails, while float rounding passes.
        for (size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 1e-3) << "sample " << i;

        Ref<KsImage> toolkit = image->createKsImageForManager(m.get(), nullptr);
        ASSERT_TRUE(toolkit);
        EXPECT_EQ(toolkit->size().width, 5);
        EXPECT_EQ(toolkit->size().height, 3);
        ASSERT_EQ(toolkit->representations().size(), 1u);
        EXPECT_TRUE(ksCast<VXKsBitmapImageRep>(toolkit->representations()[0].get()));
    }
}

TEST_F(KsImageExporter, UnnamedSpacesTravelAsProfilesAndCMYKNeedsTheDeviceSpace) {
    // A space built from video parameters has no matching name. The bitmap gets the calibrated RGB
    // name and carries the ICC data beside it; without the profile the real space would be lost.
    Ref<DyColorSpace> video = DyColorSpaceCreateWithVideoParameters(
        DyVideoPrimaries::ITU_R_709, DyVideoTransferFunction::ITU_R_709, DyVideoMatrix::ITU_R_709);
    ASSERT_TRUE(video);
    Ref<VXImage> image = VXImage::makeWithProvider(provider(F::pixelFormatRGBA8(), video).get(), nullptr);
    Ref<KsBitmapImageRep> rep = VXImageCreateKsBitmapImageRep(image.get(), m.get(), nullptr);
    ASSERT_TRUE(rep);
    EXPECT_EQ(rep->colorSpaceName(), kKsCalibratedRGBColorSpace);
    const KsValue icc = rep->valueForProperty(kKsImageColorProfileData);
    ASSERT_TRUE(icc.isData());
    EXPECT_EQ(*icc.getIfData(), video->iccData());
    // The full round trip: the space rebuilt from name and profile equals the one the provider
    // started with.
    EXPECT_TRUE(DyColorSpaceEqualToColorSpace(rep->createDyColorSpace().get(), video.get()));

    // CMYK has a name only as the device space.
    Ref<DyColorSpace> genericCMYK = DyColorSpaceCreateWithName(kDyColorSpaceGenericCMYK);
    // Makes sure the space exists, so that the empty result below is due to its kind and not to a
    // missing space.
    ASSERT_TRUE(genericCMYK);
    Ref<VXImage> cmyk = VXImage::makeWithProvider(provider(F::pixelFormatCMYK8(), genericCMYK).get(), nullptr);
    EXPECT_FALSE(VXImageCreateKsBitmapImageRep(cmyk.get(), m.get(), nullptr));
    // Same pixel format as above, with only the space changed, so the space alone decides whether
    // a bitmap can be made.
    Ref<VXImage> deviceCMYK =
        VXImage::makeWithProvider(provider(F::pixelFormatCMYK8(), DyColorSpaceCreateDeviceCMYK()).get(), nullptr);
    Ref<KsBitmapImageRep> named = VXImageCreateKsBitmapImageRep(deviceCMYK.get(), m.get(), nullptr);
    ASSERT_TRUE(named);
    EXPECT_EQ(named->colorSpaceName(), kKsDeviceCMYKColorSpace);
}

TEST_F(KsImageExporter, ABitmapSourceAtItsPixelSizeIsHandedOutItself) {
    Ref<BitmapSourceProvider> p = makeRef<BitmapSourceProvider>();
    p->native = F::pixelFormatRGBA8();
    p->pixelFormats = {F::pixelFormatRGBA8()};
    p->domain = DyRectMake(0, 0, 4, 2);
    p->rep = KsBitmapImageRep::make(nullptr, 4, 2, 8, 4, true, false, kKsDeviceRGBColorSpace, 0, 0, 0);
    Ref<VXExporter_KsImage> exporter = VXExporter_KsImage::make(m.get());
    EXPECT_EQ((exporter->supportedRepresentationTypes()), (std::vector<std::string>{"KsImage", "KsBitmapImageRep"}));

    const DyRect full = DyRectMake(0, 0, 4, 2);
    KsValue same = exporter->createRepresentationOfType("KsBitmapImageRep", p.get(), nullptr, full, nullptr, nullptr);
    EXPECT_EQ(same.getIfObject(), p->rep.get());
    // The empty rectangle stands for the whole domain, so it passes the bitmap through just as the
    // full rectangle does.
    KsValue wrapped = exporter->createRepresentationOfType("KsImage", p.get(), nullptr, DyRect{}, nullptr, nullptr);
    auto* image = wrapped.getIfObject<KsImage>();
    ASSERT_TRUE(image);
    ASSERT_EQ(image->representations().size(), 1u);
    EXPECT_EQ(image->representations()[0].get(), p->rep.get());
    // Asking for the space the bitmap already has needs no conversion, so it still counts as
    // unchanged.
    KsValue sameSpace = exporter->createRepresentationOfType("KsBitmapImageRep", p.get(), nullptr, full,
                                                             DyColorSpaceCreateDeviceRGB().get(), nullptr);
    EXPECT_EQ(sameSpace.getIfObject(), p->rep.get());

    // Anything that would change the pixels makes a new bitmap.
    const VXAffineTransform shift = VXAffineTransform::translation(1, 0);
    Ref<DyColorSpace> generic = DyColorSpaceCreateWithName(kDyColorSpaceGenericRGB);
    // One change at a time: a 2 x 2 crop, a shift by one pixel, and another colour space over the
    // full rectangle.
    const std::vector<KsValue> changed = {
        exporter->createRepresentationOfType("KsBitmapImageRep", p.get(), nullptr, DyRectMake(0, 0, 2, 2), nullptr,
                                             nullptr),
        exporter->createRepresentationOfType("KsBitmapImageRep", p.get(), &shift, DyRect{}, nullptr, nullptr),
        exporter->createRepresentationOfType("KsBitmapImageRep", p.get(), nullptr, full, generic.get(), nullptr),
    };
    for (const KsValue& v : changed) {
        // The source is a plain KsBitmapImageRep, so the subclass alone already tells a newly made
        // bitmap from it.
        ASSERT_TRUE(v.getIfObject<VXKsBitmapImageRep>());
        EXPECT_NE(v.getIfObject(), p->rep.get());
    }
    EXPECT_TRUE(exporter->createRepresentationOfType("Bogus", p.get(), nullptr, full, nullptr, nullptr).isNull());
    // The provider is shared by the whole test, so emptying its domain has to come last. The
    // request that succeeded above now gives a null value.
    p->domain = DyRectMake(0, 0, 0, 0);
    EXPECT_TRUE(exporter->createRepresentationOfType("KsImage", p.get(), nullptr, DyRect{}, nullptr, nullptr).isNull());
}

// Marks when it goes.
class Owner : public KsObject {
public:
    // Keeps only a pointer to the caller's flag, which must outlive this object because the
    // destructor writes through it.
    explicit Owner(bool* gone) : gone_(gone) {}
    ~Owner() override { *gone_ = true; }

private:
    bool* gone_;
};

TEST_F(KsImageExporter, CopiesKeepTheOwnerAliveAndNoneIsArchived) {
    uint8_t memory[4 * 2 * 4] = {9, 8, 7, 6};
    uint8_t* planes[] = {memory};
    // Declared before the bitmaps, so it is destroyed after them even when an ASSERT leaves the
    // test early.
    bool gone = false;
    // 16 bytes per row is 4 pixels of 4 bytes, and 32 bits per pixel is 4 samples of 8. Two rows
    // fill the 32 bytes of memory exactly.
    Ref<VXKsBitmapImageRep> rep =
        VXKsBitmapImageRep::make(planes, 4, 2, 8, 4, true, false, kKsDeviceRGBColorSpace, 0, 16, 32);
    ASSERT_TRUE(rep);
    // The temporary Ref ends with this statement, so the flag stays false only if the bitmap took
    // its own reference.
    rep->setOwner(makeRef<Owner>(&gone).get());
    EXPECT_FALSE(gone);
    // This class describes memory that someone else owns, so null planes give no bitmap, whereas
    // the base class accepts them.
    EXPECT_FALSE(VXKsBitmapImageRep::make(nullptr, 4, 2, 8, 4, true, false, kKsDeviceRGBColorSpace, 0, 16, 32));

    // The copy shares both pixels and owner: its data pointer is still the local array.
    Ref<KsBitmapImageRep> copy = rep->copy();
    auto* copied = ksCast<VXKsBitmapImageRep>(copy.get());
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->owner(), rep->owner());
    EXPECT_EQ(copy->bitmapData(), memory);

    EXPECT_EQ(reasonOf([&] { rep->setOwner(nullptr); }),
              "-[VXKsBitmapImageRep setOwner:]: Argument \"owner\" cannot be null");
    std::string name;
    // Archiving raises an exception instead of returning nothing; reasonOf gives its reason and
    // fills in its name.
    EXPECT_EQ(reasonOf([&] { KsKeyedArchiver::archivedDataWithRootObject(KsValue(rep)); }, &name),
              "-[VXKsBitmapImageRep encodeWithCoder:]: Inconsistent state");
    EXPECT_EQ(name, KsInternalInconsistencyException);
    Ref<KsKeyedArchiver> coder = makeRef<KsKeyedArchiver>();
    EXPECT_EQ(reasonOf([&] { rep->initWithCoder(*coder); }),
              "-[VXKsBitmapImageRep initWithCoder:]: Inconsistent state");

    // The order matters: the original goes first, and the copy's reference must keep the owner
    // alive by itself.
    rep = nullptr;
    EXPECT_FALSE(gone);
    // The last reference goes here and the owner with it. A reference left behind by the copying
    // or archiving above would keep the flag false.
    copy = nullptr;
    EXPECT_TRUE(gone);
}

}  // namespace
