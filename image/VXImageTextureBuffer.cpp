/*
 * Keeps an image in an OpenGL texture, either generated here or handed in by name, and moves
 * pixels in and out of it. A begin call for an upload or a rendering stores a work context in
 * updateContext_, and the matching end call clears it; during an update, frameBuffer_ is set for a
 * rendering and 0 for an upload. Downloads read the framebuffer while there is one and otherwise
 * level 0 of the texture. Small scope guards put back bindings and pixel-store values, and they
 * need the context lock already held. Drawing binds the texture with a matrix for flipping and
 * rectangle coordinates.
 */
#include "image/VXImageTextureBuffer.h"

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXPixelFormat.h"
#include "platform/Dy/DyColorSpace.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/files/KsUserDefaults.h"
#include "render/VXZGLContext.h"

KS_DEFINE_CLASS(VXImageTextureBuffer, VXImageBuffer, nullptr)

namespace {

// The first is the value a format reports for packed 4:2:2; the second is what the GL calls are
// given in its place, see glFormatOf and internalFormatOf.
constexpr uint32_t kGLYCbCr422Packed = 0x85B9;
constexpr uint32_t kGLYCbCrMesa = 0x8757;

// Holds the lock of a GL context for one scope. Locals are destroyed in reverse order, so a guard
// declared after the Lock puts its state back while the context is still locked. Copying is barred
// because two copies would unlock the context twice.
class Lock {
public:
    explicit Lock(ZGLContextObj c) : c_(c), ok_(ZGLLockContext(c_) == kZGLNoError) {}
    ~Lock() {
        // A lock that failed is not answered with an unlock, which would upset the count of
        // another holder.
        if (ok_) ZGLUnlockContext(c_);
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    // Whether the context is current: without it no GL call may be made.
    bool ok() const { return ok_; }

private:
    ZGLContextObj c_;
    bool ok_;
};

// Saves the pixel-store values of one direction, sets them to tightly packed rows read from
// client memory, and puts them back.
class PixelStore {
public:
    // Sets alignment to 1 and the other seven values to 0. With GL's default alignment of 4, a row
    // of 5 one-byte pixels would be taken to fill 8 bytes; with 1 it fills 5.
    explicit PixelStore(bool pack) : pack_(pack) {
        const GLenum* names = pack_ ? kPack : kUnpack;
        for (int i = 0; i < 8; ++i) glGetIntegerv(names[i], &saved_[i]);
        glGetIntegerv(pack_ ? GL_PIXEL_PACK_BUFFER_BINDING : GL_PIXEL_UNPACK_BUFFER_BINDING, &buffer_);
        for (int i = 0; i < 8; ++i)
            glPixelStorei(names[i], names[i] == (pack_ ? GL_PACK_ALIGNMENT : GL_UNPACK_ALIGNMENT) ? 1 : 0);
        // While a pixel buffer object is bound, GL reads the pointer argument as an offset into
        // that object, so it is unbound for as long as client memory is used.
        if (buffer_) glBindBuffer(pack_ ? GL_PIXEL_PACK_BUFFER : GL_PIXEL_UNPACK_BUFFER, 0);
    }
    // The saved row length is among the values written back, so a setRowLength made in between
    // needs no undoing by the caller.
    ~PixelStore() {
        const GLenum* names = pack_ ? kPack : kUnpack;
        for (int i = 0; i < 8; ++i) glPixelStorei(names[i], saved_[i]);
        if (buffer_) glBindBuffer(pack_ ? GL_PIXEL_PACK_BUFFER : GL_PIXEL_UNPACK_BUFFER, GLuint(buffer_));
    }
    // Counted in pixels, not bytes: rows of 1040 bytes with 4-byte pixels need 260. A length of 0
    // means rows exactly as wide as the transfer.
    void setRowLength(GLint pixels) { glPixelStorei(pack_ ? GL_PACK_ROW_LENGTH : GL_UNPACK_ROW_LENGTH, pixels); }

private:
    // The loops above rely on exactly eight names in each table, and saved_ holds the old values
    // at the same positions.
    static constexpr GLenum kPack[8] = {GL_PACK_ROW_LENGTH,   GL_PACK_SKIP_ROWS,  GL_PACK_SKIP_PIXELS,
                                        GL_PACK_ALIGNMENT,    GL_PACK_SWAP_BYTES, GL_PACK_LSB_FIRST,
                                        GL_PACK_IMAGE_HEIGHT, GL_PACK_SKIP_IMAGES};
    static constexpr GLenum kUnpack[8] = {GL_UNPACK_ROW_LENGTH,   GL_UNPACK_SKIP_ROWS,  GL_UNPACK_SKIP_PIXELS,
                                          GL_UNPACK_ALIGNMENT,    GL_UNPACK_SWAP_BYTES, GL_UNPACK_LSB_FIRST,
                                          GL_UNPACK_IMAGE_HEIGHT, GL_UNPACK_SKIP_IMAGES};
    bool pack_;
    GLint saved_[8] = {};
    GLint buffer_ = 0;
};

// Saves and restores the texture bound to a target of the active unit.
class TextureBinding {
public:
    // The target must be one that ParameterNameFromTextureTarget knows, since the 0 it gives for
    // others is no name GL can answer.
    TextureBinding(uint32_t target, GLuint name) : target_(target) {
        glGetIntegerv(ParameterNameFromTextureTarget(target), &saved_);
        glBindTexture(target_, name);
    }
    // Acts on whichever texture unit is active at that moment, so the active unit must be the same
    // at both ends of the scope.
    ~TextureBinding() { glBindTexture(target_, GLuint(saved_)); }

private:
    uint32_t target_;
    GLint saved_ = 0;
};

// The read and draw framebuffers, saved and put back.
class FramebufferBinding {
public:
    // Both bindings are kept, because binding to GL_FRAMEBUFFER replaces the read and the draw
    // framebuffer together, and the two may have differed.
    FramebufferBinding() {
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_);
    }
    ~FramebufferBinding() {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw_));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read_));
    }

private:
    GLint draw_ = 0, read_ = 0;
};

// The bytes of a block are shared among the pixels it spans: a 32-bit block two pixels wide gives
// 32 / 8 / 2 = 2. Callers divide by the result, so a format that gets here must use at least one
// whole byte per pixel.
uint64_t bytesPerPixel(const VXPixelFormat* f) { return f->bitsPerBlock() / 8 / f->pixelBlockWidth(); }

// The OpenGL pixel format to hand to the calls: the 4:2:2 layout goes by Mesa's name.
GLenum glFormatOf(const VXPixelFormat* f) {
    return f->openGLPixelFormat() == kGLYCbCr422Packed ? kGLYCbCrMesa : f->openGLPixelFormat();
}

// Mesa keeps 4:2:2 textures only in its own internal format.
GLint internalFormatOf(const VXPixelFormat* f) {
    return f->openGLPixelFormat() == kGLYCbCr422Packed ? GLint(kGLYCbCrMesa) : GLint(f->openGLInternalFormat());
}

// For packed 4:2:2 the format's own answer is not enough: the Mesa names put in by glFormatOf and
// internalFormatOf exist only with that extension.
bool usableOnContext(const VXPixelFormat* f, VXZGLContext* c) {
    if (!f->isSupportedOnContext(c)) return false;
    if (f->openGLPixelFormat() == kGLYCbCr422Packed) return c->isExtensionSupported("GL_MESA_ycbcr_texture");
    return true;
}

// Reads level 0 of the texture bound to `target`, h rows of `packed` bytes, into rows `rowBytes`
// apart; rows whose length is no whole number of pixels go through a packed copy.
bool readLevel(uint32_t target, const VXPixelFormat* f, uint64_t h, uint8_t* out, uint64_t rowBytes, uint64_t bpp,
               uint64_t packed) {
    // Rows of 1024 bytes with 4-byte pixels give a row length of 256, and GL then writes each row
    // into place itself. Rows of 1022 bytes cannot be described that way. The caller must have a
    // PixelStore for packing in force, so that alignment is 1 and out is a real address.
    if (rowBytes % bpp == 0) {
        glPixelStorei(GL_PACK_ROW_LENGTH, GLint(rowBytes / bpp));
        glGetTexImage(target, 0, glFormatOf(f), f->openGLPixelType(), out);
        // Back to the tightly packed value that the caller's PixelStore had set.
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        return true;
    }
    std::vector<uint8_t> level;
    try {
        level.resize(size_t(packed * h));
    } catch (const std::bad_alloc&) {
        // Reached before anything is read, so the caller's memory is unchanged when this reports
        // failure.
        return false;
    }
    glGetTexImage(target, 0, glFormatOf(f), f->openGLPixelType(), level.data());
    // Only the packed bytes of each row are copied; padding at the end of the caller's rows keeps
    // what it held.
    for (uint64_t row = 0; row < h; ++row)
        std::memcpy(out + row * rowBytes, level.data() + row * packed, size_t(packed));
    return true;
}

