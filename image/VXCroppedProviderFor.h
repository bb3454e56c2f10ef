#pragma once
// The cropped form of a provider that crops and transforms by itself, reading a rectangle and a
// transformation from two request options: rather than cutting the provider's pixels out of a
// larger buffer, the wrapper hands its own rectangle and transformation on with every request and
// serves the provider's formats. Each instantiation is a class of its own, whose record its
// provider's source defines under the name it is known by:
//
//   using VXCroppedProvider_Drawry = VXCroppedProviderFor<VXProvider_Drawry,
//       kVXProviderDrawryCroppingRect, kVXProviderDrawryTransformation>;
//   template <> KsClass* VXCroppedProvider_Drawry::staticClass();  // beside the alias
//   template <> KS_DEFINE_CLASS(VXCroppedProvider_Drawry, VXCroppedImageProvider, nullptr)

#include <vector>

#include "image/VXImageProvider.h"

// The options of a request to the wrapped provider: `options` with the wrapper's rectangle under
// `croppingRectKey` and its transformation under `transformationKey`, that key removed when the
// wrapper has none, so that the caller's options never add a transformation of their own.
KsDictionary VXCroppedProviderRequestOptions(const VXCroppedImageProvider& wrapper, const KsDictionary* options,
                                             const char* croppingRectKey, const char* transformationKey);

template <class Provider, const char* const& CroppingRectKey, const char* const& TransformationKey>
class VXCroppedProviderFor final : public VXCroppedImageProvider {
    KS_DECLARE_CLASS(VXCroppedProviderFor)
public:
    static Ref<VXCroppedProviderFor> make(Provider* provider, const VXAffineTransform* transformation,
                                          const DyRect& croppingRect) {
        Ref<VXCroppedProviderFor> made = Ref<VXCroppedProviderFor>::adopt(new VXCroppedProviderFor());
        made->initWithProvider(provider, transformation, croppingRect);
        return made;
    }

    bool supportsCropping() const override { return true; }
    bool supportsTransformation() const override { return true; }
    bool supportsColorMatching() const override { return true; }
    std::vector<VXPixelFormat*> supportedPixelBufferFormatsForManager(VXImageManager* manager) const override {
        return originalProvider()->supportedPixelBufferFormatsForManager(manager);
    }
    Ref<VXImagePixelBuffer> createPixelBufferForManager(VXImageManager* manager, VXPixelFormat* format,
                                                        const VXAffineTransform* transformation, const DyRect& bounds,
                                                        DyColorSpace* colorSpace,
                                                        const KsDictionary* options) override {
        KsDictionary forwarded = VXCroppedProviderRequestOptions(*this, options, CroppingRectKey, TransformationKey);
        return originalProvider()->createPixelBufferForManager(manager, format, transformation, bounds, colorSpace,
                                                               &forwarded);
    }

private:
    VXCroppedProviderFor() = default;
    ~VXCroppedProviderFor() override = default;
};
