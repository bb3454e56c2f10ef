// A GLSL shader patch with 50 float uniforms around one small sprite: a frame where one uniform
// port changed, against a frame where all 50 changed, against the bare OpenGL calls of the first
// case (use the program, send one uniform, draw the quad, put the program back).
#include <benchmark/benchmark.h>

#include <string>

#include "patches/programmable/VXGLSLShader.h"
#include "patches/visual/VXSprite.h"
#include "render/VXOpenGLContext.h"
#include "render/VXRenderer.h"
#include "render/VXZGLContext.h"
#include "runtime/VXScalarPorts.h"

namespace {

// Times frames of a shader patch whose fragment code sums 50 uniforms, and raw OpenGL calls that
// use the same program. makeScene builds the patch tree and an off-screen renderer, and each
// benchmark renders one frame before its loop so that first-frame work is not measured. Each timed
// pass ends in glFinish, so the time covers the GPU's work and not just the queuing of commands.
constexpr int kSize = 16, kUniforms = 50;

// shader is a plain pointer that relies on root to keep the patch alive, so the two must stay
// together.
struct Scene {
    Ref<VXPatch> root;
    Ref<VXRenderer> renderer;
    VXGLSLShader* shader = nullptr;
};

Scene makeScene() {
    std::string fragment, sum = "0.0";
    // Each uniform is added into the colour because a GLSL compiler may drop unused ones. Two
    // uniforms would give 0.0 + u0 + u1.
    for (int i = 0; i < kUniforms; ++i) {
        fragment += "uniform float u" + std::to_string(i) + ";\n";
        sum += " + u" + std::to_string(i);
    }
    fragment += "void main() { gl_FragColor = vec4(" + sum + "); }\n";
    Scene s;
    s.root = GFNode::make<VXPatch>();
    Ref<VXGLSLShader> shader = GFNode::make<VXGLSLShader>();
    shader->setSource(fragment, "fragmentShader");
    s.root->addSubpatch(shader.get());
    Ref<VXSprite> sprite = GFNode::make<VXSprite>();
    // The sprite goes inside the shader patch, not beside it under root, so that the shader
    // applies to it.
    shader->addSubpatch(sprite.get());
    s.shader = shader.get();
    s.renderer = VXRenderer::makeOffScreenWithPixelFormat(nullptr, kSize, kSize, nullptr, s.root.get());
    return s;
}

ZGLContextObj platformOf(VXRenderer* r) { return r->renderingContext()->openGLContext()->ZGLContext(); }

void finish(VXRenderer* r) {
    ZGLLockContext(platformOf(r));
    glFinish();
    ZGLUnlockContext(platformOf(r));
}

void frames(benchmark::State& state, int changed) {
    Scene s = makeScene();
    if (!s.renderer || !s.shader->isShaderValid()) return state.SkipWithError("no shader on an off-screen renderer");
    double t = 0;
    s.renderer->renderAtTime(t, nullptr);
    finish(s.renderer.get());
    for (auto _ : state) {
        // Port values follow the time, so each frame sends new ones: 0.001, then 0.002.
        t += 1;
        for (int i = 0; i < changed; ++i)
            static_cast<VXNumberPort*>(s.shader->portForKey("u" + std::to_string(i)))->setDoubleValue(t * 1e-3);
        s.renderer->renderAtTime(t, nullptr);
        finish(s.renderer.get());
    }
}

void BM_ShaderOneUniformChanged(benchmark::State& state) { frames(state, 1); }
void BM_ShaderAllUniformsChanged(benchmark::State& state) { frames(state, kUniforms); }

void BM_ShaderBareGL(benchmark::State& state) {
    Scene s = makeScene();
    if (!s.renderer || !s.shader->isShaderValid()) return state.SkipWithError("no shader on an off-screen renderer");
    s.renderer->renderAtTime(0, nullptr);
    ZGLContextObj c = platformOf(s.renderer.get());
    const GLuint program = s.shader->program();
    ZGLLockContext(c);
    // Looked up once so that the loop pays only for sending the value.
    const GLint location = glGetUniformLocation(program, "u0");
    ZGLUnlockContext(c);
    // Strip order: top left, bottom left, top right, bottom right. OpenGL reads this client memory
    // at draw time, so it must outlive the loop.
    const GLfloat vertices[8] = {-0.5f, 0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f, -0.5f};
    float v = 0;
    for (auto _ : state) {
        ZGLLockContext(c);
        // Reading the current program and putting it back is part of the measured cost.
        GLint saved = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &saved);
        glUseProgram(program);
        glUniform1f(location, v += 1e-3f);
        glEnableClientState(GL_VERTEX_ARRAY);
        glVertexPointer(2, GL_FLOAT, 0, vertices);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glDisableClientState(GL_VERTEX_ARRAY);
        glUseProgram(GLuint(saved));
        glFinish();
        ZGLUnlockContext(c);
    }
}

}  // namespace

BENCHMARK(BM_ShaderOneUniformChanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShaderAllUniformsChanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShaderBareGL)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
