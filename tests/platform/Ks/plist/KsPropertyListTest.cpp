/*
 * Checks the property list reader and writer from outside, by turning values into bytes and back
 * and comparing the outcome with tables of expected values, bytes or error messages. Small helpers
 * wrap the calls to the serializer, and a strict comparison catches differences in number kind,
 * zero sign and NaN that plain equality would not settle. Malformed binary files are assembled by
 * hand from raw object bytes, so that a single field can be wrong while the rest stays well
 * formed. Later tests hand files to Python's plistlib and to plistutil and read back what those
 * tools write. The writer's parts setting is shared state, so the test that changes it restores it
 * on exit.
 */
#include <cmath>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "platform/Ks/core/KsScopeGuard.h"
#include "platform/Ks/plist/KsPropertyListCodecPrivate.h"
#include "platform/Ks/plist/KsPropertyListSerialization.h"
#include "platform/Ks/plist/KsPropertyListUID.h"
#include "tests/support/TestSupport.h"

namespace {

using Format = KsPropertyListFormat;

// The span points into the string without copying it, so the string must outlive the span. A
// temporary is fine when the whole parse happens in the same full expression, as in
// parse(bytesOf(doc.build())).
std::span<const uint8_t> bytesOf(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Callers that care about the detected format or the error pass pointers for them; with the
// defaults the outcome shows only in whether the optional holds a value.
std::optional<KsValue> parse(std::span<const uint8_t> data, Ref<KsError>* error = nullptr, Format* format = nullptr) {
    return KsPropertyListSerialization::propertyListWithData(data, KsPropertyListMutability::Immutable, format, error);
}

// A failed write is recorded as a test failure but does not stop the caller, which then goes on
// with empty bytes.
KsBytes encode(const KsValue& v, Format f) {
    Ref<KsError> error;
    auto data = KsPropertyListSerialization::dataWithPropertyList(v, f, &error);
    EXPECT_TRUE(data.has_value()) << (error ? error->localizedDescription() : "");
    return data.value_or(KsBytes());
}

// Equality that also compares number kinds and treats NaN as equal to NaN.
bool identical(const KsValue& a, const KsValue& b, std::string* why) {
    // The comma operator stores the reason and then yields false, so a mismatch is explained and
    // returned in one statement. A reason set deep inside a nested container travels up unchanged.
    if (a.type() != b.type()) return *why = "type of " + a.description() + " vs " + b.description(), false;
    switch (a.type()) {
        case KsValueType::Number:
            if (a.numberType() != b.numberType())
                return *why = "number kind of " + a.description() + " vs " + b.description(), false;
            // NaN compares unequal to itself, so this has to come before the general comparison
            // below.
            if (a.isRealNumber() && std::isnan(a.rawDouble()) && std::isnan(b.rawDouble())) return true;
            // Negative zero equals positive zero under ==, so the sign bits are compared
            // separately; otherwise a lost minus on -0.0 would go unnoticed.
            if (a.isRealNumber() && std::signbit(a.rawDouble()) != std::signbit(b.rawDouble()))
                return *why = "sign of " + a.description(), false;
            // The || leaves the reason untouched when the values are equal and fills it in when
            // they are not.
            return a == b || (*why = a.description() + " vs " + b.description(), false);
        case KsValueType::Array: {
            const KsArray &x = *a.getIfArray(), &y = *b.getIfArray();
            if (x.size() != y.size()) return *why = "array sizes", false;
            for (size_t i = 0; i < x.size(); ++i)
                if (!identical(x[i], y[i], why)) return false;
            return true;
        }
        case KsValueType::Dictionary: {
            const KsDictionary &x = *a.getIfDictionary(), &y = *b.getIfDictionary();
            // Equal key lists guarantee that each key of x is found in y, which the unchecked
            // dereference of find in the loop below relies on.
            if (x.keys() != y.keys()) return *why = "dictionary keys", false;
            for (const auto& [k, v] : x)
                if (!identical(v, *y.find(k), why)) return false;
            return true;
        }
        default: return a == b || (*why = a.description() + " vs " + b.description(), false);
    }
}

// The value and its kind are given separately, so a test can ask for a kind too narrow for the
// value, such as 70000 as SInt8.
KsValue num(int64_t v, KsNumberType t) { return KsValue(v, t); }
KsValue unum(uint64_t v, KsNumberType t) { return KsValue(v, t); }

// Gathers the edge cases that several tests share: integers at both ends of the 64-bit range,
// infinities, empty strings, empty data and empty containers, characters outside ASCII and outside
// the 16-bit range, and a non-ASCII key. Its dates fall on whole seconds, so the XML form can hold
// them exactly. The recorded size and hash of the sample, and of the document that embeds it,
// depend on every value here.
KsValue sampleDocument() {
    KsBytes blob(1000);
    // The product wraps at 256, so byte 36 is 252 and byte 37 is 259 - 256 = 3.
    for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<uint8_t>(i * 7);
    KsArray numbers{num(-128, KsNumberType::SInt64),
                    num(127, KsNumberType::SInt8),
                    num(300, KsNumberType::SInt16),
                    num(70000, KsNumberType::SInt32),
                    num(INT64_MIN, KsNumberType::SInt64),
                    unum(UINT64_MAX, KsNumberType::UInt64),
                    unum(255, KsNumberType::UInt8),
                    KsValue(0.1f),
                    KsValue(-2.5),
                    KsValue(1e300),
                    KsValue(HUGE_VAL),
                    KsValue(-HUGE_VAL)};
    KsArray many;
    // Forty entries but seven distinct strings, which gives the writer duplicates to store once.
    for (int i = 0; i < 40; ++i) many.push_back(KsValue("item " + std::to_string(i % 7)));
    return KsValue(KsDictionary{
        {"numbers", numbers},
        {"flags", KsArray{true, false}},
        {"text",
         KsArray{"", "plain", "<&>\"'\r\n\t", "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac", "\xf0\x9f\x98\x80 astral"}},
        {"blob", KsValue::data(blob)},
        {"empty", KsValue::data(KsBytes())},
        {"dates", KsArray{KsValue::date(0), KsValue::date(-1e9), KsValue::date(7.25e8)}},
        {"nested", KsDictionary{{"a", KsArray{KsArray{}, KsDictionary{}, KsArray{KsDictionary{{"deep", 1}}}}}}},
        {"many", many},
        {"\xc3\xa9t\xc3\xa9 key", "unicode key"},
    });
}

}  // namespace

TEST(KsPropertyList, BinaryRoundTripsKeepValuesAndNumberKinds) {
    // Input and expected output are kept apart because some integers come back with another kind
    // although the number is the same.
    struct Case {
        KsValue in;
        KsValue out;  // what reads back, kinds included
    };
    // The expected kinds follow from the stored width and the value. A 7 given as UInt32 reads
    // back as SInt32, since it fits there, while 4000000000 exceeds 2147483647 and stays UInt32.
    // In the same way 200 does not fit a signed byte and stays UInt8.
    const Case cases[] = {
        {KsValue::null(), KsValue::null()},
        {true, true},
        {num(5, KsNumberType::SInt8), num(5, KsNumberType::SInt8)},
        {num(5, KsNumberType::SInt16), num(5, KsNumberType::SInt16)},
        {5, 5},
        {num(5, KsNumberType::SInt64), num(5, KsNumberType::SInt64)},
        {num(-5, KsNumberType::SInt32), num(-5, KsNumberType::SInt64)},  // negatives need 8 bytes
        {unum(200, KsNumberType::UInt8), unum(200, KsNumberType::UInt8)},
        {unum(4000000000u, KsNumberType::UInt32), unum(4000000000u, KsNumberType::UInt32)},
        {unum(7, KsNumberType::UInt32), num(7, KsNumberType::SInt32)},
        {unum(UINT64_MAX, KsNumberType::UInt64), unum(UINT64_MAX, KsNumberType::UInt64)},
        {num(INT64_MIN, KsNumberType::SInt64), num(INT64_MIN, KsNumberType::SInt64)},
        {num(70000, KsNumberType::SInt8), num(70000, KsNumberType::SInt32)},  // widened to hold the value
        {KsValue(0.1f), KsValue(0.1f)},
        {KsValue(0.1), KsValue(0.1)},
        {KsValue(-0.0), KsValue(-0.0)},
        {KsValue(std::nan("")), KsValue(std::nan(""))},
        {KsValue::date(1.5e9 + 0.25), KsValue::date(1.5e9 + 0.25)},
        {"\xed\xa0\x80 lone surrogate", "\xed\xa0\x80 lone surrogate"},
        {KsUID::value(300), KsUID::value(300)},
        {sampleDocument(), sampleDocument()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.description());
        KsBytes data = encode(c.in, Format::Binary);
        // Starts as the wrong format, so the check below passes only if the reader really sets it.
        Format format = Format::XML;
        Ref<KsError> error;
        auto back = parse(data, &error, &format);
        // Stops the test here because the lines below dereference the result.
        ASSERT_TRUE(back.has_value()) << error->localizedDescription();
        EXPECT_EQ(format, Format::Binary);
        std::string why;
        EXPECT_TRUE(identical(*back, c.out, &why)) << why;
        // Writing what was read gives the same bytes.
        EXPECT_EQ(encode(*back, Format::Binary), data);
    }
}

// The XML text carries no integer width, so a small integer comes back as SInt64 whatever kind
// went in, and a float comes back as the double of the same value.
TEST(KsPropertyList, XMLRoundTrips) {
    struct Case {
        KsValue in;
        KsValue out;
    };
    // Dates round down to the whole second, not towards zero: -0.5 becomes -1. The carriage return
    // must be escaped on writing, because XML readers turn a bare one into a line feed. One and
    // two bytes of data exercise both lengths of base64 padding, and 1e-320 is a subnormal double
    // that needs its digits written and read with care.
    const Case cases[] = {
        {true, true},
        {num(-5, KsNumberType::SInt32), num(-5, KsNumberType::SInt64)},
        {unum(UINT64_MAX, KsNumberType::UInt64), unum(UINT64_MAX, KsNumberType::UInt64)},
        {KsValue(0.1f), KsValue(static_cast<double>(0.1f))},  // exact value, as a double
        {KsValue(0.1), KsValue(0.1)},
        {KsValue(1e-320), KsValue(1e-320)},
        {KsValue(std::nan("")), KsValue(std::nan(""))},
        {KsValue::date(1.5e9 + 0.75), KsValue::date(1.5e9)},  // whole seconds
        {KsValue::date(-0.5), KsValue::date(-1)},
        {KsValue::date(-3.2e10), KsValue::date(-3.2e10)},
        {"line\r\nbreak & <tag>", "line\r\nbreak & <tag>"},
        {KsValue::data(KsBytes{1}), KsValue::data(KsBytes{1})},
        {KsValue::data(KsBytes{1, 2}), KsValue::data(KsBytes{1, 2})},
        {KsArray{}, KsArray{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.description());
        KsBytes data = encode(c.in, Format::XML);
        Format format = Format::Binary;
        Ref<KsError> error;
        auto back = parse(data, &error, &format);
        ASSERT_TRUE(back.has_value()) << error->localizedDescription();
        EXPECT_EQ(format, Format::XML);
        std::string why;
        EXPECT_TRUE(identical(*back, c.out, &why)) << why;
    }
    // A whole document keeps its values (kinds aside).
    KsValue doc = sampleDocument();
    // Plain equality is used here because number kinds change on the way through XML, so the
    // strict comparison would fail on entries such as the SInt8 127.
    auto back = parse(encode(doc, Format::XML));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, doc);
}

// Two dictionaries with the same entries, inserted in opposite orders, must give identical bytes,
// so insertion order must not reach the output.
TEST(KsPropertyList, OutputIsDeterministic) {
    KsDictionary a, b;
    for (int i = 0; i < 50; ++i) a.set("k" + std::to_string(i), i);
    for (int i = 49; i >= 0; --i) b.set("k" + std::to_string(i), i);
    for (Format f : {Format::Binary, Format::XML}) {
        EXPECT_EQ(encode(KsValue(a), f), encode(KsValue(b), f));
        EXPECT_EQ(encode(sampleDocument(), f), encode(sampleDocument(), f));
    }
    // Equal strings are stored once.
    KsArray same(KsArray::Storage(100, KsValue(std::string(100, 'x'))));
    // Stored once, the string takes about 100 bytes and the hundred one-byte references another
    // 100, which with headers and trailer comes to about 250. A copy for each use would take over
    // 10000.
    EXPECT_LT(encode(KsValue(same), Format::Binary).size(), 400u);
}

// 64-bit FNV-1a of encoded bytes.
uint64_t fingerprint(const KsBytes& bytes) {
    // The xor comes before the multiplication, which is what sets FNV-1a apart from FNV-1. The
    // product wraps modulo 2^64, as unsigned arithmetic does.
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
    return h;
}

// Pins the exact output, so a change in object order, in the sharing of equal values or in the
// choice of widths shows up even when the file would still read back correctly.
TEST(KsPropertyList, TheBinaryBytesOfADocumentStayTheSame) {
    // Documents whose references and offsets need one, two and four bytes.
    KsArray wide{KsValue::null(), KsUID::value(7), KsUID::value(300000), sampleDocument()};
    // Four hundred integers take the object count past 255, so a reference no longer fits in one
    // byte.
    for (int i = 0; i < 400; ++i) wide.push_back(KsValue(int64_t(i) * 1000, KsNumberType::SInt64));
    // Data of 70000 bytes moves positions in the file past 65535, beyond what a two-byte offset
    // can express.
    KsBytes big(70000);
    // Adding i >> 8 shifts each block of 256 bytes by one, since i * 13 alone repeats every 256:
    // byte 0 is 0 and byte 256 is 1.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 13 + (i >> 8));
    wide.push_back(KsValue::data(big));
    KsArray many;
    // Distinct strings, so none are shared, and more than 65535 of them, so references take four
    // bytes. The size adds up: 478890 bytes of strings with their markers, 280000 of references,
    // 280004 of offsets for 70001 objects, 6 for the array's header, 8 for the file header and 32
    // for the trailer make 1038940.
    for (int i = 0; i < 70000; ++i) many.push_back(KsValue("s" + std::to_string(i)));
    struct Case {
        const char* name;
        KsValue value;
        size_t size;
        uint64_t fingerprint;
    } cases[] = {
        {"sample", sampleDocument(), 1562, 0x0bf5616a00a30f11ull},
        {"wide", KsValue(wide), 77810, 0x50593683da86dab0ull},
        {"many objects", KsValue(many), 1038940, 0x8b9ff1f395a672d0ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const KsBytes bytes = encode(c.value, Format::Binary);
        EXPECT_EQ(bytes.size(), c.size);
        // On a mismatch the new hash is printed in hexadecimal, the form used in the table above.
        EXPECT_EQ(fingerprint(bytes), c.fingerprint) << std::hex << fingerprint(bytes);
    }
}

// A document of about a million objects: the writer's records outgrow their first storage several
// times over; every value reads back.
TEST(KsPropertyList, ALargeDocumentRoundTrips) {
    // Each entry adds a dictionary, a string and an integer that no other entry has, about 1.2
    // million objects in all, while the two keys are the same throughout. Every seventh integer is
    // negated, which brings in the eight-byte form that negative values need.
    KsArray entries;
    for (int i = 0; i < 400000; ++i)
        entries.push_back(KsDictionary{{"k", "v" + std::to_string(i)}, {"\xc3\xa9", i % 7 ? KsValue(i) : KsValue(-i)}});
    const KsValue document(entries);
    const KsBytes data = encode(document, Format::Binary);
    Ref<KsError> error;
    std::optional<KsValue> back = parse(data, &error);
    ASSERT_TRUE(back.has_value()) << error->localizedDescription();
    EXPECT_EQ(*back, document);
}

// Large containers are written in parts, on several threads, and the parts put together: the
// bytes are those of one pass over the document, and so is the first error met.
TEST(KsPropertyList, ADocumentWrittenInPartsHasTheBytesOfOnePass) {
    // The setting outlives this test, and a failed ASSERT returns early, so the reset is tied to
    // leaving the scope and not written as a last statement.
    KsScopeExit automatic([] { detail::setBinaryWriterPartsForTesting(detail::BinaryWriterParts::Automatic); });
    // Writes the value with the given setting, which stays in force afterwards. The message is
    // overwritten on each call and is empty on success, so an old error cannot be taken for a new
    // one.
    auto written = [](const KsValue& v, detail::BinaryWriterParts parts, std::string* message) {
        detail::setBinaryWriterPartsForTesting(parts);
        Ref<KsError> error;
        std::optional<KsBytes> data = KsPropertyListSerialization::dataWithPropertyList(v, Format::Binary, &error);
        *message = error ? error->localizedDescription() : "";
        return data;
    };
    KsBytes blob(40);
    for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<uint8_t>(i * 7);
    // Items that repeat scalars of earlier items and of what precedes the large containers, hold
    // unique and non-ASCII text, data, containers of their own and, once, a large array.
    auto item = [&](int i) {
        // Puts numbers that are equal but of different kinds next to each other. For i = 10, 0.5 *
        // (10 % 4) is the double 1.0 and 10 % 3 is the float 1.0, and the two must not be merged
        // into one stored object.
        KsArray inner{KsValue(i % 5 == 0),
                      KsValue::null(),
                      KsValue(int64_t(i % 300) * 1000, KsNumberType::SInt64),
                      KsValue(-i),
                      KsValue(0.5 * (i % 4)),
                      KsValue(float(i % 3)),
                      KsValue::date(i % 2),
                      KsUID::value(uint64_t(i % 9)),
                      KsValue(~uint64_t(i % 2), KsNumberType::UInt64)};
        // The same forty bytes return at items 0, 97, 194 and so on, far enough apart to land in
        // different parts.
        if (i % 97 == 0) inner.push_back(KsValue::data(blob));
        KsDictionary d{{"name", "item" + std::to_string(i)},
                       {"shared", "before"},
                       {"text", i % 3 ? KsValue("caf\xc3\xa9 " + std::to_string(i % 11)) : KsValue("plain")},
                       {"values", inner}};
        // A large array inside an item, itself big enough to test how a container nested within a
        // part is handled. Its 5000 entries repeat 700 strings. It occurs in the list at 1500 and
        // again in the keyed dictionary at 3001, because 3001 / 2 is 1500.
        if (i == 1500) {
            KsArray large;
            for (int j = 0; j < 5000; ++j) large.push_back(KsValue("l" + std::to_string(j % 700)));
            d.set("large", large);
        }
        return KsValue(d);
    };
    KsArray items;
    KsDictionary byKey;
    for (int i = 0; i < 9000; ++i) {
        items.push_back(item(i));
        // Odd keys hold a whole item that the list already has, so k7 equals item 3. Even keys
        // hold just the name of an item, so k8 is the string "item8". Both make the second large
        // container share values with the first.
        byKey.set("k" + std::to_string(i), i % 2 ? item(i / 2) : KsValue("item" + std::to_string(i)));
    }
    // The small arrays on either side tie the large containers to their surroundings: "a" holds
    // strings that the items repeat, and "d" holds strings and a number that they have already
    // produced. References must therefore resolve across the borders between parts.
    const KsValue document(KsDictionary{
        {"a", KsArray{"before", "item7", 3}}, {"b", items}, {"c", byKey}, {"d", KsArray{"item8999", "l5", 0.5}}});

    std::string message;
    // The single pass supplies the reference bytes that the other two settings are measured
    // against.
    const std::optional<KsBytes> onePass = written(document, detail::BinaryWriterParts::Never, &message);
    ASSERT_TRUE(onePass) << message;
    for (detail::BinaryWriterParts parts : {detail::BinaryWriterParts::Always, detail::BinaryWriterParts::Automatic}) {
        const std::optional<KsBytes> inParts = written(document, parts, &message);
        ASSERT_TRUE(inParts) << message;
        EXPECT_TRUE(*inParts == *onePass) << int(parts);
    }
    std::optional<KsValue> back = parse(*onePass);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, document);

    // A fault in a late part and an earlier one: one pass reports the earlier, and so do the parts.
    KsValue tooDeep(KsArray{});
    // Gives 601 nested arrays, above the limit of 512 levels that the binary reader reports.
    for (int i = 0; i < 600; ++i) tooDeep = KsValue(KsArray{tooDeep});
    // The two kinds of fault appear in both orders, so the message tells which was reported. In
    // the second set the nesting at 7000 must win over the bad string at 8000; in the third the
    // bad string at 2000 must win over the nesting at 3000.
    for (const std::vector<std::pair<size_t, KsValue>>& faults :
         std::vector<std::vector<std::pair<size_t, KsValue>>>{{{8000, KsValue("bad \xff")}},
                                                              {{7000, tooDeep}, {8000, KsValue("bad \xff")}},
                                                              {{2000, KsValue("bad \xfe")}, {3000, tooDeep}}}) {
        // Works on a copy, so faults from one round do not carry over into the next.
        KsArray faulty = items;
        for (const auto& [at, value] : faults) faulty.set(at, value);
        std::string expected, got;
        EXPECT_FALSE(written(KsValue(faulty), detail::BinaryWriterParts::Never, &expected));
        EXPECT_FALSE(written(KsValue(faulty), detail::BinaryWriterParts::Always, &got));
        // Without this, two empty messages would count as agreement.
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(got, expected);
    }
}

TEST(KsPropertyList, XMLShape) {
    // Covers the layout choices in one small document: an empty array as a self-closing element,
    // one tab of indentation inside the dictionary and none for the dictionary itself, and date 0
    // as the start of 2001.
    KsBytes data = encode(KsValue(KsDictionary{{"a", KsArray{}}, {"b", 1.5}, {"c", KsValue::date(0)}}), Format::XML);
    std::string text(data.begin(), data.end());
    EXPECT_EQ(text,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n\t<key>a</key>\n"
              "\t<array/>\n\t<key>b</key>\n\t<real>1.5</real>\n\t<key>c</key>\n\t<date>2001-01-01T00:00:00Z</date>\n"
              "</dict>\n</plist>\n");
}

// Runs each value through both the validity check and the writer, against the same pair of flags,
// so the two cannot drift apart unnoticed.
TEST(KsPropertyList, ValidityByFormat) {
    struct Case {
        KsValue value;
        bool binary, xml;
    };
    KsValue deep(KsArray{});
    // The result is 301 levels deep, which lies between the two limits: more than the 255 of XML
    // and fewer than the 512 of binary. The 601 levels built next exceed both.
    for (int i = 0; i < 300; ++i) deep = KsValue(KsArray{deep});
    KsValue tooDeep(KsArray{});
    for (int i = 0; i < 600; ++i) tooDeep = KsValue(KsArray{tooDeep});
    // XML has no form for null or UIDs, and it cannot carry control characters such as 0x07 or a
    // lone surrogate. Its dates use a four-digit year, which rules out 1e12 seconds, more than
    // 31000 years after 2001. Invalid UTF-8, points and rectangles are refused by both formats.
    const Case cases[] = {
        {sampleDocument(), true, true},
        {KsValue::null(), true, false},
        {KsArray{1, KsValue::null()}, true, false},
        {KsUID::value(1), true, false},
        {KsValue::point(1, 2), false, false},
        {KsDictionary{{"p", KsValue::rect(0, 0, 1, 1)}}, false, false},
        {KsValue(makeRef<KsValueObject>(KsValue(1))), false, false},
        {"bell \x07", true, false},
        {"\xed\xa0\x80", true, false},
        {"bad \xff utf-8", false, false},
        {KsDictionary{{"\x01key", 1}}, true, false},
        {KsValue::date(1e12), true, false},
        {KsValue::date(std::nan("")), true, false},
        {deep, true, false},
        {tooDeep, false, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i));
        EXPECT_EQ(KsPropertyListSerialization::isValidPropertyList(c.value, Format::Binary), c.binary);
        EXPECT_EQ(KsPropertyListSerialization::isValidPropertyList(c.value, Format::XML), c.xml);
        for (Format f : {Format::Binary, Format::XML}) {
            Ref<KsError> error;
            auto data = KsPropertyListSerialization::dataWithPropertyList(c.value, f, &error);
            bool valid = f == Format::Binary ? c.binary : c.xml;
            EXPECT_EQ(data.has_value(), valid);
            // A refusal must come with an error that has the write code and a readable message,
            // not just an empty result.
            if (!valid) {
                ASSERT_TRUE(error);
                EXPECT_EQ(error->code(), KsPropertyListWriteInvalidError);
                EXPECT_NE(error->localizedDescription().find("Cannot write"), std::string::npos);
            }
        }
    }
}