bool userDefault(const char* key) { return KsUserDefaults::standard().boolForKey(key, false); }

// Spares callers a null test before each lookup. The empty dictionary is shared by all calls and
// leaves only as a const reference.
const KsDictionary& optionsOr(const KsDictionary* options) {
    static const KsDictionary empty;
    return options ? *options : empty;
}

// Defines level 0 anew, with size and format. Null pixels allocate storage whose contents are
// undefined. Real pixels are read according to the pixel-store values in force, so a PixelStore
// for unpacking has to come first. A 1D texture has no height, so h plays no part there.
void specifyLevel0(uint32_t target, const VXPixelFormat* f, uint64_t w, uint64_t h, const void* pixels) {
    if (target == GL_TEXTURE_1D)
        glTexImage1D(target, 0, internalFormatOf(f), GLsizei(w), 0, glFormatOf(f), f->openGLPixelType(), pixels);
    else
        glTexImage2D(target, 0, internalFormatOf(f), GLsizei(w), GLsizei(h), 0, glFormatOf(f), f->openGLPixelType(),
                     pixels);
}

// Writes into storage that level 0 already has and leaves its size and format alone, so
// specifyLevel0 must have run before. The 1D call knows no rows, hence y and h are not passed on.
void replaceRows(uint32_t target, const VXPixelFormat* f, uint64_t y, uint64_t w, uint64_t h, const void* pixels) {
    if (target == GL_TEXTURE_1D)
        glTexSubImage1D(target, 0, 0, GLsizei(w), glFormatOf(f), f->openGLPixelType(), pixels);
    else
        glTexSubImage2D(target, 0, 0, GLint(y), GLsizei(w), GLsizei(h), glFormatOf(f), f->openGLPixelType(), pixels);
}

// Everything except 16 and 32 becomes 24 bits. That includes 0, which arrives here when a depth
// texture was asked for without a texture.depth value.
GLenum depthFormat(uint64_t depth) {
    return depth == 16 ? GL_DEPTH_COMPONENT16 : depth == 32 ? GL_DEPTH_COMPONENT32 : GL_DEPTH_COMPONENT24;
}

}  // namespace

// --- name tables ---------------------------------------------------------------------------------

uint32_t ParameterNameFromTextureTarget(uint32_t target) {
    // Gives the name to query for the texture now bound to a target, as TextureBinding needs it; 0
    // for a target not listed.
    switch (target) {
        case GL_TEXTURE_1D: return GL_TEXTURE_BINDING_1D;
        case GL_TEXTURE_2D: return GL_TEXTURE_BINDING_2D;
        case GL_TEXTURE_3D: return GL_TEXTURE_BINDING_3D;
        case GL_TEXTURE_RECTANGLE: return GL_TEXTURE_BINDING_RECTANGLE;
        case GL_TEXTURE_CUBE_MAP: return GL_TEXTURE_BINDING_CUBE_MAP;
        default: return 0;
    }
}

// TextureTargetFromString compares against these strings, so a change of spelling here also
// changes what can be parsed.
const char* StringFromTextureTarget(uint32_t target) {
    switch (target) {
        case GL_TEXTURE_1D: return "GL_TEXTURE_1D";
        case GL_TEXTURE_2D: return "GL_TEXTURE_2D";
        case GL_TEXTURE_3D: return "GL_TEXTURE_3D";
        case GL_TEXTURE_RECTANGLE: return "GL_TEXTURE_RECTANGLE_EXT";
        case GL_TEXTURE_CUBE_MAP: return "GL_TEXTURE_CUBE_MAP_ARB";
        default: return nullptr;
    }
}

// Works backwards through StringFromTextureTarget, so the two directions cannot drift apart. Each
// target in the list must have a name there, because comparing a std::string with a null pointer
// is undefined. The match is exact: GL_TEXTURE_RECTANGLE without its suffix gives 0.
uint32_t TextureTargetFromString(const std::string& s) {
    static const uint32_t order[] = {GL_TEXTURE_2D, GL_TEXTURE_1D, GL_TEXTURE_3D, GL_TEXTURE_CUBE_MAP,
                                     GL_TEXTURE_RECTANGLE};
    for (uint32_t t : order)
        if (s == StringFromTextureTarget(t)) return t;
    return 0;
}

namespace {
// The position of a name is the mode number that setFilteringMode and setWrappingMode take, so
// neither table can be reordered alone: Trilinear is 2, and so is Repeat.
const char* const kFilteringNames[] = {"None", "Bilinear", "Trilinear"};
const char* const kWrappingNames[] = {"Clamp", "ClampToEdge", "Repeat", "MirroredRepeat"};
}  // namespace

const char* StringFromImageFilteringMode(int32_t mode) {
    return mode >= 0 && mode < 3 ? kFilteringNames[mode] : nullptr;
}
const char* StringFromImageWrappingMode(int32_t mode) { return mode >= 0 && mode < 4 ? kWrappingNames[mode] : nullptr; }
// An unknown name gives 0, the same answer as None, so a caller cannot tell the two apart.
int32_t ImageFilteringModeFromString(const std::string& s) {
    for (int32_t i = 0; i < 3; ++i)
        if (s == kFilteringNames[i]) return i;
    return 0;
}
// Here the fallback for unknown names is the number of Clamp.
int32_t ImageWrappingModeFromString(const std::string& s) {
    for (int32_t i = 0; i < 4; ++i)
        if (s == kWrappingNames[i]) return i;
    return 0;
}

// Finds the smallest k with 2^k at least n, the base-2 logarithm rounded up: 256 gives 8, 300
// gives 9, and 0 or 1 give 0.
uint64_t GetMaxMipmapLevel(uint64_t n) {
    if (n < 2) return 0;
    // The bound is tested before the shift, since shifting a 64-bit value by 64 is undefined; an n
    // above 2^63 ends at 64.
    uint64_t k = 0;
    while (k < 64 && (uint64_t(1) << k) < n) ++k;
    return k;
}

// --- creation ------------------------------------------------------------------------------------

VXImageTextureBuffer::VXImageTextureBuffer(VXPixelFormat* format, uint64_t width, uint64_t height,
                                           const KsDictionary* options)
    : VXImageBuffer(format, width, height, options) {}

namespace {
// Shared argument checks of the factories. The first failing one raises, so the order decides
// which argument the message names. 3D and cube map targets have entries in the name tables but
// cannot back a buffer.
void checkCommon(const GFReceiver& receiver, const char* selector, VXZGLContext* context, VXPixelFormat* format,
                 uint32_t target) {
    if (!context) GFThrowException(receiver, selector, KsGenericException, "Argument \"%s\" cannot be null", "context");
    if (!format || !format->hasCompatibility(kVXPixelFormatCompatibility_OpenGL))
        GFThrowException(receiver, selector, KsGenericException, "Argument \"%s\" does not verify \"%s\"", "format",
                         "[format hasCompatibility:kVXPixelFormatCompatibility_OpenGL]");
    if (target != GL_TEXTURE_1D && target != GL_TEXTURE_2D && target != GL_TEXTURE_RECTANGLE)
        GFThrowException(
            receiver, selector, KsGenericException, "Argument \"%s\" does not verify \"%s\"", "target",
            "(target == GL_TEXTURE_1D) || (target == GL_TEXTURE_2D) || (target == GL_TEXTURE_RECTANGLE_EXT)");
}
}  // namespace

