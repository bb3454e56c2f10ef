/*
 * Keeps a table from notice name to observed object to an ordered list of observer callbacks, and
 * delivers posts from it. A null object and the null marker share one key, so registrations for
 * any object sit beside those for particular ones. Adding and removing edit the table under the
 * centre's lock and drop lists that become empty. Posting looks up at most two lists, the object's
 * and the any-object one, copies them into local buffers and runs the callbacks from those once
 * the lock is released. The will-die helpers turn a dying address into a number object and post
 * that here or on the process-local centre.
 */
#include "engine/core/TVXNotificationCenter.h"

#include <algorithm>

const char* const kTVXNotificationAnimatableObjectWillDie = "kTVXNotificationAnimatableObjectWillDie";
// The text here lacks the "TVX" of the constant's name, as it does for many names below. Since
// lookup goes by text, a literal spelled like the constant would match no registration; use the
// constants on both sides.
const char* const kTVXNotificationEntityAttributeWillChange = "kNotificationEntityAttributeWillChange";
const char* const kTVXNotificationEntityAttributeDidChange = "kNotificationEntityAttributeDidChange";
const char* const kTVXNotificationChildNodeAdded = "kNotificationChildNodeAdded";
const char* const kTVXNotificationChildNodeRemoved = "kNotificationChildNodeRemoved";
const char* const kTVXNotificationNodeWillDie = "kNotificationNodeWillDie";
const char* const kTVXNotificationNodeIsOpaqueDidChange = "kTVXNotificationNodeIsOpaqueDidChange";
const char* const kTVXNotificationNodePriorityDidChange = "kTVXNotificationNodePriorityDidChange";
const char* const kTVXNotificationLightDidChange = "kNotificationLightDidChange";
const char* const kTVXNotificationLightEffectDidChange = "kNotificationLightEffectDidChange";
const char* const kTVXNotificationLightVisibilityDidChange = "kNotificationLightVisibilityDidChange";
const char* const kTVXNotificationGeometryWillDie = "kNotificationGeometryWillDie";
const char* const kTVXNotificationGeometryDidChange = "kTVXNotificationGeometryDidChange";
const char* const kTVXNotificationEngineContextInvalidatePasses = "kTVXNotificationEngineContextInvalidatePasses";
const char* const kTVXNotificationProfileDidChange = "kNotificationProfileDidChange";
const char* const kTVXNotificationProfileWillDie = "kNotificationProfileWillDie";
const char* const kTVXNotificationRenderPassWillDie = "kNotificationRenderPassWillDie";
const char* const kTVXNotificationEntityAttributeName = "attributeName";
const char* const kTVXNotificationMeshSourceWillDie = "kNotificationMeshSourceWillDie";
const char* const kTVXNotificationMeshElementWillDie = "kNotificationMeshElementWillDie";
const char* const kTVXNotificationImageWillDie = "kNotificationImageWillDie";
const char* const kTVXNotificationImageProxyWillDie = "kNotificationImageProxyWillDie";
const char* const kTVXNotificationProgramWillDie = "kNotificationProgramWillDie";

namespace {

using detail::TVXObserverEntry;

// The registrations a post delivers, copied out of the centre: the usual handful stays in place.
class Delivery {
public:
    Delivery() = default;
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;
    // The entries go wholly to one place: 8 fill the inline array, while 9 all go to the heap
    // vector and leave the array unused. That keeps them contiguous, so begin() can be a plain
    // pointer.
    void assign(const std::vector<TVXObserverEntry>& entries) {
        size_ = entries.size();
        if (size_ <= kInline) {
            std::copy(entries.begin(), entries.end(), inline_);
        } else {
            heap_ = entries;
        }
    }
    const TVXObserverEntry* begin() const { return size_ <= kInline ? inline_ : heap_.data(); }
    const TVXObserverEntry* end() const { return begin() + size_; }
    bool empty() const { return size_ == 0; }

