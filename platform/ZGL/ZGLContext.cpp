// Contexts: creation and sharing, locking as making current, parameters and drawables.

#include <algorithm>

#include "platform/ZGL/ZGLPrivate.h"

KS_DEFINE_CLASS(ZGLContext, KsObject, nullptr)

using detail::zgl::Context;
using detail::zgl::impl;

namespace {

// What the calling thread has current, bound and locked. Plain data, so that it stays usable in
// destructors that run after the thread's own objects are gone (static objects at process exit).
constexpr int kMaxHeld = 64;
// Mirrors EGL's state for one thread. `current` can differ from `bound`, because a nested lock
// switches `current` for a while and leaves `bound` alone. `held` has one entry per context, not
// per lock level: locking one context three times fills one slot.
struct ThreadState {
    Context* current = nullptr;  // current in EGL on this thread
    Context* bound = nullptr;    // bound by ZGLSetCurrentContext (holds a reference and a lock level)
    Context* held[kMaxHeld];     // contexts whose lock this thread holds
    int heldCount = 0;
    bool apiBound = false;
    // The thread's cleanup ran: what is released later on this thread (a host's globals after
    // main returns) finds EGL's thread state gone and makes nothing current, so no OpenGL call
    // is made; the objects' names go with the process.
    bool ended = false;
};

thread_local ThreadState tls;

// Unbinds what the thread bound when the thread ends.
struct ThreadCleanup {
    ~ThreadCleanup();
};
thread_local ThreadCleanup tlsCleanup;

// The one place that changes `tls.current`, and only after EGL has agreed, so the two stay in
// step. Null releases the thread's context, and that still goes ahead once the thread's cleanup
// has run.
bool makeCurrent(Context* ctx) {
    if (ctx && tls.ended) return false;
    if (!tls.apiBound) {
        // The bound API is state of each thread in EGL and starts as OpenGL ES, so every thread
        // has to choose desktop OpenGL once before it makes anything current.
        eglBindAPI(EGL_OPENGL_API);
        tls.apiBound = true;
    }
    // Releasing goes through the display of what is current (contexts of other screens live on
    // other displays).
    EGLDisplay display = ctx ? ctx->display : tls.current ? tls.current->display : detail::zgl::display().display;
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx ? ctx->egl : EGL_NO_CONTEXT)) return false;
    tls.current = ctx;
    return true;
}

// Compares pointers only and never follows `ctx`, so it may be asked about a saved context that
// has been destroyed since. Null is never held.
bool heldHere(Context* ctx) {
    return ctx && std::find(tls.held, tls.held + tls.heldCount, ctx) != tls.held + tls.heldCount;
}

ZGLError lock(Context* ctx) {
    if (tls.ended) return kZGLBadContext;
    // Comes first because `depth` and `savedPrevious` are guarded by this mutex. It blocks while
    // another thread holds the context; the same thread passes, as the mutex is recursive.
    ctx->mutex.lock();
    // Only the outermost level records and switches; deeper levels just count. Both failures below
    // leave `depth` at 0 and give the mutex back, so a failed lock must not be paired with an
    // unlock.
    if (ctx->depth == 0) {
        (void)&tlsCleanup;  // makes sure the thread's cleanup exists
        if (tls.heldCount == kMaxHeld) {
            ctx->mutex.unlock();
            return kZGLBadState;
        }
        // Has to be read before `makeCurrent`, which overwrites `tls.current`.
        ctx->savedPrevious = tls.current;
        if (tls.current != ctx && !makeCurrent(ctx)) {
            ctx->mutex.unlock();
            return kZGLBadContext;
        }
        tls.held[tls.heldCount++] = ctx;
    }
    ++ctx->depth;
    return kZGLNoError;
}

