#pragma once
// Reference-counted runtime types described by a record of callbacks, and their instances: an
// object header followed by zero-filled storage of the size asked at creation.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Ks/core/KsObject.h"

class VXTypeInstance;

using VXTypeID = uint64_t;

struct VXRuntimeClass {
    const char* className = nullptr;
    void (*init)(VXTypeInstance* instance) = nullptr;
    void (*finalize)(VXTypeInstance* instance) = nullptr;
    bool (*equal)(const VXTypeInstance* a, const VXTypeInstance* b) = nullptr;
    size_t (*hash)(const VXTypeInstance* instance) = nullptr;
    std::string (*copyFormattingDescription)(const VXTypeInstance* instance) = nullptr;
    std::string (*copyDebugDescription)(const VXTypeInstance* instance) = nullptr;
};

class VXTypeInstance : public KsObject {
    KS_DECLARE_CLASS(VXTypeInstance)
public:
    VXTypeID typeID() const { return typeID_; }
    size_t storageSize() const { return size_; }
    void* storage() { return size_ ? storage_ : nullptr; }
    const void* storage() const { return size_ ? storage_ : nullptr; }
    template <class T>
    T* body() {
        return static_cast<T*>(storage());
    }
    template <class T>
    const T* body() const {
        return static_cast<const T*>(storage());
    }

    std::string className() const override;
    bool isEqual(const KsObject* other) const override;
    size_t hash() const override;
    std::string description() const override;
    std::string debugDescription() const;

protected:
    ~VXTypeInstance() override;

private:
    friend Ref<VXTypeInstance> VXTypeCreateInstance_(const void*, VXTypeID, uint64_t);
    VXTypeInstance(VXTypeID type, const VXRuntimeClass* cls, size_t size);
    VXTypeID typeID_;
    const VXRuntimeClass* class_;
    size_t size_;
    unsigned char* storage_ = nullptr;
};

// The slot's identifier when it is set; otherwise registers the class once (also when several
// threads ask at the same time), stores the new identifier in the slot and answers it.
VXTypeID VXTypeRegister(std::atomic<VXTypeID>* slot, const VXRuntimeClass* cls);
// The record of a registered type, or null.
const VXRuntimeClass* VXTypeGetClass(VXTypeID type);
// A new instance with `extraBytes` of zeroed storage; null for an unknown type, more than
// 4294967295 bytes or a failed allocation. The allocator is accepted for the callers' sake and
// not used.
Ref<VXTypeInstance> VXTypeCreateInstance_(const void* allocator, VXTypeID type, uint64_t extraBytes);
