// The timeline view's editing: hit testing, the press-drag-release gesture, keys and the
// whole-timeline commands.
#include <algorithm>
#include <cmath>

#include "editor/VXKeyFrameEditor.h"
#include "editor/VXTimeLineView.h"
#include "editor/model/VXTimeLine.h"
#include "platform/Dy/DyPath.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsEvent.h"
#include "platform/KsApp/KsScrollView.h"

namespace {

// The only event types the drag loop takes from the queue.
constexpr uint64_t kDragMask = KsEventMaskFromType(KsLeftMouseDragged) | KsEventMaskFromType(KsLeftMouseUp);
// A double click opens the keyframe editor only if none of these is held.
constexpr uint64_t kAnyModifier =
    KsAlphaShiftKeyMask | KsShiftKeyMask | KsControlKeyMask | KsAlternateKeyMask | KsCommandKeyMask;

bool has(uint64_t flags, uint64_t mask) { return (flags & mask) != 0; }

void beep() { KsApplication::shared()->beep(); }

KsRGBA fromHSB(double h, double s, double b) {
    const VXKeyFrameColor c = VXTimeLine::colorWithHue(h, s, b);
    return {c[0], c[1], c[2], c[3]};
}

}  // namespace

// While a drag is tracked, the event in hand decides, so pressing or releasing Shift midway takes
// effect at once. Outside a drag the application's current event is used, and 0 when there is
// none.
uint64_t VXTimeLineView::currentModifierFlags() const {
    if (trackingEvent_) return trackingEvent_->modifierFlags();
    if (KsEvent* e = KsApplication::shared()->currentEvent()) return e->modifierFlags();
    return 0;
}

// The final false replaces the selection; calls that add to it pass true. timeLine_ must be set.
void VXTimeLineView::selectExclusively(int64_t keyFrame, int64_t timeLine) {
    timeLine_->setSelectedForKeyFrame(true, keyFrame, timeLine, false);
}

// Puts handles back onto their keyframe and unlinks them. which is 0 for both, or a control type
// for just that one, so the type of a pressed point can be passed straight in.
void VXTimeLineView::collapseHandles(int64_t k, int64_t l, int32_t which) {
    VXTimeLine* p = timeLine_.get();
    const VXKeyFramePoint kf = p->locationOfControlType(kVXTimeLine_PrimaryControlType, k, l);
    for (int32_t type : {kVXTimeLine_RightSplineControlType, kVXTimeLine_LeftSplineControlType}) {
        if (which != 0 && which != type) continue;
        p->setTimeForKeyFrame(kf.t, k, type, l);
        p->setValueForKeyFrame(kf.v, k, type, l);
    }
    p->setControlsFixedForKeyFrame(false, k, l);
}

// ---- hit testing ----

