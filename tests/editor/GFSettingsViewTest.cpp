/*
 * Runs a settings view headless through its table callbacks, with a map-backed delegate as the
 * owner of the settings. The fixture gives the view four defaults of different types; these supply
 * the rows, their order and the type that typed text is parsed into. An edit goes in by column
 * name and row number and comes out as a call on the delegate, whose map the tests then read. Row
 * numbers follow the sorted keys, so a rename or an added default can move rows.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "editor/GFSettingsView.h"
#include "platform/KsApp/KsApplication.h"
#include "tests/support/Exceptions.h"

namespace gf_settings_view_test {

// Settings in a map; renames allowed when asked.
class Holder : public GFSettingsViewDelegate {
public:
    std::map<std::string, KsValue> settings;
    std::vector<std::string> cleared, renamed;
    bool renames = true;
    // Null means the key has no setting of its own; the view then shows the default.
    KsValue settingForKey(GFSettingsView*, const std::string& key) override {
        auto it = settings.find(key);
        return it == settings.end() ? KsValue::null() : it->second;
    }
    void setSetting(GFSettingsView*, const KsValue& v, const std::string& key) override { settings[key] = v; }
    // The key is logged even when the map never held it, since erasing an absent key does nothing.
    void clearSettingForKey(GFSettingsView*, const std::string& key) override {
        settings.erase(key);
        cleared.push_back(key);
    }
    bool shouldRenameKey(GFSettingsView*, const std::string&) override { return renames; }
    // Only logs the pair: the setting is not moved, and the view renames the key in its own
    // defaults.
    void renameKey(GFSettingsView*, const std::string& from, const std::string& to) override {
        renamed.push_back(from + ">" + to);
    }
};

class Settings : public ::testing::Test {
protected:
    void SetUp() override {
        KsApplication::setShared(makeRef<KsApplication>("headless"));
        view = GFSettingsView::make(DyRect{{0, 0}, {300, 200}});
        view->setDefaults(KsDictionary{{"beta", KsValue("b")},
                                       {"Alpha", KsValue(true)},
                                       {"alpha", KsValue(int64_t(3), KsNumberType::SInt64)},
                                       {"gamma", KsValue(0.5)}});
        view->setDelegate(&holder);
    }
    void TearDown() override { KsApplication::setShared(nullptr); }
    std::vector<std::string> keys() const {
        std::vector<std::string> out;
        for (const auto& [k, v] : view->_defaults()) out.push_back(k);
        return out;
    }
    // The value passed is always a string, so turning it into a bool or number is left to the
    // view.
    void edit(const std::string& column, int64_t row, const std::string& text) {
        view->setObjectValueForTableColumn(view->tableView(), KsValue(text), column, row);
    }
    // Declared before the view so that it is destroyed after it; the view is given its address as
    // delegate.
    Holder holder;
    Ref<GFSettingsView> view;
};

TEST_F(Settings, KeysSortCaseSensitivelyAndValuesUseTheirTemplatesCell) {
    // Capitals sort first by character code ('A' is 65, 'a' is 97), so "Alpha" and "alpha" are
    // separate rows 0 and 1.
    EXPECT_EQ(keys(), (std::vector<std::string>{"Alpha", "alpha", "beta", "gamma"}));
    EXPECT_EQ(view->_cellForRow(0), view->booleanCell_.get());
    EXPECT_EQ(view->_cellForRow(1), view->integerCell_.get());
    EXPECT_EQ(view->_cellForRow(2), view->stringCell_.get());
    EXPECT_EQ(view->_cellForRow(3), view->floatingCell_.get());
    EXPECT_EQ(view->objectValueForTableColumn(view->tableView(), "value", 2), KsValue("b"));
    EXPECT_GT(view->tableView()->tableColumns()[0].width, 10);
}

TEST_F(Settings, EditsParseByTemplateAndTheDefaultClearsTheSetting) {
    struct Case {
        int64_t row;
        const char* text;
        KsValue stored;
    };
    // The cases share one view and run in order: "0" stores false in row 0, then "2" parses as
    // true, equals the default and removes that entry again.
    const Case cases[] = {
        {0, "0", KsValue(false)},
        {0, "2", KsValue::null()},  // true is the default
        {1, "42", KsValue(int64_t(42), KsNumberType::SInt64)},
        {3, "2.25", KsValue(2.25)},
        {2, "text", KsValue("text")},
    };
    for (const Case& c : cases) {
        edit("value", c.row, c.text);
        std::string key = view->_defaults()[static_cast<size_t>(c.row)].first;
        auto it = holder.settings.find(key);
        EXPECT_EQ(it == holder.settings.end() ? KsValue::null() : it->second, c.stored) << c.text;
    }
    // Bold marks a key with a setting of its own: "beta" now holds "text" instead of "b".
    EXPECT_EQ(view->keyAttributesForRow(2).fontName, kTxBoldSystemFontName);
    edit("value", 2, "b");  // the default typed back: cleared, regular font again
    EXPECT_FALSE(holder.settings.count("beta"));
    EXPECT_EQ(view->keyAttributesForRow(2).fontName, kTxSystemFontName);
    // Delete with a selected row clears it.
    view->tableView()->selectRow(1);
    auto del = KsEvent::makeKey(KsKeyDown, u"\x7f");
    // The event is made from a character alone, so its key code is set separately.
    del->setKeyCode(GFSettingsView::kDeleteKeyCode);
    view->keyDown(del.get());
    // "alpha" still held 42 from the cases above, so there was an entry to remove.
    EXPECT_FALSE(holder.settings.count("alpha"));
    EXPECT_EQ(holder.cleared.back(), "alpha");
}

TEST_F(Settings, RenamesNeedANewNonEmptyKey) {
    uint64_t beeps = KsApplication::shared()->beepCount();
    // An empty name, the row's own present name and another row's name are each refused with one
    // beep.
    for (const char* bad : {"", "beta", "Alpha"}) edit("key", 2, bad);
    EXPECT_EQ(KsApplication::shared()->beepCount(), beeps + 3);
    EXPECT_EQ(keys(), (std::vector<std::string>{"Alpha", "alpha", "beta", "gamma"}));
    edit("key", 2, "Zeta");
    // 'Z' is 90, below 'a' at 97, so the renamed row moves from 2 to 1.
    EXPECT_EQ(keys(), (std::vector<std::string>{"Alpha", "Zeta", "alpha", "gamma"}));
    EXPECT_EQ(holder.renamed, std::vector<std::string>{"beta>Zeta"});
    holder.renames = false;
    EXPECT_FALSE(view->shouldEdit("key", 0));
    EXPECT_TRUE(view->shouldEdit("value", 0));
}

TEST_F(Settings, WithoutDelegateDefaultsShowAndEditsDoNothing) {
    view->setDelegate(nullptr);
    edit("value", 2, "changed");
    EXPECT_EQ(view->objectValueForTableColumn(view->tableView(), "value", 2), KsValue("b"));
    std::string key = "list";
    view->setDefault(KsValue(KsArray{}), &key);
    key = "dict";
    view->setDefault(KsValue(KsDictionary{}), &key);
    // The keys now sort as Alpha, alpha, beta, dict, gamma, list, so row 5 is the array and row 3
    // the dictionary.
    EXPECT_EQ(vxtest::reasonOf([&] { view->objectValueForTableColumn(view->tableView(), "value", 5); }),
              "Function not implemented");
    EXPECT_EQ(vxtest::reasonOf([&] { view->_cellForRow(3); }),
              "Unsupported template class \"KsDictionary\" for key \"dict\"");
    EXPECT_EQ(vxtest::reasonOf([&] { view->setDefault(KsValue(1), nullptr); }),
              "-[GFSettingsView setDefault:forKey:]: Argument \"key\" cannot be null");
    view->removeDefaultForKey(&key);
    // Four defaults plus two added, less "dict", leave five.
    EXPECT_EQ(view->_defaults().size(), 5u);
}

}  // namespace gf_settings_view_test
