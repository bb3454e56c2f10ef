#pragma once
// Controls: views with a value, enabling, a tag, a target and action, a formatter and bindings.
// Buttons (switch, push, radio), linear and circular sliders, text fields that edit through their
// own field editor, and pop-up buttons. They draw with cairo and pango, plainly: recognisable
// rather than styled. What the user changes is written through the control's bindings first, then
// the action is sent.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Ks/core/KsWeakRef.h"
#include "platform/KsApp/KsBinding.h"
#include "platform/KsApp/KsMenu.h"
#include "platform/KsApp/KsView.h"
#include "platform/KsApp/KsWindow.h"

// Turns values into text and text into values for text fields.
class KsFormatter : public KsObject {
    KS_DECLARE_CLASS(KsFormatter)
public:
    // Null when the value has no text form.
    virtual std::optional<std::string> stringForObjectValue(const KsValue& value) const;
    // The value of `string` into `value` (when given); false (with `error` when given) when the
    // text does not stand for a value.
    virtual bool getObjectValue(KsValue* value, const std::string& string, std::string* error) const;

protected:
    ~KsFormatter() override;
};

enum KsControlSize : int {
    KsRegularControlSize = 0,
    KsSmallControlSize = 1,
    KsMiniControlSize = 2,
};

enum class KsTextAlignment : int { Left = 0, Right = 1, Center = 2 };
enum class KsLineBreakMode : int { Clipping = 0, TruncatingHead = 1, TruncatingTail = 2, TruncatingMiddle = 3 };

// Font sizes of the system font by control size.
double KsSystemFontSizeForControlSize(KsControlSize size);

class KsControl : public KsView, public KsBindable {
    KS_DECLARE_CLASS(KsControl)
public:
    explicit KsControl(DyRect frame = DyRect{});

    bool isEnabled() const { return enabled_; }
    virtual void setEnabled(bool on);
    int64_t tag() const { return tag_; }
    void setTag(int64_t tag) { tag_ = tag; }
    // Not retained; null sends the action up the responder chain from the first responder.
    KsObject* target() const { return target_; }
    void setTarget(KsObject* target) { target_ = target; }
    const std::string& action() const { return action_; }
    void setAction(std::string action) { action_ = std::move(action); }
    // Sends the action (when there is one); true when someone performed it.
    bool sendAction();

    KsControlSize controlSize() const { return controlSize_; }
    void setControlSize(KsControlSize size);
    double fontSize() const { return fontSize_; }
    void setFontSize(double size);
    KsTextAlignment alignment() const { return alignment_; }
    void setAlignment(KsTextAlignment alignment);
    KsLineBreakMode lineBreakMode() const { return lineBreak_; }
    void setLineBreakMode(KsLineBreakMode mode);

    // The value: numbers, strings or objects; the typed accessors convert.
    const KsValue& objectValue() const { return value_; }
    virtual void setObjectValue(const KsValue& value);
    double doubleValue() const { return value_.doubleValue(); }
    void setDoubleValue(double v) { setObjectValue(KsValue(v)); }
    int64_t integerValue() const { return value_.integerValue(); }
    void setIntegerValue(int64_t v) { setObjectValue(KsValue(v, KsNumberType::SInt64)); }
    // The value's text (through the formatter when there is one).
    virtual std::string stringValue() const;
    virtual void setStringValue(const std::string& s) { setObjectValue(KsValue(s)); }
    KsFormatter* formatter() const { return formatter_.get(); }
    void setFormatter(Ref<KsFormatter> formatter);

    // The keyboard loop (not retained).
    KsView* nextKeyView() const { return nextKeyView_.lock().get(); }
    void setNextKeyView(KsView* view) { nextKeyView_ = WeakRef<KsView>(view); }

    // Bindings: "value" and "enabled" by default.
    std::vector<std::string> exposedBindings() const override { return {"value", "enabled"}; }
    void setValueForBinding(const KsValue& value, const std::string& binding) override;
    void setEnabledByBinding(bool on) override { setEnabled(on); }

    // Accessibility: the attributes assistive tools read, and the press action.
    virtual std::string accessibilityRole() const { return "AXUnknown"; }
    virtual std::string accessibilityTitle() const { return {}; }
    virtual KsValue accessibilityValue() const { return value_; }
    virtual bool accessibilityPerformPress() { return false; }
    // "AXRole", "AXTitle", "AXValue", "AXEnabled", "AXFocused", "AXSize", "AXPosition" (screen),
    // "AXParent", "AXWindow", "AXTopLevelUIElement", "AXChildren"; null for anything else.
    KsValue accessibilityAttributeValue(const std::string& attribute);
    std::vector<std::string> accessibilityAttributeNames() const;

protected:
    ~KsControl() override;
    // What the user changed: written through the "value" binding, then the action is sent.
    void userChangedValue(const KsValue& value);
    // The control's text colour and the fill behind text, by enabling.
    void drawText(const std::string& text, DyRect rect, bool enabled);

