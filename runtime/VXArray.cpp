/*
 * Creates, resizes, reinterprets and compares typed host arrays whose storage is either a malloc
 * block the array frees or foreign memory handed back through a release callback. The ownership
 * flag and the pin count decide what may happen to that storage: while it is pinned, resizing
 * reports false and replacing it raises. A view is an ordinary callback-backed array whose
 * callback unpins and releases the array it looks into.
 */
#include "runtime/VXArray.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "graph/GFException.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/core/KsFormat.h"

KS_DEFINE_CLASS(VXArray, KsObject, nullptr)
KS_REGISTER_CLASS(VXArray)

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

std::string StringFromArrayType(int32_t type) {
    // Indexed directly by the enum value, so the order must follow VXArrayType: kVXArrayTypeFloat
    // is 10 and names[10] is "Float". Type 0 lies inside the table and yields "Undefined"; -1 or
    // 13 yields an empty string.
    static const char* const names[] = {"Undefined", "Bool",        "UnsignedChar", "Char",         "UnsignedShort",
                                        "Short",     "UnsignedInt", "Int",          "UnsignedLong", "Long",
                                        "Float",     "Double",      "Pointer"};
    if (type < 0 || type > kVXArrayTypePointer) return {};
    return names[type];
}

int32_t InferVXArrayTypeFromByteSize(int32_t size) {
    switch (size) {
        case 1: return kVXArrayTypeUInt8;
        case 2: return kVXArrayTypeUInt16;
        case 4: return kVXArrayTypeUInt32;
        case 8: return kVXArrayTypeUInt64;
        default: return kVXArrayTypeNone;
    }
}

namespace {
// count x components x type size, or nothing when it overflows.
bool byteCount(size_t count, uint64_t elementSize, int32_t type, size_t* out) {
    // Each product is tested by division before it is formed, because a wrapped product would pass
    // as a small size. For 3 elements of 4 floats the unit is 16 and the result 48. An unknown
    // type gives a unit of 0 and succeeds with 0 bytes, so callers that must refuse such types
    // test for them separately.
    const size_t typeSize = VXArrayTypeSize(type);
    if (typeSize && elementSize > std::numeric_limits<size_t>::max() / typeSize) return false;
    size_t unit = size_t(elementSize) * typeSize;
    if (unit && count > std::numeric_limits<size_t>::max() / unit) return false;
    *out = count * unit;
    return true;
}
}  // namespace

VXArray::VXArray() = default;

VXArray::~VXArray() {
    // An array made by makeWithBaseAddress with a callback has owned_ false, so its memory goes to
    // the callback and is not freed as well.
    if (release_) release_(storage_, releaseInfo_);
    if (owned_) std::free(storage_);
}

Ref<VXArray> VXArray::makeWithBaseAddress(void* memory, VXArrayReleaseCallback callback, void* info, size_t count,
                                          uint32_t elementSize, int32_t type) {
    size_t bytes;
    // When the shape is refused the callback is not called, so the memory stays with the caller.
    if (VXArrayTypeSize(type) == 0 || elementSize < 1 || !byteCount(count, elementSize, type, &bytes)) return nullptr;
    Ref<VXArray> array = makeRef<VXArray>();
    array->storage_ = memory;
    array->count_ = count;
    array->elementSize_ = elementSize;
    array->type_ = type;
    array->release_ = callback;
    array->releaseInfo_ = info;
    array->owned_ = callback == nullptr;
    return array;
}

bool VXArray::initShape(size_t count, uint32_t elementSize, int32_t type, VXArrayReleaseCallback callback, void* info) {
    size_t bytes;
    if (VXArrayTypeSize(type) == 0 || elementSize < 1 || !byteCount(count, elementSize, type, &bytes)) return false;
    // storage_ and owned_ are left alone here; a subclass sets them through _installArray once it
    // has memory.
    count_ = count;
    elementSize_ = elementSize;
    type_ = type;
    release_ = callback;
    releaseInfo_ = info;
    return true;
}

void VXArray::_installArray(void* storage, bool owned) {
    if (storage != storage_ && owned_) std::free(storage_);
    storage_ = storage;
    owned_ = owned;
}

