/*
 * Covers the kit's logging switches, preference reading and the small conversions between kit,
 * engine and compositor values. The logging switches keep their first answer for the life of the
 * process, so tests that depend on them run in a child process with its own preferences. The
 * preference tests share the standard defaults and clear them again, so that no value reaches a
 * later test. The conversion tests mostly go there and back, or look up a table of cases.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "platform/Ks/files/KsUserDefaults.h"
#include "platform/Ly/LyAnimation.h"
#include "scene/VXKMV_KitUtilities.h"
#include "tests/scene/SceneTestSupport.h"

using vxtest::SysLogCapture;

TEST(KitLog, WithoutPreferencesOnlyErrorsAreWritten) {
    // The process that started the child returns here, and only the child runs the rest. A switch
    // already read by an earlier test could not be changed in this process.
    if (vxtest::ranSceneTestInChildProcess("")) return;
    SysLogCapture log;
    VXKMV_LOG_ERR("first %d", 1);
    VXKMV_LOG_WARN("second %d", 2);
    VXKMV_LOG("third %d", 3);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[VXKMV_Kit ERROR] first 1"});
}

TEST(KitLog, IntegerPreferencesSwitchWarningsAndMessagesOn) {
    if (vxtest::ranSceneTestInChildProcess("VXKMV_KitEnableLogging=1 VXKMV_KitEnableDebugLogging=1")) return;
    SysLogCapture log;
    VXKMV_LOG_WARN("w %s", "y");
    VXKMV_LOG("d %.1f", 2.5);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"[VXKMV_Kit WARNING] w y", "[VXKMV_Kit] d 2.5"}));
}

TEST(KitLog, SwitchesAreReadOnce) {
    if (vxtest::ranSceneTestInChildProcess("")) return;
    KsUserDefaults& defaults = KsUserDefaults::standard();
    // The preference must be set before the first question is asked, since that answer is the one
    // kept.
    defaults.setValue("VXKMV_KitEnableLogging", KsValue(true));
    EXPECT_TRUE(KMVKitShouldLogWarn());
    defaults.setValue("VXKMV_KitEnableLogging", KsValue(false));
    EXPECT_TRUE(KMVKitShouldLogWarn()) << "the first answer is kept";
    defaults.removeAllValues();
}

// Needs no child process, because errors are written whatever the switches say. The macro logs and
// lets execution continue, so the check after it is reached.
TEST(KitLog, AssertionsLogOneLineAndReturn) {
    SysLogCapture log;
    VXKMV_RAISE_ASSERT("x", "%s", "bad");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[VXKMV_Kit ERROR] Assertion failure (x) - bad"});
}

TEST(KitUtilities, PreferencesReadBooleansThenIntegers) {
    KsUserDefaults& defaults = KsUserDefaults::standard();
    struct Case {
        KsValue value;
        bool fallback;
        // In the first four cases the fallback is the opposite of the expected answer, so the
        // stored value must have decided. The string "YES" is not read as true.
        bool expected;
    } cases[] = {{KsValue(true), false, true},
                 {KsValue(false), true, false},
                 {KsValue(7), false, true},
                 {KsValue(0), true, false},
                 {KsValue("YES"), false, false}};
    for (const Case& c : cases) {
        defaults.setValue("VXKMVTestSwitch", c.value);
        EXPECT_EQ(KMVKitAppPreferencesBooleanValueForKey("VXKMVTestSwitch", c.fallback), c.expected)
            << c.value.description();
    }
    defaults.removeAllValues();
    // With the key gone, the fallback is the answer.
    EXPECT_TRUE(KMVKitAppPreferencesBooleanValueForKey("VXKMVTestSwitch", true));
}

TEST(KitUtilities, MultisamplingDefault) {
    KsUserDefaults& defaults = KsUserDefaults::standard();
    defaults.removeAllValues();
    EXPECT_EQ(VXKMV_MultisamplingDefaultSampleCount(), 4);
    defaults.setValue("KemovaMultisamplingDefaultSampleCount", KsValue(8));
    EXPECT_EQ(VXKMV_MultisamplingDefaultSampleCount(), 8);
    defaults.removeAllValues();
}

// A double is stored as a float only when the float holds it exactly.
TEST(KitUtilities, FloatStorageOnlyWhenItKeepsTheValue) {
    // 16777216 is 2^24; 16777217 needs one bit more than a float's 24-bit significand and would
    // round back to it. Infinity and NaN are refused too, so a true answer also means that the
    // value is finite.
    struct Case {
        double value;
        bool isFloat;
    } cases[] = {{0.0, true},
                 {1.5, true},
                 {-3.25, true},
                 {16777216.0, true},
                 {0.1, false},
                 {1.0 / 3.0, false},
                 {16777217.0, false},
                 {1e300, false},
                 {std::numeric_limits<double>::infinity(), false},
                 {std::nan(""), false},
                 // The lowest byte of its bit pattern has bits 0, 2, 3 and 4 clear, yet it is no float.
                 {1.0000000000000022, false}};
    for (const Case& c : cases) EXPECT_EQ(VXKMV_ComponentIsFloat(c.value), c.isFloat) << c.value;
    EXPECT_TRUE(VXKMV_Vector3HasFloatComponents({1, 2.5, -4}));
    // One component that a float cannot hold exactly is enough to refuse the whole vector.
    EXPECT_FALSE(VXKMV_Vector3HasFloatComponents({1, 2.5, 0.1}));
    EXPECT_TRUE(DyPointHasFloatComponents(0.5, 8));
    EXPECT_FALSE(DyPointHasFloatComponents(0.5, 0.2));
}

TEST(KitUtilities, SemanticNamesMapBothWays) {
    const char* names[] = {"kGeometrySourceSemanticVertex", "kGeometrySourceSemanticNormal",
                           "kGeometrySourceSemanticColor", "kGeometrySourceSemanticTexcoord"};
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_STREQ(VXKMV_GeometrySemanticForMeshSourceSemantic(i), names[i]);
        EXPECT_EQ(VXKMV_GeometrySourceSemanticToMeshSourceSemantic(names[i]), i);
    }
    EXPECT_EQ(VXKMV_GeometrySemanticForMeshSourceSemantic(4), nullptr);
    // An unknown name gives 0, the same number as the vertex semantic, so the result alone cannot
    // tell the two apart.
    EXPECT_EQ(VXKMV_GeometrySourceSemanticToMeshSourceSemantic("kGeometrySourceSemanticBogus"), 0u);
}

TEST(KitUtilities, CalculationModesBecomeInterpolationModes) {
    // Pacing is dropped: "paced" becomes linear and "cubicPaced" cubic. An unknown mode falls back
    // to linear.
    const std::pair<const char*, int> cases[] = {{"linear", 0}, {"discrete", 1},   {"paced", 0},
                                                 {"cubic", 2},  {"cubicPaced", 2}, {"other", 0}};
    for (const auto& [mode, expected] : cases) EXPECT_EQ(VXKMV_InterpolationModeFromLyCalculationMode(mode), expected);
}

TEST(KitUtilities, TimingFunctionsKeepTheirControlPoints) {
    EXPECT_FALSE(VXKMV_TimingFunctionFromLyMediaTimingFunction(nullptr));
    Ref<LyMediaTimingFunction> f = LyMediaTimingFunction::functionWithControlPoints(0.25, 0.1, 0.75, 0.9);
    Ref<TVXTimingFunction> engine = VXKMV_TimingFunctionFromLyMediaTimingFunction(f.get());
    ASSERT_TRUE(engine);
    // The engine stores the two control points as four numbers in a row: x1, y1, x2, y2.
    const TVXFloat* p = TVXTimingFunctionGetControlPoints(engine.get());
    EXPECT_FLOAT_EQ(p[0], 0.25);
    EXPECT_FLOAT_EQ(p[1], 0.1);
    EXPECT_FLOAT_EQ(p[2], 0.75);
    EXPECT_FLOAT_EQ(p[3], 0.9);
    Ref<LyMediaTimingFunction> back = LyMediaTimingFunctionFromKMVTimingFunction(engine.get());
    ASSERT_TRUE(back);
    double c2[2];
    // Index 2 is the second of the two points passed in, not a third one.
    back->getControlPointAtIndex(2, c2);
    EXPECT_FLOAT_EQ(c2[0], 0.75);
    EXPECT_FLOAT_EQ(c2[1], 0.9);
}

TEST(KitUtilities, BoxesAnswerOnlyTheirOwnKind) {
    const TVXVector3 v{1, 2, 3};
    const KsValue boxed = VXKMV_ValueWithTVXVector3(v);
    TVXVector3 out{};
    ASSERT_TRUE(VXKMV_ValueGetTVXVector3(boxed, &out));
    EXPECT_TRUE(VXKMV_Vector3EqualToVector3(out, v));
    // Filled with 9 beforehand, so a failed read that wrote anything would show.
    TVXVector4 four{9, 9, 9, 9};
    EXPECT_FALSE(VXKMV_ValueGetTVXVector4(boxed, &four));
    EXPECT_EQ(four.x, 9) << "left untouched";
    TVXMatrix4x4 m = vxtest::translation(1, 2, 3);
    const LyTransform t = LyTransformFromTVXMatrix4x4(m);
    // The translation lands in the fourth row, m41 to m43.
    EXPECT_EQ(t.m41, 1);
    EXPECT_EQ(t.m43, 3);
    TVXMatrix4x4 back = LyTransformToTVXMatrix4x4(t);
    // Compares bytes, so the round trip must be exact and not merely close.
    EXPECT_EQ(std::memcmp(back.m, m.m, sizeof m.m), 0);
    // Two boxes made separately from the same vector compare equal, so equality goes by contents
    // and not by identity.
    EXPECT_TRUE(boxed == VXKMV_ValueWithTVXVector3(v));
}

// Boxed vectors interpolate component by component, as the compositor animates them; the object
// boxes of earlier values are still read.
TEST(KitUtilities, BoxedVectorsInterpolate) {
    // Halfway, each component is the mean of its ends: (0 + 2) / 2 = 1, (10 + 20) / 2 = 15 and (-4
    // + 4) / 2 = 0.
    const KsValue from = VXKMV_ValueWithTVXVector3(TVXVector3{0, 10, -4});
    const KsValue to = VXKMV_ValueWithTVXVector3(TVXVector3{2, 20, 4});
    TVXVector3 half{};
    ASSERT_TRUE(VXKMV_ValueGetTVXVector3(LyInterpolateValues(from, to, 0.5), &half));
    EXPECT_TRUE(VXKMV_Vector3EqualToVector3(half, TVXVector3{1, 15, 0}));
    const double old[3] = {7, 8, 9};
    TVXVector3 read{};
    // The getter must accept both forms: the value made by the kit function above and this box
    // object, which holds three doubles.
    ASSERT_TRUE(VXKMV_ValueGetTVXVector3(KsValue(makeRef<VXKMV_BoxedValue>(VXKMV_BoxKind::Vector3, old)), &read));
    EXPECT_TRUE(VXKMV_Vector3EqualToVector3(read, TVXVector3{7, 8, 9}));
}