    KsValue value_;

private:
    bool enabled_ = true;
    int64_t tag_ = 0;
    KsObject* target_ = nullptr;
    std::string action_;
    KsControlSize controlSize_ = KsRegularControlSize;
    double fontSize_ = 13;
    KsTextAlignment alignment_ = KsTextAlignment::Left;
    KsLineBreakMode lineBreak_ = KsLineBreakMode::Clipping;
    Ref<KsFormatter> formatter_;
    WeakRef<KsView> nextKeyView_;
};

enum class KsButtonType : int { MomentaryPushIn = 0, Switch = 3, Radio = 4, Toggle = 6 };
enum class KsBezelStyle : int { Rounded = 1, RegularSquare = 2, SmallSquare = 10 };

class KsButton : public KsControl {
    KS_DECLARE_CLASS(KsButton)
public:
    explicit KsButton(DyRect frame = DyRect{});
    static Ref<KsButton> make(DyRect frame) { return makeRef<KsButton>(frame); }

    KsButtonType buttonType() const { return type_; }
    void setButtonType(KsButtonType type);
    const std::string& title() const { return title_; }
    void setTitle(std::string title);
    KsBezelStyle bezelStyle() const { return bezel_; }
    void setBezelStyle(KsBezelStyle style) { bezel_ = style; }
    // The on/off state of switches and radios (the value as an integer).
    int state() const { return static_cast<int>(integerValue()); }
    void setState(int state) { setObjectValue(KsValue(state)); }
    const std::string& keyEquivalent() const { return keyEquivalent_; }
    void setKeyEquivalent(std::string key) { keyEquivalent_ = std::move(key); }
    // Sizes the frame to the title and box (the origin stays).
    void sizeToFit();
    // Clicks the button as the user would: toggles switches, sends the action.
    void performClick();

    void mouseDown(KsEvent* event) override;
    void mouseUp(KsEvent* event) override;
    bool performKeyEquivalent(KsEvent* event) override;
    bool acceptsFirstResponder() const override { return isEnabled(); }
    void drawRect(DyRect dirty) override;
    std::string accessibilityRole() const override;
    std::string accessibilityTitle() const override { return title_; }
    bool accessibilityPerformPress() override;

protected:
    ~KsButton() override;

private:
    KsButtonType type_ = KsButtonType::MomentaryPushIn;
    KsBezelStyle bezel_ = KsBezelStyle::Rounded;
    std::string title_;
    std::string keyEquivalent_;
    bool highlighted_ = false;
};

enum class KsSliderType : int { Linear = 0, Circular = 1 };

class KsSlider : public KsControl {
    KS_DECLARE_CLASS(KsSlider)
public:
    explicit KsSlider(DyRect frame = DyRect{});
    static Ref<KsSlider> make(DyRect frame) { return makeRef<KsSlider>(frame); }

    KsSliderType sliderType() const { return type_; }
    void setSliderType(KsSliderType type);
    double minValue() const { return min_; }
    void setMinValue(double v);
    double maxValue() const { return max_; }
    void setMaxValue(double v);
    // Clamped to the range (a circular slider's value runs from min up to max).
    void setObjectValue(const KsValue& value) override;
    // The value at a point of the bounds (the knob's position there).
    double valueForPoint(DyPoint point) const;
    // A knob moved by the user to `value`: set, written through the binding, action sent.
    virtual void moveKnobTo(double value);

    void mouseDown(KsEvent* event) override;
    void mouseDragged(KsEvent* event) override;
    void keyDown(KsEvent* event) override;
    bool acceptsFirstResponder() const override { return isEnabled(); }
    void drawRect(DyRect dirty) override;
    std::string accessibilityRole() const override { return "AXSlider"; }

protected:
    ~KsSlider() override;

private:
    KsSliderType type_ = KsSliderType::Linear;
    double min_ = 0;
    double max_ = 1;
};

// Text fields edit their text in a field editor of their own while they are first responder: the
// text is selected as a whole when editing begins, typing replaces the selection, Return ends
// editing and sends the action, Tab ends it and moves to the next key view, Escape asks the
// responder chain to cancel.
class KsTextField : public KsControl {
    KS_DECLARE_CLASS(KsTextField)
public:
    explicit KsTextField(DyRect frame = DyRect{});
    static Ref<KsTextField> make(DyRect frame) { return makeRef<KsTextField>(frame); }

