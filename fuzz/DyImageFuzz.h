#pragma once
// Shared body of the image decoder targets: open the bytes as an image source and decode every
// frame (up to a few) at full size and subsampled.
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
        for (int factor : {1, 4}) {
            DyImageDecodeOptions o;
            o.subsampleFactor = factor;
            Ref<DyImage> image = DyImageSourceCreateImageAtIndex(source.get(), i, o, &error);
            if (image && image->pixels().size() < image->bytesPerRow() * image->height()) __builtin_trap();
        }
    }
    return 0;
}
