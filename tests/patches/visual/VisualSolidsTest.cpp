/*
 * Checks the quadric and teapot patches from the outside: their ports and clamped counts, the
 * state they save, and the number of pixels they light. The drawing tests share one recipe: clear
 * to opaque black, add a red solid, render, then count the pixels whose red exceeds 128, so that
 * the count stands for the projected area. Saving is checked by passing a patch through a file or
 * a state dictionary and reading the copy.
 */
#include <gtest/gtest.h>

#include <functional>

#include "VisualTestSupport.h"
#include "graph/GFNodeManager.h"
#include "patches/visual/VXClear.h"
#include "patches/visual/VXSolids.h"
#include "tests/patches/PatchTestSupport.h"
#include "tests/support/Exceptions.h"

namespace {

using vxtest::VisualScene;

class VisualSolids : public ::testing::Test {
protected:
    void SetUp() override { VX_ASSERT_GL_AVAILABLE(); }
};

// Quadrics take their identifier as a constructor argument, so VisualScene::add, which passes
// none, cannot make them; callers add the result to the scene themselves.
Ref<VXQuadric> quadric(const char* identifier) { return GFNode::make<VXQuadric>(std::string(identifier)); }

// How many pixels of the frame are lit (red above half).
int litPixels(const VisualScene& scene, int w, int h) {
    int lit = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) lit += scene.pixel(x, y)[0] > 128;
    return lit;
}

TEST_F(VisualSolids, QuadricsHaveTheirIdentifiersSizePortsAndClampedCounts) {
    Ref<VXQuadric> sphere = quadric("sphere");
    EXPECT_TRUE(sphere->isSphere());
    EXPECT_TRUE(sphere->scalePort && !sphere->basePort);
    EXPECT_EQ(sphere->numSlices(), 24u);
    EXPECT_EQ(sphere->numStacks(), 12u);
    Ref<VXQuadric> cylinder = quadric("cylinder");
    EXPECT_TRUE(cylinder->basePort && cylinder->heightPort && cylinder->topPort && !cylinder->scalePort);
    EXPECT_EQ(cylinder->numSlices(), 36u);
    EXPECT_EQ(cylinder->numStacks(), 4u);
    EXPECT_THROW(GFNode::make<VXQuadric>(std::string("cone")), KsException);

    // Counts are held to 2 through 256: 1 rises to 2, 1000 falls to 256 and 17 stays. The order
    // matters, as the last pass leaves 17 slices for the file check below.
    for (auto [set, want] : {std::pair<uint64_t, uint64_t>{1, 2}, {1000, 256}, {17, 17}}) {
        cylinder->setNumSlices(set);
        EXPECT_EQ(cylinder->numSlices(), want);
    }
    cylinder->setNumStacks(9);
    cylinder->topPort->setDoubleValue(0);
    Ref<VXPatch> loaded = vxtest::throughFile(cylinder.get());
    auto* copy = ksCast<VXQuadric>(loaded.get());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->numSlices(), 17u);
    EXPECT_EQ(copy->numStacks(), 9u);
    EXPECT_EQ(copy->topPort->doubleValue(), 0);
    // A second trip through a file must give the same XML, so saving neither loses nor adds
    // anything after the first trip.
    EXPECT_EQ(vxtest::asXML(VXPatchToComposition(vxtest::throughFile(copy).get())),
              vxtest::asXML(VXPatchToComposition(copy)));
    // A saved state without counts reads them as 0, which becomes 2.
    KsDictionary state = *copy->state();
    state.remove("slices");
    state.remove("stacks");
    EXPECT_TRUE(copy->setState(state));
    EXPECT_EQ(copy->numSlices(), 2u);
    EXPECT_EQ(copy->numStacks(), 2u);
}

