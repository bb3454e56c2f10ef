/*
 * Builds and runs the panels that set a patch's port type and, for the splitter, its bounds or
 * index labels. Builders registered by panel name lay out the controls and connect them to a
 * selector; performPanelAction gets the selector and sender, writes to the patch and shows the
 * patch's state again. For the splitter, _setupUI picks the pages and the radio row, then calls
 * _updateUI, which fills in the values for the selected row, so the row must be set first. The
 * settings live in the patch, and the label table reads them from there.
 */
#include "editor/panels/VXFlowPanels.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include "patches/values/flow/VXSplitter.h"
#include "platform/Ks/core/KsClassObject.h"
#include "runtime/VXScalarPorts.h"
#include "views/VXNumericalFormatter.h"
#include "views/VXParameterControls.h"

KS_DEFINE_CLASS(VXPortClassUI, VXSettingsPanel, nullptr)
VXPortClassUI::~VXPortClassUI() = default;
VX_DEFINE_SETTINGS_PANEL(VXMultiplexerUI, VXPortClassUI)
VX_DEFINE_SETTINGS_PANEL(VXDemultiplexerUI, VXPortClassUI)
VX_DEFINE_SETTINGS_PANEL(VXSplitterUI, VXSettingsPanel)

namespace {
using namespace vxpanel;

// NaN equals nothing, itself included, so code that looks for this bound must use std::isnan, as
// _setupUI does.
constexpr double kNoLimit = std::numeric_limits<double>::quiet_NaN();
constexpr double kLargestIndex = 4294967295.0;
// The data source methods tell the columns apart by these identifiers; whatever is not the index
// column is treated as the label column.
constexpr const char* kIndexColumn = "IndexPort_IndexColumn";
constexpr const char* kLabelColumn = "IndexPort_LabelColumn";

void buildPortClass(VXPortClassUI& o, KsInterfaceContents& contents) {
    Ref<KsView> v = container(300, 50);
    label(v.get(), DyRect{{10, 16}, {60, 18}}, "Type:");
    o.classMenu = popUp(v.get(), DyRect{{80, 14}, {200, 22}}, VXPortTypeMenuTitles());
    o.connect(o.classMenu.get(), "setClass:");
    o.setView(v.get());
    contents.add(v);
}

// Nests two tab views: the outer one has a page for index ports and one for number ports; the
// inner one, inside the index page, has a page for labels and one for the range. _setupUI selects
// pages by identifier, so the strings here and there must match.
void buildSplitter(VXSplitterUI& o, KsInterfaceContents& contents) {
    Ref<KsView> v = container(300, 300);
    label(v.get(), DyRect{{10, 266}, {60, 18}}, "Type:");
    o.classMenu = popUp(v.get(), DyRect{{80, 264}, {200, 22}}, VXPortTypeMenuTitles());
    o.connect(o.classMenu.get(), "setProperty:");

    o.propertiesView = KsTabView::make(DyRect{{0, 0}, {300, 254}});
    v->addSubview(o.propertiesView.get());

    // Index ports: how the index is bounded, then the labels or the range.
    Ref<KsView> indexPane = container(300, 232);
    o.indexRadioMatrix = KsMatrix::make(DyRect{{10, 172}, {200, 54}});
    // Each cell's tag is its row number, so the titles must stay in the order of IndexRow.
    const char* rows[] = {"Labels", "Range", "No limit"};
    for (int64_t row = 0; row < 3; ++row) o.indexRadioMatrix->addCell(rows[row], row);
    // The splitter's menu, radio group, buttons and fields share one selector; performPanelAction
    // tells them apart by the sender.
    o.connect(o.indexRadioMatrix.get(), "setProperty:");
    indexPane->addSubview(o.indexRadioMatrix.get());
    o.indexPropertiesView = KsTabView::make(DyRect{{0, 0}, {300, 168}});
    indexPane->addSubview(o.indexPropertiesView.get());

    Ref<KsView> labelsPane = container(300, 146);
    o.tableView = VXTableView::make(DyRect{{10, 34}, {280, 106}});
    o.tableView->addTableColumn(KsTableColumn{kIndexColumn, "Index", 50, false});
    o.tableView->addTableColumn(KsTableColumn{kLabelColumn, "Label", 220, true});
    o.tableView->setDataSource(&o);
    labelsPane->addSubview(o.tableView.get());
    o.addButton = pushButton(labelsPane.get(), DyRect{{10, 6}, {24, 22}}, "+");
    o.removeButton = pushButton(labelsPane.get(), DyRect{{40, 6}, {24, 22}}, "-");
    o.connect(o.addButton.get(), "setProperty:");
    o.connect(o.removeButton.get(), "setProperty:");

    Ref<KsView> indexRangePane = container(300, 146);
    label(indexRangePane.get(), DyRect{{10, 110}, {68, 18}}, "Minimum:");
    o.minIndices = field(indexRangePane.get(), DyRect{{80, 108}, {100, 22}});
    label(indexRangePane.get(), DyRect{{10, 80}, {68, 18}}, "Maximum:");
    o.maxIndices = field(indexRangePane.get(), DyRect{{80, 78}, {100, 22}});
    o.connect(o.minIndices.get(), "setProperty:");
    o.connect(o.maxIndices.get(), "setProperty:");

    o.indexPropertiesView->addTabViewItem(KsTabViewItem{"IndexPort_Labels", "Labels", labelsPane});
    o.indexPropertiesView->addTabViewItem(KsTabViewItem{"IndexPort_MaxValues", "Range", indexRangePane});

    Ref<KsView> numberPane = container(300, 232);
    label(numberPane.get(), DyRect{{10, 196}, {68, 18}}, "Minimum:");
    o.minField = field(numberPane.get(), DyRect{{80, 194}, {100, 22}});
    label(numberPane.get(), DyRect{{10, 166}, {68, 18}}, "Maximum:");
    o.maxField = field(numberPane.get(), DyRect{{80, 164}, {100, 22}});
    o.connect(o.minField.get(), "setProperty:");
    o.connect(o.maxField.get(), "setProperty:");

    o.propertiesView->addTabViewItem(KsTabViewItem{"VXIndexPort", "Index", indexPane});
    o.propertiesView->addTabViewItem(KsTabViewItem{"VXNumberPort", "Number", numberPane});
    o.setView(v.get());
    contents.add(v);
}

void registerInterfaces() {
    KsInterfaceRegistry::registerInterfaceFor<VXPortClassUI>("VXMultiplexerUI", &buildPortClass);
    KsInterfaceRegistry::registerInterfaceFor<VXPortClassUI>("VXDemultiplexerUI", &buildPortClass);
    KsInterfaceRegistry::registerInterfaceFor<VXSplitterUI>("VXSplitterUI", &buildSplitter);
}

// A field's value as a bound: NaN (no limit) for the not-a-number text or value.
double boundFromField(const KsTextField* field) {
    std::string text = field->stringValue();
    // Lower case lets "NaN" and "nan" alike lift the limit. The unsigned char parameter keeps a
    // negative value, which is undefined for std::tolower, from reaching it.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    if (text == "nan") return kNoLimit;
    return field->doubleValue();
}

// Selects the menu position of the patch's type; an unknown type selects nothing.
void showPortClass(KsPopUpButton* menu, const VXPatch* patch) {
    menu->selectItemAtIndex(VXPortTypeMenuPosition(VXPortClassOfPatch(patch)));
}

// Sets the patch's type from the menu when the position names another class; answers whether it did.
bool setPortClassFromMenu(KsPopUpButton* menu, VXPatch* patch) {
    KsClass* chosen = VXPortTypeMenuClass(menu->indexOfSelectedItem());
    // With no class at the menu position, or the one the patch already has, nothing is written.
    if (!chosen || chosen == VXPortClassOfPatch(patch)) return false;
    patch->setValueForStateKey(KsClassObject::valueOf(chosen), "portClass");
    return true;
}
}  // namespace
KS_REGISTER_INTERFACES(registerInterfaces)

