#pragma once
// A compositor layer showing an object-layer scene through a private renderer, drawn by the
// compositor into a context the layer makes (sharing objects with its first one). It redraws only
// when something changed or while the scene plays, turns the compositor's continuous drawing on
// while it plays, draws at its own time offset, and refines still frames by progressive jittering.
//
// Key paths beginning with "scene." are scene properties seen through the layer: setting one
// animates it like any layer property, from the scene's own value, and each frame draws the scene
// with the layer's values of those key paths (animated or set), the scene's own values put back
// after the draw. The key path after the prefix is one the scene answers and names an animation
// target of it, "nodeNamed(box).opacity" say.

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "engine/animation/TVXAnimationTarget.h"
#include "platform/KsApp/KsBinding.h"
#include "platform/Ly/LyAnimation.h"
#include "platform/Ly/LyOpenGLLayer.h"
#include "scene/VXKMV_HitTestResult.h"
#include "scene/VXKMV_Renderer.h"
#include "scene/VXKMV_Scene.h"
#include "scene/view/VXKMV_Jittering.h"

// The animation a 3-D layer runs for a "scene." key path, with the engine target of the scene
// property it drives.
class VXKMV_BasicLayerAnimation : public LyBasicAnimation {
    KS_DECLARE_CLASS(VXKMV_BasicLayerAnimation)
public:
    static Ref<VXKMV_BasicLayerAnimation> animationWithKeyPath(std::string keyPath);
    Ref<LyAnimation> copy() const override;
    Ref<TVXAnimationTarget> kmvTarget() const;
    void setKmvTarget(TVXAnimationTarget* target);

private:
    VXKMV_BasicLayerAnimation() = default;
    mutable std::mutex targetLock_;
    Ref<TVXAnimationTarget> kmvTarget_;
};

class VXKMV_Layer : public LyOpenGLLayer,
                    public VXKMV_SceneRendererHost,
                    public VXKMV_JitteringHost,
                    public KsBindable {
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
    bool autoenablesDefaultLighting() const { return renderer_->autoenablesDefaultLighting(); }
    // The older names of the same switch.
    bool enableDefaultLight() const { return autoenablesDefaultLighting(); }
    void setEnableDefaultLight(bool flag) { setAutoenablesDefaultLighting(flag); }
    // The renderer's lock, around changes to the scene made outside a draw.
    void lock() { renderer_->lock(); }
    void unlock() { renderer_->unlock(); }
    // A layer draws its own content: it has no content layer and is never in a live resize.
    LyLayer* contentLayer() const { return nullptr; }
    bool inLiveResize() const override { return false; }

    // The compositor's colour, and the renderer's: opaque when alpha is exactly 1, clear otherwise.
    void setLayerBackgroundColor(DyColor* color);
    ZGLContextObj ZGLContext() const;
    ZGLContextObj context() const { return ZGLContext(); }
    std::vector<Ref<VXKMV_HitTestResult>> hitTest(DyPoint point, const KsDictionary* options);

    // "scene." key paths. A copy made by the compositor keeps the values set on it by key path
    // without the prefix (`parameters`, null on the model layer); its reads answer that value, else
    // the value the layer holds, else the scene's, else null. The model layer holds its values like
    // any custom key.
    Ref<KsObject> actionForKey(const std::string& key) override;
    KsValue valueForKey(const std::string& key) const override;
    void setValueForKey(const KsValue& value, const std::string& key) override;
    // A "scene." key path is one key of the layer; other paths are followed as usual.
    KsValue valueForKeyPath(std::string_view keyPath) const;
    void setValueForKeyPath(const KsValue& value, std::string_view keyPath);
    // The scene's value for a "scene." key path (the prefix dropped), or null: what the scene
    // answers by key path, else the value of the animation target the path names.
    KsValue valueForKeyPathInModel(const std::string& keyPath) const;
    const std::map<std::string, KsValue>* parameters() const { return parameters_.get(); }
    // The values of the "scene." key paths the frame at `hostTime` draws with, by key path without
    // the prefix: the presentation copy's.
    std::map<std::string, KsValue> sceneParametersAtTime(double hostTime);
    void updateContentsForFrame(double hostTime, const LyTimeStamp* timeStamp) override;

    // The names a scripting bridge a host may attach sees; nothing in the system calls them. The
    // keys are also read and set by key-value coding ("playing" is observable).
    static const std::vector<std::string>& propertyKeys();
    // A class name, or empty.
    static std::string typeForProperty(const std::string& key);
    static int _baseTypeForProperty(const std::string& key);
    static bool isKeyExcludedFromWebScript(const std::string& key);
    static bool isSelectorExcludedFromWebScript(const std::string& selector);

    // Bindings "url" (a URL) and "path" (a string) load the scene they name; any other value
    // clears the scene.
    std::vector<std::string> exposedBindings() const override { return {"url", "path"}; }
    std::string valueClassForBinding(const std::string& binding) const override;
    void setValueForBinding(const KsValue& value, const std::string& binding) override;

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

protected:
    // What make does on a new layer of any class of the family.
    void setUpPrivateRenderer();

private:
    void _glContextDidChange();
    // The "scene." key paths set on the layer or animated on it, with their prefix.
    std::set<std::string> sceneKeyPaths() const;
    bool hasSceneAnimation() const;
    bool hasSystemTimeAnimationRuning();
    void setAutoAsynchronous(bool on);

    Ref<VXKMV_Renderer> renderer_;
    Ref<::ZGLContext> mainContext_;
    KsObject* delegate_ = nullptr;
    std::atomic<bool> autoAsyncMode_{false};
    std::atomic<bool> dirty_{true};
    std::atomic<bool> drawForJittering_{false};
    bool rendersIntoMaterial_ = false;
    mutable std::mutex sceneKeysLock_;
    std::set<std::string> sceneKeys_;
    std::unique_ptr<std::map<std::string, KsValue>> parameters_;
    VXKMV_Jittering jittering_{this};
};

// The same layer drawing with the fixed-function back end.
class VXKMV_LayerFixedPipeline : public VXKMV_Layer {
    KS_DECLARE_CLASS(VXKMV_LayerFixedPipeline)
public:
    static Ref<VXKMV_LayerFixedPipeline> make();
    std::string className() const override { return "VXKMV_LayerFixedPipeline"; }
    bool shouldForceFixedPipeline() const override { return true; }
};
