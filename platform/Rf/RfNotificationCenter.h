#pragma once
// The process-local notification centre of the C face: the default KsNotificationCenter, reached
// through functions. Notifications are delivered synchronously on the posting thread; a second
// registration of the same observer, name and object is ignored.

#include <string>

#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/Rf/RfRuntime.h"

using RfNotificationCenterRef = KsNotificationCenter*;

enum RfNotificationSuspensionBehavior : RfIndex {
    RfNotificationSuspensionBehaviorDrop = 1,
    RfNotificationSuspensionBehaviorCoalesce = 2,
    RfNotificationSuspensionBehaviorHold = 3,
    RfNotificationSuspensionBehaviorDeliverImmediately = 4,
};

// (centre, observer, name, object or null, user information or null when there is none).
using RfNotificationCallback = void (*)(RfNotificationCenterRef center, void* observer, const std::string& name,
                                        RfTypeRef object, const KsDictionary* userInfo);

RfNotificationCenterRef RfNotificationCenterGetLocalCenter();

// Registers `callback` of `observer` for `name` (null: every name) posted with `object` (null:
// any object). Neither the observer nor the object is retained. The suspension behaviour is
// accepted and ignored: delivery is always immediate.
void RfNotificationCenterAddObserver(RfNotificationCenterRef center, const void* observer,
                                     RfNotificationCallback callback, const char* name, RfTypeRef object,
                                     RfNotificationSuspensionBehavior suspensionBehavior);
// Removes the registrations of `observer` for `name` (null: every name) and `object` (null: every object).
void RfNotificationCenterRemoveObserver(RfNotificationCenterRef center, const void* observer, const char* name,
                                        RfTypeRef object);
void RfNotificationCenterRemoveEveryObserver(RfNotificationCenterRef center, const void* observer);
// Posts to the observers of `name` and of every name, for `object` and for any object.
void RfNotificationCenterPostNotification(RfNotificationCenterRef center, const char* name, RfTypeRef object,
                                          const KsDictionary* userInfo, bool deliverImmediately);
