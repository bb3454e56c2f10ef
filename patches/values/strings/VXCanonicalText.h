#pragma once
// Comparison and search of the string patches, under which canonically equivalent text matches:
// "é" as one code point and as "e" with a combining acute are the same text. Matches begin and
// end between whole characters (a base with its combining marks) of the text searched; ranges
// count UTF-16 code units of that text.

#include <optional>
#include <string>
#include <string_view>

#include "platform/Ks/core/KsString.h"

namespace detail {

// The first match of `needle` in `text` at or after unit `from`; not found for an empty needle.
KsRange VXCanonicalFind(std::string_view text, std::string_view needle, bool caseInsensitive, size_t from = 0);
// The units of `text` that `prefix` matches at its start, or nothing when it does not begin so.
std::optional<size_t> VXCanonicalPrefixLength(std::string_view text, std::string_view prefix, bool caseInsensitive);
// Every non-overlapping match from the start replaced; the rest of the text kept as it was.
std::string VXCanonicalReplaceAll(std::string_view text, std::string_view target, std::string_view replacement,
                                  bool caseInsensitive);
// -1, 0 or 1 ignoring case, 0 for canonically equivalent strings.
int VXCanonicalCompareCaseInsensitive(std::string_view a, std::string_view b);

}  // namespace detail
