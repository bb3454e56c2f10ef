/*
 * Keeps a GL context's offscreen drawable matched to a view and shows finished frames in that
 * view's window. setView, update and setDrawableRect all lead to attachDrawable, which sizes the
 * drawable and then creates, moves or drops the child window surface. flushBuffer reads every
 * frame back into lastFrame_, then either presents through that surface or writes the pixels into
 * the window's backing store. drawableSize_ records the last size that was set and, together with
 * hasDrawable, decides whether the drawable must be rebuilt.
 */
#include "platform/KsApp/KsOpenGL.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Dy/DyColorSpace.h"
#include "platform/Dy/DyContext.h"
#include "platform/Ks/core/KsLog.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsBackendPrivate.h"
#include "platform/KsApp/KsView.h"
#include "platform/KsApp/KsWindow.h"

KS_DEFINE_CLASS(KsOpenGLPixelFormat, KsObject, nullptr)
KS_DEFINE_CLASS(KsOpenGLContext, KsObject, nullptr)

KsOpenGLPixelFormat::~KsOpenGLPixelFormat() = default;

Ref<KsOpenGLPixelFormat> KsOpenGLPixelFormat::makeWithAttributes(const ZGLPixelFormatAttribute* attributes) {
    Ref<::ZGLPixelFormat> format;
    GLint count = 0;
    if (ZGLChoosePixelFormat(attributes, &format, &count) != kZGLNoError || !format) return nullptr;
    return Ref<KsOpenGLPixelFormat>::adopt(new KsOpenGLPixelFormat(format));
}

Ref<KsOpenGLPixelFormat> KsOpenGLPixelFormat::makeWithZGLPixelFormat(ZGLPixelFormatObj format) {
    if (!format) return nullptr;
    return Ref<KsOpenGLPixelFormat>::adopt(new KsOpenGLPixelFormat(Ref<::ZGLPixelFormat>(format)));
}

// The wrapper's constructor takes its own reference to the new context, so the local one can lapse
// on return. A null share creates a context that shares with no other.
Ref<KsOpenGLContext> KsOpenGLContext::make(KsOpenGLPixelFormat* format, KsOpenGLContext* share) {
    if (!format) return nullptr;
    Ref<::ZGLContext> context;
    if (ZGLCreateContext(format->ZGLPixelFormat(), share ? share->ZGLContext() : nullptr, &context) != kZGLNoError)
        return nullptr;
    return makeRef<KsOpenGLContext>(context.get());
}

KsOpenGLContext::KsOpenGLContext(ZGLContextObj context) : context_(context) {}

KsOpenGLContext::~KsOpenGLContext() {
    // The window surface was made from context_, so it goes first, while the context is still
    // held.
    detachWindowSurface();
    if (view_) view_->detachOpenGLContext(this);
    if (context_ && view_) ZGLClearDrawable(context_.get());
}

namespace {
// The drawable's size in whole pixels; 0 x 0 when the view is not in a visible window.
DySize drawableSizeFor(const KsView* view, DyRect rect) {
    // A zero size is how callers learn that there is nothing to draw into: attachDrawable answers
    // it by dropping the drawable.
    if (!view || !view->window() || !view->window()->isVisible()) return DySize{0, 0};
    DyRect r = view->convertRectToView(rect, nullptr);
    // Rounding down keeps the drawable within the view: a converted width of 100.7 gives 100
    // pixels, and 0.6 gives 0, which counts as no drawable.
    return DySize{std::floor(r.size.width), std::floor(r.size.height)};
}
}  // namespace

DyRect KsOpenGLContext::drawableRect() const {
    if (!DyRectIsNull(drawableRect_)) return drawableRect_;
    return view_ ? view_->bounds() : DyRect{};
}

void KsOpenGLContext::setDrawableRect(DyRect rect) {
    drawableRect_ = rect;
    update();
}

void KsOpenGLContext::attachDrawable() {
    DySize size = drawableSizeFor(view_, drawableRect());
    // One side below a pixel is enough to give up the drawable. The recorded size returns to 0 x
    // 0, so the next usable size fails the equality test below and builds a new drawable.
    if (size.width < 1 || size.height < 1) {
        detachWindowSurface();
        if (drawableSize_.width > 0) ZGLClearDrawable(context_.get());
        drawableSize_ = DySize{0, 0};
        return;
    }
    if (size == drawableSize_ && hasDrawable()) {
        attachWindowSurface();
        return;
    }
    // Sampled before the drawable is set, so that _surfaceDidComeBack runs only on a change from
    // none to one and not on a plain resize.
    bool had = hasDrawable();
    if (ZGLSetOffScreenDrawable(context_.get(), GLsizei(size.width), GLsizei(size.height)) == kZGLNoError) {
        drawableSize_ = size;
        attachWindowSurface();
        if (!had) _surfaceDidComeBack();
    } else {
        detachWindowSurface();
        drawableSize_ = DySize{0, 0};
    }
}

