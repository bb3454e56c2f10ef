// The 2-D exporter: 2-D images and encoded data that round-trip pixels, the pass-through of images
// that already fit, lazy images rendered once whichever threads read them, and writing files.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <sys/mman.h>
#include <unistd.h>

#include "graph/VXColor.h"
#include "image/VXImage.h"
#include "image/VXImageExporter.h"
#include "image/VXImageManager.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXPixelFormat.h"
#include "image/VXProvider_Drawry.h"
#include "image/VXRegion.h"
#include "platform/Dy/DyImageSource.h"
#include "platform/Dy/DyPixelLayout.h"
#include "platform/Ks/core/KsException.h"
#include "tests/platform/Dy/DyTestImages.h"
#include "tests/support/TestSupport.h"

namespace {

using F = VXPixelFormat;

// Counts the pixel buffers asked of the 2-D provider it forwards to.
class CountingProvider final : public VXImageProvider {
public:
    // Everything is forwarded unchanged, so an export treats this provider like the real one and
    // the count reflects the exporter's own behaviour.
    explicit CountingProvider(Ref<VXImageProvider> inner) : inner_(std::move(inner)) {}
    Ref<VXRegion> domainOfDefinition() const override { return inner_->domainOfDefinition(); }
    DyColorSpace* colorSpace() const override { return inner_->colorSpace(); }
    bool hasAlpha() const override { return inner_->hasAlpha(); }
    std::vector<VXPixelFormat*> supportedPixelBufferFormatsForManager(VXImageManager* m) const override {
        return inner_->supportedPixelBufferFormatsForManager(m);
    }
    Ref<VXImagePixelBuffer> createPixelBufferForManager(VXImageManager* m, VXPixelFormat* f, const VXAffineTransform* t,
                                                        const DyRect& bounds, DyColorSpace* space,
                                                        const KsDictionary* options) override {
        // The request is counted before it is forwarded, so one that fails or raises is counted
        // too.
        ++requests;
        return inner_->createPixelBufferForManager(m, f, t, bounds, space, options);
    }
    // Atomic because a lazy image can ask for its pixels from whichever reader thread comes first.
    std::atomic<int> requests{0};

private:
    Ref<VXImageProvider> inner_;
};

// A fresh fixture is built for each test. The member order matters: image is encoded from pattern,
// and members are initialised in the order they are declared.
struct DrawryExporter : ::testing::Test {
    Ref<VXImageManager> m = VXImageManager::makeWithOpenGLContext(nullptr, nullptr);
    KsBytes pattern = dytest::pattern(10, 6, false);
    Ref<VXImage> image =
        VXImage::makeWithData(dytest::encode(kDyImageTypePNG, {dytest::rgbaImage(10, 6, pattern, false)}), nullptr);

