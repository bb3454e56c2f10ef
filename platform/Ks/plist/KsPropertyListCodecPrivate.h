#pragma once
// The encoders and decoders behind KsPropertyListSerialization. Internal to the library.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/Ks/core/KsValue.h"

namespace detail {

// Each answers false / nothing and sets `error` to a message on failure.
bool writeBinary(const KsValue& value, KsBytes& out, std::string& error);
std::optional<KsValue> readBinary(std::span<const uint8_t> data, std::string& error);
bool writeXML(const KsValue& value, KsBytes& out, std::string& error);
std::optional<KsValue> readXML(std::span<const uint8_t> data, std::string& error);

// How the binary writer takes a container large enough to be flattened in parts: as the
// processors allow, never (in one pass), or always (in parts even on one processor). For tests.
enum class BinaryWriterParts { Automatic, Never, Always };
void setBinaryWriterPartsForTesting(BinaryWriterParts parts);

// The kind a number of this kind and value has after a binary round trip.
KsNumberType binaryReadBackKind(const KsValue& number);

// Deepest container nesting the XML reader accepts (the XML parser's own element limit).
constexpr int kMaxXMLDepth = 255;

// Text checks and conversions. Strings are WTF-8: UTF-8 that may also hold lone surrogates as
// three-byte sequences (never a high surrogate directly followed by a low one).
bool isASCII(std::string_view s);
bool isValidWTF8(std::string_view s);
// Valid UTF-8 made only of characters XML 1.0 documents can hold.
bool isXMLText(std::string_view s);
// Appends the UTF-16 code units of `s`, most significant byte first; false for invalid WTF-8.
bool appendUTF16BE(std::string_view s, KsBytes& out, uint64_t& units);
// Appends the WTF-8 form of `units` UTF-16 code units stored most significant byte first.
void appendWTF8FromUTF16BE(const uint8_t* bytes, uint64_t units, std::string& out);

// Why the value cannot be written in that format, or an empty string when it can.
std::string binaryProblem(const KsValue& value);
std::string xmlProblem(const KsValue& value);

}  // namespace detail
