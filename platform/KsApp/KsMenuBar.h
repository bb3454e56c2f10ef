#pragma once
// A window's menu bar: a strip of menu titles along the top of its content. A press on a title
// pops its menu up below it; the menus' key equivalents are performed when a key with Control (the
// command key) reaches the window. A menu may be made anew each time it opens, so that its items'
// enabling follows the state of the moment.

#include <functional>
#include <string>
#include <vector>

#include "platform/KsApp/KsMenu.h"
#include "platform/KsApp/KsView.h"

class KsMenuBar : public KsView {
    KS_DECLARE_CLASS(KsMenuBar)
public:
    static constexpr double kHeight = 22;
    using MenuMaker = std::function<Ref<KsMenu>()>;

    explicit KsMenuBar(DyRect frame = DyRect{});
    static Ref<KsMenuBar> make(DyRect frame) { return makeRef<KsMenuBar>(frame); }

    // A menu whose items stay as they are.
    void addMenu(Ref<KsMenu> menu);
    // A menu titled `title` made by `maker` whenever it opens or a key equivalent is looked up.
    void addMenu(const std::string& title, MenuMaker maker);
    size_t numberOfMenus() const { return entries_.size(); }
    const std::string& titleOfMenu(size_t index) const { return entries_.at(index).title; }
    // The menu as it would open now (null past the end).
    Ref<KsMenu> menuAtIndex(size_t index) const;
    // The title's rectangle in the bar's coordinates.
    DyRect rectOfMenu(size_t index) const;
    void drawRect(DyRect dirty) override;
    void mouseDown(KsEvent* event) override;
    // Performs the enabled item whose key equivalent the event types with the command key and
    // exactly the modifiers the item names (an upper-case equivalent asks for Shift too), searched
    // in every menu and submenu.
    bool performKeyEquivalent(KsEvent* event) override;
    bool isOpaque() const override { return true; }
    bool acceptsFirstMouse(KsEvent*) override { return true; }

protected:
    ~KsMenuBar() override;

private:
    struct Entry {
        std::string title;
        Ref<KsMenu> menu;
        MenuMaker maker;
    };
    std::vector<Entry> entries_;
    int64_t open_ = -1;
};
