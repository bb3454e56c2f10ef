#pragma once
// The OpenCL patch's panel: tab 0 the kernel source in an editing source view with the kernel and
// function menus, tab 1 the settings. While the settings
// tab is shown the panel's window takes a fixed size (350 wide, 435 high or 690 with the private
// settings), keeping its top edge; hiding the tab restores the window's size and resize limits.

#include "editor/VXProgrammablePatchView.h"
#include "editor/panels/VXSmallPanels.h"
#include "platform/KsApp/KsScrollView.h"
#include "platform/KsApp/KsTabView.h"

class VXKeyControlsView;

class VXOpenCLUI : public VXSettingsPanel, public KsTabViewDelegate {
    VX_SETTINGS_PANEL_CLASS(VXOpenCLUI)
    static constexpr double kSettingsWidth = 350, kSettingsHeight = 435, kPrivateSettingsHeight = 690;

    void didLoadNib() override;
    void setupViewForPatch(VXPatch* patch) override;
    void resetView() override;
    bool performPanelAction(const std::string& selector, KsObject* sender) override;
    void _updateUI();
    bool settingsVisible() const;
    void setSettingsVisible(bool flag);
    void didSelectTabViewItem(KsTabView* tabView, int64_t index) override;
    // The patch's kernel and function lists changed (it compiled): the menus follow, on the main
    // thread.
    void observeValueForKeyPath(const std::string& keyPath, KsObject* object, const KsKeyValueChange& change,
                                void* context) override;

    Ref<VXProgrammablePatchView> sourceView;
    Ref<KsScrollView> sourceScrollView;
    Ref<KsTabView> tabView;
    Ref<KsPopUpButton> kernelNames, functionNames;
    Ref<VXKeyControlsView> settingsView;
    // Device, work sizes and timing, in the private settings only.
    Ref<KsTextField> infoField;
    Ref<KsButton> sampleButton;

    bool _private = false;
    DyRect _savedFrame{};
    DySize _savedMaxSize{}, _savedMinSize{};

private:
    Ref<VXPatch> observed_;
};
