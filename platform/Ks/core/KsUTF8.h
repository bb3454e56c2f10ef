#pragma once
// The one UTF-8 decoder of the library: strings, property lists and digests read text through it,
// so that they agree on every malformed input.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace detail::utf8 {

// Answered for a malformed sequence.
inline constexpr uint32_t kMalformed = 0x110000;

// Decodes the code point at s[i] and moves i past it. Surrogate code points in their three-byte
// form are code points (WTF-8). A malformed sequence answers kMalformed and moves past its
// maximal valid prefix, at least one byte, so that each maximal invalid subsequence counts once.
inline uint32_t decode(std::string_view s, size_t& i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        ++i;
        return c;
    }
    size_t need;
    uint32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        cp = c & 0x0F;
        if (c == 0xE0) lo = 0xA0;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        cp = c & 0x07;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        ++i;
        return kMalformed;
    }
    size_t j = i + 1;
    for (size_t k = 0; k < need; ++k, ++j) {
        if (j >= s.size()) {
            i = j;
            return kMalformed;
        }
        unsigned char d = static_cast<unsigned char>(s[j]);
        if (d < lo || d > hi) {
            i = j;
            return kMalformed;
        }
        lo = 0x80;
        hi = 0xBF;
        cp = (cp << 6) | (d & 0x3F);
    }
    i = j;
    return cp;
}

// The UTF-16 code units of the text in order: U+FFFD for each malformed sequence, surrogate code
// points as themselves.
template <class Sink>
inline void forEachUTF16Unit(std::string_view s, Sink&& put) {
    size_t i = 0;
    while (i < s.size()) {
        uint32_t cp = decode(s, i);
        if (cp == kMalformed) {
            put(char16_t(0xFFFD));
        } else if (cp >= 0x10000) {
            put(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            put(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            put(static_cast<char16_t>(cp));
        }
    }
}

}  // namespace detail::utf8
