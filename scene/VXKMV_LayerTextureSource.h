#pragma once
// Layer trees as material contents. A layer texture source draws a layer tree into its own
// texture through a layer renderer of the drawing context, only at the first request, when the
// scene time reaches the renderer's next update, when the tree reports a change for a new scene
// time, and at every request for an asynchronous OpenGL layer. One layer renderer is kept per
// OpenGL context and layer in a shared registry, dropped with the context or with the layer.

#include <cstdint>
#include <map>

#include "platform/Ks/core/KsWeakRef.h"
#include "platform/Ly/LyLayer.h"
#include "platform/Ly/LyRenderer.h"
#include "scene/VXKMV_TextureSources.h"

// Posted with the layer whose tree changed as object.
extern const char* const VXKMV_LayerTreeDidChangeNotification;  // "VXKMV_LayerTreeDidChange"

class VXKMV_LyRendererRegistry : public KsObject, public LyRendererDelegate {
    KS_DECLARE_CLASS(VXKMV_LyRendererRegistry)
public:
    static VXKMV_LyRendererRegistry* sharedRegistry();
    // The renderer of `layer` in `context`, made (with the layer's renderer options) on first use.
    LyRenderer* LyRendererForZGLContextObj(ZGLContextObj context, LyLayer* layer);
    void removeLyRenderersForZGLContextObj(ZGLContextObj context);
    void removeLyRenderersForLayer(LyLayer* layer);
    void rendererDidChange(LyRenderer* renderer) override;
    // How many renderers are kept, in all contexts.
    size_t rendererCount() const;

private:
    void _removeLyRendererForLayer(std::map<const LyLayer*, Ref<LyRenderer>>& renderers, LyLayer* layer);
    mutable std::recursive_mutex lock_;
    std::map<ZGLContextObj, std::map<const LyLayer*, Ref<LyRenderer>>> registry_;
};

class VXKMV_TextureLayerSource : public VXKMV_TextureOffscreenRenderingSource {
    KS_DECLARE_CLASS(VXKMV_TextureLayerSource)
public:
    ~VXKMV_TextureLayerSource() override;
    LyLayer* layer() const { return _layer.get(); }
    void setLayer(LyLayer* layer);
    TVXTexture* textureWithEngineContext(TVXEngineContext* context, TVXTextureSampler* sampler,
                                         double* nextFrameTime) override;
    double __updateTextureWithLayer(LyLayer* container, TVXEngineContext* context, TVXTextureSampler* sampler);
    double __renderLayer(LyLayer* container, LyRenderer* renderer, TVXRendererContext* rendererContext,
                         ZGLContextObj context, double time);

    // What the requests cost: dirty-rectangle checks and renderings.
    uint64_t dirtyChecks() const { return dirtyChecks_; }
    uint64_t renderings() const { return renderings_; }

private:
    Ref<LyLayer> _layerContainer;
    Ref<LyLayer> _layer;
    double _lastUpdate = 0;
    double _nextUpdateDate = 0;
    uint64_t dirtyChecks_ = 0, renderings_ = 0;
};

// The image source of a material slot showing a layer: one layer texture source per renderer
// context.
class VXKMV_LayerSource : public VXKMV_ImageSource {
    KS_DECLARE_CLASS(VXKMV_LayerSource)
public:
    LyLayer* layer() const { return _layer.get(); }
    void setLayer(LyLayer* layer) { _layer = layer; }
    bool isOpaque() override { return false; }
    Ref<VXKMV_TextureSource> textureSourceForRendererContext(TVXRendererContext* context) override;
    // The texture source made last, for inspection.
    VXKMV_TextureLayerSource* lastTextureSource() const { return last_.lock().get(); }

private:
    Ref<LyLayer> _layer;
    WeakRef<VXKMV_TextureLayerSource> last_;
};
