/*
 * Shows the node names of one namespace's manager as a sortable, filterable table above a
 * description of the selected node. names_ is what everything shares: table rows index straight
 * into it, and selection, double click and the pasteboard turn a row into a name through it. A new
 * namespace, a new filter or the manager's update notification leads to _refreshList, which
 * refills names_, sorts it, restores the selection and rewrites the description; a change of sort
 * order alone runs sortNames. finishInitialization must have loaded the interface before table_ or
 * text_ is used.
 */
#include "editor/GFNodeManagerView.h"

#include <algorithm>

#include "editor/model/GFNames.h"
#include "graph/GFException.h"
#include "graph/GFNodeManager.h"
#include "platform/Ks/core/KsString.h"
#include "platform/KsApp/KsControl.h"
#include "platform/KsApp/KsInterfaceRegistry.h"
#include "platform/KsApp/KsPasteboard.h"

const char* const GFNodeManagerViewInstantiateNodeNotification = "GFNodeManagerViewInstantiateNodeNotification";
const char* const GFNodeNamePboardType = "GFNodeName";

KS_DEFINE_CLASS(GFNodeManagerView, KsView, nullptr)

namespace {
// The library's interface: a container holding the list above the description.
void buildNodeManagerView(GFNodeManagerView& owner, KsInterfaceContents& contents) {
    Ref<KsView> top = KsView::make(DyRect{{0, 0}, {300, 400}});
    Ref<KsView> inside = KsView::make(DyRect{{0, 0}, {300, 400}});
    inside->setAutoresizingMask(KsViewWidthSizable | KsViewHeightSizable);
    top->addSubview(inside.get());
    Ref<KsScrollView> listScroll = KsScrollView::make(DyRect{{0, 120}, {300, 280}});
    listScroll->setHasVerticalScroller(true);
    listScroll->setAutoresizingMask(KsViewWidthSizable | KsViewHeightSizable);
    Ref<KsTableView> table = KsTableView::make(DyRect{{0, 0}, {300, 280}});
    table->setUsesAlternatingRowBackgroundColors(true);
    table->addTableColumn(KsTableColumn{"name", "Name", 300, false});
    table->setSortDescriptorPrototype("name", KsSortDescriptor{"name", true});
    listScroll->setDocumentView(table.get());
    Ref<KsScrollView> textScroll = KsScrollView::make(DyRect{{0, 0}, {300, 120}});
    textScroll->setHasVerticalScroller(true);
    // The list and this pane share the height of 400 as 280 and 120. Only the list's mask lets its
    // height change, so extra height goes there: at 500 the list has 380 and the description still
    // 120.
    textScroll->setAutoresizingMask(KsViewWidthSizable | KsViewMaxYMargin);
    Ref<KsTextView> text = KsTextView::make(DyRect{{0, 0}, {285, 120}});
    text->setEditable(false);
    textScroll->setDocumentView(text.get());
    inside->addSubview(listScroll.get());
    inside->addSubview(textScroll.get());
    table->setDataSource(&owner);
    owner.inside_ = inside;
    owner.table_ = table;
    owner.text_ = text;
    contents.add(top);
}

void registerInterfaces() { GFNodeManagerView::registerInterfaces(); }
}  // namespace
KS_REGISTER_INTERFACES(registerInterfaces)

void GFNodeManagerView::registerInterfaces() {
    KsInterfaceRegistry::registerInterfaceFor<GFNodeManagerView>("GFNodeManagerView", &buildNodeManagerView);
}

GFNodeManagerView::GFNodeManagerView(DyRect frame) : KsView(frame) { finishInitialization(); }

GFNodeManagerView::~GFNodeManagerView() {
    // The observer block captures this, and the table was given this view as its data source; both
    // ties must be cut before the object goes.
    KsNotificationCenter::defaultCenter().removeObserver(this);
    if (table_) table_->setDataSource(nullptr);
}

void GFNodeManagerView::finishInitialization() {
    KsInterfaceContents contents;
    if (!KsInterfaceRegistry::loadInterface("GFNodeManagerView", this, &contents) || !inside_ || !table_ || !text_)
        GFThrowException(this, "_finishInitialization", KsGenericException, "Cannot find nib file");
    inside_->removeFromSuperviewWithoutNeedingDisplay();
    inside_->setFrame(bounds());
    addSubview(inside_.get());
    table_->setDoubleAction([this] { _tableViewDoubleClick(); });
    // A name longer than its column ends in an ellipsis on its one line.
    table_->setLineBreakMode(KsLineBreakMode::TruncatingTail);
}

