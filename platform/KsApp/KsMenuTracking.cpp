// The event tracker of menus: each open menu (the popped-up one and the submenus opened from it)
// is a borderless window above the others whose one view draws the items; the tracker reads the
// application's events in the event-tracking mode until an item is chosen or the menu dismissed.
// Points are compared in screen coordinates, so events may name any window (or none, for keys).

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>

#include "platform/Ks/core/KsClock.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsBackendPrivate.h"
#include "platform/KsApp/KsControl.h"
#include "platform/KsApp/KsControlDrawingPrivate.h"
#include "platform/KsApp/KsMenu.h"
#include "platform/KsApp/KsScreen.h"
#include "platform/KsApp/KsWindow.h"

namespace {

constexpr double kItemHeight = 20;
constexpr double kSeparatorHeight = 9;
constexpr double kPadding = 4;                // above the first and below the last item
constexpr double kMarkColumn = 20;            // the check mark, left of the titles
constexpr double kArrowColumn = 22;           // the submenu arrow, right of the titles
constexpr double kScrollArrowHeight = 16;     // the strips above and below the rows of a menu that scrolls
constexpr double kAutoscrollInterval = 0.05;  // a row scrolled each time while the pointer rests on an arrow
constexpr double kKeyGap = 24;                // between the longest title and the longest key equivalent
constexpr KsRGBA kBackground{0.97, 0.97, 0.97, 1};
constexpr KsRGBA kFrame{0.45, 0.45, 0.45, 1};
constexpr KsRGBA kText{0, 0, 0, 1};
constexpr KsRGBA kDisabledText{0.55, 0.55, 0.55, 1};
constexpr KsRGBA kHighlight{0.2, 0.42, 0.85, 1};
constexpr KsRGBA kHighlightedText{1, 1, 1, 1};

constexpr uint64_t kTrackedEvents =
    KsEventMaskFromType(KsLeftMouseDown) | KsEventMaskFromType(KsLeftMouseUp) | KsEventMaskFromType(KsRightMouseDown) |
    KsEventMaskFromType(KsRightMouseUp) | KsEventMaskFromType(KsOtherMouseDown) | KsEventMaskFromType(KsOtherMouseUp) |
    KsEventMaskFromType(KsMouseMoved) | KsEventMaskFromType(KsLeftMouseDragged) |
    KsEventMaskFromType(KsRightMouseDragged) | KsEventMaskFromType(KsOtherMouseDragged) |
    KsEventMaskFromType(KsKeyDown) | KsEventMaskFromType(KsFlagsChanged) | KsEventMaskFromType(KsScrollWheel);

// The key equivalent as the menu shows it, right of the title: "Ctrl+S", "Ctrl+Shift+S".
std::string keyEquivalentText(const KsMenuItem* item) {
    const std::string& key = item->keyEquivalent();
    if (key.empty() || item->isSeparatorItem()) return {};
    uint64_t mask = item->keyEquivalentModifierMask();
    bool upper = key.size() == 1 && std::isupper(static_cast<unsigned char>(key[0]));
    std::string text = "Ctrl+";
    if (mask & KsControlKeyMask) text += "Super+";
    if (mask & KsAlternateKeyMask) text += "Alt+";
    if (upper || (mask & KsShiftKeyMask)) text += "Shift+";
    if (key.size() != 1) return text + key;
    switch (key[0]) {
        case '\b':
        case 0x7f: return text + "Backspace";
        case '\r': return text + "Return";
        case '\t': return text + "Tab";
        case 0x1b: return text + "Esc";
        case ' ': return text + "Space";
        default: break;
    }
    // Other control characters have no name to show.
    if (static_cast<unsigned char>(key[0]) < 0x20) return {};
    return text + char(std::toupper(static_cast<unsigned char>(key[0])));
}

bool choosable(const KsMenuItem* item) { return item && item->isEnabled() && !item->isSeparatorItem(); }

// The items a menu shows: an alternate stands in for the item before it while Option is held and
// is hidden otherwise.
std::vector<KsMenuItem*> shownItems(KsMenu* menu, bool option) {
    std::vector<KsMenuItem*> shown;
    for (const Ref<KsMenuItem>& item : menu->items()) {
        if (!item->isAlternate()) {
            shown.push_back(item.get());
        } else if (option && !shown.empty()) {
            shown.back() = item.get();
        }
    }
    return shown;
}

// The items of one menu, top down. A menu taller than the screen shows a part of them: the bounds
// scroll over the rows, between a strip at the top and one at the bottom that show an arrow while
// there are rows hidden that way.
class MenuView : public KsView {
public:
    MenuView(DyRect frame, std::vector<KsMenuItem*> items, double fontSize)
        : KsView(frame), items_(std::move(items)), fontSize_(fontSize) {
        scrolls_ = sizeFor(items_, fontSize_).height > frame.size.height;
    }

