/*
 * Shows the kernel source and the advanced script in two stacked panes and copies the two check
 * boxes to the patch. The advanced check box is the panel's own record of the mode: divider
 * position, divider limits and the other button's enabled state are all derived from it, not from
 * the patch. It therefore has to be set from the patch before the mode is applied.
 */
#include "editor/panels/VXImageKernelUI.h"

#include "editor/panels/VXSourcePanels.h"
#include "patches/programmable/VXImageKernel.h"

VX_DEFINE_SETTINGS_PANEL(VXImageKernelUI, VXSettingsPanel)

namespace {
using namespace vxpanel;

void buildImageKernel(VXImageKernelUI& o, KsInterfaceContents& contents) {
    Ref<KsView> v = container(400, 440);
    o.splitView = KsSplitView::make(DyRect{{0, 40}, {400, 400}});
    o.splitView->setVertical(false);
    o.splitView->setDelegate(&o);
    o.splitView->setAutoresizingMask(KsViewWidthSizable | KsViewHeightSizable);
    // The panes and the gap between them fill the split view: 200 + 9 + 191 = 400.
    o.sourceView = sourcePane(o.splitView.get(), DyRect{{0, 0}, {400, 200}});
    o.advancedViewMain = sourcePane(o.splitView.get(), DyRect{{0, 209}, {400, 191}});
    v->addSubview(o.splitView.get());
    o.advancedModeButton = checkBox(v.get(), DyRect{{10, 12}, {150, 18}}, "Advanced mode");
    o.dodButton = checkBox(v.get(), DyRect{{170, 12}, {220, 18}}, "Automatic domain of definition");
    o.connect(o.advancedModeButton.get(), "changeMode:");
    o.connect(o.dodButton.get(), "updateDOD:");
    o.setView(v.get());
    contents.add(v);
}

void registerInterfaces() {
    KsInterfaceRegistry::registerInterfaceFor<VXImageKernelUI>("VXImageKernelUI", &buildImageKernel);
}

}  // namespace
KS_REGISTER_INTERFACES(registerInterfaces)

double VXImageKernelUI::visibleHeight() const { return splitView->bounds().size.height; }

void VXImageKernelUI::setupViewForPatch(VXPatch* patch) {
    VXSettingsPanel::setupViewForPatch(patch);
    auto* p = dynamic_cast<VXImageKernel*>(patch);
    // For another kind of patch the sources stay unbound and the buttons keep their state.
    if (!p) return;
    bindSource(sourceView.get(), p, 0);
    bindSource(advancedViewMain.get(), p, 1);
    advancedModeButton->setState(p->advancedMode() ? 1 : 0);
    dodButton->setState(p->automaticDOD() ? 1 : 0);
    applyMode();
}

void VXImageKernelUI::resetView() {
    // Both source views let go of the patch before the base class resets the panel.
    sourceView->detach();
    advancedViewMain->detach();
    VXSettingsPanel::resetView();
}

void VXImageKernelUI::applyMode() {
    const double height = visibleHeight();
    // At a height of 400 the divider goes to 200 in advanced mode; otherwise it goes to 400, the
    // bottom edge, which leaves the lower pane no height.
    splitView->setPositionOfDivider(advanced() ? height / 2 : height, 0);
    dodButton->setEnabled(!advanced());
}

bool VXImageKernelUI::performPanelAction(const std::string& selector, KsObject*) {
    auto* p = dynamic_cast<VXImageKernel*>(patch());
    if (selector == "changeMode:") {
        // The button already shows its new state when the action arrives, so it is read here, not
        // toggled.
        if (p) p->setAdvancedMode(advanced());
        applyMode();
        return true;
    }
    if (selector == "updateDOD:") {
        if (p) p->setAutomaticDOD(isOn(dodButton.get()));
        return true;
    }
    return false;
}

double VXImageKernelUI::constrainMinCoordinate(KsSplitView*, double, int64_t) {
    // Outside advanced mode both limits equal the full height, which pins the divider to the
    // bottom. In advanced mode a height of 400 lets it move between 22 and 365.
    return advanced() ? kMinimumDivider : visibleHeight();
}

double VXImageKernelUI::constrainMaxCoordinate(KsSplitView*, double, int64_t) {
    return advanced() ? visibleHeight() - kLowerPaneMinimum : visibleHeight();
}

bool VXImageKernelUI::shouldCollapseSubviewForDoubleClickOnDivider(KsSplitView*, KsView*, int64_t) { return true; }
