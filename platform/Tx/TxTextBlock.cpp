/*
 * Works out where the lines of a frame go for a pair of alignments, either as a bounding rectangle
 * or as drawing. Both paths first measure each line with lineMetrics and stack them with
 * blockHeight, after offsetOf has cleaned the leading offset. Drawing then walks from the top edge
 * down, collects a line and a baseline origin per step, and hands them all to TxLinesDraw in one
 * call. TxLineDrawAtPoint stands apart and places a single line around a point.
 */
#include "platform/Tx/TxTextBlock.h"

#include <cmath>
#include <vector>

namespace {

// Entry i of a metrics vector belongs to line i of the frame; the drawing loop indexes both with
// the same number.
struct Metrics {
    double width = 0, ascent = 0, descent = 0, leading = 0;
};

std::vector<Metrics> lineMetrics(const TxFrame* frame) {
    std::vector<Metrics> out(TxFrameGetLineCount(frame));
    for (size_t i = 0; i < out.size(); ++i)
        out[i].width = TxLineGetTypographicBounds(TxFrameGetLineAtIndex(frame, i), &out[i].ascent, &out[i].descent,
                                                  &out[i].leading);
    return out;
}

// The height of the lines with the leading and the offset between them.
double blockHeight(const std::vector<Metrics>& lines, double leadingOffset) {
    double h = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        h += lines[i].ascent + lines[i].descent;
        // Leading and offset count only between lines, not after the last. Two lines of ascent 10,
        // descent 3 and leading 2 with an offset of 1 give 13 + 3 + 13 = 29.
        if (i + 1 < lines.size()) h += lines[i].leading + leadingOffset;
    }
    return h;
}

// A negative, infinite or NaN offset counts as none.
double offsetOf(double leadingOffset) { return std::isfinite(leadingOffset) && leadingOffset > 0 ? leadingOffset : 0; }

}  // namespace

DyRect TxTextBlockGetTypographicBounds(const TxFrame* frame, TxTextAlignment horizontal, TxTextAlignment vertical,
                                       double leadingOffset) {
    DyRect r = TxFrameGetRect(frame);
    std::vector<Metrics> lines = lineMetrics(frame);
    double offset = offsetOf(leadingOffset);
    DyRect b = DyRectMake(0, r.origin.y, 0, 0);
    b.size.height = blockHeight(lines, offset);
    for (const Metrics& m : lines) b.size.width = std::max(b.size.width, m.width);
    switch (horizontal) {
        case TxTextAlignment::Centered: b.origin.x = r.origin.x + (r.size.width - b.size.width) / 2; break;
        case TxTextAlignment::Opposite: b.origin.x = r.origin.x + r.size.width - b.size.width; break;
        case TxTextAlignment::Justified:
        case TxTextAlignment::JustifiedNormal:
        case TxTextAlignment::JustifiedCentered:
        case TxTextAlignment::JustifiedOpposite:
            // Unbounded lines are not stretched: the block is as wide as its widest line.
            if (std::isfinite(r.size.width)) b.size.width = r.size.width;
            break;
        default: break;
    }
    // With y up, the block starts at the rectangle's bottom and is raised by the spare height. For
    // a height of 100 and a block of 30, Normal raises it by 70 and Centered by 35. A block that
    // is too tall has negative spare, so Normal still aligns the tops and lets it run out below.
    double spare = r.size.height - b.size.height;
    switch (vertical) {
        case TxTextAlignment::Normal: b.origin.y += spare; break;
        case TxTextAlignment::Centered: b.origin.y += spare / 2; break;
        case TxTextAlignment::Justified:
            if (lines.size() >= 2) {
                if (std::isfinite(r.size.height)) b.size.height = r.size.height;
            } else
                b.origin.y += spare / 2;
            break;
        default: break;
    }
    // An unbounded rectangle can make an origin infinite or NaN; such values become 0. A width of
    // 40.3 comes out as 43, the ceiling of 42.3.
    auto whole = [](double v) { return std::isfinite(v) ? v : 0.0; };
    return DyRectMake(std::floor(whole(b.origin.x)), std::floor(whole(b.origin.y)), std::ceil(whole(b.size.width) + 2),
                      std::ceil(whole(b.size.height) + 2));
}