    // The rows' height with the margins and, when the menu scrolls, the arrow strips.
    double contentHeight() const { return sizeFor(items_, fontSize_).height + 2 * inset(); }
    double inset() const { return scrolls_ ? kScrollArrowHeight : 0; }
    bool canScrollUp() const { return scrolls_ && bounds().origin.y > 0; }
    bool canScrollDown() const { return scrolls_ && bounds().origin.y + bounds().size.height < contentHeight(); }
    // -1 on the upper strip's arrow, +1 on the lower one's, 0 elsewhere (a point of the view).
    int arrowAt(DyPoint p) const {
        if (!scrolls_ || p.x < 0 || p.x >= bounds().size.width) return 0;
        DyRect b = bounds();
        if (p.y >= b.origin.y && p.y < b.origin.y + kScrollArrowHeight) return canScrollUp() ? -1 : 0;
        if (p.y < b.origin.y + b.size.height && p.y >= b.origin.y + b.size.height - kScrollArrowHeight)
            return canScrollDown() ? +1 : 0;
        return 0;
    }

    void scrollBy(double dy) {
        double y = std::clamp(bounds().origin.y + dy, 0.0, std::max(0.0, contentHeight() - bounds().size.height));
        if (y == bounds().origin.y) return;
        setBoundsOrigin(DyPoint{0, y});
        setNeedsDisplay(true);
    }
    void scrollRowToVisible(int64_t row) {
        if (row < 0 || size_t(row) >= items_.size()) return;
        DyRect r = rowRect(size_t(row)), b = bounds();
        double top = b.origin.y + inset(), bottom = b.origin.y + b.size.height - inset();
        // The first and last rows scroll the margin in with them.
        double pad = row == 0 || size_t(row) + 1 == items_.size() ? kPadding : 0;
        if (r.origin.y - pad < top)
            scrollBy(r.origin.y - pad - top);
        else if (r.origin.y + r.size.height + pad > bottom)
            scrollBy(r.origin.y + r.size.height + pad - bottom);
    }

    bool isFlipped() const override { return true; }
    bool isOpaque() const override { return true; }

    const std::vector<KsMenuItem*>& items() const { return items_; }
    void setItems(std::vector<KsMenuItem*> items) {
        KsMenuItem* was = highlightedItem();
        items_ = std::move(items);
        highlighted_ = -1;
        for (size_t i = 0; i < items_.size(); ++i)
            if (items_[i] == was) highlighted_ = int64_t(i);
        setNeedsDisplay(true);
    }
    int64_t highlighted() const { return highlighted_; }
    KsMenuItem* highlightedItem() const { return highlighted_ >= 0 ? items_[size_t(highlighted_)] : nullptr; }
    void setHighlighted(int64_t row) {
        if (row == highlighted_) return;
        highlighted_ = row;
        setNeedsDisplay(true);
    }

    static double rowHeight(const KsMenuItem* item) { return item->isSeparatorItem() ? kSeparatorHeight : kItemHeight; }
    static DySize sizeFor(const std::vector<KsMenuItem*>& items, double fontSize) {
        double width = 0, keys = 0, height = 2 * kPadding;
        for (const KsMenuItem* item : items) {
            height += rowHeight(item);
            if (item->isSeparatorItem()) continue;
            width = std::max(width, ksdraw::textSize(item->title(), fontSize).width);
            if (std::string k = keyEquivalentText(item); !k.empty())
                keys = std::max(keys, ksdraw::textSize(k, fontSize).width);
        }
        if (keys > 0) width += kKeyGap + keys;
        return DySize{std::ceil(width + kMarkColumn + kArrowColumn), height};
    }

