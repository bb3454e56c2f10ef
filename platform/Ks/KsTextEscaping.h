#pragma once
// Escaping text for a double-quoted literal. The two dialects agree on quotes, backslashes, line
// feeds, tabs and carriage returns (\" \\ \n \t \r) and differ on the other control characters:
// property-list text writes them as three octal digits (\001), JSON as \u0001. Other bytes,
// including UTF-8 sequences, are copied.

#include <string>
#include <string_view>

#include "platform/Ks/KsBase.h"

enum class KsTextDialect { PropertyList, JSON };

// The text between the quotes.
VX_EXPORT std::string KsEscapeText(std::string_view text, KsTextDialect dialect);
// The text escaped and within double quotes.
VX_EXPORT std::string KsQuoteText(std::string_view text, KsTextDialect dialect);
