// The heap of patches and ports: blocks in multiples of 64 bytes cut one after the other from
// regions that grow from 256 KiB to 4 MiB (the large ones on huge pages when the system has them),
// a list of freed blocks per size, one lock. Blocks above 4 KiB, and every block in a build with
// a sanitizer (whose checks need the general heap), come from the general heap.
#include "runtime/VXObjectHeap.h"

#include <sys/mman.h>

#include <cstdint>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VX_OBJECT_HEAP_GENERAL 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VX_OBJECT_HEAP_GENERAL 1
#endif
#endif

namespace {
constexpr size_t kLine = 64;

void* generalAllocate(size_t size) { return ::operator new(size, std::align_val_t(kLine)); }
void generalFree(void* block, size_t) noexcept { ::operator delete(block, std::align_val_t(kLine)); }

#ifndef VX_OBJECT_HEAP_GENERAL
constexpr size_t kLargest = 4096;
constexpr size_t kFirstRegion = size_t(256) << 10;
constexpr size_t kLargestRegion = size_t(4) << 20;
constexpr size_t kHugePage = size_t(2) << 20;

struct FreeBlock {
    FreeBlock* next;
};

class Heap {
public:
    void* allocate(size_t size) {
        const size_t index = (size + kLine - 1) / kLine;
        std::lock_guard<std::mutex> lock(mutex_);
        if (FreeBlock* block = free_[index]) {
            free_[index] = block->next;
            return block;
        }
        const size_t bytes = index * kLine;
        if (static_cast<size_t>(end_ - next_) < bytes) grow();
        void* block = next_;
        next_ += bytes;
        return block;
    }

    void free(void* block, size_t size) noexcept {
        const size_t index = (size + kLine - 1) / kLine;
        auto* freed = static_cast<FreeBlock*>(block);
        std::lock_guard<std::mutex> lock(mutex_);
        freed->next = free_[index];
        free_[index] = freed;
    }

private:
    // The rest of the current region is left; what it could still hold is small beside the next.
    void grow() {
        const size_t size = regionSize_;
        const bool huge = size >= kHugePage;
        const size_t reserve = huge ? size + kHugePage : size;
        void* mapped = mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) throw std::bad_alloc();
        auto* begin = static_cast<char*>(mapped);
        if (huge) {
            // Cut the region on a huge-page boundary, unmapping what lies before and after it.
            const auto address = reinterpret_cast<uintptr_t>(begin);
            const size_t lead = (kHugePage - address % kHugePage) % kHugePage;
            if (lead) munmap(begin, lead);
            if (kHugePage - lead) munmap(begin + lead + size, kHugePage - lead);
            begin += lead;
#ifdef MADV_HUGEPAGE
            madvise(begin, size, MADV_HUGEPAGE);
#endif
        }
        next_ = begin;
        end_ = begin + size;
        if (regionSize_ < kLargestRegion) regionSize_ *= 2;
    }

    std::mutex mutex_;
    char* next_ = nullptr;
    char* end_ = nullptr;
    size_t regionSize_ = kFirstRegion;
    FreeBlock* free_[kLargest / kLine + 1] = {};
};

// Never destroyed: objects may be released during the exit of the process.
Heap& heap() {
    static Heap* h = new Heap;
    return *h;
}
#endif
}  // namespace

void* VXObjectHeapAllocate(size_t size) {
#ifndef VX_OBJECT_HEAP_GENERAL
    if (size && size <= kLargest) return heap().allocate(size);
#endif
    return generalAllocate(size);
}

void VXObjectHeapFree(void* block, size_t size) noexcept {
    if (!block) return;
#ifndef VX_OBJECT_HEAP_GENERAL
    if (size && size <= kLargest) return heap().free(block, size);
#endif
    generalFree(block, size);
}
