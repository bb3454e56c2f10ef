/*
 * Lets an object that draws with OpenGL appear as a texture in the engine. connectToProxy hands
 * the engine an image source and three callbacks. When the engine wants a texture,
 * copyTextureProxyFunc asks that source for a texture source and wraps it in a new texture proxy.
 * From then on getTextureCallback fetches the texture through that proxy, and cleanupCallback
 * releases its GL objects. A delegate source first makes its framebuffer fit the contents' size,
 * then redraws only if the scene time or the delegate calls for it.
 */
#include "scene/VXKMV_TextureSources.h"

#include <cmath>
#include <limits>

#include "engine/animation/TVXAnimationManager.h"
#include "engine/renderer/TVXEngineContext.h"
#include "engine/renderer/TVXRendererContextFramebuffers.h"
#include "engine/renderer/TVXRendererContextTextures.h"
#include "scene/VXKMV_KitUtilities.h"

KS_DEFINE_CLASS(VXKMV_TextureSource, KsObject, nullptr)
KS_DEFINE_CLASS(VXKMV_TextureOffscreenRenderingSource, VXKMV_TextureSource, nullptr)
KS_DEFINE_CLASS(VXKMV_TextureDelegateSource, VXKMV_TextureOffscreenRenderingSource, nullptr)
KS_DEFINE_CLASS(VXKMV_ImageSource, KsObject, nullptr)
KS_DEFINE_CLASS(VXKMV_DelegateSource, VXKMV_ImageSource, nullptr)

namespace {

template <class T>
T* sourceOf(RfTypeRef source) {
    // The engine hands sources back as untyped const references. The checked cast gives null for a
    // null source or one of another class, so each callback tests the result before using it.
    return dynamic_cast<T*>(const_cast<KsObject*>(source));
}

TVXTexture* getTextureCallback(TVXEngineContext* context, RfTypeRef source, TVXTextureSampler* sampler) {
    auto* t = sourceOf<VXKMV_TextureSource>(source);
    if (!t) return nullptr;
    // Starts at infinity, so a source that leaves the value alone asks for no further frame; one
    // that lowers it has that time passed on to the engine.
    double next = std::numeric_limits<double>::infinity();
    TVXTexture* texture = t->textureWithEngineContext(context, sampler, &next);
    TVXEngineContextSetNextFrameTime(context, next);
    return texture;
}

void cleanupCallback(TVXRendererContext* context, RfTypeRef source) {
    if (auto* t = sourceOf<VXKMV_TextureSource>(source)) t->cleanup(context);
}

Ref<TVXTextureProxy> copyTextureProxyFunc(TVXRendererContext* context, TVXTextureSampler*, RfTypeRef source) {
    auto* image = sourceOf<VXKMV_ImageSource>(source);
    // A source of another class, or one that answers no texture source, ends here with a null
    // proxy, before any proxy is created.
    Ref<VXKMV_TextureSource> t = image ? image->textureSourceForRendererContext(context) : nullptr;
    if (!t) return nullptr;
    Ref<TVXTextureProxy> proxy = TVXTextureProxyCreate();
    const TVXTextureProxyCallbacks callbacks{getTextureCallback, cleanupCallback};
    TVXTextureProxySetCallbacks(proxy.get(), &callbacks);
    TVXTextureProxySetSource(proxy.get(), t.get());
    return proxy;
}

bool isOpaqueCallback(RfTypeRef source) {
    auto* image = sourceOf<VXKMV_ImageSource>(source);
    // An unknown source counts as opaque, the same answer the base image source gives.
    return !image || image->isOpaque();
}

bool isPremultipliedCallback(RfTypeRef source) {
    auto* image = sourceOf<VXKMV_ImageSource>(source);
    return !image || image->isPremultiplied();
}

}  // namespace

// --- texture sources -----------------------------------------------------------------------------

