#pragma once
// The common ground of the patch settings panels: a panel class made by its class factory loads
// its own interface (named by viewNibName) in its constructor, then fills menus in didLoadNib.
// Controls send their actions to a small responder that hands them to the panel's
// performPanelAction, since the panel itself is no responder. Also the builders' helpers and the
// shared menu of port types.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "editor/VXInspector.h"
#include "platform/KsApp/KsControl.h"
#include "platform/KsApp/KsInterfaceRegistry.h"
#include "platform/KsApp/KsResponder.h"

class VXSettingsPanel;

// Forwards control actions to its panel (not retained: the panel owns it).
class VXSettingsPanelActions : public KsResponder {
    KS_DECLARE_CLASS(VXSettingsPanelActions)
public:
    explicit VXSettingsPanelActions(VXSettingsPanel* panel) : panel_(panel) {}
    bool performAction(const std::string& selector, KsObject* sender) override;

protected:
    ~VXSettingsPanelActions() override;

private:
    VXSettingsPanel* panel_;
};

class VXSettingsPanel : public VXInspector {
    KS_DECLARE_CLASS(VXSettingsPanel)
public:
    // Makes `control` send `action` (a selector such as "update:") to this panel.
    void connect(KsControl* control, const std::string& action);
    // An action of one of the panel's controls; true when the panel performed it.
    virtual bool performPanelAction(const std::string& selector, KsObject* sender);
    KsResponder* actionTarget() const { return actions_.get(); }

protected:
    VXSettingsPanel();
    ~VXSettingsPanel() override;
    // Loads the interface named by viewNibName() with this panel as owner and runs didLoadNib
    // (once). Called by the constructor of each concrete panel class, where the builder can see
    // the full class, so that a panel made by its class factory is ready.
    void loadPanelInterface();

private:
    Ref<VXSettingsPanelActions> actions_;
};

// The platform's beep.
void VXSettingsPanelBeep();

// Building blocks of the panels' interfaces.
namespace vxpanel {
Ref<KsView> container(double width, double height);
Ref<KsTextField> label(KsView* parent, DyRect frame, const std::string& text);
Ref<KsTextField> field(KsView* parent, DyRect frame);
Ref<KsButton> checkBox(KsView* parent, DyRect frame, const std::string& title);
Ref<KsButton> pushButton(KsView* parent, DyRect frame, const std::string& title);
Ref<KsButton> radio(KsView* parent, DyRect frame, const std::string& title, int64_t tag);
// A pop-up of `titles`; an empty title stands for a separator.
Ref<KsPopUpButton> popUp(KsView* parent, DyRect frame, const std::vector<std::string>& titles);
// A pop-up's items again from `titles` (empty title: separator).
void fillPopUp(KsPopUpButton* menu, const std::vector<std::string>& titles);
bool isOn(const KsButton* button);
}  // namespace vxpanel

// The menu of port types shared by the value-carrying patches' panels (the positions of the
// patches' own port-type table; positions 1, 7 and 11 are separators).
const std::vector<std::string>& VXPortTypeMenuTitles();
// The class at a menu position; null for a separator or a position beyond the menu.
KsClass* VXPortTypeMenuClass(int64_t position);
// The position of a class; -1 for a class not in the menu (a file may name any class).
int64_t VXPortTypeMenuPosition(const KsClass* portClass);
// The patch's "portClass" state value as a class, and as a menu position.
KsClass* VXPortClassOfPatch(const VXPatch* patch);
