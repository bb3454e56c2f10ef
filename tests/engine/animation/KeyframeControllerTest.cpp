/*
 * Builds keyframe tracks, evaluates them between, on and outside their keys, and compares the
 * results with values worked out by hand. A pair of templates does most of the work: one fills a
 * controller from lists of times and values, the other evaluates it into a variable that is
 * preset, which matters for additive results. Later tests turn a controller into a property list
 * and read it back, then feed the reader older layouts and damaged lists. A refused list still
 * yields a controller, so those tests look at the error and the key count, not at whether an
 * object came back.
 */
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/animation/TVXKeyframeController.h"
#include "engine/core/TVXColor.h"
#include "engine/math/TVXMatrix4x4.h"
#include "engine/math/TVXQuaternion.h"
#include "platform/Rf/RfMutableData.h"
#include "tests/engine/EngineTestSupport.h"

using vxtest::EngineLog;

namespace keyframe_test {

// A linear track of the values at the times.
template <class T>
Ref<TVXKeyframeController> track(TVXBaseType type, std::vector<TVXFloat> times, std::vector<T> values,
                                 bool modes = false, bool timing = false, bool tcb = false, bool tangents = false) {
    // The four flags choose which optional channels the controller gets: interpolation modes,
    // timing functions, tension-type values and tangents. The number of times fixes the capacity,
    // so values needs at least as many entries.
    Ref<TVXKeyframeController> c =
        TVXKeyframeControllerCreateWithCapacity(int64_t(times.size()), type, modes, timing, tcb, tangents);
    for (size_t i = 0; i < times.size(); ++i)
        EXPECT_TRUE(TVXKeyframeControllerSetKeyframeAtIndex(c.get(), int64_t(i), &values[i], 0, nullptr, nullptr,
                                                            nullptr, times[i], 0, 0, 0));
    return c;
}

// The output starts as initial, which an additive evaluation adds to and a plain one overwrites. A
// failed evaluation is recorded but does not stop the test, and initial is then returned.
template <class T>
T evaluate(TVXKeyframeController* c, TVXFloat time, T initial = T{}, bool additive = false) {
    T out = initial;
    EXPECT_TRUE(TVXKeyframeControllerEvaluateAtTime(c, additive, &out, time)) << "at " << time;
    return out;
}

KsValue propertyList(TVXKeyframeController* c) { return TVXCopyPropertyList(c, nullptr, nullptr, nullptr); }

}  // namespace keyframe_test
using namespace keyframe_test;

