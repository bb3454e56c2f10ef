/*
 * Checks how accessors describe values inside a block of bytes and how generic sources own, share,
 * copy and store those bytes. An accessor holds the layout and points to a source; a source whose
 * accessor points back to itself is primary and holds the data, while others read through the
 * primary they point to. The tests start from this link, go on to bounds, copies and the stored
 * big-endian form, and end with documents, where the link is written as an ID and resolved again
 * on reading. Refused input is checked by the returned value and often by the logged line, which
 * is why a log is created before the calls it watches.
 */
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/TVXGenericSource.h"
#include "engine/core/TVXLibrary.h"
#include "engine/foundation/TVXUtilities.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/core/MeshTestSupport.h"

using vxtest::EngineLog;

namespace {

// A primary generic source over floats.
Ref<TVXGenericSource> primaryOver(const std::vector<float>& values, int64_t components, int64_t count, uint64_t stride,
                                  uint64_t offset = 0) {
    // The accessor must exist before the source that is made from it, so the link back is set in a
    // second step. That link makes the source primary; without it the data could not be reached
    // through the accessor.
    Ref<TVXSourceAccessor> a = TVXSourceAccessorCreate(kTVXBaseTypeFloat, components, count, stride, offset);
    Ref<TVXGenericSource> s = TVXGenericSourceCreate(a.get());
    TVXSourceAccessorSetSource(a.get(), s.get());
    TVXGenericSourceSetData(s.get(), vxtest::floatData(values).get());
    return s;
}

float floatAt(const void* p) {
    float f;
    // Copying the bytes works whatever the alignment of the pointer, which may lead into the
    // middle of a record.
    std::memcpy(&f, p, 4);
    return f;
}

}  // namespace

TEST(SourceAccessors, DerivedLengthsFollowTheLayout) {
    // Each row gives a layout and what must follow from it. Length is stride times count, gaps
    // included; valueLength is one value in memory and storedValueLength one value in a document.
    struct Case {
        TVXBaseType type;
        int64_t components, count;
        uint64_t stride, padding;
        uint64_t length, valueLength, storedValueLength;
        bool interleaved;
    } cases[] = {
        {kTVXBaseTypeFloat, 3, 5, 0, 0, 60, 12, 12, false},  // stride 0: the packed value
        {kTVXBaseTypeChar, 3, 4, 4, 1, 16, 3, 3, false},     // padding counts in the stride
        {kTVXBaseTypeChar, 3, 4, 5, 1, 20, 3, 3, true},
        {kTVXBaseTypeFloat, 3, 2, 32, 0, 64, 12, 12, true},     // one of several in a record
        {kTVXBaseTypeTVXFloat, 3, 1, 0, 0, 24, 24, 12, false},  // engine scalars store as 32-bit floats
        {kTVXBaseTypeDouble, 2, 3, 0, 0, 48, 16, 16, false},
    };
    // The two char rows differ only in stride. Three bytes and one of padding fill a stride of 4,
    // so that layout is not interleaved; with a stride of 5 a byte is left over that must belong
    // to something else.
    for (const Case& c : cases) {
        Ref<TVXSourceAccessor> a = TVXSourceAccessorCreate(c.type, c.components, c.count, c.stride, 0);
        // Padding is not part of creation and has to be set afterwards.
        TVXSourceAccessorSetPadding(a.get(), c.padding);
        EXPECT_EQ(TVXSourceAccessorGetLength(a.get()), c.length) << c.type;
        EXPECT_EQ(TVXSourceAccessorGetPlatformValueLength(a.get()), c.valueLength);
        // The platform length counts packed values only: two values of 12 bytes make 24, even
        // where a stride of 32 makes the whole length 64.
        EXPECT_EQ(TVXSourceAccessorGetPlatformLength(a.get()), c.valueLength * uint64_t(c.count));
        EXPECT_EQ(TVXSourceAccessorGetPlatformIndependentValueLength(a.get()), c.storedValueLength);
        EXPECT_EQ(TVXSourceAccessorIsInterleaved(a.get()), c.interleaved) << c.type << " stride " << c.stride;
        // A copy keeps the layout and source but never the padding.
        Ref<TVXSourceAccessor> copy = TVXSourceAccessorCreateCopy(a.get());
        EXPECT_EQ(TVXSourceAccessorGetStride(copy.get()), TVXSourceAccessorGetStride(a.get()));
        EXPECT_EQ(TVXSourceAccessorGetPadding(copy.get()), 0u);
    }
}

