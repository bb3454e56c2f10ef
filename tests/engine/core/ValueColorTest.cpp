/*
 * Checks typed values, arithmetic on raw base types, and colours, mostly by exact results and log
 * lines. The value tests build inputs with valueOf, run an operation that writes into an output
 * value, and read the result back, mostly with first, which looks at the first element alone. A
 * rejected operation is judged twice: the output must keep its old content, and the log must hold
 * the expected message. An EngineLog is therefore created before the calls whose lines it is to
 * catch. Colours are plain structs passed by pointer, and several operations get one object as
 * both input and output.
 */
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/TVXColor.h"
#include "engine/core/TVXValue.h"
#include "engine/math/TVXVector.h"
#include "tests/engine/EngineTestSupport.h"

using vxtest::EngineLog;

namespace {

// Builds a value with one element per entry and copies the entries in. TVXValueInitFrom gets no
// length, so T must have exactly the memory layout of the type: kTVXBaseTypeTVXFloat, for example,
// needs double, not float. The list must not be empty, because a count of 0 gives a null value.
template <class T>
Ref<TVXValue> valueOf(TVXBaseType type, std::vector<T> values) {
    Ref<TVXValue> v = TVXValueCreate(type, static_cast<int64_t>(values.size()));
    TVXValueInitFrom(v.get(), values.data());
    return v;
}

// Copies the bytes out instead of casting the pointer, so alignment and aliasing don't matter. T
// must not be larger than the value's buffer, since no size is compared here.
template <class T>
T first(TVXValue* v) {
    T out;
    std::memcpy(&out, TVXValueGetBytes(v), sizeof out);
    return out;
}

}  // namespace

TEST(TypedValues, CreationSizesCopiesAndBytes) {
    Ref<TVXValue> v = TVXValueCreate(kTVXBaseTypeVector3, 2);
    ASSERT_TRUE(v);
    // Length is in bytes and count in elements: a vector of three doubles takes 3 * 8 = 24 bytes,
    // so two take 48.
    EXPECT_EQ(TVXValueGetLength(v.get()), 48u);
    EXPECT_EQ(TVXValueGetCount(v.get()), 2);
    EXPECT_EQ(TVXValueGetType(v.get()), kTVXBaseTypeVector3);
    const uint8_t* bytes = static_cast<uint8_t*>(TVXValueGetBytes(v.get()));
    for (size_t i = 0; i < 48; ++i) EXPECT_EQ(bytes[i], 0) << "the bytes start zero";
    // Creation answers null, not an empty value, both for a type without a size and for a count
    // below 1.
    EXPECT_EQ(TVXValueCreate(kTVXBaseTypeNone, 1), nullptr);
    EXPECT_EQ(TVXValueCreate(kTVXBaseTypeFloat, 0), nullptr);
    EXPECT_EQ(TVXValueCreate(kTVXBaseTypeFloat, -1), nullptr);
    EXPECT_EQ(TVXValueCreate(kTVXBaseTypeMatrix3x3, 1), nullptr) << "no size, no value";
    EXPECT_EQ(TVXValueCreateCopy(nullptr), nullptr);
    const TVXVector3 points[2] = {{1, 2, 3}, {4, 5, 6}};
    TVXValueInitFrom(v.get(), points);
    // The copy is made after the points are filled in. The z checked below is the last double of
    // the second point, so a copy that stopped after one element would not pass.
    Ref<TVXValue> copy = TVXValueCreateCopy(v.get());
    TVXVector3 out[2];
    EXPECT_EQ(TVXValueCopyTo(copy.get(), out), 48u);
    EXPECT_EQ(out[1].z, 6.0);
    // The copy owns a separate buffer, so writing to one value does not change the other.
    EXPECT_NE(TVXValueGetBytes(copy.get()), TVXValueGetBytes(v.get()));
    EXPECT_EQ(v->description(), "<TVXValue>");
    KsValue variables = TVXCopyInstanceVariables(v.get());
    ASSERT_EQ(variables.getIfArray()->size(), 1u);
    // The single instance variable listed is the payload itself: its address is the start of the
    // value's bytes.
    EXPECT_EQ(TVXInstanceVariableDescriptionGetAddress((*variables.getIfArray())[0]), TVXValueGetBytes(v.get()));
}

