#pragma once
// The settings panels whose controls each map straight to one patch operation: each action writes
// the control's value to the patch and shows what the patch kept.

#include "editor/panels/VXSettingsPanel.h"

// The boilerplate of a concrete panel class: its class record, a constructor that loads the
// interface named after the class, and the interface name.
#define VX_SETTINGS_PANEL_CLASS(Name)                          \
    KS_DECLARE_CLASS(Name)                                     \
public:                                                        \
    Name();                                                    \
    std::string viewNibName() const override { return #Name; } \
                                                               \
protected:                                                     \
    ~Name() override;                                          \
                                                               \
public:

// In the panel's source file: its class record (made by the class factory, found by name), and
// the constructor that loads its interface.
#define VX_DEFINE_SETTINGS_PANEL(Name, Super)       \
    KS_DEFINE_CLASS(Name, Super, ksFactory<Name>()) \
    KS_REGISTER_CLASS(Name)                         \
    Name::Name() { loadPanelInterface(); }          \
    Name::~Name() = default;

class VXDirectoryScannerUI : public VXSettingsPanel {
    VX_SETTINGS_PANEL_CLASS(VXDirectoryScannerUI)
    void setupViewForPatch(VXPatch* patch) override;
    bool performPanelAction(const std::string& selector, KsObject* sender) override;
    Ref<KsButton> recursiveButton;
    Ref<KsPopUpButton> typeMenu;
};

// The clear panel and the psychedelic panel share the depth button.
class VXClearUI : public VXSettingsPanel {
    VX_SETTINGS_PANEL_CLASS(VXClearUI)
    void setupViewForPatch(VXPatch* patch) override;
    bool performPanelAction(const std::string& selector, KsObject* sender) override;
    Ref<KsButton> colorButton, depthButton;
};

class VXPsychedelicUI : public VXSettingsPanel {
    VX_SETTINGS_PANEL_CLASS(VXPsychedelicUI)
    void setupViewForPatch(VXPatch* patch) override;
    bool performPanelAction(const std::string& selector, KsObject* sender) override;
    Ref<KsButton> depthButton;
};

class VXAhoyraServicesUI : public VXSettingsPanel {
    VX_SETTINGS_PANEL_CLASS(VXAhoyraServicesUI)
    void setupViewForPatch(VXPatch* patch) override;
    bool performPanelAction(const std::string& selector, KsObject* sender) override;
    Ref<KsTextField> typeComboBox;
};

class VXParticleSystemUI : public VXSettingsPanel {
    VX_SETTINGS_PANEL_CLASS(VXParticleSystemUI)
    void setupViewForPatch(VXPatch* patch) override;
    bool performPanelAction(const std::string& selector, KsObject* sender) override;
    Ref<KsTextField> delayField;
};

class VXScreenInfoUI : public VXSettingsPanel {
    VX_SETTINGS_PANEL_CLASS(VXScreenInfoUI)
    void setupViewForPatch(VXPatch* patch) override;
    bool performPanelAction(const std::string& selector, KsObject* sender) override;
    Ref<KsButton> fullButton;
};

// The generator images' size panel (plasma and flame).
class VXGeneratorSizeUI : public VXSettingsPanel {
    KS_DECLARE_CLASS(VXGeneratorSizeUI)
public:
    void setupViewForPatch(VXPatch* patch) override;
    bool performPanelAction(const std::string& selector, KsObject* sender) override;
    Ref<KsTextField> widthField, heightField;

protected:
    VXGeneratorSizeUI() = default;
    ~VXGeneratorSizeUI() override;
    void showSize();
};

class VXPlasmaImageUI : public VXGeneratorSizeUI {
    VX_SETTINGS_PANEL_CLASS(VXPlasmaImageUI)
};

class VXFlameImageUI : public VXGeneratorSizeUI {
    VX_SETTINGS_PANEL_CLASS(VXFlameImageUI)
};

class VXImageDownloaderUI : public VXSettingsPanel {
    VX_SETTINGS_PANEL_CLASS(VXImageDownloaderUI)
    void setupViewForPatch(VXPatch* patch) override;
    bool performPanelAction(const std::string& selector, KsObject* sender) override;
    Ref<KsTextField> cacheSize;
    Ref<KsButton> syncButton;
};

class VXImageAccumulatorUI : public VXSettingsPanel {
    VX_SETTINGS_PANEL_CLASS(VXImageAccumulatorUI)
    void setupViewForPatch(VXPatch* patch) override;
    bool performPanelAction(const std::string& selector, KsObject* sender) override;
    Ref<KsPopUpButton> formatMenu;
    Ref<KsButton> continuousButton;
};

class VXBillboardUI : public VXSettingsPanel {
    VX_SETTINGS_PANEL_CLASS(VXBillboardUI)
    void setupViewForPatch(VXPatch* patch) override;
    bool performPanelAction(const std::string& selector, KsObject* sender) override;
    Ref<KsPopUpButton> scaleMenu;
};

class VXRenderInImageUI : public VXSettingsPanel {
    VX_SETTINGS_PANEL_CLASS(VXRenderInImageUI)
    void setupViewForPatch(VXPatch* patch) override;
    bool performPanelAction(const std::string& selector, KsObject* sender) override;
    Ref<KsPopUpButton> formatMenu;
    Ref<KsButton> depthButton, feedbackButton;
};

class VXQuadricUI : public VXSettingsPanel {
    VX_SETTINGS_PANEL_CLASS(VXQuadricUI)
    void setupViewForPatch(VXPatch* patch) override;
    bool performPanelAction(const std::string& selector, KsObject* sender) override;
    Ref<KsTextField> slicesField, stacksField;
};
