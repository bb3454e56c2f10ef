/*
 * Colours C-like source text, highlights lines, shifts indentation and draws line numbers in a
 * ruler. A change of text, colour or font size leads to recolor(), which converts the UTF-8 string
 * to UTF-16, has parseSource() cut it into runs and lets colourRun() append each run to a new
 * attributed string by byte offset. Highlights are kept apart from that string, by line index from
 * 0, and painted behind the text; a change of text drops them. The ruler belongs to the enclosing
 * scroll view and takes font, row height and scroll position from the text view.
 */
#include "editor/VXSourceTextView.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "graph/GFException.h"
#include "platform/Ks/files/KsUserDefaults.h"
#include "platform/KsApp/KsEvent.h"
#include "platform/KsApp/KsScrollView.h"

KS_DEFINE_CLASS(VXSourceRulerView, KsRulerView, ksFactory<VXSourceRulerView>())
KS_DEFINE_CLASS(VXSourceTextView, KsTextView, ksFactory<VXSourceTextView>())

namespace {

constexpr const char* kFontSizeDefault = "VXSourceFontSize";
constexpr const char* kFixedFont = "DejaVuSansMono";
constexpr KsRGBA kHighlightColor{186 / 255.0, 213 / 255.0, 253 / 255.0, 1};

// Accepts ASCII only, which lets colourRun() narrow a word to bytes without loss. '#' counts, so a
// table key may contain it.
bool isWordCharacter(char16_t c) {
    return (c >= '0' && c <= '9') || c == '#' || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z');
}

// A digit starts a number only after one of these characters, so the 2 in `vec2` stays code while
// the 2 in `x=2` is coloured.
bool opensNumber(char16_t previous) {
    switch (previous) {
        case '\t':
        case '\n':
        case ' ':
        case '(':
        case '*':
        case '+':
        case ',':
        case '-':
        case '/':
        case '=':
        case '[':
        case '{': return true;
        default: return false;
    }
}

// The UTF-16 units of a UTF-8 text, with the byte offset of each unit (and of the end). A byte
// that starts no valid sequence stands for one replacement character.
struct UTF16Text {
    std::u16string units;
    std::vector<size_t> byteOffsets;
};

// Example: "é=" is the bytes C3 A9 3D and gives two units with offsets 0, 2 and 3. The extra last
// offset lets a run that ends at the end of the text be mapped like the others.
UTF16Text toUTF16WithOffsets(const std::string& s) {
    UTF16Text out;
    out.units.reserve(s.size());
    out.byteOffsets.reserve(s.size() + 1);
    const auto* b = reinterpret_cast<const unsigned char*>(s.data());
    size_t n = s.size();
    for (size_t i = 0; i < n;) {
        unsigned char c = b[i];
        uint32_t cp = 0xFFFD;
        size_t len = 1;
        // Checks the bound before reading, so a sequence cut off by the end of the text falls back
        // to one replacement unit.
        auto cont = [&](size_t k) { return i + k < n && (b[i + k] & 0xC0) == 0x80; };
        if (c < 0x80) {
            // The lead-byte ranges and the checks on `v` below turn away overlong forms, encoded
            // surrogates and values above 0x10FFFF. A rejected byte keeps `len` at 1, so decoding
            // resumes at the very next byte.
            cp = c;
        } else if (c >= 0xC2 && c < 0xE0 && cont(1)) {
            cp = (uint32_t(c & 0x1F) << 6) | (b[i + 1] & 0x3F);
            len = 2;
        } else if (c >= 0xE0 && c < 0xF0 && cont(1) && cont(2)) {
            uint32_t v = (uint32_t(c & 0x0F) << 12) | (uint32_t(b[i + 1] & 0x3F) << 6) | (b[i + 2] & 0x3F);
            if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF)) {
                cp = v;
                len = 3;
            }
        } else if (c >= 0xF0 && c < 0xF5 && cont(1) && cont(2) && cont(3)) {
            uint32_t v = (uint32_t(c & 0x07) << 18) | (uint32_t(b[i + 1] & 0x3F) << 12) |
                         (uint32_t(b[i + 2] & 0x3F) << 6) | (b[i + 3] & 0x3F);
            if (v >= 0x10000 && v <= 0x10FFFF) {
                cp = v;
                len = 4;
            }
        }
        // Above 0xFFFF a character takes two units, and both get the offset of its first byte.
        // U+1F600 becomes D83D DE00, with offsets 0 and 0 and the next character at 4.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.units.push_back(char16_t(0xD800 + (cp >> 10)));
            out.byteOffsets.push_back(i);
            out.units.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
            out.byteOffsets.push_back(i);
        } else {
            out.units.push_back(char16_t(cp));
            out.byteOffsets.push_back(i);
        }
        i += len;
    }
    out.byteOffsets.push_back(n);
    return out;
}