int64_t VXTimeLineView::_nearestKeyFrame(double x, double y, int32_t* controlType, int64_t* timeLineIndex) const {
    *controlType = -1;
    *timeLineIndex = -1;
    // There are three outcomes. A hit on a keyframe or handle returns its index and fills in both
    // outputs. A hit on a curve returns -1 but sets timeLineIndex. A miss leaves all of them at
    // -1.
    VXTimeLine* p = timeLine_.get();
    if (!p) return -1;
    std::vector<int64_t> order;
    const int64_t n = int64_t(p->timeLinesCount());
    // Active timelines first, then the others, each from the highest index down: the reverse of
    // the drawing order.
    for (int pass = 0; pass < 2; ++pass)
        for (int64_t l = n; l-- > 0;)
            if (p->visibilityForTimeLine(l) && p->timeLineActive(l) == (pass == 0)) order.push_back(l);
    const double fx = zoomFactorX(), fy = zoomFactorY();
    // Points of all timelines are tried before any curve, so a keyframe lying under another
    // timeline's curve can still be grabbed.
    for (int64_t l : order) {
        const int64_t count = int64_t(p->keyFramesCountForTimeLine(l));
        for (int64_t k = 0; k < count; ++k)
            for (int32_t type = 0; type < 3; ++type) {
                const VXKeyFramePoint q = p->locationOfControlType(type, k, l);
                const double dx = q.t * fx - x, dy = q.v * fy - y;
                const double r = type == kVXTimeLine_PrimaryControlType ? 6 : 5;
                // The first match wins, not the closest. Type 0 is tested before the handles, so a
                // keyframe with collapsed handles is hit as a keyframe. An offset of 3 and 4 gives
                // 25, which is inside the keyframe's 36 but just outside a handle's 25.
                if (dx * dx + dy * dy < r * r) {
                    *controlType = type;
                    *timeLineIndex = l;
                    return k;
                }
            }
    }
    // Only the stretch of curve around the pressed time is built and tested: the level line before
    // the first keyframe, the one after the last, or a single segment between two.
    const double t = x / fx;
    for (int64_t l : order) {
        const int64_t count = int64_t(p->keyFramesCountForTimeLine(l));
        if (count == 0) continue;
        auto at = [&](int32_t type, int64_t k) {
            const VXKeyFramePoint q = p->locationOfControlType(type, k, l);
            return DyPoint{std::floor(q.t * fx), std::floor(q.v * fy)};
        };
        Ref<DyPath> path = DyPathCreateMutable();
        const VXKeyFramePoint first = p->locationOfControlType(0, 0, l);
        const VXKeyFramePoint last = p->locationOfControlType(0, count - 1, l);
        if (t < first.t) {
            const DyPoint P = at(0, 0);
            DyPathMoveToPoint(path.get(), nullptr, 0, P.y);
            DyPathAddLineToPoint(path.get(), nullptr, P.x, P.y);
        } else if (t >= last.t) {
            const DyPoint P = at(0, count - 1);
            DyPathMoveToPoint(path.get(), nullptr, P.x, P.y);
            DyPathAddLineToPoint(path.get(), nullptr, std::floor(DyRectGetMaxX(bounds())), P.y);
        } else {
            // Here t lies between the first and last times, so there are at least two keyframes
            // and the upper limit is not negative. The clamp makes sure that keyframe k + 1
            // exists.
            const int64_t k = std::clamp<int64_t>(p->baseKeyFrameIndexAtTime(t, l), 0, count - 2);
            const DyPoint P = at(0, k), R = at(2, k), L2 = at(1, k + 1), P2 = at(0, k + 1);
            DyPathMoveToPoint(path.get(), nullptr, P.x, P.y);
            DyPathAddCurveToPoint(path.get(), nullptr, R.x, R.y, L2.x, L2.y, P2.x, P2.y);
        }
        // The test uses a stroke of 8, against the drawn width of 2, so a near miss still counts.
        if (DyPathStrokeContainsPoint(path.get(), DyPoint{x, y}, 8)) {
            *timeLineIndex = l;
            return -1;
        }
    }
    return -1;
}

// ---- moving ----

int64_t VXTimeLineView::_offsetSelectedKeyFramesByOffset(DyPoint offset, int64_t primaryKeyFrameIndex,
                                                         int64_t primaryTimeLineIndex) {
    // Moves all selected keyframes of the active timelines by one common offset. A first pass
    // shortens the time offset until every group fits, so the spacing within the selection is
    // kept; a second pass applies it. The answer is the primary keyframe's index after the move,
    // which the drag loop must carry on with.
    VXTimeLine* p = timeLine_.get();
    if (!p) return primaryKeyFrameIndex;
    const auto active = p->activeTimeLineIndices();
    if (!active) return primaryKeyFrameIndex;
    float dt = float(offset.x);
    const double dv = offset.y;
    for (uint32_t l : *active) {
        const int64_t n = int64_t(p->keyFramesCountForTimeLine(l));
        for (int64_t k = 0; k < n; ++k) {
            if (!p->keyFrameSelected(k, l)) continue;
            const float time = float(p->timeForKeyFrame(k, 0, l));
            if (dt < 0) {
                // A selected neighbour on the side of travel moves along and is no obstacle, so
                // only the leading keyframe of each run is tested. With a keyframe at 2, a lower
                // limit of 0.5 and an offset of -5, the offset becomes -1.5.
                if (k > 0 && p->keyFrameSelected(k - 1, l)) continue;
                const float lo = float(p->minTimeForControlType(0, k, l));
                if (time + dt < lo) dt = lo - time;
            } else {
                if (k + 1 < n && p->keyFrameSelected(k + 1, l)) continue;
                const float hi = float(p->maxTimeForControlType(0, k, l));
                if (time + dt > hi) dt = hi - time;
            }
        }
    }
    int64_t answer = primaryKeyFrameIndex;
    for (uint32_t l : *active) {
        const int64_t n = int64_t(p->keyFramesCountForTimeLine(l));
        auto apply = [&](int64_t k) {
            if (!p->keyFrameSelected(k, l)) return;
            const int64_t moved = p->offsetControlType(0, double(dt), dv, k, l);
            if (primaryKeyFrameIndex >= 0 && int64_t(l) == primaryTimeLineIndex && k == primaryKeyFrameIndex)
                answer = moved;
        };
        // Keyframes on the side of travel go first and clear the way. In the other order a
        // keyframe would be moved against a selected neighbour still in its old place.
        if (dt < 0)
            for (int64_t k = 0; k < n; ++k) apply(k);
        else
            for (int64_t k = n; k-- > 0;) apply(k);
    }
    return answer;
}

