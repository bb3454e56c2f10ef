/*
 * Checks how interaction ports connect inside a graph: an output holds one destination at a time,
 * and an input turns down null and ports of another kind. Two small patch classes supply the
 * ports. Their pointers start null and are set from the names bound in describeClass, so a patch
 * made with GFNode::make has usable ports before it joins a graph.
 */
#include <gtest/gtest.h>

#include "graph/GFNode.h"
#include "render/VXInteractionPort.h"
#include "render/VXOpenGLContext.h"
#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

namespace {

class RInteractor : public VXPatch {
    VX_PATCH_CLASS(RInteractor, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.allowsSubpatches(true);
        c.port("outputInteraction", &RInteractor::outputInteraction);
    }
    VXInteractionPort* outputInteraction = nullptr;
};

class RTarget : public VXPatch {
    VX_PATCH_CLASS(RTarget, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.allowsSubpatches(true);
        c.port("inputInteraction", &RTarget::inputInteraction);
        c.port("outputNumber", &RTarget::outputNumber);
    }
    VXInteractionPort* inputInteraction = nullptr;
    VXNumberPort* outputNumber = nullptr;
};

VX_REGISTER_PATCH_CLASS(RInteractor)
VX_REGISTER_PATCH_CLASS(RTarget)

TEST(InteractionPort, AnOutputDrivesOneInputOfItsGraph) {
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    Ref<RInteractor> source = GFNode::make<RInteractor>();
    Ref<RTarget> a = GFNode::make<RTarget>(), b = GFNode::make<RTarget>();
    for (VXPatch* p :
         {static_cast<VXPatch*>(source.get()), static_cast<VXPatch*>(a.get()), static_cast<VXPatch*>(b.get())})
        ASSERT_TRUE(root->addSubpatch(p));
    ASSERT_TRUE(root->createConnectionFromPort(source->outputInteraction, a->inputInteraction));
    ASSERT_EQ(root->connections().size(), 1u);
    // Connecting the same output again succeeds by replacing the old connection: the count stays
    // at 1 and the destination moves from a to b.
    ASSERT_TRUE(root->createConnectionFromPort(source->outputInteraction, b->inputInteraction));
    ASSERT_EQ(root->connections().size(), 1u);
    EXPECT_EQ(root->connections()[0]->destinationPort(), b->inputInteraction);

    EXPECT_FALSE(a->inputInteraction->canConnectToPort(a->outputNumber));
    EXPECT_FALSE(a->inputInteraction->canConnectToPort(nullptr));
    EXPECT_FALSE(root->createConnectionFromPort(a->outputNumber, a->inputInteraction));
    EXPECT_FALSE(a->inputInteraction->stateValue());
    // The setter reports success for a plain number although the class check just below refuses
    // KsNumber, so its answer says nothing about acceptance.
    EXPECT_TRUE(a->inputInteraction->setStateValue(KsValue(1.0)));
    EXPECT_FALSE(a->inputInteraction->acceptValuesOfClass("KsNumber"));
}

}  // namespace
