#pragma once
// The OpenGL context interface: pixel formats, contexts, sharing, locking, virtual screens,
// renderer facts, parameters and off-screen drawables, on EGL with Mesa's compatibility profile.
//
// One EGL display serves the whole process: the surfaceless platform when no windowing backend has
// claimed one. Contexts are made current surfaceless and draw into framebuffer objects (off-screen
// drawables). Entry points of OpenGL come from libepoxy, which follows the current context.
//
// Locking means current: `ZGLLockContext` takes the context's recursive lock and makes it current on
// the calling thread (unless it is already), and the last unlock puts back the context that was
// current before. A context is current on a thread only while that thread holds its lock, so one
// thread at a time uses it. `ZGLSetCurrentContext` binds a context and keeps one level of its lock
// until the thread binds another one (or none).

#include <epoxy/gl.h>

#include <cstdint>

#include "platform/Ks/core/KsObject.h"

// Opaque platform objects; the layer's own files hold what is inside.
class VX_EXPORT ZGLPixelFormat : public KsObject {
    KS_DECLARE_CLASS(ZGLPixelFormat)
protected:
    ZGLPixelFormat() = default;
};

class VX_EXPORT ZGLContext : public KsObject {
    KS_DECLARE_CLASS(ZGLContext)
protected:
    ZGLContext() = default;
};

class VX_EXPORT ZGLShareGroup : public KsObject {
    KS_DECLARE_CLASS(ZGLShareGroup)
};

class VX_EXPORT ZGLRendererInfo : public KsObject {
    KS_DECLARE_CLASS(ZGLRendererInfo)
protected:
    ZGLRendererInfo() = default;
};

using ZGLPixelFormatObj = ZGLPixelFormat*;
using ZGLContextObj = ZGLContext*;
using ZGLShareGroupObj = ZGLShareGroup*;
using ZGLRendererInfoObj = ZGLRendererInfo*;

// Error numbers; 0 is success.
enum ZGLError : int32_t {
    kZGLNoError = 0,
    kZGLBadAttribute = 10000,  // unknown pixel-format attribute
    kZGLBadProperty,           // unknown renderer property
    kZGLBadPixelFormat,        // missing or unusable pixel format
    kZGLBadRendererInfo,       // missing renderer information or index out of range
    kZGLBadContext,            // missing or unusable context
    kZGLBadDrawable,           // invalid drawable
    kZGLBadDisplay,            // no EGL display, or a display mask naming no display
    kZGLBadState,              // the operation does not fit the context's state
    kZGLBadValue,              // value out of range
    kZGLBadMatch,              // objects that cannot work together
    kZGLBadEnumeration,        // unknown parameter or switch
    kZGLBadAlloc,              // out of memory or of platform resources
    kZGLBadAddress,            // null out pointer
};

// Pixel-format attributes, in the numbering the rest of the system uses. Boolean attributes stand
// alone in a list; the others are followed by their value.
enum ZGLPixelFormatAttribute : int32_t {
    kZGLPFAListEnd = 0,
    kZGLPFADoubleBuffer = 5,            // boolean
    kZGLPFAColorSize = 8,               // bits per pixel: 32, 64, 128
    kZGLPFADepthSize = 12,              // 0, 16, 24, 32
    kZGLPFASampleBuffers = 55,          // value
    kZGLPFASamples = 56,                // value
    kZGLPFAColorFloat = 58,             // boolean
    kZGLPFAMultisample = 59,            // boolean
    kZGLPFARendererID = 70,             // value
    kZGLPFANoRecovery = 72,             // boolean
    kZGLPFAAccelerated = 73,            // boolean
    kZGLPFABackingStore = 76,           // boolean
    kZGLPFADisplayMask = 84,            // value
    kZGLPFAAllowOfflineRenderers = 96,  // boolean
    kZGLPFAVirtualScreenCount = 128,    // described only
};

