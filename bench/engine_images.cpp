// Decoding a 4096 × 4096 PNG (with alpha) and JPEG into an engine image's bitmap (premultiplied
// RGBA8 rows, alpha learnt) against a bare libpng / libjpeg-turbo loop that decodes the same file
// into 8-bit RGBA rows.
#include <cstring>

#include <jpeglib.h>
#include <png.h>

#include <vector>

#include "bench/support/BareImageDecoders.h"
#include "bench/support/BenchTimes.h"
#include "engine/core/TVXImage.h"
#include "platform/Dy/DyColorSpace.h"
#include "platform/Dy/DyImageDestination.h"
#include "platform/Dy/DyImageSource.h"

namespace {

constexpr size_t kSide = 4096;

KsBytes photo(size_t w, size_t h, bool alpha) {
    // Smooth gradients with some texture, like a photograph more than noise.
    KsBytes p(w * h * 4);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            uint8_t* q = &p[(y * w + x) * 4];
            // The multiplication comes first, as x / w would be 0 for every x below w: x = 2048 of
            // 4096 gives 2048 * 255 / 4096 = 127.
            q[0] = uint8_t(x * 255 / w);
            q[1] = uint8_t(y * 255 / h);
            // The cast keeps the low eight bits: x = 700, y = 50 gives (100 ^ 10) * 3 = 330,
            // stored as 74.
            q[2] = uint8_t(((x / 7) ^ (y / 5)) * 3);
            // Alpha falls from 255 to 192 and starts again every 64 steps of x + y, so opaque and
            // translucent pixels both come up but no fully transparent one.
            q[3] = alpha ? uint8_t(255 - ((x + y) & 63)) : 255;
        }
    return p;
}

KsBytes encoded(const char* type, bool alpha) {
    // Both cases keep four bytes a pixel, so the row length of kSide * 4 = 16384 holds with and
    // without alpha; only the meaning of the fourth byte changes.
    Ref<DyImage> image =
        DyImageCreate(kSide, kSide, 8, 32, kSide * 4, DyColorSpaceCreateDeviceRGB().get(),
                      alpha ? kDyImageAlphaLast : kDyImageAlphaNoneSkipLast, photo(kSide, kSide, alpha));
    Ref<DyImageDestination> d = DyImageDestinationCreateWithData(type, 1);
    DyImageWriteProperties props;
    props.quality = 0.85;
    DyImageDestinationAddImage(d.get(), image.get(), props);
    DyImageDestinationFinalize(d.get());
    // Read only after the finalize call, and returned as a copy, since this function's hold on the
    // destination ends here.
    return *DyImageDestinationGetData(d.get());
}

const KsBytes& pngFile() {
    static KsBytes b = encoded(kDyImageTypePNG, true);
    return b;
}
const KsBytes& jpegFile() {
    static KsBytes b = encoded(kDyImageTypeJPEG, false);
    return b;
}

void engineDecode(benchmark::State& state, const KsBytes& file) {
    Ref<RfData> data = RfDataCreateWithBytes(file);
    for (auto _ : state) {
        // A new image each iteration, so that no bitmap kept by the previous image object can
        // stand in for a decode.
        Ref<TVXImage> image = TVXImageCreateWithData(data.get());
        Ref<DyContext> bitmap = TVXImageCopyBitmap(image.get(), true);
        if (!bitmap || DyBitmapContextGetWidth(bitmap.get()) != kSide) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(VXTVX_ImageHasAlpha(image.get()));
        benchmark::DoNotOptimize(TVXBitmapGetData(bitmap.get()));
    }
}

void barePng(benchmark::State& state) { benchpeers::bareDecodePng(state, pngFile()); }
void bareJpeg(benchmark::State& state) { benchpeers::bareDecodeJpeg(state, jpegFile()); }

void enginePng(benchmark::State& state) { engineDecode(state, pngFile()); }
void engineJpeg(benchmark::State& state) { engineDecode(state, jpegFile()); }

}  // namespace

BENCHMARK(enginePng)->Unit(benchmark::kMillisecond);
BENCHMARK(barePng)->Unit(benchmark::kMillisecond);
BENCHMARK(engineJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(bareJpeg)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchInitialize(&argc, argv, 5);
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The ratios look the results up by the registered function names, so renaming a benchmark
    // means changing its string here too.
    reporter.printRatio("4096x4096 PNG into an engine image / bare libpng (goal <= 1.1x)", "enginePng", "barePng");
    reporter.printRatio("4096x4096 JPEG into an engine image / bare libjpeg-turbo (goal <= 1.1x)", "engineJpeg",
                        "bareJpeg");
    benchmark::Shutdown();
    return 0;
}