TEST(KeyframeControllers, EveryValueTypeEvaluatesAsTabled) {
    struct TypeCase {
        const char* name;
        std::function<void()> check;
    };
    // Each check is a function, so it runs inside the loop below, where the trace attaches the
    // name of the case to a failure.
    const TypeCase cases[] = {
        {"float",
         [] {
             // Time 0.5 is a quarter of the way from 0 to 2, so the value is 1 + 4 * 0.25 = 2.
             EXPECT_FLOAT_EQ(evaluate<float>(track<float>(kTVXBaseTypeFloat, {0, 2}, {1, 5}).get(), 0.5), 2);
         }},
        {"int truncates",
         [] {
             // A quarter of 7 is 1.75, which is cut to 1; rounding would have given 2.
             EXPECT_EQ(evaluate<int32_t>(track<int32_t>(kTVXBaseTypeInt, {0, 2}, {0, 7}).get(), 0.5), 1);
         }},
        {"bool takes the later key only at its time",
         [] {
             // Kept as bytes because the helper takes the address of each element, which a vector
             // of bool does not offer.
             auto c = track<uint8_t>(kTVXBaseTypeBool, {0, 2}, {0, 1});
             EXPECT_EQ(evaluate<uint8_t>(c.get(), 1.9), 0);
             EXPECT_EQ(evaluate<uint8_t>(c.get(), 2), 1);
         }},
        {"char",
         [] {
             // Halfway between 3 and 9 a blend would give 6. The first key's value is held
             // instead, as for bool.
             EXPECT_EQ(evaluate<uint8_t>(track<uint8_t>(kTVXBaseTypeChar, {0, 2}, {3, 9}).get(), 1), 3);
         }},
        {"unsigned char",
         [] {
             EXPECT_EQ(evaluate<uint8_t>(track<uint8_t>(kTVXBaseTypeUInt8, {0, 2}, {200, 9}).get(), 1), 200);
         }},
        {"double",
         [] {
             EXPECT_DOUBLE_EQ(evaluate<double>(track<double>(kTVXBaseTypeDouble, {0, 2}, {-1, 3}).get(), 0.5), 0);
         }},
        {"engine scalar",
         [] {
             // The first key is not at zero: (2.5 - 1) / (3 - 1) = 0.75, and 10 + 10 * 0.75 =
             // 17.5.
             EXPECT_DOUBLE_EQ(evaluate<double>(track<double>(kTVXBaseTypeTVXFloat, {1, 3}, {10, 20}).get(), 2.5), 17.5);
         }},
        {"vector3",
         [] {
             auto v = evaluate<TVXVector3>(track<TVXVector3>(kTVXBaseTypeVector3, {0, 1}, {{0, 0, 0}, {2, 4, 8}}).get(),
                                           0.25);
             EXPECT_DOUBLE_EQ(v.x, 0.5);
             EXPECT_DOUBLE_EQ(v.z, 2);
         }},
        {"vector4 component-wise (no semantic in a controller)",
         [] {
             // Blended along the arc, as a quaternion would be, both components would be about
             // 0.707. The plain 0.5 shows that the controller passes on no semantic.
             auto v = evaluate<TVXVector4>(
                 track<TVXVector4>(kTVXBaseTypeVector4, {0, 1}, {{1, 0, 0, 0}, {0, 1, 0, 0}}).get(), 0.5);
             EXPECT_DOUBLE_EQ(v.x, 0.5);
             EXPECT_DOUBLE_EQ(v.y, 0.5);
         }},
        {"colour",
         [] {
             auto c = evaluate<TVXColor4>(
                 track<TVXColor4>(kTVXBaseTypeColor4, {0, 1}, {{0, 0, 0, 1}, {1, 0.5f, 0, 1}}).get(), 0.5);
             EXPECT_FLOAT_EQ(c.r, 0.5f);
             EXPECT_FLOAT_EQ(c.g, 0.25f);
         }},
        {"matrix interpolates its translation",
         [] {
             TVXMatrix4x4 a, b;
             TVXMatrix4x4MakeIdentity(&a);
             TVXMatrix4x4MakeIdentity(&b);
             b.m[12] = 4;
             // A quarter of the translation of 4 is 1, while the diagonal stays at 1 because both
             // matrices have the same rotation and scale.
             auto m = evaluate<TVXMatrix4x4>(track<TVXMatrix4x4>(kTVXBaseTypeMatrix4x4, {0, 1}, {a, b}).get(), 0.25);
             EXPECT_NEAR(m.m[12], 1, 1e-9);
             EXPECT_NEAR(m.m[0], 1, 1e-9);
         }},
    };
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.check();
    }
    // For these types the lookup returns null and logs the type number. Callers have to check the
    // function pointer before they call it.
    for (TVXBaseType none : {kTVXBaseTypePointer, kTVXBaseTypeVector2, kTVXBaseTypeMatrix3x3, kTVXBaseTypeShort,
                             kTVXBaseTypeHalf, kTVXBaseTypeUShort}) {
        EngineLog log;
        EXPECT_EQ(TVXKeyFrameInterpolatorForType(none, kTVXTypeSemanticValue), nullptr);
        EXPECT_GT(log.countContaining("no interpolator for type : " + std::to_string(int(none))), 0u);
    }
}

