/*
 * Turns an image buffer in one pixel format into a new buffer in another, in host memory or as an
 * OpenGL texture. Each converter answers which formats it offers for a source format, and textures
 * are offered only when the image manager has an OpenGL context. The two create methods pack their
 * arguments into one request for the virtual convert, whose null answer means that no buffer was
 * made. The basic converter passes the request to the manager; the others get their source and a
 * new result from it and fill the result between the begin and the end of an update.
 */
#include "image/VXImageBufferConverter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <epoxy/gl.h>

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "image/VXGLPixelConversion.h"
#include "image/VXImageManager.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXImageTextureBuffer.h"
#include "image/VXPixelFormat.h"
#include "image/VXTextureProjectionPrivate.h"
#include "platform/Ks/core/KsFormat.h"
#include "platform/ZGL/ZGL.h"
#include "render/VXZGLContext.h"

KS_DEFINE_CLASS_FLAGS(VXImageBufferConverter, KsObject, nullptr, KsClass::kAbstract)
KS_REGISTER_CLASS(VXImageBufferConverter)
KS_DEFINE_CLASS(VXBasicImageBufferConverter, VXImageBufferConverter, nullptr)
KS_REGISTER_CLASS(VXBasicImageBufferConverter)
KS_DEFINE_CLASS(VXConverter_YUV422, VXImageBufferConverter, nullptr)
KS_REGISTER_CLASS(VXConverter_YUV422)
KS_DEFINE_CLASS(VXConverter_XRGB, VXImageBufferConverter, nullptr)
KS_REGISTER_CLASS(VXConverter_XRGB)
KS_DEFINE_CLASS(VXConverter_PixmorphLib, VXImageBufferConverter, nullptr)
KS_REGISTER_CLASS(VXConverter_PixmorphLib)
KS_DEFINE_CLASS(VXConverter_OpenGL, VXImageBufferConverter, nullptr)
KS_REGISTER_CLASS(VXConverter_OpenGL)

namespace {

// The key that uncachedOptions sets to -1 for buffers that serve as steps of a conversion.
const char* const kCachingModeKey = "imageManager.hint.cachingMode";

// (Y − 16, Cb − 128, Cr − 128) to R, G, B; rows R, G, B, columns Y, Cb, Cr.
constexpr float kYCbCrToRGB[2][3][3] = {
    {{1.164384f, 0.0f, 1.596027f}, {1.164384f, -0.391762f, -0.812968f}, {1.164384f, 2.017232f, 0.0f}},
    {{1.164384f, 0.0f, 1.792741f}, {1.164384f, -0.213249f, -0.532909f}, {1.164384f, 2.112402f, 0.0f}},
};
// R, G, B to Y, Cb, Cr before the offsets 16, 128, 128.
constexpr float kRGBToYCbCr[2][3][3] = {
    {{0.256788f, 0.504129f, 0.097906f}, {-0.148223f, -0.290993f, 0.439216f}, {0.439216f, -0.367788f, -0.071427f}},
    {{0.182586f, 0.614231f, 0.062007f}, {-0.100644f, -0.338572f, 0.439216f}, {0.439216f, -0.398942f, -0.040274f}},
};

// The coefficients in 13-bit fixed point, rounded half away from zero; computed at compile time,
// so that nothing runs when the library is loaded.
struct FixedMatrix {
    // Indexed by matrix (0 for the 601 format, 1 for 709, as matrixIndexOf answers), then by R, G,
    // B, then by Y, Cb, Cr. Every value fits a signed 16-bit word, the largest being 17305, and
    // FixedConstants relies on that when it packs two of them into one lane.
    int32_t c[2][3][3] = {};
    constexpr FixedMatrix() {
        for (int m = 0; m < 2; ++m)
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) {
                    // One is 8192 here: 1.164384 becomes 9538.63 and is stored as 9539.
                    const double scaled = double(kYCbCrToRGB[m][i][j]) * 8192;
                    // The cast cuts towards zero, so the half has to carry the sign of the value:
                    // -6659.83 minus 0.5 is -6660.33 and gives -6660, where adding the half would
                    // give -6659.
                    c[m][i][j] = int32_t(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
                }
    }
};
constexpr FixedMatrix kFixed;

// Takes a long so that the clamp sees the full value before it is narrowed: 300 gives 255 and -5
// gives 0, where a bare cast of 300 would wrap to 44.
inline uint8_t clampByte(long v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }
inline uint8_t roundByte(float v) { return clampByte(std::lround(v)); }

// Writes one opaque pixel, either as the bytes A, R, G, B or as B, G, R, A. The X formats get 255
// in their unused byte too, so they share this code with the alpha formats.
inline void storePixel(uint8_t* d, uint8_t r, uint8_t g, uint8_t b, bool argb) {
    if (argb) {
        d[0] = 255, d[1] = r, d[2] = g, d[3] = b;
    } else {
        d[0] = b, d[1] = g, d[2] = r, d[3] = 255;
    }
}

// Anything but the 601 format gets 1, also a format that is not 4:2:2, so callers pass the 4:2:2
// side of a conversion, never its RGB side.
int matrixIndexOf(const VXPixelFormat* f) { return f == VXPixelFormat::pixelFormat422YpCbCr8_601() ? 0 : 1; }
bool is422(const VXPixelFormat* f) {
    return f == VXPixelFormat::pixelFormat422YpCbCr8_601() || f == VXPixelFormat::pixelFormat422YpCbCr8_709();
}
// ARGB and XRGB have the same byte order; this picks the argb form of the row kernels.
bool isARGBLayout(const VXPixelFormat* f) {
    return f == VXPixelFormat::pixelFormatARGB8() || f == VXPixelFormat::pixelFormatXRGB8();
}
// The 32-bit layouts that the 4:2:2 kernels can read and write. Formats with R in the first byte
// are not among them.
bool isRGB32(const VXPixelFormat* f) {
    return isARGBLayout(f) || f == VXPixelFormat::pixelFormatBGRA8() || f == VXPixelFormat::pixelFormatBGRX8();
}

// The stride is tested along with the address, so that all rows of an image that start in the same
// column get the same answer and hence the same arithmetic.
bool aligned16(const void* p, uint64_t rowBytes) {
    return reinterpret_cast<uintptr_t>(p) % 16 == 0 && rowBytes % 16 == 0;
}

// The source as a pixel buffer: itself, or the manager's copy of the rectangle (whose origin then
// becomes (0, 0)).
Ref<VXImagePixelBuffer> pixelSource(VXImageManager* manager, VXImageBuffer* source, DyRect& rect,
                                    const KsDictionary* options) {
    // The buffer itself is handed back with the rectangle untouched, so the caller still has to
    // apply the origin; after the copy below the same arithmetic works with an origin of zero.
    if (auto* pixels = ksCast<VXImagePixelBuffer>(source)) return Ref<VXImagePixelBuffer>(pixels);
    Ref<VXImagePixelBuffer> made = manager->_createPixelBufferFromImageBuffer(source, rect, true, 0, options);
    rect.origin = {0, 0};
    return made;
}

// The source as a texture of the thread's context: itself, or the manager's upload of all of it to
// a rectangle texture.
Ref<VXImageTextureBuffer> textureSource(VXImageManager* manager, VXImageBuffer* source, VXZGLContext* context,
                                        const KsDictionary* options) {
    // A texture that is not valid on this context is treated like any other buffer and goes
    // through the manager.
    auto* texture = ksCast<VXImageTextureBuffer>(source);
    if (texture && texture->isValidOnContext(context)) return Ref<VXImageTextureBuffer>(texture);
    // The whole source is taken, not the requested rectangle, so that the rectangle's origin keeps
    // its meaning when drawReplacing moves by it.
    return manager->_createTextureBufferFromImageBuffer(source, GL_TEXTURE_RECTANGLE_ARB, source->boundsRect(), false,
                                                        0, options);
}

// Draws `source` over its own bounds into the texture being rendered (`drawing`, `width` ×
// `height`, y running downwards) with the texture environment set to replace, after moving by
// minus `origin` and applying `transformation` when given. Matrices and modes are put back.
void drawReplacing(VXZGLContext* drawing, VXImageTextureBuffer* source, uint64_t width, uint64_t height, DyPoint origin,
                   const VXAffineTransform* transformation) {
    // The lock is held over the whole change of state, the draw and the restoring, since all of
    // them act on the same context's current state.
    ZGLContextObj d = drawing->ZGLContext();
    ZGLLockContext(d);
    GLint envMode = 0;
    const int32_t mode = detail::VXPushTextureProjection(double(width), double(height));
    // OpenGL applies the last multiplied matrix to a vertex first, so a point goes through the
    // transformation and is moved afterwards. With origin (10, 20) and no transformation, source
    // point (10, 20) lands on (0, 0).
    if (origin.x != 0 || origin.y != 0) glTranslated(-origin.x, -origin.y, 0);
    if (transformation) {
        const VXAffineTransform& t = *transformation;
        // OpenGL reads the array by columns, which gives x' = m11 x + m21 y + tX and y' = m12 x +
        // m22 y + tY.
        const GLdouble matrix[16] = {t.m11, t.m12, 0, 0, t.m21, t.m22, 0, 0, 0, 0, 1, 0, t.tX, t.tY, 0, 1};
        glMultMatrixd(matrix);
    }
    // The environment mode belongs to a texture unit, so the unit is selected before the mode is
    // read and changed.
    glActiveTexture(GL_TEXTURE0);
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &envMode);
    // With replace the texel's colour is taken as it is; the modulate mode would multiply it by
    // the current colour.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    source->drawTextureWithContext(drawing, source->boundsRect());
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, envMode);
    detail::VXPopTextureProjection(mode);
    ZGLUnlockContext(d);
}

}  // namespace

