#pragma once
// Mesh sources: one vertex attribute stream of a mesh (positions, normals, colours, texture
// coordinates, tangents, skinning joints and weights, the edge-antialiasing attribute). A mesh
// source is a generic source (TVXGenericSource.h: the generic-source functions take it too) with
// a semantic and a count of the render engines that hold a GPU copy of it.
//
// Values read and write as double-precision vectors: floats widen, doubles copy, signed bytes
// (char) read as −128…127 and unsigned bytes as 0…255, without scaling. Writing a vector fills
// the components beyond it with the semantic's fill values. Appending and removing need a source
// that owns a packed mutable buffer; a source sharing an interleaved buffer is never resized, so
// the other sources of that buffer keep their bytes.
//
// A source that a render engine made resident (hold count above 0) announces its death on the
// platform's process-local centre (kTVXNotificationMeshSourceWillDie, its address as a number),
// so that the engine drops its buffers.

#include <cstdint>

#include "engine/core/TVXGenericSource.h"
#include "engine/math/TVXMathTypes.h"

enum TVXMeshSourceSemantic : uint32_t {
    kTVXMeshSourceSemanticVertex = 0,
    kTVXMeshSourceSemanticNormal = 1,
    kTVXMeshSourceSemanticColor = 2,
    kTVXMeshSourceSemanticTexcoord = 3,
    kTVXMeshSourceSemanticTexTangent = 4,
    kTVXMeshSourceSemanticJoints = 5,
    kTVXMeshSourceSemanticWeights = 6,
    kTVXMeshSourceSemanticEdgeAA = 7,
};
inline constexpr uint32_t kTVXMeshSourceSemanticCount = 8;

struct TVXMeshSourceBody {
    TVXGenericSourceBody source;
    uint32_t semantic;
    uint32_t holdCount;  // raised by each render engine that makes the source resident; never lowered
};
using TVXMeshSource = RfInstanceOf<TVXMeshSourceBody>;

RfTypeID TVXMeshSourceGetTypeID();
// An empty mesh source.
Ref<TVXMeshSource> VXTVX_MeshSourceCreate_();
// A primary source over the data (retained, not copied) with a packed accessor of the number
// type's base type; only float, char and double are taken ("VXTVX_MeshSourceCreate: unsupported
// type" and null otherwise).
Ref<TVXMeshSource> VXTVX_MeshSourceCreate(RfTypeRef data, uint32_t semantic, int64_t count, int64_t componentsPerValue,
                                          RfNumberType numberType);
// The accessor and the data as the source's own; the accessor's source becomes the new source.
Ref<TVXMeshSource> VXTVX_MeshSourceCreateWithData(TVXSourceAccessor* accessor, RfTypeRef data, uint32_t semantic);
// The accessor without data; its source is left as it is (the primary whose data it reads).
Ref<TVXMeshSource> VXTVX_MeshSourceCreateWithAccessor(TVXSourceAccessor* accessor, uint32_t semantic);
// A mutable source over a mutable copy of the data, or over count × components zero values.
Ref<TVXMeshSource> VXTVX_MeshSourceCreateMutable(RfTypeRef data, uint32_t semantic, int64_t count,
                                                 int64_t componentsPerValue, RfNumberType numberType);
Ref<TVXMeshSource> VXTVX_MeshSourceCreateMutableWithAccessor(TVXSourceAccessor* accessor, RfTypeRef data,
                                                             uint32_t semantic);
