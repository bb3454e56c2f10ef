#include "platform/KsApp/KsControl.h"

#include <algorithm>
#include <cmath>

#include "platform/Ks/core/KsException.h"
#include "platform/Ks/core/KsString.h"
#include "platform/KsApp/KsControlDrawingPrivate.h"
#include "platform/KsApp/KsPasteboard.h"
#include "platform/KsApp/KsWindow.h"

KS_DEFINE_CLASS(KsFormatter, KsObject, nullptr)
KS_DEFINE_CLASS(KsControl, KsView, nullptr)
KS_DEFINE_CLASS(KsButton, KsControl, ksFactory<KsButton>())
KS_DEFINE_CLASS(KsSlider, KsControl, ksFactory<KsSlider>())
KS_DEFINE_CLASS(KsTextField, KsControl, ksFactory<KsTextField>())
KS_DEFINE_CLASS(KsPopUpButton, KsControl, ksFactory<KsPopUpButton>())

namespace {
constexpr KsRGBA kText{0, 0, 0, 1};
constexpr KsRGBA kDisabledText{0.55, 0.55, 0.55, 1};
constexpr KsRGBA kFrame{0.45, 0.45, 0.45, 1};
constexpr KsRGBA kFace{0.93, 0.93, 0.93, 1};
constexpr KsRGBA kWhite{1, 1, 1, 1};
constexpr KsRGBA kSelection{0.65, 0.78, 0.95, 1};
constexpr KsRGBA kAccent{0.2, 0.42, 0.85, 1};

std::string utf8(const std::u16string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t c = s[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The byte where the character before or after `at` starts.
size_t stepUTF8(const std::string& s, size_t at, int direction) {
    if (direction < 0) {
        if (at == 0) return 0;
        size_t i = at - 1;
        while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
        return i;
    }
    if (at >= s.size()) return s.size();
    size_t i = at + 1;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    return i;
}
}  // namespace

double KsSystemFontSizeForControlSize(KsControlSize size) {
    switch (size) {
        case KsSmallControlSize: return 11;
        case KsMiniControlSize: return 9;
        default: return 13;
    }
}

KsFormatter::~KsFormatter() = default;

std::optional<std::string> KsFormatter::stringForObjectValue(const KsValue& value) const {
    if (value.isNull()) return std::nullopt;
    return value.stringValue();
}

bool KsFormatter::getObjectValue(KsValue* value, const std::string& string, std::string*) const {
    if (value) *value = KsValue(string);
    return true;
}

KsControl::KsControl(DyRect frame) : KsView(frame) {}
KsControl::~KsControl() { unbindAll(); }

void KsControl::setEnabled(bool on) {
    if (on == enabled_) return;
    enabled_ = on;
    setNeedsDisplay(true);
}

bool KsControl::sendAction() {
    if (action_.empty()) return false;
    if (auto* responder = dynamic_cast<KsResponder*>(target_)) return responder->performAction(action_, this);
    if (target_) return false;
    KsWindow* w = window();
    KsResponder* first = w ? w->firstResponder() : nullptr;
    if (first && first->tryToPerform(action_, this)) return true;
    return tryToPerform(action_, this);
}

void KsControl::setControlSize(KsControlSize size) {
    controlSize_ = size;
    setNeedsDisplay(true);
}

void KsControl::setFontSize(double size) {
    fontSize_ = size;
    setNeedsDisplay(true);
}

void KsControl::setAlignment(KsTextAlignment alignment) {
    alignment_ = alignment;
    setNeedsDisplay(true);
}

void KsControl::setLineBreakMode(KsLineBreakMode mode) {
    lineBreak_ = mode;
    setNeedsDisplay(true);
}

void KsControl::setObjectValue(const KsValue& value) {
    value_ = value;
    setNeedsDisplay(true);
}

std::string KsControl::stringValue() const {
    if (formatter_) return formatter_->stringForObjectValue(value_).value_or(std::string());
    return value_.isNull() ? std::string() : value_.stringValue();
}

void KsControl::setFormatter(Ref<KsFormatter> formatter) {
    formatter_ = std::move(formatter);
    setNeedsDisplay(true);
}

void KsControl::setValueForBinding(const KsValue& value, const std::string& binding) {
    if (binding == "value")
        setObjectValue(value);
    else if (binding == "enabled")
        setEnabled(value.boolValue());
}

void KsControl::userChangedValue(const KsValue& value) {
    setObjectValue(value);
    pushValueForBinding(value_, "value");
    sendAction();
}

void KsControl::drawText(const std::string& text, DyRect rect, bool enabled) {
    ksdraw::text(text, rect, fontSize_, alignment_, lineBreak_, enabled ? kText : kDisabledText);
}

std::vector<std::string> KsControl::accessibilityAttributeNames() const {
    return {"AXRole",     "AXTitle",  "AXValue",  "AXEnabled",           "AXFocused", "AXSize",
            "AXPosition", "AXParent", "AXWindow", "AXTopLevelUIElement", "AXChildren"};
}

KsValue KsControl::accessibilityAttributeValue(const std::string& attribute) {
    if (attribute == "AXRole") return KsValue(accessibilityRole());
    if (attribute == "AXTitle") return KsValue(accessibilityTitle());
    if (attribute == "AXValue") return accessibilityValue();
    if (attribute == "AXEnabled") return KsValue(enabled_);
    if (attribute == "AXFocused") return KsValue(window() && window()->firstResponder() == this);
    if (attribute == "AXSize") return KsValue::size(frame().size.width, frame().size.height);
    if (attribute == "AXPosition") {
        DyRect inWindow = convertRectToView(bounds(), nullptr);
        DyPoint p = inWindow.origin;
        if (window()) p = window()->convertBaseToScreen(p);
        return KsValue::point(p.x, p.y);
    }
    if (attribute == "AXParent") return superview() ? KsValue(Ref<KsObject>(superview())) : KsValue();
    if (attribute == "AXWindow" || attribute == "AXTopLevelUIElement")
        return window() ? KsValue(Ref<KsObject>(window())) : KsValue();
    if (attribute == "AXChildren") {
        KsArray children;
        for (const auto& v : subviews()) children.push_back(KsValue(Ref<KsObject>(v.get())));
        return KsValue(std::move(children));
    }
    return KsValue();
}

// Buttons

KsButton::KsButton(DyRect frame) : KsControl(frame) { value_ = KsValue(0); }
KsButton::~KsButton() = default;

void KsButton::setButtonType(KsButtonType type) {
    type_ = type;
    setNeedsDisplay(true);
}

void KsButton::setTitle(std::string title) {
    title_ = std::move(title);
    setNeedsDisplay(true);
}

void KsButton::sizeToFit() {
    double font = fontSize();
    DySize text = title_.empty() ? DySize{0, font + 2} : ksdraw::textSize(title_, font);
    double h;
    double w;
    if (type_ == KsButtonType::Switch || type_ == KsButtonType::Radio) {
        double box = controlSize() == KsSmallControlSize ? 12 : controlSize() == KsMiniControlSize ? 10 : 14;
        h = box + 2;
        w = box + 4 + (title_.empty() ? 0 : text.width + 4);
    } else {
        h = controlSize() == KsSmallControlSize ? 24 : controlSize() == KsMiniControlSize ? 18 : 28;
        w = std::max(text.width + 24, h);
    }
    setFrameSize(DySize{std::ceil(w), std::ceil(h)});
}

void KsButton::performClick() {
    if (!isEnabled()) return;
    if (type_ == KsButtonType::Switch || type_ == KsButtonType::Toggle)
        userChangedValue(KsValue(state() == KsOnState ? KsOffState : KsOnState));
    else if (type_ == KsButtonType::Radio)
        userChangedValue(KsValue(static_cast<int>(KsOnState)));
    else
        sendAction();
}

bool KsButton::accessibilityPerformPress() {
    if (!isEnabled()) return false;
    performClick();
    return true;
}

void KsButton::mouseDown(KsEvent*) {
    if (!isEnabled()) return;
    highlighted_ = true;
    setNeedsDisplay(true);
}

void KsButton::mouseUp(KsEvent* event) {
    if (!highlighted_) return;
    highlighted_ = false;
    setNeedsDisplay(true);
    // The click counts only when the button goes up inside.
    if (mouseInRect(convertPointFromView(event->locationInWindow(), nullptr), bounds())) performClick();
}

bool KsButton::performKeyEquivalent(KsEvent* event) {
    if (!isEnabled() || keyEquivalent_.empty() || !event) return KsControl::performKeyEquivalent(event);
    if (utf8(event->charactersIgnoringModifiers()) == keyEquivalent_) {
        performClick();
        return true;
    }
    return KsControl::performKeyEquivalent(event);
}

std::string KsButton::accessibilityRole() const {
    switch (type_) {
        case KsButtonType::Switch: return "AXCheckBox";
        case KsButtonType::Radio: return "AXRadioButton";
        default: return "AXButton";
    }
}

void KsButton::drawRect(DyRect) {
    DyRect b = bounds();
    bool on = state() == KsOnState;
    if (type_ == KsButtonType::Switch || type_ == KsButtonType::Radio) {
        double box = std::min(b.size.height - 2, controlSize() == KsSmallControlSize ? 12.0 : 14.0);
        DyRect r{{b.origin.x + 1, b.origin.y + std::floor((b.size.height - box) / 2)}, {box, box}};
        if (type_ == KsButtonType::Radio) {
            ksdraw::fillEllipse(r, kWhite);
            ksdraw::strokeEllipse(r, kFrame);
            if (on)
                ksdraw::fillEllipse(DyRect{{r.origin.x + box / 4, r.origin.y + box / 4}, {box / 2, box / 2}}, kAccent);
        } else {
            ksdraw::fillRect(r, on ? kAccent : kWhite);
            ksdraw::strokeRect(r, kFrame);
            if (on) {
                // A tick, drawn in view coordinates either way up.
                bool up = !isFlipped();
                auto y = [&](double f) { return up ? r.origin.y + box * (1 - f) : r.origin.y + box * f; };
                ksdraw::line({r.origin.x + box * 0.22, y(0.52)}, {r.origin.x + box * 0.42, y(0.74)}, kWhite, 2);
                ksdraw::line({r.origin.x + box * 0.42, y(0.74)}, {r.origin.x + box * 0.80, y(0.28)}, kWhite, 2);
            }
        }
        if (!title_.empty())
            drawText(title_, DyRect{{r.origin.x + box + 4, b.origin.y}, {b.size.width - box - 5, b.size.height}},
                     isEnabled());
        return;
    }
    DyRect r{{b.origin.x + 1, b.origin.y + 1}, {b.size.width - 2, b.size.height - 2}};
    ksdraw::fillRect(r, highlighted_ ? kSelection : kFace);
    ksdraw::strokeRect(r, kFrame);
    KsTextAlignment keep = alignment();
    setAlignment(KsTextAlignment::Center);
    drawText(title_, r, isEnabled());
    setAlignment(keep);
}

// Sliders

KsSlider::KsSlider(DyRect frame) : KsControl(frame) { value_ = KsValue(0.0); }
KsSlider::~KsSlider() = default;

void KsSlider::setSliderType(KsSliderType type) {
    type_ = type;
    setNeedsDisplay(true);
}

void KsSlider::setMinValue(double v) {
    min_ = v;
    setObjectValue(value_);
}

void KsSlider::setMaxValue(double v) {
    max_ = v;
    setObjectValue(value_);
}

void KsSlider::setObjectValue(const KsValue& value) {
    double v = value.doubleValue();
    if (std::isnan(v)) v = min_;
    if (max_ >= min_) v = std::clamp(v, min_, max_);
    KsControl::setObjectValue(KsValue(v));
}

double KsSlider::valueForPoint(DyPoint p) const {
    DyRect b = bounds();
    double span = max_ - min_;
    if (type_ == KsSliderType::Circular) {
        // Zero at the top, growing clockwise, one turn over the range.
        double cx = b.origin.x + b.size.width / 2, cy = b.origin.y + b.size.height / 2;
        double dx = p.x - cx, dy = isFlipped() ? cy - p.y : p.y - cy;
        double turn = std::atan2(dx, dy) / (2 * M_PI);
        if (turn < 0) turn += 1;
        if (turn >= 1) turn = 0;
        return min_ + turn * span;
    }
    double knob = std::min(b.size.height, 12.0);
    double usable = std::max(b.size.width - knob, 1.0);
    double f = std::clamp((p.x - b.origin.x - knob / 2) / usable, 0.0, 1.0);
    return min_ + f * span;
}

void KsSlider::moveKnobTo(double v) { userChangedValue(KsValue(v)); }

void KsSlider::mouseDown(KsEvent* event) {
    if (!isEnabled()) return;
    moveKnobTo(valueForPoint(convertPointFromView(event->locationInWindow(), nullptr)));
}

void KsSlider::mouseDragged(KsEvent* event) {
    if (!isEnabled()) return;
    moveKnobTo(valueForPoint(convertPointFromView(event->locationInWindow(), nullptr)));
}

void KsSlider::keyDown(KsEvent* event) {
    std::string command = commandForKeyEvent(event);
    double step = (max_ - min_) / 20;
    if (command == "moveRight:" || command == "moveUp:")
        moveKnobTo(std::min(doubleValue() + step, max_));
    else if (command == "moveLeft:" || command == "moveDown:")
        moveKnobTo(std::max(doubleValue() - step, min_));
    else
        KsControl::keyDown(event);
}

void KsSlider::drawRect(DyRect) {
    DyRect b = bounds();
    double span = max_ - min_;
    double f = span > 0 ? (doubleValue() - min_) / span : 0;
    KsRGBA knobColor = isEnabled() ? kAccent : kDisabledText;
    if (type_ == KsSliderType::Circular) {
        double d = std::min(b.size.width, b.size.height) - 2;
        DyRect r{{b.origin.x + (b.size.width - d) / 2, b.origin.y + (b.size.height - d) / 2}, {d, d}};
        ksdraw::fillEllipse(r, kWhite);
        ksdraw::strokeEllipse(r, kFrame);
        double cx = r.origin.x + d / 2, cy = r.origin.y + d / 2, a = f * 2 * M_PI;
        double dy = std::cos(a) * d * 0.32;
        DyPoint dot{cx + std::sin(a) * d * 0.32, isFlipped() ? cy - dy : cy + dy};
        ksdraw::fillEllipse(DyRect{{dot.x - 2, dot.y - 2}, {4, 4}}, knobColor);
        return;
    }
    double knob = std::min(b.size.height, 12.0);
    double cy = b.origin.y + b.size.height / 2;
    ksdraw::fillRect(DyRect{{b.origin.x + knob / 2, cy - 1.5}, {b.size.width - knob, 3}}, kFrame);
    double x = b.origin.x + f * std::max(b.size.width - knob, 0.0);
    DyRect k{{x, cy - knob / 2}, {knob, knob}};
    ksdraw::fillEllipse(k, knobColor);
    ksdraw::strokeEllipse(k, kFrame);
}

// Text fields

KsTextField::KsTextField(DyRect frame) : KsControl(frame) { value_ = KsValue(std::string()); }
KsTextField::~KsTextField() = default;

void KsTextField::setBezeled(bool on) {
    bezeled_ = on;
    setNeedsDisplay(true);
}

void KsTextField::setBordered(bool on) {
    bordered_ = on;
    setNeedsDisplay(true);
}

void KsTextField::setDrawsBackground(bool on) {
    drawsBackground_ = on;
    setNeedsDisplay(true);
}

void KsTextField::setTextColor(KsRGBA c) {
    textColor_ = c;
    setNeedsDisplay(true);
}

void KsTextField::setObjectValue(const KsValue& value) {
    KsControl::setObjectValue(value);
    // A value set from outside while editing (a binding) replaces the edited text.
    if (editing_) {
        editText_ = stringValue();
        selectText();
    }
}

std::string KsTextField::stringValue() const { return KsControl::stringValue(); }

void KsTextField::setEditedText(std::string text) {
    editText_ = std::move(text);
    selStart_ = editText_.size();
    selLength_ = 0;
    setNeedsDisplay(true);
}

void KsTextField::selectText() {
    selStart_ = 0;
    selLength_ = editText_.size();
    setNeedsDisplay(true);
}

bool KsTextField::becomeFirstResponder() {
    if (!isSelectable() || !isEnabled()) return false;
    editing_ = true;
    beganByClick_ = true;
    editText_ = stringValue();
    undoEdits_.clear();
    redoEdits_.clear();
    selectText();
    return true;
}

bool KsTextField::resignFirstResponder() {
    if (editing_) endEditing(false);
    return true;
}

void KsTextField::endEditing(bool sendsAction) {
    if (!editing_) return;
    editing_ = false;
    if (isEditable()) {
        KsValue v(editText_);
        if (KsFormatter* f = formatter()) {
            KsValue parsed;
            if (f->getObjectValue(&parsed, editText_, nullptr))
                v = parsed;
            else
                v = value_;
        }
        KsControl::setObjectValue(v);
        pushValueForBinding(value_, "value");
    }
    setNeedsDisplay(true);
    if (sendsAction) sendAction();
}

void KsTextField::abortEditing() {
    editing_ = false;
    editText_.clear();
    setNeedsDisplay(true);
}

void KsTextField::mouseDown(KsEvent* event) {
    if (!isSelectable() || !isEnabled()) return KsControl::mouseDown(event);
    if (window() && window()->firstResponder() != this) window()->makeFirstResponder(this);
    // The click that began editing leaves the whole text selected; later ones place the caret.
    bool first = std::exchange(beganByClick_, false);
    if (editing_ && !first) {
        // A click puts the caret at the end: the fields are short, and this keeps the text whole.
        selStart_ = editText_.size();
        selLength_ = 0;
        setNeedsDisplay(true);
    }
}

void KsTextField::keyDown(KsEvent* event) {
    beganByClick_ = false;
    if (!editing_) return KsControl::keyDown(event);
    // Option-Tab types a tab rather than moving on.
    if ((event->modifierFlags() & KsAlternateKeyMask) && event->characters() == u"\t") return insertText(u"\t");
    interpretKeyEvents(event);
}

void KsTextField::rememberEdit() {
    undoEdits_.push_back(EditState{editText_, selStart_, selLength_});
    redoEdits_.clear();
}

void KsTextField::restoreEdit(std::vector<EditState>& from, std::vector<EditState>& to) {
    if (from.empty()) return;
    to.push_back(EditState{editText_, selStart_, selLength_});
    EditState state = std::move(from.back());
    from.pop_back();
    editText_ = std::move(state.text);
    selStart_ = std::min(state.start, editText_.size());
    selLength_ = std::min(state.length, editText_.size() - selStart_);
    setNeedsDisplay(true);
}

bool KsTextField::performAction(const std::string& selector, KsObject* sender) {
    if (!editing_) return KsControl::performAction(selector, sender);
    const std::string selected = editText_.substr(selStart_, selLength_);
    if (selector == "selectAll:") {
        selectText();
    } else if (selector == "copy:" || selector == "cut:") {
        if (selected.empty()) return true;
        KsPasteboard* board = KsPasteboard::generalPasteboard();
        board->declareTypes({KsPasteboardTypeString}, nullptr);
        board->setString(selected, KsPasteboardTypeString);
        if (selector == "cut:" && isEditable()) deleteSelectionOr(0);
    } else if (selector == "paste:") {
        std::optional<std::string> text = KsPasteboard::generalPasteboard()->stringForType(KsPasteboardTypeString);
        if (isEditable() && text) insertText(KsString::toUTF16(*text));
    } else if (selector == "undo:" || selector == "redo:") {
        // Past the edits of this editing, undo is the window's or the document's.
        std::vector<EditState>& from = selector == "undo:" ? undoEdits_ : redoEdits_;
        if (from.empty()) return KsControl::performAction(selector, sender);
        restoreEdit(from, selector == "undo:" ? redoEdits_ : undoEdits_);
    } else {
        return KsControl::performAction(selector, sender);
    }
    return true;
}

void KsTextField::deleteSelectionOr(int direction) {
    if (selLength_ > 0 || (direction < 0 && selStart_ > 0) || (direction > 0 && selStart_ < editText_.size()))
        rememberEdit();
    if (selLength_ > 0) {
        editText_.erase(selStart_, selLength_);
    } else if (direction < 0 && selStart_ > 0) {
        size_t from = stepUTF8(editText_, selStart_, -1);
        editText_.erase(from, selStart_ - from);
        selStart_ = from;
    } else if (direction > 0 && selStart_ < editText_.size()) {
        size_t to = stepUTF8(editText_, selStart_, 1);
        editText_.erase(selStart_, to - selStart_);
    }
    selLength_ = 0;
    setNeedsDisplay(true);
}

void KsTextField::insertText(const std::u16string& text) {
    if (!editing_ || !isEditable()) return;
    std::string s = utf8(text);
    // Plain text: no line breaks in one-line fields.
    if (!wraps_) s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return c == '\n' || c == '\r'; }), s.end());
    rememberEdit();
    editText_.replace(selStart_, selLength_, s);
    selStart_ += s.size();
    selLength_ = 0;
    setNeedsDisplay(true);
}

