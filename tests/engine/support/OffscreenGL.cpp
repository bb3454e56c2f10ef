/*
 * Makes an OpenGL context that draws into a framebuffer and copies the pixels back to memory. The
 * constructor goes step by step, from pixel format to context, lock and drawable, and stops at the
 * first failure with a reason; an empty reason is what counts as ready. Drawing and reading look
 * the framebuffer up through the context each time, and need that context to be current.
 */
#include "tests/engine/support/OffscreenGL.h"

#include <cstdlib>
#include <vector>

namespace vxtest {

OffscreenGL::OffscreenGL(GLsizei width, GLsizei height, ZGLContextObj share, int samples)
    : width_(width), height_(height) {
    // The final 0 keeps a driver already chosen in the environment.
    setenv("GALLIUM_DRIVER", "llvmpipe", 0);
    if (const char* reason = ZGLDisplayFailureReason()) {
        failure_ = std::string("OpenGL through EGL is not available: ") + reason;
        return;
    }
    std::vector<ZGLPixelFormatAttribute> attribs = {kZGLPFAColorSize, ZGLPixelFormatAttribute(32), kZGLPFADepthSize,
                                                    ZGLPixelFormatAttribute(24)};
    if (samples > 0) attribs.insert(attribs.end(), {kZGLPFASamples, ZGLPixelFormatAttribute(samples)});
    // The end marker closes the list of pairs, so the optional samples pair has to go in before
    // it.
    attribs.push_back(kZGLPFAListEnd);
    Ref<ZGLPixelFormat> pix;
    // A missing format counts as a failure even when no error is reported.
    if (ZGLError e = ZGLChoosePixelFormat(attribs.data(), &pix, nullptr); e != kZGLNoError || !pix) {
        failure_ = std::string("no pixel format: ") + ZGLErrorString(e);
        return;
    }
    if (ZGLError e = ZGLCreateContext(pix.get(), share, &context_); e != kZGLNoError) {
        failure_ = std::string("no context: ") + ZGLErrorString(e);
        return;
    }
    if (ZGLError e = ZGLLockContext(context_.get()); e != kZGLNoError) {
        failure_ = std::string("the context cannot be made current: ") + ZGLErrorString(e);
        return;
    }
    // Set only once the lock is held, since the destructor unlocks on this flag alone.
    locked_ = true;
    if (ZGLError e = ZGLSetOffScreenDrawable(context_.get(), width, height); e != kZGLNoError) {
        failure_ = std::string("no off-screen drawable: ") + ZGLErrorString(e);
        return;
    }
    bindDrawable();
    // Drops errors raised during set-up, so that a test's first check sees only its own.
    takeError();
}

OffscreenGL::~OffscreenGL() {
    if (locked_) ZGLUnlockContext(context_.get());
}

void OffscreenGL::bindDrawable() const {
    glBindFramebuffer(GL_FRAMEBUFFER, ZGLDrawableFramebuffer(context_.get()));
    glViewport(0, 0, width_, height_);
}

// Leaves the drawable bound and the viewport at full size, so a smaller viewport must be set
// afterwards. A scissor left enabled limits the clear.
void OffscreenGL::clear(float r, float g, float b, float a) const {
    bindDrawable();
    glClearColor(r, g, b, a);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

std::vector<uint32_t> OffscreenGL::readPixels() const {
    std::vector<uint32_t> out(size_t(width_) * size_t(height_));
    GLint readFramebuffer = 0, packAlignment = 0, packRowLength = 0, packBuffer = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
    glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &packRowLength);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, ZGLDrawableFramebuffer(context_.get()));
    // With a pack buffer bound, glReadPixels would take the pointer as an offset into that buffer.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    // Rows of 4-byte pixels need no padding at alignment 4, and row length 0 means the width read,
    // so the rows fill `out` exactly.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glFinish();
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);
    glPixelStorei(GL_PACK_ROW_LENGTH, packRowLength);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(packBuffer));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(readFramebuffer));
    return out;
}

// Reads the whole drawable for each pixel; use `readPixels` for many. Outside the drawable the
// result is 0, the same as transparent black.
uint32_t OffscreenGL::pixel(GLint x, GLint y) const {
    std::vector<uint32_t> all = readPixels();
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    return all[size_t(y) * size_t(width_) + size_t(x)];
}

GLenum OffscreenGL::takeError() {
    GLenum first = glGetError();
    // OpenGL may hold several error flags at once, so the rest are drained and cannot surface in a
    // later check.
    while (glGetError() != GL_NO_ERROR) {
    }
    return first;
}

bool pixelsNear(uint32_t a, uint32_t b, int tolerance) {
    // Compares byte by byte as signed numbers, so 127 against 128 differs by 1 in either order.
    for (int shift = 0; shift < 32; shift += 8)
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
    return true;
}

std::string pixelText(uint32_t p) {
    return "rgba(" + std::to_string(p & 0xFF) + ", " + std::to_string(p >> 8 & 0xFF) + ", " +
           std::to_string(p >> 16 & 0xFF) + ", " + std::to_string(p >> 24) + ")";
}

}  // namespace vxtest