void VXTimeLineView::_offsetControlPointOfType(int32_t c, DyPoint offset, int64_t k, int64_t l) {
    // Moves one handle and, if the handles are linked, turns the opposite one to match. Types
    // other than 1 and 2 are ignored.
    VXTimeLine* p = timeLine_.get();
    if (!p || (c != 1 && c != 2)) return;
    const bool linked = p->controlsFixedForKeyFrame(k, l);
    const VXKeyFramePoint kf = p->locationOfControlType(0, k, l);
    const VXKeyFramePoint h = p->locationOfControlType(c, k, l);
    // The point at `time` on the line from the keyframe through `q`.
    auto onLine = [&](VXKeyFramePoint q, double time) {
        // A vertical line has no slope, so q's value is kept instead of dividing by zero.
        // Otherwise it interpolates: from keyframe (1, 1) through (3, 5), time 2 gives value 3.
        if (q.t == kf.t) return VXKeyFramePoint{time, q.v};
        return VXKeyFramePoint{time, kf.v + (q.v - kf.v) * (time - kf.t) / (q.t - kf.t)};
    };
    if (has(currentModifierFlags(), KsShiftKeyMask)) {
        // Where the handle would go without Shift; the snapping starts from this point.
        const VXKeyFramePoint w{h.t + offset.x, h.v + offset.y};
        const float rx = float(w.t - kf.t), ry = float(w.v - kf.v);
        // Shift allows four directions: level, the two diagonals and vertical. The diagonals are
        // equal steps of time and value, so their angle on screen depends on the zoom.
        const float dirs[4][2] = {{1, 0}, {1, 1}, {1, -1}, {0, 1}};
        int best = 0;
        float bestDistance = INFINITY;
        for (int i = 0; i < 4; ++i) {
            const float dx = dirs[i][0], dy = dirs[i][1];
            // Projects the pull onto each direction and keeps the one with the least distance left
            // over. A pull of (2, 1.8) is 1.8 away from level but about 0.14 from the rising
            // diagonal, so the diagonal wins. On a tie the earlier direction stays.
            const float s = (rx * dx + ry * dy) / (dx * dx + dy * dy);
            const float distance = std::hypot(rx - s * dx, ry - s * dy);
            if (distance < bestDistance) {
                bestDistance = distance;
                best = i;
            }
        }
        // The pointer's time is kept and the value follows from the direction, except for
        // vertical, where the value is kept and the time is the keyframe's.
        VXKeyFramePoint result =
            best == 3 ? VXKeyFramePoint{kf.t, w.v} : VXKeyFramePoint{w.t, kf.v + dirs[best][1] * (w.t - kf.t)};
        // A result beyond the time limits slides back along its line, so the snapped direction
        // survives.
        const double hi = p->maxTimeForControlType(c, k, l), lo = p->minTimeForControlType(c, k, l);
        if (result.t > hi)
            result = onLine(result, hi);
        else if (result.t < lo)
            result = onLine(result, lo);
        offset = DyPoint{result.t - h.t, result.v - h.v};
    }
    k = p->offsetControlType(c, offset.x, offset.y, k, l);
    const int64_t n = int64_t(p->keyFramesCountForTimeLine(l));
    // The first and last keyframes have a handle that shapes no segment, so nothing is mirrored
    // there.
    if (!linked || k <= 0 || k >= n - 1) return;
    // Swaps 1 and 2, the left and right handle.
    const int32_t other = 3 - c;
    // Read back from the patch, because the handle may not have moved by the full offset
    // requested.
    const VXKeyFramePoint moved = p->locationOfControlType(c, k, l);
    const VXKeyFramePoint centre = p->locationOfControlType(0, k, l);
    // Reflection through the keyframe: with the centre at (2, 1) and the moved handle at (1, 0),
    // the other goes to (3, 2).
    VXKeyFramePoint m{2 * centre.t - moved.t, 2 * centre.v - moved.v};
    // A mirrored handle that passes its limit is shortened along the line through the keyframe, so
    // the two handles stay in line though their lengths differ.
    if (c == 1) {
        const double hi = p->maxTimeForControlType(other, k, l);
        if (m.t > hi) m = onLine(moved, hi);
    } else {
        const double lo = p->minTimeForControlType(other, k, l);
        if (m.t < lo) m = onLine(moved, lo);
    }
    const VXKeyFramePoint now = p->locationOfControlType(other, k, l);
    p->offsetControlType(other, m.t - now.t, m.v - now.v, k, l);
}

