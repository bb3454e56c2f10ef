/*
 * Builds the image files and pixel buffers that tests feed to decoders and encoders, returning
 * them as byte vectors or images. Some helpers go through a real encoder (the layer's own, giflib,
 * libwebp, cairo, libtiff), others write PNG, TIFF or GIF bytes by hand so that a header can claim
 * a size its data doesn't back. A third group takes a finished JPEG or PNG and splices metadata
 * into it or patches its header. Those splices count on fixed positions, such as the two-byte JPEG
 * start marker and the twelve-byte PNG end chunk, so they need a complete file as input.
 */
#pragma once
// Image fixtures made by the tests: pixel patterns, files from the layer's encoders and from the
// format libraries themselves, and hand-made headers.
#include <cairo-pdf.h>
#include <cairo.h>
#include <gif_lib.h>
#include <libexif/exif-data.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <zlib.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Dy/DyImage.h"
#include "platform/Dy/DyImageDestination.h"
#include "platform/Dy/DyImageSource.h"
#include "tests/support/TestSupport.h"

namespace dytest {

// A w × h straight RGBA8 pattern: every pixel distinct, alpha varying when `alpha`.
inline KsBytes pattern(size_t w, size_t h, bool alpha) {
    // Channel values wrap modulo 256. Alpha drops by 9 per step of x + y: it is 255 at the origin,
    // 3 where x + y is 28, and wraps to 250 at 29, so small patterns have a steady ramp.
    KsBytes p(w * h * 4);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            uint8_t* q = &p[(y * w + x) * 4];
            q[0] = uint8_t(x * 37 + y * 11);
            q[1] = uint8_t(y * 53 + 7);
            q[2] = uint8_t((x ^ y) * 29);
            q[3] = alpha ? uint8_t(255 - (x + y) * 9) : 255;
        }
    return p;
}

inline Ref<DyImage> rgbaImage(size_t w, size_t h, const KsBytes& pixels, bool alpha) {
    // Rows are tightly packed, so `pixels` needs w * h * 4 bytes. Without alpha the fourth byte
    // stays in the buffer but is declared as skipped.
    return DyImageCreate(w, h, 8, 32, w * 4, DyColorSpaceCreateWithName(kDyColorSpaceGenericRGB).get(),
                         alpha ? kDyImageAlphaLast : kDyImageAlphaNoneSkipLast, pixels);
}

// Encodes the images into one file of the given type, with the same properties for each. An empty
// result means that the destination could not be made or finalised, so callers test for empty
// before decoding.
inline KsBytes encode(const char* type, std::vector<Ref<DyImage>> images, DyImageWriteProperties props = {}) {
    Ref<DyImageDestination> d = DyImageDestinationCreateWithData(type, images.size());
    if (!d) return {};
    for (auto& i : images) DyImageDestinationAddImage(d.get(), i.get(), props);
    if (!DyImageDestinationFinalize(d.get())) return {};
    // Returns a copy of the bytes, because the destination that holds them is released on return.
    return *DyImageDestinationGetData(d.get());
}

inline void be32(KsBytes& b, uint32_t v) {
    // Most significant byte first: 0x01020304 is appended as 1, 2, 3, 4. The counter is signed so
    // that the loop can end below zero.
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

inline void pngChunk(KsBytes& out, const char* type, const KsBytes& body) {
    // The length counts the body alone, while the checksum covers the type and the body. That is
    // why the two are joined in `typed` before the CRC is taken.
    be32(out, uint32_t(body.size()));
    KsBytes typed(type, type + 4);
    typed.insert(typed.end(), body.begin(), body.end());
    out.insert(out.end(), typed.begin(), typed.end());
    be32(out, uint32_t(crc32(0, typed.data(), uInt(typed.size()))));
}

// A PNG whose header claims w × h grey pixels, followed by a tiny compressed row.
inline KsBytes pngHeaderClaiming(uint32_t w, uint32_t h) {
    KsBytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    KsBytes ihdr;
    be32(ihdr, w);
    be32(ihdr, h);
    // Bit depth 8 and colour type 0 (grey), then the default compression and filter methods and no
    // interlacing.
    ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});
    pngChunk(out, "IHDR", ihdr);
    // A filter byte and a single grey sample: enough for a row one pixel wide, whatever the header
    // claims.
    uint8_t row[2] = {0, 0};
    // `n` goes in as the room in `z` and comes out as the compressed length, to which the buffer
    // is then cut.
    uLongf n = 64;
    KsBytes z(64);
    compress(z.data(), &n, row, 2);
    z.resize(n);
    pngChunk(out, "IDAT", z);
    pngChunk(out, "IEND", {});
    return out;
}

