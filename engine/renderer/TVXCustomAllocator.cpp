/*
 * Hands out ranges of a fixed-size heap and uses them to pack many meshes into shared GL buffers.
 * An allocator keeps its blocks in two structures: a doubly linked chain in offset order, which
 * finds neighbours to merge, and a free list in ascending size, which finds the best fit. A group
 * holds allocators of one heap size and adds another when none has room. The mesh packer owns one
 * group for vertices and one for indexes, and ties each block to the buffer object it returns, so
 * that freeing the buffer's block leads back to its allocator.
 */
#include "engine/renderer/TVXCustomAllocator.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "engine/renderer/TVXRendererContextBuffers.h"

namespace {

// Inserts before the first block at least as large, which keeps the list ascending: a block of 64
// put into 16, 64, 128 lands at position 1. Best fit and the biggest-block lookup both rely on
// this order, so a listed block must not change size in place.
void insertFree(TVXCustomAllocator* a, TVXMemoryBlock* block) {
    std::vector<TVXMemoryBlock*>& list = *a->freeList;
    auto at = std::find_if(list.begin(), list.end(), [&](TVXMemoryBlock* b) { return b->size >= block->size; });
    list.insert(at, block);
}

// Searches by pointer, since several blocks can have the same size. An unlisted block is logged
// and the list stays as it was.
void removeFree(TVXCustomAllocator* a, TVXMemoryBlock* block) {
    std::vector<TVXMemoryBlock*>& list = *a->freeList;
    auto at = std::find(list.begin(), list.end(), block);
    if (at == list.end()) {
        TVX_LOG_ERROR("block unknown\n");
        return;
    }
    list.erase(at);
}

bool inFreeList(TVXCustomAllocator* a, TVXMemoryBlock* block) {
    return std::find(a->freeList->begin(), a->freeList->end(), block) != a->freeList->end();
}

// `block` takes over its next block; a free block of the list is put back in size order.
void absorbNext(TVXCustomAllocator* a, TVXMemoryBlock* block) {
    // There must be a next block, and it must already be out of the free list, because its record
    // is freed below.
    TVXMemoryBlock* next = block->next;
    // Taken out before the size grows and put back afterwards, or the block would sit at the place
    // of its old size.
    bool listed = !block->used && inFreeList(a, block);
    if (listed) removeFree(a, block);
    block->size += next->size;
    block->next = next->next;
    if (block->next) block->next->previous = block;
    TVXFree(next);
    if (listed) insertFree(a, block);
}

// Null counts as not free, so the last block of the chain needs no special case when looking at
// its next.
bool isFree(const TVXMemoryBlock* b) { return b && !b->used; }

// Also runs for an allocator whose creation stopped half way, so the head may still be null and
// the loop then does nothing. Blocks left with their holders keep links to records freed here;
// those links must not be followed any more.
void allocatorFinalize(RfTypeRef object) {
    TVXCustomAllocator* a = TVXSelf<TVXCustomAllocator>(object);
    for (TVXMemoryBlock* b = a->head; b;) {
        // Read first, because the record may be freed in this round.
        TVXMemoryBlock* next = b->next;
        // Blocks still handed out belong to their holders' records: they only lose their allocator.
        if (b->used && b != a->head)
            b->allocator = nullptr;
        else
            TVXFree(b);
        b = next;
    }
    a->head = nullptr;
    delete a->freeList;
    a->freeList = nullptr;
    TVXRelease(a->heap);
    a->heap = nullptr;
}

Ref<RfString> allocatorDescription(RfTypeRef, RfDictionaryRef) {
    return RfStringCreateWithText("<TVXCustomAllocator>");
}

const TVXTypeRecord kAllocatorClass = {0,       "TVXCustomAllocator", nullptr, nullptr, allocatorFinalize, nullptr,
                                       nullptr, allocatorDescription, nullptr};

void groupFinalize(RfTypeRef object) {
    TVXCustomAllocatorGroup* g = TVXSelf<TVXCustomAllocatorGroup>(object);
    TVXRelease(g->allocators);
    g->allocators = nullptr;
}

Ref<RfString> groupDescription(RfTypeRef, RfDictionaryRef) {
    return RfStringCreateWithText("<TVXCustomAllocatorGroup>");
}

const TVXTypeRecord kGroupClass = {0,       "TVXCustomAllocatorGroup", nullptr, nullptr, groupFinalize, nullptr,
                                   nullptr, groupDescription,          nullptr};

// Either group can still be null here, since pack creates it at the first allocation of its kind.
void packerFinalize(RfTypeRef object) {
    TVXMeshPacker* p = TVXSelf<TVXMeshPacker>(object);
    TVXRelease(p->vertexGroup);
    TVXRelease(p->indexGroup);
    p->vertexGroup = p->indexGroup = nullptr;
}

Ref<RfString> packerDescription(RfTypeRef, RfDictionaryRef) { return RfStringCreateWithText("<TVXMeshPacker>"); }

const TVXTypeRecord kMeshPackerClass = {0,       "TVXMeshPacker", nullptr,           nullptr, packerFinalize,
                                        nullptr, nullptr,         packerDescription, nullptr};

}  // namespace

