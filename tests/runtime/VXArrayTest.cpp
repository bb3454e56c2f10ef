/*
 * Checks the typed array container: its type table, reshaping, memory ownership, update bracket,
 * equality, list form and description. An array is a count of elements, each made of a number of
 * components of one type, so its byte size is count times element size times type size. Many of
 * the expected values below follow from that product. The tests share no state and each builds its
 * own arrays.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/Ks/core/KsException.h"
#include "runtime/VXArray.h"

TEST(VXArray, TypeTable) {
    struct Case {
        int32_t type;
        size_t size;
        const char* name;
    } cases[] = {
        {0, 0, "Undefined"},
        {1, 1, "Bool"},
        {2, 1, "UnsignedChar"},
        {3, 1, "Char"},
        {4, 2, "UnsignedShort"},
        {5, 2, "Short"},
        {6, 4, "UnsignedInt"},
        {7, 4, "Int"},
        {8, 8, "UnsignedLong"},
        {9, 8, "Long"},
        {10, 4, "Float"},
        {11, 8, "Double"},
        {12, 8, "Pointer"},
        {13, 0, ""},
        {-1, 0, ""},
    };
    // Types 13 and -1 lie just outside the table and must give size 0 and an empty name instead of
    // reading past its ends.
    for (const Case& c : cases) {
        EXPECT_EQ(VXArrayTypeSize(c.type), c.size) << c.type;
        EXPECT_EQ(StringFromArrayType(c.type), c.name) << c.type;
    }
    // Pairs of byte size and expected type. A size alone cannot tell signed, unsigned and float
    // apart, so the unsigned integer is chosen: 4 bytes give type 6, not 7 or 10. Sizes that match
    // no type give 0.
    const int32_t inferred[][2] = {{1, 2}, {2, 4}, {4, 6}, {8, 8},  {0, 0}, {3, 0},
                                   {5, 0}, {6, 0}, {7, 0}, {16, 0}, {-4, 0}};
    for (const auto& [size, type] : inferred) EXPECT_EQ(InferVXArrayTypeFromByteSize(size), type) << size;
}

TEST(VXArray, ReshapingKeepsTheComponentsAndRefusesZero) {
    struct Case {
        uint64_t elementSize;
        size_t count;
    } cases[] = {{3, 4}, {5, 2}, {12, 1}, {13, 0}, {1, 12}};
    // The 3 by 4 array holds 12 components, and the new count is 12 divided by the element size,
    // rounded down. Size 5 gives 2 elements with 2 components left over, and size 13 gives none.
    for (const Case& c : cases) {
        Ref<VXArray> a = VXArray::make(3, 4, kVXArrayTypeFloat);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->byteSize(), 48u);
        for (int i = 0; i < 12; ++i) a->data<float>()[i] = float(i);
        a->setElementSize(c.elementSize);
        EXPECT_EQ(a->count(), c.count) << c.elementSize;
        EXPECT_EQ(a->elementSize(), c.elementSize);
        // The last component is still readable even where the new count no longer covers it, so
        // reshaping neither moves nor trims the storage.
        EXPECT_EQ(a->data<float>()[11], 11.0f);
    }
    Ref<VXArray> a = VXArray::make(3, 4, kVXArrayTypeFloat);
    // Zero would be a division by zero in the count. It throws, and the shape stays 3 by 4.
    EXPECT_THROW(a->setElementSize(0), KsException);
    EXPECT_EQ(a->count(), 3u);
    EXPECT_EQ(a->elementSize(), 4u);
}

TEST(VXArray, MemoryWithAReleaseCallbackStaysTheCreators) {
    struct Info {
        int calls = 0;
        void* memory = nullptr;
    } info;
    // Four elements of two doubles take 4 * 2 * 8 = 64 bytes, exactly this block. It is static, so
    // it outlives the array that borrows it.
    alignas(8) static uint8_t block[64];
    {
        // The inner scope drops the only reference, which makes the release callback run before
        // the checks that follow it.
        Ref<VXArray> a = VXArray::makeWithBaseAddress(
            block,
            [](void* memory, void* i) {
                auto* record = static_cast<Info*>(i);
                ++record->calls;
                record->memory = memory;
            },
            &info, 4, 2, kVXArrayTypeDouble);
        ASSERT_TRUE(a);
        EXPECT_FALSE(a->ownsArray());
        EXPECT_EQ(a->byteSize(), 64u);
        // A resize would reallocate memory the array does not own: refused, the count kept.
        EXPECT_FALSE(a->setCount(8));
        EXPECT_EQ(a->count(), 4u);
        EXPECT_EQ(a->array(), block);
    }
    // Exactly one call: the refused resize must not have released the block, and destruction must
    // not release it twice.
    EXPECT_EQ(info.calls, 1);
    EXPECT_EQ(info.memory, block);

    // Without a callback the memory becomes the array's own.
    void* owned = std::malloc(16);
    // This memory comes from malloc because the array takes it over and then resizes it from 16 to
    // 32 bytes.
    Ref<VXArray> b = VXArray::makeWithBaseAddress(owned, nullptr, nullptr, 4, 1, kVXArrayTypeSInt32);
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->ownsArray());
    EXPECT_TRUE(b->setCount(8));
    // Sizes that do not fit in memory are refused.
    EXPECT_FALSE(VXArray::makeWithBaseAddress(block, nullptr, nullptr, std::numeric_limits<size_t>::max() / 2, 4,
                                              kVXArrayTypeDouble));
    EXPECT_FALSE(VXArray::makeWithBaseAddress(block, nullptr, nullptr, 1, 0, kVXArrayTypeDouble));
    // A byte size that overflows is refused before any allocation.
    Ref<VXArray> c = VXArray::make(2, 4, kVXArrayTypeUInt32);
    // Each element takes 4 * 4 = 16 bytes, so an eighth of the size_t range asks for about twice
    // what size_t can hold. The old count of 2 must survive the refusal.
    EXPECT_FALSE(c->setCount(std::numeric_limits<size_t>::max() / 8));
    EXPECT_EQ(c->count(), 2u);
}

// Begin answers false while an update is already open, and end throws unless one is open. After a
// completed update the bracket can be opened again.
TEST(VXArray, UpdateBracket) {
    Ref<VXArray> a = VXArray::make(1, 1, kVXArrayTypeFloat);
    EXPECT_EQ(a->status(), kVXArrayNeverUpdated);
    EXPECT_THROW(a->endUpdateArray(), KsException);
    EXPECT_TRUE(a->beginUpdateArray());
    EXPECT_FALSE(a->beginUpdateArray());
    EXPECT_EQ(a->status(), kVXArrayUpdating);
    a->endUpdateArray();
    EXPECT_EQ(a->status(), kVXArrayUpdated);
    EXPECT_THROW(a->endUpdateArray(), KsException);
    EXPECT_TRUE(a->beginUpdateArray());
}

TEST(VXArray, EqualityComparesShapeTypeAndBytes) {
    Ref<VXArray> a = VXArray::make(2, 2, kVXArrayTypeSInt32);
    Ref<VXArray> b = VXArray::make(2, 2, kVXArrayTypeSInt32);
    Ref<VXArray> unsignedB = VXArray::make(2, 2, kVXArrayTypeUInt32);
    EXPECT_TRUE(a->isEqualToArray(b.get()));
    EXPECT_FALSE(a->isEqualToArray(unsignedB.get()));
    b->data<int32_t>()[3] = 1;
    EXPECT_FALSE(a->isEqualToArray(b.get()));
    Ref<VXArray> reshaped = VXArray::make(2, 2, kVXArrayTypeSInt32);
    // The same four components are now four elements of one instead of two of two, so only the
    // shape differs from the first array.
    reshaped->setElementSize(1);
    EXPECT_FALSE(a->isEqualToArray(reshaped.get()));
    // Two arrays without elements have no bytes to compare and count as equal when shape and type
    // match.
    EXPECT_TRUE(VXArray::make(0, 3, kVXArrayTypeFloat)->isEqualToArray(VXArray::make(0, 3, kVXArrayTypeFloat).get()));
    EXPECT_FALSE(a->isEqualToArray(nullptr));
}

TEST(VXArray, ListRepresentationKeepsTheNumberKinds) {
    // Walks the numeric types by value, which relies on their constants being consecutive. Boolean
    // and pointer fall outside this range and have no list form, as checked after the loop.
    for (int32_t type = kVXArrayTypeUInt8; type <= kVXArrayTypeDouble; ++type) {
        SCOPED_TRACE(StringFromArrayType(type));
        Ref<VXArray> pairs = VXArray::make(3, 2, type);
        std::memset(pairs->array(), 0, pairs->byteSize());
        // The first component of the last element holds 1 in the array's own type.
        uint8_t* last = static_cast<uint8_t*>(pairs->array()) + 4 * VXArrayTypeSize(type);
        if (type == kVXArrayTypeFloat) {
            const float one = 1;
            std::memcpy(last, &one, sizeof one);
        } else if (type == kVXArrayTypeDouble) {
            const double one = 1;
            std::memcpy(last, &one, sizeof one);
        } else {
            // The other bytes were zeroed above, so setting the lowest one gives the value 1 at
            // every integer width.
            last[0] = 1;  // little-endian
        }
        std::optional<KsArray> list = pairs->arrayRepresentation();
        ASSERT_TRUE(list);
        ASSERT_EQ(list->size(), 3u);
        for (const KsValue& element : *list) {
            ASSERT_TRUE(element.getIfArray());
            EXPECT_EQ(element.getIfArray()->size(), 2u);
        }
        const KsValue& one = (*(*list)[2].getIfArray())[0];
        EXPECT_EQ(one.doubleValue(), 1);
        // Float and double are the highest types in the loop, so this expects real numbers for
        // those two and integers for the rest.
        EXPECT_EQ(one.isRealNumber(), type >= kVXArrayTypeFloat);
        Ref<VXArray> singles = VXArray::make(3, 1, type);
        ASSERT_TRUE(singles->arrayRepresentation());
        EXPECT_EQ(singles->arrayRepresentation()->size(), 3u);
        // With one component per element the list holds plain numbers, not lists of one.
        EXPECT_TRUE((*singles->arrayRepresentation())[0].isNumber());
    }
    EXPECT_FALSE(VXArray::make(3, 1, kVXArrayTypeBoolean)->arrayRepresentation());
    EXPECT_FALSE(VXArray::make(3, 1, kVXArrayTypePointer)->arrayRepresentation());
    // A signed component keeps its sign.
    Ref<VXArray> signedBytes = VXArray::make(1, 1, kVXArrayTypeSInt8);
    signedBytes->data<int8_t>()[0] = -5;
    // Read as unsigned, the same byte would come out as 251.
    EXPECT_EQ((*signedBytes->arrayRepresentation())[0].integerValue(), -5);
}

TEST(VXArray, Description) {
    Ref<VXArray> a = VXArray::make(3, 2, kVXArrayTypeFloat);
    const std::string text = a->description();
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // The text between the prefix and the count is not compared.
    EXPECT_EQ(text.rfind("<VXArray = ", 0), 0u) << text;
    EXPECT_NE(text.find(" | count = 3 | element size = 2 | type = Float >"), std::string::npos) << text;
}
