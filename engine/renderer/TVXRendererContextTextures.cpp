// Texture creation and upload, shared by both back ends.
#include "engine/renderer/TVXRendererContextTextures.h"

#include <epoxy/gl.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <cstring>
#include <string>

#include "engine/renderer/TVXRendererContextFuncs.h"
#include "platform/Dy/DyContext.h"
#include "platform/Dy/DyImage.h"

namespace {

// The texture bindings and active unit, and the unpack state, as an operation found them.
class SavedTextureState {
public:
    // Must be constructed before the operation's first enable, bind or pixel-store call, since it
    // records whatever is set at that moment. The bindings read are those of the unit active then.
    SavedTextureState() {
        if (glIsEnabled(GL_TEXTURE_2D)) {
            target_ = GL_TEXTURE_2D;
            glGetIntegerv(GL_TEXTURE_BINDING_2D, &name_);
        } else if (glIsEnabled(GL_TEXTURE_RECTANGLE)) {
            target_ = GL_TEXTURE_RECTANGLE;
            glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE, &name_);
        }
        glGetIntegerv(GL_ACTIVE_TEXTURE, &unit_);
        glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength_);
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment_);
        glGetIntegerv(GL_UNPACK_SWAP_BYTES, &swapBytes_);
        // What the operations bind while they work, so that the bindings of the other targets
        // are also as found.
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &binding2D_);
        glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE, &bindingRectangle_);
        glGetIntegerv(GL_TEXTURE_BINDING_CUBE_MAP, &bindingCube_);
        cube_ = glIsEnabled(GL_TEXTURE_CUBE_MAP);
    }
    ~SavedTextureState() {
        // The unit goes first: bindings and enables belong to the active unit, so restoring them
        // earlier would write them to the wrong one.
        glActiveTexture(GLenum(unit_));
        glBindTexture(GL_TEXTURE_2D, GLuint(binding2D_));
        glBindTexture(GL_TEXTURE_RECTANGLE, GLuint(bindingRectangle_));
        glBindTexture(GL_TEXTURE_CUBE_MAP, GLuint(bindingCube_));
        if (cube_)
            glEnable(GL_TEXTURE_CUBE_MAP);
        else
            glDisable(GL_TEXTURE_CUBE_MAP);
        // Zero means that neither the 2D nor the rectangle target was enabled, so both are
        // switched off.
        if (target_) {
            glEnable(target_);
            glBindTexture(target_, GLuint(name_));
        } else {
            glDisable(GL_TEXTURE_2D);
            glDisable(GL_TEXTURE_RECTANGLE);
        }
        glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength_);
        glPixelStorei(GL_UNPACK_ALIGNMENT, alignment_);
        glPixelStorei(GL_UNPACK_SWAP_BYTES, swapBytes_);
    }
    // A copy would restore the same state a second time, possibly over changes made in between.
    SavedTextureState(const SavedTextureState&) = delete;
    SavedTextureState& operator=(const SavedTextureState&) = delete;

private:
    // The starting values are OpenGL's own initial state, such as an unpack alignment of 4.
    GLenum target_ = 0;
    GLint name_ = 0, unit_ = GL_TEXTURE0;
    GLint rowLength_ = 0, alignment_ = 4, swapBytes_ = 0;
    GLint binding2D_ = 0, bindingRectangle_ = 0, bindingCube_ = 0;
    bool cube_ = false;
};

TVXTextureSampler* samplerOrDefault(TVXTextureSampler* sampler) {
    return sampler ? sampler : TVXTextureSamplerDefault();
}

// The alignment that makes OpenGL skip the bytes past `rowLength` pixels of each row.
GLint alignmentForRemainder(size_t remainder) {
    // Example: 3-byte pixels in rows of 320 bytes give a row length of 106 pixels, or 318 bytes,
    // and a remainder of 2. Alignment 4 then rounds 318 up to 320, where the next row starts.
    if (remainder == 0) return 1;
    if (remainder == 1) return 2;
    if (remainder <= 4) return 4;
    if (remainder <= 8) return 8;
    return 1;
}

// Client storage is not available on this platform: textures always copy their pixels, so the
// switch the upload would turn off is never on.

GLenum pixelFormatForComponents(size_t components) {
    // The result serves both as the pixel format and as the internal format of the texture. Three
    // components, and any count not listed, are taken as RGB.
    switch (components) {
        case 1: return GL_LUMINANCE;
        case 2: return GL_LUMINANCE_ALPHA;
        case 4: return GL_RGBA;
        default: return GL_RGB;
    }
}

// The image for the upload: the image itself, or a copy scaled to the size when it differs.
struct UploadImage {
    TVXImage* image = nullptr;
    Ref<TVXImage> scaled;
    // Drops the bitmap cached for the temporary copy; the caller's own image keeps its cache.
    ~UploadImage() {
        if (scaled) TVXImageReleaseBitmapCache(scaled.get());
    }
};

// Takes the inferred size, limits each side to the context's maximum and copies the image only
// when the result differs from its own size. The sides are limited separately, so with limits of
// 4096 an image of 5000 by 1000 becomes 4096 by 1000 and its proportions change. On failure the
// output still points at the original image, and the caller must give up.
bool prepareUploadImage(TVXRendererContext* c, TVXImage* image, TVXTextureSampler* sampler, UploadImage* out) {
    out->image = image;
    TVXVector2 imageSize = VXTVX_ImageGetSize(image);
    TVXVector2 size = VXTVX_RendererContextInferTextureSizeForImageAndTextureSampler(c, image, sampler);
    // A limit of 0 or less means that there is no limit.
    if (c->maxTextureWidth > 0 && size.x > c->maxTextureWidth) size.x = c->maxTextureWidth;
    if (c->maxTextureHeight > 0 && size.y > c->maxTextureHeight) size.y = c->maxTextureHeight;
    if (size.x == imageSize.x && size.y == imageSize.y) return true;
    Ref<DyImage> platformImage = TVXImageCopyDyImage(image);
    if (!platformImage) {
        TVX_LOG_DEBUG("ERROR: image copy did fail\n");
        return false;
    }
    out->scaled = TVXImageCreateWithDyImageAndSize(platformImage.get(), float(size.x), float(size.y));
    if (!out->scaled) {
        TVX_LOG_DEBUG("ERROR: image copy did fail\n");
        return false;
    }
    // The flag is carried over because the upload decides by the scaled copy, not by the original,
    // whether to convert the pixels.
    TVXImageSetNeedsUnpremultiply(out->scaled.get(), TVXImageNeedsUnpremultiply(image));
    // The output's reference keeps the scaled copy alive for as long as this plain pointer is
    // used.
    out->image = out->scaled.get();
    return true;
}