// ---- per-keyframe actions ----

bool VXTimeLineView::__deleteKeyFrame(int64_t k, int64_t l, void*) {
    // timeLine_ is used unchecked; keyDown tests it before it hands out this action and the nudge.
    timeLine_->removeKeyFrame(k, l);
    return true;
}

bool VXTimeLineView::__selectKeyFrame(int64_t k, int64_t l, void*) {
    // Adds to the selection, since replacing it would leave only the last visited keyframe
    // selected after Command-A.
    timeLine_->setSelectedForKeyFrame(true, k, l, true);
    return true;
}

bool VXTimeLineView::__nudgeKeyFrame(int64_t k, int64_t l, void* context) {
    const auto* event = static_cast<const KsEvent*>(context);
    static constexpr double kTime[4] = {-0.01, 0.01, 0, 0};
    static constexpr double kValue[4] = {0, 0, -0.01, 0.01};
    double dt = 0, dv = 0;
    // The arrow key codes run from 123 to 126 and index both tables. Code 124 with Shift gives
    // index 1 and a time offset of 0.1. Without an event the index is -1 and the offset stays
    // zero.
    const int index = event ? int(event->keyCode()) - 123 : -1;
    if (index >= 0 && index < 4) {
        const double scale = has(event->modifierFlags(), KsShiftKeyMask) ? 10 : 1;
        dt = kTime[index] * scale;
        dv = kValue[index] * scale;
    }
    timeLine_->offsetControlType(0, dt, dv, k, l);
    return true;
}

bool VXTimeLineView::__unionRect(int64_t k, int64_t l, void* context) {
    // context points to the DyRect being gathered, in time and value units. A null pointer is
    // ignored.
    auto* rect = static_cast<DyRect*>(context);
    if (!rect) return true;
    for (int32_t type = 0; type < 3; ++type) {
        const VXKeyFramePoint q = timeLine_->locationOfControlType(type, k, l);
        const DyRect point = DyRectMake(q.t, q.v, 0, 0);
        // A rectangle equal to the default one counts as not yet started and is replaced by the
        // point. Unlike _boundsWithAllKeyFrames, a handle here widens only the side it passes.
        if (*rect == DyRect{}) {
            *rect = point;
        } else {
            const double x0 = std::min(rect->origin.x, q.t), y0 = std::min(rect->origin.y, q.v);
            const double x1 = std::max(DyRectGetMaxX(*rect), q.t), y1 = std::max(DyRectGetMaxY(*rect), q.v);
            *rect = DyRectMake(x0, y0, x1 - x0, y1 - y0);
        }
    }
    return true;
}

bool VXTimeLineView::_keyFramesSelected() const {
    VXTimeLine* p = timeLine_.get();
    if (!p) return false;
    // Looks only at active timelines and stops at the first selected keyframe.
    if (auto active = p->activeTimeLineIndices())
        for (uint32_t l : *active)
            for (int64_t k = 0; k < int64_t(p->keyFramesCountForTimeLine(l)); ++k)
                if (p->keyFrameSelected(k, l)) return true;
    return false;
}

// ---- whole timelines ----

