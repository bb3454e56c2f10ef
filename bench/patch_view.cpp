// The node image key of the patch view: building the ten digests of 1,000 patch nodes (goal below
// 1 ms for all of them), and looking node images up in a drawing cache holding 5,000 of them, for
// a key that is there and for one that is not.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "editor/VXPatchActor.h"
#include "editor/VXPatchView.h"
#include "image/VXCache.h"
#include "platform/Dy/DyContext.h"
#include "runtime/VXScalarPorts.h"

namespace {

// Builds a set of small patches, each with two inputs, one output and a name of its own, and
// derives image keys from them through the shared VXPatchActor. One benchmark times the key
// building; the other two search a cache filled once with such keys. The patches list holds plain
// pointers and relies on root to keep the patches alive, so a Nodes object must outlive any use of
// them. Keys are built inside drawWithContext, with the small bitmap context as the drawing
// target.
struct Nodes {
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    std::vector<VXPatch*> patches;
    Ref<DyContext> context = DyBitmapContextCreate(nullptr, 16, 16, 8, 0, DyColorSpaceCreateDeviceRGB().get(),
                                                   kDyImageAlphaPremultipliedFirst | kDyBitmapByteOrder32Little);

    explicit Nodes(size_t count) {
        for (size_t i = 0; i < count; ++i) {
            Ref<VXPatch> p = GFNode::make<VXPatch>();
            p->createInputWithPortClass(VXNumberPort::staticClass(), std::string("inputValue"), std::nullopt);
            p->createInputWithPortClass(VXNumberPort::staticClass(), std::string("inputScale"), std::nullopt);
            p->createOutputWithPortClass(VXNumberPort::staticClass(), std::string("outputValue"), std::nullopt);
            p->userInfo().set("name", KsValue("Patch " + std::to_string(i)));
            root->addSubpatch(p.get());
            patches.push_back(p.get());
        }
    }
};

void BM_NodeImageKeyFor1000Nodes(benchmark::State& state) {
    Nodes nodes(1000);
    auto* actor = GFNodeActor::sharedActor<VXPatchActor>();
    const DyRect bounds = DyRectMake(0, 0, 120, 60);
    KsView::drawWithContext(nodes.context.get(), [&] {
        // The loop runs inside the callback, so installing the context is not part of an
        // iteration.
        for (auto _ : state)
            for (VXPatch* p : nodes.patches) {
                size_t count = 0;
                benchmark::DoNotOptimize(actor->nodeMD5List(p, bounds, nullptr, 1.0, &count));
            }
    });
    // The factor must match the node count above. One iteration covers all the nodes, so the 1 ms
    // goal reads as 1,000 microseconds.
    state.SetItemsProcessed(int64_t(state.iterations()) * 1000);
}
BENCHMARK(BM_NodeImageKeyFor1000Nodes)->Unit(benchmark::kMicrosecond);

// A cache of 5,000 node images (small stand-in objects, sized as the images would be) under keys
// made like those of the view.
struct FilledCache {
    Ref<VXCache> cache = VXCache::makeWithMaximumSize(67108864.0, 0, nullptr);
    std::vector<std::vector<VXMD5>> keys;
    FilledCache() {
        // The nodes live only as long as this constructor. What stays is the cache and the copied
        // keys, which are all the lookups need.
        Nodes nodes(5000);
        auto* actor = GFNodeActor::sharedActor<VXPatchActor>();
        KsView::drawWithContext(nodes.context.get(), [&] {
            for (VXPatch* p : nodes.patches) {
                size_t count = 0;
                const VXMD5* list = actor->nodeMD5List(p, DyRectMake(0, 0, 120, 60), nullptr, 1.0, &count);
                // The digests are copied out of the returned list at once. When keys grows, the
                // inner vectors move but their buffers stay put, so pointers to earlier digests
                // remain valid.
                keys.emplace_back(list, list + count);
                Ref<KsObject> image = makeRef<KsObject>();
                cache->addResource(image.get(), 4 * 124 * 64, 1, keys.back().data(), count);
            }
        });
    }
};

FilledCache& filledCache() {
    // Built on the first call and then shared by the hit and miss benchmarks. Both call it before
    // their loop, so filling is not timed.
    static FilledCache cache;
    return cache;
}

void BM_NodeImageLookupAt5000Entries(benchmark::State& state) {
    FilledCache& f = filledCache();
    size_t i = 0;
    for (auto _ : state) {
        // Walks through all keys in turn and wraps around, so lookups are spread over the entries
        // instead of repeating one: with 5,000 keys, i = 5000 is back at the first.
        const std::vector<VXMD5>& key = f.keys[i++ % f.keys.size()];
        Ref<VXCache> match = f.cache->subcacheMatchingMd5List(key.data(), nullptr, key.size());
        benchmark::DoNotOptimize(match ? match->copyAnyResource() : nullptr);
    }
}
BENCHMARK(BM_NodeImageLookupAt5000Entries)->Unit(benchmark::kMicrosecond);

void BM_NodeImageMissAt5000Entries(benchmark::State& state) {
    FilledCache& f = filledCache();
    std::vector<VXMD5> key = f.keys.front();
    // Changes a copy, leaving the stored key intact. Only the second digest differs, so the search
    // cannot be settled by the first digest alone.
    key[1] = VXMD5WithString("a zoom no image was made at");
    for (auto _ : state) {
        Ref<VXCache> match = f.cache->subcacheMatchingMd5List(key.data(), nullptr, key.size());
        benchmark::DoNotOptimize(match ? match->copyAnyResource() : nullptr);
    }
}
BENCHMARK(BM_NodeImageMissAt5000Entries)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