struct FreeOnExit {
    // Holds a buffer from TVXRendererContextCreateNonPremultipliedBuffer, which comes from
    // TVXMalloc. It must live until the GL upload call has returned, as GL reads the pixels during
    // that call.
    uint8_t* memory = nullptr;
    ~FreeOnExit() { TVXFree(memory); }
};

// Uploads one bitmap to `uploadTarget` (level 0); answers its pixel format, 0 when it has no bytes.
GLenum uploadBitmap(DyContext* bitmap, TVXImage* image, GLenum uploadTarget, bool mipmaps) {
    // The caller must have bound the texture to the target already. The unpack settings changed
    // below are not put back here; that is left to the caller's saved state.
    void* data = DyBitmapContextGetData(bitmap);
    if (!data) {
        TVX_LOG_ERROR("TVXRendererCreateTextureWithImage : error while getting bitmap bytes");
        return 0;
    }
    size_t width = DyBitmapContextGetWidth(bitmap), height = DyBitmapContextGetHeight(bitmap);
    size_t bitsPerComponent = DyBitmapContextGetBitsPerComponent(bitmap);
    // 32 bits per pixel at 8 bits per component give 4 components. A bitmap without component bits
    // gives 0 and is refused below.
    size_t components = bitsPerComponent ? DyBitmapContextGetBitsPerPixel(bitmap) / bitsPerComponent : 0;
    size_t bytesPerRow = DyBitmapContextGetBytesPerRow(bitmap);
    if (!components) return 0;
    // Tightly packed rows, such as 400 bytes for 100 pixels of 4 bytes, need neither a row length
    // nor an alignment.
    if (bytesPerRow == components * bitsPerComponent * width / 8) {
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    } else {
        size_t bytesPerPixel = components * bitsPerComponent / 8;
        // Whole pixels that fit in a row, padding included: 416 bytes at 4 bytes per pixel make a
        // row length of 104. Bytes left over after the division are covered by the alignment.
        size_t rowLength = bytesPerRow / bytesPerPixel;
        glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(rowLength));
        glPixelStorei(GL_UNPACK_ALIGNMENT, alignmentForRemainder(bytesPerRow - rowLength * bytesPerPixel));
    }
    GLenum format = pixelFormatForComponents(components);
    // On a little-endian host the reversed packed type reads the four bytes of a pixel in memory
    // order: red, green, blue, alpha.
    GLenum type = bitsPerComponent == 16 ? GL_UNSIGNED_SHORT
                  : components == 4      ? GL_UNSIGNED_INT_8_8_8_8_REV
                                         : GL_UNSIGNED_BYTE;
    // 16-bit components are big-endian unless the bitmap says otherwise; OpenGL reads them in the
    // host's order (the saved state puts the switch back).
    bool bigEndian = bitsPerComponent == 16 &&
                     (DyBitmapContextGetBitmapInfo(bitmap) & kDyBitmapByteOrderMask) != kDyBitmapByteOrder16Little;
    glPixelStorei(GL_UNPACK_SWAP_BYTES, bigEndian ? 1 : 0);
    FreeOnExit converted;
    // The converted buffer keeps the bitmap's bytes per row, so the row length and alignment set
    // above hold for it too. When the helper answers null, the bitmap's own bytes are uploaded.
    if (TVXImageNeedsUnpremultiply(image) && VXTVX_ImageHasAlpha(image))
        converted.memory =
            TVXRendererContextCreateNonPremultipliedBuffer(width, height, bytesPerRow, format, type, data);
    // Allocates level 0 without data; the pixels follow in the next call.
    glTexImage2D(uploadTarget, 0, GLint(format), GLsizei(width), GLsizei(height), 0, format, type, nullptr);
    glTexSubImage2D(uploadTarget, 0, 0, 0, GLsizei(width), GLsizei(height), format, type,
                    converted.memory ? converted.memory : data);
    // GL accepts no single cube face as a target here. The caller turns mipmaps off for cube maps,
    // so this is reached only with a whole texture target.
    if (mipmaps) glGenerateMipmap(uploadTarget);
    return format;
}

// Compares whole names one index at a time, so a name that is merely the beginning of another
// extension's name does not match.
bool extensionSupported(const char* name) {
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i) {
        const GLubyte* extension = glGetStringi(GL_EXTENSIONS, GLuint(i));
        if (extension && std::strcmp(reinterpret_cast<const char*>(extension), name) == 0) return true;
    }
    return false;
}

// A mipmap filter on a texture with a single level, or none, would ask for levels that are not
// there.
GLint minFilterForLevels(RfIndex levels) { return levels < 2 ? GL_LINEAR : GL_LINEAR_MIPMAP_LINEAR; }

// The next smaller mipmap side, rounded down but never below 1: 5 becomes 2, then 1, then stays 1.
// Long, thin textures need this, as one side reaches 1 before the other.
uint32_t halve(uint32_t v) { return v >> 1 ? v >> 1 : 1; }

// Bytes per pixel of an uncompressed format and type (0 when unknown).
uint64_t bytesPerPixel(uint32_t format, uint32_t type) {
    // A result of 0 makes the level's needed length 0, which TVXDDSUploadableLevelCount takes as
    // the end of the usable levels.
    uint64_t components;
    switch (format) {
        case GL_RED:
        case GL_LUMINANCE:
        case GL_ALPHA: components = 1; break;
        case GL_LUMINANCE_ALPHA:
        case GL_RG: components = 2; break;
        case GL_RGB:
        case GL_BGR: components = 3; break;
        case GL_RGBA:
        case GL_BGRA: components = 4; break;
        default: return 0;
    }
    switch (type) {
        case GL_UNSIGNED_BYTE:
        case GL_BYTE: return components;
        case GL_UNSIGNED_SHORT:
        case GL_SHORT:
        case GL_HALF_FLOAT: return components * 2;
        case GL_FLOAT:
        case GL_UNSIGNED_INT: return components * 4;
        // Packed types hold all the components of a pixel in one value, so the size does not
        // depend on the component count.
        case GL_UNSIGNED_SHORT_5_6_5:
        case GL_UNSIGNED_SHORT_5_6_5_REV:
        case GL_UNSIGNED_SHORT_4_4_4_4:
        case GL_UNSIGNED_SHORT_4_4_4_4_REV:
        case GL_UNSIGNED_SHORT_5_5_5_1:
        case GL_UNSIGNED_SHORT_1_5_5_5_REV: return 2;
        case GL_UNSIGNED_INT_8_8_8_8:
        case GL_UNSIGNED_INT_8_8_8_8_REV:
        case GL_UNSIGNED_INT_10_10_10_2:
        case GL_UNSIGNED_INT_2_10_10_10_REV: return 4;
        default: return 0;
    }
}