// Base

VXImageBufferConverter::VXImageBufferConverter(VXImageManager* manager) : manager_(manager) {
    // The converters use imageManager() without a null test and rest on this check.
    if (!manager)
        GFThrowException(this, "initWithImageManager:", KsGenericException, "Argument \"%s\" cannot be null",
                         "manager");
}
VXImageBufferConverter::~VXImageBufferConverter() = default;

// An empty list offers nothing, so a converter that makes just one kind of buffer can leave the
// other list at this answer.
std::vector<VXPixelFormat*> VXImageBufferConverter::supportedPixelBufferFormatsForFormat(VXPixelFormat*) const {
    return {};
}
std::vector<VXPixelFormat*> VXImageBufferConverter::supportedTextureBufferFormatsForFormat(VXPixelFormat*) const {
    return {};
}
Ref<VXImagePixelBuffer> VXImageBufferConverter::createPixelBufferFromImageBuffer(
    VXImageBuffer* source, VXPixelFormat* format, const VXAffineTransform* transformation, const DyRect& bounds,
    DyColorSpace* colorSpace, const KsDictionary* options) {
    // The false and the 0 ask for a pixel buffer and give no texture target. The values follow the
    // field order of the request, so a field added in the middle of that type shifts them here and
    // in the texture form below.
    return ksCast<VXImagePixelBuffer>(convert({source, format, false, 0, transformation, bounds, colorSpace, options}));
}
Ref<VXImageTextureBuffer> VXImageBufferConverter::createTextureBufferFromImageBuffer(
    VXImageBuffer* source, VXPixelFormat* format, uint32_t target, const VXAffineTransform* transformation,
    const DyRect& bounds, DyColorSpace* colorSpace, const KsDictionary* options) {
    return ksCast<VXImageTextureBuffer>(
        convert({source, format, true, target, transformation, bounds, colorSpace, options}));
}
// The base converts nothing; null is also how the subclasses refuse a request.
Ref<VXImageBuffer> VXImageBufferConverter::convert(const VXImageBufferConversion&) { return nullptr; }
std::string VXImageBufferConverter::description() const {
    return KsFormat("<%@ = %p>", className(), static_cast<const void*>(this));
}

// Basic

Ref<VXBasicImageBufferConverter> VXBasicImageBufferConverter::make(VXImageManager* manager) {
    return Ref<VXBasicImageBufferConverter>::adopt(new VXBasicImageBufferConverter(manager));
}
VXBasicImageBufferConverter::~VXBasicImageBufferConverter() = default;

// Works on a copy of the given options, and null options give a dictionary with this one entry.
// The 4:2:2 texture path uses it too, for its intermediate upload.
KsDictionary VXBasicImageBufferConverter::uncachedOptions(const KsDictionary* options) {
    KsDictionary copy = options ? *options : KsDictionary();
    copy.set(kCachingModeKey, KsValue(-1));
    return copy;
}

// The source's own format is the single one offered, because convert copies pixels and does not
// change their format.
std::vector<VXPixelFormat*> VXBasicImageBufferConverter::supportedPixelBufferFormatsForFormat(
    VXPixelFormat* format) const {
    return {format};
}

std::vector<VXPixelFormat*> VXBasicImageBufferConverter::supportedTextureBufferFormatsForFormat(
    VXPixelFormat* format) const {
    // The context is tested first, since the next line asks for the current thread's one.
    if (!imageManager()->openGLContext()) return {};
    if (!format->isSupportedOnContext(imageManager()->openGLContextForCurrentThread())) return {};
    return {format};
}

// The requested format, transformation and colour space are not read. That matches the two lists
// above, which offer nothing but the source's format, so a caller that wants another one has to
// use another converter.
Ref<VXImageBuffer> VXBasicImageBufferConverter::convert(const VXImageBufferConversion& request) {
    KsDictionary uncached = uncachedOptions(request.options);
    if (request.texture)
        return imageManager()->_createTextureBufferFromImageBuffer(request.source, request.target, request.bounds, true,
                                                                   0, &uncached);
    return imageManager()->_createPixelBufferFromImageBuffer(request.source, request.bounds, true, 0, &uncached);
}

// 4:2:2 row kernels

void detail::VXConvert422RowToRGB32Float(const uint8_t* s, uint8_t* d, uint64_t pixels, int matrix, bool argb) {
    // A word of four bytes holds Cb, Y0, Cr, Y1 for two pixels. With Cb and Cr at 128 the colour
    // terms vanish: Y0 = 126 gives 1.164384 × 110 = 128.08, so R, G and B all become 128.
    const float(*m)[3] = kYCbCrToRGB[matrix];
    // Written as i + 1 < pixels, which copes with 0 and leaves an odd last pixel unwritten: of 5
    // pixels, 0 to 3 are stored.
    for (uint64_t i = 0; i + 1 < pixels; i += 2, s += 4, d += 8) {
        float b = float(s[0]) - 128, r = float(s[2]) - 128;
        // Here cr, cg and cb are the chroma shares of red, green and blue, not samples. They are
        // worked out once because both pixels of the pair use them.
        float cr = m[0][1] * b + m[0][2] * r, cg = m[1][1] * b + m[1][2] * r, cb = m[2][1] * b + m[2][2] * r;
        for (int k = 0; k < 2; ++k) {
            float y = float(s[1 + 2 * k]) - 16;
            storePixel(d + 4 * k, roundByte(m[0][0] * y + cr), roundByte(m[1][0] * y + cg), roundByte(m[2][0] * y + cb),
                       argb);
        }
    }
}

