#pragma once
// Pixel buffer to pixel buffer through a 2-D bitmap context: any format a 2-D image can be made of
// into every format a bitmap context draws into, with crops, transformations and colour matching.

#include "image/VXImageBufferConverter.h"

class VXConverter_Drawry : public VXImageBufferConverter {
    KS_DECLARE_CLASS(VXConverter_Drawry)
public:
    static Ref<VXConverter_Drawry> make(VXImageManager* manager);

    bool supportsCropping() const override { return true; }
    bool supportsTransformation() const override { return true; }
    bool supportsColorMatching() const override { return true; }
    std::vector<VXPixelFormat*> supportedPixelBufferFormatsForFormat(VXPixelFormat* format) const override;

protected:
    using VXImageBufferConverter::VXImageBufferConverter;
    ~VXConverter_Drawry() override;
    // The source drawn at its own size into a buffer of the rectangle's size, moved by the
    // rectangle's origin and the transformation; areas the drawing does not cover are cleared
    // (black ink in CMYK formats). Pixel buffers only.
    Ref<VXImageBuffer> convert(const VXImageBufferConversion& request) override;
};
