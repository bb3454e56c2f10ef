/*
 * Draws a compositor layer into an engine texture. textureWithEngineContext puts the layer in a
 * container of its own and prepares the framebuffer, __updateTextureWithLayer decides whether a
 * new drawing is needed, and __renderLayer does it with the engine's and GL's state saved around
 * it. The renderers come from a shared registry, one for each pair of context and layer; the
 * registry is also their delegate and turns their change reports into a notification.
 */
#include "scene/VXKMV_LayerTextureSource.h"

#include <cmath>
#include <limits>

#include "engine/core/TVXTextureSampler.h"
#include "engine/math/TVXMatrix4x4.h"
#include "engine/renderer/TVXEngineContext.h"
#include "engine/renderer/TVXRendererContext.h"
#include "engine/renderer/TVXRendererContextFramebuffers.h"
#include "platform/Ks/core/KsClock.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/Ly/LyOpenGLLayer.h"
#include "platform/Ly/LyTransaction.h"
#include "scene/VXKMV_KitUtilities.h"

const char* const VXKMV_LayerTreeDidChangeNotification = "VXKMV_LayerTreeDidChange";

KS_DEFINE_CLASS(VXKMV_LyRendererRegistry, KsObject, nullptr)
KS_DEFINE_CLASS(VXKMV_TextureLayerSource, VXKMV_TextureOffscreenRenderingSource, nullptr)
KS_DEFINE_CLASS(VXKMV_LayerSource, VXKMV_ImageSource, nullptr)

namespace {

// As a next frame time, infinity tells the caller that no further frame is scheduled.
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kFarFuture = 3.4028234663852886e38;

// Implicit actions off for the changes inside; committed when the scope ends.
struct QuietLayerTransaction {
    QuietLayerTransaction() {
        LyTransaction::begin();
        LyTransaction::setDisableActions(true);
    }
    ~QuietLayerTransaction() { LyTransaction::commit(); }
};

}  // namespace

// --- registry ------------------------------------------------------------------------------------

VXKMV_LyRendererRegistry* VXKMV_LyRendererRegistry::sharedRegistry() {
    // Leaked on purpose: the registry is not destroyed at exit, so the raw pointer stays valid for
    // the whole process.
    static VXKMV_LyRendererRegistry* shared = makeRef<VXKMV_LyRendererRegistry>().leak();
    return shared;
}

// Finds or creates the renderer under the lock. The registry keeps the reference, so the returned
// pointer is good only until the entry is removed. A failed creation is not stored, and the next
// call tries again.
LyRenderer* VXKMV_LyRendererRegistry::LyRendererForZGLContextObj(ZGLContextObj context, LyLayer* layer) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    auto& renderers = registry_[context];
    if (auto it = renderers.find(layer); it != renderers.end()) return it->second.get();
    Ref<LyRenderer> r = LyRenderer::rendererWithZGLContext(context, nullptr);
    if (!r) return nullptr;
    r->setDelegate(this);
    renderers[layer] = r;
    return r.get();
}

void VXKMV_LyRendererRegistry::removeLyRenderersForZGLContextObj(ZGLContextObj context) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    registry_.erase(context);
}

void VXKMV_LyRendererRegistry::_removeLyRendererForLayer(std::map<const LyLayer*, Ref<LyRenderer>>& renderers,
                                                         LyLayer* layer) {
    renderers.erase(layer);
}

void VXKMV_LyRendererRegistry::removeLyRenderersForLayer(LyLayer* layer) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // A layer may have been drawn in several contexts, so each context's map is searched. The
    // helper takes no lock itself and relies on the one held here.
    for (auto& [context, renderers] : registry_) _removeLyRendererForLayer(renderers, layer);
}

size_t VXKMV_LyRendererRegistry::rendererCount() const {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    size_t n = 0;
    for (const auto& [context, renderers] : registry_) n += renderers.size();
    return n;
}

// The renderer's layer is the container, which clients do not know, so the notification carries
// its first sublayer, the layer given to setLayer.
void VXKMV_LyRendererRegistry::rendererDidChange(LyRenderer* renderer) {
    LyLayer* container = renderer ? renderer->layer() : nullptr;
    if (!container || container->sublayers().empty()) return;
    KsNotificationCenter::defaultCenter().post(VXKMV_LayerTreeDidChangeNotification,
                                               container->sublayers().front().get());
}

// --- texture source ------------------------------------------------------------------------------

VXKMV_TextureLayerSource::~VXKMV_TextureLayerSource() = default;