namespace {

// The fixed rule for one pair of pixels.
inline void fixedPair(const int32_t (*c)[3], const uint8_t* s, uint8_t* d, bool argb) {
    // Bit 12 is the half of the 13-bit fraction, so adding it rounds to the nearest: a sum of
    // 12288, which stands for 1.5, gives 1 + 1 = 2, and 4095 gives 0 + 0 = 0. The vector forms get
    // the same value by adding 4096 before the shift.
    auto component = [](int32_t sum) { return clampByte((sum >> 13) + ((sum >> 12) & 1)); };
    int32_t b = int32_t(s[0]) - 128, r = int32_t(s[2]) - 128;
    int32_t cr = c[0][1] * b + c[0][2] * r, cg = c[1][1] * b + c[1][2] * r, cb = c[2][1] * b + c[2][2] * r;
    for (int k = 0; k < 2; ++k) {
        // The offset of 16 is taken off before multiplying, while the vector forms fold it into
        // their constants; the sums are the same integers.
        int32_t y = int32_t(s[1 + 2 * k]) - 16;
        storePixel(d + 4 * k, component(c[0][0] * y + cr), component(c[1][0] * y + cg), component(c[2][0] * y + cb),
                   argb);
    }
}

// The vector forms work on pairs of pixels: each 32-bit lane holds one 4:2:2 word, whose 16-bit
// halves are (Cb, Y0) and (Cr, Y1). The samples are taken times 8 (Cb, Cr in one lane, Y0, Y1 in
// another), so that one multiply-add per component gives 8 × (cCb × Cb + cCr × Cr) for the pair
// and two more 8 × cY × Y for its even and odd pixel (cY is the same for R, G and B). With the
// offsets of Y, Cb and Cr and the 4096 of the rounding folded into one constant per component,
// each lane then holds 8 × (sum + 4096), whose upper 16 bits are (sum + 4096) >> 13: the fixed
// rule's shift plus bit 12. The upper halves of an even and an odd lane make the pair's two
// words in pixel order, and the saturating pack to bytes is the clamp.
struct FixedConstants {
    // The values that the vector loops repeat in every 32-bit lane. The offset and the chroma pair
    // exist per component; the luma factors are shared by all three.
    int32_t chroma[3] = {}, offset[3] = {}, lumaEven = 0, lumaOdd = 0;
    constexpr explicit FixedConstants(const int32_t (*c)[3]) {
        for (int k = 0; k < 3; ++k) {
            // The Cb factor sits in the low half and the Cr factor in the high half, as in the
            // sample lanes. The mask keeps a negative Cb factor's sign bits out of the Cr half:
            // for green in 601, -3209 becomes 0xF377 and -6660 fills the top, giving 0xE5FCF377.
            chroma[k] = (c[k][1] & 0xFFFF) | (c[k][2] << 16);
            // Takes the offsets 16, 128 and 128 off in advance, so the loops can multiply raw
            // samples. For red in 601 this is 8 × (4096 - 152624 - 0 - 1673600) = -14577024.
            offset[k] = 8 * (4096 - 16 * c[k][0] - 128 * c[k][1] - 128 * c[k][2]);
        }
        // With one half set to zero, the multiply-add over (Y0, Y1) yields the product of Y0 alone
        // here and that of Y1 alone with lumaOdd.
        lumaEven = c[0][0] & 0xFFFF;
        lumaOdd = c[0][0] << 16;
    }
};
constexpr FixedConstants kFixedConstants[2] = {FixedConstants(kFixed.c[0]), FixedConstants(kFixed.c[1])};

#if defined(__SSE2__)
// The constants spread over whole registers, built once per row so that the loop over fixedEight
// does not repeat the work.
struct FixedVectors128 {
    __m128i chroma[3], offset[3], lumaEven, lumaOdd;
    explicit FixedVectors128(const FixedConstants& k) {
        for (int i = 0; i < 3; ++i) chroma[i] = _mm_set1_epi32(k.chroma[i]), offset[i] = _mm_set1_epi32(k.offset[i]);
        lumaEven = _mm_set1_epi32(k.lumaEven);
        lumaOdd = _mm_set1_epi32(k.lumaOdd);
    }
};

// One component of eight pixels as 16-bit words in pixel order.
inline __m128i component128(__m128i cbcr, __m128i chroma, __m128i offset, __m128i even, __m128i odd) {
    // The samples are at most 8 × 255 = 2040 and the factors fit 16 signed bits, so the sums stay
    // far from the limits of 32 bits.
    __m128i sum = _mm_add_epi32(_mm_madd_epi16(cbcr, chroma), offset);
    __m128i e = _mm_add_epi32(even, sum), o = _mm_add_epi32(odd, sum);
    // The even pixel's upper half is shifted down and the odd pixel's stays in place, which puts
    // the two results side by side in memory order. The shift fills with zeros, but the word is
    // later read as signed 16 bits, so a negative value still clamps to 0.
    return _mm_or_si128(_mm_srli_epi32(e, 16), _mm_and_si128(o, _mm_set1_epi32(int32_t(0xFFFF0000u))));
}

// Eight pixels from 16 bytes of 4:2:2 to 32 bytes of 32-bit RGB.
inline void fixedEight(const FixedVectors128& k, const uint8_t* s, uint8_t* d, bool argb) {
    // 0x07F8 is 255 × 8, the bits a sample can occupy after being multiplied by 8.
    const __m128i samples = _mm_set1_epi16(0x07F8), opaque = _mm_set1_epi16(0x00FF);
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    // In a 16-bit word the chroma is the low byte and the luma the high one. Shifting and masking
    // isolates either, already times 8: 0x7E80 gives 0x0400 = 8 × 128 for the chroma and, on the
    // next line, 0x03F0 = 8 × 126 for the luma.
    __m128i cbcr = _mm_and_si128(_mm_slli_epi16(v, 3), samples);
    __m128i y = _mm_and_si128(_mm_srli_epi16(v, 5), samples);
    __m128i even = _mm_madd_epi16(y, k.lumaEven), odd = _mm_madd_epi16(y, k.lumaOdd);
    const __m128i R = component128(cbcr, k.chroma[0], k.offset[0], even, odd);
    const __m128i G = component128(cbcr, k.chroma[1], k.offset[1], even, odd);
    const __m128i B = component128(cbcr, k.chroma[2], k.offset[2], even, odd);
    // First and third bytes of each pixel in p, second and fourth in q.
    __m128i p = argb ? _mm_packus_epi16(opaque, G) : _mm_packus_epi16(B, R);
    __m128i q = argb ? _mm_packus_epi16(R, B) : _mm_packus_epi16(G, opaque);
    // Interleaving bytes gives B, G pairs in one register and R, A pairs in the other, or A, R and
    // G, B for the argb form. Interleaving those as 16-bit units below completes the pixels, four
    // to a store.
    __m128i first = _mm_unpacklo_epi8(p, q), second = _mm_unpackhi_epi8(p, q);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi16(first, second));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), _mm_unpackhi_epi16(first, second));
}
#endif

#if defined(__x86_64__)
// The target attribute admits these instructions in a build for plain x86-64, so the code may run
// only after hasAVX2 has answered true.
__attribute__((target("avx2"))) inline __m256i component256(__m256i cbcr, __m256i chroma, __m256i offset, __m256i even,
                                                            __m256i odd) {
    __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(cbcr, chroma), offset);
    // The mask 0xAA takes every second 16-bit word, the upper half of each lane, from the odd
    // sums. It does in one step what the mask and the or do in component128.
    return _mm256_blend_epi16(_mm256_srli_epi32(_mm256_add_epi32(even, sum), 16), _mm256_add_epi32(odd, sum), 0xAA);
}

