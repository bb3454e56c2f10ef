/*
 * Holds the process-wide table of class records and the reference counting of objects. Static
 * initialisers push registrations onto a lock-free list; the first lookup by name takes that list
 * and runs its installers, then its definers, which create the records. Each record stores both
 * its own extensions and the resolved ones, inherited or own, so setting one walks the subclasses
 * while reading one takes no lock. Changes to the table happen under its recursive lock.
 */
#include "platform/Ks/core/KsObject.h"

#include <cstdio>
#include <map>
#include <mutex>

namespace {

struct ClassTable {
    // Recursive because definers run with it held and call define, which locks it again, as
    // adoptExtensionInSlot does through setExtensionInSlot.
    std::recursive_mutex lock;
    std::map<std::string, KsClass*> byName;
    // In definition order, so a superclass comes before its subclasses; setExtensionInSlot depends
    // on that.
    std::vector<KsClass*> ordered;
};

ClassTable& table() {
    static ClassTable* t = new ClassTable;  // never destroyed: classes outlive every object
    return *t;
}

// Constant-initialised, so that registrations made during any static initialisation find it.
constinit std::atomic<KsClassRegistration*> gPendingRegistrations{nullptr};
std::atomic<KsClassExtensionSlot> gExtensionSlots{0};

}  // namespace

KsClassRegistration::KsClassRegistration(Definer d) noexcept : definer(d) { link(); }

KsClassRegistration::KsClassRegistration(Installer i) noexcept : installer(i) { link(); }

void KsClassRegistration::link() noexcept {
    KsClassRegistration* head = gPendingRegistrations.load(std::memory_order_relaxed);
    do {
        // A failed exchange loads the current head into `head`, so `next` has to be set again on
        // each round. The release order makes it visible to whoever takes the list.
        next = head;
    } while (
        !gPendingRegistrations.compare_exchange_weak(head, this, std::memory_order_release, std::memory_order_relaxed));
}

void KsClassRegistration::defineRegisteredClasses() {
    std::lock_guard<std::recursive_mutex> guard(table().lock);
    // Emptied before anything runs, so a lookup by name from inside an installer or definer does
    // not run the same registrations again.
    KsClassRegistration* list = gPendingRegistrations.exchange(nullptr, std::memory_order_acquire);
    if (!list) return;
    // Pushed last first: run in registration order.
    std::vector<const KsClassRegistration*> registrations;
    // Registering A, B, C leaves the list C, B, A; the vector keeps that order and the reverse
    // walks below restore A, B, C.
    for (KsClassRegistration* r = list; r; r = r->next) registrations.push_back(r);
    for (auto it = registrations.rbegin(); it != registrations.rend(); ++it)
        if ((*it)->installer) (*it)->installer();
    for (auto it = registrations.rbegin(); it != registrations.rend(); ++it)
        if ((*it)->definer) (*it)->definer();
}

KsClassRegistration* KsClassRegistration::newest() { return gPendingRegistrations.load(std::memory_order_acquire); }

// Cuts the list back to the mark: with D, C, B, A pending and B as mark, D and C are dropped and B
// becomes the head. A null mark drops everything pending. If the head changes meanwhile, the walk
// starts over.
void KsClassRegistration::discardSince(KsClassRegistration* mark) {
    KsClassRegistration* head = gPendingRegistrations.load(std::memory_order_acquire);
    for (;;) {
        // Without the mark in the list, a lookup took the list since: everything in it is newer.
        KsClassRegistration* r = head;
        while (r && r != mark) r = r->next;
        KsClassRegistration* rest = r ? mark : nullptr;
        if (gPendingRegistrations.compare_exchange_weak(head, rest, std::memory_order_acq_rel,
                                                        std::memory_order_acquire))
            return;
    }
}

KsClassTableLock::KsClassTableLock() { table().lock.lock(); }
KsClassTableLock::~KsClassTableLock() { table().lock.unlock(); }