    DyRect rowRect(size_t row) const {
        double y = inset() + kPadding;
        for (size_t i = 0; i < row && i < items_.size(); ++i) y += rowHeight(items_[i]);
        return DyRect{{0, y}, {bounds().size.width, row < items_.size() ? rowHeight(items_[row]) : 0}};
    }
    // The row under a point of the view, -1 between rows or outside.
    int64_t rowAt(DyPoint p) const {
        if (p.x < 0 || p.x >= bounds().size.width) return -1;
        // Rows under the arrow strips are hidden.
        if (p.y < bounds().origin.y + inset() || p.y >= bounds().origin.y + bounds().size.height - inset()) return -1;
        double y = inset() + kPadding;
        for (size_t i = 0; i < items_.size(); ++i) {
            double h = rowHeight(items_[i]);
            if (p.y >= y && p.y < y + h) return int64_t(i);
            y += h;
        }
        return -1;
    }

    void drawRect(DyRect) override {
        DyRect b = bounds();
        ksdraw::fillRect(b, kBackground);
        for (size_t i = 0; i < items_.size(); ++i) {
            const KsMenuItem* item = items_[i];
            DyRect r = rowRect(i);
            if (item->isSeparatorItem()) {
                double y = std::floor(r.origin.y + r.size.height / 2) + 0.5;
                ksdraw::line({r.origin.x + 1, y}, {r.origin.x + r.size.width - 1, y}, {0.78, 0.78, 0.78, 1});
                continue;
            }
            bool lit = int64_t(i) == highlighted_ && choosable(item);
            if (lit)
                ksdraw::fillRect(DyRect{{r.origin.x + 1, r.origin.y}, {r.size.width - 2, r.size.height}}, kHighlight);
            KsRGBA ink = lit ? kHighlightedText : item->isEnabled() ? kText : kDisabledText;
            double cy = r.origin.y + r.size.height / 2;
            if (item->state() == KsOnState) {
                ksdraw::line({6, cy}, {9, cy + 4}, ink, 2);
                ksdraw::line({9, cy + 4}, {15, cy - 5}, ink, 2);
            } else if (item->state() == KsMixedState) {
                ksdraw::line({6, cy}, {14, cy}, ink, 2);
            }
            ksdraw::text(item->title(),
                         DyRect{{kMarkColumn, r.origin.y}, {r.size.width - kMarkColumn - kArrowColumn, r.size.height}},
                         fontSize_, KsTextAlignment::Left, KsLineBreakMode::TruncatingTail, ink);
            if (std::string k = keyEquivalentText(item); !k.empty())
                ksdraw::text(
                    k, DyRect{{kMarkColumn, r.origin.y}, {r.size.width - kMarkColumn - kArrowColumn, r.size.height}},
                    fontSize_, KsTextAlignment::Right, KsLineBreakMode::Clipping, ink);
            if (item->submenu()) {
                double ax = r.size.width - 14;
                ksdraw::line({ax, cy - 4}, {ax + 5, cy}, ink, 1.5);
                ksdraw::line({ax + 5, cy}, {ax, cy + 4}, ink, 1.5);
            }
        }
        if (scrolls_) drawArrowStrips();
        ksdraw::strokeRect(b, kFrame);
    }

protected:
    ~MenuView() override = default;

private:
    // The strips over the rows they hide, each with a triangle pointing the way rows are hidden.
    void drawArrowStrips() {
        DyRect b = bounds();
        const double mid = std::floor(b.size.width / 2);
        const double inkY[2] = {b.origin.y, b.origin.y + b.size.height - kScrollArrowHeight};
        const bool shown[2] = {canScrollUp(), canScrollDown()};
        for (int i = 0; i < 2; ++i) {
            DyRect strip{{0, inkY[i]}, {b.size.width, kScrollArrowHeight}};
            ksdraw::fillRect(strip, kBackground);
            if (!shown[i]) continue;
            double cy = strip.origin.y + kScrollArrowHeight / 2;
            // Up: apex at the top; down: apex at the bottom (the view runs top down).
            double apex = i == 0 ? cy - 3 : cy + 3, base = i == 0 ? cy + 3 : cy - 3;
            for (double y = std::min(apex, base); y <= std::max(apex, base); y += 0.5) {
                double half = 5 * (y - apex) / (base - apex);
                ksdraw::line({mid - half, y}, {mid + half, y}, kText, 1);
            }
        }
    }

