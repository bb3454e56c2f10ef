// Video frames as images: formats from type codes, colour spaces, the zero-copy wrap, the inverted
// grey copy and the clean aperture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "graph/GFLog.h"
#include "graph/VXColor.h"
#include "image/VXExporter_Framely.h"
#include "image/VXImage.h"
#include "image/VXImageBufferConverter.h"
#include "image/VXImageManager.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXPixelFormat.h"
#include "image/VXProvider_Framely.h"
#include "image/VXRegion.h"
#include "platform/Fy/FyImageBuffer.h"
#include "platform/Ks/core/KsException.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

namespace {

using F = VXPixelFormat;

// Each test gets a fresh manager of its own, made without any context, so nothing carries over
// from one test to the next.
struct FramelyProvider : ::testing::Test {
    Ref<VXImageManager> m = VXImageManager::makeWithOpenGLContext(nullptr, nullptr);
};

// The default width of 8 is even because 4:2:2 frames of odd width are refused. The result is null
// for a size the layer refuses, which is why tests assert on it before use.
Ref<FyPixelBuffer> frame(uint32_t type, uint64_t w = 8, uint64_t h = 4) { return FyPixelBufferCreate(w, h, type); }

// Two outcomes have to be told apart here: a null buffer throws a KsException, while a frame with
// no matching pixel format gives a null provider. Tests that dereference the result at once rely
// on the format being accepted.
Ref<VXProvider_Framely> provider(FyPixelBuffer* buffer, const KsDictionary* options = nullptr) {
    return VXProvider_Framely::makeWithFyImageBuffer(buffer, options);
}

}  // namespace

