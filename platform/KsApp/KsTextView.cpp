/*
 * Keeps UTF-8 text with attribute runs, breaks it into lines of positioned fragments, and edits,
 * searches and draws it. Typed keys, paste and delete commands all end in
 * replaceCharactersInRange, which swaps the bytes, registers the undo step and posts the change
 * notification. Edits merely mark the layout stale; layout() rebuilds it when something next
 * measures, hit-tests or draws, and keeps the leading lines that are still valid. Offsets are byte
 * offsets throughout, so code that moves or clamps an index must land on a character boundary.
 * Each fragment stores an index into the attribute runs, so lines and runs have to be changed
 * together.
 */
#include "platform/KsApp/KsTextView.h"

#include <algorithm>
#include <cctype>

#include "platform/Ks/core/KsString.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/KsApp/KsControlDrawingPrivate.h"
#include "platform/KsApp/KsMenu.h"
#include "platform/KsApp/KsPasteboard.h"
#include "platform/KsApp/KsScrollView.h"

// Posted through didChangeText with the view as its object. setString, appendString and
// removeLeadingCharacters change the text without posting it.
const char* const KsTextDidChangeNotification = "KsTextDidChangeNotification";

KS_DEFINE_CLASS(KsTextView, KsView, ksFactory<KsTextView>())

namespace {
// Decides whether two neighbouring runs may be merged: same font name, same size and the same four
// colour components.
bool sameAttributes(const TxTextAttributes& a, const TxTextAttributes& b) {
    return a.fontName == b.fontName && a.fontSize == b.fontSize && std::equal(a.rgba, a.rgba + 4, b.rgba);
}

// The nearest UTF-8 boundary at or before `index`.
size_t boundary(const std::string& s, size_t index) {
    // An index past the end becomes the size, which counts as a boundary. Continuation bytes have
    // the form 10xxxxxx, so the loop backs over them: in "aé" (61 C3 A9) index 2 becomes 1.
    index = std::min(index, s.size());
    while (index > 0 && index < s.size() && (static_cast<unsigned char>(s[index]) & 0xC0) == 0x80) --index;
    return index;
}

// Goes back one whole character: from 3 in "aé" it tries 2, lands inside the two-byte letter and
// settles on 1. At 0 it stays at 0.
size_t stepBack(const std::string& s, size_t index) { return index == 0 ? 0 : boundary(s, index - 1); }

// Steps over the lead byte, then over its continuation bytes. At or past the end it answers the
// size, so loops built on it terminate.
size_t stepForward(const std::string& s, size_t index) {
    if (index >= s.size()) return s.size();
    ++index;
    while (index < s.size() && (static_cast<unsigned char>(s[index]) & 0xC0) == 0x80) ++index;
    return index;
}
}  // namespace

// The runs cover the text without gaps, in order and with none empty, so an empty string has no
// run and drops the attributes it was given.
KsAttributedString::KsAttributedString(std::string text, const TxTextAttributes& attributes) : text_(std::move(text)) {
    if (!text_.empty()) runs_.push_back(Run{KsTextRange{0, text_.size()}, attributes});
}

void KsAttributedString::append(const std::string& text, const TxTextAttributes& attributes) {
    if (text.empty()) return;
    // The runs are coalesced already: only the last one can take the new text.
    if (!runs_.empty() && sameAttributes(runs_.back().attributes, attributes))
        runs_.back().range.length += text.size();
    else
        runs_.push_back(Run{KsTextRange{text_.size(), text.size()}, attributes});
    // Comes last because the new run's location is the size of the text before the addition.
    text_ += text;
}

// An index on the border of two runs belongs to the later one. An index at or past the end gets
// the last run's attributes, and a text without runs gets default ones.
TxTextAttributes KsAttributedString::attributesAtIndex(size_t index) const {
    for (const Run& r : runs_)
        if (index < r.range.end()) return r.attributes;
    return runs_.empty() ? TxTextAttributes{} : runs_.back().attributes;
}

