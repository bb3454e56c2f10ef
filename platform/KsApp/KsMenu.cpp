/*
 * Keeps menus and their items linked, and carries a choice from a pop-up to whoever performs its
 * action. Menus own their items and items own their submenus, while the links back up are raw
 * pointers that each change or destructor here must clear. A pop-up asks the installed tracker, or
 * else the event tracker, for an item, then hands an enabled choice to performActionForItem. The
 * tracker is shared by all menus and guarded by a mutex; the pop-up count is atomic.
 */
#include "platform/KsApp/KsMenu.h"

#include <algorithm>
#include <mutex>

#include "platform/Ks/core/KsException.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsWindow.h"

KS_DEFINE_CLASS(KsMenuItem, KsObject, nullptr)
KS_DEFINE_CLASS(KsMenu, KsObject, nullptr)

namespace {
std::mutex gTrackerMutex;
KsMenu::Tracker& tracker() {
    // Allocated on first use and never freed, so it stays usable while other static objects are
    // destroyed.
    static auto* t = new KsMenu::Tracker();
    return *t;
}
std::atomic<uint64_t> gPopUps{0};
}  // namespace

KsMenuItem::KsMenuItem(std::string title, std::string action, std::string keyEquivalent)
    : title_(std::move(title)), action_(std::move(action)), keyEquivalent_(std::move(keyEquivalent)) {}

KsMenuItem::~KsMenuItem() {
    // Someone else may still hold the submenu, whose raw pointer would then name a destroyed item.
    if (submenu_) submenu_->supermenuItem_ = nullptr;
}

Ref<KsMenuItem> KsMenuItem::separatorItem() {
    auto item = makeRef<KsMenuItem>();
    item->separator_ = true;
    item->enabled_ = false;
    return item;
}

void KsMenuItem::setSubmenu(Ref<KsMenu> menu) {
    // The old submenu is unlinked before the assignment, which may release its last reference.
    // Setting the same menu again clears the link and then restores it.
    if (submenu_) submenu_->supermenuItem_ = nullptr;
    submenu_ = std::move(menu);
    if (submenu_) submenu_->supermenuItem_ = this;
}

KsMenu::KsMenu(std::string title) : title_(std::move(title)) {}

KsMenu::~KsMenu() {
    // Items held elsewhere can outlive the menu; with a null link they can be inserted into
    // another one.
    for (auto& item : items_) item->menu_ = nullptr;
}

void KsMenu::addItem(Ref<KsMenuItem> item) { insertItem(std::move(item), items_.size()); }

KsMenuItem* KsMenu::addItemWithTitle(std::string title, std::string action, std::string keyEquivalent) {
    auto item = makeRef<KsMenuItem>(std::move(title), std::move(action), std::move(keyEquivalent));
    KsMenuItem* raw = item.get();
    addItem(std::move(item));
    return raw;
}

void KsMenu::insertItem(Ref<KsMenuItem> item, size_t index) {
    // All checks run before anything changes, so a raise leaves both menu and item as they were.
    // An index equal to the item count is valid and appends.
    if (!item) KsException::raise(KsInvalidArgumentException, "cannot insert a null menu item");
    if (index > items_.size())
        KsException::raise(KsInvalidArgumentException, "index %zu is beyond the menu's %zu items", index,
                           items_.size());
    if (item->menu_)
        KsException::raise(KsInvalidArgumentException, "the item \"%s\" is already in a menu", item->title().c_str());
    item->menu_ = this;
    items_.insert(items_.begin() + static_cast<ptrdiff_t>(index), std::move(item));
}

void KsMenu::removeItemAtIndex(size_t index) {
    if (index >= items_.size())
        KsException::raise(KsInvalidArgumentException, "index %zu is beyond the menu's %zu items", index,
                           items_.size());
    // Cleared before the erase, which may destroy the item.
    items_[index]->menu_ = nullptr;
    items_.erase(items_.begin() + static_cast<ptrdiff_t>(index));
}

void KsMenu::removeAllItems() {
    for (auto& item : items_) item->menu_ = nullptr;
    items_.clear();
}

int64_t KsMenu::indexOfItem(const KsMenuItem* item) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].get() == item) return static_cast<int64_t>(i);
    return -1;
}

int64_t KsMenu::indexOfItemWithTag(int64_t tag) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i]->tag() == tag) return static_cast<int64_t>(i);
    return -1;
}

KsMenuItem* KsMenu::itemWithTag(int64_t tag) const {
    int64_t i = indexOfItemWithTag(tag);
    return i < 0 ? nullptr : items_[static_cast<size_t>(i)].get();
}

KsMenuItem* KsMenu::itemWithTitle(const std::string& title) const {
    for (const auto& item : items_)
        if (item->title() == title) return item.get();
    return nullptr;
}

bool KsMenu::performActionForItem(KsMenuItem* item) {
    if (!item || item->action().empty()) return false;
    // A responder target has the final say: if it answers false, the responder chain is not tried.
    if (auto* target = dynamic_cast<KsResponder*>(item->target())) return target->performAction(item->action(), item);
    // A target that is no responder cannot perform the action, and the chain is still not tried.
    if (item->target()) return false;
    KsApplication* app = KsApplication::shared();
    KsWindow* key = app->keyWindow();
    KsResponder* first = key ? key->firstResponder() : nullptr;
    if (first && first->tryToPerform(item->action(), item)) return true;
    // Reached when there is no key window, no first responder, or the first responder's attempt
    // fails.
    return app->tryToPerform(item->action(), item);
}

void KsMenu::setTracker(Tracker t) {
    std::lock_guard<std::mutex> lock(gTrackerMutex);
    tracker() = std::move(t);
}

uint64_t KsMenu::popUpCount() { return gPopUps.load(); }

KsMenuItem* KsMenu::popUpContextMenu(KsMenu* menu, KsEvent* event, KsView* view) {
    if (!menu) return nullptr;
    // Counted before the choice, so dismissed menus count too.
    ++gPopUps;
    Tracker t;
    {
        std::lock_guard<std::mutex> lock(gTrackerMutex);
        // Copied under the lock and called after its release, so a tracker may itself call
        // setTracker or pop up another menu without deadlock.
        t = tracker();
    }
    // Keeps the menu alive while the chosen action runs, as the action may replace it.
    Ref<KsMenu> keep(menu);
    KsMenuItem* chosen = t                                       ? t(menu, event, view)
                         : KsApplication::shared()->isHeadless() ? nullptr
                                                                 : trackWithEvents(menu, event, view);
    // Applies to an installed tracker's answer as well: a disabled item or a separator counts as a
    // dismissal.
    if (!chosen || !chosen->isEnabled() || chosen->isSeparatorItem()) return nullptr;
    // The action may remove the item from its menu, so a reference is held while it runs.
    Ref<KsMenuItem> keepItem(chosen);
    performActionForItem(chosen);
    return chosen;
}
