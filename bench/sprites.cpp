// 10,000 sprites drawn by one sprite inside an iterator, against a bare OpenGL loop that draws the
// same 10,000 quads with the same per-quad work (matrix push, transform, four immediate vertices
// with their texture coordinates, pop).
//
// Each side also counts the OpenGL calls of one frame, outside the timed loop: a counting
// forwarder is put in front of the dispatch pointers the frame calls through, and the calls per
// quad are reported beside the times (and by entry point at the end).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "bench/support/BenchTimes.h"
#include "graph/VXMath.h"
#include "patches/visual/VXSprite.h"
#include "render/VXOpenGLContext.h"
#include "render/VXRenderer.h"
#include "render/VXZGLContext.h"
#include "runtime/VXIteratorPatch.h"

namespace {

constexpr int kSize = 256, kSprites = 10000;

// Calls per entry point while the hooks are in.
std::map<std::string, uint64_t>& glCalls() {
    static std::map<std::string, uint64_t> calls;
    return calls;
}

template <auto* Pointer, class F = std::remove_pointer_t<decltype(Pointer)>>
struct GLHook;

template <auto* Pointer, class R, class... A>
struct GLHook<Pointer, R (*)(A...)> {
    static inline R (*real)(A...) = nullptr;
    static inline uint64_t* count = nullptr;
    static R call(A... a) {
        ++*count;
        return real(a...);
    }
    static void install(const char* name) {
        count = &glCalls()[name];
        real = *Pointer;
        *Pointer = &call;
    }
    static void remove() { *Pointer = real; }
};

struct GLHookEntry {
    void (*install)(const char*);
    void (*remove)();
    const char* name;
};

#define VX_GL_HOOK(f) \
    GLHookEntry { &GLHook<&epoxy_##f>::install, &GLHook<&epoxy_##f>::remove, #f }

// The entry points a frame of either side may reach: drawing, matrices, state sets and queries,
// textures, framebuffers, clears and flushes.
const GLHookEntry kGLHooks[] = {
    VX_GL_HOOK(glActiveTexture),
    VX_GL_HOOK(glAlphaFunc),
    VX_GL_HOOK(glBegin),
    VX_GL_HOOK(glBindBuffer),
    VX_GL_HOOK(glBindFramebuffer),
    VX_GL_HOOK(glBindRenderbuffer),
    VX_GL_HOOK(glBindTexture),
    VX_GL_HOOK(glBlendFunc),
    VX_GL_HOOK(glCallList),
    VX_GL_HOOK(glClear),
    VX_GL_HOOK(glClearColor),
    VX_GL_HOOK(glClearDepth),
    VX_GL_HOOK(glClientActiveTexture),
    VX_GL_HOOK(glColor4f),
    VX_GL_HOOK(glColor4fv),
    VX_GL_HOOK(glCullFace),
    VX_GL_HOOK(glDepthFunc),
    VX_GL_HOOK(glDepthMask),
    VX_GL_HOOK(glDisable),
    VX_GL_HOOK(glDisableClientState),
    VX_GL_HOOK(glDrawArrays),
    VX_GL_HOOK(glEnable),
    VX_GL_HOOK(glEnableClientState),
    VX_GL_HOOK(glEnd),
    VX_GL_HOOK(glFinish),
    VX_GL_HOOK(glFlush),
    VX_GL_HOOK(glFrontFace),
    VX_GL_HOOK(glGetBooleanv),
    VX_GL_HOOK(glGetDoublev),
    VX_GL_HOOK(glGetError),
    VX_GL_HOOK(glGetFloatv),
    VX_GL_HOOK(glGetIntegerv),
    VX_GL_HOOK(glIsEnabled),
    VX_GL_HOOK(glLoadIdentity),
    VX_GL_HOOK(glLoadMatrixd),
    VX_GL_HOOK(glMatrixMode),
    VX_GL_HOOK(glMultMatrixd),
    VX_GL_HOOK(glMultiTexCoord2d),
    VX_GL_HOOK(glMultiTexCoord2f),
    VX_GL_HOOK(glNormal3f),
    VX_GL_HOOK(glOrtho),
    VX_GL_HOOK(glPixelStorei),
    VX_GL_HOOK(glPopMatrix),
    VX_GL_HOOK(glPushMatrix),
    VX_GL_HOOK(glReadPixels),
    VX_GL_HOOK(glScissor),
    VX_GL_HOOK(glTexCoord2d),
    VX_GL_HOOK(glTexCoord2f),
    VX_GL_HOOK(glTexCoordPointer),
    VX_GL_HOOK(glTexEnvi),
    VX_GL_HOOK(glTexParameteri),
    VX_GL_HOOK(glVertex2d),
    VX_GL_HOOK(glVertex2f),
    VX_GL_HOOK(glVertexPointer),
    VX_GL_HOOK(glViewport),
};

#undef VX_GL_HOOK

// Runs `frame` once with every counted entry point hooked and answers the calls per quad; the
// calls by entry point are kept in `byName`, per quad.
template <class Frame>
double countGLCalls(ZGLContextObj c, Frame frame, std::map<std::string, double>* byName) {
    glCalls().clear();
    ZGLLockContext(c);  // the dispatch pointers follow the current context: resolve them here
    for (const GLHookEntry& h : kGLHooks) h.install(h.name);
    frame();
    for (const GLHookEntry& h : kGLHooks) h.remove();
    ZGLUnlockContext(c);
    uint64_t total = 0;
    for (const auto& [name, n] : glCalls()) {
        total += n;
        if (n) (*byName)[name] = double(n) / kSprites;
    }
    return double(total) / kSprites;
}

std::map<std::string, double>& spriteCalls() {
    static std::map<std::string, double> calls;
    return calls;
}
std::map<std::string, double>& bareCalls() {
    static std::map<std::string, double> calls;
    return calls;
}

struct Scene {
    Ref<VXPatch> root;
    Ref<VXRenderer> renderer;
    VXSprite* sprite = nullptr;
};

Scene makeScene() {
    Scene s;
    s.root = GFNode::make<VXPatch>();
    Ref<VXIterator> iterator = GFNode::make<VXIterator>();
    iterator->inputCount->setIndexValue(kSprites);
    s.root->addSubpatch(iterator.get());
    Ref<VXSprite> sprite = GFNode::make<VXSprite>();
    sprite->inputWidth->setDoubleValue(0.05);
    sprite->inputHeight->setDoubleValue(0.05);
    sprite->inputColor->setRGBA(1, 0.5, 0, 1);
    iterator->addSubpatch(sprite.get());
    s.sprite = sprite.get();
    s.renderer = VXRenderer::makeOffScreenWithPixelFormat(nullptr, kSize, kSize, nullptr, s.root.get());
    return s;
}

void finish(VXRenderer* r) {
    ZGLContextObj c = r->renderingContext()->openGLContext()->ZGLContext();
    ZGLLockContext(c);
    glFinish();
    ZGLUnlockContext(c);
}

// The timed frames of either side, kept out of line so that a profiler can collect them alone
// (the first frame and the counted one make the driver's programs and the engine's plans).
[[gnu::noinline]] void timedSpriteFrame(Scene& s, double t) {
    s.renderer->renderAtTime(t, nullptr);
    finish(s.renderer.get());
}

void BM_SpritesInIterator(benchmark::State& state) {
    Scene s = makeScene();
    if (!s.renderer) return state.SkipWithError("no off-screen renderer");
    double t = 0;
    s.renderer->renderAtTime(t, nullptr);
    finish(s.renderer.get());
    ZGLContextObj c = s.renderer->renderingContext()->openGLContext()->ZGLContext();
    spriteCalls().clear();
    state.counters["gl_calls_per_sprite"] = countGLCalls(
        c,
        [&] {
            s.renderer->renderAtTime(t += 1, nullptr);
            glFinish();
        },
        &spriteCalls());
    for (auto _ : state) timedSpriteFrame(s, t += 1);
    state.SetItemsProcessed(int64_t(state.iterations()) * kSprites);
}

// One frame of the bare loop; the context is locked. It rasterizes under the sprite's own state
// (blending over with the alpha test, depth test with less-or-equal), so both sides leave the same
// fragment work to the driver.
void bareFrame() {
    const GLfloat hw = 0.025f, hh = 0.025f;
    const GLfloat vertices[8] = {-hw, hh, -hw, -hh, hw, hh, hw, -hh};
    const GLfloat texCoords[8] = {0, 1, 0, 0, 1, 1, 1, 0};
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GREATER, 0.01f);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glColor4f(1, 0.5f, 0, 1);
    for (int i = 0; i < kSprites; ++i) {
        VXMatrix m;
        VXGLMakeTransformationMatrix(&m, 0, 0, 0, 0, 0, 0);
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        glMultMatrixd(m.m);
        glNormal3f(0, 0, 1);
        glBegin(GL_TRIANGLE_STRIP);
        for (int k = 0; k < 4; ++k) {
            glTexCoord2f(texCoords[2 * k], texCoords[2 * k + 1]);
            glVertex2f(vertices[2 * k], vertices[2 * k + 1]);
        }
        glEnd();
        glPopMatrix();
    }
    glDepthFunc(GL_LESS);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_BLEND);
    glFinish();
}