Ref<GFNodeManagerView> GFNodeManagerView::makeWithCoder(KsCoder& coder) {
    bool keyed = coder.allowsKeyedCoding();
    KsBoxed frame = keyed ? coder.decodeRectForKey("frame") : KsBoxed{};
    Ref<GFNodeManagerView> view = make(DyRectMake(frame.v[0], frame.v[1], frame.v[2], frame.v[3]));
    KsValue ns = keyed ? coder.decodeObjectForKey("namespace") : coder.decodeObject();
    if (!keyed)
        GFThrowException(GFNodeManagerView::staticClass(), "initWithCoder:", KsInvalidArchiveOperationException,
                         "Only supports KsKeyedUnarchiver decoders");
    KsValue names = coder.decodeObjectForKey("names");
    KsValue keys = coder.decodeObjectForKey("keys");
    // The built-in name column is removed first, or an archived one with the same identifier would
    // be added beside it.
    view->_removeAllColumns();
    std::vector<std::string> identifiers;
    if (const KsArray* k = keys.getIfArray()) {
        const KsArray* t = names.getIfArray();
        for (size_t i = 0; i < k->size(); ++i) {
            const std::string* key = (*k)[i].getIfString();
            if (!key) continue;
            // names may be shorter than keys; the key then serves as the title. Keys name and
            // category with the one title Name give columns titled Name and category.
            const std::string* title = t && i < t->size() ? (*t)[i].getIfString() : nullptr;
            view->_addColumn(*key, title ? *title : *key, true);
            identifiers.push_back(*key);
        }
    }
    if (const std::string* s = ns.getIfString(); s && !s->empty()) {
        // Set directly, not through setNodeNamespace, which would refresh the list while the sort
        // order is still unset; observeManager then has to be called here.
        view->namespace_ = *s;
        view->observeManager();
    }
    if (!identifiers.empty()) {
        view->_refreshList();
        // The archive holds no sort order of its own, so the order of the columns serves as one,
        // the first column being the main key. Row 0 is selected last, when the list has been
        // filled and the order set.
        view->_sortByIdentifiers(identifiers);
        view->_selectRow(0);
    }
    return view;
}

void GFNodeManagerView::encodeWithCoder(KsCoder& coder) const {
    KsValue ns = namespace_ ? KsValue(*namespace_) : KsValue::null();
    if (!coder.allowsKeyedCoding()) {
        coder.encodeObject(ns);
        GFThrowException(this, "encodeWithCoder:", KsInvalidArchiveOperationException,
                         "Only supports KsKeyedArchiver coders");
    }
    DyRect f = frame();
    coder.encodeRect(f.origin.x, f.origin.y, f.size.width, f.size.height, "frame");
    coder.encodeObject(ns, "namespace");
    KsArray names, keys;
    for (const KsTableColumn& c : table_->tableColumns()) {
        names.push_back(KsValue(c.title));
        keys.push_back(KsValue(c.identifier));
    }
    coder.encodeObject(KsValue(std::move(names)), "names");
    coder.encodeObject(KsValue(std::move(keys)), "keys");
}

GFNodeManager* GFNodeManagerView::manager() const {
    return namespace_ ? GFNodeManager::managerForNodeNamespace(*namespace_) : nullptr;
}

// The dictionary comes back by value. Pointers that find or findString give into it last only as
// long as the caller's local, which is why callers keep it in a variable and don't chain the
// calls.
std::optional<KsDictionary> GFNodeManagerView::attributesOf(const std::string& name) {
    GFNodeManager* m = manager();
    return m ? m->nodeAttributesWithName(name) : std::nullopt;
}

void GFNodeManagerView::observeManager() {
    KsNotificationCenter& center = KsNotificationCenter::defaultCenter();
    // Removing first keeps a change of namespace from leaving the view subscribed to the previous
    // manager, and a repeated call from refreshing twice for one update.
    center.removeObserver(this, std::string(GFNodeManagerDidUpdateNotification));
    if (GFNodeManager* m = manager())
        center.addObserver(this, std::string(GFNodeManagerDidUpdateNotification), m,
                           [this](const KsNotification&) { _refreshList(); });
}

