/*
 * Checks that images survive the trip through bitmap representations, TIFF data and the image
 * object that holds several representations, and that bad descriptions or data yield null. One
 * helper builds an image in a chosen memory layout and another flattens an image into floats, so
 * pixels stored in different byte orders can still be compared sample by sample. A typical test
 * converts a generated pattern, turns it back and compares within a tolerance. The last two render
 * filter images and look up resources in a temporary bundle written to disk.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/Dy/DyContext.h"
#include "platform/Dy/DyImageDestination.h"
#include "platform/Dy/DyPixelLayout.h"
#include "platform/Fm/FmBase.h"
#include "platform/Fm/FmFormat.h"
#include "platform/Fm/FmImage.h"
#include "platform/Ks/files/KsBundle.h"
#include "platform/KsApp/KsBitmapImageRep.h"
#include "platform/KsApp/KsImage.h"
#include "tests/platform/Dy/DyTestImages.h"

namespace {

// Straight floats of every pixel, in reading order (colours then alpha).
std::vector<float> samplesOf(const DyImage* image) {
    int colors = int(DyColorSpaceGetModel(image->colorSpace()) == DyColorSpaceModel::Monochrome ? 1 : 3);
    if (DyColorSpaceGetModel(image->colorSpace()) == DyColorSpaceModel::CMYK) colors = 4;
    DyPixelLayout layout;
    // This can't be an ASSERT, which returns without a value and so doesn't compile in a function
    // that returns a vector.
    EXPECT_TRUE(
        DyPixelLayoutMake(image->bitsPerComponent(), image->bitsPerPixel(), image->bitmapInfo(), colors, &layout));
    std::vector<float> out;
    for (size_t y = 0; y < image->height(); ++y)
        for (size_t x = 0; x < image->width(); ++x) {
            // Colours fill the slots from 0 and alpha sits in slot 4 whatever the colour count, so
            // a grey pixel uses slots 0 and 4.
            float v[5];
            DyPixelRead(layout, image->pixels().data() + y * image->bytesPerRow() + x * layout.bytesPerPixel, v);
            for (int c = 0; c < colors; ++c) out.push_back(v[c]);
            // Alpha is pushed even where the layout has none, as 1, so an RGB image gives four
            // floats a pixel and a grey one two. Tests below index by that stride.
            out.push_back(layout.extraIsAlpha ? v[4] : 1.0f);
        }
    return out;
}

// Sizes are compared first because the loop indexes both vectors by the length of a. A failed
// ASSERT leaves this function but not the test that called it.
void expectSamplesNear(const std::vector<float>& a, const std::vector<float>& b, float tolerance) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], tolerance) << "sample " << i;
}

// A w × h image in a given layout, its pixels written through the layout from the test pattern.
Ref<DyImage> imageInLayout(size_t w, size_t h, size_t bpc, size_t bpp, uint32_t info, DyColorSpace* space) {
    int colors = space->numberOfComponents();
    DyPixelLayout layout;
    EXPECT_TRUE(DyPixelLayoutMake(bpc, bpp, info, colors, &layout));
    const KsBytes rgba = dytest::pattern(w, h, true);
    // Rows are rounded up to a multiple of 16 bytes: five 3-byte pixels take 15 bytes and get 16,
    // five 4-byte pixels take 20 and get 32. The padding exposes a conversion that assumes tightly
    // packed rows.
    const size_t row = (w * layout.bytesPerPixel + 15) / 16 * 16;
    KsBytes pixels(row * h);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            const uint8_t* p = &rgba[(y * w + x) * 4];
            // Slot 3 is for a fourth colour, which the RGBA pattern lacks, so blue is repeated
            // there to keep alpha in slot 4.
            float v[5] = {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[2] / 255.0f, p[3] / 255.0f};
            DyPixelWrite(layout, pixels.data() + y * row + x * layout.bytesPerPixel, v);
        }
    return DyImageCreate(w, h, bpc, bpp, row, space, info, std::move(pixels));
}

TEST(KsBitmapImageRep, TwoDImagesBecomeRepresentationsAndBackWithTheirSamples) {
    Ref<DyColorSpace> generic = DyColorSpaceCreateWithName(kDyColorSpaceGenericRGB);
    Ref<DyColorSpace> genericGray = DyColorSpaceCreateWithName(kDyColorSpaceGenericGray);
    Ref<DyColorSpace> device = DyColorSpaceCreateDeviceRGB();
    Ref<DyColorSpace> deviceGray = DyColorSpaceCreateDeviceGray();
    Ref<DyColorSpace> video = DyColorSpaceCreateWithVideoParameters(
        DyVideoPrimaries::ITU_R_709, DyVideoTransferFunction::ITU_R_709, DyVideoMatrix::ITU_R_709);
    ASSERT_TRUE(video);
    // The first fields describe the source image, and those after the space are what its
    // representation must report. The space is a bare pointer, so the Refs above have to outlive
    // the table.
    struct Case {
        const char* what;
        size_t bpc, bpp;
        uint32_t info;
        DyColorSpace* space;
        size_t samples;
        bool alpha;
        uint32_t format;
        const char* name;
    };
    // In the expected formats, alpha or a skipped byte in front sets the alpha-first flag,
    // straight alpha sets the nonpremultiplied flag, and premultiplied alpha at the end needs
    // neither. A skipped byte counts in the bits of a pixel but not in the samples, hence 32 bits
    // with 3 samples.
    const Case cases[] = {
        {"straight RGBA", 8, 32, kDyImageAlphaLast, generic.get(), 4, true, KsAlphaNonpremultipliedBitmapFormat,
         kKsCalibratedRGBColorSpace},
        {"premultiplied BGRA words", 8, 32, kDyImageAlphaPremultipliedFirst | kDyBitmapByteOrder32Little, device.get(),
         4, true, KsAlphaFirstBitmapFormat, kKsDeviceRGBColorSpace},
        {"RGB with a skipped byte first", 8, 32, kDyImageAlphaNoneSkipFirst, device.get(), 3, false,
         KsAlphaFirstBitmapFormat, kKsDeviceRGBColorSpace},
        {"packed RGB", 8, 24, kDyImageAlphaNone, generic.get(), 3, false, 0, kKsCalibratedRGBColorSpace},
        {"grey", 8, 8, kDyImageAlphaNone, deviceGray.get(), 1, false, 0, kKsDeviceWhiteColorSpace},
        {"generic grey with alpha", 8, 16, kDyImageAlphaPremultipliedLast, genericGray.get(), 2, true, 0,
         kKsCalibratedWhiteColorSpace},
        {"16-bit big-endian RGBA", 16, 64, kDyImageAlphaLast | kDyBitmapByteOrder16Big, generic.get(), 4, true,
         KsAlphaNonpremultipliedBitmapFormat, kKsCalibratedRGBColorSpace},
        {"float RGBA", 32, 128, kDyImageAlphaLast | kDyBitmapFloatComponents | kDyBitmapByteOrder32Little,
         generic.get(), 4, true, KsAlphaNonpremultipliedBitmapFormat | KsFloatingPointSamplesBitmapFormat,
         kKsCalibratedRGBColorSpace},
        {"a profile of its own", 8, 32, kDyImageAlphaPremultipliedLast, video.get(), 4, true, 0,
         kKsCalibratedRGBColorSpace},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ref<DyImage> image = imageInLayout(5, 3, c.bpc, c.bpp, c.info, c.space);
        ASSERT_TRUE(image);
        Ref<KsBitmapImageRep> rep = KsBitmapImageRep::makeWithDyImage(image.get());
        ASSERT_TRUE(rep);
        EXPECT_EQ(rep->pixelsWide(), 5u);
        EXPECT_EQ(rep->pixelsHigh(), 3u);
        EXPECT_EQ(rep->size().width, 5);
        EXPECT_EQ(rep->bitsPerSample(), c.bpc);
        EXPECT_EQ(rep->samplesPerPixel(), c.samples);
        EXPECT_EQ(rep->bitsPerPixel(), c.bpp);
        EXPECT_EQ(rep->hasAlpha(), c.alpha);
        EXPECT_FALSE(rep->isPlanar());
        EXPECT_EQ(rep->bitmapFormat(), c.format);
        EXPECT_EQ(rep->colorSpaceName(), c.name);
        // Only a space without a name travels as a profile.
        const KsValue icc = rep->valueForProperty(kKsImageColorProfileData);
        // The video space reports the same calibrated RGB name as the generic one, so without the
        // profile the way back could not tell them apart.
        EXPECT_EQ(icc.isData(), c.space == video.get());

        Ref<DyImage> back = rep->createDyImage();
        ASSERT_TRUE(back);
        EXPECT_TRUE(DyColorSpaceEqualToColorSpace(back->colorSpace(), c.space));
        // Eight-bit samples may move by one and a half steps of 1/255, which leaves room for
        // rounding when colours are multiplied by alpha and divided again. Wider samples are held
        // to far less than one such step.
        expectSamplesNear(samplesOf(back.get()), samplesOf(image.get()), c.bpc == 8 ? 1.5f / 255 : 1e-4f);
    }
}

TEST(KsBitmapImageRep, EightBitSamplesLieInTheOrderOfTheFormat) {
    // One opaque-ish pixel R 10, G 20, B 30, A 255 as little-endian BGRA words.
    Ref<DyImage> bgra =
        DyImageCreate(1, 1, 8, 32, 4, DyColorSpaceCreateDeviceRGB().get(),
                      kDyImageAlphaPremultipliedFirst | kDyBitmapByteOrder32Little, KsBytes{30, 20, 10, 255});
    Ref<KsBitmapImageRep> rep = KsBitmapImageRep::makeWithDyImage(bgra.get());
    ASSERT_TRUE(rep);
    // Read as a little-endian word, the source bytes 30, 20, 10, 255 are A 255, R 10, G 20, B 30
    // from the top down. The representation must hold them in that order in memory, so a plain
    // copy of the source bytes would fail.
    EXPECT_EQ(
        (std::vector<int>{rep->bitmapData()[0], rep->bitmapData()[1], rep->bitmapData()[2], rep->bitmapData()[3]}),
        (std::vector<int>{255, 10, 20, 30}));
}

TEST(KsBitmapImageRep, InconsistentDescriptionsAreRefused) {
    struct Case {
        const char* what;
        size_t w, h, bps, spp;
        bool alpha, planar;
        uint32_t format;
        size_t rowBytes, bpp;
    };
    // A 0 in the last two columns leaves the value for make to compute. Four 8-bit samples need 32
    // bits, so 24 is too narrow; four 32-bit pixels need 16 bytes, so a row of 15 is too short.
    // One sample that is alpha leaves no colour.
    const Case cases[] = {
        {"no width", 0, 4, 8, 4, true, false, 0, 0, 0},
        {"over the side limit", 40000, 1, 8, 4, true, false, 0, 0, 0},
        {"12-bit samples", 4, 4, 12, 4, true, false, 0, 0, 0},
        {"16-bit float samples", 4, 4, 16, 4, true, false, KsFloatingPointSamplesBitmapFormat, 0, 0},
        {"32-bit integer samples", 4, 4, 32, 4, true, false, 0, 0, 0},
        {"alpha alone", 4, 4, 8, 1, true, false, 0, 0, 0},
        {"six samples", 4, 4, 8, 6, false, false, 0, 0, 0},
        {"pixels narrower than the samples", 4, 4, 8, 4, true, false, 0, 0, 24},
        {"rows shorter than the pixels", 4, 4, 8, 4, true, false, 0, 15, 32},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(KsBitmapImageRep::make(nullptr, c.w, c.h, c.bps, c.spp, c.alpha, c.planar, kKsDeviceRGBColorSpace,
                                            c.format, c.rowBytes, c.bpp))
            << c.what;
    // Without planes: cleared memory of its own, computed rows; planar layouts get one plane a sample.
    Ref<KsBitmapImageRep> made =
        KsBitmapImageRep::make(nullptr, 3, 2, 8, 4, true, false, kKsDeviceRGBColorSpace, 0, 0, 0);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->bytesPerRow(), 12u);
    EXPECT_EQ(made->bitsPerPixel(), 32u);
    EXPECT_EQ(std::count(made->bitmapData(), made->bitmapData() + 24, 0), 24);
    Ref<KsBitmapImageRep> planar =
        KsBitmapImageRep::make(nullptr, 3, 2, 8, 3, false, true, kKsDeviceRGBColorSpace, 0, 0, 0);
    ASSERT_TRUE(planar);
    EXPECT_EQ(planar->numberOfPlanes(), 3u);
    // A plane holds 3 × 2 one-byte samples, so 6 bytes, and the planes lie one after another in
    // one block: the third starts 12 bytes after the first.
    EXPECT_EQ(planar->planeAtIndex(2) - planar->planeAtIndex(0), 12);
    EXPECT_EQ(planar->planeAtIndex(3), nullptr);
    EXPECT_FALSE(planar->createDyImage());
    // An unknown colour-space name has no 2-D form.
    EXPECT_FALSE(KsBitmapImageRep::make(nullptr, 3, 2, 8, 3, false, false, "Bogus", 0, 0, 0)->createDyImage());
}

// Ownership decides what a copy does: a representation that allocated its memory gives the copy a
// block of its own, while one laid over the caller's planes passes on the same pointer.
TEST(KsBitmapImageRep, CopiesOwnTheirMemoryOrShareTheMakersAndKeepProperties) {
    Ref<KsBitmapImageRep> owning =
        KsBitmapImageRep::make(nullptr, 2, 2, 8, 4, true, false, kKsDeviceRGBColorSpace, 0, 0, 0);
    owning->bitmapData()[0] = 7;
    owning->setProperty("note", KsValue("kept"));
    Ref<KsBitmapImageRep> ownCopy = owning->copy();
    EXPECT_NE(ownCopy->bitmapData(), owning->bitmapData());
    EXPECT_EQ(ownCopy->bitmapData()[0], 7);
    owning->bitmapData()[0] = 8;
    EXPECT_EQ(ownCopy->bitmapData()[0], 7);
    EXPECT_EQ(ownCopy->valueForProperty("note"), KsValue("kept"));
    ownCopy->setProperty("note", KsValue());
    EXPECT_TRUE(ownCopy->valueForProperty("note").isNull());

    // Sixteen bytes hold two rows of two 4-byte pixels. The representation and its copy both point
    // here, so the array has to outlive them.
    uint8_t memory[16] = {1, 2, 3, 4};
    uint8_t* planes[] = {memory};
    Ref<KsBitmapImageRep> over =
        KsBitmapImageRep::make(planes, 2, 2, 8, 4, true, false, kKsDeviceRGBColorSpace, 0, 8, 32);
    ASSERT_TRUE(over);
    EXPECT_EQ(over->bitmapData(), memory);
    EXPECT_EQ(over->copy()->bitmapData(), memory);
}

TEST(KsBitmapImageRep, TIFFDataReadsBackAsTheSamePixels) {
    Ref<DyImage> image = dytest::rgbaImage(6, 4, dytest::pattern(6, 4, true), true);
    Ref<KsBitmapImageRep> rep = KsBitmapImageRep::makeWithDyImage(image.get());
    ASSERT_TRUE(rep);
    Ref<KsImage> decoded = KsImage::makeWithData(rep->TIFFRepresentation());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->size().width, 6);
    EXPECT_EQ(decoded->size().height, 4);
    ASSERT_EQ(decoded->representations().size(), 1u);
    Ref<DyImage> back = decoded->representations()[0]->createDyImage();
    ASSERT_TRUE(back);
    expectSamplesNear(samplesOf(back.get()), samplesOf(image.get()), 1.5f / 255);
}

TEST(KsImage, DataFilesAndPagesGiveRepresentationsInOrder) {
    Ref<DyImage> big = dytest::rgbaImage(8, 6, dytest::pattern(8, 6, false), false);
    Ref<DyImage> small = dytest::rgbaImage(4, 3, dytest::pattern(4, 3, false), false);
    Ref<KsImage> image = KsImage::makeWithData(dytest::encode("public.tiff", {big, small}));
    ASSERT_TRUE(image);
    ASSERT_EQ(image->representations().size(), 2u);
    EXPECT_EQ(image->representations()[0]->pixelsWide(), 8u);
    EXPECT_EQ(image->representations()[1]->pixelsWide(), 4u);
    EXPECT_EQ(image->size().width, 8);
    EXPECT_TRUE(image->isValid());
    // The smallest that covers, else the largest.
    EXPECT_EQ(image->bestRepresentationForPixelSize(DySizeMake(3, 3))->pixelsWide(), 4u);
    // The 4 × 3 page was enough for 3 × 3 but is one pixel too narrow for 5 × 3, so the 8 × 6 page
    // is taken. Neither covers 50 × 50, and the larger one is the fallback.
    EXPECT_EQ(image->bestRepresentationForPixelSize(DySizeMake(5, 3))->pixelsWide(), 8u);
    EXPECT_EQ(image->bestRepresentationForPixelSize(DySizeMake(50, 50))->pixelsWide(), 8u);
    DyRect proposed = DyRectMake(0, 0, 2, 2);
    EXPECT_EQ(image->createDyImageForProposedRect(&proposed)->width(), 4u);
    // An empty rectangle asks for the image's own size, and the call writes that size back through
    // the pointer, so the rectangle is checked afterwards.
    DyRect none{};
    EXPECT_EQ(image->createDyImageForProposedRect(&none)->width(), 8u);
    EXPECT_EQ(none.size.width, 8);
    // Both pages come back out.
    Ref<KsImage> again = KsImage::makeWithData(image->TIFFRepresentation());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->representations().size(), 2u);

    EXPECT_FALSE(KsImage::makeWithData(KsBytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}));
    EXPECT_FALSE(KsImage::makeWithData(KsBytes{}));
    EXPECT_FALSE(KsImage::makeWithContentsOfFile("/nonexistent/file.png"));
}

TEST(KsImage, RepresentationsAreAddedOnceAndGiveTheirSize) {
    Ref<KsImage> image = KsImage::makeWithSize(DySize{});
    EXPECT_FALSE(image->isValid());
    EXPECT_TRUE(image->TIFFRepresentation().empty());
    Ref<KsBitmapImageRep> rep =
        KsBitmapImageRep::make(nullptr, 3, 2, 8, 4, true, false, kKsDeviceRGBColorSpace, 0, 0, 0);
    image->addRepresentation(rep.get());
    image->addRepresentation(rep.get());
    image->addRepresentation(nullptr);
    EXPECT_EQ(image->representations().size(), 1u);
    // The image was made with a zero size, so the width of 3 comes from the representation.
    EXPECT_EQ(image->size().width, 3);
    EXPECT_TRUE(image->isValid());
    image->removeRepresentation(rep.get());
    EXPECT_FALSE(image->isValid());
    EXPECT_FALSE(image->createDyImageForProposedRect(nullptr));
}

TEST(KsImage, DrawingUnderLockedFocusBecomesTheImage) {
    Ref<KsImage> image = KsImage::makeWithSize(DySizeMake(4, 2));
    image->setScalesWhenResized(true);
    EXPECT_TRUE(image->scalesWhenResized());
    DyContext* context = image->lockFocus();
    ASSERT_TRUE(context);
    // Focus doesn't nest: a second lock gives null and leaves the first context in use, so a
    // single unlockFocus ends it.
    EXPECT_FALSE(image->lockFocus());
    // The left half red, in user space with y up.
    DyContextSetRGBFillColor(context, 1, 0, 0, 1);
    DyContextFillRect(context, DyRectMake(0, 0, 2, 2));
    image->unlockFocus();
    ASSERT_EQ(image->representations().size(), 1u);
    Ref<DyImage> drawn = image->createDyImageForProposedRect(nullptr);
    ASSERT_TRUE(drawn);
    // There are four floats a pixel in reading order, so index 3 is the alpha of pixel 0, and 3 *
    // 4 + 3 = 15 is that of pixel 3 at the right end of the top row.
    const std::vector<float> s = samplesOf(drawn.get());
    // Row 0, pixel 0 red and opaque; pixel 3 clear.
    EXPECT_NEAR(s[0], 1, 0.01);
    EXPECT_NEAR(s[1], 0, 0.01);
    EXPECT_NEAR(s[3], 1, 0.01);
    EXPECT_NEAR(s[3 * 4 + 3], 0, 0.01);

    // Focus again starts from the drawing: a blue right half leaves the red.
    context = image->lockFocus();
    ASSERT_TRUE(context);
    // This fill covers x from 2 to 4, so red on the left can come only from the earlier drawing.
    DyContextSetRGBFillColor(context, 0, 0, 1, 1);
    DyContextFillRect(context, DyRectMake(2, 0, 2, 2));
    image->unlockFocus();
    const std::vector<float> t = samplesOf(image->createDyImageForProposedRect(nullptr).get());
    EXPECT_NEAR(t[0], 1, 0.01);
    EXPECT_NEAR(t[3 * 4 + 2], 1, 0.01);
    EXPECT_NEAR(t[3 * 4 + 3], 1, 0.01);

    EXPECT_FALSE(KsImage::makeWithSize(DySize{})->lockFocus());
}

}  // namespace

TEST(KsBitmapImageRep, FilterImagesBecomeTheRenderingOfTheirExtent) {
    // Mesa picks its Gallium driver from this variable, and llvmpipe renders on the CPU, so no
    // graphics hardware is needed. It is set ahead of the rendering below, and the last argument 0
    // keeps a value already in the environment.
    setenv("GALLIUM_DRIVER", "llvmpipe", 0);
    const size_t w = 5, h = 3;
    // Opaque pixels have the same bytes straight and premultiplied, so the rendering can be
    // compared with these bytes directly.
    const KsBytes rgba = dytest::pattern(w, h, false);  // opaque
    Ref<DyColorSpace> generic = DyColorSpaceCreateWithName(kDyColorSpaceGenericRGB);
    Ref<FmImage> image = FmImage::makeWithBitmapData(std::make_shared<const KsBytes>(rgba), w * 4, DySizeMake(w, h),
                                                     kFmFormatRGBA8, generic.get());
    ASSERT_TRUE(image);
    Ref<KsBitmapImageRep> rep = KsBitmapImageRep::makeWithFmImage(image.get());
    ASSERT_TRUE(rep);
    EXPECT_EQ(rep->pixelsWide(), w);
    EXPECT_EQ(rep->pixelsHigh(), h);
    EXPECT_EQ(rep->samplesPerPixel(), 4u);
    EXPECT_TRUE(rep->hasAlpha());
    EXPECT_EQ(rep->colorSpaceName(), kKsCalibratedRGBColorSpace);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w * 4; ++x)
            ASSERT_NEAR(int(rep->bitmapData()[y * rep->bytesPerRow() + x]), int(rgba[y * w * 4 + x]), 1)
                << "row " << y << " byte " << x << " (rows from the top)";

    // A fractional crop rounds out to whole pixels.
    Ref<KsBitmapImageRep> cropped =
        KsBitmapImageRep::makeWithFmImage(image->imageByCroppingToRect(DyRectMake(1.5, 0, 2, 2)).get());
    // The crop runs from x 1.5 to 3.5 and touches pixel columns 1, 2 and 3, hence a width of 3.
    // Its height, from 0 to 2, is already whole.
    ASSERT_TRUE(cropped);
    EXPECT_EQ(cropped->pixelsWide(), 3u);
    EXPECT_EQ(cropped->pixelsHigh(), 2u);

    Ref<FmColor> red = FmColor::make(1, 0, 0, 1);
    EXPECT_FALSE(KsBitmapImageRep::makeWithFmImage(FmImage::makeWithColor(red.get()).get())) << "infinite";
    EXPECT_FALSE(KsBitmapImageRep::makeWithFmImage(FmImage::emptyImage().get())) << "empty";
    EXPECT_FALSE(KsBitmapImageRep::makeWithFmImage(nullptr));
}

TEST(KsImage, ResourcesOfABundleByNameWithOrWithoutExtension) {
    // mkdtemp overwrites the X's in place, so this has to be a writable array, and the path is
    // taken from it after the call.
    char pattern[] = "/tmp/vx-ksimage-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    const std::filesystem::path root(pattern);
    const std::filesystem::path resources = root / "Pictures.bundle" / "Resources";
    std::filesystem::create_directories(resources);
    // The stream is a temporary that closes at the end of the statement, so the bytes are written
    // out before the bundle looks for the file.
    auto write = [&](const char* name, const KsBytes& bytes) {
        std::ofstream(resources / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    };
    // Two files share the name logo but differ in size, 6 × 4 and 3 × 2, so the width alone tells
    // which one was loaded.
    write("logo.tiff", dytest::encode("public.tiff", {dytest::rgbaImage(6, 4, dytest::pattern(6, 4, false), false)}));
    write("logo.png", dytest::encode("public.png", {dytest::rgbaImage(3, 2, dytest::pattern(3, 2, false), false)}));
    // A file of this name does exist, so the null result comes from decoding and not from the
    // lookup.
    write("broken.png", KsBytes{'n', 'o', 't'});
    Ref<KsBundle> bundle = KsBundle::bundleWithPath((root / "Pictures.bundle").string());
    ASSERT_TRUE(bundle);

    struct Case {
        const char* name;
        size_t width;  // 0: no image
    } cases[] = {
        {"logo", 3},       // "png" comes before "tiff"
        {"logo.tiff", 6},  // the extension as given
        {"logo.png", 3},   //
        {"logo.jpg", 0},   // no such file: no other type is tried
        {"missing", 0},    //
        {"broken", 0},     // not an image file
        {"../logo", 0},    // outside the resources
        {"", 0},           //
    };
    for (const Case& c : cases) {
        Ref<KsImage> image = KsImage::makeWithResource(bundle.get(), c.name);
        if (c.width == 0) {
            EXPECT_FALSE(image) << c.name;
        } else {
            ASSERT_TRUE(image) << c.name;
            EXPECT_EQ(image->representations().at(0)->pixelsWide(), c.width) << c.name;
        }
    }
    EXPECT_FALSE(KsImage::makeWithResource(nullptr, "logo"));
    std::filesystem::remove_all(root);
}
