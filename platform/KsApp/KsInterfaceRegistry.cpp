/*
 * Keeps builder functions by interface name and runs them to load interfaces. Registration objects
 * only link themselves into a pending list when constructed; the registry's methods call
 * installPending first, which runs the linked installers and so fills the map. A recursive mutex
 * guards the map, while the list relies on atomic operations.
 */
#include "platform/KsApp/KsInterfaceRegistry.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

const char* const KsCannotFindNibFileMessage = "Cannot find nib file";
const char* const KsCannotLoadNibFileMessage = "Cannot load nib file";

namespace {
// Initialized at compile time, so registrations constructed during static initialization of other
// source files can already link into it.
std::atomic<KsInterfaceRegistration*> gPendingInterfaces{nullptr};

struct Registry {
    // Recursive: a builder may load a nested interface.
    std::recursive_mutex lock;
    std::map<std::string, KsInterfaceRegistry::Builder> builders;
};

Registry& registry() {
    // Never deleted, so it stays usable while static objects are destroyed at exit.
    static auto* r = new Registry();
    return *r;
}
}  // namespace

KsInterfaceRegistration::KsInterfaceRegistration(Installer i) noexcept : installer(i) {
    KsInterfaceRegistration* head = gPendingInterfaces.load(std::memory_order_relaxed);
    // A failed exchange reloads head, so next is set again before each try. Release order
    // publishes next and installer to the acquiring exchange in installPending.
    do {
        next = head;
    } while (
        !gPendingInterfaces.compare_exchange_weak(head, this, std::memory_order_release, std::memory_order_relaxed));
}

void KsInterfaceRegistration::installPending() {
    // Taking the whole list at once makes each installer run once, and lets installers call
    // registerInterface, which comes back here and finds the list empty.
    KsInterfaceRegistration* list = gPendingInterfaces.exchange(nullptr, std::memory_order_acquire);
    if (!list) return;
    std::vector<KsInterfaceRegistration*> all;
    for (KsInterfaceRegistration* r = list; r; r = r->next) all.push_back(r);
    // Linked last first: install in registration order, so a later registration of a name wins.
    std::lock_guard<std::recursive_mutex> guard(registry().lock);
    for (auto it = all.rbegin(); it != all.rend(); ++it) (*it)->installer();
}

void KsInterfaceRegistry::registerInterface(const std::string& name, Builder builder) {
    // Pending installers go first, or one of them could later replace this builder.
    KsInterfaceRegistration::installPending();
    Registry& r = registry();
    std::lock_guard<std::recursive_mutex> guard(r.lock);
    r.builders[name] = std::move(builder);
}

bool KsInterfaceRegistry::unregisterInterface(const std::string& name) {
    // Without this, a name still pending would appear after its removal.
    KsInterfaceRegistration::installPending();
    Registry& r = registry();
    std::lock_guard<std::recursive_mutex> guard(r.lock);
    return r.builders.erase(name) > 0;
}

bool KsInterfaceRegistry::hasInterface(const std::string& name) {
    KsInterfaceRegistration::installPending();
    Registry& r = registry();
    std::lock_guard<std::recursive_mutex> guard(r.lock);
    return r.builders.count(name) > 0;
}

std::vector<std::string> KsInterfaceRegistry::interfaceNames() {
    KsInterfaceRegistration::installPending();
    Registry& r = registry();
    std::lock_guard<std::recursive_mutex> guard(r.lock);
    std::vector<std::string> names;
    for (const auto& [name, builder] : r.builders) names.push_back(name);
    return names;
}

bool KsInterfaceRegistry::loadInterface(const std::string& name, KsObject* owner, KsInterfaceContents* contents) {
    KsInterfaceRegistration::installPending();
    if (contents) contents->topLevelObjects.clear();
    Builder builder;
    {
        Registry& r = registry();
        std::lock_guard<std::recursive_mutex> guard(r.lock);
        auto it = r.builders.find(name);
        if (it == r.builders.end()) return false;
        // Copied so that the builder runs without the lock and may itself replace or remove its
        // own entry.
        builder = it->second;
    }
    // Objects of a failed build are dropped with this local and never reach the caller.
    KsInterfaceContents made;
    if (!builder(owner, made)) return false;
    if (contents) *contents = std::move(made);
    return true;
}

void KsInterfaceRegistry::loadInterfaceOrRaise(const std::string& name, KsObject* owner, KsInterfaceContents* contents,
                                               const char* failureMessage) {
    if (!loadInterface(name, owner, contents)) KsException::raise(KsGenericException, "%s", failureMessage);
}