// Each case creates its own operands, so the cases don't depend on their order. Several pass one
// value as both input and output, which the operations have to support.
TEST(TypedValues, ArithmeticByBaseType) {
    struct Case {
        const char* name;
        std::function<void()> check;
    } cases[] = {
        {"integers wrap",
         [] {
             Ref<TVXValue> a = valueOf<int32_t>(kTVXBaseTypeInt, {2147483647}),
                           b = valueOf<int32_t>(kTVXBaseTypeInt, {1});
             // 2147483647 + 1 wraps to -2147483648. The expected value is written as a subtraction
             // because 2147483648 does not fit an int literal.
             TVXValueAdd(a.get(), b.get(), a.get());
             EXPECT_EQ(first<int32_t>(a.get()), -2147483647 - 1);
         }},
        {"integers scale toward zero",
         [] {
             Ref<TVXValue> a = valueOf<int32_t>(kTVXBaseTypeInt, {7}), o = valueOf<int32_t>(kTVXBaseTypeInt, {0});
             // 7 * 0.5 = 3.5, and the fraction is dropped to give 3.
             TVXValueMultFloat(a.get(), o.get(), 0.5f);
             EXPECT_EQ(first<int32_t>(o.get()), 3);
             Ref<TVXValue> big = valueOf<int32_t>(kTVXBaseTypeInt, {2000000000});
             // The product is 8000000000, beyond the 32-bit range, so scaling clamps to the
             // maximum where addition wraps.
             TVXValueMultFloat(big.get(), o.get(), 4);
             EXPECT_EQ(first<int32_t>(o.get()), 2147483647) << "saturates instead of overflowing";
         }},
        {"signed 16-bit",
         [] {
             Ref<TVXValue> a = valueOf<int16_t>(kTVXBaseTypeShort, {-7}), o = valueOf<int16_t>(kTVXBaseTypeShort, {0});
             // -7 * 0.5 = -3.5 becomes -3. The negative operand tells truncation from rounding
             // down, which would give -4.
             TVXValueMultFloat(a.get(), o.get(), 0.5f);
             EXPECT_EQ(first<int16_t>(o.get()), -3);
             Ref<TVXValue> m = valueOf<int16_t>(kTVXBaseTypeShort, {32767}),
                           one = valueOf<int16_t>(kTVXBaseTypeShort, {1});
             TVXValueAdd(m.get(), one.get(), o.get());
             EXPECT_EQ(first<int16_t>(o.get()), -32768);
         }},
        {"unsigned 16-bit (no value has that type: it has no size)",
         [] {
             EXPECT_EQ(TVXValueCreate(kTVXBaseTypeUShort, 1), nullptr);
             // With no value to hold this type, the raw functions work on plain variables. 65535 *
             // 0.5 = 32767.5 is cut to 32767, and 65535 + 1 = 65536 wraps to 0.
             uint16_t a = 65535, b = 1, o = 0;
             TVXMultBaseTypeWithFloat(kTVXBaseTypeUShort, &a, &o, 0.5f);
             EXPECT_EQ(o, 32767);
             TVXAddBaseType(kTVXBaseTypeUShort, &a, &b, &o);
             EXPECT_EQ(o, 0);
         }},
        {"floats and doubles",
         [] {
             Ref<TVXValue> a = valueOf<double>(kTVXBaseTypeTVXFloat, {1.5}),
                           b = valueOf<double>(kTVXBaseTypeTVXFloat, {0.25});
             // 1.5, 0.25 and 1.25 are exact in binary, so an exact comparison is sound.
             TVXValueSub(a.get(), b.get(), a.get());
             EXPECT_EQ(first<double>(a.get()), 1.25);
             Ref<TVXValue> f = valueOf<float>(kTVXBaseTypeFloat, {3});
             TVXValueMultFloat(f.get(), f.get(), 0.5f);
             EXPECT_EQ(first<float>(f.get()), 1.5f);
         }},
        {"vectors and matrices",
         [] {
             Ref<TVXValue> a = valueOf<TVXVector4>(kTVXBaseTypeVector4, {{1, 2, 3, 4}});
             TVXValueMultFloat(a.get(), a.get(), 2);
             EXPECT_EQ(first<TVXVector4>(a.get()).w, 8.0);
             TVXMatrix4x4 identity;
             TVXMatrix4x4MakeIdentity(&identity);
             Ref<TVXValue> m = valueOf<TVXMatrix4x4>(kTVXBaseTypeMatrix4x4, {identity});
             // One matrix is both operands and the output. The last diagonal entry is 1 + 1 = 2.
             TVXValueAdd(m.get(), m.get(), m.get());
             EXPECT_EQ(first<TVXMatrix4x4>(m.get()).m[15], 2.0);
         }},
        {"colours scale alpha too",
         [] {
             Ref<TVXValue> c = valueOf<TVXColor4>(kTVXBaseTypeColor4, {{1, 0.5f, 0, 1}});
             TVXValueMultFloat(c.get(), c.get(), 0.5f);
             EXPECT_EQ(first<TVXColor4>(c.get()).a, 0.5f);
         }},
        {"only the first value",
         [] {
             Ref<TVXValue> a = valueOf<float>(kTVXBaseTypeFloat, {1, 2, 3}),
                           b = valueOf<float>(kTVXBaseTypeFloat, {10, 20, 30});
             // Both values hold three elements, yet just the first pair is added: 1 + 10 = 11,
             // while 2 and 3 stay as they were.
             TVXValueAdd(a.get(), b.get(), a.get());
             const float* f = static_cast<float*>(TVXValueGetBytes(a.get()));
             EXPECT_EQ(f[0], 11.0f);
             EXPECT_EQ(f[1], 2.0f);
             EXPECT_EQ(f[2], 3.0f);
         }},
    };
    for (const Case& c : cases) {
        // The trace puts the case name into a failure raised inside the lambda.
        SCOPED_TRACE(c.name);
        c.check();
    }
}

