/*
 * Recognises an image format from its bytes, fills in the properties of the frames without making
 * their full pixels, and later decodes a chosen frame to an image, a thumbnail or straight into a
 * caller's bitmap. DyImageSourceCreateWithData picks the type through detectType and lets that
 * format's probe fill the source's frames; the decode calls check the index against those frames
 * and branch on the same type. Decoders give four-byte pixels, or deep samples described by
 * DeepPixels, which makeRGB24, makeRGBA or makeDeep wraps in a DyImage. Animated GIF and WebP
 * sources keep a DecodeState between calls under the source's decodeLock, so forward playback
 * continues from the last frame.
 */
#include "platform/Dy/DyImageSource.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <cairo.h>
#include <gif_lib.h>
#include <jpeglib.h>
#include <libexif/exif-data.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/demux.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cmath>
#include <type_traits>

#include "platform/Dy/DyContext.h"
#include "platform/Dy/DyImageFileTGABMP.h"
#include "platform/Dy/DyJpegErrorPrivate.h"
#include "platform/Dy/DyPDFDocument.h"
#include "platform/Dy/DyPixelLayout.h"
#include "platform/Ks/core/KsScopeGuard.h"
#include "platform/Ks/core/KsString.h"
#include "platform/Ks/files/KsFileManager.h"

const char* const kDyImageErrorDomain = "DyImageErrorDomain";
// The type constants are compared by address throughout this file. detectType and kExtensions hand
// out these very pointers, so a type passed around here must be one of them and not an equal
// string from elsewhere.
const char* const kDyImageTypePNG = "public.png";
const char* const kDyImageTypeJPEG = "public.jpeg";
const char* const kDyImageTypeTIFF = "public.tiff";
const char* const kDyImageTypeGIF = "public.gif";
const char* const kDyImageTypeWebP = "public.webp";
const char* const kDyImageTypeTGA = "com.truevision.tga-image";
const char* const kDyImageTypeBMP = "com.microsoft.bmp";
const char* const kDyImageTypePDF = "public.pdf";

KS_DEFINE_CLASS(DyImageSource, KsObject, nullptr)

namespace {
// How a GIF frame leaves the canvas for the next one: its disposal mode and rectangle.
struct GifDisposal {
    // Mode 0 leaves the canvas as drawn, since gifDispose acts on DISPOSE_BACKGROUND and
    // DISPOSE_PREVIOUS alone.
    int mode = 0;
    // The rectangle is the one the frame declares and may reach past the canvas; gifDispose clips
    // it.
    long left = 0, top = 0, width = 0, height = 0;
};
}  // namespace

// An animated GIF's canvas after frame `index` was shown (`picture`), with what that frame's
// disposal needs to make the canvas frame index + 1 is drawn on: its mode and rectangle, and for
// "restore to previous" the canvas from before the frame. One canvas is kept, not two: the next
// frame is drawn on `picture` itself once it is disposed of.
struct DyImageSource::DecodeState {
    size_t index = 0;
    KsBytes picture;
    GifDisposal disposal;
    // Filled for "restore to previous" alone. It is empty even then when the canvas had not been
    // made before the frame, which gifDispose takes to mean a fully clear canvas.
    KsBytes previous;
    // An animated WebP's decoder, which has given the frames before `webpNext`; `webpFrame` is the
    // last of them, the decoder's own canvas (valid until it is asked for another).
    WebPAnimDecoder* webp = nullptr;
    // Also the number of frames given so far, so `webpFrame` shows frame webpNext − 1: after frame
    // 5 was given this is 6.
    size_t webpNext = 0;
    const uint8_t* webpFrame = nullptr;
    DecodeState() = default;
    // The decoder is owned through a raw pointer and deleted in the destructor; a copy would
    // delete it twice.
    DecodeState(const DecodeState&) = delete;
    DecodeState& operator=(const DecodeState&) = delete;
    ~DecodeState() {
        if (webp) WebPAnimDecoderDelete(webp);
    }
};

DyImageSource::DyImageSource(const char* type, KsBytes data) : type_(type), data_(std::move(data)) {}
// Defined here and not in the header because destroying `decodeState` needs the complete
// DecodeState.
DyImageSource::~DyImageSource() = default;

namespace {

struct ExtensionRow {
    const char* extension;
    const char* type;
};
// Extensions are in lower case, because DyImageTypeForExtension lowers its argument and then
// compares exactly.
const ExtensionRow kExtensions[] = {
    {"png", kDyImageTypePNG},  {"jpg", kDyImageTypeJPEG},  {"jpeg", kDyImageTypeJPEG}, {"jpe", kDyImageTypeJPEG},
    {"tif", kDyImageTypeTIFF}, {"tiff", kDyImageTypeTIFF}, {"gif", kDyImageTypeGIF},   {"webp", kDyImageTypeWebP},
    {"pdf", kDyImageTypePDF},  {"tga", kDyImageTypeTGA},   {"bmp", kDyImageTypeBMP},
};

void fail(Ref<KsError>* error, int64_t code, const std::string& text) {
    ksSetError(error, kDyImageErrorDomain, code, text);
}

// The common gate for declared sizes: zero on either side counts as corrupt, beyond the layer's
// limits as too large. The arguments are 64 bits wide so that header fields arrive unnarrowed.
// Decoders call it before they allocate anything in proportion to the size.
bool sizeAllowed(uint64_t w, uint64_t h, Ref<KsError>* error) {
    if (w == 0 || h == 0) {
        fail(error, kDyImageErrorCorrupt, "The image has no pixels.");
        return false;
    }
    if (!DyImageSizeAllowed(w, h)) {
        fail(error, kDyImageErrorTooLarge,
             "The image's declared size " + std::to_string(w) + " x " + std::to_string(h) + " exceeds the limit.");
        return false;
    }
    return true;
}

// Goes from the strictest test to the loosest. Fixed signatures come first, then the PDF marker,
// which may lie further in, then BMP, and last TGA, which has no signature and would otherwise
// claim data belonging to another format. The file's extension plays no part.
const char* detectType(const KsBytes& d) {
    auto starts = [&](const char* magic, size_t n, size_t at = 0) {
        // The length test comes first, so short data fails the comparison instead of being read
        // past its end. The explicit count lets a signature contain NUL bytes.
        return d.size() >= at + n && std::memcmp(d.data() + at, magic, n) == 0;
    };
    if (starts("\x89PNG\r\n\x1a\n", 8)) return kDyImageTypePNG;
    if (starts("\xff\xd8\xff", 3)) return kDyImageTypeJPEG;
    if (starts("II*\0", 4) || starts("MM\0*", 4)) return kDyImageTypeTIFF;
    if (starts("GIF87a", 6) || starts("GIF89a", 6)) return kDyImageTypeGIF;
    // Bytes 4 to 7 hold the RIFF chunk's length and are skipped; the form name follows at 8.
    if (starts("RIFF", 4) && starts("WEBP", 4, 8)) return kDyImageTypeWebP;
    // PDF allows the header within the first kilobyte.
    size_t scan = std::min<size_t>(d.size(), 1024);
    // The five characters must lie wholly within the scanned part: with 1024 bytes or more the
    // last start tried is 1019. Data shorter than five bytes never enters the loop.
    for (size_t i = 0; i + 5 <= scan; ++i)
        if (std::memcmp(d.data() + i, "%PDF-", 5) == 0) return kDyImageTypePDF;
    if (dy_tga_bmp::looksLikeBMP(d)) return kDyImageTypeBMP;
    // TGA has no signature: only a header of defined values is taken for one.
    if (dy_tga_bmp::looksLikeTGA(d)) return kDyImageTypeTGA;
    return nullptr;
}

// One EXIF tag's value: numbers as numbers (rationals as their quotient), several as an array, text
// as a string; null for what has no such form.
KsValue exifValue(const ExifEntry* e, ExifByteOrder order) {
    const unsigned size = exif_format_get_size(e->format);
    // The claimed component count is checked against the bytes the entry really has, multiplied in
    // 64 bits. This is what lets `one` index the data below without a check of its own.
    if (!e->data || e->components == 0 || size == 0 || uint64_t(size) * e->components > e->size) return {};
    if (e->format == EXIF_FORMAT_ASCII) {
        std::string text(reinterpret_cast<const char*>(e->data), e->size);
        // The text ends at its first NUL, as EXIF strings carry a terminator and sometimes
        // padding. Text that is not UTF-8 gives null, and the tag is then left out by the caller.
        text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
        return KsString::isValidUTF8(text) ? KsValue(text) : KsValue();
    }
    if (e->format == EXIF_FORMAT_UNDEFINED) {
        // Undefined data has no type of its own, so libexif's readable form is used, cut to what
        // the buffer holds.
        char text[256] = {0};
        exif_entry_get_value(const_cast<ExifEntry*>(e), text, sizeof text);
        std::string t(text);
        return !t.empty() && KsString::isValidUTF8(t) ? KsValue(t) : KsValue();
    }
    // Reads component `i` in the block's byte order. A rational with denominator 0 becomes 0
    // instead of a division by zero; 1/200 becomes 0.005. Formats not listed give null.
    auto one = [&](size_t i) -> KsValue {
        const unsigned char* p = e->data + i * size;
        switch (e->format) {
            case EXIF_FORMAT_BYTE: return KsValue(int(p[0]));
            case EXIF_FORMAT_SBYTE: return KsValue(int(int8_t(p[0])));
            case EXIF_FORMAT_SHORT: return KsValue(int(exif_get_short(p, order)));
            case EXIF_FORMAT_SSHORT: return KsValue(int(exif_get_sshort(p, order)));
            case EXIF_FORMAT_LONG: return KsValue(int64_t(exif_get_long(p, order)));
            case EXIF_FORMAT_SLONG: return KsValue(int(exif_get_slong(p, order)));
            case EXIF_FORMAT_RATIONAL: {
                ExifRational r = exif_get_rational(p, order);
                return KsValue(r.denominator ? double(r.numerator) / r.denominator : 0.0);
            }
            case EXIF_FORMAT_SRATIONAL: {
                ExifSRational r = exif_get_srational(p, order);
                return KsValue(r.denominator ? double(r.numerator) / r.denominator : 0.0);
            }
            // The four bytes are first put in order as an integer and then reinterpreted, so a
            // float follows the block's byte order too.
            case EXIF_FORMAT_FLOAT: return KsValue(double(std::bit_cast<float>(uint32_t(exif_get_long(p, order)))));
            default: return {};
        }
    };
    if (e->components == 1) return one(0);
    KsArray::Storage items;
    // At most 256 components are kept. One that cannot be represented drops the whole value, so an
    // array never has holes.
    for (size_t i = 0; i < std::min<size_t>(e->components, 256); ++i) {
        KsValue v = one(i);
        if (v.isNull()) return {};
        items.push_back(std::move(v));
    }
    return KsValue(KsArray(std::move(items)));
}

// The tags of some directories of an EXIF block under their standard names.
void readExifDirectories(ExifData* exif, std::initializer_list<std::pair<ExifIfd, KsDictionary*>> directories) {
    struct Fill {
        ExifByteOrder order;
        ExifIfd ifd;
        KsDictionary* into;
    };
    for (auto [ifd, into] : directories) {
        // `fill` lives on the stack and is passed by address, which works because libexif calls
        // the callback before the foreach call returns. The lambda captures nothing, as it must
        // convert to a plain C function pointer.
        Fill fill{exif_data_get_byte_order(exif), ifd, into};
        exif_content_foreach_entry(
            exif->ifd[ifd],
            [](ExifEntry* e, void* user) {
                auto* f = static_cast<Fill*>(user);
                // The name is looked up for this directory, as a tag number has its meaning within
                // a directory. Tags libexif does not know are skipped.
                const char* name = exif_tag_get_name_in_ifd(e->tag, f->ifd);
                if (!name) return;
                KsValue v = exifValue(e, f->order);
                if (!v.isNull()) f->into->set(name, std::move(v));
            },
            &fill);
    }
}

// The tags, orientation and stored thumbnail of an EXIF block (which starts with "Exif\0\0").
void readExif(const uint8_t* data, size_t size, DyImageProperties* props, KsBytes* thumbnail) {
    // Six bytes is the "Exif\0\0" prefix alone. The upper bound also keeps the size within the
    // unsigned parameter libexif takes.
    if (!data || size < 6 || size > (1u << 24)) return;
    ExifData* exif = exif_data_new_from_data(data, unsigned(size));
    if (!exif) return;
    readExifDirectories(exif, {{EXIF_IFD_0, &props->tiff}, {EXIF_IFD_EXIF, &props->exif}});
    int orientation = 1;
    ExifEntry* e = exif_data_get_entry(exif, EXIF_TAG_ORIENTATION);
    // The entry must be a single SHORT with data before it is read as one.
    if (e && e->format == EXIF_FORMAT_SHORT && e->components == 1 && e->data)
        orientation = exif_get_short(e->data, exif_data_get_byte_order(exif));
    // Values outside 1 to 8 become 1, so code that turns or flips the pixels can rely on the
    // range.
    props->orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
    props->hasThumbnail = exif->data && exif->size;
    // The thumbnail is copied out because its bytes belong to `exif`, which is released on the
    // next line.
    if (thumbnail && props->hasThumbnail) thumbnail->assign(exif->data, exif->data + exif->size);
    exif_data_unref(exif);
}

std::string profileDescription(const uint8_t* data, size_t size) {
    Ref<DyColorSpace> space = DyColorSpaceCreateWithICCProfile(KsBytes(data, data + size));
    return space ? space->name() : std::string();
}

// The colour space for pixels decoded to RGB. No profile, an unreadable one, or one of another
// model (a grey profile on samples already widened to RGB, say) gives generic RGB, so the space
// agrees with three colour components.
Ref<DyColorSpace> spaceForProfile(const KsBytes& icc) {
    Ref<DyColorSpace> space;
    if (!icc.empty()) space = DyColorSpaceCreateWithICCProfile(icc);
    if (!space || space->model() != DyColorSpaceModel::RGB) space = DyColorSpaceCreateWithName(kDyColorSpaceGenericRGB);
    return space;
}

// Wraps four-byte pixels whose rows follow each other without padding. With `alpha` false the
// fourth byte is marked as skipped and `premultiplied` has no effect.
Ref<DyImage> makeRGBA(size_t w, size_t h, KsBytes pixels, bool alpha, bool premultiplied, const KsBytes& icc = {}) {
    uint32_t info =
        alpha ? (premultiplied ? kDyImageAlphaPremultipliedLast : kDyImageAlphaLast) : kDyImageAlphaNoneSkipLast;
    // The temporary colour space lives until the end of this full expression, so its raw pointer
    // is valid during the call.
    return DyImageCreate(w, h, 8, 32, w * 4, spaceForProfile(icc).get(), info, std::move(pixels));
}

// The average of the straight RGBA8 pixels [x0, x1) × [y0, y1) of `in` (w wide) into `d`,
// colours weighted by alpha.
void averageRGBA(const KsBytes& in, size_t w, size_t x0, size_t x1, size_t y0, size_t y1, uint8_t* d) {
    // The rectangle must hold at least one pixel, as `n` divides the alpha sum. Example: opaque
    // red beside a fully clear pixel gives colour (65025 + 127) / 255 = 255 and alpha (255 + 1) /
    // 2 = 128, so the red stays pure instead of darkening toward the clear pixel's black.
    uint64_t sum[4] = {0, 0, 0, 0}, n = 0;
    for (size_t yy = y0; yy < y1; ++yy)
        for (size_t xx = x0; xx < x1; ++xx, ++n) {
            const uint8_t* p = &in[(yy * w + xx) * 4];
            for (int c = 0; c < 3; ++c) sum[c] += uint64_t(p[c]) * p[3];
            sum[3] += p[3];
        }
    // Where every pixel is fully clear there is no weight to divide by and the colour becomes 0.
    // Adding half the divisor rounds to nearest.
    for (int c = 0; c < 3; ++c) d[c] = sum[3] ? uint8_t((sum[c] + sum[3] / 2) / sum[3]) : 0;
    d[3] = uint8_t((sum[3] + n / 2) / n);
}

// Box reduction of 8-bit RGBA by an integer factor (straight alpha weighted by coverage).
KsBytes reduceRGBA(const KsBytes& in, size_t w, size_t h, int f, size_t* ow, size_t* oh) {
    // Sizes round up, so a partial box at the right or bottom edge still makes a pixel: 5 columns
    // by factor 2 give (5 + 1) / 2 = 3, the last one averaging column 4 alone. The min in the call
    // below keeps such a box inside the image.
    size_t nw = std::max<size_t>(1, (w + f - 1) / f), nh = std::max<size_t>(1, (h + f - 1) / f);
    KsBytes out(nw * nh * 4);
    for (size_t y = 0; y < nh; ++y)
        for (size_t x = 0; x < nw; ++x)
            averageRGBA(in, w, x * f, std::min(w, (x + 1) * f), y * f, std::min(h, (y + 1) * f),
                        &out[(y * nw + x) * 4]);
    *ow = nw;
    *oh = nh;
    // The out sizes are written after the loops, and `w` and `h` came by value, so a caller may
    // pass the addresses of the same variables it passes as sizes.
    return out;
}

// Samples kept as stored by a deep decode: `channels` per pixel (grey or RGB, then alpha when
// present) of `bits` each, in native byte order.
struct DeepPixels {
    // The caller sets `wanted`; the remaining fields are the decoder's answer and have meaning
    // once `made` is true. A TIFF page of float samples may set `made` even when `wanted` is
    // false.
    bool wanted = false;  // the caller allows deep samples
    bool made = false;    // the decode kept them
    int channels = 0, bits = 0;
    // `premultiplied` matters together with `alpha`: reduceDeep weighs colours by alpha only when
    // the samples are straight.
    bool isFloat = false, alpha = false, premultiplied = false;
};

// Deep frames are capped in bytes as well as in pixels.
constexpr uint64_t kDeepMaxBytes = 1ull << 30;

// Caller memory a PNG or JPEG decode writes its 8-bit RGBA rows into, premultiplied, instead of a
// buffer of its own.
struct DirectTarget {
    // Borrowed memory of at least height × bytesPerRow bytes. Rows may be padded, so decoders step
    // by `bytesPerRow` and not by width × 4.
    uint8_t* data;
    size_t width, height, bytesPerRow;
    // Set before the decoder returns false, it tells "take the ordinary route" apart from a real
    // failure.
    bool declined = false;  // the file's pixels do not fit the target: nothing was written
};

// Whether an image decoded with this embedded profile (or none) is in generic RGB.
bool decodesToGenericRGB(const KsBytes& icc) { return spaceForProfile(icc)->name() == kDyColorSpaceGenericRGB; }

// Premultiplying RGBA8 in place: (t + (t >> 8)) >> 8 with t = c * a + 128 is c * a / 255 rounded
// to nearest, and leaves a itself unchanged with c = 255. The vector forms take pixels as 16-bit
// lanes, each colour times its pixel's alpha and the alpha times 255.
#if defined(__x86_64__)
__attribute__((target("avx2"))) inline __m256i premultiplied256(__m256i x) {
    // The set intrinsics list the highest lane first, so the leading 0 of each group of four falls
    // on the alpha lane and the three −1 values on the colours.
    const __m256i colours = _mm256_set_epi16(0, -1, -1, -1, 0, -1, -1, -1, 0, -1, -1, -1, 0, -1, -1, -1);
    const __m256i alphas = _mm256_set_epi16(255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0);
    // Selector 0xFF copies lane 3, the alpha, into all four lanes of its pixel, first for the low
    // and then for the high half of each 128-bit part.
    __m256i factor = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(x, 0xFF), 0xFF);
    factor = _mm256_or_si256(_mm256_and_si256(factor, colours), alphas);
    // Sixteen bits suffice: the largest t is 255 × 255 + 128 = 65153, and adding t >> 8 = 254
    // gives 65407, still below 65536.
    const __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(x, factor), _mm256_set1_epi16(128));
    return _mm256_srli_epi16(_mm256_add_epi16(t, _mm256_srli_epi16(t, 8)), 8);
}

