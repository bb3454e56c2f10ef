/*
 * Draws an interpolation curve in unit coordinates and edits its control points by mouse, keys and
 * two text fields. Edits go through the patch's own methods, after which updateControls refills
 * the fields and redisplay requests a redraw, so the view keeps no copy of the curve. Its own
 * editing state is the selected index, with -1 for none. Changing the patch also renews the
 * notification observer, so a curve choice made elsewhere redraws the graph.
 */
#include "editor/VXInterpolationView.h"

#include <cmath>

#include "graph/GFNode.h"
#include "patches/values/time/VXInterpolation.h"
#include "platform/Dy/DyPath.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsEvent.h"
#include "platform/KsApp/KsWindow.h"

KS_DEFINE_CLASS(VXInterpolationView, KsView, nullptr)

namespace {

constexpr uint64_t kDragMask = KsEventMaskFromType(KsLeftMouseDragged) | KsEventMaskFromType(KsLeftMouseUp);
constexpr KsRGBA kFocusColor{0.23, 0.51, 0.85, 1};
constexpr KsRGBA kLightGray{2.0 / 3, 2.0 / 3, 2.0 / 3, 1};

void beep() { KsApplication::shared()->beep(); }

}  // namespace

// With unit bounds, a converted mouse point already is a time and a value: in a 200 by 200 frame,
// a press 50 pixels across and 100 up gives (0.25, 0.5).
VXInterpolationView::VXInterpolationView(DyRect frame) : KsView(frame) { setBounds(DyRectMake(0, 0, 1, 1)); }

// The observer's closure captures this view by plain pointer, so it must be gone before the view
// is.
VXInterpolationView::~VXInterpolationView() { KsNotificationCenter::defaultCenter().removeObserver(this); }

bool VXInterpolationView::customCurveActive() const {
    return spline_ && spline_->valueForStateKey("customInterpolation").boolValue();
}

bool VXInterpolationView::isFocused() const {
    return customCurveActive() && window() && window()->firstResponder() == this;
}

void VXInterpolationView::redisplay() { setNeedsDisplay(true); }

// Setting the same patch again returns early and keeps the selection. Otherwise the old observer
// is removed before a new one is added, so there is at most one, and the selection is dropped
// because an index means nothing in another curve.
void VXInterpolationView::setPatch(VXInterpolation* patch) {
    if (patch == spline_.get()) return;
    KsNotificationCenter& center = KsNotificationCenter::defaultCenter();
    center.removeObserver(this, std::string(GFStateDidChangeNotification));
    spline_ = Ref<VXInterpolation>(patch);
    selectedIndex_ = -1;
    updateControls();
    redisplay();
    if (patch)
        center.addObserver(this, std::string(GFStateDidChangeNotification), nullptr, [this](const KsNotification& n) {
            // Only the curve-choice port of the patch shown changes the drawing.
            auto* port = dynamic_cast<VXInterpolationPort*>(n.object());
            // The observer is registered for any sender, so the filtering happens here. The class
            // is compared exactly, which leaves out ports of a subclass.
            if (port && port->ksClass() == VXInterpolationPort::staticClass() && spline_ &&
                port->node() == spline_.get())
                redisplay();
        });
}

bool VXInterpolationView::becomeFirstResponder() {
    // Focus changes the ink colour, so gaining or losing it needs a redraw.
    redisplay();
    return true;
}

bool VXInterpolationView::resignFirstResponder() {
    redisplay();
    return true;
}

// Brings the selection and both fields in line with the patch. With four points, index 0 or 3
// enables only the value field, because an end point's time is fixed here, while 1 or 2 enables
// both. Without a selection both are emptied and disabled.
void VXInterpolationView::updateControls() {
    if (!customCurveActive()) selectedIndex_ = -1;
    // A selection survives the line above only while the custom curve is on, which implies a
    // patch, so spline_ is not null when its count is read.
    const bool selected = selectedIndex_ >= 0 && size_t(selectedIndex_) < spline_->controlPointsCount();
    if (selected) {
        const size_t i = size_t(selectedIndex_);
        if (timeField) {
            timeField->setDoubleValue(spline_->timeForControlPoint(i));
            timeField->setEnabled(innerPointSelected());
        }
        if (valueField) {
            valueField->setDoubleValue(spline_->valueForControlPoint(i));
            valueField->setEnabled(true);
        }
        return;
    }
    for (KsTextField* f : {timeField.get(), valueField.get()})
        if (f) {
            f->setStringValue("");
            f->setEnabled(false);
        }
}

bool VXInterpolationView::innerPointSelected() const {
    return spline_ && selectedIndex_ > 0 && size_t(selectedIndex_) + 1 < spline_->controlPointsCount();
}

