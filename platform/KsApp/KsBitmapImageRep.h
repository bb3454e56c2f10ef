#pragma once
// Bitmap representations of toolkit images: pixels in memory described by samples (bits per
// sample, samples per pixel, alpha, planes) rather than by a 2-D bitmap info, with a colour-space
// name and properties (the colour profile). Samples are in the machine's byte order; 8-bit samples
// lie in memory in the order the format gives (alpha last unless the format says first).
//
// A representation either owns its pixel memory (made without planes) or uses memory its maker
// keeps alive (made over planes); the second kind is copied by sharing that memory.

#include <string>
#include <vector>

#include "platform/Dy/DyColorSpace.h"
#include "platform/Dy/DyImage.h"
#include "platform/Ks/core/KsGeometry.h"
#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/core/KsValue.h"

class FmImage;

// Colour-space names.
extern const char* const kKsCalibratedWhiteColorSpace;  // "KsCalibratedWhiteColorSpace"
extern const char* const kKsCalibratedRGBColorSpace;    // "KsCalibratedRGBColorSpace"
extern const char* const kKsDeviceWhiteColorSpace;      // "KsDeviceWhiteColorSpace"
extern const char* const kKsDeviceRGBColorSpace;        // "KsDeviceRGBColorSpace"
extern const char* const kKsDeviceCMYKColorSpace;       // "KsDeviceCMYKColorSpace"

// The property holding an ICC profile (data) for the calibrated names.
extern const char* const kKsImageColorProfileData;  // "KsImageColorProfileData"

// Bitmap format flags.
enum KsBitmapFormat : uint32_t {
    KsAlphaFirstBitmapFormat = 1u << 0,  // alpha (or the unused sample) before the colours
    KsAlphaNonpremultipliedBitmapFormat = 1u << 1,
    KsFloatingPointSamplesBitmapFormat = 1u << 2,
};

// The name of a shared colour space: device grey, RGB and CMYK by kind, the generic grey and RGB
// spaces as the calibrated names; null for every other space (and for null).
const char* KsColorSpaceNameForDyColorSpace(const DyColorSpace* space);

// The common base of image representations.
class KsImageRep : public KsObject {
    KS_DECLARE_CLASS(KsImageRep)
public:
    // In points; the pixel size unless set.
    DySize size() const { return size_; }
    void setSize(DySize size) { size_ = size; }
    virtual size_t pixelsWide() const = 0;
    virtual size_t pixelsHigh() const = 0;
    virtual bool hasAlpha() const = 0;
    virtual const std::string& colorSpaceName() const = 0;
    // The pixels as a 2-D image (a copy), or null when they cannot be described as one.
    virtual Ref<DyImage> createDyImage() const = 0;

protected:
    KsImageRep() = default;
    ~KsImageRep() override;
    DySize size_{};
};

class KsBitmapImageRep : public KsImageRep {
    KS_DECLARE_CLASS(KsBitmapImageRep)
public:
    // Null when the description is inconsistent: a size of 0 or over the 2-D limits, bits per
    // sample other than 8 and 16 (or 32 with floating-point samples), 1 to 5 samples with alpha
    // counted among them, more than one plane for an interleaved layout, pixels or rows too short
    // for the samples, float samples that are not 32-bit. Without planes the representation owns
    // cleared memory (row bytes and bits per pixel 0 are computed); with them, `planes[0..]` must
    // stay valid for the representation's life and those of its copies.
    static Ref<KsBitmapImageRep> make(uint8_t* const* planes, size_t pixelsWide, size_t pixelsHigh,
                                      size_t bitsPerSample, size_t samplesPerPixel, bool hasAlpha, bool isPlanar,
                                      const std::string& colorSpaceName, uint32_t bitmapFormat, size_t bytesPerRow,
                                      size_t bitsPerPixel);
    // A representation owning a copy of the image's pixels in the same layout, with the image's
    // colour space as its name (an unnamed space as the calibrated name of its model and its
    // profile as the colour-profile property). Null for null, a layout without samples of its own
    // (alpha only) or a colour model without name (Lab, indexed, ...).
    static Ref<KsBitmapImageRep> makeWithDyImage(const DyImage* image);
    // A representation owning the rendering of the filter image's extent (rounded out to whole
    // pixels): 8-bit RGBA, alpha premultiplied, in the generic RGB space (calibrated RGB). Null for
    // null, an empty or infinite extent, one over the 2-D limits, or an image that cannot render.
    static Ref<KsBitmapImageRep> makeWithFmImage(const FmImage* image);

    std::string description() const override;

    size_t pixelsWide() const override { return width_; }
    size_t pixelsHigh() const override { return height_; }
    bool hasAlpha() const override { return hasAlpha_; }
    const std::string& colorSpaceName() const override { return colorSpaceName_; }
    size_t bitsPerSample() const { return bitsPerSample_; }
    size_t samplesPerPixel() const { return samplesPerPixel_; }
    bool isPlanar() const { return planar_; }
    size_t numberOfPlanes() const { return planar_ ? samplesPerPixel_ : 1; }
    uint32_t bitmapFormat() const { return format_; }
    size_t bytesPerRow() const { return bytesPerRow_; }
    size_t bitsPerPixel() const { return bitsPerPixel_; }
    size_t bytesPerPlane() const { return bytesPerRow_ * height_; }
    // The first plane.
    uint8_t* bitmapData() const { return planes_[0]; }
    uint8_t* planeAtIndex(size_t index) const { return index < numberOfPlanes() ? planes_[index] : nullptr; }

    KsValue valueForProperty(const std::string& name) const;
    // A null value removes the property.
    void setProperty(const std::string& name, const KsValue& value);

    // The colour space the samples are in: the colour-profile property when it holds a usable
    // profile of the name's model, else the space of the name; null for an unknown name.
    Ref<DyColorSpace> createDyColorSpace() const;
    // Interleaved 8-bit, 16-bit and float layouts of 1, 3 or 4 colours; null for planar ones.
    Ref<DyImage> createDyImage() const override;

    // A representation of the same pixels: a copy of owned memory, the same memory otherwise.
    virtual Ref<KsBitmapImageRep> copy() const;
    // The pixels as a one-page TIFF file; empty when they cannot be written.
    KsBytes TIFFRepresentation() const;

protected:
    KsBitmapImageRep() = default;
    ~KsBitmapImageRep() override;
    // What make does to a new representation; false for an inconsistent description.
    bool initWithPlanes(uint8_t* const* planes, size_t pixelsWide, size_t pixelsHigh, size_t bitsPerSample,
                        size_t samplesPerPixel, bool hasAlpha, bool isPlanar, const std::string& colorSpaceName,
                        uint32_t bitmapFormat, size_t bytesPerRow, size_t bitsPerPixel);
    // Gives `other` this representation's description, properties and planes (shared).
    void copyDescriptionTo(KsBitmapImageRep& other) const;
    bool ownsMemory() const { return !owned_.empty(); }

private:
    size_t width_ = 0, height_ = 0, bitsPerSample_ = 0, samplesPerPixel_ = 0;
    bool hasAlpha_ = false, planar_ = false;
    std::string colorSpaceName_;
    uint32_t format_ = 0;
    size_t bytesPerRow_ = 0, bitsPerPixel_ = 0;
    uint8_t* planes_[5] = {};
    KsBytes owned_;
    KsDictionary properties_;
};
