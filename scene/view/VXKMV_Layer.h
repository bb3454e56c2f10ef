#pragma once
// A compositor layer showing an object-layer scene through a private renderer, drawn by the
// compositor into a context the layer makes (sharing objects with its first one). It redraws only
// when something changed or while the scene plays, turns the compositor's continuous drawing on
// while it plays, draws at its own time offset, and refines still frames by progressive jittering.

#include <atomic>
#include <vector>

#include "platform/Ly/LyOpenGLLayer.h"
#include "scene/VXKMV_HitTestResult.h"
#include "scene/VXKMV_Renderer.h"
#include "scene/VXKMV_Scene.h"
#include "scene/view/VXKMV_Jittering.h"

class VXKMV_Layer : public LyOpenGLLayer, public VXKMV_SceneRendererHost, public VXKMV_JitteringHost {
    KS_DECLARE_CLASS(VXKMV_Layer)
public:
    // A layer with its own private renderer.
    static Ref<VXKMV_Layer> make();
    std::string className() const override { return "VXKMV_Layer"; }
    std::string description() const override;
    void initWithLayer(const LyLayer& other) override;
    ~VXKMV_Layer() override;

    virtual const KsDictionary* rendererOptions() const { return nullptr; }
    virtual bool shouldForceFixedPipeline() const { return false; }

    KsObject* delegate() const { return delegate_; }
    void setDelegate(KsObject* delegate) { delegate_ = delegate; }
    bool _dirtyFlag() const { return dirty_; }
    void _setDirtyFlag(bool flag) { dirty_ = flag; }
    bool _shouldRedraw();

    VXKMV_Renderer* renderer() const { return renderer_.get(); }
    void setRenderer(VXKMV_Renderer* renderer);
    Ref<VXKMV_Scene> scene() const { return renderer_ ? renderer_->scene() : nullptr; }
    void setScene(VXKMV_Scene* scene);
    bool rendersIntoMaterial() const { return rendersIntoMaterial_; }
    void setRendersIntoMaterial(bool flag) { rendersIntoMaterial_ = flag; }
    bool autoAsyncMode() const { return autoAsyncMode_; }

    double currentTime() const { return renderer_->currentTime(); }
    void setCurrentTime(double time);
    bool isPlaying() const { return renderer_->isPlaying(); }
    void setPlaying(bool playing);
    void play() { setPlaying(true); }
    void pause() { setPlaying(false); }
    void stop();
    bool loops() const { return renderer_->loops(); }
    void setLoops(bool loops) { renderer_->setLoops(loops); }
    Ref<VXKMV_Node> pointOfView() { return renderer_->pointOfView(); }
    void setPointOfView(VXKMV_Node* node);
    void setAutoenablesDefaultLighting(bool flag);

    // The compositor's colour, and the renderer's: opaque when alpha is exactly 1, clear otherwise.
    void setLayerBackgroundColor(DyColor* color);
    ZGLContextObj ZGLContext() const;
    std::vector<Ref<VXKMV_HitTestResult>> hitTest(DyPoint point, const KsDictionary* options);

    Ref<ZGLPixelFormat> copyZGLPixelFormatForDisplayMask(uint32_t mask) override;
    Ref<::ZGLContext> copyZGLContextForPixelFormat(ZGLPixelFormatObj pixelFormat) override;
    bool canDrawInZGLContext(ZGLContextObj context, ZGLPixelFormatObj pixelFormat, double layerTime,
                             const LyTimeStamp* timeStamp) override;
    void drawInZGLContext(ZGLContextObj context, ZGLPixelFormatObj pixelFormat, double layerTime,
                          const LyTimeStamp* timeStamp) override;

    // Jittering.
    bool isJitteringEnabled() const { return jittering_.isJitteringEnabled(); }
    void setJitteringEnabled(bool enabled) { jittering_.setJitteringEnabled(enabled); }
    VXKMV_Jittering& jittering() { return jittering_; }
    VXKMV_Renderer* jitteringRenderer() override { return renderer_.get(); }
    ZGLContextObj jitteringZGLContext() override { return ZGLContext(); }
    bool jitteringHasLayer() override { return true; }
    void _installViewport(ZGLContextObj context) override;
    void _jitterRedisplay(ZGLContextObj context) override;

    void __rendererWillRenderScene(VXKMV_Renderer* renderer, VXKMV_Scene* scene, double time) override;
    void __rendererDidRenderScene(VXKMV_Renderer* renderer, VXKMV_Scene* scene, double time) override;

    VXKMV_Layer();

private:
    void _glContextDidChange();
    bool hasSystemTimeAnimationRuning();
    void setAutoAsynchronous(bool on);

    Ref<VXKMV_Renderer> renderer_;
    Ref<::ZGLContext> mainContext_;
    KsObject* delegate_ = nullptr;
    std::atomic<bool> autoAsyncMode_{false};
    std::atomic<bool> dirty_{true};
    std::atomic<bool> drawForJittering_{false};
    bool rendersIntoMaterial_ = false;
    VXKMV_Jittering jittering_{this};
};
