/*
 * Renders image recipes, trees of FmImage nodes, into host memory, an attached bitmap or the
 * current OpenGL surface. FmContext holds the options and a lock, and picks the path: recipes of
 * catalogue operations over bitmaps run wholly on the CPU, others go through an FmEngine, which
 * walks the tree from the leaves up and hands each result on as a tile, a texture with its
 * rectangle in image coordinates. Intermediate pixels are premultiplied linear RGBA; sources are
 * decoded on the way in, and the output space's curve or table is applied in the last step. Engine
 * work needs the context locked, and draw takes care to put the caller's GL state back before that
 * last step, which lands on the caller's own surface.
 */
#include "platform/Fm/FmContext.h"

#include <lcms2.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <utility>

#include "platform/Fm/FmCataloguePrivate.h"
#include "platform/Fm/FmEnginePrivate.h"
#include "platform/Ks/core/KsFormat.h"
#include "platform/Ks/core/KsLog.h"

KS_DEFINE_CLASS(FmContext, KsObject, nullptr)

namespace {

// Process-wide count of operation runs, raised by both the GL path and the host path just before
// the operation is started, so failed runs count too.
std::atomic<uint64_t> gCatalogueRoundTrips{0};

// Transfer curves between a space and the linear working space (linear light with the sRGB
// primaries). Sources decode by curve only. Output spaces other than these two go through a
// lookup table after the sRGB curve.
enum Transfer { kLinear = 0, kSRGB = 1, kLookup = 2 };

// A source's transfer is chosen by name alone: no space or the generic linear one means linear,
// and any other space, whatever its profile says, is decoded with the sRGB curve.
int transferOf(DyColorSpace* space) {
    if (!space) return kLinear;
    if (space->name() == kDyColorSpaceGenericRGBLinear) return kLinear;
    return kSRGB;
}

// The sRGB curve on one unpremultiplied component: 0.5 becomes (0.555 / 1.055)^2.4, about 0.214,
// and encodeSRGB takes 0.214 back to about 0.5. The callers clamp to 0..1 first. The shaders carry
// the same constants, so a change here has to be made there as well.
inline float decodeSRGB(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }
inline float encodeSRGB(float c) {
    if (c <= 0.0031308f) return c * 12.92f;
    return 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

// A whole-pixel rectangle in image coordinates, y pointing up; x + w and y + h are the first
// column and row past it. Any width or height of zero or less counts as empty.
struct IRect {
    int x = 0, y = 0, w = 0, h = 0;
    bool empty() const { return w <= 0 || h <= 0; }
    DyRect rect() const { return DyRectMake(x, y, w, h); }
};

// A double that does not fit an int has no defined conversion, so infinite rectangles must be
// dealt with before this; clipToExtent returns early for infinite images for that reason.
IRect irect(const DyRect& r) {
    DyRect i = FmIntegralRect(r);
    return IRect{int(i.origin.x), int(i.origin.y), int(i.size.width), int(i.size.height)};
}

// Rectangles that merely touch give the all-zero rectangle, never a negative size. For {0,0,10,10}
// and {6,4,10,10} the edges are 6, 4, 10 and 10, which gives {6,4,4,6}.
IRect intersect(const IRect& a, const IRect& b) {
    int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    int x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
    if (x1 <= x0 || y1 <= y0) return IRect{};
    return IRect{x0, y0, x1 - x0, y1 - y0};
}

// The part of `roi` an image can have pixels in.
IRect clipToExtent(const IRect& roi, const FmImage* image) {
    // An infinite image has no edge to clip against, so the request passes through unchanged; a
    // null or empty extent means there is nothing to render.
    if (image->isInfinite()) return roi;
    if (DyRectIsNull(image->extent()) || DyRectIsEmpty(image->extent())) return IRect{};
    return intersect(roi, irect(image->extent()));
}

// Reads pixel `x` of a row into premultiplied RGBA.
void readPixel(const uint8_t* row, size_t x, int32_t format, float* out) {
    // Wide components are copied out with memcpy, since a caller's row need not be aligned for
    // 16-bit or float access.
    auto u16 = [](const uint8_t* p, int i) {
        uint16_t v;
        std::memcpy(&v, p + 2 * i, 2);
        return float(v) / 65535.0f;
    };
    auto f32 = [](const uint8_t* p, int i) {
        float v;
        std::memcpy(&v, p + 4 * i, 4);
        return v;
    };
    // x counts pixels from the start of the row, not in image coordinates; callers subtract the
    // image's origin or pass a row pointer that already stands at the first pixel.
    const uint8_t* p = row + x * FmFormatBytesPerPixel(format);
    switch (format) {
        case kFmFormatARGB8:
            out[0] = p[1] / 255.f, out[1] = p[2] / 255.f, out[2] = p[3] / 255.f, out[3] = p[0] / 255.f;
            break;
        case kFmFormatBGRA8:
            out[0] = p[2] / 255.f, out[1] = p[1] / 255.f, out[2] = p[0] / 255.f, out[3] = p[3] / 255.f;
            break;
        case kFmFormatRGBA8:
            out[0] = p[0] / 255.f, out[1] = p[1] / 255.f, out[2] = p[2] / 255.f, out[3] = p[3] / 255.f;
            break;
        case kFmFormatRGB8: out[0] = p[0] / 255.f, out[1] = p[1] / 255.f, out[2] = p[2] / 255.f, out[3] = 1; break;
        // Both formats hold four 16-bit words and share one scale, 65535 for full intensity.
        case kFmFormatRGBA16:
        case kFmFormatRGBA14:
            for (int i = 0; i < 4; ++i) out[i] = u16(p, i);
            break;
        case kFmFormatRGB16:
            for (int i = 0; i < 3; ++i) out[i] = u16(p, i);
            out[3] = 1;
            break;
        case kFmFormatRGBAf:
            for (int i = 0; i < 4; ++i) out[i] = f32(p, i);
            break;
        case kFmFormatRGBf:
            for (int i = 0; i < 3; ++i) out[i] = f32(p, i);
            out[3] = 1;
            break;
        // One-component formats spread their value over red, green and blue and are opaque.
        case kFmFormatI8: out[0] = out[1] = out[2] = p[0] / 255.f, out[3] = 1; break;
        case kFmFormatI16: out[0] = out[1] = out[2] = u16(p, 0), out[3] = 1; break;
        case kFmFormatIf: out[0] = out[1] = out[2] = f32(p, 0), out[3] = 1; break;
        // An unknown format reads as transparent black rather than leaving the output unset.
        default: out[0] = out[1] = out[2] = out[3] = 0;
    }
}

// Clamps, then rounds to nearest with halves going up: 0.5 gives 127.5 and so 128, and 1.7 gives
// 255.
inline uint8_t to8(float v) { return uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }
inline uint16_t to16(float v) { return uint16_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 65535.0f)); }

// The reverse of readPixel for pixels already in the output encoding. Integer formats clamp to
// 0..1, while float formats store values as they are, above 1 or below 0 included. An unknown
// format writes nothing.
void writePixel(uint8_t* row, size_t x, int32_t format, const float* c) {
    uint8_t* p = row + x * FmFormatBytesPerPixel(format);
    auto w16 = [p](int i, float v) {
        uint16_t u = to16(v);
        std::memcpy(p + 2 * i, &u, 2);
    };
    auto wf = [p](int i, float v) { std::memcpy(p + 4 * i, &v, 4); };
    switch (format) {
        case kFmFormatARGB8: p[0] = to8(c[3]), p[1] = to8(c[0]), p[2] = to8(c[1]), p[3] = to8(c[2]); break;
        case kFmFormatBGRA8: p[0] = to8(c[2]), p[1] = to8(c[1]), p[2] = to8(c[0]), p[3] = to8(c[3]); break;
        case kFmFormatRGBA8: p[0] = to8(c[0]), p[1] = to8(c[1]), p[2] = to8(c[2]), p[3] = to8(c[3]); break;
        // Formats without alpha drop it and keep the premultiplied colour, so a half-transparent
        // white is stored as mid grey, as if drawn over black.
        case kFmFormatRGB8: p[0] = to8(c[0]), p[1] = to8(c[1]), p[2] = to8(c[2]); break;
        case kFmFormatRGBA16:
        case kFmFormatRGBA14:
            for (int i = 0; i < 4; ++i) w16(i, c[i]);
            break;
        case kFmFormatRGB16:
            for (int i = 0; i < 3; ++i) w16(i, c[i]);
            break;
        case kFmFormatRGBAf:
            for (int i = 0; i < 4; ++i) wf(i, c[i]);
            break;
        case kFmFormatRGBf:
            for (int i = 0; i < 3; ++i) wf(i, c[i]);
            break;
        // One-component formats keep the red component alone; no luminance is computed.
        case kFmFormatI8: p[0] = to8(c[0]); break;
        case kFmFormatI16: w16(0, c[0]); break;
        case kFmFormatIf: wf(0, c[0]); break;
        default: break;
    }
}

// The output conversion of a space: its transfer and, for kLookup, the table from sRGB-encoded
// working colours to the space's own encoding: kLutSize³ RGB triples at (i, j, k) / (kLutSize − 1),
// red fastest, made with lcms2.
constexpr int kLutSize = 33;
// An immutable table shared by the process-wide list and by each OutputSpace in use, so one
// dropped from the list lives on until its last user is done. The digest is the 16 raw bytes of
// the space's MD5, and the engine finds its GL copy of the table under the same key.
struct OutputLut {
    std::string digest;
    std::vector<float> rgb;
};
// The default value means linear output with no table, for which encodePixel leaves pixels
// untouched.
struct OutputSpace {
    int transfer = kLinear;
    std::shared_ptr<const OutputLut> lut;
};

// The output step's transfer as the GL programs compile it in: kLookup only with a table.
int outputTransfer(const OutputSpace& space) { return space.lut ? kLookup : std::min(space.transfer, int(kSRGB)); }

// Returns null when the space has no ICC data, the profile does not open or no transform can be
// made. The space itself must not be null.
std::shared_ptr<const OutputLut> makeLut(const DyColorSpace* space, const std::string& digest) {
    // Profiles are not shared between threads: both ends are opened here.
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    const KsBytes& icc = space->iccData();
    cmsHPROFILE out = icc.empty() ? nullptr : cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
    // The float RGB layouts on both ends match the grid built below, three floats a colour, in the
    // range 0..1 for the input.
    cmsHTRANSFORM t =
        srgb && out ? cmsCreateTransform(srgb, TYPE_RGB_FLT, out, TYPE_RGB_FLT, INTENT_PERCEPTUAL, 0) : nullptr;
    std::shared_ptr<OutputLut> lut;
    if (t) {
        lut = std::make_shared<OutputLut>();
        lut->digest = digest;
        const size_t n = size_t(kLutSize) * kLutSize * kLutSize;
        std::vector<float> grid(n * 3);
        // Splits a running index into grid coordinates, red changing fastest. Index 1123 is 1 *
        // 1089 + 1 * 33 + 1, so it holds the colour (1/32, 1/32, 1/32). lookUp and the 3-D texture
        // upload both depend on this order.
        for (size_t i = 0; i < n; ++i) {
            grid[3 * i] = float(i % kLutSize) / (kLutSize - 1);
            grid[3 * i + 1] = float(i / kLutSize % kLutSize) / (kLutSize - 1);
            grid[3 * i + 2] = float(i / (size_t(kLutSize) * kLutSize)) / (kLutSize - 1);
        }
        lut->rgb.resize(n * 3);
        // Values past the space's gamut stay in the table, so that colours near its edges
        // interpolate between the unclipped values; the lookup clips.
        cmsDoTransform(t, grid.data(), lut->rgb.data(), cmsUInt32Number(n));
        // A NaN or infinity in one grid point would spread to each colour interpolated from it, so
        // such values become 0.
        for (float& v : lut->rgb)
            if (!std::isfinite(v)) v = 0;
        cmsDeleteTransform(t);
    }
    // Reached on success and failure alike, so whichever profiles did open are closed; the
    // transform was deleted before them.
    if (out) cmsCloseProfile(out);
    if (srgb) cmsCloseProfile(srgb);
    return lut;
}

