#pragma once
// The track ball's panel: the tracking sensitivity, and autorotation with its inertia and friction.
// Turning autorotation on starts from the inertia slider's minimum, not from its last position.

#include "editor/panels/VXSmallPanels.h"

class VXTrackBallUI : public VXSettingsPanel {
    VX_SETTINGS_PANEL_CLASS(VXTrackBallUI)
    void setupViewForPatch(VXPatch* patch) override;
    bool performPanelAction(const std::string& selector, KsObject* sender) override;

    Ref<KsSlider> sensibilitySlider;
    Ref<KsButton> autorotationButton;
    Ref<KsSlider> inertiaSlider, frictionSlider;
};
