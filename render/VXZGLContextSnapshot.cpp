#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "image/VXImage.h"
#include "image/VXImageTextureBuffer.h"
#include "image/VXPixelFormat.h"
#include "platform/Dy/DyImage.h"
#include "platform/Fm/FmImage.h"
#include "platform/Fy/FyImageBuffer.h"
#include "platform/Fy/FyOpenGL.h"
#include "platform/KsApp/KsBitmapImageRep.h"
#include "platform/KsApp/KsImage.h"
#include "platform/ZGL/ZGL.h"
#include "render/VXRenderPrivate.h"
#include "render/VXZGLContext.h"

// After the OpenGL header of the ZGL layer, which must come first.
#include <GL/glu.h>

namespace {

bool isFloatFormat(const std::string& name) { return name == "RGBAf" || name == "RGBAh"; }

using detail::checkGLError;

// Deletes the texture of a snapshot image buffer when the buffer goes (backing: the buffer). The
// buffer may go on any thread, where the snapshot's own context may be in use by another one, so
// the name is deleted in a context of the same share group: a pooled one of the root, or, where the
// root keeps no pool (the global root), the calling thread's minimal shared context.
void TextureReleaseCallback(void* backing, void*) {
    auto* buffer = static_cast<VXImageTextureBuffer*>(backing);
    VXZGLContext* owner = buffer ? buffer->context() : nullptr;
    GLuint name = buffer ? buffer->name() : 0;
    if (!owner || !name) return;
    Ref<VXZGLContext> context;
    try {
        context = owner->createMinimalSharedContext();
    } catch (const KsException&) {
    }
    try {
        if (!context) context = Ref<VXZGLContext>(owner->minimalSharedContextForCurrentThread());
    } catch (const KsException&) {
        // No context of the share group can be had: the name goes with the share group.
        return;
    }
    if (!context) return;
    ZGLLockContext(context->ZGLContext());
    glDeleteTextures(1, &name);
    ZGLUnlockContext(context->ZGLContext());
}

// A rectangle texture copied from the viewport, wrapped in an image; null on any failure.
Ref<KsObject> createTextureSnapshot(VXZGLContext* wrapper, ZGLContextObj context, VXPixelFormat* format,
                                    const GLint viewport[4], DyColorSpace* colorSpace) {
    static const char* const kFunction = "-[VXZGLContext(SnapshotImage) createSnapshotImageOfType:withColorSpace:]";
    GLuint texture = 0;
    ZGLLockContext(context);
    glGenTextures(1, &texture);
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE, &previous);
    glBindTexture(GL_TEXTURE_RECTANGLE, texture);
    glCopyTexImage2D(GL_TEXTURE_RECTANGLE, 0, GLenum(format->openGLInternalFormat()), viewport[0], viewport[1],
                     viewport[2], viewport[3], 0);
    glBindTexture(GL_TEXTURE_RECTANGLE, GLuint(previous));
    if (!checkGLError(kFunction) || !texture) {
        glDeleteTextures(1, &texture);
        ZGLUnlockContext(context);
        return nullptr;
    }
    // Other contexts of the share group see the contents once the copy is flushed.
    glFlush();
    ZGLUnlockContext(context);

    Ref<VXImageTextureBuffer> buffer;
    try {
        buffer = VXImageTextureBuffer::makeWithTextureName(texture, &TextureReleaseCallback, nullptr, wrapper, format,
                                                           GL_TEXTURE_RECTANGLE, uint64_t(viewport[2]),
                                                           uint64_t(viewport[3]), 0, false, colorSpace, nullptr);
    } catch (const KsException&) {
        buffer = nullptr;
    }
    if (!buffer) {
        ZGLLockContext(context);
        glDeleteTextures(1, &texture);
        ZGLUnlockContext(context);
        return nullptr;
    }
    // From here the buffer owns the texture: dropping it deletes the name.
    return VXImage::makeWithImageBuffer(buffer.get(), nullptr);
}

}  // namespace

