// Renderer queries, capability tests, limits and pixel transfers of a context wrapper.

#include <algorithm>
#include <cmath>

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "render/VXRenderPrivate.h"
#include "render/VXZGLContext.h"

// After the OpenGL header of the ZGL layer, which must come first.
#include <GL/glu.h>

namespace detail {

// Logs a pending OpenGL error; answers whether there was none.
bool checkGLError(const char* function) {
    // glGetError hands back one recorded error and clears it, so an error left behind by an
    // earlier call is logged under the name of whichever function checks next. Callers run the
    // check right after their own gl calls and take false to mean the transfer failed.
    GLenum error = glGetError();
    if (error == GL_NO_ERROR) return true;
    const GLubyte* text = gluErrorString(error);
    GFLog("OpenGL error 0x%04X (%s) in function \"%s\"", static_cast<unsigned>(error),
          text ? reinterpret_cast<const char*>(text) : "", function);
    return false;
}

}  // namespace detail

namespace {

using detail::checkGLError;

// Counts the times the extension string is fetched. An answer that cachedFlag already holds adds
// nothing here, so the difference between two readings shows whether the caching works.
std::atomic<uint64_t> gExtensionReads{0};

// Holds the context lock for a scope, so early returns and thrown exceptions release it too. Locks
// nest on one thread: the snapshot code calls readPixelsFromBounds with the context already
// locked, and setBestVirtualScreenForRenderingSize calls further methods under its own lock.
class ContextLock {
public:
    explicit ContextLock(ZGLContextObj c) : c_(c) { ZGLLockContext(c_); }
    ~ContextLock() { ZGLUnlockContext(c_); }

private:
    ZGLContextObj c_;
};

// The smallest power of two not below `x`, at most 2^63 (larger and infinite sizes stop there
// instead of shifting the bit out and never ending).
uint64_t ceilingToPowerOfTwo(double x) {
    constexpr uint64_t kLargest = uint64_t(1) << 63;
    // Starting from 1, the result is at least 1 even for zero or negative sizes. For example 300
    // doubles up to 512, while 512 stays 512 because the test is strict.
    uint64_t p = 1;
    while (static_cast<double>(p) < x && p < kLargest) p <<= 1;
    return p;
}

}  // namespace

// A null context or an empty name is answered with false before anything is locked. Each call that
// gets past that test fetches the whole extension list, which is why the capability tests below go
// through cachedFlag.
bool VXGLExtensionSupported(ZGLContextObj context, const char* name) {
    if (!context || !name || !*name) return false;
    ContextLock lock(context);
    const char* list = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    gExtensionReads.fetch_add(1, std::memory_order_relaxed);
    // The list is searched before the lock is released, while the string still belongs to a
    // context this thread holds.
    return ZGLExtensionListContains(list, name);
}

uint64_t VXZGLContext::extensionReadsForTesting() { return gExtensionReads.load(); }

// --- virtual screens and renderers -----------------------------------------------------------

uint64_t VXZGLContext::virtualScreen() {
    GLint screen = 0;
    if (ZGLError e = ZGLGetVirtualScreen(ZGLContext(), &screen)) {
        logFailure("ZGLGetVirtualScreen", "-[VXZGLContext(Utilities) virtualScreen]", e);
        GFThrowException(this, "virtualScreen", KsInternalInconsistencyException, "Inconsistent state");
    }
    return static_cast<uint64_t>(screen);
}

// Valid screens run from 0 to virtualScreenCount_ - 1, and the test comes first so that the
// narrowing cast below sees only a valid index. The cached answers are not touched here: the next
// _validateCachedVirtualScreen sees the new screen and drops them.
void VXZGLContext::setVirtualScreen(uint64_t screen) {
    if (screen >= virtualScreenCount_)
        GFThrowException(this, "setVirtualScreen:", KsGenericException, "Argument \"%s\" does not verify \"%s\"",
                         "screen", "screen < _virtualScreenCount");
    if (ZGLError e = ZGLSetVirtualScreen(ZGLContext(), static_cast<GLint>(screen))) {
        logFailure("ZGLSetVirtualScreen", "-[VXZGLContext(Utilities) setVirtualScreen:]", e);
        GFThrowException(this, "setVirtualScreen:", KsInternalInconsistencyException, "Inconsistent state");
    }
}

