// Changes made through the object layer: setters on 10,000 nodes, each posting a command that a
// flush applies to its engine node, from one thread and from four posting threads at once, against
// a mutex-guarded vector of (function, object, value) records applied the same way. Prints
// commands per second; near a mutex and a call per command is good (about 10-20 M/s uncontended).
#include <benchmark/benchmark.h>

#include "bench/support/BenchTimes.h"

#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Sys/SysLog.h"
#include "scene/VXKMV_Node.h"
#include "scene/VXKMV_Scene.h"
#include "scene/VXKMV_Transaction.h"

namespace {

// Times rounds of opacity changes on 10,000 objects, posted first and then applied by a flush. One
// side uses node setters and VXKMV_Transaction::flush; the other posts records to a mutex-guarded
// vector that changes plain structs. In the threaded versions the posters are joined before the
// benchmark's own thread flushes, so posting and applying never overlap. main turns the median
// times into commands per second and ratios.
constexpr size_t kNodes = 10000;
constexpr size_t kThreads = 4;

std::vector<Ref<VXKMV_Node>>& nodes() {
    // The vector is never deleted, so the nodes live until the process ends and no node destructor
    // runs during static teardown.
    static std::vector<Ref<VXKMV_Node>>* made = [] {
        auto* list = new std::vector<Ref<VXKMV_Node>>;
        for (size_t i = 0; i < kNodes; ++i) list->push_back(VXKMV_Node::node());
        return list;
    }();
    return *made;
}

// Covers begin up to but not including end, so neighbouring ranges share no node. The threaded
// benchmark runs it on several threads at once.
void postRange(size_t begin, size_t end, double value) {
    std::vector<Ref<VXKMV_Node>>& all = nodes();
    for (size_t i = begin; i < end; ++i) all[i]->setOpacity(value);
}

// Each round changes every node, so that no setter is skipped as unchanged.
double roundValue(int64_t round) { return round % 2 ? 0.25 : 0.75; }

void BM_Ours_OneThread(benchmark::State& state) {
    // Called for its effect alone: the nodes are made here, before timing starts.
    nodes();
    int64_t round = 0;
    for (auto _ : state) {
        postRange(0, kNodes, roundValue(round++));
        VXKMV_Transaction::flush();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kNodes));
}

// The same nodes in a scene: each command's key path is resolved on its engine node and any
// transition on that value is looked for, under the scene's lock.
void BM_Ours_OneThreadInAScene(benchmark::State& state) {
    // The library may call a benchmark function several times while it settles the iteration
    // count; the static keeps one scene for all of them. The flush inside it applies the set-up's
    // commands before any are timed.
    static Ref<VXKMV_Scene> scene = [] {
        Ref<VXKMV_Scene> s = VXKMV_Scene::scene();
        Ref<VXKMV_Node> root = s->rootNode();
        for (size_t i = 0; i < kNodes; ++i) root->addChildNode(VXKMV_Node::node().get());
        VXKMV_Transaction::flush();
        return s;
    }();
    // Holding the list keeps the call to childNodes out of the timed loop.
    const std::vector<Ref<VXKMV_Node>> children = scene->rootNode()->childNodes();
    int64_t round = 0;
    for (auto _ : state) {
        const double value = roundValue(round++);
        for (const Ref<VXKMV_Node>& n : children) n->setOpacity(value);
        VXKMV_Transaction::flush();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kNodes));
}

void BM_Ours_FourThreads(benchmark::State& state) {
    nodes();
    int64_t round = 0;
    for (auto _ : state) {
        const double value = roundValue(round++);
        std::vector<std::thread> posters;
        // Thread t takes t * 10000 / 4 up to (t + 1) * 10000 / 4: 0-2500, 2500-5000 and so on.
        // Multiplying before dividing makes the last range end exactly at kNodes for any thread
        // count.
        for (size_t t = 0; t < kThreads; ++t)
            posters.emplace_back(postRange, t * kNodes / kThreads, (t + 1) * kNodes / kThreads, value);
        // The flush below must see the whole round, and destroying a thread that is still joinable
        // would end the program. Starting and joining the threads counts in the time, here and for
        // the peer alike.
        for (std::thread& p : posters) p.join();
        VXKMV_Transaction::flush();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kNodes));
}