// A baseline JPEG from the layer with its frame header patched to claim w × h.
inline KsBytes jpegClaiming(const KsBytes& jpeg, uint16_t w, uint16_t h) {
    KsBytes out = jpeg;
    // Looks for the first baseline or progressive frame marker after the start marker. Behind the
    // marker come two length bytes and one precision byte, so the height is at offset 5 and the
    // width at offset 7, both big-endian. Without a match the input comes back unchanged.
    for (size_t i = 2; i + 9 < out.size(); ++i)
        if (out[i] == 0xFF && (out[i + 1] == 0xC0 || out[i + 1] == 0xC2)) {
            out[i + 5] = uint8_t(h >> 8);
            out[i + 6] = uint8_t(h);
            out[i + 7] = uint8_t(w >> 8);
            out[i + 8] = uint8_t(w);
            break;
        }
    return out;
}

// A little-endian TIFF of one grey strip claiming w × h.
inline KsBytes tiffClaiming(uint32_t w, uint32_t h) {
    // The header's last four bytes point to offset 8, so the directory follows at once.
    KsBytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto le16 = [&](uint16_t v) {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
    };
    auto le32 = [&](uint32_t v) {
        for (int s = 0; s < 32; s += 8) b.push_back(uint8_t(v >> s));
    };
    struct Entry {
        uint16_t tag, type;
        uint32_t count, value;
    };
    // Tags stand in ascending order, as TIFF asks. Short values can go through le32 because in
    // little-endian order they fill the first two bytes of the field. The strip is declared at
    // offset 200 with 16 bytes.
    std::vector<Entry> entries = {{256, 4, 1, w},   {257, 4, 1, h}, {258, 3, 1, 8}, {259, 3, 1, 1}, {262, 3, 1, 1},
                                  {273, 4, 1, 200}, {277, 3, 1, 1}, {278, 4, 1, h}, {279, 4, 1, 16}};
    le16(uint16_t(entries.size()));
    for (const Entry& e : entries) {
        le16(e.tag);
        le16(e.type);
        le32(e.count);
        le32(e.value);
    }
    le32(0);
    // The directory ends at 8 + 2 + 9 * 12 + 4 = 122. Filling up to 216 covers the strip's range
    // from 200 on, however large w and h are.
    b.resize(216, 0x80);
    return b;
}

inline KsBytes gifClaiming(uint16_t w, uint16_t h) {
    // The claimed size goes into the screen header, low byte first, while the one image inside is
    // a single pixel.
    KsBytes b = {'G',        'I',
                 'F',        '8',
                 '9',        'a',
                 uint8_t(w), uint8_t(w >> 8),
                 uint8_t(h), uint8_t(h >> 8),
                 0x80,       0,
                 0,          0,
                 0,          0,
                 255,        255,
                 255,        ',',
                 0,          0,
                 0,          0,
                 1,          0,
                 1,          0,
                 0,          2,
                 2,          0x4c,
                 1,          0,
                 ';'};
    return b;
}