// The matrix attachment matters only to the 4:2:2 rows of the table. A null `want` stands for a
// frame that gets no provider.
TEST_F(FramelyProvider, PixelFormatsFollowTheTypeCodeAndMatrix) {
    struct Case {
        const char* name;
        uint32_t type;
        const char* matrix;  // null: none attached
        VXPixelFormat* want;
    };
    // A missing matrix counts as 601, but a matrix that is present and unknown is not replaced by
    // a default: that frame is refused.
    const Case cases[] = {
        {"4:2:2 without a matrix", kFyPixelFormat422YpCbCr8, nullptr, F::pixelFormat422YpCbCr8_601()},
        {"4:2:2 in 601", kFyPixelFormat422YpCbCr8, kFyImageBufferYCbCrMatrix_ITU_R_601_4,
         F::pixelFormat422YpCbCr8_601()},
        {"4:2:2 in 709", kFyPixelFormat422YpCbCr8, kFyImageBufferYCbCrMatrix_ITU_R_709_2,
         F::pixelFormat422YpCbCr8_709()},
        {"4:2:2 in another matrix", kFyPixelFormat422YpCbCr8, "SMPTE_240M_1995", nullptr},
        {"32-bit ARGB", kFyPixelFormat32ARGB, nullptr, F::pixelFormatARGB8()},
        {"yuvs", kFyPixelFormat422YpCbCr8_yuvs, nullptr, F::pixelFormatYUVS()},
        {"grey, white is zero", kFyPixelFormat8IndexedGray_WhiteIsZero, nullptr, F::pixelFormatI8()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<FyPixelBuffer> f = frame(c.type);
        ASSERT_TRUE(f);
        // The attachment has to be on the frame before the provider is made, since the native
        // format is expected to follow from it.
        if (c.matrix)
            f->setAttachment(kFyImageBufferYCbCrMatrixKey, KsValue(c.matrix), FyAttachmentMode::ShouldPropagate);
        Ref<VXProvider_Framely> p = provider(f.get());
        // A refused frame is folded into a null format, so one comparison covers both outcomes,
        // and an unexpected refusal fails here before the loop skips the checks that dereference
        // p.
        EXPECT_EQ(p ? p->nativePixelFormat() : nullptr, c.want);
        if (!p) continue;
        EXPECT_EQ(p->sourceRepresentationType(), "FyPixelBuffer");
        EXPECT_EQ(p->sourceRepresentation().getIfObject(), f.get());
        EXPECT_TRUE(DyRectEqualToRect(p->domainOfDefinition()->bounds(), DyRectMake(0, 0, 8, 4)));
        EXPECT_EQ(p->hasAlpha(), c.type == kFyPixelFormat32ARGB);
    }
    // The layer makes no buffer of a format whose pixel size it does not know; no frame raises.
    uint8_t bytes[64];
    // Two rows of 32 bytes fill the 64-byte array exactly, so the refusal comes from the type code
    // and not from memory that is too short.
    EXPECT_FALSE(FyPixelBufferCreateWithBytes(2, 2, 0x41424344, bytes, 32, nullptr));
    EXPECT_THROW(provider(nullptr), KsException);
}

// The order of preference runs from the frame's own space or a forced one, through the gamma
// level, to the format's default. Spaces are compared by address, so the test depends on each
// lookup returning the same shared object.
TEST_F(FramelyProvider, ColourSpacesComeFromTheFrameTheOptionsOrTheGamma) {
    struct Case {
        const char* name;
        uint32_t type;
        double gamma;  // 0: none attached
        DyColorSpace* want;
    };
    const Case cases[] = {
        {"ARGB at gamma 2.2: the video space", kFyPixelFormat32ARGB, 2.2, VXGetIndexedColorSpace(9)},
        {"ARGB at gamma 1.8: generic RGB", kFyPixelFormat32ARGB, 1.8, VXGetIndexedColorSpace(2)},
        {"grey at gamma 1.8: generic grey", kFyPixelFormat8IndexedGray_WhiteIsZero, 1.8, VXGetIndexedColorSpace(1)},
        {"ARGB without gamma: the format's default", kFyPixelFormat32ARGB, 0,
         F::pixelFormatARGB8()->defaultColorSpace()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<FyPixelBuffer> f = frame(c.type);
        // A gamma of 0 leaves the attachment out altogether, so the last row tests an absent level
        // and not a level of zero.
        if (c.gamma > 0)
            f->setAttachment(kFyImageBufferGammaLevelKey, KsValue(c.gamma), FyAttachmentMode::ShouldPropagate);
        Ref<VXProvider_Framely> p = provider(f.get());
        ASSERT_TRUE(p);
        EXPECT_EQ(p->colorSpace(), c.want);
    }
    {
        // An unexpected gamma is reported (with warnings on) and the default used.
        vxtest::LogCapture log;
        // The log capture is already open at this point, so that a message written while the
        // provider is being made is caught.
        Ref<FyPixelBuffer> f = frame(kFyPixelFormat32ARGB);
        f->setAttachment(kFyImageBufferGammaLevelKey, KsValue(2.5), FyAttachmentMode::ShouldPropagate);
        Ref<VXProvider_Framely> p = provider(f.get());
        ASSERT_TRUE(p);
        EXPECT_EQ(p->colorSpace(), F::pixelFormatARGB8()->defaultColorSpace());
        // The fallback to the default space is checked in either case; only the message depends on
        // the warning setting. The level is printed with six decimals, so 2.5 reads 2.500000.
        if (GFLogWarnings()) {
            EXPECT_TRUE(log.containsText("Unexpected gamma level 2.500000"));
        }
    }
    // A forced space wins when the format takes it; one it rejects falls back to the default.
    Ref<FyPixelBuffer> f = frame(kFyPixelFormat32ARGB);
    KsDictionary forceRGB{{kVXProviderFramelyForceColorSpace, KsValue(Ref<KsObject>(VXGetIndexedColorSpace(2)))}};
    EXPECT_EQ(provider(f.get(), &forceRGB)->colorSpace(), VXGetIndexedColorSpace(2));
    // A grey space cannot describe ARGB pixels. As an option this is tolerated, and the provider
    // is still made.
    KsDictionary forceGrey{{kVXProviderFramelyForceColorSpace, KsValue(Ref<KsObject>(VXGetIndexedColorSpace(1)))}};
    EXPECT_EQ(provider(f.get(), &forceGrey)->colorSpace(), F::pixelFormatARGB8()->defaultColorSpace());
    // The frame's own space, when the format rejects it, is a programming error.
    f->setColorSpace(VXGetIndexedColorSpace(1));
    // The same grey space that was passed over as an option throws when it is the frame's own, so
    // where a space comes from decides how a mismatch is handled.
    EXPECT_THROW(provider(f.get()), KsException);
}

TEST_F(FramelyProvider, PixelBuffersWrapTheWholeFrameWithoutACopy) {
    Ref<FyPixelBuffer> f = frame(kFyPixelFormat32ARGB, 6, 3);
    // The base address can be read only under a lock. The pointer is kept after the unlock to
    // compare addresses later, not to read through it.
    ASSERT_TRUE(f->lockBaseAddress(0));
    auto* bytes = static_cast<uint8_t*>(f->baseAddress());
    for (size_t i = 0; i < f->bytesPerRow() * 3; ++i) bytes[i] = uint8_t(i);
    // The test gives up its own lock before the provider exists, so the non-null base address seen
    // further down can come only from a lock held on behalf of the pixel buffer.
    f->unlockBaseAddress(0);
    Ref<VXProvider_Framely> p = provider(f.get());
    ASSERT_TRUE(p);
    // A request for part of the frame still answers all of it, over the frame's own memory.
    Ref<VXImagePixelBuffer> b = p->createPixelBufferForManager(m.get(), F::pixelFormatARGB8(), nullptr,
                                                               DyRectMake(1, 1, 2, 1), nullptr, nullptr);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->baseAddress(), bytes);
    EXPECT_EQ(b->pixelsWide(), 6u);
    EXPECT_EQ(b->pixelsHigh(), 3u);
    EXPECT_EQ(b->bytesPerRow(), f->bytesPerRow());
    // Address and row length are the same on both sides, so the rows have not moved; the two
    // classes give opposite flags for the same memory.
    EXPECT_NE(b->isFlipped(), f->isFlipped());
    // The frame stays locked and alive while the buffer holds it.
    EXPECT_TRUE(f->baseAddress());
    // This plain pointer adds no reference. Once p and f are dropped, the frame lives on through
    // what b holds, and reading it here would be invalid otherwise.
    KsObject* raw = f.get();
    p = nullptr;
    f = nullptr;
    // An unlocked frame answers null, so getting the old address back shows that the frame is both
    // alive and still locked.
    EXPECT_EQ(static_cast<FyPixelBuffer*>(raw)->baseAddress(), bytes);
}

TEST_F(FramelyProvider, WhiteIsZeroGreyIsCopiedInverted) {
    for (uint64_t w : {32u, 13u}) {  // the wide path and the byte path
        SCOPED_TRACE(w);
        Ref<FyPixelBuffer> f = frame(kFyPixelFormat8IndexedGray_WhiteIsZero, w, 2);
        f->lockBaseAddress(0);
        auto* bytes = static_cast<uint8_t*>(f->baseAddress());
        // The values are x * 7 + y, at most 31 * 7 + 1 = 218, so none wraps and neighbouring
        // pixels differ; a shifted row or column would show. Rows are stepped by bytesPerRow,
        // which may be larger than the width.
        for (uint64_t y = 0; y < 2; ++y)
            for (uint64_t x = 0; x < w; ++x) bytes[y * f->bytesPerRow() + x] = uint8_t(x * 7 + y);
        f->unlockBaseAddress(0);
        Ref<VXProvider_Framely> p = provider(f.get());
        ASSERT_TRUE(p);
        // Only one pixel is requested, yet the loop below reads all of them: as with the wrapped
        // frame, the answer covers the whole picture.
        Ref<VXImagePixelBuffer> b = p->createPixelBufferForManager(m.get(), F::pixelFormatI8(), nullptr,
                                                                   DyRectMake(0, 0, 1, 1), nullptr, nullptr);
        ASSERT_TRUE(b);
        EXPECT_NE(b->baseAddress(), bytes);
        const auto* out = static_cast<const uint8_t*>(b->baseAddress());
        // Pixel (2, 1) was stored as 15 and has to come out as 240. The outer cast is needed
        // because ~ works on an int and would otherwise give -16. The copy has a row length of its
        // own, so the frame's must not be used here.
        for (uint64_t y = 0; y < 2; ++y)
            for (uint64_t x = 0; x < w; ++x)
                ASSERT_EQ(out[y * b->bytesPerRow() + x], uint8_t(~uint8_t(x * 7 + y))) << x << "," << y;
        // The buffer b still exists at this point. Unlike a wrapped frame, a copied one needs its
        // lock only while the copy is made.
        EXPECT_EQ(f->baseAddress(), nullptr) << "the frame is unlocked again";
    }
}

TEST_F(FramelyProvider, CleanApertureAtDisplaySize) {
    // NTSC: a 720 x 486 frame, clean rectangle (8, 0, 704, 480), pixels of aspect 10:11.
    Ref<FyPixelBuffer> ntsc = frame(kFyPixelFormat422YpCbCr8, 720, 486);
    // The rectangle is kept as a clean aperture attachment and computed back from it, so the next
    // check covers the conversion in both directions.
    FyImageBufferSetCleanRect(ntsc.get(), DyRectMake(8, 0, 704, 480));
    EXPECT_TRUE(DyRectEqualToRect(FyImageBufferGetCleanRect(ntsc.get()), DyRectMake(8, 0, 704, 480)));
    ntsc->setAttachment(kFyImageBufferPixelAspectRatioKey,
                        KsValue(KsDictionary{{kFyImageBufferPixelAspectRatioHorizontalSpacingKey, KsValue(10)},
                                             {kFyImageBufferPixelAspectRatioVerticalSpacingKey, KsValue(11)}}),
                        FyAttachmentMode::ShouldPropagate);
    // The aperture, the pixel aspect and the display size take effect only with this option set.
    KsDictionary clean{{kVXProviderFramelyUseCleanAperture, KsValue(true)}};
    Ref<VXImage> image = VXImageCreateWithFyImageBuffer(ntsc.get(), &clean);
    ASSERT_TRUE(image);
    const DyRect bounds = image->bounds();
    EXPECT_NEAR(bounds.origin.x, 0, 1e-9);
    EXPECT_NEAR(bounds.origin.y, 0, 1e-9);
    // The clean width of 704 is scaled by 10 / 11 to 640, while the height stays 480. The clean
    // rectangle's corner at x = 8 becomes the image's origin.
    EXPECT_NEAR(bounds.size.width, 640, 1e-9);
    EXPECT_NEAR(bounds.size.height, 480, 1e-9);
    // Display dimensions without a clean rectangle scale the encoded picture.
    Ref<FyPixelBuffer> wide = frame(kFyPixelFormat32ARGB, 100, 50);
    // The two directions scale independently: 100 to 200 doubles the width, and 50 to 25 halves
    // the height.
    wide->setAttachment(kFyImageBufferDisplayDimensionsKey,
                        KsValue(KsDictionary{{kFyImageBufferDisplayWidthKey, KsValue(200)},
                                             {kFyImageBufferDisplayHeightKey, KsValue(25)}}),
                        FyAttachmentMode::ShouldPropagate);
    Ref<VXImage> scaled = VXImageCreateWithFyImageBuffer(wide.get(), &clean);
    ASSERT_TRUE(scaled);
    EXPECT_NEAR(scaled->bounds().size.width, 200, 1e-9);
    EXPECT_NEAR(scaled->bounds().size.height, 25, 1e-9);
    // Without the option the image is the frame as encoded; no frame gives no image.
    EXPECT_NEAR(VXImageCreateWithFyImageBuffer(wide.get(), nullptr)->bounds().size.width, 100, 1e-9);
    // This convenience function answers a null frame with a null image, whereas making the
    // provider directly throws.
    EXPECT_FALSE(VXImageCreateWithFyImageBuffer(nullptr, nullptr));
}

TEST_F(FramelyProvider, FramesBecomeImagesThroughTheRegistry) {
    Ref<FyPixelBuffer> f = frame(kFyPixelFormat32ARGB, 4, 4);
    // The general factory is told nothing about the kind of source, so the provider type checked
    // below was chosen from the object alone.
    Ref<VXImage> image = VXImage::createImageWithSource(KsValue(Ref<KsObject>(f.get())), nullptr);
    ASSERT_TRUE(image);
    EXPECT_TRUE(ksCast<VXProvider_Framely>(image->provider()));
    // Frames without shareable memory offer no texture form of their own.
    EXPECT_TRUE(image->provider()->supportedTextureBufferTargetsForManager(m.get()).empty());
}

// This covers the frame layer by itself, without a manager or a provider. The checks on buffer a
// build on each other, so their order matters.
TEST(FyImageBuffer, AttachmentsPropagateAndCleanRectsRoundTrip) {
    Ref<FyPixelBuffer> a = FyPixelBufferCreate(720, 486, kFyPixelFormat422YpCbCr8);
    Ref<FyPixelBuffer> b = FyPixelBufferCreate(720, 486, kFyPixelFormat422YpCbCr8);
    a->setAttachment(kFyImageBufferYCbCrMatrixKey, KsValue(kFyImageBufferYCbCrMatrix_ITU_R_709_2),
                     FyAttachmentMode::ShouldPropagate);
    a->setAttachment("local", KsValue(1), FyAttachmentMode::ShouldNotPropagate);
    a->propagateAttachments(b.get());
    EXPECT_EQ(b->attachment(kFyImageBufferYCbCrMatrixKey), KsValue(kFyImageBufferYCbCrMatrix_ITU_R_709_2));
    EXPECT_FALSE(b->attachment("local"));
    // Offsets name the aperture's centre from the picture's centre.
    struct Case {
        DyRect rect;
        // The offset is the rectangle's centre minus the picture's centre, (360, 243). For (16, 0,
        // 704, 486) that is 16 + 352 - 360 = 8 across; for (8, 0, 704, 480) it is 240 - 243 = -3
        // in height.
        double dx, dy;
    } cases[] = {{DyRectMake(0, 0, 720, 486), 0, 0},
                 {DyRectMake(8, 0, 704, 486), 0, 0},
                 {DyRectMake(16, 0, 704, 486), 8, 0},
                 {DyRectMake(8, 0, 704, 480), 0, -3}};
    for (const Case& c : cases) {
        FyImageBufferSetCleanRect(a.get(), c.rect);
        std::optional<KsValue> aperture = a->attachment(kFyImageBufferCleanApertureKey);
        // d is a plain pointer obtained from the aperture, so the optional stays in a named
        // variable for as long as d is read.
        const KsDictionary* d = aperture ? aperture->getIfDictionary() : nullptr;
        ASSERT_TRUE(d);
        EXPECT_EQ(d->findDouble(kFyImageBufferCleanApertureHorizontalOffsetKey), c.dx);
        EXPECT_EQ(d->findDouble(kFyImageBufferCleanApertureVerticalOffsetKey), c.dy);
        EXPECT_TRUE(DyRectEqualToRect(FyImageBufferGetCleanRect(a.get()), c.rect));
    }
    // The last case leaves a clean width of 704 on the buffer, and no pixel aspect was attached to
    // it, so the display width is the same. Reordering the cases could change this.
    EXPECT_EQ(FyImageBufferGetDisplaySize(a.get()).width, 704);
    // Memory is addressable only while locked; locks nest.
    EXPECT_EQ(a->baseAddress(), nullptr);
    EXPECT_TRUE(a->lockBaseAddress(0));
    EXPECT_TRUE(a->lockBaseAddress(0));
    EXPECT_TRUE(a->unlockBaseAddress(0));
    // After two locks and one unlock the memory is still addressable. The second unlock balances
    // the count, and a third has nothing left to release and fails.
    EXPECT_TRUE(a->baseAddress());
    EXPECT_TRUE(a->unlockBaseAddress(0));
    EXPECT_FALSE(a->unlockBaseAddress(0));
    // Sizes the layer refuses.
    EXPECT_FALSE(FyPixelBufferCreate(0, 4, kFyPixelFormat32ARGB));
    EXPECT_FALSE(FyPixelBufferCreate(5, 4, kFyPixelFormat422YpCbCr8)) << "4:2:2 pixels come in pairs";
    // This frame would need only 40000 * 4 * 4 = 640,000 bytes, so it is the width that is refused
    // and not the amount of memory.
    EXPECT_FALSE(FyPixelBufferCreate(40000, 4, kFyPixelFormat32ARGB));
    uint8_t row[8];
    // Four pixels of 4 bytes need 16 bytes a row, and only 8 are given.
    EXPECT_FALSE(FyPixelBufferCreateWithBytes(4, 1, kFyPixelFormat32ARGB, row, 8, nullptr)) << "rows too short";
}

// A 4:2:2 frame made by ffmpeg reaches 8-bit BGRA through the provider and the manager with the
// same pixels as the 4:2:2 converter gives for the same bytes.
TEST_F(FramelyProvider, FfmpegFramesMatchTheConverterPath) {
    vxtest::TempDir dir;
    const std::string raw = dir.str() + "/frame.uyvy";
    const uint64_t w = 64, h = 32;
    // The output is a single raw frame with no header, so the file's bytes can be used directly as
    // pixel memory.
    const std::string command =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=64x32 -frames:v 1 "
        "-pix_fmt uyvy422 -f rawvideo " +
        raw;
    ASSERT_EQ(std::system(command.c_str()), 0) << command << " (ffmpeg is installed by scripts/install-deps.sh)";
    std::string bytes = vxtest::readFile(raw);
    // 4:2:2 takes 2 bytes a pixel, so 64 * 32 * 2 = 4096 bytes, in rows of 128 without padding.
    // Both paths below rely on that row length.
    ASSERT_EQ(bytes.size(), w * h * 2);
    // The same bytes are tagged with each matrix in turn. They are declared outside the loop, so
    // they outlive every frame made over them.
    for (const char* matrix : {kFyImageBufferYCbCrMatrix_ITU_R_601_4, kFyImageBufferYCbCrMatrix_ITU_R_709_2}) {
        SCOPED_TRACE(matrix);
        Ref<FyPixelBuffer> f =
            FyPixelBufferCreateWithBytes(w, h, kFyPixelFormat422YpCbCr8, bytes.data(), w * 2, nullptr);
        ASSERT_TRUE(f);
        f->setAttachment(kFyImageBufferYCbCrMatrixKey, KsValue(matrix), FyAttachmentMode::ShouldPropagate);
        Ref<VXImage> image = VXImageCreateWithFyImageBuffer(f.get(), nullptr);
        ASSERT_TRUE(image);
        VXImageProvider* p = image->provider();
        // This fixes the row order of the manager's result, which has to agree with the
        // converter's for the comparison by row.
        const KsDictionary unflipped{
            {"imageManager.imageBuffer.flippedState", KsValue(int64_t(1), KsNumberType::SInt64)}};
        Ref<VXImagePixelBuffer> ours = m->createPixelBufferFromProvider(
            p, F::pixelFormatBGRA8(), nullptr, DyRectMake(0, 0, w, h), p->colorSpace(), &unflipped);
        ASSERT_TRUE(ours);
        VXPixelFormat* yuv = p->nativePixelFormat();
        // The second path builds its 4:2:2 buffer by hand and calls the converter directly, going
        // round both the provider and the manager.
        Ref<VXImagePixelBuffer> source = VXImagePixelBuffer::makeWithFormat(yuv, w, h, nullptr);
        ASSERT_TRUE(source && source->beginUpdatePixels(false, p->colorSpace()));
        // Rows are copied one at a time because the buffer may have a different row length from
        // the file's packed 128 bytes. The writes have to stay between beginUpdatePixels and
        // endUpdatePixels.
        for (uint64_t y = 0; y < h; ++y) std::memcpy(source->baseAddressForSkippedRows(y, 0), &bytes[y * w * 2], w * 2);
        source->endUpdatePixels();
        Ref<VXImagePixelBuffer> converted = VXConverter_YUV422::make(m.get())->createPixelBufferFromImageBuffer(
            source.get(), F::pixelFormatBGRA8(), nullptr, source->boundsRect(), nullptr, nullptr);
        ASSERT_TRUE(converted);
        ASSERT_EQ(ours->isFlipped(), converted->isFlipped());
        int worst = 0;
        // Each row compares 64 * 4 = 256 bytes, alpha included, and leaves any padding out.
        // Keeping the largest difference lets a failure report how far off the pixels are.
        for (uint64_t y = 0; y < h; ++y) {
            const auto* a = static_cast<const uint8_t*>(ours->baseAddressForSkippedRows(y, 0));
            const auto* b = static_cast<const uint8_t*>(converted->baseAddressForSkippedRows(y, 0));
            for (uint64_t i = 0; i < w * 4; ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
        }
        EXPECT_EQ(worst, 0);
        // An export of the frame's image to a pixel buffer in its own format carries the video standard.
        Ref<VXExporter_Framely> exporter = VXExporter_Framely::make(m.get());
        // The aperture given here is the full 64 x 32 picture, so nothing is cropped by it.
        KsDictionary retag{{kVXExporterFramelyCleanAperture, KsValue::rect(0, 0, double(w), double(h))}};
        const KsValue made =
            exporter->createRepresentationOfType("FyPixelBuffer", p, nullptr, DyRect{}, nullptr, &retag);
        // exported is a plain pointer to the object held by made, which therefore has to stay in
        // scope during the checks.
        auto* exported = ksCast<FyPixelBuffer>(made.getIfObject());
        ASSERT_TRUE(exported);
        if (exported->pixelFormatType() == kFyPixelFormat422YpCbCr8) {
            EXPECT_EQ(exported->attachment(kFyImageBufferYCbCrMatrixKey), KsValue(matrix));
            // The 601 matrix is paired with the SMPTE C primaries and the 709 matrix with the 709
            // ones. Comparing matrix by address works because the loop takes its values from these
            // same constants.
            EXPECT_EQ(
                exported->attachment(kFyImageBufferColorPrimariesKey),
                KsValue(matrix == kFyImageBufferYCbCrMatrix_ITU_R_601_4 ? kFyImageBufferColorPrimaries_SMPTE_C
                                                                        : kFyImageBufferColorPrimaries_ITU_R_709_2));
        } else {
            // This failure does not end the test, so the other matrix still gets its turn.
            ADD_FAILURE() << "exported as " << exported->pixelFormatType();
        }
    }
}