    std::vector<KsMenuItem*> items_;
    double fontSize_;
    int64_t highlighted_ = -1;
    bool scrolls_ = false;
};

class Tracking {
public:
    Tracking(KsMenu* menu, KsEvent* event, KsView* view) : app_(KsApplication::shared()), root_(menu) {
        if (event) option_ = (event->modifierFlags() & KsAlternateKeyMask) != 0;
        opening_ = event && (event->type() == KsLeftMouseDown || event->type() == KsRightMouseDown ||
                             event->type() == KsOtherMouseDown);
        auto* popUp = dynamic_cast<KsPopUpButton*>(view);
        fontSize_ = popUp ? popUp->fontSize() : KsSystemFontSizeForControlSize(KsRegularControlSize);
        // Below a pop-up button, as wide as it at least; elsewhere from the event's point down.
        if (popUp && popUp->window()) {
            DyRect base = popUp->convertRectToView(popUp->bounds(), nullptr);
            DyPoint lowerLeft = popUp->window()->convertBaseToScreen(base.origin);
            anchor_ = DyRect{lowerLeft, base.size};
        } else {
            DyPoint at = event && event->window() ? event->window()->convertBaseToScreen(event->locationInWindow())
                                                  : app_->mouseLocation();
            anchor_ = DyRect{at, {0, 0}};
        }
    }

    ~Tracking() {
        if (grabbed_) app_->backend()->releaseInput();
        while (!levels_.empty()) closeDeepest();
    }

    KsMenuItem* run() {
        open(root_.get(), anchor_, false);
        grabbed_ = true;
        app_->backend()->grabInput(levels_.front().window.get());
        while (true) {
            // While the pointer rests on a scroll arrow, the menu scrolls a row each interval
            // without events.
            double until = autoscroll_ ? KsClock::absoluteTime() + kAutoscrollInterval : KsRunLoopDistantFuture;
            Ref<KsEvent> event = app_->nextEventMatchingMask(kTrackedEvents, until, KsEventTrackingRunLoopMode, true);
            if (!event) {
                autoscrollStep();
                for (Level& level : levels_) level.window->displayIfNeeded();
                continue;
            }
            std::optional<KsMenuItem*> outcome = handle(event.get());
            for (Level& level : levels_) level.window->displayIfNeeded();
            if (outcome) return *outcome;
        }
    }

private:
    struct Level {
        Ref<KsMenu> menu;
        Ref<KsWindow> window;
        Ref<MenuView> view;
    };

    // A result ends the tracking: the chosen item, or null when dismissed.
    std::optional<KsMenuItem*> handle(KsEvent* e) {
        switch (e->type()) {
            case KsMouseMoved:
            case KsLeftMouseDragged:
            case KsRightMouseDragged:
            case KsOtherMouseDragged:
                if (e->type() != KsMouseMoved) dragged_ = true;
                hover(screenPoint(e));
                return std::nullopt;
            case KsLeftMouseDown:
            case KsRightMouseDown:
            case KsOtherMouseDown: {
                DyPoint p = screenPoint(e);
                if (levelAt(p) < 0) return nullptr;
                opening_ = false;
                // A press on an arrow scrolls a row at once.
                if (hover(p)) autoscrollStep();
                return std::nullopt;
            }
            case KsLeftMouseUp:
            case KsRightMouseUp:
            case KsOtherMouseUp: {
                DyPoint p = screenPoint(e);
                bool openingRelease = std::exchange(opening_, false);
                hover(p);
                int64_t at = levelAt(p);
                if (at < 0) return std::nullopt;
                KsMenuItem* item = levels_[size_t(at)].view->highlightedItem();
                // The release of the opening click chooses only after the pointer was dragged.
                if (openingRelease && !dragged_) return std::nullopt;
                if (choosable(item) && !item->submenu()) return item;
                return std::nullopt;
            }
            case KsFlagsChanged: {
                bool option = (e->modifierFlags() & KsAlternateKeyMask) != 0;
                if (option != option_) {
                    option_ = option;
                    for (Level& level : levels_) level.view->setItems(shownItems(level.menu.get(), option_));
                }
                return std::nullopt;
            }
            case KsKeyDown: return key(e);
            case KsScrollWheel: {
                DyPoint p = screenPoint(e);
                int64_t at = levelAt(p);
                if (at < 0) return std::nullopt;
                levels_[size_t(at)].view->scrollBy(-e->deltaY() * 3 * kItemHeight);
                hover(p);
                return std::nullopt;
            }
            default: return std::nullopt;
        }
    }

