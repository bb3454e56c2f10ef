// Four seconds of H.264 movie (120 frames at 640x480, as `--duration 4`) of three examples, written the way the
// command-line renderer writes a movie: rendering with each frame read back and dropped, the movie writer (drawing the
// next frame while the last one encodes), and a bare libx264 loop with the writer's settings on the same frames. The
// writer's time per frame is compared with the slower of its two floors: render and encode overlap, so it should take
// little more than the longer of the two.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/support/BenchTimes.h"

#include "platform/Dy/DyImage.h"
#include "platform/Mv/MvMovie.h"
#include "render/VXRenderer.h"
#include "runtime/VXComposition.h"

namespace {

constexpr int kW = 640, kH = 480, kFrames = 120, kRate = int(MvMovie::kFramesPerSecond);
const char* const kExamples[] = {"drawing-scene", "image-filters", "particles"};

// One renderer per example, made on first use and released at the end of main: left to the exit
// handlers, a renderer would outlive the GL state its context tears down.
Ref<VXRenderer> renderers[std::size(kExamples)];

Ref<VXRenderer>& renderer(int example) {
    Ref<VXRenderer>& r = renderers[example];
    if (!r) {
        Ref<VXComposition> c = VXComposition::compositionWithFile(std::string(VX_BENCH_SOURCE_DIR) + "/examples/" +
                                                                  kExamples[example] + ".vxc");
        if (c) r = VXRenderer::makeOffScreen(kW, kH, nullptr, c.get());
    }
    return r;
}

// The CPU time of the whole process, every thread counted (the renderer's, the encoder's), in
// milliseconds: beside the times, it shows how much of the machine each side needs.
double processMilliseconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Renders the frame at `time` and hands its BGRA snapshot over as it is, as the command-line
// renderer's movie frames do.
bool drawFrame(VXRenderer* r, double time, MvMovie::FramePixels* pixels) {
    if (!r->renderAtTime(time, nullptr)) return false;
    Ref<DyImage> image = ksCast<DyImage>(r->createSnapshotImageOfType("DyImage"));
    if (!image || image->width() != size_t(kW) || image->height() != size_t(kH)) return false;
    pixels->bgra = image->pixels().data();
    pixels->bytesPerRow = image->bytesPerRow();
    pixels->owner = std::move(image);
    return true;
}

void BM_RenderAlone(benchmark::State& state) {
    VXRenderer* r = renderer(int(state.range(0))).get();
    if (!r) return state.SkipWithError("no off-screen renderer");
    const double cpu = processMilliseconds();
    for (auto _ : state)
        for (int i = 0; i < kFrames; ++i) {
            MvMovie::FramePixels pixels;
            if (!drawFrame(r, double(i) / kRate, &pixels)) return state.SkipWithError("a frame did not render");
        }
    state.counters["cpu ms"] = (processMilliseconds() - cpu) / double(state.iterations());
}

void BM_MovieWrite(benchmark::State& state) {
    VXRenderer* r = renderer(int(state.range(0))).get();
    if (!r) return state.SkipWithError("no off-screen renderer");
    const std::string path = "/tmp/vexilo-bench-movie-" + std::to_string(::getpid()) + ".mp4";
    double drawing = 0;
    Ref<MvMovie> movie = makeRef<MvMovie>(
        kW, kH, double(kFrames) / kRate, [r, &drawing](uint64_t, double time, MvMovie::FramePixels* pixels) {
            const auto start = std::chrono::steady_clock::now();
            const bool drawn = drawFrame(r, time, pixels);
            drawing += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            return drawn;
        });
    const double cpu = processMilliseconds();
    for (auto _ : state) {
        Ref<KsError> error;
        if (!movie->writeToFile(path, KsDictionary{{MvMovieFlattenAttribute, true}}, &error))
            return state.SkipWithError("the movie was not written");
    }
    ::unlink(path.c_str());
    // The time the frames took to draw within the writing: above rendering alone when the two
    // threads slow each other down.
    state.counters["drawing ms"] = drawing / double(state.iterations());
    state.counters["cpu ms"] = (processMilliseconds() - cpu) / double(state.iterations());
}

// The writer's encoder settings on frames rendered beforehand: BGRA to 4:2:0 and libx264 on the
// same two threads, every packet taken; no container.
void BM_X264Loop(benchmark::State& state) {
    VXRenderer* r = renderer(int(state.range(0))).get();
    if (!r) return state.SkipWithError("no off-screen renderer");
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) return state.SkipWithError("no libx264 in FFmpeg");
    std::vector<MvMovie::FramePixels> frames(kFrames);
    for (int i = 0; i < kFrames; ++i)
        if (!drawFrame(r, double(i) / kRate, &frames[size_t(i)])) return state.SkipWithError("a frame did not render");
    SwsContext* scale =
        sws_getContext(kW, kH, AV_PIX_FMT_BGRA, kW, kH, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = kW;
    frame->height = kH;
    if (!scale || av_frame_get_buffer(frame, 0) < 0) return state.SkipWithError("no frame conversion");
    size_t bytes = 0;
    const double cpu = processMilliseconds();
    for (auto _ : state) {
        AVCodecContext* c = avcodec_alloc_context3(codec);
        c->width = kW;
        c->height = kH;
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        c->time_base = AVRational{1, kRate};
        c->framerate = AVRational{kRate, 1};
        c->gop_size = kRate;
        c->thread_count = 2;
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        av_opt_set(c->priv_data, "preset", "veryfast", 0);
        av_opt_set(c->priv_data, "crf", "20", 0);
        if (avcodec_open2(c, codec, nullptr) < 0) return state.SkipWithError("libx264 did not open");
        auto take = [&] {
            while (avcodec_receive_packet(c, packet) == 0) {
                bytes += size_t(packet->size);
                av_packet_unref(packet);
            }
        };
        for (int i = 0; i < kFrames; ++i) {
            av_frame_make_writable(frame);
            const uint8_t* source[1] = {frames[size_t(i)].bgra};
            const int sourceStride[1] = {int(frames[size_t(i)].bytesPerRow)};
            sws_scale(scale, source, sourceStride, 0, kH, frame->data, frame->linesize);
            frame->pts = i;
            avcodec_send_frame(c, frame);
            take();
        }
        avcodec_send_frame(c, nullptr);
        take();
        avcodec_free_context(&c);
    }
    state.counters["bytes/frame"] = double(bytes) / double(state.iterations() * kFrames);
    state.counters["cpu ms"] = (processMilliseconds() - cpu) / double(state.iterations());
    av_packet_free(&packet);
    av_frame_free(&frame);
    sws_freeContext(scale);
}

// Keeps each repetition's drawing time within the writing (the "drawing ms" counter) beside its
// time, to show what the writing spends beyond its drawing (the encoder's last frames after the
// last one is drawn, waits for a free slot) and how much slower the drawing goes beside encoding.
class MovieReporter : public BenchTimesReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                if (auto drawn = r.counters.find("drawing ms"); drawn != r.counters.end())
                    drawing[r.benchmark_name()].push_back(drawn->second.value);
        BenchTimesReporter::ReportRuns(runs);
    }

    void printBreakdown(const char* label, const std::string& movie, const std::string& alone) const {
        auto d = drawing.find(movie);
        auto m = samples.find(movie);
        auto a = samples.find(alone);
        if (d == drawing.end() || m == samples.end() || a == samples.end() || d->second.size() != m->second.size())
            return;
        std::vector<double> beyond, slower;
        for (size_t k = 0; k < d->second.size(); ++k) {
            beyond.push_back(m->second[k] - d->second[k]);
            if (k < a->second.size() && a->second[k] > 0) slower.push_back(d->second[k] / a->second[k]);
        }
        const BenchSpread b = benchSpreadOf(beyond), s = benchSpreadOf(slower);
        std::printf(
            "%s, the writing beyond its drawing: %.1f ms (%.1f-%.1f); its drawing / rendering alone: %.2fx "
            "(%.2f-%.2f)\n",
            label, b.median, b.low, b.high, s.median, s.low, s.high);
    }