// The pixels of whole steps of 8; answers how many it did.
__attribute__((target("avx2"))) size_t premultiplyRGBA8Wide(uint8_t* p, size_t count) {
    const __m256i zero = _mm256_setzero_si256();
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        auto* at = reinterpret_cast<__m256i*>(p + i * 4);
        const __m256i v = _mm256_loadu_si256(at);
        _mm256_storeu_si256(at, _mm256_packus_epi16(premultiplied256(_mm256_unpacklo_epi8(v, zero)),
                                                    premultiplied256(_mm256_unpackhi_epi8(v, zero))));
    }
    return i;
}
#endif

// Three stages share `i`, each taking up where the one before stopped. With AVX2, 15 pixels go as
// 8 in the wide loop, 4 in the SSE2 loop and 3 one at a time. All use the same formula, so a
// pixel's result does not depend on which stage handles it.
void premultiplyRGBA8(uint8_t* p, size_t count) {
    size_t i = 0;
#if defined(__x86_64__)
    // The processor is asked once, on the first call, and the answer is kept.
    static const bool wide = __builtin_cpu_supports("avx2") != 0;
    if (wide) i = premultiplyRGBA8Wide(p, count);
#endif
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi16(128);
    const __m128i colours = _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1),
                  alphas = _mm_set_epi16(255, 0, 0, 0, 255, 0, 0, 0);
    auto scale = [&](__m128i x) {
        __m128i factor = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xFF), 0xFF);
        factor = _mm_or_si128(_mm_and_si128(factor, colours), alphas);
        const __m128i t = _mm_add_epi16(_mm_mullo_epi16(x, factor), half);
        return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
    };
    for (; i + 4 <= count; i += 4) {
        auto* at = reinterpret_cast<__m128i*>(p + i * 4);
        const __m128i v = _mm_loadu_si128(at);
        _mm_storeu_si128(at, _mm_packus_epi16(scale(_mm_unpacklo_epi8(v, zero)), scale(_mm_unpackhi_epi8(v, zero))));
    }
#endif
    for (; i < count; ++i) {
        uint8_t* q = p + i * 4;
        const unsigned a = q[3];
        for (int c = 0; c < 3; ++c) {
            // With c = 200 and a = 128, t is 25728 and (25728 + 100) >> 8 is 100, the nearest
            // value to 100.39.
            const unsigned t = q[c] * a + 128;
            q[c] = uint8_t((t + (t >> 8)) >> 8);
        }
    }
}

// ---- PNG ----

struct PngInput {
    const uint8_t* data;
    // `pos` stays at or below `size`, as pngRead moves it only after checking what is left.
    size_t size, pos;
    // A fixed array, not a string, because libpng's error path jumps out with longjmp, which runs
    // no destructors.
    char message[160];
};

void pngRead(png_structp png, png_bytep out, png_size_t n) {
    auto* in = static_cast<PngInput*>(png_get_io_ptr(png));
    // The subtraction cannot wrap because of that bound on `pos`. png_error does not return, so
    // the copy below is reached only when n bytes are there.
    if (in->size - in->pos < n) png_error(png, "the file is truncated");
    std::memcpy(out, in->data + in->pos, n);
    in->pos += n;
}

// libpng requires its error function not to return. The text is copied first, cut to the buffer,
// so that the setjmp branch of pngDecode can report it after the jump.
void pngError(png_structp png, png_const_charp message) {
    auto* in = static_cast<PngInput*>(png_get_error_ptr(png));
    std::snprintf(in->message, sizeof in->message, "%s", message);
    png_longjmp(png, 1);
}

// Warnings are dropped on purpose: passing none would make libpng print them to standard error.
void pngWarning(png_structp, png_const_charp) {}

// The first chunk of `type` after the image data of a PNG file: its data and length, or null.
std::pair<const uint8_t*, size_t> pngTrailingChunk(const KsBytes& data, const char type[4]) {
    // Starts after the eight signature bytes. A chunk is a 4-byte length, a 4-byte name, the data
    // and a 4-byte checksum, hence the 12 bytes beyond the data in the steps below.
    size_t at = 8;
    bool afterData = false;
    while (at + 12 <= data.size()) {
        const uint8_t* c = &data[at];
        const size_t length = size_t(c[0]) << 24 | size_t(c[1]) << 16 | size_t(c[2]) << 8 | c[3];
        // A length reaching past the end of the data stops the walk. The loop condition guarantees
        // the 12 bytes, so the subtraction cannot wrap, and a returned pointer has its whole
        // length inside `data`.
        if (length > 0x7FFFFFFF || length > data.size() - at - 12) break;
        if (std::memcmp(c + 4, "IDAT", 4) == 0)
            afterData = true;
        else if (std::memcmp(c + 4, "IEND", 4) == 0)
            break;
        else if (afterData && std::memcmp(c + 4, type, 4) == 0)
            return {c + 8, length};
        at += 12 + length;
    }
    return {nullptr, 0};
}

