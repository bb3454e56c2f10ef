#pragma once
// The interpolation patch's curve graph: the unit square (normalised time across, value up) with
// the curve and, while the custom curve is on, its control points, which presses add, select and
// drag, arrow keys nudge and Delete removes, through the patch's own control-point edits. Two
// fields show and take the selected point's time and value.

#include <cstdint>

#include "platform/Ks/core/KsWeakRef.h"
#include "platform/KsApp/KsControl.h"

class VXInterpolation;

class VXInterpolationView : public KsView {
    KS_DECLARE_CLASS(VXInterpolationView)
public:
    // The bounds are the unit square whatever the frame.
    explicit VXInterpolationView(DyRect frame = DyRect{});

    // Outlets.
    Ref<KsTextField> timeField;
    Ref<KsTextField> valueField;

    // Where Tab moves the keyboard focus (the window itself when none).
    KsView* nextKeyView() const { return nextKeyView_.lock().get(); }
    void setNextKeyView(KsView* view) { nextKeyView_ = WeakRef<KsView>(view); }
    void setPatch(VXInterpolation* patch);
    VXInterpolation* patch() const { return spline_.get(); }
    int64_t selectedIndex() const { return selectedIndex_; }
    void updateControls();
    void updateControlPoint(KsObject* sender);
    // The custom curve is on, and the view is focused when it is also its window's first responder.
    bool customCurveActive() const;
    bool isFocused() const;

    bool isOpaque() const override { return true; }
    bool acceptsFirstMouse(KsEvent*) override { return true; }
    bool acceptsFirstResponder() const override { return customCurveActive(); }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    void mouseDown(KsEvent* event) override;
    void keyDown(KsEvent* event) override;
    void doCommandBySelector(const std::string& selector) override;
    bool performAction(const std::string& selector, KsObject* sender) override;
    bool validateMenuItem(const std::string& action) const;
    void moveLeft();
    void moveRight();
    void moveUp();
    void moveDown();
    void deleteBackward();
    void drawRect(DyRect dirty) override;

protected:
    ~VXInterpolationView() override;

private:
    void nudge(double dt, double dv);
    bool innerPointSelected() const;
    void redisplay();

    Ref<VXInterpolation> spline_;
    int64_t selectedIndex_ = -1;
    WeakRef<KsView> nextKeyView_;
};
