#pragma once
// The root of the object model: an intrusive, thread-safe reference count, class records and the
// owning smart pointer `Ref<T>`. A raw `T*` is a borrowed reference.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "platform/Ks/core/KsBase.h"

class KsObject;
class KsClass;

namespace detail {
struct KsWeakAccess;
// Zeroes the weak references of an object that had any (see KsWeakRef.h).
void ksWeakObjectDestroyed(const KsObject* object) noexcept;
}  // namespace detail

template <class T>
class Ref {
public:
    Ref() noexcept = default;
    Ref(std::nullptr_t) noexcept {}
    // Takes a new reference on `p`.
    Ref(T* p) noexcept : p_(p) {
        if (p_) p_->retain();
    }
    Ref(const Ref& o) noexcept : Ref(o.p_) {}
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    Ref(const Ref<U>& o) noexcept : Ref(static_cast<T*>(o.get())) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    Ref(Ref<U>&& o) noexcept : p_(static_cast<T*>(o.leak())) {}
    ~Ref() {
        if (p_) p_->release();
    }
    Ref& operator=(Ref o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    // Adopts an existing reference without retaining it again.
    static Ref adopt(T* p) noexcept {
        Ref r;
        r.p_ = p;
        return r;
    }
    // Gives up ownership without releasing.
    T* leak() noexcept { return std::exchange(p_, nullptr); }
    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    T& operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    void reset() noexcept { *this = Ref(); }
    friend bool operator==(const Ref& a, const Ref& b) noexcept { return a.p_ == b.p_; }
    friend bool operator==(const Ref& a, std::nullptr_t) noexcept { return a.p_ == nullptr; }
    friend bool operator==(const Ref& a, const T* b) noexcept { return a.p_ == b; }

private:
    T* p_ = nullptr;
};

// Makes a new object owned by the answered Ref.
template <class T, class... Args>
Ref<T> makeRef(Args&&... args) {
    return Ref<T>::adopt(new T(std::forward<Args>(args)...));
}

// The slot of one family of typed class extensions (node records, patch records, property
// tables, image providers, plug-in registrations ...). A family names its slot with
// KS_DECLARE_CLASS_EXTENSION in its struct and KS_DEFINE_CLASS_EXTENSION in one source file of
// the library, so that the library and plug-ins agree on it.
using KsClassExtensionSlot = uint32_t;

// Class records: name, superclass, factory and typed extensions. Records are created on first
// use; the first lookup by name defines every class registered where it is defined
// (KsClassRegistration).
class VX_EXPORT KsClass {
public:
    using Factory = std::function<Ref<KsObject>()>;

    enum Flags : uint32_t {
        kAbstract = 1u << 0,
        kFinal = 1u << 1,
    };

    // An extension given to a class when it is defined: it is in place before the record can be
    // found by name.
    struct Extension {
        KsClassExtensionSlot slot;
        const void* record;
    };
    template <class E>
    static Extension extensionEntry(const E* record) {
        return {E::extensionSlot(), record};
    }

    // Defines (or answers the already defined) record for `name`. Thread-safe. The extensions
    // apply to a new record only.
    static KsClass* define(const char* name, KsClass* superclass, Factory factory = nullptr, uint32_t flags = 0,
                           std::initializer_list<Extension> extensions = {});
    // Answers the class of that name, or null. Defines the registered classes not defined yet.
    static KsClass* named(const std::string& name);
    // Every defined class, in definition order.
    static std::vector<KsClass*> allClasses();
    // A new extension slot. There is no limit on their number.
    static KsClassExtensionSlot newExtensionSlot();

    const std::string& name() const { return name_; }
    KsClass* superclass() const { return superclass_; }
    uint32_t flags() const { return flags_; }
    void setFlags(uint32_t flags) { flags_ = flags; }
    bool isAbstract() const { return flags_ & kAbstract; }
    bool hasFactory() const { return static_cast<bool>(factory_); }
    void setFactory(Factory f) { factory_ = std::move(f); }
    // True when this class is `other` or inherits from it.
    bool isSubclassOf(const KsClass* other) const;
    // A new instance, or null when the class has no factory or is abstract.
    Ref<KsObject> createInstance() const;

