/*
 * Checks the allocators that pack many small pieces into shared storage: blocks in a linear heap,
 * groups of such heaps, rectangles in a plane, and the texture and mesh packers that put real GL
 * objects behind them. The heap and rectangle tests need no GL context and compare the internal
 * lists or tree with exact layouts, often over every order of release. The last two tests run on
 * an offscreen context and follow GL names to see when shared textures and buffers are created,
 * reused and deleted.
 */
#include <algorithm>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "engine/renderer/TVXCustomAllocator.h"
#include "engine/renderer/TVXRectanglePacker.h"
#include "engine/renderer/TVXRendererContextBuffers.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/support/OffscreenGL.h"

using namespace vxtest;

namespace {

// Shared by the tests of this file and raised by each heap made, so a test that reads it sets it
// to 0 first.
int gHeapsMade = 0;
// Stands in for a real heap: the buffer object has GL name 0, so the block arithmetic can be
// tested without a GL context. Both arguments are ignored.
Ref<RfInstance> countedHeap(void*, uint64_t) {
    ++gHeapsMade;
    return VXTVX_BufferObjectCreate(0, kTVXBufferObjectTargetVertices, false);
}

// (offset, size, used) of every block after the head, in heap order.
std::vector<std::vector<uint64_t>> blocks(TVXCustomAllocator* a) {
    std::vector<std::vector<uint64_t>> out;
    // The head is a list anchor and not a block of the heap, so the walk starts at the one after
    // it.
    for (TVXMemoryBlock* b = TVXCustomAllocatorHead(a)->next; b; b = b->next)
        out.push_back({b->offset, b->size, b->used});
    return out;
}

// Keeps the list's own order, which the tests compare as well as the sizes.
std::vector<uint64_t> freeSizes(TVXCustomAllocator* a) {
    std::vector<uint64_t> out;
    for (TVXMemoryBlock* b : *a->freeList) out.push_back(b->size);
    return out;
}

}  // namespace

TEST(CustomAllocator, AllocatesExactSizesUntilTheHeapIsFull) {
    Ref<TVXCustomAllocator> a = TVXCustomAllocatorCreateWithHeapSize(100, countedHeap, nullptr);
    ASSERT_NE(a, nullptr);
    // 30 + 20 + 50 fill the 100 exactly, giving offsets 0, 30 and 50. With no remainder the free
    // list is empty, and even a request for 1 returns null.
    TVXMemoryBlock* x = TVXCustomAllocatorAllocBlock(a.get(), 30);
    TVXMemoryBlock* y = TVXCustomAllocatorAllocBlock(a.get(), 20);
    TVXMemoryBlock* z = TVXCustomAllocatorAllocBlock(a.get(), 50);
    ASSERT_TRUE(x && y && z);
    EXPECT_EQ(blocks(a.get()), (std::vector<std::vector<uint64_t>>{{0, 30, 1}, {30, 20, 1}, {50, 50, 1}}));
    EXPECT_TRUE(a->freeList->empty());
    EXPECT_EQ(TVXCustomAllocatorAllocBlock(a.get(), 1), nullptr);
    EXPECT_EQ(TVXCustomAllocatorBiggestFreeBlock(a.get()), nullptr);
}

