/*
 * Edits a track ball's sensibility, inertia and friction with three sliders and a check box. Setup
 * copies the patch's values into the controls, and the control actions write them back.
 * Autorotation has no value of its own here: it counts as on while the inertia is above zero.
 */
#include "editor/panels/VXTrackBallUI.h"

#include "patches/values/gl/VXTrackBall.h"

VX_DEFINE_SETTINGS_PANEL(VXTrackBallUI, VXSettingsPanel)

namespace {
using namespace vxpanel;

Ref<KsSlider> slider(KsView* parent, DyRect frame, double min, double max) {
    Ref<KsSlider> s = KsSlider::make(frame);
    s->setMinValue(min);
    s->setMaxValue(max);
    parent->addSubview(s.get());
    return s;
}

void buildTrackBall(VXTrackBallUI& o, KsInterfaceContents& contents) {
    Ref<KsView> v = container(300, 130);
    label(v.get(), DyRect{{10, 98}, {80, 18}}, "Sensitivity:");
    o.sensibilitySlider = slider(v.get(), DyRect{{100, 98}, {190, 20}}, 0.1, 2);
    o.autorotationButton = checkBox(v.get(), DyRect{{10, 68}, {200, 18}}, "Autorotation");
    label(v.get(), DyRect{{30, 40}, {60, 18}}, "Inertia:");
    // The minimum has to stay above zero: turning autorotation on writes this minimum as the
    // inertia, and setup reads an inertia of 0 as off.
    o.inertiaSlider = slider(v.get(), DyRect{{100, 40}, {190, 20}}, 0.05, 1);
    label(v.get(), DyRect{{30, 12}, {60, 18}}, "Friction:");
    o.frictionSlider = slider(v.get(), DyRect{{100, 12}, {190, 20}}, 0, 1);
    o.connect(o.sensibilitySlider.get(), "updateTracking:");
    // These three controls share one selector, so performPanelAction tells them apart by the
    // sender.
    for (KsControl* c :
         std::initializer_list<KsControl*>{o.autorotationButton.get(), o.inertiaSlider.get(), o.frictionSlider.get()})
        o.connect(c, "updateAutorotation:");
    o.setView(v.get());
    contents.add(v);
}

void registerInterfaces() {
    KsInterfaceRegistry::registerInterfaceFor<VXTrackBallUI>("VXTrackBallUI", &buildTrackBall);
}
}  // namespace
KS_REGISTER_INTERFACES(registerInterfaces)

void VXTrackBallUI::setupViewForPatch(VXPatch* patch) {
    VXSettingsPanel::setupViewForPatch(patch);
    auto* p = dynamic_cast<VXTrackBall*>(patch);
    if (!p) return;
    sensibilitySlider->setDoubleValue(p->sensibility());
    const bool rotating = p->inertia() > 0;
    autorotationButton->setState(rotating ? 1 : 0);
    inertiaSlider->setEnabled(rotating);
    frictionSlider->setEnabled(rotating);
    inertiaSlider->setDoubleValue(p->inertia());
    frictionSlider->setDoubleValue(p->friction());
}

// Returns true for the panel's two selectors even when there is no track ball to change, and false
// for other selectors.
bool VXTrackBallUI::performPanelAction(const std::string& selector, KsObject* sender) {
    auto* p = dynamic_cast<VXTrackBall*>(patch());
    if (selector == "updateTracking:") {
        if (p) p->setSensibility(static_cast<float>(sensibilitySlider->doubleValue()));
        return true;
    }
    if (selector != "updateAutorotation:") return false;
    if (!p) return true;
    if (sender == autorotationButton.get()) {
        const bool on = vxpanel::isOn(autorotationButton.get());
        // With the inertia at 0.6, clearing the box writes 0 and ticking it again writes 0.05; the
        // 0.6 is not remembered. The friction keeps its value, as only its slider is enabled or
        // disabled.
        const double inertia = on ? inertiaSlider->minValue() : 0;
        p->setInertia(static_cast<float>(inertia));
        inertiaSlider->setDoubleValue(inertia);
        inertiaSlider->setEnabled(on);
        frictionSlider->setEnabled(on);
    } else if (sender == inertiaSlider.get()) {
        p->setInertia(static_cast<float>(inertiaSlider->doubleValue()));
    } else if (sender == frictionSlider.get()) {
        p->setFriction(static_cast<float>(frictionSlider->doubleValue()));
    }
    return true;
}