// Compares the context's present screen with the one the cached answers were taken on and, if they
// differ, forgets those answers. cachedFlag and renderingPixelFormatName call it first, so a
// change of screen made anywhere, even outside this class, is noticed at the next question.
uint64_t VXZGLContext::_validateCachedVirtualScreen() {
    uint64_t screen = virtualScreen();
    std::lock_guard<std::recursive_mutex> guard(fields_);
    if (screen != cachedVirtualScreen_) {
        // Keeps the low 16 bits and clears the rest. A flag that depends on the renderer must
        // therefore lie at bit 16 or above to be asked again after a change of screen, and a
        // setting that has to outlive the change must lie below.
        flags_ &= 0xFFFF;
        renderPixelFormatKnown_ = false;
        renderPixelFormat_.clear();
        cachedVirtualScreen_ = screen;
    }
    return screen;
}

int64_t VXZGLContext::rendererIDForVirtualScreen(uint64_t screen) {
    GLint id = 0;
    if (ZGLError e = ZGLDescribePixelFormat(ZGLPixelFormat(), static_cast<GLint>(screen), kZGLPFARendererID, &id)) {
        logFailure("ZGLDescribePixelFormat", "-[VXZGLContext(Utilities) rendererIDForVirtualScreen:]", e);
        GFThrowException(this, "rendererIDForVirtualScreen:", KsInternalInconsistencyException, "Inconsistent state");
    }
    return id;
}

int64_t VXZGLContext::rendererID() { return rendererIDForVirtualScreen(virtualScreen()); }

std::optional<std::string> VXZGLContext::rendererName() {
    ContextLock lock(ZGLContext());
    const GLubyte* s = glGetString(GL_RENDERER);
    if (!s) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(s));
}

std::optional<std::string> VXZGLContext::rendererVendor() {
    ContextLock lock(ZGLContext());
    const GLubyte* s = glGetString(GL_VENDOR);
    if (!s) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(s));
}

// Reads the digits at positions 0 and 2 of the version string, so "2.1 ..." gives 2 + 1/10 = 2.1.
// A missing string, or one shorter than three characters, gives 0.
float VXZGLContext::rendererVersion() {
    ContextLock lock(ZGLContext());
    const char* s = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    if (!s || !s[0] || !s[1] || !s[2]) return 0;
    return static_cast<float>(s[0] - '0') + static_cast<float>(s[2] - '0') / 10.0f;
}

// Finds the renderer behind the current virtual screen by its ID in the list of renderers and
// returns one property of it. Failing to get the list, or finding no entry that yields the value,
// throws; a single entry that can't be described is only logged and passed over.
int32_t VXZGLContext::_rendererPropertyValue(ZGLRendererProperty property) {
    const char* caller = "-[VXZGLContext(Utilities) _rendererPropertyValue:]";
    auto fail = [&] {
        GFThrowException(this, "_rendererPropertyValue:", KsInternalInconsistencyException, "Inconsistent state");
    };
    uint64_t screen = virtualScreen();
    // With every bit set, the mask doesn't narrow the query by display. That value stays for an
    // unaccelerated screen; an accelerated one replaces it with the display mask of its pixel
    // format.
    GLint mask = -1, value = 0;
    if (isAccelerated()) {
        if (ZGLError e =
                ZGLDescribePixelFormat(ZGLPixelFormat(), static_cast<GLint>(screen), kZGLPFADisplayMask, &mask)) {
            logFailure("ZGLDescribePixelFormat", caller, e);
            fail();
        }
    }
    Ref<ZGLRendererInfo> info;
    GLint count = 0;
    if (ZGLError e = ZGLQueryRendererInfo(static_cast<GLuint>(mask), &info, &count)) {
        logFailure("ZGLQueryRendererInfo", caller, e);
        fail();
    }
    int64_t id = rendererIDForVirtualScreen(screen);
    for (GLint i = 0; i < count; ++i) {
        GLint rid = 0;
        if (ZGLError e = ZGLDescribeRenderer(info.get(), i, kZGLRPRendererID, &rid)) {
            logFailure("ZGLDescribeRenderer", caller, e);
            continue;
        }
        if (rid != id) continue;
        if (ZGLError e = ZGLDescribeRenderer(info.get(), i, property, &value)) {
            logFailure("ZGLDescribeRenderer", caller, e);
            continue;
        }
        return value;
    }
    fail();
    return 0;
}