// The same on sixteen pixels with AVX2, each 128-bit lane holding eight as above; answers how
// many pixels it did.
template <bool argb>
__attribute__((target("avx2"))) uint64_t fixedRows256(const FixedConstants& k, const uint8_t* s, uint8_t* d,
                                                      uint64_t pixels) {
    const __m256i samples = _mm256_set1_epi16(0x07F8), opaque = _mm256_set1_epi16(0x00FF);
    const __m256i chromaR = _mm256_set1_epi32(k.chroma[0]), chromaG = _mm256_set1_epi32(k.chroma[1]);
    const __m256i chromaB = _mm256_set1_epi32(k.chroma[2]);
    const __m256i offsetR = _mm256_set1_epi32(k.offset[0]), offsetG = _mm256_set1_epi32(k.offset[1]);
    const __m256i offsetB = _mm256_set1_epi32(k.offset[2]);
    const __m256i lumaEven = _mm256_set1_epi32(k.lumaEven), lumaOdd = _mm256_set1_epi32(k.lumaOdd);
    uint64_t i = 0;
    // Runs while a full sixteen pixels are left, so it neither reads nor writes past the row; the
    // caller goes on from the answered count.
    for (; i + 16 <= pixels; i += 16, s += 32, d += 64) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
        __m256i cbcr = _mm256_and_si256(_mm256_slli_epi16(v, 3), samples);
        __m256i y = _mm256_and_si256(_mm256_srli_epi16(v, 5), samples);
        __m256i even = _mm256_madd_epi16(y, lumaEven), odd = _mm256_madd_epi16(y, lumaOdd);
        const __m256i R = component256(cbcr, chromaR, offsetR, even, odd);
        const __m256i G = component256(cbcr, chromaG, offsetG, even, odd);
        const __m256i B = component256(cbcr, chromaB, offsetB, even, odd);
        __m256i p = argb ? _mm256_packus_epi16(opaque, G) : _mm256_packus_epi16(B, R);
        __m256i q = argb ? _mm256_packus_epi16(R, B) : _mm256_packus_epi16(G, opaque);
        __m256i first = _mm256_unpacklo_epi8(p, q), second = _mm256_unpackhi_epi8(p, q);
        __m256i lo = _mm256_unpacklo_epi16(first, second), hi = _mm256_unpackhi_epi16(first, second);
        // lo holds pixels 0-3 and 8-11, hi 4-7 and 12-15.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_permute2x128_si256(lo, hi, 0x20));
        // 0x31 joins the upper lanes of both registers, pixels 8 to 15, where 0x20 above joined
        // the lower ones, pixels 0 to 7.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32), _mm256_permute2x128_si256(lo, hi, 0x31));
    }
    return i;
}

// The processor is asked on the first call and the answer kept; the initialisation of a local
// static is guarded against concurrent first calls.
bool hasAVX2() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}
#endif

}  // namespace

void detail::VXConvert422RowToRGB32Fixed(const uint8_t* s, uint8_t* d, uint64_t pixels, int matrix, bool argb) {
    // Three loops share one row, each starting where the one before stopped: with AVX2, 46 pixels
    // are done as 32, then 8, then 6 in pairs. They compute the same integers, so the bytes do not
    // depend on the processor.
    const int32_t(*c)[3] = kFixed.c[matrix];
    uint64_t i = 0;
#if defined(__SSE2__) || defined(__x86_64__)
    const FixedConstants& constants = kFixedConstants[matrix];
#endif
#if defined(__x86_64__)
    if (hasAVX2()) {
        i = argb ? fixedRows256<true>(constants, s, d, pixels) : fixedRows256<false>(constants, s, d, pixels);
        // Two source bytes and four destination bytes belong to a pixel. Both pointers must move
        // along with i, because the loops below index from them and not from the start of the row.
        s += i * 2;
        d += i * 4;
    }
#endif
#if defined(__SSE2__)
    const FixedVectors128 vectors(constants);
    for (; i + 8 <= pixels; i += 8, s += 16, d += 32) fixedEight(vectors, s, d, argb);
#endif
    // Takes what the vector loops left, or the whole row in a build without them; an odd last
    // pixel stays unwritten, as in the float form.
    for (; i + 1 < pixels; i += 2, s += 4, d += 8) fixedPair(c, s, d, argb);
}

void detail::VXConvert422RowToRGB32(const uint8_t* source, uint64_t sourceRowBytes, uint8_t* destination,
                                    uint64_t destinationRowBytes, uint64_t pixels, int matrix, bool argb) {
    // The alignment chooses the arithmetic and does not protect the loads, which accept any
    // address. An aligned row of 44 pixels gets 40 by the fixed rule and 4 by the float rule,
    // while an unaligned row is float throughout. The two rules can round differently, so changing
    // this test can change output bytes.
    uint64_t fixed = 0;
    if (aligned16(source, sourceRowBytes) && aligned16(destination, destinationRowBytes)) {
        fixed = pixels / 8 * 8;
        VXConvert422RowToRGB32Fixed(source, destination, fixed, matrix, argb);
    }
    // When the fixed rule did the whole row this call gets 0 pixels and writes nothing.
    VXConvert422RowToRGB32Float(source + fixed * 2, destination + fixed * 4, pixels - fixed, matrix, argb);
}

void detail::VXConvertRGB32RowTo422(const uint8_t* s, uint8_t* d, uint64_t pixels, int matrix, bool argb) {
    const float(*m)[3] = kRGBToYCbCr[matrix];
    // The byte positions of R, G and B in a pixel. The alpha byte is not read, so translucency is
    // lost on the way to 4:2:2.
    const int ri = argb ? 1 : 2, gi = argb ? 2 : 1, bi = argb ? 3 : 0;
    for (uint64_t i = 0; i + 1 < pixels; i += 2, s += 8, d += 4) {
        float r0 = s[ri], g0 = s[gi], b0 = s[bi], r1 = s[4 + ri], g1 = s[4 + gi], b1 = s[4 + bi];
        float y0 = m[0][0] * r0 + m[0][1] * g0 + m[0][2] * b0 + 16;
        float y1 = m[0][0] * r1 + m[0][1] * g1 + m[0][2] * b1 + 16;
        // The pair shares one chroma sample, taken from the mean of its two pixels, hence the 0.5.
        // Two white pixels in 601 give 255 × 0.858823 + 16 = 235 for each Y and 128 for Cb and Cr.
        float cb = 0.5f * (m[1][0] * (r0 + r1) + m[1][1] * (g0 + g1) + m[1][2] * (b0 + b1)) + 128;
        float cr = 0.5f * (m[2][0] * (r0 + r1) + m[2][1] * (g0 + g1) + m[2][2] * (b0 + b1)) + 128;
        d[0] = roundByte(cb), d[1] = roundByte(y0), d[2] = roundByte(cr), d[3] = roundByte(y1);
    }
}

// YUV422

Ref<VXConverter_YUV422> VXConverter_YUV422::make(VXImageManager* manager) {
    return Ref<VXConverter_YUV422>::adopt(new VXConverter_YUV422(manager));
}
VXConverter_YUV422::~VXConverter_YUV422() {
    // With shader_ at 0 no program was made, and without a context there is nothing to delete it
    // through.
    if (!shader_ || !imageManager()->openGLContext()) return;
    // A destructor does not let exceptions out: one that left here would end the process.
    try {
        VXZGLContext* context = imageManager()->openGLContextForCurrentThread();
        ZGLLockContext(context->ZGLContext());
        GLuint name = shader_;
        glDeleteProgramsARB(1, &name);
        ZGLUnlockContext(context->ZGLContext());
    } catch (const std::exception&) {
        // Teardown never raises: the program goes with its share group.
    }
}

namespace {

// Per fragment: the texel holds (R, G, B, A) = (Cr, Y0, Cb, Y1); Y is Y1 on odd columns.
const char* const kYCbCrProgram =
    "!!ARBfp1.0\n"
    "PARAM r = program.local[0];\n"
    "PARAM g = program.local[1];\n"
    "PARAM b = program.local[2];\n"
    "PARAM off = {0.06274509804, 0.50196078431, 0.50196078431, 0};\n"
    "TEMP t, f, yuv;\n"
    "TEX t, fragment.texcoord[0], texture[0], RECT;\n"
    "MUL f.x, fragment.position.x, 0.5;\n"
    "FRC f.x, f.x;\n"
    "SGE f.x, f.x, 0.5;\n"
    "LRP yuv.x, f.x, t.w, t.y;\n"
    "MOV yuv.y, t.z;\n"
    "MOV yuv.z, t.x;\n"
    "SUB yuv, yuv, off;\n"
    "DP3 result.color.x, yuv, r;\n"
    "DP3 result.color.y, yuv, g;\n"
    "DP3 result.color.z, yuv, b;\n"
    "MOV result.color.w, 1;\n"
    "END\n";

}  // namespace

