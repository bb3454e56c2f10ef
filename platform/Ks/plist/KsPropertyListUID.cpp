/*
 * Compares UID objects by the number they hold and formats that number as text.
 */
#include "platform/Ks/plist/KsPropertyListUID.h"

KS_DEFINE_CLASS(KsUID, KsObject, nullptr)

bool KsUID::isEqual(const KsObject* other) const {
    const KsUID* o = ksCast<KsUID>(other);
    return o && o->value_ == value_;
}

std::string KsUID::description() const { return "{value = " + std::to_string(value_) + "}"; }