// A GIF through giflib: frames of the given size and offset, indices into a four-colour table;
// `transparent` marks an index as see-through in frames after the first; `controlPadding` bytes are
// added to each graphics control block (writers that pad it exist).
struct GifFrame {
    // `indices` holds width * height entries row by row, each naming one of the four colours in
    // gif().
    int left, top, width, height;
    std::vector<uint8_t> indices;
    int disposal = DISPOSAL_UNSPECIFIED;
};
inline KsBytes gif(int w, int h, const std::vector<GifFrame>& frames, int transparent, int controlPadding = 0) {
    KsBytes out;
    int error = 0;
    // giflib hands each piece of output to this callback, which appends it to `out` through
    // UserData. Returning n reports the whole piece as written.
    GifFileType* g = EGifOpen(
        &out,
        [](GifFileType* f, const GifByteType* d, int n) {
            auto* o = static_cast<KsBytes*>(f->UserData);
            o->insert(o->end(), d, d + n);
            return n;
        },
        &error);
    GifColorType colors[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    ColorMapObject* map = GifMakeMapObject(4, colors);
    // Graphics control blocks belong to the GIF89 version, and the version has to be chosen before
    // the screen description, which writes the file header.
    EGifSetGifVersion(g, true);
    EGifPutScreenDesc(g, w, h, 2, 0, map);
    for (size_t i = 0; i < frames.size(); ++i) {
        // The first frame never gets a transparent index. The delay of 10 is in hundredths of a
        // second.
        GraphicsControlBlock gcb{frames[i].disposal, false, 10, i ? transparent : NO_TRANSPARENT_COLOR};
        // The block proper takes 4 bytes and the zeroed array has 8, so controlPadding may be at
        // most 4.
        GifByteType ext[8] = {};
        EGifGCBToExtension(&gcb, ext);
        // A control block applies to the image that follows it, so it is written before the image
        // description.
        EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, 4 + controlPadding, ext);
        const GifFrame& f = frames[i];
        EGifPutImageDesc(g, f.left, f.top, f.width, f.height, false, nullptr);
        for (int y = 0; y < f.height; ++y)
            EGifPutLine(g, const_cast<GifPixelType*>(f.indices.data() + y * f.width), f.width);
    }
    // Closing writes the trailer and frees `g`, so `out` is complete from here on. The colour map
    // was copied by giflib and is still ours to free.
    EGifCloseFile(g, &error);
    GifFreeMapObject(map);
    return out;
}

inline KsBytes webpLossless(const KsBytes& rgba, int w, int h) {
    uint8_t* out = nullptr;
    // libwebp allocates the output, so it is copied and then returned with WebPFree. On failure
    // the size is 0 and the result is empty.
    size_t n = WebPEncodeLosslessRGBA(rgba.data(), w, h, w * 4, &out);
    KsBytes b(out, out + n);
    WebPFree(out);
    return b;
}

// The JPEG with an EXIF block carrying the orientation spliced after its start marker.
inline KsBytes withExifOrientation(const KsBytes& jpeg, int orientation) {
    ExifData* exif = exif_data_new();
    exif_data_set_byte_order(exif, EXIF_BYTE_ORDER_INTEL);
    ExifEntry* e = exif_entry_new();
    // The entry has to join its directory before it is initialised, because libexif takes the byte
    // order from the parent. The directory holds its own reference, so the unref below drops just
    // ours.
    exif_content_add_entry(exif->ifd[EXIF_IFD_0], e);
    exif_entry_initialize(e, EXIF_TAG_ORIENTATION);
    exif_set_short(e->data, EXIF_BYTE_ORDER_INTEL, ExifShort(orientation));
    exif_entry_unref(e);
    unsigned char* data = nullptr;
    unsigned int size = 0;
    // The saved block already begins with the Exif identifier, so the splice adds nothing but the
    // marker and the length.
    exif_data_save_data(exif, &data, &size);
    exif_data_unref(exif);
    KsBytes out(jpeg.begin(), jpeg.begin() + 2);
    out.push_back(0xFF);
    out.push_back(0xE1);
    // The segment length is big-endian and counts its own two bytes, hence size + 2. It has 16
    // bits, so the block can be at most 65533 bytes.
    out.push_back(uint8_t((size + 2) >> 8));
    out.push_back(uint8_t(size + 2));
    out.insert(out.end(), data, data + size);
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    free(data);
    return out;
}

// A PDF made by cairo: one page per colour, each `w` × `h` points, filled with the colour over
// its left half.
inline KsBytes pdf(double w, double h, const std::vector<std::array<double, 3>>& colors) {
    KsBytes out;
    cairo_surface_t* s = cairo_pdf_surface_create_for_stream(
        [](void* closure, const unsigned char* d, unsigned int n) {
            auto* o = static_cast<KsBytes*>(closure);
            o->insert(o->end(), d, d + n);
            return CAIRO_STATUS_SUCCESS;
        },
        &out, w, h);
    cairo_t* cr = cairo_create(s);
    for (const auto& c : colors) {
        cairo_set_source_rgb(cr, c[0], c[1], c[2]);
        cairo_rectangle(cr, 0, 0, w / 2, h);
        cairo_fill(cr);
        // Ends the page, so the next colour starts on a blank one.
        cairo_show_page(cr);
    }
    // cairo writes the end of the PDF when the surface is finished, which happens once its last
    // reference goes. Both destroys therefore come before `out` is returned.
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    return out;
}

