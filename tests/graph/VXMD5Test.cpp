/*
 * Checks 128-bit digests in which up to sixteen input bytes are kept as they are, padded with
 * zeros, and longer input is hashed with MD5. The tests start from raw bytes and go on to strings,
 * numbers, objects, options and colour spaces, whose digests are compared with those of the bytes
 * they stand for. Expected values are hex literals, short byte lists, or results computed by
 * OpenSSL for longer runs. The last test covers conversion to and from text and data, including
 * rejected input.
 */
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "graph/GFLog.h"
#include "graph/VXMD5.h"
#include "platform/Dy/DyColorSpace.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/core/KsString.h"
#include "platform/Ks/plist/KsPropertyListCodecPrivate.h"

namespace {

// The optional can be dereferenced at once because &d is not null; a null pointer is what gives an
// empty result.
std::string hex(const VXMD5& d) { return *VXMD5ToString(&d); }

// The digest starts zeroed, so bytes past the list stay zero: {5} becomes 05 followed by fifteen
// zero bytes. The list must hold at most sixteen bytes, as the copy does no bounds check.
VXMD5 fromBytes(std::initializer_list<uint8_t> b) {
    VXMD5 d = {};
    std::copy(b.begin(), b.end(), d.bytes);
    return d;
}

// An independent MD5 for building expected digests of composite runs.
VXMD5 opensslMD5(const void* p, size_t n) {
    VXMD5 d;
    unsigned int len = 0;
    // An MD5 result is sixteen bytes, so it fills d.bytes and d needs no initial value.
    EVP_Digest(p, n, d.bytes, &len, EVP_md5(), nullptr);
    return d;
}

// Returns the name of the KsException that fn throws, or an empty string if it returns normally;
// other exception types pass through to the test. The reason is written only on a throw, so a
// string reused between calls keeps its earlier text until the next one.
std::string raisedName(const std::function<void()>& fn, std::string* reason = nullptr) {
    try {
        fn();
    } catch (const KsException& e) {
        if (reason) *reason = e.reason();
        return e.name();
    }
    return "";
}

}  // namespace

