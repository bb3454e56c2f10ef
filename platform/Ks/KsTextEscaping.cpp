#include "platform/Ks/KsTextEscaping.h"

#include <cstdio>

std::string KsEscapeText(std::string_view text, KsTextDialect dialect) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20) {
                    char b[8];
                    std::snprintf(b, sizeof b, dialect == KsTextDialect::JSON ? "\\u%04x" : "\\%03o", c);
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
