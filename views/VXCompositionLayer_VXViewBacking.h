#pragma once
// The compositing layer a playback view backs itself with. The view sets the layer's frame (its
// size) and hands it its root patch or composition; the layer's clock is the layer's local time
// (host time from its begin time), less the time spent paused, so that pausing loses no
// composition time. Start, stop, pause and resume follow the view; a stop or a new erase colour
// clears the surface once, at the next frame.
//
// A new layer is running: its root patch starts when the layer is asked for its OpenGL context.

#include "platform/Dy/DyColor.h"
#include "views/VXCompositionLayer.h"

class VXCompositionLayer_VXViewBacking : public VXCompositionLayer {
    KS_DECLARE_CLASS(VXCompositionLayer_VXViewBacking)
public:
    // Raises "Argument "patch" cannot be null".
    static Ref<VXCompositionLayer_VXViewBacking> makeWithPatch(VXPatch* patch);
    // Null when the composition has no root patch.
    static Ref<VXCompositionLayer_VXViewBacking> makeWithComposition(VXComposition* composition);

    std::string className() const override { return "VXCompositionLayer_VXViewBacking"; }
    Ref<LyLayer> makeLayerOfSameClass() const override;
    void initWithLayer(const LyLayer& other) override;

    // Restarts the clock at 0 and the root patch on the layer's rendering context (stopping it
    // first when paused); answers whether the patch started. A layer that already runs is left as
    // it is and answers true.
    bool startRendering();
    // Stops the root patch and clears the surface at the next frame; nothing when stopped.
    void stopRendering();
    // Pauses the root patch and the clock; nothing when paused.
    void pauseRendering();
    // Resumes both where they were paused; nothing unless paused.
    void resumeRendering();
    bool isRendering() const { return !stopped_; }
    bool isPausedRendering() const { return paused_; }

    // Null means transparent black. A different colour clears the surface at the next frame.
    void setEraseColor(Ref<DyColor> color);
    DyColor* eraseColor() const { return clearColor_.get(); }
    // Clears the surface at the next frame.
    void erase();
    // The layer time spent paused so far.
    double beginTimeOffset() const { return beginTimeOffset_; }

    bool canDrawInZGLContext(ZGLContextObj context, ZGLPixelFormatObj pixelFormat, double layerTime,
                             const LyTimeStamp* timeStamp) override;
    void drawInZGLContext(ZGLContextObj context, ZGLPixelFormatObj pixelFormat, double layerTime,
                          const LyTimeStamp* timeStamp) override;

protected:
    VXCompositionLayer_VXViewBacking() = default;
    ~VXCompositionLayer_VXViewBacking() override;

private:
    double beginTimeOffset_ = 0;
    double pauseTime_ = 0;
    Ref<DyColor> clearColor_;
    bool clearFlag_ = false;
    bool paused_ = false;
    bool stopped_ = false;
};
