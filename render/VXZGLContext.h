#pragma once
// The wrapper of one platform OpenGL context and its pixel format, with the context sharing of the
// library: a process-wide global root held weakly, unique roots per option dictionary with pools of
// recyclable shared contexts, and minimal shared contexts per thread. Also the renderer queries,
// capability tests and pixel transfers of a context.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/Ks/core/KsValue.h"
#include "platform/ZGL/ZGL.h"
#include "render/VXResource.h"
#include "render/VXResourcePool.h"

class DyColorSpace;
class VXPixelFormat;
class VXZGLContext;

// Companions made by subsystems above this one, installed by them at start-up.

// Image-filter contexts, one per renderer of a wrapper, and the per-thread bitmap context.
class VX_EXPORT VXZGLFilterContextProvider {
public:
    virtual ~VXZGLFilterContextProvider();
    // The option of the filter options that forces the software renderer.
    virtual std::string softwareRendererKey() const = 0;
    // A filter context on a platform context; `shareContext` (or null) is the context its own
    // OpenGL work shares with.
    virtual Ref<KsObject> createContext(ZGLContextObj context, ZGLPixelFormatObj pixelFormat,
                                        const KsDictionary& options, ZGLContextObj shareContext) = 0;
    // A bitmap filter context with no bitmap attached.
    virtual Ref<KsObject> createBitmapContext() = 0;
    virtual void reclaimResources(KsObject* filterContext) = 0;
    virtual void invalidate(KsObject* filterContext) = 0;
};
VX_EXPORT void VXZGLContextSetFilterContextProvider(VXZGLFilterContextProvider* provider);

// The 3-D engine's contexts.
class VX_EXPORT VXZGLEngineContextProvider {
public:
    virtual ~VXZGLEngineContextProvider();
    virtual Ref<KsObject> createEngineContext(const KsDictionary& options) = 0;
    virtual Ref<KsObject> createSharedEngineContext(KsObject* engineContext, const KsDictionary& options) = 0;
    virtual void setGLContext(KsObject* engineContext, ZGLContextObj context) = 0;
    virtual void setEnableRestrictedMaterialProperties(KsObject* engineContext, bool enable) = 0;
    virtual void cleanup(KsObject* engineContext) = 0;
};
VX_EXPORT void VXZGLContextSetEngineContextProvider(VXZGLEngineContextProvider* provider);

// The image pipeline's pixel formats by name ("RGBA8", "RGBAf", "RGBAh", "RGBA16", "BGRA8").
using VXZGLPixelFormatResolver = VXPixelFormat* (*)(const char* name);
VX_EXPORT void VXZGLContextSetPixelFormatResolver(VXZGLPixelFormatResolver resolver);

// Pixel bounds of the transfers.
struct VXZGLBounds {
    int32_t x = 0, y = 0, width = 0, height = 0;
};

class VX_EXPORT VXZGLContext : public VXResource {
    KS_DECLARE_CLASS(VXZGLContext)
public:
    enum Flags : uint64_t {
        kOwnsRoot = 1u << 0,
        kFilterSoftware = 1u << 1,
        kCustomMaxTextureSize = 1u << 2,
        kAcceleratedKnown = 1u << 16,
        kAccelerated = 1u << 17,
        kProgrammableKnown = 1u << 18,
        kProgrammable = 1u << 19,
        kFBOKnown = 1u << 20,
        kFBO = 1u << 21,
        kFloatKnown = 1u << 22,
        kFloat = 1u << 23,
        kFiltrumKnown = 1u << 24,
        kFiltrum = 1u << 25,
        kPackInvertKnown = 1u << 26,
        kPackInvert = 1u << 27,
    };

    // initWithZGLContext:pixelFormat:options: (both objects required; retained).
    static Ref<VXZGLContext> makeWithZGLContext(ZGLContextObj context, ZGLPixelFormatObj pixelFormat,
                                                const KsDictionary* options);
    // initWithPixelFormatAttributes:options:; null when no format matches or creation fails.
    static Ref<VXZGLContext> makeWithPixelFormatAttributes(const ZGLPixelFormatAttribute* attributes,
                                                           const KsDictionary* options);
    static Ref<VXZGLContext> contextWithPixelFormatAttributes(const ZGLPixelFormatAttribute* attributes,
                                                              const KsDictionary* options);
    static Ref<VXZGLContext> softwareContextForFormat(const VXPixelFormat* format);
    static Ref<VXZGLContext> hardwareContextForDisplay(uint32_t displayID);

    ZGLContextObj ZGLContext() const { return zglContext_.get(); }
    ZGLPixelFormatObj ZGLPixelFormat() const { return zglPixelFormat_.get(); }
    const KsDictionary& options() const { return options_; }
    uint64_t virtualScreenCount() const { return virtualScreenCount_; }
    // The root, or the receiver itself for a root.
    VXZGLContext* rootContext() const;
    uint64_t flags() const { return flags_.load(); }

    // Sharing.
    static Ref<VXZGLContext> copyGlobalRootContext();
    static Ref<VXZGLContext> createUniqueContextWithOptions(const KsDictionary* options);
    Ref<VXZGLContext> createMinimalSharedContextWithAdditionalAttributes(const ZGLPixelFormatAttribute* attributes,
                                                                         bool recycleWhenDone);
    Ref<VXZGLContext> createMinimalSharedContext();
    VXZGLContext* minimalSharedContextForCurrentThread();
    void clearMinimalSharedContextForCurrentThread();
    bool isSharedWithContext(const VXZGLContext* context) const;

