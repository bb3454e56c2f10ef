// The panels that edit programmable patches' sources, on real patches: the expression parser and
// Mesa's GLSL compiler give the compile statuses, the test clock drives the write-back, and the
// GLSL panel is drawn off screen to find the error line in its pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "editor/panels/VXImageKernelUI.h"
#include "editor/panels/VXSourcePanels.h"
#include "patches/programmable/VXExpression.h"
#include "patches/programmable/VXGLSLShader.h"
#include "patches/programmable/VXImageKernel.h"
#include "platform/Dy/DyImage.h"
#include "platform/Ks/core/KsClock.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "platform/KsApp/KsScrollView.h"
#include "platform/KsApp/KsWindow.h"
#include "tests/editor/panels/VXPanelTestSupport.h"
#include "tests/support/GLTestSupport.h"
#include "tests/support/GoldenImage.h"

using namespace vx_panel_test;

namespace {
class SourcePanels : public ::testing::Test {
protected:
    void SetUp() override { KsApplication::setShared(makeRef<KsApplication>("headless")); }
    void TearDown() override { KsApplication::setShared(nullptr); }
    // Lets the test clock run past the typing delay.
    void settle() {
        clock.advance(1);
        KsRunLoop::current().runUntilIdle();
    }
    // The user replaces the view's text by typing.
    static void retype(VXProgrammablePatchView* view, const std::string& text) {
        view->setSelectedRange(KsTextRange{0, view->string().size()});
        view->insertText(std::u16string(text.begin(), text.end()));
    }
    KsTestClock clock;
};

// The share of the pixels of `rect` (window points, y up) within 8 of `color` in each channel.
double shareOfColor(const vxtest::ImagePixels& pixels, DyRect rect, KsRGBA color) {
    size_t hits = 0, all = 0;
    for (double y = rect.origin.y + 0.5; y < rect.origin.y + rect.size.height; ++y)
        for (double x = rect.origin.x + 0.5; x < rect.origin.x + rect.size.width; ++x) {
            const uint8_t* p = pixels.at(size_t(x), pixels.height - 1 - size_t(y));
            const double want[3] = {color.r, color.g, color.b};
            bool near = true;
            for (int c = 0; c < 3; ++c) near = near && std::abs(p[c] - want[c] * 255) <= 8;
            hits += near;
            ++all;
        }
    return all ? double(hits) / double(all) : 0;
}
}  // namespace

TEST_F(SourcePanels, ExpressionPanelEditsTheFormulaWithoutLineNumbersOrCommentColours) {
    Inspected<VXExpressionUI, VXExpression> e("VXExpression");
    ASSERT_TRUE(e.panel) << "the expression patch names its panel";
    VXProgrammablePatchView* view = e.panel->expressionView.get();
    EXPECT_EQ(view->programmablePatch(), e.patch.get());
    EXPECT_EQ(view->sourceType(), e.patch->sourceTypes().front());
    EXPECT_EQ(view->string(), e.patch->sourceOfType("expression"));
    EXPECT_FALSE(view->hasLineNumbers());
    KsScrollView* scroll = KsEnclosingScrollView(view);
    ASSERT_TRUE(scroll);
    EXPECT_FALSE(scroll->verticalRulerView());
    EXPECT_FALSE(view->commentColor());
    EXPECT_FALSE(view->preprocessorColor());
    EXPECT_FALSE(view->stringColor());

    // A typed formula reaches the patch, which makes its inputs; a malformed one shows the
    // parser's message.
    retype(view, "a + b * 2");
    settle();
    EXPECT_EQ(e.patch->sourceOfType("expression"), "a + b * 2");
    EXPECT_TRUE(e.patch->portForKey("a"));
    EXPECT_EQ(view->statusField()->stringValue(), "");
    retype(view, "a + (b");
    settle();
    EXPECT_EQ(e.patch->sourceOfType("expression"), "a + (b");
    EXPECT_NE(view->statusField()->stringValue(), "");
    EXPECT_TRUE(view->statusImage()->image());

    // Reset lets the patch go, writing a pending edit back first.
    retype(view, "a - 1");
    e.panel->resetView();
    EXPECT_EQ(e.patch->sourceOfType("expression"), "a - 1");
    EXPECT_FALSE(view->programmablePatch());
    retype(view, "9");
    settle();
    EXPECT_EQ(e.patch->sourceOfType("expression"), "a - 1");
    e.panel->setupViewForPatch(e.patch.get());
    EXPECT_EQ(view->string(), "a - 1");
}

