/*
 * Escapes text byte by byte without decoding it. KsEscapeText picks the short escapes itself and
 * takes the numeric form from escapeFormat for the remaining control characters; KsQuoteText puts
 * quotes around that result.
 */
#include "platform/Ks/core/KsTextEscaping.h"

#include <cstdio>

namespace {

const char* escapeFormat(KsTextDialect dialect) {
    switch (dialect) {
        case KsTextDialect::PropertyList: return "\\%03o";
        case KsTextDialect::JSON: return "\\u%04x";
        case KsTextDialect::LogLine: return "\\x%02x";
    }
    return "\\%03o";
}

}  // namespace

std::string KsEscapeText(std::string_view text, KsTextDialect dialect) {
    std::string out;
    out.reserve(text.size());
    // Reading bytes as unsigned keeps those from 0x80 up, as in UTF-8 sequences, out of the c <
    // 0x20 test.
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += dialect == KsTextDialect::LogLine ? "\"" : "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || (c == 0x7f && dialect == KsTextDialect::LogLine)) {
                    char b[8];
                    std::snprintf(b, sizeof b, escapeFormat(dialect), c);
                    out += b;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

std::string KsQuoteText(std::string_view text, KsTextDialect dialect) {
    return "\"" + KsEscapeText(text, dialect) + "\"";
}