// ---- hostile binary input ----

namespace {

// Assembles a binary property list from raw object bytes; the trailer fields can be overridden.
struct BPlist {
    // Objects are numbered by their place in the list, and object 0 is the top one unless that is
    // overridden.
    BPlist(std::vector<std::string> o = {}) : objects(std::move(o)) {}
    std::vector<std::string> objects;
    // The reference size goes only into the trailer. References inside the object bytes are
    // written by the caller, who must use the same width.
    int offsetSize = 1, refSize = 1;
    // Each of these, when left unset, is replaced by the true value for the objects given.
    std::optional<uint64_t> count, top, tableOffset;
    // Runs after the true offsets are known and before the table is written, so a test can change
    // single entries and leave the object bytes alone.
    std::function<void(std::vector<uint64_t>&)> patchOffsets;

    // Lays out the header, the objects, the offset table and the trailer in that order. Offsets
    // are noted while the objects are appended, and the table position is taken once they are all
    // in place.
    std::string build() const {
        std::string out = "bplist00";
        std::vector<uint64_t> offsets;
        for (const std::string& o : objects) {
            offsets.push_back(out.size());
            out += o;
        }
        if (patchOffsets) patchOffsets(offsets);
        uint64_t table = out.size();
        // Writes each offset with the high byte first. Higher bytes that do not fit are dropped,
        // so the offset size must suit the total length: one byte reaches position 255.
        for (uint64_t o : offsets)
            for (int i = offsetSize; i-- > 0;) out += static_cast<char>(o >> (8 * i));
        // Six zero bytes, two size bytes and three eight-byte numbers make the 32 bytes of the
        // trailer.
        std::string trailer(6, '\0');
        trailer += static_cast<char>(offsetSize);
        trailer += static_cast<char>(refSize);
        auto be8 = [&](uint64_t v) {
            for (int i = 8; i-- > 0;) trailer += static_cast<char>(v >> (8 * i));
        };
        be8(count.value_or(objects.size()));
        be8(top.value_or(0));
        be8(tableOffset.value_or(table));
        return out + trailer;
    }
};

// Takes integers so that values such as 0xFF and character literals can be mixed, and so that zero
// bytes are kept, where a string built from a C literal would end at the first one.
std::string raw(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s += static_cast<char>(b);
    return s;
}

}  // namespace

