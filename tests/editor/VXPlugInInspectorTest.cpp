/*
 * Runs small counting plug-ins through VXPlugInInspector to check when a setting changed behind
 * the patch's back makes the plug-in execute again. The value travels from the "level" setting
 * through `execute` to "outputValue", then over a connection to the sink's `inputValue`, where a
 * test can read it. While a processor is being inspected, a change to "level" leads to a run at
 * the next frame; before setup and after `resetView` it does not. The remaining tests cover which
 * plug-ins get observed and what a view controller reports about its plug-in and interface. Run
 * counts and the view switch are static, so they outlive a single test.
 */
#include <gtest/gtest.h>

#include <string>

#include "editor/VXPlugInInspector.h"
#include "graph/GFNode.h"
#include "platform/Ks/core/KsException.h"
#include "plugin/VXPlugInKit.h"
#include "plugin/VXPlugInPatch.h"
#include "runtime/VXContext.h"
#include "runtime/VXPatch.h"
#include "runtime/VXPatchRegistry.h"
#include "runtime/VXScalarPorts.h"
#include "views/VXPlugInViewController.h"

namespace vx_plugin_inspector_test {

// A consumer that pulls its input at every frame.
class InspectedSink : public VXPatch {
    VX_PATCH_CLASS(InspectedSink, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeConsumer);
        c.port("inputValue", &InspectedSink::inputValue);
    }
    bool execute(VXContext*, double, const KsDictionary&) override { return true; }
    VXNumberPort* inputValue = nullptr;
};

// A plug-in with one setting and a settings view; `Mode` is its execution mode.
template <int64_t Mode>
class SettingsPlugIn : public VXPlugIn {
public:
    static void describe(VXPlugInClassBuilder& c) {
        c.executionMode(Mode);
        c.plugInKeys({"level"});
        c.property<double>("outputValue");
    }
    VX_PLUGIN_OUTPUT(double, setOutputValue)
    bool execute(VXPlugInContext*, double, const KsDictionary&) override {
        // Counted on entry, so the tests can tell a real run from a frame that reused the earlier
        // output.
        ++runs;
        setOutputValue(valueForKey("level").doubleValue());
        return true;
    }
    Ref<KsViewController> createViewController() override {
        // Returning null is how a plug-in declines to offer a settings view; the inspector then
        // ends up with neither controller nor view.
        if (!offersView) return nullptr;
        auto controller = VXPlugInViewController::make(this, "");
        // The view is built by hand, and its 200 by 60 size is what the inspector test later looks
        // for.
        controller->setView(KsView::make(DyRect{{0, 0}, {200, 60}}).get());
        return controller;
    }
    // Changes the setting as the plug-in's own code may: observers hear of it, the patch's state
    // does not change.
    void setLevelDirectly(double v) {
        // The store has to sit between the will and did calls, since that pair is what tells
        // observers about the change.
        willChangeValueForKey("level");
        setValueForUndefinedKey(KsValue(v), "level");
        didChangeValueForKey("level");
    }
    // Each `Mode` instantiates its own template, so the processor and the provider keep separate
    // counters.
    static inline int runs = 0;
    // Shared by all instances of one `Mode`; a test that clears it must set it back or later tests
    // get no view.
    static inline bool offersView = true;
};

class InspectedProcessor : public SettingsPlugIn<kVXPlugInExecutionModeProcessor> {
    VX_PLUGIN_CLASS(InspectedProcessor, VXPlugIn)
public:
    static void describePlugIn(VXPlugInClassBuilder& c) { describe(c); }
};

class InspectedProvider : public SettingsPlugIn<kVXPlugInExecutionModeProvider> {
    VX_PLUGIN_CLASS(InspectedProvider, VXPlugIn)
public:
    static void describePlugIn(VXPlugInClassBuilder& c) { describe(c); }
};

