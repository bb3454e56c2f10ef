// The object layer's thumbnails of a 24-megapixel JPEG (6000 × 4000, made here) at an eighth of its
// size, against libjpeg-turbo's own scaled decode at 1/8 (what `djpeg -scale 1/8` runs): the plain
// thumbnail, which decodes images below 10000 pixels in full, and the fast one, which without a
// stored thumbnail subsamples by the whole ratio. Prints the times and their ratios.
#include <cstdio>
#include <vector>

#include "bench/support/BareImageDecoders.h"
#include "bench/support/BenchTimes.h"
#include "platform/Dy/DyColorSpace.h"
#include "platform/Dy/DyContext.h"
#include "platform/Dy/DyImageDestination.h"
#include "platform/Dy/DyImageSource.h"
#include "scene/VXKMV_ImageUtilities.h"

namespace {

constexpr size_t kWidth = 6000, kHeight = 4000;

// A gradient with some detail, so that the entropy coder has work to do.
const KsBytes& jpegFile() {
    static KsBytes file = [] {
        Ref<DyContext> c = DyBitmapContextCreate(nullptr, kWidth, kHeight, 8, kWidth * 4,
                                                 DyColorSpaceCreateDeviceRGB().get(), kDyImageAlphaNoneSkipLast);
        auto* p = static_cast<uint8_t*>(DyBitmapContextGetData(c.get()));
        for (size_t y = 0; y < kHeight; ++y)
            for (size_t x = 0; x < kWidth; ++x) {
                uint8_t* q = p + (y * kWidth + x) * 4;
                q[0] = uint8_t(x * 255 / kWidth), q[1] = uint8_t(y * 255 / kHeight), q[2] = uint8_t((x ^ y) & 0xFF);
            }
        Ref<DyImage> image = DyBitmapContextCreateImage(c.get());
        Ref<DyImageDestination> d = DyImageDestinationCreateWithData(kDyImageTypeJPEG, 1);
        DyImageDestinationAddImage(d.get(), image.get());
        DyImageDestinationFinalize(d.get());
        return *DyImageDestinationGetData(d.get());
    }();
    return file;
}

void thumbnail(benchmark::State& state) {
    const KsBytes& file = jpegFile();
    for (auto _ : state) {
        Ref<DyImage> t = VXKMV_ThumbnailImage(&file, kWidth / 8.0, kHeight / 8.0);
        if (!t) state.SkipWithError("no thumbnail");
        benchmark::DoNotOptimize(t);
    }
}

void fastThumbnail(benchmark::State& state) {
    const KsBytes& file = jpegFile();
    for (auto _ : state) {
        Ref<DyImageSource> source = DyImageSourceCreateWithData(file);
        Ref<DyImage> t = VXKMV_FastThumbnailImageFromSourceRef(source.get(), kWidth / 8.0, kHeight / 8.0);
        if (!t) state.SkipWithError("no thumbnail");
        benchmark::DoNotOptimize(t);
    }
}

void scaledDecode(benchmark::State& state) { benchpeers::bareDecodeJpeg(state, jpegFile(), 8); }

}  // namespace

BENCHMARK(thumbnail)->Unit(benchmark::kMillisecond);
BENCHMARK(fastThumbnail)->Unit(benchmark::kMillisecond);
BENCHMARK(scaledDecode)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchInitialize(&argc, argv, 5);
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* name : {"thumbnail", "fastThumbnail", "scaledDecode"}) {
        const BenchSpread s = reporter.spread(name);
        if (s.valid()) std::printf("%s: %.1f ms per 24 MP JPEG\n", name, s.median);
    }
    reporter.printRatio("thumbnail / libjpeg-turbo scaled decode at 1/8", "thumbnail", "scaledDecode");
    reporter.printRatio("fast thumbnail / libjpeg-turbo scaled decode at 1/8", "fastThumbnail", "scaledDecode");
    benchmark::Shutdown();
    return 0;
}