// Uploads the levels of a DDS description; each level must hold the bytes its size needs, and a
// level that does not (with every smaller one) is left out.
RfIndex uploadDDSLevels(TVXImageDDSInfo* dds, uint32_t width, uint32_t height) {
    RfIndex levels = dds->levels ? RfArrayGetCount(dds->levels) : 0;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, minFilterForLevels(levels));
    // The levels come from the image, so GL must not build its own when level 0 is set.
    glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, 0);
    // GL assumes far more levels by default and would treat the texture as incomplete for mipmap
    // filtering unless the last one is named.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, GLint(levels ? levels - 1 : 0));
    if (dds->swapBytes) glPixelStorei(GL_UNPACK_SWAP_BYTES, 1);
    // Rows of small levels are often not a multiple of 4 bytes long, which the default alignment
    // would assume.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const RfIndex uploaded = TVXDDSUploadableLevelCount(dds, width, height);
    if (uploaded < levels)
        TVX_LOG_ERROR(
            "DDS level %d of the image does not hold the bytes its size needs: it and the smaller ones are "
            "left out",
            int(uploaded));
    for (RfIndex i = 0; i < uploaded; ++i) {
        RfTypeRef level = RfArrayGetObjectAtIndex(dds->levels, i);
        // Follows the same halving as the count above, so each level accepted there gets the same
        // length here. GL requires exactly this size for compressed data, and extra bytes in the
        // level are ignored.
        uint64_t needed = TVXDDSLevelByteLength(dds, width, height);
        if (dds->compressed) {
            glCompressedTexImage2D(GL_TEXTURE_2D, GLint(i), dds->glInternalFormat, GLsizei(width), GLsizei(height), 0,
                                   GLsizei(needed), RfDataGetBytePtr(level));
        } else {
            // Set again for each level because the width shrinks, and a row length kept from a
            // larger level would skip pixels.
            glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(width));
            glTexImage2D(GL_TEXTURE_2D, GLint(i), GLint(dds->glInternalFormat), GLsizei(width), GLsizei(height), 0,
                         dds->glPixelFormat, dds->glPixelType, RfDataGetBytePtr(level));
        }
        width = halve(width);
        height = halve(height);
    }
    // Lowers the limit set before the loop, so that GL does not expect the levels left out. With 5
    // levels declared and 3 uploaded the last level is 2.
    if (uploaded < levels) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, GLint(uploaded ? uploaded - 1 : 0));
    if (dds->swapBytes) glPixelStorei(GL_UNPACK_SWAP_BYTES, 0);
    return levels;
}

}  // namespace

// Counts from the largest level and stops at the first one that is missing or too short, since a
// gap would leave the rest unusable. For 8 by 8 pixels in 8-byte blocks the levels need 32, 8 and
// 8 bytes; if the third holds only 4, the answer is 2. The size given must be that of level 0.
RfIndex TVXDDSUploadableLevelCount(const TVXImageDDSInfo* info, uint32_t width, uint32_t height) {
    if (!info || !info->levels) return 0;
    RfIndex levels = RfArrayGetCount(info->levels), i = 0;
    for (; i < levels; ++i) {
        RfTypeRef level = RfArrayGetObjectAtIndex(info->levels, i);
        uint64_t length = level ? uint64_t(RfDataGetLength(level)) : 0;
        uint64_t needed = TVXDDSLevelByteLength(info, width, height);
        if (needed == 0 || length < needed) break;
        width = halve(width);
        height = halve(height);
    }
    return i;
}

// Compressed data is stored in blocks of 4 by 4 pixels, and a partly covered block counts in full.
// A level of 10 by 6 with 16-byte blocks takes 3 × 2 × 16 = 96 bytes, and one of 1 by 1 still
// takes 16. Uncompressed levels are width times height times the pixel size, without row padding.
uint64_t TVXDDSLevelByteLength(const TVXImageDDSInfo* info, uint32_t width, uint32_t height) {
    if (!info) return 0;
    if (info->compressed) {
        // With 0 bytes per block the length is 0, so no level is uploaded.
        uint64_t block = info->blockBytes ? info->blockBytes : 0;
        return uint64_t((width + 3) / 4) * uint64_t((height + 3) / 4) * block;
    }
    return uint64_t(width) * uint64_t(height) * bytesPerPixel(info->glPixelFormat, info->glPixelType);
}

// --- inference --------------------------------------------------------------------------------------

