// Decoder target for TGA files (seeds in fuzz/corpus/image_tga): a source taken for TGA decodes, when
// it decodes at all, to the size its header declared.
#include "fuzz/DyImageFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return dyFuzzImageSourceOfDeclaredSize(data, size, kDyImageTypeTGA);
}
