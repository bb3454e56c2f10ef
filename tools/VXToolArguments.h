#pragma once
// What the windowed tools share of their arguments.
#include <cstdlib>

// Reads "WxH" (each side 1 to 16384) into `width` and `height`; false for anything else.
inline bool VXParseSizeArgument(const char* text, double* width, double* height) {
    char* end = nullptr;
    long w = std::strtol(text, &end, 10);
    if (end == text || *end != 'x') return false;
    const char* rest = end + 1;
    long h = std::strtol(rest, &end, 10);
    if (end == rest || *end != '\0' || w <= 0 || h <= 0 || w > 16384 || h > 16384) return false;
    *width = double(w);
    *height = double(h);
    return true;
}