// Renderer properties.
enum ZGLRendererProperty : int32_t {
    kZGLRPRendererID = 70,
    kZGLRPAccelerated = 73,
    kZGLRPDisplayMask = 84,
    kZGLRPColorModes = 103,
    kZGLRPVideoMemory = 120,
    kZGLRPTextureMemory = 121,
    kZGLRPOnline = 129,
};

// Context parameters.
enum ZGLContextParameter : int32_t {
    kZGLCPSwapInterval = 222,
    kZGLCPClientStorage = 226,  // pointer-sized: ZGLSetClientStorage / ZGLGetClientStorage
    kZGLCPSurfaceOpacity = 236,
    kZGLCPCurrentRendererID = 309,
    kZGLCPHasDrawable = 314,
};

// Context switches.
enum ZGLContextEnable : int32_t {
    kZGLCEMPEngine = 313,  // accepted; Mesa schedules its own threads
};

// Renderer identifiers. Mesa's renderers are reported under an identifier of our own; the generic
// floating-point software renderer keeps the identifier the system tests for.
constexpr GLint kZGLRendererGenericFloatID = 0x00020400;
constexpr GLint kZGLRendererMesaID = 0x00026100;
// Colour-mode bit: RGBA with 16 bits per channel.
constexpr GLint kZGLColorModeRGBA16Bit = 0x00800000;
// The display mask of the one display the process display drives.
constexpr GLuint kZGLMainDisplayMask = 1;

// --- display ---------------------------------------------------------------------------------

// Null when the process EGL display is up (it is brought up here on first use), else a sentence
// saying why it could not be: no EGL, no surfaceless platform, no compatibility-profile OpenGL...
VX_EXPORT const char* ZGLDisplayFailureReason();
// The OpenGL display mask of a display of the windowing layer; 0 for the null display.
VX_EXPORT GLuint ZGLDisplayMaskForDisplay(uint32_t displayID);

// --- pixel formats ---------------------------------------------------------------------------

// Chooses a pixel format from a zero-terminated attribute list (null means empty; a value may be
// 0, the list ends at the next attribute of 0). No matching
// format is not an error: `*pix` is null and `*npix` 0. `npix` may be null.
VX_EXPORT ZGLError ZGLChoosePixelFormat(const ZGLPixelFormatAttribute* attribs, Ref<ZGLPixelFormat>* pix, GLint* npix);
// A format has one virtual screen per EGL device that can serve it (screen 0: the process
// display's; a format that names a renderer has that renderer's only). Renderer ID, accelerated
// and display mask answer for `virtualScreen`; a screen outside the format is kZGLBadValue.
VX_EXPORT ZGLError ZGLDescribePixelFormat(ZGLPixelFormatObj pix, GLint virtualScreen, ZGLPixelFormatAttribute attrib,
                                          GLint* value);
VX_EXPORT ZGLPixelFormatObj ZGLRetainPixelFormat(ZGLPixelFormatObj pix);
VX_EXPORT void ZGLReleasePixelFormat(ZGLPixelFormatObj pix);
VX_EXPORT GLuint ZGLGetPixelFormatRetainCount(ZGLPixelFormatObj pix);

// --- contexts --------------------------------------------------------------------------------

// A new context on a pixel format, sharing objects with `share` when given. It lives on the
// display of the format's first virtual screen; a share context of another screen's display is
// kZGLBadMatch (EGL shares only within one display).
VX_EXPORT ZGLError ZGLCreateContext(ZGLPixelFormatObj pix, ZGLContextObj share, Ref<ZGLContext>* ctx);
VX_EXPORT ZGLContextObj ZGLRetainContext(ZGLContextObj ctx);
VX_EXPORT void ZGLReleaseContext(ZGLContextObj ctx);
VX_EXPORT GLuint ZGLGetContextRetainCount(ZGLContextObj ctx);
VX_EXPORT ZGLPixelFormatObj ZGLGetPixelFormat(ZGLContextObj ctx);