void KsTextField::doCommandBySelector(const std::string& selector) {
    if (selector == "insertNewline:") {
        endEditing(true);
        // Editing goes on in the field, as after Return the field stays first responder.
        if (window() && window()->firstResponder() == this) becomeFirstResponder();
    } else if (selector == "insertTab:" || selector == "insertBacktab:") {
        KsView* next = nextKeyView();
        endEditing(false);
        if (window()) window()->makeFirstResponder(next ? static_cast<KsResponder*>(next) : window());
    } else if (selector == "deleteBackward:") {
        if (isEditable()) deleteSelectionOr(-1);
    } else if (selector == "deleteForward:") {
        if (isEditable()) deleteSelectionOr(1);
    } else if (selector == "moveLeft:") {
        selStart_ = selLength_ ? selStart_ : stepUTF8(editText_, selStart_, -1);
        selLength_ = 0;
        setNeedsDisplay(true);
    } else if (selector == "moveRight:") {
        selStart_ = selLength_ ? selStart_ + selLength_ : stepUTF8(editText_, selStart_, 1);
        selLength_ = 0;
        setNeedsDisplay(true);
    } else if (performAction(selector, this)) {
    } else if (nextResponder()) {
        nextResponder()->tryToPerform(selector, this);
    }
}

void KsTextField::drawRect(DyRect) {
    DyRect b = bounds();
    if (drawsBackground_ || bezeled_) ksdraw::fillRect(b, isEnabled() && (editable_ || bezeled_) ? kWhite : kFace);
    if (bezeled_ || bordered_) ksdraw::strokeRect(b, editing_ ? kAccent : kFrame);
    DyRect inner{{b.origin.x + 3, b.origin.y + 1}, {b.size.width - 6, b.size.height - 2}};
    if (editing_) {
        if (selLength_ > 0 && selLength_ == editText_.size()) ksdraw::fillRect(inner, kSelection);
        ksdraw::text(editText_, inner, fontSize(), alignment(), KsLineBreakMode::Clipping, textColor_, wraps_);
        if (selLength_ == 0) {
            DySize before = ksdraw::textSize(editText_.substr(0, selStart_), fontSize());
            double x = std::min(inner.origin.x + before.width, inner.origin.x + inner.size.width - 1);
            ksdraw::line({x + 0.5, inner.origin.y + 2}, {x + 0.5, inner.origin.y + inner.size.height - 2}, kText);
        }
        return;
    }
    ksdraw::text(stringValue(), inner, fontSize(), alignment(), lineBreakMode(),
                 isEnabled() ? textColor_ : kDisabledText, wraps_);
}

