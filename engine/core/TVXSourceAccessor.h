#pragma once
// Source accessors: the typed, strided view of a generic source's bytes (TVXGenericSource.h).
// Value i of an accessor occupies components × size(component type) bytes from offset + i ×
// stride; the padding is the part of a record after the value's components that holds nothing.
// Several accessors may view one buffer interleaved; the accessor's source (not retained: the
// source retains its accessor) is the source whose own data it reads.
//
// An accessor's property list holds its layout and the library entry of its source; reading it
// takes two steps, the dictionary first and the source once every object of the document exists.

#include <cstdint>

#include "engine/foundation/TVXBaseTypes.h"
#include "engine/foundation/TVXProtocols.h"

struct TVXSourceAccessorBody {
    RfTypeRef source;  // a generic or mesh source, not retained
    uint32_t componentType;
    int64_t componentsPerValue;
    int64_t count;
    uint64_t stride;
    uint64_t offset;
    uint64_t padding;
};
using TVXSourceAccessor = RfInstanceOf<TVXSourceAccessorBody>;

RfTypeID TVXSourceAccessorGetTypeID();
// An accessor without source; a stride of 0 stands for size(component type) × components, and the
// padding is 0.
Ref<TVXSourceAccessor> TVXSourceAccessorCreate(TVXBaseType componentType, int64_t componentsPerValue, int64_t count,
                                               uint64_t stride, uint64_t offset);
// The same type, components, count, stride, offset and source; padding 0.
Ref<TVXSourceAccessor> TVXSourceAccessorCreateCopy(TVXSourceAccessor* accessor);

void TVXSourceAccessorSetSource(TVXSourceAccessor* accessor, RfTypeRef source);
RfTypeRef TVXSourceAccessorGetSource(TVXSourceAccessor* accessor);
int64_t TVXSourceAccessorGetComponentsCountPerValue(TVXSourceAccessor* accessor);
TVXBaseType TVXSourceAccessorGetComponentsValueType(TVXSourceAccessor* accessor);
int64_t TVXSourceAccessorGetCount(TVXSourceAccessor* accessor);
void TVXSourceAccessorSetCount(TVXSourceAccessor* accessor, int64_t count);
uint64_t TVXSourceAccessorGetStride(TVXSourceAccessor* accessor);
uint64_t TVXSourceAccessorGetOffset(TVXSourceAccessor* accessor);
void TVXSourceAccessorSetPadding(TVXSourceAccessor* accessor, uint64_t padding);
uint64_t TVXSourceAccessorGetPadding(TVXSourceAccessor* accessor);
// count × stride.
uint64_t TVXSourceAccessorGetLength(TVXSourceAccessor* accessor);
// size(component type) × components on this platform, and × count.
uint64_t TVXSourceAccessorGetPlatformValueLength(TVXSourceAccessor* accessor);
uint64_t TVXSourceAccessorGetPlatformLength(TVXSourceAccessor* accessor);
// The same in the 32-bit stored layout.
uint64_t TVXSourceAccessorGetPlatformIndependentValueLength(TVXSourceAccessor* accessor);
uint64_t TVXSourceAccessorGetPlatformIndependentLength(TVXSourceAccessor* accessor);
// stride ≠ platform value length + padding.
bool TVXSourceAccessorIsInterleaved(TVXSourceAccessor* accessor);

// The own data of the accessor's source (RfData or RfMutableData), or null without source.
RfTypeRef TVXSourceAccessorGetData(TVXSourceAccessor* accessor);
// Whether value `index` lies inside `data`: index below the count and offset + index × stride +
// value length within the data's length.
bool TVXSourceAccessorValueIsInData(TVXSourceAccessor* accessor, RfTypeRef data, int64_t index);
// The bytes of value `index` of the data the accessor reads (its source's own data), or null: for
// an index at or beyond the count (reported "TVXSourceAccessorGetValuePtrAtIndex index out of
// bounds"), for a value that does not lie inside the data, and without data ("... - no data").
const void* TVXSourceAccessorGetValuePtrAtIndex(TVXSourceAccessor* accessor, int64_t index);
// The same for writing, through the given data (a source's data, which may be another source's
// own); null as above, and when the data is not mutable.
void* TVXSourceAccessorGetMutableValuePtrInData(TVXSourceAccessor* accessor, RfTypeRef data, int64_t index);
void* TVXSourceAccessorGetMutableValuePtrAtIndex(TVXSourceAccessor* accessor, int64_t index);

// Copies the values of `from` into the data of `to`, from value `firstIndex` of `to` on. False,
// without a message, when component types or components differ; false with "The destination does
// not have enough room to copy this data" when the destination is too short; false when either
// side has no data or the destination's data is not mutable.
bool TVXSourceAccessorCopyDataToAccessor(TVXSourceAccessor* from, TVXSourceAccessor* to, int64_t firstIndex);

// Lays the accessors out as one record for this platform: each offset becomes the sum of the
// platform value lengths of the accessors before it, every stride the sum over all of them.
void TVXSourceAccessorsConvertToCurrentPlatform(RfArrayRef accessors);

// The accessor's property list ("componentsType", "valuesCount", "componentsPerValue", "stride",
// "offset", "padding", and "sourceID" with "sourceTypeID" when the library holds its source), and
// the two reading steps: the layout from a dictionary, then the source from the library.
KsValue TVXSourceAccessorCopyPropertyList(TVXSourceAccessor* accessor, TVXLibraryRef library);
bool TVXSourceAccessorInitWithPropertyList(TVXSourceAccessor* accessor, const KsValue* propertyList,
                                           Ref<KsError>* error);
bool TVXSourceAccessorFinalizeDeserialization(TVXSourceAccessor* accessor, TVXLibraryRef library,
                                              const KsValue* propertyList, Ref<KsError>* error);