// ---- multiplexer and demultiplexer ----

void VXPortClassUI::setupViewForPatch(VXPatch* patch) {
    VXSettingsPanel::setupViewForPatch(patch);
    if (patch) showPortClass(classMenu.get(), patch);
}

bool VXPortClassUI::performPanelAction(const std::string& selector, KsObject*) {
    if (selector != "setClass:") return false;
    if (VXPatch* p = patch()) {
        // The answer is not needed: the menu is set from the patch afterwards, so it shows the
        // type the patch really has even when nothing was written.
        setPortClassFromMenu(classMenu.get(), p);
        showPortClass(classMenu.get(), p);
    }
    return true;
}

// ---- splitter ----

void VXSplitterUI::setupViewForPatch(VXPatch* patch) {
    VXSettingsPanel::setupViewForPatch(patch);
    if (!patch) return;
    showPortClass(classMenu.get(), patch);
    // One formatter serves both fields. Its limits are infinite so that a bound may be any number,
    // negative ones included.
    Ref<VXNumericalFormatter> formatter = VXNumericalFormatter::make();
    formatter->setMinimum(-std::numeric_limits<double>::infinity());
    formatter->setMaximum(std::numeric_limits<double>::infinity());
    minField->setFormatter(formatter);
    maxField->setFormatter(formatter);
    _setupUI(patch);
}

