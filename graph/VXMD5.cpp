/*
 * Computes 16-byte digests that identify values, for byte runs, strings, pointers, colour spaces,
 * objects, numbers and option dictionaries. Input of at most 16 bytes is stored as it is, padded
 * with zeros; longer input goes through MD5. Values with inner structure are first flattened by
 * serialise() into tagged, length-prefixed bytes, and the two VXMD5WithObject overloads hand
 * values to each other until a concrete kind is reached. Multi-byte values are mostly taken in
 * host byte order, so digests of the same value can differ between hosts of different endianness.
 */
#include "graph/VXMD5.h"

#include <bit>
#include <cstring>
#include <vector>

#include "graph/GFException.h"
#include "platform/Dy/DyColorSpace.h"
#include "platform/Ks/core/KsUTF8.h"

// Sixteen zero bytes, which stand for null or empty input and for text that VXMD5FromString cannot
// parse.
const VXMD5 kVXNullMD5 = {};

bool operator==(const VXMD5& a, const VXMD5& b) { return memcmp(a.bytes, b.bytes, 16) == 0; }

namespace {

// MD5 (RFC 1321) over one buffer, its 64 steps written out.
class MD5 {
public:
    static VXMD5 digest(const void* bytes, size_t length) {
        MD5 m;
        const auto* in = static_cast<const uint8_t*>(bytes);
        // Rounds down to a multiple of 64: for 100 bytes, 64 are hashed straight from the input
        // and 36 go through the tail buffer.
        const size_t whole = length & ~size_t(63);
        for (size_t i = 0; i < whole; i += 64) m.block(in + i);
        // The tail, the 0x80 marker, zero bytes and the length in bits fill one or two blocks.
        uint8_t tail[64];
        const size_t rest = length - whole;
        memcpy(tail, in + whole, rest);
        tail[rest] = 0x80;
        // The bit length needs the last 8 bytes of a block. With 60 bytes left, the marker goes to
        // index 60, three zeros close the block, and the length goes into a second block after 56
        // zeros. With 55 left, the marker takes index 55 and everything fits into one.
        if (rest >= 56) {
            memset(tail + rest + 1, 0, 63 - rest);
            m.block(tail);
            memset(tail, 0, 56);
        } else {
            memset(tail + rest + 1, 0, 55 - rest);
        }
        // The length is counted in bits modulo 2^64 and written lowest byte first, independently
        // of the host's byte order.
        const uint64_t bits = uint64_t(length) << 3;
        for (int i = 0; i < 8; ++i) tail[56 + i] = uint8_t(bits >> (8 * i));
        m.block(tail);
        VXMD5 out;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) out.bytes[4 * i + j] = uint8_t(m.h_[i] >> (8 * j));
        return out;
    }

private:
    // The counts used here run from 4 to 23, so neither shift reaches 32, which would be
    // undefined.
    static uint32_t rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }
    // Picks the bits of y where x is 1 and those of z where x is 0, without needing the complement
    // of x.
    static uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
    static uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
    static uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

    // Mixes 64 bytes into h_. Blocks must be passed in message order, because each one starts from
    // the state the previous one left.
    void block(const uint8_t* p) {
        // The block's sixteen little-endian words.
        uint32_t w[16];
        // Copying also copes with unaligned input, which reading through a cast pointer would not.
        if constexpr (std::endian::native == std::endian::little)
            memcpy(w, p, 64);
        else
            for (int i = 0; i < 16; ++i)
                w[i] = uint32_t(p[4 * i]) | uint32_t(p[4 * i + 1]) << 8 | uint32_t(p[4 * i + 2]) << 16 |
                       uint32_t(p[4 * i + 3]) << 24;
        uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3];