// --- allocator ------------------------------------------------------------------------------------

RfTypeID TVXCustomAllocatorGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kAllocatorClass);
}

// The new block starts unused and knows its neighbours, but their links are not touched: the
// caller has to point them at the new block and put it in the free list.
TVXMemoryBlock* TVXMemoryBlockCreate(TVXCustomAllocator* allocator, uint64_t offset, uint64_t size,
                                     TVXMemoryBlock* previous, TVXMemoryBlock* next) {
    auto* b = static_cast<TVXMemoryBlock*>(TVXMalloc(sizeof(TVXMemoryBlock)));
    if (!b) return nullptr;
    *b = TVXMemoryBlock{offset, size, previous, next, 0, allocator};
    return b;
}

// The heap is obtained first, so a callback that returns nothing ends the creation before an
// allocator exists. With a null callback the heap stays null and the allocator only keeps track of
// offsets.
Ref<TVXCustomAllocator> TVXCustomAllocatorCreateWithHeapSize(uint64_t heapSize, TVXCustomAllocatorHeapCallback callback,
                                                             void* userInfo) {
    Ref<RfInstance> heap;
    if (TVX_ASSERT_TEXT("heap", callback != nullptr, "null argument")) {
        heap = callback(userInfo, heapSize);
        if (!heap) return nullptr;
    }
    Ref<TVXCustomAllocator> a = TVXTypeCreateInstance<TVXCustomAllocatorBody>(TVXCustomAllocatorGetTypeID());
    if (!a) return nullptr;
    a->freeList = new std::vector<TVXMemoryBlock*>;
    a->heapSize = heapSize;
    // The reference passes to the allocator, which releases it when finalized.
    a->heap = heap.leak();
    // The head is a marker of size 0 that stays in use. It is therefore never merged or handed
    // out, and each real block has a previous block. A heap of 1024 starts as the head followed by
    // one free block at offset 0 with size 1024.
    a->head = TVXMemoryBlockCreate(a.get(), 0, 0, nullptr, nullptr);
    if (!a->head) return nullptr;
    a->head->used = 1;
    a->head->next = TVXMemoryBlockCreate(a.get(), 0, heapSize, a->head, nullptr);
    if (!a->head->next) return nullptr;
    insertFree(a.get(), a->head->next);
    return a;
}

// The free list ascends by size, so the last entry is the biggest. Null means that nothing is
// free.
TVXMemoryBlock* TVXCustomAllocatorBiggestFreeBlock(TVXCustomAllocator* a) {
    if (!TVX_CHECK_ARGUMENT(a) || a->freeList->empty()) return nullptr;
    return a->freeList->back();
}

// Takes the smallest free block that fits and splits off what is left. With free blocks of 100 and
// 400, a request for 60 takes the 100 and leaves a free block of 40 right behind it. An exact fit
// is handed out whole, so no empty rest is made.
TVXMemoryBlock* TVXCustomAllocatorAllocBlock(TVXCustomAllocator* a, uint64_t size) {
    if (!TVX_CHECK_ARGUMENT(a)) return nullptr;
    TVXMemoryBlock* biggest = TVXCustomAllocatorBiggestFreeBlock(a);
    // Guarantees that the search below finds a block, so its result can be dereferenced without a
    // check.
    if (!biggest || biggest->size < size) return nullptr;
    auto at =
        std::find_if(a->freeList->begin(), a->freeList->end(), [&](TVXMemoryBlock* b) { return b->size >= size; });
    TVXMemoryBlock* taken = *at;
    a->freeList->erase(at);
    if (taken->size > size) {
        // Created before the taken block is changed: if this fails, putting the block back in the
        // list restores the former state completely.
        TVXMemoryBlock* rest = TVXMemoryBlockCreate(a, taken->offset + size, taken->size - size, taken, taken->next);
        if (!rest) {
            insertFree(a, taken);
            return nullptr;
        }
        // The old next block is relinked first, while taken->next still points to it.
        if (taken->next) taken->next->previous = rest;
        taken->next = rest;
        taken->size = size;
        insertFree(a, rest);
    }
    taken->used = 1;
    return taken;
}

