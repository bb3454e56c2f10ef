#pragma once
// The byte buffer of the library: a std::vector of bytes whose allocator can also leave new bytes
// unset, for buffers that are filled in full right after they are made (pixel read-backs, decoded
// files). Every other way of making or growing the buffer sets its bytes as std::vector does.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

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

// `size` bytes whose values are not set; throws std::bad_alloc (or std::length_error) as
// std::vector does. For a buffer every byte of which is written before any is read.
inline KsBytes KsBytesMakeUninitialized(size_t size) {
    return KsBytes(detail::UninitializedBytes{0}, detail::UninitializedBytes{size});
}
