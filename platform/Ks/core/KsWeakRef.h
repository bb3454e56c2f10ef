#pragma once
// Zeroing weak references. An object gets a side-table entry when the first WeakRef points at it;
// objects never weakly referenced pay nothing but one flag test in their destructor. `lock()`
// answers a strong reference, or null once the object's count has reached zero.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "platform/Ks/core/KsObject.h"

// Shared by every WeakRef to one object; the target is cleared when the object goes away. The
// WeakRef template calls these from the code of whoever uses it, so they belong to the library's
// interface.
struct VX_EXPORT KsWeakControl {
    std::atomic<const KsObject*> target;
    std::atomic<uint32_t> refs;

    // The control of `object` with one more reference (made on first use).
    static KsWeakControl* retain(const KsObject* object);
    static void release(KsWeakControl* control) noexcept;
    // Takes a strong reference on the target when it still lives; answers whether it did.
    static bool lock(KsWeakControl* control) noexcept;
};

template <class T>
class WeakRef {
public:
    WeakRef() noexcept = default;
    WeakRef(std::nullptr_t) noexcept {}
    WeakRef(T* object) : object_(object), control_(object ? KsWeakControl::retain(object) : nullptr) {}
    WeakRef(const Ref<T>& object) : WeakRef(object.get()) {}
    WeakRef(const WeakRef& o) noexcept : object_(o.object_), control_(o.control_) {
        if (control_) control_->refs.fetch_add(1, std::memory_order_relaxed);
    }
    WeakRef(WeakRef&& o) noexcept
        : object_(std::exchange(o.object_, nullptr)), control_(std::exchange(o.control_, nullptr)) {}
    ~WeakRef() {
        if (control_) KsWeakControl::release(control_);
    }
    WeakRef& operator=(WeakRef o) noexcept {
        std::swap(object_, o.object_);
        std::swap(control_, o.control_);
        return *this;
    }

    // A strong reference to the object, or null when it is gone (or going).
    Ref<T> lock() const noexcept {
        if (control_ && KsWeakControl::lock(control_)) return Ref<T>::adopt(object_);
        return nullptr;
    }
    // True once the object is gone; a live answer may be stale by the time it is used.
    bool expired() const noexcept { return !control_ || !control_->target.load(std::memory_order_acquire); }
    void reset() noexcept { *this = WeakRef(); }

    // Two weak references are equal when they were made from the same object.
    friend bool operator==(const WeakRef& a, const WeakRef& b) noexcept { return a.control_ == b.control_; }

private:
    T* object_ = nullptr;
    KsWeakControl* control_ = nullptr;
};
