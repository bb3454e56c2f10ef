#pragma once
// Internals shared by the files of the ZGL layer.

#include <epoxy/egl.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/ZGL/ZGL.h"

namespace detail::zgl {

// The one EGL display of the process.
struct Display {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLConfig config = nullptr;  // null with configless contexts
    std::string rendererName;    // GL_RENDERER of the probe context
    std::string failure;         // empty when the display is up
    // The probe context, kept for the first context made on the display without sharing.
    EGLContext spare = EGL_NO_CONTEXT;
};

// Brings the display up on first use; answers it whatever happened (check `failure`).
const Display& display();
// Creates a context as eglCreateContext does (counted); on the process display, a context that
// shares with none and has the display's configuration is the probe's, once.
EGLContext createContext(EGLDisplay display, EGLConfig config, EGLContext share);
// The EGL contexts the process has created, the probe's among them, for tests.
uint64_t contextsCreated();

// A virtual screen: a display on one EGL device. Screen 0 is the process display; each further
// EGL device that makes desktop OpenGL contexts (compatibility profile, current without a
// surface) is one more screen, in EGL's device order.
struct Screen {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLConfig config = nullptr;
    EGLDeviceEXT device = EGL_NO_DEVICE_EXT;  // EGL_NO_DEVICE_EXT when EGL cannot say
    std::string rendererName;
};

// The screens of the process, enumerated once (one screen when EGL cannot list devices).
const std::vector<Screen>& screens();
// Tests: answers `list` from screens() until called again; an empty list puts the process's
// screens back. Only while no context or format of a replaced screen is in use.
void setScreensForTesting(std::vector<Screen> list);

// The enumeration behind screens(): screen 0 is `primary`; further screens need the client
// extensions EGL_EXT_device_enumeration and EGL_EXT_platform_device. `primaryDevice` (the device
// of the primary display) gets no screen of its own; when it is unknown, a device whose renderer
// has the primary's renderer name is taken for it.
std::vector<Screen> enumerateScreens(const Display& primary, const char* clientExtensions, EGLDeviceEXT primaryDevice);

// What one renderer reports.
struct Renderer {
    GLint rendererID = 0;
    bool accelerated = false;
    GLuint displayMask = 0;
    GLint colorModes = 0;
    GLint videoMemory = 0;
    GLint textureMemory = 0;
    bool online = false;
    int screen = 0;  // the virtual screen whose display the renderer's contexts live on
};

// The renderers: the process display's own renderer first, then the generic software renderer
// (both on screen 0), then one per further screen. Environment overrides are read at each call.
std::vector<Renderer> renderers();

class PixelFormat final : public ZGLPixelFormat {
public:
    GLint colorSize = 32;
    GLint depthSize = 0;
    GLint sampleBuffers = 0;
    GLint samples = 0;
    bool colorFloat = false;
    bool doubleBuffer = false;
    bool multisample = false;
    bool noRecovery = false;
    bool backingStore = false;
    bool allowOfflineRenderers = false;
    detail::zgl::Renderer renderer;              // that of virtual screen 0 of the format
    std::vector<detail::zgl::Renderer> screens;  // one per virtual screen of the format, `renderer` first
};

class RendererInfo final : public ZGLRendererInfo {
public:
    std::vector<detail::zgl::Renderer> renderers;
};

class Context final : public ZGLContext {
public:
    Context(Ref<PixelFormat> pix, Ref<ZGLShareGroup> group, EGLDisplay display, EGLContext egl)
        : pixelFormat(std::move(pix)), shareGroup(std::move(group)), display(display), egl(egl) {}

    const Ref<PixelFormat> pixelFormat;
    const Ref<ZGLShareGroup> shareGroup;
    const EGLDisplay display;  // that of the screen the context was made on
    const EGLContext egl;

    // Lock state: `depth` and `savedPrevious` belong to the thread that holds `mutex`.
    std::recursive_mutex mutex;
    int depth = 0;
    Context* savedPrevious = nullptr;

    // Parameters and switches (guarded by `mutex`).
    GLint swapInterval = 0;
    GLint surfaceOpacity = 1;
    GLint virtualScreen = 0;
    bool mpEngine = false;
    std::atomic<void*> clientStorage{nullptr};

    // The drawable (guarded by `mutex`; its objects live in this context).
    GLuint framebuffer = 0;
    GLuint colorTexture = 0;
    GLuint depthBuffer = 0;
    bool ownsColorTexture = false;
    GLsizei width = 0;
    GLsizei height = 0;

protected:
    ~Context() override;
};

// Tests: makes drawable images unavailable (as on a display without the extensions) while set.
void setDrawableImagesUnavailableForTesting(bool unavailable);

inline PixelFormat* impl(ZGLPixelFormatObj p) { return static_cast<PixelFormat*>(p); }
inline Context* impl(ZGLContextObj c) { return static_cast<Context*>(c); }
inline RendererInfo* impl(ZGLRendererInfoObj i) { return static_cast<RendererInfo*>(i); }

}  // namespace detail::zgl