int64_t VXSplitterUI::selectedIndexRow() const { return indexRadioMatrix->selectedTag(); }

void VXSplitterUI::selectIndexRow(int64_t row) { indexRadioMatrix->selectCellWithTag(row); }

// Derives the pages and the radio row from the patch, so it must run after each change that can
// alter them. Labels are tested before the maximum: a splitter that uses labels shows the Labels
// row even if its maximum is NaN.
void VXSplitterUI::_setupUI(VXPatch* patch) {
    auto* s = dynamic_cast<VXSplitter*>(patch);
    if (!s) return;
    // _updateUI turns these fields off for types without bounds, so they are turned on again
    // first.
    minField->setEnabled(true);
    maxField->setEnabled(true);
    KsClass* type = VXPortClassOfPatch(s);
    if (type == VXIndexPort::staticClass()) {
        propertiesView->selectTabViewItemWithIdentifier("VXIndexPort");
        propertiesView->setHidden(false);
        indexPropertiesView->setHidden(false);
        if (s->usesIndexLabels()) {
            selectIndexRow(kLabelsRow);
            indexPropertiesView->selectTabViewItemWithIdentifier("IndexPort_Labels");
        } else if (std::isnan(s->portMaxValue())) {
            selectIndexRow(kNoLimitRow);
            // Hides only the inner pages; the radio group lies outside them and stays in reach, so
            // another row can still be chosen.
            indexPropertiesView->setHidden(true);
            _updateUI(s);
            return;
        } else {
            selectIndexRow(kRangeRow);
            s->setUsesIndexLabels(false);
            indexPropertiesView->selectTabViewItemWithIdentifier("IndexPort_MaxValues");
        }
    } else if (type == VXNumberPort::staticClass()) {
        propertiesView->selectTabViewItemWithIdentifier("VXNumberPort");
        propertiesView->setHidden(false);
    } else {
        propertiesView->setHidden(true);
    }
    _updateUI(s);
}

// Refills the values without changing the page or the radio row. For index ports the radio group,
// not the patch, says which values are on show.
void VXSplitterUI::_updateUI(VXPatch* patch) {
    auto* s = dynamic_cast<VXSplitter*>(patch);
    if (!s) return;
    KsClass* type = VXPortClassOfPatch(s);
    if (type == VXIndexPort::staticClass()) {
        switch (selectedIndexRow()) {
            case kLabelsRow:
                removeButton->setEnabled(s->indexLabelsCount() > 0 && tableView->selectedRow() >= 0);
                tableView->reloadData();
                break;
            case kRangeRow:
                maxIndices->setDoubleValue(s->portMaxValue());
                minIndices->setDoubleValue(s->portMinValue());
                break;
            default: break;
        }
    } else if (type == VXNumberPort::staticClass()) {
        minField->setDoubleValue(s->portMinValue());
        maxField->setDoubleValue(s->portMaxValue());
    } else {
        minField->setEnabled(false);
        maxField->setEnabled(false);
    }
}