    std::optional<KsMenuItem*> key(KsEvent* e) {
        MenuView* view = levels_.back().view.get();
        switch (e->keyCode()) {
            case KsKeyCodeEscape: return nullptr;
            case KsKeyCodeDownArrow: step(view, +1); return std::nullopt;
            case KsKeyCodeUpArrow: step(view, -1); return std::nullopt;
            case KsKeyCodeRightArrow:
                if (KsMenuItem* item = view->highlightedItem(); choosable(item) && item->submenu()) openSubmenu(true);
                return std::nullopt;
            case KsKeyCodeLeftArrow:
                if (levels_.size() > 1) closeDeepest();
                return std::nullopt;
            case KsKeyCodeReturn:
            case KsKeyCodeSpace:
            case 76: {  // the keypad's Enter
                KsMenuItem* item = view->highlightedItem();
                if (!choosable(item)) return std::nullopt;
                if (!item->submenu()) return item;
                openSubmenu(true);
                return std::nullopt;
            }
            default: break;
        }
        // A letter jumps to the next item whose title starts with it.
        const std::u16string& chars = e->charactersIgnoringModifiers();
        if (chars.size() == 1 && chars[0] < 0x80 && std::isalnum(int(chars[0]))) {
            int wanted = std::tolower(int(chars[0]));
            const auto& items = view->items();
            for (size_t k = 1; k <= items.size(); ++k) {
                size_t i = size_t(view->highlighted() + int64_t(k)) % items.size();
                const std::string& title = items[i]->title();
                if (choosable(items[i]) && !title.empty() && std::tolower((unsigned char)title[0]) == wanted) {
                    highlight(levels_.size() - 1, int64_t(i), false);
                    view->scrollRowToVisible(int64_t(i));
                    break;
                }
            }
        }
        return std::nullopt;
    }

    DyPoint screenPoint(KsEvent* e) const {
        return e->window() ? e->window()->convertBaseToScreen(e->locationInWindow()) : app_->mouseLocation();
    }

    // The deepest open menu whose window holds the point, -1 for none.
    int64_t levelAt(DyPoint p) const {
        for (size_t i = levels_.size(); i-- > 0;)
            if (DyRectContainsPoint(levels_[i].window->frame(), p)) return int64_t(i);
        return -1;
    }

    // Highlights what lies under the point; true when it is a scroll arrow, which then scrolls its
    // menu (autoscroll_).
    bool hover(DyPoint p) {
        autoscroll_ = std::nullopt;
        int64_t at = levelAt(p);
        if (at < 0) {
            // Off the menus: the deepest one lets go of its highlight; the parents keep theirs, as
            // they lead to the open submenus.
            levels_.back().view->setHighlighted(-1);
            return false;
        }
        Level& level = levels_[size_t(at)];
        DyPoint local = level.view->convertPointFromView(level.window->convertScreenToBase(p), nullptr);
        if (int direction = level.view->arrowAt(local)) {
            // An arrow is no item: nothing is chosen on it.
            while (levels_.size() > size_t(at) + 1) closeDeepest();
            level.view->setHighlighted(-1);
            autoscroll_ = Autoscroll{size_t(at), direction, p};
            return true;
        }
        int64_t row = level.view->rowAt(local);
        if (row < 0 || !choosable(level.view->items()[size_t(row)])) row = -1;
        highlight(size_t(at), row, true);
        return false;
    }

    // One row of the menu under the pointer's arrow; the highlight follows what comes under it.
    void autoscrollStep() {
        if (!autoscroll_ || autoscroll_->level >= levels_.size()) return autoscroll_.reset();
        Autoscroll scroll = *autoscroll_;
        Level& level = levels_[scroll.level];
        while (levels_.size() > scroll.level + 1) closeDeepest();
        level.view->setHighlighted(-1);
        level.view->scrollBy(scroll.direction * kItemHeight);
        // At the end the arrow goes; the pointer then rests on a row.
        hover(scroll.point);
    }

    // Highlights `row` of a level, closing the submenus below it and opening the row's own.
    void highlight(size_t level, int64_t row, bool openSub) {
        bool same = levels_[level].view->highlighted() == row;
        if (same && levels_.size() > level + 1) return;
        while (levels_.size() > level + 1) closeDeepest();
        levels_[level].view->setHighlighted(row);
        KsMenuItem* item = levels_[level].view->highlightedItem();
        if (openSub && choosable(item) && item->submenu()) openSubmenu(false);
    }

