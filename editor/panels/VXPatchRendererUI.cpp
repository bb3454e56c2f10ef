/*
 * Builds and runs the panel that edits a patch's execution mode and its two lists of composition
 * ports. The panel keeps no copy of the lists: entries() reads them from the patch's state again
 * for each row count, cell and edit, so a change has to be followed by a reload of the table
 * concerned. Control actions arrive in performPanelAction, which hands them to addEntry,
 * removeEntry, autoconfigureFromFile or the renderer itself. _setup brings the whole panel back in
 * line with the patch after a new patch or an autoconfiguration.
 */
#include "editor/panels/VXPatchRendererUI.h"

#include "patches/visual/VXPatchRenderer.h"
#include "platform/KsApp/KsOpenPanel.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXCompositionRepository.h"
#include "views/VXParameterControls.h"

VX_DEFINE_SETTINGS_PANEL(VXPatchRendererUI, VXSettingsPanel)

namespace {
using namespace vxpanel;

// The value under either key is an array of dictionaries; addEntry writes a port's class name as
// "class" and its key as "name".
constexpr const char* kInputsKey = "compositionInputs";
constexpr const char* kOutputsKey = "compositionOutputs";
// Modes count from 1 and menu items from 0, so item 0, Consumer, is mode 1 and item 2, Processor,
// is mode 3.
constexpr int64_t kConsumerMode = 1;
// The type menus start at the port-type table's Boolean.
constexpr int64_t kTypeOffset = 2;

// Leaves out "Virtual" and the separator after it, so item i of these menus is table position i +
// 2: "Number" is item 2 here and position 4 in the table. The later separators stay, which keeps
// the offset constant.
std::vector<std::string> typeTitles() {
    const std::vector<std::string>& all = VXPortTypeMenuTitles();
    return {all.begin() + kTypeOffset, all.end()};
}

// The column identifiers "key" and "class" are the strings objectValueForTableColumn compares, so
// the two places must change together.
Ref<VXTableView> entryTable(KsView* parent, DyRect frame) {
    Ref<VXTableView> t = VXTableView::make(frame);
    t->addTableColumn(KsTableColumn{"key", "Key", 170, false});
    t->addTableColumn(KsTableColumn{"class", "Type", 100, false});
    parent->addSubview(t.get());
    return t;
}

void buildPatchRenderer(VXPatchRendererUI& o, KsInterfaceContents& contents) {
    Ref<KsView> v = container(300, 420);
    label(v.get(), DyRect{{10, 388}, {70, 18}}, "Execution:");
    o.executionMenu = popUp(v.get(), DyRect{{80, 386}, {140, 22}}, {"Consumer", "Provider", "Processor"});
    o.connect(o.executionMenu.get(), "setExecution:");
    o.protocolMenu = popUp(v.get(), DyRect{{10, 356}, {280, 22}}, {"Autoconfigure from Protocol"});
    Ref<KsButton> fromFile = pushButton(v.get(), DyRect{{10, 326}, {280, 24}}, "Autoconfigure from Composition…");
    o.connect(fromFile.get(), "autoconfigureFromComposition:");

    label(v.get(), DyRect{{10, 300}, {100, 18}}, "Inputs:");
    o.inputTableView = entryTable(v.get(), DyRect{{10, 216}, {280, 80}});
    o.inputTableView->setDataSource(&o);
    o.inputMenu = popUp(v.get(), DyRect{{10, 188}, {100, 22}}, typeTitles());
    o.inputField = field(v.get(), DyRect{{116, 188}, {120, 22}});
    Ref<KsButton> addInput = pushButton(v.get(), DyRect{{240, 188}, {24, 22}}, "+");
    Ref<KsButton> removeInput = pushButton(v.get(), DyRect{{266, 188}, {24, 22}}, "-");
    o.connect(addInput.get(), "addInput:");
    o.connect(removeInput.get(), "removeInput:");

    o.outputsBox = KsBox::make(DyRect{{0, 0}, {300, 180}});
    o.outputsBox->setTitle("Outputs");
    // The output controls go into the box's content view, with frames relative to it, so that
    // showOutputs can hide them all by hiding the box.
    KsView* box = o.outputsBox->contentView();
    o.outputTableView = entryTable(box, DyRect{{10, 36}, {270, 100}});
    o.outputTableView->setDataSource(&o);
    o.outputMenu = popUp(box, DyRect{{10, 8}, {100, 22}}, typeTitles());
    o.outputField = field(box, DyRect{{116, 8}, {110, 22}});
    Ref<KsButton> addOutput = pushButton(box, DyRect{{230, 8}, {24, 22}}, "+");
    Ref<KsButton> removeOutput = pushButton(box, DyRect{{256, 8}, {24, 22}}, "-");
    o.connect(addOutput.get(), "addOutput:");
    o.connect(removeOutput.get(), "removeOutput:");
    v->addSubview(o.outputsBox.get());
    o.setView(v.get());
    contents.add(v);
}

void registerInterfaces() {
    KsInterfaceRegistry::registerInterfaceFor<VXPatchRendererUI>("VXPatchRendererUI", &buildPatchRenderer);
}

// Returns a copy the caller may edit; the patch sees nothing until the list is written back. A
// null patch or a value that is no array gives an empty list.
KsArray entries(const VXPatch* patch, bool input) {
    KsValue v = patch ? patch->valueForStateKey(input ? kInputsKey : kOutputsKey) : KsValue();
    const KsArray* a = v.getIfArray();
    return a ? *a : KsArray();
}
}  // namespace
KS_REGISTER_INTERFACES(registerInterfaces)