TEST(KeyframeControllers, SemanticInterpolatorsAndAdditiveCombination) {
    // Quaternions blend spherically: halfway between identity and a half turn about z is a quarter turn.
    TVXQuaternion a = {0, 0, 0, 1}, b = {0, 0, 1, 0}, q{};
    TVXKeyFrameInterpolatorForType(kTVXBaseTypeVector4, kTVXTypeSemanticQuaternion)(&a, &b, 0, nullptr, nullptr, false,
                                                                                    &q, 0.5);
    // A quarter turn has a half angle of 45 degrees, whose sine and cosine are both the square
    // root of 0.5. They land in z and w.
    EXPECT_NEAR(q.z, std::sqrt(0.5), 1e-9);
    EXPECT_NEAR(q.w, std::sqrt(0.5), 1e-9);
    // An axis-angle from a zero axis takes the other's axis with angle 0.
    TVXVector4 from = {0, 0, 0, 5}, to = {0, 1, 0, 2}, out{};
    TVXKeyFrameInterpolatorForType(kTVXBaseTypeVector4, kTVXTypeSemanticAxisAngle)(&from, &to, 0, nullptr, nullptr,
                                                                                   false, &out, 0.5);
    // The 5 stored with the zero axis is ignored: the angle goes from 0 to 2 and is 1 halfway. Had
    // the 5 counted, the result would be 3.5.
    EXPECT_DOUBLE_EQ(out.y, 1);
    EXPECT_DOUBLE_EQ(out.w, 1);
    // Additive results accumulate onto the output; matrices compose.
    auto c = track<float>(kTVXBaseTypeFloat, {0, 1}, {0, 10});
    // The track gives 5 at its middle, which is added to the 100 already in the output.
    EXPECT_FLOAT_EQ(evaluate<float>(c.get(), 0.5, 100.0f, true), 105);
    TVXMatrix4x4 base, key;
    TVXMatrix4x4MakeIdentity(&base);
    base.m[13] = 2;
    TVXMatrix4x4MakeIdentity(&key);
    key.m[12] = 3;
    auto m = track<TVXMatrix4x4>(kTVXBaseTypeMatrix4x4, {0}, {key});
    // The key moves along x and the preset output along y. Both translations survive, so the
    // matrices were multiplied; adding them element by element would also have doubled the
    // diagonal.
    TVXMatrix4x4 composed = evaluate<TVXMatrix4x4>(m.get(), 0, base, true);
    EXPECT_DOUBLE_EQ(composed.m[12], 3);
    EXPECT_DOUBLE_EQ(composed.m[13], 2);
    // Without key values the interpolator reports failure instead of reading through the null
    // pointers.
    EXPECT_FALSE(TVXKeyFrameInterpolatorForType(kTVXBaseTypeFloat, kTVXTypeSemanticValue)(nullptr, nullptr, 0, nullptr,
                                                                                          nullptr, false, &out, 0));
}