// Reads the header (and the pixels when `pixels` is given). Plain data only crosses setjmp.
bool pngDecode(const KsBytes& data, DyImageProperties* props, KsBytes* pixels, KsBytes* icc, Ref<KsError>* error,
               KsBytes* thumbnail = nullptr, DeepPixels* deep = nullptr, DirectTarget* target = nullptr) {
    // The header's size is checked before libpng sees the file, so that an oversize image reads as
    // too large rather than corrupt.
    if (data.size() >= 24 && std::memcmp(data.data() + 12, "IHDR", 4) == 0) {
        auto be = [&](size_t at) {
            return uint64_t(data[at]) << 24 | uint64_t(data[at + 1]) << 16 | uint64_t(data[at + 2]) << 8 | data[at + 3];
        };
        if (!sizeAllowed(be(16), be(20), error)) return false;
    }
    // Serves both as libpng's read source and as its error pointer, so it must outlive `png`.
    PngInput in{data.data(), data.size(), 0, {0}};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &in, pngError, pngWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    // Volatile because it changes between setjmp and a possible longjmp; an ordinary local could
    // have an indeterminate value in the error branch, which deletes it.
    png_bytep* volatile rows = nullptr;
    // Reached again whenever libpng raises an error later on. The row table, null until it is
    // made, and the libpng structures are released here, and `pixels` is emptied so that no
    // half-read image gets out. Rows already written to a direct target stay there.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        delete[] rows;
        if (pixels) pixels->clear();
        fail(error, kDyImageErrorCorrupt, std::string("The PNG data is corrupt: ") + in.message + ".");
        return false;
    }
    png_set_read_fn(png, &in, pngRead);
    // libpng refuses larger headers itself, before any row is allocated.
    png_set_user_limits(png, kDyImageMaxSide, kDyImageMaxSide);
    png_set_chunk_malloc_max(png, 16u << 20);
    // Text is never read from images, and compressed text unfolds to megabytes a chunk.
    static const png_byte kTextChunks[] = "tEXt\0zTXt\0iTXt";
    // libpng expects five bytes per name, four letters and a NUL. The string literal's own
    // terminator completes the third name.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kTextChunks, 3);
    png_set_chunk_cache_max(png, 64);
    png_read_info(png, info);
    png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    if (!sizeAllowed(w, h, error)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    int colorType = png_get_color_type(png, info);
    props->width = w;
    props->height = h;
    props->depth = png_get_bit_depth(png, info);
    // A tRNS chunk counts as alpha although the colour type has none, because png_set_expand turns
    // it into a real alpha channel.
    props->hasAlpha = (colorType & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS);
    props->colorModel = (colorType & PNG_COLOR_MASK_COLOR) ? DyColorSpaceModel::RGB : DyColorSpaceModel::Monochrome;
    png_uint_32 xres, yres;
    int unit;
    if (png_get_pHYs(png, info, &xres, &yres, &unit) && unit == PNG_RESOLUTION_METER && xres && yres) {
        // The file stores pixels per metre and an inch is 0.0254 m: 2835 gives 72.009, rounded to
        // 72. Densities in an unknown unit are ignored by the test above.
        props->dpiWidth = std::round(xres * 0.0254);
        props->dpiHeight = std::round(yres * 0.0254);
    }
    png_charp name;
    int compression;
    png_bytep profile;
    png_uint_32 profileLength;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &profileLength) && profileLength) {
        props->profileName = profileDescription(profile, profileLength);
        if (icc) icc->assign(profile, profile + profileLength);
    }
    png_uint_32 exifLength = 0;
    png_bytep exif = nullptr;
    if (!png_get_eXIf_1(png, info, &exifLength, &exif) || !exifLength) {
        // An eXIf chunk may also follow the image data, where reading the header does not reach.
        auto [at, length] = pngTrailingChunk(data, "eXIf");
        exif = at ? const_cast<png_bytep>(at) : nullptr;
        exifLength = png_uint_32(length);
    }
    if (exif && exifLength) {
        // The PNG chunk holds the bare block, while readExif expects the "Exif\0\0" prefix JPEG
        // files carry. The vector goes out of scope before libpng is called again, which matters
        // because a longjmp would skip its destructor.
        KsBytes block = {'E', 'x', 'i', 'f', 0, 0};
        block.insert(block.end(), exif, exif + exifLength);
        readExif(block.data(), block.size(), props, thumbnail);
    }
    // A probe stops here with the properties filled in and no pixel data read.
    if (!pixels && !target) {
        png_destroy_read_struct(&png, &info, nullptr);
        return true;
    }
    // The target takes no scaling and no colour conversion, so the size must match exactly and the
    // file's colours must already count as generic RGB. Nothing has been written at this point, so
    // the caller can still decode in the ordinary way.
    if (target && (w != target->width || h != target->height || !icc || !decodesToGenericRGB(*icc))) {
        png_destroy_read_struct(&png, &info, nullptr);
        target->declined = true;
        return false;
    }
    // Expands palettes to RGB, grey below 8 bits to 8, and a tRNS chunk to alpha, so the steps
    // after it see whole samples.
    png_set_expand(png);
    // 16-bit samples stay 16-bit (grey stays grey) when deep samples are allowed.
    const bool keepDeep = deep && deep->wanted && props->depth == 16 && uint64_t(w) * h * 8 <= kDeepMaxBytes;
    if (keepDeep) {
        // PNG stores 16-bit samples with the high byte first, and DeepPixels promises native
        // order.
        if constexpr (std::endian::native == std::endian::little) png_set_swap(png);
    } else {
        png_set_strip_16(png);
        png_set_gray_to_rgb(png);
        // Adds a fourth byte of 255 to images that have no alpha by now; those with alpha keep it.
        // After these three calls every image has four 8-bit channels.
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    }
    // Must come before png_read_update_info, like the transformations above, so that the channel
    // count and row size read afterwards describe the rows as they will be delivered.
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const size_t channels = keepDeep ? png_get_channels(png, info) : 4;
    const size_t rowBytes = size_t(w) * channels * (keepDeep ? 2 : 1);
    // The buffers are sized from `rowBytes`, so a different size from libpng would make it write
    // outside a row; the decode ends instead.
    if (png_get_rowbytes(png, info) != rowBytes) png_error(png, "unexpected row layout");
    if (target) {
        // Rows are premultiplied as they come while they are in the cache, unless the passes of an
        // interlaced file come back to them.
        const bool premultiply = props->hasAlpha;
        rows = new png_bytep[h];
        for (png_uint_32 y = 0; y < h; ++y) rows[y] = target->data + size_t(y) * target->bytesPerRow;
        if (passes == 1) {
            for (png_uint_32 y = 0; y < h; ++y) {
                png_read_row(png, rows[y], nullptr);
                if (premultiply) premultiplyRGBA8(rows[y], w);
            }
        } else {
            // Later passes of an interlaced file add pixels to rows already visited, so
            // premultiplying waits until all passes are done; otherwise early pixels would be
            // scaled more than once.
            png_read_image(png, rows);
            for (png_uint_32 y = 0; premultiply && y < h; ++y) premultiplyRGBA8(rows[y], w);
        }
        png_read_end(png, nullptr);
        png_destroy_read_struct(&png, &info, nullptr);
        delete[] rows;
        return true;
    }
    // The frame is made once its first row decodes: a header declaring a large image with no data
    // behind it fails before anything of that size is allocated.
    pixels->assign(rowBytes, 0);
    // Row 0 of the first pass is decoded here, which is why the loop further down starts that pass
    // at row 1.
    png_read_row(png, pixels->data(), nullptr);
    pixels->resize(rowBytes * h, 0);
    // The row table is built after the resize, because growing the vector may move its memory.
    rows = new png_bytep[h];
    for (png_uint_32 y = 0; y < h; ++y) rows[y] = pixels->data() + size_t(y) * rowBytes;
    if (keepDeep) {
        deep->made = true;
        deep->channels = int(channels);
        deep->bits = 16;
        // Two channels are grey with alpha, four are RGB with alpha; no filler was added on the
        // deep path, so the count tells.
        deep->alpha = channels == 2 || channels == 4;
    }
    // The rest of the first pass, then the other passes, as reading the whole image goes.
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = pass == 0 ? 1 : 0; y < h; ++y) png_read_row(png, rows[y], nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    delete[] rows;
    return true;
}

// ---- JPEG ----

// Warnings (a truncated stream among them) end the decode too: no partial image is answered.
void jpegEmit(j_common_ptr cinfo, int level) {
    // libjpeg passes −1 for a warning and 0 or more for trace messages, which are let through.
    if (level < 0) dyJpegErrorExit(cinfo);
}

// Adobe's CMYK JPEGs store inverted inks; a naive conversion to RGB.
void cmykToRGBX(uint8_t* p, size_t count, bool adobe) {
    // Works on light rather than ink: stored inks are inverted unless already so, and each colour
    // is then scaled by the light black lets through. Plain inks 0, 255, 255, 0 become 255, 0, 0,
    // 255 and give red (255, 0, 0); full black ink makes k 0 and the pixel black. The conversion
    // is in place, four bytes to four.
    for (size_t i = 0; i < count; ++i, p += 4) {
        unsigned c = p[0], m = p[1], y = p[2], k = p[3];
        if (!adobe) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        p[0] = uint8_t(c * k / 255);
        p[1] = uint8_t(m * k / 255);
        p[2] = uint8_t(y * k / 255);
        p[3] = 255;
    }
}

// Reads the header and, when `pixels` or `target` is given, the image. `factor` is a reduction
// libjpeg applies while decoding, so `outW` and `outH` receive the reduced size while `props`
// keeps the size the file declares.
bool jpegDecode(const KsBytes& data, int factor, DyImageProperties* props, KsBytes* pixels, size_t* outW, size_t* outH,
                KsBytes* icc, Ref<KsError>* error, KsBytes* thumbnail = nullptr, DirectTarget* target = nullptr) {
    jpeg_decompress_struct cinfo;
    DyJpegError err;
    cinfo.err = dyJpegInstallErrors(err);
    err.mgr.emit_message = jpegEmit;
    jpeg_create_decompress(&cinfo);
    // The jump target for libjpeg errors, for warnings raised by jpegEmit and for the scan limit
    // below. It must be set before the first call that can fail on the data.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        if (pixels) pixels->clear();
        fail(error, kDyImageErrorCorrupt, std::string("The JPEG data is corrupt: ") + err.message + ".");
        return false;
    }
    // A progressive file of thousands of tiny scans would take minutes to decode: refuse it.
    jpeg_progress_mgr progress;
    progress.progress_monitor = [](j_common_ptr c) {
        auto* d = reinterpret_cast<j_decompress_ptr>(c);
        // The monitor is called repeatedly during the decode, so a long file is stopped partway
        // and not after the fact.
        if (d->is_decompressor && d->input_scan_number > 500) {
            auto* e = reinterpret_cast<DyJpegError*>(c->err);
            std::snprintf(e->message, sizeof e->message, "too many scans");
            longjmp(e->jump, 1);
        }
    };
    cinfo.progress = &progress;
    jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
    // libjpeg discards application markers unless asked before the header is read. The limit of
    // 0xFFFF keeps a marker whole, as its length field has 16 bits.
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    if (!sizeAllowed(cinfo.image_width, cinfo.image_height, error)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    props->width = cinfo.image_width;
    props->height = cinfo.image_height;
    props->depth = 8;
    props->hasAlpha = false;
    bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    props->colorModel = cinfo.num_components == 1 ? DyColorSpaceModel::Monochrome
                        : cmyk                    ? DyColorSpaceModel::CMYK
                                                  : DyColorSpaceModel::RGB;
    if (cinfo.saw_JFIF_marker && cinfo.density_unit == 1 && cinfo.X_density && cinfo.Y_density) {
        props->dpiWidth = cinfo.X_density;
        props->dpiHeight = cinfo.Y_density;
    }
    KsBytes profile;
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
        if (m->marker == JPEG_APP0 + 1 && m->data_length > 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0)
            readExif(m->data, m->data_length, props, thumbnail);
        // Twelve bytes of name, then the marker's number and the number of markers, then the
        // profile from byte 14.
        if (m->marker == JPEG_APP0 + 2 && m->data_length > 14 && std::memcmp(m->data, "ICC_PROFILE\0", 12) == 0 &&
            m->data[12] == 1 && m->data[13] == 1)  // a profile in one marker
            profile.assign(m->data + 14, m->data + m->data_length);
    }
    if (!profile.empty()) props->profileName = profileDescription(profile.data(), profile.size());
    if (!pixels && !target) {
        jpeg_destroy_decompress(&cinfo);
        return true;
    }
    // CMYK files skip the profile test because cmykToRGBX brings them to plain RGB and their
    // profile is not used.
    if (target && (factor != 1 || cinfo.image_width != target->width || cinfo.image_height != target->height ||
                   (!cmyk && !decodesToGenericRGB(profile)))) {
        jpeg_destroy_decompress(&cinfo);
        target->declined = true;
        return false;
    }
    // An embedded CMYK profile describes the inks, not the RGB values made from them, so it is not
    // handed on.
    if (!cmyk && icc) *icc = profile;
    cinfo.scale_num = 1;
    cinfo.scale_denom = unsigned(factor);
    // Straight into a target the fourth byte must be 255, which libjpeg-turbo promises for RGBA only.
    cinfo.out_color_space = cmyk ? JCS_CMYK : target ? JCS_EXT_RGBA : JCS_EXT_RGBX;
    jpeg_start_decompress(&cinfo);
    // libjpeg has worked out the reduced size by now, rounding up: 1001 columns at factor 8 give
    // 126. These values, and not the header's, size the buffer.
    size_t w = cinfo.output_width, h = cinfo.output_height;
    uint8_t* base = target ? target->data : nullptr;
    const size_t rowBytes = target ? target->bytesPerRow : w * 4;
    if (!target) {
        pixels->assign(w * h * 4, 0);
        base = pixels->data();
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        // libjpeg advances `output_scanline` itself as it delivers rows, which both ends the loop
        // and picks the destination.
        JSAMPROW row = base + size_t(cinfo.output_scanline) * rowBytes;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    // Read before the structure is destroyed, as the ink conversion afterwards depends on it.
    bool adobe = cinfo.saw_Adobe_marker;
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    if (cmyk)
        for (size_t y = 0; y < h; ++y) cmykToRGBX(base + y * rowBytes, w, adobe);
    if (outW) *outW = w;
    if (outH) *outH = h;
    return true;
}

