#pragma once
// Buffer conversion through the filter layer: a pixel buffer (or texture) wrapped, without copying,
// as a filter image and drawn into the destination, with crops, transformations and colour
// matching done by the recipe and the output colour space.

#include "image/VXImageBufferConverter.h"

class VXConverter_Filtrum : public VXImageBufferConverter {
    KS_DECLARE_CLASS(VXConverter_Filtrum)
public:
    static Ref<VXConverter_Filtrum> make(VXImageManager* manager);

    bool supportsCropping() const override { return true; }
    bool supportsTransformation() const override { return true; }
    bool supportsColorMatching() const override { return true; }
    // Formats a filter image can be made of → every format the bitmap filter context draws into.
    std::vector<VXPixelFormat*> supportedPixelBufferFormatsForFormat(VXPixelFormat* format) const override;
    // On a context that runs the filter layer accelerated: every render format of the context.
    std::vector<VXPixelFormat*> supportedTextureBufferFormatsForFormat(VXPixelFormat* format) const override;

protected:
    using VXImageBufferConverter::VXImageBufferConverter;
    ~VXConverter_Filtrum() override;
    Ref<VXImageBuffer> convert(const VXImageBufferConversion& request) override;
};
