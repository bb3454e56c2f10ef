// Decoder target for TGA files (seeds in fuzz/corpus/image_tga). Besides the shared decoding, a source
// taken for TGA must decode, when it decodes at all, to the size its header declared.
#include "fuzz/DyImageFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dyFuzzImageSource(data, size);
    KsBytes bytes(data, data + size);
    Ref<DyImageSource> source = DyImageSourceCreateWithData(bytes);
    if (!source || DyImageSourceGetType(source.get()) != kDyImageTypeTGA) return 0;
    DyImageProperties declared;
    if (!DyImageSourceCopyPropertiesAtIndex(source.get(), 0, &declared)) __builtin_trap();
    Ref<DyImage> image = DyImageSourceCreateImageAtIndex(source.get(), 0);
    if (image && (DyImageGetWidth(image.get()) != declared.width || DyImageGetHeight(image.get()) != declared.height))
        __builtin_trap();
    return 0;
}