TEST(GenericSources, AnInterleavedReaderSharesThePrimarysDataObject) {
    // Position (3) and normal (3) of two vertices in one record of 24 bytes.
    Ref<TVXGenericSource> positions = primaryOver({1, 2, 3, 0, 0, 1, 4, 5, 6, 0, 1, 0}, 3, 2, 24);
    // The normal begins after three floats, at byte 12, and repeats with the same stride of 24 as
    // the position.
    Ref<TVXSourceAccessor> na = TVXSourceAccessorCreate(kTVXBaseTypeFloat, 3, 2, 24, 12);
    Ref<TVXGenericSource> normals = TVXGenericSourceCreate(na.get());
    // Pointing the accessor at another source is what makes this one a reader: it has no data of
    // its own and hands out the very object of the primary, not a copy.
    TVXSourceAccessorSetSource(na.get(), positions.get());

    EXPECT_TRUE(TVXGenericSourceIsPrimary(positions.get()));
    EXPECT_FALSE(TVXGenericSourceIsPrimary(normals.get()));
    EXPECT_EQ(TVXGenericSourceGetOwnData(normals.get()), nullptr);
    EXPECT_EQ(TVXGenericSourceGetData(normals.get()), TVXGenericSourceGetData(positions.get()));
    // Normal 1 starts at byte 24 + 12 = 36, which is the tenth float. Its values 0, 1, 0 differ
    // from those of normal 0, so a wrong stride or offset would show in these two checks.
    EXPECT_EQ(floatAt(TVXSourceAccessorGetValuePtrAtIndex(na.get(), 1)), 0.0f);
    EXPECT_EQ(floatAt(static_cast<const char*>(TVXSourceAccessorGetValuePtrAtIndex(na.get(), 1)) + 4), 1.0f);

    // Here the accessor is never linked to a source, so there is neither data to find nor a
    // primary.
    Ref<TVXGenericSource> lonely = TVXGenericSourceCreate(TVXSourceAccessorCreate(kTVXBaseTypeFloat, 3, 2, 0, 0).get());
    EXPECT_EQ(TVXGenericSourceGetData(lonely.get()), nullptr);
    EXPECT_FALSE(TVXGenericSourceIsPrimary(lonely.get()));
}

TEST(GenericSources, ValuePointersStayInsideTheData) {
    EngineLog log;
    // Three values promised, two in the data.
    Ref<TVXGenericSource> s = primaryOver({1, 2, 3, 4, 5}, 2, 3, 12);
    TVXSourceAccessor* a = TVXGenericSourceGetAccessor(s.get());
    // Index 2 is below the promised count but outside the data, while 3 and -1 are outside the
    // count itself. All three must give null.
    struct Case {
        int64_t index;
        bool inside;
    } cases[] = {{0, true}, {1, true}, {2, false}, {3, false}, {-1, false}};
    for (const Case& c : cases)
        EXPECT_EQ(TVXSourceAccessorGetValuePtrAtIndex(a, c.index) != nullptr, c.inside) << c.index;
    // This line comes from the check against the count, which index 3 fails.
    EXPECT_TRUE(
        log.contains("Kemova: error, Assertion failure (index < accessor->_count) - "
                     "TVXSourceAccessorGetValuePtrAtIndex index out of bounds - file:engine/core/"
                     "TVXSourceAccessor.cpp function:TVXSourceAccessorGetValuePtrAtIndex"))
        << log.lines().front();
    // Immutable data is never written in place.
    EXPECT_EQ(TVXSourceAccessorGetMutableValuePtrAtIndex(a, 0), nullptr);
    // A mutable copy has the same 20 bytes, so writing is allowed for the same two values and
    // index 2 is still refused.
    Ref<TVXGenericSource> m = TVXGenericSourceCreateMutableCopy(s.get());
    EXPECT_NE(TVXSourceAccessorGetMutableValuePtrAtIndex(TVXGenericSourceGetAccessor(m.get()), 0), nullptr);
    EXPECT_NE(TVXSourceAccessorGetMutableValuePtrAtIndex(TVXGenericSourceGetAccessor(m.get()), 1), nullptr);
    EXPECT_EQ(TVXSourceAccessorGetMutableValuePtrAtIndex(TVXGenericSourceGetAccessor(m.get()), 2), nullptr);
}