void VXTimeLineView::createNewTimeLine() {
    VXTimeLine* p = timeLine_.get();
    if (!p) return;
    if (p->timeLinesCount() >= VXTimeLine::maxTimeLinesCount()) {
        beep();
        return;
    }
    // The first keyframe goes to the middle of the visible area, converted to patch units: a view
    // showing 0 to 600 at zoom 100 gives time 3.
    const DyRect v = visibleDocumentRect();
    // The patch refuses negative times, which a narrow view scrolled fully left would give.
    const double time = std::max(0.0, DyRectGetMidX(v) / double(float(zoomFactorX())));
    const double value = DyRectGetMidY(v) / double(float(zoomFactorY()));
    const int64_t index = p->createTimeLineWithTime(time, value);
    newTimeLineIndex_ = index;
    const KsRGBA c = colorForNewTimeLine(index);
    p->setColorForTimeLine(VXKeyFrameColor{c.r, c.g, c.b, 1.0}, index);
    // Replaces the old selection, so following commands apply to the new timeline.
    selectExclusively(0, index);
    setNeedsDisplay(true);
}

KsRGBA VXTimeLineView::colorForNewTimeLine(int64_t index) {
    // Each index moves the hue on by 0.15 and keeps the fraction, so neighbours differ clearly.
    // Every seventh index also raises the brightness by 0.1: index 0 has hue 0.645 at 0.5, index 7
    // has hue 0.695 at 0.6.
    const double hue = (double(index) + 4.3) * 0.15;
    return fromHSB(hue - std::floor(hue), 1.0, 0.5 + 0.1 * std::floor(double(index) / 7));
}

void VXTimeLineView::removeSelectedTimeLine() {
    VXTimeLine* p = timeLine_.get();
    if (!p) return;
    const auto active = p->activeTimeLineIndices();
    if (!active) return;
    // A timeline patch keeps at least one curve.
    if (p->timeLinesCount() - active->size() < VXTimeLine::minTimeLinesCount()) {
        beep();
        return;
    }
    // Removes from the highest index down, because each removal shifts the later timelines and
    // would make the remaining indices point at the wrong ones.
    for (auto it = active->rbegin(); it != active->rend(); ++it) p->removeTimeLine(*it);
    if (p->timeLinesCount() > 0 && p->keyFramesCountForTimeLine(0) > 0) selectExclusively(0, 0);
    setNeedsDisplay(true);
}

// ---- mouse ----

void VXTimeLineView::mouseDown(KsEvent* event) { _handleMouseEvent(event); }

