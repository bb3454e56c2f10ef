/*
 * Reads and writes properties by name, using accessors kept in one table per class. A key is
 * looked up from the object's class upwards, and the accessor found does the work; without a
 * usable one, control passes to the undefined-key hooks, which throw unless overridden. Key paths
 * are resolved component by component, moving between objects and dictionaries. One lock covers
 * the making of tables and another, in each table, covers its entries; neither is held while an
 * accessor runs.
 */
#include "platform/Ks/core/KsKeyValueCoding.h"

#include "platform/Ks/core/KsException.h"
#include "platform/Ks/core/KsScopeGuard.h"

namespace {

// Allocated once and never deleted, so the mutex stays usable while static objects are being
// destroyed.
std::mutex& tableCreationLock() {
    static std::mutex* m = new std::mutex;
    return *m;
}

// Splits "a.b.c" into "a" and "b.c".
std::pair<std::string_view, std::string_view> splitFirst(std::string_view path) {
    // Both parts are views into the caller's text. An empty second part tells callers that the
    // first was the last component.
    size_t dot = path.find('.');
    if (dot == std::string_view::npos) return {path, {}};
    return {path.substr(0, dot), path.substr(dot + 1)};
}

}  // namespace

KS_DEFINE_CLASS_EXTENSION(KsPropertyTable)

KsPropertyTable& KsPropertyTable::forClass(KsClass* cls) {
    // Lookup and creation happen under one lock; otherwise two threads could each make a table,
    // and definitions added to one of them would be lost.
    std::lock_guard<std::mutex> guard(tableCreationLock());
    // Made here and only read through the class afterwards, under the table's own lock.
    auto* table = const_cast<KsPropertyTable*>(cls->ownExtension<KsPropertyTable>());
    if (!table) {
        table = new KsPropertyTable;  // lives as long as the class record
        // Set before the table is attached to the class, because find() reads owner_ without
        // taking a lock.
        table->owner_ = cls;
        cls->setExtension(static_cast<const KsPropertyTable*>(table));
    }
    return *table;
}

// The nearest entry wins even if it lacks a getter or setter: a read-only entry in a subclass
// hides a writable one above it. The pointer stays valid after the table's lock is released, since
// replaced entries are retired rather than freed.
const KsPropertyAccessor* KsPropertyTable::find(const KsClass* cls, std::string_view key) {
    // From each table to the nearest one above its class.
    for (const KsPropertyTable* table = cls ? cls->extension<KsPropertyTable>() : nullptr; table;) {
        if (const KsPropertyAccessor* a = table->findOwn(key)) return a;
        // Continues from the table's owner, not from `cls`. If only the topmost of three classes
        // has a table, a search from the lowest gets that table at once, and stepping up from
        // `cls` would visit it again.
        const KsClass* above = table->owner_->superclass();
        table = above ? above->extension<KsPropertyTable>() : nullptr;
    }
    return nullptr;
}

void KsPropertyTable::define(std::string key, KsPropertyAccessor accessor) {
    std::lock_guard<std::mutex> guard(lock_);
    auto entry = std::make_shared<const KsPropertyAccessor>(std::move(accessor));
    // Redefining a key replaces the entry in place, so keys() keeps the order of first definition.
    for (auto& e : entries_)
        if (e.first == key) {
            // A reader may still hold the old entry: keep it alive.
            retired_.push_back(std::move(e.second));
            e.second = std::move(entry);
            return;
        }
    entries_.emplace_back(std::move(key), std::move(entry));
}

std::vector<std::string> KsPropertyTable::keys() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::string> out;
    for (auto& e : entries_) out.push_back(e.first);
    return out;
}

const KsPropertyAccessor* KsPropertyTable::findOwn(std::string_view key) const {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto& e : entries_)
        if (e.first == key) return e.second.get();
    return nullptr;
}

// A cast across to a sibling base, null when the complete object is not a KsObject; callers check
// for that.
const KsObject* KsKeyValueCoding::kvcSelf() const { return dynamic_cast<const KsObject*>(this); }
// Removing const is sound here because this overload runs on a non-const object.
KsObject* KsKeyValueCoding::kvcObject() { return const_cast<KsObject*>(kvcSelf()); }
const KsObject* KsKeyValueCoding::kvcObject() const { return kvcSelf(); }

KsValue KsKeyValueCoding::valueForKey(const std::string& key) const {
    const KsObject* self = kvcObject();
    if (self) {
        const KsPropertyAccessor* a = KsPropertyTable::find(self->ksClass(), key);
        if (a && a->get) return a->get(*self);
    }
    return valueForUndefinedKey(key);
}

// A null value for an entry without a nil setter is passed on to the ordinary setter.
void KsKeyValueCoding::setValueForKey(const KsValue& value, const std::string& key) {
    KsObject* self = kvcObject();
    const KsPropertyAccessor* a = self ? KsPropertyTable::find(self->ksClass(), key) : nullptr;
    if (!a || !a->set) {
        setValueForUndefinedKey(value, key);
        return;
    }
    // Returns before any notification, since setNilValueForKey sends its own pair.
    if (value.isNull() && a->setNil) {
        setNilValueForKey(key);
        return;
    }
    if (!a->notifiesObservers) {
        a->set(*self, value);
        return;
    }
    willChangeValueForKey(key);
    // Declared after willChange and before the setter, so that didChange follows on leaving the
    // scope, even when the setter throws.
    KsScopeExit announce([&] { didChangeValueForKey(key); });
    a->set(*self, value);
}

