#pragma once
// Escaping text. The dialects agree on backslashes, line feeds, tabs and carriage returns
// (\\ \n \t \r) and differ on the rest: property-list text and JSON are double-quoted literals
// that also escape the quote, and write the other control characters as three octal digits
// (\001) and as \u0001; a log line keeps quotes and writes the other control characters and DEL
// as \x01, so that one message is always one line. Other bytes, UTF-8 sequences included, are
// copied.

#include <string>
#include <string_view>

#include "platform/Ks/core/KsBase.h"

enum class KsTextDialect { PropertyList, JSON, LogLine };

// The escaped text (for the literal dialects, the text between the quotes).
VX_EXPORT std::string KsEscapeText(std::string_view text, KsTextDialect dialect);
// The text escaped and within double quotes.
VX_EXPORT std::string KsQuoteText(std::string_view text, KsTextDialect dialect);
