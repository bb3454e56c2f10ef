/*
 * Checks when the canvas shows, keeps and hides its tooltip, and how the tooltip's text view sizes
 * and draws itself. A test puts the mouse somewhere with moveTo, which arms the view's delay, then
 * calls wait to advance the test clock and let the run loop fire the timer. The result is read
 * from the shared tooltip window and from the view's underscore accessors. TipActor stands behind
 * PortTipped nodes and takes its texts from static members, which SetUp puts back before each test
 * because both the actor and the window are shared.
 */
#include <gtest/gtest.h>

#include <string>

#include "editor/GFNodeActor.h"
#include "editor/GFTooltipWindow.h"
#include "editor/model/GFNames.h"
#include "platform/Ks/core/KsClock.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "tests/editor/GFCanvasTestFixture.h"

namespace gf_graph_view_tooltip_test {

// Gives its ports a text, and its node an empty one when asked to.
class TipActor : public GFNodeActor {
    KS_DECLARE_CLASS(TipActor)
public:
    // Static, since the actor comes from sharedActor and the tests never create an instance they
    // could configure.
    static inline std::string portText = "the port";
    static inline bool emptyNodeText = false;
    static inline int resets = 0;
    std::optional<std::string> tooltipStringForPort(const GFPort*) const override { return portText; }
    std::optional<std::string> tooltipStringForPoint(DyPoint p, GFNode* n, DyRect b, DyRect* r) override {
        // An engaged optional holding an empty string, which is a different answer from
        // std::nullopt: the caller is told there is a text and must cope with its being empty.
        if (emptyNodeText) return std::string();
        return GFNodeActor::tooltipStringForPoint(p, n, b, r);
    }
    // Counts calls, so a test can tell that leaving a port resets its tooltip exactly once.
    void resetTooltipViewForPort(GFPort*) override { ++resets; }
};
KS_DEFINE_CLASS(TipActor, GFNodeActor, nullptr)

class Tipped : public GFNode {
    GF_NODE_CLASS(Tipped, GFNode)
public:
    static void describeClass(GFNodeClassBuilder& c) { c.port("inputValue", &Tipped::inputValue); }
    GFPort* inputValue = nullptr;
};
GF_REGISTER_NODE_CLASS(Tipped)

class PortTipped : public Tipped {
    GF_NODE_CLASS(PortTipped, Tipped)
public:
    // Puts TipActor behind this class alone; plain Tipped nodes keep the actor they inherit and so
    // show the standard name and class text.
    KsObject* nodeActorForView(KsObject*) override { return GFNodeActor::sharedActor<TipActor>(); }
};
GF_REGISTER_NODE_CLASS(PortTipped)

class Tooltips : public GFCanvasTest {
protected:
    void SetUp() override {
        GFCanvasTest::SetUp();
        window->makeFirstResponder(view.get());
        TipActor::portText = "the port";
        TipActor::emptyNodeText = false;
        TipActor::resets = 0;
    }
    template <class T = Tipped>
    T* addNode(DyPoint at) {
        return addNodeOf<T>(at);
    }
    // The mouse comes to rest at a point of the view.
    void moveTo(DyPoint p) {
        // A null target view converts to window coordinates, which is what the event carries; the
        // application's mouse location needs one more step, to the screen. Both are set to the
        // same point so that code reading either one agrees.
        const DyPoint base = view->convertPointToView(p, nullptr);
        app->setMouseLocation(window->convertBaseToScreen(base));
        Ref<KsEvent> e = KsEvent::makeMouse(KsMouseMoved, base);
        e->setWindow(window.get());
        view->mouseMoved(e.get());
    }
    // The test clock moves on and the run loop handles what became due.
    void wait(double seconds) {
        // The clock must advance first: the run loop only handles what is already due, so the
        // other order would leave the timer for the next call.
        clock.advance(seconds);
        KsRunLoop::current().runUntilIdle();
    }
    static GFTooltipWindow* panel() { return GFTooltipWindow::sharedWindow(); }
    static bool shown() { return panel()->isVisible(); }
    static std::string shownText() {
        // The cast gives null when the panel holds something other than a tooltip view, such as
        // its placeholder; that reads as an empty text.
        auto* v = ksCast<GFTooltipView>(panel()->contentView());
        return v ? v->string() : std::string();
    }