// Rebuilds the runs for bytes [from, to) being replaced by `length` bytes with one set of
// attributes; the caller changes the text itself. With one run of 10 bytes, from 3, to 5 and
// length 4, the pieces are 0-3 and 7-12 around a new run 3-7. A run that straddles the range
// yields a piece on both sides.
void KsAttributedString::spliceRuns(size_t from, size_t to, size_t length, const TxTextAttributes& attributes) {
    std::vector<Run> out;
    for (const Run& r : runs_) {
        if (r.range.location < from)
            out.push_back(Run{{r.range.location, std::min(r.range.end(), from) - r.range.location}, r.attributes});
        if (r.range.end() > to) {
            // `start` is never below `to`, so taking away to - from cannot wrap around below zero.
            size_t start = std::max(r.range.location, to);
            out.push_back(Run{{start - (to - from) + length, r.range.end() - start}, r.attributes});
        }
    }
    if (length) out.push_back(Run{{from, length}, attributes});
    // The new run was pushed last although it belongs between the others, and coalesce() can only
    // merge runs that stand next to each other.
    std::sort(out.begin(), out.end(), [](const Run& a, const Run& b) { return a.range.location < b.range.location; });
    runs_ = std::move(out);
    coalesce();
}

// The text keeps its length, so the splice replaces the range by one just as long. A range that is
// empty after clamping changes nothing.
void KsAttributedString::setAttributes(const TxTextAttributes& attributes, KsTextRange range) {
    size_t from = std::min(range.location, text_.size());
    size_t to = std::min(range.end(), text_.size());
    if (from < to) spliceRuns(from, to, to - from, attributes);
}

void KsAttributedString::replaceCharacters(KsTextRange range, const std::string& text) {
    size_t from = std::min(range.location, text_.size());
    size_t to = std::min(range.end(), text_.size());
    // Must be read before the text and runs change. The new text takes the attributes of the first
    // replaced character or, for an insertion, of the character that follows; at the end it
    // continues the last run.
    TxTextAttributes attributes = attributesAtIndex(from);
    text_.replace(from, to - from, text);
    spliceRuns(from, to, text.size(), attributes);
}

// Appending the overlap with each run rebases the locations to 0, so the result's run ranges count
// from the start of the substring.
KsAttributedString KsAttributedString::substring(KsTextRange range) const {
    size_t from = std::min(range.location, text_.size());
    size_t to = std::min(range.end(), text_.size());
    KsAttributedString out;
    for (const Run& r : runs_) {
        size_t a = std::max(from, r.range.location), b = std::min(to, r.range.end());
        if (a < b) out.append(text_.substr(a, b - a), r.attributes);
    }
    return out;
}

// Restores the rule that no run is empty and no two neighbours have equal attributes, which
// append() relies on when it looks at the last run alone.
void KsAttributedString::coalesce() {
    std::vector<Run> out;
    for (const Run& r : runs_) {
        if (r.range.length == 0) continue;
        if (!out.empty() && sameAttributes(out.back().attributes, r.attributes))
            out.back().range.length += r.range.length;
        else
            out.push_back(r);
    }
    runs_ = std::move(out);
}

KsTextView::KsTextView(DyRect frame) : KsView(frame) {}
KsTextView::~KsTextView() { hideFindBar(); }

void KsTextView::setString(const std::string& text) { setAttributedString(KsAttributedString(text, typing_)); }

void KsTextView::setAttributedString(KsAttributedString text) {
    text_ = std::move(text);
    // The caret goes to the end of the new text, as the old selection may lie outside it.
    selection_ = KsTextRange{text_.string().size(), 0};
    invalidateLayout();
}

// After a complete layout every line counts. Otherwise only the leading lines that an edit left
// untouched do, capped by the lines that exist.
size_t KsTextView::validLineCount() const { return laidOut_ ? lines_.size() : std::min(validLines_, lines_.size()); }