bool VXSplitterUI::performPanelAction(const std::string& selector, KsObject* sender) {
    if (selector != "setProperty:") return false;
    auto* s = dynamic_cast<VXSplitter*>(patch());
    if (!s) return true;
    if (sender == classMenu.get()) {
        setPortClassFromMenu(classMenu.get(), s);
        showPortClass(classMenu.get(), s);
        _setupUI(s);
    } else if (sender == minField.get()) {
        s->setPortMinValue(boundFromField(minField.get()));
    } else if (sender == maxField.get()) {
        s->setPortMaxValue(boundFromField(maxField.get()));
    } else if (sender == indexRadioMatrix.get()) {
        const int64_t row = indexRadioMatrix->selectedTag();
        // The settings written for a row must lead _setupUI, called below, back to that row:
        // labels off and a NaN maximum read back as No limit.
        if (row == kNoLimitRow) {
            s->setUsesIndexLabels(false);
            s->setPortMaxValue(kNoLimit);
        } else if (row == kRangeRow) {
            // Coming from No limit, the maximum is NaN and would read back as No limit again, so
            // it gets a finite value.
            if (s->usesIndexLabels())
                s->setUsesIndexLabels(false);
            else
                s->setPortMaxValue(kLargestIndex);
        } else {
            // Three labels give a maximum of 2. The test for zero keeps the unsigned subtraction
            // from wrapping; an empty list gets 1.
            size_t count = s->indexLabelsCount();
            s->setPortMaxValue(count > 0 ? double(count - 1) : 1.0);
            s->setUsesIndexLabels(true);
        }
        _setupUI(s);
    } else if (sender == maxIndices.get() || sender == minIndices.get()) {
        if (selectedIndexRow() == kRangeRow) {
            auto* f = static_cast<KsTextField*>(sender);
            // A typed -5 is stored as 0, and the _updateUI call at the end puts the patch's value
            // back in the field.
            double v = static_cast<double>(std::max<int64_t>(0, f->integerValue()));
            if (f == maxIndices.get())
                s->setPortMaxValue(v);
            else
                s->setPortMinValue(v);
        }
    } else if (sender == removeButton.get()) {
        // Nothing to remove without a selected label.
        int64_t row = tableView->selectedRow();
        if (row >= 0 && size_t(row) < s->indexLabelsCount()) s->removeIndexLabelAtIndex(size_t(row));
    } else if (sender == addButton.get()) {
        s->addIndexLabel();
    }
    _updateUI(s);
    return true;
}

int64_t VXSplitterUI::numberOfRowsInTableView(KsTableView*) {
    auto* s = dynamic_cast<VXSplitter*>(patch());
    return s ? static_cast<int64_t>(s->indexLabelsCount()) : 0;
}

// A row outside the list gets an empty value. The index column is not stored; it is worked out
// here from the labels down to the row.
KsValue VXSplitterUI::objectValueForTableColumn(KsTableView*, const std::string& column, int64_t row) {
    auto* s = dynamic_cast<VXSplitter*>(patch());
    if (!s || row < 0 || size_t(row) >= s->indexLabelsCount()) return KsValue();
    std::string text = s->indexLabelAtIndex(size_t(row)).value_or(std::string());
    if (column != kIndexColumn) return KsValue(text);
    if (text == "-") return KsValue();
    // The index a label stands for: separators before it do not count.
    int64_t separators = 0;
    // With the labels Low, - and High, row 2 counts one separator and shows index 1. The row
    // itself may be included in the count, since it was just found not to be a separator.
    for (size_t i = 0; i <= size_t(row); ++i)
        if (s->indexLabelAtIndex(i).value_or(std::string()) == "-") ++separators;
    return KsValue(row - separators, KsNumberType::SInt64);
}

void VXSplitterUI::setObjectValueForTableColumn(KsTableView*, const KsValue& value, const std::string& column,
                                                int64_t row) {
    auto* s = dynamic_cast<VXSplitter*>(patch());
    if (!s || column == kIndexColumn || row < 0 || size_t(row) >= s->indexLabelsCount()) return;
    // Entering - turns the row into a separator, which lowers the indexes of the labels below it;
    // the refresh that follows reloads them.
    s->setIndexLabel(value.isString() ? *value.getIfString() : value.description(), size_t(row));
    _updateUI(s);
}

// Keeps the remove button in step with the selection.
void VXSplitterUI::selectionDidChange(KsTableView*) {
    if (VXPatch* p = patch()) _updateUI(p);
}
