/*
 * Compares drawings of three settings panels with stored golden images. A test brings its panel to
 * a known state, then expectPanelMatches draws the view in a window of the same size and compares
 * the pixels. SetUp removes the installed text measurer and installs a headless application;
 * TearDown undoes both.
 */
#include <gtest/gtest.h>

#include "editor/panels/VXFlowPanels.h"
#include "editor/panels/VXNetworkPanels.h"
#include "editor/panels/VXSmallPanels.h"
#include "patches/network/VXNetworkPatch.h"
#include "patches/values/flow/VXSplitter.h"
#include "patches/visual/VXSolids.h"
#include "platform/Dy/DyImage.h"
#include "platform/KsApp/KsWindow.h"
#include "platform/Tx/TxTextMeasurer.h"
#include "tests/editor/panels/VXPanelTestSupport.h"
#include "tests/support/GoldenImage.h"

using namespace vx_panel_test;

namespace {
class PanelGolden : public ::testing::Test {
protected:
    void SetUp() override {
        // Keeps the old measurer for TearDown, so that a measurer set elsewhere in the process
        // cannot change the drawn text.
        previous = TxSetTextMeasurer(nullptr);
        KsApplication::setShared(makeRef<KsApplication>("headless"));
    }
    void TearDown() override {
        KsApplication::setShared(nullptr);
        TxSetTextMeasurer(previous);
    }
    // Draws the panel's view alone in a window of its size.
    static void expectPanelMatches(VXInspector* panel, const std::string& name) {
        KsView* view = panel->view();
        ASSERT_TRUE(view);
        Ref<KsWindow> window = KsWindow::make(DyRect{{0, 0}, view->frame().size}, KsTitledWindowMask);
        window->contentView()->addSubview(view);
        window->display();
        Ref<DyImage> image = window->backingImage();
        ASSERT_TRUE(image);
        vxtest::expectMatchesGolden(image.get(), name);
        // The panel still needs its view: Inspected resets the panel after this, so the view is
        // taken out before the window closes.
        view->removeFromSuperview();
        window->close();
    }
    const TxTextMeasurer* previous = nullptr;
};
}  // namespace

TEST_F(PanelGolden, QuadricPanelShowsTheKeptCounts) {
    Inspected<VXQuadricUI, VXQuadric> q("VXQuadric:sphere");
    ASSERT_TRUE(q.panel);
    // Sent as a user edit, so the picture shows the count that remains after the patch has handled
    // 1000.
    type(q.panel->slicesField.get(), "1000");
    expectPanelMatches(q.panel.get(), "panel-quadric");
}

TEST_F(PanelGolden, NetworkPanelShowsTheAddressBytes) {
    Inspected<VXNetworkBroadcasterUI, VXNetworkPatch> n("VXNetworkBroadcaster");
    ASSERT_TRUE(n.panel);
    n.patch->setAddress(0x0A2C0001);
    n.patch->setPort(50000);
    // The values went straight to the patch, so the panel has to read them; 0x0A2C0001 shows as
    // 10, 44, 0 and 1.
    n.panel->_updateUI(n.patch.get());
    expectPanelMatches(n.panel.get(), "panel-network");
}

TEST_F(PanelGolden, SplitterPanelShowsTheNumberRange) {
    Inspected<VXSplitterUI, VXSplitter> s("VXSplitter");
    ASSERT_TRUE(s.panel);
    // Item 4 is the number class; it is chosen first, as the range typed next belongs to it.
    choose(s.panel->classMenu.get(), 4);
    type(s.panel->minField.get(), "-1.5");
    type(s.panel->maxField.get(), "8");
    expectPanelMatches(s.panel.get(), "panel-splitter-number");
}
