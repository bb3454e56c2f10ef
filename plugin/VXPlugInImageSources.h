#pragma once
// The two image interfaces of plug-ins. An image input hands the plug-in an object adopting
// VXPlugInInputImageSource, through which it locks the pixels in host memory or as an OpenGL
// texture. An image output takes an object adopting VXPlugInOutputImageProvider (a KsObject that
// also derives from the interface), which draws only when some consumer asks for pixels: into
// host memory, by handing over a texture it made, or into a texture the system makes. Pixel
// formats are named by the plug-in pixel-format names (VXPlugIn.h).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Ks/core/KsGeometry.h"
#include "platform/Ks/core/KsObject.h"
#include "platform/ZGL/ZGL.h"

class DyColorSpace;

class VX_EXPORT VXPlugInInputImageSource {
public:
    virtual ~VXPlugInInputImageSource() = default;

    // The zero rectangle when there is no image.
    virtual DyRect imageBounds() const = 0;
    virtual DyColorSpace* imageColorSpace() const = 0;
    virtual bool shouldColorMatch() const = 0;

    // Host memory: false for a second lock, a name outside the plug-in names, a format that does
    // not take the colour space, an empty rectangle or a failed conversion. While nothing is
    // locked the queries answer 0 or null.
    virtual bool lockBufferRepresentationWithPixelFormat(const std::string& format, DyColorSpace* colorSpace,
                                                         const DyRect& bounds) = 0;
    virtual size_t bufferPixelsWide() const = 0;
    virtual size_t bufferPixelsHigh() const = 0;
    // Empty when nothing is locked.
    virtual std::string bufferPixelFormat() const = 0;
    virtual DyColorSpace* bufferColorSpace() const = 0;
    virtual const void* bufferBaseAddress() const = 0;
    virtual size_t bufferBytesPerRow() const = 0;
    virtual void unlockBufferRepresentation() = 0;

    // An OpenGL texture in the rendering context's pixel format.
    virtual bool lockTextureRepresentationWithColorSpace(DyColorSpace* colorSpace, const DyRect& bounds) = 0;
    virtual size_t texturePixelsWide() const = 0;
    virtual size_t texturePixelsHigh() const = 0;
    virtual uint32_t textureTarget() const = 0;
    virtual uint32_t textureName() const = 0;
    virtual DyColorSpace* textureColorSpace() const = 0;
    virtual bool textureFlipped() const = 0;
    // The image's "textureMatrix" metadata (16 doubles) in single precision, or null.
    virtual const float* textureMatrix() const = 0;
    // A null context raises the argument check.
    virtual void bindTextureRepresentationToZGLContext(ZGLContextObj cgl_ctx, uint32_t unit,
                                                       bool normalizeCoordinates) = 0;
    virtual void unbindTextureRepresentationFromZGLContext(ZGLContextObj cgl_ctx, uint32_t unit) = 0;
    virtual void unlockTextureRepresentation() = 0;
};

class VX_EXPORT VXPlugInOutputImageProvider {
public:
    virtual ~VXPlugInOutputImageProvider() = default;

    // Required: the image's rectangle in pixels and its colour space.
    virtual DyRect imageBounds() const = 0;
    virtual DyColorSpace* imageColorSpace() const = 0;

    // Optional; the defaults are the system's.
    virtual bool shouldColorMatch() const { return true; }
    // Drawing into host memory, in one of these formats.
    virtual std::vector<std::string> supportedBufferPixelFormats() const { return {}; }
    virtual bool renderToBuffer(void* baseAddress, size_t rowBytes, const std::string& pixelFormat,
                                const DyRect& bounds) {
        (void)baseAddress, (void)rowBytes, (void)pixelFormat, (void)bounds;
        return false;
    }
    // Handing over textures the object makes (0: failure); when it lists no formats, the system
    // asks it to draw into textures of its own instead.
    virtual std::vector<std::string> supportedRenderedTexturePixelFormats() const { return {}; }
    virtual uint32_t copyRenderedTextureForZGLContext(ZGLContextObj cgl_ctx, const std::string& pixelFormat,
                                                      const DyRect& bounds, bool* flipped) {
        (void)cgl_ctx, (void)pixelFormat, (void)bounds, (void)flipped;
        return 0;
    }
    virtual void releaseRenderedTexture(uint32_t name, ZGLContextObj cgl_ctx) { (void)name, (void)cgl_ctx; }
    // Drawing into the bound render target of a texture the system makes.
    virtual bool canRenderWithZGLContext(ZGLContextObj cgl_ctx) {
        (void)cgl_ctx;
        return false;
    }
    virtual bool renderWithZGLContext(ZGLContextObj cgl_ctx, const DyRect& bounds) {
        (void)cgl_ctx, (void)bounds;
        return false;
    }
};
