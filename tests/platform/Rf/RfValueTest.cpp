/*
 * Checks the value objects: numbers converted between kinds, strings turned into bytes, equality
 * of strings, data and dates, and a property list tree turned into objects. The number tests go
 * through make(), which creates a number from a C variable of the kind's type, and read(), which
 * reads it back into a variable of the wanted kind and reports whether that was exact. Both carry
 * the value as a double, which holds integers exactly up to 2^53, so a larger integer has to
 * bypass them.
 */
#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "platform/Rf/RfPropertyList.h"
#include "platform/Rf/RfValue.h"

namespace {

// A number made from one kind and read as another.
struct Conversion {
    RfNumberType from;
    double value;  // the value made (integers given exactly)
    RfNumberType to;
    double read;  // what the read stores
    bool exact;
};

// RfNumberCreate gets an untyped address and a kind, so the variable behind the address must have
// the width and format of that kind; the switch picks it. The value must fit the chosen integer
// type, because an out-of-range cast from double is undefined.
Ref<RfNumber> make(RfNumberType type, double value) {
    switch (type) {
        case kRfNumberSInt8Type:
        case kRfNumberCharType: {
            int8_t v = static_cast<int8_t>(value);
            return RfNumberCreate(kRfAllocatorDefault, type, &v);
        }
        case kRfNumberShortType: {
            int16_t v = static_cast<int16_t>(value);
            return RfNumberCreate(kRfAllocatorDefault, type, &v);
        }
        case kRfNumberIntType: {
            int32_t v = static_cast<int32_t>(value);
            return RfNumberCreate(kRfAllocatorDefault, type, &v);
        }
        case kRfNumberSInt64Type:
        case kRfNumberLongType: {
            int64_t v = static_cast<int64_t>(value);
            return RfNumberCreate(kRfAllocatorDefault, type, &v);
        }
        case kRfNumberFloat32Type:
        case kRfNumberFloatType: {
            float v = static_cast<float>(value);
            return RfNumberCreate(kRfAllocatorDefault, type, &v);
        }
        // Passes the double itself, which fits the eight-byte floating kinds.
        default: return RfNumberCreate(kRfAllocatorDefault, type, &value);
    }
}

// Chooses the variable to read into by the byte size of the kind, then tells floating from integer
// kinds of the same size. The variables start at 0, so a read that stores nothing returns 0.
double read(RfTypeRef number, RfNumberType type, bool* exact) {
    switch (RfNumberTypeGetByteSize(type)) {
        case 1: {
            int8_t v = 0;
            *exact = RfNumberGetValue(number, type, &v);
            return v;
        }
        case 2: {
            int16_t v = 0;
            *exact = RfNumberGetValue(number, type, &v);
            return v;
        }
        case 4:
            // An int32_t is four bytes as well, so the size alone can't decide; reading float bits
            // as an integer would give a meaningless number.
            if (type == kRfNumberFloatType || type == kRfNumberFloat32Type) {
                float v = 0;
                *exact = RfNumberGetValue(number, type, &v);
                return v;
            } else {
                int32_t v = 0;
                *exact = RfNumberGetValue(number, type, &v);
                return v;
            }
        default:
            if (type == kRfNumberDoubleType || type == kRfNumberFloat64Type || type == kRfNumberGraphicsFloatType) {
                double v = 0;
                *exact = RfNumberGetValue(number, type, &v);
                return v;
            } else {
                int64_t v = 0;
                *exact = RfNumberGetValue(number, type, &v);
                // Exact for the values in the table; beyond 2^53 this cast could round and hide a
                // wrong read.
                return static_cast<double>(v);
            }
    }
}

}  // namespace

