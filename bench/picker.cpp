// The composition picker's cost to the main thread: a picker view in a window shows nine live
// previews of a composition that depends on time (each drawing on its own thread at the settings'
// 30 frames per second), and the window is redrawn on the main run loop's timers for two seconds
// per repetition. Reported: CPU time of the main thread per second of wall time, and the frames
// the previews drew per second. Headless toolkit: the window's backing store is drawn, not shown.
#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/support/BenchTimes.h"

#include "graph/GFNode.h"
#include "platform/Ks/core/KsClock.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsWindow.h"
#include "platform/ZGL/ZGL.h"
#include "render/VXRenderingPatch.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXCompositionRepository.h"
#include "runtime/VXPatch.h"
#include "runtime/VXPatchRegistry.h"
#include "views/VXCompositionPickerView.h"

namespace {

std::atomic<uint64_t> gFrames{0};

// A consumer on the composition's time that clears its preview to a grey that follows the time.
class PickerBenchPreview : public VXRenderingPatch {
    VX_PATCH_CLASS(PickerBenchPreview, VXRenderingPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeConsumer);
        c.timeMode(kVXTimeModeTimebase);
    }
    bool execute(VXContext*, double time, const KsDictionary&) override {
        const auto grey = static_cast<GLfloat>(time - static_cast<long>(time));
        glClearColor(grey, grey, grey, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        gFrames.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
};

double threadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double gMainMsPerSecond = -1, gPreviewFps = -1;

void BM_PickerNineLivePreviews(benchmark::State& state) {
    VXPatchRegistry::patchManager()->registerNodeWithClass(PickerBenchPreview::staticClass());
    const std::string dir = std::filesystem::temp_directory_path().string() + "/vexilo-bench-picker";
    std::filesystem::remove_all(dir);
    for (const char* d : {"/user", "/local", "/system"}) std::filesystem::create_directories(dir + d + "/Compositions");
    setenv("VEXILO_LIBRARY_DOMAINS", (dir + "/user:" + dir + "/local:" + dir + "/system").c_str(), 1);
    for (int i = 0; i < 9; ++i) {
        Ref<VXPatch> root = GFNode::make<VXPatch>();
        if (!root->addSubpatch(GFNode::make<PickerBenchPreview>().get()))
            return state.SkipWithError("the preview patch cannot be added");
        std::optional<KsDictionary> composition = VXPatchToComposition(root.get());
        if (!composition) return state.SkipWithError("the composition cannot be made");
        composition->set("name", "p" + std::to_string(i));
        composition->set("protocols", KsArray{VXCompositionProtocolGraphicAnimation});
        VXCompositionToFile(&*composition, dir + "/user/Compositions/p" + std::to_string(i) + ".vxc");
    }
    Ref<VXCompositionRepository> repository =
        VXCompositionRepository::makeForTesting(KsDictionary{{"noAutoUpdate", true}});

    KsApplication* app = KsApplication::shared();
    Ref<KsWindow> window = KsWindow::make(DyRectMake(100, 100, 400, 320), KsTitledWindowMask);
    Ref<VXCompositionPickerView> view = VXCompositionPickerView::make(DyRectMake(0, 0, 400, 320));
    view->controller()->setCompositionRepository(repository.get());
    view->setCompositionsFromRepositoryWithProtocol(std::string(VXCompositionProtocolGraphicAnimation));
    window->setContentView(view.get());
    window->orderFront();
    view->startAnimation();
    if (view->controller()->cellsCount() != 9) return state.SkipWithError("the picker shows no nine previews");
    auto runFor = [&](double seconds) {
        const double until = KsClock::absoluteTime() + seconds;
        while (KsClock::absoluteTime() < until) {
            if (Ref<KsEvent> e = app->nextEventMatchingMask(
                    KsAnyEventMask, std::min(until, KsClock::absoluteTime() + 0.005), KsDefaultRunLoopMode, true))
                app->sendEvent(e.get());
            window->displayIfNeeded();
        }
    };
    // The previews set up their contexts and threads first.
    runFor(0.5);
    double cpu = 0, wall = 0;
    uint64_t frames = 0;
    for (auto _ : state) {
        const double c0 = threadSeconds(), w0 = KsClock::hostTime();
        const uint64_t f0 = gFrames.load();
        runFor(2.0);
        cpu += threadSeconds() - c0;
        wall += KsClock::hostTime() - w0;
        frames += gFrames.load() - f0;
    }
    view->stopAnimation();
    window->close();
    std::filesystem::remove_all(dir);
    gMainMsPerSecond = wall > 0 ? cpu / wall * 1000 : -1;
    gPreviewFps = wall > 0 ? double(frames) / wall : -1;
    state.counters["main_ms_per_s"] = gMainMsPerSecond;
    state.counters["preview_frames_per_s"] = gPreviewFps;
}

}  // namespace

VX_REGISTER_PATCH_CLASS(PickerBenchPreview)

BENCHMARK(BM_PickerNineLivePreviews)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
    setenv("GALLIUM_DRIVER", "llvmpipe", 0);
    KsApplication::setShared(makeRef<KsApplication>("headless"));
    benchInitialize(&argc, argv);
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf(
        "\npicker with nine live previews at 30 fps: main thread %.1f ms of CPU per second; previews drew "
        "%.1f frames per second in all (goal 270)\n",
        gMainMsPerSecond, gPreviewFps);
    benchmark::Shutdown();
    KsApplication::setShared(nullptr);
    return 0;
}