// Generates a texture name and sets its sampling, but gives it no storage; that comes with the
// first upload or rendering. Bad arguments and conflicting options raise, while a zero or too
// large size gives null.
Ref<VXImageTextureBuffer> VXImageTextureBuffer::makeWithContext(VXZGLContext* context, VXPixelFormat* format,
                                                                uint32_t target, uint64_t width, uint64_t height,
                                                                const KsDictionary* options) {
    const char* selector = "initWithContext:format:target:pixelsWide:pixelsHigh:options:";
    checkCommon(staticClass(), selector, context, format, target);
    if (!width || !height) return nullptr;
    // OpenGL would leave an error and no storage behind: a size past the target's limit is refused.
    if (const uint64_t most = context->maxTextureSizeForTarget(target); most && (width > most || height > most))
        return nullptr;
    const KsDictionary& o = optionsOr(options);
    auto buffer = Ref<VXImageTextureBuffer>::adopt(new VXImageTextureBuffer(format, width, height, options));
    VXImageTextureBuffer& b = *buffer;
    b.target_ = target;
    // Missing and negative values both end as 0. Without the lower bound, -1 would turn into a
    // huge unsigned number.
    b.depth_ = uint64_t(std::max<int64_t>(0, o.findInt("texture.depth").value_or(0)));
    b.samples_ = uint64_t(std::max<int64_t>(0, o.findInt("texture.multiSample").value_or(0)));
    // Rectangle textures have no mipmaps in OpenGL, so the option is passed over for them.
    b.levels_ = target == GL_TEXTURE_RECTANGLE
                    ? 0
                    : uint64_t(std::max<int64_t>(0, o.findInt("texture.mipmapping").value_or(0)));
    b.context_ = Ref<VXZGLContext>(context);
    b.virtualScreen_ = context->virtualScreen();
    // The user default is a switch for turning framebuffers off. Without this flag
    // beginRenderTexture cannot make a framebuffer and returns null.
    if (!userDefault("VXDisableFBO")) b.flags_ |= kFlagUseFBO;
    if (o.findBool("texture.sharedMemory").value_or(false)) b.flags_ |= kFlagSharedMemory;
    if (o.findBool("texture.textureDownload").value_or(false)) b.flags_ |= kFlagTextureDownload;
    if (o.findBool("texture.textureDepth").value_or(false)) b.flags_ |= kFlagDepthTexture;
    if (o.findBool("texture.sameContext").value_or(false)) b.flags_ |= kFlagSameContext;
    // The same-context option is accepted only together with framebuffers, so with VXDisableFBO
    // set it raises.
    if ((b.flags_ & kFlagSameContext) && !(b.flags_ & kFlagUseFBO))
        GFThrowException(&b, selector, KsGenericException, "Invalid options");
    // The depth texture is created as GL_TEXTURE_2D and is accepted only beside a color texture of
    // the same target.
    if ((b.flags_ & kFlagDepthTexture) && target != GL_TEXTURE_2D)
        GFThrowException(&b, selector, KsGenericException, "Invalid options for target");
    // Needs target_ to be set already, since a rectangle target scales the matrix by the pixel
    // size.
    b._updateMatrix();
    {
        Lock lock(context->ZGLContext());
        glGenTextures(1, &b.name_);
        {
            // The inner scope puts the old binding back before the depth texture is bound,
            // possibly to the same target.
            TextureBinding bind(target, b.name_);
            // GL's default minification filter uses mipmaps. A texture with level 0 alone would be
            // incomplete under it and could not be sampled, so plain linear filtering is chosen
            // when there are no levels.
            glTexParameteri(target, GL_TEXTURE_MIN_FILTER, b.levels_ ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
            glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            // Rectangle textures do not allow repeating, so they clamp to the edge.
            GLint wrap = target == GL_TEXTURE_RECTANGLE ? GL_CLAMP_TO_EDGE : GL_REPEAT;
            glTexParameteri(target, GL_TEXTURE_WRAP_S, wrap);
            glTexParameteri(target, GL_TEXTURE_WRAP_T, wrap);
            if (b.levels_) {
                // The option names the highest level, not a count: 3 stands for levels 0 to 3.
                // With GL_GENERATE_MIPMAP set, GL rebuilds the smaller levels whenever an upload
                // changes level 0.
                glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, GLint(b.levels_));
                glTexParameteri(target, GL_GENERATE_MIPMAP, GL_TRUE);
                if (VXGLExtensionSupported(context->ZGLContext(), "GL_EXT_texture_filter_anisotropic"))
                    glTexParameterf(target, GL_TEXTURE_MAX_ANISOTROPY_EXT, 2.0f);
            }
        }
        if (b.flags_ & kFlagDepthTexture) {
            // With kFlagDepthTexture the field renderBuffer_ holds a texture name, otherwise a
            // renderbuffer name. Test the flag before any call that takes this name, as the two
            // kinds are bound, attached and deleted by different functions.
            glGenTextures(1, &b.renderBuffer_);
            TextureBinding bind(GL_TEXTURE_2D, b.renderBuffer_);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            // Lookups then compare the third texture coordinate with the stored depth instead of
            // returning the depth, as shadow mapping needs.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_R_TO_TEXTURE);
        }
    }
    // Only permits a later setPurgeable(true); the buffer is not marked purgeable yet.
    if (!userDefault("VXDisableTexturePurgeability")) b.flags_ |= kFlagPurgeable;
    return buffer;
}

// Wraps a texture that already exists. The size is taken as given, without a question to GL;
// makeWithTextureNameReadingSize is the way to have it read.
Ref<VXImageTextureBuffer> VXImageTextureBuffer::makeWithTextureName(
    uint32_t name, VXImageBufferReleaseCallback callback, void* info, VXZGLContext* context, VXPixelFormat* format,
    uint32_t target, uint64_t width, uint64_t height, uint64_t levels, bool flipped, DyColorSpace* colorSpace,
    const KsDictionary* options) {
    checkWrappedTexture(staticClass(), name, context, format, target, width, height);
    auto buffer = Ref<VXImageTextureBuffer>::adopt(new VXImageTextureBuffer(format, width, height, options));
    buffer->wrapTexture(name, callback, info, context, target, levels, flipped, colorSpace);
    return buffer;
}

// Unlike makeWithContext, a zero width or height raises here instead of giving null.
void VXImageTextureBuffer::checkWrappedTexture(const GFReceiver& receiver, uint32_t name, VXZGLContext* context,
                                               VXPixelFormat* format, uint32_t target, uint64_t width,
                                               uint64_t height) {
    const char* selector =
        "initWithTextureName:releaseCallback:releaseInfo:context:format:target:width:height:"
        "mipmapLevels:flipped:colorSpace:options:";
    if (!name) GFThrowException(receiver, selector, KsGenericException, "Argument \"%s\" cannot be null", "name");
    checkCommon(receiver, selector, context, format, target);
    if (!width) GFThrowException(receiver, selector, KsGenericException, "Argument \"%s\" cannot be null", "width");
    if (!height) GFThrowException(receiver, selector, KsGenericException, "Argument \"%s\" cannot be null", "height");
}

void VXImageTextureBuffer::wrapTexture(uint32_t name, VXImageBufferReleaseCallback callback, void* info,
                                       VXZGLContext* context, uint32_t target, uint64_t levels, bool flipped,
                                       DyColorSpace* colorSpace) {
    context_ = Ref<VXZGLContext>(context);
    levels_ = levels;
    virtualScreen_ = context->virtualScreen();
    target_ = target;
    name_ = name;
    // The buffer itself serves as the backing address, with the caller's callback beside it.
    // willRecycleResource looks for this mark, so that recycling does not release the wrapped
    // texture.
    setBacking(this, callback, info);
    // An update without any pixels is opened and closed to record the orientation and color space.
    // The matrix is computed last because it depends on isFlipped().
    beginUpdateBufferColorSpace(flipped, colorSpace);
    endUpdateBuffer(false);
    _updateMatrix();
}