private:
    std::map<std::string, std::vector<double>> drawing;
};

}  // namespace

BENCHMARK(BM_RenderAlone)->DenseRange(0, int(std::size(kExamples)) - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MovieWrite)->DenseRange(0, int(std::size(kExamples)) - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_X264Loop)->DenseRange(0, int(std::size(kExamples)) - 1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchInitialize(&argc, argv);
    MovieReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    for (size_t i = 0; i < std::size(kExamples); ++i) {
        const std::string n = "/" + std::to_string(i), movie = "BM_MovieWrite" + n;
        const std::string label = std::string("MP4 of ") + kExamples[i];
        reporter.printRatio((label + " / rendering alone").c_str(), movie, "BM_RenderAlone" + n);
        reporter.printRatio((label + " / x264 loop").c_str(), movie, "BM_X264Loop" + n);
        reporter.printRatioToSlower((label + " / the slower of rendering alone and the x264 loop").c_str(), movie,
                                    "BM_RenderAlone" + n, "BM_X264Loop" + n, " (goal <= 1.11)");
        reporter.printBreakdown(label.c_str(), movie, "BM_RenderAlone" + n);
    }
    for (Ref<VXRenderer>& r : renderers) r = nullptr;
    benchmark::Shutdown();
    return 0;
}
