#include "platform/Ks/core/KsWeakRef.h"

#include <mutex>
#include <unordered_map>

namespace detail {

struct KsWeakAccess {
    static void mark(const KsObject* o) { o->weaklyReferenced_.store(true, std::memory_order_release); }
};

}  // namespace detail

namespace {

// The side table, striped by object address so that unrelated objects rarely share a lock.
// A stripe's lock is held while a locking thread tests the count, and the destroying thread
// takes the same lock before the object's memory goes, so the count read is always of a live
// (if dying) object.
struct Stripe {
    std::mutex lock;
    std::unordered_map<const KsObject*, KsWeakControl*> controls;
};

constexpr size_t kStripes = 64;

Stripe& stripeFor(const KsObject* o) {
    static Stripe* stripes = new Stripe[kStripes];  // made on first use, never destroyed
    uintptr_t h = reinterpret_cast<uintptr_t>(o);
    h ^= h >> 17;
    return stripes[(h >> 4) % kStripes];
}

}  // namespace

KsWeakControl* KsWeakControl::retain(const KsObject* object) {
    Stripe& s = stripeFor(object);
    std::lock_guard<std::mutex> guard(s.lock);
    KsWeakControl*& c = s.controls[object];
    if (!c) {
        c = new KsWeakControl{{object}, {1}};  // the table's own reference
        detail::KsWeakAccess::mark(object);
    }
    c->refs.fetch_add(1, std::memory_order_relaxed);
    return c;
}

void KsWeakControl::release(KsWeakControl* control) noexcept {
    if (control->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete control;
}

bool KsWeakControl::lock(KsWeakControl* control) noexcept {
    const KsObject* target = control->target.load(std::memory_order_acquire);
    if (!target) return false;
    Stripe& s = stripeFor(target);
    std::lock_guard<std::mutex> guard(s.lock);
    return control->target.load(std::memory_order_relaxed) == target && target->tryRetain();
}

namespace detail {

void ksWeakObjectDestroyed(const KsObject* object) noexcept {
    Stripe& s = stripeFor(object);
    KsWeakControl* control = nullptr;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        auto it = s.controls.find(object);
        if (it == s.controls.end()) return;
        control = it->second;
        control->target.store(nullptr, std::memory_order_release);
        s.controls.erase(it);
    }
    KsWeakControl::release(control);
}

}  // namespace detail