void KsTextView::appendString(const std::string& text) {
    if (text.empty()) return setSelectedRange(KsTextRange{text_.string().size(), 0});
    // The layout of a paragraph depends on nothing before it: the lines before the start of the
    // last one stay as they are. (The last line of a layout never ends in a line break of its own;
    // an empty one follows a final break.)
    const std::string& s = text_.string();
    // Gives up the last line, then moves back until the line before ends in a break. For lines
    // "a\n", "long " and "text" it starts at 2, finds that "long " ends in a blank, and keeps 1,
    // so the whole last paragraph is laid out again.
    size_t keep = lines_.empty() ? 0 : std::min(validLineCount(), lines_.size() - 1);
    while (keep > 0 && s[lines_[keep - 1].range.end() - 1] != '\n') --keep;
    validLines_ = keep;
    text_.append(text, typing_);
    selection_ = KsTextRange{text_.string().size(), 0};
    laidOut_ = false;
    setNeedsDisplay(true);
}

void KsTextView::removeLeadingCharacters(size_t length) {
    const std::string& s = text_.string();
    // Rounded down, so that a cut inside a character leaves that character whole.
    length = boundary(s, length);
    if (length == 0) return;
    // Whole paragraphs removed: their lines go and the rest moves up, laid out as before.
    size_t valid = validLineCount(), gone = 0;
    if (s[length - 1] == '\n') {
        while (gone < valid && lines_[gone].range.end() < length) ++gone;
        // Counts the removed lines only if one of them ends exactly at the cut; otherwise 0 sends
        // the code to a full layout. Removing 3 bytes of "ab\ncd\nef" gives 1.
        gone = gone < valid && lines_[gone].range.end() == length ? gone + 1 : 0;
    }
    if (gone > 0 && gone < valid) {
        // Runs that lie wholly in the removed text vanish from the front of the list, so the run
        // index of each remaining fragment drops by that many. This has to be counted while the
        // old runs are still there.
        size_t runsGone = 0;
        while (runsGone < text_.runs().size() && text_.runs()[runsGone].range.end() <= length) ++runsGone;
        // Lines past the valid ones describe older text and must not be shifted along with the
        // rest.
        lines_.resize(valid);
        // Brings the first remaining line to the top inset; the lines below it move up by the same
        // amount.
        double shift = lines_[gone].top - inset_;
        lines_.erase(lines_.begin(), lines_.begin() + static_cast<ptrdiff_t>(gone));
        for (Line& l : lines_) {
            l.range.location -= length;
            l.top -= shift;
            for (Fragment& f : l.fragments) {
                f.range.location -= length;
                f.run -= runsGone;
                f.box.origin.y -= shift;
            }
        }
        validLines_ = lines_.size();
    } else {
        validLines_ = 0;
    }
    // A complete layout stays complete.
    const bool complete = laidOut_ && validLines_ > 0;
    text_.replaceCharacters(KsTextRange{0, length}, std::string());
    // Positions inside the removed text collapse to 0. With 5 bytes removed, a selection from 3 to
    // 8 becomes 0 to 3.
    auto moved = [length](size_t index) { return index > length ? index - length : 0; };
    size_t from = moved(selection_.location), to = moved(selection_.end());
    selection_ = KsTextRange{from, to - from};
    laidOut_ = complete;
    setNeedsDisplay(true);
}

// Keeps the rule that the selection lies inside the text with both ends on character boundaries.
// An end that falls before the start is raised to it, so the length cannot wrap around.
void KsTextView::setSelectedRange(KsTextRange range) {
    const std::string& s = text_.string();
    size_t from = boundary(s, range.location);
    size_t to = boundary(s, std::max(from, std::min(range.end(), s.size())));
    selection_ = KsTextRange{from, to - from};
    setNeedsDisplay(true);
}

std::string KsTextView::selectedText() const { return text_.string().substr(selection_.location, selection_.length); }

// The bare edit, with no check for editability, no undo step and no notification. The selection is
// set after the text because it is clamped against the new contents.
void KsTextView::replaceWithoutUndo(KsTextRange range, const std::string& text, KsTextRange selection) {
    text_.replaceCharacters(range, text);
    invalidateLayout();
    setSelectedRange(selection);
}