// What the colouring callback works with.
struct Colouring {
    const VXSourceTextView* view;
    const UTF16Text* text;
    const std::string* utf8;
    TxTextAttributes base;
    KsAttributedString result;
    size_t doneBytes = 0;

    void append(size_t from16, size_t to16, const std::optional<KsRGBA>& color) {
        size_t from = text->byteOffsets[from16], to = text->byteOffsets[to16];
        // Drops empty runs, which colourRun() passes when a keyword starts or ends the run.
        if (to <= from) return;
        TxTextAttributes a = base;
        if (color) {
            a.rgba[0] = color->r;
            a.rgba[1] = color->g;
            a.rgba[2] = color->b;
            a.rgba[3] = color->a;
        }
        result.append(utf8->substr(from, to - from), a);
        doneBytes = to;
    }
};

// Called by parseSource() for each run in text order. It must append the pieces in that order,
// since the result is only ever extended at its end.
void colourRun(const std::u16string& source, uint32_t state, size_t start, size_t length, void* userInfo) {
    auto* c = static_cast<Colouring*>(userInfo);
    size_t end = start + length;
    switch (state) {
        case kVXSourceStateCode: {
            const VXSourceKeywordTable* table = c->view->keywordColors();
            if (!table || table->empty()) return c->append(start, end, std::nullopt);
            // `plain` is the start of text not yet appended. In `a int b`, with `int` in the
            // table, the pieces are `a ` plain, `int` coloured and ` b` plain; words that are not
            // found simply stay in the pending stretch.
            size_t plain = start;
            std::string word;
            for (size_t i = start; i < end;) {
                if (!isWordCharacter(source[i])) {
                    ++i;
                    continue;
                }
                size_t w = i;
                while (i < end && isWordCharacter(source[i])) ++i;
                word.assign(source.begin() + static_cast<ptrdiff_t>(w), source.begin() + static_cast<ptrdiff_t>(i));
                auto found = table->find(word);
                if (found == table->end()) continue;
                c->append(plain, w, std::nullopt);
                c->append(w, i, found->second);
                plain = i;
            }
            return c->append(plain, end, std::nullopt);
        }
        case kVXSourceStateCharacter:
        case kVXSourceStateString: return c->append(start, end, c->view->stringColor());
        case kVXSourceStateLineComment:
        case kVXSourceStateBlockComment: return c->append(start, end, c->view->commentColor());
        case kVXSourceStatePreprocessor: return c->append(start, end, c->view->preprocessorColor());
        default: return c->append(start, end, c->view->numberColor());
    }
}

// The start of the line holding byte `index`.
size_t lineStart(const std::string& s, size_t index) {
    // Searching from `index - 1` keeps a newline at `index` itself out, as it ends the line being
    // looked for. In "ab\ncd" index 2 gives 0 and index 3 gives 3. Index 0 returns early because
    // the subtraction would wrap.
    if (index == 0) return 0;
    size_t nl = s.rfind('\n', index - 1);
    return nl == std::string::npos ? 0 : nl + 1;
}

// The starts of the lines a range concerns: from the line of its start through the line of its
// end, leaving out the line after a newline that ends the range.
std::vector<size_t> lineStartsOfRange(const std::string& s, KsTextRange range) {
    // Clamped to the text, so a stale range cannot read past its end. In "a\nb\n" the range 0 to 2
    // yields only line start 0, while 0 to 3 yields 0 and 2. The list has at least one entry,
    // which the shift methods rely on.
    size_t loc = std::min(range.location, s.size());
    size_t end = std::min(range.end(), s.size());
    size_t last = range.length > 0 && end > loc && s[end - 1] == '\n' ? end - 1 : end;
    std::vector<size_t> starts{lineStart(s, loc)};
    for (size_t i = starts[0]; i < last; ++i)
        if (s[i] == '\n') starts.push_back(i + 1);
    return starts;
}

