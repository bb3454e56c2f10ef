/*
 * Shows defaults as sorted key and value rows and turns edits into calls on a delegate that holds
 * the settings. The rows live in defaults_, and the row number the table passes in is an index
 * into it, so changes to the list go through updateDefaults, which sorts, sizes the columns and
 * reloads. For display, valueForRow asks the delegate first and falls back to the default. For an
 * edit, parse reads the text by the type of the default, not of the setting, and the result is
 * stored or cleared through the delegate. The view keeps no settings itself.
 */
#include "editor/GFSettingsView.h"

#include <algorithm>

#include "graph/GFException.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsInterfaceRegistry.h"
#include "platform/Tx/TxTextMeasurer.h"

KS_DEFINE_CLASS(GFSettingsView, KsView, nullptr)

GFSettingsViewDelegate::~GFSettingsViewDelegate() = default;

namespace {
// The file's table: the key column and a value column, each cell kind made once.
void buildSettingsView(GFSettingsView& owner, KsInterfaceContents& contents) {
    // The container only carries the scroll view out of the loader; the constructor then moves the
    // scroll view into the settings view. The outlets set below are what the constructor tests, so
    // dropping one of those makes construction fail.
    Ref<KsView> container = KsView::make(DyRect{{0, 0}, {300, 200}});
    Ref<KsScrollView> scroll = KsScrollView::make(DyRect{{0, 0}, {300, 200}});
    scroll->setHasVerticalScroller(true);
    scroll->setAutoresizingMask(KsViewWidthSizable | KsViewHeightSizable);
    Ref<KsTableView> table = KsTableView::make(DyRect{{0, 0}, {285, 200}});
    table->addTableColumn(KsTableColumn{"key", "Key", 100, true});
    table->addTableColumn(KsTableColumn{"value", "Value", 185, true});
    // The table gets a plain pointer to the owner, which the destructor takes back.
    table->setDataSource(&owner);
    scroll->setDocumentView(table.get());
    container->addSubview(scroll.get());
    owner.inside_ = scroll;
    owner.table_ = table;
    owner.keyCell_ = KsTextField::make(DyRect{});
    owner.stringCell_ = KsTextField::make(DyRect{});
    owner.integerCell_ = KsTextField::make(DyRect{});
    owner.floatingCell_ = KsTextField::make(DyRect{});
    owner.booleanCell_ = KsButton::make(DyRect{});
    owner.booleanCell_->setButtonType(KsButtonType::Switch);
    owner.menuCell_ = KsPopUpButton::make(DyRect{});
    contents.add(container);
}

void registerInterfaces() { GFSettingsView::registerInterfaces(); }

void beep() {
    if (KsApplication* app = KsApplication::shared()) app->beep();
}

// Both weights share one size, so a row that turns bold changes its weight and not its size.
TxTextAttributes keyFont(bool bold) {
    return TxTextAttributes{bold ? kTxBoldSystemFontName : kTxSystemFontName,
                            KsSystemFontSizeForControlSize(KsSmallControlSize),
                            {0, 0, 0, 1}};
}
}  // namespace
KS_REGISTER_INTERFACES(registerInterfaces)

void GFSettingsView::registerInterfaces() {
    KsInterfaceRegistry::registerInterfaceFor<GFSettingsView>("GFSettingsView", &buildSettingsView);
}

// Loading the interface runs buildSettingsView on this object, which fills the outlets. The other
// methods use table_ and the cells without testing them, so a missing one has to raise here.
GFSettingsView::GFSettingsView(DyRect frame) : KsView(frame) {
    KsInterfaceContents contents;
    if (!KsInterfaceRegistry::loadInterface("GFSettingsView", this, &contents) || !inside_ || !table_ || !keyCell_ ||
        !stringCell_ || !integerCell_ || !floatingCell_ || !booleanCell_)
        GFThrowException(this, "_finish_initialization", KsGenericException, "Cannot find nib file");
    // The scroll view still sits in the container it was built in, and must leave it before it is
    // fitted to this view's bounds and added.
    inside_->removeFromSuperviewWithoutNeedingDisplay();
    inside_->setFrame(bounds());
    addSubview(inside_.get());
}

// The table is reference counted and may outlive this view; without this it would keep asking a
// destroyed data source for rows.
GFSettingsView::~GFSettingsView() {
    if (table_) table_->setDataSource(nullptr);
}

// Replaces the whole list. The order in which the dictionary gives its keys does not matter, since
// updateDefaults sorts them.
void GFSettingsView::setDefaults(const KsDictionary& defaults) {
    defaults_.clear();
    for (const std::string& key : defaults.keys()) defaults_.emplace_back(key, *defaults.find(key));
    updateDefaults();
}

