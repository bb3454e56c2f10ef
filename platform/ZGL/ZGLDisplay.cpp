// The process display, renderer facts and pixel formats.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/ZGL/ZGLPrivate.h"

// Brings up one EGL display for the process and answers questions about renderers and pixel
// formats from it. The first call to display() runs bringUp, initialize and probe, and leaves
// either a usable display or a failure text that the public functions turn into kZGLBadDisplay.
// screens() adds the displays of further devices, renderers() turns that list into renderer
// records, and ZGLChoosePixelFormat and ZGLQueryRendererInfo copy records from there into
// reference-counted objects. The context that probe made is kept as a spare, which createContext
// hands out once.
KS_DEFINE_CLASS(ZGLPixelFormat, KsObject, nullptr)
KS_DEFINE_CLASS(ZGLShareGroup, KsObject, nullptr)
KS_DEFINE_CLASS(ZGLRendererInfo, KsObject, nullptr)

using detail::zgl::impl;

namespace detail::zgl {
namespace {

// A null list, which EGL returns when a query fails, counts as having no extensions, so callers
// pass eglQueryString results straight in.
bool hasExtension(const char* list, const char* name) { return ZGLExtensionListContains(list, name); }

// Formats an EGL error for a failure text, padded to at least four digits: 12291 becomes "0x3003".
// The longest result, "0x" with eight digits and the terminator, takes 11 of the 16 bytes.
std::string hex(EGLint v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%04X", static_cast<unsigned>(v));
    return b;
}

// Atomic because contexts may be created on several threads at once. It only goes up: destroying a
// context does not lower it, and the contexts made by probe count too.
std::atomic<uint64_t> gContextsCreated{0};

// Both probe and createContext create contexts through here, which keeps the counter right. A null
// config becomes EGL_NO_CONFIG_KHR, the case of displays that need no configuration. Failed
// attempts are not counted.
EGLContext countedCreateContext(EGLDisplay display, EGLConfig config, EGLContext share) {
    EGLContext c = eglCreateContext(display, config ? config : EGL_NO_CONFIG_KHR, share, nullptr);
    if (c != EGL_NO_CONTEXT) ++gContextsCreated;
    return c;
}

// Makes a context current long enough to learn the renderer and check that it offers the
// compatibility profile, putting back whatever was current on this thread.
void probe(Display& d) {
    // Everything is read before eglBindAPI below, because eglGetCurrentContext answers for the API
    // bound at that moment. The bound API is per-thread state too and is put back at the end.
    EGLenum api = eglQueryAPI();
    EGLContext oldContext = eglGetCurrentContext();
    EGLDisplay oldDisplay = eglGetCurrentDisplay();
    EGLSurface oldDraw = eglGetCurrentSurface(EGL_DRAW);
    EGLSurface oldRead = eglGetCurrentSurface(EGL_READ);
    // Nothing has changed yet if this fails, so the early return has nothing to restore.
    if (!eglBindAPI(EGL_OPENGL_API)) {
        d.failure = "EGL cannot bind the desktop OpenGL API (error " + hex(eglGetError()) + ")";
        return;
    }
    EGLContext c = countedCreateContext(d.display, d.config, EGL_NO_CONTEXT);
    if (c == EGL_NO_CONTEXT) {
        d.failure = "EGL cannot create a desktop OpenGL context (error " + hex(eglGetError()) + ")";
    } else if (!eglMakeCurrent(d.display, EGL_NO_SURFACE, EGL_NO_SURFACE, c)) {
        d.failure = "EGL cannot make a context current without a surface (error " + hex(eglGetError()) + ")";
    } else {
        const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        d.rendererName = renderer ? renderer : "";
        // epoxy gives ten times the major version plus the minor one, so 4.6 is 46. Profiles exist
        // from 3.2 on, and only there is the mask asked for; 2.1 to 3.1 pass without that check,
        // and anything below 21 is refused.
        int version = epoxy_gl_version();
        if (version >= 32) {
            GLint mask = 0;
            glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
            if (!(mask & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT))
                d.failure = "the OpenGL context of \"" + d.rendererName + "\" has no compatibility profile";
        } else if (version < 21) {
            d.failure = "the OpenGL context of \"" + d.rendererName + "\" is older than OpenGL 2.1";
        }
        // Released here so that the context can later be made current on whichever thread receives
        // it: a context can be current on only one thread at a time.
        eglMakeCurrent(d.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    // A context that passed is the display's first context: making one costs as much as a frame.
    if (c != EGL_NO_CONTEXT && d.failure.empty())
        d.spare = c;
    else if (c != EGL_NO_CONTEXT)
        eglDestroyContext(d.display, c);
    // Without an earlier context there is nothing to put back, since the probe context was
    // released above.
    if (oldContext != EGL_NO_CONTEXT) eglMakeCurrent(oldDisplay, oldDraw, oldRead, oldContext);
    eglBindAPI(api);
}

// Initialises a display got from EGL and checks that it makes desktop OpenGL contexts current
// without a surface; on failure `d.failure` says why (and the display is not to be used).
void initialize(Display& d) {
    EGLint major = 0, minor = 0;
    if (!eglInitialize(d.display, &major, &minor)) {
        d.failure = "eglInitialize failed (error " + hex(eglGetError()) + ")";
        // Clearing the display marks it as one that never initialised. The later failures leave it
        // set, so callers have to look at the failure text as well as the display.
        d.display = EGL_NO_DISPLAY;
        return;
    }
    const char* ext = eglQueryString(d.display, EGL_EXTENSIONS);
    if (!hasExtension(ext, "EGL_KHR_surfaceless_context")) {
        d.failure = "the EGL display cannot make contexts current without a surface (EGL_KHR_surfaceless_context)";
        return;
    }
    // Either extension lets a context be created without a configuration, and d.config then keeps
    // its initial value. Otherwise the first configuration that can render desktop OpenGL is
    // taken, and contexts for this display are created with it.
    if (!hasExtension(ext, "EGL_KHR_no_config_context") && !hasExtension(ext, "EGL_MESA_configless_context")) {
        const EGLint want[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
        EGLint n = 0;
        if (!eglChooseConfig(d.display, want, &d.config, 1, &n) || n < 1) {
            d.failure = "the EGL display has no configuration for desktop OpenGL";
            return;
        }
    }
    probe(d);
}

// Chooses the platform, gets its display and hands it to initialize. Each way out before that
// leaves a failure text, so an empty text after this call means that probe passed.
void bringUp(Display& d) {
    // With EGL_NO_DISPLAY the query returns the client extensions, which are known before any
    // display exists and tell which platforms can be asked for.
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    const char* backend = std::getenv("VEXILO_UI_BACKEND");
    const char* x = std::getenv("DISPLAY");
    // X11 needs both the backend variable set to exactly "x11" and a non-empty DISPLAY. Every
    // other combination takes the surfaceless platform, which needs no window system.
    bool x11 = backend && std::strcmp(backend, "x11") == 0 && x && *x;
    if (x11) {
        if (!hasExtension(client, "EGL_KHR_platform_x11") && !hasExtension(client, "EGL_EXT_platform_x11")) {
            d.failure = "EGL has no X11 platform";
            return;
        }
        d.display = eglGetPlatformDisplayEXT(EGL_PLATFORM_X11_KHR, EGL_DEFAULT_DISPLAY, nullptr);
    } else {
        if (!hasExtension(client, "EGL_MESA_platform_surfaceless")) {
            d.failure = "EGL has no surfaceless platform (EGL_MESA_platform_surfaceless): is Mesa's libEGL installed?";
            return;
        }
        d.display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    }
    if (d.display == EGL_NO_DISPLAY) {
        d.failure = "EGL has no display (error " + hex(eglGetError()) + ")";
        return;
    }
    initialize(d);
}

// An integer from the environment (decimal, or hexadecimal with 0x), or `fallback`.
long long environmentNumber(const char* name, long long fallback) {
    const char* s = std::getenv(name);
    if (!s || !*s) return fallback;
    char* end = nullptr;
    // Base 0 lets the prefix choose the base: "0x10" is 16, and a leading zero means octal, so
    // "010" is 8. The whole string has to be a number: "12abc" stops at the 'a' and gives the
    // fallback.
    long long v = std::strtoll(s, &end, 0);
    return end && *end == '\0' ? v : fallback;
}

// The device behind a display, when EGL can say.
EGLDeviceEXT deviceOfDisplay(EGLDisplay display, const char* clientExtensions) {
    EGLAttrib device = 0;
    if (display == EGL_NO_DISPLAY || !hasExtension(clientExtensions, "EGL_EXT_device_query") ||
        !eglQueryDisplayAttribEXT(display, EGL_DEVICE_EXT, &device))
        return EGL_NO_DEVICE_EXT;
    return reinterpret_cast<EGLDeviceEXT>(device);
}

}  // namespace

// The primary comes first in the result even when it failed, so the list is never empty and index
// 0 is the process display. Devices whose display cannot be initialised or probed are left out
// without an error.
std::vector<Screen> enumerateScreens(const Display& primary, const char* clientExtensions, EGLDeviceEXT primaryDevice) {
    std::vector<Screen> out;
    out.push_back(Screen{primary.display, primary.config, primaryDevice, primary.rendererName});
    if (!primary.failure.empty() || !hasExtension(clientExtensions, "EGL_EXT_device_enumeration") ||
        !hasExtension(clientExtensions, "EGL_EXT_platform_device"))
        return out;
    EGLint count = 0;
    // The first call, with no array, only asks how many devices there are; the second fills the
    // array and rewrites count with the number delivered, to which the vector is then cut.
    if (!eglQueryDevicesEXT(0, nullptr, &count) || count <= 0) return out;
    std::vector<EGLDeviceEXT> devices(static_cast<size_t>(count));
    if (!eglQueryDevicesEXT(count, devices.data(), &count)) return out;
    devices.resize(static_cast<size_t>(std::max<EGLint>(count, 0)));
    for (EGLDeviceEXT device : devices) {
        // The primary's own device would otherwise be listed a second time as a further screen.
        if (device == EGL_NO_DEVICE_EXT || device == primaryDevice) continue;
        Display d;
        d.display = eglGetPlatformDisplayEXT(EGL_PLATFORM_DEVICE_EXT, device, nullptr);
        if (d.display == EGL_NO_DISPLAY) continue;
        initialize(d);
        // createContext hands out only the process display's spare, so the one that probe left on
        // this local Display would have no owner once the loop moves on.
        if (d.spare != EGL_NO_CONTEXT) eglDestroyContext(d.display, d.spare);
        if (!d.failure.empty() || d.display == EGL_NO_DISPLAY) continue;
        // Without the primary's device, the primary's own renderer is recognised by name.
        if (primaryDevice == EGL_NO_DEVICE_EXT && !primary.rendererName.empty() &&
            d.rendererName == primary.rendererName)
            continue;
        out.push_back(Screen{d.display, d.config, device, d.rendererName});
    }
    return out;
}

namespace {
// Returns a reference to the static pointer, so that setScreensForTesting can assign through it
// while screens() reads it.
const std::vector<Screen>*& screensForTesting() {
    static const std::vector<Screen>* replaced = nullptr;
    return replaced;
}
}  // namespace

// Replaces the list that screens() returns; an empty list brings back the real one. The next call
// overwrites the kept vector, so references obtained before it then see the new contents.
void setScreensForTesting(std::vector<Screen> list) {
    static std::vector<Screen> kept;  // a list in use stays valid until the next call
    kept = std::move(list);
    screensForTesting() = kept.empty() ? nullptr : &kept;
}

// The replacement is looked up on every call, ahead of the static, so a test list works both
// before and after the real enumeration, and setting it first avoids opening the other devices.
const std::vector<Screen>& screens() {
    if (const std::vector<Screen>* replaced = screensForTesting()) return *replaced;
    static const std::vector<Screen>* all = [] {
        const Display& d = display();
        const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
        // Made once and kept for the process, like the displays they hold.
        return new std::vector<Screen>(enumerateScreens(d, client, deviceOfDisplay(d.display, client)));
    }();
    return *all;
}

// The static's initialiser runs once, and other threads calling meanwhile wait for it. bringUp and
// what it calls must therefore not call display(). A failed start is kept as well and is not tried
// again.
const Display& display() {
    static Display* d = [] {
        auto* made = new Display;  // lives for the process, like the EGL display
        bringUp(*made);
        return made;
    }();
    return *d;
}

// Hands out the spare for the first request that matches how probe made it: no sharing, same
// display and same config. Later requests, and those that share, create a new context. The result
// may be EGL_NO_CONTEXT when creation fails.
EGLContext createContext(EGLDisplay display, EGLConfig config, EGLContext share) {
    static std::mutex lock;
    {
        // Checking and clearing the spare under one lock keeps two threads from receiving the same
        // context. The lock is released before a new context is created, so slow creations do not
        // wait for each other.
        std::lock_guard<std::mutex> guard(lock);
        auto& d = const_cast<Display&>(detail::zgl::display());
        if (share == EGL_NO_CONTEXT && d.spare != EGL_NO_CONTEXT && display == d.display && config == d.config) {
            EGLContext c = d.spare;
            d.spare = EGL_NO_CONTEXT;
            return c;
        }
    }
    return countedCreateContext(display, config, share);
}

uint64_t contextsCreated() { return gContextsCreated.load(); }

// Builds the list afresh on each call, reading the environment again. The order is fixed: the
// display's own renderer, the software one, then one for each further screen.
std::vector<Renderer> renderers() {
    long long memory = environmentNumber("VEXILO_ZGL_VIDEO_MEMORY", -1);
    // Without a setting, or with a negative one, a quarter of physical memory is reported. With 4
    // GiB that is 1073741824 bytes; with 16 GiB the quarter is 4 GiB, which the clamp below cuts
    // to 2147483647. A setting of 0 stays 0.
    if (memory < 0) memory = static_cast<long long>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE) / 4;
    // Renderer properties are 32-bit numbers of bytes.
    GLint bytes = static_cast<GLint>(std::min<long long>(std::max<long long>(memory, 0), INT_MAX));

    Renderer own;
    own.rendererID = static_cast<GLint>(environmentNumber("VEXILO_ZGL_RENDERER_ID", kZGLRendererMesaID));
    // The mask drops the lowest byte and the bits above the third, so IDs that differ from the
    // generic software one only there also count as unaccelerated.
    own.accelerated = (own.rendererID & 0xFFFF00) != kZGLRendererGenericFloatID;
    own.displayMask = kZGLMainDisplayMask;
    own.colorModes = kZGLColorModeRGBA16Bit;
    own.videoMemory = bytes;
    own.textureMemory = bytes;
    own.online = true;

    Renderer software;
    software.rendererID = kZGLRendererGenericFloatID;
    software.accelerated = false;
    software.displayMask = kZGLMainDisplayMask;
    software.colorModes = kZGLColorModeRGBA16Bit;
    software.videoMemory = bytes;
    software.textureMemory = bytes;
    software.online = false;
    std::vector<Renderer> out{own, software};
    // The renderers of further devices, after the two of the process display.
    const std::vector<Screen>& all = screens();
    for (size_t i = 1; i < all.size(); ++i) {
        // Copying the own renderer carries over its display mask, colour modes and memory. Only
        // the ID, the flags and the screen index are set anew, with screen 1 getting
        // kZGLRendererMesaID + 1.
        Renderer r = own;
        r.rendererID = kZGLRendererMesaID + static_cast<GLint>(i);
        r.accelerated = true;
        r.online = true;
        r.screen = static_cast<int>(i);
        out.push_back(r);
    }
    return out;
}

}  // namespace detail::zgl

// Matches whole words only. Looking for "EGL_KHR_image" in "EGL_KHR_image_base EGL_KHR_image", the
// hit at 0 is followed by '_' and rejected, and the one at 19 ends the string and counts. A null
// list, or a null or empty name, gives false.
bool ZGLExtensionListContains(const char* list, const char* name) {
    if (!list || !name || !*name) return false;
    size_t n = std::strlen(name);
    for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += n) {
        bool starts = p == list || p[-1] == ' ';
        bool ends = p[n] == '\0' || p[n] == ' ';
        if (starts && ends) return true;
    }
    return false;
}

// Null means that the display works. The text belongs to the process-wide Display, so callers must
// not free it. The first call may bring the display up.
const char* ZGLDisplayFailureReason() {
    const detail::zgl::Display& d = detail::zgl::display();
    return d.failure.empty() ? nullptr : d.failure.c_str();
}

// Every non-zero ID maps to the main display's mask. Display 0 gives an empty mask, for which
// ZGLQueryRendererInfo finds no renderer and returns kZGLBadDisplay.
GLuint ZGLDisplayMaskForDisplay(uint32_t displayID) { return displayID == 0 ? 0 : kZGLMainDisplayMask; }

const char* ZGLErrorString(ZGLError error) {
    switch (error) {
        case kZGLNoError: return "no error";
        case kZGLBadAttribute: return "invalid pixel format attribute";
        case kZGLBadProperty: return "invalid renderer property";
        case kZGLBadPixelFormat: return "invalid pixel format";
        case kZGLBadRendererInfo: return "invalid renderer info";
        case kZGLBadContext: return "invalid context";
        case kZGLBadDrawable: return "invalid drawable";
        case kZGLBadDisplay: return "invalid display";
        case kZGLBadState: return "invalid context state";
        case kZGLBadValue: return "invalid numerical value";
        case kZGLBadMatch: return "invalid share context";
        case kZGLBadEnumeration: return "invalid enumerant";
        case kZGLBadAlloc: return "out of memory";
        case kZGLBadAddress: return "invalid pointer";
    }
    // Reached by values outside the cases above, so the result is never null.
    return "unknown error";
}

// --- pixel formats ---------------------------------------------------------------------------

ZGLError ZGLChoosePixelFormat(const ZGLPixelFormatAttribute* attribs, Ref<ZGLPixelFormat>* pix, GLint* npix) {
    // Both outputs are cleared before anything can fail. A request that nothing satisfies is not
    // an error: it returns kZGLNoError with a null format and a count of 0, so callers have to
    // test the format as well.
    if (!pix) return kZGLBadAddress;
    *pix = nullptr;
    if (npix) *npix = 0;
    if (!detail::zgl::display().failure.empty()) return kZGLBadDisplay;

    auto format = makeRef<detail::zgl::PixelFormat>();
    GLint colorSize = 0, depthSize = 0, rendererID = 0;
    GLuint displayMask = 0;
    bool haveRenderer = false, haveMask = false, accelerated = false;
    for (const ZGLPixelFormatAttribute* a = attribs; a && *a != kZGLPFAListEnd; ++a) {
        // A value follows its attribute, and may be 0: the list ends after it.
        auto value = [&](GLint& out) {
            // Moves the loop's own pointer, so the loop's step then lands on the next attribute.
            // In the list color size, 0, depth size, 24, end, the first 0 is read as a size and
            // does not end the list.
            out = static_cast<GLint>(*++a);
            return true;
        };
        GLint v = 0;
        switch (*a) {
            case kZGLPFADoubleBuffer: format->doubleBuffer = true; break;
            case kZGLPFAColorFloat: format->colorFloat = true; break;
            case kZGLPFAMultisample: format->multisample = true; break;
            case kZGLPFANoRecovery: format->noRecovery = true; break;
            case kZGLPFAAccelerated: accelerated = true; break;
            case kZGLPFABackingStore: format->backingStore = true; break;
            case kZGLPFAAllowOfflineRenderers: format->allowOfflineRenderers = true; break;
            case kZGLPFAColorSize:
                if (!value(colorSize)) return kZGLBadAttribute;
                break;
            case kZGLPFADepthSize:
                if (!value(depthSize)) return kZGLBadAttribute;
                break;
            case kZGLPFASampleBuffers:
                if (!value(format->sampleBuffers)) return kZGLBadAttribute;
                break;
            case kZGLPFASamples:
                if (!value(format->samples)) return kZGLBadAttribute;
                break;
            case kZGLPFARendererID:
                if (!value(rendererID)) return kZGLBadAttribute;
                haveRenderer = true;
                break;
            case kZGLPFADisplayMask:
                if (!value(v)) return kZGLBadAttribute;
                displayMask = static_cast<GLuint>(v);
                haveMask = true;
                break;
            default: return kZGLBadAttribute;
        }
    }
    if (colorSize < 0 || depthSize < 0 || format->samples < 0 || format->sampleBuffers < 0) return kZGLBadValue;

    // The renderer: the display's own one unless the list names another.
    std::vector<detail::zgl::Renderer> all = detail::zgl::renderers();
    const detail::zgl::Renderer* renderer = &all[0];
    if (haveRenderer) {
        renderer = nullptr;
        for (const detail::zgl::Renderer& r : all)
            if (r.rendererID == rendererID) {
                renderer = &r;
                break;
            }
    }
    // Each condition applies only if the list asked for it. A display mask given as 0 shares no
    // bit with any renderer and so matches none.
    auto fits = [&](const detail::zgl::Renderer& r) {
        return !(accelerated && !r.accelerated) && !(haveMask && !(displayMask & r.displayMask));
    };
    if (!renderer || !fits(*renderer)) return kZGLNoError;
    format->renderer = *renderer;
    // Its virtual screens: the renderer's, then (unless a renderer was named) those of the further
    // screens that fit the list.
    format->screens.push_back(*renderer);
    // Naming a renderer pins the format to it alone. Otherwise each further screen must pass the
    // same test, and its position in this list becomes its virtual screen number.
    if (!haveRenderer)
        for (const detail::zgl::Renderer& r : all)
            if (r.screen > 0 && fits(r)) format->screens.push_back(r);

    // Colour and depth round up to the buffers the drawables can have.
    if (format->colorFloat) {
        // Float formats have 64 or 128 bits: no size given means 128, 32 becomes 64, and 65 to 128
        // become 128. More than 128 matches nothing.
        if (colorSize == 0 || (colorSize > 64 && colorSize <= 128))
            format->colorSize = 128;
        else if (colorSize <= 64)
            format->colorSize = 64;
        else
            return kZGLNoError;
    } else {
        // Integer formats have 32 or 64 bits: an unspecified size or 24 becomes 32, 48 becomes 64,
        // and above 64 nothing matches. Depth below works likewise, with 17 becoming 24, except
        // that 0 means no depth buffer.
        if (colorSize <= 32)
            format->colorSize = 32;
        else if (colorSize <= 64)
            format->colorSize = 64;
        else
            return kZGLNoError;
    }
    if (depthSize == 0)
        format->depthSize = 0;
    else if (depthSize <= 16)
        format->depthSize = 16;
    else if (depthSize <= 24)
        format->depthSize = 24;
    else if (depthSize <= 32)
        format->depthSize = 32;
    else
        return kZGLNoError;

    *pix = std::move(format);
    if (npix) *npix = 1;
    return kZGLNoError;
}

// The renderer ID, acceleration and display mask come from the chosen virtual screen; the other
// answers are the same for all of them. Flags read as 0 or 1. On an error *value is left alone.
ZGLError ZGLDescribePixelFormat(ZGLPixelFormatObj pix, GLint virtualScreen, ZGLPixelFormatAttribute attrib,
                                GLint* value) {
    if (!pix) return kZGLBadPixelFormat;
    if (!value) return kZGLBadAddress;
    const detail::zgl::PixelFormat* f = impl(pix);
    // A chosen format has at least its own renderer in the list, so virtual screen 0 is valid for
    // it.
    if (virtualScreen < 0 || static_cast<size_t>(virtualScreen) >= f->screens.size()) return kZGLBadValue;
    const detail::zgl::Renderer& screen = f->screens[static_cast<size_t>(virtualScreen)];
    switch (attrib) {
        case kZGLPFADoubleBuffer: *value = f->doubleBuffer; break;
        case kZGLPFAColorSize: *value = f->colorSize; break;
        case kZGLPFADepthSize: *value = f->depthSize; break;
        case kZGLPFASampleBuffers: *value = f->sampleBuffers; break;
        case kZGLPFASamples: *value = f->samples; break;
        case kZGLPFAColorFloat: *value = f->colorFloat; break;
        case kZGLPFAMultisample: *value = f->multisample; break;
        case kZGLPFARendererID: *value = screen.rendererID; break;
        case kZGLPFANoRecovery: *value = f->noRecovery; break;
        case kZGLPFAAccelerated: *value = screen.accelerated; break;
        case kZGLPFABackingStore: *value = f->backingStore; break;
        case kZGLPFADisplayMask: *value = static_cast<GLint>(screen.displayMask); break;
        case kZGLPFAAllowOfflineRenderers: *value = f->allowOfflineRenderers; break;
        case kZGLPFAVirtualScreenCount: *value = static_cast<GLint>(f->screens.size()); break;
        default: return kZGLBadAttribute;
    }
    return kZGLNoError;
}

// Accepts null and returns its argument, so it can be used inside an assignment. Each retain needs
// a matching ZGLReleasePixelFormat.
ZGLPixelFormatObj ZGLRetainPixelFormat(ZGLPixelFormatObj pix) {
    if (pix) pix->retain();
    return pix;
}

void ZGLReleasePixelFormat(ZGLPixelFormatObj pix) {
    if (pix) pix->release();
}

GLuint ZGLGetPixelFormatRetainCount(ZGLPixelFormatObj pix) { return pix ? pix->retainCount() : 0; }

// --- renderer facts --------------------------------------------------------------------------

ZGLError ZGLQueryRendererInfo(GLuint displayMask, Ref<ZGLRendererInfo>* info, GLint* count) {
    if (!info) return kZGLBadAddress;
    *info = nullptr;
    if (count) *count = 0;
    if (!detail::zgl::display().failure.empty()) return kZGLBadDisplay;
    auto made = makeRef<detail::zgl::RendererInfo>();
    // The matching records are copied, so the indices and values in the info object stay fixed
    // even if a later renderers() call would give others. An empty match is an error here, unlike
    // in ZGLChoosePixelFormat.
    for (const detail::zgl::Renderer& r : detail::zgl::renderers())
        if (r.displayMask & displayMask) made->renderers.push_back(r);
    if (made->renderers.empty()) return kZGLBadDisplay;
    if (count) *count = static_cast<GLint>(made->renderers.size());
    *info = std::move(made);
    return kZGLNoError;
}

// Indices run from 0 to one less than the count that ZGLQueryRendererInfo gave; one outside that
// range is reported like a null info. The memory sizes are in bytes, and *value is written only on
// success.
ZGLError ZGLDescribeRenderer(ZGLRendererInfoObj info, GLint rendererIndex, ZGLRendererProperty prop, GLint* value) {
    if (!info || rendererIndex < 0 || static_cast<size_t>(rendererIndex) >= impl(info)->renderers.size())
        return kZGLBadRendererInfo;
    if (!value) return kZGLBadAddress;
    const detail::zgl::Renderer& r = impl(info)->renderers[static_cast<size_t>(rendererIndex)];
    switch (prop) {
        case kZGLRPRendererID: *value = r.rendererID; break;
        case kZGLRPAccelerated: *value = r.accelerated; break;
        case kZGLRPDisplayMask: *value = static_cast<GLint>(r.displayMask); break;
        case kZGLRPColorModes: *value = r.colorModes; break;
        case kZGLRPVideoMemory: *value = r.videoMemory; break;
        case kZGLRPTextureMemory: *value = r.textureMemory; break;
        case kZGLRPOnline: *value = r.online; break;
        default: return kZGLBadProperty;
    }
    return kZGLNoError;
}
