#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/Dy/DyImageDestination.h"
#include "platform/Dy/DyImageSource.h"
#include "platform/Ks/KsFileManager.h"
#include "tests/platform/Dy/DyTestImages.h"
#include "tests/support/TestSupport.h"

using namespace dytest;

namespace {

Ref<DyImage> decode(const KsBytes& data, size_t index = 0, int factor = 1, Ref<KsError>* error = nullptr) {
    Ref<DyImageSource> s = DyImageSourceCreateWithData(data, error);
    if (!s) return nullptr;
    DyImageDecodeOptions o;
    o.subsampleFactor = factor;
    return DyImageSourceCreateImageAtIndex(s.get(), index, o, error);
}

// Straight RGBA of an image as decoded (premultiplied ones straightened).
KsBytes straight(const DyImage* image) {
    KsBytes out = image->pixels();
    if (image->alphaInfo() == kDyImageAlphaPremultipliedLast)
        for (size_t i = 0; i < out.size(); i += 4)
            for (int c = 0; c < 3; ++c)
                if (out[i + 3]) out[i + c] = uint8_t(std::min(255, (out[i + c] * 255 + out[i + 3] / 2) / out[i + 3]));
    if (image->alphaInfo() == kDyImageAlphaNoneSkipLast)
        for (size_t i = 3; i < out.size(); i += 4) out[i] = 255;
    return out;
}

int maxDifference(const KsBytes& a, const KsBytes& b) {
    if (a.size() != b.size()) return 1000;
    int m = 0;
    for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(int(a[i]) - int(b[i])));
    return m;
}

// JPEG is lossy on sharp edges: its fidelity is judged on the average.
double meanDifference(const KsBytes& a, const KsBytes& b) {
    if (a.size() != b.size()) return 1000;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
    return sum / double(a.size());
}

}  // namespace

TEST(DyImageFile, EncodedImagesDecodeToTheirPixels) {
    const size_t w = 16, h = 8;
    KsBytes opaque = pattern(w, h, false), translucent = pattern(w, h, true), blocks(w * h * 4);
    // Colours constant over JPEG's 8 x 8 blocks, which it keeps nearly exact at full quality.
    for (size_t i = 0; i < w * h; ++i)
        for (int c = 0; c < 4; ++c) blocks[i * 4 + c] = c == 3 ? 255 : uint8_t(40 + 150 * ((i % w) / 8) + 30 * c);
    struct Case {
        const char* type;
        bool alpha;
        int tiffCompression;
        int tolerance;
    } cases[] = {
        {kDyImageTypePNG, true, 0, 0},  {kDyImageTypePNG, false, 0, 0},  {kDyImageTypeTIFF, false, 5, 0},
        {kDyImageTypeTIFF, true, 1, 3}, {kDyImageTypeJPEG, false, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + (c.alpha ? " alpha" : ""));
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
    KsBytes tiff = encode(kDyImageTypeTIFF, {rgbaImage(3, 2, a, false), rgbaImage(4, 5, b, false)});
    Ref<DyImageSource> source = DyImageSourceCreateWithData(tiff);
    ASSERT_TRUE(source);
    ASSERT_EQ(DyImageSourceGetCount(source.get()), 2u);
    Ref<DyImage> second = DyImageSourceCreateImageAtIndex(source.get(), 1);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->width(), 4u);
    EXPECT_EQ(second->pixels()[0], 200);
    EXPECT_FALSE(DyImageSourceCreateImageAtIndex(source.get(), 2));

    // A GIF from giflib: a red 4 × 2 frame, then a 2 × 1 frame at (1, 1) of blue and transparent.
    KsBytes g = gif(4, 2, {{0, 0, 4, 2, std::vector<uint8_t>(8, 0)}, {1, 1, 2, 1, {2, 3}}}, 3);
    source = DyImageSourceCreateWithData(g);
    ASSERT_TRUE(source);
    ASSERT_EQ(DyImageSourceGetCount(source.get()), 2u);
    Ref<DyImage> frame = DyImageSourceCreateImageAtIndex(source.get(), 1);
    ASSERT_TRUE(frame);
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
    EXPECT_EQ(maxDifference(straight(webp.get()), rgba), 0);

    // PDF pages from cairo, drawn at 72 dpi: the left half coloured, the right transparent.
    KsBytes pdfData = pdf(20, 10, {{1, 0, 0}, {0, 0, 1}});
    source = DyImageSourceCreateWithData(pdfData);
    ASSERT_TRUE(source);
    ASSERT_EQ(DyImageSourceGetCount(source.get()), 2u);
    Ref<DyImage> page = DyImageSourceCreateImageAtIndex(source.get(), 1);
    ASSERT_TRUE(page);
    ASSERT_EQ(page->width(), 20u);
    ASSERT_EQ(page->height(), 10u);
    const uint8_t* left = &page->pixels()[(5 * 20 + 3) * 4];
    const uint8_t* right = &page->pixels()[(5 * 20 + 16) * 4];
    EXPECT_EQ((std::array<int, 4>{left[0], left[1], left[2], left[3]}), (std::array<int, 4>{0, 0, 255, 255}));
    EXPECT_EQ(right[3], 0);
}