// ---- The peer ----

struct Target {
    float opacity = 1;
};
// One posted change. The target is a bare pointer, so the object has to stay in place until the
// flush; the vector from targets() is never resized.
struct Record {
    void (*apply)(Target*, float);
    Target* target;
    float value;
};
void applyOpacity(Target* t, float v) { t->opacity = v; }

struct GuardedQueue {
    std::mutex lock;
    std::vector<Record> records;
    void post(const Record& r) {
        std::lock_guard<std::mutex> hold(lock);
        records.push_back(r);
    }
    // Takes the whole batch under the lock and applies it after letting go, so a poster waits only
    // for the swap and not for the calls. The storage leaves with the batch, so the queue grows
    // anew in the next round.
    void flush() {
        std::vector<Record> work;
        {
            std::lock_guard<std::mutex> hold(lock);
            work.swap(records);
        }
        for (const Record& r : work) r.apply(r.target, r.value);
    }
};

std::vector<Target>& targets() {
    static std::vector<Target>* made = new std::vector<Target>(kNodes);
    return *made;
}

void postPeerRange(GuardedQueue* q, size_t begin, size_t end, float value) {
    // The opacity is read without the lock. That relies on each thread having its own range and on
    // no flush running meanwhile. Comparing floats exactly works because 0.25 and 0.75 are both
    // exact in a float.
    std::vector<Target>& all = targets();
    for (size_t i = begin; i < end; ++i)
        if (all[i].opacity != value) q->post({applyOpacity, &all[i], value});
}

void BM_Peer_OneThread(benchmark::State& state) {
    GuardedQueue q;
    int64_t round = 0;
    for (auto _ : state) {
        postPeerRange(&q, 0, kNodes, float(roundValue(round++)));
        q.flush();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kNodes));
}

void BM_Peer_FourThreads(benchmark::State& state) {
    GuardedQueue q;
    int64_t round = 0;
    for (auto _ : state) {
        const float value = float(roundValue(round++));
        std::vector<std::thread> posters;
        for (size_t t = 0; t < kThreads; ++t)
            posters.emplace_back(postPeerRange, &q, t * kNodes / kThreads, (t + 1) * kNodes / kThreads, value);
        for (std::thread& p : posters) p.join();
        q.flush();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kNodes));
}

}  // namespace

BENCHMARK(BM_Ours_OneThread)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Peer_OneThread)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_OneThreadInAScene)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_FourThreads)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Peer_FourThreads)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    SysLogSetCaptureForTesting([](KsLogLevel, const std::string&) {});
    benchInitialize(&argc, argv, 5);
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const struct {
        const char* label;
        const char* name;
    } cases[] = {{"object layer, 1 posting thread", "BM_Ours_OneThread"},
                 {"guarded vector, 1 posting thread", "BM_Peer_OneThread"},
                 {"object layer, 1 thread, nodes in a scene", "BM_Ours_OneThreadInAScene"},
                 {"object layer, 4 posting threads", "BM_Ours_FourThreads"},
                 {"guarded vector, 4 posting threads", "BM_Peer_FourThreads"}};
    std::printf("\ncommands posted and applied per second (%zu nodes a round)\n", kNodes);
    for (const auto& c : cases) {
        // The name must match the registered function's name. The sum below takes the median as
        // milliseconds, the unit the benchmarks are registered with: a median of 2 ms gives 10000
        // / 0.002 / 1e6 = 5 M/s.
        const BenchSpread s = reporter.spread(c.name);
        if (s.valid()) std::printf("  %-42s %.2f M/s\n", c.label, double(kNodes) / (s.median * 1e-3) / 1e6);
    }
    std::printf("our time / the guarded vector's\n");
    reporter.printRatio("one thread", "BM_Ours_OneThread", "BM_Peer_OneThread");
    reporter.printRatio("four threads", "BM_Ours_FourThreads", "BM_Peer_FourThreads");
    benchmark::Shutdown();
    return 0;
}
