// The programmable-patch source view on real patches (Mesa's GLSL compiler for compile statuses)
// with the test clock driving the write-back, and the OpenCL shared-source view.
#include <gtest/gtest.h>

#include "editor/VXProgrammablePatchView.h"
#include "editor/VXSourceCodeView.h"
#include "graph/GFNode.h"
#include "patches/programmable/VXGLSLShader.h"
#include "patches/programmable/VXImageKernel.h"
#include "patches/programmable/VXOpenCL.h"
#include "platform/Ks/core/KsClock.h"
#include "platform/Ks/core/KsUndoManager.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsMenu.h"
#include "platform/KsApp/KsScrollView.h"
#include "platform/KsApp/KsWindow.h"
#include "tests/support/GLTestSupport.h"

namespace vx_programmable_patch_view_test {

const char* const kFragment = "void main()\n{\n\tgl_FragColor = vec4(1.0);\n}\n";

class ProgrammableSourceView : public ::testing::Test {
protected:
    // The measurer and the application are in place before the views are made. The patch gets its
    // source before its undo manager, so this first edit is not recorded in `undo`.
    void SetUp() override {
        VX_ASSERT_GL_AVAILABLE();
        previous = TxSetTextMeasurer(&measurer);
        KsApplication::setShared(makeRef<KsApplication>("headless"));
        patch = GFNode::make<VXGLSLShader>();
        patch->setSource(kFragment, "fragmentShader");
        patch->setUndoManager(undo.get());
        view = VXProgrammablePatchView::make(DyRect{{0, 0}, {300, 200}});
        field = KsTextField::make(DyRect{});
        image = KsImageView::make(DyRect{});
        view->setStatusField(field.get());
        view->setStatusImage(image.get());
    }
    // gtest runs this even when SetUp stops at a fatal failure, hence the null check. Detaching
    // writes a pending edit back, so it comes while the patch still exists. The measurer is a
    // fixture member and has to be uninstalled before the fixture is destroyed.
    void TearDown() override {
        if (view) view->detach();
        view = nullptr;
        KsApplication::setShared(nullptr);
        TxSetTextMeasurer(previous);
    }
    // Runs the loop for `seconds` of the test clock.
    void wait(double seconds) {
        // The clock moves first, in one jump, and the loop then runs what has become due; the
        // other order would leave that for the next call.
        clock.advance(seconds);
        KsRunLoop::current().runUntilIdle();
    }
    void type(const std::u16string& text) {
        // Offsets into string() count UTF-8 bytes, so size() is the caret position after the last
        // character.
        view->setSelectedRange({view->string().size(), 0});
        view->insertText(text);
    }
    static KsRGBA colorAt(const VXSourceTextView* v, size_t byte) {
        TxTextAttributes a = v->attributedString().attributesAtIndex(byte);
        return KsRGBA{a.rgba[0], a.rgba[1], a.rgba[2], a.rgba[3]};
    }
    TxFixedAdvanceTextMeasurer measurer{0.6, 1.2};
    const TxTextMeasurer* previous = nullptr;
    KsTestClock clock;
    Ref<KsUndoManager> undo = makeRef<KsUndoManager>();
    Ref<VXGLSLShader> patch;
    Ref<VXProgrammablePatchView> view;
    Ref<KsTextField> field;
    Ref<KsImageView> image;
};

// The delay restarts with each keystroke: five characters half a second apart take 2.5 seconds,
// yet nothing is written. After the last one, 0.5 + 0.15 = 0.65 seconds is still short of 0.667,
// and another 0.05 makes 0.70, which is past it.
TEST_F(ProgrammableSourceView, QuickKeystrokesReachThePatchOnceTwoThirdsOfASecondAfterTheLast) {
    view->setProgrammablePatch(patch.get(), "fragmentShader");
    EXPECT_EQ(view->string(), kFragment);
    for (char16_t c : std::u16string(u"//abc")) {
        type(std::u16string(1, c));
        wait(0.5);
        EXPECT_EQ(patch->sourceOfType("fragmentShader"), kFragment) << "still typing";
    }
    wait(0.15);
    EXPECT_EQ(patch->sourceOfType("fragmentShader"), kFragment);
    wait(0.05);
    EXPECT_EQ(patch->sourceOfType("fragmentShader"), std::string(kFragment) + "//abc");
    EXPECT_FALSE(view->hasPendingWriteBack());

    // Rebinding writes a pending edit back at once; an unbound view schedules nothing.
    type(u"d");
    view->detach();
    EXPECT_EQ(patch->sourceOfType("fragmentShader"), std::string(kFragment) + "//abcd");
    type(u"e");
    EXPECT_FALSE(view->hasPendingWriteBack());
}

TEST_F(ProgrammableSourceView, ACompileErrorColoursItsLineAndShowsTheMessageAndIcon) {
    view->setProgrammablePatch(patch.get(), "fragmentShader");
    EXPECT_FALSE(image->image());
    view->setSource("void main()\n{\n\tgl_FragColor = missing;\n}\n");
    // The text was replaced without a keystroke, so the change is announced by hand to take the
    // path of a typed edit: delayed write-back, compile, result shown.
    view->textDidChange();
    wait(1);
    EXPECT_EQ(view->highlightColorOfLine(2), view->errorHighlightColor());
    EXPECT_FALSE(view->highlightColorOfLine(1));
    EXPECT_NE(field->stringValue().find("missing"), std::string::npos) << field->stringValue();
    KsImage* failure = image->image();
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->isValid());

