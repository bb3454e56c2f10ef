// The timeline view's state, content bounds and drawing.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "editor/VXKeyFrameEditor.h"
#include "editor/VXTimeLineEditorView.h"
#include "editor/VXTimeLineView.h"
#include "editor/model/VXTimeLine.h"
#include "graph/GFException.h"
#include "graph/GFNode.h"
#include "platform/Dy/DyPath.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"

// Holds the timeline patch on screen, measures the extent of its keyframes and paints it. Patch
// coordinates are time and value; view coordinates are those multiplied by zoomFactorX and
// zoomFactorY. setPatch subscribes to the patch's state notifications, which come back through
// _patchStateChanged as a redraw and an editor update. drawRect then runs the passes from
// background to legend, and each pass takes currentContext for itself. The drag fields,
// selectionBounds_ and the two display flags steer the overlays drawn here, while the mouse
// gesture in VXTimeLineViewEditing.cpp sets them.
KS_DEFINE_CLASS(VXTimeLineView, VXZoomView, nullptr)

namespace {

// Decades the grid-step search tries before it gives up (a factor that is 0 or not finite).
constexpr int kGridStepDecades = 40;
// Caps both the digit count and the printf precision, so the two cannot disagree.
constexpr int kMaxLabelDigits = 15;

void setFill(DyContext* c, const KsRGBA& k, double alphaScale = 1) {
    DyContextSetRGBFillColor(c, k.r, k.g, k.b, k.a * alphaScale);
}
void setStroke(DyContext* c, const KsRGBA& k, double alphaScale = 1) {
    DyContextSetRGBStrokeColor(c, k.r, k.g, k.b, k.a * alphaScale);
}

// Inverse of an affine transform. A singular matrix has none, so a determinant of 0 gives a
// default-constructed transform rather than a division by zero. The translation is solved last
// because it needs the inverted linear part: for scale 2 and tx 10, r.a is 0.5 and r.tx is -5, so
// 3 maps to 16 and back to 3.
DyAffineTransform inverted(const DyAffineTransform& t) {
    const double det = t.a * t.d - t.b * t.c;
    if (det == 0) return DyAffineTransform{};
    DyAffineTransform r{t.d / det, -t.b / det, -t.c / det, t.a / det, 0, 0};
    r.tx = -(r.a * t.tx + r.c * t.ty);
    r.ty = -(r.b * t.tx + r.d * t.ty);
    return r;
}

// A point moved to the centre of its device pixel, so that one-pixel lines stay sharp.
DyPoint snapped(DyContext* c, DyPoint p) {
    // The rounding has to happen in device space, because half a view unit is not half a pixel
    // once the context is scaled. At scale 2, x 3.2 becomes 6.4, then 6.5, and returns as 3.25.
    const DyAffineTransform ctm = DyContextGetCTM(c);
    DyPoint d = DyPointApplyAffineTransform(p, ctm);
    d.x = std::floor(d.x) + 0.5;
    d.y = std::floor(d.y) + 0.5;
    return DyPointApplyAffineTransform(d, inverted(ctm));
}

// Only appends to the context's current path and strokes nothing, so a caller can collect many
// lines and stroke them once.
void addLine(DyContext* c, DyPoint a, DyPoint b, bool snap) {
    Ref<DyPath> path = DyPathCreateMutable();
    if (snap) {
        a = snapped(c, a);
        b = snapped(c, b);
    }
    DyPathMoveToPoint(path.get(), nullptr, a.x, a.y);
    DyPathAddLineToPoint(path.get(), nullptr, b.x, b.y);
    DyContextAddPath(c, path.get());
}

// Begins a new path, which discards lines collected with addLine but not yet stroked. Finish such
// a batch before calling this.
void strokeLine(DyContext* c, DyPoint a, DyPoint b, bool snap = true) {
    DyContextBeginPath(c);
    addLine(c, a, b, snap);
    DyContextStrokePath(c);
}

void circle(DyContext* c, DyPoint p, double radius, DyPathDrawingMode mode) {
    Ref<DyPath> path = DyPathCreateMutable();
    DyPathAddArc(path.get(), nullptr, p.x, p.y, radius, 0, 2 * M_PI, false);
    DyPathCloseSubpath(path.get());
    DyContextBeginPath(c);
    DyContextAddPath(c, path.get());
    DyContextDrawPath(c, mode);
}

// Index range of grid positions start + i * step that fall in [lo, hi] (lo-side rounded down).
int64_t firstIndexAtOrAfter(double start, double step, double lo) {
    // The result is never negative, since index 0 is the start itself. Rounding down can land one
    // step before lo: start 0, step 10 and lo 25 give index 2, position 20. The loops over values
    // therefore test each position against the dirty rectangle again.
    if (lo <= start) return 0;
    return int64_t(std::floor((lo - start) / step));
}

// The multiple of step next to b on the side towards zero, because fmod keeps the sign of b. With
// step 10, 25 gives 20 and -25 gives -20. Starting on a multiple is what puts grid lines and
// labels on round values.
double gridStart(double b, double step) { return b - std::fmod(b, step); }

}  // namespace