// ---- TIFF ----

struct TiffInput {
    const KsBytes* data;
    toff_t pos = 0;
    std::string message;
};

// Gives what is left when less than `n` remains and 0 at or past the end, so libtiff sees a short
// read and reports it. The position may lie past the end after a seek, hence the test before the
// subtraction.
tsize_t tiffRead(thandle_t h, tdata_t buf, tsize_t n) {
    auto* in = static_cast<TiffInput*>(h);
    if (n < 0 || in->pos >= in->data->size()) return 0;
    size_t count = std::min<size_t>(size_t(n), in->data->size() - in->pos);
    std::memcpy(buf, in->data->data() + in->pos, count);
    in->pos += count;
    return tsize_t(count);
}
tsize_t tiffWriteNone(thandle_t, tdata_t, tsize_t) { return -1; }
toff_t tiffSeek(thandle_t h, toff_t off, int whence) {
    auto* in = static_cast<TiffInput*>(h);
    uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? in->pos : in->data->size();
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return toff_t(-1);
    // `off` is unsigned, so a step back arrives as a huge value and the wrapping sum still comes
    // out right: from 100, a step of −20 lands on 80.
    in->pos = base + off;
    return in->pos;
}
int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t h) { return static_cast<TiffInput*>(h)->data->size(); }
// Answering 0 declines memory mapping, so libtiff goes through tiffRead.
int tiffMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void tiffUnmap(thandle_t, tdata_t, toff_t) {}

// libtiff names a short strip or tile by the row it was reading, which is 4294967295 before the
// first row: the message says which strip or tile ends early instead (the first that ends past
// the data).
std::string tiffShortReadText(TIFF* tif, uint64_t size, const char* text) {
    unsigned long long got = 0, expected = 0;
    unsigned column = 0, tile = 0;
    if (std::sscanf(text, "Read error at scanline 4294967295; got %llu bytes, expected %llu", &got, &expected) == 2) {
        std::string which = "a strip";
        for (uint32_t i = 0, n = tif ? TIFFNumberOfStrips(tif) : 0; i < n; ++i)
            if (TIFFGetStrileOffset(tif, i) + TIFFGetStrileByteCount(tif, i) > size) {
                which = "strip " + std::to_string(i);
                break;
            }
        return which + " ends past the end of the data: " + std::to_string(got) + " of its " +
               std::to_string(expected) + " bytes are there";
    }
    if (std::sscanf(text, "Read error at row 4294967295, col %u, tile %u; got %llu bytes, expected %llu", &column,
                    &tile, &got, &expected) == 4)
        return "tile " + std::to_string(tile) + " ends past the end of the data: " + std::to_string(got) + " of its " +
               std::to_string(expected) + " bytes are there";
    return text;
}

int tiffErrorHandler(TIFF* tif, void* user, const char*, const char* fmt, va_list ap) {
    auto* in = static_cast<TiffInput*>(user);
    char text[256];
    std::vsnprintf(text, sizeof text, fmt, ap);
    // The first message is kept, since later ones tend to follow from it. A non-empty message is
    // also how the decoders notice errors that libtiff reports without a failing return value.
    if (in->message.empty()) in->message = tiffShortReadText(tif, in->data->size(), text);
    // A non-zero answer tells libtiff the message is dealt with, so its global handler does not
    // print it.
    return 1;
}
int tiffWarningHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// `in` must outlive the returned TIFF, which calls back into it even while closing. Callers
// declare it before the guard that closes the file, so it is destroyed after it. The options can
// be freed once the file is open.
TIFF* tiffOpen(TiffInput* in) {
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    if (!opts) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(opts, tiffErrorHandler, in);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, tiffWarningHandler, in);
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, tmsize_t(kDyImageMaxPixels * 4 + 4096));
    TIFF* tif = TIFFClientOpenExt("memory", "rm", in, tiffRead, tiffWriteNone, tiffSeek, tiffClose, tiffSize, tiffMap,
                                  tiffUnmap, opts);
    TIFFOpenOptionsFree(opts);
    return tif;
}

// The baseline tags of the current directory, under their standard names.
void tiffTags(TIFF* tif, KsDictionary& tags) {
    const std::pair<uint32_t, const char*> shorts[] = {{TIFFTAG_COMPRESSION, "Compression"},
                                                       {TIFFTAG_PHOTOMETRIC, "PhotometricInterpretation"},
                                                       {TIFFTAG_ORIENTATION, "Orientation"},
                                                       {TIFFTAG_RESOLUTIONUNIT, "ResolutionUnit"}};
    for (auto [tag, name] : shorts) {
        // TIFFGetField is variadic and writes through the pointer without a type check, so the
        // tags are grouped by the type libtiff stores: 16-bit integers here, floats and strings
        // below.
        uint16_t v = 0;
        if (TIFFGetField(tif, tag, &v)) tags.set(name, KsValue(int(v)));
    }
    const std::pair<uint32_t, const char*> reals[] = {{TIFFTAG_XRESOLUTION, "XResolution"},
                                                      {TIFFTAG_YRESOLUTION, "YResolution"}};
    for (auto [tag, name] : reals) {
        float v = 0;
        if (TIFFGetField(tif, tag, &v) && std::isfinite(v)) tags.set(name, KsValue(double(v)));
    }
    const std::pair<uint32_t, const char*> texts[] = {{TIFFTAG_DOCUMENTNAME, "DocumentName"},
                                                      {TIFFTAG_IMAGEDESCRIPTION, "ImageDescription"},
                                                      {TIFFTAG_MAKE, "Make"},
                                                      {TIFFTAG_MODEL, "Model"},
                                                      {TIFFTAG_SOFTWARE, "Software"},
                                                      {TIFFTAG_DATETIME, "DateTime"},
                                                      {TIFFTAG_ARTIST, "Artist"},
                                                      {TIFFTAG_HOSTCOMPUTER, "HostComputer"},
                                                      {TIFFTAG_COPYRIGHT, "Copyright"}};
    for (auto [tag, name] : texts) {
        const char* v = nullptr;
        if (TIFFGetField(tif, tag, &v) && v && KsString::isValidUTF8(v)) tags.set(name, KsValue(std::string(v)));
    }
}

// The EXIF directory at `offset` of a classic TIFF file, copied with the values it points to into a
// small EXIF block of its own (a first directory holding only the pointer to it), so that its tags
// are read as those of any other EXIF block. Entries pointing outside the file, nested directories
// and values that would not fit the block are left out. Empty when there is nothing to read.
KsBytes tiffExifBlock(const KsBytes& data, uint64_t offset) {
    if (data.size() < 8 || offset < 8 || offset + 2 > data.size()) return {};
    const bool little = data[0] == 'I' && data[1] == 'I';
    if (!little && !(data[0] == 'M' && data[1] == 'M')) return {};
    // These readers do not check bounds; each use below follows a test that the bytes exist.
    auto get16 = [&](size_t at) {
        return little ? uint32_t(data[at] | data[at + 1] << 8) : uint32_t(data[at] << 8 | data[at + 1]);
    };
    auto get32 = [&](size_t at) { return little ? get16(at) | get16(at + 2) << 16 : get16(at) << 16 | get16(at + 2); };
    if (get16(2) != 42) return {};  // BigTIFF files keep their EXIF unread
    static const uint8_t kTypeSizes[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    constexpr size_t kBlockLimit = 0xfff0;  // an EXIF block is at most one 64 KiB segment
    const size_t count = get16(size_t(offset));
    struct Entry {
        size_t at;
        uint32_t size;
    };
    std::vector<Entry> entries;
    size_t valueBytes = 0;
    // The entry count comes from the file, so the loop also stops at the end of the data and at
    // 1024 entries kept.
    for (size_t i = 0; i < count && entries.size() < 1024; ++i) {
        size_t at = size_t(offset) + 2 + i * 12;
        if (at + 12 > data.size()) break;
        uint32_t tag = get16(at), type = get16(at + 2), n = get32(at + 4);
        if (type == 0 || type > 12 || tag == 0xA005 || tag == 0x8769 || tag == 0x8825) continue;
        // A value of up to 4 bytes sits in the entry itself, a larger one at an offset. The
        // product is 64 bits wide because `n` may be any 32-bit number.
        uint64_t size = uint64_t(kTypeSizes[type]) * n;
        if (size > 4) {
            uint64_t from = get32(at + 8);
            // The 64 is more than the fixed part of the block, 6 + 26 + 2 + 4 = 38 bytes, and
            // `count` is at least the number of entries kept, so the estimate never falls short of
            // the real size.
            if (from + size > data.size() || 64 + 12 * count + valueBytes + size + 1 > kBlockLimit) continue;
            // Values of odd length get a padding byte so that the next one starts at an even
            // offset, as TIFF asks.
            valueBytes += size_t(size + (size & 1));
        }
        entries.push_back({at, uint32_t(size)});
    }
    if (entries.empty()) return {};
    auto put16 = [&](KsBytes& b, size_t at, uint32_t v) {
        b[at + (little ? 0 : 1)] = uint8_t(v);
        b[at + (little ? 1 : 0)] = uint8_t(v >> 8);
    };
    auto put32 = [&](KsBytes& b, size_t at, uint32_t v) {
        put16(b, at + (little ? 0 : 2), v & 0xFFFF);
        put16(b, at + (little ? 2 : 0), v >> 16);
    };
    // "Exif\0\0", the header, a first directory of one entry, then the EXIF directory and its values.
    const size_t base = 6, ifd0 = 8, exifIfd = ifd0 + 2 + 12 + 4;
    // Offsets are relative to the TIFF header, which starts `base` bytes into the block. The EXIF
    // directory is at 8 + 2 + 12 + 4 = 26; with 3 entries the values start at 26 + 2 + 36 + 4 =
    // 68, which is byte 74 of the block.
    const size_t valuesAt = exifIfd + 2 + entries.size() * 12 + 4;
    KsBytes block(base + valuesAt, 0);
    if (block.size() + valueBytes > kBlockLimit) return {};
    std::memcpy(block.data(), "Exif\0\0", 6);
    block[base] = block[base + 1] = little ? 'I' : 'M';
    put16(block, base + 2, 42);
    put32(block, base + 4, uint32_t(ifd0));
    put16(block, base + ifd0, 1);
    put16(block, base + ifd0 + 2, 0x8769);
    put16(block, base + ifd0 + 4, 4);
    put32(block, base + ifd0 + 6, 1);
    put32(block, base + ifd0 + 10, uint32_t(exifIfd));
    put16(block, base + exifIfd, uint32_t(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        size_t to = base + exifIfd + 2 + i * 12;
        // The entry is copied as stored, so the block keeps the file's byte order. Inline values
        // are thereby complete; for larger ones the offset is replaced below.
        std::memcpy(&block[to], &data[e.at], 12);
        if (e.size > 4) {
            size_t from = get32(e.at + 8);
            // The value goes at the current end of the block, so its offset is taken before the
            // insertion.
            put32(block, to + 8, uint32_t(block.size() - base));
            block.insert(block.end(), data.begin() + long(from), data.begin() + long(from + e.size));
            if (e.size & 1) block.push_back(0);
        }
    }
    return block;
}

// Walks the directories and adds a frame for each, reading tags but no pixel data. Any page with a
// refused size fails the whole file. Pages beyond kDyImageMaxFrames are left out without an error.
bool tiffProbe(const KsBytes& data, std::vector<DyImageSource::Frame>& frames, Ref<KsError>* error) {
    TiffInput in{&data, 0, {}};
    TIFF* tif = tiffOpen(&in);
    if (!tif) {
        fail(error, kDyImageErrorCorrupt, "The TIFF data is corrupt: " + in.message + ".");
        return false;
    }
    auto close = KsScopeExit([&] { TIFFClose(tif); });
    // Frames are remembered by index, because a pointer into `frames` would break when the vector
    // grows.
    std::vector<std::pair<size_t, uint64_t>> exifOffsets;
    do {
        if (frames.size() >= kDyImageMaxFrames) break;
        uint32_t w = 0, h = 0;
        uint16_t bits = 8, samples = 1, photometric = PHOTOMETRIC_RGB, orientation = 1, extraCount = 0,
                 unit = RESUNIT_INCH;
        uint16_t* extra = nullptr;
        float xres = 0, yres = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        // A missing width or height tag leaves the 0 set above, which is refused here.
        if (!sizeAllowed(w, h, error)) return false;
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
        DyImageSource::Frame f;
        f.properties.width = w;
        f.properties.height = h;
        f.properties.depth = bits;
        f.properties.hasAlpha = extraCount > 0;
        f.properties.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
        f.properties.colorModel = photometric == PHOTOMETRIC_SEPARATED ? DyColorSpaceModel::CMYK
                                  : photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE
                                      ? DyColorSpaceModel::Monochrome
                                  : photometric == PHOTOMETRIC_PALETTE ? DyColorSpaceModel::Indexed
                                                                       : DyColorSpaceModel::RGB;
        if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres) && TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres) &&
            xres > 0 && yres > 0 && std::isfinite(xres) && std::isfinite(yres)) {
            TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
            // Resolutions are reported per inch: 100 per centimetre becomes 254.
            double scale = unit == RESUNIT_CENTIMETER ? 2.54 : 1;
            f.properties.dpiWidth = xres * scale;
            f.properties.dpiHeight = yres * scale;
        }
        uint32_t iccLength = 0;
        void* icc = nullptr;
        if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccLength, &icc) && iccLength)
            f.properties.profileName = profileDescription(static_cast<uint8_t*>(icc), iccLength);
        tiffTags(tif, f.properties.tiff);
        uint64_t exifOffset = 0;
        if (TIFFGetField(tif, TIFFTAG_EXIFIFD, &exifOffset)) exifOffsets.push_back({frames.size(), exifOffset});
        frames.push_back(f);
    } while (TIFFReadDirectory(tif));
    for (auto [index, exifOffset] : exifOffsets) {
        KsBytes block = tiffExifBlock(data, exifOffset);
        if (block.empty()) continue;
        if (ExifData* exif = exif_data_new_from_data(block.data(), unsigned(block.size()))) {
            readExifDirectories(exif, {{EXIF_IFD_EXIF, &frames[index].properties.exif}});
            exif_data_unref(exif);
        }
    }
    if (frames.empty()) {
        fail(error, kDyImageErrorCorrupt, "The TIFF data holds no image.");
        return false;
    }
    return true;
}

