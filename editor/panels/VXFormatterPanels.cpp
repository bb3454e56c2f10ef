/*
 * Builds and runs the panels for date formats, number formats and text images. The builders create
 * the controls, and didLoadNib fills the time zone and font menus, which must happen before a
 * patch's zone can be selected. setupViewForPatch copies settings from the patch into the
 * controls; performPanelAction writes the changed control back and refreshes those that depend on
 * it. In both formatter panels the format field can be edited only while the style is None, and
 * otherwise shows the locale's pattern. Style menus store the item position itself, while the
 * alignment menus map it to another value.
 */
#include "editor/panels/VXFormatterPanels.h"

#include <array>
#include <memory>

#include "patches/values/strings/VXFormatterPatches.h"
#include "patches/visual/VXTextImage.h"
#include "platform/Ks/core/KsFormatters.h"
#include "platform/Tx/TxTextMeasurer.h"

VX_DEFINE_SETTINGS_PANEL(VXDateFormatterUI, VXSettingsPanel)
VX_DEFINE_SETTINGS_PANEL(VXNumberFormatterUI, VXSettingsPanel)
VX_DEFINE_SETTINGS_PANEL(VXTextImageUI, VXSettingsPanel)

namespace {
using namespace vxpanel;

// The position in the list is the style number given to the patch and to KsDateFormatter::make, so
// the order matters and None must stay first.
const std::vector<std::string> kDateStyles{"None", "Short", "Medium", "Long", "Full"};
const std::vector<std::string> kNumberStyles{"None", "Decimal", "Currency", "Percent", "Scientific", "Spelled out"};
// Horizontal alignment values by menu item.
constexpr std::array<int32_t, 7> kHorizontal{-1, 3, 4, 5, 0, 1, 2};

void buildDateFormatter(VXDateFormatterUI& o, KsInterfaceContents& contents) {
    Ref<KsView> v = container(300, 140);
    o.zoneButton = checkBox(v.get(), DyRect{{10, 108}, {100, 18}}, "Time zone:");
    o.zoneMenu = popUp(v.get(), DyRect{{110, 106}, {180, 22}}, {});
    label(v.get(), DyRect{{10, 78}, {90, 18}}, "Date style:");
    o.dateMenu = popUp(v.get(), DyRect{{110, 76}, {120, 22}}, kDateStyles);
    label(v.get(), DyRect{{10, 48}, {90, 18}}, "Time style:");
    o.timeMenu = popUp(v.get(), DyRect{{110, 46}, {120, 22}}, kDateStyles);
    o.formatField = field(v.get(), DyRect{{10, 12}, {280, 22}});
    for (KsControl* c : std::initializer_list<KsControl*>{o.zoneButton.get(), o.zoneMenu.get(), o.dateMenu.get(),
                                                          o.timeMenu.get(), o.formatField.get()})
        o.connect(c, "update:");
    o.setView(v.get());
    contents.add(v);
}

void buildNumberFormatter(VXNumberFormatterUI& o, KsInterfaceContents& contents) {
    Ref<KsView> v = container(300, 76);
    label(v.get(), DyRect{{10, 44}, {60, 18}}, "Style:");
    o.styleMenu = popUp(v.get(), DyRect{{80, 42}, {140, 22}}, kNumberStyles);
    o.formatField = field(v.get(), DyRect{{10, 12}, {280, 22}});
    o.connect(o.styleMenu.get(), "update:");
    o.connect(o.formatField.get(), "update:");
    o.setView(v.get());
    contents.add(v);
}

void buildTextImage(VXTextImageUI& o, KsInterfaceContents& contents) {
    Ref<KsView> v = container(300, 140);
    label(v.get(), DyRect{{10, 108}, {60, 18}}, "Font:");
    // Left empty and unconnected: didLoadNib adds a submenu per font family, whose items carry
    // their own selector and target.
    o.fontMenu = popUp(v.get(), DyRect{{80, 106}, {210, 22}}, {});
    label(v.get(), DyRect{{10, 78}, {70, 18}}, "Horizontal:");
    // The titles run parallel to kHorizontal; an item added or moved here needs the same change
    // there.
    o.alignmentHMenu =
        popUp(v.get(), DyRect{{80, 76}, {140, 22}},
              {"Natural", "Left", "Center", "Right", "Justified (left)", "Justified (center)", "Justified (right)"});
    label(v.get(), DyRect{{10, 48}, {70, 18}}, "Vertical:");
    // The stored values start at -1 for Natural, one below the item position.
    o.alignmentVMenu = popUp(v.get(), DyRect{{80, 46}, {140, 22}}, {"Natural", "Top", "Center", "Bottom"});
    o.layoutMatrix = KsMatrix::make(DyRect{{10, 4}, {200, 36}});
    o.layoutMatrix->addCell("Units", 0);
    o.layoutMatrix->addCell("Pixels", 1);
    v->addSubview(o.layoutMatrix.get());
    o.connect(o.alignmentHMenu.get(), "updateAttributes:");
    o.connect(o.alignmentVMenu.get(), "updateAttributes:");
    o.connect(o.layoutMatrix.get(), "updateLayout:");
    o.setView(v.get());
    contents.add(v);
}

void registerInterfaces() {
    KsInterfaceRegistry::registerInterfaceFor<VXDateFormatterUI>("VXDateFormatterUI", &buildDateFormatter);
    KsInterfaceRegistry::registerInterfaceFor<VXNumberFormatterUI>("VXNumberFormatterUI", &buildNumberFormatter);
    KsInterfaceRegistry::registerInterfaceFor<VXTextImageUI>("VXTextImageUI", &buildTextImage);
}

// The format field: the custom format, editable, when the style is 0; else the locale's pattern
// for the style, read only (the previous text stays when no formatter could be made).
void showFormatEditor(KsTextField* field, bool custom, const std::optional<std::string>& format,
                      const std::optional<std::string>& localePattern) {
    // A custom style without a format shows an empty field, not the text left from the previous
    // style.
    if (custom)
        field->setStringValue(format.value_or(std::string()));
    else if (localePattern)
        field->setStringValue(*localePattern);
    field->setEnabled(custom);
    field->setEditable(custom);
}
}  // namespace
KS_REGISTER_INTERFACES(registerInterfaces)