TEST_F(SourcePanels, GLSLPanelShowsEachShaderAndItsCompileErrorLine) {
    VX_ASSERT_GL_AVAILABLE();
    Inspected<VXGLSLShaderUI, VXGLSLShader> g("VXGLSLShader");
    ASSERT_TRUE(g.panel) << "the GLSL patch names its panel";
    VXGLSLShaderUI& ui = *g.panel;
    EXPECT_EQ(ui.vertexView->sourceType(), "vertexShader");
    EXPECT_EQ(ui.fragmentView->sourceType(), "fragmentShader");
    EXPECT_EQ(ui.vertexView->string(), g.patch->sourceOfType("vertexShader"));
    EXPECT_EQ(ui.fragmentView->string(), g.patch->sourceOfType("fragmentShader"));

    const std::string broken = "void main()\n{\n\tgl_FragColor = missing;\n}\n";
    retype(ui.fragmentView.get(), broken);
    settle();
    EXPECT_EQ(g.patch->sourceOfType("fragmentShader"), broken);
    EXPECT_NE(ui.fragmentView->statusField()->stringValue().find("missing"), std::string::npos)
        << ui.fragmentView->statusField()->stringValue();
    EXPECT_EQ(ui.vertexView->statusField()->stringValue(), "");

    // Drawn: the third line of the fragment source is backed by the error colour, the same band
    // of the vertex source is not.
    KsView* panelView = ui.view();
    Ref<KsWindow> window = KsWindow::make(DyRect{{0, 0}, panelView->frame().size}, KsTitledWindowMask);
    window->contentView()->addSubview(panelView);
    window->display();
    Ref<DyImage> image = window->backingImage();
    ASSERT_TRUE(image);
    vxtest::ImagePixels pixels(image.get());
    const KsRGBA error = *ui.fragmentView->errorHighlightColor();
    auto band = [&](VXProgrammablePatchView* view, size_t byte) {
        DyRect line = view->rectForIndex(byte);
        DyRect r = view->convertRectToView(DyRect{{line.origin.x, line.origin.y}, {60, line.size.height}}, nullptr);
        return DyRect{{r.origin.x, r.origin.y + 1}, {r.size.width, r.size.height - 2}};
    };
    const size_t third = broken.find("\tgl_");
    EXPECT_GT(shareOfColor(pixels, band(ui.fragmentView.get(), third), error), 0.5);
    EXPECT_EQ(shareOfColor(pixels, band(ui.fragmentView.get(), 0), error), 0);
    EXPECT_EQ(shareOfColor(pixels, band(ui.vertexView.get(), 0), error), 0);
    panelView->removeFromSuperview();
    window->close();

    g.panel->resetView();
    EXPECT_FALSE(ui.vertexView->programmablePatch());
    EXPECT_FALSE(ui.fragmentView->programmablePatch());
}

TEST_F(SourcePanels, ImageKernelPanelEditsBothSources) {
    Inspected<VXImageKernelUI, VXImageKernel> k("VXImageKernel");
    ASSERT_TRUE(k.panel);
    VXImageKernelUI& ui = *k.panel;
    EXPECT_EQ(ui.sourceView->sourceType(), "sourceCode");
    EXPECT_EQ(ui.advancedViewMain->sourceType(), "main");
    const std::string main = "function __image main(__image image) { return image; }";
    retype(ui.advancedViewMain.get(), main);
    const std::string kernel = ui.sourceView->string() + "\n// edited\n";
    retype(ui.sourceView.get(), kernel);
    settle();
    EXPECT_EQ(k.patch->sourceOfType("main"), main);
    EXPECT_EQ(k.patch->sourceOfType("sourceCode"), kernel);
    k.panel->resetView();
    EXPECT_FALSE(ui.sourceView->programmablePatch());
    EXPECT_FALSE(ui.advancedViewMain->programmablePatch());
}