    void step(MenuView* view, int direction) {
        const auto& items = view->items();
        int64_t n = int64_t(items.size());
        int64_t i = view->highlighted();
        if (i < 0) i = direction > 0 ? -1 : n;
        for (i += direction; i >= 0 && i < n; i += direction) {
            if (choosable(items[size_t(i)])) {
                highlight(levels_.size() - 1, i, false);
                view->scrollRowToVisible(i);
                return;
            }
        }
    }

    // Opens the highlighted item's submenu of the deepest level, beside its row.
    void openSubmenu(bool highlightFirst) {
        Level& parent = levels_.back();
        int64_t row = parent.view->highlighted();
        KsMenuItem* item = parent.view->highlightedItem();
        if (!item || !item->submenu()) return;
        DyRect rowBase = parent.view->convertRectToView(parent.view->rowRect(size_t(row)), nullptr);
        DyPoint origin = parent.window->convertBaseToScreen(rowBase.origin);
        DyRect anchor{{parent.window->frame().origin.x + parent.window->frame().size.width - 2, origin.y},
                      {0, rowBase.size.height}};
        open(item->submenu(), anchor, true);
        if (highlightFirst) step(levels_.back().view.get(), +1);
    }

    // A window for `menu`: under `anchor` (a pop-up button or a point), or for a submenu with its
    // first item level with the anchor row, kept on the screen.
    void open(KsMenu* menu, DyRect anchor, bool submenu) {
        std::vector<KsMenuItem*> items = shownItems(menu, option_);
        DySize size = MenuView::sizeFor(items, fontSize_);
        if (!submenu) size.width = std::max(size.width, anchor.size.width);
        DyRect frame{{anchor.origin.x, anchor.origin.y - size.height}, size};
        if (submenu) frame.origin.y = anchor.origin.y + anchor.size.height + kPadding - size.height;
        KsScreen* screen = KsScreen::mainScreen();
        for (const Ref<KsScreen>& s : app_->screens())
            if (DyRectContainsPoint(s->frame(), anchor.origin)) screen = s.get();
        if (screen) {
            DyRect area = screen->visibleFrame();
            // Taller than the screen: as tall as it, scrolling between its arrows.
            frame.size.height = std::min(frame.size.height, area.size.height);
            if (frame.origin.y < area.origin.y) {
                // No room below: above the anchor, or as low as the screen lets it be.
                double above = anchor.origin.y + anchor.size.height;
                frame.origin.y =
                    !submenu && above + frame.size.height <= area.origin.y + area.size.height ? above : area.origin.y;
            }
            if (frame.origin.x + size.width > area.origin.x + area.size.width)
                frame.origin.x = submenu && !levels_.empty() ? levels_.back().window->frame().origin.x - size.width + 2
                                                             : area.origin.x + area.size.width - size.width;
            frame.origin.x = std::max(frame.origin.x, area.origin.x);
        }
        Level level{Ref<KsMenu>(menu), KsWindow::make(frame, KsBorderlessWindowMask), nullptr};
        level.window->setLevel(KsPopUpMenuWindowLevel);
        level.window->setReleasedWhenClosed(false);
        level.view = makeRef<MenuView>(DyRect{{0, 0}, frame.size}, std::move(items), fontSize_);
        level.window->setContentView(level.view.get());
        level.window->orderFront();
        levels_.push_back(std::move(level));
    }

    void closeDeepest() {
        Level level = std::move(levels_.back());
        levels_.pop_back();
        level.window->close();
    }

    Ref<KsApplication> app_;
    Ref<KsMenu> root_;
    DyRect anchor_{};
    double fontSize_ = 13;
    std::vector<Level> levels_;
    bool option_ = false;
    bool opening_ = false;
    bool dragged_ = false;
    bool grabbed_ = false;
    struct Autoscroll {
        size_t level;
        int direction;  // -1 up, +1 down
        DyPoint point;  // on the screen
    };
    std::optional<Autoscroll> autoscroll_;
};

}  // namespace

KsMenuItem* KsMenu::trackWithEvents(KsMenu* menu, KsEvent* event, KsView* view) {
    if (!menu || menu->numberOfItems() == 0) return nullptr;
    Tracking tracking(menu, event, view);
    return tracking.run();
}