// Pop-up buttons

KsPopUpButton::KsPopUpButton(DyRect frame) : KsControl(frame), menu_(makeRef<KsMenu>()) {}
KsPopUpButton::~KsPopUpButton() = default;

void KsPopUpButton::setMenu(Ref<KsMenu> menu) {
    menu_ = menu ? std::move(menu) : makeRef<KsMenu>();
    selectItemAtIndex(menu_->numberOfItems() ? 0 : -1);
}

void KsPopUpButton::addItemWithTitle(const std::string& title) {
    // A title already there moves to the end, as titles name the items.
    if (KsMenuItem* old = menu_->itemWithTitle(title))
        menu_->removeItemAtIndex(static_cast<size_t>(menu_->indexOfItem(old)));
    menu_->addItemWithTitle(title);
    if (selected_ < 0) selectItemAtIndex(0);
    setNeedsDisplay(true);
}

void KsPopUpButton::addItemsWithTitles(const std::vector<std::string>& titles) {
    for (const auto& t : titles) addItemWithTitle(t);
}

void KsPopUpButton::removeAllItems() {
    menu_->removeAllItems();
    selected_ = -1;
    setNeedsDisplay(true);
}

std::vector<std::string> KsPopUpButton::itemTitles() const {
    std::vector<std::string> titles;
    for (const auto& item : menu_->items()) titles.push_back(item->title());
    return titles;
}