// The word and the constant join `a` before the round function, whose input `b` comes last
// from the step before: only the function's last operations wait for it. G's two terms are
// disjoint bit sets, so their sum is their union, and the one without `b` is ready early.
#define VX_MD5_STEP(f, a, b, c, d, x, t, s) a = b + rotl(a + (x) + (t) + f(b, c, d), s)
#define VX_MD5_STEP_G(a, b, c, d, x, t, s) a = b + rotl(a + (x) + (t) + (c & ~d) + (b & d), s)
        // The roles of a, b, c and d rotate by one at each step, so the variable just written is
        // the next step's b. After four steps the names line up again. This first round takes the
        // words in order.
        VX_MD5_STEP(F, a, b, c, d, w[0], 0xd76aa478, 7);
        VX_MD5_STEP(F, d, a, b, c, w[1], 0xe8c7b756, 12);
        VX_MD5_STEP(F, c, d, a, b, w[2], 0x242070db, 17);
        VX_MD5_STEP(F, b, c, d, a, w[3], 0xc1bdceee, 22);
        VX_MD5_STEP(F, a, b, c, d, w[4], 0xf57c0faf, 7);
        VX_MD5_STEP(F, d, a, b, c, w[5], 0x4787c62a, 12);
        VX_MD5_STEP(F, c, d, a, b, w[6], 0xa8304613, 17);
        VX_MD5_STEP(F, b, c, d, a, w[7], 0xfd469501, 22);
        VX_MD5_STEP(F, a, b, c, d, w[8], 0x698098d8, 7);
        VX_MD5_STEP(F, d, a, b, c, w[9], 0x8b44f7af, 12);
        VX_MD5_STEP(F, c, d, a, b, w[10], 0xffff5bb1, 17);
        VX_MD5_STEP(F, b, c, d, a, w[11], 0x895cd7be, 22);
        VX_MD5_STEP(F, a, b, c, d, w[12], 0x6b901122, 7);
        VX_MD5_STEP(F, d, a, b, c, w[13], 0xfd987193, 12);
        VX_MD5_STEP(F, c, d, a, b, w[14], 0xa679438e, 17);
        VX_MD5_STEP(F, b, c, d, a, w[15], 0x49b40821, 22);
        // In the second round the word index goes up by 5 modulo 16: 1, 6, 11, 0, 5 and so on.
        VX_MD5_STEP_G(a, b, c, d, w[1], 0xf61e2562, 5);
        VX_MD5_STEP_G(d, a, b, c, w[6], 0xc040b340, 9);
        VX_MD5_STEP_G(c, d, a, b, w[11], 0x265e5a51, 14);
        VX_MD5_STEP_G(b, c, d, a, w[0], 0xe9b6c7aa, 20);
        VX_MD5_STEP_G(a, b, c, d, w[5], 0xd62f105d, 5);
        VX_MD5_STEP_G(d, a, b, c, w[10], 0x02441453, 9);
        VX_MD5_STEP_G(c, d, a, b, w[15], 0xd8a1e681, 14);
        VX_MD5_STEP_G(b, c, d, a, w[4], 0xe7d3fbc8, 20);
        VX_MD5_STEP_G(a, b, c, d, w[9], 0x21e1cde6, 5);
        VX_MD5_STEP_G(d, a, b, c, w[14], 0xc33707d6, 9);
        VX_MD5_STEP_G(c, d, a, b, w[3], 0xf4d50d87, 14);
        VX_MD5_STEP_G(b, c, d, a, w[8], 0x455a14ed, 20);
        VX_MD5_STEP_G(a, b, c, d, w[13], 0xa9e3e905, 5);
        VX_MD5_STEP_G(d, a, b, c, w[2], 0xfcefa3f8, 9);
        VX_MD5_STEP_G(c, d, a, b, w[7], 0x676f02d9, 14);
        VX_MD5_STEP_G(b, c, d, a, w[12], 0x8d2a4c8a, 20);
        // In the third round the word index starts at 5 and goes up by 3 modulo 16: 5, 8, 11, 14,
        // 1.
        VX_MD5_STEP(H, a, b, c, d, w[5], 0xfffa3942, 4);
        VX_MD5_STEP(H, d, a, b, c, w[8], 0x8771f681, 11);
        VX_MD5_STEP(H, c, d, a, b, w[11], 0x6d9d6122, 16);
        VX_MD5_STEP(H, b, c, d, a, w[14], 0xfde5380c, 23);
        VX_MD5_STEP(H, a, b, c, d, w[1], 0xa4beea44, 4);
        VX_MD5_STEP(H, d, a, b, c, w[4], 0x4bdecfa9, 11);
        VX_MD5_STEP(H, c, d, a, b, w[7], 0xf6bb4b60, 16);
        VX_MD5_STEP(H, b, c, d, a, w[10], 0xbebfbc70, 23);
        VX_MD5_STEP(H, a, b, c, d, w[13], 0x289b7ec6, 4);
        VX_MD5_STEP(H, d, a, b, c, w[0], 0xeaa127fa, 11);
        VX_MD5_STEP(H, c, d, a, b, w[3], 0xd4ef3085, 16);
        VX_MD5_STEP(H, b, c, d, a, w[6], 0x04881d05, 23);
        VX_MD5_STEP(H, a, b, c, d, w[9], 0xd9d4d039, 4);
        VX_MD5_STEP(H, d, a, b, c, w[12], 0xe6db99e5, 11);
        VX_MD5_STEP(H, c, d, a, b, w[15], 0x1fa27cf8, 16);
        VX_MD5_STEP(H, b, c, d, a, w[2], 0xc4ac5665, 23);
        // In the last round the word index goes up by 7 modulo 16: 0, 7, 14, 5, 12.
        VX_MD5_STEP(I, a, b, c, d, w[0], 0xf4292244, 6);
        VX_MD5_STEP(I, d, a, b, c, w[7], 0x432aff97, 10);
        VX_MD5_STEP(I, c, d, a, b, w[14], 0xab9423a7, 15);
        VX_MD5_STEP(I, b, c, d, a, w[5], 0xfc93a039, 21);
        VX_MD5_STEP(I, a, b, c, d, w[12], 0x655b59c3, 6);
        VX_MD5_STEP(I, d, a, b, c, w[3], 0x8f0ccc92, 10);
        VX_MD5_STEP(I, c, d, a, b, w[10], 0xffeff47d, 15);
        VX_MD5_STEP(I, b, c, d, a, w[1], 0x85845dd1, 21);
        VX_MD5_STEP(I, a, b, c, d, w[8], 0x6fa87e4f, 6);
        VX_MD5_STEP(I, d, a, b, c, w[15], 0xfe2ce6e0, 10);
        VX_MD5_STEP(I, c, d, a, b, w[6], 0xa3014314, 15);
        VX_MD5_STEP(I, b, c, d, a, w[13], 0x4e0811a1, 21);
        VX_MD5_STEP(I, a, b, c, d, w[4], 0xf7537e82, 6);
        VX_MD5_STEP(I, d, a, b, c, w[11], 0xbd3af235, 10);
        VX_MD5_STEP(I, c, d, a, b, w[2], 0x2ad7d2bb, 15);
        VX_MD5_STEP(I, b, c, d, a, w[9], 0xeb86d391, 21);