// Grey or RGB strips of 16-bit integers or 32-bit floats, with at most an alpha channel, read as
// stored. False, touching nothing, for any other layout (which then decodes to 8 bits); true with
// empty pixels and an error when the data is corrupt.
bool tiffDecodeDeep(TIFF* tif, TiffInput& in, uint32_t w, uint32_t h, KsBytes* pixels, DeepPixels* deep,
                    Ref<KsError>* error) {
    uint16_t bits = 8, samples = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG, photometric = 0,
             extraCount = 0;
    uint16_t* extra = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) return false;
    const bool isFloat = bits == 32 && format == SAMPLEFORMAT_IEEEFP;
    if (!(bits == 16 && format == SAMPLEFORMAT_UINT) && !isFloat) return false;
    if (TIFFIsTiled(tif) || planar != PLANARCONFIG_CONTIG) return false;
    const int colors = photometric == PHOTOMETRIC_RGB ? 3 : photometric == PHOTOMETRIC_MINISBLACK ? 1 : 0;
    if (!colors || samples < colors || samples > colors + 1 || extraCount != samples - colors) return false;
    const bool alpha =
        extraCount == 1 && extra && (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA);
    if (extraCount && !alpha) return false;
    const size_t rowBytes = size_t(w) * samples * (bits / 8);
    // The scanline size libtiff works out must equal the row size computed here, as
    // TIFFReadScanline writes that many bytes into each row of the buffer.
    if (uint64_t(rowBytes) * h > kDeepMaxBytes || size_t(TIFFScanlineSize(tif)) != rowBytes) return false;
    pixels->assign(rowBytes * h, 0);
    // Rows are read in ascending order, as compressed strips can only be decoded forward.
    for (uint32_t y = 0; y < h; ++y)
        if (TIFFReadScanline(tif, pixels->data() + rowBytes * y, y) < 0 || !in.message.empty()) {
            pixels->clear();
            fail(error, kDyImageErrorCorrupt, "The TIFF image data is corrupt: " + in.message + ".");
            // True with empty pixels stops the caller from trying the 8-bit route on data already
            // known to be corrupt.
            return true;
        }
    deep->made = true;
    deep->channels = samples;
    deep->bits = bits;
    deep->isFloat = isFloat;
    deep->alpha = alpha;
    deep->premultiplied = alpha && extra[0] == EXTRASAMPLE_ASSOCALPHA;
    return true;
}

bool tiffDecode(const KsBytes& data, size_t index, KsBytes* pixels, size_t* ow, size_t* oh, bool* alpha,
                Ref<KsError>* error, DeepPixels* deep = nullptr) {
    TiffInput in{&data, 0, {}};
    TIFF* tif = tiffOpen(&in);
    if (!tif) {
        fail(error, kDyImageErrorCorrupt, "The TIFF data is corrupt: " + in.message + ".");
        return false;
    }
    auto close = KsScopeExit([&] { TIFFClose(tif); });
    // Each decode opens the file afresh and goes to the page by number. Frames were added in
    // directory order, so a frame's index is its directory's number.
    if (!TIFFSetDirectory(tif, tdir_t(index))) {
        fail(error, kDyImageErrorCorrupt, "The TIFF page could not be read: " + in.message + ".");
        return false;
    }
    uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    if (!sizeAllowed(w, h, error)) return false;
    // Float samples have no 8-bit reader: they are read as stored and reduced afterwards.
    uint16_t format = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    // 16-bit integers take this way only when deep samples are wanted, and otherwise the 8-bit
    // reader below. Floats take it in any case, and DyImageSourceCreateImageAtIndex reduces them
    // when the caller did not ask for them.
    if (deep && (deep->wanted || format == SAMPLEFORMAT_IEEEFP) && tiffDecodeDeep(tif, in, w, h, pixels, deep, error)) {
        *ow = w;
        *oh = h;
        *alpha = deep->alpha;
        return !pixels->empty();
    }
    char message[1024] = {0};
    // Asks libtiff whether its RGBA reader handles this layout, so that an unusual but intact file
    // is reported as unsupported and not as corrupt.
    if (!TIFFRGBAImageOK(tif, message)) {
        fail(error, kDyImageErrorUnsupported, std::string("The TIFF image cannot be decoded: ") + message + ".");
        return false;
    }
    uint16_t extraCount = 0;
    uint16_t* extra = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    // Pixels in stored order; the orientation is reported as a property instead.
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    pixels->assign(size_t(w) * h * 4, 0);
    // The last argument makes libtiff stop at the first error. The message is tested too, so an
    // error that did not change the return value still fails the page.
    if (!TIFFReadRGBAImageOriented(tif, w, h, reinterpret_cast<uint32_t*>(pixels->data()), ORIENTATION_TOPLEFT, 1) ||
        !in.message.empty()) {
        pixels->clear();
        fail(error, kDyImageErrorCorrupt, "The TIFF image data is corrupt: " + in.message + ".");
        return false;
    }
    // Words of R, G, B, A from the low byte: on this little-endian layout the bytes are R, G, B, A.
    *ow = w;
    *oh = h;
    *alpha = extraCount > 0;
    return true;
}

// ---- GIF ----

struct GifInput {
    const KsBytes* data;
    size_t pos = 0;
};

int gifRead(GifFileType* gif, GifByteType* out, int n) {
    auto* in = static_cast<GifInput*>(gif->UserData);
    if (n <= 0) return 0;
    // `pos` never passes the end, so the subtraction cannot wrap. At the end 0 bytes are given,
    // which giflib treats as a failed read.
    size_t count = std::min<size_t>(size_t(n), in->data->size() - in->pos);
    std::memcpy(out, in->data->data() + in->pos, count);
    in->pos += count;
    return int(count);
}

std::string gifMessage(int code) {
    const char* text = GifErrorString(code);
    return text ? text : "unknown error";
}

// Disposes of a frame drawn on `canvas` (W × H): its rectangle cleared, or the canvas from before
// it (`previous`) put back.
void gifDispose(KsBytes& canvas, size_t W, size_t H, const GifDisposal& disposal, KsBytes&& previous) {
    // The other modes leave the canvas alone. Clearing writes fully transparent pixels, not the
    // file's background colour.
    if (disposal.mode == DISPOSE_BACKGROUND) {
        // Clipped to the canvas: with a width of 100, a frame at left 90 and 20 wide clears
        // columns 90 to 99.
        const long x0 = std::max(0L, disposal.left), x1 = std::min(long(W), disposal.left + disposal.width);
        for (long y = std::max(0L, disposal.top); y < std::min(long(H), disposal.top + disposal.height); ++y)
            if (x0 < x1) std::memset(&canvas[(size_t(y) * W + size_t(x0)) * 4], 0, size_t(x1 - x0) * 4);
    } else if (disposal.mode == DISPOSE_PREVIOUS && previous.empty()) {
        std::fill(canvas.begin(), canvas.end(), uint8_t(0));  // the canvas was not made before the frame
    } else if (disposal.mode == DISPOSE_PREVIOUS && previous.size() == canvas.size()) {
        canvas = std::move(previous);
    }
}

