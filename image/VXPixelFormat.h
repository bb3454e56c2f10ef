#pragma once
// Pixel formats: one memory layout of pixels (colour model, component type, alpha kind, block size
// and bits per block) and its names in every facility the image pipeline talks to (OpenGL, OpenCL,
// the image-filter layer, 2-D drawing, video buffers and movies).
//
// Each format is a class of its own with one shared instance that lives until the process ends;
// formats are compared by identity. A process-wide registry lists the offered formats and answers
// queries by compatibility, by name and by closeness.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Fm/FmFormat.h"
#include "platform/Ks/core/KsGeometry.h"
#include "platform/Ks/core/KsObject.h"

class DyColorSpace;
class VXZGLContext;

// What a format can serve as: bits of a compatibility mask.
VX_EXPORT extern const uint64_t kVXPixelFormatCompatibility_DyImage;          // 0x1
VX_EXPORT extern const uint64_t kVXPixelFormatCompatibility_DyBitmapContext;  // 0x2
VX_EXPORT extern const uint64_t kVXPixelFormatCompatibility_OpenGL;           // 0x4
VX_EXPORT extern const uint64_t kVXPixelFormatCompatibility_GLContext;        // 0x8
VX_EXPORT extern const uint64_t kVXPixelFormatCompatibility_Framely;          // 0x10
VX_EXPORT extern const uint64_t VXPixelFormatCompatibility_Framely;           // 0x10, second name
VX_EXPORT extern const uint64_t kVXPixelFormatCompatibility_Movra;            // 0x20
VX_EXPORT extern const uint64_t kVXPixelFormatCompatibility_FmImage;          // 0x40
VX_EXPORT extern const uint64_t kVXPixelFormatCompatibility_FmBitmapContext;  // 0x80
// Internal to the library.
inline constexpr uint64_t kVXPixelFormatCompatibility_OpenCL_Read = 0x100;
inline constexpr uint64_t kVXPixelFormatCompatibility_OpenCL_Write = 0x200;

// Plug-in names of the five formats that plug-ins see; each value is its own name.
VX_EXPORT extern const char* const VXPlugInPixelFormatARGB8;
VX_EXPORT extern const char* const VXPlugInPixelFormatBGRA8;
VX_EXPORT extern const char* const VXPlugInPixelFormatRGBAf;
VX_EXPORT extern const char* const VXPlugInPixelFormatI8;
VX_EXPORT extern const char* const VXPlugInPixelFormatIf;

// Colour models, component types and alpha kinds.
enum : int32_t {
    kVXPixelColorModel_Intensity = 1,
    kVXPixelColorModel_RGB = 2,  // the 4:2:2 luma/chroma formats report RGB too
    kVXPixelColorModel_CMYK = 3,
};
enum : int32_t {
    kVXPixelType_Integer = 1,  // unsigned, normalised
    kVXPixelType_Float = 2,    // half or single precision
};
enum : int32_t {
    kVXPixelAlpha_None = 1,
    kVXPixelAlpha_Premultiplied = 2,
    // No built-in format has it; it keeps its place in the distance and the exact-match preference.
    kVXPixelAlpha_Straight = 3,
};

// An OpenCL image format: channel order, then channel data type. Both 0: no OpenCL format.
struct VXCLFormat {
    uint32_t image_channel_order = 0;
    uint32_t image_channel_data_type = 0;
};
inline constexpr VXCLFormat kCLFormatNull{0, 0};
VX_EXPORT bool CLFormatEqualsCLFormat(VXCLFormat a, VXCLFormat b);

class VX_EXPORT VXPixelFormat : public KsObject {
    KS_DECLARE_CLASS(VXPixelFormat)
public:
    // The shared instances, made on first use.
    static VXPixelFormat* pixelFormatRGB8();
    static VXPixelFormat* pixelFormatRGB16();
    static VXPixelFormat* pixelFormatRGBh();
    static VXPixelFormat* pixelFormatRGBf();
    static VXPixelFormat* pixelFormatXRGB8();
    static VXPixelFormat* pixelFormatBGRX8();
    static VXPixelFormat* pixelFormatRGBX8();
    static VXPixelFormat* pixelFormatARGB8();
    static VXPixelFormat* pixelFormatBGRA8();
    static VXPixelFormat* pixelFormatRGBA8();
    static VXPixelFormat* pixelFormatRGBA16();
    static VXPixelFormat* pixelFormatRGBAh();
    static VXPixelFormat* pixelFormatRGBAf();
    static VXPixelFormat* pixelFormatI8();
    static VXPixelFormat* pixelFormatI16();
    static VXPixelFormat* pixelFormatIh();
    static VXPixelFormat* pixelFormatIf();
    static VXPixelFormat* pixelFormatCMYK8();
    static VXPixelFormat* pixelFormatKYMC8();
    static VXPixelFormat* pixelFormatCMYK16();
    static VXPixelFormat* pixelFormatCMYKf();
    static VXPixelFormat* pixelFormat422YpCbCr8_709();
    static VXPixelFormat* pixelFormat422YpCbCr8_601();
    static VXPixelFormat* pixelFormatYUVS();
    static VXPixelFormat* pixelFormatM_I8();
    static VXPixelFormat* pixelFormatM_I16();
    static VXPixelFormat* pixelFormatM_Ih();
    static VXPixelFormat* pixelFormatM_If();