#undef VX_MD5_STEP
#undef VX_MD5_STEP_G
        // The result is added to the old state rather than replacing it, which chains the blocks
        // and keeps a block's mixing from being simply run backwards.
        h_[0] += a;
        h_[1] += b;
        h_[2] += c;
        h_[3] += d;
    }

    // The starting state belongs to the instance, so digest() makes a new one for each message.
    uint32_t h_[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
};

VXMD5 hashed(const void* bytes, size_t length) { return MD5::digest(bytes, length); }

void appendRaw(KsBytes& out, const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    out.insert(out.end(), b, b + n);
}

// The length in front keeps neighbouring contents apart: "ab" then "c" and "a" then "bc" would
// otherwise give the same bytes.
void appendLength(KsBytes& out, uint64_t n) { appendRaw(out, &n, 8); }

void appendString(KsBytes& out, const std::string& s) {
    appendLength(out, s.size());
    appendRaw(out, s.data(), s.size());
}

// A deterministic serialisation of any value: a kind tag, then its contents; containers recurse.
void serialise(const KsValue& v, KsBytes& out) {
    // The kind comes first, so that an empty string and empty data, both of length 0, still
    // differ.
    out.push_back(static_cast<uint8_t>(v.type()));
    switch (v.type()) {
        case KsValueType::Null: break;
        case KsValueType::Boolean: out.push_back(v.boolValue() ? 1 : 0); break;
        case KsValueType::Number: {
            // The number's type is part of the bytes, so within a container a 32-bit 5 and a
            // 64-bit 5 serialise differently.
            out.push_back(static_cast<uint8_t>(v.numberType()));
            if (v.isRealNumber()) {
                double d = v.rawDouble();
                appendRaw(out, &d, 8);
            } else {
                int64_t i = v.rawInt();
                appendRaw(out, &i, 8);
            }
            break;
        }
        case KsValueType::String: appendString(out, *v.getIfString()); break;
        case KsValueType::Data: {
            const KsBytes& d = *v.getIfData();
            appendLength(out, d.size());
            appendRaw(out, d.data(), d.size());
            break;
        }
        case KsValueType::Date: {
            double s = v.getIfDate()->seconds;
            appendRaw(out, &s, 8);
            break;
        }
        case KsValueType::Array: {
            const KsArray& a = *v.getIfArray();
            appendLength(out, a.size());
            for (const KsValue& e : a) serialise(e, out);
            break;
        }
        case KsValueType::Dictionary: {
            const KsDictionary& d = *v.getIfDictionary();
            appendLength(out, d.size());
            // Entries go out in the dictionary's own iteration order, so two equal dictionaries
            // give equal bytes only if they iterate alike.
            for (const auto& [key, value] : d) {
                appendString(out, key);
                serialise(value, out);
            }
            break;
        }
        case KsValueType::Boxed: {
            const KsBoxed& b = *v.getIfBoxed();
            out.push_back(static_cast<uint8_t>(b.type));
            if (b.type == KsBoxedType::Pointer) {
                // The address counts, not what it points to, so the result has meaning only within
                // the running process.
                uint64_t p = reinterpret_cast<uintptr_t>(b.pointer);
                appendRaw(out, &p, 8);
            } else {
                appendRaw(out, b.v, sizeof b.v);
            }
            break;
        }
        case KsValueType::Object: {
            // Objects outside the value kinds serialise as what they show of themselves.
            const KsObject* o = v.getIfObject();
            // A null object writes two empty strings. For others, two objects of one class with
            // the same description cannot be told apart.
            appendString(out, o ? o->className() : std::string());
            appendString(out, o ? o->description() : std::string());
            break;
        }
    }
}