// Walks the file; composes frames up to `upTo` into `canvas` when it is given. With `from` > 0 the
// canvas already holds the state after frame from − 1 and its disposal: earlier frames are skipped
// undecoded. `last`, when given, receives frame `upTo`'s disposal, left undone on the canvas, and
// `lastPrevious` the canvas from before that frame when the disposal needs it.
bool gifWalk(const KsBytes& data, std::vector<DyImageSource::Frame>* frames, size_t upTo, KsBytes* canvas, size_t* cw,
             size_t* ch, Ref<KsError>* error, size_t from = 0, GifDisposal* last = nullptr,
             KsBytes* lastPrevious = nullptr) {
    GifInput in{&data};
    int code = 0;
    GifFileType* gif = DGifOpen(&in, gifRead, &code);
    if (!gif) {
        fail(error, kDyImageErrorCorrupt, "The GIF data is corrupt: " + gifMessage(code) + ".");
        return false;
    }
    auto close = KsScopeExit([&] { DGifCloseFile(gif, &code); });
    // Ends a walk on a giflib error. It reads gif->Error while the file is still open, as the
    // guard above closes it on leaving the function.
    auto corrupt = [&] {
        if (canvas) canvas->clear();
        fail(error, kDyImageErrorCorrupt, "The GIF data is corrupt: " + gifMessage(gif->Error) + ".");
        return false;
    };
    size_t W = size_t(gif->SWidth), H = size_t(gif->SHeight);
    if (!sizeAllowed(W, H, error)) return false;
    // A fresh canvas is made once the first row of a frame has decoded: a file that only claims a
    // large screen costs nothing.
    if (canvas && (from == 0 || canvas->size() != W * H * 4)) {
        canvas->clear();
        from = 0;
    }
    KsBytes previous;
    KsBytes line;
    // Both come from a control block and hold for the next frame alone, so they are reset after
    // every image. −1 matches no colour index, meaning nothing is see-through.
    int transparent = -1, disposal = 0;
    size_t index = 0;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) return corrupt();
        if (type == TERMINATE_RECORD_TYPE) break;
        if (type == EXTENSION_RECORD_TYPE) {
            int ext;
            GifByteType* block;
            if (DGifGetExtension(gif, &ext, &block) == GIF_ERROR) return corrupt();
            // The control block's four bytes are read from a longer block too; giflib refuses any
            // length but 4 and then leaves the record unset.
            GraphicsControlBlock gcb{};
            if (ext == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4 &&
                DGifExtensionToGCB(4, block + 1, &gcb) == GIF_OK) {
                transparent = gcb.TransparentColor;
                disposal = gcb.DisposalMode;
            }
            // The extension's remaining blocks must be read to reach the next record, whether or
            // not its content was used.
            while (block) {
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return corrupt();
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif) == GIF_ERROR) return corrupt();
        const GifImageDesc& d = gif->Image;
        if (d.Width <= 0 || d.Height <= 0 || !DyImageSizeAllowed(uint64_t(d.Width), uint64_t(d.Height))) {
            if (canvas) canvas->clear();
            fail(error, kDyImageErrorTooLarge, "A GIF frame's declared size exceeds the limit.");
            return false;
        }
        // A probe passes no canvas, so it composes nothing. When resuming, frames before `from`
        // are already part of the canvas.
        bool compose = canvas && index >= from && index <= upTo;
        if (frames) {
            // A longer animation is cut at the limit without an error, and the rest of the file is
            // not read.
            if (frames->size() >= kDyImageMaxFrames) break;
            DyImageSource::Frame f;
            f.properties.width = W;
            f.properties.height = H;
            f.properties.hasAlpha = true;
            f.properties.colorModel = DyColorSpaceModel::Indexed;
            frames->push_back(f);
        }
        // The frame's own colour table comes before the file's shared one.
        const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
        if (compose && !map) {
            canvas->clear();
            fail(error, kDyImageErrorCorrupt, "A GIF frame has no colour table.");
            return false;
        }
        // Taken before drawing. It is empty when this is the first frame drawn, as the canvas does
        // not exist yet.
        if (compose && disposal == DISPOSE_PREVIOUS) previous = *canvas;
        if (compose) {
            line.resize(size_t(d.Width));
            // Each index as the four bytes it writes, and whether it writes at all (the see-through
            // index and indices past the table leave the canvas as it is).
            uint32_t colours[256];
            // Both tables have 256 entries, one for each value a byte can have, so looking up an
            // index from the file needs no range check.
            bool draws[256];
            bool drawsAll = true;
            for (int c = 0; c < 256; ++c) {
                draws[c] = c < map->ColorCount && c != transparent;
                drawsAll = drawsAll && draws[c];
                const GifColorType rgb = draws[c] ? map->Colors[c] : GifColorType{0, 0, 0};
                const uint8_t bytes[4] = {rgb.Red, rgb.Green, rgb.Blue, 255};
                std::memcpy(&colours[c], bytes, 4);
            }
            // The columns of the frame that fall on the canvas.
            const long left = long(d.Left);
            // A frame may hang over the canvas edge. With a canvas 100 wide, a frame at left 90
            // and 20 wide has an end column of min(20, 100 − 90) = 10, so its first 10 columns are
            // drawn.
            const long firstColumn = std::max(0L, -left);
            const long endColumn = std::min(long(d.Width), long(W) - left);
            // A first frame that covers the canvas and writes every pixel needs no cleared canvas.
            const bool coversCanvas =
                drawsAll && d.Left == 0 && d.Top == 0 && size_t(d.Width) == W && size_t(d.Height) == H;
            // Rows of an interlaced frame arrive in four passes: for a height of 10 they are 0 and
            // 8, then 4, then 2 and 6, then 1, 3, 5, 7 and 9.
            static const int kOffsets[4] = {0, 4, 2, 1}, kSteps[4] = {8, 8, 4, 2};
            int passes = d.Interlace ? 4 : 1;
            for (int pass = 0; pass < passes; ++pass) {
                int start = d.Interlace ? kOffsets[pass] : 0, step = d.Interlace ? kSteps[pass] : 1;
                for (int y = start; y < d.Height; y += step) {
                    // Decoded even when the row falls outside the canvas, since the compressed
                    // stream can only be read in sequence; the test below then skips the drawing.
                    if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR) return corrupt();
                    if (canvas->empty()) {
                        if (coversCanvas)
                            *canvas = KsBytesMakeUninitialized(W * H * 4);
                        else
                            canvas->assign(W * H * 4, 0);
                    }
                    long cy = long(d.Top) + y;
                    if (cy < 0 || size_t(cy) >= H || firstColumn >= endColumn) continue;
                    uint8_t* row = canvas->data() + (size_t(cy) * W + size_t(left + firstColumn)) * 4;
                    const uint8_t* indices = line.data() + firstColumn;
                    const size_t count = size_t(endColumn - firstColumn);
                    if (drawsAll) {
                        for (size_t x = 0; x < count; ++x) std::memcpy(row + x * 4, &colours[indices[x]], 4);
                    } else {
                        for (size_t x = 0; x < count; ++x)
                            if (draws[indices[x]]) std::memcpy(row + x * 4, &colours[indices[x]], 4);
                    }
                }
            }
        } else {
            // The compressed blocks are passed over without being decoded, which keeps probing and
            // skipping cheap. Damage inside them shows up when the frame is composed.
            int codeSize;
            GifByteType* block;
            if (DGifGetCode(gif, &codeSize, &block) == GIF_ERROR) return corrupt();
            while (block) {
                if (DGifGetCodeNext(gif, &block) == GIF_ERROR) return corrupt();
            }
        }
        if (compose) {
            const GifDisposal done{disposal, long(d.Left), long(d.Top), long(d.Width), long(d.Height)};
            // Disposal prepares the canvas for the following frame, so it is not applied to the
            // requested one: that frame's canvas is the picture to show, and `last` tells the
            // caller what is still to be done.
            if (index < upTo) {
                gifDispose(*canvas, W, H, done, std::move(previous));
            } else if (last) {
                *last = done;
                if (lastPrevious && disposal == DISPOSE_PREVIOUS) *lastPrevious = std::move(previous);
            }
            previous.clear();
        }
        transparent = -1;
        disposal = 0;
        ++index;
        // Once the requested frame is composed the rest of the file is not needed, so damage after
        // it does not spoil the result.
        if (canvas && !frames && index > upTo) break;
    }
    if (frames && frames->empty()) {
        fail(error, kDyImageErrorCorrupt, "The GIF data holds no image.");
        return false;
    }
    // The file ended before frame `upTo`; without this test the canvas of an earlier frame would
    // pass for it.
    if (canvas && index <= upTo) {
        canvas->clear();
        fail(error, kDyImageErrorCorrupt, "The GIF frame does not exist.");
        return false;
    }
    *cw = W;
    *ch = H;
    return true;
}

// Frame `index` of a GIF source. An animation keeps its canvas after the frame last decoded, so that
// playing it forward decodes each frame once instead of every frame before it again.
bool gifDecode(const DyImageSource* source, size_t index, KsBytes* pixels, size_t* w, size_t* h, Ref<KsError>* error) {
    // A single frame has nothing to resume, so it needs neither the lock nor a kept copy.
    if (source->frames().size() < 2) return gifWalk(source->data(), nullptr, index, pixels, w, h, error);
    // The kept state belongs to the source and changes even through a const pointer, so decodes of
    // one animation take turns.
    std::lock_guard lock(source->decodeLock);
    auto& state = source->decodeState;
    *w = source->frames()[index].properties.width;
    *h = source->frames()[index].properties.height;
    // Asking for the same frame again costs a copy and no decoding.
    if (state && state->index == index) {
        *pixels = state->picture;
        return true;
    }
    // The kept canvas becomes the one the next frames are drawn on; any other is let go before the
    // walk, so that at most the canvas, a canvas from before a frame and the copy kept are held.
    size_t from = 0;
    // Going forward: with frame 4 kept and frame 7 asked for, frame 4 is disposed of and the walk
    // composes 5, 6 and 7. For an earlier frame `from` stays 0 and the walk starts over.
    if (state && state->index < index) {
        *pixels = std::move(state->picture);
        gifDispose(*pixels, *w, *h, state->disposal, std::move(state->previous));
        from = state->index + 1;
    }
    // Its contents have been moved out or are of no use, so it must not remain. If the walk fails,
    // the next call finds no state and begins at frame 0.
    state.reset();
    GifDisposal last;
    KsBytes previous;
    if (!gifWalk(source->data(), nullptr, index, pixels, w, h, error, from, &last, &previous)) return false;
    state = std::make_unique<DyImageSource::DecodeState>();
    state->index = index;
    // A copy, because the caller takes `pixels` over while the state needs its own canvas for the
    // next frame.
    state->picture = *pixels;
    state->disposal = last;
    state->previous = std::move(previous);
    return true;
}

// ---- WebP ----

bool webpProbe(const KsBytes& data, std::vector<DyImageSource::Frame>& frames, Ref<KsError>* error) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data.data(), data.size(), &features) != VP8_STATUS_OK) {
        fail(error, kDyImageErrorCorrupt, "The WebP data is corrupt.");
        return false;
    }
    if (!sizeAllowed(uint64_t(features.width), uint64_t(features.height), error)) return false;
    size_t count = 1;
    if (features.has_animation) {
        WebPData wd{data.data(), data.size()};
        WebPDemuxer* demux = WebPDemux(&wd);
        if (!demux) {
            fail(error, kDyImageErrorCorrupt, "The animated WebP data is corrupt.");
            return false;
        }
        // The demuxer is needed for the frame count alone. Frames beyond the limit are dropped.
        count = std::min<size_t>(WebPDemuxGetI(demux, WEBP_FF_FRAME_COUNT), kDyImageMaxFrames);
        WebPDemuxDelete(demux);
        if (count == 0) {
            fail(error, kDyImageErrorCorrupt, "The WebP data holds no image.");
            return false;
        }
    }
    for (size_t i = 0; i < count; ++i) {
        DyImageSource::Frame f;
        // Each frame gets the size of the whole canvas, as webpDecode returns composed canvases
        // and not the partial rectangles stored in the file.
        f.properties.width = size_t(features.width);
        f.properties.height = size_t(features.height);
        f.properties.hasAlpha = features.has_alpha;
        frames.push_back(f);
    }
    return true;
}

// Whether the top rows of a still WebP bitstream decode. Only a few rows are made, so a header
// declaring a large image with no data behind it fails before anything of its size is allocated.
bool webpTopRowsDecode(const uint8_t* bytes, size_t size) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config) || WebPGetFeatures(bytes, size, &config.input) != VP8_STATUS_OK) return false;
    config.options.use_cropping = 1;
    config.options.crop_left = 0;
    config.options.crop_top = 0;
    config.options.crop_width = config.input.width;
    // At most 16 rows at full width; an image with fewer rows is decoded whole.
    config.options.crop_height = std::min(config.input.height, 16);
    config.output.colorspace = MODE_RGBA;
    const bool decoded = WebPDecode(bytes, size, &config) == VP8_STATUS_OK;
    // Called after a failed decode too, as libwebp may have allocated the output by then.
    WebPFreeDecBuffer(&config.output);
    return decoded;
}

// The same for the first frame of an animated WebP.
bool webpFirstFrameTopRowsDecode(const KsBytes& data) {
    WebPData wd{data.data(), data.size()};
    WebPDemuxer* demux = WebPDemux(&wd);
    if (!demux) return false;
    WebPIterator frame;
    bool decoded = false;
    // libwebp counts frames from 1 here. The iterator's bytes are used before it is released.
    if (WebPDemuxGetFrame(demux, 1, &frame)) {
        decoded = webpTopRowsDecode(frame.fragment.bytes, frame.fragment.size);
        WebPDemuxReleaseIterator(&frame);
    }
    WebPDemuxDelete(demux);
    return decoded;
}

bool webpDecode(const DyImageSource* source, size_t index, const DyImageProperties& p, KsBytes* pixels,
                Ref<KsError>* error) {
    const KsBytes& data = source->data();
    // The size comes from the probe of these same bytes, so it matches what libwebp writes.
    size_t w = p.width, h = p.height;
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data.data(), data.size(), &features) != VP8_STATUS_OK) {
        fail(error, kDyImageErrorCorrupt, "The WebP data is corrupt.");
        return false;
    }
    if (!features.has_animation) {
        if (!webpTopRowsDecode(data.data(), data.size())) {
            fail(error, kDyImageErrorCorrupt, "The WebP image data is corrupt.");
            return false;
        }
        pixels->assign(w * h * 4, 0);
        if (!WebPDecodeRGBAInto(data.data(), data.size(), pixels->data(), pixels->size(), int(w * 4))) {
            pixels->clear();
            fail(error, kDyImageErrorCorrupt, "The WebP image data is corrupt.");
            return false;
        }
        return true;
    }
    // One decoder per source, kept with the frame it gave last: playing forward decodes each frame
    // once, not every frame before it again; only going back starts over.
    std::lock_guard lock(source->decodeLock);
    auto& state = source->decodeState;
    if (!state) state = std::make_unique<DyImageSource::DecodeState>();
    // The frame given last is still in the decoder's canvas and is copied from there; the decoder
    // itself could only go on to the next one.
    if (state->webp && state->webpNext == index + 1 && state->webpFrame) {
        pixels->assign(state->webpFrame, state->webpFrame + w * h * 4);
        return true;
    }
    if (!state->webp || state->webpNext > index) {
        if (state->webp) WebPAnimDecoderDelete(state->webp);
        state->webpNext = 0;
        state->webpFrame = nullptr;
        WebPAnimDecoderOptions options;
        WebPAnimDecoderOptionsInit(&options);
        options.color_mode = MODE_RGBA;
        WebPData wd{data.data(), data.size()};  // the source keeps its data for the decoder's life
        // The decoder makes its canvas at once: only once the first frame's top rows decode.
        if (!webpFirstFrameTopRowsDecode(data)) {
            fail(error, kDyImageErrorCorrupt, "The animated WebP data is corrupt.");
            return false;
        }
        state->webp = WebPAnimDecoderNew(&wd, &options);
        if (!state->webp) {
            fail(error, kDyImageErrorCorrupt, "The animated WebP data is corrupt.");
            return false;
        }
    }
    uint8_t* frame = nullptr;
    int timestamp = 0;
    // Frames build on one another, so those in between are decoded as well. With 6 frames given,
    // asking for frame 8 runs this loop three times.
    while (state->webpNext <= index) {
        if (!WebPAnimDecoderHasMoreFrames(state->webp) || !WebPAnimDecoderGetNext(state->webp, &frame, &timestamp)) {
            WebPAnimDecoderDelete(state->webp);
            // Null makes the next call start with a new decoder instead of going on with one that
            // failed midway.
            state->webp = nullptr;
            state->webpFrame = nullptr;
            fail(error, kDyImageErrorCorrupt, "The animated WebP frame data is corrupt.");
            return false;
        }
        ++state->webpNext;
    }
    // The frame is the decoder's own memory and changes with the next frame, hence the copy.
    pixels->assign(frame, frame + w * h * 4);
    state->webpFrame = frame;
    return true;
}