    // Registry. The first use registers the 24 standard formats; the four M_ formats are
    // registered by the professional-effects host hook.
    static void registerPixelFormat(VXPixelFormat* pixelFormat);
    static std::vector<VXPixelFormat*> allPixelFormats();
    // Formats sharing at least one bit with the mask, cached per mask until the next registration.
    static std::vector<VXPixelFormat*> pixelFormatsWithCompatibility(uint64_t compatibility);
    // Formats having every bit of the mask and the model, alpha and type that are not 0.
    static std::vector<VXPixelFormat*> pixelFormatsWithCompatibilities(uint64_t compatibilities, int32_t model,
                                                                       int32_t alpha, int32_t type);
    // The first registered format of that name; null (and a log line) for an unknown name.
    static VXPixelFormat* pixelFormatWithName(const std::string& name);
    // `candidates` null: every registered format. Null when nothing qualifies.
    static VXPixelFormat* findPixelFormat(const std::vector<VXPixelFormat*>* candidates, const DyColorSpace* colorSpace,
                                          const std::vector<VXPixelFormat*>& closestToFormats);
    static VXPixelFormat* defaultClosestPixelFormat(const VXPixelFormat* format, const DyColorSpace* colorSpace);

    // The format operations; the base class raises "Function not implemented" for 1 to 8.
    virtual std::string name() const;
    virtual uint64_t compatibilities() const;
    virtual int32_t pixelColorModel() const;
    virtual int32_t pixelType() const;
    virtual int32_t pixelAlpha() const;
    virtual uint64_t pixelBlockWidth() const;
    virtual uint64_t pixelBlockHeight() const;
    virtual uint64_t bitsPerBlock() const;
    // 0 for each: the facility has no such layout.
    virtual uint32_t MvPixelFormat() const;
    virtual uint32_t openGLInternalFormat() const;
    virtual uint32_t openGLPixelFormat() const;
    virtual uint32_t openGLPixelType() const;
    virtual int32_t FmFormat() const;
    virtual VXCLFormat CLFormat() const;
    virtual uint64_t DyBitsPerComponent() const;
    virtual uint64_t DyBitsPerPixel() const;
    virtual uint32_t DyBitmapInfo() const;
    virtual bool isSupportedOnContext(VXZGLContext* context) const;
    std::string description() const override;

    bool hasCompatibility(uint64_t mask) const { return (compatibilities() & mask) != 0; }
    // The generic space of the model (indexed colour spaces 1, 2 and 3).
    DyColorSpace* defaultColorSpace() const;
    bool isValidColorSpace(const DyColorSpace* colorSpace) const;
    uint64_t packedBytesPerRowForWidth(uint64_t width) const;
    // Rows padded to the processor's cache line.
    uint64_t optimalBytesPerRowForWidth(uint64_t width) const;
    bool isValidWidth(uint64_t width) const;
    bool isValidHeight(uint64_t height) const;
    bool areValidBounds(const DyRect& bounds) const;
    // The rectangle widened to whole blocks (unchanged for 1x1 blocks).
    DyRect validateBounds(const DyRect& bounds) const;
    // The distance of `format` from the receiver: 0 for itself, at least 1 for any other.
    double compareWithPixelFormat(const VXPixelFormat* format) const;
    // The closest member and its distance (-1 and null for an empty array).
    VXPixelFormat* closestPixelFormat(const std::vector<VXPixelFormat*>& formats, double* outDifference) const;
    // Components of a pixel, alpha included.
    uint64_t pixelSamples() const;

protected:
    VXPixelFormat() = default;
};

namespace detail {
// The row length that `optimalBytesPerRowForWidth` answers for a packed length, bytes per pixel
// and cache line.
VX_EXPORT uint64_t VXOptimalBytesPerRow(uint64_t packed, uint64_t bytesPerPixel, uint64_t cacheLine);
// The first positive answer of the system's cache-line queries, else 64.
VX_EXPORT uint64_t VXCacheLineSizeFrom(long sysconfAnswer, long sysfsAnswer);
// The processor's cache-line size, asked once.
VX_EXPORT uint64_t VXCacheLineSize();
}  // namespace detail