TVXTexture* VXKMV_TextureSource::textureWithEngineContext(TVXEngineContext*, TVXTextureSampler*, double*) {
    // Stands in for a pure virtual method: a subclass that does not override it logs an error and
    // shows no texture.
    VXKMV_LOG_ERR("VXKMV_TextureSource astract method invoked textureWithEngineContext:textureSampler:");
    return nullptr;
}

void VXKMV_TextureSource::cleanup(TVXRendererContext*) {
    VXKMV_LOG_ERR("VXKMV_TextureSource astract method invoked cleanup:");
}

double VXKMV_TextureSource::nextFrameTime() const { return std::numeric_limits<double>::infinity(); }

TVXTexture* VXKMV_TextureOffscreenRenderingSource::__makeFBOReadyForSize(double width, double height,
                                                                         TVXRendererContext* context,
                                                                         TVXTextureSampler* sampler) {
    // The sizes are compared as given, before truncation. A request for 512.7 by 256 makes a 512
    // by 256 texture but stores 512.7, so the same request next frame matches and keeps the
    // texture instead of building a new one every time.
    if (width == _fboSize[0] && height == _fboSize[1]) return _texture.get();
    _fboSize[0] = _textureSize[0] = width;
    _fboSize[1] = _textureSize[1] = height;
    // The old framebuffer, render target and texture go before the members are overwritten, since
    // cleanup finds the GL objects to delete through those members.
    cleanup(context);
    _texture = TVXRendererContextCreateTextureWithSize(context, uint32_t(std::trunc(width)),
                                                       uint32_t(std::trunc(height)), sampler, false);
    _renderTarget = TVXFXRenderTargetCreate();
    // The render target has to carry the texture before it is attached to the framebuffer's first
    // color slot; drawing into the framebuffer then fills the texture.
    TVXFXRenderTargetSetRenderToTexture(_renderTarget.get(), true);
    TVXFXRenderTargetSetTexture(_renderTarget.get(), _texture.get());
    _fbo = TVXRendererContextCreateFramebuffer(context);
    TVXRendererContextAttachFXRenderTargetToFramebuffer(context, _fbo.get(), _renderTarget.get(),
                                                        kTVXFramebufferColorSlot0Key);
    return _texture.get();
}

void VXKMV_TextureOffscreenRenderingSource::cleanup(TVXRendererContext* context) {
    // Works on a half-built or already emptied source, because each object is tested first and its
    // member cleared after. The engine calls are given the context that the objects belong to.
    if (_fbo) TVXRendererContextDeleteFramebuffer(context, _fbo.get());
    _fbo = nullptr;
    if (_renderTarget) TVXRendererContextDeleteFXRenderTarget(context, _renderTarget.get());
    _renderTarget = nullptr;
    _texture = nullptr;
}

TVXTexture* VXKMV_TextureDelegateSource::textureWithEngineContext(TVXEngineContext* context, TVXTextureSampler* sampler,
                                                                  double*) {
    // Both the engine's renderer context and its GL context are needed, as the delegate draws with
    // raw GL calls.
    TVXRendererContext* r = context ? VXTVX_EngineContextGetRendererContext(context) : nullptr;
    if (!r || !TVXRendererContextGetGLContext(r)) {
        VXKMV_LOG_ERR("VXKMV_TextureDelegateSource::textureProxy -> no context");
        return nullptr;
    }
    // The delegate is held as a plain KsObject, and the procedural interfaces do not derive from
    // that class, so each one is found by a dynamic cast across the object's bases.
    auto* d = dynamic_cast<VXKMV_ProceduralContents*>(_delegate.get());
    if (!d) {
        VXKMV_LOG_ERR("VXKMV_TextureDelegateSource::textureProxy -> no delegate");
        return nullptr;
    }
    double w = 0, h = 0;
    d->contentSize(&w, &h);
    // Written as a negated comparison so that a NaN size is turned away along with zero and
    // negative ones.
    if (!(w > 0) || !(h > 0)) return nullptr;
    TVXTexture* t = __makeFBOReadyForSize(w, h, r, sampler);
    // The texture is returned whether or not this call draws; when nothing is due it still holds
    // the previous drawing.
    __updateTextureWithDelegate(_delegate.get(), context);
    return t;
}

