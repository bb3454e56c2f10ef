/*
 * Checks the line patches in two ways: by the pixels and segments they produce, and by the OpenGL
 * state they leave behind. The state tests record blending, smoothing, hint and width before a
 * frame and compare them afterwards, next to a broader state snapshot. The renderer is requested
 * first, and the baseline is taken just before drawing. Segment geometry is read directly from the
 * patch, without rendering.
 */
#include <gtest/gtest.h>

#include "VisualTestSupport.h"
#include "patches/visual/VXClear.h"
#include "patches/visual/VXLines.h"

namespace {

using vxtest::near;
using vxtest::VisualScene;

class VisualLines : public ::testing::Test {
protected:
    void SetUp() override { VX_ASSERT_GL_AVAILABLE(); }
};

// Sets line states that differ from the ones the patches use, or the same ones.
void setLineStates(ZGLContextObj c, bool same) {
    ZGLLockContext(c);
    if (same) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glEnable(GL_LINE_SMOOTH);
        glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
    } else {
        // This branch leaves blending and smoothing as they were and changes only the hint and the
        // width.
        glHint(GL_LINE_SMOOTH_HINT, GL_FASTEST);
        glLineWidth(2);
    }
    ZGLUnlockContext(c);
}

// Returns the states in a fixed order, as doubles so that enums, flags and the width fit one
// vector that compares in a single step.
std::vector<double> lineStates(ZGLContextObj c) {
    ZGLLockContext(c);
    GLint src, dst, hint;
    GLfloat width;
    glGetIntegerv(GL_BLEND_SRC, &src);
    glGetIntegerv(GL_BLEND_DST, &dst);
    glGetIntegerv(GL_LINE_SMOOTH_HINT, &hint);
    glGetFloatv(GL_LINE_WIDTH, &width);
    std::vector<double> out{double(glIsEnabled(GL_BLEND)),
                            double(glIsEnabled(GL_LINE_SMOOTH)),
                            double(src),
                            double(dst),
                            double(hint),
                            width};
    ZGLUnlockContext(c);
    return out;
}

TEST_F(VisualLines, LineDrawsAcrossTheViewAndRestoresTheLineStates) {
    // Both starting points matter: a patch that simply disabled blending and smoothing after
    // drawing would pass from one where they are off but fail where they were already on.
    for (bool same : {false, true}) {
        VisualScene scene(32, 32);
        scene.add<VXClear>()->inputColor->setRGBA(0, 0, 0, 1);
        auto* line = scene.add<VXLine>();
        line->inputLineWidth->setDoubleValue(3);
        line->inputEndColor->setRGBA(1, 0, 0, 0.5);
        ASSERT_TRUE(scene.renderer());
        setLineStates(scene.platform(), same);
        // Read after setLineStates, so the baseline includes the states just set.
        const std::vector<double> states = lineStates(scene.platform());
        vxtest::GLStateSnapshot before(scene.platform());
        ASSERT_TRUE(scene.render());
        EXPECT_EQ(lineStates(scene.platform()), states) << same;
        EXPECT_EQ(before.differencesFrom(vxtest::GLStateSnapshot(scene.platform())), "");
        // White at the start, fading to half-transparent red (premultiplied, then blended with its
        // alpha) at the end.
        const vxtest::RGBA left = scene.pixel(1, 16), right = scene.pixel(30, 16);
        // At the very end red is 0.5 once premultiplied and 0.25 once blended with alpha 0.5,
        // about 64 of 255, which lies between the bounds. Row 4 is far from the three-pixel line
        // in the middle, so it keeps the clear colour.
        EXPECT_GT(left[1], 180) << same;
        EXPECT_GT(right[0], 40);
        EXPECT_LT(right[0], 160);
        EXPECT_LT(right[1], 30);
        EXPECT_TRUE(near(scene.pixel(16, 4), {0, 0, 0, 255}));
    }
}

TEST_F(VisualLines, LinesSweepFromTheStartToTheEndSegmentWithTheirPhase) {
    Ref<VXLines> lines = GFNode::make<VXLines>();
    lines->inputNumLines->setDoubleValue(2);
    // With two lines only the end segments remain, centred on x = -1 and x = 1 and each one unit
    // long.
    std::vector<VXLines::Segment> s = lines->segments();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_NEAR(s[0].from[0], -1.5, 1e-9);
    EXPECT_NEAR(s[0].to[0], -0.5, 1e-9);
    EXPECT_NEAR(s[1].from[0], 1.5, 1e-9) << "the end segment is turned half a circle";
    EXPECT_NEAR(s[1].to[0], 0.5, 1e-9);
    EXPECT_NEAR(s[1].from[1], 0, 1e-9);

    // A phase is a fraction of one step: N - 1 lines, a quarter step along for 90 degrees.
    lines->inputNumLines->setDoubleValue(5);
    lines->inputAttractionAmount->setDoubleValue(0);
    lines->inputPhase->setDoubleValue(90);
    s = lines->segments();
    ASSERT_EQ(s.size(), 4u);
    // A quarter of one of four steps is t = 0.0625, so h01 is about 0.01123 and the first centre
    // lies near -0.97754. Comparing the midpoint of the segment leaves its rotation out of the
    // check.
    const double t = 0.25 / 4, h01 = -2 * t * t * t + 3 * t * t;
    EXPECT_NEAR((s[0].from[0] + s[0].to[0]) / 2, -1 + 2 * h01, 1e-9) << "zero tangents: a smooth step from S to E";
    // Both are 90 degrees plus or minus a full turn, so they must give the same segments.
    for (double same : {450.0, -270.0}) {
        lines->inputPhase->setDoubleValue(same);
        std::vector<VXLines::Segment> other = lines->segments();
        ASSERT_EQ(other.size(), s.size());
        for (size_t i = 0; i < s.size(); ++i) EXPECT_NEAR(other[i].from[0], s[i].from[0], 1e-9) << same;
    }
    // A whole turn counts as no phase, so all five lines return instead of four.
    lines->inputPhase->setDoubleValue(360);
    EXPECT_EQ(lines->segments().size(), 5u);

    VisualScene scene(32, 32);
    scene.add<VXClear>()->inputColor->setRGBA(0, 0, 0, 1);
    scene.add<VXLines>();
    ASSERT_TRUE(scene.renderer());
    // Both baselines are taken before primitivesOfFrame, which draws the scene with the patch's
    // default inputs.
    vxtest::GLStateSnapshot before(scene.platform());
    const std::vector<double> states = lineStates(scene.platform());
    EXPECT_EQ(scene.primitivesOfFrame(0), 100);
    EXPECT_EQ(lineStates(scene.platform()), states);
    EXPECT_EQ(before.differencesFrom(vxtest::GLStateSnapshot(scene.platform())), "");
}

}  // namespace