TEST(VXMD5, ShortInputsAreTheirOwnDigestAndLongOnesAreHashed) {
    // Sixteen bytes is the longest input kept as it is; the seventeen-byte array below is the
    // shortest that gets hashed.
    const uint8_t sixteen[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    EXPECT_EQ(hex(VXMD5WithBytes(sixteen, 16)), "0102030405060708090A0B0C0D0E0F10");
    EXPECT_EQ(hex(VXMD5WithBytes(sixteen, 3)), "01020300000000000000000000000000");
    EXPECT_EQ(VXMD5WithBytes(sixteen, 0), kVXNullMD5);
    uint8_t seventeen[17];
    for (int i = 0; i < 17; ++i) seventeen[i] = uint8_t(i);
    EXPECT_EQ(hex(VXMD5WithBytes(seventeen, 17)), "1BDD36B0A024C90DB383512607293692");
    const char* fox = "The quick brown fox jumps over the lazy dog";
    EXPECT_EQ(hex(VXMD5WithBytes(fox, strlen(fox))), "9E107D9D372BB6826BD81D3542A419D6");

    std::string reason;
    // A null pointer raises even with length 0, whereas a valid pointer with length 0 gives the
    // null digest above.
    EXPECT_EQ(raisedName([] { VXMD5WithBytes(nullptr, 0); }, &reason), "KsInvalidArgumentException");
    EXPECT_EQ(reason, "Argument \"bytes\" cannot be NULL");
    EXPECT_EQ(raisedName([] { VXMD5WithPointer(nullptr); }, &reason), "KsInvalidArgumentException");
    EXPECT_EQ(reason, "Argument \"pointer\" cannot be NULL");
}

TEST(VXMD5, LongInputsOfEveryPaddingCaseMatchAnIndependentMD5) {
    // Every length across the one- and two-block tails, block boundaries and a long run, with
    // random bytes from a fixed seed.
    std::mt19937 random(84);
    std::vector<uint8_t> bytes(4200);
    for (uint8_t& b : bytes) b = uint8_t(random());
    std::vector<size_t> lengths;
    // Lengths start at 17 because shorter inputs are not hashed and would not match OpenSSL.
    for (size_t n = 17; n <= 200; ++n) lengths.push_back(n);
    for (size_t n : {255u, 256u, 257u, 1000u, 4095u, 4096u, 4200u}) lengths.push_back(n);
    for (size_t n : lengths) {
        const size_t offset = random() % 8;  // unaligned starts too
        // The min keeps the range inside the buffer. It matters for the 4200 case: with offset 5
        // the compared run is 4195 bytes, although the message still says 4200.
        ASSERT_EQ(VXMD5WithBytes(bytes.data() + offset, std::min(n, bytes.size() - offset)),
                  opensslMD5(bytes.data() + offset, std::min(n, bytes.size() - offset)))
            << "length " << n;
    }
}

TEST(VXMD5, StringsDigestTheirUTF16LittleEndianUnits) {
    // Eight units take sixteen bytes and are kept, while the nine of "abcdefghi" take eighteen and
    // are hashed. U+1F600 is the pair D83D DE00, which gives 3D D8 00 DE with the low byte first.
    struct Case {
        std::string text, digest;
    } cases[] = {
        {"", "00000000000000000000000000000000"},
        {"abc", "61006200630000000000000000000000"},
        {"abcdefgh", "61006200630064006500660067006800"},
        {"abcdefghi", "EE9B83728020239908F76E28DE6CFCFE"},
        {"\xc3\xa9", "E9000000000000000000000000000000"},
        {"\xf0\x9f\x98\x80", "3DD800DE000000000000000000000000"},  // a surrogate pair
        {"\xed\xa0\xbd", "3DD80000000000000000000000000000"},      // a lone surrogate (WTF-8)
        {"\xff"
         "a",
         "FDFF6100000000000000000000000000"},  // a malformed byte
        {"h\xc3\xa9llo w\xf0\x9f\x98\x80rld", "C8E7C8D2531B721DD12FD6377D5ED1A6"},
    };
    for (const Case& c : cases) EXPECT_EQ(hex(VXMD5WithString(c.text)), c.digest) << c.text;
    EXPECT_EQ(VXMD5WithString(""), kVXNullMD5);

    // Past the stack buffer: 200 units.
    std::string longText(200, 'x');
    // The 200 units are 400 bytes. They are read here in host order, so the expected digest relies
    // on a little-endian machine.
    std::u16string units(200, u'x');
    EXPECT_EQ(VXMD5WithString(longText), opensslMD5(units.data(), 400));
}

// Strings, property lists and digests read malformed text alike: one U+FFFD for each maximal
// invalid subsequence, and a string's digest is that of its own UTF-16 form.
TEST(VXMD5, MalformedTextReadsAsInStringsAndPropertyLists) {
    struct Case {
        const char* name;
        std::string text;
        // The expected units show how far one invalid run reaches. E2 82 is a valid start cut
        // short and gives one U+FFFD; in E0 80 AF the 80 cannot follow E0, so the three bytes give
        // one each.
        std::u16string units;
        // A lone surrogate counts as valid since WTF-8 allows it, so the flag is not the same as
        // being well-formed UTF-8.
        bool validForPropertyLists;
    } cases[] = {
        {"well formed", "a\xc3\xa9\xf0\x9f\x98\x80", u"a\u00e9\U0001F600", true},
        {"lone surrogate", "\xed\xa0\xbd", u"\xd83d", true},
        {"stray continuation",
         "a\x80"
         "b",
         u"a\xfffd"
         "b",
         false},
        {"two stray continuations", "\x80\xbf", u"\xfffd\xfffd", false},
        {"cut two-byte", "\xc3", u"\xfffd", false},
        {"cut three-byte",
         "\xe2\x82"
         "a",
         u"\xfffd"
         "a",
         false},
        {"cut four-byte", "\xf0\x9f\x98", u"\xfffd", false},
        {"cut four-byte, then text",
         "\xf0\x9f"
         "ab",
         u"\xfffd"
         "ab",
         false},
        {"overlong two-byte", "\xc0\xaf", u"\xfffd\xfffd", false},
        {"overlong three-byte", "\xe0\x80\xaf", u"\xfffd\xfffd\xfffd", false},
        {"overlong four-byte", "\xf0\x8f\xbf\xbf", u"\xfffd\xfffd\xfffd\xfffd", false},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", u"\xfffd\xfffd\xfffd\xfffd", false},
        {"five-byte lead", "\xf8\x88\x80\x80\x80", u"\xfffd\xfffd\xfffd\xfffd\xfffd", false},
        {"bytes never used", "\xfe\xff", u"\xfffd\xfffd", false},
        {"lead before a lead", "\xe2\xe2\x82\xac", u"\xfffd\x20ac", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KsString::toUTF16(c.text), c.units);
        std::string bytes;
        // Writes each unit low byte first, whatever the host order: U+20AC becomes AC 20.
        for (char16_t u : c.units) {
            bytes += static_cast<char>(u & 0xFF);
            bytes += static_cast<char>(u >> 8);
        }
        EXPECT_EQ(VXMD5WithString(c.text), VXMD5WithBytes(bytes.data(), bytes.size()));
        // The round trip turns malformed bytes into encoded U+FFFD characters, so the text may
        // change while its digest must not.
        EXPECT_EQ(VXMD5WithString(c.text), VXMD5WithString(KsString::fromUTF16(KsString::toUTF16(c.text))));
        EXPECT_EQ(detail::isValidWTF8(c.text), c.validForPropertyLists);
    }
}

TEST(VXMD5, NumbersPointersAndObjectsKeepTheirRawBytes) {
    // The lowest byte comes first, and the eight bytes of the pointer are followed by eight zeros.
    EXPECT_EQ(hex(VXMD5WithPointer(reinterpret_cast<void*>(uintptr_t(0x1122334455667788)))),
              "88776655443322110000000000000000");
    int64_t one = 1;
    // One 64-bit integer takes eight bytes, so 1 is a single 01 byte and zeros. Two integers fill
    // the digest exactly, and three make 24 bytes and are hashed.
    EXPECT_EQ(VXMD5WithIntegers(1, &one), fromBytes({1}));
    int64_t two[2] = {-1, 2};
    EXPECT_EQ(hex(VXMD5WithIntegers(2, two)), "FFFFFFFFFFFFFFFF0200000000000000");
    int64_t three[3] = {1, 2, 3};
    EXPECT_EQ(hex(VXMD5WithIntegers(3, three)), "AA341A15F5ADE44FAAFBE190F98C2587");
    double d[3] = {1.5, 2.5, -3};
    EXPECT_EQ(VXMD5WithDoubles(2, d), VXMD5WithBytes(d, 16));
    EXPECT_EQ(VXMD5WithDoubles(3, d), opensslMD5(d, 24));
    EXPECT_EQ(VXMD5WithDoubles(0, d), kVXNullMD5);

    // A float digests as the equal double, but the integer 2 has different bytes from the real
    // 2.0.
    EXPECT_EQ(VXMD5WithObject(KsValue(2.0f)), VXMD5WithObject(KsValue(2.0)));
    EXPECT_NE(VXMD5WithObject(KsValue(2.0)), VXMD5WithObject(KsValue(2)));
    EXPECT_EQ(VXMD5WithObject(KsValue(1.5f)), VXMD5WithDoubles(1, d));
    // A small positive number looks the same at either width once padded with zeros. A negative
    // one does not: -1 as SInt16 below gives just two FF bytes.
    EXPECT_EQ(VXMD5WithObject(KsValue(int64_t(7), KsNumberType::SInt32)),
              VXMD5WithObject(KsValue(int64_t(7), KsNumberType::SInt64)));
    EXPECT_EQ(hex(VXMD5WithObject(KsValue(int64_t(-1), KsNumberType::SInt16))), "FFFF0000000000000000000000000000");
    EXPECT_EQ(VXMD5WithObject(KsValue(true)), fromBytes({1}));
    EXPECT_EQ(VXMD5WithObject(KsValue::null()), kVXNullMD5);
    EXPECT_EQ(VXMD5WithObject(static_cast<const KsObject*>(nullptr)), kVXNullMD5);
    EXPECT_EQ(VXMD5WithObject(KsValue("abc")), VXMD5WithString("abc"));
    // The boxed value digests like the value it holds, not by its own address.
    EXPECT_EQ(VXMD5WithObject(makeRef<KsValueObject>(KsValue(3)).get()), VXMD5WithObject(KsValue(3)));

    // Other kinds: equal values give equal digests, different values different ones.
    KsValue values[] = {KsValue::point(1, 2),
                        KsValue::point(2, 1),
                        KsValue::rect(0, 0, 1, 1),
                        KsValue::data("abc", 3),
                        KsValue(KsArray{KsValue(1), KsValue("a")}),
                        KsValue(KsArray{KsValue("a"), KsValue(1)}),
                        KsValue(KsDictionary{{"k", KsValue(1)}}),
                        KsValue::date(5)};
    // Compares each of the 28 pairs once. The two arrays hold the same elements in a different
    // order, so order has to count, as it does for the coordinates of the two points.
    for (size_t i = 0; i < std::size(values); ++i) {
        KsValue copy = values[i];
        EXPECT_EQ(VXMD5WithObject(values[i]), VXMD5WithObject(copy)) << i;
        for (size_t j = i + 1; j < std::size(values); ++j)
            EXPECT_NE(VXMD5WithObject(values[i]), VXMD5WithObject(values[j])) << i << " " << j;
    }
}

TEST(VXMD5, OptionsDigestTheirEntriesInKeyOrder) {
    EXPECT_EQ(VXMD5WithOptions(nullptr), kVXNullMD5);
    KsDictionary empty;
    EXPECT_EQ(VXMD5WithOptions(&empty), kVXNullMD5);

    KsDictionary a;
    // The keys go into a and b in opposite orders, so the later equality shows that insertion
    // order has no effect.
    a.set("zeta", KsValue(1));
    a.set("alpha", KsValue("x"));
    KsDictionary b;
    b.set("alpha", KsValue("x"));
    b.set("zeta", KsValue(1.0f));  // a real: a different digest from the integer 1
    EXPECT_NE(VXMD5WithOptions(&a), VXMD5WithOptions(&b));
    // Replaces the real with an integer of the same value, which leaves the two dictionaries equal
    // in content.
    b.set("zeta", KsValue(int64_t(1), KsNumberType::SInt64));
    EXPECT_EQ(VXMD5WithOptions(&a), VXMD5WithOptions(&b));

    // Each entry adds the digest of its key and then that of its value, with "alpha" before
    // "zeta". The four digests make 64 bytes, so the run is hashed.
    VXMD5 run[4] = {VXMD5WithString("alpha"), VXMD5WithString("x"), VXMD5WithString("zeta"), fromBytes({1})};
    EXPECT_EQ(VXMD5WithOptions(&a), opensslMD5(run, sizeof run));
}

TEST(VXMD5, ColorSpacesDigestByKindOrByDefinition) {
    EXPECT_EQ(VXMD5WithColorSpace(nullptr), kVXNullMD5);
    Ref<DyColorSpace> rgb1 = DyColorSpaceCreateDeviceRGB(), rgb2 = DyColorSpaceCreateDeviceRGB();
    // The two objects must be distinct, or the equal digests on the next line could come from a
    // shared pointer.
    EXPECT_NE(rgb1.get(), rgb2.get());
    EXPECT_EQ(VXMD5WithColorSpace(rgb1.get()), VXMD5WithColorSpace(rgb2.get()));
    // Device spaces reduce to one byte for their kind: 5 for RGB, 4 for gray and 6 for CMYK.
    EXPECT_EQ(VXMD5WithColorSpace(rgb1.get()), fromBytes({5}));
    EXPECT_EQ(VXMD5WithColorSpace(DyColorSpaceCreateDeviceGray().get()), fromBytes({4}));
    EXPECT_EQ(VXMD5WithColorSpace(DyColorSpaceCreateDeviceCMYK().get()), fromBytes({6}));
    Ref<DyColorSpace> generic = DyColorSpaceCreateWithName(kDyColorSpaceGenericRGB);
    Ref<DyColorSpace> again = DyColorSpaceCreateWithName(kDyColorSpaceGenericRGB);
    Ref<DyColorSpace> linear = DyColorSpaceCreateWithName(kDyColorSpaceGenericRGBLinear);
    // Named spaces agree between separate creations, yet the linear variant must differ from the
    // plain one.
    EXPECT_EQ(VXMD5WithColorSpace(generic.get()), VXMD5WithColorSpace(again.get()));
    EXPECT_NE(VXMD5WithColorSpace(generic.get()), VXMD5WithColorSpace(linear.get()));
    EXPECT_EQ(VXMD5WithObject(KsValue(generic)), VXMD5WithColorSpace(generic.get()));
}

TEST(VXMD5, TextAndDataRoundTrip) {
    const char* fox = "The quick brown fox jumps over the lazy dog";
    VXMD5 d = VXMD5WithBytes(fox, strlen(fox));
    std::string text = *VXMD5ToString(&d);
    EXPECT_EQ(VXMD5FromString(text), d);
    std::string lower = text;
    for (char& c : lower) c = char(tolower(c));
    EXPECT_EQ(VXMD5FromString(lower), d);
    EXPECT_FALSE(VXMD5ToString(nullptr).has_value());
    // The bad texts are one digit short, one too long, wrong in the first place, wrong in the last
    // place, and empty. They give the null digest without raising, so a caller cannot tell them
    // from a text of 32 zeros.
    for (std::string bad :
         {text.substr(0, 31), text + "0", "G" + text.substr(1), text.substr(0, 31) + "g", std::string()})
        EXPECT_EQ(VXMD5FromString(bad), kVXNullMD5) << bad;

    EXPECT_EQ(VXMD5ListToString(&d, 0), "");
    EXPECT_EQ(VXMD5ListToString(&d, 1), "0: " + text);
    VXMD5 two[2] = {d, kVXNullMD5};
    EXPECT_EQ(VXMD5ListToString(two, 2), "0: " + text + " | 1: 00000000000000000000000000000000");

    KsBytes data = VXMD5ToData(d);
    ASSERT_EQ(data.size(), 16u);
    EXPECT_EQ(VXMD5FromData(data), d);
    std::string reason;
    // Data of the wrong size raises, unlike text of the wrong length.
    EXPECT_EQ(raisedName([] { VXMD5FromData(KsBytes(15)); }, &reason), "KsInvalidArgumentException");
    EXPECT_EQ(reason, "Argument \"data\" is invalid");
}
