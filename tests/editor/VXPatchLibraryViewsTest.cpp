// The composition flavours of the editor's containers: the patch library's category column, its
// order and search, the macros the path bar and the browser open, and the patch editor's
// bindings and teardown.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "editor/VXPatchBrowserView.h"
#include "editor/VXPatchEditorView.h"
#include "editor/VXPatchManagerView.h"
#include "editor/VXPatchPathView.h"
#include "editor/VXPatchView.h"
#include "graph/VXLocalization.h"
#include "patches/visual/VXClear.h"
#include "platform/Ks/core/KsString.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsWindow.h"
#include "runtime/VXPatchRegistry.h"

namespace {

// Gives each test a shared application of its own; the views under test are made without a window.
class PatchLibraryViews : public ::testing::Test {
protected:
    void SetUp() override { KsApplication::setShared(makeRef<KsApplication>("headless")); }
    void TearDown() override { KsApplication::setShared(nullptr); }
};

// Checks the order between neighbours only: the first categories must not descend, and where two
// are equal whatever their case, the names must not descend either.
TEST_F(PatchLibraryViews, TheLibraryListsTheRegistryByCategoryThenName) {
    Ref<VXPatchManagerView> library = VXPatchManagerView::make(DyRect{{0, 0}, {300, 400}});
    EXPECT_EQ(library->nodeNamespace(), std::string(VXPatchRegistryNamespace));
    const std::vector<KsTableColumn>& columns = library->_columns();
    ASSERT_EQ(columns.size(), 2u);
    EXPECT_EQ(columns[0].identifier, "category");
    EXPECT_EQ(columns[0].title, VXLocalizedStringUI("ManagerView_Category"));
    EXPECT_EQ(columns[1].identifier, "name");
    EXPECT_EQ(columns[1].title, VXLocalizedStringUI("ManagerView_Name"));
    EXPECT_EQ(library->tableView()->selectedRow(), 0);

    const std::vector<std::string>& names = library->nodeNames();
    // An empty list would let the loops below pass without comparing anything.
    ASSERT_GT(names.size(), 10u);
    // A patch without categories counts as the empty text, the same rule the category comparison
    // follows.
    auto first = [&](const std::string& n) {
        std::vector<std::string> c = library->categoriesOfNode(n);
        return c.empty() ? std::string() : c.front();
    };
    for (size_t i = 1; i < names.size(); ++i) {
        int byCategory = KsString::compareCaseInsensitive(first(names[i - 1]), first(names[i]));
        ASSERT_LE(byCategory, 0) << names[i - 1] << " before " << names[i];
        // Names are only held to an order inside one category; across a category boundary they may
        // well descend.
        if (byCategory == 0) {
            EXPECT_LE(library->_compareNode(names[i - 1], names[i], "name", true), 0);
        }
    }
    // The cell shows the first category, or "<n/a>" without one.
    bool sawCategory = false;
    for (const std::string& n : names) {
        KsValue cell = library->_cellContentForNode(n, "category");
        std::vector<std::string> c = library->categoriesOfNode(n);
        EXPECT_EQ(cell.stringValue(), c.empty() ? std::string("<n/a>") : c.front()) << n;
        // Without this flag a registry in which no patch had a category would pass on "<n/a>"
        // alone.
        sawCategory = sawCategory || !c.empty();
    }
    EXPECT_TRUE(sawCategory);
}

// Asks for exact negation and not just for opposite signs: a result of 1 one way needs -1 the
// other way. The pairs include each name with itself, where only 0 equals its own negative.
TEST_F(PatchLibraryViews, TheCategoryComparisonIsAConsistentOrderInBothDirections) {
    Ref<VXPatchManagerView> library = VXPatchManagerView::make(DyRect{{0, 0}, {300, 400}});
    const std::vector<std::string>& names = library->nodeNames();
    // Antisymmetric over every pair, a patch without categories counting as the empty text on
    // either side; the descending order is the exact reverse.
    for (const std::string& a : names)
        for (const std::string& b : names) {
            int ab = library->_compareNode(a, b, "category", true), ba = library->_compareNode(b, a, "category", true);
            ASSERT_EQ(ab, -ba) << a << " / " << b;
            ASSERT_EQ(library->_compareNode(a, b, "category", false), -ab) << a << " / " << b;
        }
    // Equal first categories whatever their case compare equal.
    for (size_t i = 0; i + 1 < names.size(); ++i) {
        std::vector<std::string> a = library->categoriesOfNode(names[i]), b = library->categoriesOfNode(names[i + 1]);
        if (!a.empty() && !b.empty() && KsString::compareCaseInsensitive(a[0], b[0]) == 0) {
            EXPECT_EQ(library->_compareNode(names[i], names[i + 1], "category", true), 0);
        }
    }
}

// Picks a category that the patch's own filter text does not contain, so that a hit can only come
// from the category, then checks that every patch filed under that word is among the results.
TEST_F(PatchLibraryViews, SearchingForACategoryFindsThePatchesFiledUnderIt) {
    Ref<VXPatchManagerView> library = VXPatchManagerView::make(DyRect{{0, 0}, {300, 400}});
    // A category word that is not in the name of some patch filed under it.
    std::string word, hidden;
    for (const std::string& n : library->nodeNames()) {
        std::vector<std::string> c = library->categoriesOfNode(n);
        // The qualified name calls the base class version even where the library's class overrides
        // it, which gives the filter texts as they are without the category.
        std::vector<std::string> base = library->GFNodeManagerView::_filterStringsForNode(n);
        // Short categories are passed over, since two or three letters turn up inside other names
        // too easily.
        if (c.empty() || c[0].size() < 4 || base.empty()) continue;
        if (KsString::lowercase(base[0]).find(KsString::lowercase(c[0])) == std::string::npos) {
            word = c[0];
            hidden = n;
            break;
        }
    }
    // With no such pair found the test stops here; an empty filter string would prove nothing.
    ASSERT_FALSE(word.empty());
    std::vector<std::string> filed;
    // Gathered before the filter is set, because nodeNames() then lists only what matches. The
    // word may be any of a patch's categories, not just the first.
    for (const std::string& n : library->nodeNames()) {
        std::vector<std::string> c = library->categoriesOfNode(n);
        if (std::find(c.begin(), c.end(), word) != c.end()) filed.push_back(n);
    }
    library->setFilterString(word);
    const std::vector<std::string>& found = library->nodeNames();
    EXPECT_NE(std::find(found.begin(), found.end(), hidden), found.end()) << word;
    // Only checks that nothing filed is missing; patches that match the word by name may be listed
    // as well.
    for (const std::string& n : filed) EXPECT_NE(std::find(found.begin(), found.end(), n), found.end()) << n;
}

// The root holds an open macro, a macro marked as coming from a composition and a plain patch. The
// same rule has to hold for the path bar, which decides what can be shown, and for the browser,
// which decides what is listed.
TEST_F(PatchLibraryViews, PatchesFromRegisteredCompositionsAndPlainPatchesAreLeaves) {
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    Ref<VXPatch> macro = GFNode::make<VXPatch>();
    Ref<VXPatch> closed = GFNode::make<VXPatch>();
    Ref<VXPatch> hidden = GFNode::make<VXPatch>(), reachable = GFNode::make<VXPatch>();
    ASSERT_TRUE(closed->addSubpatch(hidden.get()));
    ASSERT_TRUE(macro->addSubpatch(reachable.get()));
    // This entry alone separates the two macros: they are of one class and hold one patch each.
    closed->userInfo().set(".className", KsValue("/some composition"));
    Ref<VXClear> clear = GFNode::make<VXClear>();
    ASSERT_TRUE(root->addSubpatch(macro.get()));
    ASSERT_TRUE(root->addSubpatch(closed.get()));
    ASSERT_TRUE(root->addSubpatch(clear.get()));
    EXPECT_TRUE(VXPatchIsEnterableMacro(macro.get()));
    EXPECT_FALSE(VXPatchIsEnterableMacro(closed.get()));
    EXPECT_FALSE(VXPatchIsEnterableMacro(clear.get()));

    Ref<VXPatchEditorView> editor = VXPatchEditorView::make(DyRect{{0, 0}, {400, 300}});
    Ref<VXPatchPathView> bar = VXPatchPathView::make(DyRect{{0, 0}, {400, 24}});
    Ref<VXPatchBrowserView> browser = VXPatchBrowserView::make(DyRect{{0, 0}, {400, 200}});
    EXPECT_TRUE(VXPatch::shouldLoadAttributes());
    // The editor is attached first, so that setting the root on the bar also puts it into the
    // editor; nothing here has called setPatch on the editor itself.
    bar->setPatchEditor(editor.get());
    bar->setRootPatch(root.get());
    browser->setRootPatch(root.get());
    EXPECT_EQ(bar->rootPatch(), root.get());
    EXPECT_EQ(bar->patchEditor(), editor.get());
    EXPECT_EQ(editor->patch(), root.get());
    // What lies inside the closed patch cannot be reached; inside the macro it can.
    bar->setCurrentPatch(hidden.get());
    EXPECT_EQ(editor->patch(), root.get());
    EXPECT_EQ(bar->currentPatch(), root.get());
    bar->setCurrentPatch(reachable.get());
    EXPECT_EQ(editor->patch(), reachable.get());
    EXPECT_EQ(bar->currentPatch(), reachable.get());
    // The browser lists, under the editor, only the macros it opens.
    browser->setPatchEditor(editor.get());
    // Of the root's three patches, the marked macro and the plain patch are left out, so the count
    // is 1 and index 0 is the open macro.
    EXPECT_EQ(browser->_nodesCountInGraph(root.get()), 1u);
    EXPECT_EQ(browser->_nodeFromGraph(root.get(), 0), macro.get());
    // The editor still shows the inner patch; it lets go before the local references unwind.
    editor->setPatch(nullptr);
}

// Bindings are addressed by name with loosely typed values, so the test covers the class each one
// announces, the conversion of a good value and the refusal of a bad one.
TEST_F(PatchLibraryViews, TheEditorExposesItsDisplaySettingsAsBindings) {
    Ref<VXPatchEditorView> editor = VXPatchEditorView::make(DyRect{{0, 0}, {400, 300}});
    const struct {
        const char* binding;
        const char* valueClass;
    } table[] = {{"patch", "VXPatch"},     {"gridStep", "KsNumber"},   {"backgroundColor", "KsColor"},
                 {"gridColor", "KsColor"}, {"zoomFactor", "KsNumber"}, {"rootPatch", ""},
                 {"unknown", ""}};
    // An empty class name is the answer for a binding the editor does not offer; rootPatch belongs
    // to that group along with a made-up name.
    for (const auto& row : table) EXPECT_EQ(editor->valueClassForBinding(row.binding), row.valueClass) << row.binding;

    Ref<VXPatch> root = GFNode::make<VXPatch>();
    editor->setValueForBinding(KsValue(Ref<KsObject>(root)), "patch");
    EXPECT_EQ(editor->patch(), root.get());
    ASSERT_TRUE(dynamic_cast<VXPatchView*>(editor->graphView()));
    editor->setValueForBinding(KsValue(int64_t(32)), "gridStep");
    EXPECT_EQ(editor->gridStep(), 32u);
    editor->setValueForBinding(KsValue(2.0), "zoomFactor");
    EXPECT_FLOAT_EQ(editor->zoomFactor(), 2.0f);
    // Three components make an opaque colour, the missing alpha counting as 1; with four, as
    // below, the last one is the alpha.
    editor->setValueForBinding(KsArray{KsValue(0.25), KsValue(0.5), KsValue(0.75)}, "gridColor");
    EXPECT_EQ(editor->gridColor(), (KsRGBA{0.25, 0.5, 0.75, 1}));
    editor->setValueForBinding(KsArray{KsValue(1.0), KsValue(0.0), KsValue(0.0), KsValue(0.5)}, "backgroundColor");
    EXPECT_EQ(editor->backgroundColor(), (KsRGBA{1, 0, 0, 0.5}));
    // Values of the wrong kind change nothing.
    editor->setValueForBinding(KsValue("red"), "gridColor");
    EXPECT_EQ(editor->gridColor(), (KsRGBA{0.25, 0.5, 0.75, 1}));
    // A number of the right type can still be out of range: the negative zoom is ignored and the
    // 2.0 set above stays.
    editor->setValueForBinding(KsValue(-3.0), "zoomFactor");
    EXPECT_FLOAT_EQ(editor->zoomFactor(), 2.0f);

    // One drawing cache for the process.
    EXPECT_NE(VXPatchEditorView::drawingCache(), nullptr);
    EXPECT_EQ(VXPatchEditorView::drawingCache(), VXPatchEditorView::drawingCache());
    editor->setPatch(nullptr);
}

TEST_F(PatchLibraryViews, ClosingTheEditorTurnsExecutionVisualisationOff) {
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    Ref<VXPatchEditorView> editor = VXPatchEditorView::make(DyRect{{0, 0}, {400, 300}});
    editor->setPatch(root.get());
    // A reference of the test's own keeps the view alive after the editor is gone, so that its
    // flag can still be read.
    Ref<VXPatchView> view(dynamic_cast<VXPatchView*>(editor->graphView()));
    ASSERT_TRUE(view);
    editor->setVisualDebugging(true);
    EXPECT_TRUE(view->visualizePatchExecution());
    // The scroll position's notification, queued for idle time, lets the editor go once posted.
    KsRunLoop::current().runUntilIdle();
    // This has to be the last reference: it is the editor going away that clears the flag, not a
    // call on the view.
    editor = nullptr;
    EXPECT_FALSE(view->visualizePatchExecution());
    view->setGraph(nullptr);
}

}  // namespace