TEST(RfNumber, ConversionsTellWhetherTheyWereExact) {
    const Conversion cases[] = {
        {kRfNumberIntType, 300, kRfNumberCharType, 127, false},  // clamped
        {kRfNumberIntType, -300, kRfNumberCharType, -128, false},
        {kRfNumberIntType, 100, kRfNumberCharType, 100, true},
        {kRfNumberDoubleType, 2.5, kRfNumberIntType, 2, false},  // not whole
        {kRfNumberDoubleType, -2.0, kRfNumberShortType, -2, true},
        {kRfNumberDoubleType, 1e10, kRfNumberIntType, 2147483647, false},
        {kRfNumberDoubleType, 0.1, kRfNumberFloatType, 0.1f, false},  // does not survive the float
        {kRfNumberDoubleType, 0.5, kRfNumberFloat32Type, 0.5, true},
        {kRfNumberDoubleType, 1e300, kRfNumberFloatType, INFINITY, false},
        {kRfNumberFloatType, 0.1f, kRfNumberDoubleType, static_cast<double>(0.1f), true},
        {kRfNumberLongType, 16777217, kRfNumberFloatType, 16777216, false},  // 2^24 + 1 has no float
        {kRfNumberLongType, 16777216, kRfNumberFloatType, 16777216, true},
        {kRfNumberLongType, 42, kRfNumberLongType, 42, true},
    };
    for (const Conversion& c : cases) {
        Ref<RfNumber> n = make(c.from, c.value);
        ASSERT_TRUE(n);
        // Starts as the opposite of the expected answer, so the check below can pass only on what
        // read() stores.
        bool exact = !c.exact;
        double got = read(n.get(), c.to, &exact);
        // Compares without tolerance on purpose: a clamped, truncated or rounded result is one
        // definite value, such as 2 for 2.5 read as an int or 127 for 300 read as a char.
        EXPECT_EQ(got, c.read) << c.value << " as kind " << c.to;
        EXPECT_EQ(exact, c.exact) << c.value << " as kind " << c.to;
    }
    // 2^53 + 1 cannot be made from a double: make it from its integer.
    const int64_t big = (int64_t(1) << 53) + 1;
    Ref<RfNumber> n = RfNumberCreate(kRfAllocatorDefault, kRfNumberSInt64Type, &big);
    double d = 0;
    // 9007199254740993 lies midway between the doubles ending in 992 and 994, so the read has to
    // round and must say so.
    EXPECT_FALSE(RfNumberGetValue(n.get(), kRfNumberDoubleType, &d));
}

TEST(RfNumber, KindsReadBackByWidthAndOnlyNumbersAnswer) {
    // Several kinds share one stored form, so the kind answered can differ from the kind asked
    // for: a number made as SInt8 answers Char, and one made as LongLong or Index answers Long.
    struct Case {
        RfNumberType made;
        RfNumberType answered;
        bool floating;
    } cases[] = {
        {kRfNumberSInt8Type, kRfNumberCharType, false},    {kRfNumberCharType, kRfNumberCharType, false},
        {kRfNumberShortType, kRfNumberShortType, false},   {kRfNumberSInt32Type, kRfNumberIntType, false},
        {kRfNumberLongLongType, kRfNumberLongType, false}, {kRfNumberIndexType, kRfNumberLongType, false},
        {kRfNumberFloat32Type, kRfNumberFloatType, true},  {kRfNumberGraphicsFloatType, kRfNumberDoubleType, true},
    };
    for (const Case& c : cases) {
        Ref<RfNumber> n = make(c.made, 1);
        // The kind and the floating flag are what this loop checks, not the stored value.
        EXPECT_EQ(RfNumberGetType(n.get()), c.answered) << c.made;
        EXPECT_EQ(RfNumberIsFloatType(n.get()), c.floating) << c.made;
    }
    const int one = 1;
    EXPECT_EQ(RfNumberCreate(kRfAllocatorDefault, RfNumberType(0), &one), nullptr);
    EXPECT_EQ(RfNumberCreate(kRfAllocatorDefault, RfNumberType(17), &one), nullptr);
    EXPECT_EQ(RfNumberCreate(kRfAllocatorDefault, kRfNumberIntType, nullptr), nullptr);
    // A marker value: the refused read below must leave it untouched.
    int out = 5;
    EXPECT_FALSE(RfNumberGetValue(kRfBooleanTrue, kRfNumberIntType, &out)) << "a boolean is no number";
    EXPECT_EQ(out, 5);
    EXPECT_EQ(RfNumberGetType(kRfBooleanTrue), RfNumberType(0));
    EXPECT_TRUE(RfBooleanGetValue(kRfBooleanTrue));
    EXPECT_FALSE(RfBooleanGetValue(kRfBooleanFalse));
    EXPECT_EQ(kRfBooleanTrue, RfBooleanGetShared(true)) << "one object per value";
}

