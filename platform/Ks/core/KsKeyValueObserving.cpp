/*
 * Keeps the observers of an object's properties and tells them before and after a change.
 * addObserver files a registration under the first component of its path; willChangeValueForKey
 * records the matching registrations with their old values, and didChangeValueForKey takes that
 * record back and notifies them. For a dotted path, a forwarder observes the remainder on the
 * child object; it is detached at the will and attached to the new child at the did. The lists
 * change under observationLock_, but getters and observers run with it released, so a callback may
 * itself add or remove observers.
 */
#include "platform/Ks/core/KsKeyValueObserving.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "platform/Ks/core/KsException.h"
#include "platform/Ks/core/KsKeyValueCoding.h"

KsKeyValueObserver::~KsKeyValueObserver() = default;

namespace detail {

struct KsObservationRegistration;

// Follows the rest of a dotted path on the object currently at the first component, and passes
// its notifications on under the full path.
struct KsPathForwarder final : KsKeyValueObserver {
    KsObservationRegistration* registration = nullptr;
    KsObject* owner = nullptr;
    Ref<KsObject> child;  // kept alive while observed, so that detaching is always safe
    KsKeyValueCoding* childKvc = nullptr;

    void observeValueForKeyPath(const std::string&, KsObject*, const KsKeyValueChange& change, void*) override;
    void attach(const KsValue& value);
    void detach();
};

// Shared between the observed object's list and its open changes, so a registration removed in the
// middle of a change stays valid memory until that change lets go of it.
struct KsObservationRegistration {
    KsKeyValueObserver* observer = nullptr;
    std::string keyPath;
    std::string firstKey;
    std::string rest;
    KsKeyValueObservingOptions options{};
    void* context = nullptr;
    // Cleared on removal; code that still holds the registration checks it before calling the
    // observer.
    std::atomic<bool> alive{true};
    std::unique_ptr<KsPathForwarder> forwarder;
};

void KsPathForwarder::observeValueForKeyPath(const std::string&, KsObject*, const KsKeyValueChange& change, void*) {
    if (registration->alive.load())
        registration->observer->observeValueForKeyPath(registration->keyPath, owner, change, registration->context);
}

void KsPathForwarder::attach(const KsValue& value) {
    // Leaves the former child first, so that this forwarder is registered on one object at a time.
    detach();
    childKvc = KsKeyValueCodingOf(value);
    if (!childKvc) return;
    child = value.object();
    // Initial is masked out: addObserver sends that notification itself, and passing it on would
    // send another at each attach.
    auto options = static_cast<KsKeyValueObservingOptions>(
        registration->options &
        (KsKeyValueObservingOptionNew | KsKeyValueObservingOptionOld | KsKeyValueObservingOptionPrior));
    childKvc->addObserver(this, registration->rest, options, nullptr);
}

void KsPathForwarder::detach() {
    if (!childKvc) return;
    // The child is still held here. Dropping the reference first could destroy the object childKvc
    // points into.
    childKvc->removeObserver(this, registration->rest);
    childKvc = nullptr;
    child.reset();
}

struct KsPendingChange {
    std::string key;
    std::vector<std::pair<std::shared_ptr<KsObservationRegistration>, std::optional<KsValue>>> snapshots;
};

struct KsObservationInfo {
    std::vector<std::shared_ptr<KsObservationRegistration>> registrations;
    // Changes whose will has been called but not yet their did, oldest first.
    std::vector<KsPendingChange> pending;
};

}  // namespace detail

using detail::KsObservationRegistration;

namespace {

// Reads a path that has an undefined key as null; other exceptions pass through to the caller.
KsValue currentValue(const KsKeyValueCoding& self, std::string_view keyPath) {
    try {
        return self.valueForKeyPath(keyPath);
    } catch (const KsUndefinedKeyException&) {
        return KsValue::null();
    }
}

}  // namespace

// Defined here with the destructor because observation_ owns a KsObservationInfo, which the header
// only declares and this source file completes.
KsKeyValueCoding::KsKeyValueCoding() = default;

KsKeyValueCoding::~KsKeyValueCoding() {
    if (!observation_) return;
    std::vector<std::shared_ptr<KsObservationRegistration>> left;
    {
        std::lock_guard<std::mutex> guard(observationLock_);
        // The list is taken out under the lock and worked through after it, since detaching calls
        // into other objects.
        left.swap(observation_->registrations);
        registrationCount_.store(0, std::memory_order_release);
    }
#ifndef NDEBUG
    for (auto& r : left)
        std::fprintf(stderr, "KsKeyValueCoding: object %p destroyed with observer %p still registered for \"%s\"\n",
                     static_cast<void*>(this), static_cast<void*>(r->observer), r->keyPath.c_str());
#endif
    for (auto& r : left) {
        r->alive = false;
        // A child may outlive this object and would otherwise keep a pointer to a forwarder about
        // to be freed.
        if (r->forwarder) r->forwarder->detach();
    }
}

