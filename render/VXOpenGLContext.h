#pragma once
// The context patches render into: a graphics context bound to one OpenGL context wrapper, with
// the drawing conventions consumers rely on (flipped rendering, reset matrices, field of view,
// scissoring), the record of the current matrices, viewport and visible region, the background
// erase (a colour or a checkerboard) and the render-state pushes and pops that set up and restore
// the projection around each local context.

#include <cstdint>
#include <optional>
#include <string>

#include "image/VXImage.h"
#include "platform/ZGL/ZGL.h"
#include "render/VXGraphicsContext.h"

class VXImage;
class VXZGLContext;

class VX_EXPORT VXOpenGLRenderState : public VXGraphicsRenderState {
    KS_DECLARE_CLASS(VXOpenGLRenderState)
public:
    VXOpenGLRenderState();
    int64_t currentVirtualScreen = -1;
    float currentFieldOfView = 0;
    float saveFieldOfView = 0;
    bool saveFlipped = false;
    bool saveResetMatrices = false;
    int32_t saveFace = 0;
    int32_t saveMode = 0;
    double saveModelView[16] = {};
    double saveProjection[16] = {};
    int32_t saveScissorFrame[4] = {};
    bool saveScissorEnabled = false;

protected:
    ~VXOpenGLRenderState() override;
};

// What patches read of the current drawing set-up.
struct VXGLMatrices {
    double modelView[16] = {};
    double projection[16] = {};
    int32_t viewport[4] = {};
    int32_t scissorBox[4] = {};
    DyRect visibleRegion{};
};

class VX_EXPORT VXOpenGLContext : public VXGraphicsContext {
    KS_DECLARE_CLASS(VXOpenGLContext)
public:
    // `initWithImageManager:openGLContext:options:`: `context` must share with the manager's.
    VXOpenGLContext(VXImageManager* manager, VXZGLContext* context, const KsDictionary* options);
    // `initWithOptions:contextAttributes:`: a new minimal context shared with the root of the
    // options, made with the attributes; `useManagerContext` draws into the image manager's own
    // context instead (no GL state work at pushes and pops). Null when a part cannot be made.
    static Ref<VXOpenGLContext> makeWithOptions(const KsDictionary* options,
                                                const ZGLPixelFormatAttribute* attributes = nullptr,
                                                bool useManagerContext = false);
    // `initWithOpenGLContext:options:`: the shared image manager of the wrapper's root.
    static Ref<VXOpenGLContext> makeWithOpenGLContext(VXZGLContext* context, const KsDictionary* options);
    // `initWithZGLContext:pixelFormat:options:`.
    static Ref<VXOpenGLContext> makeWithZGLContext(ZGLContextObj context, ZGLPixelFormatObj format,
                                                   const KsDictionary* options);

    KsClass* renderStateClass() const override;
    Ref<DyColorSpace> defaultColorSpace() const override;
    static bool isMultiThreaded();
    static void updateMultiThreaded();

    VXZGLContext* openGLContext() const { return glContext_.get(); }
    void setOpenGLContext(VXZGLContext* context);
    // The platform context GL work runs on; null when drawing into the manager's own context.
    ZGLContextObj glWorkContext() const;
    bool _mainThread() const { return mainThread_; }

    const std::optional<std::string>& outputImageKey() const { return outputImageKey_; }
    void setOutputImageKey(const std::optional<std::string>& key) { outputImageKey_ = key; }
    bool isFlipped() const { return flipped_; }
    void setFlipped(bool flipped);
    bool resetMatrices() const { return resetMatrices_; }
    void setResetMatrices(bool reset);
    float fieldOfView() const { return fieldOfView_; }
    void setFieldOfView(float fov);
    bool scissorTest() const override { return flags_ & 1; }
    void setScissorTest(bool on);
    int32_t eraseBackground() const;
    void setEraseBackground(int32_t mode);
    // The colour is in device RGB, components 0 to 1.
    void setBackgroundColor(const double rgba[4], uint64_t checkerboardSize, bool inLiveResize);
    // Erases the surface now; raises "There is no OpenGL context" without one.
    void clearGLContext();
    void renderBackground(VXRenderState* state);
    void _drawDirtyRect(VXRenderState* state);
    VXGLMatrices& matrices() { return matrices_; }
    const VXGLMatrices& matrices() const { return matrices_; }

    void setColorSpace(DyColorSpace* colorSpace) override;
    void invalidate() override;

    bool startRenderingPatch(VXPatch* patch, const KsDictionary* options) override;
    double nextExecutionTimeForPatch(VXPatch* patch, double time, const KsDictionary& arguments) override;
    bool renderPatch(VXPatch* patch, double time, const KsDictionary& arguments) override;
    void pauseRenderingPatch(VXPatch* patch) override;
    void resumeRenderingPatch(VXPatch* patch) override;
    void stopRenderingPatch(VXPatch* patch) override;

    bool willPushRenderState(VXRenderState* state) override;
    void didPushRenderState(VXRenderState* state) override;
    void willPopRenderState(VXRenderState* state) override;
    void didPopRenderState(VXRenderState* state) override;

    // Fits an image's `bounds` (empty: its own) into a texture no larger than `maxSize` on a
    // side: answers the transformation the provider is asked with (the image's own, possibly
    // none, when it fits; else the image's followed by a move of the bounds to the origin and a
    // scale down) and the texture's bounds. A null or infinite image raises, so does a null
    // `outBounds`. The target does not change the answer.
    static std::optional<VXAffineTransform> _providerTransformationForImage(const VXImage* image, const DyRect& bounds,
                                                                            uint32_t target, uint64_t maxSize,
                                                                            DyRect* outBounds);

    // The display lists the checkerboard erase has built (for tests of its cache).
    uint64_t checkerboardListBuildsForTesting() const { return listBuilds_; }

protected:
    ~VXOpenGLContext() override;

private:
    struct Background {
        Background() noexcept {}
        double color[4] = {0, 0, 0, 0};
        uint32_t displayList = 0;
        float width = 0, height = 0;
        uint64_t checkerboardSize = 0;
        bool inLiveResize = false;
    };
    void finishInitialization();
    void readViewport();
    bool drawOutput(VXPatch* patch);
    bool drawFilterImage(VXPatch* patch, VXImage* image);
    bool drawOutputImage(VXPatch* patch, VXImage* image);
    void reclaim();

    Ref<VXZGLContext> glContext_;
    // The fence (a GLsync) set after the last frame rendered, null before the first.
    void* frameInFlight_ = nullptr;
    bool ignoredContext_ = false;
    float fieldOfView_ = 60.0f;
    bool resetMatrices_ = false;
    bool flipped_ = false;
    bool mainThread_ = false;
    std::optional<std::string> outputImageKey_;
    std::optional<Background> background_;
    VXGLMatrices matrices_;
    uint64_t flags_ = 0;
    uint64_t listBuilds_ = 0;
};

// Whether no OpenGL error was pending on the context `patch` renders in; a pending one is logged
// by the patch ("OpenGL error 0x%04X (%s)"). Raises "Inconsistent state" when the patch does not
// render on an OpenGL context.
VX_EXPORT bool VXPatchCheckForGLError(VXPatch* patch);
