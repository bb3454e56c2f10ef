// Counting a 1920 × 1080 buffer into 256-bin histograms, ARGB8 (four channels) and RGBAf: the
// patch's counting against a bare loop over the same memory (the floor: one increment per sample).
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>

#include "image/VXImagePixelBuffer.h"
#include "image/VXPixelFormat.h"
#include "patches/visual/VXImageHistogram.h"

namespace {

// A buffer of pseudo-random samples is counted into four tables of 256 bins, by
// VXImageHistogram::countPixels or by a plain loop. Each benchmark fills its own buffer through
// filled, which starts from the same seed, so patch and bare loop count equal samples for a given
// format. All of them report bytes as bytesPerRow times rows, which makes their throughput figures
// comparable.
constexpr uint64_t kW = 1920, kH = 1080;

// Returns null if the buffer can't be made or opened for writing, and the benchmarks skip in that
// case. The pixels are written between beginUpdatePixels and endUpdatePixels.
Ref<VXImagePixelBuffer> filled(VXPixelFormat* format) {
    Ref<VXImagePixelBuffer> b = VXImagePixelBuffer::makeWithFormat(format, kW, kH, nullptr);
    if (!b || !b->beginUpdatePixels(true, format->defaultColorSpace())) return nullptr;
    uint32_t s = 1;
    const bool floats = format == VXPixelFormat::pixelFormatRGBAf();
    for (uint64_t y = 0; y < kH; ++y) {
        auto* row = static_cast<uint8_t*>(b->baseAddressForSkippedRows(y, 0));
        for (uint64_t i = 0; i < kW * 4; ++i) {
            // Unsigned arithmetic wraps modulo 2^32, as this generator needs. From s = 1 the first
            // value is 1103527590, which gives byte 198 or float 0.2569.
            s = s * 1103515245u + 12345u;
            if (floats) {
                // The top 24 bits fit a float exactly, so v lies in 0 to 1 and never reaches 1.
                const float v = float(s >> 8) / float(1 << 24);
                std::memcpy(row + 4 * i, &v, 4);
            } else {
                // The lowest bits of such a generator repeat after short periods, so the byte
                // comes from higher up.
                row[i] = uint8_t(s >> 16);
            }
        }
    }
    b->endUpdatePixels();
    return b;
}

void BM_Patch(benchmark::State& state, bool floats) {
    Ref<VXImagePixelBuffer> b = filled(floats ? VXPixelFormat::pixelFormatRGBAf() : VXPixelFormat::pixelFormatARGB8());
    if (!b) return state.SkipWithError("no buffer");
    VXImageHistogram::Counts counts[4];
    int channels = 0;
    for (auto _ : state) {
        VXImageHistogram::countPixels(b.get(), counts, &channels);
        benchmark::DoNotOptimize(counts);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b->bytesPerRow() * kH));
}

void BM_BareARGB8(benchmark::State& state) {
    Ref<VXImagePixelBuffer> b = filled(VXPixelFormat::pixelFormatARGB8());
    if (!b) return state.SkipWithError("no buffer");
    std::array<uint64_t, 256> counts[4];
    for (auto _ : state) {
        for (auto& c : counts) c.fill(0);
        for (uint64_t y = 0; y < kH; ++y) {
            // Rows are stepped by bytesPerRow, as a row may take more memory than its 4 * kW
            // samples.
            const auto* row = static_cast<const uint8_t*>(b->baseAddress()) + y * b->bytesPerRow();
            for (uint64_t x = 0; x < kW; ++x) {
                ++counts[0][row[4 * x]];
                ++counts[1][row[4 * x + 1]];
                ++counts[2][row[4 * x + 2]];
                ++counts[3][row[4 * x + 3]];
            }
        }
        benchmark::DoNotOptimize(counts);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b->bytesPerRow() * kH));
}

void BM_BareRGBAf(benchmark::State& state) {
    Ref<VXImagePixelBuffer> b = filled(VXPixelFormat::pixelFormatRGBAf());
    if (!b) return state.SkipWithError("no buffer");
    std::array<uint64_t, 256> counts[4];
    for (auto _ : state) {
        for (auto& c : counts) c.fill(0);
        for (uint64_t y = 0; y < kH; ++y) {
            const auto* row =
                reinterpret_cast<const float*>(static_cast<const uint8_t*>(b->baseAddress()) + y * b->bytesPerRow());
            for (uint64_t i = 0; i < kW * 4; ++i) {
                const float v = row[i];
                // The tests come before the conversion because casting NaN or an out-of-range
                // value to size_t is undefined. NaN, zero and negatives go to bin 0, 1 and above
                // to bin 255, and 0.5 to bin 128.
                const size_t bin = !(v > 0) ? 0 : v >= 1 ? 255 : size_t(v * 256.0f);
                // i & 3 is the channel: sample 5 is the second channel of the second pixel.
                ++counts[i & 3][bin];
            }
        }
        benchmark::DoNotOptimize(counts);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b->bytesPerRow() * kH));
}

BENCHMARK_CAPTURE(BM_Patch, ARGB8, false)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareARGB8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Patch, RGBAf, true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareRGBAf)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