// Covers types that have no arithmetic, then operands or outputs of the wrong type, then a null
// operand. In each group a message is logged and the output keeps its content.
TEST(TypedValues, TypesWithoutArithmeticAndMismatchesLeaveTheOutput) {
    struct Case {
        uint32_t type;
        const char* add;
        const char* sub;
        const char* mult;
    } cases[] = {
        {3, "TVXAddBaseType - type 3 can't be added", "TVXSubBaseType - type 3 can't be substracted",
         "TVXMultBaseTypeWithFloat - type 3 can't be multiplied"},
        {16, "TVXAddBaseType - type 16 can't be added", "TVXSubBaseType - type 16 can't be substracted",
         "TVXMultBaseTypeWithFloat - type 16 can't be multiplied"},
        {15, "TVXAddBaseType - addition of half float not supported",
         "TVXSubBaseType - substraction of half float not supported",
         "TVXMultBaseTypeWithFloat - multiply half float not supported"},
        {0, "TVXAddBaseType - unknown type", "TVXSubBaseType - unknown type",
         "TVXMultBaseTypeWithFloat - unknown type"},
        {40, "TVXAddBaseType - unknown type", "TVXSubBaseType - unknown type",
         "TVXMultBaseTypeWithFloat - unknown type"},
    };
    for (const Case& c : cases) {
        EngineLog log;
        // The 9s are a marker that no operation could produce from the 1s: adding gives 2,
        // subtracting 0, doubling 2.
        uint8_t a[8] = {1, 1, 1, 1, 1, 1, 1, 1}, out[8] = {9, 9, 9, 9, 9, 9, 9, 9};
        const auto type = static_cast<TVXBaseType>(c.type);
        TVXAddBaseType(type, a, a, out);
        TVXSubBaseType(type, a, a, out);
        TVXMultBaseTypeWithFloat(type, a, out, 2);
        // Comparing the whole list also proves that each call logs exactly one line, in the order
        // add, subtract, multiply.
        EXPECT_EQ(log.lines(), (std::vector<std::string>{std::string("Kemova: error, ") + c.add,
                                                         std::string("Kemova: error, ") + c.sub,
                                                         std::string("Kemova: error, ") + c.mult}));
        EXPECT_EQ(out[0], 9) << c.type;
    }
    EngineLog log;
    Ref<TVXValue> f = valueOf<float>(kTVXBaseTypeFloat, {1}), d = valueOf<double>(kTVXBaseTypeDouble, {2});
    // The mismatch is in the second operand here and in the output in the next two calls, so each
    // check is reached separately.
    TVXValueAdd(f.get(), d.get(), f.get());
    TVXValueSub(f.get(), f.get(), d.get());
    TVXValueMultFloat(f.get(), d.get(), 2);
    EXPECT_EQ(first<float>(f.get()), 1.0f);
    EXPECT_EQ(first<double>(d.get()), 2.0);
    ASSERT_EQ(log.lines().size(), 3u);
    EXPECT_NE(log.lines()[0].find("Assertion failure (type == TVXValueGetType(b)) - TVXValueAdd - invalid arguments"),
              std::string::npos);
    EXPECT_NE(log.lines()[1].find("(type == TVXValueGetType(output)) - TVXValueSub - invalid arguments"),
              std::string::npos);
    EXPECT_NE(log.lines()[2].find("TVXValueMultFloat - invalid arguments"), std::string::npos);
    log.clear();
    TVXValueAdd(f.get(), nullptr, f.get());
    EXPECT_NE(log.lines().at(0).find("Assertion failure (b) - null argument"), std::string::npos);
}

