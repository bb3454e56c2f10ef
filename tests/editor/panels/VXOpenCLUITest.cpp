/*
 * Checks the OpenCL panel against a patch with a known source: the tab that resizes the window,
 * the kernel and function pop-ups, and the source view with its compile status. Fixture gives the
 * patch its source before it attaches the panel, then puts the panel's view in a window, whose
 * frame and limits the settings tab changes. A choice in a pop-up goes to the patch or to the
 * scroll position, while a new source in the patch comes back as new menu items. For typed edits,
 * the test advances a test clock and drains the run loop before it looks at the patch.
 */
#include <gtest/gtest.h>

#include <string>

#include "editor/panels/VXKeyControlsView.h"
#include "editor/panels/VXOpenCLUI.h"
#include "patches/programmable/VXOpenCL.h"
#include "platform/Ks/core/KsClock.h"
#include "platform/Ks/files/KsUserDefaults.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "platform/KsApp/KsWindow.h"
#include "tests/editor/panels/VXPanelTestSupport.h"

using namespace vx_panel_test;

namespace {
// A helper on line 0 and kernels whose argument lists open on lines 10 and 14.
const char* kSource =
    "float helper(float x)\n"
    "{\n"
    "    return x * 2.0f;\n"
    "}\n"
    "\n\n\n\n\n\n"
    "__kernel void first(__global const float *a, __global float *b)\n"
    "{\n"
    "    b[get_global_id(0)] = helper(a[get_global_id(0)]);\n"
    "}\n"
    "__kernel void second(__global const float *a, __global float *b)\n"
    "{\n"
    "    b[get_global_id(0)] = a[get_global_id(0)];\n"
    "}\n"
    "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n";

// Patch, panel and window for one test. The panel stays null when the patch or its panel cannot be
// made, so the tests assert f.panel before they use the rest.
struct Fixture {
    explicit Fixture(bool privateSettings) {
        // The setting is in place just while the panel is made and is removed before
        // setupViewForPatch, so it has to be read by then and does not carry over to other tests.
        if (privateSettings)
            KsUserDefaults::standard().setValue("VXShowPrivatePatchSettings", KsValue(true));
        else
            KsUserDefaults::standard().removeValue("VXShowPrivatePatchSettings");
        patch = VXPatchRegistry::createPatchWithName("VXOpenCL");
        // Set before the panel is attached, so that its menus have kernels and functions to list
        // from the start.
        if (auto* cl = dynamic_cast<VXOpenCL*>(patch.get())) cl->setSource(std::string(kSource), "sourceCode");
        Ref<VXInspector> made = patch ? panelFor(patch.get()) : nullptr;
        panel = Ref<VXOpenCLUI>(dynamic_cast<VXOpenCLUI*>(made.get()));
        KsUserDefaults::standard().removeValue("VXShowPrivatePatchSettings");
        if (!panel) return;
        panel->setupViewForPatch(patch.get());
        window = KsWindow::make(DyRect{{0, 100}, {500, 600}}, KsTitledWindowMask | KsResizableWindowMask);
        // Fixes the frame itself: 500 by 600 at y = 100 puts the top edge at 700, which the resize
        // test relies on.
        window->setFrame(DyRect{{0, 100}, {500, 600}}, false);
        // These limits differ from those of the settings tab, so the test can tell that they were
        // put back.
        window->setMinSize(DySize{200, 150});
        window->setMaxSize(DySize{2000, 1500});
        window->contentView()->addSubview(panel->view());
    }
    // Runs while patch, panel and window are all still alive. A test that resets the panel itself
    // also clears `panel`, which avoids a second reset here.
    ~Fixture() {
        if (panel) panel->resetView();
    }
    Ref<VXPatch> patch;
    Ref<VXOpenCLUI> panel;
    Ref<KsWindow> window;
};
}  // namespace

