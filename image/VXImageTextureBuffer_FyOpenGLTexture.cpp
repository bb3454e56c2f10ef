/*
 * Ties the life of a retained frame texture to a texture buffer, and chooses for each read between
 * the frame layer's copy and the base class's generic download.
 */
#include "image/VXImageTextureBuffer_FyOpenGLTexture.h"

#include <cmath>

#include "graph/GFException.h"
#include "image/VXPixelFormat.h"
#include "platform/Fy/FyImageData.h"
#include "platform/Fy/FyOpenGL.h"

KS_DEFINE_CLASS(VXImageTextureBuffer_FyOpenGLTexture, VXImageTextureBuffer, nullptr)

namespace {
void releaseFyOpenGLTexture(void*, void* info) { static_cast<FyOpenGLTexture*>(info)->release(); }
}  // namespace

Ref<VXImageTextureBuffer_FyOpenGLTexture> VXImageTextureBuffer_FyOpenGLTexture::makeWithFyOpenGLTexture(
    FyOpenGLTexture* texture, VXZGLContext* context, VXPixelFormat* format, uint32_t target, uint64_t width,
    uint64_t height, bool flipped, DyColorSpace* colorSpace) {
    // Runs before the allocation and the retain, so a raise leaves no reference behind; a null
    // texture reaches the check as name 0.
    checkWrappedTexture(staticClass(), texture ? texture->name() : 0, context, format, target, width, height);
    auto buffer = Ref<VXImageTextureBuffer_FyOpenGLTexture>::adopt(
        new VXImageTextureBuffer_FyOpenGLTexture(format, width, height, nullptr));
    // Balanced by releaseFyOpenGLTexture, which gets this same pointer as its info argument;
    // texture_ is a plain pointer and releases nothing itself.
    texture->retain();
    buffer->texture_ = texture;
    buffer->wrapTexture(texture->name(), &releaseFyOpenGLTexture, texture, context, target, 0, flipped, colorSpace);
    return buffer;
}

bool VXImageTextureBuffer_FyOpenGLTexture::downloadTextureWithBounds(const DyRect& bounds, void* address,
                                                                     uint64_t rowBytes) {
    if (pixelFormat()->MvPixelFormat() != texture_->pixelFormatType())
        return VXImageTextureBuffer::downloadTextureWithBounds(bounds, address, rowBytes);
    const DyRect r = DyRectStandardize(bounds);
    // Converting an out-of-range double to uint32_t is undefined, so such edges fail here;
    // fractions are cut, so 2.7 becomes 2.
    for (double v : {r.origin.x, r.origin.y, r.size.width, r.size.height})
        if (!std::isfinite(v) || v < 0 || v > 4294967295.0) return false;
    return FyImageBufferProvideImageData(texture_, address, rowBytes, uint32_t(r.origin.x), uint32_t(r.origin.y),
                                         uint32_t(r.size.width), uint32_t(r.size.height));
}
