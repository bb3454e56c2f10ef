#pragma once
// The exporter to toolkit images: "KsBitmapImageRep", a bitmap representation whose pixel memory is
// an image-manager pixel buffer it keeps alive, and "KsImage", a toolkit image holding one. An image
// whose provider already is such a representation, asked for at its pixel size, untransformed and
// in its own colour space, hands out that representation.

#include "image/VXImageProvider.h"
#include "platform/Ks/plist/KsCoding.h"
#include "platform/KsApp/KsBitmapImageRep.h"
#include "platform/KsApp/KsImage.h"

extern const char* const kVXRepresentationTypeKsImage;           // "KsImage"
extern const char* const kVXRepresentationTypeKsBitmapImageRep;  // "KsBitmapImageRep"

// A bitmap representation over memory that its owner holds: the owner is kept as long as the
// representation or any copy of it exists. These representations are not archived: coding them
// raises KsInternalInconsistencyException "Inconsistent state".
class VXKsBitmapImageRep : public KsBitmapImageRep, public KsCoding {
    KS_DECLARE_CLASS(VXKsBitmapImageRep)
public:
    // The planes must live in memory that `setOwner` is then given. Null as KsBitmapImageRep::make.
    static Ref<VXKsBitmapImageRep> make(uint8_t* const* planes, size_t pixelsWide, size_t pixelsHigh,
                                        size_t bitsPerSample, size_t samplesPerPixel, bool hasAlpha, bool isPlanar,
                                        const std::string& colorSpaceName, uint32_t bitmapFormat, size_t bytesPerRow,
                                        size_t bitsPerPixel);
    // Raises "Argument "owner" cannot be null" for null.
    void setOwner(KsObject* owner);
    KsObject* owner() const { return owner_.get(); }
    Ref<KsBitmapImageRep> copy() const override;

    void encodeWithCoder(KsCoder& coder) const override;
    Ref<KsObject> initWithCoder(KsCoder& coder) override;

protected:
    VXKsBitmapImageRep() = default;
    ~VXKsBitmapImageRep() override;

private:
    Ref<KsObject> owner_;
};

class VXExporter_KsImage : public VXImageExporter {
    KS_DECLARE_CLASS(VXExporter_KsImage)
public:
    static Ref<VXExporter_KsImage> make(VXImageManager* manager);
    // "KsImage", "KsBitmapImageRep".
    std::vector<std::string> supportedRepresentationTypes() const override;
    KsValue createRepresentationOfType(const std::string& type, VXImageProvider* provider,
                                       const VXAffineTransform* transformation, const DyRect& bounds,
                                       DyColorSpace* colorSpace, const KsDictionary* options) override;

protected:
    using VXImageExporter::VXImageExporter;
    ~VXExporter_KsImage() override;
};

// The bitmap format of a 2-D bitmap info: the alpha placement and the floating-point flag.
uint32_t VXKsBitmapFormatForDyBitmapInfo(uint32_t bitmapInfo);

// The image as a toolkit image or bitmap representation (through the image's representation
// request); null when none can be made.
Ref<KsImage> VXImageCreateKsImage(const VXImage* image, VXImageManager* manager, const KsDictionary* options);
Ref<KsBitmapImageRep> VXImageCreateKsBitmapImageRep(const VXImage* image, VXImageManager* manager,
                                                    const KsDictionary* options);