namespace {

// A type set on the sampler wins; the image type decides only when the sampler is missing or its
// type is 0. The numbers answered are the ones inferTarget reads: 1 to 3 for the dimensions, 4 for
// rectangle and 5 for cube map.
uint32_t inferTextureType(uint32_t imageType, TVXTextureSampler* sampler) {
    uint32_t type = sampler ? TVXTextureSamplerGetTextureType(sampler) : 0;
    if (type != 0) return type;
    switch (imageType) {
        case kTVXImageType1D: return 1;
        case kTVXImageType2D: return 2;
        case kTVXImageType3D: return 3;
        case kTVXImageTypeCubeMap: return 5;
        default: return 0;
    }
}

// Follows the same precedence as inferTextureType but answers a GL target. A sampler of type 4
// gives a rectangle even for a 2D image, and without a sampler a cube map image gives the cube map
// target. Anything unresolved logs a warning and becomes 2D.
uint32_t inferTarget(uint32_t imageType, TVXTextureSampler* sampler) {
    static const GLenum kTargets[] = {GL_TEXTURE_1D, GL_TEXTURE_2D, GL_TEXTURE_3D, GL_TEXTURE_2D, GL_TEXTURE_CUBE_MAP};
    uint32_t type = sampler ? TVXTextureSamplerGetTextureType(sampler) : 0;
    if (type == 4) return GL_TEXTURE_RECTANGLE;
    if (type >= 1 && type <= 5) return kTargets[type - 1];
    if (type == 0) switch (imageType) {
            case kTVXImageType1D: return GL_TEXTURE_1D;
            case kTVXImageType2D: return GL_TEXTURE_2D;
            case kTVXImageType3D: return GL_TEXTURE_3D;
            case kTVXImageTypeCubeMap: return GL_TEXTURE_CUBE_MAP;
            default: break;
        }
    TVX_LOG_WARNING(
        "VXTVX_RendererContextInferTextureTargetForImageTypeAndTextureSamplerFixed: called with kTVXTextureUntype type "
        "should be resolved before calling it, using GL_TEXTURE_2D as fallback");
    return GL_TEXTURE_2D;
}

uint32_t inferTypeCommonGL(TVXRendererContext*, uint32_t imageType, TVXTextureSampler* sampler) {
    return inferTextureType(imageType, sampler);
}
uint32_t inferTargetCommonGL(TVXRendererContext*, uint32_t imageType, TVXTextureSampler* sampler) {
    return inferTarget(imageType, sampler);
}
TVXVector2 inferSizeForImageCommonGL(TVXRendererContext*, TVXImage* image, TVXTextureSampler* sampler) {
    return VXTVX_RendererContextInferTextureSizeForImage(image, sampler);
}
uint32_t inferTargetForSamplerCommonGL(TVXRendererContext*, TVXTextureSampler* sampler) {
    return inferTarget(kTVXImageType2D, sampler);
}
uint32_t targetModeHashCommonGL(TVXRendererContext*, uint32_t target) {
    return TVXRendererContextTextureTargetModeHash(target);
}
bool allowsPackingCommonGL(TVXRendererContext*, TVXTextureSampler* sampler) {
    return TVXRendererContextTextureSamplerAllowsPacking(sampler);
}
bool isNPOTCommonGL(TVXRendererContext*, TVXTexture* texture) {
    return texture && texture->targetMode == GL_TEXTURE_RECTANGLE;
}
bool supportsAllWrapsCommonGL(TVXRendererContext*, TVXTexture* texture) {
    return texture && texture->targetMode == GL_TEXTURE_2D;
}

// --- creation ---------------------------------------------------------------------------------------

Ref<TVXTexture> createWithImageCommonGL(TVXRendererContext* c, TVXImage* image, TVXTextureSampler* givenSampler) {
    // Chooses a path first, creates the GL texture second. Cube maps and ordinary images go
    // through bitmaps; DDS and PVRTC images hand their stored levels to GL directly. Returns
    // before glGenTextures leave nothing to delete, while a failed upload after it has to delete
    // the name itself.
    if (!TVX_CHECK_ARGUMENT(image)) return nullptr;
    TVXTextureSampler* sampler = samplerOrDefault(givenSampler);
    // Declared before any GL change, so each return below puts the bindings, enables and unpack
    // settings back.
    SavedTextureState saved;
    uint32_t imageType = TVXImageGetImageType(image);
    bool cube = imageType == kTVXImageTypeCubeMap;
    // A cube map gets no mipmaps. The sampler is shared (often the default one), so it is left as
    // it is and the texture says it has none.
    bool mipmaps = !cube && TVXTextureSamplerUseMipmaps(sampler);
    GLenum target = GL_TEXTURE_CUBE_MAP;
    UploadImage upload;
    upload.image = image;
    enum { kUncompressed, kPVRTC, kDDS } path = kUncompressed;
    Ref<DyContext> bitmap;
    if (!cube) {
        target = VXTVX_RendererContextInferTextureTargetForImageTypeAndTextureSampler(c, imageType, sampler);
        // Rectangle textures have no mipmaps in OpenGL.
        if (target == GL_TEXTURE_RECTANGLE) mipmaps = false;
        // Skipped for cube maps, whose faces are uploaded at the size of their own bitmaps.
        if (!prepareUploadImage(c, image, sampler, &upload)) return nullptr;
        TVXVector2 size = VXTVX_ImageGetSize(upload.image);
        int32_t side = int32_t(size.x);
        // The checks ask the image to be uploaded, so a scaled copy is judged by what it is
        // itself, not by its original.
        if (TVXImageIsDDS(upload.image)) {
            path = kDDS;
            // The compressed uploads name GL_TEXTURE_2D outright, so this replaces whatever target
            // the sampler implied.
            target = GL_TEXTURE_2D;
        } else if (size.x == size.y && side > 0 && (side & (side - 1)) == 0 && TVXImageIsPVRTC(upload.image)) {
            path = kPVRTC;
            target = GL_TEXTURE_2D;
        } else {
            // Also taken by a PVRTC image that is not square or whose side is not a power of two.
            // The test relies on a power of two having a single bit set: 256 & 255 is 0, while 300
            // & 299 is not.
            bitmap = TVXImageCopyBitmap(upload.image, true);
            if (!bitmap) return nullptr;
        }
    }
    GLuint name = 0;
    glGenTextures(1, &name);
    TVX_ASSERT_TEXT("idTexture != 0", name != 0, "gl texture allocation failed");
    glEnable(target);
    glBindTexture(target, name);

    Ref<TVXTexture> texture = VXTVX_TextureCreate();
    double width = 0, height = 0;
    GLenum format = 0;
    bool mipmapped = true;
    if (path == kUncompressed) {
        int faces = cube ? 6 : 1;
        for (int i = 0; i < faces; ++i) {
            TVXImage* faceImage = upload.image;
            GLenum uploadTarget = target;
            if (cube) {
                // Faces are stored as attributes of the image, numbered from 1: GL face 0,
                // positive X, is found under the key with the suffix "-1".
                const std::string key = std::string(kTVXImageSubImageKey) + "-" + std::to_string(i + 1);
                faceImage = TVXObjectCast<TVXImage>(TVXImageGetAttribute(image, key.c_str()));
                uploadTarget = GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + i);
                // A missing or unreadable face is logged and skipped, and the other faces are
                // still uploaded.
                if (!faceImage) {
                    TVX_LOG_ERROR("textureCube incomplete (missing %d face)", i);
                    continue;
                }
                bitmap = TVXImageCopyBitmap(faceImage, true);
                if (!bitmap) {
                    TVX_LOG_ERROR("textureCube invalid image (%d face)", i);
                    continue;
                }
            }
            // Unlike a missing face, a bitmap without usable bytes abandons the whole texture.
            GLenum uploaded = uploadBitmap(bitmap.get(), faceImage, uploadTarget, mipmaps);
            if (!uploaded) {
                glDisable(target);
                glDeleteTextures(1, &name);
                return nullptr;
            }
            format = uploaded;
            // For a cube map these end up as the size of the last face uploaded.
            width = double(DyBitmapContextGetWidth(bitmap.get()));
            height = double(DyBitmapContextGetHeight(bitmap.get()));
        }
        mipmapped = !cube;
    } else {
        TVXVector2 size = VXTVX_ImageGetSize(upload.image);
        width = size.x;
        height = size.y;
        RfIndex levels = 0;
        TVXImagePVRTCInfo* pvrtc = TVXImageGetPVRTCInfo(upload.image);
        if (pvrtc && path == kPVRTC) {
            levels = pvrtc->levels ? RfArrayGetCount(pvrtc->levels) : 0;
            // Asked of the current GL context at each creation. Without support the texture object
            // is still returned, with size 0 by 0 and no pixels.
            if (!extensionSupported("GL_IMG_texture_compression_pvrtc")) {
                TVX_LOG_ERROR("PVRTC textures are not supported by this renderer: the texture stays empty");
                width = height = 0;
            } else {
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, minFilterForLevels(levels));
                uint32_t w = uint32_t(size.x), h = uint32_t(size.y);
                for (RfIndex i = 0; i < levels; ++i) {
                    RfTypeRef level = RfArrayGetObjectAtIndex(pvrtc->levels, i);
                    // The length comes from the level's data itself; only the pixel size is halved
                    // from level to level.
                    glCompressedTexImage2D(GL_TEXTURE_2D, GLint(i), pvrtc->glInternalFormat, GLsizei(w), GLsizei(h), 0,
                                           GLsizei(RfDataGetLength(level)), RfDataGetBytePtr(level));
                    w = halve(w);
                    h = halve(h);
                }
            }
        } else if (TVXImageDDSInfo* dds = TVXImageGetDDSInfo(upload.image)) {
            levels = uploadDDSLevels(dds, uint32_t(size.x), uint32_t(size.y));
        } else {
            TVX_LOG_ERROR("unknown compression format");
            width = height = 0;
        }
        mipmapped = levels != 1;
    }
    // Size, name and target are recorded together, because binding, unbinding and deleting work
    // from the texture object alone.
    VXTVX_TextureSetSize(texture.get(), width, height);
    VXTVX_TextureSetID(texture.get(), name, target);
    TVXTextureSetFormat(texture.get(), format);
    TVXTextureSetMipmapped(texture.get(), mipmapped);
    // The source is the image the caller gave, not the scaled copy, which goes away with this
    // function.
    TVXVRAMResourceSetSource(texture.get(), image);
    glDisable(target);
    return texture;
}