// editorView may be null; _patchStateChanged checks it before use.
VXTimeLineView::VXTimeLineView(DyRect frame, VXTimeLineEditorView* editorView)
    : VXZoomView(frame), editorView_(editorView) {
    gridLabelAttributes_.fontName = kTxSystemFontName;
    gridLabelAttributes_.fontSize = 8;
    mouseCoordsAttributes_.fontName = kTxBoldSystemFontName;
    mouseCoordsAttributes_.fontSize = 8;
    for (TxTextAttributes* a : {&gridLabelAttributes_, &mouseCoordsAttributes_}) {
        a->rgba[0] = a->rgba[1] = a->rgba[2] = 1.0 / 3;
        a->rgba[3] = 1;
    }
}

VXTimeLineView::~VXTimeLineView() {
    // The observer block captures this, so it must be gone before the view is.
    KsNotificationCenter::defaultCenter().removeObserver(this);
    for (LegendRow& row : legendComponents_)
        for (KsView* v : {(KsView*)row.checkBox.get(), (KsView*)row.colorWell.get(), (KsView*)row.textField.get()})
            v->removeFromSuperviewWithoutNeedingDisplay();
}

// Null detaches the view from its patch. Setting the same patch again keeps the subscription and
// the zoom and only refreshes.
void VXTimeLineView::setPatch(VXTimeLine* patch) {
    const bool changed = patch != timeLine_.get();
    KsNotificationCenter& center = KsNotificationCenter::defaultCenter();
    if (changed) {
        // Without this the view would go on reacting to the previous patch after the switch.
        center.removeObserver(this, std::string(GFStateDidChangeNotification));
        timeLine_ = Ref<VXTimeLine>(patch);
        if (patch)
            center.addObserver(this, std::string(GFStateDidChangeNotification), patch,
                               [this](const KsNotification&) { _patchStateChanged(); });
    }
    _patchStateChanged();
    // Runs after timeLine_ has been replaced, so the fit is measured on the new patch.
    if (changed && patch) zoomToFitAll();
}

// Common end point for changes to the patch: called from the notification, from setPatch and from
// setCurveHullsEnabled.
void VXTimeLineView::_patchStateChanged() {
    setNeedsDisplay(true);
    if (editorView_) editorView_->updateUI();
}

bool VXTimeLineView::curveHullsEnabled() const { return timeLine_ && timeLine_->curveHullsEnabled(); }

void VXTimeLineView::setCurveHullsEnabled(bool enabled) {
    if (timeLine_) timeLine_->setCurveHullsEnabled(enabled);
    _patchStateChanged();
}

// May be null, in which case a double click on a keyframe selects it but opens no editor.
void VXTimeLineView::_setKeyFrameEditor(VXKeyFrameEditor* editor) { keyFrameEditor_ = Ref<VXKeyFrameEditor>(editor); }

// The drag loop calls this for event after event, so an unchanged value returns early without
// asking for a redraw.
void VXTimeLineView::setTrackMouseCoordinates(bool on) {
    if (on == trackMouseCoordinates_) return;
    trackMouseCoordinates_ = on;
    setNeedsDisplay(true);
}

void VXTimeLineView::setDrawDragBoundries(bool on) {
    if (on == drawDragBoundries_) return;
    drawDragBoundries_ = on;
    setNeedsDisplay(true);
}

