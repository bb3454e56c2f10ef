// A keyframe dragged with xdotool's pointer on the timeline canvas in a real X window.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "editor/VXTimeLineEditorView.h"
#include "editor/model/VXTimeLine.h"
#include "platform/Ks/core/KsClock.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsWindow.h"
#include "tests/support/X11TestSupport.h"
#include "tests/support/X11ToolkitTest.h"

namespace vx_time_line_view_x11_test {

// Uses the X11 toolkit fixture instead of the headless one, so the pointer events come from the X
// server and nothing is posted by hand.
class X11TimeLineView : public vxtest::X11ToolkitTest {};

TEST_F(X11TimeLineView, DraggingAKeyFrameMovesIt) {
    // X top edge of the window: 1024 - 424 - 300 = 300.
    Ref<KsWindow> w = KsWindow::make(DyRectMake(200, 424, 400, 300), KsTitledWindowMask);
    Ref<VXTimeLineEditorView> editor = makeRef<VXTimeLineEditorView>(DyRectMake(0, 0, 400, 300));
    w->contentView()->addSubview(editor.get());
    Ref<VXTimeLine> patch = GFNode::make<VXTimeLine>();
    editor->setPatch(patch.get());
    VXTimeLineView* view = editor->timeLineView();
    view->_setZoomFactor(100, 100, DyPoint{1, 0.5});
    w->makeKeyAndOrderFront();
    w->makeFirstResponder(view);
    // Turns a canvas point into the whole-pixel root coordinates xdotool expects. X counts down
    // from the top, so the window's top edge 300 plus its height 300 minus the base y gives the
    // row; a base y of 100 becomes 500.
    auto screen = [&](DyPoint canvas) {
        const DyPoint base = view->convertPointToView(canvas, nullptr);
        return std::pair<std::string, std::string>{std::to_string(int(std::lround(200 + base.x))),
                                                   std::to_string(int(std::lround(300 + 300 - base.y)))};
    };
    const VXKeyFramePoint start = patch->locationOfControlType(0, 1, 0);
    auto moved = [&] { return !(patch->locationOfControlType(0, 1, 0) == start); };
    // Handles events until the time is up or the keyframe has moved. The inner loop waits up to
    // 0.02 seconds for an event, and the window is redrawn between batches.
    auto pump = [&](double seconds) {
        const double until = KsClock::hostTime() + seconds;
        while (KsClock::hostTime() < until && !moved()) {
            while (Ref<KsEvent> e = KsApplication::shared()->nextEventMatchingMask(
                       KsAnyEventMask, KsClock::absoluteTime() + 0.02, KsDefaultRunLoopMode, true))
                KsApplication::shared()->sendEvent(e.get());
            w->displayIfNeeded();
        }
    };
    // Nothing moves yet, so this runs its full time and lets the window appear before the pointer
    // is sent to it.
    pump(0.3);
    auto [fx, fy] = screen(DyPoint{start.t * 100, start.v * 100});
    auto [tx, ty] = screen(DyPoint{150, 50});
    ASSERT_EQ(vxtest::runProcess(
                  {"xdotool", "mousemove", fx, fy, "mousedown", "1", "mousemove", "--sync", tx, ty, "mouseup", "1"}),
              0);
    // xdotool has already exited, so the whole drag is waiting to be handled. The 10 seconds are
    // an upper limit.
    pump(10.0);
    const VXKeyFramePoint end = patch->locationOfControlType(0, 1, 0);
    // The target (150, 50) is (1.5, 0.5) at factor 100; 0.02 allows two pixels for rounding to
    // whole pixels.
    EXPECT_NEAR(end.t, 1.5, 0.02) << "from " << fx << "," << fy << " to " << tx << "," << ty;
    EXPECT_NEAR(end.v, 0.5, 0.02);
    // Locals are destroyed in reverse order, the patch before the editor, so the editor is
    // detached first.
    editor->setPatch(nullptr);
    w->close();
}

}  // namespace vx_time_line_view_x11_test
