// Drawable images: an off-screen drawable's colour texture as an EGL image, with a fence for the
// drawing it holds, so that contexts of other share groups sample it without reading it back.

#include <atomic>

#include "platform/ZGL/ZGLDrawableImage.h"
#include "platform/ZGL/ZGLPrivate.h"

// Shares an off-screen drawable's colour texture between contexts on the same EGL display.
// ZGLExportDrawableImage wraps the texture in an EGL image with a fence behind the drawing issued
// so far; ZGLBindDrawableImage and ZGLReadDrawableImage wait for that fence and give a texture the
// image's storage. The image object holds a reference to its source context, which reading back
// uses. GL work runs between ZGLLockContext and ZGLUnlockContext.
KS_DEFINE_CLASS(ZGLDrawableImage, KsObject, nullptr)

using detail::zgl::Context;
using detail::zgl::impl;

namespace {

// Looked at only when exporting, where it leads to kZGLBadMatch; images exported earlier can still
// be bound and read.
std::atomic<bool> gUnavailableForTesting{false};

// The EGL entry points, resolved once: libepoxy's own dispatch checks the extensions of the
// current display, and images are destroyed when no context need be current.
struct Entry {
    PFNEGLCREATEIMAGEKHRPROC createImage = nullptr;
    PFNEGLDESTROYIMAGEKHRPROC destroyImage = nullptr;
    PFNEGLCREATESYNCKHRPROC createSync = nullptr;
    PFNEGLDESTROYSYNCKHRPROC destroySync = nullptr;
    PFNEGLCLIENTWAITSYNCKHRPROC clientWaitSync = nullptr;
    bool complete() const { return createImage && destroyImage && createSync && destroySync && clientWaitSync; }
};

// A non-null address does not prove that the display supports a function, so displayHasImages
// checks the extensions too.
const Entry& entry() {
    static const Entry e = [] {
        Entry r;
        r.createImage = reinterpret_cast<PFNEGLCREATEIMAGEKHRPROC>(eglGetProcAddress("eglCreateImageKHR"));
        r.destroyImage = reinterpret_cast<PFNEGLDESTROYIMAGEKHRPROC>(eglGetProcAddress("eglDestroyImageKHR"));
        r.createSync = reinterpret_cast<PFNEGLCREATESYNCKHRPROC>(eglGetProcAddress("eglCreateSyncKHR"));
        r.destroySync = reinterpret_cast<PFNEGLDESTROYSYNCKHRPROC>(eglGetProcAddress("eglDestroySyncKHR"));
        r.clientWaitSync = reinterpret_cast<PFNEGLCLIENTWAITSYNCKHRPROC>(eglGetProcAddress("eglClientWaitSyncKHR"));
        return r;
    }();
    return e;
}

class DrawableImage final : public ZGLDrawableImage {
public:
    DrawableImage(Ref<ZGLContext> source, EGLDisplay display, EGLImageKHR image, EGLSyncKHR fence, GLsizei width,
                  GLsizei height)
        : source(std::move(source)), display(display), image(image), fence(fence), width(width), height(height) {}

    const Ref<ZGLContext> source;  // reads go through it
    const EGLDisplay display;
    const EGLImageKHR image;
    const EGLSyncKHR fence;
    const GLsizei width, height;

protected:
    // The EGL calls take the display explicitly, so this may run on a thread with no context
    // current. Members are destroyed after the body, so the source context's reference is dropped
    // only once the image is gone.
    ~DrawableImage() override {
        if (fence != EGL_NO_SYNC_KHR) entry().destroySync(display, fence);
        entry().destroyImage(display, image);
    }
};

// An unchecked cast, right only for objects made by ZGLExportDrawableImage.
DrawableImage* imageImpl(ZGLDrawableImageObj i) { return static_cast<DrawableImage*>(i); }

bool displayHasImages(EGLDisplay display) {
    return !gUnavailableForTesting && entry().complete() &&
           epoxy_has_egl_extension(display, "EGL_KHR_gl_texture_2D_image") &&
           epoxy_has_egl_extension(display, "EGL_KHR_fence_sync");
}

// Gives the bound 2-D texture the image's storage; the calling thread has a context current.
bool targetTexture(DrawableImage* image, GLuint texture) {
    if (!epoxy_has_gl_extension("GL_OES_EGL_image")) return false;
    // GL keeps an error until it is read, so old ones are emptied first; otherwise the check at
    // the end could blame this call for an earlier failure.
    while (glGetError() != GL_NO_ERROR) {
    }
    // Blocks the calling thread, without a time limit, until the drawing before the export has
    // finished. An image whose fence could not be created skips the wait.
    if (image->fence != EGL_NO_SYNC_KHR)
        entry().clientWaitSync(image->display, image->fence, EGL_SYNC_FLUSH_COMMANDS_BIT_KHR, EGL_FOREVER_KHR);
    glBindTexture(GL_TEXTURE_2D, texture);
    glEGLImageTargetTexture2DOES(GL_TEXTURE_2D, static_cast<GLeglImageOES>(image->image));
    return glGetError() == GL_NO_ERROR;
}

}  // namespace

