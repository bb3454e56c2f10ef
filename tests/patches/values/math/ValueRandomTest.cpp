/*
 * Checks the noise table and the two patches that yield pseudo-random numbers, noise over
 * coordinates and random values over time. Nothing is compared with recorded numbers: the expected
 * values are worked out from the patch's own seed through the same draw function or lattice, so
 * the tests hold for whatever seed a new patch gets. The patch tests place the patch in a rig,
 * attach a probe to its output and run frames, after which the probe holds the last value. For
 * replay, the patch is saved and loaded into a second rig, and both rigs then run the same frames.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "patches/values/math/VXNoise.h"
#include "patches/values/math/VXRandom.h"
#include "patches/values/math/VXRandomDraw.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXPatchRegistry.h"
#include "tests/patches/values/time/ValueCounterTestRig.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Rounds a value to single precision and back, so that an expected value can be compared exactly
// with an output that has only float precision.
double single(double v) { return static_cast<double>(static_cast<float>(v)); }
// Turns an integer draw into its share of the modulus; the division is done in double precision,
// not as an integer division.
double fraction(int64_t r) { return static_cast<double>(r) / kVXRandomModulus; }

// Saves the tree, loads it and returns the first direct subpatch of the wanted type. The returned
// pointer belongs to the tree in `holder`, which must outlive its use. A failed step is reported
// and gives null, so callers check before going on.
template <class T>
T* reloaded(VXPatch* root, Ref<VXPatch>& holder) {
    std::optional<KsDictionary> composition = VXPatchToComposition(root);
    EXPECT_TRUE(composition);
    if (!composition) return nullptr;
    // The folder has to exist until the file has been read back, so it lives as long as the
    // function.
    vxtest::TempDir dir;
    const std::string path = dir.str() + "/random.vxc";
    EXPECT_TRUE(VXCompositionToFile(&*composition, path));
    std::optional<KsDictionary> read = VXCompositionFromFile(path);
    EXPECT_TRUE(read);
    if (!read) return nullptr;
    holder = VXPatchFromComposition(&*read);
    EXPECT_TRUE(holder);
    if (!holder) return nullptr;
    EXPECT_EQ(VXPatchToComposition(holder.get()), composition);  // save → load → save unchanged
    for (VXPatch* p : holder->subpatches())
        if (auto* t = ksCast<T>(p)) return t;
    return nullptr;
}

}  // namespace

// Seeds of zero, either sign and beyond 32 bits are tried, since the tables are filled from the
// seed.
TEST(ValueLatticeNoise, TablesHoldTheSeededValuesAndNoiseBlendsThem) {
    for (int64_t seed : {0LL, 7LL, -123456789LL, 4000000000LL}) {
        VXLatticeNoise n(seed);
        // The lattice of one dimension visits every table value once: the permutation only
        // reorders the seeded values.
        std::vector<double> seen, expected;
        for (int64_t k = 0; k < 256; ++k) {
            seen.push_back(n.lattice1(k));
            // The remainder 0 to 511 is moved to -256 to 255 and divided by 256. The extremes are
            // therefore -1 and 255/256 = 0.99609375, the limits tested below.
            expected.push_back(static_cast<double>((VXRandomSeededDraw(static_cast<double>(k), seed) % 512) - 256) /
                               256);
        }
        // Both lists are sorted because the permutation is not known here; only the set of values,
        // with its duplicates, has to agree.
        std::sort(seen.begin(), seen.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(seen, expected) << seed;
        for (double g : seen) {
            EXPECT_GE(g, -1);
            EXPECT_LE(g, 0.99609375);
        }
        // Integer points give the lattice value, halfway points the mean (the easing of ½ is ½);
        // coordinates of any sign wrap around the 256 cells.
        for (int64_t i : {0LL, 1LL, 17LL, 255LL, -1LL, -300LL}) {
            EXPECT_EQ(n.noise1(static_cast<double>(i)), n.lattice1(i)) << i;
            EXPECT_EQ(n.lattice1(i), n.lattice1(i + 256)) << i;
            // Index -1 is the same cell as 255, and -300 the same as 212. Halfway results go
            // through the easing and blending arithmetic, so they are compared within a few units
            // in the last place, while integer points must match exactly.
            EXPECT_DOUBLE_EQ(n.noise1(static_cast<double>(i) + 0.5), (n.lattice1(i) + n.lattice1(i + 1)) / 2) << i;
            EXPECT_EQ(n.noise2(static_cast<double>(i), 3), n.lattice2(i, 3)) << i;
            EXPECT_EQ(n.noise3(static_cast<double>(i), -2, 5), n.lattice3(i, -2, 5)) << i;
            EXPECT_DOUBLE_EQ(n.noise2(static_cast<double>(i), 3.5), (n.lattice2(i, 3) + n.lattice2(i, 4)) / 2) << i;
        }
    }
}

// One bad coordinate is enough to make the result NaN, in whichever position it stands.
TEST(ValueLatticeNoise, CoordinatesThatAreNotFiniteGiveNaNAndHugeOnesStayInRange) {
    VXLatticeNoise n(42);
    for (double bad : {kNaN, kInf, -kInf}) {
        EXPECT_TRUE(std::isnan(n.noise1(bad)));
        EXPECT_TRUE(std::isnan(n.noise2(0.5, bad)));
        EXPECT_TRUE(std::isnan(n.noise3(bad, 1, 2)));
    }
    // The first two are the largest doubles below 2^63 in magnitude, where a neighbouring cell
    // index comes close to the limit of a 64-bit integer, and 1e300 does not fit such an integer
    // at all. At these sizes no particular cell is expected, just a value from -1 to 1.
    for (double big : {9223372036854774784.0, -9223372036854774784.0, 1e300, -1e300, 4.5e18}) {
        for (double v : {n.noise1(big), n.noise2(big, big), n.noise3(big, -big, big)}) {
            EXPECT_GE(v, -1) << big;
            EXPECT_LE(v, 1) << big;
        }
    }
}

// The count is held between 1 and 3, so 0 gives one input and 5 gives three. The cases run in
// order on one patch, which makes the last one a test of shrinking from three inputs to one.
TEST(ValueNoise, DimensionsMakeOneInputPerCoordinate) {
    struct Case {
        uint64_t asked;
        std::vector<std::string> keys;
    } cases[] = {
        {0, {"inputX"}},
        {1, {"inputX"}},
        {2, {"inputX", "inputY"}},
        {3, {"inputX", "inputY", "inputZ"}},
        {5, {"inputX", "inputY", "inputZ"}},
        {1, {"inputX"}},
    };
    Ref<VXPatch> patch = VXPatchRegistry::createPatchWithName("VXNoise");
    auto* noise = ksCast<VXNoise>(patch.get());
    ASSERT_NE(noise, nullptr);
    EXPECT_EQ(noise->dimensions(), 2u);
    for (const Case& c : cases) {
        noise->setValueForStateKey(KsValue(c.asked, KsNumberType::UInt64), "dimensions");
        std::vector<std::string> keys;
        for (VXNumberPort* p : noise->coordinateInputs()) keys.push_back(p->key().value_or(""));
        EXPECT_EQ(keys, c.keys) << c.asked;
        EXPECT_EQ(noise->customInputPorts().size(), c.keys.size()) << c.asked;
    }
    // Names of the coordinate inputs come from the class's attribute file, as plain text.
    noise->setDimensions(3);
    std::optional<KsDictionary> z = noise->coordinateInputs()[2]->attributes();
    ASSERT_TRUE(z);
    ASSERT_TRUE(z->findString("name"));
    EXPECT_EQ(*z->findString("name"), "Z");
}

TEST(ValueNoise, OutputsTheMappedNoiseOfItsInputsAndReplaysAfterAFile) {
    ValueRig rig;
    auto* noise = rig.add<VXNoise>();
    // The dimensions are set before the coordinates, because a new patch has two and the third
    // input does not exist until then.
    noise->setDimensions(3);
    noise->coordinateInputs()[0]->setDoubleValue(4);
    noise->coordinateInputs()[1]->setDoubleValue(-7);
    noise->coordinateInputs()[2]->setDoubleValue(2);
    ValueRig other;
    VXNoise* again = reloaded<VXNoise>(rig.root.get(), other.root);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->seed(), noise->seed());
    ASSERT_EQ(again->dimensions(), 3u);
    EXPECT_EQ(again->coordinateInputs()[1]->doubleValue(), -7);

    ValueProbe* probe = rig.probe(noise->outputValue);
    ValueProbe* otherProbe = other.probe(again->outputValue);
    rig.frame(0);
    other.frame(0);
    // Noise from -1 to 1 is mapped onto 0 to 1 by halving and adding 0.5, so -1 becomes 0. At
    // whole coordinates the noise is the lattice value itself, which allows an exact comparison
    // after rounding to float.
    EXPECT_EQ(probe->last(), single(0.5 * noise->lattice().lattice3(4, -7, 2) + 0.5));
    EXPECT_EQ(otherProbe->last(), probe->last());
    noise->coordinateInputs()[0]->setDoubleValue(4.5);
    again->coordinateInputs()[0]->setDoubleValue(4.5);
    rig.frame(1);
    other.frame(1);
    // Moving x from 4 to 4.5 puts it halfway between two lattice points, so the mean of their
    // outputs is expected. Both ends are rounded to float before averaging, hence the small
    // tolerance.
    const double a = single(0.5 * noise->lattice().lattice3(4, -7, 2) + 0.5);
    const double b = single(0.5 * noise->lattice().lattice3(5, -7, 2) + 0.5);
    EXPECT_NEAR(probe->last(), (a + b) / 2, 1e-7);
    EXPECT_EQ(probe->last(), single(probe->last()));
    EXPECT_EQ(otherProbe->last(), probe->last());
}

TEST(ValueRandom, FreshValuesEachFrameFromTheSeededDraw) {
    ValueRig rig;
    auto* random = rig.add<VXRandom>();
    // With no variability each frame takes a new draw, determined by the frame time and the seed.
    random->setValueForStateKey(KsValue(0.0), "variability");
    random->inputMin->setDoubleValue(-2);
    random->inputMax->setDoubleValue(6);
    ValueProbe* probe = rig.probe(random->outputValue);
    for (double t : {0.0, 0.016, 1.5, 100.0}) {
        EXPECT_EQ(rig.frame(t), t);  // time-dependent: every frame
        // The limits -2 and 6 span 8, so a draw at a quarter of the modulus would give -2 + 8 ×
        // 0.25 = 0.
        EXPECT_DOUBLE_EQ(probe->last(), -2 + 8 * fraction(VXRandomSeededDraw(t, random->seed()))) << t;
    }
    // With equal limits the span is zero, and whatever is drawn the output must be that limit.
    random->inputMin->setDoubleValue(4);
    random->inputMax->setDoubleValue(4);
    rig.frame(101);
    EXPECT_EQ(probe->last(), 4);
}

TEST(ValueRandom, RandomWalkGlidesBetweenSamplesOnTheGridOfItsStep) {
    ValueRig rig;
    auto* random = rig.add<VXRandom>();
    // The variability is the spacing of the samples in seconds, here 0.5. Time 0.25 lies midway
    // between the samples at 0 and 0.5, and 1.75 midway between those at 1.5 and 2.
    random->setValueForStateKey(KsValue(0.5), "variability");
    random->setValueForStateKey(KsValue(false), "usePerlinNoise");
    ValueProbe* probe = rig.probe(random->outputValue);
    auto sample = [&](double t) { return fraction(VXRandomSeededDraw(t, random->seed())); };
    // The times jump from 0.5 to 1.75 on purpose: the result has to follow from the time alone,
    // with no need for a frame at each sample in between.
    struct Step {
        double t, expected;
    } steps[] = {
        {0, sample(0)},
        {0.25, (sample(0) + sample(0.5)) / 2},
        {0.5, sample(0.5)},
        {1.75, (sample(1.5) + sample(2)) / 2},
    };
    for (const Step& s : steps) {
        rig.frame(s.t);
        EXPECT_DOUBLE_EQ(probe->last(), s.expected) << s.t;
    }
}

TEST(ValueRandom, NoiseModeStaysInRangeAndTheVariabilityIsValidated) {
    ValueRig rig;
    auto* random = rig.add<VXRandom>();
    // A new patch starts with variability 0.5 and noise turned on, so the frames below run in
    // noise mode without further settings.
    EXPECT_EQ(random->variability(), 0.5);
    EXPECT_TRUE(random->usesPerlinNoise());
    random->inputMin->setDoubleValue(10);
    random->inputMax->setDoubleValue(20);
    ValueProbe* probe = rig.probe(random->outputValue);
    std::vector<double> values;
    for (double t = 0; t < 5; t += 0.37) {
        rig.frame(t);
        EXPECT_GE(probe->last(), 10) << t;
        EXPECT_LE(probe->last(), 20) << t;
        values.push_back(probe->last());
    }
    // Looks for two neighbouring values that differ; an output stuck at one number would pass the
    // range checks but fail here.
    EXPECT_NE(std::adjacent_find(values.begin(), values.end(), std::not_equal_to<>()), values.end());

    // Numbers outside 0 to 1, a string and an empty value are ignored, and the earlier 0.5 stays.
    // The upper limit 1 itself is accepted.
    for (const KsValue& refused : {KsValue(1.5), KsValue(-0.1), KsValue("0.3"), KsValue()}) {
        random->setValueForStateKey(refused, "variability");
        EXPECT_EQ(random->variability(), 0.5) << refused.description();
    }
    random->setValueForStateKey(KsValue(1.0), "variability");
    EXPECT_EQ(random->variability(), 1.0);
}

TEST(ValueRandom, SameSeedAndSettingsReplayAfterAFileAndACopyDrawsItsOwn) {
    ValueRig rig;
    auto* random = rig.add<VXRandom>();
    random->setValueForStateKey(KsValue(0.25), "variability");
    random->setValueForStateKey(KsValue(false), "usePerlinNoise");
    ValueRig other;
    VXRandom* again = reloaded<VXRandom>(rig.root.get(), other.root);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->seed(), random->seed());
    EXPECT_EQ(again->variability(), 0.25);
    EXPECT_FALSE(again->usesPerlinNoise());
    ValueProbe* probe = rig.probe(random->outputValue);
    ValueProbe* otherProbe = other.probe(again->outputValue);
    // The times are uneven and mostly fall between samples 0.25 apart, so agreement needs the same
    // seed, spacing and mode in both patches.
    for (double t : {0.0, 0.3, 1.1, 2.9}) {
        rig.frame(t);
        other.frame(t);
        EXPECT_EQ(otherProbe->last(), probe->last()) << t;
    }

    std::optional<KsDictionary> state = random->state();
    ASSERT_TRUE(state);
    // The mark tells the receiving patch that this state comes from a copy: it keeps the seed it
    // was created with but takes over the other settings, such as the variability 0.25.
    state->set("copy", KsValue(true));
    Ref<VXRandom> pasted = GFNode::make<VXRandom>();
    // The seed is read before the state is applied, since afterwards a replaced seed could no
    // longer be noticed.
    const int64_t own = pasted->seed();
    EXPECT_TRUE(pasted->setState(*state));
    EXPECT_EQ(pasted->seed(), own);
    EXPECT_NE(pasted->seed(), random->seed());
    EXPECT_EQ(pasted->variability(), 0.25);
}