// Writes the image into a region of an existing rectangle texture whose corner is (x, y). The
// region is limited to the pixels the bitmap holds, but it is not checked against the size of the
// texture.
void updateSubTextureCommonGL(TVXRendererContext*, uint32_t glName, uint32_t x, uint32_t y, TVXImage* image) {
    if (!TVX_CHECK_ARGUMENT(image)) return;
    SavedTextureState outer;
    Ref<DyContext> bitmap = TVXImageCopyBitmap(image, true);
    void* data = bitmap ? DyBitmapContextGetData(bitmap.get()) : nullptr;
    if (!data) {
        TVX_LOG_ERROR("error in TVXRendererUpdateSubTextureWithImage : empty bitmap");
        return;
    }
    TVXVector2 size = VXTVX_ImageGetSize(image);
    size_t width = size_t(size.x), height = size_t(size.y);
    // The region is what the bitmap holds, whatever size the image claims.
    if (width > DyBitmapContextGetWidth(bitmap.get())) width = DyBitmapContextGetWidth(bitmap.get());
    if (height > DyBitmapContextGetHeight(bitmap.get())) height = DyBitmapContextGetHeight(bitmap.get());
    size_t bitsPerComponent = DyBitmapContextGetBitsPerComponent(bitmap.get());
    // Avoids a division by zero in the next line.
    if (bitsPerComponent == 0) bitsPerComponent = 1;
    size_t components = DyBitmapContextGetBitsPerPixel(bitmap.get()) / bitsPerComponent;
    size_t bytesPerRow = DyBitmapContextGetBytesPerRow(bitmap.get());
    // The position of alpha decides how the four bytes of a pixel are read; a skipped first byte
    // counts as alpha too.
    uint32_t alpha = DyBitmapContextGetBitmapInfo(bitmap.get()) & kDyBitmapAlphaInfoMask;
    bool alphaFirst =
        alpha == kDyImageAlphaPremultipliedFirst || alpha == kDyImageAlphaFirst || alpha == kDyImageAlphaNoneSkipFirst;
    SavedTextureState inner;
    GLint rowLength = 0, alignment = 1;
    // Padded rows only. For 100 pixels of 4 bytes in rows of 416 bytes the row length is 104 and
    // the remainder 0; tight rows keep a row length of 0, which tells GL to use the width.
    if (components && (bitsPerComponent * components * width) >> 3 != bytesPerRow) {
        size_t bytesPerPixel = bitsPerComponent * components / 8;
        rowLength = bytesPerPixel ? GLint(bytesPerRow / bytesPerPixel) : 0;
        size_t remainder = bytesPerRow - size_t(rowLength) * bytesPerPixel;
        if (remainder > 8)
            TVX_LOG_ERROR("bad row alignement: bpr = %d spp:%d bps:%d iPixelRowLength:%d rowAlignent:%d",
                          int(bytesPerRow), int(components), int(bitsPerComponent), int(rowLength), int(remainder));
        else
            alignment = alignmentForRemainder(remainder);
    }
    GLenum format, type;
    if (components == 4) {
        // With alpha first the bytes in memory are alpha, red, green, blue. GL_BGRA with
        // GL_UNSIGNED_INT_8_8_8_8 puts blue in the high byte and alpha in the low one, which is
        // that order on a little-endian host.
        format = alphaFirst ? GL_BGRA : GL_RGBA;
        type = bitsPerComponent == 16 ? GL_UNSIGNED_SHORT
               : alphaFirst           ? GL_UNSIGNED_INT_8_8_8_8
                                      : GL_UNSIGNED_INT_8_8_8_8_REV;
    } else {
        format = pixelFormatForComponents(components);
        switch (bitsPerComponent) {
            case 32: type = GL_UNSIGNED_INT; break;
            case 16: type = GL_UNSIGNED_SHORT; break;
            case 8: type = GL_UNSIGNED_BYTE; break;
            default: TVX_LOG_ERROR("texture %d bits not supported", int(bitsPerComponent)); return;
        }
    }
    glEnable(GL_TEXTURE_RECTANGLE);
    // The name must belong to a rectangle texture, as GL refuses to bind a name to a target other
    // than its first.
    glBindTexture(GL_TEXTURE_RECTANGLE, glName);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
    // Declared outside the condition so that the buffer outlives the upload below.
    FreeOnExit converted;
    if (TVXImageNeedsUnpremultiply(image) && VXTVX_ImageHasAlpha(image))
        converted.memory =
            TVXRendererContextCreateNonPremultipliedBuffer(width, height, bytesPerRow, format, type, data);
    glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, GLint(x), GLint(y), GLsizei(width), GLsizei(height), format, type,
                    converted.memory ? converted.memory : data);
    // The binding and enable found on entry come back when the saved states are destroyed.
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    glDisable(GL_TEXTURE_RECTANGLE);
}

