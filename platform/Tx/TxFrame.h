#pragma once
// Lines and frames of text in one font with an optional kerning shift (extra space between
// characters), drawn in the context's fill colour. A framesetter breaks the text into lines within
// a rectangle's width and keeps the lines that fit its height; a line measures itself and draws at
// a baseline origin. Lines, frames and framesetters are immutable and may cross threads.
//
// Text is UTF-8; string ranges count UTF-16 code units. Coordinates are y up, as in DyContext.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Dy/DyContext.h"
#include "platform/Ks/core/KsGeometry.h"
#include "platform/Ks/core/KsString.h"
#include "platform/Tx/TxFont.h"

class TxLinePrivate;
class TxFramePrivate;
class TxFramesetterPrivate;

class TxLine : public KsObject {
    KS_DECLARE_CLASS(TxLine)
public:
    explicit TxLine(TxLinePrivate* d) : d(d) {}
    ~TxLine() override;
    TxLinePrivate* d;
};

class TxFrame : public KsObject {
    KS_DECLARE_CLASS(TxFrame)
public:
    explicit TxFrame(TxFramePrivate* d) : d(d) {}
    ~TxFrame() override;
    TxFramePrivate* d;
};

class TxFramesetter : public KsObject {
    KS_DECLARE_CLASS(TxFramesetter)
public:
    explicit TxFramesetter(TxFramesetterPrivate* d) : d(d) {}
    ~TxFramesetter() override;
    TxFramesetterPrivate* d;
};

// One unwrapped line of the whole text (line breaks included as spaces are not: the text is drawn
// as given). Null without a font.
Ref<TxLine> TxLineCreateWithString(std::string_view text, TxFont* font, double kerning);
// The advance width; ascent, descent and leading go to the pointers that are not null.
double TxLineGetTypographicBounds(const TxLine* line, double* ascent, double* descent, double* leading);
// The width of the whitespace that ends the line (not counted by pen offsets).
double TxLineGetTrailingWhitespaceWidth(const TxLine* line);
// The range of the frame's text this line shows.
KsRange TxLineGetStringRange(const TxLine* line);
// A copy stretched at its word gaps to `width` (factor 0 gives the line as it is, 1 the full
// stretch); null when the line is wider than `width` or the width is not finite and positive.
Ref<TxLine> TxLineCreateJustifiedLine(const TxLine* line, double factor, double width);
// Where the pen starts so that the line (less its trailing whitespace) sits at `flushFactor`
// (0 left, 0.5 centre, 1 right) of `width`; never negative.
double TxLineGetPenOffsetForFlush(const TxLine* line, double flushFactor, double width);
// Draws with the left end of the baseline at `origin`, upright, in the context's fill colour, with
// or without antialiasing as the context is set.
void TxLineDraw(const TxLine* line, DyContext* context, DyPoint origin);
// Draws each line at its origin as above, all in one drawing operation of the context.
void TxLinesDraw(const TxLine* const* lines, const DyPoint* origins, size_t count, DyContext* context);

namespace detail {
// How many calls of TxLinesDraw drew all their lines under one transform and how many gave each
// line a transform of its own; and, for tests, whether one transform may be shared at all (it
// may by default).
struct TxLinesDrawCounts {
    uint64_t shared = 0, separate = 0;
};
TxLinesDrawCounts TxLinesDrawCountsForTesting();
void TxSetLinesShareTransformForTesting(bool allowed);
}  // namespace detail

// Null without a font.
Ref<TxFramesetter> TxFramesetterCreate(std::string_view text, TxFont* font, double kerning);
// Lays the whole text out in `rect`: lines break within its width (an infinite width breaks only at
// line breaks) and only lines that fit its height are kept (an infinite height keeps all). With
// hanging descenders a line fits when its baseline does; otherwise its descent must fit too.
Ref<TxFrame> TxFramesetterCreateFrame(const TxFramesetter* framesetter, DyRect rect, bool hangingDescenders);

// The frame's lines placed in another rectangle of the same width, without laying the text out
// again; null when the original did not hold the whole text or the lines would not all fit.
Ref<TxFrame> TxFrameCreateCopyWithRect(const TxFrame* frame, DyRect rect);
size_t TxFrameGetLineCount(const TxFrame* frame);
TxLine* TxFrameGetLineAtIndex(const TxFrame* frame, size_t index);
// The baseline origin of a line, in the coordinates of the frame's rectangle (y up).
DyPoint TxFrameGetLineOrigin(const TxFrame* frame, size_t index);
KsRange TxFrameGetVisibleStringRange(const TxFrame* frame);
DyRect TxFrameGetRect(const TxFrame* frame);
