// One drag step of the timeline canvas on a curve of 10,000 keyframes: the selected keyframe is
// offset through the patch (which copies the curve list for the saved edit) while the patch caches
// its keyframes for the drag, as the gesture does. The goal is under 2 ms per step.
#include <benchmark/benchmark.h>

#include "editor/VXTimeLineEditorView.h"
#include "editor/model/VXTimeLine.h"
#include "platform/KsApp/KsApplication.h"

static void BM_TimeLineDragStep(benchmark::State& state) {
    KsApplication::setShared(makeRef<KsApplication>("headless"));
    Ref<VXTimeLineEditorView> editor = makeRef<VXTimeLineEditorView>(DyRect{{0, 0}, {600, 400}});
    Ref<VXTimeLine> patch = GFNode::make<VXTimeLine>();
    VXKeyFrameList* curve = patch->timeLine(0);
    for (int i = 2; i < 10000; ++i) curve->addKeyFrameAtTime(i * 0.01 + 1, (i % 7) * 0.1, false);
    editor->setPatch(patch.get());
    VXTimeLineView* view = editor->timeLineView();
    const int64_t middle = 5000;
    patch->setSelectedForKeyFrame(true, middle, 0, false);
    patch->cacheKeyFrames();
    double dt = 0.001;
    int64_t index = middle;
    for (auto _ : state) {
        index = view->_offsetSelectedKeyFramesByOffset(DyPoint{dt, 0.01}, index, 0);
        dt = -dt;
        benchmark::DoNotOptimize(index);
    }
    patch->purgeKeyFrameCaches();
    editor->setPatch(nullptr);
    KsApplication::setShared(nullptr);
}
BENCHMARK(BM_TimeLineDragStep)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