// Decides the last conversion of a render: nothing, the sRGB curve, or the curve followed by a
// table. Null is allowed and means linear.
OutputSpace outputSpaceOf(DyColorSpace* space) {
    OutputSpace o;
    o.transfer = transferOf(space);
    // The order of these tests matters: a null space has the transfer kLinear, so the first test
    // returns before space is dereferenced. Spaces that are not RGB profiles keep the plain curve.
    if (o.transfer == kLinear || space->kind() != DyColorSpace::Kind::Profile ||
        space->model() != DyColorSpaceModel::RGB || space->name() == kDyColorSpaceGenericRGB)
        return o;
    static const Ref<DyColorSpace> sRGB = DyColorSpaceCreateWithName(kDyColorSpaceGenericRGB);
    static const Ref<DyColorSpace> linear = DyColorSpaceCreateWithName(kDyColorSpaceGenericRGBLinear);
    // A profile can describe one of the two built-in spaces under another name. Comparing by
    // definition spares it a table, and gives exact linear output for the second.
    if (DyColorSpaceEqualToColorSpace(space, sRGB.get())) return o;
    if (DyColorSpaceEqualToColorSpace(space, linear.get())) return OutputSpace{};
    uint8_t md5[16];
    if (!DyColorSpaceGetMD5Digest(space, md5)) return o;
    std::string digest(reinterpret_cast<const char*>(md5), 16);
    // Tables are kept for the process, by definition, the most recent first.
    static std::mutex lock;
    static std::list<std::shared_ptr<const OutputLut>> tables;
    // Held while a table is made as well, so two threads asking for the same new space do not both
    // build it; the second waits and finds it in the list.
    std::lock_guard<std::mutex> guard(lock);
    for (auto it = tables.begin(); it != tables.end(); ++it)
        if ((*it)->digest == digest) {
            // Moving the hit to the front makes the back of the list the least recently used
            // entry, the one to drop. splice relinks the node without copying.
            tables.splice(tables.begin(), tables, it);
            return OutputSpace{kLookup, tables.front()};
        }
    std::shared_ptr<const OutputLut> made = makeLut(space, digest);
    if (!made) return o;  // a profile lcms2 cannot transform into keeps the sRGB curve
    tables.push_front(made);
    // Keeps at most 16 tables. The entry just added is at the front, so it is never the one
    // removed.
    if (tables.size() > 16) tables.pop_back();
    return OutputSpace{kLookup, made};
}

// The table at an sRGB-encoded colour, interpolated between the eight grid points around it.
void lookUp(const OutputLut& lut, float* u) {
    float f[3];
    int i0[3];
    for (int k = 0; k < 3; ++k) {
        // Position on the grid in steps of 1/32: 0.51 gives 16.32, so the lower point is 16 and
        // the fraction 0.32.
        float x = std::clamp(u[k], 0.0f, 1.0f) * (kLutSize - 1);
        // Capped one below the last point so that the neighbour i0 + 1 exists: an input of 1 gives
        // x = 32, point 31 and fraction 1, which reads point 32 with full weight.
        i0[k] = std::min(int(x), kLutSize - 2);
        f[k] = x - float(i0[k]);
    }
    float out[3] = {0, 0, 0};
    // Bits 0, 1 and 2 of the corner number choose the lower or upper neighbour in red, green and
    // blue. The weight is the product of the three fractions, and the eight weights add up to 1.
    for (int corner = 0; corner < 8; ++corner) {
        float w = 1;
        size_t index = 0, scale = 1;
        for (int k = 0; k < 3; ++k) {
            int bit = (corner >> k) & 1;
            w *= bit ? f[k] : 1 - f[k];
            index += size_t(i0[k] + bit) * scale;
            scale *= kLutSize;
        }
        for (int k = 0; k < 3; ++k) out[k] += w * lut.rgb[index * 3 + size_t(k)];
    }
    // The clipping that makeLut leaves out happens here, after interpolation.
    for (int k = 0; k < 3; ++k) u[k] = std::clamp(out[k], 0.0f, 1.0f);
}

// Premultiplied colour from a space into the working space, in place.
void decodePixel(float* c, int transfer) {
    // Linear pixels pass untouched, so values above 1 survive here, while the sRGB branch clamps
    // to 0..1.
    if (transfer == kLinear) return;
    float a = c[3];
    if (a <= 0) return;
    // The curve applies to unpremultiplied colour. Red 0.25 at alpha 0.5 is 0.5 unpremultiplied,
    // decodes to about 0.214 and goes back as about 0.107; decoding 0.25 directly would give a
    // darker edge.
    for (int i = 0; i < 3; ++i) c[i] = decodeSRGB(std::clamp(c[i] / a, 0.0f, 1.0f)) * a;
}

// The CPU counterpart of the shaders' fmToOutput. Colour is unpremultiplied, encoded, looked up if
// there is a table, and premultiplied again. Only the colour is written back: alpha is clamped for
// the arithmetic, but c[3] keeps its value.
void encodePixel(float* c, const OutputSpace& space) {
    if (space.transfer == kLinear) return;
    float a = std::clamp(c[3], 0.0f, 1.0f);
    if (a <= 0) return;
    float u[3];
    for (int i = 0; i < 3; ++i) u[i] = encodeSRGB(std::clamp(c[i] / a, 0.0f, 1.0f));
    // The table is indexed by sRGB-encoded values, so the curve must come first.
    if (space.lut) lookUp(*space.lut, u);
    for (int i = 0; i < 3; ++i) c[i] = u[i] * a;
}

// Texture coordinates of the first inputs at the destination pixel, interpolated from the
// corners: llvmpipe reads a texture at an interpolated coordinate much faster than at one the
// fragment shader computes. `fmVertexDest` is the destination point of the vertex.
const char* const kSourceCoordinates = R"(
uniform vec4 fmSrcRect0, fmSrcRect1, fmSrcRect2, fmSrcRect3;
varying vec2 fmSrcCoord0, fmSrcCoord1, fmSrcCoord2, fmSrcCoord3;
void fmSourceCoordinates(vec2 fmVertexDest) {
    fmSrcCoord0 = (fmVertexDest - fmSrcRect0.xy) / fmSrcRect0.zw;
    fmSrcCoord1 = (fmVertexDest - fmSrcRect1.xy) / fmSrcRect1.zw;
    fmSrcCoord2 = (fmVertexDest - fmSrcRect2.xy) / fmSrcRect2.zw;
    fmSrcCoord3 = (fmVertexDest - fmSrcRect3.xy) / fmSrcRect3.zw;
}
)";

// A pass fills its whole target (fmDestSize pixels from fmDestOrigin).
const char* const kVertexMain = R"(
uniform vec2 fmDestOrigin, fmDestSize;
void main() {
    gl_Position = gl_Vertex;
    fmSourceCoordinates(fmDestOrigin + (gl_Vertex.xy * 0.5 + 0.5) * fmDestSize);
}
)";

// Put in front of each pass body, which supplies fmMain and works in image coordinates. fmSampleN
// turns such a point into texture coordinates through the tile's rectangle: with a rectangle at
// (10, 20) of 100 by 50, the pixel centre (10.5, 20.5) becomes (0.005, 0.01), the centre of the
// first texel. With FM_FUSED the destination point comes from the vertices, because window pixels
// then belong to the caller's surface and not to the image.
const char* const kPrelude = R"(
uniform vec2 fmDestOrigin;
uniform sampler2D fmSrc0, fmSrc1, fmSrc2, fmSrc3, fmSrc4, fmSrc5, fmSrc6, fmSrc7;
uniform vec4 fmSrcRect0, fmSrcRect1, fmSrcRect2, fmSrcRect3, fmSrcRect4, fmSrcRect5, fmSrcRect6, fmSrcRect7;
uniform vec4 fmExtent0, fmExtent1, fmExtent2, fmExtent3, fmExtent4, fmExtent5, fmExtent6, fmExtent7;
uniform float fmU[64];
#ifdef FM_FUSED
varying vec2 fmImageCoord;
vec2 fmDestCoord() { return fmImageCoord; }
#else
vec2 fmDestCoord() { return fmDestOrigin + gl_FragCoord.xy; }
#endif
vec4 fmSample0(vec2 p) { return texture2D(fmSrc0, (p - fmSrcRect0.xy) / fmSrcRect0.zw); }
vec4 fmSample1(vec2 p) { return texture2D(fmSrc1, (p - fmSrcRect1.xy) / fmSrcRect1.zw); }
vec4 fmSample2(vec2 p) { return texture2D(fmSrc2, (p - fmSrcRect2.xy) / fmSrcRect2.zw); }
vec4 fmSample3(vec2 p) { return texture2D(fmSrc3, (p - fmSrcRect3.xy) / fmSrcRect3.zw); }
varying vec2 fmSrcCoord0, fmSrcCoord1, fmSrcCoord2, fmSrcCoord3;
vec4 fmSampleAtDest0() { return texture2D(fmSrc0, fmSrcCoord0); }
vec4 fmSampleAtDest1() { return texture2D(fmSrc1, fmSrcCoord1); }
vec4 fmSampleAtDest2() { return texture2D(fmSrc2, fmSrcCoord2); }
vec4 fmSampleAtDest3() { return texture2D(fmSrc3, fmSrcCoord3); }
vec4 fmClampSample0(vec2 p) { return fmSample0(clamp(p, fmSrcRect0.xy + 0.5, fmSrcRect0.xy + fmSrcRect0.zw - 0.5)); }
vec4 fmUnpremultiply(vec4 c) { return c.a > 0.0 ? vec4(c.rgb / c.a, c.a) : vec4(0.0); }
vec4 fmPremultiply(vec4 c) { return vec4(c.rgb * c.a, c.a); }
)";

// Draws a texture source into the working space: texel lookups at pixel centres, optional flip
// and transfer decoding.
const char* const kTextureBody = R"(
uniform sampler2D fmTex;
uniform vec3 fmTexInfo; // width, height, flipped
uniform vec2 fmTexOrigin;
uniform float fmTransfer;
float fmDecode(float c) { return c <= 0.04045 ? c / 12.92 : pow((c + 0.055) / 1.055, 2.4); }
vec4 fmMain() {
    vec2 p = fmDestCoord() - fmTexOrigin;
    if (fmTexInfo.z > 0.5) p.y = fmTexInfo.y - p.y;
    vec4 c = texture2D(fmTex, p / fmTexInfo.xy);
    if (fmTransfer > 0.5 && c.a > 0.0) {
        vec3 u = clamp(c.rgb / c.a, 0.0, 1.0);
        c.rgb = vec3(fmDecode(u.r), fmDecode(u.g), fmDecode(u.b)) * c.a;
    }
    return c;
}
)";
// The same as the 2-D version except for the lookup: rectangle textures are addressed in texels,
// so the point is not divided by the size. A flipped texture mirrors y, so in a height of 10 the
// centre 0.5 reads 9.5.
const char* const kTextureRectBody = R"(
uniform sampler2DRect fmTex;
uniform vec3 fmTexInfo;
uniform vec2 fmTexOrigin;
uniform float fmTransfer;
float fmDecode(float c) { return c <= 0.04045 ? c / 12.92 : pow((c + 0.055) / 1.055, 2.4); }
vec4 fmMain() {
    vec2 p = fmDestCoord() - fmTexOrigin;
    if (fmTexInfo.z > 0.5) p.y = fmTexInfo.y - p.y;
    vec4 c = texture2DRect(fmTex, p);
    if (fmTransfer > 0.5 && c.a > 0.0) {
        vec3 u = clamp(c.rgb / c.a, 0.0, 1.0);
        c.rgb = vec3(fmDecode(u.r), fmDecode(u.g), fmDecode(u.b)) * c.a;
    }
    return c;
}
)";
// Resampling through an inverse affine transform (fmU: a b c d tx ty of the inverse).
const char* const kTransformBody = R"(
vec4 fmMain() {
    vec2 p = fmDestCoord();
    vec2 q = vec2(fmU[0] * p.x + fmU[2] * p.y + fmU[4], fmU[1] * p.x + fmU[3] * p.y + fmU[5]);
    return fmSample0(q);
}
)";

