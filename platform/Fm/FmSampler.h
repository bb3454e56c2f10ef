#pragma once
// Samplers: an image as a kernel reads it. The wrap mode says what lies outside the image
// (transparent black, or the nearest edge pixel), the filter mode how positions between pixel
// centres read (the nearest pixel, or bilinear interpolation of the four around). A sampler
// answers its domain: the part of the plane where reading it can give anything but transparent
// black.

#include <string>

#include "platform/Fm/FmBase.h"

// Option keys of makeWithOptions and their values (strings).
extern const char* const kFmSamplerWrapMode;       // "FmSamplerWrapMode"
extern const char* const kFmSamplerWrapBlack;      // "FmSamplerWrapBlack" (the default)
extern const char* const kFmSamplerWrapClamp;      // "FmSamplerWrapClamp"
extern const char* const kFmSamplerFilterMode;     // "FmSamplerFilterMode"
extern const char* const kFmSamplerFilterLinear;   // "FmSamplerFilterLinear" (the default)
extern const char* const kFmSamplerFilterNearest;  // "FmSamplerFilterNearest"

enum class FmWrapMode { Black, Clamp };
enum class FmFilterMode { Nearest, Linear };

class FmSampler : public KsObject {
    KS_DECLARE_CLASS(FmSampler)
public:
    // Null without an image.
    static Ref<FmSampler> make(FmImage* image, FmWrapMode wrap = FmWrapMode::Black,
                               FmFilterMode filter = FmFilterMode::Linear);
    // Options: kFmSamplerWrapMode, kFmSamplerFilterMode (null or missing keys: the defaults).
    // Null without an image, or for an option value that is not one of the names above.
    static Ref<FmSampler> makeWithOptions(FmImage* image, const KsDictionary* options);

    FmImage* image() const { return image_.get(); }
    FmWrapMode wrapMode() const { return wrap_; }
    FmFilterMode filterMode() const { return filter_; }
    // The options that make this sampler again.
    KsDictionary options() const;
    // The image's definition; the infinite shape with the clamp mode (unless the image is empty).
    Ref<FmFilterShape> domain() const;
    DyRect extent() const;
    std::string description() const override;
    FmSampler(FmImage* image, FmWrapMode wrap, FmFilterMode filter);

protected:
    ~FmSampler() override;

private:
    Ref<FmImage> image_;
    FmWrapMode wrap_;
    FmFilterMode filter_;
};
