// The heap of patches and ports: blocks on 64-byte boundaries that never overlap, from any
// thread, and patches and ports whose per-frame fields begin a cache line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "RuntimeTestSupport.h"
#include "patches/values/math/VXMath.h"
#include "runtime/VXObjectHeap.h"

namespace {

struct Block {
    unsigned char* bytes;
    size_t size;
    unsigned char mark;
};

// Fills each block with its mark, then checks that no block overlaps another and every block
// still holds its own mark.
void checkBlocks(std::vector<Block>& blocks) {
    for (const Block& b : blocks) std::memset(b.bytes, b.mark, b.size);
    std::vector<std::pair<uintptr_t, uintptr_t>> spans;
    for (const Block& b : blocks) {
        const auto begin = reinterpret_cast<uintptr_t>(b.bytes);
        EXPECT_EQ(begin % 64, 0u) << "block of " << b.size << " bytes";
        spans.emplace_back(begin, begin + b.size);
    }
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); ++i) ASSERT_LE(spans[i - 1].second, spans[i].first) << "blocks overlap";
    for (const Block& b : blocks)
        for (size_t k = 0; k < b.size; ++k) ASSERT_EQ(b.bytes[k], b.mark) << "block of " << b.size << " at " << k;
}

TEST(ObjectHeap, BlocksOfEverySizeAreAlignedAndApart) {
    // Within one line, on the boundaries of lines, the sizes of ports and patches, the largest
    // block of the heap's own and past it.
    const size_t sizes[] = {1, 8, 63, 64, 65, 128, 320, 704, 1984, 4095, 4096, 4097, 65536};
    std::vector<Block> blocks;
    unsigned char mark = 1;
    for (int round = 0; round < 3; ++round) {
        for (size_t size : sizes)
            for (int i = 0; i < 50; ++i)
                blocks.push_back({static_cast<unsigned char*>(VXObjectHeapAllocate(size)), size, mark++});
        checkBlocks(blocks);
        // Every other block goes back and the next round takes blocks again, freed ones among them.
        std::vector<Block> kept;
        for (size_t i = 0; i < blocks.size(); ++i) {
            if (i % 2)
                VXObjectHeapFree(blocks[i].bytes, blocks[i].size);
            else
                kept.push_back(blocks[i]);
        }
        blocks = std::move(kept);
    }
    checkBlocks(blocks);
    for (const Block& b : blocks) VXObjectHeapFree(b.bytes, b.size);
    VXObjectHeapFree(nullptr, 64);
}

TEST(ObjectHeap, ThreadsTakeAndGiveBackBlocksAtOnce) {
    constexpr int kThreads = 4;
    std::vector<std::thread> threads;
    std::vector<std::vector<Block>> kept(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &kept] {
            std::vector<Block> live;
            for (int i = 0; i < 20000; ++i) {
                const size_t size = 64 * (1 + (i * 7 + t) % 12) - (i % 3);
                auto* bytes = static_cast<unsigned char*>(VXObjectHeapAllocate(size));
                const auto mark = static_cast<unsigned char>(t * 50 + i % 50 + 1);
                std::memset(bytes, mark, size);
                live.push_back({bytes, size, mark});
                if (i % 3 == 2) {
                    // Give back an older block after checking that nobody wrote over it.
                    Block old = live[live.size() / 2];
                    for (size_t k = 0; k < old.size; ++k) ASSERT_EQ(old.bytes[k], old.mark);
                    VXObjectHeapFree(old.bytes, old.size);
                    live.erase(live.begin() + static_cast<ptrdiff_t>(live.size() / 2));
                }
            }
            kept[t] = std::move(live);
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::vector<Block> all;
    for (auto& live : kept) all.insert(all.end(), live.begin(), live.end());
    checkBlocks(all);
    for (const Block& b : all) VXObjectHeapFree(b.bytes, b.size);
}

TEST(ObjectHeap, PatchesAndPortsBeginTheirFrameFieldsOnACacheLine) {
    Ref<VXMath> math = GFNode::make<VXMath>();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(math->_frameState()) % 64, 0u);
    // What a frame writes of the execution record lies in the first of those lines; the others,
    // the third shared with the class's fields, are only read.
    const auto* frame = static_cast<const char*>(math->_frameState());
    const VXPatchExecutionInfo* record = math->_executionInfo();
    for (const void* written :
         {static_cast<const void*>(&record->lastExecutionTime), static_cast<const void*>(&record->lastExecutionFrame),
          static_cast<const void*>(&record->nextExecutionTime), static_cast<const void*>(&record->inputsChanged),
          static_cast<const void*>(&record->directInputChanged)})
        EXPECT_LT(static_cast<const char*>(written) - frame, 64);
    EXPECT_GE(reinterpret_cast<const char*>(&record->activationTime) - frame, 64);
    math->setNumberOfOperations(3);
    std::vector<VXPort*> ports{math->inputValue, math->outputValue};
    for (size_t step = 1; step <= 3; ++step) {
        ports.push_back(math->operationPort(step));
        ports.push_back(math->operandPort(step));
    }
    for (VXPort* port : ports) {
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(port->_frameState()) % 64, 0u) << port->key().value_or("");
    }
}

}  // namespace