    // Every pixel of an opaque 2-D image against the pattern (R, G, B).
    void expectPattern(const DyImage* out, size_t w, size_t h, size_t x0 = 0, size_t y0 = 0) {
        // A failed ASSERT leaves only this helper, not the calling test, which carries on with its
        // next statement.
        ASSERT_TRUE(out);
        ASSERT_EQ(out->width(), w);
        ASSERT_EQ(out->height(), h);
        KsBytes got;
        bool alpha = false;
        // Converting to RGBA8 first lets one comparison serve every layout, 16-bit included. Alpha
        // is left out of the comparison.
        ASSERT_TRUE(DyImageCopyRGBA8(out, got, &alpha));
        for (size_t y = 0; y < h; ++y)
            for (size_t x = 0; x < w; ++x) {
                // The offsets x0 and y0 say where the output's top left pixel lies in the 10-wide
                // pattern. With x0 = 2 and y0 = 1 the first pixel compared is at byte (1 * 10 + 2)
                // * 4 = 48.
                const uint8_t* want = &pattern[((y + y0) * 10 + x + x0) * 4];
                const uint8_t* p = &got[(y * w + x) * 4];
                ASSERT_EQ((std::array<int, 3>{p[0], p[1], p[2]}), (std::array<int, 3>{want[0], want[1], want[2]}))
                    << x << "," << y;
            }
    }
};

TEST_F(DrawryExporter, DyImagesRoundTripPixelsInEveryRequestedLayout) {
    ASSERT_TRUE(image);
    for (VXPixelFormat* f :
         {F::pixelFormatRGBA8(), F::pixelFormatBGRA8(), F::pixelFormatARGB8(), F::pixelFormatRGBA16()}) {
        SCOPED_TRACE(f->name());
        KsDictionary options{{"drawry.pixelFormat", KsValue(Ref<KsObject>(f))}};
        Ref<DyImage> out = image->createDyImageForManager(m.get(), &options);
        expectPattern(out.get(), 10, 6);
        // The pixel check converts the layout away, so only this line shows that the requested one
        // was really produced.
        EXPECT_EQ(out->bitmapInfo(), f->DyBitmapInfo());
    }
    // A rectangle (bounds count from the bottom): rows 1 to 3 from the top, columns 2 to 6.
    KsDictionary part{{"representation.bounds", KsValue::rect(2, 2, 5, 3)}};
    // The rectangle spans rows 2 to 4 counted from the bottom of 6. Its top row is therefore 6 -
    // (2 + 3) = 1 from the top, which is the y0 passed below.
    Ref<DyImage> cut = VXImageCreateDyImage(image.get(), m.get(), &part);
    expectPattern(cut.get(), 5, 3, 2, 1);
    // A translated image keeps its pixels.
    Ref<VXImage> moved = image->createTranslatedImage(3, 0);
    // Moving the image by 3 moves its bounds as well, so the same pixels are now found from x = 3.
    // Asking from x = 0 would include three empty columns.
    KsDictionary movedPart{{"representation.bounds", KsValue::rect(3, 0, 10, 6)}};
    expectPattern(VXImageCreateDyImage(moved.get(), m.get(), &movedPart).get(), 10, 6);
}

TEST_F(DrawryExporter, AnImageThatAlreadyFitsIsHandedOutItself) {
    Ref<DyImage> source = dytest::rgbaImage(10, 6, pattern, false);
    Ref<VXImage> wrapped = VXImageCreateWithDyImage(source.get(), nullptr);
    ASSERT_TRUE(wrapped);
    Ref<DyImage> same = VXImageCreateDyImage(wrapped.get(), m.get(), nullptr);
    // The pointers are compared, not the pixels: with no options and no transformation, not even a
    // copy may be made.
    EXPECT_EQ(same.get(), source.get());
    // A transformation makes a new image.
    Ref<DyImage> scaled = VXImageCreateDyImage(wrapped->createScaledImage(2, 2).get(), m.get(), nullptr);
    ASSERT_TRUE(scaled);
    EXPECT_NE(scaled.get(), source.get());
    EXPECT_EQ(scaled->width(), 20u);
}

TEST_F(DrawryExporter, DataIsTiffWithLzwUnlessTold) {
    vxtest::TempDir dir;
    // Reads the compression from the text that tiffinfo prints, since decoded pixels look the same
    // under any lossless scheme. Each call overwrites the same file.
    auto tiffCompression = [&](const KsBytes& bytes) {
        std::string path = dir.str() + "/out.tiff";
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before tiffinfo opens the file.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        std::string out;
        vxtest::runCommand("tiffinfo " + path + " 2>&1", &out);
        return out;
    };
    std::optional<KsBytes> tiff = image->createImageDataForManager(m.get(), nullptr);
    ASSERT_TRUE(tiff);
    Ref<DyImageSource> back = DyImageSourceCreateWithData(*tiff);
    ASSERT_TRUE(back);
    EXPECT_STREQ(DyImageSourceGetType(back.get()), kDyImageTypeTIFF);
    expectPattern(DyImageSourceCreateImageAtIndex(back.get(), 0).get(), 10, 6);
    EXPECT_NE(tiffCompression(*tiff).find("LZW"), std::string::npos);

    // Only properties: TIFF written with them.
    KsDictionary plain{{"data.properties", KsDictionary{{"{TIFF}", KsDictionary{{"Compression", 1}}}}}};
    std::optional<KsBytes> uncompressed = VXImageCreateImageData(image.get(), m.get(), &plain);
    ASSERT_TRUE(uncompressed);
    EXPECT_EQ(tiffCompression(*uncompressed).find("LZW"), std::string::npos);
    EXPECT_NE(tiffCompression(*uncompressed).find("None"), std::string::npos);

    // Only a type: that type.
    KsDictionary png{{"data.type", "public.png"}};
    std::optional<KsBytes> encoded = VXImageCreateImageData(image.get(), m.get(), &png);
    ASSERT_TRUE(encoded);
    Ref<DyImageSource> pngBack = DyImageSourceCreateWithData(*encoded);
    ASSERT_TRUE(pngBack);
    EXPECT_STREQ(DyImageSourceGetType(pngBack.get()), kDyImageTypePNG);
    expectPattern(DyImageSourceCreateImageAtIndex(pngBack.get(), 0).get(), 10, 6);
    // A type that cannot be written gives an empty result and does not raise.
    KsDictionary unwritable{{"data.type", "public.gif"}};
    EXPECT_FALSE(VXImageCreateImageData(image.get(), m.get(), &unwritable));
}

TEST_F(DrawryExporter, LazyImagesRenderOnceOnTheirFirstRead) {
    Ref<CountingProvider> counting = makeRef<CountingProvider>(Ref<VXImageProvider>(image->provider()));
    Ref<VXImage> counted = VXImage::makeWithProvider(counting.get(), nullptr);
    // With the data provider option the image is created without pixels, and the provider is asked
    // for them at the first read.
    KsDictionary lazy{{"drawry.useDataProvider", true},
                      {"drawry.pixelFormat", KsValue(Ref<KsObject>(F::pixelFormatBGRA8()))}};
    Ref<DyImage> out = VXImageCreateDyImage(counted.get(), m.get(), &lazy);
    ASSERT_TRUE(out);
    // Checked before anything touches the pixels, because the first read would already raise the
    // count.
    EXPECT_EQ(counting->requests.load(), 0);
    // Eight threads read at once: one render, and all see the same bytes.
    std::vector<std::thread> readers;
    std::atomic<const uint8_t*> seen[8];
    // The index is captured by value, as the loop goes on changing it while the threads run. Each
    // thread writes only its own slot, and the slots are read after all threads are joined.
    for (int i = 0; i < 8; ++i) readers.emplace_back([&, i] { seen[i] = out->pixels().data(); });
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(counting->requests.load(), 1);
    // Equal addresses mean that all readers got the one stored rendering, not equal copies of it.
    for (auto& s : seen) EXPECT_EQ(s.load(), seen[0].load());
    expectPattern(out.get(), 10, 6);
    // The comparison has just read the whole image again, and the count must still be 1.
    EXPECT_EQ(counting->requests.load(), 1);
    // An image never read is never rendered.
    Ref<DyImage> unread = VXImageCreateDyImage(counted.get(), m.get(), &lazy);
    // Dropping the last reference must not set off the pending render.
    unread = nullptr;
    EXPECT_EQ(counting->requests.load(), 1);
}

TEST_F(DrawryExporter, BoundsFormatsAndRefusals) {
    Ref<VXImageProvider> p(image->provider());
    auto natural = [&](const VXAffineTransform* t) { return VXImageExporter::boundsForProvider(p.get(), t); };
    // Scaling 10 × 6 by 1.5 gives 15 × 9. The nudge moves the right edge to 10.001, which plain
    // outward rounding would widen to 11 columns, so such a tiny excess has to be ignored.
    VXAffineTransform scale = VXAffineTransform::scale(1.5, 1.5), nudge = VXAffineTransform::translation(0.001, 0);
    EXPECT_TRUE(DyRectEqualToRect(natural(&scale), DyRectMake(0, 0, 15, 9)));
    EXPECT_TRUE(DyRectEqualToRect(natural(&nudge), DyRectMake(0, 0, 10, 6)));
    EXPECT_TRUE(DyRectEqualToRect(natural(nullptr), DyRectMake(0, 0, 10, 6)));

    // A format that the 2-D image cannot take raises, whereas an unknown representation type,
    // tried below, only gives a null value.
    KsDictionary video{{"drawry.pixelFormat", KsValue(Ref<KsObject>(F::pixelFormat422YpCbCr8_709()))}};
    EXPECT_THROW(VXImageCreateDyImage(image.get(), m.get(), &video), KsException);
    Ref<VXExporter_Drawry> exporter = VXExporter_Drawry::make(m.get());
    EXPECT_TRUE(
        exporter->createRepresentationOfType("FyPixelBuffer", p.get(), nullptr, DyRect{}, nullptr, nullptr).isNull());
    EXPECT_THROW(VXExporter_Drawry::make(nullptr), KsException);
    // An empty path is reported through the result, not by an exception.
    EXPECT_FALSE(VXImageWriteToFile(image.get(), "", m.get(), nullptr));
    // Bounds of less than a pixel make nothing rather than a buffer without pixels.
    EXPECT_TRUE(
        exporter->createRepresentationOfType("DyImage", p.get(), nullptr, DyRectMake(0, 0, 0.5, 4), nullptr, nullptr)
            .isNull());
}

TEST_F(DrawryExporter, WrittenFilesReadBackAsTheImage) {
    vxtest::TempDir dir;
    std::string tiff = dir.str() + "/written.tiff", png = dir.str() + "/written.png";
    ASSERT_TRUE(VXImageWriteToFile(image.get(), tiff, m.get(), nullptr));
    // The type is passed as an option here, while the TIFF above is written without options and so
    // shows the default.
    KsDictionary asPNG{{"data.type", "public.png"}};
    ASSERT_TRUE(VXImageWriteToFile(image.get(), png, m.get(), &asPNG));
    for (const std::string& path : {tiff, png}) {
        Ref<VXImage> back = VXImageCreateWithFile(path, nullptr);
        ASSERT_TRUE(back) << path;
        Ref<DyImage> pixels = VXImageCreateDyImage(back.get(), m.get(), nullptr);
        expectPattern(pixels.get(), 10, 6);
    }
    std::string info;
    // The LZW default of encoded data must hold for written files too. The tool's exit status is
    // checked first, so a missing or failing tiffinfo is not mistaken for wrong compression.
    ASSERT_EQ(vxtest::runCommand("tiffinfo " + tiff + " 2>&1", &info), 0) << info;
    EXPECT_NE(info.find("LZW"), std::string::npos) << info;
}

}  // namespace