ZGLError unlock(Context* ctx) {
    // Unlocking a `std::recursive_mutex` that the thread does not own is undefined, so a stray
    // unlock is turned away here.
    if (!heldHere(ctx)) return kZGLBadState;
    if (--ctx->depth == 0) {
        Context** at = std::find(tls.held, tls.held + tls.heldCount, ctx);
        // Closes the gap and keeps the order: with A, B, C held, dropping B leaves A, C.
        std::copy(at + 1, tls.held + tls.heldCount, at);
        --tls.heldCount;
        // Unlocks may come out of order. Lock A, lock B, unlock A: B stays current and A leaves
        // `held`. Unlocking B then finds its saved A no longer held, and nothing is made current.
        if (tls.current == ctx) {
            // Put back what was current before, if this thread still holds it.
            Context* previous = heldHere(ctx->savedPrevious) ? ctx->savedPrevious : nullptr;
            makeCurrent(previous);
        }
        ctx->savedPrevious = nullptr;
    }
    // Comes last, after EGL has let go of the context. EGL allows a context to be current on one
    // thread at a time, so a thread waiting in `lock` could otherwise fail to make it current.
    ctx->mutex.unlock();
    return kZGLNoError;
}

// The order matters. The binding's lock level goes before its reference, since `unlock` still uses
// the context. The release may destroy the context, whose destructor locks it again to delete its
// drawable, so `ended` is set only at the very end.
ThreadCleanup::~ThreadCleanup() {
    if (tls.bound) {
        Context* ctx = tls.bound;
        tls.bound = nullptr;
        unlock(ctx);
        ctx->release();
    }
    if (tls.current) makeCurrent(nullptr);
    if (detail::zgl::display().failure.empty()) eglReleaseThread();
    tls.ended = true;
}

// Needs `ctx` current, as it calls OpenGL. Each name is tested by itself, so it also clears up a
// half-built drawable, and the zeroed fields make a second call harmless.
void deleteDrawable(Context* ctx) {
    if (ctx->framebuffer) {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &ctx->framebuffer);
    }
    // A texture attached by `ZGLSetTextureDrawable` belongs to the caller and is only forgotten
    // here.
    if (ctx->ownsColorTexture && ctx->colorTexture) glDeleteTextures(1, &ctx->colorTexture);
    if (ctx->depthBuffer) glDeleteRenderbuffers(1, &ctx->depthBuffer);
    ctx->framebuffer = ctx->colorTexture = ctx->depthBuffer = 0;
    ctx->ownsColorTexture = false;
    ctx->width = ctx->height = 0;
}

// Answers 0 for any other size, depth 0 included, and `makeDrawable` then adds no depth buffer.
GLenum depthFormat(GLint bits) {
    switch (bits) {
        case 16: return GL_DEPTH_COMPONENT16;
        case 24: return GL_DEPTH_COMPONENT24;
        case 32: return GL_DEPTH_COMPONENT32;
        default: return 0;
    }
}

// Makes the framebuffer around a colour attachment that `attach` binds; answers false (and
// deletes what it made) when it is incomplete.
template <class Attach>
ZGLError makeDrawable(Context* ctx, GLsizei width, GLsizei height, Attach attach) {
    // Expects `ctx` current and its old drawable already deleted, since the names are overwritten.
    // The caller's renderbuffer binding is put back afterwards, while the new framebuffer stays
    // bound.
    GLint oldRenderbuffer = 0;
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &oldRenderbuffer);
    glGenFramebuffers(1, &ctx->framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, ctx->framebuffer);
    // Runs while the new framebuffer is bound, so `attach` can simply attach to GL_FRAMEBUFFER.
    attach();
    if (GLenum depth = depthFormat(ctx->pixelFormat->depthSize)) {
        glGenRenderbuffers(1, &ctx->depthBuffer);
        glBindRenderbuffer(GL_RENDERBUFFER, ctx->depthBuffer);
        glRenderbufferStorage(GL_RENDERBUFFER, depth, width, height);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, ctx->depthBuffer);
    }
    glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(oldRenderbuffer));
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    // On failure the context ends up with no drawable at all; the one before was deleted by the
    // caller of this function.
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        deleteDrawable(ctx);
        return kZGLBadDrawable;
    }
    ctx->width = width;
    ctx->height = height;
    // The viewport belongs to the context, not to the framebuffer, so it would otherwise keep the
    // size of an earlier drawable.
    glViewport(0, 0, width, height);
    return kZGLNoError;
}

