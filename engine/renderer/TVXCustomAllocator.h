#pragma once
// Offsets inside fixed-size heaps: a first-fit-by-size (so best-fit) block allocator over one
// heap, allocator groups that add a heap whenever none has room, and the mesh packer that places
// the vertex and index data of small mesh sources and elements in shared GPU buffers through them.
// The allocator touches no memory: the heap is whatever its creation callback made.

#include <cstdint>
#include <vector>

#include "engine/core/TVXMeshElement.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/renderer/TVXGPUResources.h"

struct TVXCustomAllocatorBody;
using TVXCustomAllocator = RfInstanceOf<TVXCustomAllocatorBody>;

// A block of a heap; its first two words are those buffer objects read (offset, size).
struct TVXMemoryBlock {
    uint64_t offset;
    uint64_t size;
    TVXMemoryBlock* previous;
    TVXMemoryBlock* next;
    uint8_t used;
    TVXCustomAllocator* allocator;  // not retained
};

// (user info, heap size) -> the heap (retained by the allocator), or null.
using TVXCustomAllocatorHeapCallback = Ref<RfInstance> (*)(void* userInfo, uint64_t heapSize);

struct TVXCustomAllocatorBody {
    std::vector<TVXMemoryBlock*>* freeList;  // ascending size; the newest of equal sizes first
    TVXMemoryBlock* head;                    // sentinel: offset 0, size 0, used
    uint64_t heapSize;
    RfInstance* heap;  // retained
};

RfTypeID TVXCustomAllocatorGetTypeID();
// None when the callback makes no heap.
Ref<TVXCustomAllocator> TVXCustomAllocatorCreateWithHeapSize(uint64_t heapSize, TVXCustomAllocatorHeapCallback callback,
                                                             void* userInfo);
TVXMemoryBlock* TVXCustomAllocatorAllocBlock(TVXCustomAllocator* allocator, uint64_t size);
bool TVXCustomAllocatorFreeBlock(TVXCustomAllocator* allocator, TVXMemoryBlock* block);
bool TVXMemoryBlockFree(TVXMemoryBlock* block);
TVXMemoryBlock* TVXMemoryBlockCreate(TVXCustomAllocator* allocator, uint64_t offset, uint64_t size,
                                     TVXMemoryBlock* previous, TVXMemoryBlock* next);
TVXMemoryBlock* TVXCustomAllocatorBiggestFreeBlock(TVXCustomAllocator* allocator);
uint64_t TVXCustomAllocatorHeapSize(TVXCustomAllocator* allocator);
TVXMemoryBlock* TVXCustomAllocatorHead(TVXCustomAllocator* allocator);
RfInstance* TVXCustomAllocatorHeap(TVXCustomAllocator* allocator);
// The blocks from the head on and the free list, on standard output.
void TVXCustomAllocatorDump(TVXCustomAllocator* allocator);

struct TVXCustomAllocatorGroupBody {
    RfArray* allocators;  // retained
    uint64_t heapSize;
    TVXCustomAllocatorHeapCallback callback;
    void* userInfo;
};
using TVXCustomAllocatorGroup = RfInstanceOf<TVXCustomAllocatorGroupBody>;

RfTypeID TVXCustomAllocatorGroupGetTypeID();
// A group with its first allocator made (none when that fails).
Ref<TVXCustomAllocatorGroup> TVXCustomAllocatorGroupCreate(uint64_t heapSize, TVXCustomAllocatorHeapCallback callback,
                                                           void* userInfo);
// The first allocator with room, else a new one; none for a size above the heap size.
TVXCustomAllocator* TVXCustomAllocatorGroupAllocatorForSize(TVXCustomAllocatorGroup* group, uint64_t size);
RfArray* TVXCustomAllocatorGroupAllocators(TVXCustomAllocatorGroup* group);
RfIndex TVXCustomAllocatorGroupAllocatorsCount(TVXCustomAllocatorGroup* group);

struct TVXMeshPackerBody {
    TVXCustomAllocatorGroup* vertexGroup;  // retained; made on first use
    TVXCustomAllocatorGroup* indexGroup;   // retained; made on first use
    uint64_t vertexHeapSize;
    uint64_t indexHeapSize;
};
using TVXMeshPacker = RfInstanceOf<TVXMeshPackerBody>;

RfTypeID TVXMeshPackerGetTypeID();
Ref<TVXMeshPacker> TVXMeshPackerCreate(uint64_t vertexHeapSize, uint64_t indexHeapSize);
// A buffer object sharing a heap's GL buffer, its data uploaded at its block; none when no heap
// has room (the caller then makes a buffer of its own).
Ref<TVXBufferObject> TVXMeshPackerAllocMeshSource(TVXMeshPacker* packer, TVXRendererContext* context,
                                                  TVXMeshSource* source);
Ref<TVXBufferObject> TVXMeshPackerAllocVertexIndexes(TVXMeshPacker* packer, TVXRendererContext* context,
                                                     TVXMeshElement* element);
// Give a packed buffer's block back to its heap (the heap's GL buffer stays).
void TVXMeshPackerFreeVertexArray(TVXMeshPacker* packer, TVXRendererContext* context, TVXBufferObject* vertexArray);
void TVXMeshPackerFreeVertexIndexes(TVXMeshPacker* packer, TVXRendererContext* context, TVXBufferObject* vertexIndexes);
