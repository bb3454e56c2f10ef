#pragma once
// Placing the lines of a frame in its rectangle by a horizontal and a vertical alignment, with an
// extra leading offset between lines: the block's typographic bounds and its drawing.

#include "platform/Dy/DyContext.h"
#include "platform/Tx/TxFrame.h"

// Horizontal: justified (every line stretched to the width), left, centred, right, and the three
// "justified then" modes, whose last line is left, centred or right. Vertical: spread (first line
// at the top, last at the bottom, one line centred), top, centred, bottom; the three "justified
// then" values draw at the top with two lines or more and centred with one.
enum class TxTextAlignment : int {
    Justified = -1,
    Normal = 0,
    Centered = 1,
    Opposite = 2,
    JustifiedNormal = 3,
    JustifiedCentered = 4,
    JustifiedOpposite = 5,
};

// The rectangle the lines occupy, placed in the frame's rectangle by the alignments (the
// rectangle is expected at the origin), rounded outward with a margin of 2 in each direction.
// A frame without lines gives an empty block: width and height 2. Justified modes take the
// rectangle's width (and the spread vertical mode its height) only where it is bounded.
DyRect TxTextBlockGetTypographicBounds(const TxFrame* frame, TxTextAlignment horizontal, TxTextAlignment vertical,
                                       double leadingOffset);

// Draws the lines in the context's fill colour: each line's pen starts at the left of the
// rectangle or at its pen offset for the alignment's flush factor, justified lines are drawn as
// copies stretched to the rectangle's width.
void TxTextBlockDraw(const TxFrame* frame, DyContext* context, TxTextAlignment horizontal, TxTextAlignment vertical,
                     double leadingOffset);

// One line at a point: alignment 0 puts the left end of the baseline at the point, 1 its middle,
// 2 its right end. False (and nothing drawn) for another alignment.
bool TxLineDrawAtPoint(const TxLine* line, DyContext* context, DyPoint point, int alignment);
