#pragma once
// Text views: a styled text (runs of attributes over byte ranges of UTF-8 text) laid out in lines
// that wrap at the view's width or run on for horizontal scrolling, a selection, editing whose
// steps are undone on an undo manager the host gives, a change notification per edit, a minimum
// line height, scrolling to either end, find, and a find bar with incremental search for views
// that turn it on. As a field editor, Return, Tab and Backtab end editing instead of entering text.

#include <functional>
#include <string>
#include <vector>

#include "platform/Ks/core/KsUndoManager.h"
#include "platform/KsApp/KsTableView.h"
#include "platform/Tx/TxTextMeasurer.h"

// Posted with the text view as object after each edit (typed, deleted or undone); not for
// setString or setAttributedString.
extern const char* const KsTextDidChangeNotification;  // "KsTextDidChangeNotification"

struct KsTextRange {
    size_t location = 0;
    size_t length = 0;
    size_t end() const { return location + length; }
    bool operator==(const KsTextRange&) const = default;
};

// A text with runs of attributes. Runs cover the text without gaps, in order.
class KsAttributedString {
public:
    struct Run {
        KsTextRange range;
        TxTextAttributes attributes;
    };
    KsAttributedString() = default;
    explicit KsAttributedString(std::string text, const TxTextAttributes& attributes = {});

    const std::string& string() const { return text_; }
    const std::vector<Run>& runs() const { return runs_; }
    void append(const std::string& text, const TxTextAttributes& attributes);
    // The attributes at a byte index (those of the last run at the end).
    TxTextAttributes attributesAtIndex(size_t index) const;
    // Sets the attributes of `range` (clamped to the text), splitting runs as needed.
    void setAttributes(const TxTextAttributes& attributes, KsTextRange range);
    // Replaces `range` (clamped) with `text`, which takes the attributes of the range's start.
    void replaceCharacters(KsTextRange range, const std::string& text);
    KsAttributedString substring(KsTextRange range) const;

private:
    // Runs over [from, to) give way to one run of `length` bytes; later runs shift.
    void spliceRuns(size_t from, size_t to, size_t length, const TxTextAttributes& attributes);
    void coalesce();
    std::string text_;
    std::vector<Run> runs_;
};

class KsTextView : public KsView {
    KS_DECLARE_CLASS(KsTextView)
public:
    explicit KsTextView(DyRect frame = DyRect{});
    static Ref<KsTextView> make(DyRect frame) { return makeRef<KsTextView>(frame); }

    const std::string& string() const { return text_.string(); }
    // Replaces the whole text in the typing attributes; clears the selection to the end.
    void setString(const std::string& text);
    // Adds `text` at the end in the typing attributes and clears the selection to the end, as
    // setString with the whole text would; only the last paragraph is laid out again.
    void appendString(const std::string& text);
    // Removes the first `length` bytes (up to a UTF-8 boundary); the selection moves with the text.
    // Removing whole paragraphs keeps the layout of the rest.
    void removeLeadingCharacters(size_t length);
    const KsAttributedString& attributedString() const { return text_; }
    void setAttributedString(KsAttributedString text);
    const TxTextAttributes& typingAttributes() const { return typing_; }
    void setTypingAttributes(const TxTextAttributes& attributes) { typing_ = attributes; }

    bool isEditable() const { return editable_; }
    void setEditable(bool on) { editable_ = on; }
    bool isSelectable() const { return selectable_; }
    void setSelectable(bool on) { selectable_ = on; }
    // Byte ranges on UTF-8 boundaries; clamped to the text.
    KsTextRange selectedRange() const { return selection_; }
    void setSelectedRange(KsTextRange range);
    std::string selectedText() const;

    // Undo of edits goes to this manager (not retained; null: edits are not undoable).
    KsUndoManager* undoManager() const { return undo_; }
    void setUndoManager(KsUndoManager* manager) { undo_ = manager; }
    // An edit as the user makes it: replaces `range` with `text`, registers its undo, posts the
    // change notification. Nothing when the view is not editable.
    void replaceCharactersInRange(KsTextRange range, const std::string& text);
    // Announces an edit: posts the change notification. Subclasses that follow their own edits
    // extend it; an edit made outside replaceCharactersInRange calls it to be announced alike.
    virtual void didChangeText();

    // Layout: wrapping at the view's width (the frame grows in height), or one line per paragraph
    // that makes the frame as wide as its longest line.
    bool wrapsLines() const { return wraps_; }
    void setWrapsLines(bool on);
    // The least height of a line; taller fonts make taller lines.
    double minimumLineHeight() const { return lineHeight_; }
    void setMinimumLineHeight(double height);
    DyRect textContainerInset() const { return DyRect{{inset_, inset_}, {0, 0}}; }
    // The height of the laid-out text and the width of its longest line.
    DySize usedSize() const;
    size_t numberOfLines() const;
    // Sizes the frame to the text (within the enclosing clip view's size as minimum).
    void sizeToFit();

    // Scrolling in the enclosing scroll view.
    void scrollRangeToVisible(KsTextRange range);
    void scrollToBeginningOfDocument() { scrollRangeToVisible(KsTextRange{0, 0}); }
    void scrollToEndOfDocument() { scrollRangeToVisible(KsTextRange{string().size(), 0}); }
    // The rectangle of the line box holding a byte index.
    DyRect rectForIndex(size_t index) const;

