#pragma once
// A typed host array: count elements of components of one numeric type, laid out element after
// element, zero-filled at creation. The storage is memory the array allocated and owns, or memory
// handed in with a release callback, which the array never frees and hands back to the callback
// at teardown.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/core/KsValue.h"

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
// "Float" for kVXArrayTypeFloat and so on; empty for an unknown type.
VX_EXPORT std::string StringFromArrayType(int32_t type);
// The unsigned integer type of a component size of 1, 2, 4 or 8 bytes; kVXArrayTypeNone otherwise.
VX_EXPORT int32_t InferVXArrayTypeFromByteSize(int32_t size);

// Called at teardown with the memory and the info an array was made on.
using VXArrayReleaseCallback = void (*)(void* memory, void* info);

enum VXArrayStatus : int32_t { kVXArrayNeverUpdated = 0, kVXArrayUpdating = 1, kVXArrayUpdated = 2 };

class VX_EXPORT VXArray : public KsObject {
    KS_DECLARE_CLASS(VXArray)
public:
    VXArray();

    // `initWithCount:elementSize:type:`: null when the type is unknown, the element size is not 1
    // to 4, or the storage cannot be allocated.
    static Ref<VXArray> make(size_t count, uint32_t elementSize, int32_t type);
    // `initWithBaseAddress:releaseCallback:releaseInfo:count:elementSize:type:`. Without a
    // callback the array owns `memory`, which must come from malloc; with one it never frees
    // it and calls the callback once at teardown. Null for an unknown type, an element size
    // of 0, or a byte size that does not fit in memory.
    static Ref<VXArray> makeWithBaseAddress(void* memory, VXArrayReleaseCallback callback, void* info, size_t count,
                                            uint32_t elementSize, int32_t type);

    size_t count() const { return count_; }
    // Reallocates to the new count, keeping the old bytes (new bytes are zero). False, with the
    // array unchanged, when the storage cannot be allocated, when the byte size would overflow,
    // for memory the array does not own, and while the array is pinned.
    bool setCount(size_t count);
    // Sees the same components as elements of another width: the count becomes
    // count × old size ÷ new size, the remainder dropped. An element size of 0 raises an
    // argument exception.
    void setElementSize(uint64_t elementSize);
    // The element memory; subclasses that keep their elements elsewhere make a host copy here.
    virtual void* array() const { return storage_; }
    // Replaces the storage without copying, freeing the old storage when the array owns it; the
    // array takes ownership of `storage`, which must come from malloc and hold byteSize() bytes.
    // Raises "Inconsistent state" while the array is pinned.
    void setArray(void* storage);
    // Replaces the storage; the old one is freed only when `free` is set and the array owns it.
    void _setArray(void* storage, bool free);
    bool ownsArray() const { return owned_; }
    // Someone else (an OpenCL buffer made over the memory, a view) uses the storage in place:
    // while pinned the storage is never moved or freed. Pins nest.
    void _pin() { pins_.fetch_add(1, std::memory_order_relaxed); }
    void _unpin() { pins_.fetch_sub(1, std::memory_order_relaxed); }
    bool isPinned() const { return pins_.load(std::memory_order_relaxed) != 0; }
    // The same storage seen as `count` elements of `elementSize` components, with the array's
    // type and status; the view holds and pins the array while it lives. Null when the view would
    // reach past the array's components or the array has no storage.
    static Ref<VXArray> makeViewOfArray(VXArray* array, size_t count, uint32_t elementSize);
    size_t byteSize() const { return count_ * elementSize_ * VXArrayTypeSize(type_); }
    size_t bytesPerValue() const { return VXArrayTypeSize(type_); }
    int32_t type() const { return type_; }
    uint32_t elementSize() const { return elementSize_; }
    int32_t status() const { return status_; }

    // The bracket of writes by another agent: false while one is already in progress.
    virtual bool beginUpdateArray();
    // Raises "Inconsistent state" without a matching begin.
    virtual void endUpdateArray();

    // Same element size, count and type, and the same bytes.
    bool isEqualToArray(const VXArray* other) const;
    // Numbers (element size 1) or lists of components, each number of the array's kind; none
    // for the boolean, pointer and undefined types.
    virtual std::optional<KsArray> arrayRepresentation() const;
    std::string description() const override;

    template <class T>
    T* data() const {
        return static_cast<T*>(storage_);
    }

protected:
    ~VXArray() override;
    // For subclasses that keep their elements elsewhere (no memory yet): the shape and the
    // release callback. False for an unknown type, an element size of 0 or an overflowing size.
    bool initShape(size_t count, uint32_t elementSize, int32_t type, VXArrayReleaseCallback callback, void* info);
    // Installs element memory that the array owns (`owned`), or only points at (mapped memory);
    // an older block the array owned is freed.
    void _installArray(void* storage, bool owned);
    void* _storage() const { return storage_; }
    void _setStatus(int32_t status) { status_ = status; }

private:
    void* storage_ = nullptr;
    size_t count_ = 0;
    uint32_t elementSize_ = 1;
    int32_t type_ = kVXArrayTypeNone;
    int32_t status_ = kVXArrayNeverUpdated;
    bool owned_ = true;
    VXArrayReleaseCallback release_ = nullptr;
    void* releaseInfo_ = nullptr;
    std::atomic<uint32_t> pins_{0};
};
