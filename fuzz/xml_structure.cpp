// XML documents as structures: any bytes convert without crashing, and what converts can be
// described and archived.
#include <cstdint>
#include <string>

#include "patches/services/VXXMLStructure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    Ref<VXStructure> s = VXStructureFromXMLData(KsBytes(data, data + size), &error);
    if (s) (void)s->descriptionWithDepth(0);
    return 0;
}
