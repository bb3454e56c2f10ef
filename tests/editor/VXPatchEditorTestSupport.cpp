/*
 * Registers the patch classes the suites work with and gives each test a headless application, a
 * window, a patch view and an empty root macro. The measurer goes in before the view exists, so
 * that its layout already uses the fixed advances. TearDown takes the view off its graph and the
 * window before it drops the application and puts the earlier measurer back, so one test leaves
 * nothing global to the next.
 */
#include "tests/editor/VXPatchEditorTestSupport.h"

#include <mutex>

namespace vx_patch_editor_test {

VX_REGISTER_PATCH_CLASS(TestProcessor)
VX_REGISTER_PATCH_CLASS(TestConsumer)
VX_REGISTER_PATCH_CLASS(TestProvider)
VX_REGISTER_PATCH_CLASS(TestUnsafe)
VX_REGISTER_PATCH_CLASS(TestUnregistered)
VX_REGISTER_PATCH_CLASS(TestRefusingMacro)

void registerTestPatches() {
    // The suite set-up runs once for every suite built on the fixture, so a second suite in the
    // process must not register the classes again.
    static std::once_flag once;
    std::call_once(once, [] {
        VXNodeManager* m = VXPatchRegistry::patchManager();
        // TestUnregistered is absent here, which the failing explode test relies on.
        for (KsClass* cls : {TestProcessor::staticClass(), TestConsumer::staticClass(), TestProvider::staticClass(),
                             TestUnsafe::staticClass(), TestRefusingMacro::staticClass()})
            m->registerNodeWithClass(cls);
    });
}

void PatchEditorTest::SetUp() {
    previous = TxSetTextMeasurer(&fake);
    KsApplication::setShared(makeRef<KsApplication>("headless"));
    window = KsWindow::make(DyRect{{0, 0}, {600, 400}}, KsTitledWindowMask);
    window->makeKeyAndOrderFront();
    view = VXPatchView::make(DyRect{{0, 0}, {600, 400}});
    window->contentView()->addSubview(view.get());
    root = GFNode::make<VXPatch>();
    view->setPatch(root.get());
}

void PatchEditorTest::TearDown() {
    // A test may end with visualisation still on, as the threaded flash test does; it goes off
    // while the view still has its graph.
    view->setVisualizePatchExecution(false);
    view->setGraph(nullptr);
    view->removeFromSuperview();
    window->close();
    window = nullptr;
    KsApplication::setShared(nullptr);
    TxSetTextMeasurer(previous);
}

VXPatch* PatchEditorTest::addNamed(const std::string& className, DyPoint at, VXPatch* parent) {
    Ref<VXPatch> p = VXPatchRegistry::createPatchWithName(className);
    EXPECT_TRUE(p) << className;
    if (!p) return nullptr;
    // The position is set before the patch joins its parent, so a view never meets it without one.
    p->userInfo().set("position", GFValueWithPoint(at));
    EXPECT_TRUE((parent ? parent : root.get())->addSubpatch(p.get()));
    return p.get();
}

}  // namespace vx_patch_editor_test
