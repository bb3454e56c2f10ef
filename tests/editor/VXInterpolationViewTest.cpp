/*
 * Drives the interpolation panel with made-up mouse events, a key press and editing commands, then
 * checks the patch's control points, the view's selection and text fields, and the beep count. A
 * new patch starts on the standard curve, which refuses edits, so the other tests first switch the
 * custom curve on through the matrix. Input goes to the view, which changes the patch, and the
 * tests read both ends. The last test compares the drawn window with stored images.
 */
#include <gtest/gtest.h>

#include <array>

#include "editor/VXInterpolationUI.h"
#include "editor/VXInterpolationView.h"
#include "patches/values/time/VXInterpolation.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsEvent.h"
#include "platform/KsApp/KsMatrix.h"
#include "platform/KsApp/KsWindow.h"
#include "tests/support/GoldenImage.h"

namespace {

// The interpolation panel in a 240 × 300 key window, showing a new interpolation patch.
class VXInterpolationViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        KsApplication::setShared(makeRef<KsApplication>("headless"));
        app = KsApplication::shared();
        window = KsWindow::make(DyRect{{0, 0}, {240, 300}}, KsTitledWindowMask);
        window->makeKeyAndOrderFront();
        ui = makeRef<VXInterpolationUI>();
        window->contentView()->addSubview(ui->view());
        patch = GFNode::make<VXInterpolation>();
        ui->setupViewForPatch(patch.get());
        view = ui->splineView.get();
    }
    void TearDown() override {
        // The panel lets go of the patch while the window and the application still exist. The
        // shared application goes last; app is a plain pointer that keeps nothing alive, so it
        // must not be used after this.
        ui->resetView();
        window->close();
        KsApplication::setShared(nullptr);
    }
    void useCustomCurve(bool on) {
        // Clicking the cell takes the same path as a user's choice, so the panel updates the patch
        // and the view itself. Cell 0 is the standard curve, cell 1 the custom one.
        ui->interpolationMatrix->performClickOnCell(ui->interpolationMatrix->cells()[on ? 1 : 0].get());
    }
    // A press at a point of the unit square, drags through `path`, a release.
    void press(DyPoint at, std::initializer_list<DyPoint> path = {}) {
        // Points are given in the view's unit square; converting to a null view yields the window
        // coordinates a mouse event carries.
        auto event = [&](int32_t type, DyPoint p) {
            Ref<KsEvent> e = KsEvent::makeMouse(type, view->convertPointToView(p, nullptr), 0, 1);
            e->setWindow(window.get());
            return e;
        };
        DyPoint last = at;
        // The drags and the release are queued before mouseDown is called, because mouseDown takes
        // them from the queue itself while it tracks the press. last follows the path, so the
        // release lands on the final drag point, or on the press point when the path is empty.
        for (DyPoint p : path) app->postEvent(event(KsLeftMouseDragged, last = p).get());
        app->postEvent(event(KsLeftMouseUp, last).get());
        view->mouseDown(event(KsLeftMouseDown, at).get());
    }
    KsApplication* app = nullptr;
    Ref<KsWindow> window;
    Ref<VXInterpolationUI> ui;
    Ref<VXInterpolation> patch;
    VXInterpolationView* view = nullptr;
};

TEST_F(VXInterpolationViewTest, TheStandardCurveOnlyBeeps) {
    EXPECT_EQ(ui->interpolationMatrix->selectedTag(), 0);
    const uint64_t beeps = app->beepCount();
    press(DyPoint{0.5, 0.5});
    view->moveLeft();
    // One beep for the press and one for the arrow command.
    EXPECT_EQ(app->beepCount(), beeps + 2);
    EXPECT_FALSE(patch->customInterpolation());
    EXPECT_EQ(view->timeField->stringValue(), "");
    EXPECT_FALSE(view->timeField->isEnabled());
    EXPECT_FALSE(view->valueField->isEnabled());
    EXPECT_FALSE(view->acceptsFirstResponder());
}

TEST_F(VXInterpolationViewTest, ClicksAddOrSelectAndDragsMoveInnerPoints) {
    useCustomCurve(true);
    ASSERT_TRUE(patch->customInterpolation());
    const size_t before = patch->controlPointsCount();
    press(DyPoint{0.5, 0.8}, {DyPoint{0.55, 0.7}});
    ASSERT_EQ(patch->controlPointsCount(), before + 1);
    const int64_t i = view->selectedIndex();
    // An index of -1 means no selection and 0 is the first end point, so this also makes the casts
    // to size_t below valid.
    ASSERT_GT(i, 0);
    EXPECT_NEAR(patch->timeForControlPoint(size_t(i)), 0.55, 1e-9);
    EXPECT_NEAR(patch->valueForControlPoint(size_t(i)), 0.7, 1e-9);
    EXPECT_TRUE(view->timeField->isEnabled());
    EXPECT_NEAR(view->valueField->doubleValue(), 0.7, 1e-9);
    // Within 0.03 of it: selected again, nothing added.
    press(DyPoint{0.56, 0.71});
    EXPECT_EQ(patch->controlPointsCount(), before + 1);
    EXPECT_EQ(view->selectedIndex(), i);
    view->moveUp();
    // One step up is 0.01: 0.7 becomes 0.71. The second press, at 0.71, must have selected the
    // point without moving it, or the result would be 0.72.
    EXPECT_NEAR(patch->valueForControlPoint(size_t(i)), 0.71, 1e-9);
    EXPECT_TRUE(view->validateMenuItem("delete:"));
    view->deleteBackward();
    EXPECT_EQ(patch->controlPointsCount(), before);
    EXPECT_EQ(view->selectedIndex(), -1);
}

