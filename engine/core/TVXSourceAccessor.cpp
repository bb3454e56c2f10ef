/*
 * Locates typed values inside the byte data of a source: value i starts at offset + i × stride and
 * spans the component size times the components per value. An accessor holds this layout and a
 * source, not the bytes; each access fetches the source's current data and checks the value's end
 * against its length before giving a pointer or copying. Saving writes the layout with the
 * source's library ID. Loading takes two steps in order: the layout is read first, then
 * finalization turns the ID into a source, and until then the accessor has none from the document.
 */
#include "engine/core/TVXSourceAccessor.h"

#include <cstring>
#include <iterator>
#include <mutex>

#include "engine/core/TVXGenericSource.h"
#include "engine/core/TVXLibrary.h"
#include "engine/foundation/TVXUtilities.h"
#include "platform/Rf/RfMutableData.h"

namespace {

using u128 = unsigned __int128;

Ref<RfString> accessorDescription(RfTypeRef object, RfDictionaryRef) {
    return RfStringCreateWithFormat(nullptr, nullptr, "<TVXSourceAccessor %x>", static_cast<const void*>(object));
}
Ref<RfString> accessorDebugDescription(RfTypeRef object) { return accessorDescription(object, nullptr); }

const TVXTypeRecord kAccessorClass = {
    0, "TVXSourceAccessor", nullptr, nullptr, nullptr, nullptr, nullptr, accessorDescription, accessorDebugDescription};

TVXSourceAccessor* self(RfTypeRef object) { return TVXSelf<TVXSourceAccessor>(object); }

// The library is not used at this stage: the source is looked up later, in finalizePlist.
bool initFromPlist(RfTypeRef object, const KsValue* propertyList, const KsDictionary*, Ref<KsError>* error) {
    return TVXSourceAccessorInitWithPropertyList(self(object), propertyList, error);
}
KsValue copyPlist(RfTypeRef object, TVXLibraryRef library, const KsDictionary*, Ref<KsError>*) {
    return TVXSourceAccessorCopyPropertyList(self(object), library);
}
bool finalizePlist(RfTypeRef object, TVXLibraryRef library, const KsValue* propertyList, Ref<KsError>* error) {
    return TVXSourceAccessorFinalizeDeserialization(self(object), library, propertyList, error);
}
// An accessor adds no entries of its own here; its plist only refers to the source by ID.
void fillLibrary(RfTypeRef, TVXLibraryRef, const KsDictionary*) {}

const TVXSerializableTable kSerializable = {initFromPlist, copyPlist, finalizePlist, fillLibrary};

// The first three describe the accessor's source, the others its own layout.
KsValue instanceVariables(RfTypeRef object) {
    // The addresses of the accessor's own fields are passed, not their values. Without a source
    // the first three descriptions get a null address.
    TVXSourceAccessor* a = self(object);
    KsArray list;
    TVXGenericSourceBody* source = a->source ? TVXGenericSourceGetBody(a->source) : nullptr;
    list.push_back(TVXInstanceVariableDescriptionMake("accessor", kTVXBaseTypePointer,
                                                      source ? &source->accessor : nullptr, kTVXTypeSemanticValue));
    list.push_back(TVXInstanceVariableDescriptionMake("data", kTVXBaseTypePointer, source ? &source->data : nullptr,
                                                      kTVXTypeSemanticObjectReference));
    list.push_back(TVXInstanceVariableDescriptionMake("dataMutable", kTVXBaseTypeBool,
                                                      source ? &source->isMutable : nullptr, kTVXTypeSemanticValue));
    list.push_back(
        TVXInstanceVariableDescriptionMake("type", kTVXBaseTypeInt, &a->componentType, kTVXTypeSemanticValue));
    list.push_back(TVXInstanceVariableDescriptionMake("componentsCountPerValue", kTVXBaseTypeInt,
                                                      &a->componentsPerValue, kTVXTypeSemanticValue));
    list.push_back(TVXInstanceVariableDescriptionMake("count", kTVXBaseTypeInt, &a->count, kTVXTypeSemanticValue));
    list.push_back(TVXInstanceVariableDescriptionMake("stride", kTVXBaseTypeInt, &a->stride, kTVXTypeSemanticValue));
    list.push_back(TVXInstanceVariableDescriptionMake("offset", kTVXBaseTypeInt, &a->offset, kTVXTypeSemanticValue));
    list.push_back(TVXInstanceVariableDescriptionMake("padding", kTVXBaseTypeInt, &a->padding, kTVXTypeSemanticValue));
    return list;
}

const TVXIntrospectableTable kIntrospectable = {instanceVariables};

// The size of a component type in memory, without the log of an unknown one: callers check
// values on every read.
uint64_t componentSize(uint32_t type) {
    // Indexed by the numeric component type. A number beyond the table gives 0 instead of reading
    // past its end, which matters because types read from a document are not checked against known
    // ones.
    static constexpr uint8_t kSizes[] = {0, 4, 4, 1, 1, 8, 8, 8, 16, 24, 32, 128, 0, 16, 2, 2, 1, 2};
    return type < std::size(kSizes) ? kSizes[type] : 0;
}

// The bytes that one value really occupies, without padding or the gap up to the next value. A
// component count of zero or less gives 0, so a negative count is never converted to a huge
// unsigned size.
uint64_t valueLength(const TVXSourceAccessor* a) {
    return a->componentsPerValue > 0 ? componentSize(a->componentType) * uint64_t(a->componentsPerValue) : 0;
}

// Tests the end of the value, not a full stride, so the last value needs no gap after it. With
// offset 12, stride 32 and 12-byte values, index 2 ends at 12 + 64 + 12 = 88: data of 88 bytes
// holds it, data of 87 does not.
bool valueInside(const TVXSourceAccessor* a, int64_t index, uint64_t dataLength) {
    if (index < 0 || index >= a->count) return false;
    // Computed in 128 bits because offset, index and stride may come from a document: in 64 bits a
    // large product could wrap to a small end and pass the test.
    const u128 end = u128(a->offset) + u128(uint64_t(index)) * a->stride + valueLength(a);
    return end <= dataLength;
}

// A number of a dictionary as a 64-bit integer that is not negative.
bool readCount(const KsDictionary* form, const char* key, int64_t* out) {
    // A missing key, a value that is not a number and a negative number all give false and leave
    // the output as it was.
    const KsValue* v = form->find(key);
    int64_t n = 0;
    if (!v || !v->isNumber() || !RfNumberValueGetValue(*v, kRfNumberSInt64Type, &n) || n < 0) return false;
    *out = n;
    return true;
}

}  // namespace