struct ColorFormat {
    GLenum internal;
    GLenum type;
};

// With four channels, 64 bits means 16 per channel: half floats for float formats, else normalized
// integers. Any other size gives 32-bit floats or 8-bit channels.
ColorFormat colorFormat(const detail::zgl::PixelFormat& pix) {
    if (pix.colorFloat)
        return pix.colorSize == 64 ? ColorFormat{GL_RGBA16F, GL_HALF_FLOAT} : ColorFormat{GL_RGBA32F, GL_FLOAT};
    return pix.colorSize == 64 ? ColorFormat{GL_RGBA16, GL_UNSIGNED_SHORT} : ColorFormat{GL_RGBA8, GL_UNSIGNED_BYTE};
}

// Runs `body` with the context locked; answers its error, or the lock's.
template <class Body>
ZGLError withLock(Context* ctx, Body body) {
    if (!ctx) return kZGLBadContext;
    // Works as a test because kZGLNoError is 0. When the lock fails, `body` does not run and there
    // is nothing to unlock.
    if (ZGLError e = lock(ctx)) return e;
    ZGLError e = body();
    unlock(ctx);
    return e;
}

// Runs `body`, which reads or sets fields only, under the context's mutex: it needs the context
// no more than that, so it works too where the context cannot be made current.
template <class Body>
ZGLError withFields(Context* ctx, Body body) {
    if (!ctx) return kZGLBadContext;
    std::lock_guard<std::recursive_mutex> guard(ctx->mutex);
    return body();
}

}  // namespace

// Textures and renderbuffers belong to the share group and would outlive this context while
// another one shares them, so they are deleted first, with the context current. If it cannot be
// locked, that step is skipped. The EGL context goes last because the deletion needs it.
Context::~Context() {
    if (framebuffer || colorTexture || depthBuffer)
        withLock(this, [this] {
            deleteDrawable(this);
            return kZGLNoError;
        });
    eglDestroyContext(display, egl);
}

// `*ctx` is cleared before the other checks, so after any later failure the caller holds null and
// not an old context.
ZGLError ZGLCreateContext(ZGLPixelFormatObj pix, ZGLContextObj share, Ref<ZGLContext>* ctx) {
    if (!ctx) return kZGLBadAddress;
    *ctx = nullptr;
    if (!detail::zgl::display().failure.empty()) return kZGLBadDisplay;
    if (!pix) return kZGLBadPixelFormat;
    // `eglCreateContext` makes a context for the thread's bound API, and this may be the thread's
    // first use of EGL.
    if (!tls.apiBound) {
        eglBindAPI(EGL_OPENGL_API);
        tls.apiBound = true;
    }
    // The context lives on the display of the format's first virtual screen; EGL shares objects
    // only within one display.
    const std::vector<detail::zgl::Screen>& screens = detail::zgl::screens();
    // A negative screen turns into a huge index in the cast, so the range test below sends it to
    // the process's first screen as well.
    size_t index = static_cast<size_t>(impl(pix)->renderer.screen);
    const detail::zgl::Screen& screen = index < screens.size() ? screens[index] : screens[0];
    if (share && impl(share)->display != screen.display) return kZGLBadMatch;
    EGLContext egl =
        detail::zgl::createContext(screen.display, screen.config, share ? impl(share)->egl : EGL_NO_CONTEXT);
    if (egl == EGL_NO_CONTEXT) return eglGetError() == EGL_BAD_ALLOC ? kZGLBadAlloc : kZGLBadMatch;
    *ctx = makeRef<Context>(Ref<detail::zgl::PixelFormat>(impl(pix)),
                            share ? impl(share)->shareGroup : makeRef<ZGLShareGroup>(), screen.display, egl);
    return kZGLNoError;
}

ZGLContextObj ZGLRetainContext(ZGLContextObj ctx) {
    if (ctx) ctx->retain();
    return ctx;
}

