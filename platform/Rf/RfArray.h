#pragma once
// Arrays of the C face: ordered values under a table of callbacks that says how they are retained,
// released, described and compared. With kRfTypeArrayCallBacks the values are objects, retained
// and compared with RfEqual; without callbacks (null) they are plain pointers, neither retained
// nor released, compared by identity. Arrays are always changeable; "Create" and "CreateMutable"
// differ only in the capacity hint.

#include <vector>

#include "platform/Rf/RfRuntime.h"

struct RfArrayCallBacks {
    RfIndex version;
    const void* (*retain)(RfAllocatorRef allocator, const void* value);
    void (*release)(RfAllocatorRef allocator, const void* value);
    Ref<RfString> (*copyDescription)(const void* value);
    bool (*equal)(const void* value1, const void* value2);
};
// Objects: RfRetain, RfRelease, RfCopyDescription, RfEqual.
extern const RfArrayCallBacks kRfTypeArrayCallBacks;

class RfArray final : public RfInstance {
public:
    // The callbacks are copied; null means plain pointers.
    explicit RfArray(const RfArrayCallBacks* callBacks);
    const RfArrayCallBacks* callBacks() const { return hasCallBacks_ ? &callBacks_ : nullptr; }
    std::vector<const void*>& values() { return values_; }
    const std::vector<const void*>& values() const { return values_; }
    // Retains a value that is about to be stored, releases one that leaves.
    const void* retainValue(const void* value) const;
    void releaseValue(const void* value) const;
    bool valuesEqual(const void* a, const void* b) const;
    std::string description() const override;

protected:
    ~RfArray() override;

private:
    RfArrayCallBacks callBacks_{};
    bool hasCallBacks_;
    std::vector<const void*> values_;
};
using RfArrayRef = const RfArray*;
using RfMutableArrayRef = RfArray*;

RfTypeID RfArrayGetTypeID();

Ref<RfArray> RfArrayCreate(RfAllocatorRef allocator, const void** values, RfIndex numValues,
                           const RfArrayCallBacks* callBacks);
Ref<RfArray> RfArrayCreateMutable(RfAllocatorRef allocator, RfIndex capacity, const RfArrayCallBacks* callBacks);
// A copy with the same callbacks holding the same values (retained once more).
Ref<RfArray> RfArrayCreateCopy(RfAllocatorRef allocator, RfArrayRef array);
Ref<RfArray> RfArrayCreateMutableCopy(RfAllocatorRef allocator, RfIndex capacity, RfArrayRef array);

// The array itself when `object` is one, else null.
RfArrayRef RfArrayCast(RfTypeRef object);

RfIndex RfArrayGetCount(RfArrayRef array);
// Null for an index out of range.
const void* RfArrayGetValueAtIndex(RfArrayRef array, RfIndex index);
// The value as an object, for arrays of objects.
inline RfTypeRef RfArrayGetObjectAtIndex(RfArrayRef array, RfIndex index) {
    return static_cast<RfTypeRef>(RfArrayGetValueAtIndex(array, index));
}
// The first index in the range whose value equals `value` under the array's callbacks; −1 if none.
RfIndex RfArrayGetFirstIndexOfValue(RfArrayRef array, RfIndex location, RfIndex length, const void* value);
bool RfArrayContainsValue(RfArrayRef array, RfIndex location, RfIndex length, const void* value);

void RfArrayAppendValue(RfMutableArrayRef array, const void* value);
// An index out of 0..count is ignored.
void RfArrayInsertValueAtIndex(RfMutableArrayRef array, RfIndex index, const void* value);
// Replaces the value at an index below the count (at the count: appends).
void RfArraySetValueAtIndex(RfMutableArrayRef array, RfIndex index, const void* value);
void RfArrayRemoveValueAtIndex(RfMutableArrayRef array, RfIndex index);
void RfArrayRemoveAllValues(RfMutableArrayRef array);
