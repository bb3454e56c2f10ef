#pragma once
// The toolkit's GL objects over ZGL: a pixel format from an attribute list, and a context that can
// be attached to a view. An attached view gets a drawable of its size. Under X11 the view also gets
// a child window with an EGL window surface, and each flush copies the drawable onto it on the GPU.
// Headless, or when no window surface can be made, each flush reads the drawable's pixels back into
// the window's backing store at the view's place, and the backend shows them.

#include <cstdint>
#include <memory>

#include "platform/Dy/DyImage.h"
#include "platform/Ks/core/KsGeometry.h"
#include "platform/Ks/core/KsObject.h"
#include "platform/ZGL/ZGL.h"
#include "platform/ZGL/ZGLWindowSurface.h"

class KsView;

class KsOpenGLPixelFormat : public KsObject {
    KS_DECLARE_CLASS(KsOpenGLPixelFormat)
public:
    // Null when no renderer has the attributes (a list ended by 0).
    static Ref<KsOpenGLPixelFormat> makeWithAttributes(const ZGLPixelFormatAttribute* attributes);
    static Ref<KsOpenGLPixelFormat> makeWithZGLPixelFormat(ZGLPixelFormatObj format);
    ZGLPixelFormatObj ZGLPixelFormat() const { return format_.get(); }

protected:
    explicit KsOpenGLPixelFormat(Ref<::ZGLPixelFormat> format) : format_(std::move(format)) {}
    ~KsOpenGLPixelFormat() override;

private:
    Ref<::ZGLPixelFormat> format_;
};

class KsOpenGLContext : public KsObject {
    KS_DECLARE_CLASS(KsOpenGLContext)
public:
    // A new context of the format, sharing with `share` when given; null when it cannot be made.
    static Ref<KsOpenGLContext> make(KsOpenGLPixelFormat* format, KsOpenGLContext* share = nullptr);
    // Over an existing platform context (retained).
    explicit KsOpenGLContext(ZGLContextObj context);

    ZGLContextObj ZGLContext() const { return context_.get(); }
    // The attached view (not retained: a view detaches before it goes away).
    KsView* view() const { return view_; }
    // Attaches to the view and gives the context a drawable of the view's size when the view is in
    // a visible window; detaches from any view before.
    void setView(KsView* view);
    // Drops the drawable and the view; the surface hooks are told.
    void clearDrawable();
    // Follows the view's size.
    void update();
    // The part of the view the drawable covers, in the view's coordinates (the null rectangle, the
    // default, means the bounds): a letterboxed picture leaves the rest to the window.
    void setDrawableRect(DyRect rect);
    DyRect drawableRect() const;
    // Finishes the frame and shows it in the view's window. A context whose surface is not opaque
    // (kZGLCPSurfaceOpacity 0) shows its frames through the window's backing store, never through
    // a window surface that would hide the window beneath; a frame flushed while the window
    // displays (from the view's drawRect) is composited over what the window has just drawn
    // beneath the view (premultiplied, source over), one flushed outside a display replaces the
    // pixels there (which still hold the last frame).
    void flushBuffer();
    bool isOpaque() const;
    void makeCurrentContext();
    bool hasDrawable() const;
    void setValues(const GLint* values, ZGLContextParameter parameter);
    void getValues(GLint* values, ZGLContextParameter parameter) const;
    // The pixels of the last flush (null before one).
    DyImage* lastFrame() const { return lastFrame_.get(); }
    uint64_t flushCount() const { return flushes_; }
    // Whether flushes show the drawable through a window surface (else through the backing store).
    bool usesWindowSurface() const { return windowSurface_ != nullptr; }
    // The native child window the frames are shown in, 0 without a window surface.
    uint64_t surfaceWindow() const { return windowSurface_ ? surfaceWindow_ : 0; }

    // Called when the attached drawable goes away and when it comes back.
    virtual void _surfaceWillGoAway();
    virtual void _surfaceDidComeBack();

protected:
    ~KsOpenGLContext() override;

private:
    void attachDrawable();
    void attachWindowSurface();
    void detachWindowSurface();
    bool presentToWindowSurface();
    Ref<::ZGLContext> context_;
    KsView* view_ = nullptr;
    DySize drawableSize_{0, 0};
    DyRect drawableRect_ = DyRectNull();
    Ref<DyImage> lastFrame_;
    uint64_t flushes_ = 0;
    uint64_t surfaceWindow_ = 0;
    std::unique_ptr<ZGLWindowSurface> windowSurface_;
    bool windowSurfaceFailed_ = false;  // tried once and fell back (logged once)
};
