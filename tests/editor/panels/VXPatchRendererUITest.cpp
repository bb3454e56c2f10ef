/*
 * Checks the panel of the patch that renders another composition: its execution mode menu, its
 * list of inputs and the configuration from a file. The last test writes two compositions that
 * contain an UnsafeCounter, whose constructor counts instances, and lets the panel read them. A
 * count that stays at zero shows that reading the inputs did not create the unsafe patch. Because
 * writing the files creates counters too, the count is cleared after that and before the panel is
 * used.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "editor/panels/VXPatchRendererUI.h"
#include "patches/values/flow/VXSplitter.h"
#include "patches/visual/VXPatchRenderer.h"
#include "platform/KsApp/KsOpenPanel.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXScalarPorts.h"
#include "tests/editor/panels/VXPanelTestSupport.h"
#include "tests/support/TestSupport.h"
#include "views/VXParameterControls.h"

using namespace vx_panel_test;

namespace vx_patch_renderer_ui_test {

// A class that is not safe: safe-mode loads must not make it.
class UnsafeCounter : public VXPatch {
    VX_PATCH_CLASS(UnsafeCounter, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) { c.executionMode(kVXExecutionModeProvider); }
    // Counting in the constructor catches an instance even if it is thrown away at once.
    UnsafeCounter() { ++made; }
    bool execute(VXContext*, double, const KsDictionary&) override { return true; }
    // Shared by the whole process and not lowered when a patch goes away, so it tells how many
    // were made, not how many exist.
    static inline std::atomic<int> made{0};
};
VX_REGISTER_PATCH_CLASS(UnsafeCounter)

// A composition with a published number input "level" and an unsafe patch, saved at `path`.
void writeComposition(const std::string& path) {
    // A function-local static runs its initializer once, so the class is registered a single time
    // although the function is called for two files.
    static const bool registered = [] {
        VXPatchRegistry::patchManager()->registerNodeWithClass(UnsafeCounter::staticClass());
        return true;
    }();
    (void)registered;
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    Ref<VXSplitter> number = GFNode::make<VXSplitter>();
    ASSERT_TRUE(root->addSubpatch(number.get()));
    // The class is set before the port is published, so "level" is published as a number input.
    number->setPortClass(VXNumberPort::staticClass());
    ASSERT_TRUE(root->createProxyPortWithOriginalPort(number->inputPort(), std::string("level")));
    Ref<UnsafeCounter> unsafe = GFNode::make<UnsafeCounter>();
    ASSERT_TRUE(root->addSubpatch(unsafe.get()));
    std::optional<KsDictionary> composition = VXPatchToComposition(root.get());
    ASSERT_TRUE(composition);
    ASSERT_TRUE(VXCompositionToFile(&*composition, path));
}

// Returns a copy, so a later change in the patch needs a new call. The state value must be an
// array, as the pointer is used unchecked.
KsArray inputsOf(VXPatch* p) { return *p->valueForStateKey("compositionInputs").getIfArray(); }

}  // namespace vx_patch_renderer_ui_test

using namespace vx_patch_renderer_ui_test;

TEST(VXPatchRendererUI, ExecutionModeHidesTheOutputsOfConsumers) {
    Inspected<VXPatchRendererUI, VXPatchRenderer> r("VXPatchRenderer");
    ASSERT_TRUE(r.panel);
    // Items 0, 1 and 2 are three execution modes; item 0, consumer, is the one that hides the
    // outputs box.
    choose(r.panel->executionMenu.get(), 2);
    EXPECT_EQ(r.patch->executionMode(), kVXExecutionModeProcessor);
    EXPECT_FALSE(r.panel->outputsBox->isHidden());
    choose(r.panel->executionMenu.get(), 0);
    EXPECT_EQ(r.patch->executionMode(), kVXExecutionModeConsumer);
    EXPECT_TRUE(r.panel->outputsBox->isHidden());
    // Leaves consumer mode again, which shows that the box comes back and is not just hidden once.
    choose(r.panel->executionMenu.get(), 1);
    EXPECT_FALSE(r.panel->outputsBox->isHidden());
}

TEST(VXPatchRendererUI, InputsAreStoredUnderTheirPortKey) {
    Inspected<VXPatchRendererUI, VXPatchRenderer> r("VXPatchRenderer");
    ASSERT_TRUE(r.panel);
    VXPatchRendererUI& ui = *r.panel;
    const std::string typed = "my level 2";
    // The expected key comes from the patch's own rule, so the test does not repeat it; a name
    // without a key turns into "" and stops at the next check.
    const std::string key = VXPatch::_keyFromName(typed).value_or("");
    ASSERT_FALSE(key.empty());
    ui.inputMenu->selectItemAtIndex(2);  // number
    type(ui.inputField.get(), typed);
    ui.performPanelAction("addInput:", nullptr);
    ASSERT_EQ(inputsOf(r.patch.get()).size(), 1u);
    // The patch stores the derived key, not the text as typed, and the table shows that key too.
    EXPECT_EQ(*inputsOf(r.patch.get())[0].getIfDictionary()->findString("name"), key);
    EXPECT_EQ(*inputsOf(r.patch.get())[0].getIfDictionary()->findString("class"), "VXNumberPort");
    // An accepted name clears the field for the next one; the refused name below is kept so that
    // it can be corrected.
    EXPECT_EQ(ui.inputField->stringValue(), "");
    EXPECT_EQ(ui.objectValueForTableColumn(ui.inputTableView.get(), "key", 0).description(), key);
    EXPECT_EQ(ui.objectValueForTableColumn(ui.inputTableView.get(), "class", 0).description(), "Number");
    // The same key again: refused by the patch, a beep, the typed text stays.
    uint64_t beeped = beeps();
    // A different class on purpose: the second input is refused for its key, whatever its type.
    ui.inputMenu->selectItemAtIndex(4);  // string
    ui.inputField->setStringValue(typed);
    ui.performPanelAction("addInput:", nullptr);
    EXPECT_EQ(beeps(), beeped + 1);
    EXPECT_EQ(ui.inputField->stringValue(), typed);
    EXPECT_EQ(inputsOf(r.patch.get()).size(), 1u);
    // Remove needs a selected row.
    ui.inputTableView->selectRow(-1);
    ui.performPanelAction("removeInput:", nullptr);
    EXPECT_EQ(inputsOf(r.patch.get()).size(), 1u);
    ui.inputTableView->selectRow(0);
    ui.performPanelAction("removeInput:", nullptr);
    EXPECT_TRUE(inputsOf(r.patch.get()).empty());
}

TEST(VXPatchRendererUI, AutoconfiguresFromAFileInSafeMode) {
    vxtest::TempDir dir;
    const std::string first = dir.str() + "/first.vxc", second = dir.str() + "/second.vxc";
    writeComposition(first);
    writeComposition(second);
    // writeComposition made one counter for each file, so the count starts at zero only from here.
    UnsafeCounter::made = 0;

    Ref<VXPatch> root = GFNode::make<VXPatch>();
    Ref<VXPatchRenderer> renderer = GFNode::make<VXPatchRenderer>();
    ASSERT_TRUE(root->addSubpatch(renderer.get()));
    Ref<VXInspector> made = panelFor(renderer.get());
    auto* ui = dynamic_cast<VXPatchRendererUI*>(made.get());
    ASSERT_TRUE(ui);
    ui->setupViewForPatch(renderer.get());

    // Chosen through the open panel.
    KsOpenPanel::setChooser([&](KsOpenPanel* panel) -> std::optional<std::vector<std::string>> {
        EXPECT_EQ(panel->allowedFileTypes(), std::vector<std::string>{"vxc"});
        return std::vector<std::string>{first};
    });
    ui->performPanelAction("autoconfigureFromComposition:", nullptr);
    // The chooser is shared and captures locals of this test by reference, so it is removed as
    // soon as the panel has used it.
    KsOpenPanel::setChooser(nullptr);
    ASSERT_EQ(inputsOf(renderer.get()).size(), 1u);
    // Just the published input becomes an input of the renderer; the patches inside the file do
    // not show up.
    EXPECT_EQ(*inputsOf(renderer.get())[0].getIfDictionary()->findString("name"), "level");
    // Besides the inputs, the chosen file's path is written to the renderer's path port.
    EXPECT_EQ(renderer->inputPath->stringValue(), first);
    EXPECT_EQ(UnsafeCounter::made, 0);
    // Outside safe mode the same file makes it: the count above is no accident of registration.
    std::optional<KsDictionary> composition = VXCompositionFromFile(first);
    ASSERT_TRUE(composition);
    EXPECT_TRUE(VXPatchFromComposition(&*composition));
    // One more than before: an ordinary load creates the counter, so the zero above comes from the
    // way the panel reads the file.
    EXPECT_EQ(UnsafeCounter::made, 1);

    // A connected path input is left as it is.
    Ref<VXSplitter> source = GFNode::make<VXSplitter>();
    ASSERT_TRUE(root->addSubpatch(source.get()));
    // The splitter must carry strings before its output can feed the path port.
    source->setPortClass(VXStringPort::staticClass());
    ASSERT_TRUE(root->createConnectionFromPort(source->outputPort(), renderer->inputPath));
    EXPECT_TRUE(ui->autoconfigureFromFile(second));
    // Both files publish the same input, so the path is what tells them apart: `second` was read
    // with success, yet the port still holds `first`.
    EXPECT_EQ(renderer->inputPath->stringValue(), first);

    // A file that is no composition beeps.
    const std::string junk = dir.str() + "/junk.vxc";
    vxtest::writeFile(junk, "not a composition");
    uint64_t beeped = beeps();
    // Failure shows in two ways, a false result for the caller and a single beep for the user.
    EXPECT_FALSE(ui->autoconfigureFromFile(junk));
    EXPECT_EQ(beeps(), beeped + 1);
    // This panel was set up by hand, without Inspected, so the test has to detach it itself.
    ui->resetView();
}
