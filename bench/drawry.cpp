// The 2-D provider's pixel buffers: a request in the decoded image's own layout (the buffer wraps
// the image's bytes) against the same request drawn through a bitmap context, and the 2-D
// exporter's image of a provider, made at once and lazily (rendered on first read).
#include "bench/support/BenchTimes.h"
#include "graph/VXColor.h"
#include "image/VXImage.h"
#include "image/VXImageExporter.h"
#include "image/VXImageManager.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXPixelFormat.h"
#include "image/VXProvider_Drawry.h"

namespace {

const size_t kWidth = 1024, kHeight = 768;

Ref<DyImage> picture() {
    KsBytes p(kWidth * kHeight * 4);
    for (size_t i = 0; i < p.size(); i += 4)
        p[i] = uint8_t(i), p[i + 1] = uint8_t(i >> 10), p[i + 2] = 7, p[i + 3] = 255;
    // RGBA8's layout, so that an RGBA8 request can wrap it.
    return DyImageCreate(kWidth, kHeight, 8, 32, kWidth * 4, VXGetIndexedColorSpace(2),
                         kDyImageAlphaPremultipliedLast | kDyBitmapByteOrder32Big, std::move(p));
}

struct Setup {
    Ref<VXImageManager> manager = VXImageManager::makeWithOpenGLContext(nullptr, nullptr);
    Ref<DyImage> image = picture();
    Ref<VXProvider_Drawry> provider = VXProvider_Drawry::makeWithDySource(image.get(), nullptr);
};
Setup& setup() {
    static Setup s;
    return s;
}

void request(benchmark::State& state, VXPixelFormat* format) {
    Setup& s = setup();
    for (auto _ : state) {
        Ref<VXImagePixelBuffer> b = s.provider->createPixelBufferForManager(
            s.manager.get(), format, nullptr, DyRectMake(0, 0, kWidth, kHeight), VXGetIndexedColorSpace(2), nullptr);
        benchmark::DoNotOptimize(b.get());
    }
}
void wrapped(benchmark::State& state) { request(state, VXPixelFormat::pixelFormatRGBA8()); }
void drawn(benchmark::State& state) { request(state, VXPixelFormat::pixelFormatBGRA8()); }

void exportImage(benchmark::State& state, bool lazy) {
    Setup& s = setup();
    Ref<VXImage> image = VXImage::makeWithProvider(s.provider.get(), nullptr);
    KsDictionary options{{"drawry.pixelFormat", KsValue(Ref<KsObject>(VXPixelFormat::pixelFormatBGRA8()))},
                         {"drawry.useDataProvider", lazy},
                         {"imageManager.hint.cachingMode", int64_t(-1)}};  // each export made afresh
    for (auto _ : state) {
        Ref<DyImage> out = VXImageCreateDyImage(image.get(), s.manager.get(), &options);
        benchmark::DoNotOptimize(out.get());
    }
}
void exportNow(benchmark::State& state) { exportImage(state, false); }
void exportLazy(benchmark::State& state) { exportImage(state, true); }

}  // namespace

BENCHMARK(wrapped)->Unit(benchmark::kMicrosecond);
BENCHMARK(drawn)->Unit(benchmark::kMicrosecond);
BENCHMARK(exportNow)->Unit(benchmark::kMicrosecond);
BENCHMARK(exportLazy)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    benchInitialize(&argc, argv);
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("Own-layout request, wrapped / drawn", "wrapped", "drawn");
    reporter.printRatio("2-D image, lazy (never read) / at once", "exportLazy", "exportNow");
    benchmark::Shutdown();
    return 0;
}
