// Decoder target for GIF files (seeds in fuzz/corpus/image_gif).
#include "fuzz/DyImageFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return dyFuzzImageSource(data, size); }
