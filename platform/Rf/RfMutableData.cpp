/*
 * Keeps growable byte buffers as counted objects and bridges them to immutable data values. One
 * helper finds the bytes behind either kind, so comparison, the type test and the mutable copy
 * accept both. The editing functions work directly on the object's byte vector, ignore a null
 * target and bring lengths or ranges within bounds before converting them to unsigned sizes. A
 * pointer to the bytes must be fetched again after an edit that changes the length.
 */
#include "platform/Rf/RfMutableData.h"

#include <algorithm>
#include <cstring>

namespace {

const KsBytes* bytesOf(RfTypeRef data) {
    if (const RfMutableData* m = RfMutableDataCast(data)) return &m->bytes();
    if (const KsValueObject* v = ksCast<KsValueObject>(data)) return v->value().getIfData();
    return nullptr;
}

}  // namespace

// The built-in type entry exists as soon as the registry is first used, so this look-up never
// yields null. There is no separate body: the offset puts body() just past the object.
RfMutableData::RfMutableData() : RfInstance(detail::rfTypeEntry(detail::kRfMutableDataTypeID)) {
    setBodyOffset(sizeof(RfMutableData));
}

// Content decides, not kind: mutable data equals immutable data with the same bytes.
bool RfMutableData::isEqual(const KsObject* other) const {
    if (other == this) return true;
    const KsBytes* o = bytesOf(other);
    return o && *o == bytes_;
}

// Hashes as a data value with the same bytes would. The hash changes with the content, so data
// used as a key hashed with RfHash must not be edited meanwhile.
size_t RfMutableData::hash() const { return KsValue::data(bytes_.data(), bytes_.size()).hash(); }

std::string RfMutableData::description() const { return KsValue::data(bytes_.data(), bytes_.size()).description(); }

RfTypeID RfMutableDataGetTypeID() { return detail::kRfMutableDataTypeID; }

RfMutableDataRef RfMutableDataCast(RfTypeRef object) {
    const RfInstance* instance = ksCast<RfInstance>(object);
    if (!instance || instance->typeID() != detail::kRfMutableDataTypeID) return nullptr;
    return const_cast<RfMutableData*>(static_cast<const RfMutableData*>(instance));
}

bool RfIsData(RfTypeRef object) { return bytesOf(object) != nullptr; }

Ref<RfMutableData> RfDataCreateMutable(RfAllocatorRef, RfIndex capacity) {
    Ref<RfMutableData> data = makeRef<RfMutableData>();
    if (capacity > 0) data->bytes().reserve(static_cast<size_t>(capacity));
    return data;
}

Ref<RfMutableData> RfDataCreateMutableCopy(RfAllocatorRef allocator, RfIndex capacity, RfTypeRef data) {
    const KsBytes* from = bytesOf(data);
    if (!from) return nullptr;
    // Reserves at least the source size: a capacity of 4 for 10 bytes still reserves 10, so the
    // assignment below needs no second allocation.
    Ref<RfMutableData> copy = RfDataCreateMutable(allocator, std::max<RfIndex>(capacity, RfIndex(from->size())));
    copy->bytes().assign(from->begin(), from->end());
    return copy;
}

Ref<RfData> RfDataCreateCopy(RfAllocatorRef, RfTypeRef data) {
    if (const RfMutableData* m = RfMutableDataCast(data)) return RfDataCreateWithBytes(m->bytes());
    const KsValueObject* v = ksCast<KsValueObject>(data);
    if (!v || !v->value().isData()) return nullptr;
    return Ref<RfData>(const_cast<KsValueObject*>(v));
}

uint8_t* RfDataGetMutableBytePtr(RfMutableDataRef data) {
    return data && !data->bytes().empty() ? data->bytes().data() : nullptr;
}

void RfDataSetLength(RfMutableDataRef data, RfIndex length) {
    // Clamping comes before the cast, as −1 would otherwise become a huge unsigned size.
    if (data) data->bytes().resize(static_cast<size_t>(std::max<RfIndex>(length, 0)));
}

void RfDataIncreaseLength(RfMutableDataRef data, RfIndex extraLength) {
    if (data && extraLength > 0) data->bytes().resize(data->bytes().size() + static_cast<size_t>(extraLength));
}

void RfDataAppendBytes(RfMutableDataRef data, const uint8_t* bytes, RfIndex length) {
    if (!data || !bytes || length <= 0) return;
    data->bytes().insert(data->bytes().end(), bytes, bytes + length);
}

void RfDataDeleteBytes(RfMutableDataRef data, RfRange range) {
    if (!data || range.length <= 0) return;
    const RfIndex size = static_cast<RfIndex>(data->bytes().size());
    const RfIndex from = std::clamp<RfIndex>(range.location, 0, size);
    // Comparing with size − length avoids overflow in location + length. For 10 bytes, location 7
    // and length 5 give 7 > 5, so bytes 7 to 9 go; location −2 and length 5 remove bytes 0 to 2.
    const RfIndex to =
        range.location > size - range.length ? size : std::max<RfIndex>(range.location + range.length, 0);
    if (to <= from) return;
    data->bytes().erase(data->bytes().begin() + from, data->bytes().begin() + to);
}