// ---- date formatter ----

void VXDateFormatterUI::didLoadNib() {
    zoneMenu->removeAllItems();
    zoneMenu->menu()->setAutoenablesItems(false);
    zoneMenu->addItemsWithTitles(VXDateFormatter::timeZoneNames());
}

void VXDateFormatterUI::setupViewForPatch(VXPatch* patch) {
    VXSettingsPanel::setupViewForPatch(patch);
    auto* p = dynamic_cast<VXDateFormatter*>(patch);
    if (!p) return;
    const std::string zone = p->timeZoneName().value_or(std::string());
    if (zone.empty()) {
        zoneButton->setState(0);
        // The disabled menu still shows the system's zone, which is then the one offered when the
        // box is ticked.
        zoneMenu->selectItemWithTitle(KsLocale::systemTimeZoneName());
        zoneMenu->setEnabled(false);
    } else {
        zoneButton->setState(1);
        zoneMenu->selectItemWithTitle(zone);
        zoneMenu->setEnabled(true);
    }
    dateMenu->selectItemAtIndex(p->dateStyle());
    timeMenu->selectItemAtIndex(p->timeStyle());
    _configureFormatEditor();
}

// Reads the styles from the patch, not from the menus, so the patch must be changed before this is
// called.
void VXDateFormatterUI::_configureFormatEditor() {
    auto* p = dynamic_cast<VXDateFormatter*>(patch());
    if (!p) return;
    // Custom needs both styles at None: Short for the date with None for the time still gives a
    // locale pattern, read only.
    const bool custom = p->dateStyle() == 0 && p->timeStyle() == 0;
    // The formatter is null for a custom format and also when none could be made; in the second
    // case the field keeps its text but is still locked.
    std::unique_ptr<KsDateFormatter> f =
        custom ? nullptr
               : KsDateFormatter::make(KsLocale::currentLocaleIdentifier(), static_cast<int>(p->dateStyle()),
                                       static_cast<int>(p->timeStyle()));
    showFormatEditor(formatField.get(), custom, p->formatString(), f ? std::optional(f->pattern()) : std::nullopt);
}