void KsKeyValueCoding::addObserver(KsKeyValueObserver* observer, const std::string& keyPath,
                                   KsKeyValueObservingOptions options, void* context) {
    if (!observer) KsException::raise(KsGenericException, "Argument \"%s\" cannot be null", "observer");
    if (keyPath.empty()) KsException::raise(KsGenericException, "String argument \"%s\" cannot be empty", "keyPath");
    auto r = std::make_shared<KsObservationRegistration>();
    r->observer = observer;
    r->keyPath = keyPath;
    size_t dot = keyPath.find('.');
    r->firstKey = keyPath.substr(0, dot);
    // For "a.b.c" the first key is "a" and the rest "b.c". Without a dot, substr takes the whole
    // path as first key and no forwarder is made.
    if (dot != std::string::npos) r->rest = keyPath.substr(dot + 1);
    r->options = options;
    r->context = context;
    if (!r->rest.empty()) {
        r->forwarder = std::make_unique<detail::KsPathForwarder>();
        // A plain back pointer is enough: the registration owns the forwarder, so it lives at
        // least as long.
        r->forwarder->registration = r.get();
        r->forwarder->owner = kvcObject();
    }
    {
        std::lock_guard<std::mutex> guard(observationLock_);
        if (!observation_) observation_ = std::make_unique<detail::KsObservationInfo>();
        observation_->registrations.push_back(r);
        registrationCount_.store(observation_->registrations.size(), std::memory_order_release);
    }
    // Done after the lock is released: this runs a getter and registers on the child, and a path
    // leading back to this object would lock the same non-recursive mutex twice.
    if (r->forwarder) r->forwarder->attach(currentValue(*this, r->firstKey));
    if (options & KsKeyValueObservingOptionInitial) {
        KsKeyValueChange change;
        if (options & KsKeyValueObservingOptionNew) change.newValue = currentValue(*this, keyPath);
        observer->observeValueForKeyPath(keyPath, kvcObject(), change, context);
    }
}

void KsKeyValueCoding::removeObserver(KsKeyValueObserver* observer, const std::string& keyPath) {
    std::shared_ptr<KsObservationRegistration> found;
    {
        std::lock_guard<std::mutex> guard(observationLock_);
        if (observation_) {
            auto& regs = observation_->registrations;
            // Searched from the newest, so when an observer registered the same path twice, the
            // later registration goes first.
            for (auto it = regs.rbegin(); it != regs.rend(); ++it)
                if ((*it)->observer == observer && (*it)->keyPath == keyPath) {
                    found = *it;
                    // A reverse iterator's base is one past its element. With three entries and a
                    // match at index 1, it.base() is index 2 and next(it).base() is index 1, the
                    // one to erase.
                    regs.erase(std::next(it).base());
                    registrationCount_.store(regs.size(), std::memory_order_release);
                    break;
                }
        }
    }
    if (!found)
        KsException::raise(KsGenericException,
                           "Cannot remove observer %p for the key path \"%@\": it is not registered as an observer",
                           static_cast<const void*>(observer), keyPath);
    // Cleared before detaching, so that an open change or a forwarded notification still holding
    // the registration skips the observer.
    found->alive = false;
    if (found->forwarder) found->forwarder->detach();
}

size_t KsKeyValueCoding::observationCount() const { return registrationCount_.load(std::memory_order_acquire); }

void KsKeyValueCoding::willChangeValueForKey(const std::string& key) {
    detail::KsPendingChange pending;
    pending.key = key;
    {
        std::lock_guard<std::mutex> guard(observationLock_);
        if (!observation_) observation_ = std::make_unique<detail::KsObservationInfo>();
        // Matching on the first component means a change of "a" also reaches those who registered
        // "a.b".
        for (auto& r : observation_->registrations)
            if (r->firstKey == key) pending.snapshots.emplace_back(r, std::nullopt);
        // Nobody to snapshot or tell beforehand: the change is only marked open, so that its did
        // tells nobody registered in between.
        if (pending.snapshots.empty()) {
            observation_->pending.push_back(std::move(pending));
            return;
        }
    }
    for (auto& [r, old] : pending.snapshots) {
        // The full path is read while the old child is still in place; after the change it would
        // lead to the new one.
        if (r->options & KsKeyValueObservingOptionOld) old = currentValue(*this, r->keyPath);
        // The object at the first component may go away with this change: stop following it now.
        if (r->forwarder) r->forwarder->detach();
    }
    {
        std::lock_guard<std::mutex> guard(observationLock_);
        // Copied, not moved, because the loop below still walks the snapshots.
        observation_->pending.push_back(pending);
    }
    for (auto& [r, old] : pending.snapshots) {
        if (!(r->options & KsKeyValueObservingOptionPrior) || !r->alive.load()) continue;
        KsKeyValueChange change;
        change.isPrior = true;
        // Stays empty unless Old was asked for, since the snapshot was then never filled.
        change.oldValue = old;
        r->observer->observeValueForKeyPath(r->keyPath, kvcObject(), change, r->context);
    }
}

void KsKeyValueCoding::didChangeValueForKey(const std::string& key) {
    detail::KsPendingChange pending;
    bool matched = false;
    {
        std::lock_guard<std::mutex> guard(observationLock_);
        if (!observation_) return;
        auto& list = observation_->pending;
        // The newest open change of this key is taken, so nested pairs close from the inside out:
        // after two wills for "a", the first did ends the second will.
        for (auto it = list.rbegin(); it != list.rend(); ++it)
            if (it->key == key) {
                pending = std::move(*it);
                list.erase(std::next(it).base());
                matched = true;
                break;
            }
        // A did without its will still tells the current observers (without old values).
        if (!matched)
            for (auto& r : observation_->registrations)
                if (r->firstKey == key) pending.snapshots.emplace_back(r, std::nullopt);
    }
    for (auto& [r, old] : pending.snapshots) {
        if (!r->alive.load()) continue;
        // Follows the new child before telling the observer, so changes made to that child from
        // inside the callback are already forwarded.
        if (r->forwarder) r->forwarder->attach(currentValue(*this, r->firstKey));
        KsKeyValueChange change;
        change.oldValue = old;
        if (r->options & KsKeyValueObservingOptionNew) change.newValue = currentValue(*this, r->keyPath);
        r->observer->observeValueForKeyPath(r->keyPath, kvcObject(), change, r->context);
    }
}
