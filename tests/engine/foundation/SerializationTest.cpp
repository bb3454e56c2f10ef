/*
 * Checks the conversion between engine data and property lists, along with a few helpers for
 * paths, strings, versions and errors. Number arrays are read into buffers and written back as
 * lists or packed bytes, and containers of foundation objects become property lists that leave out
 * what cannot be stored. Most tests walk a table of inputs and expected results. Where a function
 * reports a failure, the test also looks at the captured log and at the error handed back. Buffers
 * are filled with a marker value beforehand, so the tests can tell which elements were left alone.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/TVXRotation.h"
#include "engine/foundation/TVXList.h"
#include "engine/foundation/TVXSerialization.h"
#include "engine/foundation/TVXUtilities.h"
#include "engine/math/TVXMatrix4x4.h"
#include "tests/engine/EngineTestSupport.h"

using vxtest::EngineLog;

namespace {

// Compares the domain, code and description together, and answers false when no error was set, so
// a caller need not test for null first.
bool isMalformedDocumentError(const Ref<KsError>& e) {
    return e && e->domain() == "VXKMV_KitErrorDomain" && e->code() == -5 &&
           e->localizedDescription() == "Could not load the scene";
}

}  // namespace

TEST(NumberArrays, ReadNumbersAndFailOnAnythingElse) {
    // Elements are stored one by one, so those read before a bad one stay: 1 followed by a string
    // leaves {1, 9, 9} and fails. A value that is no array succeeds and writes nothing. 0.25
    // passes as a double because a float holds it exactly, while 0.1 does not and is refused.
    // Numbers beyond the capacity of 3 are ignored without an error.
    struct Case {
        const char* name;
        KsValue list;
        bool ok;
        std::vector<float> expected;  // the destination afterwards, from {9, 9, 9}
        const char* line;             // the log line, if any
    } cases[] = {
        {"numbers", KsValue(KsArray{KsValue(1.5f), KsValue(2), KsValue(0.25)}), true, {1.5f, 2, 0.25f}, nullptr},
        {"fewer numbers", KsValue(KsArray{KsValue(4)}), true, {4, 9, 9}, nullptr},
        {"not an array", KsValue("1 2 3"), true, {9, 9, 9}, nullptr},
        {"a string inside",
         KsValue(KsArray{KsValue(1), KsValue("2")}),
         false,
         {1, 9, 9},
         "Kemova: error, Could not deserialize a number array (unexpected type)"},
        {"a boolean inside",
         KsValue(KsArray{KsValue(true)}),
         false,
         {9, 9, 9},
         "Kemova: error, Could not deserialize a number array (unexpected type)"},
        {"a double that is no float",
         KsValue(KsArray{KsValue(0.1)}),
         false,
         {9, 9, 9},
         "Kemova: error, Could not deserialize a number (0.1) in a number array"},
        {"more than the capacity",
         KsValue(KsArray{KsValue(1), KsValue(2), KsValue(3), KsValue(4)}),
         true,
         {1, 2, 3},
         nullptr},
    };
    for (const Case& c : cases) {
        // The log, the destination and the error are made anew for each case, so nothing from an
        // earlier failure can satisfy a later check.
        EngineLog log;
        float destination[3] = {9, 9, 9};
        Ref<KsError> error;
        EXPECT_EQ(TVXInitFloatArrayWithPropertyList(&c.list, destination, 3, &error), c.ok) << c.name;
        EXPECT_EQ(std::vector<float>(destination, destination + 3), c.expected) << c.name;
        if (c.line) {
            EXPECT_EQ(log.lines(), std::vector<std::string>{c.line}) << c.name;
            EXPECT_TRUE(isMalformedDocumentError(error)) << c.name;
        } else {
            EXPECT_TRUE(log.lines().empty()) << c.name;
            EXPECT_FALSE(error) << c.name;
        }
    }
    EngineLog log;
    float destination[1];
    Ref<KsError> error;
    // A missing list is a failure, unlike the value of another type in the table above, which is
    // passed over.
    EXPECT_FALSE(TVXInitFloatArrayWithPropertyList(nullptr, destination, 1, &error));
    EXPECT_TRUE(isMalformedDocumentError(error));
    EXPECT_TRUE(log.contains("Kemova: error, Could not deserialize a number array (nil buffer or serialized data)"));
    // An error already in the slot stays.
    Ref<KsError> earlier = KsError::make("mine", 1, "first");
    error = earlier;
    KsValue bad(KsArray{KsValue("x")});
    EXPECT_FALSE(TVXInitFloatArrayWithPropertyList(&bad, destination, 1, &error));
    // Compares references: the first error must survive as the same object, so that the original
    // cause is not hidden by a later one.
    EXPECT_EQ(error, earlier);
    // Engine scalars read doubles as they are.
    KsValue doubles(KsArray{KsValue(0.1), KsValue(int64_t(1) << 40, KsNumberType::SInt64)});
    TVXFloat scalars[2];
    // The same 0.1 that the float reader refuses is accepted here. The 64-bit integer 1 << 40 is a
    // power of two, so a double holds it exactly. The error slot may be null.
    EXPECT_TRUE(TVXInitTVXFloatArrayWithPropertyList(&doubles, scalars, 2, nullptr));
    EXPECT_EQ(scalars[0], 0.1);
    EXPECT_EQ(scalars[1], std::ldexp(1.0, 40));
}

TEST(NumberArrays, BuffersBecomeFloatNumbersAndSerialisedFloats) {
    const TVXFloat scalars[3] = {1, 0.1, -2};
    KsValue list = TVXCreatePropertyListFromTVXFloatBuffer(scalars, 3);
    ASSERT_EQ(list.getIfArray()->size(), 3u);
    EXPECT_EQ((*list.getIfArray())[1].numberType(), KsNumberType::Float32);
    // The scalar is narrowed on the way out, so the expected value is 0.1f widened again, which is
    // not equal to the double 0.1.
    EXPECT_EQ((*list.getIfArray())[1].rawDouble(), static_cast<double>(0.1f));
    // A null buffer gives a null value and not an empty array, even though the count says 3.
    EXPECT_TRUE(TVXCreatePropertyListFromFloatBuffer(nullptr, 3).isNull());
    const float floats[2] = {0.5f, 3};
    EXPECT_EQ(TVXCreatePropertyListFromFloatBuffer(floats, 2), KsValue(KsArray{KsValue(0.5f), KsValue(3.0f)}));

    KsValue data = TVXCreateSerializedDataFromTVXFloatBuffer(scalars, 3);
    ASSERT_TRUE(data.isData());
    // Three scalars take four bytes each, with the most significant byte first whatever the
    // machine's own order.
    EXPECT_EQ(*data.getIfData(), (KsBytes{0x3f, 0x80, 0, 0, 0x3d, 0xcc, 0xcc, 0xcd, 0xc0, 0, 0, 0}));
    TVXFloat back[4] = {7, 7, 7, 7};
    // Asks for four elements where the data holds three. The fourth keeps its 7, so the length of
    // the data limits the reading as well as the count.
    TVXInitTVXFloatArrayWithSerializedData(&data, 4, back);
    EXPECT_EQ(back[0], 1.0);
    EXPECT_EQ(back[1], static_cast<double>(0.1f));
    EXPECT_EQ(back[2], -2.0);
    EXPECT_EQ(back[3], 7.0) << "never more than the data holds";
}

TEST(NumberDictionaries, NumbersAreStoredAndReadWithTheirDefaults) {
    KsDictionary d;
    EXPECT_TRUE(TVXSerializeFloatAsNumber(&d, "opacity", 0.75f));
    // The number does not fit in 32 bits, so it would come back changed if it were stored in
    // anything narrower than SInt64.
    EXPECT_TRUE(TVXSerializeIndexAsNumber(&d, "count", 1234567890123));
    EXPECT_FALSE(TVXSerializeFloatAsNumber(nullptr, "x", 1));
    EXPECT_FALSE(TVXSerializeFloatAsNumber(&d, nullptr, 1));
    EXPECT_EQ(d.find("opacity")->numberType(), KsNumberType::Float32);
    EXPECT_EQ(d.find("count")->numberType(), KsNumberType::SInt64);
    d.set("flag", KsValue(true));
    d.set("name", KsValue("n"));
    // Numbers and booleans are kept apart: reading "flag" as a float gives the default -1, and
    // reading "opacity" as a boolean gives the default false. A string and an absent key give the
    // defaults too.
    struct Case {
        const char* key;
        float floatValue;
        bool boolValue;
    } cases[] = {
        {"opacity", 0.75f, false}, {"count", 1234567890123.0f, false}, {"flag", -1, true}, {"name", -1, false},
        {"absent", -1, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TVXDictionaryFloatValueForKey(&d, c.key, -1), c.floatValue) << c.key;
        EXPECT_EQ(TVXDictionaryBooleanValueForKey(&d, c.key, false), c.boolValue) << c.key;
    }
    // A null dictionary is treated like one without the key. The defaults differ from those in the
    // loop, to show that the caller's value is the one returned.
    EXPECT_EQ(TVXDictionaryFloatValueForKey(nullptr, "opacity", 2), 2);
    EXPECT_TRUE(TVXDictionaryBooleanValueForKey(nullptr, "flag", true));
}

TEST(MixedContainers, KeepPropertyListValuesWriteEngineObjectsAndDropTheRest) {
    Ref<RfDictionary> d = RfDictionaryCreateMutable(kRfAllocatorDefault, 0, &kRfTypeDictionaryKeyCallBacks,
                                                    &kRfTypeDictionaryValueCallBacks);
    // Answers a temporary that is gone at the end of the statement using it, so the dictionary has
    // to hold the key itself. The key callbacks given at its creation see to that.
    auto key = [](const char* k) { return RfStringCreateWithText(k); };
    const int seven = 7;
    Ref<RfNumber> number = RfNumberCreate(kRfAllocatorDefault, kRfNumberIntType, &seven);
    Ref<RfString> text = RfStringCreateWithText("text");
    Ref<RfData> data = RfDataCreate(kRfAllocatorDefault, reinterpret_cast<const uint8_t*>("ab"), 2);
    Ref<RfDate> date = RfDateCreate(kRfAllocatorDefault, 86400);
    Ref<TVXRotation> rotation = TVXRotationCreate();
    // A list has no table for serialisation, which makes it the engine object that must be
    // dropped, while the rotation is the one that must be written.
    Ref<TVXList> notSerializable = TVXListCreate();
    Ref<RfArray> array = RfArrayCreateMutable(kRfAllocatorDefault, 0, &kRfTypeArrayCallBacks);
    RfArrayAppendValue(array.get(), number.get());
    RfArrayAppendValue(array.get(), notSerializable.get());  // dropped: the next moves up
    RfArrayAppendValue(array.get(), rotation.get());
    Ref<RfDictionary> nested = RfDictionaryCreateMutable(kRfAllocatorDefault, 0, &kRfTypeDictionaryKeyCallBacks,
                                                         &kRfTypeDictionaryValueCallBacks);
    RfDictionarySetValue(nested.get(), key("inner").get(), text.get());
    RfDictionarySetValue(d.get(), key("number").get(), number.get());
    RfDictionarySetValue(d.get(), key("text").get(), text.get());
    RfDictionarySetValue(d.get(), key("data").get(), data.get());
    RfDictionarySetValue(d.get(), key("date").get(), date.get());
    RfDictionarySetValue(d.get(), key("flag").get(), kRfBooleanTrue);
    RfDictionarySetValue(d.get(), key("array").get(), array.get());
    RfDictionarySetValue(d.get(), key("nested").get(), nested.get());
    RfDictionarySetValue(d.get(), key("rotation").get(), rotation.get());
    RfDictionarySetValue(d.get(), key("list").get(), notSerializable.get());  // no property list: dropped
    RfDictionarySetValue(d.get(), number.get(), text.get());                  // a number key: dropped

    // The source holds ten entries and the result eight: the list and the entry with a number as
    // its key are missing. Neither makes the conversion as a whole fail.
    KsValue plist = TVXCreatePropertyListFromDictionary(d.get(), nullptr, nullptr);
    const KsDictionary* out = plist.getIfDictionary();
    ASSERT_NE(out, nullptr);
    // Built from the rotation's own matrix, so the test does not depend on which matrix a new
    // rotation starts with. It is expected both inside the array and directly under its key.
    const KsValue rotationForm =
        KsValue(KsDictionary{{"matrix4x4", TVXMatrix4x4CopyPropertyList(TVXRotationGetMatrix(rotation.get()))}});
    KsDictionary expected{
        {"number", KsValue(7)},
        {"text", KsValue("text")},
        {"data", KsValue::data("ab", 2)},
        {"date", KsValue::date(86400)},
        {"flag", KsValue(true)},
        {"array", KsValue(KsArray{KsValue(7), rotationForm})},
        {"nested", KsValue(KsDictionary{{"inner", KsValue("text")}})},
        {"rotation", rotationForm},
    };
    EXPECT_EQ(*out, expected);
    // A null container gives an empty one, so callers can use the result without testing for null.
    EXPECT_TRUE(TVXCreatePropertyListFromDictionary(nullptr, nullptr, nullptr).getIfDictionary()->empty());
    EXPECT_TRUE(TVXCreatePropertyListFromArray(nullptr, nullptr, nullptr).getIfArray()->empty());
}

TEST(RelativePaths, ClimbFromTheReferenceFolderToTheTarget) {
    // The reference counts as a folder itself. One ".." is written for each of its components past
    // the common part, then the rest of the target follows: from /x/y to /a/b/c nothing is shared,
    // which gives two climbs and "../../a/b/c". Equal paths give an empty string. Spaces and
    // percent signs come back as they are, not escaped.
    struct Case {
        const char* reference;
        const char* target;
        const char* expected;
        bool sharesRoot;
    } cases[] = {
        {"/a/b/scene", "/a/b/tex/wood.png", "../tex/wood.png", true},
        {"/a/b", "/a/b/tex/wood.png", "tex/wood.png", true},
        {"/x/y", "/a/b/c", "../../a/b/c", true},
        {"/a/b", "/a/b", "", true},
        // Whole components: /a/b is not a folder of /a/bc.
        {"/a/b", "/a/bc/x.png", "../bc/x.png", true},
        {"/a/b c", "/a/b c/d%e.png", "d%e.png", true},
    };
    for (const Case& c : cases) {
        EngineLog log;
        Ref<KsURL> reference = KsURL::fileURLWithPath(c.reference), target = KsURL::fileURLWithPath(c.target);
        Ref<RfString> path = TVXCopyRelativePathBetweenURLs(reference.get(), target.get());
        EXPECT_EQ(*RfStringGetText(path.get()), c.expected) << c.reference << " → " << c.target;
        // The complaint about a missing common root is tied to sharesRoot, so a path that is right
        // but logs an error still fails.
        EXPECT_EQ(log.lines().empty(), c.sharesRoot);
    }
    // Paths without a common root (relative references) climb as far as they can, and say so.
    EngineLog log;
    Ref<KsURL> reference = KsURL::URLWithString("a/b"), target = KsURL::URLWithString("c/d");
    Ref<RfString> path = TVXCopyRelativePathBetweenURLs(reference.get(), target.get());
    // Two climbs for the two components of a/b, and the target c/d is not appended.
    EXPECT_EQ(*RfStringGetText(path.get()), "../../");
    EXPECT_TRUE(
        log.contains("Kemova: error, TVXCopyRelativePathBetweenURLs , referenceURL and targetURL does not share "
                     "common root path"));
}

TEST(Utilities, CStringsPowersOfTwoVersionsAndErrors) {
    Ref<RfString> cafe = RfStringCreateWithText("caf\xc3\xa9");
    char* c = TVXCreateCStringFromString(cafe.get());
    ASSERT_NE(c, nullptr);
    // The accented letter takes two bytes in the source but leaves a single space, so characters
    // outside ASCII are replaced one for one and not byte by byte.
    EXPECT_STREQ(c, "caf ");
    // The caller owns the C string and gives it back with TVXFree.
    TVXFree(c);
    EngineLog log;
    Ref<RfString> empty = RfStringCreateWithText("");
    // An empty string counts as a failed conversion: the answer is null, not an empty C string, so
    // callers must expect null for input that is valid but empty.
    EXPECT_EQ(TVXCreateCStringFromString(empty.get()), nullptr);
    EXPECT_TRUE(log.contains("Kemova: error, Conversion to C string failed"));

    // Rounds up to the next power of two and keeps exact powers, so 5 becomes 8 and 4 stays 4.
    // Zero and negative numbers give 1. The largest input here, 1 << 30, is also the largest power
    // of two that an int32_t can hold.
    struct Power {
        int32_t n, p;
    } powers[] = {{0, 1}, {1, 1}, {3, 4}, {4, 4}, {5, 8}, {1000, 1024}, {1 << 30, 1 << 30}, {-5, 1}};
    for (const Power& p : powers) EXPECT_EQ(TVXMakePowerOfTwo(p.n), p.p) << p.n;

    // Each part after a dot weighs a hundredth of the one before: "1.2.3" is 1 + 0.02 + 0.0003 =
    // 1.0203. So "0.9" is 0.09 and sorts below "0.11". A part counts by its leading digits, which
    // makes "12abc.5" 12.05 and gives 0 for a part without any.
    struct Version {
        const char* text;
        double value;
    } versions[] = {{"1", 1},   {"0.11", 0.11}, {"0.9", 0.09},  {"1.2.3", 1.0203}, {"2.x", 2},
                    {"abc", 0}, {"", 0},        {"0.04", 0.04}, {"12abc.5", 12.05}};
    for (const Version& v : versions) {
        const std::string text = v.text;
        // Compared with a small tolerance, because hundredths have no exact form in binary and
        // their sum may differ in the last digits.
        EXPECT_NEAR(TVXParseVersionNumber(&text), v.value, 1e-12) << v.text;
    }
    EXPECT_EQ(TVXParseVersionNumber(nullptr), 0);

    Ref<KsError> e = TVXErrorCreate(3, "desc", "recover");
    EXPECT_EQ(e->domain(), kTVXKemovaErrorDomain);
    EXPECT_EQ(e->code(), 3);
    EXPECT_EQ(e->localizedDescription(), "desc");
    EXPECT_EQ(e->localizedRecoverySuggestion(), "recover");
    // The flag changes the advice given to the user: true speaks of a damaged COLLADA file, false
    // of a document to be made again from its COLLADA assets.
    Ref<KsError> collada = TVXSceneSourceCreateMalformedDocumentError(true);
    EXPECT_EQ(collada->localizedRecoverySuggestion(),
              "The document does not appear to be a valid COLLADA file. Please check that is has not been corrupted.");
    EXPECT_EQ(TVXSceneSourceCreateMalformedDocumentError(false)->localizedRecoverySuggestion(),
              "The document does not appear to be valid. Please re-create it from your original COLLADA assets.");

    Ref<RfDictionary> d = RfDictionaryCreateMutable(kRfAllocatorDefault, 0, &kRfTypeDictionaryKeyCallBacks,
                                                    &kRfTypeDictionaryValueCallBacks);
    Ref<RfString> k1 = RfStringCreateWithText("one"), k2 = RfStringCreateWithText("two");
    // The key "two" is inserted first, so the array of keys must begin with it. This tells
    // enumeration order from sorting by text, and the checks compare references because the array
    // should hold the very key objects.
    RfDictionarySetValue(d.get(), k2.get(), k1.get());
    RfDictionarySetValue(d.get(), k1.get(), k2.get());
    Ref<RfArray> keys = TVXArrayCreateWithKeysOfDictionary(d.get(), &kRfTypeArrayCallBacks);
    ASSERT_EQ(RfArrayGetCount(keys.get()), 2);
    EXPECT_EQ(RfArrayGetObjectAtIndex(keys.get(), 0), k2.get());
    EXPECT_EQ(RfArrayGetObjectAtIndex(keys.get(), 1), k1.get());
}