// The byte range of line `index` (from 0) without its newline; nullopt past the last line.
std::optional<KsTextRange> lineRange(const std::string& s, size_t index) {
    size_t start = 0;
    for (size_t k = 0; k < index; ++k) {
        size_t nl = s.find('\n', start);
        if (nl == std::string::npos) return std::nullopt;
        start = nl + 1;
    }
    size_t nl = s.find('\n', start);
    return KsTextRange{start, (nl == std::string::npos ? s.size() : nl) - start};
}

}  // namespace

// ---- lexer ----

void VXSourceTextView::parseSource(const std::u16string& source, VXSourceParseCallback callback, void* userInfo) {
    // Scans once, with `s` as the state before the current unit and `n` the state after it. The
    // runs meet end to end and cover the whole text, so a caller can rebuild the text from them.
    // For `a="b";` the callback gets code 0 to 2, string 2 to 5 and code 5 to 6.
    GF_CHECK_ARGUMENT_NOT_NULL(GFReceiver::classNamed("VXSourceTextView"), "parseSource:callback:userInfo:", callback);
    const size_t length = source.size();
    if (length == 0) return;
    const char16_t* c = source.data();
    uint32_t s = kVXSourceStateCode;
    size_t start = 0;
    for (size_t i = 0; i < length; ++i) {
        const char16_t ch = c[i];
        const size_t at = i;
        uint32_t n = s;
        // A newline ends a line comment, a preprocessor line or a number. Strings, characters and
        // block comments carry on over it.
        if (ch == '\n') {
            if (s == 3 || s == 5 || s == 6) n = 0;
        } else if (ch < '"') {
            if (s == 6) n = 0;
        } else if (ch == '"') {
            // A quote right after a backslash neither opens nor closes a string. The same holds
            // for the single quote below.
            if ((s == 0 || s == 2) && (at == 0 || c[at - 1] != '\\')) n = s == 0 ? 2 : 0;
        } else if (ch == '#') {
            if (s == 0) n = 5;
        } else if (ch == '\'') {
            if ((s == 0 || s == 1) && (at == 0 || c[at - 1] != '\\')) n = s == 0 ? 1 : 0;
        } else if (ch == '*') {
            if (s == 4 && at + 1 < length && c[at + 1] == '/') {
                n = 0;
                // Steps over the slash of the closing pair, so that it falls inside the comment
                // and is not read again as the start of a new one.
                ++i;
            }
        } else if (ch == '.' || ch == 'f') {
            // A dot or a float suffix stays in whatever run it is in.
        } else if (ch == '/') {
            if ((s == 0 || s == 5) && at + 1 < length) {
                if (c[at + 1] == '/') {
                    n = 3;
                    ++i;
                } else if (c[at + 1] == '*') {
                    n = 4;
                    ++i;
                }
            }
        } else if (ch >= '0' && ch <= '9') {
            // Tested only in code, so digits inside strings and comments change nothing. The `at >
            // 0` test guards the look at the previous unit.
            if (s == 0 && at > 0 && opensNumber(c[at - 1])) n = 6;
        } else if (s == 6) {
            n = 0;
        }
        // Turns the state change into a boundary `j`. Closing quotes, the end of a block comment
        // and the newline of a preprocessor line belong to the run they end, hence `i + 1`. The
        // unit that ends a line comment or number belongs to the code after it. A comment opener
        // has already moved `i` to its second character, hence `i - 1`. At `i` 0 there is no
        // earlier run to close.
        if (n != s && i > 0) {
            size_t j = i;
            if (n == 0)
                j = (s == 3 || s == 6) ? i : i + 1;
            else if (n == 3 || n == 4)
                j = i - 1;
            if (j > start) callback(source, s, start, j - start, userInfo);
            start = std::max(start, j);
        }
        s = n;
    }
    if (start < length) callback(source, s, start, length - start, userInfo);
}

// ---- set-up ----