bool VXTimeLineView::becomeFirstResponder() {
    setNeedsDisplay(true);
    return true;
}

bool VXTimeLineView::resignFirstResponder() {
    setNeedsDisplay(true);
    return true;
}

// Patch coordinates to view coordinates, rounded down to whole units: time 1.234 at zoom 100 gives
// 123. _nearestKeyFrame rounds its curve points the same way, so the tested curve matches the
// drawn one.
DyPoint VXTimeLineView::pixelPoint(double t, double v) const {
    return DyPoint{std::floor(t * zoomFactorX()), std::floor(v * zoomFactorY())};
}

// ---- content bounds ----

DyRect VXTimeLineView::_boundsWithAllKeyFrames(bool all) {
    // The result is in time and value units, not view units. With all set, every keyframe of the
    // visible timelines counts; otherwise only selected keyframes of timelines that are both
    // visible and active. If nothing counts, the rectangle stays empty.
    DyRect r{};
    bool first = true;
    VXTimeLine* p = timeLine_.get();
    const int64_t n = p ? int64_t(p->timeLinesCount()) : 0;
    // Extends r to take in one point. The first point becomes a rectangle of size zero, because
    // starting from the default rectangle would always pull the origin into the bounds.
    auto grow = [&](VXKeyFramePoint q, bool handle) {
        if (first) {
            r = DyRectMake(q.t, q.v, 0, 0);
            first = false;
            return;
        }
        const double x0 = r.origin.x, x1 = x0 + r.size.width, y0 = r.origin.y, y1 = y0 + r.size.height;
        if (q.t >= x0 && q.t < x1 && q.v >= y0 && q.v < y1) return;
        auto axis = [handle](double c, double& lo, double& hi) {
            if (c < lo) {
                // A handle outside the range widens both ends by its overshoot, while a keyframe
                // moves only the end it passed. For a range of 0 to 10, a handle at -2 gives -2 to
                // 12 and a keyframe at -2 gives -2 to 10.
                if (handle) {
                    const double d = lo - c;
                    lo -= d;
                    hi += d;
                } else {
                    lo = c;
                }
            } else if (c >= hi) {
                if (handle) {
                    const double d = c - hi;
                    lo -= d;
                    hi += d;
                } else {
                    hi = c;
                }
            }
        };
        double lx = x0, hx = x1, ly = y0, hy = y1;
        axis(q.t, lx, hx);
        axis(q.v, ly, hy);
        r = DyRectMake(lx, ly, hx - lx, hy - ly);
    };
    for (int64_t l = 0; l < n; ++l) {
        if (!p->visibilityForTimeLine(l) || (!all && !p->timeLineActive(l))) continue;
        const int64_t count = int64_t(p->keyFramesCountForTimeLine(l));
        for (int64_t k = 0; k < count; ++k) {
            if (!all && !p->keyFrameSelected(k, l)) continue;
            // The keyframe goes in before its handles, so the first point is a keyframe. Order
            // matters, as the overshoot of a handle is measured against the range gathered so far.
            grow(p->locationOfControlType(kVXTimeLine_PrimaryControlType, k, l), false);
            grow(p->locationOfControlType(kVXTimeLine_LeftSplineControlType, k, l), true);
            grow(p->locationOfControlType(kVXTimeLine_RightSplineControlType, k, l), true);
        }
    }
    if (first) return r;
    // A lone keyframe with collapsed handles has no extent, so it gets 20 view units centred on
    // it. At zoom 100, time 1 becomes 0.9 to 1.1.
    if (r.size.width == 0) {
        r.origin.x -= 10 / zoomFactorX();
        r.size.width = 20 / zoomFactorX();
    }
    if (r.size.height == 0) {
        r.origin.y -= 10 / zoomFactorY();
        r.size.height = 20 / zoomFactorY();
    }
    return r;
}

// ---- grid and labels ----