// The last step onto the destination: the working space to the output space. FM_TRANSFER (the
// output space's transfer) is compiled in, so that a linear output costs nothing per pixel.
const char* const kOutputVertexMain = R"(
varying vec2 fmImageCoord;
void main() {
    gl_Position = gl_ModelViewProjectionMatrix * vec4(gl_Vertex.xy, 0.0, 1.0);
    fmImageCoord = gl_Vertex.zw;
    fmSourceCoordinates(gl_Vertex.zw);
}
)";
// fmToOutput for the GL paths. The table coordinate is squeezed so that 0 and 1 fall on the
// centres of the first and last texel, 0.5/33 and 32.5/33; unsqueezed, values near the ends would
// be shifted. The 32 and 33 written here must follow kLutSize.
const char* const kOutputEncode = R"(
#if FM_TRANSFER > 0
float fmEncode(float c) { return c <= 0.0031308 ? c * 12.92 : 1.055 * pow(c, 1.0 / 2.4) - 0.055; }
#endif
#if FM_TRANSFER > 1
uniform sampler3D fmLut;
#endif
vec4 fmToOutput(vec4 c) {
    c.a = clamp(c.a, 0.0, 1.0);
#if FM_TRANSFER > 0
    if (c.a > 0.0) {
        vec3 u = clamp(c.rgb / c.a, 0.0, 1.0);
        u = vec3(fmEncode(u.r), fmEncode(u.g), fmEncode(u.b));
#if FM_TRANSFER > 1
        u = clamp(texture3D(fmLut, u * (32.0 / 33.0) + 0.5 / 33.0).rgb, 0.0, 1.0);
#endif
        c.rgb = u * c.a;
    }
#endif
    return c;
}
)";
// Needs kOutputEncode before it in the source, where fmToOutput is defined.
const char* const kOutputMain = R"(
varying vec2 fmSrcCoord0;
uniform sampler2D fmSrc0;
void main() {
    // Edge texels repeat for the filtering; the quad covers only the rendered rectangle.
    gl_FragColor = fmToOutput(texture2D(fmSrc0, fmSrcCoord0));
}
)";

}  // namespace

// The order is fixed by GLSL: the version line first, then extension lines, then declarations. The
// rectangle-texture extension is enabled only when the body mentions its sampler type. The body
// must define fmMain.
std::string FmPassFragmentSource(const std::string& body) {
    return std::string("#version 120\n") +
           (body.find("sampler2DRect") != std::string::npos ? "#extension GL_ARB_texture_rectangle : enable\n" : "") +
           kPrelude + body + "\nvoid main() { gl_FragColor = fmMain(); }\n";
}

// Gives the colour in linear light but not premultiplied, unlike the pixels of the engine. A null
// colour gives four zeros.
void FmLinearColor(const FmColor* color, float out[4]) {
    if (!color) {
        out[0] = out[1] = out[2] = out[3] = 0;
        return;
    }
    for (int i = 0; i < 4; ++i) out[i] = float(color->components()[i]);
    // Alpha has no transfer curve, so only the first three components are decoded.
    if (transferOf(color->colorSpace()) == kSRGB)
        for (int i = 0; i < 3; ++i) out[i] = decodeSRGB(std::clamp(out[i], 0.0f, 1.0f));
}

namespace detail {

// A rendered part of an image: `rect` in image coordinates, transparent outside it.
struct FmTile {
    std::shared_ptr<GLuint> texture;  // gives the texture back to the pool when the last user goes
    IRect rect;
    // Zero stands for a tile with nothing rendered, which bindInput replaces with a transparent
    // texture.
    GLuint name() const { return texture ? *texture : 0; }
};

// Draws recipe nodes with GLSL passes in one GL context and caches what that takes: programs, free
// targets, lookup textures, one framebuffer. Each FmContext has up to two, one for the caller's
// context and one for the software context.
class FmEngine {
public:
    explicit FmEngine(ZGLContextObj context) : context_(context) {}
    // Frees GL objects only if a context is current at that moment. FmContext::invalidate calls
    // release(true) with the context locked before it drops an engine, so there is normally
    // nothing left to free here.
    ~FmEngine() { release(true); }

    // Everything below runs with the context locked and current.
    FmTile render(const FmImage* node, IRect roi);
    void drawOutput(const FmTile& tile, const DyRect& inRect, const DyRect& fromRect, const OutputSpace& space);
    // Reads the working-space pixels of `rect` (bottom row first).
    void readBack(const FmTile& tile, const IRect& rect, std::vector<float>& out);
    FmTile upload(const float* pixels, const IRect& rect);
    // Compiles the programs drawing `node` will use, the output step in `transfer` with it when
    // `node` is the one drawn.
    void compile(const FmImage* node, int transfer, bool last = true);
    // With false, the free targets and lookup textures go and the programs stay; with true
    // everything goes.
    void release(bool all);
    // The last pass of a recipe drawn straight onto the destination: its inputs first, then the
    // pass with the output step folded in.
    std::vector<FmTile> renderPassInputs(const FmImage* node, const IRect& roi);
    bool drawPassOutput(const FmImage* node, const std::vector<FmTile>& inputs, const DyRect& inRect,
                        const DyRect& fromRect, const OutputSpace& space);
    // Puts back the parameters of source textures read in place.
    void restoreBorrowed();
    // Whether a target of the engine's own was bound (with the caller's tests and masks turned
    // off) since the last call.
    bool takeTargetBound() { return std::exchange(targetBound_, false); }
    void drawClippedQuad(const DyRect& inRect, const DyRect& fromRect, const DyRect& clip);
    // What a context's options ask of the passes: the internal format of the engine's own
    // targets, and the filter of resampling (transformations).
    void configure(GLint workingFormat, GLenum resampling) {
        // Set anew before each render or draw, so an option changed between two calls applies to
        // the next. Free targets of the former format stay in the pool under their own key.
        workingFormat_ = workingFormat;
        resampling_ = resampling;
    }

private:
    // A linked program with its uniform locations. A program of 0 records that building it failed.
    struct Program {
        GLuint program = 0;
        std::map<std::string, GLint> uniforms;
        GLint uniform(const std::string& name) {
            auto it = uniforms.find(name);
            if (it != uniforms.end()) return it->second;
            GLint loc = glGetUniformLocation(program, name.c_str());
            // A location of -1, for a uniform the shader does not use, is cached too. GL ignores
            // values set at -1, so callers can set uniforms without asking whether the body reads
            // them.
            uniforms.emplace(name, loc);
            return loc;
        }
        // The locations of fmSrcN, fmSrcRectN and fmExtentN, and of fmU, looked up once.
        struct Input {
            GLint source, rect, extent;
        };
        std::vector<Input> inputs;
        // -2 means not looked up yet, since -1 is already GL's answer for a uniform that is
        // absent.
        GLint passUniforms = -2;
        const Input& input(int index) {
            // Fills in the locations for the full range of inputs at the first call, so later
            // draws build no strings for them.
            if (inputs.empty())
                for (int i = 0; i < kFmPassMaxInputs; ++i) {
                    std::string n = std::to_string(i);
                    inputs.push_back(Input{uniform("fmSrc" + n), uniform("fmSrcRect" + n), uniform("fmExtent" + n)});
                }
            return inputs[size_t(index)];
        }
        GLint fmU() {
            if (passUniforms == -2) passUniforms = uniform("fmU");
            return passUniforms;
        }
    };
    // The program of `key`, compiled from the sources on first use (`fragment` makes its source).
    Program* program(const std::string& key, const std::string& vertex, const std::function<std::string()>& fragment);
    Program* program(const std::string& key, const std::string& vertex, const std::string& fragment) {
        return program(key, vertex, [&] { return fragment; });
    }
    // The output step alone, and a pass with the output step in it, for a compiled-in transfer.
    Program* outputProgram(int transfer);
    // The program is cached by the pass's name and not by its body, so two pass specs with the
    // same name must have the same body; otherwise the second would run the first one's shader.
    Program* fusedProgram(const FmPassSpec& spec, int transfer);
    Program* passProgram(const std::string& key, const std::string& body);
    FmTile allocate(const IRect& rect);
    void bindTarget(const FmTile& tile);
    void bindInput(int unit, const FmTile& tile, GLenum filter);
    // The pass's target rectangle in image coordinates.
    void setDestination(Program* p, const IRect& rect);
    void fullQuad();
    void setInputUniforms(Program* p, int index, const FmTile& tile, const FmImage* input);
    FmTile renderPass(const FmImage* node, const IRect& roi);
    FmTile renderTransform(const FmImage* node, const IRect& roi);
    FmTile renderBitmapRows(const FmImage* node, const IRect& area, int32_t format, const uint8_t* top, size_t rowBytes,
                            bool topFirst, int originRow);
    // The texture holds the image from `origin` (image coordinates) on.
    FmTile renderTexture(const FmImage* node, const IRect& area, GLuint name, GLenum target, bool flipped,
                         DyPoint origin, double textureWidth, double textureHeight);
    FmTile renderProvider(const FmImage* node, const IRect& area);
    FmTile renderCatalogue(const FmImage* node, const IRect& roi);

    // Sets the output step's uniforms of `p`, with the space's table on its own unit.
    void bindOutputSpace(Program* p, const OutputSpace& space);
    void unbindOutputSpace(const OutputSpace& space);

    // A source texture that is sampled directly, with the five parameters bindInput overwrites.
    struct Borrowed {
        GLuint name;
        GLint minFilter, magFilter, wrapS, wrapT;
        GLfloat border[4];
    };
    ZGLContextObj context_;
    std::vector<Borrowed> borrowed_;
    GLuint framebuffer_ = 0;
    GLuint emptyTexture_ = 0;
    // Set when bindTarget has replaced the caller's framebuffer, tests and masks;
    // SavedState::restoreForLastStep reads and clears it to learn whether anything has to be put
    // back.
    bool targetBound_ = false;
    // Pointers to entries are handed out by program(); a std::map keeps them valid while other
    // programs are added.
    std::map<std::string, Program> programs_;
    // Free targets by size and internal format.
    std::map<std::tuple<int, int, GLint>, std::vector<GLuint>> pool_;
    GLint workingFormat_ = GL_RGBA16F;
    GLenum resampling_ = GL_LINEAR;
    std::map<std::string, GLuint> tables_;  // output lookup textures by space digest
    // Tiles hold a weak pointer to this. Its expiry, not the value of the bool, tells them that
    // the engine or its pool is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

FmEngine::Program* FmEngine::program(const std::string& key, const std::string& vertex,
                                     const std::function<std::string()>& fragment) {
    auto it = programs_.find(key);
    // A key that failed before returns null at once, so a broken shader is compiled and logged one
    // time and not at each draw.
    if (it != programs_.end()) return it->second.program ? &it->second : nullptr;
    auto compile = [&](GLenum type, const std::string& source) -> GLuint {
        GLuint s = glCreateShader(type);
        const char* text = source.c_str();
        glShaderSource(s, 1, &text, nullptr);
        glCompileShader(s);
        GLint ok = 0;
        glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
        if (!ok) {
            char log[2048] = {};
            glGetShaderInfoLog(s, sizeof log, nullptr, log);
            KsLogWrite(KsLogLevel::Error, KsFormat("FmContext: pass \"%s\" does not compile: %s", key.c_str(), log));
            glDeleteShader(s);
            return 0;
        }
        return s;
    };
    Program p;
    // Both shaders are compiled before either result is tested, so the log shows the errors of
    // both. The fragment source is built only here, on a cache miss.
    GLuint vs = compile(GL_VERTEX_SHADER, vertex), fs = compile(GL_FRAGMENT_SHADER, fragment());
    if (vs && fs) {
        p.program = glCreateProgram();
        glAttachShader(p.program, vs);
        glAttachShader(p.program, fs);
        glLinkProgram(p.program);
        GLint ok = 0;
        glGetProgramiv(p.program, GL_LINK_STATUS, &ok);
        if (!ok) {
            glDeleteProgram(p.program);
            p.program = 0;
        }
    }
    // A shader attached to a program is only marked for deletion and goes away with the program,
    // so this is right after success as well as after failure.
    if (vs) glDeleteShader(vs);
    if (fs) glDeleteShader(fs);
    // Stored even when the program is 0, which is what makes the early return above work for
    // failures.
    auto& slot = programs_[key] = std::move(p);
    return slot.program ? &slot : nullptr;
}

// All off-screen passes share one vertex shader, so only the fragment source differs from key to
// key.
FmEngine::Program* FmEngine::passProgram(const std::string& key, const std::string& body) {
    static const std::string vertex = std::string("#version 120\n") + kSourceCoordinates + kVertexMain;
    return program(key, vertex, [&] { return FmPassFragmentSource(body); });
}

// Hands out a texture of exactly this size in the current working format, from the pool if one is
// free. A reused texture still holds old pixels, so the caller must fill the whole of it by a
// clear, a full quad or an upload.
FmTile FmEngine::allocate(const IRect& rect) {
    auto key = std::make_tuple(rect.w, rect.h, workingFormat_);
    GLuint name = 0;
    auto& free = pool_[key];
    if (!free.empty()) {
        name = free.back();
        free.pop_back();
    } else {
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_2D, name);
        // Only storage is reserved. The sampling parameters are left alone, since bindInput sets
        // them before the texture is read.
        glTexImage2D(GL_TEXTURE_2D, 0, workingFormat_, rect.w, rect.h, 0, GL_RGBA, GL_FLOAT, nullptr);
    }
    std::weak_ptr<bool> alive = alive_;
    FmEngine* self = this;
    FmTile tile;
    tile.rect = rect;
    // The key is captured by value, so the texture returns to the list of its own size and format
    // even if configure has changed the format meanwhile. The deleter makes no GL call and can
    // therefore run when no context is current.
    tile.texture = std::shared_ptr<GLuint>(new GLuint(name), [self, alive, key](GLuint* n) {
        if (alive.lock()) self->pool_[key].push_back(*n);
        delete n;
    });
    return tile;
}

// Makes a tile the framebuffer for both drawing and reading; readBack relies on the reading half.
void FmEngine::bindTarget(const FmTile& tile) {
    if (!targetBound_) {
        // The caller's tests and masks do not apply to the engine's own targets.
        glDisable(GL_BLEND);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_CULL_FACE);
        glDisable(GL_STENCIL_TEST);
        glDisable(GL_ALPHA_TEST);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        // The switches above are set once until takeTargetBound clears the flag; further passes of
        // the same render only change the attachment and the viewport.
        targetBound_ = true;
    }
    if (!framebuffer_) glGenFramebuffers(1, &framebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tile.name(), 0);
    // The viewport matches the tile, so the quad from -1 to 1 covers each pixel once and
    // gl_FragCoord starts at the tile's lower left corner.
    glViewport(0, 0, tile.rect.w, tile.rect.h);
}

