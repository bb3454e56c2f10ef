#pragma once
// A typed host array: count elements of 1 to 4 components of one numeric type, zero-filled at
// creation. The storage is plain memory owned by the array.

#include <cstddef>
#include <cstdint>

#include "platform/Ks/KsObject.h"

enum VXArrayType : int32_t {
    kVXArrayTypeNone = 0,
    kVXArrayTypeBoolean = 1,
    kVXArrayTypeUInt8 = 2,
    kVXArrayTypeSInt8 = 3,
    kVXArrayTypeUInt16 = 4,
    kVXArrayTypeSInt16 = 5,
    kVXArrayTypeUInt32 = 6,
    kVXArrayTypeSInt32 = 7,
    kVXArrayTypeUInt64 = 8,
    kVXArrayTypeSInt64 = 9,
    kVXArrayTypeFloat = 10,
    kVXArrayTypeDouble = 11,
    kVXArrayTypePointer = 12,
};

// Bytes of one component of the type; 0 for an unknown type.
VX_EXPORT size_t VXArrayTypeSize(int32_t type);

class VX_EXPORT VXArray : public KsObject {
    KS_DECLARE_CLASS(VXArray)
public:
    VXArray();

    // `initWithCount:elementSize:type:`: null when the type is unknown, the element size is not 1
    // to 4, or the storage cannot be allocated.
    static Ref<VXArray> make(size_t count, uint32_t elementSize, int32_t type);

    size_t count() const { return count_; }
    // Reallocates to the new count, keeping the old bytes (new bytes are zero). False when the
    // storage cannot be allocated; the array is then unchanged.
    bool setCount(size_t count);
    void* array() const { return storage_; }
    // Replaces the storage without copying; the array takes ownership of `storage`, which must
    // come from malloc and hold byteSize() bytes.
    void setArray(void* storage);
    size_t byteSize() const { return count_ * elementSize_ * VXArrayTypeSize(type_); }
    int32_t type() const { return type_; }
    uint32_t elementSize() const { return elementSize_; }

    template <class T>
    T* data() const {
        return static_cast<T*>(storage_);
    }

protected:
    ~VXArray() override;

private:
    void* storage_ = nullptr;
    size_t count_ = 0;
    uint32_t elementSize_ = 1;
    int32_t type_ = kVXArrayTypeNone;
};