Ref<KsObject> VXZGLContext::createSnapshotImageOfType(const std::string& type, DyColorSpace* colorSpace) {
    static const char* const kSel = "createSnapshotImageOfType:withColorSpace:";
    if (type.empty()) GFThrowException(this, kSel, KsGenericException, "Argument \"%s\" cannot be null", "type");
    if (!colorSpace) GFThrowException(this, kSel, KsGenericException, "Argument \"%s\" cannot be null", "colorSpace");
    ZGLContextObj context = ZGLContext();
    if (!context) return nullptr;
    const std::string format = renderingPixelFormatName();
    if (format.empty()) return nullptr;
    const bool isFloat = isFloatFormat(format);
    GLint viewport[4] = {0, 0, 0, 0};
    ZGLLockContext(context);
    glGetIntegerv(GL_VIEWPORT, viewport);
    ZGLUnlockContext(context);
    const size_t width = size_t(std::max(viewport[2], 0)), height = size_t(std::max(viewport[3], 0));

    if (type == "VXImage") {
        // The pipeline's format object of the surface (asked by name, which also works before any
        // other format has been used).
        VXPixelFormat* pixelFormat = VXPixelFormat::pixelFormatWithName(format);
        if (!pixelFormat || width == 0 || height == 0) return nullptr;
        return createTextureSnapshot(this, context, pixelFormat, viewport, colorSpace);
    }

    if (type == "FyOpenGLBuffer") {
        // An OpenGL frame holding a copy of the viewport, in the surface's colour format.
        if (width == 0 || height == 0) return nullptr;
        FyOpenGLBufferAttributes attributes;
        attributes.internalFormat = isFloat ? GL_RGBA32F : GL_RGBA8;
        Ref<FyOpenGLBuffer> buffer = FyOpenGLBufferCreate(width, height, attributes);
        if (!buffer) return nullptr;
        ZGLLockContext(context);
        bool made = buffer->ensureTexture(context);
        if (made) {
            GLint previous = 0;
            glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE, &previous);
            glBindTexture(GL_TEXTURE_RECTANGLE, buffer->texture());
            glCopyTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, viewport[0], viewport[1], viewport[2], viewport[3]);
            glBindTexture(GL_TEXTURE_RECTANGLE, GLuint(previous));
            made = checkGLError("createSnapshotImageOfType:withColorSpace:");
            glFlush();
        }
        ZGLUnlockContext(context);
        if (!made) return nullptr;
        buffer->setColorSpace(colorSpace);
        return buffer;
    }

    const bool toolkit = type == "KsBitmapImageRep" || type == "KsImage";
    const bool pixelBuffer = type == "FyPixelBuffer";
    if (pixelBuffer && isFloat) {
        // The pixel buffer is 32-bit ARGB: float pixels (16 bytes each) would overrun it.
        GFLog("%@: Cannot capture a floating-point surface as \"%@\"", this, type);
        return nullptr;
    }

    // Memory read, rows flipped so that the first row is the top of the viewport.
    const size_t bytesPerPixel = isFloat ? 16 : 4;
    const size_t bytesPerRow = (width * bytesPerPixel + 63) / 64 * 64;
    if (width == 0 || height == 0) return nullptr;
    // The read writes every pixel, so the buffer is made without a fill; only the padding at the end
    // of each row is set, to zero, as the read leaves it alone.
    KsBytes pixels;
    try {
        pixels = KsBytesMakeUninitialized(height * bytesPerRow);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (const size_t padding = bytesPerRow - width * bytesPerPixel)
        for (size_t row = 0; row < height; ++row)
            std::memset(pixels.data() + row * bytesPerRow + width * bytesPerPixel, 0, padding);
    const uint32_t pixelType =
        isFloat ? GL_FLOAT : (pixelBuffer || toolkit ? GL_UNSIGNED_INT_8_8_8_8 : GL_UNSIGNED_INT_8_8_8_8_REV);
    VXZGLBounds bounds{viewport[0], viewport[1], viewport[2], viewport[3]};
    // OpenGL rows run bottom-up; the first row of the result is the top of the viewport. Where the
    // driver can hand the rows over top first, the read does it without a second pass.
    const bool invert = isPackInvertSupported();
    ZGLLockContext(context);
    GLint wasInverted = 0;
    if (invert) {
        glGetIntegerv(GL_PACK_INVERT_MESA, &wasInverted);
        glPixelStorei(GL_PACK_INVERT_MESA, GL_TRUE);
    }
    const bool read = readPixelsFromBounds(&bounds, pixels.data(), bytesPerRow, pixelType);
    if (invert) glPixelStorei(GL_PACK_INVERT_MESA, wasInverted);
    ZGLUnlockContext(context);
    if (!read) return nullptr;
    if (!invert)
        for (size_t top = 0, bottom = height - 1; top < bottom; ++top, --bottom)
            std::swap_ranges(pixels.begin() + std::ptrdiff_t(top * bytesPerRow),
                             pixels.begin() + std::ptrdiff_t(top * bytesPerRow + width * bytesPerPixel),
                             pixels.begin() + std::ptrdiff_t(bottom * bytesPerRow));

    if (toolkit) {
        // A bitmap holding the pixels read (A, R, G, B bytes, or RGBA floats), top row first.
        const char* name = KsColorSpaceNameForDyColorSpace(colorSpace);
        KsBytes profile;
        if (!name) {
            name = kKsCalibratedRGBColorSpace;
            profile = colorSpace->iccData();
            if (profile.empty()) {
                GFLog("%@: Failed extracting ICC profile data from colorspace %@", description(),
                      colorSpace->description());
                return nullptr;
            }
        }
        Ref<KsBitmapImageRep> rep = KsBitmapImageRep::make(
            nullptr, width, height, isFloat ? 32 : 8, 4, true, false, name,
            isFloat ? KsFloatingPointSamplesBitmapFormat : KsAlphaFirstBitmapFormat, bytesPerRow, isFloat ? 128 : 32);
        if (!rep) return nullptr;
        std::memcpy(rep->bitmapData(), pixels.data(), height * bytesPerRow);
        if (!profile.empty()) rep->setProperty(kKsImageColorProfileData, KsValue::data(std::move(profile)));
        if (type == "KsBitmapImageRep") return rep;
        Ref<KsImage> image = KsImage::makeWithSize(DySizeMake(double(width), double(height)));
        image->addRepresentation(rep.get());
        return image;
    }
    if (type == "DyImage") {
        const uint32_t info = isFloat ? (kDyBitmapFloatComponents | kDyBitmapByteOrder32Little | kDyImageAlphaLast)
                                      : (kDyBitmapByteOrder32Little | kDyImageAlphaFirst);
        return DyImageCreate(width, height, isFloat ? 32 : 8, isFloat ? 128 : 32, bytesPerRow, colorSpace, info,
                             std::move(pixels));
    }
    if (type == "FmImage") {
        // A filter image sharing the bytes read (B, G, R, A bytes, or RGBA floats), top row first.
        return FmImage::makeWithBitmapData(std::make_shared<const KsBytes>(std::move(pixels)), bytesPerRow,
                                           DySizeMake(double(width), double(height)),
                                           isFloat ? kFmFormatRGBAf : kFmFormatBGRA8, colorSpace);
    }
    if (pixelBuffer) {
        // A 32-bit ARGB frame over the bytes read, which it frees when it goes away.
        auto* held = new KsBytes(std::move(pixels));
        Ref<FyPixelBuffer> frame = FyPixelBufferCreateWithBytes(width, height, kFyPixelFormat32ARGB, held->data(),
                                                                bytesPerRow, [held] { delete held; });
        if (!frame) {
            delete held;
            return nullptr;
        }
        frame->setColorSpace(colorSpace);
        return frame;
    }
    GFLog("Unsupported image type \"%@\"", type);
    return nullptr;
}
