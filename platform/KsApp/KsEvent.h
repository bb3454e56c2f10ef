#pragma once
// An input event as the playing view hands it to patches: a type code, a subtype, the text a key
// produces, and the mouse, scroll, gesture and pen fields. Events are made by the view layer (or
// by tests) and read by patches; once queued they are not changed.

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
    KsKeyDown = 10,
    KsKeyUp = 11,
    KsAppKitDefined = 13,
    KsSystemDefined = 14,
    KsPeriodic = 16,
    KsEventTypeRotate = 18,
    KsEventTypeBeginGesture = 19,
    KsEventTypeEndGesture = 20,
    KsScrollWheel = 22,
    KsTabletPoint = 23,
    KsOtherMouseDown = 25,
    KsOtherMouseUp = 26,
    KsOtherMouseDragged = 27,
    KsEventTypeMagnify = 30,
    KsEventTypeSwipe = 31,
};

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
};
