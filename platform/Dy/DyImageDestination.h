#pragma once
// Writing images: PNG, JPEG and TIFF (several pages; LZW on request) into data or a file. Files are
// replaced atomically, and only the writable types are accepted. This API writes wherever it is
// told: which folders a caller may write to is the caller's policy.

#include <string>
#include <vector>

#include "platform/Dy/DyImage.h"
#include "platform/Ks/core/KsError.h"
#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/url/KsURL.h"

// The row filter of PNG files: chosen per row by the encoder, or one filter for every row.
enum class DyPNGFilter { Adaptive, None, Sub, Up, Average, Paeth };

struct DyImageWriteProperties {
    double quality = -1;      // 0…1 for JPEG; below 0 the encoder's default
    int tiffCompression = 0;  // 0 or 1 none, 5 LZW
    int orientation = 0;      // 1–8 written to TIFF; 0 writes none
    double dpi = 0;           // written to PNG, JPEG and TIFF when above 0
    // PNG: one filter and a low zlib level (0–9; below 0 zlib's default) write faster and larger.
    DyPNGFilter pngFilter = DyPNGFilter::Adaptive;
    int pngCompressionLevel = -1;
};

class VX_EXPORT DyImageDestination : public KsObject {
    KS_DECLARE_CLASS(DyImageDestination)
public:
    DyImageDestination(const char* type, size_t count, std::string path)
        : type_(type), count_(count), path_(std::move(path)) {}
    const char* type() const { return type_; }
    size_t count() const { return count_; }
    const std::string& path() const { return path_; }
    std::vector<std::pair<Ref<DyImage>, DyImageWriteProperties>> images;
    KsBytes data;
    bool finalized = false;

private:
    const char* type_;
    size_t count_;
    std::string path_;
};

// The writable type identifiers ("public.png", "public.jpeg", "public.tiff").
VX_EXPORT std::vector<std::string> DyImageDestinationCopyTypeIdentifiers();
// Null, with an error, for a type that cannot be written or a count of 0 (or above 1 for PNG and JPEG).
VX_EXPORT Ref<DyImageDestination> DyImageDestinationCreateWithData(const char* type, size_t count,
                                                                   Ref<KsError>* error = nullptr);
VX_EXPORT Ref<DyImageDestination> DyImageDestinationCreateWithPath(const std::string& path, const char* type,
                                                                   size_t count, Ref<KsError>* error = nullptr);
// `file:` URLs only.
VX_EXPORT Ref<DyImageDestination> DyImageDestinationCreateWithURL(const KsURL* url, const char* type, size_t count,
                                                                  Ref<KsError>* error = nullptr);
// False when the destination is full or finalised or the image is null.
VX_EXPORT bool DyImageDestinationAddImage(DyImageDestination* destination, DyImage* image,
                                          const DyImageWriteProperties& properties = {});
// Encodes every image and writes the file; false, with an error, when that fails or fewer images
// than the count were added. Nothing is written on failure.
VX_EXPORT bool DyImageDestinationFinalize(DyImageDestination* destination, Ref<KsError>* error = nullptr);
// The encoded bytes after a successful finalise.
VX_EXPORT const KsBytes* DyImageDestinationGetData(const DyImageDestination* destination);