VX_EXPORT ZGLError ZGLLockContext(ZGLContextObj ctx);
VX_EXPORT ZGLError ZGLUnlockContext(ZGLContextObj ctx);
// Binds `ctx` (or nothing) to the calling thread until it binds another one.
VX_EXPORT ZGLError ZGLSetCurrentContext(ZGLContextObj ctx);
// The context current on the calling thread (bound, or locked most recently), or null.
VX_EXPORT ZGLContextObj ZGLGetCurrentContext();

VX_EXPORT ZGLError ZGLGetVirtualScreen(ZGLContextObj ctx, GLint* screen);
// A screen outside the context's format is kZGLBadValue; one on another device's display is
// kZGLBadMatch (a context cannot move between EGL devices).
VX_EXPORT ZGLError ZGLSetVirtualScreen(ZGLContextObj ctx, GLint screen);

VX_EXPORT ZGLError ZGLSetParameter(ZGLContextObj ctx, ZGLContextParameter pname, const GLint* params);
VX_EXPORT ZGLError ZGLGetParameter(ZGLContextObj ctx, ZGLContextParameter pname, GLint* params);
VX_EXPORT ZGLError ZGLSetClientStorage(ZGLContextObj ctx, void* storage);
VX_EXPORT void* ZGLGetClientStorage(ZGLContextObj ctx);

VX_EXPORT ZGLError ZGLEnable(ZGLContextObj ctx, ZGLContextEnable pname);
VX_EXPORT ZGLError ZGLDisable(ZGLContextObj ctx, ZGLContextEnable pname);
VX_EXPORT ZGLError ZGLIsEnabled(ZGLContextObj ctx, ZGLContextEnable pname, GLint* enabled);

VX_EXPORT bool ZGLAreContextsShared(ZGLContextObj a, ZGLContextObj b);
VX_EXPORT ZGLShareGroupObj ZGLGetShareGroup(ZGLContextObj ctx);

// A short text for an error number.
VX_EXPORT const char* ZGLErrorString(ZGLError error);

// Whether a space-separated extension list (EGL's or OpenGL's) names `name` as a whole word:
// "GL_EXT_framebuffer" is not in "GL_EXT_framebuffer_object". False for a null or empty name.
bool ZGLExtensionListContains(const char* list, const char* name);

// --- renderer facts --------------------------------------------------------------------------

// The renderers that drive the displays of a mask.
VX_EXPORT ZGLError ZGLQueryRendererInfo(GLuint displayMask, Ref<ZGLRendererInfo>* info, GLint* count);
VX_EXPORT ZGLError ZGLDescribeRenderer(ZGLRendererInfoObj info, GLint rendererIndex, ZGLRendererProperty prop,
                                       GLint* value);

// --- drawables -------------------------------------------------------------------------------

// Attaches a new off-screen drawable of that size: a framebuffer object with a colour texture in
// the pixel format's colour format and a depth buffer of its depth size. Replaces any drawable.
VX_EXPORT ZGLError ZGLSetOffScreenDrawable(ZGLContextObj ctx, GLsizei width, GLsizei height);
// Attaches a level (and cube face, or 0) of a texture of the share group as the drawable.
VX_EXPORT ZGLError ZGLSetTextureDrawable(ZGLContextObj ctx, GLenum target, GLuint texture, GLint face, GLint level);
VX_EXPORT ZGLError ZGLClearDrawable(ZGLContextObj ctx);
// The framebuffer that stands for "the drawable" (0 when none is attached). Bind this, never 0.
VX_EXPORT GLuint ZGLDrawableFramebuffer(ZGLContextObj ctx);
// The drawable's colour texture (0 when none) and size (0 × 0 when none).
VX_EXPORT GLuint ZGLDrawableColorTexture(ZGLContextObj ctx);
VX_EXPORT ZGLError ZGLGetDrawableSize(ZGLContextObj ctx, GLsizei* width, GLsizei* height);
// Finishes the drawing commands of the drawable (a flush for off-screen drawables).
VX_EXPORT ZGLError ZGLFlushDrawable(ZGLContextObj ctx);
