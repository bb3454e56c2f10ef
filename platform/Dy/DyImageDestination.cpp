/*
 * Encodes images as PNG, JPEG or TIFF in memory and, when the destination has a path, writes the
 * result to that file. A destination is created for a type and a count, filled by
 * DyImageDestinationAddImage until the count is reached, then finalised once. Finalising picks the
 * encoder by type and stores the bytes only after encoding and any file write have succeeded. PNG
 * can read the image's own rows; otherwise the encoders work on an RGBA copy. libpng and libjpeg
 * errors leave by longjmp, while libtiff errors are collected as a message and checked at the end.
 */
#include "platform/Dy/DyImageDestination.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>

#include "platform/Dy/DyImageSource.h"
#include "platform/Dy/DyJpegErrorPrivate.h"
#include "platform/Dy/DyPixelLayout.h"
#include "platform/Ks/core/KsScopeGuard.h"
#include "platform/Ks/files/KsFileManager.h"

KS_DEFINE_CLASS(DyImageDestination, KsObject, nullptr)

namespace {

void fail(Ref<KsError>* error, const std::string& text) {
    ksSetError(error, kDyImageErrorDomain, kDyImageErrorWrite, text);
}

// Returns the matching constant itself, not the caller's pointer. The destination keeps this
// pointer without copying the text, and later code compares types by address.
const char* writableType(const char* type) {
    if (!type) return nullptr;
    for (const char* t : {kDyImageTypePNG, kDyImageTypeJPEG, kDyImageTypeTIFF})
        if (std::strcmp(type, t) == 0) return t;
    return nullptr;
}

// ---- PNG ----

struct PngOutput {
    KsBytes* out;
    // A plain array, so it can be filled just before a longjmp without any allocation; longer
    // messages are cut to fit.
    char message[160];
};

void pngWrite(png_structp png, png_bytep data, png_size_t n) {
    auto* o = static_cast<PngOutput*>(png_get_io_ptr(png));
    o->out->insert(o->out->end(), data, data + n);
}
// Nothing is buffered, yet a function must be given: with a null flush libpng falls back to its
// own, which treats the io pointer as a FILE.
void pngFlush(png_structp) {}
// libpng requires that an error handler does not return. The jump lands at the setjmp in writePNG,
// which reads the message kept here.
void pngError(png_structp png, png_const_charp message) {
    auto* o = static_cast<PngOutput*>(png_get_error_ptr(png));
    std::snprintf(o->message, sizeof o->message, "%s", message);
    png_longjmp(png, 1);
}
void pngWarning(png_structp, png_const_charp) {}

// How an image's own rows reach libpng without a copy: 8-bit RGB with four channels in a space
// that needs no conversion, straight or (when every pixel is opaque) premultiplied, in any channel
// order, which libpng's transformations put in R, G, B(, A) order.
struct DirectRows {
    // The defaults describe R, G, B, A order, which is also what the converted copy uses.
    bool bgr = false, alphaFirst = false, alpha = false;
};

// Decides whether the rows can be used in place and describes them in `rows`. On false, `rows` may
// be partly filled and must not be used.
bool directRows(const DyImage* image, DirectRows* rows) {
    DyPixelLayout l;
    if (!DyImagePlainRGBA8Layout(image, &l)) return false;
    // In memory the channels run alpha-or-skip first or last, colours R, G, B, all reversed when
    // `reversed`: B, G, R then, with the fourth channel on the other side.
    rows->bgr = l.reversed;
    // Reversal moves the fourth channel to the other end: A, R, G, B reversed is B, G, R, A, so
    // alphaFirst and reversed both true give false here, and alpha is read at byte 3.
    rows->alphaFirst = l.alphaFirst != l.reversed;
    bool translucent = false;
    if (l.extraIsAlpha) {
        const int a = rows->alphaFirst ? 0 : 3;
        // ANDing the alpha bytes leaves 0xFF only if each of them is 0xFF; a single 0x80 clears
        // bits for good. The scan stops after the first row that holds such a pixel.
        uint8_t all = 0xFF;
        const size_t w = image->width();
        for (size_t y = 0; y < image->height() && all == 0xFF; ++y) {
            const uint8_t* p = image->pixels().data() + y * image->bytesPerRow() + a;
            for (size_t x = 0; x < w; ++x) all &= p[x * 4];
        }
        translucent = all != 0xFF;
    }
    // Premultiplied colour under a translucent alpha is unpremultiplied on the way: a copy.
    if (translucent && l.premultiplied) return false;
    // An image whose alpha is fully opaque is written as RGB, without an alpha channel.
    rows->alpha = translucent && DyImageHasAlpha(image);
    return true;
}

// Rows of `w` pixels, `stride` bytes apart, four bytes each in the order `layout` gives (R, G, B, A
// for a copy).
bool writePNG(const uint8_t* rows, size_t stride, size_t w, size_t h, bool alpha, DirectRows layout,
              const DyImageWriteProperties& props, KsBytes* out, Ref<KsError>* error) {
    PngOutput o{out, {0}};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &o, pngError, pngWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    // Errors raised by the libpng calls below come back here. png and info were assigned before
    // the setjmp, so they keep their values after a jump. Do not create objects with destructors
    // between this point and the end of the function, as longjmp would not run them. The output is
    // cleared because it may hold part of a file.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        out->clear();
        fail(error, std::string("The PNG could not be written: ") + o.message + ".");
        return false;
    }
    png_set_write_fn(png, &o, pngWrite, pngFlush);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (props.dpi > 0) {
        // PNG stores pixels per metre, and an inch is 0.0254 m: 72 dpi gives 72 / 0.0254 = 2834.6,
        // stored as 2835.
        png_uint_32 ppm = png_uint_32(std::lround(props.dpi / 0.0254));
        png_set_pHYs(png, info, ppm, ppm, PNG_RESOLUTION_METER);
    }
    // Indexed by the value of DyPNGFilter, so the two orders must stay in step. The first slot is
    // a placeholder: Adaptive sets no filter and leaves the choice to libpng.
    static constexpr int kFilters[] = {
        0, PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG, PNG_FILTER_PAETH};
    if (props.pngFilter != DyPNGFilter::Adaptive)
        png_set_filter(png, PNG_FILTER_TYPE_BASE, kFilters[size_t(props.pngFilter)]);
    if (props.pngCompressionLevel >= 0) png_set_compression_level(png, std::min(props.pngCompressionLevel, 9));
    // The row transformations come after this call because writing the header sets the channel
    // count that png_set_filler then changes for the incoming rows.
    png_write_info(png, info);
    // Opaque rows keep their fourth byte, dropped here.
    if (!alpha) png_set_filler(png, 0, layout.alphaFirst ? PNG_FILLER_BEFORE : PNG_FILLER_AFTER);
    if (layout.bgr) png_set_bgr(png);
    // PNG wants alpha last. Rows in A, B, G, R order need both this swap and the BGR one.
    if (alpha && layout.alphaFirst) png_set_swap_alpha(png);
    // Stepping by stride skips any padding at the end of a row. One pass is enough since the image
    // is not interlaced.
    for (size_t y = 0; y < h; ++y) png_write_row(png, rows + y * stride);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool encodePNG(const DyImage* image, const DyImageWriteProperties& props, KsBytes* out, Ref<KsError>* error) {
    const size_t w = image->width(), h = image->height();
    DirectRows direct;
    if (directRows(image, &direct))
        return writePNG(image->pixels().data(), image->bytesPerRow(), w, h, direct.alpha, direct, props, out, error);
    KsBytes rgba;
    bool alpha = false;
    if (!DyImageCopyRGBA8(image, rgba, &alpha)) {
        fail(error, "The image's layout cannot be written.");
        return false;
    }
    // The copy is tightly packed in R, G, B, A order, so it takes a fresh DirectRows instead of
    // the one the failed attempt may have changed.
    return writePNG(rgba.data(), w * 4, w, h, alpha, DirectRows{}, props, out, error);
}

// ---- JPEG ----

bool encodeJPEG(const DyImage* image, const DyImageWriteProperties& props, KsBytes* out, Ref<KsError>* error) {
    // A copy is needed here whatever the layout, because the compositing below overwrites the
    // colours.
    KsBytes rgba;
    if (!DyImageCopyRGBA8(image, rgba, nullptr)) {
        fail(error, "The image's layout cannot be written.");
        return false;
    }
    size_t w = image->width(), h = image->height();
    // JPEG has no alpha: colours are composed over white, as they would show.
    for (size_t i = 0; i < w * h; ++i) {
        uint8_t* p = &rgba[i * 4];
        // Blends with white, rounding to nearest. Alpha 255 leaves the colour as it is and alpha 0
        // gives 255; black at alpha 128 gives (0 + 255 × 127 + 127) / 255 = 127.
        for (int c = 0; c < 3; ++c) p[c] = uint8_t((p[c] * p[3] + 255 * (255 - p[3]) + 127) / 255);
    }
    jpeg_compress_struct cinfo;
    DyJpegError err;
    cinfo.err = dyJpegInstallErrors(err);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_create_compress(&cinfo);
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        free(buffer);
        fail(error, std::string("The JPEG could not be written: ") + err.message + ".");
        return false;
    }
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(w);
    cinfo.image_height = JDIMENSION(h);
    cinfo.input_components = 4;
    // The fourth byte of each pixel is ignored, so the blended copy goes in without being packed
    // to three bytes. This colour space is an extension of libjpeg-turbo.
    cinfo.in_color_space = JCS_EXT_RGBX;
    // Needs the input colour space set first, and resets the other parameters, so quality and
    // density have to follow it.
    jpeg_set_defaults(&cinfo);
    if (props.quality >= 0) jpeg_set_quality(&cinfo, int(std::lround(std::clamp(props.quality, 0.0, 1.0) * 100)), TRUE);
    if (props.dpi > 0) {
        // Unit 1 means dots per inch. The density fields hold 16 bits, hence the cap at 65535.
        cinfo.density_unit = 1;
        cinfo.X_density = cinfo.Y_density = UINT16(std::min(65535L, std::lround(props.dpi)));
    }
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = rgba.data() + size_t(cinfo.next_scanline) * w * 4;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    // The library may replace the buffer as it grows; `buffer` and `size` are final only after
    // this call, so the copy into `out` must come later. The buffer is allocated with malloc and
    // is ours to free.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    out->assign(buffer, buffer + size);
    free(buffer);
    return true;
}