VXSourceTextView::VXSourceTextView(DyRect frame) : KsTextView(frame) {
    setAutoresizingMask(KsViewNotSizable);
    // These go straight into the fields, as each setter would recolour the text.
    stringColor_ = KsRGBA{196 / 255.0, 26 / 255.0, 22 / 255.0, 1};
    commentColor_ = KsRGBA{0, 116 / 255.0, 0, 1};
    preprocessorColor_ = KsRGBA{111 / 255.0, 53 / 255.0, 28 / 255.0, 1};
    numberColor_ = KsRGBA{28 / 255.0, 0, 207 / 255.0, 1};
    errorColor_ = KsRGBA{1.0, 0.4, 0.5, 1};
    double size = KsUserDefaults::standard().doubleForKey(kFontSizeDefault);
    // A size from the defaults file is outside input: keep it within the sizes the keys reach.
    if (!std::isfinite(size) || size <= 0)
        size = 10;
    else
        size = std::clamp(size, 5.0, 50.0);
    setFontSize(size);
    settingUp_ = false;
}

VXSourceTextView::~VXSourceTextView() {
    // The ruler may outlive this view in the scroll view, and it uses its source view whenever it
    // draws.
    if (VXSourceRulerView* r = ruler()) r->setSourceView(nullptr);
}

TxTextAttributes VXSourceTextView::defaultAttributes() const {
    TxTextAttributes a;
    a.fontName = kFixedFont;
    a.fontSize = exactFontSize_;
    return a;
}

void VXSourceTextView::setSource(const std::optional<std::string>& source) {
    std::string text = source.value_or(std::string());
    // Setting the same text again keeps the highlights and the selection. A missing source counts
    // as empty text.
    if (text == string()) return;
    setString(text);
    recolor();
    removeHighlights();
}

void VXSourceTextView::setKeywordColors(std::optional<VXSourceKeywordTable> colors) {
    keywordColors_ = std::move(colors);
    recolor();
}

void VXSourceTextView::setColor(std::optional<KsRGBA>& field, std::optional<KsRGBA> color) {
    if (field == color) return;
    field = color;
    recolor();
}

void VXSourceTextView::setStringColor(std::optional<KsRGBA> color) { setColor(stringColor_, color); }
void VXSourceTextView::setCommentColor(std::optional<KsRGBA> color) { setColor(commentColor_, color); }
void VXSourceTextView::setPreprocessorColor(std::optional<KsRGBA> color) { setColor(preprocessorColor_, color); }
void VXSourceTextView::setErrorHighlightColor(std::optional<KsRGBA> color) { setColor(errorColor_, color); }
void VXSourceTextView::setNumberColor(std::optional<KsRGBA> color) { setColor(numberColor_, color); }

void VXSourceTextView::setFontSize(double size) {
    // Refusing non-finite and non-positive sizes also protects the integer conversion below, which
    // is undefined for NaN or negative values of -1 and less.
    if (size == static_cast<double>(fontSize_) || !std::isfinite(size) || size <= 0) return;
    fontSize_ = static_cast<uint64_t>(size);
    // The text uses the exact size and the ruler thickness the whole number: 12.5 gives 12.5 point
    // text and a thickness of 36.
    exactFontSize_ = size;
    setTypingAttributes(defaultAttributes());
    recolor();
    if (KsScrollView* scroll = KsEnclosingScrollView(this)) {
        if (KsRulerView* r = scroll->verticalRulerView()) {
            r->setRuleThickness(3.0 * static_cast<double>(fontSize_));
            r->setNeedsDisplay(true);
        }
    }
}

void VXSourceTextView::setHasLineNumbers(bool on) {
    if (on == showLines_) return;
    // Without a scroll view this call has no effect, but the flag is kept and
    // viewDidMoveToSuperview() applies it later.
    _showLineNumbers(on);
    showLines_ = on;
}

// ---- colouring and highlights ----

void VXSourceTextView::recolor() {
    const std::string& s = string();
    // Saved because the whole content is replaced below. `s` and the pointers in `c` refer to the
    // view's current string, so the new one must be complete before setAttributedString().
    KsTextRange selection = selectedRange();
    UTF16Text text = toUTF16WithOffsets(s);
    Colouring c{this, &text, &s, defaultAttributes(), {}, 0};
    parseSource(text.units, colourRun, &c);
    if (c.doneBytes < s.size()) c.result.append(s.substr(c.doneBytes), c.base);
    setAttributedString(std::move(c.result));
    setSelectedRange(selection);
}