void KsTextView::replaceCharactersInRange(KsTextRange range, const std::string& text) {
    if (!editable_) return;
    const std::string& s = text_.string();
    size_t from = boundary(s, range.location);
    size_t to = boundary(s, std::max(from, std::min(range.end(), s.size())));
    KsAttributedString removed = text_.substring({from, to - from});
    KsTextRange oldSelection = selection_;
    // Copied now, since `s` refers to the live text and shows the new contents after the
    // replacement.
    bool wasEmpty = s.empty();
    replaceWithoutUndo({from, to - from}, text, KsTextRange{from + text.size(), 0});
    // An empty text has no run to inherit from, so the first characters would otherwise get
    // default attributes instead of the typing ones.
    if (wasEmpty && !text.empty()) text_.setAttributes(typing_, {from, text.size()});
    if (undo_) {
        // The reference held by the undo step keeps the view alive as long as that step exists.
        Ref<KsTextView> self(this);
        size_t inserted = text.size();
        // Undo runs the opposite edit through this same method, which registers a step of its own
        // in turn. If 2 bytes at 4 were replaced by "xyz", the step replaces the 3 bytes at 4 with
        // the old 2.
        undo_->registerUndo(this, [self, from, inserted, removed, oldSelection] {
            bool editable = self->editable_;
            // The view may have become read-only since the edit, and the check at the top of the
            // method would then refuse to undo it. The flag is put back below.
            self->editable_ = true;
            self->replaceCharactersInRange({from, inserted}, removed.string());
            // Runs come back as they were.
            for (const auto& run : removed.runs())
                self->text_.setAttributes(run.attributes, {from + run.range.location, run.range.length});
            self->editable_ = editable;
            self->setSelectedRange(oldSelection);
        });
    }
    didChangeText();
}

void KsTextView::didChangeText() { KsNotificationCenter::defaultCenter().post(KsTextDidChangeNotification, this); }

void KsTextView::drawBackgroundInRect(DyRect dirty) {
    if (drawsBackground_) ksdraw::fillRect(dirty, background_);
}

void KsTextView::setWrapsLines(bool on) {
    wraps_ = on;
    invalidateLayout();
}

void KsTextView::setMinimumLineHeight(double height) {
    // A floor and not a fixed height: a taller font still makes its line taller, and a negative
    // value counts as 0.
    lineHeight_ = std::max(0.0, height);
    invalidateLayout();
}

void KsTextView::setBackgroundColor(KsRGBA color) {
    background_ = color;
    setNeedsDisplay(true);
}

void KsTextView::setDrawsBackground(bool on) {
    drawsBackground_ = on;
    setNeedsDisplay(true);
}

void KsTextView::setFrame(DyRect frame) {
    bool widthChanged = frame.size.width != this->frame().size.width;
    KsView::setFrame(frame);
    // Only wrapped lines depend on the width. The valid line count can stay, because layout()
    // compares widths itself and discards the lines when they differ.
    if (widthChanged && wraps_) laidOut_ = false;
}

void KsTextView::invalidateLayout() {
    laidOut_ = false;
    validLines_ = 0;
    setNeedsDisplay(true);
}

