#include "platform/Ks/KsObject.h"

#include <cstdio>
#include <map>
#include <mutex>

using KsClassRegistrar = void (*)();
extern const KsClassRegistrar kKsClassRegistrars[];

namespace {

struct ClassTable {
    std::recursive_mutex lock;
    std::map<std::string, KsClass*> byName;
    std::vector<KsClass*> ordered;
    bool registrarsRan = false;
};

ClassTable& table() {
    static ClassTable* t = new ClassTable;  // never destroyed: classes outlive every object
    return *t;
}

}  // namespace

KsClass::KsClass(std::string name, KsClass* superclass, Factory factory, uint32_t flags)
    : name_(std::move(name)), superclass_(superclass), factory_(std::move(factory)), flags_(flags) {}

KsClass* KsClass::define(const char* name, KsClass* superclass, Factory factory, uint32_t flags) {
    ClassTable& t = table();
    std::lock_guard<std::recursive_mutex> guard(t.lock);
    auto it = t.byName.find(name);
    if (it != t.byName.end()) return it->second;
    KsClass* cls = new KsClass(name, superclass, std::move(factory), flags);
    t.byName.emplace(cls->name_, cls);
    t.ordered.push_back(cls);
    return cls;
}

KsClass* KsClass::named(const std::string& name) {
    ClassTable& t = table();
    std::lock_guard<std::recursive_mutex> guard(t.lock);
    if (!t.registrarsRan) {
        t.registrarsRan = true;
        for (const KsClassRegistrar* r = kKsClassRegistrars; *r; ++r) (*r)();
    }
    auto it = t.byName.find(name);
    return it == t.byName.end() ? nullptr : it->second;
}

std::vector<KsClass*> KsClass::allClasses() {
    named("");  // runs the registrars
    ClassTable& t = table();
    std::lock_guard<std::recursive_mutex> guard(t.lock);
    return t.ordered;
}

bool KsClass::isSubclassOf(const KsClass* other) const {
    for (const KsClass* c = this; c; c = c->superclass_)
        if (c == other) return true;
    return false;
}

Ref<KsObject> KsClass::createInstance() const {
    if (!factory_ || isAbstract()) return nullptr;
    return factory_();
}

void* KsClass::dataSlot(const std::string& key) const {
    std::lock_guard<std::recursive_mutex> guard(table().lock);
    for (auto& s : slots_)
        if (s.first == key) return s.second;
    return nullptr;
}

void KsClass::setDataSlot(const std::string& key, void* data) {
    std::lock_guard<std::recursive_mutex> guard(table().lock);
    for (auto& s : slots_)
        if (s.first == key) {
            s.second = data;
            return;
        }
    slots_.emplace_back(key, data);
}

KsObject::~KsObject() {
    if (weaklyReferenced_.load(std::memory_order_acquire)) detail::ksWeakObjectDestroyed(this);
}

void KsObject::release() const noexcept {
    if (interceptsReleaseAtTwo_) {
        // Never step from two to one behind the subclass's back.
        uint32_t n = count_.load(std::memory_order_relaxed);
        for (;;) {
            if (n == 2 && interceptReleaseAtTwo()) return;
            if (count_.compare_exchange_weak(n, n - 1, std::memory_order_acq_rel, std::memory_order_relaxed)) {
                if (n == 1) delete this;
                return;
            }
        }
    }
    if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

bool KsObject::tryRetain() const noexcept {
    uint32_t n = count_.load(std::memory_order_relaxed);
    while (n != 0) {
        if (count_.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel)) return true;
    }
    return false;
}

KsClass* KsObject::staticClass() {
    static KsClass* record = KsClass::define("KsObject", nullptr, nullptr);
    return record;
}

std::string KsObject::className() const { return ksClass()->name(); }

bool KsObject::isKindOf(const KsClass* cls) const { return ksClass()->isSubclassOf(cls); }

std::string KsObject::description() const {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, ": %p>", static_cast<const void*>(this));
    return "<" + className() + buffer;
}
