#pragma once
// Combo boxes: a text field with a button that pops up a list of items, given directly or by a
// data source. Choosing an item puts it in the field, selects it and sends the action; typing
// leaves the field's text as typed.

#include <string>
#include <vector>

#include "platform/KsApp/KsControl.h"

class KsComboBox;

class KsComboBoxDataSource {
public:
    virtual ~KsComboBoxDataSource();
    virtual int64_t numberOfItemsInComboBox(KsComboBox* box) = 0;
    virtual KsValue objectValueForItemAtIndex(KsComboBox* box, int64_t index) = 0;
};

class KsComboBox : public KsTextField {
    KS_DECLARE_CLASS(KsComboBox)
public:
    static constexpr double kButtonWidth = 18;

    explicit KsComboBox(DyRect frame = DyRect{});
    static Ref<KsComboBox> make(DyRect frame) { return makeRef<KsComboBox>(frame); }

    // With a data source the items come from it (not retained); otherwise from the own list.
    bool usesDataSource() const { return usesDataSource_; }
    void setUsesDataSource(bool on);
    void setDataSource(KsComboBoxDataSource* source) { source_ = source; }
    KsComboBoxDataSource* dataSource() const { return source_; }
    void addItemWithObjectValue(const KsValue& value);
    void removeAllItems();
    int64_t numberOfItems() const;
    KsValue itemObjectValueAtIndex(int64_t index) const;
    // Asks the data source again; a selection past the new end is dropped.
    void reloadData();

    // -1 when nothing is selected (typing in the field drops the selection).
    int64_t indexOfSelectedItem() const { return selected_; }
    // Selects an item and shows its value in the field; -1 or an index outside the items clears
    // the selection and leaves the text.
    void selectItemAtIndex(int64_t index);
    // The first item whose text is the given one, -1 for none.
    int64_t indexOfItemWithStringValue(const std::string& text) const;

    DyRect buttonRect() const;
    // A press on the button pops up the list; the chosen item is selected and the action sent.
    void mouseDown(KsEvent* event) override;
    void insertText(const std::u16string& text) override;
    void doCommandBySelector(const std::string& selector) override;
    void drawRect(DyRect dirty) override;

protected:
    ~KsComboBox() override;

private:
    std::vector<KsValue> items_;
    KsComboBoxDataSource* source_ = nullptr;
    bool usesDataSource_ = false;
    int64_t selected_ = -1;
};
