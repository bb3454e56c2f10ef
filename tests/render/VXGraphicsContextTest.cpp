/*
 * Checks how a graphics context shares image managers, converts between frame and bounds,
 * validates its settings and passes through the phases of a run, and how an event manager picks
 * the front patch of an index. The context tests start from a new context made without options, so
 * a setting changed in one test does not reach the next. Refused calls are observed through the
 * text of the error they raise. The event manager tests build their own manager and need no GL.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "graph/GFNode.h"
#include "graph/VXColor.h"
#include "image/VXCache.h"
#include "image/VXImageManager.h"
#include "render/VXEventManager.h"
#include "render/VXOpenGLContext.h"
#include "runtime/VXPatch.h"
#include "tests/support/Exceptions.h"
#include "tests/support/GLTestSupport.h"

namespace {

class GraphicsContext : public ::testing::Test {
protected:
    void SetUp() override {
        VX_ASSERT_GL_AVAILABLE();
        context = VXGraphicsContext::makeWithOptions(nullptr);
        ASSERT_TRUE(context);
    }
    Ref<VXGraphicsContext> context;
};

void expectRect(const DyRect& r, double x, double y, double w, double h) {
    EXPECT_DOUBLE_EQ(r.origin.x, x);
    EXPECT_DOUBLE_EQ(r.origin.y, y);
    EXPECT_DOUBLE_EQ(r.size.width, w);
    EXPECT_DOUBLE_EQ(r.size.height, h);
}

TEST_F(GraphicsContext, OptionDomainsDecideWhatIsShared) {
    // An option outside the image manager's domain must not split the sharing: null, empty and
    // openGLContext options all lead to one manager.
    KsDictionary playerOnly{{"openGLContext.flippedRendering", KsValue(true)}};
    KsDictionary empty;
    Ref<VXGraphicsContext> same = VXGraphicsContext::makeWithOptions(&playerOnly);
    Ref<VXGraphicsContext> fromEmpty = VXGraphicsContext::makeWithOptions(&empty);
    ASSERT_TRUE(same && fromEmpty);
    EXPECT_EQ(same->imageManager(), context->imageManager());
    EXPECT_EQ(fromEmpty->imageManager(), context->imageManager());
    // One key in the imageManager domain is enough for a separate manager, yet both managers still
    // sit on the same OpenGL context.
    KsDictionary other{{"imageManager.something", KsValue(int64_t(1))}};
    Ref<VXGraphicsContext> separate = VXGraphicsContext::makeWithOptions(&other);
    ASSERT_TRUE(separate);
    EXPECT_NE(separate->imageManager(), context->imageManager());
    EXPECT_EQ(separate->imageManager()->openGLContext(), context->imageManager()->openGLContext());

    std::optional<KsDictionary> trimmed = VXTrimOptionsToDomain(&other, "imageManager.");
    ASSERT_TRUE(trimmed);
    EXPECT_EQ(trimmed->keys(), (std::vector<std::string>{"imageManager.something"}));
    // With no key in the domain the result is nullopt rather than an empty dictionary, whereas a
    // matching key keeps its full name, prefix included.
    EXPECT_FALSE(VXTrimOptionsToDomain(&playerOnly, "imageManager."));
}

TEST_F(GraphicsContext, BoundsFollowThePixelAspectRatio) {
    context->setBounds(DyRectMake(-1, -0.75, 2, 1.5));
    expectRect(context->bounds(), -1, -0.75, 2, 1.5);
    context->setPixelAspectRatio(DySize{2, 1});
    expectRect(context->bounds(), -1, -0.75, 2, 1.5);  // only later calls are corrected
    context->setBounds(DyRectMake(-1, -0.75, 2, 1.5));
    // The ratio 2:1 divides the vertical values by 2: y -0.75 becomes -0.375 and height 1.5
    // becomes 0.75, while x and width stay.
    expectRect(context->bounds(), -1, -0.375, 2, 0.75);
    // A zero width empties the whole rectangle; the origin (3, 3) and the height 5 are dropped
    // too.
    context->setBounds(DyRectMake(3, 3, 0, 5));
    expectRect(context->bounds(), 0, 0, 0, 0);
}

TEST_F(GraphicsContext, CleanApertureExtrapolatesTheFullBounds) {
    context->setFrame(DyRectMake(0, 0, 200, 100));
    context->setBounds(DyRectMake(-1, -0.5, 2, 1));
    // The bounds now describe the aperture instead of the whole frame: 2 units over 100 pixels
    // make 0.02 a pixel. The full bounds thus start at -1 - 10 * 0.02 = -1.2 and -0.5 - 20 * 0.02
    // = -0.9, and span 200 * 0.02 = 4 by 2.
    context->setCleanAperture(DyRectMake(10, 20, 100, 50));
    expectRect(context->frame(), 10, 20, 100, 50);
    expectRect(context->fullBounds(), -1.2, -0.9, 4, 2);
    expectRect(context->convertRectFromFrameToBounds(DyRectMake(10, 20, 100, 50)), -1, -0.5, 2, 1);
    // The inverse mapping: x 0 lies 1 unit right of the left edge, which is 50 pixels, plus the
    // aperture's offset of 10 gives 60.
    expectRect(context->convertRectFromBoundsToFrame(DyRectMake(0, 0, 1, 0.5)), 60, 45, 50, 25);
    // An empty aperture removes the restriction, and the frame set earlier comes back unchanged.
    context->setCleanAperture(DyRectMake(0, 0, 0, 0));
    expectRect(context->frame(), 0, 0, 200, 100);
    expectRect(context->fullBounds(), -1, -0.5, 2, 1);
}

TEST_F(GraphicsContext, DegenerateAspectRatiosAreRefused) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    // The setter is stricter than the expression in its message: 1 / 0 is infinite and -1 / -1 is
    // 1, both above 0, and still they are refused.
    for (DySize bad : {DySize{1, 0}, DySize{0, 1}, DySize{-1, -1}, DySize{inf, 1}, DySize{1, inf}, DySize{nan, 1}}) {
        EXPECT_EQ(reasonOf([&] { context->setPixelAspectRatio(bad); }),
                  "-[VXGraphicsContext setPixelAspectRatio:]: Argument \"aspectRatio\" does not verify "
                  "\"aspectRatio.width / aspectRatio.height > 0.0\"")
            << bad.width << " / " << bad.height;
        // A refused ratio leaves the previous one in force.
        EXPECT_EQ(context->pixelAspectRatio(), (DySize{1, 1}));
    }
    context->setPixelAspectRatio(DySize{4, 3});
    EXPECT_EQ(context->pixelAspectRatio(), (DySize{4, 3}));
}

TEST_F(GraphicsContext, HintsBecomeDefaultImageManagerOptions) {
    EXPECT_NE(reasonOf([&] { context->setQualityHint(2); }).find("Argument \"quality\" does not verify"),
              std::string::npos);
    EXPECT_NE(reasonOf([&] {
                  context->setCachingModeHint(3);
              }).find("Argument \"mode\" does not verify \"(mode >= -1) && (mode <= 2)\""),
              std::string::npos);
    context->setQualityHint(1);
    ASSERT_TRUE(context->imageManagerDefaultOptions());
    EXPECT_EQ(context->imageManagerDefaultOptions()->findInt("imageManager.hint.quality"), 1);
    context->setCachingModeHint(-1);
    EXPECT_EQ(context->imageManagerDefaultOptions()->findInt("imageManager.hint.cachingMode"), -1);
    // 0 is the default of both hints and is not stored, so once both are back at 0 there are no
    // options at all, not an empty dictionary. -1 is a real value and is kept.
    context->setCachingModeHint(0);
    context->setQualityHint(0);
    EXPECT_FALSE(context->imageManagerDefaultOptions());
}

TEST_F(GraphicsContext, AnInvalidatedContextRefusesChangesAndRendering) {
    context->invalidate();
    EXPECT_FALSE(context->isValid());
    // The arguments are acceptable in themselves, so only the invalidated state can cause the
    // refusal.
    for (auto call : std::vector<std::function<void()>>{
             [&] { context->setFrame(DyRectMake(0, 0, 1, 1)); }, [&] { context->setBounds(DyRectMake(0, 0, 1, 1)); },
             [&] { context->setQualityHint(1); }, [&] { context->setColorSpace(VXGetIndexedColorSpace(2)); }})
        EXPECT_NE(reasonOf(call).find("Inconsistent state"), std::string::npos);
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    // Starting a run reports the state by returning false; unlike the setters it raises nothing.
    EXPECT_FALSE(context->startRenderingPatch(root.get(), nullptr));
}

// ---- event manager ----

// A cache class that counts how often its manager asks it to collect.
class CountingCache : public VXCache {
    KS_DECLARE_CLASS(CountingCache)
public:
    CountingCache() : VXCache(0, 0, 0) {}
    void collectResources() override {
        ++collections;
        VXCache::collectResources();
    }
    // Static because the image manager creates the cache from its class name and the test never
    // holds the instance.
    static inline int collections = 0;
};
KS_DEFINE_CLASS(CountingCache, VXCache, ksFactory<CountingCache>())

// Every phase of a run lets the image manager reclaim its resources: start, pause, resume, stop.
TEST_F(GraphicsContext, EveryPhaseReclaimsTheManagersResources) {
    ASSERT_TRUE(CountingCache::staticClass());  // defines the class, so that its name resolves
    KsDictionary options{{"imageManager.cache.class", KsValue(std::string("CountingCache"))}};
    Ref<VXImageManager> manager = VXImageManager::makeWithOpenGLContext(nullptr, &options);
    ASSERT_TRUE(manager);
    Ref<VXGraphicsContext> own = makeRef<VXGraphicsContext>(manager.get(), nullptr);
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    // The order matters, as each phase acts on the run that the ones before it left behind.
    const std::pair<const char*, std::function<void()>> phases[] = {
        {"start", [&] { EXPECT_TRUE(own->startRenderingPatch(root.get(), nullptr)); }},
        {"pause", [&] { own->pauseRenderingPatch(root.get()); }},
        {"resume", [&] { own->resumeRenderingPatch(root.get()); }},
        {"stop", [&] { own->stopRenderingPatch(root.get()); }},
    };
    for (const auto& [name, run] : phases) {
        // Read just before the phase, so that collections of earlier phases cannot satisfy the
        // check.
        const int before = CountingCache::collections;
        run();
        EXPECT_GT(CountingCache::collections, before) << name;
    }
}

TEST(EventManager, EntriesAreOrderedByDepthWithMinusOneFirst) {
    Ref<VXEventManager> m = makeRef<VXEventManager>();
    EXPECT_FALSE(m->selectedPatchForIndex(0));
    EXPECT_NE(m->description().find(" | index 0 = empty >"), std::string::npos);
    // Asking for index 3 extends the table to indices 0 to 3, hence a count of 4.
    EXPECT_FALSE(m->selectedPatchForIndex(3));
    EXPECT_EQ(m->indexCount(), 4u);

    std::vector<Ref<KsObject>> objects;
    // Files the entry under index 1, and keeps the object in `objects` because the manager does
    // not keep it alive.
    auto add = [&](double depth) {
        objects.push_back(makeRef<KsObject>());
        m->addPatch(objects.back().get(), depth, 0, 1);
        return objects.back().get();
    };
    add(-0.3);
    add(-0.1);
    add(-0.2);
    KsObject* secondAtMinusPointTwo = add(-0.2);
    add(-3.0);
    EXPECT_EQ(m->selectedPatchForIndex(1).get(), objects[4].get());
    // Depth -1 goes before everything, even -3; the other depths are in ascending order.
    KsObject* front = add(-1.0);
    EXPECT_EQ(m->selectedPatchForIndex(1).get(), front);
    // Empties the index completely: if the entry at -3 had survived, it would win over the ones
    // added below.
    m->removeSelectionForIndex(1);
    EXPECT_FALSE(m->selectedPatchForIndex(1));
    (void)secondAtMinusPointTwo;

    // Equal depths: the newer entry stands first.
    add(-0.2);
    KsObject* newer = add(-0.2);
    EXPECT_EQ(m->selectedPatchForIndex(1).get(), newer);
}

TEST(EventManager, AnObjectThatGoesAwayLeavesNoEntryBehind) {
    Ref<VXEventManager> m = makeRef<VXEventManager>();
    Ref<VXPatch> patch = GFNode::make<VXPatch>();
    Ref<VXPatch> other = GFNode::make<VXPatch>();
    m->addPatch(patch.get(), -0.5, 2, 0);
    m->addPatch(other.get(), -0.1, 0, 0);
    EXPECT_EQ(m->selectedPatchForIndex(0).get(), patch.get());
    // Drops the last reference. The entry must vanish with the object, which lets the patch at
    // -0.1 move up.
    patch = nullptr;
    EXPECT_EQ(m->selectedPatchForIndex(0).get(), other.get());
    EXPECT_EQ(m->description().find("-0.500000"), std::string::npos);
    other = nullptr;
    EXPECT_FALSE(m->selectedPatchForIndex(0));
    EXPECT_NE(m->description().find("index 0 = empty"), std::string::npos);
}

}  // namespace