TEST(VXOpenCLUI, SettingsTabFixesTheWindowSizeKeepingTheTopEdge) {
    struct Case {
        bool privateSettings;
        double height;
    };
    // The private options make the settings tab taller: 435 without them, 690 with them.
    for (const Case& c : {Case{false, 435}, Case{true, 690}}) {
        Fixture f(c.privateSettings);
        ASSERT_TRUE(f.panel);
        f.panel->tabView->selectTabViewItemAtIndex(1);
        EXPECT_TRUE(f.patch->valueForStateKey("settingsVisible").boolValue());
        DyRect frame = f.window->frame();
        EXPECT_EQ(frame.size.width, 350);
        EXPECT_EQ(frame.size.height, c.height);
        // The origin is the bottom edge, so a fixed top means that y moves: 700 - 435 = 265, or
        // 700 - 690 = 10.
        EXPECT_EQ(frame.origin.y + frame.size.height, 700);
        // Minimum and maximum both close in on the fixed size, so the window cannot be resized
        // while the settings show.
        EXPECT_EQ(f.window->minSize().width, 350);
        EXPECT_EQ(f.window->maxSize().height, c.height);
        f.panel->tabView->selectTabViewItemAtIndex(0);
        EXPECT_FALSE(f.patch->valueForStateKey("settingsVisible").boolValue());
        frame = f.window->frame();
        // Going back to the source tab restores the size and the limits from before, with the top
        // edge still at 700.
        EXPECT_EQ(frame.size.width, 500);
        EXPECT_EQ(frame.size.height, 600);
        EXPECT_EQ(frame.origin.y + frame.size.height, 700);
        EXPECT_EQ(f.window->minSize().width, 200);
        EXPECT_EQ(f.window->maxSize().height, 1500);
    }
    // Reset always stores the settings as hidden.
    Fixture f(false);
    ASSERT_TRUE(f.panel);
    // Shows the settings first; otherwise the check after the reset would pass without any change.
    f.panel->setSettingsVisible(true);
    f.panel->resetView();
    EXPECT_FALSE(f.patch->valueForStateKey("settingsVisible").boolValue());
    f.panel = nullptr;
}

TEST(VXOpenCLUI, MenusListKernelsAndFunctionsAndMoveToTheirLines) {
    Fixture f(false);
    ASSERT_TRUE(f.panel);
    auto* cl = static_cast<VXOpenCL*>(f.patch.get());
    EXPECT_EQ(f.panel->kernelNames->itemTitles(), cl->kernelNames());
    EXPECT_EQ(f.panel->functionNames->itemTitles(), cl->functionNames());
    // The functions include the plain helper: helper, first, second. The kernel menu holds just
    // the last two.
    ASSERT_EQ(cl->functionNames().size(), 3u);
    ASSERT_EQ(cl->lineOfFunction(1), 10u);
    EXPECT_EQ(f.panel->kernelNames->indexOfSelectedItem(), int64_t(cl->selectedKernel()));
    // The long run of blank lines that ends kSource leaves enough text below to scroll this far.
    choose(f.panel->functionNames.get(), 1);
    const double step = f.panel->sourceScrollView->verticalLineScroll();
    EXPECT_EQ(f.panel->sourceScrollView->documentVisibleRect().origin.y, 7 * step);
    // The kernel's line (0-based 10) lands three text lines below the top of the view.
    KsTextView* text = f.panel->sourceView.get();
    size_t line7 = 0;
    for (int i = 0; i < 7; ++i) line7 = text->string().find('\n', line7) + 1;
    EXPECT_DOUBLE_EQ(f.panel->sourceScrollView->documentVisibleRect().origin.y,
                     text->rectForIndex(line7).origin.y - text->rectForIndex(0).origin.y);
    choose(f.panel->functionNames.get(), 0);
    EXPECT_EQ(f.panel->sourceScrollView->documentVisibleRect().origin.y, 0);
    choose(f.panel->kernelNames.get(), 1);
    EXPECT_EQ(cl->selectedKernel(), 1u);
    // Sampling while the composition is stopped does nothing.
    const std::string sample = cl->sampleString();
    f.panel->performPanelAction("sampleKernel:", nullptr);
    EXPECT_EQ(cl->sampleString(), sample);
    // The settings tab edits the patch's options.
    auto* best = dynamic_cast<KsButton*>(f.panel->settingsView->controlForKey("useBestDevice"));
    ASSERT_TRUE(best);
    // Clicks to the opposite of the current value, so the test holds whatever the default is.
    click(best, cl->useBestDevice() ? 0 : 1);
    EXPECT_EQ(cl->useBestDevice(), best->state() == 1);
}

