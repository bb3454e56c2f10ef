// Binary property lists: reading never crashes, and what reads writes back to bytes that read and
// write again to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/Ks/plist/KsPropertyListSerialization.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Inputs without the magic would go to the XML reader, which has its own target.
    static const uint8_t magic[] = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<uint8_t> input(magic, magic + 8);
    if (size >= 8 && std::memcmp(data, magic, 8) == 0)
        input.assign(data, data + size);
    else
        input.insert(input.end(), data, data + size);
    auto v = KsPropertyListSerialization::propertyListWithData(input, KsPropertyListMutability::Immutable);
    if (!v) return 0;
    auto once = KsPropertyListSerialization::dataWithPropertyList(*v, KsPropertyListFormat::Binary);
    if (!once) return 0;  // e.g. a string that is not valid text
    auto again = KsPropertyListSerialization::propertyListWithData(*once, KsPropertyListMutability::Immutable);
    if (!again) std::abort();
    auto twice = KsPropertyListSerialization::dataWithPropertyList(*again, KsPropertyListFormat::Binary);
    if (!twice || *twice != *once) std::abort();
    return 0;
}
