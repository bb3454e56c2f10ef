#pragma once
// Glyph outlines of the text layout layer's fonts: the glyph of a character in the font's own face
// (no fallback to other fonts), and a glyph's outline as a path of move, line, quadratic, cubic and
// close elements at the font's size, y up, through an optional transform. Also the glyph runs of
// a laid-out line: the glyphs it shows, run by run in visual order, each run in one font.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Dy/DyPath.h"
#include "platform/Tx/TxFont.h"
#include "platform/Tx/TxFrame.h"

// 0 (the face's missing glyph) when the face has no glyph for the character.
uint32_t TxFontGetGlyphForCharacter(const TxFont* font, uint32_t character);
// An empty path for a glyph without outline (a space) or outside the face; null for a null font.
Ref<DyPath> TxFontCreatePathForGlyph(const TxFont* font, uint32_t glyph, const DyAffineTransform* transform);
// The face's name of the glyph ("O", "space"), or "gid<N>" when the face names none.
std::string TxFontCopyGlyphName(const TxFont* font, uint32_t glyph);

// A glyph index no face has: what a run shows for a character drawn as nothing (a line break) or
// missing from every font. Its outline is empty.
inline constexpr uint32_t kTxNoGlyph = 0xFFFF;

struct TxRunGlyph {
    uint32_t glyph;
    double advance;  // the pen's move after it, at the run's font size
};

struct TxGlyphRun {
    Ref<TxFont> font;  // the line's own font, or the face the text fell back to
    double ascent, descent;
    std::vector<TxRunGlyph> glyphs;
};

// Empty for a null line or one without glyphs.
std::vector<TxGlyphRun> TxLineCopyGlyphRuns(const TxLine* line);
