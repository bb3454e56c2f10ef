#pragma once
// The OpenGL forms of video frames: an OpenGL buffer (a texture that a context draws into as its
// drawable), an OpenGL texture (a name of a share group, possibly backed by a pixel buffer), and the
// texture cache that turns pixel buffers into textures of its context. Textures are made and deleted
// with a context of their share group locked; the objects keep that context.

#include <cstdint>

#include "platform/Fy/FyImageBuffer.h"
#include "platform/ZGL/ZGL.h"

struct FyOpenGLBufferAttributes {
    uint32_t target = 0x84F5;          // GL_TEXTURE_RECTANGLE
    uint32_t internalFormat = 0x8058;  // GL_RGBA8
};

class FyOpenGLBuffer : public FyImageBuffer {
    KS_DECLARE_CLASS(FyOpenGLBuffer)
public:
    FyImageBufferKind kind() const override { return FyImageBufferKind::OpenGLBuffer; }
    DySize encodedSize() const override { return DySizeMake(double(width_), double(height_)); }
    // The buffer's pixels read as 8-bit B, G, R, A.
    uint32_t pixelFormatType() const { return kFyPixelFormat32BGRA; }
    const FyOpenGLBufferAttributes& attributes() const { return attributes_; }
    uint64_t width() const { return width_; }
    uint64_t height() const { return height_; }
    // The texture (0 before the buffer was first attached or filled) and the context it was made in.
    uint32_t texture() const { return texture_; }
    ZGLContextObj context() const { return context_.get(); }
    // Makes the texture in the share group of `context` (locked by the caller) when there is none
    // yet; false when it cannot be made or the buffer's texture belongs to another share group.
    bool ensureTexture(ZGLContextObj context);

protected:
    ~FyOpenGLBuffer() override;

private:
    friend Ref<FyOpenGLBuffer> FyOpenGLBufferCreate(uint64_t, uint64_t, const FyOpenGLBufferAttributes&);
    FyOpenGLBuffer() = default;
    uint64_t width_ = 0, height_ = 0;
    FyOpenGLBufferAttributes attributes_;
    uint32_t texture_ = 0;
    Ref<ZGLContext> context_;
};

// Null for a zero or oversized size, or a target other than 2-D and rectangle textures.
Ref<FyOpenGLBuffer> FyOpenGLBufferCreate(uint64_t width, uint64_t height,
                                         const FyOpenGLBufferAttributes& attributes = {});
// With `context` locked: makes the buffer the context's drawable (cube face or 0, mipmap level).
// The virtual screen must be the context's own. False on failure, the drawable unchanged.
bool FyOpenGLBufferAttach(FyOpenGLBuffer* buffer, ZGLContextObj context, int32_t face, int32_t level, int32_t screen);
// With `context` locked: leaves the context without a drawable.
void FyOpenGLBufferDetach(ZGLContextObj context);

class FyOpenGLTexture : public FyImageBuffer {
    KS_DECLARE_CLASS(FyOpenGLTexture)
public:
    FyImageBufferKind kind() const override { return FyImageBufferKind::OpenGLTexture; }
    DySize encodedSize() const override { return DySizeMake(double(width_), double(height_)); }
    uint32_t pixelFormatType() const { return type_; }
    uint32_t name() const { return name_; }
    uint32_t target() const { return target_; }
    ZGLContextObj context() const { return context_.get(); }
    // The frame the texture was made from, when it came from one.
    FyImageBuffer* backing() const { return backing_.get(); }

protected:
    ~FyOpenGLTexture() override;

private:
    friend class FyOpenGLTextureCache;
    FyOpenGLTexture() = default;
    uint64_t width_ = 0, height_ = 0;
    uint32_t type_ = 0, name_ = 0, target_ = 0;
    bool owned_ = false;
    Ref<ZGLContext> context_;
    Ref<FyImageBuffer> backing_;
};

// Turns frames into textures of its context's share group: pixel buffers of 32-bit ARGB or BGRA,
// and of the two 4:2:2 orders where the context has YCbCr textures, by an upload (the texture
// flipped as the frame is); OpenGL buffers by sharing their texture.
class FyOpenGLTextureCache : public KsObject {
    KS_DECLARE_CLASS(FyOpenGLTextureCache)
public:
    static Ref<FyOpenGLTextureCache> create(ZGLContextObj context);
    ZGLContextObj context() const { return context_.get(); }
    // Null for frames of other formats or when the upload fails.
    Ref<FyOpenGLTexture> createTextureFromImage(FyImageBuffer* frame);
    // Waits for the uploads made so far.
    void flush();

private:
    FyOpenGLTextureCache() = default;
    Ref<ZGLContext> context_;
};

// With a context locked: the GL pixel format, type and internal format of textures holding frames of
// pixel-format `type`; false for a format the context cannot hold.
bool FyFrameTextureFormat(uint32_t type, uint32_t* format, uint32_t* pixelType, uint32_t* internalFormat);

FyImageBuffer* FyOpenGLTextureCopyBacking(const FyOpenGLTexture* texture);
uint32_t FyOpenGLTextureGetTarget(const FyOpenGLTexture* texture);
uint32_t FyOpenGLTextureGetName(const FyOpenGLTexture* texture);
bool FyOpenGLTextureIsFlipped(const FyOpenGLTexture* texture);

// A pixel buffer holding the pixels of an OpenGL buffer or texture (8-bit B, G, R, A, rows in the
// texture's order and flipped as it is), read with their context locked; a pixel buffer given answers itself. Null when
// there is nothing to read.
Ref<FyPixelBuffer> FyPixelBufferCreateFromFyImageBufferRef(FyImageBuffer* buffer);