// Reads the size and the number of levels from GL and hands them to makeWithTextureName. When
// level 0 has no size the answer is null and the release callback has not been called, so the name
// stays with the caller.
Ref<VXImageTextureBuffer> VXImageTextureBuffer::makeWithTextureNameReadingSize(
    uint32_t name, VXImageBufferReleaseCallback callback, void* info, VXZGLContext* context, VXPixelFormat* format,
    uint32_t target, bool flipped, DyColorSpace* colorSpace, const KsDictionary* options) {
    const char* selector =
        "initWithTextureName:releaseCallback:releaseInfo:context:format:target:flipped:colorSpace:options:";
    GFReceiver receiver = staticClass();
    if (!name) GFThrowException(receiver, selector, KsGenericException, "Argument \"%s\" cannot be null", "name");
    checkCommon(receiver, selector, context, format, target);
    GLint w = 0, h = 0;
    uint64_t levels = 0;
    {
        Lock lock(context->ZGLContext());
        TextureBinding bind(target, name);
        glGetTexLevelParameteriv(target, 0, GL_TEXTURE_WIDTH, &w);
        glGetTexLevelParameteriv(target, 0, GL_TEXTURE_HEIGHT, &h);
        if (w > 0 && h > 0 && target != GL_TEXTURE_RECTANGLE) {
            // A full chain has floor(log2(longest side)) + 1 levels: 640 × 480 gives floor(9.32) +
            // 1 = 10. The loop ends early at the first level without a size, so levels becomes the
            // number of levels present, level 0 included.
            auto top = uint64_t(std::floor(std::log2(double(std::max(w, h))) + 1));
            for (; levels < top; ++levels) {
                GLint lw = 0, lh = 0;
                glGetTexLevelParameteriv(target, GLint(levels), GL_TEXTURE_WIDTH, &lw);
                glGetTexLevelParameteriv(target, GLint(levels), GL_TEXTURE_HEIGHT, &lh);
                if (!lw || !lh) break;
            }
        }
    }
    if (w <= 0 || h <= 0) {
        if (GFLogErrors()) GFLog("<ERROR> %@: Creating VXImageTextureBuffer from empty texture", staticClass()->name());
        return nullptr;
    }
    return makeWithTextureName(name, callback, info, context, format, target, uint64_t(w), uint64_t(h), levels, flipped,
                               colorSpace, options);
}

VXImageTextureBuffer::~VXImageTextureBuffer() {
    // A wrapped texture without a framebuffer leaves no GL name for this buffer to delete, so no
    // context is sought.
    if (!ownsTexture() && !frameBuffer_) {
        setBacking(nullptr, nullptr, nullptr);
        return;
    }
    try {
        // An update that is still open is taken down in its own context, where its framebuffer is
        // bound.
        Ref<VXZGLContext> work = updateContext_ ? updateContext_ : takeWorkContext();
        // Released after main returned (a host's global), the context may be gone: the names
        // then go with the process.
        Lock lock(work ? work->ZGLContext() : nullptr);
        if (lock.ok()) {
            // Destroyed in the middle of a rendering, the buffer first binds the earlier
            // framebuffer again; deleting the bound one would make GL fall back to framebuffer 0.
            if (frameBuffer_ && status() == kVXImageBufferStatus_Updating)
                glBindFramebuffer(GL_FRAMEBUFFER, GLuint(saveBuffer_));
            // Sets renderBuffer_ to 0 when it names a renderbuffer, so a name still there
            // afterwards must belong to a depth texture.
            deleteFramebuffer(work->ZGLContext());
            if (renderBuffer_) glDeleteTextures(1, &renderBuffer_);  // the depth texture
            if (ownsTexture() && name_) glDeleteTextures(1, &name_);
        }
    } catch (const KsException&) {
        // Teardown cannot raise; a context that cannot be had leaves the names to the share group.
    }
    // Reached after the try block and after a caught exception alike, so the backing is given up
    // even when no context could be had.
    setBacking(nullptr, nullptr, nullptr);
}

// Builds the matrix, column by column as glMultMatrixd reads it, that turns coordinates from 0 to
// 1 into what the target expects. Flipping makes t into 1 - t, and a rectangle target scales to
// pixels. For a flipped rectangle of 640 × 480, element 0 is 640, element 5 is -480 and element 13
// is 480, so t = 0.25 lands at -120 + 480 = 360.
void VXImageTextureBuffer::_updateMatrix() {
    static const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::memcpy(matrix_, identity, sizeof matrix_);
    // Set again only by the branches that change the identity, which lets the drawing code leave
    // the matrix stack alone for an ordinary texture.
    flags_ &= ~uint64_t(kFlagMatrix);
    if (isFlipped()) {
        matrix_[5] = -1;
        matrix_[13] = 1;
        flags_ |= kFlagMatrix;
    }
    if (target_ == GL_TEXTURE_RECTANGLE) {
        // Elements 12 and 13 are the offsets. They are scaled along with 0 and 5, so the offset of
        // 1 from flipping becomes the full height.
        matrix_[0] *= double(pixelsWide());
        matrix_[12] *= double(pixelsWide());
        matrix_[5] *= double(pixelsHigh());
        matrix_[13] *= double(pixelsHigh());
        flags_ |= kFlagMatrix;
    }
}

// Notes which source, and which of its updates, the texture now holds. The buffer's own update
// count is stored too, so a later change of it makes the note stale. A null source wipes the note,
// as identifier 0 stands for none.
void VXImageTextureBuffer::_noteUploadOf(const VXImageBuffer* source) {
    uploadSource_ = source ? source->identifier() : 0;
    uploadSourceUpdate_ = source ? source->updateCount() : 0;
    uploadUpdate_ = updateCount();
}

// True only while another upload from the source would bring nothing new: same source, both update
// counts as noted, no update open on either side, and the contents not purged.
bool VXImageTextureBuffer::_holdsUploadOf(const VXImageBuffer* source) const {
    return source && uploadSource_ && status() == kVXImageBufferStatus_Initialized && !purged_ &&
           uploadSource_ == source->identifier() && uploadSourceUpdate_ == source->updateCount() &&
           source->status() != kVXImageBufferStatus_Updating && uploadUpdate_ == updateCount();
}

// Texture names are valid throughout a group of sharing contexts, so sharing with context_ is
// enough. A null context is answered with false.
bool VXImageTextureBuffer::isValidOnContext(VXZGLContext* context) const {
    return context && context_->isSharedWithContext(context);
}

// Work on a texture runs on the calling thread's minimal shared context of the texture's context:
// threads never share a platform context, and on the thread that made the texture this is the
// texture's own context, so no switch of the current context is needed.
Ref<VXZGLContext> VXImageTextureBuffer::takeWorkContext() const {
    // The exception becomes null here, so that the begin calls can refuse with a plain answer and
    // a download can return false.
    try {
        return Ref<VXZGLContext>(context_->minimalSharedContextForCurrentThread());
    } catch (const KsException&) {
        return nullptr;
    }
}

// With kFlagSameContext an update runs on the buffer's own context, whatever the calling thread;
// otherwise on that thread's shared one. Null means that no context could be had.
Ref<VXZGLContext> VXImageTextureBuffer::takeUpdateContext() {
    Ref<VXZGLContext> c = (flags_ & kFlagSameContext) ? context_ : takeWorkContext();
    if (c) saveVirtualScreen_ = c->virtualScreen();
    return c;
}

// GL works on the current context, so the caller must hold the context's lock around this call.
void VXImageTextureBuffer::deleteFramebuffer(ZGLContextObj) {
    // A depth texture is made with the buffer and stays until teardown or an upload.
    if (renderBuffer_ && !(flags_ & kFlagDepthTexture)) {
        glDeleteRenderbuffers(1, &renderBuffer_);
        renderBuffer_ = 0;
    }
    // Has to go back to 0, because a frameBuffer_ that is set marks an open update as a rendering.
    if (frameBuffer_) {
        glDeleteFramebuffers(1, &frameBuffer_);
        frameBuffer_ = 0;
    }
}

// --- uploads -------------------------------------------------------------------------------------

bool VXImageTextureBuffer::beginUploadTexture(bool flipped, DyColorSpace* colorSpace, uint64_t virtualScreen) {
    // A second begin during an open upload is granted without nesting, so one endUploadTexture
    // closes both. During a rendering it raises.
    if (updateContext_) {
        if (frameBuffer_)
            GFThrowException(this, "beginUploadTexture:colorSpace:virtualScreen:", KsInternalInconsistencyException,
                             "Inconsistent state");
        return true;
    }
    // Everything that can refuse is asked before the buffer update is granted, so that a refusal
    // leaves the buffer free for the next update.
    if (status() == kVXImageBufferStatus_Updating) return false;
    Ref<VXZGLContext> c = takeUpdateContext();
    if (!c || !usableOnContext(pixelFormat(), c.get())) return false;
    if (!beginUpdateBufferColorSpace(flipped, colorSpace)) return false;
    // A framebuffer left from earlier renderings is dropped, since the upload methods take a set
    // frameBuffer_ for a rendering in progress and downloads would read from it instead of the
    // texture.
    if (frameBuffer_ || renderBuffer_) {
        Lock lock(c->ZGLContext());
        // Deleted here with the texture call, because deleteFramebuffer passes over depth
        // textures.
        if (renderBuffer_ && (flags_ & kFlagDepthTexture)) {
            glDeleteTextures(1, &renderBuffer_);
            renderBuffer_ = 0;
        }
        deleteFramebuffer(c->ZGLContext());
    }
    // From here until endUploadTexture the buffer counts as being uploaded to, and the reference
    // keeps the context alive for that time.
    updateContext_ = c;
    virtualScreen_ = virtualScreen;
    return true;
}