TEST(RfString, BytesInASCIIReplaceWhatHasNoASCIIForm) {
    // The accented letter is one character but two bytes in UTF-8, so this text has 5 characters
    // and 6 bytes. The checks below depend on that difference.
    Ref<RfString> s = RfStringCreateWithText("caf\xc3\xa9!");
    EXPECT_EQ(RfStringGetLength(s.get()), 5);
    EXPECT_EQ(RfStringGetMaximumSizeForEncoding(5, kRfStringEncodingASCII), 5);
    uint8_t buffer[8] = {};
    RfIndex used = 0;
    // The return value counts characters converted and used counts bytes written. The space is the
    // loss byte that stands in for the accented letter.
    EXPECT_EQ(RfStringGetBytes(s.get(), RfRangeMake(0, 5), kRfStringEncodingASCII, ' ', false, buffer, 8, &used), 5);
    EXPECT_EQ(used, 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), "caf !");
    // Without a loss byte the conversion stops at the first such character; a small buffer stops it too.
    EXPECT_EQ(RfStringGetBytes(s.get(), RfRangeMake(0, 5), kRfStringEncodingASCII, 0, false, buffer, 8, &used), 3);
    // The range starts at the second character, and the two-byte buffer is full after "af", so the
    // loss byte is not reached.
    EXPECT_EQ(RfStringGetBytes(s.get(), RfRangeMake(1, 4), kRfStringEncodingASCII, '?', false, buffer, 2, &used), 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 2), "af");
    // A null buffer measures without writing: 5 characters would need 6 bytes.
    EXPECT_EQ(RfStringGetBytes(s.get(), RfRangeMake(0, 5), kRfStringEncodingUTF8, 0, false, nullptr, 0, &used), 5);
    EXPECT_EQ(used, 6);
    // Creation has no loss byte to fall back on, so a byte outside ASCII refuses the whole string.
    EXPECT_EQ(RfStringCreateWithCString(kRfAllocatorDefault, "caf\xc3\xa9", kRfStringEncodingASCII), nullptr);
    EXPECT_EQ(*RfStringGetText(RfStringCreateWithCString(kRfAllocatorDefault, "plain", kRfStringEncodingASCII).get()),
              "plain");
    EXPECT_EQ(RfStringGetText(kRfBooleanTrue), nullptr);
    EXPECT_EQ(*RfStringGetText(RfStringCreateWithFormat(kRfAllocatorDefault, nullptr, "%d-%@", 4, s.get()).get()),
              "4-caf\xc3\xa9!");
}

TEST(RfValue, EqualStringsAreEqualButDistinctObjects) {
    Ref<RfString> a = RfStringCreateWithText("name"), b = RfStringCreateWithText("name");
    EXPECT_NE(a.get(), b.get());
    EXPECT_TRUE(RfEqual(a.get(), b.get()));
    // Equal objects must hash alike, or a hashed lookup with an equal key would miss.
    EXPECT_EQ(RfHash(a.get()), RfHash(b.get()));
    Ref<RfData> d = RfDataCreate(kRfAllocatorDefault, reinterpret_cast<const uint8_t*>("xyz"), 3);
    EXPECT_EQ(RfDataGetLength(d.get()), 3);
    EXPECT_EQ(std::memcmp(RfDataGetBytePtr(d.get()), "xyz", 3), 0);
    // A null pointer with a length above zero is refused.
    EXPECT_EQ(RfDataCreate(kRfAllocatorDefault, nullptr, 2), nullptr);
    // A string is not data, so its data length reads as 0.
    EXPECT_EQ(RfDataGetLength(a.get()), 0);
    EXPECT_EQ(RfDateGetAbsoluteTime(RfDateCreate(kRfAllocatorDefault, 12.5).get()), 12.5);
}

TEST(RfPropertyList, ValuesBecomeObjectsAllTheWayDown) {
    KsDictionary inner{{"flag", KsValue(true)}, {"n", KsValue(3)}};
    KsValue tree(KsDictionary{{"list", KsValue(KsArray{KsValue("a"), KsValue(inner)})}, {"none", KsValue::null()}});
    // Keeps the converted tree alive; top, list and d below are raw pointers into it.
    Ref<KsObject> object = RfPropertyListCreateObject(tree);
    RfDictionaryRef top = RfDictionaryCast(object.get());
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(RfDictionaryGetCount(top), 2);
    // A null value stays in the dictionary as the shared null object, which is why the count above
    // is 2 and not 1.
    EXPECT_EQ(RfDictionaryGetValueForStringKey(top, "none"), kRfNull);
    RfArrayRef list = RfArrayCast(static_cast<RfTypeRef>(RfDictionaryGetValueForStringKey(top, "list")));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(*RfStringGetText(RfArrayGetObjectAtIndex(list, 0)), "a");
    RfDictionaryRef d = RfDictionaryCast(RfArrayGetObjectAtIndex(list, 1));
    ASSERT_NE(d, nullptr);
    // Comparing addresses is enough, since there is one object per boolean value.
    EXPECT_EQ(RfDictionaryGetValueForStringKey(d, "flag"), kRfBooleanTrue);
    int n = 0;
    EXPECT_TRUE(
        RfNumberGetValue(static_cast<RfTypeRef>(RfDictionaryGetValueForStringKey(d, "n")), kRfNumberIntType, &n));
    EXPECT_EQ(n, 3);
}
