// The text view's find bar: a strip put above the view (above its scroll view when it has one)
// that takes its room from the view's frame while it shows. Its field searches the text as it is
// typed when the view searches incrementally, and the view highlights every match meanwhile.

#include <algorithm>
#include <cctype>

#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsControl.h"
#include "platform/KsApp/KsControlDrawingPrivate.h"
#include "platform/KsApp/KsScrollView.h"
#include "platform/KsApp/KsTextView.h"
#include "platform/KsApp/KsWindow.h"

namespace {

// Tallest the strip gets. The buttons need all of it: 3 above, 22 of button, 3 below.
constexpr double kBarHeight = 28;

// Compares single bytes. The cast matters because std::tolower is undefined for negative values,
// which bytes of multi-byte UTF-8 characters can be where char is signed.
bool sameChar(char a, char b, bool ignoreCase) {
    return ignoreCase ? std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b))
                      : a == b;
}

// An empty search text gives an empty label, so "Not found" appears only after a real search.
std::string matchCountText(size_t count, bool searched) {
    if (!searched) return {};
    if (count == 0) return "Not found";
    return std::to_string(count) + (count == 1 ? " match" : " matches");
}

}  // namespace

class KsFindBarView;

// The search field: each edit searches again; Return finds the next match (Shift+Return the
// previous), Escape closes the bar.
class KsFindBarField : public KsTextField {
public:
    KsFindBarField(DyRect frame, KsFindBarView* bar) : KsTextField(frame), bar_(bar) {}
    void insertText(const std::u16string& text) override;
    void doCommandBySelector(const std::string& selector) override;
    bool performAction(const std::string& selector, KsObject* sender) override;

protected:
    ~KsFindBarField() override = default;

private:
    void edited();
    // A plain pointer, because the bar already holds the field by Ref and a Ref back would keep
    // both alive for ever.
    KsFindBarView* bar_;
};

// Joins the field and buttons to the text view. The search text and the start of the search live
// in the view, not here, so they outlast the bar and a bar shown later opens with the same text.
// Field edits arrive in textEdited, Return and the arrow buttons in find; both end by refreshing
// the count.
class KsFindBarView : public KsView {
public:
    KsFindBarView(DyRect frame, KsTextView* text) : KsView(frame), text_(text) {
        // From the right: Done, Next, Previous, the count of matches; the field takes the rest.
        const double w = frame.size.width;
        // With w = 400, Done spans 344 to 394, Next 312 to 340, Previous 280 to 308, the count 194
        // to 276 and the field 6 to 188. The flexible left margins keep the right-hand group in
        // place on resizing while the field stretches.
        done_ = button("Done", "done:", DyRect{{w - 56, 3}, {50, 22}});
        next_ = button(">", "findNext:", DyRect{{w - 88, 3}, {28, 22}});
        previous_ = button("<", "findPrevious:", DyRect{{w - 120, 3}, {28, 22}});
        count_ = KsTextField::make(DyRect{{w - 206, 4}, {82, 20}});
        count_->setEditable(false);
        count_->setBezeled(false);
        count_->setDrawsBackground(false);
        count_->setAlignment(KsTextAlignment::Right);
        count_->setAutoresizingMask(KsViewMinXMargin);
        addSubview(count_.get());
        field_ = makeRef<KsFindBarField>(DyRect{{6, 4}, {std::max(40.0, w - 218), 20}}, this);
        field_->setAutoresizingMask(KsViewWidthSizable);
        addSubview(field_.get());
    }

    KsTextField* field() const { return field_.get(); }
    KsTextView* textView() const { return text_; }
    // Cuts the link when the bar is taken away. Later edits, searches and Done then find a null
    // text_ and do nothing.
    void forget() { text_ = nullptr; }

    // The field's text changed (typed, deleted, pasted).
    void textEdited(const std::string& text) {
        if (!text_) return;
        text_->findString_ = text;
        if (text_->incremental_) {
            // Searches from the fixed start, not from the selection, so a longer text can extend
            // the current match. In "ax ab" from 0, "a" selects 0, "ab" selects 3, and deleting
            // the "b" returns to 0. With no match the selection stays.
            KsTextRange found = text_->rangeOfString(text, text_->findStart_, true);
            if (found.location != KsTextView::npos) {
                text_->setSelectedRange(found);
                text_->scrollRangeToVisible(found);
            }
        }
        // Needed even when nothing was found, since highlights of the former text must go.
        text_->setNeedsDisplay(true);
        showCount();
    }
    void find(bool forward) {
        if (!text_) return;
        bool found = forward ? text_->findNext(text_->findString_) : text_->findPrevious(text_->findString_);
        // Beeps only for a text that has no match; an empty one stays silent.
        if (!found && !text_->findString_.empty()) KsApplication::shared()->beep();
        // Incremental searches go on from the match found.
        text_->findStart_ = text_->selectedRange().location;
        showCount();
    }
    void showCount() {
        if (!text_) return;
        count_->setStringValue(
            matchCountText(text_->rangesOfString(text_->findString_, true).size(), !text_->findString_.empty()));
    }

