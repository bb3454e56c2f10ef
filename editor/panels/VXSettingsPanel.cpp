#include "editor/panels/VXSettingsPanel.h"

#include <array>

#include "platform/Ks/core/KsException.h"
#include "platform/KsApp/KsApplication.h"

KS_DEFINE_CLASS(VXSettingsPanelActions, KsResponder, nullptr)
KS_DEFINE_CLASS(VXSettingsPanel, VXInspector, nullptr)

VXSettingsPanelActions::~VXSettingsPanelActions() = default;

bool VXSettingsPanelActions::performAction(const std::string& selector, KsObject* sender) {
    return panel_ && panel_->performPanelAction(selector, sender);
}

VXSettingsPanel::VXSettingsPanel() : actions_(makeRef<VXSettingsPanelActions>(this)) {}

VXSettingsPanel::~VXSettingsPanel() = default;

void VXSettingsPanel::loadPanelInterface() {
    KsInterfaceRegistry::loadInterfaceOrRaise(viewNibName(), this, nullptr, KsCannotLoadNibFileMessage);
    if (!view()) KsException::raise(KsGenericException, "\"view\" outlet is not connected");
    didLoadNib();
}

void VXSettingsPanel::connect(KsControl* control, const std::string& action) {
    if (!control) return;
    control->setTarget(actions_.get());
    control->setAction(action);
}

bool VXSettingsPanel::performPanelAction(const std::string&, KsObject*) { return false; }

void VXSettingsPanelBeep() {
    if (KsApplication* app = KsApplication::shared()) app->beep();
}

namespace vxpanel {

Ref<KsView> container(double width, double height) { return KsView::make(DyRect{{0, 0}, {width, height}}); }

Ref<KsTextField> label(KsView* parent, DyRect frame, const std::string& text) {
    Ref<KsTextField> l = KsTextField::make(frame);
    l->setEditable(false);
    l->setSelectable(false);
    l->setBezeled(false);
    l->setDrawsBackground(false);
    l->setFontSize(KsSystemFontSizeForControlSize(KsSmallControlSize));
    l->setStringValue(text);
    if (parent) parent->addSubview(l.get());
    return l;
}

Ref<KsTextField> field(KsView* parent, DyRect frame) {
    Ref<KsTextField> f = KsTextField::make(frame);
    f->setFontSize(KsSystemFontSizeForControlSize(KsSmallControlSize));
    if (parent) parent->addSubview(f.get());
    return f;
}

namespace {
Ref<KsButton> button(KsView* parent, DyRect frame, const std::string& title, KsButtonType type) {
    Ref<KsButton> b = KsButton::make(frame);
    b->setButtonType(type);
    b->setTitle(title);
    b->setFontSize(KsSystemFontSizeForControlSize(KsSmallControlSize));
    if (parent) parent->addSubview(b.get());
    return b;
}
}  // namespace

Ref<KsButton> checkBox(KsView* parent, DyRect frame, const std::string& title) {
    return button(parent, frame, title, KsButtonType::Switch);
}

Ref<KsButton> pushButton(KsView* parent, DyRect frame, const std::string& title) {
    return button(parent, frame, title, KsButtonType::MomentaryPushIn);
}

Ref<KsButton> radio(KsView* parent, DyRect frame, const std::string& title, int64_t tag) {
    Ref<KsButton> b = button(parent, frame, title, KsButtonType::Radio);
    b->setTag(tag);
    return b;
}

void fillPopUp(KsPopUpButton* menu, const std::vector<std::string>& titles) {
    menu->removeAllItems();
    for (const std::string& t : titles) {
        if (t.empty())
            menu->menu()->addItem(KsMenuItem::separatorItem());
        else
            menu->menu()->addItemWithTitle(t);
    }
    if (!titles.empty()) menu->selectItemAtIndex(0);
}

Ref<KsPopUpButton> popUp(KsView* parent, DyRect frame, const std::vector<std::string>& titles) {
    Ref<KsPopUpButton> p = KsPopUpButton::make(frame);
    p->setFontSize(KsSystemFontSizeForControlSize(KsSmallControlSize));
    fillPopUp(p.get(), titles);
    if (parent) parent->addSubview(p.get());
    return p;
}

bool isOn(const KsButton* button) { return button && button->state() == 1; }

}  // namespace vxpanel

namespace {
struct PortTypeEntry {
    const char* title;
    const char* portClass;  // empty for a separator
};
constexpr std::array<PortTypeEntry, 13> kPortTypes{{
    {"Virtual", "VXVirtualPort"},
    {"", ""},
    {"Boolean", "VXBooleanPort"},
    {"Index", "VXIndexPort"},
    {"Number", "VXNumberPort"},
    {"Color", "VXColorPort"},
    {"String", "VXStringPort"},
    {"", ""},
    {"Image", "VXImagePort"},
    {"Structure", "VXStructurePort"},
    {"Mesh", "VXMeshPort"},
    {"", ""},
    {"Interaction", "VXInteractionPort"},
}};
}  // namespace

const std::vector<std::string>& VXPortTypeMenuTitles() {
    static const std::vector<std::string> titles = [] {
        std::vector<std::string> t;
        for (const PortTypeEntry& e : kPortTypes) t.emplace_back(e.title);
        return t;
    }();
    return titles;
}

std::string VXPortTypeMenuClass(int64_t position) {
    if (position < 0 || position >= static_cast<int64_t>(kPortTypes.size())) return {};
    return kPortTypes[static_cast<size_t>(position)].portClass;
}

int64_t VXPortTypeMenuPosition(const std::string& portClass) {
    if (portClass.empty()) return -1;
    for (size_t i = 0; i < kPortTypes.size(); ++i)
        if (portClass == kPortTypes[i].portClass) return static_cast<int64_t>(i);
    return -1;
}
