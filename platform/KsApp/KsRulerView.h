#pragma once
// Ruler views: a strip a scroll view shows beside its clip view (a vertical ruler at its left), as
// thick as the ruler asks, redrawn when the document scrolls. The base draws a plain background;
// subclasses draw their own marks, reading the client view's visible rectangle.

#include "platform/KsApp/KsView.h"

class KsScrollView;

enum KsRulerOrientation : uint64_t { KsHorizontalRuler = 0, KsVerticalRuler = 1 };

class KsRulerView : public KsView {
    KS_DECLARE_CLASS(KsRulerView)
public:
    KsRulerView(KsScrollView* scrollView = nullptr, KsRulerOrientation orientation = KsVerticalRuler);
    static Ref<KsRulerView> make(KsScrollView* scrollView, KsRulerOrientation orientation) {
        return makeRef<KsRulerView>(scrollView, orientation);
    }

    // The scroll view showing the ruler (not retained; the scroll view sets it).
    KsScrollView* scrollView() const { return scrollView_; }
    void setScrollView(KsScrollView* scrollView) { scrollView_ = scrollView; }
    KsRulerOrientation orientation() const { return orientation_; }
    // The thickness asked for; setting it lays the scroll view out again.
    double ruleThickness() const { return thickness_; }
    void setRuleThickness(double thickness);
    // The thickness the scroll view gives the ruler; the rule thickness unless a subclass knows better.
    virtual double requiredThickness() const { return thickness_; }
    // The view the ruler measures (not retained).
    KsView* clientView() const { return client_; }
    void setClientView(KsView* view) { client_ = view; }

    bool isFlipped() const override { return true; }
    void drawRect(DyRect dirty) override;

protected:
    ~KsRulerView() override;

private:
    KsScrollView* scrollView_;
    KsRulerOrientation orientation_;
    KsView* client_ = nullptr;
    double thickness_ = 16;
};
