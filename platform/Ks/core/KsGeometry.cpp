/*
 * Turns points, sizes and rectangles into text and reads such text back. Writing leaves the layout
 * to KsValue's descriptions, while reading walks a small cursor over the text token by token. A
 * reader gives a result only when every token matched and the whole text was used up.
 */
#include "platform/Ks/core/KsGeometry.h"

#include "platform/Ks/core/KsString.h"
#include "platform/Ks/core/KsValue.h"

namespace {

// A small reader over "{a, b}" pairs with optional white space between the tokens.
class PairReader {
public:
    explicit PairReader(std::string_view s) : s_(s) {}

    bool symbol(char c) {
        skipSpace();
        if (pos_ >= s_.size() || s_[pos_] != c) return false;
        ++pos_;
        return true;
    }
    // `out` is overwritten even when no number is found; the count of characters used tells
    // success from failure.
    bool number(double& out) {
        skipSpace();
        size_t used = 0;
        out = KsParseDouble(s_.substr(pos_), &used);
        pos_ += used;
        return used > 0;
    }
    bool pair(double& a, double& b) { return symbol('{') && number(a) && symbol(',') && number(b) && symbol('}'); }
    bool atEnd() {
        skipSpace();
        return pos_ == s_.size();
    }

private:
    void skipSpace() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
            ++pos_;
    }
    std::string_view s_;
    size_t pos_ = 0;
};

}  // namespace

std::string KsStringFromPoint(const DyPoint& p) { return KsValue::point(p.x, p.y).description(); }
std::string KsStringFromSize(const DySize& s) { return KsValue::size(s.width, s.height).description(); }
std::string KsStringFromRect(const DyRect& r) {
    return KsValue::rect(r.origin.x, r.origin.y, r.size.width, r.size.height).description();
}

std::optional<DyPoint> KsPointFromString(std::string_view text) {
    PairReader r(text);
    DyPoint p;
    // The chain stops at the first mismatch and drops a half-filled point. "{1, 2} x" reads as a
    // pair but fails atEnd().
    if (!r.pair(p.x, p.y) || !r.atEnd()) return std::nullopt;
    return p;
}

std::optional<DySize> KsSizeFromString(std::string_view text) {
    PairReader r(text);
    DySize s;
    if (!r.pair(s.width, s.height) || !r.atEnd()) return std::nullopt;
    return s;
}

std::optional<DyRect> KsRectFromString(std::string_view text) {
    PairReader r(text);
    DyRect rect;
    // For "{{1, 2}, {3, 4}}" the outer brace is taken first, then the origin 1, 2, the comma, the
    // size 3, 4 and the closing brace.
    if (!r.symbol('{') || !r.pair(rect.origin.x, rect.origin.y) || !r.symbol(',') ||
        !r.pair(rect.size.width, rect.size.height) || !r.symbol('}') || !r.atEnd())
        return std::nullopt;
    return rect;
}
