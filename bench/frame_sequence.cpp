// A PNG frame sequence of the drawing example at 640x480. The sequence as `vexilo-render` writes it
// (frames encoded on its worker threads while the next ones render, each file put in place), timed
// per frame over the frames a longer run adds to a shorter one so that start-up drops out, against
// the slower of its two floors: rendering with the frame read back and dropped, and FFmpeg's PNG
// encoder with its defaults on the same frames (on one thread, and on the threads it picks itself,
// as a user running it gets; the goal, a time of at most 1.11 times the floor's, which is a speed of
// at least 0.9 times, is against the latter). Beside it one frame's encoding on one thread against
// libpng called directly with the same settings on the same rows (the encoder's own cost), one
// frame's encoding with the tool's settings (the one row filter Up) against FFmpeg's on one thread,
// and rendering with each frame encoded on the same thread (the default settings and the fast
// ones), which shows what the workers take off the frame.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <png.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/BenchProcess.h"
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

// The snapshots of the first frames, made once.
const std::vector<Ref<DyImage>>& snapshots() {
    static std::vector<Ref<DyImage>> frames = [] {
        std::vector<Ref<DyImage>> made;
        for (int i = 0; renderer() && i < kFrames; ++i) made.push_back(renderFrame(i));
        return made;
    }();
    return frames;
}

void BM_OursPNGEncode(benchmark::State& state) {
    if (snapshots().empty()) return state.SkipWithError("no off-screen renderer");
    size_t i = 0, bytes = 0;
    for (auto _ : state) bytes += encodePNG(snapshots()[i++ % snapshots().size()].get(), {});
    state.counters["bytes/frame"] = double(bytes) / double(state.iterations());
}

// One frame's encoding with the settings vexilo-render writes frames with.
void BM_OursPNGEncodeToolSettings(benchmark::State& state) {
    if (snapshots().empty()) return state.SkipWithError("no off-screen renderer");
    DyImageWriteProperties up;
    up.pngFilter = DyPNGFilter::Up;
    size_t i = 0, bytes = 0;
    for (auto _ : state) bytes += encodePNG(snapshots()[i++ % snapshots().size()].get(), up);
    state.counters["bytes/frame"] = double(bytes) / double(state.iterations());
}

// libpng with the writer's defaults (adaptive filters, zlib's default level) on the snapshots' own
// rows: the channel order and the dropped fourth byte of opaque rows are set up once, outside the
// timed loop.
void BM_LibpngSameSettings(benchmark::State& state) {
    if (snapshots().empty()) return state.SkipWithError("no off-screen renderer");
    DyPixelLayout layout;
    if (!DyImagePlainRGBA8Layout(snapshots()[0].get(), &layout))
        return state.SkipWithError("the snapshots are not plain 8-bit RGBA");
    const bool alphaFirst = layout.alphaFirst != layout.reversed;
    bool translucent = false;
    for (const Ref<DyImage>& image : snapshots()) {
        const uint8_t* p = image->pixels().data();
        for (size_t y = 0; y < image->height(); ++y)
            for (size_t x = 0; x < image->width(); ++x)
                translucent |= p[y * image->bytesPerRow() + x * 4 + (alphaFirst ? 0 : 3)] != 0xFF;
    }
    const bool alpha = translucent && layout.extraIsAlpha;
    std::vector<uint8_t> out;
    size_t i = 0, bytes = 0;
    for (auto _ : state) {
        const DyImage* image = snapshots()[i++ % snapshots().size()].get();
        out.clear();
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        if (setjmp(png_jmpbuf(png))) {
            png_destroy_write_struct(&png, &info);
            return state.SkipWithError("libpng failed");
        }
        png_set_write_fn(
            png, &out,
            [](png_structp p, png_bytep data, png_size_t n) {
                auto* o = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
                o->insert(o->end(), data, data + n);
            },
            nullptr);
        png_set_IHDR(png, info, png_uint_32(image->width()), png_uint_32(image->height()), 8,
                     alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        if (!alpha) png_set_filler(png, 0, alphaFirst ? PNG_FILLER_BEFORE : PNG_FILLER_AFTER);
        if (layout.reversed) png_set_bgr(png);
        if (alpha && alphaFirst) png_set_swap_alpha(png);
        for (size_t y = 0; y < image->height(); ++y)
            png_write_row(png, image->pixels().data() + y * image->bytesPerRow());
        png_write_end(png, info);
        png_destroy_write_struct(&png, &info);
        bytes += out.size();
    }
    state.counters["bytes/frame"] = double(bytes) / double(state.iterations());
}

// The tool writing `frames` frames at 30 a second into `folder`: the seconds it took, or -1.
double toolSeconds(const std::string& folder, int frames) {
    const std::vector<std::string> arguments = {
        "--quiet",
        "--size=" + std::to_string(kW) + "x" + std::to_string(kH),
        "--times=0:" + std::to_string((frames - 1) / 30.0) + ":" + std::to_string(1 / 30.0),
        "--output=" + folder + "/frame-%04d.png",
        std::string(VX_BENCH_SOURCE_DIR) + "/examples/drawing-scene.vxc",
    };
    const auto start = std::chrono::steady_clock::now();
    const int status = benchRunQuietly(VX_BENCH_TOOL, arguments);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return status == 0 ? seconds : -1;
}

// Per frame, the time the frames of a long run take beyond those of a short one.
void BM_ToolPNGSequence(benchmark::State& state) {
    constexpr int kShort = 30, kLong = 180;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("vexilo-bench-sequence-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    for (auto _ : state) {
        const double shortRun = toolSeconds(folder, kShort), longRun = toolSeconds(folder, kLong);
        if (shortRun < 0 || longRun < 0) {
            std::filesystem::remove_all(folder);
            return state.SkipWithError("the tool failed: " VX_BENCH_TOOL);
        }
        state.SetIterationTime(std::max(longRun - shortRun, 0.0) / (kLong - kShort));
    }
    std::filesystem::remove_all(folder);
}

void BM_RenderAndFastPNG(benchmark::State& state) {
    DyImageWriteProperties fast;
    fast.pngFilter = DyPNGFilter::Up;
    fast.pngCompressionLevel = 1;
    sequence(state, fast);
}

// The same frames as straight RGBA, encoded by FFmpeg with its defaults, on one thread or (a
// thread count of 0) on as many frame threads as it picks for the machine.
void ffmpegPNG(benchmark::State& state, int threads) {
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
    c->thread_count = threads;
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
    // Frames still in the encoder's threads are drained once the timed loop is over.
    avcodec_send_frame(c, nullptr);
    while (avcodec_receive_packet(c, p) == 0) av_packet_unref(p);
    state.counters["bytes/frame"] = double(bytes) / double(state.iterations());
    av_packet_free(&p);
    av_frame_free(&f);
    avcodec_free_context(&c);
}

void BM_FFmpegPNG(benchmark::State& state) { ffmpegPNG(state, 1); }
void BM_FFmpegPNGDefaultThreads(benchmark::State& state) { ffmpegPNG(state, 0); }

}  // namespace

