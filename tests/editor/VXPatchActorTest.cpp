/*
 * Checks the patch actors' geometry, hit testing, colours, outlines, image cache and choice by
 * class, mostly by calling them directly. The actors are shared objects, one per class, that take
 * the node and its bounds with the calls that need them; a test therefore gets the size from
 * sizeForNode, places it at an origin and compares points relative to that. Caching is observed by
 * drawing through the view into a bitmap and comparing a global count of generated images before
 * and after. The actor registry is global as well, so a test that changes it has to put it back.
 */
#include <gtest/gtest.h>

#include "editor/VXPatchActor.h"
#include "editor/VXPatchActorKinds.h"
#include "editor/model/GFNames.h"
#include "patches/values/flow/VXSplitter.h"
#include "patches/values/math/VXLogic.h"
#include "patches/values/math/VXMath.h"
#include "platform/Dy/DyContext.h"
#include "tests/editor/VXPatchEditorTestSupport.h"
#include "tests/support/LogCapture.h"

namespace vx_patch_editor_test {

namespace {
class PatchActor : public PatchEditorTest {};

DyRect at(DyPoint p, DySize s) { return DyRect{p, s}; }

// Draws the node once into a fresh bitmap through the view and answers how many node images that made.
uint64_t imagesMadeByDrawing(VXPatchView* view, GFNode* node, Ref<DyContext>* context = nullptr) {
    // Kept for the whole run because images are cached per drawing context: two calls can only
    // show a cache hit if they draw into the same one. A caller that wants a different context
    // passes its own.
    static Ref<DyContext> shared = DyBitmapContextCreate(nullptr, 400, 300, 8, 0, DyColorSpaceCreateDeviceRGB().get(),
                                                         kDyImageAlphaPremultipliedFirst | kDyBitmapByteOrder32Little);
    DyContext* c = context ? context->get() : shared.get();
    // The count is global and keeps growing across tests, so only the difference over this one
    // drawing means anything.
    uint64_t before = VXPatchActor::generatedNodeImageCount();
    KsView::drawWithContext(c, [&] { view->_drawNode(node, view->boundsForNode(node)); });
    return VXPatchActor::generatedNodeImageCount() - before;
}
}  // namespace

// Rows start 31 below the node's top and follow 12 apart, so three inputs lie at 31, 43 and 55.
// Outputs count their own rows from the top, which puts the only output at 31 as well.
TEST_F(PatchActor, PortPointsAndHitRectanglesFollowTheRows) {
    auto* p = add<TestProcessor>(DyPoint{100, 50}, "Three");
    GFPort* in0 = p->in(VXNumberPort::staticClass(), "a");
    GFPort* in1 = p->in(VXNumberPort::staticClass(), "b");
    GFPort* in2 = p->in(VXNumberPort::staticClass(), "c");
    GFPort* out = p->out(VXNumberPort::staticClass(), "r");
    auto* actor = GFNodeActor::sharedActor<VXPatchActor>();
    // The bounds use the actor's own size, because the output's x is measured from the right edge
    // and depends on the width.
    DyRect b = at(DyPoint{100, 50}, actor->sizeForNode(p));
    const double x = 100, y = 50, w = b.size.width;
    struct Row {
        GFPort* port;
        DyPoint point;
    } rows[] = {{in0, {x + 10, y + 31}}, {in1, {x + 10, y + 43}}, {in2, {x + 10, y + 55}}, {out, {x + w - 10, y + 31}}};
    for (const Row& r : rows) {
        DyPoint q = actor->pointForPort(r.port, p, b);
        EXPECT_EQ(q.x, r.point.x);
        EXPECT_EQ(q.y, r.point.y);
    }
    // A port of another node sits at the zero point and is never hit.
    auto* other = add<TestProcessor>(DyPoint{0, 0});
    GFPort* foreign = other->in(VXNumberPort::staticClass(), "z");
    EXPECT_EQ(actor->pointForPort(foreign, p, b).x, 0);
    // Click rectangles: inputs reach 11 left of their point, outputs 11 right and only 4 left.
    EXPECT_EQ(actor->portForPoint(DyPoint{x + 10 - 10, y + 43 + 2}, p, b), in1);
    EXPECT_EQ(actor->portForPoint(DyPoint{x + w - 10 + 11, y + 31}, p, b), out);
    // 5 to the left of the output's point is just outside the 4 that a click may be off on that
    // side.
    EXPECT_EQ(actor->portForPoint(DyPoint{x + w - 10 - 5, y + 31}, p, b), nullptr);
    // Tooltip rectangles cover the label: an output's grows to the left of its point.
    DyRect tip{};
    // Passing a rectangle asks for the tooltip area, which includes the label, so 6 to the left is
    // a hit here although a click there would miss.
    EXPECT_EQ(actor->_portForPoint(DyPoint{x + w - 10 - 6, y + 31}, p, b, &tip), out);
    EXPECT_LT(tip.origin.x, x + w - 10 - 4);
    // Without a rectangle the narrower click area counts again, and 7 to the left is outside it.
    EXPECT_EQ(actor->_portForPoint(DyPoint{x + w - 10 - 7, y + 31}, p, b, nullptr), nullptr);
}

TEST_F(PatchActor, APublishedInputsTooltipIsTenWiderUnderItsOwnName) {
    auto* macro = add<VXPatch>(DyPoint{0, 0});
    auto* p = add<TestProcessor>(DyPoint{10, 10}, "Inner", macro);
    GFPort* in = p->in(VXNumberPort::staticClass(), "value", "Value");
    auto* actor = GFNodeActor::sharedActor<VXPatchActor>();
    DyRect b = at(DyPoint{10, 10}, actor->sizeForNode(p));
    // The point is the port's anchor, which lies in the tooltip area both before and after
    // publishing, so one point serves for both measurements.
    DyPoint q = actor->pointForPort(in, p, b);
    DyRect plain{}, published{};
    ASSERT_EQ(actor->_portForPoint(q, p, b, &plain), in);
    GFPort* proxy = macro->publishPort(in);
    ASSERT_TRUE(proxy);
    // The publication gets the same name as the port, so the label's text has the same width and
    // the whole difference comes from publishing.
    proxy->userInfo().set("name", KsValue("Value"));
    ASSERT_EQ(actor->_portForPoint(q, p, b, &published), in);
    EXPECT_DOUBLE_EQ(published.size.width - plain.size.width, 10);
}

TEST_F(PatchActor, SizesAndBodyColoursFollowTheExecutionMode) {
    auto* processor = add<TestProcessor>(DyPoint{0, 0}, "Same");
    auto* consumer = add<TestConsumer>(DyPoint{0, 100}, "Same");
    auto* provider = add<TestProvider>(DyPoint{0, 200}, "Same");
    processor->in(VXNumberPort::staticClass(), "a");
    consumer->in(VXNumberPort::staticClass(), "a");
    auto* actor = GFNodeActor::sharedActor<VXPatchActor>();
    // Measured before the processor gets its extra row, since the calls below change its size.
    DySize ps = actor->sizeForNode(processor), cs = actor->sizeForNode(consumer);
    // The consumer also gets the system enable input, so compare against a processor with that row.
    processor->in(VXBooleanPort::staticClass(), "_enable2", "Enable");
    // Title and rows are now the same on both nodes, so the 17 is what a consumer adds by itself.
    EXPECT_DOUBLE_EQ(cs.width - actor->sizeForNode(processor).width, 17);
    EXPECT_GT(cs.width, ps.width);
    struct Row {
        GFNode* node;
        KsRGBA rgb;
    } rows[] = {{consumer, {0.19, 0.45, 0.94, 0}}, {provider, {0.6, 0.0, 0.6, 0}}, {processor, {0.0, 0.02, 0.0, 0}}};
    for (const Row& r : rows) {
        // The colour has to be read before select below. An unselected body has alpha 0.73 and a
        // selected one 0.8, while the hue stays the same. The alpha of 0 in the table is not
        // compared.
        KsRGBA k = actor->_colorForNode(r.node);
        EXPECT_DOUBLE_EQ(k.r, r.rgb.r);
        EXPECT_DOUBLE_EQ(k.g, r.rgb.g);
        EXPECT_DOUBLE_EQ(k.b, r.rgb.b);
        EXPECT_DOUBLE_EQ(k.a, 0.73);
        select(r.node);
        EXPECT_DOUBLE_EQ(actor->_colorForNode(r.node).a, 0.8);
        EXPECT_DOUBLE_EQ(actor->_colorForNode(r.node).b, r.rgb.b);
    }
    // A node without a valid execution mode is drawn as a processor and logged once, not raised.
    vxtest::LogCapture log;
    // A bare node outside every graph, which has no execution mode to offer. It is asked twice to
    // show that the message is not repeated.
    Ref<GFNode> plain = GFNode::make<GFNode>();
    KsRGBA k = actor->_colorForNode(plain.get());
    actor->_colorForNode(plain.get());
    EXPECT_DOUBLE_EQ(k.g, 0.02);
    // At most one and not exactly one, because a message that is logged once may already have been
    // logged earlier in the same run.
    EXPECT_LE(log.countContaining("no valid execution mode"), 1u);
}

// What separates the two macros is the ".className" entry: a macro without it counts as grouped
// and is square, one that has it is rounded like an ordinary patch.
TEST_F(PatchActor, GroupedMacrosAreSquareAndEverythingElseRounded) {
    auto* grouped = add<VXPatch>(DyPoint{0, 0});
    auto* fromFile = add<VXPatch>(DyPoint{0, 0});
    fromFile->userInfo().set(".className", KsValue("/some composition"));
    auto* plain = add<TestProcessor>(DyPoint{0, 0});
    EXPECT_TRUE(VXPatchActor::drawsSquare(grouped));
    EXPECT_FALSE(VXPatchActor::drawsSquare(fromFile));
    EXPECT_FALSE(VXPatchActor::drawsSquare(plain));
    // Filled outlines: a rounded corner leaves the corner pixel empty, a square one fills it; the
    // selection ring of border 2.5 covers the band outside the outline and not its inside.
    auto* actor = GFNodeActor::sharedActor<VXPatchActor>();
    for (GFNode* node : {static_cast<GFNode*>(grouped), static_cast<GFNode*>(plain)}) {
        // Here the row length is fixed at 240, which is 60 pixels of 4 bytes, so the pixel helper
        // can compute offsets without asking the context. With alpha last, byte 0 is red and byte
        // 2 is blue.
        Ref<DyContext> c = DyBitmapContextCreate(nullptr, 60, 60, 8, 240, DyColorSpaceCreateDeviceRGB().get(),
                                                 kDyImageAlphaPremultipliedLast);
        DyContextTranslateCTM(c.get(), 0, 60);
        DyContextScaleCTM(c.get(), 1, -1);
        DyContextSetRGBFillColor(c.get(), 1, 0, 0, 1);
        actor->_makeDyPathForNode(node, DyRectMake(10, 10, 40, 40), c.get());
        DyContextFillPath(c.get());
        // The ring is filled in blue over the red body, so each shape can be tested in a colour
        // channel of its own.
        DyContextSetRGBFillColor(c.get(), 0, 0, 1, 1);
        actor->_makeSelectionPathForNode(node, 2.5f, DyRectMake(10, 10, 40, 40), c.get());
        DyContextFillPath(c.get());
        auto* px = static_cast<const uint8_t*>(DyBitmapContextGetData(c.get()));
        auto pixel = [&](int x, int y) { return px + (y * 60 + x) * 4; };
        // The outline starts at 10, 10, so this pixel is one in from the corner. It is red if the
        // corner is square and mostly empty if it is rounded.
        EXPECT_EQ(int(pixel(11, 11)[0]) > 128, node == grouped) << node->description();
        // A border of 2.5 around a top edge at 10 covers y from 7.5 to 10, and row 8 lies within
        // that.
        EXPECT_GT(int(pixel(30, 8)[2]), 128);   // the ring above the top edge
        EXPECT_EQ(int(pixel(30, 30)[2]), 0);    // not inside
        EXPECT_GT(int(pixel(30, 30)[0]), 128);  // the body stays
    }
}

TEST_F(PatchActor, TheActorRegistryPicksByClassAndFallsBackToTheInteractionActor) {
    auto* splitter = addNamed("VXSplitter", DyPoint{0, 0});
    auto* math = addNamed("VXMath", DyPoint{0, 0});
    auto* logic = addNamed("VXLogic", DyPoint{0, 0});
    auto* other = add<TestProcessor>(DyPoint{0, 0});
    // Comparing pointers is enough, because sharedActor returns the same object for a class each
    // time.
    EXPECT_EQ(view->nodeActorForNode(splitter), GFNodeActor::sharedActor<VXMiniPatchActor>());
    EXPECT_EQ(view->nodeActorForNode(math), GFNodeActor::sharedActor<VXCirclePatchActor>());
    EXPECT_EQ(view->nodeActorForNode(logic), GFNodeActor::sharedActor<VXCirclePatchActor>());
    EXPECT_EQ(view->nodeActorForNode(other), GFNodeActor::sharedActor<VXInteractionPatchActor>());
    // A class registered by name serves its subclasses too.
    VXRegisterPatchActor("VXPatch", [] { return static_cast<GFNodeActor*>(GFNodeActor::sharedActor<VXPatchActor>()); });
    // The test processor has no registration of its own and so follows the one for its base class.
    // The splitter keeps its actor, since the entry for its own class goes before that of a base
    // class.
    EXPECT_EQ(VXPatchActorForNode(other), GFNodeActor::sharedActor<VXPatchActor>());
    EXPECT_EQ(VXPatchActorForNode(splitter), GFNodeActor::sharedActor<VXMiniPatchActor>());
    // A null factory removes the entry. Left in place, it would change the actor for the nodes of
    // later tests.
    VXRegisterPatchActor("VXPatch", nullptr);
    EXPECT_EQ(VXPatchActorForNode(other), GFNodeActor::sharedActor<VXInteractionPatchActor>());
}

// The steps share one cache, so each count depends on the looks that were drawn before it.
TEST_F(PatchActor, AnUnchangedNodeIsRenderedOnceAndEveryKeyedChangeMakesANewImage) {
    auto* p = add<TestProcessor>(DyPoint{20, 20}, "Cached");
    GFPort* in = p->in(VXNumberPort::staticClass(), "value");
    EXPECT_EQ(imagesMadeByDrawing(view.get(), p), 1u);
    EXPECT_EQ(imagesMadeByDrawing(view.get(), p), 0u);
    // Each of these enters the key: selection, title, overlay, publication of a port.
    select(p);
    EXPECT_EQ(imagesMadeByDrawing(view.get(), p), 1u);
    p->userInfo().set("name", KsValue("Renamed"));
    EXPECT_EQ(imagesMadeByDrawing(view.get(), p), 1u);
    p->userInfo().set(".overlayColor", KsValue(VXPatchActor::executionFlashColor()));
    EXPECT_EQ(imagesMadeByDrawing(view.get(), p), 1u);
    p->userInfo().remove(".overlayColor");
    // The selected and renamed look was drawn before the overlay was set and is found again, so
    // the cache keeps earlier images and not just the latest one.
    EXPECT_EQ(imagesMadeByDrawing(view.get(), p), 0u);  // back to the earlier look
    ASSERT_TRUE(root->publishPort(in));
    EXPECT_EQ(imagesMadeByDrawing(view.get(), p), 1u);
    // Another drawing context never shares images.
    Ref<DyContext> other = DyBitmapContextCreate(nullptr, 400, 300, 8, 0, DyColorSpaceCreateDeviceRGB().get(),
                                                 kDyImageAlphaPremultipliedFirst | kDyBitmapByteOrder32Little);
    EXPECT_EQ(imagesMadeByDrawing(view.get(), p, &other), 1u);
}

TEST_F(PatchActor, NodeImagesAreMadeAtQuarterStepsOfZoom) {
    struct Row {
        float zoom;
        double image;
    } rows[] = {{1.0f, 1.0}, {1.1f, 1.0}, {1.13f, 1.25}, {0.5f, 0.5}, {2.0f, 2.0}};
    for (const Row& r : rows) {
        view->_setZoomFactor(r.zoom);
        EXPECT_DOUBLE_EQ(VXPatchActor::imageZoomForView(view.get()), r.image) << r.zoom;
    }
    // The view's zoom is still 2 from the last row, so this shows that a null view falls back to 1
    // and not to the last zoom used.
    EXPECT_DOUBLE_EQ(VXPatchActor::imageZoomForView(nullptr), 1.0);
}

TEST_F(PatchActor, ASplitterIsOneSeventeenUnitLineWithoutPortNames) {
    auto* splitter = static_cast<VXSplitter*>(addNamed("VXSplitter", DyPoint{0, 0}));
    auto* mini = GFNodeActor::sharedActor<VXMiniPatchActor>();
    DySize s = mini->sizeForNode(splitter);
    EXPECT_EQ(s.height, 17);
    DyRect b = at(DyPoint{40, 30}, s);
    DyPoint in = mini->pointForPort(splitter->inputPort(), splitter, b);
    DyPoint out = mini->pointForPort(splitter->outputPort(), splitter, b);
    // With the origin at 40, 30, the ports sit 10 in from the sides and 8 down, on the same line
    // because there is only one row.
    EXPECT_EQ(in.x, 50);
    EXPECT_EQ(in.y, 38);
    EXPECT_EQ(out.x, 40 + s.width - 10);
    EXPECT_EQ(out.y, 38);
    // Renaming names both ports, undoably.
    Ref<KsUndoManager> undo = makeRef<KsUndoManager>();
    // The manager has to be in place before the rename, or there would be nothing to record the
    // step with.
    splitter->setUndoManager(undo.get());
    mini->setTitleForNode("Speed", splitter);
    EXPECT_EQ(GFNameForPort(splitter->inputPort()), "Speed");
    EXPECT_EQ(GFNameForPort(splitter->outputPort()), "Speed");
    EXPECT_TRUE(undo->canUndo());
    EXPECT_TRUE(mini->pointInTitleRect(DyPoint{40 + 17, 31}, splitter, b));
    // 10 from the left is where the input port sits, so the title has to begin further right and
    // leave the port free for clicks.
    EXPECT_FALSE(mini->pointInTitleRect(DyPoint{40 + 10, 31}, splitter, b));
}

TEST_F(PatchActor, ALogicNodeLaysOutOperandsAndItsOperationInTheMiddle) {
    auto* logic = static_cast<VXLogic*>(addNamed("VXLogic", DyPoint{0, 0}));
    auto* circle = GFNodeActor::sharedActor<VXCirclePatchActor>();
    DySize s = circle->sizeForNode(logic);
    TxTextAttributes a = circle->_portTextAttributesForNode(logic);
    EXPECT_EQ(s.height, 25);
    // The text is measured with the actor's own attributes, so the expected width follows the font
    // and only the 26 around the text is fixed.
    EXPECT_DOUBLE_EQ(s.width, 26 + TxCurrentTextMeasurer().sizeOfString("NAND", a).width);
    DyRect b = at(DyPoint{0, 0}, s);
    DyPoint v1 = circle->pointForPort(logic->inputValue1, logic, b);
    DyPoint op = circle->pointForPort(logic->inputOperation, logic, b);
    DyPoint v2 = circle->pointForPort(logic->inputValue2, logic, b);
    DyPoint r = circle->pointForPort(logic->outputResult, logic, b);
    EXPECT_EQ(v1.x, 7);
    EXPECT_EQ(v1.y, 6);
    EXPECT_EQ(op.x, s.width / 2);
    // Half of the height of 25 is 12.5, and the point lies on the whole unit below. The operands
    // sit 6 above and 6 below it, at 6 and 18.
    EXPECT_EQ(op.y, 12);
    EXPECT_EQ(v2.x, 7);
    EXPECT_EQ(v2.y, 18);
    EXPECT_EQ(r.x, s.width - 7);
    EXPECT_TRUE(circle->dragsOnPortForNode(logic));
    EXPECT_EQ(VXCirclePatchActor::operatorNames(logic).at(4), "NAND");
}

TEST_F(PatchActor, AMathNodesImageKeyFollowsItsOperationsButNotItsOperands) {
    auto* math = static_cast<VXMath*>(addNamed("VXMath", DyPoint{10, 10}));
    // The ports below are asked for with number 1, so the node needs at least one operation.
    ASSERT_GE(math->numberOfOperations(), 1u);
    EXPECT_EQ(imagesMadeByDrawing(view.get(), math), 1u);
    ASSERT_TRUE(math->operandPort(1));
    math->operandPort(1)->setDoubleValue(42);
    // The operand's value is not part of the key. If it were, a node whose input changes all the
    // time would be rendered again for each value.
    EXPECT_EQ(imagesMadeByDrawing(view.get(), math), 0u);
    // The operation is part of the key, so choosing another one makes exactly one new image.
    math->operationPort(1)->setIndexValue(2);
    EXPECT_EQ(imagesMadeByDrawing(view.get(), math), 1u);
}

// With one interaction input, the node gives up that input's row and becomes 6 wider and 12 lower
// than the base actor would make it. The remaining inputs then move up by one row.
TEST_F(PatchActor, ALoneInteractionPortMovesIntoTheTitleBar) {
    auto* p = add<TestProcessor>(DyPoint{0, 0}, "Hit");
    auto* q = add<TestProcessor>(DyPoint{0, 0}, "Hit");
    q->in(VXNumberPort::staticClass(), "a");
    q->in(VXNumberPort::staticClass(), "b");
    GFPort* interaction = p->in(VXInteractionPort::staticClass(), "interaction");
    GFPort* a = p->in(VXNumberPort::staticClass(), "a");
    p->in(VXNumberPort::staticClass(), "b");
    auto* actor = GFNodeActor::sharedActor<VXInteractionPatchActor>();
    auto* base = GFNodeActor::sharedActor<VXPatchActor>();
    DySize s = actor->sizeForNode(p), plain = base->sizeForNode(p);
    EXPECT_DOUBLE_EQ(s.width - plain.width, 6);
    EXPECT_DOUBLE_EQ(plain.height - s.height, 12);
    DyRect b = at(DyPoint{0, 0}, s);
    // 12 below the top is in the title bar, above the first row at 31.
    EXPECT_EQ(actor->pointForPort(interaction, p, b).y, 12);
    EXPECT_EQ(actor->pointForPort(a, p, b).y, 31);  // the first row again
    EXPECT_FALSE(actor->showsTooltipAtPoint(actor->pointForPort(interaction, p, b), p, b));
    EXPECT_TRUE(actor->showsTooltipAtPoint(actor->pointForPort(a, p, b), p, b));
    // Two interaction inputs keep every row.
    q->in(VXInteractionPort::staticClass(), "i1");
    q->in(VXInteractionPort::staticClass(), "i2");
    // Only a lone interaction input moves, so with two of them both actors agree on the height.
    EXPECT_EQ(actor->sizeForNode(q).height, base->sizeForNode(q).height);
    // One interaction input but two interaction outputs: the outputs keep their rows, so the node
    // shrinks only by what the inputs gave up and no port falls outside it.
    auto* mixed = add<TestProcessor>(DyPoint{0, 0}, "Mixed");
    GFPort* mi = mixed->in(VXInteractionPort::staticClass(), "i");
    mixed->in(VXNumberPort::staticClass(), "n");
    GFPort* o1 = mixed->out(VXInteractionPort::staticClass(), "o1");
    GFPort* o2 = mixed->out(VXInteractionPort::staticClass(), "o2");
    (void)mi;
    (void)o1;
    DySize ms = actor->sizeForNode(mixed);
    // The base actor needs two rows for either side. The inputs now need one but the outputs still
    // need two, and the taller side decides, so the height does not change.
    EXPECT_EQ(ms.height, base->sizeForNode(mixed).height);
    // The second output is on the second row, 43 below the top, and would stick out if the height
    // had followed the inputs alone.
    EXPECT_LT(actor->pointForPort(o2, mixed, at(DyPoint{0, 0}, ms)).y, ms.height);
}

TEST_F(PatchActor, TheTypeNameShowsUnderATitleOfTheUsersOwn) {
    auto* splitter = addNamed("VXSplitter", DyPoint{0, 0});
    std::optional<std::string> type = VXInteractionPatchActor::typeNameForNode(splitter);
    ASSERT_TRUE(type);
    EXPECT_EQ(*type, GFNameForNode(splitter));  // its default title: one line
    splitter->userInfo().set("name", KsValue("Mine"));
    // Renaming changes the title only. The type name still comes from the class, which is why the
    // two differ now.
    EXPECT_NE(*VXInteractionPatchActor::typeNameForNode(splitter), GFNameForNode(splitter));
    auto* fromFile = add<VXPatch>(DyPoint{0, 0});
    fromFile->userInfo().set(".className", KsValue("/blur"));
    fromFile->userInfo().set(".customAttributes", KsValue(KsDictionary{{"name", KsValue("Blur Composition")}}));
    // A macro with a ".className" takes its type name from the name in its custom attributes.
    // value_or turns a missing name into a failed comparison instead of reading an empty optional.
    EXPECT_EQ(VXInteractionPatchActor::typeNameForNode(fromFile).value_or(""), "Blur Composition");
}

}  // namespace vx_patch_editor_test