// Places the value itself in the digest without hashing or a kind tag. A 32-bit 300 gives the
// bytes 2C 01 and fourteen zeros on a little-endian host, and true gives the same digest as an
// integer 1.
VXMD5 numberDigest(const KsValue& v) {
    VXMD5 out = {};
    if (v.isBool()) {
        out.bytes[0] = v.boolValue() ? 1 : 0;
        return out;
    }
    if (v.isRealNumber()) {
        double d = v.rawDouble();
        memcpy(out.bytes, &d, 8);
        return out;
    }
    // The width matters for negative numbers: -1 as SInt8 fills one byte with FF, as SInt64 eight.
    size_t width = 8;
    switch (v.numberType()) {
        case KsNumberType::SInt8:
        case KsNumberType::UInt8: width = 1; break;
        case KsNumberType::SInt16:
        case KsNumberType::UInt16: width = 2; break;
        case KsNumberType::SInt32:
        case KsNumberType::UInt32: width = 4; break;
        default: width = 8; break;
    }
    int64_t raw = v.rawInt();
    memcpy(out.bytes, &raw, width);  // little-endian: the low bytes are the value in its own width
    return out;
}

}  // namespace

VXMD5 VXMD5WithBytes(const void* bytes, size_t length) {
    // Null raises even when the length is 0, so callers with possibly empty input must return
    // before coming here.
    if (!bytes) GFException(KsInvalidArgumentException, "Argument \"%s\" cannot be NULL", "bytes");
    // Short input stays readable in the digest, and its length is not recorded: the single byte 01
    // and the bytes 01 00 give the same result.
    if (length <= 16) {
        VXMD5 out = {};
        memcpy(out.bytes, bytes, length);
        return out;
    }
    return hashed(bytes, length);
}

