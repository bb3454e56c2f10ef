#pragma once
// Scene objects change on any thread and say so on the engine's shared notification centre, which
// calls its observers on the posting thread. A pipeline must not change its render nodes and draw
// lists while another thread draws, so each observing pipeline owns a queue: the observer records,
// under the queue's lock, one merged event code per changed object, and the rendering thread takes
// the whole queue at once (copy and purge) and applies it before drawing. Queued objects are
// retained, so an object that changes and then loses its last other owner stays alive until the
// rendering thread has applied its event.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "engine/foundation/TVXRuntime.h"

// Event code: bits 0-7 the kind, the others change flags.
enum : uint32_t {
    kTVXNotificationEventType_Node = 1,
    kTVXNotificationEventType_Profile = 2,
    kTVXNotificationEventType_Geometry = 3,
    kTVXNotificationEventType_Light = 4,
    kTVXNotificationEventKindMask = 0xFF,
};

// Change flags.
enum : uint32_t {
    kTVXNotificationEventWillDie = 0x100,
    kTVXNotificationEventRemovedOrChanged = 0x200,  // node removed from its parent; geometry, profile changed
    kTVXNotificationEventOpacityOrEdgeAA = 0x400,   // node opacity; geometry edge antialiasing
    kTVXNotificationEventPriority = 0x800,
    kTVXNotificationEventGeometryAttribute = 0x1000,
    kTVXNotificationEventLODAttribute = 0x2000,
    kTVXNotificationEventCameraAttribute = 0x4000,
    kTVXNotificationEventLightAttribute = 0x8000,
    kTVXNotificationEventSkinnerAttribute = 0x10000,
    kTVXNotificationEventMorpherAttribute = 0x20000,
    kTVXNotificationEventRendererDelegateAttribute = 0x40000,
    kTVXNotificationEventFloorAttribute = 0x80000,
    kTVXNotificationEventLightVisibility = 0x100000,
};

namespace detail {
// The events of one object type, in the order their objects were first recorded.
struct TVXNotificationEvents {
    struct Entry {
        Ref<KsObject> object;
        uint32_t code;
    };
    std::vector<Entry> entries;
    std::unordered_map<const void*, size_t> index;
};
}  // namespace detail

struct TVXEngineNotificationQueueBody {
    // object type → its events; a copy shares or takes over these maps
    std::map<RfTypeID, std::shared_ptr<detail::TVXNotificationEvents>> events;
    std::mutex lock;
    bool observing;
};
using TVXEngineNotificationQueue = RfInstanceOf<TVXEngineNotificationQueueBody>;

RfTypeID TVXEngineNotificationQueueGetTypeID();
// Empty and not observing.
Ref<TVXEngineNotificationQueue> TVXEngineNotificationQueueCreate();
// Observes the twelve notifications of scene changes, for any object, on the shared centre.
void TVXEngineNotificationQueueStartObserving(TVXEngineNotificationQueue* queue);
void TVXEngineNotificationQueueStopObserving(TVXEngineNotificationQueue* queue);
// The code a notification makes (0: not recorded). An attribute change without user information
// is reported ("missing attribute") and makes 0.
uint32_t TVXEngineNotificationQueueCodeForNotification(const char* name, const KsDictionary* userInfo);
// Records one notification as the observer does: a code of kind 0 is dropped; a later code of the
// same object keeps the earlier flags and takes the later kind.
void TVXEngineNotificationQueueRecord(TVXEngineNotificationQueue* queue, const char* name, RfTypeRef object,
                                      const KsDictionary* userInfo);
// Under the lock, a new queue that takes over every recorded event, this one left empty.
Ref<TVXEngineNotificationQueue> TVXEngineNotificationQueueCreateCopyAndPurge(TVXEngineNotificationQueue* queue);
// The same, the events left in place (shared by both queues).
Ref<TVXEngineNotificationQueue> TVXEngineNotificationQueueCreateCopy(TVXEngineNotificationQueue* queue);
using TVXEngineNotificationApplier = void (*)(RfTypeRef object, uint32_t code, void* context);
// Calls the function for every event of that object type, without the lock (meant for copies).
void TVXEngineNotificationQueueApplyForEntityType(TVXEngineNotificationQueue* queue, RfTypeID typeID,
                                                  TVXEngineNotificationApplier function, void* context);
bool TVXEngineNotificationQueueContainsNotificationsForEntityType(TVXEngineNotificationQueue* queue, RfTypeID typeID);
// The recorded code of the object, 0 when it has none (under the lock).
uint32_t TVXEngineNotificationQueueGetCodeForObject(TVXEngineNotificationQueue* queue, RfTypeRef object);