// Leaves the unit active and the texture bound, which lets renderTransform and drawOutput change
// the wrapping right after the call.
void FmEngine::bindInput(int unit, const FmTile& tile, GLenum filter) {
    static const GLfloat kTransparent[4] = {0, 0, 0, 0};
    glActiveTexture(GL_TEXTURE0 + unit);
    if (!tile.name() && !emptyTexture_) {
        // An input with nothing rendered reads as transparent (texture 0 would read opaque black).
        glGenTextures(1, &emptyTexture_);
        glBindTexture(GL_TEXTURE_2D, emptyTexture_);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, 1, 1, 0, GL_RGBA, GL_FLOAT, kTransparent);
    }
    glBindTexture(GL_TEXTURE_2D, tile.name() ? tile.name() : emptyTexture_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GLint(filter));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GLint(filter));
    // With a transparent border, samples outside the tile read as nothing, which is how a tile
    // smaller than the request behaves as if padded.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER);
    glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, kTransparent);
}

// The program must be in use already: glUniform calls act on the current program. The vertex
// shader reads both values, the fragment shader only the origin.
void FmEngine::setDestination(Program* p, const IRect& rect) {
    glUniform2f(p->uniform("fmDestOrigin"), float(rect.x), float(rect.y));
    glUniform2f(p->uniform("fmDestSize"), float(rect.w), float(rect.h));
}

// The corners are in clip space and kVertexMain passes them through, so the caller's matrices have
// no effect on off-screen passes.
void FmEngine::fullQuad() {
    glBegin(GL_QUADS);
    glVertex2f(-1, -1);
    glVertex2f(1, -1);
    glVertex2f(1, 1);
    glVertex2f(-1, 1);
    glEnd();
}

// Tells the shader where input `index` lies: the tile's rectangle for sampling, and the image's
// extent for bodies that need the true edge, which can lie outside the part rendered.
void FmEngine::setInputUniforms(Program* p, int index, const FmTile& tile, const FmImage* input) {
    const Program::Input& loc = p->input(index);
    glUniform1i(loc.source, index);
    IRect r = tile.rect;
    // The shaders divide by the rectangle's size, so an empty tile gets a 1 by 1 rectangle; its
    // texture is the transparent one.
    if (r.empty()) r = IRect{0, 0, 1, 1};
    glUniform4f(loc.rect, float(r.x), float(r.y), float(r.w), float(r.h));
    DyRect e = input ? input->extent() : DyRectNull();
    // An infinite extent is replaced by a square of 2e9 centred on the origin, because infinities
    // would spoil arithmetic in the shader.
    if (DyRectIsInfinite(e))
        glUniform4f(loc.extent, -1e9f, -1e9f, 2e9f, 2e9f);
    else if (DyRectIsNull(e))
        glUniform4f(loc.extent, 0, 0, 0, 0);
    else
        glUniform4f(loc.extent, float(e.origin.x), float(e.origin.y), float(e.size.width), float(e.size.height));
}

// Renders one node and, by recursion, its inputs. The tile's own rectangle says what was rendered:
// it may be smaller than the request, empty, or larger for a texture read in place, so callers
// must use tile.rect and not the rectangle they asked for.
FmTile FmEngine::render(const FmImage* node, IRect roi) {
    IRect area = clipToExtent(roi, node);
    if (area.empty()) return FmTile{};
    switch (node->kind()) {
        case FmImage::Kind::Empty: return FmTile{};
        case FmImage::Kind::Color: {
            // A plain colour needs no shader; clearing the target fills it. The components go
            // through decodePixel, so they are taken as premultiplied in the colour's own space.
            FmTile t = allocate(area);
            bindTarget(t);
            const double* c = node->color();
            float px[4] = {float(c[0]), float(c[1]), float(c[2]), float(c[3])};
            decodePixel(px, transferOf(node->colorSpace()));
            glClearColor(px[0], px[1], px[2], px[3]);
            glClear(GL_COLOR_BUFFER_BIT);
            return t;
        }
        case FmImage::Kind::Bitmap: {
            const auto& b = node->bitmap();
            return renderBitmapRows(node, area, b.format, b.bytes, b.rowBytes, true, 0);
        }
        case FmImage::Kind::Texture: {
            const auto& t = node->texture();
            DyRect e = node->extent();
            // Only a texture that needs neither a flip nor decoding qualifies; the rest are
            // redrawn by renderTexture into a tile in the working space.
            if ((t.target == 0 || t.target == GL_TEXTURE_2D) && !t.flipped &&
                transferOf(node->colorSpace()) == kLinear) {
                // A 2-D texture in the working space's row order is read in place; its parameters
                // are put back after the drawing.
                Borrowed b{t.name, 0, 0, 0, 0, {0, 0, 0, 0}};
                // Read before bindInput has had a chance to change them; restoreBorrowed writes
                // them back at the end of the render or draw.
                glBindTexture(GL_TEXTURE_2D, t.name);
                glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &b.minFilter);
                glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &b.magFilter);
                glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &b.wrapS);
                glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &b.wrapT);
                glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, b.border);
                borrowed_.push_back(b);
                FmTile tile;
                // An ordinary shared pointer without the pool's deleter: when the tile goes, the
                // caller's texture is neither deleted nor reused as a target.
                tile.texture = std::make_shared<GLuint>(t.name);
                // The whole extent and not just the requested area, because the rectangle has to
                // describe the entire texture for the coordinate mapping to hold.
                tile.rect = irect(e);
                return tile;
            }
            return renderTexture(node, area, t.name, t.target ? t.target : GL_TEXTURE_2D, t.flipped,
                                 DyPoint{e.origin.x, e.origin.y}, e.size.width, e.size.height);
        }
        case FmImage::Kind::Provider: return renderProvider(node, area);
        case FmImage::Kind::Transform: return renderTransform(node, area);
        case FmImage::Kind::Crop: {
            DyRect c = DyRectStandardize(node->cropRect());
            // A pixel belongs to the crop when its centre does.
            double x0 = std::round(c.origin.x), y0 = std::round(c.origin.y);
            // The two edges are rounded, not the origin and the size. A crop from 0.4 to 10.6
            // becomes 0 to 11, which keeps pixel 10 with its centre at 10.5; rounding the width
            // 10.2 to 10 would lose it.
            double x1 = std::round(c.origin.x + c.size.width), y1 = std::round(c.origin.y + c.size.height);
            IRect cut = intersect(area, irect(DyRectMake(x0, y0, x1 - x0, y1 - y0)));
            if (cut.empty()) return FmTile{};
            FmTile t = render(node->inputs()[0].get(), cut);
            t.rect = intersect(t.rect, cut);
            if (t.rect.empty()) return FmTile{};
            if (t.rect.w == cut.w && t.rect.h == cut.h) {
                // The input may have rendered more than the crop: copy out just the crop when so.
            }
            return t;
        }
        case FmImage::Kind::Pass: return renderPass(node, area);
        case FmImage::Kind::Catalogue: return renderCatalogue(node, area);
    }
    return FmTile{};
}

// Expects packed RGBA floats, the bottom row first, as GL stores them. The unpack settings are set
// explicitly since the caller may have left others in force.
FmTile FmEngine::upload(const float* pixels, const IRect& rect) {
    FmTile t = allocate(rect);
    glBindTexture(GL_TEXTURE_2D, t.name());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, rect.w, rect.h, GL_RGBA, GL_FLOAT, pixels);
    return t;
}

// Decodes the requested part of a bitmap on the CPU into a packed float buffer and uploads it.
// Only `area` is converted, so a small request on a large bitmap stays cheap.
FmTile FmEngine::renderBitmapRows(const FmImage* node, const IRect& area, int32_t format, const uint8_t* bytes,
                                  size_t rowBytes, bool topFirst, int originRow) {
    // Image row y lives in memory row (height - 1 - y) for top-first data.
    int height = int(node->extent().size.height);
    int transfer = transferOf(node->colorSpace());
    std::vector<float> px(size_t(area.w) * size_t(area.h) * 4);
    for (int j = 0; j < area.h; ++j) {
        int y = area.y + j;
        // Turns an upward image row into a memory row: in a bitmap of height 100 stored top first,
        // image row 0 is memory row 99.
        int memoryRow = (topFirst ? height - 1 - y : y) - originRow;
        const uint8_t* row = bytes + size_t(memoryRow) * rowBytes;
        float* out = px.data() + size_t(j) * size_t(area.w) * 4;
        for (int i = 0; i < area.w; ++i) {
            readPixel(row, size_t(area.x + i - int(node->extent().origin.x)), format, out + 4 * i);
            decodePixel(out + 4 * i, transfer);
        }
    }
    return upload(px.data(), area);
}

FmTile FmEngine::renderTexture(const FmImage* node, const IRect& area, GLuint name, GLenum target, bool flipped,
                               DyPoint origin, double textureWidth, double textureHeight) {
    // Copies a texture into a tile, texel by texel, with the flip and the decoding done in the
    // shader. `origin` and the texture size place the texture in the image, so it may cover only
    // part of it.
    bool rect = target == GL_TEXTURE_RECTANGLE;
    Program* p = passProgram(rect ? "fm.textureRect" : "fm.texture", rect ? kTextureRectBody : kTextureBody);
    if (!p) return FmTile{};
    FmTile t = allocate(area);
    bindTarget(t);
    glUseProgram(p->program);
    // Unit 4 can also belong to a pass input, but the passes render all their inputs before
    // binding any, so nothing bound for them is lost here.
    glActiveTexture(GL_TEXTURE0 + 4);
    glBindTexture(target, name);
    GLint minFilter = 0, magFilter = 0;
    glGetTexParameteriv(target, GL_TEXTURE_MIN_FILTER, &minFilter);
    glGetTexParameteriv(target, GL_TEXTURE_MAG_FILTER, &magFilter);
    // Nearest filtering, because each destination centre falls on a texel centre and the values
    // should arrive unblended. The former filters go back right after the draw, so this texture
    // needs no entry in borrowed_.
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glUniform1i(p->uniform("fmTex"), 4);
    glUniform2f(p->uniform("fmTexOrigin"), float(origin.x), float(origin.y));
    glUniform3f(p->uniform("fmTexInfo"), float(textureWidth), float(textureHeight), flipped ? 1.f : 0.f);
    glUniform1f(p->uniform("fmTransfer"), float(transferOf(node->colorSpace())));
    setDestination(p, area);
    fullQuad();
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, minFilter);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, magFilter);
    glBindTexture(target, 0);
    return t;
}

