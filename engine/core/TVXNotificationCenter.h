#pragma once
// The engine's notification centre: engine objects tell each other about changes and deaths
// without holding references. Observers register a callback per name, for one object or for any
// object; a post copies the matching registrations under the centre's lock and calls them after
// releasing it, synchronously on the posting thread, so that callbacks may post, add and remove
// (an observer removed during a delivery may still receive that delivery). Names compare by text;
// observed objects and observers by identity, neither retained, but observers (engine objects)
// are retained while a delivery runs.
//
// The will-die notices of objects that own graphics resources go to the platform's process-local
// centre instead (RfNotificationCenterGetLocalCenter), with the dying object's address as a
// 64-bit integer number.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/foundation/TVXRuntime.h"
#include "platform/Rf/RfNotificationCenter.h"

struct TVXNotificationCenterBody;
using TVXNotificationCenter = RfInstanceOf<TVXNotificationCenterBody>;

// (centre, observer, name, object or null, user information or null).
using TVXNotificationCallback = void (*)(TVXNotificationCenter* center, RfTypeRef observer, const std::string& name,
                                         RfTypeRef object, const KsDictionary* userInfo);

namespace detail {
struct TVXObserverEntry {
    RfTypeRef observer;
    TVXNotificationCallback callback;
};
struct TVXNameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};
}  // namespace detail

struct TVXNotificationCenterBody {
    // name → (observed object or the any-object marker → observers in order of registration)
    using ObserverMap = std::vector<detail::TVXObserverEntry>;
    using ObjectMap = std::unordered_map<const void*, ObserverMap>;
    std::unordered_map<std::string, ObjectMap, detail::TVXNameHash, std::equal_to<>> observers;
    std::recursive_mutex lock;
};

RfTypeID TVXNotificationCenterGetTypeID();
Ref<TVXNotificationCenter> TVXNotificationCenterCreate();
// The process's shared centre, made at the first call and never destroyed.
TVXNotificationCenter* TVXNotificationCenterGetSharedInstance();

// Registers `callback` for the name and the object (null: any object), replacing an earlier
// callback of the same observer for them. The suspension behaviour is accepted and ignored.
// The centre, the name and the observer must not be null ("null argument").
void TVXNotificationCenterAddObserver(TVXNotificationCenter* center, RfTypeRef observer,
                                      TVXNotificationCallback callback, const char* name, RfTypeRef object,
                                      RfNotificationSuspensionBehavior suspensionBehavior);
// Removes the observer for the name (null: every name) and the object; a null object removes it
// for every object, registrations for particular objects included.
void TVXNotificationCenterRemoveObserver(TVXNotificationCenter* center, RfTypeRef observer, const char* name,
                                         RfTypeRef object);
// Delivers to the observers of the object (or of no object when it is null), then, for an object,
// to those of any object. The flag is accepted and ignored: delivery is always immediate.
void TVXNotificationCenterPostNotification(TVXNotificationCenter* center, const char* name, RfTypeRef object,
                                           const KsDictionary* userInfo, bool deliverImmediately);

// Posts a will-die notice for `dying` on the shared centre, or on the process-local one, with a
// number holding its address as object and no user information.
void TVXPostWillDieNotification(const char* name, const void* dying);
void TVXPostLocalWillDieNotification(const char* name, const void* dying);

// Posted on the engine centre.
extern const char* const kTVXNotificationAnimatableObjectWillDie;
extern const char* const kTVXNotificationEntityAttributeWillChange;
extern const char* const kTVXNotificationEntityAttributeDidChange;
extern const char* const kTVXNotificationChildNodeAdded;
extern const char* const kTVXNotificationChildNodeRemoved;
extern const char* const kTVXNotificationNodeWillDie;
extern const char* const kTVXNotificationNodeIsOpaqueDidChange;
extern const char* const kTVXNotificationNodePriorityDidChange;
extern const char* const kTVXNotificationLightDidChange;
extern const char* const kTVXNotificationLightEffectDidChange;
extern const char* const kTVXNotificationLightVisibilityDidChange;
extern const char* const kTVXNotificationGeometryWillDie;
extern const char* const kTVXNotificationGeometryDidChange;
extern const char* const kTVXNotificationEngineContextInvalidatePasses;
extern const char* const kTVXNotificationProfileDidChange;
extern const char* const kTVXNotificationProfileWillDie;
extern const char* const kTVXNotificationRenderPassWillDie;
// The key of the attribute-change user information: the attribute's key.
extern const char* const kTVXNotificationEntityAttributeName;
// Posted on the process-local centre.
extern const char* const kTVXNotificationMeshSourceWillDie;
extern const char* const kTVXNotificationMeshElementWillDie;
extern const char* const kTVXNotificationImageWillDie;
extern const char* const kTVXNotificationImageProxyWillDie;
extern const char* const kTVXNotificationProgramWillDie;
