// The filter layer against its peers: a 1080p colour matrix drawn through the layer against the
// same GLSL pass written by hand, and a Gaussian blur of the operations catalogue through the layer
// against the operations library called directly on the same buffer.
#include <benchmark/benchmark.h>

#include <gegl.h>

#include <cstdio>
#include <vector>

#include "bench/support/BenchFmGL.h"
#include "bench/support/BenchTimes.h"
#include "platform/Fm/FmCatalogue.h"
#include "platform/Fm/FmContext.h"
#include "platform/Fm/FmFilter.h"

namespace {

constexpr int kW = 1920, kH = 1080;

// The hand-written pass: the same matrix on unpremultiplied colour, premultiplied again.
const char* const kPass = R"(#version 120
varying vec2 uv;
uniform sampler2D image;
uniform mat4 m;
uniform vec4 bias;
void main() {
    vec4 c = texture2D(image, uv);
    c = c.a > 0.0 ? vec4(c.rgb / c.a, c.a) : vec4(0.0);
    vec4 r = m * c + bias;
    r.a = clamp(r.a, 0.0, 1.0);
    gl_FragColor = vec4(r.rgb * r.a, r.a);
})";

// The context, texture and program are built on the first call and then shared by both
// colour-matrix benchmarks, so set-up cost stays outside their timed loops. A null `fm` is the
// sign that no context could be made, and callers test it before any GL call.
BenchFmGL& gl() {
    static BenchFmGL g = benchFmGLMake(kW, kH, kPass);
    return g;
}

// Row by row these are the red, green, blue and alpha vectors given to the filter in
// BM_ColorMatrixThroughTheLayer, so the two must change together. An opaque grey of 0.4 gives red
// 0.8 * 0.4 = 0.32 and green 0.8 * 0.4 + 0.1 = 0.42, with alpha 0.9.
const float kMatrix[16] = {0.5f, 0.2f, 0.1f, 0, 0, 0.8f, 0, 0.1f, 0.3f, 0.3f, 0.3f, 0, 0, 0, 0, 0.9f};

void BM_ColorMatrixThroughTheLayer(benchmark::State& state) {
    BenchFmGL& g = gl();
    if (!g.fm) return state.SkipWithError("no OpenGL context");
    Ref<FmImage> source = FmImage::makeWithTexture(g.texture, GL_TEXTURE_2D, DySizeMake(kW, kH), false, nullptr);
    Ref<FmFilter> f = FmFilter::filterWithName("FmColorMatrix");
    f->setValue(source, "inputImage");
    f->setValue(FmVector::make(0.5, 0.2, 0.1, 0), "inputRVector");
    f->setValue(FmVector::make(0, 0.8, 0, 0.1), "inputGVector");
    f->setValue(FmVector::make(0.3, 0.3, 0.3, 0), "inputBVector");
    f->setValue(FmVector::make(0, 0, 0, 0.9), "inputAVector");
    // The output image is obtained once, before the loop, so an iteration covers drawing it and
    // not configuring the filter.
    Ref<FmImage> out = f->outputImage();
    ZGLLockContext(g.context.get());
    glBindFramebuffer(GL_FRAMEBUFFER, ZGLDrawableFramebuffer(g.context.get()));
    glViewport(0, 0, kW, kH);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // One unit becomes one pixel, so under these matrices the kW by kH rectangle drawn below fills
    // the viewport exactly.
    glOrtho(0, kW, 0, kH, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    for (auto _ : state) {
        g.fm->drawImage(out.get(), DyRectMake(0, 0, kW, kH), DyRectMake(0, 0, kW, kH));
        // GL only queues commands; waiting for completion makes the iteration include the drawing
        // itself rather than just its submission.
        glFinish();
    }
    ZGLUnlockContext(g.context.get());
}

void BM_ColorMatrixByHand(benchmark::State& state) {
    BenchFmGL& g = gl();
    if (!g.fm) return state.SkipWithError("no OpenGL context");
    ZGLLockContext(g.context.get());
    glBindFramebuffer(GL_FRAMEBUFFER, ZGLDrawableFramebuffer(g.context.get()));
    glViewport(0, 0, kW, kH);
    // The program has to be current before the glUniform calls below, which act on whichever
    // program is in use.
    glUseProgram(g.program);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, g.texture);
    glUniform1i(glGetUniformLocation(g.program, "image"), 0);
    // Rows of the filter's vectors are the matrix's rows; GL takes columns.
    glUniformMatrix4fv(glGetUniformLocation(g.program, "m"), 1, GL_TRUE, kMatrix);
    glUniform4f(glGetUniformLocation(g.program, "bias"), 0, 0, 0, 0);
    glEnable(GL_BLEND);
    // The shader's output is already premultiplied, hence the source factor of one. An opaque
    // source pixel leaves the matrix with alpha 0.9, so a tenth of the destination is kept under
    // it.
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
    // The context outlives this benchmark through gl(), so blending and the program are reset
    // before it is unlocked.
    glDisable(GL_BLEND);
    glUseProgram(0);
    ZGLUnlockContext(g.context.get());
}

