// HID report descriptors: parsing never crashes or hangs, the elements stay within the bounds,
// and decoding any report against them reads only inside the report.
#include <cstdint>
#include <cstdlib>

#include "platform/Hid/HidReportDescriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first two bytes give the descriptor's length (little-endian); the rest is one report.
    if (size < 2) return 0;
    const size_t wanted = size_t(data[0]) | size_t(data[1]) << 8;
    const size_t descriptorSize = wanted > size - 2 ? size - 2 : wanted;
    std::optional<HidReportDescriptor> d = HidParseReportDescriptor(data + 2, descriptorSize);
    if (!d) return 0;
    if (d->elements.size() > detail::kHidMaxElements) std::abort();
    for (size_t k = 0; k < d->elements.size(); ++k)
        if (d->elements[k].cookie != k + 1) std::abort();
    const uint8_t* report = data + 2 + descriptorSize;
    const size_t reportSize = size - 2 - descriptorSize;
    for (const HidEvent& e : HidDecodeInputReport(*d, report, reportSize))
        if (e.cookie == 0 || e.cookie > d->elements.size()) std::abort();
    return 0;
}
