/*
 * Checks where the camera and replicator patches place their subpatches, by rendering tiny scenes
 * with probes around and below them. In the two table-driven tests an `EnvProbe` added ahead of
 * the patch under test records the plain view matrix, another below it records the transformed
 * one, and `placeOf` takes the first out of the second, so expected points are in scene units. GL
 * state is also compared before and after frames, failing ones included, because a matrix or flag
 * left behind would affect whatever draws next. Pixel reads confirm the placement on screen, and
 * the last test saves and reloads the ports without drawing.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "VisualEnvTestSupport.h"
#include "VisualTestSupport.h"
#include "patches/visual/VXCamera.h"
#include "patches/visual/VXClear.h"
#include "patches/visual/VXReplicator.h"
#include "patches/visual/VXSprite.h"
#include "tests/patches/PatchTestSupport.h"

VX_REGISTER_PATCH_CLASS(EnvProbe)

namespace {

using vxtest::near;
using vxtest::VisualScene;
using Point = std::array<double, 3>;

class VisualEnvTransform : public ::testing::Test {
protected:
    void SetUp() override { VX_ASSERT_GL_AVAILABLE(); }
};

::testing::AssertionResult samePoint(const Point& got, const Point& want) {
    for (size_t k = 0; k < 3; ++k)
        if (std::fabs(got[k] - want[k]) > 1e-6)
            return ::testing::AssertionFailure() << "(" << got[0] << ", " << got[1] << ", " << got[2] << ") is not ("
                                                 << want[0] << ", " << want[1] << ", " << want[2] << ")";
    return ::testing::AssertionSuccess();
}

// Compares bit for bit, so even 0.0 and -0.0 differ. That suits a matrix that must be put back
// exactly as it was; a matrix computed twice at different precision needs `nearMatrix`.
bool sameMatrix(const VXMatrix& a, const VXMatrix& b) { return std::memcmp(a.m, b.m, sizeof a.m) == 0; }
// OpenGL keeps its matrices in single precision.
bool nearMatrix(const VXMatrix& a, const VXMatrix& b) {
    for (int k = 0; k < 16; ++k)
        if (std::fabs(a.m[k] - b.m[k]) > 1e-6) return false;
    return true;
}

// Reads the model-view matrix of OpenGL and of the context's record after a frame.
std::pair<VXMatrix, VXMatrix> matricesAfter(VisualScene& scene) {
    std::pair<VXMatrix, VXMatrix> m;
    // Only the OpenGL read needs the platform context locked; the context's record is ordinary
    // memory and is copied after the unlock.
    ZGLLockContext(scene.platform());
    glGetDoublev(GL_MODELVIEW_MATRIX, m.first.m);
    ZGLUnlockContext(scene.platform());
    std::memcpy(m.second.m, scene.context()->matrices().modelView, sizeof m.second.m);
    return m;
}

TEST_F(VisualEnvTransform, CameraScalesAboutZeroTurnsAboutTheOriginThenTranslates) {
    struct Case {
        const char* what;
        Point origin, rotate, translate, scale;
        std::vector<std::pair<Point, Point>> moves;  // point of the subpatches → where it is drawn
        // Whether GL_NORMALIZE must be on inside the camera. In the table it is true exactly where
        // some scale axis differs from 1, since scaling changes the length of normals.
        bool normalizes;
    };
    // The points tell one order of operations from another. Scaling x by 2 with the origin at 1
    // takes 1 to 2 and 0 to 0; scaling about the origin would leave 1 in place. A half turn about
    // x = 1 takes 0 to 2. In the last case Z turns (1, 0, 0) to (0, 1, 0) and X then turns that to
    // (0, 0, 1); with X first the point would end at (0, 1, 0).
    const Case cases[] = {
        {"defaults", {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {1, 1, 1}, {{{0.3, -0.2, 0.1}, {0.3, -0.2, 0.1}}}, false},
        {"scale about zero with an origin",
         {1, 0, 0},
         {0, 0, 0},
         {0, 0, 0},
         {2, 1, 1},
         {{{1, 0, 0}, {2, 0, 0}}, {{0, 0, 0}, {0, 0, 0}}},
         true},
        {"half turn about the origin",
         {1, 0, 0},
         {0, 0, 180},
         {0, 0, 0},
         {1, 1, 1},
         {{{1, 0, 0}, {1, 0, 0}}, {{0, 0, 0}, {2, 0, 0}}},
         false},
        // The compensating translation of a zero-scaled axis is 0: that axis collapses onto the origin.
        {"zero scale with an origin", {1, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 1, 1}, {{{5, 2, 0}, {1, 2, 0}}}, true},
        {"quarter turn about Y then a translation",
         {0, 0, 0},
         {0, 90, 0},
         {0, 0.5, 0},
         {1, 1, 1},
         {{{1, 0, 0}, {0, 0.5, -1}}},
         false},
        {"X then Y then Z order: Z turns first",
         {0, 0, 0},
         {90, 0, 90},
         {0, 0, 0},
         {1, 1, 1},
         {{{1, 0, 0}, {0, 0, 1}}},
         false},
    };
    for (const Case& c : cases) {
        VisualScene scene(8, 8);
        // Added ahead of the camera and beside it, so it records the matrix the camera starts
        // from.
        auto* base = scene.add<EnvProbe>();
        auto* camera = scene.add<VXCamera>();
        auto* inside = scene.add<EnvProbe>(camera);
        // Rows follow the order of `values` below: origin, rotation, translation, scale. Changing
        // one order without the other would feed values to the wrong ports.
        VXNumberPort* const ports[4][3] = {{camera->inputOriginX, camera->inputOriginY, camera->inputOriginZ},
                                           {camera->inputRotateX, camera->inputRotateY, camera->inputRotateZ},
                                           {camera->inputTranslateX, camera->inputTranslateY, camera->inputTranslateZ},
                                           {camera->inputScaleX, camera->inputScaleY, camera->inputScaleZ}};
        const Point* values[4] = {&c.origin, &c.rotate, &c.translate, &c.scale};
        for (int p = 0; p < 4; ++p)
            for (int k = 0; k < 3; ++k) ports[p][k]->setDoubleValue((*values[p])[size_t(k)]);
        // The renderer has to exist before the snapshot; state set while creating it would
        // otherwise count as something the frame left behind.
        ASSERT_TRUE(scene.renderer());
        vxtest::GLStateSnapshot before(scene.platform());
        ASSERT_TRUE(scene.render()) << c.what;
        EXPECT_EQ(before.differencesFrom(vxtest::GLStateSnapshot(scene.platform())), "") << c.what;
        // These size checks are fatal because the lines below index the first record. A single
        // record also means the probe ran once in the frame.
        ASSERT_EQ(base->records.size(), 1u);
        ASSERT_EQ(inside->records.size(), 1u) << c.what;
        const EnvProbe::Record& r = inside->records[0];
        // Only near equality is asked for here, as the camera's transformation may be rounded
        // differently in OpenGL and in the record.
        EXPECT_TRUE(nearMatrix(r.gl, r.cached)) << c.what << ": the record follows OpenGL inside";
        for (const auto& [from, to] : c.moves)
            EXPECT_TRUE(samePoint(vxtest::placeOf(base->records[0].gl, r.gl, from), to)) << c.what;
        EXPECT_EQ(r.normalize, c.normalizes) << c.what;
        // After the frame both matrices must equal what the probe outside the camera saw, bit for
        // bit, so the camera has to restore the saved values and not undo its steps by inverse
        // arithmetic.
        const auto [gl, cached] = matricesAfter(scene);
        EXPECT_TRUE(sameMatrix(gl, base->records[0].gl)) << c.what;
        EXPECT_TRUE(sameMatrix(cached, base->records[0].cached)) << c.what;
    }
}

// Both cameras scale, so both need GL_NORMALIZE. The second probe is a later sibling of the inner
// camera and runs once that camera has finished but while the outer one is still in force; an
// inner camera that simply disabled the flag on leaving would be caught there. Only after the
// outer camera may it be off.
TEST_F(VisualEnvTransform, ANestedScaledCameraLeavesNormalisationOnForItsOuterCamera) {
    VisualScene scene(8, 8);
    auto* outer = scene.add<VXCamera>();
    outer->inputScaleX->setDoubleValue(2);
    auto* inner = scene.add<VXCamera>(outer);
    inner->inputScaleY->setDoubleValue(3);
    auto* innerProbe = scene.add<EnvProbe>(inner);
    auto* after = scene.add<EnvProbe>(outer);
    ASSERT_TRUE(scene.render());
    ASSERT_EQ(innerProbe->records.size(), 1u);
    ASSERT_EQ(after->records.size(), 1u);
    EXPECT_TRUE(innerProbe->records[0].normalize);
    EXPECT_TRUE(after->records[0].normalize) << "the inner camera turned normalisation off under the outer one";
    ZGLLockContext(scene.platform());
    EXPECT_FALSE(glIsEnabled(GL_NORMALIZE));
    ZGLUnlockContext(scene.platform());
}

// The frame spans -1 to 1 over 32 pixels, 16 to a unit, so the sprite fills columns 20 to 27 and
// rows 12 to 19.
TEST_F(VisualEnvTransform, CameraMovesWhatItDrawsAndFailsWithAFailingSubpatch) {
    VisualScene scene(32, 32);
    scene.add<VXClear>()->inputColor->setRGBA(0, 0, 0, 1);
    auto* camera = scene.add<VXCamera>();
    camera->inputTranslateX->setDoubleValue(0.5);
    camera->inputScaleY->setDoubleValue(2);
    auto* sprite = scene.add<VXSprite>(camera);
    sprite->inputWidth->setDoubleValue(0.5);
    sprite->inputHeight->setDoubleValue(0.25);
    sprite->inputColor->setRGBA(1, 0, 0, 1);
    ASSERT_TRUE(scene.render());
    // The sprite covers x from 0.25 to 0.75 and, scaled by 2, y from -0.25 to 0.25.
    EXPECT_TRUE(near(scene.pixel(20, 16), {255, 0, 0, 255}));
    // Row 13 is lit only because of the scale: unscaled, the sprite would cover rows 14 to 17.
    EXPECT_TRUE(near(scene.pixel(20, 13), {255, 0, 0, 255}));
    // Column 16 would be lit if the translation were missing, since the sprite would then span
    // columns 12 to 19.
    EXPECT_TRUE(near(scene.pixel(16, 16), {0, 0, 0, 255}));
    EXPECT_TRUE(near(scene.pixel(30, 16), {0, 0, 0, 255}));
    EXPECT_TRUE(near(scene.pixel(20, 9), {0, 0, 0, 255}));

    // The probe makes its record before it reports failure, so the record shows the state at the
    // moment the frame breaks off.
    auto* failing = scene.add<EnvProbe>(camera);
    failing->fails = true;
    vxtest::GLStateSnapshot before(scene.platform());
    EXPECT_FALSE(scene.renderer()->renderAtTime(1, nullptr));
    ASSERT_EQ(failing->records.size(), 1u);
    // Shows that normalisation was on when the probe failed, so the state comparison below has
    // something to catch.
    EXPECT_TRUE(failing->records[0].normalize);
    EXPECT_EQ(before.differencesFrom(vxtest::GLStateSnapshot(scene.platform())), "")
        << "the camera's matrix or normalisation stayed in force";
}

TEST_F(VisualEnvTransform, ReplicatorPlacesEachCopyUnderItsEasedTransformation) {
    struct Case {
        const char* what;
        uint64_t copies;
        double scale;
        // Index for the interpolation input: 0 gives even steps, 1 the quadratic ease-in.
        uint64_t curve;
        // Where the origin point of the subpatches lands for each copy.
        std::vector<Point> places;
        bool rescales;
    };
    // Sine and cosine of 45 degrees, the step of the default ring: 315 degrees over the seven gaps
    // between eight copies.
    const double s = std::sqrt(0.5);
    // With the default origin one unit along Z, a copy turned by angle a about Y lands at (sin a,
    // 0, cos a). Copy 3 of eight has turned 3 × 45 = 135 degrees and lands at (s, 0, -s).
    const Case cases[] = {
        {"defaults: a ring of eight",
         8,
         1,
         0,
         {{0, 0, 1}, {s, 0, s}, {1, 0, 0}, {s, 0, -s}, {0, 0, -1}, {-s, 0, -s}, {-1, 0, 0}, {-s, 0, s}},
         false},
        // Half of 315 degrees about Y, the origin not scaled by the progress.
        {"one copy takes half of everything",
         1,
         3,
         0,
         {{std::sin(157.5 * M_PI / 180), 0, std::cos(157.5 * M_PI / 180)}},
         true},
        {"no copies", 0, 1, 0, {}, false},
        // Quadratic ease-in: progress 0, 0.5, 1 gives shares 0, 0.25, 1 of the 315 degrees.
        {"eased progress",
         3,
         1,
         1,
         {{0, 0, 1},
          {std::sin(78.75 * M_PI / 180), 0, std::cos(78.75 * M_PI / 180)},
          {std::sin(315 * M_PI / 180), 0, std::cos(315 * M_PI / 180)}},
         false},
    };
    for (const Case& c : cases) {
        VisualScene scene(8, 8);
        auto* base = scene.add<EnvProbe>();
        auto* replicator = scene.add<VXReplicator>();
        replicator->inputCopies->setIndexValue(c.copies);
        replicator->inputScale->setDoubleValue(c.scale);
        replicator->inputInterpolation->setIndexValue(c.curve);
        auto* probe = scene.add<EnvProbe>(replicator);
        ASSERT_TRUE(scene.renderer());
        vxtest::GLStateSnapshot before(scene.platform());
        ASSERT_TRUE(scene.render()) << c.what;
        EXPECT_EQ(before.differencesFrom(vxtest::GLStateSnapshot(scene.platform())), "") << c.what;
        // One record per copy, in drawing order, which lets `places[i]` be matched by index. With
        // no copies the frame still succeeds and the probe never runs.
        ASSERT_EQ(probe->records.size(), c.places.size()) << c.what;
        for (size_t i = 0; i < c.places.size(); ++i) {
            const EnvProbe::Record& r = probe->records[i];
            // Exact equality, stricter than in the camera test: the context's record must hold the
            // very values OpenGL reports.
            EXPECT_TRUE(sameMatrix(r.gl, r.cached)) << c.what << " copy " << i;
            EXPECT_TRUE(samePoint(vxtest::placeOf(base->records[0].gl, r.gl, {0, 0, 0}), c.places[i]))
                << c.what << " copy " << i;
            // A copy is scaled by one factor on all axes, for which GL_RESCALE_NORMAL is enough;
            // the camera, with a factor per axis, needs GL_NORMALIZE.
            EXPECT_EQ(r.rescaleNormal, c.rescales) << c.what;
        }
        // Turning and moving keep distances, so the distance between the images of two points one
        // unit apart is the copy's scale alone.
        if (c.copies == 1) {
            // k = 1 + 0.5 (3 - 1) = 2: a unit step along X of the subpatches is two units long.
            const Point a = vxtest::placeOf(base->records[0].gl, probe->records[0].gl, {0, 0, 0});
            const Point b = vxtest::placeOf(base->records[0].gl, probe->records[0].gl, {1, 0, 0});
            EXPECT_NEAR(std::hypot(b[0] - a[0], b[1] - a[1], b[2] - a[2]), 2, 1e-6);
        }
        const auto [gl, cached] = matricesAfter(scene);
        EXPECT_TRUE(sameMatrix(gl, base->records[0].gl)) << c.what;
        EXPECT_TRUE(sameMatrix(cached, base->records[0].cached)) << c.what;
    }
}

TEST_F(VisualEnvTransform, ReplicatorDrawsEveryCopyAndStopsAtAFailingOne) {
    VisualScene scene(32, 32);
    scene.add<VXClear>()->inputColor->setRGBA(0, 0, 0, 1);
    auto* replicator = scene.add<VXReplicator>();
    replicator->inputCopies->setIndexValue(3);
    // The default turn and Z origin would spread the copies round a ring; with both at zero they
    // lie on a line along X.
    replicator->inputRotationY->setDoubleValue(0);
    replicator->inputOriginZ->setDoubleValue(0);
    replicator->inputOriginX->setDoubleValue(-0.75);
    // The translation is shared out by progress while the origin is not: progress 0, 0.5 and 1
    // gives -0.75 + 0, + 0.75 and + 1.5.
    replicator->inputTranslationX->setDoubleValue(1.5);
    auto* sprite = scene.add<VXSprite>(replicator);
    sprite->inputWidth->setDoubleValue(0.25);
    sprite->inputHeight->setDoubleValue(0.25);
    sprite->inputColor->setRGBA(0, 1, 0, 1);
    ASSERT_TRUE(scene.render());
    // Copies at x = -0.75, 0 and 0.75: pixels 4, 16 and 28 of the middle row; the gaps stay dark.
    for (int x : {4, 16, 28}) EXPECT_TRUE(near(scene.pixel(x, 16), {0, 255, 0, 255})) << x;
    // Each sprite is four pixels wide, so columns 6 to 13 and 18 to 25 stay uncovered.
    for (int x : {10, 22}) EXPECT_TRUE(near(scene.pixel(x, 16), {0, 0, 0, 255})) << x;

    auto* failing = scene.add<EnvProbe>(replicator);
    failing->fails = true;
    ASSERT_TRUE(scene.renderer());
    vxtest::GLStateSnapshot before(scene.platform());
    EXPECT_FALSE(scene.renderer()->renderAtTime(1, nullptr));
    // The probe records before failing, so one record means the first of the three copies ran and
    // the other two did not.
    EXPECT_EQ(failing->records.size(), 1u) << "the copies after the failing one are not drawn";
    EXPECT_EQ(before.differencesFrom(vxtest::GLStateSnapshot(scene.platform())), "");
}

TEST_F(VisualEnvTransform, TransformationPortsRoundTripThroughAFile) {
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    Ref<VXCamera> camera = GFNode::make<VXCamera>();
    camera->inputRotateY->setDoubleValue(30);
    camera->inputScaleZ->setDoubleValue(0.5);
    Ref<VXReplicator> replicator = GFNode::make<VXReplicator>();
    replicator->inputCopies->setIndexValue(5);
    replicator->inputInterpolation->setIndexValue(4);
    ASSERT_TRUE(root->addSubpatch(camera.get()));
    ASSERT_TRUE(camera->addSubpatch(replicator.get()));
    Ref<VXPatch> loaded = vxtest::throughFile(root.get());
    ASSERT_TRUE(loaded);
    auto* c = ksCast<VXCamera>(loaded->subpatches().at(0));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->inputRotateY->doubleValue(), 30);
    EXPECT_EQ(c->inputScaleZ->doubleValue(), 0.5);
    // An input that was not set must come back at its default: 1 here, and 315 degrees for the
    // replicator's Y rotation below.
    EXPECT_EQ(c->inputScaleX->doubleValue(), 1);
    auto* r = ksCast<VXReplicator>(c->subpatches().at(0));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->inputCopies->indexValue(), 5u);
    EXPECT_EQ(r->inputInterpolation->indexValue(), 4u);
    EXPECT_EQ(r->inputRotationY->doubleValue(), 315);
    // Saving the loaded tree once more must give the same XML, so a round trip neither adds nor
    // drops anything on the second pass.
    EXPECT_EQ(vxtest::asXML(VXPatchToComposition(vxtest::throughFile(loaded.get()).get())),
              vxtest::asXML(VXPatchToComposition(loaded.get())));
}

}  // namespace
