// GIF decoding through the image layer against giflib used directly: a 3840 × 2160 frame with a
// 256-colour table decoded into 8-bit RGBA rows, and the same frame with a see-through index.
#include <gif_lib.h>

#include <cstring>
#include <vector>

#include "bench/support/BenchTimes.h"
#include "platform/Dy/DyImageSource.h"

namespace {

// Builds two GIF files in memory, one with no transparent index and one where index 0 is
// transparent, and times two decoders on each. bare() and layer() receive the same encoded bytes,
// so each pair is compared on equal input. A file is encoded on first use and kept in a
// function-local static; the call is an argument, so encoding is over before the timed loop
// starts. main then pairs the results by benchmark function name.
constexpr int kW = 3840, kH = 2160;

// Read cursor over borrowed bytes; a new one in each iteration restarts decoding at offset 0.
struct Input {
    const KsBytes* data;
    size_t pos = 0;
};

// Gradients banded into a 256-colour table, as a photograph quantised by a GIF writer.
KsBytes makeGif(int transparent) {
    KsBytes out;
    int error = 0;
    // A lambda without captures converts to giflib's C callback, so the destination travels
    // through UserData. out must outlive g, which still writes the trailer on closing.
    GifFileType* g = EGifOpen(
        &out,
        [](GifFileType* f, const GifByteType* d, int n) {
            auto* o = static_cast<KsBytes*>(f->UserData);
            o->insert(o->end(), d, d + n);
            return n;
        },
        &error);
    GifColorType colors[256];
    // All 256 entries differ: entry 40 is (40, 215, 24), as 280 & 255 is 24.
    for (int i = 0; i < 256; ++i) colors[i] = {GifByteType(i), GifByteType(255 - i), GifByteType((i * 7) & 255)};
    ColorMapObject* map = GifMakeMapObject(256, colors);
    // Graphics control blocks need GIF89a, and the version has to be set before the screen
    // descriptor writes the header.
    EGifSetGifVersion(g, true);
    EGifPutScreenDesc(g, kW, kH, 8, 0, map);
    // NO_TRANSPARENT_COLOR leaves the transparency flag clear; another value names the see-through
    // index. The block must precede the image it applies to.
    GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, transparent};
    GifByteType ext[4] = {};
    EGifGCBToExtension(&gcb, ext);
    EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, 4, ext);
    EGifPutImageDesc(g, 0, 0, kW, kH, false, nullptr);
    std::vector<GifPixelType> row(kW);
    for (int y = 0; y < kH; ++y) {
        // Bands 16 pixels wide and 24 rows high plus a dither of 0 to 3: x = 100, y = 50 gives 6 +
        // 6 + 2 = 14.
        for (int x = 0; x < kW; ++x) row[size_t(x)] = GifPixelType(((x / 16) + (y / 24) * 3 + ((x ^ y) & 3)) & 255);
        EGifPutLine(g, row.data(), kW);
    }
    EGifCloseFile(g, &error);
    // giflib copied the table for the screen descriptor, so this one is still ours to free.
    GifFreeMapObject(map);
    return out;
}

const KsBytes& opaqueFile() {
    static KsBytes b = makeGif(NO_TRANSPARENT_COLOR);
    return b;
}
const KsBytes& transparentFile() {
    // Index 0 occurs in the pattern, at x = 0, y = 0 for one, so the skip in bare() is really
    // taken.
    static KsBytes b = makeGif(0);
    return b;
}

// giflib's own loop: each row decoded into indices, then looked up in the colour table.
void bare(benchmark::State& state, const KsBytes& file) {
    for (auto _ : state) {
        Input in{&file};
        int error = 0;
        GifFileType* gif = DGifOpen(
            &in,
            [](GifFileType* f, GifByteType* out, int n) {
                auto* i = static_cast<Input*>(f->UserData);
                // At the end of the data this gives a short count instead of reading past the
                // buffer.
                size_t count = std::min<size_t>(size_t(n), i->data->size() - i->pos);
                std::memcpy(out, i->data->data() + i->pos, count);
                i->pos += count;
                return int(count);
            },
            &error);
        std::vector<uint8_t> pixels;
        // Row indices are 0 to 255, so -1 matches no pixel.
        int transparent = -1;
        GifRecordType type;
        while (DGifGetRecordType(gif, &type) == GIF_OK && type != TERMINATE_RECORD_TYPE) {
            if (type == EXTENSION_RECORD_TYPE) {
                int code;
                GifByteType* block;
                DGifGetExtension(gif, &code, &block);
                GraphicsControlBlock gcb;
                // block[0] holds the sub-block's length and the payload starts one byte later.
                if (code == GRAPHICS_EXT_FUNC_CODE && block && DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK)
                    transparent = gcb.TransparentColor;
                while (block) DGifGetExtensionNext(gif, &block);
                continue;
            }
            DGifGetImageDesc(gif);
            const int w = gif->Image.Width, h = gif->Image.Height;
            const GifColorType* colors = gif->SColorMap->Colors;
            // The zero fill is what leaves skipped pixels fully transparent.
            pixels.assign(size_t(w) * size_t(h) * 4, 0);
            std::vector<GifPixelType> line(static_cast<size_t>(w));
            for (int y = 0; y < h; ++y) {
                DGifGetLine(gif, line.data(), w);
                uint8_t* p = pixels.data() + size_t(y) * size_t(w) * 4;
                for (int x = 0; x < w; ++x, p += 4) {
                    const int c = line[size_t(x)];
                    if (c == transparent) continue;
                    p[0] = colors[c].Red;
                    p[1] = colors[c].Green;
                    p[2] = colors[c].Blue;
                    p[3] = 255;
                }
            }
            // Stops after the first image, as layer() asks for index 0 alone.
            break;
        }
        DGifCloseFile(gif, &error);
        benchmark::DoNotOptimize(pixels.data());
    }
}

void layer(benchmark::State& state, const KsBytes& file) {
    for (auto _ : state) {
        Ref<DyImageSource> s = DyImageSourceCreateWithData(file);
        Ref<DyImage> image = DyImageSourceCreateImageAtIndex(s.get(), 0);
        if (!image) return state.SkipWithError("decode failed");
        // Asking for the pixels here times any decoding put off until then.
        benchmark::DoNotOptimize(image->pixels().data());
    }
}

void layerGif(benchmark::State& state) { layer(state, opaqueFile()); }
void bareGif(benchmark::State& state) { bare(state, opaqueFile()); }
void layerGifTransparent(benchmark::State& state) { layer(state, transparentFile()); }
void bareGifTransparent(benchmark::State& state) { bare(state, transparentFile()); }

}  // namespace

BENCHMARK(layerGif)->Unit(benchmark::kMillisecond);
BENCHMARK(bareGif)->Unit(benchmark::kMillisecond);
BENCHMARK(layerGifTransparent)->Unit(benchmark::kMillisecond);
BENCHMARK(bareGifTransparent)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchInitialize(&argc, argv);
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("GIF decode at 4K, layer / bare giflib", "layerGif", "bareGif", " (goal <= 1.05)");
    reporter.printRatio("GIF decode at 4K with a see-through index, layer / bare giflib", "layerGifTransparent",
                        "bareGifTransparent", " (goal <= 1.05)");
    benchmark::Shutdown();
    return 0;
}
