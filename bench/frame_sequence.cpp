// A PNG frame sequence of the drawing example at 640x480: rendering with the frame read back and
// dropped, rendering with each frame encoded as PNG (the default settings and the fast ones), and
// FFmpeg's PNG encoder on one thread on the same frames. The ratios compare frames a second.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <cstdio>
#include <vector>

#include "bench/support/BenchTimes.h"

#include "platform/Dy/DyImageDestination.h"
#include "platform/Dy/DyPixelLayout.h"
#include "render/VXRenderer.h"
#include "runtime/VXComposition.h"

namespace {

constexpr int kW = 640, kH = 480, kFrames = 30;

Ref<VXRenderer>& renderer() {
    static Ref<VXRenderer> r = [] {
        Ref<VXComposition> c =
            VXComposition::compositionWithFile(std::string(VX_BENCH_SOURCE_DIR) + "/examples/drawing-scene.vxc");
        return c ? VXRenderer::makeOffScreen(kW, kH, nullptr, c.get()) : nullptr;
    }();
    return r;
}

Ref<DyImage> renderFrame(int index) {
    renderer()->renderAtTime(double(index % kFrames) / 30, nullptr);
    return ksCast<DyImage>(renderer()->createSnapshotImageOfType("DyImage"));
}

size_t encodePNG(DyImage* image, const DyImageWriteProperties& properties) {
    Ref<DyImageDestination> d = DyImageDestinationCreateWithData("public.png", 1);
    if (!d || !DyImageDestinationAddImage(d.get(), image, properties) || !DyImageDestinationFinalize(d.get())) return 0;
    return DyImageDestinationGetData(d.get())->size();
}

void BM_RenderAlone(benchmark::State& state) {
    if (!renderer()) return state.SkipWithError("no off-screen renderer");
    int i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(renderFrame(i++));
}

void sequence(benchmark::State& state, const DyImageWriteProperties& properties) {
    if (!renderer()) return state.SkipWithError("no off-screen renderer");
    int i = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        Ref<DyImage> image = renderFrame(i++);
        bytes += encodePNG(image.get(), properties);
    }
    state.counters["bytes/frame"] = double(bytes) / double(state.iterations());
}

void BM_RenderAndPNG(benchmark::State& state) { sequence(state, {}); }

void BM_RenderAndFastPNG(benchmark::State& state) {
    DyImageWriteProperties fast;
    fast.pngFilter = DyPNGFilter::Up;
    fast.pngCompressionLevel = 1;
    sequence(state, fast);
}

// The same frames as straight RGBA, encoded by FFmpeg with its defaults on one thread.
void BM_FFmpegPNG(benchmark::State& state) {
    if (!renderer()) return state.SkipWithError("no off-screen renderer");
    std::vector<KsBytes> frames(kFrames);
    for (int i = 0; i < kFrames; ++i) DyImageCopyRGBA8(renderFrame(i).get(), frames[size_t(i)], nullptr);
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    AVCodecContext* c = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!c) return state.SkipWithError("no PNG encoder in FFmpeg");
    c->width = kW;
    c->height = kH;
    c->pix_fmt = AV_PIX_FMT_RGBA;
    c->time_base = {1, 30};
    c->thread_count = 1;
    AVFrame* f = av_frame_alloc();
    AVPacket* p = av_packet_alloc();
    if (avcodec_open2(c, codec, nullptr) < 0) return state.SkipWithError("FFmpeg's PNG encoder did not open");
    f->width = kW;
    f->height = kH;
    f->format = AV_PIX_FMT_RGBA;
    f->linesize[0] = kW * 4;
    size_t bytes = 0;
    int i = 0;
    for (auto _ : state) {
        f->data[0] = frames[size_t(i++ % kFrames)].data();
        f->pts = i;
        avcodec_send_frame(c, f);
        while (avcodec_receive_packet(c, p) == 0) {
            bytes += size_t(p->size);
            av_packet_unref(p);
        }
    }
    state.counters["bytes/frame"] = double(bytes) / double(state.iterations());
    av_packet_free(&p);
    av_frame_free(&f);
    avcodec_free_context(&c);
}

}  // namespace

BENCHMARK(BM_RenderAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderAndPNG)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderAndFastPNG)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FFmpegPNG)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchInitialize(&argc, argv);
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("\nPNG frame sequence on one thread, time per frame / rendering alone", "BM_RenderAndPNG",
                        "BM_RenderAlone");
    reporter.printRatio("fast PNG frame sequence, time per frame / rendering alone", "BM_RenderAndFastPNG",
                        "BM_RenderAlone");
    reporter.printRatio("PNG frame sequence, time per frame / FFmpeg's PNG encoder alone", "BM_RenderAndPNG",
                        "BM_FFmpegPNG");
    benchmark::Shutdown();
    return 0;
}
