/*
 * Keeps values as bare pointers in one vector and leaves holding, dropping, comparing and
 * describing them to the callback table copied into the array. The free functions edit that vector
 * directly, so each store has to go through retainValue and each removal through releaseValue. The
 * destructor then releases whatever is left; a change that breaks the pairing leaks references or
 * drops them twice. Nothing here locks, so threads sharing a changing array must serialize their
 * calls.
 */
#include "platform/Rf/RfArray.h"

#include <cstdio>

namespace {

const void* retainObject(RfAllocatorRef, const void* value) { return RfRetain(static_cast<RfTypeRef>(value)); }
void releaseObject(RfAllocatorRef, const void* value) {
    if (value) RfRelease(static_cast<RfTypeRef>(value));
}
Ref<RfString> describeObject(const void* value) { return RfCopyDescription(static_cast<RfTypeRef>(value)); }
bool equalObjects(const void* a, const void* b) {
    return RfEqual(static_cast<RfTypeRef>(a), static_cast<RfTypeRef>(b));
}

std::string describePointer(const void* value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%p", value);
    return buffer;
}

}  // namespace

const RfArrayCallBacks kRfTypeArrayCallBacks = {0, retainObject, releaseObject, describeObject, equalObjects};

RfArray::RfArray(const RfArrayCallBacks* callBacks)
    : RfInstance(detail::rfTypeEntry(detail::kRfArrayTypeID)), hasCallBacks_(callBacks != nullptr) {
    // Copied, so the caller's table need not outlive the array.
    if (callBacks) callBacks_ = *callBacks;
    setBodyOffset(sizeof(RfArray));
}

RfArray::~RfArray() {
    for (const void* v : values_) releaseValue(v);
}

const void* RfArray::retainValue(const void* value) const {
    // What the callback answers is what gets stored, and it may differ from the pointer passed in;
    // callers must store the result, not their argument.
    return hasCallBacks_ && callBacks_.retain ? callBacks_.retain(nullptr, value) : value;
}

void RfArray::releaseValue(const void* value) const {
    if (hasCallBacks_ && callBacks_.release) callBacks_.release(nullptr, value);
}

// Identity is tried first, so a value matches itself without a call; it is the only test when
// there is no equal callback.
bool RfArray::valuesEqual(const void* a, const void* b) const {
    if (a == b) return true;
    return hasCallBacks_ && callBacks_.equal && callBacks_.equal(a, b);
}

// Two values described as a and b give "(a, b)", no values give "()". A value whose description is
// null or not text appears as its address.
std::string RfArray::description() const {
    std::string text = "(";
    for (size_t i = 0; i < values_.size(); ++i) {
        if (i) text += ", ";
        if (hasCallBacks_ && callBacks_.copyDescription) {
            Ref<RfString> d = callBacks_.copyDescription(values_[i]);
            const std::string* s = d ? d->value().getIfString() : nullptr;
            text += s ? *s : describePointer(values_[i]);
        } else {
            text += describePointer(values_[i]);
        }
    }
    return text + ")";
}

RfTypeID RfArrayGetTypeID() { return detail::kRfArrayTypeID; }

Ref<RfArray> RfArrayCreate(RfAllocatorRef, const void** values, RfIndex numValues, const RfArrayCallBacks* callBacks) {
    Ref<RfArray> array = makeRef<RfArray>(callBacks);
    if (values && numValues > 0) {
        array->values().reserve(static_cast<size_t>(numValues));
        for (RfIndex i = 0; i < numValues; ++i) array->values().push_back(array->retainValue(values[i]));
    }
    return array;
}

Ref<RfArray> RfArrayCreateMutable(RfAllocatorRef, RfIndex capacity, const RfArrayCallBacks* callBacks) {
    Ref<RfArray> array = makeRef<RfArray>(callBacks);
    if (capacity > 0) array->values().reserve(static_cast<size_t>(capacity));
    return array;
}