    // Companions.
    KsObject* FmContext();
    KsObject* _fmContext();
    static KsObject* FmBitmapContext();
    KsObject* VXKMV_Context();

    // Resource hooks.
    void setResourcePool(VXCache* pool) override;
    void willRecycleResource(VXCache* pool) override;
    bool didRecycleResource(VXCache* pool) override;
    void reclaimResources();
    void purgeResources();

    // Thin platform wrappers: failures are logged and answer false or 0.
    bool enable(ZGLContextEnable pname);
    bool disable(ZGLContextEnable pname);
    bool isEnabled(ZGLContextEnable pname);
    bool setParameter(ZGLContextParameter pname, int32_t value);
    int32_t getParameter(ZGLContextParameter pname);
    void lock();
    void unlock();

    std::string description() const override;

    // Virtual screens and renderers.
    uint64_t virtualScreen();
    void setVirtualScreen(uint64_t screen);
    void setBestVirtualScreenForRenderingSize(double width, double height);
    uint64_t _validateCachedVirtualScreen();
    int64_t rendererID();
    int64_t rendererIDForVirtualScreen(uint64_t screen);
    std::optional<std::string> rendererName();
    std::optional<std::string> rendererVendor();
    float rendererVersion();
    int64_t videoMemorySize();
    int64_t textureMemorySize();
    int32_t _rendererPropertyValue(ZGLRendererProperty property);
    bool hasDrawable();

    // Capabilities, cached per virtual screen.
    bool isAccelerated();
    bool isProgrammable();
    bool isFBOSupported();
    bool isFloatSupported();
    bool isFiltrumAccelerated();
    bool is16BitSupported();
    bool isExtensionSupported(const std::string& name);

    // Sizes and formats.
    uint64_t maxTextureSizeForTarget(uint32_t target);
    uint64_t maxRenderingSize();
    int32_t textureUnits();
    int32_t textureMaxImageUnits();
    void fitTextureSize(double width, double height, uint32_t target, bool uniformScaling, double* outWidth,
                        double* outHeight);
    // The pixel format of the rendering surface by name ("RGBAf", "RGBAh", "RGBA16", "BGRA8"), or "".
    std::string renderingPixelFormatName();
    // The same as the image pipeline's object, through its resolver; null when there is none.
    VXPixelFormat* renderingPixelFormat();

    // Pixel transfers.
    bool readPixelsFromBounds(const VXZGLBounds* bounds, void* baseAddress, size_t bytesPerRow, uint32_t type);
    bool copyPixelsFromBounds(const VXZGLBounds* bounds, ZGLContextObj sharedContext, uint32_t internalFormat);

    // Snapshots of what the context rendered in its current viewport: "DyImage" (rows top first,
    // row bytes rounded up to 64) and "VXImage" (an image over an unflipped rectangle texture of
    // the surface's format, copied in this context; releasing the last reference deletes the
    // texture in a context of the share group). The toolkit, video-buffer and filter types are not
    // available here and answer null with "Unsupported image type". Both arguments are required.
    Ref<KsObject> createSnapshotImageOfType(const std::string& type, DyColorSpace* colorSpace);

    // How many times the extension list was read (the capability cache works when this stays).
    static uint64_t extensionReadsForTesting();

protected:
    ~VXZGLContext() override;
    VXZGLContext(ZGLContextObj context, ZGLPixelFormatObj pixelFormat, const KsDictionary& options);
    bool isMasterRoot() const;
    std::recursive_mutex& fieldsLock() const { return fields_; }

private:
    friend class VXZGLRootContext;
    bool cachedFlag(uint64_t known, uint64_t value, bool (VXZGLContext::*compute)());
    bool computeAccelerated();
    bool computeProgrammable();
    bool computeFBO();
    bool computeFloat();
    bool computeFiltrum();
    bool computePackInvert();
    // Whether a read can hand its rows over top first (asked once, like the capabilities above).
    bool isPackInvertSupported();
    static void logFailure(const char* function, const char* caller, ZGLError error);

    VXZGLContext* rootContext_ = nullptr;  // retained when kOwnsRoot
    KsDictionary options_;
    Ref<::ZGLContext> zglContext_;
    Ref<::ZGLPixelFormat> zglPixelFormat_;
    uint64_t virtualScreenCount_ = 0;
    std::map<int64_t, Ref<KsObject>> fmContextCache_;
    std::map<const VXZGLContext*, Ref<KsObject>> rootTVXContextCache_;
    Ref<KsObject> tvxContext_;
    Ref<VXResourcePool> sharedPool_;
    uint64_t defaultSharedVirtualScreen_ = ~uint64_t(0);
    uint64_t cachedVirtualScreen_ = ~uint64_t(0);
    std::atomic<uint64_t> flags_{0};
    std::string renderPixelFormat_;
    bool renderPixelFormatKnown_ = false;
    mutable std::recursive_mutex fields_;
};

class VX_EXPORT VXZGLRootContext : public VXZGLContext {
    KS_DECLARE_CLASS(VXZGLRootContext)
public:
    const KsDictionary& baseOptions() const { return baseOptions_; }

protected:
    ~VXZGLRootContext() override;

private:
    friend class VXZGLContext;
    VXZGLRootContext(ZGLContextObj context, ZGLPixelFormatObj pixelFormat, const KsDictionary& options);
    KsDictionary baseOptions_;
};

// Whether the context's extension list names the extension (whole names only).
VX_EXPORT bool VXGLExtensionSupported(ZGLContextObj context, const char* name);