void GFNodeManagerView::setNodeNamespace(const std::optional<std::string>& aNamespace) {
    std::optional<std::string> value = aNamespace && !aNamespace->empty() ? aNamespace : std::nullopt;
    if (value == namespace_) return;
    namespace_ = value;
    observeManager();
    _refreshList();
}

void GFNodeManagerView::setFilterString(const std::optional<std::string>& filter) {
    std::optional<std::string> value = filter && !filter->empty() ? filter : std::nullopt;
    if (value == filter_) return;
    filter_ = value;
    _refreshList();
}

// A filter is matched against the display name only. The bracketed key that _cellContentForNode
// shows for a node without one is not searched.
std::vector<std::string> GFNodeManagerView::_filterStringsForNode(const std::string& name) {
    std::optional<KsDictionary> a = attributesOf(name);
    const std::string* display = a ? a->findString("name") : nullptr;
    if (display && !display->empty()) return {*display};
    return {};
}

KsValue GFNodeManagerView::_cellContentForNode(const std::string& name, const std::string& column) {
    std::optional<KsDictionary> a = attributesOf(name);
    // The column identifier is also the attribute key. A node blur without a name attribute shows
    // blur in angle brackets under name, and null under other columns whose attribute it lacks.
    if (const KsValue* v = a ? a->find(column) : nullptr) return *v;
    // Shown as text, never read as a format.
    if (column == "name") return KsValue("<" + name + ">");
    return KsValue::null();
}

int GFNodeManagerView::_compareNode(const std::string& a, const std::string& b, const std::string& key,
                                    bool ascending) {
    // A missing or null attribute counts as empty text, so such nodes lead an ascending list and
    // end a descending one.
    auto text = [this, &key](const std::string& name) {
        std::optional<KsDictionary> attributes = attributesOf(name);
        const KsValue* v = attributes ? attributes->find(key) : nullptr;
        return v && !v->isNull() ? v->stringValue() : std::string();
    };
    int r = KsString::compareCaseInsensitive(text(a), text(b));
    // Cut down to -1, 0 or 1 so that the sign can be turned round for any result of the
    // comparison.
    r = r < 0 ? -1 : r > 0 ? 1 : 0;
    return ascending ? r : -r;
}

std::optional<KsAttributedString> GFNodeManagerView::_descriptionForNode(const std::string& name) {
    std::optional<KsDictionary> a = attributesOf(name);
    const std::string* display = a ? a->findString("name") : nullptr;
    if (!display || display->empty()) return std::nullopt;
    TxTextAttributes bold{kTxBoldSystemFontName, KsSystemFontSizeForControlSize(KsRegularControlSize), {0, 0, 0, 1}};
    TxTextAttributes small{kTxSystemFontName, KsSystemFontSizeForControlSize(KsSmallControlSize), {0, 0, 0, 1}};
    KsAttributedString text(*display, bold);
    const std::string* description = a->findString("description");
    if (description && !description->empty()) text.append("\n\n" + *description, small);
    return text;
}

std::optional<std::string> GFNodeManagerView::selectedName() const {
    int64_t row = table_->selectedRow();
    // Besides no selection, this covers a row past the end: names_ can shrink before the table has
    // been reloaded.
    if (row < 0 || names_.empty() || row >= static_cast<int64_t>(names_.size())) return std::nullopt;
    return names_[static_cast<size_t>(row)];
}

void GFNodeManagerView::reselect(const std::optional<std::string>& name) {
    if (!name) return;
    auto it = std::find(names_.begin(), names_.end(), *name);
    if (it != names_.end()) table_->selectRow(it - names_.begin());
}

void GFNodeManagerView::_refreshList() {
    // The name is kept, not the row, because filling and sorting move it: a node in row 3 may be
    // in row 1 once a filter applies.
    std::optional<std::string> selected = selectedName();
    std::vector<std::string> all;
    if (GFNodeManager* m = manager()) all = m->nodeNames();
    names_.clear();
    std::optional<std::vector<std::string>> keywords = filter_ ? GFKeywordsFromSearchString(*filter_) : std::nullopt;
    for (const std::string& name : all)
        if (!keywords || GFFilterStringsWithKeywords(_filterStringsForNode(name), *keywords)) names_.push_back(name);
    table_->reloadData();
    sortNames();
    reselect(selected);
    // Called by hand because the selected row may be unchanged while its node or that node's
    // attributes are new.
    selectionDidChange(table_.get());
}

