// Text checks and UTF-16 conversions shared by the property-list encoders, and the validity
// walks behind isValidPropertyList.

#include <cmath>
#include <cstring>

#include "platform/Ks/core/KsString.h"
#include "platform/Ks/core/KsUTF8.h"
#include "platform/Ks/plist/KsPropertyListCodecPrivate.h"
#include "platform/Ks/plist/KsPropertyListSerialization.h"
#include "platform/Ks/plist/KsPropertyListUID.h"

namespace detail {

namespace {

// Decodes one code point of WTF-8 at `p` through the library's one decoder; surrogates are
// accepted as code points. Answers the number of bytes used, 0 for a malformed sequence.
inline size_t decodeOne(const uint8_t* p, const uint8_t* end, uint32_t& cp) {
    // i starts at 0 and the decoder moves it past the sequence, so it ends as the byte count
    // callers add to their pointer.
    std::string_view s(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p));
    size_t i = 0;
    cp = detail::utf8::decode(s, i);
    return cp == detail::utf8::kMalformed ? 0 : i;
}

inline bool isHigh(uint32_t cp) { return cp >= 0xD800 && cp <= 0xDBFF; }
inline bool isLow(uint32_t cp) { return cp >= 0xDC00 && cp <= 0xDFFF; }

// The casts keep eight bits each, so u has to be a single 16-bit unit; larger code points are
// split in two first.
inline void putUnit(KsBytes& out, uint32_t u) {
    out.push_back(static_cast<uint8_t>(u >> 8));
    out.push_back(static_cast<uint8_t>(u));
}

}  // namespace

bool isASCII(std::string_view s) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
    size_t n = s.size(), i = 0;
    // Tests eight bytes at once: the mask picks the top bit of each byte, which ASCII leaves
    // clear. memcpy is used because the text need not be aligned for a 64-bit load. The loop below
    // takes the last 0 to 7 bytes.
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (w & 0x8080808080808080ull) return false;
    }
    for (; i < n; ++i)
        if (p[i] & 0x80) return false;
    return true;
}

// The pair rule needs the previous code point: U+1F600 passes as F0 9F 98 80, while its two halves
// written as ED A0 BD ED B8 80 fail at the second half.
bool isValidWTF8(std::string_view s) {
    if (isASCII(s)) return true;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data());
    const uint8_t* end = p + s.size();
    bool lastWasHigh = false;
    while (p < end) {
        uint32_t cp;
        size_t n = decodeOne(p, end, cp);
        if (!n) return false;
        if (lastWasHigh && isLow(cp)) return false;  // a pair must be one four-byte sequence
        lastWasHigh = isHigh(cp);
        p += n;
    }
    return true;
}

bool isXMLText(std::string_view s) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data());
    const uint8_t* end = p + s.size();
    while (p < end) {
        uint32_t cp;
        size_t n = decodeOne(p, end, cp);
        if (!n) return false;
        // Excludes the other control characters below 0x20, surrogates, U+FFFE and U+FFFF, so a
        // lone surrogate that isValidWTF8 accepts fails here.
        bool ok = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                  (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
        if (!ok) return false;
        p += n;
    }
    return true;
}

bool appendUTF16BE(std::string_view s, KsBytes& out, uint64_t& units) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data());
    const uint8_t* end = p + s.size();
    size_t start = out.size();
    bool lastWasHigh = false;
    while (p < end) {
        uint32_t cp;
        size_t n = decodeOne(p, end, cp);
        // On bad input the units already appended are cut off again, leaving out at its old
        // length, and units is not set.
        if (!n || (lastWasHigh && isLow(cp))) {
            out.resize(start);
            return false;
        }
        lastWasHigh = isHigh(cp);
        if (cp >= 0x10000) {
            // U+1F600 becomes 0xF600 here; its upper ten bits 0x3D give D83D and its lower ten
            // bits 0x200 give DE00.
            cp -= 0x10000;
            putUnit(out, 0xD800 | (cp >> 10));
            putUnit(out, 0xDC00 | (cp & 0x3FF));
        } else {
            putUnit(out, cp);
        }
        p += n;
    }
    // A surrogate pair counts as two units, so this can exceed the number of characters.
    units = (out.size() - start) / 2;
    return true;
}

