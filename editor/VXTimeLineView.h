#pragma once
// The curve canvas of the timeline patch's panel: every keyframe curve of one VXTimeLine against
// time (horizontal, seconds) and value (vertical), over a grid with red zero axes, a value ruler on
// the left and a time ruler at the bottom of the visible area, with the keyframes and their Bezier
// handles, a rubber band, a coordinate read-out and the drag limits while editing, and the legend.
// Presses, drags and keys select, add, delete, move and reshape keyframes through the patch's own
// edits, whose state notifications redraw the view.

#include <cstdint>
#include <string>
#include <vector>

#include "editor/VXZoomView.h"
#include "platform/KsApp/KsColorPanel.h"
#include "platform/KsApp/KsControl.h"
#include "platform/Tx/TxTextMeasurer.h"

class VXTimeLine;
class VXTimeLineEditorView;
class VXKeyFrameEditor;

// A legend name: one click makes its timeline the only active one, two edit the name in place.
class VXTimeLineLegendTextField : public KsTextField {
    KS_DECLARE_CLASS(VXTimeLineLegendTextField)
public:
    explicit VXTimeLineLegendTextField(DyRect frame = DyRect{}) : KsTextField(frame) {}
    bool acceptsFirstMouse(KsEvent*) override { return true; }
    void mouseDown(KsEvent* event) override;

protected:
    ~VXTimeLineLegendTextField() override;
};

// A legend colour: a press opens the colour panel for it.
class VXTimeLineLegendColorWell : public KsColorWell {
    KS_DECLARE_CLASS(VXTimeLineLegendColorWell)
public:
    explicit VXTimeLineLegendColorWell(DyRect frame = DyRect{}) : KsColorWell(frame) {}
    bool acceptsFirstMouse(KsEvent*) override { return true; }
    void mouseDown(KsEvent* event) override;

protected:
    ~VXTimeLineLegendColorWell() override;
};

class VXTimeLineView : public VXZoomView {
    KS_DECLARE_CLASS(VXTimeLineView)
public:
    // One legend row per timeline, in timeline order.
    struct LegendRow {
        Ref<KsButton> checkBox;
        Ref<VXTimeLineLegendColorWell> colorWell;
        Ref<VXTimeLineLegendTextField> textField;
    };

    VXTimeLineView(DyRect frame, VXTimeLineEditorView* editorView);

    void setEditor(VXTimeLineEditorView* editor) { editorView_ = editor; }
    VXTimeLineEditorView* editor() const { return editorView_; }
    void setPatch(VXTimeLine* patch);
    VXTimeLine* patch() const { return timeLine_.get(); }
    void _patchStateChanged();
    bool curveHullsEnabled() const;
    void setCurveHullsEnabled(bool enabled);
    bool legendVisible() const;
    void setLegendVisible(bool visible);
    void _setKeyFrameEditor(VXKeyFrameEditor* editor);
    VXKeyFrameEditor* keyFrameEditor() const { return keyFrameEditor_.get(); }
    bool trackMouseCoordinates() const { return trackMouseCoordinates_; }
    void setTrackMouseCoordinates(bool on);
    bool drawDragBoundries() const { return drawDragBoundries_; }
    void setDrawDragBoundries(bool on);

    DyRect maxBounds() override { return _boundsWithAllKeyFrames(true); }
    DyRect selectionBounds() override { return _boundsWithAllKeyFrames(false); }
    bool allowsNonSquareZooming() const override { return true; }
    double minX() const override { return -50; }

    bool acceptsFirstResponder() const override { return true; }
    bool acceptsFirstMouse(KsEvent*) override { return true; }
    bool canBecomeKeyView() const { return true; }
    bool isOpaque() const override { return true; }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;

    // ---- drawing ----
    void drawRect(DyRect dirty) override;
    void _drawBackground(DyRect dirty);
    void _drawTimeLineAtIndex(int64_t index, DyRect dirty);
    void _drawSelectionArea(DyRect rect);
    void _drawMouseCoordinates();
    void _drawRulers(DyRect dirty);
    void _drawDragBoundries();
    void _drawLegend();
    // -1 the time axis, anything else the value axis. The on-screen size of the first power of ten
    // of units (from 0.0001 up) that is at least 10 pixels.
    double _gridStepForAxis(int32_t axis) const;
    uint64_t _digitsForAxis(int32_t axis, double gridStep) const;
    DySize _maxLabelSizeForAxis(int32_t axis, double gridStep, int64_t digits, DyRect rect) const;
    // A ruler label: a leading space for values >= 0, `digits` decimals (at most 15).
    static std::string _labelForValue(double value, int64_t digits);
    DyRect _boundsWithAllKeyFrames(bool all);