KsDictionary GFSettingsView::defaults() const {
    KsDictionary out;
    for (const auto& [key, value] : defaults_) out.set(key, value);
    return out;
}

// Replaces the default of an existing key in place or appends a new one, so a key stays unique.
// Null is refused because _kindForRow could find no cell kind for it.
void GFSettingsView::setDefault(const KsValue& value, const std::string* key) {
    if (!key) GFThrowException(this, "setDefault:forKey:", KsGenericException, "Argument \"%s\" cannot be null", "key");
    if (value.isNull())
        GFThrowException(this, "setDefault:forKey:", KsGenericException, "Argument \"%s\" cannot be null", "aDefault");
    auto it = std::find_if(defaults_.begin(), defaults_.end(), [&](const auto& p) { return p.first == *key; });
    if (it != defaults_.end())
        it->second = value;
    else
        defaults_.emplace_back(*key, value);
    updateDefaults();
}

// An unknown key removes nothing, but the table is still reloaded. The delegate is not told, so a
// setting held under the key stays with it.
void GFSettingsView::removeDefaultForKey(const std::string* key) {
    if (!key)
        GFThrowException(this, "removeDefaultForKey:", KsGenericException, "Argument \"%s\" cannot be null", "key");
    std::erase_if(defaults_, [&](const auto& p) { return p.first == *key; });
    updateDefaults();
}