TEST(KeyframeControllers, SearchModesEasingAndOddKeys) {
    // The values rise by 10 per unit of time over both segments, so a linear result is always ten
    // times the time.
    auto c = track<float>(kTVXBaseTypeFloat, {0, 1, 3}, {0, 10, 30}, true, true);
    EXPECT_FLOAT_EQ(evaluate<float>(c.get(), 1), 10) << "a key's own time gives its value";
    // The tolerance is wider than elsewhere because the value passes through a stored timing curve
    // instead of the bare fraction.
    EXPECT_NEAR(evaluate<float>(c.get(), 2), 20, 0.02) << "keys without easing store a near-linear curve";
    EXPECT_FLOAT_EQ(evaluate<float>(c.get(), 9), 30) << "after the last key, its value";
    // The two ends behave differently: past the last key the value is held, while before the first
    // one the opening slope is continued, here to -1 * 10.
    EXPECT_FLOAT_EQ(evaluate<float>(c.get(), -1), -10) << "before the first, the first segment extrapolates";
    // Constant segments hold the first key's value up to the next key.
    uint8_t constant = kTVXInterpolationModeConstant;
    // Writes the mode byte straight into the channel. Index 0 stands for the segment that begins
    // at key 0, so the segment from 1 to 3 stays linear.
    std::memcpy(TVXSourceAccessorGetMutableValuePtrAtIndex(c->interpolationModes->accessor, 0), &constant, 1);
    EXPECT_FLOAT_EQ(evaluate<float>(c.get(), 0.99), 0);
    EXPECT_FLOAT_EQ(evaluate<float>(c.get(), 1), 10);
    // The last key uses the last segment's mode (linear here).
    EXPECT_FLOAT_EQ(evaluate<float>(c.get(), 3), 30);
    // Per-key easing.
    Ref<TVXTimingFunction> easeIn = TVXTimingFunctionCreateWithControlPoints(0.42, 0, 1, 1);
    float ten = 10;
    // Writes key 1 again with the same time and value, so the easing is the one thing that
    // changes. It governs the segment that starts at this key.
    TVXKeyframeControllerSetKeyframeAtIndex(c.get(), 1, &ten, 0, easeIn.get(), nullptr, nullptr, 1, 0, 0, 0);
    // Time 2 is the middle of the segment, where the linear track gives 20. An ease-in has covered
    // less than half of the way by then.
    EXPECT_LT(evaluate<float>(c.get(), 2), 18) << "the eased segment lags behind the linear one";

    // Hermite segments use the tangents (zero tangents here); constant writes nothing else.
    auto h = track<float>(kTVXBaseTypeFloat, {0, 1}, {0, 1}, false, false, false, true);
    // The track was made without a modes channel, so the default mode decides for its segment.
    TVXKeyframeControllerSetDefaultInterpolationMode(h.get(), kTVXInterpolationModeHermite);
    // With zero tangents the Hermite form is 3t² - 2t³, which at 0.25 gives 0.1875 - 0.03125 =
    // 0.15625.
    EXPECT_FLOAT_EQ(evaluate<float>(h.get(), 0.25), 0.15625f);

    // A single key with a modes channel of no entries uses the default mode.
    auto single = track<float>(kTVXBaseTypeFloat, {2}, {7}, true);
    // Modes belong to segments, so there is one fewer than there are keys and a single key has
    // none. Evaluation must not read entry 0 here.
    EXPECT_EQ(TVXSourceAccessorGetCount(single->interpolationModes->accessor), 0);
    for (TVXFloat t : {-1.0, 2.0, 5.0}) EXPECT_FLOAT_EQ(evaluate<float>(single.get(), t), 7);

    // Keys at one time give the later key, not 0/0.
    auto equal = track<float>(kTVXBaseTypeFloat, {0, 1, 1}, {0, 5, 10});
    const float at = evaluate<float>(equal.get(), 1);
    EXPECT_FALSE(std::isnan(at));
    EXPECT_FLOAT_EQ(at, 10);

    EngineLog log;
    // The capacity of 3 is fixed at creation: index 3 is refused and logged, and the controller
    // does not grow.
    EXPECT_FALSE(TVXKeyframeControllerSetKeyframeAtIndex(c.get(), 3, &ten, 0, nullptr, nullptr, nullptr, 4, 0, 0, 0));
    EXPECT_GT(log.countContaining("TVXKeyframeControllerRef - index out of bounds"), 0u);
    Ref<TVXKeyframeController> empty = TVXKeyframeControllerCreate();
    float out = 3;
    EXPECT_FALSE(TVXKeyframeControllerEvaluateAtTime(empty.get(), false, &out, 0));
    EXPECT_EQ(out, 3) << "a failed evaluation leaves the output";
    // Still the time of the last accepted key; the refused one at time 4 did not extend it.
    EXPECT_EQ(TVXKeyframeControllerGetDuration(c.get()), 3);
    EXPECT_EQ(TVXKeyframeControllerGetKeyframeType(c.get()), kTVXBaseTypeFloat);
}

TEST(KeyframeControllers, PacedKeyTimes) {
    struct PacedCase {
        std::vector<float> values;
        std::vector<double> times;
    };
    // Paced times follow the distance covered so far, divided by the total. For 0, -2, 2, 3 the
    // steps are 2, 4 and 1, in all 7, which gives 2/7, 6/7 and 1. Where nothing moves the total is
    // 0, and the keys are spread evenly instead of dividing by it.
    const PacedCase cases[] = {
        {{0, 1, 3}, {0, 1.0 / 3, 1}}, {{4, 4, 4}, {0, 0.5, 1}}, {{0, -2, 2, 3}, {0, 2.0 / 7, 6.0 / 7, 1}}};
    for (const PacedCase& c : cases) {
        std::vector<TVXFloat> times(c.values.size());
        // The times start out as 0, 5, 10 and so on, well away from the expected ones, so a call
        // that did nothing would fail.
        for (size_t i = 0; i < times.size(); ++i) times[i] = TVXFloat(i) * 5;
        auto controller = track<float>(kTVXBaseTypeFloat, times, c.values);
        TVXKeyframeControllerSetupKeyTimesForPacedMode(controller.get());
        for (size_t i = 0; i < c.times.size(); ++i)
            EXPECT_NEAR(TVXKeyframeControllerGetKeyTimeAtIndex(controller.get(), int64_t(i)), c.times[i], 1e-12);
    }
    // Both steps have length 5: the first is the 3-4-5 triangle, the second runs along z. The
    // middle key therefore lands at 0.5.
    auto v = track<TVXVector3>(kTVXBaseTypeVector3, {0, 1, 2}, {{0, 0, 0}, {3, 4, 0}, {3, 4, 5}});
    TVXKeyframeControllerSetupKeyTimesForPacedMode(v.get());
    EXPECT_NEAR(TVXKeyframeControllerGetKeyTimeAtIndex(v.get(), 1), 0.5, 1e-12);
}