int64_t VXZGLContext::videoMemorySize() { return static_cast<int64_t>(_rendererPropertyValue(kZGLRPVideoMemory)); }

int64_t VXZGLContext::textureMemorySize() { return static_cast<int64_t>(_rendererPropertyValue(kZGLRPTextureMemory)); }

// A failed query is logged and counts as having no drawable, where the screen queries above throw
// instead.
bool VXZGLContext::hasDrawable() {
    GLint v = 0;
    if (ZGLError e = ZGLGetParameter(ZGLContext(), kZGLCPHasDrawable, &v)) {
        logFailure("ZGLGetParameter", "-[VXZGLContext(Utilities) hasDrawable]", e);
        return false;
    }
    return v != 0;
}

// Keeps the current screen if it can take the size, and otherwise picks another that can,
// preferring online renderers and then more video memory. A width or height of zero or less skips
// the size test, so the current screen is kept.
void VXZGLContext::setBestVirtualScreenForRenderingSize(double width, double height) {
    if (virtualScreenCount_ == 1) return;
    const char* caller = "-[VXZGLContext(Utilities) setBestVirtualScreenForRenderingSize:]";
    ContextLock lock(ZGLContext());
    // Read before the loop because the size test moves the context from screen to screen; this is
    // the only record of where it started.
    uint64_t current = virtualScreen();
    bool haveChoice = false, seenOnline = false;
    uint64_t choice = 0;
    GLint choiceMemory = 0;
    for (uint64_t s = 0; s < virtualScreenCount_; ++s) {
        if (width > 0 && height > 0) {
            // A context lives on one EGL display: a screen of another device is out of its reach,
            // which passes the screen over rather than failing.
            if (ZGLError e = ZGLSetVirtualScreen(ZGLContext(), static_cast<GLint>(s))) {
                if (e == kZGLBadMatch) continue;
                logFailure("ZGLSetVirtualScreen", caller, e);
                GFThrowException(this, "setBestVirtualScreenForRenderingSize:", KsInternalInconsistencyException,
                                 "Inconsistent state");
            }
            GLint dims[2] = {0, 0};
            // The limit belongs to the renderer of the active screen, so the context has to be
            // switched to screen s before asking. Both dimensions must fit: 5000 x 100 is turned
            // down by a limit of 4096 x 4096.
            glGetIntegerv(GL_MAX_VIEWPORT_DIMS, dims);
            if (width > dims[0] || height > dims[1]) continue;
        }
        // Reaching the current screen ends the search, whatever candidates came before it. The
        // choice collected below therefore counts only when the current screen has been passed
        // over. Setting it again undoes the moves made by the size test.
        if (s == current) {
            setVirtualScreen(current);
            return;
        }
        GLint mask = 0, memory = 0, online = 0;
        bool found = false;
        if (ZGLError e = ZGLDescribePixelFormat(ZGLPixelFormat(), static_cast<GLint>(s), kZGLPFADisplayMask, &mask)) {
            logFailure("ZGLDescribePixelFormat", caller, e);
            GFThrowException(this, "setBestVirtualScreenForRenderingSize:", KsInternalInconsistencyException,
                             "Inconsistent state");
        }
        // A screen with an empty display mask isn't looked up. It stays a candidate, ranked as
        // offline with no memory.
        if (mask) {
            Ref<ZGLRendererInfo> info;
            GLint count = 0;
            if (ZGLError e = ZGLQueryRendererInfo(static_cast<GLuint>(mask), &info, &count)) {
                logFailure("ZGLQueryRendererInfo", caller, e);
            } else {
                int64_t id = rendererIDForVirtualScreen(s);
                for (GLint i = 0; i < count && !found; ++i) {
                    GLint rid = 0;
                    if (ZGLError e = ZGLDescribeRenderer(info.get(), i, kZGLRPRendererID, &rid)) {
                        logFailure("ZGLDescribeRenderer", caller, e);
                        GFThrowException(this,
                                         "setBestVirtualScreenForRenderingSize:", KsInternalInconsistencyException,
                                         "Inconsistent state");
                    }
                    if (rid != id) continue;
                    found = true;
                    if (ZGLError e = ZGLDescribeRenderer(info.get(), i, kZGLRPVideoMemory, &memory)) {
                        logFailure("ZGLDescribeRenderer", caller, e);
                        memory = 0;
                    }
                    if (ZGLError e = ZGLDescribeRenderer(info.get(), i, kZGLRPOnline, &online))
                        logFailure("ZGLDescribeRenderer", caller, e);
                }
            }
        }
        if (!found) memory = 0;
        bool isOnline = found && online;
        // Once an online renderer has been seen, offline ones are out of the running, however much
        // memory they have.
        if (seenOnline && !isOnline) continue;
        // The first online screen replaces an offline choice without comparing memory. Take
        // screens in the order offline with 4096, online with 1024, online with 2048: the choice
        // goes to the first, then the second, then the third.
        if (isOnline && !seenOnline) {
            seenOnline = true;
            haveChoice = true;
            choice = s;
            choiceMemory = memory;
        } else if (!haveChoice || memory > choiceMemory) {
            haveChoice = true;
            choice = s;
            choiceMemory = memory;
        }
    }
    if (haveChoice) {
        setVirtualScreen(choice);
    } else {
        // No screen passed the size test, and the context may still stand on the last one tried,
        // so it is put back on the screen it started from.
        GFLog("%@: Failed determining best virtual screen", this);
        setVirtualScreen(current);
    }
}

