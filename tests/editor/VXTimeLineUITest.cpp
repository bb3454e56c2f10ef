/*
 * Checks the inspector panels and the paths that join a panel, its buttons and the canvas to one
 * timeline patch. The first two tests build a panel of their own around the fixture's patch; the
 * last two drive the fixture's canvas directly. Drags and typed keys go into the application's
 * queue before the press that uses them, because the results are read as soon as the press
 * returns. Those gestures run at 100 pixels per unit, so a pixel distance divided by 100 gives the
 * change in time or value.
 */
#include <gtest/gtest.h>

#include "editor/VXInterpolationUI.h"
#include "editor/VXTimeLineUI.h"
#include "patches/values/time/VXInterpolation.h"
#include "platform/KsApp/KsMatrix.h"
#include "tests/editor/VXTimeLineTestFixture.h"

namespace {

// The panel a patch class names, made by name as the inspector does.
Ref<VXInspector> panelFor(const KsClass* patchClass) {
    // Finds the record of the patch class, asks it for the inspector name under a default
    // identifier, then resolves that name to a class and creates an instance. A missing record or
    // an unknown name gives null, so callers assert the result before using it.
    const VXPatchClassRecord* record = VXPatchClassRecord::of(patchClass);
    if (!record) return nullptr;
    KsClass* panelClass = KsClass::named(record->inspectorClassWithIdentifier(GFIdentifier()));
    if (!panelClass) return nullptr;
    return ksCast<VXInspector>(panelClass->createInstance());
}

using VXTimeLinePanel = VXTimeLineTest;

TEST_F(VXTimeLinePanel, BothPatchClassesNameTheirPanels) {
    Ref<VXInspector> timeline = panelFor(VXTimeLine::staticClass());
    ASSERT_TRUE(timeline);
    EXPECT_EQ(timeline->className(), "VXTimeLineUI");
    EXPECT_EQ(timeline->viewNibName(), "VXTimeLineUI");
    ASSERT_TRUE(timeline->view());
    Ref<VXInspector> interpolation = panelFor(VXInterpolation::staticClass());
    ASSERT_TRUE(interpolation);
    EXPECT_EQ(interpolation->viewNibName(), "VXInterpolationUI");

    // Set up for a patch: the curve editor shows it, the value panel is connected.
    auto* ui = ksCast<VXTimeLineUI>(timeline.get());
    ui->setupViewForPatch(patch.get());
    ASSERT_TRUE(ui->editorView);
    EXPECT_EQ(ui->editorView->timeLineView()->patch(), patch.get());
    EXPECT_TRUE(ui->editorView->timeLineView()->keyFrameEditor());
    // Resetting must detach the patch from the canvas while the panel and its editor view live on.
    ui->resetView();
    EXPECT_EQ(ui->editorView->timeLineView()->patch(), nullptr);
}

TEST_F(VXTimeLinePanel, ButtonsFollowThePatch) {
    Ref<VXTimeLineUI> ui = makeRef<VXTimeLineUI>();
    ui->setupViewForPatch(patch.get());
    VXTimeLineEditorView* e = ui->editorView.get();
    VXTimeLineView* canvas = e->timeLineView();
    // One timeline, active: it cannot be removed.
    patch->setSelectedForKeyFrame(true, 0, 0, false);
    EXPECT_FALSE(e->removeSelectedTimeLine->isEnabled());
    EXPECT_TRUE(e->createNewTimeLine->isEnabled());
    EXPECT_TRUE(e->fitAllButton->isEnabled());
    EXPECT_TRUE(e->fitSelectedButton->isEnabled());
    // Two clicks on top of the first timeline give three, and with only one of them active removal
    // becomes possible.
    e->createNewTimeLine->performClick();
    e->createNewTimeLine->performClick();
    ASSERT_EQ(patch->timeLinesCount(), 3u);
    EXPECT_TRUE(e->removeSelectedTimeLine->isEnabled());
    // Two active of three: disabled too.
    patch->setSelectedForKeyFrame(true, 0, 1, true);
    EXPECT_FALSE(e->removeSelectedTimeLine->isEnabled());
    patch->deselectAll();
    EXPECT_FALSE(e->fitSelectedButton->isEnabled());
    // Starting from 3, five more clicks would give 8, so the equality also needs the limit to be 8
    // or less. Clicks made after the limit is reached must add nothing.
    for (int i = 0; i < 5; ++i) e->createNewTimeLine->performClick();
    EXPECT_EQ(patch->timeLinesCount(), VXTimeLine::maxTimeLinesCount());
    EXPECT_FALSE(e->createNewTimeLine->isEnabled());

    // The check boxes reach the canvas.
    e->curveHullsButton->performClick();
    EXPECT_TRUE(canvas->curveHullsEnabled());
    e->legendVisibleButton->performClick();
    EXPECT_FALSE(canvas->legendVisible());
    EXPECT_EQ(e->legendVisibleButton->state(), 0);

    // Zoom buttons by tag; another tag does nothing.
    canvas->_setZoomFactor(10, 10, canvas->_centerPoint());
    Ref<KsButton> zoom = KsButton::make(DyRect{});
    zoom->setTarget(e);
    zoom->setAction("tlZoomIn:");
    // Tag 1 enlarges the vertical axis alone, by half: 10 becomes 15 while X stays 10.
    zoom->setTag(1);
    zoom->performClick();
    EXPECT_DOUBLE_EQ(canvas->zoomFactorX(), 10);
    EXPECT_DOUBLE_EQ(canvas->zoomFactorY(), 15);
    zoom->setTag(2);
    zoom->performClick();
    EXPECT_DOUBLE_EQ(canvas->zoomFactorY(), 15);
    ui->resetView();
}

TEST_F(VXTimeLinePanel, CurveDragsKeepTheGrabbedSpotUnderThePointer) {
    zoom(100, 100, {1, 0.5});
    patch->deselectAll();
    const double v = patch->timeLine(0)->valueAtTime(0.5);
    // 3 pixels above the curve, far from every point: the whole curve moves.
    gesture(DyPoint{50, v * 100 + 3}, {DyPoint{80, v * 100 + 13}});
    EXPECT_TRUE(patch->keyFrameSelected(0, 0) && patch->keyFrameSelected(1, 0));
    EXPECT_NEAR(at(0, 0).t, 0.3, 1e-6);
    EXPECT_NEAR(at(0, 1).t, 1.3, 1e-6);
    EXPECT_NEAR(at(0, 1).v, 1.1, 1e-9);
    // Command-a selects everything; command-plus and minus zoom both axes.
    patch->deselectAll();
    EXPECT_TRUE(view->performKeyEquivalent(key(KsKeyDown, KsKeyCodeA, u"a", KsCommandKeyMask).get()));
    EXPECT_TRUE(patch->keyFrameSelected(0, 0) && patch->keyFrameSelected(1, 0));
    // One step out halves the factor on both axes, from 100 to 50.
    EXPECT_TRUE(view->performKeyEquivalent(key(KsKeyDown, 27, u"-", KsCommandKeyMask).get()));
    EXPECT_DOUBLE_EQ(view->zoomFactorX(), 50);
    EXPECT_DOUBLE_EQ(view->zoomFactorY(), 50);
}

TEST_F(VXTimeLinePanel, TypedHandleTimesSwitchSidesOnlyWhenLinked) {
    Ref<VXKeyFrameEditor> panel = VXKeyFrameEditor::makeWithDefaultPanel();
    view->_setKeyFrameEditor(panel.get());
    zoom(100, 100, {1, 0.5});
    ASSERT_EQ(patch->addKeyFrameAtTime(2, 0, 0, false), 2);
    // Queues one key event per character, addressed to the panel's window, with Return last to
    // confirm. It has to run before the double click that opens the panel, since that press
    // returns only after the typed text has been handled.
    auto typeAndConfirm = [&](const std::u16string& text) {
        for (char16_t c : text + u"\r") {
            Ref<KsEvent> e = KsEvent::makeKey(KsKeyDown, std::u16string(1, c));
            e->setWindow(panel->window());
            app->postEvent(e.get());
        }
    };
    // Unlinked: the incoming handle stops at its keyframe's time.
    const VXKeyFramePoint in = at(1, 1);
    // 1.4 lies beyond keyframe 1 at time 1, so the handle is held at 1.
    typeAndConfirm(u"1.4");
    gesture(pixel(in.t, in.v), {}, 0, 2);
    EXPECT_NEAR(at(1, 1).t, 1, 1e-9);
    // Linked: the outgoing handle takes the typed time and the incoming one mirrors it.
    patch->setTimeForKeyFrame(0.8, 1, 1, 0);
    patch->setControlsFixedForKeyFrame(true, 1, 0);
    const VXKeyFramePoint now = at(1, 1);
    typeAndConfirm(u"1.25");
    // The typed 1.25 is 0.25 after the keyframe, so it goes to the outgoing handle and the
    // incoming one lands at 1 - 0.25 = 0.75.
    gesture(pixel(now.t, now.v), {}, 0, 2);
    EXPECT_NEAR(at(2, 1).t, 1.25, 1e-9);
    EXPECT_NEAR(at(1, 1).t, 0.75, 1e-9);
}

}  // namespace
