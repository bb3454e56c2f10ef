#pragma once
// An EGL window surface for an X11 window, drawn from a context's off-screen drawable: the context
// keeps rendering into its drawable (so its pixels stay readable), and presenting copies the
// drawable onto the window on the GPU and swaps, with no read-back. Only a context of the process
// display made on EGL's X11 platform can have one.

#include <memory>
#include <string>

#include "platform/ZGL/ZGL.h"

class ZGLWindowSurface {
public:
    // Null with `failure` saying why when EGL cannot make a window surface for the X11 window
    // `window` (of the visual `visualID`) that `context` can draw to.
    static std::unique_ptr<ZGLWindowSurface> make(ZGLContextObj context, unsigned long window, unsigned long visualID,
                                                  std::string* failure);
    ~ZGLWindowSurface();
    ZGLWindowSurface(const ZGLWindowSurface&) = delete;
    ZGLWindowSurface& operator=(const ZGLWindowSurface&) = delete;

    // Copies the context's drawable onto the window and shows it; the thread's current context is
    // as it was after. kZGLBadDrawable without a drawable.
    ZGLError present();

private:
    ZGLWindowSurface(ZGLContextObj context, void* surface) : context_(context), surface_(surface) {}
    Ref<ZGLContext> context_;
    void* surface_;
};
