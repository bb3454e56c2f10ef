/*
 * Checks that pixel buffer memory goes back through the allocation callbacks that were registered
 * when the buffer was made, whatever is registered when it is released. Two instances of one
 * counting allocator stand for two hosts, and their counts and live maps show which of them served
 * a buffer. The second test checks that installing the hook twice leaves one entry for each
 * monochrome format. Callbacks and hook pointers are global, so both tests set them back to null
 * at the end of their use.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "image/VXImagePixelBuffer.h"
#include "image/VXPixelFormat.h"
#include "runtime/VXContext.h"
#include "runtime/VXOvalis.h"
#include "runtime/VXPatch.h"

namespace {

// A host allocator that keeps every allocation it gave until it gets it back, with its size and
// token; two of them tell apart which one a buffer frees through.
template <int N>
struct CountingHost {
    struct Given {
        size_t size;
        void* token;
    };
    // These are static members of a template, so A and B each have their own set. Nothing resets
    // the counters, so the numbers expected below are running totals.
    static inline std::map<void*, Given> live;
    static inline int allocations = 0, frees = 0;
    static inline bool refuse = false;
    // Each allocation gets its own token: A gives 0x100 and then 0x101, B starts at 0x200. A
    // buffer that mixed up two tokens would be caught on release.
    static void* allocate(size_t size, void** token) {
        if (refuse) return nullptr;
        void* memory = std::malloc(size);
        *token = reinterpret_cast<void*>(uintptr_t(0x100 * N + allocations));
        live[memory] = {size, *token};
        ++allocations;
        return memory;
    }
    static void deallocate(void* memory, size_t size, void* token) {
        auto it = live.find(memory);
        // ASSERT_NE returns from this function, so an unknown pointer is neither counted nor
        // passed to free.
        ASSERT_NE(it, live.end()) << "memory this allocator never gave";
        EXPECT_EQ(it->second.size, size);
        EXPECT_EQ(it->second.token, token);
        live.erase(it);
        ++frees;
        std::free(memory);
    }
};
using A = CountingHost<1>;
using B = CountingHost<2>;

Ref<VXImagePixelBuffer> make(uint64_t width, uint64_t height) {
    return VXImagePixelBuffer::makeWithFormat(VXPixelFormat::pixelFormatRGBA8(), width, height, nullptr);
}

}  // namespace

TEST(OvalisImageMemory, PixelBuffersFreeThroughTheAllocatorThatMadeThem) {
    // Made before any callbacks are registered and released long after, so it must never reach A
    // or B.
    Ref<VXImagePixelBuffer> before = make(4, 4);
    VXOvalisRegisterAllocationCallbacks(&A::allocate, &A::deallocate);
    Ref<VXImagePixelBuffer> first = make(10, 3), second = make(3, 7);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(A::allocations, 2);
    ASSERT_EQ(A::live.count(first->baseAddress()), 1u);
    EXPECT_EQ(A::live[first->baseAddress()].size, size_t(first->bytesPerRow() * 3));
    Ref<VXImagePixelBuffer> part =
        VXImagePixelBuffer::makeWithPixelBuffer(first.get(), DyRectMake(1, 1, 2, 2), nullptr);
    EXPECT_EQ(A::allocations, 2) << "a shared rectangle allocates nothing";

    // Replacing the callbacks affects only buffers made from now on; first and second still belong
    // to A.
    VXOvalisRegisterAllocationCallbacks(&B::allocate, &B::deallocate);
    Ref<VXImagePixelBuffer> third = make(5, 5);
    EXPECT_EQ(B::allocations, 1);
    first = nullptr;
    EXPECT_EQ(A::frees, 0) << "the shared rectangle still holds the memory";
    part = nullptr;
    EXPECT_EQ(A::frees, 1);
    EXPECT_EQ(B::frees, 0);

    VXOvalisRegisterAllocationCallbacks(nullptr, nullptr);
    Ref<VXImagePixelBuffer> plain = make(2, 2);
    // Two from A and one from B: plain was made with no callbacks and adds nothing.
    EXPECT_EQ(A::allocations + B::allocations, 3);
    second = nullptr;
    third = nullptr;
    before = nullptr;
    plain = nullptr;
    // A frees first and second, although no callbacks are registered at this moment.
    EXPECT_EQ(A::frees, 2);
    EXPECT_EQ(B::frees, 1);
    EXPECT_TRUE(A::live.empty());
    EXPECT_TRUE(B::live.empty());

    // An allocator that answers nothing makes the buffer fail.
    VXOvalisRegisterAllocationCallbacks(&A::allocate, &A::deallocate);
    A::refuse = true;
    EXPECT_FALSE(make(4, 4));
    A::refuse = false;
    VXOvalisRegisterAllocationCallbacks(nullptr, nullptr);
}

TEST(OvalisImageMemory, InstallingTheHookRegistersTheMonochromeFormatsOnce) {
    VXOvalis();
    // The second call must not register the formats again, or the counts below would be 2.
    VXOvalis();
    VXPatchExtensionClass = nullptr;
    VXContextExtensionClass = nullptr;
    VXPatchPreExecutionFunction = nullptr;
    VXPatchPostExecutionFunction = nullptr;
    std::vector<VXPixelFormat*> all = VXPixelFormat::allPixelFormats();
    for (VXPixelFormat* format : {VXPixelFormat::pixelFormatM_I8(), VXPixelFormat::pixelFormatM_I16(),
                                  VXPixelFormat::pixelFormatM_Ih(), VXPixelFormat::pixelFormatM_If()})
        EXPECT_EQ(std::count(all.begin(), all.end(), format), 1) << format->name();
}