bool VXImageTextureBuffer::uploadTextureWithBaseAddress(void* address, VXImageBufferReleaseCallback callback,
                                                        void* info, uint64_t rowBytes) {
    // Copies client rows into level 0, or only allocates the level when the address is null. It
    // works inside an open upload and returns false without one. The row check asks for a full
    // packed row: if 100 pixels pack into 400 bytes, 399 raises.
    VXPixelFormat* f = pixelFormat();
    if (address && rowBytes < f->packedBytesPerRowForWidth(pixelsWide()))
        GFThrowException(this,
                         "uploadTextureWithBaseAddress:releaseCallback:releaseInfo:bytesPerRow:", KsGenericException,
                         "Argument \"%s\" does not verify \"%s\"", "rowBytes",
                         "(rowBytes >= [format packedBytesPerRowForWidth:width])");
    if (!updateContext_ || !updateContext_->ZGLContext()) return false;
    if (frameBuffer_)
        GFThrowException(this, "uploadTextureWithBaseAddress:releaseCallback:releaseInfo:bytesPerRow:",
                         KsInternalInconsistencyException, "Inconsistent state");
    {
        Lock lock(updateContext_->ZGLContext());
        TextureBinding bind(target_, name_);
        if (address) {
            PixelStore store(false);
            uint64_t bpp = bytesPerPixel(f);
            // The backing address is that of the last upload, so a match means that level 0
            // already has storage of this size and format, and the pixels can be replaced without
            // allocating again.
            bool inPlace = address == backing();
            // Padded rows that hold whole pixels go in one call: 1040 bytes at 4 per pixel make a
            // row length of 260.
            if (rowBytes % bpp == 0) {
                store.setRowLength(GLint(rowBytes / bpp));
                if (inPlace)
                    replaceRows(target_, f, 0, pixelsWide(), pixelsHigh(), address);
                else
                    specifyLevel0(target_, f, pixelsWide(), pixelsHigh(), address);
            } else {
                // Rows that do not hold whole pixels go one by one.
                if (!inPlace) specifyLevel0(target_, f, pixelsWide(), pixelsHigh(), nullptr);
                // Each call sends a single row, so the padding is stepped over by the pointer and
                // GL never needs to know the row spacing.
                for (uint64_t y = 0; y < pixelsHigh(); ++y)
                    replaceRows(target_, f, y, pixelsWide(), 1, static_cast<const uint8_t*>(address) + y * rowBytes);
            }
        } else {
            specifyLevel0(target_, f, pixelsWide(), pixelsHigh(), nullptr);
        }
        // Submits the copy now, as the context that later draws the texture may be a different
        // one.
        glFlush();
    }
    // The pixels were copied into the texture: the memory is handed back at once, and its address
    // is kept so that a later upload from it replaces the contents in place.
    setBacking(address, nullptr, nullptr);
    // The lock's scope has ended, so the context is not held while the caller's code runs. A null
    // address has nothing to release, and the callback is skipped.
    if (address && callback) callback(address, info);
    return true;
}

void VXImageTextureBuffer::endUploadTexture() {
    // An open rendering must end through endRenderTextureAndFinish, which restores the framebuffer
    // and viewport; ending it here raises.
    if (!updateContext_ || frameBuffer_)
        GFThrowException(this, "endUploadTexture", KsInternalInconsistencyException, "Inconsistent state");
    updateContext_.reset();
    endUpdateBuffer(true);
    // The upload may have changed the orientation, so the matrix is computed after the buffer
    // update has ended.
    _updateMatrix();
}

bool VXImageTextureBuffer::beginUploadTexture(bool flipped, DyColorSpace* colorSpace) {
    NotifyDeprecatedAPI("-[VXImageTextureBuffer beginUploadTexture:colorSpace:]");
    // Keeps the virtual screen that the buffer already has.
    return beginUploadTexture(flipped, colorSpace, virtualScreen_);
}

VXZGLContext* VXImageTextureBuffer::beginRenderTexture(bool flipped, DyColorSpace* colorSpace) {
    NotifyDeprecatedAPI("-[VXImageTextureBuffer beginRenderTexture:colorSpace:]");
    return beginRenderTexture(flipped, colorSpace, virtualScreen_);
}

// --- renderings ----------------------------------------------------------------------------------

bool VXImageTextureBuffer::makeFramebuffer(ZGLContextObj) {
    VXPixelFormat* f = pixelFormat();
    // Puts the caller's framebuffers back on success and failure alike; beginRenderTexture binds
    // the new one itself afterwards.
    FramebufferBinding keep;
    glGenFramebuffers(1, &frameBuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer_);
    // A renderbuffer is made only when depth is wanted but not as a texture. With
    // kFlagDepthTexture the texture generated at creation is attached further down.
    if (depth_ && !renderBuffer_ && !(flags_ & kFlagDepthTexture)) {
        GLint savedRB = 0;
        glGetIntegerv(GL_RENDERBUFFER_BINDING, &savedRB);
        glGenRenderbuffers(1, &renderBuffer_);
        glBindRenderbuffer(GL_RENDERBUFFER, renderBuffer_);
        glRenderbufferStorage(GL_RENDERBUFFER, depthFormat(depth_), GLsizei(pixelsWide()), GLsizei(pixelsHigh()));
        glBindRenderbuffer(GL_RENDERBUFFER, GLuint(savedRB));
    }
    {
        TextureBinding bind(target_, name_);
        // Matters even though no pixels are passed: with an unpack buffer bound, the null pointer
        // would mean offset 0 and GL would read from that buffer.
        PixelStore store(false);
        // An attachment without storage is incomplete, so level 0 is allocated here. Rendering
        // starts on undefined contents, and pixels uploaded earlier are not kept.
        specifyLevel0(target_, f, pixelsWide(), pixelsHigh(), nullptr);
        if (target_ == GL_TEXTURE_1D)
            glFramebufferTexture1D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target_, name_, 0);
        else
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target_, name_, 0);
    }
    if (renderBuffer_ && !(flags_ & kFlagDepthTexture)) {
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, renderBuffer_);
    } else if (renderBuffer_) {
        // The depth texture was only named and configured at creation. Its storage comes now, and
        // takes the size of the color texture.
        TextureBinding bind(GL_TEXTURE_2D, renderBuffer_);
        PixelStore store(false);
        glTexImage2D(GL_TEXTURE_2D, 0, GLint(depthFormat(depth_)), GLsizei(pixelsWide()), GLsizei(pixelsHigh()), 0,
                     GL_DEPTH_COMPONENT, GL_FLOAT, nullptr);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, renderBuffer_, 0);
    }
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        GFLog("Failed generating fbo");
        // glGetError hands out one recorded error per call, hence the loop.
        while (glGetError() != GL_NO_ERROR) {
            // The failed calls leave nothing behind for the context's next user.
        }
        // Takes back what this method generated. A depth texture was there before and stays for
        // the next attempt.
        if (renderBuffer_ && !(flags_ & kFlagDepthTexture)) {
            glDeleteRenderbuffers(1, &renderBuffer_);
            renderBuffer_ = 0;
        }
        glDeleteFramebuffers(1, &frameBuffer_);
        frameBuffer_ = 0;
        return false;
    }
    return true;
}

