#pragma once
// Floors: a reflective ground plane. A floor is an entity of its own type that holds a plain
// geometry (an instance of the geometry type itself, so every geometry function and cast takes it)
// of one double-sided dark grey quad, with five reflection settings read by the renderer's floor
// pass, which draws that geometry and resizes its quad every frame to the extent it needs in the
// plane through the origin perpendicular to the scene's up axis. The geometry belongs to the
// floor's scene. Whether a floor reflects at all changes the set of
// render passes, so switching the reflectivity between zero and non-zero posts
// kTVXNotificationEngineContextInvalidatePasses for the floor's scene. Floors are not written to
// documents.

#include "engine/core/TVXGeometry.h"
#include "engine/core/TVXScene.h"

struct TVXFloorBody {
    TVXEntityPart entity;
    RfTypeRef sceneID;      // retained, or null
    TVXGeometry* geometry;  // retained, made with the floor
    float reflectivity;
    float reflectionBlur;
    float reflectionFallOffStart;
    float reflectionFallOffEnd;
    float reflectionJittering;
    float savedMaterialValue;  // the floor pass's own, kept while it draws
};
using TVXFloor = RfInstanceOf<TVXFloorBody>;

RfTypeID TVXFloorGetTypeID();
// Reflectivity 0.25.
Ref<TVXFloor> TVXFloorCreate();
// The geometry the floor draws (borrowed, valid while the floor lives); null for null.
TVXGeometry* TVXFloorGetGeometry(TVXFloor* floor);
// The quad centred on the centre's in-plane coordinates, 2 × halfExtent wide, its texture
// coordinates the in-plane coordinates × 0.01, its normals the up axis.
void TVXFloorResize(TVXFloor* floor, TVXScene* scene, const TVXVector3* center, TVXFloat halfExtent);
float TVXFloorGetReflectivity(TVXFloor* floor);
void TVXFloorSetReflectivity(TVXFloor* floor, float value);
float TVXFloorGetReflectionBlur(TVXFloor* floor);
void TVXFloorSetReflectionBlur(TVXFloor* floor, float value);
float TVXFloorGetReflectionFallOffStart(TVXFloor* floor);
void TVXFloorSetReflectionFallOffStart(TVXFloor* floor, float value);
float TVXFloorGetReflectionFallOffEnd(TVXFloor* floor);
void TVXFloorSetReflectionFallOffEnd(TVXFloor* floor, float value);
float TVXFloorGetReflectionJittering(TVXFloor* floor);
void TVXFloorSetReflectionJittering(TVXFloor* floor, float value);