bool VXDateFormatterUI::performPanelAction(const std::string& selector, KsObject* sender) {
    if (selector != "update:") return false;
    auto* p = dynamic_cast<VXDateFormatter*>(patch());
    if (!p) return true;
    if (sender == zoneButton.get()) {
        if (isOn(zoneButton.get())) {
            zoneMenu->setEnabled(true);
            // Ticking the box stores the zone the menu shows at that moment, so the patch names it
            // even if it is the system's.
            p->setTimeZoneName(zoneMenu->titleOfSelectedItem());
        } else {
            zoneMenu->setEnabled(false);
            p->setTimeZoneName(std::nullopt);
            zoneMenu->selectItemWithTitle(KsLocale::systemTimeZoneName());
        }
    } else if (sender == zoneMenu.get()) {
        p->setTimeZoneName(zoneMenu->titleOfSelectedItem());
    } else if (sender == dateMenu.get() || sender == timeMenu.get()) {
        if (sender == dateMenu.get())
            p->setDateStyle(dateMenu->indexOfSelectedItem());
        else
            p->setTimeStyle(timeMenu->indexOfSelectedItem());
        // Both styles are tested after the write, since one menu alone cannot tell. From Medium
        // and None, setting the date to None makes both 0 and puts in kDefaultFormat; an earlier
        // custom text does not come back, because choosing Medium cleared it.
        if (p->dateStyle() != 0 || p->timeStyle() != 0)
            p->setFormatString(std::nullopt);
        else
            p->setFormatString(std::string(kDefaultFormat));
        _configureFormatEditor();
    } else if (sender == formatField.get()) {
        p->setFormatString(formatField->stringValue());
    }
    return true;
}

// ---- number formatter ----

void VXNumberFormatterUI::setupViewForPatch(VXPatch* patch) {
    VXSettingsPanel::setupViewForPatch(patch);
    auto* p = dynamic_cast<VXNumberFormatter*>(patch);
    if (!p) return;
    styleMenu->selectItemAtIndex(p->style());
    _configureFormatEditor();
}

void VXNumberFormatterUI::_configureFormatEditor() {
    auto* p = dynamic_cast<VXNumberFormatter*>(patch());
    if (!p) return;
    const bool custom = p->style() == 0;
    std::unique_ptr<KsNumberFormatter> f =
        custom ? nullptr : KsNumberFormatter::make(KsLocale::currentLocaleIdentifier(), static_cast<int>(p->style()));
    showFormatEditor(formatField.get(), custom, p->formatString(), f ? std::optional(f->pattern()) : std::nullopt);
}

bool VXNumberFormatterUI::performPanelAction(const std::string& selector, KsObject* sender) {
    if (selector != "update:") return false;
    auto* p = dynamic_cast<VXNumberFormatter*>(patch());
    if (!p) return true;
    if (sender == styleMenu.get()) {
        p->setStyle(styleMenu->indexOfSelectedItem());
        // Style and custom text exclude each other: choosing Percent clears the text, and going
        // back to None starts from kDefaultFormat.
        if (p->style() != 0)
            p->setFormatString(std::nullopt);
        else
            p->setFormatString(std::string(kDefaultFormat));
        _configureFormatEditor();
    } else if (sender == formatField.get()) {
        p->setFormatString(formatField->stringValue());
    }
    return true;
}

// ---- text image ----

