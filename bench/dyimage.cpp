// PNG and JPEG decoding through the image layer against a bare libpng / libjpeg-turbo loop that
// decodes the same file into the same 8-bit RGBA rows.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

#include <vector>

#include "bench/support/BareImageDecoders.h"
#include "bench/support/BenchTimes.h"
#include "platform/Dy/DyImageDestination.h"
#include "platform/Dy/DyImageSource.h"

namespace {

KsBytes photo(size_t w, size_t h) {
    // Smooth gradients with some texture, like a photograph more than noise.
    KsBytes p(w * h * 4);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            // Four bytes a pixel, rows without padding: pixel (3, 2) of a 1024-wide picture starts
            // at (2 * 1024 + 3) * 4 = 8204.
            uint8_t* q = &p[(y * w + x) * 4];
            // Multiplying before dividing keeps the integer ramp from collapsing to 0: x = 512 of
            // 1024 gives 127, and the last column gives 254.
            q[0] = uint8_t(x * 255 / w);
            q[1] = uint8_t(y * 255 / h);
            // The product can pass 255 and the cast keeps its low byte: x = 700, y = 0 gives 100 *
            // 3 = 300, stored as 44.
            q[2] = uint8_t(((x / 7) ^ (y / 5)) * 3);
            // Alpha stays between 192 and 255, repeating every 64 pixels along a row.
            q[3] = uint8_t(255 - ((x + y) & 63));
        }
    return p;
}

KsBytes encoded(const char* type, bool alpha) {
    const size_t w = 1024, h = 768;
    // Both variants hand over the same 32-bit pixels; without alpha the fourth byte is declared as
    // one to skip.
    Ref<DyImage> image = DyImageCreate(w, h, 8, 32, w * 4, DyColorSpaceCreateWithName(kDyColorSpaceGenericRGB).get(),
                                       alpha ? kDyImageAlphaLast : kDyImageAlphaNoneSkipLast, photo(w, h));
    Ref<DyImageDestination> d = DyImageDestinationCreateWithData(type, 1);
    DyImageWriteProperties props;
    props.quality = 0.85;
    DyImageDestinationAddImage(d.get(), image.get(), props);
    DyImageDestinationFinalize(d.get());
    // Returned by value, so the bytes outlive the destination released here.
    return *DyImageDestinationGetData(d.get());
}

const KsBytes& pngFile() {
    // Encoded once, on the first call. The callers pass the result as an argument, so encoding
    // ends before the timed loop begins.
    static KsBytes b = encoded(kDyImageTypePNG, true);
    return b;
}
const KsBytes& jpegFile() {
    static KsBytes b = encoded(kDyImageTypeJPEG, false);
    return b;
}

void layerDecode(benchmark::State& state, const KsBytes& file) {
    for (auto _ : state) {
        Ref<DyImageSource> s = DyImageSourceCreateWithData(file);
        Ref<DyImage> image = DyImageSourceCreateImageAtIndex(s.get(), 0);
        if (!image) state.SkipWithError("decode failed");
        // Asking for the pixels inside the loop also counts any decoding put off until they are
        // read.
        benchmark::DoNotOptimize(image->pixels().data());
    }
}

void barePng(benchmark::State& state) { benchpeers::bareDecodePng(state, pngFile()); }
void bareJpeg(benchmark::State& state) { benchpeers::bareDecodeJpeg(state, jpegFile()); }

void layerPng(benchmark::State& state) { layerDecode(state, pngFile()); }
void layerJpeg(benchmark::State& state) { layerDecode(state, jpegFile()); }

}  // namespace

BENCHMARK(layerPng)->Unit(benchmark::kMillisecond);
BENCHMARK(barePng)->Unit(benchmark::kMillisecond);
BENCHMARK(layerJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(bareJpeg)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchInitialize(&argc, argv);
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("PNG decode, layer / bare libpng (goal <= 1.1x)", "layerPng", "barePng");
    reporter.printRatio("JPEG decode, layer / bare libjpeg-turbo (goal <= 1.1x)", "layerJpeg", "bareJpeg");
    benchmark::Shutdown();
    return 0;
}