    // Retains every observer, calls every callback, then releases every observer. An observer in
    // its finalizer (its count already 0) is passed over.
    void run(TVXNotificationCenter* center, const std::string& name, RfTypeRef object, const KsDictionary* userInfo) {
        // Left uninitialised on purpose of the order below: the first pass writes the flag of each
        // entry before the later passes read it. Unlike the entries, the flags are split, so with
        // 10 entries the flags 0 to 7 are here and entry 8 uses heldMore[0].
        bool held[kInline];
        std::vector<bool> heldMore;
        auto isHeld = [&](size_t i) -> bool { return i < kInline ? held[i] : heldMore[i - kInline]; };
        if (size_ > kInline) heldMore.resize(size_ - kInline);
        size_t i = 0;
        // The passes must stay separate. Were each observer retained just before its own call, an
        // earlier callback could drop the last reference to a later one in the same list and leave
        // its entry dangling.
        for (const TVXObserverEntry& e : *this) {
            bool h = e.observer->tryRetain();
            if (i < kInline)
                held[i] = h;
            else
                heldMore[i - kInline] = h;
            ++i;
        }
        i = 0;
        for (const TVXObserverEntry& e : *this)
            if (isHeld(i++)) e.callback(center, e.observer, name, object, userInfo);
        i = 0;
        // Releases exactly those whose retain succeeded; releasing a skipped observer would
        // unbalance its count.
        for (const TVXObserverEntry& e : *this)
            if (isHeld(i++)) e.observer->release();
    }

private:
    static constexpr size_t kInline = 8;
    TVXObserverEntry inline_[kInline];
    std::vector<TVXObserverEntry> heap_;
    size_t size_ = 0;
};

// Gives the table key for an object. Adding and posting both go through it, so null and kRfNull
// meet in the same list.
const void* selectorOf(RfTypeRef object) { return object ? object : static_cast<RfTypeRef>(kRfNull); }

Ref<RfString> centerDescription(RfTypeRef object, RfDictionaryRef) {
    return RfStringCreateWithFormat(kRfAllocatorDefault, nullptr, "<TVXNotificationCenter %p>",
                                    static_cast<const void*>(object));
}

const TVXTypeRecord kTVXNotificationCenterClass = {0,       "TVXNotificationCenter", nullptr, nullptr, nullptr, nullptr,
                                                   nullptr, centerDescription,       nullptr};

// Keeps the remaining observers in their order of registration, which is also the order of
// delivery. It may leave the list empty; the caller holds the lock and erases such lists.
void removeFrom(TVXNotificationCenterBody::ObserverMap& map, RfTypeRef observer) {
    map.erase(std::remove_if(map.begin(), map.end(), [&](const TVXObserverEntry& e) { return e.observer == observer; }),
              map.end());
}

// The dying object cannot be passed itself, since a post retains its object; the number can be
// retained and carries only the address. On the engine's centre the lookup uses the number's own
// pointer, so a registration made for the dying object is not matched: observers register for any
// object and read the address from the number.
void postWillDie(bool local, const char* name, const void* dying) {
    const int64_t address = static_cast<int64_t>(reinterpret_cast<uintptr_t>(dying));
    Ref<RfNumber> number = RfNumberCreate(kRfAllocatorDefault, kRfNumberSInt64Type, &address);
    if (local)
        RfNotificationCenterPostNotification(RfNotificationCenterGetLocalCenter(), name, number.get(), nullptr, true);
    else
        TVXNotificationCenterPostNotification(TVXNotificationCenterGetSharedInstance(), name, number.get(), nullptr,
                                              true);
}

}  // namespace

RfTypeID TVXNotificationCenterGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kTVXNotificationCenterClass);
}

Ref<TVXNotificationCenter> TVXNotificationCenterCreate() {
    return TVXTypeCreateInstance<TVXNotificationCenterBody>(TVXNotificationCenterGetTypeID());
}

TVXNotificationCenter* TVXNotificationCenterGetSharedInstance() {
    // The static's initialisation runs once even when threads race to the first call, and leak()
    // gives up the reference so that nothing releases the centre at exit.
    static TVXNotificationCenter* shared = TVXNotificationCenterCreate().leak();
    return shared;
}

