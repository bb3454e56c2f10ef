#pragma once
// 16-byte digests that key the caches of the library. An input of 16 bytes or less is its own
// digest, padded with zero bytes; a longer one is hashed with MD5 (RFC 1321). Numbers, pointers
// and UTF-16 text enter in the machine's byte order (little-endian).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Ks/core/KsValue.h"

class DyColorSpace;

struct VXMD5;
// Declared before the class so that the friend below is exported with the rest of the API.
VX_EXPORT bool operator==(const VXMD5& a, const VXMD5& b);

struct VXMD5 {
    uint8_t bytes[16];
    friend bool operator==(const VXMD5& a, const VXMD5& b);
    friend bool operator!=(const VXMD5& a, const VXMD5& b) { return !(a == b); }
};

// 16 zero bytes: the digest of empty and null inputs.
VX_EXPORT extern const VXMD5 kVXNullMD5;

// Raises KsInvalidArgumentException for null bytes, whatever the length.
VX_EXPORT VXMD5 VXMD5WithBytes(const void* bytes, size_t length);
// The string's UTF-16 code units (the text is UTF-8, or WTF-8 holding lone surrogates).
VX_EXPORT VXMD5 VXMD5WithString(std::string_view string);
// Raises KsInvalidArgumentException for null.
VX_EXPORT VXMD5 VXMD5WithPointer(const void* pointer);
// Device spaces by kind (4 grey, 5 RGB, 6 CMYK); the others by their definition.
VX_EXPORT VXMD5 VXMD5WithColorSpace(const DyColorSpace* colorSpace);
// Numbers raw in their storage type (reals as doubles), strings as above, colour spaces as above,
// boxed values and everything else through a deterministic serialisation of the value.
VX_EXPORT VXMD5 VXMD5WithObject(const KsValue& object);
VX_EXPORT VXMD5 VXMD5WithObject(const KsObject* object);
VX_EXPORT VXMD5 VXMD5WithIntegers(size_t count, const int64_t* integers);
VX_EXPORT VXMD5 VXMD5WithDoubles(size_t count, const double* numbers);
// Each entry in key order: the key's string digest, then the value's object digest; hashed.
VX_EXPORT VXMD5 VXMD5WithOptions(const KsDictionary* options);

// 32 upper-case hexadecimal digits; null answers nothing.
VX_EXPORT std::optional<std::string> VXMD5ToString(const VXMD5* digest);
// 32 hexadecimal digits of either case; anything else gives kVXNullMD5.
VX_EXPORT VXMD5 VXMD5FromString(std::string_view string);
// "0: <digits> | 1: <digits> | ..."; "" for none.
VX_EXPORT std::string VXMD5ListToString(const VXMD5* digests, size_t count);
VX_EXPORT KsBytes VXMD5ToData(VXMD5 digest);
// Raises KsInvalidArgumentException unless the data holds exactly 16 bytes.
VX_EXPORT VXMD5 VXMD5FromData(const KsBytes& data);
