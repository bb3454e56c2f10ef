/*
 * Edits port values in place with no real user: a headless application runs the string editor, the
 * pop-up menus and the colour panel, and the ports are read afterwards. The string editor and the
 * colour panel run their own event loop inside the call, so keys and clicks are queued before it,
 * the last of them ending the edit. Menus are answered by a tracker function instead. The
 * application, the menu tracker, the editor window and the colour panel are shared by the process,
 * so what a test sets on them has to be undone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor/GFStringEditor.h"
#include "editor/VXPortValueEditing.h"
#include "graph/GFNode.h"
#include "platform/Ks/core/KsException.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsColorPanel.h"
#include "platform/KsApp/KsMenu.h"
#include "platform/KsApp/KsWindow.h"
#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"
#include "tests/editor/StringEditorEvents.h"

namespace vx_port_value_editing_test {

// Fixture with a host window and a view at (50, 40) in its content, so the view's point (10, 20)
// is (60, 60) in the window. The ports under test are inputs of a bare patch.
class InPlace : public ::testing::Test {
protected:
    void SetUp() override {
        // A new application for each test, so no event queued by an earlier one is left to be
        // read.
        KsApplication::setShared(makeRef<KsApplication>("headless"));
        host = KsWindow::make(DyRect{{100, 100}, {400, 300}}, KsTitledWindowMask);
        host->makeKeyAndOrderFront();
        view = KsView::make(DyRect{{50, 40}, {200, 100}});
        host->contentView()->addSubview(view.get());
        patch = GFNode::make<VXPatch>();
    }
    void TearDown() override {
        // The trackers capture locals of a test by reference; one left in place would be called
        // with those locals gone.
        KsMenu::setTracker(nullptr);
        host->close();
        host = nullptr;
        KsApplication::setShared(nullptr);
    }
    // Queues keys for the editor window, which the next run reads.
    void queueKeys(const std::u16string& text, uint64_t flags = 0) { vxtest::queueStringEditorKeys(text, flags); }
    // The point is in the coordinates of the editor window, which covers the host window, so host
    // coordinates serve as well.
    void queueClick(int32_t type, DyPoint at) {
        auto e = KsEvent::makeMouse(type, at, 0, 1);
        e->setWindow(GFStringEditor::sharedEditorWindow());
        KsApplication::shared()->postEvent(e.get());
    }
    template <class P>
    P* input(const std::string& key) {
        // The cast holds because the port is created with the class P names. The pointer is a
        // plain one, good for as long as the patch keeps the port.
        return static_cast<P*>(patch->createInputWithPortClass(P::staticClass(), key, std::nullopt));
    }
    Ref<KsWindow> host;
    Ref<KsView> view;
    Ref<VXPatch> patch;
};

TEST_F(InPlace, TheStringEditorWritesBackWhateverEndsIt) {
    struct Case {
        std::u16string keys;
        std::string start, expected;
    };
    // The text starts selected, so typing replaces it; Escape and Tab keep what was typed.
    const Case cases[] = {
        {u"abc\r", "old", "abc"},
        {u"abc\x1B", "old", "abc"},
        {u"ab\t", "old", "ab"},
        {u"\r", "", ""},
        {u"x\x7F"
         u"y\r",
         "old", "y"},
        {u"\x1B", "keep", "keep"},
    };
    // The cases share one editor window, so they also show that nothing typed in one run leaks
    // into the next. In the fifth, x replaces "old", the delete character removes it and y
    // remains.
    for (const Case& c : cases) {
        queueKeys(c.keys);
        std::string text = c.start;
        // The result is true for Escape too: it ends the edit without cancelling it.
        EXPECT_TRUE(GFStringEditor::runSharedEditorWithString(&text, view.get(), {10, 20}, 120, 1));
        EXPECT_EQ(text, c.expected);
        // Nothing is left over: the run has read its keys up to and including the one that ended
        // it.
        EXPECT_EQ(KsApplication::shared()->queuedEventCount(), 0u);
    }
    // The window is kept between runs, so the layout of the last one can still be read from it.
    GFStringEditorWindow* editor = GFStringEditor::sharedEditorWindow();
    KsTextField* field = editor->editingView();
    // Placed at the point in the host window's coordinates, over the whole host window.
    EXPECT_EQ(field->frame(), (DyRect{{60, 60}, {120, 16}}));
    EXPECT_FALSE(field->wraps());
    EXPECT_EQ(editor->frame(), host->frame());
    // After a run the editor is hidden and detached from the host, though it keeps its frame.
    EXPECT_FALSE(editor->isVisible());
    EXPECT_EQ(editor->parentWindow(), nullptr);
    // Opaque, showing the host's picture: a server without compositing draws it as it is.
    EXPECT_TRUE(editor->isOpaque());
    EXPECT_TRUE(editor->canBecomeKeyWindow());

    // Option-Tab reaches the field; three lines wrap and stand 48 high.
    queueKeys(u"\t", KsAlternateKeyMask);
    queueKeys(u"\r");
    std::string text = "a";
    GFStringEditor::runSharedEditorWithString(&text, view.get(), {0, 0}, 200, 3);
    // Three lines of 16 points each.
    EXPECT_EQ(field->frame().size, (DySize{200, 48}));
    EXPECT_TRUE(field->wraps());
    EXPECT_EQ(text, "\t");

    EXPECT_THROW(GFStringEditor::runSharedEditorWithString(nullptr, view.get(), {0, 0}, 100, 1), KsException);
}

TEST_F(InPlace, APressInsideTheFieldGoesOnAndOneOutsideEndsEditing) {
    // The field covers (60, 60) to (180, 76). The press at (70, 65) falls inside and editing goes
    // on; the one at (5, 5) falls outside and ends it. "ab" replaces the selected "zz", and c is
    // added after it.
    queueKeys(u"ab");
    queueClick(KsLeftMouseDown, {70, 65});  // inside: the caret moves to the end
    queueClick(KsLeftMouseUp, {70, 65});
    queueKeys(u"c");
    queueClick(KsRightMouseDown, {5, 5});
    std::string text = "zz";
    GFStringEditor::runSharedEditorWithString(&text, view.get(), {10, 20}, 120, 1);
    EXPECT_EQ(text, "abc");
    // The press that ended the edit is used up as well, not left for the window below.
    EXPECT_EQ(KsApplication::shared()->queuedEventCount(), 0u);
}

TEST_F(InPlace, BooleansPopUpAMenuCheckedAtTheirValue) {
    auto* flag = input<VXBooleanPort>("inputFlag");
    flag->setBooleanValue(true);
    std::vector<std::pair<std::string, int>> shown;
    // Stands in for the user: it notes the menu's titles and check marks, then picks the second
    // item, False.
    KsMenu::setTracker([&](KsMenu* menu, KsEvent*, KsView* in) -> KsMenuItem* {
        EXPECT_EQ(in, view.get());
        shown.clear();
        for (const auto& item : menu->items()) shown.emplace_back(item->title(), item->state());
        return menu->itemAtIndex(1);
    });
    auto click = KsEvent::makeMouse(KsLeftMouseDown, {60, 50});
    VXPortEditValueWithEvent(flag, click.get(), view.get(), {10, 10});
    EXPECT_EQ(shown, (std::vector<std::pair<std::string, int>>{{"True", KsOnState}, {"False", KsOffState}}));
    EXPECT_FALSE(flag->booleanValue());
    // Picking the same item again changes nothing, but the menu is built anew and now has its
    // check at False.
    VXPortEditValueWithEvent(flag, click.get(), view.get(), {10, 10});
    EXPECT_EQ(shown[1].second, KsOnState);
}

TEST_F(InPlace, MenuIndicesCountOnlyTheEntriesThatAreNoSeparators) {
    auto* mode = input<VXIndexPort>("inputMode");
    mode->setMaxIndexValue(1);
    // Three items but two values: Off is 0, the separator has none, On is 1. This is why the
    // maximum is 1 and not 2.
    mode->userInfo().set("menu", KsValue(KsArray{KsValue("Off"), KsValue("-"), KsValue("On")}));
    mode->setIndexValue(1);
    std::vector<std::pair<std::string, int>> shown;
    size_t choose = 0;
    KsMenu::setTracker([&](KsMenu* menu, KsEvent*, KsView*) {
        shown.clear();
        for (const auto& item : menu->items())
            shown.emplace_back(item->isSeparatorItem() ? "-" : item->title(), item->state());
        return menu->itemAtIndex(choose);
    });
    VXPortEditValueWithEvent(mode, nullptr, view.get(), {0, 0});
    EXPECT_EQ(shown, (std::vector<std::pair<std::string, int>>{{"Off", 0}, {"-", 0}, {"On", 1}}));
    EXPECT_EQ(mode->indexValue(), 0u);
    // Item 2 of the menu is On, whose value is 1 because the separator before it is not counted.
    choose = 2;
    VXPortEditValueWithEvent(mode, nullptr, view.get(), {0, 0});
    EXPECT_EQ(mode->indexValue(), 1u);
}

TEST_F(InPlace, TypedFormulasSetNumbersIndicesAndStrings) {
    auto* number = input<VXNumberPort>("inputNumber");
    number->setDoubleValue(0.5);
    queueKeys(u"\x1B");  // unchanged text: the value as it was
    VXPortEditValueWithEvent(number, nullptr, view.get(), {0, 0});
    EXPECT_EQ(number->doubleValue(), 0.5);
    queueKeys(u"1/4\r");
    VXPortEditValueWithEvent(number, nullptr, view.get(), {0, 0});
    EXPECT_EQ(number->doubleValue(), 0.25);
    // Text that cannot be evaluated gives 0; it does not keep the 0.25 from before.
    queueKeys(u"nonsense(\r");
    VXPortEditValueWithEvent(number, nullptr, view.get(), {0, 0});
    EXPECT_EQ(number->doubleValue(), 0);

    auto* index = input<VXIndexPort>("inputIndex");
    // With a minimum of 2, typing 0 or -3 cannot go below it. 7.9 is typed last and gives 7, so
    // the fraction is dropped, not rounded.
    index->setMinIndexValue(2);
    for (const std::u16string& typed : {std::u16string(u"0\r"), std::u16string(u"-3\r"), std::u16string(u"7.9\r")}) {
        queueKeys(typed);
        VXPortEditValueWithEvent(index, nullptr, view.get(), {0, 0});
    }
    EXPECT_EQ(index->indexValue(), 7u);
    // Starting from 7, the 2 that follows shows that -3 is raised to the minimum and not ignored.
    queueKeys(u"-3\r");
    VXPortEditValueWithEvent(index, nullptr, view.get(), {0, 0});
    EXPECT_EQ(index->indexValue(), 2u);

    auto* text = input<VXStringPort>("inputText");
    text->setStringValue("before");
    queueKeys(u"after\r");
    VXPortEditValueWithEvent(text, nullptr, view.get(), {0, 0});
    EXPECT_EQ(text->stringValue(), "after");
    // A string gets a field of four lines, 4 * 16 = 64 high, where a number needs one.
    EXPECT_EQ(GFStringEditor::sharedEditorWindow()->editingView()->frame().size, (DySize{200, 64}));
}

// Closes the panel when the user picks a swatch, as its close button would.
class Closer : public KsResponder {
public:
    // Not owned; the test sets it before the panel can send its action.
    KsColorPanel* panel = nullptr;
    int picks = 0;
    bool performAction(const std::string&, KsObject*) override {
        ++picks;
        panel->close();
        return true;
    }
};

TEST_F(InPlace, TheColourPanelRunsModallyAndOnlyDoneKeepsTheColour) {
    auto* color = input<VXColorPort>("inputColor");
    color->setRGBA(1, 0, 0, 1);
    KsColorPanel* panel = KsColorPanel::sharedColorPanel();
    // Set to false beforehand so that the check after the run can tell whether the panel gets its
    // own setting back.
    panel->setShowsAlpha(false);
    auto post = [&](Ref<KsEvent> e) {
        e->setWindow(panel);
        KsApplication::shared()->postEvent(e.get());
    };
    // The panel grows by the Done button while it runs: the swatches keep their place from the top.
    DyPoint blue = panel->locationOfSwatch(8);
    // Points count from the bottom, so 36 points added below push the swatches up by 36: one at
    // height 50 is hit at 86.
    blue.y += 36;
    post(KsEvent::makeMouse(KsLeftMouseDown, blue));
    // Return presses the default button, Done, which ends the modal run and keeps the colour.
    post(KsEvent::makeKey(KsKeyDown, u"\r"));
    VXPortEditValueWithEvent(color, nullptr, view.get(), {0, 0});
    EXPECT_EQ(KsColorPanel::swatches()[8], (KsRGBA{0, 0, 1, 1}));
    EXPECT_EQ(color->redComponent(), 0);
    EXPECT_EQ(color->blueComponent(), 1);
    // What the run put on the shared panel is gone again: the alpha setting, the Done button and
    // its place as the default.
    EXPECT_FALSE(panel->showsAlpha());
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(panel->accessoryView(), nullptr);
    EXPECT_EQ(panel->defaultButton(), nullptr);

    // Closed instead: the colour stays.
    Closer closer;
    closer.panel = panel;
    panel->setTarget(&closer);
    panel->setAction("changeColor:");
    DyPoint white = panel->locationOfSwatch(0);
    white.y += 36;
    // No Return follows: the panel closing from within the action is what ends the run. White and
    // the kept blue both have blue at 1, so the green component, still 0, is what shows that white
    // was not taken.
    post(KsEvent::makeMouse(KsLeftMouseDown, white));
    VXPortEditValueWithEvent(color, nullptr, view.get(), {0, 0});
    EXPECT_EQ(closer.picks, 1);
    EXPECT_EQ(color->blueComponent(), 1);
    EXPECT_EQ(color->greenComponent(), 0);
    EXPECT_FALSE(panel->isVisible());
    // The closer lives on this test's stack and the panel outlives it, so the target must not
    // stay.
    panel->setTarget(nullptr);
}

TEST_F(InPlace, APublishedPortIsEditedThroughThePortItPublishes) {
    auto inner = GFNode::make<VXPatch>();
    auto middle = GFNode::make<VXPatch>();
    ASSERT_TRUE(middle->addSubpatch(inner.get()));
    ASSERT_TRUE(patch->addSubpatch(middle.get()));
    auto* flag = static_cast<VXBooleanPort*>(
        inner->createInputWithPortClass(VXBooleanPort::staticClass(), std::string("inputFlag"), std::nullopt));
    // Publishes the flag twice, one level at a time: the middle patch publishes the inner port,
    // and the outer patch publishes that one.
    auto* once = static_cast<VXPort*>(middle->createProxyPortWithOriginalPort(flag));
    auto* twice = static_cast<VXPort*>(patch->createProxyPortWithOriginalPort(once));
    ASSERT_TRUE(once && twice);
    KsObject* editedDuringTheEdit = nullptr;
    // Runs in the middle of the edit, the one moment at which the ".editedPort" entry can be seen.
    // It picks True.
    KsMenu::setTracker([&](KsMenu* menu, KsEvent*, KsView*) {
        const KsValue* edited = flag->_userInfo() ? flag->_userInfo()->find(".editedPort") : nullptr;
        editedDuringTheEdit = edited ? edited->getIfObject() : nullptr;
        return menu->itemAtIndex(0);
    });
    VXPortEditValueWithEvent(twice, nullptr, view.get(), {0, 0});
    EXPECT_TRUE(flag->booleanValue());
    // The outermost published port, the one clicked, is where editing happens.
    EXPECT_EQ(editedDuringTheEdit, twice);
    // The entry lasts no longer than the edit, and the port in between does not keep one either.
    EXPECT_FALSE(flag->_userInfo() && flag->_userInfo()->find(".editedPort"));
    EXPECT_FALSE(once->_userInfo() && once->_userInfo()->find(".editedPort"));
}

}  // namespace vx_port_value_editing_test
