/*
 * Chooses between the binary and XML codecs and turns their message strings into KsError objects.
 * Writing and validity checks go by the format the caller names, where anything but Binary means
 * XML; reading goes by the first eight bytes of the data. The functions keep no state between
 * calls.
 */
#include "platform/Ks/plist/KsPropertyListSerialization.h"

#include <cstring>

#include "platform/Ks/plist/KsPropertyListCodecPrivate.h"

std::optional<KsBytes> KsPropertyListSerialization::dataWithPropertyList(const KsValue& value,
                                                                         KsPropertyListFormat format,
                                                                         Ref<KsError>* error) {
    KsBytes out;
    std::string message;
    bool ok = format == KsPropertyListFormat::Binary ? detail::writeBinary(value, out, message)
                                                     : detail::writeXML(value, out, message);
    // The codec's output is handed on only on success, so a partly filled buffer does not reach
    // the caller.
    if (!ok) {
        ksSetError(error, KsErrorDomain, KsPropertyListWriteInvalidError, message);
        return std::nullopt;
    }
    return out;
}

std::optional<KsValue> KsPropertyListSerialization::propertyListWithData(std::span<const uint8_t> data,
                                                                         KsPropertyListMutability,
                                                                         KsPropertyListFormat* format,
                                                                         Ref<KsError>* error) {
    // The size test comes first so that memcmp does not read past input shorter than eight bytes.
    bool binary = data.size() >= 8 && std::memcmp(data.data(), "bplist00", 8) == 0;
    // Set before decoding, so the caller learns the detected format even when reading fails.
    if (format) *format = binary ? KsPropertyListFormat::Binary : KsPropertyListFormat::XML;
    std::string message;
    std::optional<KsValue> v = binary ? detail::readBinary(data, message) : detail::readXML(data, message);
    // Tests the optional, not the value in it, so a decoded null counts as success.
    if (!v) ksSetError(error, KsErrorDomain, KsFileReadCorruptFileError, message);
    return v;
}

bool KsPropertyListSerialization::isValidPropertyList(const KsValue& value, KsPropertyListFormat format) {
    return format == KsPropertyListFormat::Binary ? detail::binaryProblem(value).empty()
                                                  : detail::xmlProblem(value).empty();
}
