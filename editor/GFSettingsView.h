#pragma once
// A two-column table for editing named settings against their defaults: the keys, sorted, in bold
// where the setting differs from its default, and the setting (or the default) in a cell made for
// the default's type. Edits go to a delegate that holds the settings; a value equal to the default
// clears the setting; keys may be renamed when the delegate allows it; Delete clears a setting.

#include <string>
#include <utility>
#include <vector>

#include "platform/KsApp/KsControl.h"
#include "platform/KsApp/KsScrollView.h"
#include "platform/KsApp/KsTableView.h"
#include "platform/Tx/TxTextMeasurer.h"

class GFSettingsView;

// What holds the settings. Every operation has the answer of an object that does not care.
class GFSettingsViewDelegate {
public:
    virtual ~GFSettingsViewDelegate();
    virtual KsValue settingForKey(GFSettingsView*, const std::string&) { return KsValue::null(); }
    virtual void setSetting(GFSettingsView*, const KsValue&, const std::string&) {}
    virtual void clearSettingForKey(GFSettingsView* view, const std::string& key) {
        setSetting(view, KsValue::null(), key);
    }
    virtual bool shouldRenameKey(GFSettingsView*, const std::string&) { return false; }
    virtual void renameKey(GFSettingsView*, const std::string&, const std::string&) {}
};

class GFSettingsView : public KsView, public KsTableViewDataSource {
    KS_DECLARE_CLASS(GFSettingsView)
public:
    static constexpr uint16_t kDeleteKeyCode = 51;
    // How a template value is shown and an edited text read.
    enum class ValueKind { String, Boolean, Integer, Floating, Double };

    // Raises KsGenericException "Cannot find nib file" when its interface is missing.
    explicit GFSettingsView(DyRect frame = DyRect{});
    static Ref<GFSettingsView> make(DyRect frame) { return makeRef<GFSettingsView>(frame); }
    static void registerInterfaces();

    void setDefaults(const KsDictionary& defaults);
    KsDictionary defaults() const;
    // Sorted by key in the keys' own (case-sensitive) order.
    const std::vector<std::pair<std::string, KsValue>>& _defaults() const { return defaults_; }
    void setDefault(const KsValue& value, const std::string* key);
    void removeDefaultForKey(const std::string* key);
    // Not retained.
    void setDelegate(GFSettingsViewDelegate* delegate);
    GFSettingsViewDelegate* delegate() const { return delegate_; }
    void reloadSettings() { table_->reloadData(); }

    // The kind of a key's template; raises for arrays ("Function not implemented") and other
    // classes ("Unsupported template class ...").
    ValueKind _kindForRow(int64_t row) const;
    // The cell that shows the value of a row: the text, check box, integer or number cell.
    KsControl* _cellForRow(int64_t row) const;
    // The value shown for a row: the setting, or the default without one.
    KsValue valueForRow(int64_t row) const;
    // The key column's font for a row: bold where the setting differs from the default.
    TxTextAttributes keyAttributesForRow(int64_t row) const;
    bool shouldEdit(const std::string& column, int64_t row) const;

    KsTableView* tableView() const { return table_.get(); }
    void keyDown(KsEvent* event) override;

    int64_t numberOfRowsInTableView(KsTableView* table) override;
    KsValue objectValueForTableColumn(KsTableView* table, const std::string& column, int64_t row) override;
    void setObjectValueForTableColumn(KsTableView* table, const KsValue& value, const std::string& column,
                                      int64_t row) override;
    // The value column's cells come from the row's template: a check box for a boolean, and so on.
    KsControl* dataCellForRow(KsTableView* table, const std::string& column, int64_t row) override;

    // Outlets the interface connects.
    Ref<KsScrollView> inside_;
    Ref<KsTableView> table_;
    Ref<KsTextField> keyCell_, stringCell_, integerCell_, floatingCell_;
    Ref<KsButton> booleanCell_;
    Ref<KsPopUpButton> menuCell_;

protected:
    ~GFSettingsView() override;

private:
    void updateDefaults();
    const KsValue* defaultFor(const std::string& key) const;
    KsValue parse(const std::string& text, int64_t row) const;

    std::vector<std::pair<std::string, KsValue>> defaults_;
    GFSettingsViewDelegate* delegate_ = nullptr;
};
