#pragma once
// Tab views: a row of labelled tabs over a content area that shows the view of the selected tab.
// Items are selected by index, by identifier or by a click on their tab; the delegate hears of
// each change of selection.

#include <functional>
#include <string>
#include <vector>

#include "platform/KsApp/KsView.h"

class KsTabView;

struct KsTabViewItem {
    std::string identifier;
    std::string label;
    Ref<KsView> view;  // a plain view when none is given
};

class KsTabViewDelegate {
public:
    virtual ~KsTabViewDelegate();
    // Another item became the selected one (never for a selection that changes nothing).
    virtual void didSelectTabViewItem(KsTabView*, int64_t /*index*/) {}
};

class KsTabView : public KsView {
    KS_DECLARE_CLASS(KsTabView)
public:
    static constexpr double kTabHeight = 22;

    explicit KsTabView(DyRect frame = DyRect{});
    static Ref<KsTabView> make(DyRect frame) { return makeRef<KsTabView>(frame); }

    // Not retained.
    void setDelegate(KsTabViewDelegate* delegate) { delegate_ = delegate; }
    // The first item added becomes the selected one.
    void addTabViewItem(KsTabViewItem item);
    void removeTabViewItemAtIndex(int64_t index);
    int64_t numberOfTabViewItems() const { return static_cast<int64_t>(items_.size()); }
    const KsTabViewItem& tabViewItemAtIndex(int64_t index) const { return items_.at(static_cast<size_t>(index)); }
    // -1 when no item has it.
    int64_t indexOfTabViewItemWithIdentifier(const std::string& identifier) const;
    // -1 when there are no items.
    int64_t indexOfSelectedTabViewItem() const { return selected_; }
    // An index outside the items changes nothing.
    void selectTabViewItemAtIndex(int64_t index);
    void selectTabViewItemWithIdentifier(const std::string& identifier);

    // The tab of an item and the area its view fills.
    DyRect tabRectAtIndex(int64_t index) const;
    DyRect contentRect() const;
    // The item whose tab is under a point of this view, -1 for none.
    int64_t tabAtPoint(DyPoint point) const;

    bool isFlipped() const override { return true; }
    void mouseDown(KsEvent* event) override;
    void resizeSubviewsWithOldSize(DySize oldSize) override;
    void drawRect(DyRect dirty) override;

protected:
    ~KsTabView() override;

private:
    void showSelected();
    std::vector<KsTabViewItem> items_;
    int64_t selected_ = -1;
    double fontSize_ = 11;
    KsTabViewDelegate* delegate_ = nullptr;
};