int64_t VXTextImageUI::horizontalItemForAlignment(int32_t alignment) {
    // Finds the item whose kHorizontal entry is the value: 5 is found at item 3, Right, and 0 at
    // item 4, Justified (left).
    for (size_t i = 0; i < kHorizontal.size(); ++i)
        if (kHorizontal[i] == alignment) return static_cast<int64_t>(i);
    return -1;
}

int32_t VXTextImageUI::alignmentForHorizontalItem(int64_t item) {
    // The reverse lookup. A position outside the table, such as -1, gives 0, which is the value of
    // Justified (left) and not Natural's -1.
    if (item < 0 || item >= static_cast<int64_t>(kHorizontal.size())) return 0;
    return kHorizontal[static_cast<size_t>(item)];
}

void VXTextImageUI::didLoadNib() {
    fontMenu->removeAllItems();
    for (const std::string& family : TxCopyFontFamilyNames()) {
        // Skipping these names, and below the families without members, means that each family in
        // the menu has at least one font to choose.
        if (family.empty() || family[0] == '#') continue;
        std::vector<TxFontFamilyMember> members = TxCopyFontFamilyMembers(family);
        if (members.empty()) continue;
        auto submenu = makeRef<KsMenu>(family);
        for (const TxFontFamilyMember& m : members) {
            KsMenuItem* item = submenu->addItemWithTitle(m.styleName, "updateFont:");
            // Element 0, the PostScript name, is what the updateFont: action reads. The title
            // shows only the style name, which many families share and which cannot identify a
            // font.
            item->setRepresentedObject(KsValue(KsArray{KsValue(m.postScriptName), KsValue(m.styleName)}));
            item->setTarget(actionTarget());
        }
        fontMenu->menu()->addItemWithTitle(family)->setSubmenu(submenu);
    }
    VXSettingsPanel::didLoadNib();
}

void VXTextImageUI::setupViewForPatch(VXPatch* patch) {
    VXSettingsPanel::setupViewForPatch(patch);
    _updateText(patch);
}

// Also runs after each alignment or layout action, so that the controls show what the patch kept.
// A null patch, or one of another class, leaves them as they are.
void VXTextImageUI::_updateText(VXPatch* patch) {
    auto* p = dynamic_cast<VXTextImage*>(patch);
    if (!p) return;
    alignmentHMenu->selectItemAtIndex(horizontalItemForAlignment(p->horizontalAlignment()));
    // Shifts the values -1 to 2 onto items 0 to 3; performPanelAction subtracts the same 1.
    alignmentVMenu->selectItemAtIndex(p->verticalAlignment() + 1);
    layoutMatrix->selectCellWithTag(p->usePixels() ? 1 : 0);
}

// The patch pointer may be null here: the panel's selectors are still answered with true, and
// _updateText does nothing with null.
bool VXTextImageUI::performPanelAction(const std::string& selector, KsObject* sender) {
    auto* p = dynamic_cast<VXTextImage*>(patch());
    if (selector == "updateLayout:") {
        if (p && sender == layoutMatrix.get()) p->setUsePixels(layoutMatrix->selectedTag() != 0);
        _updateText(p);
        return true;
    }
    if (selector == "updateAttributes:") {
        if (p && sender == alignmentHMenu.get())
            p->setHorizontalAlignment(alignmentForHorizontalItem(alignmentHMenu->indexOfSelectedItem()));
        else if (p && sender == alignmentVMenu.get())
            p->setVerticalAlignment(static_cast<int32_t>(alignmentVMenu->indexOfSelectedItem()) - 1);
        _updateText(p);
        return true;
    }
    if (selector == "updateFont:") {
        // The sender is the chosen menu item, not fontMenu. The steps below yield null if the
        // item, its array or the name is missing, and then the font stays as it was.
        auto* item = dynamic_cast<KsMenuItem*>(sender);
        const KsArray* member = item ? item->representedObject().getIfArray() : nullptr;
        const std::string* name = member && !member->empty() ? (*member)[0].getIfString() : nullptr;
        if (p && name) p->setFontName(*name);
        return true;
    }
    return false;
}
