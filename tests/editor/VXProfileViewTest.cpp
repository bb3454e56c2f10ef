// The strip chart and its feeders: a root patch rendered off screen on llvmpipe, the image
// manager's counters and age statistics sampled by the shared timers on the test clock; charts
// compared in pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "editor/VXImageManagerAgeProfileView.h"
#include "editor/VXImageManagerProfileView.h"
#include "editor/VXPatchProfileView.h"
#include "graph/VXDebugSwitches.h"
#include "image/VXImageManager.h"
#include "platform/Ks/core/KsClock.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/runloop/KsDispatchQueue.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsEvent.h"
#include "render/VXRenderer.h"
#include "render/VXZGLContext.h"
#include "runtime/VXPatch.h"
#include "tests/support/GLTestSupport.h"
#include "tests/support/GoldenImage.h"
#include "tests/support/LogCapture.h"

namespace vx_profile_view_test {

// A view drawn alone into a bitmap; pixels read from the top left.
struct Drawn {
    // Draws the view's whole bounds at one pixel a point, four bytes a pixel. The bitmap is a
    // picture of this moment: a view that changes afterwards has to be drawn again.
    explicit Drawn(KsView* view) {
        DySize s = view->frame().size;
        w = size_t(s.width);
        h = size_t(s.height);
        c = DyBitmapContextCreate(nullptr, w, h, 8, w * 4, DyColorSpaceCreateDeviceRGB().get(),
                                  kDyImageAlphaPremultipliedLast);
        view->drawRectInContext(view->bounds(), c.get());
    }
    // Four bytes in the order red, green, blue, alpha. There is no bounds check, so x and y must
    // stay below w and h.
    const uint8_t* at(size_t x, size_t y) const {
        return static_cast<const uint8_t*>(DyBitmapContextGetData(c.get())) + (y * w + x) * 4;
    }
    bool isWhite(size_t x, size_t y) const { return at(x, y)[0] == 255 && at(x, y)[1] == 255 && at(x, y)[2] == 255; }
    // Whether some pixel of the column between two rows is mostly red.
    bool redInColumn(size_t x, size_t fromRow, size_t toRow) const {
        for (size_t y = fromRow; y <= toRow; ++y)
            if (at(x, y)[0] > 200 && at(x, y)[1] < 100 && at(x, y)[2] < 100) return true;
        return false;
    }
    bool allWhite() const {
        for (size_t y = 0; y < h; ++y)
            for (size_t x = 0; x < w; ++x)
                if (!isWhite(x, y)) return false;
        return true;
    }
    size_t w, h;
    Ref<DyContext> c;
};

// Fixture for the charts. The main queue is drained while the application still exists, so that a
// sample delivered late by one test does not turn up in the next.
class Profiles : public ::testing::Test {
protected:
    void SetUp() override { KsApplication::setShared(makeRef<KsApplication>("headless")); }
    void TearDown() override {
        KsDispatchQueue::drainMainForTesting();
        KsApplication::setShared(nullptr);
    }
};

TEST_F(Profiles, TheRingKeepsTheLast1024SamplesAndTheirExtremes) {
    auto chart = VXProfileView::make(DyRect{{0, 0}, {300, 100}});
    chart->setSampleSize(2);
    chart->setColor(KsRGBA{1, 0, 0, 1}, 0);
    // Six samples more than the ring holds: the first six are overwritten, the start moves to 1030
    // - 1024 = 6, and sample 0 is then the one with the value 6.
    for (int i = 0; i < 1030; ++i) {
        // Channel 1 mirrors channel 0, so that its newest sample is a minimum where the other's is
        // a maximum.
        double v[2] = {double(i), -double(i)};
        chart->addSample(v);
    }
    EXPECT_EQ(chart->bufferLength(), 1024u);
    EXPECT_EQ(chart->bufferStart(), 6u);
    EXPECT_EQ(chart->sampleAt(0, 0), 6) << "the oldest kept";
    EXPECT_EQ(chart->sampleAt(1023, 0), 1029);
    EXPECT_EQ(chart->maximumForIndex(0), 1029);
    EXPECT_EQ(chart->minimumForIndex(1), -1029);
    // Double-clicking clears.
    chart->mouseDown(KsEvent::makeMouse(KsLeftMouseDown, DyPoint{10, 10}, 0, 2).get());
    EXPECT_EQ(chart->bufferLength(), 0u);
    // Without samples there is no range, and so no scale.
    EXPECT_FALSE(chart->verticalScale());
}

TEST_F(Profiles, TheVerticalScaleFollowsTheUnitsAndTheActiveChannels) {
    struct Case {
        double units, low, high, offset, span;
    };
    // The scale starts at the multiple of the unit at or below the lowest value and ends at the
    // next one above the highest: 130 to 270 in hundreds gives 100 to 300, a span of 200. A peak
    // right on a multiple still gets room above it, so 900 leads to 1000. Below zero it rounds
    // down too, -12 in tens to -20. With a unit of 0 the view finds its own steps.
    const Case cases[] = {
        {100, 130, 270, 100, 200},
        {100, 0, 900, 0, 1000},
        {0, 0.2, 3.7, 0, 5},
        {10, -12, 3, -20, 30},
    };
    for (const Case& c : cases) {
        auto chart = VXProfileView::make(DyRect{{0, 0}, {100, 100}});
        chart->setSampleSize(2);
        chart->setUnits(c.units);
        chart->setColor(KsRGBA{0, 0, 1, 1}, 0);
        chart->setColor(KsRGBA{0, 1, 0, 1}, 1);
        for (double v : {c.low, c.high}) {
            // Channel 1 is active while the samples are added, and its 1e6 would swamp the other.
            // Turning it off afterwards must be enough to leave it out, which works only if the
            // scale is found from the channels active when it is asked for.
            double values[2] = {v, 1e6};
            chart->addSample(values);
        }
        chart->setColor(std::nullopt, 1);  // an inactive channel does not count
        std::optional<VXProfileView::Scale> s = chart->verticalScale();
        ASSERT_TRUE(s) << c.low;
        EXPECT_DOUBLE_EQ(s->offset, c.offset) << c.low << ".." << c.high;
        EXPECT_DOUBLE_EQ(s->span, c.span) << c.low << ".." << c.high;
    }
}

TEST_F(Profiles, BadArgumentsRaise) {
    auto chart = VXProfileView::make(DyRect{{0, 0}, {100, 100}});
    // Three channels make 0 to 2 the valid indices, so 3 is the first one refused.
    chart->setSampleSize(3);
    EXPECT_THROW(chart->setUnits(-1), KsException);
    EXPECT_THROW(chart->setUnits(std::numeric_limits<double>::quiet_NaN()), KsException);
    EXPECT_THROW(chart->setColor(KsRGBA{}, 3), KsException);
    EXPECT_THROW(chart->nameForIndex(3), KsException);
    EXPECT_THROW(chart->addSample(nullptr), KsException);
    auto patchView = VXPatchProfileView::make(DyRect{{0, 0}, {100, 100}});
    double v[9] = {};
    // Views fed by a patch or an image manager take their samples from there: they refuse samples
    // passed in by hand, and the patch view also refuses another number of channels.
    EXPECT_THROW(patchView->addSample(v), KsException);
    EXPECT_THROW(patchView->setSampleSize(2), KsException);
    auto managerView = VXImageManagerProfileView::make(DyRect{{0, 0}, {100, 100}});
    // The array has 9 values and this view 25 channels, so the call has to raise before it reads
    // any.
    EXPECT_THROW(managerView->addSample(v), KsException);
    EXPECT_EQ(managerView->sampleSize(), 25u);
    EXPECT_EQ(patchView->sampleSize(), 9u);
    EXPECT_EQ(patchView->nameForIndex(4), std::optional<std::string>("Rendering (us)"));
    EXPECT_EQ(managerView->nameForIndex(24), std::optional<std::string>("Video Memory Available"));
}

TEST_F(Profiles, TheChartDrawsEachActiveChannelAcrossTheView) {
    auto chart = VXProfileView::make(DyRect{{0, 0}, {200, 100}});
    chart->setSampleSize(2);
    chart->setColor(KsRGBA{1, 0, 0, 1}, 0);
    // The ramp begins at i = 899 with 0 and ends at i = 1099 with 200; the samples before it are 0
    // and lie outside the view. If the uncoloured channel's 1e9 counted towards the scale, the
    // ramp would be pressed flat against the bottom.
    for (int i = 0; i < 1100; ++i) {
        // A ramp 0..199 over the last 201 samples; channel 1 has no colour and huge values.
        double v[2] = {double(std::max(0, i - 899)), 1e9};
        chart->addSample(v);
    }
    // 201 points are drawn (one per horizontal point), values 0..200: the scale spans 201.
    Drawn d(chart.get());
    // At x = 125 the value is 125: y = 62.2 from the bottom, row 38 from the top.
    EXPECT_TRUE(d.redInColumn(125, 35, 40));
    // Below the curve there is no red, so the chart is a line and not a filled area.
    EXPECT_FALSE(d.redInColumn(125, 45, 99));
    EXPECT_TRUE(d.isWhite(125, 75));
    // At x = 30 the ramp is only about 15 points high, near row 85, far below this pixel.
    EXPECT_TRUE(d.isWhite(30, 25));
    // With the channel cleared, nothing red remains.
    chart->setColor(std::nullopt, 0);
    Drawn cleared(chart.get());
    EXPECT_FALSE(cleared.redInColumn(125, 0, 99));
}

TEST_F(Profiles, APatchProfileSamplesEachRenderedFrameAndGivesBackTheFlags) {
    VX_ASSERT_GL_AVAILABLE();
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    Ref<VXRenderer> renderer = VXRenderer::makeOffScreenWithPixelFormat(nullptr, 16, 16, nullptr, root.get());
    ASSERT_TRUE(renderer);
    auto view = VXPatchProfileView::make(DyRect{{0, 0}, {200, 100}});
    view->setPatch(root.get());
    for (int frame = 0; frame < 3; ++frame) ASSERT_TRUE(renderer->renderAtTime(frame * 0.1, nullptr));
    // The statistics of a frame reach the view through the main queue, so without this the three
    // samples would not have arrived.
    KsDispatchQueue::drainMainForTesting();
    ASSERT_TRUE(root->isRendering());
    // While the view observes the patch, it keeps its profiling flags set on it.
    EXPECT_EQ(root->renderingFlags() & VXPatchProfileView::kProfilingFlags, VXPatchProfileView::kProfilingFlags);
    EXPECT_EQ(view->bufferLength(), 3u);
    EXPECT_GT(view->lastFrameID(), 0u);
    // Channel 1 holds the frame number and channel 4, below, the rendering time.
    EXPECT_LT(view->sampleAt(0, 1), view->sampleAt(2, 1)) << "frame numbers grow";
    EXPECT_DOUBLE_EQ(view->lastFrameTime(), 0.2);
    EXPECT_GE(view->sampleAt(2, 4), 0) << "render time in microseconds";
    // A malformed record is dropped.
    {
        vxtest::LogCapture log;
        // Eight bytes are too few for a record. It is logged and leaves the three samples as they
        // were.
        view->__addStats(KsBytes(8));
        EXPECT_EQ(view->bufferLength(), 3u);
        EXPECT_TRUE(log.containsText("dropped"));
    }
    // Letting go of the patch takes back the flags and empties the chart. The frame rendered next
    // shows that no further samples come in.
    view->setPatch(nullptr);
    EXPECT_EQ(root->renderingFlags() & VXPatchProfileView::kProfilingFlags, 0u);
    EXPECT_FALSE(VXPerformanceDebuggingShowDirtyRect());
    EXPECT_EQ(view->bufferLength(), 0u);
    ASSERT_TRUE(renderer->renderAtTime(1, nullptr));
    KsDispatchQueue::drainMainForTesting();
    EXPECT_EQ(view->bufferLength(), 0u) << "no longer observed";
    renderer = nullptr;
}

TEST_F(Profiles, TheImageManagerViewsSample30TimesASecondWhileTheManagerLives) {
    VX_ASSERT_GL_AVAILABLE();
    // Time stands still unless the test advances it, so the number of ticks is exact.
    KsTestClock clock;
    Ref<VXZGLContext> context = VXZGLContext::createUniqueContextWithOptions(nullptr);
    ASSERT_TRUE(context);
    Ref<VXImageManager> manager = VXImageManager::makeWithOpenGLContext(context.get(), nullptr);
    ASSERT_TRUE(manager->openGLContextForCurrentThread());
    auto counters = VXImageManagerProfileView::make(DyRect{{0, 0}, {200, 100}});
    auto ages = VXImageManagerAgeProfileView::make(DyRect{{0, 0}, {200, 100}});
    EXPECT_EQ(ages->nameCount(), 5u);
    ages->setSelectedCache("Texture Pool");
    EXPECT_EQ(ages->selectedIndex(), 2u);
    // An unknown name leaves the selection as it was.
    ages->setSelectedCache("no such cache");
    EXPECT_EQ(ages->selectedCache(), "Texture Pool");
    counters->setImageManager(manager.get());
    ages->setImageManager(manager.get());
    // One period and a little more, so that rounding cannot leave the timer just short of being
    // due. The run loop then has to run for the tick to happen.
    clock.advance(1.0 / 30 + 1e-6);
    KsRunLoop::current().runUntilIdle();
    EXPECT_EQ(counters->bufferLength(), 1u);
    EXPECT_GE(ages->binCount(), 10u);
    clock.advance(1.0 / 30 + 1e-6);
    KsRunLoop::current().runUntilIdle();
    EXPECT_EQ(counters->bufferLength(), 2u);

    // Once the manager is gone, the views stop and let the timers go.
    Ref<KsObject> keep = counters;
    // The views do not keep the manager alive: with this reference gone it goes away, and they
    // find out at a following tick.
    manager = nullptr;
    context = nullptr;
    // (A client that leaves during a tick may make its timer neighbour miss that tick.)
    for (int tick = 0; tick < 2; ++tick) {
        clock.advance(1.0 / 30 + 1e-6);
        KsRunLoop::current().runUntilIdle();
    }
    // The samples and bins go with the manager, so no old values stay on show.
    EXPECT_EQ(counters->bufferLength(), 0u);
    EXPECT_FALSE(counters->imageManager());
    EXPECT_EQ(ages->binCount(), 0u);
}

TEST_F(Profiles, TheAgeHistogramDrawsBarsTicksAndMarkers) {
    auto ages = VXImageManagerAgeProfileView::make(DyRect{{0, 0}, {270, 150}});
    // Ten bins of 0.01 s: 200 points of plot make 20 points a bin.
    auto record = [](uint64_t counted, uint64_t bins) {
        KsBytes r(64 + bins * 8);
        uint64_t w[8] = {64, counted, bins, 0, 0, 0, 0, 0};
        double reals[5] = {0.01, 0.05, 0.05, 0.02, 0.5};
        // The reals are copied bit by bit into words 3 to 7; assigning them would turn them into
        // integers.
        std::memcpy(w + 3, reals, sizeof reals);
        std::memcpy(r.data(), w, 64);
        for (uint64_t i = 0; i < bins; ++i) {
            // All items fall into bin 2, so its share is the whole and the other bars are empty.
            double v = i == 2 ? double(counted) : 0;
            std::memcpy(r.data() + 64 + i * 8, &v, 8);
        }
        return r;
    };
    ages->_addStatistics(record(4, 10));
    ASSERT_EQ(ages->binCount(), 10u);
    Drawn d(ages.get());
    // Bin 2 holds every item: a bar at x = 35 + 2 * 20 + 10 + 0.5, the whole plot height.
    const size_t bar = 85, mid = 60;
    EXPECT_FALSE(d.isWhite(bar, mid));
    // 20 pixels to the left is the middle of bin 1.
    EXPECT_TRUE(d.isWhite(bar - 20, mid)) << "an empty bin";
    // The maximum age marker at 0.05 s: x = 35.5 + 5 * 20, in red.
    EXPECT_TRUE(d.redInColumn(135, 40, 110));

    // Nothing counted: no bars, and no division by zero.
    ages->_addStatistics(record(0, 10));
    Drawn none(ages.get());
    EXPECT_TRUE(none.isWhite(bar, mid));
    // A record whose bins lie outside it is dropped.
    {
        vxtest::LogCapture log;
        KsBytes bad = record(4, 10);
        // Overwrites the first word, so that the bins would start at byte 1000 of a record of 144.
        uint64_t offset = 1000;
        std::memcpy(bad.data(), &offset, 8);
        ages->_addStatistics(bad);
        EXPECT_TRUE(log.containsText("dropped"));
        // Shorter than the header itself, so not even the offset may be relied on.
        ages->_addStatistics(KsBytes(10));
    }
    // 60 points high: only the white background.
    ages->_addStatistics(record(4, 10));
    ages->setFrameSize(DySize{270, 60});
    EXPECT_TRUE(Drawn(ages.get()).allWhite());
}

}  // namespace vx_profile_view_test