// --- capabilities ----------------------------------------------------------------------------

bool VXZGLContext::cachedFlag(uint64_t known, uint64_t value, bool (VXZGLContext::*compute)()) {
    // Must come before flags_ is read, or an answer from the previous screen could be returned. It
    // also brings cachedVirtualScreen_ up to date for computeAccelerated.
    _validateCachedVirtualScreen();
    uint64_t f = flags_.load();
    if (f & known) return f & value;
    bool v = (this->*compute)();
    // The bits are merged into the present flags rather than into the copy `f`, because compute
    // may have set others meanwhile: computeFiltrum calls isProgrammable, which records its own
    // pair.
    flags_ |= known | (v ? value : 0);
    return v;
}

bool VXZGLContext::computeAccelerated() {
    GLint v = 0;
    if (ZGLError e = ZGLDescribePixelFormat(ZGLPixelFormat(), static_cast<GLint>(cachedVirtualScreen_),
                                            kZGLPFAAccelerated, &v)) {
        logFailure("ZGLDescribePixelFormat", "-[VXZGLContext(Utilities) isAccelerated]", e);
        GFThrowException(this, "isAccelerated", KsInternalInconsistencyException, "Inconsistent state");
    }
    return v != 0;
}

bool VXZGLContext::computeProgrammable() { return VXGLExtensionSupported(ZGLContext(), "GL_ARB_fragment_program"); }
bool VXZGLContext::computeFBO() { return VXGLExtensionSupported(ZGLContext(), "GL_EXT_framebuffer_object"); }
// The vendor float-pixel extension, or what it stands for here: float textures that can also be
// rendered to.
bool VXZGLContext::computeFloat() {
    if (VXGLExtensionSupported(ZGLContext(), "GL_ORVANE_float_pixels")) return true;
    return VXGLExtensionSupported(ZGLContext(), "GL_ARB_texture_float") &&
           VXGLExtensionSupported(ZGLContext(), "GL_ARB_color_buffer_float");
}

bool VXZGLContext::computeFiltrum() {
    // The software setting is tested first, so with it set neither the extensions nor the renderer
    // are queried.
    if ((flags_ & kFilterSoftware) || !isProgrammable()) return false;
    int64_t id = rendererID();
    // The first comparison ignores the low byte of the renderer ID and so rules out a whole
    // family; the second keeps that byte and rules out a single ID.
    return !((id & 0xFFFF00) == kZGLRendererGenericFloatID || (id & 0xFFFFFF) == 0x22402);
}

