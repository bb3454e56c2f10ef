/*
 * Builds the two source-editing panels and the pane that holds each of their source views. The
 * registered builder functions create a panel's views, setupViewForPatch binds those views to the
 * patch's source types, and resetView detaches them before the base class resets. Other panels can
 * get the same pane and binding through sourcePane and bindSource.
 */
#include "editor/panels/VXSourcePanels.h"

#include "patches/programmable/VXProgrammablePatch.h"
#include "platform/KsApp/KsScrollView.h"

VX_DEFINE_SETTINGS_PANEL(VXExpressionUI, VXSettingsPanel)
VX_DEFINE_SETTINGS_PANEL(VXGLSLShaderUI, VXSettingsPanel)

namespace vxpanel {
// Lays out from the bottom up. A 300 by 120 frame gives a scroll view 300 by 100 starting at y 20,
// a source view 285 wide that leaves 15 for the scroller, and a message field from x 22 to 298.
// The caller gets the source view back, not the pane around it.
Ref<VXProgrammablePatchView> sourcePane(KsView* parent, DyRect frame) {
    constexpr double kStatusHeight = 20, kIconSize = 16, kScrollerWidth = 15;
    Ref<KsView> pane = KsView::make(frame);
    pane->setAutoresizingMask(KsViewWidthSizable | KsViewHeightSizable);
    const double width = frame.size.width, height = frame.size.height;
    Ref<KsScrollView> scroll = KsScrollView::make(DyRect{{0, kStatusHeight}, {width, height - kStatusHeight}});
    scroll->setHasVerticalScroller(true);
    scroll->setAutoresizingMask(KsViewWidthSizable | KsViewHeightSizable);
    Ref<VXProgrammablePatchView> view =
        VXProgrammablePatchView::make(DyRect{{0, 0}, {width - kScrollerWidth, height - kStatusHeight}});
    // Only the width follows the scroll view; the height has to fit the text, which is why
    // bindSource calls sizeToFit.
    view->setAutoresizingMask(KsViewWidthSizable);
    scroll->setDocumentView(view.get());
    pane->addSubview(scroll.get());

    Ref<KsImageView> icon = KsImageView::make(DyRect{{2, 2}, {kIconSize, kIconSize}});
    pane->addSubview(icon.get());
    Ref<KsTextField> message = label(pane.get(), DyRect{{kIconSize + 6, 2}, {width - kIconSize - 8, kIconSize}}, "");
    message->setAutoresizingMask(KsViewWidthSizable);
    view->setStatusImage(icon.get());
    view->setStatusField(message.get());
    if (parent) parent->addSubview(pane.get());
    return view;
}

// A patch that is not programmable yields an empty list, so whatever the index, the view is
// detached. With one source type, index 0 binds and index 1 detaches.
void bindSource(VXProgrammablePatchView* view, VXPatch* patch, size_t index) {
    auto* p = dynamic_cast<VXProgrammablePatch*>(patch);
    const std::vector<std::string> types = p ? p->sourceTypes() : std::vector<std::string>{};
    if (index < types.size())
        view->setProgrammablePatch(p, types[index]);
    else
        view->detach();
    // The text is replaced without an edit: the view takes its height again for scrolling.
    view->sizeToFit();
}
}  // namespace vxpanel

namespace {
using namespace vxpanel;

void buildExpression(VXExpressionUI& o, KsInterfaceContents& contents) {
    Ref<KsView> v = container(300, 120);
    o.expressionView = sourcePane(v.get(), DyRect{{0, 0}, {300, 120}});
    // A formula is one short line: no line numbers, and only its keywords coloured.
    o.expressionView->setHasLineNumbers(false);
    o.expressionView->setCommentColor(std::nullopt);
    o.expressionView->setPreprocessorColor(std::nullopt);
    o.expressionView->setStringColor(std::nullopt);
    o.setView(v.get());
    contents.add(v);
}

void buildGLSLShader(VXGLSLShaderUI& o, KsInterfaceContents& contents) {
    Ref<KsView> v = container(420, 520);
    // With y growing upwards, each label sits 2 points above its pane: the lower pane ends at 238
    // and its label starts at 240, the upper ends at 498 and its label starts at 500.
    label(v.get(), DyRect{{6, 500}, {200, 16}}, "Vertex Shader");
    o.vertexView = sourcePane(v.get(), DyRect{{0, 262}, {420, 236}});
    label(v.get(), DyRect{{6, 240}, {200, 16}}, "Fragment Shader");
    o.fragmentView = sourcePane(v.get(), DyRect{{0, 2}, {420, 236}});
    o.setView(v.get());
    contents.add(v);
}

void registerInterfaces() {
    KsInterfaceRegistry::registerInterfaceFor<VXExpressionUI>("VXExpressionUI", &buildExpression);
    KsInterfaceRegistry::registerInterfaceFor<VXGLSLShaderUI>("VXGLSLShaderUI", &buildGLSLShader);
}
}  // namespace
KS_REGISTER_INTERFACES(registerInterfaces)

void VXExpressionUI::setupViewForPatch(VXPatch* patch) {
    VXSettingsPanel::setupViewForPatch(patch);
    bindSource(expressionView.get(), patch, 0);
}

void VXExpressionUI::resetView() {
    expressionView->detach();
    VXSettingsPanel::resetView();
}

void VXGLSLShaderUI::setupViewForPatch(VXPatch* patch) {
    VXSettingsPanel::setupViewForPatch(patch);
    auto* p = dynamic_cast<VXProgrammablePatch*>(patch);
    if (p) {
        // Bound by name rather than by index, so the order of the patch's source types does not
        // matter here.
        vertexView->setProgrammablePatch(p, "vertexShader");
        fragmentView->setProgrammablePatch(p, "fragmentShader");
    }
}

void VXGLSLShaderUI::resetView() {
    vertexView->detach();
    fragmentView->detach();
    VXSettingsPanel::resetView();
}