void VXPatchRendererUI::setupViewForPatch(VXPatch* patch) {
    VXCompositionRepository* repository = VXCompositionRepository::sharedCompositionRepository();
    // Comes before _setup, because the table data source and showOutputs read patch() and not the
    // argument.
    VXSettingsPanel::setupViewForPatch(patch);
    protocolMenu->menu()->setAutoenablesItems(false);
    // A panel set up again lists the protocols once, not once per setup.
    while (protocolMenu->numberOfItems() > 1) protocolMenu->menu()->removeItemAtIndex(1);
    for (const std::string& protocol : repository ? repository->registeredProtocols() : std::vector<std::string>()) {
        std::optional<KsDictionary> d = repository->descriptionForProtocol(protocol);
        // A protocol without a description is left out just like one marked private.
        if (!d || d->findBool("private").value_or(false)) continue;
        const std::string* name = d->findString("name");
        KsMenuItem* item =
            protocolMenu->menu()->addItemWithTitle(name ? *name : protocol, "autoconfigureFromProtocol:");
        // The title may be a display name, so the item carries the protocol's identifier for the
        // action to read back.
        item->setRepresentedObject(KsValue(protocol));
        item->setTarget(actionTarget());
    }
    protocolMenu->selectItemAtIndex(0);
    _setup(patch);
}

// A consumer has no outputs to edit, so mode 1 hides the box; with any other mode, or no patch, it
// is shown.
void VXPatchRendererUI::showOutputs() {
    VXPatch* p = patch();
    outputsBox->setHidden(p && p->valueForStateKey("executionMode").integerValue() == kConsumerMode);
}

// Also empties both name fields, so a name typed but not yet added is lost whenever this runs.
void VXPatchRendererUI::_setup(VXPatch* patch) {
    if (!patch) return;
    executionMenu->selectItemAtIndex(patch->valueForStateKey("executionMode").integerValue() - 1);
    inputTableView->reloadData();
    outputTableView->reloadData();
    showOutputs();
    inputField->setStringValue("");
    outputField->setStringValue("");
}

bool VXPatchRendererUI::autoconfigureFromFile(const std::string& path) {
    // For a patch that is no VXPatchRenderer this returns false without a beep.
    auto* renderer = dynamic_cast<VXPatchRenderer*>(patch());
    if (!renderer) return false;
    // Only the published ports are wanted: nothing the file holds runs unsafe code for that.
    std::optional<KsDictionary> composition = VXCompositionFromFile(path);
    KsDictionary options{{VXCompositionEnableSafeModeOption, KsValue(true)}};
    Ref<VXPatch> loaded = composition ? VXPatchFromCompositionWithOptions(&*composition, &options) : nullptr;
    if (!loaded) {
        VXSettingsPanelBeep();
        _setup(renderer);
        return false;
    }
    renderer->autoconfigureWithPatch(loaded.get());
    // A path port fed by a connection keeps its value; otherwise it is pointed at the file the
    // ports came from.
    if (!renderer->inputPath->connectedPort()) renderer->inputPath->setStringValue(path);
    _setup(renderer);
    return true;
}

// Appends one entry to the stored list and then checks that the patch took it. With "Color" chosen
// (item 3, position 5) and a usable name, the entry holds that class's name and the key made from
// the text.
void VXPatchRendererUI::addEntry(bool input) {
    VXPatch* p = patch();
    KsTextField* nameField = input ? inputField.get() : outputField.get();
    KsPopUpButton* menu = input ? inputMenu.get() : outputMenu.get();
    KsTableView* table = input ? inputTableView.get() : outputTableView.get();
    KsClass* cls = VXPortTypeMenuClass(menu->indexOfSelectedItem() + kTypeOffset);
    std::optional<std::string> key = VXPatch::_keyFromName(nameField->stringValue());
    // cls is null when the chosen position is a separator, and key is empty when the text yields
    // no valid key; nothing is written in either case.
    if (!p || !cls || !key) {
        VXSettingsPanelBeep();
        return;
    }
    KsValue entry(KsDictionary{{"class", KsValue(cls->name())}, {"name", KsValue(*key)}});
    KsArray list = entries(p, input);
    list.push_back(entry);
    p->setValueForStateKey(KsValue(list), input ? kInputsKey : kOutputsKey);
    // The patch may not keep what it is given, so the list is read back and searched for the
    // entry. If it is absent, the typed name stays in the field for another try.
    KsArray stored = entries(p, input);
    bool kept = false;
    for (const KsValue& e : stored) kept = kept || e == entry;
    if (kept) {
        nameField->setStringValue("");
        table->reloadData();
    } else {
        VXSettingsPanelBeep();
    }
}

