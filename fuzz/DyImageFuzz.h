#pragma once
// Shared body of the image decoder targets: open the bytes as an image source and decode every
// frame (up to a few) at full size and subsampled, to 8 bits and with deep samples kept, and make
// its thumbnail.
#include <cstddef>
#include <cstdint>

#include "platform/Dy/DyImageSource.h"

inline int dyFuzzImageSource(const uint8_t* data, size_t size) {
    KsBytes bytes(data, data + size);
    Ref<KsError> error;
    Ref<DyImageSource> source = DyImageSourceCreateWithData(bytes, &error);
    if (!source) return 0;
    size_t frames = DyImageSourceGetCount(source.get());
    for (size_t i = 0; i < frames && i < 4; ++i) {
        DyImageProperties p;
        DyImageSourceCopyPropertiesAtIndex(source.get(), i, &p);
        for (int factor : {1, 4})
            for (bool deep : {false, true}) {
                DyImageDecodeOptions o;
                o.subsampleFactor = factor;
                o.allowFloat = deep;
                o.preferRGB32 = !deep;
                Ref<DyImage> image = DyImageSourceCreateImageAtIndex(source.get(), i, o, &error);
                if (image && image->pixels().size() < image->bytesPerRow() * image->height()) __builtin_trap();
            }
        DyImageThumbnailOptions t;
        t.maxPixelSize = 16;
        t.applyOrientation = true;
        Ref<DyImage> thumbnail = DyImageSourceCreateThumbnailAtIndex(source.get(), i, t, &error);
        if (thumbnail && (DyImageGetWidth(thumbnail.get()) > 16 || DyImageGetHeight(thumbnail.get()) > 16))
            __builtin_trap();
    }
    return 0;
}