// Handles a complete gesture in one call. The hit and the modifiers decide what is being dragged,
// then a private loop takes events until the button is released, and finally the drag state shared
// with the drawing code is reset.
void VXTimeLineView::_handleMouseEvent(KsEvent* event) {
    VXTimeLine* p = timeLine_.get();
    if (!event || !p) return;
    const DyPoint p0 = convertPointFromView(event->locationInWindow(), nullptr);
    const double fx = zoomFactorX(), fy = zoomFactorY();
    const double t = p0.x / fx, v = p0.y / fy;
    // Nothing can be pressed in the area before time zero.
    if (t < 0) return;
    const uint64_t flags = event->modifierFlags();
    const bool shift = has(flags, KsShiftKeyMask), command = has(flags, KsCommandKeyMask);
    const bool option = has(flags, KsAlternateKeyMask), control = has(flags, KsControlKeyMask);
    const bool doubleClick = event->clickCount() >= 2;

    int32_t type = -1;
    int64_t l = -1;
    int64_t k = _nearestKeyFrame(p0.x, p0.y, &type, &l);

    // RubberBand selects by rectangle, Point moves the selected keyframes, Handle moves one handle
    // and Curve moves a whole timeline. RubberBand is also what remains when a press removed or
    // failed to add a keyframe.
    enum class Drag { RubberBand, Point, Handle, Curve } drag = Drag::RubberBand;
    bool pressedKeyFrame = false;
    // What the press hit, kept apart from type, which can change during the drag. It is needed
    // after the release for a Control-click.
    int32_t pressedType = -1;
    // A curve drag is measured from this keyframe; grab is the distance from it to the pointer.
    int64_t anchor = -1;
    DyPoint grab{};

    if (k >= 0) {
        if (doubleClick && !has(flags, kAnyModifier)) {
            selectExclusively(k, l);
            // The drag fields are filled in without a drag, so that the limits can be drawn while
            // the editor runs, and cleared right after.
            dragIndex_ = k;
            dragTimeLineIndex_ = l;
            dragType_ = type;
            setDrawDragBoundries(true);
            if (keyFrameEditor_) {
                const VXKeyFramePoint q = p->locationOfControlType(type, k, l);
                keyFrameEditor_->runEditorForTimeLine(p, k, l, type, this, DyPoint{q.t * fx, q.v * fy});
            }
            setDrawDragBoundries(false);
            dragIndex_ = dragTimeLineIndex_ = -1;
            dragType_ = -1;
            _adjustFrame();
            return;
        }
        if (!doubleClick) {
            // Shift adds and Command toggles. A plain press on a keyframe already selected changes
            // nothing, so a group can be dragged by any of its members.
            if (shift)
                p->setSelectedForKeyFrame(true, k, l, true);
            else if (command)
                p->setSelectedForKeyFrame(!p->keyFrameSelected(k, l), k, l, true);
            else if (!p->keyFrameSelected(k, l))
                selectExclusively(k, l);
        }
        pressedKeyFrame = true;
        pressedType = type;
        // Option removes the pressed keyframe. The indices are cleared because they no longer name
        // it, and the gesture goes on as a rubber band.
        if (type == kVXTimeLine_PrimaryControlType && option) {
            p->removeKeyFrame(k, l);
            k = l = -1;
            pressedKeyFrame = false;
        } else {
            drag = type == kVXTimeLine_PrimaryControlType ? Drag::Point : Drag::Handle;
        }
    } else if (l >= 0) {
        // Option on a curve adds a keyframe there and drags it. Without Option, or if the patch
        // returns a negative index, the whole curve is selected and dragged.
        int64_t added = option ? p->addKeyFrameAtTime(t, v, l, shift) : -1;
        if (added >= 0) {
            selectExclusively(added, l);
            k = added;
            type = kVXTimeLine_PrimaryControlType;
            drag = Drag::Point;
            pressedKeyFrame = true;
            pressedType = type;
        } else {
            const int64_t count = int64_t(p->keyFramesCountForTimeLine(l));
            selectExclusively(0, l);
            for (int64_t i = 1; i < count; ++i) p->setSelectedForKeyFrame(true, i, l, true);
            drag = Drag::Curve;
            // A press before the first keyframe is measured from keyframe 0, as the index may not
            // be negative.
            anchor = std::max<int64_t>(0, p->baseKeyFrameIndexAtTime(t, l));
            const VXKeyFramePoint a = p->locationOfControlType(0, anchor, l);
            // Kept so the curve does not jump to the pointer: a press at time 2.5 with the anchor
            // at 2 stores 0.5, which is added back on each move.
            grab = DyPoint{t - a.t, v - a.v};
            type = kVXTimeLine_PrimaryControlType;
        }
    } else if (option) {
        const auto active = p->activeTimeLineIndices();
        // On empty ground Option adds a keyframe only if exactly one timeline is active, as
        // otherwise the target would be unclear.
        if (active && active->size() == 1) {
            const int64_t target = (*active)[0];
            const int64_t added = p->addKeyFrameAtTime(t, v, target, shift);
            if (added >= 0) {
                selectExclusively(added, target);
                k = added;
                l = target;
                type = kVXTimeLine_PrimaryControlType;
                drag = Drag::Point;
                pressedKeyFrame = true;
                pressedType = type;
                dragIndex_ = added;
            } else {
                beep();
            }
        } else {
            beep();
        }
    } else {
        p->deselectAll();
    }

    if (drag != Drag::RubberBand) {
        if (!doubleClick) setTrackMouseCoordinates(true);
        dragTimeLineIndex_ = l;
        dragType_ = drag == Drag::Handle ? type : 0;
        if (drag == Drag::Handle) dragIndex_ = k;
    }
    // Control on a keyframe collapses its handles and pulls one out again. It starts as the left
    // handle; if Control is still down at the first move, the handles become linked and the side
    // then follows the pointer.
    if (drag == Drag::Point && control) {
        collapseHandles(k, l, 0);
        drag = Drag::Handle;
        type = kVXTimeLine_LeftSplineControlType;
        dragType_ = type;
        dragIndex_ = k;
    }
    setNeedsDisplay(true);
    // Paired with purgeKeyFrameCaches after the loop, so a new way out of the loop must still
    // reach that call.
    p->cacheKeyFrames();

    const DyPoint pressPixel{std::floor(p0.x), std::floor(p0.y)};
    bool dragged = false, linkToggled = false;
    // Starts as the press, so the modifier test at the end has an event even if the loop receives
    // none.
    Ref<KsEvent> last(event);
    for (;;) {
        Ref<KsEvent> e = KsApplication::shared()->nextEventMatchingMask(kDragMask, KsRunLoopDistantFuture,
                                                                        KsEventTrackingRunLoopMode, true);
        if (!e) break;
        last = e;
        if (e->type() == KsLeftMouseUp) break;
        dragged = true;
        // Does not own the event, so it is cleared at the end of each round, before e is released.
        trackingEvent_ = e.get();
        const DyPoint q = convertPointFromView(e->locationInWindow(), nullptr);
        const double t2 = q.x / zoomFactorX(), v2 = q.y / zoomFactorY();
        if (drag != Drag::RubberBand) setTrackMouseCoordinates(true);
        if (drag == Drag::Handle) {
            // Control switches the link once per gesture; without the flag it would flip with each
            // move.
            if (!linkToggled && has(e->modifierFlags(), KsControlKeyMask)) {
                linkToggled = true;
                p->setControlsFixedForKeyFrame(!p->controlsFixedForKeyFrame(k, l), k, l);
            }
            // When the pointer crosses the keyframe, the drag passes to the handle on that side,
            // unless this is the first or last keyframe and that side has no segment.
            if (p->controlsFixedForKeyFrame(k, l)) {
                const double kt = p->timeForKeyFrame(k, 0, l);
                const int64_t n = int64_t(p->keyFramesCountForTimeLine(l));
                if (type == kVXTimeLine_LeftSplineControlType && t2 > kt && k < n - 1)
                    type = kVXTimeLine_RightSplineControlType;
                else if (type == kVXTimeLine_RightSplineControlType && t2 < kt && k > 0)
                    type = kVXTimeLine_LeftSplineControlType;
                dragType_ = type;
            }
        }
        switch (drag) {
            case Drag::RubberBand: {
                setDrawDragBoundries(false);
                // The selection is rebuilt for each move, so keyframes the rectangle no longer
                // covers drop out again.
                p->deselectAll();
                // min and fabs give a proper rectangle whichever way the pointer is dragged.
                const double x0 = std::min(pressPixel.x, q.x), y0 = std::min(pressPixel.y, q.y);
                selectionBounds_ = DyRectMake(x0, y0, std::fabs(q.x - pressPixel.x), std::fabs(q.y - pressPixel.y));
                p->setSelectedIfInRect(true, DyRectMake(selectionBounds_.origin.x / zoomFactorX(),
                                                        selectionBounds_.origin.y / zoomFactorY(),
                                                        selectionBounds_.size.width / zoomFactorX(),
                                                        selectionBounds_.size.height / zoomFactorY()));
                break;
            }
            case Drag::Point:
            case Drag::Curve: {
                const int64_t key = drag == Drag::Point ? k : anchor;
                VXKeyFramePoint current = p->locationOfControlType(0, key, l);
                if (drag == Drag::Curve) current = VXKeyFramePoint{current.t + grab.x, current.v + grab.y};
                // The offset is taken from the current position, not from the previous event. If a
                // limit held the keyframe back, it catches up with the pointer once there is room.
                const int64_t moved = _offsetSelectedKeyFramesByOffset(DyPoint{t2 - current.t, v2 - current.v}, key, l);
                (drag == Drag::Point ? k : anchor) = moved;
                if (dragIndex_ >= 0) dragIndex_ = k;
                setDrawDragBoundries(true);
                break;
            }
            case Drag::Handle: {
                const VXKeyFramePoint current = p->locationOfControlType(type, k, l);
                setDrawDragBoundries(true);
                // A handle drag leaves only its own keyframe selected.
                selectExclusively(k, l);
                _offsetControlPointOfType(type, DyPoint{t2 - current.t, v2 - current.v}, k, l);
                break;
            }
        }
        setNeedsDisplay(true);
        autoscroll(e.get());
        trackingEvent_ = nullptr;
    }
    trackingEvent_ = nullptr;

    p->purgeKeyFrameCaches();
    dragIndex_ = dragTimeLineIndex_ = -1;
    dragType_ = -1;
    setDrawDragBoundries(false);
    setTrackMouseCoordinates(false);
    // A Control-click without movement collapses what was pressed: one handle, or both for a
    // keyframe. A drag has already dealt with Control in the loop.
    if (pressedKeyFrame && !dragged && last && has(last->modifierFlags(), KsControlKeyMask) && k >= 0)
        collapseHandles(k, l, pressedType);
    if (!DyRectIsEmpty(selectionBounds_)) selectionBounds_ = DyRect{};
    setNeedsDisplay(true);
}