void VXPatchRendererUI::removeEntry(bool input) {
    VXPatch* p = patch();
    KsTableView* table = input ? inputTableView.get() : outputTableView.get();
    int64_t row = table->selectedRow();
    KsArray list = entries(p, input);
    // With no selected row (a negative index), or a row past the end of the stored list, nothing
    // changes; the sign test must precede the cast to size_t.
    if (!p || row < 0 || size_t(row) >= list.size()) return;
    KsArray kept;
    for (size_t i = 0; i < list.size(); ++i)
        if (i != size_t(row)) kept.push_back(list[i]);
    p->setValueForStateKey(KsValue(kept), input ? kInputsKey : kOutputsKey);
    table->reloadData();
}

// Returns true for a selector it knows even if nothing could be done, for instance without a
// patch; false means the selector is unknown.
bool VXPatchRendererUI::performPanelAction(const std::string& selector, KsObject* sender) {
    VXPatch* p = patch();
    if (selector == "setExecution:") {
        if (p) {
            // Adds the 1 that _setup subtracts: choosing Provider, item 1, stores 2.
            p->setValueForStateKey(KsValue(executionMenu->indexOfSelectedItem() + 1, KsNumberType::SInt64),
                                   "executionMode");
            inputTableView->reloadData();
            outputTableView->reloadData();
            showOutputs();
        }
    } else if (selector == "autoconfigureFromComposition:") {
        Ref<KsOpenPanel> panel = KsOpenPanel::openPanel();
        panel->setAllowedFileTypes({"vxc"});
        panel->setAllowsMultipleSelection(false);
        panel->setCanChooseDirectories(false);
        if (panel->runModal() == KsModalResponseOK && !panel->filenames().empty())
            autoconfigureFromFile(panel->filenames().front());
    } else if (selector == "autoconfigureFromProtocol:") {
        auto* item = dynamic_cast<KsMenuItem*>(sender);
        auto* renderer = dynamic_cast<VXPatchRenderer*>(p);
        // Null when the sender is no menu item or carries no string, as with the menu's own first
        // item; then only _setup runs.
        const std::string* protocol = item ? item->representedObject().getIfString() : nullptr;
        if (renderer && protocol) renderer->autoconfigureWithProtocol(*protocol);
        _setup(p);
    } else if (selector == "addInput:" || selector == "addOutput:") {
        addEntry(selector == "addInput:");
    } else if (selector == "removeInput:" || selector == "removeOutput:") {
        removeEntry(selector == "removeInput:");
    } else {
        return false;
    }
    return true;
}

// Both tables share this data source, so the table pointer decides which list is counted.
int64_t VXPatchRendererUI::numberOfRowsInTableView(KsTableView* table) {
    if (table == inputTableView.get()) return static_cast<int64_t>(entries(patch(), true).size());
    if (table == outputTableView.get()) return static_cast<int64_t>(entries(patch(), false).size());
    return 0;
}

KsValue VXPatchRendererUI::objectValueForTableColumn(KsTableView* table, const std::string& column, int64_t row) {
    if (table != inputTableView.get() && table != outputTableView.get()) return KsValue();
    KsArray list = entries(patch(), table == inputTableView.get());
    // The list is read afresh for each cell and may be shorter than the table last believed, so
    // the row is checked again.
    if (row < 0 || size_t(row) >= list.size()) return KsValue();
    const KsDictionary* entry = list[size_t(row)].getIfDictionary();
    if (!entry) return KsValue();
    if (column == "key") {
        const std::string* name = entry->findString("name");
        return name ? KsValue(*name) : KsValue();
    }
    if (column == "class") {
        // A class the type table lacks (from a file) shows nothing.
        const std::string* name = entry->findString("class");
        int64_t position = name ? VXPortTypeMenuPosition(KsClass::named(*name)) : -1;
        // Rejects -1 for an unknown class and also position 0, "Virtual", which these menus lack;
        // without the test the subtraction would go below zero and wrap in the cast.
        if (position < kTypeOffset) return KsValue();
        // Serves the output table as well, since both type menus are filled from typeTitles().
        // Position 8, "Image", is item 6.
        KsMenuItem* item = inputMenu->itemAtIndex(size_t(position - kTypeOffset));
        return item ? KsValue(item->title()) : KsValue();
    }
    return KsValue();
}
