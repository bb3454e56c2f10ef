#pragma once
// Geometries: what a node shows. A mesh and an ordered list of materials, element i drawn with
// material i modulo their number, each material with the bind info of its texture-coordinate
// sets (one per material, always: a default one when none is given). A validation callback lets a
// subtype build its mesh lazily, on each read of the mesh. Every change of the mesh or of the
// materials posts kTVXNotificationGeometryDidChange on the engine's centre.
//
// The faceted mesh is a copy of the mesh in which every triangle has three vertices of its own
// with the triangle's normal; it is made on the first request and kept until the mesh changes.

#include <cstdint>

#include "engine/core/TVXEffectCommonProfileBindInfo.h"
#include "engine/core/TVXMaterial.h"
#include "engine/core/TVXMesh.h"

struct TVXGeometryBody;
using TVXGeometry = RfInstanceOf<TVXGeometryBody>;
using TVXGeometryValidationCallBack = void (*)(TVXGeometry* geometry);

struct TVXGeometryBody {
    TVXEntityPart entity;
    RfTypeRef sceneID;  // retained, or null
    TVXMesh* mesh;      // retained, or null
    TVXMesh* facetedMesh;
    RfArray* materials;  // of TVXMaterial
    RfArray* bindInfos;  // of TVXEffectCommonProfileBindInfo, parallel to the materials
    TVXGeometryValidationCallBack validate;
};

RfTypeID VXTVX_GeometryGetTypeID();
template <>
struct TVXTypeIDOf<TVXGeometry> {
    static RfTypeID get() { return VXTVX_GeometryGetTypeID(); }
};
Ref<TVXGeometry> VXTVX_GeometryCreate();
void TVXGeometryInit(TVXGeometry* geometry);
// The geometry part of the finalizer, for types whose body begins with a geometry's.
void TVXGeometryRfFinalize(RfTypeRef geometry);
Ref<TVXGeometry> VXTVX_GeometryCreateCopy(TVXGeometry* geometry);
// The mesh (shared), new arrays of the same materials and bind infos, the name, the callback and
// the attributes; not the faceted mesh or the scene identifier.
void TVXGeometryCopy(TVXGeometry* from, TVXGeometry* to);

// Calls the validation callback first.
TVXMesh* VXTVX_GeometryGetMesh(TVXGeometry* geometry);
// Posts did-change when the mesh is another; the form with an underscore, for validation
// callbacks, posts nothing.
void VXTVX_GeometrySetMesh(TVXGeometry* geometry, TVXMesh* mesh);
void VXTVX_GeometrySetMesh_(TVXGeometry* geometry, TVXMesh* mesh);
void TVXGeometrySetName(TVXGeometry* geometry, RfTypeRef name);
RfTypeRef VXTVX_GeometryGetName(TVXGeometry* geometry);
void TVXGeometrySetValidationCallBack(TVXGeometry* geometry, TVXGeometryValidationCallBack callback);

int64_t VXTVX_GeometryGetMaterialsAndBindInfoCount(TVXGeometry* geometry);
// Material index modulo the number of materials; null without materials or for a negative index.
TVXMaterial* VXTVX_GeometryGetMaterialAtIndex(TVXGeometry* geometry, int64_t index);
// No wrapping: null at or beyond the number of bind infos.
TVXEffectCommonProfileBindInfo* TVXGeometryGetBindInfoAtIndex(TVXGeometry* geometry, int64_t index);
int64_t TVXGeometryGetIndexOfMaterial(TVXGeometry* geometry, TVXMaterial* material);

// Each change posts did-change; a null bind info stands for a new default one.
void TVXGeometryAppendMaterialWithBindInfo(TVXGeometry* geometry, TVXMaterial* material,
                                           TVXEffectCommonProfileBindInfo* bindInfo);
void TVXGeometryAppendMaterial(TVXGeometry* geometry, TVXMaterial* material);
void TVXGeometryInsertMaterialWithBindInfoAtIndex(TVXGeometry* geometry, TVXMaterial* material,
                                                  TVXEffectCommonProfileBindInfo* bindInfo, int64_t index);
void TVXGeometryReplaceMaterialAndBindInfoAtIndex(TVXGeometry* geometry, TVXMaterial* material,
                                                  TVXEffectCommonProfileBindInfo* bindInfo, int64_t index);
void VXTVX_GeometryReplaceMaterialAtIndex(TVXGeometry* geometry, TVXMaterial* material, int64_t index);
void TVXGeometryRemoveMaterialAndBindInfoAtIndex(TVXGeometry* geometry, int64_t index);
void TVXGeometryRemoveAllMaterialsAndBindInfo(TVXGeometry* geometry);
// The older names: each warns once per process "%s is deprecated please use %s instead\n".
void TVXGeometryRemoveMaterialAtIndex(TVXGeometry* geometry, int64_t index);
void TVXGeometryRemoveAllMaterials(TVXGeometry* geometry);
void TVXGeometryInsertMaterialAtIndex(TVXGeometry* geometry, TVXMaterial* material, int64_t index);
int64_t TVXGeometryGetMaterialsCount(TVXGeometry* geometry);

// Null when the mesh has no triangles (asked again next time).
TVXMesh* TVXGeometryFacetedMesh(TVXGeometry* geometry);
