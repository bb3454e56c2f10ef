/*
 * Checks the drawing of volume meshes, first the arithmetic and then the picture. The first test
 * compares target sizes and ray parameters with fixed numbers and needs no GL. The second builds a
 * scene in which a mesh creator feeds a cube and its voxels to a mesh renderer, renders one frame
 * and reads pixels back. It also compares the GL state before and after the frame, both for a
 * volume that is drawn and for one that is refused.
 */
#include <gtest/gtest.h>

#include <vector>

#include "patches/mesh/VXMeshCreator.h"
#include "patches/mesh/VXMeshRenderer.h"
#include "patches/mesh/VXMeshVolume.h"
#include "patches/visual/VXClear.h"
#include "tests/patches/mesh/MeshTestSupport.h"
#include "tests/patches/visual/VisualTestSupport.h"
#include "tests/support/GLStateSnapshot.h"
#include "tests/support/LogCapture.h"

namespace {

using meshtest::rows;

TEST(MeshVolume, RenderTargetsAndRayParametersFollowTheVolumeSize) {
    struct Size {
        uint64_t w, h, d, maxSize, side;
    };
    // Each expected side is the first power of two that covers the diagonal of the box, limited by
    // maxSize. For 10 x 20 x 30 the diagonal is about 37.4, which gives 64. For 64 x 1 x 1 it is
    // just above 64, which already needs 128. The last row needs 8192 but may have 4096 at most.
    const Size sizes[] = {{10, 20, 30, 8192, 64},
                          {100, 10, 10, 8192, 128},
                          {1, 1, 1, 8192, 2},
                          {64, 1, 1, 8192, 128},
                          {5000, 1, 1, 4096, 4096}};
    for (const Size& s : sizes) EXPECT_EQ(VXMeshVolume::renderTargetSize(s.w, s.h, s.d, s.maxSize), s.side) << s.w;
    const VXMeshVolume::Parameters p = VXMeshVolume::parameters(64, 32, 16);
    // The step is one voxel along the longest dimension, here the width of 64.
    EXPECT_FLOAT_EQ(p.stepSize, 1.0f / 64);
    EXPECT_EQ(p.stepCount, 90);
    EXPECT_EQ(p.ratios[0], 1);
    EXPECT_EQ(p.ratios[1], 1);
    EXPECT_EQ(p.ratios[2], 2);
}

class MeshVolumeDrawing : public ::testing::Test {
protected:
    // The check sits in SetUp because a fatal failure or a skip there keeps the test body from
    // running.
    void SetUp() override { VX_ASSERT_GL_AVAILABLE(); }
};

// A cube of half size 0.4 as one triangle strip, with its volume coordinates.
std::vector<std::vector<double>> cubeStrip(bool coordinates) {
    // Fourteen strip vertices make twelve triangles, two for each face. The order matters: a strip
    // joins every vertex to the two before it, so moving one breaks up to three triangles.
    const double corners[14][3] = {{-1, 1, 1},   {1, 1, 1},   {-1, -1, 1}, {1, -1, 1},  {1, -1, -1},
                                   {1, 1, 1},    {1, 1, -1},  {-1, 1, 1},  {-1, 1, -1}, {-1, -1, 1},
                                   {-1, -1, -1}, {1, -1, -1}, {-1, 1, -1}, {1, 1, -1}};
    std::vector<std::vector<double>> out;
    for (const auto& c : corners) {
        // Both calls walk the corners in the same order, so entry n of one list belongs to entry n
        // of the other. The corner value -1 becomes coordinate 0 or position -0.4, and 1 becomes
        // coordinate 1 or position 0.4.
        if (coordinates)
            out.push_back({(c[0] + 1) / 2, (c[1] + 1) / 2, (c[2] + 1) / 2});
        else
            out.push_back({c[0] * 0.4, c[1] * 0.4, c[2] * 0.4});
    }
    return out;
}

// A volume of solid voxels shows where its cube is and nowhere else; a volume with a dimension of
// 0 is refused with a log instead of dividing by zero.
TEST_F(MeshVolumeDrawing, AVolumeIsRayCastInsideItsShape) {
    struct Case {
        const char* name;
        uint64_t side;  // slices of side × side × side voxels
        bool drawn;
    };
    for (const Case& c : {Case{"solid 4x4x4", 4, true}, Case{"dimension 0", 0, false}}) {
        SCOPED_TRACE(c.name);
        vxtest::LogCapture log;
        vxtest::VisualScene scene(64, 64);
        scene.add<VXClear>()->inputColor->setRGBA(0, 0, 0, 1);
        auto* creator = scene.add<VXMeshCreator>();
        creator->setMode(VXMeshModeVolume);
        creator->inputVertices->setStructureValue(KsValue(rows(cubeStrip(false))));
        creator->inputTexcoords()->setStructureValue(KsValue(rows(cubeStrip(true))));
        // Each slice has 4 x 4 = 16 voxels, so side 4 gives 64 rows. The refused case still gets
        // 16 rows, so it is the dimension of 0 that is tested and not an empty stream.
        creator->inputVolume()->setStructureValue(
            KsValue(rows(std::vector<std::vector<double>>(std::max<uint64_t>(c.side, 1) * 16, {1.0}))));
        // The width and height stay at 4 and only the depth follows the case.
        for (int axis = 0; axis < 3; ++axis) creator->inputSlice(axis)->setIndexValue(axis == 2 ? c.side : 4);
        auto* renderer = scene.add<VXMeshRenderer>();
        ASSERT_TRUE(scene.root->createConnectionFromPort(creator->outputMesh, renderer->inputMesh));
        ASSERT_TRUE(scene.renderer());
        // Switches the volume path changes, set otherwise than it sets them.
        ZGLLockContext(scene.platform());
        // With both faces culled GL draws no triangle at all, so the cube can show only if the
        // renderer sets its own culling.
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE);
        glEnable(GL_CULL_FACE);
        glCullFace(GL_FRONT_AND_BACK);
        glDepthFunc(GL_GREATER);
        glAlphaFunc(GL_LESS, 0.5f);
        ZGLUnlockContext(scene.platform());
        // The snapshot is taken after the switches were changed, so the comparison asks for these
        // unusual values back, not for GL's defaults.
        const vxtest::GLStateSnapshot before(scene.platform());
        EXPECT_EQ(scene.render(), c.drawn);
        // The state has to come back on the refused path too, which is why this check stands
        // before the branch.
        EXPECT_EQ(before.differencesFrom(vxtest::GLStateSnapshot(scene.platform())), "");
        if (!c.drawn) {
            EXPECT_TRUE(log.containsText("dimension 0"));
            continue;
        }
        const vxtest::RGBA middle = scene.pixel(32, 32);
        EXPECT_GT(middle[0], 100) << "the rays gather the voxels";
        EXPECT_TRUE(vxtest::near(scene.pixel(2, 2), {0, 0, 0, 255}, 2)) << "nothing outside the cube";
    }
}

}  // namespace