bool VXZGLContext::isAccelerated() {
    return cachedFlag(kAcceleratedKnown, kAccelerated, &VXZGLContext::computeAccelerated);
}
bool VXZGLContext::isProgrammable() {
    return cachedFlag(kProgrammableKnown, kProgrammable, &VXZGLContext::computeProgrammable);
}
bool VXZGLContext::isFBOSupported() { return cachedFlag(kFBOKnown, kFBO, &VXZGLContext::computeFBO); }
bool VXZGLContext::isFloatSupported() { return cachedFlag(kFloatKnown, kFloat, &VXZGLContext::computeFloat); }
bool VXZGLContext::isFiltrumAccelerated() { return cachedFlag(kFiltrumKnown, kFiltrum, &VXZGLContext::computeFiltrum); }
bool VXZGLContext::computePackInvert() { return VXGLExtensionSupported(ZGLContext(), "GL_MESA_pack_invert"); }
// When this is true, createSnapshotImageOfType has the driver deliver rows top first through
// GL_PACK_INVERT_MESA; otherwise it swaps the rows itself after the read.
bool VXZGLContext::isPackInvertSupported() {
    return cachedFlag(kPackInvertKnown, kPackInvert, &VXZGLContext::computePackInvert);
}

// Looks up the current screen's renderer by ID, as _rendererPropertyValue does, and tests its
// colour modes for 16-bit RGBA. A failed renderer query or no matching renderer gives false; a
// failure to read the display mask or a renderer's ID throws. The answer isn't cached, so each
// call repeats the search.
bool VXZGLContext::is16BitSupported() {
    const char* caller = "-[VXZGLContext(Utilities) is16BitSupported]";
    uint64_t screen = virtualScreen();
    int64_t id = rendererIDForVirtualScreen(screen);
    GLint mask = 0;
    if (ZGLError e = ZGLDescribePixelFormat(ZGLPixelFormat(), static_cast<GLint>(screen), kZGLPFADisplayMask, &mask)) {
        logFailure("ZGLDescribePixelFormat", caller, e);
        GFThrowException(this, "is16BitSupported", KsInternalInconsistencyException, "Inconsistent state");
    }
    Ref<ZGLRendererInfo> info;
    GLint count = 0;
    if (ZGLError e = ZGLQueryRendererInfo(static_cast<GLuint>(mask), &info, &count)) {
        logFailure("ZGLQueryRendererInfo", caller, e);
        return false;
    }
    for (GLint i = 0; i < count; ++i) {
        GLint rid = 0, modes = 0;
        if (ZGLError e = ZGLDescribeRenderer(info.get(), i, kZGLRPRendererID, &rid)) {
            logFailure("ZGLDescribeRenderer", caller, e);
            GFThrowException(this, "is16BitSupported", KsInternalInconsistencyException, "Inconsistent state");
        }
        if (rid != id) continue;
        if (ZGLError e = ZGLDescribeRenderer(info.get(), i, kZGLRPColorModes, &modes)) {
            logFailure("ZGLDescribeRenderer", caller, e);
            return false;
        }
        return (modes & kZGLColorModeRGBA16Bit) != 0;
    }
    return false;
}

bool VXZGLContext::isExtensionSupported(const std::string& name) {
    return !name.empty() && VXGLExtensionSupported(ZGLContext(), name.c_str());
}

// --- sizes and formats -----------------------------------------------------------------------

uint64_t VXZGLContext::maxTextureSizeForTarget(uint32_t target) {
    if (flags_ & kCustomMaxTextureSize)
        return static_cast<uint64_t>(options_.findInt("zglContext.maxTextureSize").value_or(0));
    GLenum limit = 0;
    switch (target) {
        case GL_TEXTURE_1D:
        case GL_TEXTURE_2D: limit = GL_MAX_TEXTURE_SIZE; break;
        case GL_TEXTURE_3D: limit = GL_MAX_3D_TEXTURE_SIZE; break;
        case GL_TEXTURE_RECTANGLE: limit = GL_MAX_RECTANGLE_TEXTURE_SIZE; break;
        case GL_TEXTURE_CUBE_MAP: limit = GL_MAX_CUBE_MAP_TEXTURE_SIZE; break;
        default: return 0;
    }
    ContextLock lock(ZGLContext());
    GLint v = 0;
    glGetIntegerv(limit, &v);
    return v > 0 ? static_cast<uint64_t>(v) : 0;
}

