// Kernels against their peers: a 1080p kernel that reads its image between pixel centres (the
// kernel language's bilinear reading) and tints it, drawn through the layer, against the same pass
// written by hand with the texture unit's own linear filtering; and the same with nearest reading.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/support/BenchFmGL.h"
#include "bench/support/BenchTimes.h"
#include "platform/Fm/FmContext.h"
#include "platform/Fm/FmKernel.h"

namespace {

// A tinted, slightly shifted 1080p image is drawn either as a kernel through the Fm layer or as
// one quad with the shader below. Both paths share the context, texture and program that gl()
// makes once, and both use the same shift of (0.5, 0.25) pixels and the same tint. Each path runs
// with linear and with nearest filtering, and main prints layer time over hand-written time for
// both. The context stays locked for a whole run, and glFinish closes each frame so that the
// drawing itself is timed.
constexpr int kW = 1920, kH = 1080;

// The hand-written pass.
const char* const kPass = R"(#version 120
varying vec2 uv;
uniform sampler2D image;
uniform vec2 offset;
uniform vec4 tint;
void main() { gl_FragColor = texture2D(image, uv + offset) * tint; })";

// Built on the first call and kept for the whole process, so GL state that one benchmark leaves
// behind is still there for the next.
BenchFmGL& gl() {
    static BenchFmGL g = benchFmGLMake(kW, kH, kPass);
    return g;
}

void throughTheLayer(benchmark::State& state, FmFilterMode filter) {
    BenchFmGL& g = gl();
    if (!g.fm) return state.SkipWithError("no OpenGL context");
    // Compiled once, outside the loop: the timed part is applying the kernel and drawing its
    // result.
    std::vector<Ref<FmKernel>> k = FmKernel::kernelsWithString(
        "kernel vec4 shifted(sampler s, __color tint) { return sample(s, destCoord() + vec2(0.5, 0.25)) * tint; }",
        nullptr);
    if (k.empty()) return state.SkipWithError("the kernel does not compile");
    Ref<FmImage> source = FmImage::makeWithTexture(g.texture, GL_TEXTURE_2D, DySizeMake(kW, kH), false, nullptr);
    Ref<FmSampler> sampler = FmSampler::make(source.get(), FmWrapMode::Black, filter);
    FmKernelApplyOptions options{source->definition(), KsValue()};
    ZGLLockContext(g.context.get());
    glBindFramebuffer(GL_FRAMEBUFFER, ZGLDrawableFramebuffer(g.context.get()));
    glViewport(0, 0, kW, kH);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // One unit is one pixel with the origin at the lower left, so the rectangle passed to
    // drawImage fills the viewport.
    glOrtho(0, kW, 0, kH, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    for (auto _ : state) {
        // Applied each frame, as the patch does when an input changed.
        Ref<FmImage> out = k[0]->apply({KsValue(sampler), KsValue(FmColor::make(1, 0.8, 0.6, 1))}, options);
        g.fm->drawImage(out.get(), DyRectMake(0, 0, kW, kH), DyRectMake(0, 0, kW, kH));
        glFinish();
    }
    ZGLUnlockContext(g.context.get());
}

void byHand(benchmark::State& state, GLint filter) {
    BenchFmGL& g = gl();
    if (!g.fm) return state.SkipWithError("no OpenGL context");
    ZGLLockContext(g.context.get());
    glBindFramebuffer(GL_FRAMEBUFFER, ZGLDrawableFramebuffer(g.context.get()));
    glViewport(0, 0, kW, kH);
    // glUniform calls act on the program in use, so this has to come before them.
    glUseProgram(g.program);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, g.texture);
    // The filter is stored in the shared texture itself and outlasts this run, so each run sets it
    // again. Neither GL_LINEAR nor GL_NEAREST needs mipmaps.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    // The shift reads past the image: the last column's centre, 1919.5, moves to 1920, right on
    // the edge, where linear filtering mixes in the border colour.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER);
    glUniform1i(glGetUniformLocation(g.program, "image"), 0);
    // Texture coordinates run from 0 to 1, so the shift in pixels is divided by the image size:
    // 0.5 / 1920 is about 0.00026.
    glUniform2f(glGetUniformLocation(g.program, "offset"), 0.5f / kW, 0.25f / kH);
    glUniform4f(glGetUniformLocation(g.program, "tint"), 1, 0.8f, 0.6f, 1);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    for (auto _ : state) {
        glBegin(GL_QUADS);
        glTexCoord2f(0, 0), glVertex2f(-1, -1);
        glTexCoord2f(1, 0), glVertex2f(1, -1);
        glTexCoord2f(1, 1), glVertex2f(1, 1);
        glTexCoord2f(0, 1), glVertex2f(-1, 1);
        glEnd();
        glFinish();
    }
    // Blending and the program are switched off again because the next benchmark uses the same
    // context.
    glDisable(GL_BLEND);
    glUseProgram(0);
    ZGLUnlockContext(g.context.get());
}

// These wrappers give each pairing of path and filter a name of its own, which main needs to look
// up its time.
void BM_LinearKernelThroughTheLayer(benchmark::State& state) { throughTheLayer(state, FmFilterMode::Linear); }
void BM_LinearKernelByHand(benchmark::State& state) { byHand(state, GL_LINEAR); }
void BM_NearestKernelThroughTheLayer(benchmark::State& state) { throughTheLayer(state, FmFilterMode::Nearest); }
void BM_NearestKernelByHand(benchmark::State& state) { byHand(state, GL_NEAREST); }

}  // namespace

BENCHMARK(BM_LinearKernelThroughTheLayer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinearKernelByHand)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NearestKernelThroughTheLayer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NearestKernelByHand)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchInitialize(&argc, argv);
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("\n1080p kernel reading between pixels, through the layer / by hand",
                        "BM_LinearKernelThroughTheLayer", "BM_LinearKernelByHand", "");
    reporter.printRatio("1080p kernel reading nearest pixels, through the layer / by hand",
                        "BM_NearestKernelThroughTheLayer", "BM_NearestKernelByHand", "");
    benchmark::Shutdown();
    return 0;
}