double VXTimeLineView::_gridStepForAxis(int32_t axis) const {
    // Axis -1 is time; any other value is treated as the value axis. The step is the smallest
    // tried power of ten that is at least 10 view units wide. Zoom 30 gives 3 for a tenth and 30
    // for a whole unit, so the answer is 30.
    const double f = axis == -1 ? zoomFactorX() : zoomFactorY();
    double step = 0;
    for (int k = -4; k < kGridStepDecades - 4; ++k) {
        step = f * std::pow(10.0, k);
        if (step >= 10) return step;
    }
    // Reached when no power was wide enough, as with a factor of 0 or NaN. The drawing loops check
    // that the step is positive and finite before they use it.
    return step;
}

uint64_t VXTimeLineView::_digitsForAxis(int32_t axis, double gridStep) const {
    const double f = axis == -1 ? zoomFactorX() : zoomFactorY();
    double u = gridStep / f;
    // Written as a negated comparison so that NaN is caught too.
    if (!(u > 0) || !std::isfinite(u)) return 0;
    uint64_t count = 0;
    // A relative tolerance keeps 0.01 * 10 from counting as just below 0.1.
    while (u * (1 + 1e-9) < 0.1 && count < kMaxLabelDigits) {
        u *= 10;
        ++count;
    }
    if (u * (1 + 1e-9) < 0.5 && count < kMaxLabelDigits) ++count;
    return count;
}

std::string VXTimeLineView::_labelForValue(double value, int64_t digits) {
    if (value == 0) value = 0;  // no "-0"
    const int precision = int(std::clamp<int64_t>(digits, 0, kMaxLabelDigits));
    // The largest double prints 309 digits before the point; with sign, point and 15 decimals that
    // is 326 characters, which fits.
    char buffer[400];
    // Non-negative numbers get a space where a minus sign would stand, so labels of either sign
    // have the same number of characters.
    std::snprintf(buffer, sizeof buffer, "%s%.*f", value >= 0 ? " " : "", precision, value);
    return buffer;
}

// Estimates the widest label by measuring the one farthest from zero in rect. For a rect from -250
// to 100 with step 100 and zoom 10, the far edge is 250, cut back to the grid position 200, so the
// label for 20 is measured.
DySize VXTimeLineView::_maxLabelSizeForAxis(int32_t axis, double gridStep, int64_t digits, DyRect rect) const {
    const bool h = axis == -1;
    const float start = float(h ? rect.origin.x : rect.origin.y);
    const float extent = float(h ? rect.size.width : rect.size.height);
    const float m = std::max(std::fabs(start + extent), std::fabs(start));
    const double f = h ? zoomFactorX() : zoomFactorY();
    const double value = (double(m) - std::fmod(double(m), gridStep)) / f;
    return TxCurrentTextMeasurer().sizeOfString(_labelForValue(value, digits), gridLabelAttributes_);
}

// ---- drawing ----

void VXTimeLineView::drawRect(DyRect dirty) {
    // Later passes paint over earlier ones, so the rulers cover curves that run beneath them and
    // the legend lies on top.
    _drawBackground(dirty);
    if (drawDragBoundries_) _drawDragBoundries();
    if (VXTimeLine* p = timeLine_.get()) {
        const int64_t n = int64_t(p->timeLinesCount());
        // Inactive timelines go first and active ones over them. _nearestKeyFrame searches in the
        // opposite order, so a press finds what is seen on top.
        for (int pass = 0; pass < 2; ++pass)
            for (int64_t i = 0; i < n; ++i)
                if (p->visibilityForTimeLine(i) && p->timeLineActive(i) == (pass == 1)) _drawTimeLineAtIndex(i, dirty);
    }
    if (!DyRectIsEmpty(selectionBounds_)) _drawSelectionArea(selectionBounds_);
    if (trackMouseCoordinates_) _drawMouseCoordinates();
    _drawRulers(dirty);
    if (!timeLine_ || !timeLine_->legendHidden()) _drawLegend();
}

