/*
 * Serves as data source for two tables that list a patch's published inputs and outputs, and lets
 * the user rename and reorder them. A table row counts only published ports, while the patch's
 * lists may hold others too, so portForRow goes from row to port and portListOf from port to list
 * index. Edits go through VXSetKeyForPort and VXSetIndexForPort, which change the list, register
 * the opposite change for undo and tell the patch its ports changed. A drag carries the port's key
 * on the pasteboard and its starting row in the port's user info.
 */
#include "editor/VXPublishedPorts.h"

#include "editor/model/GFNames.h"
#include "graph/GFException.h"
#include "graph/GFList.h"
#include "platform/Ks/core/KsUndoManager.h"
#include "platform/KsApp/KsImageView.h"
#include "platform/KsApp/KsPasteboard.h"
#include "runtime/VXPatch.h"
#include "runtime/VXPort.h"

KS_DEFINE_CLASS(VXPublishedPortsTables, KsObject, ksFactory<VXPublishedPortsTables>())

const char* const VXPortKeyPasteboardType = "VXPortKey";

namespace {
// The user-info key of the row a port drag started from.
constexpr const char* kSourceRowKey = ".sourceRow";

// The port list of the port's direction and the port's index in it; null when the patch lacks it.
GFList* portListOf(VXPatch* patch, GFPort* port, size_t* index) {
    // A negative direction means input, a positive one output, and zero belongs to neither list.
    // The index is meaningful only when a list is returned.
    const int32_t direction = patch->directionForPort(port);
    GFList* list = direction < 0 ? patch->_inputPorts() : direction > 0 ? patch->_outputPorts() : nullptr;
    if (!list) return nullptr;
    *index = list->indexOfObject(KsValue(Ref<KsObject>(port)));
    return *index == GFList::kNotFound ? nullptr : list;
}

// A null patch, an unknown key and a port absent from its list all raise, so callers may use port
// and index without checking.
GFList* portListOrRaise(VXPatch* patch, const std::string& key, const char* selector, GFPort** port, size_t* index) {
    *port = patch ? patch->portForKey(key) : nullptr;
    GFList* list = *port ? portListOf(patch, *port, index) : nullptr;
    if (!list) GFThrowException(patch, selector, KsInternalInconsistencyException, "Inconsistent state");
    return list;
}

std::optional<std::string> attributeName(const GFPort* port) {
    std::optional<KsDictionary> attributes = port->attributes();
    const std::string* name = attributes ? attributes->findString("name") : nullptr;
    // Returns a copy, because the string belongs to the local attributes.
    return name ? std::optional<std::string>(*name) : std::nullopt;
}
}  // namespace

void VXSetKeyForPort(VXPatch* patch, const std::string& newKey, const std::string& oldKey) {
    GFPort* port = nullptr;
    size_t index = 0;
    // The lookup comes before the equality test, so an unknown key raises even when the two keys
    // are equal.
    GFList* list = portListOrRaise(patch, oldKey, "_setKey:forPort:", &port, &index);
    if (newKey == oldKey) return;
    // Done before the list changes, so that the port does not go on answering with the old key.
    // Ports of other classes are passed over.
    if (auto* vxPort = ksCast<VXPort>(port)) vxPort->_clearCachedKey();
    list->setKeyAtIndex(KsValue(newKey), index);
    // Renaming "a" to "b" registers a rename of "b" to "a"; that call goes through this function
    // again and registers its own reverse.
    if (KsUndoManager* undo = patch->undoManager())
        undo->registerUndo(patch, [patch, newKey, oldKey] { VXSetKeyForPort(patch, oldKey, newKey); });
    patch->_portsUpdated();
}

// The index counts all ports of the direction, published or not. A move from 3 to 1 registers a
// move back to 3.
void VXSetIndexForPort(VXPatch* patch, size_t index, const std::string& key) {
    GFPort* port = nullptr;
    size_t old = 0;
    GFList* list = portListOrRaise(patch, key, "_setIndex:forPort:", &port, &old);
    if (old == index) return;
    list->setIndexOfObject(index, KsValue(Ref<KsObject>(port)));
    if (KsUndoManager* undo = patch->undoManager())
        undo->registerUndo(patch, [patch, old, key] { VXSetIndexForPort(patch, old, key); });
    patch->_portsUpdated();
}

