#pragma once
// The meshes of the round and boxy primitives, each made of profile pieces (TVXProfileMesh.h), flat
// caps and the cut faces of a partial revolution, merged in a fixed order. The height axis of every
// round shape is y. Each builder takes the primitive type first and answers a new mesh, or null
// when it refuses its sizes (or when a piece would exceed kTVXPrimitiveMaxVertices).

#include <cstdint>

#include "engine/core/TVXMesh.h"
#include "engine/primitives/TVXPrimitivePieces.h"

// The sphere types; builders compare them by their characters.
extern const char* const kTVXPrimitiveTypeSphere;      // "kPrimitiveTypeSphere"
extern const char* const kTVXPrimitiveTypeGeosphere;   // "kPrimitiveTypeGeosphere"
extern const char* const kTVXPrimitiveTypeHemisphere;  // "kPrimitiveTypeHemisphere"

Ref<TVXMesh> VXTVX_MeshCreateRing(uint32_t primitiveType, int32_t segments, double outerRadius, double innerRadius,
                                  double y, double span);
Ref<TVXMesh> VXTVX_MeshCreateSphere(uint32_t primitiveType, int32_t segments, const char* sphereType, double radius,
                                    double span);
Ref<TVXMesh> VXTVX_MeshCreateCylinder(uint32_t primitiveType, int32_t rotationSegments, int32_t heightSegments,
                                      double radius, double height, double span);
Ref<TVXMesh> VXTVX_MeshCreateCone(uint32_t primitiveType, int32_t rotationSegments, int32_t heightSegments,
                                  double topRadius, double bottomRadius, double height);
Ref<TVXMesh> VXTVX_MeshCreateTube(uint32_t primitiveType, int32_t rotationSegments, int32_t heightSegments,
                                  double innerRadius, double outerRadius, double height, double span);
// The height includes both hemispherical caps.
Ref<TVXMesh> VXTVX_MeshCreateCapsule(uint32_t primitiveType, int32_t rotationSegments, int32_t heightSegments,
                                     int32_t capSegments, double radius, double height);
Ref<TVXMesh> VXTVX_MeshCreateTorus(uint32_t primitiveType, int32_t ringSegments, int32_t pipeSegments,
                                   double ringRadius, double pipeRadius, double span);
// Each face carries half of every chamfer around it: chamfer segments / 2 (at least 1) per half.
Ref<TVXMesh> VXTVX_MeshCreateChamferBox(uint32_t primitiveType, int32_t widthSegments, int32_t heightSegments,
                                        int32_t lengthSegments, int32_t chamferSegments, double width, double height,
                                        double length, double chamferRadius);
// Base at y = 0, apex at (0, height, 0); the segment counts are truncated.
Ref<TVXMesh> VXTVX_MeshCreatePyramid(uint32_t primitiveType, double width, double height, double length,
                                     double widthSegments, double heightSegments, double lengthSegments);

// The profiles (argument order of TVXProfileFunction).
void generateRingProfile(float* out, uint32_t semantic, int32_t uSection, int32_t vSection, float p0, float p1,
                         float p2, float p3, float p4, float u, float v);
void generateSphereProfile(float* out, uint32_t semantic, int32_t uSection, int32_t vSection, float p0, float p1,
                           float p2, float p3, float p4, float u, float v);
void generateCylinderProfile(float* out, uint32_t semantic, int32_t uSection, int32_t vSection, float p0, float p1,
                             float p2, float p3, float p4, float u, float v);
void generateConeProfile(float* out, uint32_t semantic, int32_t uSection, int32_t vSection, float p0, float p1,
                         float p2, float p3, float p4, float u, float v);
void generateTorusProfile(float* out, uint32_t semantic, int32_t uSection, int32_t vSection, float p0, float p1,
                          float p2, float p3, float p4, float u, float v);
void generateCapsuleProfile(float* out, uint32_t semantic, int32_t uSection, int32_t vSection, float p0, float p1,
                            float p2, float p3, float p4, float u, float v);
// p0..p2 width, height, length; p3 the side (0 to 3).
void generatePyramidProfile(float* out, uint32_t semantic, int32_t uSection, int32_t vSection, float p0, float p1,
                            float p2, float p3, float p4, float u, float v);
// p0..p2 width, height, length; p3 the chamfer radius; p4 the face (0 to 5).
void generateChamferQuadProfile(float* out, uint32_t semantic, int32_t uSection, int32_t vSection, float p0, float p1,
                                float p2, float p3, float p4, float u, float v);
// A rounded corner: p0..p2 its centre, p3 the radius, p4 the corner (4 to 7); the unit direction at
// (u, v) is the normal and centre + radius × direction the position.
void generateChamferCornerProfile(float* out, uint32_t semantic, int32_t uSection, int32_t vSection, float p0, float p1,
                                  float p2, float p3, float p4, float u, float v);
