/*
 * Moves video frames between pixel memory and OpenGL textures. An OpenGL buffer starts without a
 * texture and gets one from ensureTexture, on its first attach or when the cache first wraps it.
 * The cache either shares that texture's name or uploads a pixel buffer into a new rectangle
 * texture, and FyPixelBufferCreateFromFyImageBufferRef goes the other way. Code that changes
 * texture bindings or pixel-store settings saves them first and restores them before unlocking or
 * returning. Where both locks are needed, the pixel memory is locked before the context and
 * unlocked after it.
 */
#include "platform/Fy/FyOpenGL.h"

#include <epoxy/gl.h>

KS_DEFINE_CLASS(FyOpenGLBuffer, FyImageBuffer, nullptr)
KS_DEFINE_CLASS(FyOpenGLTexture, FyImageBuffer, nullptr)
KS_DEFINE_CLASS(FyOpenGLTextureCache, KsObject, nullptr)

namespace {

// The limit for each side in pixels, which also keeps the later casts to GLsizei from losing bits.
constexpr uint64_t kMaxSide = 16384;

// Deletes a texture with a context of its share group locked (the caller's lock nests).
void deleteTexture(ZGLContextObj context, GLuint name) {
    // An OpenGL buffer that never got a texture arrives here with name 0 and no context.
    if (!context || !name) return;
    ZGLLockContext(context);
    glDeleteTextures(1, &name);
    ZGLUnlockContext(context);
}

// The YCbCr 4:2:2 texture extension: format and the two byte orders of its 16-bit pairs.
constexpr GLenum kGLYCbCr = 0x8757, kGLUnsignedShort88 = 0x85BA, kGLUnsignedShort88Rev = 0x85BB;

}  // namespace

// Needs a current context, because the 4:2:2 cases ask for its extensions. The outputs count only
// when the answer is true: the 4:2:2 cases fill them in even when the extension is absent.
bool FyFrameTextureFormat(uint32_t type, uint32_t* format, uint32_t* pixelType, uint32_t* internalFormat) {
    *internalFormat = GL_RGBA8;
    switch (type) {
        case kFyPixelFormat422YpCbCr8:  // Cb, Y0, Cr, Y1: the luma in the high byte of each pair
            *format = *internalFormat = kGLYCbCr;
            *pixelType = kGLUnsignedShort88;
            return epoxy_has_gl_extension("GL_MESA_ycbcr_texture");
        case kFyPixelFormat422YpCbCr8_yuvs:  // Y0, Cb, Y1, Cr: the luma in the low byte
            *format = *internalFormat = kGLYCbCr;
            *pixelType = kGLUnsignedShort88Rev;
            return epoxy_has_gl_extension("GL_MESA_ycbcr_texture");
        case kFyPixelFormat32ARGB:  // A, R, G, B bytes: a big-endian word
            *format = GL_BGRA;
            *pixelType = GL_UNSIGNED_INT_8_8_8_8;
            return true;
        // The REV type puts the first component, blue, in the lowest byte of the word, so
        // little-endian memory reads B, G, R, A. The type without REV puts blue in the highest
        // byte, which gives the A, R, G, B order of the case above.
        case kFyPixelFormat32BGRA:
            *format = GL_BGRA;
            *pixelType = GL_UNSIGNED_INT_8_8_8_8_REV;
            return true;
        default: return false;
    }
}

// ---- OpenGL buffers ----

FyOpenGLBuffer::~FyOpenGLBuffer() { deleteTexture(context_.get(), texture_); }

