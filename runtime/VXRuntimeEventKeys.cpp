/*
 * Fetches a frame argument by its key and checks its type before handing it out, so a wrongly
 * typed entry is treated like a missing one.
 */
#include "runtime/VXRuntimeEventKeys.h"

#include "platform/KsApp/KsEvent.h"

const char* const VXRuntimeEventKey = "VXRuntimeEventKey";
const char* const VXRuntimeMouseLocationKey = "VXRuntimeMouseLocationKey";

KsEvent* VXRuntimeEventFromArguments(const KsDictionary& arguments) {
    const KsValue* value = arguments.find(VXRuntimeEventKey);
    return value ? value->getIfObject<KsEvent>() : nullptr;
}

std::optional<DyPoint> VXRuntimeMouseLocationFromArguments(const KsDictionary& arguments) {
    const KsValue* value = arguments.find(VXRuntimeMouseLocationKey);
    const KsBoxed* boxed = value ? value->getIfBoxed() : nullptr;
    // Other boxed types, a vector for instance, count as no location.
    if (!boxed || boxed->type != KsBoxedType::Point) return std::nullopt;
    return DyPoint{boxed->v[0], boxed->v[1]};
}