    KsTestClock clock;
};

TEST_F(Tooltips, AMouseRestingOnANodeShowsItsNameAndClassAfterTheDelayAndStaysWithinTheNode) {
    Tipped* node = addNode({100, 100});
    const DyRect b = view->boundsForNode(node);
    const DyPoint title{b.origin.x + b.size.width / 2, b.origin.y + 5};
    view->setTooltipDelay(0.5);
    ASSERT_TRUE(view->_hasTooltipTimer());
    moveTo(title);
    EXPECT_TRUE(view->_tooltipPending());
    // Short of the 0.5 delay; the next wait brings the total to 0.6 and passes it.
    wait(0.4);
    EXPECT_FALSE(shown());
    wait(0.2);
    ASSERT_TRUE(shown());
    // The node was given no name, hence the literal (null) in the first line.
    EXPECT_EQ(shownText(), GFInterfaceText("Tooltip_Name") + ": (null)\n" + GFInterfaceText("Tooltip_Class") + ": " +
                               ClassNameForNode(node));
    EXPECT_EQ(view->_tooltipBounds(), b) << "the area is the whole node";
    // Top-left corner at the centre of the node, on screen.
    const DyPoint centre = view->convertPointToView(
        DyPoint{std::trunc(b.origin.x + b.size.width / 2), std::trunc(b.origin.y + b.size.height / 2)}, nullptr);
    const DyPoint screen = window->convertBaseToScreen(centre);
    EXPECT_EQ(panel()->frame().origin.x, screen.x);
    // Screen y grows upwards, so the top edge of the panel is its maximum y, not its origin.
    EXPECT_EQ(DyRectGetMaxY(panel()->frame()), screen.y);
    EXPECT_EQ(panel()->frame().size, GFTooltipView::sharedView()->frame().size);
    // The panel must not take key status, or typing would stop reaching the canvas window while a
    // tooltip is up.
    EXPECT_FALSE(panel()->isKeyWindow());
    EXPECT_TRUE(window->isKeyWindow());

    moveTo(DyPoint{title.x + 1, title.y});
    EXPECT_TRUE(shown());
    EXPECT_FALSE(view->_tooltipPending()) << "a move within the area does not re-arm";

    // Off the node: hidden, and shown again only after the mouse rests for the delay.
    moveTo(DyPoint{450, 450});
    EXPECT_FALSE(shown());
    EXPECT_TRUE(view->_tooltipPending());
    moveTo(title);
    // The delay counts from the move back onto the node: 0.3 is too early, and 0.3 more makes 0.6.
    wait(0.3);
    EXPECT_FALSE(shown());
    wait(0.3);
    EXPECT_TRUE(shown());

    // A press hides it.
    const DyPoint empty = view->convertPointToView(DyPoint{450, 450}, nullptr);
    // The release is queued before the press is delivered, because the press is tracked in a loop
    // that takes its following events from the application's queue.
    app->postEvent(KsEvent::makeMouse(KsLeftMouseUp, empty, 0, 1).get());
    view->mouseDown(KsEvent::makeMouse(KsLeftMouseDown, empty, 0, 1).get());
    EXPECT_FALSE(shown());
    EXPECT_TRUE(DyRectIsEmpty(view->_tooltipBounds()));
}

TEST_F(Tooltips, LeavingTheVisibleAreaCancelsAndARemovedNodeLetsItsTooltipGo) {
    Tipped* node = addNode({100, 100});
    const DyRect b = view->boundsForNode(node);
    const DyPoint inside{b.origin.x + 20, b.origin.y + 5};
    view->setTooltipDelay(0.5);
    moveTo(inside);
    // Outside the view's visible area. Unlike a move to an empty spot of the canvas, which arms
    // the delay, this one cancels it.
    moveTo(DyPoint{-50, -50});
    EXPECT_FALSE(view->_tooltipPending());
    wait(1);
    EXPECT_FALSE(shown());

    moveTo(inside);
    wait(0.6);
    ASSERT_TRUE(shown());
    graph->removeNode(node);
    EXPECT_FALSE(shown()) << "a layout change hides it";
    // The move arms the delay although the node is gone; what lies under the mouse matters only
    // once the delay has run out.
    moveTo(inside);
    EXPECT_TRUE(view->_tooltipPending());
    wait(0.6);
    EXPECT_FALSE(shown()) << "nothing lies there any more";

    // A delay of 0 removes the timer; a positive one brings it back.
    view->setTooltipDelay(0);
    EXPECT_FALSE(view->_hasTooltipTimer());
    view->setTooltipDelay(0.25);
    EXPECT_TRUE(view->_hasTooltipTimer());
}

TEST_F(Tooltips, APortWithAnOwnTooltipShowsItOverThePortAndEmptyTextsShowNothing) {
    PortTipped* node = addNode<PortTipped>({100, 100});
    const DyRect b = view->boundsForNode(node);
    GFNodeActor* actor = view->nodeActorForNode(node);
    DyRect portArea{};
    const DyPoint anchor = actor->pointForPort(node->inputValue, node, b);
    // The hit test also fills portArea, the rectangle expected below as the tooltip's bounds in
    // place of the whole node.
    ASSERT_EQ(actor->_portForPoint(anchor, node, b, &portArea), node->inputValue);
    view->setTooltipDelay(0.5);
    moveTo(anchor);
    wait(0.6);
    ASSERT_TRUE(shown());
    EXPECT_EQ(shownText(), "the port");
    EXPECT_EQ(view->_tooltipBounds(), portArea);
    EXPECT_EQ(actor->_tooltipPort(), node->inputValue);
    moveTo(DyPoint{450, 450});
    EXPECT_EQ(TipActor::resets, 1);
    EXPECT_EQ(actor->_tooltipPort(), nullptr);

    // Empty texts, of the port and of the node: no tooltip and nothing raised.
    TipActor::portText.clear();
    TipActor::emptyNodeText = true;
    moveTo(anchor);
    // The timer fires inside wait, so an exception from it would surface here.
    // GFTooltipView::setString throws on an empty string, which means the empty text has to be
    // caught before it reaches the view.
    EXPECT_NO_THROW(wait(0.6));
    EXPECT_FALSE(shown());
    moveTo(DyPoint{b.origin.x + b.size.width / 2, b.origin.y + 5});
    EXPECT_NO_THROW(wait(0.6));
    EXPECT_FALSE(shown());
}

TEST_F(Tooltips, StartingOverANodeWaitsForAMoveAndADelayOfZeroHidesTheShownTooltip) {
    Tipped* node = addNode({100, 100});
    const DyRect b = view->boundsForNode(node);
    const DyPoint over{b.origin.x + 20, b.origin.y + 5};
    // The mouse already rests over the node when the machinery starts.
    app->setMouseLocation(window->convertBaseToScreen(view->convertPointToView(over, nullptr)));
    // Setting a positive delay starts the timer but does not count as a mouse move, so nothing is
    // pending yet.
    view->setTooltipDelay(0.5);
    ASSERT_TRUE(view->_hasTooltipTimer());
    EXPECT_FALSE(view->_tooltipPending());
    wait(2);
    EXPECT_FALSE(shown()) << "nothing until the mouse moves";
    moveTo(DyPoint{over.x + 1, over.y});
    wait(0.6);
    ASSERT_TRUE(shown());

    view->setTooltipDelay(0);
    EXPECT_FALSE(shown());
    EXPECT_TRUE(DyRectIsEmpty(view->_tooltipBounds()));
    EXPECT_FALSE(view->_hasTooltipTimer());
    moveTo(over);
    wait(1);
    EXPECT_FALSE(shown()) << "no timer, no tooltip";
}

TEST_F(Tooltips, TheTextViewSizesToItsLinesAndDrawsThemOnPaleYellowInAGreyFrame) {
    GFTooltipView* v = GFTooltipView::sharedView();
    // 5 units a character and 12 a line at size 10.
    struct Case {
        const char* text;
        DySize size;
    } cases[] = {{"abc", {25, 18}}, {"abcdef\nab", {40, 30}}, {"x", {15, 18}}};
    // Width is the longest line plus 10, height the lines plus 6. For "abcdef\nab" that is 6 * 5 +
    // 10 = 40 by 2 * 12 + 6 = 30.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        v->setString(c.text);
        EXPECT_EQ(v->frame().size, c.size);
    }
    EXPECT_THROW(v->setString(""), KsException);
    // The refused call leaves the last accepted string, that of the final case, in place.
    EXPECT_EQ(v->string(), "x");

