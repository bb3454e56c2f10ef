// 10,000 sprites drawn by one sprite inside an iterator, against a bare OpenGL loop that draws the
// same 10,000 quads with the same per-quad work (matrix push, transform, client arrays, pop).
#include <benchmark/benchmark.h>

#include "bench/support/BenchTimes.h"
#include "patches/visual/VXSprite.h"
#include "render/VXRender.h"
#include "runtime/VXIteratorPatch.h"

namespace {

constexpr int kSize = 256, kSprites = 10000;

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

void BM_SpritesInIterator(benchmark::State& state) {
    Scene s = makeScene();
    if (!s.renderer) return state.SkipWithError("no off-screen renderer");
    double t = 0;
    s.renderer->renderAtTime(t, nullptr);
    finish(s.renderer.get());
    for (auto _ : state) {
        s.renderer->renderAtTime(t += 1, nullptr);
        finish(s.renderer.get());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSprites);
}

void BM_SpritesBareGL(benchmark::State& state) {
    Scene s = makeScene();
    if (!s.renderer) return state.SkipWithError("no off-screen renderer");
    ZGLContextObj c = s.renderer->renderingContext()->openGLContext()->ZGLContext();
    const GLfloat hw = 0.025f, hh = 0.025f;
    const GLfloat vertices[8] = {-hw, hh, -hw, -hh, hw, hh, hw, -hh};
    const GLfloat texCoords[8] = {0, 1, 0, 0, 1, 1, 1, 0};
    for (auto _ : state) {
        ZGLLockContext(c);
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        glEnable(GL_DEPTH_TEST);
        glColor4f(1, 0.5f, 0, 1);
        for (int i = 0; i < kSprites; ++i) {
            VXMatrix m;
            VXGLMakeTransformationMatrix(&m, 0, 0, 0, 0, 0, 0);
            glMatrixMode(GL_MODELVIEW);
            glPushMatrix();
            glMultMatrixd(m.m);
            glNormal3f(0, 0, 1);
            glEnableClientState(GL_VERTEX_ARRAY);
            glVertexPointer(2, GL_FLOAT, 0, vertices);
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
            glTexCoordPointer(2, GL_FLOAT, 0, texCoords);
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
            glDisableClientState(GL_TEXTURE_COORD_ARRAY);
            glDisableClientState(GL_VERTEX_ARRAY);
            glPopMatrix();
        }
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_BLEND);
        glFinish();
        ZGLUnlockContext(c);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSprites);
}

BENCHMARK(BM_SpritesInIterator)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpritesBareGL)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchInitialize(&argc, argv);
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("10,000 sprites, iterator / bare GL loop", "BM_SpritesInIterator", "BM_SpritesBareGL",
                        " (goal <= 1.2)");
    benchmark::Shutdown();
    return 0;
}