bool KsOpenGLContext::isOpaque() const {
    // Starts at 1, so a query that leaves the value untouched counts as opaque.
    GLint opacity = 1;
    ZGLGetParameter(context_.get(), kZGLCPSurfaceOpacity, &opacity);
    return opacity != 0;
}

// Safe to call repeatedly: an existing child window is only moved, a missing one is created, and a
// context that is no longer opaque loses its own. Without a native display or a window it returns
// with nothing changed.
void KsOpenGLContext::attachWindowSurface() {
    // A see-through frame is composited over the window's own pixels: a child window would hide them.
    if (!isOpaque()) {
        detachWindowSurface();
        return;
    }
    KsApplication* app = KsApplication::shared();
    KsBackend* backend = app ? app->backend() : nullptr;
    KsWindow* window = view_ ? view_->window() : nullptr;
    if (!backend || !backend->nativeDisplay() || !window) return;
    DyRect r = view_->convertRectToView(drawableRect(), nullptr);
    // The child window takes the drawable's whole-pixel size rather than the converted rectangle's
    // fractional one, so frames map onto it pixel for pixel.
    r.size = drawableSize_;
    if (windowSurface_ && backend->surfaceWindowExists(surfaceWindow_)) {
        backend->moveSurfaceWindow(surfaceWindow_, r);
        return;
    }
    // Reached with no surface, or with one whose native window no longer exists; the leftovers are
    // cleared before a new pair is made.
    detachWindowSurface();
    // One failure holds for the rest of this context's life, so later updates neither retry nor
    // log again.
    if (windowSurfaceFailed_) return;
    uint64_t visual = 0;
    uint64_t child = backend->makeSurfaceWindow(window, r, &visual);
    std::string why = "the backend has no child windows";
    if (child) windowSurface_ = ZGLWindowSurface::make(context_.get(), child, visual, &why);
    if (windowSurface_) {
        surfaceWindow_ = child;
        return;
    }
    // The child window was made but no GL surface could be put on it, so it is destroyed here;
    // surfaceWindow_ was never set and detachWindowSurface would not find it.
    if (child) backend->destroySurfaceWindow(child);
    windowSurfaceFailed_ = true;
    KsLogWrite(KsLogLevel::Notice, "GL view falls back to reading frames back into the window: " + why);
}

void KsOpenGLContext::detachWindowSurface() {
    if (!windowSurface_ && !surfaceWindow_) return;
    // The surface draws into the native window, so it is released before that window is destroyed.
    windowSurface_.reset();
    KsApplication* app = KsApplication::shared();
    if (KsBackend* backend = app ? app->backend() : nullptr) backend->destroySurfaceWindow(surfaceWindow_);
    surfaceWindow_ = 0;
}

// A false result, whether from a missing surface, a vanished child window or a failed present,
// sends flushBuffer on to the backing store path.
bool KsOpenGLContext::presentToWindowSurface() {
    if (!windowSurface_) return false;
    KsApplication* app = KsApplication::shared();
    KsBackend* backend = app ? app->backend() : nullptr;
    if (!backend || !backend->surfaceWindowExists(surfaceWindow_)) {
        detachWindowSurface();
        return false;
    }
    return windowSurface_->present() == kZGLNoError;
}

void KsOpenGLContext::setView(KsView* view) {
    // Setting the same view again skips this, so the existing drawable can be kept and only its
    // placement refreshed.
    if (view_ && view_ != view) clearDrawable();
    view_ = view;
    if (view) view->attachOpenGLContext(this);
    attachDrawable();
}

void KsOpenGLContext::clearDrawable() {
    if (!view_ && !hasDrawable()) return;
    // The hook runs while the drawable still exists, so an override can still use it.
    if (hasDrawable()) _surfaceWillGoAway();
    detachWindowSurface();
    ZGLClearDrawable(context_.get());
    drawableSize_ = DySize{0, 0};
    if (view_) view_->detachOpenGLContext(this);
    view_ = nullptr;
}

void KsOpenGLContext::update() {
    if (!view_) return;
    DySize size = drawableSizeFor(view_, drawableRect());
    if (size == drawableSize_ && hasDrawable()) {
        attachWindowSurface();  // follows the view's place in its window
        return;
    }
    bool had = hasDrawable();
    // Announced before attachDrawable drops the drawable. A change from one usable size to another
    // calls neither hook.
    if (had && (size.width < 1 || size.height < 1)) _surfaceWillGoAway();
    attachDrawable();
}

bool KsOpenGLContext::hasDrawable() const {
    GLint has = 0;
    ZGLGetParameter(context_.get(), kZGLCPHasDrawable, &has);
    return has != 0;
}

