// Decoder target for GIF files (seeds in fuzz/corpus/image_gif). Besides the shared decoding, frames
// decoded out of order from one source (resuming from the canvas it keeps) must equal the same
// frames decoded from a fresh source, on canvases of the shared body's size.
#include "fuzz/DyImageFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dyFuzzImageSource(data, size);
    KsBytes bytes(data, data + size);
    Ref<DyImageSource> source = DyImageSourceCreateWithData(bytes);
    if (!source) return 0;
    const size_t frames = DyImageSourceGetCount(source.get());
    DyImageProperties canvas;
    if (frames == 0 || !DyImageSourceCopyPropertiesAtIndex(source.get(), 0, &canvas)) return 0;
    if (dyFuzzTooLargeToDecode(canvas)) return 0;
    for (size_t i : {size_t(2), size_t(0), size_t(1), size_t(3), size_t(3)}) {
        if (i >= frames) continue;
        Ref<DyImage> resumed = DyImageSourceCreateImageAtIndex(source.get(), i);
        Ref<DyImageSource> fresh = DyImageSourceCreateWithData(bytes);
        Ref<DyImage> alone = fresh ? DyImageSourceCreateImageAtIndex(fresh.get(), i) : nullptr;
        if (!resumed != !alone) __builtin_trap();
        if (resumed && resumed->pixels() != alone->pixels()) __builtin_trap();
    }
    return 0;
}
