#pragma once
// Where patches and ports live. A frame reads each patch it runs and each of its ports; on the
// general heap they sit among the strings, dictionaries and lists made with them, a few kilobytes
// apart, so that a large graph touches a new page for nearly every object. Patches and ports come
// instead from a heap of their own, on 64-byte boundaries (the fields a frame reads of a port
// fill one cache line), one after the other in the order they are made: a patch with the ports
// it makes, then the next patch. Large blocks of that heap are backed by huge pages where the
// system offers them. Freed blocks are reused for objects of the same size.

#include <cstddef>
#include <new>

#include "platform/Ks/core/KsBase.h"

// A block of `size` bytes aligned to 64; raises std::bad_alloc when no memory is left.
VX_EXPORT void* VXObjectHeapAllocate(size_t size);
// Gives back a block that VXObjectHeapAllocate answered for the same `size`.
VX_EXPORT void VXObjectHeapFree(void* block, size_t size) noexcept;

// In the body of a class whose objects (and those of its subclasses) the heap holds.
#define VX_OBJECT_HEAP_ALLOCATION                                                                     \
    static void* operator new(size_t size) { return VXObjectHeapAllocate(size); }                     \
    static void* operator new(size_t size, std::align_val_t align) {                                  \
        static_assert(alignof(std::max_align_t) <= 64);                                               \
        if (static_cast<size_t>(align) > 64) throw std::bad_alloc();                                  \
        return VXObjectHeapAllocate(size);                                                            \
    }                                                                                                 \
    static void operator delete(void* block, size_t size) noexcept { VXObjectHeapFree(block, size); } \
    static void operator delete(void* block, size_t size, std::align_val_t) noexcept { VXObjectHeapFree(block, size); }
