#pragma once
// What the OpenGL-facing value patch tests share: a recorder of the immediate-mode and array draw
// calls a frame makes (it swaps the GL entry points for counting ones for its lifetime) and a
// clock the trackball tests set by hand.
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "graph/VXColor.h"
#include "image/VXImage.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXPixelFormat.h"
#include "image/VXRegion.h"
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

// A provider that computes its pixels from their place, finite (a rectangle) or infinite, in
// 8-bit or float formats, stored flipped or not, and counts the buffers asked of it.
class PatternProvider final : public VXImageProvider {
public:
    using Pattern = std::function<std::array<float, 4>(int64_t x, int64_t y)>;
    PatternProvider(Pattern pattern, std::optional<DyRect> domain, bool floats = false, bool flipped = false)
        : pattern_(std::move(pattern)), domain_(domain), floats_(floats), flipped_(flipped) {}

    Ref<VXRegion> domainOfDefinition() const override {
        return domain_ ? VXRegion::regionWithRect(*domain_) : VXRegion::infiniteRegion();
    }
    DyColorSpace* colorSpace() const override { return VXGetIndexedColorSpace(2); }
    bool hasAlpha() const override { return true; }
    bool supportsColorMatching() const override { return true; }
    // Pixels come in the provider's own space: the manager applies an image's transformation.
    bool supportsTransformation() const override { return false; }
    VXPixelFormat* nativePixelFormat() const override {
        return floats_ ? VXPixelFormat::pixelFormatRGBAf() : VXPixelFormat::pixelFormatRGBA8();
    }
    std::vector<VXPixelFormat*> supportedPixelBufferFormatsForManager(VXImageManager*) const override {
        return {VXPixelFormat::pixelFormatBGRA8(), VXPixelFormat::pixelFormatRGBA8(),
                VXPixelFormat::pixelFormatRGBAf()};
    }
    Ref<VXImagePixelBuffer> createPixelBufferForManager(VXImageManager*, VXPixelFormat* format,
                                                        const VXAffineTransform*, const DyRect& bounds,
                                                        DyColorSpace* space, const KsDictionary*) override {
        ++requests;
        asked.push_back(bounds);
        spaces.push_back(space);
        auto w = uint64_t(bounds.size.width), h = uint64_t(bounds.size.height);
        if (largest) {
            w = std::min(w, largest);
            h = std::min(h, largest);
        }
        Ref<VXImagePixelBuffer> b = VXImagePixelBuffer::makeWithFormat(format, w, h, nullptr);
        if (!b || !b->beginUpdatePixels(flipped_, space)) return nullptr;
        const bool isFloat = format == VXPixelFormat::pixelFormatRGBAf();
        const bool bgra = format == VXPixelFormat::pixelFormatBGRA8();
        for (uint64_t y = 0; y < h; ++y) {
            auto* row = static_cast<uint8_t*>(b->baseAddressForSkippedRows(flipped_ ? y : h - 1 - y, 0));
            for (uint64_t x = 0; x < w; ++x) {
                std::array<float, 4> c =
                    pattern_(int64_t(bounds.origin.x) + int64_t(x), int64_t(bounds.origin.y) + int64_t(y));
                if (isFloat) {
                    std::memcpy(row + 16 * x, c.data(), 16);
                    continue;
                }
                auto byte = [](float v) { return uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
                uint8_t* p = row + 4 * x;
                p[0] = byte(bgra ? c[2] : c[0]);
                p[1] = byte(c[1]);
                p[2] = byte(bgra ? c[0] : c[2]);
                p[3] = byte(c[3]);
            }
        }
        b->endUpdatePixels();
        return b;
    }

    int requests = 0;
    std::vector<DyRect> asked;
    std::vector<DyColorSpace*> spaces;
    uint64_t largest = 0;  // when set, buffers are at most this wide and high, whatever was asked

private:
    Pattern pattern_;
    std::optional<DyRect> domain_;
    bool floats_, flipped_;
};

inline Ref<VXImage> patternImage(PatternProvider::Pattern pattern, std::optional<DyRect> domain, bool floats = false,
                                 bool flipped = false, Ref<PatternProvider>* provider = nullptr) {
    Ref<PatternProvider> p =
        Ref<PatternProvider>::adopt(new PatternProvider(std::move(pattern), domain, floats, flipped));
    if (provider) *provider = p;
    return VXImage::makeWithProvider(p.get(), nullptr);
}

}  // namespace vxtest
