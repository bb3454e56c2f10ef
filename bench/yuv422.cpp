// 4:2:2 (Cb, Y0, Cr, Y1) to BGRA8 at 1920×1080: the converter, whole (with its destination buffer
// from the manager) and its row loop alone, against libyuv's UYVYToARGB of the same frame (whose
// ARGB is B, G, R, A in memory, with the same video-range BT.601 matrix).
#include <libyuv/convert_argb.h>

#include <random>
#include <vector>

#include "bench/support/BenchTimes.h"
#include "image/VXImageBufferConverter.h"
#include "image/VXImageManager.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXPixelFormat.h"

namespace {

constexpr uint64_t kWidth = 1920, kHeight = 1080;

// The static is filled on the first call, before any timed loop, and the same buffer is handed out
// afterwards, so the three benchmarks read identical bytes.
Ref<VXImagePixelBuffer> frame() {
    static Ref<VXImagePixelBuffer> b = [] {
        Ref<VXImagePixelBuffer> p =
            VXImagePixelBuffer::makeWithFormat(VXPixelFormat::pixelFormat422YpCbCr8_601(), kWidth, kHeight, nullptr);
        p->beginUpdatePixels(false, nullptr);
        // The fixed seed repeats the same noise in every run, which keeps runs comparable.
        std::mt19937 gen(1);
        for (uint64_t y = 0; y < kHeight; ++y) {
            auto* row = static_cast<uint8_t*>(p->baseAddressForSkippedRows(y, 0));
            // Two bytes per pixel: 1920 × 2 = 3840 bytes, or 960 groups of Cb, Y0, Cr, Y1. Writing
            // through each row's own address leaves any padding at the end of a row alone.
            for (uint64_t i = 0; i < kWidth * 2; ++i) row[i] = uint8_t(gen());
        }
        p->endUpdatePixels();
        return p;
    }();
    return b;
}

void BM_OursConverter(benchmark::State& state) {
    Ref<VXImagePixelBuffer> source = frame();
    Ref<VXImageManager> manager = VXImageManager::makeWithOpenGLContext(nullptr, nullptr);
    Ref<VXConverter_YUV422> converter = VXConverter_YUV422::make(manager.get());
    // The manager and the converter are made before the loop, so their setup is not timed. What is
    // timed is making a destination, converting into it and letting it go at the end of each pass.
    for (auto _ : state) {
        Ref<VXImagePixelBuffer> out = converter->createPixelBufferFromImageBuffer(
            source.get(), VXPixelFormat::pixelFormatBGRA8(), nullptr, source->boundsRect(), nullptr, nullptr);
        benchmark::DoNotOptimize(out.get());
    }
}

// The row loop into a destination made once, as libyuv is measured.
void BM_OursRows(benchmark::State& state) {
    Ref<VXImagePixelBuffer> source = frame();
    Ref<VXImagePixelBuffer> out =
        VXImagePixelBuffer::makeWithFormat(VXPixelFormat::pixelFormatBGRA8(), kWidth, kHeight, nullptr);
    for (auto _ : state) {
        // One call per row, with both strides taken from the buffers, so the time includes 1080
        // calls and their address lookups but no allocation.
        for (uint64_t y = 0; y < kHeight; ++y)
            detail::VXConvert422RowToRGB32(
                static_cast<const uint8_t*>(source->baseAddressForSkippedRows(y, 0)), source->bytesPerRow(),
                static_cast<uint8_t*>(out->baseAddressForSkippedRows(y, 0)), out->bytesPerRow(), kWidth, 0, false);
        benchmark::DoNotOptimize(out->baseAddress());
    }
}

void BM_Libyuv(benchmark::State& state) {
    Ref<VXImagePixelBuffer> source = frame();
    // Rows are packed: 1920 × 4 = 7680 bytes each, the stride passed below, and 8,294,400 bytes in
    // all.
    std::vector<uint8_t> out(kWidth * kHeight * 4);
    for (auto _ : state) {
        libyuv::UYVYToARGB(static_cast<const uint8_t*>(source->baseAddress()), int(source->bytesPerRow()), out.data(),
                           int(kWidth * 4), int(kWidth), int(kHeight));
        benchmark::DoNotOptimize(out.data());
    }
}

BENCHMARK(BM_OursConverter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libyuv)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchInitialize(&argc, argv);
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The ratios are taken from the times the reporter gathered, so they come after the run, and
    // the names must match the registered functions.
    reporter.printRatio("4:2:2 to BGRA8 at 1920x1080, converter / libyuv", "BM_OursConverter", "BM_Libyuv");
    reporter.printRatio("4:2:2 to BGRA8 at 1920x1080, row loop / libyuv", "BM_OursRows", "BM_Libyuv");
    benchmark::Shutdown();
    return 0;
}
