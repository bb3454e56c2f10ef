/*
 * Creates an OpenGL 3-D texture from raw memory, from another array or without data, and binds it
 * for drawing while remembering what was bound before. The two shorter factories allocate a
 * TextureRecord and hand it, with the release callback, to the longer makeWithContext, which
 * checks the shape and uploads the texels. They copy the texture name into the record afterwards,
 * so that the callback can delete the texture. bindTexture3DToContext and
 * unbindTexture3DFromContext work as a pair through the state the caller keeps.
 */
#include "streams/VXArrayTexture3D.h"

#include "graph/GFException.h"
#include "platform/Ks/core/KsException.h"
#include "streams/VXArrayBindingPrivate.h"

KS_DEFINE_CLASS(VXArrayTexture3D, VXArray, nullptr)

namespace {

// The release record of a texture: its context, the array it was filled from (or none) and its
// name, known once the texture exists.
struct TextureRecord {
    Ref<VXZGLContext> context;
    // Held because makeWithArray uploads from this array's memory and keeps the array until the
    // record is deleted.
    Ref<VXArray> source;
    GLuint name = 0;
};

// Runs with the record as its info pointer and ends by deleting it, so it must run once per
// record. The record has its own reference to the context, so nothing here depends on the texture
// object's fields.
void ArrayTexture3DBackingReleaseCallback(void*, void* info) {
    auto* record = static_cast<TextureRecord*>(info);
    if (record->name) {
        // The thread may have no context of its own; the one the texture was made on is used then.
        VXZGLContext* current = record->context->minimalSharedContextForCurrentThread();
        detail::GLContextLock lock(current ? current : record->context.get());
        glDeleteTextures(1, &record->name);
    }
    delete record;
}

// Clearing the lowest set bit leaves 0 only for a power of two: 64 & 63 is 0, while 6 & 5 is 4.
// Zero is refused, which also makes later divisions by a side valid.
bool isPowerOfTwo(uint64_t n) { return n && !(n & (n - 1)); }

// Makes the unit active for a scope when it is not.
class ActiveUnit {
public:
    // GL_ACTIVE_TEXTURE is reported as a GL_TEXTUREi value, so it compares directly with the unit;
    // a plain index such as 0 would not do.
    explicit ActiveUnit(uint32_t unit) {
        glGetIntegerv(GL_ACTIVE_TEXTURE, &previous_);
        if (GLint(unit) != previous_) glActiveTexture(unit);
        changed_ = GLint(unit) != previous_;
    }
    ~ActiveUnit() {
        if (changed_) glActiveTexture(GLenum(previous_));
    }
    ActiveUnit(const ActiveUnit&) = delete;
    ActiveUnit& operator=(const ActiveUnit&) = delete;

private:
    GLint previous_ = 0;
    bool changed_ = false;
};

}  // namespace

VXArrayTexture3D::VXArrayTexture3D() = default;
VXArrayTexture3D::~VXArrayTexture3D() = default;

Ref<VXArrayTexture3D> VXArrayTexture3D::makeWithContext(VXZGLContext* context, const void* baseAddress,
                                                        VXArrayReleaseCallback callback, void* info, uint64_t width,
                                                        uint64_t height, uint64_t depth, uint32_t elementSize,
                                                        int32_t type, const KsDictionary* options) {
    static const char* const kSel =
        "initWithContext:baseAddress:releaseCallback:releaseInfo:width:height:depth:elementSize:type:options:";
    Ref<VXArrayTexture3D> made = Ref<VXArrayTexture3D>::adopt(new VXArrayTexture3D());
    // A missing option reads as 0, which is neither GL_NEAREST nor GL_REPEAT, so the defaults
    // below are linear filtering and clamping to the border.
    int64_t filtering = options ? options->findInt("texture3D.filtering").value_or(0) : 0;
    int64_t wrapping = options ? options->findInt("texture3D.wrapping").value_or(0) : 0;
    if (!isPowerOfTwo(width)) GFThrowException(made.get(), kSel, KsGenericException, "Width is not a power of two.");
    if (!isPowerOfTwo(height)) GFThrowException(made.get(), kSel, KsGenericException, "Height is not a power of two.");
    if (!isPowerOfTwo(depth)) GFThrowException(made.get(), kSel, KsGenericException, "Depth is not a power of two.");
    if (type != kVXArrayTypeUInt8 && type != kVXArrayTypeFloat)
        GFThrowException(made.get(), kSel, KsGenericException,
                         "Only unsigned char and float 3D textures are supported.");
    if (elementSize != 1 && elementSize != 4)
        GFThrowException(made.get(), kSel, KsGenericException, "Only Intensity or RGBA 3D textures are supported.");
    if (!context) GFThrowException(made.get(), kSel, KsGenericException, "Argument \"%s\" cannot be null", "context");
    // The product can wrap. With sides 2^32, 2^32 and 1 it becomes 0, and dividing back gives 0
    // instead of the depth 1, so the shape is refused.
    uint64_t count = width * height * depth;
    if (count / width / height != depth || !made->initShape(count, elementSize, type, callback, info))
        GFThrowException(made.get(), kSel, KsGenericException, "Object creation failed");
    made->width_ = width;
    made->height_ = height;
    made->depth_ = depth;
    // One-component unsigned bytes go up as 8-bit luminance: one byte per texel, as the memory holds.
    GLint internalFormat = GL_RGBA8;
    GLenum format = GL_RGBA, dataType = GL_UNSIGNED_BYTE;
    if (elementSize == 4 && type == kVXArrayTypeFloat) {
        internalFormat = GL_RGBA32F;
        dataType = GL_FLOAT;
    } else if (elementSize == 1) {
        format = GL_LUMINANCE;
        internalFormat = type == kVXArrayTypeFloat ? GL_LUMINANCE32F_ARB : GL_LUMINANCE8;
        dataType = type == kVXArrayTypeFloat ? GL_FLOAT : GL_UNSIGNED_BYTE;
    }
    // Both filters get this value. Only level 0 is uploaded, so the minifying filter must not be a
    // mipmap one, or the texture would be incomplete.
    GLint f = filtering == GL_NEAREST ? GL_NEAREST : GL_LINEAR;
    GLint w = wrapping == GL_REPEAT ? GL_REPEAT : GL_CLAMP_TO_BORDER;
    {
        detail::GLContextLock lock(context);
        GLint saved = 0, alignment = 4;
        glGenTextures(1, &made->name_);
        // Read before the new texture is bound, since the binding is overwritten by the next call.
        glGetIntegerv(GL_TEXTURE_BINDING_3D, &saved);
        glBindTexture(GL_TEXTURE_3D, made->name_);
        glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, f);
        glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, f);
        glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, w);
        glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, w);
        glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, w);
        // Elements are packed: rows of one-byte texels are not padded.
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
        // With the usual alignment of 4, a 2 × 2 × 2 texture of single bytes would have its rows
        // read at offsets 0, 4, 8 and 12, past the end of its 8 bytes. The previous alignment is
        // put back after the upload.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage3D(GL_TEXTURE_3D, 0, internalFormat, GLsizei(width), GLsizei(height), GLsizei(depth), 0, format,
                     dataType, baseAddress);
        glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
        glBindTexture(GL_TEXTURE_3D, GLuint(saved));
    }
    made->context_ = context;
    return made;
}