TEST(GenericSources, CopiesShareOrCopyBytesAsTheirKindSays) {
    Ref<TVXGenericSource> s = primaryOver({1, 2, 3, 4}, 2, 2, 0);
    // The name tells the kinds of copy apart: the plain copy keeps it, the deep and the mutable
    // ones do not.
    TVXEntitySetName(s.get(), RfStringCreateWithText("uv").get());
    Ref<TVXGenericSource> copy = TVXGenericSourceCreateCopy(s.get());
    Ref<TVXGenericSource> deep = TVXGenericSourceCreateDeepCopy(s.get());
    Ref<TVXGenericSource> mutableCopy = TVXGenericSourceCreateMutableCopy(s.get());
    // Immutable bytes can be shared, so the plain copy holds the same data object.
    EXPECT_EQ(TVXGenericSourceGetOwnData(copy.get()), TVXGenericSourceGetOwnData(s.get()));
    EXPECT_TRUE(TVXEqual(TVXEntityGetName(copy.get()), TVXEntityGetName(s.get())));
    for (TVXGenericSource* c : {deep.get(), mutableCopy.get()}) {
        // A different object with equal contents: the bytes were copied, not shared.
        EXPECT_NE(TVXGenericSourceGetOwnData(c), TVXGenericSourceGetOwnData(s.get()));
        EXPECT_TRUE(RfEqual(TVXGenericSourceGetOwnData(c), TVXGenericSourceGetOwnData(s.get())));
        EXPECT_EQ(TVXEntityGetName(c), nullptr);
    }
    for (TVXGenericSource* c : {copy.get(), deep.get(), mutableCopy.get()}) {
        EXPECT_TRUE(TVXGenericSourceIsPrimary(c));
        // Each copy needs an accessor that points to the copy. If it still pointed to the
        // original, the copy would be a mere reader of it and not primary.
        EXPECT_EQ(TVXSourceAccessorGetSource(TVXGenericSourceGetAccessor(c)), c);
    }
    EXPECT_FALSE(TVXGenericSourceIsMutable(copy.get()) || TVXGenericSourceIsMutable(deep.get()));
    EXPECT_TRUE(TVXGenericSourceIsMutable(mutableCopy.get()));
    // The copy of a mutable source holds a snapshot that later writes do not reach.
    Ref<TVXGenericSource> snapshot = TVXGenericSourceCreateCopy(mutableCopy.get());
    auto* p = static_cast<float*>(
        TVXSourceAccessorGetMutableValuePtrAtIndex(TVXGenericSourceGetAccessor(mutableCopy.get()), 0));
    ASSERT_NE(p, nullptr);
    *p = 9;
    EXPECT_EQ(floatAt(TVXSourceAccessorGetValuePtrAtIndex(TVXGenericSourceGetAccessor(snapshot.get()), 0)), 1.0f);
}