TEST(VXOpenCLUI, MenusFollowTheSourceWhenThePatchCompiles) {
    Fixture f(false);
    ASSERT_TRUE(f.panel);
    auto* cl = static_cast<VXOpenCL*>(f.patch.get());
    // Set on the patch and not typed in the panel, so the menus must learn of the change from the
    // patch.
    cl->setSource(std::string("__kernel void only(__global float *a)\n{\n    a[0] = 1.0f;\n}\n"), "sourceCode");
    EXPECT_EQ(f.panel->kernelNames->itemTitles(), std::vector<std::string>{"only"});
    EXPECT_EQ(f.panel->functionNames->itemTitles(), std::vector<std::string>{"only"});
    // No kernels: an empty menu with nothing selected.
    cl->setSource(std::string("float f(float x) { return x; }\n"), "sourceCode");
    EXPECT_EQ(f.panel->kernelNames->numberOfItems(), 0u);
    EXPECT_EQ(f.panel->kernelNames->indexOfSelectedItem(), -1);
}

TEST(VXOpenCLUI, TheSourceTabEditsTheKernelAndShowsItsCompileStatus) {
    // Declared before the fixture and so destroyed after it: the clock outlives the panel.
    KsTestClock clock;
    Fixture f(false);
    ASSERT_TRUE(f.panel);
    auto* cl = static_cast<VXOpenCL*>(f.patch.get());
    VXProgrammablePatchView* view = f.panel->sourceView.get();
    EXPECT_EQ(view->programmablePatch(), f.patch.get());
    EXPECT_EQ(view->string(), kSource);
    const std::string edited = "__kernel void renamed(__global float *a)\n{\n    a[0] = 1.0f;\n}\n";
    // With the whole text selected, insertText replaces the source instead of adding to it.
    view->setSelectedRange(KsTextRange{0, view->string().size()});
    // Widening char by char to UTF-16 is correct because the text is plain ASCII.
    view->insertText(std::u16string(edited.begin(), edited.end()));
    // The edit is handed over with a delay: the clock has to pass it and the run loop has to run
    // what is then due.
    clock.advance(1);
    KsRunLoop::current().runUntilIdle();
    EXPECT_EQ(cl->sourceOfType("sourceCode"), edited);
    EXPECT_EQ(f.panel->kernelNames->itemTitles(), std::vector<std::string>{"renamed"});

    // A kernel the OpenCL compiler refuses: its message in the status line.
    const std::string broken = "__kernel void renamed(__global float *a)\n{\n    a[0] = missing;\n}\n";
    view->setSelectedRange(KsTextRange{0, view->string().size()});
    view->insertText(std::u16string(broken.begin(), broken.end()));
    clock.advance(1);
    KsRunLoop::current().runUntilIdle();
    const std::optional<KsDictionary> status = cl->compileStatusForSourceOfType("sourceCode");
    ASSERT_TRUE(status);
    // A missing message is taken to mean that no device could compile, and the test is skipped.
    // The fixture's destructor then resets the panel in place of the lines below.
    const KsValue* message = status->find("message");
    if (!message) GTEST_SKIP() << "no OpenCL device compiled the kernel here";
    EXPECT_EQ(view->statusField()->stringValue(), *message->getIfString());
    EXPECT_NE(view->statusField()->stringValue(), "");

    // Reset writes back and lets the patch go.
    f.panel->resetView();
    // Checked before the panel is released, because `view` is a plain pointer into it.
    EXPECT_FALSE(view->programmablePatch());
    f.panel = nullptr;
}
