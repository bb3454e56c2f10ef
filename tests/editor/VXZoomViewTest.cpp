/*
 * Checks zooming in two settings: a small square-zooming view inside a plain scroll view, and the
 * timeline canvas, whose axes zoom independently. The first group covers how factors are accepted,
 * limited, saved and restored. The second covers zoom steps, fitting, scrolling to a centre and
 * the wheel on the real editor. Factors are pixels per unit of content, so an expected scroll
 * distance is the content distance times the factor.
 */
#include <gtest/gtest.h>

#include "editor/VXZoomView.h"
#include "platform/Ks/core/KsException.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsScrollView.h"
#include "platform/KsApp/KsWindow.h"
#include "tests/editor/VXTimeLineTestFixture.h"

namespace {

// A square-zooming view whose content is the unit square.
class SquareZoomView : public VXZoomView {
public:
    using VXZoomView::VXZoomView;
    // The base class throws from this method, so a view that can be zoomed has to supply its own
    // bounds.
    DyRect maxBounds() override { return DyRectMake(0, 0, 1, 1); }
    DyRect selectionBounds() override { return DyRect{}; }
};

class VXZoomViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        KsApplication::setShared(makeRef<KsApplication>("headless"));
        window = KsWindow::make(DyRect{{0, 0}, {300, 200}}, KsTitledWindowMask);
        scroll = KsScrollView::make(DyRect{{0, 0}, {300, 200}});
        window->contentView()->addSubview(scroll.get());
        view = makeRef<SquareZoomView>(DyRect{{0, 0}, {300, 200}});
        scroll->setDocumentView(view.get());
    }
    void TearDown() override {
        window->close();
        KsApplication::setShared(nullptr);
    }
    Ref<KsWindow> window;
    Ref<KsScrollView> scroll;
    Ref<SquareZoomView> view;
};

TEST_F(VXZoomViewTest, SquareZoomingKeepsBothFactorsEqual) {
    view->setZoomFactorX(3.0);
    EXPECT_EQ(view->zoomFactorX(), 3.0);
    EXPECT_EQ(view->zoomFactorY(), 3.0);
    // With different factors the larger one is used for both axes, here 5.
    view->_setZoomFactor(2, 5, view->_centerPoint());
    EXPECT_EQ(view->zoomFactorX(), 5.0);
    EXPECT_EQ(view->zoomFactorY(), 5.0);
    // A huge factor is cut to the maximum instead of being refused.
    view->_setZoomFactor(1e9, 1, view->_centerPoint());
    EXPECT_EQ(view->zoomFactorX(), VXZoomView::kMaxZoomFactor);
}

TEST_F(VXZoomViewTest, FactorsAtOrBelowZeroAreIgnored) {
    view->setZoomFactorX(4);
    // One bad factor cancels the whole call, so the valid 2 beside it must not be applied either.
    // NaN needs its own case because it compares false with zero in either direction.
    for (double bad : {0.0, -1.0, double(NAN)}) {
        view->_setZoomFactor(bad, 2, view->_centerPoint());
        view->_setZoomFactor(2, bad, view->_centerPoint());
        EXPECT_EQ(view->zoomFactorX(), 4.0) << bad;
        EXPECT_EQ(view->zoomFactorY(), 4.0) << bad;
    }
}

TEST_F(VXZoomViewTest, CachedStateRestoresOnceAndTheBaseAnswersNoBounds) {
    // Restoring with nothing cached must leave the factor at 1.
    view->restoreZoomState();
    EXPECT_EQ(view->zoomFactorX(), 1.0);
    EXPECT_FALSE(view->zoomStateCached());
    view->setZoomFactorX(2);
    view->cacheZoomState();
    EXPECT_TRUE(view->zoomStateCached());
    view->setZoomFactorX(7);
    // Restoring also empties the cache, so the 2 can be brought back only once.
    view->restoreZoomState();
    EXPECT_EQ(view->zoomFactorX(), 2.0);
    EXPECT_FALSE(view->zoomStateCached());

    Ref<VXZoomView> base = makeRef<VXZoomView>(DyRect{});
    try {
        base->maxBounds();
        FAIL() << "no exception";
    } catch (const KsException& e) {
        EXPECT_NE(std::string(e.what()).find("Function not implemented"), std::string::npos);
    }
}