TEST_F(VisualSolids, SphereCylinderAndTeapotDrawTheirSizeAndRestoreTheState) {
    struct Case {
        const char* name;
        std::function<VXPatch*(VisualScene&)> make;
        int minLit, maxLit;
    };
    const Case cases[] = {
        // A sphere of scale 1 has radius 0.5: a disc of 16 px radius on 64 px, about 804 px.
        {"sphere",
         [](VisualScene& s) {
             Ref<VXQuadric> q = quadric("sphere");
             EXPECT_TRUE(s.root->addSubpatch(q.get()));
             // The raw pointer stays valid after the local Ref ends because the root now holds the
             // patch.
             return q.get();
         },
         700, 900},
        // A cylinder seen from the side: a 32 × 32 px rectangle whose near side, half a unit closer
        // to the eye, is magnified by about 1.4 in each direction.
        {"cylinder",
         [](VisualScene& s) {
             Ref<VXQuadric> q = quadric("cylinder");
             EXPECT_TRUE(s.root->addSubpatch(q.get()));
             return q.get();
         },
         1100, 1700},
        {"teapot", [](VisualScene& s) { return s.add<VXTeapot>(); }, 300, 2000},
    };
    for (const Case& c : cases) {
        VisualScene scene(64, 64);
        scene.add<VXClear>()->inputColor->setRGBA(0, 0, 0, 1);
        VXPatch* solid = c.make(scene);
        // Quadrics and teapots are handled here as plain VXPatch pointers, so the colour port is
        // looked up by key instead of through a member.
        ksCast<VXOpenGLPort_Color>(solid->portForKey("inputColor"))->setRGBA(1, 0, 0, 1);
        ASSERT_TRUE(scene.renderer());
        ZGLLockContext(scene.platform());
        // Clockwise is not OpenGL's default winding. A solid that set the winding to
        // counter-clockwise instead of restoring what it found would pass from a default start,
        // but not from here.
        glFrontFace(GL_CW);
        ZGLUnlockContext(scene.platform());
        vxtest::GLStateSnapshot before(scene.platform());
        ASSERT_TRUE(scene.render()) << c.name;
        EXPECT_EQ(before.differencesFrom(vxtest::GLStateSnapshot(scene.platform())), "") << c.name;
        ZGLLockContext(scene.platform());
        // Winding and rescaling are read directly as well, so these checks do not depend on what
        // the snapshot records.
        GLint winding = 0;
        glGetIntegerv(GL_FRONT_FACE, &winding);
        const bool rescale = glIsEnabled(GL_RESCALE_NORMAL);
        ZGLUnlockContext(scene.platform());
        EXPECT_EQ(winding, GL_CW) << c.name;
        EXPECT_FALSE(rescale);
        const int lit = litPixels(scene, 64, 64);
        EXPECT_GE(lit, c.minLit) << c.name;
        EXPECT_LE(lit, c.maxLit) << c.name;
        EXPECT_GT(scene.pixel(32, 32)[0], 128) << c.name;
    }
}

TEST_F(VisualSolids, TeapotAtHalfScaleIsSmallerAndKeepsItsDisplayListUntilCleanup) {
    std::vector<int> lit;
    for (double scale : {1.0, 0.5}) {
        VisualScene scene(64, 64);
        scene.add<VXClear>()->inputColor->setRGBA(0, 0, 0, 1);
        auto* teapot = scene.add<VXTeapot>();
        teapot->inputColor->setRGBA(1, 0, 0, 1);
        teapot->inputScale->setDoubleValue(scale);
        ASSERT_TRUE(scene.render());
        EXPECT_NE(teapot->displayList(), 0u);
        lit.push_back(litPixels(scene, 64, 64));
    }
    // Area goes with the square of the scale, 0.5 × 0.5 = 0.25, and the tolerance accepts ratios
    // from 0.17 to 0.33. The cast keeps the division from truncating to 0.
    EXPECT_NEAR(double(lit[1]) / lit[0], 0.25, 0.08) << "a quarter of the area";
}

// The sphere's size travels in both forms of saved state: the custom port states, and the ivar
// port states that files of the older form hold alone. A sphere restored from either draws at its
// saved size.
TEST_F(VisualSolids, SphereSizeSurvivesBothFormsOfSavedState) {
    // Input values are saved only for a patch inside a graph.
    Ref<VXPatch> holder = GFNode::make<VXPatch>();
    Ref<VXQuadric> saved = quadric("sphere");
    ASSERT_TRUE(holder->addSubpatch(saved.get()));
    saved->scalePort->setDoubleValue(0.5);
    std::optional<KsDictionary> state = saved->state();
    ASSERT_TRUE(state);
    const KsDictionary* custom = state->findDict("customInputPortStates");
    const KsDictionary* ivars = state->findDict("ivarInputPortStates");
    ASSERT_TRUE(custom && custom->find("inputScale"));
    ASSERT_TRUE(ivars && ivars->find("inputScale")) << "older readers find the size";
    EXPECT_EQ(*ivars->find("inputScale"), *custom->find("inputScale"));

    KsDictionary older = *state;
    // Taking out the custom states forces the restore to read the size from the ivar states.
    older.remove("customInputPortStates");
    struct Case {
        const char* name;
        const KsDictionary* state;
    };
    const Case cases[] = {{"current", &*state}, {"older", &older}};
    int litOfCurrent = -1;
    for (const Case& c : cases) {
        VisualScene scene(64, 64);
        scene.add<VXClear>()->inputColor->setRGBA(0, 0, 0, 1);
        Ref<VXQuadric> sphere = quadric("sphere");
        // The state goes in before the sphere joins the scene and the port is read back at once,
        // so a failed restore shows apart from a drawing fault.
        ASSERT_TRUE(sphere->setState(*c.state)) << c.name;
        EXPECT_EQ(sphere->scalePort->doubleValue(), 0.5) << c.name;
        ASSERT_TRUE(scene.root->addSubpatch(sphere.get()));
        sphere->inputColor->setRGBA(1, 0, 0, 1);
        ASSERT_TRUE(scene.renderer());
        ASSERT_TRUE(scene.render()) << c.name;
        // Diameter 0.5 on 64 px across 2 units: a disc of 8 px radius, about 200 px.
        const int lit = litPixels(scene, 64, 64);
        EXPECT_GT(lit, 150) << c.name;
        EXPECT_LT(lit, 260) << c.name;
        // The first case, with -1 still in place, only records its count; the second must then
        // light exactly as many pixels, not merely fall in the same range.
        if (litOfCurrent < 0)
            litOfCurrent = lit;
        else
            EXPECT_EQ(lit, litOfCurrent) << c.name;
    }
}

}  // namespace
