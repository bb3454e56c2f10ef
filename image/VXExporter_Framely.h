#pragma once
// The exporter to video frames: "FyPixelBuffer", a pixel buffer over a GPU-shareable surface the
// image is rendered into, tagged with its video colour standard when it is 4:2:2; and
// "FyOpenGLBuffer", an OpenGL buffer the image is drawn into (offered only by managers with an
// OpenGL context). Both carry the colour space and, on request, a pixel aspect ratio and a clean
// aperture. A frame that already is what is asked is handed out itself.

#include "image/VXImageProvider.h"

extern const char* const kVXExporterFramelyPixelAspectRatio;  // "framely.pixelAspectRatio", a size
extern const char* const kVXExporterFramelyCleanAperture;     // "framely.cleanAperture", a rectangle

class VXExporter_Framely : public VXImageExporter {
    KS_DECLARE_CLASS(VXExporter_Framely)
public:
    static Ref<VXExporter_Framely> make(VXImageManager* manager);
    std::vector<std::string> supportedRepresentationTypes() const override;
    KsValue createRepresentationOfType(const std::string& type, VXImageProvider* provider,
                                       const VXAffineTransform* transformation, const DyRect& bounds,
                                       DyColorSpace* colorSpace, const KsDictionary* options) override;

protected:
    using VXImageExporter::VXImageExporter;
    ~VXExporter_Framely() override;
};