constexpr int kBW = 1920, kBH = 1080;

// Both blur benchmarks read this one buffer, filled on first use. Colour floats 0, 1 and 2 are 0,
// 13/255 and 26/255, float 3 is an alpha of 1, and float 20 wraps to 5/255. With every pixel
// opaque, premultiplied and straight colour are the same numbers.
std::vector<float>& blurInput() {
    static std::vector<float> px = [] {
        std::vector<float> v(size_t(kBW) * kBH * 4);
        for (size_t i = 0; i < v.size(); ++i) v[i] = (i % 4 == 3) ? 1.0f : float((i * 13) % 255) / 255.0f;
        return v;
    }();
    return px;
}

void BM_CatalogueBlurThroughTheLayer(benchmark::State& state) {
    std::vector<float>& in = blurInput();
    Ref<FmImage> image =
        FmImage::makeWithBitmapPointer(in.data(), size_t(kBW) * 16, DySizeMake(kBW, kBH), kFmFormatRGBAf, nullptr);
    Ref<FmFilter> f = FmCatalogueFilterWithOperation("gegl:gaussian-blur");
    if (!f) return state.SkipWithError("no catalogue blur");
    f->setValue(image, "inputImage");
    // Both deviations must equal the std-dev values in BM_CatalogueBlurDirect, or the ratio would
    // compare different blurs.
    f->setValue(4.0, "inputStdDevX");
    f->setValue(4.0, "inputStdDevY");
    Ref<FmImage> out = f->outputImage();
    Ref<FmContext> bitmap = FmContext::makeBitmapContext(nullptr);
    std::vector<float> result(in.size());
    for (auto _ : state)
        bitmap->render(out.get(), result.data(), size_t(kBW) * 16, DyRectMake(0, 0, kBW, kBH), kFmFormatRGBAf, nullptr);
}

void BM_CatalogueBlurDirect(benchmark::State& state) {
    FmCatalogueLoad();  // the library set up as the layer sets it up
    std::vector<float>& in = blurInput();
    std::vector<float> result(in.size());
    const Babl* format = babl_format("RaGaBaA float");
    GeglRectangle r{0, 0, kBW, kBH};
    for (auto _ : state) {
        // The buffer wraps the vector's memory, and the null destroy callback leaves ownership
        // with the vector. A row is 1920 pixels of four floats, 30,720 bytes.
        GeglBuffer* b = gegl_buffer_linear_new_from_data(in.data(), format, &r, kBW * 16, nullptr, nullptr);
        GeglNode* graph = gegl_node_new();
        GeglNode* src = gegl_node_new_child(graph, "operation", "gegl:buffer-source", "buffer", b, nullptr);
        GeglNode* blur =
            gegl_node_new_child(graph, "operation", "gegl:gaussian-blur", "std-dev-x", 4.0, "std-dev-y", 4.0, nullptr);
        gegl_node_link(src, blur);
        // Linking only connects the nodes; the blur is computed here, written straight into
        // `result`. Building and releasing the graph are timed along with it.
        gegl_node_blit(blur, 1.0, &r, format, result.data(), kBW * 16, GEGL_BLIT_DEFAULT);
        // The graph owns its two child nodes, so this releases them too; the buffer has its own
        // reference, dropped next.
        g_object_unref(graph);
        g_object_unref(b);
    }
}

}  // namespace

// The function names double as the lookup keys passed to printRatio in main, so renaming one means
// changing its string there.
BENCHMARK(BM_ColorMatrixThroughTheLayer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColorMatrixByHand)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CatalogueBlurThroughTheLayer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CatalogueBlurDirect)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchInitialize(&argc, argv);
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Ratios come after the run because the reporter needs the measured times. The first name is
    // divided by the second: 2.2 ms through the layer against 2.0 ms by hand prints 1.1, just at
    // the goal.
    reporter.printRatio("\n1080p colour matrix, through the layer / by hand", "BM_ColorMatrixThroughTheLayer",
                        "BM_ColorMatrixByHand", " (goal <= 1.1)");
    reporter.printRatio("1080p catalogue Gaussian blur, through the layer / the library called directly",
                        "BM_CatalogueBlurThroughTheLayer", "BM_CatalogueBlurDirect", " (goal <= 1.1)");
    benchmark::Shutdown();
    return 0;
}
