#pragma once
// The text view in which inspectors edit source code (shaders, kernels, scripts). On top of the
// toolkit's text view it colours the text with a small one-pass lexer and a keyword table, numbers
// the lines in a ruler while lines do not wrap, highlights an error line or any chosen line, sets a
// fixed-width font whose size option "+" and "-" change (remembered in the user default
// "VXSourceFontSize"), indents a new line like the one before it and shifts blocks of lines by one
// tab with undo.
//
// The lexer reads the text as UTF-16 code units and reports runs in those units; the view maps
// them onto the byte ranges of its UTF-8 text.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/Ks/plist/KsCoding.h"
#include "platform/KsApp/KsRulerView.h"
#include "platform/KsApp/KsTextView.h"

// Lexer states, the second argument of the parse callback.
enum VXSourceLexerState : uint32_t {
    kVXSourceStateCode = 0,
    kVXSourceStateCharacter = 1,
    kVXSourceStateString = 2,
    kVXSourceStateLineComment = 3,
    kVXSourceStateBlockComment = 4,
    kVXSourceStatePreprocessor = 5,
    kVXSourceStateNumber = 6,
};

// Called once per run of one state, in text order: the source, the state, the run's start and
// length in UTF-16 units, and the caller's pointer.
using VXSourceParseCallback = void (*)(const std::u16string& source, uint32_t state, size_t start, size_t length,
                                       void* userInfo);

// Keyword -> colour. Keywords are made of the word characters, which are all ASCII.
using VXSourceKeywordTable = std::map<std::string, KsRGBA, std::less<>>;

class VXSourceTextView;

// Numbers the lines of a source view that does not wrap its lines.
class VXSourceRulerView : public KsRulerView {
    KS_DECLARE_CLASS(VXSourceRulerView)
public:
    explicit VXSourceRulerView(KsScrollView* scrollView = nullptr, KsRulerOrientation orientation = KsVerticalRuler)
        : KsRulerView(scrollView, orientation) {}
    VXSourceTextView* sourceView() const { return sourceView_; }
    // Not retained: the source view clears it when it goes away or hides its ruler.
    void setSourceView(VXSourceTextView* view);
    // Three times the point size of the source view's font.
    double requiredThickness() const override;
    void drawRect(DyRect dirty) override;

protected:
    ~VXSourceRulerView() override;

private:
    VXSourceTextView* sourceView_ = nullptr;
};

class VXSourceTextView : public KsTextView, public KsCoding {
    KS_DECLARE_CLASS(VXSourceTextView)
public:
    explicit VXSourceTextView(DyRect frame = DyRect{});
    static Ref<VXSourceTextView> make(DyRect frame) { return makeRef<VXSourceTextView>(frame); }

    // Splits `source` into runs of one lexer state (one call per run, none for an empty text).
    // A null callback raises.
    static void parseSource(const std::u16string& source, VXSourceParseCallback callback, void* userInfo);

    std::string source() const { return string(); }
    // A different text (null: empty) replaces the text and is coloured; no change is announced.
    void setSource(const std::optional<std::string>& source);

    // Null: no keyword colouring.
    const VXSourceKeywordTable* keywordColors() const { return keywordColors_ ? &*keywordColors_ : nullptr; }
    void setKeywordColors(std::optional<VXSourceKeywordTable> colors);
    // The colours of literals, comments, preprocessor lines and numbers, and the error line's
    // background; null leaves that kind of run in the default colour.
    std::optional<KsRGBA> stringColor() const { return stringColor_; }
    void setStringColor(std::optional<KsRGBA> color);
    std::optional<KsRGBA> commentColor() const { return commentColor_; }
    void setCommentColor(std::optional<KsRGBA> color);
    std::optional<KsRGBA> preprocessorColor() const { return preprocessorColor_; }
    void setPreprocessorColor(std::optional<KsRGBA> color);
    std::optional<KsRGBA> errorHighlightColor() const { return errorColor_; }
    void setErrorHighlightColor(std::optional<KsRGBA> color);
    std::optional<KsRGBA> numberColor() const { return numberColor_; }
    void setNumberColor(std::optional<KsRGBA> color);

    double fontSize() const { return static_cast<double>(fontSize_); }
    void setFontSize(double size);

    bool hasLineNumbers() const { return showLines_; }
    void setHasLineNumbers(bool on);

    // Lines count from 1. 0 removes every highlight; n gives line n the error background.
    void setErrorLine(uint64_t line);
    // Removes every highlight, then gives line n (from 1) the highlight background.
    void setHighlightLine(uint64_t line);
    // Line indices from 0; a null colour removes the background. Past the last line: nothing.
    void _highlightLine(size_t index, std::optional<KsRGBA> color);
    void _highlightAllLinesWithColor(std::optional<KsRGBA> color);
    // The background a line (from 0) shows, if any.
    std::optional<KsRGBA> highlightColorOfLine(size_t index) const;

    // Recolours and removes every line highlight; runs after each edit.
    virtual void textDidChange();
    void didChangeText() override;
    // A newline indented like the line the selection starts in.
    void insertNewline();
    void keyDown(KsEvent* event) override;
    void doCommandBySelector(const std::string& selector) override;
    bool performAction(const std::string& selector, KsObject* sender) override;
    void viewDidMoveToSuperview() override;
    void _showLineNumbers(bool on);

    // Shifting the lines of a range by one tab. shift…() use the selection; _shift…() register the
    // opposite shift on the undo manager and select the result; __shift…() change the text and
    // answer the range that covers the shifted text. Nothing happens in a view that is not editable.
    void shiftLeft();
    void shiftRight();
    void _shiftLeft(KsTextRange range);
    void _shiftRight(KsTextRange range);
    KsTextRange __shiftLeft(KsTextRange range);
    KsTextRange __shiftRight(KsTextRange range);

    // Keyed archiving (other coders raise KsInvalidArchiveOperationException): the frame, the
    // resizing mask, the text, editing and selecting, the font size, line numbers and wrapping,
    // the find bar and incremental search, the colours and the keyword table. Line highlights
    // and the compile status are not kept. Out-of-range values decode as the defaults.
    void encodeWithCoder(KsCoder& coder) const override;
    Ref<KsObject> initWithCoder(KsCoder& coder) override;

    // The attributes of text in the default colour.
    TxTextAttributes defaultAttributes() const;
    void drawBackgroundInRect(DyRect dirty) override;

protected:
    ~VXSourceTextView() override;

private:
    void recolor();
    void setColor(std::optional<KsRGBA>& field, std::optional<KsRGBA> color);
    void removeHighlights();
    // The text change, then the opposite shift of the answered range registered for undo.
    void shiftWithUndo(KsTextRange range, bool right);
    VXSourceRulerView* ruler() const;

    bool showLines_ = true;
    std::optional<VXSourceKeywordTable> keywordColors_;
    std::optional<KsRGBA> stringColor_;
    std::optional<KsRGBA> commentColor_;
    std::optional<KsRGBA> preprocessorColor_;
    std::optional<KsRGBA> errorColor_;
    std::optional<KsRGBA> numberColor_;
    uint64_t fontSize_ = 0;
    double exactFontSize_ = 10;
    // Backgrounds: one for the whole text, and per line (from 0).
    std::optional<KsRGBA> allLinesColor_;
    std::map<size_t, KsRGBA> lineColors_;
    bool settingUp_ = true;
};