KsClassExtensionSlot KsClass::newExtensionSlot() { return gExtensionSlots.fetch_add(1); }

// With 16 slots to a run, slot 35 lies two links behind the first run (35 / 16) at index 3 (35 %
// 16).
const KsClass::ExtensionChunk* KsClass::chunkOf(KsClassExtensionSlot slot) const {
    const ExtensionChunk* chunk = &extensions_;
    for (KsClassExtensionSlot n = slot / kChunkSlots; n && chunk; --n)
        chunk = chunk->next.load(std::memory_order_acquire);
    return chunk;
}

KsClass::ExtensionChunk& KsClass::chunkForWriting(KsClassExtensionSlot slot) {
    ExtensionChunk* chunk = &extensions_;
    for (KsClassExtensionSlot n = slot / kChunkSlots; n; --n) {
        ExtensionChunk* next = chunk->next.load(std::memory_order_relaxed);
        if (!next) {
            next = new ExtensionChunk;  // lives as long as the class record
            // Release order, so that a reader following the link without the lock sees the new
            // run's initialised slots.
            chunk->next.store(next, std::memory_order_release);
        }
        chunk = next;
    }
    return *chunk;
}

// The class's own record wins over the inherited one. Where the run exists, a null result is
// stored too, which clears a record that was resolved before. The superclass must already be
// resolved.
void KsClass::resolveSlot(KsClassExtensionSlot slot) {
    const void* own = ownInSlot(slot);
    const void* resolved = own ? own : superclass_ ? superclass_->resolvedInSlot(slot) : nullptr;
    // A run no record has reached stays unmade: reading it answers null already.
    if (!resolved && !chunkOf(slot)) return;
    chunkForWriting(slot).resolved[slot % kChunkSlots].store(resolved, std::memory_order_release);
}

KsClass::KsClass(std::string name, KsClass* superclass, Factory factory, uint32_t flags)
    : name_(std::move(name)), superclass_(superclass), factory_(std::move(factory)), flags_(flags) {}

KsClass* KsClass::define(const char* name, KsClass* superclass, Factory factory, uint32_t flags,
                         std::initializer_list<Extension> extensions) {
    ClassTable& t = table();
    std::lock_guard<std::recursive_mutex> guard(t.lock);
    auto it = t.byName.find(name);
    // An existing record is answered as it is; the other arguments are then ignored.
    if (it != t.byName.end()) return it->second;
    KsClass* cls = new KsClass(name, superclass, std::move(factory), flags);
    // The new record is not published yet: plain stores are enough until the table's lock is let go.
    KsClassExtensionSlot base = 0;
    // Starts from everything the superclass resolves to; the class's own extensions are written
    // afterwards so that they override it.
    for (const ExtensionChunk* inherited = superclass ? &superclass->extensions_ : nullptr; inherited;
         inherited = inherited->next.load(std::memory_order_relaxed), base += kChunkSlots)
        for (KsClassExtensionSlot i = 0; i < kChunkSlots; ++i)
            if (const void* record = inherited->resolved[i].load(std::memory_order_relaxed))
                cls->chunkForWriting(base + i).resolved[i].store(record, std::memory_order_relaxed);
    for (const Extension& e : extensions) {
        // A null entry leaves the inherited record in place.
        if (!e.record) continue;
        ExtensionChunk& chunk = cls->chunkForWriting(e.slot);
        chunk.own[e.slot % kChunkSlots].store(e.record, std::memory_order_relaxed);
        chunk.resolved[e.slot % kChunkSlots].store(e.record, std::memory_order_relaxed);
    }
    // Entered last, when the extensions are in place, so a lookup cannot find a half-built class.
    t.byName.emplace(cls->name_, cls);
    t.ordered.push_back(cls);
    return cls;
}