// ---- PDF ----

bool pdfProbe(DyImageSource* source, Ref<KsError>* error) {
    Ref<DyPDFDocument> doc = DyPDFDocumentCreateWithData(source->data(), error);
    if (!doc) return false;
    size_t n = std::min(DyPDFDocumentGetNumberOfPages(doc.get()), kDyImageMaxFrames);
    if (n == 0) {
        fail(error, kDyImageErrorCorrupt, "The PDF document has no pages.");
        return false;
    }
    for (size_t i = 1; i <= n; ++i) {
        // PDF pages are numbered from 1 and frames from 0; pdfDecode adds the 1 back.
        DyRect box = DyPDFDocumentGetCropBox(doc.get(), i);
        DyImageSource::Frame f;
        // One point becomes one pixel, rounded up so that the edge is not lost: 595.28 × 841.89
        // gives 596 × 842.
        double w = std::ceil(box.size.width), h = std::ceil(box.size.height);
        // Written as a negated "is in range", so a NaN side, for which each comparison is false,
        // is refused as well.
        if (!(w >= 1 && h >= 1 && w <= double(kDyImageMaxSide) && h <= double(kDyImageMaxSide))) {
            // A page too large (or empty) to draw stays in the count and fails when drawn.
            w = h = 0;
        }
        f.properties.width = size_t(w);
        f.properties.height = size_t(h);
        f.properties.hasAlpha = true;
        source->frames().push_back(f);
    }
    // Kept so that pdfDecode can draw pages without parsing the document again.
    source->document = doc;
    return true;
}

bool pdfDecode(const DyImageSource* source, size_t index, KsBytes* pixels, Ref<KsError>* error) {
    const DyImageProperties& p = source->frames()[index].properties;
    if (p.width == 0 || p.height == 0) {
        fail(error, kDyImageErrorTooLarge, "The PDF page is too large or too small to draw.");
        return false;
    }
    auto* doc = static_cast<DyPDFDocument*>(source->document.get());
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(p.width), int(p.height));
    // The guard is set before the status test because cairo returns an error surface rather than
    // null, and destroying that is allowed.
    auto releaseSurface = KsScopeExit([&] { cairo_surface_destroy(surface); });
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        fail(error, kDyImageErrorTooLarge, "The PDF page cannot be drawn at this size.");
        return false;
    }
    cairo_t* cr = cairo_create(surface);
    bool ok = DyPDFDocumentRenderPage(doc, index + 1, cr);
    cairo_destroy(cr);
    if (!ok) {
        fail(error, kDyImageErrorCorrupt, "The PDF page could not be drawn.");
        return false;
    }
    // Completes pending drawing before the memory is read directly.
    cairo_surface_flush(surface);
    const uint8_t* base = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    pixels->resize(p.width * p.height * 4);
    for (size_t y = 0; y < p.height; ++y) {
        // The stride is cairo's own and may exceed width × 4, so rows are found through it.
        const uint32_t* row = reinterpret_cast<const uint32_t*>(base + size_t(stride) * y);
        for (size_t x = 0; x < p.width; ++x) {
            uint32_t v = row[x];
            uint8_t* d = &(*pixels)[(y * p.width + x) * 4];
            // cairo keeps a pixel as one native word with alpha on top, so shifting gives the same
            // bytes on any byte order: 0x80402010 becomes 40 20 10 80 in hexadecimal. The colours
            // are still premultiplied, which the caller records.
            d[0] = uint8_t(v >> 16);
            d[1] = uint8_t(v >> 8);
            d[2] = uint8_t(v);
            d[3] = uint8_t(v >> 24);
        }
    }
    return true;
}

// Box reduction of deep samples by an integer factor; straight alpha weighs the colours.
template <class T>
KsBytes reduceDeep(const KsBytes& in, size_t w, size_t h, const DeepPixels& deep, int f, size_t* ow, size_t* oh) {
    const size_t n = size_t(deep.channels), nw = std::max<size_t>(1, (w + f - 1) / f),
                 nh = std::max<size_t>(1, (h + f - 1) / f);
    // Premultiplied samples already carry their weight and are averaged plainly.
    const bool weigh = deep.alpha && !deep.premultiplied;
    KsBytes out(nw * nh * n * sizeof(T));
    const T* src = reinterpret_cast<const T*>(in.data());
    T* dst = reinterpret_cast<T*>(out.data());
    for (size_t y = 0; y < nh; ++y)
        for (size_t x = 0; x < nw; ++x) {
            // Four sums suffice, as deep pixels have at most RGB and alpha.
            double sum[4] = {0, 0, 0, 0}, weight = 0;
            size_t count = 0;
            for (size_t yy = y * f; yy < std::min(h, (y + 1) * f); ++yy)
                for (size_t xx = x * f; xx < std::min(w, (x + 1) * f); ++xx, ++count) {
                    const T* p = src + (yy * w + xx) * n;
                    const double a = weigh ? double(p[n - 1]) : 1;
                    for (size_t c = 0; c < n; ++c) sum[c] += weigh && c + 1 < n ? double(p[c]) * a : double(p[c]);
                    weight += a;
                }
            T* d = dst + (y * nw + x) * n;
            for (size_t c = 0; c < n; ++c) {
                // Colours are divided by the alpha total, alpha by the pixel count. For 16-bit
                // grey with alpha, (65535, 65535) beside (0, 0) gives grey 65535 and alpha
                // 32767.5, rounded to 32768. A fully clear box has no weight and its colours
                // become 0.
                double v = weigh && c + 1 < n ? (weight > 0 ? sum[c] / weight : 0) : sum[c] / double(count);
                // Integers are rounded and held to the 16-bit range; floats are stored as they
                // come, so values above 1 survive.
                if constexpr (std::is_integral_v<T>)
                    d[c] = T(std::lround(std::clamp(v, 0.0, 65535.0)));
                else
                    d[c] = T(v);
            }
        }
    *ow = nw;
    *oh = nh;
    return out;
}

Ref<DyImage> makeDeep(size_t w, size_t h, KsBytes pixels, const DeepPixels& deep, const KsBytes& icc) {
    const int colors = deep.channels - (deep.alpha ? 1 : 0);
    Ref<DyColorSpace> space;
    if (!icc.empty()) space = DyColorSpaceCreateWithICCProfile(icc);
    const DyColorSpaceModel model = colors == 1 ? DyColorSpaceModel::Monochrome : DyColorSpaceModel::RGB;
    // A profile counts only if its model fits the samples, as a grey image cannot carry an RGB
    // profile or the reverse.
    if (!space || space->model() != model)
        space = DyColorSpaceCreateWithName(colors == 1 ? kDyColorSpaceGenericGray : kDyColorSpaceGenericRGB);
    uint32_t info =
        deep.alpha ? (deep.premultiplied ? kDyImageAlphaPremultipliedLast : kDyImageAlphaLast) : kDyImageAlphaNone;
    // The decoders left the samples in native order, so the flag states the machine's byte order.
    const bool little = std::endian::native == std::endian::little;
    if (deep.isFloat)
        info |= kDyBitmapFloatComponents | (little ? kDyBitmapByteOrder32Little : kDyBitmapByteOrder32Big);
    else
        info |= little ? kDyBitmapByteOrder16Little : kDyBitmapByteOrder16Big;
    // Four 16-bit channels make 64 bits, or 8 bytes a pixel; three floats make 96 bits, or 12
    // bytes. Rows are packed without padding.
    const size_t bpp = size_t(deep.bits) * size_t(deep.channels);
    return DyImageCreate(w, h, size_t(deep.bits), bpp, w * bpp / 8, space.get(), info, std::move(pixels));
}

// Opaque RGBX as packed RGB.
Ref<DyImage> makeRGB24(size_t w, size_t h, const KsBytes& rgbx, const KsBytes& icc) {
    KsBytes rgb(w * h * 3);
    for (size_t i = 0; i < w * h; ++i) std::memcpy(&rgb[i * 3], &rgbx[i * 4], 3);
    return DyImageCreate(w, h, 8, 24, w * 3, spaceForProfile(icc).get(), kDyImageAlphaNone, std::move(rgb));
}

}  // namespace

const char* DyImageTypeForExtension(const std::string& extension) {
    std::string lower = extension;
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 127 may be.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    for (const ExtensionRow& row : kExtensions)
        if (lower == row.extension) return row.type;
    return nullptr;
}

std::vector<std::string> DyImageSourceCopyTypeIdentifiers() {
    return {kDyImageTypePNG,  kDyImageTypeJPEG, kDyImageTypeTIFF, kDyImageTypeGIF,
            kDyImageTypeWebP, kDyImageTypePDF,  kDyImageTypeTGA,  kDyImageTypeBMP};
}

Ref<DyImageSource> DyImageSourceCreateWithData(const KsBytes& data, Ref<KsError>* error) {
    const char* type = detectType(data);
    if (!type) {
        fail(error, kDyImageErrorUnknownType, "The data is not an image of a known type.");
        return nullptr;
    }
    // The source holds its own bytes, and the probes work on source->data(), so nothing kept in
    // the source refers to the caller's buffer.
    auto source = makeRef<DyImageSource>(type, data);
    bool ok = false;
    if (type == kDyImageTypePNG || type == kDyImageTypeJPEG) {
        DyImageSource::Frame f;
        // With neither pixels nor a target these decoders stop after the header, so the check is
        // of the header and tags. Damaged pixel data is found when the image is decoded.
        ok = type == kDyImageTypePNG ? pngDecode(source->data(), &f.properties, nullptr, nullptr, error, &f.thumbnail)
                                     : jpegDecode(source->data(), 1, &f.properties, nullptr, nullptr, nullptr, nullptr,
                                                  error, &f.thumbnail);
        if (ok) source->frames().push_back(f);
    } else if (type == kDyImageTypeTIFF) {
        ok = tiffProbe(source->data(), source->frames(), error);
    } else if (type == kDyImageTypeGIF) {
        size_t w, h;
        ok = gifWalk(source->data(), &source->frames(), 0, nullptr, &w, &h, error);
    } else if (type == kDyImageTypeWebP) {
        ok = webpProbe(source->data(), source->frames(), error);
    } else if (type == kDyImageTypeTGA || type == kDyImageTypeBMP) {
        DyImageSource::Frame f;
        ok = dy_tga_bmp::probe(source->data(), type, &f.properties, error);
        if (ok) source->frames().push_back(f);
    } else {
        ok = pdfProbe(source.get(), error);
    }
    // A source is handed out only once its probe succeeded; a failed one is dropped with the
    // frames it had collected.
    return ok ? source : nullptr;
}

Ref<DyImageSource> DyImageSourceCreateWithPath(const std::string& path, const DyImageReadOptions& options,
                                               Ref<KsError>* error) {
    KsReadOptions read;
    read.regularOnly = true;
    read.noFollow = true;
    read.maxBytes = options.maxBytes;
    std::string reason;
    std::optional<KsBytes> bytes = KsFileManager::readFile(path, read, &reason);
    if (!bytes) {
        fail(error, kDyImageErrorUnreadable, "The image file could not be read: " + reason);
        return nullptr;
    }
    return DyImageSourceCreateWithData(*bytes, error);
}

Ref<DyImageSource> DyImageSourceCreateWithURL(const KsURL* url, const DyImageReadOptions& options,
                                              Ref<KsError>* error) {
    if (!url || !url->isFileURL()) {
        fail(error, kDyImageErrorUnreadable, "Images are read from file URLs only.");
        return nullptr;
    }
    return DyImageSourceCreateWithPath(url->path(), options, error);
}

const char* DyImageSourceGetType(const DyImageSource* source) { return source ? source->type() : nullptr; }
size_t DyImageSourceGetCount(const DyImageSource* source) { return source ? source->frames().size() : 0; }

bool DyImageSourceCopyPropertiesAtIndex(const DyImageSource* source, size_t index, DyImageProperties* out,
                                        Ref<KsError>* error) {
    if (!source || index >= source->frames().size()) {
        fail(error, kDyImageErrorBadIndex, "The image source has no image at that index.");
        return false;
    }
    // A copy, so the caller may change it or keep it after the source is gone.
    if (out) *out = source->frames()[index].properties;
    return true;
}