std::vector<VXPixelFormat*> VXConverter_YUV422::supportedTextureBufferFormatsForFormat(VXPixelFormat* format) const {
    if (!is422(format) || !imageManager()->openGLContext()) return {};
    // 709 needs the fragment program, which is loaded with that matrix. 601 is offered without one
    // as well, because convertTexture then relabels the texture instead of computing colours.
    if (format != VXPixelFormat::pixelFormat422YpCbCr8_601() &&
        !imageManager()->openGLContextForCurrentThread()->isProgrammable())
        return {};
    return {VXPixelFormat::pixelFormatBGRX8(), VXPixelFormat::pixelFormatBGRA8()};
}

// Puts the same OpenGL texture under another pixel format without touching its pixels. The wrapper
// holds a reference to the original buffer, which keeps the texture name alive for as long as the
// wrapper is used.
Ref<VXImageTextureBuffer> detail::VXRelabelTextureBuffer(VXImageManager* manager, VXImageTextureBuffer* texture,
                                                         VXPixelFormat* format, uint32_t target, const DyRect& bounds,
                                                         const KsDictionary* options) {
    if (!manager || !texture || !format || !manager->openGLContext()) return nullptr;
    // A wrapper needs a texture name and a size to describe, so a name of 0 or an empty texture is
    // refused with null before anything is retained.
    if (!format->hasCompatibility(kVXPixelFormatCompatibility_OpenGL) || !texture->name() || !texture->pixelsWide() ||
        !texture->pixelsHigh())
        return nullptr;
    VXZGLContext* context = manager->openGLContextForCurrentThread();
    texture->retain();  // released by the wrapper's release callback
    Ref<VXImageTextureBuffer> wrapper = VXImageTextureBuffer::makeWithTextureName(
        texture->name(), &ImageBufferBackingReleaseCallback, static_cast<KsObject*>(texture), context, format,
        texture->target(), texture->pixelsWide(), texture->pixelsHigh(), texture->levels(), texture->isFlipped(),
        texture->colorSpace(), options);
    // An empty rectangle stands for the whole texture, and a target of 0 for the texture's own.
    DyRect rect = DyRectStandardize(bounds);
    if (DyRectIsEmpty(rect)) rect = wrapper->boundsRect();
    if (!target) target = wrapper->target();
    // The wrapper itself is enough when all of the texture is wanted on the same target. Otherwise
    // the manager makes a further buffer from it, with the new format already in place.
    if (DyRectEqualToRect(rect, wrapper->boundsRect()) && target == wrapper->target()) return wrapper;
    return manager->createTextureBufferFromImageBuffer(wrapper.get(), target, rect, options);
}

namespace {

// A 4:2:2 pixel buffer of 32-bit RGB, or the other way round, widened to even positions for the
// conversion and cut back to the rectangle.
Ref<VXImagePixelBuffer> yuvPixels(VXImageManager* manager, const VXImageBufferConversion& request) {
    // Standardised before pixelSource, which takes the rectangle by reference and sets its origin
    // to zero when it had to make a copy.
    DyRect rect = DyRectStandardize(request.bounds);
    Ref<VXImagePixelBuffer> source = pixelSource(manager, request.source, rect, request.options);
    if (!source || !request.format) return nullptr;
    VXPixelFormat* from = source->pixelFormat();
    // Exactly one side has to be 4:2:2. Two 4:2:2 formats or two RGB formats make both flags false
    // and are refused.
    bool toRGB = is422(from) && isRGB32(request.format), to422 = isRGB32(from) && is422(request.format);
    if (!toRGB && !to422) return nullptr;

    // Work in memory rows: the rectangle's first row in memory and its height.
    const auto sourceHeight = int64_t(source->pixelsHigh()), sourceWidth = int64_t(source->pixelsWide());
    // The origin is rounded down and the size cut to whole pixels: origin 2.7 with size 5.9
    // becomes column 2 and width 5.
    auto x = int64_t(std::floor(rect.origin.x)), w = int64_t(rect.size.width), h = int64_t(rect.size.height);
    int64_t y = int64_t(std::floor(rect.origin.y));
    // An image that is not flipped has its highest y in the first memory row. With a height of 10,
    // y = 2 and h = 3, the rectangle covers memory rows 5 to 7; in a flipped image it would cover
    // rows 2 to 4.
    int64_t row = source->isFlipped() ? y : sourceHeight - y - h;
    if (w <= 0 || h <= 0) return nullptr;
    // Widened to even positions and sizes, then cut to the source.
    int64_t wx = x - (x & 1), wr = row - (row & 1);
    // The columns added on the left count towards the width before it is rounded up to even: x = 3
    // and w = 4 give wx = 2 and ww = 5, then 6, so columns 2 to 7 are converted. Starting on an
    // odd column would read luma and chroma from the wrong bytes.
    int64_t ww = w + (x - wx), wh = h + (row - wr);
    ww += ww & 1, wh += wh & 1;
    // Cutting comes after widening, so that the widening cannot reach outside the source's memory.
    // The left edge stays even, being either wx or 0.
    int64_t x0 = std::max<int64_t>(wx, 0), r0 = std::max<int64_t>(wr, 0);
    int64_t x1 = std::min(wx + ww, sourceWidth), r1 = std::min(wr + wh, sourceHeight);
    // Null when the rectangle lies wholly beside the source.
    if (x1 - x0 <= 0 || r1 - r0 <= 0) return nullptr;
    auto width = uint64_t(x1 - x0), height = uint64_t(r1 - r0);

    Ref<VXImagePixelBuffer> result =
        manager->createPixelBufferWithFormat(request.format, width, height, request.options);
    // The result takes over the source's row order, which lets the loop below pair memory rows one
    // to one. The colour space is the source's as well; the requested one is not read here.
    if (!result || !result->beginUpdatePixels(source->isFlipped(), source->colorSpace())) return nullptr;
    // The matrix comes from the 4:2:2 side and the byte order from the RGB side, whichever of them
    // is the source.
    const int matrix = matrixIndexOf(toRGB ? from : request.format);
    const bool argb = isARGBLayout(toRGB ? request.format : from);
    for (uint64_t i = 0; i < height; ++i) {
        // The source is read from row r0 and column x0, the result written from its first row and
        // column. Since x0 is part of the address, it also has a say in whether the row counts as
        // aligned.
        auto* s = static_cast<const uint8_t*>(source->baseAddressForSkippedRows(uint64_t(r0) + i, uint64_t(x0)));
        auto* d = static_cast<uint8_t*>(result->baseAddressForSkippedRows(i, 0));
        if (toRGB)
            detail::VXConvert422RowToRGB32(s, source->bytesPerRow(), d, result->bytesPerRow(), width, matrix, argb);
        else
            detail::VXConvertRGB32RowTo422(s, d, width, matrix, argb);
    }
    result->endUpdatePixels();
    // Nothing was added or cut off, so the converted buffer is the requested rectangle and the
    // copy below is spared.
    if (x0 == x && r0 == row && int64_t(width) == w && int64_t(height) == h) return result;

    // The requested rectangle relative to the converted one, back in image coordinates.
    int64_t relativeRow = row - r0;
    // The opposite of the step from y to row: with a converted height of 6, relativeRow 1 and h =
    // 4, an unflipped result has the rectangle at y = 6 - 1 - 4 = 1.
    double imageY = result->isFlipped() ? double(relativeRow) : double(int64_t(height) - relativeRow - h);
    return manager->createPixelBufferFromPixelBuffer(result.get(), DyRectMake(double(x - x0), imageY, w, h), false,
                                                     request.options);
}

}  // namespace

Ref<VXImageBuffer> VXConverter_YUV422::convert(const VXImageBufferConversion& request) {
    if (request.texture) return convertTexture(request);
    return yuvPixels(imageManager(), request);
}