double VXKMV_TextureOffscreenRenderingSource::_sceneSystemTime(TVXEngineContext* context) {
    TVXScene* scene = TVXEngineContextGetScene(context);
    RfTypeRef m = scene ? TVXSceneGetAnimationManager(scene) : nullptr;
    // The type ID is compared before the static cast, so an object of another type is treated as
    // no manager.
    auto* manager = m && RfGetTypeID(m) == TVXAnimationManagerGetTypeID()
                        ? static_cast<TVXAnimationManager*>(const_cast<KsObject*>(m))
                        : nullptr;
    if (!manager) VXKMV_RAISE_ASSERT("animationManager", "null argument");
    const double t = manager ? TVXAnimationManagerGetSystemTime(manager) : 0;
    return t;
}

void VXKMV_TextureDelegateSource::__updateTextureWithDelegate(KsObject* delegate, TVXEngineContext* context) {
    TVXRendererContext* r = VXTVX_EngineContextGetRendererContext(context);
    const double t = _sceneSystemTime(context);
    auto* d = dynamic_cast<VXKMV_ProceduralContents*>(delegate);
    if (!_texture || !d || _lastUpdate == t) return;
    // Zero in _lastUpdate means nothing was drawn yet, so the first drawing does not wait. After a
    // drawing at 10 with an interval of 0.5, the next is due after 10.5: a call at exactly 10.5
    // draws only if the delegate asks through needsUpdate, and one at 10.6 draws anyway.
    if (_lastUpdate != 0 && !(t > _nextUpdateDate)) {
        auto* updates = dynamic_cast<VXKMV_ProceduralContentsUpdates*>(delegate);
        if (!updates || !updates->needsUpdate()) return;
    }
    _lastUpdate = t;
    TVXRendererContextBindFramebuffer(r, _fbo.get());
    d->drawInContext(TVXRendererContextGetGLContext(r), t);
    TVXRendererContextUnbindFramebuffer(r);
    auto* timing = dynamic_cast<VXKMV_ProceduralContentsTiming*>(delegate);
    // Without the timing interface the interval is 0, so any later scene time draws again.
    _nextUpdateDate = t + (timing ? timing->nextFrameTime() : 0);
}

// --- image sources -------------------------------------------------------------------------------

void VXKMV_ImageSource::connectToProxy(TVXImageProxy* proxy) {
    // The callbacks receive this same object back and cast it to VXKMV_ImageSource, so source and
    // callbacks belong together.
    TVXImageProxySetSource(proxy, this);
    TVXImageProxySetCallbacks(proxy, copyTextureProxyFunc, isOpaqueCallback, isPremultipliedCallback);
}

Ref<VXKMV_TextureSource> VXKMV_ImageSource::textureSourceForRendererContext(TVXRendererContext*) {
    VXKMV_LOG_ERR("VXKMV_ImageSource astract method invoked textureSourceForRendererContext:");
    return nullptr;
}

bool VXKMV_DelegateSource::isOpaque() {
    auto* d = dynamic_cast<VXKMV_ProceduralContents*>(_delegate.get());
    return !d || d->isOpaque();
}

Ref<VXKMV_TextureSource> VXKMV_DelegateSource::textureSourceForRendererContext(TVXRendererContext*) {
    // A new texture source on each call gives every proxy its own framebuffer and update times,
    // while all of them share the one delegate, which therefore draws separately for each.
    Ref<VXKMV_TextureDelegateSource> t = makeRef<VXKMV_TextureDelegateSource>();
    t->setDelegate(_delegate.get());
    return t;
}