// A buffer whose last row ends its memory (as a rectangle shared from the end of a larger buffer
// does) is copied without reading past that row's pixels: the page after it is unreadable.
TEST(DrawryExporterCopies, ABufferEndingItsMemoryIsReadOnlyToItsLastPixel) {
    // Protection works on whole pages, so the page size is asked of the system and the buffer is
    // placed right against the border between two pages.
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    void* map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    // From here on, reading a single byte past the first page stops the test with a memory fault,
    // so an overrun cannot pass unnoticed.
    ASSERT_EQ(mprotect(static_cast<uint8_t*>(map) + page, page, PROT_NONE), 0);
    const uint64_t width = 4, height = 3, rowBytes = 64;
    uint8_t* end = static_cast<uint8_t*>(map) + page;
    // The last row takes only its pixels: 2 * 64 + 4 * 4 = 144 bytes up to the page's end. A copy
    // of three full rows would read 192 bytes, 48 of them in the protected page.
    uint8_t* base = end - ((height - 1) * rowBytes + width * 4);
    // Each byte holds its own offset, which stays below 144 and so never wraps.
    for (uint8_t* p = base; p < end; ++p) *p = uint8_t(p - base);
    Ref<VXImagePixelBuffer> buffer = VXImagePixelBuffer::makeWithFormatBaseAddress(
        VXPixelFormat::pixelFormatRGBA8(), base, nullptr, nullptr, rowBytes, width, height, false,
        VXGetIndexedColorSpace(2), nullptr);
    ASSERT_TRUE(buffer);
    Ref<DyImage> image = VXImagePixelBufferCreateDyImage(buffer.get());
    ASSERT_TRUE(image);
    // The last byte of the last pixel is at 2 * 64 + 16 - 1 = 143 and must hold 128 + 15 = 143.
    // The index also relies on the image keeping the row length of 64.
    EXPECT_EQ(image->pixels()[(height - 1) * rowBytes + width * 4 - 1], uint8_t((height - 1) * rowBytes + 15));
    // Both objects are released before the memory is unmapped, since the buffer points into it and
    // neither may touch it afterwards.
    buffer = nullptr;
    image = nullptr;
    munmap(map, 2 * page);
}
