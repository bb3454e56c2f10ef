#pragma once
// Floors: a reflective ground plane. A floor is a geometry (its body begins with a geometry's)
// holding one double-sided dark grey quad, with five reflection settings read by the renderer's
// floor pass, which resizes the quad every frame to the extent it needs in the plane through the
// origin perpendicular to the scene's up axis. Whether a floor reflects at all changes the set of
// render passes, so switching the reflectivity between zero and non-zero posts
// kTVXNotificationEngineContextInvalidatePasses for the floor's scene. Floors are not written to
// documents.

#include "engine/core/TVXGeometry.h"
#include "engine/core/TVXScene.h"

struct TVXFloorBody {
    TVXGeometryBody geometry;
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
