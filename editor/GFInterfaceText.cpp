/*
 * Builds the text in one pass from left to right, so percent signs inside the inserted value are
 * copied as they stand.
 */
#include "editor/GFInterfaceText.h"

#include "editor/model/GFNames.h"

std::string GFTextWithObject(std::string_view text, std::string_view value) {
    std::string out;
    bool inserted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size()) {
            if (text[i + 1] == '%') {
                out += '%';
                ++i;
                continue;
            }
            // Later markers stay literal: "%@ %@" with "A" gives "A %@". A lone "%" is kept too.
            if (text[i + 1] == '@' && !inserted) {
                out += value;
                inserted = true;
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::string GFInterfaceTextWithObject(const char* key, std::string_view value) {
    return GFTextWithObject(GFLocalizedStringUI(key).value_or(key), value);
}