// Greedy line breaking: tokens are added to a line until the next one would cross the right edge.
// It returns at once when nothing changed, so callers can ask for it before each use. It leaves at
// least one line, even for empty text.
void KsTextView::layout() const {
    double width = frame().size.width - 2 * inset_;
    if (laidOut_ && (!wraps_ || width == laidOutWidth_)) return;
    // Lines laid out for another width are all redone; otherwise the valid ones are kept and the
    // layout goes on from the end of the last of them.
    if (wraps_ && width != laidOutWidth_) validLines_ = 0;
    // The last line of a layout ends where the text did: it is always laid out again.
    lines_.resize(std::min(validLines_, lines_.empty() ? 0 : lines_.size() - 1));
    laidOut_ = true;
    laidOutWidth_ = width;
    const TxTextMeasurer& measurer = TxCurrentTextMeasurer();
    const std::string& s = text_.string();
    const auto& runs = text_.runs();
    Line line;
    double x = 0;
    auto lineHeightOf = [&](const TxTextAttributes& a) {
        return std::max(lineHeight_, measurer.sizeOfString("X", a).height);
    };
    auto finish = [&](size_t end) {
        line.range.length = end - line.range.location;
        // A line without fragments, such as an empty paragraph, takes its height from the
        // attributes at its start.
        if (line.height == 0) line.height = lineHeightOf(text_.attributesAtIndex(line.range.location));
        line.width = x;
        double top = lines_.empty() ? inset_ : lines_.back().top + lines_.back().height;
        line.top = top;
        // Top and height can be filled in only now, since a later token in a larger font may have
        // raised the line.
        for (Fragment& f : line.fragments) f.box.origin.y = top;
        for (Fragment& f : line.fragments) f.box.size.height = line.height;
        lines_.push_back(std::move(line));
        line = Line{};
        line.range.location = end;
        x = 0;
    };
    const size_t start = lines_.empty() ? 0 : lines_.back().range.end();
    line.range.location = start;
    for (size_t r = 0; r < runs.size(); ++r) {
        const auto& run = runs[r];
        if (run.range.end() <= start) continue;
        size_t pos = std::max(run.range.location, start);
        while (pos < run.range.end()) {
            // A token: a word with its trailing blanks, or one line break.
            size_t end = pos;
            // The break belongs to the line it ends but gets no fragment, so the next line starts
            // just after it.
            if (s[pos] == '\n') {
                finish(pos + 1);
                pos += 1;
                continue;
            }
            while (end < run.range.end() && s[end] != ' ' && s[end] != '\n') ++end;
            while (end < run.range.end() && s[end] == ' ') ++end;
            std::string_view token(s.data() + pos, end - pos);
            double w = measurer.sizeOfString(token, run.attributes).width;
            // Trailing blanks may hang past the edge.
            std::string_view word = token.substr(0, token.find_last_not_of(' ') + 1);
            // Only the word has to fit, and a token of blanks alone needs no room. With a width of
            // 100, x at 70 and a token 35 wide of which 30 is the word, it stays, x becomes 105
            // and the next word wraps.
            double fit = word.size() == token.size() ? w : measurer.sizeOfString(word, run.attributes).width;
            // x > 0 lets a word wider than the view stand on a line of its own; without it an
            // empty line would come first.
            if (wraps_ && x > 0 && x + fit > width) finish(pos);
            line.height = std::max(line.height, lineHeightOf(run.attributes));
            line.fragments.push_back(Fragment{{pos, end - pos}, r, DyRect{{inset_ + x, 0}, {w, 0}}});
            x += w;
            pos = end;
        }
    }
    // Closes the last line, which is empty when the text is empty or ends in a break, so the caret
    // has a line to stand on there.
    finish(s.size());
    validLines_ = lines_.size();
}

size_t KsTextView::numberOfLines() const {
    layout();
    return lines_.size();
}

// Leaves the insets out of both dimensions. The width counts trailing blanks, including those
// hanging past the edge.
DySize KsTextView::usedSize() const {
    layout();
    double w = 0;
    for (const Line& l : lines_) w = std::max(w, l.width);
    double h = lines_.empty() ? 0 : lines_.back().top + lines_.back().height - inset_;
    return DySize{w, h};
}

void KsTextView::sizeToFit() {
    DySize used = usedSize();
    DySize minimum{0, 0};
    // Inside a scroll view the text view covers at least the visible area, so short text still
    // fills it.
    if (auto* clip = dynamic_cast<KsClipView*>(superview())) minimum = clip->bounds().size;
    DySize size = frame().size;
    size.height = std::max(minimum.height, used.height + 2 * inset_);
    // A wrapping view keeps its width, because the line breaks were computed from it.
    if (!wraps_) size.width = std::max(minimum.width, used.width + 2 * inset_);
    setFrameSize(size);
}