// An accessor copy pointing at the new source, the same data object, the same semantic; not
// mutable, no attributes.
Ref<TVXMeshSource> VXTVX_MeshSourceCreateCopy(TVXMeshSource* source);
Ref<TVXMeshSource> VXTVX_MeshSourceCreateDeepCopy(TVXMeshSource* source);
Ref<TVXMeshSource> VXTVX_MeshSourceCreateMutableCopy(TVXMeshSource* source);
// A packed copy of a float source converted to char (v × 127), short (v × 32767), half float or
// unsigned char (v × 255), each clamped to the target's range and truncated; values padded to a
// multiple of 4 bytes. Null for a source that is not float or is interleaved.
Ref<TVXMeshSource> VXTVX_MeshSourceCreateCopyWithComponentsBaseType(TVXMeshSource* source, TVXBaseType type);
// The half float of a 32-bit float: the mantissa truncated, values below the smallest normal half
// zero, values above the largest finite half that half, infinities and not-a-numbers kept.
uint16_t TVXHalfFromFloat(float value);

uint32_t TVXMeshSourceGetSemantic(TVXMeshSource* source);
TVXSourceAccessor* TVXMeshSourceGetAccessor(TVXMeshSource* source);
int64_t VXTVX_MeshSourceGetCount(TVXMeshSource* source);
int64_t VXTVX_MeshSourceGetComponentsCountPerValue(TVXMeshSource* source);
// The source's data: its own, else the primary's.
RfTypeRef VXTVX_MeshSourceGetData(TVXMeshSource* source);
bool TVXMeshSourceIsMutable(TVXMeshSource* source);
void TVXMeshSourceMakeImmutable(TVXMeshSource* source);
// The number-type code of the component type: float 12, char and unsigned char 7, double 13,
// short and unsigned 16-bit 8; −1 ("VXTVX_MeshSourceGetComponentsValueType: unknown type") else.
RfIndex VXTVX_MeshSourceGetComponentsValueType(TVXMeshSource* source);

// The first 4, 3 or 2 components of value `index` (at least that many must exist). False, leaving
// the output as it was, for a type the value operations do not handle or a value outside the data.
bool TVXMeshSourceGetValueAtIndexAsVector4(TVXMeshSource* source, TVXVector4* out, int64_t index);
bool TVXMeshSourceGetValueAtIndexAsVector3(TVXMeshSource* source, TVXVector3* out, int64_t index);
bool TVXMeshSourceGetValueAtIndexAsVector2(TVXMeshSource* source, TVXVector2* out, int64_t index);
// 0 to 3 for "kGeometrySourceSemanticVertex", "…Normal", "…Color", "…Texcoord"; any other name
// warns "Unknown semantic %@" and answers 0.
uint32_t TVXMeshSourceSemanticForSemanticString(RfTypeRef name);
// The stored name of a semantic ("vertex", "normal", "color", "texcoord", "textangent", "joints",
// "weights", "edgeAA"), or null; the semantic of a stored name, or UINT32_MAX.
const char* TVXMeshSourceStoredNameForSemantic(uint32_t semantic);
uint32_t TVXMeshSourceSemanticForStoredName(const std::string& name);

// Writes need writable (mutable) bytes; the components beyond the vector get the fill values.
void TVXMeshSourceSetValueAtIndexAsVector3(TVXMeshSource* source, const TVXVector3* value, int64_t index);
void TVXMeshSourceSetValueAtIndexAsVector2(TVXMeshSource* source, const TVXVector2* value, int64_t index);
// Write pointer to the first of `n` new zero-filled values, or null (a source that does not own a
// packed mutable buffer is reported and left unchanged).
void* TVXMeshSourcePrepareAppend(TVXMeshSource* source, int64_t n);
void TVXMeshSourceAppendVector3(TVXMeshSource* source, const TVXVector3* values, int64_t n);
void TVXMeshSourceAppendVector2(TVXMeshSource* source, const TVXVector2* values, int64_t n);
void TVXMeshSourceAppendCopyOfElement(TVXMeshSource* source, int64_t index);
// The values after the range move down and the data shrinks with the count.
void TVXMeshSourceRemoveValuesInRange(TVXMeshSource* source, int64_t location, int64_t length);

// Whether the source's document data is safe to read: a component type the value operations
// handle, and every value inside the data (TVXGenericSourceDataIsConsistent).
bool TVXMeshSourceDataIsConsistent(TVXMeshSource* source);
