#pragma once
// Fonts of the text layout layer, named by PostScript name ("DejaVuSans", "DejaVuSans-Bold") and
// resolved through fontconfig: an exact PostScript name first, then the family and style split at
// the last "-" through fontconfig's substitution (so aliases apply), and otherwise DejaVu Sans,
// with one log line naming the font asked for. A font is immutable and may cross threads.

#include <string>
#include <string_view>

#include "platform/Ks/core/KsObject.h"

class TxFontPrivate;

class TxFont : public KsObject {
    KS_DECLARE_CLASS(TxFont)
public:
    explicit TxFont(TxFontPrivate* d) : d(d) {}
    ~TxFont() override;
    TxFontPrivate* d;
};

// The name used when a font cannot be found.
inline constexpr const char* kTxFallbackFontName = "DejaVuSans";

// The largest size a font takes: glyphs beyond it no longer scale in freetype.
inline constexpr double kTxMaximumFontSize = 16384;

// Null only for a size that is not a number above 0 and at most kTxMaximumFontSize; any name gives
// a font.
Ref<TxFont> TxFontCreateWithName(std::string_view postScriptName, double size);

double TxFontGetSize(const TxFont* font);
// The PostScript name of the face found (which differs from the name asked for after a fallback).
std::string TxFontCopyPostScriptName(const TxFont* font);
std::string TxFontCopyFullName(const TxFont* font);
std::string TxFontCopyFamilyName(const TxFont* font);
// Typographic metrics at the font's size: ascent above the baseline, descent below it (both
// positive) and the extra line gap.
double TxFontGetAscent(const TxFont* font);
double TxFontGetDescent(const TxFont* font);
double TxFontGetLeading(const TxFont* font);