// The fast path around a temporary image. Declined means this route does not apply and the caller
// should decode in the ordinary way; Failed means the data or the index is bad. After Failed the
// bitmap may hold the rows decoded before the error.
DyImageDecodeResult DyImageSourceDecodeIntoBitmap(const DyImageSource* source, size_t index, DyContext* bitmap,
                                                  Ref<KsError>* error) {
    if (!source || index >= source->frames().size()) {
        fail(error, kDyImageErrorBadIndex, "The image source has no image at that index.");
        return DyImageDecodeResult::Failed;
    }
    const char* type = source->type();
    if (!bitmap || (type != kDyImageTypePNG && type != kDyImageTypeJPEG)) return DyImageDecodeResult::Declined;
    const DyColorSpace* space = DyBitmapContextGetColorSpace(bitmap);
    const uint32_t info = DyBitmapContextGetBitmapInfo(bitmap);
    // All flags except the byte order must equal premultiplied alpha last, so float formats and
    // other alpha placements are declined. The decoders write the bytes R, G, B, A, which a
    // little-endian 32-bit bitmap would read in reverse.
    const bool layout = DyBitmapContextGetBitsPerComponent(bitmap) == 8 &&
                        DyBitmapContextGetBitsPerPixel(bitmap) == 32 &&
                        (info & ~kDyBitmapByteOrderMask) == kDyImageAlphaPremultipliedLast &&
                        (info & kDyBitmapByteOrderMask) != kDyBitmapByteOrder32Little;
    const bool rgb = space && space->model() == DyColorSpaceModel::RGB &&
                     (space->kind() == DyColorSpace::Kind::DeviceRGB || space->name() == kDyColorSpaceGenericRGB);
    const DyImageProperties& props = source->frames()[index].properties;
    DirectTarget target{static_cast<uint8_t*>(DyBitmapContextGetData(bitmap)), DyBitmapContextGetWidth(bitmap),
                        DyBitmapContextGetHeight(bitmap), DyBitmapContextGetBytesPerRow(bitmap)};
    // Compared with the probed size first, so a bitmap of another size is turned away without
    // opening the decoder.
    if (!layout || !rgb || props.width != target.width || props.height != target.height)
        return DyImageDecodeResult::Declined;
    // The decoders refill the properties as they read the header; the copy here keeps the source's
    // own untouched.
    DyImageProperties p;
    KsBytes icc;
    const bool ok =
        type == kDyImageTypePNG
            ? pngDecode(source->data(), &p, nullptr, &icc, error, nullptr, nullptr, &target)
            : jpegDecode(source->data(), 1, &p, nullptr, nullptr, nullptr, nullptr, error, nullptr, &target);
    if (ok) return DyImageDecodeResult::Decoded;
    return target.declined ? DyImageDecodeResult::Declined : DyImageDecodeResult::Failed;
}

Ref<DyImage> DyImageSourceCreateImageAtIndex(const DyImageSource* source, size_t index,
                                             const DyImageDecodeOptions& options, Ref<KsError>* error) {
    if (!source || index >= source->frames().size()) {
        fail(error, kDyImageErrorBadIndex, "The image source has no image at that index.");
        return nullptr;
    }
    int factor = options.subsampleFactor;
    // Any factor other than 2, 4 or 8 means full size: 3 is treated as 1 and is no error.
    if (factor != 2 && factor != 4 && factor != 8) factor = 1;
    const char* type = source->type();
    const DyImageProperties& props = source->frames()[index].properties;
    KsBytes pixels, icc;
    size_t w = props.width, h = props.height;
    // These describe what the decoder delivered: `premultiplied` whether colours are already
    // multiplied by alpha, `scaled` whether the reduction has been done. A branch added below must
    // set them to match its pixels, or the alpha is applied wrongly or the image reduced twice.
    bool alpha = props.hasAlpha, premultiplied = false, ok = false, scaled = false;
    DeepPixels deep;
    deep.wanted = options.allowFloat;
    if (type == kDyImageTypePNG) {
        DyImageProperties p;
        ok = pngDecode(source->data(), &p, &pixels, &icc, error, nullptr, &deep);
    } else if (type == kDyImageTypeJPEG) {
        DyImageProperties p;
        ok = jpegDecode(source->data(), factor, &p, &pixels, &w, &h, &icc, error);
        scaled = true;
    } else if (type == kDyImageTypeTIFF) {
        ok = tiffDecode(source->data(), index, &pixels, &w, &h, &alpha, error, &deep);
        // libtiff's RGBA reader delivers premultiplied colours whichever kind of alpha the file
        // stores.
        premultiplied = true;
    } else if (type == kDyImageTypeGIF) {
        ok = gifDecode(source, index, &pixels, &w, &h, error);
    } else if (type == kDyImageTypeWebP) {
        ok = webpDecode(source, index, props, &pixels, error);
    } else if (type == kDyImageTypeTGA || type == kDyImageTypeBMP) {
        ok = dy_tga_bmp::decode(source->data(), type, &pixels, &w, &h, &alpha, error);
    } else {
        ok = pdfDecode(source, index, &pixels, error);
        premultiplied = true;
    }
    if (!ok) return nullptr;
    if (deep.made) {
        // The reduction runs on the deep samples, before any conversion to 8 bits, so no precision
        // is lost ahead of the averaging.
        if (factor > 1)
            pixels = deep.isFloat ? reduceDeep<float>(pixels, w, h, deep, factor, &w, &h)
                                  : reduceDeep<uint16_t>(pixels, w, h, deep, factor, &w, &h);
        Ref<DyImage> image = makeDeep(w, h, std::move(pixels), deep, icc);
        // Float pages reach this point without being asked for; they are brought to straight 8-bit
        // RGBA. No profile is passed on, so the result is in generic RGB.
        if (image && !options.allowFloat) {
            KsBytes rgba;
            bool hasAlpha = false;
            image = DyImageCopyRGBA8(image.get(), rgba, &hasAlpha) ? makeRGBA(w, h, std::move(rgba), hasAlpha, false)
                                                                   : nullptr;
        }
        if (!image) fail(error, kDyImageErrorCorrupt, "The decoded image has an unusable layout.");
        return image;
    }
    if (factor > 1 && !scaled) {
        if (premultiplied) {
            // Straighten before reducing, so that the reduction weighs colours by coverage.
            for (size_t i = 0; i < w * h; ++i) {
                uint8_t* p = &pixels[i * 4];
                // Divides the alpha back out with rounding: colour 64 at alpha 128 gives (64 × 255
                // + 64) / 128 = 128. The min keeps a colour larger than its alpha from wrapping
                // round in a byte. Alpha 0 and 255 need no change.
                if (p[3] && p[3] != 255)
                    for (int c = 0; c < 3; ++c) p[c] = uint8_t(std::min(255u, (p[c] * 255u + p[3] / 2) / p[3]));
            }
            premultiplied = false;
        }
        pixels = reduceRGBA(pixels, w, h, factor, &w, &h);
    }
    // Opaque pixels are packed to three bytes unless the caller prefers 32 bits, in which case the
    // fourth byte stays and is marked as skipped.
    Ref<DyImage> image = !alpha && !options.preferRGB32 ? makeRGB24(w, h, pixels, icc)
                                                        : makeRGBA(w, h, std::move(pixels), alpha, premultiplied, icc);
    if (!image) fail(error, kDyImageErrorCorrupt, "The decoded image has an unusable layout.");
    return image;
}

namespace {

// Straight RGBA8 reduced to nw × nh by averaging each output pixel's footprint, colours weighed by
// alpha.
KsBytes resampleRGBA(const KsBytes& in, size_t w, size_t h, size_t nw, size_t nh) {
    KsBytes out(nw * nh * 4);
    for (size_t y = 0; y < nh; ++y) {
        // Each footprint begins where the one before ended: 10 rows to 4 gives 0–2, 2–5, 5–7 and
        // 7–10, with no row missed or counted twice. The max ensures at least one row, which
        // averageRGBA needs.
        const size_t y0 = y * h / nh, y1 = std::max(y0 + 1, (y + 1) * h / nh);
        for (size_t x = 0; x < nw; ++x) {
            const size_t x0 = x * w / nw, x1 = std::max(x0 + 1, (x + 1) * w / nw);
            averageRGBA(in, w, x0, x1, y0, y1, &out[(y * nw + x) * 4]);
        }
    }
    return out;
}

}  // namespace

Ref<DyImage> DyImageSourceCreateThumbnailAtIndex(const DyImageSource* source, size_t index,
                                                 const DyImageThumbnailOptions& options, Ref<KsError>* error) {
    if (!source || index >= source->frames().size()) {
        fail(error, kDyImageErrorBadIndex, "The image source has no image at that index.");
        return nullptr;
    }
    const DyImageSource::Frame& frame = source->frames()[index];
    Ref<DyImage> image;
    if (!frame.thumbnail.empty()) {
        // A stored thumbnail is itself an encoded image (JPEG as EXIF stores it); one that does
        // not decode counts as none.
        Ref<DyImageSource> stored = DyImageSourceCreateWithData(frame.thumbnail);
        // The image is taken from the stored data directly and not through this function, so a
        // thumbnail inside a thumbnail is not followed. No error is passed, because failure here
        // leads to the full image.
        if (stored && stored->type() != kDyImageTypePDF) image = DyImageSourceCreateImageAtIndex(stored.get(), 0);
    }
    if (!image) {
        if (!options.createIfAbsent) {
            fail(error, kDyImageErrorUnsupported, "The image has no stored thumbnail.");
            return nullptr;
        }
        // Decode at the smallest subsampled size that still covers the request.
        DyImageDecodeOptions decode;
        const size_t longest = std::max(frame.properties.width, frame.properties.height);
        if (options.maxPixelSize)
            for (int f : {8, 4, 2})
                if (longest / size_t(f) >= options.maxPixelSize) {
                    decode.subsampleFactor = f;
                    break;
                }
        image = DyImageSourceCreateImageAtIndex(source, index, decode, error);
        if (!image) return nullptr;
    }
    KsBytes rgba;
    bool hasAlpha = false;
    if (!DyImageCopyRGBA8(image.get(), rgba, &hasAlpha)) {
        fail(error, kDyImageErrorUnsupported, "The thumbnail's pixels cannot be read.");
        return nullptr;
    }
    size_t w = DyImageGetWidth(image.get()), h = DyImageGetHeight(image.get());
    // The orientation is the main image's, used for a stored thumbnail as well. This comes before
    // the size limit, and w and h are replaced by the turned size, so the scaling below sees the
    // final shape.
    if (options.applyOrientation && frame.properties.orientation != 1)
        rgba = DyOrientPixels32(rgba.data(), w, h, w * 4, frame.properties.orientation, &w, &h);
    // Images are only ever made smaller: a limit of 0 means none, and one already within the limit
    // keeps its size.
    if (options.maxPixelSize && std::max(w, h) > options.maxPixelSize) {
        const double scale = double(options.maxPixelSize) / double(std::max(w, h));
        // At least one pixel remains on the short side: 2000 × 1 limited to 100 would round its
        // height to 0.
        const size_t nw = std::max<size_t>(1, size_t(std::lround(double(w) * scale)));
        const size_t nh = std::max<size_t>(1, size_t(std::lround(double(h) * scale)));
        rgba = resampleRGBA(rgba, w, h, nw, nh);
        w = nw;
        h = nh;
    }
    return makeRGBA(w, h, std::move(rgba), hasAlpha, false);
}

KsBytes DyOrientPixels32(const uint8_t* in, size_t w, size_t h, size_t bytesPerRow, int orientation, size_t* outWidth,
                         size_t* outHeight) {
    // Orientations 5 to 8 exchange rows and columns, so the output takes the input's height as its
    // width.
    const bool swap = orientation >= 5 && orientation <= 8;
    const size_t dw = swap ? h : w, dh = swap ? w : h;
    // May be left uninitialised because the loops write every output pixel exactly once.
    KsBytes out = KsBytesMakeUninitialized(dw * dh * 4);
    for (size_t y = 0; y < dh; ++y)
        for (size_t x = 0; x < dw; ++x) {
            // Works backwards, finding for each output pixel the input pixel it shows. For
            // orientation 6 on a 3 × 2 image the output is 2 × 3, and its top left takes sx = 0,
            // sy = 1, the input's bottom left: a quarter turn clockwise. Values outside 2 to 8
            // copy the image as it is.
            size_t sx = x, sy = y;
            switch (orientation) {
                case 2: sx = w - 1 - x; break;
                case 3: sx = w - 1 - x, sy = h - 1 - y; break;
                case 4: sy = h - 1 - y; break;
                case 5: sx = y, sy = x; break;
                case 6: sx = y, sy = h - 1 - x; break;
                case 7: sx = w - 1 - y, sy = h - 1 - x; break;
                case 8: sx = w - 1 - y, sy = x; break;
                default: break;
            }
            std::memcpy(&out[(y * dw + x) * 4], &in[sy * bytesPerRow + sx * 4], 4);
        }
    *outWidth = dw;
    *outHeight = dh;
    // `w` and `h` came by value, so the out pointers may name the caller's own size variables, as
    // the thumbnail code does.
    return out;
}