Ref<TVXTexture> createWithSizeAndFormat(TVXRendererContext*, uint32_t width, uint32_t height,
                                        TVXTextureSampler* sampler, bool force2D, uint32_t internalFormat,
                                        uint32_t pixelFormat, uint32_t pixelType) {
    // Allocates storage without pixels, so the contents are undefined until something renders or
    // uploads into the texture. Nothing is recorded as its source, and no mipmap levels are made.
    SavedTextureState saved;
    GLuint name = 0;
    glGenTextures(1, &name);
    // Forcing 2D overrides the sampler. Otherwise a sampler without a type, or none at all, gives
    // a 2D target, and one of type 4 a rectangle.
    GLenum target = force2D ? GL_TEXTURE_2D : inferTarget(kTVXImageType2D, samplerOrDefault(sampler));
    glEnable(target);
    glBindTexture(target, name);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(target, 0, GLint(internalFormat), GLsizei(width), GLsizei(height), 0, pixelFormat, pixelType, nullptr);
    Ref<TVXTexture> texture = VXTVX_TextureCreate();
    VXTVX_TextureSetID(texture.get(), name, target);
    // Records the internal format, whereas textures made from a bitmap record their pixel format.
    TVXTextureSetFormat(texture.get(), internalFormat);
    VXTVX_TextureSetSize(texture.get(), width, height);
    glDisable(target);
    return texture;
}

// Colour textures are stored as GL_RGBA; the BGRA format and type describe no data here, as none
// is passed, but GL still requires a valid combination.
Ref<TVXTexture> createWithSizeCommonGL(TVXRendererContext* c, uint32_t width, uint32_t height,
                                       TVXTextureSampler* sampler, bool force2D) {
    return createWithSizeAndFormat(c, width, height, sampler, force2D, GL_RGBA, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV);
}

// The pixel format has to be a depth format too: GL rejects a depth internal format combined with
// a colour one, even without data.
Ref<TVXTexture> createDepthWithSizeCommonGL(TVXRendererContext* c, uint32_t width, uint32_t height,
                                            TVXTextureSampler* sampler) {
    return createWithSizeAndFormat(c, width, height, sampler, false, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT,
                                   GL_FLOAT);
}

void deleteTextureCommonGL(TVXRendererContext*, TVXTexture* texture) { TVXTextureDeleteGLObject(texture); }

}  // namespace

// Deletes the GL name but keeps the texture object, so it can be called again without harm: the
// name is then 0 and nothing happens. The GL context that owns the name must be current.
void TVXTextureDeleteGLObject(TVXTexture* texture) {
    if (!TVX_CHECK_ARGUMENT(texture)) return;
    // A locked texture is still in use, and an attached one belongs to something else, so neither
    // loses its GL name here.
    if (texture->vram.lockCount || texture->vram.attachment) return;
    if (texture->clientStorage) {
        // The pointer is cleared before the unlock, so a second call does not unlock the image
        // twice.
        texture->clientStorage = nullptr;
        if (TVXImage* image = TVXObjectCast<TVXImage>(texture->vram.source)) VXTVX_ImageUnlockBitmapData(image);
    }
    if (texture->vram.glName) {
        GLuint name = GLuint(texture->vram.glName);
        glDeleteTextures(1, &name);
        // GL may hand a deleted name out again, and keeping it here would let a later call delete
        // someone else's texture.
        texture->vram.glName = 0;
    }
}

// Both back ends get the same functions, so their tables do not differ in texture creation.
// Creation with an explicit format has no entry; its public function calls the implementation
// directly.
void TVXRendererContextFillTextureFuncs(TVXRendererContextFuncs* f, TVXRendererContextFuncs* p) {
    for (TVXRendererContextFuncs* t : {f, p}) {
        t->inferTextureTypeForImageTypeAndTextureSampler = inferTypeCommonGL;
        t->inferTextureTargetForImageTypeAndTextureSampler = inferTargetCommonGL;
        t->inferTextureSizeForImage = inferSizeForImageCommonGL;
        t->inferTextureSizeForImageAndTextureSampler = inferSizeForImageCommonGL;
        t->inferTextureTargetForTextureSampler = inferTargetForSamplerCommonGL;
        t->textureTargetModeHash = targetModeHashCommonGL;
        t->textureSamplerAllowsPacking = allowsPackingCommonGL;
        t->deleteTexture = deleteTextureCommonGL;
        t->textureSupportsAllWrapsMode = supportsAllWrapsCommonGL;
        t->updateSubTextureWithImage = updateSubTextureCommonGL;
        t->createTextureWithImage = createWithImageCommonGL;
        t->createDepthTextureWithSize = createDepthWithSizeCommonGL;
        t->createTextureWithSize = createWithSizeCommonGL;
        t->isNPOTTexture = isNPOTCommonGL;
    }
}

