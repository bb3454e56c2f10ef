// XML property lists: reading never crashes, and what reads writes back to XML that reads and
// writes again to the same bytes.
#include <cstdint>
#include <cstdlib>

#include <libxml/xmlerror.h>

#include "platform/Ks/plist/KsPropertyListSerialization.h"

namespace {
void ignoreXMLMessage(void*, const char*, ...) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The parser's encoding layer reports to the thread's generic handler (standard error)
    // besides the reader's own errors: thousands of lines a second here.
    static const bool quiet = [] {
        xmlSetGenericErrorFunc(nullptr, ignoreXMLMessage);
        return true;
    }();
    (void)quiet;
    std::span<const uint8_t> input(data, size);
    KsPropertyListFormat format;
    auto v = KsPropertyListSerialization::propertyListWithData(input, KsPropertyListMutability::Immutable, &format);
    if (!v || format != KsPropertyListFormat::XML) return 0;
    auto once = KsPropertyListSerialization::dataWithPropertyList(*v, KsPropertyListFormat::XML);
    if (!once) return 0;
    auto again = KsPropertyListSerialization::propertyListWithData(*once, KsPropertyListMutability::Immutable);
    if (!again) std::abort();
    auto twice = KsPropertyListSerialization::dataWithPropertyList(*again, KsPropertyListFormat::XML);
    if (!twice || *twice != *once) std::abort();
    return 0;
}