// ---- TIFF ----

struct TiffOutput {
    // libtiff sees this as a file: `out` holds the contents, `pos` is the file position, which a
    // seek may put beyond the end, and `message` is the first error reported.
    KsBytes* out;
    toff_t pos = 0;
    std::string message;
};

// Serves bytes already written. A position at or past the end reads nothing, and fewer bytes than
// asked for are returned near the end.
tsize_t tiffReadOut(thandle_t h, tdata_t buf, tsize_t n) {
    auto* o = static_cast<TiffOutput*>(h);
    if (n < 0 || o->pos >= o->out->size()) return 0;
    size_t count = std::min<size_t>(size_t(n), o->out->size() - o->pos);
    std::memcpy(buf, o->out->data() + o->pos, count);
    o->pos += count;
    return tsize_t(count);
}
tsize_t tiffWriteOut(thandle_t h, tdata_t buf, tsize_t n) {
    auto* o = static_cast<TiffOutput*>(h);
    if (n < 0) return -1;
    // Grows the data only when the write passes its end: 20 bytes at position 100 of 110 make it
    // 120. Writes inside the existing data overwrite it, and a gap left by a seek is filled with
    // zeros.
    if (o->pos + size_t(n) > o->out->size()) o->out->resize(o->pos + size_t(n));
    std::memcpy(o->out->data() + o->pos, buf, size_t(n));
    o->pos += size_t(n);
    return n;
}
toff_t tiffSeekOut(thandle_t h, toff_t off, int whence) {
    auto* o = static_cast<TiffOutput*>(h);
    uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? o->pos : o->out->size();
    // The offset is unsigned, so a step back arrives as a huge value and the wrapping sum gives
    // the right place: 100 plus 2^64 - 10 is 90.
    o->pos = base + off;
    return o->pos;
}
int tiffCloseOut(thandle_t) { return 0; }
toff_t tiffSizeOut(thandle_t h) { return static_cast<TiffOutput*>(h)->out->size(); }
// Returning 0 declines memory mapping, so libtiff uses the read function instead.
int tiffMapOut(thandle_t, tdata_t*, toff_t*) { return 0; }
void tiffUnmapOut(thandle_t, tdata_t, toff_t) {}
int tiffErrorOut(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
    char text[256];
    std::vsnprintf(text, sizeof text, fmt, ap);
    auto* o = static_cast<TiffOutput*>(user);
    // The first message is kept, since later ones may only follow from it. Returning 1 tells
    // libtiff the error is dealt with, so its global handler is not called too.
    if (o->message.empty()) o->message = text;
    return 1;
}
int tiffWarningOut(TIFF*, void*, const char*, const char*, va_list) { return 1; }

