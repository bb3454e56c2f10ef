/*
 * Checks the hot zone, which tells where a point lies on a placed rectangle, whether it hits, and
 * what a mask holds there. The `ValueGLHotZone` fixture renders one frame to get a context, starts
 * the zone by hand, and then lets each test push matrices with `flat`, `perspective` or `load`,
 * call `run` for a point and pop them with `restore`. `HZRunner` instead runs a zone inside a real
 * frame, so that its corners and hits can be compared with a sprite drawn under the same matrices.
 * The remaining tests cover the matrix arithmetic and the saving of inputs.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ValueGLTestSupport.h"
#include "graph/VXMath.h"
#include "patches/values/gl/VXHotZone.h"
#include "patches/visual/VXClear.h"
#include "patches/visual/VXSprite.h"
#include "tests/patches/PatchTestSupport.h"
#include "tests/patches/visual/VisualTestSupport.h"

// Runs a hot zone in the middle of a frame, under the frame's own matrices.
class HZRunner : public VXPatch {
    VX_PATCH_CLASS(HZRunner, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) { c.executionMode(kVXExecutionModeConsumer); }
    // Runs the zone once per point and collects the hits in the same order. The first failing run
    // ends the patch with a failure, and the remaining points go untested.
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override {
        for (std::pair<double, double>& p : points) {
            zone->inputHitX->setDoubleValue(p.first);
            zone->inputHitY->setDoubleValue(p.second);
            if (!zone->execute(context, time, arguments)) return false;
            hits.push_back(zone->outputHit->doubleValue());
        }
        // Read after the loop, so these come from the last run. The corners depend on the
        // placement and not on the point, so one reading is enough. Their order is top left, top
        // right, bottom left, bottom right, x before y.
        corners = {zone->outputTopLeftX->doubleValue(),     zone->outputTopLeftY->doubleValue(),
                   zone->outputTopRightX->doubleValue(),    zone->outputTopRightY->doubleValue(),
                   zone->outputBottomLeftX->doubleValue(),  zone->outputBottomLeftY->doubleValue(),
                   zone->outputBottomRightX->doubleValue(), zone->outputBottomRightY->doubleValue()};
        return true;
    }
    // Has to be set before the scene renders, as `execute` uses it unchecked. The runner does not
    // own it.
    VXHotZone* zone = nullptr;
    std::vector<std::pair<double, double>> points;
    // Not emptied between runs, so a second frame would append to the hits of the first.
    std::vector<double> hits;
    std::array<double, 8> corners{};
};
VX_REGISTER_PATCH_CLASS(HZRunner)

namespace {

using vxtest::VisualScene;

// A hot zone rendered on its own and run by hand on a 64 × 32 view (bounds 2 × 1, so w/h = 2) under matrices the test
// loads; the frame's own set-up does not come in between.
class ValueGLHotZone : public ::testing::Test {
protected:
    void SetUp() override {
        VX_ASSERT_GL_AVAILABLE();
        // The first frame brings up the context that `startRendering` and the matrix calls below
        // depend on.
        ASSERT_TRUE(scene.render());
        // The zone is not part of the scene, so the fixture has to start it here and stop it in
        // `TearDown`.
        ASSERT_TRUE(zone->startRendering(scene.context(), nullptr));
    }
    void TearDown() override { zone->stopRendering(); }
    // The projection scales y by w/h and the model-view is the identity: composition
    // coordinates are the plane's.
    void flat() {
        // GL matrices are stored by columns, so the 2 at index 5 scales y. The view's y range of
        // ±0.5 becomes ±1, which fills the clip space just as x does with its ±1.
        load({1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    }
    // A perspective frustum seen from z = 2 that shows the plane z = 0 as the flat set-up does.
    void perspective() {
        ZGLLockContext(scene.platform());
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        glLoadIdentity();
        // The opening is ±0.5 by ±0.25 at distance 1. The plane z = 0 lies at distance 2 and
        // therefore shows ±1 by ±0.5, the same bounds as the flat set-up.
        glFrustum(-0.5, 0.5, -0.25, 0.25, 1, 10);
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        glLoadIdentity();
        glTranslated(0, 0, -2);
        ZGLUnlockContext(scene.platform());
        pushed_ = true;
    }
    // Pushes both matrix stacks before loading, so the matrices of the scene's frame stay
    // underneath. Each call needs a `restore` before the next, since `pushed_` is a flag and not a
    // count: after two loads in a row one level would stay on the stacks.
    void load(std::array<double, 16> projection, std::array<double, 16> modelView) {
        ZGLLockContext(scene.platform());
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        glLoadMatrixd(projection.data());
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        glLoadMatrixd(modelView.data());
        ZGLUnlockContext(scene.platform());
        pushed_ = true;
    }
    // Does nothing when no matrices are pushed, so it cannot pop a level that the scene owns.
    void restore() {
        if (!pushed_) return;
        ZGLLockContext(scene.platform());
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
        glMatrixMode(GL_MODELVIEW);
        glPopMatrix();
        ZGLUnlockContext(scene.platform());
        pushed_ = false;
    }
    void setMask(const Ref<VXImage>& image) { zone->inputMask->setImageValue(KsValue(Ref<KsObject>(image))); }
    // Leaves the result in the zone's outputs and returns whether the execution succeeded. A
    // missed rectangle is a success with a hit of 0, not a failure.
    bool run(double x, double y) {
        zone->inputHitX->setDoubleValue(x);
        zone->inputHitY->setDoubleValue(y);
        return zone->execute(scene.context(), 0, KsDictionary());
    }
    // Lists top left, top right, bottom left and bottom right, each as x and then y.
    std::array<double, 8> corners() const {
        return {zone->outputTopLeftX->doubleValue(),     zone->outputTopLeftY->doubleValue(),
                zone->outputTopRightX->doubleValue(),    zone->outputTopRightY->doubleValue(),
                zone->outputBottomLeftX->doubleValue(),  zone->outputBottomLeftY->doubleValue(),
                zone->outputBottomRightX->doubleValue(), zone->outputBottomRightY->doubleValue()};
    }

    VisualScene scene{64, 32};
    Ref<VXHotZone> zone = GFNode::make<VXHotZone>();
    bool pushed_ = false;
};

TEST_F(ValueGLHotZone, ThePointMeetsThePlacedRectangleUnderFlatAndPerspectiveMatrices) {
    struct Case {
        double x, y, rz, tx;  // point, rotation about z, position x
        double width, height;
        double zoneX, zoneY, hit;
    };
    const Case cases[] = {
        {0.25, -0.25, 0, 0, 1, 1, 0.25, -0.25, 1}, {0.51, 0, 0, 0, 1, 1, 0.51, 0, 0},
        {0.49, 0.49, 0, 0, 1, 1, 0.49, 0.49, 1},   {0.75, 0, 0, 0.3, 1, 1, 0.45, 0, 1},
        {0.1, 0.4, 90, 0, 2, 0.5, 0.4, -0.1, 1},   {0.4, 0.1, 90, 0, 2, 0.5, 0.1, -0.4, 0},
        {-0.2, 0.1, 0, 0, 0, 1, -0.2, 0.1, 0},     {0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    // Both set-ups show the plane z = 0 alike, so one table serves for both, and any difference
    // comes from the perspective divide.
    for (bool deep : {false, true}) {
        deep ? perspective() : flat();
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << (deep ? "perspective " : "flat ") << c.x << ", " << c.y);
            zone->inputRZ->setDoubleValue(c.rz);
            zone->inputX->setDoubleValue(c.tx);
            zone->inputWidth->setDoubleValue(c.width);
            zone->inputHeight->setDoubleValue(c.height);
            ASSERT_TRUE(run(c.x, c.y));
            EXPECT_NEAR(zone->outputZoneX->doubleValue(), c.zoneX, 1e-5);
            EXPECT_NEAR(zone->outputZoneY->doubleValue(), c.zoneY, 1e-5);
            EXPECT_EQ(zone->outputHit->doubleValue(), c.hit);
            // Without a mask there is no mask point, and NaN says so; 0 would be a valid position.
            EXPECT_TRUE(std::isnan(zone->outputMaskX->doubleValue()) && std::isnan(zone->outputMaskY->doubleValue()));
        }
        // The last row of the table left a rectangle of size 0 × 0, so the placement is reset
        // before the checks that follow.
        zone->inputRZ->setDoubleValue(0);
        zone->inputX->setDoubleValue(0);
        zone->inputWidth->setDoubleValue(1);
        zone->inputHeight->setDoubleValue(1);
        // The point lies exactly on a corner, where one rounding step could decide the result, so
        // it is asked for only under the flat matrices.
        if (!deep) {
            ASSERT_TRUE(run(0.5, -0.5));
            EXPECT_EQ(zone->outputHit->doubleValue(), 1) << "the edges belong to the rectangle";
        }
        // The corners of a rectangle at the origin facing the viewer are (±w/2, ±h/2).
        zone->inputHeight->setDoubleValue(0.5);
        ASSERT_TRUE(run(0, 0));
        const std::array<double, 8> want = {-0.5, 0.25, 0.5, 0.25, -0.5, -0.25, 0.5, -0.25};
        const std::array<double, 8> got = corners();
        for (size_t i = 0; i < 8; ++i) EXPECT_NEAR(got[i], want[i], 1e-5) << i << (deep ? " perspective" : " flat");
        restore();
    }
}

TEST_F(ValueGLHotZone, AMaskGivesItsFirstChannelUnderThePointWhicheverWayItIsStored) {
    flat();
    // A 4 × 2 mask whose red channel names each pixel: 40 × column + 100 × row (rows from the bottom).
    for (bool flipped : {false, true}) {
        Ref<vxtest::PatternProvider> provider;
        setMask(vxtest::patternImage(
            [](int64_t x, int64_t y) {
                return std::array<float, 4>{float(40 * x + 100 * y) / 255, 0, 0, 1};
            },
            DyRectMake(0, 0, 4, 2), false, flipped, &provider));
        struct Case {
            double x, y;
            int red;
            double maskX, maskY;
        };
        // The mask point is (x + 0.5) × 4 and (y + 0.5) × 2 on this 1 × 1 rectangle. For (-0.2,
        // -0.3) that is (1.2, 0.4), so column 1, row 0 and red 40. The corner (0.5, 0.5) gives (4,
        // 2), one past the last pixel, and must still read column 3, row 1, red 220.
        for (const Case& c : {Case{-0.2, -0.3, 40, 1.2, 0.4}, Case{0.45, 0.499, 100 + 120, 3.8, 1.998},
                              Case{-0.5, -0.5, 0, 0, 0}, Case{0.5, 0.5, 100 + 120, 4, 2}}) {
            SCOPED_TRACE(testing::Message() << flipped << " " << c.x << ", " << c.y);
            ASSERT_TRUE(run(c.x, c.y));
            // With a mask the hit is the red value as a fraction and no longer just 0 or 1. At
            // (-0.5, -0.5) it is 0 although the point belongs to the rectangle.
            EXPECT_NEAR(zone->outputHit->doubleValue(), c.red / 255.0, 1e-9);
            EXPECT_NEAR(zone->outputMaskX->doubleValue(), c.maskX, 1e-5);
            EXPECT_NEAR(zone->outputMaskY->doubleValue(), c.maskY, 1e-5);
        }
        // Four points were read with this mask, but its provider was asked only once.
        EXPECT_EQ(provider->requests, 1) << "the mask's pixels are made once while it stays";
        ASSERT_TRUE(run(0.6, 0));
        EXPECT_EQ(zone->outputHit->doubleValue(), 0) << "outside the rectangle";
        // (0.6 + 0.5) × 4 = 4.4: the mask point is not held to the mask's width of 4, although
        // nothing is read there.
        EXPECT_NEAR(zone->outputMaskX->doubleValue(), 4.4, 1e-5) << "the mask point goes on outside";
    }
    // A new mask is read at the next hit.
    setMask(vxtest::patternImage(
        [](int64_t, int64_t) {
            return std::array<float, 4>{1, 1, 1, 1};
        },
        DyRectMake(0, 0, 2, 2)));
    ASSERT_TRUE(run(0, 0));
    EXPECT_EQ(zone->outputHit->doubleValue(), 1);
    // An infinite mask is no mask.
    setMask(vxtest::patternImage([](int64_t, int64_t) { return std::array<float, 4>{0, 0, 0, 0}; }, std::nullopt));
    ASSERT_TRUE(run(0.1, 0.1));
    // The pixels of this mask are 0, so a hit of 1 shows that they were not read and that the
    // plain rectangle decided.
    EXPECT_EQ(zone->outputHit->doubleValue(), 1);
    EXPECT_TRUE(std::isnan(zone->outputMaskX->doubleValue()));
    restore();
}

// The mask is 1 everywhere, so a hit of 0 can only come from the rectangle or the matrices.
TEST_F(ValueGLHotZone, ARectangleWithoutAreaNeverHitsItsMask) {
    flat();
    setMask(vxtest::patternImage(
        [](int64_t, int64_t) {
            return std::array<float, 4>{1, 1, 1, 1};
        },
        DyRectMake(0, 0, 8, 8)));
    for (auto [w, h] : {std::pair{0.0, 1.0}, {1.0, 0.0}, {0.0, 0.0}}) {
        zone->inputWidth->setDoubleValue(w);
        zone->inputHeight->setDoubleValue(h);
        // The point (0, 0) coincides with the rectangle's centre, the one place where a rectangle
        // without area might be taken for hit.
        ASSERT_TRUE(run(0, 0));
        EXPECT_EQ(zone->outputHit->doubleValue(), 0) << w << "x" << h;
        EXPECT_TRUE(std::isnan(zone->outputMaskX->doubleValue()) && std::isnan(zone->outputMaskY->doubleValue()));
    }
    // A singular transformation (everything squashed onto a line) hits nothing either.
    restore();
    // The 0 at index 5 of the projection drops y, so the matrix has no inverse and no point can be
    // traced back to the plane. The zone coordinates are then NaN.
    load({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    // The rectangle gets an area again, so that the matrix alone accounts for the missing hit.
    zone->inputWidth->setDoubleValue(1);
    zone->inputHeight->setDoubleValue(1);
    ASSERT_TRUE(run(0, 0));
    EXPECT_EQ(zone->outputHit->doubleValue(), 0);
    EXPECT_TRUE(std::isnan(zone->outputZoneX->doubleValue()));
    restore();
}

// A tilted sprite and a hot zone placed alike: the zone's corners are where the sprite's corners
// are drawn, and points over the sprite hit.
TEST(ValueGLHotZoneInAFrame, CornersAndHitsMatchTheDrawnRectangle) {
    VX_ASSERT_GL_AVAILABLE();
    constexpr int kW = 96, kH = 72;
    VisualScene scene(kW, kH);
    scene.add<VXClear>()->inputColor->setRGBA(0, 0, 0, 1);
    auto* sprite = scene.add<VXSprite>();
    auto* zone = scene.add<VXHotZone>();
    // Sprite and zone get each setting from the same loop, so the two cannot drift apart when a
    // number is changed.
    for (VXNumberPort* p : {sprite->inputRX, zone->inputRX}) p->setDoubleValue(-35);
    for (VXNumberPort* p : {sprite->inputRZ, zone->inputRZ}) p->setDoubleValue(15);
    for (VXNumberPort* p : {sprite->inputWidth, zone->inputWidth}) p->setDoubleValue(1.4);
    for (VXNumberPort* p : {sprite->inputHeight, zone->inputHeight}) p->setDoubleValue(0.9);
    // The runner is a patch of the scene so that it executes within the frame, where the matrices
    // are those the sprite is drawn under.
    auto* runner = scene.add<HZRunner>();
    runner->zone = zone;
    runner->points = {{0, 0}, {0.6, 0.2}, {-0.95, 0.7}, {0.95, -0.7}};
    ASSERT_TRUE(scene.render());
    EXPECT_EQ(runner->hits, (std::vector<double>{1, 1, 0, 0}));
    // Composition units: x from -1 to 1 across, y from -0.75 to 0.75 up.
    auto pixelAt = [&](double x, double y) {
        // Both axes have 48 pixels per unit: 96 / 2 across and 72 / 1.5 up. Rows count from the
        // top, so y is subtracted from the upper bound 0.75.
        return scene.pixel(int(std::floor((x + 1) / 2 * kW)), int(std::floor((0.75 - y) / 1.5 * kH)));
    };
    for (int c = 0; c < 4; ++c) {
        const double x = runner->corners[size_t(2 * c)], y = runner->corners[size_t(2 * c + 1)];
        SCOPED_TRACE(testing::Message() << "corner " << c << " at " << x << ", " << y);
        // A corner outside the view has no pixel to compare with, so the test stops before reading
        // one.
        ASSERT_TRUE(std::abs(x) < 1 && std::abs(y) < 0.75);
        // Three pixels towards the centre lies on the sprite, three pixels away off it.
        const double len = std::hypot(x, y), step = 3 * 2.0 / kW;
        EXPECT_TRUE(vxtest::near(pixelAt(x - x / len * step, y - y / len * step), {255, 255, 255, 255}, 40));
        EXPECT_TRUE(vxtest::near(pixelAt(x + x / len * step, y + y / len * step), {0, 0, 0, 255}, 40));
    }
}

TEST_F(ValueGLHotZone, MatricesMultiplyInSinglePrecisionAndIntoTheirOwnOperand) {
    double a[16], b[16], c[16];
    for (int i = 0; i < 16; ++i) {
        // Tenths and thirds have no exact binary form, so rounding to single precision changes the
        // sums and the comparison below can notice it.
        a[i] = 0.1 * (i + 1);
        b[i] = i % 5 == 0 ? 1.0 : 1.0 / 3;
    }
    VXHotZone::_MultiplyMatrices(a, b, c);
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            double sum = 0;
            for (int k = 0; k < 4; ++k) sum += a[4 * k + i] * b[4 * j + k];
            // With storage by columns this is a times b. The equality is exact on purpose: the
            // products are summed in double precision and rounded to float once at the end, and
            // rounding each product would give other last digits.
            EXPECT_EQ(c[4 * j + i], double(float(sum)));
        }
    // The result goes into the second operand. Each entry of a column needs the whole old column,
    // so writing results back too early would spoil the entries that follow.
    VXHotZone::_MultiplyMatrices(a, b, b);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(b[i], c[i]);
    // The single-precision inverse undoes a transformation to within float rounding.
    VXMatrix t;
    VXGLMakeTransformationMatrix(&t, 10, 20, 30, 0.5, -1, 2);
    double inverse[16], identity[16];
    VXHotZone::invertInSinglePrecision(t.m, inverse);
    // Multiplying by the inverse should give the identity, with ones at indexes 0, 5, 10 and 15,
    // the multiples of 5.
    VXHotZone::_MultiplyMatrices(t.m, inverse, identity);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(identity[i], i % 5 == 0 ? 1 : 0, 1e-6);
}

TEST_F(ValueGLHotZone, SavesItsInputsThroughAFile) {
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    Ref<VXHotZone> patch = GFNode::make<VXHotZone>();
    ASSERT_TRUE(root->addSubpatch(patch.get()));
    patch->inputWidth->setDoubleValue(0.25);
    patch->inputRY->setDoubleValue(15);
    patch->inputHitX->setDoubleValue(-0.5);
    Ref<VXPatch> loaded = vxtest::throughFile(root.get());
    ASSERT_TRUE(loaded && loaded->subpatches().size() == 1);
    auto* back = ksCast<VXHotZone>(loaded->subpatches()[0]);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->inputWidth->doubleValue(), 0.25);
    // The height was never set, so its default of 1 must come back beside the changed inputs.
    EXPECT_EQ(back->inputHeight->doubleValue(), 1.0);
    EXPECT_EQ(back->inputRY->doubleValue(), 15);
    EXPECT_EQ(back->inputHitX->doubleValue(), -0.5);
    EXPECT_EQ(vxtest::asXML(VXPatchToComposition(loaded.get())), vxtest::asXML(VXPatchToComposition(root.get())));
}

}  // namespace
