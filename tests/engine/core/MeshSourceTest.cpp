/*
 * Tests how mesh sources convert, read, write and resize their vectors, and when they announce
 * their death. Sources are built from float lists, raw bytes or accessors, and results are
 * compared either as stored bytes, which exposes padding and rounding, or as decoded numbers. An
 * accessor describes the layout with component count, vector count, stride and offset, and two
 * sources can view one buffer through different accessors. Refused operations are checked twice:
 * by the null result or unchanged contents, and by the message captured in a log that must exist
 * before the call.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXNotificationCenter.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/core/MeshTestSupport.h"

using vxtest::EngineLog;
using vxtest::floatSource;
using vxtest::mutableFloatSource;
using vxtest::valuesOf;

namespace {

// Returns a copy of the stored bytes, so a result taken before an edit remains a valid snapshot to
// compare with afterwards. A null byte pointer gives an empty vector.
std::vector<uint8_t> bytesOf(TVXMeshSource* source) {
    RfTypeRef data = VXTVX_MeshSourceGetData(source);
    const uint8_t* p = RfDataGetBytePtr(data);
    return p ? std::vector<uint8_t>(p, p + RfDataGetLength(data)) : std::vector<uint8_t>();
}

// Lays out each value low byte first, so 0x3C00 becomes 00 3C, to match 16-bit components as they
// lie in the source's data.
std::vector<uint8_t> le16(std::initializer_list<uint16_t> values) {
    std::vector<uint8_t> out;
    for (uint16_t v : values) out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8)});
    return out;
}

}  // namespace

TEST(MeshSources, HalfFloatsFollowTheTruncatingConversion) {
    const float inf = std::numeric_limits<float>::infinity();
    // Expected results are bit patterns compared as integers, so the NaN row can be checked
    // although NaN never equals itself. 0x7C01 has a full exponent and a nonzero mantissa, which
    // keeps it a NaN. Infinity stays infinity, while finite values that are too large stop at
    // 0x7BFF. Half steps near 1 are 1/1024 apart, so 1 + 1/2048 falls back to 0x3C00.
    struct Case {
        float value;
        uint16_t half;
    } cases[] = {
        {1.0f, 0x3C00},
        {-2.0f, 0xC000},
        {0.5f, 0x3800},
        {65504.0f, 0x7BFF},
        {65536.0f, 0x7BFF},  // above the largest finite half: that half
        {-1.0e6f, 0xFBFF},
        {1.0e-8f, 0x0000},
        {-1.0e-8f, 0x8000},         // below the smallest normal: signed zero
        {6.103515625e-5f, 0x0400},  // the smallest normal half
        {1.0009765625f, 0x3C01},
        {1.00048828125f, 0x3C00},  // the mantissa is truncated, not rounded
        {inf, 0x7C00},
        {-inf, 0xFC00},
        {std::nanf(""), 0x7C01},
    };
    for (const Case& c : cases) EXPECT_EQ(TVXHalfFromFloat(c.value), c.half) << c.value;
}

TEST(MeshSources, NarrowedCopiesAreByteExactClampedAndPadded) {
    // Values slightly beyond the unit range (normals after blending, bright colours) must saturate,
    // not wrap to the other end of the range.
    Ref<TVXMeshSource> normals = floatSource(kTVXMeshSourceSemanticNormal, 3, {0.5f, -1.0f, 1.2f, -1.5f, 0.0f, 0.999f});
    // Three components are padded to a multiple of four bytes: 3 + 1 for bytes, 6 + 2 for 16-bit
    // types. Signed bytes scale by 127 and drop the fraction, so 0.5 gives 63.5 and then 63, and
    // 0.999 gives 126. Unsigned bytes scale by 255 and turn negative input into 0. The zero after
    // each third value is the padding.
    struct Case {
        TVXBaseType type;
        uint64_t stride, padding;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {kTVXBaseTypeChar, 4, 1, {63, uint8_t(-127), 127, 0, uint8_t(-127), 0, 126, 0}},
        {kTVXBaseTypeUInt8, 4, 1, {127, 0, 255, 0, 0, 0, 254, 0}},
        {kTVXBaseTypeShort, 8, 2, {}},
        {kTVXBaseTypeHalf, 8, 2, {}},
    };
    // Shorts scale by 32767: 0.5 gives 16383 and 0.999 gives 32734. The lower limit is -32767, so
    // -1 and -1.5 end up equal.
    cases[2].bytes = le16({16383, uint16_t(-32767), 32767, 0, uint16_t(-32767), 0, 32734, 0});
    // Halves are not clamped to the unit range: 1.2 is kept as 0x3CCC and -1.5 as 0xBE00.
    cases[3].bytes = le16({0x3800, 0xBC00, 0x3CCC, 0, 0xBE00, 0, 0x3BFD, 0});
    for (const Case& c : cases) {
        Ref<TVXMeshSource> copy = VXTVX_MeshSourceCreateCopyWithComponentsBaseType(normals.get(), c.type);
        ASSERT_NE(copy, nullptr) << c.type;
        TVXSourceAccessor* a = TVXMeshSourceGetAccessor(copy.get());
        EXPECT_EQ(TVXSourceAccessorGetStride(a), c.stride) << c.type;
        EXPECT_EQ(TVXSourceAccessorGetPadding(a), c.padding) << c.type;
        // Padding alone does not make a source interleaved, even though the stride is larger than
        // the components need.
        EXPECT_FALSE(TVXSourceAccessorIsInterleaved(a)) << c.type;
        EXPECT_EQ(TVXMeshSourceGetSemantic(copy.get()), kTVXMeshSourceSemanticNormal);
        EXPECT_EQ(bytesOf(copy.get()), c.bytes) << c.type;
    }
    // Packed four-component values take the path without padding; a source promising more values
    // than its data holds converts the values it has and leaves the others 0.
    Ref<TVXMeshSource> colours = floatSource(kTVXMeshSourceSemanticColor, 4, {1, -2, 65536, 1e-8f, 0.5f, 0, 0, 0});
    Ref<TVXMeshSource> halves = VXTVX_MeshSourceCreateCopyWithComponentsBaseType(colours.get(), kTVXBaseTypeHalf);
    EXPECT_EQ(bytesOf(halves.get()), le16({0x3C00, 0xC000, 0x7BFF, 0, 0x3800, 0, 0, 0}));
    // Three vectors of four floats are promised, 12 values, but the data below holds 8. The result
    // still has 12 halves, the last four being 0.
    Ref<TVXSourceAccessor> promised = TVXSourceAccessorCreate(kTVXBaseTypeFloat, 4, 3, 0, 0);
    Ref<TVXMeshSource> short_ = VXTVX_MeshSourceCreateWithData(
        promised.get(), vxtest::floatData({1, -2, 65536, 1e-8f, 0.5f, 0, 0, 0}).get(), kTVXMeshSourceSemanticColor);
    {
        // This log has its own block so that it is gone before the one whose messages are counted
        // below is made.
        EngineLog quiet;
        Ref<TVXMeshSource> partly = VXTVX_MeshSourceCreateCopyWithComponentsBaseType(short_.get(), kTVXBaseTypeHalf);
        EXPECT_EQ(bytesOf(partly.get()), le16({0x3C00, 0xC000, 0x7BFF, 0, 0x3800, 0, 0, 0, 0, 0, 0, 0}));
    }
    // Only packed float sources convert.
    EngineLog log;
    Ref<TVXMeshSource> chars = VXTVX_MeshSourceCreateCopyWithComponentsBaseType(normals.get(), kTVXBaseTypeChar);
    EXPECT_EQ(VXTVX_MeshSourceCreateCopyWithComponentsBaseType(chars.get(), kTVXBaseTypeHalf), nullptr);
    EXPECT_EQ(log.countContaining("Conversion from other types than float is not supported"), 1u);
    // A stride of 24 bytes for a 12-byte vector leaves room for other data between vectors, and
    // that is what makes this source count as interleaved.
    Ref<TVXSourceAccessor> wide = TVXSourceAccessorCreate(kTVXBaseTypeFloat, 3, 1, 24, 0);
    Ref<TVXMeshSource> interleaved = VXTVX_MeshSourceCreateWithData(
        wide.get(), vxtest::floatData({1, 2, 3, 4, 5, 6}).get(), kTVXMeshSourceSemanticNormal);
    EXPECT_EQ(VXTVX_MeshSourceCreateCopyWithComponentsBaseType(interleaved.get(), kTVXBaseTypeHalf), nullptr);
    EXPECT_EQ(log.countContaining("Conversion of an interleaved source is not supported"), 1u);
}

TEST(MeshSources, ByteComponentsReadBackWithTheirSignedness) {
    // Colours narrowed to unsigned bytes keep 200 as 200; signed bytes keep −56.
    const uint8_t bytes[] = {200, 0, 255, 1};
    // The same four bytes are read under both types: 200 stays 200 or becomes 200 - 256 = -56, and
    // 255 becomes -1.
    for (TVXBaseType type : {kTVXBaseTypeUInt8, kTVXBaseTypeChar}) {
        Ref<TVXSourceAccessor> a = TVXSourceAccessorCreate(type, 4, 1, 0, 0);
        Ref<TVXMeshSource> s = VXTVX_MeshSourceCreateWithData(
            a.get(), RfDataCreate(kRfAllocatorDefault, bytes, sizeof bytes).get(), kTVXMeshSourceSemanticColor);
        const std::vector<double> expected =
            type == kTVXBaseTypeUInt8 ? std::vector<double>{200, 0, 255, 1} : std::vector<double>{-56, 0, -1, 1};
        EXPECT_EQ(valuesOf(s.get()), expected) << type;
        // Both types report the same value type, so it cannot tell a caller whether the bytes are
        // signed. The base type can.
        EXPECT_EQ(VXTVX_MeshSourceGetComponentsValueType(s.get()), kRfNumberCharType);
    }
    // A colour narrowed from floats reads back as the bytes it stored.
    Ref<TVXMeshSource> colour = floatSource(kTVXMeshSourceSemanticColor, 4, {0.785f, 1, 0, 0.5f});
    Ref<TVXMeshSource> narrowed = VXTVX_MeshSourceCreateCopyWithComponentsBaseType(colour.get(), kTVXBaseTypeUInt8);
    // Reading does not scale back to the unit range. 0.785 * 255 is 200.175, stored as 200, and
    // 0.5 * 255 is 127.5, stored as 127.
    EXPECT_EQ(valuesOf(narrowed.get()), (std::vector<double>{200, 255, 0, 127}));
}

TEST(MeshSources, CreationTakesFloatCharAndDoubleOnly) {
    struct Case {
        RfNumberType type;
        bool made;
    } cases[] = {{kRfNumberFloatType, true},  {kRfNumberFloat32Type, true}, {kRfNumberCharType, true},
                 {kRfNumberDoubleType, true}, {kRfNumberShortType, false},  {kRfNumberIntType, false}};
    // 32 bytes are more than two values of the widest type need, so a refusal comes from the type
    // and not from a lack of data.
    const double zeros[4] = {};
    Ref<RfData> data = RfDataCreate(kRfAllocatorDefault, reinterpret_cast<const uint8_t*>(zeros), sizeof zeros);
    for (const Case& c : cases) {
        // A fresh log for each case keeps the count at one message for a refused type and none for
        // an accepted one.
        EngineLog log;
        Ref<TVXMeshSource> s = VXTVX_MeshSourceCreate(data.get(), kTVXMeshSourceSemanticVertex, 1, 2, c.type);
        EXPECT_EQ(s != nullptr, c.made) << c.type;
        EXPECT_EQ(log.countContaining("VXTVX_MeshSourceCreate: unsupported type"), c.made ? 0u : 1u) << c.type;
        if (s) {
            EXPECT_TRUE(TVXGenericSourceIsPrimary(s.get()));
        }
    }
}

TEST(MeshSources, WritesFillTheMissingComponentsBySemantic) {
    // What fills a gap depends on the semantic and on the position. Colours get 1 everywhere and
    // normals get 0. A texture coordinate gets 1 in its last component and 0 before it, so two
    // values written into four give 0.25, 0.5, 0, 1, but into three give 0.25, 0.5, 1. A
    // position's fourth component becomes 1.
    struct Case {
        uint32_t semantic;
        int64_t components;
        bool writeThree;
        std::vector<double> expected;
    } cases[] = {
        {kTVXMeshSourceSemanticColor, 4, true, {0.25, 0.5, 0.75, 1}},
        {kTVXMeshSourceSemanticTexcoord, 3, false, {0.25, 0.5, 1}},
        {kTVXMeshSourceSemanticTexcoord, 4, false, {0.25, 0.5, 0, 1}},
        {kTVXMeshSourceSemanticVertex, 4, true, {0.25, 0.5, 0.75, 1}},
        {kTVXMeshSourceSemanticNormal, 4, false, {0.25, 0.5, 0, 0}},
        {kTVXMeshSourceSemanticColor, 4, false, {0.25, 0.5, 1, 1}},
    };
    for (const Case& c : cases) {
        // Starting from 9 makes a component that the write left alone stand out, since no expected
        // value is 9.
        Ref<TVXMeshSource> s = mutableFloatSource(c.semantic, c.components, std::vector<float>(c.components, 9.0f));
        if (c.writeThree) {
            const TVXVector3 v{0.25, 0.5, 0.75};
            TVXMeshSourceSetValueAtIndexAsVector3(s.get(), &v, 0);
        } else {
            const TVXVector2 v{0.25, 0.5};
            TVXMeshSourceSetValueAtIndexAsVector2(s.get(), &v, 0);
        }
        EXPECT_EQ(valuesOf(s.get()), c.expected) << c.semantic << " of " << c.components;
    }
    // Immutable sources are never written in place.
    Ref<TVXMeshSource> fixed = floatSource(kTVXMeshSourceSemanticVertex, 3, {1, 2, 3});
    const TVXVector3 v{7, 8, 9};
    TVXMeshSourceSetValueAtIndexAsVector3(fixed.get(), &v, 0);
    EXPECT_EQ(valuesOf(fixed.get()), (std::vector<double>{1, 2, 3}));
}

TEST(MeshSources, AppendingAndRemovingKeepThePackedBufferExact) {
    Ref<TVXMeshSource> s = mutableFloatSource(kTVXMeshSourceSemanticTexcoord, 3, {1, 1, 1, 2, 2, 2});
    const TVXVector2 more[] = {{3, 3}, {4, 4}};
    // Each pair is widened to the three components of the source, with the texture coordinate rule
    // supplying 1 as the third.
    TVXMeshSourceAppendVector2(s.get(), more, 2);
    TVXMeshSourceAppendCopyOfElement(s.get(), 0);
    EXPECT_EQ(valuesOf(s.get()), (std::vector<double>{1, 1, 1, 2, 2, 2, 3, 3, 1, 4, 4, 1, 1, 1, 1}));
    // The arguments are a start and a length: vectors 1 and 2 go, that is (2, 2, 2) and (3, 3, 1),
    // and the three behind or before them close up.
    TVXMeshSourceRemoveValuesInRange(s.get(), 1, 2);
    EXPECT_EQ(valuesOf(s.get()), (std::vector<double>{1, 1, 1, 4, 4, 1, 1, 1, 1}));
    // The data shrinks with the count, so appending again lands right after the last value.
    EXPECT_EQ(RfDataGetLength(VXTVX_MeshSourceGetData(s.get())), 3 * 12);
    const TVXVector3 last{5, 6, 7};
    TVXMeshSourceAppendVector3(s.get(), &last, 1);
    EXPECT_EQ(valuesOf(s.get()), (std::vector<double>{1, 1, 1, 4, 4, 1, 1, 1, 1, 5, 6, 7}));
    // A range that ends exactly at the count is valid: 2 + 2 equals the four vectors present.
    TVXMeshSourceRemoveValuesInRange(s.get(), 2, 2);
    EXPECT_EQ(valuesOf(s.get()), (std::vector<double>{1, 1, 1, 4, 4, 1}));

    EngineLog log;
    // Only two vectors are left, so 1 + 2 runs past the end. The whole request is refused, and
    // vector 1 is not removed either.
    TVXMeshSourceRemoveValuesInRange(s.get(), 1, 2);
    EXPECT_EQ(log.countContaining("TVXMeshSourceRemoveValuesInRange range out of bounds"), 1u);
    EXPECT_EQ(VXTVX_MeshSourceGetCount(s.get()), 2);
}

TEST(MeshSources, SourcesSharingAnInterleavedBufferAreNeverResized) {
    // Positions and normals of two vertices in one mutable buffer of 24-byte records.
    Ref<RfMutableData> buffer =
        RfDataCreateMutableCopy(nullptr, 0, vxtest::floatData({1, 2, 3, 0, 0, 1, 4, 5, 6, 0, 1, 0}).get());
    // Both accessors step 24 bytes per vertex. Positions start at byte 0 of a record and normals
    // at byte 12.
    Ref<TVXSourceAccessor> pa = TVXSourceAccessorCreate(kTVXBaseTypeFloat, 3, 2, 24, 0);
    Ref<TVXMeshSource> positions =
        VXTVX_MeshSourceCreateMutableWithAccessor(pa.get(), buffer.get(), kTVXMeshSourceSemanticVertex);
    Ref<TVXSourceAccessor> na = TVXSourceAccessorCreate(kTVXBaseTypeFloat, 3, 2, 24, 12);
    // Normals get no buffer of their own: their accessor points at the positions source, so both
    // read and write the same bytes.
    TVXSourceAccessorSetSource(na.get(), positions.get());
    Ref<TVXMeshSource> normals = VXTVX_MeshSourceCreateWithAccessor(na.get(), kTVXMeshSourceSemanticNormal);
    // Taken before the resize attempts, because it has to show the shared buffer as it was.
    const std::vector<uint8_t> before = bytesOf(positions.get());

    EngineLog log;
    const TVXVector3 extra{7, 8, 9};
    TVXMeshSourceAppendVector3(positions.get(), &extra, 1);
    TVXMeshSourceRemoveValuesInRange(positions.get(), 0, 1);
    TVXMeshSourceAppendCopyOfElement(normals.get(), 0);
    // Two of the three calls above append, yet this message is expected once between them. The
    // removal has its own message. Resizing through one source would shift the records the other
    // one depends on.
    EXPECT_EQ(log.countContaining("We do not support appending to really complicated interleavings"), 1u);
    EXPECT_EQ(log.countContaining("We do not support modifications to really complicated interleavings"), 1u);
    EXPECT_EQ(bytesOf(positions.get()), before);
    EXPECT_EQ(VXTVX_MeshSourceGetCount(positions.get()), 2);
    EXPECT_EQ(valuesOf(normals.get()), (std::vector<double>{0, 0, 1, 0, 1, 0}));
    // Values are still written in place.
    TVXMeshSourceSetValueAtIndexAsVector3(normals.get(), &extra, 1);
    // Vector 1 of the normals sits at 24 + 12 = 36, bytes 36 to 47, so the write leaves the
    // position at bytes 24 to 35 untouched.
    EXPECT_EQ(valuesOf(positions.get()), (std::vector<double>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(valuesOf(normals.get()), (std::vector<double>{0, 0, 1, 7, 8, 9}));
}

TEST(MeshSources, OnlyHeldSourcesAnnounceTheirDeath) {
    // The listener has to exist before the sources are destroyed at the end of the inner block, or
    // their notifications would be missed.
    vxtest::LocalDeaths deaths(kTVXNotificationMeshSourceWillDie);
    const void* heldAddress = nullptr;
    {
        Ref<TVXMeshSource> held = floatSource(kTVXMeshSourceSemanticVertex, 3, {1, 2, 3});
        Ref<TVXMeshSource> loose = floatSource(kTVXMeshSourceSemanticVertex, 3, {1, 2, 3});
        // The raised hold count is the one difference between the two sources that matters here,
        // and it decides whether a notification is posted.
        held->holdCount += 1;
        // The address is saved while the source is alive. Afterwards it is compared but not
        // dereferenced, as the object is gone.
        heldAddress = held.get();
    }
    // Comparing the whole list also proves that the loose source posted nothing and that the held
    // one posted just once.
    EXPECT_EQ(deaths.addresses, std::vector<const void*>{heldAddress});
}