TEST(SourceAccessors, CopyingBetweenAccessorsChecksTypesAndRoom) {
    EngineLog log;
    Ref<TVXGenericSource> from = primaryOver({1, 2, 3, 4, 5, 6}, 3, 2, 0);
    // The destination has room for four values and a stride of 16 against the 12 of the origin, so
    // the copy has to go value by value.
    Ref<TVXGenericSource> to =
        TVXGenericSourceCreateMutable(TVXSourceAccessorCreate(kTVXBaseTypeFloat, 3, 4, 16, 0).get(), true);
    // The accessor reaches the bytes through its source, so this link has to be set before
    // anything is copied.
    TVXSourceAccessorSetSource(TVXGenericSourceGetAccessor(to.get()), to.get());
    TVXSourceAccessor* t = TVXGenericSourceGetAccessor(to.get());
    TVXSourceAccessor* f = TVXGenericSourceGetAccessor(from.get());
    // Writing starts at value 1, so the two values land at 1 and 2. Value 0 keeps its zeros, and
    // value 2 begins with 4, the start of the second triple.
    EXPECT_TRUE(TVXSourceAccessorCopyDataToAccessor(f, t, 1));
    EXPECT_EQ(floatAt(TVXSourceAccessorGetValuePtrAtIndex(t, 0)), 0.0f);
    EXPECT_EQ(floatAt(TVXSourceAccessorGetValuePtrAtIndex(t, 2)), 4.0f);
    // Two values from index 3 on would need five places, and there are four.
    EXPECT_FALSE(TVXSourceAccessorCopyDataToAccessor(f, t, 3));
    EXPECT_TRUE(log.contains("Kemova: error, The destination does not have enough room to copy this data"));
    // Cleared so that the check at the end sees only what the next call logs.
    log.clear();
    Ref<TVXSourceAccessor> doubles = TVXSourceAccessorCreate(kTVXBaseTypeDouble, 3, 2, 0, 0);
    // Doubles do not match the float destination. Unlike the lack of room, this refusal logs
    // nothing.
    EXPECT_FALSE(TVXSourceAccessorCopyDataToAccessor(doubles.get(), t, 0));
    EXPECT_TRUE(log.lines().empty());
}

TEST(GenericSources, SharedDataStoresRecordByRecordAndReadsBackPacked) {
    // Two float accessors of 3 and 2 components over 10 values: 20 bytes a record, 200 in all.
    std::vector<float> values;
    // Record i holds i, i + 0.5, -i, 7 and i × i. The values differ within a record and mostly
    // between records, so a swapped component or a wrong stride changes the bytes.
    for (int i = 0; i < 10; ++i) values.insert(values.end(), {float(i), float(i) + 0.5f, float(-i), 7, float(i * i)});
    Ref<TVXGenericSource> primary = primaryOver(values, 3, 10, 20);
    Ref<TVXSourceAccessor> second = TVXSourceAccessorCreate(kTVXBaseTypeFloat, 2, 10, 20, 12);
    TVXSourceAccessorSetSource(second.get(), primary.get());
    // Storing works on a group: the accessors listed here say which bytes of each record hold
    // values and of what type. Together the two cover the record, 12 + 8 = 20 bytes.
    Ref<RfArray> accessors = RfArrayCreateMutable(kRfAllocatorDefault, 0, &kRfTypeArrayCallBacks);
    RfArrayAppendValue(accessors.get(), TVXGenericSourceGetAccessor(primary.get()));
    RfArrayAppendValue(accessors.get(), second.get());
    Ref<RfData> stored = TVXGenericSourceCreateSerializedDataWithAccessors(primary.get(), accessors.get());
    ASSERT_EQ(RfDataGetLength(stored.get()), 200);
    // Floats are stored most significant byte first.
    const uint8_t* b = RfDataGetBytePtr(stored.get());
    const uint8_t expectHalf[4] = {0x3F, 0x00, 0x00, 0x00};  // 0.5 of record 0, component 1
    // Byte 4 is the second float of the first record. A memory copy on a little-endian machine
    // would put the 0x3F last.
    EXPECT_EQ(std::memcmp(b + 4, expectHalf, 4), 0);
    Ref<RfMutableData> back =
        TVXGenericSourceCreateDeserializedDataWithAccessors(primary.get(), stored.get(), accessors.get());
    ASSERT_EQ(RfDataGetLength(back.get()), 200);
    const float* f = reinterpret_cast<const float*>(RfDataGetBytePtr(back.get()));
    // Record 9 starts at float 45, so its fourth and fifth floats are 7 and 9 × 9 = 81.
    EXPECT_EQ(f[5 * 9 + 3], 7.0f);  // the second accessor's values sit at byte 12 of each record
    EXPECT_EQ(f[5 * 9 + 4], 81.0f);
    EXPECT_EQ(std::memcmp(f, values.data(), 200), 0);

    // Engine scalars take 4 bytes stored and 8 in memory.
    std::vector<double> scalars = {1.5, -2, 3.25};
    // One value of three engine scalars: 3 × 8 = 24 bytes in memory and 3 × 4 = 12 when stored.
    Ref<TVXSourceAccessor> sa = TVXSourceAccessorCreate(kTVXBaseTypeTVXFloat, 3, 1, 0, 0);
    Ref<TVXGenericSource> ss = TVXGenericSourceCreate(sa.get());
    TVXSourceAccessorSetSource(sa.get(), ss.get());
    TVXGenericSourceSetData(
        ss.get(), RfDataCreate(kRfAllocatorDefault, reinterpret_cast<const uint8_t*>(scalars.data()), 24).get());
    Ref<RfArray> one = RfArrayCreateMutable(kRfAllocatorDefault, 0, &kRfTypeArrayCallBacks);
    RfArrayAppendValue(one.get(), sa.get());
    Ref<RfData> s12 = TVXGenericSourceCreateSerializedDataWithAccessors(ss.get(), one.get());
    EXPECT_EQ(RfDataGetLength(s12.get()), 12);
    Ref<RfMutableData> s24 = TVXGenericSourceCreateDeserializedDataWithAccessors(ss.get(), s12.get(), one.get());
    ASSERT_EQ(RfDataGetLength(s24.get()), 24);
    // The bytes can be compared exactly because 1.5, -2 and 3.25 lose nothing as 32-bit floats. A
    // number such as 0.1 would come back changed.
    EXPECT_EQ(std::memcmp(RfDataGetBytePtr(s24.get()), scalars.data(), 24), 0);
}