// Asks the provider for a texture first and, when it has none, for the pixels in memory. Either
// way only the tile `area` is requested.
FmTile FmEngine::renderProvider(const FmImage* node, const IRect& area) {
    const auto& src = node->provider();
    size_t width = size_t(node->extent().size.width), height = size_t(node->extent().size.height);
    // Tiles are counted from the top unless the image says otherwise.
    size_t tileY = src.flipped ? size_t(area.y) : height - size_t(area.y + area.h);
    FmImageProvider::TextureRequest request;
    request.imageHeight = height;
    request.context = context_;
    request.target = GL_TEXTURE_RECTANGLE;
    DyRect tile = DyRectMake(area.x, double(tileY), area.w, area.h);
    if (GLuint name = src.provider->provideImageTexture(request, tile, *src.userInfo)) {
        // The texture holds `tile` (counted as the image counts its tiles), in the GL row order.
        double y0 = src.flipped ? tile.origin.y : double(height) - (tile.origin.y + tile.size.height);
        FmTile t = renderTexture(node, area, name, GL_TEXTURE_RECTANGLE, false, DyPoint{tile.origin.x, y0},
                                 tile.size.width, tile.size.height);
        // The pixels are in the engine's own tile by now, so the provider gets its texture back
        // before the method returns.
        src.provider->deleteImageTexture(request, name, *src.userInfo);
        (void)width;
        return t;
    }
    size_t bpp = FmFormatBytesPerPixel(src.format);
    // Rounds the row length up to a multiple of 16 bytes: 5 pixels of 4 bytes take 20 and get 32.
    // The provider is told the padded length and the loop below steps by it.
    size_t rowBytes = (size_t(area.w) * bpp + 15) & ~size_t(15);
    std::vector<uint8_t> data(rowBytes * size_t(area.h));
    src.provider->provideImageData(data.data(), rowBytes, size_t(area.x), tileY, size_t(area.w), size_t(area.h),
                                   *src.userInfo);
    int transfer = transferOf(node->colorSpace());
    std::vector<float> px(size_t(area.w) * size_t(area.h) * 4);
    for (int j = 0; j < area.h; ++j) {
        // Data row 0 is the tile's top row, or its bottom row when flipped.
        size_t memoryRow = src.flipped ? size_t(j) : size_t(area.h - 1 - j);
        const uint8_t* row = data.data() + memoryRow * rowBytes;
        float* out = px.data() + size_t(j) * size_t(area.w) * 4;
        for (int i = 0; i < area.w; ++i) {
            readPixel(row, size_t(i), src.format, out + 4 * i);
            decodePixel(out + 4 * i, transfer);
        }
    }
    return upload(px.data(), area);
}

// Works backwards: for each destination pixel the shader computes the source point through the
// inverse matrix, so no destination pixel is left unfilled.
FmTile FmEngine::renderTransform(const FmImage* node, const IRect& roi) {
    const DyAffineTransform& t = node->transform();
    const FmImage* input = node->inputs()[0].get();
    // The comparisons are exact on purpose of the shortcut: any scale or fraction, however small,
    // needs resampling. Here no texture is made and the pixels stay bit for bit the same.
    if (t.a == 1 && t.b == 0 && t.c == 0 && t.d == 1 && t.tx == std::floor(t.tx) && t.ty == std::floor(t.ty)) {
        // Whole-pixel moves only move the tile.
        int dx = int(t.tx), dy = int(t.ty);
        // For a move by 5, a request at x = 10 asks the input for x = 5, and the tile that comes
        // back is relabelled from 5 to 10.
        FmTile tile = render(input, IRect{roi.x - dx, roi.y - dy, roi.w, roi.h});
        tile.rect.x += dx, tile.rect.y += dy;
        return tile;
    }
    DyAffineTransform inv;
    // A matrix without an inverse flattens the image to a line or a point, which covers no pixels.
    if (!FmAffineInvert(t, &inv)) return FmTile{};
    // The source rectangle grows by one pixel on each side, because linear filtering at the edge
    // also reads the neighbouring texel.
    DyRect need = DyRectInset(FmAffineApplyToRect(inv, roi.rect()), -1, -1);
    FmTile source = render(input, irect(need));
    if (source.rect.empty()) return FmTile{};
    Program* p = passProgram("fm.transform", kTransformBody);
    if (!p) return FmTile{};
    FmTile out = allocate(roi);
    bindTarget(out);
    glUseProgram(p->program);
    bindInput(0, source, resampling_);
    // Edge pixels repeat up to the mapped extent, as a drawn texture's do; the extent cuts the rest.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    // Both calls act on the texture bindInput has just bound, and replace its transparent border,
    // which would fade the edges when filtered.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    setInputUniforms(p, 0, source, input);
    // In the order the shader reads, a b c d tx ty, with the rest zero. For a scale of 2 the
    // inverse has a = 0.5, so the destination centre 10.5 samples the source at 5.25.
    float u[16] = {float(inv.a), float(inv.b), float(inv.c), float(inv.d), float(inv.tx), float(inv.ty)};
    glUniform1fv(p->fmU(), 16, u);
    setDestination(p, roi);
    fullQuad();
    return out;
}

// Runs one filter pass into a tile of its own. The final node of a drawing takes the pair
// renderPassInputs and drawPassOutput instead.
FmTile FmEngine::renderPass(const FmImage* node, const IRect& roi) {
    const FmPassSpec& spec = *node->pass();
    std::vector<FmTile> inputs;
    for (size_t i = 0; i < node->inputs().size(); ++i) {
        // A pass that reads around its pixel, such as a blur, provides roi to ask for a larger
        // input rectangle; without roi, it gets exactly the output rectangle and samples past it
        // are transparent.
        DyRect need = spec.roi ? spec.roi(int(i), roi.rect(), node->uniforms()) : roi.rect();
        inputs.push_back(render(node->inputs()[i].get(), irect(need)));
    }
    Program* p = passProgram(spec.name, spec.body);
    if (!p) return FmTile{};
    FmTile out = allocate(roi);
    bindTarget(out);
    glUseProgram(p->program);
    for (size_t i = 0; i < inputs.size() && i < size_t(kFmPassMaxInputs); ++i) {
        // Nearest filtering always, whatever the quality option says: that option affects only
        // transforms and the output step.
        bindInput(int(i), inputs[i], GL_NEAREST);
        setInputUniforms(p, int(i), inputs[i], node->inputs()[i].get());
    }
    float u[kFmPassUniforms] = {};
    for (size_t i = 0; i < node->uniforms().size() && i < size_t(kFmPassUniforms); ++i) u[i] = node->uniforms()[i];
    // The full array is sent, padded with zeros. The program is shared by all nodes with this
    // pass, so values left from an earlier node with more uniforms would otherwise still be there.
    glUniform1fv(p->fmU(), kFmPassUniforms, u);
    setDestination(p, roi);
    fullQuad();
    return out;
}

void FmEngine::readBack(const FmTile& tile, const IRect& rect, std::vector<float>& out) {
    // Starts from transparent pixels, so that the part of the request outside the tile needs no
    // further work.
    out.assign(size_t(rect.w) * size_t(rect.h) * 4, 0.0f);
    IRect part = intersect(rect, tile.rect);
    if (part.empty() || !tile.name()) return;
    // glReadPixels reads from the bound framebuffer, so the tile has to be attached first.
    bindTarget(tile);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // The row length of the full request makes each partial row land in its place in the larger
    // buffer.
    glPixelStorei(GL_PACK_ROW_LENGTH, rect.w);
    // For a 10 by 10 request whose part begins at column 2, row 3, the first float is (3 * 10 + 2)
    // * 4 = 128.
    float* first = out.data() + (size_t(part.y - rect.y) * size_t(rect.w) + size_t(part.x - rect.x)) * 4;
    // Positions are relative to the tile, whose texture begins at its own lower left corner.
    glReadPixels(part.x - tile.rect.x, part.y - tile.rect.y, part.w, part.h, GL_RGBA, GL_FLOAT, first);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
}

// Runs a catalogue operation inside a GL recipe: the inputs are rendered and read back to memory,
// the operation runs on the CPU and the result is uploaded. render in FmContext avoids these
// transfers when the entire recipe can run on the host.
FmTile FmEngine::renderCatalogue(const FmImage* node, const IRect& roi) {
    std::vector<FmFloatTile> inputs;
    for (size_t i = 0; i < node->inputs().size(); ++i) {
        IRect need = irect(FmCatalogueInputRect(node, int(i), roi.rect()));
        // Clipped before reading back, so that no memory is spent on parts of the input that
        // cannot have pixels.
        need = clipToExtent(need, node->inputs()[i].get());
        FmFloatTile in;
        in.x = need.x, in.y = need.y, in.w = need.w, in.h = need.h;
        // An empty input is still passed on, with no pixels, to keep the positions of the inputs
        // matched to the operation's.
        if (!need.empty()) {
            FmTile t = render(node->inputs()[i].get(), need);
            readBack(t, need, in.pixels);
        }
        inputs.push_back(std::move(in));
    }
    FmFloatTile out;
    out.x = roi.x, out.y = roi.y, out.w = roi.w, out.h = roi.h;
    gCatalogueRoundTrips.fetch_add(1);
    // The size test protects the upload, which reads exactly w * h * 4 floats from the buffer. A
    // failed operation shows as nothing, not as an error.
    if (!FmCatalogueProcess(node, inputs, out) || out.pixels.size() != size_t(roi.w) * size_t(roi.h) * 4)
        return FmTile{};
    return upload(out.pixels.data(), roi);
}

// Walks the recipe without rendering, so that the first real draw finds its programs in the cache.
// The keys come from the same helpers the drawing uses, which is what makes the programs match.
void FmEngine::compile(const FmImage* node, int transfer, bool last) {
    if (node->kind() == FmImage::Kind::Pass) passProgram(node->pass()->name, node->pass()->body);
    if (node->kind() == FmImage::Kind::Transform) passProgram("fm.transform", kTransformBody);
    if (node->kind() == FmImage::Kind::Texture || node->kind() == FmImage::Kind::Provider) {
        // Both variants are built, since the walk does not look at the target of a texture and a
        // provider may deliver a rectangle texture.
        passProgram("fm.texture", kTextureBody);
        passProgram("fm.textureRect", kTextureRectBody);
    }
    for (const Ref<FmImage>& i : node->inputs()) compile(i.get(), transfer, false);
    if (!last) return;
    // The same test as in FmContext::draw, which chooses between the fused program and the
    // separate output step. The two have to stay alike, or the wrong program is prepared.
    if (node->kind() == FmImage::Kind::Pass && node->inputs().size() <= size_t(kFmPassMaxInputs))
        fusedProgram(*node->pass(), transfer);
    else
        outputProgram(transfer);
}

// Shared by the output step and the fused passes. It uses the caller's matrices for the position,
// while the image point travels in the z and w of each vertex.
const std::string& outputVertex() {
    static const std::string vertex = std::string("#version 120\n") + kSourceCoordinates + kOutputVertexMain;
    return vertex;
}

// Must open the fragment source: the version line has to be first, and kOutputEncode tests
// FM_TRANSFER in its conditionals.
std::string outputDefinitions(int transfer) {
    return "#version 120\n#define FM_TRANSFER " + std::to_string(transfer) + "\n";
}

FmEngine::Program* FmEngine::outputProgram(int transfer) {
    // One program for each transfer, such as fm.output0 for linear, so a linear destination never
    // runs the curve.
    return program("fm.output" + std::to_string(transfer), outputVertex(),
                   [&] { return outputDefinitions(transfer) + kOutputEncode + kOutputMain; });
}

FmEngine::Program* FmEngine::fusedProgram(const FmPassSpec& spec, int transfer) {
    return program(spec.name + ".fused" + std::to_string(transfer), outputVertex(), [&] {
        // FM_FUSED has to be defined ahead of kPrelude, which selects fmDestCoord by it. The main
        // function then wraps the pass result in the output conversion, all in one shader.
        return outputDefinitions(transfer) + "#define FM_FUSED 1\n" + kPrelude + spec.body + kOutputEncode +
               "\nvoid main() { gl_FragColor = fmToOutput(fmMain()); }\n";
    });
}

