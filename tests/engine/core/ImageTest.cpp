/*
 * Checks how images are decoded, measured, cached, locked and written, along with the resource
 * cache and texture samplers. Most input is built in memory: helpers encode small pictures or lay
 * out DDS and PVRTC headers byte by byte, so each case can lie about its size or be cut short.
 * Asking an image for its bitmap takes a flag: with false it hands out only a bitmap it already
 * holds, with true it may decode one. The tests use this difference to see what has been kept.
 * Image files go to temporary folders that are removed when their holder goes out of scope.
 */
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/TVXImage.h"
#include "engine/core/TVXLibrary.h"
#include "engine/core/TVXResourceCache.h"
#include "engine/core/TVXTextureSampler.h"
#include "platform/Dy/DyColorSpace.h"
#include "platform/Dy/DyImageDestination.h"
#include "platform/Dy/DyImageSource.h"
#include "platform/Rf/RfArray.h"
#include "tests/engine/EngineTestSupport.h"

using vxtest::EngineLog;

namespace {

// A straight-alpha RGBA image of w × h pixels, all `pixel` except the first, which is `first`.
Ref<DyImage> rgba(size_t w, size_t h, std::array<uint8_t, 4> pixel, std::array<uint8_t, 4> first) {
    // Rows are packed without padding, w * 4 bytes each. Giving the first pixel a value of its own
    // lets one pixel carry the alpha under test and lets a flipped picture be noticed.
    KsBytes bytes(w * h * 4);
    for (size_t i = 0; i < w * h; ++i) std::memcpy(&bytes[4 * i], (i == 0 ? first : pixel).data(), 4);
    return DyImageCreate(w, h, 8, 32, w * 4, DyColorSpaceCreateDeviceRGB().get(), kDyImageAlphaLast, std::move(bytes));
}

KsBytes encode(const char* type, DyImage* image, const DyImageWriteProperties& properties = {}) {
    Ref<DyImageDestination> d = DyImageDestinationCreateWithData(type, 1);
    // The chain stops at the first step that fails, and the expectation reports it. When no
    // destination could be made, the caller gets empty bytes and goes on.
    EXPECT_TRUE(d && DyImageDestinationAddImage(d.get(), image, properties) && DyImageDestinationFinalize(d.get()));
    return d ? *DyImageDestinationGetData(d.get()) : KsBytes();
}

// The data object is a temporary, so the image has to keep hold of it in order to decode later.
Ref<TVXImage> imageOver(const KsBytes& bytes) { return TVXImageCreateWithData(RfDataCreateWithBytes(bytes).get()); }

// A JPEG whose JFIF densities are set to the given dots per inch and, with an orientation, with an
// EXIF block that holds it.
KsBytes jpeg(size_t w, size_t h, uint16_t dpiX, uint16_t dpiY, uint16_t orientation) {
    DyImageWriteProperties p;
    p.dpi = 72;
    KsBytes bytes = encode(kDyImageTypeJPEG, rgba(w, h, {90, 120, 200, 255}, {90, 120, 200, 255}).get(), p);
    // SOI, then the JFIF segment: units at 13, densities at 14 and 16 (big-endian).
    EXPECT_EQ(std::string(bytes.begin() + 6, bytes.begin() + 10), "JFIF");
    // Unit 1 means dots per inch. The densities are patched in afterwards because the write
    // properties have a single resolution, while the tests need different values for the two axes.
    bytes[13] = 1;
    bytes[14] = uint8_t(dpiX >> 8), bytes[15] = uint8_t(dpiX);
    bytes[16] = uint8_t(dpiY >> 8), bytes[17] = uint8_t(dpiY);
    if (orientation) {
        // The segment length at offset 4 counts its own two bytes but not the marker before it, so
        // the segment ends at 4 plus that length; a length of 16 ends it at 20.
        const size_t jfifEnd = 4 + (size_t(bytes[4]) << 8 | bytes[5]);
        // The length 34 covers itself (2), the "Exif" tag with its two zeros (6) and 26 bytes of
        // TIFF: an 8-byte header, a count of 2 bytes, one entry of 12 and a 4-byte link to no
        // further directory.
        const uint8_t exif[] = {0xFF, 0xE1, 0, 34, 'E', 'x', 'i', 'f', 0, 0,
                                // little-endian TIFF header, one directory entry: orientation (SHORT)
                                'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, uint8_t(orientation),
                                0, 0, 0, 0, 0, 0, 0};
        // Goes in right behind the JFIF segment, which has to stay first after the start marker.
        bytes.insert(bytes.begin() + long(jfifEnd), std::begin(exif), std::end(exif));
    }
    return bytes;
}

// The 128 bytes of a DDS header.
struct DDS {
    uint32_t flags = 0x1 | 0x1000 | 0x20000, height = 256, width = 256, pitch = 0, mipCount = 1;
    uint32_t pixelFlags = 0x4, fourCC = 0x31545844, bits = 0;
    uint32_t masks[4] = {0, 0, 0, 0};
    KsBytes bytes(size_t payload, uint8_t fill = 0) const {
        KsBytes b(128 + payload, fill);
        // Writes a value with its lowest byte first: 124 at offset 4 becomes 7C 00 00 00, and the
        // tag at offset 0 comes out as the letters "DDS" and a space.
        auto put = [&](size_t at, uint32_t v) {
            for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
        };
        // Clears the header after the whole buffer was filled, so that a non-zero fill does not
        // reach the fields that are not set below.
        std::fill(b.begin(), b.begin() + 128, 0);
        put(0, 0x20534444);
        put(4, 124);
        put(8, flags);
        put(12, height);
        put(16, width);
        put(20, pitch);
        put(28, mipCount);
        put(80, pixelFlags);
        put(84, fourCC);
        put(88, bits);
        for (int i = 0; i < 4; ++i) put(92 + 4 * i, masks[i]);
        return b;
    }
};

// A legacy PVRTC header of 52 bytes followed by `payload` bytes.
KsBytes pvrtc(uint32_t width, uint32_t height, uint32_t format, uint32_t dataSize, size_t payload, uint32_t alpha = 0) {
    // The thirteen fields written below cover the 52 header bytes completely, so the filler value
    // remains in the payload alone.
    KsBytes b(52 + payload, 0x5A);
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
    };
    put(0, 52);
    // Height comes before width here, the reverse of the parameter order.
    put(4, height);
    put(8, width);
    put(12, 0);
    put(16, format);
    // The claimed data size is independent of the bytes really appended, which lets a case promise
    // more than it delivers.
    put(20, dataSize);
    put(24, format == 0x19 ? 4 : 2);
    for (size_t at : {28, 32, 36}) put(at, 0);
    put(40, alpha);
    // Stored with the lowest byte first, this reads "PVR!" from offset 44 on; a test below spoils
    // the first letter to get a wrong tag.
    put(44, 0x21525650);
    put(48, 1);
    return b;
}

