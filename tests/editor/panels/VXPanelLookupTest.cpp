/*
 * Checks that patch classes lead to the right settings panel and that panels without a class of
 * their own still edit their patch. The first test walks two tables: patches whose panel is a
 * named class, which are created, set up and reset, and classes that name just an interface, which
 * are asked through their class record. It ends with the plug-in host class and the base patch,
 * the two special cases. The second test edits a number field and a check box of interface-only
 * panels and reads the result back through the patch's state keys.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor/panels/VXKeyControlsView.h"
#include "editor/panels/VXSettingsPanel.h"
#include "platform/Ks/files/KsUserDefaults.h"
#include "tests/editor/panels/VXPanelTestSupport.h"

using namespace vx_panel_test;

namespace {
struct Case {
    const char* patch;  // registered name, with an identifier where the class needs one
    const char* panel;  // the panel's class name
};

// Panels found by class.
const std::vector<Case> kByClass = {
    {"VXDirectoryScanner", "VXDirectoryScannerUI"},
    {"VXClear", "VXClearUI"},
    {"VXPsychedelic", "VXPsychedelicUI"},
    {"VXAhoyraServices", "VXAhoyraServicesUI"},
    {"VXParticleSystem", "VXParticleSystemUI"},
    {"VXPlasmaImage", "VXPlasmaImageUI"},
    {"VXFlameImage", "VXFlameImageUI"},
    {"VXImageDownloader", "VXImageDownloaderUI"},
    {"VXImageAccumulator", "VXImageAccumulatorUI"},
    {"VXBillboard", "VXBillboardUI"},
    {"VXRenderInImage", "VXRenderInImageUI"},
    {"VXQuadric:sphere", "VXQuadricUI"},
    {"VXTrackBall", "VXTrackBallUI"},
    {"VXMultiplexer", "VXMultiplexerUI"},
    {"VXDemultiplexer", "VXDemultiplexerUI"},
    {"VXSplitter", "VXSplitterUI"},
    {"VXNetworkBroadcaster", "VXNetworkBroadcasterUI"},
    {"VXNetworkReceiver", "VXNetworkReceiverUI"},
    {"VXNetworkSynchronizer", "VXNetworkSynchronizerUI"},
    {"VXOSCReceiver", "VXOSCReceiverUI"},
    {"VXOSCBroadcaster", "VXOSCBroadcasterUI"},
    {"VXKeyboard", "VXKeyboardUI"},
    {"VXOpenGLInfo", "VXOpenGLInfoUI"},
    {"VXPatchRenderer", "VXPatchRendererUI"},
    {"VXDateFormatter", "VXDateFormatterUI"},
    {"VXNumberFormatter", "VXNumberFormatterUI"},
    {"VXTextImage", "VXTextImageUI"},
    {"VXOpenCL", "VXOpenCLUI"},
    {"VXImageLoader", "VXImageLoaderUI"},
    {"VXHIDInput", "VXHIDInputUI"},
    {"VXTrivoxLoader", "VXTrivoxLoaderUI"},
    {"VXImageKernel", "VXImageKernelUI"},
    {"VXExpression", "VXExpressionUI"},
    {"VXGLSLShader", "VXGLSLShaderUI"},
};

// Panels found by interface name only: a plain inspector with that interface.
const std::vector<const char*> kByInterface = {
    "VXMath",         "VXRandom",        "VXImageFilter",     "VXStringFormat",
    "VXGradient",     "VXLighting",      "VXMouse",           "VXNoise",
    "VXSprite",       "VXXMLDownloader", "VXSmooth",          "VXQueue",
    "VXOrvaneRemote", "VXMeshRenderer",  "VXPhysics",         "VXMouseInteraction",
    "VXMeshCreator",  "VXPhysicsEffect", "VXOpenCLConverter",
};
}  // namespace

TEST(VXPanelLookup, EveryClassResolvesItsPanel) {
    // Stays on for the whole first loop, so the panels are made with their private settings, and
    // is removed once the loop is done.
    KsUserDefaults::standard().setValue("VXShowPrivatePatchSettings", KsValue(true));
    std::vector<Case> cases = kByClass;
    // Added to a copy, as kByClass itself is constant.
    cases.push_back({"VXScreenInfo", "VXScreenInfoUI"});
    for (const Case& c : cases) {
        Ref<VXPatch> patch = VXPatchRegistry::createPatchWithName(c.patch);
        ASSERT_TRUE(patch) << c.patch;
        Ref<VXInspector> panel = panelFor(patch.get());
        ASSERT_TRUE(panel) << c.patch;
        // For these classes the panel class and its interface share one name, so both are compared
        // with the same string.
        EXPECT_EQ(panel->className(), c.panel);
        EXPECT_EQ(panel->viewNibName(), c.panel);
        EXPECT_TRUE(dynamic_cast<VXSettingsPanel*>(panel.get())) << c.patch;
        // The view must be there before setup, which fills the controls in it.
        ASSERT_TRUE(panel->view()) << c.patch;
        panel->setupViewForPatch(patch.get());
        // Setup and reset are paired while the patch is alive, so the panel lets go of it before
        // both are released at the end of the round.
        panel->resetView();
    }
    KsUserDefaults::standard().removeValue("VXShowPrivatePatchSettings");
    for (const char* name : kByInterface) {
        // No patch is created for these: the class record alone knows the interface name.
        const VXPatchClassRecord* record = VXPatchClassRecord::of(KsClass::named(name));
        ASSERT_TRUE(record) << name;
        // With an empty identifier the name is the class name plus UI: VXMath gives VXMathUI.
        std::string nib = record->inspectorNibNameWithIdentifier(GFIdentifier());
        EXPECT_EQ(nib, std::string(name) + "UI");
        // An empty class name means that there is no panel class to make, so a plain VXInspector
        // is built on the interface name instead.
        EXPECT_TRUE(record->inspectorClassWithIdentifier(GFIdentifier()).empty()) << name;
        Ref<VXInspector> panel = makeRef<VXInspector>(nib);
        // The view type matters: VXKeyControlsView finds its controls by state key, which the next
        // test uses.
        EXPECT_TRUE(dynamic_cast<VXKeyControlsView*>(panel->view())) << name;
    }
    // Plug-in hosts: the plug-in settings panel, by name.
    const VXPatchClassRecord* host = VXPatchClassRecord::of(KsClass::named("VXPlugInPatch"));
    ASSERT_TRUE(host);
    std::string hostPanel = host->inspectorClassWithIdentifier(GFIdentifier());
    EXPECT_EQ(hostPanel, "VXPlugInInspector");
    KsClass* hostPanelClass = KsClass::named(hostPanel);
    ASSERT_TRUE(hostPanelClass);
    EXPECT_TRUE(hostPanelClass->isSubclassOf(VXInspector::staticClass()));
    // The lookup gets just a name and makes the panel through the class's factory, so being a
    // subclass of VXInspector is not enough.
    EXPECT_TRUE(hostPanelClass->hasFactory());
    // The base patch has no settings panel.
    Ref<VXPatch> plain = makeRef<VXPatch>();
    // A patch class that names no panel gives null, so callers of panelFor have to check.
    EXPECT_FALSE(panelFor(plain.get()));
}

TEST(VXPanelLookup, InterfaceOnlyPanelsEditStateKeys) {
    Ref<VXPatch> math = VXPatchRegistry::createPatchWithName("VXMath");
    ASSERT_TRUE(math);
    Ref<VXInspector> panel = panelFor(math.get());
    auto* view = dynamic_cast<VXKeyControlsView*>(panel->view());
    ASSERT_TRUE(view);
    panel->setupViewForPatch(math.get());
    // Fills the controls from the patch, so the field can be compared with the state before any
    // edit.
    view->refresh();
    auto* field = dynamic_cast<KsTextField*>(view->controlForKey("numberOfOperations"));
    ASSERT_TRUE(field);
    EXPECT_EQ(field->integerValue(), math->valueForStateKey("numberOfOperations").integerValue());
    // The text "3" has to end up as the integer 3 in the patch's state, and the field has to show
    // the same number afterwards.
    type(field, "3");
    EXPECT_EQ(math->valueForStateKey("numberOfOperations").integerValue(), 3);
    EXPECT_EQ(field->integerValue(), 3);

    Ref<VXPatch> random = VXPatchRegistry::createPatchWithName("VXRandom");
    Ref<VXInspector> randomPanel = panelFor(random.get());
    randomPanel->setupViewForPatch(random.get());
    auto* randomView = dynamic_cast<VXKeyControlsView*>(randomPanel->view());
    ASSERT_TRUE(randomView);
    auto* check = dynamic_cast<KsButton*>(randomView->controlForKey("usePerlinNoise"));
    ASSERT_TRUE(check);
    // Reads the starting value and clicks to its opposite, so the test does not depend on the
    // default.
    bool was = random->valueForStateKey("usePerlinNoise").boolValue();
    click(check, was ? 0 : 1);
    EXPECT_EQ(random->valueForStateKey("usePerlinNoise").boolValue(), !was);
}
