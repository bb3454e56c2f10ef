#pragma once
// Image fixtures made by the tests: pixel patterns, files from the layer's encoders and from the
// format libraries themselves, and hand-made headers.
#include <cairo-pdf.h>
#include <cairo.h>
#include <gif_lib.h>
#include <libexif/exif-data.h>
#include <webp/encode.h>
#include <zlib.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Dy/DyImage.h"
#include "platform/Dy/DyImageDestination.h"
#include "platform/Dy/DyImageSource.h"

namespace dytest {

// A w × h straight RGBA8 pattern: every pixel distinct, alpha varying when `alpha`.
inline KsBytes pattern(size_t w, size_t h, bool alpha) {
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
    return DyImageCreate(w, h, 8, 32, w * 4, DyColorSpaceCreateWithName(kDyColorSpaceGenericRGB).get(),
                         alpha ? kDyImageAlphaLast : kDyImageAlphaNoneSkipLast, pixels);
}

inline KsBytes encode(const char* type, std::vector<Ref<DyImage>> images, DyImageWriteProperties props = {}) {
    Ref<DyImageDestination> d = DyImageDestinationCreateWithData(type, images.size());
    if (!d) return {};
    for (auto& i : images) DyImageDestinationAddImage(d.get(), i.get(), props);
    if (!DyImageDestinationFinalize(d.get())) return {};
    return *DyImageDestinationGetData(d.get());
}

inline void be32(KsBytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

inline void pngChunk(KsBytes& out, const char* type, const KsBytes& body) {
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
    ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});
    pngChunk(out, "IHDR", ihdr);
    uint8_t row[2] = {0, 0};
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
    b.resize(216, 0x80);
    return b;
}

inline KsBytes gifClaiming(uint16_t w, uint16_t h) {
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
// `transparent` marks an index as see-through in frames after the first.
struct GifFrame {
    int left, top, width, height;
    std::vector<uint8_t> indices;
};
inline KsBytes gif(int w, int h, const std::vector<GifFrame>& frames, int transparent) {
    KsBytes out;
    int error = 0;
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
    EGifSetGifVersion(g, true);
    EGifPutScreenDesc(g, w, h, 2, 0, map);
    for (size_t i = 0; i < frames.size(); ++i) {
        GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 10, i ? transparent : NO_TRANSPARENT_COLOR};
        GifByteType ext[4];
        EGifGCBToExtension(&gcb, ext);
        EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, 4, ext);
        const GifFrame& f = frames[i];
        EGifPutImageDesc(g, f.left, f.top, f.width, f.height, false, nullptr);
        for (int y = 0; y < f.height; ++y)
            EGifPutLine(g, const_cast<GifPixelType*>(f.indices.data() + y * f.width), f.width);
    }
    EGifCloseFile(g, &error);
    GifFreeMapObject(map);
    return out;
}

inline KsBytes webpLossless(const KsBytes& rgba, int w, int h) {
    uint8_t* out = nullptr;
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
    exif_content_add_entry(exif->ifd[EXIF_IFD_0], e);
    exif_entry_initialize(e, EXIF_TAG_ORIENTATION);
    exif_set_short(e->data, EXIF_BYTE_ORDER_INTEL, ExifShort(orientation));
    exif_entry_unref(e);
    unsigned char* data = nullptr;
    unsigned int size = 0;
    exif_data_save_data(exif, &data, &size);
    exif_data_unref(exif);
    KsBytes out(jpeg.begin(), jpeg.begin() + 2);
    out.push_back(0xFF);
    out.push_back(0xE1);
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
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    return out;
}

}  // namespace dytest