VXZGLContext* VXImageTextureBuffer::beginRenderTexture(bool flipped, DyColorSpace* colorSpace, uint64_t virtualScreen) {
    // A rendering that is already open answers with its context again. Going on would save the
    // state a second time and replace the caller's viewport and framebuffers with the buffer's
    // own.
    if (updateContext_) {
        if (!frameBuffer_)
            GFThrowException(this, "beginRenderTexture:colorSpace:virtualScreen:", KsInternalInconsistencyException,
                             "Inconsistent state");
        return updateContext_.get();
    }
    if (!pixelFormat()->hasCompatibility(kVXPixelFormatCompatibility_GLContext)) return nullptr;
    // As for uploads, every refusal comes before the buffer update is granted.
    if (status() == kVXImageBufferStatus_Updating) return nullptr;
    Ref<VXZGLContext> c = takeUpdateContext();
    if (!c || !usableOnContext(pixelFormat(), c.get())) return nullptr;
    // The framebuffer outlives the rendering that made it, so later renderings reuse it until an
    // upload or teardown deletes it.
    if (!frameBuffer_) {
        if (!(flags_ & kFlagUseFBO) || !c->isFBOSupported()) return nullptr;
        Lock lock(c->ZGLContext());
        if (!makeFramebuffer(c->ZGLContext())) return nullptr;
    }
    if (!beginUpdateBufferColorSpace(flipped, colorSpace)) return nullptr;
    updateContext_ = c;
    {
        Lock lock(c->ZGLContext());
        // This state goes into members rather than a scope guard, because it must last until
        // endRenderTextureAndFinish, a separate call.
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &saveBuffer_);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &saveReadBuffer_);
        glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer_);
        glGetIntegerv(GL_VIEWPORT, saveViewport_);
        glViewport(0, 0, GLsizei(pixelsWide()), GLsizei(pixelsHigh()));
        // A scissor rectangle set for another drawing surface would cut off what is drawn here.
        // Only the switch is changed; the rectangle itself is left as it was.
        saveScissor_ = glIsEnabled(GL_SCISSOR_TEST);
        if (saveScissor_) glDisable(GL_SCISSOR_TEST);
    }
    virtualScreen_ = virtualScreen;
    // The caller draws in this context. The plain pointer is kept alive by updateContext_, and so
    // only until the rendering ends.
    return c.get();
}

void VXImageTextureBuffer::endRenderTextureAndFinish(bool finish) {
    if (!updateContext_ || !frameBuffer_)
        GFThrowException(this, "endRenderTextureAndFinish:", KsInternalInconsistencyException, "Inconsistent state");
    {
        Lock lock(updateContext_->ZGLContext());
        // Drawing through a framebuffer changes level 0 without setting off GL_GENERATE_MIPMAP, so
        // the smaller levels are rebuilt by hand.
        if (levels_) {
            TextureBinding bind(target_, name_);
            glGenerateMipmap(target_);
        }
        // Undoes what beginRenderTexture changed in the context. The framebuffer is unbound but
        // not deleted, so downloads can still read from it.
        glViewport(saveViewport_[0], saveViewport_[1], saveViewport_[2], saveViewport_[3]);
        if (saveScissor_) glEnable(GL_SCISSOR_TEST);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(saveBuffer_));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(saveReadBuffer_));
        // Another context sees what this one drew only once it is finished, not just submitted.
        if (finish || updateContext_ != context_)
            glFinish();
        else
            glFlush();
    }
    updateContext_.reset();
    endUpdateBuffer(true);
    _updateMatrix();
}

void VXImageTextureBuffer::clearBuffer() {
    // There is no context to work in outside an update, so the call then does nothing.
    if (!updateContext_) return;
    Lock lock(updateContext_->ZGLContext());
    if (frameBuffer_) {
        GLfloat color[4];
        GLfloat depth = 1;
        // The clear values belong to the context, so the caller's are read first and put back
        // after clearing to transparent black and the farthest depth, 1.
        glGetFloatv(GL_COLOR_CLEAR_VALUE, color);
        glGetFloatv(GL_DEPTH_CLEAR_VALUE, &depth);
        glClearColor(0, 0, 0, 0);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | (renderBuffer_ ? GL_DEPTH_BUFFER_BIT : 0));
        glClearColor(color[0], color[1], color[2], color[3]);
        glClearDepth(depth);
    } else {
        // An upload has no framebuffer to clear. Level 0 is allocated again instead, and GL leaves
        // its contents undefined until pixels arrive.
        TextureBinding bind(target_, name_);
        PixelStore store(false);
        specifyLevel0(target_, pixelFormat(), pixelsWide(), pixelsHigh(), nullptr);
    }
    // Forgets the address of the last upload, so the next one from it allocates level 0 again
    // instead of replacing pixels.
    setBacking(nullptr, nullptr, nullptr);
}

// --- downloads -----------------------------------------------------------------------------------

bool VXImageTextureBuffer::downloadTextureWithBounds(const DyRect& bounds, void* address, uint64_t rowBytes) {
    return _downloadTextureWithBounds(bounds, pixelFormat(), address, rowBytes);
}

bool VXImageTextureBuffer::_downloadTextureWithBounds(const DyRect& bounds, VXPixelFormat* format, void* address,
                                                      uint64_t rowBytes) {
    const char* selector = "_downloadTextureWithBounds:usingPixelFormat:toAddress:bytesPerRow:";
    DyRect r = DyRectStandardize(bounds);
    // Rounds outwards to whole pixels, but forgives errors below 1/256. An origin of 9.999 gives
    // floor(10.003) = 10 instead of 9, and a right edge of 20.001 gives ceil(19.997) = 20 instead
    // of 21.
    double x0 = std::floor(r.origin.x + 1.0 / 256), y0 = std::floor(r.origin.y + 1.0 / 256);
    double x1 = std::ceil(r.origin.x + r.size.width - 1.0 / 256),
           y1 = std::ceil(r.origin.y + r.size.height - 1.0 / 256);
    DyRect integral = DyRectMake(x0, y0, x1 - x0, y1 - y0);
    // Tested after rounding, since those are the pixels that will be read. The conversions to
    // unsigned below also count on a rectangle that does not start at a negative position.
    if (!KsContainsRect(boundsRect(), integral))
        GFThrowException(this, selector, KsGenericException, "Argument \"%s\" does not verify \"%s\"", "bounds",
                         "KsContainsRect([self bounds], bounds)");
    if (!format) GFThrowException(this, selector, KsGenericException, "Argument \"%s\" cannot be null", "format");
    if (!address) GFThrowException(this, selector, KsGenericException, "Argument \"%s\" cannot be null", "baseAddress");
    auto w = uint64_t(integral.size.width), h = uint64_t(integral.size.height);
    auto x = uint64_t(x0), y = uint64_t(y0);
    uint64_t packed = format->packedBytesPerRowForWidth(w);
    if (rowBytes < packed)
        GFThrowException(this, selector, KsGenericException, "Argument \"%s\" does not verify \"%s\"", "rowBytes",
                         "rowBytes >= [format packedBytesPerRowForWidth:bounds.size.width]");
    // Commands in one context run in order, so a read during an update sees what was drawn before
    // it without waiting for a finish.
    Ref<VXZGLContext> c = updateContext_ ? updateContext_ : takeWorkContext();
    if (!c) return false;
    Lock lock(c->ZGLContext());
    PixelStore store(true);
    uint64_t bpp = bytesPerPixel(format);
    auto* out = static_cast<uint8_t*>(address);
    // A framebuffer here means that a rendering came after the last upload, because starting an
    // upload deletes it.
    if (frameBuffer_) {
        // Only the read binding is moved, so an open rendering keeps its draw framebuffer.
        GLint savedRead = 0;
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &savedRead);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, frameBuffer_);
        if (flags_ & kFlagTextureDownload) {
            // The framebuffer's rectangle is copied into a texture of its own, which is read whole.
            GLuint copy = 0;
            glGenTextures(1, &copy);
            // Kept in a variable rather than returned at once, so that the copy is deleted and the
            // framebuffer put back when reading fails too.
            bool copied = false;
            {
                TextureBinding bind(GL_TEXTURE_2D, copy);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
                glCopyTexImage2D(GL_TEXTURE_2D, 0, GLenum(internalFormatOf(format)), GLint(x), GLint(y), GLsizei(w),
                                 GLsizei(h), 0);
                copied = readLevel(GL_TEXTURE_2D, format, h, out, rowBytes, bpp, packed);
            }
            // The binding guard has ended by now, so the earlier texture is bound again before the
            // copy is deleted.
            glDeleteTextures(1, &copy);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(savedRead));
            return copied;
        }
        if (rowBytes % bpp == 0) {
            store.setRowLength(GLint(rowBytes / bpp));
            glReadPixels(GLint(x), GLint(y), GLsizei(w), GLsizei(h), glFormatOf(format), format->openGLPixelType(),
                         out);
        } else {
            // With one row per call the row length no longer matters, and the pointer alone sets
            // the spacing of the rows.
            for (uint64_t row = 0; row < h; ++row)
                glReadPixels(GLint(x), GLint(y + row), GLsizei(w), 1, glFormatOf(format), format->openGLPixelType(),
                             out + row * rowBytes);
        }
        glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(savedRead));
        return true;
    }
    TextureBinding bind(target_, name_);
    // glGetTexImage takes no rectangle, so only a read of the whole texture can go straight into
    // the caller's memory.
    bool whole = x == 0 && y == 0 && w == pixelsWide() && h == pixelsHigh();
    if (whole && rowBytes % bpp == 0) {
        store.setRowLength(GLint(rowBytes / bpp));
        glGetTexImage(target_, 0, glFormatOf(format), format->openGLPixelType(), out);
        return true;
    }
    // The level is read whole and the rectangle cut out, rows counted from the first texture row
    // as for a rendered texture.
    uint64_t fullRow = format->packedBytesPerRowForWidth(pixelsWide());
    std::vector<uint8_t> level;
    try {
        level.resize(size_t(fullRow * pixelsHigh()));
    } catch (const std::bad_alloc&) {
        // Nothing has been written to the caller's memory at this point.
        return false;
    }
    glGetTexImage(target_, 0, glFormatOf(format), format->openGLPixelType(), level.data());
    // The bytes left of the rectangle in each row. Reading 10 × 10 pixels at (5, 20) from a
    // texture 100 wide, with 4 bytes per pixel, gives fullRow = 400 and skip = 20, so the first
    // copy starts at 20 * 400 + 20 = 8020.
    uint64_t skip = format->packedBytesPerRowForWidth(x);
    for (uint64_t row = 0; row < h; ++row)
        std::memcpy(out + row * rowBytes, level.data() + (y + row) * fullRow + skip, size_t(packed));
    return true;
}