// The smaller of the two viewport limits, so that a square of this side fits: limits of 16384 x
// 8192 give 8192.
uint64_t VXZGLContext::maxRenderingSize() {
    ContextLock lock(ZGLContext());
    GLint dims[2] = {0, 0};
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, dims);
    return static_cast<uint64_t>(std::max(0, std::min(dims[0], dims[1])));
}

// Counts the fixed-function texture units; textureMaxImageUnits below counts the image units a
// fragment program can sample, and the two limits may differ.
int32_t VXZGLContext::textureUnits() {
    ContextLock lock(ZGLContext());
    GLint v = 0;
    glGetIntegerv(GL_MAX_TEXTURE_UNITS, &v);
    return v;
}

int32_t VXZGLContext::textureMaxImageUnits() {
    ContextLock lock(ZGLContext());
    GLint v = 0;
    glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &v);
    return v;
}

// Works out the texture size to use for w x h content within the target's limit M. `uniform` keeps
// the proportions, otherwise each side is cut to the limit by itself. The result is 0 x 0 for an
// empty size, a limit of 0, or a target other than 1D, 2D and rectangle. Either output pointer may
// be null.
void VXZGLContext::fitTextureSize(double w, double h, uint32_t target, bool uniform, double* outW, double* outH) {
    double rw = 0, rh = 0;
    bool twoD = target == GL_TEXTURE_2D || target == GL_TEXTURE_RECTANGLE;
    double M = (twoD || target == GL_TEXTURE_1D) ? static_cast<double>(maxTextureSizeForTarget(target)) : 0;
    if (w > 0 && h > 0 && M > 0) {
        // With M = 1024, content of 4000 x 2000 becomes 1024 x 512 when uniform (2000 * 1024 /
        // 4000) and 1024 x 1024 when not. Content that fits already keeps its size and isn't
        // rounded to a power of two.
        if (twoD) {
            if (w <= M && h <= M)
                rw = w, rh = h;
            else if (w < h)
                uniform ? (rw = w * M / h, rh = M) : (rw = std::min(M, w), rh = M);
            else
                uniform ? (rw = M, rh = h * M / w) : (rw = M, rh = std::min(M, h));
        } else {
            // Only the 1D target gets here with M above 0. The width is rounded up to a power of
            // two and, if that fits, the height becomes 1: a width of 300 gives 512 x 1.
            double W = static_cast<double>(ceilingToPowerOfTwo(std::ceil(w)));
            if (W <= M) {
                rw = W, rh = 1;
            } else if (w < h) {
                if (uniform) {
                    double t = static_cast<double>(ceilingToPowerOfTwo(std::ceil(w * M / h)));
                    if (w > M)
                        rw = M, rh = M;
                    else
                        rw = t, rh = M;
                } else {
                    rw = std::min(M, w), rh = M;
                }
            } else {
                if (uniform) {
                    // The scaled height is rounded up to a power of two as well. With M = 4096,
                    // content of 5000 x 1 scales to a height of 0.82, which becomes 1, so the
                    // result is 4096 x 1.
                    double t = static_cast<double>(ceilingToPowerOfTwo(std::ceil(h * M / w)));
                    if (h <= M)
                        rw = M, rh = t;
                    else
                        rw = M, rh = M;
                } else {
                    rw = M, rh = std::min(M, h);
                }
            }
        }
    }
    if (outW) *outW = rw;
    if (outH) *outH = rh;
}

