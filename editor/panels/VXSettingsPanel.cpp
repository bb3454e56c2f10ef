/*
 * Gives settings panels their action routing, the helpers that build their controls, and the
 * mapping between port classes and menu positions. A control set up by connect() targets the
 * panel's VXSettingsPanelActions, which passes the selector and sender to the panel's
 * performPanelAction. That responder is created in the base constructor, so it exists before a
 * concrete panel's constructor loads the interface whose builder calls connect().
 */
#include "editor/panels/VXSettingsPanel.h"

#include "editor/VXPlugInInspector.h"
#include "patches/values/flow/VXPortTypes.h"
#include "platform/Ks/core/KsClassObject.h"
#include "platform/Ks/core/KsException.h"
#include "platform/KsApp/KsApplication.h"
#include "runtime/VXPatch.h"

KS_DEFINE_CLASS(VXSettingsPanelActions, KsResponder, nullptr)
KS_DEFINE_CLASS(VXSettingsPanel, VXInspector, nullptr)
// The plug-in host patches' panel, found by name like the others.
KS_REGISTER_CLASS(VXPlugInInspector)

VXSettingsPanelActions::~VXSettingsPanelActions() = default;

// False means either that there is no panel or that the panel did not know the selector.
bool VXSettingsPanelActions::performAction(const std::string& selector, KsObject* sender) {
    return panel_ && panel_->performPanelAction(selector, sender);
}

VXSettingsPanel::VXSettingsPanel() : actions_(makeRef<VXSettingsPanelActions>(this)) {}

VXSettingsPanel::~VXSettingsPanel() = default;

void VXSettingsPanel::loadPanelInterface() { initWithNibName(viewNibName()); }

void VXSettingsPanel::connect(KsControl* control, const std::string& action) {
    if (!control) return;
    control->setTarget(actions_.get());
    control->setAction(action);
}

// The base panel knows no selectors; a subclass with connected controls overrides this.
bool VXSettingsPanel::performPanelAction(const std::string&, KsObject*) { return false; }

// Silent when there is no shared application object.
void VXSettingsPanelBeep() {
    if (KsApplication* app = KsApplication::shared()) app->beep();
}

namespace vxpanel {

Ref<KsView> container(double width, double height) { return KsView::make(DyRect{{0, 0}, {width, height}}); }

// A text field stripped of editing, selection, bezel and background, so it reads as plain text.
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
// Common body of the three button helpers. With a null parent the button is made but attached to
// nothing, and the returned reference is what the caller holds.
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

// A separator takes up an index like any other item, so item positions equal positions in
// `titles`: in {"Default", "", "ARGB8"} the last is item 2.
void fillPopUp(KsPopUpButton* menu, const std::vector<std::string>& titles) {
    menu->removeAllItems();
    for (const std::string& t : titles) {
        if (t.empty())
            menu->menu()->addItem(KsMenuItem::separatorItem());
        else
            menu->menu()->addItemWithTitle(t);
    }
    // An empty list leaves no item 0 to select.
    if (!titles.empty()) menu->selectItemAtIndex(0);
}

Ref<KsPopUpButton> popUp(KsView* parent, DyRect frame, const std::vector<std::string>& titles) {
    Ref<KsPopUpButton> p = KsPopUpButton::make(frame);
    p->setFontSize(KsSystemFontSizeForControlSize(KsSmallControlSize));
    fillPopUp(p.get(), titles);
    if (parent) parent->addSubview(p.get());
    return p;
}

// A null button, or any state other than 1, counts as off.
bool isOn(const KsButton* button) { return button && button->state() == 1; }

}  // namespace vxpanel

// The order has to match the table behind ClassFromIndex and IndexFromClass, because positions are
// passed to them unchanged. Moving or inserting a title would pair it with another class.
const std::vector<std::string>& VXPortTypeMenuTitles() {
    static const std::vector<std::string> titles = {"Virtual", "",       "Boolean",    "Index", "Number",
                                                    "Color",   "String", "",           "Image", "Structure",
                                                    "Mesh",    "",       "Interaction"};
    return titles;
}

KsClass* VXPortTypeMenuClass(int64_t position) {
    const auto& titles = VXPortTypeMenuTitles();
    // There are 13 titles, so 0 to 12 are in range: 3 gives the class for "Index", while 1 (a
    // separator), 13 and -1 give null.
    if (position < 0 || position >= static_cast<int64_t>(titles.size()) || titles[size_t(position)].empty())
        return nullptr;
    return ClassFromIndex(static_cast<uint64_t>(position));
}

int64_t VXPortTypeMenuPosition(const KsClass* portClass) {
    // The membership test comes first, so that only classes of the table are turned into an index.
    if (!VXIsPortTypeClass(portClass)) return -1;
    return static_cast<int64_t>(IndexFromClass(portClass));
}

KsClass* VXPortClassOfPatch(const VXPatch* patch) {
    return patch ? KsClassObject::classOf(patch->valueForStateKey("portClass")) : nullptr;
}