TEST(KeyframeControllers, CurrentVersionRoundTrip) {
    // All four optional channels are switched on so that each has something to write and to read
    // back.
    auto c =
        track<TVXVector3>(kTVXBaseTypeVector3, {0, 0.5, 2}, {{1, 2, 3}, {4, 5, 6}, {-1, 0, 1}}, true, true, true, true);
    TVXKeyframeControllerSetCalculationMode(c.get(), 4);
    TVXKeyframeControllerSetDefaultInterpolationMode(c.get(), 0);
    KsValue form = propertyList(c.get());
    // Points into form, which has to live until the minimal list below has copied its entries.
    const KsDictionary* d = form.getIfDictionary();
    ASSERT_TRUE(d);
    EXPECT_EQ(*d->find("keyframeVersion")->getIfString(), "0.12");
    for (const char* key : {"keytimes", "keytimes-data", "values-data", "timingFunctions", "interpolationModes-data",
                            "tensionValues", "biasValues-data", "inTangents", "outTangents-data"})
        EXPECT_TRUE(d->find(key)) << key;
    Ref<KsError> error;
    Ref<TVXKeyframeController> read = TVXKeyframeControllerCreateWithPropertyList(&form, nullptr, &error);
    EXPECT_FALSE(error);
    ASSERT_EQ(TVXKeyframeControllerGetKeyCount(read.get()), 3);
    EXPECT_EQ(TVXKeyframeControllerGetCalculationMode(read.get()), 4u);
    EXPECT_FALSE(read->automaticTangents) << "the flag is not stored";
    // Takes both end keys and a point inside each segment, so that key values as well as
    // interpolation are compared.
    for (TVXFloat t : {0.0, 0.25, 1.0, 2.0}) {
        TVXVector3 a = evaluate<TVXVector3>(c.get(), t), b = evaluate<TVXVector3>(read.get(), t);
        EXPECT_NEAR(a.x, b.x, 1e-6);
        EXPECT_NEAR(a.y, b.y, 1e-6);
        EXPECT_NEAR(a.z, b.z, 1e-6);
    }
    // Only key times and values: a linear track with the default mode.
    KsDictionary minimal;
    minimal.set("keyframeVersion", KsValue("0.12"));
    for (const char* key : {"keytimes", "keytimes-data", "values", "values-data"}) minimal.set(key, *d->find(key));
    KsValue m(minimal);
    Ref<TVXKeyframeController> linear = TVXKeyframeControllerCreateWithPropertyList(&m, nullptr, nullptr);
    // Time 0.25 is the middle of the first segment, from 1 to 4, hence 2.5.
    EXPECT_NEAR(evaluate<TVXVector3>(linear.get(), 0.25).x, 2.5, 1e-6);
}

namespace keyframe_test {

// Packs each key into 12 bytes, an 8-byte time followed directly by a 4-byte value. The fields are
// copied one by one because a struct of a double and a float would normally be padded to 16 bytes.
KsBytes legacyRecords(const std::vector<std::pair<double, float>>& keys) {
    KsBytes bytes;
    for (const auto& [time, value] : keys) {
        uint8_t record[12];
        std::memcpy(record, &time, 8);
        std::memcpy(record + 8, &value, 4);
        bytes.insert(bytes.end(), record, record + 12);
    }
    return bytes;
}

}  // namespace keyframe_test
using namespace keyframe_test;