void VXSourceTextView::textDidChange() {
    recolor();
    // Highlights are tied to line indexes, which an edit may shift.
    removeHighlights();
}

void VXSourceTextView::didChangeText() {
    textDidChange();
    KsTextView::didChangeText();
}

void VXSourceTextView::removeHighlights() {
    if (!allLinesColor_ && lineColors_.empty()) return;
    allLinesColor_.reset();
    lineColors_.clear();
    setNeedsDisplay(true);
}

void VXSourceTextView::setErrorLine(uint64_t line) {
    // Lines count from 1 here and from 0 inside, so 3 marks index 2, and 0 clears every highlight.
    // Unlike setHighlightLine(), a non-zero line is added to those already marked.
    if (line == 0) return _highlightAllLinesWithColor(std::nullopt);
    _highlightLine(static_cast<size_t>(line - 1), errorColor_);
}

void VXSourceTextView::setHighlightLine(uint64_t line) {
    _highlightAllLinesWithColor(std::nullopt);
    if (line > 0) _highlightLine(static_cast<size_t>(line - 1), kHighlightColor);
}

void VXSourceTextView::_highlightLine(size_t index, std::optional<KsRGBA> color) {
    // A line past the end is ignored, so `lineColors_` gets no entry for a line that does not
    // exist at that time.
    if (!lineRange(string(), index)) return;
    if (color)
        lineColors_[index] = *color;
    else
        lineColors_.erase(index);
    setNeedsDisplay(true);
}

void VXSourceTextView::_highlightAllLinesWithColor(std::optional<KsRGBA> color) {
    // Also drops the single-line colours, so passing no colour clears everything.
    lineColors_.clear();
    allLinesColor_ = color;
    setNeedsDisplay(true);
}

std::optional<KsRGBA> VXSourceTextView::highlightColorOfLine(size_t index) const {
    auto found = lineColors_.find(index);
    // A line's own colour wins over the colour for all lines, as in drawBackgroundInRect().
    if (found != lineColors_.end()) return found->second;
    if (allLinesColor_ && lineRange(string(), index)) return allLinesColor_;
    return std::nullopt;
}

void VXSourceTextView::drawBackgroundInRect(DyRect dirty) {
    KsTextView::drawBackgroundInRect(dirty);
    DyContext* context = currentContext();
    if (!context || (!allLinesColor_ && lineColors_.empty())) return;
    const std::string& s = string();
    auto fillLine = [&](KsTextRange r, KsRGBA color) {
        // An empty line has no width to fill and stays unmarked.
        if (r.length == 0) return;
        DyRect a = rectForIndex(r.location), b = rectForIndex(r.end());
        DyContextSetRGBFillColor(context, color.r, color.g, color.b, color.a);
        DyContextFillRect(context, DyRect{a.origin, {b.origin.x - a.origin.x, a.size.height}});
    };
    for (size_t line = 0;; ++line) {
        std::optional<KsTextRange> r = lineRange(s, line);
        if (!r) break;
        auto own = lineColors_.find(line);
        if (own != lineColors_.end())
            fillLine(*r, own->second);
        else if (allLinesColor_)
            fillLine(*r, *allLinesColor_);
    }
}

// ---- keys and indentation ----

void VXSourceTextView::keyDown(KsEvent* event) {
    // Either modifier is enough. Each press changes the size by 2 and stops at 5 and 50, so 49
    // goes to 50; the result is stored for the constructor of the next view to read.
    if (event && (event->modifierFlags() & (KsAlternateKeyMask | KsFunctionKeyMask))) {
        const std::u16string& keys = event->charactersIgnoringModifiers();
        if (!keys.empty() && (keys[0] == u'-' || keys[0] == u'+')) {
            double size = keys[0] == u'-' ? std::max(5.0, fontSize() - 2) : std::min(50.0, fontSize() + 2);
            setFontSize(size);
            KsUserDefaults::standard().setValue(kFontSizeDefault, KsValue(size));
            return;
        }
    }
    KsTextView::keyDown(event);
}