    bool isEditable() const { return editable_; }
    void setEditable(bool on) { editable_ = on; }
    bool isSelectable() const { return selectable_ || editable_; }
    void setSelectable(bool on) { selectable_ = on; }
    bool isBezeled() const { return bezeled_; }
    void setBezeled(bool on);
    bool isBordered() const { return bordered_; }
    void setBordered(bool on);
    bool drawsBackground() const { return drawsBackground_; }
    void setDrawsBackground(bool on);
    // Wrapping lines (more than one) or one line scrolled sideways.
    bool wraps() const { return wraps_; }
    void setWraps(bool on) { wraps_ = on; }
    bool isScrollable() const { return !wraps_; }
    void setScrollable(bool on) { wraps_ = !on; }
    KsRGBA textColor() const { return textColor_; }
    void setTextColor(KsRGBA c);

    void setObjectValue(const KsValue& value) override;
    std::string stringValue() const override;

    // Editing (the field editor).
    bool isEditing() const { return editing_; }
    const std::string& editedText() const { return editText_; }
    // The selection in the edited text (bytes); the caret when empty.
    size_t selectionStart() const { return selStart_; }
    size_t selectionLength() const { return selLength_; }
    void setEditedText(std::string text);
    void selectText();
    // Ends editing: the formatter turns the text into the value, the value is written through the
    // binding and, for `sendsAction`, the action is sent.
    void endEditing(bool sendsAction);
    // Ends editing keeping the value as it was (the edited text is dropped).
    void abortEditing();

    bool acceptsFirstResponder() const override { return isSelectable() && isEnabled(); }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    void mouseDown(KsEvent* event) override;
    void keyDown(KsEvent* event) override;
    void insertText(const std::u16string& text) override;
    void doCommandBySelector(const std::string& selector) override;
    // While editing: "selectAll:", "copy:", "cut:", "paste:" (the general pasteboard's string),
    // "undo:" and "redo:" of the edits made since editing began; other selectors go on.
    bool performAction(const std::string& selector, KsObject* sender) override;
    void drawRect(DyRect dirty) override;
    std::string accessibilityRole() const override { return editable_ ? "AXTextField" : "AXStaticText"; }

protected:
    ~KsTextField() override;

private:
    struct EditState {
        std::string text;
        size_t start, length;
    };
    void deleteSelectionOr(int direction);
    // Keeps the text and selection before an edit for undo.
    void rememberEdit();
    void restoreEdit(std::vector<EditState>& from, std::vector<EditState>& to);
    std::vector<EditState> undoEdits_;
    std::vector<EditState> redoEdits_;
    bool editable_ = true;
    bool selectable_ = true;
    bool bezeled_ = true;
    bool bordered_ = false;
    bool drawsBackground_ = true;
    bool wraps_ = false;
    KsRGBA textColor_{0, 0, 0, 1};
    bool editing_ = false;
    bool beganByClick_ = false;
    std::string editText_;
    size_t selStart_ = 0;
    size_t selLength_ = 0;
};

// A button showing its selected item that pops its menu up when pressed.
class KsPopUpButton : public KsControl {
    KS_DECLARE_CLASS(KsPopUpButton)
public:
    explicit KsPopUpButton(DyRect frame = DyRect{});
    static Ref<KsPopUpButton> make(DyRect frame) { return makeRef<KsPopUpButton>(frame); }

    KsMenu* menu() const { return menu_.get(); }
    void setMenu(Ref<KsMenu> menu);
    size_t numberOfItems() const { return menu_->numberOfItems(); }
    void addItemWithTitle(const std::string& title);
    void addItemsWithTitles(const std::vector<std::string>& titles);
    void removeAllItems();
    KsMenuItem* itemAtIndex(size_t index) const { return menu_->itemAtIndex(index); }
    std::vector<std::string> itemTitles() const;
    // -1 when nothing is selected.
    int64_t indexOfSelectedItem() const { return selected_; }
    KsMenuItem* selectedItem() const;
    std::string titleOfSelectedItem() const;
    // An index outside the items (or of a separator) selects nothing.
    void selectItemAtIndex(int64_t index);
    void selectItemWithTitle(const std::string& title);

    // The menu pops up; the chosen item is selected, written through "selectedIndex" and the
    // action sent.
    void mouseDown(KsEvent* event) override;
    // An enabled item whose key equivalent is the key's character (its modifiers held) is chosen
    // as a click on it would: selected, written through "selectedIndex" and the action sent.
    bool performKeyEquivalent(KsEvent* event) override;
    bool acceptsFirstResponder() const override { return isEnabled(); }
    void drawRect(DyRect dirty) override;
    std::string accessibilityRole() const override { return "AXPopUpButton"; }
    KsValue accessibilityValue() const override { return KsValue(titleOfSelectedItem()); }

    std::vector<std::string> exposedBindings() const override { return {"selectedIndex", "enabled"}; }
    void setValueForBinding(const KsValue& value, const std::string& binding) override;

protected:
    ~KsPopUpButton() override;

private:
    Ref<KsMenu> menu_;
    int64_t selected_ = -1;
};
