/*
 * Shows a context's off-screen drawable in an X11 window through an EGL window surface. make()
 * checks that the context belongs to the process display, creates the surface and tries it once
 * with the context. present() then binds the surface for one frame, blits the drawable to the back
 * buffer, swaps and lets go of the surface again, so between frames the context works without a
 * window. The object keeps a reference to the context, because the destructor still needs its
 * display.
 */
#include "platform/ZGL/ZGLWindowSurface.h"

#include <epoxy/gl.h>

#include <cstdio>
#include <vector>

#include "platform/ZGL/ZGLPrivate.h"

using detail::zgl::Context;
using detail::zgl::impl;

namespace {

std::string errorText(EGLint value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04x", unsigned(value));
    return text;
}

// Padding both strings with spaces matches whole names only, so a name that merely begins a longer
// one is not found. A null list counts as empty.
bool listsExtension(const char* list, const char* name) {
    if (!list) return false;
    std::string all = std::string(" ") + list + " ";
    return all.find(std::string(" ") + name + " ") != std::string::npos;
}

// A window-capable desktop OpenGL configuration of the display whose native visual is `visualID`.
EGLConfig configForVisual(EGLDisplay display, unsigned long visualID) {
    const EGLint want[] = {EGL_SURFACE_TYPE,
                           EGL_WINDOW_BIT,
                           EGL_RENDERABLE_TYPE,
                           EGL_OPENGL_BIT,
                           EGL_RED_SIZE,
                           8,
                           EGL_GREEN_SIZE,
                           8,
                           EGL_BLUE_SIZE,
                           8,
                           EGL_NONE};
    EGLint count = 0;
    // The first call only counts. The second fills the array and rewrites `count` with the number
    // it wrote, which bounds the loop.
    if (!eglChooseConfig(display, want, nullptr, 0, &count) || count <= 0) return nullptr;
    std::vector<EGLConfig> configs(static_cast<size_t>(count));
    if (!eglChooseConfig(display, want, configs.data(), count, &count)) return nullptr;
    for (EGLint i = 0; i < count; ++i) {
        EGLint visual = 0;
        if (eglGetConfigAttrib(display, configs[size_t(i)], EGL_NATIVE_VISUAL_ID, &visual) &&
            static_cast<unsigned long>(visual) == visualID)
            return configs[size_t(i)];
    }
    return nullptr;
}

}  // namespace

std::unique_ptr<ZGLWindowSurface> ZGLWindowSurface::make(ZGLContextObj contextObj, unsigned long window,
                                                         unsigned long visualID, std::string* failure) {
    auto fail = [&](std::string why) {
        if (failure) *failure = std::move(why);
        return nullptr;
    };
    Context* ctx = impl(contextObj);
    if (!ctx) return fail("no context");
    const detail::zgl::Display& d = detail::zgl::display();
    if (!d.failure.empty()) return fail(d.failure);
    if (ctx->display != d.display) return fail("the context is not on the process display");
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!listsExtension(client, "EGL_KHR_platform_x11") && !listsExtension(client, "EGL_EXT_platform_x11"))
        return fail("EGL has no X11 platform");
    // A context made with a configuration draws only to surfaces of that configuration.
    EGLConfig config = d.config ? d.config : configForVisual(d.display, visualID);
    if (!config)
        return fail("the EGL display has no window configuration for the X visual " + errorText(EGLint(visualID)));
    // EGL's X11 platform takes the address of the window ID here, not the ID itself.
    EGLNativeWindowType native = window;
    EGLSurface surface = eglCreatePlatformWindowSurfaceEXT(d.display, config, &native, nullptr);
    if (surface == EGL_NO_SURFACE)
        return fail("eglCreatePlatformWindowSurface failed (error " + errorText(eglGetError()) + ")");
    // Trying the binding once here keeps a surface the context cannot draw to from being kept.
    EGLDisplay oldDisplay = eglGetCurrentDisplay();
    EGLSurface oldDraw = eglGetCurrentSurface(EGL_DRAW), oldRead = eglGetCurrentSurface(EGL_READ);
    EGLContext oldContext = eglGetCurrentContext();
    ZGLLockContext(contextObj);
    bool bound = eglMakeCurrent(d.display, surface, surface, ctx->egl);
    // The error is read before any further EGL call can replace it.
    EGLint error = bound ? EGL_SUCCESS : eglGetError();
    if (bound) eglMakeCurrent(d.display, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx->egl);
    ZGLUnlockContext(contextObj);
    // Puts the caller's binding back when the trial left another context, or none, current.
    if (oldContext != EGL_NO_CONTEXT && eglGetCurrentContext() != oldContext)
        eglMakeCurrent(oldDisplay, oldDraw, oldRead, oldContext);
    if (!bound) {
        // No object owns the surface yet, so it has to be destroyed here.
        eglDestroySurface(d.display, surface);
        return fail("the context cannot draw to the window surface (error " + errorText(error) + ")");
    }
    return std::unique_ptr<ZGLWindowSurface>(new ZGLWindowSurface(contextObj, surface));
}

// EGL puts off destroying a surface that is still current, so it is first unbound from this
// thread. The context stays current, without a surface.
ZGLWindowSurface::~ZGLWindowSurface() {
    EGLDisplay display = impl(context_.get())->display;
    if (eglGetCurrentSurface(EGL_DRAW) == surface_)
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, eglGetCurrentContext());
    eglDestroySurface(display, surface_);
}

ZGLError ZGLWindowSurface::present() {
    Context* ctx = impl(context_.get());
    if (ZGLError e = ZGLLockContext(context_.get())) return e;
    ZGLError result = kZGLNoError;
    // The drawable's fields are guarded by the context's lock, so they are read only once it is
    // held. Each branch from here on reaches the unlock at the end.
    if (!ctx->framebuffer) {
        result = kZGLBadDrawable;
    } else if (!eglMakeCurrent(ctx->display, surface_, surface_, ctx->egl)) {
        result = kZGLBadDrawable;
    } else {
        EGLint width = 0, height = 0;
        eglQuerySurface(ctx->display, surface_, EGL_WIDTH, &width);
        eglQuerySurface(ctx->display, surface_, EGL_HEIGHT, &height);
        // The interval applies to the surface bound to the current context, so it can be set only
        // after eglMakeCurrent.
        eglSwapInterval(ctx->display, ctx->swapInterval);
        GLint read = 0, draw = 0;
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
        GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
        // An enabled scissor test would clip the blit.
        glDisable(GL_SCISSOR_TEST);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, ctx->framebuffer);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        // A context first made current without a surface keeps drawing to the front buffer of the
        // window system's framebuffer; the frame goes to the back one, which the swap shows.
        GLint drawBuffer = GL_BACK;
        // The draw buffer is state of the bound framebuffer, so it is read and put back while
        // framebuffer 0 is bound.
        glGetIntegerv(GL_DRAW_BUFFER, &drawBuffer);
        glDrawBuffer(GL_BACK);
        // The blit stretches the drawable over the whole window: 400 × 300 pixels in an 800 × 600
        // window become blocks of 2 × 2.
        glBlitFramebuffer(0, 0, ctx->width, ctx->height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glDrawBuffer(GLenum(drawBuffer));
        // A failed swap is only noted, so that the client's bindings below are still restored.
        if (!eglSwapBuffers(ctx->display, surface_)) result = kZGLBadDrawable;
        glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read));
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw));
        if (scissor) glEnable(GL_SCISSOR_TEST);
        eglMakeCurrent(ctx->display, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx->egl);
    }
    ZGLUnlockContext(context_.get());
    return result;
}
