/*
 * Forwards plain function calls to the shared notification centre, turning C callbacks into
 * closures and null names into empty optionals. Calls lacking a required argument are ignored.
 */
#include "platform/Rf/RfNotificationCenter.h"

RfNotificationCenterRef RfNotificationCenterGetLocalCenter() { return &KsNotificationCenter::defaultCenter(); }

void RfNotificationCenterAddObserver(RfNotificationCenterRef center, const void* observer,
                                     RfNotificationCallback callback, const char* name, RfTypeRef object,
                                     RfNotificationSuspensionBehavior) {
    if (!center || !observer || !callback) return;
    std::optional<std::string> forName;
    if (name) forName = name;
    // The closure holds bare pointers, so the observer must be removed before it is destroyed. The
    // user information points into the notification and is good only during the callback.
    center->addObserver(observer, std::move(forName), object, [center, observer, callback](const KsNotification& n) {
        callback(center, const_cast<void*>(observer), n.name(), n.object(),
                 n.userInfo().empty() ? nullptr : &n.userInfo());
    });
}

void RfNotificationCenterRemoveObserver(RfNotificationCenterRef center, const void* observer, const char* name,
                                        RfTypeRef object) {
    if (!center || !observer) return;
    std::optional<std::string> forName;
    if (name) forName = name;
    center->removeObserver(observer, std::move(forName), object);
}

void RfNotificationCenterRemoveEveryObserver(RfNotificationCenterRef center, const void* observer) {
    if (center && observer) center->removeObserver(observer);
}

void RfNotificationCenterPostNotification(RfNotificationCenterRef center, const char* name, RfTypeRef object,
                                          const KsDictionary* userInfo, bool) {
    if (!center || !name) return;
    // Absent user information travels as an empty dictionary, which the closure made in
    // RfNotificationCenterAddObserver turns back into null.
    center->post(name, const_cast<KsObject*>(object), userInfo ? *userInfo : KsDictionary());
}