void TxTextBlockDraw(const TxFrame* frame, DyContext* context, TxTextAlignment horizontal, TxTextAlignment vertical,
                     double leadingOffset) {
    if (!frame || !context) return;
    std::vector<Metrics> lines = lineMetrics(frame);
    if (lines.empty()) return;
    DyRect r = TxFrameGetRect(frame);
    double offset = offsetOf(leadingOffset);
    // Cleared only for Normal, whose pens start at the rectangle's left edge without asking for an
    // offset.
    bool flushes = true;
    double flush = 0;
    switch (horizontal) {
        case TxTextAlignment::Centered:
        case TxTextAlignment::JustifiedCentered: flush = 0.5; break;
        case TxTextAlignment::Opposite:
        case TxTextAlignment::JustifiedOpposite: flush = 1.0; break;
        case TxTextAlignment::Normal: flushes = false; break;
        default: break;
    }
    double top = r.origin.y + r.size.height, gap = 0;
    if (vertical != TxTextAlignment::Normal) {
        double h = blockHeight(lines, offset);
        // A single line has no gap to spread, so it is centred unless it goes to the bottom. With
        // a rectangle height of 100 and a block height of 20, the top is at 60 and the block
        // covers 40 to 60.
        if (vertical == TxTextAlignment::Centered || lines.size() < 2) {
            if (vertical == TxTextAlignment::Opposite)
                top = r.origin.y + h;
            else
                top = r.origin.y + (h + r.size.height) / 2;
        } else if (vertical == TxTextAlignment::Opposite) {
            top = r.origin.y + h;
        } else if (vertical == TxTextAlignment::Justified) {
            // The spare height is shared among the gaps: 100 less a block of 40, over three lines,
            // adds 30 to each of two gaps.
            gap = (r.size.height - h) / double(lines.size() - 1);
        }
    }
    double y = top;
    // Holds the stretched copies until TxLinesDraw returns, since `shownLines` keeps bare
    // pointers. The unstretched lines are pointers taken from the frame.
    std::vector<Ref<TxLine>> justifiedLines;
    std::vector<const TxLine*> shownLines;
    std::vector<DyPoint> origins;
    shownLines.reserve(lines.size());
    origins.reserve(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        const TxLine* line = TxFrameGetLineAtIndex(frame, i);
        bool last = i + 1 == lines.size();
        Ref<TxLine> justified;
        if (horizontal == TxTextAlignment::Justified || (!last && (horizontal == TxTextAlignment::JustifiedNormal ||
                                                                   horizontal == TxTextAlignment::JustifiedCentered ||
                                                                   horizontal == TxTextAlignment::JustifiedOpposite)))
            justified = TxLineCreateJustifiedLine(line, 1.0, r.size.width);
        // Without a stretched copy, as for a line wider than the rectangle or an unbounded width,
        // the original line is drawn.
        const TxLine* shown = justified ? justified.get() : line;
        double x = r.origin.x;
        if (flushes) x += TxLineGetPenOffsetForFlush(shown, flush, r.size.width);
        // `y` is the top of the line here and its baseline after this step. From a top of 100,
        // with ascent 10, descent 3, leading 2, offset 1 and no gap, the baselines are 90 and 74.
        y -= lines[i].ascent;
        shownLines.push_back(shown);
        origins.push_back(DyPoint{x, y});
        if (justified) justifiedLines.push_back(justified);
        y -= lines[i].descent + lines[i].leading + offset + gap;
    }
    TxLinesDraw(shownLines.data(), origins.data(), shownLines.size(), context);
}

bool TxLineDrawAtPoint(const TxLine* line, DyContext* context, DyPoint point, int alignment) {
    double x = point.x;
    switch (alignment) {
        case 0: break;
        case 1: x -= 5000 - TxLineGetPenOffsetForFlush(line, 0.5, 10000); break;
        case 2: x -= 10000 - TxLineGetPenOffsetForFlush(line, 1.0, 10000); break;
        default: return false;
    }
    TxLineDraw(line, context, DyPoint{x, point.y});
    return true;
}
