#pragma once
// An input event as the toolkit delivers it and the playing view hands it to patches: a type code,
// a subtype, modifier flags, the key's virtual code and the text it produces, the location in its
// window, a host-time stamp, and the mouse, scroll, gesture and pen fields. Events are made by a
// backend (or by tests) and read by responders and patches; once queued they are not changed.

#include <cstdint>
#include <string>
#include <utility>

#include "platform/Ks/core/KsGeometry.h"
#include "platform/Ks/core/KsObject.h"

// Event type codes.
enum KsEventType : int32_t {
    KsLeftMouseDown = 1,
    KsLeftMouseUp = 2,
    KsRightMouseDown = 3,
    KsRightMouseUp = 4,
    KsMouseMoved = 5,
    KsLeftMouseDragged = 6,
    KsRightMouseDragged = 7,
    KsMouseEntered = 8,
    KsMouseExited = 9,
    KsKeyDown = 10,
    KsKeyUp = 11,
    KsFlagsChanged = 12,
    KsAppKitDefined = 13,
    KsSystemDefined = 14,
    KsPeriodic = 16,
    KsEventTypeRotate = 18,
    KsEventTypeBeginGesture = 19,
    KsEventTypeEndGesture = 20,
    KsScrollWheel = 22,
    KsTabletPoint = 23,
    KsTabletProximity = 24,
    KsOtherMouseDown = 25,
    KsOtherMouseUp = 26,
    KsOtherMouseDragged = 27,
    KsEventTypeMagnify = 30,
    KsEventTypeSwipe = 31,
};

// The mask bit of one event type, and the mask of every type.
constexpr uint64_t KsEventMaskFromType(int32_t type) { return type > 0 && type < 64 ? uint64_t(1) << type : 0; }
constexpr uint64_t KsAnyEventMask = ~uint64_t(0);

// Modifier flags. Of the keys of a Linux keyboard, Control reports KsCommandKeyMask and Super
// KsControlKeyMask, so that key equivalents are typed with Control as elsewhere on Linux.
enum : uint64_t {
    KsAlphaShiftKeyMask = 0x10000,
    KsShiftKeyMask = 0x20000,
    KsControlKeyMask = 0x40000,
    KsAlternateKeyMask = 0x80000,
    KsCommandKeyMask = 0x100000,
    KsNumericPadKeyMask = 0x200000,
    KsFunctionKeyMask = 0x800000,
    KsDeviceIndependentModifierFlagsMask = 0xFFFF0000,
};

// Virtual key codes of the keys the toolkit and compositions name.
enum : uint16_t {
    KsKeyCodeA = 0,
    KsKeyCodeEqual = 24,
    KsKeyCodeReturn = 36,
    KsKeyCodeTab = 48,
    KsKeyCodeSpace = 49,
    KsKeyCodeDelete = 51,
    KsKeyCodeEscape = 53,
    KsKeyCodeKeypadEquals = 81,
    KsKeyCodeHelp = 114,
    KsKeyCodeForwardDelete = 117,
    KsKeyCodeLeftArrow = 123,
    KsKeyCodeRightArrow = 124,
    KsKeyCodeDownArrow = 125,
    KsKeyCodeUpArrow = 126,
    KsKeyCodeNone = 0xFFFF,
};

class KsWindow;

// The subtype of mouse events that come from a pen tablet.
constexpr int16_t KsTabletPointEventSubtype = 1;

// Pen buttons in `buttonMask`.
enum : uint32_t { KsPenTipMask = 1, KsPenLowerSideMask = 2, KsPenUpperSideMask = 4 };

// Key codes of keys that produce no text.
enum : char16_t {
    KsUpArrowFunctionKey = 0xF700,
    KsDownArrowFunctionKey = 0xF701,
    KsLeftArrowFunctionKey = 0xF702,
    KsRightArrowFunctionKey = 0xF703,
    KsF1FunctionKey = 0xF704,
    KsF15FunctionKey = 0xF712,
    KsInsertFunctionKey = 0xF727,
    KsDeleteFunctionKey = 0xF728,
    KsHomeFunctionKey = 0xF729,
    KsEndFunctionKey = 0xF72B,
    KsPageUpFunctionKey = 0xF72C,
    KsPageDownFunctionKey = 0xF72D,
    KsClearLineFunctionKey = 0xF739,
    KsHelpFunctionKey = 0xF746,
};