TEST_F(VXInterpolationViewTest, EndPointsMoveOnlyVerticallyAndStay) {
    useCustomCurve(true);
    // The press uses the point's current value, so it hits the first point whatever height the
    // curve starts at. Of the drag to (0.3, 0.4) only the 0.4 is taken.
    press(DyPoint{0.0, patch->valueForControlPoint(0)}, {DyPoint{0.3, 0.4}});
    ASSERT_EQ(view->selectedIndex(), 0);
    EXPECT_EQ(patch->timeForControlPoint(0), 0);
    EXPECT_NEAR(patch->valueForControlPoint(0), 0.4, 1e-9);
    EXPECT_FALSE(view->timeField->isEnabled());
    EXPECT_TRUE(view->valueField->isEnabled());
    EXPECT_FALSE(view->validateMenuItem("delete:"));
    const uint64_t beeps = app->beepCount();
    const size_t count = patch->controlPointsCount();
    view->deleteBackward();
    // A refused deletion beeps once and leaves the points as they were.
    EXPECT_EQ(app->beepCount(), beeps + 1);
    EXPECT_EQ(patch->controlPointsCount(), count);
    // Typed values go to the selected point; switching the curve off drops the selection.
    view->valueField->setDoubleValue(0.9);
    // The view's action is called directly, with the edited field as its sender.
    view->updateControlPoint(view->valueField.get());
    EXPECT_NEAR(patch->valueForControlPoint(0), 0.9, 1e-9);
    useCustomCurve(false);
    EXPECT_EQ(view->selectedIndex(), -1);
    EXPECT_FALSE(view->valueField->isEnabled());
}

TEST_F(VXInterpolationViewTest, TabLeavesTheViewAndDrawingNeedsNoSelection) {
    useCustomCurve(true);
    press(DyPoint{0.5, 0.5});  // an inner point: both fields take the focus
    // This works only with the custom curve on, since the view refuses the focus on the standard
    // one.
    ASSERT_TRUE(window->makeFirstResponder(view));
    EXPECT_TRUE(view->isFocused());
    Ref<KsEvent> tab = KsEvent::makeKey(KsKeyDown, u"\t");
    tab->setKeyCode(KsKeyCodeTab);
    tab->setWindow(window.get());
    const size_t count = patch->controlPointsCount();
    // Tab must move the focus to the time field and leave the points alone, hence the count taken
    // beforehand.
    view->keyDown(tab.get());
    EXPECT_EQ(patch->controlPointsCount(), count);
    EXPECT_EQ(window->firstResponder(), view->timeField.get());
    EXPECT_NO_THROW(window->display());
}

// The graph drawn with the custom curve on, a point selected and the view focused, and again
// with the standard curve (no points).
TEST_F(VXInterpolationViewTest, DrawsTheCurveAndItsPoints) {
    useCustomCurve(true);
    press(DyPoint{0.4, 0.7});
    ASSERT_TRUE(window->makeFirstResponder(view));
    window->display();
    vxtest::expectMatchesGolden(window->backingImage().get(), "interpolation-custom-focused");
    // The selected point is filled with the focus colour, drawn bluish; the others white inside.
    auto pixelAt = [&](DyPoint unit) {
        Ref<DyImage> image = window->backingImage();
        vxtest::ImagePixels px(image.get());
        const DyPoint w = view->convertPointToView(unit, nullptr);
        // Window y grows upwards while image rows count from the top, so y is flipped: in an image
        // 300 rows high, y 10 is row 300 - 1 - 10 = 289.
        const uint8_t* p = px.at(size_t(w.x), px.height - 1 - size_t(w.y));
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    const auto selected = pixelAt(DyPoint{patch->timeForControlPoint(size_t(view->selectedIndex())),
                                          patch->valueForControlPoint(size_t(view->selectedIndex()))});
    // White or grey has equal channels and a difference of 0, so a margin of 60 between blue and
    // red passes only for a clearly bluish fill.
    EXPECT_GT(selected[2], selected[0] + 60);
    useCustomCurve(false);
    window->display();
    vxtest::expectMatchesGolden(window->backingImage().get(), "interpolation-standard");
}

}  // namespace
