#pragma once
// The byte buffer of the library: a std::vector of bytes whose allocator can also leave new bytes
// unset, for buffers that are filled in full right after they are made (pixel read-backs, decoded
// files). Every other way of making or growing the buffer sets its bytes as std::vector does.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

#include <sys/mman.h>

// Marks a byte that is made without a value.
struct KsUninitializedByte {};

template <class T>
struct KsByteAllocator {
    using value_type = T;
    KsByteAllocator() noexcept = default;
    template <class U>
    constexpr KsByteAllocator(const KsByteAllocator<U>&) noexcept {}
    T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, size_t n) noexcept { std::allocator<T>().deallocate(p, n); }
    // The one construction the allocator does itself: none. Any other goes to std::construct_at.
    void construct(T*, KsUninitializedByte) noexcept {}
    template <class U>
    constexpr bool operator==(const KsByteAllocator<U>&) const noexcept {
        return true;
    }
};

// Bytes, shared and immutable once built.
using KsBytes = std::vector<uint8_t, KsByteAllocator<uint8_t>>;

namespace detail {

// Counts positions and yields unset bytes: the source range of KsBytesMakeUninitialized.
struct UninitializedBytes {
    using iterator_category = std::random_access_iterator_tag;
    using value_type = KsUninitializedByte;
    using difference_type = std::ptrdiff_t;
    using pointer = const KsUninitializedByte*;
    using reference = KsUninitializedByte;
    size_t at = 0;
    KsUninitializedByte operator*() const noexcept { return {}; }
    UninitializedBytes& operator++() noexcept {
        ++at;
        return *this;
    }
    UninitializedBytes operator++(int) noexcept {
        UninitializedBytes was = *this;
        ++at;
        return was;
    }
    difference_type operator-(const UninitializedBytes& o) const noexcept { return difference_type(at - o.at); }
    bool operator==(const UninitializedBytes& o) const noexcept { return at == o.at; }
};

}  // namespace detail

// Asks the kernel to back the whole 2 MiB pages inside [p, p + size) with huge pages, before
// they are first touched: filling a fresh buffer of tens of megabytes then takes one page fault
// per 2 MiB instead of one per 4 KiB, which is most of the cost of filling it. A hint only: the
// memory stays the allocator's, and a kernel that does not take it changes nothing.
inline void KsBytesAdviseHugePages(void* p, size_t size) {
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    if (size < 2 * kHuge) return;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + size) & ~(kHuge - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// `size` bytes whose values are not set; throws std::bad_alloc (or std::length_error) as
// std::vector does. For a buffer every byte of which is written before any is read.
inline KsBytes KsBytesMakeUninitialized(size_t size) {
    KsBytes bytes(detail::UninitializedBytes{0}, detail::UninitializedBytes{size});
    KsBytesAdviseHugePages(bytes.data(), bytes.size());
    return bytes;
}