// ---- keys ----

void VXTimeLineView::fitForEqualsKey(uint64_t flags) {
    // Shared by the plain and the Command form of the key. Option asks for the selection and beeps
    // when nothing is selected.
    if (!has(flags, KsAlternateKeyMask))
        zoomToFitAll();
    else if (_keyFramesSelected())
        zoomToFitSelection();
    else
        beep();
}

bool VXTimeLineView::performKeyEquivalent(KsEvent* event) {
    if (!event || !has(event->modifierFlags(), KsCommandKeyMask) || event->keyCode() == KsKeyCodeEscape) return false;
    const std::u16string& chars = event->charactersIgnoringModifiers();
    if (chars == u"a") {
        if (timeLine_)
            timeLine_->performAction([this](int64_t k, int64_t l, void* c) { return __selectKeyFrame(k, l, c); }, false,
                                     false, nullptr);
        setNeedsDisplay(true);
        return true;
    }
    // Tested by character before the key code test for equals, so a key that yields "+" zooms even
    // if it is the equals key.
    if (chars == u"+") {
        // The current factors serve as the speed, so the change is in proportion to the zoom; the
        // minus case passes them negated.
        _zoomWithSpeedFactor(zoomFactorX(), zoomFactorY());
        return true;
    }
    if (chars == u"-") {
        _zoomWithSpeedFactor(-zoomFactorX(), -zoomFactorY());
        return true;
    }
    if (event->keyCode() == KsKeyCodeEqual || event->keyCode() == KsKeyCodeKeypadEquals) {
        fitForEqualsKey(event->modifierFlags());
        return true;
    }
    // Anything else is offered to the legend's controls.
    return VXZoomView::performKeyEquivalent(event);
}

