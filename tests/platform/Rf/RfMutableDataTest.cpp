/*
 * Checks mutable data in two parts: editing one buffer in place, then how mutable and immutable
 * data copy, compare and convert into each other. Contents are compared as strings built from
 * pointer and length, so zero bytes count too.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/Rf/RfMutableData.h"

namespace {

// Data without a byte pointer reads as an empty string.
std::string textOf(RfTypeRef data) {
    const uint8_t* p = RfDataGetBytePtr(data);
    return p ? std::string(reinterpret_cast<const char*>(p), size_t(RfDataGetLength(data))) : std::string();
}

const uint8_t* bytes(const char* text) { return reinterpret_cast<const uint8_t*>(text); }

TEST(RfMutableData, GrowsShrinksAndDeletesInPlaceWithZeroFill) {
    Ref<RfMutableData> d = RfDataCreateMutable(kRfAllocatorDefault, 0);
    EXPECT_EQ(RfDataGetBytePtr(d.get()), nullptr);
    RfDataAppendBytes(d.get(), bytes("abcdef"), 6);
    RfDataIncreaseLength(d.get(), 2);
    // The explicit length keeps the two zero bytes, at which a plain literal would end.
    EXPECT_EQ(textOf(d.get()), std::string("abcdef\0\0", 8));
    RfDataSetLength(d.get(), 3);
    EXPECT_EQ(textOf(d.get()), "abc");
    RfDataAppendBytes(d.get(), bytes("defgh"), 5);
    struct Case {
        RfRange range;
        const char* left;
    } cases[] = {
        {{2, 3}, "abfgh"},   // the bytes after the range move down
        {{4, 100}, "abfg"},  // a range past the end stops at it
        {{-1, 2}, "bfg"},    // and one before the start at the start
        {{9, 1}, "bfg"},     // wholly outside: nothing
        {{1, 0}, "bfg"},
    };
    // The cases run on the same data, each starting from what the one before left, so their order
    // matters. From "abcdefgh", {2, 3} removes "cde"; later {-1, 2} covers positions -1 and 0 and
    // so removes just the "a".
    for (const Case& c : cases) {
        RfDataDeleteBytes(d.get(), c.range);
        EXPECT_EQ(textOf(d.get()), c.left) << c.range.location << "+" << c.range.length;
    }
    RfDataGetMutableBytePtr(d.get())[0] = 'X';
    EXPECT_EQ(textOf(d.get()), "Xfg");
}

TEST(RfMutableData, CopiesAreOfTheirOwnAndCompareByBytes) {
    Ref<RfData> fixed = RfDataCreate(kRfAllocatorDefault, bytes("xyz"), 3);
    Ref<RfMutableData> m = RfDataCreateMutableCopy(kRfAllocatorDefault, 0, fixed.get());
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(RfIsData(m.get()) && RfIsData(fixed.get()));
    EXPECT_EQ(RfMutableDataCast(fixed.get()), nullptr);
    EXPECT_EQ(RfGetTypeID(m.get()), RfMutableDataGetTypeID());
    EXPECT_NE(RfMutableDataGetTypeID(), RfDataGetTypeID());
    // Equality and hash must agree across the two types, although their type IDs differ.
    EXPECT_TRUE(RfEqual(m.get(), fixed.get()));
    EXPECT_EQ(RfHash(m.get()), RfHash(fixed.get()));
    RfDataGetMutableBytePtr(m.get())[1] = 'Y';
    EXPECT_EQ(textOf(fixed.get()), "xyz");
    EXPECT_FALSE(RfEqual(m.get(), fixed.get()));

    // An immutable copy of immutable data is that data; of mutable data, a snapshot.
    EXPECT_EQ(RfDataCreateCopy(kRfAllocatorDefault, fixed.get()).get(), fixed.get());
    Ref<RfData> snapshot = RfDataCreateCopy(kRfAllocatorDefault, m.get());
    // The snapshot was taken at "xYz" and must not follow the source to "QYz".
    RfDataGetMutableBytePtr(m.get())[0] = 'Q';
    EXPECT_EQ(textOf(snapshot.get()), "xYz");
    // Sources that are not data, here a string and the null object, give no copy.
    EXPECT_EQ(RfDataCreateMutableCopy(kRfAllocatorDefault, 0, RfStringCreateWithText("no").get()), nullptr);
    EXPECT_EQ(RfDataCreateCopy(kRfAllocatorDefault, kRfNull), nullptr);
}

}  // namespace