KsValue KsKeyValueCoding::valueForUndefinedKey(const std::string& key) const {
    const KsObject* self = kvcObject();
    throw KsUndefinedKeyException(KsFormat("<%s %p> valueForUndefinedKey:: no property for the key \"%@\"",
                                           self ? self->className().c_str() : "?", static_cast<const void*>(self), key),
                                  KsDictionary{{"KsUnknownUserInfoKey", KsValue(key)}});
}

void KsKeyValueCoding::setValueForUndefinedKey(const KsValue& value, const std::string& key) {
    (void)value;
    const KsObject* self = kvcObject();
    throw KsUndefinedKeyException(KsFormat("<%s %p> setValue:forUndefinedKey:: no settable property for the key \"%@\"",
                                           self ? self->className().c_str() : "?", static_cast<const void*>(self), key),
                                  KsDictionary{{"KsUnknownUserInfoKey", KsValue(key)}});
}

// Looks the accessor up again because it can also be called directly, not just from
// setValueForKey.
void KsKeyValueCoding::setNilValueForKey(const std::string& key) {
    KsObject* self = kvcObject();
    const KsPropertyAccessor* a = self ? KsPropertyTable::find(self->ksClass(), key) : nullptr;
    // The lines below use `a` unchecked, so they rely on raise not returning.
    if (!a || !a->setNil)
        KsException::raise(KsInvalidArgumentException,
                           "<%s %p> setNilValueForKey:: could not set null for the key \"%@\"",
                           self ? self->className().c_str() : "?", static_cast<const void*>(self), key);
    if (!a->notifiesObservers) {
        a->setNil(*self);
        return;
    }
    willChangeValueForKey(key);
    KsScopeExit announce([&] { didChangeValueForKey(key); });
    a->setNil(*self);
}

// setValueForKey does not call this, so a caller that wants validation asks first. `error` may be
// null and is written only on refusal.
bool KsKeyValueCoding::validateValueForKey(KsValue& value, const std::string& key, std::string* error) const {
    const KsObject* self = kvcObject();
    const KsPropertyAccessor* a = self ? KsPropertyTable::find(self->ksClass(), key) : nullptr;
    if (!a || !a->validate) return true;
    std::string reason;
    if (a->validate(*self, value, reason)) return true;
    if (error) *error = reason;
    return false;
}

KsValue KsKeyValueCoding::valueForKeyPath(std::string_view keyPath) const {
    auto [first, rest] = splitFirst(keyPath);
    KsValue v = valueForKey(std::string(first));
    return rest.empty() ? v : KsValueForKeyPath(v, rest);
}

void KsKeyValueCoding::setValueForKeyPath(const KsValue& value, std::string_view keyPath) {
    // Splits at the last dot: "a.b.c" reads "a.b" and then sets "c" on the result.
    size_t dot = keyPath.rfind('.');
    if (dot == std::string_view::npos) {
        setValueForKey(value, std::string(keyPath));
        return;
    }
    KsValue owner = valueForKeyPath(keyPath.substr(0, dot));
    if (owner.isNull()) return;
    std::string last(keyPath.substr(dot + 1));
    // A dictionary can be read along a path but not set through one, so as the owner it ends in
    // the exception below.
    if (KsKeyValueCoding* target = KsKeyValueCodingOf(owner)) {
        target->setValueForKey(value, last);
        return;
    }
    throw KsUndefinedKeyException(
        KsFormat("setValue:forKeyPath:: the value at \"%@\" cannot be set by key (it is a %@)",
                 std::string(keyPath.substr(0, dot)), owner.className()),
        KsDictionary{{"KsUnknownUserInfoKey", KsValue(last)}});
}

// Also null for an object whose class does not take part in key-value coding.
KsKeyValueCoding* KsKeyValueCodingOf(const KsValue& value) {
    KsObject* o = value.getIfObject();
    return o ? dynamic_cast<KsKeyValueCoding*>(o) : nullptr;
}

KsValue KsValueForKey(const KsValue& target, const std::string& key) {
    if (target.isNull()) return KsValue::null();
    if (KsKeyValueCoding* kvc = KsKeyValueCodingOf(target)) return kvc->valueForKey(key);
    if (const KsDictionary* d = target.getIfDictionary()) {
        const KsValue* v = d->find(key);
        return v ? *v : KsValue::null();
    }
    throw KsUndefinedKeyException(
        KsFormat("valueForKey:: a %@ has no property for the key \"%@\"", target.className(), key),
        KsDictionary{{"KsUnknownUserInfoKey", KsValue(key)}});
}

KsValue KsValueForKeyPath(const KsValue& target, std::string_view keyPath) {
    KsValue v = target;
    while (true) {
        auto [first, rest] = splitFirst(keyPath);
        // An object takes over the whole remaining path, and its valueForKeyPath comes back here
        // with one component fewer, so the exchange ends.
        if (KsKeyValueCoding* kvc = KsKeyValueCodingOf(v)) return kvc->valueForKeyPath(keyPath);
        // Reached for dictionaries, nulls and other plain values. Once a component gives null, the
        // remaining ones give null too.
        v = KsValueForKey(v, std::string(first));
        if (rest.empty()) return v;
        keyPath = rest;
    }
}