KsClass* KsClass::named(const std::string& name) {
    ClassTable& t = table();
    std::lock_guard<std::recursive_mutex> guard(t.lock);
    // Classes registered where they are defined, including those of plug-ins loaded since.
    if (gPendingRegistrations.load(std::memory_order_acquire)) KsClassRegistration::defineRegisteredClasses();
    auto it = t.byName.find(name);
    return it == t.byName.end() ? nullptr : it->second;
}

std::vector<KsClass*> KsClass::allClasses() {
    named("");  // defines the registered classes
    ClassTable& t = table();
    std::lock_guard<std::recursive_mutex> guard(t.lock);
    return t.ordered;
}

// A class counts as its own subclass; a null `other` answers false.
bool KsClass::isSubclassOf(const KsClass* other) const {
    for (const KsClass* c = this; c; c = c->superclass_)
        if (c == other) return true;
    return false;
}

Ref<KsObject> KsClass::createInstance() const {
    if (!factory_ || isAbstract()) return nullptr;
    return factory_();
}

// A null record takes the class's own extension away, and it and its subclasses fall back to what
// the superclass resolves to.
void KsClass::setExtensionInSlot(KsClassExtensionSlot slot, const void* record) {
    ClassTable& t = table();
    std::lock_guard<std::recursive_mutex> guard(t.lock);
    if (record || chunkOf(slot)) chunkForWriting(slot).own[slot % kChunkSlots].store(record, std::memory_order_release);
    // Every class below this one resolves the slot again; classes are defined after their
    // superclasses, so walking in definition order sees each superclass resolved first.
    for (KsClass* c : t.ordered)
        if (c->isSubclassOf(this)) c->resolveSlot(slot);
}

bool KsClass::adoptExtensionInSlot(KsClassExtensionSlot slot, const void* record) {
    if (!record) return false;
    // Held across the check and the setting, so that two threads cannot both find the slot empty.
    std::lock_guard<std::recursive_mutex> guard(table().lock);
    if (ownInSlot(slot)) return false;
    setExtensionInSlot(slot, record);
    return true;
}

KsObject::~KsObject() {
    // The flag spares objects that never had a weak reference the call.
    if (weaklyReferenced_.load(std::memory_order_acquire)) detail::ksWeakObjectDestroyed(this);
}

void KsObject::release() const noexcept {
    if (interceptsReleaseAtTwo_) {
        // Never step from two to one behind the subclass's back.
        uint32_t n = count_.load(std::memory_order_relaxed);
        for (;;) {
            // Asked again whenever a failed exchange brings back a count of two. True means the
            // subclass has dealt with the reference, so nothing here may touch the object
            // afterwards.
            if (n == 2 && interceptReleaseAtTwo()) return;
            if (count_.compare_exchange_weak(n, n - 1, std::memory_order_acq_rel, std::memory_order_relaxed)) {
                if (n == 1) delete this;
                return;
            }
        }
    }
    // Acquire-release order lets the thread that drops the last reference see the other owners'
    // writes before it deletes.
    if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

bool KsObject::tryRetain() const noexcept {
    uint32_t n = count_.load(std::memory_order_relaxed);
    // A plain increment could raise a count of zero back to one while the destructor runs. A
    // failed exchange reloads n, so the zero test is repeated before each attempt.
    while (n != 0) {
        if (count_.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel)) return true;
    }
    return false;
}

KsClass* KsObject::staticClass() {
    // The root of the hierarchy: no superclass ends the isSubclassOf walk, and no factory makes
    // createInstance answer null.
    static KsClass* record = KsClass::define("KsObject", nullptr, nullptr);
    return record;
}

std::string KsObject::className() const { return ksClass()->name(); }

bool KsObject::isKindOf(const KsClass* cls) const { return ksClass()->isSubclassOf(cls); }

std::string KsObject::description() const {
    char buffer[64];
    // Only the pointer part goes through the fixed buffer; the class name is joined as a string,
    // so its length does not matter.
    std::snprintf(buffer, sizeof buffer, ": %p>", static_cast<const void*>(this));
    return "<" + className() + buffer;
}
