#pragma once
// Internals shared by the files of the ZGL layer.

#include <epoxy/egl.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/ZGL/ZGL.h"

namespace zgl {

// The one EGL display of the process.
struct Display {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLConfig config = nullptr;  // null with configless contexts
    std::string rendererName;    // GL_RENDERER of the probe context
    std::string failure;         // empty when the display is up
};

// Brings the display up on first use; answers it whatever happened (check `failure`).
const Display& display();

// What one renderer reports.
struct Renderer {
    GLint rendererID = 0;
    bool accelerated = false;
    GLuint displayMask = 0;
    GLint colorModes = 0;
    GLint videoMemory = 0;
    GLint textureMemory = 0;
    bool online = false;
};

// The renderers of the process display: the display's own renderer first, then the generic
// software renderer. Environment overrides are read at each call.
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
    zgl::Renderer renderer;
};

class RendererInfo final : public ZGLRendererInfo {
public:
    std::vector<zgl::Renderer> renderers;
};

class Context final : public ZGLContext {
public:
    Context(Ref<PixelFormat> pix, Ref<ZGLShareGroup> group, EGLContext egl)
        : pixelFormat(std::move(pix)), shareGroup(std::move(group)), egl(egl) {}
    ~Context() override;

    const Ref<PixelFormat> pixelFormat;
    const Ref<ZGLShareGroup> shareGroup;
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
};

inline PixelFormat* impl(ZGLPixelFormatObj p) { return static_cast<PixelFormat*>(p); }
inline Context* impl(ZGLContextObj c) { return static_cast<Context*>(c); }
inline RendererInfo* impl(ZGLRendererInfoObj i) { return static_cast<RendererInfo*>(i); }

}  // namespace zgl