RfTypeID TVXSourceAccessorGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kAccessorClass);
}

// A stride of 0 asks for tightly packed values: three 4-byte components give a stride of 12. The
// new accessor has no source, so there is no data to reach until one is set.
Ref<TVXSourceAccessor> TVXSourceAccessorCreate(TVXBaseType componentType, int64_t componentsPerValue, int64_t count,
                                               uint64_t stride, uint64_t offset) {
    Ref<TVXSourceAccessor> a = TVXTypeCreateInstance<TVXSourceAccessorBody>(TVXSourceAccessorGetTypeID());
    if (!a) return nullptr;
    static std::once_flag protocols;
    // Both tables are registered once per process, by the first accessor created, rather than on
    // every call.
    std::call_once(protocols, [] {
        TVXRegisterSerializableProtocol(TVXSourceAccessorGetTypeID(), &kSerializable);
        TVXRegisterIntrospectableProtocol(TVXSourceAccessorGetTypeID(), &kIntrospectable);
    });
    a->componentType = componentType;
    a->componentsPerValue = componentsPerValue;
    a->count = count;
    a->offset = offset;
    // Must come after the component type and count are stored, since valueLength reads them from
    // the accessor.
    a->stride = stride ? stride : valueLength(a.get());
    return a;
}

// The copy refers to the same source as the original, so both see the same bytes; only the layout
// is separate.
Ref<TVXSourceAccessor> TVXSourceAccessorCreateCopy(TVXSourceAccessor* accessor) {
    if (!TVX_CHECK_ARGUMENT(accessor)) return nullptr;
    Ref<TVXSourceAccessor> copy =
        TVXSourceAccessorCreate(TVXBaseType(accessor->componentType), accessor->componentsPerValue, accessor->count,
                                accessor->stride, accessor->offset);
    if (copy) {
        // Set again because creation replaces a stride of 0 by the value length, while the copy
        // has to keep the original's 0.
        copy->stride = accessor->stride;
        copy->source = accessor->source;
    }
    return copy;
}