    // The extension of family E of this class or of its nearest ancestor that has one, or null.
    // Resolved when extensions are set, so a read is one load and takes no lock.
    template <class E>
    const E* extension() const {
        return static_cast<const E*>(resolvedInSlot(E::extensionSlot()));
    }
    // The extension this class was given itself, or null.
    template <class E>
    const E* ownExtension() const {
        return static_cast<const E*>(ownInSlot(E::extensionSlot()));
    }
    // Gives the class its extension of family E (replacing one it had) and resolves it again in
    // every subclass. The record must outlive the class (class records are never destroyed).
    template <class E>
    void setExtension(const E* record) {
        setExtensionInSlot(E::extensionSlot(), record);
    }
    // Sets the extension only when the class has none of its own; answers whether it did.
    template <class E>
    bool adoptExtension(const E* record) {
        return adoptExtensionInSlot(E::extensionSlot(), record);
    }

private:
    // The extensions of a run of kChunkSlots slots. A class holds the first run itself, so that a
    // read of one of those slots is one load; the runs after it are made when a record first
    // reaches one of their slots and are linked behind it, never moved or freed. Written under the
    // class table's lock only; read anywhere.
    static constexpr KsClassExtensionSlot kChunkSlots = 16;
    struct ExtensionChunk {
        std::atomic<const void*> own[kChunkSlots] = {};
        std::atomic<const void*> resolved[kChunkSlots] = {};
        std::atomic<ExtensionChunk*> next{nullptr};
    };

