// The mouse interaction patch driven by synthetic events over squares drawn off screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "patches/interaction/VXMouseInteraction.h"
#include "patches/visual/VXSprite.h"
#include "render/VXEventManager.h"
#include "render/VXInteractionManager.h"
#include "render/VXOpenGLContext.h"
#include "render/VXRenderer.h"
#include "tests/patches/PatchTestSupport.h"
#include "tests/patches/interaction/InteractionTestSupport.h"

VX_REGISTER_PATCH_CLASS(ITouchSquare)

namespace {

// Fixture for the tests that draw. A test adds its patches to root, calls start(), then hands at
// most one event to each frame() and reads the output ports. context is null until start() has
// run, so the event manager cannot be reached earlier.
class MouseInteraction : public ::testing::Test {
protected:
    void SetUp() override {
        VX_ASSERT_GL_AVAILABLE();
        root = GFNode::make<VXPatch>();
    }
    // A square and the interaction patch linked to it, added in drawing order; with `follow` the
    // square is placed by the drag outputs, starting from (x, y).
    std::pair<ITouchSquare*, VXMouseInteraction*> addLinkedSquare(double x, double y, double size,
                                                                  bool follow = false) {
        Ref<ITouchSquare> square = GFNode::make<ITouchSquare>();
        Ref<VXMouseInteraction> mouse = GFNode::make<VXMouseInteraction>();
        // The root keeps both patches alive, so the raw pointers returned below stay valid once
        // the local references are gone. A square from a later call renders over those of earlier
        // calls.
        EXPECT_TRUE(root->addSubpatch(mouse.get()));
        EXPECT_TRUE(root->addSubpatch(square.get()));
        square->inputX->setDoubleValue(x);
        square->inputY->setDoubleValue(y);
        square->inputSize->setDoubleValue(size);
        EXPECT_TRUE(root->createConnectionFromPort(mouse->outputInteraction, square->inputInteraction));
        if (follow) {
            // The connections below overwrite inputX and inputY with the drag outputs, so the
            // position has to be the drag's starting value too; otherwise the square would be
            // placed at the drag's default and not at (x, y).
            static_cast<VXNumberPort*>(mouse->portForKey("inputInitialXDrag"))->setDoubleValue(x);
            static_cast<VXNumberPort*>(mouse->portForKey("inputInitialYDrag"))->setDoubleValue(y);
            EXPECT_TRUE(root->createConnectionFromPort(mouse->portForKey("outputXDrag"), square->inputX));
            EXPECT_TRUE(root->createConnectionFromPort(mouse->portForKey("outputYDrag"), square->inputY));
        }
        return {square.get(), mouse.get()};
    }
    // Call it once the patches are in place. An ASSERT that fails in here returns from start()
    // alone; the calling test runs on.
    void start() {
        renderer = VXRenderer::makeOffScreenWithPixelFormat(nullptr, 64, 48, nullptr, root.get());
        ASSERT_TRUE(renderer);
        context = dynamic_cast<VXGraphicsContext*>(renderer->renderingContext());
        ASSERT_TRUE(context);
        ASSERT_TRUE(frame());  // links the squares; their regions hold from the next frame on
    }
    // Renders a frame with the mouse at (x, y) in context units and an optional event.
    bool frame(double x = 0, double y = 0, const Ref<KsEvent>& event = nullptr) {
        const DyRect b = context ? context->bounds() : DyRectMake(0, 0, 1, 1);
        // Context units have their origin in the middle, while the mouse location runs from 0 to 1
        // across the view, hence the division by the size and the shift by a half. With bounds 2
        // wide, x = 0.15 becomes 0.075 + 0.5 = 0.575.
        KsDictionary arguments = vxtest::frameArguments(x / b.size.width + 0.5, y / b.size.height + 0.5, event);
        time += 0.01;
        return renderer->renderAtTime(time, &arguments);
    }
    // portForKey gives null for a key the patch does not have and static_cast checks nothing, so
    // the key must name a number port that is present.
    double xDrag(VXMouseInteraction* m) {
        return static_cast<VXNumberPort*>(m->portForKey("outputXDrag"))->doubleValue();
    }
    double yDrag(VXMouseInteraction* m) {
        return static_cast<VXNumberPort*>(m->portForKey("outputYDrag"))->doubleValue();
    }