    // In the panel, drawn.
    TxSetTextMeasurer(previous);
    v->setString("MMMM MMMM");
    GFTooltipWindow* p = panel();
    p->setTooltipContentView(v);
    EXPECT_EQ(p->frame().size, v->frame().size);
    p->display();
    Ref<DyImage> image = p->backingImage();
    ASSERT_TRUE(image);
    const size_t w = image->width(), h = image->height();
    ASSERT_GE(w, 30u);
    // The image is redrawn into a bitmap of known layout, 8 bits a channel and 4 bytes a pixel
    // with alpha last, so that byte 0 of a pixel is red and byte 2 is blue.
    Ref<DyContext> c = DyBitmapContextCreate(nullptr, w, h, 8, w * 4, DyColorSpaceCreateDeviceRGB().get(),
                                             kDyImageAlphaPremultipliedLast);
    DyContextDrawImage(c.get(), DyRectMake(0, 0, double(w), double(h)), image.get());
    auto px = [&](size_t x, size_t y) {
        return static_cast<const uint8_t*>(DyBitmapContextGetData(c.get())) + (y * w + x) * 4;
    };
    EXPECT_EQ(int(px(0, h / 2)[0]), 85) << "the frame";
    EXPECT_EQ(int(px(0, h / 2)[2]), 85);
    // One pixel in from the last row and column, inside the frame and clear of the text. Full red
    // with half blue is the pale yellow.
    EXPECT_EQ(int(px(w - 2, h - 2)[0]), 255) << "the background";
    EXPECT_EQ(int(px(w - 2, h - 2)[2]), 128);
    // The frame's own 85 would pass the test for dark, so the count leaves out 3 rows and 5
    // columns at each side.
    size_t dark = 0;
    for (size_t y = 3; y < h - 3; ++y)
        for (size_t x = 5; x < w - 5; ++x)
            if (px(x, y)[0] < 100) ++dark;
    EXPECT_GT(dark, 10u) << "the text";
    p->setTooltipContentView(nullptr);
    EXPECT_EQ(p->frame().size, v->frame().size) << "the placeholder keeps the size";
    TxSetTextMeasurer(&fake);
}

}  // namespace gf_graph_view_tooltip_test