void TVXNotificationCenterAddObserver(TVXNotificationCenter* center, RfTypeRef observer,
                                      TVXNotificationCallback callback, const char* name, RfTypeRef object,
                                      RfNotificationSuspensionBehavior) {
    if (!TVX_CHECK_ARGUMENT(center) || !TVX_CHECK_ARGUMENT(name) || !TVX_CHECK_ARGUMENT(observer) ||
        !TVX_CHECK_ARGUMENT(callback))
        return;
    std::lock_guard<std::recursive_mutex> hold(center->lock);
    auto byName = center->observers.find(std::string_view(name));
    if (byName == center->observers.end())
        byName = center->observers.emplace(name, TVXNotificationCenterBody::ObjectMap()).first;
    TVXNotificationCenterBody::ObserverMap& map = byName->second[selectorOf(object)];
    // A repeated registration swaps the callback in place, so the observer keeps its position and
    // is still called once per post. The scan is linear in the observers of this name and object.
    for (TVXObserverEntry& e : map) {
        if (e.observer == observer) {
            e.callback = callback;
            return;
        }
    }
    map.push_back({observer, callback});
}

void TVXNotificationCenterRemoveObserver(TVXNotificationCenter* center, RfTypeRef observer, const char* name,
                                         RfTypeRef object) {
    if (!TVX_CHECK_ARGUMENT(center) || !TVX_CHECK_ARGUMENT(observer)) return;
    std::lock_guard<std::recursive_mutex> hold(center->lock);
    // The marker counts as every object too, so there is no way here to remove just the any-object
    // registration and keep the particular ones.
    const bool everyObject = !object || object == kRfNull;
    auto removeFromName = [&](TVXNotificationCenterBody::ObjectMap& objects) {
        if (everyObject) {
            for (auto& [selector, map] : objects) removeFrom(map, observer);
            // Erased after the loop, because erasing inside it would invalidate the iterator the
            // loop stands on.
            std::erase_if(objects, [](const auto& entry) { return entry.second.empty(); });
        } else if (auto it = objects.find(object); it != objects.end()) {
            // Only this object's entry can have emptied: a sweep of all would make removing the
            // observers of n objects quadratic.
            removeFrom(it->second, observer);
            if (it->second.empty()) objects.erase(it);
        }
    };
    if (name) {
        auto byName = center->observers.find(std::string_view(name));
        if (byName == center->observers.end()) return;
        removeFromName(byName->second);
        if (byName->second.empty()) center->observers.erase(byName);
        return;
    }
    // The lambda changes only the inner tables during this walk; names left without objects are
    // erased afterwards in one sweep.
    for (auto& [n, objects] : center->observers) removeFromName(objects);
    std::erase_if(center->observers, [](const auto& entry) { return entry.second.empty(); });
}

void TVXNotificationCenterPostNotification(TVXNotificationCenter* center, const char* name, RfTypeRef object,
                                           const KsDictionary* userInfo, bool) {
    if (!TVX_CHECK_ARGUMENT(center) || !TVX_CHECK_ARGUMENT(name)) return;
    Delivery forObject, forAny;
    // Made once, before the lock: it serves as the lookup key and is then handed to the callbacks,
    // so they do not depend on the caller's buffer.
    const std::string text(name);
    {
        std::lock_guard<std::recursive_mutex> hold(center->lock);
        auto byName = center->observers.find(text);
        if (byName == center->observers.end()) return;
        auto it = byName->second.find(selectorOf(object));
        if (it != byName->second.end()) forObject.assign(it->second);
        // For a null object the first lookup has already found the any-object list; without this
        // test its observers would be called twice.
        if (object && object != kRfNull) {
            auto any = byName->second.find(static_cast<RfTypeRef>(kRfNull));
            if (any != byName->second.end()) forAny.assign(any->second);
        }
    }
    if (forObject.empty() && forAny.empty()) return;
    // The object stays alive through the delivery (unless it is being finalized).
    Ref<KsObject> hold;
    // The successful tryRetain has already added the reference, so it is adopted rather than
    // retained again, and is given back when the function returns.
    if (object && object->tryRetain()) hold = Ref<KsObject>::adopt(const_cast<KsObject*>(object));
    // Callbacks see a null object for either spelling of "no object" and never have to test for
    // the marker.
    RfTypeRef delivered = object == kRfNull ? nullptr : object;
    forObject.run(center, text, delivered, userInfo);
    forAny.run(center, text, delivered, userInfo);
}

void TVXPostWillDieNotification(const char* name, const void* dying) { postWillDie(false, name, dying); }

void TVXPostLocalWillDieNotification(const char* name, const void* dying) { postWillDie(true, name, dying); }