// Works in one of two ways: by relabelling an existing or uploaded texture, or by drawing the
// 4:2:2 words through a fragment program into a new texture and cutting that to the requested
// rectangle.
Ref<VXImageTextureBuffer> VXConverter_YUV422::convertTexture(const VXImageBufferConversion& request) {
    VXImageManager* m = imageManager();
    if (!request.source || !request.format || !is422(request.source->pixelFormat()) || !m->openGLContext())
        return nullptr;
    VXZGLContext* context = m->openGLContextForCurrentThread();
    auto* sourceTexture = ksCast<VXImageTextureBuffer>(request.source);
    // A 601 source that already is a texture is relabelled even where programs are available. A
    // 601 pixel buffer and any 709 source use the program on such a context.
    if (!context->isProgrammable() ||
        (sourceTexture && request.source->pixelFormat() == VXPixelFormat::pixelFormat422YpCbCr8_601())) {
        // Relabelling: the texture (or the manager's texture of the rectangle, which then starts
        // at (0, 0)) under the requested format.
        const uint32_t wanted = request.target ? request.target : GL_TEXTURE_RECTANGLE_ARB;
        DyRect rect = DyRectStandardize(request.bounds);
        Ref<VXImageTextureBuffer> texture;
        // A usable texture is wrapped whole, so the rectangle still applies to it in the
        // relabelling step.
        if (sourceTexture && sourceTexture->isValidOnContext(context)) {
            texture = Ref<VXImageTextureBuffer>(sourceTexture);
        } else {
            texture = m->createTextureBufferFromImageBuffer(request.source, wanted, rect, request.options);
            rect.origin = {0, 0};
        }
        if (!texture) return nullptr;
        return detail::VXRelabelTextureBuffer(m, texture.get(), request.format, wanted, rect, request.options);
    }
    // Widened to whole pairs of pixels and cut to the source (4:2:2 shares chroma along rows only).
    DyRect rect = DyRectStandardize(request.bounds);
    // This path stays in image coordinates throughout, since the manager and the drawing take
    // them; the row arithmetic of yuvPixels is not needed.
    auto x = int64_t(std::floor(rect.origin.x)), y = int64_t(std::floor(rect.origin.y));
    auto w = int64_t(rect.size.width), h = int64_t(rect.size.height);
    if (w <= 0 || h <= 0) return nullptr;
    // The left edge must be even for two reasons: a 4:2:2 word starts there, and the program tells
    // Y0 from Y1 by whether the column it draws is odd, counted from this edge.
    int64_t x0 = std::max<int64_t>(x - (x & 1), 0), y0 = std::max<int64_t>(y, 0);
    int64_t x1 = x + w, y1 = std::min<int64_t>(y + h, int64_t(request.source->pixelsHigh()));
    // The right edge is rounded up, then cut: x = 3 and w = 4 give x0 = 2 and x1 = 7, then 8, a
    // width of 6.
    x1 = std::min<int64_t>(x1 + (x1 & 1), int64_t(request.source->pixelsWide()));
    if (x1 - x0 <= 0 || y1 - y0 <= 0) return nullptr;
    const DyRect widened = DyRectMake(double(x0), double(y0), double(x1 - x0), double(y1 - y0));

    ZGLContextObj gl = context->ZGLContext();
    // The program is made on first use and kept for later calls. A failed load leaves shader_ at
    // 0, so the next call tries again.
    if (!shader_) {
        if (GFDebuggingLevel() & 2) GFDebug("%@: Using fragment shader for YCbCr -> RGBA conversion", this);
        ZGLLockContext(gl);
        GLuint name = 0;
        glGenProgramsARB(1, &name);
        glBindProgramARB(GL_FRAGMENT_PROGRAM_ARB, name);
        glProgramStringARB(GL_FRAGMENT_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB, GLsizei(std::strlen(kYCbCrProgram)),
                           kYCbCrProgram);
        GLenum error = glGetError();
        // Unbound before the error is looked at, so that neither outcome leaves the program bound
        // in the thread's context.
        glBindProgramARB(GL_FRAGMENT_PROGRAM_ARB, 0);
        if (error != GL_NO_ERROR) {
            glDeleteProgramsARB(1, &name);
            ZGLUnlockContext(gl);
            GFLog("OpenGL error 0x%04X (%s) in function \"%s\"", unsigned(error), "invalid program",
                  "-[VXConverter_YUV422 createTextureBufferFromImageBuffer:withFormat:target:transformation:bounds:"
                  "colorSpace:options:]");
            return nullptr;
        }
        ZGLUnlockContext(gl);
        shader_ = name;
    }

    Ref<VXImagePixelBuffer> pixels =
        m->_createPixelBufferFromImageBuffer(request.source, widened, true, 0, request.options);
    if (!pixels) return nullptr;
    // Reads the same bytes as BGRA8, so that Cb, Y0, Cr, Y1 arrive in the B, G, R and A of a
    // single texel, the order the program expects. The buffer needs no copy or swizzle before the
    // upload.
    Ref<VXImagePixelBuffer> words =
        VXImagePixelBuffer::makeWithPixelBuffer(pixels.get(), pixels->boundsRect(), VXPixelFormat::pixelFormatBGRA8());
    if (!words) return nullptr;
    // The upload serves this one draw and gets the uncached options; the result below is made with
    // the caller's own.
    KsDictionary uncached = VXBasicImageBufferConverter::uncachedOptions(request.options);
    Ref<VXImageTextureBuffer> uploaded =
        m->createTextureBufferFromPixelBuffer(words.get(), GL_TEXTURE_RECTANGLE_ARB, words->boundsRect(), &uncached);
    if (!uploaded) return nullptr;
    const auto width = uint64_t(x1 - x0), height = uint64_t(y1 - y0);
    Ref<VXImageTextureBuffer> result = m->createTextureBufferWithFormat(
        request.format, request.target ? request.target : GL_TEXTURE_RECTANGLE_ARB, width, height, request.options);
    if (!result) return nullptr;
    // The result is drawn with the upload's row order and colour space. The answered context is
    // the one to use for every OpenGL call until the rendering ends.
    VXZGLContext* drawing =
        result->beginRenderTexture(uploaded->isFlipped(), uploaded->colorSpace(), context->virtualScreen());
    if (!drawing) return nullptr;
    {
        ZGLContextObj d = drawing->ZGLContext();
        ZGLLockContext(d);
        GLint envMode = 0, bound = 0, minFilter = 0, magFilter = 0;
        const int32_t mode = detail::VXPushTextureProjection(double(width), double(height), !result->isFlipped());
        // Column 0 has its centre at 0.5, which halves to 0.25 and selects Y0; column 1 has 1.5,
        // which halves to 0.75 and selects Y1. The program has to be bound before its parameters
        // can be set below.
        glBindProgramARB(GL_FRAGMENT_PROGRAM_ARB, shader_);
        glEnable(GL_FRAGMENT_PROGRAM_ARB);
        const int matrix = matrixIndexOf(request.source->pixelFormat());
        // Local parameters stay with the program object between draws, so the matrix is loaded
        // only when it differs from the one lastColorspace_ records. Anything else that changed
        // these parameters would have to update that field too.
        if (lastColorspace_ != matrix) {
            for (int row = 0; row < 3; ++row)
                glProgramLocalParameter4fARB(GL_FRAGMENT_PROGRAM_ARB, GLuint(row), kYCbCrToRGB[matrix][row][0],
                                             kYCbCrToRGB[matrix][row][1], kYCbCrToRGB[matrix][row][2], 0);
            lastColorspace_ = matrix;
        }
        glActiveTexture(GL_TEXTURE0);
        glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &envMode);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        const uint32_t st = uploaded->target();
        // Remembers the texture bound to this target, because the filters can be read and set only
        // on a bound texture.
        glGetIntegerv(ParameterNameFromTextureTarget(st), &bound);
        glBindTexture(st, uploaded->name());
        glGetTexParameteriv(st, GL_TEXTURE_MIN_FILTER, &minFilter);
        glGetTexParameteriv(st, GL_TEXTURE_MAG_FILTER, &magFilter);
        // A texel packs two lumas with their chroma, so linear filtering would mix the samples of
        // neighbouring pairs and spoil the choice between Y0 and Y1.
        glTexParameteri(st, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(st, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        // The filters are kept by the texture object, so the earlier binding can return before the
        // draw.
        glBindTexture(st, GLuint(bound));
        uploaded->drawTextureWithContext(drawing, DyRectMake(0, 0, double(width), double(height)));
        // Bound once more just to give the texture its own filters back, then the earlier binding
        // is restored.
        glBindTexture(st, uploaded->name());
        glTexParameteri(st, GL_TEXTURE_MIN_FILTER, minFilter);
        glTexParameteri(st, GL_TEXTURE_MAG_FILTER, magFilter);
        glBindTexture(st, GLuint(bound));
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, envMode);
        // While the program is enabled it takes the place of the texture environment, so it is
        // switched off before other drawing uses this context.
        glDisable(GL_FRAGMENT_PROGRAM_ARB);
        glBindProgramARB(GL_FRAGMENT_PROGRAM_ARB, 0);
        detail::VXPopTextureProjection(mode);
        ZGLUnlockContext(d);
    }
    result->endRenderTexture();
    // As in yuvPixels, a rectangle that needed no widening or cutting is returned as drawn;
    // otherwise the extra columns are trimmed by a copy between textures.
    if (x0 == x && y0 == y && int64_t(width) == w && int64_t(height) == h) return result;
    return m->createTextureBufferFromTextureBuffer(result.get(), result->target(),
                                                   DyRectMake(double(x - x0), double(y - y0), double(w), double(h)),
                                                   false, request.options);
}