// Names the surface's format from the colour size and float flag of the current screen's pixel
// format. The name is kept until the screen changes. Unknown combinations give an empty string,
// which the snapshot code turns into a null result.
std::string VXZGLContext::renderingPixelFormatName() {
    uint64_t screen = _validateCachedVirtualScreen();
    std::lock_guard<std::recursive_mutex> guard(fields_);
    if (renderPixelFormatKnown_) return renderPixelFormat_;
    const char* caller = "-[VXZGLContext(Utilities) renderingPixelFormat]";
    GLint size = 0, isFloat = 0;
    if (ZGLError e = ZGLDescribePixelFormat(ZGLPixelFormat(), static_cast<GLint>(screen), kZGLPFAColorSize, &size))
        logFailure("ZGLDescribePixelFormat", caller, e);
    if (ZGLError e = ZGLDescribePixelFormat(ZGLPixelFormat(), static_cast<GLint>(screen), kZGLPFAColorFloat, &isFloat))
        logFailure("ZGLDescribePixelFormat", caller, e);
    std::string name;
    // Both values are needed: 64 bits mean "RGBAh" with float components and "RGBA16" without,
    // while 128 bits are recognised only as float. A failed query leaves its value at 0.
    if (size == 128 && isFloat)
        name = "RGBAf";
    else if (size == 64)
        name = isFloat ? "RGBAh" : "RGBA16";
    else if (size == 32)
        name = "BGRA8";
    if (name.empty() && GFLogErrors())
        GFLog("<ERROR> %@: Failed detecting rendering pixel format (color size = %i | float = %i)", this, size,
              isFloat);
    renderPixelFormat_ = name;
    // An empty name is remembered too, so the failure is logged once per screen rather than at
    // every call.
    renderPixelFormatKnown_ = true;
    return name;
}

// --- pixel transfers -------------------------------------------------------------------------

bool VXZGLContext::readPixelsFromBounds(const VXZGLBounds* bounds, void* baseAddress, size_t bytesPerRow,
                                        uint32_t type) {
    const char* name = "-[VXZGLContext(Utilities) readPixelsFromBounds:toBaseAddress:withBytesPerRow:pixelType:]";
    if (!bounds)
        GFThrowException(this, "readPixelsFromBounds:toBaseAddress:withBytesPerRow:pixelType:", KsGenericException,
                         "Argument \"%s\" cannot be null", "bounds");
    if (type != GL_UNSIGNED_INT_8_8_8_8 && type != GL_UNSIGNED_INT_8_8_8_8_REV && type != GL_FLOAT)
        GFThrowException(
            this, "readPixelsFromBounds:toBaseAddress:withBytesPerRow:pixelType:", KsGenericException,
            "Argument \"%s\" does not verify \"%s\"", "type",
            "(type == GL_UNSIGNED_INT_8_8_8_8) || (type == GL_UNSIGNED_INT_8_8_8_8_REV) || (type == GL_FLOAT)");
    // Floats are read as R, G, B, A, 16 bytes a pixel. The packed types use GL_BGRA, which on a
    // little-endian machine lays the bytes out as A, R, G, B for 8_8_8_8 and as B, G, R, A for
    // 8_8_8_8_REV.
    GLenum format = type == GL_FLOAT ? GL_RGBA : GL_BGRA;
    size_t pixelSize = type == GL_FLOAT ? 16 : 4;
    ContextLock lock(ZGLContext());
    GLint rowLength = 0, skipRows = 0, skipPixels = 0, swapBytes = 0, alignment = 4;
    GLboolean mapColor = GL_FALSE;
    // The pack settings belong to the context and are shared with whatever else draws in it, so
    // those changed here are saved first and put back after the read. GL_PACK_INVERT_MESA is left
    // as found, so a caller that sets it beforehand gets its rows inverted.
    glGetIntegerv(GL_PACK_ROW_LENGTH, &rowLength);
    glGetIntegerv(GL_PACK_SKIP_ROWS, &skipRows);
    glGetIntegerv(GL_PACK_SKIP_PIXELS, &skipPixels);
    glGetIntegerv(GL_PACK_SWAP_BYTES, &swapBytes);
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    glGetBooleanv(GL_MAP_COLOR, &mapColor);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_PACK_SWAP_BYTES, 0);
    // An alignment of 1 keeps OpenGL from padding rows by its own rule, so the distance between
    // rows is exactly the one the caller asked for.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelTransferi(GL_MAP_COLOR, GL_FALSE);
    // The row bytes become a row length when they hold whole pixels; otherwise row by row.
    if (bytesPerRow % pixelSize == 0) {
        // The row length is counted in pixels. A 100-pixel BGRA row padded to 448 bytes gives 448
        // / 4 = 112, and the 12 pixels at the end of each row are left unwritten. The snapshot
        // code rounds its rows to 64 bytes, a multiple of both pixel sizes, so it takes this path.
        glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(bytesPerRow / pixelSize));
        glReadPixels(bounds->x, bounds->y, bounds->width, bounds->height, format, type, baseAddress);
    } else {
        // A stride such as 402 bytes for 4-byte pixels can't be given as a row length. Each row is
        // then read by itself to its own offset, row 3 at byte 1206, starting with the lowest row
        // of the bounds.
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        for (int32_t row = 0; row < bounds->height; ++row)
            glReadPixels(bounds->x, bounds->y + row, bounds->width, 1, format, type,
                         static_cast<uint8_t*>(baseAddress) + static_cast<size_t>(row) * bytesPerRow);
    }
    glPixelTransferi(GL_MAP_COLOR, mapColor);
    glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    glPixelStorei(GL_PACK_SWAP_BYTES, swapBytes);
    glPixelStorei(GL_PACK_SKIP_PIXELS, skipPixels);
    glPixelStorei(GL_PACK_SKIP_ROWS, skipRows);
    glPixelStorei(GL_PACK_ROW_LENGTH, rowLength);
    return checkGLError(name);
}

