#pragma once
// The exporter to layers: "LyLayer", a layer whose contents are the image's 2-D image at the
// provider's natural bounds, framed at the requested bounds and carrying the transformation as its
// transform. A layer-provider image asked for at its own bounds, untransformed and in its own
// colour space, hands out its own layer.

#include "image/VXImageProvider.h"
#include "platform/Ly/LyLayer.h"

extern const char* const kVXRepresentationTypeLyLayer;  // "LyLayer"

class VXExporter_Layerix : public VXImageExporter {
    KS_DECLARE_CLASS(VXExporter_Layerix)
public:
    static Ref<VXExporter_Layerix> make(VXImageManager* manager);
    std::vector<std::string> supportedRepresentationTypes() const override;
    KsValue createRepresentationOfType(const std::string& type, VXImageProvider* provider,
                                       const VXAffineTransform* transformation, const DyRect& bounds,
                                       DyColorSpace* colorSpace, const KsDictionary* options) override;

protected:
    using VXImageExporter::VXImageExporter;
    ~VXExporter_Layerix() override;
};

// The image as a layer (through the image's representation request); null when none can be made.
Ref<LyLayer> VXImageCreateLyLayer(const VXImage* image, VXImageManager* manager, const KsDictionary* options);
