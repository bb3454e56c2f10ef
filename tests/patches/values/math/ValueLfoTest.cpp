/*
 * Checks the oscillator patch and the seeded random draw behind its random waveform by recomputing
 * each expected value independently: modular powers for the generator, closed formulas for the
 * waveforms. A rig runs the patch at a chosen time and a probe on its output reads the result, so
 * inputs have to be set before the frame is run. The later tests carry a patch through a saved
 * file, through a copied state and through the command-line renderer, where the seed decides
 * whether the same numbers come back.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "graph/GFNodeClassDescription.h"
#include "patches/values/math/VXLFO.h"
#include "patches/values/math/VXRandomDraw.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXPatchRegistry.h"
#include "tests/patches/values/time/ValueCounterTestRig.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Reference for the generator, with a 128-bit product so that no overflow trick is needed. The
// state is reduced only inside a step, so with 0 steps it comes back unchanged.
int64_t mulMod(int64_t s, int steps) {
    __int128 v = s;
    for (int i = 0; i < steps; ++i) v = v * 48271 % kVXRandomModulus;
    return static_cast<int64_t>(v);
}

// Loading builds new objects, so the oscillator has to be found again by class. Looks at direct
// subpatches only and returns null if there is none, which the caller asserts on.
VXLFO* findLFO(VXPatch* root) {
    for (VXPatch* p : root->subpatches())
        if (auto* lfo = ksCast<VXLFO>(p)) return lfo;
    return nullptr;
}

}  // namespace

TEST(ValueRandomDraw, GeneratorStepIsMultiplicationModuloTheMersennePrime) {
    // 44488 is the last state whose product, 44488 × 48271 = 2147480248, stays below the modulus,
    // and 2147483646 is the largest valid state. The others cover small and middling values.
    for (int64_t s : {1LL, 2LL, 44487LL, 44488LL, 123456789LL, 1073741823LL, 2147483646LL})
        EXPECT_EQ(VXRandomStep(s), mulMod(s, 1)) << s;
    // A new generator starts from 123456789 and steps before it returns, so the start value itself
    // is never handed out.
    VXRandomGenerator g;
    EXPECT_EQ(g.next(), mulMod(123456789, 1));
    EXPECT_EQ(g.next(), mulMod(123456789, 2));
}

TEST(ValueRandomDraw, SeededDrawsStayInRangeAndReplay) {
    // The state is x × 24855 + seed and its low four bits give the number of steps. For x = 2 and
    // seed 5 that is 49715, whose low bits are 3, and three steps give 525646778. A seed of −5
    // takes 5 steps, its magnitude, not the 11 that its two's complement bits would give. 2^40
    // takes none and is only reduced, to 512.
    struct Case {
        double x;
        int64_t seed;
        int64_t expected;
    } cases[] = {
        {1, 0, mulMod(24855, 7)},  // s = 24855, whose low four bits are 7
        {1, 0, 1555013702},
        {2, 5, 525646778},
        {3, 100, 1908776552},
        // A state of 0 after a draw without steps would leave the range; it becomes 1.
        {0, 0, 1},
        // States beyond the modulus are reduced before stepping; the step count keeps coming
        // from the state as drawn.
        {0, (1LL << 31) + 3, mulMod(4, 3)},
        {0, -5, mulMod(kVXRandomModulus - 5, 5)},
        {0, 1LL << 40, (1LL << 40) % kVXRandomModulus},
    };
    for (const Case& c : cases) EXPECT_EQ(VXRandomSeededDraw(c.x, c.seed), c.expected) << c.x << " " << c.seed;
    // No input leaves 1 ... 2^31 − 2, not even times beyond the 64-bit range or sums that wrap.
    const int64_t seeds[] = {0, -1, std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min(), 16};
    // 4e14 is finite but already too large: times 24855 it is about 9.9e18, above the signed
    // 64-bit limit of about 9.2e18.
    for (double x : {kNaN, kInf, -kInf, 1e300, -1e300, 4e14, -3.5, 123.456})
        for (int64_t seed : seeds) {
            const int64_t r = VXRandomSeededDraw(x, seed);
            EXPECT_GE(r, 1) << x << " " << seed;
            EXPECT_LT(r, kVXRandomModulus) << x << " " << seed;
        }
}

TEST(ValueLfo, WaveformsFollowTheirFormulas) {
    // Expected values are for amplitude 1 and offset 0. The waveforms are functions of x = time /
    // period + phase / 360, taken within one turn. In the last case x = −0.25 wraps to 0.75, and
    // the rising sawtooth gives 2 × 0.75 − 1 = 0.5. The square at exactly 0.5 is already in its
    // low half, and a pulse ratio of 0 is low even at time 0.
    struct Case {
        uint64_t type;
        double period, phase, ratio, time, expected;
    } cases[] = {
        {0, 2, 90, 0.25, 0, 1},  // a quarter turn of the sine: offset + amplitude
        {0, 4, 0, 0.25, 3, -1},       {1, 1, 0, 0.25, 0, 1},      {1, 1, 0, 0.25, 0.5, -1},
        {2, 1, 0, 0.25, 0.25, 1},  // triangle
        {2, 1, 0, 0.25, 0.75, -1},    {2, 1, 0, 0.25, 0.5, 0},    {2, 1, 0, 0.25, 0.125, 0.5},
        {2, 1, 0, 0.25, 0.875, -0.5}, {3, 1, 0, 0.25, 0.49, 1},    // square
        {3, 1, 0, 0.25, 0.5, -1},     {4, 2, 0, 0.25, 0.5, -0.5},  // sawtooth up
        {5, 2, 0, 0.25, 0.5, 0.5},                                 // sawtooth down
        {6, 1, 0, 0, 0, -1},                                       // pulse width
        {6, 1, 0, 1, 0.999, 1},       {6, 1, 0, 0.25, 0.2, 1},    {6, 1, 0, 0.25, 0.3, -1},
        {0, 0, 90, 0.25, 7, 1},     // period 0: only the phase moves
        {4, 1, -90, 0.25, 0, 0.5},  // f of a negative x wraps into 0 ... 1
    };
    for (const Case& c : cases) {
        ValueRig rig;
        auto* lfo = rig.add<VXLFO>();
        lfo->inputType->setIndexValue(c.type);
        lfo->inputPeriod->setDoubleValue(c.period);
        lfo->inputPhase->setDoubleValue(c.phase);
        lfo->inputPWMRatio->setDoubleValue(c.ratio);
        // Amplitude and offset differ from each other and from their defaults, so swapping or
        // ignoring one shows up: an expected 0.5 has to come out as 3 + 2 × 0.5 = 4.
        lfo->inputAmplitude->setDoubleValue(2);
        lfo->inputOffset->setDoubleValue(3);
        ValueProbe* probe = rig.probe(lfo->outputValue);
        EXPECT_EQ(rig.frame(c.time), c.time);  // the oscillator asks for every frame
        EXPECT_NEAR(probe->last(), 3 + 2 * c.expected, 1e-12) << "type " << c.type << " t " << c.time;
    }
}

TEST(ValueLfo, DefaultsSwingBetweenZeroAndOne) {
    Ref<VXPatch> patch = VXPatchRegistry::createPatchWithName("VXLFO");
    auto* lfo = ksCast<VXLFO>(patch.get());
    ASSERT_NE(lfo, nullptr);
    EXPECT_TRUE(VXPatchClassRecord::of(VXLFO::staticClass())->isSafe());
    // The index counts from 0, so 7 is the random waveform, the last one.
    EXPECT_EQ(lfo->inputType->maxIndexValue(), 7u);
    EXPECT_EQ(lfo->inputPeriod->doubleValue(), 1);
    EXPECT_EQ(lfo->inputAmplitude->doubleValue(), 0.5);
    EXPECT_EQ(lfo->inputOffset->doubleValue(), 0.5);
    EXPECT_EQ(lfo->inputPWMRatio->doubleValue(), 0.25);
    EXPECT_EQ(lfo->inputPWMRatio->maxDoubleValue(), 1);
    GFNodeClassDescription* description =
        GFNodeClassDescriptionRegistry::classDescriptionForClass(VXLFO::staticClass());
    ASSERT_NE(description, nullptr);
    std::optional<KsDictionary> period = description->attributesForInputPort("inputPeriod", std::nullopt);
    ASSERT_TRUE(period);
    EXPECT_EQ(*period->findString("name"), "Period");
    EXPECT_EQ(period->findDouble("defaultValue"), 1.0);
    EXPECT_EQ(period->findDouble("minimumValue"), 0.0);
    std::optional<KsDictionary> node = description->attributesForNodeIdentifier(std::nullopt);
    ASSERT_TRUE(node);
    EXPECT_EQ(*node->findString("name"), "LFO");
    ValueRig rig;
    ASSERT_TRUE(rig.root->addSubpatch(lfo));
    ValueProbe* probe = rig.probe(lfo->outputValue);
    // With both defaults at 0.5 the sine is lifted to 0 ... 1: 0.5 at time 0, 1 at 0.25 and 0 at
    // 0.75.
    for (double t : {0.0, 0.25, 0.5, 0.75}) {
        rig.frame(t);
        EXPECT_NEAR(probe->last(), 0.5 + 0.5 * std::sin(2 * M_PI * t), 1e-12) << t;
    }
}

TEST(ValueLfo, RandomWaveformHoldsOneSeededValuePerPeriod) {
    ValueRig rig;
    auto* lfo = rig.add<VXLFO>();
    lfo->inputType->setIndexValue(7);
    lfo->inputPeriod->setDoubleValue(2);
    lfo->inputAmplitude->setDoubleValue(1);
    lfo->inputOffset->setDoubleValue(0);
    ValueProbe* probe = rig.probe(lfo->outputValue);
    // Maps a draw r from 1 ... modulus − 1 to 2r / modulus − 1, strictly inside −1 ... 1. The
    // argument is the index of the period, not the time.
    auto expected = [&](double k) { return 2.0 * VXRandomSeededDraw(k, lfo->seed()) / kVXRandomModulus - 1; };
    // With period 2, time 4.1 lies in cycle 2. Going back to 2.2 must give the value of cycle 1
    // again, which holds only if the draw depends on the cycle and not on the order of frames.
    const double times[] = {0, 0.5, 1.9, 2, 3.5, 4.1, 2.2};
    const double cycles[] = {0, 0, 0, 1, 1, 2, 1};
    for (size_t k = 0; k < std::size(times); ++k) {
        rig.frame(times[k]);
        EXPECT_DOUBLE_EQ(probe->last(), expected(cycles[k])) << times[k];
        EXPECT_GE(probe->last(), -1);
        EXPECT_LE(probe->last(), 1);
    }
    EXPECT_NE(expected(0), expected(1));
    // Negative cycles draw from the shared generator: still within −1 ... 1, and new ones.
    lfo->inputPhase->setDoubleValue(-3600);
    // −3600 degrees is ten turns back: x = 0.25 − 10 = −9.75, in cycle −10. Time 2.5 gives −8.75,
    // in cycle −9, so a new value is due.
    rig.frame(0.5);
    const double negative = probe->last();
    EXPECT_GE(negative, -1);
    EXPECT_LE(negative, 1);
    rig.frame(2.5);
    EXPECT_NE(probe->last(), negative);
    // A time that is not finite gives no number, as the other waveforms.
    EXPECT_TRUE(std::isnan(lfo->waveform(kInf)));
}

TEST(ValueLfo, SavedSeedReplaysThroughAFileAndACopyDrawsItsOwn) {
    ValueRig rig;
    auto* lfo = rig.add<VXLFO>();
    lfo->inputType->setIndexValue(7);
    std::optional<KsDictionary> composition = VXPatchToComposition(rig.root.get());
    ASSERT_TRUE(composition);
    vxtest::TempDir dir;
    const std::string path = dir.str() + "/lfo.vxc";
    ASSERT_TRUE(VXCompositionToFile(&*composition, path));
    std::optional<KsDictionary> read = VXCompositionFromFile(path);
    ASSERT_TRUE(read);
    Ref<VXPatch> loaded = VXPatchFromComposition(&*read);
    ASSERT_TRUE(loaded);
    VXLFO* again = findLFO(loaded.get());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->seed(), lfo->seed());
    EXPECT_EQ(again->inputType->indexValue(), 7u);
    // Asks the waveform directly, without running frames, so equality rests on the restored seed
    // and settings alone.
    for (double t : {0.0, 1.0, 5.0, 17.0}) EXPECT_EQ(again->waveform(t), lfo->waveform(t)) << t;
    EXPECT_EQ(VXPatchToComposition(loaded.get()), composition);  // save → load → save unchanged

    std::optional<KsDictionary> state = lfo->state();
    ASSERT_TRUE(state);
    // The flag marks the state as a copy. All other settings are applied, but the receiver keeps
    // the seed it was made with, so two copies do not move in step.
    state->set("copy", KsValue(true));
    Ref<VXLFO> pasted = GFNode::make<VXLFO>();
    const int64_t own = pasted->seed();
    EXPECT_TRUE(pasted->setState(*state));
    EXPECT_EQ(pasted->seed(), own);
    EXPECT_NE(pasted->seed(), lfo->seed());
    // A seed of another kind than a number is not taken.
    state->remove("copy");
    // With the flag gone a numeric seed would be taken, so only the string type can be what keeps
    // the old one. The call still succeeds.
    state->set("randomSeed", KsValue("12"));
    EXPECT_TRUE(pasted->setState(*state));
    EXPECT_EQ(pasted->seed(), own);
}

namespace {

// An oscillator, a random patch with a saved seed and a counter, published through the root.
const char* const kWriteTimed = R"PY(
import plistlib, sys
nodes = [
    {"class": "VXLFO", "key": "lfo", "state": {"ivarInputPortStates": {
        "inputType": {"value": 4}, "inputPeriod": {"value": 2.0},
        "inputAmplitude": {"value": 1.0}, "inputOffset": {"value": 0.0}}}},
    {"class": "VXRandom", "key": "random",
     "state": {"variability": 0.0, "usePerlinNoise": False, "randomSeed": 12345}},
    {"class": "VXCounter", "key": "counter", "state": {}},
]
published = [{"key": "wave", "node": "lfo", "port": "outputValue"},
             {"key": "random", "node": "random", "port": "outputValue"},
             {"key": "count", "node": "counter", "port": "outputCount"}]
composition = {"rootPatch": {"class": "VXPatch", "state": {"nodes": nodes, "publishedOutputPorts": published}},
               "frameworkVersion": "0.1.0"}
with open(sys.argv[1] + "/timed.vxc", "wb") as f:
    plistlib.dump(composition, f, fmt=plistlib.FMT_BINARY)
)PY";

// As vexilo-render prints numbers: the shortest text that reads back as the same double.
std::string number(double v) {
    // The shortest form of a double takes at most 24 characters, so 64 is ample. to_chars writes
    // no terminator, hence the string is built from the range.
    char text[64];
    auto [end, ec] = std::to_chars(text, text + sizeof text, v);
    return ec == std::errc() ? std::string(text, end) : std::string();
}

}  // namespace

TEST(ValueLfo, ACompositionWrittenByPlistlibRendersTheSameNumbers) {
    vxtest::TempDir dir;
    vxtest::writeFile(dir.str() + "/write.py", kWriteTimed);
    ASSERT_EQ(vxtest::runCommand("python3 " + dir.str() + "/write.py " + dir.str()), 0);
    std::string out;
    const std::string tool = std::string(VX_TEST_BINARY_DIR) + "/tools/vexilo-render";
    ASSERT_EQ(vxtest::runCommand(tool + " --json --times 0:1:0.5 " + dir.str() + "/timed.vxc", &out), 0);
    std::string expected = "{\"file\": \"" + dir.str() + "/timed.vxc\", \"frames\": [";
    // Rising sawtooth of period 2, amplitude 1 and offset 0: at time 0.5, x = 0.25 and the value
    // is 2 × 0.25 − 1 = −0.5.
    const double waves[] = {-1, -0.5, 0};
    for (int k = 0; k < 3; ++k) {
        const double t = 0.5 * k;
        // 12345 must match the randomSeed in the script. Here the draw takes the time itself and
        // is scaled to 0 ... 1.
        const double random = static_cast<double>(VXRandomSeededDraw(t, 12345)) / kVXRandomModulus;
        // The comparison is on the exact text, so spacing and the alphabetical order of the output
        // keys matter. The counter has nothing connected to it and stays at 0.
        expected += std::string(k ? ", " : "") + "{\"outputs\": {\"count\": 0, \"random\": " + number(random) +
                    ", \"wave\": " + number(waves[k]) + "}, \"time\": " + number(t) + "}";
    }
    EXPECT_EQ(out, expected + "]}\n");
}