TEST(GenericSources, StoredDataThatDoesNotBackTheAccessorsIsRefused) {
    EngineLog log;
    Ref<TVXGenericSource> primary = primaryOver({1, 2, 3, 4, 5, 6}, 3, 2, 0);
    Ref<RfArray> accessors = RfArrayCreateMutable(kRfAllocatorDefault, 0, &kRfTypeArrayCallBacks);
    RfArrayAppendValue(accessors.get(), TVXGenericSourceGetAccessor(primary.get()));
    // The accessor needs two values of three floats, 24 bytes, and gets 11. The result is null
    // rather than a partly filled block.
    Ref<RfData> shortData = RfDataCreate(kRfAllocatorDefault, reinterpret_cast<const uint8_t*>("12345678901"), 11);
    EXPECT_EQ(TVXGenericSourceCreateDeserializedDataWithAccessors(primary.get(), shortData.get(), accessors.get()),
              nullptr);
    // An accessor of another source does not belong to the group.
    Ref<TVXGenericSource> other = primaryOver({1, 2, 3}, 3, 1, 0);
    RfArrayAppendValue(accessors.get(), TVXGenericSourceGetAccessor(other.get()));
    // 36 bytes are enough for both accessors, 24 + 12, so the refusal can only come from the
    // foreign one.
    Ref<RfData> enough =
        RfDataCreate(kRfAllocatorDefault, RfDataGetBytePtr(vxtest::floatData(std::vector<float>(9, 0)).get()), 36);
    EXPECT_EQ(TVXGenericSourceCreateDeserializedDataWithAccessors(primary.get(), enough.get(), accessors.get()),
              nullptr);
    // Exactly one line: the primary's own accessor passes the same check.
    EXPECT_EQ(log.countContaining("This accessor doesn't point back to the primary source"), 1u);
}

