/*
 * Renders small scenes to check the patches that change drawing state for their subpatches (colour
 * mask, projection and fog) and the cube, which draws itself. Each test first clears to a known
 * colour, then reads pixels whose values follow from the inputs. The state a patch changed is
 * examined once the frame is over, since a setting that leaked would reach later patches and
 * frames. The renderer is obtained before any state is sampled, to keep its creation out of the
 * comparison.
 */
#include <gtest/gtest.h>

#include <map>

#include "VisualTestSupport.h"
#include "patches/common/VXVisualSupport.h"
#include "patches/visual/VXClear.h"
#include "patches/visual/VXCube.h"
#include "patches/visual/VXEnvironmentPatches.h"
#include "patches/visual/VXSprite.h"
#include "tests/support/FixturePatches.h"

namespace {

using vxtest::near;
using vxtest::VisualScene;

class VisualEnvironment : public ::testing::Test {
protected:
    void SetUp() override { VX_ASSERT_GL_AVAILABLE(); }
};

TEST_F(VisualEnvironment, ColorMaskKeepsTheMaskedChannelsOfItsSubpatches) {
    VisualScene scene(16, 16);
    scene.add<VXClear>()->inputColor->setRGBA(0, 0, 1, 1);
    auto* mask = scene.add<VXColorMask>();
    mask->inputRed->setBooleanValue(false);
    mask->inputAlpha->setBooleanValue(false);
    auto* sprite = scene.add<VXSprite>(mask);
    sprite->inputWidth->setDoubleValue(2);
    sprite->inputHeight->setDoubleValue(2);
    sprite->inputColor->setRGBA(1, 1, 0, 0.5);
    // The expected blue of 0 needs the sprite to replace the clear colour. Premultiplied
    // source-over at alpha 0.5 would keep half of the clear's blue, about 128.
    sprite->inputBlending->setIndexValue(kVXRenderStateUnchanged);
    ASSERT_TRUE(scene.renderer());
    vxtest::GLStateSnapshot before(scene.platform());
    ASSERT_TRUE(scene.render());
    // Green and blue are written (0.5 premultiplied, 0); red and alpha keep the clear's 0 and 1.
    EXPECT_TRUE(near(scene.pixel(8, 8), {0, 128, 0, 255}));
    EXPECT_EQ(before.differencesFrom(vxtest::GLStateSnapshot(scene.platform())), "");
    ZGLLockContext(scene.platform());
    GLboolean m[4];
    glGetBooleanv(GL_COLOR_WRITEMASK, m);
    ZGLUnlockContext(scene.platform());
    // glClear obeys the write mask too, so a channel left off would keep its old contents through
    // the next clear.
    EXPECT_TRUE(m[0] && m[1] && m[2] && m[3]);
}

TEST_F(VisualEnvironment, ProjectionNarrowsTheFieldOfViewOfItsSubpatchesOnly) {
    // A sprite at depth -1 seen through a narrower field of view looks larger.
    std::map<double, int> lit;
    // 60 and 20 degrees are compared by size below. 0 and 180 have no usable perspective, their
    // tangents being zero or infinite, so for them the test asks only that the frame succeeds and
    // the context's field of view comes back.
    for (double fov : {60.0, 20.0, 0.0, 180.0}) {
        VisualScene scene(32, 32);
        scene.add<VXClear>()->inputColor->setRGBA(0, 0, 0, 1);
        auto* projection = scene.add<VXProjection>();
        projection->inputFieldOfView->setDoubleValue(fov);
        auto* sprite = scene.add<VXSprite>(projection);
        sprite->inputZ->setDoubleValue(-1);
        sprite->inputWidth->setDoubleValue(0.5);
        sprite->inputHeight->setDoubleValue(0.5);
        ASSERT_TRUE(scene.renderer());
        const float previous = scene.context()->fieldOfView();
        ASSERT_TRUE(scene.render()) << fov;
        EXPECT_EQ(scene.context()->fieldOfView(), previous);
        // Counts the sprite's width along the middle row; the red channel alone tells it from the
        // black clear.
        for (int x = 0; x < 32; ++x) lit[fov] += scene.pixel(x, 16)[0] > 128;
    }
    EXPECT_GT(lit[60], 4);
    // The margin of four pixels keeps rounding at the sprite's edges from deciding the result.
    EXPECT_GT(lit[20], lit[60] + 4);
}

TEST_F(VisualEnvironment, FogFadesItsSubpatchesAndIsOffAgainAfterwards) {
    VisualScene scene(16, 16);
    scene.add<VXClear>()->inputColor->setRGBA(0, 0, 0, 1);
    auto* fog = scene.add<VXFog>();
    fog->inputColor->setRGBA(0, 0, 1, 1);
    fog->inputStart->setDoubleValue(0);
    fog->inputEnd->setDoubleValue(4);
    fog->inputQuality->setIndexValue(0);
    auto* sprite = scene.add<VXSprite>(fog);
    sprite->inputZ->setDoubleValue(-1);
    sprite->inputWidth->setDoubleValue(2);
    sprite->inputHeight->setDoubleValue(2);
    sprite->inputColor->setRGBA(1, 0, 0, 1);
    ASSERT_TRUE(scene.renderer());
    vxtest::GLStateSnapshot before(scene.platform());
    ASSERT_TRUE(scene.render());
    EXPECT_EQ(before.differencesFrom(vxtest::GLStateSnapshot(scene.platform())), "");
    // One unit from the eye plane, linear fog between 0 and 4 mixes in a quarter of its colour.
    const vxtest::RGBA p = scene.pixel(8, 8);
    // The share of the sprite's own colour is (4 - 1) / (4 - 0) = 0.75, giving red 0.75 × 255 =
    // 191 and leaving 0.25 × 255 = 64 for the fog's blue.
    EXPECT_NEAR(p[0], 191, 12);
    EXPECT_NEAR(p[2], 64, 12);
    ZGLLockContext(scene.platform());
    EXPECT_FALSE(glIsEnabled(GL_FOG));
    // Unlike the fog switch, the hint is expected to outlast the frame: quality 0 selects
    // GL_FASTEST, and that value is still set here.
    GLint hint = 0;
    glGetIntegerv(GL_FOG_HINT, &hint);
    ZGLUnlockContext(scene.platform());
    EXPECT_EQ(hint, GL_FASTEST) << "the hint keeps the quality that was set";
}

TEST_F(VisualEnvironment, CubeDrawsItsFacesInTheirColoursAndRestoresItsStates) {
    VisualScene scene(32, 32);
    scene.add<VXClear>()->inputColor->setRGBA(0, 0, 0, 1);
    auto* cube = scene.add<VXCube>();
    cube->inputColorFront->setRGBA(1, 0, 0, 1);
    cube->inputColorTop->setRGBA(0, 1, 0, 1);
    cube->inputColorRight->setRGBA(0, 0, 1, 1);
    cube->inputRX->setDoubleValue(30);   // shows the top
    cube->inputRY->setDoubleValue(-30);  // shows the right side
    cube->inputWidth->setDoubleValue(0.8);
    cube->inputHeight->setDoubleValue(0.8);
    cube->inputDepth->setDoubleValue(0.8);
    ASSERT_TRUE(scene.renderer());
    vxtest::GLStateSnapshot before(scene.platform());
    ASSERT_TRUE(scene.render());
    EXPECT_EQ(before.differencesFrom(vxtest::GLStateSnapshot(scene.platform())), "");
    int red = 0, green = 0, blue = 0;
    // Counting over the whole frame avoids depending on where perspective puts each face. The
    // upper bound on a second channel keeps white pixels out of the counts.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const vxtest::RGBA p = scene.pixel(x, y);
            red += p[0] > 200 && p[1] < 50;
            green += p[1] > 200 && p[0] < 50;
            blue += p[2] > 200 && p[0] < 50;
        }
    EXPECT_GT(red, 30);
    EXPECT_GT(green, 10);
    EXPECT_GT(blue, 10);

    // A flat cube still draws its faces: its domain is infinite.
    cube->inputDepth->setDoubleValue(0);
    // Unturned and without depth, the cube has four sides with no area.
    cube->inputRX->setDoubleValue(0);
    cube->inputRY->setDoubleValue(0);
    // Twelve is six faces of two triangles, so the sides must still be submitted and not skipped
    // for being empty.
    EXPECT_GE(scene.primitivesOfFrame(1), 12);
}

}  // namespace
