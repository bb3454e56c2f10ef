/*
 * Turns scene notifications into event codes and merges them into one entry per changed object,
 * grouped by the object's runtime type. StartObserving registers queueObserver under a fixed set
 * of names; a posting then goes through Record, which asks CodeForNotification for the code and
 * files it under the queue's lock. A consumer takes the events with CreateCopyAndPurge and walks
 * that private copy with ApplyForEntityType, which takes no lock. Both copying functions return a
 * queue that is not observing, so the centre adds nothing to it.
 */
#include "engine/renderer/TVXEngineNotificationQueue.h"

#include <cstring>

#include "engine/core/TVXNodeAttributes.h"
#include "engine/core/TVXNotificationCenter.h"
#include "platform/Ks/core/KsValue.h"

namespace {

using detail::TVXNotificationEvents;

// Keeps the address of the name constant and reads the name at each use. The low byte of the code
// is the kind, so 0x401 is kind 1, a node, with flag 0x400 for opacity.
struct FixedCode {
    const char* const* name;
    uint32_t code;
};

// The notifications whose code does not depend on the user information; the attribute change and
// the geometry change are computed apart.
const FixedCode kFixedCodes[] = {
    {&kTVXNotificationNodeWillDie, 0x101},           {&kTVXNotificationProfileWillDie, 0x102},
    {&kTVXNotificationChildNodeRemoved, 0x201},      {&kTVXNotificationLightDidChange, 0x104},
    {&kTVXNotificationLightEffectDidChange, 0x204},  {&kTVXNotificationLightVisibilityDidChange, 0x100001},
    {&kTVXNotificationGeometryWillDie, 0x103},       {&kTVXNotificationProfileDidChange, 0x202},
    {&kTVXNotificationNodeIsOpaqueDidChange, 0x401}, {&kTVXNotificationNodePriorityDidChange, 0x801},
};

struct AttributeFlag {
    const char* const* key;
    uint32_t flag;
};

const AttributeFlag kAttributeFlags[] = {
    {&kTVXGeometryKey, kTVXNotificationEventGeometryAttribute},
    {&kTVXGeometryLODKey, kTVXNotificationEventLODAttribute},
    {&kTVXCameraKey, kTVXNotificationEventCameraAttribute},
    {&kTVXLightKey, kTVXNotificationEventLightAttribute},
    {&kTVXSkinnerKey, kTVXNotificationEventSkinnerAttribute},
    {&kTVXMorpherKey, kTVXNotificationEventMorpherAttribute},
    {&kTVXRendererDelegateKey, kTVXNotificationEventRendererDelegateAttribute},
    {&kTVXFloorKey, kTVXNotificationEventFloorAttribute},
};

void queueObserver(TVXNotificationCenter*, RfTypeRef observer, const std::string& name, RfTypeRef object,
                   const KsDictionary* userInfo) {
    // StartObserving registers the queue itself as the observer, which is what makes this cast
    // valid.
    auto* queue = static_cast<TVXEngineNotificationQueue*>(const_cast<KsObject*>(observer));
    TVXEngineNotificationQueueRecord(queue, name.c_str(), object, userInfo);
}

// Start and stop both run through this one list, so each name that is registered is also
// unregistered. A name added here also needs a code, or Record drops its notifications.
template <class F>
void forEachObservedName(F&& f) {
    for (const FixedCode& c : kFixedCodes) f(*c.name);
    f(kTVXNotificationEntityAttributeDidChange);
    f(kTVXNotificationGeometryDidChange);
}

// Unregisters first, so the centre does not keep a dying queue as an observer; clearing the events
// then releases the objects they retain.
void queueFinalize(RfTypeRef object) {
    TVXEngineNotificationQueue* q = TVXSelf<TVXEngineNotificationQueue>(object);
    TVXEngineNotificationQueueStopObserving(q);
    std::lock_guard<std::mutex> hold(q->lock);
    q->events.clear();
}

Ref<RfString> queueDescription(RfTypeRef object, RfDictionaryRef) {
    return RfStringCreateWithFormat(kRfAllocatorDefault, nullptr, "<TVXEngineNotificationQueue %p>",
                                    static_cast<const void*>(object));
}

const TVXTypeRecord kQueueClass = {
    0, "TVXEngineNotificationQueue", nullptr, nullptr, queueFinalize, nullptr, nullptr, queueDescription, nullptr};

// A purge swaps the maps, so its cost does not depend on the number of events, and the next
// recording starts fresh groups. A plain copy duplicates only the map from type to group: both
// queues point at the same groups, and a later recording into an existing group shows up in both.
Ref<TVXEngineNotificationQueue> copyOf(TVXEngineNotificationQueue* queue, bool purge) {
    if (!TVX_CHECK_ARGUMENT(queue)) return nullptr;
    Ref<TVXEngineNotificationQueue> copy = TVXEngineNotificationQueueCreate();
    if (!copy) return nullptr;
    std::lock_guard<std::mutex> hold(queue->lock);
    if (purge)
        copy->events.swap(queue->events);
    else
        copy->events = queue->events;
    return copy;
}

}  // namespace

RfTypeID TVXEngineNotificationQueueGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kQueueClass);
}

Ref<TVXEngineNotificationQueue> TVXEngineNotificationQueueCreate() {
    return TVXTypeCreateInstance<TVXEngineNotificationQueueBody>(TVXEngineNotificationQueueGetTypeID());
}

