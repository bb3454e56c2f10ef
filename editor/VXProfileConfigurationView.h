#pragma once
// The control strip of the profile views: a table of a profile view's channels (on or off, colour,
// name), a combo box choosing the cache an age histogram shows, the virtual-screen and purgeable
// settings of an image-manager profile and the three process-wide performance-debugging switches.
// With an autosave name it keeps its choices in the user defaults under that name: one entry per
// channel ({"active", "color"}, the colour as four numbers), the selected cache name ("" for none)
// and the virtual screen (null for none). Main thread only.

#include <optional>
#include <string>
#include <vector>

#include "editor/VXAgeProfileView.h"
#include "editor/VXProfileView.h"
#include "platform/KsApp/KsComboBox.h"
#include "platform/KsApp/KsControl.h"
#include "platform/KsApp/KsTableView.h"

// A table cell whose value is a colour: filled inside a dark gray frame.
class VXColorCell : public KsControl {
    KS_DECLARE_CLASS(VXColorCell)
public:
    explicit VXColorCell(DyRect frame = DyRect{}) : KsControl(frame) {}
    void drawRect(DyRect dirty) override;

protected:
    ~VXColorCell() override;
};

class VXProfileConfigurationView : public KsView, public KsTableViewDataSource, public KsComboBoxDataSource {
    KS_DECLARE_CLASS(VXProfileConfigurationView)
public:
    explicit VXProfileConfigurationView(DyRect frame = DyRect{});
    static Ref<VXProfileConfigurationView> make(DyRect frame) { return makeRef<VXProfileConfigurationView>(frame); }

    VXProfileView* profileView() const { return profileView_.get(); }
    void setProfileView(VXProfileView* view);
    VXAgeProfileView* ageProfileView() const { return ageProfileView_.get(); }
    void setAgeProfileView(VXAgeProfileView* view);
    const std::optional<std::string>& autosaveName() const { return autosaveName_; }
    void setAutosaveName(std::optional<std::string> name);

    // Passed through to the views (the first two are saved) and to the debugging switches.
    std::string selectedCache() const;
    void setSelectedCache(const std::string& name);
    std::optional<uint64_t> virtualScreen() const;
    void setVirtualScreen(uint64_t screen);
    bool showPurgeable() const;
    void setShowPurgeable(bool on);
    bool showDirtyRect() const;
    void setShowDirtyRect(bool on);
    bool showCacheMisses() const;
    void setShowCacheMisses(bool on);
    bool showPoolMisses() const;
    void setShowPoolMisses(bool on);

    // The channel table.
    int64_t numberOfRowsInTableView(KsTableView* table) override;
    KsValue objectValueForTableColumn(KsTableView* table, const std::string& column, int64_t row) override;
    void setObjectValueForTableColumn(KsTableView* table, const KsValue& value, const std::string& column,
                                      int64_t row) override;
    KsControl* dataCellForRow(KsTableView* table, const std::string& column, int64_t row) override;
    // Editing the "color" column points the shared colour panel at this view for the row.
    bool tableViewShouldEditTableColumn(KsTableView* table, const std::string& column, int64_t row);
    // The colour panel chose a colour for the row being edited (beeps for a row past the channels).
    void _colorSelected(KsObject* sender);
    // The cache chooser.
    int64_t numberOfItemsInComboBox(KsComboBox* box) override;
    KsValue objectValueForItemAtIndex(KsComboBox* box, int64_t index) override;

    bool performAction(const std::string& selector, KsObject* sender) override;

    KsTableView* tableView() const { return tableView_.get(); }
    KsComboBox* comboBox() const { return comboBox_.get(); }
    const std::vector<KsRGBA>& channelColors() const { return colors_; }

    // The colour form kept in the user defaults, and its reader (null for anything else).
    static KsValue valueFromColor(const KsRGBA& color);
    static std::optional<KsRGBA> colorFromValue(const KsValue& value);

    static void registerInterfaces();

protected:
    ~VXProfileConfigurationView() override;

private:
    friend struct VXProfileConfigurationInterface;
    uint64_t channelCount() const { return profileView_ ? profileView_->sampleSize() : 0; }
    void _save();
    void _restore();

    Ref<KsView> insideView_;
    Ref<VXProfileView> profileView_;
    Ref<VXAgeProfileView> ageProfileView_;
    Ref<KsComboBox> comboBox_;
    Ref<KsTableView> tableView_;
    std::vector<KsRGBA> colors_;
    std::optional<std::string> autosaveName_;
    int64_t colorRow_ = -1;
    Ref<KsButton> activeCell_;
    Ref<VXColorCell> colorCell_;
    Ref<KsButton> purgeableSwitch_, dirtyRectSwitch_, cacheMissesSwitch_, poolMissesSwitch_;
};