void VXTimeLineView::_drawBackground(DyRect d) {
    DyContext* c = currentContext();
    if (!c) return;
    DyContextSaveGState(c);
    DyContextSetShouldAntialias(c, false);
    DyContextSetLineWidth(c, 1);
    setFill(c, backgroundColor_);
    DyContextFillRect(c, d);
    const double dx0 = DyRectGetMinX(d), dx1 = DyRectGetMaxX(d), dy0 = DyRectGetMinY(d), dy1 = DyRectGetMaxY(d);
    // Times below zero get their own fill. min caps the width at the zero axis: a dirty rectangle
    // from -50 to 30 is filled from -50 to 0.
    if (dx0 < 0) {
        setFill(c, disabledAreaColor_);
        DyContextFillRect(c, DyRectMake(dx0, dy0, std::min(dx1, 0.0) - dx0, dy1 - dy0));
    }
    const DyRect b = bounds();
    const double stepX = _gridStepForAxis(-1), stepY = _gridStepForAxis(0);
    if (stepX > 0 && std::isfinite(stepX)) {
        const double start = gridStart(DyRectGetMinX(b), stepX);
        // The vertical lines share one colour, so they are collected in one path and stroked
        // together. That must happen before strokeLine is used below, since it starts a new path.
        DyContextBeginPath(c);
        for (int64_t i = firstIndexAtOrAfter(start, stepX, std::max(0.0, dx0));; ++i) {
            // Computed from the index rather than by repeated addition, so rounding errors do not
            // pile up across a long timeline.
            const double x = start + double(i) * stepX;
            // This is the loop's only exit. The negated test also ends it if a coordinate is NaN.
            if (!(x < DyRectGetMaxX(b)) || x > dx1) break;
            if (x >= 0) addLine(c, DyPoint{x, dy0 - 1}, DyPoint{x, dy1}, true);
        }
        setStroke(c, gridLineColor_);
        DyContextStrokePath(c);
    }
    if (stepY > 0 && std::isfinite(stepY)) {
        const double start = gridStart(DyRectGetMinY(b), stepY);
        for (int64_t i = firstIndexAtOrAfter(start, stepY, dy0);; ++i) {
            const double y = start + double(i) * stepY;
            if (!(y < DyRectGetMaxY(b)) || y > dy1) break;
            if (y < dy0) continue;
            // A horizontal line crossing time zero is drawn in two pieces with different colours.
            // For a dirty rectangle from -50 to 30 they run from -51 to 0 and from 0 to 30.
            if (dx0 < 0) {
                setStroke(c, disabledAreaGridLineColor_);
                strokeLine(c, DyPoint{dx0 - 1, y}, DyPoint{std::min(dx1, 0.0), y});
            }
            if (dx1 > 0) {
                setStroke(c, gridLineColor_);
                strokeLine(c, DyPoint{dx0 < 0 ? 0 : dx0 - 1, y}, DyPoint{dx1, y});
            }
        }
    }
    // The zero axes, two device pixels wide.
    const DyAffineTransform ctm = DyContextGetCTM(c);
    // Length of one view unit on the device, correct under rotation as well. Line width is given
    // in view units, so at scale 2 a width of 1 covers two pixels.
    const double scale = std::hypot(ctm.a, ctm.b);
    DyContextSetLineWidth(c, scale > 0 ? 2 / scale : 2);
    setStroke(c, axisColor_);
    if (dx0 <= 0 && dx1 >= 0) strokeLine(c, DyPoint{0, dy0 - 1}, DyPoint{0, dy1}, false);
    if (dy0 <= 0 && dy1 >= 0) strokeLine(c, DyPoint{dx0 - 1, 0}, DyPoint{dx1, 0}, false);
    DyContextRestoreGState(c);
}

