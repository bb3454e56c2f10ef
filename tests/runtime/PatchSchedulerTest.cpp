// Macros take their scheduler from the installed factory: the rendering layer's by default, a
// host's when it installs one, none when none is installed (the macro then runs its subpatches
// itself). Either way the consumers run once per frame, in order.
#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "render/VXRenderingManager.h"

namespace {

// Hands everything to a rendering manager and counts what it was given.
class CountingScheduler : public VXPatchScheduler {
public:
    explicit CountingScheduler(VXPatch* patch) : inner_(makeRef<VXRenderingManager>(patch)) {}
    bool addPatch(VXPatch* patch, VXContext* context, double time, const KsDictionary& arguments,
                  double next) override {
        ++added;
        return inner_->addPatch(patch, context, time, arguments, next);
    }
    double nextExecutionTime(double time, const KsDictionary& arguments) override {
        return inner_->nextExecutionTime(time, arguments);
    }
    bool renderAtTime(double time, const KsDictionary& arguments) override {
        ++replays;
        return inner_->renderAtTime(time, arguments);
    }
    void _nextFrame() override { inner_->_nextFrame(); }
    bool _canReset() const override { return inner_->_canReset(); }
    void _reset() override { inner_->_reset(); }
    const DyRect& dirtyRect() const override { return inner_->dirtyRect(); }
    std::string _renderTree() override { return inner_->_renderTree(); }

    static inline int added = 0;
    static inline int replays = 0;

private:
    Ref<VXRenderingManager> inner_;
};

Ref<VXPatchScheduler> makeCounting(VXPatch* patch) { return makeRef<CountingScheduler>(patch); }

enum class Factory { Rendering, Counting, None };

class PatchScheduler : public ::testing::TestWithParam<Factory> {
protected:
    // Registration runs first: a macro made before it looks a class up to have the factory installed.
    void SetUp() override { KsClass::allClasses(); }
    void TearDown() override {
        VXPatch::setRenderingManagerFactory(nullptr);
        detail::VXRenderingManagerInstallDefaultFactory();
    }
};

TEST_P(PatchScheduler, MacroRunsItsConsumersOncePerFrameThroughItsScheduler) {
    switch (GetParam()) {
        case Factory::Rendering: detail::VXRenderingManagerInstallDefaultFactory(); break;
        case Factory::Counting: VXPatch::setRenderingManagerFactory(&makeCounting); break;
        case Factory::None: VXPatch::setRenderingManagerFactory(nullptr); break;
    }
    CountingScheduler::added = CountingScheduler::replays = 0;
    Ref<VXContext> context = makeRef<VXContext>();
    Ref<VXPatch> root = makePatch<VXPatch>();
    for (const char* name : {"a", "b"}) {
        Ref<ESink> sink = makePatch<ESink>();
        sink->name = name;
        ASSERT_TRUE(root->addSubpatch(sink.get()));
    }
    switch (GetParam()) {
        case Factory::Rendering: EXPECT_TRUE(VXRenderingManagerOfPatch(root.get())); break;
        case Factory::Counting: EXPECT_TRUE(ksCast<CountingScheduler>(root->renderingManager())); break;
        case Factory::None: EXPECT_FALSE(root->renderingManager()); break;
    }
    takeEngineTrace();
    ASSERT_TRUE(context->startRenderingPatch(root.get(), nullptr));
    for (double t : {0.0, 1.0}) {
        EXPECT_TRUE(context->renderPatch(root.get(), t, KsDictionary()));
        EXPECT_EQ(takeEngineTrace(), (std::vector<std::string>{"a=0@0", "b=0@0"})) << "at " << t;
    }
    context->stopRenderingPatch(root.get());
    if (GetParam() == Factory::Counting) {
        EXPECT_EQ(CountingScheduler::added, 6);  // the root and its two consumers, each frame
        EXPECT_EQ(CountingScheduler::replays, 2);
    }
}

TEST(PatchSchedulerFactory, HostFactoryOutlivesTheRenderingLayersRegistration) {
    VXPatch::setRenderingManagerFactory(&makeCounting);
    detail::VXRenderingManagerInstallDefaultFactory();
    Ref<VXPatch> root = makePatch<VXPatch>();
    EXPECT_TRUE(ksCast<CountingScheduler>(root->renderingManager()));
    VXPatch::setRenderingManagerFactory(nullptr);
    detail::VXRenderingManagerInstallDefaultFactory();
    root = makePatch<VXPatch>();
    EXPECT_TRUE(VXRenderingManagerOfPatch(root.get()));
}

INSTANTIATE_TEST_SUITE_P(Factories, PatchScheduler,
                         ::testing::Values(Factory::Rendering, Factory::Counting, Factory::None));

}  // namespace