void TVXSourceAccessorSetSource(TVXSourceAccessor* accessor, RfTypeRef source) {
    if (TVX_CHECK_ARGUMENT(accessor)) accessor->source = source;
}
RfTypeRef TVXSourceAccessorGetSource(TVXSourceAccessor* accessor) {
    return TVX_CHECK_ARGUMENT(accessor) ? accessor->source : nullptr;
}
int64_t TVXSourceAccessorGetComponentsCountPerValue(TVXSourceAccessor* accessor) {
    return TVX_CHECK_ARGUMENT(accessor) ? accessor->componentsPerValue : 0;
}
TVXBaseType TVXSourceAccessorGetComponentsValueType(TVXSourceAccessor* accessor) {
    return TVX_CHECK_ARGUMENT(accessor) ? TVXBaseType(accessor->componentType) : kTVXBaseTypeNone;
}
int64_t TVXSourceAccessorGetCount(TVXSourceAccessor* accessor) {
    return TVX_CHECK_ARGUMENT(accessor) ? accessor->count : 0;
}
// Changes only the number of values claimed; the data is not resized. Reads still check each value
// against the real data length, so a larger count does not by itself make more values reachable.
void TVXSourceAccessorSetCount(TVXSourceAccessor* accessor, int64_t count) {
    if (TVX_CHECK_ARGUMENT(accessor)) accessor->count = count;
}
uint64_t TVXSourceAccessorGetStride(TVXSourceAccessor* accessor) {
    return TVX_CHECK_ARGUMENT(accessor) ? accessor->stride : 0;
}
uint64_t TVXSourceAccessorGetOffset(TVXSourceAccessor* accessor) {
    return TVX_CHECK_ARGUMENT(accessor) ? accessor->offset : 0;
}
// Padding does not move any value, since addresses use offset and stride only. It matters for
// TVXSourceAccessorIsInterleaved and so for the way data is copied.
void TVXSourceAccessorSetPadding(TVXSourceAccessor* accessor, uint64_t padding) {
    if (TVX_CHECK_ARGUMENT(accessor)) accessor->padding = padding;
}
uint64_t TVXSourceAccessorGetPadding(TVXSourceAccessor* accessor) {
    return TVX_CHECK_ARGUMENT(accessor) ? accessor->padding : 0;
}
// Count times stride, so it includes the gap after the last value but not the offset. Three
// 12-byte values at stride 32 give 96, although the last one ends at byte 76 from the first.
uint64_t TVXSourceAccessorGetLength(TVXSourceAccessor* accessor) {
    return TVX_CHECK_ARGUMENT(accessor) ? uint64_t(accessor->count) * accessor->stride : 0;
}
// Takes the size from TVXSizeOfBaseType, not from the quiet table used for bounds checks.
uint64_t TVXSourceAccessorGetPlatformValueLength(TVXSourceAccessor* accessor) {
    if (!TVX_CHECK_ARGUMENT(accessor)) return 0;
    return TVXSizeOfBaseType(TVXBaseType(accessor->componentType)) * uint64_t(accessor->componentsPerValue);
}
uint64_t TVXSourceAccessorGetPlatformLength(TVXSourceAccessor* accessor) {
    // The value length is already 0 for a null accessor; the second test only keeps the count from
    // being read through null.
    return TVXSourceAccessorGetPlatformValueLength(accessor) * (accessor ? uint64_t(accessor->count) : 0);
}
uint64_t TVXSourceAccessorGetPlatformIndependentValueLength(TVXSourceAccessor* accessor) {
    if (!TVX_CHECK_ARGUMENT(accessor)) return 0;
    return TVXSizeOfBaseType_32(TVXBaseType(accessor->componentType)) * uint64_t(accessor->componentsPerValue);
}
uint64_t TVXSourceAccessorGetPlatformIndependentLength(TVXSourceAccessor* accessor) {
    return TVXSourceAccessorGetPlatformIndependentValueLength(accessor) * (accessor ? uint64_t(accessor->count) : 0);
}
// Values count as interleaved when the stride differs from value length plus padding. With 12-byte
// values and stride 32, padding 0 gives true and padding 20 gives false.
bool TVXSourceAccessorIsInterleaved(TVXSourceAccessor* accessor) {
    if (!TVX_CHECK_ARGUMENT(accessor)) return false;
    return accessor->stride != valueLength(accessor) + accessor->padding;
}