// Merges the block with its free neighbours, so two free blocks never stay side by side. Take free
// 64, used 32 and free 160 in a row: freeing the middle one makes it 192, then the first absorbs
// it and becomes 256. The block must be in use and belong to this allocator, and the caller must
// drop its pointer, as the record may be gone afterwards.
bool TVXCustomAllocatorFreeBlock(TVXCustomAllocator* a, TVXMemoryBlock* block) {
    if (!TVX_CHECK_ARGUMENT(a) || !TVX_CHECK_ARGUMENT(block)) return true;
    bool previousFree = isFree(block->previous), nextFree = isFree(block->next);
    if (nextFree) {
        removeFree(a, block->next);
        // The next block is out of the list: merge without reinserting it.
        TVXMemoryBlock* next = block->next;
        block->size += next->size;
        block->next = next->next;
        if (block->next) block->next->previous = block;
        TVXFree(next);
    }
    if (previousFree) {
        block->used = 1;  // not in the list: the absorption below does not look for it there
        // The previous block is still listed, so this moves it to the place of its new size. The
        // freed block's record disappears here, including whatever it took over from the next one.
        absorbNext(a, block->previous);
        return true;
    }
    // Reached when the previous block is in use: the record itself lives on as the free block,
    // already enlarged if the next one was free.
    block->used = 0;
    insertFree(a, block);
    return true;
}

// Finds the allocator through the block, so holders need not keep it. A block that outlived its
// allocator has null there; its range went with the heap, and just the record is freed.
bool TVXMemoryBlockFree(TVXMemoryBlock* block) {
    if (!TVX_CHECK_ARGUMENT(block)) return true;
    if (!TVX_ASSERT_TEXT("block->allocator", block->allocator != nullptr, "null argument")) {
        TVXFree(block);
        return true;
    }
    return TVXCustomAllocatorFreeBlock(block->allocator, block);
}

uint64_t TVXCustomAllocatorHeapSize(TVXCustomAllocator* a) {
    if (!TVX_CHECK_ARGUMENT(a)) return 0;
    return a->heapSize;
}

// This is the size 0 marker; the first block of real memory is its next.
TVXMemoryBlock* TVXCustomAllocatorHead(TVXCustomAllocator* a) {
    if (!TVX_CHECK_ARGUMENT(a)) return nullptr;
    return a->head;
}

// The allocator keeps its ownership of the heap, so the pointer is good for as long as the
// allocator lives, unless the caller retains it.
RfInstance* TVXCustomAllocatorHeap(TVXCustomAllocator* a) {
    if (!TVX_CHECK_ARGUMENT(a)) return nullptr;
    return a->heap;
}

// The two listings can be checked against each other: a block shown with used 0 in the chain
// belongs in the free list as well, and the head appears in the chain alone.
void TVXCustomAllocatorDump(TVXCustomAllocator* a) {
    if (!TVX_CHECK_ARGUMENT(a)) return;
    std::printf("** dump allocator **\n");
    std::printf("all blocks following head\n");
    for (TVXMemoryBlock* b = a->head; b; b = b->next)
        std::printf("block:%p offset:%d size:%d used:%d\n", static_cast<void*>(b), int(b->offset), int(b->size),
                    int(b->used));
    std::printf("free list ordered by size\n");
    for (TVXMemoryBlock* b : *a->freeList)
        std::printf("free block:%p offset:%d size:%d used:%d\n", static_cast<void*>(b), int(b->offset), int(b->size),
                    int(b->used));
}

// --- groups -----------------------------------------------------------------------------------------

RfTypeID TVXCustomAllocatorGroupGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kGroupClass);
}