    bool performAction(const std::string& selector, KsObject* sender) override {
        if (selector == "findNext:" || selector == "findPrevious:") {
            find(selector == "findNext:");
            return true;
        }
        if (selector == "done:" || selector == "cancelOperation:") {
            // The local copy is needed because hideFindBar calls forget, which sets text_ to null
            // before the focus is handed back.
            if (KsTextView* t = text_) {
                t->hideFindBar();
                if (t->window()) t->window()->makeFirstResponder(t);
            }
            return true;
        }
        return KsView::performAction(selector, sender);
    }

    bool isOpaque() const override { return true; }
    void drawRect(DyRect) override {
        DyRect b = bounds();
        ksdraw::fillRect(b, {0.93, 0.93, 0.93, 1});
        // Half a unit inside the bottom edge, which is the high y in a flipped view and the low y
        // otherwise.
        double y = isFlipped() ? b.origin.y + b.size.height - 0.5 : b.origin.y + 0.5;
        ksdraw::line({b.origin.x, y}, {b.origin.x + b.size.width, y}, {0.7, 0.7, 0.7, 1});
    }

protected:
    ~KsFindBarView() override = default;

private:
    Ref<KsButton> button(const char* title, const char* action, DyRect frame) {
        Ref<KsButton> b = KsButton::make(frame);
        b->setTitle(title);
        b->setTarget(this);
        b->setAction(action);
        b->setAutoresizingMask(KsViewMinXMargin);
        addSubview(b.get());
        return b;
    }

    KsTextView* text_;  // not retained: the view takes the bar away when it goes
    Ref<KsFindBarField> field_;
    Ref<KsTextField> count_;
    Ref<KsButton> previous_, next_, done_;
};

void KsFindBarField::edited() {
    // Comparing with the stored text keeps commands that only move the caret from searching again
    // and moving the selection.
    if (bar_ && bar_->textView() && editedText() != bar_->textView()->findString()) bar_->textEdited(editedText());
}

void KsFindBarField::insertText(const std::u16string& text) {
    // The base class goes first, so that editedText already holds the new characters when edited
    // reads it.
    KsTextField::insertText(text);
    edited();
}

void KsFindBarField::doCommandBySelector(const std::string& selector) {
    if (selector == "insertNewline:") {
        // The selector is the same with or without Shift, so the key state comes from the current
        // event. Without an event the search goes forward.
        KsEvent* event = KsApplication::shared() ? KsApplication::shared()->currentEvent() : nullptr;
        bool back = event && (event->modifierFlags() & KsShiftKeyMask);
        if (bar_) bar_->find(!back);
        return;
    }
    if (selector == "cancelOperation:") {
        if (bar_) bar_->performAction("done:", this);
        return;
    }
    KsTextField::doCommandBySelector(selector);
    edited();
}

bool KsFindBarField::performAction(const std::string& selector, KsObject* sender) {
    bool done = KsTextField::performAction(selector, sender);
    if (done) edited();
    return done;
}

KsTextRange KsTextView::rangeOfStringBackward(const std::string& needle, size_t before, bool ignoreCase) const {
    const std::string& s = text_.string();
    // Also keeps the unsigned subtraction in the lambda below from wrapping round.
    if (needle.empty() || needle.size() > s.size()) return KsTextRange{npos, 0};
    auto eq = [ignoreCase](char a, char b) { return sameChar(a, b, ignoreCase); };
    // The last match starting in [0, limit].
    auto last = [&](size_t limit) -> size_t {
        limit = std::min(limit, s.size() - needle.size());
        // Counts down through 0 without an unsigned underflow: limit 2 tries 2, 1, 0.
        for (size_t at = limit + 1; at-- > 0;)
            if (std::equal(needle.begin(), needle.end(), s.begin() + ptrdiff_t(at), eq)) return at;
        return npos;
    };
    before = std::min(before, s.size());
    // In "abcab", "ab" before 3 may start at 1 at the latest and is found at 0. Before 0 nothing
    // fits, so the next line wraps to the match at 3.
    size_t at = before >= needle.size() ? last(before - needle.size()) : npos;
    if (at == npos) at = last(s.size());
    return at == npos ? KsTextRange{npos, 0} : KsTextRange{at, needle.size()};
}