// --- context-free rules and dispatchers -------------------------------------------------------------

namespace {
const TVXRendererContextFuncs& backEnd(TVXRendererContext* c) {
    return *TVXRendererContextGetFuncs(c, TVXRendererContextGetRenderer(c));
}

}  // namespace

// The image's own size is the answer whatever the sampler says; limiting to the context's maximum
// happens later, in prepareUploadImage.
TVXVector2 VXTVX_RendererContextInferTextureSizeForImage(TVXImage* image, TVXTextureSampler*) {
    if (!TVX_CHECK_ARGUMENT(image)) return TVXVector2{0, 0};
    return VXTVX_ImageGetSize(image);
}

uint32_t TVXRendererContextInferTextureTargetForTextureSampler(TVXTextureSampler* sampler) {
    return inferTarget(kTVXImageType2D, sampler);
}

// Splits targets into two groups only, 2D and the rest, so all targets other than 2D share the
// value 1.
uint32_t TVXRendererContextTextureTargetModeHash(uint32_t target) { return target != GL_TEXTURE_2D ? 1 : 0; }

// Follows from the target: without a sampler the target is 2D and packing is refused, while a
// rectangle sampler allows it.
bool TVXRendererContextTextureSamplerAllowsPacking(TVXTextureSampler* sampler) {
    return TVXRendererContextInferTextureTargetForTextureSampler(sampler) != GL_TEXTURE_2D;
}

// The exact opposite of allowing packing, so a sampler that leads to a 2D target implies
// power-of-two sizes.
bool VXTVX_RendererContextTextureSamplerImpliesPow2TextureSize(TVXTextureSampler* sampler) {
    return !TVXRendererContextTextureSamplerAllowsPacking(sampler);
}

uint32_t TVXRendererContextInferTextureTypeForImageTypeAndTextureSampler(TVXRendererContext* c, uint32_t imageType,
                                                                         TVXTextureSampler* sampler) {
    if (!TVX_CHECK_ARGUMENT(c)) return 0;
    return backEnd(c).inferTextureTypeForImageTypeAndTextureSampler(c, imageType, sampler);
}

// Without a context the answer is 2D rather than 0, so the caller still gets a target that can be
// bound.
uint32_t VXTVX_RendererContextInferTextureTargetForImageTypeAndTextureSampler(TVXRendererContext* c, uint32_t imageType,
                                                                              TVXTextureSampler* sampler) {
    if (!TVX_CHECK_ARGUMENT(c)) return GL_TEXTURE_2D;
    return backEnd(c).inferTextureTargetForImageTypeAndTextureSampler(c, imageType, sampler);
}

TVXVector2 VXTVX_RendererContextInferTextureSizeForImageAndTextureSampler(TVXRendererContext* c, TVXImage* image,
                                                                          TVXTextureSampler* sampler) {
    if (!TVX_CHECK_ARGUMENT(c)) return TVXVector2{0, 0};
    return backEnd(c).inferTextureSizeForImageAndTextureSampler(c, image, sampler);
}

bool TVXRendererContextIsNPOTTexture(TVXRendererContext* c, TVXTexture* texture) {
    if (!TVX_CHECK_ARGUMENT(c)) return false;
    return backEnd(c).isNPOTTexture(c, texture);
}

bool TVXRendererContextTextureSupportsAllWrapsMode(TVXRendererContext* c, TVXTexture* texture) {
    if (!TVX_CHECK_ARGUMENT(c)) return false;
    return backEnd(c).textureSupportsAllWrapsMode(c, texture);
}

Ref<TVXTexture> TVXRendererContextCreateTextureWithImage(TVXRendererContext* c, TVXImage* image,
                                                         TVXTextureSampler* sampler) {
    if (!TVX_CHECK_ARGUMENT(c)) return nullptr;
    return backEnd(c).createTextureWithImage(c, image, sampler);
}

void TVXRendererContextUpdateSubTextureWithImage(TVXRendererContext* c, uint32_t glName, uint32_t x, uint32_t y,
                                                 TVXImage* image) {
    if (!TVX_CHECK_ARGUMENT(c)) return;
    backEnd(c).updateSubTextureWithImage(c, glName, x, y, image);
}

Ref<TVXTexture> TVXRendererContextCreateTextureWithSize(TVXRendererContext* c, uint32_t width, uint32_t height,
                                                        TVXTextureSampler* sampler, bool force2D) {
    if (!TVX_CHECK_ARGUMENT(c)) return nullptr;
    return backEnd(c).createTextureWithSize(c, width, height, sampler, force2D);
}

Ref<TVXTexture> TVXRendererContextCreateDepthTextureWithSize(TVXRendererContext* c, uint32_t width, uint32_t height,
                                                             TVXTextureSampler* sampler) {
    if (!TVX_CHECK_ARGUMENT(c)) return nullptr;
    return backEnd(c).createDepthTextureWithSize(c, width, height, sampler);
}

// Format, pixel format and type go to GL unchanged, so the caller must pass a combination GL
// accepts. The context is checked but does not choose a back end.
Ref<TVXTexture> TVXRendererContextCreateTextureWithSizeAndFormat(TVXRendererContext* c, uint32_t width, uint32_t height,
                                                                 TVXTextureSampler* sampler, bool force2D,
                                                                 uint32_t internalFormat, uint32_t pixelFormat,
                                                                 uint32_t pixelType) {
    if (!TVX_CHECK_ARGUMENT(c)) return nullptr;
    return createWithSizeAndFormat(c, width, height, sampler, force2D, internalFormat, pixelFormat, pixelType);
}

void TVXRendererContextDeleteTexture(TVXRendererContext* c, TVXTexture* texture) {
    if (!TVX_CHECK_ARGUMENT(c)) return;
    backEnd(c).deleteTexture(c, texture);
}