TEST(Colors, TestsArithmeticAndDistance) {
    const TVXColor4 opaqueBlack = {0, 0, 0, 1}, clear = {0, 0, 0, 0}, clearWhite = {1, 1, 1, 0};
    // With the flag true, alpha is ignored. With it false, alpha must match as well: black then
    // needs alpha 0, so opaque black fails, and white needs alpha 1, so clear white fails.
    EXPECT_TRUE(TVXColor4IsBlack(&opaqueBlack, true));
    EXPECT_FALSE(TVXColor4IsBlack(&opaqueBlack, false));
    EXPECT_TRUE(TVXColor4IsBlack(&clear, true));
    EXPECT_TRUE(TVXColor4IsBlack(&clear, false));
    EXPECT_TRUE(TVXColor4IsWhite(&clearWhite, true));
    EXPECT_FALSE(TVXColor4IsWhite(&clearWhite, false));
    TVXColor4 c = {0, 1, -2, 0.5f};
    TVXColor4Neg(&c);
    // -0 compares equal to 0, so the sign bit is the one way to see that the zero was negated too.
    EXPECT_TRUE(std::signbit(c.r)) << "−0";
    EXPECT_EQ(c.g, -1.0f);
    EXPECT_EQ(c.b, 2.0f);
    TVXColor4Neg(&c);
    const TVXColor4 original = {0, 1, -2, 0.5f};
    // A byte comparison is needed because == would accept -0 for 0.
    EXPECT_EQ(std::memcmp(&c, &original, sizeof c), 0) << "twice gives back the same bits";
    const TVXColor4 one = {1, 1, 1, 1};
    TVXColor4 out;
    TVXColor4Lerp(&clear, &one, &out, 0.25f);
    EXPECT_EQ(out.a, 0.25f);
    // The factor is not clamped to 1: 0 + (1 - 0) * 2 = 2 lies beyond the second colour.
    TVXColor4Lerp(&clear, &one, &out, 2);
    EXPECT_EQ(out.r, 2.0f);
    // Alpha counts as a fourth dimension: sqrt(1 + 1 + 1 + 1) = 2.
    EXPECT_EQ(TVXColor4Distance(&clear, &one), 2.0);
    TVXColor4 nan = {NAN, 0, 0, 0};
    // A NaN component makes a colour unequal even to itself, so equality must not take a shortcut
    // on equal pointers.
    EXPECT_FALSE(TVXColor4IsEqualToColor4(&nan, &nan));
    VXTVX_Color4Make(&out, 1, 2, 3, 4);
    EXPECT_EQ(TVXColor4Blue(&out), 3.0f);
    // Multiplication goes component by component and works in place: alpha becomes 4 * 4 = 16.
    TVXColor4Mult(&out, &out, &out);
    EXPECT_EQ(TVXColor4Alpha(&out), 16.0f);
}

