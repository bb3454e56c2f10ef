// Buffers from providers: a repeated request for the same rectangle, answered by the provider
// image cache, against the same request made afresh each time (caching mode -1: planning, asking
// the provider and converting its answer).
#include "bench/support/BenchTimes.h"
#include "graph/VXColor.h"
#include "image/VXImage.h"
#include "image/VXImageManager.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXPixelFormat.h"
#include "image/VXProvider_Drawry.h"

namespace {

// Times createPixelBufferFromProvider on the full 1024 by 768 rectangle, once with caching mode 0
// and once with -1. Both benchmarks run through request() and share the manager, image and
// provider that setup() makes on its first call, so the manager and whatever it holds pass from
// one iteration to the next. main turns the two times into a single ratio.
const size_t kWidth = 1024, kHeight = 768;

Ref<DyImage> picture() {
    KsBytes p(kWidth * kHeight * 4);
    // i is a byte offset, so the first byte rises by 4 a pixel and wraps every 64 pixels, while
    // the second rises by 4 a row: the second row starts at byte 4096, and 4096 >> 10 is 4.
    for (size_t i = 0; i < p.size(); i += 4)
        p[i] = uint8_t(i), p[i + 1] = uint8_t(i >> 10), p[i + 2] = 7, p[i + 3] = 255;
    return DyImageCreate(kWidth, kHeight, 8, 32, kWidth * 4, VXGetIndexedColorSpace(2),
                         kDyImageAlphaPremultipliedLast | kDyBitmapByteOrder32Big, std::move(p));
}

struct Setup {
    // Members are initialised in the order declared, and provider is made from image, so image has
    // to stay above it.
    Ref<VXImageManager> manager = VXImageManager::makeWithOpenGLContext(nullptr, nullptr);
    Ref<DyImage> image = picture();
    Ref<VXProvider_Drawry> provider = VXProvider_Drawry::makeWithDySource(image.get(), nullptr);
};
Setup& setup() {
    static Setup s;
    return s;
}

void request(benchmark::State& state, int64_t mode, const DyRect& bounds) {
    Setup& s = setup();
    KsDictionary options{{"imageManager.hint.cachingMode", mode}};
    for (auto _ : state) {
        Ref<VXImagePixelBuffer> b = s.manager->createPixelBufferFromProvider(
            s.provider.get(), VXPixelFormat::pixelFormatBGRA8(), nullptr, bounds, VXGetIndexedColorSpace(2), &options);
        benchmark::DoNotOptimize(b.get());
    }
}
const DyRect kAll = DyRectMake(0, 0, kWidth, kHeight);
void cached(benchmark::State& state) { request(state, 0, kAll); }
void afresh(benchmark::State& state) { request(state, -1, kAll); }

}  // namespace

BENCHMARK(cached)->Unit(benchmark::kMicrosecond);
BENCHMARK(afresh)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    benchInitialize(&argc, argv);
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("Provider request, made afresh / cached", "afresh", "cached");
    benchmark::Shutdown();
    return 0;
}
