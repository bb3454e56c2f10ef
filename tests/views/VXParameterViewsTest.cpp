/*
 * Checks how the inputs of a patch are shown and edited, from the number formatter and single
 * controls up to whole views with a row for each shown input. Headless supplies a key window and
 * an empty patch; tests add ports with input() and then act as the user would, by clicks, drags,
 * typing or drops, and read the port back. Values travel both ways over bindings that
 * VXPortSetupParameterView makes and VXPortResetParameterView takes away. ParametersView puts rows
 * over such editors, and CompositionParameters adds a player whose patch publishes its inputs. The
 * shared application must exist before a window is made and stay until that window is closed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "graph/GFNode.h"
#include "patches/visual/VXSprite.h"
#include "platform/Dy/DyImageDestination.h"
#include "platform/Dy/DyImageSource.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/plist/KsArchiver.h"
#include "platform/Ks/plist/KsKeyedArchiver.h"
#include "platform/Ks/plist/KsKeyedUnarchiver.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsColorPanel.h"
#include "platform/KsApp/KsOpenPanel.h"
#include "platform/KsApp/KsWindow.h"
#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"
#include "tests/support/GoldenImage.h"
#include "tests/support/TestSupport.h"
#include "views/VXCompositionParameterView.h"
#include "views/VXNumericalFormatter.h"
#include "views/VXParameterControls.h"
#include "views/VXPatchController.h"
#include "views/VXPatchParametersView.h"
#include "views/VXPortParameterEditors.h"
#include "views/VXView.h"

namespace vx_parameter_views_test {
using vxtest::readFile;
using vxtest::TempDir;
using vxtest::writeFile;

// The window is made key and ordered front because the typing tests depend on its first responder
// receiving events. Controls made by a test become reachable by mouse only after they are added to
// its content view.
class Headless : public ::testing::Test {
protected:
    void SetUp() override {
        KsApplication::setShared(makeRef<KsApplication>("headless"));
        window = KsWindow::make(DyRect{{0, 0}, {300, 320}}, KsTitledWindowMask);
        window->makeKeyAndOrderFront();
        patch = GFNode::make<VXPatch>();
    }
    void TearDown() override {
        // The menu tracker is global and is set to a lambda by the index menu test. Clearing it
        // here keeps it out of the next test, even when an assertion ended that one early.
        KsMenu::setTracker(nullptr);
        window->close();
        window = nullptr;
        KsApplication::setShared(nullptr);
    }
    // Creates an input on the fixture's patch and returns it with its own type. The cast is
    // unchecked, and it holds because the patch is asked for a port of exactly the class P names.
    template <class P>
    P* input(const std::string& key, std::optional<KsDictionary> attributes = std::nullopt) {
        return static_cast<P*>(patch->createInputWithPortClass(P::staticClass(), key, attributes));
    }
    // Sends one key-down per character through the window, so the text lands in whatever has the
    // keyboard. A field must be made first responder beforehand; "\r" then commits the edit and
    // "\x1B" abandons it.
    void type(const std::u16string& text) {
        for (char16_t c : text) window->sendEvent(KsEvent::makeKey(KsKeyDown, std::u16string(1, c)).get());
    }
    Ref<KsWindow> window;
    Ref<VXPatch> patch;
};

// Covers both directions. Reading evaluates the text, clamps it to the limits and, for integers,
// cuts off the fraction; showing limits a number to four digits after the point.
TEST(VXNumericalFormatter, ReadsFormulasClampedAndTruncatedAndShowsFourDigits) {
    struct Case {
        bool floats;
        double min, max;
        const char* text;
        KsValue expected;
    };
    // NAN stands for "no limit" on its side. "20" is held to 10, text that is no formula and an
    // unknown name both count as 0 (so "x+2" is 2), and -7.9 becomes -7 because the fraction is
    // dropped toward zero, not rounded down.
    const Case cases[] = {
        {true, 0, 10, "2*3", KsValue(6.0)},
        {true, 0, 10, "20", KsValue(10.0)},
        {true, 0, 10, "-1", KsValue(0.0)},
        {true, 0, 10, "abc", KsValue(0.0)},
        {true, 0, 10, "", KsValue(0.0)},
        {true, NAN, NAN, "1/4", KsValue(0.25)},
        {true, NAN, NAN, "x+2", KsValue(2.0)},
        {false, NAN, NAN, "7.9", KsValue(int64_t(7), KsNumberType::SInt64)},
        {false, NAN, NAN, "-7.9", KsValue(int64_t(-7), KsNumberType::SInt64)},
        {false, 2, NAN, "-3", KsValue(int64_t(2), KsNumberType::SInt64)},
    };
    for (const Case& c : cases) {
        auto f = VXNumericalFormatter::make();
        f->setAllowsFloats(c.floats);
        f->setMinimum(c.min);
        f->setMaximum(c.max);
        KsValue v;
        // Even bad text is accepted as a value, so the call must return true and leave the error
        // string as it was.
        std::string error = "untouched";
        EXPECT_TRUE(f->getObjectValue(&v, c.text, &error)) << c.text;
        EXPECT_EQ(v, c.expected) << c.text;
        // Equal numbers could still differ in kind, so the real or integer type of the result is
        // checked apart from its value.
        EXPECT_EQ(v.isRealNumber(), c.floats) << c.text;
        EXPECT_EQ(error, "untouched");
        // Both output arguments are optional; a caller may ask only whether the text is accepted.
        EXPECT_TRUE(f->getObjectValue(nullptr, c.text, nullptr));
    }
    auto f = VXNumericalFormatter::make();
    EXPECT_EQ(f->stringForObjectValue(KsValue(1.0 / 3)), "0.3333");
    // A value that is not a number has no text, which is told apart from an empty string.
    EXPECT_EQ(f->stringForObjectValue(KsValue("text")), std::nullopt);
    f->setAllowsFloats(false);
    EXPECT_EQ(f->stringForObjectValue(KsValue(12)), "12");
    // Showing without floats cuts the fraction as reading does: 12.7 gives "12", not "13".
    EXPECT_EQ(f->stringForObjectValue(KsValue(12.7)), "12");
}

// The slider keeps two values: realValue counts turns without bound, and doubleValue is where the
// knob stands within one turn of the given scale.
TEST_F(Headless, CircularSlidersCountTurnsAcrossTheZeroMark) {
    auto knob = VXCircularSlider::make(DyRect{{0, 0}, {18, 20}}, 1);
    EXPECT_DOUBLE_EQ(knob->realValue(), 0);
    EXPECT_DOUBLE_EQ(knob->doubleValue(), 1);  // the knob of a new slider
    knob->setRealValue(0.95);
    // The knob is taken to have gone the shorter way. From 0.95 to 0.05 that is 0.1 forward across
    // the zero mark, giving 1.05, and from there to 0.9 it is 0.15 back, giving 0.9 again.
    knob->moveKnobTo(0.05);
    EXPECT_NEAR(knob->realValue(), 1.05, 1e-12);
    knob->moveKnobTo(0.9);
    EXPECT_NEAR(knob->realValue(), 0.9, 1e-12);

    auto eight = VXCircularSlider::make(DyRect{{0, 0}, {18, 20}}, 8);
    eight->setRealValue(-3);
    // With a scale of 8 a turn covers eight units, so -3 puts the knob at -3 + 8 = 5.
    EXPECT_DOUBLE_EQ(eight->doubleValue(), 5);

    // With Shift each 1/25 of a turn adds a whole turn: 0.25 to 0.375 gives 0.375 + 3.
    window->contentView()->addSubview(knob.get());
    knob->setRealValue(0.25);
    // The knob's centre is (9, 10); a point at the angle of 0.375 of a turn, clockwise from the top.
    double a = 0.375 * 2 * M_PI;
    // Clockwise from the top means sine for x and cosine for y. At 0.375 of a turn, 135 degrees,
    // the point is about (14.7, 4.3), to the lower right of the centre.
    DyPoint p{9 + 8 * std::sin(a), 10 + 8 * std::cos(a)};
    window->sendEvent(KsEvent::makeMouse(KsLeftMouseDown, p, KsShiftKeyMask).get());
    window->sendEvent(KsEvent::makeMouse(KsLeftMouseUp, p, KsShiftKeyMask).get());
    // The knob moved 0.125 of a turn, which is 3.125 steps of 1/25. Three of them are complete, so
    // three whole turns are added to the 0.375 where the knob now stands.
    EXPECT_NEAR(knob->realValue(), 3.375, 1e-9);

    // The scroll wheel moves by a hundredth of the delta.
    knob->setRealValue(0.99);
    auto wheel = KsEvent::make(KsScrollWheel);
    // A vertical delta of 2 moves the value by 0.02, from 0.99 to 1.01. The turn is carried into
    // realValue, while the knob's own value starts again at 0.01.
    wheel->setDeltas(0, 2);
    knob->scrollWheel(wheel.get());
    EXPECT_NEAR(knob->realValue(), 1.01, 1e-12);
    EXPECT_NEAR(knob->doubleValue(), 0.01, 1e-12);
}

// An index counts the selectable entries, a position counts menu lines with the separators. The
// transformer turns one into the other, and each case is checked in both directions.
TEST(VXIndexMenuValueTransformer, CountsTheSeparatorsBeforeAnEntry) {
    auto t = VXIndexMenuValueTransformer::transformerWithItems({"A", "-", "B", "-", "-", "C"});
    struct Case {
        int64_t index, position;
    };
    for (const Case& c : {Case{0, 0}, Case{1, 2}, Case{2, 5}, Case{3, 6}}) {
        EXPECT_EQ(t->transformedValue(KsValue(c.index)).integerValue(), c.position) << c.index;
        EXPECT_EQ(t->reverseTransformedValue(KsValue(c.position)).integerValue(), c.index) << c.position;
    }
    // The index -1, which menus use for no selection, passes through unshifted.
    EXPECT_EQ(t->transformedValue(KsValue(-1)).integerValue(), -1);
    // A maximum index of 3 needs four entries, so the missing ones are named by their number. In
    // the next line separators do not count: Linear and Smooth already cover 0 and 1, and nothing
    // is added.
    EXPECT_EQ(VXIndexMenuEntries({"A", "B"}, 3), (std::vector<std::string>{"A", "B", "(2)", "(3)"}));
    EXPECT_EQ(VXIndexMenuEntries({"Linear", "-", "Smooth"}, 1), (std::vector<std::string>{"Linear", "-", "Smooth"}));
    // A huge maximum must not produce billions of entries. The list stops at 1025, the indices 0
    // to 1024.
    EXPECT_EQ(VXIndexMenuEntries({}, 4294967295ull).size(), 1025u);
}

// Sets up one port per kind of range and checks which pair of controls it gets. Two usable limits
// give a slider with a text field; otherwise a text field comes with a circular slider.
TEST_F(Headless, NumberAndIndexEditorsPickTheirControlsFromTheRange) {
    auto* bounded = input<VXNumberPort>("inputBounded");
    bounded->setMinDoubleValue(0);
    bounded->setMaxDoubleValue(1);
    auto* open = input<VXNumberPort>("inputOpen");
    // The slider attributes narrow the range that is shown: the port itself allows 0 to 100, but
    // the slider ends at 10.
    auto* sliderRange =
        input<VXNumberPort>("inputFilter", KsDictionary{{"FmAttributeSliderMin", 0.0}, {"FmAttributeSliderMax", 10.0}});
    sliderRange->setMinDoubleValue(0);
    sliderRange->setMaxDoubleValue(100);
    auto* anyIndex = input<VXIndexPort>("inputAnyIndex");
    auto* zeroIndex = input<VXIndexPort>("inputZeroIndex");
    // A maximum of 0 leaves a slider nothing to move along, so this port gets the field and knob
    // of an unlimited index. The limit is not lost, however: the field's formatter still carries
    // it.
    zeroIndex->setMaxIndexValue(0);
    auto* rangeIndex = input<VXIndexPort>("inputRangeIndex");
    rangeIndex->setMaxIndexValue(5);

    struct Case {
        VXPort* port;
        const char* main;
        const char* aux;
        DyRect frame;
        double auxScale;
    };
    const Case cases[] = {
        {bounded, "KsSlider", "KsTextField", {{0, -4}, {100, 22}}, 0},
        {open, "KsTextField", "VXCircularSlider", {{0, -4}, {100, 22}}, 1},
        {sliderRange, "KsSlider", "KsTextField", {{0, -4}, {100, 22}}, 0},
        {anyIndex, "KsTextField", "VXCircularSlider", {{0, -4}, {100, 23}}, 8},
        {zeroIndex, "KsTextField", "VXCircularSlider", {{0, -4}, {100, 23}}, 8},
        {rangeIndex, "KsSlider", "KsTextField", {{0, -4}, {100, 23}}, 0},
    };
    for (const Case& c : cases) {
        // The key names the case in failure messages, and it is dereferenced without a check
        // because ports made through input() have one.
        std::string key = *c.port->key();
        Ref<KsView> editor = VXPortSetupParameterView(c.port);
        ASSERT_TRUE(editor) << key;
        EXPECT_EQ(editor->frame(), c.frame) << key;
        EXPECT_TRUE(editor->autoresizingMask() & KsViewWidthSizable) << key;
        // The controls are found by tag, not by position among the subviews, so the editor's inner
        // layout can change without breaking this test.
        auto* main = dynamic_cast<KsControl*>(VXParameterControlWithTag(editor.get(), kVXParameterMainControlTag));
        auto* aux = dynamic_cast<KsControl*>(VXParameterControlWithTag(editor.get(), kVXParameterAuxiliaryControlTag));
        ASSERT_TRUE(main && aux) << key;
        EXPECT_EQ(main->className(), c.main) << key;
        EXPECT_EQ(aux->className(), c.aux) << key;
        // The auxiliary control keeps its width and stays at the right edge while the editor,
        // which is width-sizable, grows on the left of it.
        EXPECT_EQ(aux->autoresizingMask(), uint32_t(KsViewMinXMargin)) << key;
        if (auto* knob = dynamic_cast<VXCircularSlider*>(aux)) {
            EXPECT_EQ(knob->scale(), c.auxScale) << key;
            // The field follows the port's value and the knob its unbounded realValue, so turning
            // past the zero mark does not throw the value back.
            EXPECT_TRUE(main->isBound("value") && knob->isBound("realValue")) << key;
            auto* f = dynamic_cast<VXNumericalFormatter*>(main->formatter());
            ASSERT_TRUE(f) << key;
            // With no maximum on the port the formatter's limit is NAN, the same sign for
            // "unlimited" that the formatter test uses.
            if (c.port == anyIndex) {
                EXPECT_TRUE(std::isnan(f->maximum()));
            }
            if (c.port == zeroIndex) {
                EXPECT_EQ(f->maximum(), 0);
            }
        } else {
            auto* slider = dynamic_cast<KsSlider*>(main);
            EXPECT_TRUE(slider->isBound("value") && aux->isBound("value")) << key;
            // The slider's end comes from the attribute for sliderRange, from the maximum index
            // for rangeIndex, and from the port's own maximum of 1 for bounded.
            double max = c.port == sliderRange ? 10 : c.port == rangeIndex ? 5 : 1;
            EXPECT_EQ(slider->maxValue(), max) << key;
        }
        VXPortResetParameterView(c.port, editor.get());
        // Resetting must leave no binding on either control. A remaining one would go on tying the
        // control to the port after the editor is given up.
        EXPECT_TRUE(main->boundBindings().empty() && aux->boundBindings().empty()) << key;
    }
}

// Follows values both ways for number, boolean, string and colour ports, then resets the editors
// and checks that the link is gone.
TEST_F(Headless, EditorsWriteThePortThroughTheirBindings) {
    auto* number = input<VXNumberPort>("inputNumber");
    number->setMinDoubleValue(0);
    number->setMaxDoubleValue(10);
    auto* flag = input<VXBooleanPort>("inputFlag");
    auto* text = input<VXStringPort>("inputText");
    auto* color = input<VXColorPort>("inputColor");

    Ref<KsView> numberEditor = VXPortSetupParameterView(number);
    auto* slider = static_cast<KsSlider*>(VXParameterControlWithTag(numberEditor.get(), kVXParameterMainControlTag));
    auto* field =
        static_cast<KsTextField*>(VXParameterControlWithTag(numberEditor.get(), kVXParameterAuxiliaryControlTag));
    // One change of the port reaches both controls, as slider and field are bound to the same
    // value.
    number->setDoubleValue(2.5);
    EXPECT_EQ(slider->doubleValue(), 2.5);
    EXPECT_EQ(field->stringValue(), "2.5");
    // Moving the slider writes the port, and the port's change then updates the field. The field
    // therefore reads "4" without any link between the two controls.
    slider->moveKnobTo(4);
    EXPECT_EQ(number->doubleValue(), 4);
    EXPECT_EQ(field->stringValue(), "4");

    Ref<KsView> box = VXPortSetupParameterView(flag);
    // For a boolean port the returned view is the check box itself, not a container, so no tag
    // lookup is needed.
    static_cast<KsButton*>(box.get())->performClick();
    EXPECT_TRUE(flag->booleanValue());
    EXPECT_EQ(box->frame().origin, (DyPoint{0, 0}));

    Ref<KsView> textField = VXPortSetupParameterView(text);
    EXPECT_EQ(textField->frame(), (DyRect{{0, 0}, {100, 19}}));
    text->setStringValue("hello");
    EXPECT_EQ(static_cast<KsTextField*>(textField.get())->stringValue(), "hello");

    Ref<KsView> well = VXPortSetupParameterView(color);
    EXPECT_EQ(well->frame(), (DyRect{{0, 0}, {50, 20}}));
    // An active colour well takes the colours chosen in the shared panel. The user's choice of (1,
    // 0.5, 0) thus goes through the well into the port.
    static_cast<KsColorWell*>(well.get())->activate(true);
    KsColorPanel::sharedColorPanel()->setColorByUser({1, 0.5, 0, 1});
    EXPECT_EQ(color->greenComponent(), 0.5);
    // The colour panel is shared by the whole application, so the well is detached from it and the
    // panel put away before the editors are reset.
    static_cast<KsColorWell*>(well.get())->deactivate();
    KsColorPanel::sharedColorPanel()->orderOut();

    for (auto& [port, editor] : std::vector<std::pair<VXPort*, KsView*>>{
             {number, numberEditor.get()}, {flag, box.get()}, {text, textField.get()}, {color, well.get()}})
        VXPortResetParameterView(port, editor);
    number->setDoubleValue(1);
    // The port is now 1 while the slider still shows the 4 it had before the reset.
    EXPECT_EQ(slider->doubleValue(), 4);
}

TEST_F(Headless, IndexMenusShowSeparatorsAndMapPositionsToIndices) {
    auto* mode = input<VXIndexPort>("inputMode");
    mode->setMaxIndexValue(1);
    // The menu is stored in the port's user info before the editor is made, since the editor
    // chooses a pop-up button over a slider or field by finding it there.
    mode->userInfo().set("menu", KsValue(KsArray{KsValue("Linear"), KsValue("-"), KsValue("Smooth")}));
    Ref<KsView> editor = VXPortSetupParameterView(mode);
    EXPECT_EQ(editor->frame(), (DyRect{{0, -4}, {100, 23}}));
    auto* popup = dynamic_cast<KsPopUpButton*>(VXParameterControlWithTag(editor.get(), kVXParameterMainControlTag));
    ASSERT_TRUE(popup);
    // The pop-up button reaches 2 units past the editor on each side, 104 wide in an editor of
    // 100, and it comes without an auxiliary control.
    EXPECT_EQ(popup->frame(), (DyRect{{-2, -2}, {104, 22}}));
    EXPECT_EQ(VXParameterControlWithTag(editor.get(), kVXParameterAuxiliaryControlTag), nullptr);
    ASSERT_EQ(popup->numberOfItems(), 3u);
    EXPECT_TRUE(popup->itemAtIndex(1)->isSeparatorItem());
    window->contentView()->addSubview(editor.get());
    // Stands in for the user's choice from the open menu: it returns the item at position 2,
    // "Smooth". The mouse-down that follows opens the menu and gets this answer at once.
    KsMenu::setTracker([](KsMenu* menu, KsEvent*, KsView*) { return menu->itemAtIndex(2); });
    window->sendEvent(KsEvent::makeMouse(KsLeftMouseDown, {20, 5}).get());
    // Position 2 becomes index 1, as the separator before it does not count. Setting the port to 1
    // later takes the opposite way and selects position 2.
    EXPECT_EQ(mode->indexValue(), 1u);
    mode->setIndexValue(0);
    EXPECT_EQ(popup->indexOfSelectedItem(), 0);
    mode->setIndexValue(1);
    EXPECT_EQ(popup->indexOfSelectedItem(), 2);
    VXPortResetParameterView(mode, editor.get());
    EXPECT_FALSE(popup->isBound("selectedIndex"));

    // Without separators, positions are indices; past the items the entries are numbered.
    auto* plain = input<VXIndexPort>("inputPlain");
    plain->setMaxIndexValue(3);
    plain->userInfo().set("menu", KsValue(KsArray{KsValue("A"), KsValue("B")}));
    Ref<KsView> plainEditor = VXPortSetupParameterView(plain);
    auto* plainPopup =
        static_cast<KsPopUpButton*>(VXParameterControlWithTag(plainEditor.get(), kVXParameterMainControlTag));
    EXPECT_EQ(plainPopup->itemTitles(), (std::vector<std::string>{"A", "B", "(2)", "(3)"}));
    // With no separator in the menu, positions and indices agree, so the binding carries no
    // transformer at all.
    EXPECT_EQ(plainPopup->optionsForBinding("selectedIndex")->valueTransformer, nullptr);
    // Index 3 is past the two named items and selects the numbered entry that was added for it.
    plain->setIndexValue(3);
    EXPECT_EQ(plainPopup->titleOfSelectedItem(), "(3)");
    VXPortResetParameterView(plain, plainEditor.get());

    // Ports without an editor.
    auto* structure =
        patch->createInputWithPortClass(KsClass::named("VXStructurePort"), std::string("inputS"), std::nullopt);
    ASSERT_TRUE(structure);
    // A structure port has no editor, and asking for one answers null. Resetting it is an error
    // even with an existing view, since that view cannot have come from this port.
    EXPECT_EQ(VXPortSetupParameterView(static_cast<VXPort*>(structure)), nullptr);
    EXPECT_THROW(VXPortResetParameterView(static_cast<VXPort*>(structure), editor.get()), KsException);
}

}  // namespace vx_parameter_views_test

namespace vx_parameter_views_test {

// Adds the view with its rows and counts its update notifications. The tests use the count to tell
// a rebuild from a layout that merely moved things.
class ParametersView : public Headless {
protected:
    void SetUp() override {
        Headless::SetUp();
        // A null sender means updates from any parameters view are counted, so a test should keep
        // a single one alive while it compares counts.
        KsNotificationCenter::defaultCenter().addObserver(this, std::string(VXPatchParametersViewDidUpdateNotification),
                                                          nullptr, [this](const KsNotification&) { ++updates; });
    }
    void TearDown() override {
        // The observer goes first, because dropping the view and closing the window could still
        // post updates. The view goes next, before the base fixture closes the window that holds
        // it.
        KsNotificationCenter::defaultCenter().removeObserver(this);
        view = nullptr;
        Headless::TearDown();
    }
    // Setting the patch is what builds the rows, so a test that wants one single update adds its
    // inputs before calling this.
    VXPatchParametersView* show(double width) {
        view = VXPatchParametersView::make(DyRect{{0, 0}, {width, 300}});
        window->contentView()->addSubview(view.get());
        view->setPatch(patch.get());
        return view.get();
    }
    Ref<VXPatchParametersView> view;
    int updates = 0;
};

// Follows the layout arithmetic: 10 units of margin, 5 between rows, and a label column of width *
// 0.4 with an upper limit of 150, which a width of 500 would otherwise exceed with 200.
TEST_F(ParametersView, RowsStackFromTheTopWithALabelColumnOfFourTenthsOfTheWidth) {
    input<VXNumberPort>("inputAmount")->userInfo().set("name", KsValue("Amount"));
    input<VXColorPort>("inputTint");
    show(100);
    ASSERT_EQ(view->visibleInputs(), 2u);
    EXPECT_EQ(VXPatchParametersView::labelWidthForWidth(100), 40);
    EXPECT_EQ(VXPatchParametersView::labelWidthForWidth(500), 150);
    EXPECT_EQ(view->labelAtRow(0)->frame(), (DyRect{{10, 10}, {30, 14}}));
    EXPECT_EQ(view->labelAtRow(0)->stringValue(), "Amount");
    EXPECT_EQ(view->labelAtRow(1)->stringValue(), "inputTint");
    EXPECT_EQ(view->labelAtRow(0)->alignment(), KsTextAlignment::Right);
    EXPECT_FALSE(view->labelAtRow(0)->isEditable());
    // The editor starts 8 units right of the 40-unit column. Its y of 4 is the row's 10, less 2,
    // plus the number editor's own offset of -4; the colour well has no such offset and so sits at
    // 37 - 2 = 35.
    EXPECT_EQ(view->editorAtRow(0)->frame(), (DyRect{{48, 4}, {30, 22}}));
    // Rows of heights 22 and 20: the second at 37, the preferred height 72.
    EXPECT_EQ(view->labelAtRow(1)->frame().origin, (DyPoint{10, 37}));
    EXPECT_EQ(view->editorAtRow(1)->frame(), (DyRect{{48, 35}, {50, 20}}));
    // The height adds up as 10 + (22 + 5) + (20 + 5) + 10 = 72.
    EXPECT_EQ(view->bestSize(), (DySize{100, 72}));
    EXPECT_EQ(view->subviews().size(), 4u);
    // Building both rows posted one update, not one per row.
    EXPECT_EQ(updates, 1);

    // Wider: the label column stops at 150 and the editors move with it.
    view->setFrameSize(DySize{500, 300});
    // The label starts at 10 inside its 150-unit column, which leaves it 140. The number editor
    // runs from 158 to 478 and keeps the same 22 units free at the right that it had in the narrow
    // view.
    EXPECT_EQ(view->labelAtRow(0)->frame().size.width, 140);
    EXPECT_EQ(view->editorAtRow(0)->frame(), (DyRect{{158, 4}, {320, 22}}));
    EXPECT_EQ(view->editorAtRow(1)->frame().origin, (DyPoint{158, 35}));

    // Autoresizing takes the preferred size, keeping the top edge of an unflipped superview.
    view->setFrame(DyRect{{0, 0}, {100, 300}});
    view->setAutoresize(true);
    // The superview counts y from the bottom, so keeping the top edge at 300 while shrinking to 72
    // moves the origin to 300 - 72 = 228.
    EXPECT_EQ(view->frame(), (DyRect{{0, 228}, {100, 72}}));

    // The keyboard loop runs through the controls and closes.
    auto* field = static_cast<KsControl*>(VXParameterControlWithTag(view->editorAtRow(0), kVXParameterMainControlTag));
    auto* knob = VXParameterControlWithTag(view->editorAtRow(0), kVXParameterAuxiliaryControlTag);
    // Tab goes from the field to its knob, then to the colour well of the next row, and from the
    // last control back to the first.
    EXPECT_EQ(field->nextKeyView(), knob);
    EXPECT_EQ(static_cast<KsControl*>(knob)->nextKeyView(), view->editorAtRow(1));
    EXPECT_EQ(static_cast<KsControl*>(view->editorAtRow(1))->nextKeyView(), field);
}

TEST_F(ParametersView, TheMaskChoosesTheRowsAndAnEmptyViewStillPostsItsUpdate) {
    input<VXNumberPort>("inputAmount");
    auto* system = input<VXBooleanPort>("inputSystem");
    // The system flag alone sets this input apart; the mask kVXInputsShowAllButSystem looks for
    // it.
    system->_setFlags(kVXPortFlagSystem);
    patch->createInputWithPortClass(KsClass::named("VXStructurePort"), std::string("inputList"), std::nullopt);
    show(200);
    // The structure input has no editor, so no row.
    EXPECT_EQ(view->visibleInputs(), 2u);
    EXPECT_EQ(view->inputsVisibilityMask(), uint64_t(kVXInputsShowAll));
    view->setInputsVisibilityMask(kVXInputsShowAllButSystem);
    EXPECT_EQ(view->visibleInputs(), 1u);
    EXPECT_FALSE(view->hasRowForKey("inputSystem"));
    // Remembers the count because showing the patch and changing the mask have already posted
    // updates. The check afterwards is for exactly one more, though no row is left.
    int before = updates;
    view->setInputsVisibilityMask(0);
    EXPECT_EQ(view->visibleInputs(), 0u);
    EXPECT_TRUE(view->subviews().empty());
    // With no rows the two 10-unit margins remain, so the preferred height is 20, and the width is
    // the view's own 200.
    EXPECT_EQ(view->bestSize(), (DySize{200, 20}));
    EXPECT_EQ(updates, before + 1);

    auto other = GFNode::make<VXPatch>();
    auto* foreign = static_cast<VXPort*>(
        other->createInputWithPortClass(VXNumberPort::staticClass(), std::string("inputX"), std::nullopt));
    try {
        // The question makes sense only for a port of the view's own patch. Any other port raises
        // an exception whose text names the broken condition.
        view->isInputPortVisible(foreign);
        ADD_FAILURE() << "a port of another patch was tested";
    } catch (const KsException& e) {
        EXPECT_EQ(e.reason(), "Argument \"port\" does not verify \"_patch && ([port node] == _patch)\"");
    }
    // Only the "patch" binding has a value class; a name the view does not know answers with an
    // empty string.
    EXPECT_EQ(view->valueClassForBinding("patch"), "VXPatch");
    EXPECT_EQ(view->valueClassForBinding("value"), "");
}

// An input fed from elsewhere cannot be edited, because a typed value would not be the one in
// force. Linking, unlinking and publishing must each show in the editor without the test asking
// for a refresh.
TEST_F(ParametersView, ALinkOrAPublishedPortUpstreamDisablesTheEditor) {
    auto root = GFNode::make<VXPatch>();
    auto source = GFNode::make<VXPatch>();
    ASSERT_TRUE(root->addSubpatch(source.get()));
    // A connection joins ports of patches within the same parent, so source and the fixture's
    // patch both go into root.
    ASSERT_TRUE(root->addSubpatch(patch.get()));
    auto* out =
        source->createOutputWithPortClass(VXNumberPort::staticClass(), std::string("outputValue"), std::nullopt);
    auto* in = input<VXNumberPort>("inputAmount");
    show(200);
    auto isEnabled = [&] {
        auto* field =
            static_cast<KsControl*>(VXParameterControlWithTag(view->editorAtRow(0), kVXParameterMainControlTag));
        auto* knob =
            static_cast<KsControl*>(VXParameterControlWithTag(view->editorAtRow(0), kVXParameterAuxiliaryControlTag));
        // Both controls of a row must switch together, or the knob could still change a value that
        // the field shows as locked.
        EXPECT_EQ(field->isEnabled(), knob->isEnabled());
        return field->isEnabled();
    };
    EXPECT_TRUE(isEnabled());
    GFConnection* link = root->createConnectionFromPort(out, in);
    ASSERT_TRUE(link);
    EXPECT_FALSE(isEnabled());
    root->deleteConnection(link);
    EXPECT_TRUE(isEnabled());
    // Publishing the input on the parent has the same effect as a link: the value now comes from
    // the published port.
    ASSERT_TRUE(root->createProxyPortWithOriginalPort(in));
    EXPECT_FALSE(isEnabled());
}

TEST_F(ParametersView, LabelsFollowRenamesAndTypedNumbersReachThePort) {
    auto* amount = input<VXNumberPort>("inputAmount");
    amount->setDoubleValue(0.5);
    show(200);
    amount->userInfo().set("name", KsValue("Gain"));
    // The new name goes straight into the user info dictionary; stateUpdated() is what tells the
    // view to read it again.
    amount->stateUpdated();
    EXPECT_EQ(view->labelAtRow(0)->stringValue(), "Gain");

    auto* field =
        static_cast<KsTextField*>(VXParameterControlWithTag(view->editorAtRow(0), kVXParameterMainControlTag));
    EXPECT_EQ(field->stringValue(), "0.5");
    // Typing goes to the first responder, so the field must take the keyboard before type() is
    // called.
    ASSERT_TRUE(window->makeFirstResponder(field));
    type(u"1/4\r");
    // Return commits the text, the formatter evaluates 1/4, and the field then shows the port's
    // number instead of the formula.
    EXPECT_EQ(amount->doubleValue(), 0.25);
    EXPECT_EQ(field->stringValue(), "0.25");

    // A port that goes away loses its row at the rebuild that follows.
    patch->deleteInputPortForKey("inputAmount");
    EXPECT_EQ(view->visibleInputs(), 0u);
}

// The row for a published input works on the port behind it: portAtRow() answers the inner port,
// while the menu comes from the published one.
TEST_F(ParametersView, APublishedInputEditsThePortItPublishesWithThePublishedMenu) {
    auto inner = GFNode::make<VXPatch>();
    ASSERT_TRUE(patch->addSubpatch(inner.get()));
    auto* mode = static_cast<VXIndexPort*>(
        inner->createInputWithPortClass(VXIndexPort::staticClass(), std::string("inputMode"), std::nullopt));
    mode->setMaxIndexValue(1);
    mode->userInfo().set("name", KsValue("Inner"));
    auto* published = static_cast<VXPort*>(patch->createProxyPortWithOriginalPort(mode));
    ASSERT_TRUE(published);
    published->userInfo().set("menu", KsValue(KsArray{KsValue("Off"), KsValue("On")}));
    // A copy, taken before the view exists, to show later that the published menu is used without
    // being written into the inner port's own user info.
    KsDictionary before = mode->userInfo();
    show(200);
    ASSERT_EQ(view->visibleInputs(), 1u);
    EXPECT_EQ(view->portAtRow(0), mode);
    auto* popup =
        dynamic_cast<KsPopUpButton*>(VXParameterControlWithTag(view->editorAtRow(0), kVXParameterMainControlTag));
    ASSERT_TRUE(popup);
    EXPECT_EQ(popup->itemTitles(), (std::vector<std::string>{"Off", "On"}));
    EXPECT_EQ(mode->userInfo(), before);
    // Setting the inner port moves the pop-up, which confirms that the editor is bound to it and
    // not to the published port.
    mode->setIndexValue(1);
    EXPECT_EQ(popup->titleOfSelectedItem(), "On");
}

using vxtest::expectMatchesGolden;

// Puts one input of each common kind, with and without limits or a menu, into one picture, so a
// change in any editor's drawing or in the row layout shows against the stored image.
TEST_F(ParametersView, TenInputsDrawAsTheGoldenImage) {
    window->setContentSize(DySize{300, 320});
    auto* a = input<VXNumberPort>("inputLevel");
    a->setMinDoubleValue(0);
    a->setMaxDoubleValue(1);
    a->setDoubleValue(0.25);
    input<VXNumberPort>("inputOffset")->setDoubleValue(-3.5);
    input<VXBooleanPort>("inputEnabled")->setBooleanValue(true);
    input<VXBooleanPort>("inputInvert");
    auto* mode = input<VXIndexPort>("inputMode");
    mode->setMaxIndexValue(2);
    mode->userInfo().set("menu", KsValue(KsArray{KsValue("Linear"), KsValue("-"), KsValue("Smooth"), KsValue("Step")}));
    // Index 1 is "Smooth", because the separator in the menu is not counted.
    mode->setIndexValue(1);
    input<VXIndexPort>("inputCount")->setIndexValue(12);
    auto* steps = input<VXIndexPort>("inputSteps");
    steps->setMaxIndexValue(10);
    steps->setIndexValue(5);
    input<VXStringPort>("inputTitle")->setStringValue("Hello");
    input<VXColorPort>("inputTint")->setRGBA(1, 0.5, 0, 1);
    input<VXColorPort>("inputBackground")->setRGBA(0, 0, 0.5, 1);
    view = VXPatchParametersView::make(DyRect{{0, 0}, {300, 320}});
    window->contentView()->addSubview(view.get());
    view->setPatch(patch.get());
    EXPECT_EQ(view->visibleInputs(), 10u);
    // The window must be drawn before its backing image is read.
    window->display();
    Ref<DyImage> image = window->backingImage();
    ASSERT_TRUE(image);
    expectMatchesGolden(image.get(), "parameters-view-ten-inputs");
}

}  // namespace vx_parameter_views_test

namespace vx_parameter_views_test {

// Writes a 3 x 2 PNG made by our own image layer.
std::string writePNG(const TempDir& dir, const std::string& name) {
    std::string path = dir.str() + "/" + name;
    // Three pixels of 4 bytes make rows of 12 bytes. The odd size of 3 x 2 lets a test recognise
    // the image by its size alone.
    Ref<DyContext> c = DyBitmapContextCreate(nullptr, 3, 2, 8, 12, DyColorSpaceCreateDeviceRGB().get(),
                                             kDyImageAlphaPremultipliedLast);
    DyContextSetRGBFillColor(c.get(), 1, 0, 0, 1);
    DyContextFillRect(c.get(), DyRectMake(0, 0, 3, 2));
    Ref<DyImage> image = DyBitmapContextCreateImage(c.get());
    Ref<DyImageDestination> d = DyImageDestinationCreateWithPath(path, kDyImageTypePNG, 1);
    DyImageDestinationAddImage(d.get(), image.get());
    // The file is complete only after the destination is finalized, so this must succeed before
    // the path is of any use.
    EXPECT_TRUE(DyImageDestinationFinalize(d.get()));
    return path;
}

// Serves as a control's target and counts the actions sent to it. Answering true reports the
// action as handled.
class ActionCounter : public KsResponder {
public:
    int actions = 0;
    bool performAction(const std::string&, KsObject*) override {
        ++actions;
        return true;
    }
};

TEST_F(Headless, TheImageWellTakesImageFilesFromDropsButNeverFetchesOtherURLs) {
    TempDir dir;
    std::string png = writePNG(dir, "red.png");
    std::string text = dir.str() + "/notes.txt";
    writeFile(text, "not an image");
    // The name ends in .png but the contents are text. This separates the check made when a drag
    // enters, which goes by name, from the one made when the file is loaded.
    std::string disguised = dir.str() + "/fake.png";
    writeFile(disguised, "not an image either");

    auto well = VXImageView::make(DyRect{{10, 10}, {70, 70}});
    well->setEditable(true);
    ActionCounter target;
    well->setTarget(&target);
    well->setAction("imageChanged:");
    KsPasteboard* drag = KsPasteboard::pasteboardWithName("VXParameterViewsTestDrag");
    // Each call declares a new type on the same pasteboard and so replaces what the last one put
    // there. File names are stored as a list and the other types as one string.
    auto dragWith = [&](const std::string& type, const std::string& value) {
        drag->declareTypes({type}, nullptr);
        if (type == KsFilenamesPboardType)
            drag->setFileNames({value});
        else
            drag->setString(value, type);
        return makeRef<KsDraggingInfo>(drag, KsDragOperationCopy);
    };
    struct Case {
        std::string type, value;
        uint64_t entered;
    };
    // Accepted are an image file by name and the same file as a file URL. A text file is refused,
    // as are web addresses, so a drag cannot start a download, and so is a path that arrives only
    // as plain text.
    const Case cases[] = {
        {KsFilenamesPboardType, png, KsDragOperationCopy},
        {KsPasteboardTypeURL, "file://" + png, KsDragOperationCopy},
        {KsFilenamesPboardType, text, KsDragOperationNone},
        {KsPasteboardTypeURL, "http://127.0.0.1:9/red.png", KsDragOperationNone},
        {KsPasteboardTypeURL, "https://example.invalid/red.png", KsDragOperationNone},
        {KsPasteboardTypeString, png, KsDragOperationNone},
    };
    for (const Case& c : cases) EXPECT_EQ(well->draggingEntered(dragWith(c.type, c.value).get()), c.entered) << c.value;

    auto info = dragWith(KsFilenamesPboardType, png);
    ASSERT_TRUE(well->performDragOperation(info.get()));
    // Concluding the drop is the step that loads the file and sends the action; further down the
    // test calls it alone to the same end.
    well->concludeDragOperation(info.get());
    auto* image = dynamic_cast<VXDataImage*>(well->image());
    ASSERT_TRUE(image);
    std::string bytes = readFile(png);
    // The image holds the file's own bytes. Encoding it anew could give the same picture but not
    // the same data.
    EXPECT_EQ(std::string(image->imageData().begin(), image->imageData().end()), bytes);
    EXPECT_EQ(image->size(), (DySize{3, 2}));
    EXPECT_EQ(target.actions, 1);

    // A file named like an image that is none: a beep, and the image stays.
    uint64_t beeps = KsApplication::shared()->beepCount();
    well->concludeDragOperation(dragWith(KsFilenamesPboardType, disguised).get());
    EXPECT_EQ(KsApplication::shared()->beepCount(), beeps + 1);
    // The pointer is compared, not the contents, so the well must have kept the very image it had.
    // The action count stays at 1 as well.
    EXPECT_EQ(well->image(), image);
    EXPECT_EQ(target.actions, 1);

    // Option-double-click clears and sends the action; a double click asks the open panel.
    window->contentView()->addSubview(well.get());
    // The point (40, 40) lies inside the well, which covers 10 to 80 on both axes, and the last
    // argument is the click count of 2.
    window->sendEvent(KsEvent::makeMouse(KsLeftMouseDown, {40, 40}, KsAlternateKeyMask, 2).get());
    EXPECT_EQ(well->image(), nullptr);
    EXPECT_EQ(target.actions, 2);
    std::vector<std::string> offered;
    // Answers in place of the open panel's dialog: it notes the offered file types and returns the
    // PNG as if the user had picked it.
    KsOpenPanel::setChooser([&](KsOpenPanel* panel) {
        offered = panel->allowedFileTypes();
        return std::optional<std::vector<std::string>>({png});
    });
    window->sendEvent(KsEvent::makeMouse(KsLeftMouseDown, {40, 40}, 0, 2).get());
    // The chooser is global and captures locals of this test by reference, so it is taken out
    // right after use.
    KsOpenPanel::setChooser(nullptr);
    EXPECT_NE(std::find(offered.begin(), offered.end(), "png"), offered.end());
    ASSERT_TRUE(dynamic_cast<VXDataImage*>(well->image()));
    EXPECT_EQ(target.actions, 3);
    // Empty data and a file that is no image both give null instead of an image without contents.
    EXPECT_EQ(VXDataImage::makeWithData(KsBytes{}), nullptr);
    EXPECT_EQ(VXDataImage::makeWithFile(text), nullptr);
}

}  // namespace vx_parameter_views_test

namespace vx_parameter_views_test {

// Hides the keys it is told to and records the changes it hears of.
class RecordingDelegate : public VXCompositionParameterViewDelegate {
public:
    // The lists work in two directions: the test fills hidden before the rows are built, and the
    // delegate appends to changed and asked as it is called.
    std::vector<std::string> hidden;
    std::vector<std::string> changed;
    std::vector<std::string> asked;
    // When set, the change callback writes 99 to this patch's "inputA" from inside the call. It
    // must be a patch that has such a port, as the lookup is not checked.
    VXPatch* setsFromInside = nullptr;
    bool compositionParameterViewShouldDisplayParameter(VXCompositionParameterView*, const std::string& key,
                                                        const KsDictionary*) override {
        asked.push_back(key);
        // A key that is not in hidden is displayed, so an empty list shows every input the view
        // asks about.
        return std::find(hidden.begin(), hidden.end(), key) == hidden.end();
    }
    void compositionParameterViewDidChangeParameter(VXCompositionParameterView*, const std::string& key) override {
        changed.push_back(key);
        // A change made while being told of one is not told again.
        if (setsFromInside) static_cast<VXPort*>(setsFromInside->portForKey("inputA"))->setValue(KsValue(99.0));
    }
};

// Builds the kind of patch a composition has: a root whose inputs are published from a patch
// inside it, so that the rows edit inner ports while the delegate hears the root's keys.
class CompositionParameters : public Headless {
protected:
    // A root patch with two published number inputs and its own system input.
    Ref<VXPatch> makeRoot(const std::vector<std::string>& keys) {
        auto root = GFNode::make<VXPatch>();
        auto inner = GFNode::make<VXPatch>();
        EXPECT_TRUE(root->addSubpatch(inner.get()));
        // Each inner port is published under its own key, so the same name finds the published
        // port on the root and the real one inside.
        for (const std::string& key : keys) {
            GFPort* port = inner->createInputWithPortClass(VXNumberPort::staticClass(), key, std::nullopt);
            EXPECT_TRUE(root->createProxyPortWithOriginalPort(port, key));
        }
        auto* system =
            root->createInputWithPortClass(VXBooleanPort::staticClass(), std::string("_enable"), std::nullopt);
        // The flag is set on the new port directly; it is what keeps "_enable" out of the rows and
        // away from the delegate.
        static_cast<VXPort*>(system)->_setFlags(kVXPortFlagSystem);
        return root;
    }
};

// Goes through the life of the view: no renderer, a renderer with a delegate that hides a row,
// changes of value, a new patch in the same player, and finally no renderer again.
TEST_F(CompositionParameters, RowsFollowThePlaybackViewAndTheDelegate) {
    Ref<VXPatch> first = makeRoot({"inputA", "inputB"});
    auto player = VXView::make(DyRect{{0, 0}, {64, 48}});
    player->setPatch(first.get());
    auto params = VXCompositionParameterView::make(DyRect{{0, 0}, {260, 200}});
    window->contentView()->addSubview(params.get());
    EXPECT_FALSE(params->hasParameters());
    EXPECT_EQ(params->scrollView()->backgroundColor(), (KsRGBA{0.9, 0.9, 0.9, 1}));
    EXPECT_EQ(params->parametersView()->inputsVisibilityMask(), uint64_t(kVXInputsShowAllButSystem));

    RecordingDelegate delegate;
    // The hidden keys must be in place before the renderer is set, because that call builds the
    // rows and asks the delegate about each candidate.
    delegate.hidden = {"inputB"};
    params->setDelegate(&delegate);
    params->setCompositionRenderer(player.get());
    EXPECT_TRUE(params->hasParameters());
    EXPECT_EQ(params->parametersView()->visibleInputs(), 1u);
    EXPECT_TRUE(params->parametersView()->hasRowForKey("inputA"));
    EXPECT_EQ(delegate.asked, (std::vector<std::string>{"inputA", "inputB"}));  // never the system input
    // The inner view sizes itself to its rows and sits at the top of the scroll view.
    EXPECT_EQ(params->parametersView()->frame().size.height, params->parametersView()->bestSize().height);
    EXPECT_EQ(params->scrollView()->contentView()->bounds().origin.y, 0);

    // The published ports, which set the ports they publish.
    auto* a = static_cast<VXPort*>(first->portForKey("inputA"));
    auto* b = static_cast<VXPort*>(first->portForKey("inputB"));
    a->setValue(KsValue(2.0));
    b->setValue(KsValue(3.0));  // hidden: not told
    // Only displayed inputs are reported. Setting b does change the port, but its row is hidden
    // and the delegate hears nothing.
    EXPECT_EQ(delegate.changed, (std::vector<std::string>{"inputA"}));
    delegate.setsFromInside = first.get();
    // The callback for this change sets "inputA" again. One more entry in the log, not two, shows
    // that the nested change was held back; without that the callback would call itself without
    // end.
    a->setValue(KsValue(4.0));
    // The delegate's own change is not reported back to it.
    EXPECT_EQ(delegate.changed, (std::vector<std::string>{"inputA", "inputA"}));
    // Switched off again, so that the changes below are reported without a further write from
    // inside.
    delegate.setsFromInside = nullptr;

    // Setting the same renderer changes nothing; loading another patch rebuilds the rows.
    delegate.asked.clear();
    params->setCompositionRenderer(player.get());
    // No question to the delegate means the rows were not rebuilt for a renderer that was already
    // set.
    EXPECT_TRUE(delegate.asked.empty());
    Ref<VXPatch> second = makeRoot({"inputC"});
    // The patch is changed on the player, not on the parameters view, which has to notice it and
    // rebuild by itself.
    player->setPatch(second.get());
    EXPECT_TRUE(params->parametersView()->hasRowForKey("inputC"));
    EXPECT_FALSE(params->parametersView()->hasRowForKey("inputA"));
    delegate.changed.clear();
    // Here a still belongs to the first patch, which the test keeps alive. Its change must go
    // unreported now that the player shows another one.
    a->setValue(KsValue(5.0));
    EXPECT_TRUE(delegate.changed.empty());
    static_cast<VXPort*>(second->portForKey("inputC"))->setValue(KsValue(1.0));
    EXPECT_EQ(delegate.changed, (std::vector<std::string>{"inputC"}));

    params->setCompositionRenderer(nullptr);
    EXPECT_FALSE(params->hasParameters());
    delegate.changed.clear();
    static_cast<VXPort*>(second->portForKey("inputC"))->setValue(KsValue(2.0));
    // Taking the renderer away ends the watch on its patch as well as removing the rows.
    EXPECT_TRUE(delegate.changed.empty());
}

}  // namespace vx_parameter_views_test

namespace vx_parameter_views_test {

// Counts the changes of one key path.
class PathObserver : public KsKeyValueObserver {
public:
    int changes = 0;
    // A change may be announced once before and once after it happens. Skipping the prior notice
    // counts each change once.
    void observeValueForKeyPath(const std::string&, KsObject*, const KsKeyValueChange& change, void*) override {
        if (!change.isPrior) ++changes;
    }
};

// Checks the controller as the middle link of a key path: controls name "patch.inputAmount.value"
// and follow whatever patch the controller holds at the time.
TEST_F(Headless, APatchControllerLetsBindingsReachThePatchsInputs) {
    auto* amount = input<VXNumberPort>("inputAmount");
    auto controller = VXPatchController::make();
    PathObserver observer;
    controller->addObserver(&observer, "patch", KsKeyValueObservingOptionNew, nullptr);
    controller->setPatch(patch.get());
    // Setting the same patch again must not be announced, so the observer counts one change for
    // the two calls.
    controller->setPatch(patch.get());
    EXPECT_EQ(observer.changes, 1);

    // A field bound through the controller follows the input and writes it.
    auto field = KsTextField::make(DyRect{{0, 0}, {80, 19}});
    // The formatter evaluates what is typed; without it "2*2" would reach the number port as plain
    // text.
    field->setFormatter(VXNumericalFormatter::make());
    field->bind("value", controller.get(), "patch.inputAmount.value");
    amount->setDoubleValue(1.5);
    EXPECT_EQ(field->stringValue(), "1.5");
    window->contentView()->addSubview(field.get());
    ASSERT_TRUE(window->makeFirstResponder(field.get()));
    type(u"2*2\r");
    // Return commits the edit, and the product goes through the key path into the port.
    EXPECT_EQ(amount->doubleValue(), 4);

    // A parameters view follows the controller's patch through its "patch" binding.
    auto view = VXPatchParametersView::make(DyRect{{0, 0}, {200, 100}});
    view->bind("patch", controller.get(), "patch");
    EXPECT_EQ(view->patch(), patch.get());
    EXPECT_EQ(view->visibleInputs(), 1u);
    // The bound view loses its patch and its row with no call of its own, and the observer sees
    // the second change.
    controller->setPatch(nullptr);
    EXPECT_EQ(view->patch(), nullptr);
    EXPECT_EQ(view->visibleInputs(), 0u);
    EXPECT_EQ(observer.changes, 2);
    // Both bindings point into the controller, so they are released before it is given another
    // patch and archived.
    field->unbind("value");
    view->unbind("patch");

    // Archived, the patch comes back from its composition: a new patch with the same input.
    auto root = GFNode::make<VXPatch>();
    auto sprite = GFNode::make<VXSprite>();
    ASSERT_TRUE(root->addSubpatch(sprite.get()));
    sprite->inputX->setDoubleValue(4);
    // The sprite's input is published under the key the test looks up later. The value 4 is stored
    // on the sprite, so finding it after decoding shows that the contents of the patch came back
    // too.
    ASSERT_TRUE(root->createProxyPortWithOriginalPort(sprite->inputX, std::string("inputAmount")));
    controller->setPatch(root.get());
    std::optional<KsBytes> data = KsKeyedArchiver::archivedDataWithRootObject(KsValue(controller));
    ASSERT_TRUE(data);
    std::optional<KsValue> decoded =
        KsKeyedUnarchiver::unarchiveObjectWithData(*data, {VXPatchController::staticClass()});
    ASSERT_TRUE(decoded);
    auto* copy = decoded->getIfObject<VXPatchController>();
    ASSERT_TRUE(copy && copy->patch());
    // A different pointer shows that the patch was rebuilt from the archive and not shared with
    // the original.
    EXPECT_NE(copy->patch(), root.get());
    auto* restored = dynamic_cast<VXPort*>(copy->patch()->portForKey("inputAmount"));
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->value().doubleValue(), 4);

    try {
        KsArchiver::archivedDataWithRootObject(KsValue(controller));
        ADD_FAILURE() << "a sequential archive of a patch controller";
    } catch (const KsException& e) {
        EXPECT_EQ(e.name(), KsInvalidArchiveOperationException);
        EXPECT_EQ(e.reason(), "Only supports KsKeyedArchiver coders");
    }
    // The observer is a local declared after the controller and is destroyed first, so it has to
    // be deregistered here.
    controller->removeObserver(&observer, "patch");
}

}  // namespace vx_parameter_views_test

namespace vx_parameter_views_test {

// An editable list of two names as a table's data. The column's identifier is ignored because the
// table has a single column, and the row is used as an index unchecked, so it must come from the
// count given here.
class Names : public KsTableViewDataSource {
public:
    std::vector<std::string> names{"alpha", "beta"};
    int writes = 0;
    int64_t numberOfRowsInTableView(KsTableView*) override { return static_cast<int64_t>(names.size()); }
    KsValue objectValueForTableColumn(KsTableView*, const std::string&, int64_t row) override {
        return KsValue(names[static_cast<size_t>(row)]);
    }
    void setObjectValueForTableColumn(KsTableView*, const KsValue& v, const std::string&, int64_t row) override {
        ++writes;
        names[static_cast<size_t>(row)] = v.stringValue();
    }
};

// Compares VXTableView with a plain KsTableView on how an edit ends: by Escape, by Return, by Tab
// or by losing the keyboard.
TEST_F(Headless, EscapeInATableEditKeepsTheCellAndReturnCommitsIt) {
    Names names;
    auto table = VXTableView::make(DyRect{{0, 0}, {200, 100}});
    table->setDataSource(&names);
    table->addTableColumn(KsTableColumn{"name", "Name", 150, true});
    window->contentView()->addSubview(table.get());
    // Rows from the top of the flipped table: the window's y of row 1 is 100 - 17 - 8.
    window->sendEvent(KsEvent::makeMouse(KsLeftMouseDown, {20, 75}, 0, 2).get());
    // The second click of a double click starts the edit, and the field editor opens with the
    // cell's present text.
    ASSERT_TRUE(table->isEditing());
    EXPECT_EQ(table->editedRow(), 1);
    EXPECT_EQ(table->fieldEditor()->editedText(), "beta");
    type(u"gamma\x1B");
    EXPECT_FALSE(table->isEditing());
    // Escape ends the edit without writing, so the data source still has "beta" although "gamma"
    // was typed.
    EXPECT_EQ(names.names[1], "beta");
    EXPECT_EQ(table->lastTextMovement(), KsOtherTextMovement);

    // The last argument selects the cell's text, so typing replaces "alpha" instead of adding to
    // it.
    table->editColumn(0, 0, true);
    type(u"omega\r");
    EXPECT_EQ(names.names[0], "omega");
    EXPECT_EQ(table->lastTextMovement(), KsReturnTextMovement);
    // After Return the keyboard goes back to the table, not to the field editor that has just
    // closed.
    EXPECT_EQ(window->firstResponder(), table.get());

    // A plain table commits the typed text when editing ends any other way.
    auto plain = KsTableView::make(DyRect{{0, 0}, {200, 100}});
    plain->setDataSource(&names);
    plain->addTableColumn(KsTableColumn{"name", "Name", 150, true});
    window->contentView()->addSubview(plain.get());
    plain->editColumn(0, 1, true);
    type(u"delta");
    // Taking the keyboard away ends the edit without any ending key, and the plain table writes
    // what was typed so far.
    window->makeFirstResponder(nullptr);
    EXPECT_EQ(names.names[1], "delta");
    plain->editColumn(0, 1, true);
    type(u"x\t");
    EXPECT_EQ(names.names[1], "x");
    // Tab commits like Return but is remembered as a different movement.
    EXPECT_EQ(plain->lastTextMovement(), KsTabTextMovement);
}

}  // namespace vx_parameter_views_test

namespace vx_parameter_views_test {

// Settings are archived, contents are not: the decoded view knows its mask, frame and
// autoresizing, but it has no patch and so no rows or subviews.
TEST_F(ParametersView, AnArchivedViewKeepsItsMaskAndAutoresizeButNoRows) {
    input<VXNumberPort>("inputAmount");
    show(180);
    view->setInputsVisibilityMask(kVXInputsShowAllButObjects);
    view->setAutoresize(true);
    ASSERT_EQ(view->visibleInputs(), 1u);
    std::optional<KsBytes> data = KsKeyedArchiver::archivedDataWithRootObject(KsValue(view));
    ASSERT_TRUE(data);
    std::optional<KsValue> decoded =
        KsKeyedUnarchiver::unarchiveObjectWithData(*data, {VXPatchParametersView::staticClass()});
    ASSERT_TRUE(decoded);
    auto* copy = decoded->getIfObject<VXPatchParametersView>();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->inputsVisibilityMask(), uint64_t(kVXInputsShowAllButObjects));
    EXPECT_TRUE(copy->autoresize());
    // The frame is compared after autoresizing has set it, so the decoded view must keep that size
    // and not shrink to the height of an empty view.
    EXPECT_EQ(copy->frame(), view->frame());
    EXPECT_EQ(copy->patch(), nullptr);
    EXPECT_EQ(copy->visibleInputs(), 0u);
    EXPECT_TRUE(copy->subviews().empty());
    // Once it is given a patch the decoded view works like the original and builds the row for it.
    copy->setPatch(patch.get());
    EXPECT_EQ(copy->visibleInputs(), 1u);
    copy->setPatch(nullptr);
    // Without keys the settings could not be told apart by name, so a sequential coder is refused
    // with an exception, as in the other archiving tests.
    try {
        KsArchiver::archivedDataWithRootObject(KsValue(view));
        ADD_FAILURE() << "a sequential archive of a parameters view";
    } catch (const KsException& e) {
        EXPECT_EQ(e.reason(), "Only supports KsKeyedArchiver coders");
    }
}

}  // namespace vx_parameter_views_test

namespace vx_parameter_views_test {

// The editor for an image input is the image well itself. The test follows encoded bytes from the
// port into the well, and from a dropped file back into the port.
TEST_F(Headless, AnImageInputShowsItsImageAndTakesADroppedFilesOwnBytes) {
    TempDir dir;
    std::string first = writePNG(dir, "first.png");
    auto* image = static_cast<VXPort*>(
        patch->createInputWithPortClass(KsClass::named("VXImagePort"), std::string("inputImage"), std::nullopt));
    ASSERT_TRUE(image);
    std::string bytes = readFile(first);
    // The port is given the encoded file as data. The well's image of 3 x 2 then shows that the
    // data was decoded on its way to the view.
    ASSERT_TRUE(image->setValue(KsValue::data(bytes.data(), bytes.size())));
    Ref<KsView> editor = VXPortSetupParameterView(image);
    auto* well = dynamic_cast<VXImageView*>(editor.get());
    ASSERT_TRUE(well);
    EXPECT_EQ(well->frame(), (DyRect{{0, 0}, {70, 70}}));
    EXPECT_EQ(well->imageFrameStyle(), KsImageFrameStyle::Groove);
    ASSERT_TRUE(well->image());
    EXPECT_EQ(well->image()->size(), (DySize{3, 2}));

    // A dropped file reaches the port as the file's own bytes.
    TempDir other;
    std::string second = writePNG(other, "second.png");
    KsPasteboard* drag = KsPasteboard::pasteboardWithName("VXParameterViewsTestImageDrag");
    drag->declareTypes({KsFilenamesPboardType}, nullptr);
    drag->setFileNames({second});
    auto info = makeRef<KsDraggingInfo>(drag, KsDragOperationCopy);
    ASSERT_EQ(well->draggingEntered(info.get()), KsDragOperationCopy);
    // Concluding the drop changes the well's image, and the binding passes the change on to the
    // port.
    well->concludeDragOperation(info.get());
    std::optional<KsValue> saved = image->stateValue();
    // The saved state must be raw data, since a decoded image would no longer hold the file's own
    // bytes.
    ASSERT_TRUE(saved && saved->isData());
    std::string secondBytes = readFile(second);
    EXPECT_EQ(std::string(saved->getIfData()->begin(), saved->getIfData()->end()), secondBytes);

    // Option-double-click empties the input.
    window->contentView()->addSubview(well);
    window->sendEvent(KsEvent::makeMouse(KsLeftMouseDown, {30, 30}, KsAlternateKeyMask, 2).get());
    // Clearing the well writes a null value through the binding instead of leaving the last image
    // in the port.
    EXPECT_TRUE(image->value().isNull());
    VXPortResetParameterView(image, editor.get());
    EXPECT_FALSE(well->isBound("value"));
}

}  // namespace vx_parameter_views_test

namespace vx_parameter_views_test {

// Moves the keyboard to the last row and back to the first, and checks each time that the scroll
// view has followed.
TEST_F(CompositionParameters, AFieldThatTakesTheKeyboardIsScrolledIntoView) {
    std::vector<std::string> keys;
    for (int i = 0; i < 8; ++i) keys.push_back("input" + std::to_string(i));
    Ref<VXPatch> root = makeRoot(keys);
    auto player = VXView::make(DyRect{{0, 0}, {64, 48}});
    player->setPatch(root.get());
    // At 100 units high the view shows fewer than half of the 236 units its eight rows take up.
    auto params = VXCompositionParameterView::make(DyRect{{0, 0}, {260, 100}});
    window->contentView()->addSubview(params.get());
    params->setCompositionRenderer(player.get());
    VXPatchParameterView* rows = params->parametersView();
    ASSERT_EQ(rows->visibleInputs(), 8u);
    // Eight rows of 27: taller than the view, so the scroller shows.
    EXPECT_EQ(rows->frame().size.height, 10 + 8 * 27 + 10);
    EXPECT_TRUE(params->scrollView()->isVerticalScrollerShown());
    KsClipView* clip = params->scrollView()->contentView();
    EXPECT_EQ(clip->bounds().origin.y, 0);
    auto* last = static_cast<KsControl*>(VXParameterControlWithTag(rows->editorAtRow(7), kVXParameterMainControlTag));
    ASSERT_TRUE(window->makeFirstResponder(last));
    DyRect visible = clip->bounds();
    // The field's bounds are converted to the clip view's space, where they can be compared
    // directly with the visible part. The field must fit in it at both ends.
    DyRect field = clip->convertRectFromView(last->bounds(), last);
    EXPECT_GT(visible.origin.y, 0);
    EXPECT_GE(field.origin.y, visible.origin.y);
    EXPECT_LE(field.origin.y + field.size.height, visible.origin.y + visible.size.height);
    // Back to the first: scrolled to the top again.
    auto* first = static_cast<KsControl*>(VXParameterControlWithTag(rows->editorAtRow(0), kVXParameterMainControlTag));
    ASSERT_TRUE(window->makeFirstResponder(first));
    // The scrolling stops once the field is visible, so the origin need not be exactly 0. It may
    // lie at most 3 units below the top of the first editor.
    EXPECT_LE(clip->bounds().origin.y, rows->editorAtRow(0)->frame().origin.y + 3);
    params->setCompositionRenderer(nullptr);
}

}  // namespace vx_parameter_views_test

namespace vx_parameter_views_test {

// The decoded view takes back its look and its reference to the renderer, but rows come only when
// a renderer is newly set.
TEST_F(CompositionParameters, ADecodedViewHoldsItsRendererAndAppearanceButShowsNoRows) {
    Ref<VXPatch> root = makeRoot({"inputA"});
    auto player = VXView::make(DyRect{{0, 0}, {64, 48}});
    player->setPatch(root.get());
    auto params = VXCompositionParameterView::make(DyRect{{0, 0}, {260, 120}});
    params->setCompositionRenderer(player.get());
    params->setBackgroundColor({0.2, 0.4, 0.6, 1});
    params->setDrawsBackground(false);
    params->setBorderType(KsBezelBorder);
    ASSERT_TRUE(params->hasParameters());

    struct Case {
        bool withRenderer;
    };
    for (const Case& c : {Case{true}, Case{false}}) {
        // The renderer is kept only when something else in the archive holds it.
        KsArray roots{KsValue(params)};
        // The view refers to its player without bringing it into the archive. Only when the player
        // is a root of its own does the decoded view find it; otherwise its renderer is null.
        if (c.withRenderer) roots.push_back(KsValue(player));
        std::optional<KsBytes> data = KsKeyedArchiver::archivedDataWithRootObject(KsValue(roots));
        ASSERT_TRUE(data);
        std::optional<KsValue> decoded = KsKeyedUnarchiver::unarchiveObjectWithData(
            *data, {VXCompositionParameterView::staticClass(), VXView::staticClass()});
        ASSERT_TRUE(decoded && decoded->getIfArray());
        // The roots keep their order, so the parameters view is the first element in both cases.
        auto* copy = (*decoded->getIfArray())[0].getIfObject<VXCompositionParameterView>();
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->frame(), params->frame());
        EXPECT_EQ(copy->backgroundColor(), (KsRGBA{0.2, 0.4, 0.6, 1}));
        EXPECT_FALSE(copy->drawsBackground());
        EXPECT_EQ(copy->borderType(), uint64_t(KsBezelBorder));
        EXPECT_FALSE(copy->hasParameters());
        EXPECT_EQ(copy->compositionRenderer() != nullptr, c.withRenderer);
        if (c.withRenderer) {
            // The decoded view already holds this renderer, so setting it again counts as no
            // change and builds no rows, just as with a view that was never archived.
            copy->setCompositionRenderer(copy->compositionRenderer());
            EXPECT_FALSE(copy->hasParameters());
        }
    }
    params->setCompositionRenderer(nullptr);
}

}  // namespace vx_parameter_views_test