// The digest covers UTF-16 units rather than the UTF-8 bytes, so eight ASCII characters make 16
// bytes and are stored directly, while nine are hashed.
VXMD5 VXMD5WithString(std::string_view string) {
    if (string.empty()) return kVXNullMD5;
    // Up to 128 units on the stack; longer strings use the heap.
    uint16_t stackUnits[128];
    size_t count = 0;
    std::vector<uint16_t> heap;
    uint16_t* units = stackUnits;
    if (string.size() > 128) {
        heap.resize(string.size());  // a UTF-8 byte never yields more than one unit
        units = heap.data();
    }
    // ASCII text is its own units; anything else takes the string's UTF-16 form as KsString makes
    // it, malformed bytes included.
    while (count < string.size() && static_cast<unsigned char>(string[count]) < 0x80) {
        units[count] = static_cast<unsigned char>(string[count]);
        ++count;
    }
    if (count < string.size()) {
        // The first non-ASCII byte discards the units copied so far, and the whole string is
        // converted again from its start.
        count = 0;
        detail::utf8::forEachUTF16Unit(string, [&](char16_t u) { units[count++] = static_cast<uint16_t>(u); });
    }
    return VXMD5WithBytes(units, count * 2);
}

// The address becomes the first 8 bytes in host order. Unlike the object and colour space
// functions, this one raises on null.
VXMD5 VXMD5WithPointer(const void* pointer) {
    if (!pointer) GFException(KsInvalidArgumentException, "Argument \"%s\" cannot be NULL", "pointer");
    VXMD5 out = {};
    uint64_t value = reinterpret_cast<uintptr_t>(pointer);
    memcpy(out.bytes, &value, 8);
    return out;
}

VXMD5 VXMD5WithColorSpace(const DyColorSpace* colorSpace) {
    if (!colorSpace) return kVXNullMD5;
    // Device spaces have no profile to digest. The small numbers 4, 5 and 6, the same that
    // VXGetIndexedColorSpace gives these spaces, are only stored as addresses and not
    // dereferenced, so all device RGB spaces share one digest.
    switch (colorSpace->kind()) {
        case DyColorSpace::Kind::DeviceGray: return VXMD5WithPointer(reinterpret_cast<const void*>(uintptr_t(4)));
        case DyColorSpace::Kind::DeviceRGB: return VXMD5WithPointer(reinterpret_cast<const void*>(uintptr_t(5)));
        case DyColorSpace::Kind::DeviceCMYK: return VXMD5WithPointer(reinterpret_cast<const void*>(uintptr_t(6)));
        case DyColorSpace::Kind::Profile: break;
    }
    VXMD5 out;
    if (!DyColorSpaceGetMD5Digest(colorSpace, out.bytes))
        GFException(KsInternalInconsistencyException, "DyColorSpaceGetMD5Digest() failed");
    return out;
}

VXMD5 VXMD5WithObject(const KsObject* object) {
    if (!object) return kVXNullMD5;
    if (const auto* space = ksCast<DyColorSpace>(object)) return VXMD5WithColorSpace(space);
    // A boxed value is unwrapped, so it gets the digest of the plain value it holds.
    if (const auto* value = ksCast<KsValueObject>(object)) return VXMD5WithObject(value->value());
    KsBytes run;
    // The const_cast is there because the reference type takes a non-const object. The run holds
    // at least its kind byte, so the bytes passed on are never null.
    serialise(KsValue(Ref<KsObject>(const_cast<KsObject*>(object))), run);
    return VXMD5WithBytes(run.data(), run.size());
}