void VXSourceTextView::insertNewline() {
    if (!isEditable()) return;
    const std::string& s = string();
    KsTextRange selection = selectedRange();
    size_t c = std::min(selection.location, s.size());
    std::string inserted = "\n";
    if (c > 0) {
        // Copies the leading blanks of the line where the selection starts, but only those before
        // the caret. With the caret at the end of "\tfoo" the inserted text is a newline and a
        // tab.
        size_t from = lineStart(s, c), to = from;
        while (to < c && (s[to] == ' ' || s[to] == '\t')) ++to;
        inserted += s.substr(from, to - from);
    }
    replaceCharactersInRange(selection, inserted);
}

void VXSourceTextView::doCommandBySelector(const std::string& selector) {
    if (selector == "insertNewline:" && !isFieldEditor()) return insertNewline();
    KsTextView::doCommandBySelector(selector);
}

bool VXSourceTextView::performAction(const std::string& selector, KsObject* sender) {
    if (selector == "shiftLeft:") {
        shiftLeft();
        return true;
    }
    if (selector == "shiftRight:") {
        shiftRight();
        return true;
    }
    // Reported as handled without doing anything, so a font panel cannot replace the fixed font.
    if (selector == "changeFont:") return true;
    return KsTextView::performAction(selector, sender);
}

// ---- line numbers ----

VXSourceRulerView* VXSourceTextView::ruler() const {
    KsScrollView* scroll = KsEnclosingScrollView(this);
    // Null also when the scroll view has a ruler of another class.
    return scroll ? dynamic_cast<VXSourceRulerView*>(scroll->verticalRulerView()) : nullptr;
}

void VXSourceTextView::viewDidMoveToSuperview() {
    KsTextView::viewDidMoveToSuperview();
    _showLineNumbers(showLines_);
    if (KsScrollView* scroll = KsEnclosingScrollView(this)) scroll->setVerticalLineScroll(14);
}

void VXSourceTextView::_showLineNumbers(bool on) {
    // The scroll view is expected two levels up, with one view between it and the text.
    KsView* up = superview() ? superview()->superview() : nullptr;
    auto* scroll = dynamic_cast<KsScrollView*>(up);
    if (!scroll) return;
    if (on) {
        auto r = makeRef<VXSourceRulerView>(scroll, KsVerticalRuler);
        r->setSourceView(this);
        r->setClientView(this);
        r->setRuleThickness(3 * fontSize());
        scroll->setVerticalRulerView(r.get());
        scroll->setRulersVisible(true);
        scroll->setHasHorizontalScroller(true);
        // With wrapping off each line takes one row, which the ruler depends on when it turns a
        // scroll offset into a line number.
        setWrapsLines(false);
    } else {
        // Must come before the ruler is taken out, because ruler() finds it through the scroll
        // view.
        if (VXSourceRulerView* r = ruler()) r->setSourceView(nullptr);
        scroll->setVerticalRulerView(nullptr);
        scroll->setRulersVisible(false);
        scroll->setHasHorizontalScroller(false);
        setWrapsLines(true);
    }
    sizeToFit();
}

void VXSourceRulerView::setSourceView(VXSourceTextView* view) {
    sourceView_ = view;
    setNeedsDisplay(true);
}

VXSourceRulerView::~VXSourceRulerView() = default;

double VXSourceRulerView::requiredThickness() const {
    return sourceView_ ? 3 * sourceView_->typingAttributes().fontSize : ruleThickness();
}

