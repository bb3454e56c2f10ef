/*
 * Describes the pixel formats as constant table rows, wraps each row in a class with one shared
 * instance, and answers searches over those instances. An accessor creates its instance on first
 * use and also tells OpenGL contexts how to look formats up by name. The registry collects most of
 * the instances on its first use, under the framework lock, and the name, mask and closest-match
 * searches run over copies of its list. Matching rests on a distance between two formats that is
 * not symmetric. The remaining operations derive row sizes, block-aligned bounds and colour space
 * checks from a format's own attributes.
 */
#include "image/VXPixelFormat.h"

#include <epoxy/gl.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "graph/GFNodeManager.h"
#include "graph/VXColor.h"
#include "platform/Dy/DyColorSpace.h"
#include "render/VXZGLContext.h"

// These are the bits of a row's mask. RGB8's 0x65, for example, is 0x40 + 0x20 + 0x4 + 0x1:
// FmImage, Movra, OpenGL and DyImage.
const uint64_t kVXPixelFormatCompatibility_DyImage = 0x1;
const uint64_t kVXPixelFormatCompatibility_DyBitmapContext = 0x2;
const uint64_t kVXPixelFormatCompatibility_OpenGL = 0x4;
const uint64_t kVXPixelFormatCompatibility_GLContext = 0x8;
const uint64_t kVXPixelFormatCompatibility_Framely = 0x10;
// The same bit as the constant above under a second name, so the two values must stay equal.
const uint64_t VXPixelFormatCompatibility_Framely = 0x10;
const uint64_t kVXPixelFormatCompatibility_Movra = 0x20;
const uint64_t kVXPixelFormatCompatibility_FmImage = 0x40;
const uint64_t kVXPixelFormatCompatibility_FmBitmapContext = 0x80;

// The text of these constants differs from what name() answers for the built-in formats, which is
// the bare row name such as ARGB8.
const char* const VXPlugInPixelFormatARGB8 = "VXPlugInPixelFormatARGB8";
const char* const VXPlugInPixelFormatBGRA8 = "VXPlugInPixelFormatBGRA8";
const char* const VXPlugInPixelFormatRGBAf = "VXPlugInPixelFormatRGBAf";
const char* const VXPlugInPixelFormatI8 = "VXPlugInPixelFormatI8";
const char* const VXPlugInPixelFormatIf = "VXPlugInPixelFormatIf";

// Both fields have to agree: RGBA8 and RGBA16 share the channel order CL_RGBA and differ only in
// the data type.
bool CLFormatEqualsCLFormat(VXCLFormat a, VXCLFormat b) {
    return a.image_channel_order == b.image_channel_order && a.image_channel_data_type == b.image_channel_data_type;
}

KS_DEFINE_CLASS_FLAGS(VXPixelFormat, KsObject, nullptr, KsClass::kAbstract)

