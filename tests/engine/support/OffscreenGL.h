#pragma once
// An OpenGL context of the engine's tests: surfaceless EGL on Mesa's software rasteriser, with an
// off-screen drawable (a framebuffer object) of a given size, locked (current) on the creating
// thread for the life of the object, and read back as RGBA8 pixels.
//
//     OffscreenGL gl(8, 8);
//     ASSERT_TRUE(gl.ready()) << gl.failure();
//     ...draw...
//     EXPECT_EQ(gl.pixel(4, 4), rgba(255, 0, 0, 255));

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ZGL/ZGL.h"

namespace vxtest {

// A pixel as read back: red in the low byte, alpha in the high one.
constexpr uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | g << 8 | b << 16 | a << 24; }

class OffscreenGL {
public:
    // A context sharing objects with `share` when given, with a depth buffer; its pixel format asks
    // for `samples` samples when above 0 (what the engine reads to call the drawable multisampled).
    explicit OffscreenGL(GLsizei width = 16, GLsizei height = 16, ZGLContextObj share = nullptr, int samples = 0);
    ~OffscreenGL();
    OffscreenGL(const OffscreenGL&) = delete;
    OffscreenGL& operator=(const OffscreenGL&) = delete;

    bool ready() const { return failure_.empty(); }
    // Why the context could not be made (empty when it was).
    const std::string& failure() const { return failure_; }
    ZGLContextObj context() const { return context_.get(); }
    GLsizei width() const { return width_; }
    GLsizei height() const { return height_; }

    // Binds the drawable's framebuffer and sets the viewport to all of it.
    void bindDrawable() const;
    void clear(float r, float g, float b, float a) const;
    // Every pixel of the drawable, bottom row first; the pack state is left as found.
    std::vector<uint32_t> readPixels() const;
    uint32_t pixel(GLint x, GLint y) const;
    // The first OpenGL error since the last call (GL_NO_ERROR when none).
    static GLenum takeError();

private:
    Ref<ZGLContext> context_;
    GLsizei width_;
    GLsizei height_;
    bool locked_ = false;
    std::string failure_;
};

// Whether two pixels differ by at most `tolerance` in every channel.
bool pixelsNear(uint32_t a, uint32_t b, int tolerance = 2);
// "rgba(r, g, b, a)" for failure messages.
std::string pixelText(uint32_t pixel);

}  // namespace vxtest
