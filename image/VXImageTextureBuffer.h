#pragma once
// An image buffer whose pixels live in an OpenGL texture of a context. Pixel buffers are uploaded
// into it, converters render into it through a framebuffer object (with an optional depth
// attachment), and it is read back into host memory whole or in part. Consumers bind it to a
// texture unit together with its texture matrix, which maps the unit square of texture coordinates
// onto the texture whatever its target and row order.
//
// Row order: an unflipped texture holds the image's bottom row in its first texture row (t = 0 at
// the bottom); a flipped one holds the top row first. Uploading the rows of memory in order
// therefore turns an unflipped pixel buffer (top row first) into a flipped texture.
//
// Every OpenGL sequence runs under the lock of the context it uses, and puts back every binding,
// active unit, matrix mode, pixel-store value, framebuffer binding, viewport and scissor state it
// changes before the lock is released.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/VXImageBuffer.h"
#include "platform/ZGL/ZGL.h"

class GFReceiver;
class VXZGLContext;

// Name tables of targets, filtering and wrapping modes.
VX_EXPORT uint32_t ParameterNameFromTextureTarget(uint32_t target);     // 0 for another target
VX_EXPORT const char* StringFromTextureTarget(uint32_t target);         // null for another target
VX_EXPORT uint32_t TextureTargetFromString(const std::string& string);  // 0 for another string
VX_EXPORT const char* StringFromImageFilteringMode(int32_t mode);       // null outside 0-2
VX_EXPORT const char* StringFromImageWrappingMode(int32_t mode);        // null outside 0-3
VX_EXPORT int32_t ImageFilteringModeFromString(const std::string& string);
VX_EXPORT int32_t ImageWrappingModeFromString(const std::string& string);
// 0 below 2, else the smallest k with 2^k >= n.
VX_EXPORT uint64_t GetMaxMipmapLevel(uint64_t n);

class VX_EXPORT VXImageTextureBuffer : public VXImageBuffer {
    KS_DECLARE_CLASS(VXImageTextureBuffer)
public:
    enum Flags : uint64_t {
        kFlagMatrix = 1,           // the texture matrix is not the identity
        kFlagSharedMemory = 2,     // storage hint (recorded)
        kFlagUseFBO = 4,           // framebuffer objects may be used
        kFlagTextureDownload = 8,  // downloads of a rendered texture go through a texture copy
        kFlagPurgeable = 16,       // may be marked purgeable
        kFlagDepthTexture = 32,    // the depth attachment is a texture
        kFlagSameContext = 64,     // updates run in the texture's own context
    };

    // What a bind records for the matching unbind.
    struct SavedState {
        char useMatrix = 0;
        unsigned char wasEnabled = 0;
        uint32_t boundTexture = 0;
        void* reserved[4] = {};
    };

    // A new texture of its own, without storage until the first upload or rendering. Options:
    // "texture.depth", "texture.multiSample", "texture.mipmapping", "texture.sharedMemory",
    // "texture.textureDownload", "texture.textureDepth", "texture.sameContext".
    static Ref<VXImageTextureBuffer> makeWithContext(VXZGLContext* context, VXPixelFormat* format, uint32_t target,
                                                     uint64_t width, uint64_t height, const KsDictionary* options);
    // Wraps an existing texture (status 3). The callback gets (buffer, info) when the buffer goes;
    // the texture name is then the caller's to delete.
    static Ref<VXImageTextureBuffer> makeWithTextureName(uint32_t name, VXImageBufferReleaseCallback callback,
                                                         void* info, VXZGLContext* context, VXPixelFormat* format,
                                                         uint32_t target, uint64_t width, uint64_t height,
                                                         uint64_t levels, bool flipped, DyColorSpace* colorSpace,
                                                         const KsDictionary* options);
    // The same, reading the size and the defined levels from the texture; null for an empty one.
    static Ref<VXImageTextureBuffer> makeWithTextureNameReadingSize(
        uint32_t name, VXImageBufferReleaseCallback callback, void* info, VXZGLContext* context, VXPixelFormat* format,
        uint32_t target, bool flipped, DyColorSpace* colorSpace, const KsDictionary* options);
    ~VXImageTextureBuffer() override;

    VXZGLContext* context() const { return context_.get(); }
    uint32_t target() const { return target_; }
    uint64_t levels() const { return levels_; }
    uint64_t _levels() const { return levels_; }
    uint64_t _depth() const { return depth_; }
    uint32_t _renderBuffer() const { return renderBuffer_; }
    uint32_t _frameBuffer() const { return frameBuffer_; }
    uint32_t name() const { return name_; }
    uint64_t flags() const { return flags_; }
    uint64_t virtualScreen() const { return virtualScreen_; }
    // The column-major texture matrix, or null when it is the identity.
    const double* matrix() const { return (flags_ & kFlagMatrix) ? matrix_ : nullptr; }
    bool isValidOnContext(VXZGLContext* context) const;

    // Uploads. Begin answers whether an upload began; a refusal leaves the buffer as it was.
    bool beginUploadTexture(bool flipped, DyColorSpace* colorSpace, uint64_t virtualScreen);
    // With a release callback the texture may keep reading the memory; re-uploading from the same
    // memory replaces the contents in place. Row bytes below the packed row length raise.
    bool uploadTextureWithBaseAddress(void* address, VXImageBufferReleaseCallback callback, void* info,
                                      uint64_t rowBytes);
    void endUploadTexture();
    // Deprecated: reports its first use, then begins on the texture's recorded virtual screen.
    bool beginUploadTexture(bool flipped, DyColorSpace* colorSpace);