void KsOpenGLContext::makeCurrentContext() { ZGLSetCurrentContext(context_.get()); }

void KsOpenGLContext::setValues(const GLint* values, ZGLContextParameter parameter) {
    ZGLSetParameter(context_.get(), parameter, values);
}

void KsOpenGLContext::getValues(GLint* values, ZGLContextParameter parameter) const {
    ZGLGetParameter(context_.get(), parameter, values);
}

void KsOpenGLContext::flushBuffer() {
    ZGLContextObj c = context_.get();
    if (!hasDrawable()) return;
    GLsizei w = 0, h = 0;
    ZGLGetDrawableSize(c, &w, &h);
    if (w <= 0 || h <= 0) return;
    std::vector<uint8_t> pixels(size_t(w) * size_t(h) * 4);
    ZGLLockContext(c);
    // The caller's current context is put back after the read, as is the framebuffer binding of
    // this context, so a flush in the middle of other GL work does not redirect it.
    ZGLContextObj previous = ZGLGetCurrentContext();
    ZGLSetCurrentContext(c);
    ZGLFlushDrawable(c);
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    glBindFramebuffer(GL_FRAMEBUFFER, ZGLDrawableFramebuffer(c));
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(bound));
    ZGLSetCurrentContext(previous);
    ZGLUnlockContext(c);
    ++flushes_;
    // GL rows run bottom up; images and backing stores hold the top row first.
    size_t rowBytes = size_t(w) * 4;
    KsBytes flipped = KsBytesMakeUninitialized(pixels.size());
    // With h = 3, GL row 0 lands in image row 2 and row 2 in row 0.
    for (GLsizei y = 0; y < h; ++y)
        std::memcpy(flipped.data() + size_t(h - 1 - y) * rowBytes, pixels.data() + size_t(y) * rowBytes, rowBytes);
    Ref<DyColorSpace> space = DyColorSpaceCreateDeviceRGB();
    lastFrame_ = DyImageCreate(size_t(w), size_t(h), 8, 32, rowBytes, space.get(),
                               kDyImageAlphaPremultipliedFirst | kDyBitmapByteOrder32Little, std::move(flipped));
    const bool opaque = isOpaque();
    // Opacity can change through setValues between flushes. Dropping the surface here makes the
    // present below return false, so the frame takes the backing store path.
    if (!opaque) detachWindowSurface();
    if (presentToWindowSurface()) return;
    KsWindow* window = view_ ? view_->window() : nullptr;
    DyContext* backing = window ? window->backingContext() : nullptr;
    if (!backing) return;
    // Composited only while the window displays, over what it has just drawn beneath the view:
    // outside a display the backing store there still holds the last frame.
    const bool composite = !opaque && KsView::currentContext() == backing;
    DyRect r = view_->convertRectToView(drawableRect(), nullptr);
    auto* base = static_cast<uint8_t*>(DyBitmapContextGetData(backing));
    size_t bw = DyBitmapContextGetWidth(backing), bh = DyBitmapContextGetHeight(backing);
    size_t bpr = DyBitmapContextGetBytesPerRow(backing);
    long x0 = std::lround(r.origin.x), yBottom = std::lround(r.origin.y);
    for (GLsizei y = 0; y < h; ++y) {
        // Window coordinates and GL rows count upward while the backing store counts down: with bh
        // = 100 and yBottom = 10, GL row 0 goes to store row 89.
        long by = long(bh) - 1 - (yBottom + y);
        if (by < 0 || by >= long(bh)) continue;
        // Clips columns to the backing store. With x0 = -5, w = 20 and bw = 10, from is 5 and to
        // is 15, so writing starts at store column 0 and covers 10 pixels.
        long from = std::max(0L, -x0), to = std::min(long(w), long(bw) - x0);
        if (to <= from) continue;
        uint8_t* out = base + size_t(by) * bpr + size_t(x0 + from) * 4;
        const uint8_t* in = pixels.data() + size_t(y) * rowBytes + size_t(from) * 4;
        if (!composite) {
            std::memcpy(out, in, size_t(to - from) * 4);
            continue;
        }
        // Premultiplied source over what the window drew beneath the view.
        for (long x = from; x < to; ++x, in += 4, out += 4) {
            // The fourth byte is alpha in this BGRA layout. With alpha 128, keep is 127: a source
            // byte of 100 over 200 gives 100 + (200 * 127 + 127) / 255 = 200. Adding 127 rounds to
            // nearest, and the cap stops a sum above 255 from wrapping.
            const unsigned keep = 255u - in[3];
            for (int c = 0; c < 4; ++c) out[c] = uint8_t(std::min(255u, in[c] + (out[c] * keep + 127u) / 255u));
        }
    }
    window->flushRect(r);
}

void KsOpenGLContext::_surfaceWillGoAway() {}
void KsOpenGLContext::_surfaceDidComeBack() {}