// A 16-bit PNG (colour type 0, 2, 4 or 6) of the big-endian samples given row by row, unfiltered.
inline KsBytes png16(uint32_t w, uint32_t h, int colorType, const std::vector<uint16_t>& samples) {
    const size_t channels = colorType == 0 ? 1 : colorType == 2 ? 3 : colorType == 4 ? 2 : 4;
    KsBytes raw;
    for (uint32_t y = 0; y < h; ++y) {
        // Each row starts with filter type 0, so the samples that follow are stored as they are.
        raw.push_back(0);
        for (size_t i = 0; i < w * channels; ++i) {
            // `samples` needs w * h * channels entries. With w = 2 and three channels, row 1
            // starts at index 6.
            uint16_t v = samples[y * w * channels + i];
            raw.push_back(uint8_t(v >> 8));
            raw.push_back(uint8_t(v));
        }
    }
    uLongf size = compressBound(uLong(raw.size()));
    KsBytes packed(size);
    compress(packed.data(), &size, raw.data(), uLong(raw.size()));
    packed.resize(size);
    KsBytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}, ihdr;
    be32(ihdr, w);
    be32(ihdr, h);
    ihdr.insert(ihdr.end(), {16, uint8_t(colorType), 0, 0, 0});
    pngChunk(out, "IHDR", ihdr);
    pngChunk(out, "IDAT", packed);
    pngChunk(out, "IEND", {});
    return out;
}

// A TIFF written by libtiff of `samples` channels of `bits` each (16-bit integers or 32-bit floats,
// given as raw native bytes), in strips or in 16 × 16 tiles, with the given tags.
struct TiffSpec {
    // The defaults describe a 4 × 2 RGB image with 16 bits per channel: rows of 4 * 3 * 16 / 8 =
    // 24 bytes, so 48 bytes of pixels. `samples` counts an alpha channel as well when `extra` is
    // set.
    uint32_t w = 4, h = 2;
    uint16_t bits = 16, samples = 3, format = SAMPLEFORMAT_UINT, photometric = PHOTOMETRIC_RGB;
    uint16_t extra = 0;  // an EXTRASAMPLE_ value for a last alpha channel, or 0 for none
    bool tiled = false;
    const char* make = nullptr;
    const char* software = nullptr;
    float dpi = 0;
};
inline KsBytes tiffDeep(const TiffSpec& spec, const KsBytes& pixels) {
    // The file is written to disk and read back, as TIFFOpen works on a path. The directory object
    // lives until the bytes have been read.
    vxtest::TempDir dir;
    const std::string path = dir.str() + "/deep.tif";
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return {};
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, spec.w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, spec.h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, spec.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spec.samples);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, spec.format);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, spec.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    // libtiff takes this tag as a count followed by a pointer to that many values.
    if (spec.extra) TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(1), &spec.extra);
    if (spec.make) TIFFSetField(tif, TIFFTAG_MAKE, spec.make);
    if (spec.software) TIFFSetField(tif, TIFFTAG_SOFTWARE, spec.software);
    if (spec.dpi > 0) {
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, spec.dpi);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, spec.dpi);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
    const size_t rowBytes = size_t(spec.w) * spec.samples * spec.bits / 8;
    if (spec.tiled) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16u);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, 16u);
        // The tile size depends on the tags set above, so it is asked for after them. The zero
        // fill pads an image smaller than the tile.
        KsBytes tile(size_t(TIFFTileSize(tif)), 0);
        // Image rows are spread to the tile's stride: for the default spec, 24 bytes go to the
        // start of each 96-byte tile row. One tile is written, at the origin, so a tiled spec
        // should fit in 16 × 16 pixels.
        for (uint32_t y = 0; y < spec.h && y < 16; ++y)
            std::memcpy(&tile[y * 16 * spec.samples * spec.bits / 8], &pixels[y * rowBytes],
                        std::min<size_t>(rowBytes, 16 * spec.samples * spec.bits / 8));
        TIFFWriteTile(tif, tile.data(), 0, 0, 0, 0);
    } else {
        // The whole image is one strip, and its rows are written in order, as LZW compression
        // needs.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, spec.h);
        for (uint32_t y = 0; y < spec.h; ++y) TIFFWriteScanline(tif, const_cast<uint8_t*>(&pixels[y * rowBytes]), y, 0);
    }
    // Closing flushes the data and writes the directory, so the file can't be read before this.
    TIFFClose(tif);
    std::string bytes = vxtest::readFile(path);
    return KsBytes(bytes.begin(), bytes.end());
}