    // Renderings: the context to draw in, with the texture's framebuffer bound and the viewport set
    // to the texture, or null (the buffer is then as it was).
    VXZGLContext* beginRenderTexture(bool flipped, DyColorSpace* colorSpace, uint64_t virtualScreen);
    // Deprecated: reports its first use, then begins on the texture's recorded virtual screen.
    VXZGLContext* beginRenderTexture(bool flipped, DyColorSpace* colorSpace);
    void endRenderTextureAndFinish(bool finish);
    void endRenderTexture() { endRenderTextureAndFinish(false); }

    // Reads a rectangle into memory in the buffer's format (or `format`). The rectangle counts rows
    // from the first texture row (t = 0), whether the texture was uploaded or rendered, and the
    // first row written is its lowest texture row. Made integral with a tolerance of 1/256.
    virtual bool downloadTextureWithBounds(const DyRect& bounds, void* address, uint64_t rowBytes);
    bool _downloadTextureWithBounds(const DyRect& bounds, VXPixelFormat* format, void* address, uint64_t rowBytes);

    // Binding for drawing. `unit` is GL_TEXTURE0 + n; `externalMatrix` is optional (16 doubles).
    void bindTextureToZGLContext(ZGLContextObj context, uint32_t unit, bool applyInternalMatrix,
                                 const double* externalMatrix, SavedState* state, bool shadowBuffer,
                                 bool enableTexture);
    void bindTextureToZGLContext(ZGLContextObj context, uint32_t unit, bool applyInternalMatrix,
                                 const double* externalMatrix, SavedState* state) {
        bindTextureToZGLContext(context, unit, applyInternalMatrix, externalMatrix, state, false, true);
    }
    void bindTextureToContext(VXZGLContext* context, uint32_t unit, bool applyMatrix, SavedState* state);
    void unbindTextureFromZGLContext(ZGLContextObj context, uint32_t unit, SavedState* state, bool shadowBuffer,
                                     bool enableTexture);
    void unbindTextureFromZGLContext(ZGLContextObj context, uint32_t unit, SavedState* state) {
        unbindTextureFromZGLContext(context, unit, state, false, true);
    }
    void unbindTextureFromContext(VXZGLContext* context, uint32_t unit, SavedState* state);
    // One quad over the rectangle with texture coordinates over the unit square.
    void drawTextureWithContext(VXZGLContext* context, const DyRect& rect);

    // During an upload or rendering only.
    void setWrappingMode(int32_t mode);
    void setFilteringMode(int32_t mode);
    void setAnisotropy(float amount);

    // Marks only: the platform keeps texture contents, so "retained" is what it answers unless a
    // test simulated a purge.
    bool setPurgeable(bool purgeable) override;
    bool purgeable() const override { return purgeable_; }
    void _purgeForTesting() { purged_ = true; }

    // The pixel buffer whose upload the texture holds, noted by the manager once an upload ended:
    // it holds it while neither the buffer nor the texture has been updated since.
    void _noteUploadOf(const VXImageBuffer* source);
    bool _holdsUploadOf(const VXImageBuffer* source) const;

    void clearBuffer() override;
    Ref<VXImagePixelBuffer> pixelBufferRepresentation() override;
    void willRecycleResource(VXCache* pool) override;
    std::string description() const override;

    static std::vector<VXPixelFormat*> supportedUploadFormatsForContext(VXZGLContext* context);
    static std::vector<VXPixelFormat*> supportedRenderFormatsForContext(VXZGLContext* context);

protected:
    VXImageTextureBuffer(VXPixelFormat* format, uint64_t width, uint64_t height, const KsDictionary* options);
    // The argument checks of a wrapped texture, raising on the receiver.
    static void checkWrappedTexture(const GFReceiver& receiver, uint32_t name, VXZGLContext* context,
                                    VXPixelFormat* format, uint32_t target, uint64_t width, uint64_t height);
    // Takes over the texture (status 3) with the backing's callback and info.
    void wrapTexture(uint32_t name, VXImageBufferReleaseCallback callback, void* info, VXZGLContext* context,
                     uint32_t target, uint64_t levels, bool flipped, DyColorSpace* colorSpace);

private:
    static std::vector<VXPixelFormat*> _supportedPixelFormatsForContext(VXZGLContext* context, uint64_t compatibility);
    void _updateMatrix();
    bool ownsTexture() const { return backing() != static_cast<const void*>(this); }
    // The context of an upload or rendering: the own one with kFlagSameContext, else the calling
    // thread's minimal shared context of it.
    Ref<VXZGLContext> takeUpdateContext();
    Ref<VXZGLContext> takeWorkContext() const;
    void deleteFramebuffer(ZGLContextObj context);
    // Makes the framebuffer object (and depth attachment); false when it is incomplete.
    bool makeFramebuffer(ZGLContextObj context);

    uint32_t target_ = 0;
    uint64_t levels_ = 0;
    uint64_t samples_ = 0;
    uint32_t name_ = 0;
    double matrix_[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    Ref<VXZGLContext> context_;
    uint64_t flags_ = 0;
    uint64_t depth_ = 0;
    uint32_t frameBuffer_ = 0;
    uint32_t renderBuffer_ = 0;
    uint64_t virtualScreen_ = 0;
    Ref<VXZGLContext> updateContext_;
    int32_t saveBuffer_ = 0;
    int32_t saveReadBuffer_ = 0;
    int32_t saveViewport_[4] = {};
    bool purgeable_ = false;
    bool purged_ = false;
    bool saveScissor_ = false;
    uint64_t saveVirtualScreen_ = 0;
    // The noted upload: the source's identifier and update count, and the texture's own count.
    uint64_t uploadSource_ = 0;
    uint64_t uploadSourceUpdate_ = 0;
    uint64_t uploadUpdate_ = 0;
};