KsMenuItem* KsPopUpButton::selectedItem() const {
    return selected_ < 0 ? nullptr : menu_->itemAtIndex(static_cast<size_t>(selected_));
}

std::string KsPopUpButton::titleOfSelectedItem() const {
    KsMenuItem* item = selectedItem();
    return item ? item->title() : std::string();
}

void KsPopUpButton::selectItemAtIndex(int64_t index) {
    KsMenuItem* item = index >= 0 ? menu_->itemAtIndex(static_cast<size_t>(index)) : nullptr;
    if (item && item->isSeparatorItem()) item = nullptr;
    for (const auto& i : menu_->items()) i->setState(i.get() == item ? KsOnState : KsOffState);
    selected_ = item ? index : -1;
    value_ = KsValue(selected_, KsNumberType::SInt64);
    setNeedsDisplay(true);
}

void KsPopUpButton::selectItemWithTitle(const std::string& title) {
    KsMenuItem* item = menu_->itemWithTitle(title);
    selectItemAtIndex(item ? menu_->indexOfItem(item) : -1);
}

void KsPopUpButton::setValueForBinding(const KsValue& value, const std::string& binding) {
    if (binding == "selectedIndex")
        selectItemAtIndex(value.isNull() ? -1 : value.integerValue());
    else
        KsControl::setValueForBinding(value, binding);
}

