#pragma once
// The published-ports pane of the patch inspector: two tables listing the published inputs and
// outputs of one macro patch (name, and for the root patch the public key), where a name is edited
// in place and rows are reordered by dragging them under the pasteboard type "VXPortKey". Renames
// and moves go through the patch with undo.

#include <optional>
#include <string>

#include "platform/KsApp/KsTableView.h"

class GFPort;
class KsPasteboard;
class VXPatch;

extern const char* const VXPortKeyPasteboardType;  // "VXPortKey"

// Renames the port of key `oldKey` to `newKey` in its port list, with undo on the patch's undo
// manager, and tells the patch its ports changed. No port of that key raises
// KsInternalInconsistencyException "Inconsistent state"; the same key does nothing.
void VXSetKeyForPort(VXPatch* patch, const std::string& newKey, const std::string& oldKey);
// Moves the port of key `key` to `index` in its port list, the same way.
void VXSetIndexForPort(VXPatch* patch, size_t index, const std::string& key);

class VXPublishedPortsTables : public KsObject, public KsTableViewDataSource {
    KS_DECLARE_CLASS(VXPublishedPortsTables)
public:
    VXPublishedPortsTables() = default;
    // The tables served; their "key" columns are kept to be put back for the root patch.
    void setTables(KsTableView* inputs, KsTableView* outputs);
    KsTableView* inputsTable() const { return inputs_.get(); }
    KsTableView* outputsTable() const { return outputs_.get(); }

    // Shows `patch` (null: none). The "key" columns show only for a patch without a parent graph;
    // both tables reload.
    void setPatch(VXPatch* patch);
    VXPatch* patch() const { return patch_.get(); }
    void reload();

    // The table's r-th published port (inputs for the inputs table), null past the end.
    GFPort* portForRow(KsTableView* table, int64_t row) const;

    int64_t numberOfRowsInTableView(KsTableView* table) override;
    KsValue objectValueForTableColumn(KsTableView* table, const std::string& column, int64_t row) override;
    // Unless the node of the port it publishes is protected from port renames.
    bool shouldEditTableColumn(KsTableView* table, const std::string& column, int64_t row) override;
    // A name other than the port's display name becomes a free key made from it and, unless it is
    // the port's default name, its display name (one undo step each, on the patch).
    void setObjectValueForTableColumn(KsTableView* table, const KsValue& value, const std::string& column,
                                      int64_t row) override;
    bool writeRowsToPasteboard(KsTableView* table, const std::vector<int64_t>& rows, KsPasteboard* board) override;
    uint64_t validateDrop(KsTableView* table, KsPasteboard* board, int64_t row, KsTableViewDropOperation op) override;
    bool acceptDrop(KsTableView* table, KsPasteboard* board, int64_t row, KsTableViewDropOperation op) override;

protected:
    ~VXPublishedPortsTables() override;

private:
    bool isInputs(const KsTableView* table) const { return table == inputs_.get(); }
    void showKeyColumn(KsTableView* table, const std::optional<KsTableColumn>& column, bool show);
    Ref<KsTableView> inputs_, outputs_;
    std::optional<KsTableColumn> inputsKeyColumn_, outputsKeyColumn_;
    Ref<VXPatch> patch_;
};
