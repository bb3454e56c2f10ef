// The patch actor's mouse handling and context menu: the layer menu of a consumer's badge, title
// editing, connection drags and re-routing, in-place value editing with Tab, and refactoring a
// port through a splitter.
#include <gtest/gtest.h>

#include "editor/GFStringEditor.h"
#include "editor/VXPatchActor.h"
#include "editor/VXPatchActorInteraction.h"
#include "editor/VXPublishedPorts.h"
#include "editor/model/GFNames.h"
#include "graph/GFList.h"
#include "graph/VXLocalization.h"
#include "patches/values/flow/VXSplitter.h"
#include "platform/Ks/core/KsUndoManager.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/KsApp/KsMenu.h"
#include "platform/KsApp/KsScrollView.h"
#include "runtime/VXProxyPort.h"
#include "tests/editor/StringEditorEvents.h"
#include "tests/editor/VXPatchEditorTestSupport.h"

namespace vx_patch_actor_interaction_test {
using namespace vx_patch_editor_test;

// A macro that takes no splitter, so that refactoring inside it fails.
class NoSplitterMacro : public VXPatch {
    VX_PATCH_CLASS(NoSplitterMacro, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.safe();
        c.allowsSubpatches(true);
    }
    // A null node skips the class test and is left to the base class to judge. Every other node
    // must pass both the splitter test and the base class's own rules.
    bool canAddNode(const KsObject* node) const override {
        return !(node && node->ksClass()->isSubclassOf(VXSplitter::staticClass())) && VXPatch::canAddNode(node);
    }
    // The rule is applied again here, so a caller that adds a node without asking canAddNode first
    // is refused too, with false and no change to the macro.
    bool addNode(GFNode* node, const std::optional<std::string>& key) override {
        return canAddNode(node) && VXPatch::addNode(node, key);
    }
};
VX_REGISTER_PATCH_CLASS(NoSplitterMacro)

class ActorInteraction : public PatchEditorTest {
protected:
    // The base class has to run first, because the view, the window and the root patch used below
    // come from it. The undo manager goes onto the root, so edits that the tests make through an
    // actor can be taken back with `undo`.
    void SetUp() override {
        PatchEditorTest::SetUp();
        // In a scroll view, as in the editor: connection drags autoscroll by moving the view.
        view->removeFromSuperview();
        scroll = KsScrollView::make(DyRect{{0, 0}, {600, 400}});
        window->contentView()->addSubview(scroll.get());
        scroll->setDocumentView(view.get());
        undo = makeRef<KsUndoManager>();
        root->setUndoManager(undo.get());
    }
    // Tests install menu trackers that capture their local variables by reference. The tracker is
    // global, so it has to be cleared before another test can open a menu and call into a dead
    // stack frame.
    void TearDown() override {
        KsMenu::setTracker(nullptr);
        PatchEditorTest::TearDown();
    }
    // Takes the point in the view's coordinates, like every other helper here, and converts it to
    // the window's, which is what an event carries.
    Ref<KsEvent> mouse(int32_t type, DyPoint p, int64_t clicks = 1, uint64_t flags = 0) {
        return KsEvent::makeMouse(type, view->convertPointToView(p, nullptr), flags, clicks);
    }
    // Events have to be posted before the press that uses them: the actor's trackMouse runs the
    // whole gesture before it returns and takes the drags and the release from the application's
    // queue.
    void queue(int32_t type, DyPoint p, int64_t clicks = 1, uint64_t flags = 0) {
        KsApplication::shared()->postEvent(mouse(type, p, clicks, flags).get());
    }
    // Keys for the in-place editor's window.
    void queueKeys(const std::u16string& text, uint64_t flags = 0) { vxtest::queueStringEditorKeys(text, flags); }
    // A press in the node at `p` through its actor.
    bool press(GFNode* node, DyPoint p, int64_t clicks = 1, uint64_t flags = 0) {
        // The mouse-down is handed straight to the actor and never enters the queue, so the
        // queue's count tells only about the events that follow it. The result is trackMouse's
        // own: false means the actor leaves the press to the view.
        Ref<KsEvent> e = mouse(KsLeftMouseDown, p, clicks, flags);
        return view->nodeActorForNode(node)->trackMouse(e.get(), node, view->boundsForNode(node), view.get());
    }
    // The port's connection point in view coordinates, computed from the node's present bounds, so
    // it can be passed directly to press and queue.
    DyPoint anchor(GFPort* port) {
        GFNode* n = port->node();
        return view->nodeActorForNode(n)->pointForPort(port, n, view->boundsForNode(n));
    }
    // Null if the view picked an actor that is not a VXPatchActor. The tests use the result
    // unchecked, so ask only for nodes drawn by that family.
    VXPatchActor* actorOf(GFNode* node) { return dynamic_cast<VXPatchActor*>(view->nodeActorForNode(node)); }
    // Searches the graph that holds the port's node and returns the first connection ending at the
    // port, or null. For a port published on a macro that is the graph around the macro, not the
    // one inside it.
    static GFConnection* into(const GFPort* port) {
        GFGraph* g = port->node()->graph();
        for (GFConnection* c : g->connections())
            if (c->destinationPort() == port) return c;
        return nullptr;
    }
    Ref<KsUndoManager> undo;
    Ref<KsScrollView> scroll;
};

// The orders carry over from one choice to the next: k = 1, 2, 3 puts the second consumer at index
// 0, 1, 2, and the round with double clicks then starts from index 2. That round also shows that a
// double click on the badge opens the menu and not the title editor.
TEST_F(ActorInteraction, BadgeMenuMovesAConsumerToTheChosenLayer) {
    std::vector<TestConsumer*> consumers;
    for (int i = 0; i < 3; ++i) consumers.push_back(add<TestConsumer>({20.0 + 150 * i, 40}));
    TestConsumer* second = consumers[1];
    const DyRect b = view->boundsForNode(second);
    // 12 in from the right edge and 8 below the top, which lies on the badge of a consumer.
    const DyPoint badge{b.origin.x + b.size.width - 12, b.origin.y + 8};
    for (int64_t clicks : {1, 2}) {
        for (size_t k = 1; k <= 3; ++k) {
            std::vector<std::string> titles;
            int checked = -1;
            // The tracker stands in for the user. It runs inside press, records the titles and the
            // checked row while the menu still shows the old order, and then picks row k - 1.
            KsMenu::setTracker([&](KsMenu* menu, KsEvent*, KsView*) -> KsMenuItem* {
                for (size_t i = 0; i < menu->numberOfItems(); ++i) {
                    titles.push_back(menu->itemAtIndex(i)->title());
                    if (menu->itemAtIndex(i)->state() == KsOnState) checked = static_cast<int>(i);
                }
                return menu->itemAtIndex(k - 1);
            });
            // Read before the press, since choosing an item changes the order at once. The check
            // mark is compared with this older value.
            const size_t before = root->orderForConsumerSubpatch(second);
            EXPECT_TRUE(press(second, badge, clicks));
            const std::string layer = VXLocalizedStringUI("PatchMenu_Layer");
            EXPECT_EQ(titles, (std::vector<std::string>{layer + " 1", layer + " 2", layer + " 3"}));
            EXPECT_EQ(checked, static_cast<int>(before));
            EXPECT_EQ(root->orderForConsumerSubpatch(second), k - 1);
        }
    }
}

// The parts build on each other: the name typed in the first is what the undo in the second has to
// bring back.
TEST_F(ActorInteraction, TitleEditingAndItsDefaults) {
    auto* consumer = add<TestConsumer>({40, 40});
    const DyRect b = view->boundsForNode(consumer);
    const DyPoint title{b.origin.x + 12, b.origin.y + 10};
    // Left of the badge only, for a consumer.
    EXPECT_TRUE(VXPatchActor::pointInTitleRect(title, consumer, b));
    // This point is on the title's row too, but 30 from the right edge is already outside the
    // title of a consumer.
    EXPECT_FALSE(VXPatchActor::pointInTitleRect({b.origin.x + b.size.width - 30, b.origin.y + 10}, consumer, b));

    // The keys wait in the queue because the double click opens the editor and runs it to its end
    // inside press. The return character commits the text, so the new name can be checked on the
    // next line.
    queueKeys(u"Renamed\r");
    EXPECT_TRUE(press(consumer, title, 2));
    EXPECT_EQ(GFNameForNode(consumer), "Renamed");
    // An empty title brings back the customized name, then the default.
    consumer->userInfo().set(".customizedName", KsValue("Custom"));
    actorOf(consumer)->setTitle("", consumer);
    EXPECT_EQ(*consumer->_getUserInfo("name"), KsValue("Custom"));
    // A single undo is enough, so setTitle has to record its change as one step.
    undo->undo();
    EXPECT_EQ(*consumer->_getUserInfo("name"), KsValue("Renamed"));
    // The class's default name removes the custom one.
    VXPatch* splitter = addNamed("VXSplitter", {300, 200});
    // Kept in a local because defaultName points into this dictionary and would dangle if it were
    // a temporary.
    const std::optional<KsDictionary> attributes = splitter->attributes();
    const std::string* defaultName = attributes ? attributes->findString("name") : nullptr;
    ASSERT_TRUE(defaultName);
    actorOf(splitter)->setTitle("Other", splitter);
    EXPECT_EQ(*splitter->_getUserInfo("name"), KsValue("Other"));
    actorOf(splitter)->setTitle(*defaultName, splitter);
    // The entry is gone altogether rather than holding the default text, so a title equal to the
    // default is not stored as a custom one.
    EXPECT_FALSE(splitter->_getUserInfo("name"));

    // Protected: a beep and no editor.
    consumer->userInfo().set(".protectedFromPatchRename", KsValue(true));
    // The application is shared between tests and its beep count only grows, so the test compares
    // with a starting value and not with zero.
    const uint64_t beeps = KsApplication::shared()->beepCount();
    EXPECT_TRUE(press(consumer, title, 2));
    EXPECT_EQ(KsApplication::shared()->beepCount(), beeps + 1);
    EXPECT_EQ(KsApplication::shared()->queuedEventCount(), 0u);
}

// Each step starts from the connections the step before it left: first out to A, then out to B
// only, then out to both. Reordering the steps breaks the later expectations.
TEST_F(ActorInteraction, DragsFromOutputsAndConnectedInputs) {
    auto* source = add<TestProcessor>({20, 40}, "Source");
    GFPort* out = source->out(VXNumberPort::staticClass(), "outputValue", "Value");
    auto* a = add<TestProcessor>({250, 40}, "A");
    GFPort* inA = a->in(VXNumberPort::staticClass(), "inputValue", "Value");
    auto* b = add<TestProcessor>({250, 200}, "B");
    GFPort* inB = b->in(VXNumberPort::staticClass(), "inputValue", "Value");

    // From the output to A's input.
    queue(KsLeftMouseDragged, {150, 80});
    // A gesture is a drag to a point off the ports, a drag onto the target's anchor and a release
    // there. The press then plays all three.
    queue(KsLeftMouseDragged, anchor(inA));
    queue(KsLeftMouseUp, anchor(inA));
    EXPECT_TRUE(press(source, anchor(out)));
    ASSERT_TRUE(into(inA));
    EXPECT_EQ(into(inA)->sourcePort(), out);

    // Picked up at A and dropped on B: the connection moves.
    queue(KsLeftMouseDragged, {240, 120});
    queue(KsLeftMouseDragged, anchor(inB));
    queue(KsLeftMouseUp, anchor(inB));
    EXPECT_TRUE(press(a, anchor(inA)));
    // Both halves matter: A has to lose its connection and B has to gain one from the same output,
    // otherwise the gesture would have copied or dropped it.
    EXPECT_FALSE(into(inA));
    ASSERT_TRUE(into(inB));
    EXPECT_EQ(into(inB)->sourcePort(), out);

    // With Option the first stays and a second one is drawn from the same source.
    queue(KsLeftMouseDragged, {240, 120}, 1, KsAlternateKeyMask);
    // Only the first drag event carries the Option key; the press, this drag and the release do
    // not. The choice between moving and copying therefore has to be made when the drag begins.
    queue(KsLeftMouseDragged, anchor(inA));
    queue(KsLeftMouseUp, anchor(inA));
    EXPECT_TRUE(press(b, anchor(inB)));
    EXPECT_TRUE(into(inB));
    ASSERT_TRUE(into(inA));
    EXPECT_EQ(into(inA)->sourcePort(), out);

    // A press and release elsewhere on an input changes nothing; a point off every port is the view's.
    queue(KsLeftMouseUp, anchor(inA));
    EXPECT_TRUE(press(a, anchor(inA)));
    EXPECT_TRUE(into(inA));
    const DyRect bb = view->boundsForNode(a);
    // The middle of the node, 3 above its bottom edge, is on no port. False lets the view go on
    // with the press, and no event is queued because none may be consumed.
    EXPECT_FALSE(press(a, {DyRectGetMidX(bb), bb.origin.y + bb.size.height - 3}));
}

TEST_F(ActorInteraction, CommandOptionGoesToTheTriggerLinkBeforeThePorts) {
    auto* source = add<TestProcessor>({20, 40}, "Source");
    GFPort* out = source->out(VXNumberPort::staticClass(), "outputValue", "Value");
    auto* a = add<TestProcessor>({250, 40}, "A");
    GFPort* in = a->in(VXNumberPort::staticClass(), "inputValue", "Value");
    // A patch that takes no trigger link: the press is answered and no connection drag starts.
    queue(KsLeftMouseDragged, anchor(in), 1, KsCommandKeyMask | KsAlternateKeyMask);
    // These two events would complete a connection from the output to A if a drag started, which
    // makes the missing connection below a real result.
    queue(KsLeftMouseUp, anchor(in), 1, KsCommandKeyMask | KsAlternateKeyMask);
    EXPECT_TRUE(press(source, anchor(out), 1, KsCommandKeyMask | KsAlternateKeyMask));
    EXPECT_FALSE(into(in));
    // Both events are still waiting, so no tracking loop ran during the press.
    EXPECT_EQ(KsApplication::shared()->queuedEventCount(), 2u);
    // The queue belongs to the shared application. Left in place, these events would be taken by
    // the next gesture that tracks the mouse.
    KsApplication::shared()->discardEventsMatchingMask(KsAnyEventMask);
}

// One output feeds two inputs, so its single dot has to choose a connection. It takes the first
// one made, unless the node at the far end of another is selected.
TEST_F(ActorInteraction, APortShowsTheConnectionTowardsTheSelection) {
    auto* source = add<TestProcessor>({20, 40}, "Source");
    GFPort* out = source->out(VXNumberPort::staticClass(), "outputValue", "Value");
    auto* a = add<TestProcessor>({250, 40}, "A");
    auto* b = add<TestProcessor>({250, 200}, "B");
    GFPort* inA = a->in(VXNumberPort::staticClass(), "inputValue", "Value");
    GFPort* inB = b->in(VXNumberPort::staticClass(), "inputValue", "Value");
    GFConnection* toA = link(out, inA);
    GFConnection* toB = link(out, inB);
    VXPatchActor* actor = actorOf(source);
    // An input answers with its own connection whatever is selected. With nothing selected, the
    // output answers with the first link, the one to A.
    EXPECT_EQ(actor->_portIsConnected(inB, view.get()), toB);
    EXPECT_EQ(actor->_portIsConnected(out, view.get()), toA);
    select(b);
    EXPECT_EQ(actor->_portIsConnected(out, view.get()), toB);
    // A drawing pass answers from its own table: the output's dot takes the colour of the
    // connection towards the selection, not of the dimmed one.
    KsNotificationCenter::defaultCenter().post(GFGraphViewSelectionDidChangeNotification, view.get());
    // The expected colour is asked of the view after B was selected, because the connection's
    // type, and with it the colour, depends on the selection.
    const KsRGBA towards = VXPatchView::colorForConnectionType(view->connectionTypeForConnection(toB));
    // If both connections had the same type, the pixel test below could not tell which one the dot
    // was coloured by, so the test stops here.
    ASSERT_NE(view->connectionTypeForConnection(toA), view->connectionTypeForConnection(toB));
    // The row length is passed as 0 and left to the library, so it has to be read back when a
    // pixel is addressed. Alpha first in little-endian 32-bit order puts the bytes in memory as
    // blue, green, red, alpha.
    Ref<DyContext> c = DyBitmapContextCreate(nullptr, 600, 400, 8, 0, DyColorSpaceCreateDeviceRGB().get(),
                                             kDyImageAlphaPremultipliedFirst | kDyBitmapByteOrder32Little);
    // Turns the y axis over, so that y grows downwards as in the view and a view point's y is also
    // its row in the bitmap.
    DyContextTranslateCTM(c.get(), 0, 400);
    DyContextScaleCTM(c.get(), 1, -1);
    KsView::drawWithContext(c.get(), [&] { view->drawRect(view->bounds()); });
    const DyPoint dot = actor->pointForPort(out, source, view->boundsForNode(source));
    const uint8_t* px = static_cast<const uint8_t*>(DyBitmapContextGetData(c.get())) +
                        size_t(dot.y) * DyBitmapContextGetBytesPerRow(c.get()) + size_t(dot.x) * 4;
    // Index 2 is red and index 0 is blue in this byte order. The margin of 2 out of 255 leaves
    // room for rounding.
    EXPECT_NEAR(px[2], towards.r * 255, 2);
    EXPECT_NEAR(px[1], towards.g * 255, 2);
    EXPECT_NEAR(px[0], towards.b * 255, 2);
    // Selecting the source itself favours neither link, so the answer falls back to the first one.
    select(source);
    EXPECT_EQ(actor->_portIsConnected(out, view.get()), toA);
    EXPECT_EQ(actor->_portIsConnected(source->in(VXNumberPort::staticClass(), "inputFree", "Free"), view.get()),
              nullptr);
}

// One press drives a whole chain of editors. With the keys 1 Tab 2 Tab 3 Tab 4 Return, A gets 1, B
// gets 2, C gets 3, and the last Tab wraps round so that 4 replaces the 1 in A.
TEST_F(ActorInteraction, DoubleClickEditsInPlaceAndTabCyclesWithOneUndoEach) {
    auto* source = add<TestProcessor>({20, 40}, "Source");
    GFPort* out = source->out(VXNumberPort::staticClass(), "outputValue", "Value");
    auto* p = add<TestProcessor>({250, 40}, "Edited");
    std::vector<VXNumberPort*> ins;
    for (const char* key : {"inputA", "inputB", "inputC"})
        ins.push_back(static_cast<VXNumberPort*>(p->in(VXNumberPort::staticClass(), key, key)));
    link(out, ins[0]);

    // The double click removes the connection, then the editors run A, B, C and wrap to A.
    queueKeys(u"1\t2\t3\t4\r");
    EXPECT_TRUE(press(p, anchor(ins[0]), 2));
    EXPECT_FALSE(into(ins[0]));
    EXPECT_EQ(ins[0]->doubleValue(), 4);
    EXPECT_EQ(ins[1]->doubleValue(), 2);
    EXPECT_EQ(ins[2]->doubleValue(), 3);
    // Shift-Tab goes back, wrapping from the first to the last.
    queueKeys(u"7");
    // Queued apart from the digits because the flags apply to a whole string, and only the Tab may
    // carry Shift.
    queueKeys(u"\t", KsShiftKeyMask);
    queueKeys(u"8\r");
    EXPECT_TRUE(press(p, anchor(ins[0]), 2));
    EXPECT_EQ(ins[0]->doubleValue(), 7);
    // B still holds 2, since Shift-Tab from A went straight to C.
    EXPECT_EQ(ins[2]->doubleValue(), 8);

    // One step per changed value, newest first.
    const std::vector<std::array<double, 3>> states{{7, 2, 3}, {4, 2, 3}, {1, 2, 3}, {1, 2, 0}, {1, 0, 0}};
    // The values start at 7, 2, 8. The undos take back C's 8, A's 7, A's 4, C's 3 and B's 2 in
    // that order, which shows that A's two visits in the first chain were recorded separately.
    for (const auto& s : states) {
        undo->undo();
        EXPECT_EQ((std::array<double, 3>{ins[0]->doubleValue(), ins[1]->doubleValue(), ins[2]->doubleValue()}), s);
    }
    // The editor opens 5 right of the anchor.
    const DyPoint a = anchor(ins[1]);
    // Both coordinates are cut to whole units, so an anchor at a fraction still gives the editor a
    // whole position.
    EXPECT_EQ(VXPointForPort(ins[1], view.get()), (DyPoint{std::trunc(a.x + 5), std::trunc(a.y)}));

    // A published input is never edited in place.
    ASSERT_TRUE(root->publishPort(ins[1]));
    // With no editor to open, the press goes on to track the mouse and needs a release to finish.
    // The empty queue afterwards shows that this event was consumed.
    queue(KsLeftMouseUp, anchor(ins[1]), 2);
    EXPECT_TRUE(press(p, anchor(ins[1]), 2));
    EXPECT_EQ(KsApplication::shared()->queuedEventCount(), 0u);
}

// Root > outer macro > inner macro > a processor whose input is published on both macros and fed
// from a patch of the root.
class Refactor : public ActorInteraction {
protected:
    // Level is published twice, as innerProxy on the inner macro and from there as outerProxy on
    // the outer one, and the feeder in the root connects to the outermost proxy. A refactoring has
    // to rebuild that whole chain.
    void SetUp() override {
        ActorInteraction::SetUp();
        outer = add<VXPatch>({200, 100}, "Outer");
        inner = add<VXPatch>({100, 100}, "Inner", outer);
        target = add<TestProcessor>({200, 150}, "Target", inner);
        GFPort* first = target->in(VXNumberPort::staticClass(), "inputFirst", "First");
        level = static_cast<VXNumberPort*>(target->in(VXNumberPort::staticClass(), "inputLevel", "Level"));
        // The range and the value are set explicitly, so that a splitter which did not take them
        // over from the port would be noticed.
        level->setMinDoubleValue(-2);
        level->setMaxDoubleValue(8);
        level->setDoubleValue(3.5);
        ASSERT_TRUE(inner->publishPort(first));
        innerProxy = inner->publishPort(level);
        ASSERT_TRUE(innerProxy);
        // The two publications get different names, neither equal to the port's own "Level", so
        // the tests can tell which name ended up where.
        inner->setUndoableValue(KsValue("Inner Level"), *innerProxy->key() + ".userInfo.name", true);
        outerProxy = outer->publishPort(innerProxy);
        ASSERT_TRUE(outerProxy);
        outer->setUndoableValue(KsValue("Outer Level"), *outerProxy->key() + ".userInfo.name", true);
        // The outer publication goes first in its list.
        ASSERT_TRUE(outer->publishPort(
            add<TestProcessor>({0, 0}, "Other", outer)->in(VXNumberPort::staticClass(), "inputOther", "Other")));
        // The outer macro now has a second published input, so a publication that was removed and
        // appended again would land behind it and no longer at index 0.
        VXSetIndexForPort(outer, 0, *outerProxy->key());
        auto* feeder = add<TestProcessor>({20, 100}, "Feeder");
        feed = feeder->out(VXNumberPort::staticClass(), "outputValue", "Value");
        link(feed, outerProxy);
        // The inner macro has to be the patch on display, since the refactoring and the bounds
        // asked for later concern its nodes.
        view->setPatch(inner);
    }
    VXPatch *outer = nullptr, *inner = nullptr;
    TestProcessor* target = nullptr;
    VXNumberPort* level = nullptr;
    // The graphs own these ports. After a refactoring the tests look the publications up by key
    // and do not rely on innerProxy and outerProxy.
    GFPort *innerProxy = nullptr, *outerProxy = nullptr, *feed = nullptr;
};

TEST_F(Refactor, APublishedInputMovesOntoASplitterKeepingKeysNamesOrderAndConnections) {
    // Copied before the call, because the proxies may be replaced by new ones and only the keys
    // are expected to survive.
    const std::string innerKey = *innerProxy->key(), outerKey = *outerProxy->key();
    const size_t innerIndex = inner->_inputPorts()->indexOfKey(innerKey);
    ASSERT_TRUE(VXPatchActor::refactorPort(view.get(), inner, level));

    VXSplitter* splitter = nullptr;
    for (GFNode* n : inner->nodes())
        if (auto* s = ksCast<VXSplitter>(n)) splitter = s;
    ASSERT_TRUE(splitter);
    // The splitter is named after the publication on the macro and not after the port, whose name
    // is "Level".
    EXPECT_EQ(GFNameForNode(splitter), "Inner Level");
    EXPECT_EQ(splitter->portMinValue(), -2);
    EXPECT_EQ(splitter->portMaxValue(), 8);
    EXPECT_EQ(static_cast<VXNumberPort*>(splitter->inputPort())->doubleValue(), 3.5);
    ASSERT_TRUE(into(level));
    EXPECT_EQ(into(level)->sourcePort(), splitter->outputPort());
    // Left of the target by one and a half splitter widths.
    const DyRect t = view->boundsForNode(target), s = view->boundsForNode(splitter);
    EXPECT_NEAR(s.origin.x, t.origin.x - 1.5 * s.size.width, 1);

    GFPort* newInner = inner->portForKey(innerKey);
    ASSERT_TRUE(newInner);
    // The same key now stands for the splitter's input, so a value arriving from outside passes
    // through the splitter on its way to the target.
    EXPECT_EQ(newInner->originalPort(), splitter->inputPort());
    EXPECT_EQ(GFNameForPort(newInner), "Inner Level");
    EXPECT_EQ(inner->_inputPorts()->indexOfKey(innerKey), innerIndex);
    GFPort* newOuter = outer->portForKey(outerKey);
    ASSERT_TRUE(newOuter);
    // One level up, the publication refers to the new inner one. Pointing at the replaced inner
    // port would cut the chain in the middle.
    EXPECT_EQ(newOuter->originalPort(), newInner);
    EXPECT_EQ(GFNameForPort(newOuter), "Outer Level");
    EXPECT_EQ(outer->_inputPorts()->indexOfKey(outerKey), 0u);
    // The root's connection has to end at the new outer port and still come from the same feeder
    // output.
    ASSERT_TRUE(into(newOuter));
    EXPECT_EQ(into(newOuter)->sourcePort(), feed);
}

TEST_F(Refactor, IndexLabelsAndOutputs) {
    auto* chooser = static_cast<VXIndexPort*>(target->in(VXIndexPort::staticClass(), "inputChoice", "Choice"));
    chooser->userInfo().set("menu", KsValue(KsArray{KsValue("Red"), KsValue("Green"), KsValue("Blue")}));
    ASSERT_TRUE(VXPatchActor::refactorPort(view.get(), inner, chooser));
    // The splitter is reached through the new connection into the port, which exists because the
    // refactoring just reported success.
    VXSplitter* splitter = ksCast<VXSplitter>(into(chooser)->sourcePort()->node());
    ASSERT_TRUE(splitter);
    EXPECT_TRUE(splitter->usesIndexLabels());
    ASSERT_EQ(splitter->indexLabelsCount(), 3u);
    // The labels come from the port's "menu" array in its order and count from 0, so index 2 is
    // the last of the three.
    EXPECT_EQ(splitter->indexLabelAtIndex(2), "Blue");

    // An output's consumers are fed from the splitter, on the right.
    GFPort* out = target->out(VXNumberPort::staticClass(), "outputResult", "Result");
    auto* user = add<TestProcessor>({400, 150}, "User", inner);
    GFPort* in = user->in(VXNumberPort::staticClass(), "inputValue", "Value");
    // The graph is named here because both ends lie in the inner macro and not in the root.
    link(out, in, inner);
    ASSERT_TRUE(VXPatchActor::refactorPort(view.get(), inner, out));
    auto* outSplitter = ksCast<VXSplitter>(into(in)->sourcePort()->node());
    ASSERT_TRUE(outSplitter);
    // The path is now out, splitter input, splitter output, in. Checking both ends shows that the
    // consumer was moved and the target's output connected.
    EXPECT_EQ(into(outSplitter->inputPort())->sourcePort(), out);
    EXPECT_GT(view->boundsForNode(outSplitter).origin.x, view->boundsForNode(target).origin.x);
}

// The macro rejects the splitter, so this follows the failing path: the call returns false, and
// the connection and the node count stay as they were.
TEST_F(Refactor, WithoutASplitterNothingChangesTheEditorBeepsAndNotificationsFlow) {
    auto* refusing = add<NoSplitterMacro>({0, 0}, "Refusing");
    auto* a = add<TestProcessor>({0, 0}, "A", refusing);
    auto* b = add<TestProcessor>({200, 0}, "B", refusing);
    GFPort* out = a->out(VXNumberPort::staticClass(), "outputValue", "Value");
    GFPort* in = b->in(VXNumberPort::staticClass(), "inputValue", "Value");
    link(out, in, refusing);
    view->setPatch(refusing);
    const uint64_t beeps = KsApplication::shared()->beepCount();
    EXPECT_FALSE(VXPatchActor::refactorPort(view.get(), refusing, in));
    EXPECT_EQ(KsApplication::shared()->beepCount(), beeps + 1);
    ASSERT_TRUE(into(in));
    EXPECT_EQ(into(in)->sourcePort(), out);
    EXPECT_EQ(refusing->nodes().size(), 2u);
    // The graph's notifications are not left paused.
    bool told = false;
    Ref<KsObject> token = KsNotificationCenter::defaultCenter().addObserverForName(
        std::string(GFPortsLayoutDidChangeNotification), refusing, [&](const KsNotification&) { told = true; });
    // This would go unheard if the failed refactoring had returned without resuming the graph's
    // notifications.
    refusing->_portsUpdated();
    EXPECT_TRUE(told);
    // The observer's block refers to the local `told`, so it has to be removed before the test
    // returns.
    KsNotificationCenter::defaultCenter().removeObserver(token.get());
}

TEST_F(ActorInteraction, PatchMenuOffersMacroTimebasePublishingAndRefactoring) {
    auto* macro = add<TestRefusingMacro>({40, 40}, "Macro");
    auto* inside = add<TestProcessor>({0, 0}, "Inside", macro);
    GFPort* published = macro->publishPort(inside->in(VXNumberPort::staticClass(), "inputValue", "Value"));
    ASSERT_TRUE(published);
    GFPort* macroIn = published;
    auto* feeder = add<TestProcessor>({300, 40}, "Feeder");
    // The macro's input needs a connection here, because the last step checks that a splitter was
    // put between the feeder and this input.
    link(feeder->out(VXNumberPort::staticClass(), "outputValue", "Value"), macroIn);
    root->publishPort(feeder->in(VXNumberPort::staticClass(), "inputX", "X"));

    Ref<KsMenu> menu = actorOf(macro)->menuForNode(macro, view.get());
    KsMenuItem* explode = menu->itemWithTag(1001);
    ASSERT_TRUE(explode);
    EXPECT_EQ(explode->title(), VXLocalizedStringUI("PatchMenu_ExplodeSubgraph"));
    KsMenuItem* timebase = menu->itemWithTitle(VXLocalizedStringUI("PatchMenu_Timebase"));
    // The timebase entry is only required when the macro's timebase is above 0. Choosing Local
    // then sets it to 3.
    if (macro->timebase() > 0) {
        ASSERT_TRUE(timebase && timebase->submenu());
        KsMenuItem* local = timebase->submenu()->itemWithTitle(VXLocalizedStringUI("PatchMenu_Local"));
        ASSERT_TRUE(local);
        EXPECT_TRUE(KsMenu::performActionForItem(local));
        EXPECT_EQ(macro->timebase(), 3);
    }
    EXPECT_TRUE(menu->itemWithTag(1002));
    KsMenuItem* refactorIn = menu->itemWithTitle(VXLocalizedStringUI("PatchMenu_RefactorInput"));
    ASSERT_TRUE(refactorIn && refactorIn->submenu());
    // The macro has exactly one input, the published one, so the submenu has to hold one entry.
    ASSERT_EQ(refactorIn->submenu()->numberOfItems(), 1u);
    EXPECT_EQ(refactorIn->submenu()->itemAtIndex(0)->action(), "_refactor:");

    // A published port's entry names its publication; a processor has no explode item; protected
    // ports give no refactoring.
    Ref<KsMenu> feederMenu = actorOf(feeder)->menuForNode(feeder, view.get());
    EXPECT_FALSE(feederMenu->itemWithTag(1001));
    KsMenuItem* feederRefactor = feederMenu->itemWithTitle(VXLocalizedStringUI("PatchMenu_RefactorInput"));
    ASSERT_TRUE(feederRefactor && feederRefactor->submenu());
    // The port was published without a name of its own, so both parts of the entry read X.
    EXPECT_EQ(feederRefactor->submenu()->itemAtIndex(0)->title(), "X (\"X\")");
    feeder->userInfo().set(".protectedInputPorts", KsValue(true));
    feeder->userInfo().set(".protectedOutputPorts", KsValue(true));
    // The menu is built again because the protection is looked at when a menu is made.
    feederMenu = actorOf(feeder)->menuForNode(feeder, view.get());
    EXPECT_FALSE(feederMenu->itemWithTitle(VXLocalizedStringUI("PatchMenu_RefactorInput")));
    EXPECT_FALSE(feederMenu->itemWithTitle(VXLocalizedStringUI("PatchMenu_RefactorOutput")));

    // Choosing a refactor entry puts a splitter in front of the macro's input.
    EXPECT_TRUE(KsMenu::performActionForItem(refactorIn->submenu()->itemAtIndex(0)));
    // macroIn can still be used after the refactoring: it is the receiving end in the root and is
    // not published any further, so only the connection into it changes.
    ASSERT_TRUE(into(macroIn));
    EXPECT_TRUE(ksCast<VXSplitter>(into(macroIn)->sourcePort()->node()));
}
}  // namespace vx_patch_actor_interaction_test
