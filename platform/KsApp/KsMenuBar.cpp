/*
 * Draws a row of menu titles, opens the menu under a press and performs key equivalents from the
 * same menus. An entry holds either a fixed menu or a maker, and menuAtIndex hides the difference
 * from both paths. Drawing and hit testing share rectOfMenu, so a title is pressed exactly where
 * it is drawn. While a menu is open, open_ holds its index for the highlight; otherwise it is -1.
 */
#include "platform/KsApp/KsMenuBar.h"

#include <cctype>

#include "platform/KsApp/KsControl.h"
#include "platform/KsApp/KsControlDrawingPrivate.h"
#include "platform/KsApp/KsEvent.h"
#include "platform/KsApp/KsWindow.h"

KS_DEFINE_CLASS(KsMenuBar, KsView, nullptr)

namespace {

constexpr double kMargin = 6, kPadding = 10, kFontSize = 13;
constexpr KsRGBA kBackground{0.96, 0.96, 0.96, 1}, kHighlight{0.2, 0.42, 0.85, 1};

// Widens each byte by itself without decoding UTF-8, which is enough for the one-byte key
// equivalents it is given.
std::u16string utf16(const std::string& s) {
    std::u16string out;
    for (unsigned char c : s) out.push_back(char16_t(c));
    return out;
}

// The modifiers besides the command key that an item's keys name, as its menu shows them.
constexpr uint64_t kExtraModifiers = KsShiftKeyMask | KsAlternateKeyMask | KsControlKeyMask;

// Searches depth first, an item's submenu before the item itself, and answers the first match even
// if it is disabled. The result is not retained, so the caller must hold the menu.
KsMenuItem* findKeyEquivalent(KsMenu* menu, const std::u16string& key, uint64_t modifiers) {
    if (!menu) return nullptr;
    for (const Ref<KsMenuItem>& item : menu->items()) {
        if (KsMenuItem* inner = findKeyEquivalent(item->submenu(), key, modifiers)) return inner;
        const std::string& k = item->keyEquivalent();
        if (k.size() != 1 || item->isSeparatorItem()) continue;
        uint64_t wants = item->keyEquivalentModifierMask() & kExtraModifiers;
        // An equivalent "S" with an empty mask wants Shift and is compared as "s", so it matches
        // Ctrl+Shift+S but not Ctrl+S.
        if (std::isupper(static_cast<unsigned char>(k[0]))) wants |= KsShiftKeyMask;
        std::string lower(1, char(std::tolower(static_cast<unsigned char>(k[0]))));
        if (wants == modifiers && utf16(lower) == key) return item.get();
    }
    return nullptr;
}

}  // namespace

KsMenuBar::KsMenuBar(DyRect frame) : KsView(frame) {}

KsMenuBar::~KsMenuBar() = default;

void KsMenuBar::addMenu(Ref<KsMenu> menu) {
    // The title is copied now; renaming the menu later does not change the bar.
    std::string title = menu ? menu->title() : std::string();
    entries_.push_back(Entry{title, std::move(menu), nullptr});
    setNeedsDisplay(true);
}

void KsMenuBar::addMenu(const std::string& title, MenuMaker maker) {
    entries_.push_back(Entry{title, nullptr, std::move(maker)});
    setNeedsDisplay(true);
}

Ref<KsMenu> KsMenuBar::menuAtIndex(size_t index) const {
    if (index >= entries_.size()) return nullptr;
    const Entry& e = entries_[index];
    // A maker runs on each call, and the returned reference may be the only one to the new menu.
    return e.maker ? e.maker() : e.menu;
}

DyRect KsMenuBar::rectOfMenu(size_t index) const {
    double x = kMargin;
    for (size_t i = 0; i < entries_.size(); ++i) {
        // Titles sit edge to edge: a first text 30 wide spans x = 6 to 56, and the next title
        // starts at 56.
        double w = ksdraw::textSize(entries_[i].title, kFontSize).width + 2 * kPadding;
        if (i == index) return DyRect{{x, 0}, {w, bounds().size.height}};
        x += w;
    }
    return DyRect{{x, 0}, {0, bounds().size.height}};
}

void KsMenuBar::drawRect(DyRect) {
    DyRect b = bounds();
    ksdraw::fillRect(b, kBackground);
    ksdraw::line({b.origin.x, b.origin.y + 0.5}, {b.origin.x + b.size.width, b.origin.y + 0.5}, {0.75, 0.75, 0.75, 1});
    for (size_t i = 0; i < entries_.size(); ++i) {
        DyRect r = rectOfMenu(i);
        bool open = open_ == int64_t(i);
        if (open) ksdraw::fillRect(r, kHighlight);
        ksdraw::text(entries_[i].title, r, kFontSize, KsTextAlignment::Center, KsLineBreakMode::Clipping,
                     open ? KsRGBA{1, 1, 1, 1} : KsRGBA{0.1, 0.1, 0.1, 1});
    }
}

void KsMenuBar::mouseDown(KsEvent* event) {
    DyPoint p = convertPointFromView(event->locationInWindow(), nullptr);
    for (size_t i = 0; i < entries_.size(); ++i) {
        DyRect r = rectOfMenu(i);
        if (!DyRectContainsPoint(r, p)) continue;
        Ref<KsMenu> menu = menuAtIndex(i);
        if (!menu) return;
        // The menu opens from the title's lower left corner.
        DyPoint corner =
            convertPointToView(DyPoint{r.origin.x, isFlipped() ? r.origin.y + r.size.height : r.origin.y}, nullptr);
        // The event tracker places the menu at the event's location, so it gets a press moved to
        // the corner. The type is kept because the tracker treats the release after an opening
        // press specially, and the window is needed to convert the point to the screen.
        Ref<KsEvent> at = KsEvent::makeMouse(event->type(), corner, event->modifierFlags(), event->clickCount());
        at->setWindow(event->window());
        // The chosen action may drop the bar, which is still used after the pop-up returns.
        Ref<KsMenuBar> keep(this);
        open_ = int64_t(i);
        setNeedsDisplay(true);
        // Draws the highlight now, as the next call does not return until the menu is done.
        if (window()) window()->displayIfNeeded();
        KsMenu::popUpContextMenu(menu.get(), at.get(), this);
        open_ = -1;
        setNeedsDisplay(true);
        return;
    }
}

bool KsMenuBar::performKeyEquivalent(KsEvent* event) {
    if (!event || event->type() != KsKeyDown || !(event->modifierFlags() & KsCommandKeyMask)) return false;
    std::u16string key = event->charactersIgnoringModifiers();
    if (key.size() != 1) return false;
    // Shift or caps lock may deliver "S", while the search compares lower-case keys; Shift itself
    // is checked through the modifiers.
    if (key[0] < 0x80) key[0] = char16_t(std::tolower(int(key[0])));
    const uint64_t modifiers = event->modifierFlags() & kExtraModifiers;
    for (size_t i = 0; i < entries_.size(); ++i) {
        // Held through the action, since a menu fresh from a maker may have no other owner.
        Ref<KsMenu> menu = menuAtIndex(i);
        KsMenuItem* item = findKeyEquivalent(menu.get(), key, modifiers);
        if (!item) continue;
        // The first match decides: when it is disabled, later menus are not searched and the key
        // stays unhandled.
        if (!item->isEnabled()) return false;
        Ref<KsMenuItem> keep(item);
        KsMenu::performActionForItem(item);
        // The key counts as handled even if nobody performed the action.
        return true;
    }
    return false;
}