Ref<VXArray> VXArray::make(size_t count, uint32_t elementSize, int32_t type) {
    if (VXArrayTypeSize(type) == 0 || elementSize < 1 || elementSize > 4) return nullptr;
    size_t bytes;
    if (!byteCount(count, elementSize, type, &bytes)) return nullptr;
    Ref<VXArray> array = makeRef<VXArray>();
    array->elementSize_ = elementSize;
    array->type_ = type;
    // An empty array is valid and keeps null storage, so a null pointer below means a failed
    // allocation.
    if (bytes) {
        array->storage_ = std::calloc(1, bytes);
        if (!array->storage_) return nullptr;
    }
    array->count_ = count;
    return array;
}

bool VXArray::setCount(size_t count) {
    if (count == count_) return true;
    // Memory handed in with a release callback belongs to its creator; pinned memory is in use
    // where it is.
    if (!owned_ || isPinned()) return false;
    // The old size is taken before count_ changes, since it marks where zeroing starts. Growing
    // from 3 to 5 elements of 2 floats goes from 24 to 40 bytes and clears the last 16.
    size_t oldBytes = byteSize(), bytes;
    if (!byteCount(count, elementSize_, type_, &bytes)) return false;
    if (bytes == 0) {
        std::free(storage_);
        storage_ = nullptr;
    } else {
        // A failed realloc leaves the old block valid, so storage_ is assigned only after the
        // check.
        void* grown = std::realloc(storage_, bytes);
        if (!grown) return false;
        if (bytes > oldBytes) std::memset(static_cast<uint8_t*>(grown) + oldBytes, 0, bytes - oldBytes);
        storage_ = grown;
    }
    count_ = count;
    return true;
}

void VXArray::setElementSize(uint64_t elementSize) {
    if (elementSize == elementSize_) return;
    if (elementSize == 0 || elementSize > std::numeric_limits<uint32_t>::max())
        GFThrowException(this, "setElementSize:", KsInvalidArgumentException, "Argument \"%s\" does not verify \"%s\"",
                         "elementSize", "elementSize > 0");
    // Regroups the component total without touching the storage: 6 elements of 2 are 12
    // components, which become 3 elements of 4, or 2 elements of 5 with 2 components no longer
    // counted.
    count_ = size_t(uint64_t(count_) * elementSize_ / elementSize);
    elementSize_ = uint32_t(elementSize);
}

void VXArray::setArray(void* storage) { _setArray(storage, true); }

void VXArray::_setArray(void* storage, bool free) {
    if (storage == storage_) return;
    if (isPinned()) GFThrowException(this, "setArray:", KsInternalInconsistencyException, "Inconsistent state");
    if (free && owned_) std::free(storage_);
    // Memory the array was made on goes back to its owner now: the callback gets that memory,
    // never the block that replaces it.
    if (!owned_ && release_) std::exchange(release_, nullptr)(storage_, releaseInfo_);
    // The shape is kept, which is why the new block must hold byteSize() bytes. The callback was
    // cleared when it ran, so the destructor will not call it a second time.
    storage_ = storage;
    owned_ = true;
}

namespace {
void releaseView(void*, void* info) {
    auto* array = static_cast<VXArray*>(info);
    // Unpinning comes first because the release may drop the last reference and destroy the array.
    array->_unpin();
    array->release();
}
}  // namespace

Ref<VXArray> VXArray::makeViewOfArray(VXArray* array, size_t count, uint32_t elementSize) {
    if (!array || !array->storage_ || elementSize == 0) return nullptr;
    // Compared in components, since view and array share the type: 6 elements of 2 allow a view of
    // 3 by 4, which is also 12, but not 4 by 4, which needs 16.
    if (uint64_t(count) * elementSize > uint64_t(array->count_) * array->elementSize_) return nullptr;
    // The raw pointer passed as info carries this reference. releaseView undoes both the retain
    // and the pin, either when the view gives up the memory or right below when the view cannot be
    // made.
    array->retain();
    array->_pin();
    Ref<VXArray> view = makeWithBaseAddress(array->storage_, &releaseView, array, count, elementSize, array->type_);
    if (!view) {
        releaseView(nullptr, array);
        return nullptr;
    }
    view->status_ = array->status_;
    return view;
}