namespace {

// OpenCL image format enums.
constexpr uint32_t CL_R = 0x10B0, CL_RGB = 0x10B4, CL_RGBA = 0x10B5, CL_BGRA = 0x10B6, CL_ARGB = 0x10B7;
constexpr uint32_t CL_UNORM_INT8 = 0x10D2, CL_UNORM_INT16 = 0x10D3, CL_HALF_FLOAT = 0x10DD, CL_FLOAT = 0x10DE;
// The YCbCr 4:2:2 texture extension's format and type.
constexpr uint32_t kGLYCbCr422 = 0x85B9, kGLUnsignedShort88Rev = 0x85BB;

// Packs four characters with the first in the highest byte, so "BGRA" gives 0x42475241. The array
// length of 5 admits only four-character literals plus their terminator, and the uint8_t casts
// stop a negative char from spreading into the higher bytes.
constexpr uint32_t fourCC(const char (&c)[5]) {
    return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 |
           uint32_t(uint8_t(c[3]));
}

// The extra context capability a format needs besides the OpenGL bit.
enum ContextNeed { kNone, k16Bit, kFloat };

// The rows below fill this by position, so adding or moving a field means changing every row in
// step. Zeros stand where a format has no counterpart in an API, as in the OpenGL and CL columns
// of CMYK8.
struct Row {
    const char* name;
    int32_t model, type, alpha;
    // The size in bits belongs to a block, not a pixel: YUVS has 32 bits for a block of 2 by 1,
    // which is 16 bits per pixel.
    uint64_t blockWidth, blockHeight, bits, mask;
    ContextNeed context;
    uint32_t glInternal, glFormat, glType;
    int32_t fm;
    uint32_t clOrder, clType;
    uint64_t dyBpc, dyBpp;
    uint32_t dyInfo, movie;
};

// Built from the table below by the concrete classes.
class TabledFormat : public VXPixelFormat {
public:
    // Keeps a reference and no copy, so the row must outlive the format; the rows are namespace
    // constants and the shared formats are never deleted.
    explicit TabledFormat(const Row& row) : row_(row) {}
    std::string name() const override { return row_.name; }
    uint64_t compatibilities() const override { return row_.mask; }
    int32_t pixelColorModel() const override { return row_.model; }
    int32_t pixelType() const override { return row_.type; }
    int32_t pixelAlpha() const override { return row_.alpha; }
    uint64_t pixelBlockWidth() const override { return row_.blockWidth; }
    uint64_t pixelBlockHeight() const override { return row_.blockHeight; }
    uint64_t bitsPerBlock() const override { return row_.bits; }
    uint32_t MvPixelFormat() const override { return row_.movie; }
    uint32_t openGLInternalFormat() const override { return row_.glInternal; }
    uint32_t openGLPixelFormat() const override { return row_.glFormat; }
    uint32_t openGLPixelType() const override { return row_.glType; }
    int32_t FmFormat() const override { return row_.fm; }
    VXCLFormat CLFormat() const override { return VXCLFormat{row_.clOrder, row_.clType}; }
    uint64_t DyBitsPerComponent() const override { return row_.dyBpc; }
    uint64_t DyBitsPerPixel() const override { return row_.dyBpp; }
    uint32_t DyBitmapInfo() const override { return row_.dyInfo; }
    // A format without the OpenGL bit, such as CMYK8 with mask 0x3, is refused whatever the
    // context. The others still depend on the context when their row asks for 16-bit or float
    // support. Unlike the base version, this one also refuses a null context.
    bool isSupportedOnContext(VXZGLContext* context) const override {
        if (!hasCompatibility(kVXPixelFormatCompatibility_OpenGL) || !context) return false;
        if (row_.context == k16Bit) return context->is16BitSupported();
        if (row_.context == kFloat) return context->isFloatSupported();
        return true;
    }
    std::string description() const override { return std::string("Internal_") + row_.name; }

private:
    const Row& row_;
};

// The row's name is both turned into a string, which name() answers, and pasted behind a prefix.
// The prefix is what makes 422YpCbCr8_709 usable, since an identifier cannot start with a digit.
#define VX_FORMAT_ROW(N, ...) const Row kRow_##N{#N, __VA_ARGS__};
#define VX_FORMAT_CLASS(N)                                \
    class VXPixelFormat_##N final : public TabledFormat { \
        KS_DECLARE_CLASS(VXPixelFormat_##N)               \
        VXPixelFormat_##N() : TabledFormat(kRow_##N) {}   \
    };                                                    \
    KS_DEFINE_CLASS(VXPixelFormat_##N, VXPixelFormat, nullptr)

// name, model, type, alpha, block, bits, mask, context, GL internal/format/type, filter format, CL
// order/type, 2-D bits per component/pixel/bitmap info, movie code.
VX_FORMAT_ROW(RGB8, 2, 1, 1, 1, 1, 24, 0x65, kNone, GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE, kFmFormatRGB8, CL_RGB,
              CL_UNORM_INT8, 8, 24, 0x0, 24)
VX_FORMAT_ROW(RGB16, 2, 1, 1, 1, 1, 48, 0x45, k16Bit, GL_RGB16, GL_RGB, GL_UNSIGNED_SHORT, kFmFormatRGB16, CL_RGB,
              CL_UNORM_INT16, 16, 48, 0x1000, 0)
VX_FORMAT_ROW(RGBh, 2, 2, 1, 1, 1, 48, 0x4, kFloat, GL_RGB16F_ARB, GL_RGB, GL_HALF_FLOAT, 0, CL_RGB, CL_HALF_FLOAT, 0,
              0, 0x0, 0)
VX_FORMAT_ROW(RGBf, 2, 2, 1, 1, 1, 96, 0x5, kFloat, GL_RGB32F_ARB, GL_RGB, GL_FLOAT, kFmFormatRGBf, CL_RGB, CL_FLOAT,
              32, 96, 0x2100, 0)
VX_FORMAT_ROW(XRGB8, 2, 1, 1, 1, 1, 32, 0x7, kNone, GL_RGB8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8, 0, CL_ARGB,
              CL_UNORM_INT8, 8, 32, 0x4006, 0)
VX_FORMAT_ROW(BGRX8, 2, 1, 1, 1, 1, 32, 0xf, kNone, GL_RGB8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, 0, CL_BGRA,
              CL_UNORM_INT8, 8, 32, 0x2006, 0)
VX_FORMAT_ROW(RGBX8, 2, 1, 1, 1, 1, 32, 0x207, kNone, GL_RGB8, GL_RGBA, GL_UNSIGNED_INT_8_8_8_8_REV, 0, CL_RGBA,
              CL_UNORM_INT8, 8, 32, 0x4005, 0)
VX_FORMAT_ROW(ARGB8, 2, 1, 2, 1, 1, 32, 0xf7, kNone, GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8, kFmFormatARGB8,
              CL_ARGB, CL_UNORM_INT8, 8, 32, 0x4002, 32)
VX_FORMAT_ROW(BGRA8, 2, 1, 2, 1, 1, 32, 0x17f, kNone, GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, kFmFormatBGRA8,
              CL_BGRA, CL_UNORM_INT8, 8, 32, 0x2002, fourCC("BGRA"))
VX_FORMAT_ROW(RGBA8, 2, 1, 2, 1, 1, 32, 0x367, kNone, GL_RGBA8, GL_RGBA, GL_UNSIGNED_INT_8_8_8_8_REV, kFmFormatRGBA8,
              CL_RGBA, CL_UNORM_INT8, 8, 32, 0x4001, fourCC("RGBA"))
VX_FORMAT_ROW(RGBA16, 2, 1, 2, 1, 1, 64, 0x3cf, k16Bit, GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, kFmFormatRGBA16, CL_RGBA,
              CL_UNORM_INT16, 16, 64, 0x1001, 0)
VX_FORMAT_ROW(RGBAh, 2, 2, 2, 1, 1, 64, 0xc, kFloat, GL_RGBA16F_ARB, GL_RGBA, GL_HALF_FLOAT, 0, CL_RGBA, CL_HALF_FLOAT,
              0, 0, 0x0, 0)
VX_FORMAT_ROW(RGBAf, 2, 2, 2, 1, 1, 128, 0x3cf, kFloat, GL_RGBA32F_ARB, GL_RGBA, GL_FLOAT, kFmFormatRGBAf, CL_RGBA,
              CL_FLOAT, 32, 128, 0x2101, 0)
VX_FORMAT_ROW(I8, 1, 1, 1, 1, 1, 8, 0x167, kNone, GL_INTENSITY8, GL_LUMINANCE, GL_UNSIGNED_BYTE, kFmFormatI8, CL_R,
              CL_UNORM_INT8, 8, 8, 0x0, 40)
VX_FORMAT_ROW(I16, 1, 1, 1, 1, 1, 16, 0x147, k16Bit, GL_INTENSITY16, GL_LUMINANCE, GL_UNSIGNED_SHORT, kFmFormatI16,
              CL_R, CL_UNORM_INT16, 16, 16, 0x1000, 0)
VX_FORMAT_ROW(Ih, 1, 2, 1, 1, 1, 16, 0x4, kFloat, GL_INTENSITY16F_ARB, GL_LUMINANCE, GL_HALF_FLOAT, 0, CL_R,
              CL_HALF_FLOAT, 0, 0, 0x0, 0)
VX_FORMAT_ROW(If, 1, 2, 1, 1, 1, 32, 0x147, kFloat, GL_INTENSITY32F_ARB, GL_LUMINANCE, GL_FLOAT, kFmFormatIf, CL_R,
              CL_FLOAT, 32, 32, 0x2100, 0)
VX_FORMAT_ROW(CMYK8, 3, 1, 1, 1, 1, 32, 0x3, kNone, 0, 0, 0, 0, 0, 0, 8, 32, 0x4000, 0)
VX_FORMAT_ROW(KYMC8, 3, 1, 1, 1, 1, 32, 0x3, kNone, 0, 0, 0, 0, 0, 0, 8, 32, 0x2000, 0)
VX_FORMAT_ROW(CMYK16, 3, 1, 1, 1, 1, 64, 0x3, kNone, 0, 0, 0, 0, 0, 0, 16, 64, 0x1000, 0)
VX_FORMAT_ROW(CMYKf, 3, 2, 1, 1, 1, 128, 0x3, kNone, 0, 0, 0, 0, 0, 0, 32, 128, 0x2100, 0)
VX_FORMAT_ROW(422YpCbCr8_709, 2, 1, 1, 2, 1, 32, 0x30, kNone, 0, 0, 0, 0, 0, 0, 0, 0, 0x0, fourCC("2vuy"))
VX_FORMAT_ROW(422YpCbCr8_601, 2, 1, 1, 2, 1, 32, 0x30, kNone, 0, 0, 0, 0, 0, 0, 0, 0, 0x0, fourCC("2vuy"))
VX_FORMAT_ROW(YUVS, 2, 1, 1, 2, 1, 32, 0x34, kNone, GL_RGB, kGLYCbCr422, kGLUnsignedShort88Rev, 0, 0, 0, 0, 0, 0x0,
              fourCC("yuvs"))
VX_FORMAT_ROW(M_I8, 1, 1, 1, 1, 1, 8, 0x67, kNone, GL_INTENSITY8, GL_LUMINANCE, GL_UNSIGNED_BYTE, kFmFormatI8, 0, 0, 8,
              8, 0x0, 40)
VX_FORMAT_ROW(M_I16, 1, 1, 1, 1, 1, 16, 0x47, k16Bit, GL_INTENSITY16, GL_LUMINANCE, GL_UNSIGNED_SHORT, kFmFormatI16, 0,
              0, 16, 16, 0x1000, 0)
VX_FORMAT_ROW(M_Ih, 1, 2, 1, 1, 1, 16, 0x4, kFloat, GL_INTENSITY16F_ARB, GL_LUMINANCE, GL_HALF_FLOAT, 0, 0, 0, 0, 0,
              0x0, 0)
VX_FORMAT_ROW(M_If, 1, 2, 1, 1, 1, 32, 0x47, kFloat, GL_INTENSITY32F_ARB, GL_LUMINANCE, GL_FLOAT, kFmFormatIf, 0, 0, 32,
              32, 0x2100, 0)

VX_FORMAT_CLASS(RGB8)
VX_FORMAT_CLASS(RGB16)
VX_FORMAT_CLASS(RGBh)
VX_FORMAT_CLASS(RGBf)
VX_FORMAT_CLASS(XRGB8)
VX_FORMAT_CLASS(BGRX8)
VX_FORMAT_CLASS(RGBX8)
VX_FORMAT_CLASS(ARGB8)
VX_FORMAT_CLASS(BGRA8)
VX_FORMAT_CLASS(RGBA8)
VX_FORMAT_CLASS(RGBA16)
VX_FORMAT_CLASS(RGBAh)
VX_FORMAT_CLASS(RGBAf)
VX_FORMAT_CLASS(I8)
VX_FORMAT_CLASS(I16)
VX_FORMAT_CLASS(Ih)
VX_FORMAT_CLASS(If)
VX_FORMAT_CLASS(CMYK8)
VX_FORMAT_CLASS(KYMC8)
VX_FORMAT_CLASS(CMYK16)
VX_FORMAT_CLASS(CMYKf)
VX_FORMAT_CLASS(422YpCbCr8_709)
VX_FORMAT_CLASS(422YpCbCr8_601)
VX_FORMAT_CLASS(YUVS)
VX_FORMAT_CLASS(M_I8)
VX_FORMAT_CLASS(M_I16)
VX_FORMAT_CLASS(M_Ih)
VX_FORMAT_CLASS(M_If)

// Guarded by the framework lock.
struct Registry {
    // Holds plain pointers without taking ownership, in registration order. That order matters to
    // the searches, which keep the earlier format when two are equally close.
    std::vector<VXPixelFormat*> list;
    // Caches the answers of pixelFormatsWithCompatibility by the exact argument. An entry is valid
    // only for the list it was computed from, so a registration empties the whole map.
    std::map<uint64_t, std::vector<VXPixelFormat*>> byCompatibility;
};

// Unlocks in the destructor, so early returns and exceptions in the registry functions give the
// lock back too.
struct FrameworkLock {
    FrameworkLock() { GFNodeManager::lock(); }
    ~FrameworkLock() { GFNodeManager::unlock(); }
};

// Null is answered here because building the std::string parameter from a null pointer is
// undefined.
VXPixelFormat* resolveForContexts(const char* name) {
    return name ? VXPixelFormat::pixelFormatWithName(name) : nullptr;
}

// Answers the registry with the framework lock held by the caller; fills it on first use.
Registry& registry() {
    // A plain pointer with a plain test, so two threads could both fill it without the caller's
    // lock. The registry is never deleted, and references to it stay valid until the process ends.
    static Registry* shared = nullptr;
    if (!shared) {
        shared = new Registry;
        // The M_ formats are not in this list, so the searches meet them only after
        // registerPixelFormat; their accessors work regardless. Calling the accessors here creates
        // the instances that do not exist yet.
        for (VXPixelFormat* f : {VXPixelFormat::pixelFormatRGB8(),
                                 VXPixelFormat::pixelFormatRGB16(),
                                 VXPixelFormat::pixelFormatRGBh(),
                                 VXPixelFormat::pixelFormatRGBf(),
                                 VXPixelFormat::pixelFormatXRGB8(),
                                 VXPixelFormat::pixelFormatBGRX8(),
                                 VXPixelFormat::pixelFormatRGBX8(),
                                 VXPixelFormat::pixelFormatARGB8(),
                                 VXPixelFormat::pixelFormatBGRA8(),
                                 VXPixelFormat::pixelFormatRGBA8(),
                                 VXPixelFormat::pixelFormatRGBA16(),
                                 VXPixelFormat::pixelFormatRGBAh(),
                                 VXPixelFormat::pixelFormatRGBAf(),
                                 VXPixelFormat::pixelFormatI8(),
                                 VXPixelFormat::pixelFormatI16(),
                                 VXPixelFormat::pixelFormatIh(),
                                 VXPixelFormat::pixelFormatIf(),
                                 VXPixelFormat::pixelFormatCMYK8(),
                                 VXPixelFormat::pixelFormatKYMC8(),
                                 VXPixelFormat::pixelFormatCMYK16(),
                                 VXPixelFormat::pixelFormatCMYKf(),
                                 VXPixelFormat::pixelFormat422YpCbCr8_709(),
                                 VXPixelFormat::pixelFormat422YpCbCr8_601(),
                                 VXPixelFormat::pixelFormatYUVS()})
            shared->list.push_back(f);
    }
    return *shared;
}

// OpenGL contexts find formats by name; told on the first use of any format.
void installResolver() {
    // Each accessor calls this while creating its own instance, so the flag is what limits the
    // installation to a single run across all of them.
    static std::once_flag once;
    std::call_once(once, [] { VXZGLContextSetPixelFormatResolver(&resolveForContexts); });
}

int components(int32_t model, int32_t alpha) {
    // Counts samples, not stored bytes: BGRA8 has 3 + 1 = 4, while XRGB8 has 3 because its padding
    // byte is no alpha. A model that is neither intensity nor RGB counts as four.
    int n = model == kVXPixelColorModel_Intensity ? 1 : model == kVXPixelColorModel_RGB ? 3 : 4;
    return n + (alpha != kVXPixelAlpha_None ? 1 : 0);
}

}  // namespace

// The function-local static makes the creation happen once even with several threads, so each
// accessor keeps answering the same pointer. Comparisons rely on that, since
// compareWithPixelFormat recognises an exact match by address. The resolver is installed before
// the first format can be handed out.
#define VX_FORMAT_ACCESSOR(N)                                          \
    VXPixelFormat* VXPixelFormat::pixelFormat##N() {                   \
        static VXPixelFormat* shared = [] {                            \
            installResolver();                                         \
            return static_cast<VXPixelFormat*>(new VXPixelFormat_##N); \
        }();                                                           \
        return shared;                                                 \
    }
VX_FORMAT_ACCESSOR(RGB8)
VX_FORMAT_ACCESSOR(RGB16)
VX_FORMAT_ACCESSOR(RGBh)
VX_FORMAT_ACCESSOR(RGBf)
VX_FORMAT_ACCESSOR(XRGB8)
VX_FORMAT_ACCESSOR(BGRX8)
VX_FORMAT_ACCESSOR(RGBX8)
VX_FORMAT_ACCESSOR(ARGB8)
VX_FORMAT_ACCESSOR(BGRA8)
VX_FORMAT_ACCESSOR(RGBA8)
VX_FORMAT_ACCESSOR(RGBA16)
VX_FORMAT_ACCESSOR(RGBAh)
VX_FORMAT_ACCESSOR(RGBAf)
VX_FORMAT_ACCESSOR(I8)
VX_FORMAT_ACCESSOR(I16)
VX_FORMAT_ACCESSOR(Ih)
VX_FORMAT_ACCESSOR(If)
VX_FORMAT_ACCESSOR(CMYK8)
VX_FORMAT_ACCESSOR(KYMC8)
VX_FORMAT_ACCESSOR(CMYK16)
VX_FORMAT_ACCESSOR(CMYKf)
VX_FORMAT_ACCESSOR(422YpCbCr8_709)
VX_FORMAT_ACCESSOR(422YpCbCr8_601)
VX_FORMAT_ACCESSOR(YUVS)
VX_FORMAT_ACCESSOR(M_I8)
VX_FORMAT_ACCESSOR(M_I16)
VX_FORMAT_ACCESSOR(M_Ih)
VX_FORMAT_ACCESSOR(M_If)

// --- registry ------------------------------------------------------------------------------------

void VXPixelFormat::registerPixelFormat(VXPixelFormat* pixelFormat) {
    // Rejected before the lock is taken and before a null could enter the list, whose members the
    // searches call without a test.
    if (!pixelFormat)
        GFThrowException(staticClass(), "registerPixelFormat:", KsGenericException, "Argument \"%s\" cannot be null",
                         "pixelFormat");
    FrameworkLock lock;
    Registry& r = registry();
    // Registering the same pointer twice keeps one entry. The test is by address, so two different
    // objects with the same name can both be listed, and a name search then finds the earlier one.
    if (std::find(r.list.begin(), r.list.end(), pixelFormat) == r.list.end()) r.list.push_back(pixelFormat);
    // Cached answers may lack the new format, so they are dropped and computed again on demand.
    r.byCompatibility.clear();
}

std::vector<VXPixelFormat*> VXPixelFormat::allPixelFormats() {
    // The list is returned by value and the copy is made under the lock, so callers can loop over
    // it without holding the lock while others register formats.
    FrameworkLock lock;
    return registry().list;
}

std::vector<VXPixelFormat*> VXPixelFormat::pixelFormatsWithCompatibility(uint64_t compatibility) {
    if (!compatibility)
        GFThrowException(staticClass(), "pixelFormatsWithCompatibility:", KsGenericException,
                         "Argument \"%s\" cannot be null", "compatibility");
    FrameworkLock lock;
    Registry& r = registry();
    auto it = r.byCompatibility.find(compatibility);
    // The answer is a copy of the cached vector, so a caller changing it leaves the cache as it
    // was.
    if (it != r.byCompatibility.end()) return it->second;
    std::vector<VXPixelFormat*> found;
    for (VXPixelFormat* f : r.list)
        if (f->hasCompatibility(compatibility)) found.push_back(f);
    // An empty answer is stored as well, which spares a repeated scan for a value that no format
    // has.
    r.byCompatibility.emplace(compatibility, found);
    return found;
}

std::vector<VXPixelFormat*> VXPixelFormat::pixelFormatsWithCompatibilities(uint64_t compatibilities, int32_t model,
                                                                           int32_t alpha, int32_t type) {
    std::vector<VXPixelFormat*> found;
    for (VXPixelFormat* f : allPixelFormats()) {
        // All requested bits must be present, not just one: a mask of 0x5 accepts RGB8 (0x65) and
        // drops RGBh (0x4). A mask of 0 lets every format through.
        if ((f->compatibilities() & compatibilities) != compatibilities) continue;
        // Zero for model, alpha or type means that any value will do, so each test is skipped
        // then.
        if (model && f->pixelColorModel() != model) continue;
        if (alpha && f->pixelAlpha() != alpha) continue;
        if (type && f->pixelType() != type) continue;
        found.push_back(f);
    }
    return found;
}

VXPixelFormat* VXPixelFormat::pixelFormatWithName(const std::string& name) {
    // The comparison is exact and case-sensitive, and the first match in registration order wins.
    for (VXPixelFormat* f : allPixelFormats())
        if (f->name() == name) return f;
    if (GFLogErrors()) GFLog("<ERROR> Unknown pixel format \"%@\"", name);
    return nullptr;
}

// Looks for the candidate nearest to any of the wanted formats. A null candidate list means all
// registered formats, while an empty one yields null. Null entries in either list are skipped, and
// a colour space, when given, excludes candidates that cannot hold it.
VXPixelFormat* VXPixelFormat::findPixelFormat(const std::vector<VXPixelFormat*>* candidates,
                                              const DyColorSpace* colorSpace,
                                              const std::vector<VXPixelFormat*>& closestToFormats) {
    std::vector<VXPixelFormat*> all;
    if (!candidates) {
        all = allPixelFormats();
        candidates = &all;
    }
    VXPixelFormat* best = nullptr;
    double bestDistance = std::numeric_limits<double>::infinity();
    int32_t bestAlpha = 0;
    for (VXPixelFormat* wanted : closestToFormats) {
        if (!wanted) continue;
        for (VXPixelFormat* c : *candidates) {
            if (!c || (colorSpace && !c->isValidColorSpace(colorSpace))) continue;
            double d = wanted->compareWithPixelFormat(c);
            if (d != 0) {
                // The strict comparison keeps the earlier pair on a tie. Once an exact match has
                // set bestDistance to 0, no inexact one can replace it.
                if (d < bestDistance) {
                    best = c;
                    bestDistance = d;
                }
                continue;
            }
            int32_t k = c->pixelAlpha();
            // Several wanted formats may each have an exact match, and alpha then decides. The
            // first is taken; a later one replaces it if the current one has no alpha and the new
            // one does, or if it goes from straight to premultiplied. With RGB8 and BGRA8 both
            // wanted and available, BGRA8 wins in either order.
            bool take = bestAlpha == 0 ||
                        (k != bestAlpha && (bestAlpha == kVXPixelAlpha_None ||
                                            (bestAlpha == kVXPixelAlpha_Straight && k == kVXPixelAlpha_Premultiplied)));
            if (take) {
                best = c;
                bestDistance = 0;
                bestAlpha = k;
            }
        }
    }
    return best;
}

// Picks a fallback from the colour space's model and from whether the format is float; the bit
// depth is not kept. With an RGB space, RGBA16 gives BGRA8 and RGBh gives RGBf. Null arguments and
// other colour space models give null.
VXPixelFormat* VXPixelFormat::defaultClosestPixelFormat(const VXPixelFormat* format, const DyColorSpace* colorSpace) {
    if (!format || !colorSpace) return nullptr;
    bool isFloat = format->pixelType() == kVXPixelType_Float;
    switch (DyColorSpaceGetModel(colorSpace)) {
        case DyColorSpaceModel::CMYK: return isFloat ? pixelFormatCMYKf() : pixelFormatCMYK8();
        case DyColorSpaceModel::Monochrome: return isFloat ? pixelFormatIf() : pixelFormatI8();
        case DyColorSpaceModel::RGB: {
            // Both conditions are needed: I8 has no alpha either, but in an RGB space it gets
            // BGRA8 because its own model is not RGB.
            bool opaqueRGB =
                format->pixelAlpha() == kVXPixelAlpha_None && format->pixelColorModel() == kVXPixelColorModel_RGB;
            if (isFloat) return opaqueRGB ? pixelFormatRGBf() : pixelFormatRGBAf();
            return opaqueRGB ? pixelFormatRGB8() : pixelFormatBGRA8();
        }
        default: return nullptr;
    }
}

// --- base operations -----------------------------------------------------------------------------

#define VX_NOT_IMPLEMENTED(selector) \
    GFThrowException(this, selector, KsInternalInconsistencyException, "Function not implemented")

// These attributes have no sensible default, so a subclass that leaves one out raises on its first
// use. The row sizes, bounds and comparisons below are all computed from them.
std::string VXPixelFormat::name() const { VX_NOT_IMPLEMENTED("name"); }
uint64_t VXPixelFormat::compatibilities() const { VX_NOT_IMPLEMENTED("compatibilities"); }
int32_t VXPixelFormat::pixelColorModel() const { VX_NOT_IMPLEMENTED("pixelColorModel"); }
int32_t VXPixelFormat::pixelType() const { VX_NOT_IMPLEMENTED("pixelType"); }
int32_t VXPixelFormat::pixelAlpha() const { VX_NOT_IMPLEMENTED("pixelAlpha"); }
uint64_t VXPixelFormat::pixelBlockWidth() const { VX_NOT_IMPLEMENTED("pixelBlockWidth"); }
uint64_t VXPixelFormat::pixelBlockHeight() const { VX_NOT_IMPLEMENTED("pixelBlockHeight"); }
uint64_t VXPixelFormat::bitsPerBlock() const { VX_NOT_IMPLEMENTED("bitsPerBlock"); }
// From here on, zero or the null format is the default, so a subclass overrides only the APIs it
// has a counterpart in.
uint32_t VXPixelFormat::MvPixelFormat() const { return 0; }
uint32_t VXPixelFormat::openGLInternalFormat() const { return 0; }
uint32_t VXPixelFormat::openGLPixelFormat() const { return 0; }
uint32_t VXPixelFormat::openGLPixelType() const { return 0; }
int32_t VXPixelFormat::FmFormat() const { return 0; }
VXCLFormat VXPixelFormat::CLFormat() const { return kCLFormatNull; }
uint64_t VXPixelFormat::DyBitsPerComponent() const { return 0; }
uint64_t VXPixelFormat::DyBitsPerPixel() const { return 0; }
uint32_t VXPixelFormat::DyBitmapInfo() const { return 0; }
// The base version looks at the format alone and ignores the context, even a null one;
// TabledFormat adds the questions to the context.
bool VXPixelFormat::isSupportedOnContext(VXZGLContext*) const {
    return hasCompatibility(kVXPixelFormatCompatibility_OpenGL);
}
std::string VXPixelFormat::description() const {
    return KsFormat("<%@ = %p>", className(), static_cast<const void*>(this));
}

DyColorSpace* VXPixelFormat::defaultColorSpace() const {
    switch (pixelColorModel()) {
        case kVXPixelColorModel_Intensity: return VXGetIndexedColorSpace(1);
        case kVXPixelColorModel_RGB: return VXGetIndexedColorSpace(2);
        case kVXPixelColorModel_CMYK: return VXGetIndexedColorSpace(3);
        default: GFThrowException(this, "defaultColorSpace", KsInternalInconsistencyException, "Inconsistent state");
    }
}

bool VXPixelFormat::isValidColorSpace(const DyColorSpace* colorSpace) const {
    int32_t model = pixelColorModel();
    // The model is checked before the colour space, so an inconsistent format raises even when the
    // colour space is null, which otherwise just gives false.
    if (model < kVXPixelColorModel_Intensity || model > kVXPixelColorModel_CMYK)
        GFThrowException(this, "isValidColorSpace:", KsInternalInconsistencyException, "Inconsistent state");
    if (!colorSpace) return false;
    DyColorSpaceModel m = DyColorSpaceGetModel(colorSpace);
    return (model == kVXPixelColorModel_Intensity && m == DyColorSpaceModel::Monochrome) ||
           (model == kVXPixelColorModel_RGB && m == DyColorSpaceModel::RGB) ||
           (model == kVXPixelColorModel_CMYK && m == DyColorSpaceModel::CMYK);
}

uint64_t VXPixelFormat::packedBytesPerRowForWidth(uint64_t width) const {
    uint64_t bw = pixelBlockWidth();
    // Rounds up to whole blocks, because a partly used block is still stored whole. YUVS at width
    // 5 needs (5 + 1) / 2 = 3 blocks of 4 bytes, so 12 bytes.
    uint64_t blocks = bw == 1 ? width : (width + bw - 1) / bw;
    return bitsPerBlock() / 8 * blocks;
}

uint64_t VXPixelFormat::optimalBytesPerRowForWidth(uint64_t width) const {
    // The padding rule wants bytes per pixel, so the block's bytes are divided by its width: YUVS
    // passes 4 / 2 = 2.
    return detail::VXOptimalBytesPerRow(packedBytesPerRowForWidth(width), bitsPerBlock() / 8 / pixelBlockWidth(),
                                        detail::VXCacheLineSize());
}

// Zero is refused explicitly, since 0 % n is 0 and would pass the block test.
bool VXPixelFormat::isValidWidth(uint64_t width) const { return width && width % pixelBlockWidth() == 0; }
bool VXPixelFormat::isValidHeight(uint64_t height) const { return height && height % pixelBlockHeight() == 0; }

bool VXPixelFormat::areValidBounds(const DyRect& bounds) const {
    auto bw = static_cast<int64_t>(pixelBlockWidth()), bh = static_cast<int64_t>(pixelBlockHeight());
    // Fractions are cut before the tests, so an origin of 2.7 counts as 2 and a width of 0.5 as 0,
    // which fails. The rectangle is not standardized, so a negative size fails as well.
    auto x = static_cast<int64_t>(bounds.origin.x), y = static_cast<int64_t>(bounds.origin.y);
    auto w = static_cast<int64_t>(bounds.size.width), h = static_cast<int64_t>(bounds.size.height);
    return x % bw == 0 && y % bh == 0 && w >= 1 && w % bw == 0 && h >= 1 && h % bh == 0;
}

DyRect VXPixelFormat::validateBounds(const DyRect& bounds) const {
    double bw = double(pixelBlockWidth()), bh = double(pixelBlockHeight());
    // With blocks of a single pixel the rectangle comes back untouched, including fractions and
    // negative sizes.
    if (bw == 1 && bh == 1) return bounds;
    DyRect r = DyRectStandardize(bounds);
    // The near edges move down and the far edges up to block borders, so the result covers the
    // blocks touched. For YUVS, x 3 with width 4 spans 3 to 7 and becomes 2 to 8, a width of 6.
    double x0 = std::floor(std::trunc(r.origin.x) / bw) * bw, y0 = std::floor(std::trunc(r.origin.y) / bh) * bh;
    double x1 = std::ceil((r.origin.x + r.size.width) / bw) * bw,
           y1 = std::ceil((r.origin.y + r.size.height) / bh) * bh;
    // An empty rectangle that already lies on a border would stay empty, so it grows to one block:
    // x 2 with width 0 becomes 2 to 4 for YUVS.
    x1 = std::max(x1, x0 + bw);
    y1 = std::max(y1, y0 + bh);
    return DyRectMake(x0, y0, x1 - x0, y1 - y0);
}

double VXPixelFormat::compareWithPixelFormat(const VXPixelFormat* format) const {
    if (!format)
        GFThrowException(this, "compareWithPixelFormat:", KsGenericException, "Argument \"%s\" cannot be null",
                         "format");
    if (format == this) return 0;
    // Rows stand for the argument and columns for this format, and the tables are not symmetric
    // because losing information costs more than adding it. From RGB8 to BGRA8 alpha counts 1 and
    // the result is 1 + 4 = 5; from BGRA8 to RGB8 it counts 2 and the result is 1 + 16 = 17.
    static const double colour[3][3] = {{0, 3, 3}, {1, 0, 1}, {2, 1, 0}};
    static const double alphaTable[3][3] = {{0, 2, 2}, {1, 0, 1}, {2, 1, 0}};
    static const double typeTable[2][2] = {{0, 1}, {1, 0}};
    // Clamping keeps an attribute outside the expected range from reading past a table; it is
    // treated as the nearest known value.
    auto index = [](int32_t v, int32_t count) { return std::clamp(v, 1, count) - 1; };
    double c = colour[index(format->pixelColorModel(), 3)][index(pixelColorModel(), 3)];
    double a = alphaTable[index(format->pixelAlpha(), 3)][index(pixelAlpha(), 3)];
    double t = typeTable[index(format->pixelType(), 2)][index(pixelType(), 2)];
    double s;
    if (t == 0) {
        // Depth is compared per component and only between formats of the same type. RGBA8 against
        // RGBA16 gives (16 - 8) * 0.125 = 1, squared 1, for a result of 2.
        double bO = double(format->bitsPerBlock()) / components(format->pixelColorModel(), format->pixelAlpha());
        double bS = double(bitsPerBlock()) / components(pixelColorModel(), pixelAlpha());
        s = (bO - bS) * 0.125;
        s *= s;
    } else {
        // A change between integer and float costs a flat 2 whatever the depths, so RGBA8 against
        // RGBAf gives 3.
        s = 2 * t * t;
    }
    // The leading 1 reserves 0 for the very same object: BGRA8 against RGBA8 differs in no term
    // and still gives 1. findPixelFormat depends on this to tell exact matches from near ones.
    // Squares and weights put a colour model change first, then alpha, then depth.
    return 1 + 8 * c * c + 4 * a * a + s;
}

VXPixelFormat* VXPixelFormat::closestPixelFormat(const std::vector<VXPixelFormat*>& formats,
                                                 double* outDifference) const {
    VXPixelFormat* best = nullptr;
    // This value reaches outDifference when the list is empty or holds only nulls, together with a
    // null result; real distances are never negative.
    double bestDistance = -1;
    // Finding this format in the list settles the matter without computing distances, wherever it
    // stands. In the loop below, the first of several equal distances is kept.
    if (std::find(formats.begin(), formats.end(), this) != formats.end()) {
        best = const_cast<VXPixelFormat*>(this);
        bestDistance = 0;
    } else {
        for (VXPixelFormat* f : formats) {
            if (!f) continue;
            double d = compareWithPixelFormat(f);
            if (!best || d < bestDistance) {
                best = f;
                bestDistance = d;
            }
        }
    }
    if (outDifference) *outDifference = bestDistance;
    return best;
}

uint64_t VXPixelFormat::pixelSamples() const {
    int32_t model = pixelColorModel();
    if (model < kVXPixelColorModel_Intensity || model > kVXPixelColorModel_CMYK)
        GFThrowException(this, "pixelSamples", KsInternalInconsistencyException, "Inconsistent state");
    // The range check above matters because components() would count any unknown model as four
    // samples.
    return uint64_t(components(model, pixelAlpha()));
}

// --- row sizes -----------------------------------------------------------------------------------

uint64_t detail::VXOptimalBytesPerRow(uint64_t packed, uint64_t bytesPerPixel, uint64_t cacheLine) {
    if (!cacheLine) cacheLine = 64;
    // A row that already ends on a cache line gets no padding, even if it is no multiple of the
    // larger unit chosen below.
    if (packed % cacheLine == 0) return packed;
    // When the pixel size does not divide the cache line, the unit grows so that it holds whole
    // pixels as well as whole lines. RGB8 with 64-byte lines uses 64 * 3 = 192, so a width of 100
    // takes its 300 bytes to 384; BGRA8 stays at 64 and goes from 400 to 448.
    uint64_t unit = bytesPerPixel == 0 || cacheLine % bytesPerPixel == 0 ? cacheLine : cacheLine * bytesPerPixel;
    // Adding one after the division is a true round-up, because exact multiples of the unit have
    // already returned above.
    return (packed / unit + 1) * unit;
}

uint64_t detail::VXCacheLineSizeFrom(long sysconfAnswer, long sysfsAnswer) {
    // sysconf answers -1 or 0 when it does not know the size, so only positive values count; 64 is
    // the last resort, which keeps the result usable as a divisor.
    if (sysconfAnswer > 0) return uint64_t(sysconfAnswer);
    if (sysfsAnswer > 0) return uint64_t(sysfsAnswer);
    return 64;
}

uint64_t detail::VXCacheLineSize() {
    // Asked once and kept for the process, so the possible file read is not repeated for each row
    // size.
    static const uint64_t size = [] {
        long fromSysconf = sysconf(_SC_LEVEL1_DCACHE_LINESIZE);
        long fromSysfs = 0;
        // The file is opened only when sysconf has no answer, and a missing or unreadable one
        // leaves 0, which leads to the default.
        if (fromSysconf <= 0) {
            std::ifstream in("/sys/devices/system/cpu/cpu0/cache/index0/coherency_line_size");
            if (!(in >> fromSysfs)) fromSysfs = 0;
        }
        return VXCacheLineSizeFrom(fromSysconf, fromSysfs);
    }();
    return size;
}