// Reduces a level list to its byte sizes, largest picture first, so that a whole mipmap chain can
// be compared in one expectation.
std::vector<size_t> levelSizes(RfArray* levels) {
    std::vector<size_t> out;
    for (RfIndex i = 0, n = RfArrayGetCount(levels); i < n; ++i)
        out.push_back(size_t(RfDataGetLength(RfArrayGetObjectAtIndex(levels, i))));
    return out;
}

// A folder of its own below the temporary folder, removed at the end.
struct TemporaryFolder {
    std::filesystem::path path;
    TemporaryFolder() {
        // mkdtemp replaces the six X characters in place, so the pattern has to be a writable
        // string and not a literal.
        std::string pattern = (std::filesystem::temp_directory_path() / "vx-image-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TemporaryFolder() { std::filesystem::remove_all(path); }
    std::string write(const std::string& name, const KsBytes& bytes) const {
        // The name may contain folders of its own, as "textures/wood.png" does; they are made
        // first, since opening a file does not create them.
        std::filesystem::create_directories((path / name).parent_path());
        // The stream is a temporary and closes at the end of the statement, so the content is on
        // disk before the path is returned.
        std::ofstream(path / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return (path / name).string();
    }
};

}  // namespace

TEST(Images, PNGAlphaCountsOnlyBelow254AndThePixelsArePremultiplied) {
    struct Case {
        uint8_t alpha;
        bool hasAlpha;
    } cases[] = {{255, false}, {254, false}, {253, true}, {0, true}};
    for (const Case& c : cases) {
        // Only the first pixel has the alpha under test. One pixel at 253 is enough to make the
        // picture count as having alpha, while 254 is still taken as opaque.
        Ref<TVXImage> image =
            imageOver(encode(kDyImageTypePNG, rgba(3, 2, {10, 20, 30, 255}, {200, 100, 50, c.alpha}).get()));
        EXPECT_EQ(VXTVX_ImageHasAlpha(image.get()), c.hasAlpha) << int(c.alpha);
        const TVXVector2 size = VXTVX_ImageGetSize(image.get());
        EXPECT_EQ(size.x, 3);
        EXPECT_EQ(size.y, 2);
        // Asking for alpha decoded and kept the bitmap: an image made from data keeps it.
        TVXImageReleaseBitmapCache(image.get());
        Ref<DyContext> bitmap = TVXImageCopyBitmap(image.get(), false);
        ASSERT_NE(bitmap, nullptr);
        // Three pixels of four bytes: the bitmap's rows are not padded.
        EXPECT_EQ(DyBitmapContextGetBytesPerRow(bitmap.get()), 12u);
        const uint8_t* p = static_cast<const uint8_t*>(TVXBitmapGetData(bitmap.get()));
        const unsigned a = c.alpha;
        // Rounds to the nearest value: 200 at alpha 253 gives (50600 + 127) / 255 = 198. The
        // checks allow a difference of 1, as other ways of rounding are acceptable.
        auto premultiplied = [a](unsigned v) { return (v * a + 127) / 255; };
        EXPECT_NEAR(p[0], premultiplied(200), 1) << int(c.alpha);
        EXPECT_NEAR(p[1], premultiplied(100), 1);
        EXPECT_NEAR(p[2], premultiplied(50), 1);
        // Alpha itself is kept exactly, even at 254, where the image says that it has none.
        EXPECT_EQ(p[3], c.alpha);
        EXPECT_EQ(std::vector<uint8_t>(p + 4, p + 8), (std::vector<uint8_t>{10, 20, 30, 255}));
    }
}

// An image over a PNG or JPEG file has the bitmap and alpha of an image made from the file's decoded
// picture; a size the image recorded itself is kept when the file is decoded again.
TEST(Images, FilesDecodeToTheBitmapOfTheirDecodedPicture) {
    KsBytes translucent(7 * 5 * 4);
    // The product wraps at 256, so colour and alpha both vary from pixel to pixel; i = 9 gives
    // 264, stored as 8.
    for (size_t i = 0; i < translucent.size(); ++i) translucent[i] = uint8_t(i * 29 + 3);
    Ref<DyImage> straight =
        DyImageCreate(7, 5, 8, 32, 28, DyColorSpaceCreateDeviceRGB().get(), kDyImageAlphaLast, std::move(translucent));
    struct Case {
        const char* name;
        KsBytes file;
    } cases[] = {
        {"png with alpha", encode(kDyImageTypePNG, straight.get())},
        {"png, alpha 254 and 255 only", encode(kDyImageTypePNG, rgba(6, 3, {10, 20, 30, 255}, {9, 8, 7, 254}).get())},
        {"jpeg", encode(kDyImageTypeJPEG, straight.get())},
    };
    // Returns the raw pixels of the whole bitmap. A failure is recorded with an expectation and an
    // empty result, because a fatal assertion cannot be used in a lambda that returns a value.
    auto bytesOf = [](TVXImage* image) {
        Ref<DyContext> bitmap = TVXImageCopyBitmap(image, true);
        EXPECT_NE(bitmap, nullptr);
        if (!bitmap) return std::vector<uint8_t>();
        const auto* p = static_cast<const uint8_t*>(TVXBitmapGetData(bitmap.get()));
        return std::vector<uint8_t>(
            p, p + DyBitmapContextGetBytesPerRow(bitmap.get()) * DyBitmapContextGetHeight(bitmap.get()));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<DyImageSource> source = DyImageSourceCreateWithData(c.file);
        ASSERT_NE(source, nullptr);
        // Decodes the same bytes by the platform route, which gives the second image a picture to
        // start from that did not pass through the engine's own reading of the file.
        Ref<DyImage> picture = DyImageSourceCreateImageAtIndex(source.get(), 0);
        ASSERT_NE(picture, nullptr);
        Ref<TVXImage> fromFile = imageOver(c.file), fromPicture = TVXImageCreateWithDyImage(picture.get());
        EXPECT_EQ(bytesOf(fromFile.get()), bytesOf(fromPicture.get()));
        EXPECT_EQ(VXTVX_ImageHasAlpha(fromFile.get()), VXTVX_ImageHasAlpha(fromPicture.get()));
    }

    TemporaryFolder folder;
    Ref<TVXImage> resized = TVXImageCreateWithPath(folder.write("a.png", cases[0].file));
    // The new size is recorded in the image, not in the file, which stays 7 × 5.
    TVXImageResize_(resized.get(), 9, 4);
    TVXImageReleaseBitmapCache(resized.get());
    // Shows that the cached bitmap is really gone, so the 9 × 4 bitmap below must come from
    // decoding the file again.
    ASSERT_EQ(TVXImageCopyBitmap(resized.get(), false), nullptr);
    Ref<DyContext> again = TVXImageCopyBitmap(resized.get(), true);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(DyBitmapContextGetWidth(again.get()), 9u);
    EXPECT_EQ(DyBitmapContextGetHeight(again.get()), 4u);
}

// The quarter turns 6 and 8 swap the sides, the half turn 3 does not. The turn comes before the
// densities: for 72 × 144 at orientation 6, 64 × 48 first becomes 48 × 64, and then the width
// grows by 144 / 72 to 96. In the opposite order the result would be 48 × 128.
TEST(Images, JPEGSizesTurnWithTheOrientationAndSquareThePixels) {
    struct Case {
        uint16_t dpiX, dpiY, orientation;
        double width, height;
    } cases[] = {
        {72, 72, 0, 64, 48},  {72, 72, 6, 48, 64},   {72, 72, 8, 48, 64},
        {72, 72, 3, 64, 48},  {72, 144, 0, 128, 48},  // the taller density widens the image
        {144, 72, 0, 64, 96}, {72, 144, 6, 96, 64},
    };
    for (const Case& c : cases) {
        Ref<TVXImage> image = imageOver(jpeg(64, 48, c.dpiX, c.dpiY, c.orientation));
        const TVXVector2 size = VXTVX_ImageGetSize(image.get());
        EXPECT_EQ(size.x, c.width) << c.dpiX << "×" << c.dpiY << " orientation " << c.orientation;
        EXPECT_EQ(size.y, c.height) << c.dpiX << "×" << c.dpiY << " orientation " << c.orientation;
        EXPECT_FALSE(VXTVX_ImageHasAlpha(image.get()));
    }
    // The specified fixture: 640 × 480 at orientation 6.
    Ref<TVXImage> large = imageOver(jpeg(640, 480, 72, 72, 6));
    const TVXVector2 size = VXTVX_ImageGetSize(large.get());
    EXPECT_EQ(size.x, 480);
    EXPECT_EQ(size.y, 640);
    // The bitmap has to be turned as well, not only the reported size.
    Ref<DyContext> bitmap = TVXImageCopyBitmap(large.get(), true);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(DyBitmapContextGetWidth(bitmap.get()), 480u);
    EXPECT_EQ(DyBitmapContextGetHeight(bitmap.get()), 640u);
}

TEST(Images, TIFFPixelsAreDrawnUprightWithTheirAlpha) {
    // Two pixels in one stored row; orientation 6 shows the first above the second.
    KsBytes pixels = {255, 0, 0, 255, 0, 0, 255, 253};
    Ref<DyImage> row =
        DyImageCreate(2, 1, 8, 32, 8, DyColorSpaceCreateDeviceRGB().get(), kDyImageAlphaLast, std::move(pixels));
    DyImageWriteProperties p;
    p.orientation = 6;
    Ref<TVXImage> image = imageOver(encode(kDyImageTypeTIFF, row.get(), p));
    const TVXVector2 size = VXTVX_ImageGetSize(image.get());
    EXPECT_EQ(size.x, 1);
    EXPECT_EQ(size.y, 2);
    EXPECT_TRUE(VXTVX_ImageHasAlpha(image.get()));
    Ref<DyContext> bitmap = TVXImageCopyBitmap(image.get(), true);
    ASSERT_NE(bitmap, nullptr);
    const uint8_t* q = static_cast<const uint8_t*>(TVXBitmapGetData(bitmap.get()));
    const size_t rowBytes = DyBitmapContextGetBytesPerRow(bitmap.get());
    // The turned picture is one pixel wide, so a row takes 4 bytes and the second stored pixel
    // starts at offset 4, below the first.
    EXPECT_EQ(rowBytes, 4u);
    EXPECT_EQ(std::vector<uint8_t>(q, q + 4), (std::vector<uint8_t>{255, 0, 0, 255}));
    EXPECT_EQ(q[rowBytes + 0], 0);
    // Blue is premultiplied: 255 × 253 / 255 = 253.
    EXPECT_NEAR(q[rowBytes + 2], 253, 1);
    EXPECT_EQ(q[rowBytes + 3], 253);

    // An opaque TIFF has no alpha.
    Ref<TVXImage> opaque = imageOver(encode(kDyImageTypeTIFF, rgba(2, 2, {1, 2, 3, 255}, {1, 2, 3, 255}).get()));
    EXPECT_FALSE(VXTVX_ImageHasAlpha(opaque.get()));
}

TEST(Images, DDSLayoutsAndLevelLists) {
    // A case that does not load leaves its format fields at zero, as the loop stops before
    // comparing them.
    struct Case {
        const char* what;
        DDS header;
        size_t payload;
        bool loads;
        std::vector<size_t> levels;
        uint32_t internalFormat, pixelFormat, pixelType;
        bool compressed, swapBytes;
    };
    // Builds the uncompressed layouts, which are told apart by bit count and channel masks; the
    // four-character code is therefore zero. Pictures are square, so one size is enough.
    auto dds = [](uint32_t pixelFlags, uint32_t bits, std::array<uint32_t, 4> masks, uint32_t size, uint32_t mips) {
        DDS d;
        d.pixelFlags = pixelFlags, d.fourCC = 0, d.bits = bits, d.width = d.height = size, d.mipCount = mips;
        std::copy(masks.begin(), masks.end(), d.masks);
        return d;
    };
    DDS dxt1;
    // A side of 256 halves eight times before it reaches 1, which makes nine levels.
    dxt1.mipCount = 9;
    DDS dxt5 = dxt1;
    dxt5.fourCC = 0x35545844, dxt5.width = dxt5.height = 8, dxt5.mipCount = 4;
    DDS dxt3 = dxt5;
    dxt3.fourCC = 0x33545844, dxt3.flags &= ~0x20000u;  // without a mipmap count: one level
    DDS huge = dxt1;
    // Width times height would already be 2^62, so the sizes must be worked out without
    // overflowing and then refused against a payload of only 4096 bytes.
    huge.width = huge.height = 0x80000000u, huge.mipCount = 0xFFFFFFFFu;
    DDS tooManyMips = dxt5;
    // An 8 × 8 picture has four levels (8, 4, 2, 1), and the list is expected to stop there
    // whatever the header says.
    tooManyMips.mipCount = 1000;
    DDS dxt2 = dxt1;
    dxt2.fourCC = 0x32545844;
    DDS empty = dxt1;
    empty.width = 0;
    // DXT1 uses 8 bytes for each block of 4 × 4 pixels: 256 × 256 is 64 × 64 blocks, or 32768
    // bytes. Levels smaller than a block still take a whole one, hence the three 8s at the end;
    // the nine levels add up to 43704, and one byte less is refused outright. DXT3 and DXT5 blocks
    // take 16 bytes. Uncompressed levels are width × height × pixel bytes, so 1-5-5-5 at 2 × 2
    // gives 8 and then 2.
    const Case cases[] = {
        {"DXT1 with 9 levels",
         dxt1,
         43704,
         true,
         {32768, 8192, 2048, 512, 128, 32, 8, 8, 8},
         0x83F1,
         0,
         0,
         true,
         false},
        {"DXT1 one byte short", dxt1, 43703, false, {}, 0, 0, 0, false, false},
        {"DXT5", dxt5, 64 + 16 + 16 + 16, true, {64, 16, 16, 16}, 0x83F3, 0, 0, true, false},
        {"DXT3 without a mipmap count", dxt3, 64, true, {64}, 0x83F2, 0, 0, true, false},
        {"a header claiming 2^31 pixels a side", huge, 4096, false, {}, 0, 0, 0, false, false},
        {"more mipmaps than the sides allow",
         tooManyMips,
         64 + 16 + 16 + 16,
         true,
         {64, 16, 16, 16},
         0x83F3,
         0,
         0,
         true,
         false},
        {"BGRA",
         dds(0x41, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 4, 3),
         64 + 16 + 4,
         true,
         {64, 16, 4},
         0x8058,
         0x80E1,
         0x1401,
         false,
         false},
        {"BGR", dds(0x40, 24, {0xFF0000, 0xFF00, 0xFF, 0}, 4, 1), 48, true, {48}, 0x8058, 0x80E0, 0x1401, false, false},
        {"1-5-5-5",
         dds(0x41, 16, {0x7C00, 0x3E0, 0x1F, 0x8000}, 2, 2),
         8 + 2,
         true,
         {8, 2},
         0x8057,
         0x80E1,
         0x8366,
         false,
         true},
        {"5-6-5", dds(0x40, 16, {0xF800, 0x7E0, 0x1F, 0}, 2, 1), 8, true, {8}, 0x8050, 0x1907, 0x8363, false, true},
        {"luminance", dds(0x20000, 8, {0xFF, 0, 0, 0}, 4, 1), 16, true, {16}, 0x1909, 0x1909, 0x1401, false, false},
        {"a 32-bit layout short of its last level",
         dds(0x41, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 4, 3),
         64 + 16 + 3,
         false,
         {},
         0,
         0,
         0,
         false,
         false},
        {"DXT2 without RGB flags", dxt2, 43704, false, {}, 0, 0, 0, false, false},
        {"a width of 0", empty, 43704, false, {}, 0, 0, 0, false, false},
    };
    for (const Case& c : cases) {
        Ref<TVXImage> image = imageOver(c.header.bytes(c.payload, 0x11));
        // Fatal on a mismatch, because the info pointer is read below without a check.
        ASSERT_EQ(TVXImageIsDDS(image.get()), c.loads) << c.what;
        if (!c.loads) {
            // Not an image the platform can read either: no size, asked again next time.
            EXPECT_EQ(VXTVX_ImageGetSize(image.get()).x, 0) << c.what;
            continue;
        }
        TVXImageDDSInfo* info = TVXImageGetDDSInfo(image.get());
        EXPECT_EQ(levelSizes(info->levels), c.levels) << c.what;
        EXPECT_EQ(info->glInternalFormat, c.internalFormat) << c.what;
        EXPECT_EQ(info->glPixelFormat, c.pixelFormat) << c.what;
        EXPECT_EQ(info->glPixelType, c.pixelType) << c.what;
        EXPECT_EQ(bool(info->compressed), c.compressed) << c.what;
        EXPECT_EQ(bool(info->swapBytes), c.swapBytes) << c.what;
        // The size comes from the header for each format, compressed ones included.
        EXPECT_EQ(VXTVX_ImageGetSize(image.get()).x, c.header.width) << c.what;
    }
}

TEST(Images, DDSPalettesExpandAndOddSizesOnlyWarn) {
    DDS paletted;
    paletted.flags |= 0x8;
    paletted.pixelFlags = 0x20, paletted.fourCC = 0, paletted.bits = 8;
    paletted.width = paletted.height = 2, paletted.pitch = 2, paletted.mipCount = 2;
    // A palette of 256 entries of 4 bytes, then four one-byte indexes for the 2 × 2 level and one
    // for the 1 × 1 level.
    KsBytes bytes = paletted.bytes(1024 + 4 + 1);
    // Palette entry i holds i, i + 1, i + 2 and i + 3, wrapping at 256, so each expanded pixel
    // shows which index it came from; entry 255 reads 255, 0, 1, 2.
    for (int i = 0; i < 256; ++i)
        for (int k = 0; k < 4; ++k) bytes[128 + 4 * i + k] = uint8_t(i + k);
    const uint8_t indexes[] = {0, 1, 2, 255, 7};
    std::copy(std::begin(indexes), std::end(indexes), bytes.begin() + 128 + 1024);
    Ref<TVXImage> image = imageOver(bytes);
    ASSERT_TRUE(TVXImageIsDDS(image.get()));
    TVXImageDDSInfo* info = TVXImageGetDDSInfo(image.get());
    EXPECT_TRUE(info->paletted);
    // Each index byte grows into a 4-byte pixel, so the levels are 16 and 4 bytes rather than the
    // 4 and 1 stored in the file.
    ASSERT_EQ(levelSizes(info->levels), (std::vector<size_t>{16, 4}));
    const uint8_t* level0 = RfDataGetBytePtr(RfArrayGetObjectAtIndex(info->levels, 0));
    EXPECT_EQ(std::vector<uint8_t>(level0, level0 + 16),
              (std::vector<uint8_t>{0, 1, 2, 3, 1, 2, 3, 4, 2, 3, 4, 5, 255, 0, 1, 2}));
    const uint8_t* level1 = RfDataGetBytePtr(RfArrayGetObjectAtIndex(info->levels, 1));
    EXPECT_EQ(std::vector<uint8_t>(level1, level1 + 4), (std::vector<uint8_t>{7, 8, 9, 10}));

    // A palette layout that breaks its rules, or whose palette is cut, is refused.
    DDS noPitch = paletted;
    noPitch.flags &= ~0x8u;
    DDS wrongPitch = paletted;
    wrongPitch.pitch = 3;
    // The first two lack a pitch or give one of 3 for a width of 2. The last has 1000 payload
    // bytes, which end inside the 1024-byte palette.
    for (const KsBytes& bad : {noPitch.bytes(1024 + 5), wrongPitch.bytes(1024 + 5), paletted.bytes(1000)}) {
        EngineLog log;
        EXPECT_FALSE(TVXImageIsDDS(imageOver(bad).get()));
    }

    // A side that is no power of two is reported, and the file still loads.
    DDS odd;
    odd.width = 100, odd.height = 64, odd.mipCount = 1;
    EngineLog log;
    // 100 × 64 pixels are 25 × 16 blocks of 8 bytes, 3200 in total.
    Ref<TVXImage> oddImage = imageOver(odd.bytes(8 * 25 * 16));
    EXPECT_TRUE(TVXImageIsDDS(oddImage.get()));
    // 100 & 99 is 96 and is reported; 64 & 63 is 0, so the height gives no line.
    EXPECT_EQ(log.countContaining("!(xSize & (xSize-1))"), 1u);
    EXPECT_EQ(log.countContaining("!(ySize & (ySize-1))"), 0u);
    EXPECT_EQ(levelSizes(TVXImageGetDDSInfo(oddImage.get())->levels), std::vector<size_t>{3200});
}

// A level takes width × height × bits / 8 bytes, but at least 32: at 4 bits, 8 × 8 gives 32, and
// so do 4 × 4, 2 × 2 and 1 × 1. At 2 bits, 16 × 16 gives 64, and the 16 that 8 × 8 would need is
// raised to 32. The list ends at 1 × 1 or where the next level no longer fits, so 70 bytes hold
// two levels and the remaining 6 are left out.
TEST(Images, PVRTCLevelListsEndWithTheData) {
    struct Case {
        const char* what;
        uint32_t width, height, format, dataSize;
        size_t payload;
        std::vector<size_t> levels;
    } cases[] = {
        {"4 bits, 8 × 8, 128 bytes", 8, 8, 0x19, 128, 128, {32, 32, 32, 32}},
        {"2 bits, 16 × 16", 16, 16, 0x18, 64 + 32 + 32 + 32 + 32, 192, {64, 32, 32, 32, 32}},
        {"4 bits, 32 × 32", 32, 32, 0x19, 512 + 128 + 32 + 32 + 32 + 32, 768, {512, 128, 32, 32, 32, 32}},
        {"a data size beyond the bytes", 8, 8, 0x19, 128, 70, {32, 32}},
        {"a data size of 2^32 − 1", 8, 8, 0x19, 0xFFFFFFFFu, 128, {32, 32, 32, 32}},
        {"a header claiming 2^31 pixels", 0x80000000u, 8, 0x19, 0xFFFFFFFFu, 256, {}},
        {"no level data", 8, 8, 0x19, 0, 0, {}},
    };
    for (const Case& c : cases) {
        Ref<TVXImage> image = imageOver(pvrtc(c.width, c.height, c.format, c.dataSize, c.payload, 1));
        // The header alone decides this. Unlike a DDS file that is too short, one without room for
        // any level still counts as PVRTC, with an empty list.
        ASSERT_TRUE(TVXImageIsPVRTC(image.get())) << c.what;
        TVXImagePVRTCInfo* info = TVXImageGetPVRTCInfo(image.get());
        EXPECT_EQ(levelSizes(info->levels), c.levels) << c.what;
        // The format is the same for 2 and 4 bits; the bits per pixel field is what tells them
        // apart.
        EXPECT_EQ(info->glInternalFormat, 0x84EEu);
        EXPECT_EQ(info->bitsPerPixel, c.format == 0x19 ? 4u : 2u);
        EXPECT_TRUE(VXTVX_ImageHasAlpha(image.get()));
        EXPECT_EQ(VXTVX_ImageGetSize(image.get()).x, c.width) << c.what;
    }
    // Another format byte, a wrong tag or a cut header is no PVRTC.
    KsBytes wrongTag = pvrtc(8, 8, 0x19, 128, 128);
    wrongTag[44] = 'Q';
    KsBytes cut = pvrtc(8, 8, 0x19, 0, 0);
    // Leaves 51 bytes, one fewer than the header needs.
    cut.pop_back();
    for (const KsBytes& bytes : {pvrtc(8, 8, 0x1A, 128, 128), wrongTag, cut})
        EXPECT_FALSE(TVXImageIsPVRTC(imageOver(bytes).get()));

    // A file is recognised by its extension in any case.
    TemporaryFolder folder;
    const std::string path = folder.write("Texture.PVR", pvrtc(8, 8, 0x19, 128, 128));
    Ref<TVXImage> fromFile = TVXImageCreateWithPath(path);
    EXPECT_TRUE(TVXImageIsPVRTC(fromFile.get()));
    EXPECT_EQ(levelSizes(TVXImageGetPVRTCInfo(fromFile.get())->levels), (std::vector<size_t>{32, 32, 32, 32}));
}

TEST(Images, LocksAndTheBitmapCache) {
    TemporaryFolder folder;
    const KsBytes png = encode(kDyImageTypePNG, rgba(2, 2, {1, 2, 3, 255}, {1, 2, 3, 255}).get());
    Ref<TVXImage> fromFile = TVXImageCreateWithPath(folder.write("a.png", png));
    // Fills the cache up front, so that the following checks can tell a kept bitmap from a decoded
    // one.
    TVXImageCacheBitmap(fromFile.get());
    ASSERT_NE(TVXImageCopyBitmap(fromFile.get(), false), nullptr);
    // A locked bitmap stays; an unlocked one from a file may go (the file can be read again).
    VXTVX_ImageLockBitmapData(fromFile.get());
    TVXImageReleaseBitmapCache(fromFile.get());
    EXPECT_NE(TVXImageCopyBitmap(fromFile.get(), false), nullptr);
    VXTVX_ImageUnlockBitmapData(fromFile.get());
    TVXImageReleaseBitmapCache(fromFile.get());
    EXPECT_EQ(TVXImageCopyBitmap(fromFile.get(), false), nullptr);
    EXPECT_NE(TVXImageCopyBitmap(fromFile.get(), true), nullptr);

    EngineLog log;
    // One unlock more than there were locks: it is logged, and the count stays at 0 instead of
    // wrapping around.
    VXTVX_ImageUnlockBitmapData(fromFile.get());
    EXPECT_EQ(log.countContaining("bad image lock/unlock count"), 1u);
    EXPECT_EQ(fromFile->lockCount, 0u);

    // Unlinking keeps the pixels and forgets the file.
    TVXImageUnlinkFromURL(fromFile.get());
    EXPECT_EQ(TVXImageGetURL(fromFile.get()), nullptr);
    // The same call emptied the cache a few steps above. Without a file to decode again, it now
    // has to leave the bitmap alone.
    TVXImageReleaseBitmapCache(fromFile.get());
    EXPECT_NE(TVXImageCopyBitmap(fromFile.get(), false), nullptr);
}

TEST(Images, DocumentsEmbedImagesOrReferToThemInsideTheFolder) {
    TemporaryFolder folder;
    const KsBytes png = encode(kDyImageTypePNG, rgba(4, 2, {1, 2, 3, 255}, {1, 2, 3, 100}).get());
    const std::string path = folder.write("textures/wood.png", png);
    Ref<KsURL> folderURL = KsURL::fileURLWithPath(folder.path.string(), true);
    Ref<TVXImage> image = TVXImageCreateWithPath(path);

    // Embedded by default, as the file's bytes.
    KsValue embedded = TVXCopyPropertyList(image.get(), nullptr, nullptr, nullptr);
    ASSERT_NE(embedded.getIfDictionary()->findData("imageData"), nullptr);
    // The file's bytes are embedded as they are, without being encoded a second time, so saving
    // does not change the picture.
    EXPECT_EQ(*embedded.getIfDictionary()->findData("imageData"), png);
    Ref<TVXImage> fromData = TVXImageCreate();
    ASSERT_TRUE(TVXInitWithPropertyList(fromData.get(), &embedded, nullptr, nullptr));
    EXPECT_EQ(VXTVX_ImageGetSize(fromData.get()).x, 4);
    EXPECT_TRUE(VXTVX_ImageHasAlpha(fromData.get()));

    // As a reference below the document's folder.
    KsDictionary options{{kTVXIOSerializationEnclosingFolderURLKey, KsValue(folderURL)},
                         {kTVXIOCreatePropertyListShouldKeepReferencesToFilesOption, KsValue(true)}};
    KsValue reference = TVXCopyPropertyList(image.get(), nullptr, &options, nullptr);
    ASSERT_NE(reference.getIfDictionary()->findString("imageRelativePath"), nullptr);
    EXPECT_EQ(*reference.getIfDictionary()->findString("imageRelativePath"), "textures/wood.png");
    Ref<TVXImage> fromPath = TVXImageCreate();
    ASSERT_TRUE(TVXInitWithPropertyList(fromPath.get(), &reference, &options, nullptr));
    EXPECT_EQ(VXTVX_ImageGetSize(fromPath.get()).x, 4);
    // Reading by path also enters the image in the shared cache under its URL.
    EXPECT_EQ(TVXResourceCacheGetResource(TVXResourceCacheGetSharedInstance(), TVXImageGetURL(fromPath.get())),
              static_cast<RfTypeRef>(fromPath.get()));

    // A path may climb out of the folder, but only a file that opens as an image is ever embedded.
    const std::string secret = folder.write("secret.txt", KsBytes{'k', 'e', 'y'});
    TemporaryFolder documents;
    Ref<KsURL> documentsURL = KsURL::fileURLWithPath(documents.path.string(), true);
    // Both temporary folders have the same parent, so one step up and then the other folder's name
    // leads from the documents folder to the text file.
    const std::string climb = "../" + folder.path.filename().string() + "/secret.txt";
    KsDictionary readOptions{{kTVXIOSerializationEnclosingFolderURLKey, KsValue(documentsURL)}};
    KsValue crafted(KsDictionary{{"imageRelativePath", KsValue(climb)}});
    Ref<TVXImage> lure = TVXImageCreate();
    {
        EngineLog log;
        // Reading succeeds although the file is not an image; the problem shows as a size of 0
        // rather than as an error.
        ASSERT_TRUE(TVXInitWithPropertyList(lure.get(), &crafted, &readOptions, nullptr));
        EXPECT_EQ(VXTVX_ImageGetSize(lure.get()).x, 0);
        // These options do not ask for references, so a readable picture would be embedded here.
        KsValue resaved = TVXCopyPropertyList(lure.get(), nullptr, &readOptions, nullptr);
        EXPECT_EQ(resaved.getIfDictionary()->find("imageData"), nullptr);
        // The reference is kept instead, as the document had it.
        const std::string* kept = resaved.getIfDictionary()->findString("imageRelativePath");
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(*kept, climb);
    }
    // Paths naming a folder or another scheme are not followed.
    for (const char* bad : {"textures", "textures/", "/../"}) {
        EngineLog log;
        Ref<TVXImage> none = TVXImageCreate();
        KsValue form(KsDictionary{{"imageRelativePath", KsValue(bad)}});
        EXPECT_TRUE(TVXInitWithPropertyList(none.get(), &form, &options, nullptr)) << bad;
        EXPECT_EQ(TVXImageGetURL(none.get()), nullptr) << bad;
    }
    // Neither data nor a path is a malformed document.
    EngineLog log;
    Ref<KsError> error;
    KsValue nothing(KsDictionary{});
    // Here reading does fail, with an error of code -5: the dictionary has neither of the two
    // keys, which differs from having a path that leads nowhere.
    EXPECT_FALSE(TVXInitWithPropertyList(TVXImageCreate().get(), &nothing, &options, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), -5);
    (void)secret;
}

TEST(Images, ImagesMadeFromPixelsResizeAndSaveAsTIFF) {
    Ref<DyImage> pixels = rgba(4, 4, {0, 255, 0, 255}, {255, 0, 0, 255});
    Ref<TVXImage> image = TVXImageCreateWithDyImage(pixels.get());
    EXPECT_FALSE(VXTVX_ImageHasAlpha(image.get()));
    EXPECT_EQ(VXTVX_ImageGetSize(image.get()).x, 4);
    // Without data or a file the bitmap is written as a TIFF, which reads back as the same picture.
    KsValue form = TVXCopyPropertyList(image.get(), nullptr, nullptr, nullptr);
    const KsBytes* tiff = form.getIfDictionary()->findData("imageData");
    ASSERT_NE(tiff, nullptr);
    ASSERT_GE(tiff->size(), 4u);
    // A TIFF starts with its byte order, "II" or "MM"; both are accepted, as the writer may
    // choose.
    EXPECT_TRUE((*tiff)[0] == 'I' || (*tiff)[0] == 'M');
    Ref<DyImageSource> source = DyImageSourceCreateWithData(*tiff);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(std::string(DyImageSourceGetType(source.get())), kDyImageTypeTIFF);
    Ref<TVXImage> read = TVXImageCreate();
    ASSERT_TRUE(TVXInitWithPropertyList(read.get(), &form, nullptr, nullptr));
    // Asks without permission to decode, so reading the form must already have produced the
    // bitmap.
    Ref<DyContext> bitmap = TVXImageCopyBitmap(read.get(), false);
    ASSERT_NE(bitmap, nullptr);
    const uint8_t* p = static_cast<const uint8_t*>(TVXBitmapGetData(bitmap.get()));
    // Red comes first and green second, as in the source. The pixels are opaque, so premultiplying
    // leaves them unchanged.
    EXPECT_EQ(std::vector<uint8_t>(p, p + 8), (std::vector<uint8_t>{255, 0, 0, 255, 0, 255, 0, 255}));

    // A size given at creation is drawn at once and kept as given, fractions included.
    Ref<TVXImage> scaled = TVXImageCreateWithDyImageAndSize(pixels.get(), 8.5f, 2.0f);
    // The reported size keeps the 8.5, while the bitmap behind it has whole pixels and is 8 wide.
    const TVXVector2 size = VXTVX_ImageGetSize(scaled.get());
    EXPECT_EQ(size.x, 8.5);
    EXPECT_EQ(size.y, 2);
    Ref<DyContext> wide = TVXImageCopyBitmap(scaled.get(), false);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(DyBitmapContextGetWidth(wide.get()), 8u);
    EXPECT_EQ(DyBitmapContextGetHeight(wide.get()), 2u);

    // A new URL forgets what came from the old one; pixels made here have no file to come back from
    // and stay.
    TemporaryFolder folder;
    Ref<TVXImage> fromFile = TVXImageCreateWithPath(folder.write("a.png", encode(kDyImageTypePNG, pixels.get())));
    // Asking for the size and caching the bitmap gives the image something from the old file to
    // forget.
    EXPECT_EQ(VXTVX_ImageGetSize(fromFile.get()).x, 4);
    TVXImageCacheBitmap(fromFile.get());
    for (TVXImage* i : {fromFile.get(), scaled.get()})
        TVXImageSetURL(i, KsURL::fileURLWithPath((folder.path / "missing.png").string()).get());
    // Neither the bitmap nor the size of the old file survives, and the new URL has no file to
    // supply others.
    EXPECT_EQ(TVXImageCopyBitmap(fromFile.get(), false), nullptr);
    EXPECT_EQ(VXTVX_ImageGetSize(fromFile.get()).x, 0);
    EXPECT_NE(TVXImageCopyBitmap(scaled.get(), false), nullptr);
    // The pixels stay, but the recorded 8.5 does not: the size is now taken from the bitmap, which
    // is 8 wide.
    EXPECT_EQ(VXTVX_ImageGetSize(scaled.get()).x, 8);
}

// The cache does not keep its images alive. An entry disappears with its image, so whoever wants
// the entry has to hold the image.
TEST(ResourceCache, EntriesLastAsLongAsTheirImages) {
    Ref<TVXResourceCache> cache = TVXResourceCacheCreate();
    Ref<KsURL> url = KsURL::fileURLWithPath("/textures/a.png");
    // A separate object with the same path, to show that sources are compared by value and not by
    // pointer.
    Ref<KsURL> sameURL = KsURL::fileURLWithPath("/textures/a.png");
    Ref<TVXImage> first = TVXImageCreate();
    TVXResourceCacheAddResource(cache.get(), url.get(), first.get());
    EXPECT_EQ(TVXResourceCacheGetResource(cache.get(), sameURL.get()), static_cast<RfTypeRef>(first.get()));
    {
        // A second image for the same file replaces the first; the first's death must not take
        // the second's entry with it.
        Ref<TVXImage> second = TVXImageCreate();
        TVXResourceCacheAddResource(cache.get(), url.get(), second.get());
        // The first image dies while the URL already belongs to the second. Clearing entries by
        // URL alone would lose the second one here.
        first = nullptr;
        EXPECT_EQ(TVXResourceCacheGetResource(cache.get(), url.get()), static_cast<RfTypeRef>(second.get()));
        EXPECT_TRUE(RfEqual(TVXResourceCacheGetSource(cache.get(), second.get()), url.get()));
        Ref<TVXImage> stranger = TVXImageCreate();
        // Removing an image that was never added must leave the entries of others untouched.
        TVXResourceCacheRemoveResource(cache.get(), stranger.get());
        EXPECT_EQ(TVXResourceCacheGetResource(cache.get(), url.get()), static_cast<RfTypeRef>(second.get()));
    }
    // The last image died: the cache is empty.
    EXPECT_EQ(TVXResourceCacheGetResource(cache.get(), url.get()), nullptr);

    // Data works as a source too, compared by value.
    Ref<TVXImage> fromData = TVXImageCreate();
    const uint8_t bytes[] = {1, 2, 3};
    // The key object is a temporary that dies with this statement, and the lookup uses another one
    // with equal bytes.
    TVXResourceCacheAddResource(cache.get(), RfDataCreate(nullptr, bytes, 3).get(), fromData.get());
    EXPECT_EQ(TVXResourceCacheGetResource(cache.get(), RfDataCreate(nullptr, bytes, 3).get()),
              static_cast<RfTypeRef>(fromData.get()));
}

TEST(TextureSamplers, HashesAndPropertyLists) {
    // Each setting moves one bit within its own field, and the lowest bit is always set. For
    // hash(1, 1, 1, 2, 2, 0) the parts are 1, 4, 0x80, 0x1000, 0x10000, 0x80000 and 0x100000,
    // together 0x191085.
    auto hash = [](uint32_t s, uint32_t t, uint32_t p, uint32_t mn, uint32_t mg, uint32_t mp) {
        return uint64_t(1u | 2u << s | 0x40u << t | 0x800u << p | 0x4000u << mn | 0x20000u << mg | 0x100000u << mp);
    };
    TVXTextureSampler* byDefault = TVXTextureSamplerDefault();
    EXPECT_EQ(TVXTextureSamplerHash(byDefault), hash(1, 1, 1, 2, 2, 0));
    // The default sampler is one shared object, handed out again on each call.
    EXPECT_EQ(TVXTextureSamplerDefault(), byDefault);
    TVXTextureSampler* rect = TVXTextureSamplerRectNearest();
    EXPECT_EQ(TVXTextureSamplerHash(rect), hash(1, 1, 1, 1, 1, 0));
    EXPECT_NE(TVXTextureSamplerHash(rect), TVXTextureSamplerHash(byDefault));
    EXPECT_EQ(TVXTextureSamplerGetTextureType(rect), kTVXTextureRectangle);

    // The packed hash is as the render engine compares it, collisions included; the settings tell
    // such samplers apart.
    Ref<TVXTextureSampler> a = TVXTextureSamplerCreateWithOptions(1, 2, 0, 1, 1, 3);
    Ref<TVXTextureSampler> b = TVXTextureSamplerCreateWithOptions(0, 2, 0, 1, 1, 4);
    EXPECT_EQ(TVXTextureSamplerHash(a.get()), TVXTextureSamplerHash(b.get()));
    EXPECT_FALSE(TVXTextureSamplerHasEqualSettings(a.get(), b.get()));
    EXPECT_TRUE(TVXTextureSamplerHasEqualSettings(a.get(), TVXTextureSamplerCreateWithOptions(1, 2, 0, 1, 1, 3).get()));

    const uint64_t before = TVXTextureSamplerHash(a.get());
    const TVXColor4 red{1, 0, 0, 1};
    // The border colour has no place in the hash, so samplers that differ only in it hash alike.
    TVXTextureSamplerSetBorderColor(a.get(), &red);
    EXPECT_EQ(TVXTextureSamplerHash(a.get()), before);

    // Only "wrapS": the rest takes the reading defaults; wrapP is not stored and reads back as 1.
    KsValue onlyWrap(KsDictionary{{kTVXTextureSamplerWrapS, KsValue(1)}});
    Ref<TVXTextureSampler> read = TVXTextureSamplerCreate();
    ASSERT_TRUE(TVXInitWithPropertyList(read.get(), &onlyWrap, nullptr, nullptr));
    const uint32_t got[] = {TVXTextureSamplerGetMinFilter(read.get()), TVXTextureSamplerGetMagFilter(read.get()),
                            TVXTextureSamplerGetMipFilter(read.get()), TVXTextureSamplerGetWrapModeS(read.get()),
                            TVXTextureSamplerGetWrapModeT(read.get()), TVXTextureSamplerGetWrapModeP(read.get())};
    EXPECT_EQ(std::vector<uint32_t>(std::begin(got), std::end(got)), (std::vector<uint32_t>{2, 2, 2, 1, 2, 1}));
    // The mip filter reads as 2 when it is absent, whereas the shared default sampler has 0, so an
    // empty form does not describe the default sampler.
    EXPECT_EQ(TVXTextureSamplerHash(read.get()), hash(1, 2, 1, 2, 2, 2));
    KsValue written = TVXCopyPropertyList(b.get(), nullptr, nullptr, nullptr);
    Ref<TVXTextureSampler> again = TVXTextureSamplerCreate();
    ASSERT_TRUE(TVXInitWithPropertyList(again.get(), &written, nullptr, nullptr));
    // The written sampler had wrapP 4, which is lost on the way. Its minifying filter of 0 does
    // come back, so a stored 0 is not mistaken for a missing value.
    EXPECT_EQ(TVXTextureSamplerGetWrapModeP(again.get()), 1u);
    EXPECT_EQ(TVXTextureSamplerGetMinFilter(again.get()), 0u);

    // An unreadable value is reported as a malformed document and read as 2.
    EngineLog log;
    Ref<KsError> error;
    KsValue bad(KsDictionary{{kTVXTextureSamplerMinFilter, KsValue("linear")}});
    Ref<TVXTextureSampler> fallback = TVXTextureSamplerCreate();
    // The call returns true even though it fills in the error, so the result alone does not tell a
    // caller that a value was replaced.
    EXPECT_TRUE(TVXInitWithPropertyList(fallback.get(), &bad, nullptr, &error));
    EXPECT_EQ(TVXTextureSamplerGetMinFilter(fallback.get()), 2u);
    ASSERT_NE(error, nullptr);
}