Ref<VXArrayTexture3D> VXArrayTexture3D::makeWithContext(VXZGLContext* context, uint64_t width, uint64_t height,
                                                        uint64_t depth, uint32_t elementSize, int32_t type,
                                                        const KsDictionary* options) {
    // Made before the texture exists, so its name starts at 0; a release with that name frees the
    // record and leaves OpenGL alone.
    auto* record = new TextureRecord{Ref<VXZGLContext>(context), nullptr, 0};
    Ref<VXArrayTexture3D> made;
    try {
        made = makeWithContext(context, nullptr, ArrayTexture3DBackingReleaseCallback, record, width, height, depth,
                               elementSize, type, options);
    } catch (...) {
        delete record;
        throw;
    }
    record->name = made->name_;
    return made;
}

Ref<VXArrayTexture3D> VXArrayTexture3D::makeWithArray(VXArray* array, VXZGLContext* context, uint64_t width,
                                                      uint64_t height, uint64_t depth, uint32_t elementSize,
                                                      int32_t type, const KsDictionary* options) {
    static const char* const kSel = "initWithArray:context:width:height:depth:elementSize:type:options:";
    GF_CHECK_ARGUMENT_NOT_NULL(staticClass(), kSel, array);
    // The texture reads width × height × depth elements from the array: it must hold them.
    bool fits = isPowerOfTwo(width) && isPowerOfTwo(height) && isPowerOfTwo(depth) &&
                width * height * depth / width / height == depth;
    if (fits && (array->type() != type || array->elementSize() != elementSize ||
                 array->count() < width * height * depth || !array->array()))
        GFThrowException(array, kSel, KsGenericException, "The array does not hold %llu elements of this shape.",
                         static_cast<unsigned long long>(width * height * depth));
    auto* record = new TextureRecord{Ref<VXZGLContext>(context), Ref<VXArray>(array), 0};
    Ref<VXArrayTexture3D> made;
    try {
        // The pointer is the array's own memory, already checked to be present and long enough for
        // the upload.
        made = makeWithContext(context, array->array(), ArrayTexture3DBackingReleaseCallback, record, width, height,
                               depth, elementSize, type, options);
    } catch (...) {
        delete record;
        throw;
    }
    record->name = made->name_;
    return made;
}

void VXArrayTexture3D::bindTexture3DToContext(VXZGLContext* context, uint32_t textureUnit,
                                              VXTexture3DSavedState* savedState, bool enableTexture) {
    detail::GLContextLock lock(context);
    // Enabling and binding act on the active unit, so the unit is switched before either is read
    // or changed. It goes back before the lock is released, because locals are destroyed in
    // reverse order.
    ActiveUnit unit(textureUnit);
    if (enableTexture) {
        // Written only when enableTexture is true. The unbind call must get the same flag, or it
        // would skip the disabling or act on a value that was not saved.
        savedState->enabled = glIsEnabled(GL_TEXTURE_3D) ? 1 : 0;
        if (!savedState->enabled) glEnable(GL_TEXTURE_3D);
    }
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_3D, &bound);
    savedState->binding = bound;
    if (GLuint(bound) != name_) glBindTexture(GL_TEXTURE_3D, name_);
}

void VXArrayTexture3D::unbindTexture3DFromContext(VXZGLContext* context, uint32_t textureUnit,
                                                  const VXTexture3DSavedState* savedState, bool enableTexture) {
    detail::GLContextLock lock(context);
    ActiveUnit unit(textureUnit);
    // Restores the saved binding without looking at the current one, so nested binds on one unit
    // must be undone in reverse order.
    glBindTexture(GL_TEXTURE_3D, GLuint(savedState->binding));
    if (enableTexture && !savedState->enabled) glDisable(GL_TEXTURE_3D);
}
