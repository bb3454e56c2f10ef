#pragma once
// The resource cache: maps a source (an image file's URL, or its data) to the image already
// loaded from it, and back, without keeping either image alive: an image's death notice
// (kTVXNotificationImageWillDie on the platform's process-local centre) removes it. Sources are
// retained and compared by value (equal URLs made separately find each other); resources by
// identity. Images die on any thread, so every operation takes the cache's lock.

#include <mutex>

#include "engine/foundation/TVXRuntime.h"

struct TVXResourceCacheBody {
    RfDictionary* resourcesBySource;  // source (retained, by value) → resource (not retained)
    RfDictionary* sourcesByResource;  // resource (not retained, by identity) → source (retained)
    std::mutex lock;
};
using TVXResourceCache = RfInstanceOf<TVXResourceCacheBody>;

RfTypeID TVXResourceCacheGetTypeID();
// Empty, observing image deaths.
Ref<TVXResourceCache> TVXResourceCacheCreate();
// Made at the first call, kept for the life of the process.
TVXResourceCache* TVXResourceCacheGetSharedInstance();

// Borrowed.
RfTypeRef TVXResourceCacheGetResource(TVXResourceCache* cache, RfTypeRef source);
RfTypeRef TVXResourceCacheGetSource(TVXResourceCache* cache, RfTypeRef resource);
// A second resource for a source replaces the source's entry; the first keeps its reverse entry.
void TVXResourceCacheAddResource(TVXResourceCache* cache, RfTypeRef source, RfTypeRef resource);
// Removes the reverse entry and, when it still maps to this resource, the forward entry.
void TVXResourceCacheRemoveResource(TVXResourceCache* cache, RfTypeRef resource);
