#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Ks/core/KsException.h"
#include "platform/Ks/core/KsFormat.h"
#include "platform/Ks/core/KsValue.h"

TEST(KsValue, NumbersKeepTheirStorageTypeAndCompareByValue) {
    KsValue f(2.0f), d(2.0), i(2);
    EXPECT_EQ(f.numberType(), KsNumberType::Float32);
    EXPECT_EQ(d.numberType(), KsNumberType::Float64);
    EXPECT_EQ(i.numberType(), KsNumberType::SInt32);
    EXPECT_EQ(f, d);
    EXPECT_EQ(d, i);
    EXPECT_EQ(f.hash(), i.hash());
    EXPECT_NE(KsValue(2.5), KsValue(2));
    EXPECT_EQ(KsValue(true), KsValue(1));
    KsValue big(uint64_t(UINT64_MAX), KsNumberType::UInt64);
    EXPECT_NE(big, KsValue(int64_t(-1), KsNumberType::SInt64));
    EXPECT_EQ(big.integerValue(), INT64_MAX);
}

// Each kind keeps one raw word; both readings of it and the kind survive copies and moves.
TEST(KsValue, RawStorageOfEveryNumberKind) {
    struct Case {
        const char* name;
        KsValue value;
        KsNumberType type;
        int64_t raw;
        double real;
    };
    const Case cases[] = {
        {"float", KsValue(-2.75f), KsNumberType::Float32, -2, -2.75},
        {"double beyond int64", KsValue(1e19), KsNumberType::Float64, INT64_MAX, 1e19},
        {"double below int64", KsValue(-1e19), KsNumberType::Float64, INT64_MIN, -1e19},
        {"signed", KsValue(int64_t(-7), KsNumberType::SInt16), KsNumberType::SInt16, -7, -7.0},
        {"unsigned 64-bit above int64", KsValue(uint64_t(1) << 63, KsNumberType::UInt64), KsNumberType::UInt64,
         INT64_MIN, 9223372036854775808.0},
        {"unsigned into a signed kind, too large", KsValue(UINT64_MAX, KsNumberType::SInt32), KsNumberType::UInt64, -1,
         18446744073709551615.0},
        {"unsigned 32-bit", KsValue(4000000000u), KsNumberType::UInt32, 4000000000, 4e9},
        {"integer as a real kind", KsValue(int64_t(3), KsNumberType::Float64), KsNumberType::Float64, 3, 3.0},
        {"true", KsValue(true), KsNumberType::SInt64, 1, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KsValue copy = c.value;
        KsValue moved = std::move(copy);
        const KsValue* both[] = {&c.value, &moved};
        for (const KsValue* v : both) {
            EXPECT_EQ(v->numberType(), c.type);
            EXPECT_EQ(v->rawInt(), c.raw);
            EXPECT_EQ(v->rawDouble(), c.real);
            EXPECT_EQ(*v, c.value);
        }
        EXPECT_TRUE(copy.isNull());
    }
    KsValue date = KsValue::date(-12.5);
    EXPECT_EQ(date.rawInt(), 0);
    EXPECT_EQ(date.rawDouble(), -12.5);
    EXPECT_EQ(date.getIfDate()->seconds, -12.5);
    EXPECT_EQ(KsValue(std::nan("")).rawInt(), 0);
}

// Containers share one block until written; edits in the middle keep order and leave the other
// owner's items alone.
TEST(KsValue, ContainerEditsCopySharedStorage) {
    KsArray a{1, 2, 3};
    KsArray shared = a;
    a.insert(1, "x");
    a.erase(3);
    a.set(0, 9);
    EXPECT_EQ(a, (KsArray{9, "x", 2}));
    EXPECT_EQ(shared, (KsArray{1, 2, 3}));
    a.reserve(10);
    const KsValue* before = &a[0];
    a.emplace_back(4);
    EXPECT_EQ(&a[0], before) << "reserved room keeps the items where they are";
    KsDictionary d{{"b", 2}, {"d", 4}};
    KsDictionary same = d;
    d.set("c", 3);
    d.set("a", 1);
    EXPECT_TRUE(d.remove("d"));
    EXPECT_FALSE(d.remove("d"));
    EXPECT_EQ(d.keys(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(same, (KsDictionary{{"b", 2}, {"d", 4}}));
    KsDictionary built;
    built.reserve(2);
    built.appendInOrder("k").second = KsValue("v");
    built.appendInOrder("m").second = KsValue(2);
    EXPECT_EQ(built, (KsDictionary{{"m", 2}, {"k", "v"}}));
    EXPECT_EQ(*built.findString("k"), "v");
}

// Values made in place go after those there, in storage of the array's own, whatever room it had.
TEST(KsValue, ArraysAppendValuesMadeInPlace) {
    struct Case {
        const char* name;
        KsArray start;
        size_t room;
    };
    const Case cases[] = {
        {"empty", KsArray{}, 0},
        {"with room", KsArray{"a", 1}, 20},
        {"full", KsArray{"a", 1}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KsArray a = c.start;
        if (c.room) a.reserve(c.room);
        KsArray shared = a;
        a.appendEach(0, [](size_t) { return KsValue(); });
        EXPECT_EQ(a, c.start);
        a.appendEach(3, [](size_t i) { return KsValue(0.5f * static_cast<float>(i)); });
        a.appendEach(2, [](size_t i) { return i ? KsValue("s") : KsValue(int32_t{-4}); });
        ASSERT_EQ(a.size(), c.start.size() + 5);
        for (size_t i = 0; i < c.start.size(); ++i) EXPECT_EQ(a[i], c.start[i]);
        const KsValue* added = a.begin() + c.start.size();
        EXPECT_EQ((KsArray::Storage(added, a.end())),
                  (KsArray::Storage{KsValue(0.0f), KsValue(0.5f), KsValue(1.0f), KsValue(-4), KsValue("s")}));
        EXPECT_EQ(added[1].numberType(), KsNumberType::Float32);
        EXPECT_EQ(added[3].numberType(), KsNumberType::SInt32);
        EXPECT_EQ(shared, c.start) << "the other owner keeps its items";
    }
}

// An entry asked for at a position keeps the dictionary sorted and its keys unique whatever the
// position given.
TEST(KsValue, DictionaryEntriesAtAPosition) {
    const KsDictionary start{{"/a", 1}, {"/c", 3}, {"/e", 5}};
    const KsDictionary other{{"/b", 0}};
    auto at = [&](const KsDictionary& d, size_t i) { return d.begin() + i; };
    struct Hint {
        const char* key;
        const char* name;
        std::function<KsDictionary::const_iterator(const KsDictionary&)> hint;
    };
    const Hint hints[] = {
        {"/d", "right", [](const KsDictionary& d) { return d.lowerBound("/d"); }},
        {"/d", "too early", [&](const KsDictionary& d) { return at(d, 0); }},
        {"/d", "too late", [](const KsDictionary& d) { return d.end(); }},
        {"/d", "of another dictionary", [&](const KsDictionary&) { return other.begin(); }},
        {"/c", "present", [](const KsDictionary& d) { return d.lowerBound("/c"); }},
        {"/c", "present, wrong", [](const KsDictionary& d) { return d.end(); }},
        {"/0", "first", [](const KsDictionary& d) { return d.begin(); }},
        {"/z", "last", [](const KsDictionary& d) { return d.end(); }},
    };
    for (const Hint& h : hints) {
        SCOPED_TRACE(h.name);
        KsDictionary d = start;
        d.entryAt(h.hint(d), h.key).second = KsValue("x");
        KsDictionary expected = start;
        expected.set(h.key, "x");
        EXPECT_EQ(d, expected);
        EXPECT_EQ(d.keys(), expected.keys());
        EXPECT_EQ(start.size(), 3u) << "the shared storage is left alone";
    }
    KsDictionary empty;
    empty.entryAt(empty.end(), "k").second = KsValue(1);
    EXPECT_EQ(empty, (KsDictionary{{"k", 1}}));
}

// New entries inserted at the positions their searches found come out as if set one by one,
// whatever positions they bring; positions stay right while entries are appended after the last.
TEST(KsValue, DictionaryInsertsNewEntriesAtTheirPositions) {
    const KsDictionary start{{"/a", 1}, {"/c", 3}, {"/e", 5}};
    struct New {
        const char* key;
        int value;
        size_t at;
    };
    struct Case {
        const char* name;
        std::vector<New> entries;
    };
    const Case cases[] = {
        {"none", {}},
        {"between and around", {{"/0", 0, 0}, {"/b", 2, 1}, {"/bb", 22, 1}, {"/d", 4, 2}, {"/f", 6, 3}}},
        {"all at one place", {{"/b", 2, 1}, {"/ba", 21, 1}, {"/bz", 26, 1}}},
        {"all after", {{"/x", 1, 3}, {"/y", 2, 3}}},
        {"position too early", {{"/d", 4, 1}}},
        {"position too late", {{"/b", 2, 2}}},
        {"position past the end", {{"/z", 1, 4}}},
        {"positions going down", {{"/d", 4, 2}, {"/b", 2, 1}}},
        {"unsorted at one place", {{"/bb", 22, 1}, {"/b", 2, 1}}},
        {"a key present", {{"/b", 2, 1}, {"/c", 30, 1}}},
        {"a key twice", {{"/b", 2, 1}, {"/b", 3, 1}}},
    };
    for (const Case& c : cases)
        for (bool ownRoom : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (ownRoom ? ", own room" : ", shared"));
            KsDictionary d = start, expected = start;
            if (ownRoom) d.reserve(4);
            std::vector<KsDictionary::Insertion> entries;
            for (const New& e : c.entries) {
                expected.set(e.key, e.value);
                entries.push_back({e.key, KsValue(e.value), e.at});
            }
            d.insertSorted(entries);
            EXPECT_EQ(d, expected);
            EXPECT_EQ(d.keys(), expected.keys());
            EXPECT_EQ(start, (KsDictionary{{"/a", 1}, {"/c", 3}, {"/e", 5}}));
        }
    KsDictionary d = start;
    std::vector<KsDictionary::Insertion> late;
    for (const char* key : {"/0", "/b", "/d"})
        late.push_back({key, KsValue(key), static_cast<size_t>(d.lowerBound(key) - d.begin())});
    ASSERT_TRUE(d.sortsAfterLast("/x"));
    d.appendInOrder(std::string_view("/x")).second = KsValue(24);
    d.entryAt(d.lowerBound("/c"), "/c").second = KsValue(33);
    d.insertSorted(late);
    EXPECT_EQ(d,
              (KsDictionary{{"/0", "/0"}, {"/a", 1}, {"/b", "/b"}, {"/c", 33}, {"/d", "/d"}, {"/e", 5}, {"/x", 24}}));
    EXPECT_EQ(d.keys(), (std::vector<std::string>{"/0", "/a", "/b", "/c", "/d", "/e", "/x"}));
    EXPECT_FALSE(d.sortsAfterLast("/x"));
    EXPECT_FALSE(d.sortsAfterLast("/b"));
}

// Written entries come out sorted by key, the first of equal keys kept, whatever their order.
TEST(KsValue, WrittenDictionariesAreSortedWithTheFirstOfEqualKeys) {
    struct Case {
        const char* name;
        KsDictionary dictionary;
        std::vector<std::string> keys;
        KsValue b;
    };
    const Case cases[] = {
        {"sorted", KsDictionary{{"a", 1}, {"b", 2}, {"c", 3}}, {"a", "b", "c"}, KsValue(2)},
        {"unsorted", KsDictionary{{"c", 3}, {"b", 2}, {"a", 1}}, {"a", "b", "c"}, KsValue(2)},
        {"equal keys", KsDictionary{{"a", 1}, {"b", 2}, {"b", 5}}, {"a", "b"}, KsValue(2)},
        {"one", KsDictionary{{"b", "x"}}, {"b"}, KsValue("x")},
        {"none", KsDictionary{}, {}, KsValue()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.dictionary.keys(), c.keys);
        const KsValue* b = c.dictionary.find("b");
        EXPECT_EQ(b ? *b : KsValue(), c.b);
        KsDictionary edited = c.dictionary;
        edited.set("z", 9);
        EXPECT_EQ(edited.size(), c.keys.size() + 1);
        EXPECT_EQ(c.dictionary.size(), c.keys.size()) << "an edited copy leaves the written one alone";
    }
}

// Storage carved during a bulk build outlives the build, is shared and edited as any other, may go
// on another thread, and gives its regions back once it is all gone.
TEST(KsValue, BulkBuiltStorageOutlivesItsBuildAndIsGivenBack) {
    const size_t before = detail::regionsMappedForTesting();
    constexpr int kEntries = 60000;  // several regions' worth
    std::optional<KsArray> built;
    {
        detail::BulkStorageScope bulk;
        KsArray a;
        for (int i = 0; i < kEntries; ++i) a.push_back(KsDictionary{{"i", i}, {"s", "x" + std::to_string(i)}});
        {
            detail::BulkStorageScope inner;
            a.push_back(KsArray{1, 2, 3});
        }
        built = std::move(a);
    }
    EXPECT_GE(detail::regionsMappedForTesting(), before + 2);
    KsArray kept;
    for (int i = 0; i < kEntries; i += 7) kept.push_back((*built)[i]);
    KsDictionary edited = *(*built)[5].getIfDictionary();
    edited.set("i", -1);
    std::thread([&built] { built.reset(); }).join();
    for (size_t j = 0; j < kept.size(); ++j) {
        const KsDictionary* d = kept[j].getIfDictionary();
        ASSERT_TRUE(d);
        EXPECT_EQ(*d, (KsDictionary{{"i", int(7 * j)}, {"s", "x" + std::to_string(7 * j)}}));
    }
    EXPECT_EQ(edited, (KsDictionary{{"i", -1}, {"s", "x5"}}));
    kept = KsArray();
    edited = KsDictionary();
    // At most one more: a region kept for the next build.
    EXPECT_LE(detail::regionsMappedForTesting(), before + 1);
}

TEST(KsValue, NullIsPresentAndDistinctFromAbsent) {
    KsDictionary d;
    d.set("n", KsValue::null());
    ASSERT_NE(d.find("n"), nullptr);
    EXPECT_TRUE(d.find("n")->isNull());
    EXPECT_EQ(d.find("missing"), nullptr);
    EXPECT_FALSE(d.get("missing").has_value());
}

TEST(KsValue, DictionariesAreSortedAndCopyOnWrite) {
    KsDictionary a{{"b", 2}, {"a", 1}, {"\xc3\xa9", 3}};
    EXPECT_EQ(a.keys(), (std::vector<std::string>{"a", "b", "\xc3\xa9"}));
    KsDictionary b = a;
    b.set("a", 10);
    EXPECT_EQ(*a.findInt("a"), 1);
    EXPECT_EQ(*b.findInt("a"), 10);
    KsValue nested(KsDictionary{{"x", KsDictionary{{"y", "deep"}}}});
    ASSERT_NE(nested.getIfDictionary()->findPath("x.y"), nullptr);
    EXPECT_EQ(*nested.getIfDictionary()->findPath("x.y")->getIfString(), "deep");
    EXPECT_EQ(nested.getIfDictionary()->findPath("x.z"), nullptr);
    EXPECT_EQ(nested.getIfDictionary()->findString("x"), nullptr);
}

TEST(KsValue, DictionaryLookUpsAtEverySize) {
    // Short dictionaries are scanned and longer ones searched: both must find every key present,
    // none absent, and keep byte order (bytes above 0x7F after ASCII; shared prefixes of any length).
    const std::vector<std::string> keys{"m",        "",     "abcde",     "abcdf",    "abcdefgh1",
                                        "\xc3\xa9", "\x7f", "abcdefgh2", "Z",        "ab",
                                        "a",        "zz",   "b",         "abcdefgh", "\xc3\xa9t\xc3\xa9"};
    const std::vector<std::string> absent{"abc", "abcd", "abcdefgh3", "\xc3", "zzz", "A", "abcdefgh10"};
    for (size_t n = 0; n <= keys.size(); ++n) {
        SCOPED_TRACE(n);
        KsDictionary d;
        for (size_t i = 0; i < n; ++i) d.set(keys[i], static_cast<int>(i));
        std::vector<std::string> sorted(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(n));
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(d.keys(), sorted);
        for (size_t i = 0; i < keys.size(); ++i) {
            const KsValue* v = d.find(keys[i]);
            if (i < n) {
                ASSERT_NE(v, nullptr) << keys[i];
                EXPECT_EQ(v->rawInt(), static_cast<int64_t>(i));
            } else {
                EXPECT_EQ(v, nullptr) << keys[i];
            }
        }
        for (const std::string& k : absent) EXPECT_EQ(d.find(k), nullptr) << k;
    }
}

TEST(KsValue, Conversions) {
    struct Case {
        KsValue value;
        bool b;
        int64_t i;
        double d;
    };
    const Case cases[] = {
        {KsValue("  42abc"), true, 42, 42.0},     {KsValue("-3.5"), true, -3, -3.5},
        {KsValue("YES"), true, 0, 0.0},           {KsValue("no"), false, 0, 0.0},
        {KsValue(1e300), true, INT64_MAX, 1e300}, {KsValue(std::nan("")), true, 0, std::nan("")},
        {KsValue(-0.5), true, 0, -0.5},           {KsValue::null(), false, 0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.description());
        EXPECT_EQ(c.value.boolValue(), c.b);
        EXPECT_EQ(c.value.integerValue(), c.i);
        if (std::isnan(c.d))
            EXPECT_TRUE(std::isnan(c.value.doubleValue()));
        else
            EXPECT_DOUBLE_EQ(c.value.doubleValue(), c.d);
    }
}

TEST(KsValue, Descriptions) {
    EXPECT_EQ(KsValue::null().description(), "(null)");
    EXPECT_EQ(KsValue::point(1, 2.5).description(), "{1, 2.5}");
    EXPECT_EQ(KsValue::rect(0, 1, 2, 3).description(), "{{0, 1}, {2, 3}}");
    EXPECT_EQ(KsValue(0.1f).description(), "0.1");
    EXPECT_EQ(KsValue(KsArray{1, "two words"}).description(), "(\n    1,\n    \"two words\"\n)");
    EXPECT_EQ(KsValue::date(0).description(), "2001-01-01 00:00:00 +0000");
    EXPECT_EQ(KsValue::date(std::nan("")).description(), "nan");
    EXPECT_EQ(KsValue::date(1e300).description(), "1e+300");
}

TEST(KsFormat, Conversions) {
    struct Case {
        std::string got, want;
    };
    KsValue nullValue;
    const Case cases[] = {
        {KsFormat("%c[%s %s]: %@", '-', "GFNode", "addInputPort:", KsValue("boom")), "-[GFNode addInputPort:]: boom"},
        {KsFormat("%i|%f|%.03f|%0.16g|%0.16g", 7, 1.5, 2.0, 0.1, 1.0 / 3), "7|1.500000|2.000|0.1|0.3333333333333333"},
        {KsFormat("%02X 0x%08x", 10u, 255), "0A 0x000000ff"},
        {KsFormat("%@ and %@", nullValue, static_cast<const KsObject*>(nullptr)), "(null) and (null)"},
        {KsFormat("100%%"), "100%"},
        {KsFormat("%s %d"), "<bad %s> <bad %d>"},
        {KsFormat("%d", "text"), "<bad %d>"},
        {KsFormat("%*d|%-4@|", 5, 42, KsValue("ab")), "   42|ab  |"},
        {KsFormat("%@", std::string("str")), "str"},
        // Widths and precisions past 4096 are refused, not padded out.
        {KsFormat("%100000d|%.100000d|%*d", 1, 2, 100000, 3), "<bad %d>|<bad %d>|<bad %d>"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
    EXPECT_EQ(KsFormat("%99999999999999999999@|%4096d", KsValue("x"), 1), "<bad %@>|" + std::string(4095, ' ') + "1");
}

TEST(KsException, CarriesNameAndReason) {
    try {
        KsException::raise(KsGenericException, "Argument \"%s\" cannot be null", "key");
        FAIL();
    } catch (const KsException& e) {
        EXPECT_EQ(e.name(), "KsGenericException");
        EXPECT_EQ(e.reason(), "Argument \"key\" cannot be null");
    }
}
