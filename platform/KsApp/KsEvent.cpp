/*
 * Builds key and mouse events from backend input and formats them for logging. The factories start
 * from a bare event of the given type and fill in only the fields that apply, leaving the rest at
 * their defaults. Keysym and mouse events are stamped with host time, while events made from plain
 * characters are not.
 */
#include "platform/KsApp/KsEvent.h"

#include "platform/Ks/core/KsClock.h"
#include "platform/Ks/core/KsFormat.h"
#include "platform/KsApp/KsKeysym.h"

KS_DEFINE_CLASS(KsEvent, KsObject, nullptr)

KsEvent::KsEvent(int32_t type) : type_(type) {}
KsEvent::~KsEvent() = default;

Ref<KsEvent> KsEvent::makeKey(int32_t type, std::u16string characters) {
    Ref<KsEvent> event = make(type);
    event->characters_ = std::move(characters);
    return event;
}

Ref<KsEvent> KsEvent::makeKeyFromKeysym(int32_t type, uint32_t keysym, uint32_t unmodifiedKeysym, uint64_t flags,
                                        bool isRepeat) {
    KsKeysymInfo info = KsKeysymLookup(keysym);
    // A zero unmodified keysym means it is unknown, and the modified one serves for both.
    KsKeysymInfo plain = KsKeysymLookup(unmodifiedKeysym ? unmodifiedKeysym : keysym);
    Ref<KsEvent> event = make(type);
    // The key with modifiers may be missing from the table while the bare key is there. The test
    // is against KsKeyCodeNone because 0 is a real code, that of the A key.
    event->keyCode_ = info.keyCode != KsKeyCodeNone ? info.keyCode : plain.keyCode;
    event->characters_ = info.characters;
    // The setter also marks the text as set, so an empty string is reported as empty instead of
    // falling back to `characters_`.
    event->setCharactersIgnoringModifiers(plain.characters);
    if (info.functionKey) flags |= KsFunctionKeyMask;
    event->modifierFlags_ = flags;
    event->isARepeat_ = isRepeat;
    event->timestamp_ = KsClock::hostTime();
    return event;
}

Ref<KsEvent> KsEvent::makeMouse(int32_t type, DyPoint location, uint64_t flags, int64_t clickCount) {
    Ref<KsEvent> event = make(type);
    event->location_ = location;
    event->modifierFlags_ = flags;
    event->clickCount_ = clickCount;
    if (type == KsRightMouseDown || type == KsRightMouseUp || type == KsRightMouseDragged)
        event->buttonNumber_ = 1;
    else if (type == KsOtherMouseDown || type == KsOtherMouseUp || type == KsOtherMouseDragged)
        event->buttonNumber_ = 2;
    event->timestamp_ = KsClock::hostTime();
    return event;
}

std::string KsEvent::description() const {
    std::string text = KsFormat("<%@ = %p | type = %i | subtype = %i | flags = 0x%x | location = (%g, %g)", className(),
                                static_cast<const void*>(this), int64_t(type_), int64_t(subtype_),
                                uint64_t(modifierFlags_), location_.x, location_.y);
    if (type_ == KsKeyDown || type_ == KsKeyUp) {
        text += KsFormat(" | keyCode = %u | repeat = %i", uint64_t(keyCode_), int64_t(isARepeat_));
        std::string units;
        // Lists UTF-16 units in hex, so "ab" reads "0061 0062" and a character outside the basic
        // plane shows as two surrogates.
        for (char16_t u : characters_) units += KsFormat(units.empty() ? "%04X" : " %04X", uint64_t(u));
        text += KsFormat(" | characters = (%@)", units);
    } else {
        text += KsFormat(" | clicks = %i | delta = (%g, %g, %g)", clickCount_, deltaX_, deltaY_, deltaZ_);
        // Pen data can arrive as its own event type or as a mouse event with the tablet subtype.
        if (type_ == KsTabletPoint || subtype_ == KsTabletPointEventSubtype)
            text += KsFormat(" | tilt = (%g, %g) | pressure = %g | buttons = %u", tilt_.x, tilt_.y, double(pressure_),
                             uint64_t(buttonMask_));
    }
    return text + ">";
}