// Pixel buffers convert both ways, while the texture list takes only 4:2:2 sources. The formats
// here have to stay within is422 and isRGB32, or yuvPixels would refuse a format that was offered.
std::vector<VXPixelFormat*> VXConverter_YUV422::supportedPixelBufferFormatsForFormat(VXPixelFormat* format) const {
    using F = VXPixelFormat;
    if (is422(format))
        return {F::pixelFormatXRGB8(), F::pixelFormatBGRX8(), F::pixelFormatARGB8(), F::pixelFormatBGRA8()};
    if (isRGB32(format)) return {F::pixelFormat422YpCbCr8_601(), F::pixelFormat422YpCbCr8_709()};
    return {};
}

// XRGB

Ref<VXConverter_XRGB> VXConverter_XRGB::make(VXImageManager* manager) {
    return Ref<VXConverter_XRGB>::adopt(new VXConverter_XRGB(manager));
}
VXConverter_XRGB::~VXConverter_XRGB() = default;

// The byte order is kept and just the unused byte turns into alpha, so each X format has a single
// partner.
std::vector<VXPixelFormat*> VXConverter_XRGB::supportedPixelBufferFormatsForFormat(VXPixelFormat* format) const {
    if (format == VXPixelFormat::pixelFormatRGBX8()) return {VXPixelFormat::pixelFormatRGBA8()};
    if (format == VXPixelFormat::pixelFormatXRGB8()) return {VXPixelFormat::pixelFormatARGB8()};
    return {};
}

std::vector<VXPixelFormat*> VXConverter_XRGB::supportedTextureBufferFormatsForFormat(VXPixelFormat* format) const {
    if (format != VXPixelFormat::pixelFormatRGBX8() && format != VXPixelFormat::pixelFormatXRGB8()) return {};
    if (!imageManager()->openGLContext()) return {};
    std::vector<VXPixelFormat*> render =
        VXImageTextureBuffer::supportedRenderFormatsForContext(imageManager()->openGLContextForCurrentThread());
    // The result is drawn, so BGRA8 is offered only if the context can render to it.
    if (std::find(render.begin(), render.end(), VXPixelFormat::pixelFormatBGRA8()) == render.end()) return {};
    return {VXPixelFormat::pixelFormatBGRA8()};
}

namespace {

// Converts the whole source; the request's bounds, transformation and colour space are not read.
Ref<VXImagePixelBuffer> xrgbPixels(const VXConverter_XRGB& converter, const VXImageBufferConversion& request) {
    if (!request.source) return nullptr;
    DyRect whole = request.source->boundsRect();
    Ref<VXImagePixelBuffer> source = pixelSource(converter.imageManager(), request.source, whole, request.options);
    if (!source) return nullptr;
    // Asked for the format of the pixel buffer in hand, which is the one the loop below reads.
    std::vector<VXPixelFormat*> offered = converter.supportedPixelBufferFormatsForFormat(source->pixelFormat());
    if (std::find(offered.begin(), offered.end(), request.format) == offered.end()) return nullptr;
    const uint64_t width = source->pixelsWide(), height = source->pixelsHigh();
    Ref<VXImagePixelBuffer> result =
        converter.imageManager()->createPixelBufferWithFormat(request.format, width, height, request.options);
    if (!result || !result->beginUpdatePixels(source->isFlipped(), source->colorSpace())) return nullptr;
    // Alpha is the first byte in ARGB and the last in RGBA, the two formats that can get this far.
    const int alpha = request.format == VXPixelFormat::pixelFormatARGB8() ? 0 : 3;
    for (uint64_t i = 0; i < height; ++i) {
        auto* s = static_cast<const uint8_t*>(source->baseAddressForSkippedRows(i, 0));
        auto* d = static_cast<uint8_t*>(result->baseAddressForSkippedRows(i, 0));
        // Copies the pixels of a row and not its full stride, since the two buffers may pad their
        // rows differently. The copied unused byte is then overwritten with 255.
        std::memcpy(d, s, width * 4);
        for (uint64_t p = 0; p < width; ++p) d[p * 4 + alpha] = 255;
    }
    result->endUpdatePixels();
    return result;
}

Ref<VXImageTextureBuffer> xrgbTexture(const VXConverter_XRGB& converter, const VXImageBufferConversion& request) {
    VXImageManager* m = converter.imageManager();
    if (!request.source || !request.format || !m->openGLContext()) return nullptr;
    std::vector<VXPixelFormat*> offered =
        converter.supportedTextureBufferFormatsForFormat(request.source->pixelFormat());
    if (std::find(offered.begin(), offered.end(), request.format) == offered.end()) return nullptr;
    VXZGLContext* context = m->openGLContextForCurrentThread();
    Ref<VXImageTextureBuffer> source = textureSource(m, request.source, context, request.options);
    if (!source) return nullptr;
    const uint64_t width = source->pixelsWide(), height = source->pixelsHigh();
    Ref<VXImageTextureBuffer> result = m->createTextureBufferWithFormat(
        request.format, request.target ? request.target : GL_TEXTURE_RECTANGLE_ARB, width, height, request.options);
    if (!result) return nullptr;
    // True makes the result flipped, which fits the downward y that drawReplacing draws with.
    VXZGLContext* drawing = result->beginRenderTexture(true, source->colorSpace(), context->virtualScreen());
    if (!drawing) return nullptr;
    drawReplacing(drawing, source.get(), width, height, DyPoint{0, 0}, nullptr);
    result->endRenderTexture();
    return result;
}

}  // namespace

Ref<VXImageBuffer> VXConverter_XRGB::convert(const VXImageBufferConversion& request) {
    if (request.texture) return xrgbTexture(*this, request);
    return xrgbPixels(*this, request);
}

// Pixmorph

namespace {
// The 601 format is left out by name, whatever its layout. The others count when their OpenGL
// format and type are a layout the pixel conversion knows.
bool pixmorphKnows(const VXPixelFormat* f) {
    return f->hasCompatibility(kVXPixelFormatCompatibility_OpenGL) && f != VXPixelFormat::pixelFormat422YpCbCr8_601() &&
           VXGLPixelLayoutIsKnown(f->openGLPixelFormat(), f->openGLPixelType());
}
}  // namespace

