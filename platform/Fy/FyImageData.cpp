/*
 * Validates a requested rectangle of a frame, then copies it row by row into caller memory from
 * one of two sources. A pixel buffer, or a texture whose backing pixel buffer still matches it, is
 * copied straight from memory under a base-address lock. Other OpenGL frames go through a
 * temporary copy of the whole texture, read with the context locked. The helpers do not check
 * bounds themselves, so they depend on the checks in FyImageBufferProvideImageData having passed.
 */
#include "platform/Fy/FyImageData.h"

#include <epoxy/gl.h>

#include <cstring>
#include <new>
#include <vector>

#include "platform/Fy/FyOpenGL.h"

namespace {

// A frame of none of these three kinds yields 0.
uint32_t pixelFormatOf(const FyImageBuffer* frame) {
    if (auto* p = ksCast<FyPixelBuffer>(frame)) return p->pixelFormatType();
    if (auto* b = ksCast<FyOpenGLBuffer>(frame)) return b->pixelFormatType();
    if (auto* t = ksCast<FyOpenGLTexture>(frame)) return t->pixelFormatType();
    return 0;
}

// Only `bytes` of each row are written, so padding between the caller's rows keeps its old
// content.
void copyRows(const uint8_t* from, uint64_t fromRow, uint8_t* to, uint64_t toRow, uint64_t bytes, uint64_t rows) {
    for (uint64_t r = 0; r < rows; ++r) std::memcpy(to + r * toRow, from + r * fromRow, size_t(bytes));
}

bool copyFromPixelBuffer(FyPixelBuffer* pixels, uint8_t* out, uint64_t rowBytes, uint64_t bpp, uint32_t x, uint32_t y,
                         uint32_t width, uint32_t height) {
    if (!pixels->lockBaseAddress(0)) return false;
    const auto* base = static_cast<const uint8_t*>(pixels->baseAddress());
    const bool ok = base != nullptr;
    // The start is y whole strides plus x pixels into the memory. The source step is the buffer's
    // own stride, which may be wider than its visible row.
    if (ok)
        copyRows(base + uint64_t(y) * pixels->bytesPerRow() + uint64_t(x) * bpp, pixels->bytesPerRow(), out, rowBytes,
                 uint64_t(width) * bpp, height);
    pixels->unlockBaseAddress(0);
    return ok;
}

// Reads level 0 of the texture whole (textures have no sub-image read) and cuts the rectangle out.
bool copyFromTexture(ZGLContextObj context, uint32_t target, uint32_t name, uint32_t type, uint64_t textureWidth,
                     uint64_t textureHeight, uint8_t* out, uint64_t rowBytes, uint64_t bpp, uint32_t x, uint32_t y,
                     uint32_t width, uint32_t height) {
    if (!context || !name) return false;
    std::vector<uint8_t> level;
    // Allocated before the context is locked, so this early return has nothing to unlock.
    try {
        level.resize(size_t(textureWidth * textureHeight * bpp));
    } catch (const std::bad_alloc&) {
        return false;
    }
    ZGLLockContext(context);
    uint32_t format = 0, pixelType = 0, internalFormat = 0;
    bool ok = FyFrameTextureFormat(type, &format, &pixelType, &internalFormat);
    if (ok) {
        const GLenum binding = target == GL_TEXTURE_2D ? GL_TEXTURE_BINDING_2D : GL_TEXTURE_BINDING_RECTANGLE;
        GLint previous = 0, rowLength = 0, alignment = 4;
        GLint packBuffer = 0;
        glGetIntegerv(binding, &previous);
        glGetIntegerv(GL_PACK_ROW_LENGTH, &rowLength);
        glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
        glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer);
        // With a pack buffer bound, GL would take the pointer given to glGetTexImage as an offset
        // into that buffer instead of a client address.
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        glBindTexture(target, name);
        // Row length 0 and alignment 1 make GL write the rows tightly packed, which is what
        // `level` is sized for. With alignment 4, a 6-byte row would take 8 bytes and the read
        // would run past the end.
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(target, 0, format, pixelType, level.data());
        ok = glGetError() == GL_NO_ERROR;
        glPixelStorei(GL_PACK_ROW_LENGTH, rowLength);
        glPixelStorei(GL_PACK_ALIGNMENT, alignment);
        glBindTexture(target, GLuint(previous));
        glBindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(packBuffer));
    }
    ZGLUnlockContext(context);
    // Texture rows are textureWidth pixels apart here. For 4-byte pixels in a 640-wide texture, x
    // = 10 and y = 2 start at (2 * 640 + 10) * 4 = byte 5160.
    if (ok)
        copyRows(level.data() + (uint64_t(y) * textureWidth + x) * bpp, textureWidth * bpp, out, rowBytes,
                 uint64_t(width) * bpp, height);
    return ok;
}

}  // namespace

bool FyImageBufferProvideImageData(FyImageBuffer* buffer, void* address, uint64_t rowBytes, uint32_t x, uint32_t y,
                                   uint32_t width, uint32_t height) {
    if (!buffer || !address || !width || !height) return false;
    const uint32_t type = pixelFormatOf(buffer);
    const uint64_t bpp = FyPixelFormatBytesPerPixel(type);
    if (!bpp) return false;
    const DySize size = buffer->encodedSize();
    const auto w = uint64_t(size.width), h = uint64_t(size.height);
    // The sums are made in 64 bits, since in 32 bits x = 4294967295 with width 2 would wrap to 1
    // and pass.
    if (uint64_t(x) + width > w || uint64_t(y) + height > h || rowBytes < uint64_t(width) * bpp) return false;
    // Two-byte formats share chroma between two pixels, so x and width must both be even: x = 2
    // with width 3 is refused.
    if (bpp == 2 && ((x | width) & 1)) return false;
    auto* out = static_cast<uint8_t*>(address);
    if (auto* pixels = ksCast<FyPixelBuffer>(buffer))
        return copyFromPixelBuffer(pixels, out, rowBytes, bpp, x, y, width, height);
    if (auto* texture = ksCast<FyOpenGLTexture>(buffer)) {
        // A texture uploaded from a pixel buffer holds that buffer's rows in memory order.
        auto* backing = ksCast<FyPixelBuffer>(texture->backing());
        // The backing stands in for the texture only while format and size agree. A texture made
        // from an OpenGL buffer has no pixel buffer behind it and takes the read-back below.
        if (backing && backing->pixelFormatType() == type && backing->width() == w && backing->height() == h)
            return copyFromPixelBuffer(backing, out, rowBytes, bpp, x, y, width, height);
        return copyFromTexture(texture->context(), texture->target(), texture->name(), type, w, h, out, rowBytes, bpp,
                               x, y, width, height);
    }
    // A buffer that has no texture yet passes name 0, which copyFromTexture refuses.
    if (auto* gl = ksCast<FyOpenGLBuffer>(buffer))
        return copyFromTexture(gl->context(), gl->attributes().target, gl->texture(), type, w, h, out, rowBytes, bpp, x,
                               y, width, height);
    return false;
}
