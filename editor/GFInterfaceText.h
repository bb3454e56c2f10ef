#pragma once
// Interface texts with one object inserted: the text's first "%@" takes the value, "%%" stands for
// "%", and nothing else in the text is interpreted (texts come from resources and are never used as
// formats).

#include <string>
#include <string_view>

std::string GFTextWithObject(std::string_view text, std::string_view value);
// The interface text of `key` (the key itself when the strings table lacks it) with `value` in it.
std::string GFInterfaceTextWithObject(const char* key, std::string_view value);