void VXSourceRulerView::drawRect(DyRect r) {
    DyContext* context = currentContext();
    if (!context) return;
    DyRect b = bounds();
    DyContextSetRGBFillColor(context, 0.9, 0.9, 0.9, 1);
    DyContextFillRect(context, r);
    DyContextSetRGBFillColor(context, 0.5, 0.5, 0.5, 1);
    DyContextFillRect(context, DyRect{{b.origin.x + b.size.width - 1, r.origin.y}, {1, r.size.height}});
    if (!sourceView_) return;
    TxTextAttributes font = sourceView_->defaultAttributes();
    double h = std::max(sourceView_->minimumLineHeight(), TxCurrentTextMeasurer().sizeOfString("X", font).height);
    // Guards the divisions by `h` and keeps the number of loop steps in proportion to the height
    // drawn.
    if (h < 1) return;
    double f = font.fontSize;
    DyRect v = sourceView_->visibleRect();
    // With rows of 14, a scroll offset of 35 and a rect from 0, `first` is 3 and `offset` 7, so
    // the number 3 is drawn at -7, level with its partly hidden row. The extra step in the loop
    // covers a row cut off at the bottom.
    double first = std::trunc((v.origin.y + r.origin.y) / h + 1);
    float offset = std::fmod(static_cast<float>(r.origin.y + v.origin.y), static_cast<float>(h));
    TxTextAttributes label;
    label.fontSize = f;
    label.rgba[0] = label.rgba[1] = label.rgba[2] = 1.0 / 3.0;
    char text[32];
    for (double k = 0; k < r.size.height / h + 1; ++k) {
        auto n = static_cast<long long>(first + k);
        std::snprintf(text, sizeof text, "%lli", n);
        // Moves shorter numbers to the right so their last digits roughly line up: at size 10 the
        // offsets are 17, 11 and 5.
        double x = b.origin.x + f * (n <= 9 ? 1.7 : n <= 99 ? 1.1 : 0.5);
        double y = (k + r.origin.y / h) * h - offset;
        TxDrawString(context, text, label, DyPoint{x, y});
    }
}

// ---- shifting ----

KsTextRange VXSourceTextView::__shiftRight(KsTextRange range) {
    std::string s = string();
    std::vector<size_t> starts = lineStartsOfRange(s, range);
    // Goes from the last line to the first, so that an insertion does not move the starts still to
    // be used.
    for (auto it = starts.rbegin(); it != starts.rend(); ++it) s.insert(*it, 1, '\t');
    setString(s);
    didChangeText();
    // The first tab lands before the range or at its start and pushes it right; the others fall
    // inside and lengthen it. For "a\nb\n", location 0 and length 3 become 1 and 4.
    return KsTextRange{range.location + 1, range.length + starts.size() - 1};
}

KsTextRange VXSourceTextView::__shiftLeft(KsTextRange range) {
    std::string s = string();
    if (s.empty()) return range;
    std::vector<size_t> starts = lineStartsOfRange(s, range);
    auto hasTab = [&](size_t at) { return at < s.size() && s[at] == '\t'; };
    if (!hasTab(starts[0]) && range.length == 0 && range.location == starts[0]) return range;
    size_t removedInside = 0;
    // Worked out before erasing, while offsets still match the old text. Only a tab in front of
    // the range moves its location; tabs inside it shorten it. Location 1 and length 4 in
    // "\ta\n\tb\n" become 0 and 3.
    bool firstBefore = hasTab(starts[0]) && starts[0] < range.location;
    for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
        if (!hasTab(*it)) continue;
        if (*it >= range.location && *it < range.end()) ++removedInside;
        s.erase(*it, 1);
    }
    setString(s);
    didChangeText();
    size_t loc = firstBefore ? range.location - 1 : range.location;
    size_t len = range.length > removedInside ? range.length - removedInside : 0;
    return KsTextRange{loc, len};
}

void VXSourceTextView::shiftWithUndo(KsTextRange range, bool right) {
    if (!isEditable()) return;
    KsTextRange shifted = right ? __shiftRight(range) : __shiftLeft(range);
    if (shifted == range) return;
    if (KsUndoManager* undo = undoManager()) {
        // The reference in the closure keeps the view alive as long as the undo entry exists.
        // Running the entry comes back through this method with the direction reversed, which
        // registers the opposite step in turn.
        Ref<VXSourceTextView> self(this);
        undo->registerUndo(this, [self, shifted, right] { self->shiftWithUndo(shifted, !right); });
    }
    setSelectedRange(shifted);
}

void VXSourceTextView::_shiftRight(KsTextRange range) { shiftWithUndo(range, true); }
void VXSourceTextView::_shiftLeft(KsTextRange range) { shiftWithUndo(range, false); }
void VXSourceTextView::shiftLeft() { _shiftLeft(selectedRange()); }
void VXSourceTextView::shiftRight() { _shiftRight(selectedRange()); }
