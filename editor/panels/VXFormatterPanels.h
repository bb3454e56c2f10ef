#pragma once
// The panels of the date and number formatter patches (a locale style, or a custom format string
// when the style is 0; for a style the field shows the current locale's pattern, read only) and
// of the text image patch (font from the installed families, alignment, units).

#include "editor/panels/VXSmallPanels.h"
#include "platform/KsApp/KsMatrix.h"

class VXDateFormatterUI : public VXSettingsPanel {
    VX_SETTINGS_PANEL_CLASS(VXDateFormatterUI)
    static constexpr const char* kDefaultFormat = "yyyy-MM-dd HH:mm:ss z";

    void didLoadNib() override;
    void setupViewForPatch(VXPatch* patch) override;
    bool performPanelAction(const std::string& selector, KsObject* sender) override;
    void _configureFormatEditor();

    Ref<KsButton> zoneButton;
    Ref<KsPopUpButton> zoneMenu, dateMenu, timeMenu;
    Ref<KsTextField> formatField;
};

class VXNumberFormatterUI : public VXSettingsPanel {
    VX_SETTINGS_PANEL_CLASS(VXNumberFormatterUI)
    static constexpr const char* kDefaultFormat = "#,##0.###";

    void setupViewForPatch(VXPatch* patch) override;
    bool performPanelAction(const std::string& selector, KsObject* sender) override;
    void _configureFormatEditor();

    Ref<KsPopUpButton> styleMenu;
    Ref<KsTextField> formatField;
};

class VXTextImageUI : public VXSettingsPanel {
    VX_SETTINGS_PANEL_CLASS(VXTextImageUI)
    // Horizontal menu item ↔ alignment value; -1 / 0 for a value or item not in the table.
    static int64_t horizontalItemForAlignment(int32_t alignment);
    static int32_t alignmentForHorizontalItem(int64_t item);

    void didLoadNib() override;
    void setupViewForPatch(VXPatch* patch) override;
    bool performPanelAction(const std::string& selector, KsObject* sender) override;
    void _updateText(VXPatch* patch);

    // Two radio cells: tag 0 units, tag 1 pixels.
    Ref<KsMatrix> layoutMatrix;
    Ref<KsPopUpButton> fontMenu, alignmentHMenu, alignmentVMenu;
};
