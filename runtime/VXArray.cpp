#include "runtime/VXArray.h"

#include <cstdlib>
#include <cstring>
#include <limits>

KS_DEFINE_CLASS(VXArray, KsObject, nullptr)

size_t VXArrayTypeSize(int32_t type) {
    switch (type) {
        case kVXArrayTypeBoolean:
        case kVXArrayTypeUInt8:
        case kVXArrayTypeSInt8: return 1;
        case kVXArrayTypeUInt16:
        case kVXArrayTypeSInt16: return 2;
        case kVXArrayTypeUInt32:
        case kVXArrayTypeSInt32:
        case kVXArrayTypeFloat: return 4;
        case kVXArrayTypeUInt64:
        case kVXArrayTypeSInt64:
        case kVXArrayTypeDouble:
        case kVXArrayTypePointer: return 8;
        default: return 0;
    }
}

namespace {
// count x components x type size, or nothing when it overflows.
bool byteCount(size_t count, uint32_t elementSize, int32_t type, size_t* out) {
    size_t unit = elementSize * VXArrayTypeSize(type);
    if (unit && count > std::numeric_limits<size_t>::max() / unit) return false;
    *out = count * unit;
    return true;
}
}  // namespace

VXArray::VXArray() = default;
VXArray::~VXArray() { std::free(storage_); }

Ref<VXArray> VXArray::make(size_t count, uint32_t elementSize, int32_t type) {
    if (VXArrayTypeSize(type) == 0 || elementSize < 1 || elementSize > 4) return nullptr;
    size_t bytes;
    if (!byteCount(count, elementSize, type, &bytes)) return nullptr;
    Ref<VXArray> array = makeRef<VXArray>();
    array->elementSize_ = elementSize;
    array->type_ = type;
    if (bytes) {
        array->storage_ = std::calloc(1, bytes);
        if (!array->storage_) return nullptr;
    }
    array->count_ = count;
    return array;
}

bool VXArray::setCount(size_t count) {
    if (count == count_) return true;
    size_t oldBytes = byteSize(), bytes;
    if (!byteCount(count, elementSize_, type_, &bytes)) return false;
    if (bytes == 0) {
        std::free(storage_);
        storage_ = nullptr;
    } else {
        void* grown = std::realloc(storage_, bytes);
        if (!grown) return false;
        if (bytes > oldBytes) std::memset(static_cast<uint8_t*>(grown) + oldBytes, 0, bytes - oldBytes);
        storage_ = grown;
    }
    count_ = count;
    return true;
}

void VXArray::setArray(void* storage) {
    if (storage == storage_) return;
    std::free(storage_);
    storage_ = storage;
}
