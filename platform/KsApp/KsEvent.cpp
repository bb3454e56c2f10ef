#include "platform/KsApp/KsEvent.h"

#include "platform/Ks/core/KsFormat.h"

KS_DEFINE_CLASS(KsEvent, KsObject, nullptr)

KsEvent::KsEvent(int32_t type) : type_(type) {}
KsEvent::~KsEvent() = default;

Ref<KsEvent> KsEvent::makeKey(int32_t type, std::u16string characters) {
    Ref<KsEvent> event = make(type);
    event->characters_ = std::move(characters);
    return event;
}

std::string KsEvent::description() const {
    std::string text = KsFormat("<%@ = %p | type = %i | subtype = %i", className(), static_cast<const void*>(this),
                                int64_t(type_), int64_t(subtype_));
    if (type_ == KsKeyDown || type_ == KsKeyUp) {
        std::string units;
        for (char16_t u : characters_) units += KsFormat(units.empty() ? "%04X" : " %04X", uint64_t(u));
        text += KsFormat(" | characters = (%@)", units);
    } else {
        text += KsFormat(" | clicks = %i | delta = (%g, %g, %g)", clickCount_, deltaX_, deltaY_, deltaZ_);
        if (type_ == KsTabletPoint || subtype_ == KsTabletPointEventSubtype)
            text += KsFormat(" | tilt = (%g, %g) | pressure = %g | buttons = %u", tilt_.x, tilt_.y, double(pressure_),
                             uint64_t(buttonMask_));
    }
    return text + ">";
}