    // ---- editing ----
    void mouseDown(KsEvent* event) override;
    void _handleMouseEvent(KsEvent* event);
    void keyDown(KsEvent* event) override;
    void keyUp(KsEvent* event) override;
    bool performKeyEquivalent(KsEvent* event) override;
    bool performAction(const std::string& selector, KsObject* sender) override;
    // The keyframe index (or -1) at a point in pixels, with the control type and timeline found.
    int64_t _nearestKeyFrame(double x, double y, int32_t* controlType, int64_t* timeLineIndex) const;
    int64_t _offsetSelectedKeyFramesByOffset(DyPoint offset, int64_t primaryKeyFrameIndex,
                                             int64_t primaryTimeLineIndex);
    void _offsetControlPointOfType(int32_t type, DyPoint offset, int64_t keyFrame, int64_t timeLine);
    bool __deleteKeyFrame(int64_t keyFrame, int64_t timeLine, void* context);
    bool __selectKeyFrame(int64_t keyFrame, int64_t timeLine, void* context);
    bool __nudgeKeyFrame(int64_t keyFrame, int64_t timeLine, void* context);
    bool __unionRect(int64_t keyFrame, int64_t timeLine, void* context);
    void createNewTimeLine();
    // Hue (index + 4.3) * 0.15 (its fraction), full saturation, brightness 0.5 + 0.1 per seven.
    static KsRGBA colorForNewTimeLine(int64_t index);
    void removeSelectedTimeLine();
    bool _keyFramesSelected() const;

    // ---- legend rows ----
    const std::vector<LegendRow>& legendComponents() const { return legendComponents_; }
    void _setTimelineVisibility(KsObject* sender);
    void _setTimelineColor(KsObject* sender);
    void _setTimelineIdentifier(KsObject* sender);
    void _activateTimeLineFromLegend(KsObject* sender);

    // ---- gesture state ----
    int64_t dragIndex() const { return dragIndex_; }
    int64_t dragTimeLineIndex() const { return dragTimeLineIndex_; }
    int32_t dragType() const { return dragType_; }
    DyRect selectionArea() const { return selectionBounds_; }
    int64_t newTimeLineIndex() const { return newTimeLineIndex_; }
    // The modifier keys of the event being handled (the gesture's, else the application's).
    uint64_t currentModifierFlags() const;

protected:
    ~VXTimeLineView() override;

private:
    void drawCurve(int64_t index, bool full);
    // Selects a keyframe as the only selection, with its timeline the only active one.
    void selectExclusively(int64_t keyFrame, int64_t timeLine);
    // Both handles onto the keyframe (outgoing first), or one of them, then unlinked.
    void collapseHandles(int64_t keyFrame, int64_t timeLine, int32_t which);
    int64_t legendRowOf(KsObject* sender, int part) const;
    DyPoint pixelPoint(double t, double v) const;
    // "=": everything, or with option the selection (a beep when nothing is selected).
    void fitForEqualsKey(uint64_t flags);

    VXTimeLineEditorView* editorView_ = nullptr;
    Ref<VXKeyFrameEditor> keyFrameEditor_;
    DyRect selectionBounds_{};
    Ref<VXTimeLine> timeLine_;
    bool trackMouseCoordinates_ = false;
    bool drawDragBoundries_ = false;
    std::vector<LegendRow> legendComponents_;
    KsRGBA backgroundColor_{1, 1, 1, 1};
    KsRGBA disabledAreaColor_{0.8, 0.8, 0.8, 1};
    KsRGBA disabledAreaGridLineColor_{1, 1, 1, 0.25};
    KsRGBA curveHullColor_{1.0 / 3, 1.0 / 3, 1.0 / 3, 1};
    KsRGBA axisColor_{1, 0, 0, 1};
    KsRGBA gridLineColor_{2.0 / 3, 2.0 / 3, 2.0 / 3, 0.25};
    KsRGBA gridRulerColor_{0.75, 0.75, 0.75, 1};
    TxTextAttributes gridLabelAttributes_;
    TxTextAttributes mouseCoordsAttributes_;
    int64_t newTimeLineIndex_ = -1;
    int64_t dragIndex_ = -1;
    int64_t dragTimeLineIndex_ = -1;
    int32_t dragType_ = -1;
    KsEvent* trackingEvent_ = nullptr;
};