// The JPEG with an EXIF block holding `thumbnail` (encoded) and a few tags of both directories.
inline KsBytes withExifThumbnail(const KsBytes& jpeg, const KsBytes& thumbnail, int orientation = 1) {
    ExifData* exif = exif_data_new();
    exif_data_set_byte_order(exif, EXIF_BYTE_ORDER_INTEL);
    // The returned entry still carries the caller's reference, which each use below gives up with
    // exif_entry_unref after filling in the value.
    auto add = [&](ExifIfd ifd, ExifTag tag) {
        ExifEntry* e = exif_entry_new();
        exif_content_add_entry(exif->ifd[ifd], e);
        exif_entry_initialize(e, tag);
        return e;
    };
    ExifEntry* o = add(EXIF_IFD_0, EXIF_TAG_ORIENTATION);
    exif_set_short(o->data, EXIF_BYTE_ORDER_INTEL, ExifShort(orientation));
    exif_entry_unref(o);
    ExifEntry* t = add(EXIF_IFD_EXIF, EXIF_TAG_EXPOSURE_TIME);
    // A rational takes 8 bytes, two 32-bit numbers. Storage that is absent or smaller is replaced,
    // and the format, count and size are then set by hand to match one value of 1/250.
    if (!t->data || t->size < 8) {
        free(t->data);  // entries free their data with the default allocator
        t->data = static_cast<unsigned char*>(malloc(8));
    }
    t->format = EXIF_FORMAT_RATIONAL;
    t->components = 1;
    t->size = 8;
    exif_set_rational(t->data, EXIF_BYTE_ORDER_INTEL, ExifRational{1, 250});
    exif_entry_unref(t);
    ExifEntry* iso = add(EXIF_IFD_EXIF, EXIF_TAG_ISO_SPEED_RATINGS);
    exif_set_short(iso->data, EXIF_BYTE_ORDER_INTEL, 400);
    exif_entry_unref(iso);
    // The thumbnail is a malloc'ed copy because exif_data_unref frees it along with the rest. It
    // has to be in place before the block is saved.
    exif->data = static_cast<unsigned char*>(malloc(thumbnail.size()));
    std::memcpy(exif->data, thumbnail.data(), thumbnail.size());
    exif->size = unsigned(thumbnail.size());
    unsigned char* data = nullptr;
    unsigned int size = 0;
    exif_data_save_data(exif, &data, &size);
    exif_data_unref(exif);
    KsBytes out(jpeg.begin(), jpeg.begin() + 2);
    out.push_back(0xFF);
    out.push_back(0xE1);
    out.push_back(uint8_t((size + 2) >> 8));
    // The thumbnail counts towards the 16-bit segment length, so it has to be small enough for the
    // whole block to stay within 65533 bytes.
    out.push_back(uint8_t(size + 2));
    out.insert(out.end(), data, data + size);
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    free(data);
    return out;
}