    // Members are destroyed in reverse order, so the renderer goes before the root patch it was
    // made from. context is not owned: it comes from the renderer and is good only while that is
    // held.
    Ref<VXPatch> root;
    Ref<VXRenderer> renderer;
    VXGraphicsContext* context = nullptr;
    double time = 0;
};

// In x the squares span -0.5 to 0.1 and -0.1 to 0.5, so they overlap from -0.1 to 0.1 and the
// press at x = 0 hits both. The upper one was added second, renders later and has the smaller
// depth.
TEST_F(MouseInteraction, APressOnTheOverlapSelectsTheObjectRenderedLaterAndOnlyItDrags) {
    auto [lower, lowerMouse] = addLinkedSquare(-0.2, 0, 0.6, true);
    auto [upper, upperMouse] = addLinkedSquare(0.2, 0, 0.6, true);
    start();
    EXPECT_LT(VXRenderingDepthOfPatch(upper), VXRenderingDepthOfPatch(lower));
    VXEventManager* em = context->eventManager();

    ASSERT_TRUE(frame(0, 0.1, vxtest::mouseEvent(KsLeftMouseDown)));
    EXPECT_EQ(em->selectedPatchForIndex(0).get(), upperMouse->managerForIteration(0));
    EXPECT_EQ(upperMouse->outputClickCount->indexValue(), 1u);
    EXPECT_EQ(lowerMouse->outputClickCount->indexValue(), 1u);  // it was hit too, and stays unselected
    // Read after the press, so that the exact comparisons further down show what the drag alone
    // did to the lower patch.
    const double lowerX = xDrag(lowerMouse), lowerY = yDrag(lowerMouse);

    // The first drag event only fixes the point the displacement is counted from. The second goes
    // from (0.05, 0.1) to (0.15, 0.2), a move of (0.1, 0.1); counted from the press at x = 0 it
    // would be 0.15 in x.
    ASSERT_TRUE(frame(0.05, 0.1, vxtest::mouseEvent(KsLeftMouseDragged)));
    ASSERT_TRUE(frame(0.15, 0.2, vxtest::mouseEvent(KsLeftMouseDragged)));
    ASSERT_TRUE(frame(0.15, 0.2));  // the square moved: the first frame without events counts the contact
    EXPECT_TRUE(upperMouse->outputMouseDown->booleanValue());
    EXPECT_FALSE(lowerMouse->outputMouseDown->booleanValue());
    EXPECT_NEAR(xDrag(upperMouse), 0.2 + 0.1, 1e-9);  // from the centre of its region, by the drag
    EXPECT_NEAR(yDrag(upperMouse), 0 + 0.1, 1e-9);
    EXPECT_NEAR(upper->inputX->doubleValue(), 0.3, 1e-9);
    EXPECT_EQ(xDrag(lowerMouse), lowerX);
    EXPECT_EQ(yDrag(lowerMouse), lowerY);
    EXPECT_EQ(lower->inputX->doubleValue(), -0.2);

    // The release clears the selection and the click count in its own frame; outputMouseDown is
    // read only after one more frame without an event.
    ASSERT_TRUE(frame(0.15, 0.2, vxtest::mouseEvent(KsLeftMouseUp)));
    EXPECT_EQ(em->selectedPatchForIndex(0), nullptr);
    EXPECT_EQ(upperMouse->outputClickCount->indexValue(), 0u);
    ASSERT_TRUE(frame(0.15, 0.2));
    EXPECT_FALSE(upperMouse->outputMouseDown->booleanValue());

    // The next press on the part only the lower square covers selects it.
    ASSERT_TRUE(frame(-0.4, 0, vxtest::mouseEvent(KsLeftMouseDown)));
    // The upper square now sits at 0.3 and covers 0 to 0.6, so x = -0.4 lies only in the lower
    // one, which still spans -0.5 to 0.1.
    EXPECT_EQ(em->selectedPatchForIndex(0).get(), lowerMouse->managerForIteration(0));
}

// The same with two sprites, each placed by the drag outputs of its own interaction patch.
TEST_F(MouseInteraction, TwoOverlappingSpritesOnlyTheOneInFrontDrags) {
    struct Linked {
        VXSprite* sprite;
        VXMouseInteraction* mouse;
    };
    auto addSprite = [&](double x) {
        Ref<VXSprite> sprite = GFNode::make<VXSprite>();
        Ref<VXMouseInteraction> mouse = GFNode::make<VXMouseInteraction>();
        EXPECT_TRUE(root->addSubpatch(mouse.get()));
        EXPECT_TRUE(root->addSubpatch(sprite.get()));
        sprite->inputWidth->setDoubleValue(0.6);
        sprite->inputHeight->setDoubleValue(0.6);
        // Only the x start is given; the y drag keeps its default, which puts both sprites at y =
        // 0. The sprite's own inputX cannot be used for this, since the connection below feeds it.
        static_cast<VXNumberPort*>(mouse->portForKey("inputInitialXDrag"))->setDoubleValue(x);
        EXPECT_TRUE(root->createConnectionFromPort(mouse->outputInteraction, sprite->interactionInput()));
        EXPECT_TRUE(root->createConnectionFromPort(mouse->portForKey("outputXDrag"), sprite->inputX));
        EXPECT_TRUE(root->createConnectionFromPort(mouse->portForKey("outputYDrag"), sprite->inputY));
        return Linked{sprite.get(), mouse.get()};
    };
    Linked back = addSprite(-0.2), front = addSprite(0.2);
    start();
    ASSERT_TRUE(frame());
    VXEventManager* em = context->eventManager();
    ASSERT_TRUE(frame(0, 0.1, vxtest::mouseEvent(KsLeftMouseDown)));
    EXPECT_EQ(em->selectedPatchForIndex(0).get(), front.mouse->managerForIteration(0));
    ASSERT_TRUE(frame(0.05, 0.1, vxtest::mouseEvent(KsLeftMouseDragged)));
    ASSERT_TRUE(frame(0.15, 0.2, vxtest::mouseEvent(KsLeftMouseDragged)));
    ASSERT_TRUE(frame(0.15, 0.2));
    EXPECT_TRUE(front.mouse->outputMouseDown->booleanValue());
    EXPECT_NEAR(front.sprite->inputX->doubleValue(), 0.3, 1e-6);
    EXPECT_NEAR(front.sprite->inputY->doubleValue(), 0.1, 1e-6);
    EXPECT_NEAR(back.sprite->inputX->doubleValue(), -0.2, 1e-6);
    EXPECT_NEAR(back.sprite->inputY->doubleValue(), 0, 1e-6);
    EXPECT_FALSE(back.mouse->outputMouseDown->booleanValue());
    ASSERT_TRUE(frame(0.15, 0.2, vxtest::mouseEvent(KsLeftMouseUp)));
    EXPECT_EQ(em->selectedPatchForIndex(0), nullptr);
}

TEST_F(MouseInteraction, DoubleClickReportsTwoThenZeroAndMissesChangeNothing) {
    auto [square, mouse] = addLinkedSquare(0, 0, 0.5);
    start();
    // The steps run in order on one patch, so each expectation includes what earlier events left
    // behind. The square covers -0.25 to 0.25: 0.9 misses it, 0.0 and 0.1 hit it. Here only the
    // moves change the mouse-over output: the presses at 0.1 are inside, yet it stays false after
    // the move to 0.9.
    struct Step {
        double x;
        int32_t type;
        int64_t clicks;
        // Expected outputClickCount after the frame: a press on the square reports the click count
        // of its event, and the release puts it back to 0.
        uint64_t count;
        bool over;
    } steps[] = {
        {0.9, KsLeftMouseDown, 1, 0, false},  // outside: not selected, the count keeps its value
        {0.0, KsMouseMoved, 0, 0, true},     {0.9, KsMouseMoved, 0, 0, false},    {0.1, KsLeftMouseDown, 1, 1, false},
        {0.1, KsLeftMouseUp, 1, 0, false},   {0.1, KsLeftMouseDown, 2, 2, false}, {0.1, KsLeftMouseUp, 2, 0, false},
    };
    for (const Step& s : steps) {
        ASSERT_TRUE(frame(s.x, 0, vxtest::mouseEvent(s.type, s.clicks)));
        EXPECT_EQ(mouse->outputClickCount->indexValue(), s.count) << "event " << s.type << " at " << s.x;
        EXPECT_EQ(mouse->outputMouseOver->booleanValue(), s.over) << "event " << s.type << " at " << s.x;
    }
}

TEST_F(MouseInteraction, WithoutALinkOrEventsThePatchRestsAndItsDragsStayZero) {
    Ref<VXMouseInteraction> mouse = GFNode::make<VXMouseInteraction>();
    ASSERT_TRUE(root->addSubpatch(mouse.get()));
    start();
    // The time the next frame() would draw at. nextExecutionTime gives infinity when the arguments
    // hold no event, so an idle patch asks for no execution, and the time passed in when they hold
    // one.
    const double t = time + 0.01;
    EXPECT_EQ(mouse->nextExecutionTime(context, t, vxtest::frameArguments(0.5, 0.5)), INFINITY);
    EXPECT_EQ(mouse->nextExecutionTime(context, t, vxtest::frameArguments(0.5, 0.5, vxtest::mouseEvent(KsMouseMoved))),
              t);
    ASSERT_TRUE(frame(0, 0, vxtest::mouseEvent(KsLeftMouseDown)));
    EXPECT_EQ(xDrag(mouse.get()), 0);
    EXPECT_EQ(yDrag(mouse.get()), 0);
    EXPECT_EQ(mouse->outputInteraction->rawValue().getIfObject(), mouse.get());
}

TEST_F(MouseInteraction, AnInitialDragChangeGivesOneFrameOfMouseDownAtTheRegionCentre) {
    auto [square, mouse] = addLinkedSquare(0.25, -0.125, 0.5);
    start();
    ASSERT_TRUE(frame());
    // The change only triggers the frame of mouse down; the new value is not what comes out. The
    // square is not placed by the drag, so its centre stays at 0.25 and xDrag gives that, not 0.5.
    static_cast<VXNumberPort*>(mouse->portForKey("inputInitialXDrag"))->setDoubleValue(0.5);
    ASSERT_TRUE(frame());
    EXPECT_TRUE(mouse->outputMouseDown->booleanValue());
    EXPECT_DOUBLE_EQ(xDrag(mouse), 0.25);  // no contact: the centre of the region
    EXPECT_DOUBLE_EQ(yDrag(mouse), -0.125);
    ASSERT_TRUE(frame());
    EXPECT_FALSE(mouse->outputMouseDown->booleanValue());
}

TEST_F(MouseInteraction, UnlinkingHandsNullOnceAndDropsTheEntries) {
    auto [square, mouse] = addLinkedSquare(0, 0, 0.5);
    start();
    ASSERT_TRUE(frame(0, 0, vxtest::mouseEvent(KsLeftMouseDown)));
    VXEventManager* em = context->eventManager();
    ASSERT_EQ(em->selectedPatchForIndex(0).get(), mouse->managerForIteration(0));
    // Without follow the interaction link is the only connection, so index 0 is sure to be it;
    // with follow there would be three.
    ASSERT_EQ(root->connections().size(), 1u);
    root->deleteConnection(root->connections()[0]);
    // The square updates its link while it renders, in ITouchSquare::__execute, so the cut
    // connection takes effect only with another frame. That frame has to clear the selection, the
    // manager's pointer to the square and the patch saved in the link.
    ASSERT_TRUE(frame());
    EXPECT_EQ(em->selectedPatchForIndex(0), nullptr);
    EXPECT_EQ(mouse->managerForIteration(0)->renderingPatch(), nullptr);
    EXPECT_EQ(square->link.savedInteractionPatch(), nullptr);
}

// A drag is carried into the plane of the object through the context's matrices; a model view
// that flattens the plane onto a line leaves the screen displacement instead of dividing by a
// zero determinant.
TEST_F(MouseInteraction, ADegenerateObjectPlaneKeepsTheDragFinite) {
    auto [square, mouse] = addLinkedSquare(0, 0, 0.5);
    start();
    auto* gl = dynamic_cast<VXOpenGLContext*>(context);
    ASSERT_TRUE(gl);
    // The block is stored by columns, so x' = a x + c y and y' = b x + d y, with determinant ad -
    // bc. The first two cases give 1 - 1 = 0 and 0 and have no inverse; the last gives 4.
    struct Case {
        double a, b, c, d;  // the model view's upper-left 2 x 2 block
    } cases[] = {{1, 1, 1, 1}, {0, 0, 0, 0}, {2, 0, 0, 2}};
    for (const Case& k : cases) {
        VXInteractionManager* m = mouse->managerForIteration(0);
        // Each case has to count from its own first contact, not from the one the previous case
        // left.
        m->reset();
        VXGLMatrices& matrices = gl->matrices();
        double modelView[16] = {k.a, k.b, 0, 0, k.c, k.d, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        std::copy(modelView, modelView + 16, matrices.modelView);
        std::copy(identity, identity + 16, matrices.projection);
        const int32_t viewport[4] = {0, 0, 64, 48};
        std::copy(viewport, viewport + 4, matrices.viewport);
        // This contact and the translation() after it set the starting point, so that result is
        // dropped. The next contact is 0.1 further in x, which under a scale of 2 comes to 0.1 / 2
        // = 0.05.
        m->setContact(0.1, 0.1, kVXContactStateMoved, 0);
        (void)m->translation();
        m->setContact(0.2, 0.1, kVXContactStateMoved, 0);
        const DyPoint t = m->translation();
        EXPECT_TRUE(std::isfinite(t.x) && std::isfinite(t.y)) << k.a << " " << k.b << " " << k.c << " " << k.d;
        if (k.a == 2) {
            EXPECT_NEAR(t.x, 0.05, 1e-6);  // a plane scaled by 2 moves by half the drag
        }
    }
}

// Growing the per-iteration store for a later iteration keeps what the earlier ones stored.
TEST(MouseInteractionStore, GrowingKeepsEveryIterationsInitialValues) {
    // No renderer is needed: execute() runs with a null context and stores the initial values for
    // iteration 0. Index 5 needs room for six entries; more are allowed, and the new ones start at
    // 0, not at 0.75.
    Ref<VXMouseInteraction> mouse = GFNode::make<VXMouseInteraction>();
    static_cast<VXNumberPort*>(mouse->portForKey("inputInitialXDrag"))->setDoubleValue(0.75);
    ASSERT_TRUE(mouse->execute(nullptr, 0, {}));
    EXPECT_EQ(mouse->storedComponent(0, 0), 0.75);
    mouse->_ensureStoredForIteration(5);
    EXPECT_GE(mouse->storedIterationCount(), 6u);
    EXPECT_EQ(mouse->storedComponent(0, 0), 0.75);
    EXPECT_EQ(mouse->storedComponent(5, 0), 0);
    // Managers are counted apart from the stored values: naming iteration 3 creates those for 0 to
    // 3, even with a null patch, though the store already has six or more entries.
    mouse->setRenderingPatch(nullptr, 3);
    EXPECT_EQ(mouse->managerCount(), 4u);
}

TEST(MouseInteractionPorts, MultitouchAddsAndRemovesTheGesturePortsAndSavesThroughAFile) {
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    Ref<VXMouseInteraction> mouse = GFNode::make<VXMouseInteraction>();
    ASSERT_TRUE(root->addSubpatch(mouse.get()));
    // The gesture ports exist only in multitouch mode, so their initial values can be set only
    // after this call.
    mouse->setMultitouch(true);
    for (const char* key : {"outputRotate", "outputRotateValue", "outputMagnify", "outputMagnifyValue", "outputSwipeX",
                            "outputSwipeY", "inputInitialRotateValue", "inputInitialMagnifyValue"})
        EXPECT_TRUE(mouse->portForKey(key)) << key;
    EXPECT_EQ(static_cast<VXNumberPort*>(mouse->portForKey("inputInitialMagnifyValue"))->doubleValue(), 1.0);
    static_cast<VXNumberPort*>(mouse->portForKey("inputInitialXDrag"))->setDoubleValue(0.5);
    static_cast<VXNumberPort*>(mouse->portForKey("inputInitialRotateValue"))->setDoubleValue(30);

    Ref<VXPatch> loaded = vxtest::throughFile(root.get());
    ASSERT_TRUE(loaded);
    auto* back = ksCast<VXMouseInteraction>(loaded->subpatches()[0]);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->multitouch());
    EXPECT_EQ(static_cast<VXNumberPort*>(back->portForKey("inputInitialXDrag"))->doubleValue(), 0.5);
    // This port depends on the multitouch flag, so its value returns only if the file restores
    // both the mode and the number.
    EXPECT_EQ(static_cast<VXNumberPort*>(back->portForKey("inputInitialRotateValue"))->doubleValue(), 30);
    EXPECT_EQ(vxtest::asXML(VXPatchToComposition(loaded.get())), vxtest::asXML(VXPatchToComposition(root.get())));

    back->setMultitouch(false);
    for (const char* key : {"outputRotate", "outputSwipeY", "inputInitialRotateValue", "inputInitialMagnifyValue"})
        EXPECT_FALSE(back->portForKey(key)) << key;
    for (const char* key : {"outputInteraction", "outputMouseDown", "outputXDrag", "inputInitialXDrag"})
        EXPECT_TRUE(back->portForKey(key)) << key;
}

}  // namespace
