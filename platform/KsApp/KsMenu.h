#pragma once
// Menus: items with a title, an action sent to a target (or up the responder chain when there is
// none), a tag, a represented object, an on/off state, enabling, a submenu, separators and
// alternates shown with the Option key. A menu pops up for an event over a view; the choice is
// made by the menu tracker. An installed tracker (a scripted answer in tests) always decides;
// without one, a backend that shows windows tracks the menu with events in a window of its own,
// and headless the menu is dismissed, so no run ever waits for a person.

#include <functional>
#include <string>
#include <vector>

#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/core/KsValue.h"
#include "platform/KsApp/KsEvent.h"

class KsMenu;
class KsView;

enum KsControlStateValue : int {
    KsMixedState = -1,
    KsOffState = 0,
    KsOnState = 1,
};

class KsMenuItem : public KsObject {
    KS_DECLARE_CLASS(KsMenuItem)
public:
    KsMenuItem(std::string title = {}, std::string action = {}, std::string keyEquivalent = {});
    static Ref<KsMenuItem> separatorItem();

    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }
    const std::string& action() const { return action_; }
    void setAction(std::string action) { action_ = std::move(action); }
    // Not retained; null sends the action up the responder chain.
    KsObject* target() const { return target_; }
    void setTarget(KsObject* target) { target_ = target; }
    const std::string& keyEquivalent() const { return keyEquivalent_; }
    int64_t tag() const { return tag_; }
    void setTag(int64_t tag) { tag_ = tag; }
    const KsValue& representedObject() const { return represented_; }
    void setRepresentedObject(KsValue value) { represented_ = std::move(value); }
    int state() const { return state_; }
    void setState(int state) { state_ = state; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool on) { enabled_ = on; }
    bool isSeparatorItem() const { return separator_; }
    KsMenu* submenu() const { return submenu_.get(); }
    void setSubmenu(Ref<KsMenu> menu);
    bool isAlternate() const { return alternate_; }
    void setAlternate(bool on) { alternate_ = on; }
    uint64_t keyEquivalentModifierMask() const { return modifierMask_; }
    void setKeyEquivalentModifierMask(uint64_t mask) { modifierMask_ = mask; }
    KsMenu* menu() const { return menu_; }

protected:
    ~KsMenuItem() override;

private:
    friend class KsMenu;
    std::string title_;
    std::string action_;
    std::string keyEquivalent_;
    KsObject* target_ = nullptr;
    int64_t tag_ = 0;
    KsValue represented_;
    int state_ = KsOffState;
    bool enabled_ = true;
    bool separator_ = false;
    bool alternate_ = false;
    uint64_t modifierMask_ = 0;
    Ref<KsMenu> submenu_;
    KsMenu* menu_ = nullptr;
};

class KsMenu : public KsObject {
    KS_DECLARE_CLASS(KsMenu)
public:
    explicit KsMenu(std::string title = {});

    const std::string& title() const { return title_; }
    const std::vector<Ref<KsMenuItem>>& items() const { return items_; }
    size_t numberOfItems() const { return items_.size(); }
    KsMenuItem* itemAtIndex(size_t index) const { return index < items_.size() ? items_[index].get() : nullptr; }
    void addItem(Ref<KsMenuItem> item);
    KsMenuItem* addItemWithTitle(std::string title, std::string action = {}, std::string keyEquivalent = {});
    // Raises KsInvalidArgumentException for an index past the end or an item already in a menu.
    void insertItem(Ref<KsMenuItem> item, size_t index);
    void removeItemAtIndex(size_t index);
    void removeAllItems();
    // -1 when absent.
    int64_t indexOfItem(const KsMenuItem* item) const;
    int64_t indexOfItemWithTag(int64_t tag) const;
    KsMenuItem* itemWithTag(int64_t tag) const;
    KsMenuItem* itemWithTitle(const std::string& title) const;
    bool autoenablesItems() const { return autoenables_; }
    void setAutoenablesItems(bool on) { autoenables_ = on; }
    // The supermenu's item that holds this menu, or null.
    KsMenuItem* supermenuItem() const { return supermenuItem_; }

    // Sends the item's action: to its target through performAction when it has one, else along
    // the responder chain from the key window's first responder. True when someone performed it.
    static bool performActionForItem(KsMenuItem* item);

    // The installed tracker chooses an item of a menu popped up (or dismisses it: null); an empty
    // one leaves the choice to the event tracker, or to no one headless. Pop-ups are counted.
    using Tracker = std::function<KsMenuItem*(KsMenu* menu, KsEvent* event, KsView* view)>;
    static void setTracker(Tracker tracker);
    static uint64_t popUpCount();
    // Pops the menu up for `event` over `view`, lets the tracker choose, sends the chosen item's
    // action and answers the item (null when dismissed or disabled).
    static KsMenuItem* popUpContextMenu(KsMenu* menu, KsEvent* event, KsView* view);
    // The event tracker: the menu is drawn in a borderless window above the others (below a pop-up
    // button, else at the event's location) and follows the events the application reads while it
    // holds the pointer and keyboard. The item under the pointer is highlighted and opens its
    // submenu; Up and Down move the highlight, Right and Left open and close submenus, Return or
    // Space choose, a typed letter jumps to an item, Escape or a click outside dismisses (null).
    // A menu taller than the screen is cut to it and scrolls with the wheel and with the keys.
    // The release of the click that opened the menu chooses only after a drag onto an item.
    static KsMenuItem* trackWithEvents(KsMenu* menu, KsEvent* event, KsView* view);

protected:
    ~KsMenu() override;

private:
    friend class KsMenuItem;
    std::string title_;
    std::vector<Ref<KsMenuItem>> items_;
    bool autoenables_ = true;
    KsMenuItem* supermenuItem_ = nullptr;
};