TEST(KsPropertyList, HostileBinaryInputGivesClearErrors) {
    // An array of the integer 7 and the string "x". Reading it first shows that the builder makes
    // valid files, so the failures below come from the field each case alters.
    std::string good = BPlist{{raw({0xA2, 1, 2}), raw({0x10, 7}), raw({0x51, 'x'})}}.build();
    ASSERT_TRUE(parse(bytesOf(good)).has_value());

    // Object 0 holds object 1, which holds object 0 again.
    BPlist cycle{{raw({0xA1, 1}), raw({0xA1, 0})}};
    // A dictionary of one entry that names itself as both its key and its value.
    BPlist selfKey{{raw({0xD1, 0, 0})}};
    BPlist badRef{{raw({0xA1, 9})}};
    // The count is given as an eight-byte integer equal to 2^40, so it has to be compared with the
    // data at hand before anything is reserved for it.
    BPlist hugeCount{{raw({0xAF, 0x13, 0, 0, 1, 0, 0, 0, 0, 0}), raw({0x09})}};
    BPlist hugeString{{raw({0x5F, 0x12, 0x7F, 0xFF, 0xFF, 0xFF}) + "abc"}};
    // The marker promises eight characters and two follow.
    BPlist pastEnd{{raw({0x58, 'a', 'b'})}};
    BPlist nonStringKey{{raw({0xD1, 1, 1}), raw({0x10, 1})}};
    BPlist badOffset{{raw({0x09})}};
    // The object area ends at byte 9, eight for the header and one for the object, so 250 lies
    // beyond it but still fits the one-byte table entry.
    badOffset.patchOffsets = [](std::vector<uint64_t>& o) { o[0] = 250; };
    BPlist badTop{{raw({0x09})}};
    badTop.top = 5;
    BPlist manyObjects{{raw({0x09})}};
    manyObjects.count = 20000000;
    BPlist tableOutside{{raw({0x09})}};
    // Position 4 falls inside the eight-byte file header.
    tableOutside.tableOffset = 4;
    BPlist badRefSize{{raw({0x09})}};
    badRefSize.refSize = 3;
    BPlist set{{raw({0xC1, 1}), raw({0x09})}};
    // The sixteen bytes spell 2^64, one more than the largest unsigned 64-bit integer.
    BPlist bigInt{{raw({0x14, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0})}};
    BPlist highAscii{{raw({0x51, 0xE9})}};
    // Arrays nested deeper than the limit.
    BPlist deep;
    // The two reference bytes are placeholders that the second loop fills in. With 601 objects,
    // one byte could not number them all.
    for (int i = 0; i < 600; ++i) deep.objects.push_back(raw({0xA1, 0x00, 0x00}));
    deep.objects.push_back(raw({0x09}));
    deep.refSize = 2;
    deep.offsetSize = 2;
    for (int i = 0; i < 600; ++i) {
        // Array i refers to object i + 1, high byte first: for i = 299 the bytes are 0x01 and
        // 0x2C. The last array points to the plain value added after the loop.
        deep.objects[i][1] = static_cast<char>((i + 1) >> 8);
        deep.objects[i][2] = static_cast<char>(i + 1);
    }
    // Each array holds the next one twice: a few bytes that would expand to 2^60 values.
    BPlist expanding;
    // No cycle and little depth here, so the limits on those do not catch it; the reader has to
    // count a shared object at each use.
    for (int i = 0; i < 60; ++i) expanding.objects.push_back(raw({0xA2, i + 1, i + 1}));
    expanding.objects.push_back(raw({0x09}));

    // One key of 1 MB shared by 2,000 dictionaries: 1 MB of file, 2 GB if every use were copied.
    BPlist sharedKey;
    sharedKey.refSize = 2;
    sharedKey.offsetSize = 4;
    auto ref2 = [](int r) { return raw({r >> 8, r & 0xFF}); };
    // Object 0 is the array of 2000 dictionaries, objects 1 to 2000 are the dictionaries, 2001 is
    // the key and 2002 the value. The references are appended in the loop below, so the objects
    // must be pushed in exactly this order.
    sharedKey.objects.push_back(raw({0xAF, 0x11, 2000 >> 8, 2000 & 0xFF}));
    for (int i = 1; i <= 2000; ++i) {
        sharedKey.objects[0] += ref2(i);
        sharedKey.objects.push_back(raw({0xD1}) + ref2(2001) + ref2(2002));
    }
    // The length 0x00100000 is 1048576, the same as 1 << 20. The value stored after it starts
    // beyond one megabyte, hence the four-byte offsets.
    sharedKey.objects.push_back(raw({0x5F, 0x12, 0x00, 0x10, 0x00, 0x00}) + std::string(1 << 20, 'k'));
    sharedKey.objects.push_back(raw({0x09}));

    struct Case {
        const char* name;
        std::string data;
        const char* message;
    };
    // Each message is a fragment to be found in the error's description, chosen to show that the
    // intended check refused the input and not some other one.
    const Case cases[] = {
        {"truncated", good.substr(0, good.size() - 5), "Invalid"},
        {"shared huge key", sharedKey.build(), "dictionary keys are counted at each use"},
        {"too short", "bplist00", "too short"},
        {"cycle", cycle.build(), "reference cycle"},
        {"self key", selfKey.build(), "reference cycle"},
        {"bad reference", badRef.build(), "refers to object 9"},
        {"huge count", hugeCount.build(), "more than the data holds"},
        {"huge string", hugeString.build(), "larger than the limit"},
        {"string past end", pastEnd.build(), "runs past the object area"},
        {"non-string key", nonStringKey.build(), "a dictionary key is not a string"},
        {"offset outside", badOffset.build(), "outside the object area"},
        {"top outside", badTop.build(), "top object 5"},
        {"object count", manyObjects.build(), "exceeds the limit"},
        {"table outside", tableOutside.build(), "offset table position"},
        {"reference size", badRefSize.build(), "reference size 3"},
        {"set", set.build(), "unsupported marker"},
        {"128-bit integer", bigInt.build(), "outside the 64-bit range"},
        {"non-ASCII byte", highAscii.build(), "non-ASCII byte"},
        {"deep nesting", deep.build(), "nested more than 512"},
        {"expanding references", expanding.build(), "when shared objects are counted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<KsError> error;
        auto v = parse(bytesOf(c.data), &error);
        EXPECT_FALSE(v.has_value());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), KsErrorDomain);
        EXPECT_NE(error->localizedDescription().find(c.message), std::string::npos) << error->localizedDescription();
    }
    // Every truncation of a real document fails cleanly.
    KsBytes doc = encode(sampleDocument(), Format::Binary);
    // Lengths start at 0, so empty input is covered too. Steps of seven keep it to 224 prefixes of
    // the 1562 bytes.
    for (size_t n = 0; n < doc.size(); n += 7) EXPECT_FALSE(parse(std::span(doc.data(), n)).has_value());
}