void VXKMV_TextureLayerSource::setLayer(LyLayer* layer) {
    if (layer == _layer.get()) return;
    _layer = layer;
    _layerContainer = nullptr;
}

TVXTexture* VXKMV_TextureLayerSource::textureWithEngineContext(TVXEngineContext* context, TVXTextureSampler* sampler,
                                                               double* nextFrameTime) {
    TVXRendererContext* r = context ? VXTVX_EngineContextGetRendererContext(context) : nullptr;
    if (!r || !TVXRendererContextGetGLContext(r)) {
        VXKMV_LOG_ERR("VXKMV_TextureLayerSource::textureProxy -> no context");
        return nullptr;
    }
    if (!_layer) {
        VXKMV_LOG_ERR("VXKMV_TextureLayerSource::textureProxy -> no layer");
        return nullptr;
    }
    const DyRect b = _layer->bounds();
    // The container takes the fitting transform set in __renderLayer, which leaves the caller's
    // layer with its own transform. It is built once and kept until setLayer gets a different
    // layer.
    if (!_layerContainer) {
        QuietLayerTransaction transaction;
        _layerContainer = LyLayer::layer();
        _layerContainer->setFrame(DyRect{{0, 0}, b.size});
        _layerContainer->addSublayer(_layer.get());
    }
    if (!(b.size.width > 0) || !(b.size.height > 0)) return nullptr;
    // Must come before the update, which gives up when there is no _texture and draws into _fbo.
    TVXTexture* t = __makeFBOReadyForSize(b.size.width, b.size.height, r, sampler);
    const double next = __updateTextureWithLayer(_layerContainer.get(), context, sampler);
    if (nextFrameTime) *nextFrameTime = next;
    return t;
}

double VXKMV_TextureLayerSource::__updateTextureWithLayer(LyLayer* container, TVXEngineContext* context,
                                                          TVXTextureSampler* sampler) {
    TVXRendererContext* r = VXTVX_EngineContextGetRendererContext(context);
    const double t = _sceneSystemTime(context);
    if (!_texture) return kInfinity;
    auto* gl = dynamic_cast<LyOpenGLLayer*>(_layer.get());
    const bool async = gl && gl->isAsynchronous();
    ZGLContextObj g = TVXRendererContextGetGLContext(r);
    // The registry is keyed by the caller's layer, so that dropping that layer frees its renderers.
    LyRenderer* lr = VXKMV_LyRendererRegistry::sharedRegistry()->LyRendererForZGLContextObj(g, _layer.get());
    if (!lr) return kInfinity;
    // Frame time counted from the start of the renderer's layer: a host time of 100 and a begin
    // time of 40 give 60. A new renderer has no layer yet and uses the host time.
    const double local = KsClock::hostTime() - (lr->layer() ? lr->layer()->beginTime() : 0);
    // With a last update at 10 and the next due at 12, a request at 11 redraws only if the
    // renderer reports changed bounds, a repeat at 10 reuses the texture unasked, and one at 12
    // redraws without checking. Asynchronous GL layers are redrawn each time.
    if (_lastUpdate != 0 && t < _nextUpdateDate) {
        bool dirty = async;
        if (t != _lastUpdate && !async) {
            ++dirtyChecks_;
            lr->beginFrameAtTime(local);
            dirty = !DyRectIsEmpty(lr->updateBounds());
            lr->endFrame();
        }
        if (!dirty) return kInfinity;
    }
    _lastUpdate = t;
    if (!r) VXKMV_RAISE_ASSERT("renderer", "null argument");
    TVXRendererContextBindFramebuffer(r, _fbo.get());
    const double n = __renderLayer(container, lr, r, g, local);
    TVXRendererContextUnbindFramebuffer(r);
    ++renderings_;
    // The drawing fills just the base level, so the smaller levels must be rebuilt or a mipmapping
    // sampler would mix in the old picture.
    if (sampler && TVXTextureSamplerGetMipFilter(sampler) != 0) {
        ZGLLockContext(g);
        const GLenum target = VXTVX_TextureGetTargetMode(_texture.get());
        glBindTexture(target, TVXTextureGetID(_texture.get()));
        glEnable(target);
        glGenerateMipmap(target);
        glTexParameterf(target, GL_GENERATE_MIPMAP, 1.0f);
        ZGLUnlockContext(g);
    }
    // Stands for no scheduled redraw: later requests then depend on the dirty check alone.
    _nextUpdateDate = kFarFuture;
    if (n < kInfinity && n != kFarFuture) {
        const double d = KsClock::hostTime() - n;
        if (d > 0) _nextUpdateDate = t + d;
    }
    return n;
}