Ref<VXImagePixelBuffer> VXImageTextureBuffer::pixelBufferRepresentation() {
    Ref<VXImagePixelBuffer> p = VXImagePixelBuffer::makeWithFormat(pixelFormat(), pixelsWide(), pixelsHigh(), nullptr);
    // The pixel buffer is opened with the opposite flip flag, while the rows themselves are copied
    // in unchanged order.
    if (!p || !p->beginUpdatePixels(!isFlipped(), colorSpace())) return nullptr;
    bool ok = downloadTextureWithBounds(boundsRect(), p->baseAddress(), p->bytesPerRow());
    // The update is closed even if the download returned false; the half-filled buffer is then
    // dropped.
    p->endUpdatePixels();
    return ok ? p : nullptr;
}

// --- drawing -------------------------------------------------------------------------------------

void VXImageTextureBuffer::bindTextureToZGLContext(ZGLContextObj context, uint32_t unit, bool applyInternalMatrix,
                                                   const double* externalMatrix, SavedState* state, bool shadowBuffer,
                                                   bool enableTexture) {
    // Binds the texture on one unit and notes in state what unbindTextureFromZGLContext needs to
    // undo it. The unit, shadowBuffer and enableTexture are not noted, so the unbind call must be
    // given the same values.
    const char* selector =
        "bindTextureToZGLContext:textureUnit:applyInternalMatrix:externalMatrix:savedState:"
        "shadowBuffer:enableTexture:";
    if (!context) GFThrowException(this, selector, KsGenericException, "Argument \"%s\" cannot be null", "zgl_ctx");
    if (!state) GFThrowException(this, selector, KsGenericException, "Argument \"%s\" cannot be null", "state");
    if (status() < kVXImageBufferStatus_Initialized)
        GFThrowException(this, selector, KsInternalInconsistencyException, "Image buffer must be initialized first");
    Lock lock(context);
    // The depth texture is bound only when it is asked for and exists; otherwise shadowBuffer
    // falls back to the color texture without an error.
    bool depth = shadowBuffer && (flags_ & kFlagDepthTexture) && renderBuffer_;
    uint32_t target = depth ? GL_TEXTURE_2D : target_;
    GLint activeUnit = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &activeUnit);
    // The unit is a name such as GL_TEXTURE0, not a plain index. Bindings, enables and the texture
    // matrix all belong to a unit, so the switch must come before they are read or changed.
    glActiveTexture(unit);
    if (enableTexture) {
        // Written only when enableTexture is set, and the unbind call looks at it only then.
        state->wasEnabled = glIsEnabled(target) ? 1 : 0;
        glEnable(target);
    }
    GLint bound = 0;
    glGetIntegerv(ParameterNameFromTextureTarget(target), &bound);
    state->boundTexture = uint32_t(bound);
    glBindTexture(target, depth ? renderBuffer_ : name_);
    // A matrix that is still the identity is left out, which saves a push and a pop.
    bool internal = applyInternalMatrix && (flags_ & kFlagMatrix);
    state->useMatrix = (internal || externalMatrix) ? 1 : 0;
    if (state->useMatrix) {
        GLint mode = 0;
        glGetIntegerv(GL_MATRIX_MODE, &mode);
        glMatrixMode(GL_TEXTURE);
        glPushMatrix();
        // GL applies the matrix multiplied last to the coordinates first: the external one works
        // on the incoming coordinates, then the internal one flips and scales the result.
        if (internal) glMultMatrixd(matrix_);
        if (externalMatrix) glMultMatrixd(externalMatrix);
        glMatrixMode(GLenum(mode));
    }
    glActiveTexture(GLenum(activeUnit));
}

void VXImageTextureBuffer::unbindTextureFromZGLContext(ZGLContextObj context, uint32_t unit, SavedState* state,
                                                       bool shadowBuffer, bool enableTexture) {
    const char* selector = "unbindTextureFromZGLContext:textureUnit:savedState:shadowBuffer:enableTexture:";
    if (!context) GFThrowException(this, selector, KsGenericException, "Argument \"%s\" cannot be null", "zgl_ctx");
    if (!state) GFThrowException(this, selector, KsGenericException, "Argument \"%s\" cannot be null", "state");
    Lock lock(context);
    // Must come out as it did when binding, so the depth texture may not be deleted between the
    // two calls.
    bool depth = shadowBuffer && (flags_ & kFlagDepthTexture) && renderBuffer_;
    uint32_t target = depth ? GL_TEXTURE_2D : target_;
    GLint activeUnit = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &activeUnit);
    glActiveTexture(unit);
    if (state->useMatrix) {
        GLint mode = 0;
        glGetIntegerv(GL_MATRIX_MODE, &mode);
        glMatrixMode(GL_TEXTURE);
        // One pop answers the one push, whether one or two matrices were multiplied in.
        glPopMatrix();
        glMatrixMode(GLenum(mode));
    }
    // When this very texture was already bound before, it is simply left in place.
    if (state->boundTexture != (depth ? renderBuffer_ : name_)) glBindTexture(target, state->boundTexture);
    // A target that was enabled before the bind call stays enabled.
    if (enableTexture && !state->wasEnabled) glDisable(target);
    glActiveTexture(GLenum(activeUnit));
}

void VXImageTextureBuffer::bindTextureToContext(VXZGLContext* context, uint32_t unit, bool applyMatrix,
                                                SavedState* state) {
    // A null context is passed on as a null context object, so the called method raises for it.
    bindTextureToZGLContext(context ? context->ZGLContext() : nullptr, unit, applyMatrix, nullptr, state);
}

void VXImageTextureBuffer::unbindTextureFromContext(VXZGLContext* context, uint32_t unit, SavedState* state) {
    unbindTextureFromZGLContext(context ? context->ZGLContext() : nullptr, unit, state);
}