Ref<RfArray> RfArrayCreateCopy(RfAllocatorRef allocator, RfArrayRef array) {
    return RfArrayCreateMutableCopy(allocator, 0, array);
}

Ref<RfArray> RfArrayCreateMutableCopy(RfAllocatorRef, RfIndex capacity, RfArrayRef array) {
    if (!array) return nullptr;
    // callBacks() is null for an array of plain pointers, so the copy holds plain pointers too.
    Ref<RfArray> copy = makeRef<RfArray>(array->callBacks());
    copy->values().reserve(std::max(array->values().size(), capacity > 0 ? static_cast<size_t>(capacity) : 0));
    for (const void* v : array->values()) copy->values().push_back(copy->retainValue(v));
    return copy;
}

RfArrayRef RfArrayCast(RfTypeRef object) { return ksCast<RfArray>(object); }

RfIndex RfArrayGetCount(RfArrayRef array) { return array ? static_cast<RfIndex>(array->values().size()) : 0; }

// The pointer is borrowed: no reference is added for the caller. Null may also be a stored null.
const void* RfArrayGetValueAtIndex(RfArrayRef array, RfIndex index) {
    if (!array || index < 0 || static_cast<size_t>(index) >= array->values().size()) return nullptr;
    return array->values()[static_cast<size_t>(index)];
}

RfIndex RfArrayGetFirstIndexOfValue(RfArrayRef array, RfIndex location, RfIndex length, const void* value) {
    if (!array || location < 0 || length < 0) return -1;
    // The range is cut at the count: with 5 values, location 3 and length 10 give min(5, 13) = 5,
    // so indexes 3 and 4 are checked. A location past the count gives -1.
    size_t end = std::min(array->values().size(), static_cast<size_t>(location) + static_cast<size_t>(length));
    for (size_t i = static_cast<size_t>(location); i < end; ++i)
        if (array->valuesEqual(array->values()[i], value)) return static_cast<RfIndex>(i);
    return -1;
}

bool RfArrayContainsValue(RfArrayRef array, RfIndex location, RfIndex length, const void* value) {
    return RfArrayGetFirstIndexOfValue(array, location, length, value) >= 0;
}

void RfArrayAppendValue(RfMutableArrayRef array, const void* value) {
    if (array) array->values().push_back(array->retainValue(value));
}

void RfArrayInsertValueAtIndex(RfMutableArrayRef array, RfIndex index, const void* value) {
    if (!array || index < 0 || static_cast<size_t>(index) > array->values().size()) return;
    array->values().insert(array->values().begin() + index, array->retainValue(value));
}

void RfArraySetValueAtIndex(RfMutableArrayRef array, RfIndex index, const void* value) {
    if (!array || index < 0) return;
    size_t i = static_cast<size_t>(index);
    if (i == array->values().size()) {
        RfArrayAppendValue(array, value);
    } else if (i < array->values().size()) {
        // Retain first: the new value may be held only by the slot it replaces.
        const void* kept = array->retainValue(value);
        // The slot holds the new value before the old one is released, so a release callback
        // reading this slot does not find the dropped pointer.
        array->releaseValue(std::exchange(array->values()[i], kept));
    }
}

void RfArrayRemoveValueAtIndex(RfMutableArrayRef array, RfIndex index) {
    if (!array || index < 0 || static_cast<size_t>(index) >= array->values().size()) return;
    const void* gone = array->values()[static_cast<size_t>(index)];
    array->values().erase(array->values().begin() + index);
    // Released after the erase, so code run by the release sees the array without this value.
    array->releaseValue(gone);
}

void RfArrayRemoveAllValues(RfMutableArrayRef array) {
    if (!array) return;
    std::vector<const void*> gone;
    // The array is already empty while the callbacks run; a value they append lands in the new
    // vector and is not released here.
    gone.swap(array->values());
    for (const void* v : gone) array->releaseValue(v);
}