void VXTimeLineView::_drawRulers(DyRect d) {
    DyContext* c = currentContext();
    if (!c) return;
    // The strips are placed by the visible rectangle, so they stay at the edge while the content
    // scrolls; the label positions come from the grid.
    const DyRect v = visibleRect();
    const DyRect b = bounds();
    const TxTextMeasurer& measurer = TxCurrentTextMeasurer();
    DyContextSaveGState(c);
    DyContextSetShouldAntialias(c, false);
    DyContextSetLineWidth(c, 1);

    // Value ruler.
    const double stepY = _gridStepForAxis(0);
    if (stepY > 0 && std::isfinite(stepY)) {
        const int64_t digits = int64_t(_digitsForAxis(0, stepY));
        const DySize widest = _maxLabelSizeForAxis(0, stepY, digits, d);
        // The extra 6 leaves a margin of 3 on each side; the labels start 3 units in.
        const DyRect strip = DyRectMake(v.origin.x, v.origin.y, widest.width + 6, v.size.height);
        setFill(c, gridRulerColor_);
        DyContextFillRect(c, strip);
        DyContextSetGrayStrokeColor(c, 0.333, 1);
        strokeLine(c, DyPoint{DyRectGetMaxX(strip) - 1, DyRectGetMinY(strip)},
                   DyPoint{DyRectGetMaxX(strip) - 1, DyRectGetMaxY(strip)});
        const double start = gridStart(DyRectGetMinY(b), stepY);
        for (int64_t i = firstIndexAtOrAfter(start, stepY, DyRectGetMinY(d));; ++i) {
            const double y = start + double(i) * stepY;
            if (!(y < DyRectGetMaxY(b)) || y > DyRectGetMaxY(d)) break;
            if (y < DyRectGetMinY(d)) continue;
            const std::string label = _labelForValue(y / zoomFactorY(), digits);
            const DySize size = measurer.sizeOfString(label, gridLabelAttributes_);
            TxDrawString(c, label, gridLabelAttributes_,
                         DyPoint{v.origin.x + 3, std::floor(y - size.height / 2) + size.height});
        }
    }

    // Time ruler, over the value ruler in the corner.
    const double stepX = _gridStepForAxis(-1);
    if (stepX > 0 && std::isfinite(stepX)) {
        const int64_t digits = int64_t(_digitsForAxis(-1, stepX));
        const DySize widest = _maxLabelSizeForAxis(-1, stepX, digits, d);
        const DyRect strip = DyRectMake(v.origin.x, v.origin.y, v.size.width, widest.height + 6);
        setFill(c, gridRulerColor_);
        DyContextFillRect(c, strip);
        DyContextSetGrayStrokeColor(c, 0.333, 1);
        strokeLine(c, DyPoint{DyRectGetMinX(strip), DyRectGetMaxY(strip) - 1},
                   DyPoint{DyRectGetMaxX(strip), DyRectGetMaxY(strip) - 1});
        // Finds the smallest stride at which labels do not overlap: step 10 and width 24 give 3,
        // as 10 and 20 are too narrow. The cap ends the search when no stride would do.
        int64_t every = 1;
        while (double(every) * stepX < widest.width && every < (int64_t(1) << 40)) ++every;
        const double start = gridStart(DyRectGetMinX(b), stepX);
        // Begins one label width early, because a label centred left of the dirty area can still
        // reach into it.
        int64_t i = firstIndexAtOrAfter(start, stepX, std::max(0.0, DyRectGetMinX(d)) - widest.width);
        for (;; ++i) {
            const double x = start + double(i) * stepX;
            if (!(x < DyRectGetMaxX(b)) || x > DyRectGetMaxX(d)) break;
            // The stride is counted from the grid start, which depends on the bounds and not on
            // the dirty rectangle, so a partial redraw labels the same lines. With a stride of 3,
            // indices 2, 5 and 8 are labelled.
            if (x < 0 || (i + 1) % every != 0) continue;
            const std::string label = _labelForValue(x / zoomFactorX(), digits);
            const DySize size = measurer.sizeOfString(label, gridLabelAttributes_);
            TxDrawString(c, label, gridLabelAttributes_,
                         DyPoint{std::floor(x - size.width / 2), v.origin.y + 3 + size.height});
        }
    }
    DyContextRestoreGState(c);
}

void VXTimeLineView::_drawTimeLineAtIndex(int64_t index, DyRect) {
    VXTimeLine* p = timeLine_.get();
    if (!p || p->keyFramesCountForTimeLine(index) == 0) return;
    // With no active timeline at all, every curve is drawn in full; fading applies only when there
    // is an active one to stand out.
    bool anyActive = false;
    if (auto active = p->activeTimeLineIndices()) anyActive = !active->empty();
    drawCurve(index, p->timeLineActive(index) || !anyActive);
}

