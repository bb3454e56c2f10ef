/*
 * Checks base type sizes and the conversion between memory and a portable stored form. There,
 * floats and doubles are kept most significant byte first, engine scalars shrink from 8-byte
 * doubles to 4-byte floats, and integers and bytes keep their memory order. Hand-written tables
 * pin down exact bytes, and a slow byte model recomputes the result for many layouts. Both
 * conversion functions take source, destination, their lengths in bytes, type, values per element,
 * element count, read stride and write stride. Several outputs are prefilled with a marker so that
 * a stray write shows.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/foundation/TVXBaseTypes.h"
#include "tests/engine/EngineTestSupport.h"

using vxtest::EngineLog;

namespace {

// Copies a byte range into a vector, so that two ranges can be compared and printed with one
// expectation. The caller must make sure that n bytes are readable.
std::vector<uint8_t> bytesOf(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return {b, b + n};
}

}  // namespace

TEST(BaseTypes, SizesComponentsAndKindsFollowTheTable) {
    constexpr int E = -1;  // the query has no answer: it logs and falls back
    struct Row {
        // One row per raw type number. size is the size in memory, size32 the size with 32-bit
        // scalars and pointers, and differs says whether the two need a conversion. A
        // three-component vector, for instance, is 3 * 8 = 24 bytes against 3 * 4 = 12.
        uint32_t type;
        int size, size32, components, floating, differs;
    } rows[] = {
        {1, 4, 4, 1, 1, 0},    {2, 4, 4, 1, 0, 0},    {3, 1, 1, 1, 0, 0},      {4, 1, 1, 1, 0, 0},
        {5, 8, 4, 1, 0, 1},    {6, 8, 8, 1, 1, 0},    {7, 8, 4, 1, 1, 1},      {8, 16, 8, 2, 1, 1},
        {9, 24, 12, 3, 1, 1},  {10, 32, 16, 4, 1, 1}, {11, 128, 64, 16, 1, 1}, {12, E, E, E, E, E},
        {13, 16, 16, 4, 1, 0}, {14, 2, E, E, E, E},   {15, E, E, E, E, E},     {16, 1, 1, 1, 0, 0},
        {17, E, E, E, E, E},   {18, E, E, E, E, E},   {1000, E, E, E, E, E},
    };
    for (const Row& r : rows) {
        EngineLog log;
        const TVXBaseType t = static_cast<TVXBaseType>(r.type);
        // The fallbacks for E are size 0, one component, not floating and no conversion needed.
        EXPECT_EQ(TVXSizeOfBaseType(t), static_cast<size_t>(r.size == E ? 0 : r.size)) << r.type;
        EXPECT_EQ(TVXSizeOfBaseType_32(t), static_cast<size_t>(r.size32 == E ? 0 : r.size32)) << r.type;
        EXPECT_EQ(TVXBaseTypeGetComponentCount(t), r.components == E ? 1 : r.components) << r.type;
        EXPECT_EQ(TVXBaseTypeIsFloatingValue(t), r.floating == 1) << r.type;
        EXPECT_EQ(TVXBaseTypeRequires32to64Conversion(t), r.differs == 1) << r.type;
        // Each query without an answer logs one line, so the E columns of a row add up to the
        // log's length. Type 14 has a size but nothing else, which makes 4 lines.
        const size_t errors =
            (r.size == E) + (r.size32 == E) + (r.components == E) + (r.floating == E) + (r.differs == E);
        EXPECT_EQ(log.lines().size(), errors) << r.type;
        // Both size queries log this same text, so a row with neither size, such as 12, counts it
        // twice.
        EXPECT_EQ(log.countContaining("TVXSizeOfBaseType:: unknown type"), size_t(r.size == E) + (r.size32 == E));
    }
    EngineLog log;
    // The none type also has size 0, but gets a message of its own.
    EXPECT_EQ(TVXSizeOfBaseType(kTVXBaseTypeNone), 0u);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Kemova: error, TVXSizeOfBaseType: asking for sizeof type 'none'"});
}

// Number kinds without a matching base type map to kTVXBaseTypeNone. The message must appear for
// exactly those, so a supported kind that logs it fails as well.
TEST(BaseTypes, NumberKindsMapToBaseTypes) {
    struct Case {
        RfNumberType kind;
        TVXBaseType type;
    } cases[] = {
        {kRfNumberFloat32Type, kTVXBaseTypeFloat}, {kRfNumberFloatType, kTVXBaseTypeFloat},
        {kRfNumberCharType, kTVXBaseTypeChar},     {kRfNumberShortType, kTVXBaseTypeShort},
        {kRfNumberIntType, kTVXBaseTypeInt},       {kRfNumberDoubleType, kTVXBaseTypeDouble},
        {kRfNumberSInt8Type, kTVXBaseTypeNone},    {kRfNumberLongType, kTVXBaseTypeNone},
        {kRfNumberFloat64Type, kTVXBaseTypeNone},
    };
    for (const Case& c : cases) {
        EngineLog log;
        EXPECT_EQ(TVXBaseTypeForRfNumberType(c.kind), c.type) << c.kind;
        EXPECT_EQ(log.contains("Kemova: error, TVXBaseTypeForRfNumberType: Type not supported"),
                  c.type == kTVXBaseTypeNone);
    }
}

// Converts one element each way. The samples in engine scalars are exact as floats, so narrowing
// to 4 bytes loses nothing and the way back can be compared byte for byte.
TEST(PortableData, ValuesAreStoredMostSignificantByteFirstAndReadBackExactly) {
    struct Case {
        const char* name;
        TVXBaseType type;
        long values;  // in the one element converted
        std::vector<uint8_t> memory;
        std::vector<uint8_t> stored;
    };
    // Appends the raw bytes of each argument in turn. The argument's type sets the width, so 1.0f
    // gives 4 bytes and 1.0 gives 8: the 4-vector takes 32 bytes in memory and the colour 16,
    // though both are stored as the same 16.
    auto mem = [](auto... v) {
        std::vector<uint8_t> out;
        (
            [&] {
                auto x = v;
                const uint8_t* b = reinterpret_cast<const uint8_t*>(&x);
                out.insert(out.end(), b, b + sizeof x);
            }(),
            ...);
        return out;
    };
    // As floats, 1, 2, 3 and 4 have the bits 3f800000, 40000000, 40400000 and 40800000, written
    // here from the top byte down.
    const std::vector<uint8_t> oneTwoThreeFour = {0x3f, 0x80, 0, 0, 0x40, 0, 0, 0, 0x40, 0x40, 0, 0, 0x40, 0x80, 0, 0};
    // For the integer, short and byte types the memory and stored bytes are the same, so their
    // expected bytes come from memory order and not from a fixed byte order.
    const Case cases[] = {
        {"float", kTVXBaseTypeFloat, 1, mem(1.0f), {0x3f, 0x80, 0, 0}},
        {"engine scalar", kTVXBaseTypeTVXFloat, 1, mem(-2.0), {0xc0, 0, 0, 0}},
        {"4-vector", kTVXBaseTypeVector4, 1, mem(1.0, 2.0, 3.0, 4.0), oneTwoThreeFour},
        {"colour", kTVXBaseTypeColor4, 1, mem(1.0f, 2.0f, 3.0f, 4.0f), oneTwoThreeFour},
        {"double", kTVXBaseTypeDouble, 1, mem(1.5), {0x3f, 0xf8, 0, 0, 0, 0, 0, 0}},
        {"integer", kTVXBaseTypeInt, 1, mem(int32_t(0x01020304)), mem(int32_t(0x01020304))},
        {"short", kTVXBaseTypeShort, 1, mem(int16_t(-2)), mem(int16_t(-2))},
        {"unsigned short", kTVXBaseTypeUShort, 1, mem(uint16_t(0xabcd)), mem(uint16_t(0xabcd))},
        {"booleans", kTVXBaseTypeBool, 2, {0, 1}, {0, 1}},
        {"bytes", kTVXBaseTypeUInt8, 2, {200, 7}, {200, 7}},
    };
    for (const Case& c : cases) {
        const long values = c.values;
        // Four marker bytes follow the room that is needed, so a write past the end lands in the
        // vector and can be seen.
        std::vector<uint8_t> stored(c.stored.size() + 4, 0xee);
        // With one element, the whole length serves as the stride on both sides.
        ASSERT_TRUE(TVXConvertToPlatformIndependentData(c.memory.data(), stored.data(), c.memory.size(),
                                                        c.stored.size(), c.type, values, 1, c.memory.size(),
                                                        c.stored.size()))
            << c.name;
        EXPECT_EQ(std::vector<uint8_t>(stored.begin(), stored.begin() + c.stored.size()), c.stored) << c.name;
        EXPECT_EQ(stored[c.stored.size()], 0xee) << c.name << ": nothing past the stored bytes";
        std::vector<uint8_t> back(c.memory.size(), 0);
        ASSERT_TRUE(TVXConvertFromPlatformIndependentData(c.stored.data(), back.data(), c.stored.size(), back.size(),
                                                          c.type, values, 1, c.stored.size(), back.size()))
            << c.name;
        EXPECT_EQ(back, c.memory) << c.name;
    }
}

// Strides cover a whole element including what is not converted: 32 bytes per Vertex in memory,
// and 16 stored, of which the vector fills 12.
TEST(PortableData, StridesSelectElementsInsideInterleavedBuffers) {
    // Three elements of a 3-vector each followed by a float that is not converted.
    struct Vertex {
        double position[3];
        float other;
        float pad;
    } vertices[3] = {{{1, 2, 3}, 9, 0}, {{4, 5, 6}, 9, 0}, {{7, 8, 0.5}, 9, 0}};
    std::vector<uint8_t> stored(3 * 16, 0);
    ASSERT_TRUE(TVXConvertToPlatformIndependentData(vertices, stored.data(), sizeof vertices, stored.size(),
                                                    kTVXBaseTypeVector3, 1, 3, sizeof(Vertex), 16));
    float z;
    // z of the third element starts at 2 * 16 + 8 = 40. Building the word with shifts reads it
    // most significant byte first on any host.
    uint32_t bits = uint32_t(stored[40]) << 24 | uint32_t(stored[41]) << 16 | uint32_t(stored[42]) << 8 | stored[43];
    std::memcpy(&z, &bits, 4);
    EXPECT_EQ(z, 0.5f);
    EXPECT_EQ(bytesOf(stored.data() + 12, 4), (std::vector<uint8_t>{0, 0, 0, 0})) << "the gap of the stride stays";
    Vertex back[3] = {};
    ASSERT_TRUE(TVXConvertFromPlatformIndependentData(stored.data(), back, stored.size(), sizeof back,
                                                      kTVXBaseTypeVector3, 1, 3, 16, sizeof(Vertex)));
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(back[i].position[k], vertices[i].position[k]);
    // The source held 9 here. The 0 from the initializer shows that the field between the vectors
    // was skipped.
    EXPECT_EQ(back[1].other, 0.0f) << "only the vectors are written";
}

// A count that is too large is cut to what both buffers hold, and the call still returns true, so
// the log is the sign that elements were dropped.
TEST(PortableData, CountsTooLargeForABufferAreReportedAndNothingOutsideIsTouched) {
    EngineLog log;
    const float source[4] = {1, 2, 3, 4};
    uint8_t stored[16 + 8];
    std::memset(stored, 0xee, sizeof stored);
    // Six elements asked for, four in the source, three fit the destination.
    EXPECT_TRUE(TVXConvertToPlatformIndependentData(source, stored, sizeof source, 12, kTVXBaseTypeFloat, 1, 6, 4, 4));
    EXPECT_EQ(log.countContaining("Assertion failure (count * readStride <= read_length) - Not enough room for the "
                                  "specified count & stride to read"),
              1u);
    EXPECT_EQ(log.countContaining("Assertion failure (count * writeStride <= write_length) - Not enough room for the "
                                  "specified count & stride to write"),
              1u);
    // The third and last element that fits is 3.0f, at byte 8.
    EXPECT_EQ(bytesOf(stored + 8, 4), (std::vector<uint8_t>{0x40, 0x40, 0, 0}));
    for (size_t i = 12; i < sizeof stored; ++i) EXPECT_EQ(stored[i], 0xee) << i;
    log.clear();
    float back[2] = {0, 0};
    // Reading three floats fits the 12 stored bytes, but writing them needs 12 where there are 8,
    // so two are converted and just the write limit is reported.
    EXPECT_TRUE(TVXConvertFromPlatformIndependentData(stored, back, 12, sizeof back, kTVXBaseTypeFloat, 1, 3, 4, 4));
    EXPECT_EQ(log.countContaining("TVXConvertFromPlatformIndependentData: Not enough room for the specified count & "
                                  "stride to write"),
              1u);
    EXPECT_EQ(back[1], 2.0f);
    // Values per element beyond what an element holds are cut by the buffers as well.
    EXPECT_TRUE(
        TVXConvertToPlatformIndependentData(source, stored, sizeof source, 16, kTVXBaseTypeFloat, 100000, 1, 4, 4));
}

// The return value does not say whether data was converted: half floats in both directions, and
// pointers on the way to storage, return true with nothing written. The log line tells the cases
// apart.
TEST(PortableData, PointersHalfFloatsAndUnknownTypesAreNotConverted) {
    struct Case {
        uint32_t type;
        bool toPortable;
        bool result;
        const char* line;
    } cases[] = {
        {5, true, true, "TVXConvertToPlatformIndependentData - archiving pointers makes no sense"},
        {15, true, true, "TVXConvertToPlatformIndependentData - half float not supported"},
        {0, true, false, "TVXConvertToPlatformIndependentData - Type not supported"},
        {18, true, false, "TVXConvertToPlatformIndependentData - Type not supported"},
        {5, false, false, "TVXConvertFromPlatformIndependentData - Type not supported"},
        {15, false, true, "TVXConvertFromPlatformIndependentData - half float not supported"},
        {99, false, false, "TVXConvertFromPlatformIndependentData - Type not supported"},
    };
    for (const Case& c : cases) {
        EngineLog log;
        uint8_t source[16] = {1, 2, 3, 4, 5, 6, 7, 8};
        uint8_t destination[16] = {};
        // Both directions share one signature, so a single call below serves either.
        const auto convert = c.toPortable ? TVXConvertToPlatformIndependentData : TVXConvertFromPlatformIndependentData;
        EXPECT_EQ(convert(source, destination, 16, 16, static_cast<TVXBaseType>(c.type), 1, 2, 8, 8), c.result)
            << c.type;
        EXPECT_EQ(log.lines(), std::vector<std::string>{std::string("Kemova: error, ") + c.line}) << c.type;
        EXPECT_EQ(bytesOf(destination, 16), std::vector<uint8_t>(16, 0)) << "nothing written for type " << c.type;
    }
    EngineLog log;
    uint8_t none[1] = {};
    // Lengths and count are 0, so neither buffer is touched and the result is still true.
    EXPECT_TRUE(TVXConvertToPlatformIndependentData(none, none, 0, 0, kTVXBaseTypeFloat, 1, 0, 4, 4));
    EXPECT_TRUE(log.lines().empty()) << "a count below 1 converts nothing";
}

TEST(PortableData, NumberKindDataConvertsBothWays) {
    const double values[2] = {1.5, -2.25};
    KsValue data = KsValue::data(values, sizeof values);
    KsValue stored = TVXCopyHostToLittleEndianRepresentationOfData(&data, kRfNumberDoubleType, 2);
    ASSERT_TRUE(stored.isData());
    EXPECT_EQ(stored.getIfData()->size(), 16u);
    // 1.5 as a double is 3ff8 followed by zeros. Its first stored byte is 3f, so these functions
    // also store the most significant byte first, whatever their names suggest.
    EXPECT_EQ((*stored.getIfData())[0], 0x3f);
    EXPECT_EQ((*stored.getIfData())[1], 0xf8);
    KsValue back = TVXCopyLittleEndianToHostRepresentationOfData(&stored, kRfNumberDoubleType, 2);
    EXPECT_EQ(back, data);
    EngineLog log;
    // Kind 0 is turned away before the lookup that logs, while an unsupported kind reaches the
    // lookup and leaves its message. Both give null.
    EXPECT_TRUE(TVXCopyHostToLittleEndianRepresentationOfData(&data, RfNumberType(0), 2).isNull());
    EXPECT_TRUE(log.lines().empty()) << "kind 0 gives null quietly";
    EXPECT_TRUE(TVXCopyHostToLittleEndianRepresentationOfData(&data, kRfNumberLongType, 2).isNull());
    EXPECT_TRUE(log.contains("Kemova: error, TVXBaseTypeForRfNumberType: Type not supported"));
    KsValue notData("text");
    // An input that is not data also gives null.
    EXPECT_TRUE(TVXCopyHostToLittleEndianRepresentationOfData(&notData, kRfNumberDoubleType, 1).isNull());
    // Data shorter than the count: only what it holds is read.
    KsValue shortData = KsValue::data(values, 8);
    // The data holds one double, but two are asked for. The result keeps the full 16 bytes, with
    // zeros in the half that had no source.
    KsValue half = TVXCopyHostToLittleEndianRepresentationOfData(&shortData, kRfNumberDoubleType, 2);
    ASSERT_TRUE(half.isData());
    EXPECT_EQ(bytesOf(half.getIfData()->data() + 8, 8), std::vector<uint8_t>(8, 0));

    const double d[3] = {0.1, 2, -3};
    float f[3];
    double again[3];
    // 0.1 is rounded to the nearest float, and widening that float does not restore the double, so
    // the expectation goes through 0.1f. -3 is exact in both.
    TVXConvertDoubleToFloat(d, f, 3);
    TVXConvertFloatToDouble(f, again, 3);
    EXPECT_EQ(f[0], 0.1f);
    EXPECT_EQ(again[0], static_cast<double>(0.1f));
    EXPECT_EQ(again[2], -3.0);
    // A negative count has to return without harm; no expectation follows it.
    TVXConvertDoubleToFloat(d, f, -1);
}

namespace {

// A byte-at-a-time model of the stored form: what each value of a type becomes, one element after
// another at the given strides.
enum class Model { Words32, ScalarsAs32, Words64, Bytes };
// The two sizes differ just for ScalarsAs32, where an 8-byte double is stored as a 4-byte float.
// In the other models they are equal, which also makes conversion in place possible.
struct TypeModel {
    const char* name;
    TVXBaseType type;
    Model model;
    size_t memory;  // bytes of one value in memory
    size_t stored;  // bytes of one value stored
};

// Converts one value the slow, obvious way, to check the engine against. memory is the size in
// memory in both directions, also when the input is the stored form. in and out must not overlap,
// since bytes are written before others are read.
void modelValue(Model model, bool toPortable, const uint8_t* in, uint8_t* out, size_t memory) {
    switch (model) {
        case Model::Words32:
        case Model::Words64: {
            const size_t word = model == Model::Words32 ? 4 : 8;
            // Reverses the bytes inside each word: with 4-byte words, out[4] comes from in[7].
            // Reversing twice restores the input, so the direction is not needed here.
            for (size_t w = 0; w < memory; w += word)
                for (size_t b = 0; b < word; ++b) out[w + b] = in[w + word - 1 - b];
            break;
        }
        case Model::ScalarsAs32:
            for (size_t c = 0; c < memory / 8; ++c) {
                if (toPortable) {
                    double d;
                    std::memcpy(&d, in + 8 * c, 8);
                    const float f = static_cast<float>(d);
                    uint32_t bits;
                    std::memcpy(&bits, &f, 4);
                    // The shifts 24, 16, 8 and 0 put out the top byte first without relying on the
                    // host's byte order.
                    for (int b = 0; b < 4; ++b) out[4 * c + b] = uint8_t(bits >> (24 - 8 * b));
                } else {
                    uint32_t bits = 0;
                    // Undoes the shifts above: the first stored byte ends up in the top 8 bits.
                    for (int b = 0; b < 4; ++b) bits = bits << 8 | in[4 * c + b];
                    float f;
                    std::memcpy(&f, &bits, 4);
                    const double d = f;
                    std::memcpy(out + 8 * c, &d, 8);
                }
            }
            break;
        case Model::Bytes: std::memcpy(out, in, memory); break;
    }
}

}  // namespace

// Runs 15 types through 11 layouts in both directions, 330 conversions, and compares whole buffers
// with the model. A failure message names the type, direction, counts, gaps and offset needed to
// repeat it.
TEST(PortableData, EveryTypeMatchesAByteModelAtAnyStrideCountAndAlignment) {
    const TypeModel types[] = {
        {"float", kTVXBaseTypeFloat, Model::Words32, 4, 4},
        {"colour", kTVXBaseTypeColor4, Model::Words32, 16, 16},
        {"engine scalar", kTVXBaseTypeTVXFloat, Model::ScalarsAs32, 8, 4},
        {"2-vector", kTVXBaseTypeVector2, Model::ScalarsAs32, 16, 8},
        {"3-vector", kTVXBaseTypeVector3, Model::ScalarsAs32, 24, 12},
        {"4-vector", kTVXBaseTypeVector4, Model::ScalarsAs32, 32, 16},
        {"3x3 matrix", kTVXBaseTypeMatrix3x3, Model::ScalarsAs32, 72, 36},
        {"4x4 matrix", kTVXBaseTypeMatrix4x4, Model::ScalarsAs32, 128, 64},
        {"double", kTVXBaseTypeDouble, Model::Words64, 8, 8},
        {"integer", kTVXBaseTypeInt, Model::Bytes, 4, 4},
        {"short", kTVXBaseTypeShort, Model::Bytes, 2, 2},
        {"unsigned short", kTVXBaseTypeUShort, Model::Bytes, 2, 2},
        {"boolean", kTVXBaseTypeBool, Model::Bytes, 1, 1},
        {"char", kTVXBaseTypeChar, Model::Bytes, 1, 1},
        {"byte", kTVXBaseTypeUInt8, Model::Bytes, 1, 1},
    };
    // The gaps are bytes added after each element, and so become part of the stride. misalign
    // shifts both buffers off their natural start.
    struct Layout {
        long count, values;
        size_t sourceGap, destinationGap, misalign;
    } layouts[] = {
        // The last: packed runs long enough for every step of the vector swaps, and a tail.
        {1, 1, 0, 0, 0}, {2, 1, 0, 0, 1}, {5, 3, 0, 0, 3}, {33, 1, 0, 0, 0}, {7, 1, 1, 0, 1},  {7, 2, 0, 3, 0},
        {9, 3, 5, 1, 3}, {4, 1, 3, 3, 2}, {1, 4, 7, 0, 1}, {17, 2, 2, 6, 0}, {77, 1, 0, 0, 1},
    };
    // A fixed seed gives the same bytes on each run, so a failure can be reproduced. The unsigned
    // arithmetic wraps by definition.
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (const TypeModel& t : types)
        for (const Layout& l : layouts)
            for (bool toPortable : {true, false}) {
                // Which size is read and which is written swaps with the direction. Two 3-vectors
                // per element with a destination gap of 3 are read at a stride of 2 * 24 = 48 and
                // stored at 2 * 12 + 3 = 27.
                const size_t readValue = toPortable ? t.memory : t.stored;
                const size_t writeValue = toPortable ? t.stored : t.memory;
                const size_t sourceStride = size_t(l.values) * readValue + l.sourceGap;
                const size_t destinationStride = size_t(l.values) * writeValue + l.destinationGap;
                const size_t sourceLength = size_t(l.count) * sourceStride;
                const size_t destinationLength = size_t(l.count) * destinationStride;
                std::vector<uint8_t> source(sourceLength + l.misalign);
                // The top byte is taken because the low bits of such a generator repeat after
                // short periods.
                for (uint8_t& b : source) b = uint8_t(next() >> 24);
                if (t.model == Model::ScalarsAs32 && toPortable)
                    for (size_t at = l.misalign; at + 8 <= source.size(); at += 8) {
                        // Random bytes could form a double that is NaN or too large for a float. A
                        // 32-bit integer divided by 977 stays below about 2.2 million in size, and
                        // most quotients must still be rounded on narrowing.
                        const double d = (double(int32_t(next())) / 977.0);
                        std::memcpy(source.data() + at, &d, 8);
                    }
                const uint8_t* in = source.data() + l.misalign;
                // The expected and actual buffers start with the same marker, so comparing them
                // whole also checks that gaps and the leading offset bytes were left alone.
                std::vector<uint8_t> expected(destinationLength + l.misalign, 0xa5);
                for (long i = 0; i < l.count; ++i)
                    for (long k = 0; k < l.values; ++k)
                        modelValue(
                            t.model, toPortable, in + size_t(i) * sourceStride + size_t(k) * readValue,
                            expected.data() + l.misalign + size_t(i) * destinationStride + size_t(k) * writeValue,
                            t.memory);
                std::vector<uint8_t> actual(destinationLength + l.misalign, 0xa5);
                EngineLog log;
                const auto convert =
                    toPortable ? TVXConvertToPlatformIndependentData : TVXConvertFromPlatformIndependentData;
                // The lengths are exactly count times stride, so nothing is cut and the log has to
                // stay empty.
                ASSERT_TRUE(convert(in, actual.data() + l.misalign, sourceLength, destinationLength, t.type, l.values,
                                    l.count, sourceStride, destinationStride))
                    << t.name;
                EXPECT_TRUE(log.lines().empty()) << t.name;
                EXPECT_EQ(actual, expected)
                    << t.name << (toPortable ? " stored" : " read") << ", " << l.count << " elements of " << l.values
                    << ", gaps " << l.sourceGap << "/" << l.destinationGap << ", offset " << l.misalign;
                // In place needs equal value sizes and equal gaps, or a write would run ahead of
                // the reads.
                if (t.memory == t.stored && l.sourceGap == l.destinationGap) {
                    // In place: every value is read before it is overwritten.
                    std::vector<uint8_t> inPlace(source);
                    ASSERT_TRUE(convert(inPlace.data() + l.misalign, inPlace.data() + l.misalign, sourceLength,
                                        sourceLength, t.type, l.values, l.count, sourceStride, sourceStride));
                    // Compares the values alone: the gaps of inPlace still hold source bytes,
                    // while those of expected hold the marker.
                    for (long i = 0; i < l.count; ++i)
                        EXPECT_EQ(bytesOf(inPlace.data() + l.misalign + size_t(i) * sourceStride,
                                          size_t(l.values) * writeValue),
                                  bytesOf(expected.data() + l.misalign + size_t(i) * destinationStride,
                                          size_t(l.values) * writeValue))
                            << t.name << " in place, element " << i;
                }
            }
}

TEST(PortableData, RunsLargerThanTheCachesConvertAsShortOnes) {
    // Long runs are written past the caches from the output's first 32-byte boundary on: every
    // word offset from that boundary, one that is not a word's, between buffers and in place.
    const size_t n = (size_t(1) << 20) + 13;
    std::vector<uint32_t> words(n);
    uint32_t seed = 99;
    for (uint32_t& w : words) w = seed = seed * 1664525u + 1013904223u;
    // The 64 spare bytes cover the largest start: at most 31 to reach the boundary plus an offset
    // of 28.
    std::vector<uint8_t> buffer(4 * n + 64), source(4 * n + 64);
    // Distance to the next 32-byte boundary. The outer remainder turns 32 into 0 when the buffer
    // is already aligned.
    const size_t base = (32 - reinterpret_cast<uintptr_t>(buffer.data()) % 32) % 32;
    for (size_t offset : {0, 4, 12, 28, 1}) {
        for (bool inPlace : {false, true}) {
            uint8_t* out = buffer.data() + base + offset;
            const uint8_t* in = inPlace ? out : source.data() + offset;
            // The input is written anew in each round, because a conversion in place replaces it.
            // In that case in and out are the same address, so this fills buffer itself.
            std::memcpy(const_cast<uint8_t*>(in), words.data(), 4 * n);
            ASSERT_TRUE(
                TVXConvertToPlatformIndependentData(in, out, 4 * n, 4 * n, kTVXBaseTypeFloat, 1, long(n), 4, 4));
            for (size_t i = 0; i < n; ++i) {
                uint32_t w;
                // Copied out because at offset 1 the words are not aligned.
                std::memcpy(&w, out + 4 * i, 4);
                // Stops at the first wrong word, since going on could report a million failures.
                // The expected value comes from words, which no conversion touches.
                ASSERT_EQ(w, __builtin_bswap32(words[i]))
                    << "word " << i << " at offset " << offset << (inPlace ? " in place" : "");
            }
        }
    }
}