TEST(KsPropertyList, BinaryFieldsOfEveryWidthReadBack) {
    // Offsets and references of each width the trailer allows, integers of 1 to 8 bytes and UIDs
    // of odd widths, which the writer never makes.
    auto be = [](uint64_t v, int width) {
        std::string s;
        for (int i = width; i-- > 0;) s += static_cast<char>(v >> (8 * i));
        return s;
    };
    // The offset size and the reference size change together, so the same seven values must come
    // out of four different layouts.
    for (int width : {1, 2, 4, 8}) {
        SCOPED_TRACE(width);
        BPlist doc;
        std::string array = raw({0xA7});
        for (int child = 1; child <= 7; ++child) array += be(child, width);
        // For integers the low half of the marker is a power of two, so 0x13 means 2^3 = 8 bytes.
        // For UIDs it is the byte count less one, so 0x82 means three bytes and 0x84 five.
        doc.objects = {array,
                       raw({0x10, 0xFE}),
                       raw({0x11}) + be(0xBEEF, 2),
                       raw({0x12}) + be(0x7A5B3C2D, 4),
                       raw({0x13}) + be(0x0102030405060708ull, 8),
                       raw({0x82}) + be(0xABCDEF, 3),
                       raw({0x84}) + be(0x123456789Aull, 5),
                       raw({0x53, 'e', 'n', 'd'})};
        doc.offsetSize = doc.refSize = width;
        Ref<KsError> error;
        auto v = parse(bytesOf(doc.build()), &error);
        ASSERT_TRUE(v.has_value()) << error->localizedDescription();
        const KsArray* items = v->getIfArray();
        ASSERT_TRUE(items && items->size() == 7u);
        // A one-byte integer is read as unsigned: 0xFE is 254 and not -2.
        EXPECT_EQ((*items)[0].rawInt(), 0xFE);
        EXPECT_EQ((*items)[1].rawInt(), 0xBEEF);
        EXPECT_EQ((*items)[2].rawInt(), 0x7A5B3C2D);
        EXPECT_EQ((*items)[3].rawInt(), 0x0102030405060708ll);
        const KsUID* small = ksUIDOf((*items)[4]);
        const KsUID* large = ksUIDOf((*items)[5]);
        ASSERT_TRUE(small && large);
        EXPECT_EQ(small->value(), 0xABCDEFu);
        EXPECT_EQ(large->value(), 0x123456789Aull);
        EXPECT_EQ((*items)[6], KsValue("end"));
    }
}