// A derived controller: its interface is its own class's.
class DerivedController : public VXPlugInViewController {
    KS_DECLARE_CLASS(DerivedController)
public:
    using VXPlugInViewController::VXPlugInViewController;
};

}  // namespace vx_plugin_inspector_test

using vx_plugin_inspector_test::DerivedController;
using vx_plugin_inspector_test::InspectedProcessor;
using vx_plugin_inspector_test::InspectedProvider;
using vx_plugin_inspector_test::InspectedSink;
// The macros stand at global scope, which is why the using declarations above bring the class
// names out of the namespace.
VX_REGISTER_PATCH_CLASS(InspectedSink)
VX_REGISTER_PLUGIN_CLASS(InspectedProcessor)
VX_REGISTER_PLUGIN_CLASS(InspectedProvider)
KS_DEFINE_CLASS(DerivedController, VXPlugInViewController, nullptr)

namespace vx_plugin_inspector_test {

class PlugInInspector : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Suite setup can run again in the same process, for example with --gtest_repeat, so the
        // flag keeps each class from being registered twice.
        static bool registered = false;
        if (registered) return;
        registered = true;
        VXPlugIn::registerPlugInClass(InspectedProcessor::staticClass());
        VXPlugIn::registerPlugInClass(InspectedProvider::staticClass());
    }
    void SetUp() override {
        InspectedProcessor::runs = 0;
        context = makeRef<VXContext>();
        root = GFNode::make<VXPatch>();
    }
    void TearDown() override {
        // Tests that never call `host` leave the root idle, so there is nothing to stop.
        if (root->isRendering()) context->stopRenderingPatch(root.get());
    }
    // The plug-in's patch feeding a consumer, rendering.
    Ref<VXPlugInPatch> host(const std::string& className) {
        auto patch = ksCast<VXPlugInPatch>(GFNode::newWithIdentifier(VXPlugInPatch::staticClass(), className));
        EXPECT_TRUE(patch);
        sink = GFNode::make<InspectedSink>();
        EXPECT_TRUE(root->addSubpatch(patch.get()));
        EXPECT_TRUE(root->addSubpatch(sink.get()));
        // Both patches are already in the root here, and rendering starts only once the graph is
        // complete.
        EXPECT_TRUE(root->createConnectionFromPort(patch->portForKey("outputValue"), sink->inputValue));
        EXPECT_TRUE(context->startRenderingPatch(root.get(), nullptr));
        return patch;
    }
    void frame(double t) {
        root->nextExecutionTime(t, KsDictionary());
        EXPECT_TRUE(root->render(t, KsDictionary()));
    }
    Ref<VXContext> context;
    Ref<VXPatch> root;
    Ref<InspectedSink> sink;
};

TEST_F(PlugInInspector, ASettingChangedWhileInspectedRunsAProcessorAtTheNextFrame) {
    Ref<VXPlugInPatch> patch = host("InspectedProcessor");
    frame(0);
    frame(1);
    EXPECT_EQ(InspectedProcessor::runs, 1);  // a processor without changed inputs runs once
    auto* plugIn = static_cast<InspectedProcessor*>(patch->plugIn());
    // Frame 2 leaves the count at 1 although the setting is now 2, because nothing observes the
    // plug-in yet.
    plugIn->setLevelDirectly(2);
    frame(2);
    EXPECT_EQ(InspectedProcessor::runs, 1);  // not inspected: the setting waits

    auto inspector = makeRef<VXPlugInInspector>();
    EXPECT_EQ(inspector->viewNibName(), "");
    inspector->setupViewForPatch(patch.get());
    ASSERT_TRUE(inspector->viewController());
    EXPECT_EQ(inspector->view()->frame().size, (DySize{200, 60}));
    EXPECT_EQ(inspector->viewTitle(), "Settings");
    // One observation exists while the inspector is set up; it must be back to 0 after
    // `resetView`.
    EXPECT_EQ(patch->plugIn()->observationCount(), 1u);
    plugIn->setLevelDirectly(3);
    frame(3);
    EXPECT_EQ(InspectedProcessor::runs, 2);
    // A change costs a single run: frame 3 raises the count to 2 and frame 4 leaves it there.
    frame(4);
    EXPECT_EQ(InspectedProcessor::runs, 2);
    // The sink sees 3 and never saw 2, which was overwritten before any run read it.
    EXPECT_EQ(sink->inputValue->doubleValue(), 3);

    try {
        // A second setup without `resetView` in between must throw; reaching the next line is the
        // failure.
        inspector->setupViewForPatch(patch.get());
        ADD_FAILURE() << "set up twice";
    } catch (const KsException& e) {
        EXPECT_EQ(e.reason(), "There is already an active plug-in view controller");
    }
    inspector->resetView();
    EXPECT_EQ(inspector->viewController(), nullptr);
    EXPECT_EQ(inspector->view(), nullptr);
    EXPECT_EQ(patch->plugIn()->observationCount(), 0u);
    // With the observation gone, the setting waits again, and frame 5 keeps the count at 2.
    plugIn->setLevelDirectly(4);
    frame(5);
    EXPECT_EQ(InspectedProcessor::runs, 2);
}

