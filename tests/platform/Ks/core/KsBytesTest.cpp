/*
 * Checks that KsBytes still sets its elements in the ordinary ways of making and growing it,
 * although KsBytesMakeUninitialized can skip that. Stale blocks of 0xAB are freed just before each
 * allocation, so that a skipped fill would likely show.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "platform/Ks/core/KsBytes.h"

namespace {

constexpr size_t kSize = 4096;

// Frees a block of `size` bytes set to 0xAB, which the next allocation of that size usually gets back.
void leaveStaleBlock(size_t size) {
    KsBytes stale = KsBytesMakeUninitialized(size);
    std::fill(stale.begin(), stale.end(), uint8_t(0xAB));
}

bool allEqual(const KsBytes& bytes, uint8_t value) {
    return std::all_of(bytes.begin(), bytes.end(), [value](uint8_t b) { return b == value; });
}

TEST(KsBytes, EveryOrdinaryWayOfMakingBytesStillSetsThemOverReusedMemory) {
    leaveStaleBlock(kSize);
    KsBytes counted(kSize);
    EXPECT_TRUE(allEqual(counted, 0));

    leaveStaleBlock(kSize);
    KsBytes resized;
    resized.resize(kSize);
    EXPECT_TRUE(allEqual(resized, 0));

    KsBytes grown(16, 5);
    // Left only now, so that the resize, which must move to a larger block, is the allocation
    // likely to get it.
    leaveStaleBlock(kSize);
    grown.resize(kSize);
    EXPECT_TRUE(std::all_of(grown.begin(), grown.begin() + 16, [](uint8_t b) { return b == 5; }));
    EXPECT_TRUE(std::all_of(grown.begin() + 16, grown.end(), [](uint8_t b) { return b == 0; }));

    leaveStaleBlock(kSize);
    KsBytes filled(kSize, 7);
    EXPECT_TRUE(allEqual(filled, 7));
}

TEST(KsBytes, UninitializedBytesBehaveAsOrdinaryBytesOnceWritten) {
    KsBytes bytes = KsBytesMakeUninitialized(kSize);
    ASSERT_EQ(bytes.size(), kSize);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 31);
    KsBytes copy = bytes;
    EXPECT_EQ(copy, bytes);
    bytes.push_back(1);
    bytes.insert(bytes.begin(), {2, 3});
    ASSERT_EQ(bytes.size(), kSize + 3);
    EXPECT_EQ(bytes[0], 2);
    // The two inserted bytes move old element i to i + 2: element 0 is now at 2, and element 4095,
    // whose value is 225, at 4097.
    EXPECT_EQ(bytes[2], 0);
    EXPECT_EQ(bytes[kSize + 1], uint8_t((kSize - 1) * 31));

    EXPECT_TRUE(KsBytesMakeUninitialized(0).empty());
    EXPECT_THROW(KsBytesMakeUninitialized(SIZE_MAX), std::length_error);
}

}  // namespace