    // Find: the next occurrence of `needle` at or after `from` (wrapping to the start), ignoring
    // ASCII case when asked; {npos, 0} when there is none or the needle is empty.
    KsTextRange rangeOfString(const std::string& needle, size_t from, bool ignoreCase) const;
    // Selects and shows the next occurrence after the selection; false when there is none.
    bool findNext(const std::string& needle, bool ignoreCase = true);
    // The last occurrence that ends at or before `before` (wrapping to the end), and selecting the
    // one before the selection.
    KsTextRange rangeOfStringBackward(const std::string& needle, size_t before, bool ignoreCase) const;
    bool findPrevious(const std::string& needle, bool ignoreCase = true);
    // Every occurrence, in order, none overlapping.
    std::vector<KsTextRange> rangesOfString(const std::string& needle, bool ignoreCase) const;

    // The find bar, off by default. Ctrl+F (or "performFindPanelAction:" from an item tagged
    // KsFindPanelActionShowFindPanel) shows a strip above the view, above its scroll view when it
    // has one, with a search field, Previous, Next and Done and the number of matches; Return
    // finds the next match, Shift+Return the previous one, Escape or Done closes the bar. Ctrl+G
    // and Ctrl+Shift+G find the next and previous match of the bar's text, shown or not.
    bool usesFindBar() const { return usesFindBar_; }
    void setUsesFindBar(bool on);
    // With incremental searching, the matches are highlighted while the bar's text is typed and
    // the first one from where the search began is selected; without, Return searches.
    bool isIncrementalSearchingEnabled() const { return incremental_; }
    void setIncrementalSearchingEnabled(bool on) { incremental_ = on; }
    bool isFindBarVisible() const { return findBar_ != nullptr; }
    void showFindBar();
    void hideFindBar();
    KsView* findBar() const { return findBar_.get(); }
    // The bar's text, as typed; setting it searches as typing would.
    const std::string& findString() const { return findString_; }
    void setFindString(const std::string& text);
    // The matches the view highlights: those of the bar's text while the bar shows incrementally.
    std::vector<KsTextRange> findHighlightRanges() const;

    // Field-editor mode, and what ends editing in it.
    bool isFieldEditor() const { return fieldEditor_; }
    void setFieldEditor(bool on) { fieldEditor_ = on; }
    void setEndEditingHandler(std::function<void(KsTextView*, int movement)> handler) {
        endEditing_ = std::move(handler);
    }

    bool isFlipped() const override { return true; }
    bool acceptsFirstResponder() const override { return editable_ || selectable_; }
    void keyDown(KsEvent* event) override;
    void mouseDown(KsEvent* event) override;
    void insertText(const std::u16string& text) override;
    void doCommandBySelector(const std::string& selector) override;
    bool performAction(const std::string& selector, KsObject* sender) override;
    void setFrame(DyRect frame) override;
    void drawRect(DyRect dirty) override;
    KsRGBA backgroundColor() const { return background_; }
    void setBackgroundColor(KsRGBA color);
    bool drawsBackground() const { return drawsBackground_; }
    void setDrawsBackground(bool on);
    // Fills the part of the background being drawn, under the selection and the text.
    virtual void drawBackgroundInRect(DyRect dirty);

    static constexpr size_t npos = static_cast<size_t>(-1);

protected:
    ~KsTextView() override;

private:
    struct Fragment {
        KsTextRange range;
        size_t run;
        DyRect box;
    };
    struct Line {
        KsTextRange range;
        double top = 0, height = 0, width = 0;
        std::vector<Fragment> fragments;
    };
    void layout() const;
    void invalidateLayout();
    // How many leading lines of lines_ are laid out for the current text.
    size_t validLineCount() const;
    size_t indexAtPoint(DyPoint point) const;
    void replaceWithoutUndo(KsTextRange range, const std::string& text, KsTextRange selection);
    void fillRange(KsTextRange range, KsRGBA color);

    KsAttributedString text_;
    TxTextAttributes typing_;
    KsTextRange selection_;
    KsUndoManager* undo_ = nullptr;
    bool editable_ = true;
    bool selectable_ = true;
    bool wraps_ = true;
    bool fieldEditor_ = false;
    double lineHeight_ = 0;
    double inset_ = 2;
    KsRGBA background_{1, 1, 1, 1};
    bool drawsBackground_ = true;
    std::function<void(KsTextView*, int)> endEditing_;
    mutable std::vector<Line> lines_;
    // The leading lines of lines_ that stay valid when the layout is next brought up to date.
    mutable size_t validLines_ = 0;
    mutable bool laidOut_ = false;
    mutable double laidOutWidth_ = -1;
    // The find bar and the view it was put above, whose frame gave it room.
    bool usesFindBar_ = false;
    bool incremental_ = false;
    std::string findString_;
    size_t findStart_ = 0;  // where an incremental search began
    Ref<KsView> findBar_;
    Ref<KsView> findBarHost_;
    friend class KsFindBarView;
};

// The tags of "performFindPanelAction:" items.
enum : int64_t {
    KsFindPanelActionShowFindPanel = 1,
    KsFindPanelActionNext = 2,
    KsFindPanelActionPrevious = 3,
};