TEST_F(PlugInInspector, OnlyProcessorsWithAViewAreObserved) {
    auto provider = ksCast<VXPlugInPatch>(GFNode::newWithIdentifier(VXPlugInPatch::staticClass(), "InspectedProvider"));
    ASSERT_TRUE(provider);
    auto inspector = makeRef<VXPlugInInspector>();
    inspector->setupViewForPatch(provider.get());
    EXPECT_TRUE(inspector->viewController());
    // A provider still gets its view, but the inspector does not observe it.
    EXPECT_EQ(provider->plugIn()->observationCount(), 0u);
    // Needed before the inspector is reused below, since setup throws while a controller is
    // active.
    inspector->resetView();

    auto processor =
        ksCast<VXPlugInPatch>(GFNode::newWithIdentifier(VXPlugInPatch::staticClass(), "InspectedProcessor"));
    // Switched off only around the setup call, which is when the plug-in is asked for its
    // controller.
    InspectedProcessor::offersView = false;
    inspector->setupViewForPatch(processor.get());
    InspectedProcessor::offersView = true;
    EXPECT_EQ(inspector->viewController(), nullptr);
    EXPECT_EQ(inspector->view(), nullptr);
    EXPECT_EQ(processor->plugIn()->observationCount(), 0u);
    // Resetting is also exercised when setup produced no controller.
    inspector->resetView();
}

TEST_F(PlugInInspector, ViewControllersHoldTheirPlugInAndNameWhereTheirInterfaceLives) {
    auto processor =
        ksCast<VXPlugInPatch>(GFNode::newWithIdentifier(VXPlugInPatch::staticClass(), "InspectedProcessor"));
    auto base = VXPlugInViewController::make(processor->plugIn(), "Panel");
    EXPECT_EQ(base->plugIn(), processor->plugIn());
    EXPECT_EQ(base->nibName(), "Panel");
    // A plain VXPlugInViewController names the plug-in's class as interface owner, whereas a
    // subclass names itself, as `derived` shows below.
    EXPECT_EQ(base->interfaceOwnerClass(), InspectedProcessor::staticClass());
    // `rfind` with position 0 can match only at the start, so this is a prefix check that ignores
    // the varying address.
    EXPECT_EQ(base->description().rfind("<VXPlugInViewController = 0x", 0), 0u) << base->description();
    auto derived = makeRef<DerivedController>(processor->plugIn(), "Panel");
    EXPECT_EQ(derived->interfaceOwnerClass(), DerivedController::staticClass());
    try {
        VXPlugInViewController::make(nullptr, "Panel");
        ADD_FAILURE() << "a controller without a plug-in";
    } catch (const KsException& e) {
        EXPECT_EQ(e.reason(), "Argument \"plugIn\" cannot be null");
    }
}

}  // namespace vx_plugin_inspector_test