// A short list sets the leading components and leaves the rest. A value that is not an array
// counts as success and changes nothing, while a bad entry inside an array fails and leaves the
// colour whole, even though the 0.5 before it was readable.
TEST(Colors, PropertyListsOfUpToFourNumbers) {
    struct Case {
        const char* name;
        KsValue list;
        bool ok;
        TVXColor4 expected;  // from (1, 1, 1, 1)
        const char* line;
    } cases[] = {
        {"two numbers", KsValue(KsArray{KsValue(0.5), KsValue(0.25)}), true, {0.5f, 0.25f, 1, 1}, nullptr},
        {"four numbers",
         KsValue(KsArray{KsValue(0), KsValue(0.5f), KsValue(1), KsValue(0.75)}),
         true,
         {0, 0.5f, 1, 0.75f},
         nullptr},
        {"not an array", KsValue("red"), true, {1, 1, 1, 1}, nullptr},
        {"a string inside",
         KsValue(KsArray{KsValue(0.5), KsValue("x")}),
         false,
         {1, 1, 1, 1},
         "Kemova: error, Could not deserialize a number array (unexpected type)"},
    };
    for (const Case& c : cases) {
        EngineLog log;
        TVXColor4 color = {1, 1, 1, 1};
        Ref<KsError> error;
        EXPECT_EQ(TVXColor4InitWithPropertyList(&color, &c.list, nullptr, &error), c.ok) << c.name;
        EXPECT_TRUE(TVXColor4IsEqualToColor4(&color, &c.expected)) << c.name;
        // A failure logs two lines, first the cause from the number array and then the colour's
        // own message, and also fills in the error.
        if (c.line) {
            EXPECT_EQ(log.lines(), (std::vector<std::string>{c.line,
                                                             "Kemova: error, Color deserialize: could not read "
                                                             "the float array"}))
                << c.name;
            EXPECT_TRUE(error) << c.name;
        }
    }
    EngineLog log;
    TVXColor4 color;
    // A missing list fails with a message, and the error pointer may be null.
    EXPECT_FALSE(TVXColor4InitWithPropertyList(&color, nullptr, nullptr, nullptr));
    EXPECT_TRUE(log.contains("Kemova: error, Color deserialize: no color or no deserialized data"));
    const TVXColor4 c = {0.5f, 0.25f, 0, 1};
    KsValue list = TVXColor4CopyPropertyList(&c, nullptr, nullptr);
    // The list has four numbers in the order r, g, b, a, zeros included.
    EXPECT_EQ(list, KsValue(KsArray{KsValue(0.5f), KsValue(0.25f), KsValue(0.0f), KsValue(1.0f)}));
    EXPECT_TRUE(TVXColor4CopyPropertyList(nullptr, nullptr, nullptr).isNull());
}