// Reports failure without touching the members, so a later call can try again. Once made, the
// texture is kept for the life of the buffer.
bool FyOpenGLBuffer::ensureTexture(ZGLContextObj context) {
    if (!context) return false;
    // Texture names mean something only inside their share group, so a context from another group
    // cannot use this one.
    if (texture_) return ZGLAreContextsShared(context, context_.get());
    GLint previous = 0;
    const GLenum binding = attributes_.target == GL_TEXTURE_2D ? GL_TEXTURE_BINDING_2D : GL_TEXTURE_BINDING_RECTANGLE;
    glGetIntegerv(binding, &previous);
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(attributes_.target, name);
    // The default minifying filter of a 2-D texture expects mipmaps. Only level 0 is allocated
    // here, so without a linear filter such a texture would be incomplete for sampling.
    glTexParameteri(attributes_.target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(attributes_.target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // The null pointer reserves storage without filling it; the contents are undefined until
    // something is drawn.
    glTexImage2D(attributes_.target, 0, GLint(attributes_.internalFormat), GLsizei(width_), GLsizei(height_), 0,
                 GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(attributes_.target, GLuint(previous));
    if (glGetError() != GL_NO_ERROR || !name) {
        glDeleteTextures(1, &name);
        return false;
    }
    texture_ = name;
    // Holding the context keeps the share group available for the destructor, which needs it to
    // delete the texture.
    context_ = Ref<ZGLContext>(context);
    return true;
}

Ref<FyOpenGLBuffer> FyOpenGLBufferCreate(uint64_t width, uint64_t height, const FyOpenGLBufferAttributes& attributes) {
    if (!width || !height || width > kMaxSide || height > kMaxSide) return nullptr;
    if (attributes.target != GL_TEXTURE_2D && attributes.target != GL_TEXTURE_RECTANGLE) return nullptr;
    Ref<FyOpenGLBuffer> buffer = Ref<FyOpenGLBuffer>::adopt(new FyOpenGLBuffer);
    buffer->width_ = width;
    buffer->height_ = height;
    buffer->attributes_ = attributes;
    return buffer;
}

// The screen is compared before ensureTexture runs, so a mismatch creates no texture.
bool FyOpenGLBufferAttach(FyOpenGLBuffer* buffer, ZGLContextObj context, int32_t face, int32_t level, int32_t screen) {
    if (!buffer || !context) return false;
    GLint own = 0;
    if (ZGLGetVirtualScreen(context, &own) != kZGLNoError || own != screen) return false;
    if (!buffer->ensureTexture(context)) return false;
    return ZGLSetTextureDrawable(context, buffer->attributes().target, buffer->texture(), face, level) == kZGLNoError;
}

void FyOpenGLBufferDetach(ZGLContextObj context) {
    if (context) ZGLClearDrawable(context);
}

// ---- textures ----

FyOpenGLTexture::~FyOpenGLTexture() {
    // Only uploaded textures are owned. A name shared from an OpenGL buffer belongs to that
    // buffer, which backing_ keeps alive, and deleting it here would take the texture away from
    // the buffer.
    if (owned_) deleteTexture(context_.get(), name_);
}

// Hands out the texture's own pointer without adding a reference, so it must not be used past the
// texture's hold on the frame.
FyImageBuffer* FyOpenGLTextureCopyBacking(const FyOpenGLTexture* texture) {
    return texture ? texture->backing() : nullptr;
}
uint32_t FyOpenGLTextureGetTarget(const FyOpenGLTexture* texture) { return texture ? texture->target() : 0; }
uint32_t FyOpenGLTextureGetName(const FyOpenGLTexture* texture) { return texture ? texture->name() : 0; }
bool FyOpenGLTextureIsFlipped(const FyOpenGLTexture* texture) { return texture && texture->isFlipped(); }

// A cache cannot exist without a context, which is why the other methods use context_ unchecked.
Ref<FyOpenGLTextureCache> FyOpenGLTextureCache::create(ZGLContextObj context) {
    if (!context) return nullptr;
    Ref<FyOpenGLTextureCache> cache = Ref<FyOpenGLTextureCache>::adopt(new FyOpenGLTextureCache);
    cache->context_ = Ref<ZGLContext>(context);
    return cache;
}

// Fills in the name and the owned flag only once GL has succeeded. On every earlier return the
// half-built texture is dropped with owned_ still false, so its destructor deletes nothing.
Ref<FyOpenGLTexture> FyOpenGLTextureCache::createTextureFromImage(FyImageBuffer* frame) {
    if (!frame) return nullptr;
    Ref<FyOpenGLTexture> texture = Ref<FyOpenGLTexture>::adopt(new FyOpenGLTexture);
    texture->backing_ = Ref<FyImageBuffer>(frame);
    texture->context_ = context_;
    texture->setColorSpace(frame->colorSpace());
    frame->propagateAttachments(texture.get());
    if (auto* gl = ksCast<FyOpenGLBuffer>(frame)) {
        // ensureTexture expects its caller to hold the context lock.
        ZGLLockContext(context_.get());
        const bool made = gl->ensureTexture(context_.get());
        ZGLUnlockContext(context_.get());
        if (!made) return nullptr;
        texture->width_ = gl->width();
        texture->height_ = gl->height();
        texture->type_ = gl->pixelFormatType();
        texture->name_ = gl->texture();
        texture->target_ = gl->attributes().target;
        texture->setFlipped(gl->isFlipped());
        return texture;
    }
    auto* pixels = ksCast<FyPixelBuffer>(frame);
    if (!pixels) return nullptr;
    const uint64_t bpp = FyPixelFormatBytesPerPixel(pixels->pixelFormatType());
    // GL takes the row length in pixels, so the stride must be a whole number of them. For 4-byte
    // pixels a stride of 2560 gives a row length of 640, while 2562 is refused.
    if (!bpp || pixels->bytesPerRow() % bpp) return nullptr;
    if (!pixels->lockBaseAddress(0)) return nullptr;
    ZGLLockContext(context_.get());
    uint32_t format = 0, pixelType = 0, internalFormat = 0;
    // Asked only after the context is locked, because the answer can depend on its extensions.
    // This exit therefore has both locks to release.
    if (!FyFrameTextureFormat(pixels->pixelFormatType(), &format, &pixelType, &internalFormat)) {
        ZGLUnlockContext(context_.get());
        pixels->unlockBaseAddress(0);
        return nullptr;
    }
    GLint previous = 0, rowLength = 0, alignment = 4;
    glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE, &previous);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_RECTANGLE, name);
    // Makes GL step over the padding at the end of each row. A 638-pixel row in a 2560-byte stride
    // is read as 640 pixels apart, with the last two skipped.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(pixels->bytesPerRow() / bpp));
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GLint(internalFormat), GLsizei(pixels->width()), GLsizei(pixels->height()), 0,
                 format, pixelType, pixels->baseAddress());
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    glBindTexture(GL_TEXTURE_RECTANGLE, GLuint(previous));
    const bool failed = glGetError() != GL_NO_ERROR || !name;
    // Deleted while the context is still locked. Name 0 is ignored by GL.
    if (failed) glDeleteTextures(1, &name);
    ZGLUnlockContext(context_.get());
    pixels->unlockBaseAddress(0);
    if (failed) return nullptr;
    texture->width_ = pixels->width();
    texture->height_ = pixels->height();
    texture->type_ = pixels->pixelFormatType();
    texture->name_ = name;
    texture->target_ = GL_TEXTURE_RECTANGLE;
    texture->owned_ = true;
    // The texture's rows are the frame's rows in memory order: a top-first frame gives a flipped texture.
    texture->setFlipped(pixels->isFlipped());
    return texture;
}