double VXKMV_TextureLayerSource::__renderLayer(LyLayer* container, LyRenderer* lr, TVXRendererContext* r,
                                               ZGLContextObj g, double time) {
    const double w = _textureSize[0], h = _textureSize[1];
    double saved[4] = {0, 0, 0, 0};
    TVXRendererContextGetViewport(saved, r);
    const double viewport[4] = {0, 0, w, h};
    TVXRendererContextSetViewport(r, viewport);
    for (int32_t kind : {kTVXMatrixProjection, kTVXMatrixView, kTVXMatrixModel})
        TVXRendererContextPushTransforms(r, kind);
    TVXMatrix4x4 ortho, identity;
    TVXMatrix4x4MakeOrtho(&ortho, 0, w, 0, h, -1, 1);
    TVXMatrix4x4MakeIdentity(&identity);
    TVXRendererContextSetMatrix4x4(r, kTVXMatrixProjection, &ortho);
    TVXRendererContextSetMatrix4x4(r, kTVXMatrixView, &identity);
    TVXRendererContextSetMatrix4x4(r, kTVXMatrixModel, &identity);
    lr->setBounds(DyRect{{0, 0}, {w, h}});
    // Done only when the container is first attached: the new transform is built on the current
    // one, so repeating it would scale and flip the layer again.
    if (lr->layer() != container) {
        QuietLayerTransaction transaction;
        lr->setLayer(container);
        const DySize bs = container->bounds().size;
        if (bs.width != 0 || bs.height != 0) {
            // Scaling works about the anchor point, and the translation brings the corner back to
            // the origin. A 100 × 50 container in a 200 × 100 texture has both scales 2; with the
            // anchor at 0.5, 0.5 the shift is 0.5 × 1 × 100 = 50 across and 0.5 × 1 × 50 = 25 up.
            const double sx = w / bs.width, sy = h / bs.height;
            const DyPoint a = container->anchorPoint();
            LyTransform fitted =
                LyTransformConcat(LyTransformMakeTranslation(a.x * (sx - 1) * bs.width, a.y * (sy - 1) * bs.height, 0),
                                  container->transform());
            fitted = LyTransformConcat(LyTransformMakeScale(sx, sy, 1), fitted);
            fitted = LyTransformConcat(LyTransformMakeScale(1, -1, 1), fitted);
            container->setTransform(fitted);
        }
    }
    lr->beginFrameAtTime(time);
    ZGLLockContext(g);
    GLint savedGL[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, savedGL);
    glViewport(0, 0, GLsizei(w), GLsizei(h));
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    // Both flags are read before being turned off, so that the end of the method can turn back on
    // just those that were on.
    const GLboolean culling = glIsEnabled(GL_CULL_FACE), blending = glIsEnabled(GL_BLEND);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    GLint source = GL_ONE, destination = GL_ZERO;
    glGetIntegerv(GL_BLEND_SRC, &source);
    glGetIntegerv(GL_BLEND_DST, &destination);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    ZGLUnlockContext(g);
    // The whole texture was cleared above, so all of it is marked for drawing; with changed parts
    // alone the rest would stay transparent.
    lr->addUpdateRect(DyRect{{0, 0}, {w, h}});
    lr->render();
    const double n = lr->nextFrameTime();
    lr->endFrame();
    ZGLLockContext(g);
    glViewport(savedGL[0], savedGL[1], savedGL[2], savedGL[3]);
    if (culling) glEnable(GL_CULL_FACE);
    glBlendFunc(GLenum(source), GLenum(destination));
    if (blending) glEnable(GL_BLEND);
    ZGLUnlockContext(g);
    for (int32_t kind : {kTVXMatrixProjection, kTVXMatrixView, kTVXMatrixModel})
        TVXRendererContextPopTransforms(r, kind);
    TVXRendererContextSetViewport(r, saved);
    return n;
}

Ref<VXKMV_TextureSource> VXKMV_LayerSource::textureSourceForRendererContext(TVXRendererContext*) {
    Ref<VXKMV_TextureLayerSource> t = makeRef<VXKMV_TextureLayerSource>();
    t->setLayer(_layer.get());
    // A weak reference, so the caller alone decides how long the new texture source lives.
    last_ = WeakRef<VXKMV_TextureLayerSource>(t.get());
    return t;
}