VXMD5 VXMD5WithObject(const KsValue& object) {
    switch (object.type()) {
        case KsValueType::Null: return kVXNullMD5;
        case KsValueType::Boolean:
        case KsValueType::Number: return numberDigest(object);
        case KsValueType::String: return VXMD5WithString(*object.getIfString());
        case KsValueType::Object: return VXMD5WithObject(object.getIfObject());
        // Data, dates, arrays, dictionaries and boxed values are serialised with their kind byte.
        // A date takes 1 + 8 = 9 bytes and is therefore stored unhashed. A string inside an array
        // enters as its stored bytes, not as the UTF-16 units used for a string on its own.
        default: {
            KsBytes run;
            serialise(object, run);
            return VXMD5WithBytes(run.data(), run.size());
        }
    }
}

VXMD5 VXMD5WithIntegers(size_t count, const int64_t* integers) {
    // With a count of 0 the pointer is not read and may be null.
    if (count == 0) return kVXNullMD5;
    // One or two integers fill at most 16 bytes and are kept as they are, so the single 7 and the
    // pair 7, 0 give the same digest.
    if (count <= 2) {
        VXMD5 out = {};
        memcpy(out.bytes, integers, count * 8);
        return out;
    }
    return VXMD5WithBytes(integers, count * 8);
}

VXMD5 VXMD5WithDoubles(size_t count, const double* numbers) {
    if (count == 0) return kVXNullMD5;
    // Bit patterns are compared, not numeric values, so 0.0 and -0.0 give different digests.
    if (count <= 2) {
        VXMD5 out = {};
        memcpy(out.bytes, numbers, count * 8);
        return out;
    }
    return VXMD5WithBytes(numbers, count * 8);
}

VXMD5 VXMD5WithOptions(const KsDictionary* options) {
    if (!options || options->empty()) return kVXNullMD5;
    std::vector<VXMD5> run;
    run.reserve(options->size() * 2);
    // Every entry adds two digests of fixed size, 32 bytes, so no separators are needed and even a
    // single entry is long enough to be hashed. The order is the dictionary's iteration order.
    for (const auto& [key, value] : *options) {
        run.push_back(VXMD5WithString(key));
        run.push_back(VXMD5WithObject(value));
    }
    return VXMD5WithBytes(run.data(), run.size() * sizeof(VXMD5));
}

std::optional<std::string> VXMD5ToString(const VXMD5* digest) {
    if (!digest) return std::nullopt;
    static const char hex[] = "0123456789ABCDEF";
    std::string out(32, '0');
    for (int i = 0; i < 16; ++i) {
        // The high half of the byte comes first: 0x2C is written as "2C".
        out[2 * i] = hex[digest->bytes[i] >> 4];
        out[2 * i + 1] = hex[digest->bytes[i] & 15];
    }
    return out;
}

// Reverses VXMD5ToString and also takes lower-case digits. A wrong length or a single bad
// character gives the null digest, the same answer as for 32 zeros, so a caller cannot tell these
// apart.
VXMD5 VXMD5FromString(std::string_view string) {
    if (string.size() != 32) return kVXNullMD5;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    VXMD5 out = {};
    for (int i = 0; i < 16; ++i) {
        int hi = nibble(string[2 * i]), lo = nibble(string[2 * i + 1]);
        if (hi < 0 || lo < 0) return kVXNullMD5;
        out.bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return out;
}

std::string VXMD5ListToString(const VXMD5* digests, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        if (i) out += " | ";
        // The dereference holds because the address of an array element is not null. Two digests
        // read as "0: ..." and "1: ..." joined by " | ", and a count of 0 gives an empty string.
        out += KsFormat("%i: %@", static_cast<long long>(i), *VXMD5ToString(&digests[i]));
    }
    return out;
}

KsBytes VXMD5ToData(VXMD5 digest) { return KsBytes(digest.bytes, digest.bytes + 16); }

VXMD5 VXMD5FromData(const KsBytes& data) {
    // Raw data of the wrong size raises, unlike text of the wrong length, which gives the null
    // digest; the check also keeps the copy below within the data.
    if (data.size() != 16) GFException(KsInvalidArgumentException, "Argument \"%s\" is invalid", "data");
    VXMD5 out;
    memcpy(out.bytes, data.data(), 16);
    return out;
}
