// The first frame of a scene of 200 materials on the programmable back end: for each material the
// generated program is written from its hash code and compiled and linked by Mesa, against
// compiling and linking the same 200 texts already written (the compiler's floor), and the cost
// of the key texts alone. Prints milliseconds per program and the ratio.
#include <epoxy/gl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/BenchTimes.h"
#include "engine/fx/TVXCommonProfileProgramGenerator.h"
#include "engine/renderer/TVXRendererContext.h"
#include "engine/renderer/TVXRendererContextPrograms.h"
#include "engine/renderer/TVXRendererElementProgramHashCode.h"
#include "platform/ZGL/ZGL.h"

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

struct Context {
    Ref<ZGLContext> context;
    Ref<TVXRendererContext> renderer;
    std::vector<Ref<TVXRendererElementProgramHashCode>> keys = records();
    std::vector<std::pair<Ref<RfString>, Ref<RfString>>> texts;
    bool ready = false;

    Context() {
        setenv("GALLIUM_DRIVER", "llvmpipe", 0);
        if (ZGLDisplayFailureReason()) return;
        Ref<ZGLPixelFormat> pix;
        const ZGLPixelFormatAttribute none[] = {kZGLPFAListEnd};
        if (ZGLChoosePixelFormat(none, &pix, nullptr) != kZGLNoError || !pix) return;
        if (ZGLCreateContext(pix.get(), nullptr, &context) != kZGLNoError) return;
        ZGLSetCurrentContext(context.get());
        renderer = TVXRendererContextCreateWithGLContext(context.get());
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

void compileAndDelete(Context& c, RfStringRef vertex, RfStringRef fragment, benchmark::State& state) {
    std::string log;
    const uint32_t program = TVXCreateProgramObject(c.renderer.get(), vertex, fragment, &log);
    if (!program) state.SkipWithError(log.c_str());
    glDeleteProgram(program);
}

void generateAndCompile(benchmark::State& state) {
    Context& c = context();
    if (!c.ready) return state.SkipWithError("no OpenGL context");
    for (auto _ : state)
        for (auto& r : c.keys) {
            Ref<TVXFXGLSLProgram> p = TVXCommonProfileProgramCreateWithHashCode(r.get());
            compileAndDelete(c, TVXFXShaderGetSource(TVXFXGLSLProgramGetShader(p.get(), kTVXFXShaderStageVertex)),
                             TVXFXShaderGetSource(TVXFXGLSLProgramGetShader(p.get(), kTVXFXShaderStageFragment)),
                             state);
        }
}

void compileOnly(benchmark::State& state) {
    Context& c = context();
    if (!c.ready) return state.SkipWithError("no OpenGL context");
    for (auto _ : state)
        for (auto& [vertex, fragment] : c.texts) compileAndDelete(c, vertex.get(), fragment.get(), state);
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
BENCHMARK(keyTexts)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    benchInitialize(&argc, argv, 3);
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* name : {"generateAndCompile", "compileOnly"}) {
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
