#pragma once
// Split views: subviews side by side (vertical dividers) or stacked (horizontal ones), parted by
// dividers the user drags. The delegate bounds each divider's position and may let a double click
// on a divider collapse the subview after it; another double click brings it back at its size.

#include <vector>

#include "platform/KsApp/KsView.h"

class KsSplitView;

class KsSplitViewDelegate {
public:
    virtual ~KsSplitViewDelegate();
    // The least and the greatest position divider `index` may take; the proposal by default.
    virtual double constrainMinCoordinate(KsSplitView*, double proposed, int64_t /*index*/) { return proposed; }
    virtual double constrainMaxCoordinate(KsSplitView*, double proposed, int64_t /*index*/) { return proposed; }
    // Whether a double click on divider `index` collapses `subview` (the one after the divider).
    virtual bool shouldCollapseSubviewForDoubleClickOnDivider(KsSplitView*, KsView* /*subview*/, int64_t /*index*/) {
        return false;
    }
};

class KsSplitView : public KsView {
    KS_DECLARE_CLASS(KsSplitView)
public:
    explicit KsSplitView(DyRect frame = DyRect{});
    static Ref<KsSplitView> make(DyRect frame) { return makeRef<KsSplitView>(frame); }

    // Not retained.
    void setDelegate(KsSplitViewDelegate* delegate) { delegate_ = delegate; }
    // Vertical dividers: the subviews run left to right. Horizontal ones: top to bottom.
    bool isVertical() const { return vertical_; }
    void setVertical(bool vertical);
    double dividerThickness() const { return 9; }
    // Shares the length among the subviews in proportion to their present sizes (equally when
    // they have none), collapsed ones keeping none.
    void adjustSubviews();
    // Where divider `index` starts along the split axis; -1 for no such divider.
    double positionOfDivider(int64_t index) const;
    // Moves divider `index` within the delegate's bounds and the two subviews it parts; the
    // subviews beside it take up the difference.
    void setPositionOfDivider(double position, int64_t index);
    DyRect dividerRect(int64_t index) const;
    // The divider under a point of this view, -1 for none.
    int64_t dividerAtPoint(DyPoint point) const;
    bool isSubviewCollapsed(const KsView* subview) const;

    bool isFlipped() const override { return true; }
    // A press on a divider drags it until the button is released; a double click may collapse or
    // bring back the subview after it.
    void mouseDown(KsEvent* event) override;
    void resizeSubviewsWithOldSize(DySize oldSize) override;
    void drawRect(DyRect dirty) override;

protected:
    ~KsSplitView() override;

private:
    double start(const KsView* v) const { return vertical_ ? v->frame().origin.x : v->frame().origin.y; }
    double length(const KsView* v) const { return vertical_ ? v->frame().size.width : v->frame().size.height; }
    double axisLength() const { return vertical_ ? bounds().size.width : bounds().size.height; }
    void place(KsView* v, double at, double length);
    void toggleCollapse(int64_t index);
    bool vertical_ = true;
    KsSplitViewDelegate* delegate_ = nullptr;
    struct Collapsed {
        const KsView* view;
        double length;  // its length before it collapsed
    };
    std::vector<Collapsed> collapsed_;
};
