// Frame pacing of a playback view at 60 Hz: a view in a window plays a composition that depends on
// time, on the shared timers of the main run loop, for two seconds per repetition (after half a
// second in which the window is shown); the spread of the intervals between frames around 1/60 s is
// reported (99th percentile of |interval - 1/60 s|, in milliseconds). Under an X server (DISPLAY, or an Xvfb the
// program starts itself) the window is a real X window; without one the view plays headless on the same timers.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/BenchTimes.h"

#include "graph/GFNode.h"
#include "platform/Ks/core/KsClock.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsWindow.h"
#include "render/VXRenderingPatch.h"
#include "runtime/VXPatch.h"
#include "runtime/VXPatchRegistry.h"
#include "views/VXView.h"

extern char** environ;

namespace {

// A consumer whose output depends on time: it asks for a frame at every tick and notes when each
// one ran.
class PacingProbe : public VXRenderingPatch {
    VX_PATCH_CLASS(PacingProbe, VXRenderingPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeConsumer);
        c.timeMode(kVXTimeModeTimebase);
    }
    bool execute(VXContext*, double, const KsDictionary&) override {
        times.push_back(KsClock::hostTime());
        return true;
    }
    std::vector<double> times;
};

pid_t gServer = -1;

// An Xvfb of our own when there is no display and one can start.
void ensureDisplay() {
    const char* display = std::getenv("DISPLAY");
    if (display && *display) return;
    int fds[2];
    if (pipe(fds) != 0) return;
    std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb",         "-displayfd", fd.c_str(), "-screen", "0",
                          "1280x1024x24", "-nolisten",  "tcp",      nullptr};
    if (posix_spawnp(&gServer, "Xvfb", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) gServer = -1;
    close(fds[1]);
    std::string number;
    char c;
    while (gServer > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) setenv("DISPLAY", (":" + number).c_str(), 1);
}

double percentile99(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(std::ceil(0.99 * double(values.size()))) - 1)];
}

double gLastP99 = -1;

void BM_ViewPacing60Hz(benchmark::State& state) {
    KsApplication* app = KsApplication::shared();
    Ref<KsWindow> window = KsWindow::make(DyRectMake(100, 100, 320, 240), KsTitledWindowMask);
    window->setTitle("vexilo view pacing");
    Ref<VXView> view = VXView::make(DyRectMake(0, 0, 320, 240));
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    Ref<PacingProbe> probe = GFNode::make<PacingProbe>();
    if (!root->addSubpatch(probe.get())) return state.SkipWithError("the probe patch cannot be added");
    view->setPatch(root.get());
    window->contentView()->addSubview(view.get());
    window->makeKeyAndOrderFront();
    if (!view->startRendering()) return state.SkipWithError("the view cannot start rendering");
    auto runFor = [&](double seconds) {
        double until = KsClock::absoluteTime() + seconds;
        while (KsClock::absoluteTime() < until) {
            if (Ref<KsEvent> e = app->nextEventMatchingMask(
                    KsAnyEventMask, std::min(until, KsClock::absoluteTime() + 0.1), KsDefaultRunLoopMode, true))
                app->sendEvent(e.get());
        }
    };
    // The window's first exposure draws frames of its own: pacing is measured once it is shown.
    runFor(0.5);
    std::vector<double> jitter;
    for (auto _ : state) {
        probe->times.clear();
        runFor(2.0);
        for (size_t i = 1; i < probe->times.size(); ++i)
            jitter.push_back(std::abs(probe->times[i] - probe->times[i - 1] - 1.0 / 60) * 1000);
    }
    view->stopRendering();
    window->close();
    gLastP99 = percentile99(jitter);
    state.counters["p99_jitter_ms"] = gLastP99;
    state.counters["frames"] = double(jitter.size());
}

}  // namespace

VX_REGISTER_PATCH_CLASS(PacingProbe)

BENCHMARK(BM_ViewPacing60Hz)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
    ensureDisplay();
    const char* display = std::getenv("DISPLAY");
    if (display && *display) setenv("VEXILO_UI_BACKEND", "x11", 0);
    benchInitialize(&argc, argv);
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nframe pacing at 60 Hz (%s): 99th percentile of |interval - 1/60 s| = %.3f ms (goal < 1)\n",
                KsApplication::shared()->backendName().c_str(), gLastP99);
    benchmark::Shutdown();
    KsApplication::setShared(nullptr);
    if (gServer > 0) {
        kill(gServer, SIGTERM);
        waitpid(gServer, nullptr, 0);
    }
    return 0;
}