// The caret's rectangle, one unit wide and as high as its line. An index equal to a line's end
// belongs to the next line, except on the last line, which takes whatever is left.
DyRect KsTextView::rectForIndex(size_t index) const {
    layout();
    for (const Line& l : lines_) {
        bool last = &l == &lines_.back();
        if (index < l.range.end() || last) {
            double x = inset_;
            const TxTextMeasurer& measurer = TxCurrentTextMeasurer();
            for (const Fragment& f : l.fragments) {
                // Remembers the right edge of each fragment passed, so an index on the line break
                // gets the caret just after the last fragment.
                if (index >= f.range.end()) {
                    x = f.box.origin.x + f.box.size.width;
                    continue;
                }
                if (index >= f.range.location)
                    x = f.box.origin.x +
                        measurer
                            .sizeOfString(
                                std::string_view(text_.string()).substr(f.range.location, index - f.range.location),
                                text_.runs()[f.run].attributes)
                            .width;
                break;
            }
            return DyRect{{x, l.top}, {1, l.height}};
        }
    }
    return DyRect{{inset_, inset_}, {1, lineHeight_}};
}

void KsTextView::scrollRangeToVisible(KsTextRange range) {
    if (KsScrollView* scroll = KsEnclosingScrollView(this)) {
        // The frame has to cover newly added text before its rectangle can be scrolled to.
        sizeToFit();
        DyRect r = rectForIndex(range.location);
        // At either end of the text the rectangle takes in the inset too, so the view scrolls all
        // the way to the bottom or the top.
        if (range.location >= string().size()) r.size.height += inset_;
        if (range.location == 0) r = DyRect{{0, 0}, {r.size.width, r.origin.y + r.size.height}};
        scroll->scrollRectToVisible(r, this);
    }
}

size_t KsTextView::indexAtPoint(DyPoint p) const {
    layout();
    for (const Line& l : lines_) {
        // A point below all lines counts as on the last one, and a point above them as on the
        // first.
        if (p.y >= l.top + l.height && &l != &lines_.back()) continue;
        for (const Fragment& f : l.fragments) {
            if (p.x >= f.box.origin.x + f.box.size.width) continue;
            // The boundary nearest the point inside the fragment.
            const std::string& s = text_.string();
            const TxTextMeasurer& measurer = TxCurrentTextMeasurer();
            for (size_t i = f.range.location; i < f.range.end(); i = stepForward(s, i)) {
                size_t next = stepForward(s, i);
                // Measures the whole stretch from the fragment's start, as rectForIndex does, so
                // clicks and caret positions agree.
                double right = f.box.origin.x +
                               measurer
                                   .sizeOfString(std::string_view(s).substr(f.range.location, next - f.range.location),
                                                 text_.runs()[f.run].attributes)
                                   .width;
                if (p.x < right) return i;
            }
            return f.range.end();
        }
        size_t end = l.range.end();
        // Right of a line that ends in a break, the caret goes before the break; after it, it
        // would show on the next line. For "ab\n" at 0 the answer is 2.
        if (end > l.range.location && text_.string()[end - 1] == '\n') --end;
        return end;
    }
    return text_.string().size();
}

KsTextRange KsTextView::rangeOfString(const std::string& needle, size_t from, bool ignoreCase) const {
    const std::string& s = text_.string();
    if (needle.empty() || needle.size() > s.size()) return KsTextRange{npos, 0};
    // Folds single bytes, never whole multi-byte letters.
    auto eq = [ignoreCase](char a, char b) {
        return ignoreCase ? std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b))
                          : a == b;
    };
    auto search = [&](size_t begin, size_t end) -> size_t {
        auto it = std::search(s.begin() + static_cast<ptrdiff_t>(begin), s.begin() + static_cast<ptrdiff_t>(end),
                              needle.begin(), needle.end(), eq);
        return it == s.begin() + static_cast<ptrdiff_t>(end) ? npos : static_cast<size_t>(it - s.begin());
    };
    from = std::min(from, s.size());
    size_t at = search(from, s.size());
    // Wraps around to the matches that start before `from`, even those reaching across it. With
    // `from` 5 and a needle of 3 bytes it searches the first 7, so the last possible start is 4.
    if (at == npos) at = search(0, std::min(s.size(), from + needle.size() - 1));
    return at == npos ? KsTextRange{npos, 0} : KsTextRange{at, needle.size()};
}