// Brings rows and columns back in line with defaults_; it has to follow a change to the list, as
// row numbers may shift.
void GFSettingsView::updateDefaults() {
    std::stable_sort(defaults_.begin(), defaults_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    keyCell_->setFontSize(KsSystemFontSizeForControlSize(KsSmallControlSize));
    // Keys are measured in bold even if they show plain, so the column need not grow when a
    // setting starts to differ. With a longest key of 80 in a table 285 wide, the columns become
    // 90 and 195. The maximum with 0 keeps the value column from going negative when a key is
    // wider than the table.
    double width = 0;
    for (const auto& [key, value] : defaults_)
        width = std::max(width, TxCurrentTextMeasurer().sizeOfString(key, keyFont(true)).width);
    if (table_->tableColumns().size() >= 2) {
        table_->setColumnWidth(0, width + 10);
        table_->setColumnWidth(1, std::max(0.0, table_->bounds().size.width - (width + 10)));
    }
    table_->reloadData();
}

// Both the values and the bold keys depend on the delegate, hence the reload. As only a plain
// pointer is kept, null must be set here before the delegate is destroyed.
void GFSettingsView::setDelegate(GFSettingsViewDelegate* delegate) {
    delegate_ = delegate;
    table_->reloadData();
}

const KsValue* GFSettingsView::defaultFor(const std::string& key) const {
    for (const auto& p : defaults_)
        if (p.first == key) return &p.second;
    return nullptr;
}

// Decides by the default alone, so a setting of another type does not change the cell. A row out
// of range, negative ones included, raises std::out_of_range from at().
GFSettingsView::ValueKind GFSettingsView::_kindForRow(int64_t row) const {
    const auto& [key, value] = defaults_.at(static_cast<size_t>(row));
    if (value.isString()) return ValueKind::String;
    // Tested before the number case, so a value that answers to both gets the check box.
    if (value.isBool()) return ValueKind::Boolean;
    if (value.isNumber()) {
        if (value.numberType() == KsNumberType::Float32) return ValueKind::Floating;
        if (value.numberType() == KsNumberType::Float64) return ValueKind::Double;
        return ValueKind::Integer;
    }
    if (value.isArray()) GFException(KsInternalInconsistencyException, "Function not implemented");
    GFException(KsInternalInconsistencyException, "Unsupported template class \"%@\" for key \"%@\"", value.className(),
                key);
}

KsControl* GFSettingsView::_cellForRow(int64_t row) const {
    switch (_kindForRow(row)) {
        case ValueKind::String: return stringCell_.get();
        case ValueKind::Boolean: return booleanCell_.get();
        case ValueKind::Integer: return integerCell_.get();
        // Floating and Double share this cell; they differ only in how parse reads the text back.
        default: return floatingCell_.get();
    }
}

// A null answer from the delegate means there is no setting, so null itself can never be shown as
// one.
KsValue GFSettingsView::valueForRow(int64_t row) const {
    const auto& [key, value] = defaults_.at(static_cast<size_t>(row));
    KsValue setting = delegate_ ? delegate_->settingForKey(const_cast<GFSettingsView*>(this), key) : KsValue::null();
    return setting.isNull() ? value : setting;
}

// Compares values, not whether a setting exists: with a default of 5, a stored 5 stays plain and a
// stored 7 turns the key bold.
TxTextAttributes GFSettingsView::keyAttributesForRow(int64_t row) const {
    return keyFont(!(valueForRow(row) == defaults_.at(static_cast<size_t>(row)).second));
}

// Values may always be edited. Keys need a delegate that agrees, so a true answer for "key" also
// means delegate_ is not null.
bool GFSettingsView::shouldEdit(const std::string& column, int64_t row) const {
    if (column != "key") return true;
    return delegate_ &&
           delegate_->shouldRenameKey(const_cast<GFSettingsView*>(this), defaults_.at(static_cast<size_t>(row)).first);
}

// Gives the text the type of the row's default, so the result can be compared with that default.
// For a boolean, "0" reads as false and "1" or "2" as true; an integer comes back as SInt64
// whatever width the default had.
KsValue GFSettingsView::parse(const std::string& text, int64_t row) const {
    KsValue t(text);
    switch (_kindForRow(row)) {
        case ValueKind::String: return t;
        case ValueKind::Boolean: return KsValue(t.integerValue() != 0);
        case ValueKind::Integer: return KsValue(static_cast<int64_t>(t.integerValue()), KsNumberType::SInt64);
        case ValueKind::Floating: return KsValue(t.floatValue());
        case ValueKind::Double: return KsValue(t.doubleValue());
    }
    return t;
}

int64_t GFSettingsView::numberOfRowsInTableView(KsTableView*) { return static_cast<int64_t>(defaults_.size()); }

KsValue GFSettingsView::objectValueForTableColumn(KsTableView*, const std::string& column, int64_t row) {
    if (row < 0 || row >= static_cast<int64_t>(defaults_.size())) return KsValue::null();
    if (column == "key") return KsValue(defaults_[static_cast<size_t>(row)].first);
    _kindForRow(row);  // an unsupported template raises as its row is shown
    return valueForRow(row);
}

void GFSettingsView::setObjectValueForTableColumn(KsTableView*, const KsValue& value, const std::string& column,
                                                  int64_t row) {
    if (row < 0 || row >= static_cast<int64_t>(defaults_.size())) return;
    // A copy, because the rename below overwrites the entry while the delegate still needs the old
    // key.
    std::string key = defaults_[static_cast<size_t>(row)].first;
    std::string text = value.stringValue();
    if (column == "key") {
        if (!shouldEdit(column, row)) return;
        // An empty, unchanged or already used name is refused with a beep; accepting a used one
        // would leave two rows with the same key.
        if (text.empty() || text == key || defaultFor(text)) return beep();
        defaults_[static_cast<size_t>(row)].first = text;
        // The delegate moves its setting before updateDefaults reloads, since the reload asks for
        // it under the new key. shouldEdit has already ruled out a null delegate. Sorting may move
        // the row: in a, b, c, renaming b to z takes it from row 1 to row 2, so row is stale
        // afterwards.
        delegate_->renameKey(this, key, text);
        return updateDefaults();
    }
    KsValue parsed = parse(text, row);
    // With a default of 5, entering 7 stores 7 and entering 5 again clears the setting. Without a
    // delegate the edit is dropped and the reload brings the default back.
    if (delegate_) {
        if (parsed == defaults_[static_cast<size_t>(row)].second)
            delegate_->clearSettingForKey(this, key);
        else
            delegate_->setSetting(this, parsed, key);
    }
    table_->reloadData();
}

// Null is returned for the key column and for rows out of range. Value cells are shared between
// rows of the same kind, so a change made to one is not confined to a single row.
KsControl* GFSettingsView::dataCellForRow(KsTableView*, const std::string& column, int64_t row) {
    if (row < 0 || row >= static_cast<int64_t>(defaults_.size())) return nullptr;
    if (column == "key") {
        keyCell_->setFontSize(keyAttributesForRow(row).fontSize);
        return nullptr;
    }
    return _cellForRow(row);
}

// Delete clears the selected row's setting, while the row itself stays and shows its default
// again. The key is consumed even without a delegate; with no valid selection it goes on to KsView
// like other keys.
void GFSettingsView::keyDown(KsEvent* event) {
    int64_t row = table_->selectedRow();
    if (event->keyCode() == kDeleteKeyCode && row >= 0 && row < static_cast<int64_t>(defaults_.size())) {
        if (delegate_) delegate_->clearSettingForKey(this, defaults_[static_cast<size_t>(row)].first);
        return table_->reloadData();
    }
    KsView::keyDown(event);
}
