#pragma once
// Shared body of the image decoder targets: open the bytes as an image source and decode every
// frame (up to a few) at full size and subsampled, to 8 bits and with deep samples kept, and make
// its thumbnail.
#include <cstddef>
#include <cstdint>

#include "platform/Dy/DyImageSource.h"

// Frames are decoded up to a few million pixels. The decoders' own limit allows a gigabyte each,
// which a file of a few bytes can declare and fill (a GIF screen of tiny frames): decoding that many
// times over takes minutes and the fuzzer's whole memory, and tries nothing a smaller frame does not.
// Larger frames are opened and their properties read only.
inline bool dyFuzzTooLargeToDecode(const DyImageProperties& p) {
    return uint64_t(p.width) * p.height > (uint64_t(1) << 22);
}

inline int dyFuzzImageSource(const uint8_t* data, size_t size) {
    KsBytes bytes(data, data + size);
    Ref<KsError> error;
    Ref<DyImageSource> source = DyImageSourceCreateWithData(bytes, &error);
    if (!source) return 0;
    size_t frames = DyImageSourceGetCount(source.get());
    for (size_t i = 0; i < frames && i < 4; ++i) {
        DyImageProperties p;
        if (DyImageSourceCopyPropertiesAtIndex(source.get(), i, &p) && dyFuzzTooLargeToDecode(p)) continue;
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

// The shared decoding, then for a source taken for `type`: it decodes, when it decodes at all, to
// the size its header declared.
inline int dyFuzzImageSourceOfDeclaredSize(const uint8_t* data, size_t size, const char* type) {
    dyFuzzImageSource(data, size);
    KsBytes bytes(data, data + size);
    Ref<DyImageSource> source = DyImageSourceCreateWithData(bytes);
    if (!source || DyImageSourceGetType(source.get()) != type) return 0;
    DyImageProperties declared;
    if (!DyImageSourceCopyPropertiesAtIndex(source.get(), 0, &declared)) __builtin_trap();
    if (dyFuzzTooLargeToDecode(declared)) return 0;
    Ref<DyImage> image = DyImageSourceCreateImageAtIndex(source.get(), 0);
    if (image && (DyImageGetWidth(image.get()) != declared.width || DyImageGetHeight(image.get()) != declared.height))
        __builtin_trap();
    return 0;
}
