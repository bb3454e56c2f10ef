/*
 * Runs the image buffer converters, and the row and pixel kernels beneath them, on small images
 * and compares the resulting bytes with expected ones. The expectations come from a known test
 * pattern, from arithmetic written out in the tests, from the floating-point kernel used as a
 * reference, or from an external decoder. CPU tests use a manager made without an OpenGL context;
 * GPU tests first require OpenGL, then build a context, a manager on it and a converter on the
 * manager, and read the texture back into a pixel buffer to compare it. Buffers may store their
 * rows in either order, so the tests separate memory rows, reached through the buffer's base
 * address, from image rows, reached through the test helper. The last test starts its own
 * executable again with a changed environment, because one process cannot show both driver
 * configurations.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <epoxy/gl.h>

#include "image/VXGLPixelConversion.h"
#include "image/VXImageBufferConverter.h"
#include "image/VXImageConversionSequence.h"
#include "image/VXImageManager.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXImageTextureBuffer.h"
#include "image/VXPixelFormat.h"
#include "render/VXZGLContext.h"
#include "tests/image/ImageTestPixels.h"
#include "tests/support/Exceptions.h"
#include "tests/support/GLTestSupport.h"

namespace {

using F = VXPixelFormat;

// Overrides nothing but the color matching answer, so whatever else a test sees from it is the
// behaviour inherited from the base class. It also gives the description test a class name that
// differs from the base.
class TMatchingConverter : public VXImageBufferConverter {
    KS_DECLARE_CLASS(TMatchingConverter)
public:
    explicit TMatchingConverter(VXImageManager* m) : VXImageBufferConverter(m) {}
    bool supportsColorMatching() const override { return true; }
};
KS_DEFINE_CLASS(TMatchingConverter, VXImageBufferConverter, nullptr)

Ref<VXImageManager> hostManager() { return VXImageManager::makeWithOpenGLContext(nullptr, nullptr); }

// A buffer of the format filled with the given bytes, row after row in memory order.
Ref<VXImagePixelBuffer> bufferWithBytes(VXPixelFormat* f, uint64_t w, uint64_t h, bool flipped,
                                        const std::vector<uint8_t>& bytes) {
    // The caller must supply at least h times the packed row size in bytes; a 6 by 5 buffer with
    // four bytes per pixel takes 120. The result is null when the buffer cannot be made or opened
    // for updating, so callers see a failed setup as a null reference.
    Ref<VXImagePixelBuffer> b = VXImagePixelBuffer::makeWithFormat(f, w, h, nullptr);
    if (!b || !b->beginUpdatePixels(flipped, nullptr)) return nullptr;
    uint64_t packed = f->packedBytesPerRowForWidth(w);
    // The address of each row is asked from the buffer instead of being computed, because rows in
    // a buffer can lie further apart than their packed size. Only the source vector is assumed to
    // be tightly packed.
    for (uint64_t y = 0; y < h; ++y) std::memcpy(b->baseAddressForSkippedRows(y, 0), &bytes[y * packed], packed);
    b->endUpdatePixels();
    return b;
}

// The inverse of bufferWithBytes: it drops whatever lies between the rows and keeps memory order
// whether or not the buffer is flipped. Two results can therefore be compared byte by byte even if
// their row strides differ.
std::vector<uint8_t> memoryBytes(const VXImagePixelBuffer* b) {
    uint64_t packed = b->pixelFormat()->packedBytesPerRowForWidth(b->pixelsWide());
    std::vector<uint8_t> out(packed * b->pixelsHigh());
    for (uint64_t y = 0; y < b->pixelsHigh(); ++y)
        std::memcpy(&out[y * packed], b->baseAddressForSkippedRows(y, 0), packed);
    return out;
}

// The generator's sequence is fixed by the C++ standard, so a seed gives the same bytes on every
// run and a failure can be repeated. Each byte is the low eight bits of one 32-bit draw.
std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(gen());
    return v;
}

TEST(ImageBufferConverters, CapabilitiesFollowTheContract) {
    Ref<VXImageManager> manager = hostManager();
    Ref<TMatchingConverter> matching = makeRef<TMatchingConverter>(manager.get());
    // These answers come from the base class: cropping and transformation are supported unless a
    // subclass says otherwise, no formats are offered, and creating a pixel buffer yields null.
    EXPECT_TRUE(matching->supportsCropping() && matching->supportsTransformation());
    EXPECT_TRUE(matching->supportedPixelBufferFormatsForFormat(F::pixelFormatRGBA8()).empty());
    EXPECT_FALSE(matching->createPixelBufferFromImageBuffer(nullptr, nullptr, nullptr, {}, nullptr, nullptr));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The address that follows the prefix changes from run to run and is left out.
    EXPECT_EQ(matching->description().rfind("<TMatchingConverter = 0x", 0), 0u);

    Ref<VXBasicImageBufferConverter> basic = VXBasicImageBufferConverter::make(manager.get());
    Ref<VXConverter_YUV422> yuv = VXConverter_YUV422::make(manager.get());
    Ref<VXConverter_XRGB> xrgb = VXConverter_XRGB::make(manager.get());
    struct Row {
        const VXImageBufferConverter* converter;
        bool crop, transform, match;
    };
    // The three flags stand in the order crop, transform, match. The false crop flag of the XRGB
    // converter matters later: its tests pass a small rectangle and still expect the whole source
    // back.
    for (const Row& r : {Row{basic.get(), true, false, false}, Row{yuv.get(), true, false, false},
                         Row{xrgb.get(), false, false, false}}) {
        SCOPED_TRACE(r.converter->className());
        EXPECT_EQ(r.converter->supportsCropping(), r.crop);
        EXPECT_EQ(r.converter->supportsTransformation(), r.transform);
        EXPECT_EQ(r.converter->supportsColorMatching(), r.match);
    }
    // The message names the base class although the factory of a subclass is called, so the null
    // check is expected to be shared and to keep this exact wording.
    EXPECT_EQ(reasonOf([] { VXBasicImageBufferConverter::make(nullptr); }),
              "-[VXImageBufferConverter initWithImageManager:]: Argument \"manager\" cannot be null");

    // Offered formats.
    EXPECT_EQ(basic->supportedPixelBufferFormatsForFormat(F::pixelFormatRGBAh()),
              std::vector<VXPixelFormat*>{F::pixelFormatRGBAh()});
    EXPECT_TRUE(basic->supportedTextureBufferFormatsForFormat(F::pixelFormatRGBA8()).empty());  // no GL context
    // Each source format has one partner with the same byte order, in which the ignored byte
    // becomes alpha. The comparison of whole vectors also proves that nothing else is offered.
    EXPECT_EQ(xrgb->supportedPixelBufferFormatsForFormat(F::pixelFormatXRGB8()),
              std::vector<VXPixelFormat*>{F::pixelFormatARGB8()});
    EXPECT_EQ(xrgb->supportedPixelBufferFormatsForFormat(F::pixelFormatRGBX8()),
              std::vector<VXPixelFormat*>{F::pixelFormatRGBA8()});
    EXPECT_TRUE(xrgb->supportedPixelBufferFormatsForFormat(F::pixelFormatBGRX8()).empty());
    // Vector equality fixes the order of the offers as well as their content. The two checks
    // together show that the converter works in both directions, from 4:2:2 to RGB layouts and
    // from BGRA8 back to either matrix.
    EXPECT_EQ(yuv->supportedPixelBufferFormatsForFormat(F::pixelFormat422YpCbCr8_709()),
              (std::vector<VXPixelFormat*>{F::pixelFormatXRGB8(), F::pixelFormatBGRX8(), F::pixelFormatARGB8(),
                                           F::pixelFormatBGRA8()}));
    EXPECT_EQ(yuv->supportedPixelBufferFormatsForFormat(F::pixelFormatBGRA8()),
              (std::vector<VXPixelFormat*>{F::pixelFormat422YpCbCr8_601(), F::pixelFormat422YpCbCr8_709()}));
    EXPECT_TRUE(yuv->supportedPixelBufferFormatsForFormat(F::pixelFormatRGBA8()).empty());
}

TEST(ImageBufferConverters, BasicConverterCropsWithoutCaching) {
    KsDictionary request{{"imageManager.hint.cachingMode", KsValue(2)}, {"other", KsValue("x")}};
    // The function must work on a copy: the returned dictionary carries -1 for the caching mode
    // and keeps the unrelated entry, while the caller's dictionary still reads 2 afterwards. A
    // null request is accepted and still yields the -1 hint.
    KsDictionary handed = VXBasicImageBufferConverter::uncachedOptions(&request);
    EXPECT_EQ(handed.findInt("imageManager.hint.cachingMode"), -1);
    EXPECT_EQ(handed.findString("other") ? *handed.findString("other") : "", "x");
    EXPECT_EQ(request.findInt("imageManager.hint.cachingMode"), 2);
    EXPECT_EQ(VXBasicImageBufferConverter::uncachedOptions(nullptr).findInt("imageManager.hint.cachingMode"), -1);

    Ref<VXImageManager> manager = hostManager();
    Ref<VXImagePixelBuffer> source = vxtest::makeTestImage(F::pixelFormatRGBA8(), 16, 8, false);
    // The request with caching mode 2 is passed on purpose, so the crop runs with options that the
    // converter has to replace.
    Ref<VXImagePixelBuffer> cut = VXBasicImageBufferConverter::make(manager.get())
                                      ->createPixelBufferFromImageBuffer(source.get(), F::pixelFormatRGBA8(), nullptr,
                                                                         DyRectMake(3, 2, 5, 4), nullptr, &request);
    ASSERT_TRUE(cut);
    ASSERT_EQ(cut->pixelsWide(), 5u);
    // Pixel (0, 0) of the cut must be source pixel (3, 2), and the last one, (4, 3), must be
    // source pixel (7, 5). Rows are fetched in image order, so the check does not depend on how
    // the result stores them.
    for (uint64_t y = 0; y < 4; ++y)
        for (uint64_t x = 0; x < 5; ++x)
            ASSERT_EQ(std::memcmp(vxtest::imageRow(cut.get(), y) + 4 * x,
                                  vxtest::pixelBytes(F::pixelFormatRGBA8(), x + 3, y + 2).data(), 4),
                      0);
}

TEST(ImageBufferConverters, XRGBSetsTheIgnoredChannelAndKeepsTheRowOrder) {
    Ref<VXImageManager> manager = hostManager();
    Ref<VXConverter_XRGB> xrgb = VXConverter_XRGB::make(manager.get());
    // The alpha member is the byte offset of the ignored channel within a pixel: 0 where it comes
    // first, 3 where it comes last.
    struct Case {
        VXPixelFormat *from, *to;
        int alpha;
        bool flipped;
    };
    for (const Case& c : {Case{F::pixelFormatXRGB8(), F::pixelFormatARGB8(), 0, true},
                          Case{F::pixelFormatRGBX8(), F::pixelFormatRGBA8(), 3, false}}) {
        SCOPED_TRACE(c.from->name());
        std::vector<uint8_t> bytes = randomBytes(6 * 5 * 4, 7);
        Ref<VXImagePixelBuffer> source = bufferWithBytes(c.from, 6, 5, c.flipped, bytes);
        // The rectangle asks for 2 by 2 pixels, but this converter does not support cropping. The
        // expected result is therefore the full 6 by 5 image, and whoever calls the converter has
        // to do the cutting.
        Ref<VXImagePixelBuffer> out = xrgb->createPixelBufferFromImageBuffer(source.get(), c.to, nullptr,
                                                                             DyRectMake(1, 1, 2, 2), nullptr, nullptr);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->pixelFormat(), c.to);
        EXPECT_EQ(out->isFlipped(), c.flipped);
        ASSERT_EQ(out->pixelsWide(), 6u);
        // The input bytes are random, so the ignored channel holds arbitrary values. For offset 0
        // the bytes 0, 4, 8 and so on must become 255, for offset 3 the bytes 3, 7, 11; all others
        // must pass unchanged and in the same memory row.
        std::vector<uint8_t> want = bytes;
        for (size_t p = 0; p < want.size(); p += 4) want[p + c.alpha] = 255;
        EXPECT_EQ(memoryBytes(out.get()), want);
        // A format it does not offer.
        EXPECT_FALSE(
            xrgb->createPixelBufferFromImageBuffer(source.get(), F::pixelFormatBGRA8(), nullptr, {}, nullptr, nullptr));
    }
}

// (Y, Cb, Cr) → (R, G, B) by both kernels and both matrices.
TEST(YUV422Conversion, VideoRangeEndsAndClamping) {
    // With both chroma values at 128 the chroma terms vanish, so both matrices must give the same
    // greys. Y 235 gives 219 * 1.164384, about 255. Y 255 would give about 278 and Y 0 about -19,
    // which have to be clamped to 255 and 0 rather than wrap around.
    struct Case {
        uint8_t y, cb, cr;
        uint8_t r, g, b;
    };
    for (int matrix = 0; matrix < 2; ++matrix) {
        for (const Case& c : {Case{16, 128, 128, 0, 0, 0}, Case{235, 128, 128, 255, 255, 255},
                              Case{0, 128, 128, 0, 0, 0}, Case{255, 128, 128, 255, 255, 255}}) {
            // Two pixels share four bytes in the order Cb, Y, Cr, Y, so these 16 bytes are four
            // pairs, or eight pixels.
            const uint8_t in[16] = {c.cb, c.y, c.cr, c.y, c.cb, c.y, c.cr, c.y,
                                    c.cb, c.y, c.cr, c.y, c.cb, c.y, c.cr, c.y};
            // Both kernels have the same signature, which lets one loop call them through a
            // pointer. The last argument selects the layout: true puts alpha first and then R, G,
            // B; false gives B, G, R and alpha last.
            for (auto kernel : {&detail::VXConvert422RowToRGB32Float, &detail::VXConvert422RowToRGB32Fixed}) {
                uint8_t argb[32], bgra[32];
                kernel(in, argb, 8, matrix, true);
                kernel(in, bgra, 8, matrix, false);
                for (int p = 0; p < 8; ++p) {
                    SCOPED_TRACE(testing::Message() << "matrix " << matrix << " Y " << int(c.y) << " pixel " << p);
                    EXPECT_EQ(argb[4 * p], 255);
                    EXPECT_EQ(argb[4 * p + 1], c.r);
                    EXPECT_EQ(argb[4 * p + 2], c.g);
                    EXPECT_EQ(argb[4 * p + 3], c.b);
                    EXPECT_EQ(bgra[4 * p], c.b);
                    EXPECT_EQ(bgra[4 * p + 2], c.r);
                    EXPECT_EQ(bgra[4 * p + 3], 255);
                }
            }
        }
        // White and black RGB give the video range ends with neutral chroma (rounded, not truncated).
        const uint8_t white[8] = {255, 255, 255, 255, 255, 255, 255, 255}, black[8] = {0, 0, 0, 255, 0, 0, 0, 255};
        uint8_t out[4];
        // Two RGB pixels of four bytes shrink to one four-byte pair. White has to land on Y 16 +
        // 219 = 235 and black on Y 16, with both chroma bytes at 128. These inputs read the same
        // in any color order, so the test concerns levels, not channel positions.
        detail::VXConvertRGB32RowTo422(white, out, 2, matrix, false);
        EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{128, 235, 128, 235}));
        detail::VXConvertRGB32RowTo422(black, out, 2, matrix, false);
        EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{128, 16, 128, 16}));
    }
}

TEST(YUV422Conversion, FixedAndFloatRulesAgreeWithinOneAndAlignedRowsUseBoth) {
    // 4096 pixels take two bytes each in 4:2:2 and four bytes each once converted, hence the
    // different sizes of the vectors.
    std::vector<uint8_t> in = randomBytes(4096 * 2, 11);
    std::vector<uint8_t> a(4096 * 4), b(4096 * 4);
    for (int matrix = 0; matrix < 2; ++matrix) {
        detail::VXConvert422RowToRGB32Float(in.data(), a.data(), 4096, matrix, true);
        detail::VXConvert422RowToRGB32Fixed(in.data(), b.data(), 4096, matrix, true);
        // Counts the bytes in which the kernels disagree. The tests further down tell by the
        // output which kernel handled a pixel, and that works only if the two rules do not always
        // coincide.
        int differ = 0;
        for (size_t i = 0; i < a.size(); ++i) {
            ASSERT_LE(std::abs(int(a[i]) - int(b[i])), 1) << i;
            differ += a[i] != b[i];
        }
        EXPECT_GT(differ, 0);  // the two rules are really different
    }
    // The fixed rule written out: 13-bit coefficients, the shift plus bit 12, clamped. The row is
    // long enough for every vector width and a scalar tail, in both matrices and both layouts.
    const double m[2][3][3] = {{{1.164384, 0, 1.596027}, {1.164384, -0.391762, -0.812968}, {1.164384, 2.017232, 0}},
                               {{1.164384, 0, 1.792741}, {1.164384, -0.213249, -0.532909}, {1.164384, 2.112402, 0}}};
    // The sum is 4122 pixels. Blocks of 16 leave 10 pixels over, and a block of 8 then leaves 2,
    // so a kernel that works in such blocks must also handle the remainder correctly.
    const size_t n = 4096 + 16 + 8 + 2;
    std::vector<uint8_t> words = randomBytes(n * 2, 12), got(n * 4);
    // Rewrites the first 64 bytes, which are 32 pixels. In every pair Cb becomes 0 and the first Y
    // becomes 255, while Cr and the second Y take spread values: byte 6 is 222, and byte 7 is 259
    // modulo 256, which is 3. Such extremes push sums past both ends of the output range.
    for (size_t i = 0; i < 64; ++i) words[i] = (i & 2) ? uint8_t(i * 37) : (i & 1 ? 255 : 0);  // clamped ends
    for (int matrix = 0; matrix < 2; ++matrix)
        for (bool argb : {false, true}) {
            SCOPED_TRACE(std::to_string(matrix) + (argb ? " ARGB" : " BGRA"));
            detail::VXConvert422RowToRGB32Fixed(words.data(), got.data(), n, matrix, argb);
            for (size_t p = 0; p < n; ++p) {
                // Integer division finds the pair and the remainder selects the Y inside it. Pixel
                // 5 belongs to the pair that starts at byte 8 and takes its Y from offset 3, which
                // is byte 11; its neighbour, pixel 4, shares the chroma and reads byte 9.
                const uint8_t* pair = &words[p / 2 * 4];
                int32_t y = int32_t(pair[p % 2 ? 3 : 1]) - 16, cb = int32_t(pair[0]) - 128, cr = int32_t(pair[2]) - 128;
                uint8_t want[3];
                for (int c = 0; c < 3; ++c) {
                    // Each coefficient is narrowed to float before it is scaled and rounded,
                    // because the last integer digit decides whether the comparison is exact. The
                    // luma factor becomes 1.164384 * 8192, rounded to 9539.
                    int32_t sum = int32_t(std::lround(float(m[matrix][c][0]) * 8192.0)) * y +
                                  int32_t(std::lround(float(m[matrix][c][1]) * 8192.0)) * cb +
                                  int32_t(std::lround(float(m[matrix][c][2]) * 8192.0)) * cr;
                    // Adding bit 12 after the shift rounds to the nearest integer. For Y 20 with
                    // neutral chroma the sum is 4 * 9539 = 38156; the shift gives 4, the remainder
                    // 5388 has bit 12 set, and the result is 5. Clamping comes last, so that
                    // negative and oversized sums do not wrap in the cast to a byte.
                    want[c] = uint8_t(std::clamp((sum >> 13) + ((sum >> 12) & 1), 0, 255));
                }
                const uint8_t* px = &got[4 * p];
                // The wanted values are held as R, G, B, so the BGRA expectation has to reverse
                // them and put the opaque alpha at the end.
                const std::vector<uint8_t> expected = argb ? std::vector<uint8_t>{255, want[0], want[1], want[2]}
                                                           : std::vector<uint8_t>{want[2], want[1], want[0], 255};
                ASSERT_EQ(std::vector<uint8_t>(px, px + 4), expected) << p;
            }
        }
    // A row of 10 pixels on aligned memory: 8 by the fixed rule, 2 by the floating rule. Find a row
    // where both rules differ in the first and in the last pixels, so that the split shows.
    alignas(16) uint8_t row[32], out[48], fixed[48], floating[48];
    // Ten pixels are 20 input bytes and 40 output bytes. The first 32 output bytes are the eight
    // pixels expected from the fixed rule, the next 8 are the two left for the floating rule. The
    // loop stops at the first seed for which the rules differ in both parts, leaving that row and
    // both of its conversions in the arrays.
    for (uint32_t seed = 0; seed < 10000; ++seed) {
        std::vector<uint8_t> r = randomBytes(20, seed);
        std::memcpy(row, r.data(), 20);
        detail::VXConvert422RowToRGB32Fixed(row, fixed, 10, 0, false);
        detail::VXConvert422RowToRGB32Float(row, floating, 10, 0, false);
        if (std::memcmp(fixed, floating, 32) != 0 && std::memcmp(fixed + 32, floating + 32, 8) != 0) break;
    }
    // If the rules agreed on the last two pixels, the comparison below could not tell which one
    // had produced them, so the test stops here instead of passing without meaning.
    ASSERT_NE(std::memcmp(fixed + 32, floating + 32, 8), 0);
    // The array is aligned to 16 bytes and both row sizes, 32 and 48, are multiples of 16. That is
    // the condition under which the split between the rules is expected.
    detail::VXConvert422RowToRGB32(row, 32, out, 48, 10, 0, false);
    EXPECT_EQ(std::memcmp(out, fixed, 32), 0);
    EXPECT_EQ(std::memcmp(out + 32, floating + 32, 8), 0);
    // Unaligned row bytes: the floating rule throughout.
    detail::VXConvert422RowToRGB32(row, 20, out, 48, 10, 0, false);
    // A source row size of 20 is not a multiple of 16, though the address itself is still aligned.
    // The comparison covers the 40 bytes of the ten pixels and leaves out the 8 spare bytes at the
    // end of the output row.
    EXPECT_EQ(std::memcmp(out, floating, 40), 0);
}

// Crops with odd origins convert the widened rectangle and cut out exactly the requested pixels.
TEST(YUV422Conversion, OddRectanglesCropTheRequestedPixels) {
    Ref<VXImageManager> manager = hostManager();
    Ref<VXConverter_YUV422> yuv = VXConverter_YUV422::make(manager.get());
    for (bool flipped : {false, true}) {
        // A different seed per row order keeps a result of the first round from matching the
        // second by chance.
        std::vector<uint8_t> bytes = randomBytes(12 * 9 * 2, flipped ? 3 : 4);
        Ref<VXImagePixelBuffer> source = bufferWithBytes(F::pixelFormat422YpCbCr8_601(), 12, 9, flipped, bytes);
        ASSERT_TRUE(source);
        // The reference: every memory row by the floating rule, which rows of these crops use (their
        // addresses are not 16-byte aligned, or they are shorter than eight pixels).
        std::vector<uint8_t> converted(12 * 9 * 4);
        // A source row is 12 * 2 = 24 bytes and a converted row 12 * 4 = 48 bytes. The reference
        // is built in memory order, without regard to the flip.
        for (uint64_t y = 0; y < 9; ++y)
            detail::VXConvert422RowToRGB32Float(&bytes[y * 24], &converted[y * 48], 12, 0, false);
        // Translates an image row into a memory row. In a flipped buffer they are the same;
        // otherwise the order is reversed, so image row 0 is memory row 8 of the nine.
        auto imageRowOfReference = [&](uint64_t y) { return &converted[(flipped ? y : 8 - y) * 48]; };
        // Two pixels share one chroma sample, so a crop that starts at an odd column begins in the
        // middle of a pair. The rectangle at x 5 with width 7 covers pixels 5 to 11, whose first
        // pair starts at pixel 4; that extra pixel must be converted but must not appear in the
        // result. The last rectangle starts on a pair boundary for contrast.
        for (DyRect r :
             {DyRectMake(1, 1, 3, 3), DyRectMake(3, 3, 3, 3), DyRectMake(5, 0, 7, 9), DyRectMake(2, 4, 4, 5)}) {
            SCOPED_TRACE(testing::Message() << KsStringFromRect(r) << (flipped ? " flipped" : ""));
            Ref<VXImagePixelBuffer> part = yuv->createPixelBufferFromImageBuffer(source.get(), F::pixelFormatBGRA8(),
                                                                                 nullptr, r, nullptr, nullptr);
            ASSERT_TRUE(part);
            // The result keeps the row order of the source. The comparison after it goes through
            // image rows, so it checks the vertical origin for both orders.
            EXPECT_EQ(part->isFlipped(), flipped);
            ASSERT_EQ(part->pixelsWide(), uint64_t(r.size.width));
            ASSERT_EQ(part->pixelsHigh(), uint64_t(r.size.height));
            for (uint64_t y = 0; y < part->pixelsHigh(); ++y)
                ASSERT_EQ(std::memcmp(vxtest::imageRow(part.get(), y),
                                      imageRowOfReference(y + uint64_t(r.origin.y)) + 4 * uint64_t(r.origin.x),
                                      part->pixelsWide() * 4),
                          0)
                    << "row " << y;
        }
    }
}

TEST(YUV422Conversion, RGBRoundTripStaysClose) {
    Ref<VXImageManager> manager = hostManager();
    Ref<VXConverter_YUV422> yuv = VXConverter_YUV422::make(manager.get());
    // Pairs of equal pixels, so that shared chroma loses nothing.
    std::vector<uint8_t> bytes = randomBytes(16 * 4 * 4, 5);
    // Copies each even pixel over its right neighbour, eight bytes per step. With equal pixels in
    // a pair it makes no difference how the two colors are combined into one chroma sample.
    for (size_t p = 0; p < bytes.size(); p += 8) std::memcpy(&bytes[p + 4], &bytes[p], 4);
    Ref<VXImagePixelBuffer> rgb = bufferWithBytes(F::pixelFormatARGB8(), 16, 4, false, bytes);
    Ref<VXImagePixelBuffer> video = yuv->createPixelBufferFromImageBuffer(rgb.get(), F::pixelFormat422YpCbCr8_709(),
                                                                          nullptr, rgb->boundsRect(), nullptr, nullptr);
    ASSERT_TRUE(video);
    Ref<VXImagePixelBuffer> back = yuv->createPixelBufferFromImageBuffer(video.get(), F::pixelFormatARGB8(), nullptr,
                                                                         video->boundsRect(), nullptr, nullptr);
    ASSERT_TRUE(back);
    std::vector<uint8_t> out = memoryBytes(back.get());
    // Byte 0 of each ARGB pixel is alpha. The 4:2:2 format cannot carry the random source alpha,
    // so the way back has to deliver 255 there; the color bytes are compared with the originals.
    for (size_t i = 0; i < out.size(); ++i) {
        if (i % 4 == 0) {
            EXPECT_EQ(out[i], 255);
            continue;
        }
        // Video range keeps about 220 levels of 256: at most a few steps of rounding.
        ASSERT_LE(std::abs(int(out[i]) - int(bytes[i])), 3) << i;
    }
}

// Decodes a 4:2:2 frame with the system's ffmpeg and compares with the converter's result.
TEST(YUV422Conversion, MatchesAReferenceDecoder) {
    const uint64_t w = 64, h = 16;
    // Chroma varies from row to row and pair to pair only smoothly along each row, so that any chroma
    // interpolation of the reference gives the values the pairs share.
    std::vector<uint8_t> frame(w * h * 2);
    std::mt19937 gen(99);
    for (uint64_t y = 0; y < h; ++y) {
        // One chroma pair is drawn per image row. The remainders keep values within the video
        // range: 16 + 224 = 240 is the highest chroma, and 16 + 219 = 235 is the highest luma.
        // With luma drawn separately for both pixels of a pair, an exchange of the two would show.
        auto cb = uint8_t(16 + gen() % 225), cr = uint8_t(16 + gen() % 225);
        for (uint64_t x = 0; x < w; x += 2) {
            uint8_t* p = &frame[(y * w + x) * 2];
            p[0] = cb, p[1] = uint8_t(16 + gen() % 220), p[2] = cr, p[3] = uint8_t(16 + gen() % 220);
        }
    }
    // mkdtemp writes the final name over the X characters, so the template must be a writable
    // array and not a pointer to a literal.
    char dir[] = "/tmp/vx422XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    std::string in = std::string(dir) + "/in.uyvy", out = std::string(dir) + "/out.bgra";
    // The stream is a temporary that is destroyed at the end of this statement. Its destructor
    // flushes and closes the file, so the decoder started below finds the complete frame.
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(frame.data()), std::streamsize(frame.size()));
    for (int matrix = 0; matrix < 2; ++matrix) {
        SCOPED_TRACE(matrix ? "709" : "601");
        // The frame has no header, so pixel format and size are given before the input. The filter
        // names the matrix under test and asks for video range in and full range out, which is the
        // mapping the converter performs; the remaining flags ask for accurate rounding, full
        // chroma and reproducible output.
        std::string command = "ffmpeg -nostdin -loglevel error -y -f rawvideo -pix_fmt uyvy422 -s " +
                              std::to_string(w) + "x" + std::to_string(h) + " -i " + in +
                              " -vf scale=in_color_matrix=" + (matrix ? "bt709" : "bt601") +
                              ":in_range=tv:out_range=pc:flags=accurate_rnd+full_chroma_int+bitexact -f rawvideo "
                              "-pix_fmt bgra " +
                              out;
        ASSERT_EQ(std::system(command.c_str()), 0) << command << " (ffmpeg is installed by scripts/install-deps.sh)";
        std::ifstream file(out, std::ios::binary);
        std::vector<uint8_t> reference((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // The size must be exact, here 64 * 16 * 4 = 4096 bytes, because the loop below indexes
        // both vectors with the same counter.
        ASSERT_EQ(reference.size(), w * h * 4);

        VXPixelFormat* format = matrix ? F::pixelFormat422YpCbCr8_709() : F::pixelFormat422YpCbCr8_601();
        // The frame is copied in and the result read out in memory order, which is also the order
        // of the rows in the decoder's file. No row needs to be turned around for the comparison.
        Ref<VXImagePixelBuffer> source = bufferWithBytes(format, w, h, true, frame);
        Ref<VXImageManager> manager = hostManager();
        Ref<VXImagePixelBuffer> ours =
            VXConverter_YUV422::make(manager.get())
                ->createPixelBufferFromImageBuffer(source.get(), F::pixelFormatBGRA8(), nullptr, source->boundsRect(),
                                                   nullptr, nullptr);
        ASSERT_TRUE(ours);
        std::vector<uint8_t> mine = memoryBytes(ours.get());
        int worst = 0;
        // Keeps the largest deviation of the whole frame and checks it once, so that a mismatch is
        // reported as one number instead of thousands of failures.
        for (size_t i = 0; i < mine.size(); ++i) worst = std::max(worst, std::abs(int(mine[i]) - int(reference[i])));
        EXPECT_LE(worst, 1);
    }
    // rmdir removes only an empty directory, so both files have to go first.
    std::remove(in.c_str());
    std::remove(out.c_str());
    rmdir(dir);
}

}  // namespace

namespace {

// The samples of a pixel as floats, R, G, B, A (alpha 1 where the layout has none).
std::vector<float> asFloats(VXPixelFormat* f, const uint8_t* pixel, uint32_t flags) {
    // Converts a single pixel, so both strides can be 0. A layout pair that the conversion does
    // not know gives an empty vector, which callers can tell from a real pixel with its four
    // samples.
    float out[4] = {0, 0, 0, 0};
    if (!VXGLConvertPixels(pixel, 0, f->openGLPixelFormat(), f->openGLPixelType(), out, 0, GL_RGBA, GL_FLOAT, 1, 1,
                           flags))
        return {};
    return {out[0], out[1], out[2], out[3]};
}

TEST(GLPixelConversion, EveryLayoutPairOfTheFormatTable) {
    std::vector<VXPixelFormat*> formats;
    // Takes only formats marked for OpenGL whose layout the conversion knows. Fixing the count
    // afterwards makes a format added to or lost from the table noticeable, since a shorter list
    // would otherwise just test fewer pairs.
    for (VXPixelFormat* f : F::allPixelFormats())
        if (f->hasCompatibility(kVXPixelFormatCompatibility_OpenGL) &&
            VXGLPixelLayoutIsKnown(f->openGLPixelFormat(), f->openGLPixelType()))
            formats.push_back(f);
    ASSERT_EQ(formats.size(), 17u);  // the OpenGL rows of the table but the 4:2:2 layouts
    for (VXPixelFormat* from : formats) {
        for (VXPixelFormat* to : formats) {
            // Pairs with different color models are left out, so an intensity format is compared
            // with intensity formats only.
            if (from->pixelColorModel() != to->pixelColorModel()) continue;
            SCOPED_TRACE(from->name() + " -> " + to->name());
            const uint64_t fp = from->bitsPerBlock() / 8, tp = to->bitsPerBlock() / 8;
            // Opaque alpha has to be requested by the caller. The flag is set just when the source
            // has no alpha and the destination has one; in the other combinations alpha is either
            // copied or absent.
            const uint32_t flags = from->pixelAlpha() == kVXPixelAlpha_None && to->pixelAlpha() != kVXPixelAlpha_None
                                       ? kVXGLConvertOpaqueAlpha
                                       : 0;
            for (uint64_t x = 0; x < 16; ++x) {
                std::vector<uint8_t> in = vxtest::pixelBytes(from, x, 3);
                std::vector<uint8_t> out(tp);
                ASSERT_TRUE(VXGLConvertPixels(in.data(), int64_t(fp), from->openGLPixelFormat(),
                                              from->openGLPixelType(), out.data(), int64_t(tp), to->openGLPixelFormat(),
                                              to->openGLPixelType(), 1, 1, flags));
                // Both sides are widened to floats by the same function, which makes formats of
                // different depth comparable. The source is read with the flags of the conversion
                // so that its missing alpha also counts as 1; the result is read without them, so
                // its stored alpha is seen as it is.
                std::vector<float> want = asFloats(from, in.data(), flags), got = asFloats(to, out.data(), 0);
                const bool integer = to->pixelType() == kVXPixelType_Integer;
                // The distance between neighbouring values of an integer format. Rounding to
                // nearest may miss the true value by half of it, about 0.00196 for eight bits.
                const double step = to->openGLPixelType() == GL_UNSIGNED_SHORT ? 1.0 / 65535 : 1.0 / 255;
                const int channels = to->pixelColorModel() == kVXPixelColorModel_Intensity ? 1 : 3;
                for (int c = 0; c < 4; ++c) {
                    // Alpha is not compared when the destination has none, nor for intensity
                    // formats.
                    if (c == 3 && (to->pixelAlpha() == kVXPixelAlpha_None || channels == 1)) continue;
                    if (c == 3 && from->pixelAlpha() == kVXPixelAlpha_None) {
                        EXPECT_EQ(got[3], 1.0f);  // made opaque
                        continue;
                    }
                    double w = want[size_t(c)], g = got[size_t(c)];
                    // The tolerance follows the destination. Integer formats clamp to 0 to 1 and
                    // may be off by half a step; half floats keep ten fraction bits, so their
                    // error grows with the value; full floats must carry the sample over
                    // unchanged, including values beyond 1.
                    if (integer)
                        EXPECT_NEAR(g, std::clamp(w, 0.0, 1.0), step / 2 + 1e-6) << c;
                    else if (to->openGLPixelType() == GL_HALF_FLOAT)
                        EXPECT_NEAR(g, w, std::fabs(w) / 1024 + 1e-7) << c;
                    else
                        EXPECT_EQ(g, w) << c;
                }
            }
        }
    }
    EXPECT_FALSE(VXGLPixelLayoutIsKnown(GL_BGRA, GL_FLOAT));
    uint8_t b[4];
    EXPECT_FALSE(VXGLConvertPixels(b, 4, GL_RGBA, GL_UNSIGNED_BYTE, b, 4, 0x1907, GL_UNSIGNED_INT_8_8_8_8, 1, 1, 0));
    // Halves: exact values, rounding to even, overflow, below the smallest normal.
    EXPECT_EQ(VXFloatToHalf(1.0f), 0x3C00);
    // -2.5 is -1.25 * 2: the sign bit gives 0x8000, the biased exponent 16 gives 0x4000, and the
    // fraction 0.25 * 1024 = 256 gives 0x0100, together 0xC100.
    EXPECT_EQ(VXFloatToHalf(-2.5f), 0xC100);
    // 65520 lies halfway between 65504, the largest finite half, and 65536, the next step, which
    // has no finite representation. Rounding the tie to even therefore ends at infinity.
    EXPECT_EQ(VXFloatToHalf(65520.0f), 0x7C00);
    EXPECT_EQ(VXFloatToHalf(1.0f + 1.0f / 2048), 0x3C00);  // a tie goes to even
    // This value is 2 to the power of -24, the smallest subnormal half, and it must survive the
    // trip there and back instead of being flushed to zero.
    EXPECT_EQ(VXHalfToFloat(VXFloatToHalf(5.9604645e-8f)), 5.9604645e-8f);
    EXPECT_EQ(VXHalfToFloat(0x7BFF), 65504.0f);
}

// Rows of a source in image order read with a negative stride land in memory order.
TEST(GLPixelConversion, NegativeStridesReadRowsUpwards) {
    const uint8_t rows[3][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
    uint8_t out[3][4];
    // The source pointer is the last row and each step goes back four bytes, so rows are read in
    // the order 2, 1, 0. The first output row comes from 9, 10, 11, 12 and becomes 11, 10, 9, 12
    // when red and blue change places.
    ASSERT_TRUE(VXGLConvertPixels(rows[2], -4, GL_RGBA, GL_UNSIGNED_INT_8_8_8_8_REV, out, 4, GL_BGRA,
                                  GL_UNSIGNED_INT_8_8_8_8_REV, 1, 3, 0));
    EXPECT_EQ(std::vector<uint8_t>(out[0], out[0] + 4), (std::vector<uint8_t>{11, 10, 9, 12}));
    EXPECT_EQ(std::vector<uint8_t>(out[2], out[2] + 4), (std::vector<uint8_t>{3, 2, 1, 4}));
}

TEST(GLPixelConversion, ConverterCutsClippedRectanglesOfEitherRowOrder) {
    Ref<VXImageManager> manager = hostManager();
    Ref<VXConverter_PixmorphLib> pixmorph = VXConverter_PixmorphLib::make(manager.get());
    std::vector<VXPixelFormat*> offered = pixmorph->supportedPixelBufferFormatsForFormat(F::pixelFormatRGBA8());
    // The offers are searched rather than compared as a whole, so formats may be added to the
    // list. What must hold is that BGRA8 is there and that neither the 4:2:2 nor the intensity
    // format is.
    EXPECT_NE(std::find(offered.begin(), offered.end(), F::pixelFormatBGRA8()), offered.end());
    EXPECT_EQ(std::find(offered.begin(), offered.end(), F::pixelFormat422YpCbCr8_601()), offered.end());
    EXPECT_EQ(std::find(offered.begin(), offered.end(), F::pixelFormatI8()), offered.end());
    EXPECT_TRUE(pixmorph->supportedPixelBufferFormatsForFormat(F::pixelFormat422YpCbCr8_601()).empty());

    for (bool flipped : {false, true}) {
        Ref<VXImagePixelBuffer> source = vxtest::makeTestImage(F::pixelFormatRGBA8(), 10, 7, flipped);
        // The last two rectangles reach over the edges of the 10 by 7 image. For origin (-2, -1)
        // the result pixel (2, 1) is the first to show the source, namely its pixel (0, 0); for
        // origin (8, 5) only the 2 by 2 corner up to (9, 6) is covered.
        for (DyRect r : {DyRectMake(0, 0, 10, 7), DyRectMake(2, 1, 3, 2), DyRectMake(6, 4, 4, 3),
                         DyRectMake(-2, -1, 5, 4), DyRectMake(8, 5, 4, 4)}) {
            SCOPED_TRACE(testing::Message() << KsStringFromRect(r) << (flipped ? " flipped" : ""));
            Ref<VXImagePixelBuffer> out = pixmorph->createPixelBufferFromImageBuffer(
                source.get(), F::pixelFormatBGRA8(), nullptr, r, nullptr, nullptr);
            ASSERT_TRUE(out);
            // The result has its rows in the unflipped order whatever the order of the source,
            // unlike the results of the XRGB and 4:2:2 converters.
            EXPECT_FALSE(out->isFlipped());
            for (uint64_t y = 0; y < uint64_t(r.size.height); ++y) {
                for (uint64_t x = 0; x < uint64_t(r.size.width); ++x) {
                    // Signed arithmetic is needed because a negative origin gives coordinates
                    // below 0; unsigned values would wrap to huge numbers.
                    int64_t sx = int64_t(x) + int64_t(r.origin.x), sy = int64_t(y) + int64_t(r.origin.y);
                    const uint8_t* got = vxtest::imageRow(out.get(), y) + 4 * x;
                    // Pixels outside the source are expected as four zero bytes, so the result
                    // keeps the requested size and does not shrink to the overlap.
                    std::vector<uint8_t> want(4, 0);
                    if (sx >= 0 && sy >= 0 && sx < 10 && sy < 7) {
                        std::vector<uint8_t> rgba =
                            vxtest::pixelBytes(F::pixelFormatRGBA8(), uint64_t(sx), uint64_t(sy));
                        want = {rgba[2], rgba[1], rgba[0], rgba[3]};
                    }
                    ASSERT_EQ(std::vector<uint8_t>(got, got + 4), want) << x << "," << y;
                }
            }
        }
    }

    // RGBA8 → BGRA8 is planned through it.
    Ref<VXImageConversionSequence> s = VXImageConversionSequence::make(
        manager->_converters(), true, 0, F::pixelFormatRGBA8(), nullptr, 0, F::pixelFormatBGRA8(), nullptr, 0);
    ASSERT_TRUE(s);
    // A single step proves that the planner found the direct conversion and did not chain others
    // through an intermediate format.
    ASSERT_EQ(s->steps().size(), 1u);
    EXPECT_TRUE(ksCast<VXConverter_PixmorphLib>(s->steps()[0].converter.get()));
}

}  // namespace

namespace {

// The GPU path draws with a fragment program on llvmpipe and matches the CPU rule within one.
TEST(YUV422Conversion, FragmentProgramMatchesTheCPUPath) {
    VX_ASSERT_GL_AVAILABLE();
    Ref<VXZGLContext> root = VXZGLContext::createUniqueContextWithOptions(nullptr);
    ASSERT_TRUE(root);
    Ref<VXImageManager> manager = VXImageManager::makeWithOpenGLContext(root.get(), nullptr);
    Ref<VXConverter_YUV422> yuv = VXConverter_YUV422::make(manager.get());
    // The comparison is about the fragment program, so a context that cannot run one must stop the
    // test.
    ASSERT_TRUE(manager->openGLContextForCurrentThread()->isProgrammable());
    // Fewer formats are offered for textures than for pixel buffers: both layouts that start with
    // blue, but neither that starts with alpha or an ignored byte.
    EXPECT_EQ(yuv->supportedTextureBufferFormatsForFormat(F::pixelFormat422YpCbCr8_709()),
              (std::vector<VXPixelFormat*>{F::pixelFormatBGRX8(), F::pixelFormatBGRA8()}));
    const uint64_t w = 32, h = 6;
    for (VXPixelFormat* format : {F::pixelFormat422YpCbCr8_601(), F::pixelFormat422YpCbCr8_709()}) {
        SCOPED_TRACE(format->name());
        std::vector<uint8_t> bytes = randomBytes(w * h * 2, 21);
        Ref<VXImagePixelBuffer> source = bufferWithBytes(format, w, h, false, bytes);
        // The second rectangle starts at the odd column 3 and ends within the image, so the
        // program has to select the right half of a chroma pair and respect the offset in both
        // directions.
        for (DyRect r : {DyRectMake(0, 0, 32, 6), DyRectMake(3, 1, 9, 4)}) {
            SCOPED_TRACE(KsStringFromRect(r));
            Ref<VXImageTextureBuffer> texture = yuv->createTextureBufferFromImageBuffer(
                source.get(), F::pixelFormatBGRA8(), 0x84F5, nullptr, r, nullptr, nullptr);
            ASSERT_TRUE(texture);
            ASSERT_EQ(texture->pixelsWide(), uint64_t(r.size.width));
            // A texture cannot be inspected directly, so its pixels are first read back through
            // the manager. The CPU result is then made from the same source and rectangle.
            Ref<VXImagePixelBuffer> gpu =
                manager->createPixelBufferFromTextureBuffer(texture.get(), texture->boundsRect(), nullptr);
            ASSERT_TRUE(gpu);
            Ref<VXImagePixelBuffer> cpu = yuv->createPixelBufferFromImageBuffer(source.get(), F::pixelFormatBGRA8(),
                                                                                nullptr, r, nullptr, nullptr);
            ASSERT_TRUE(cpu);
            int worst = 0;
            // Rows are compared in image order, so the two buffers may store them differently. A
            // deviation of one is allowed because the two paths can round differently.
            for (uint64_t y = 0; y < cpu->pixelsHigh(); ++y)
                for (uint64_t i = 0; i < cpu->pixelsWide() * 4; ++i)
                    worst = std::max(worst, std::abs(int(vxtest::imageRow(gpu.get(), y)[i]) -
                                                     int(vxtest::imageRow(cpu.get(), y)[i])));
            EXPECT_LE(worst, 1);
        }
    }
}

}  // namespace

namespace {

TEST(OpenGLConverter, DrawsWithTransformationAndCrop) {
    VX_ASSERT_GL_AVAILABLE();
    Ref<VXZGLContext> root = VXZGLContext::createUniqueContextWithOptions(nullptr);
    ASSERT_TRUE(root);
    Ref<VXImageManager> manager = VXImageManager::makeWithOpenGLContext(root.get(), nullptr);
    Ref<VXConverter_OpenGL> gl = VXConverter_OpenGL::make(manager.get());
    EXPECT_TRUE(gl->supportsTransformation() && gl->supportsCropping() && !gl->supportsColorMatching());
    EXPECT_FALSE(gl->supportedTextureBufferFormatsForFormat(F::pixelFormatRGBA8()).empty());
    Ref<VXImagePixelBuffer> source = vxtest::makeTestImage(F::pixelFormatRGBA8(), 8, 6, false);
    struct Case {
        VXAffineTransform t;
        bool transformed;
        DyRect rect;
    };
    // The first case crops without a transformation and passes a null pointer for it. The second
    // moves the image by (2, 1) and asks for a 10 by 8 area, larger than the 8 by 6 source, so
    // that a border stays uncovered.
    for (const Case& c : {Case{{}, false, DyRectMake(2, 1, 4, 3)},
                          Case{VXAffineTransform::translation(2, 1), true, DyRectMake(0, 0, 10, 8)}}) {
        SCOPED_TRACE(KsStringFromRect(c.rect));
        Ref<VXImageTextureBuffer> texture = gl->createTextureBufferFromImageBuffer(
            source.get(), F::pixelFormatBGRA8(), 0x84F5, c.transformed ? &c.t : nullptr, c.rect, nullptr, nullptr);
        ASSERT_TRUE(texture);
        Ref<VXImagePixelBuffer> out =
            manager->createPixelBufferFromTextureBuffer(texture.get(), texture->boundsRect(), nullptr);
        ASSERT_TRUE(out);
        for (uint64_t y = 0; y < out->pixelsHigh(); ++y)
            for (uint64_t x = 0; x < out->pixelsWide(); ++x) {
                // The result's pixel (x, y) shows the image point (x + rect.x, y + rect.y), which the
                // transformation took from the source pixel at that point minus its translation.
                int64_t sx = int64_t(x) + int64_t(c.rect.origin.x) - int64_t(c.t.tX);
                int64_t sy = int64_t(y) + int64_t(c.rect.origin.y) - int64_t(c.t.tY);
                // In the second case result pixel (0, 0) maps to source (-2, -1) and must stay
                // zero in all four channels, while (2, 1) shows source (0, 0) and (9, 6) shows
                // source (7, 5). The translation is a whole number of pixels, so the drawn values
                // are expected to be exact.
                std::vector<uint8_t> want(4, 0);
                if (sx >= 0 && sy >= 0 && sx < 8 && sy < 6) {
                    std::vector<uint8_t> rgba = vxtest::pixelBytes(F::pixelFormatRGBA8(), uint64_t(sx), uint64_t(sy));
                    want = {rgba[2], rgba[1], rgba[0], rgba[3]};
                }
                const uint8_t* got = vxtest::imageRow(out.get(), y) + 4 * x;
                ASSERT_EQ(std::vector<uint8_t>(got, got + 4), want) << x << "," << y;
            }
    }
}

}  // namespace

namespace {

// The BGRA8 bytes the GPU gives back for pixel (x, y) of `b`.
std::vector<uint8_t> readBackBGRA(VXImageManager* manager, VXImageTextureBuffer* texture, uint64_t x, uint64_t y) {
    // Reads back the whole texture for a single pixel, which is affordable only for the tiny
    // images used here. A failed read gives an empty vector, so the comparison in the caller fails
    // instead of touching a null buffer.
    Ref<VXImagePixelBuffer> out = manager->createPixelBufferFromTextureBuffer(texture, texture->boundsRect(), nullptr);
    if (!out) return {};
    const uint8_t* p = vxtest::imageRow(out.get(), y) + 4 * x;
    return std::vector<uint8_t>(p, p + 4);
}

// The test image in an X format with its ignored byte set to 0x20, so that an alpha taken from
// it shows.
Ref<VXImagePixelBuffer> xImage(VXPixelFormat* f, uint64_t w, uint64_t h, bool flipped) {
    Ref<VXImagePixelBuffer> b = vxtest::makeTestImage(f, w, h, flipped);
    // The ignored byte comes first in XRGB8 and last in the other format the test passes in. The
    // marking goes through memory rows, which reaches the whole image in either row order.
    const int x = f == F::pixelFormatXRGB8() ? 0 : 3;
    for (uint64_t row = 0; row < h; ++row)
        for (uint64_t i = 0; i < w; ++i)
            static_cast<uint8_t*>(b->baseAddressForSkippedRows(row, 0))[4 * i + uint64_t(x)] = 0x20;
    return b;
}

TEST(ImageBufferConverters, XRGBTexturesDrawOpaqueBGRA) {
    VX_ASSERT_GL_AVAILABLE();
    Ref<VXZGLContext> root = VXZGLContext::createUniqueContextWithOptions(nullptr);
    ASSERT_TRUE(root);
    EXPECT_TRUE(VXConverter_XRGB::make(hostManager().get())
                    ->supportedTextureBufferFormatsForFormat(F::pixelFormatXRGB8())
                    .empty());  // no GL context
    Ref<VXImageManager> manager = VXImageManager::makeWithOpenGLContext(root.get(), nullptr);
    Ref<VXConverter_XRGB> xrgb = VXConverter_XRGB::make(manager.get());
    EXPECT_TRUE(xrgb->supportedTextureBufferFormatsForFormat(F::pixelFormatBGRX8()).empty());
    // Odd dimensions show mistakes in row size or in turning the rows that an even or square image
    // could hide.
    const uint64_t w = 7, h = 5;
    struct Case {
        VXPixelFormat* from;
        int r, g, b;  // byte offsets in the source pixel
        bool flipped, asTexture;
        uint32_t target;
    };
    // The four cases vary the format, the row order, whether the source is a pixel buffer or
    // already a texture, and the requested target. A target of 0 leaves the choice to the
    // converter, which is expected to give 0x84F5.
    for (const Case& c : {Case{F::pixelFormatXRGB8(), 1, 2, 3, false, false, 0x84F5},
                          Case{F::pixelFormatXRGB8(), 1, 2, 3, true, true, GL_TEXTURE_2D},
                          Case{F::pixelFormatRGBX8(), 0, 1, 2, true, false, GL_TEXTURE_2D},
                          Case{F::pixelFormatRGBX8(), 0, 1, 2, false, true, 0}}) {
        SCOPED_TRACE(std::string(c.from->name()) + (c.flipped ? " flipped" : "") + (c.asTexture ? " texture" : ""));
        EXPECT_EQ(xrgb->supportedTextureBufferFormatsForFormat(c.from),
                  std::vector<VXPixelFormat*>{F::pixelFormatBGRA8()});
        Ref<VXImagePixelBuffer> pixels = xImage(c.from, w, h, c.flipped);
        Ref<VXImageBuffer> source = pixels;
        if (c.asTexture) {
            source = manager->createTextureBufferFromPixelBuffer(pixels.get(), 0x84F5, pixels->boundsRect(), nullptr);
            ASSERT_TRUE(source);
        }
        // Textures are offered in BGRA8 only. RGBA8, which the same converter produces as a pixel
        // buffer from RGBX8, has to be refused here.
        EXPECT_FALSE(xrgb->createTextureBufferFromImageBuffer(source.get(), F::pixelFormatRGBA8(), c.target, nullptr,
                                                              DyRectMake(0, 0, w, h), nullptr, nullptr));
        Ref<VXImageTextureBuffer> texture = xrgb->createTextureBufferFromImageBuffer(
            source.get(), F::pixelFormatBGRA8(), c.target, nullptr, DyRectMake(1, 1, 2, 2), nullptr, nullptr);
        ASSERT_TRUE(texture);
        EXPECT_EQ(texture->pixelFormat(), F::pixelFormatBGRA8());
        EXPECT_EQ(texture->target(), c.target ? c.target : 0x84F5u);
        ASSERT_EQ(texture->pixelsWide(), w);  // the whole source, whatever the rectangle
        ASSERT_EQ(texture->pixelsHigh(), h);
        Ref<VXImagePixelBuffer> out =
            manager->createPixelBufferFromTextureBuffer(texture.get(), texture->boundsRect(), nullptr);
        ASSERT_TRUE(out);
        for (uint64_t y = 0; y < h; ++y)
            for (uint64_t x = 0; x < w; ++x) {
                const uint8_t* s = vxtest::imageRow(pixels.get(), y) + 4 * x;
                const uint8_t* got = vxtest::imageRow(out.get(), y) + 4 * x;
                // The offsets of the case pick the colors out of the source pixel. For XRGB8 the
                // bytes 0x20, R, G, B must come back as B, G, R, 255; a 0x20 in the last place
                // would mean that the ignored byte had been used as alpha.
                std::vector<uint8_t> want = {s[c.b], s[c.g], s[c.r], 255};
                ASSERT_EQ(std::vector<uint8_t>(got, got + 4), want) << x << "," << y;
            }
    }
}

// A texture under another format shares its name and pixels, keeps its source alive, and is cut
// or moved to another target by the manager when asked.
TEST(YUV422Conversion, RelabelledTexturesShareTheSourcePixels) {
    VX_ASSERT_GL_AVAILABLE();
    Ref<VXZGLContext> root = VXZGLContext::createUniqueContextWithOptions(nullptr);
    ASSERT_TRUE(root);
    Ref<VXImageManager> manager = VXImageManager::makeWithOpenGLContext(root.get(), nullptr);
    Ref<VXConverter_YUV422> yuv = VXConverter_YUV422::make(manager.get());
    // BT.601 textures are relabelled on any context, so they are offered on any.
    EXPECT_EQ(yuv->supportedTextureBufferFormatsForFormat(F::pixelFormat422YpCbCr8_601()),
              (std::vector<VXPixelFormat*>{F::pixelFormatBGRX8(), F::pixelFormatBGRA8()}));
    EXPECT_TRUE(VXConverter_YUV422::make(hostManager().get())
                    ->supportedTextureBufferFormatsForFormat(F::pixelFormat422YpCbCr8_601())
                    .empty());
    const uint64_t w = 8, h = 6;
    Ref<VXImagePixelBuffer> pixels = vxtest::makeTestImage(F::pixelFormatRGBA8(), w, h, false);
    // Relabelling keeps the very texture only if neither the area nor the target changes. An empty
    // rectangle stands for the whole image and target 0 for the present target, so the second case
    // still shares; a real crop or another target needs a new texture.
    struct Case {
        DyRect rect;
        uint32_t target;
        bool same;  // the very texture, relabelled
    };
    for (const Case& c :
         {Case{DyRectMake(0, 0, 8, 6), 0x84F5, true}, Case{DyRectMake(0, 0, 0, 0), 0, true},
          Case{DyRectMake(2, 1, 4, 3), 0x84F5, false}, Case{DyRectMake(0, 0, 8, 6), GL_TEXTURE_2D, false}}) {
        SCOPED_TRACE(KsStringFromRect(c.rect) + " target " + std::to_string(c.target));
        Ref<VXImageTextureBuffer> source =
            manager->createTextureBufferFromPixelBuffer(pixels.get(), 0x84F5, pixels->boundsRect(), nullptr);
        ASSERT_TRUE(source);
        // The name is stored now because the source reference is given up before the names are
        // compared.
        const uint32_t name = source->name();
        Ref<VXImageTextureBuffer> relabelled = detail::VXRelabelTextureBuffer(
            manager.get(), source.get(), F::pixelFormatBGRA8(), c.target, c.rect, nullptr);
        // Dropping the last reference held here is the point of the test: if the relabelled
        // texture did not keep its source alive, the pixels read below could already be gone.
        source = nullptr;  // the relabelled texture holds it
        ASSERT_TRUE(relabelled);
        EXPECT_EQ(relabelled->pixelFormat(), F::pixelFormatBGRA8());
        EXPECT_EQ(relabelled->name() == name, c.same);
        EXPECT_EQ(relabelled->target(), c.target ? c.target : 0x84F5u);
        const DyRect r = DyRectIsEmpty(c.rect) ? DyRectMake(0, 0, double(w), double(h)) : c.rect;
        ASSERT_EQ(relabelled->pixelsWide(), uint64_t(r.size.width));
        ASSERT_EQ(relabelled->pixelsHigh(), uint64_t(r.size.height));
        for (uint64_t y = 0; y < relabelled->pixelsHigh(); ++y)
            for (uint64_t x = 0; x < relabelled->pixelsWide(); ++x) {
                // The texture was filled from RGBA8 and is read as BGRA8. The expected bytes have
                // red and blue exchanged, because the colors must stay the same under the new
                // label while their order in memory follows the format.
                std::vector<uint8_t> rgba =
                    vxtest::pixelBytes(F::pixelFormatRGBA8(), x + uint64_t(r.origin.x), y + uint64_t(r.origin.y));
                ASSERT_EQ(readBackBGRA(manager.get(), relabelled.get(), x, y),
                          (std::vector<uint8_t>{rgba[2], rgba[1], rgba[0], rgba[3]}))
                    << x << "," << y;
            }
    }
    // A 4:2:2 pixel buffer still takes the fragment program on a programmable context.
    Ref<VXImagePixelBuffer> frame =
        bufferWithBytes(F::pixelFormat422YpCbCr8_601(), 4, 2, false,
                        {128, 235, 128, 16, 128, 16, 128, 235, 128, 235, 128, 235, 128, 16, 128, 16});
    Ref<VXImageTextureBuffer> converted = yuv->createTextureBufferFromImageBuffer(
        frame.get(), F::pixelFormatBGRA8(), 0x84F5, nullptr, frame->boundsRect(), nullptr, nullptr);
    ASSERT_TRUE(converted);
    // The buffer is not flipped, so image row 1 of the two rows is memory row 0. Its first pair
    // holds Y 235 and Y 16, giving white and then black. Image row 0 starts with two white pixels,
    // so mixed-up rows would show at the second pixel.
    EXPECT_EQ(readBackBGRA(manager.get(), converted.get(), 0, 1), (std::vector<uint8_t>{255, 255, 255, 255}));
    EXPECT_EQ(readBackBGRA(manager.get(), converted.get(), 1, 1), (std::vector<uint8_t>{0, 0, 0, 255}));
}

}  // namespace

namespace {

// On a context without fragment programs only BT.601 sources are offered, and they are relabelled
// rather than drawn with the program. The test runs itself again in a child whose OpenGL has the
// extension switched off (the driver reads the switch once per process).
TEST(YUV422Conversion, ContextsWithoutFragmentProgramsRelabel) {
    VX_ASSERT_GL_AVAILABLE();
    // This variable tells the two runs of the test apart: without it the process is the parent and
    // starts the child, with it the process carries out the actual checks. It also stops the child
    // from starting another one.
    const char* const kChild = "VX_TEST_WITHOUT_FRAGMENT_PROGRAMS";
    if (!getenv(kChild)) {
        // Everything the child needs is made before the fork: it only executes.
        std::vector<std::string> env = {std::string(kChild) + "=1", "MESA_EXTENSION_OVERRIDE=-GL_ARB_fragment_program"};
        // An override inherited from the surrounding environment is left out, since the list would
        // otherwise hold two entries with the same name. The count 24 is the length of the name
        // including the equals sign.
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "MESA_EXTENSION_OVERRIDE=", 24) != 0) env.emplace_back(*e);
        std::vector<char*> envp;
        // The pointers refer to the strings inside env, so that vector must neither grow nor be
        // destroyed before execve has used them. The null pointer added last marks the end of the
        // list.
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        // The filter limits the child to this one test, so its exit status speaks for nothing
        // else.
        std::string filter = "--gtest_filter=YUV422Conversion.ContextsWithoutFragmentProgramsRelabel";
        char* argv[] = {const_cast<char*>("image_tests"), filter.data(), nullptr};
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // execve returns only if it fails. /proc/self/exe is the running executable itself, so
            // the child needs no path and does not depend on the working directory.
            execve("/proc/self/exe", argv, envp.data());
            // _exit leaves at once, without the exit handlers and stream flushes that the fork
            // copied from the parent. The status 127 makes the parent's check fail if the program
            // could not be started.
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // The exit status can be read only if the child ended normally. A child killed by a
        // signal, for example after a crash in the driver, is caught here first.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the child run failed";
        // The parent ends here; everything below runs in the child.
        return;
    }
    Ref<VXZGLContext> root = VXZGLContext::createUniqueContextWithOptions(nullptr);
    ASSERT_TRUE(root);
    Ref<VXImageManager> manager = VXImageManager::makeWithOpenGLContext(root.get(), nullptr);
    // Makes sure that the override took effect. On a context that still had fragment programs the
    // checks below would describe the wrong configuration.
    ASSERT_FALSE(manager->openGLContextForCurrentThread()->isProgrammable());
    Ref<VXConverter_YUV422> yuv = VXConverter_YUV422::make(manager.get());
    // BT.709 sources depend on the fragment program, so nothing can be offered for them, whereas
    // the BT.601 offer is the same as on a programmable context.
    EXPECT_TRUE(yuv->supportedTextureBufferFormatsForFormat(F::pixelFormat422YpCbCr8_709()).empty());
    EXPECT_EQ(yuv->supportedTextureBufferFormatsForFormat(F::pixelFormat422YpCbCr8_601()),
              (std::vector<VXPixelFormat*>{F::pixelFormatBGRX8(), F::pixelFormatBGRA8()}));
    // A 4:2:2 pixel buffer has no texture of its own format to relabel: no result, and the
    // program is never made.
    Ref<VXImagePixelBuffer> frame =
        bufferWithBytes(F::pixelFormat422YpCbCr8_601(), 4, 2, false, std::vector<uint8_t>(16, 128));
    EXPECT_FALSE(yuv->createTextureBufferFromImageBuffer(frame.get(), F::pixelFormatBGRA8(), 0x84F5, nullptr,
                                                         frame->boundsRect(), nullptr, nullptr));
}

}  // namespace
