/*
 * Decodes a PNG or JPEG held in memory into a new buffer of four bytes per pixel on every
 * iteration. Decoder state and pixels are created and destroyed inside the loop, so their cost is
 * part of the time. PNG bytes arrive through a read callback with its own cursor, while
 * libjpeg-turbo is given the whole block.
 */
#pragma once
// The peers of the image decoding benchmarks: libpng and libjpeg-turbo used directly, decoding a
// file held in memory into 8-bit RGBA rows.
#include <cstdio>

#include <jpeglib.h>
#include <png.h>

#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/Ks/core/KsBytes.h"

namespace benchpeers {

// Read cursor for the callback; a new one per iteration starts again at byte 0.
struct PngInput {
    const KsBytes* data;
    size_t pos;
};

inline void bareDecodePng(benchmark::State& state, const KsBytes& file) {
    for (auto _ : state) {
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        PngInput in{&file, 0};
        png_set_read_fn(png, &in, [](png_structp p, png_bytep out, png_size_t n) {
            auto* i = static_cast<PngInput*>(png_get_io_ptr(p));
            std::memcpy(out, i->data->data() + i->pos, n);
            i->pos += n;
        });
        png_read_info(png, info);
        png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
        // These four requests bring palette, low-depth, 16-bit and grey images to four 8-bit
        // channels; the filler adds 0xFF only where there is no alpha. They must precede
        // png_read_update_info to take effect.
        png_set_expand(png);
        png_set_strip_16(png);
        png_set_gray_to_rgb(png);
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
        png_read_update_info(png, info);
        std::vector<uint8_t> pixels(size_t(w) * h * 4);
        std::vector<png_bytep> rows(h);
        // Interlaced images are filled in several passes, so all row pointers must exist
        // beforehand.
        for (png_uint_32 y = 0; y < h; ++y) rows[y] = pixels.data() + size_t(y) * w * 4;
        png_read_image(png, rows.data());
        png_read_end(png, nullptr);
        png_destroy_read_struct(&png, &info, nullptr);
        benchmark::DoNotOptimize(pixels.data());
    }
}

// At 1 / `scaleDenominator` of the size (libjpeg-turbo's own scaled decode, as `djpeg -scale`).
inline void bareDecodeJpeg(benchmark::State& state, const KsBytes& file, unsigned scaleDenominator = 1) {
    for (auto _ : state) {
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr err;
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
        jpeg_read_header(&cinfo, TRUE);
        // Set after jpeg_read_header, which fills in defaults, and before jpeg_start_decompress,
        // which fixes the output size: 101 pixels at 1/2 become 51.
        cinfo.out_color_space = JCS_EXT_RGBX;
        cinfo.scale_num = 1;
        cinfo.scale_denom = scaleDenominator;
        jpeg_start_decompress(&cinfo);
        size_t w = cinfo.output_width, h = cinfo.output_height;
        std::vector<uint8_t> pixels(w * h * 4);
        // jpeg_read_scanlines advances output_scanline, which ends the loop.
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = pixels.data() + size_t(cinfo.output_scanline) * w * 4;
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        benchmark::DoNotOptimize(pixels.data());
    }
}

}  // namespace benchpeers