void ZGLReleaseContext(ZGLContextObj ctx) {
    if (ctx) ctx->release();
}

GLuint ZGLGetContextRetainCount(ZGLContextObj ctx) { return ctx ? ctx->retainCount() : 0; }

// The pointer is borrowed: the context keeps the reference, and a caller who needs the format for
// longer has to retain it.
ZGLPixelFormatObj ZGLGetPixelFormat(ZGLContextObj ctx) { return ctx ? impl(ctx)->pixelFormat.get() : nullptr; }

ZGLError ZGLLockContext(ZGLContextObj ctx) { return ctx ? lock(impl(ctx)) : kZGLBadContext; }

ZGLError ZGLUnlockContext(ZGLContextObj ctx) { return ctx ? unlock(impl(ctx)) : kZGLBadContext; }

// The binding owns one lock level and one reference. The new context gets both before the old one
// loses them, so a failed lock leaves the old binding as it was.
ZGLError ZGLSetCurrentContext(ZGLContextObj ctxObj) {
    Context* ctx = impl(ctxObj);
    if (ctx && !detail::zgl::display().failure.empty()) return kZGLBadDisplay;
    // Binding the same context again adds no lock level and no reference; it only makes it current
    // again if a nested lock had switched away.
    if (ctx && ctx == tls.bound) {
        if (tls.current != ctx && !makeCurrent(ctx)) return kZGLBadContext;
        return kZGLNoError;
    }
    Context* old = tls.bound;
    if (ctx) {
        if (ZGLError e = lock(ctx)) return e;
        ctx->retain();
    }
    tls.bound = ctx;
    if (old) {
        // Unlock before release, since the release may destroy the context.
        unlock(old);
        old->release();
    }
    // `lock` switches only at its outermost level, and unlocking the old context may have switched
    // too, so what is current is checked once more.
    if (ctx && tls.current != ctx && !makeCurrent(ctx)) return kZGLBadContext;
    if (!ctx && tls.current) makeCurrent(nullptr);
    return kZGLNoError;
}

ZGLContextObj ZGLGetCurrentContext() { return tls.current; }

ZGLError ZGLGetVirtualScreen(ZGLContextObj ctxObj, GLint* screen) {
    Context* ctx = impl(ctxObj);
    if (!screen) return kZGLBadAddress;
    return withFields(ctx, [&] {
        *screen = ctx->virtualScreen;
        return kZGLNoError;
    });
}

ZGLError ZGLSetVirtualScreen(ZGLContextObj ctxObj, GLint screen) {
    Context* ctx = impl(ctxObj);
    return withFields(ctx, [&] {
        // Two numberings meet here: `screen` counts within the format, and the entry found there
        // holds an index into the process's screens. If a format's only entry names process screen
        // 2, its screen 0 is looked up as `all[2]`.
        const std::vector<detail::zgl::Renderer>& formatScreens = ctx->pixelFormat->screens;
        if (screen < 0 || static_cast<size_t>(screen) >= formatScreens.size()) return kZGLBadValue;
        // A context cannot move to another device: only screens on its own display are taken.
        const std::vector<detail::zgl::Screen>& all = detail::zgl::screens();
        size_t index = static_cast<size_t>(formatScreens[static_cast<size_t>(screen)].screen);
        if (index >= all.size() || all[index].display != ctx->display) return kZGLBadMatch;
        ctx->virtualScreen = screen;
        return kZGLNoError;
    });
}

ZGLError ZGLSetParameter(ZGLContextObj ctxObj, ZGLContextParameter pname, const GLint* params) {
    Context* ctx = impl(ctxObj);
    if (!params) return kZGLBadAddress;
    return withFields(ctx, [&] {
        switch (pname) {
            // Only stored for `ZGLGetParameter` to read back; no EGL call is made here.
            case kZGLCPSwapInterval: ctx->swapInterval = params[0]; return kZGLNoError;
            case kZGLCPSurfaceOpacity: ctx->surfaceOpacity = params[0] ? 1 : 0; return kZGLNoError;
            default: return kZGLBadEnumeration;  // read-only, pointer-sized or unknown
        }
    });
}

