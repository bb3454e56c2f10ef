// Decoder target for BMP files (seeds in fuzz/corpus/image_bmp). Besides the shared decoding, a source
// taken for BMP must decode, when it decodes at all, to the size its header declared.
#include "fuzz/DyImageFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dyFuzzImageSource(data, size);
    KsBytes bytes(data, data + size);
    Ref<DyImageSource> source = DyImageSourceCreateWithData(bytes);
    if (!source || DyImageSourceGetType(source.get()) != kDyImageTypeBMP) return 0;
    DyImageProperties declared;
    if (!DyImageSourceCopyPropertiesAtIndex(source.get(), 0, &declared)) __builtin_trap();
    Ref<DyImage> image = DyImageSourceCreateImageAtIndex(source.get(), 0);
    if (image && (DyImageGetWidth(image.get()) != declared.width || DyImageGetHeight(image.get()) != declared.height))
        __builtin_trap();
    return 0;
}