// Both coordinates are read first, so editing one field passes the other on unrounded. When the
// patch refuses the edit, updateControls puts the stored number back in the field.
void VXInterpolationView::updateControlPoint(KsObject* sender) {
    if (selectedIndex_ < 0 || !spline_) return;
    const size_t i = size_t(selectedIndex_);
    const double t = spline_->timeForControlPoint(i), v = spline_->valueForControlPoint(i);
    bool accepted = true;
    if (sender && sender == timeField.get())
        accepted = spline_->setControlPoint(i, timeField->doubleValue(), v);
    else if (sender && sender == valueField.get())
        accepted = spline_->setControlPoint(i, t, valueField->doubleValue());
    if (!accepted) beep();
    updateControls();
    redisplay();
}

void VXInterpolationView::mouseDown(KsEvent* event) {
    if (!event) return;
    DyPoint p = convertPointFromView(event->locationInWindow(), nullptr);
    if (!customCurveActive()) {
        beep();
        return;
    }
    // The 0.03 is in unit coordinates, which is 6 pixels on a graph 200 wide.
    selectedIndex_ = spline_->nearestControlPoint(p.x, p.y, 0.03);
    if (selectedIndex_ < 0) {
        // A press that hits no point tries to add one there. The new point becomes the selection,
        // so the same press can go on to drag it.
        const uint64_t added = spline_->addControlPointAtTime(p.x, p.y);
        if (added == VXInterpolation::kNoPoint) {
            beep();
            return;
        }
        selectedIndex_ = int64_t(added);
    }
    updateControls();
    redisplay();
    // This loop takes the drag events itself, so mouseDown returns only when the button is
    // released or no event arrives.
    for (;;) {
        Ref<KsEvent> e = KsApplication::shared()->nextEventMatchingMask(kDragMask, KsRunLoopDistantFuture,
                                                                        KsEventTrackingRunLoopMode, true);
        if (!e || e->type() == KsLeftMouseUp) break;
        p = convertPointFromView(e->locationInWindow(), nullptr);
        // The index is checked on each pass, as the count may have changed while waiting for the
        // event. A refused position makes no sound during a drag, unlike one typed in a field.
        if (selectedIndex_ >= 0 && size_t(selectedIndex_) < spline_->controlPointsCount())
            spline_->setControlPoint(size_t(selectedIndex_), p.x, p.y);
        updateControls();
        redisplay();
    }
}

void VXInterpolationView::keyDown(KsEvent* event) {
    // Tab is no command here: it moves the keyboard focus on.
    if (event && event->keyCode() == KsKeyCodeTab) {
        KsView* next = nextKeyView();
        // The cast gives both branches a common type, since a view and a window are different
        // classes.
        if (window()) window()->makeFirstResponder(next ? static_cast<KsResponder*>(next) : window());
        return;
    }
    interpretKeyEvents(event);
}

// Key commands take the same route as actions sent by menus and fields; what performAction does
// not know goes to the base class.
void VXInterpolationView::doCommandBySelector(const std::string& selector) {
    if (!performAction(selector, this)) KsView::doCommandBySelector(selector);
}

// Moves the selected point by a step in unit coordinates: 0.01 is 2 pixels on a graph 200 wide. It
// beeps when there is nothing to move.
void VXInterpolationView::nudge(double dt, double dv) {
    if (!customCurveActive() || selectedIndex_ < 0) {
        beep();
        return;
    }
    const size_t i = size_t(selectedIndex_);
    spline_->setControlPoint(i, spline_->timeForControlPoint(i) + dt, spline_->valueForControlPoint(i) + dv);
    updateControls();
    redisplay();
}

void VXInterpolationView::moveLeft() { nudge(-0.01, 0); }
void VXInterpolationView::moveRight() { nudge(0.01, 0); }
void VXInterpolationView::moveUp() { nudge(0, 0.01); }
void VXInterpolationView::moveDown() { nudge(0, -0.01); }

// The first and last points cannot be deleted, so a curve of two points has none that can.
void VXInterpolationView::deleteBackward() {
    if (!customCurveActive() || !innerPointSelected()) {
        beep();
        return;
    }
    spline_->removeControlPoint(size_t(selectedIndex_));
    // After the removal the old index would name the following point, so the selection is cleared
    // before the fields are refilled.
    selectedIndex_ = -1;
    updateControls();
    redisplay();
}

bool VXInterpolationView::validateMenuItem(const std::string& action) const {
    return action == "delete:" && customCurveActive() && innerPointSelected();
}