void KsPopUpButton::mouseDown(KsEvent* event) {
    if (!isEnabled()) return;
    Ref<KsMenu> menu = menu_;
    KsMenuItem* chosen = KsMenu::popUpContextMenu(menu.get(), event, this);
    if (!chosen) return;
    int64_t index = menu->indexOfItem(chosen);
    if (index < 0 || menu != menu_) return;
    selectItemAtIndex(index);
    pushValueForBinding(KsValue(selected_, KsNumberType::SInt64), "selectedIndex");
    sendAction();
}

bool KsPopUpButton::performKeyEquivalent(KsEvent* event) {
    if (!isEnabled() || !event || event->charactersIgnoringModifiers().empty()) return false;
    const std::string key = utf8(event->charactersIgnoringModifiers());
    const uint64_t held = event->modifierFlags() & KsDeviceIndependentModifierFlagsMask;
    for (size_t i = 0; i < menu_->numberOfItems(); ++i) {
        KsMenuItem* item = menu_->itemAtIndex(i);
        if (!item || !item->isEnabled() || item->keyEquivalent() != key) continue;
        if ((item->keyEquivalentModifierMask() & held) != item->keyEquivalentModifierMask()) continue;
        selectItemAtIndex(static_cast<int64_t>(i));
        pushValueForBinding(KsValue(selected_, KsNumberType::SInt64), "selectedIndex");
        sendAction();
        return true;
    }
    return false;
}

void KsPopUpButton::drawRect(DyRect) {
    DyRect b = bounds();
    DyRect r{{b.origin.x + 1, b.origin.y + 1}, {b.size.width - 2, b.size.height - 2}};
    ksdraw::fillRect(r, kFace);
    ksdraw::strokeRect(r, kFrame);
    double arrow = std::min(r.size.height, 14.0);
    drawText(titleOfSelectedItem(), DyRect{{r.origin.x + 5, r.origin.y}, {r.size.width - arrow - 8, r.size.height}},
             isEnabled());
    double ax = r.origin.x + r.size.width - arrow, cy = r.origin.y + r.size.height / 2;
    ksdraw::line({ax + 2, cy + 2}, {ax + arrow / 2, cy + 5}, kFrame);
    ksdraw::line({ax + arrow / 2, cy + 5}, {ax + arrow - 2, cy + 2}, kFrame);
    ksdraw::line({ax + 2, cy - 2}, {ax + arrow / 2, cy - 5}, kFrame);
    ksdraw::line({ax + arrow / 2, cy - 5}, {ax + arrow - 2, cy - 2}, kFrame);
}
