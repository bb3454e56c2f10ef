#pragma once
// The 2-D image exporter and the image's representations. VXExporter_Drawry makes "DyImage" (a
// 2-D image of the pixels) and "Data" (an encoded image file, TIFF with LZW unless told
// otherwise). A 2-D image can be made lazily: with "drawry.useDataProvider" its pixels are rendered
// only when its bytes are first read, once, whichever threads read them.

#include <string>
#include <vector>

#include "image/VXImageProvider.h"
#include "platform/Dy/DyImage.h"

class KsURL;

extern const char* const kVXRepresentationTypeDyImage;  // "DyImage"
extern const char* const kVXRepresentationTypeData;     // "Data"

// Request options of the 2-D exporter.
extern const char* const kVXExporterDrawryPixelFormat;      // "drawry.pixelFormat", a VXPixelFormat
extern const char* const kVXExporterDrawryUseDataProvider;  // "drawry.useDataProvider", a boolean
extern const char* const kVXExporterDataType;               // "data.type", "public.png" ...
// A dictionary: "{TIFF}" holding "Compression" (1 none, 5 LZW), or "Compression" at the top;
// "LossyCompressionQuality" (0 to 1, JPEG); "Orientation" (1 to 8, TIFF); "DPI".
extern const char* const kVXExporterDataProperties;  // "data.properties"
// Keys of an image's representation request, read by VXImageCreateRepresentation.
extern const char* const kVXRepresentationBounds;          // "representation.bounds", a rectangle
extern const char* const kVXRepresentationColorSpace;      // "representation.colorSpace"
extern const char* const kVXRepresentationTransformation;  // "representation.transformation"

class VXExporter_Drawry : public VXImageExporter {
    KS_DECLARE_CLASS(VXExporter_Drawry)
public:
    static Ref<VXExporter_Drawry> make(VXImageManager* manager);
    // "Data", "DyImage".
    std::vector<std::string> supportedRepresentationTypes() const override;
    // A DyImage object or data; null for other types and when nothing can be made.
    KsValue createRepresentationOfType(const std::string& type, VXImageProvider* provider,
                                       const VXAffineTransform* transformation, const DyRect& bounds,
                                       DyColorSpace* colorSpace, const KsDictionary* options) override;

protected:
    using VXImageExporter::VXImageExporter;
    ~VXExporter_Drawry() override;
};

// The first registered exporter that makes `type`, asked for the image's provider with its
// transformation (and "representation.transformation" after it), "representation.bounds" rounded
// outward (absent: the natural bounds) and "representation.colorSpace"; null when no exporter makes
// the type or it answers nothing.
KsValue VXImageCreateRepresentation(const VXImage* image, const std::string& type, VXImageManager* manager,
                                    const KsDictionary* options);
Ref<DyImage> VXImageCreateDyImage(const VXImage* image, VXImageManager* manager, const KsDictionary* options);
std::optional<KsBytes> VXImageCreateImageData(const VXImage* image, VXImageManager* manager,
                                              const KsDictionary* options);
// Writes one image file (replaced atomically; TIFF with LZW unless "data.type" says otherwise);
// false when nothing was written. An empty path writes nothing.
bool VXImageWriteToFile(const VXImage* image, const std::string& path, VXImageManager* manager,
                        const KsDictionary* options);
bool VXImageWriteToURL(const VXImage* image, const KsURL* url, VXImageManager* manager, const KsDictionary* options);
// The process's image manager without an OpenGL context, made on first use: what encodes images
// for saving (archives, port states).
VXImageManager* VXImageSharedSoftwareManager();
// A 2-D image holding a copy of the pixel buffer's pixels; null when the buffer holds none or its
// format has no 2-D image layout.
Ref<DyImage> VXImagePixelBufferCreateDyImage(VXImagePixelBuffer* buffer);