BENCHMARK(BM_RenderAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderAndPNG)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderAndFastPNG)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FFmpegPNG)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FFmpegPNGDefaultThreads)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursPNGEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursPNGEncodeToolSettings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibpngSameSettings)->Unit(benchmark::kMillisecond);
// Each iteration is two runs of the tool (about a second and a half).
constexpr const char* kToolSequence = "BM_ToolPNGSequence/iterations:2/manual_time";
BENCHMARK(BM_ToolPNGSequence)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

int main(int argc, char** argv) {
    benchInitialize(&argc, argv);
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatioToSlower(
        "\nPNG frame sequence by vexilo-render, time per frame / the slower of rendering alone and FFmpeg's PNG "
        "encoder",
        kToolSequence, "BM_RenderAlone", "BM_FFmpegPNG", " (goal <= 1.11)");
    reporter.printRatioToSlower(
        "PNG frame sequence by vexilo-render, time per frame / the slower of rendering alone "
        "and FFmpeg's PNG encoder on its default threads",
        kToolSequence, "BM_RenderAlone", "BM_FFmpegPNGDefaultThreads", " (goal <= 1.11)");
    reporter.printRatio("PNG frame sequence by vexilo-render, time per frame / rendering alone", kToolSequence,
                        "BM_RenderAlone");
    reporter.printRatio("PNG encode of a frame on one thread, ours / libpng with the same settings", "BM_OursPNGEncode",
                        "BM_LibpngSameSettings", " (goal <= 1.1)");
    reporter.printRatio("PNG encode of a frame on one thread, vexilo-render's settings / FFmpeg's defaults",
                        "BM_OursPNGEncodeToolSettings", "BM_FFmpegPNG");
    reporter.printRatio("PNG frame sequence on one thread, time per frame / rendering alone", "BM_RenderAndPNG",
                        "BM_RenderAlone");
    reporter.printRatio("fast PNG frame sequence, time per frame / rendering alone", "BM_RenderAndFastPNG",
                        "BM_RenderAlone");
    reporter.printRatio("PNG frame sequence on one thread, time per frame / FFmpeg's PNG encoder alone",
                        "BM_RenderAndPNG", "BM_FFmpegPNG");
    benchmark::Shutdown();
    return 0;
}
