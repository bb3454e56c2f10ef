/*
 * Checks the controls, menus, pasteboard and panels by driving them the way a user would and then
 * reading what reached the model. The fixture installs a headless application, opens a key window
 * and offers helpers that send mouse and key events to it or read a drawn pixel. Most tests bind a
 * control to a key of Model, then change one side and check the other, while ActionTarget records
 * the actions sent. The menu tracker, the open panel's chooser, the colour panel and the general
 * pasteboard are shared between tests, so tests either undo what they set or put it in a known
 * state first.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/Dy/DyImage.h"
#include "platform/Ks/core/KsException.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsColorPanel.h"
#include "platform/KsApp/KsControl.h"
#include "platform/KsApp/KsImageView.h"
#include "platform/KsApp/KsInterfaceRegistry.h"
#include "platform/KsApp/KsMenu.h"
#include "platform/KsApp/KsOpenPanel.h"
#include "platform/KsApp/KsPasteboard.h"
#include "platform/KsApp/KsViewController.h"
#include "platform/KsApp/KsWindow.h"

namespace ks_controls_test {

// A model of named values that tells observers of each change and may clamp "level" to 0...10.
class Model : public KsObject, public KsKeyValueCoding {
    KS_DECLARE_CLASS(Model)
public:
    // Tests seed this map directly. That tells no observer, so it belongs before a bind; later
    // changes must go through setValueForKey to reach a bound control.
    std::map<std::string, KsValue> values;
    bool clampsLevel = false;
    int writes = 0;
    KsValue valueForKey(const std::string& key) const override {
        // Only seeded keys are answered here. Any other key falls back to the base class, so a
        // misspelt or missing key is not mistaken for an empty value.
        auto it = values.find(key);
        return it == values.end() ? KsKeyValueCoding::valueForKey(key) : it->second;
    }
    void setValueForKey(const KsValue& value, const std::string& key) override {
        // A write never adds a key: one that was not seeded goes to the base class, and the map
        // stays as it was.
        if (!values.count(key)) return KsKeyValueCoding::setValueForKey(value, key);
        ++writes;
        willChangeValueForKey(key);
        // The store sits between the two change calls, so an observer that reads after the second
        // one gets the clamped value. With clampsLevel set, writing 42 to "level" stores 10; other
        // keys are stored as given.
        values[key] = clampsLevel && key == "level" ? KsValue(std::clamp(value.doubleValue(), 0.0, 10.0)) : value;
        didChangeValueForKey(key);
    }
};
KS_DEFINE_CLASS(Model, KsObject, nullptr)

// Counts the actions that reach it, by selector.
class ActionTarget : public KsResponder {
public:
    std::vector<std::string> received;
    // Borrowed, and meant for comparing with a control the test still holds.
    KsObject* lastSender = nullptr;
    bool performAction(const std::string& selector, KsObject* sender) override {
        received.push_back(selector);
        lastSender = sender;
        // True reports the action as handled, whatever its selector.
        return true;
    }
};

// Makes the view show twice what the model holds. The two directions are exact inverses: a model
// value of 4 shows as 8, and 30 set in the view is written as 15.
class Doubling : public KsValueTransformer {
public:
    KsValue transformedValue(const KsValue& v) const override { return KsValue(v.doubleValue() * 2); }
    KsValue reverseTransformedValue(const KsValue& v) const override { return KsValue(v.doubleValue() / 2); }
};

// Gives each test a fresh application, window and model. The action target is a plain member, so
// its address stays valid for every control that a test points at it.
class KsControls : public ::testing::Test {
protected:
    void SetUp() override {
        // The application has to be in place before the window is made and becomes key, as both
        // may look for the shared one.
        KsApplication::setShared(makeRef<KsApplication>("headless"));
        window = KsWindow::make(DyRect{{0, 0}, {200, 120}}, KsTitledWindowMask);
        window->makeKeyAndOrderFront();
        model = makeRef<Model>();
    }
    // The tracker and the chooser are static and hold lambdas that capture a test's locals by
    // reference, so they must be dropped before another test could call them. The window closes
    // while the application is still shared.
    void TearDown() override {
        KsMenu::setTracker(nullptr);
        KsOpenPanel::setChooser(nullptr);
        window->close();
        window = nullptr;
        KsApplication::setShared(nullptr);
    }
    template <class T>
    Ref<T> add(Ref<T> view) {
        // Controls go straight into the content view, and the tests use one set of coordinates for
        // both: a control framed at {10, 10} is hit by a click at {15, 15}.
        window->contentView()->addSubview(view.get());
        return view;
    }
    // Press and release at the same point, so a control that acts only on a release inside its
    // bounds sees a complete click. The points are in window coordinates.
    void click(DyPoint at, int64_t clicks = 1, uint64_t flags = 0) {
        window->sendEvent(KsEvent::makeMouse(KsLeftMouseDown, at, flags, clicks).get());
        window->sendEvent(KsEvent::makeMouse(KsLeftMouseUp, at, flags, clicks).get());
    }
    // Sends one key-down per UTF-16 unit to the window, which passes it to whatever has the focus.
    // Return, Tab, Escape and Backspace are written as control characters in the same string.
    void type(const std::u16string& text) {
        for (char16_t c : text) window->sendEvent(KsEvent::makeKey(KsKeyDown, std::u16string(1, c)).get());
    }
    // Reads one pixel of the window's backing image as B, G, R, A. Call display() first, or the
    // pixel shows the state before the last change.
    std::array<uint8_t, 4> pixelAt(int x, int y) {
        Ref<DyImage> image = window->backingImage();
        // Here y counts up from the bottom while image rows count down from the top. In an image
        // 120 rows high, y = 20 reads row 99. A y at or above the height would wrap around.
        size_t row = image->height() - 1 - size_t(y);
        const uint8_t* p = image->pixels().data() + row * image->bytesPerRow() + size_t(x) * 4;
        return {p[0], p[1], p[2], p[3]};
    }
    Ref<KsWindow> window;
    Ref<Model> model;
    ActionTarget target;
};

// Reads whole numbers only; refuses anything else.
class WholeNumbers : public KsFormatter {
public:
    std::optional<std::string> stringForObjectValue(const KsValue& v) const override {
        // A value that is no number has no text here. 3.0 comes out as "3", without a decimal
        // point.
        if (!v.isNumeric()) return std::nullopt;
        return std::to_string(v.integerValue());
    }
    bool getObjectValue(KsValue* value, const std::string& s, std::string* error) const override {
        // Refuses empty text and any character but digits and the minus sign, so "x" and "abc"
        // never reach the conversion below.
        if (s.empty() || s.find_first_not_of("-0123456789") != std::string::npos) {
            // Both out parameters are optional: a caller that only wants to know whether the text
            // is valid may pass null for either.
            if (error) *error = "not a whole number";
            return false;
        }
        if (value) *value = KsValue(std::stoll(s));
        return true;
    }
};

TEST_F(KsControls, ATextFieldBindingShowsTheModelAndWritesWhatIsTypedOnReturn) {
    model->values["level"] = KsValue(3.0);
    model->clampsLevel = true;
    auto field = add(KsTextField::make(DyRect{{10, 10}, {80, 19}}));
    // Set before the bind, so the first value the binding shows is already formatted: 3.0 appears
    // as "3".
    field->setFormatter(makeRef<WholeNumbers>());
    field->setTarget(&target);
    field->setAction("levelChanged:");
    field->bind("value", model.get(), "level");
    EXPECT_EQ(field->stringValue(), "3");

    // Written through the model rather than into its map, because only this way is the binding
    // told of the change.
    model->setValueForKey(KsValue(7.0), "level");
    EXPECT_EQ(field->stringValue(), "7");

    ASSERT_TRUE(window->makeFirstResponder(field.get()));
    EXPECT_TRUE(field->isEditing());
    EXPECT_EQ(field->selectionLength(), 1u);  // the whole text, so typing replaces it
    // The digits replace the selected "7", and Return commits. The field writes 42, the model
    // stores 10 and announces it, and the binding brings 10 back into the field.
    type(u"42\r");
    // The model clamped 42 to 10, and the field shows what the model holds.
    EXPECT_EQ(model->values["level"], KsValue(10.0));
    EXPECT_EQ(field->stringValue(), "10");
    EXPECT_EQ(target.received, (std::vector<std::string>{"levelChanged:"}));

    // Text the formatter refuses keeps the value; Backspace edits.
    window->makeFirstResponder(field.get());
    // Taking the focus again selected the whole "10", so the letter replaces it. The formatter is
    // not asked while typing, only on commit.
    type(u"x");
    EXPECT_EQ(field->editedText(), "x");
    // The literal is split in two because a hex escape takes in every hex digit that follows:
    // written as one string, the 5 would become part of the escape instead of a typed digit.
    type(
        u"\x7F"
        u"5\r");
    EXPECT_EQ(model->values["level"], KsValue(5.0));
    window->makeFirstResponder(field.get());
    type(u"abc\r");
    // The refused text is dropped on Return, and the model keeps the 5 from the commit before.
    EXPECT_EQ(model->values["level"], KsValue(5.0));

    // Once unbound, the field no longer follows the model: the model goes to 1 while the field
    // stays at "5". That also shows that "abc" did not remain in the field.
    field->unbind("value");
    model->setValueForKey(KsValue(1.0), "level");
    EXPECT_EQ(field->stringValue(), "5");
    EXPECT_FALSE(field->isBound("value"));
}

TEST_F(KsControls, TransformersAndNotApplicableKeysFollowTheBindingOptions) {
    model->values["level"] = KsValue(4.0);
    auto slider = add(KsSlider::make(DyRect{{10, 10}, {100, 15}}));
    // Raised before the bind because a slider clamps to its range: both the shown 8 and the later
    // 30 have to fit.
    slider->setMaxValue(100);
    KsBindingOptions doubled;
    doubled.valueTransformer = makeRef<Doubling>();
    slider->bind("value", model.get(), "level", doubled);
    EXPECT_DOUBLE_EQ(slider->doubleValue(), 8);
    // Moves the knob as a user would, so the value is written back through the reverse transform:
    // 30 / 2 = 15. The slider itself keeps working in doubled values.
    slider->moveKnobTo(30);
    EXPECT_DOUBLE_EQ(model->values["level"].doubleValue(), 15);

    auto other = add(KsSlider::make(DyRect{{10, 40}, {100, 15}}));
    // By default a key the model does not know makes the bind itself throw. The same slider is
    // bound again below, so a failed bind must leave it usable.
    EXPECT_THROW(other->bind("value", model.get(), "missing"), KsUndefinedKeyException);
    KsBindingOptions lenient;
    // With this off, the bind succeeds on the unknown key and the slider is disabled instead.
    lenient.raisesForNotApplicableKeys = false;
    other->bind("value", model.get(), "missing", lenient);
    EXPECT_FALSE(other->isEnabled());
    other->moveKnobTo(0.5);  // writes nothing, raises nothing
    EXPECT_FALSE(model->values.count("missing"));
    // Turning this off as well keeps the binding from touching the enabled state, so a control
    // with nothing behind it stays enabled.
    lenient.conditionallySetsEnabled = false;
    auto third = add(KsSlider::make(DyRect{{10, 70}, {100, 15}}));
    third->bind("value", model.get(), "missing", lenient);
    EXPECT_TRUE(third->isEnabled());

    // A binding name the slider does not offer and a null model are both refused, even though the
    // key "level" exists.
    EXPECT_THROW(slider->bind("selectedIndex", model.get(), "level"), KsException);
    EXPECT_THROW(slider->bind("value", nullptr, "level"), KsException);
}

TEST_F(KsControls, SwitchesToggleOnClicksThatEndInsideAndPushButtonsSendTheirAction) {
    model->values["on"] = KsValue(false);
    auto box = add(KsButton::make(DyRect{{10, 10}, {20, 16}}));
    box->setButtonType(KsButtonType::Switch);
    box->setControlSize(KsSmallControlSize);
    // Fits the size to the button's type and control size but keeps the origin. The clicks below
    // at {15, 15} depend on the box still covering that point.
    box->sizeToFit();
    EXPECT_EQ(box->frame().origin, (DyPoint{10, 10}));
    EXPECT_GT(box->frame().size.height, 0);
    box->bind("value", model.get(), "on");
    // One click turns false into true in the button and, through the binding, in the model.
    click({15, 15});
    EXPECT_EQ(model->values["on"].boolValue(), true);
    EXPECT_EQ(box->state(), KsOnState);
    // Down inside, up outside: no click.
    window->sendEvent(KsEvent::makeMouse(KsLeftMouseDown, {15, 15}).get());
    // {150, 100} lies outside the box, so the release cancels the click. A toggle here would have
    // turned the state off again.
    window->sendEvent(KsEvent::makeMouse(KsLeftMouseUp, {150, 100}).get());
    EXPECT_EQ(box->state(), KsOnState);
    // Disabled, the box ignores a complete click and keeps its state; the accessibility check
    // further down reads the same flag.
    box->setEnabled(false);
    click({15, 15});
    EXPECT_EQ(box->state(), KsOnState);

    auto push = add(KsButton::make(DyRect{{100, 10}, {80, 28}}));
    push->setTitle("Done");
    push->setTarget(&target);
    push->setAction("done:");
    click({120, 20});
    EXPECT_EQ(target.received, (std::vector<std::string>{"done:"}));
    EXPECT_EQ(target.lastSender, push.get());
    EXPECT_EQ(push->accessibilityAttributeValue("AXRole"), KsValue("AXButton"));
    EXPECT_EQ(push->accessibilityAttributeValue("AXTitle"), KsValue("Done"));
    // A press through accessibility takes the same path as a click: it sends the action once more,
    // which makes two.
    EXPECT_TRUE(push->accessibilityPerformPress());
    EXPECT_EQ(target.received.size(), 2u);
    EXPECT_EQ(box->accessibilityAttributeValue("AXRole"), KsValue("AXCheckBox"));
    EXPECT_EQ(box->accessibilityAttributeValue("AXEnabled"), KsValue(false));
    EXPECT_EQ(box->accessibilityAttributeValue("AXParent").getIfObject(), window->contentView());
}

TEST_F(KsControls, ACheckedSwitchDrawsItsBoxFilledAndAnUncheckedOneWhite) {
    auto box = add(KsButton::make(DyRect{{10, 10}, {20, 20}}));
    box->setButtonType(KsButtonType::Switch);
    window->display();
    // The point is 4 in from the button's left edge and halfway up its 20-point height, inside the
    // drawn box. Both readings use the same point, so only the state can make them differ.
    auto off = pixelAt(14, 20);
    box->setState(KsOnState);
    // A new state reaches the backing image only when the window is drawn again.
    window->display();
    auto on = pixelAt(14, 20);
    EXPECT_EQ(off, (std::array<uint8_t, 4>{255, 255, 255, 255}));
    EXPECT_NE(on, off);
    EXPECT_GT(on[0], on[2]);  // the blue of the accent (BGRA)
}

TEST_F(KsControls, LinearSlidersClampAndFollowTheMouse) {
    model->values["level"] = KsValue(0.0);
    auto slider = add(KsSlider::make(DyRect{{0, 0}, {112, 12}}));
    slider->setMinValue(-1);
    slider->setMaxValue(1);
    // Without a binding, the setter clamps as well: 5 is beyond the maximum of 1. The bind below
    // then replaces it with the model's 0.
    slider->setDoubleValue(5);
    EXPECT_DOUBLE_EQ(slider->doubleValue(), 1);
    slider->bind("value", model.get(), "level");
    struct Case {
        double x, expected;
    };
    // The knob's centre runs from 6 to 106.
    for (const Case& c : {Case{6, -1}, Case{56, 0}, Case{106, 1}, Case{0, -1}, Case{81, 0.5}}) {
        // The press alone moves the knob to the pointer; the release only ends the tracking, so
        // that the next press starts afresh.
        window->sendEvent(KsEvent::makeMouse(KsLeftMouseDown, {c.x, 6}).get());
        window->sendEvent(KsEvent::makeMouse(KsLeftMouseUp, {c.x, 6}).get());
        EXPECT_NEAR(model->values["level"].doubleValue(), c.expected, 1e-9) << c.x;
    }
    // A drag past the end keeps the knob at the end.
    window->sendEvent(KsEvent::makeMouse(KsLeftMouseDown, {56, 6}).get());
    // The pointer is now above the slider as well as past its right end. The drag still belongs to
    // the slider, since it began there.
    window->sendEvent(KsEvent::makeMouse(KsLeftMouseDragged, {150, 30}).get());
    EXPECT_DOUBLE_EQ(model->values["level"].doubleValue(), 1);
    window->sendEvent(KsEvent::makeMouse(KsLeftMouseUp, {150, 30}).get());
    // Points for valueForPoint are in the knob's own coordinates, with its centre at {10, 10}, so
    // its place in the window does not matter. Values grow clockwise: a quarter turn of a range of
    // 8 is 2.
    auto knob = add(KsSlider::make(DyRect{{120, 0}, {20, 20}}));
    knob->setSliderType(KsSliderType::Circular);
    knob->setMaxValue(8);
    // Zero at the top, a quarter turn at the right, half a turn at the bottom.
    EXPECT_NEAR(knob->valueForPoint({10, 19}), 0, 1e-9);
    EXPECT_NEAR(knob->valueForPoint({19, 10}), 2, 1e-9);
    EXPECT_NEAR(knob->valueForPoint({10, 1}), 4, 1e-9);
}

TEST_F(KsControls, PopUpsSelectWhatTheMenuTrackerChoosesAndWriteTheIndex) {
    model->values["mode"] = KsValue(0);
    auto popup = add(KsPopUpButton::make(DyRect{{10, 10}, {104, 22}}));
    popup->addItemsWithTitles({"Linear", "Smooth"});
    // The separator takes an index of its own and moves "Smooth" from 1 to 2, so the number
    // written to the model counts separators too.
    popup->menu()->insertItem(KsMenuItem::separatorItem(), 1);
    popup->setTarget(&target);
    popup->setAction("modeChanged:");
    popup->bind("selectedIndex", model.get(), "mode");
    EXPECT_EQ(popup->titleOfSelectedItem(), "Linear");
    EXPECT_EQ(popup->itemAtIndex(0)->state(), KsOnState);

    std::vector<std::string> shown;
    size_t pick = 2;
    // Stands in for the user: it gets the menu that would be shown and returns the item chosen. It
    // captures by reference, so changing pick changes the next answer without installing another
    // tracker.
    KsMenu::setTracker([&](KsMenu* menu, KsEvent*, KsView* view) -> KsMenuItem* {
        EXPECT_EQ(view, popup.get());
        shown.clear();
        for (const auto& item : menu->items()) shown.push_back(item->isSeparatorItem() ? "-" : item->title());
        return menu->itemAtIndex(pick);
    });
    // A press opens the menu through the tracker, and the returned item is selected, written to
    // the model and reported to the target, once each.
    click({20, 20});
    EXPECT_EQ(shown, (std::vector<std::string>{"Linear", "-", "Smooth"}));
    EXPECT_EQ(model->values["mode"].integerValue(), 2);
    EXPECT_EQ(popup->titleOfSelectedItem(), "Smooth");
    EXPECT_EQ(target.received, (std::vector<std::string>{"modeChanged:"}));

    // A separator or a dismissal chooses nothing.
    for (size_t p : {size_t(1), size_t(99)}) {
        pick = p;
        click({20, 20});
        EXPECT_EQ(model->values["mode"].integerValue(), 2);
        EXPECT_EQ(target.received.size(), 1u);
    }
    // A change from the model's side moves the selection through the binding.
    model->setValueForKey(KsValue(0), "mode");
    EXPECT_EQ(popup->titleOfSelectedItem(), "Linear");
    // Selecting the separator from code does not fall back to the old item: it leaves nothing
    // selected, reported as -1.
    popup->selectItemAtIndex(1);
    EXPECT_EQ(popup->indexOfSelectedItem(), -1);
    EXPECT_EQ(popup->accessibilityAttributeValue("AXRole"), KsValue("AXPopUpButton"));
}

TEST_F(KsControls, MenusKeepTheirItemsInOrderAndSendActionsToTargetsOrTheChain) {
    auto menu = makeRef<KsMenu>("");
    // The menu owns the items it makes; these pointers are borrowed and hold only while the menu
    // keeps the items.
    KsMenuItem* yes = menu->addItemWithTitle("Yes", "_setTrue:");
    KsMenuItem* no = menu->addItemWithTitle("No", "_setFalse:");
    no->setTag(7);
    yes->setTarget(&target);
    EXPECT_EQ(menu->itemWithTag(7), no);
    EXPECT_EQ(menu->indexOfItem(no), 1);
    // With two items, an index may not lie past the end, so 5 throws. The next insertion throws
    // because the item already belongs to a menu.
    EXPECT_THROW(menu->insertItem(makeRef<KsMenuItem>("Late"), 5), KsException);
    EXPECT_THROW(menu->insertItem(Ref<KsMenuItem>(yes), 0), KsException);
    EXPECT_TRUE(KsMenu::performActionForItem(yes));
    EXPECT_EQ(target.received, (std::vector<std::string>{"_setTrue:"}));
    // No target: along the chain from the key window's first responder; nobody performs it here.
    EXPECT_FALSE(KsMenu::performActionForItem(no));

    // The count runs on over the life of the process, so it is compared with its earlier value and
    // not with a fixed number.
    uint64_t before = KsMenu::popUpCount();
    EXPECT_EQ(KsMenu::popUpContextMenu(menu.get(), nullptr, nullptr), nullptr);  // no tracker: dismissed
    EXPECT_EQ(KsMenu::popUpCount(), before + 1);
    // The tracker returns this item although it is disabled. The menu then reports no choice and
    // sends no action, so the target still has only the one from before.
    yes->setEnabled(false);
    KsMenu::setTracker([&](KsMenu* m, KsEvent*, KsView*) { return m->itemAtIndex(0); });
    EXPECT_EQ(KsMenu::popUpContextMenu(menu.get(), nullptr, nullptr), nullptr);
    EXPECT_EQ(target.received.size(), 1u);
    Ref<KsMenuItem> removed(yes);  // the menu held the item's last reference
    menu->removeItemAtIndex(0);
    EXPECT_EQ(menu->numberOfItems(), 1u);
    // Removal clears the item's link back to its menu, so an item that outlives its place there
    // does not point to it.
    EXPECT_EQ(removed->menu(), nullptr);
}

TEST_F(KsControls, TabCommitsAndMovesAlongTheKeyLoopAndEscapeGoesUpTheChain) {
    model->values["a"] = KsValue("one");
    model->values["b"] = KsValue("two");
    auto a = add(KsTextField::make(DyRect{{10, 10}, {80, 19}}));
    auto b = add(KsTextField::make(DyRect{{10, 40}, {80, 19}}));
    a->bind("value", model.get(), "a");
    b->bind("value", model.get(), "b");
    // The two fields form a ring, which fixes where Tab goes from each.
    a->setNextKeyView(b.get());
    b->setNextKeyView(a.get());
    click({20, 15});
    EXPECT_EQ(window->firstResponder(), a.get());
    // The click selected the whole of "one", so "uno" replaces it. Tab then writes the text to the
    // model and moves on to the second field, which starts editing with its own "two".
    type(u"uno\t");
    EXPECT_EQ(model->values["a"], KsValue("uno"));
    EXPECT_EQ(window->firstResponder(), b.get());
    EXPECT_EQ(b->editedText(), "two");

    // Puts the target just above the content view in the responder chain, so a command that the
    // field does not handle ends there. The usual link to the window is restored below.
    window->contentView()->setNextResponder(&target);
    // The "x" replaces the selected "two" and stays in the field; Escape neither commits it nor
    // puts the old text back.
    type(u"x\x1B");
    EXPECT_EQ(target.received, (std::vector<std::string>{"cancelOperation:"}));
    EXPECT_EQ(model->values["b"], KsValue("two"));  // not written yet
    window->contentView()->setNextResponder(window.get());
    // Making the field read-only during an edit stops further typing but keeps the text already
    // there, so "y" is dropped.
    b->setEditable(false);
    type(u"y");
    EXPECT_EQ(b->editedText(), "x");
}

TEST_F(KsControls, CommandChordsEditAFieldAsCommandsNotText) {
    model->values["a"] = KsValue("0.8");
    model->values["b"] = KsValue("2");
    auto a = add(KsTextField::make(DyRect{{10, 10}, {80, 19}}));
    auto b = add(KsTextField::make(DyRect{{10, 40}, {80, 19}}));
    a->bind("value", model.get(), "a");
    b->bind("value", model.get(), "b");
    // Control is the command key under X11: its chords carry the letter as their characters.
    auto chord = [&](char16_t letter, uint64_t more = 0) {
        // For these letters the X11 keysym equals the character code, so one number serves for
        // both key arguments.
        uint32_t keysym = uint32_t(letter);
        window->sendEvent(KsEvent::makeKeyFromKeysym(KsKeyDown, keysym, keysym, KsCommandKeyMask | more).get());
    };
    // A second click puts the caret at the end; select all takes the whole text again, and
    // typing replaces it instead of adding "a" to it.
    click({20, 15});
    click({20, 15});
    ASSERT_EQ(a->selectionLength(), 0u);
    chord(u'a');
    type(u"0.3\r");
    EXPECT_EQ(model->values["a"], KsValue("0.3"));

    // The steps build on each other: each starts from the focus, text, undo history and pasteboard
    // left by the one before, so their order matters.
    struct Step {
        const char* what;
        std::function<void()> keys;
        KsTextField* field;  // being edited after it, with this text
        std::string text;
    } steps[] = {
        {"copy a's text", [&] { chord(u'a'), chord(u'c'); }, a.get(), "0.3"},
        {"paste it over b's",
         [&] {
             click({20, 45}), chord(u'a'), chord(u'v');
         },
         b.get(), "0.3"},
        {"undo the paste", [&] { chord(u'z'); }, b.get(), "2"},
        {"redo it", [&] { chord(u'z', KsShiftKeyMask); }, b.get(), "0.3"},
        {"cut it", [&] { chord(u'a'), chord(u'x'); }, b.get(), ""},
        {"paste it back twice", [&] { chord(u'v'), chord(u'v'); }, b.get(), "0.30.3"},
        {"an unknown chord types nothing", [&] { chord(u'q'); }, b.get(), "0.30.3"},
    };
    // After the cut, the field is empty and the pasteboard holds "0.3", so two pastes give
    // "0.30.3": the caret ends up behind the pasted text, which is not selected.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.keys();
        EXPECT_EQ(window->firstResponder(), step.field);
        EXPECT_TRUE(step.field->isEditing());
        EXPECT_EQ(step.field->editedText(), step.text);
    }
    // Still the cut text: neither the pastes nor the unknown chord changed the pasteboard.
    EXPECT_EQ(KsPasteboard::generalPasteboard()->stringForType(KsPasteboardTypeString),
              std::optional<std::string>("0.3"));
    // None of the chords wrote to the model; the edited text is committed only by this Return.
    type(u"\r");
    EXPECT_EQ(model->values["b"], KsValue("0.30.3"));
}

TEST_F(KsControls, AnActiveColourWellTakesThePanelsChoiceAndReturnPressesTheDefaultButton) {
    model->values["color"] = KsColorValue({1, 0, 0, 1});
    auto well = add(KsColorWell::make(DyRect{{10, 10}, {50, 20}}));
    auto other = add(KsColorWell::make(DyRect{{80, 10}, {50, 20}}));
    well->bind("value", model.get(), "color");
    EXPECT_EQ(well->color(), (KsRGBA{1, 0, 0, 1}));
    // There is one colour panel for all wells and tests, which is why the test takes its button
    // out, deactivates the well and hides the panel at the end.
    KsColorPanel* panel = KsColorPanel::sharedColorPanel();
    // A click makes the well active, which loads its colour into the panel and brings the panel
    // up.
    click({20, 20});
    EXPECT_TRUE(well->isActive());
    EXPECT_EQ(panel->color(), (KsRGBA{1, 0, 0, 1}));
    EXPECT_TRUE(panel->isVisible());
    // At most one of the wells is active: activating the second one turns the first off. It is
    // activated again so that the panel's choices reach the bound model.
    other->activate(true);
    EXPECT_FALSE(well->isActive());
    well->activate(true);

    panel->setShowsAlpha(false);
    // While alpha is hidden the panel gives opaque colours only, so the 0.5 is written as 1.
    panel->setColorByUser({0, 0, 1, 0.5});
    EXPECT_EQ(KsColorFromValue(model->values["color"]), (KsRGBA{0, 0, 1, 1}));
    // The panel's swatches choose too: the first row's second one is light grey.
    panel->contentView()->display();
    DySize size = panel->contentView()->bounds().size;
    // The point works out at x = 44 and 52 below the top edge, subtracted from the height because
    // y counts upwards. The press alone chooses, without a release.
    panel->sendEvent(KsEvent::makeMouse(KsLeftMouseDown, {8 + 24 + 12, size.height - 40 - 12}).get());
    EXPECT_EQ(KsColorFromValue(model->values["color"]), (KsColorPanel::swatches()[1]));

    auto done = KsButton::make(DyRect{{0, 0}, {100, 28}});
    done->setTarget(&target);
    done->setAction("_doneColor:");
    // Setting the accessory view puts the button into the panel, so its window is the panel;
    // setting null below takes it out again. The default button is set separately, and both are
    // cleared so that the shared panel does not keep the test's button.
    panel->setAccessoryView(done.get());
    panel->setDefaultButton(done.get());
    EXPECT_EQ(done->window(), panel);
    panel->sendEvent(KsEvent::makeKey(KsKeyDown, u"\r").get());
    EXPECT_EQ(target.received, (std::vector<std::string>{"_doneColor:"}));
    panel->setAccessoryView(nullptr);
    panel->setDefaultButton(nullptr);
    EXPECT_EQ(done->window(), nullptr);
    well->deactivate();
    EXPECT_EQ(panel->activeWell(), nullptr);
    panel->orderOut();
}

TEST_F(KsControls, TheColourPanelsSlidersAndHexFieldChooseAnyColourAndAlphaWhenShown) {
    model->values["color"] = KsColorValue({1, 0, 0, 1});
    auto well = add(KsColorWell::make(DyRect{{10, 10}, {50, 20}}));
    well->bind("value", model.get(), "color");
    click({20, 20});
    KsColorPanel* panel = KsColorPanel::sharedColorPanel();
    ASSERT_TRUE(well->isActive());
    // A model value that is no colour becomes all -1, which matches no expected colour, so the
    // check fails instead of reading an empty optional.
    auto chosen = [&] { return KsColorFromValue(model->values["color"]).value_or(KsRGBA{-1, -1, -1, -1}); };
    // Tolerates 0.01 in each component, a little over two steps of an 8-bit channel (1 / 255 is
    // about 0.004).
    auto near = [](KsRGBA a, KsRGBA b) {
        return std::abs(a.r - b.r) < 0.01 && std::abs(a.g - b.g) < 0.01 && std::abs(a.b - b.b) < 0.01 &&
               std::abs(a.a - b.a) < 0.01;
    };
    // Converting to a null view gives window coordinates, which is what events sent to the panel
    // must carry, however deeply the view is nested.
    auto centreOf = [&](KsView* v) {
        DyRect f = v->convertRectToView(v->bounds(), nullptr);
        return DyPoint{f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2};
    };
    // The fixture's type() sends to the test window; these keys have to go to the panel instead.
    auto typeInPanel = [&](const std::u16string& text) {
        for (char16_t c : text) panel->sendEvent(KsEvent::makeKey(KsKeyDown, std::u16string(1, c)).get());
    };

    panel->setShowsAlpha(false);
    panel->makeKeyWindow();
    panel->contentView()->display();
    EXPECT_TRUE(panel->componentSlider(3)->isHidden()) << "no alpha slider without alpha";
    EXPECT_EQ(panel->hexField()->stringValue(), "#FF0000");
    // A click in the middle of the green slider sets green to a half.
    panel->sendEvent(KsEvent::makeMouse(KsLeftMouseDown, centreOf(panel->componentSlider(1))).get());
    panel->sendEvent(KsEvent::makeMouse(KsLeftMouseUp, centreOf(panel->componentSlider(1))).get());
    // Only green moves: red stays at 1 and blue at 0, since each slider changes its own component.
    EXPECT_TRUE(near(chosen(), {1, 0.5, 0, 1})) << chosen().g;
    // A dark blue-grey typed as a hex code.
    panel->sendEvent(KsEvent::makeMouse(KsLeftMouseDown, centreOf(panel->hexField())).get());
    panel->sendEvent(KsEvent::makeMouse(KsLeftMouseUp, centreOf(panel->hexField())).get());
    ASSERT_EQ(panel->firstResponder(), panel->hexField());
    typeInPanel(u"#334455\r");
    EXPECT_TRUE(near(chosen(), {0x33 / 255.0, 0x44 / 255.0, 0x55 / 255.0, 1}));
    // Exact equality holds because the typed digits and the expectation make the same division,
    // and the slider takes the value unrounded.
    EXPECT_EQ(panel->componentSlider(2)->doubleValue(), 0x55 / 255.0);

    // With alpha shown, the alpha slider and eight digits give half transparency.
    panel->setShowsAlpha(true);
    EXPECT_FALSE(panel->componentSlider(3)->isHidden());
    // The field is still being edited after Return, and its text is rewritten as soon as alpha
    // appears, with FF for the opaque colour.
    EXPECT_EQ(panel->hexField()->editedText(), "#334455FF");
    panel->componentSlider(3)->moveKnobTo(0.5);
    EXPECT_TRUE(near(chosen(), {0x33 / 255.0, 0x44 / 255.0, 0x55 / 255.0, 0.5}));
    // Replaces the text being edited without committing it; the Return that follows does that.
    // 0x80 is 128, so alpha becomes 128 / 255, about 0.502.
    panel->hexField()->setEditedText("#00FF0080");
    typeInPanel(u"\r");
    EXPECT_TRUE(near(chosen(), {0, 1, 0, 128 / 255.0}));

    // Codes that are no colour change nothing, beep, and the field shows the colour again.
    struct Case {
        const char* text;
        std::optional<KsRGBA> color;
    } cases[] = {
        {"#336699", KsRGBA{0.2, 0.4, 0.6, 1}},
        {"336699cc", KsRGBA{0.2, 0.4, 0.6, 0.8}},
        {"#33669", std::nullopt},
        {"#33669g", std::nullopt},
        {"", std::nullopt},
        {"#3366990011", std::nullopt},
    };
    // The leading # is optional and letters may be in either case. Six digits give an opaque
    // colour and eight add alpha: cc is 204, and 204 / 255 = 0.8. Five or ten digits, or a letter
    // such as g, give no colour.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::optional<KsRGBA> read = KsColorPanel::colorFromHexString(c.text);
        EXPECT_EQ(read.has_value(), c.color.has_value());
        // The colours are compared only when both exist; a mismatch in presence was reported just
        // above.
        if (read && c.color) {
            EXPECT_TRUE(near(*read, *c.color));
        }
    }
    KsRGBA before = chosen();
    uint64_t beeps = KsApplication::shared()->beepCount();
    panel->hexField()->setEditedText("blue");
    typeInPanel(u"\r");
    EXPECT_EQ(chosen(), before);
    EXPECT_EQ(KsApplication::shared()->beepCount(), beeps + 1);
    // Alpha is still shown, so the restored text has eight digits.
    EXPECT_EQ(panel->hexField()->editedText(), "#00FF0080");
    well->deactivate();
    panel->orderOut();
}

// Makes an opaque green 4 by 4 image. The context is for drawing between lockFocus and
// unlockFocus, which must come in pairs. Green reads the same in RGBA and BGRA, so the pixel check
// does not depend on byte order.
Ref<KsImage> smallImage() {
    Ref<KsImage> image = KsImage::makeWithSize(DySize{4, 4});
    DyContext* context = image->lockFocus();
    DyContextSetRGBFillColor(context, 0, 1, 0, 1);
    DyContextFillRect(context, DyRect{{0, 0}, {4, 4}});
    image->unlockFocus();
    return image;
}

TEST_F(KsControls, ImageViewsCopyCutAndPasteThroughTheGeneralPasteboard) {
    auto view = add(KsImageView::make(DyRect{{10, 10}, {70, 70}}));
    view->setImageFrameStyle(KsImageFrameStyle::Groove);
    KsPasteboard* board = KsPasteboard::generalPasteboard();
    // The general pasteboard is shared, so the test first replaces whatever it held with a type
    // that is no image.
    board->declareTypes({KsPasteboardTypeString}, nullptr);
    uint64_t beeps = KsApplication::shared()->beepCount();
    // A view that is not editable refuses the action and returns false. An editable one takes it,
    // and with no image to paste it beeps and still returns true.
    EXPECT_FALSE(view->performAction("paste:", nullptr));  // not editable
    view->setEditable(true);
    EXPECT_TRUE(view->performAction("paste:", nullptr));
    EXPECT_EQ(KsApplication::shared()->beepCount(), beeps + 1);
    EXPECT_EQ(view->image(), nullptr);

    view->setImage(smallImage());
    int64_t count = board->changeCount();
    EXPECT_TRUE(view->performAction("copy:", nullptr));
    EXPECT_EQ(board->changeCount(), count + 1);
    EXPECT_EQ(board->types(), (std::vector<std::string>{KsPasteboardTypeTIFF}));
    EXPECT_EQ(board->owner(), view.get());
    // Cut also puts the image on the pasteboard before clearing the view, so the paste below must
    // get it from there: the view no longer has one.
    EXPECT_TRUE(view->performAction("cut:", nullptr));
    EXPECT_EQ(view->image(), nullptr);
    EXPECT_TRUE(view->performAction("paste:", nullptr));
    ASSERT_NE(view->image(), nullptr);
    EXPECT_EQ(view->image()->size(), (DySize{4, 4}));
    window->display();
    // The centre of the 70 by 70 view framed at {10, 10}, well away from the groove frame and
    // inside the image.
    auto centre = pixelAt(45, 45);
    EXPECT_EQ(centre, (std::array<uint8_t, 4>{0, 255, 0, 255}));

    auto drag = KsPasteboard::pasteboardWithName("KsTestDrag");
    drag->declareTypes({KsPasteboardTypeString}, nullptr);
    drag->setString("text", KsPasteboardTypeString);
    auto info = makeRef<KsDraggingInfo>(drag, KsDragOperationEvery);
    // A drag is accepted only if three things hold: the pasteboard has an image, the source allows
    // copying and the view is editable. This one carries only text; the next has the image but
    // allows only a move.
    EXPECT_EQ(view->draggingEntered(info.get()), KsDragOperationNone);
    auto moveOnly = makeRef<KsDraggingInfo>(board, KsDragOperationMove);
    EXPECT_EQ(view->draggingEntered(moveOnly.get()), KsDragOperationNone);
    auto copying = makeRef<KsDraggingInfo>(board, KsDragOperationCopy);
    EXPECT_EQ(view->draggingEntered(copying.get()), KsDragOperationCopy);
    view->setEnabled(false);
    // Disabling the view makes it report itself as not editable, so the drag accepted a moment ago
    // is now refused.
    EXPECT_FALSE(view->isEditable());
    EXPECT_EQ(view->draggingEntered(copying.get()), KsDragOperationNone);
}

// Adds a field that the interface builder fills in, which shows that loading can set members of
// the derived controller.
class PanelController : public KsViewController {
public:
    using KsViewController::KsViewController;
    // Borrowed from the loaded view, which holds the field as its subview; null until the view is
    // loaded.
    KsTextField* field = nullptr;
};

// Registers a builder under a name; a controller made with that name runs it on the first call of
// view().
void installControllerInterface() {
    KsInterfaceRegistry::registerInterfaceFor<KsViewController>(
        "KsControlsTestPanel", [](KsViewController& owner, KsInterfaceContents&) {
            auto view = KsView::make(DyRect{{0, 0}, {120, 40}});
            auto field = KsTextField::make(DyRect{{10, 10}, {100, 19}});
            view->addSubview(field.get());
            // The local references end with the builder, so the controller must keep the view from
            // here on, and the view its field.
            owner.setView(view.get());
            // The builder is registered for the base class, so a controller of another type may
            // arrive; it gets the view but has no field to set.
            if (auto* typed = dynamic_cast<PanelController*>(&owner)) typed->field = field.get();
        });
}
KS_REGISTER_INTERFACES(installControllerInterface)

TEST_F(KsControls, ViewControllersLoadTheirViewFromTheRegistryOnFirstUse) {
    auto controller = makeRef<PanelController>("KsControlsTestPanel");
    EXPECT_FALSE(controller->isViewLoaded());
    // The first call runs the builder; the second must return the same view and not build another.
    KsView* view = controller->view();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(controller->view(), view);
    ASSERT_NE(controller->field, nullptr);
    EXPECT_EQ(controller->field->superview(), view);

    for (const char* name : {"KsControlsNoSuchPanel", ""}) {
        auto missing = makeRef<KsViewController>(name);
        // Caught by hand because the test checks the reason as well as the type. Returning from
        // view() counts as a failure.
        try {
            missing->view();
            ADD_FAILURE() << "a view for " << name;
        } catch (const KsException& e) {
            EXPECT_EQ(e.reason(), "Cannot find nib file");
        }
    }
}

TEST_F(KsControls, OpenPanelsKeepOnlyAllowedFilesAndCancelWithoutAChooser) {
    auto panel = KsOpenPanel::openPanel();
    panel->setAllowedFileTypes({"png", "JPG"});
    // Headless and without a chooser, nobody can answer, so the panel cancels at once instead of
    // waiting.
    EXPECT_EQ(panel->runModal(), KsModalResponseCancel);
    struct Case {
        std::vector<std::string> chosen;
        int64_t response;
        std::vector<std::string> kept;
    };
    // Extensions match in any case, so "b.PNG" fits "png". Only the last path part counts:
    // "/a.png/b" has its dot in the folder name and is refused. Of two allowed files only the
    // first is kept.
    for (const Case& c :
         {Case{{"/a/b.PNG"}, KsModalResponseOK, {"/a/b.PNG"}}, Case{{"/a/b.txt"}, KsModalResponseCancel, {}},
          Case{{"/a.png/b"}, KsModalResponseCancel, {}}, Case{{"/x.jpg", "/y.png"}, KsModalResponseOK, {"/x.jpg"}}}) {
        // Captures the current case by reference and is replaced on each pass, so it is not called
        // for a case that is gone.
        KsOpenPanel::setChooser([&](KsOpenPanel*) { return std::optional<std::vector<std::string>>(c.chosen); });
        EXPECT_EQ(panel->runModal(), c.response);
        // After a cancelled run the list is empty, so the files of an earlier run do not linger.
        EXPECT_EQ(panel->filenames(), c.kept);
    }
    // An optional without a value means the user dismissed the panel.
    KsOpenPanel::setChooser([](KsOpenPanel*) { return std::optional<std::vector<std::string>>(); });
    EXPECT_EQ(panel->runModal(), KsModalResponseCancel);
}

}  // namespace ks_controls_test