void detail::zgl::setDrawableImagesUnavailableForTesting(bool unavailable) { gUnavailableForTesting = unavailable; }

ZGLError ZGLExportDrawableImage(ZGLContextObj ctxObj, Ref<ZGLDrawableImage>* image) {
    if (!image) return kZGLBadAddress;
    *image = nullptr;
    Context* ctx = impl(ctxObj);
    if (!ctx) return kZGLBadContext;
    // From here on, failures go into result and do not return, so that every path reaches the
    // single unlock.
    if (ZGLError e = ZGLLockContext(ctx)) return e;
    ZGLError result = kZGLNoError;
    // Only a drawable that owns a colour texture can be exported.
    if (!ctx->framebuffer || !ctx->ownsColorTexture || !ctx->colorTexture) {
        result = kZGLBadDrawable;
    } else if (!displayHasImages(ctx->display)) {
        result = kZGLBadMatch;
    } else {
        while (glGetError() != GL_NO_ERROR) {
        }
        const EGLint attribs[] = {EGL_GL_TEXTURE_LEVEL_KHR, 0, EGL_NONE};
        EGLImageKHR egl = entry().createImage(ctx->display, ctx->egl, EGL_GL_TEXTURE_2D_KHR,
                                              reinterpret_cast<EGLClientBuffer>(uintptr_t(ctx->colorTexture)), attribs);
        if (egl == EGL_NO_IMAGE_KHR) {
            result = kZGLBadAlloc;
        } else {
            // The fence goes in before the flush so that the flush sends it to the GPU. Left in
            // this context's queue, it might never signal, and a waiter in another context would
            // hang.
            EGLSyncKHR fence = entry().createSync(ctx->display, EGL_SYNC_FENCE_KHR, nullptr);
            glFlush();
            *image = Ref<ZGLDrawableImage>::adopt(
                new DrawableImage(Ref<ZGLContext>(ctxObj), ctx->display, egl, fence, ctx->width, ctx->height));
        }
    }
    ZGLUnlockContext(ctx);
    return result;
}

ZGLError ZGLBindDrawableImage(ZGLContextObj ctxObj, ZGLDrawableImageObj imageObj, GLuint texture) {
    Context* ctx = impl(ctxObj);
    if (!ctx) return kZGLBadContext;
    if (!imageObj || !texture) return kZGLBadValue;
    DrawableImage* image = imageImpl(imageObj);
    // An EGL image is valid only on the display that made it, so this is refused before locking.
    if (image->display != ctx->display) return kZGLBadMatch;
    if (ZGLError e = ZGLLockContext(ctx)) return e;
    // The caller's texture binding is saved and put back whether or not the bind works.
    GLint old = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &old);
    bool ok = targetTexture(image, texture);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(old));
    ZGLUnlockContext(ctx);
    return ok ? kZGLNoError : kZGLBadMatch;
}

// Gives the size recorded at export. The fields are const, so no lock is needed.
ZGLError ZGLGetDrawableImageSize(ZGLDrawableImageObj imageObj, GLsizei* width, GLsizei* height) {
    if (!imageObj) return kZGLBadValue;
    if (!width || !height) return kZGLBadAddress;
    *width = imageImpl(imageObj)->width;
    *height = imageImpl(imageObj)->height;
    return kZGLNoError;
}

// Reads through a temporary texture in the source context, so the caller needs no context of its
// own. The buffer must hold width * height * 4 bytes: 640 by 480 takes 1228800.
ZGLError ZGLReadDrawableImage(ZGLDrawableImageObj imageObj, void* rgba) {
    if (!imageObj) return kZGLBadValue;
    if (!rgba) return kZGLBadAddress;
    DrawableImage* image = imageImpl(imageObj);
    ZGLContextObj ctx = image->source.get();
    if (ZGLError e = ZGLLockContext(ctx)) return e;
    GLint old = 0, oldPack = 0, oldAlignment = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &old);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &oldPack);
    glGetIntegerv(GL_PACK_ALIGNMENT, &oldAlignment);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    bool ok = targetTexture(image, texture);
    if (ok) {
        // With a pack buffer bound, glGetTexImage would treat rgba as an offset into that buffer.
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        // A larger alignment could pad rows: at 8, a row 3 pixels wide would take 16 bytes in
        // place of 12.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        ok = glGetError() == GL_NO_ERROR;
        glPixelStorei(GL_PACK_ALIGNMENT, oldAlignment);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(oldPack));
    }
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(old));
    // Frees only the temporary name; the image keeps the storage alive.
    glDeleteTextures(1, &texture);
    ZGLUnlockContext(ctx);
    return ok ? kZGLNoError : kZGLBadMatch;
}