class KsEvent : public KsObject {
    KS_DECLARE_CLASS(KsEvent)
public:
    explicit KsEvent(int32_t type = 0);
    static Ref<KsEvent> make(int32_t type) { return makeRef<KsEvent>(type); }
    // A key event with the text the key produces (modifiers applied).
    static Ref<KsEvent> makeKey(int32_t type, std::u16string characters);
    // A key event as a keyboard reports it: the keysym (X11 numbering) of the key with modifiers
    // applied and of the key alone, and the modifier flags. Keys of the table (KsKeysym.h) get their
    // virtual key code and, for keys that produce no text, their function-key character.
    static Ref<KsEvent> makeKeyFromKeysym(int32_t type, uint32_t keysym, uint32_t unmodifiedKeysym, uint64_t flags,
                                          bool isRepeat = false);
    // A mouse event at `location` in the window's base coordinates (origin bottom left).
    static Ref<KsEvent> makeMouse(int32_t type, DyPoint location, uint64_t flags = 0, int64_t clickCount = 0);

    int32_t type() const { return type_; }
    int16_t subtype() const { return subtype_; }
    void setSubtype(int16_t subtype) { subtype_ = subtype; }
    const std::u16string& characters() const { return characters_; }
    void setCharacters(std::u16string characters) { characters_ = std::move(characters); }
    int64_t clickCount() const { return clickCount_; }
    void setClickCount(int64_t count) { clickCount_ = count; }
    double deltaX() const { return deltaX_; }
    double deltaY() const { return deltaY_; }
    double deltaZ() const { return deltaZ_; }
    void setDeltas(double dx, double dy, double dz = 0) {
        deltaX_ = dx;
        deltaY_ = dy;
        deltaZ_ = dz;
    }
    float rotation() const { return rotation_; }
    void setRotation(float rotation) { rotation_ = rotation; }
    double magnification() const { return magnification_; }
    void setMagnification(double magnification) { magnification_ = magnification; }
    DyPoint tilt() const { return tilt_; }
    void setTilt(DyPoint tilt) { tilt_ = tilt; }
    float pressure() const { return pressure_; }
    void setPressure(float pressure) { pressure_ = pressure; }
    uint32_t buttonMask() const { return buttonMask_; }
    void setButtonMask(uint32_t mask) { buttonMask_ = mask; }
    uint64_t modifierFlags() const { return modifierFlags_; }
    void setModifierFlags(uint64_t flags) { modifierFlags_ = flags; }
    uint16_t keyCode() const { return keyCode_; }
    void setKeyCode(uint16_t code) { keyCode_ = code; }
    // The text of the key without modifiers (Shift aside); the characters when never set.
    const std::u16string& charactersIgnoringModifiers() const {
        return hasUnmodified_ ? charactersIgnoringModifiers_ : characters_;
    }
    void setCharactersIgnoringModifiers(std::u16string characters) {
        charactersIgnoringModifiers_ = std::move(characters);
        hasUnmodified_ = true;
    }
    bool isARepeat() const { return isARepeat_; }
    void setIsARepeat(bool repeat) { isARepeat_ = repeat; }
    // The button number of mouse events: 0 left, 1 right, 2 and up the others.
    int64_t buttonNumber() const { return buttonNumber_; }
    void setButtonNumber(int64_t number) { buttonNumber_ = number; }
    DyPoint locationInWindow() const { return location_; }
    void setLocationInWindow(DyPoint location) { location_ = location; }
    // Host time of the event in seconds (KsClock); 0 when not stamped.
    double timestamp() const { return timestamp_; }
    void setTimestamp(double seconds) { timestamp_ = seconds; }
    // The window the event belongs to (not retained: events outlive no window they are sent to);
    // null for events not tied to one.
    KsWindow* window() const { return window_; }
    void setWindow(KsWindow* window) { window_ = window; }
    std::string description() const override;

protected:
    ~KsEvent() override;

private:
    int32_t type_;
    int16_t subtype_ = 0;
    std::u16string characters_;
    int64_t clickCount_ = 0;
    double deltaX_ = 0, deltaY_ = 0, deltaZ_ = 0;
    float rotation_ = 0;
    double magnification_ = 0;
    DyPoint tilt_{0, 0};
    float pressure_ = 0;
    uint32_t buttonMask_ = 0;
    uint64_t modifierFlags_ = 0;
    uint16_t keyCode_ = 0;
    bool hasUnmodified_ = false;
    bool isARepeat_ = false;
    std::u16string charactersIgnoringModifiers_;
    int64_t buttonNumber_ = 0;
    DyPoint location_{0, 0};
    double timestamp_ = 0;
    KsWindow* window_ = nullptr;
};