Ref<VXConverter_PixmorphLib> VXConverter_PixmorphLib::make(VXImageManager* manager) {
    return Ref<VXConverter_PixmorphLib>::adopt(new VXConverter_PixmorphLib(manager));
}
VXConverter_PixmorphLib::~VXConverter_PixmorphLib() = default;

// Offers each known format of the same colour model, so the change is one of layout and depth and
// not of colour model.
std::vector<VXPixelFormat*> VXConverter_PixmorphLib::supportedPixelBufferFormatsForFormat(VXPixelFormat* format) const {
    if (!format || !pixmorphKnows(format)) return {};
    std::vector<VXPixelFormat*> out;
    for (VXPixelFormat* f : VXPixelFormat::pixelFormatsWithCompatibilities(kVXPixelFormatCompatibility_OpenGL,
                                                                           format->pixelColorModel(), 0, 0))
        if (pixmorphKnows(f)) out.push_back(f);
    return out;
}

Ref<VXImageBuffer> VXConverter_PixmorphLib::convert(const VXImageBufferConversion& request) {
    if (request.texture) return nullptr;
    DyRect rect = DyRectStandardize(request.bounds);
    Ref<VXImagePixelBuffer> source =
        request.source && request.format ? pixelSource(imageManager(), request.source, rect, request.options) : nullptr;
    if (!source) return nullptr;
    VXPixelFormat* from = source->pixelFormat();
    // An unknown layout raises, whereas the other refusals here answer null. Formats taken from
    // the supported list pass this test.
    if (!VXGLPixelLayoutIsKnown(from->openGLPixelFormat(), from->openGLPixelType()) ||
        !VXGLPixelLayoutIsKnown(request.format->openGLPixelFormat(), request.format->openGLPixelType()))
        GFThrowException(this, "createPixelBufferFromImageBuffer:withFormat:transformation:bounds:colorSpace:options:",
                         KsInternalInconsistencyException, "Inconsistent state");
    // The result has the rectangle's size even where that reaches beyond the source; the uncovered
    // part is cleared below.
    const auto width = uint64_t(rect.size.width), height = uint64_t(rect.size.height);
    Ref<VXImagePixelBuffer> result =
        imageManager()->createPixelBufferWithFormat(request.format, width, height, request.options);
    if (!result || !result->beginUpdatePixels(false, source->colorSpace())) return nullptr;
    // The written part, in the result's image coordinates: where the source lies under the rectangle.
    const auto x = int64_t(std::trunc(rect.origin.x)), y = int64_t(std::trunc(rect.origin.y));
    const int64_t sw = int64_t(source->pixelsWide()), sh = int64_t(source->pixelsHigh());
    // For a source 100 wide and a rectangle at x = -10 with a width of 50, the written part is
    // columns 10 to 49, and column 10 takes source column -10 + 10 = 0.
    const int64_t px0 = std::max<int64_t>(0, -x), py0 = std::max<int64_t>(0, -y);
    const int64_t px1 = std::min<int64_t>(int64_t(width), sw - x), py1 = std::min<int64_t>(int64_t(height), sh - y);
    // Clearing is skipped when every pixel is about to be written anyway. A rectangle beside the
    // source gives a cleared result, not null.
    if (px0 != 0 || py0 != 0 || px1 != int64_t(width) || py1 != int64_t(height)) result->clearBuffer();
    if (px1 > px0 && py1 > py0) {
        const uint64_t w = uint64_t(px1 - px0), h = uint64_t(py1 - py0);
        const int64_t top = y + py1 - 1;  // the part's top row in the source's image coordinates
        const uint8_t* s;
        int64_t sourceStride;
        if (source->isFlipped()) {
            s = static_cast<const uint8_t*>(source->baseAddressForSkippedRows(uint64_t(top), uint64_t(x + px0)));
            // The copy runs from the top row down. In a flipped source lower image rows lie
            // earlier in memory, so the stride is negative: from top = 7 it goes on to memory rows
            // 6 and 5. An unflipped source of height 10 starts at row 2 and moves forward.
            sourceStride = -int64_t(source->bytesPerRow());
        } else {
            s = static_cast<const uint8_t*>(
                source->baseAddressForSkippedRows(uint64_t(sh - 1 - top), uint64_t(x + px0)));
            sourceStride = int64_t(source->bytesPerRow());
        }
        auto* d =
            static_cast<uint8_t*>(result->baseAddressForSkippedRows(uint64_t(int64_t(height) - py1), uint64_t(px0)));
        // A source without alpha has nothing to fill the new channel with, so the conversion is
        // told to make it opaque.
        const uint32_t flags =
            from->pixelAlpha() == kVXPixelAlpha_None && request.format->pixelAlpha() != kVXPixelAlpha_None
                ? kVXGLConvertOpaqueAlpha
                : 0;
        VXGLConvertPixels(s, sourceStride, from->openGLPixelFormat(), from->openGLPixelType(), d,
                          int64_t(result->bytesPerRow()), request.format->openGLPixelFormat(),
                          request.format->openGLPixelType(), w, h, flags);
    }
    result->endUpdatePixels();
    return result;
}

// OpenGL

Ref<VXConverter_OpenGL> VXConverter_OpenGL::make(VXImageManager* manager) {
    return Ref<VXConverter_OpenGL>::adopt(new VXConverter_OpenGL(manager));
}
VXConverter_OpenGL::~VXConverter_OpenGL() = default;

// The source format has to be usable on the context because it is sampled as a texture; what can
// come out is whatever the context can render to, independent of the source.
std::vector<VXPixelFormat*> VXConverter_OpenGL::supportedTextureBufferFormatsForFormat(VXPixelFormat* format) const {
    if (!format || !imageManager()->openGLContext()) return {};
    VXZGLContext* context = imageManager()->openGLContextForCurrentThread();
    if (!format->isSupportedOnContext(context)) return {};
    return VXImageTextureBuffer::supportedRenderFormatsForContext(context);
}

Ref<VXImageBuffer> VXConverter_OpenGL::convert(const VXImageBufferConversion& request) {
    if (!request.texture) return nullptr;
    VXImageManager* m = imageManager();
    if (!request.source || !request.format || !m->openGLContext()) return nullptr;
    VXZGLContext* context = m->openGLContextForCurrentThread();
    // The source may cover more or less than the rectangle; the drawing below picks the part by
    // moving it.
    Ref<VXImageTextureBuffer> source = textureSource(m, request.source, context, request.options);
    if (!source) return nullptr;
    const DyRect rect = DyRectStandardize(request.bounds);
    const auto width = uint64_t(rect.size.width), height = uint64_t(rect.size.height);
    Ref<VXImageTextureBuffer> result = m->createTextureBufferWithFormat(
        request.format, request.target ? request.target : GL_TEXTURE_RECTANGLE_ARB, width, height, request.options);
    if (!result) return nullptr;
    // The requested colour space wins, then the source's, then the default of the new format. This
    // is the one converter here that reads the request's colour space and its transformation.
    DyColorSpace* space = request.colorSpace     ? request.colorSpace
                          : source->colorSpace() ? source->colorSpace()
                                                 : request.format->defaultColorSpace();
    VXZGLContext* drawing = result->beginRenderTexture(true, space, context->virtualScreen());
    if (!drawing) return nullptr;
    // A transformed source can leave parts of the result undrawn, and so can a rectangle that
    // reaches outside the source. Those pixels would otherwise keep whatever the new texture held.
    if (request.transformation || !DyRectContainsRect(source->boundsRect(), rect)) result->clearBuffer();
    // The origin is cut to whole pixels, so that without a transformation texels fall on pixels:
    // 2.7 becomes 2 and -2.7 becomes -2, whereas the 4:2:2 converter rounds down to -3.
    drawReplacing(drawing, source.get(), width, height,
                  DyPoint{double(int64_t(rect.origin.x)), double(int64_t(rect.origin.y))}, request.transformation);
    result->endRenderTexture();
    return result;
}