// Separate from the draw because rendering inputs binds the engine's own targets; the caller
// restores its surface between this and drawPassOutput.
std::vector<FmTile> FmEngine::renderPassInputs(const FmImage* node, const IRect& roi) {
    const FmPassSpec& spec = *node->pass();
    std::vector<FmTile> inputs;
    for (size_t i = 0; i < node->inputs().size(); ++i) {
        DyRect need = spec.roi ? spec.roi(int(i), roi.rect(), node->uniforms()) : roi.rect();
        inputs.push_back(render(node->inputs()[i].get(), irect(need)));
    }
    return inputs;
}

// The output table's unit, after those of the pass inputs.
constexpr int kLutUnit = kFmPassMaxInputs;

// Requires `p` to be the current program. Without a table there is nothing to set, as the program
// was then compiled without fmLut.
void FmEngine::bindOutputSpace(Program* p, const OutputSpace& space) {
    if (!space.lut) return;
    glUniform1i(p->uniform("fmLut"), kLutUnit);
    // Inserts a name of 0 for a new digest; the reference then receives the generated texture.
    // Later draws to the same space only bind it.
    GLuint& name = tables_[space.lut->digest];
    glActiveTexture(GL_TEXTURE0 + kLutUnit);
    if (!name) {
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_3D, name);
        glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        for (GLenum wrap : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
            glTexParameteri(GL_TEXTURE_3D, wrap, GL_CLAMP_TO_EDGE);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        // Red varies fastest in the table and so runs along the first texture axis, which lets the
        // shader use the colour directly as the coordinate. Float storage keeps the values outside
        // 0..1 that makeLut leaves in.
        glTexImage3D(GL_TEXTURE_3D, 0, GL_RGB32F, kLutSize, kLutSize, kLutSize, 0, GL_RGB, GL_FLOAT,
                     space.lut->rgb.data());
    } else {
        glBindTexture(GL_TEXTURE_3D, name);
    }
    // Returns to unit 0, so that code following this does not bind textures on the table's unit by
    // accident.
    glActiveTexture(GL_TEXTURE0);
}

void FmEngine::unbindOutputSpace(const OutputSpace& space) {
    if (!space.lut) return;
    glActiveTexture(GL_TEXTURE0 + kLutUnit);
    glBindTexture(GL_TEXTURE_3D, 0);
    glActiveTexture(GL_TEXTURE0);
}

// Draws the last pass directly onto the caller's surface, saving one target and one copy. Returns
// false, with nothing drawn, when the fused program cannot be built.
bool FmEngine::drawPassOutput(const FmImage* node, const std::vector<FmTile>& inputs, const DyRect& inRect,
                              const DyRect& fromRect, const OutputSpace& space) {
    const FmPassSpec& spec = *node->pass();
    Program* p = fusedProgram(spec, outputTransfer(space));
    if (!p) return false;
    // Switched off again because the caller's state was just restored. The scissor test and the
    // colour mask are left as the caller set them, so they still limit the drawing.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_STENCIL_TEST);
    glUseProgram(p->program);
    for (size_t i = 0; i < inputs.size() && i < size_t(kFmPassMaxInputs); ++i) {
        bindInput(int(i), inputs[i], GL_NEAREST);
        setInputUniforms(p, int(i), inputs[i], node->inputs()[i].get());
    }
    float u[kFmPassUniforms] = {};
    for (size_t i = 0; i < node->uniforms().size() && i < size_t(kFmPassUniforms); ++i) u[i] = node->uniforms()[i];
    glUniform1fv(p->fmU(), kFmPassUniforms, u);
    bindOutputSpace(p, space);
    glEnable(GL_BLEND);
    // Source-over for premultiplied colour: a source of 0.3 at alpha 0.5 over 0.8 gives 0.3 + 0.8
    // * 0.5 = 0.7. A source factor of GL_SRC_ALPHA would apply alpha twice.
    glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glBlendEquation(GL_FUNC_ADD);
    // A shader can produce colour at any point, so the quad is cut to the extent to keep the pass
    // from painting outside its image.
    drawClippedQuad(inRect, fromRect, node->isInfinite() ? fromRect : DyRectIntersection(fromRect, node->extent()));
    unbindOutputSpace(space);
    return true;
}

void FmEngine::drawClippedQuad(const DyRect& inRect, const DyRect& fromRect, const DyRect& clip) {
    // Only the part of the source that has pixels is drawn: the quad is cut to it, which maps
    // linearly between the two rectangles.
    if (DyRectIsNull(clip) || DyRectIsEmpty(clip)) return;
    // Divides by the size of fromRect, which draw has checked not to be empty. With a source 100
    // wide drawn 200 wide, sx is 2, and a clip from 25 to 75 covers 50 to 150 of the destination.
    double sx = inRect.size.width / fromRect.size.width, sy = inRect.size.height / fromRect.size.height;
    double u0 = clip.origin.x, v0 = clip.origin.y, u1 = u0 + clip.size.width, v1 = v0 + clip.size.height;
    double x0 = inRect.origin.x + (u0 - fromRect.origin.x) * sx, x1 = inRect.origin.x + (u1 - fromRect.origin.x) * sx;
    double y0 = inRect.origin.y + (v0 - fromRect.origin.y) * sy, y1 = inRect.origin.y + (v1 - fromRect.origin.y) * sy;
    glBegin(GL_QUADS);
    // Each vertex carries the destination position in x and y and the image point in z and w;
    // kOutputVertexMain takes them apart, so the usual meaning of z and w does not apply.
    glVertex4d(x0, y0, u0, v0);
    glVertex4d(x1, y0, u1, v0);
    glVertex4d(x1, y1, u1, v1);
    glVertex4d(x0, y1, u0, v1);
    glEnd();
}

// Must come after the last draw or read that samples these textures, and with their context still
// current. Clearing the list keeps a later call from writing old values again.
void FmEngine::restoreBorrowed() {
    for (const Borrowed& b : borrowed_) {
        glBindTexture(GL_TEXTURE_2D, b.name);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, b.minFilter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, b.magFilter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, b.wrapS);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, b.wrapT);
        glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, b.border);
    }
    borrowed_.clear();
}

void FmEngine::drawOutput(const FmTile& tile, const DyRect& inRect, const DyRect& fromRect, const OutputSpace& space) {
    Program* p = outputProgram(outputTransfer(space));
    // Nothing is drawn for an empty tile, which keeps the shader from dividing by a zero size.
    if (!p || tile.rect.empty()) return;
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_STENCIL_TEST);
    glUseProgram(p->program);
    // The quad may be scaled between the two rectangles, so the quality option's filter is used
    // here.
    bindInput(0, tile, resampling_);
    // Linear filtering at the tile's edge would otherwise mix in the transparent border and leave
    // a faint rim.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glUniform1i(p->uniform("fmSrc0"), 0);
    glUniform4f(p->uniform("fmSrcRect0"), float(tile.rect.x), float(tile.rect.y), float(tile.rect.w),
                float(tile.rect.h));
    bindOutputSpace(p, space);
    glEnable(GL_BLEND);
    glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glBlendEquation(GL_FUNC_ADD);
    // Cutting the quad to the tile goes together with the edge clamping above; a larger quad would
    // smear the edge pixels outwards.
    drawClippedQuad(inRect, fromRect, DyRectIntersection(fromRect, tile.rect.rect()));
    unbindOutputSpace(space);
}

void FmEngine::release(bool all) {
    // GL names can only be deleted with a context current, so without one nothing is changed.
    if (!ZGLGetCurrentContext()) return;
    // The pool holds free targets alone. Textures in tiles still in use are not touched here.
    for (auto& [size, names] : pool_)
        if (!names.empty()) glDeleteTextures(GLsizei(names.size()), names.data());
    pool_.clear();
    for (auto& [digest, name] : tables_)
        if (name) glDeleteTextures(1, &name);
    tables_.clear();
    if (all) {
        for (auto& [key, p] : programs_)
            if (p.program) glDeleteProgram(p.program);
        programs_.clear();
        if (framebuffer_) glDeleteFramebuffers(1, &framebuffer_);
        framebuffer_ = 0;
        if (emptyTexture_) glDeleteTextures(1, &emptyTexture_);
        emptyTexture_ = 0;
        *alive_ = false;
        // Replacing the pointer expires the weak pointers of older tiles, so their deleters no
        // longer put texture names into the new pool.
        alive_ = std::make_shared<bool>(true);
    }
}

}  // namespace detail

// --- recipes of catalogue operations on the CPU -----------------------------------------------------

