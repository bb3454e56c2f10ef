// The image pixel patch sampling a 1024 × 1024 image: moving inside one 32 × 32 tile (no new buffer
// request), and jumping to a new tile at every read, against reading the same pixels straight from
// a pixel buffer of the whole image.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/support/BenchTimes.h"
#include "image/VXImage.h"
#include "image/VXPixelFormat.h"
#include "patches/values/gl/VXImageInfoPatches.h"
#include "render/VXOpenGLContext.h"
#include "render/VXRenderer.h"

namespace {

// Single pixels are read through the image pixel patch with two access patterns, and straight from
// memory as the baseline. All three benchmarks share one Setup, so they read the same image, and
// they skip if it could not be built. main prints the patch against the plain read, then the
// jumping pattern against the one that stays in a tile.
constexpr uint64_t kSide = 1024;

// The patch is the last member to be filled in, so a non-null patch means that the whole setup
// succeeded.
struct Setup {
    Ref<VXPatch> root;
    Ref<VXRenderer> renderer;
    Ref<VXImagePixelBuffer> pixels;
    Ref<VXImagePixel> patch;
};

// The work runs on the first call only, and a failure is remembered and not retried. The object is
// never deleted, so it stays valid until the process ends.
Setup* setup() {
    static Setup* s = [] {
        auto* made = new Setup;
        made->root = GFNode::make<VXPatch>();
        made->renderer = VXRenderer::makeOffScreenWithPixelFormat(nullptr, 64, 64, nullptr, made->root.get());
        if (!made->renderer) return made;
        made->pixels = VXImagePixelBuffer::makeWithFormat(VXPixelFormat::pixelFormatBGRA8(), kSide, kSide, nullptr);
        if (!made->pixels->beginUpdatePixels(false, nullptr)) return made;
        for (uint64_t y = 0; y < kSide; ++y) {
            auto* row = static_cast<uint8_t*>(made->pixels->baseAddressForSkippedRows(y, 0));
            // x counts bytes here, four to a pixel, and the sum wraps at 256: byte 40 of row 3
            // holds 283 - 256 = 27.
            for (uint64_t x = 0; x < kSide * 4; ++x) row[x] = uint8_t(x * 7 + y);
        }
        made->pixels->endUpdatePixels();
        made->patch = GFNode::make<VXImagePixel>();
        made->patch->startRendering(made->renderer->renderingContext(), nullptr);
        Ref<VXImage> image = VXImage::makeWithImageBuffer(made->pixels.get(), nullptr);
        made->patch->inputImage->setImageValue(KsValue(Ref<KsObject>(image)));
        return made;
    }();
    return s->patch ? s : nullptr;
}

// One full read as timed: set both coordinates, execute, fetch red. The time argument stays 0, so
// only the coordinates differ between calls.
double sample(Setup* s, double x, double y) {
    s->patch->inputPixelX->setDoubleValue(x);
    s->patch->inputPixelY->setDoubleValue(y);
    s->patch->execute(s->renderer->renderingContext(), 0, KsDictionary());
    return s->patch->outputRed->doubleValue();
}

void BM_PixelInsideTile(benchmark::State& state) {
    Setup* s = setup();
    if (!s) return state.SkipWithError("no off-screen renderer");
    uint64_t i = 0;
    for (auto _ : state) {
        // x runs over 64 to 95 and y moves on after 32 reads: i = 40 reads (72, 65). After 1024
        // reads the walk starts again.
        benchmark::DoNotOptimize(sample(s, double(64 + i % 32), double(64 + (i / 32) % 32)));
        ++i;
    }
}

void BM_PixelAcrossTiles(benchmark::State& state) {
    Setup* s = setup();
    if (!s) return state.SkipWithError("no off-screen renderer");
    uint64_t i = 0;
    for (auto _ : state) {
        // Steps one tile to the right per read and one tile row on after 32: i = 33 reads (32,
        // 32). All 1024 tiles are visited before any repeats.
        benchmark::DoNotOptimize(sample(s, double((i * 32) % kSide), double((i * 32 / kSide * 32) % kSide)));
        ++i;
    }
}

void BM_PixelFromWholeBuffer(benchmark::State& state) {
    Setup* s = setup();
    if (!s) return state.SkipWithError("no off-screen renderer");
    uint64_t i = 0;
    for (auto _ : state) {
        const uint64_t x = 64 + i % 32, y = 64 + (i / 32) % 32;
        uint32_t word;
        // Same coordinates as BM_PixelInsideTile, with y counted from the opposite end of the
        // rows: y = 64 reads row 959. memcpy reads the word without alignment or aliasing trouble.
        std::memcpy(&word, s->pixels->baseAddressForSkippedRows(kSide - 1 - y, x), 4);
        // In a little-endian word of B, G, R, A bytes, red is bits 16 to 23. Dividing by 255
        // scales it to 0 to 1.
        benchmark::DoNotOptimize(double((word >> 16) & 0xFF) / 255);
        ++i;
    }
}

BENCHMARK(BM_PixelInsideTile);
BENCHMARK(BM_PixelAcrossTiles);
BENCHMARK(BM_PixelFromWholeBuffer);

}  // namespace

int main(int argc, char** argv) {
    benchInitialize(&argc, argv);
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("image pixel inside a tile / straight buffer read", "BM_PixelInsideTile",
                        "BM_PixelFromWholeBuffer", "");
    reporter.printRatio("image pixel across tiles / inside a tile", "BM_PixelAcrossTiles", "BM_PixelInsideTile", "");
    benchmark::Shutdown();
    return 0;
}
