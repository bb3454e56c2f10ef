// A connection drag between two nodes of a graph view in a real X window, with xdotool's pointer.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "editor/GFGraphView.h"
#include "graph/GFGraph.h"
#include "platform/Ks/core/KsClock.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsScrollView.h"
#include "platform/KsApp/KsWindow.h"
#include "tests/support/X11TestSupport.h"
#include "tests/support/X11ToolkitTest.h"

namespace gf_graph_view_x11_test {

// Adds nothing to GFNode of its own: the test gives each instance the one port it needs.
class X11DraggedNode : public GFNode {
    GF_NODE_CLASS(X11DraggedNode, GFNode)
};
GF_REGISTER_NODE_CLASS(X11DraggedNode)

class X11GraphView : public vxtest::X11ToolkitTest {};

TEST_F(X11GraphView, DraggingFromAnOutputToAnInputConnectsThem) {
    // X top edge of the window: 1024 - 424 - 300 = 300.
    Ref<KsWindow> w = KsWindow::make(DyRectMake(200, 424, 400, 300), KsTitledWindowMask);
    Ref<GFGraphView> view = GFGraphView::make(DyRectMake(0, 0, 400, 300));
    Ref<KsScrollView> scroll = KsScrollView::make(DyRectMake(0, 0, 400, 300));
    w->contentView()->addSubview(scroll.get());
    scroll->setDocumentView(view.get());
    Ref<GFGraph> graph = GFNode::make<GFGraph>();
    Ref<X11DraggedNode> a = GFNode::make<X11DraggedNode>(), b = GFNode::make<X11DraggedNode>();
    GFPort* out = a->createOutputPortWithArguments(KsDictionary{}, std::nullopt);
    GFPort* in = b->createInputPortWithArguments(KsDictionary{}, std::nullopt);
    a->userInfo().set("position", GFValueWithPoint(DyPoint{20, 40}));
    b->userInfo().set("position", GFValueWithPoint(DyPoint{250, 120}));
    graph->addNode(a.get());
    graph->addNode(b.get());
    view->setGraph(graph.get());
    w->makeKeyAndOrderFront();
    w->makeFirstResponder(view.get());
    // Turns a port's point into the pointer position xdotool expects, as decimal text. The
    // window's left edge is at 200, so base x 50 becomes 250. Window coordinates grow upwards and
    // X ones downwards, so y is taken from the bottom edge at 300 + 300: base y 0 becomes 600 and
    // base y 300 becomes 300.
    auto screen = [&](GFPort* port) {
        GFNode* node = port->node();
        DyPoint base = view->convertPointToView(view->_pointForPort(port, node, view->boundsForNode(node)), nullptr);
        return std::pair<std::string, std::string>{std::to_string(int(std::lround(200 + base.x))),
                                                   std::to_string(int(std::lround(300 + 300 - base.y)))};
    };
    // Runs the event loop by hand until the time is up or a first connection exists. Each wait for
    // an event lasts at most 0.02 seconds, so both conditions are checked again even when no input
    // arrives.
    auto pump = [&](double seconds) {
        const double until = KsClock::hostTime() + seconds;
        while (KsClock::hostTime() < until && graph->connections().empty()) {
            while (Ref<KsEvent> e = KsApplication::shared()->nextEventMatchingMask(
                       KsAnyEventMask, KsClock::absoluteTime() + 0.02, KsDefaultRunLoopMode, true))
                KsApplication::shared()->sendEvent(e.get());
            w->displayIfNeeded();
        }
    };
    // No connection can exist yet, so this lasts the full 0.3 seconds and lets the window come up
    // before the pointer goes to it.
    pump(0.3);
    auto [fx, fy] = screen(out);
    auto [tx, ty] = screen(in);
    // One xdotool process makes the whole gesture, and the view handles it from queued events in
    // the pump below.
    ASSERT_EQ(vxtest::runProcess(
                  {"xdotool", "mousemove", fx, fy, "mousedown", "1", "mousemove", "--sync", tx, ty, "mouseup", "1"}),
              0);
    // Two seconds is only the limit, since a successful drag ends the pump at once.
    pump(2.0);
    ASSERT_EQ(graph->connections().size(), 1u) << "from " << fx << "," << fy << " to " << tx << "," << ty;
    EXPECT_EQ(graph->connections()[0]->sourcePort(), out);
    EXPECT_EQ(graph->connections()[0]->destinationPort(), in);
    view->setGraph(nullptr);
    w->close();
}

}  // namespace gf_graph_view_x11_test