// Fetched from the source on every call and not kept in the accessor, so a source whose data is
// replaced is seen at the next access.
RfTypeRef TVXSourceAccessorGetData(TVXSourceAccessor* accessor) {
    if (!TVX_CHECK_ARGUMENT(accessor) || !accessor->source) return nullptr;
    return TVXGenericSourceGetOwnData(accessor->source);
}

// Lets a caller test the layout against a buffer other than the source's. Null arguments simply
// give false, without the argument check's report.
bool TVXSourceAccessorValueIsInData(TVXSourceAccessor* accessor, RfTypeRef data, int64_t index) {
    return accessor && data && valueInside(accessor, index, uint64_t(RfDataGetLength(data)));
}

const void* TVXSourceAccessorGetValuePtrAtIndex(TVXSourceAccessor* accessor, int64_t index) {
    if (!TVX_CHECK_ARGUMENT(accessor)) return nullptr;
    // The first of two limits: the index must be below the claimed count. The claim may exceed
    // what the data holds, so the value's end is tested against the data length further down.
    if (!TVX_ASSERT_TEXT("index < accessor->_count", index >= 0 && index < accessor->count, "%s",
                         "TVXSourceAccessorGetValuePtrAtIndex index out of bounds"))
        return nullptr;
    RfTypeRef data = TVXSourceAccessorGetData(accessor);
    const uint8_t* bytes = RfDataGetBytePtr(data);
    if (!bytes) {
        TVX_LOG_ERROR("TVXSourceAccessorGetValuePtrAtIndex - no data");
        return nullptr;
    }
    if (!valueInside(accessor, index, uint64_t(RfDataGetLength(data)))) return nullptr;
    // Points into the data itself, not to a copy, and only one value's length from here has been
    // checked.
    return bytes + accessor->offset + uint64_t(index) * accessor->stride;
}

// Takes the data from the caller, so the layout can be applied to a buffer that is not the
// source's. Gives null when the data is not mutable or the value does not lie wholly inside it.
void* TVXSourceAccessorGetMutableValuePtrInData(TVXSourceAccessor* accessor, RfTypeRef data, int64_t index) {
    if (!TVX_CHECK_ARGUMENT(accessor)) return nullptr;
    // Immutable data is a shared value: writing it would change every holder's copy.
    uint8_t* bytes = RfDataGetMutableBytePtr(RfMutableDataCast(data));
    if (!bytes || !valueInside(accessor, index, uint64_t(RfDataGetLength(data)))) return nullptr;
    return bytes + accessor->offset + uint64_t(index) * accessor->stride;
}

void* TVXSourceAccessorGetMutableValuePtrAtIndex(TVXSourceAccessor* accessor, int64_t index) {
    if (!TVX_CHECK_ARGUMENT(accessor)) return nullptr;
    return TVXSourceAccessorGetMutableValuePtrInData(accessor, TVXSourceAccessorGetData(accessor), index);
}

