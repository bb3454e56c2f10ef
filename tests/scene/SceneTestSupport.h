#pragma once
// What the object layer's tests share: the commands waiting in the engine's queue, a fixture that
// starts and ends every test with an empty queue and a log capture, and small engine fixtures.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scene/VXKMV_Node.h"
#include "scene/VXKMV_Scene.h"
#include "scene/VXKMV_Transaction.h"
#include "tests/support/SysLogCapture.h"

namespace vxtest {

// The numbers of the commands waiting in the shared queue, commit markers left out, in order.
std::vector<uint64_t> queuedCommandIDs();
// The same with the wrapper each was posted by.
std::vector<std::pair<uint64_t, const KsObject*>> queuedCommands();

// Their engine key paths ("" for none).
std::vector<std::string> queuedKeyPaths();

// Reruns the current test in a process of its own with the object layer's switches cleared and
// `environment` set; true in the parent.
bool ranSceneTestInChildProcess(const std::string& environment);

// A geometry of an axis-aligned box of the given size centred on the origin.
Ref<VXKMV_Geometry> boxGeometry(double width, double height, double length);

// An engine morpher over a morph of two target geometries with weights 0.25 and 0.
Ref<TVXMorpher> twoTargetMorpherRef();

// A new node with a name.
Ref<VXKMV_Node> named(const char* name);

TVXMatrix4x4 translation(double x, double y, double z);
TVXMatrix4x4 scaling(double s);

class SceneTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // How many captured lines contain the text.
    size_t logged(const std::string& text) const { return log_.countContaining(text); }
    SysLogCapture log_;
};

}  // namespace vxtest
