#pragma once
// Material contents that change over time. A slot showing procedural contents (an object that draws
// with OpenGL) holds an engine image proxy whose source is an image source; for each renderer
// context and sampler the engine asks that source for a texture source, which draws into a texture
// of its own through a framebuffer when the contents changed, and frees its GL objects when the
// engine drops the texture.

#include "engine/renderer/TVXFXContext.h"
#include "engine/renderer/TVXGPUResources.h"
#include "engine/renderer/TVXRendererContext.h"
#include "platform/Ks/core/KsObject.h"
#include "platform/ZGL/ZGL.h"

struct TVXEngineContextBody;
using TVXEngineContext = RfInstanceOf<TVXEngineContextBody>;

// What procedural contents must answer.
class VXKMV_ProceduralContents {
public:
    virtual ~VXKMV_ProceduralContents() = default;
    virtual bool isOpaque() = 0;
    // The texture's size in pixels.
    virtual void contentSize(double* width, double* height) = 0;
    // Draws into the bound framebuffer of `context` (the viewport and state are the drawer's).
    virtual void drawInContext(ZGLContextObj context, double time) = 0;
};
// Optional: whether to draw again before the next update time.
class VXKMV_ProceduralContentsUpdates {
public:
    virtual ~VXKMV_ProceduralContentsUpdates() = default;
    virtual bool needsUpdate() = 0;
};
// Optional: seconds of scene time from a drawing until the next one is due.
class VXKMV_ProceduralContentsTiming {
public:
    virtual ~VXKMV_ProceduralContentsTiming() = default;
    virtual double nextFrameTime() = 0;
};

class VXKMV_TextureSource : public KsObject {
    KS_DECLARE_CLASS(VXKMV_TextureSource)
public:
    // The texture for this frame, or null; `nextFrameTime` may be lowered to when another frame is due.
    virtual TVXTexture* textureWithEngineContext(TVXEngineContext* context, TVXTextureSampler* sampler,
                                                 double* nextFrameTime);
    virtual void cleanup(TVXRendererContext* context);
    double nextFrameTime() const;
};

class VXKMV_TextureOffscreenRenderingSource : public VXKMV_TextureSource {
    KS_DECLARE_CLASS(VXKMV_TextureOffscreenRenderingSource)
public:
    // The texture of that size, with its framebuffer, made again when the size changes.
    TVXTexture* __makeFBOReadyForSize(double width, double height, TVXRendererContext* context,
                                      TVXTextureSampler* sampler);
    void cleanup(TVXRendererContext* context) override;
    TVXFramebuffer* framebuffer() const { return _fbo.get(); }

protected:
    // The system time of the animation manager of the context's scene, which paces the drawings.
    static double _sceneSystemTime(TVXEngineContext* context);
    double _fboSize[2] = {0, 0};
    double _textureSize[2] = {0, 0};
    Ref<TVXFramebuffer> _fbo;
    Ref<TVXFXRenderTarget> _renderTarget;
    Ref<TVXTexture> _texture;
};

class VXKMV_TextureDelegateSource : public VXKMV_TextureOffscreenRenderingSource {
    KS_DECLARE_CLASS(VXKMV_TextureDelegateSource)
public:
    Ref<KsObject> delegate() const { return _delegate; }
    void setDelegate(KsObject* delegate) { _delegate = delegate; }
    TVXTexture* textureWithEngineContext(TVXEngineContext* context, TVXTextureSampler* sampler,
                                         double* nextFrameTime) override;
    // Draws when the scene time moved past the next update, or the delegate asks; never twice at
    // one scene time.
    void __updateTextureWithDelegate(KsObject* delegate, TVXEngineContext* context);

private:
    Ref<KsObject> _delegate;
    double _lastUpdate = 0;
    double _nextUpdateDate = 0;
};

class VXKMV_ImageSource : public KsObject {
    KS_DECLARE_CLASS(VXKMV_ImageSource)
public:
    // The proxy keeps the source and calls it back.
    void connectToProxy(TVXImageProxy* proxy);
    virtual Ref<VXKMV_TextureSource> textureSourceForRendererContext(TVXRendererContext* context);
    virtual bool isOpaque() { return true; }
    virtual bool isPremultiplied() { return true; }
};

class VXKMV_DelegateSource : public VXKMV_ImageSource {
    KS_DECLARE_CLASS(VXKMV_DelegateSource)
public:
    Ref<KsObject> delegate() const { return _delegate; }
    void setDelegate(KsObject* delegate) { _delegate = delegate; }
    bool isOpaque() override;
    Ref<VXKMV_TextureSource> textureSourceForRendererContext(TVXRendererContext* context) override;

private:
    Ref<KsObject> _delegate;
};