bool KsTextView::findNext(const std::string& needle, bool ignoreCase) {
    // Searching from the selection's end makes repeated calls step from match to match; after the
    // last, the search wraps to the first.
    KsTextRange found = rangeOfString(needle, selection_.end(), ignoreCase);
    if (found.location == npos) return false;
    setSelectedRange(found);
    scrollRangeToVisible(found);
    return true;
}

void KsTextView::keyDown(KsEvent* event) {
    if (usesFindBar_ && event && (event->modifierFlags() & KsCommandKeyMask)) {
        const std::u16string& key = event->charactersIgnoringModifiers();
        // Only a single ASCII unit is folded; anything else becomes 0 and matches no shortcut.
        // Folding is needed because Shift may deliver a capital G.
        char16_t c = key.size() == 1 && key[0] < 0x80 ? char16_t(std::tolower(int(key[0]))) : 0;
        if (c == u'f') return showFindBar();
        if (c == u'g') {
            (event->modifierFlags() & KsShiftKeyMask) ? findPrevious(findString_) : findNext(findString_);
            return;
        }
    }
    // A read-only but selectable view still interprets keys, so moving and scrolling work;
    // replaceCharactersInRange refuses the edits.
    if (!editable_ && !selectable_) return KsView::keyDown(event);
    interpretKeyEvents(event);
}

void KsTextView::mouseDown(KsEvent* event) {
    if (!selectable_) return KsView::mouseDown(event);
    if (window()) window()->makeFirstResponder(this);
    setSelectedRange(KsTextRange{indexAtPoint(convertPointFromView(event->locationInWindow(), nullptr)), 0});
}

void KsTextView::insertText(const std::u16string& text) {
    std::string s = KsString::fromUTF16(text);
    // A field editor holds one line, so pasted breaks are dropped: "a\nb" goes in as "ab".
    if (fieldEditor_)
        s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return c == '\n' || c == '\r'; }), s.end());
    replaceCharactersInRange(selection_, s);
}

void KsTextView::doCommandBySelector(const std::string& selector) {
    const std::string& s = text_.string();
    if (fieldEditor_) {
        // -1 stands for any other command, as 0 is itself a movement (KsOtherTextMovement).
        int movement = selector == "insertNewline:"   ? KsReturnTextMovement
                       : selector == "insertTab:"     ? KsTabTextMovement
                       : selector == "insertBacktab:" ? KsBacktabTextMovement
                                                      : -1;
        // The three commands are consumed even without a handler, so a field editor never inserts
        // a break or a tab through them.
        if (movement >= 0) {
            if (endEditing_) endEditing_(this, movement);
            return;
        }
    }
    if (selector == "insertNewline:") return replaceCharactersInRange(selection_, "\n");
    if (selector == "insertTab:") return replaceCharactersInRange(selection_, "\t");
    if (selector == "deleteBackward:") {
        if (selection_.length) return replaceCharactersInRange(selection_, {});
        size_t from = stepBack(s, selection_.location);
        return replaceCharactersInRange({from, selection_.location - from}, {});
    }
    if (selector == "deleteForward:") {
        if (selection_.length) return replaceCharactersInRange(selection_, {});
        size_t to = stepForward(s, selection_.location);
        return replaceCharactersInRange({selection_.location, to - selection_.location}, {});
    }
    // With a selection, the arrows only collapse it: from 2 to 5, left gives 2 and right gives 5.
    if (selector == "moveLeft:")
        return setSelectedRange({selection_.length ? selection_.location : stepBack(s, selection_.location), 0});
    if (selector == "moveRight:")
        return setSelectedRange({selection_.length ? selection_.end() : stepForward(s, selection_.location), 0});
    if (selector == "moveToBeginningOfDocument:") return setSelectedRange({0, 0});
    if (selector == "moveToEndOfDocument:") return setSelectedRange({s.size(), 0});
    if (selector == "scrollToBeginningOfDocument:") return scrollToBeginningOfDocument();
    if (selector == "scrollToEndOfDocument:") return scrollToEndOfDocument();
    KsView::doCommandBySelector(selector);
}

