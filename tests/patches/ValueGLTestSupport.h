#pragma once
// What the OpenGL-facing value patch tests share: a recorder of the immediate-mode and array draw
// calls a frame makes (it swaps the GL entry points for counting ones for its lifetime) and a
// clock the trackball tests set by hand.
#include <array>
#include <vector>

#include "platform/ZGL/ZGL.h"

namespace vxtest {

// One vertex as the grid sends it: texture s, t, then position x, y.
using GridVertex = std::array<float, 4>;

class GLDrawRecorder {
public:
    // Resolves the entry points on `context` (locked) before replacing them, so that nothing
    // rewrites them while the recorder is in place.
    explicit GLDrawRecorder(ZGLContextObj context);
    ~GLDrawRecorder();
    GLDrawRecorder(const GLDrawRecorder&) = delete;
    GLDrawRecorder& operator=(const GLDrawRecorder&) = delete;

    int begins = 0;
    int drawArraysCalls = 0;
    std::vector<GridVertex> immediate;  // glTexCoord2f + glVertex2f pairs between glBegin and glEnd
    std::vector<GridVertex> arrays;     // the client arrays' vertices at each glDrawArrays

private:
    static GLDrawRecorder* current_;
    static void begin(GLenum mode);
    static void texCoord2f(GLfloat s, GLfloat t);
    static void vertex2f(GLfloat x, GLfloat y);
    static void drawArrays(GLenum mode, GLint first, GLsizei count);

    decltype(epoxy_glBegin) savedBegin_;
    decltype(epoxy_glTexCoord2f) savedTexCoord_;
    decltype(epoxy_glVertex2f) savedVertex_;
    decltype(epoxy_glDrawArrays) savedDrawArrays_;
    GLfloat s_ = 0, t_ = 0;
};

inline GLDrawRecorder* GLDrawRecorder::current_ = nullptr;

inline GLDrawRecorder::GLDrawRecorder(ZGLContextObj context) {
    ZGLLockContext(context);
    glBegin(GL_POINTS);
    glTexCoord2f(0, 0);
    glEnd();
    glVertex2f(0, 0);  // outside glBegin: an error, read back below, but the entry point is resolved
    glDrawArrays(GL_POINTS, 0, 0);
    while (glGetError() != GL_NO_ERROR) {
    }
    ZGLUnlockContext(context);
    savedBegin_ = epoxy_glBegin;
    savedTexCoord_ = epoxy_glTexCoord2f;
    savedVertex_ = epoxy_glVertex2f;
    savedDrawArrays_ = epoxy_glDrawArrays;
    current_ = this;
    epoxy_glBegin = begin;
    epoxy_glTexCoord2f = texCoord2f;
    epoxy_glVertex2f = vertex2f;
    epoxy_glDrawArrays = drawArrays;
}

inline GLDrawRecorder::~GLDrawRecorder() {
    epoxy_glBegin = savedBegin_;
    epoxy_glTexCoord2f = savedTexCoord_;
    epoxy_glVertex2f = savedVertex_;
    epoxy_glDrawArrays = savedDrawArrays_;
    current_ = nullptr;
}

inline void GLDrawRecorder::begin(GLenum mode) {
    ++current_->begins;
    current_->savedBegin_(mode);
}

inline void GLDrawRecorder::texCoord2f(GLfloat s, GLfloat t) {
    current_->s_ = s;
    current_->t_ = t;
    current_->savedTexCoord_(s, t);
}

inline void GLDrawRecorder::vertex2f(GLfloat x, GLfloat y) {
    current_->immediate.push_back({current_->s_, current_->t_, x, y});
    current_->savedVertex_(x, y);
}

inline void GLDrawRecorder::drawArrays(GLenum mode, GLint first, GLsizei count) {
    ++current_->drawArraysCalls;
    void *vertices = nullptr, *coordinates = nullptr;
    GLint vStride = 0, tStride = 0;
    glGetPointerv(GL_VERTEX_ARRAY_POINTER, &vertices);
    glGetPointerv(GL_TEXTURE_COORD_ARRAY_POINTER, &coordinates);
    glGetIntegerv(GL_VERTEX_ARRAY_STRIDE, &vStride);
    glGetIntegerv(GL_TEXTURE_COORD_ARRAY_STRIDE, &tStride);
    if (vertices && coordinates && glIsEnabled(GL_VERTEX_ARRAY) && glIsEnabled(GL_TEXTURE_COORD_ARRAY))
        for (GLint i = first; i < first + count; ++i) {
            const auto* v = reinterpret_cast<const float*>(static_cast<const char*>(vertices) + i * vStride);
            const auto* c = reinterpret_cast<const float*>(static_cast<const char*>(coordinates) + i * tStride);
            current_->arrays.push_back({c[0], c[1], v[0], v[1]});
        }
    current_->savedDrawArrays_(mode, first, count);
}

}  // namespace vxtest