// Copies all values of `from` into `to`, starting at the destination's value firstIndex. Component
// type and count must match, as bytes are moved without conversion. The destination's own count is
// neither consulted nor changed; room is judged by its data length.
bool TVXSourceAccessorCopyDataToAccessor(TVXSourceAccessor* from, TVXSourceAccessor* to, int64_t firstIndex) {
    if (!TVX_CHECK_ARGUMENT(from) || !TVX_CHECK_ARGUMENT(to)) return false;
    if (from->componentType != to->componentType || from->componentsPerValue != to->componentsPerValue) return false;
    RfTypeRef fromData = TVXSourceAccessorGetData(from);
    RfTypeRef toData = TVXSourceAccessorGetData(to);
    uint8_t* destination = RfDataGetMutableBytePtr(RfMutableDataCast(toData));
    const uint8_t* source = RfDataGetBytePtr(fromData);
    // Nothing to copy is a success, even when either side has no data or firstIndex is negative.
    if (from->count <= 0) return true;
    if (firstIndex < 0) return false;
    const u128 need = u128(to->stride) * uint64_t(from->count);
    const u128 start = u128(to->stride) * uint64_t(firstIndex);
    const uint64_t length = uint64_t(RfDataGetLength(toData));
    // With stride 16, four values and firstIndex 2, start is 32 and need is 64, so 96 bytes are
    // required. Testing start first keeps length - start from wrapping below zero.
    if (start > length || need > length - start) {
        TVX_LOG_ERROR("The destination does not have enough room to copy this data");
        return false;
    }
    if (!source || !destination) return false;
    const uint64_t value = valueLength(from);
    const uint64_t sourceLength = uint64_t(RfDataGetLength(fromData));
    // A single move is right only when both sides have the same stride and nothing but padding
    // between values; otherwise it would overwrite other data lying in the destination's gaps.
    if (!TVXSourceAccessorIsInterleaved(from) && !TVXSourceAccessorIsInterleaved(to) && from->stride == to->stride) {
        // One block, bounded by both buffers.
        u128 bytes = need;
        if (u128(from->offset) + bytes > sourceLength) return false;
        if (u128(to->offset) + start + bytes > length) bytes = length - to->offset - uint64_t(start);
        // memmove, because both accessors may refer to the same data and the ranges may then
        // overlap.
        std::memmove(destination + to->offset + uint64_t(start), source + from->offset, size_t(bytes));
        return true;
    }
    // Moves only the value bytes, one value at a time, so whatever lies between the destination's
    // values stays untouched. A value out of bounds stops the loop with false, after the earlier
    // ones have been written.
    for (int64_t i = 0; i < from->count; ++i) {
        if (!valueInside(from, i, sourceLength)) return false;
        const u128 at = u128(to->offset) + u128(uint64_t(firstIndex + i)) * to->stride;
        if (at + value > length) return false;
        std::memmove(destination + uint64_t(at), source + from->offset + uint64_t(i) * from->stride, size_t(value));
    }
    return true;
}

// Lays the accessors out as one interleaved record in array order: value lengths 12, 12 and 8 give
// offsets 0, 12 and 24 and a stride of 32 for all three. Only the layouts change; no bytes are
// moved, so the data must be arranged to match separately.
void TVXSourceAccessorsConvertToCurrentPlatform(RfArrayRef accessors) {
    uint64_t record = 0;
    const RfIndex n = RfArrayGetCount(accessors);
    for (RfIndex i = 0; i < n; ++i) {
        auto* a = TVXObjectCast<TVXSourceAccessor>(RfArrayGetObjectAtIndex(accessors, i));
        if (!a) continue;
        a->offset = record;
        record += TVXSourceAccessorGetPlatformValueLength(a);
    }
    // Needs a second pass, because the stride is the whole record's length, known only once every
    // value length has been added.
    for (RfIndex i = 0; i < n; ++i)
        if (auto* a = TVXObjectCast<TVXSourceAccessor>(RfArrayGetObjectAtIndex(accessors, i))) a->stride = record;
}

KsValue TVXSourceAccessorCopyPropertyList(TVXSourceAccessor* accessor, TVXLibraryRef library) {
    if (!TVX_CHECK_ARGUMENT(accessor)) return {};
    // Gives an empty value after logging; the specific message is optional, the general one always
    // follows.
    auto fail = [](const char* message) {
        if (message) TVX_LOG_ERROR("%s", message);
        TVX_LOG_ERROR("Accessor serialization failed");
        return KsValue();
    };
    // The numbers are written as signed 32-bit integers, so 2147483647 is the largest accepted and
    // 2147483648 fails instead of being cut.
    constexpr int64_t kLimit = int64_t(1) << 31;
    if (accessor->count >= kLimit) return fail("accessor->_count too big");
    if (accessor->offset >= uint64_t(kLimit)) return fail("accessor->_offset too big");
    if (accessor->padding >= uint64_t(kLimit)) return fail("accessor->_padding too big");
    if (accessor->stride >= uint64_t(kLimit) || accessor->componentsPerValue >= kLimit ||
        accessor->componentType >= uint32_t(kLimit))
        return fail(nullptr);
    auto int32 = [](int64_t v) { return KsValue(v, KsNumberType::SInt32); };
    KsDictionary form;
    form.set("componentsType", int32(accessor->componentType));
    form.set("valuesCount", int32(accessor->count));
    form.set("componentsPerValue", int32(accessor->componentsPerValue));
    form.set("stride", int32(int64_t(accessor->stride)));
    form.set("offset", int32(int64_t(accessor->offset)));
    form.set("padding", int32(int64_t(accessor->padding)));
    // Without a source or a library the layout is still written, but such a form cannot pass
    // finalization, which requires the source ID.
    if (accessor->source && library) {
        form.set("sourceID", KsValue(TVXLibraryGetEntryID(library, accessor->source), KsNumberType::SInt64));
        if (const char* kind = TVXLibraryGetStringForType(RfGetTypeID(accessor->source)))
            form.set("sourceTypeID", kind);
    }
    return form;
}

