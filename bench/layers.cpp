// A 200-layer tree composited per frame by the layer renderer against the same coloured quads drawn
// by hand in immediate mode.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/support/BenchTimes.h"

#include "platform/Ly/LyRenderer.h"
#include "platform/Ly/LyTransaction.h"

namespace {

// The same picture is drawn two ways into one off-screen context: by LyRenderer from a layer tree,
// and by immediate-mode quads from a list. Scene builds tree and list side by side in one loop, so
// they hold the same rectangles and colours in the same order. Both benchmarks share that scene,
// hold its context lock for the whole run and end each frame with glFinish. main prints the
// renderer's time over the hand-drawn one.
constexpr int kW = 640, kH = 480, kLayers = 200;

// The colour is kept without its alpha multiplied in; BM_QuadsByHand does that when it draws.
struct Quad {
    DyRect rect;
    double rgba[4];
};

struct Scene {
    Ref<ZGLContext> ctx;
    Ref<LyLayer> root;
    Ref<LyRenderer> renderer;
    std::vector<Quad> quads;
    // Any failure returns early and leaves renderer null, which is what the benchmarks test.
    Scene() {
        const ZGLPixelFormatAttribute attribs[] = {kZGLPFAColorSize, ZGLPixelFormatAttribute(32), kZGLPFAListEnd};
        Ref<ZGLPixelFormat> pix;
        GLint n = 0;
        if (ZGLChoosePixelFormat(attribs, &pix, &n) != kZGLNoError || !pix) return;
        if (ZGLCreateContext(pix.get(), nullptr, &ctx) != kZGLNoError) return;
        ZGLLockContext(ctx.get());
        ZGLSetOffScreenDrawable(ctx.get(), kW, kH);
        glBindFramebuffer(GL_FRAMEBUFFER, ZGLDrawableFramebuffer(ctx.get()));
        glViewport(0, 0, kW, kH);
        ZGLUnlockContext(ctx.get());
        root = LyLayer::layer();
        root->setFrame(DyRectMake(0, 0, kW, kH));
        root->setBackgroundColor(DyColor::makeRGB(0, 0, 0, 1));
        // The root's opaque black background gets a quad too, so the list has 201 entries. It
        // comes first because the others are drawn over it.
        quads.push_back({DyRectMake(0, 0, kW, kH), {0, 0, 0, 1}});
        for (int i = 0; i < kLayers; ++i) {
            Ref<LyLayer> l = LyLayer::layer();
            // The remainders keep each 32 × 32 square inside the target: x is at most 607. Layer
            // 20 lands at 740 % 608 = 132 and 1060 % 448 = 164.
            DyRect r = DyRectMake((i * 37) % (kW - 32), (i * 53) % (kH - 32), 32, 32);
            // With alpha 0.75 overlapping squares show through each other, so the drawing order
            // affects the picture.
            double c[4] = {(i % 7) / 7.0, (i % 5) / 5.0, (i % 3) / 3.0, 0.75};
            l->setFrame(r);
            l->setBackgroundColor(DyColor::makeRGB(c[0], c[1], c[2], c[3]));
            root->addSublayer(l.get());
            quads.push_back({r, {c[0], c[1], c[2], c[3]}});
        }
        LyTransaction::flush();
        renderer = LyRenderer::rendererWithZGLContext(ctx.get());
        renderer->setLayer(root.get());
        renderer->setBounds(DyRectMake(0, 0, kW, kH));
    }
};

// Built on first use, before either timed loop starts.
Scene& scene() {
    static Scene s;
    return s;
}

void BM_LayerRenderer(benchmark::State& state) {
    Scene& s = scene();
    if (!s.renderer) return state.SkipWithError(ZGLDisplayFailureReason() ? ZGLDisplayFailureReason() : "no context");
    ZGLLockContext(s.ctx.get());
    double t = 1000;
    for (auto _ : state) {
        s.renderer->beginFrameAtTime(t += 1.0 / 60);
        // The tree doesn't change between frames, so the whole area is marked as needing an update
        // to have it drawn again each time.
        s.renderer->addUpdateRect(DyRectMake(0, 0, kW, kH));
        s.renderer->render();
        s.renderer->endFrame();
        glFinish();
    }
    ZGLUnlockContext(s.ctx.get());
}

void BM_QuadsByHand(benchmark::State& state) {
    Scene& s = scene();
    if (!s.renderer) return state.SkipWithError("no context");
    ZGLLockContext(s.ctx.get());
    for (auto _ : state) {
        // Matrices and blending are set in every frame, so their cost counts and nothing depends
        // on the state the layer renderer left.
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, kW, 0, kH, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        for (const Quad& q : s.quads) {
            double a = q.rgba[3];
            // GL_ONE as the source factor expects colour already multiplied by alpha: 0.8 at alpha
            // 0.75 is sent as 0.6.
            glColor4d(q.rgba[0] * a, q.rgba[1] * a, q.rgba[2] * a, a);
            glBegin(GL_QUADS);
            glVertex2d(q.rect.origin.x, q.rect.origin.y);
            glVertex2d(q.rect.origin.x + q.rect.size.width, q.rect.origin.y);
            glVertex2d(q.rect.origin.x + q.rect.size.width, q.rect.origin.y + q.rect.size.height);
            glVertex2d(q.rect.origin.x, q.rect.origin.y + q.rect.size.height);
            glEnd();
        }
        glFinish();
    }
    ZGLUnlockContext(s.ctx.get());
}

}  // namespace

BENCHMARK(BM_LayerRenderer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QuadsByHand)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    benchInitialize(&argc, argv);
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("\n200-layer frame, layer renderer / quads by hand", "BM_LayerRenderer", "BM_QuadsByHand", "");
    benchmark::Shutdown();
    return 0;
}
