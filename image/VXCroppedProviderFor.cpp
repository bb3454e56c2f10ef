/*
 * Builds the options that a cropping wrapper forwards to its provider, working on a copy so that
 * the caller's dictionary stays unchanged.
 */
#include "image/VXCroppedProviderFor.h"

#include "image/VXImage.h"

KsDictionary VXCroppedProviderRequestOptions(const VXCroppedImageProvider& wrapper, const KsDictionary* options,
                                             const char* croppingRectKey, const char* transformationKey) {
    KsDictionary forwarded = options ? *options : KsDictionary();
    if (const VXAffineTransform* own = wrapper.transformation())
        forwarded.set(transformationKey, VXAffineTransformValue(*own));
    else
        forwarded.remove(transformationKey);
    DyRect crop = wrapper.croppingRect();
    // The wrapper's rectangle is written on each call and replaces one the caller may have put
    // under that key.
    forwarded.set(croppingRectKey, KsValue::rect(crop.origin.x, crop.origin.y, crop.size.width, crop.size.height));
    return forwarded;
}