bool KsTextView::findPrevious(const std::string& needle, bool ignoreCase) {
    // Starting from the selection's beginning passes over a match that is selected now. If it is
    // the only one, the wrap selects it again and the result is still true.
    KsTextRange found = rangeOfStringBackward(needle, selection_.location, ignoreCase);
    if (found.location == npos) return false;
    setSelectedRange(found);
    scrollRangeToVisible(found);
    return true;
}

std::vector<KsTextRange> KsTextView::rangesOfString(const std::string& needle, bool ignoreCase) const {
    std::vector<KsTextRange> out;
    const std::string& s = text_.string();
    // An empty needle would match at once and advance by 0, so the loop below would never end.
    if (needle.empty()) return out;
    auto eq = [ignoreCase](char a, char b) { return sameChar(a, b, ignoreCase); };
    // Steps over each whole match: "aa" in "aaaa" gives 0 and 2, not 1.
    for (auto it = s.begin(); (it = std::search(it, s.end(), needle.begin(), needle.end(), eq)) != s.end();
         it += ptrdiff_t(needle.size()))
        out.push_back(KsTextRange{size_t(it - s.begin()), needle.size()});
    return out;
}

std::vector<KsTextRange> KsTextView::findHighlightRanges() const {
    if (!findBar_ || !incremental_) return {};
    return rangesOfString(findString_, true);
}

void KsTextView::setUsesFindBar(bool on) {
    usesFindBar_ = on;
    if (!on) hideFindBar();
}

void KsTextView::showFindBar() {
    if (!usesFindBar_) return;
    if (!findBar_) {
        // Above the scroll view the text shows in, or above the view itself.
        KsScrollView* scroll = KsEnclosingScrollView(this);
        KsView* host = scroll ? static_cast<KsView*>(scroll) : this;
        KsView* parent = host->superview();
        // Without a superview there is nowhere to put the strip, so nothing is shown.
        if (!parent) return;
        DyRect f = host->frame();
        // Leaves the host at least 10 high when it has that much: 100 splits into 28 and 72, 30
        // into 20 and 10.
        double height = std::min(kBarHeight, std::max(0.0, f.size.height - 10));
        DyRect bar{{f.origin.x, parent->isFlipped() ? f.origin.y : f.origin.y + f.size.height - height},
                   {f.size.width, height}};
        DyRect rest{{f.origin.x, parent->isFlipped() ? f.origin.y + height : f.origin.y},
                    {f.size.width, f.size.height - height}};
        Ref<KsFindBarView> view = makeRef<KsFindBarView>(bar, this);
        view->setAutoresizingMask(KsViewWidthSizable | (parent->isFlipped() ? KsViewMaxYMargin : KsViewMinYMargin));
        // Remembered so that hideFindBar gives the room back to the same view that lost it.
        findBarHost_ = Ref<KsView>(host);
        host->setFrame(rest);
        parent->addSubview(view.get());
        findBar_ = view;
    }
    // Runs also when the bar already shows, so asking again restarts the search at the selection
    // and selects the field's text for retyping.
    findStart_ = selection_.location;
    auto* bar = static_cast<KsFindBarView*>(findBar_.get());
    bar->field()->setStringValue(findString_);
    bar->showCount();
    if (window()) {
        window()->makeFirstResponder(bar->field());
        bar->field()->selectText();
    }
    setNeedsDisplay(true);
}

void KsTextView::hideFindBar() {
    if (!findBar_) return;
    // The locals keep the bar and its host alive until the end of this function.
    Ref<KsView> bar = std::move(findBar_);
    Ref<KsView> host = std::move(findBarHost_);
    // Comes before the focus change, so nothing the field does on losing focus can search the
    // text.
    static_cast<KsFindBarView*>(bar.get())->forget();
    if (window() && window()->firstResponder() == static_cast<KsFindBarView*>(bar.get())->field())
        window()->makeFirstResponder(this);
    // Adds the bar's height to the host's present frame instead of restoring an old one, so
    // resizing in between survives: a host grown from 72 to 172 ends at 200.
    DyRect b = bar->frame(), f = host->frame();
    KsView* parent = host->superview();
    bool flipped = parent && parent->isFlipped();
    host->setFrame(DyRect{{f.origin.x, flipped ? f.origin.y - b.size.height : f.origin.y},
                          {f.size.width, f.size.height + b.size.height}});
    bar->removeFromSuperview();
    setNeedsDisplay(true);
}

void KsTextView::setFindString(const std::string& text) {
    if (findBar_) {
        auto* bar = static_cast<KsFindBarView*>(findBar_.get());
        bar->field()->setStringValue(text);
        // A field being edited holds its text in progress apart from its value, so both are set.
        if (bar->field()->isEditing()) bar->field()->setEditedText(text);
        findString_.clear();
        bar->textEdited(text);
    } else {
        // Without a bar the text is only stored; nothing is searched or selected until a find uses
        // it.
        findString_ = text;
    }
}