ZGLError ZGLGetParameter(ZGLContextObj ctxObj, ZGLContextParameter pname, GLint* params) {
    Context* ctx = impl(ctxObj);
    if (!params) return kZGLBadAddress;
    return withFields(ctx, [&] {
        switch (pname) {
            case kZGLCPSwapInterval: *params = ctx->swapInterval; return kZGLNoError;
            case kZGLCPSurfaceOpacity: *params = ctx->surfaceOpacity; return kZGLNoError;
            case kZGLCPCurrentRendererID: *params = ctx->pixelFormat->renderer.rendererID; return kZGLNoError;
            case kZGLCPHasDrawable: *params = ctx->framebuffer != 0; return kZGLNoError;
            default: return kZGLBadEnumeration;
        }
    });
}

ZGLError ZGLSetClientStorage(ZGLContextObj ctxObj, void* storage) {
    Context* ctx = impl(ctxObj);
    if (!ctx) return kZGLBadContext;
    // Takes no lock, so it does not wait for a thread that is using the context. Release here
    // pairs with acquire in the getter: whoever reads the pointer also sees what was written
    // behind it before it was stored.
    ctx->clientStorage.store(storage, std::memory_order_release);
    return kZGLNoError;
}

void* ZGLGetClientStorage(ZGLContextObj ctxObj) {
    Context* ctx = impl(ctxObj);
    return ctx ? ctx->clientStorage.load(std::memory_order_acquire) : nullptr;
}

ZGLError ZGLEnable(ZGLContextObj ctxObj, ZGLContextEnable pname) {
    Context* ctx = impl(ctxObj);
    return withFields(ctx, [&] {
        if (pname != kZGLCEMPEngine) return kZGLBadEnumeration;
        ctx->mpEngine = true;
        return kZGLNoError;
    });
}

ZGLError ZGLDisable(ZGLContextObj ctxObj, ZGLContextEnable pname) {
    Context* ctx = impl(ctxObj);
    return withFields(ctx, [&] {
        if (pname != kZGLCEMPEngine) return kZGLBadEnumeration;
        ctx->mpEngine = false;
        return kZGLNoError;
    });
}

ZGLError ZGLIsEnabled(ZGLContextObj ctxObj, ZGLContextEnable pname, GLint* enabled) {
    Context* ctx = impl(ctxObj);
    if (!enabled) return kZGLBadAddress;
    return withFields(ctx, [&] {
        if (pname != kZGLCEMPEngine) return kZGLBadEnumeration;
        *enabled = ctx->mpEngine;
        return kZGLNoError;
    });
}

bool ZGLAreContextsShared(ZGLContextObj a, ZGLContextObj b) {
    // Contexts share when they hold the same group object, which `ZGLCreateContext` hands on from
    // the share context. A context counts as shared with itself.
    return a && b && impl(a)->shareGroup == impl(b)->shareGroup;
}

ZGLShareGroupObj ZGLGetShareGroup(ZGLContextObj ctx) { return ctx ? impl(ctx)->shareGroup.get() : nullptr; }

// --- drawables -------------------------------------------------------------------------------

ZGLError ZGLSetOffScreenDrawable(ZGLContextObj ctxObj, GLsizei width, GLsizei height) {
    Context* ctx = impl(ctxObj);
    return withLock(ctx, [&] {
        GLint limit = 0;
        glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &limit);
        // Checked before the old drawable is deleted, so a bad size leaves that one attached.
        if (width <= 0 || height <= 0 || width > limit || height > limit) return kZGLBadValue;
        deleteDrawable(ctx);
        ColorFormat f = colorFormat(*ctx->pixelFormat);
        return makeDrawable(ctx, width, height, [&] {
            GLint oldTexture = 0;
            glGetIntegerv(GL_TEXTURE_BINDING_2D, &oldTexture);
            glGenTextures(1, &ctx->colorTexture);
            // Set as soon as the texture exists, so that `deleteDrawable` also removes it when the
            // framebuffer turns out incomplete.
            ctx->ownsColorTexture = true;
            glBindTexture(GL_TEXTURE_2D, ctx->colorTexture);
            // The default minifying filter wants mipmaps. This texture has level 0 only and would
            // count as incomplete when sampled.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(f.internal), width, height, 0, GL_RGBA, f.type, nullptr);
            glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(oldTexture));
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, ctx->colorTexture, 0);
        });
    });
}