// The caller must supply 2 * units readable bytes. The reserve covers the worst case of three
// bytes a unit, since a pair needs four bytes for two units.
void appendWTF8FromUTF16BE(const uint8_t* b, uint64_t units, std::string& out) {
    out.reserve(out.size() + units * 3);
    for (uint64_t i = 0; i < units; ++i) {
        uint32_t u = (uint32_t(b[2 * i]) << 8) | b[2 * i + 1];
        // The bound on i keeps a high surrogate in last place from reading beyond the input; it is
        // then appended alone.
        if (isHigh(u) && i + 1 < units) {
            uint32_t v = (uint32_t(b[2 * i + 2]) << 8) | b[2 * i + 3];
            if (isLow(v)) {
                KsString::appendCodePoint(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                ++i;
                continue;
            }
        }
        KsString::appendCodePoint(out, u);
    }
}

namespace {

// Walks the value depth first and returns the first problem found, an empty string meaning none.
// Only containers are held to the depth limit, so a leaf may sit one level below the deepest one
// allowed.
std::string problem(const KsValue& v, bool xml, int depth) {
    int maxDepth = xml ? kMaxXMLDepth : KsPropertyListLimits::kMaxDepth;
    if (depth > maxDepth && (v.isArray() || v.isDictionary()))
        return "containers are nested more than " + std::to_string(maxDepth) + " deep";
    switch (v.type()) {
        case KsValueType::Null: return xml ? "the XML format has no null value" : "";
        case KsValueType::Boolean:
        case KsValueType::Number: return "";
        case KsValueType::Date:
            if (xml) {
                if (std::isnan(v.getIfDate()->seconds)) return "a date is not a number";
                // Years 1 to 9999 have a four-digit form.
                double s = v.getIfDate()->seconds;
                // The limits are seconds from 2001 to the start of year 1 and of year 10000, the
                // same range XMLWriter enforces on its Unix seconds.
                if (s < -63113904000.0 || s >= 252423993600.0) return "a date lies outside the years 1 to 9999";
            }
            return "";
        case KsValueType::Data:
            if (v.getIfData()->size() > KsPropertyListLimits::kMaxStringOrDataBytes) return "data is too large";
            return "";
        case KsValueType::String: {
            const std::string& s = *v.getIfString();
            if (s.size() > KsPropertyListLimits::kMaxStringOrDataBytes) return "a string is too large";
            if (xml ? !isXMLText(s) : !isValidWTF8(s))
                return xml ? "a string holds characters XML cannot hold" : "a string is not valid UTF-8";
            return "";
        }
        case KsValueType::Array:
            for (const KsValue& e : *v.getIfArray()) {
                std::string p = problem(e, xml, depth + 1);
                if (!p.empty()) return p;
            }
            return "";
        case KsValueType::Dictionary:
            // Each key is checked before its value, and keys have no size check here.
            for (const auto& [key, e] : *v.getIfDictionary()) {
                if (xml ? !isXMLText(key) : !isValidWTF8(key))
                    return xml ? "a dictionary key holds characters XML cannot hold"
                               : "a dictionary key is not valid UTF-8";
                std::string p = problem(e, xml, depth + 1);
                if (!p.empty()) return p;
            }
            return "";
        case KsValueType::Boxed: return "a " + v.className() + " value is not a property-list value";
        case KsValueType::Object:
            if (ksUIDOf(v)) return xml ? "the XML format has no UID value" : "";
            return "an object of class " + v.className() + " is not a property-list value";
    }
    return "unknown value kind";
}

}  // namespace

// The root counts as depth 1, as it does in the XML writer and reader.
std::string binaryProblem(const KsValue& value) { return problem(value, false, 1); }
std::string xmlProblem(const KsValue& value) { return problem(value, true, 1); }

}  // namespace detail
