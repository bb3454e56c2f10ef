#pragma once
// Meshes: the vertex and index data of one geometry. Mesh sources are kept in eight lists, one per
// semantic, each ordered by input set (the first texture-coordinate set, the second, …); mesh
// elements index into them. Several sources may read interleaved values out of the data of one
// primary source, which the mesh knows and keeps alive. The mesh caches its bounding box and
// sphere, each element's box and, through its elements, per-primitive normals.
//
// Written to a document, each primary source's data is stored once with the accessors of the
// sources that read it ("primarySourcesInfo"); reading a document checks that every source's
// values lie inside its data, that every source reads a source of the same mesh, and that every
// index is below the vertex count, and otherwise fails with the malformed-document error.
//
// No lock of its own: callers hold the scene lock, also for queries, which fill the caches.

#include <cstdint>

#include "engine/core/TVXMeshElement.h"
#include "engine/core/TVXMeshSource.h"

struct TVXMeshBoundingBox {
    TVXVector3 minimum, maximum;
};

// The edge-antialiasing options of a mesh, filled by the object layer and read by the renderer.
struct TVXEdgeAntialiasingSettings {
    uint8_t enabled;
    float trimFactor;  // the renderer passes 1 − trimFactor on
    float minimumEdgeLength;
    float minimumEdgeAngle;
    float minimumTriangleArea;
    uint8_t debugMode;
};

struct TVXMeshBody {
    TVXEntityPart entity;
    RfArray* sources[kTVXMeshSourceSemanticCount];  // of TVXMeshSource, by input set; null until the first
    TVXSphere* boundingSphere;                      // owned cache, or null
    TVXMeshBoundingBox* boundingBox;                // owned cache, or null
    RfArray* elements;                              // of TVXMeshElement
    uint8_t elementBoxesValid;
    TVXMeshSource* primarySource;                           // not retained; found lazily
    RfArray* baseSourceLocators;                            // plain integers, or null
    TVXEdgeAntialiasingSettings* edgeAntialiasingSettings;  // owned, or null
    RfTypeRef edgeAntialiasingCache;                        // retained, or null
};
using TVXMesh = RfInstanceOf<TVXMeshBody>;

extern const char* const kTVXMeshElementsKey;  // "geometryElements"

RfTypeID TVXMeshGetTypeID();
Ref<TVXMesh> VXTVX_MeshCreate();
// New lists holding the same sources and elements, the same locators and a copy of the attributes.
Ref<TVXMesh> VXTVX_MeshCreateCopy(TVXMesh* mesh);
// The same with a copy of every source and a deep copy of every element. A source that reads
// another's data keeps reading the copy of that source.
Ref<TVXMesh> VXTVX_MeshCreateDeepCopy(TVXMesh* mesh);

// Appends to the source's semantic list and answers its input set; −1 for a semantic outside 0–7.
int64_t VXTVX_MeshAddSource(TVXMesh* mesh, TVXMeshSource* source);
// Replaces the source at the input set (the count appends); false when the semantic has no list
// and the input set is not 0, or the input set is beyond the count.
bool TVXMeshSetSourceWithInputSet(TVXMesh* mesh, TVXMeshSource* source, int64_t inputSet);
int64_t TVXMeshGetInputSetForSource(TVXMesh* mesh, TVXMeshSource* source);
TVXMeshSource* TVXMeshGetSourceWithSemanticAtIndex(TVXMesh* mesh, uint32_t semantic, int64_t inputSet);
TVXMeshSource* VXTVX_MeshGetSourceWithSemanticAndInputSet(TVXMesh* mesh, uint32_t semantic, int64_t inputSet);
void VXTVX_MeshRemoveSourceWithSemanticAndInputSet(TVXMesh* mesh, uint32_t semantic, int64_t inputSet);
void VXTVX_MeshRemoveSource(TVXMesh* mesh, TVXMeshSource* source);
RfArrayRef TVXMeshGetSourcesForSemantic(TVXMesh* mesh, uint32_t semantic);
int64_t TVXMeshGetSourcesCountForSemantic(TVXMesh* mesh, uint32_t semantic);
bool VXTVX_MeshContainsSourcesWithSemantic(TVXMesh* mesh, uint32_t semantic);
TVXMeshSource* TVXMeshGetVertexes(TVXMesh* mesh);
TVXMeshSource* TVXMeshGetNormals(TVXMesh* mesh);
// Every source, semantic by semantic, each list in input-set order.
Ref<RfArray> TVXMeshCopyAllSources(TVXMesh* mesh);
// Every immutable source is replaced by a mutable copy; every mutable source made immutable.
void TVXMeshMakeSourcesMutable(TVXMesh* mesh);
void TVXMeshMakeSourcesImmutable(TVXMesh* mesh);
TVXMeshSource* TVXMeshGetPrimarySource(TVXMesh* mesh);
// 1 | 2 with normals | 4 with texture coordinates | 8 with colours; 0 for null.
uint32_t TVXMeshComputeClientStateMask(TVXMesh* mesh);