TEST(GenericSources, MalformedDictionariesFailWithTheirLineAndTheDocumentError) {
    // A complete layout with some keys replaced, so that each case is wrong in one field only and
    // the line it logs can be tied to that field.
    auto layout = [](KsDictionary extra) {
        KsDictionary d{{"componentsType", KsValue(1)},
                       {"valuesCount", KsValue(2)},
                       {"componentsPerValue", KsValue(3)},
                       {"stride", KsValue(12)},
                       {"offset", KsValue(0)}};
        // Setting a key that is already there replaces its value, which is how a case overrides
        // the good one.
        for (const auto& [k, v] : extra) d.set(k, v);
        return d;
    };
    // The accessor's dictionary and the line it must log. A wrong type is treated like a missing
    // field, a negative or fractional count is no count, and a bad stride is reported by the line
    // for components per value.
    struct Case {
        KsValue accessor;
        const char* line;
    } cases[] = {
        {KsDictionary{}, "GenericSource deserialize => no data type"},
        {layout({{"componentsType", KsValue("float")}}), "GenericSource deserialize => no data type"},
        {layout({{"valuesCount", KsValue(-2)}}), "GenericSource deserialize => no count, bailing out"},
        {layout({{"valuesCount", KsValue(2.5)}}), "GenericSource deserialize => no count, bailing out"},
        {layout({{"stride", KsValue::null()}}), "GenericSource deserialize => no comp/value, bailing out"},
        {layout({{"padding", KsValue("1")}}), "GenericSource deserialize => no padding, bailing out"},
    };
    for (const Case& c : cases) {
        // Log, error and source are new in each round, so a line left by an earlier case cannot
        // satisfy a later one.
        EngineLog log;
        Ref<KsError> error;
        Ref<TVXGenericSource> s = TVXGenericSourceCreateEmpty();
        KsValue form(KsDictionary{{"accessor", c.accessor}});
        EXPECT_FALSE(TVXInitWithPropertyList(s.get(), &form, nullptr, &error)) << c.line;
        EXPECT_TRUE(log.contains(std::string("Kemova: error, ") + c.line)) << c.line;
        // Two lines are expected, the exact cause from the accessor and then this general one from
        // the source that holds it.
        EXPECT_TRUE(log.contains("Kemova: error, Could not deserialize an accessor"));
        // Stops here when there is no error, because the next line reads through it.
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->code(), -5);
    }
    // No dictionary at all is an empty, valid source.
    Ref<TVXGenericSource> empty = TVXGenericSourceCreateEmpty();
    EXPECT_TRUE(TVXInitWithPropertyList(empty.get(), nullptr, nullptr, nullptr));
}

TEST(GenericSources, TheOlderFloatFormReadsItsLittleEndianData) {
    // The stored form puts the most significant byte of each float first.
    const float values[] = {1, 2, 3, 4, 5, 6};
    KsBytes stored;
    for (float f : values) {
        // Taking the bits as an integer and shifting from the top gives the stored order on any
        // machine: 1.0f becomes 3F 80 00 00.
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        for (int shift = 24; shift >= 0; shift -= 8) stored.push_back(uint8_t(bits >> shift));
    }
    // This form has no accessor dictionary: the layout and the bytes stand side by side, without
    // stride or offset.
    KsValue form(KsDictionary{{"componentsType", KsValue(int(kRfNumberFloatType))},
                              {"valuesCount", KsValue(2)},
                              {"componentsPerValue", KsValue(3)},
                              {"data", KsValue::data(stored.data(), stored.size())}});
    Ref<TVXGenericSource> s = TVXGenericSourceCreateEmpty();
    ASSERT_TRUE(TVXInitWithPropertyList(s.get(), &form, nullptr, nullptr));
    TVXSourceAccessor* a = TVXGenericSourceGetAccessor(s.get());
    // The stride is not in the form, so it is worked out as the packed value: three floats of 4
    // bytes.
    EXPECT_EQ(TVXSourceAccessorGetStride(a), 12u);
    // The third component of value 1, at byte 12 + 8 = 20, is the last float stored. It reads as 6
    // only if the bytes were put into the machine's order.
    EXPECT_EQ(floatAt(static_cast<const char*>(TVXSourceAccessorGetValuePtrAtIndex(a, 1)) + 8), 6.0f);
    // A count the bytes do not back makes no data.
    KsValue inflated = form;
    // 1 << 40 values of 12 bytes against the 24 that are there. Reading still succeeds, but the
    // source is left without data, so no value pointer can lead outside it.
    inflated.mutableDictionary().set("valuesCount", KsValue(int64_t(1) << 40, KsNumberType::SInt64));
    Ref<TVXGenericSource> t = TVXGenericSourceCreateEmpty();
    EXPECT_TRUE(TVXInitWithPropertyList(t.get(), &inflated, nullptr, nullptr));
    EXPECT_EQ(TVXGenericSourceGetData(t.get()), nullptr);
    // Only float data was ever stored that way.
    EngineLog log;
    KsValue ints = form;
    // The same bytes under an integer type: this time the reading itself fails, with a line in the
    // log.
    ints.mutableDictionary().set("componentsType", KsValue(int(kRfNumberIntType)));
    EXPECT_FALSE(TVXInitWithPropertyList(TVXGenericSourceCreateEmpty().get(), &ints, nullptr, nullptr));
    EXPECT_EQ(log.countContaining("We used to support only floats, but another type was encountered"), 1u);
}