    KsClass(std::string name, KsClass* superclass, Factory factory, uint32_t flags);
    const void* resolvedInSlot(KsClassExtensionSlot slot) const {
        if (slot < kChunkSlots) [[likely]]
            return extensions_.resolved[slot].load(std::memory_order_acquire);
        const ExtensionChunk* chunk = chunkOf(slot);
        return chunk ? chunk->resolved[slot % kChunkSlots].load(std::memory_order_acquire) : nullptr;
    }
    const void* ownInSlot(KsClassExtensionSlot slot) const {
        const ExtensionChunk* chunk = chunkOf(slot);
        return chunk ? chunk->own[slot % kChunkSlots].load(std::memory_order_acquire) : nullptr;
    }
    // The run that holds `slot`, or null while no record has reached it.
    const ExtensionChunk* chunkOf(KsClassExtensionSlot slot) const;
    // The same, made when missing (under the class table's lock).
    ExtensionChunk& chunkForWriting(KsClassExtensionSlot slot);
    // Resolves `slot` again from the class's own record and its superclass's resolved one.
    void resolveSlot(KsClassExtensionSlot slot);
    void setExtensionInSlot(KsClassExtensionSlot slot, const void* record);
    bool adoptExtensionInSlot(KsClassExtensionSlot slot, const void* record);
    friend class KsClassObject;
    std::string name_;
    KsClass* superclass_;
    Factory factory_;
    uint32_t flags_;
    ExtensionChunk extensions_;
    // The object that stands for the class as a value, made on first use (KsClassObject).
    std::atomic<KsObject*> object_{nullptr};
};

// Names the extension slot of a family: put in the family's struct or class body.
#define KS_DECLARE_CLASS_EXTENSION() static KsClassExtensionSlot extensionSlot();
// Defines the slot in one source file of the library.
#define KS_DEFINE_CLASS_EXTENSION(Type)                                       \
    KsClassExtensionSlot Type::extensionSlot() {                              \
        static const KsClassExtensionSlot slot = KsClass::newExtensionSlot(); \
        return slot;                                                          \
    }

// Classes registered where they are defined (KS_REGISTER_CLASS, GF_REGISTER_NODE_CLASS and
// VX_REGISTER_PATCH_CLASS): the first lookup by name defines each of them, and the next lookup
// those that code loaded since registered. A folder that implements an interface of a lower one
// installs its implementation the same way (KS_REGISTER_INSTALLER), since nothing else calls into
// it first: the installers run before the classes are defined. Each registration is an object
// that links itself into a list during static initialisation (one compare-and-swap, no
// allocation); nothing else of it runs before the first lookup.
struct VX_EXPORT KsClassRegistration {
    using Definer = KsClass* (*)();
    using Installer = void (*)();
    explicit KsClassRegistration(Definer definer) noexcept;
    explicit KsClassRegistration(Installer installer) noexcept;
    // Runs the installers and defines the classes registered so far that did not run yet: those
    // installers first, each group in registration order. Holds the class table's lock meanwhile.
    static void defineRegisteredClasses();
    // For code loaded at run time that may be unloaded again before its classes are looked up:
    // the newest registration before loading it, and the dropping of those made since (each
    // under a KsClassTableLock held across the load, so that no lookup defines them meanwhile).
    static KsClassRegistration* newest();
    static void discardSince(KsClassRegistration* mark);
    Definer definer = nullptr;
    Installer installer = nullptr;
    KsClassRegistration* next = nullptr;

private:
    void link() noexcept;
};

// Holds the class table's lock (recursive) for its lifetime.
class VX_EXPORT KsClassTableLock {
public:
    KsClassTableLock();
    ~KsClassTableLock();
    KsClassTableLock(const KsClassTableLock&) = delete;
    KsClassTableLock& operator=(const KsClassTableLock&) = delete;
};

#define KS_CLASS_REGISTRATION_CONCAT2(a, b) a##b
#define KS_CLASS_REGISTRATION_CONCAT(a, b) KS_CLASS_REGISTRATION_CONCAT2(a, b)
// Beside a class's definition: registers it for lookups by name.
#define KS_REGISTER_CLASS(Name)                                                                                    \
    namespace {                                                                                                    \
    const KsClassRegistration KS_CLASS_REGISTRATION_CONCAT(ksClassRegistration_, __COUNTER__){&Name::staticClass}; \
    }
// Registers `void Function()`, which installs what this folder implements for a lower one (a
// factory, a hook), to run once before the first lookup by name defines the registered classes.
#define KS_REGISTER_INSTALLER(Function)                                                                \
    namespace {                                                                                        \
    const KsClassRegistration KS_CLASS_REGISTRATION_CONCAT(ksClassInstaller_, __COUNTER__){&Function}; \
    }

// Declares the class record of a KsObject subclass. Put in the class body (it leaves `public:`).
#define KS_DECLARE_CLASS(Name)     \
public:                            \
    static KsClass* staticClass(); \
    KsClass* ksClass() const override { return Name::staticClass(); }

// Defines the record in the source file. `Factory` may be nullptr for classes not made by name.
#define KS_DEFINE_CLASS(Name, Super, Factory)                                           \
    KsClass* Name::staticClass() {                                                      \
        static KsClass* record = KsClass::define(#Name, Super::staticClass(), Factory); \
        return record;                                                                  \
    }

#define KS_DEFINE_CLASS_FLAGS(Name, Super, Factory, Flags)                                     \
    KsClass* Name::staticClass() {                                                             \
        static KsClass* record = KsClass::define(#Name, Super::staticClass(), Factory, Flags); \
        return record;                                                                         \
    }

// A factory that default-constructs the class.
template <class T>
KsClass::Factory ksFactory() {
    return [] { return Ref<KsObject>(makeRef<T>()); };
}

class VX_EXPORT KsObject {
public:
    KsObject() = default;
    KsObject(const KsObject&) = delete;
    KsObject& operator=(const KsObject&) = delete;

    void retain() const noexcept { count_.fetch_add(1, std::memory_order_relaxed); }
    void release() const noexcept;
    // Takes a reference only while the count is not zero (an object being destroyed answers false).
    bool tryRetain() const noexcept;
    uint32_t retainCount() const noexcept { return count_.load(std::memory_order_relaxed); }

    static KsClass* staticClass();
    virtual KsClass* ksClass() const { return staticClass(); }
    // The class name hosts and files see; by default the record's name.
    virtual std::string className() const;
    bool isKindOf(const KsClass* cls) const;
    bool isMemberOf(const KsClass* cls) const { return ksClass() == cls; }
    template <class T>
    bool isKindOf() const {
        return isKindOf(T::staticClass());
    }

    // Identity by default.
    virtual bool isEqual(const KsObject* other) const { return this == other; }
    virtual size_t hash() const { return std::hash<const void*>()(this); }
    // "<Class: 0x…>" by default.
    virtual std::string description() const;

protected:
    // Counted objects are destroyed by their last release, never by their owner's scope: they live
    // on the heap (makeRef), and subclasses keep their destructors protected too.
    virtual ~KsObject();

    // For objects whose last outside reference hands them back to an owner that may drop its own
    // reference at the same moment on another thread: a release that finds the count at two calls
    // this instead of decrementing, so that the subclass can decrement under the owner's lock with
    // dropReference(). Answer false to let the release decrement as usual. Opt in with
    // setInterceptsReleaseAtTwo(true).
    virtual bool interceptReleaseAtTwo() const { return false; }
    void setInterceptsReleaseAtTwo(bool on) { interceptsReleaseAtTwo_ = on; }
    // Drops one reference with no hook and answers the count before; the caller destroys the
    // object (`destroy()`) when that was one.
    uint32_t dropReference() const noexcept { return count_.fetch_sub(1, std::memory_order_acq_rel); }
    void destroy() const noexcept { delete this; }

private:
    friend struct detail::KsWeakAccess;
    mutable std::atomic<uint32_t> count_{1};
    bool interceptsReleaseAtTwo_ = false;
    // Set when a WeakRef first points here; the destructor then zeroes the side-table entry.
    mutable std::atomic<bool> weaklyReferenced_{false};
};

namespace detail {

// The outcome of dynamic_cast<T*> from a `From` pointer depends only on the object's dynamic type
// and on which `From` subobject the pointer designates, so each thread remembers the last few
// outcomes as offsets. The key is the type's identity and the pointer's distance from the whole
// object, both read from the vtable; a miss falls back to dynamic_cast and is remembered. Offsets
// are fixed per type because the object classes use no virtual inheritance.
template <class T, class From>
struct KsCastCache {
    struct Entry {
        const std::type_info* type = nullptr;
        std::ptrdiff_t toTop = 0;
        std::ptrdiff_t offset = 0;
        bool cast = false;
    };
    static constexpr unsigned kEntries = 4;
    static inline thread_local Entry entries[kEntries];
    static inline thread_local unsigned next = 0;

    static T* cast(From* o) {
        const std::type_info* type = &typeid(*o);
        auto* base = static_cast<char*>(const_cast<void*>(dynamic_cast<const void*>(o)));
        auto* here = reinterpret_cast<char*>(const_cast<std::remove_const_t<From>*>(o));
        const std::ptrdiff_t toTop = here - base;
        for (const Entry& e : entries)
            if (e.type == type && e.toTop == toTop) return e.cast ? reinterpret_cast<T*>(here + e.offset) : nullptr;
        T* result = dynamic_cast<T*>(o);
        Entry& e = entries[next++ % kEntries];
        e = {type, toTop, result ? reinterpret_cast<char*>(const_cast<std::remove_const_t<T>*>(result)) - here : 0,
             result != nullptr};
        return result;
    }
};

}  // namespace detail

// A checked downcast of a borrowed pointer: null when `o` is not a T.
template <class T>
T* ksCast(KsObject* o) {
    return o ? detail::KsCastCache<T, KsObject>::cast(o) : nullptr;
}
template <class T>
const T* ksCast(const KsObject* o) {
    return o ? detail::KsCastCache<const T, const KsObject>::cast(o) : nullptr;
}
template <class T, class U>
Ref<T> ksCast(const Ref<U>& o) {
    return Ref<T>(o ? ksCast<T>(static_cast<KsObject*>(o.get())) : nullptr);
}
