#pragma once
// Draws a layer tree with OpenGL into whatever framebuffer is bound in a ZGL context (bind the
// context's drawable framebuffer, or a texture's, before `render`). A frame: beginFrameAtTime,
// updateBounds (what changed since the last frame, plus the rectangles added), render, endFrame.
// Contents become textures of the renderer's context, kept until the layer's contents change.

#include <map>
#include <memory>

#include "platform/Ks/core/KsGeometry.h"
#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/core/KsValue.h"
#include "platform/Ly/LyLayer.h"
#include "platform/ZGL/ZGL.h"

class LyRenderer;

class LyRendererDelegate {
public:
    virtual ~LyRendererDelegate();
    // The tree changed in a way that needs a frame (told from beginFrameAtTime).
    virtual void rendererDidChange(LyRenderer* renderer);
};

class LyRendererPrivate;

class LyRenderer : public KsObject {
    KS_DECLARE_CLASS(LyRenderer)
public:
    // A renderer drawing with `context` (retained). No options are read yet.
    static Ref<LyRenderer> rendererWithZGLContext(ZGLContextObj context, const KsDictionary* options = nullptr);

    LyLayer* layer() const;
    void setLayer(LyLayer* layer);
    // The part of the root layer's superlayer space drawn; it fills the viewport.
    DyRect bounds() const;
    void setBounds(DyRect bounds);
    LyRendererDelegate* delegate() const;
    void setDelegate(LyRendererDelegate* delegate);

    // Computes the presentation tree at `hostTime` (commits the thread's implicit transaction
    // first) and what changed since the frame before.
    void beginFrameAtTime(double hostTime, const LyTimeStamp* timeStamp = nullptr);
    // The region to draw, in bounds coordinates: all of the bounds after a change, the rectangles
    // added otherwise, null when nothing needs drawing.
    DyRect updateBounds() const;
    void addUpdateRect(DyRect rect);
    // Draws the update region with the context locked; the rest of the framebuffer is kept.
    void render();
    // The host time at which the next frame shows something new: the frame's own time while an
    // animation runs, infinity when nothing is scheduled.
    double nextFrameTime() const;
    void endFrame();

    // The texture side this renderer's context allows.
    GLint maximumTextureSize() const;

    ~LyRenderer() override;

private:
    LyRenderer() = default;
    std::unique_ptr<LyRendererPrivate> d;
};

// The Parts' spelling of the constructor.
inline Ref<LyRenderer> LyRendererForZGLContextObj(ZGLContextObj context, const KsDictionary* options = nullptr) {
    return LyRenderer::rendererWithZGLContext(context, options);
}