// The first allocator is made at once, so a heap that cannot be obtained fails the group here. The
// callback and userInfo are kept for heaps added later, so userInfo must stay valid for as long as
// the group can grow.
Ref<TVXCustomAllocatorGroup> TVXCustomAllocatorGroupCreate(uint64_t heapSize, TVXCustomAllocatorHeapCallback callback,
                                                           void* userInfo) {
    Ref<TVXCustomAllocatorGroup> g =
        TVXTypeCreateInstance<TVXCustomAllocatorGroupBody>(TVXCustomAllocatorGroupGetTypeID());
    if (!g) return nullptr;
    g->allocators = RfArrayCreateMutable(kRfAllocatorDefault, 0, &kRfTypeArrayCallBacks).leak();
    g->heapSize = heapSize;
    g->callback = callback;
    g->userInfo = userInfo;
    Ref<TVXCustomAllocator> first = TVXCustomAllocatorCreateWithHeapSize(heapSize, callback, userInfo);
    if (!first) return nullptr;
    RfArrayAppendValue(g->allocators, first.get());
    return g;
}

// Returns the first allocator whose biggest single free block fits; scattered smaller blocks do
// not add up. With heaps of 1000, a request for 700 when the biggest free block is 500 adds an
// allocator, while a request for 1200 gives null because a new heap could not hold it either.
TVXCustomAllocator* TVXCustomAllocatorGroupAllocatorForSize(TVXCustomAllocatorGroup* g, uint64_t size) {
    if (!TVX_CHECK_ARGUMENT(g) || size > g->heapSize) return nullptr;
    for (RfIndex i = 0, n = RfArrayGetCount(g->allocators); i < n; ++i) {
        auto* a = static_cast<TVXCustomAllocator*>(const_cast<void*>(RfArrayGetValueAtIndex(g->allocators, i)));
        TVXMemoryBlock* biggest = TVXCustomAllocatorBiggestFreeBlock(a);
        if (biggest && biggest->size >= size) return a;
    }
    Ref<TVXCustomAllocator> added = TVXCustomAllocatorCreateWithHeapSize(g->heapSize, g->callback, g->userInfo);
    if (!added) return nullptr;
    RfArrayAppendValue(g->allocators, added.get());
    // The local reference ends with this return, so the pointer relies on the one held by the
    // group's array.
    return added.get();
}

RfArray* TVXCustomAllocatorGroupAllocators(TVXCustomAllocatorGroup* g) {
    if (!TVX_CHECK_ARGUMENT(g)) return nullptr;
    return g->allocators;
}

RfIndex TVXCustomAllocatorGroupAllocatorsCount(TVXCustomAllocatorGroup* g) {
    if (!TVX_CHECK_ARGUMENT(g)) return 0;
    return RfArrayGetCount(g->allocators);
}

// --- mesh packer ------------------------------------------------------------------------------------

namespace {

// The context is the userInfo that pack gave to the group, a renderer context.
Ref<RfInstance> vertexHeap(void* context, uint64_t size) {
    return TVXRendererContextAllocateBufferObject(static_cast<TVXRendererContext*>(context),
                                                  kTVXBufferObjectTargetVertices, size);
}

Ref<RfInstance> indexHeap(void* context, uint64_t size) {
    return TVXRendererContextAllocateBufferObject(static_cast<TVXRendererContext*>(context),
                                                  kTVXBufferObjectTargetIndexes, size);
}

// Reserves a block as large as the data and wraps it in a buffer object, without copying the data.
// The group is created through the pointer at the first call, so the heap size and context of that
// call also serve the heaps added later. Missing data counts as length 0.
Ref<TVXBufferObject> pack(TVXCustomAllocatorGroup** group, uint64_t heapSize, TVXCustomAllocatorHeapCallback heap,
                          TVXRendererContext* context, uint32_t target, RfTypeRef data) {
    if (!*group) *group = TVXCustomAllocatorGroupCreate(heapSize, heap, context).leak();
    if (!*group) return nullptr;
    uint64_t size = data ? uint64_t(RfDataGetLength(data)) : 0;
    TVXCustomAllocator* allocator = TVXCustomAllocatorGroupAllocatorForSize(*group, size);
    if (!allocator) return nullptr;
    TVXMemoryBlock* block = TVXCustomAllocatorAllocBlock(allocator, size);
    if (!block) return nullptr;
    auto* heapBuffer = static_cast<TVXBufferObject*>(TVXCustomAllocatorHeap(allocator));
    // The new object shares the GL buffer of the whole heap. It must not delete that buffer when
    // it goes away, since other meshes have their data in it.
    Ref<TVXBufferObject> packed =
        VXTVX_BufferObjectCreate(TVXBufferObjectGetBufferID(heapBuffer), target, /*deleteWhenDone=*/false);
    if (!packed) {
        // Without a buffer object nobody would hold the block, and its range would stay taken.
        TVXCustomAllocatorFreeBlock(allocator, block);
        return nullptr;
    }
    // Links the buffer to its range; release needs this to give the range back.
    packed->memoryBlock = block;
    return packed;
}

// A buffer without a block, whether not packed or already released, is left untouched, so a second
// call does nothing. The GL name is cleared because the range may soon belong to another mesh.
void release(TVXBufferObject* buffer) {
    if (!buffer->memoryBlock) return;
    TVXMemoryBlockFree(buffer->memoryBlock);
    buffer->memoryBlock = nullptr;
    buffer->vram.glName = 0;
}

}  // namespace