namespace {

using detail::FmCatalogueInputRect;
using detail::FmCatalogueProcess;
using detail::FmFloatTile;

// Whether a recipe runs without OpenGL: catalogue operations over bitmaps, crops and whole-pixel
// moves of those, with at least one operation (our own filters are GLSL passes).
bool runsOnHost(const FmImage* n, bool& operation) {
    // `operation` becomes true when an operation is met on the way, even if the answer ends up
    // false, so a caller needs both results. A recipe of bitmaps and crops alone leaves it false.
    switch (n->kind()) {
        case FmImage::Kind::Empty:
        case FmImage::Kind::Bitmap: return true;
        case FmImage::Kind::Crop: return runsOnHost(n->inputs()[0].get(), operation);
        case FmImage::Kind::Transform: {
            const DyAffineTransform& t = n->transform();
            // The same exact test as in FmEngine::renderTransform. Anything but a whole-pixel move
            // needs resampling, which only the GL path does.
            if (t.a != 1 || t.b != 0 || t.c != 0 || t.d != 1 || t.tx != std::floor(t.tx) || t.ty != std::floor(t.ty))
                return false;
            return runsOnHost(n->inputs()[0].get(), operation);
        }
        case FmImage::Kind::Catalogue:
            operation = true;
            for (const Ref<FmImage>& i : n->inputs())
                if (!runsOnHost(i.get(), operation)) return false;
            return true;
        // Colours, textures, providers and GLSL passes need the engine, and a single one anywhere
        // in the tree sends the whole recipe there.
        default: return false;
    }
}

// Top-first rows of working-space pixels: `top` is the top row of `rect`, rows `stride` floats apart.
struct HostRows {
    // A view on memory that someone else owns; copying it copies only the pointer. Image rows
    // count upwards and memory rows downwards: with a rectangle of 4 by 3 at the origin and a
    // stride of 16, the pixel (1, 0) is at 2 * 16 + 4 = float 36.
    float* top;
    size_t stride;
    IRect rect;
    float* at(int x, int y) const { return top + size_t(rect.y + rect.h - 1 - y) * stride + size_t(x - rect.x) * 4; }
    // The same memory with the same stride, seen through a smaller rectangle, which must lie
    // inside this one. Rendering into a part therefore writes straight into the final place.
    HostRows part(const IRect& r) const { return HostRows{at(r.x, r.y + r.h - 1), stride, r}; }
    void clear() const {
        // 16 bytes is one pixel of four floats. Any padding between rows is left as it was, which
        // matters when the rows belong to the caller.
        for (int j = 0; j < rect.h; ++j) std::memset(top + size_t(j) * stride, 0, size_t(rect.w) * 16);
    }
    // Clears what lies outside `keep` (inside the rectangle).
    void clearAround(const IRect& keep) const {
        if (keep.empty()) return clear();
        for (int y = rect.y; y < rect.y + rect.h; ++y) {
            if (y < keep.y || y >= keep.y + keep.h) {
                std::memset(at(rect.x, y), 0, size_t(rect.w) * 16);
                continue;
            }
            // The widths left and right of `keep` are converted to size_t, so a `keep` that sticks
            // out of the rectangle would turn into a huge length.
            std::memset(at(rect.x, y), 0, size_t(keep.x - rect.x) * 16);
            std::memset(at(keep.x + keep.w, y), 0, size_t(rect.x + rect.w - keep.x - keep.w) * 16);
        }
    }
};

// A bitmap's pixels that can be read in place: working-format floats in the working space.
bool readsInPlace(const FmImage* n) {
    const auto& b = n->bitmap();
    // The row length and the address must both be multiples of 4, because the rows are then
    // addressed as floats with a stride counted in floats. Only for Bitmap nodes.
    return b.format == kFmFormatRGBAf && transferOf(n->colorSpace()) == kLinear && b.rowBytes % 4 == 0 &&
           reinterpret_cast<uintptr_t>(b.bytes) % 4 == 0;
}

// The address of image pixel (x, y) of a bitmap (image rows count from the bottom of the extent).
const uint8_t* bitmapPixel(const FmImage* n, int x, int y) {
    const auto& b = n->bitmap();
    int height = int(n->extent().size.height);
    return b.bytes + size_t(height - 1 - y) * b.rowBytes +
           size_t(x - int(n->extent().origin.x)) * FmFormatBytesPerPixel(b.format);
}

// Renders the rows' rectangle of a recipe that runs on the host; transparent where it has no pixels.
void renderOnHost(const FmImage* n, const HostRows& out) {
    // Writes each pixel of out.rect, with zeros where the recipe has none, so callers can pass
    // memory that has not been cleared. Expects a recipe that runsOnHost has accepted.
    switch (n->kind()) {
        case FmImage::Kind::Bitmap: {
            IRect area = clipToExtent(out.rect, n);
            out.clearAround(area);
            const int32_t format = n->bitmap().format;
            const int transfer = transferOf(n->colorSpace());
            for (int y = area.y; y < area.y + area.h; ++y) {
                const uint8_t* row = bitmapPixel(n, area.x, y);
                float* d = out.at(area.x, y);
                if (readsInPlace(n)) {
                    // The source is in the working format already, so the row is copied whole,
                    // without conversion.
                    std::memcpy(d, row, size_t(area.w) * 16);
                    continue;
                }
                for (int i = 0; i < area.w; ++i) {
                    // The row pointer already stands at area.x, so the index starts from 0.
                    readPixel(row, size_t(i), format, d + 4 * i);
                    decodePixel(d + 4 * i, transfer);
                }
            }
            return;
        }
        case FmImage::Kind::Crop: {
            DyRect c = DyRectStandardize(n->cropRect());
            // The same rounding of edges as on the GL path, so both paths keep the same pixels.
            double x0 = std::round(c.origin.x), y0 = std::round(c.origin.y);
            double x1 = std::round(c.origin.x + c.size.width), y1 = std::round(c.origin.y + c.size.height);
            IRect cut = intersect(out.rect, irect(DyRectMake(x0, y0, x1 - x0, y1 - y0)));
            out.clearAround(cut);
            // Only the cut part is rendered; the margin was cleared just before.
            if (!cut.empty()) renderOnHost(n->inputs()[0].get(), out.part(cut));
            return;
        }
        case FmImage::Kind::Transform: {
            int dx = int(n->transform().tx), dy = int(n->transform().ty);
            // Only the label of the rectangle moves, not the memory: with a move by 5, rows for x
            // = 10 are presented to the input as rows for x = 5 and filled in place, without a
            // copy.
            HostRows moved = out;
            moved.rect.x -= dx, moved.rect.y -= dy;
            renderOnHost(n->inputs()[0].get(), moved);
            return;
        }
        case FmImage::Kind::Catalogue: {
            IRect area = clipToExtent(out.rect, n);
            out.clearAround(area);
            if (area.empty()) return;
            std::vector<FmFloatTile> inputs;
            // Owns the buffers that the tiles' `rows` point into, so it has to live until
            // FmCatalogueProcess has returned.
            std::vector<std::vector<float>> made;
            made.reserve(n->inputs().size());
            for (size_t i = 0; i < n->inputs().size(); ++i) {
                const FmImage* in = n->inputs()[i].get();
                IRect need = clipToExtent(irect(FmCatalogueInputRect(n, int(i), area.rect())), in);
                FmFloatTile t;
                t.x = need.x, t.y = need.y, t.w = need.w, t.h = need.h;
                // An input with no pixels keeps its place in the list, with null rows.
                if (!need.empty()) {
                    if (in->kind() == FmImage::Kind::Bitmap && readsInPlace(in)) {
                        // The caller's floats are read where they are.
                        t.rows = reinterpret_cast<float*>(
                            const_cast<uint8_t*>(bitmapPixel(in, need.x, need.y + need.h - 1)));
                        // The stride changes from bytes to floats; readsInPlace has made sure that
                        // it divides evenly.
                        t.rowFloats = in->bitmap().rowBytes / 4;
                    } else {
                        made.emplace_back(size_t(need.w) * size_t(need.h) * 4);
                        HostRows rows{made.back().data(), size_t(need.w) * 4, need};
                        // Recursion: the input may itself be an operation, and its result goes
                        // straight into the buffer this operation then reads.
                        renderOnHost(in, rows);
                        t.rows = rows.top, t.rowFloats = rows.stride;
                    }
                }
                inputs.push_back(std::move(t));
            }
            HostRows dest = out.part(area);
            FmFloatTile result;
            result.x = area.x, result.y = area.y, result.w = area.w, result.h = area.h;
            // The operation writes directly into the destination rows, so nothing is copied
            // afterwards and result.pixels stays unused.
            result.rows = dest.top, result.rowFloats = dest.stride;
            gCatalogueRoundTrips.fetch_add(1);
            // A failed operation writes nothing, and the memory may hold anything at this point,
            // so the area is made transparent.
            if (!FmCatalogueProcess(n, inputs, result)) dest.clear();
            return;
        }
        // Of the kinds runsOnHost accepts, only Empty comes here.
        default: out.clear(); return;
    }
}

}  // namespace

// --- the context ---------------------------------------------------------------------------------

namespace {

// Saves the state a render touches and puts it back.
class SavedState {
public:
    SavedState() {
        // The current program and the framebuffer bindings are not part of what glPushAttrib
        // saves, so they are queried and put back by hand.
        glGetIntegerv(GL_CURRENT_PROGRAM, &program_);
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &active_);
        glPushAttrib(GL_ALL_ATTRIB_BITS);
        glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
    }
    // Back to the caller's drawing surface, keeping the rest of the saved state aside.
    void restoreTarget() const {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw_));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read_));
    }
    // Back to the caller's surface, viewport, tests and masks for the last step, when the
    // engine drew into targets of its own before it.
    void restoreForLastStep(detail::FmEngine& engine) const {
        // When no target was bound, the caller's surface and switches are still in place and the
        // saved state can stay on the stack.
        if (!engine.takeTargetBound()) return;
        restoreTarget();
        // Popping brings back the caller's viewport, tests and masks; the push right after keeps
        // the stack at the depth the destructor expects and saves the same values for it again.
        glPopAttrib();
        glPushAttrib(GL_ALL_ATTRIB_BITS);
    }
    ~SavedState() {
        // Undoes the pushes in the constructor. Both stacks must be level at this point, so code
        // working under a SavedState has to match its own pushes and pops.
        glPopClientAttrib();
        glPopAttrib();
        glUseProgram(GLuint(program_));
        restoreTarget();
        glActiveTexture(GLenum(active_));
    }
    GLint viewport[4] = {};

private:
    GLint program_ = 0, draw_ = 0, read_ = 0, active_ = GL_TEXTURE0;
};

// Holds a context's lock for a scope. A null context or a failed lock gives ok() == false, and the
// destructor then unlocks nothing; callers must test ok() before any GL call.
class Locked {
public:
    explicit Locked(ZGLContextObj c) : c_(c) { ok_ = c && ZGLLockContext(c) == kZGLNoError; }
    ~Locked() {
        if (ok_) ZGLUnlockContext(c_);
    }
    bool ok() const { return ok_; }

private:
    ZGLContextObj c_;
    bool ok_ = false;
};

Ref<ZGLContext> makeSoftwareContext() {
    // Asks for the float software renderer with 128-bit colour first; if that is refused, an empty
    // list accepts any pixel format. Null when neither gives a context.
    ZGLPixelFormatAttribute attribs[] = {kZGLPFARendererID, ZGLPixelFormatAttribute(kZGLRendererGenericFloatID),
                                         kZGLPFAColorSize, ZGLPixelFormatAttribute(128), kZGLPFAListEnd};
    Ref<ZGLPixelFormat> pix;
    GLint n = 0;
    if (ZGLChoosePixelFormat(attribs, &pix, &n) != kZGLNoError || !pix) {
        ZGLPixelFormatAttribute plain[] = {kZGLPFAListEnd};
        if (ZGLChoosePixelFormat(plain, &pix, &n) != kZGLNoError || !pix) return nullptr;
    }
    Ref<ZGLContext> ctx;
    if (ZGLCreateContext(pix.get(), nullptr, &ctx) != kZGLNoError) return nullptr;
    return ctx;
}

}  // namespace

FmContext::FmContext() = default;

// Takes the lock of the GL context, so the last reference should not be dropped where that lock
// cannot be had.
FmContext::~FmContext() { invalidate(); }

// The pixel format is not used. Returns null without a context, as there would be nothing to draw
// on.
Ref<FmContext> FmContext::makeWithZGLContext(ZGLContextObj context, ZGLPixelFormatObj, const KsDictionary* options) {
    if (!context) return nullptr;
    Ref<FmContext> fm = makeRef<FmContext>();
    fm->context_ = context;
    if (options) fm->options_ = *options;
    // Read once, here: setting this option later changes the dictionary but not the renderer in
    // use.
    fm->software_ = fm->options_.findBool(kFmContextUseSoftwareRenderer).value_or(false);
    // Made for a software context too, because draw uses it to put the finished pixels onto the
    // caller's surface.
    fm->engine_ = std::make_unique<detail::FmEngine>(context);
    return fm;
}

// Starts without an engine or a GL context. render makes the software ones when a recipe first
// needs them, and draw fails until setBitmap has given it memory.
Ref<FmContext> FmContext::makeBitmapContext(const KsDictionary* options) {
    Ref<FmContext> fm = makeRef<FmContext>();
    if (options) fm->options_ = *options;
    fm->software_ = true;
    fm->bitmap_ = true;
    return fm;
}

KsValue FmContext::optionForKey(const std::string& key) const {
    // The mutex is recursive because draw holds it while it calls outputColorSpace and render,
    // which lock it again.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const KsValue* v = options_.find(key);
    return v ? *v : KsValue();
}

void FmContext::setOption(const KsValue& value, const std::string& key) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (value.isNull())
        options_.remove(key);
    else
        options_.set(key, value);
}

// The pointer belongs to the option dictionary and is good only as long as the option stays set;
// draw uses it while holding the lock. A value of another type gives null, which means linear
// output.
DyColorSpace* FmContext::outputColorSpace() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const KsValue* v = options_.find(kFmContextOutputColorSpace);
    return v ? v->getIfObject<DyColorSpace>() : nullptr;
}

uint64_t FmContext::catalogueRoundTrips() { return gCatalogueRoundTrips.load(); }

std::string FmContext::description() const {
    return KsFormat("<FmContext %p: %s>", static_cast<const void*>(this),
                    bitmap_ ? "bitmap" : (software_ ? "software" : "OpenGL"));
}

// The memory stays the caller's and is written by later draws, so it must outlive them or be
// detached with a null pointer. On false the former bitmap stays attached.
bool FmContext::setBitmap(void* data, size_t rowBytes, const DyRect& bounds, int32_t format) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!bitmap_) return false;
    if (!data) {
        bitmapData_ = nullptr, bitmapRowBytes_ = 0, bitmapBounds_ = DyRectMake(0, 0, 0, 0),
        bitmapFormat_ = kFmFormatNil;
        return true;
    }
    size_t bpp = FmFormatBytesPerPixel(format);
    DyRect b = FmIntegralRect(bounds);
    // Rejects unknown formats, empty bounds and rows too short for their pixels: a width of 100 at
    // 4 bytes a pixel needs at least 400 bytes a row.
    if (bpp == 0 || b.size.width < 1 || b.size.height < 1 || rowBytes < size_t(b.size.width) * bpp) return false;
    bitmapData_ = data, bitmapRowBytes_ = rowBytes, bitmapBounds_ = b, bitmapFormat_ = format;
    return true;
}

void FmContext::drawImage(const FmImage* image, const DyRect& inRect, const DyRect& fromRect) {
    draw(image, inRect, fromRect, false);
}

void FmContext::drawImageAtPoint(const FmImage* image, DyPoint point, const DyRect& fromRect) {
    // The destination has the size of the source, so this draws at one unit per image pixel.
    draw(image, DyRectMake(point.x, point.y, fromRect.size.width, fromRect.size.height), fromRect, false);
}

