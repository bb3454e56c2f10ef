/*
 * Shares one generated program among the resources that ask for the same hash code text, and drops
 * it when the last of them is released. Two maps mirror each other: programs leads from a key to
 * its cache and the resources using it, trackedKeys from a resource back to its keys. Deaths of
 * profiles are only queued by the notification callback; the maps change later, when the queue is
 * drained. Only that queue is locked here, so lookups, releases and draining on one tree must not
 * overlap.
 */
#include "engine/fx/TVXCommonProfileProgramTree.h"

#include <atomic>

#include "engine/core/TVXNotificationCenter.h"
#include "engine/fx/TVXCommonProfileProgramGenerator.h"

namespace {

Ref<RfString> treeDescription(RfTypeRef, RfDictionaryRef) {
    return RfStringCreateWithText("<TVXCommonProfileProgramTree>");
}
Ref<RfString> cacheDescription(RfTypeRef, RfDictionaryRef) {
    return RfStringCreateWithText("<TVXCommonProfileProgramCache>");
}
// Unregisters only a tree that registered itself; otherwise a later notification could reach
// profileWillDie with a dead observer.
void treeFinalize(RfTypeRef object) {
    auto* tree = TVXSelf<TVXCommonProfileProgramTree>(object);
    if (tree->observing)
        TVXNotificationCenterRemoveObserver(TVXNotificationCenterGetSharedInstance(), object,
                                            kTVXNotificationProfileWillDie, nullptr);
}
const TVXTypeRecord kTreeClass = {
    0, "TVXCommonProfileProgramTree", nullptr, nullptr, treeFinalize, nullptr, nullptr, treeDescription, nullptr};

// The notification's object is a number holding the profile's address, not the profile. The
// address serves as a map key and is not dereferenced. The maps are left alone here because this
// may run on another thread than the one using the tree.
void profileWillDie(TVXNotificationCenter*, RfTypeRef observer, const std::string&, RfTypeRef object,
                    const KsDictionary*) {
    int64_t address = 0;
    if (!object || !RfNumberGetValue(object, kRfNumberSInt64Type, &address)) return;
    auto* tree = TVXSelf<TVXCommonProfileProgramTree>(observer);
    std::lock_guard<std::mutex> hold(tree->deathsLock);
    tree->deaths.push_back(reinterpret_cast<const void*>(static_cast<uintptr_t>(address)));
}
const TVXTypeRecord kCacheClass = {
    0, "TVXCommonProfileProgramCache", nullptr, nullptr, nullptr, nullptr, nullptr, cacheDescription, nullptr};

std::atomic<bool> gWarnedMissingCache{false};

}  // namespace

RfTypeID TVXCommonProfileProgramTreeGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kTreeClass);
}
Ref<TVXCommonProfileProgramTree> TVXCommonProfileProgramTreeCreate() {
    return TVXTypeCreateInstance<TVXCommonProfileProgramTreeBody>(TVXCommonProfileProgramTreeGetTypeID());
}
RfTypeID TVXCommonProfileProgramCacheGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kCacheClass);
}
Ref<TVXCommonProfileProgramCache> TVXCommonProfileProgramCacheCreate() {
    return TVXTypeCreateInstance<TVXCommonProfileProgramCacheBody>(TVXCommonProfileProgramCacheGetTypeID());
}

// The returned program is borrowed: it stays valid while some resource still tracks its key. The
// result is null when the program could not be created.
TVXFXGLSLProgram* TVXCommonProfileProgramTreeGetProgramWithHashCode(TVXCommonProfileProgramTree* tree,
                                                                    TVXRendererElementProgramHashCode* record,
                                                                    const void* resource) {
    if (!TVX_CHECK_ARGUMENT(tree) || !TVX_CHECK_ARGUMENT(record)) return nullptr;
    const std::string* text = RfStringGetText(record->hashCode);
    if (!TVX_ASSERT(text, "a hash code without key")) return nullptr;
    bool newlyTracked = false;
    TVXCommonProfileProgramCache* cache = nullptr;
    auto found = tree->programs.find(*text);
    if (found != tree->programs.end()) {
        cache = found->second.get();
        // True only on the resource's first request for this key, so a repeated request does not
        // list the key twice in trackedKeys.
        newlyTracked = cache->trackedResources.insert(resource).second;
    } else {
        Ref<TVXCommonProfileProgramCache> made = TVXCommonProfileProgramCacheCreate();
        if (!made) return nullptr;
        made->program = TVXCommonProfileProgramCreateWithHashCode(record);
        // The entry is kept even without a program, so further requests for this key return null
        // at once instead of generating and warning again, until its last resource is released.
        if (!made->program) TVX_LOG_WARNING("failed to create a GLSL program for hashcode %@", *text);
        made->trackedResources.insert(resource);
        cache = made.get();
        tree->programs.emplace(*text, std::move(made));
        newlyTracked = true;
    }
    if (newlyTracked) tree->trackedKeys[resource].push_back(*text);
    return cache->program.get();
}

// If A and B both use key K, releasing A leaves the set {B} and the program stays; releasing B
// empties the set and erases the entry. An unknown resource is ignored.
void TVXCommonProfileProgramReleaseProgramForResource(TVXCommonProfileProgramTree* tree, const void* resource) {
    if (!TVX_CHECK_ARGUMENT(tree)) return;
    auto tracked = tree->trackedKeys.find(resource);
    if (tracked == tree->trackedKeys.end()) return;
    for (const std::string& key : tracked->second) {
        auto cache = tree->programs.find(key);
        if (cache == tree->programs.end()) {
            if (!gWarnedMissingCache.exchange(true))
                TVX_LOG_WARNING("TVXCommonProfileProgramReleaseHashCode can't find cache for tracked resource");
            continue;
        }
        cache->second->trackedResources.erase(resource);
        if (cache->second->trackedResources.empty()) tree->programs.erase(cache);
    }
    // Must come last, since the loop reads its keys from this entry.
    tree->trackedKeys.erase(tracked);
}

// Counts keys, including those whose program could not be created.
size_t TVXCommonProfileProgramTreeGetCount(TVXCommonProfileProgramTree* tree) {
    return TVX_CHECK_ARGUMENT(tree) ? tree->programs.size() : 0;
}

void TVXCommonProfileProgramTreeStartObservingProfileDeaths(TVXCommonProfileProgramTree* tree) {
    if (!TVX_CHECK_ARGUMENT(tree) || tree->observing) return;
    tree->observing = true;
    TVXNotificationCenterAddObserver(TVXNotificationCenterGetSharedInstance(), tree, profileWillDie,
                                     kTVXNotificationProfileWillDie, nullptr,
                                     RfNotificationSuspensionBehaviorDeliverImmediately);
}

// Drain before looking up programs for a newer profile: it may have been given a dead one's
// address, and a late release would then drop its keys.
void TVXCommonProfileProgramTreeReleaseDeadProfiles(TVXCommonProfileProgramTree* tree) {
    if (!TVX_CHECK_ARGUMENT(tree)) return;
    std::vector<const void*> dead;
    {
        // The lock covers only the swap, so notifying threads do not wait for the releases. A
        // death that arrives afterwards stays queued for the next call.
        std::lock_guard<std::mutex> hold(tree->deathsLock);
        dead.swap(tree->deaths);
    }
    for (const void* profile : dead) TVXCommonProfileProgramReleaseProgramForResource(tree, profile);
}