TEST(DyImageFile, JpegOrientationAndSubsampling) {
    KsBytes pixels(64 * 32 * 4, 90);
    KsBytes jpeg = encode(kDyImageTypeJPEG, {rgbaImage(64, 32, pixels, false)});
    for (int orientation : {1, 6, 8}) {
        Ref<DyImageSource> s = DyImageSourceCreateWithData(withExifOrientation(jpeg, orientation));
        ASSERT_TRUE(s);
        DyImageProperties p;
        ASSERT_TRUE(DyImageSourceCopyPropertiesAtIndex(s.get(), 0, &p));
        EXPECT_EQ(p.orientation, orientation);
        EXPECT_EQ(p.width, 64u);  // as stored
    }
    for (int factor : {1, 2, 4, 8}) {
        Ref<DyImage> image = decode(jpeg, 0, factor);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width(), 64u / factor);
        EXPECT_EQ(image->height(), 32u / factor);
        EXPECT_NEAR(image->pixels()[0], 90, 3);
    }
    // Other types are reduced after decoding, colours averaged by coverage.
    KsBytes stripes(4 * 2 * 4, 0);
    for (size_t i = 0; i < 8; ++i) {
        stripes[i * 4] = (i % 2) ? 255 : 0;
        stripes[i * 4 + 3] = 255;
    }
    Ref<DyImage> reduced = decode(encode(kDyImageTypePNG, {rgbaImage(4, 2, stripes, true)}), 0, 2);
    ASSERT_TRUE(reduced);
    EXPECT_EQ(reduced->width(), 2u);
    EXPECT_NEAR(reduced->pixels()[0], 128, 1);
}

TEST(DyImageFile, OversizeHeadersAreRefusedBeforeDecoding) {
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
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), kDyImageErrorTooLarge) << error->localizedDescription();
    }
    // The same headers at a modest size are accepted, so the refusal is about the size.
    EXPECT_TRUE(DyImageSourceCreateWithData(pngHeaderClaiming(2, 1)));
    EXPECT_TRUE(DyImageSourceCreateWithData(tiffClaiming(4, 4)));
}

TEST(DyImageFile, TruncatedAndCorruptFilesGiveErrorsAndNoImage) {
    KsBytes pixels = pattern(40, 30, true);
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
        ASSERT_TRUE(decode(c.data));
        for (double keep : {0.3, 0.6, 0.9}) {
            KsBytes cut(c.data.begin(), c.data.begin() + long(c.data.size() * keep));
            Ref<KsError> error;
            EXPECT_FALSE(decode(cut, 0, 1, &error)) << keep;
            ASSERT_TRUE(error);
            EXPECT_FALSE(error->localizedDescription().empty());
        }
    }
    Ref<KsError> error;
    EXPECT_FALSE(DyImageSourceCreateWithData(KsBytes{'n', 'o', 'p', 'e'}, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kDyImageErrorUnknownType);
}