    // A warning on a line: the other icon, the same background.
    view->_setCompileResult(KsDictionary{{"line", KsValue(int64_t(3))}, {"error", KsValue(false)}});
    ASSERT_TRUE(image->image());
    EXPECT_NE(image->image(), failure);
    EXPECT_EQ(view->highlightColorOfLine(2), view->errorHighlightColor());
    EXPECT_EQ(field->stringValue(), "");
    // Success clears all three.
    view->_setCompileResult(KsDictionary{});
    EXPECT_FALSE(image->image());
    EXPECT_FALSE(view->highlightColorOfLine(2));
}

TEST_F(ProgrammableSourceView, UndoGoesToThePatchAndTheTextFollows) {
    view->setProgrammablePatch(patch.get(), "fragmentShader");
    // Empties the stack after binding, so that the menu item's state below depends on the edits
    // made here alone.
    undo->removeAllActions();
    Ref<KsMenuItem> undoItem = makeRef<KsMenuItem>("Undo", "undo:");
    EXPECT_FALSE(view->validateMenuItem(undoItem.get()));
    type(u"// x");
    EXPECT_TRUE(view->validateMenuItem(undoItem.get())) << "the pending edit can be undone";
    wait(1);
    EXPECT_EQ(patch->sourceOfType("fragmentShader"), std::string(kFragment) + "// x");
    view->performAction("undo:", nullptr);
    EXPECT_EQ(patch->sourceOfType("fragmentShader"), kFragment);
    EXPECT_EQ(view->string(), kFragment);
    Ref<KsMenuItem> redoItem = makeRef<KsMenuItem>("Redo", "redo:");
    EXPECT_TRUE(view->validateMenuItem(redoItem.get()));
    view->performAction("redo:", nullptr);
    EXPECT_EQ(view->string(), std::string(kFragment) + "// x");

    // An edit made elsewhere reloads the view, and its compile status follows once it is compiled.
    patch->setSource("void main()\n{\n\tgl_FragColor = missing;\n}\n", "fragmentShader");
    // No time is added to the clock: a change that comes from the patch does not wait for the
    // typing delay.
    KsRunLoop::current().runUntilIdle();
    EXPECT_EQ(view->highlightColorOfLine(2), view->errorHighlightColor());
    patch->setSource("void main() {}\n", "fragmentShader");
    KsRunLoop::current().runUntilIdle();
    EXPECT_EQ(view->string(), "void main() {}\n");
    EXPECT_FALSE(view->highlightColorOfLine(2));
    EXPECT_FALSE(image->image());
}

