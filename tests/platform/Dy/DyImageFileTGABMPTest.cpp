/*
 * Checks how TGA and BMP data is loaded through DyImageSource. Two builders turn header values and
 * raw pixel bytes into files; tables of cases send these through source and image creation, and
 * the decoded pixels are brought to one layout for comparison. The builders don't check that the
 * declared size agrees with the data, which lets the refusal test declare huge images with hardly
 * any pixels and compare the error codes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Dy/DyImageSource.h"

// TGA and BMP files made here byte by byte, as the two formats define them.
namespace {

// Low byte first, as both formats store numbers. Bits above the sixteenth are dropped, so 65535 is
// the largest value that survives.
void put16(KsBytes& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void put32(KsBytes& out, uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

// A TGA file: `type` 1 (colour-mapped), 2 (true colour), 3 (grey), +8 run-length encoded; the
// descriptor's bit 5 puts the first row at the top.
KsBytes tga(uint32_t w, uint32_t h, uint8_t type, uint8_t depth, const KsBytes& pixels, uint8_t descriptor = 0,
            const KsBytes& map = {}) {
    // The header takes 18 bytes: these three, five about the colour map, then origin, size, depth
    // and descriptor. A map colour has 3 bytes, so a map of 6 bytes declares 2 entries.
    KsBytes out{0, uint8_t(map.empty() ? 0 : 1), type};
    put16(out, 0);
    put16(out, uint32_t(map.size() / 3));
    out.push_back(map.empty() ? 0 : 24);
    put16(out, 0);
    put16(out, 0);
    put16(out, w);
    put16(out, h);
    out.push_back(depth);
    out.push_back(descriptor);
    out.insert(out.end(), map.begin(), map.end());
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

// A BMP file with a 40-byte header (or 108 bytes with bit fields for 32-bit pixels with alpha);
// `rows` as stored, each padded to four bytes by the caller; a negative height stores them from the
// top.
KsBytes bmp(int32_t w, int32_t h, uint16_t bits, const KsBytes& rows, const KsBytes& palette = {}) {
    const bool fields = bits == 32;
    const uint32_t info = fields ? 108 : 40;
    KsBytes out{'B', 'M'};
    // Pixels start after the 14-byte file header, the info header and the palette: at 54 for plain
    // 24-bit pixels, 62 with two palette colours, 122 for 32-bit pixels.
    const uint32_t offset = 14 + info + uint32_t(palette.size());
    put32(out, offset + uint32_t(rows.size()));
    put32(out, 0);
    put32(out, offset);
    put32(out, info);
    put32(out, uint32_t(w));
    // A negative height goes out in two's complement: -2 becomes 0xfffffffe, stored as fe ff ff
    // ff.
    put32(out, uint32_t(h));
    put16(out, 1);
    put16(out, bits);
    put32(out, fields ? 3 : 0);
    put32(out, uint32_t(rows.size()));
    put32(out, 2835);
    put32(out, 2835);
    // The colour count, at byte 46 of the file; a palette entry takes 4 bytes.
    put32(out, uint32_t(palette.size() / 4));
    put32(out, 0);
    if (fields) {
        // Masks for red, green, blue and alpha. As numbers are stored low byte first, a pixel's
        // bytes run blue, green, red, alpha. The masks end at byte 70; the resize fills the rest
        // of the 108-byte header with zeros.
        put32(out, 0x00ff0000);
        put32(out, 0x0000ff00);
        put32(out, 0x000000ff);
        put32(out, 0xff000000);
        out.resize(14 + info, 0);
    }
    out.insert(out.end(), palette.begin(), palette.end());
    out.insert(out.end(), rows.begin(), rows.end());
    return out;
}

// The decoded pixels as straight RGBA.
KsBytes rgbaOf(const DyImage* image) {
    KsBytes out;
    for (size_t y = 0; y < image->height(); ++y)
        for (size_t x = 0; x < image->width(); ++x) {
            // Stepping by bytesPerRow keeps row padding out of the result. Four bytes per pixel
            // are assumed, and colours are copied without dividing by alpha.
            const uint8_t* p = image->pixels().data() + y * image->bytesPerRow() + x * 4;
            const bool opaque = image->alphaInfo() == kDyImageAlphaNoneSkipLast;
            out.insert(out.end(), {p[0], p[1], p[2], uint8_t(opaque ? 255 : p[3])});
        }
    return out;
}

const KsBytes kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kWhite{255, 255, 255, 255};

KsBytes join(std::initializer_list<KsBytes> parts) {
    KsBytes out;
    for (const KsBytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

TEST(DyImageFileTGABMP, FilesDecodeToTheirPixels) {
    struct Case {
        const char* name;
        KsBytes data;
        const char* type;
        size_t w, h;
        KsBytes rgba;  // from the top row
        bool alpha;
    };
    // The first case stores red, red, blue, green with the lower row first, so from the top it
    // reads blue, green, red, red. In the run-length case 0x82 has its high bit set for a run and
    // 2 in the low bits, meaning 2 + 1 = 3 green pixels. BMP rows of one 24-bit pixel carry a
    // fourth byte as padding.
    const Case cases[] = {
        // Rows from the bottom unless the descriptor says otherwise; pixels blue, green, red.
        {"tga true colour", tga(2, 2, 2, 24, {0, 0, 255, 0, 0, 255, 255, 0, 0, 0, 255, 0}), kDyImageTypeTGA, 2, 2,
         join({kBlue, kGreen, kRed, kRed}), false},
        {"tga with alpha from the top", tga(1, 2, 2, 32, {0, 0, 255, 128, 255, 0, 0, 255}, 0x28), kDyImageTypeTGA, 1, 2,
         join({{255, 0, 0, 128}, kBlue}), true},
        {"tga run-length", tga(3, 1, 10, 24, {0x82, 0, 255, 0}), kDyImageTypeTGA, 3, 1, join({kGreen, kGreen, kGreen}),
         false},
        {"tga colour-mapped", tga(2, 1, 1, 8, {1, 0}, 0, {255, 0, 0, 255, 255, 255}), kDyImageTypeTGA, 2, 1,
         join({kWhite, kBlue}), false},
        {"tga grey", tga(2, 1, 3, 8, {0, 255}), kDyImageTypeTGA, 2, 1, join({{0, 0, 0, 255}, kWhite}), false},
        {"bmp from the bottom", bmp(1, 2, 24, {0, 0, 255, 0, 255, 0, 0, 0}), kDyImageTypeBMP, 1, 2, join({kBlue, kRed}),
         false},
        {"bmp from the top", bmp(1, -2, 24, {0, 0, 255, 0, 255, 0, 0, 0}), kDyImageTypeBMP, 1, 2, join({kRed, kBlue}),
         false},
        {"bmp paletted", bmp(2, 1, 8, {1, 0, 0, 0}, {0, 255, 0, 0, 255, 0, 0, 0}), kDyImageTypeBMP, 2, 1,
         join({kBlue, kGreen}), false},
        {"bmp with alpha", bmp(1, 1, 32, {0, 255, 0, 64}), kDyImageTypeBMP, 1, 1, {0, 255, 0, 64}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<KsError> error;
        Ref<DyImageSource> source = DyImageSourceCreateWithData(c.data, &error);
        ASSERT_TRUE(source) << (error ? error->localizedDescription() : "");
        EXPECT_STREQ(DyImageSourceGetType(source.get()), c.type);
        DyImageProperties p;
        ASSERT_TRUE(DyImageSourceCopyPropertiesAtIndex(source.get(), 0, &p));
        EXPECT_EQ(p.width, c.w);
        EXPECT_EQ(p.height, c.h);
        Ref<DyImage> image = DyImageSourceCreateImageAtIndex(source.get(), 0, DyImageDecodeOptions{}, &error);
        ASSERT_TRUE(image) << (error ? error->localizedDescription() : "");
        ASSERT_EQ(image->width(), c.w);
        ASSERT_EQ(image->height(), c.h);
        EXPECT_EQ(rgbaOf(image.get()), c.rgba);
        EXPECT_EQ(image->alphaInfo() != kDyImageAlphaNoneSkipLast, c.alpha);
    }
}

TEST(DyImageFileTGABMP, OversizeCutAndForeignDataAreRefused) {
    // A row is 4 * 3 = 12 bytes, already a multiple of four, so the same 48 bytes suit both
    // formats.
    const KsBytes tgaWhole = tga(4, 4, 2, 24, KsBytes(48, 7));
    const KsBytes bmpWhole = bmp(4, 4, 24, KsBytes(48, 7));
    // A colour table or pixels declared beyond the file: the loader would allocate for them first.
    const auto withWord = [](KsBytes data, size_t at, uint32_t word) {
        for (int i = 0; i < 4; ++i) data[at + i] = uint8_t(word >> (8 * i));
        return data;
    };
    const KsBytes paletted = bmp(3, 1, 8, KsBytes(4, 0), KsBytes(8, 9));
    // The 12-byte header of the oldest files: two 24-bit pixels, one row padded to 8 bytes.
    const KsBytes core = {'B', 'M', 34, 0, 0, 0, 0, 0,  0, 0, 26, 0, 0, 0, 12, 0, 0,
                          0,   2,   0,  1, 0, 1, 0, 24, 0, 1, 2,  3, 4, 5, 6,  0, 0};
    {
        // The unchanged file must load; otherwise its refusal below, with a moved pixel offset,
        // would prove nothing.
        Ref<DyImageSource> source = DyImageSourceCreateWithData(core);
        Ref<DyImage> image = source ? DyImageSourceCreateImageAtIndex(source.get(), 0) : nullptr;
        ASSERT_TRUE(image);
        EXPECT_EQ(DyImageGetWidth(image.get()), 2u);
        EXPECT_EQ(DyImageGetHeight(image.get()), 1u);
    }
    struct Case {
        const char* name;
        KsBytes data;
        int64_t code;
    };
    // The first three hold almost no pixels, yet must be reported as too large, not as corrupt;
    // 40000 x 1 is refused although its area is small. The cut TGA keeps 30 - 18 = 12 pixel bytes,
    // one row of four, and the cut BMP 28 of 48. Bytes 46 and 10 are the BMP colour count and
    // pixel offset; 257 is one more than 8 bits can index.
    const Case cases[] = {
        {"tga 65535 x 65535", tga(65535, 65535, 2, 24, {1, 2, 3}), kDyImageErrorTooLarge},
        {"bmp 1048576 x 1048576", bmp(1 << 20, 1 << 20, 24, {0, 0, 0, 0}), kDyImageErrorTooLarge},
        {"bmp 40000 x 1", bmp(40000, 1, 24, {0, 0, 0, 0}), kDyImageErrorTooLarge},
        {"tga without pixels", tga(0, 4, 2, 24, {1, 2, 3}), kDyImageErrorCorrupt},
        {"tga cut short", KsBytes(tgaWhole.begin(), tgaWhole.begin() + 30), kDyImageErrorCorrupt},
        {"bmp cut short", KsBytes(bmpWhole.begin(), bmpWhole.end() - 20), kDyImageErrorCorrupt},
        // Not a defined image type, depth or header: no TGA or BMP at all.
        {"tga of type 7", tga(2, 2, 7, 24, KsBytes(12, 0)), kDyImageErrorUnknownType},
        {"tga of depth 12", tga(2, 2, 2, 12, KsBytes(12, 0)), kDyImageErrorUnknownType},
        {"text", KsBytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!', '!', '!', '!', '!', '!', '!'},
         kDyImageErrorUnknownType},
        {"BM and nothing", KsBytes{'B', 'M', 1, 2, 3}, kDyImageErrorUnknownType},
        {"bmp of 2^32 - 1 colours", withWord(paletted, 46, 0xffffffff), kDyImageErrorUnknownType},
        {"bmp of 257 colours at 8 bits", withWord(paletted, 46, 257), kDyImageErrorUnknownType},
        {"bmp of 2^20 colours at 24 bits", withWord(bmpWhole, 46, 1 << 20), kDyImageErrorUnknownType},
        {"bmp whose pixels start past its end", withWord(bmpWhole, 10, 1 << 30), kDyImageErrorUnknownType},
        {"bmp of the 12-byte header whose pixels start past its end", withWord(core, 10, 0xffffffff),
         kDyImageErrorUnknownType},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<KsError> error;
        Ref<DyImageSource> source = DyImageSourceCreateWithData(c.data, &error);
        // Either step may refuse the data, so both report into the same error; a null source skips
        // the second.
        Ref<DyImage> image =
            source ? DyImageSourceCreateImageAtIndex(source.get(), 0, DyImageDecodeOptions{}, &error) : nullptr;
        EXPECT_FALSE(image);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), c.code) << error->localizedDescription();
    }
}

TEST(DyImageFileTGABMP, TypesAndExtensionsAreListed) {
    // An upper-case extension must be recognised as well as a lower-case one.
    EXPECT_STREQ(DyImageTypeForExtension("TGA"), "com.truevision.tga-image");
    EXPECT_STREQ(DyImageTypeForExtension("bmp"), "com.microsoft.bmp");
    // Held as strings, so the search below compares text and not pointers.
    const std::vector<std::string> types = DyImageSourceCopyTypeIdentifiers();
    for (const char* type : {kDyImageTypeTGA, kDyImageTypeBMP})
        EXPECT_NE(std::find(types.begin(), types.end(), type), types.end()) << type;
}
