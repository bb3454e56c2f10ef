/*
 * Pairs an image with a wrap mode and a filter mode, both fixed when the sampler is built, and
 * reports how far reading it can reach. Option dictionaries are parsed into the two modes and
 * handed to the plain factory, and options() turns the modes back into the same keys. Domain and
 * extent both follow from the wrap mode and the image.
 */
#include "platform/Fm/FmSampler.h"

#include "platform/Fm/FmImage.h"
#include "platform/Ks/core/KsFormat.h"

KS_DEFINE_CLASS(FmSampler, KsObject, nullptr)

const char* const kFmSamplerWrapMode = "FmSamplerWrapMode";
const char* const kFmSamplerWrapBlack = "FmSamplerWrapBlack";
const char* const kFmSamplerWrapClamp = "FmSamplerWrapClamp";
const char* const kFmSamplerFilterMode = "FmSamplerFilterMode";
const char* const kFmSamplerFilterLinear = "FmSamplerFilterLinear";
const char* const kFmSamplerFilterNearest = "FmSamplerFilterNearest";

FmSampler::FmSampler(FmImage* image, FmWrapMode wrap, FmFilterMode filter)
    : image_(image), wrap_(wrap), filter_(filter) {}
FmSampler::~FmSampler() = default;

Ref<FmSampler> FmSampler::make(FmImage* image, FmWrapMode wrap, FmFilterMode filter) {
    if (!image) return nullptr;
    return makeRef<FmSampler>(image, wrap, filter);
}

Ref<FmSampler> FmSampler::makeWithOptions(FmImage* image, const KsDictionary* options) {
    FmWrapMode wrap = FmWrapMode::Black;
    FmFilterMode filter = FmFilterMode::Linear;
    // Each key overrides only its own mode, so a null dictionary leaves both defaults in place.
    if (options) {
        if (const KsValue* v = options->find(kFmSamplerWrapMode); v && !v->isNull()) {
            // A value that is not a string leaves s null and is refused like an unknown name, so a
            // misspelt mode does not silently become the default.
            const std::string* s = v->getIfString();
            if (s && *s == kFmSamplerWrapClamp)
                wrap = FmWrapMode::Clamp;
            else if (!s || *s != kFmSamplerWrapBlack)
                return nullptr;
        }
        if (const KsValue* v = options->find(kFmSamplerFilterMode); v && !v->isNull()) {
            const std::string* s = v->getIfString();
            if (s && *s == kFmSamplerFilterNearest)
                filter = FmFilterMode::Nearest;
            else if (!s || *s != kFmSamplerFilterLinear)
                return nullptr;
        }
    }
    return make(image, wrap, filter);
}

// Writes both keys even at their defaults, so makeWithOptions with this dictionary and the same
// image gives the same modes.
KsDictionary FmSampler::options() const {
    KsDictionary d;
    d.set(kFmSamplerWrapMode, wrap_ == FmWrapMode::Clamp ? kFmSamplerWrapClamp : kFmSamplerWrapBlack);
    d.set(kFmSamplerFilterMode, filter_ == FmFilterMode::Nearest ? kFmSamplerFilterNearest : kFmSamplerFilterLinear);
    return d;
}

Ref<FmFilterShape> FmSampler::domain() const {
    // Clamping repeats the edge pixels over the whole plane; an empty image has none to repeat.
    if (wrap_ == FmWrapMode::Clamp && image_->kind() != FmImage::Kind::Empty) return FmFilterShape::infinite();
    return image_->definition();
}

DyRect FmSampler::extent() const {
    // The same test as in domain(); change the two together, or the rectangle and the shape would
    // disagree.
    if (wrap_ == FmWrapMode::Clamp && image_->kind() != FmImage::Kind::Empty) return DyRectInfinite();
    return image_->extent();
}

std::string FmSampler::description() const {
    return KsFormat("<FmSampler %p: %s %s %@>", static_cast<const void*>(this),
                    wrap_ == FmWrapMode::Clamp ? "clamp" : "black",
                    filter_ == FmFilterMode::Nearest ? "nearest" : "linear", image_->description());
}