// The table depends on the patch's class and the source type's name together. The kernel shows two
// types of one class that differ, the OpenCL patch a type name shared by two classes.
TEST_F(ProgrammableSourceView, KeywordTablesComeFromTheClassAttributesPerSourceType) {
    view->setProgrammablePatch(patch.get(), "fragmentShader");
    ASSERT_TRUE(view->keywordColors());
    EXPECT_TRUE(view->keywordColors()->count("gl_FragColor"));
    view->setProgrammablePatch(patch.get(), "vertexShader");
    ASSERT_TRUE(view->keywordColors());
    EXPECT_TRUE(view->keywordColors()->count("gl_FragColor")) << "one list serves every type";

    Ref<VXImageKernel> kernel = GFNode::make<VXImageKernel>();
    view->setProgrammablePatch(kernel.get(), "sourceCode");
    ASSERT_TRUE(view->keywordColors());
    EXPECT_TRUE(view->keywordColors()->count("samplerCoord"));
    EXPECT_FALSE(view->keywordColors()->count("Math"));
    view->setProgrammablePatch(kernel.get(), "main");
    ASSERT_TRUE(view->keywordColors());
    EXPECT_TRUE(view->keywordColors()->count("Math"));
    EXPECT_FALSE(view->keywordColors()->count("samplerCoord"));
    // "var x = " takes bytes 0 to 7, so offset 8 is the "M" of "Math".
    view->setSource("var x = Math.sin(1);");
    EXPECT_EQ(colorAt(view.get(), 8), view->keywordColors()->at("Math"));

    // Another class with a source type of the same name keeps its own words.
    view->setProgrammablePatch(kernel.get(), "sourceCode");
    Ref<VXOpenCL> cl = GFNode::make<VXOpenCL>();
    view->setProgrammablePatch(cl.get(), "sourceCode");
    ASSERT_TRUE(view->keywordColors());
    EXPECT_TRUE(view->keywordColors()->count("__global"));
    EXPECT_FALSE(view->keywordColors()->count("samplerCoord"));
    // kernel and cl are locals and go when the body ends, before TearDown runs, so the view is
    // unbound here while they are still alive.
    view->detach();
}

TEST_F(ProgrammableSourceView, TheSourceIsSearchedInAFindBarAsItIsTyped) {
    Ref<KsWindow> window = KsWindow::make(DyRect{{0, 0}, {320, 240}}, KsTitledWindowMask);
    auto scroll = KsScrollView::make(DyRect{{0, 0}, {320, 240}});
    window->contentView()->addSubview(scroll.get());
    scroll->setDocumentView(view.get());
    view->setProgrammablePatch(patch.get(), "fragmentShader");
    EXPECT_TRUE(view->usesFindBar());
    EXPECT_TRUE(view->isIncrementalSearchingEnabled());
    window->makeKeyAndOrderFront();
    window->makeFirstResponder(view.get());
    // Events go through the application rather than straight to the view, so Command-F has to find
    // its way to the view and the letters after it to the bar.
    auto key = [](const char16_t* chars, uint64_t flags = 0) {
        Ref<KsEvent> e = KsEvent::makeKey(KsKeyDown, chars);
        e->setModifierFlags(flags);
        KsApplication::shared()->sendEvent(e.get());
    };
    key(u"f", KsCommandKeyMask);
    ASSERT_TRUE(view->isFindBarVisible());
    for (const char16_t* c : {u"v", u"e", u"c"}) key(c);
    const std::string source = kFragment;
    // "vec4" starts at byte 30: 12 for the first line, 2 for the second, 16 up to the value.
    // "void" shares just the first letter and drops out at "ve", which leaves one match.
    EXPECT_EQ(view->selectedRange(), (KsTextRange{source.find("vec4"), 3}));
    EXPECT_EQ(view->findHighlightRanges().size(), 1u);
    // What is typed in the bar is no edit of the source.
    EXPECT_FALSE(view->hasPendingWriteBack());
    wait(1);
    EXPECT_EQ(patch->sourceOfType("fragmentShader"), kFragment);
    view->hideFindBar();
    EXPECT_EQ(scroll->frame(), (DyRect{{0, 0}, {320, 240}}));
    // The view belongs to the fixture and outlives this window, so it is taken out of the scroll
    // view before the window closes.
    scroll->setDocumentView(nullptr);
    window->close();
}