// The tables can outlive this object and must not keep it as their data source.
VXPublishedPortsTables::~VXPublishedPortsTables() {
    if (inputs_) inputs_->setDataSource(nullptr);
    if (outputs_) outputs_->setDataSource(nullptr);
}

void VXPublishedPortsTables::setTables(KsTableView* inputs, KsTableView* outputs) {
    inputs_ = Ref<KsTableView>(inputs);
    outputs_ = Ref<KsTableView>(outputs);
    for (auto [table, column] : {std::pair{inputs, &inputsKeyColumn_}, std::pair{outputs, &outputsKeyColumn_}}) {
        // Without a "key" column the slot stays empty, and showKeyColumn then leaves that table
        // alone.
        column->reset();
        if (!table) continue;
        table->setDataSource(this);
        table->registerForDraggedTypes({VXPortKeyPasteboardType});
        int64_t i = table->columnWithIdentifier("key");
        // Keeps a copy of the column, so that showKeyColumn can add it again after removing it.
        if (i >= 0) *column = table->tableColumns()[static_cast<size_t>(i)];
    }
}

void VXPublishedPortsTables::showKeyColumn(KsTableView* table, const std::optional<KsTableColumn>& column, bool show) {
    if (!table || !column) return;
    const bool shown = table->columnWithIdentifier("key") >= 0;
    if (show && !shown) table->addTableColumn(*column);
    if (!show && shown) table->removeTableColumn("key");
    // The name column takes half of what the two columns had; the last one fills the rest.
    const int64_t name = table->columnWithIdentifier("name");
    if (name >= 0) {
        const double nameWidth = table->tableColumns()[static_cast<size_t>(name)].width;
        table->setColumnWidth(name, (nameWidth + column->width) / 2);
    }
    const auto& columns = table->tableColumns();
    if (columns.empty()) return;
    // In a table 200 wide with a name column of 80 before it, the last column gets 120; a name
    // column alone has no others and gets all 200. With no room left the width stays as it is.
    double others = 0;
    for (size_t i = 0; i + 1 < columns.size(); ++i) others += columns[i].width;
    const double rest = table->frame().size.width - others;
    if (rest > 0) table->setColumnWidth(static_cast<int64_t>(columns.size()) - 1, rest);
}

void VXPublishedPortsTables::setPatch(VXPatch* patch) {
    patch_ = Ref<VXPatch>(patch);
    if (patch) {
        // Only a patch without a parent graph shows its keys. A null patch leaves the columns
        // alone and just empties the tables.
        const bool root = patch->graph() == nullptr;
        showKeyColumn(inputs_.get(), inputsKeyColumn_, root);
        showKeyColumn(outputs_.get(), outputsKeyColumn_, root);
    }
    reload();
}

void VXPublishedPortsTables::reload() {
    if (inputs_) inputs_->reloadData();
    if (outputs_) outputs_->reloadData();
}

// The published ports are collected afresh on each call, so a row is valid only until the ports
// change. Negative rows and rows past the end give null.
GFPort* VXPublishedPortsTables::portForRow(KsTableView* table, int64_t row) const {
    if (!patch_ || row < 0) return nullptr;
    GFList* list = isInputs(table) ? patch_->_inputPorts() : patch_->_outputPorts();
    const std::vector<GFPort*> ports = GFNode::_portsFromList(list, GFPort::kPublishedPort, 0);
    return static_cast<size_t>(row) < ports.size() ? ports[static_cast<size_t>(row)] : nullptr;
}

int64_t VXPublishedPortsTables::numberOfRowsInTableView(KsTableView* table) {
    if (!patch_) return 0;
    // Must select ports exactly as portForRow does, or the table would ask for rows that have no
    // port.
    GFList* list = isInputs(table) ? patch_->_inputPorts() : patch_->_outputPorts();
    return static_cast<int64_t>(GFNode::_portsFromList(list, GFPort::kPublishedPort, 0).size());
}

KsValue VXPublishedPortsTables::objectValueForTableColumn(KsTableView* table, const std::string& column, int64_t row) {
    GFPort* port = portForRow(table, row);
    if (!port) return {};
    // Any column other than "key" shows the name; a port without a key shows an empty cell.
    if (column == "key") return KsValue(port->key().value_or(std::string()));
    return KsValue(GFNameForPort(port));
}

