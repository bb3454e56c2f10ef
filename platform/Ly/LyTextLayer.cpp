/*
 * Keeps a string and its style as observable properties and draws them as one line of text. Each
 * setter saves the old value, announces the change, stores the new value and ends in changed(),
 * which reports it and marks the layer for display. The key-value methods route the text keys to
 * the same accessors and leave other keys to LyLayer. Drawing reads the stored fields afresh, so
 * no laid-out line is kept between displays.
 */
#include "platform/Ly/LyTextLayer.h"

#include "platform/Tx/TxFont.h"
#include "platform/Tx/TxFrame.h"

KS_DEFINE_CLASS(LyTextLayer, LyLayer, [] { return Ref<KsObject>(LyTextLayer::layer()); })

LyTextLayer::LyTextLayer() : foregroundColor_(DyColor::makeRGB(1, 1, 1, 1)) { setNeedsDisplay(); }

Ref<LyTextLayer> LyTextLayer::layer() { return Ref<LyTextLayer>::adopt(new LyTextLayer()); }

// Copies the fields directly, without change notices. If `other` is not a text layer, the text
// fields keep their defaults.
void LyTextLayer::initWithLayer(const LyLayer& other) {
    LyLayer::initWithLayer(other);
    if (auto* t = ksCast<LyTextLayer>(&other)) {
        string_ = t->string_;
        fontName_ = t->fontName_;
        fontSize_ = t->fontSize_;
        foregroundColor_ = t->foregroundColor_;
        alignment_ = t->alignment_;
        truncation_ = t->truncation_;
    }
}

// Call it after the field is stored, with the value from before; propertyWillChange must already
// have been sent for the same key.
void LyTextLayer::changed(const std::string& key, const KsValue& old) {
    propertyDidChange(key, old);
    setNeedsDisplay();
}

void LyTextLayer::setString(std::string s) {
    if (s == string_) return;
    KsValue old(string_);
    propertyWillChange("string");
    string_ = std::move(s);
    changed("string", old);
}
void LyTextLayer::setFontName(std::string name) {
    if (name == fontName_) return;
    KsValue old(fontName_);
    propertyWillChange("font");
    fontName_ = std::move(name);
    changed("font", old);
}
void LyTextLayer::setFontSize(double size) {
    // Written as a negation so that NaN is refused along with zero and negative sizes. A refused
    // size keeps the old one and sends no notice.
    if (!(size > 0) || size > kTxMaximumFontSize || size == fontSize_) return;
    KsValue old(fontSize_);
    propertyWillChange("fontSize");
    fontSize_ = size;
    changed("fontSize", old);
}
// There is no test for an equal colour, so every call redraws. Null is accepted and stops the text
// from being drawn.
void LyTextLayer::setForegroundColor(Ref<DyColor> color) {
    KsValue old = foregroundColor_ ? KsValue(foregroundColor_) : KsValue();
    propertyWillChange("foregroundColor");
    foregroundColor_ = std::move(color);
    changed("foregroundColor", old);
}
// Any string is stored; drawInContext treats one it does not know as "left".
void LyTextLayer::setAlignmentMode(std::string mode) {
    KsValue old(alignment_);
    propertyWillChange("alignmentMode");
    alignment_ = std::move(mode);
    changed("alignmentMode", old);
}
void LyTextLayer::setTruncationMode(std::string mode) {
    KsValue old(truncation_);
    propertyWillChange("truncationMode");
    truncation_ = std::move(mode);
    changed("truncationMode", old);
}

KsValue LyTextLayer::valueForKey(const std::string& key) const {
    if (key == "string") return KsValue(string_);
    if (key == "font") return KsValue(fontName_);
    if (key == "fontSize") return KsValue(fontSize_);
    if (key == "foregroundColor") return foregroundColor_ ? KsValue(foregroundColor_) : KsValue();
    if (key == "alignmentMode") return KsValue(alignment_);
    if (key == "truncationMode") return KsValue(truncation_);
    return LyLayer::valueForKey(key);
}

// Goes through the setters, so their checks and notices apply: a "fontSize" of 0 is ignored here
// too.
void LyTextLayer::setValueForKey(const KsValue& v, const std::string& key) {
    if (key == "string")
        setString(v.stringValue());
    else if (key == "font")
        setFontName(v.stringValue());
    else if (key == "fontSize")
        setFontSize(v.doubleValue());
    else if (key == "foregroundColor")
        setForegroundColor(Ref<DyColor>(v.getIfObject<DyColor>()));
    else if (key == "alignmentMode")
        setAlignmentMode(v.stringValue());
    else if (key == "truncationMode")
        setTruncationMode(v.stringValue());
    else
        LyLayer::setValueForKey(v, key);
}

namespace {
// The text less its last code point.
std::string withoutLastCodePoint(const std::string& s) {
    // Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte. For the bytes 61 C3 A9
    // it passes A9, stops at C3 and returns just 61. An empty string stays empty.
    size_t end = s.size();
    while (end > 0) {
        --end;
        if ((static_cast<unsigned char>(s[end]) & 0xC0) != 0x80) break;
    }
    return s.substr(0, end);
}
}  // namespace

void LyTextLayer::drawInContext(DyContext* context) {
    LyLayer::drawInContext(context);
    if (string_.empty() || !foregroundColor_) return;
    Ref<TxFont> font = TxFontCreateWithName(fontName_, fontSize_);
    if (!font) return;
    DyRect b = bounds();
    double width = DyRectGetWidth(b);
    Ref<TxLine> line = TxLineCreateWithString(string_, font.get(), 0);
    if (!line) return;
    if (truncation_ == "end" && TxLineGetTypographicBounds(line.get(), nullptr, nullptr, nullptr) > width) {
        static const char* const kEllipsis = "\xE2\x80\xA6";
        std::string text = string_;
        // Drops one code point at a time and measures the rest together with the ellipsis, until
        // the line fits or no text is left.
        while (!text.empty()) {
            text = withoutLastCodePoint(text);
            line = TxLineCreateWithString(text + kEllipsis, font.get(), 0);
            if (TxLineGetTypographicBounds(line.get(), nullptr, nullptr, nullptr) <= width) break;
        }
        if (text.empty()) line = TxLineCreateWithString(kEllipsis, font.get(), 0);
    }
    double flush = alignment_ == "center" ? 0.5 : alignment_ == "right" ? 1.0 : 0.0;
    double x = DyRectGetMinX(b) + TxLineGetPenOffsetForFlush(line.get(), flush, width);
    // The baseline lies one ascent below the top edge: with the top at 50 and an ascent of 12, y
    // is 38.
    double y = DyRectGetMaxY(b) - TxFontGetAscent(font.get());
    double rgba[4];
    foregroundColor_->getRGBA(rgba);
    // Keeps the fill colour set here from reaching later drawing in the same context.
    DyContextSaveGState(context);
    DyContextSetRGBFillColor(context, rgba[0], rgba[1], rgba[2], rgba[3]);
    TxLineDraw(line.get(), context, DyPoint{x, y});
    DyContextRestoreGState(context);
}
