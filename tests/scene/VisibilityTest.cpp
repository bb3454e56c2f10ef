/*
 * Checks two visibility queries on unit boxes placed along the z axis: whether a camera node sees
 * an object, and whether a node with its children lies in front of a plane. Positions are set on
 * wrappers, so a flush comes before each query. A box of side 1 reaches 0.5 to either side of its
 * position, and this decides the borderline cases.
 */
#include <gtest/gtest.h>

#include "scene/VXKMV_Visibility.h"
#include "tests/scene/SceneTestSupport.h"

namespace {
class Visibility : public vxtest::SceneTest {};
}  // namespace

// A camera at the origin looks down -z; a unit box is seen only when all of it lies ahead.
TEST_F(Visibility, ACameraSeesWhatLiesWhollyAhead) {
    // No camera object is attached to the node: its position and rotation alone decide what lies
    // ahead.
    Ref<VXKMV_Node> camera = VXKMV_Node::node();
    struct Case {
        double z;
        // At z -0.25 the box spans -0.75 to 0.25 and crosses the camera's plane, so it is not
        // seen; at -0.6 it spans -1.1 to -0.1 and lies wholly ahead.
        bool viewed;
    } cases[] = {{-10, true}, {10, false}, {-0.25, false}, {-0.6, true}};
    for (const Case& c : cases) {
        Ref<VXKMV_Node> object = VXKMV_Node::node();
        object->setGeometry(vxtest::boxGeometry(1, 1, 1).get());
        object->setPosition({0, 0, c.z});
        VXKMV_Transaction::flush();
        EXPECT_EQ(VXKMV_NodeCameraIsViewingTheObject(camera.get(), object.get()), c.viewed) << c.z;
    }
    // Turned around, the camera sees what was behind it.
    camera->setRotation({0, 1, 0, 3.14159265358979323846});
    Ref<VXKMV_Node> behind = VXKMV_Node::node();
    behind->setGeometry(vxtest::boxGeometry(1, 1, 1).get());
    behind->setPosition({0, 0, 10});
    VXKMV_Transaction::flush();
    EXPECT_TRUE(VXKMV_NodeCameraIsViewingTheObject(camera.get(), behind.get()));
}

TEST_F(Visibility, ChildrenMustPassInTheirOwnSpace) {
    Ref<VXKMV_Node> parent = VXKMV_Node::node(), child = VXKMV_Node::node();
    parent->setGeometry(vxtest::boxGeometry(1, 1, 1).get());
    child->setGeometry(vxtest::boxGeometry(1, 1, 1).get());
    parent->setPosition({0, 0, -10});
    parent->addChildNode(child.get());
    VXKMV_Transaction::flush();
    // The plane passes through the origin and faces -z, so a point is in front of it when its z is
    // negative. Parent and child both start out spanning -10.5 to -9.5.
    const TVXVector3 d{0, 0, -1}, p{0, 0, 0};
    EXPECT_TRUE(VXKMV_NodeIsInFrontOfPlane(parent->nodeRef(), d, p));
    // The position is relative to the parent: -10 + 20 puts the child at world z 10, behind the
    // plane, and this one child makes the whole subtree fail.
    child->setPosition({0, 0, 20});
    VXKMV_Transaction::flush();
    EXPECT_FALSE(VXKMV_NodeIsInFrontOfPlane(parent->nodeRef(), d, p)) << "the child reaches behind the plane";
}