// Needs a patch in timeLine_, which _drawTimeLineAtIndex has checked. When full is false, the
// curve is drawn at half opacity without handles, hull or selection marks.
void VXTimeLineView::drawCurve(int64_t index, bool full) {
    DyContext* c = currentContext();
    VXTimeLine* p = timeLine_.get();
    if (!c) return;
    const VXKeyFrameColor rgba = p->colorForTimeLine(index).value_or(VXTimeLine::defaultCurveColor());
    const KsRGBA color{rgba[0], rgba[1], rgba[2], rgba[3] * (full ? 1 : 0.5)};
    const bool hull = full && p->curveHullsEnabled();
    const int64_t n = int64_t(p->keyFramesCountForTimeLine(index));
    const DyRect b = bounds();
    auto at = [&](int32_t type, int64_t k) {
        const VXKeyFramePoint q = p->locationOfControlType(type, k, index);
        return pixelPoint(q.t, q.v);
    };
    const double dash[2] = {12, 3};
    DyContextSaveGState(c);
    DyContextSetShouldAntialias(c, true);
    for (int64_t k = 0; k < n; ++k) {
        const DyPoint P = at(kVXTimeLine_PrimaryControlType, k);
        const DyPoint L = at(kVXTimeLine_LeftSplineControlType, k);
        const DyPoint R = at(kVXTimeLine_RightSplineControlType, k);
        const bool last = k == n - 1;
        DyPoint P2{}, L2{};
        if (!last) {
            P2 = at(kVXTimeLine_PrimaryControlType, k + 1);
            L2 = at(kVXTimeLine_LeftSplineControlType, k + 1);
        }
        if (hull && !last) {
            DyContextSetLineWidth(c, 1);
            setStroke(c, curveHullColor_);
            strokeLine(c, P, P2, false);
        }
        // Set again for each keyframe, since the hull line changes both width and colour.
        DyContextSetLineWidth(c, 2);
        setStroke(c, color);
        // Before the first keyframe and after the last, the curve goes on as a level dashed line
        // to the edge of the bounds.
        if (k == 0) {
            DyContextSetLineDash(c, 0, dash, 2);
            strokeLine(c, DyPoint{DyRectGetMinX(b), P.y}, P, true);
            // Back to solid, or the segments, handles and outlines that follow would be dashed
            // too.
            DyContextSetLineDash(c, 0, nullptr, 0);
        }
        if (!last) {
            Ref<DyPath> path = DyPathCreateMutable();
            DyPathMoveToPoint(path.get(), nullptr, P.x, P.y);
            // Each segment is a cubic curve shaped by this keyframe's right handle and the next
            // one's left handle.
            DyPathAddCurveToPoint(path.get(), nullptr, R.x, R.y, L2.x, L2.y, P2.x, P2.y);
            DyContextBeginPath(c);
            DyContextAddPath(c, path.get());
            DyContextStrokePath(c);
        } else {
            DyContextSetLineDash(c, 0, dash, 2);
            strokeLine(c, P, DyPoint{DyRectGetMaxX(b), P.y}, true);
            DyContextSetLineDash(c, 0, nullptr, 0);
        }
        if (full) {
            // The first keyframe's left handle and the last one's right handle shape no segment,
            // so they are not shown.
            if (k > 0) strokeLine(c, L, P, false);
            if (!last) strokeLine(c, P, R, false);
            setFill(c, color);
            if (k > 0) circle(c, L, 3, DyPathDrawingMode::Fill);
            if (!last) circle(c, R, 3, DyPathDrawingMode::Fill);
        }
        // A selected keyframe is a solid disc; otherwise the background colour hides the lines
        // beneath, leaving a ring.
        setFill(c, full && p->keyFrameSelected(k, index) ? color : backgroundColor_);
        circle(c, P, 4, DyPathDrawingMode::Fill);
        setStroke(c, color);
        circle(c, P, 4, DyPathDrawingMode::Stroke);
    }
    DyContextRestoreGState(c);
}

void VXTimeLineView::_drawSelectionArea(DyRect r) {
    DyContext* c = currentContext();
    if (!c) return;
    DyContextSaveGState(c);
    DyContextSetRGBStrokeColor(c, 1.0 / 3, 1.0 / 3, 1.0 / 3, 0.15);
    DyContextSetRGBFillColor(c, 1.0 / 3, 1.0 / 3, 1.0 / 3, 0.15);
    DyContextSetLineWidth(c, 1);
    // Inset by half the line width, so the outline stays inside the rectangle.
    DyContextStrokeRect(c, DyRectInset(r, 0.5, 0.5));
    DyContextFillRect(c, r);
    DyContextRestoreGState(c);
}