void GFNodeManagerView::sortNames() {
    std::optional<std::string> selected = selectedName();
    const std::vector<KsSortDescriptor>& order = table_->sortDescriptors();
    if (order.empty()) return;
    // Stable: names equal under every key keep the registry's order.
    std::stable_sort(names_.begin(), names_.end(), [&](const std::string& a, const std::string& b) {
        // The first key that tells two names apart decides. Sorted by category, then name, two
        // nodes of one category fall through to their names.
        for (const KsSortDescriptor& d : order)
            if (int r = _compareNode(a, b, d.key, d.ascending)) return r < 0;
        return false;
    });
    // The same node stays selected while its row changes, so selectionDidChange is muted;
    // otherwise it would rebuild the description and scroll it back to the top.
    sorting_ = true;
    reselect(selected);
    sorting_ = false;
    table_->reloadData();
}

void GFNodeManagerView::_addColumn(const std::string& identifier, const std::string& title, bool sortable) {
    table_->addTableColumn(KsTableColumn{identifier, title, 100, false});
    if (sortable) table_->setSortDescriptorPrototype(identifier, KsSortDescriptor{identifier, true});
}

void GFNodeManagerView::_removeColumn(const std::string& identifier) { table_->removeTableColumn(identifier); }
void GFNodeManagerView::_removeAllColumns() { table_->removeAllTableColumns(); }
const std::vector<KsTableColumn>& GFNodeManagerView::_columns() const { return table_->tableColumns(); }

void GFNodeManagerView::_sortByIdentifiers(const std::vector<std::string>& identifiers) {
    std::vector<KsSortDescriptor> order;
    // Columns added with sortable false get no prototype from _addColumn and are passed over here.
    for (const std::string& id : identifiers)
        if (auto prototype = table_->sortDescriptorPrototype(id)) order.push_back(*prototype);
    table_->setSortDescriptors(std::move(order));
}

void GFNodeManagerView::_selectRow(int64_t row) { table_->selectRow(row); }

void GFNodeManagerView::_tableViewDoubleClick() {
    std::optional<std::string> name = selectedName();
    // A double click with no row selected ends here. The view creates no node itself; it only
    // announces the name, with itself as the sender.
    if (!name) return;
    KsDictionary info;
    info.set(GFNodeNamePboardType, KsValue(*name));
    KsNotificationCenter::defaultCenter().post(GFNodeManagerViewInstantiateNodeNotification, this, info);
}

int64_t GFNodeManagerView::numberOfRowsInTableView(KsTableView*) { return static_cast<int64_t>(names_.size()); }

KsValue GFNodeManagerView::objectValueForTableColumn(KsTableView*, const std::string& column, int64_t row) {
    if (row < 0 || row >= static_cast<int64_t>(names_.size())) return KsValue::null();
    return _cellContentForNode(names_[static_cast<size_t>(row)], column);
}

void GFNodeManagerView::sortDescriptorsDidChange(KsTableView*, const std::vector<KsSortDescriptor>&) { sortNames(); }

bool GFNodeManagerView::writeRowsToPasteboard(KsTableView*, const std::vector<int64_t>& rows, KsPasteboard* pb) {
    // Only the first of the rows is written, however many are passed, so its index alone is
    // checked.
    if (rows.empty() || rows.front() < 0 || rows.front() >= static_cast<int64_t>(names_.size())) return false;
    pb->declareTypes({GFNodeNamePboardType}, nullptr);
    return pb->setString(names_[static_cast<size_t>(rows.front())], GFNodeNamePboardType);
}

void GFNodeManagerView::selectionDidChange(KsTableView*) {
    if (sorting_) return;
    std::optional<std::string> name = selectedName();
    std::optional<KsAttributedString> d = name ? _descriptionForNode(*name) : std::nullopt;
    // No selection and a node without a display name both end in an empty pane.
    if (d) {
        text_->setAttributedString(std::move(*d));
        text_->sizeToFit();
        text_->scrollToBeginningOfDocument();
    } else {
        text_->setString({});
    }
}