bool encodeTIFF(const std::vector<std::pair<Ref<DyImage>, DyImageWriteProperties>>& images, KsBytes* out,
                Ref<KsError>* error) {
    // Must outlive the TIFF handle, whose callbacks all receive its address.
    TiffOutput o{out, 0, {}};
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, tiffErrorOut, &o);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, tiffWarningOut, &o);
    TIFF* tif = TIFFClientOpenExt("memory", "w", &o, tiffReadOut, tiffWriteOut, tiffSeekOut, tiffCloseOut, tiffSizeOut,
                                  tiffMapOut, tiffUnmapOut, opts);
    // The options can go as soon as the file is open: libtiff has taken the handlers from them.
    TIFFOpenOptionsFree(opts);
    if (!tif) {
        fail(error, "The TIFF could not be started: " + o.message + ".");
        return false;
    }
    bool ok = true;
    for (size_t page = 0; ok && page < images.size(); ++page) {
        const DyImage* image = images[page].first.get();
        const DyImageWriteProperties& props = images[page].second;
        KsBytes rgba;
        bool alpha = false;
        if (!DyImageCopyRGBA8(image, rgba, &alpha)) {
            o.message = "the image's layout cannot be written";
            ok = false;
            break;
        }
        uint32_t w = uint32_t(image->width()), h = uint32_t(image->height());
        int samples = alpha ? 4 : 3;
        // Packs four bytes per pixel down to three in place. The target never gets ahead of the
        // source, but they can overlap (pixel 1 moves from bytes 4–6 to 3–5), so memmove is
        // required.
        if (!alpha)
            for (size_t i = 0; i < size_t(w) * h; ++i) std::memmove(&rgba[i * 3], &rgba[i * 4], 3);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, props.tiffCompression == 5 ? COMPRESSION_LZW : COMPRESSION_NONE);
        // The predictor tag belongs to the codec, so it can be set only after the compression has
        // been chosen.
        if (props.tiffCompression == 5) TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        if (alpha) {
            // Marks the fourth sample as alpha that the colours have not been multiplied by.
            uint16_t extra = EXTRASAMPLE_UNASSALPHA;
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
        }
        if (props.orientation >= 1 && props.orientation <= 8) TIFFSetField(tif, TIFFTAG_ORIENTATION, props.orientation);
        if (props.dpi > 0) {
            TIFFSetField(tif, TIFFTAG_XRESOLUTION, float(props.dpi));
            TIFFSetField(tif, TIFFTAG_YRESOLUTION, float(props.dpi));
            TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        }
        if (images.size() > 1) {
            TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            TIFFSetField(tif, TIFFTAG_PAGENUMBER, uint16_t(page), uint16_t(images.size()));
        }
        // The default strip size is worked out from the width, sample count and depth, so those
        // tags have to be set before this.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
        for (uint32_t y = 0; ok && y < h; ++y)
            if (TIFFWriteScanline(tif, rgba.data() + size_t(y) * w * samples, y, 0) < 0) ok = false;
        // Ends the page and begins an empty directory, which is why the tags are set again for
        // each image.
        if (ok && !TIFFWriteDirectory(tif)) ok = false;
    }
    // Closing can still write and so still fail. The message is therefore checked afterwards,
    // which also catches errors from calls whose results are not looked at, such as TIFFSetField.
    TIFFClose(tif);
    if (!ok || !o.message.empty()) {
        out->clear();
        fail(error, "The TIFF could not be written: " + o.message + ".");
        return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> DyImageDestinationCopyTypeIdentifiers() {
    return {kDyImageTypePNG, kDyImageTypeJPEG, kDyImageTypeTIFF};
}

Ref<DyImageDestination> DyImageDestinationCreateWithPath(const std::string& path, const char* type, size_t count,
                                                         Ref<KsError>* error) {
    const char* t = writableType(type);
    if (!t) {
        fail(error, std::string("Images of type ") + (type ? type : "(none)") + " cannot be written.");
        return nullptr;
    }
    // Only TIFF takes several images. Comparing addresses works because `t` came from
    // writableType.
    if (count == 0 || (t != kDyImageTypeTIFF && count != 1) || count > kDyImageMaxFrames) {
        fail(error, "That number of images cannot be written to one " + std::string(t) + " file.");
        return nullptr;
    }
    return makeRef<DyImageDestination>(t, count, path);
}

Ref<DyImageDestination> DyImageDestinationCreateWithData(const char* type, size_t count, Ref<KsError>* error) {
    // An empty path tells DyImageDestinationFinalize to keep the result in memory only.
    return DyImageDestinationCreateWithPath(std::string(), type, count, error);
}

Ref<DyImageDestination> DyImageDestinationCreateWithURL(const KsURL* url, const char* type, size_t count,
                                                        Ref<KsError>* error) {
    // An empty path is refused here; passed on, it would quietly make an in-memory destination
    // instead of a file.
    if (!url || !url->isFileURL() || url->path().empty()) {
        fail(error, "Images are written to file URLs only.");
        return nullptr;
    }
    return DyImageDestinationCreateWithPath(url->path(), type, count, error);
}

bool DyImageDestinationAddImage(DyImageDestination* destination, DyImage* image,
                                const DyImageWriteProperties& properties) {
    if (!destination || !image || destination->finalized || destination->images.size() >= destination->count())
        return false;
    // The destination holds a reference to the image and a copy of the properties. No pixels are
    // read until finalising.
    destination->images.emplace_back(Ref<DyImage>(image), properties);
    return true;
}

bool DyImageDestinationFinalize(DyImageDestination* destination, Ref<KsError>* error) {
    if (!destination || destination->finalized) {
        fail(error, "The destination was already finalised.");
        return false;
    }
    // Factory-made destinations have a count of at least 1, so this check also makes images[0]
    // below valid.
    if (destination->images.size() != destination->count()) {
        fail(error, "Fewer images were added than the destination was made for.");
        return false;
    }
    KsBytes out;
    const char* type = destination->type();
    bool ok = type == kDyImageTypePNG
                  ? encodePNG(destination->images[0].first.get(), destination->images[0].second, &out, error)
              : type == kDyImageTypeJPEG
                  ? encodeJPEG(destination->images[0].first.get(), destination->images[0].second, &out, error)
                  : encodeTIFF(destination->images, &out, error);
    // A failure leaves the destination unfinalised, with its images still in place, so finalising
    // can be tried again.
    if (!ok) return false;
    if (!destination->path().empty()) {
        std::string reason;
        if (!KsFileManager::writeAtomically(destination->path(), out, 0644, &reason)) {
            fail(error, "The image file could not be written: " + reason);
            return false;
        }
    }
    // Reached only once any file has been written. The bytes are kept for destinations with a path
    // too.
    destination->data = std::move(out);
    destination->finalized = true;
    return true;
}

// The pointer refers to the destination's own data, so it is valid only as long as the destination
// lives.
const KsBytes* DyImageDestinationGetData(const DyImageDestination* destination) {
    return destination && destination->finalized ? &destination->data : nullptr;
}