TEST(KeywordLists, MakeTablesWhereLaterEntriesWin) {
    KsArray list{
        KsValue(KsDictionary{{"color", KsValue("R=1 G=0 B=0 A=0.2")}, {"list", KsValue("if\telse\n  for")}}),
        KsValue(KsDictionary{{"color", KsValue("R=0 G=0 B=1 A=1")}, {"list", KsValue("for")}}),
        KsValue(KsDictionary{{"list", KsValue("plain")}}),
        KsValue(KsDictionary{{"color", KsValue("R=0 G=1 B=0 A=1")}}),
        KsValue("not a dictionary"),
    };
    std::optional<VXSourceKeywordTable> t = VXProgrammablePatchView::_keywordsAndColorsFromXML(KsValue(list));
    ASSERT_TRUE(t);
    // "for" is in the first two lists and ends up blue, from the second. The alpha of 0.2 is not
    // taken over: "if" comes out opaque. An entry without a colour gives black, one without a list
    // adds nothing, and a value that is not a dictionary is passed over.
    EXPECT_EQ(*t, (VXSourceKeywordTable{
                      {"if", {1, 0, 0, 1}}, {"else", {1, 0, 0, 1}}, {"for", {0, 0, 1, 1}}, {"plain", {0, 0, 0, 1}}}));
    // A value that is not an array gives no table at all, as opposed to an empty one.
    EXPECT_FALSE(VXProgrammablePatchView::_keywordsAndColorsFromXML(KsValue("if else")));
    EXPECT_EQ(VXProgrammablePatchView::_keywordsFromString(" a\t\tb\r\nc  "),
              (std::vector<std::string>{"a", "b", "c"}));
}

TEST(OpenCLSourceView, ShowsTheSharedSourceReadOnlyAndFollowsItsUpdates) {
    KsApplication::setShared(makeRef<KsApplication>("headless"));
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    VXOpenCL::setSourceForComposition("float twice(float x) { return 2.0f * x; }\n\n__kernel void k() {}\n",
                                      root.get());
    Ref<VXSourceCodeView> view = VXSourceCodeView::make(DyRect{{0, 0}, {300, 200}});
    EXPECT_TRUE(view->usesFindBar());
    EXPECT_TRUE(view->isIncrementalSearchingEnabled());
    ASSERT_TRUE(view->keywordColors());
    EXPECT_TRUE(view->keywordColors()->count("__kernel"));
    view->setRootPatch(root.get());
    EXPECT_EQ(view->string().rfind("float twice", 0), 0u);
    EXPECT_FALSE(view->isEditable());
    view->setSelectedRange({0, 0});
    view->insertText(u"lost");
    EXPECT_EQ(view->string().rfind("float twice", 0), 0u) << "typing does not change the shared text";

    auto list = KsPopUpButton::make(DyRect{});
    view->setFunctionList(list.get());
    EXPECT_EQ(view->lineOfSelectedFunction(), 0u) << "nothing selected";
    // The list is filled by hand with one title more than the source has functions, to get a
    // selection that the composition cannot answer.
    view->_setFunctionListValue({"twice", "k", "stale"});
    EXPECT_EQ(list->itemTitles(), (std::vector<std::string>{"twice", "k", "stale"}));
    list->selectItemAtIndex(1);
    EXPECT_EQ(view->lineOfSelectedFunction(), 2u) << "0-based, as the patch counts";
    list->selectItemAtIndex(2);
    EXPECT_EQ(view->lineOfSelectedFunction(), 0u) << "past the composition's list";

    VXOpenCL::setSourceForComposition("__kernel void other() {}\n", root.get());
    // The notification names no object, so the view has to go by its own root to find the new
    // source.
    KsNotificationCenter::defaultCenter().post(VXOpenCL::kSourceCodeDidUpdateNotification, nullptr);
    EXPECT_EQ(view->string(), "__kernel void other() {}\n");
    view->detach();
    VXOpenCL::releaseCompositions(root.get());
    KsApplication::setShared(nullptr);
}

}  // namespace vx_programmable_patch_view_test