bool KsTextView::performAction(const std::string& selector, KsObject* sender) {
    if (selector == "performFindPanelAction:" && usesFindBar_) {
        auto* item = dynamic_cast<KsMenuItem*>(sender);
        // A sender that is not a menu item has no tag and opens the find bar.
        int64_t tag = item ? item->tag() : KsFindPanelActionShowFindPanel;
        if (tag == KsFindPanelActionNext)
            findNext(findString_);
        else if (tag == KsFindPanelActionPrevious)
            findPrevious(findString_);
        else
            showFindBar();
        return true;
    }
    if (selector == "selectAll:" && selectable_) {
        setSelectedRange({0, string().size()});
        return true;
    }
    if ((selector == "undo:" || selector == "redo:") && undo_) {
        selector == "undo:" ? undo_->undo() : undo_->redo();
        return true;
    }
    if ((selector == "copy:" || selector == "cut:") && selectable_) {
        // Nothing selected still counts as handled, and the pasteboard keeps its contents.
        if (selection_.length == 0) return true;
        KsPasteboard* board = KsPasteboard::generalPasteboard();
        board->declareTypes({KsPasteboardTypeString}, nullptr);
        board->setString(string().substr(selection_.location, selection_.length), KsPasteboardTypeString);
        // In a read-only view, cut copies and leaves the text alone.
        if (selector == "cut:" && editable_) replaceCharactersInRange(selection_, {});
        return true;
    }
    if (selector == "paste:" && editable_) {
        if (std::optional<std::string> text = KsPasteboard::generalPasteboard()->stringForType(KsPasteboardTypeString))
            insertText(KsString::toUTF16(*text));
        return true;
    }
    return KsView::performAction(selector, sender);
}

// Fills the line boxes a range covers.
void KsTextView::fillRange(KsTextRange range, KsRGBA color) {
    DyRect a = rectForIndex(range.location), b = rectForIndex(range.end());
    // Both rectangles take their top from the same line record, so exact comparison tells whether
    // they share a line.
    if (a.origin.y == b.origin.y) {
        ksdraw::fillRect(DyRect{a.origin, {b.origin.x - a.origin.x, a.size.height}}, color);
        return;
    }
    double right = bounds().size.width - inset_;
    ksdraw::fillRect(DyRect{a.origin, {right - a.origin.x, a.size.height}}, color);
    double mid = a.origin.y + a.size.height;
    if (b.origin.y > mid) ksdraw::fillRect(DyRect{{inset_, mid}, {right - inset_, b.origin.y - mid}}, color);
    ksdraw::fillRect(DyRect{{inset_, b.origin.y}, {b.origin.x - inset_, b.size.height}}, color);
}

void KsTextView::drawRect(DyRect dirty) {
    drawBackgroundInRect(dirty);
    layout();
    DyContext* context = currentContext();
    if (!context) return;
    const std::string& s = text_.string();
    // The find bar's matches under the selection, which shows the current one.
    for (KsTextRange match : findHighlightRanges()) fillRange(match, {1, 0.86, 0.3, 1});
    if (selection_.length > 0) fillRange(selection_, {0.7, 0.82, 1, 1});
    for (const Line& l : lines_) {
        // Lines wholly above or below the dirty area are skipped, so a long text costs little to
        // redraw in part.
        if (l.top > dirty.origin.y + dirty.size.height || l.top + l.height < dirty.origin.y) continue;
        for (const Fragment& f : l.fragments) {
            std::string_view piece = std::string_view(s).substr(f.range.location, f.range.length);
            while (!piece.empty() && (piece.back() == '\n' || piece.back() == ' ')) piece.remove_suffix(1);
            if (piece.empty()) continue;
            const TxTextAttributes& a = text_.runs()[f.run].attributes;
            double own = TxCurrentTextMeasurer().sizeOfString("X", a).height;
            // Baselines line up: smaller fonts sit at the bottom of a taller line.
            TxDrawString(context, piece, a, DyPoint{f.box.origin.x, l.top + l.height - own});
        }
    }
}
