#pragma once
// Glyph outlines of the text layout layer's fonts: the glyph of a character in the font's own face
// (no fallback to other fonts), and a glyph's outline as a path of move, line, quadratic, cubic and
// close elements at the font's size, y up, through an optional transform.

#include <cstdint>

#include "platform/Dy/DyPath.h"
#include "platform/Tx/TxFont.h"

// 0 (the face's missing glyph) when the face has no glyph for the character.
uint32_t TxFontGetGlyphForCharacter(const TxFont* font, uint32_t character);
// An empty path for a glyph without outline (a space) or outside the face; null for a null font.
Ref<DyPath> TxFontCreatePathForGlyph(const TxFont* font, uint32_t glyph, const DyAffineTransform* transform);