// Copies a rectangle of this context's surface into `target` by way of a temporary rectangle
// texture. The texture name is made here and used there, so both contexts must belong to one share
// group. The three locked steps follow one another, and the two contexts are not held locked
// together.
bool VXZGLContext::copyPixelsFromBounds(const VXZGLBounds* bounds, ZGLContextObj target, uint32_t internalFormat) {
    const char* selector = "copyPixelsFromBounds:toSharedZGLContext:usingInternalFormat:";
    const char* name = "-[VXZGLContext(Utilities) copyPixelsFromBounds:toSharedZGLContext:usingInternalFormat:]";
    if (!bounds) GFThrowException(this, selector, KsGenericException, "Argument \"%s\" cannot be null", "bounds");
    if (!target) GFThrowException(this, selector, KsGenericException, "Argument \"%s\" cannot be null", "context");
    GLuint texture = 0;
    {
        ContextLock lock(ZGLContext());
        GLint old = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE, &old);
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_RECTANGLE, texture);
        glCopyTexImage2D(GL_TEXTURE_RECTANGLE, 0, internalFormat, bounds->x, bounds->y, bounds->width, bounds->height,
                         0);
        glBindTexture(GL_TEXTURE_RECTANGLE, static_cast<GLuint>(old));
        glFlush();  // the other context sees the texture's contents only once they are submitted
    }
    {
        ContextLock lock(target);
        double w = bounds->width, h = bounds->height;
        // One unit is set to one texel, with the origin at the lower left. The target's projection
        // and modelview matrices are replaced, not restored, and the matrix mode is left at
        // GL_MODELVIEW.
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, w, 0, h, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        GLint old = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE, &old);
        glBindTexture(GL_TEXTURE_RECTANGLE, texture);
        glEnable(GL_TEXTURE_RECTANGLE);
        // Rectangle textures are addressed in texels, so the texture coordinates run to w and h
        // rather than to 1 and equal the vertex positions. The copy lands at the target's origin,
        // whatever bounds->x and bounds->y were.
        glBegin(GL_QUADS);
        glTexCoord2d(0, 0);
        glVertex2d(0, 0);
        glTexCoord2d(w, 0);
        glVertex2d(w, 0);
        glTexCoord2d(w, h);
        glVertex2d(w, h);
        glTexCoord2d(0, h);
        glVertex2d(0, h);
        glEnd();
        glDisable(GL_TEXTURE_RECTANGLE);
        glBindTexture(GL_TEXTURE_RECTANGLE, static_cast<GLuint>(old));
        checkGLError(name);
        glFinish();  // done with the texture before the other context deletes it
    }
    // The lock on the target has ended with its block, and the drawing there is finished, so the
    // name can now be deleted in the context that made it.
    ContextLock lock(ZGLContext());
    glDeleteTextures(1, &texture);
    return checkGLError(name);
}