// A 2 × 1 grey TIFF written byte by byte, in either byte order, whose EXIF directory (placed after
// `padding` bytes) holds an exposure time of 1/60 s, ISO 200, an original date, and an entry whose
// value lies outside the file.
inline KsBytes tiffWithExif(bool bigEndian, size_t padding) {
    KsBytes b;
    auto u16 = [&](uint32_t v) {
        uint8_t x[2] = {uint8_t(v), uint8_t(v >> 8)};
        if (bigEndian) std::swap(x[0], x[1]);
        b.insert(b.end(), x, x + 2);
    };
    // The halves follow the byte order as well: 60 is written as 00 00 00 3C in big-endian and 3C
    // 00 00 00 in little-endian order.
    auto u32 = [&](uint32_t v) {
        if (bigEndian) {
            u16(v >> 16);
            u16(v & 0xFFFF);
        } else {
            u16(v & 0xFFFF);
            u16(v >> 16);
        }
    };
    struct Entry {
        uint32_t tag, type, count, value;
    };
    auto ifd = [&](const std::vector<Entry>& entries) {
        u16(uint32_t(entries.size()));
        for (const Entry& e : entries) {
            u16(e.tag);
            u16(e.type);
            u32(e.count);
            // A single short sits in the first two bytes of the four-byte field. Written with u32,
            // a big-endian 2 would be 00 00 00 02 and read back as 0.
            if (e.type == 3 && e.count == 1) {
                u16(e.value);
                u16(0);
            } else {
                u32(e.value);
            }
        }
        u32(0);
    };
    b.push_back(bigEndian ? 'M' : 'I');
    b.push_back(bigEndian ? 'M' : 'I');
    u16(42);
    u32(8);
    // Offsets are worked out ahead from the nine entries of the first directory: pixelsAt is 8 + 2
    // + 108 + 4 = 122, and the EXIF directory follows the two pixels and the padding. Adding an
    // entry means changing the 9.
    const uint32_t pixelsAt = 8 + 2 + 9 * 12 + 4, exifAt = pixelsAt + 2 + uint32_t(padding);
    ifd({{256, 3, 1, 2},
         {257, 3, 1, 1},
         {258, 3, 1, 8},
         {259, 3, 1, 1},
         {262, 3, 1, 1},
         {273, 4, 1, pixelsAt},
         {278, 3, 1, 1},
         {279, 4, 1, 2},
         {34665, 4, 1, exifAt}});
    b.push_back(0x20);
    b.push_back(0xE0);
    b.insert(b.end(), padding, 0);
    // The values follow the EXIF directory of four entries, so they start 54 bytes after it: first
    // the 8-byte exposure time, then the text at valuesAt + 8.
    const uint32_t valuesAt = exifAt + 2 + 4 * 12 + 4;
    ifd({{33434, 5, 1, valuesAt},                 // ExposureTime
         {34855, 3, 1, 200},                      // ISOSpeedRatings
         {36867, 2, 20, valuesAt + 8},            // DateTimeOriginal
         {37510, 7, 64, valuesAt + 100000000}});  // UserComment, pointing past the end
    u32(1);
    u32(60);
    const char* date = "2026:12:27 10:00:00";
    // The text has 19 characters; copying 20 bytes includes the terminating zero that the entry's
    // count covers.
    b.insert(b.end(), date, date + 20);
    return b;
}

// `png` with an eXIf chunk holding `exif` (a TIFF-structured block) placed just before IEND.
inline KsBytes withTrailingExifChunk(const KsBytes& png, const KsBytes& exif) {
    auto crc = [](const uint8_t* p, size_t n) {
        uint32_t c = 0xFFFFFFFFu;
        for (size_t i = 0; i < n; ++i) {
            c ^= p[i];
            // The subtraction turns the low bit into a mask of all ones or all zeros, so the
            // polynomial is applied exactly when that bit is set.
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
        }
        return c ^ 0xFFFFFFFFu;
    };
    KsBytes chunk;
    auto be32 = [&](uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) chunk.push_back(uint8_t(v >> s));
    };
    be32(uint32_t(exif.size()));
    chunk.insert(chunk.end(), {'e', 'X', 'I', 'f'});
    chunk.insert(chunk.end(), exif.begin(), exif.end());
    // Skips the four length bytes at the front, since a PNG checksum starts at the chunk type.
    be32(crc(chunk.data() + 4, chunk.size() - 4));
    KsBytes out(png.begin(), png.end() - 12);  // IEND is the last 12 bytes
    out.insert(out.end(), chunk.begin(), chunk.end());
    out.insert(out.end(), png.end() - 12, png.end());
    return out;
}

}  // namespace dytest
