#pragma once
// Generic sources: raw typed data described by a source accessor (TVXSourceAccessor.h). The
// source that owns a buffer is its primary source; every other source reaching the same bytes
// does so through its accessor, which points at the primary. Mesh sources (TVXMeshSource.h) are
// generic sources with a semantic, keyframe channels and morph weights plain ones.
//
// A generic source is an entity. The generic-source functions take any object whose type
// registered with kTVXTypeIsGenericSource (generic and mesh sources), since a mesh source's body
// begins with a generic source's; anything else is reported and ignored.
//
// The data of all the sources that share one buffer is stored once, in the 32-bit stored layout,
// with the accessors of those sources in an order its owner chooses and stores beside it.

#include <cstdint>

#include "engine/core/TVXEntity.h"
#include "engine/core/TVXSourceAccessor.h"
#include "platform/Rf/RfMutableData.h"

struct TVXGenericSourceBody {
    TVXEntityPart entity;
    TVXSourceAccessor* accessor;  // retained
    RfTypeRef data;               // RfData or RfMutableData, retained, or null
    uint8_t isMutable;            // the data is mutable data that may be written in place
};
using TVXGenericSource = RfInstanceOf<TVXGenericSourceBody>;

RfTypeID TVXGenericSourceGetTypeID();
// The generic-source part of a generic or mesh source, or null (reported) for anything else.
TVXGenericSourceBody* TVXGenericSourceGetBody(RfTypeRef source);
bool TVXTypeIsGenericSource(RfTypeRef object);

Ref<TVXGenericSource> TVXGenericSourceCreateEmpty();
// A source holding the accessor, without data, not mutable; the accessor's source is left as it
// is (callers point it with TVXSourceAccessorSetSource).
Ref<TVXGenericSource> TVXGenericSourceCreate(TVXSourceAccessor* accessor);
void TVXGenericSourceInit(RfTypeRef source, TVXSourceAccessor* accessor);
// Mutable; with data, a zero-filled mutable buffer of the accessor's length is its own data.
Ref<TVXGenericSource> TVXGenericSourceCreateMutable(TVXSourceAccessor* accessor, bool withData);

void TVXGenericSourceSetAccessor(RfTypeRef source, TVXSourceAccessor* accessor);
void TVXGenericSourceSetData(RfTypeRef source, RfTypeRef data);
TVXSourceAccessor* TVXGenericSourceGetAccessor(RfTypeRef source);
RfTypeRef TVXGenericSourceGetOwnData(RfTypeRef source);
// The own data, else the data of the accessor's source, else null.
RfTypeRef TVXGenericSourceGetData(RfTypeRef source);
bool TVXGenericSourceIsMutable(RfTypeRef source);
void TVXGenericSourceMakeImmutable(RfTypeRef source);
void TVXGenericSourceSetMutable_(RfTypeRef source, bool isMutable);
// Own data, and the accessor's source holds that very data object.
bool TVXGenericSourceIsPrimary(RfTypeRef source);

// Copy: shares immutable data (a mutable source's bytes are copied), copies the entity attributes,
// not mutable. Deep copy: a mutable copy of own bytes, no attributes. Mutable copy: a deep copy
// with the flag set. Every copy's accessor is a copy pointing at the copy itself.
Ref<TVXGenericSource> TVXGenericSourceCreateCopy(RfTypeRef source);
Ref<TVXGenericSource> TVXGenericSourceCreateDeepCopy(RfTypeRef source);
Ref<TVXGenericSource> TVXGenericSourceCreateMutableCopy(RfTypeRef source);
// The same into an existing empty source (of either kind).
void TVXGenericSourceInitCopy(RfTypeRef from, RfTypeRef to);
void TVXGenericSourceInitDeepCopy(RfTypeRef from, RfTypeRef to);
void TVXGenericSourceInitMutableCopy(RfTypeRef from, RfTypeRef to);

// The primary source's data in the stored layout, value j of accessor i at R × j + L0 + … + Li−1
// (R the sum of the accessors' stored value lengths Li); null without own data or accessors.
Ref<RfData> TVXGenericSourceCreateSerializedDataWithAccessors(RfTypeRef primarySource, RfArrayRef accessors);
// The inverse, into a new zero-filled mutable buffer packed record by record in the platform
// layout; null when an accessor does not point back to the primary source ("This accessor doesn't
// point back to the primary source"), when the stored data is shorter than the accessors need or
// when a component type cannot be stored.
Ref<RfMutableData> TVXGenericSourceCreateDeserializedDataWithAccessors(RfTypeRef primarySource, RfTypeRef storedData,
                                                                       RfArrayRef accessors);

// The generic source's part of a property list (the entity's, with "accessor"), and its reading
// steps; the data is stored by its owner.
KsValue TVXGenericSourceCopyPropertyList(RfTypeRef source, TVXLibraryRef library, const KsDictionary* options,
                                         Ref<KsError>* error);
bool TVXGenericSourceInitWithPropertyList(RfTypeRef source, const KsValue* propertyList, const KsDictionary* options,
                                          Ref<KsError>* error);
bool TVXGenericSourceFinalizeDeserialization(RfTypeRef source, TVXLibraryRef library, const KsValue* propertyList,
                                             Ref<KsError>* error);
// Whether the type can be the component type of source data read from a document: a type with a
// size in memory and in the stored layout.
bool TVXGenericSourceComponentTypeIsStorable(uint32_t componentType);
// The finalisation check of document data: a known component type, at least one component, and
// offset + (count − 1) × stride + value length within the data (overflow-checked); a source
// without data or values passes.
bool TVXGenericSourceDataIsConsistent(RfTypeRef source);

// The type's finalizer part, for the types whose body begins with a generic source's.
void TVXGenericSourceRfFinalize(RfTypeRef source);
// Registers the generic source type's tables; each source type calls it with its own at its first
// creation.
void TVXGenericSourceRegisterProtocols();