TEST(KsPropertyList, SharedObjectsDecodeOnce) {
    // One string referenced from many places comes back as equal values.
    BPlist shared{{raw({0xA4, 1, 1, 2, 2}), raw({0x53, 'a', 'b', 'c'}), raw({0xA2, 1, 1})}};
    auto v = parse(bytesOf(shared.build()));
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, KsValue(KsArray{"abc", "abc", KsArray{"abc", "abc"}, KsArray{"abc", "abc"}}));
}

// ---- hostile XML input ----

TEST(KsPropertyList, HostileXMLInputGivesClearErrors) {
    vxtest::TempDir dir;
    std::string secret = dir.str() + "/secret.txt";
    // The file really exists and has known content, so if the entity were ever expanded into a
    // message, the check in the loop below would find the text.
    vxtest::writeFile(secret, "TOP-SECRET");
    std::string external = "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [<!ENTITY x SYSTEM \"file://" + secret +
                           "\">]>\n<plist version=\"1.0\"><string>&x;</string></plist>";
    // Each level repeats the one before ten times, so the ten letters of the first entity would
    // grow to 1000 characters.
    std::string laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
        "<plist><string>&c;</string></plist>";
    std::string deep = "<plist>";
    for (int i = 0; i < 300; ++i) deep += "<array>";
    for (int i = 0; i < 300; ++i) deep += "</array>";
    deep += "</plist>";
    struct Case {
        const char* name;
        std::string text;
        const char* message;
    };
    // The integer cases sit one step outside the range at either end: 2^64 and one below the
    // smallest signed value. The external DTD case must fail on its unknown element, so the DTD
    // reference itself is not what stops it. The UTF-16 text is given an explicit length because
    // it contains zero bytes, and it ends in half of a surrogate pair.
    const Case cases[] = {
        {"external entity", external, "entity references are not allowed"},
        {"internal entities", laughs, "line 1"},
        {"external DTD", "<!DOCTYPE plist SYSTEM \"http://127.0.0.1:1/x.dtd\"><plist><foo/></plist>",
         "unknown element <foo>"},
        {"not XML", "hello", "line 1"},
        {"unclosed", "<plist><dict><key>a</key><string>b</string>", "line 1"},
        {"key without value", "<plist><dict><key>a</key></dict></plist>", "has no value"},
        {"value without key", "<plist><dict><string>a</string></dict></plist>", "expected <key>"},
        {"bad integer", "<plist><integer>12a</integer></plist>", "not an integer"},
        {"integer range", "<plist><integer>18446744073709551616</integer></plist>", "not an integer"},
        {"negative range", "<plist><integer>-9223372036854775809</integer></plist>", "below the 64-bit range"},
        {"bad real", "<plist><real>1.5.2</real></plist>", "not a number"},
        {"bad date", "<plist><date>2001-13-01T00:00:00Z</date></plist>", "YYYY-MM-DD"},
        {"bad base64", "<plist><data>ab$c</data></plist>", "not base64"},
        {"element in string", "<plist><string>a<b/></string></plist>", "unexpected element <b>"},
        {"two values", "<plist><true/><false/></plist>", "more than one value"},
        {"empty plist", "<plist/>", "holds no value"},
        {"text in array", "<plist><array>oops</array></plist>", "unexpected text"},
        {"deep nesting", deep, "nested more than 255"},
        {"bad UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist><string>a\xff\xfe\xc0</string></plist>",
         "line 1"},
        {"unknown encoding", "<?xml version=\"1.0\" encoding=\"x-none\"?><plist><true/></plist>", "line 1"},
        {"bad UTF-16", std::string("\xff\xfe<\0p\0\x00\xd8", 8), "line 1"},
        {"bad EUC-JP", "<?xml version=\"1.0\" encoding=\"EUC-JP\"?><plist><string>\x8e\xff\xa1</string></plist>",
         "line 1"},
        {"bad Shift_JIS",
         "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><plist><string>\x81\x20\xfd\xa0\xff</string></plist>",
         "line 1"},
    };
    // The parser's own messages go into the errors, never to standard error.
    testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<KsError> error;
        auto v = parse(bytesOf(c.text), &error);
        EXPECT_FALSE(v.has_value());
        ASSERT_TRUE(error);
        EXPECT_NE(error->localizedDescription().find(c.message), std::string::npos) << error->localizedDescription();
        EXPECT_EQ(error->localizedDescription().find("TOP-SECRET"), std::string::npos);
    }
    // Fetching the text also ends the capture, so later output goes to standard error again.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(KsPropertyList, XMLReaderAcceptsCommonForms) {
    struct Case {
        const char* text;
        KsValue value;
    };
    // Records leniencies that callers may depend on: a root without the plist element, hexadecimal
    // integers with spaces around them, several spellings of infinity, and line breaks inside
    // base64. Spaces in strings are kept. When a key occurs twice the first value wins, so the
    // last case gives 1 and not 2.
    const Case cases[] = {
        {"<?xml version=\"1.0\"?><!DOCTYPE plist PUBLIC \"-//x//DTD PLIST 1.0//EN\" \"http://127.0.0.1:1/p.dtd\">"
         "<plist version=\"1.0\"><dict><key>a</key><integer> 0x1F </integer></dict></plist>",
         KsDictionary{{"a", 31}}},
        {"<dict><!-- note --><key>k</key><string><![CDATA[<raw>]]> &amp; more</string></dict>",
         KsDictionary{{"k", "<raw> & more"}}},
        {"<plist><array><real>+infinity</real><real>-inf</real><real>1E3</real><true/></array></plist>",
         KsArray{HUGE_VAL, -HUGE_VAL, 1000.0, true}},
        {"<plist><string>  spaced  </string></plist>", "  spaced  "},
        {"<plist><string/></plist>", ""},
        {"<plist><data>\n\tAAEC\n\tAw==\n</data></plist>", KsValue::data(KsBytes{0, 1, 2, 3})},
        {"<plist><dict><key>a</key><integer>1</integer><key>a</key><integer>2</integer></dict></plist>",
         KsDictionary{{"a", 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Ref<KsError> error;
        auto v = parse(bytesOf(c.text), &error);
        ASSERT_TRUE(v.has_value()) << error->localizedDescription();
        EXPECT_EQ(*v, c.value);
    }
}

// ---- interoperability with other implementations ----

namespace {

// Values and the same values written as a Python expression.
struct Peer {
    // The two forms are kept equal by hand: a change to one needs the matching change to the
    // other.
    KsValue value;
    std::string python;
};

// These values are valid in both formats, so each yields two files. The date is 365 days after the
// start of 2001, which is not a leap year, and so falls on 1 January 2002.
std::vector<Peer> peerCases() {
    return {
        {KsDictionary{{"a", 1}, {"b", KsArray{true, false, 2.5, -7}}}, "{'a': 1, 'b': [True, False, 2.5, -7]}"},
        {KsArray{"caf\xc3\xa9", "\xf0\x9f\x98\x80", "", "<&>"}, "['caf\\u00e9', '\\U0001F600', '', '<&>']"},
        {KsArray{unum(UINT64_MAX, KsNumberType::UInt64), num(INT64_MIN, KsNumberType::SInt64), 255, 65536},
         "[18446744073709551615, -9223372036854775808, 255, 65536]"},
        {KsArray{KsValue::data(KsBytes{0, 1, 2, 255}), KsValue::date(86400.0 * 365)},
         "[b'\\x00\\x01\\x02\\xff', datetime.datetime(2002, 1, 1, 0, 0)]"},
        {KsDictionary{{"nested", KsDictionary{{"x", KsArray{KsDictionary{}, KsArray{}}}}}},
         "{'nested': {'x': [{}, []]}}"},
    };
}

std::string pythonFormat(Format f) { return f == Format::Binary ? "plistlib.FMT_BINARY" : "plistlib.FMT_XML"; }

}  // namespace

TEST(KsPropertyList, InteroperatesWithPythonPlistlib) {
    vxtest::TempDir dir;
    // One Python run checks every file we wrote and writes its own version of each value.
    std::string script = "import plistlib, datetime, sys\nd = sys.argv[1]\ncases = [\n";
    std::vector<Peer> cases = peerCases();
    // UIDs and 4-byte reals exist only in the binary format.
    cases.push_back({KsArray{KsUID::value(70000), KsValue(0.5f)}, "[plistlib.UID(70000), 0.5]"});
    int n = 0;
    for (const Peer& c : cases) {
        for (Format f : {Format::Binary, Format::XML}) {
            // Skipped combinations do not advance the number, so file numbers match the positions
            // in the script's list. The reading loop must use the same test and order to find the
            // right files.
            if (!KsPropertyListSerialization::isValidPropertyList(c.value, f)) continue;
            KsBytes data = encode(c.value, f);
            vxtest::writeFile(dir.str() + "/ours" + std::to_string(n) + ".plist",
                              std::string(data.begin(), data.end()));
            script += "  (" + c.python + ", " + pythonFormat(f) + "),\n";
            ++n;
        }
    }
    // A failed assertion ends Python with a non-zero status and prints the position and the value
    // it read, which the command below captures for the failure message.
    script +=
        "]\n"
        "for i, (expected, fmt) in enumerate(cases):\n"
        "    got = plistlib.load(open(f'{d}/ours{i}.plist', 'rb'))\n"
        "    assert got == expected, (i, got)\n"
        "    plistlib.dump(expected, open(f'{d}/theirs{i}.plist', 'wb'), fmt=fmt)\n";
    vxtest::writeFile(dir.str() + "/check.py", script);
    std::string output;
    ASSERT_EQ(vxtest::runCommand("python3 " + dir.str() + "/check.py " + dir.str() + " 2>&1", &output), 0) << output;
    n = 0;
    for (const Peer& c : cases) {
        for (Format f : {Format::Binary, Format::XML}) {
            if (!KsPropertyListSerialization::isValidPropertyList(c.value, f)) continue;
            SCOPED_TRACE(c.python);
            Ref<KsError> error;
            Format format;
            auto v = parse(bytesOf(vxtest::readFile(dir.str() + "/theirs" + std::to_string(n++) + ".plist")), &error,
                           &format);
            ASSERT_TRUE(v.has_value()) << error->localizedDescription();
            EXPECT_EQ(format, f);
            EXPECT_EQ(*v, c.value);
        }
    }
    // Five values in two formats and one in binary alone make eleven files. The count would expose
    // a value that was skipped because the validity check wrongly refused it.
    EXPECT_EQ(n, 11);
}

TEST(KsPropertyList, InteroperatesWithPlistutil) {
    // The tool is optional, so the test is skipped and not failed where it is not installed.
    if (vxtest::runCommand("command -v plistutil >/dev/null") != 0) GTEST_SKIP() << "plistutil missing";
    vxtest::TempDir dir;
    // plistutil writes a carriage return into XML unescaped, where XML readers turn it into a line feed.
    KsDictionary plain = *sampleDocument().getIfDictionary();
    plain.set("text", KsArray{"", "<&>\"'\n\t", "caf\xc3\xa9", "\xf0\x9f\x98\x80"});
    KsValue doc(plain);
    // Our binary through plistutil to XML and back to binary: every step must keep the values.
    struct Step {
        Format ours;
        const char* to;
    };
    // Each step starts from our own output in one format and has plistutil convert it to the
    // other, so both our writers and both our readers are exercised.
    for (Step s : {Step{Format::Binary, "xml"}, Step{Format::XML, "bin"}}) {
        SCOPED_TRACE(s.to);
        KsValue value = doc;
        if (s.ours == Format::XML) {
            // plistutil 2.2 cannot read reals written as "+infinity"; keep to finite numbers.
            KsDictionary d = *doc.getIfDictionary();
            d.remove("numbers");
            value = KsValue(d);
        }
        KsBytes data = encode(value, s.ours);
        vxtest::writeFile(dir.str() + "/in.plist", std::string(data.begin(), data.end()));
        std::string output;
        // The output of the tool is shown if it fails, and the test stops there, since the file
        // read next might be absent or left from the previous step.
        ASSERT_EQ(
            vxtest::runCommand(
                "plistutil -i " + dir.str() + "/in.plist -o " + dir.str() + "/out.plist -f " + s.to + " 2>&1", &output),
            0)
            << output;
        Ref<KsError> error;
        Format format;
        auto back = parse(bytesOf(vxtest::readFile(dir.str() + "/out.plist")), &error, &format);
        ASSERT_TRUE(back.has_value()) << error->localizedDescription();
        // The detected format must be the opposite of the one we wrote, which shows that the file
        // read is the converted one.
        EXPECT_EQ(format, s.ours == Format::Binary ? Format::XML : Format::Binary);
        // Plain equality again, since integer widths and float kinds do not survive the XML form.
        EXPECT_EQ(*back, value);
    }
}
