// Decoder target for WEBP files (seeds in fuzz/corpus/image_webp).
#include "fuzz/DyImageFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return dyFuzzImageSource(data, size); }