// The null object registers for postings from any object, and the flag tells StopObserving that
// there is something to undo.
void TVXEngineNotificationQueueStartObserving(TVXEngineNotificationQueue* queue) {
    if (!TVX_CHECK_ARGUMENT(queue)) return;
    TVXNotificationCenter* center = TVXNotificationCenterGetSharedInstance();
    forEachObservedName([&](const char* name) {
        TVXNotificationCenterAddObserver(center, queue, queueObserver, name, nullptr,
                                         RfNotificationSuspensionBehaviorDeliverImmediately);
    });
    queue->observing = true;
}

// The flag makes this a no-op for a queue that never observed, such as a copy being finalized.
void TVXEngineNotificationQueueStopObserving(TVXEngineNotificationQueue* queue) {
    if (!TVX_CHECK_ARGUMENT(queue) || !queue->observing) return;
    TVXNotificationCenter* center = TVXNotificationCenterGetSharedInstance();
    forEachObservedName([&](const char* name) { TVXNotificationCenterRemoveObserver(center, queue, name, nullptr); });
    queue->observing = false;
}

// Compares names by content, so a caller may pass any string with the same text.
uint32_t TVXEngineNotificationQueueCodeForNotification(const char* name, const KsDictionary* userInfo) {
    if (!name) return 0;
    for (const FixedCode& c : kFixedCodes)
        if (std::strcmp(name, *c.name) == 0) return c.code;
    // The mere presence of "edgeAA" decides, whatever its value: 0x403 with it, 0x203 without.
    if (std::strcmp(name, kTVXNotificationGeometryDidChange) == 0)
        return userInfo && userInfo->contains("edgeAA") ? 0x403 : 0x203;
    if (std::strcmp(name, kTVXNotificationEntityAttributeDidChange) == 0) {
        if (!TVX_ASSERT(userInfo, "missing attribute")) return 0;
        const std::string* key = userInfo->findString(kTVXNotificationEntityAttributeName);
        if (!key) return 0;
        // Flags lie above the kind byte, so kTVXGeometryKey gives 1 | 0x1000 = 0x1001. A key
        // outside the table falls through to 0 and is not recorded.
        for (const AttributeFlag& a : kAttributeFlags)
            if (*key == *a.key) return kTVXNotificationEventType_Node | a.flag;
    }
    return 0;
}

void TVXEngineNotificationQueueRecord(TVXEngineNotificationQueue* queue, const char* name, RfTypeRef object,
                                      const KsDictionary* userInfo) {
    if (!TVX_CHECK_ARGUMENT(queue) || !object) return;
    const uint32_t code = TVXEngineNotificationQueueCodeForNotification(name, userInfo);
    if ((code & kTVXNotificationEventKindMask) == 0) return;
    std::lock_guard<std::mutex> hold(queue->lock);
    // Groups by the object's exact runtime type, so a consumer must ask for each concrete type it
    // handles.
    std::shared_ptr<TVXNotificationEvents>& events = queue->events[RfGetTypeID(object)];
    if (!events) events = std::make_shared<TVXNotificationEvents>();
    auto found = events->index.find(object);
    if (found == events->index.end()) {
        // The size before the push is the position the new entry gets. Entries are only appended,
        // so stored positions stay right.
        events->index.emplace(object, events->entries.size());
        events->entries.push_back({Ref<KsObject>(const_cast<KsObject*>(object)), code});
        return;
    }
    uint32_t& stored = events->entries[found->second].code;
    // Clears the old kind before adding the new code: 0x1001 followed by 0x401 gives 0x1000 |
    // 0x401 = 0x1401, both changes with one kind.
    stored = (stored & ~uint32_t(kTVXNotificationEventKindMask)) | code;
}

Ref<TVXEngineNotificationQueue> TVXEngineNotificationQueueCreateCopyAndPurge(TVXEngineNotificationQueue* queue) {
    return copyOf(queue, true);
}

Ref<TVXEngineNotificationQueue> TVXEngineNotificationQueueCreateCopy(TVXEngineNotificationQueue* queue) {
    return copyOf(queue, false);
}

void TVXEngineNotificationQueueApplyForEntityType(TVXEngineNotificationQueue* queue, RfTypeID typeID,
                                                  TVXEngineNotificationApplier function, void* context) {
    if (!TVX_CHECK_ARGUMENT(queue) || !TVX_CHECK_ARGUMENT(function)) return;
    auto found = queue->events.find(typeID);
    if (found == queue->events.end() || !found->second) return;
    // Holding the group keeps the entries alive even if the function removes them from the queue's
    // map.
    std::shared_ptr<TVXNotificationEvents> events = found->second;
    for (const TVXNotificationEvents::Entry& e : events->entries) function(e.object.get(), e.code, context);
}

bool TVXEngineNotificationQueueContainsNotificationsForEntityType(TVXEngineNotificationQueue* queue, RfTypeID typeID) {
    if (!TVX_CHECK_ARGUMENT(queue)) return false;
    auto found = queue->events.find(typeID);
    return found != queue->events.end() && found->second && !found->second->entries.empty();
}

uint32_t TVXEngineNotificationQueueGetCodeForObject(TVXEngineNotificationQueue* queue, RfTypeRef object) {
    if (!TVX_CHECK_ARGUMENT(queue) || !object) return 0;
    // Takes the lock, unlike the two functions above, so it can be asked of a queue that is still
    // recording.
    std::lock_guard<std::mutex> hold(queue->lock);
    auto found = queue->events.find(RfGetTypeID(object));
    if (found == queue->events.end() || !found->second) return 0;
    auto entry = found->second->index.find(object);
    return entry == found->second->index.end() ? 0 : found->second->entries[entry->second].code;
}
