#pragma once
// The node library: the names registered in one namespace of the node registry, in a sortable
// table whose columns show node attributes, filtered by a search text, with a styled description
// of the selected entry below. An entry drags onto a graph view as its name, and a double click
// asks a linked graph editor to add the node.

#include <optional>
#include <string>
#include <vector>

#include "platform/Ks/plist/KsCoding.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/KsApp/KsScrollView.h"
#include "platform/KsApp/KsTableView.h"
#include "platform/KsApp/KsTextView.h"

class GFNodeManager;

// Object: the library view; user info "GFNodeName": the name double-clicked.
extern const char* const GFNodeManagerViewInstantiateNodeNotification;
// The pasteboard type of a dragged node name.
extern const char* const GFNodeNamePboardType;  // "GFNodeName"

class GFNodeManagerView : public KsView, public KsTableViewDataSource {
    KS_DECLARE_CLASS(GFNodeManagerView)
public:
    // Raises KsGenericException "Cannot find nib file" when its interface is not registered.
    explicit GFNodeManagerView(DyRect frame = DyRect{});
    static Ref<GFNodeManagerView> make(DyRect frame) { return makeRef<GFNodeManagerView>(frame); }
    // Registers the view's own interface "GFNodeManagerView" (done before the first lookup).
    static void registerInterfaces();
    // Keyed coders only for the columns ("names" and "keys"); others raise
    // KsInvalidArchiveOperationException once the namespace is read or written.
    static Ref<GFNodeManagerView> makeWithCoder(KsCoder& coder);
    void encodeWithCoder(KsCoder& coder) const;

    const std::optional<std::string>& nodeNamespace() const { return namespace_; }
    // An empty text counts as none; the same value changes nothing.
    void setNodeNamespace(const std::optional<std::string>& aNamespace);
    const std::optional<std::string>& filterString() const { return filter_; }
    void setFilterString(const std::optional<std::string>& filter);
    const std::vector<std::string>& nodeNames() const { return names_; }

    // What subclasses refine.
    virtual std::vector<std::string> _filterStringsForNode(const std::string& name);
    virtual KsValue _cellContentForNode(const std::string& name, const std::string& column);
    // Orders `a` against `b` by attribute `key`, ignoring case; a missing value counts as the empty
    // text on either side. Negative, 0 or positive.
    virtual int _compareNode(const std::string& a, const std::string& b, const std::string& key, bool ascending);
    // The display name in bold, then the description in the small font; none without display name.
    virtual std::optional<KsAttributedString> _descriptionForNode(const std::string& name);
    void _refreshList();

    void _addColumn(const std::string& identifier, const std::string& title, bool sortable);
    void _removeColumn(const std::string& identifier);
    void _removeAllColumns();
    const std::vector<KsTableColumn>& _columns() const;
    // The sort order becomes the listed columns' keys, ascending, in that order.
    void _sortByIdentifiers(const std::vector<std::string>& identifiers);
    void _selectRow(int64_t row);
    void _tableViewDoubleClick();

    KsTableView* tableView() const { return table_.get(); }
    KsTextView* textView() const { return text_.get(); }
    KsView* insideView() const { return inside_.get(); }

    // Table data source.
    int64_t numberOfRowsInTableView(KsTableView* table) override;
    KsValue objectValueForTableColumn(KsTableView* table, const std::string& column, int64_t row) override;
    void sortDescriptorsDidChange(KsTableView* table, const std::vector<KsSortDescriptor>& previous) override;
    bool writeRowsToPasteboard(KsTableView* table, const std::vector<int64_t>& rows, KsPasteboard* pb) override;
    void selectionDidChange(KsTableView* table) override;

    // Outlets the interface connects.
    Ref<KsView> inside_;
    Ref<KsTableView> table_;
    Ref<KsTextView> text_;

protected:
    ~GFNodeManagerView() override;
    GFNodeManager* manager() const;
    std::optional<KsDictionary> attributesOf(const std::string& name);

private:
    void finishInitialization();
    void observeManager();
    void sortNames();
    std::optional<std::string> selectedName() const;
    void reselect(const std::optional<std::string>& name);

    std::optional<std::string> namespace_;
    std::optional<std::string> filter_;
    std::vector<std::string> names_;
    bool sorting_ = false;
};
