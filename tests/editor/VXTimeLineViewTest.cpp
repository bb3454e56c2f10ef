/*
 * Drives the timeline canvas through presses, keys and direct calls, then checks the patch, the
 * view's state or the drawn pixels. A test sets the zoom first where it depends on pixel
 * positions, since hit radii and drags are measured in pixels while the patch stores times and
 * values. Drags and releases are queued ahead of the press that consumes them, and the press has
 * finished the whole gesture when it returns. Legend controls exist only after a display, so the
 * legend test displays the window before it reads them. In point queries type 0 is the keyframe, 1
 * its incoming and 2 its outgoing handle.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>

#include "editor/GFStringEditor.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "tests/editor/StringEditorEvents.h"
#include "tests/editor/VXTimeLineTestFixture.h"
#include "tests/support/GoldenImage.h"

namespace {

using VXTimeLineView_ = VXTimeLineTest;

TEST_F(VXTimeLineView_, GridStepsAndLabelsFollowTheZoom) {
    struct Case {
        double factor, step;
        uint64_t digits;
        std::string label;  // of the first step
    };
    // The step is in pixels and the label in units. At factor 100 a 10 pixel step is 0.1, which
    // needs one decimal; at 0.5 a 50 pixel step is 100, which needs none. Labels of positive
    // numbers start with a space where a negative one has its minus sign.
    const Case cases[] = {
        {100, 10, 1, " 0.1"},
        {1000, 10, 2, " 0.01"},
        {0.5, 50, 0, " 100"},
        {37, 37, 0, " 1"},
    };
    for (const Case& c : cases) {
        zoom(c.factor, c.factor, {1, 0.5});
        const double step = view->_gridStepForAxis(-1);
        EXPECT_NEAR(step, c.step, 1e-9) << c.factor;
        // Both axes have the same factor here, so their steps must be identical.
        EXPECT_EQ(view->_gridStepForAxis(0), step);
        const uint64_t digits = view->_digitsForAxis(-1, step);
        EXPECT_EQ(digits, c.digits) << c.factor;
        EXPECT_EQ(VXTimeLineView::_labelForValue(step / c.factor, int64_t(digits)), c.label);
    }
    EXPECT_EQ(VXTimeLineView::_labelForValue(-0.5, 1), "-0.5");
    // The decimals are clamped, whatever a caller asks for.
    EXPECT_EQ(VXTimeLineView::_labelForValue(1, 400), " 1.000000000000000");
    EXPECT_EQ(VXTimeLineView::_labelForValue(1, -3), " 1");
}

TEST_F(VXTimeLineView_, HitTestingUsesRadiiAndOrder) {
    zoom(100, 100, {1, 0.5});
    int32_t type;
    int64_t l;
    // Keyframe 1 at (100, 100) pixels; its handle 0.33 s to the left.
    EXPECT_EQ(view->_nearestKeyFrame(100 + 5.9, 100, &type, &l), 1);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(view->_nearestKeyFrame(100 + 6, 100, &type, &l), -1);
    const VXKeyFramePoint h = at(1, 1);
    EXPECT_EQ(view->_nearestKeyFrame(h.t * 100, h.v * 100 + 4.9, &type, &l), 1);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(view->_nearestKeyFrame(h.t * 100, h.v * 100 + 5, &type, &l), -1);
    EXPECT_EQ(l, -1);  // the curve runs well below the handle there
    EXPECT_EQ(type, -1);
    // Far from everything.
    EXPECT_EQ(view->_nearestKeyFrame(300, -150, &type, &l), -1);
    EXPECT_EQ(l, -1);
    // Before the first keyframe the curve is the horizontal line at its value.
    patch->setSelectedForKeyFrame(false, 0, 0, false);
    // At 100 pixels per unit this is time 5, past the last keyframe, where the curve stays level
    // at 1. The point is 3 pixels above that line, so no keyframe is returned but l still names
    // the curve.
    EXPECT_EQ(view->_nearestKeyFrame(500, 103, &type, &l), -1);
    EXPECT_EQ(l, 0);

    // A second curve over the first at the same place: the active one wins.
    const int64_t second = patch->createTimeLineWithTime(1, 1);
    patch->setActiveForTimeLine(true, 0, false);
    EXPECT_EQ(view->_nearestKeyFrame(100, 100, &type, &l), 1);
    EXPECT_EQ(l, 0);
    patch->setActiveForTimeLine(true, second, false);
    EXPECT_EQ(view->_nearestKeyFrame(100, 100, &type, &l), 0);
    EXPECT_EQ(l, second);
}

TEST_F(VXTimeLineView_, ClicksSelectAndDragsMoveThePointToThePointer) {
    zoom(100, 100, {1, 0.5});
    // The release point (150, 120) divided by the factor 100 gives the new position (1.5, 1.2).
    gesture(pixel(1, 1), {DyPoint{150, 120}});
    EXPECT_TRUE(patch->keyFrameSelected(1, 0));
    EXPECT_FALSE(patch->keyFrameSelected(0, 0));
    EXPECT_NEAR(at(0, 1).t, 1.5, 1e-9);
    EXPECT_NEAR(at(0, 1).v, 1.2, 1e-9);
    // The gesture leaves nothing behind.
    EXPECT_EQ(view->dragType(), -1);
    EXPECT_EQ(view->dragIndex(), -1);
    EXPECT_FALSE(view->trackMouseCoordinates());
    EXPECT_FALSE(view->drawDragBoundries());
    // Presses left of time zero do nothing.
    patch->deselectAll();
    // The press is 20 pixels left of keyframe 0 and level with it.
    gesture(DyPoint{-20, 0}, {});
    EXPECT_FALSE(patch->keyFrameSelected(0, 0));
}

TEST_F(VXTimeLineView_, GroupDragsLeftStopAtTimeZeroAndKeepSpacing) {
    zoom(100, 100, {1, 0.5});
    ASSERT_EQ(patch->addKeyFrameAtTime(2, 0, 0, false), 2);
    patch->setSelectedForKeyFrame(true, 1, 0, false);
    patch->setSelectedForKeyFrame(true, 2, 0, true);
    // Removing the first keyframe shifts the others down one index, and their selection must move
    // with them.
    patch->removeKeyFrame(0, 0);  // keyframes at 1 and 2, both selected
    ASSERT_TRUE(patch->keyFrameSelected(0, 0) && patch->keyFrameSelected(1, 0));
    // The pointer asks for a move of -4 units, but the earliest selected keyframe can go back only
    // from 1 to 0. The whole group therefore moves by -1, and the second keyframe ends at 1
    // instead of being squeezed against the first.
    gesture(pixel(1, 1), {DyPoint{-300, 100}});
    EXPECT_NEAR(at(0, 0).t, 0, 1e-6);
    EXPECT_NEAR(at(0, 1).t, 1, 1e-6);
}

TEST_F(VXTimeLineView_, OptionClickDeletesAndTheDragDrawsARubberBand) {
    zoom(100, 100, {1, 0.5});
    patch->deselectAll();
    // The press removes keyframe 1 at once, so the drag that follows has no point to carry.
    gesture(pixel(1, 1), {DyPoint{0, 0}}, KsAlternateKeyMask);
    EXPECT_EQ(patch->keyFramesCountForTimeLine(0), 1u);
    // Empty-space drags select what the band holds.
    gesture(DyPoint{0, -20}, {DyPoint{30, 30}});
    EXPECT_TRUE(patch->keyFrameSelected(0, 0));
    EXPECT_TRUE(DyRectIsEmpty(view->selectionArea()));
}

TEST_F(VXTimeLineView_, OptionOnTheCurveAddsAKeyFrameAndShiftArrowsNudge) {
    zoom(100, 100, {1, 0.5});
    // Press on the curve at t = 0.5, where the eased curve is 0.5.
    const double v = patch->timeLine(0)->valueAtTime(0.5);
    // The pointer is 2 pixels above the curve, and the new keyframe takes the pointer's value, v +
    // 0.02, not the curve's.
    gesture(DyPoint{50, v * 100 + 2}, {}, KsAlternateKeyMask);
    ASSERT_EQ(patch->keyFramesCountForTimeLine(0), 3u);
    EXPECT_NEAR(at(0, 1).t, 0.5, 1e-9);
    EXPECT_TRUE(patch->keyFrameSelected(1, 0));

    // The arrow keys act on the keyframe the press has just selected. With Shift a step is 0.1,
    // without it 0.01, so the value checked below is v + 0.02 + 0.01.
    view->keyDown(key(KsKeyDown, KsKeyCodeRightArrow, u"\uF703", KsShiftKeyMask).get());
    EXPECT_NEAR(at(0, 1).t, 0.6, 1e-9);
    view->keyDown(key(KsKeyDown, KsKeyCodeUpArrow, u"\uF700").get());
    EXPECT_NEAR(at(0, 1).v, v + 0.02 + 0.01, 1e-9);
    view->keyDown(key(KsKeyDown, KsKeyCodeDelete, u"\x7F").get());
    EXPECT_EQ(patch->keyFramesCountForTimeLine(0), 2u);
}

TEST_F(VXTimeLineView_, ControlClickCollapsesHandlesAndShiftSnapsThem) {
    zoom(100, 100, {1, 0.5});
    gesture(pixel(1, 1), {}, KsControlKeyMask);
    EXPECT_EQ(at(1, 1), at(0, 1));
    EXPECT_FALSE(patch->controlsFixedForKeyFrame(1, 0));

    // The outgoing handle of keyframe 0, shift-dragged near 45 degrees, lands on it.
    const VXKeyFramePoint h = at(2, 0);
    // From the keyframe at (0, 0) the pointer is at (0.3, 0.27), about 42 degrees. Snapping to 45
    // degrees keeps the time and raises the value to 0.3.
    gesture(pixel(h.t, h.v), {DyPoint{30, 27}}, KsShiftKeyMask);
    EXPECT_NEAR(at(2, 0).t, 0.3, 1e-9);
    EXPECT_NEAR(at(2, 0).v, 0.3, 1e-9);
}

TEST_F(VXTimeLineView_, LinkedHandlesMirrorAndSwitchSides) {
    zoom(100, 100, {1, 0.5});
    ASSERT_EQ(patch->addKeyFrameAtTime(2, 0, 0, false), 2);
    // Control-drag from the middle keyframe pulls out a linked pair.
    gesture(pixel(1, 1), {DyPoint{80, 90}}, KsControlKeyMask);
    EXPECT_TRUE(patch->controlsFixedForKeyFrame(1, 0));
    EXPECT_NEAR(at(1, 1).t, 0.8, 1e-9);
    EXPECT_NEAR(at(2, 1).t, 1.2, 1e-9);
    EXPECT_NEAR(at(2, 1).v, 1.1, 1e-9);
    // Dragging the incoming handle past the keyframe continues with the outgoing one.
    gesture(pixel(0.8, 0.9), {DyPoint{130, 100}});
    EXPECT_NEAR(at(2, 1).t, 1.3, 1e-9);
    EXPECT_NEAR(at(1, 1).t, 0.7, 1e-9);
}

TEST_F(VXTimeLineView_, NewTimeLinesGetTheirHuesAndRemovalKeepsOne) {
    // 0.645 * 6 = 3.87, which lies between cyan and blue: blue is full, green is 1 - 0.87 and red
    // is zero, all scaled by the brightness 0.5.
    const KsRGBA c0 = VXTimeLineView::colorForNewTimeLine(0);  // hue 0.645
    EXPECT_NEAR(c0.r, 0, 1e-9);
    EXPECT_NEAR(c0.g, 0.5 * (1 - 0.87), 1e-9);
    EXPECT_NEAR(c0.b, 0.5, 1e-9);
    // 0.095 * 6 = 0.57, between red and yellow: red is full and green is 0.57 of it.
    const KsRGBA c3 = VXTimeLineView::colorForNewTimeLine(3);  // hue 0.095
    EXPECT_NEAR(c3.r, 0.5, 1e-9);
    EXPECT_NEAR(c3.g, 0.5 * 0.57, 1e-9);
    EXPECT_NEAR(c3.b, 0, 1e-9);
    // The largest component equals the brightness, which is 0.6 at index 7 against 0.5 at indexes
    // 0 and 3.
    EXPECT_NEAR(std::max({VXTimeLineView::colorForNewTimeLine(7).r, VXTimeLineView::colorForNewTimeLine(7).g,
                          VXTimeLineView::colorForNewTimeLine(7).b}),
                0.6, 1e-9);

    EXPECT_FALSE(editor->removeSelectedTimeLine);  // no panel buttons in this fixture
    view->createNewTimeLine();
    ASSERT_EQ(patch->timeLinesCount(), 2u);
    EXPECT_EQ(view->newTimeLineIndex(), 1);
    const VXKeyFrameColor c1 = *patch->colorForTimeLine(1);
    const KsRGBA expected = VXTimeLineView::colorForNewTimeLine(1);
    EXPECT_NEAR(c1[0], expected.r, 1e-9);
    EXPECT_NEAR(c1[2], expected.b, 1e-9);
    EXPECT_TRUE(patch->keyFrameSelected(0, 1));
    EXPECT_GE(at(0, 0, 1).t, 0);
    view->removeSelectedTimeLine();
    EXPECT_EQ(patch->timeLinesCount(), 1u);
    view->removeSelectedTimeLine();  // the last one stays
    EXPECT_EQ(patch->timeLinesCount(), 1u);
}

TEST_F(VXTimeLineView_, QuickFitHoldsWhileTheKeyIsDown) {
    zoom(300, 40, {1, 0.5});
    view->keyDown(key(KsKeyDown, KsKeyCodeEqual, u"=").get());
    // The held key changes the zoom for the moment only; the release must bring back both earlier
    // factors exactly, not a rounded fit.
    EXPECT_NE(view->zoomFactorX(), 300);
    view->keyUp(key(KsKeyUp, KsKeyCodeEqual, u"=").get());
    EXPECT_EQ(view->zoomFactorX(), 300);
    EXPECT_EQ(view->zoomFactorY(), 40);
    // Command-option-= with nothing selected beeps.
    patch->deselectAll();
    const uint64_t beeps = app->beepCount();
    // The shortcut counts as handled although it can only beep, whereas Command-Escape below is
    // left to others.
    EXPECT_TRUE(
        view->performKeyEquivalent(key(KsKeyDown, KsKeyCodeEqual, u"=", KsCommandKeyMask | KsAlternateKeyMask).get()));
    EXPECT_EQ(app->beepCount(), beeps + 1);
    EXPECT_FALSE(view->performKeyEquivalent(key(KsKeyDown, KsKeyCodeEscape, u"\x1B", KsCommandKeyMask).get()));
}

TEST_F(VXTimeLineView_, SelectionBoundsNeverCollapse) {
    zoom(100, 50, {1, 0.5});
    patch->setSelectedForKeyFrame(true, 1, 0, false);
    gesture(pixel(1, 1), {}, KsControlKeyMask);  // collapse both handles
    patch->setSelectedForKeyFrame(true, 1, 0, false);
    // With both handles on the keyframe the selection is a single point, which would have no size
    // to fit a zoom to. It is widened to 20 pixels on each axis, which is 0.2 by 0.4 units at
    // these factors, and stays centred on time 1.
    const DyRect r = view->selectionBounds();
    EXPECT_NEAR(r.size.width * 100, 20, 1e-9);
    EXPECT_NEAR(r.size.height * 50, 20, 1e-9);
    EXPECT_NEAR(DyRectGetMidX(r), 1, 1e-9);
}

TEST_F(VXTimeLineView_, DragLimitsWithoutADragDrawNothing) {
    // The limits are switched on while no drag has set a drag index, so drawing must cope with
    // having no dragged point.
    view->setDrawDragBoundries(true);
    EXPECT_NO_THROW(window->display());
}

TEST_F(VXTimeLineView_, TheValuePanelCancelsOnEscapeAndMovesOnConfirm) {
    Ref<VXKeyFrameEditor> panel = VXKeyFrameEditor::makeWithDefaultPanel();
    view->_setKeyFrameEditor(panel.get());
    zoom(100, 100, {1, 0.5});
    const Ref<GFList> before = patch->_copyTimeLines();
    // Queues one key per character for the panel's window. It must be called before the double
    // click, whose press returns only when the panel has been confirmed or cancelled.
    auto post = [&](std::u16string text, uint16_t code = 0) {
        for (char16_t c : text) {
            Ref<KsEvent> e = KsEvent::makeKey(KsKeyDown, std::u16string(1, c));
            if (code) e->setKeyCode(code);
            e->setWindow(panel->window());
            app->postEvent(e.get());
        }
    };
    post(u"\x1B", KsKeyCodeEscape);
    gesture(pixel(1, 1), {}, 0, 2);
    EXPECT_EQ(at(0, 1), (VXKeyFramePoint{1, 1}));
    EXPECT_FALSE(panel->window()->isVisible());
    // Placed centred under the point, 7 pixels below it.
    const DyPoint s = window->convertBaseToScreen(view->convertPointToView(pixel(1, 1), nullptr));
    const DyRect f = panel->window()->frame();
    EXPECT_EQ(DyRectGetMaxY(f), std::floor(s.y - 7));
    EXPECT_EQ(DyRectGetMinX(f), std::floor(s.x - f.size.width / 2));
    EXPECT_TRUE(panel->window()->hidesOnDeactivate());
    EXPECT_EQ(panel->window()->level(), KsStatusWindowLevel);

    // Typed time (an expression) and Return: the keyframe moves there.
    post(u"1+0.5\r");
    gesture(pixel(1, 1), {}, 0, 2);
    EXPECT_NEAR(at(0, 1).t, 1.5, 1e-9);
    EXPECT_EQ(at(0, 1).v, 1);

    // Unchanged fields move nothing.
    post(u"\r");
    gesture(pixel(1.5, 1), {}, 0, 2);
    EXPECT_NEAR(at(0, 1).t, 1.5, 1e-9);

    // A time the field shows rounded stays exact when only the value is typed.
    const double exact = 1.49082412345678;
    // Shifts the keyframe by the difference, so that its time has more decimals than the field
    // shows.
    patch->offsetControlType(0, exact - at(0, 1).t, 0, 1, 0);
    ASSERT_EQ(at(0, 1).t, exact);
    // Tab leaves the time field untouched and goes to the value. Confirming must not write the
    // rounded text back, hence the exact comparison of the time.
    post(u"\t0.25\r");
    gesture(pixel(exact, 1), {}, 0, 2);
    EXPECT_EQ(at(0, 1).v, 0.25);
    EXPECT_EQ(at(0, 1).t, exact);
}

TEST_F(VXTimeLineView_, ANewTimeLineOpensItsNameForEditing) {
    window->display();
    ASSERT_EQ(view->legendComponents().size(), 1u);
    view->createNewTimeLine();
    window->display();
    ASSERT_EQ(view->legendComponents().size(), 2u);
    // The new row sits below the first one.
    EXPECT_LT(view->legendComponents()[1].textField->frame().origin.y,
              view->legendComponents()[0].textField->frame().origin.y);
    // The keys are queued before the loop runs, because it returns as soon as it is idle and the
    // name is read right after.
    vxtest::queueStringEditorKeys(u"Speed\r");
    KsRunLoop::current().runUntilIdle(KsDefaultRunLoopMode);
    EXPECT_EQ(patch->identifierForTimeLine(1), "Speed");

    // A single click on the first name makes that timeline the only active one.
    Ref<KsEvent> click = mouse(KsLeftMouseDown, DyPoint{}, 0, 1);
    // The click goes straight to the text field, so its position in the canvas plays no part.
    view->legendComponents()[0].textField->mouseDown(click.get());
    EXPECT_TRUE(patch->timeLineActive(0));
    EXPECT_FALSE(patch->timeLineActive(1));
    // Unchecking a box hides its curve.
    view->legendComponents()[1].checkBox->performClick();
    EXPECT_FALSE(patch->visibilityForTimeLine(1));
    // Hiding the legend removes its controls at once.
    view->setLegendVisible(false);
    EXPECT_TRUE(view->legendComponents().empty());
    window->display();
    EXPECT_TRUE(view->legendComponents().empty());
    view->setLegendVisible(true);
    window->display();
    EXPECT_EQ(view->legendComponents().size(), 2u);
}

TEST_F(VXTimeLineView_, SelectionDimmingAndTheAreaBeforeTimeZeroShowInThePixels) {
    zoom(100, 100, {1, 0.5});
    patch->setSelectedForKeyFrame(true, 1, 0, false);
    // Redraws the window and reads one pixel at a canvas point. Window coordinates start at the
    // bottom and the image rows at the top, so the row is counted back from the height.
    auto pixelAt = [&](DyPoint canvas) {
        window->display();
        Ref<DyImage> image = window->backingImage();
        vxtest::ImagePixels px(image.get());
        const DyPoint w = view->convertPointToView(canvas, nullptr);
        const uint8_t* p = px.at(size_t(std::floor(w.x)), px.height - 1 - size_t(std::floor(w.y)));
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    const VXKeyFrameColor k = *patch->colorForTimeLine(0);
    const std::array<int, 3> curve{int(std::lround(k[0] * 255)), int(std::lround(k[1] * 255)),
                                   int(std::lround(k[2] * 255))};
    // Allows 3 levels of 255 per channel, enough for rounding but far less than the gap between
    // the compared colours.
    auto near = [](std::array<int, 3> a, std::array<int, 3> b) {
        for (int i = 0; i < 3; ++i)
            if (std::abs(a[i] - b[i]) > 3) return false;
        return true;
    };
    EXPECT_TRUE(near(pixelAt(pixel(1, 1)), curve));                                     // selected: filled
    EXPECT_TRUE(near(pixelAt(pixel(0, 0)), (std::array<int, 3>{255, 255, 255})));       // unselected: white inside
    EXPECT_TRUE(near(pixelAt(DyPoint{-15, 55}), (std::array<int, 3>{204, 204, 204})));  // before time 0
    const VXKeyFramePoint handle = at(1, 1);
    EXPECT_TRUE(near(pixelAt(pixel(handle.t, handle.v)), curve));  // its handle dot
    // Another curve made the only active one: this one dims and loses its handles.
    const int64_t other = patch->createTimeLineWithTime(3, -1);
    patch->setSelectedForKeyFrame(true, 0, other, false);
    // Where the handle dot was, red is now above 200, so the light background shows through. The
    // keyframe itself lost its selection and is white inside again.
    EXPECT_GT(pixelAt(pixel(handle.t, handle.v))[0], 200);
    EXPECT_TRUE(near(pixelAt(pixel(1, 1)), (std::array<int, 3>{255, 255, 255})));
}

TEST_F(VXTimeLineView_, ANewTimeLineInANarrowViewStartsAtTimeZero) {
    editor->setFrameSize(DySize{80, 80});
    editor->resizeSubviewsWithOldSize(DySize{600, 400});
    zoom(100, 100, {0, 0});
    // The visible area starts at -50 and is at most 80 pixels wide, so its middle lies before time
    // zero. A keyframe placed at that middle would get a negative time; it must be put at 0.
    editor->scrollView()->contentView()->scrollToPoint(DyPoint{-50, 0});
    ASSERT_LT(DyRectGetMidX(editor->scrollView()->documentVisibleRect()), 0);
    EXPECT_NO_THROW(view->createNewTimeLine());
    ASSERT_EQ(patch->timeLinesCount(), 2u);
    EXPECT_EQ(at(0, 0, 1).t, 0);
}

TEST_F(VXTimeLineView_, AWideTimeLineScrollsHorizontallyByTheWheelTheKnobAndRequests) {
    KsScrollView* scroll = editor->scrollView();
    KsClipView* clip = scroll->contentView();
    ASSERT_TRUE(scroll->hasHorizontalScroller());
    zoom(2000, 100, {0.5, 0.5});
    const DyRect doc = clip->documentRect();
    // The largest scroll origin, at which the right edges of the visible area and the document
    // meet.
    const double visible = clip->bounds().size.width, last = doc.origin.x + doc.size.width - visible;
    ASSERT_GT(doc.size.width, 3 * visible);
    const double start = clip->bounds().origin.x;
    // At least 100 pixels must be free on both sides, so that the ends of the document do not cut
    // the wheel steps short.
    ASSERT_GT(start, doc.origin.x + 100);
    ASSERT_LT(start, last - 100);

    // The wheel's horizontal axis, through the canvas: a negative delta moves right.
    for (double dx : {-3.0, 3.0}) {
        Ref<KsEvent> wheel = KsEvent::makeMouse(KsScrollWheel, view->convertPointToView(DyPoint{}, nullptr));
        wheel->setDeltas(dx, 0);
        const double before = clip->bounds().origin.x;
        view->scrollWheel(wheel.get());
        // A delta of -3 moves the origin right by three line scrolls, and +3 then takes it back.
        EXPECT_DOUBLE_EQ(clip->bounds().origin.x, before - dx * scroll->verticalLineScroll()) << dx;
    }

    // Dragging the knob to the end of its track and past it, then a press at the track's start.
    auto at = [&](DyPoint p, int32_t type) {
        Ref<KsEvent> e = KsEvent::makeMouse(type, scroll->convertPointToView(p, nullptr));
        e->setWindow(window.get());
        return e;
    };
    const DyRect track = scroll->horizontalScrollerTrack(), knob = scroll->horizontalScrollerKnob();
    ASSERT_GT(knob.size.width, 0);
    EXPECT_LT(knob.size.width, track.size.width / 2);
    const DyPoint grab{DyRectGetMidX(knob), DyRectGetMidY(knob)};
    app->postEvent(at(DyPoint{grab.x + 40, grab.y}, KsLeftMouseDragged).get());
    // The release is 100 pixels beyond the track, yet the position must stop at the end of the
    // document.
    app->postEvent(at(DyPoint{DyRectGetMaxX(track) + 100, grab.y}, KsLeftMouseUp).get());
    // A press on the knob has to reach the scroll view, not the canvas.
    EXPECT_EQ(window->contentView()->hitTest(scroll->convertPointToView(grab, nullptr)), scroll);
    scroll->mouseDown(at(grab, KsLeftMouseDown).get());
    EXPECT_DOUBLE_EQ(clip->bounds().origin.x, last);
    EXPECT_DOUBLE_EQ(scroll->horizontalScrollPosition(), 1);
    EXPECT_DOUBLE_EQ(DyRectGetMaxX(scroll->horizontalScrollerKnob()), DyRectGetMaxX(track));
    const DyPoint left{track.origin.x + 1, grab.y};
    app->postEvent(at(left, KsLeftMouseUp).get());
    scroll->mouseDown(at(left, KsLeftMouseDown).get());
    EXPECT_DOUBLE_EQ(clip->bounds().origin.x, doc.origin.x);

    // A request for a rectangle at the far right brings it into view.
    const DyRect far = DyRectMake(last + visible - 30, DyRectGetMidY(scroll->documentVisibleRect()), 20, 1);
    EXPECT_TRUE(scroll->scrollRectToVisible(far, view));
    EXPECT_DOUBLE_EQ(DyRectGetMaxX(scroll->documentVisibleRect()), DyRectGetMaxX(far));
}

// The canvas drawn at three zoom levels (the curve, its handles, the grid, rulers and legend).
TEST_F(VXTimeLineView_, DrawsTheCurveAtThreeZoomLevels) {
    // Takes out the fixture's fixed-advance measurer for the drawings and puts it back at the end.
    // If an assertion leaves the test early, TearDown still restores the previous one.
    TxSetTextMeasurer(nullptr);
    patch->setCurveHullsEnabled(true);
    patch->setSelectedForKeyFrame(true, 1, 0, false);
    const int64_t second = patch->createTimeLineWithTime(0.25, 0.75);
    patch->addKeyFrameAtTime(1.5, -0.25, second, false);
    patch->setColorForTimeLine(VXKeyFrameColor{0.8, 0.3, 0, 1}, second);
    // Selects keyframe 1 of the first curve again after the second curve was added, so the images
    // have a fixed selection.
    patch->setSelectedForKeyFrame(true, 1, 0, false);
    const struct {
        double fx, fy;
        const char* name;
    } levels[] = {{40, 40, "timeline-zoom-40"}, {250, 180, "timeline-zoom-250"}, {1200, 600, "timeline-zoom-1200"}};
    for (const auto& level : levels) {
        zoom(level.fx, level.fy, {0.9, 0.5});
        window->display();
        Ref<DyImage> image = window->backingImage();
        ASSERT_TRUE(image);
        vxtest::expectMatchesGolden(image.get(), level.name);
    }
    TxSetTextMeasurer(&fake);
}

}  // namespace