// The timeline canvas: non-square zooming, the frame's left edge at -50 pixels.
class VXTimeLineZoom : public VXTimeLineTest {};

TEST_F(VXTimeLineZoom, StepsFitsAndTheFrameEdge) {
    zoom(10, 10, {1, 0.5});
    // A step in multiplies by 1.5 and a step out by 0.5, so the pair does not return to the start:
    // 10, 15, 7.5.
    view->zoomInX();
    EXPECT_DOUBLE_EQ(view->zoomFactorX(), 15);
    EXPECT_DOUBLE_EQ(view->zoomFactorY(), 10);
    view->zoomOutX();
    EXPECT_DOUBLE_EQ(view->zoomFactorX(), 7.5);  // 0.75 of the start
    view->zoomInY();
    view->zoomOutY();
    EXPECT_DOUBLE_EQ(view->zoomFactorY(), 7.5);
    EXPECT_EQ(DyRectGetMinX(view->frame()), -50);
    // Equal frame and bounds mean the zoom is not done by scaling the bounds; one canvas unit
    // remains one pixel.
    EXPECT_EQ(view->frame(), view->bounds());

    // A rectangle without width would ask for an infinite horizontal factor, which must end at the
    // maximum.
    view->_zoomToFitRect(DyRectMake(2, 0, 0, 1));
    EXPECT_EQ(view->zoomFactorX(), VXZoomView::kMaxZoomFactor);
    EXPECT_EQ(DyRectGetMinX(view->frame()), -50);

    // Fit all: the curve from (0, 0) to (1, 1) grown by 40 % fills the visible area.
    view->zoomToFitAll();
    const DyRect v = editor->scrollView()->documentVisibleRect();
    const DyRect all = view->maxBounds();
    EXPECT_NEAR(view->zoomFactorX(), v.size.width / (all.size.width * 1.4), 1e-9);
    EXPECT_NEAR(view->zoomFactorY(), v.size.height / (all.size.height * 1.4), 1e-9);
}

TEST_F(VXTimeLineZoom, CentringScrollsOnlyBeyondThreePixels) {
    zoom(1000, 1000, {0.5, 0.5});
    const DyPoint c = view->_centerPoint();
    const DyRect before = editor->scrollView()->documentVisibleRect();
    // At factor 1000 this is a shift of 2 pixels and is ignored; the 4 pixel shift below scrolls,
    // with 1 pixel allowed for rounding.
    view->_setCenterPoint(DyPoint{c.x + 2 / 1000.0, c.y});
    EXPECT_EQ(editor->scrollView()->documentVisibleRect(), before);
    view->_setCenterPoint(DyPoint{c.x + 4 / 1000.0, c.y});
    EXPECT_NEAR(editor->scrollView()->documentVisibleRect().origin.x, before.origin.x + 4, 1);
}

TEST_F(VXTimeLineZoom, OptionWheelZoomsOneAxis) {
    zoom(10, 10, {1, 0.5});
    Ref<KsEvent> wheel = KsEvent::make(KsScrollWheel);
    wheel->setModifierFlags(KsAlternateKeyMask);
    // A vertical delta of 4 raises Y by 20 %, from 10 to 12, and leaves X alone. The horizontal
    // delta of 2 below works the other way and lowers X by 10 %, from 10 to 9.
    wheel->setDeltas(0, 4);
    view->scrollWheel(wheel.get());
    EXPECT_DOUBLE_EQ(view->zoomFactorX(), 10);
    EXPECT_DOUBLE_EQ(view->zoomFactorY(), 12);
    wheel->setDeltas(2, 0);
    view->scrollWheel(wheel.get());
    EXPECT_DOUBLE_EQ(view->zoomFactorX(), 9);
}

}  // namespace