bool VXInterpolationView::performAction(const std::string& selector, KsObject* sender) {
    if (selector == "moveLeft:") return moveLeft(), true;
    if (selector == "moveRight:") return moveRight(), true;
    if (selector == "moveUp:") return moveUp(), true;
    if (selector == "moveDown:") return moveDown(), true;
    if (selector == "deleteBackward:" || selector == "delete:") return deleteBackward(), true;
    if (selector == "updateControlPoint:") return updateControlPoint(sender), true;
    // Answering true without doing anything marks these commands as handled and keeps them from
    // the base class.
    if (selector == "cut:" || selector == "copy:" || selector == "paste:" || selector == "selectAll:" ||
        selector == "duplicate:")
        return true;
    return KsView::performAction(selector, sender);
}

void VXInterpolationView::drawRect(DyRect dirty) {
    DyContext* c = currentContext();
    if (!c) return;
    const double w = frame().size.width, h = frame().size.height;
    // Written as negated comparisons so that a NaN size is rejected too; the scaling below divides
    // by both.
    if (!(w > 0) || !(h > 0)) return;
    DyContextSetRGBFillColor(c, 1, 1, 1, 1);
    DyContextFillRect(c, dirty);

    // The grid, in pixels.
    DyContextSaveGState(c);
    DyContextSetShouldAntialias(c, false);
    // Cancels the unit bounds so that one unit is one pixel until the state is restored; the curve
    // after it needs unit coordinates again.
    DyContextScaleCTM(c, 1 / w, 1 / h);
    DyContextSetRGBStrokeColor(c, 0.5, 0.5, 0.5, 0.42);
    DyContextSetLineWidth(c, 1);
    Ref<DyPath> grid = DyPathCreateMutable();
    // For a width of 200 the lines fall at 20, 40 and so on to 180. The tenth would be at 200,
    // which is not below the width, so the edge is left to the frame.
    for (int i = 1; double(i) * w / 10 < w; ++i) {
        const double x = double(i) * w / 10;
        DyPathMoveToPoint(grid.get(), nullptr, x + 0.5, 0.5);
        DyPathAddLineToPoint(grid.get(), nullptr, x + 0.5, h + 0.5);
    }
    for (int i = 1; double(i) * h / 10 < h; ++i) {
        const double y = std::round(double(i) * h / 10);
        DyPathMoveToPoint(grid.get(), nullptr, 0.5, y + 0.5);
        DyPathAddLineToPoint(grid.get(), nullptr, w + 0.5, y + 0.5);
    }
    DyContextBeginPath(c);
    DyContextAddPath(c, grid.get());
    DyContextStrokePath(c);
    DyContextRestoreGState(c);

    const bool focused = isFocused();
    const KsRGBA ink = focused ? kFocusColor : kLightGray;
    if (spline_) {
        Ref<DyPath> curve = DyPathCreateMutable();
        // Dividing by 99 makes the 100 samples include both t = 0 and t = 1, so the curve reaches
        // both sides.
        for (int i = 0; i < 100; ++i) {
            const double t = double(i) / 99;
            const double v = spline_->valueAtTime(t);
            if (i == 0)
                DyPathMoveToPoint(curve.get(), nullptr, t, v);
            else
                DyPathAddLineToPoint(curve.get(), nullptr, t, v);
        }
        DyContextSetRGBStrokeColor(c, ink.r, ink.g, ink.b, ink.a);
        DyContextSetLineWidth(c, 0.01);
        DyContextBeginPath(c);
        DyContextAddPath(c, curve.get());
        DyContextStrokePath(c);
        if (customCurveActive())
            for (size_t i = 0; i < spline_->controlPointsCount(); ++i) {
                Ref<DyPath> dot = DyPathCreateMutable();
                DyPathAddArc(dot.get(), nullptr, spline_->timeForControlPoint(i), spline_->valueForControlPoint(i),
                             0.02, 0, 2 * M_PI, false);
                DyPathCloseSubpath(dot.get());
                // Only the selected dot is filled with the ink colour. The outline uses the stroke
                // colour and width still set from the curve.
                const KsRGBA fill = int64_t(i) == selectedIndex_ ? ink : KsRGBA{1, 1, 1, 1};
                DyContextSetRGBFillColor(c, fill.r, fill.g, fill.b, fill.a);
                DyContextBeginPath(c);
                DyContextAddPath(c, dot.get());
                DyContextFillPath(c);
                DyContextBeginPath(c);
                DyContextAddPath(c, dot.get());
                DyContextStrokePath(c);
            }
    }
    // The frame, in pixels.
    DyContextSaveGState(c);
    DyContextScaleCTM(c, 1 / w, 1 / h);
    DyContextSetShouldAntialias(c, false);
    DyContextSetRGBStrokeColor(c, 0.5, 0.5, 0.5, 1);
    DyContextSetLineWidth(c, 1);
    // Drawn last, over the curve. At width 200 the rectangle runs from 0.5 to 199.5, which keeps
    // the whole one-pixel line inside the view.
    DyContextStrokeRect(c, DyRectMake(0.5, 0.5, w - 1, h - 1));
    DyContextRestoreGState(c);
}
