#pragma once
// The image kernel patch's panel: the kernel source above, the advanced mode's script below in a
// split view whose lower pane is open only in advanced mode; the automatic domain-of-definition
// button applies outside advanced mode only. Both sources are edited in source views bound to the
// patch while the panel is set up.

#include "editor/VXProgrammablePatchView.h"
#include "editor/panels/VXSmallPanels.h"
#include "platform/KsApp/KsSplitView.h"

class VXImageKernelUI : public VXSettingsPanel, public KsSplitViewDelegate {
    VX_SETTINGS_PANEL_CLASS(VXImageKernelUI)
    static constexpr double kMinimumDivider = 22, kLowerPaneMinimum = 35;

    void setupViewForPatch(VXPatch* patch) override;
    void resetView() override;
    bool performPanelAction(const std::string& selector, KsObject* sender) override;
    // Places the divider and enables the button for the advanced mode button's state.
    void applyMode();

    double constrainMinCoordinate(KsSplitView* splitView, double proposed, int64_t index) override;
    double constrainMaxCoordinate(KsSplitView* splitView, double proposed, int64_t index) override;
    bool shouldCollapseSubviewForDoubleClickOnDivider(KsSplitView* splitView, KsView* subview, int64_t index) override;

    Ref<VXProgrammablePatchView> sourceView, advancedViewMain;
    Ref<KsButton> dodButton;
    Ref<KsSplitView> splitView;
    Ref<KsButton> advancedModeButton;

private:
    double visibleHeight() const;
    bool advanced() const { return vxpanel::isOn(advancedModeButton.get()); }
};