// Divides the colours of 4-component, 8-bit pixels by their alpha, into a new buffer with the same
// bytes per row. The caller owns the buffer and frees it with TVXFree. Null means that there is no
// converted copy, because the format is not handled, there is no data, or memory ran out; callers
// then upload the original bytes.
uint8_t* TVXRendererContextCreateNonPremultipliedBuffer(size_t width, size_t height, size_t bytesPerRow,
                                                        uint32_t pixelFormat, uint32_t pixelType, const void* data) {
    if (pixelFormat != GL_RGBA && pixelFormat != GL_BGRA) return nullptr;
    // Rows shorter than the width would make the loops read past the end of the data.
    if (pixelType == GL_UNSIGNED_SHORT || !data || width * 4 > bytesPerRow) return nullptr;
    // Row padding is allocated but not written; the upload's row length and alignment step over
    // it.
    auto* out = static_cast<uint8_t*>(TVXMalloc(bytesPerRow * height));
    if (!out) return nullptr;
    // With GL_UNSIGNED_INT_8_8_8_8 the first component sits in the high byte, so in memory (little
    // endian) the alpha of a BGRA pixel comes first.
    const bool alphaFirst = pixelType == GL_UNSIGNED_INT_8_8_8_8;
    // Index of alpha and of the first colour byte within a pixel. The three colours are
    // consecutive in both layouts, and since all are treated alike, red and blue need not be told
    // apart.
    const int a = alphaFirst ? 0 : 3, c0 = alphaFirst ? 1 : 0;
    // The single-precision reciprocal of each alpha, the same value a division per pixel gives.
    static const auto kReciprocals = [] {
        std::array<float, 256> r{};
        // Entry 0 stays 0, as fully transparent pixels are handled without a division. The table
        // is built once, on the first call.
        for (int a = 1; a < 256; ++a) r[size_t(a)] = 1.0f / float(a);
        return r;
    }();
    const auto* in = static_cast<const uint8_t*>(data);
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* src = in + y * bytesPerRow;
        uint8_t* dst = out + y * bytesPerRow;
        size_t x = 0;
#if defined(__SSE2__)
        // Four pixels at a time, with the arithmetic of the loop below lane by lane: the same
        // single-precision reciprocal and products, truncated, and 255 for a component over one.
        const int alphaShift = 8 * a;
        // The shift is 24 with alpha last and 0 with alpha first, because byte 0 of a pixel is the
        // low byte of its lane.
        const __m128i zero = _mm_setzero_si128(), byte = _mm_set1_epi32(0xFF), full = _mm_set1_epi32(255);
        const __m128i alphaLanes = _mm_set1_epi32(0xFF << alphaShift);
        const __m128 scale = _mm_set1_ps(255.0f);
        // Stops when fewer than four pixels remain: of 10 pixels, 8 are done here and 2 by the
        // loop below. Loads and stores are unaligned, as neither the rows nor the caller's data
        // promise 16-byte alignment.
        for (; x + 4 <= width; x += 4, src += 16, dst += 16) {
            const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
            const __m128i alpha = _mm_and_si128(_mm_srli_epi32(px, alphaShift), byte);
            const __m128 reciprocal = _mm_setr_ps(kReciprocals[src[a]], kReciprocals[src[4 + a]],
                                                  kReciprocals[src[8 + a]], kReciprocals[src[12 + a]]);
            // Widens the 16 bytes in two steps to 32-bit integers, because the conversion to float
            // works on 32-bit lanes. Each half holds two pixels.
            const __m128i lo = _mm_unpacklo_epi8(px, zero), hi = _mm_unpackhi_epi8(px, zero);
            auto pixel = [&](__m128i components, __m128 s) {
                // Multiplies by the reciprocal first and by 255 second, in the scalar loop's
                // order; another order could round differently and make a pixel's value depend on
                // its column.
                const __m128 v = _mm_mul_ps(_mm_cvtepi32_ps(components), s);
                return _mm_cvttps_epi32(_mm_mul_ps(v, scale));
            };
            // Each shuffle copies one pixel's reciprocal to all four lanes: 0x00 picks pixel 0,
            // 0x55 pixel 1, 0xAA pixel 2 and 0xFF pixel 3.
            const __m128i p0 = pixel(_mm_unpacklo_epi16(lo, zero), _mm_shuffle_ps(reciprocal, reciprocal, 0x00));
            const __m128i p1 = pixel(_mm_unpackhi_epi16(lo, zero), _mm_shuffle_ps(reciprocal, reciprocal, 0x55));
            const __m128i p2 = pixel(_mm_unpacklo_epi16(hi, zero), _mm_shuffle_ps(reciprocal, reciprocal, 0xAA));
            const __m128i p3 = pixel(_mm_unpackhi_epi16(hi, zero), _mm_shuffle_ps(reciprocal, reciprocal, 0xFF));
            // Saturating packs: a component over one (up to 255 × 255) becomes 255.
            __m128i result = _mm_packus_epi16(_mm_packs_epi32(p0, p1), _mm_packs_epi32(p2, p3));
            // The arithmetic above ran over the alpha byte too and made it wrong, for example 128
            // / 128 × 255 = 255, so the original alpha is put back.
            result = _mm_or_si128(_mm_andnot_si128(alphaLanes, result), _mm_and_si128(alphaLanes, px));
            const __m128i opaque = _mm_cmpeq_epi32(alpha, full), clear = _mm_cmpeq_epi32(alpha, zero);
            // Opaque pixels are taken unchanged from the source, so rounding in the reciprocal
            // cannot alter them.
            result = _mm_or_si128(_mm_and_si128(opaque, px), _mm_andnot_si128(opaque, result));
            // Pixels with alpha 0 become four zero bytes, whatever colours they carried.
            result = _mm_andnot_si128(clear, result);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), result);
        }
#endif
        // Finishes the row, or does all of it where SSE2 is missing.
        for (; x < width; ++x, src += 4, dst += 4) {
            uint8_t alpha = src[a];
            // A transparent pixel has no colour to recover, and dividing by its alpha is
            // impossible.
            if (alpha == 0) {
                std::memset(dst, 0, 4);
                continue;
            }
            dst[a] = alpha;
            if (alpha == 255) {
                for (int k = 0; k < 3; ++k) dst[c0 + k] = src[c0 + k];
                continue;
            }
            float s = kReciprocals[alpha];
            for (int k = 0; k < 3; ++k) {
                float v = float(src[c0 + k]) * s;
                // Truncates rather than rounds: a component of 64 under alpha 128 gives 0.5 × 255
                // = 127.5, stored as 127. A component larger than its alpha would exceed 255 and
                // wrap in the cast, so it is set to 255.
                dst[c0 + k] = v > 1.0f ? 255 : uint8_t(v * 255.0f);
            }
        }
    }
    return out;
}
