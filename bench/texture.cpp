// Texture upload and download of a 1920x1080 BGRA8 frame through texture buffers, each against a
// bare OpenGL loop doing the same transfer: glTexImage2D for uploads, glReadPixels of the rendered
// texture's framebuffer for downloads.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/support/BenchTimes.h"
#include "image/VXImageManager.h"
#include "image/VXImageTextureBuffer.h"
#include "image/VXPixelFormat.h"
#include "render/VXZGLContext.h"

namespace {

// A row is 1920 * 4 = 7,680 bytes and a frame 8,294,400. Rows have no padding and are a multiple
// of 4 bytes, which fits OpenGL's default row alignment, so the bare loops need no pixel store
// settings.
constexpr uint64_t kW = 1920, kH = 1080, kRowBytes = kW * 4;

// State shared by the four benchmarks, so that the pipeline and the bare loop of a pair work on
// the same data.
struct Setup {
    Ref<VXZGLContext> root;
    Ref<VXImageManager> manager;
    // Not owned here. It stays null when no context could be made, and setup() takes that as the
    // sign of failure.
    VXZGLContext* thread = nullptr;
    // Two frames, so that every upload specifies the texture anew in both loops.
    std::vector<uint8_t> frames[2];
    // Both download loops write here, over the previous frame.
    std::vector<uint8_t> readBack;
    Ref<VXImageTextureBuffer> uploaded, rendered;
    GLuint bare = 0;
};

// Builds the state on the first call and returns null when there is no OpenGL context. A failure
// is remembered too, not tried again. The object is never deleted, so no texture is released
// during static destruction.
Setup* setup() {
    static Setup* s = [] {
        auto* made = new Setup;
        if (ZGLDisplayFailureReason()) return made;
        made->root = VXZGLContext::createUniqueContextWithOptions(nullptr);
        if (!made->root) return made;
        made->manager = VXImageManager::makeWithOpenGLContext(made->root.get(), nullptr);
        made->thread = made->manager->openGLContextForCurrentThread();
        for (int i = 0; i < 2; ++i) {
            made->frames[i].resize(kRowBytes * kH);
            // The product wraps at 256 and the factor is 3 or 4, so the frames differ: byte 100 is
            // 300 - 256 = 44 in the first and 400 - 256 = 144 in the second.
            for (size_t b = 0; b < made->frames[i].size(); ++b) made->frames[i][b] = uint8_t(b * (i + 3));
        }
        made->readBack.resize(kRowBytes * kH);
        VXPixelFormat* f = VXPixelFormat::pixelFormatBGRA8();
        made->uploaded = VXImageTextureBuffer::makeWithContext(made->thread, f, GL_TEXTURE_2D, kW, kH, nullptr);
        made->rendered = VXImageTextureBuffer::makeWithContext(made->thread, f, GL_TEXTURE_2D, kW, kH, nullptr);
        // Clearing gives the texture defined contents and a rendering pass before either download
        // benchmark reads it.
        if (made->rendered->beginRenderTexture(false, nullptr, 0)) {
            made->rendered->clearBuffer();
            made->rendered->endRenderTexture();
        }
        // Direct OpenGL calls in these benchmarks are made between a lock and an unlock of the
        // thread's context.
        ZGLLockContext(made->thread->ZGLContext());
        glGenTextures(1, &made->bare);
        ZGLUnlockContext(made->thread->ZGLContext());
        return made;
    }();
    return s->thread ? s : nullptr;
}

void BM_UploadPipeline(benchmark::State& state) {
    Setup* s = setup();
    if (!s) return state.SkipWithError("no OpenGL context");
    int i = 0;
    for (auto _ : state) {
        VXImageTextureBuffer* t = s->uploaded.get();
        t->beginUploadTexture(false, nullptr, 0);
        // The index flips before use, so uploads take frame 1, then 0, then 1, and no two in a row
        // send the same data.
        t->uploadTextureWithBaseAddress(s->frames[i ^= 1].data(), nullptr, nullptr, kRowBytes);
        t->endUploadTexture();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kRowBytes * kH));
}

void BM_UploadBareGL(benchmark::State& state) {
    Setup* s = setup();
    if (!s) return state.SkipWithError("no OpenGL context");
    ZGLLockContext(s->thread->ZGLContext());
    // Bound once outside the loop, so that the iterations time the transfer and not the binding.
    glBindTexture(GL_TEXTURE_2D, s->bare);
    int i = 0;
    for (auto _ : state) {
        // This format and type read each pixel as a 32-bit word, which on a little-endian machine
        // means the bytes B, G, R, A in memory. OpenGL has taken the data when the call returns,
        // so the frame can be used again.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(kW), GLsizei(kH), 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                     s->frames[i ^= 1].data());
        // Submits the commands without waiting for them to finish, so the time is not that of a
        // completed GPU upload.
        glFlush();
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    ZGLUnlockContext(s->thread->ZGLContext());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kRowBytes * kH));
}

void BM_DownloadPipeline(benchmark::State& state) {
    Setup* s = setup();
    if (!s) return state.SkipWithError("no OpenGL context");
    // The whole texture, so that as many pixels are read as in the bare loop.
    DyRect all = s->rendered->boundsRect();
    for (auto _ : state)
        benchmark::DoNotOptimize(s->rendered->downloadTextureWithBounds(all, s->readBack.data(), kRowBytes));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kRowBytes * kH));
}

void BM_DownloadBareGL(benchmark::State& state) {
    Setup* s = setup();
    if (!s) return state.SkipWithError("no OpenGL context");
    ZGLLockContext(s->thread->ZGLContext());
    // Reads from the framebuffer of the same texture that the pipeline downloads.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s->rendered->_frameBuffer());
    // With client memory as the target, glReadPixels returns only once the pixels are there, so
    // each iteration includes the wait for the GPU and needs no glFinish.
    for (auto _ : state)
        glReadPixels(0, 0, GLsizei(kW), GLsizei(kH), GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, s->readBack.data());
    // The binding is undone before the unlock, so that later users of the context do not read from
    // this framebuffer.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    ZGLUnlockContext(s->thread->ZGLContext());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kRowBytes * kH));
}

BENCHMARK(BM_UploadPipeline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UploadBareGL)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownloadPipeline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownloadBareGL)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchInitialize(&argc, argv);
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The names must match the registered functions. The goals are only printed text: the program
    // returns 0 whatever the ratios are.
    reporter.printRatio("upload 1920x1080 BGRA8, pipeline / bare glTexImage2D", "BM_UploadPipeline", "BM_UploadBareGL",
                        " (goal <= 1.05)");
    reporter.printRatio("download 1920x1080 BGRA8, pipeline / bare glReadPixels", "BM_DownloadPipeline",
                        "BM_DownloadBareGL", " (goal <= 1.1)");
    benchmark::Shutdown();
    return 0;
}
