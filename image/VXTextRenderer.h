#pragma once
// Lays a string out in a rectangle with one font, size, kerning shift, extra line spacing and a
// horizontal and a vertical alignment; measures the laid-out block and draws it into a 2-D context.
// The layout is cached in two levels: the framesetter (string and font) survives a change of the
// rectangle, and the frame (the lines) survives changes of the leading offset and the alignments,
// which only matter to measurement and drawing.
//
// A renderer is used by one thread at a time (its caches are not locked). Fonts are resolved once
// per thread for the last (name, size, kerning) asked on that thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Dy/DyContext.h"
#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/core/KsString.h"
#include "platform/Tx/TxFrame.h"

class VXTextRenderer : public KsObject {
    KS_DECLARE_CLASS(VXTextRenderer)
public:
    // Alignment codes, horizontal and vertical alike (the text layout layer's TxTextAlignment).
    enum Alignment : int32_t {
        kJustified = -1,
        kNormal = 0,
        kCentered = 1,
        kOpposite = 2,
        kJustifiedNormal = 3,
        kJustifiedCentered = 4,
        kJustifiedOpposite = 5,
    };
    // "Justified", "Normal", ... "Justified Opposite"; null for a value that is no alignment.
    static const char* stringFromAlignment(int32_t alignment);
    // The value of a name; any other name (or none) is 0, "Normal".
    static int32_t alignmentFromString(std::string_view name);

    // Empty string, "DejaVuSans" 12, no kerning or leading offset, both alignments 0, layout
    // rectangle (0, 0, 100, 100).
    static Ref<VXTextRenderer> make();
    // A renderer with the same settings (sharing the immutable layout already made).
    Ref<VXTextRenderer> copy() const;

    // Null and empty both set the empty string.
    void setString(std::optional<std::string_view> string);
    const std::string& string() const { return string_; }
    // A null name raises "Argument \"name\" cannot be null", an empty one "String argument \"name\"
    // cannot be empty", a size that is not above 0 "Argument \"size\" does not verify \"size > 0.0\"".
    void setFontName(std::optional<std::string_view> name, double size);
    const std::string& fontName() const { return fontName_; }
    double fontSize() const { return fontSize_; }
    // The layout rectangle; a width or height that is not above 0 is stored as positive infinity
    // (unbounded in that direction).
    void setBounds(const DyRect& bounds);
    DyRect bounds() const { return frameRect_; }
    void setKerningShift(double shift);
    double kerningShift() const { return kerning_; }
    // Negative values (and NaN) are stored as 0.
    void setLeadingOffset(double offset);
    double leadingOffset() const { return offset_; }
    void setHorizontalAlignment(int32_t alignment);
    int32_t horizontalAlignment() const { return alignmentH_; }
    void setVerticalAlignment(int32_t alignment);
    int32_t verticalAlignment() const { return alignmentV_; }

    // The lines that fit the rectangle.
    size_t visibleLineCount();
    // The characters (UTF-16 code units) of the lines that fit.
    KsRange visibleStringRange();
    // The block the lines occupy, placed in the layout rectangle by the alignments (the rectangle is
    // expected at the origin) and rounded outward with a margin of 2 in each direction; an empty
    // text gives width and height 2.
    DyRect typographicBounds();

    // Draws in the context's fill colour; a null context raises "Argument \"context\" cannot be null".
    void drawInContext(DyContext* context);
    // Sets the context's fill colour first.
    void drawInContextWithColor(DyContext* context, double red, double green, double blue, double alpha);

    // One line of `string` at `point`: alignment 0 puts the left end of the baseline there, 1 its
    // middle, 2 its right end; another value raises "Inconsistent state". The context, name and
    // size are checked as by drawInContext and setFontName. An empty string draws nothing.
    static void drawStringInContext(std::string_view string, DyContext* context, DyPoint point,
                                    std::optional<std::string_view> fontName, double size, int32_t alignment);

    // The frame as laid out now (building it when needed); for measurement beyond the above.
    TxFrame* frame();

protected:
    VXTextRenderer();
    ~VXTextRenderer() override;

private:
    void updateCache();
    void flushCache(bool framesetterToo);

    std::string string_;
    int32_t alignmentH_ = kNormal, alignmentV_ = kNormal;
    std::string fontName_;
    double fontSize_ = 12;
    double kerning_ = 0;
    double offset_ = 0;
    DyRect frameRect_{};
    Ref<TxFramesetter> framesetter_;
    Ref<TxFrame> frame_;
    // The frame of the rectangle before the last change: measuring in an open rectangle and then
    // drawing in the measured one (and back, frame after frame) lays out each once.
    Ref<TxFrame> spareFrame_;
    DyRect spareRect_{};
    DyRect bounds_{};
    bool boundsValid_ = false;
};

namespace detail {
// How many framesetters (one for each change of string, font or kerning that is then laid out)
// and frames (line layouts) renderers have made in the process, so that tests can see a layout
// reused.
struct VXTextRendererLayoutCounts {
    uint64_t framesetters = 0, frames = 0;
};
VXTextRendererLayoutCounts VXTextRendererLayoutCountsForTesting();
}  // namespace detail