TEST(KeyframeControllers, OlderVersionsRead) {
    // 0.05 to 0.11: records of a time and a value in the 32-bit layout, widened where it differs.
    {
        KsDictionary d;
        d.set("keyframeVersion", KsValue("0.11"));
        d.set("keyframeType", KsValue(int(kTVXBaseTypeFloat)));
        // The value climbs from 1 to 3 over two units of time, so it is 2 at time 1.
        d.set("data", KsValue::data(legacyRecords({{0, 1}, {2, 3}})));
        KsValue v(d);
        auto c = TVXKeyframeControllerCreateWithPropertyList(&v, nullptr, nullptr);
        ASSERT_EQ(TVXKeyframeControllerGetKeyCount(c.get()), 2);
        EXPECT_FLOAT_EQ(evaluate<float>(c.get(), 1), 2);
    }
    {
        // An engine scalar is stored as a 32-bit float and widened.
        KsDictionary d;
        d.set("keyframeVersion", KsValue("0.07"));
        d.set("keyframeType", KsValue(int(kTVXBaseTypeTVXFloat)));
        KsBytes bytes = legacyRecords({{0, 4}, {1, 8}});
        bytes.push_back(0);  // a partial record is not a key
        d.set("data", KsValue::data(bytes));
        KsValue v(d);
        auto c = TVXKeyframeControllerCreateWithPropertyList(&v, nullptr, nullptr);
        // Two records of 12 bytes and the extra byte make 25, and the count is rounded down to
        // whole records.
        ASSERT_EQ(TVXKeyframeControllerGetKeyCount(c.get()), 2);
        EXPECT_DOUBLE_EQ(evaluate<double>(c.get(), 0.5), 6);
    }
    // Below 0.05: alternating times and values with the old type numbers (4 is a 3-vector).
    {
        // Carries no version entry at all, which sends the reader to the oldest layout.
        KsDictionary d;
        d.set("keyframeType", KsValue(4));
        KsArray keys;
        keys.push_back(KsValue(0.0));
        keys.push_back(KsValue(KsArray{KsValue(1.0), KsValue(2.0), KsValue(3.0)}));
        keys.push_back(KsValue("not a time"));
        keys.push_back(KsValue(KsArray{KsValue(9.0), KsValue(9.0), KsValue(9.0)}));
        keys.push_back(KsValue(1.0));
        keys.push_back(KsValue(7.0));  // the wrong kind of value: the pair is skipped
        keys.push_back(KsValue(2.0));
        keys.push_back(KsValue(KsArray{KsValue(3.0), KsValue(4.0), KsValue(5.0)}));
        d.set("keyframes", KsValue(keys));
        KsValue v(d);
        EngineLog log;
        Ref<KsError> error;
        auto c = TVXKeyframeControllerCreateWithPropertyList(&v, nullptr, &error);
        EXPECT_GT(log.countContaining("_TVXKeyframeControllerFlattenKeyframeData unexpected value"), 0u);
        EXPECT_GT(log.countContaining("_TVXKeyframeControllerFlattenKeyframeData bad value type"), 0u);
        // Four pairs go in and two come out. Skipping a bad entry must drop its partner as well,
        // or times and values would swap roles from there on.
        ASSERT_EQ(TVXKeyframeControllerGetKeyCount(c.get()), 2);
        EXPECT_EQ(TVXKeyframeControllerGetKeyframeType(c.get()), kTVXBaseTypeVector3);
        // The surviving keys lie at times 0 and 2 with y at 2 and 4, so time 1 gives 3. The
        // skipped pair at time 1 would have put a key right there.
        EXPECT_DOUBLE_EQ(evaluate<TVXVector3>(c.get(), 1).y, 3);
    }
}

