// The first frame of a scene of 200 materials on the programmable back end: for each material the
// generated program is written from its hash code, compiled and linked by Mesa and drawn once (the
// software rasteriser turns a program into machine code at its first draw), against doing the same
// with the 200 texts already written (the compiler's floor), the compiling and linking alone
// without a draw, and the cost of the key texts alone. Prints milliseconds per program and the ratio.
#include <epoxy/gl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/BenchTimes.h"
#include "engine/fx/TVXCommonProfileProgramGenerator.h"
#include "engine/renderer/TVXRendererContext.h"
#include "engine/renderer/TVXRendererContextPrograms.h"
#include "engine/renderer/TVXRendererElementProgramHashCode.h"
#include "tests/engine/support/OffscreenGL.h"

namespace {

constexpr int kMaterials = 200;

// 200 different keys: lighting models and switches, up to eight lights of every kind, textured
// diffuse and normal properties.
std::vector<Ref<TVXRendererElementProgramHashCode>> records() {
    static const uint8_t kLightKinds[] = {0x01, 0x02, 0x22, 0x62, 0x03, 0x33, 0x73, 0x04};
    std::vector<Ref<TVXRendererElementProgramHashCode>> out;
    for (int i = 0; i < kMaterials; ++i) {
        Ref<TVXRendererElementProgramHashCode> r = TVXRendererElementProgramHashCodeCreate();
        TVXRendererElementProgramHashCodeCache& c = r->cache;
        const uint32_t defaults[12] = {0x000A, 0x0808, 0x080C, 0x080C, 0x000A, 0x080C,
                                       0x000C, 0x0800, 0x0002, 0x0800, 0x0800, 0x0800};
        for (int p = 0; p < 12; ++p) c.effectSlotsHash[p] = defaults[p];
        c.profileHash = uint16_t(1 + i % 3 | (i / 3 % 2) << 4 | (i / 6 % 2) << 5);
        if (i / 12 % 2) c.effectSlotsHash[2] |= 1 | 2 << 6;
        if (i / 24 % 2) c.effectSlotsHash[7] |= 1 | 2 << 6;
        c.lightsCount = 1 + i % 8;
        for (int l = 0; l < c.lightsCount; ++l) c.lightHashes[l] = kLightKinds[(i + l) % 8];
        c.nodeHash = '-' << 8;
        c.flags = kTVXProgramHashCodeAlphaIsOne | kTVXProgramHashCodeOpaque;
        out.push_back(r);
    }
    return out;
}

// Every repetition compiles the same texts, so Mesa's shader cache would answer all but the first:
// it is turned off before the context is made, when Mesa reads its settings.
bool uncachedShaders() {
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    setenv("MESA_GLSL_CACHE_DISABLE", "true", 1);
    return true;
}

struct Context {
    bool uncached = uncachedShaders();
    vxtest::OffscreenGL gl{8, 8};
    Ref<TVXRendererContext> renderer;
    std::vector<Ref<TVXRendererElementProgramHashCode>> keys = records();
    std::vector<std::pair<Ref<RfString>, Ref<RfString>>> texts;
    bool ready = false;

    Context() {
        if (!gl.ready()) return;
        renderer = TVXRendererContextCreateWithGLContext(gl.context());
        gl.bindDrawable();
        Ref<TVXGLSLCodeFormatter> f = TVXGLSLCodeFormatterCreate();
        for (auto& r : keys) {
            Ref<RfString> v, fr;
            if (!TVXCommonProfileGenerateShaderSources(r.get(), f.get(), &v, &fr)) return;
            texts.emplace_back(v, fr);
        }
        ready = true;
    }
};

Context& context() {
    static Context* c = new Context;  // the GL objects live until the process ends
    return *c;
}

// Builds the program, draws one triangle with it when asked and waits for the pixels, then deletes it.
void build(Context& c, RfStringRef vertex, RfStringRef fragment, benchmark::State& state, bool draw = true) {
    std::string log;
    const uint32_t program = TVXCreateProgramObject(c.renderer.get(), vertex, fragment, &log);
    if (!program) {
        state.SkipWithError(log.c_str());
        return;
    }
    static const float triangle[] = {-1, -1, 0, 3, -1, 0, -1, 3, 0};
    glUseProgram(program);
    const GLint position = glGetAttribLocation(program, "a_position");
    if (draw && position >= 0) {
        glEnableVertexAttribArray(GLuint(position));
        glVertexAttribPointer(GLuint(position), 3, GL_FLOAT, GL_FALSE, 0, triangle);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glDisableVertexAttribArray(GLuint(position));
    }
    uint8_t pixel[4];
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    benchmark::DoNotOptimize(pixel);
    glUseProgram(0);
    glDeleteProgram(program);
}

void generateAndCompile(benchmark::State& state) {
    Context& c = context();
    if (!c.ready) return state.SkipWithError("no OpenGL context");
    for (auto _ : state)
        for (auto& r : c.keys) {
            Ref<TVXFXGLSLProgram> p = TVXCommonProfileProgramCreateWithHashCode(r.get());
            build(c, TVXFXShaderGetSource(TVXFXGLSLProgramGetShader(p.get(), kTVXFXShaderStageVertex)),
                  TVXFXShaderGetSource(TVXFXGLSLProgramGetShader(p.get(), kTVXFXShaderStageFragment)), state);
        }
}

void compileOnly(benchmark::State& state) {
    Context& c = context();
    if (!c.ready) return state.SkipWithError("no OpenGL context");
    for (auto _ : state)
        for (auto& [vertex, fragment] : c.texts) build(c, vertex.get(), fragment.get(), state);
}

void compileWithoutDrawing(benchmark::State& state) {
    Context& c = context();
    if (!c.ready) return state.SkipWithError("no OpenGL context");
    for (auto _ : state)
        for (auto& [vertex, fragment] : c.texts) build(c, vertex.get(), fragment.get(), state, false);
}

void keyTexts(benchmark::State& state) {
    Context& c = context();
    for (auto _ : state)
        for (auto& r : c.keys) benchmark::DoNotOptimize(TVXProgramHashCodeInternKey(&r->cache));
    state.SetItemsProcessed(int64_t(state.iterations()) * kMaterials);
}

}  // namespace

BENCHMARK(generateAndCompile)->Unit(benchmark::kMillisecond);
BENCHMARK(compileOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(compileWithoutDrawing)->Unit(benchmark::kMillisecond);
BENCHMARK(keyTexts)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    benchInitialize(&argc, argv, 3);
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* name : {"generateAndCompile", "compileOnly", "compileWithoutDrawing"}) {
        const BenchSpread s = reporter.spread(name);
        if (s.valid()) std::printf("%s: %.2f ms per program\n", name, s.median / kMaterials);
    }
    const BenchSpread keys = reporter.spread("keyTexts");
    if (keys.valid()) std::printf("keyTexts: %.0f ns per key\n", keys.median * 1e3 / kMaterials);
    reporter.printRatio("first frame of 200 materials: generate + compile / compile alone", "generateAndCompile",
                        "compileOnly");
    benchmark::Shutdown();
    return 0;
}