TEST(DyImageFile, FilesAreReadOnlyFromRegularFilesAndFileURLs) {
    vxtest::TempDir dir;
    KsBytes png = encode(kDyImageTypePNG, {rgbaImage(2, 2, pattern(2, 2, false), false)});
    std::string file = dir.str() + "/a.png", link = dir.str() + "/link.png", fifo = dir.str() + "/fifo.png";
    ASSERT_TRUE(KsFileManager::writeAtomically(file, png));
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_TRUE(DyImageSourceCreateWithPath(file));
    EXPECT_TRUE(DyImageSourceCreateWithURL(KsURL::fileURLWithPath(file).get()));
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
    EXPECT_STREQ(DyImageTypeForExtension("JPG"), kDyImageTypeJPEG);
    EXPECT_STREQ(DyImageTypeForExtension("tif"), kDyImageTypeTIFF);
    EXPECT_EQ(DyImageTypeForExtension("exe"), nullptr);
    Ref<KsError> error;
    EXPECT_FALSE(DyImageDestinationCreateWithData(kDyImageTypeGIF, 1, &error));
    EXPECT_FALSE(DyImageDestinationCreateWithData("public.sh", 1));
    EXPECT_FALSE(DyImageDestinationCreateWithData(kDyImageTypePNG, 2));
    EXPECT_FALSE(
        DyImageDestinationCreateWithURL(KsURL::URLWithString("http://127.0.0.1/x.png").get(), kDyImageTypePNG, 1));

    vxtest::TempDir dir;
    std::string path = dir.str() + "/out.png";
    vxtest::writeFile(path, "old contents");
    Ref<DyImage> image = rgbaImage(3, 3, pattern(3, 3, true), true);
    // A destination finalised with fewer images than promised leaves the old file alone.
    Ref<DyImageDestination> d = DyImageDestinationCreateWithPath(path, kDyImageTypeTIFF, 2);
    ASSERT_TRUE(d);
    DyImageDestinationAddImage(d.get(), image.get());
    EXPECT_FALSE(DyImageDestinationFinalize(d.get()));
    EXPECT_EQ(vxtest::readFile(path), "old contents");

    d = DyImageDestinationCreateWithURL(KsURL::fileURLWithPath(path).get(), kDyImageTypePNG, 1);
    ASSERT_TRUE(d);
    EXPECT_TRUE(DyImageDestinationAddImage(d.get(), image.get()));
    EXPECT_FALSE(DyImageDestinationAddImage(d.get(), image.get()));
    ASSERT_TRUE(DyImageDestinationFinalize(d.get()));
    Ref<DyImage> back = DyImageSourceCreateImageAtIndex(DyImageSourceCreateWithPath(path).get(), 0);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pixels(), image->pixels());
    auto listing = KsFileManager::contentsOfDirectory(dir.str());
    ASSERT_TRUE(listing);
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
    ASSERT_TRUE(KsFileManager::writeAtomically(lzw, encode(kDyImageTypeTIFF, {image, image}, {-1, 5, 0, 0})));
    ASSERT_TRUE(KsFileManager::writeAtomically(plain, encode(kDyImageTypeTIFF, {image, image}, {-1, 1, 0, 0})));
    ASSERT_TRUE(KsFileManager::writeAtomically(png, encode(kDyImageTypePNG, {image})));

    std::string out;
    ASSERT_EQ(vxtest::runCommand("tiffinfo " + lzw + " 2>&1", &out), 0) << out;
    EXPECT_NE(out.find("LZW"), std::string::npos) << out;
    EXPECT_NE(out.find("Image Width: 9 Image Length: 4"), std::string::npos) << out;
    size_t pages = 0;
    for (size_t at = 0; (at = out.find("TIFF Directory", at)) != std::string::npos; ++at) ++pages;
    EXPECT_EQ(pages, 2u);
    EXPECT_EQ(vxtest::runCommand("tiffcmp -t " + lzw + " " + plain + " >/dev/null 2>&1"), 0);

    std::string script = dir.str() + "/png.py";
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
    for (uint8_t b : pixels) {
        char t[3];
        std::snprintf(t, sizeof t, "%02x", b);
        hex += t;
    }
    EXPECT_EQ(out, "9 4 " + hex);
}