// Draws the whole texture as one quad. The coordinates run from 0 to 1 even for rectangle targets,
// because the matrix applied while binding turns them into pixels and takes care of flipping.
void VXImageTextureBuffer::drawTextureWithContext(VXZGLContext* context, const DyRect& rect) {
    if (!context)
        GFThrowException(this, "drawTextureWithContext:inRect:", KsGenericException, "Argument \"%s\" cannot be null",
                         "context");
    SavedState state;
    bindTextureToContext(context, GL_TEXTURE0, true, &state);
    {
        // Scoped so that this lock is given back before the unbind call takes its own. Binding had
        // restored the earlier active unit, so unit 0 is selected again for the drawing.
        Lock lock(context->ZGLContext());
        GLint activeUnit = 0;
        glGetIntegerv(GL_ACTIVE_TEXTURE, &activeUnit);
        glActiveTexture(GL_TEXTURE0);
        auto x = GLfloat(rect.origin.x), y = GLfloat(rect.origin.y);
        auto w = GLfloat(rect.size.width), h = GLfloat(rect.size.height);
        glBegin(GL_QUADS);
        glTexCoord2f(0, 0);
        glVertex2f(x, y);
        glTexCoord2f(1, 0);
        glVertex2f(x + w, y);
        glTexCoord2f(1, 1);
        glVertex2f(x + w, y + h);
        glTexCoord2f(0, 1);
        glVertex2f(x, y + h);
        glEnd();
        glActiveTexture(GLenum(activeUnit));
    }
    unbindTextureFromContext(context, GL_TEXTURE0, &state);
}

// --- parameters ----------------------------------------------------------------------------------

void VXImageTextureBuffer::setWrappingMode(int32_t mode) {
    // Parameters are set in the context of an open update. Outside one, and for a mode that
    // kWrappingNames does not hold, the call is ignored.
    if (!updateContext_ || mode < 0 || mode > 3) return;
    Lock lock(updateContext_->ZGLContext());
    TextureBinding bind(target_, name_);
    GLint wrap = GL_CLAMP;
    if (mode == 1) wrap = GL_CLAMP_TO_EDGE;
    // Repeat is not allowed on rectangle textures, so they get the nearest thing, clamping to the
    // edge.
    if (mode == 2) wrap = target_ == GL_TEXTURE_RECTANGLE ? GL_CLAMP_TO_EDGE : GL_REPEAT;
    // Without the extension, mirrored repeat falls back to plain repeat.
    if (mode == 3)
        wrap = VXGLExtensionSupported(updateContext_->ZGLContext(), "GL_ARB_texture_mirrored_repeat")
                   ? GL_MIRRORED_REPEAT
                   : GL_REPEAT;
    glTexParameteri(target_, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(target_, GL_TEXTURE_WRAP_T, wrap);
}

void VXImageTextureBuffer::setFilteringMode(int32_t mode) {
    // The modes are the positions in kFilteringNames, and as with wrapping an update must be open.
    if (!updateContext_ || mode < 0 || mode > 2) return;
    Lock lock(updateContext_->ZGLContext());
    TextureBinding bind(target_, name_);
    // Without mipmaps the last two modes come to the same, since there are no levels to blend.
    // With them, mode 2 blends between two levels while mode 1 takes the nearest one.
    static const GLint minPlain[] = {GL_NEAREST, GL_LINEAR, GL_LINEAR};
    static const GLint minMip[] = {GL_NEAREST_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_LINEAR};
    glTexParameteri(target_, GL_TEXTURE_MIN_FILTER, levels_ ? minMip[mode] : minPlain[mode]);
    // Enlarging reads level 0 alone, so this filter has no mipmap forms.
    glTexParameteri(target_, GL_TEXTURE_MAG_FILTER, mode == 0 ? GL_NEAREST : GL_LINEAR);
}

void VXImageTextureBuffer::setAnisotropy(float amount) {
    if (!updateContext_ || !VXGLExtensionSupported(updateContext_->ZGLContext(), "GL_EXT_texture_filter_anisotropic"))
        return;
    Lock lock(updateContext_->ZGLContext());
    GLfloat most = 1;
    glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &most);
    TextureBinding bind(target_, name_);
    // Spreads an amount from 0 to 1 over the range from 1, no anisotropy, to the largest value GL
    // offers: with a maximum of 16, 0.5 gives 15 * 0.5 + 1 = 8.5.
    glTexParameterf(target_, GL_TEXTURE_MAX_ANISOTROPY_EXT, (most - 1) * amount + 1);
}

// --- purgeability, recycling, description --------------------------------------------------------

bool VXImageTextureBuffer::setPurgeable(bool purgeable) {
    // This method only keeps the marks and frees nothing itself. The answer tells whether the
    // request holds, so callers must look at it before they use the contents again.
    if (purgeable) {
        // Without the permission set at creation nothing changes, and the answer is the present
        // state.
        if (!(flags_ & kFlagPurgeable)) return purgeable_;
        if (purgeable_) return true;
        // A wrapped texture is not this buffer's to give up. It qualifies only when there are both
        // a framebuffer and a depth attachment.
        if (!ownsTexture() && !(frameBuffer_ && renderBuffer_)) return false;
        purgeable_ = true;
        purged_ = false;
        return true;
    }
    if (!purgeable_) return true;
    if (purged_) {
        if (GFDebuggingLevel() & 32) GFDebug("%@ has been purged - discarding", this);
        // The contents are lost. Both marks stay set, so asking again gives the same answer.
        return false;
    }
    purgeable_ = false;
    return true;
}

void VXImageTextureBuffer::willRecycleResource(VXCache* pool) {
    VXImageBuffer::willRecycleResource(pool);
    // Client memory that still has a release callback is handed back before the buffer waits in
    // the pool. A backing equal to this marks a wrapped texture and is left alone.
    if (backing() && backing() != static_cast<void*>(this) && backingReleaseCallback()) {
        // All three values are read first, because setBacking replaces them.
        void* address = backing();
        VXImageBufferReleaseCallback callback = backingReleaseCallback();
        void* info = backingReleaseInfo();
        // Removed before the callback runs, so that it cannot be found and called a second time.
        // The address stays, as it does after an upload.
        setBacking(address, nullptr, nullptr);
        callback(address, info);
    }
}

std::string VXImageTextureBuffer::description() const {
    // Building a std::string from a null pointer is undefined, so a target without a name is
    // printed as (null) below.
    const char* t = StringFromTextureTarget(target_);
    const KsObject* noSpace = nullptr;
    std::string head =
        KsFormat("<%@ = %p | dimensions = %ix%i | format = %@ | target = %@ | flip = %i | colorspace = ", className(),
                 static_cast<const void*>(this), int(pixelsWide()), int(pixelsHigh()),
                 static_cast<const KsObject*>(pixelFormat()), std::string(t ? t : "(null)"), int(isFlipped()));
    std::string space = colorSpace() ? colorSpace()->name() : KsFormat("%@", noSpace);
    // The first value is the framebuffer's own name, so it is 0 when there is none and not always
    // 1 otherwise.
    return head + space +
           KsFormat(" | render-in-texture = %i | virtual screen = %i | purgeable = %i>", int(frameBuffer_),
                    int(virtualScreen_), int(purgeable_));
}

std::vector<VXPixelFormat*> VXImageTextureBuffer::_supportedPixelFormatsForContext(VXZGLContext* context,
                                                                                   uint64_t compatibility) {
    if (!context)
        GFThrowException(staticClass(), "_supportedPixelFormatsForContext:compatibility:", KsGenericException,
                         "Argument \"%s\" cannot be null", "context");
    std::vector<VXPixelFormat*> answer;
    // A format must pass both tests: its general compatibility, and support on this context,
    // including the Mesa extension for packed 4:2:2.
    for (VXPixelFormat* f : VXPixelFormat::pixelFormatsWithCompatibility(compatibility))
        if (usableOnContext(f, context)) answer.push_back(f);
    return answer;
}

std::vector<VXPixelFormat*> VXImageTextureBuffer::supportedUploadFormatsForContext(VXZGLContext* context) {
    // Asks for the compatibility that checkCommon demands of each format when a buffer is made.
    return _supportedPixelFormatsForContext(context, kVXPixelFormatCompatibility_OpenGL);
}

std::vector<VXPixelFormat*> VXImageTextureBuffer::supportedRenderFormatsForContext(VXZGLContext* context) {
    // Asks for the narrower compatibility that beginRenderTexture tests, so a format absent here
    // makes that call return null.
    return _supportedPixelFormatsForContext(context, kVXPixelFormatCompatibility_GLContext);
}
