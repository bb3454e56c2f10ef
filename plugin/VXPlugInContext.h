#pragma once
// The execution context a plug-in receives in each of its calls: its environment (composition
// URL, the rendering context's user info, colour space, OpenGL context and bounds), logging, and
// images made from memory or textures the plug-in owns. The plug-in object itself implements it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Ks/core/KsFormat.h"
#include "platform/Ks/core/KsGeometry.h"
#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/core/KsValue.h"
#include "platform/ZGL/ZGL.h"

class DyColorSpace;
class KsURL;
class VXImage;

// Called with the memory's base address and the release context when the system no longer needs
// memory handed to outputImageProviderFromBufferWithPixelFormat.
using VXPlugInBufferReleaseCallback = void (*)(const void* address, void* context);
// Called with a locked OpenGL context that shares objects with the one the texture was made on,
// the texture name and the release context, when the system no longer needs the texture.
using VXPlugInTextureReleaseCallback = void (*)(ZGLContextObj cgl_ctx, uint32_t name, void* context);

class VX_EXPORT VXPlugInContext {
public:
    virtual ~VXPlugInContext() = default;

    // The "compositionURL" load option of the composition holding the plug-in's patch, or null.
    virtual Ref<KsURL> compositionURL() const = 0;
    // Formats like the library's logging and posts the message through the hosting patch's log.
    template <class... Args>
    void logMessage(std::string_view format, const Args&... args) const {
        _logPlugInMessage(KsFormat(format, args...));
    }
    virtual void _logPlugInMessage(const std::string& message) const = 0;
    // The user info shared by every patch of the rendering context, read and written by key. Keys
    // beginning with "." are the system's own: they are not shown here, and writes to them are
    // ignored. A null value removes an entry.
    virtual KsValue userInfoValueForKey(const std::string& key) const = 0;
    virtual void setUserInfoValueForKey(const KsValue& value, const std::string& key) = 0;
    virtual KsDictionary userInfo() const = 0;
    // The rendering context's working colour space (null without one).
    virtual DyColorSpace* colorSpace() const = 0;
    // `ZGLContextObj`: the rendering context's platform OpenGL context (null without one).
    virtual ZGLContextObj ZGLContext() const = 0;
    // The rendering context's bounds in its own units; the zero rectangle when not rendering.
    virtual DyRect bounds() const = 0;

    // An image over memory the plug-in owns (rows and address aligned on 16 bytes); the memory is
    // handed back through the callback. Null when no buffer can be made over it.
    virtual Ref<VXImage> outputImageProviderFromBufferWithPixelFormat(const std::string& pixelFormat, size_t pixelsWide,
                                                                      size_t pixelsHigh, const void* baseAddress,
                                                                      size_t rowBytes,
                                                                      VXPlugInBufferReleaseCallback releaseCallback,
                                                                      void* releaseContext, DyColorSpace* colorSpace,
                                                                      bool shouldColorMatch) = 0;
    // An image over a rectangle texture the plug-in owns; the texture is handed back through the
    // callback. Null when no texture buffer can be made over it.
    virtual Ref<VXImage> outputImageProviderFromTextureWithPixelFormat(const std::string& pixelFormat,
                                                                       size_t pixelsWide, size_t pixelsHigh,
                                                                       uint32_t name, bool flipped,
                                                                       VXPlugInTextureReleaseCallback releaseCallback,
                                                                       void* releaseContext, DyColorSpace* colorSpace,
                                                                       bool shouldColorMatch) = 0;
};
