/*
 * Recognises, measures and decodes TGA and BMP files. The headers are parsed here first, so that a
 * bad layout, an excessive size or missing pixels are refused before gdk-pixbuf gets the data.
 * probe answers from the header alone; decode makes the same checks, runs the loader, compares its
 * result with the header and expands the pixels to RGBA. The type is compared by address, and
 * anything but kDyImageTypeTGA is handled as BMP.
 */
#include "platform/Dy/DyImageFileTGABMP.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>
#include <string>

#include "platform/Dy/DyImage.h"
#include "platform/Ks/core/KsScopeGuard.h"

namespace dy_tga_bmp {

namespace {

// Reads two bytes, low byte first: 0x34, 0x12 gives 0x1234. Neither this nor le32 checks bounds,
// so callers must test the data's size first.
uint32_t le16(const KsBytes& d, size_t at) { return uint32_t(d[at]) | uint32_t(d[at + 1]) << 8; }
uint32_t le32(const KsBytes& d, size_t at) { return le16(d, at) | le16(d, at + 2) << 16; }

void fail(Ref<KsError>* error, int64_t code, const std::string& text) {
    ksSetError(error, kDyImageErrorDomain, code, text);
}

const char* nameOf(const char* type) { return type == kDyImageTypeTGA ? "TGA" : "BMP"; }

constexpr size_t kTGAHeader = 18;
constexpr size_t kBMPFileHeader = 14;

// What a header declares. decode also uses one to record the size the loader announces.
struct Header {
    uint64_t width = 0, height = 0;
    bool alpha = false;
    // Where the pixels of an uncompressed file end; 0 when they are compressed.
    uint64_t storedBytes = 0;
};

bool tgaHeader(const KsBytes& d, Header* out) {
    if (d.size() < kTGAHeader) return false;
    const uint8_t mapType = d[1], imageType = d[2], mapDepth = d[7], depth = d[16], descriptor = d[17];
    // Types 9 to 11 are the run-length encoded forms of 1 to 3.
    const bool mapped = imageType == 1 || imageType == 9;
    const bool truecolour = imageType == 2 || imageType == 10;
    const bool grey = imageType == 3 || imageType == 11;
    // A colour-mapped image must have a map; the other kinds may carry one, and its size is
    // counted below.
    if (mapType > 1 || !(mapped || truecolour || grey) || (mapped && mapType != 1)) return false;
    if (mapType == 1 && mapDepth != 15 && mapDepth != 16 && mapDepth != 24 && mapDepth != 32) return false;
    if (mapped && depth != 8 && depth != 16) return false;
    if (truecolour && depth != 15 && depth != 16 && depth != 24 && depth != 32) return false;
    if (grey && depth != 8 && depth != 16) return false;
    // Bits 6 and 7 of the descriptor (interleaving) are reserved as 0 by the format's second version.
    if (descriptor & 0xc0) return false;
    out->width = le16(d, 12);
    out->height = le16(d, 14);
    if (imageType < 9) {
        // Entry sizes round up to whole bytes, so 15 bits take 2.
        const uint64_t mapBytes = mapType == 1 ? uint64_t(le16(d, 5)) * ((mapDepth + 7) / 8) : 0;
        // Header, identification field (its length is byte 0), colour map, then pixels. A 100 × 50
        // image at 24 bits with neither field nor map ends at 18 + 100 × 50 × 3 = 15018.
        out->storedBytes = kTGAHeader + d[0] + mapBytes + out->width * out->height * ((depth + 7) / 8);
    }
    const uint32_t alphaBits = descriptor & 0x0f;
    // Alpha needs both a nonzero alpha bit count in the descriptor and a pixel or map entry wide
    // enough to hold it.
    out->alpha = alphaBits > 0 && ((truecolour && depth == 32) || (grey && depth == 16) || (mapped && mapDepth == 32));
    return true;
}

bool bmpHeader(const KsBytes& d, Header* out) {
    // These 30 bytes cover the reads up to the bit count at offset 28.
    if (d.size() < kBMPFileHeader + 16 || d[0] != 'B' || d[1] != 'M') return false;
    const uint32_t infoSize = le32(d, 14);
    // The loader reads the header up to the pixels before anything else: they must start within
    // the file.
    if (le32(d, 10) > d.size()) return false;
    // The 12-byte header has 16-bit sizes. storedBytes stays 0 here, so the length check in
    // header() does not apply to it.
    if (infoSize == 12) {
        out->width = le16(d, 18);
        out->height = le16(d, 20);
        return true;
    }
    if (infoSize != 16 && infoSize != 40 && infoSize != 52 && infoSize != 56 && infoSize != 64 && infoSize != 108 &&
        infoSize != 124)
        return false;
    if (d.size() < kBMPFileHeader + 16 + 14) return false;
    const int32_t width = int32_t(le32(d, 18)), height = int32_t(le32(d, 22));
    const uint32_t bits = le16(d, 28);
    // Returns true with a zero size, so that header() reports an image without pixels rather than
    // an invalid header. Excluding INT32_MIN also keeps its magnitude out of the code below.
    if (width <= 0 || height == 0 || height == INT32_MIN) {
        out->width = out->height = 0;
        return true;
    }
    out->width = uint64_t(width);
    // A negative height marks rows stored top to bottom; only its magnitude matters here.
    out->height = uint64_t(height < 0 ? -int64_t(height) : int64_t(height));
    // So is a colour table of the count the header declares: it must lie within the file too (an
    // image of 8 bits or fewer has at most 2^bits colours).
    if (infoSize >= 40) {
        if (d.size() < kBMPFileHeader + 40) return false;
        const uint64_t colours = le32(d, 46);
        if ((bits <= 8 && colours > (uint64_t(1) << bits)) || colours * 4 > d.size()) return false;
    }
    const uint32_t compression = le32(d, 30);
    if ((compression == 0 || compression == 3) && bits > 0 && bits <= 32) {
        // Rows are padded to a multiple of four bytes: 3 pixels at 24 bits are 72 bits, and (72 +
        // 31) / 32 × 4 = 12 bytes.
        const uint64_t row = (out->width * bits + 31) / 32 * 4;
        out->storedBytes = uint64_t(le32(d, 10)) + row * out->height;
    }
    // An alpha mask comes with the longer headers (or after a 40-byte header with bit fields).
    out->alpha = bits == 32 && infoSize >= 56 && d.size() >= kBMPFileHeader + 56 && le32(d, 14 + 52) != 0;
    return true;
}

bool header(const KsBytes& data, const char* type, Header* out, Ref<KsError>* error) {
    const bool read = type == kDyImageTypeTGA ? tgaHeader(data, out) : bmpHeader(data, out);
    if (!read) {
        fail(error, kDyImageErrorCorrupt, std::string("The ") + nameOf(type) + " header is cut short or invalid.");
        return false;
    }
    if (out->width == 0 || out->height == 0) {
        fail(error, kDyImageErrorCorrupt, "The image has no pixels.");
        return false;
    }
    // Has its own error code, so callers can tell an image over the limits from a damaged one.
    if (!DyImageSizeAllowed(out->width, out->height)) {
        fail(error, kDyImageErrorTooLarge,
             "The image's declared size " + std::to_string(out->width) + " x " + std::to_string(out->height) +
                 " exceeds the limit.");
        return false;
    }
    // Pixels stored as they are must all be there: the loaders fill a file cut short with black.
    if (out->storedBytes && out->storedBytes > data.size()) {
        fail(error, kDyImageErrorCorrupt, std::string("The ") + nameOf(type) + " data is cut short.");
        return false;
    }
    return true;
}

// Records the size the loader is about to allocate for, which must be the size the header declared.
void sizePrepared(GdkPixbufLoader*, gint width, gint height, gpointer user) {
    auto* seen = static_cast<Header*>(user);
    // A negative size becomes 0, which cannot match the declared size when decode compares them.
    seen->width = uint64_t(width < 0 ? 0 : width);
    seen->height = uint64_t(height < 0 ? 0 : height);
}

}  // namespace

bool looksLikeTGA(const KsBytes& data) {
    Header h;
    // TGA has no signature at its start, so a match means only that the fields are plausible and
    // that data follows the identification field.
    return tgaHeader(data, &h) && data.size() > kTGAHeader + data[0];
}

bool looksLikeBMP(const KsBytes& data) {
    Header h;
    // Tests the form only: a file that is too large or cut short can still match here and be
    // refused by header().
    return bmpHeader(data, &h);
}

bool probe(const KsBytes& data, const char* type, DyImageProperties* properties, Ref<KsError>* error) {
    Header h;
    if (!header(data, type, &h, error)) return false;
    properties->width = size_t(h.width);
    properties->height = size_t(h.height);
    // This is the header's claim. decode reports alpha only when some pixel is not opaque, so the
    // two can differ for the same file.
    properties->hasAlpha = h.alpha;
    // Describes what decode delivers, 8-bit RGB colours, whatever depth the file stores.
    properties->depth = 8;
    properties->colorModel = DyColorSpaceModel::RGB;
    return true;
}

bool decode(const KsBytes& data, const char* type, KsBytes* pixels, size_t* w, size_t* h, bool* alpha,
            Ref<KsError>* error) {
    Header declared;
    if (!header(data, type, &declared, error)) return false;
    const std::string name = nameOf(type);
    GError* problem = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(type == kDyImageTypeTGA ? "tga" : "bmp", &problem);
    if (!loader) {
        fail(error, kDyImageErrorUnsupported,
             "The " + name + " decoder is not available: " + (problem ? problem->message : "no loader") + ".");
        if (problem) g_error_free(problem);
        return false;
    }
    // Captures `problem` by reference, so an error set later by the write or the close is freed on
    // every return below.
    auto release = KsScopeExit([&] {
        if (problem) g_error_free(problem);
        g_object_unref(loader);
    });
    Header seen;
    g_signal_connect(loader, "size-prepared", G_CALLBACK(sizePrepared), &seen);
    // The whole file goes in at once. If this fails, the close below gets no error pointer,
    // because a GError already set must not be overwritten.
    const bool written = gdk_pixbuf_loader_write(loader, data.data(), data.size(), &problem);
    // Closing reports a file cut short; it is closed whether or not the write went through.
    const bool closed = gdk_pixbuf_loader_close(loader, written ? &problem : nullptr);
    // The loader owns the pixbuf and no reference is added, so the pixels must be copied out
    // before `release` runs.
    GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (!pixbuf) {
        fail(error, kDyImageErrorCorrupt,
             "The " + name + " data is corrupt" + (problem ? std::string(": ") + problem->message : "") + ".");
        return false;
    }
    const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
    // Ensures the pixels match the size that was checked against the limits. If the size signal
    // never came, `seen` is still zero and the test fails. It also admits just the 3- and
    // 4-channel 8-bit forms that the copy loop can read.
    if (uint64_t(width) != declared.width || uint64_t(height) != declared.height || seen.width != declared.width ||
        seen.height != declared.height || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
        (channels != 3 && channels != 4) || gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB) {
        fail(error, kDyImageErrorCorrupt, "The " + name + " data decodes to another image than its header declares.");
        return false;
    }
    const guint8* rows = gdk_pixbuf_read_pixels(pixbuf);
    *w = size_t(width);
    *h = size_t(height);
    pixels->assign(*w * *h * 4, 0);
    bool translucent = false;
    for (size_t y = 0; y < *h; ++y) {
        // Rows may be padded, so each one starts at a multiple of the stride, not of width ×
        // channels.
        const guint8* in = rows + y * size_t(stride);
        uint8_t* out = pixels->data() + y * *w * 4;
        for (size_t x = 0; x < *w; ++x, in += channels, out += 4) {
            out[0] = in[0], out[1] = in[1], out[2] = in[2];
            out[3] = channels == 4 ? in[3] : 255;
            // An alpha channel that is 255 throughout leaves this false, and the image is reported
            // as having no alpha.
            translucent |= out[3] != 255;
        }
    }
    *alpha = channels == 4 && translucent;
    return true;
}

}  // namespace dy_tga_bmp
