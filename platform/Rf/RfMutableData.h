#pragma once
// Data that may grow, shrink and be written in place: the buffers the 3-D engine fills and edits
// (vertex data, index data, decoded levels). The immutable data of RfValue.h is a shared value and
// must never be written; this is an object of its own, with a type of its own. The readers of
// data (RfDataGetBytePtr, RfDataGetLength) take either kind. Not locked: one writer at a time.

#include <cstdint>

#include "platform/Ks/core/KsBytes.h"
#include "platform/Rf/RfRuntime.h"
#include "platform/Rf/RfValue.h"

class RfMutableData final : public RfInstance {
public:
    RfMutableData();
    KsBytes& bytes() { return bytes_; }
    const KsBytes& bytes() const { return bytes_; }
    bool isEqual(const KsObject* other) const override;
    size_t hash() const override;
    std::string description() const override;

protected:
    ~RfMutableData() override = default;

private:
    KsBytes bytes_;
};
using RfMutableDataRef = RfMutableData*;

RfTypeID RfMutableDataGetTypeID();

// The mutable data itself when `object` is one, else null.
RfMutableDataRef RfMutableDataCast(RfTypeRef object);
// Whether the object is data of either kind.
bool RfIsData(RfTypeRef object);

// Empty data; the capacity is a hint (0: none).
Ref<RfMutableData> RfDataCreateMutable(RfAllocatorRef allocator, RfIndex capacity);
// Mutable data holding a copy of the bytes of `data` (either kind); null for anything else.
Ref<RfMutableData> RfDataCreateMutableCopy(RfAllocatorRef allocator, RfIndex capacity, RfTypeRef data);
// Immutable data with the bytes of `data`: immutable data is answered itself, mutable data copied;
// null for anything else.
Ref<RfData> RfDataCreateCopy(RfAllocatorRef allocator, RfTypeRef data);

// The bytes to write (null while empty); valid until the length next changes.
uint8_t* RfDataGetMutableBytePtr(RfMutableDataRef data);
// New bytes are zero-filled; a length below 0 is taken as 0.
void RfDataSetLength(RfMutableDataRef data, RfIndex length);
void RfDataIncreaseLength(RfMutableDataRef data, RfIndex extraLength);
void RfDataAppendBytes(RfMutableDataRef data, const uint8_t* bytes, RfIndex length);
// The part of the range inside the data is removed; the bytes after it move down.
void RfDataDeleteBytes(RfMutableDataRef data, RfRange range);