// Reads the layout only; the source is attached by TVXSourceAccessorFinalizeDeserialization.
// Everything is read into locals first, so a malformed form leaves the accessor unchanged.
bool TVXSourceAccessorInitWithPropertyList(TVXSourceAccessor* accessor, const KsValue* propertyList,
                                           Ref<KsError>* error) {
    if (!TVX_CHECK_ARGUMENT(accessor)) return false;
    auto fail = [&](const char* message) {
        TVX_LOG_ERROR("%s", message);
        TVXSetMalformedDocumentError(error);
        return false;
    };
    const KsDictionary* form = propertyList ? propertyList->getIfDictionary() : nullptr;
    int64_t type = 0, count = 0, components = 0, stride = 0, offset = 0, padding = 0;
    // The upper limit keeps the later cast to 32 bits from turning a large number into another
    // type.
    if (!form || !readCount(form, "componentsType", &type) || type > UINT32_MAX)
        return fail("GenericSource deserialize => no data type");
    if (!readCount(form, "valuesCount", &count)) return fail("GenericSource deserialize => no count, bailing out");
    if (!readCount(form, "componentsPerValue", &components) || !readCount(form, "stride", &stride) ||
        !readCount(form, "offset", &offset))
        return fail("GenericSource deserialize => no comp/value, bailing out");
    // Padding may be absent and is then 0, but if the key is present its value has to be a valid
    // count.
    if (form->contains("padding") && !readCount(form, "padding", &padding))
        return fail("GenericSource deserialize => no padding, bailing out");
    accessor->componentType = uint32_t(type);
    accessor->count = count;
    accessor->componentsPerValue = components;
    accessor->stride = uint64_t(stride);
    accessor->offset = uint64_t(offset);
    accessor->padding = uint64_t(padding);
    return true;
}

// Resolves the saved source ID and type name to a library entry. It reads the same form as the
// first step and touches only the source, which is set after every check has passed.
bool TVXSourceAccessorFinalizeDeserialization(TVXSourceAccessor* accessor, TVXLibraryRef library,
                                              const KsValue* propertyList, Ref<KsError>* error) {
    if (!TVX_CHECK_ARGUMENT(accessor)) return false;
    auto fail = [&](const std::string& message) {
        TVX_LOG_ERROR("%s", message);
        TVXSetMalformedDocumentError(error);
        return false;
    };
    const KsDictionary* form = propertyList ? propertyList->getIfDictionary() : nullptr;
    if (!form) return fail("Accessor deserialization: : no serialized data");
    const KsValue* idValue = form->find("sourceID");
    int64_t sourceID = 0;
    if (!idValue || !idValue->isNumber() || !RfNumberValueGetValue(*idValue, kRfNumberSInt64Type, &sourceID))
        return fail("Accessor deserialization: Could not find the source ID");
    const std::string* kind = form->findString("sourceTypeID");
    RfTypeID type = kind ? TVXLibraryGetTypeForString(kind->c_str()) : kRfNotATypeID;
    if (type == kRfNotATypeID) return fail("Accessor deserialization: Could not find a valid source type");
    // IDs in the document are translated to the library's own before the lookup; a result of 0 is
    // treated as no entry and ends in the failure below.
    int64_t remapped = TVXLibraryGetRemappedID(library, sourceID, type);
    RfTypeRef source = remapped ? TVXLibraryGetEntry(library, type, remapped) : nullptr;
    // Only a source's data can be read through an accessor; any other entry would be taken for one.
    if (!source || !TVXTypeIsGenericSource(source))
        return fail(KsFormat("Accessor deserialization: Could not remap the ID for source %d", remapped));
    accessor->source = source;
    return true;
}
