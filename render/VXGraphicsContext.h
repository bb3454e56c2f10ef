#pragma once
// The drawing context below the OpenGL one: the image manager, the geometry of the drawing surface
// (full frame, clean aperture, clean frame, bounds), the pixel aspect ratio, the colour space, the
// quality and caching-mode hints that become default image-manager options, and the event
// manager. Contexts whose "zglContext." option domains are equal share one root OpenGL context;
// those whose "imageManager." domains are equal as well share one image manager.

#include <cstdint>
#include <string>

#include "platform/Dy/DyColorSpace.h"
#include "platform/Ks/core/KsGeometry.h"
#include "runtime/VXContext.h"
#include "runtime/VXRenderState.h"

class VXEventManager;
class VXImageManager;
class VXZGLContext;

// What the graphics context needs of the stream manager, which lives in a higher layer and
// installs how one is made for an image manager.
class VX_EXPORT VXContextStreamManager {
public:
    virtual ~VXContextStreamManager();
    virtual void reclaimResources() = 0;
    virtual void purgeResources() = 0;
};
using VXContextStreamManagerFactory = Ref<KsObject> (*)(VXImageManager* manager);
VX_EXPORT void VXGraphicsContextSetStreamManagerFactory(VXContextStreamManagerFactory factory);

// The keys of `options` that start with `prefix` (prefix kept), or none when no key matches.
VX_EXPORT std::optional<KsDictionary> VXTrimOptionsToDomain(const KsDictionary* options, const std::string& prefix);
// Absent dictionaries count as empty.
VX_EXPORT bool VXEqualOptionDictionaries(const KsDictionary* a, const KsDictionary* b);
// The image manager shared by every context on `root` with equal image-manager options.
VX_EXPORT Ref<VXImageManager> VXCreateUniqueImageManager(VXZGLContext* root, const KsDictionary* options);

class VX_EXPORT VXGraphicsRenderState : public VXRenderState {
    KS_DECLARE_CLASS(VXGraphicsRenderState)
public:
    VXGraphicsRenderState();
    Ref<DyColorSpace> currentColorSpace;
    int32_t currentQuality = 0;
    DyRect currentFrame{};
    DyRect currentBounds{};
    DyRect saveFullFrame{};
    DyRect saveCleanFrame{};
    DyRect saveFullBounds{};
    DyRect saveCleanBounds{};
    DySize savePixelAspectRatio{};
    DyRect saveCleanAperture{};

protected:
    ~VXGraphicsRenderState() override;
};

class VX_EXPORT VXGraphicsContext : public VXContext {
    KS_DECLARE_CLASS(VXGraphicsContext)
public:
    // `initWithImageManager:options:` (a null manager raises).
    VXGraphicsContext(VXImageManager* manager, const KsDictionary* options);
    // `initWithOptions:`: the shared root context and image manager of the options, or null.
    static Ref<VXGraphicsContext> makeWithOptions(const KsDictionary* options);

    KsClass* renderStateClass() const override;
    virtual Ref<DyColorSpace> defaultColorSpace() const;

    VXImageManager* imageManager() const { return imageManager_.get(); }
    VXEventManager* eventManager() const { return eventManager_.get(); }
    // The stream manager of this context's image manager, made on first use; null when streams
    // are not part of the build or no OpenCL context can be made.
    KsObject* streamManager();
    DyColorSpace* colorSpace() const { return colorSpace_.get(); }
    int32_t qualityHint() const { return quality_; }
    int32_t cachingModeHint() const { return cachingMode_; }
    const std::optional<KsDictionary>& imageManagerDefaultOptions() const { return defaultOptions_; }
    DyRect frame() const { return cleanFrame_; }
    DyRect fullFrame() const { return fullFrame_; }
    DyRect bounds() const { return cleanBounds_; }
    DyRect fullBounds() const override { return fullBounds_; }
    DyRect cleanAperture() const { return cleanAperture_; }
    DySize pixelAspectRatio() const { return pixelAspectRatio_; }
    bool isValid() const { return imageManager_ != nullptr; }

    virtual void setColorSpace(DyColorSpace* colorSpace);
    void setQualityHint(int32_t quality);
    void setCachingModeHint(int32_t mode);
    void setFrame(const DyRect& frame);
    void setBounds(const DyRect& bounds);
    void setCleanAperture(const DyRect& aperture);
    // Width and height must both be finite and above 0.
    void setPixelAspectRatio(const DySize& ratio);

    DyRect convertRectFromFrameToBounds(const DyRect& rect) const;
    DyRect convertRectFromBoundsToFrame(const DyRect& rect) const;

    bool startRenderingPatch(VXPatch* patch, const KsDictionary* options) override;
    // The managers reclaim their resources, then the patch pauses, resumes or stops.
    void pauseRenderingPatch(VXPatch* patch) override;
    void resumeRenderingPatch(VXPatch* patch) override;
    void stopRenderingPatch(VXPatch* patch) override;
    bool renderPatch(VXPatch* patch, double time, const KsDictionary& arguments) override;
    // One render with the precompilation flag (value 2) set, so that image processing can be
    // prepared ahead of time; an empty size logs and answers false.
    bool prerenderPatch(VXPatch* patch, double time, DySize imageSizeHint, const KsDictionary& arguments) override;

    bool willPushRenderState(VXRenderState* state) override;
    void didPushRenderState(VXRenderState* state) override;
    void didPopRenderState(VXRenderState* state) override;

    virtual void invalidate();
    std::string description() const override;

protected:
    ~VXGraphicsContext() override;
    // The will-push step that copies the geometry into the state's save fields.
    void saveGeometry(VXGraphicsRenderState* state) const;

    DyRect fullFrame_{};
    DyRect cleanFrame_{};
    DyRect fullBounds_{};
    DyRect cleanBounds_{};
    DySize pixelAspectRatio_{1.0, 1.0};
    DyRect cleanAperture_{};

private:
    void updateOptions();
    void updateDimensions();
    void checkValid(const char* selector) const;

    Ref<VXImageManager> imageManager_;
    Ref<DyColorSpace> colorSpace_;
    int32_t quality_ = 0;
    int32_t cachingMode_ = 0;
    std::optional<KsDictionary> defaultOptions_;
    Ref<VXEventManager> eventManager_;
    Ref<KsObject> streamManager_;
    void reclaimStreamResources();
};