ZGLError ZGLSetTextureDrawable(ZGLContextObj ctxObj, GLenum target, GLuint texture, GLint face, GLint level) {
    Context* ctx = impl(ctxObj);
    return withLock(ctx, [&] {
        GLenum binding = 0, attachTarget = target;
        switch (target) {
            case GL_TEXTURE_2D: binding = GL_TEXTURE_BINDING_2D; break;
            case GL_TEXTURE_RECTANGLE: binding = GL_TEXTURE_BINDING_RECTANGLE; break;
            case GL_TEXTURE_CUBE_MAP:
                if (face < 0 || face > 5) return kZGLBadValue;
                binding = GL_TEXTURE_BINDING_CUBE_MAP;
                // The six face targets are consecutive: face 0 is positive X, face 3 is negative
                // Y.
                attachTarget = GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(face);
                break;
            default: return kZGLBadEnumeration;
        }
        // `glIsTexture` knows a name only once it has been bound, so a name fresh from
        // `glGenTextures` is refused.
        if (!texture || !glIsTexture(texture) || level < 0) return kZGLBadValue;
        GLint old = 0, width = 0, height = 0;
        glGetIntegerv(binding, &old);
        glBindTexture(target, texture);
        // Binding takes the cube map as a whole, but size queries take a single face, hence
        // `attachTarget` here. A level without an image reports width 0 and is refused below, with
        // the old drawable still attached.
        glGetTexLevelParameteriv(attachTarget, level, GL_TEXTURE_WIDTH, &width);
        glGetTexLevelParameteriv(attachTarget, level, GL_TEXTURE_HEIGHT, &height);
        glBindTexture(target, static_cast<GLuint>(old));
        if (width <= 0 || height <= 0) return kZGLBadValue;
        deleteDrawable(ctx);
        ctx->colorTexture = texture;
        return makeDrawable(ctx, width, height, [&] {
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, attachTarget, texture, level);
        });
    });
}

ZGLError ZGLClearDrawable(ZGLContextObj ctxObj) {
    Context* ctx = impl(ctxObj);
    return withLock(ctx, [&] {
        deleteDrawable(ctx);
        return kZGLNoError;
    });
}

GLuint ZGLDrawableFramebuffer(ZGLContextObj ctxObj) {
    Context* ctx = impl(ctxObj);
    if (!ctx) return 0;
    // The mutex is enough for reading a field; the context is not made current.
    std::lock_guard<std::recursive_mutex> guard(ctx->mutex);
    return ctx->framebuffer;
}

GLuint ZGLDrawableColorTexture(ZGLContextObj ctxObj) {
    Context* ctx = impl(ctxObj);
    if (!ctx) return 0;
    std::lock_guard<std::recursive_mutex> guard(ctx->mutex);
    return ctx->colorTexture;
}

ZGLError ZGLGetDrawableSize(ZGLContextObj ctxObj, GLsizei* width, GLsizei* height) {
    Context* ctx = impl(ctxObj);
    if (!ctx) return kZGLBadContext;
    if (!width || !height) return kZGLBadAddress;
    std::lock_guard<std::recursive_mutex> guard(ctx->mutex);
    *width = ctx->width;
    *height = ctx->height;
    return kZGLNoError;
}

ZGLError ZGLFlushDrawable(ZGLContextObj ctxObj) {
    Context* ctx = impl(ctxObj);
    return withLock(ctx, [&] {
        if (!ctx->framebuffer) return kZGLBadDrawable;
        // Hands the commands to the driver without waiting for them to complete.
        glFlush();
        return kZGLNoError;
    });
}
