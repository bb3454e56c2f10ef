#pragma once
// Key-value coding: properties read and written by name through per-class tables. A table maps a
// key to a getter and a setter over KsValue (and optionally a validator and a "nil" setter for
// scalars); a class sees its own entries and those of its superclasses along the KsClass chain.
//
// Classes that take part derive from KsKeyValueCoding beside KsObject (or from a class that does)
// and override the virtual hooks where a Part gives them their own key-value behaviour.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/Ks/core/KsKeyValueObserving.h"
#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/core/KsValue.h"

struct KsPropertyAccessor {
    std::function<KsValue(const KsObject&)> get;
    // Empty for a read-only property (setting it goes to setValueForUndefinedKey).
    std::function<void(KsObject&, const KsValue&)> set;
    // May replace the value with a coerced one; answers false with a reason to refuse it.
    std::function<bool(const KsObject&, KsValue&, std::string& error)> validate;
    // Sets a scalar property to 0 or false when it is given a null value.
    std::function<void(KsObject&)> setNil;
    // Wrap key-value sets in willChange/didChange. Off unless the class asks for it.
    bool notifiesObservers = false;
};

// A typed extension of the class record, made on the first definition.
class VX_EXPORT KsPropertyTable {
public:
    KS_DECLARE_CLASS_EXTENSION()
    // The table of `cls`, made on first use. Never destroyed.
    static KsPropertyTable& forClass(KsClass* cls);
    // Finds `key` in the table of `cls` or of the nearest superclass that has it.
    static const KsPropertyAccessor* find(const KsClass* cls, std::string_view key);

    void define(std::string key, KsPropertyAccessor accessor);
    // The keys defined by this class itself, in definition order.
    std::vector<std::string> keys() const;

private:
    const KsPropertyAccessor* findOwn(std::string_view key) const;
    const KsClass* owner_ = nullptr;
    mutable std::mutex lock_;
    std::vector<std::pair<std::string, std::shared_ptr<const KsPropertyAccessor>>> entries_;
    std::vector<std::shared_ptr<const KsPropertyAccessor>> retired_;
};

// Typed helper for a class's table: `KsProperties<T>(T::staticClass()).add("name", get, set)`.
template <class T>
class KsProperties {
public:
    explicit KsProperties(KsClass* cls) : table_(KsPropertyTable::forClass(cls)) {}
    KsProperties& add(std::string key, std::function<KsValue(const T&)> get,
                      std::function<void(T&, const KsValue&)> set = nullptr, bool notifiesObservers = false) {
        KsPropertyAccessor a;
        a.get = [get](const KsObject& o) { return get(static_cast<const T&>(o)); };
        if (set) a.set = [set](KsObject& o, const KsValue& v) { set(static_cast<T&>(o), v); };
        a.notifiesObservers = notifiesObservers;
        table_.define(std::move(key), std::move(a));
        return *this;
    }
    KsProperties& add(std::string key, KsPropertyAccessor accessor) {
        table_.define(std::move(key), std::move(accessor));
        return *this;
    }

private:
    KsPropertyTable& table_;
};

class VX_EXPORT KsKeyValueCoding {
public:
    KsKeyValueCoding();
    KsKeyValueCoding(const KsKeyValueCoding&) = delete;
    KsKeyValueCoding& operator=(const KsKeyValueCoding&) = delete;
    virtual ~KsKeyValueCoding();

    // The table entry's getter, else valueForUndefinedKey.
    virtual KsValue valueForKey(const std::string& key) const;
    // The table entry's setter (a null value for an entry with a nil setter goes to
    // setNilValueForKey), else setValueForUndefinedKey.
    virtual void setValueForKey(const KsValue& value, const std::string& key);
    // Raise KsUndefinedKeyException by default.
    virtual KsValue valueForUndefinedKey(const std::string& key) const;
    virtual void setValueForUndefinedKey(const KsValue& value, const std::string& key);
    // The entry's nil setter; raises KsInvalidArgumentException when the key has none.
    virtual void setNilValueForKey(const std::string& key);
    // The entry's validator (true when there is none); may replace `value`.
    virtual bool validateValueForKey(KsValue& value, const std::string& key, std::string* error) const;

    // Dotted paths: each component is read with valueForKey on objects and as an entry of
    // dictionaries; a null on the way answers null (and a set does nothing).
    KsValue valueForKeyPath(std::string_view keyPath) const;
    void setValueForKeyPath(const KsValue& value, std::string_view keyPath);

    // Observation (KsKeyValueObserving.cpp). Paths with several components follow the objects
    // along the path: a change of any component is reported under the registered path.
    virtual void addObserver(KsKeyValueObserver* observer, const std::string& keyPath,
                             KsKeyValueObservingOptions options, void* context);
    // Removes the newest registration of `observer` for `keyPath`; raises KsGenericException when
    // there is none.
    virtual void removeObserver(KsKeyValueObserver* observer, const std::string& keyPath);
    void willChangeValueForKey(const std::string& key);
    void didChangeValueForKey(const std::string& key);
    size_t observationCount() const;

    // The KsObject this is part of.
    KsObject* kvcObject();
    const KsObject* kvcObject() const;

protected:
    // The KsObject this is part of, found by a cast across the hierarchy unless a class that
    // knows it answers at once (every key-value read and write asks).
    virtual const KsObject* kvcSelf() const;

private:
    mutable std::mutex observationLock_;
    std::unique_ptr<detail::KsObservationInfo> observation_;
    // The registrations' count, kept beside them so that asking for it takes no lock.
    std::atomic<size_t> registrationCount_{0};
};

// Key-value reads on any value: objects that take part answer valueForKey, dictionaries their
// entry (null when absent), null answers null; anything else raises KsUndefinedKeyException.
VX_EXPORT KsValue KsValueForKey(const KsValue& target, const std::string& key);
VX_EXPORT KsValue KsValueForKeyPath(const KsValue& target, std::string_view keyPath);
// The part of a value that takes part in key-value coding, or null.
VX_EXPORT KsKeyValueCoding* KsKeyValueCodingOf(const KsValue& value);