void FmContext::compileImage(const FmImage* image, const DyRect& inRect, const DyRect& fromRect) {
    // Takes the same route as a draw, so the output transfer and the choice of the last step are
    // the ones a real draw would use.
    draw(image, inRect, fromRect, true);
}

namespace {

// The working format names the precision of the intermediate results: 8 or 16 bits a component,
// or 32-bit floats; half floats for any other value and by default. A quality below -1 (the low
// setting of the drawing contexts, whose normal one is -1) resamples with the nearest pixel; the
// others interpolate.
void configureEngine(detail::FmEngine* engine, const KsDictionary& options) {
    GLint working = GL_RGBA16F;
    const double format = options.findDouble(kFmContextWorkingFormat).value_or(0);
    // The range is tested before the conversion, since casting a NaN or a value too large for an
    // int32_t is undefined; such values fall through to the half-float default.
    switch (std::isfinite(format) && std::abs(format) < 1e6 ? int32_t(format) : kFmFormatNil) {
        case kFmFormatARGB8:
        case kFmFormatBGRA8:
        case kFmFormatRGBA8: working = GL_RGBA8; break;
        case kFmFormatRGBA16:
        case kFmFormatRGBA14: working = GL_RGBA16; break;
        case kFmFormatRGBAf: working = GL_RGBA32F; break;
        default: break;
    }
    const double quality = options.findDouble(kFmContextQuality).value_or(0);
    engine->configure(working, quality < -1 ? GL_NEAREST : GL_LINEAR);
}

}  // namespace

// Renders `rect` into the caller's memory, the top row first, replacing what was there. A request
// it refuses returns false with nothing written.
bool FmContext::render(const FmImage* image, void* data, size_t rowBytes, const DyRect& rect, int32_t format,
                       DyColorSpace* colorSpace) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    size_t bpp = FmFormatBytesPerPixel(format);
    IRect r = irect(rect);
    if (!image || !data || bpp == 0 || r.empty() || rowBytes < size_t(r.w) * bpp) return false;
    bool operation = false;
    // The call comes first and fills in `operation`, which the right side then tests. Bitmaps
    // without any operation take the GL path.
    if (runsOnHost(image, operation) && operation) {
        // No OpenGL at all: the operations read and write host memory, the caller's own when it
        // is in the working format and space.
        const OutputSpace output = outputSpaceOf(colorSpace);
        // The caller's memory can serve as the target only if no encoding is needed and it can be
        // addressed as floats, in its start as well as in its row length.
        if (format == kFmFormatRGBAf && output.transfer == kLinear && rowBytes % 4 == 0 &&
            reinterpret_cast<uintptr_t>(data) % 4 == 0) {
            renderOnHost(image, HostRows{static_cast<float*>(data), rowBytes / 4, r});
            return true;
        }
        std::vector<float> px(size_t(r.w) * size_t(r.h) * 4);
        renderOnHost(image, HostRows{px.data(), size_t(r.w) * 4, r});
        // The host rows are top first like the destination, so row j goes to row j here, unlike in
        // the GL path below.
        for (int j = 0; j < r.h; ++j) {
            uint8_t* row = static_cast<uint8_t*>(data) + size_t(j) * rowBytes;
            for (int i = 0; i < r.w; ++i) {
                float* c = px.data() + (size_t(j) * size_t(r.w) + size_t(i)) * 4;
                encodePixel(c, output);
                writePixel(row, size_t(i), format, c);
            }
        }
        return true;
    }
    ZGLContextObj where = context_.get();
    if (software_ || !where) {
        // Made at the first need and kept, so the cost of a second GL context is paid only by
        // those who use it.
        if (!softwareContext_) softwareContext_ = makeSoftwareContext();
        where = softwareContext_.get();
        if (!engine_ || software_) {
            if (!softwareEngineMade_) {
                softwareEngine_ = std::make_unique<detail::FmEngine>(where);
                softwareEngineMade_ = true;
            }
        }
    }
    // An engine's textures and programs belong to its context, so the engine has to be the one
    // made for the context about to be locked.
    detail::FmEngine* engine = (where == softwareContext_.get()) ? softwareEngine_.get() : engine_.get();
    if (!engine) return false;
    Locked lock(where);
    if (!lock.ok()) return false;
    // Declared outside the block, so that the caller's GL state is back before the pixels are
    // encoded, which needs no GL.
    std::vector<float> px;
    {
        SavedState saved;
        configureEngine(engine, options_);
        detail::FmTile tile = engine->render(image, r);
        engine->readBack(tile, r, px);
        // After readBack, because a borrowed texture can be the very tile that was read.
        engine->restoreBorrowed();
    }
    const OutputSpace output = outputSpaceOf(colorSpace);
    for (int j = 0; j < r.h; ++j) {
        // Bottom-first pixels into top-first rows.
        uint8_t* row = static_cast<uint8_t*>(data) + size_t(r.h - 1 - j) * rowBytes;
        for (int i = 0; i < r.w; ++i) {
            float* c = px.data() + (size_t(j) * size_t(r.w) + size_t(i)) * 4;
            encodePixel(c, output);
            writePixel(row, size_t(i), format, c);
        }
    }
    return true;
}

// Composites the image source-over onto the attached bitmap or the current GL surface, mapping
// fromRect of the image to inRect. True also covers the cases where nothing needed drawing; false
// means bad arguments, no destination or a failed step.
bool FmContext::draw(const FmImage* image, const DyRect& inRect, const DyRect& fromRect, bool compileOnly) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!image || DyRectIsEmpty(inRect) || DyRectIsEmpty(fromRect) || DyRectIsInfinite(fromRect)) return false;
    const OutputSpace output = outputSpaceOf(outputColorSpace());
    if (bitmap_) {
        if (!bitmapData_) return false;
        // The destination part of the bitmap, rendered at the bitmap's own scale.
        IRect dest = intersect(irect(inRect), irect(bitmapBounds_));
        // A draw that misses the bitmap has succeeded, and there are no programs to prepare for a
        // bitmap in advance.
        if (dest.empty() || compileOnly) return true;
        double sx = fromRect.size.width / inRect.size.width, sy = fromRect.size.height / inRect.size.height;
        // Maps fromRect onto inRect. From x 10..60 to 100..200, sx is 0.5, the scale 2 and the
        // offset 100 - 10 / 0.5 = 80, so 10 goes to 100 and 60 to 200.
        DyAffineTransform map{
            1 / sx, 0, 0, 1 / sy, inRect.origin.x - fromRect.origin.x / sx, inRect.origin.y - fromRect.origin.y / sy};
        Ref<FmImage> placed = image->imageByCroppingToRect(fromRect)->imageByApplyingTransform(map);
        std::vector<uint8_t> rendered(size_t(dest.w) * size_t(dest.h) * 16);
        // No colour space is passed, so the pixels arrive in the linear working space; the output
        // encoding is applied below, pixel by pixel, before blending.
        if (!render(placed.get(), rendered.data(), size_t(dest.w) * 16, dest.rect(), kFmFormatRGBAf, nullptr))
            return false;
        // Source over the bitmap's pixels, in the output space.
        int bitmapHeight = int(bitmapBounds_.size.height);
        for (int j = 0; j < dest.h; ++j) {
            int y = dest.y + dest.h - 1 - j;  // top-first rendered row j
            // Row 0 of the bitmap's memory is the top of its bounds, so the distance from the
            // bottom is turned round.
            uint8_t* row = static_cast<uint8_t*>(bitmapData_) +
                           size_t(bitmapHeight - 1 - (y - int(bitmapBounds_.origin.y))) * bitmapRowBytes_;
            const float* src = reinterpret_cast<const float*>(rendered.data() + size_t(j) * size_t(dest.w) * 16);
            for (int i = 0; i < dest.w; ++i) {
                float s[4] = {src[4 * i], src[4 * i + 1], src[4 * i + 2], std::clamp(src[4 * i + 3], 0.0f, 1.0f)};
                encodePixel(s, output);
                size_t x = size_t(dest.x + i - int(bitmapBounds_.origin.x));
                float d[4];
                readPixel(row, x, bitmapFormat_, d);
                // Source-over on encoded values, alpha included. A destination format without
                // alpha reads as 1, and s + 1 - s keeps it there.
                for (int k = 0; k < 4; ++k) d[k] = s[k] + d[k] * (1 - s[3]);
                writePixel(row, x, bitmapFormat_, d);
            }
        }
        return true;
    }
    if (!context_) return false;
    IRect from = irect(fromRect);
    // An image with no extent draws nothing, which counts as success.
    if (DyRectIsNull(image->extent())) return true;
    if (software_) {
        // The passes run on the software context; the result comes over as working-space pixels.
        if (compileOnly) return true;
        std::vector<uint8_t> rendered(size_t(from.w) * size_t(from.h) * 16);
        if (!render(image, rendered.data(), size_t(from.w) * 16, from.rect(), kFmFormatRGBAf, nullptr)) return false;
        // `rendered` stays in scope until the engine has uploaded its pixels, so the image can
        // refer to them by pointer.
        Ref<FmImage> copy = FmImage::makeWithBitmapPointer(rendered.data(), size_t(from.w) * 16,
                                                           DySizeMake(from.w, from.h), kFmFormatRGBAf, nullptr);
        Locked lock(context_.get());
        if (!lock.ok() || !copy) return false;
        SavedState saved;
        configureEngine(engine_.get(), options_);
        // Clears a flag left by an earlier call. If it stayed set, bindTarget would skip turning
        // off the caller's tests and masks.
        engine_->takeTargetBound();
        detail::FmTile tile = engine_->render(copy.get(), IRect{0, 0, from.w, from.h});
        // The copy begins at the origin, so its tile is moved back to the source position that
        // fromRect refers to.
        tile.rect.x += from.x, tile.rect.y += from.y;
        saved.restoreForLastStep(*engine_);
        engine_->drawOutput(tile, inRect, fromRect, output);
        return true;
    }
    Locked lock(context_.get());
    if (!lock.ok()) return false;
    // Declared after the lock and so destroyed before it: the caller's state is restored while the
    // context is still locked.
    SavedState saved;
    configureEngine(engine_.get(), options_);
    engine_->takeTargetBound();
    if (compileOnly) {
        engine_->compile(image, outputTransfer(output));
        return true;
    }
    if (image->kind() == FmImage::Kind::Pass && image->inputs().size() <= size_t(kFmPassMaxInputs)) {
        // The last pass runs on the destination itself, with the output step in it.
        std::vector<detail::FmTile> inputs = engine_->renderPassInputs(image, from);
        // Rendering the inputs may have replaced the framebuffer and viewport; the caller's must
        // be back before the quad is drawn through its matrices.
        saved.restoreForLastStep(*engine_);
        bool drawn = engine_->drawPassOutput(image, inputs, inRect, fromRect, output);
        // The fused draw samples borrowed textures directly, so their parameters can go back only
        // after it.
        engine_->restoreBorrowed();
        return drawn;
    }
    detail::FmTile tile = engine_->render(image, from);
    // Has no effect when the image is a texture read in place, since no target was bound then.
    saved.restoreForLastStep(*engine_);
    engine_->drawOutput(tile, inRect, fromRect, output);
    engine_->restoreBorrowed();
    return true;
}

// Gives up free targets and lookup textures but keeps compiled programs, so drawing can go on at
// once. If a context cannot be locked, its engine is left as it is.
void FmContext::reclaimResources() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (engine_ && context_) {
        Locked lock(context_.get());
        if (lock.ok()) engine_->release(false);
    }
    if (softwareEngine_ && softwareContext_) {
        Locked lock(softwareContext_.get());
        if (lock.ok()) softwareEngine_->release(false);
    }
}

// Ends the use of the caller's context. Afterwards drawing on it returns false, while render still
// works through a new software context. Calling it again does nothing.
void FmContext::invalidate() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (engine_ && context_) {
        Locked lock(context_.get());
        if (lock.ok()) engine_->release(true);
    }
    // After release, which needs both the engine and a locked context; dropped the other way
    // round, the GL names could not be freed.
    engine_.reset();
    if (softwareEngine_ && softwareContext_) {
        Locked lock(softwareContext_.get());
        if (lock.ok()) softwareEngine_->release(true);
    }
    softwareEngine_.reset();
    // Lets render build a new software engine, together with a new context, if it is called again.
    softwareEngineMade_ = false;
    softwareContext_ = nullptr;
    context_ = nullptr;
}