[[gnu::noinline]] void timedBareFrame(ZGLContextObj c) {
    ZGLLockContext(c);
    bareFrame();
    ZGLUnlockContext(c);
}

void BM_SpritesBareGL(benchmark::State& state) {
    Scene s = makeScene();
    if (!s.renderer) return state.SkipWithError("no off-screen renderer");
    ZGLContextObj c = s.renderer->renderingContext()->openGLContext()->ZGLContext();
    ZGLLockContext(c);
    bareFrame();
    ZGLUnlockContext(c);
    bareCalls().clear();
    state.counters["gl_calls_per_sprite"] = countGLCalls(c, bareFrame, &bareCalls());
    for (auto _ : state) timedBareFrame(c);
    state.SetItemsProcessed(int64_t(state.iterations()) * kSprites);
}

BENCHMARK(BM_SpritesInIterator)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpritesBareGL)->Unit(benchmark::kMillisecond);

// The frame's time runs partly on the driver's rasterizing threads, which a loaded machine delays
// unevenly; the calling thread's processor time measures the work of each side alone. This
// reporter keeps it per repetition beside the wall times.
class SpriteTimesReporter : public BenchTimesReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                cpu.samples[r.benchmark_name()].push_back(r.GetAdjustedCPUTime());
        BenchTimesReporter::ReportRuns(runs);
    }
    BenchTimesReporter cpu;  // holds the processor times only
};

}  // namespace

int main(int argc, char** argv) {
    benchInitialize(&argc, argv);
    SpriteTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("10,000 sprites, iterator / bare GL loop", "BM_SpritesInIterator", "BM_SpritesBareGL",
                        " (goal <= 1.1)");
    reporter.cpu.printRatio("10,000 sprites, calling thread's processor time, iterator / bare GL loop",
                            "BM_SpritesInIterator", "BM_SpritesBareGL");
    std::map<std::string, std::pair<double, double>> rows;
    for (const auto& [name, n] : spriteCalls()) rows[name].first = n;
    for (const auto& [name, n] : bareCalls()) rows[name].second = n;
    if (!rows.empty()) std::printf("OpenGL calls per quad in one frame: iterator / bare GL loop\n");
    for (const auto& [name, n] : rows) std::printf("  %-22s %9.4f %9.4f\n", name.c_str(), n.first, n.second);
    benchmark::Shutdown();
    return 0;
}