// Follows the port to the original it stands for and looks at the node owning that one. The mere
// presence of the marker forbids editing, whatever its value, and a missing link on the way allows
// it.
bool VXPublishedPortsTables::shouldEditTableColumn(KsTableView* table, const std::string&, int64_t row) {
    GFPort* port = portForRow(table, row);
    GFPort* original = port ? port->originalPort() : nullptr;
    const GFNode* owner = original ? original->node() : nullptr;
    const KsDictionary* info = owner ? owner->_userInfo() : nullptr;
    return port && !(info && info->contains(".protectedFromPortRename"));
}

void VXPublishedPortsTables::setObjectValueForTableColumn(KsTableView* table, const KsValue& value, const std::string&,
                                                          int64_t row) {
    GFPort* port = portForRow(table, row);
    if (!port || !value.isString()) return;
    const std::string name = value.stringValue();
    // Ending an edit without a change must not make a new key or an undo step.
    if (name == GFNameForPort(port)) return;
    // The typed text is the name; the key is derived from it. If either key is missing, nothing
    // has been changed yet.
    std::optional<std::string> key = GFUniqueProxyPortKeyFromName(patch_.get(), name);
    std::optional<std::string> old = port->key();
    if (!key || !old) return;
    // Holds the port while its list entry is being changed, since it is used again below.
    Ref<GFPort> keep(port);
    VXSetKeyForPort(patch_.get(), *key, *old);
    // A name equal to the port's own "name" attribute is stored as null, so no override is kept
    // for it.
    const bool isDefault = attributeName(port) == name;
    // The path starts with the new key, so this has to follow the key change.
    patch_->setUndoableValue(isDefault ? KsValue() : KsValue(name), *key + ".userInfo.name", true);
}

bool VXPublishedPortsTables::writeRowsToPasteboard(KsTableView* table, const std::vector<int64_t>& rows,
                                                   KsPasteboard* board) {
    if (rows.empty() || !board) return false;
    // Only the first of the dragged rows is taken.
    GFPort* port = portForRow(table, rows.front());
    std::optional<std::string> key = port ? port->key() : std::nullopt;
    if (!key) return false;
    // The pasteboard holds just the key, so acceptDrop reads the starting row from here.
    port->userInfo().set(kSourceRowKey, KsValue(static_cast<int32_t>(rows.front())));
    board->declareTypes({VXPortKeyPasteboardType}, this);
    return board->setString(*key, VXPortKeyPasteboardType);
}

uint64_t VXPublishedPortsTables::validateDrop(KsTableView*, KsPasteboard* board, int64_t, KsTableViewDropOperation op) {
    // Ports are dropped between rows, not onto one.
    if (op == KsTableViewDropOn || !board) return KsDragOperationNone;
    for (const std::string& type : board->types())
        if (type == VXPortKeyPasteboardType) return KsDragOperationMove;
    return KsDragOperationNone;
}

bool VXPublishedPortsTables::acceptDrop(KsTableView* table, KsPasteboard* board, int64_t row,
                                        KsTableViewDropOperation op) {
    if (op == KsTableViewDropOn || !board || !patch_) return false;
    std::optional<std::string> key = board->stringForType(VXPortKeyPasteboardType);
    GFPort* port = key ? patch_->portForKey(*key) : nullptr;
    if (!port) return false;
    const KsDictionary* info = port->_userInfo();
    const std::optional<int64_t> source = info ? info->findInt(kSourceRowKey) : std::nullopt;
    if (source && *source == row) return false;
    // row is a gap counted before the port is taken out. Moving row 1 to gap 3 lands on row 2,
    // since the rows between shift up; moving row 3 to gap 1 lands on row 1.
    const int64_t target = source && *source < row ? row - 1 : row;
    GFPort* destination = portForRow(table, target);
    if (!destination) return false;
    const int32_t direction = patch_->directionForPort(port);
    // An input can be dropped only in the inputs table and an output only in the outputs table.
    if (direction != (isInputs(table) ? -1 : 1)) return false;
    size_t index = 0;
    // Turns the target row into a list index: with published ports at list indexes 0, 2 and 5, row
    // 1 means index 2. If that is the port's own place, VXSetIndexForPort returns without a
    // change.
    if (!portListOf(patch_.get(), destination, &index)) return false;
    VXSetIndexForPort(patch_.get(), index, *key);
    table->selectRow(target);
    return true;
}
