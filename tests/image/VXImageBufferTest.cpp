/*
 * The tests build pixel buffers and surface buffers in the different ways their factories allow,
 * then check layout, update status, ownership of the memory, sharing of rectangles, purging,
 * identifiers and cache membership. Much of the checking is done through side effects: reference
 * counts, the release callback and info a buffer reports, counters bumped by fake callbacks, and
 * captured log lines. Several tests change state that the whole process shares, such as log
 * defaults, the identifier counter or the allocation callbacks. The log defaults and the callbacks
 * are put back before their tests end. Inner scopes matter here, since the end of a scope is what
 * destroys a buffer and triggers the release being counted.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>

#include "graph/GFLog.h"
#include "graph/VXColor.h"
#include "image/VXCache.h"
#include "image/VXImageSurfaceBuffer.h"
#include "image/VXPixelFormat.h"
#include "platform/Dy/DyColorSpace.h"
#include "platform/Ks/core/KsException.h"
#include "render/VXResourcePool.h"
#include "tests/support/Exceptions.h"
#include "tests/support/LogCapture.h"

namespace {

using F = VXPixelFormat;

// Counts how often the memory it watches is released.
struct ReleaseCounter {
    // Static because the callback is a plain function pointer with no object behind it; a test
    // that uses the counter sets it to zero first.
    static inline int releases = 0;
    static void callback(void*, void*) { ++releases; }
};

// Stands in for a host program's allocator. The size and the info value handed out by allocate
// must come back unchanged in deallocate, which proves that the buffer keeps both along with the
// address.
struct Host {
    static inline int allocations = 0, frees = 0;
    static inline size_t lastSize = 0;
    static void* allocate(size_t size, void** info) {
        ++allocations;
        lastSize = size;
        *info = reinterpret_cast<void*>(uintptr_t(0x1234));
        return std::malloc(size);
    }
    static void deallocate(void* memory, size_t size, void* info) {
        EXPECT_EQ(size, lastSize);
        EXPECT_EQ(info, reinterpret_cast<void*>(uintptr_t(0x1234)));
        ++frees;
        std::free(memory);
    }
};

}  // namespace

// The formats and widths fall on both sides of the padding rule. With a 64-byte cache line, 64
// pixels of RGB8 take 192 bytes, three whole lines, and stay packed, while 17 pixels of BGRA8 take
// 68 bytes and must be padded.
TEST(VXImagePixelBuffer, AllocatedRowsArePaddedAndPagesWhole) {
    struct Case {
        VXPixelFormat* format;
        uint64_t width;
    } cases[] = {{F::pixelFormatRGB8(), 10},  {F::pixelFormatRGB8(), 64}, {F::pixelFormatBGRA8(), 16},
                 {F::pixelFormatBGRA8(), 17}, {F::pixelFormatI8(), 1},    {F::pixelFormat422YpCbCr8_709(), 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format->name() + " " + std::to_string(c.width));
        Ref<VXImagePixelBuffer> b = VXImagePixelBuffer::makeWithFormat(c.format, c.width, 5, nullptr);
        ASSERT_TRUE(b);
        uint64_t packed = c.format->packedBytesPerRowForWidth(c.width);
        EXPECT_EQ(b->bytesPerRow(), c.format->optimalBytesPerRowForWidth(c.width));
        // Padding appears only when the packed row does not already end on a cache line, so the
        // expectation is split: equality in one case, strictly more in the other.
        if (packed % detail::VXCacheLineSize() == 0)
            EXPECT_EQ(b->bytesPerRow(), packed);
        else
            EXPECT_GT(b->bytesPerRow(), packed);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b->baseAddress()) % uintptr_t(sysconf(_SC_PAGESIZE)), 0u);
        EXPECT_EQ(b->backingReleaseCallback(), &PixelBufferDeallocateCallback);
        // The release info is no pointer to an object here: it carries the length of the
        // allocation as a number, rounded up to whole pages, for the deallocate callback to use.
        EXPECT_EQ(reinterpret_cast<size_t>(b->backingReleaseInfo()) % size_t(sysconf(_SC_PAGESIZE)), 0u);
        EXPECT_EQ(b->status(), kVXImageBufferStatus_New);
        std::memset(b->baseAddress(), 0xab, size_t(b->bytesPerRow() * 5));  // all of it is writable
    }
    // Whole blocks only: a 4:2:2 row of 3 pixels holds one block.
    EXPECT_EQ(VXImagePixelBuffer::makeWithFormat(F::pixelFormat422YpCbCr8_601(), 3, 2, nullptr)->byteSize(), 8u);
}

// A size of zero, a size over the limit and a size whose product overflows 64 bits are all
// answered with null and not with an exception. For example, 100000 x 100000 pixels at 16 bytes
// each ask for 160 GB, and UINT64_MAX / 2 pixels at 4 bytes no longer fit in 64 bits even for one
// row.
TEST(VXImagePixelBuffer, BadSizesAnswerNullBeforeAnyAllocation) {
    LogCapture log;
    GFLogResetForTesting();
    // The error log is switched on for this test, since the refusal of an oversized buffer is also
    // checked by its log line.
    GFLogSetDefaultForTesting("GFLogErrors", KsValue(true));
    EXPECT_FALSE(VXImagePixelBuffer::makeWithFormat(F::pixelFormatRGBA8(), 0, 10, nullptr));
    EXPECT_FALSE(VXImagePixelBuffer::makeWithFormat(F::pixelFormatRGBA8(), 10, 0, nullptr));
    EXPECT_FALSE(VXImagePixelBuffer::makeWithFormat(F::pixelFormatRGBAf(), 100000, 100000, nullptr));
    EXPECT_FALSE(VXImagePixelBuffer::makeWithFormat(F::pixelFormatRGBA8(), UINT64_MAX / 2, 3, nullptr));
    EXPECT_FALSE(VXImagePixelBuffer::makeWithFormat(F::pixelFormatRGBA8(), 3, UINT64_MAX, nullptr));
    EXPECT_FALSE(VXImageSurfaceBuffer::makeWithFormat(F::pixelFormatRGBA8(), 0, 4, nullptr));
    bool logged = false;
    for (const std::string& l : log.lines()) logged |= l.find("exceeds the limit") != std::string::npos;
    EXPECT_TRUE(logged);
    // 16384 x 16384 RGBA8 is 1 GiB: allowed (and not touched, so it costs no memory).
    EXPECT_TRUE(VXImagePixelBuffer::makeWithFormat(F::pixelFormatRGBA8(), 16384, 16384, nullptr));
    // Removing the default and resetting the log keeps the setting from leaking into tests that
    // run later in the same process.
    GFLogSetDefaultForTesting("GFLogErrors", std::nullopt);
    GFLogResetForTesting();
}

// The status goes from New to Updating at a begin call, then to Initialized or
// InitializedAtCreation at the matching end call. An end without a begin raises, while a begin
// during an update just returns false.
TEST(VXImagePixelBuffer, StatusMachineAndArgumentChecks) {
    Ref<VXImagePixelBuffer> b = VXImagePixelBuffer::makeWithFormat(F::pixelFormatBGRA8(), 4, 4, nullptr);
    EXPECT_EQ(reasonOf([&] { b->endUpdateBuffer(true); }),
              "-[VXImagePixelBuffer endUpdateBuffer:]: Inconsistent state");
    DyColorSpace* grey = VXGetIndexedColorSpace(1);
    ASSERT_TRUE(b->beginUpdatePixels(true, grey));
    // The refused call must have no effect: the buffer keeps the orientation and the colour space
    // given by the first call, as the next expectations show.
    EXPECT_FALSE(b->beginUpdatePixels(false, nullptr));
    EXPECT_EQ(b->status(), kVXImageBufferStatus_Updating);
    EXPECT_TRUE(b->isFlipped());
    EXPECT_EQ(b->colorSpace(), grey);
    b->endUpdatePixels();
    EXPECT_EQ(b->status(), kVXImageBufferStatus_Initialized);
    EXPECT_THROW(b->endUpdateBuffer(false), KsException);
    ASSERT_TRUE(b->beginUpdateBuffer(false));
    // Ending with false gives InitializedAtCreation, whereas endUpdatePixels above gave
    // Initialized; both count as initialized.
    b->endUpdateBuffer(false);
    EXPECT_EQ(b->status(), kVXImageBufferStatus_InitializedAtCreation);
    EXPECT_TRUE(b->isInitialized());

    // Four rows of four 4-byte pixels are 4 x 16 = 64 bytes, so the array fits the buffer exactly.
    // With no release callback the memory stays the caller's.
    uint8_t memory[64];
    Ref<VXImagePixelBuffer> given = VXImagePixelBuffer::makeWithFormatBaseAddress(
        F::pixelFormatBGRA8(), memory, nullptr, nullptr, 16, 4, 4, false, grey, nullptr);
    EXPECT_EQ(given->status(), kVXImageBufferStatus_InitializedAtCreation);
    EXPECT_EQ(given->baseAddress(), memory);
    EXPECT_EQ(
        given->description(),
        KsFormat("<VXImagePixelBuffer = %p | dimensions = 4x4 | format = Internal_BGRA8 | flip = 0 | colorspace = %@ | "
                 "purgeable = 0>",
                 static_cast<const void*>(given.get()), grey->name()));
    const char* init =
        "+[VXImagePixelBuffer initWithFormat:baseAddress:releaseCallback:releaseInfo:bytesPerRow:pixelsWide:pixelsHigh:"
        "flipped:colorSpace:options:]: ";
    // A row length of zero is accepted only together with a null address. Here the address is set,
    // and 0 is less than the 16 bytes a packed row needs, so both halves of the condition fail.
    EXPECT_EQ(reasonOf([&] {
                  VXImagePixelBuffer::makeWithFormatBaseAddress(F::pixelFormatBGRA8(), memory, nullptr, nullptr, 0, 4,
                                                                4, false, nullptr, nullptr);
              }),
              std::string(init) +
                  "Argument \"rowBytes\" does not verify \"((rowBytes == 0) && (address == NULL)) || "
                  "(rowBytes >= [format packedBytesPerRowForWidth:width])\"");
    // Null address and zero row length pass the row check, so the call gets as far as the next
    // rule: a release callback without memory to release is refused.
    EXPECT_EQ(reasonOf([&] {
                  VXImagePixelBuffer::makeWithFormatBaseAddress(F::pixelFormatBGRA8(), nullptr,
                                                                &ReleaseCounter::callback, nullptr, 0, 4, 4, false,
                                                                nullptr, nullptr);
              }),
              std::string(init) + "Argument \"callback\" does not verify \"(address != NULL) || (callback == NULL)\"");
}

// The counter follows the backing through its replacements: 0 while the same memory keeps a
// callback, 1 once that callback is dropped, still 1 when the now callback-free memory is
// replaced, and 2 when the buffer is destroyed with its second backing.
TEST(VXImagePixelBuffer, BackingsAreReleasedExactlyOnce) {
    uint8_t memory[64], other[64];
    ReleaseCounter::releases = 0;
    {
        Ref<VXImagePixelBuffer> b = VXImagePixelBuffer::makeWithFormatBaseAddress(
            F::pixelFormatBGRA8(), memory, &ReleaseCounter::callback, nullptr, 16, 4, 4, false, nullptr, nullptr);
        b->setBacking(memory, &ReleaseCounter::callback, nullptr);  // same memory, new callback: kept
        EXPECT_EQ(ReleaseCounter::releases, 0);
        b->setBacking(memory, nullptr, nullptr);  // same memory, no callback: released
        EXPECT_EQ(ReleaseCounter::releases, 1);
        b->setBacking(other, &ReleaseCounter::callback, nullptr);
        EXPECT_EQ(ReleaseCounter::releases, 1);
    }
    EXPECT_EQ(ReleaseCounter::releases, 2);
}

// Each byte holds its memory row in the high four bits and its column in the low four, so one
// value read through a shared rectangle tells where it points. Sharing copies no pixels; it
// retains the owner of the memory, which the reference counts check.
TEST(VXImagePixelBuffer, SharedRectanglesKeepTheFirstOwnerAndCountRowsFromTheTop) {
    Ref<VXImagePixelBuffer> source = VXImagePixelBuffer::makeWithFormat(F::pixelFormatI8(), 8, 6, nullptr);
    ASSERT_TRUE(source->beginUpdatePixels(false, nullptr));
    for (uint64_t row = 0; row < 6; ++row)
        for (uint64_t x = 0; x < 8; ++x)
            static_cast<uint8_t*>(source->baseAddress())[row * source->bytesPerRow() + x] = uint8_t(row * 16 + x);
    source->endUpdatePixels();
    // The count is taken as a baseline and later expectations are relative to it, so they do not
    // depend on how many references exist at this point.
    uint32_t count = source->retainCount();

    // Image rows count from the bottom: y = 1, height 2 of 6 rows are memory rows 3 and 4.
    Ref<VXImagePixelBuffer> crop =
        VXImagePixelBuffer::makeWithPixelBuffer(source.get(), DyRectMake(2, 1, 4, 2), nullptr);
    ASSERT_TRUE(crop);
    EXPECT_EQ(crop->status(), kVXImageBufferStatus_InitializedAtCreation);
    // The rectangle starts at column 2 and ends 1 row above the bottom of 6, so its top memory row
    // is 6 - 1 - 2 = 3.
    EXPECT_EQ(*static_cast<uint8_t*>(crop->baseAddress()), 3 * 16 + 2);
    EXPECT_EQ(crop->backingReleaseCallback(), &PixelBufferReleaseCallback);
    EXPECT_EQ(crop->backingReleaseInfo(), static_cast<KsObject*>(source.get()));
    EXPECT_EQ(source->retainCount(), count + 1);

    Ref<VXImagePixelBuffer> inner =
        VXImagePixelBuffer::makeWithPixelBuffer(crop.get(), DyRectMake(1, 0, 2, 1), nullptr);
    EXPECT_EQ(inner->backingReleaseInfo(), static_cast<KsObject*>(source.get()))
        << "the owner, not the intermediate buffer";
    // Within the two-row crop, y = 0 with height 1 is its memory row 2 - 0 - 1 = 1. That is row 4
    // of the source, and the column is 2 + 1 = 3.
    EXPECT_EQ(*static_cast<uint8_t*>(inner->baseAddress()), 4 * 16 + 3);
    EXPECT_EQ(source->retainCount(), count + 2);
    // The crop goes first, while the inner rectangle still exists. This works because the inner
    // one holds the source directly and does not depend on the crop.
    crop.reset();
    inner.reset();
    EXPECT_EQ(source->retainCount(), count);

    // A flipped source counts rows from the bottom of memory.
    ASSERT_TRUE(source->beginUpdatePixels(true, nullptr));
    source->endUpdatePixels();
    Ref<VXImagePixelBuffer> low =
        VXImagePixelBuffer::makeWithPixelBuffer(source.get(), DyRectMake(0, 1, 1, 1), nullptr);
    EXPECT_EQ(*static_cast<uint8_t*>(low->baseAddress()), 1 * 16);

    // Clearing a shared rectangle leaves the pixels around it alone.
    ASSERT_TRUE(low->beginUpdatePixels(true, nullptr));
    low->clearBuffer();
    low->endUpdatePixels();
    // The rectangle is one pixel at the start of memory row 1: that byte becomes zero, while its
    // right neighbour keeps 1 * 16 + 1.
    EXPECT_EQ(static_cast<uint8_t*>(source->baseAddress())[source->bytesPerRow()], 0);
    EXPECT_EQ(static_cast<uint8_t*>(source->baseAddress())[source->bytesPerRow() + 1], 1 * 16 + 1);

    // An empty rectangle is answered with null, but a rectangle reaching outside the source (6 + 4
    // is more than 8 columns) or a missing source raises.
    EXPECT_FALSE(VXImagePixelBuffer::makeWithPixelBuffer(source.get(), DyRectMake(1, 1, 0, 2), nullptr));
    EXPECT_THROW(VXImagePixelBuffer::makeWithPixelBuffer(source.get(), DyRectMake(6, 0, 4, 2), nullptr), KsException);
    EXPECT_THROW(VXImagePixelBuffer::makeWithPixelBuffer(nullptr, DyRectMake(0, 0, 1, 1), nullptr), KsException);
    // A wider replacing format would divide by zero: refused.
    EXPECT_EQ(
        reasonOf([&] {
            // The position of the text is compared with the length of the expected prefix, which
            // avoids spelling out the whole condition in the test.
            VXImagePixelBuffer::makeWithPixelBuffer(source.get(), DyRectMake(0, 0, 4, 2), F::pixelFormatRGBAf());
        }).find("does not verify"),
        std::string("+[VXImagePixelBuffer initWithPixelBuffer:bounds:replacingFormat:]: Argument \"replacingFormat\" ")
            .size());
    EXPECT_EQ(source->retainCount(), count + 1) << "only `low` holds it";

    // A 4:2:2 block of 32 bits read as one 32-bit pixel halves the width.
    Ref<VXImagePixelBuffer> yuv = VXImagePixelBuffer::makeWithFormat(F::pixelFormat422YpCbCr8_709(), 8, 2, nullptr);
    ASSERT_TRUE(yuv->beginUpdatePixels(false, nullptr));
    yuv->endUpdatePixels();
    Ref<VXImagePixelBuffer> wide =
        VXImagePixelBuffer::makeWithPixelBuffer(yuv.get(), DyRectMake(0, 0, 8, 2), F::pixelFormatBGRA8());
    // Eight 4:2:2 pixels are four blocks of 32 bits, hence four BGRA8 pixels per row; the height
    // is not affected.
    EXPECT_EQ(wide->pixelsWide(), 4u);
    EXPECT_EQ(wide->pixelsHigh(), 2u);
}

// Making the memory non-purgeable again returns true if its contents are still there and false if
// they were emptied in between, so a caller must look at the result before reading pixels.
TEST(VXImagePixelBuffer, PurgeableMemoryReportsWhenItWasEmptied) {
    Ref<VXImagePixelBuffer> b = VXImagePixelBuffer::makeWithFormat(F::pixelFormatBGRA8(), 64, 64, nullptr);
    std::memset(b->baseAddress(), 7, 64);
    EXPECT_TRUE(b->setPurgeable(false));
    EXPECT_TRUE(b->setPurgeable(true));
    EXPECT_TRUE(b->purgeable());
    EXPECT_TRUE(b->setPurgeable(false));
    EXPECT_EQ(*static_cast<uint8_t*>(b->baseAddress()), 7) << "contents survive";
    EXPECT_TRUE(b->setPurgeable(true));
    b->_purgeForTesting();
    EXPECT_FALSE(b->setPurgeable(false));
    // After the failed call the buffer still reports itself purgeable, so the failure does not
    // count as a change of state.
    EXPECT_TRUE(b->purgeable());

    uint8_t memory[16];
    Ref<VXImagePixelBuffer> given = VXImagePixelBuffer::makeWithFormatBaseAddress(
        F::pixelFormatBGRA8(), memory, nullptr, nullptr, 16, 4, 1, false, nullptr, nullptr);
    // Memory supplied by the caller cannot be made purgeable. Asking for the state it already has
    // succeeds.
    EXPECT_FALSE(given->setPurgeable(true));
    EXPECT_TRUE(given->setPurgeable(false));
}

TEST(VXImageBuffer, IdentifiersAreSixtyFourBitsAndRedrawnAtRecycling) {
    // The counter starts one below the 32-bit maximum: the new buffer gets UINT32_MAX itself, and
    // the recycled one must get 2^32, which a 32-bit counter could not hold.
    detail::VXImageBufferSetIdentifierCounterForTesting(uint64_t(UINT32_MAX) - 1);
    auto pool = VXResourcePool::makeWithMaximumSize(1 << 20, 100, nullptr);
    VXMD5 key{};
    VXImagePixelBuffer* raw = nullptr;
    uint64_t first = 0;
    void* memory = nullptr;
    {
        Ref<VXImagePixelBuffer> b = VXImagePixelBuffer::makeWithFormat(F::pixelFormatI8(), 2, 2, nullptr);
        // The plain pointer stays valid after the scope ends because the pool holds the buffer; it
        // serves to show that the same object comes back.
        raw = b.get();
        first = b->identifier();
        memory = b->baseAddress();
        EXPECT_EQ(first, uint64_t(UINT32_MAX));
        ASSERT_TRUE(b->beginUpdatePixels(true, VXGetIndexedColorSpace(1)));
        b->endUpdatePixels();
        pool->addResource(b.get(), double(b->byteSize()), 0, &key, 1);
    }
    // Back in the pool: the colour space is dropped, the memory kept.
    EXPECT_EQ(raw->colorSpace(), nullptr);
    Ref<KsObject> again = pool->copyAnyResource();
    ASSERT_EQ(again.get(), static_cast<KsObject*>(raw));
    EXPECT_EQ(raw->identifier(), first + 1) << "past 32 bits, no wrap to an earlier number";
    EXPECT_EQ(raw->status(), kVXImageBufferStatus_New);
    EXPECT_FALSE(raw->isFlipped());
    EXPECT_EQ(raw->baseAddress(), memory);
    again.reset();
    pool->removeAllResources();
}

// Holds are counted, not merely noted: two retains by the same cache need two releases, and a
// third release raises. The first part calls the retain and release methods by hand, the second
// lets tracked caches do it.
TEST(VXImageBuffer, CacheMembershipListsEveryHold) {
    Ref<VXImagePixelBuffer> b = VXImagePixelBuffer::makeWithFormat(F::pixelFormatI8(), 2, 2, nullptr);
    auto root = VXCache::makeWithOptionFlags(0, 0, 0);
    auto other = VXCache::makeWithOptionFlags(0, 0, 0);
    b->cacheRetain(root.get());
    b->cacheRetain(root.get());
    EXPECT_EQ(b->cacheRetainCount(), 2u);
    b->cacheRelease(root.get());
    EXPECT_EQ(b->caches(), std::vector<VXCache*>{root.get()});
    b->cacheRelease(root.get());
    EXPECT_EQ(reasonOf([&] { b->cacheRelease(root.get()); }),
              "-[VXImagePixelBuffer cacheRelease:]: Inconsistent state");

    // Tracked caches tell the buffer when they take and drop it.
    auto tracked = VXCache::makeWithOptionFlags(VXCache::kVXCacheFlagTracked, 0, 0);
    auto tracked2 = VXCache::makeWithOptionFlags(VXCache::kVXCacheFlagTracked, 0, 0);
    tracked->addResource(b.get(), 1, 1, nullptr, 0);
    tracked2->addResource(b.get(), 1, 1, nullptr, 0);
    ASSERT_EQ(b->cacheRetainCount(), 2u);
    b->removeFromAllCachesExcept(tracked.get());
    EXPECT_EQ(b->caches(), std::vector<VXCache*>{tracked.get()});
    EXPECT_THROW(b->removeFromAllCachesExcept(tracked->subcacheMatchingMd5List(nullptr, nullptr, 0).get()),
                 KsException);
    // Invalidating the data also takes the buffer out of the cache that still held it, so stale
    // pixels cannot be found there.
    b->_invalidateData();
    EXPECT_EQ(b->cacheRetainCount(), 0u);
    EXPECT_TRUE(tracked->isEmpty());
    (void)other;
}

TEST(VXImageSurfaceBuffer, MemoryIsSharedThroughTheMemoryFile) {
    LogCapture log;
    int marker = 0;
    // The address of an int is passed as client memory. The buffer does not use it and logs this,
    // yet creation succeeds with memory of its own.
    Ref<VXImageSurfaceBuffer> s =
        VXImageSurfaceBuffer::makeWithBaseAddress(&marker, F::pixelFormatBGRA8(), 5, 3, nullptr);
    ASSERT_TRUE(s);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Tried to use client address, but could not."});
    EXPECT_EQ(s->status(), kVXImageBufferStatus_InitializedAtCreation);
    EXPECT_EQ(s->colorSpace(), VXGetIndexedColorSpace(2));
    // Rows are packed here: 5 pixels x 4 bytes = 20 bytes, giving 60 bytes for the 3 rows that the
    // offsets below refer to.
    EXPECT_EQ(s->bytesPerRow(), 20u);
    EXPECT_EQ(s->surface()->bytesPerElement(), 4u);
    EXPECT_EQ(s->surface()->pixelFormat(), F::pixelFormatBGRA8()->MvPixelFormat());
    EXPECT_NE(s->baseAddress(), static_cast<void*>(&marker));

    ASSERT_TRUE(s->beginUpdatePixels(false, nullptr));
    EXPECT_EQ(s->surface()->lockCount(), 1);
    EXPECT_FALSE(s->beginUpdatePixels(false, nullptr));
    EXPECT_EQ(s->surface()->lockCount(), 1) << "a refused update unlocks again";
    // A second, separate mapping of the same file stands for another user of the surface. It has
    // to be MAP_SHARED, as a private mapping would keep its writes to itself.
    auto* second = static_cast<uint8_t*>(mmap(nullptr, s->surface()->allocationSize(), PROT_READ | PROT_WRITE,
                                              MAP_SHARED, s->surface()->fileDescriptor(), 0));
    ASSERT_NE(second, MAP_FAILED);
    static_cast<uint8_t*>(s->baseAddress())[21] = 0x5a;
    EXPECT_EQ(second[21], 0x5a);
    // Offset 59 is the last byte of the third row, and this write goes the other way, from the
    // second mapping to the buffer.
    second[59] = 0xa5;
    EXPECT_EQ(static_cast<uint8_t*>(s->baseAddress())[59], 0xa5);
    s->endUpdatePixels();
    EXPECT_EQ(s->surface()->lockCount(), 0);
    munmap(second, s->surface()->allocationSize());

    // Rows and pixels are skipped inside a surface as in any pixel buffer.
    EXPECT_EQ(s->baseAddressForSkippedRows(1, 1), static_cast<uint8_t*>(s->baseAddress()) + 24);
    Ref<VXImagePixelBuffer> corner = VXImagePixelBuffer::makeWithPixelBuffer(s.get(), DyRectMake(1, 1, 2, 1), nullptr);
    EXPECT_EQ(*static_cast<uint8_t*>(corner->baseAddress()), 0);
    EXPECT_EQ(static_cast<uint8_t*>(corner->baseAddress()) - static_cast<uint8_t*>(s->baseAddress()), 24);
}

// The callbacks are set for the whole process, so they are installed before the buffer is made and
// cleared after the scope in which it is destroyed. The shared rectangle adds neither an
// allocation nor a release of its own.
TEST(VXImagePixelBuffer, HostAllocatorGivesAndTakesBackTheMemory) {
    VXImagePixelBufferSetAllocationCallbacks(&Host::allocate, &Host::deallocate);
    {
        Ref<VXImagePixelBuffer> b = VXImagePixelBuffer::makeWithFormat(F::pixelFormatRGBA8(), 10, 3, nullptr);
        ASSERT_TRUE(b);
        EXPECT_EQ(Host::lastSize, size_t(b->bytesPerRow() * 3));
        Ref<VXImagePixelBuffer> part =
            VXImagePixelBuffer::makeWithPixelBuffer(b.get(), DyRectMake(0, 0, 2, 2), nullptr);
        EXPECT_EQ(part->backingReleaseCallback(), &PixelBufferReleaseCallback);
        EXPECT_FALSE(b->setPurgeable(true)) << "host memory cannot be purged";
    }
    VXImagePixelBufferSetAllocationCallbacks(nullptr, nullptr);
    EXPECT_EQ(Host::allocations, 1);
    EXPECT_EQ(Host::frees, 1);
}

// The total is a running sum over the three calls. The bare entry adds its own 100, the uploaded
// entry adds the 128 bytes of the owner found behind its backing, and the same entry adds nothing
// once a cache holds that owner.
TEST(VXImageBuffer, BackingSizeCountsTheOwnerOfUploadedMemoryOnlyWhenNoCacheHoldsIt) {
    // Buffers standing for textures: one without a backing, one over a shared rectangle's memory.
    Ref<VXImagePixelBuffer> owner = VXImagePixelBuffer::makeWithFormat(F::pixelFormatBGRA8(), 8, 4, nullptr);
    Ref<VXImagePixelBuffer> part =
        VXImagePixelBuffer::makeWithPixelBuffer(owner.get(), DyRectMake(0, 0, 4, 4), nullptr);
    uint8_t bytes[16];
    Ref<VXImagePixelBuffer> bare = VXImagePixelBuffer::makeWithFormatBaseAddress(
        F::pixelFormatBGRA8(), bytes, nullptr, nullptr, 16, 4, 1, false, nullptr, nullptr);
    // This extra reference is the one handed to the uploaded buffer along with its release
    // callback, so that the shared rectangle outlives the memory's use.
    part->retain();
    Ref<VXImagePixelBuffer> uploaded = VXImagePixelBuffer::makeWithFormatBaseAddress(
        F::pixelFormatBGRA8(), part->baseAddress(), &BackingReleaseCallback, static_cast<KsObject*>(part.get()),
        part->bytesPerRow(), 4, 4, false, nullptr, nullptr);
    VXResourceInfo bareEntry{bare.get(), 0, 0, nullptr, 100, 0, 0},
        uploadedEntry{uploaded.get(), 0, 0, nullptr, 100, 0, 0};
    float total = 0;
    ComputeBackingSize(&bareEntry, &total);
    EXPECT_EQ(total, 100);
    ComputeBackingSize(&uploadedEntry, &total);
    EXPECT_EQ(total, 100 + 8 * 4 * 4) << "the owner's byte size";
    auto cache = VXCache::makeWithOptionFlags(VXCache::kVXCacheFlagTracked, 0, 0);
    cache->addResource(owner.get(), 1, 1, nullptr, 0);
    ComputeBackingSize(&uploadedEntry, &total);
    EXPECT_EQ(total, 100 + 8 * 4 * 4) << "a cached owner is counted by its cache";
    cache->removeAllResources();
}

TEST(VXImagePixelBuffer, TeardownOfUnmappableMemoryLogsInsteadOfRaising) {
    LogCapture log;
    alignas(64) static uint8_t notMapped[64];
    // The array is aligned to 64 bytes, so one byte further can never be the start of a page and
    // the memory cannot be given back. The callback must only log this, since it runs while
    // buffers are being destroyed, where an escaping exception would end the program.
    EXPECT_NO_THROW(PixelBufferDeallocateCallback(notMapped + 1, reinterpret_cast<void*>(size_t(64))));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"<ERROR> vm_deallocate() failed"});
    EXPECT_FALSE(VXImageBuffer::discoraWorkAround());
}