bool VXArray::beginUpdateArray() {
    if (status_ == kVXArrayUpdating) return false;
    status_ = kVXArrayUpdating;
    return true;
}

void VXArray::endUpdateArray() {
    if (status_ != kVXArrayUpdating)
        GFThrowException(this, "endUpdateArray", KsInternalInconsistencyException, "Inconsistent state");
    status_ = kVXArrayUpdated;
}

bool VXArray::isEqualToArray(const VXArray* other) const {
    if (!other) return false;
    if (other->elementSize() != elementSize() || other->count() != count() || other->type() != type()) return false;
    const size_t bytes = byteSize();
    if (bytes == 0) return true;
    // Through `array()`, so that arrays kept in OpenGL objects compare their contents.
    const void* mine = array();
    const void* theirs = other->array();
    if (!mine || !theirs) return mine == theirs;
    // Bytes are compared, not numbers: 0.0 and -0.0 differ, and NaNs with the same bit pattern are
    // equal.
    return std::memcmp(mine, theirs, bytes) == 0;
}

namespace {

template <class T>
KsValue numberAt(const void* storage, size_t i, KsNumberType kind) {
    T v;
    // Copied out instead of read through a T pointer, since handed-in memory need not be aligned
    // for T.
    std::memcpy(&v, static_cast<const uint8_t*>(storage) + i * sizeof(T), sizeof(T));
    if constexpr (std::is_floating_point_v<T>)
        return KsValue(v);
    else if constexpr (std::is_signed_v<T>)
        return KsValue(int64_t(v), kind);
    else
        return KsValue(uint64_t(v), kind);
}

KsValue component(int32_t type, const void* storage, size_t i) {
    // The index counts components, not elements. The default case stands for double, since
    // arrayRepresentation admits only the types from UInt8 to Double.
    switch (type) {
        case kVXArrayTypeUInt8: return numberAt<uint8_t>(storage, i, KsNumberType::UInt8);
        case kVXArrayTypeSInt8: return numberAt<int8_t>(storage, i, KsNumberType::SInt8);
        case kVXArrayTypeUInt16: return numberAt<uint16_t>(storage, i, KsNumberType::UInt16);
        case kVXArrayTypeSInt16: return numberAt<int16_t>(storage, i, KsNumberType::SInt16);
        case kVXArrayTypeUInt32: return numberAt<uint32_t>(storage, i, KsNumberType::UInt32);
        case kVXArrayTypeSInt32: return numberAt<int32_t>(storage, i, KsNumberType::SInt32);
        case kVXArrayTypeUInt64: return numberAt<uint64_t>(storage, i, KsNumberType::UInt64);
        case kVXArrayTypeSInt64: return numberAt<int64_t>(storage, i, KsNumberType::SInt64);
        case kVXArrayTypeFloat: return numberAt<float>(storage, i, KsNumberType::Float32);
        default: return numberAt<double>(storage, i, KsNumberType::Float64);
    }
}

}  // namespace

std::optional<KsArray> VXArray::arrayRepresentation() const {
    if (type_ < kVXArrayTypeUInt8 || type_ > kVXArrayTypeDouble) return std::nullopt;
    KsArray list;
    // Reads storage_ directly and not through array(), so elements a subclass keeps elsewhere are
    // not seen here. Without storage, a count of 0 gives an empty list and a larger count gives
    // none.
    if (!storage_) return count_ == 0 ? std::optional<KsArray>(list) : std::nullopt;
    for (size_t e = 0; e < count_; ++e) {
        if (elementSize_ == 1) {
            list.push_back(component(type_, storage_, e));
            continue;
        }
        KsArray element;
        // Components of one element are adjacent: with 3 per element, component 1 of element 2 is
        // at index 2 × 3 + 1 = 7.
        for (size_t c = 0; c < elementSize_; ++c) element.push_back(component(type_, storage_, e * elementSize_ + c));
        list.push_back(KsValue(element));
    }
    return list;
}

std::string VXArray::description() const {
    return KsFormat("<%@ = %p | count = %i | element size = %i | type = %@ >", className(),
                    static_cast<const void*>(this), uint64_t(count_), uint64_t(elementSize_),
                    StringFromArrayType(type_));
}