// Channels that a document sizes wrongly, and value types without a meaning there, are refused
// when they are read.
TEST(KeyframeControllers, InconsistentDocumentsAreRefused) {
    auto good = track<float>(kTVXBaseTypeFloat, {0, 1, 2}, {0, 1, 2}, true);
    const KsValue form = propertyList(good.get());
    // Works on a copy of the valid list, so every case differs from it by its own edit alone.
    auto edited = [&](const std::function<void(KsDictionary&)>& edit) {
        KsValue copy = form;
        edit(copy.mutableDictionary());
        return copy;
    };
    // Changes one entry of a channel's accessor. The nested dictionaries are taken out as copies,
    // so each level has to be put back into the one above for the change to reach d. The channel
    // must exist in the list.
    auto setAccessor = [](KsDictionary& d, const char* channel, const char* key, KsValue value) {
        KsDictionary source = *d.find(channel)->getIfDictionary();
        KsDictionary accessor = *source.find("accessor")->getIfDictionary();
        accessor.set(key, std::move(value));
        source.set("accessor", KsValue(accessor));
        d.set(channel, KsValue(source));
    };
    auto valuesOfType = [&](int type) {
        return edited([&](KsDictionary& d) { setAccessor(d, "values", "componentsType", KsValue(type)); });
    };
    struct BadCase {
        const char* name;
        KsValue document;
        // True when the damage costs the controller its keys, false when a single optional channel
        // is dropped and the rest remains usable.
        bool keysRefused;
    };
    const BadCase cases[] = {
        {"fewer values than keys", edited([&](KsDictionary& d) {
             // Three keys now face two values, so the last key would have nothing to read.
             setAccessor(d, "values", "valuesCount", KsValue(int64_t(2), KsNumberType::SInt64));
         }),
         true},
        {"values claimed beyond their data", edited([&](KsDictionary& d) {
             // Both counts are raised together so that they still agree with each other. The claim
             // can then be caught only by comparing it with the bytes actually present.
             setAccessor(d, "values", "valuesCount", KsValue(int64_t(3000), KsNumberType::SInt64));
             setAccessor(d, "keytimes", "valuesCount", KsValue(int64_t(3000), KsNumberType::SInt64));
         }),
         true},
        {"half-float values", valuesOfType(kTVXBaseTypeHalf), true},
        {"pointer values", valuesOfType(kTVXBaseTypePointer), true},
        {"values without a type", valuesOfType(0), true},
        {"values of a type past the last", valuesOfType(18), true},
        {"no values data", edited([&](KsDictionary& d) {
             // Two bytes are too few for even one float.
             d.set("values-data", KsValue::data(KsBytes{1, 2}));
         }),
         true},
        {"too few interpolation modes", edited([&](KsDictionary& d) {
             // Three keys have two segments and need two modes, so one is too few.
             setAccessor(d, "interpolationModes", "valuesCount", KsValue(int64_t(1), KsNumberType::SInt64));
         }),
         false},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        EngineLog log;
        Ref<KsError> error;
        auto read = TVXKeyframeControllerCreateWithPropertyList(&c.document, nullptr, &error);
        // A controller comes back even for a refused list; callers learn of the problem from the
        // error.
        ASSERT_TRUE(read);
        EXPECT_TRUE(error) << "the malformed-document error";
        if (c.keysRefused) {
            EXPECT_EQ(TVXKeyframeControllerGetKeyCount(read.get()), 0);
            float out = -1;
            EXPECT_FALSE(TVXKeyframeControllerEvaluateAtTime(read.get(), false, &out, 1));
        } else {
            EXPECT_EQ(TVXKeyframeControllerGetInterpolationModes(read.get()), nullptr)
                << "the short channel is dropped";
            // With the modes gone the default applies, and the untouched keys still give a linear
            // result.
            EXPECT_FLOAT_EQ(evaluate<float>(read.get(), 1.5), 1.5);
        }
    }
    // Older files: a pointer track (old number 8) and type 0 are refused.
    for (int type : {8, 0}) {
        KsDictionary d;
        d.set("keyframeType", KsValue(type));
        // Holds a complete time and value pair, so the refusal is due to the type and not to a
        // missing value.
        d.set("keyframes", KsValue(KsArray{KsValue(0.0), KsValue(12345)}));
        KsValue v(d);
        Ref<KsError> error;
        auto read = TVXKeyframeControllerCreateWithPropertyList(&v, nullptr, &error);
        EXPECT_EQ(TVXKeyframeControllerGetKeyCount(read.get()), 0) << type;
        EXPECT_TRUE(error) << type;
    }
}
