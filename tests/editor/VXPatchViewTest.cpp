/*
 * Drives a patch view in a headless window: how it colours connections, groups a selection into a
 * macro and explodes it, pastes, takes dropped files, removes unused patches, flashes what
 * executes and tracks a trigger link. A test builds a small graph with the fixture's add and link,
 * marks the selection in the patches' user info, calls the view and compares names, wiring, undo
 * state or pixels. Where timing matters a test clock stands still until it is advanced, and
 * deferred work happens only when the test runs the loop. The trigger link tests queue their
 * events before entering the tracking loop, which reads them in order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <thread>

#include "editor/VXPatchActor.h"
#include "editor/VXPatchActorKinds.h"
#include "editor/model/GFNames.h"
#include "graph/VXDebugSwitches.h"
#include "patches/values/flow/VXSplitter.h"
#include "patches/visual/VXClear.h"
#include "platform/Dy/DyContext.h"
#include "platform/Dy/DyImageDestination.h"
#include "platform/Dy/DyImageSource.h"
#include "platform/Ks/core/KsClock.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/core/KsUndoManager.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "platform/KsApp/KsMenu.h"
#include "platform/KsApp/KsPasteboard.h"
#include "platform/KsApp/KsScrollView.h"
#include "render/VXRenderer.h"
#include "runtime/VXCompositionFile.h"
#include "tests/editor/VXPatchEditorTestSupport.h"
#include "tests/support/GLTestSupport.h"
#include "tests/support/GoldenImage.h"
#include "tests/support/TestSupport.h"

namespace vx_patch_editor_test {

namespace {
class PatchView : public PatchEditorTest {};

using Pixels = vxtest::ImagePixels;

using vxtest::expectMatchesGolden;

// The node must have user info with a valid position, as those made through the fixture do;
// neither is tested before use.
DyPoint positionOf(const GFNode* node) { return *GFPointFromValue(node->_userInfo()->find("position")); }
}  // namespace

// Covers the type of a connection and its colour. The type comes from the classes of both ports
// while nothing is selected; once there is a selection, a connection with neither end in it falls
// back to the dimmed type, 1.
TEST_F(PatchView, ConnectionsAreTypedByTheirPortsAndDimmedAwayFromTheSelection) {
    auto* a = add<TestProcessor>(DyPoint{20, 20}, "A");
    auto* b = add<TestProcessor>(DyPoint{300, 20}, "B");
    // Both ends count: Image to Image gives 3, but Image to a virtual port gives 4, the same as
    // Number to Index.
    struct Row {
        KsClass* from;
        KsClass* to;
        int32_t type;
    } rows[] = {
        {VXImagePort::staticClass(), VXImagePort::staticClass(), 3},
        {VXNumberPort::staticClass(), VXIndexPort::staticClass(), 4},
        {VXImagePort::staticClass(), VXVirtualPort::staticClass(), 4},
        {VXStructurePort::staticClass(), VXStringPort::staticClass(), 5},
        {VXInteractionPort::staticClass(), VXInteractionPort::staticClass(), 2},
    };
    std::vector<GFConnection*> made;
    int i = 0;
    for (const Row& r : rows) {
        // Each row gets ports of its own, keyed by its number, so that no input is asked to take a
        // second connection.
        GFPort* out = a->out(r.from, "out" + std::to_string(i));
        GFPort* in = b->in(r.to, "in" + std::to_string(i));
        GFConnection* k = link(out, in);
        ASSERT_TRUE(k);
        EXPECT_EQ(view->connectionTypeForConnection(k), r.type) << r.from->name() << " -> " << r.to->name();
        made.push_back(k);
        ++i;
    }
    // No connection at all is accepted and has type 0.
    EXPECT_EQ(view->connectionTypeForConnection(nullptr), 0);
    // Read before anything is selected, as the dimmed type would otherwise decide the colour.
    KsRGBA yellow = view->_colorForConnection(made[0]);
    EXPECT_DOUBLE_EQ(yellow.r, 0.992);
    EXPECT_DOUBLE_EQ(yellow.g, 0.859);
    EXPECT_DOUBLE_EQ(yellow.b, 0.294);
    // At full brightness the green of hue 0 is 1 - 0.6 = 0.4.
    EXPECT_DOUBLE_EQ(VXPatchView::colorForConnectionType(5).g, 0.4);  // hue 0, saturation 0.6
    // Selecting a third patch dims every connection that touches neither end's selection.
    auto* c = add<TestProcessor>(DyPoint{20, 200}, "C");
    select(c);
    // Selecting only writes to the patch's user info; the view has to be told before it works out
    // its types again.
    view->_selectionUpdated();
    EXPECT_TRUE(view->_hasSelectedPatches());
    EXPECT_EQ(view->connectionTypeForConnection(made[0]), 1);
    // C stays selected too. One selected end is enough to bring the connection back from 1 to 3.
    select(a);
    view->_selectionUpdated();
    EXPECT_EQ(view->connectionTypeForConnection(made[0]), 3);
}

// One outside output feeds two of the grouped patches and another feeds the third. Only the first
// needs a splitter inside the macro, so that a single published input can serve both patches.
TEST_F(PatchView, TwoPatchesFedByOneOutputGainOneSplitterWhenGrouped) {
    auto* source = add<TestProcessor>(DyPoint{20, 20}, "Source");
    auto* left = add<TestProcessor>(DyPoint{250, 20}, "Left");
    auto* right = add<TestProcessor>(DyPoint{250, 150}, "Right");
    auto* single = add<TestProcessor>(DyPoint{250, 280}, "Single");
    GFPort* out = source->out(VXNumberPort::staticClass(), "value");
    GFPort* other = source->out(VXNumberPort::staticClass(), "other");
    link(out, left->in(VXNumberPort::staticClass(), "x"));
    link(out, right->in(VXNumberPort::staticClass(), "x"));
    link(other, single->in(VXNumberPort::staticClass(), "x"));
    for (GFNode* n : {static_cast<GFNode*>(left), static_cast<GFNode*>(right), static_cast<GFNode*>(single)}) select(n);
    size_t before = root->nodes().size();
    VXPatch* macro = view->_createSubgraphFromSelection();
    ASSERT_TRUE(macro);
    // Source and the macro remain; inside, the three patches and one splitter.
    EXPECT_EQ(root->nodes().size(), before - 3 + 1);
    size_t splitters = 0;
    // The cast gives null for a patch of another class, so each splitter adds 1 and the rest add
    // 0.
    for (GFNode* n : macro->nodes()) splitters += ksCast<VXSplitter>(n) != nullptr;
    EXPECT_EQ(splitters, 1u);
    EXPECT_EQ(macro->nodes().size(), 4u);
    // One published input per outside output.
    EXPECT_EQ(macro->proxyInputPorts().size(), 2u);
    size_t fromSource = 0;
    // Counted on the outside: the two links from the shared output have become one, next to the
    // single one.
    for (GFConnection* k : root->connections()) fromSource += k->sourcePort()->node() == source;
    EXPECT_EQ(fromSource, 2u);
    // Grouping puts a placeholder patch under this key while it works; it must be gone at the end.
    EXPECT_FALSE(root->nodeForKey(".fake"));
}

// The provider feeds one patch that goes into the macro and one that stays outside. Taking it in
// would need a published output on a macro that runs as a consumer, so it remains in the root
// although it was selected.
TEST_F(PatchView, ASelectedProviderFeedingOutsideStaysOutOfAConsumerMacro) {
    auto* provider = add<TestProvider>(DyPoint{20, 20}, "Provider");
    auto* consumer = add<TestConsumer>(DyPoint{250, 20}, "Consumer");
    auto* outside = add<TestProcessor>(DyPoint{250, 200}, "Outside");
    GFPort* out = provider->out(VXNumberPort::staticClass(), "value");
    link(out, consumer->in(VXNumberPort::staticClass(), "x"));
    link(out, outside->in(VXNumberPort::staticClass(), "x"));
    select(provider);
    select(consumer);
    VXPatch* macro = view->_createSubgraphFromSelection();
    ASSERT_TRUE(macro);
    EXPECT_EQ(provider->graph(), root.get());
    // Only the consumer moved.
    EXPECT_EQ(macro->nodes().size(), 1u);
}

namespace {
// A macro with a timebase of its own.
class TimedMacro : public VXPatch {
    VX_PATCH_CLASS(TimedMacro, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.safe();
        c.allowsSubpatches(true);
        c.timeMode(kVXTimeModeTimebase);
    }
};

// "source>destination" by patch names, for every connection of a graph.
std::multiset<std::string> wiringByName(GFGraph* g) {
    // Names are compared and not pointers, so the result does not depend on whether undo brings
    // back the same objects. A multiset counts two links between the same patches twice.
    std::multiset<std::string> ends;
    for (GFConnection* k : g->connections())
        ends.insert(GFNameForNode(k->sourcePort()->node()) + ">" + GFNameForNode(k->destinationPort()->node()));
    return ends;
}
std::multiset<std::string> namesOf(GFGraph* g) {
    std::multiset<std::string> names;
    for (GFNode* n : g->nodes()) names.insert(GFNameForNode(n));
    return names;
}
}  // namespace
VX_REGISTER_PATCH_CLASS(TimedMacro)

TEST_F(PatchView, AMacroWithASplitterInATimedGraphIsOneUndoStepAndLeavesNoPlaceholder) {
    auto* timed = add<TimedMacro>(DyPoint{0, 0}, "Timed");
    // Grouping works on the graph the view shows, so the timed macro has to be the one on display.
    view->setPatch(timed);
    KsUndoManager* undo = timed->undoManager();
    ASSERT_TRUE(undo);
    auto* source = add<TestProcessor>(DyPoint{20, 20}, "Source", timed);
    auto* left = add<TestProcessor>(DyPoint{250, 20}, "Left", timed);
    auto* right = add<TestProcessor>(DyPoint{250, 150}, "Right", timed);
    GFPort* out = source->out(VXNumberPort::staticClass(), "value");
    link(out, left->in(VXNumberPort::staticClass(), "x"), timed);
    link(out, right->in(VXNumberPort::staticClass(), "x"), timed);
    // Holds the premise of the test: with a timebase of zero it would only repeat the untimed
    // case.
    ASSERT_GT(timed->timebase(), 0);
    select(left);
    select(right);
    const std::multiset<std::string> names = namesOf(timed), wiring = wiringByName(timed);
    // Building the graph can leave undo steps of its own. With the stack emptied, whatever is on
    // it afterwards comes from the grouping.
    undo->removeAllActions();

    VXPatch* macro = view->_createSubgraphFromSelection();
    ASSERT_TRUE(macro);
    EXPECT_FALSE(timed->nodeForKey(".fake"));
    // Left, Right and the splitter that shares out the one source.
    EXPECT_EQ(macro->nodes().size(), 3u);
    EXPECT_EQ(macro->proxyInputPorts().size(), 1u);
    EXPECT_TRUE(selected(macro));
    ASSERT_TRUE(undo->canUndo());
    undo->undo();
    EXPECT_EQ(namesOf(timed), names) << "the splitter goes with the macro";
    EXPECT_EQ(wiringByName(timed), wiring);
    EXPECT_FALSE(timed->nodeForKey(".fake"));
    // A second step left over would mean that the splitter, the links or the placeholder had been
    // recorded apart from the macro.
    EXPECT_FALSE(undo->canUndo());
}

// The consumers start with orders 0, 1 and 2. Grouping the first and the third gives the macro
// order 0 and leaves the second at 1; a macro added at the end would have swapped the two.
TEST_F(PatchView, AMacroTakesTheFirstRenderingOrderOfTheConsumersItHolds) {
    auto* first = add<TestConsumer>(DyPoint{20, 20}, "First");
    auto* second = add<TestConsumer>(DyPoint{20, 120}, "Second");
    auto* third = add<TestConsumer>(DyPoint{20, 220}, "Third");
    ASSERT_EQ(root->orderForConsumerSubpatch(first), 0u);
    select(first);
    select(third);
    VXPatch* macro = view->_createSubgraphFromSelection();
    ASSERT_TRUE(macro);
    EXPECT_EQ(root->orderForConsumerSubpatch(macro), 0u);
    EXPECT_EQ(root->orderForConsumerSubpatch(second), 1u);
}

// The macro has one published input and one published output, the latter linked to two patches, so
// the explode has to carry over one link on the way in and two on the way out.
TEST_F(PatchView, ExplodingReconnectsEveryOutsidePortToTheInnerOnes) {
    auto* source = add<TestProcessor>(DyPoint{20, 20}, "Source");
    auto* macro = add<VXPatch>(DyPoint{200, 20}, "Macro");
    auto* inner = add<TestProcessor>(DyPoint{10, 10}, "Inner", macro);
    GFPort* innerIn = inner->in(VXNumberPort::staticClass(), "x");
    GFPort* innerOut = inner->out(VXNumberPort::staticClass(), "y");
    // The outside links go to the ports that publishing returns, not to the inner ports
    // themselves.
    GFPort* pin = macro->publishPort(innerIn);
    GFPort* pout = macro->publishPort(innerOut);
    ASSERT_TRUE(pin && pout);
    auto* sinkA = add<TestProcessor>(DyPoint{400, 20}, "A");
    auto* sinkB = add<TestProcessor>(DyPoint{400, 150}, "B");
    link(source->out(VXNumberPort::staticClass(), "v"), pin);
    link(pout, sinkA->in(VXNumberPort::staticClass(), "x"));
    link(pout, sinkB->in(VXNumberPort::staticClass(), "x"));
    // A protected macro stays whole.
    macro->userInfo().set(".protectedFromDelete", KsValue(true));
    select(macro);
    view->_explodeSubgraphFromSelection();
    // With the entry set the call does nothing. The selection is still in place for the second
    // try, which differs only in the entry being gone.
    EXPECT_EQ(macro->graph(), root.get());
    macro->userInfo().remove(".protectedFromDelete");
    view->_explodeSubgraphFromSelection();
    EXPECT_EQ(macro->graph(), nullptr);
    // Looked up by name, so the test does not assume that the patch now in the root is the same
    // object as the one that was in the macro.
    GFNode* exploded = nullptr;
    for (GFNode* n : root->nodes())
        if (GFNameForNode(n) == "Inner") exploded = n;
    ASSERT_TRUE(exploded);
    EXPECT_TRUE(selected(exploded));
    std::multiset<std::string> ends;
    for (GFConnection* k : root->connections())
        ends.insert(GFNameForNode(k->sourcePort()->node()) + ">" + GFNameForNode(k->destinationPort()->node()));
    EXPECT_EQ(ends, (std::multiset<std::string>{"Source>Inner", "Inner>A", "Inner>B"}));
}

// The explode fails after it has begun, and everything must be as before: the macro in the root,
// its two patches inside and its link in place.
TEST_F(PatchView, AFailedExplodePutsTheMacroBackWithItsConnections) {
    auto* source = add<TestProcessor>(DyPoint{20, 20}, "Source");
    auto* macro = add<VXPatch>(DyPoint{200, 20}, "Macro");
    auto* inner = add<TestProcessor>(DyPoint{10, 10}, "Inner", macro);
    // The registry cannot make this class again from a saved state, which is what stops the
    // explode.
    add<TestUnregistered>(DyPoint{10, 100}, "Unknown", macro);
    GFPort* pin = macro->publishPort(inner->in(VXNumberPort::staticClass(), "x"));
    ASSERT_TRUE(pin);
    link(source->out(VXNumberPort::staticClass(), "v"), pin);
    select(macro);
    size_t nodes = root->nodes().size();
    view->_explodeSubgraphFromSelection();
    EXPECT_EQ(macro->graph(), root.get());
    EXPECT_EQ(root->nodes().size(), nodes);
    EXPECT_EQ(macro->nodes().size(), 2u);
    ASSERT_EQ(root->connections().size(), 1u);
    // Compared by pointer: the link ends at the very port that was published, not at a new one
    // with the same key.
    EXPECT_EQ(root->connections()[0]->destinationPort(), pin);
}

// The graph accepts ordinary patches but no placeholder, so grouping fails at a point where it may
// have silenced the graph's notifications. The exception has to pass through with those switched
// on again.
TEST_F(PatchView, ARefusedPlaceholderRaisesAndLeavesTheGraphsNotificationsRunning) {
    auto* g = add<TestRefusingMacro>(DyPoint{0, 0}, "Refusing");
    ASSERT_GT(g->timebase(), 0);
    select(add<TestProcessor>(DyPoint{10, 10}, "Inner", g));
    view->setPatch(g);
    EXPECT_THROW(view->_createSubgraphFromSelection(), KsException);
    EXPECT_FALSE(g->nodeForKey(".fake"));
    // Adding one more patch should change the layout; if the notifications were still held back,
    // the count would stay at 0.
    size_t heard = 0;
    Ref<KsObject> token = KsNotificationCenter::defaultCenter().addObserverForName(
        std::string(GFGraphLayoutDidChangeNotification), nullptr, [&](const KsNotification&) { ++heard; });
    add<TestProcessor>(DyPoint{100, 10}, "Later", g);
    // The observer writes to a local variable, so it has to go before the test returns.
    KsNotificationCenter::defaultCenter().removeObserver(token.get());
    EXPECT_GT(heard, 0u);
}

TEST_F(PatchView, ACompositionDroppedIntoASafeModeGraphLeavesItsUnsafePatchesOut) {
    vxtest::TempDir dir;
    std::string path = (dir.path() / "mixed.vxc").string();
    {
        Ref<VXPatch> content = GFNode::make<VXPatch>();
        Ref<TestUnsafe> unsafe = GFNode::make<TestUnsafe>();
        Ref<TestProcessor> safe = GFNode::make<TestProcessor>();
        ASSERT_TRUE(content->addSubpatch(unsafe.get()));
        ASSERT_TRUE(content->addSubpatch(safe.get()));
        std::optional<KsDictionary> composition = VXCompositionFromPatch(content.get());
        ASSERT_TRUE(composition && VXCompositionToFile(&*composition, path));
    }
    // Looks one level deep, which is enough for this flat composition; a node that is not a graph
    // counts as 0.
    auto countUnsafe = [](GFNode* node) {
        size_t n = 0;
        if (auto* g = ksCast<GFGraph>(node))
            for (GFNode* sub : g->nodes()) n += ksCast<TestUnsafe>(sub) != nullptr;
        return n;
    };
    ASSERT_TRUE(view->performDroppedFile(path, DyPoint{20, 20}));
    ASSERT_EQ(root->nodes().size(), 1u);
    // The first drop, outside safe mode, shows that the file really holds an unsafe patch; without
    // this the zero below would mean little.
    EXPECT_EQ(countUnsafe(root->nodes()[0]), 1u);
    root->userInfo().set(".options", KsValue(KsDictionary{{"enableSafeMode", KsValue(true)}}));
    ASSERT_TRUE(root->inSafeMode());
    // The result is reported but not required. Refusing the whole file and loading it without the
    // unsafe patch both satisfy the rule.
    bool dropped = view->performDroppedFile(path, DyPoint{200, 20});
    size_t unsafeAfter = 0;
    // Starts at 1 to pass over the patch of the first drop, which does hold an unsafe one. If the
    // second drop added nothing, the sum stays 0.
    for (size_t i = 1; i < root->nodes().size(); ++i) unsafeAfter += countUnsafe(root->nodes()[i]);
    EXPECT_EQ(unsafeAfter, 0u) << dropped;
}

// The view is handed a plain graph, so neither the nodes nor the ports are of the patch classes it
// has special looks for. It must fall back to type 3 and to a shared actor instead of failing.
TEST_F(PatchView, NodesAndPortsOfUnknownKindsDrawAsGenericOnes) {
    // A graph of plain nodes whose ports belong to no port family.
    Ref<GFGraph> plain = GFNode::make<GFGraph>();
    Ref<GFNode> a = GFNode::make<GFNode>(), b = GFNode::make<GFNode>();
    GFPort* out = a->createOutputPortWithArguments(KsDictionary{}, std::string("out"));
    GFPort* in = b->createInputPortWithArguments(KsDictionary{}, std::string("in"));
    a->userInfo().set("position", GFValueWithPoint(DyPoint{20, 20}));
    b->userInfo().set("position", GFValueWithPoint(DyPoint{300, 20}));
    ASSERT_TRUE(plain->addNode(a.get()) && plain->addNode(b.get()));
    GFConnection* k = plain->createConnectionFromPort(out, in);
    ASSERT_TRUE(k);
    view->setGraph(plain.get());
    EXPECT_EQ(view->connectionTypeForConnection(k), 3);
    EXPECT_EQ(view->nodeActorForNode(a.get()), GFNodeActor::sharedActor<VXInteractionPatchActor>());
    window->display();
    Pixels p(window->backingImage().get());
    DyRect bounds = view->boundsForNode(a.get());
    // Passing no view converts to the coordinates of the window, in which the backing image is
    // read.
    DyPoint mid = view->convertPointToView(DyPoint{DyRectGetMidX(bounds), DyRectGetMidY(bounds)}, nullptr);
    // Window coordinates count upwards and image rows downwards, so y becomes height - 1 - y: in
    // an image 400 high, y = 0 is row 399.
    const uint8_t* px = p.at(size_t(mid.x), p.height - 1 - size_t(mid.y));
    EXPECT_LT(int(px[0]), 128);  // the dark processor body, not the white canvas
    // The plain graph belongs to this test alone; the view goes back to the root before the graph
    // is released.
    view->setGraph(root.get());
}

// Puts the cases side by side in one graph: a chain nobody uses, one that ends in a consumer, a
// published output, a patch from a file, a cycle and an output that feeds both a used and an
// unused patch.
TEST_F(PatchView, RemovingUnusedPatchesTakesWholeChainsAndKeepsWhatIsUsed) {
    auto* p1 = add<TestProcessor>(DyPoint{0, 0}, "P1");
    auto* p2 = add<TestProcessor>(DyPoint{0, 0}, "P2");
    auto* p3 = add<TestProcessor>(DyPoint{0, 0}, "P3");
    // Only P3 is unused at first. With it gone nobody uses P2, and then nobody uses P1, so a
    // single look at each patch would not be enough.
    link(p1->out(VXNumberPort::staticClass(), "o"), p2->in(VXNumberPort::staticClass(), "i"));
    link(p2->out(VXNumberPort::staticClass(), "o"), p3->in(VXNumberPort::staticClass(), "i"));
    auto* feeder = add<TestProcessor>(DyPoint{0, 0}, "Feeder");
    auto* consumer = add<TestConsumer>(DyPoint{0, 0}, "Consumer");
    link(feeder->out(VXNumberPort::staticClass(), "o"), consumer->in(VXNumberPort::staticClass(), "i"));
    auto* published = add<TestProcessor>(DyPoint{0, 0}, "Published");
    // Publishing counts as a use, although no link leaves this patch.
    ASSERT_TRUE(root->publishPort(published->out(VXNumberPort::staticClass(), "o")));
    auto* fromFile = add<TestProcessor>(DyPoint{0, 0}, "File");
    // This entry keeps the patch, though its output leads nowhere.
    fromFile->userInfo().set(".className", KsValue("/blur"));
    // What feeds only the kept file goes; a cycle of links is kept; a chain that ends in the
    // consumer through a fan-out is kept, its unused branch goes.
    auto* intoFile = add<TestProcessor>(DyPoint{0, 0}, "IntoFile");
    link(intoFile->out(VXNumberPort::staticClass(), "o"), fromFile->in(VXNumberPort::staticClass(), "i"));
    auto* c1 = add<TestProcessor>(DyPoint{0, 0}, "C1");
    auto* c2 = add<TestProcessor>(DyPoint{0, 0}, "C2");
    link(c1->out(VXNumberPort::staticClass(), "o"), c2->in(VXNumberPort::staticClass(), "i"));
    link(c2->out(VXNumberPort::staticClass(), "o"), c1->in(VXNumberPort::staticClass(), "i"));
    auto* head = add<TestProcessor>(DyPoint{0, 0}, "Head");
    auto* branch = add<TestProcessor>(DyPoint{0, 0}, "Branch");
    GFPort* fanOut = head->out(VXNumberPort::staticClass(), "o");
    link(fanOut, feeder->in(VXNumberPort::staticClass(), "i"));
    link(fanOut, branch->in(VXNumberPort::staticClass(), "i"));
    auto names = [&] {
        std::set<std::string> left;
        for (GFNode* n : root->nodes()) left.insert(GFNameForNode(n));
        return left;
    };
    const std::set<std::string> before = names();
    const size_t links = root->connections().size();
    KsUndoManager* undo = root->undoManager();
    ASSERT_TRUE(undo);
    // Adding patches and links above may be undoable as well; the clean-up has to be the only step
    // on the stack.
    undo->removeAllActions();
    view->_removeUnusedPatches(false);
    EXPECT_EQ(names(), (std::set<std::string>{"Feeder", "Consumer", "Published", "File", "C1", "C2", "Head"}));
    // Of eight links four remain: Head to Feeder, Feeder to Consumer, and the two that make up the
    // cycle.
    EXPECT_EQ(root->connections().size(), 4u);
    // One step brings every patch and link back.
    ASSERT_TRUE(undo->canUndo());
    undo->undo();
    EXPECT_EQ(names(), before);
    EXPECT_EQ(root->connections().size(), links);
    EXPECT_FALSE(undo->canUndo());
}

// Follows the offset through the actions: copy sets it to 24, the first paste uses 24 and leaves
// 48, the second uses 48, and a cut starts again at 24.
TEST_F(PatchView, RepeatedPastesCascadeAndEveryCopyStartsAgain) {
    auto* p = add<TestProcessor>(DyPoint{100, 100}, "Copied");
    select(p);
    view->performAction("copy:", nullptr);
    EXPECT_EQ(view->_cascadeDistance(), 24);
    DyPoint centre = view->_centerPoint();
    EXPECT_EQ(view->_pastePoint().x, centre.x + 24);
    view->performAction("paste:", nullptr);
    EXPECT_EQ(view->_cascadeDistance(), 48);
    view->performAction("paste:", nullptr);
    std::vector<DyPoint> copies;
    for (GFNode* n : root->nodes())
        if (n != p) copies.push_back(positionOf(n));
    ASSERT_EQ(copies.size(), 2u);
    // Sorted by x, so that the test does not depend on the order in which the root keeps its
    // patches.
    std::sort(copies.begin(), copies.end(), [](DyPoint a, DyPoint b) { return a.x < b.x; });
    // The offsets count from the original at 100, so the copies lie at 124 and 148.
    EXPECT_EQ(copies[0].x - 100, 24);
    EXPECT_EQ(copies[0].y - 100, 24);
    EXPECT_EQ(copies[1].x - 100, 48);
    view->performAction("cut:", nullptr);
    EXPECT_EQ(view->_cascadeDistance(), 24);
}

// Published outputs are noted in the state when the selection is written, because the state may be
// read into another graph where they are not allowed.
TEST_F(PatchView, ASelectionWithPublishedOutputsIsRefusedInsideAConsumerMacro) {
    auto* p = add<TestProcessor>(DyPoint{100, 100}, "Published");
    ASSERT_TRUE(root->publishPort(p->out(VXNumberPort::staticClass(), "o")));
    select(p);
    KsDictionary state;
    view->_writeSelectionToState(&state, DyPoint{0, 0});
    EXPECT_EQ(state.findBool("hasPublishedOutputs"), std::optional<bool>(true));
    auto* consumerMacro = add<VXPatch>(DyPoint{0, 0});
    add<TestConsumer>(DyPoint{0, 0}, "Inside", consumerMacro);
    // The macro is of the ordinary class; it is the consumer inside it that makes it run as one.
    ASSERT_EQ(consumerMacro->_executionMode(), kVXExecutionModeConsumer);
    view->setPatch(consumerMacro);
    size_t before = consumerMacro->nodes().size();
    EXPECT_FALSE(view->_readSelectionFromState(&state, DyPoint{0, 0}));
    // The refusal comes before anything is added, so the macro is not left with half a paste.
    EXPECT_EQ(consumerMacro->nodes().size(), before);
}

// Two images and a text file that no class claims go through the three steps of a drop: finding a
// class, answering the drag and making the patches.
TEST_F(PatchView, DroppedFilesBecomePatchesThroughTheClaimingClasses) {
    vxtest::TempDir dir;
    std::string image = (dir.path() / "a.png").string(), text = (dir.path() / "notes.txt").string(),
                other = (dir.path() / "b.png").string();
    {
        // Four pixels of four bytes each make the 16 bytes to a row.
        Ref<DyContext> c = DyBitmapContextCreate(nullptr, 4, 4, 8, 16, DyColorSpaceCreateDeviceRGB().get(),
                                                 kDyImageAlphaPremultipliedLast);
        Ref<DyImage> pixels = DyBitmapContextCreateImage(c.get());
        for (const std::string& path : {image, other}) {
            Ref<DyImageDestination> d = DyImageDestinationCreateWithPath(path, kDyImageTypePNG, 1);
            DyImageDestinationAddImage(d.get(), pixels.get());
            ASSERT_TRUE(DyImageDestinationFinalize(d.get()));
        }
        FILE* f = fopen(text.c_str(), "w");
        fputs("nothing claims this", f);
        fclose(f);
    }
    // The class follows from the kind of file, so two images give the same one.
    EXPECT_EQ(VXPatchView::classForPath(image), VXPatchView::classForPath(other));
    EXPECT_TRUE(VXPatchView::classForPath(image));
    EXPECT_FALSE(VXPatchView::classForPath(text));
    KsPasteboard* board = KsPasteboard::pasteboardWithName("VXPatchViewTestDrag");
    board->declareTypes({KsFilenamesPboardType}, nullptr);
    ASSERT_TRUE(board->setFileNames({text}));
    Ref<KsDraggingInfo> refused = makeRef<KsDraggingInfo>(board, KsDragOperationCopy);
    EXPECT_EQ(view->draggingEntered(refused.get()), 0u);
    // The same dragging info now answers differently, since it reads the names on its pasteboard
    // when asked. One file that can be used is enough for the drag to be accepted.
    board->setFileNames({text, image});
    EXPECT_EQ(view->draggingEntered(refused.get()), uint64_t(KsDragOperationCopy));
    uint64_t beeps = KsApplication::shared()->beepCount();
    // Files that cannot be used are passed over with one beep and do not make the drop fail.
    EXPECT_TRUE(view->performDropOfFiles({image, text, other}, DyPoint{100, 100}));
    EXPECT_EQ(KsApplication::shared()->beepCount(), beeps + 1);
    std::vector<DyPoint> at;
    for (GFNode* n : root->nodes()) at.push_back(positionOf(n));
    ASSERT_EQ(at.size(), 2u);
    EXPECT_EQ(at[0].x, 100);
    EXPECT_EQ(at[0].y, 100);
    // The second image lies 60 across and 40 down from the first. The text file between them takes
    // no place of its own, or the image would be at 220, 180.
    EXPECT_EQ(at[1].x, 160);
    EXPECT_EQ(at[1].y, 140);
}

// The menu depends on the selection and on the depth: its first item adds an empty macro when
// nothing is selected and groups the selection otherwise, and the item tagged 1001 is there only
// when the graph shown has a parent.
TEST_F(PatchView, TheCanvasMenuOffersMacrosRemovalAndTheParent) {
    Ref<KsMenu> menu = view->menuForGraph();
    ASSERT_GE(menu->numberOfItems(), 2u);
    EXPECT_EQ(menu->itemAtIndex(0)->tag(), 1000);
    EXPECT_EQ(menu->itemAtIndex(0)->action(), "_addSubgraph:");
    EXPECT_EQ(menu->itemAtIndex(1)->action(), "_removeUnusedPatches:");
    EXPECT_EQ(menu->itemWithTag(1001), nullptr);
    auto* macro = add<VXPatch>(DyPoint{0, 0});
    // Marked before the macro is shown; the mark lies in the patch, so the view finds it when it
    // switches.
    select(add<TestProcessor>(DyPoint{0, 0}, "x", macro));
    view->setPatch(macro);
    menu = view->menuForGraph();
    EXPECT_EQ(menu->itemAtIndex(0)->action(), "_createSubgraphFromSelection:");
    EXPECT_TRUE(menu->itemWithTag(1001));
}

namespace {
// Ten patches of every actor kind, joined by connections of every type, saved to a composition file
// and loaded back.
Ref<VXPatch> tenPatchComposition(const std::string& path,
                                 const std::function<VXPatch*(const std::string&, DyPoint)>& named,
                                 const std::function<GFNode*(int, DyPoint, const char*)>& make) {
    // The first argument of make chooses the class: 0 for a macro, 1 for a consumer, 2 for a
    // provider and 3 for a processor. The casts further down are unchecked and rely on these
    // numbers agreeing with the caller's switch.
    GFNode* image = make(3, DyPoint{20, 20}, "Image Source");
    GFNode* filter = make(3, DyPoint{220, 20}, "Filter");
    GFNode* render = make(1, DyPoint{420, 20}, "Render");
    GFNode* provider = make(2, DyPoint{20, 150}, "Mouse");
    GFNode* structure = make(3, DyPoint{220, 150}, "Structure");
    VXPatch* splitter = named("VXSplitter", DyPoint{40, 290});
    VXPatch* math = named("VXMath", DyPoint{200, 280});
    VXPatch* logic = named("VXLogic", DyPoint{300, 280});
    make(0, DyPoint{420, 160}, "Macro");
    GFNode* text = make(3, DyPoint{420, 290}, "Text");
    (void)splitter;
    (void)math;
    (void)logic;
    auto* i = static_cast<TestProcessor*>(image);
    auto* f = static_cast<TestProcessor*>(filter);
    auto* r = static_cast<TestConsumer*>(render);
    auto* m = static_cast<TestProvider*>(provider);
    auto* s = static_cast<TestProcessor*>(structure);
    auto* x = static_cast<TestProcessor*>(text);
    // The graph is taken from one of the patches, so this function needs no view or root passed
    // in.
    GFGraph* root = image->graph();
    // The links give, by the rules of the first test, the types 3, 4, 2, 5 and 4 in this order;
    // the splitter's link adds the one that ends up dimmed.
    root->createConnectionFromPort(i->out(VXImagePort::staticClass(), "outputImage", "Image"),
                                   f->in(VXImagePort::staticClass(), "inputImage", "Image"));
    root->createConnectionFromPort(f->out(VXImagePort::staticClass(), "outputImage", "Image"),
                                   r->in(VXVirtualPort::staticClass(), "inputAny", "Object"));
    root->createConnectionFromPort(m->out(VXInteractionPort::staticClass(), "interaction", "Interaction"),
                                   s->in(VXInteractionPort::staticClass(), "interaction", "Interaction"));
    root->createConnectionFromPort(s->out(VXStructurePort::staticClass(), "outputStructure", "Structure"),
                                   x->in(VXStringPort::staticClass(), "inputString", "String"));
    root->createConnectionFromPort(m->out(VXNumberPort::staticClass(), "outputX", "X"),
                                   f->in(VXIndexPort::staticClass(), "inputCount", "Count"));
    root->createConnectionFromPort(splitter->portForKey("output"), math->portForKey("inputValue"));
    std::optional<KsDictionary> composition = VXCompositionFromPatch(static_cast<VXPatch*>(root));
    EXPECT_TRUE(composition);
    EXPECT_TRUE(composition && VXCompositionToFile(&*composition, path));
    // Reading the file back makes new patches. Their ports return from the state the test classes
    // keep, without which the links would have no ends.
    std::optional<KsDictionary> loaded = VXCompositionFromFile(path);
    EXPECT_TRUE(loaded);
    // Null when loading failed, which the caller has to check.
    return loaded ? VXPatchFromComposition(&*loaded) : nullptr;
}
}  // namespace

TEST_F(PatchView, ATenPatchCompositionDrawsAsTheGoldenImage) {
    // Takes out the fixture's measurer with its fixed advances for this one drawing; TearDown puts
    // back the one from before the test.
    TxSetTextMeasurer(nullptr);
    vxtest::TempDir dir;
    Ref<VXPatch> loaded = tenPatchComposition((dir.path() / "ten.vxc").string(),
                                              [&](const std::string& name, DyPoint p) { return addNamed(name, p); },
                                              [&](int mode, DyPoint p, const char* name) -> GFNode* {
                                                  switch (mode) {
                                                      case 1: return add<TestConsumer>(p, name);
                                                      case 2: return add<TestProvider>(p, name);
                                                      case 3: return add<TestProcessor>(p, name);
                                                      default: {
                                                          auto* macro = add<VXPatch>(p, name);
                                                          // A macro takes its mode from what it holds, so the
                                                          // consumer inside gives this one the look of a
                                                          // consumer.
                                                          add<TestConsumer>(DyPoint{0, 0}, "Inner", macro);
                                                          return macro;
                                                      }
                                                  }
                                              });
    ASSERT_TRUE(loaded);
    // The patch inside the macro is not among the ten.
    EXPECT_EQ(loaded->nodes().size(), 10u);
    view->setPatch(loaded.get());
    // Two selected patches touch a connection of every type but the dimmed one, which the
    // splitter's keeps.
    for (GFNode* n : loaded->nodes())
        if (GFNameForNode(n) == "Filter" || GFNameForNode(n) == "Structure") select(n);
    view->_selectionUpdated();
    window->display();
    Ref<DyImage> image = window->backingImage();
    ASSERT_TRUE(image);
    expectMatchesGolden(image.get(), "patch-view-ten-patches");
    // The loaded composition lives no longer than this function, so the view returns to the
    // fixture's root.
    view->setPatch(root.get());
}

namespace {
// Whether the view shows the node's middle in the red of an execution flash.
bool drawnRed(KsWindow* window, VXPatchView* view, GFNode* node) {
    // Reads the window's image as it stands and does not ask for a redraw, so a red pixel means
    // that the view has drawn the flash by itself.
    Pixels p(window->backingImage().get());
    DyRect b = view->boundsForNode(node);
    // The sample lies halfway across but only 4 short of the far edge in y: for bounds from 40 to
    // 80 it is taken at 76.
    DyPoint base = view->convertPointToView(DyPoint{DyRectGetMidX(b), b.origin.y + b.size.height - 4}, nullptr);
    const uint8_t* px = p.at(size_t(base.x), p.height - 1 - size_t(base.y));
    // Green and blue have to be low as well, since the white canvas is just as strong in red.
    return px[0] > 200 && px[1] < 60 && px[2] < 60;
}
}  // namespace

// A real renderer executes the processor and the clear patch while the clock stands still, so the
// flash, its end and the next frame can each be looked at on their own.
TEST_F(PatchView, PatchesFlashWhileTheyExecuteAndLookNormalAQuarterSecondLater) {
    VX_ASSERT_GL_AVAILABLE();
    KsTestClock clock;
    auto* processor = add<TestProcessor>(DyPoint{40, 40}, "Colour");
    auto* clear = static_cast<VXClear*>(addNamed("VXClear", DyPoint{300, 40}));
    ASSERT_TRUE(clear);
    // The clear patch takes its colour from the processor, which is why rendering executes both.
    link(processor->out(VXColorPort::staticClass(), "color", "Color"), clear->portForKey("inputColor"));
    window->display();
    // Shows that the patch is not red to begin with, so that the checks below speak of the flash.
    ASSERT_FALSE(drawnRed(window.get(), view.get(), clear));
    view->setVisualizePatchExecution(true);
    view->setVisualizePatchExecution(true);  // a second switch installs nothing more
    Ref<VXRenderer> renderer = VXRenderer::makeOffScreenWithPixelFormat(nullptr, 64, 64, nullptr, root.get());
    ASSERT_TRUE(renderer);
    size_t executions = 0;
    Ref<KsObject> token = KsNotificationCenter::defaultCenter().addObserverForName(
        std::string(VXPatchDidExecuteNotification), clear, [&](const KsNotification&) { ++executions; });
    ASSERT_TRUE(renderer->renderAtTime(0, nullptr));
    EXPECT_EQ(executions, 1u);
    EXPECT_TRUE(root->renderingFlags() & VXPatchView::kVisualDebuggingRenderingFlag);
    EXPECT_TRUE(VXPerformanceDebuggingShowDirtyRect());
    // No loop has run since the frame: a flash that starts on the main thread is drawn at once.
    EXPECT_TRUE(drawnRed(window.get(), view.get(), clear));
    EXPECT_TRUE(drawnRed(window.get(), view.get(), processor));
    // The restore waits for its quarter second on the main loop.
    KsRunLoop::current().runUntilIdle();
    EXPECT_TRUE(drawnRed(window.get(), view.get(), clear));
    // Exactly the duration is enough; the loop must then run for the restore to happen.
    clock.advance(VXPatchView::kFlashDuration);
    KsRunLoop::current().runUntilIdle();
    EXPECT_FALSE(drawnRed(window.get(), view.get(), clear));
    EXPECT_FALSE(drawnRed(window.get(), view.get(), processor));
    // The next frame executes the consumer again; the processor, its inputs unchanged, is skipped.
    ASSERT_TRUE(renderer->renderAtTime(1.0 / 60, nullptr));
    EXPECT_TRUE(drawnRed(window.get(), view.get(), clear));
    EXPECT_FALSE(drawnRed(window.get(), view.get(), processor));
    KsNotificationCenter::defaultCenter().removeObserver(token.get());
    // Off: the other rendering flags stay as they were.
    uint32_t others = root->renderingFlags() & ~VXPatchView::kVisualDebuggingRenderingFlag;
    view->setVisualizePatchExecution(false);
    EXPECT_EQ(root->renderingFlags(), others);
    EXPECT_FALSE(VXPerformanceDebuggingShowDirtyRect());
    renderer = nullptr;
}

TEST_F(PatchView, AFlashPostedByAnotherThreadIsDrawnOnTheMainLoop) {
    KsTestClock clock;
    auto* p = add<TestProcessor>(DyPoint{40, 40}, "Threaded");
    window->display();
    view->setVisualizePatchExecution(true);
    std::thread poster([&] { KsNotificationCenter::defaultCenter().post(VXPatchDidExecuteNotification, p); });
    // Once the thread is joined the notification has certainly been posted, so a missing flash
    // means that it was put off, not that it is late.
    poster.join();
    EXPECT_FALSE(drawnRed(window.get(), view.get(), p));
    KsRunLoop::current().runUntilIdle();
    EXPECT_TRUE(drawnRed(window.get(), view.get(), p));
    clock.advance(VXPatchView::kFlashDuration);
    KsRunLoop::current().runUntilIdle();
    EXPECT_FALSE(drawnRed(window.get(), view.get(), p));
    // A patch inside a macro does not flash while its parent is shown.
    auto* macro = add<VXPatch>(DyPoint{300, 40}, "Macro");
    auto* inner = add<TestProcessor>(DyPoint{40, 40}, "Inner", macro);
    window->display();
    // Posted from this thread, where a flash would appear at once, so the check needs no run of
    // the loop.
    KsNotificationCenter::defaultCenter().post(VXPatchDidExecuteNotification, inner);
    EXPECT_FALSE(drawnRed(window.get(), view.get(), macro));
}

// Fixes the content and the order of the key under which a drawn node is found again. The expected
// text belongs to exactly this set-up: title, ports, selection and the arguments of the call.
TEST_F(PatchView, ANodeImageKeyHoldsTheNodesDigestsInAFixedOrder) {
    // Every entry but the last is the same from run to run; the last is that of the context drawn in.
    auto* p = add<TestProcessor>(DyPoint{40, 40}, "Keyed Patch");
    p->in(VXNumberPort::staticClass(), "inputValue");
    // One port has a name of its own and the others have none, so both ways of labelling a port go
    // into the key.
    p->in(VXNumberPort::staticClass(), "inputScale", "Scale");
    p->out(VXNumberPort::staticClass(), "outputValue");
    select(p);
    Ref<DyContext> context = DyBitmapContextCreate(nullptr, 16, 16, 8, 0, DyColorSpaceCreateDeviceRGB().get(),
                                                   kDyImageAlphaPremultipliedFirst | kDyBitmapByteOrder32Little);
    auto* actor = GFNodeActor::sharedActor<VXPatchActor>();
    std::string key;
    // The last entry depends on the current context, so the list has to be made while this one is
    // being drawn in.
    KsView::drawWithContext(context.get(), [&] {
        size_t count = 0;
        const VXMD5* list = actor->nodeMD5List(p, DyRectMake(0, 0, 120, 60), nullptr, 1.5, &count);
        // A failed assertion only leaves the lambda; the key then stays empty and the comparison
        // below fails too.
        ASSERT_EQ(count, 10u);
        EXPECT_EQ(list[9], VXMD5WithPointer(context.get()));
        // Nine of the ten: the last is made from an address and differs from run to run.
        key = VXMD5ListToString(list, 9);
    });
    EXPECT_EQ(key,
              "0: 6E006F00640065000000000000000000 | "
              "1: 5581A2214A0BDA857C1997251FDF7319 | "
              "2: 75B6A313E35274D2BF374DB6392BC0D5 | "
              "3: 725219AF9DE61BAE06BB1A2CE08655BE | "
              "4: 914239B22E3A856E95A43220ED009150 | "
              "5: 00000000000000000300000000000000 | "
              "6: 01000000000000000000000000000000 | "
              "7: 6E006F006E0065000000000000000000 | "
              "8: 9C791CE75F840770B4B8DDBD094AF110");
}

namespace {
// A patch that takes a trigger patch and keeps every one it is given.
class TriggerTaker : public TestPortsPatch, public VXTriggerPatchTarget {
    VX_PATCH_CLASS(TriggerTaker, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.safe();
        c.executionMode(kVXExecutionModeProcessor);
    }
    // Appends without looking for duplicates, so a patch handed over twice in one drag would show.
    void setTriggerPatch(VXPatch* patch) override { given.push_back(patch); }
    std::vector<VXPatch*> given;
};

// Keeps what the window shows each time the trigger loop autoscrolls, once per event.
class FilmedPatchView : public VXPatchView {
    KS_DECLARE_CLASS(FilmedPatchView)
public:
    using VXPatchView::VXPatchView;
    std::vector<Ref<DyImage>> frames;
    // Whether the window took mouse-moved events at each frame.
    std::vector<bool> movedEvents;
    // The loop gets here after it has taken in the event, so the frames follow the events: 0 is
    // the press that started the loop, 1 the first event from the queue, and so on.
    bool autoscroll(KsEvent* event) override {
        window()->display();
        frames.push_back(window()->backingImage());
        movedEvents.push_back(window()->acceptsMouseMovedEvents());
        // The inherited behaviour still runs, so filming does not change what the loop does.
        return VXPatchView::autoscroll(event);
    }
};
}  // namespace
VX_REGISTER_PATCH_CLASS(TriggerTaker)
KS_DEFINE_CLASS(FilmedPatchView, VXPatchView, nullptr)

namespace {
// Swaps the fixture's view for the filmed one and sets up a patch that takes a trigger patch and
// one that does not. A test queues the events of a whole drag, including the one that ends it, and
// then calls trackTriggerPatch, which returns when it has read that far.
class TriggerLink : public PatchEditorTest {
protected:
    void SetUp() override {
        PatchEditorTest::SetUp();
        // The first view leaves the window before its reference is overwritten below.
        view->removeFromSuperview();
        // In a scroll view, as in the editor: the loop adjusts the view's frame as it autoscrolls.
        scroll = KsScrollView::make(DyRect{{0, 0}, {600, 400}});
        window->contentView()->addSubview(scroll.get());
        filmed = makeRef<FilmedPatchView>(DyRect{{0, 0}, {600, 400}});
        // Both names now refer to one object, so the helpers and TearDown of the base fixture work
        // on the filmed view.
        view = filmed;
        scroll->setDocumentView(view.get());
        view->setPatch(root.get());
        taker = add<TriggerTaker>(DyPoint{40, 40}, "Taker");
        other = add<TestProcessor>(DyPoint{360, 240}, "Other");
        window->display();
    }
    DyPoint middleOf(GFNode* node) const {
        DyRect b = view->boundsForNode(node);
        return DyPoint{DyRectGetMidX(b), DyRectGetMidY(b)};
    }
    // Points are given in the view's coordinates, while an event carries those of the window.
    Ref<KsEvent> mouse(int32_t type, DyPoint p, uint64_t flags = 0) {
        return KsEvent::makeMouse(type, view->convertPointToView(p, nullptr), flags, 1);
    }
    void queue(int32_t type, DyPoint p, uint64_t flags = 0) {
        KsApplication::shared()->postEvent(mouse(type, p, flags).get());
    }
    // The character is a space whatever the code is; the key code alone tells the keys apart.
    void queueKey(uint16_t code) {
        Ref<KsEvent> e = KsEvent::makeKey(KsKeyDown, u" ");
        e->setKeyCode(code);
        KsApplication::shared()->postEvent(e.get());
    }
    void queueEscape() { queueKey(53); }
    // The pixel of a frame at a point of the view.
    const uint8_t* pixel(const Pixels& p, DyPoint at) const {
        // Turned over in y in the same way as for the other pixel checks, as image rows run from
        // the top.
        DyPoint w = view->convertPointToView(at, nullptr);
        return p.at(size_t(w.x), p.height - 1 - size_t(w.y));
    }
    Ref<KsScrollView> scroll;
    Ref<FilmedPatchView> filmed;
    TriggerTaker* taker = nullptr;
    TestProcessor* other = nullptr;
};
}  // namespace

// What counts is where the last mouse event was, not how the loop ended: escape over a patch hands
// it over just as a release does. Over empty canvas nothing is handed over, but the loop has still
// run and returns true.
TEST_F(TriggerLink, ADragTellsTheTargetThePatchUnderTheLastEventHoweverTheLoopEnds) {
    const DyPoint empty{300, 60};
    struct Case {
        const char* what;
        bool overOther;  // the last event is over the other patch, else over empty canvas
        bool escape;     // escape ends the loop instead of the release
        bool told;
    } cases[] = {
        {"released over a patch", true, false, true},
        {"released over the canvas", false, false, false},
        {"escape over a patch", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The patches are shared by all cases, so what an earlier one received must not be counted
        // again.
        taker->given.clear();
        const DyPoint end = c.overOther ? middleOf(other) : empty;
        queue(KsLeftMouseDragged, DyPoint{200, 150});
        queue(KsLeftMouseDragged, end);
        if (c.escape)
            queueEscape();
        else
            queue(KsLeftMouseUp, end);
        // The press is passed in directly and not queued, as it is the event that starts the loop.
        Ref<KsEvent> down = mouse(KsLeftMouseDown, middleOf(taker));
        EXPECT_TRUE(view->trackTriggerPatch(down.get(), taker));
        EXPECT_EQ(taker->given, c.told ? std::vector<VXPatch*>{other} : std::vector<VXPatch*>{});
    }
    // A patch class without the operation gets no link and the loop does not start.
    Ref<KsEvent> down = mouse(KsLeftMouseDown, middleOf(other));
    filmed->frames.clear();
    // Nothing is queued for this call, so a loop that did start would find no event to end it. The
    // empty list of frames shows that none did.
    EXPECT_FALSE(view->trackTriggerPatch(down.get(), other));
    EXPECT_TRUE(filmed->frames.empty());
}

// Examines single pixels of the filmed frames: one with the link lying level over empty canvas,
// one with it over the other patch, and the window after the loop.
TEST_F(TriggerLink, TheLinkIsDrawnDashedWithADotOverACandidateAndGoesAwayAfter) {
    const DyPoint start = middleOf(taker), end = middleOf(other);
    queue(KsLeftMouseDragged, DyPoint{end.x, start.y});  // a level line over the empty canvas
    queue(KsLeftMouseDragged, end);
    queue(KsLeftMouseUp, end);
    Ref<KsEvent> down = mouse(KsLeftMouseDown, start);
    ASSERT_TRUE(view->trackTriggerPatch(down.get(), taker));
    // The press, two drags and the release.
    ASSERT_EQ(filmed->frames.size(), 4u);
    window->display();
    Pixels after(window->backingImage().get());
    Pixels level(filmed->frames[1].get()), over(filmed->frames[2].get());
    // Alpha is tested too, so that a pixel nobody has painted does not pass for black.
    auto dark = [](const uint8_t* px) { return px[0] < 60 && px[1] < 60 && px[2] < 60 && px[3] > 200; };
    // Along the level line, past the taker: drawn for 10, left out for 5, from the start on.
    const DyRect t = view->boundsForNode(taker);
    // A dash and its gap take 15 together. This finds the first dash that begins at least 10
    // beyond the taker. With the start at 100 and the taker's edge at 160, 70 / 15 rounds up to 5
    // and the base is 175: the samples fall at 180, mid-dash, and 187.5, mid-gap.
    const double base = start.x + 15 * std::ceil((t.origin.x + t.size.width + 10 - start.x) / 15);
    const double onDash = base + 5, offDash = base + 12.5;
    EXPECT_TRUE(dark(pixel(level, DyPoint{onDash, start.y})));
    EXPECT_FALSE(dark(pixel(level, DyPoint{offDash, start.y})));
    EXPECT_FALSE(dark(pixel(level, DyPoint{onDash, start.y + 4})));  // 3 wide
    // No candidate over the canvas, so no dot at the end; over the other patch a filled dot.
    EXPECT_FALSE(dark(pixel(level, DyPoint{end.x - 6, start.y + 6})));
    // About 6.7 from the end of the link and on the other side of it from where the line comes in,
    // so only the dot can cover this point.
    EXPECT_TRUE(dark(pixel(over, DyPoint{end.x - 6, end.y + 3})));
    // The same point without the link is not dark, so the darkness came from the dot and not from
    // the patch beneath.
    EXPECT_FALSE(dark(pixel(after, DyPoint{end.x - 6, end.y + 3})));
    // Once the loop is over nothing of the link is left.
    EXPECT_FALSE(dark(pixel(after, DyPoint{onDash, start.y})));
}

// A release where the press was does not end the link but leaves it attached to the mouse.
// Following it needs moved events, which the loop turns on for the window and afterwards returns
// to the setting it found, whichever that was.
TEST_F(TriggerLink, AClickLeavesTheLinkFollowingTheMouseWithMovedEventsOnUntilTheLoopEnds) {
    const DyPoint start = middleOf(taker), end = middleOf(other);
    for (bool acceptedBefore : {false, true}) {
        SCOPED_TRACE(acceptedBefore ? "the window took moved events already" : "the window took none");
        window->setAcceptsMouseMovedEvents(acceptedBefore);
        taker->given.clear();
        filmed->movedEvents.clear();
        queue(KsLeftMouseUp, start);  // a click: the link stays
        queue(KsMouseMoved, DyPoint{200, 150});
        queue(KsMouseMoved, end);
        queue(KsLeftMouseDown, end);  // a press without the option key ends it
        Ref<KsEvent> down = mouse(KsLeftMouseDown, start);
        ASSERT_TRUE(view->trackTriggerPatch(down.get(), taker));
        EXPECT_EQ(taker->given, std::vector<VXPatch*>{other});
        // The press, the release, two moves and the press that ends it.
        ASSERT_EQ(filmed->movedEvents.size(), 5u);
        // At the press the setting is still the window's own. Frame 1, the release that changes
        // it, is left unchecked; from the first move on it must be on.
        EXPECT_EQ(filmed->movedEvents[0], acceptedBefore);
        for (size_t i = 2; i < 5; ++i) EXPECT_TRUE(filmed->movedEvents[i]) << "frame " << i;
        // Put back, not simply switched off, which only the second round of the loop can tell
        // apart.
        EXPECT_EQ(window->acceptsMouseMovedEvents(), acceptedBefore);
    }
    window->setAcceptsMouseMovedEvents(false);
}

// Once a key other than escape has come, the loop looks for mouse events alone until one arrives.
TEST_F(TriggerLink, AKeyOtherThanEscapeIsPassedOverAndTheLoopWaitsForTheMouse) {
    // After another key the escape that follows is not the next event looked at: the drag
    // and release over the canvas end the loop with no patch under the link.
    queueKey(0);
    queueEscape();
    queue(KsLeftMouseDragged, DyPoint{300, 60});
    queue(KsLeftMouseUp, DyPoint{300, 60});
    Ref<KsEvent> down = mouse(KsLeftMouseDown, middleOf(taker));
    ASSERT_TRUE(view->trackTriggerPatch(down.get(), taker));
    EXPECT_TRUE(taker->given.empty());
    // The escape is still waiting in the application's queue; it is thrown away here so that no
    // later loop reads it.
    KsApplication::shared()->discardEventsMatchingMask(KsEventMaskFromType(KsKeyDown), nullptr);
}

}  // namespace vx_patch_editor_test
