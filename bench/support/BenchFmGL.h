#pragma once
// An off-screen OpenGL context for the filter-layer benchmarks: a patterned RGBA8 texture of the
// drawable's size, the benchmark's hand-written pass (a full-screen quad's texture coordinates in
// `uv`, its fragment shader given), and the filter layer's context on the same OpenGL context.
#include <vector>

#include "platform/Fm/FmContext.h"
#include "platform/ZGL/ZGL.h"

struct BenchFmGL {
    Ref<ZGLPixelFormat> pix;
    Ref<ZGLContext> context;
    GLuint texture = 0;
    GLuint program = 0;
    Ref<FmContext> fm;  // null when no context could be made
};

inline BenchFmGL benchFmGLMake(int width, int height, const char* fragmentShader) {
    BenchFmGL made;
    ZGLPixelFormatAttribute none[] = {kZGLPFAListEnd};
    GLint n = 0;
    if (ZGLChoosePixelFormat(none, &made.pix, &n) != kZGLNoError || !made.pix) return made;
    if (ZGLCreateContext(made.pix.get(), nullptr, &made.context) != kZGLNoError) return made;
    ZGLLockContext(made.context.get());
    ZGLSetOffScreenDrawable(made.context.get(), width, height);
    std::vector<uint8_t> px(size_t(width) * height * 4);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t((i % 4 == 3) ? 255 : (i * 7) % 251);
    glGenTextures(1, &made.texture);
    glBindTexture(GL_TEXTURE_2D, made.texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    const char* vs =
        "#version 120\nvarying vec2 uv; void main() { uv = gl_MultiTexCoord0.xy; gl_Position = gl_Vertex; }";
    GLuint v = glCreateShader(GL_VERTEX_SHADER), f = glCreateShader(GL_FRAGMENT_SHADER);
    glShaderSource(v, 1, &vs, nullptr);
    glShaderSource(f, 1, &fragmentShader, nullptr);
    glCompileShader(v);
    glCompileShader(f);
    made.program = glCreateProgram();
    glAttachShader(made.program, v);
    glAttachShader(made.program, f);
    glLinkProgram(made.program);
    ZGLUnlockContext(made.context.get());
    made.fm = FmContext::makeWithZGLContext(made.context.get(), made.pix.get(), nullptr);
    return made;
}
