/*
 * Drives the image reader and writer end to end: it builds files in memory, opens them as a
 * DyImageSource, decodes frames or thumbnails and compares pixels, properties and error codes with
 * values worked out beside them. Input comes from the program's own encoder, from libpng, libjpeg
 * and other libraries called directly, and from headers patched by hand, so the decoder is not
 * judged by its own encoder alone. Memory limits are tested in a forked child, which measures its
 * own peak and hands the verdict back through its exit code. The tests share helpers but no state,
 * so they can run alone or in any order.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdlib>
#include <fstream>

#include <jpeglib.h>
#include <png.h>

#include "platform/Dy/DyContext.h"
#include "platform/Dy/DyImageDestination.h"
#include "platform/Dy/DyImageSource.h"
#include "platform/Dy/DyPixelLayout.h"
#include "platform/Ks/files/KsFileManager.h"
#include "tests/platform/Dy/DyTestImages.h"
#include "tests/support/TestSupport.h"

using namespace dytest;

namespace {

// Runs both steps, opening and decoding, and passes the same error slot to each, so a caller can't
// tell from the null result which of them refused the data. Tests of damaged or oversize files
// rely on that: either step may be the one to notice.
Ref<DyImage> decode(const KsBytes& data, size_t index = 0, int factor = 1, Ref<KsError>* error = nullptr) {
    Ref<DyImageSource> s = DyImageSourceCreateWithData(data, error);
    if (!s) return nullptr;
    DyImageDecodeOptions o;
    o.subsampleFactor = factor;
    return DyImageSourceCreateImageAtIndex(s.get(), index, o, error);
}

// Straight RGBA of an image as decoded (premultiplied ones straightened).
KsBytes straight(const DyImage* image) {
    // Works on a copy, four bytes per pixel, and leaves the image as it was.
    KsBytes out = image->pixels();
    // Undoes the premultiplication with rounding: a stored 64 at alpha 128 gives (64 * 255 + 64) /
    // 128 = 128. Pixels of alpha 0 keep their stored colour, since there is nothing to divide by,
    // and the cap at 255 covers a colour larger than its alpha.
    if (image->alphaInfo() == kDyImageAlphaPremultipliedLast)
        for (size_t i = 0; i < out.size(); i += 4)
            for (int c = 0; c < 3; ++c)
                if (out[i + 3]) out[i + c] = uint8_t(std::min(255, (out[i + c] * 255 + out[i + 3] / 2) / out[i + 3]));
    // The fourth byte of a skipped channel carries no meaning, so it is set to 255 to compare
    // equal with opaque test pixels.
    if (image->alphaInfo() == kDyImageAlphaNoneSkipLast)
        for (size_t i = 3; i < out.size(); i += 4) out[i] = 255;
    return out;
}

// Largest difference between two bytes at the same place. Buffers of different length give 1000,
// more than two bytes can differ by, so a wrong size fails every tolerance used here instead of
// reading past the shorter buffer.
int maxDifference(const KsBytes& a, const KsBytes& b) {
    if (a.size() != b.size()) return 1000;
    int m = 0;
    for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(int(a[i]) - int(b[i])));
    return m;
}

// JPEG is lossy on sharp edges: its fidelity is judged on the average.
double meanDifference(const KsBytes& a, const KsBytes& b) {
    // The same mark for a size mismatch as in maxDifference. Two empty buffers would give 0 / 0,
    // which is not a number and fails a less-or-equal check, so callers need a decoded image
    // first.
    if (a.size() != b.size()) return 1000;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
    return sum / double(a.size());
}

// A PNG written by libpng itself: 8-bit `samples` of the colour type row by row, Adam7-interlaced
// or not, with a palette, its transparency and an ICC profile when given.
struct LibpngFile {
    // The height must not be zero and the samples must fill whole rows, because bytes() finds the
    // row length by dividing one by the other.
    uint32_t w, h;
    int colorType;
    KsBytes samples;
    // The members from here on have defaults so that a braced list can stop early, as in the
    // interlaced cases that end with true. Their order is part of how the tests write such lists.
    bool interlaced = false;
    std::vector<png_color> palette = {};
    KsBytes transparency = {};
    KsBytes icc = {};

    // Encodes into memory. A failure inside libpng gives an empty buffer, which then fails to open
    // as an image in the test that uses it.
    KsBytes bytes() const {
        KsBytes out;
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        // libpng reports a fatal error by jumping back here, where setjmp then returns non-zero.
        // The jump target has to be set before the first call that may fail.
        if (setjmp(png_jmpbuf(png))) {
            png_destroy_write_struct(&png, &info);
            return {};
        }
        // The output buffer travels as libpng's io pointer and grows with each block the library
        // hands over. No flush callback is needed for memory.
        png_set_write_fn(
            png, &out,
            [](png_structp p, png_bytep data, png_size_t n) {
                auto* o = static_cast<KsBytes*>(png_get_io_ptr(p));
                o->insert(o->end(), data, data + n);
            },
            nullptr);
        png_set_IHDR(png, info, w, h, 8, colorType, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        // Palette, transparency and profile are chunks that precede the image data, so they must
        // be set before png_write_info writes the header part.
        if (!palette.empty()) png_set_PLTE(png, info, palette.data(), int(palette.size()));
        // For a palette image this lists the alpha of the first entries, and entries beyond the
        // list are opaque. With {255, 128, 0} and four colours, the fourth stays at 255.
        if (!transparency.empty()) png_set_tRNS(png, info, transparency.data(), int(transparency.size()), nullptr);
        if (!icc.empty()) png_set_iCCP(png, info, "profile", 0, icc.data(), png_uint_32(icc.size()));
        png_write_info(png, info);
        // Derived from the data, so it works for one sample per pixel as for four: 12 palette
        // samples in 2 rows give 6 bytes, and 11 × 7 RGBA gives 308 / 7 = 44.
        const size_t rowBytes = samples.size() / h;
        std::vector<png_bytep> rows(h);
        for (uint32_t y = 0; y < h; ++y) rows[y] = const_cast<png_bytep>(samples.data() + y * rowBytes);
        // Takes the whole array of rows because Adam7 visits the picture in seven passes, which
        // png_write_image makes by itself when the header asks for interlacing.
        png_write_image(png, rows.data());
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        return out;
    }
};

// A JPEG written by libjpeg itself from `samples` in the colour space, with or without the Adobe
// marker (which libjpeg writes for CMYK by default).
KsBytes libjpegFile(size_t w, size_t h, J_COLOR_SPACE space, int components, const KsBytes& samples,
                    bool adobe = true) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    // The error manager must be in place before jpeg_create_compress, which may already report
    // through it. The standard one ends the process on a fatal error, so this helper has no
    // failure result.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Starting from a null buffer lets libjpeg allocate and enlarge the memory itself; the pointer
    // and size are final once jpeg_finish_compress has run.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(w);
    cinfo.image_height = JDIMENSION(h);
    cinfo.input_components = components;
    cinfo.in_color_space = space;
    // Reads in_color_space to choose the file's colour space and markers, so the input fields come
    // before it and changes to the defaults after it. Setting write_Adobe_marker earlier would be
    // overwritten here.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    cinfo.write_Adobe_marker = adobe ? TRUE : FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // next_scanline is advanced by jpeg_write_scanlines, so it drives both the loop and the
        // offset: row 2 of a 17-wide grey image starts at byte 34. The cast is needed as libjpeg's
        // row type is not const.
        JSAMPROW row = const_cast<JSAMPROW>(samples.data() + size_t(cinfo.next_scanline) * w * size_t(components));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // Destroying the compressor does not release this buffer. It is copied first and then freed
    // with the C allocator that made it.
    KsBytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// Deterministic samples that wrap at 256. With step 3, sample 7 is 21 + 1 = 22 and sample 100 is
// 300 + 14 = 314, stored as 58. The i / 7 term keeps the steps from being perfectly even.
KsBytes ramp(size_t count, unsigned step) {
    KsBytes out(count);
    for (size_t i = 0; i < count; ++i) out[i] = uint8_t(i * step + i / 7);
    return out;
}

// 8-bit RGBA with premultiplied alpha, rows padded by 8 bytes, in device RGB.
Ref<DyContext> premultipliedBitmap(size_t w, size_t h) {
    // The extra 8 bytes per row give the decoding test a place to see writes beyond the pixels: 13
    // pixels take 52 bytes of a 60-byte row.
    return DyBitmapContextCreate(nullptr, w, h, 8, w * 4 + 8, DyColorSpaceCreateDeviceRGB().get(),
                                 kDyImageAlphaPremultipliedLast);
}

// Copies whole rows with their padding, so comparing two of these copies also shows a change
// outside the pixels.
std::vector<uint8_t> bitmapBytes(DyContext* bitmap) {
    const auto* p = static_cast<const uint8_t*>(DyBitmapContextGetData(bitmap));
    return std::vector<uint8_t>(p, p + DyBitmapContextGetBytesPerRow(bitmap) * DyBitmapContextGetHeight(bitmap));
}

}  // namespace

// Round trip through the encoder and decoder for the writable types. The pixel check comes last,
// after type, size and alpha, so that a failure there is about the pixels themselves.
TEST(DyImageFile, EncodedImagesDecodeToTheirPixels) {
    const size_t w = 16, h = 8;
    // The block colours stay within a byte: the left eight columns hold 40, 70, 100 and the right
    // eight 190, 220, 250, the largest being 40 + 150 + 60.
    KsBytes opaque = pattern(w, h, false), translucent = pattern(w, h, true), blocks(w * h * 4);
    // Colours constant over JPEG's 8 x 8 blocks, which it keeps nearly exact at full quality.
    for (size_t i = 0; i < w * h; ++i)
        for (int c = 0; c < 4; ++c) blocks[i * 4 + c] = c == 3 ? 255 : uint8_t(40 + 150 * ((i % w) / 8) + 30 * c);
    struct Case {
        const char* type;
        bool alpha;
        int tiffCompression;
        // The largest allowed byte difference for PNG and TIFF, where 0 asks for identical bytes,
        // but the allowed average for JPEG.
        int tolerance;
    } cases[] = {
        {kDyImageTypePNG, true, 0, 0},  {kDyImageTypePNG, false, 0, 0},  {kDyImageTypeTIFF, false, 5, 0},
        {kDyImageTypeTIFF, true, 1, 3}, {kDyImageTypeJPEG, false, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + (c.alpha ? " alpha" : ""));
        // The type is compared as a pointer, so the table must hold the constant itself and not a
        // string that merely reads the same.
        const KsBytes& pixels = c.type == kDyImageTypeJPEG ? blocks : c.alpha ? translucent : opaque;
        DyImageWriteProperties props;
        props.tiffCompression = c.tiffCompression;
        props.quality = 1;
        KsBytes file = encode(c.type, {rgbaImage(w, h, pixels, c.alpha)}, props);
        ASSERT_FALSE(file.empty());
        Ref<DyImageSource> source = DyImageSourceCreateWithData(file);
        ASSERT_TRUE(source);
        EXPECT_STREQ(DyImageSourceGetType(source.get()), c.type);
        DyImageProperties p;
        ASSERT_TRUE(DyImageSourceCopyPropertiesAtIndex(source.get(), 0, &p));
        EXPECT_EQ(p.width, w);
        EXPECT_EQ(p.height, h);
        EXPECT_EQ(p.hasAlpha, c.alpha);
        Ref<DyImage> image = DyImageSourceCreateImageAtIndex(source.get(), 0);
        ASSERT_TRUE(image);
        EXPECT_EQ(DyImageHasAlpha(image.get()), c.alpha);
        if (c.type == kDyImageTypeJPEG)
            EXPECT_LE(meanDifference(straight(image.get()), pixels), c.tolerance);
        else
            EXPECT_LE(maxDifference(straight(image.get()), pixels), c.tolerance);
    }
}

TEST(DyImageFile, FramesOfMultiPageAndAnimatedFiles) {
    // TIFF pages written here.
    KsBytes a = pattern(3, 2, false), b(4 * 5 * 4, 200);
    // The pages differ in size and colour, so returning the wrong page shows up in both the width
    // and the first byte.
    KsBytes tiff = encode(kDyImageTypeTIFF, {rgbaImage(3, 2, a, false), rgbaImage(4, 5, b, false)});
    Ref<DyImageSource> source = DyImageSourceCreateWithData(tiff);
    ASSERT_TRUE(source);
    ASSERT_EQ(DyImageSourceGetCount(source.get()), 2u);
    Ref<DyImage> second = DyImageSourceCreateImageAtIndex(source.get(), 1);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->width(), 4u);
    EXPECT_EQ(second->pixels()[0], 200);
    // Index 2 equals the page count, the first one out of range, and must give no image rather
    // than the last page.
    EXPECT_FALSE(DyImageSourceCreateImageAtIndex(source.get(), 2));

    // A GIF from giflib: a red 4 × 2 frame, then a 2 × 1 frame at (1, 1) of blue and transparent.
    KsBytes g = gif(4, 2, {{0, 0, 4, 2, std::vector<uint8_t>(8, 0)}, {1, 1, 2, 1, {2, 3}}}, 3);
    // The colour indices used here are 0 for red and 2 for blue, and the closing 3 names the
    // see-through index. The second frame's {2, 3} is therefore blue at (1, 1) and nothing at (2,
    // 1).
    source = DyImageSourceCreateWithData(g);
    ASSERT_TRUE(source);
    ASSERT_EQ(DyImageSourceGetCount(source.get()), 2u);
    Ref<DyImage> frame = DyImageSourceCreateImageAtIndex(source.get(), 1);
    ASSERT_TRUE(frame);
    // A decoded frame is the whole 4 × 2 canvas, not just the frame's own rectangle, so the row
    // length is 4 pixels: (2, 1) starts at byte (4 + 2) * 4 = 24.
    auto px = [&](size_t x, size_t y) {
        const uint8_t* p = &frame->pixels()[(y * 4 + x) * 4];
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(px(1, 1), (std::array<int, 4>{0, 0, 255, 255}));
    EXPECT_EQ(px(2, 1), (std::array<int, 4>{255, 0, 0, 255}));  // transparent index keeps the red below
    EXPECT_EQ(px(0, 0), (std::array<int, 4>{255, 0, 0, 255}));

    // WebP lossless from libwebp.
    KsBytes rgba = pattern(6, 3, true);
    Ref<DyImage> webp = decode(webpLossless(rgba, 6, 3));
    ASSERT_TRUE(webp);
    // Lossless data must come back exactly, including after straight() has turned premultiplied
    // pixels back.
    EXPECT_EQ(maxDifference(straight(webp.get()), rgba), 0);

    // PDF pages from cairo, drawn at 72 dpi: the left half coloured, the right transparent.
    KsBytes pdfData = pdf(20, 10, {{1, 0, 0}, {0, 0, 1}});
    source = DyImageSourceCreateWithData(pdfData);
    ASSERT_TRUE(source);
    ASSERT_EQ(DyImageSourceGetCount(source.get()), 2u);
    Ref<DyImage> page = DyImageSourceCreateImageAtIndex(source.get(), 1);
    ASSERT_TRUE(page);
    // At 72 dpi one PDF point is one pixel, so the 20 × 10 page gives an image of the same
    // numbers.
    ASSERT_EQ(page->width(), 20u);
    ASSERT_EQ(page->height(), 10u);
    // Both samples lie in row 5, well inside their halves at x = 3 and x = 16, so smoothing along
    // the dividing edge can't reach them. On the right only alpha is checked, because the colour
    // of a transparent pixel says nothing.
    const uint8_t* left = &page->pixels()[(5 * 20 + 3) * 4];
    const uint8_t* right = &page->pixels()[(5 * 20 + 16) * 4];
    EXPECT_EQ((std::array<int, 4>{left[0], left[1], left[2], left[3]}), (std::array<int, 4>{0, 0, 255, 255}));
    EXPECT_EQ(right[3], 0);
}

TEST(DyImageFile, JpegOrientationAndSubsampling) {
    // A flat colour survives both JPEG loss and reduction, so one byte near 90 is enough to judge
    // every factor below.
    KsBytes pixels(64 * 32 * 4, 90);
    KsBytes jpeg = encode(kDyImageTypeJPEG, {rgbaImage(64, 32, pixels, false)});
    // Orientations 6 and 8 are quarter turns, for which a reader that applied the tag would report
    // 32 × 64 instead.
    for (int orientation : {1, 6, 8}) {
        Ref<DyImageSource> s = DyImageSourceCreateWithData(withExifOrientation(jpeg, orientation));
        ASSERT_TRUE(s);
        DyImageProperties p;
        ASSERT_TRUE(DyImageSourceCopyPropertiesAtIndex(s.get(), 0, &p));
        EXPECT_EQ(p.orientation, orientation);
        EXPECT_EQ(p.width, 64u);  // as stored
    }
    // The sizes divide evenly by the largest factor, 64 / 8 = 8 and 32 / 8 = 4, so no rounding
    // rule enters the expected size.
    for (int factor : {1, 2, 4, 8}) {
        Ref<DyImage> image = decode(jpeg, 0, factor);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width(), 64u / factor);
        EXPECT_EQ(image->height(), 32u / factor);
        EXPECT_NEAR(image->pixels()[0], 90, 3);
    }
    // Other types are reduced after decoding, colours averaged by coverage.
    KsBytes stripes(4 * 2 * 4, 0);
    // The width is even, so the parity of i is the parity of the column: black and red columns
    // alternate. Halving averages one of each, (0 + 255) / 2 = 127.5, hence 128 with a tolerance
    // of 1.
    for (size_t i = 0; i < 8; ++i) {
        stripes[i * 4] = (i % 2) ? 255 : 0;
        stripes[i * 4 + 3] = 255;
    }
    Ref<DyImage> reduced = decode(encode(kDyImageTypePNG, {rgbaImage(4, 2, stripes, true)}), 0, 2);
    ASSERT_TRUE(reduced);
    EXPECT_EQ(reduced->width(), 2u);
    EXPECT_NEAR(reduced->pixels()[0], 128, 1);
}

// The claimed sizes stand in headers with far too little data behind them. Getting the size error,
// and not one about missing data, shows that the limit is checked first.
TEST(DyImageFile, OversizeHeadersAreRefusedBeforeDecoding) {
    // A real JPEG whose stated size is rewritten for its case, leaving the rest of the file valid.
    KsBytes jpeg = encode(kDyImageTypeJPEG, {rgbaImage(8, 8, pattern(8, 8, false), false)});
    struct Case {
        const char* name;
        KsBytes data;
    } cases[] = {
        {"png 100000 x 100000", pngHeaderClaiming(100000, 100000)},
        {"png 30000 x 30000 (over the pixel count)", pngHeaderClaiming(30000, 30000)},
        {"jpeg 60000 x 60000", jpegClaiming(jpeg, 60000, 60000)},
        {"tiff 100000 x 100000", tiffClaiming(100000, 100000)},
        {"gif 65535 x 65535", gifClaiming(65535, 65535)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<KsError> error;
        Ref<DyImage> image = decode(c.data, 0, 1, &error);
        EXPECT_FALSE(image);
        // Stops the test before the error is dereferenced for its code.
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), kDyImageErrorTooLarge) << error->localizedDescription();
    }
    // The same headers at a modest size are accepted, so the refusal is about the size.
    EXPECT_TRUE(DyImageSourceCreateWithData(pngHeaderClaiming(2, 1)));
    // Opening is all that is asked of these two; they are not decoded here.
    EXPECT_TRUE(DyImageSourceCreateWithData(tiffClaiming(4, 4)));
}

TEST(DyImageFile, TruncatedAndCorruptFilesGiveErrorsAndNoImage) {
    KsBytes pixels = pattern(40, 30, true);
    // The same pixels serve formats with and without alpha; the flag decides which kind of image
    // is encoded.
    auto img = [&](bool alpha) { return rgbaImage(40, 30, pixels, alpha); };
    struct Case {
        const char* name;
        KsBytes data;
    } cases[] = {
        {"png", encode(kDyImageTypePNG, {img(true)})},
        {"jpeg", encode(kDyImageTypeJPEG, {img(false)})},
        {"tiff", encode(kDyImageTypeTIFF, {img(false)})},
        {"tiff lzw", encode(kDyImageTypeTIFF, {img(false)}, DyImageWriteProperties{-1, 5, 0, 0})},
        {"gif", gif(8, 8, {{0, 0, 8, 8, std::vector<uint8_t>(64, 1)}}, -1)},
        {"webp", webpLossless(pixels, 40, 30)},
        {"pdf", pdf(20, 20, {{1, 0, 0}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole file has to decode first. Otherwise a broken sample would make the cuts below
        // pass for the wrong reason.
        ASSERT_TRUE(decode(c.data));
        // The three cuts fall at different depths: in a file of 1000 bytes they keep 300, 600 and
        // 900. Even with nine tenths present the result must be no image at all, not one that is
        // partly filled.
        for (double keep : {0.3, 0.6, 0.9}) {
            KsBytes cut(c.data.begin(), c.data.begin() + long(c.data.size() * keep));
            Ref<KsError> error;
            EXPECT_FALSE(decode(cut, 0, 1, &error)) << keep;
            ASSERT_TRUE(error);
            EXPECT_FALSE(error->localizedDescription().empty());
        }
    }
    Ref<KsError> error;
    // Four bytes that match no known signature are refused when the source is created, with a code
    // of their own, apart from the errors for damaged files.
    EXPECT_FALSE(DyImageSourceCreateWithData(KsBytes{'n', 'o', 'p', 'e'}, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kDyImageErrorUnknownType);
}

// A little-endian TIFF of one strip whose strip starts `fromEnd` bytes before the end of the file,
// so that it ends past it.
KsBytes tiffWithStripPastTheEnd(KsBytes tiff, uint32_t fromEnd) {
    // These two read little-endian numbers at a byte position; u32 joins two 16-bit halves, the
    // low one first. They do not check bounds, so the callers below rely on a well-formed
    // directory.
    auto u16 = [&](size_t at) { return uint32_t(tiff[at]) | uint32_t(tiff[at + 1]) << 8; };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    // A TIFF header takes 8 bytes and starts with 'I' for little-endian. Other input gives an
    // empty result, which the test asserts against.
    if (tiff.size() < 8 || tiff[0] != 'I') return {};
    // Bytes 4 to 7 of the header hold the position of the first directory, the one patched here.
    const size_t ifd = u32(4);
    for (uint32_t i = 0, n = u16(ifd); i < n; ++i) {
        // A directory is a 2-byte count followed by 12-byte entries of tag, type, count and value.
        // With the directory at 100, entry 2 starts at 100 + 2 + 24 = 126.
        const size_t entry = ifd + 2 + 12 * size_t(i);
        // Only with a count of 1 does the entry hold the offset itself; with more strips it would
        // hold the position of an array, and patching it would move that instead.
        if (u16(entry) != TIFFTAG_STRIPOFFSETS || u32(entry + 4) != 1) continue;
        // In a file of 4000 bytes with fromEnd 10 the strip would start at 3990, leaving 10 bytes
        // of it inside the file.
        const uint32_t offset = uint32_t(tiff.size()) - fromEnd;
        for (int b = 0; b < 4; ++b) tiff[entry + 8 + b] = uint8_t(offset >> (8 * b));
        // A 16-bit value fills only the first two bytes of the field, so the other two are put
        // back to zero.
        if (u16(entry + 2) == TIFF_SHORT) tiff[entry + 10] = tiff[entry + 11] = 0;
        return tiff;
    }
    // No entry with a single strip was found.
    return {};
}

// A strip that the file cuts short is named with what it holds and what it should, not with the
// row libtiff had not reached.
TEST(DyImageFile, TiffStripsCutShortSayWhichStrip) {
    // Written uncompressed, so that the strip's full length is known: 40 × 30 pixels of 3 bytes
    // make 3600, the number the message must name.
    KsBytes tiff = tiffWithStripPastTheEnd(encode(kDyImageTypeTIFF, {rgbaImage(40, 30, pattern(40, 30, false), false)},
                                                  DyImageWriteProperties{-1, 1, 0, 0}),
                                           10);
    ASSERT_FALSE(tiff.empty());
    Ref<KsError> error;
    // The strip offset itself is valid and the directory is intact; what fails is the length, so
    // the error can state both what is there and what was due.
    EXPECT_FALSE(decode(tiff, 0, 1, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->localizedDescription(),
              "The TIFF image data is corrupt: strip 0 ends past the end of the data: 10 of its 3600 bytes are there.");
}

// The regular file is opened by path and by URL first, so the refusals that follow are about the
// kind of file and not about its contents.
TEST(DyImageFile, FilesAreReadOnlyFromRegularFilesAndFileURLs) {
    vxtest::TempDir dir;
    KsBytes png = encode(kDyImageTypePNG, {rgbaImage(2, 2, pattern(2, 2, false), false)});
    std::string file = dir.str() + "/a.png", link = dir.str() + "/link.png", fifo = dir.str() + "/fifo.png";
    ASSERT_TRUE(KsFileManager::writeAtomically(file, png));
    // The link leads to the valid PNG, so following it would succeed and the refusal must come
    // from its being a link.
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    // Nothing ever opens the writing end. A reader that opened this in the ordinary blocking way
    // would wait for a writer and hang the test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_TRUE(DyImageSourceCreateWithPath(file));
    EXPECT_TRUE(DyImageSourceCreateWithURL(KsURL::fileURLWithPath(file).get()));
    // The sources are created while this table is built, and the loop below only looks at the
    // results. The size cap is set one byte under the file's length, the tightest cap that must
    // refuse it.
    struct Case {
        const char* name;
        Ref<DyImageSource> source;
    } cases[] = {
        {"symbolic link", DyImageSourceCreateWithPath(link)},
        {"fifo", DyImageSourceCreateWithPath(fifo)},
        {"folder", DyImageSourceCreateWithPath(dir.str())},
        {"over the size cap", DyImageSourceCreateWithPath(file, DyImageReadOptions{png.size() - 1})},
        {"http URL", DyImageSourceCreateWithURL(KsURL::URLWithString("http://127.0.0.1/a.png").get())},
    };
    for (const Case& c : cases) EXPECT_FALSE(c.source) << c.name;
}

TEST(DyImageFile, DestinationsWriteOnlyWritableTypesAndAtomically) {
    // Extensions are matched without regard to case, and an unknown one gives a null pointer
    // rather than an empty string.
    EXPECT_STREQ(DyImageTypeForExtension("JPG"), kDyImageTypeJPEG);
    EXPECT_STREQ(DyImageTypeForExtension("tif"), kDyImageTypeTIFF);
    EXPECT_EQ(DyImageTypeForExtension("exe"), nullptr);
    Ref<KsError> error;
    // GIF can be read, as other tests show, but not written. The refusal comes when the
    // destination is created, before any image is added.
    EXPECT_FALSE(DyImageDestinationCreateWithData(kDyImageTypeGIF, 1, &error));
    EXPECT_FALSE(DyImageDestinationCreateWithData("public.sh", 1));
    // PNG takes a single image, so promising two fails at creation.
    EXPECT_FALSE(DyImageDestinationCreateWithData(kDyImageTypePNG, 2));
    EXPECT_FALSE(
        DyImageDestinationCreateWithURL(KsURL::URLWithString("http://127.0.0.1/x.png").get(), kDyImageTypePNG, 1));

    vxtest::TempDir dir;
    std::string path = dir.str() + "/out.png";
    // Known contents at the target path let the test see whether a failed write touched it.
    vxtest::writeFile(path, "old contents");
    Ref<DyImage> image = rgbaImage(3, 3, pattern(3, 3, true), true);
    // A destination finalised with fewer images than promised leaves the old file alone.
    Ref<DyImageDestination> d = DyImageDestinationCreateWithPath(path, kDyImageTypeTIFF, 2);
    ASSERT_TRUE(d);
    // One image of the two promised, so the finalising below has to refuse and write nothing.
    DyImageDestinationAddImage(d.get(), image.get());
    EXPECT_FALSE(DyImageDestinationFinalize(d.get()));
    EXPECT_EQ(vxtest::readFile(path), "old contents");

    d = DyImageDestinationCreateWithURL(KsURL::fileURLWithPath(path).get(), kDyImageTypePNG, 1);
    ASSERT_TRUE(d);
    EXPECT_TRUE(DyImageDestinationAddImage(d.get(), image.get()));
    // One image was promised and has been given. The surplus one is turned down, yet the
    // destination remains usable and the finalising that follows must still succeed.
    EXPECT_FALSE(DyImageDestinationAddImage(d.get(), image.get()));
    ASSERT_TRUE(DyImageDestinationFinalize(d.get()));
    // The source is a temporary that goes away at the end of this statement, so the image must
    // stay valid without it.
    Ref<DyImage> back = DyImageSourceCreateImageAtIndex(DyImageSourceCreateWithPath(path).get(), 0);
    ASSERT_TRUE(back);
    // Compared without straight(), so the decoded image must have the same layout and straight
    // alpha as the one written.
    EXPECT_EQ(back->pixels(), image->pixels());
    auto listing = KsFileManager::contentsOfDirectory(dir.str());
    ASSERT_TRUE(listing);
    // Both destinations above worked in this folder, the failed one included, so this count covers
    // what either might have left.
    EXPECT_EQ(listing->size(), 1u);  // no temporary file left behind
}

// The files written here read back in other programs: libtiff's tools and a PNG decoder in Python
// written from the format's definition (zlib and the five row filters).
TEST(DyImageFile, WrittenFilesReadBackInOtherPrograms) {
    vxtest::TempDir dir;
    const size_t w = 9, h = 4;
    KsBytes pixels = pattern(w, h, true);
    Ref<DyImage> image = rgbaImage(w, h, pixels, true);
    std::string lzw = dir.str() + "/lzw.tif", plain = dir.str() + "/plain.tif", png = dir.str() + "/p.png";
    // Two pages with the same pixels, LZW here and uncompressed next, so that tiffcmp can hold one
    // file against the other. These checks need tiffinfo, tiffcmp and python3 on the path.
    ASSERT_TRUE(KsFileManager::writeAtomically(lzw, encode(kDyImageTypeTIFF, {image, image}, {-1, 5, 0, 0})));
    ASSERT_TRUE(KsFileManager::writeAtomically(plain, encode(kDyImageTypeTIFF, {image, image}, {-1, 1, 0, 0})));
    ASSERT_TRUE(KsFileManager::writeAtomically(png, encode(kDyImageTypePNG, {image})));

    std::string out;
    ASSERT_EQ(vxtest::runCommand("tiffinfo " + lzw + " 2>&1", &out), 0) << out;
    EXPECT_NE(out.find("LZW"), std::string::npos) << out;
    EXPECT_NE(out.find("Image Width: 9 Image Length: 4"), std::string::npos) << out;
    size_t pages = 0;
    // Counts one heading per page. Stepping one past a match keeps find from returning the same
    // one again.
    for (size_t at = 0; (at = out.find("TIFF Directory", at)) != std::string::npos; ++at) ++pages;
    EXPECT_EQ(pages, 2u);
    // With -t differences in directory tags are ignored, which is needed because the two files
    // differ in their compression tag; what remains is the comparison of the pixels.
    EXPECT_EQ(vxtest::runCommand("tiffcmp -t " + lzw + " " + plain + " >/dev/null 2>&1"), 0);

    std::string script = dir.str() + "/png.py";
    // The script walks the chunks and checks their CRCs, insists on 8-bit RGBA, inflates the
    // joined image data and undoes the row filters using the byte to the left, the one above and
    // the one above left. It then prints width, height and the pixels in hex, without a newline,
    // to match the string built below.
    vxtest::writeFile(script, R"(import sys, zlib, struct
data = open(sys.argv[1], 'rb').read()
assert data[:8] == b'\x89PNG\r\n\x1a\n'
pos, idat = 8, b''
while pos < len(data):
    n, kind = struct.unpack('>I4s', data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + n]
    assert zlib.crc32(kind + body) == struct.unpack('>I', data[pos + 8 + n:pos + 12 + n])[0]
    if kind == b'IHDR':
        w, h, depth, ctype = struct.unpack('>IIBB', body[:10])
        assert depth == 8 and ctype == 6
    if kind == b'IDAT':
        idat += body
    pos += 12 + n
raw, bpp, stride = zlib.decompress(idat), 4, w * 4
rows, prev = [], bytearray(stride)
for y in range(h):
    f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
    for i in range(stride):
        a = line[i - bpp] if i >= bpp else 0
        b, c = prev[i], prev[i - bpp] if i >= bpp else 0
        if f == 1: line[i] = (line[i] + a) & 255
        elif f == 2: line[i] = (line[i] + b) & 255
        elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
        elif f == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    rows.append(bytes(line))
    prev = line
sys.stdout.write('%d %d %s' % (w, h, b''.join(rows).hex()))
)");
    ASSERT_EQ(vxtest::runCommand("python3 " + script + " " + png, &out), 0) << out;
    std::string hex;
    // Two digits per byte with leading zeros, so 10 becomes 0a; the third char is for the
    // terminator. The 9 × 4 RGBA pixels give 144 bytes and 288 digits.
    for (uint8_t b : pixels) {
        char t[3];
        std::snprintf(t, sizeof t, "%02x", b);
        hex += t;
    }
    EXPECT_EQ(out, "9 4 " + hex);
}

namespace {

template <class T>
KsBytes rawBytes(const std::vector<T>& values) {
    // The bytes keep the machine's own order, which is how the deep decoder is expected to return
    // samples. On a little-endian machine 0x0102 becomes 02 01. T must be a type that can be
    // copied as plain bytes.
    KsBytes b(values.size() * sizeof(T));
    std::memcpy(b.data(), values.data(), b.size());
    return b;
}

// With VX_FUZZ_SEED_DIR set, files the tests make are kept there as seeds of the decoder targets.
void keepSeed(const std::string& name, const KsBytes& file) {
    // Without the variable nothing is written, so the outcome of the tests does not depend on it.
    // The name is used as the file name in that folder as it stands.
    if (const char* dir = std::getenv("VX_FUZZ_SEED_DIR"))
        vxtest::writeFile(std::string(dir) + "/" + name, std::string(file.begin(), file.end()));
}

// The counterpart of decode() for tests that set options beyond the subsampling factor. It reads
// the first image and gives null when opening or decoding fails.
Ref<DyImage> decodeWith(const KsBytes& data, DyImageDecodeOptions options) {
    Ref<DyImageSource> s = DyImageSourceCreateWithData(data);
    return s ? DyImageSourceCreateImageAtIndex(s.get(), 0, options) : nullptr;
}

}  // namespace

TEST(DyImageFile, DeepSamplesAreKeptWhenAllowed) {
    // High and low bytes differ in many samples, so a byte swap is noticed: 0x0102 would come back
    // as 0x0201.
    const std::vector<uint16_t> rgb = {0x0102, 0xFFFF, 0x8000, 0x1234, 0x0000, 0xABCD,
                                       0x4321, 0x00FF, 0xFF00, 0x7777, 0x0F0F, 0xF0F0};
    const std::vector<uint16_t> greyAlpha = {0x1000, 0xFFFF, 0x2000, 0x8000, 0x3000, 0x0000, 0x4000, 0x4000};
    // Values below 0 and above 1 are included on purpose. They must come back unchanged, which a
    // clamp to the displayable range would prevent.
    const std::vector<float> greyFloat = {0.0f, 0.25f, 1.5f, -0.125f, 0.5f, 1.0f, 2.0f, 0.75f};
    // Four pixels of straight alpha. Some colours exceed their alpha, such as 40000 at 32768 and 7
    // at 0, and premultiplying would lose them, so an exact match shows that it did not happen.
    const std::vector<uint16_t> rgba = {1, 2, 3, 65535, 40000, 50000, 60000, 32768, 7, 8, 9, 0, 100, 200, 300, 400};
    struct Case {
        const char* name;
        KsBytes file;
        KsBytes samples;  // expected, native order
        // The second number is the first times the samples per pixel: three 16-bit samples give
        // 48, grey with alpha 32.
        size_t bits, bitsPerPixel;
        bool isFloat;
        DyImageAlphaInfo alpha;
    };
    TiffSpec rgbaSpec;
    rgbaSpec.w = 2;
    rgbaSpec.samples = 4;
    // Declares the fourth sample as unassociated, that is straight, alpha. This is why
    // kDyImageAlphaLast is expected and not the premultiplied kind.
    rgbaSpec.extra = EXTRASAMPLE_UNASSALPHA;
    TiffSpec floatSpec;
    floatSpec.bits = 32;
    floatSpec.samples = 1;
    floatSpec.format = SAMPLEFORMAT_IEEEFP;
    floatSpec.photometric = PHOTOMETRIC_MINISBLACK;
    const Case cases[] = {
        {"16-bit RGB PNG", png16(2, 2, 2, rgb), rawBytes(rgb), 16, 48, false, kDyImageAlphaNone},
        {"16-bit grey and alpha PNG", png16(2, 2, 4, greyAlpha), rawBytes(greyAlpha), 16, 32, false, kDyImageAlphaLast},
        {"16-bit RGBA TIFF", tiffDeep(rgbaSpec, rawBytes(rgba)), rawBytes(rgba), 16, 64, false, kDyImageAlphaLast},
        {"float grey TIFF", tiffDeep(floatSpec, rawBytes(greyFloat)), rawBytes(greyFloat), 32, 32, true,
         kDyImageAlphaNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.file.empty());
        keepSeed(c.name, c.file);
        DyImageDecodeOptions deep;
        // Despite its name the option is needed for 16-bit integer samples as well: three of the
        // four cases are not float and still expect their full depth.
        deep.allowFloat = true;
        Ref<DyImage> image = decodeWith(c.file, deep);
        ASSERT_TRUE(image);
        EXPECT_EQ(DyImageGetBitsPerComponent(image.get()), c.bits);
        EXPECT_EQ(DyImageGetBitsPerPixel(image.get()), c.bitsPerPixel);
        EXPECT_EQ((DyImageGetBitmapInfo(image.get()) & kDyBitmapFloatComponents) != 0, c.isFloat);
        EXPECT_EQ(DyImageGetAlphaInfo(image.get()), c.alpha);
        // PNG stores samples with the high byte first, so equality with the native-order bytes
        // also covers the conversion of byte order.
        EXPECT_EQ(image->pixels(), c.samples);
        // Without the option the same file decodes to 8 bits.
        Ref<DyImage> shallow = decodeWith(c.file, {});
        ASSERT_TRUE(shallow);
        EXPECT_EQ(DyImageGetBitsPerComponent(shallow.get()), 8u);
    }
    // 16-bit PNG reduced to 8 bits keeps the high byte.
    Ref<DyImage> shallow = decodeWith(png16(2, 2, 2, rgb), {});
    ASSERT_TRUE(shallow);
    // The first sample 0x0102 becomes 0x01 and the second, 0xFFFF, becomes 0xFF.
    EXPECT_EQ(shallow->pixels()[0], 0x01);
    EXPECT_EQ(shallow->pixels()[1], 0xFF);
    // Layouts the deep reader does not take (tiles here) still decode, to 8 bits.
    TiffSpec tiled;
    // Deep output is allowed here too, so the 8 bits below are a fallback that the reader chose
    // and not a consequence of the options. The image must still appear instead of an error.
    tiled.tiled = true;
    DyImageDecodeOptions deep;
    deep.allowFloat = true;
    Ref<DyImage> fromTiles = decodeWith(tiffDeep(tiled, rawBytes(std::vector<uint16_t>(4 * 2 * 3, 0x8080))), deep);
    ASSERT_TRUE(fromTiles);
    EXPECT_EQ(DyImageGetBitsPerComponent(fromTiles.get()), 8u);
}

TEST(DyImageFile, DeepSubsamplingAndPackedRGB) {
    // A 4 × 2 grey 16-bit image reduced by 2: each output sample is the mean of a 2 × 2 block.
    const std::vector<uint16_t> grey = {0, 100, 1000, 3000, 200, 300, 5000, 7000};
    // The first block holds 0, 100, 200, 300 with mean 150, the second 1000, 3000, 5000, 7000 with
    // mean 4000. The averaging happens on the 16-bit values, since 8-bit ones could not give these
    // results.
    DyImageDecodeOptions options;
    options.allowFloat = true;
    options.subsampleFactor = 2;
    Ref<DyImage> reduced = decodeWith(png16(4, 2, 0, grey), options);
    ASSERT_TRUE(reduced);
    ASSERT_EQ(DyImageGetWidth(reduced.get()), 2u);
    ASSERT_EQ(DyImageGetHeight(reduced.get()), 1u);
    EXPECT_EQ(reduced->pixels(), rawBytes(std::vector<uint16_t>{150, 4000}));
    // Opaque 8-bit images as packed RGB when 32-bit pixels are not preferred; alpha keeps 32 bits.
    KsBytes opaque = pattern(3, 2, false);
    DyImageDecodeOptions packed;
    // The preference applies to opaque images only, as the two decodes below show: 24 bits without
    // alpha, 32 with it.
    packed.preferRGB32 = false;
    Ref<DyImage> rgb = decodeWith(encode(kDyImageTypePNG, {rgbaImage(3, 2, opaque, false)}), packed);
    ASSERT_TRUE(rgb);
    EXPECT_EQ(DyImageGetBitsPerPixel(rgb.get()), 24u);
    // Byte 3 of packed RGB is the red of the second pixel, which stands at byte 4 in the RGBA
    // source.
    EXPECT_EQ(rgb->pixels()[3], opaque[4]);
    Ref<DyImage> rgba = decodeWith(encode(kDyImageTypePNG, {rgbaImage(3, 2, pattern(3, 2, true), true)}), packed);
    ASSERT_TRUE(rgba);
    EXPECT_EQ(DyImageGetBitsPerPixel(rgba.get()), 32u);
}

TEST(DyImageFile, TiffAndExifTagsAreReadIntoDictionaries) {
    TiffSpec spec;
    spec.make = "Vexilo Test Camera";
    spec.software = "unit test";
    spec.dpi = 300;
    // 4 × 2 pixels of three 16-bit samples, 6 bytes per pixel. The pixel values do not matter
    // here, just the tags.
    Ref<DyImageSource> tiff = DyImageSourceCreateWithData(tiffDeep(spec, KsBytes(4 * 2 * 6, 0x40)));
    ASSERT_TRUE(tiff);
    DyImageProperties p;
    ASSERT_TRUE(DyImageSourceCopyPropertiesAtIndex(tiff.get(), 0, &p));
    // findString gives a null pointer for a missing tag; the fallback to an empty string turns
    // that into a failed comparison instead of a crash.
    EXPECT_EQ(p.tiff.findString("Make") ? *p.tiff.findString("Make") : "", "Vexilo Test Camera");
    EXPECT_EQ(p.tiff.findString("Software") ? *p.tiff.findString("Software") : "", "unit test");
    // 5 is TIFF's number for LZW, and the 2 expected next is its number for RGB.
    EXPECT_EQ(p.tiff.findInt("Compression"), 5);
    EXPECT_EQ(p.tiff.findInt("PhotometricInterpretation"), 2);
    EXPECT_EQ(p.tiff.findDouble("XResolution"), 300.0);
    EXPECT_FALSE(p.hasThumbnail);

    KsBytes jpeg = encode(kDyImageTypeJPEG, {rgbaImage(16, 8, pattern(16, 8, false), false)});
    KsBytes thumb = encode(kDyImageTypeJPEG, {rgbaImage(8, 4, pattern(8, 4, false), false)});
    keepSeed("exif-thumbnail.jpg", withExifThumbnail(jpeg, thumb, 3));
    Ref<DyImageSource> tagged = DyImageSourceCreateWithData(withExifThumbnail(jpeg, thumb, 3));
    ASSERT_TRUE(tagged);
    // The properties object still holds the TIFF's answers, so this call has to replace them;
    // hasThumbnail, for one, must go from false to true.
    ASSERT_TRUE(DyImageSourceCopyPropertiesAtIndex(tagged.get(), 0, &p));
    // The orientation is reported twice, as a field of its own and in the TIFF dictionary, and the
    // two must agree.
    EXPECT_EQ(p.orientation, 3);
    EXPECT_EQ(p.tiff.findInt("Orientation"), 3);
    // Exposure time is stored as a fraction. Exact equality is fair because dividing it in double
    // precision rounds the same way as 1.0 / 250 does here.
    EXPECT_EQ(p.exif.findDouble("ExposureTime"), 1.0 / 250);
    EXPECT_EQ(p.exif.findInt("ISOSpeedRatings"), 400);
    EXPECT_TRUE(p.hasThumbnail);
}

TEST(DyImageFile, ExifDirectoriesOfTiffFilesAndTrailingPngChunksAreRead) {
    // An image of the same width as the tagged TIFFs, so a single size check serves the three
    // cases. The eXIf chunk carries a TIFF structure, which is why the output of tiffWithExif can
    // be embedded in it.
    KsBytes png = encode(kDyImageTypePNG, {rgbaImage(2, 1, pattern(2, 1, false), false)});
    struct Case {
        const char* name;
        KsBytes file;
    } cases[] = {
        {"tiff, little-endian", tiffWithExif(false, 0)},
        {"tiff, big-endian, directory past 64 KiB", tiffWithExif(true, 70000)},
        {"png, eXIf after the image data", withTrailingExifChunk(png, tiffWithExif(false, 0))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<DyImageSource> source = DyImageSourceCreateWithData(c.file);
        ASSERT_TRUE(source);
        DyImageProperties p;
        ASSERT_TRUE(DyImageSourceCopyPropertiesAtIndex(source.get(), 0, &p));
        EXPECT_EQ(p.exif.findDouble("ExposureTime"), 1.0 / 60);
        EXPECT_EQ(p.exif.findInt("ISOSpeedRatings"), 200);
        // Kept as a pointer to tell a missing date from a wrong one without dereferencing null.
        const std::string* date = p.exif.findString("DateTimeOriginal");
        EXPECT_EQ(date ? *date : "", "2026:12:27 10:00:00");
        // The damaged entry is dropped on its own: the exposure, speed and date from the same
        // directory must still be there.
        EXPECT_FALSE(p.exif.find("UserComment"));  // its value lies outside the file
        Ref<DyImage> image = DyImageSourceCreateImageAtIndex(source.get(), 0);
        ASSERT_TRUE(image);
        EXPECT_EQ(DyImageGetWidth(image.get()), 2u);
    }
    // A small gap replaces the 70000 bytes of the case above, which keeps the seed file short.
    keepSeed("exif-directory.tif", tiffWithExif(true, 16));
    keepSeed("exif-after-data.png", withTrailingExifChunk(png, tiffWithExif(false, 0)));
}

TEST(DyImageFile, ThumbnailsStoredMadeScaledAndTurned) {
    // The main image is red, its stored thumbnail blue, so the answer shows where it came from.
    auto solid = [](size_t w, size_t h, uint8_t r, uint8_t g, uint8_t b) {
        // The result is an encoded JPEG and not raw pixels, ready to serve as a main image or as
        // an embedded thumbnail.
        KsBytes p(w * h * 4);
        for (size_t i = 0; i < w * h; ++i) {
            p[i * 4] = r;
            p[i * 4 + 1] = g;
            p[i * 4 + 2] = b;
            p[i * 4 + 3] = 255;
        }
        return encode(kDyImageTypeJPEG, {rgbaImage(w, h, p, false)});
    };
    KsBytes main = solid(64, 32, 230, 20, 20), thumb = solid(16, 8, 20, 20, 230);
    // Orientation 6 is a quarter turn, so the turned case must swap the sides of the stored 16 × 8
    // thumbnail.
    Ref<DyImageSource> stored = DyImageSourceCreateWithData(withExifThumbnail(main, thumb, 6));
    Ref<DyImageSource> bare = DyImageSourceCreateWithData(main);
    ASSERT_TRUE(stored && bare);
    // Reads the middle pixel, far from edges that scaling may blend. In a 16 × 8 image it lies at
    // (4 * 16 + 8) * 4 = byte 288.
    auto centre = [](const DyImage* image) {
        const KsBytes& px = image->pixels();
        size_t at = (DyImageGetHeight(image) / 2 * DyImageGetWidth(image) + DyImageGetWidth(image) / 2) * 4;
        return std::array<int, 3>{px[at], px[at + 1], px[at + 2]};
    };
    struct Case {
        const char* name;
        DyImageSource* source;
        // As the cases use them, the values are the longest side allowed, with 0 for no limit,
        // whether one may be made from the image when none is stored, and whether to turn it
        // upright.
        DyImageThumbnailOptions options;
        // The shape is kept when scaling: a limit of 4 turns 16 × 8 into 4 × 2, and a limit of 20
        // turns 64 × 32 into 20 × 10.
        size_t w, h;
        bool blue;
    };
    const Case cases[] = {
        {"stored, as it is", stored.get(), {0, true, false}, 16, 8, true},
        {"stored, turned upright", stored.get(), {0, true, true}, 8, 16, true},
        {"stored, scaled down", stored.get(), {4, true, false}, 4, 2, true},
        {"made from the image", bare.get(), {20, true, false}, 20, 10, false},
        {"made at the full size", bare.get(), {0, true, false}, 64, 32, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<DyImage> t = DyImageSourceCreateThumbnailAtIndex(c.source, 0, c.options);
        ASSERT_TRUE(t);
        EXPECT_EQ(DyImageGetWidth(t.get()), c.w);
        EXPECT_EQ(DyImageGetHeight(t.get()), c.h);
        std::array<int, 3> rgb = centre(t.get());
        // The strong channel is blue for a stored thumbnail and red for one made from the image,
        // and the opposite channel must be weak. The tolerance of 12 absorbs JPEG loss and
        // scaling.
        EXPECT_NEAR(rgb[c.blue ? 2 : 0], 230, 12);
        EXPECT_NEAR(rgb[c.blue ? 0 : 2], 20, 12);
    }
    Ref<KsError> error;
    // With no stored thumbnail and no leave to make one, the request ends in an error instead of
    // quietly decoding the full image.
    EXPECT_FALSE(DyImageSourceCreateThumbnailAtIndex(bare.get(), 0, {16, false, false}, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kDyImageErrorUnsupported);
    EXPECT_FALSE(DyImageSourceCreateThumbnailAtIndex(bare.get(), 1, {}, &error));
    // The same error object slot was filled by the call before, so this also shows that a later
    // failure replaces what was there.
    EXPECT_EQ(error->code(), kDyImageErrorBadIndex);
}

TEST(DyImageFile, OrientationTurnsThumbnailPixels) {
    // A 3 × 2 image of distinct pixels; each orientation places stored pixel (0, 0) where the
    // orientation says the top-left of the stored picture is seen.
    KsBytes px = pattern(3, 2, false);
    KsBytes png = encode(kDyImageTypePNG, {rgbaImage(3, 2, px, false)});
    struct Case {
        int orientation;
        // Orientation 6 shows the stored top-left corner at the top right, so a 3 × 2 picture
        // becomes 2 × 3 and (0, 0) lands at (1, 0). The eight rows pair two sizes with four
        // corners without repeating, so one pixel is enough to tell the orientations apart.
        size_t w, h, x, y;  // displayed size and where stored (0, 0) lands
    } cases[] = {{1, 3, 2, 0, 0}, {2, 3, 2, 2, 0}, {3, 3, 2, 2, 1}, {4, 3, 2, 0, 1},
                 {5, 2, 3, 0, 0}, {6, 2, 3, 1, 0}, {7, 2, 3, 1, 2}, {8, 2, 3, 0, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation);
        KsBytes tagged = png;
        // PNG's eXIf chunk carries the orientation (inserted before the image data).
        ExifData* exif = exif_data_new();
        exif_data_set_byte_order(exif, EXIF_BYTE_ORDER_INTEL);
        ExifEntry* e = exif_entry_new();
        // The entry must belong to a directory before it is initialised: libexif does nothing for
        // an entry without a parent, and there would then be no data to write the number into.
        exif_content_add_entry(exif->ifd[EXIF_IFD_0], e);
        exif_entry_initialize(e, EXIF_TAG_ORIENTATION);
        exif_set_short(e->data, EXIF_BYTE_ORDER_INTEL, ExifShort(c.orientation));
        // The directory holds its own reference, so this drops just the one from exif_entry_new.
        exif_entry_unref(e);
        unsigned char* data = nullptr;
        unsigned int size = 0;
        exif_data_save_data(exif, &data, &size);
        exif_data_unref(exif);
        KsBytes chunk;
        pngChunk(chunk, "eXIf", KsBytes(data + 6, data + size));  // without the "Exif\0\0" lead
        free(data);
        const uint8_t idat[] = {'I', 'D', 'A', 'T'};
        // A chunk begins with its 4-byte length, followed by the type. Going back 4 from the
        // letters gives the chunk's start, so the insertion falls between two chunks and splits
        // neither.
        auto at = std::search(tagged.begin(), tagged.end(), std::begin(idat), std::end(idat)) - 4;
        tagged.insert(at, chunk.begin(), chunk.end());
        Ref<DyImageSource> s = DyImageSourceCreateWithData(tagged);
        ASSERT_TRUE(s);
        // No thumbnail is stored in this PNG, so it is made from the image at full size and then
        // turned. PNG is lossless, so the exact comparison below is possible.
        Ref<DyImage> t = DyImageSourceCreateThumbnailAtIndex(s.get(), 0, {0, true, true});
        ASSERT_TRUE(t);
        ASSERT_EQ(DyImageGetWidth(t.get()), c.w);
        ASSERT_EQ(DyImageGetHeight(t.get()), c.h);
        const KsBytes& out = t->pixels();
        // Three bytes, the colour without alpha. For orientation 6 the pixel starts at (0 * 2 + 1)
        // * 4 = 4 in the output.
        EXPECT_EQ(0, std::memcmp(&out[(c.y * c.w + c.x) * 4], &px[0], 3));
    }
}

TEST(DyImageFile, AnimatedGifFramesInAnyOrderMatchAFreshDecode) {
    // Red canvas; a blue pixel cleared to the background after it is shown; a green pixel undone
    // after it is shown; then white and blue pixels that stay.
    KsBytes g = gif(4, 2,
                    {{0, 0, 4, 2, std::vector<uint8_t>(8, 0)},
                     {0, 0, 1, 1, {2}, DISPOSE_BACKGROUND},
                     {1, 1, 1, 1, {1}, DISPOSE_PREVIOUS},
                     {2, 0, 1, 1, {3}},
                     {3, 1, 1, 1, {2}}},
                    -1);
    // Opens a new source for the one frame, so nothing kept from an earlier frame can help or
    // harm. These results are the reference for the shared source below, and a failure gives an
    // empty buffer.
    auto fresh = [&](size_t i) {
        Ref<DyImageSource> s = DyImageSourceCreateWithData(g);
        Ref<DyImage> image = s ? DyImageSourceCreateImageAtIndex(s.get(), i) : nullptr;
        return image ? image->pixels() : KsBytes();
    };
    keepSeed("disposals.gif", g);
    std::vector<KsBytes> expected;
    for (size_t i = 0; i < 5; ++i) expected.push_back(fresh(i));
    auto at = [](const KsBytes& p, size_t x, size_t y) {
        const uint8_t* q = &p[(y * 4 + x) * 4];
        return std::array<int, 4>{q[0], q[1], q[2], q[3]};
    };
    // The canvas of 4 × 2 pixels at 4 bytes each.
    ASSERT_EQ(expected[4].size(), 32u);
    EXPECT_EQ(at(expected[1], 0, 0), (std::array<int, 4>{0, 0, 255, 255}));
    // The background is transparent here, four zero bytes, and not the red of the first frame.
    EXPECT_EQ(at(expected[2], 0, 0), (std::array<int, 4>{0, 0, 0, 0}));  // cleared to the background
    EXPECT_EQ(at(expected[2], 1, 1), (std::array<int, 4>{0, 255, 0, 255}));
    // Restoring the previous state brings back what the canvas held before the green pixel, which
    // at this place is the first frame's red.
    EXPECT_EQ(at(expected[3], 1, 1), (std::array<int, 4>{255, 0, 0, 255}));  // the green undone
    EXPECT_EQ(at(expected[4], 2, 0), (std::array<int, 4>{255, 255, 255, 255}));
    EXPECT_EQ(at(expected[4], 3, 1), (std::array<int, 4>{0, 0, 255, 255}));

    // One source played forward, repeated, backward and skipping: every frame as a fresh decode gives it.
    Ref<DyImageSource> source = DyImageSourceCreateWithData(g);
    ASSERT_TRUE(source);
    // The order covers what a source with a kept canvas could get wrong: the same frame twice, a
    // jump back to the start, steps backward and skips over frames whose disposal still has to be
    // applied.
    for (size_t i : {0, 1, 2, 2, 3, 4, 4, 0, 3, 1, 4, 2, 0, 4}) {
        Ref<DyImage> image = DyImageSourceCreateImageAtIndex(source.get(), i);
        ASSERT_TRUE(image) << i;
        EXPECT_EQ(image->pixels(), expected[i]) << "frame " << i;
    }
    // A frame past the end fails and the source still decodes afterwards.
    EXPECT_FALSE(DyImageSourceCreateImageAtIndex(source.get(), 5));
    // Frame 3 depends on the frames before it, so decoding it again shows that the failed request
    // left the source's kept state usable.
    Ref<DyImage> again = DyImageSourceCreateImageAtIndex(source.get(), 3);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->pixels(), expected[3]);
}

namespace {

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"), or -1.
long statusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    // The colon is part of the key, so a name can't match a longer one that starts the same way.
    const std::string key = std::string(field) + ":";
    // A line reads like a name, a colon, blanks, a number and a unit. atol skips the blanks and
    // stops at the unit.
    while (std::getline(in, line))
        if (line.compare(0, key.size(), key) == 0) return std::atol(line.c_str() + key.size());
    return -1;
}

}  // namespace

// An animation of tiny frames on a large screen, played forward and repeated, holds no more than the
// canvas it draws on and the one its source keeps for the next frame: a file of a few bytes on a
// screen at the image limit must not take several gigabytes.
TEST(DyImageFile, AnimatedGifsHoldTwoCanvasesAtMost) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer keeps freed blocks resident, so the peak says nothing of what is held";
#endif
    constexpr int kSide = 4096;
    // 4096 × 4096 × 4 bytes are 65536 KiB, or 64 MiB: large enough for a whole canvas to stand out
    // from the other memory the child uses.
    constexpr long kCanvasKiB = long(kSide) * kSide * 4 / 1024;
    const KsBytes g = gif(kSide, kSide, {{0, 0, 1, 1, {2}}, {1, 0, 1, 1, {1}}, {2, 0, 1, 1, {3}}}, -1);
    // The work is done in a child so that the peak is not mixed with what earlier tests used. The
    // exit code is the only way back: 254 for no measurement, 255 for a failed decode, anything
    // lower for the result.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The peak is measured from here: writing 5 to clear_refs sets it to what is resident now.
        FILE* clear = std::fopen("/proc/self/clear_refs", "w");
        // The write is buffered and may be refused only when the file is closed, so the result of
        // fclose counts as much as that of fputs. The child leaves with _exit, which skips the
        // exit handlers copied from the parent.
        if (!clear || std::fputs("5", clear) < 0 || std::fclose(clear) != 0) _exit(254);
        const long base = statusKiB("VmRSS");
        Ref<DyImageSource> s = DyImageSourceCreateWithData(g);
        if (!s) _exit(255);
        // Each image is a temporary, released before the next is asked for, so what accumulates is
        // what the source itself keeps.
        for (size_t i : {0, 1, 1, 2})
            if (!DyImageSourceCreateImageAtIndex(s.get(), i)) _exit(255);
        const long peak = statusKiB("VmHWM");
        if (base < 0 || peak < 0) _exit(254);
        // Two canvases come to 131072 * 10 / 65536 = 20. The cap of 200 keeps a large result clear
        // of the codes 254 and 255 and within the 8 bits of an exit status.
        _exit(int(std::min(200L, (peak - base) * 10 / kCanvasKiB)));  // tenths of a canvas
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit code to read.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    const int tenths = WEXITSTATUS(status);
    if (tenths == 254) GTEST_SKIP() << "this system does not let a process reset its peak memory";
    ASSERT_NE(tenths, 255) << "the animation did not decode";
    // 25 leaves half a canvas of room above the two expected, and a third canvas would reach 30.
    EXPECT_LT(tenths, 25) << "the peak, in tenths of a " << kSide << " × " << kSide << " canvas";
}

// giflib parses only control blocks of exactly four bytes and leaves its record unset otherwise: a
// padded block must still give its transparency and disposal, the same on every decode.
TEST(DyImageFile, GifControlBlocksLongerThanFourBytesAreRead) {
    KsBytes g = gif(2, 1, {{0, 0, 2, 1, {0, 0}}, {0, 0, 2, 1, {1, 2}, DISPOSE_PREVIOUS}, {0, 0, 1, 1, {3}}}, 2, 3);
    keepSeed("padded_control.gif", g);
    // Repeated with a new source each time, because values taken from an unset record could be
    // right once by chance.
    for (int pass = 0; pass < 3; ++pass) {
        Ref<DyImageSource> source = DyImageSourceCreateWithData(g);
        ASSERT_TRUE(source);
        Ref<DyImage> second = DyImageSourceCreateImageAtIndex(source.get(), 1);
        Ref<DyImage> third = DyImageSourceCreateImageAtIndex(source.get(), 2);
        ASSERT_TRUE(second && third);
        // Index 2 is see-through in the second frame, so the first frame's red shows there; the
        // second frame is undone before the third.
        EXPECT_EQ(second->pixels(), (KsBytes{0, 255, 0, 255, 255, 0, 0, 255}));
        // The third frame writes white into the first pixel only. The second pixel is red from the
        // first frame, since the green of the second frame has been undone.
        EXPECT_EQ(third->pixels(), (KsBytes{255, 255, 255, 255, 255, 0, 0, 255}));
    }
}

// Compressed text chunks unfold to megabytes each; reading a 1 × 1 image with many of them, before
// and after its pixels, costs no more memory than the image. Measured in a child, whose peak
// resident size is its own.
TEST(DyImageFile, PngTextChunksAreNotUnfolded) {
    const KsBytes plain = pngHeaderClaiming(1, 1);
    // 15 MiB of one letter compresses to a small fraction, so the file stays short while each text
    // would unfold to its full size.
    const KsBytes letters(15 << 20, uint8_t('a'));
    // The upper bound sizes the buffer; compress2 then sets n to the length really used, and the
    // buffer is cut to it.
    uLongf n = compressBound(uLong(letters.size()));
    KsBytes z(n);
    ASSERT_EQ(compress2(z.data(), &n, letters.data(), uLong(letters.size()), 9), Z_OK);
    z.resize(n);
    // A zTXt body is the keyword, its terminator and a byte for the compression method, followed
    // by the zlib stream.
    KsBytes ztxt = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
    ztxt.insert(ztxt.end(), z.begin(), z.end());
    // An iTXt body has more fields after the keyword: a flag of 1 for compressed text, the method,
    // and an empty language and translated keyword, each just a terminator.
    KsBytes itxt = {'T', 'i', 't', 'l', 'e', 0, 1, 0, 0, 0};
    itxt.insert(itxt.end(), z.begin(), z.end());
    KsBytes texts;
    // Twelve chunks of each kind. The run is inserted twice, so unfolding all 48 texts would take
    // 720 MiB against the 96 MiB allowed below.
    for (int i = 0; i < 24; ++i) pngChunk(texts, i % 2 ? "zTXt" : "iTXt", i % 2 ? ztxt : itxt);
    // Signature and header, the texts, the data, the texts again, the end.
    const size_t idat = 8 + 25;
    const size_t iend = plain.size() - 12;
    KsBytes file(plain.begin(), plain.begin() + idat);
    file.insert(file.end(), texts.begin(), texts.end());
    file.insert(file.end(), plain.begin() + idat, plain.begin() + iend);
    file.insert(file.end(), texts.begin(), texts.end());
    file.insert(file.end(), plain.begin() + iend, plain.end());

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct rusage before, after;
        // The peak at the start is subtracted later, so memory already in use before the decode is
        // not counted.
        getrusage(RUSAGE_SELF, &before);
        Ref<DyImageSource> s = DyImageSourceCreateWithData(file);
        Ref<DyImage> image = s ? DyImageSourceCreateImageAtIndex(s.get(), 0, {}) : nullptr;
        getrusage(RUSAGE_SELF, &after);
        if (!image || DyImageGetWidth(image.get()) != 1) _exit(2);
        // On Linux ru_maxrss is in KiB, so 96 << 10 stands for 96 MiB.
        _exit(after.ru_maxrss - before.ru_maxrss > (96 << 10) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    // Code 2 is checked apart from code 1, so a decode that failed is not mistaken for one that
    // used little memory.
    EXPECT_NE(WEXITSTATUS(status), 2) << "the image did not read";
    EXPECT_NE(WEXITSTATUS(status), 1) << "reading the image took the unfolded texts into memory";
}

namespace {

// An animated WebP of full-canvas lossless frames that replace each other (no blending).
KsBytes animatedWebp(int w, int h, const std::vector<KsBytes>& frames) {
    // Appends the low bytes of a number, least significant first: 7 in three bytes is 07 00 00.
    auto le = [](KsBytes& b, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) b.push_back(uint8_t(v >> (8 * i)));
    };
    // Writes type, length and body. A body of odd length gets a zero byte that the length does not
    // count, as RIFF requires chunks to start at even positions.
    auto chunk = [&](KsBytes& out, const char* type, const KsBytes& body) {
        out.insert(out.end(), type, type + 4);
        le(out, uint32_t(body.size()), 4);
        out.insert(out.end(), body.begin(), body.end());
        if (body.size() % 2) out.push_back(0);
    };
    KsBytes chunks, vp8x = {0x12, 0, 0, 0}, anim = {0, 0, 0, 0, 0, 0};
    // The container stores canvas and frame sizes less one, so 8 × 4 is written as 7 and 3.
    le(vp8x, uint32_t(w - 1), 3);
    le(vp8x, uint32_t(h - 1), 3);
    chunk(chunks, "VP8X", vp8x);
    chunk(chunks, "ANIM", anim);
    for (const KsBytes& rgba : frames) {
        const KsBytes still = webpLossless(rgba, w, h);
        KsBytes anmf;
        // The frame header holds x, y, width less one, height less one and duration, three bytes
        // each, and then the flag byte. Zero offsets and the canvas size make each frame cover
        // everything.
        le(anmf, 0, 3);
        le(anmf, 0, 3);
        le(anmf, uint32_t(w - 1), 3);
        le(anmf, uint32_t(h - 1), 3);
        le(anmf, 100, 3);
        anmf.push_back(0x02);  // replaces the canvas where it lies
        // The still image is a complete file. Its first 12 bytes, the RIFF header and the WEBP
        // mark, are left out so that just its image chunks go into the frame.
        anmf.insert(anmf.end(), still.begin() + 12, still.end());
        chunk(chunks, "ANMF", anmf);
    }
    KsBytes out = {'R', 'I', 'F', 'F'};
    // The RIFF length counts what follows it: the 4 letters of WEBP and the chunks, but not the 8
    // bytes before.
    le(out, uint32_t(4 + chunks.size()), 4);
    out.insert(out.end(), {'W', 'E', 'B', 'P'});
    out.insert(out.end(), chunks.begin(), chunks.end());
    return out;
}

}  // namespace

// An animated WebP source keeps one decoder going forward: frames asked in any order (forward,
// again, backward, skipping) are the frames a fresh source gives.
TEST(DyImageFile, AnimatedWebpFramesInAnyOrderMatchAFreshDecode) {
    std::vector<KsBytes> frames;
    for (int f = 0; f < 5; ++f) {
        KsBytes rgba(8 * 4 * 4);
        // Neighbouring frames differ by 50 in each colour byte, modulo 256, so a wrong frame can't
        // pass for the right one. Alpha is 255 throughout, which lets the frames be compared
        // exactly.
        for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = i % 4 == 3 ? 255 : uint8_t(f * 50 + i);
        frames.push_back(rgba);
    }
    const KsBytes file = animatedWebp(8, 4, frames);
    Ref<DyImageSource> source = DyImageSourceCreateWithData(file);
    ASSERT_TRUE(source);
    ASSERT_EQ(DyImageSourceGetCount(source.get()), 5u);
    for (size_t i : {0, 1, 1, 2, 4, 3, 0, 4, 2, 2, 0}) {
        Ref<DyImage> image = DyImageSourceCreateImageAtIndex(source.get(), i);
        ASSERT_TRUE(image) << i;
        EXPECT_EQ(straight(image.get()), frames[i]) << "frame " << i;
        // decode() opens its own source, so this is the reference without any history, compared in
        // the decoded layout as well.
        Ref<DyImage> fresh = decode(file, i);
        ASSERT_TRUE(fresh);
        EXPECT_EQ(image->pixels(), fresh->pixels()) << "frame " << i;
    }
    // Index 5 is the frame count. The failure must not disturb the decoder that the source keeps,
    // which the decode of frame 3 then shows.
    EXPECT_FALSE(DyImageSourceCreateImageAtIndex(source.get(), 5));
    Ref<DyImage> again = DyImageSourceCreateImageAtIndex(source.get(), 3);
    ASSERT_TRUE(again);
    EXPECT_EQ(straight(again.get()), frames[3]);
}

// A GIF that claims a screen of 16384 × 16384 and whose first row does not decode fails without
// making its gigabyte canvas.
TEST(DyImageFile, GifCanvasesAreMadeOnlyOnceARowDecodes) {
    // A full canvas would take 16384 × 16384 × 4 bytes, 1 GiB. The size is within what the source
    // accepts, so the failure has to come from the row data.
    KsBytes file = gifClaiming(16384, 16384);
    file.resize(30);                             // through the image descriptor and the code size
    file.insert(file.end(), {1, 0xFF, 0, ';'});  // one block of codes no table holds yet
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct rusage before, after;
        getrusage(RUSAGE_SELF, &before);
        Ref<DyImageSource> s = DyImageSourceCreateWithData(file);
        Ref<KsError> error;
        Ref<DyImage> image = s ? DyImageSourceCreateImageAtIndex(s.get(), 0, {}, &error) : nullptr;
        getrusage(RUSAGE_SELF, &after);
        // The source must open and the frame must fail; the other outcomes would make the memory
        // figure meaningless.
        if (!s || image) _exit(2);
        // The limit of 64 MiB is a sixteenth of the canvas, so even a partly touched one is likely
        // to show, while ordinary decoder memory fits.
        _exit(after.ru_maxrss - before.ru_maxrss > (64 << 10) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_NE(WEXITSTATUS(status), 2) << "the file did not open, or its frame decoded";
    EXPECT_NE(WEXITSTATUS(status), 1) << "the canvas was made before a row decoded";
}

// PNG and WebP frames too are made only once their first rows decode: a header declaring 16384 ×
// 16384 pixels with no data behind it fails without taking a gigabyte first.
TEST(DyImageFile, PngAndWebpFramesAreMadeOnlyOnceTheirFirstRowsDecode) {
    auto le32 = [](KsBytes& b, uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    };
    // A lossless WebP header claiming the size, and a few bytes that are no image data.
    KsBytes webp = {'R', 'I', 'F', 'F'};
    // The RIFF length is 4 for WEBP, 8 for the chunk's type and length, and 13 for its body.
    le32(webp, 4 + 8 + 13);
    webp.insert(webp.end(), {'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'});
    // The body's 13 bytes are the signature byte, 4 bytes of packed size and 8 bytes of filler.
    le32(webp, 13);
    webp.push_back(0x2f);
    // Lossless WebP packs width and height less one into 14 bits each, so 16383 is the largest
    // value and means 16384. The bits above them stay zero.
    le32(webp, (16383u) | (16383u << 14));
    webp.insert(webp.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    const struct {
        const char* name;
        KsBytes file;
    } cases[] = {{"PNG", pngHeaderClaiming(16384, 16384)}, {"WebP", webp}};
    for (const auto& c : cases) {
        // One child per format, so that the peak reached for PNG does not hide or inflate the one
        // for WebP.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            struct rusage before, after;
            getrusage(RUSAGE_SELF, &before);
            Ref<DyImageSource> s = DyImageSourceCreateWithData(c.file);
            Ref<KsError> error;
            Ref<DyImage> image = s ? DyImageSourceCreateImageAtIndex(s.get(), 0, {}, &error) : nullptr;
            getrusage(RUSAGE_SELF, &after);
            // Here the failure must also come with an error, not just with a missing image.
            if (!s || image || !error) _exit(2);
            _exit(after.ru_maxrss - before.ru_maxrss > (64 << 10) ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << c.name << " " << status;
        EXPECT_NE(WEXITSTATUS(status), 2) << c.name << ": the file did not open, or its frame decoded";
        EXPECT_NE(WEXITSTATUS(status), 1) << c.name << ": the frame was made before a row decoded";
    }
}

// Decoding straight into a bitmap gives the pixels of the decoded image, premultiplied and rounded
// to nearest, for every kind of PNG and JPEG; the bytes past each row's pixels are left alone.
TEST(DyImageFile, PngAndJpegDecodeStraightIntoBitmapsAsTheirImagesPremultiplied) {
    // Every colour value at every alpha, over a width of 32 steps of 8 pixels, one of 4 and 3 more.
    KsBytes everyAlpha(263 * 256 * 4);
    // The row number is the alpha, so 256 rows cover its whole range, and the 263 columns run red
    // through all 256 values and a few again. The width is 32 * 8 + 4 + 3.
    for (size_t y = 0; y < 256; ++y)
        for (size_t x = 0; x < 263; ++x) {
            uint8_t* q = &everyAlpha[(y * 263 + x) * 4];
            q[0] = uint8_t(x), q[1] = uint8_t(255 - x), q[2] = uint8_t(x * 7 + y), q[3] = uint8_t(y);
        }
    std::vector<uint16_t> greyAlpha;
    // Up to i = 14 the grey reaches 56000 and alpha falls to 23535, so neither wraps at 16 bits.
    for (int i = 0; i < 5 * 3; ++i) greyAlpha.insert(greyAlpha.end(), {uint16_t(i * 4000), uint16_t(65535 - i * 3000)});
    // Used with a transparency list of three values, so the last colour, which has none, is
    // opaque.
    const std::vector<png_color> palette = {{255, 0, 0}, {0, 200, 0}, {10, 20, 250}, {90, 90, 90}};
    struct Case {
        const char* name;
        KsBytes file;
    } cases[] = {
        {"png, every alpha", encode(kDyImageTypePNG, {rgbaImage(263, 256, everyAlpha, true)})},
        {"png, opaque", encode(kDyImageTypePNG, {rgbaImage(13, 5, pattern(13, 5, false), false)})},
        {"png, 16-bit grey and alpha", png16(5, 3, 4, greyAlpha)},
        {"png, palette with transparency",
         LibpngFile{6, 2, PNG_COLOR_TYPE_PALETTE, {0, 1, 2, 3, 2, 1, 3, 3, 0, 0, 1, 2}, false, palette, {255, 128, 0}}
             .bytes()},
        {"png, interlaced", LibpngFile{11, 7, PNG_COLOR_TYPE_RGBA, pattern(11, 7, true), true}.bytes()},
        {"png, interlaced grey", LibpngFile{9, 9, PNG_COLOR_TYPE_GRAY, ramp(81, 3), true}.bytes()},
        {"jpeg", encode(kDyImageTypeJPEG, {rgbaImage(21, 10, pattern(21, 10, false), false)})},
        {"jpeg, grey", libjpegFile(17, 9, JCS_GRAYSCALE, 1, ramp(17 * 9, 5))},
        {"jpeg, cmyk", libjpegFile(9, 8, JCS_CMYK, 4, ramp(9 * 8 * 4, 11))},
        {"jpeg, cmyk without the adobe marker", libjpegFile(9, 8, JCS_CMYK, 4, ramp(9 * 8 * 4, 11), false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<DyImageSource> source = DyImageSourceCreateWithData(c.file);
        ASSERT_TRUE(source);
        // Decoding as an image first gives the reference and the size for the bitmap, which must
        // match the image exactly.
        Ref<DyImage> image = DyImageSourceCreateImageAtIndex(source.get(), 0);
        ASSERT_TRUE(image);
        const size_t w = image->width(), h = image->height();
        KsBytes want = straight(image.get());
        // Premultiplies with rounding to nearest: 10 at alpha 20 is 200 / 255 = 0.78, and (400 +
        // 255) / 510 gives 1. As 255 is odd, an exact half can't occur, so nearest has one
        // meaning.
        for (size_t i = 0; i < want.size(); i += 4)
            for (int k = 0; k < 3; ++k) want[i + k] = uint8_t((want[i + k] * want[i + 3] * 2 + 255) / 510);
        Ref<DyContext> bitmap = premultipliedBitmap(w, h);
        ASSERT_TRUE(bitmap);
        auto* memory = static_cast<uint8_t*>(DyBitmapContextGetData(bitmap.get()));
        const size_t row = DyBitmapContextGetBytesPerRow(bitmap.get());
        // Fills pixels and padding with a marker, so a byte that should have been written, or
        // should not have been, can be told from the rest.
        std::memset(memory, 0xA5, row * h);
        ASSERT_EQ(DyImageSourceDecodeIntoBitmap(source.get(), 0, bitmap.get()), DyImageDecodeResult::Decoded);
        size_t wrong = 0;
        for (size_t y = 0; y < h; ++y) {
            // A differing row adds one and so does each changed padding byte. One total is checked
            // at the end, which keeps a broken decoder from printing thousands of failures.
            wrong += std::memcmp(memory + y * row, &want[y * w * 4], w * 4) != 0;
            for (size_t i = w * 4; i < row; ++i) wrong += memory[y * row + i] != 0xA5;
        }
        EXPECT_EQ(wrong, 0u);
    }
}

// Bitmaps of other layouts, spaces or sizes, other types and images in other colour spaces are
// declined untouched; a file that fails to decode gives the error its image would.
TEST(DyImageFile, StraightDecodesDeclineWhatTheyCannotWriteAndFailAsImagesDo) {
    // This PNG would decode into a fitting bitmap, so in the cases that use it the refusal is down
    // to the bitmap.
    const KsBytes png = encode(kDyImageTypePNG, {rgbaImage(6, 4, pattern(6, 4, true), true)});
    // The same kind of pixels but with an ICC profile for a linear space, so copying them into a
    // device RGB bitmap unconverted would give wrong colours.
    const KsBytes linear = LibpngFile{6,
                                      4,
                                      PNG_COLOR_TYPE_RGBA,
                                      pattern(6, 4, true),
                                      false,
                                      {},
                                      {},
                                      DyColorSpaceCreateWithName(kDyColorSpaceGenericRGBLinear)->iccData()}
                               .bytes();
    const KsBytes tiff = encode(kDyImageTypeTIFF, {rgbaImage(6, 4, pattern(6, 4, true), true)});
    Ref<DyColorSpace> device = DyColorSpaceCreateDeviceRGB();
    struct Case {
        const char* name;
        // A reference to a file built above, which must outlive the table.
        const KsBytes& file;
        Ref<DyContext> bitmap;
    } cases[] = {
        {"tiff", tiff, premultipliedBitmap(6, 4)},
        {"png with a profile", linear, premultipliedBitmap(6, 4)},
        {"bgra bitmap", png,
         DyBitmapContextCreate(nullptr, 6, 4, 8, 24, device.get(),
                               kDyImageAlphaPremultipliedFirst | kDyBitmapByteOrder32Little)},
        {"straight alpha", png, DyBitmapContextCreate(nullptr, 6, 4, 8, 24, device.get(), kDyImageAlphaLast)},
        {"16-bit", png,
         DyBitmapContextCreate(nullptr, 6, 4, 16, 48, device.get(),
                               kDyImageAlphaPremultipliedLast | kDyBitmapByteOrder16Little)},
        {"linear bitmap", png,
         DyBitmapContextCreate(nullptr, 6, 4, 8, 24, DyColorSpaceCreateWithName(kDyColorSpaceGenericRGBLinear).get(),
                               kDyImageAlphaPremultipliedLast)},
        {"other size", png, premultipliedBitmap(4, 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<DyImageSource> source = DyImageSourceCreateWithData(c.file);
        ASSERT_TRUE(source && c.bitmap);
        auto* memory = static_cast<uint8_t*>(DyBitmapContextGetData(c.bitmap.get()));
        // The marker differs from what decoded pixels would leave, so a partial write before the
        // refusal would show in the comparison.
        std::memset(memory, 0x5A,
                    DyBitmapContextGetBytesPerRow(c.bitmap.get()) * DyBitmapContextGetHeight(c.bitmap.get()));
        const std::vector<uint8_t> before = bitmapBytes(c.bitmap.get());
        // Declined is kept apart from Failed: it says nothing against the file, just that this
        // route does not apply, so the image can still be decoded in the usual way.
        EXPECT_EQ(DyImageSourceDecodeIntoBitmap(source.get(), 0, c.bitmap.get()), DyImageDecodeResult::Declined);
        EXPECT_EQ(bitmapBytes(c.bitmap.get()), before);
    }

    const KsBytes jpeg = encode(kDyImageTypeJPEG, {rgbaImage(40, 30, pattern(40, 30, false), false)});
    const KsBytes large = encode(kDyImageTypePNG, {rgbaImage(40, 30, pattern(40, 30, true), true)});
    // These files are large enough that the cuts at 0.6 and 0.9 fall in the image data, so opening
    // succeeds and the two ways of decoding meet the same damage.
    for (const KsBytes* file : {&large, &jpeg})
        for (double keep : {0.6, 0.9}) {
            SCOPED_TRACE(keep);
            Ref<DyImageSource> source =
                DyImageSourceCreateWithData(KsBytes(file->begin(), file->begin() + long(file->size() * keep)));
            ASSERT_TRUE(source);  // the headers are whole
            Ref<KsError> imageError, bitmapError;
            EXPECT_FALSE(DyImageSourceCreateImageAtIndex(source.get(), 0, {}, &imageError));
            Ref<DyContext> bitmap = premultipliedBitmap(40, 30);
            EXPECT_EQ(DyImageSourceDecodeIntoBitmap(source.get(), 0, bitmap.get(), &bitmapError),
                      DyImageDecodeResult::Failed);
            ASSERT_TRUE(imageError && bitmapError);
            // Code and text must both agree, so a caller can report a failure without caring which
            // route was taken.
            EXPECT_EQ(bitmapError->code(), imageError->code());
            EXPECT_EQ(bitmapError->localizedDescription(), imageError->localizedDescription());
        }
    Ref<KsError> error;
    Ref<DyImageSource> source = DyImageSourceCreateWithData(png);
    // A bad index is a failure with an error and not a refusal, even though the bitmap fits the
    // first image.
    EXPECT_EQ(DyImageSourceDecodeIntoBitmap(source.get(), 1, premultipliedBitmap(6, 4).get(), &error),
              DyImageDecodeResult::Failed);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kDyImageErrorBadIndex);
}

// Frames composed onto the canvas: a first frame covering it, then frames reaching past its right
// and bottom edges with a see-through index, each pixel as a plain lookup in the colour table gives
// it; a covering frame cut short fails rather than showing unset bytes.
TEST(DyImageFile, GifFramesComposeLikeAColourTableLookup) {
    const int w = 5, h = 3;
    // The indices cycle through 0 to 3, so the see-through index also occurs in the first frame,
    // where it is expected to show its colour.
    std::vector<uint8_t> first(w * h);
    for (size_t i = 0; i < first.size(); ++i) first[i] = uint8_t(i % 4);
    // On the 5 × 3 canvas the second frame starts at (3, 1) and is 4 × 3, so just its first two
    // columns and rows fall inside. Of the third, at (4, 2), one pixel does.
    const std::vector<GifFrame> frames = {
        {0, 0, w, h, first}, {3, 1, 4, 3, {2, 3, 1, 0, 3, 3, 2, 2, 1, 1, 1, 1}}, {4, 2, 2, 1, {0, 3}}};
    KsBytes file = gif(w, h, frames, 3);
    // Has to match the colours that the gif helper writes into its table, in the same order.
    const uint8_t table[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    // Kept across the loop, because the frames have no disposal and each is drawn over the result
    // of the one before.
    KsBytes expected(size_t(w * h * 4), 0);
    Ref<DyImageSource> source = DyImageSourceCreateWithData(file);
    ASSERT_TRUE(source);
    for (size_t f = 0; f < frames.size(); ++f) {
        const GifFrame& frame = frames[f];
        for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < frame.width; ++x) {
                const int cx = frame.left + x, cy = frame.top + y, c = frame.indices[size_t(y * frame.width + x)];
                // Pixels beyond the edges are dropped, not wrapped to the next row. Index 3 leaves
                // the canvas as it is from the second frame on, while in the first it is drawn as
                // white.
                if (cx >= w || cy >= h || (f > 0 && c == 3)) continue;
                uint8_t* p = &expected[size_t(cy * w + cx) * 4];
                p[0] = table[c][0], p[1] = table[c][1], p[2] = table[c][2], p[3] = 255;
            }
        Ref<DyImage> image = DyImageSourceCreateImageAtIndex(source.get(), f);
        ASSERT_TRUE(image) << f;
        EXPECT_EQ(image->pixels(), expected) << "frame " << f;
    }
    KsBytes cut = gif(64, 64, {{0, 0, 64, 64, std::vector<uint8_t>(64 * 64, 1)}}, -1);
    // Half the file keeps the header and part of the codes, so some rows may decode before the
    // data ends.
    cut.resize(cut.size() / 2);
    Ref<DyImageSource> shortSource = DyImageSourceCreateWithData(cut);
    // Either step may refuse the cut file; what must not happen is an image.
    EXPECT_FALSE(shortSource && DyImageSourceCreateImageAtIndex(shortSource.get(), 0));
}

// PNG files of 8-bit RGB images in every channel order, straight, premultiplied or with a skipped
// channel, opaque or not, hold the bytes of the same image reordered to straight RGBA first, and
// read back as its pixels.
TEST(DyImageFile, PngOfEveryChannelOrderIsTheFileOfItsStraightRGBA) {
    const size_t w = 7, h = 3;
    Ref<DyColorSpace> srgb = DyColorSpaceCreateWithName(kDyColorSpaceGenericRGB);
    const struct {
        // A zero order means the bytes lie in memory as named; the other value reverses the four
        // bytes of a pixel.
        uint32_t order;
        bool alphaFirst;
    } orders[] = {{0, false}, {0, true}, {kDyBitmapByteOrder32Little, false}, {kDyBitmapByteOrder32Little, true}};
    // Four layouts, three kinds of fourth channel and two opacities make 24 images, and each goes
    // through the same two comparisons below.
    for (const auto& o : orders)
        for (int kind = 0; kind < 3; ++kind)  // straight, premultiplied, skipped
            for (bool opaque : {true, false}) {
                SCOPED_TRACE(testing::Message() << "order " << o.order << (o.alphaFirst ? " first" : " last")
                                                << " kind " << kind << (opaque ? " opaque" : " translucent"));
                KsBytes pixels(w * h * 4);
                for (size_t i = 0; i < w * h; ++i) {
                    // A skipped channel is filled with 255 even in the translucent round, so that
                    // kind has no transparency in it. Otherwise alpha varies by pixel, starting at
                    // 0 and then 37.
                    const int a = opaque || kind == 2 ? 255 : int(i * 37 % 256);
                    int c[3] = {int(i * 53 % 256), int(i * 91 % 256), int(i * 17 % 256)};
                    // A premultiplied colour can't exceed its alpha, so it is scaled with
                    // rounding: 53 at alpha 37 is (1961 + 127) / 255 = 8.
                    if (kind == 1)
                        for (int& v : c) v = (v * a + 127) / 255;
                    // Logical A, R, G, B or R, G, B, A; reversed in memory for the little-endian order.
                    uint8_t logical[4];
                    if (o.alphaFirst)
                        logical[0] = uint8_t(a), logical[1] = uint8_t(c[0]), logical[2] = uint8_t(c[1]),
                        logical[3] = uint8_t(c[2]);
                    else
                        logical[0] = uint8_t(c[0]), logical[1] = uint8_t(c[1]), logical[2] = uint8_t(c[2]),
                        logical[3] = uint8_t(a);
                    // For the reversed order, logical A, R, G, B is stored as B, G, R, A, and R,
                    // G, B, A as A, B, G, R.
                    for (int k = 0; k < 4; ++k) pixels[i * 4 + size_t(k)] = logical[o.order ? 3 - k : k];
                }
                // The alpha setting must describe how the bytes were laid out above; it is then
                // joined with the byte order into the image's bitmap info.
                const uint32_t alpha =
                    kind == 0   ? (o.alphaFirst ? kDyImageAlphaFirst : kDyImageAlphaLast)
                    : kind == 1 ? (o.alphaFirst ? kDyImageAlphaPremultipliedFirst : kDyImageAlphaPremultipliedLast)
                                : (o.alphaFirst ? kDyImageAlphaNoneSkipFirst : kDyImageAlphaNoneSkipLast);
                Ref<DyImage> image = DyImageCreate(w, h, 8, 32, w * 4, srgb.get(), alpha | o.order, pixels);
                ASSERT_TRUE(image);
                KsBytes rgba;
                bool hasAlpha = false;
                // Gives straight RGBA and reports whether there is transparency. The reference is
                // built from that answer, so opaque pixels are described as having no alpha.
                ASSERT_TRUE(DyImageCopyRGBA8(image.get(), rgba, &hasAlpha));
                Ref<DyImage> reference = DyImageCreate(w, h, 8, 32, w * 4, srgb.get(),
                                                       hasAlpha ? kDyImageAlphaLast : kDyImageAlphaNoneSkipLast, rgba);
                const KsBytes file = encode(kDyImageTypePNG, {image});
                ASSERT_FALSE(file.empty());
                // Whole files are compared, not just pixels, so the header, the filters and the
                // compressed data must also be independent of the layout the image came in.
                EXPECT_EQ(file, encode(kDyImageTypePNG, {reference}));
                Ref<DyImage> back = decode(file);
                ASSERT_TRUE(back);
                // Equal files could still both be wrong, so one is decoded and held against the
                // reference pixels.
                EXPECT_EQ(maxDifference(straight(back.get()), straight(reference.get())), 0);
            }
}