RfTypeID TVXMeshPackerGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kMeshPackerClass);
}

// Stores just the sizes; no GL memory is taken until something is packed.
Ref<TVXMeshPacker> TVXMeshPackerCreate(uint64_t vertexHeapSize, uint64_t indexHeapSize) {
    Ref<TVXMeshPacker> p = TVXTypeCreateInstance<TVXMeshPackerBody>(TVXMeshPackerGetTypeID());
    if (!p) return nullptr;
    p->vertexHeapSize = vertexHeapSize;
    p->indexHeapSize = indexHeapSize;
    return p;
}

// The upload comes after packing because it needs the buffer object with its block attached. When
// packing fails, nothing is uploaded and null is returned.
Ref<TVXBufferObject> TVXMeshPackerAllocMeshSource(TVXMeshPacker* p, TVXRendererContext* context,
                                                  TVXMeshSource* source) {
    if (!TVX_ASSERT_TEXT("geometryPacker", p != nullptr, "null argument") ||
        !TVX_ASSERT_TEXT("rendererContext", context != nullptr, "null argument") ||
        !TVX_ASSERT_TEXT("meshSource", source != nullptr, "null argument"))
        return nullptr;
    Ref<TVXBufferObject> packed = pack(&p->vertexGroup, p->vertexHeapSize, vertexHeap, context,
                                       kTVXBufferObjectTargetVertices, VXTVX_MeshSourceGetData(source));
    if (packed) TVXRendererContextUploadMeshSourceToBufferObject(context, source, packed.get());
    return packed;
}

// Works as for mesh sources, but in the index group, so indexes and vertices do not share a heap.
Ref<TVXBufferObject> TVXMeshPackerAllocVertexIndexes(TVXMeshPacker* p, TVXRendererContext* context,
                                                     TVXMeshElement* element) {
    if (!TVX_ASSERT_TEXT("geometryPacker", p != nullptr, "null argument") ||
        !TVX_ASSERT_TEXT("rendererContext", context != nullptr, "null argument") ||
        !TVX_ASSERT_TEXT("element", element != nullptr, "null argument"))
        return nullptr;
    Ref<TVXBufferObject> packed = pack(&p->indexGroup, p->indexHeapSize, indexHeap, context,
                                       kTVXBufferObjectTargetIndexes, VXTVX_MeshElementGetIndexes(element, nullptr));
    if (packed) TVXRendererContextUploadMeshElementToBufferObject(context, element, packed.get());
    return packed;
}

// Gives back the range, not the buffer object, which stays with its holder. The packer and context
// are just checked for null: the block knows its own allocator.
void TVXMeshPackerFreeVertexArray(TVXMeshPacker* p, TVXRendererContext* context, TVXBufferObject* vertexArray) {
    if (!TVX_ASSERT_TEXT("geometryPacker", p != nullptr, "null argument") ||
        !TVX_ASSERT_TEXT("rendererContext", context != nullptr, "null argument") ||
        !TVX_ASSERT_TEXT("residentVertexArray", vertexArray != nullptr, "null argument"))
        return;
    release(vertexArray);
}

void TVXMeshPackerFreeVertexIndexes(TVXMeshPacker* p, TVXRendererContext* context, TVXBufferObject* vertexIndexes) {
    if (!TVX_ASSERT_TEXT("geometryPacker", p != nullptr, "null argument") ||
        !TVX_ASSERT_TEXT("rendererContext", context != nullptr, "null argument") ||
        !TVX_ASSERT_TEXT("residentVertexIndexes", vertexIndexes != nullptr, "null argument"))
        return;
    release(vertexIndexes);
}