TEST(GenericSources, AccessorsFindTheirSourceInTheLibraryOnceEverythingExists) {
    // A reader whose accessor names a generic source written in the same document.
    Ref<TVXGenericSource> primary = primaryOver({1, 2, 3, 4}, 2, 2, 0);
    Ref<TVXLibrary> written = TVXLibraryCreate();
    // The source is given an ID by being in the library. As the first entry it gets 1, which the
    // accessor then writes as its sourceID.
    TVXLibraryAddEntry(written.get(), primary.get());
    KsValue form = TVXCopyPropertyList(primary.get(), written.get(), nullptr, nullptr);
    const KsDictionary* accessor = form.getIfDictionary()->findDict("accessor");
    ASSERT_NE(accessor, nullptr);
    EXPECT_EQ(accessor->findInt("sourceID"), 1);
    // The ID is written together with the kind, and both are needed to find the entry again.
    EXPECT_EQ(*accessor->findString("sourceTypeID"), "genericSource");

    KsValue document = vxtest::writeDocument(primary.get());
    Ref<TVXLibrary> read = vxtest::readDocument(document);
    ASSERT_NE(read, nullptr);
    RfTypeRef back = TVXLibraryGetEntry(read.get(), TVXGenericSourceGetTypeID(), 1);
    ASSERT_NE(back, nullptr);
    // The source read back is its own primary again: the stored ID 1 was turned into a pointer to
    // the entry itself.
    EXPECT_EQ(TVXSourceAccessorGetSource(TVXGenericSourceGetAccessor(back)), back);

    // What to write into the accessor's reference and the line it must cause. The ID has to be a
    // number, so the text "1" fails; the kind has to be one that can be a source; and an entry of
    // that kind with that ID has to exist, which rules out 7.
    struct Case {
        KsValue sourceID, sourceTypeID;
        const char* line;
    } cases[] = {
        {KsValue("1"), KsValue("genericSource"), "Accessor deserialization: Could not find the source ID"},
        {KsValue(1), KsValue("scene"), "Accessor deserialization: Could not find a valid source type"},
        {KsValue(1), KsValue::null(), "Accessor deserialization: Could not find a valid source type"},
        {KsValue(7), KsValue("genericSource"), "Accessor deserialization: Could not remap the ID for source 0"},
        // An entry of another kind is no source to read.
        {KsValue(1), KsValue("geometryElement"), "Accessor deserialization: Could not remap the ID for source 0"},
    };
    for (const Case& c : cases) {
        EngineLog log;
        Ref<KsError> error;
        KsValue edited = vxtest::editEntry(document, "genericSource", 1, [&](KsDictionary& entry) {
            // The accessor is copied out, changed and set again below; without that last step the
            // entry would keep its old reference.
            KsValue a = *entry.find("accessor");
            a.mutableDictionary().set("sourceID", c.sourceID);
            // A null kind in the table means that the key is missing from the document, not that a
            // null is stored.
            if (c.sourceTypeID.isNull())
                a.mutableDictionary().remove("sourceTypeID");
            else
                a.mutableDictionary().set("sourceTypeID", c.sourceTypeID);
            entry.set("accessor", a);
        });
        // One accessor that cannot find its source makes the whole document fail, so no library
        // comes back.
        EXPECT_EQ(vxtest::readDocument(edited, &error), nullptr) << c.line;
        EXPECT_TRUE(log.contains(std::string("Kemova: error, ") + c.line)) << c.line;
        ASSERT_NE(error, nullptr);
        // The error carries only this general text for all the cases; the actual cause is found in
        // the log.
        EXPECT_EQ(error->localizedDescription(), "Could not load the scene");
    }
}