void FyOpenGLTextureCache::flush() {
    ZGLLockContext(context_.get());
    glFlush();
    ZGLUnlockContext(context_.get());
}

// For a pixel buffer the result is the same object with another reference, not a copy, so writing
// to it changes the original.
Ref<FyPixelBuffer> FyPixelBufferCreateFromFyImageBufferRef(FyImageBuffer* buffer) {
    if (auto* pixels = ksCast<FyPixelBuffer>(buffer)) return Ref<FyPixelBuffer>(pixels);
    GLuint name = 0;
    GLenum target = 0;
    ZGLContextObj context = nullptr;
    uint64_t width = 0, height = 0;
    // An OpenGL buffer's name and context are set together by ensureTexture, so one that was never
    // attached or wrapped leaves both empty and ends at the null return below.
    if (auto* gl = ksCast<FyOpenGLBuffer>(buffer)) {
        name = gl->texture();
        target = gl->attributes().target;
        context = gl->context();
        width = gl->width();
        height = gl->height();
    } else if (auto* texture = ksCast<FyOpenGLTexture>(buffer)) {
        name = texture->name();
        target = texture->target();
        context = texture->context();
        width = uint64_t(texture->encodedSize().width);
        height = uint64_t(texture->encodedSize().height);
    }
    if (!name || !context) return nullptr;
    // The result is 32-bit BGRA whatever format the source frame reports, so it may differ from
    // the source's pixelFormatType.
    Ref<FyPixelBuffer> out = FyPixelBufferCreate(width, height, kFyPixelFormat32BGRA);
    if (!out || !out->lockBaseAddress(0)) return nullptr;
    ZGLLockContext(context);
    const GLenum binding = target == GL_TEXTURE_2D ? GL_TEXTURE_BINDING_2D : GL_TEXTURE_BINDING_RECTANGLE;
    GLint previous = 0, rowLength = 0, alignment = 4;
    glGetIntegerv(binding, &previous);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &rowLength);
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    glBindTexture(target, name);
    // The new buffer's stride may be wider than its picture, so GL is told the stride in 4-byte
    // pixels. Otherwise it would pack the rows tightly and they would drift out of place.
    glPixelStorei(GL_PACK_ROW_LENGTH, GLint(out->bytesPerRow() / 4));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(target, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, out->baseAddress());
    glPixelStorei(GL_PACK_ROW_LENGTH, rowLength);
    glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    glBindTexture(target, GLuint(previous));
    const bool failed = glGetError() != GL_NO_ERROR;
    ZGLUnlockContext(context);
    out->unlockBaseAddress(0);
    // Checked after both locks are released, so a failed read just drops the new buffer.
    if (failed) return nullptr;
    out->setFlipped(buffer->isFlipped());  // the texture's rows in memory order
    out->setColorSpace(buffer->colorSpace());
    buffer->propagateAttachments(out.get());
    return out;
}
