#pragma once
// The texture buffer over an OpenGL texture of a video frame. It keeps the frame for its life and
// reads its pixels back through the video-frame layer, which copies them from the pixel buffer the
// texture was uploaded from when there is one instead of reading the texture.

#include "image/VXImageTextureBuffer.h"

class FyOpenGLTexture;

class VXImageTextureBuffer_FyOpenGLTexture : public VXImageTextureBuffer {
    KS_DECLARE_CLASS(VXImageTextureBuffer_FyOpenGLTexture)
public:
    // Wraps the frame's texture (status 3) with the given size, format and target; raises as
    // VXImageTextureBuffer::makeWithTextureName does. The buffer holds a reference to the frame.
    static Ref<VXImageTextureBuffer_FyOpenGLTexture> makeWithFyOpenGLTexture(FyOpenGLTexture* texture,
                                                                             VXZGLContext* context,
                                                                             VXPixelFormat* format, uint32_t target,
                                                                             uint64_t width, uint64_t height,
                                                                             bool flipped, DyColorSpace* colorSpace);
    FyOpenGLTexture* videoTexture() const { return texture_; }
    // Through the video-frame layer when the buffer's format is the frame's own (the generic read
    // otherwise); false for a rectangle with a negative or non-finite edge.
    bool downloadTextureWithBounds(const DyRect& bounds, void* address, uint64_t rowBytes) override;

private:
    using VXImageTextureBuffer::VXImageTextureBuffer;
    FyOpenGLTexture* texture_ = nullptr;  // owned through the backing's release callback
};