TEST(CustomAllocator, FreedNeighboursMergeInEveryOrder) {
    // Every order of freeing four blocks ends with one free block of the whole heap.
    std::vector<int> order = {0, 1, 2, 3};
    // `order` starts sorted, so the loop runs through all 24 permutations, each on a new
    // allocator.
    do {
        Ref<TVXCustomAllocator> a = TVXCustomAllocatorCreateWithHeapSize(100, countedHeap, nullptr);
        std::vector<TVXMemoryBlock*> taken;
        // The sizes add up to 100, so no free tail is left over and a merge can come from the
        // freed blocks alone.
        for (uint64_t size : {10, 20, 30, 40}) taken.push_back(TVXCustomAllocatorAllocBlock(a.get(), size));
        // The pointers were taken before any merge: freeing a neighbour must not invalidate the
        // handle of a block still in use.
        for (int i : order) EXPECT_TRUE(TVXMemoryBlockFree(taken[size_t(i)]));
        EXPECT_EQ(blocks(a.get()), (std::vector<std::vector<uint64_t>>{{0, 100, 0}}));
        EXPECT_EQ(freeSizes(a.get()), std::vector<uint64_t>{100});
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST(CustomAllocator, FreeListStaysInSizeOrderAndTakesTheNewestOfEqualSizesFirst) {
    Ref<TVXCustomAllocator> a = TVXCustomAllocatorCreateWithHeapSize(100, countedHeap, nullptr);
    // The five blocks take 40 and leave a free tail of 60. They start at 0, 10, 15, 25 and 30.
    TVXMemoryBlock* b0 = TVXCustomAllocatorAllocBlock(a.get(), 10);
    TVXMemoryBlock* b1 = TVXCustomAllocatorAllocBlock(a.get(), 5);
    TVXMemoryBlock* b2 = TVXCustomAllocatorAllocBlock(a.get(), 10);
    TVXMemoryBlock* b3 = TVXCustomAllocatorAllocBlock(a.get(), 5);
    TVXMemoryBlock* b4 = TVXCustomAllocatorAllocBlock(a.get(), 10);
    ASSERT_TRUE(b0 && b1 && b2 && b3 && b4);
    // Freeing the middle of three used neighbours, then its left one: one block of both, first
    // in the list as the smallest.
    TVXMemoryBlockFree(b2);
    // `b2` is free at 15 with size 10; freeing `b1` at 10 with size 5 joins them into 15 units at
    // offset 10. `b3` and `b4` stay used and keep this block apart from the tail of 60.
    TVXMemoryBlockFree(b1);
    EXPECT_EQ(freeSizes(a.get()), (std::vector<uint64_t>{15, 60}));
    EXPECT_EQ(a->freeList->front()->offset, 10u);
    // Joins on the left as well: 10 + 15 = 25, still ahead of 60 in the list.
    TVXMemoryBlockFree(b0);
    EXPECT_EQ(freeSizes(a.get()), (std::vector<uint64_t>{25, 60}));
    // Two equal-size free blocks: the one freed last is taken first.
    Ref<TVXCustomAllocator> e = TVXCustomAllocatorCreateWithHeapSize(40, countedHeap, nullptr);
    std::vector<TVXMemoryBlock*> four;
    for (int i = 0; i < 4; ++i) four.push_back(TVXCustomAllocatorAllocBlock(e.get(), 10));
    // Blocks 0 and 2 are not neighbours, since block 1 between them is in use, so two free blocks
    // of 10 remain, at offsets 0 and 20.
    TVXMemoryBlockFree(four[0]);
    TVXMemoryBlockFree(four[2]);
    TVXMemoryBlock* again = TVXCustomAllocatorAllocBlock(e.get(), 10);
    EXPECT_EQ(again->offset, 20u);
}

// Creating the group makes its first heap. Asking for an allocator may add a heap, but a size
// above the heap size of 64 gets null and adds none.
TEST(CustomAllocator, GroupsAddHeapsWhenNoneHasRoomAndRefuseWhatNoHeapHolds) {
    gHeapsMade = 0;
    Ref<TVXCustomAllocatorGroup> g = TVXCustomAllocatorGroupCreate(64, countedHeap, nullptr);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(gHeapsMade, 1);
    EXPECT_EQ(TVXCustomAllocatorGroupAllocatorForSize(g.get(), 65), nullptr);
    EXPECT_EQ(gHeapsMade, 1);
    TVXCustomAllocator* first = TVXCustomAllocatorGroupAllocatorForSize(g.get(), 40);
    // Choosing an allocator does not reserve room in it; the block has to be taken from it
    // separately. After this, 64 − 40 = 24 are left.
    TVXCustomAllocatorAllocBlock(first, 40);
    EXPECT_EQ(TVXCustomAllocatorGroupAllocatorForSize(g.get(), 24), first);
    // 30 does not fit in the 24 left, so a second heap is made, while the 24 asked for above
    // fitted exactly.
    TVXCustomAllocator* second = TVXCustomAllocatorGroupAllocatorForSize(g.get(), 30);
    EXPECT_NE(second, first);
    EXPECT_EQ(TVXCustomAllocatorGroupAllocatorsCount(g.get()), 2);
    EXPECT_EQ(gHeapsMade, 2);
    EngineLog log;
    // A callback that gives no heap makes the creation fail with null, without a log line.
    EXPECT_EQ(TVXCustomAllocatorCreateWithHeapSize(
                  8, [](void*, uint64_t) { return Ref<RfInstance>(); }, nullptr),
              nullptr);
    EXPECT_TRUE(log.lines().empty());
}

TEST(RectanglePacker, PlacesByTheGuillotineRule) {
    // `x` and `y` are compared for placed rectangles alone; a refused step leaves them unused.
    struct Step {
        float w, h;
        bool placed;
        float x, y;
    };
    struct Case {
        const char* name;
        float width, height;
        std::vector<Step> steps;
    };
    // The larger leftover keeps its full side. After 60 × 20 in 100 × 100, a strip 20 high stays
    // on the right and the full width below: 40 × 20 goes to (60, 0), but 40 × 40 is too tall for
    // the strip and goes to (0, 20). After 20 × 60 the right strip keeps its full height and takes
    // 80 × 100.
    const Case cases[] = {
        {"wide then beside", 100, 100, {{60, 20, true, 0, 0}, {40, 20, true, 60, 0}}},
        {"wide then below", 100, 100, {{60, 20, true, 0, 0}, {40, 40, true, 0, 20}}},
        {"tall keeps the right strip", 100, 100, {{20, 60, true, 0, 0}, {20, 40, true, 0, 60}, {80, 100, true, 20, 0}}},
        {"too big", 100, 100, {{101, 10, false, 0, 0}, {0, 10, false, 0, 0}, {10, -1, false, 0, 0}}},
        {"whole", 2048, 2048, {{2048, 2048, true, 0, 0}, {1, 1, false, 0, 0}}},
    };
    for (const Case& k : cases) {
        Ref<TVXRectanglePacker> p = TVXRectanglePackerCreateWithSize(k.width, k.height);
        for (const Step& s : k.steps) {
            TVXRect r{};
            EXPECT_EQ(TVXRectanglePackerGetRectWithSize(p.get(), &r, s.w, s.h), s.placed) << k.name << " " << s.w;
            if (!s.placed) continue;
            EXPECT_EQ(r.x, s.x) << k.name << " " << s.w << " x " << s.h;
            EXPECT_EQ(r.y, s.y) << k.name << " " << s.w << " x " << s.h;
            EXPECT_EQ(r.width, s.w);
        }
    }
    // A rectangle of the exact size takes the root itself, with no split into children of zero
    // size.
    Ref<TVXRectanglePacker> whole = TVXRectanglePackerCreateWithSize(2048, 2048);
    TVXRect r{};
    TVXRectanglePackerGetRectWithSize(whole.get(), &r, 2048, 2048);
    EXPECT_EQ(whole->root->first, nullptr);
    EXPECT_EQ(whole->root->second, nullptr);
}

// Five rectangles are released in all 120 orders. Whatever the order, the splits must fold back
// until the root is again the full 100 × 100.
TEST(RectanglePacker, ReleasingEveryRectangleInAnyOrderEmptiesIt) {
    const float sizes[][2] = {{30, 20}, {50, 50}, {10, 70}, {40, 10}, {20, 20}};
    std::vector<int> order = {0, 1, 2, 3, 4};
    do {
        Ref<TVXRectanglePacker> p = TVXRectanglePackerCreateWithSize(100, 100);
        std::vector<TVXRect> placed;
        for (const auto& s : sizes) {
            TVXRect r{};
            ASSERT_TRUE(TVXRectanglePackerGetRectWithSize(p.get(), &r, s[0], s[1]));
            placed.push_back(r);
        }
        EXPECT_FALSE(TVXRectanglePackerIsEmpty(p.get()));
        for (int i : order) EXPECT_TRUE(TVXRectanglePackerReleaseRect(p.get(), placed[size_t(i)]));
        EXPECT_TRUE(TVXRectanglePackerIsEmpty(p.get()));
        EXPECT_TRUE(TVXRectIsEqualToRect(p->root->rect, TVXRectMake(0, 0, 100, 100)));
    } while (std::next_permutation(order.begin(), order.end()));
    Ref<TVXRectanglePacker> p = TVXRectanglePackerCreateWithSize(100, 100);
    TVXRect r{};
    TVXRectanglePackerGetRectWithSize(p.get(), &r, 10, 10);
    EXPECT_TRUE(TVXRectanglePackerReleaseRect(p.get(), r));
    EngineLog log;
    // The rectangle is already released, so it is not found: the call returns false and logs one
    // line.
    EXPECT_FALSE(TVXRectanglePackerReleaseRect(p.get(), r));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Kemova: error, TVXRectanglePackerReleaseRect can't find rect"});
}

TEST(RectanglePacker, PaddingLeavesSpaceRightAndBelow) {
    Ref<TVXRectanglePacker> p = TVXRectanglePackerCreateWithSize(100, 100);
    // Padding is 2 to the right and 3 below. The second rectangle starts at 60 + 2 = 62; the third
    // is too wide to stand beside the first and starts at 20 + 3 = 23.
    TVXRectanglePackerSetPadding(p.get(), 2, 3);
    TVXRect a{}, b{};
    TVXRectanglePackerGetRectWithSize(p.get(), &a, 60, 20);
    TVXRectanglePackerGetRectWithSize(p.get(), &b, 30, 20);
    EXPECT_EQ(b.x, 62);
    EXPECT_EQ(b.y, 0);
    TVXRect c{};
    TVXRectanglePackerGetRectWithSize(p.get(), &c, 90, 10);
    EXPECT_EQ(c.y, 23);
}

TEST(EngineGLPackers, TexturePackerOpensAtlasesAndDeletesThemWhenEmpty) {
    OffscreenGL gl(4, 4);
    ASSERT_TRUE(gl.ready()) << gl.failure();
    Ref<TVXRendererContext> c = TVXRendererContextCreateWithGLContext(gl.context());
    Ref<TVXTexturePacker> p = TVXTexturePackerCreateWithSize(64, 64);
    // This one fills a whole 64 × 64 atlas, so the next texture opens a second atlas and the third
    // joins it, at x = 16 beside the 16-wide one.
    Ref<TVXTexture> a = TVXTexturePackerAllocateTextureWithSize(p.get(), c.get(), 64, 64);
    Ref<TVXTexture> b = TVXTexturePackerAllocateTextureWithSize(p.get(), c.get(), 16, 8);
    Ref<TVXTexture> d = TVXTexturePackerAllocateTextureWithSize(p.get(), c.get(), 8, 8);
    ASSERT_TRUE(a && b && d);
    EXPECT_EQ(RfArrayGetCount(TVXTexturePackerGetRectanglePackers(p.get())), 2);
    EXPECT_NE(TVXTextureGetID(a.get()), TVXTextureGetID(b.get()));
    EXPECT_EQ(TVXTextureGetID(b.get()), TVXTextureGetID(d.get())) << "one atlas";
    double x = -1, y = -1;
    TVXTextureGetOffset(d.get(), &x, &y);
    EXPECT_EQ(x, 16);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(TVXTextureGetFormat(b.get()), uint32_t(GL_RGBA));
    EngineLog log;
    // 65 is wider than an atlas, so a new one would not help: the result is null, with a log line.
    EXPECT_EQ(TVXTexturePackerAllocateTextureWithSize(p.get(), c.get(), 65, 1), nullptr);
    EXPECT_TRUE(log.contains("Kemova: error, failed to find a rect in packers"));
    // Read before the release, since a released texture reports ID 0 and the atlas could no longer
    // be checked.
    GLuint atlas = TVXTextureGetID(b.get());
    EXPECT_TRUE(TVXTexturePackerReleaseTexture(p.get(), c.get(), b.get()));
    // The atlas lives on while `d` still has a place in it and is deleted with the release of its
    // last texture.
    EXPECT_TRUE(glIsTexture(atlas));
    EXPECT_TRUE(TVXTexturePackerReleaseTexture(p.get(), c.get(), d.get()));
    EXPECT_FALSE(glIsTexture(atlas));
    EXPECT_EQ(TVXTextureGetID(d.get()), 0u);
    EXPECT_EQ(TVXTextureGetPacker(d.get()), nullptr);
    // A released texture has no packer any more, so releasing it again returns false.
    EXPECT_FALSE(TVXTexturePackerReleaseTexture(p.get(), c.get(), d.get()));
    EXPECT_EQ(RfArrayGetCount(TVXTexturePackerGetRectanglePackers(p.get())), 1);
    TVXTexturePackerReleaseTexture(p.get(), c.get(), a.get());
}

TEST(EngineGLPackers, MeshPackerSharesHeapsAndGivesBlocksBack) {
    OffscreenGL gl(4, 4);
    ASSERT_TRUE(gl.ready()) << gl.failure();
    Ref<TVXRendererContext> c = TVXRendererContextCreateWithGLContext(gl.context());
    Ref<TVXMeshPacker> packer = TVXMeshPackerCreate(64, 32);
    std::vector<float> first = {1, 2, 3}, second = {4, 5, 6, 7};
    // Wraps the floats as a one-component source: the data length is the count times 4 bytes.
    auto sourceOf = [](const std::vector<float>& v) {
        return VXTVX_MeshSourceCreate(
            RfDataCreate(nullptr, reinterpret_cast<const uint8_t*>(v.data()), RfIndex(v.size() * 4)).get(), 0,
            int64_t(v.size()), 1, kRfNumberFloat32Type);
    };
    Ref<TVXMeshSource> s1 = sourceOf(first), s2 = sourceOf(second);
    Ref<TVXBufferObject> b1 = TVXMeshPackerAllocMeshSource(packer.get(), c.get(), s1.get());
    Ref<TVXBufferObject> b2 = TVXMeshPackerAllocMeshSource(packer.get(), c.get(), s2.get());
    ASSERT_TRUE(b1 && b2);
    EXPECT_EQ(TVXBufferObjectGetBufferID(b1.get()), TVXBufferObjectGetBufferID(b2.get()));
    // The second source follows the first directly, at 3 floats × 4 bytes = 12, so one read of 7
    // floats returns both.
    EXPECT_EQ(TVXBufferObjectGetOffset(b2.get()), 12u);
    float back[7] = {};
    glBindBuffer(GL_ARRAY_BUFFER, TVXBufferObjectGetBufferID(b1.get()));
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, sizeof back, back);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    EXPECT_EQ(std::vector<float>(back, back + 7), (std::vector<float>{1, 2, 3, 4, 5, 6, 7}));
    // Deleting a packed buffer leaves the shared heap alone; freeing gives its block back.
    GLuint heap = TVXBufferObjectGetBufferID(b1.get());
    // Deleting through the context must spare the GL buffer, as `b2` still has its data there. The
    // block is given back by the packer's free call below, which also clears `memoryBlock`.
    TVXRendererContextDeleteBufferObject(c.get(), b1.get());
    EXPECT_TRUE(glIsBuffer(heap));
    TVXMeshPackerFreeVertexArray(packer.get(), c.get(), b1.get());
    EXPECT_EQ(b1->memoryBlock, nullptr);
    Ref<TVXMeshSource> s3 = sourceOf(first);
    // Needs 12 bytes, just what `b1` gave back, so it lands at offset 0 in front of `b2`.
    Ref<TVXBufferObject> b3 = TVXMeshPackerAllocMeshSource(packer.get(), c.get(), s3.get());
    EXPECT_EQ(TVXBufferObjectGetOffset(b3.get()), 0u) << "the freed block is used again";
    // 17 floats are 68 bytes, more than either size the packer was created with, so the allocation
    // returns null.
    Ref<TVXMeshSource> tooBig = sourceOf(std::vector<float>(17, 0));
    EXPECT_EQ(TVXMeshPackerAllocMeshSource(packer.get(), c.get(), tooBig.get()), nullptr);
}