// semantic × 256 + input set; −1 for a source that is not in the mesh.
int64_t TVXMeshMakeSourceLocatorForSource(TVXMesh* mesh, TVXMeshSource* source);
TVXMeshSource* TVXMeshGetSourceForSourceLocator(TVXMesh* mesh, int64_t locator);
RfArrayRef TVXMeshGetBaseSourceLocators(TVXMesh* mesh);
void TVXMeshSetBaseSourceLocators(TVXMesh* mesh, RfArrayRef locators);

// Each change marks the element boxes stale.
void TVXMeshAppendElement(TVXMesh* mesh, TVXMeshElement* element);
void TVXMeshInsertElementAtIndex(TVXMesh* mesh, TVXMeshElement* element, int64_t index);
void VXTVX_MeshReplaceElementAtIndex(TVXMesh* mesh, TVXMeshElement* element, int64_t index);
void TVXMeshRemoveElementAtIndex(TVXMesh* mesh, int64_t index);
void TVXMeshRemoveElement(TVXMesh* mesh, TVXMeshElement* element);
void TVXMeshRemoveAllElements(TVXMesh* mesh);
void TVXMeshSetMeshElements(TVXMesh* mesh, RfArrayRef elements);
RfArrayRef TVXMeshGetMeshElements(TVXMesh* mesh);
int64_t TVXMeshGetElementsCount(TVXMesh* mesh);
TVXMeshElement* VXTVX_MeshGetElementAtIndex(TVXMesh* mesh, int64_t index);
int64_t TVXMeshGetIndexOfElement(TVXMesh* mesh, TVXMeshElement* element);
// The element's box as kept in the element, brought up to date first; false out of range.
bool TVXMeshGetElementBBoxAtIndex(TVXMesh* mesh, int64_t index, TVXVector3* minimum, TVXVector3* maximum);
void TVXUpdateMeshElementsBBoxIfNeeded(TVXMesh* mesh);
// The element's per-primitive normals, made on the first request; null out of range or without a
// normal source of 3 or 4 components.
TVXMeshSource* TVXMeshGetElementPrimitiveNormalsAtIndex(TVXMesh* mesh, int64_t index);
// Triangle elements become lines (a, b, b, c, c, a) or points (a, b, c) when the first element is
// a triangle list and the type is 2 or 3; otherwise nothing changes.
void TVXMeshSetElementType(TVXMesh* mesh, uint32_t type);

// The box of the first vertex source; false without vertices.
bool VXTVX_MeshComputeBoundingBox(TVXMesh* mesh, TVXVector3* minimum, TVXVector3* maximum);
// The box's centre and the largest distance (as a 32-bit float) from it to a vertex.
bool TVXMeshComputeBoundingSphere(TVXMesh* mesh, TVXSphere* sphere);
void TVXMeshResetBoundingVolumes(TVXMesh* mesh);