void VXTimeLineView::_drawMouseCoordinates() {
    DyContext* c = currentContext();
    VXTimeLine* p = timeLine_.get();
    if (!c || !p) return;
    auto pair = [&](VXKeyFramePoint q) {
        char t[64], v[64];
        std::snprintf(t, sizeof t, "T = %.4g", q.t);
        std::snprintf(v, sizeof v, "V = %.4g", q.v);
        const double x = std::floor(q.t * zoomFactorX()), y = std::floor(q.v * zoomFactorY());
        TxDrawString(c, t, mouseCoordsAttributes_, DyPoint{x, y - 25});
        TxDrawString(c, v, mouseCoordsAttributes_, DyPoint{x, y - 33});
    };
    // Dragging a handle shows that handle's position. Dragging keyframes shows a pair of figures
    // at every selected keyframe of the active timelines. With no drag under way, dragType_ is -1
    // and nothing is drawn.
    if ((dragType_ == 1 || dragType_ == 2) && dragIndex_ >= 0 && dragTimeLineIndex_ >= 0) {
        pair(p->locationOfControlType(dragType_, dragIndex_, dragTimeLineIndex_));
    } else if (dragType_ == 0) {
        if (auto active = p->activeTimeLineIndices())
            for (uint32_t l : *active)
                for (int64_t k = 0; k < int64_t(p->keyFramesCountForTimeLine(l)); ++k)
                    if (p->keyFrameSelected(k, l)) pair(p->locationOfControlType(0, k, l));
    }
}

void VXTimeLineView::_drawDragBoundries() {
    // Asked without a drag under way (only a caller's mistake can do that): nothing to show.
    if (dragType_ == -1 || dragTimeLineIndex_ == -1) return;
    if (dragType_ != 1 && dragType_ != 2) return;
    DyContext* c = currentContext();
    VXTimeLine* p = timeLine_.get();
    if (!c || !p || dragIndex_ < 0) return;
    double lo, hi;
    // Linked handles may trade places when the pointer crosses the keyframe, so the range runs
    // from the left handle's minimum to the right handle's maximum.
    if (p->controlsFixedForKeyFrame(dragIndex_, dragTimeLineIndex_)) {
        lo = p->minTimeForControlType(1, dragIndex_, dragTimeLineIndex_);
        hi = p->maxTimeForControlType(2, dragIndex_, dragTimeLineIndex_);
    } else {
        lo = p->minTimeForControlType(dragType_, dragIndex_, dragTimeLineIndex_);
        hi = p->maxTimeForControlType(dragType_, dragIndex_, dragTimeLineIndex_);
    }
    lo = std::floor(lo * zoomFactorX());
    hi = std::floor(hi * zoomFactorX());
    const DyRect v = DyRectIntegral(visibleRect());
    const double left = DyRectGetMinX(v), right = DyRectGetMaxX(v);
    DyContextSaveGState(c);
    DyContextSetRGBFillColor(c, 1.0 / 3, 1.0 / 3, 1.0 / 3, 0.25);
    // The shading starts no further left than time zero, since the area before that already has
    // the disabled fill.
    const double from = std::max(left, 0.0);
    if (lo > left && lo > from) DyContextFillRect(c, DyRectMake(from, v.origin.y, lo - from, v.size.height));
    // The limit can be infinite; then there is neither shading nor a line on that side.
    if (std::isfinite(hi) && hi < right) DyContextFillRect(c, DyRectMake(hi, v.origin.y, right - hi, v.size.height));
    DyContextSetRGBStrokeColor(c, 1.0 / 3, 1.0 / 3, 1.0 / 3, 0.68);
    DyContextSetLineWidth(c, 1);
    for (double x : {lo, hi})
        if (std::isfinite(x)) strokeLine(c, DyPoint{x, DyRectGetMinY(v) - 1}, DyPoint{x, DyRectGetMaxY(v)});
    DyContextRestoreGState(c);
}