void VXTimeLineView::keyDown(KsEvent* event) {
    if (!event) return;
    const uint16_t code = event->keyCode();
    if (code == KsKeyCodeEqual || code == KsKeyCodeKeypadEquals) {
        // A held key repeats, and caching again would replace the original zoom with the fitted
        // one. keyUp restores what was stored here.
        if (!zoomStateCached()) cacheZoomState();
        fitForEqualsKey(event->modifierFlags());
        return;
    }
    if (!timeLine_) {
        KsView::keyDown(event);
        return;
    }
    if (code == KsKeyCodeDelete || code == KsKeyCodeForwardDelete) {
        timeLine_->performAction([this](int64_t k, int64_t l, void* c) { return __deleteKeyFrame(k, l, c); }, true,
                                 true, nullptr);
        return;
    }
    // Relies on the four arrow codes being consecutive, as does __nudgeKeyFrame, which receives
    // the event as its context.
    if (code >= KsKeyCodeLeftArrow && code <= KsKeyCodeUpArrow) {
        timeLine_->performAction([this](int64_t k, int64_t l, void* c) { return __nudgeKeyFrame(k, l, c); }, true, true,
                                 event);
        return;
    }
    KsView::keyDown(event);
}

void VXTimeLineView::keyUp(KsEvent* event) {
    if (event && (event->keyCode() == KsKeyCodeEqual || event->keyCode() == KsKeyCodeKeypadEquals)) {
        // Releasing the equals key ends the temporary fit that keyDown began.
        restoreZoomState();
        return;
    }
    KsView::keyUp(event);
}

// Maps selector strings to methods. The comma expression runs the method and reports the selector
// as handled; strings not listed go to the base class.
bool VXTimeLineView::performAction(const std::string& selector, KsObject* sender) {
    if (selector == "createNewTimeLine:") return createNewTimeLine(), true;
    if (selector == "removeSelectedTimeLine:") return removeSelectedTimeLine(), true;
    if (selector == "__zoomToFitAll:") return zoomToFitAll(), true;
    if (selector == "__zoomToFitSelection:") return zoomToFitSelection(), true;
    if (selector == "_setTimelineVisibility:") return _setTimelineVisibility(sender), true;
    if (selector == "_setTimelineColor:") return _setTimelineColor(sender), true;
    if (selector == "_setTimelineIdentifier:") return _setTimelineIdentifier(sender), true;
    if (selector == "_activateTimeLineFromLegend:") return _activateTimeLineFromLegend(sender), true;
    return VXZoomView::performAction(selector, sender);
}
