#pragma once
// Hit testing: results, the intersection tests of rays, lines and segments with planes, triangles,
// spheres and boxes, and the test of a mesh's triangles against a world-space segment or ray.
// A mesh test reads the vertex positions in the mesh's own space: the segment is brought there
// through the inverse of the model transform and only the hits go back to world space.

#include <cstdint>

#include "engine/core/TVXGeometry.h"
#include "engine/core/TVXMesh.h"
#include "engine/core/TVXScene.h"
#include "engine/math/TVXGeometry.h"
#include "engine/math/TVXMatrix4x4.h"

struct TVXHitTestResultBody {
    RfTypeRef node;  // retained, or null for a test of a mesh alone
    int64_t geometryIndex;
    int64_t faceIndex;
    TVXVector3 localCoordinate;
    TVXVector3 localNormal;
    TVXVector3 worldCoordinate;
    TVXMatrix4x4 modelTransform;
    uint8_t smoothedValuesComputed;
    TVXVector3 smoothedLocalNormal;
    TVXVector3 smoothedLocalCoordinate;
};
using TVXHitTestResult = RfInstanceOf<TVXHitTestResultBody>;

extern const char* const kTVXHitTestClipToZRange;              // default true
extern const char* const kTVXHitTestBackFaceCulling;           // default true
extern const char* const kTVXHitTestIgnoreChildNodes;          // default false
extern const char* const kTVXHitTestRootNode;                  // a node
extern const char* const kTVXHitTestSortResults;               // default true
extern const char* const kTVXHitTestBoundingBoxOnly;           // default false
extern const char* const kTVXHitTestFirstFoundOnly;            // default false
extern const char* const kTVXHitTestMaterialOpacityThreshold;  // not read by the hit test

RfTypeID TVXHitTestResultGetTypeID();
Ref<TVXHitTestResult> TVXHitTestResultCreate();
RfTypeRef TVXHitTestResultGetNode(TVXHitTestResult* result);
void TVXHitTestResultSetNode(TVXHitTestResult* result, RfTypeRef node);
int64_t TVXHitTestResultGetGeometryIndex(TVXHitTestResult* result);
int64_t TVXHitTestResultGetFaceIndex(TVXHitTestResult* result);
TVXVector3* TVXHitTestResultGetLocalCoordinate(TVXHitTestResult* result);
TVXVector3* TVXHitTestResultGetWorldCoordinate(TVXHitTestResult* result);
TVXVector3* TVXHitTestResultGetLocalNormal(TVXHitTestResult* result);
TVXMatrix4x4* TVXHitTestResultGetModelTransform(TVXHitTestResult* result);
TVXVector3 TVXHitTestResultGetWorldNormal(TVXHitTestResult* result);
// The hit point and normal on the curved surface that the vertex normals of the hit triangle
// describe (TVXSurfacePositionWithBlinnApproximationOnMeshAtLocation), computed on first use and
// kept; zero when the result has no node or its node no geometry (logged).
TVXVector3* TVXHitTestResultGetSmoothedLocalNormal(TVXHitTestResult* result);
TVXVector3* TVXHitTestResultGetSmoothedLocalCoordinate(TVXHitTestResult* result);
TVXVector3 TVXHitTestResultGetSmoothedWorldNormal(TVXHitTestResult* result);
TVXVector3 TVXHitTestResultGetSmoothedWorldCoordinate(TVXHitTestResult* result);
void _TVXHitTestResultComputeSmoothedValues(TVXHitTestResult* result);
// The texture coordinate of input set `channel` at the hit point, interpolated over the hit
// triangle; (0, 0) when the node's mesh lacks the coordinates, the positions or the element.
TVXVector2 TVXHitTestResultGetTextureCoordinate(TVXHitTestResult* result, int64_t channel);
// The point over `location` (in face `face` of element `element` of the geometry's mesh) on the
// surface whose normals at the triangle's corners are its vertex normals (input set 0), and the
// interpolated normal there. A flat triangle with equal normals gives the location itself. False,
// with the location as position and the normal left alone, when the face or its barycentric
// coordinates cannot be had.
bool TVXSurfacePositionWithBlinnApproximationOnMeshAtLocation(TVXVector3* position, TVXGeometry* geometry,
                                                              int64_t element, int64_t face, const TVXVector3* location,
                                                              TVXVector3* normal);

// Whether a boolean option is on: its value is the true object; an absent key takes the default.
bool TVXHitTestOptionIsOn(RfDictionaryRef options, const char* key, bool defaultValue);

// The triangles of the mesh (triangle and strip elements; lines and points are never hit) met by
// the world segment A→B (or, with clip-to-z-range off, the ray from A through B), the mesh placed
// by the model transform. Back-face culling skips triangles facing away from the ray unless their
// element is double-sided. In the node test a geometry with materials decides instead: an
// element is double-sided when the common profile of its material's effect is. Results are sorted from near to far
// unless sorting is off; first-found ends the test at the first hit. Null for a mesh without positions or a transform
// that cannot be inverted (no hit can be placed), else an array (possibly empty) of results without node.
Ref<RfArray> TVXMeshCreateHitTestResultsWithSegment(TVXMesh* mesh, const TVXMatrix4x4* modelTransform,
                                                    const TVXSegment3* segment, RfDictionaryRef options);
// The mesh triangles of the node's subtree met by the world segment (or ray), each result with its
// node: hidden nodes are passed over (their children are tested), a node of opacity 0 hides its
// subtree, joints are never hit, a node whose own bounding box is missed is not tested, and a node
// whose world matrix cannot be inverted is passed over. With first-found, a node ends its test at
// its first hit and its children are not tested. The kTVXHitTestRootNode option names another
// subtree; kTVXHitTestIgnoreChildNodes tests the root alone; kTVXHitTestBoundingBoxOnly reports
// the nodes whose box is met, with their model transforms.
Ref<RfArray> TVXNodeCreateHitTestResultsWithSegment(TVXNode* node, const TVXSegment3* segment, RfDictionaryRef options);
// Null for a scene without root node.
Ref<RfArray> TVXSceneCreateHitTestResultsWithSegment(TVXScene* scene, const TVXSegment3* segment,
                                                     RfDictionaryRef options);
// Viewport points (x, y, depth; origin at the bottom-left corner) to world points through the point
// of view's camera, and back. False without a camera, for a viewport side of 0 (logged), and when
// the view-projection matrix has no inverse.
bool TVXUnProjectPoints(const TVXVector3* points, int64_t count, TVXNode* pointOfView, TVXVector3* out, TVXFloat width,
                        TVXFloat height);
bool TVXProjectPoints(const TVXVector3* points, int64_t count, TVXNode* pointOfView, TVXVector3* out, TVXFloat width,
                      TVXFloat height);
// The world points under (x, y) on the near and far planes; either output may be null.
bool _TVXHitTestComputeHitSegment(TVXNode* pointOfView, TVXVector3* nearPoint, TVXVector3* farPoint, TVXFloat width,
                                  TVXFloat height, TVXFloat x, TVXFloat y);
// Null when the point of view has no camera or the point cannot be unprojected.
Ref<RfArray> TVXSceneCreateHitTestResultsAtPoint(TVXScene* scene, TVXNode* pointOfView, RfDictionaryRef options,
                                                 TVXFloat x, TVXFloat y, TVXFloat width, TVXFloat height);
// Sorts results in place, ascending by the squared distance from `origin` to their world
// coordinates (each rounded to a 32-bit float).
void TVXHitTestSortResults(RfArray* results, const TVXVector3* origin);

bool TVXIntersectionRay3Plane(const TVXRay3* ray, const TVXPlane* plane, TVXVector3* point);
bool TVXIntersectionLinePlane(const TVXRay3* ray, const TVXPlane* plane, TVXVector3* point);
bool TVXIntersectionSegment3Plane(const TVXSegment3* segment, const TVXPlane* plane, TVXVector3* point);
bool TVXIntersectionRay3Triangle3(const TVXRay3* ray, const TVXTriangle3* triangle, TVXVector3* point);
bool TVXIntersectionLineTriangle3(const TVXRay3* ray, const TVXTriangle3* triangle, TVXVector3* point);
bool TVXIntersectionSegment3Triangle3(const TVXSegment3* segment, const TVXTriangle3* triangle, TVXVector3* point);
// The points of the ray's line on the sphere (the direction of unit length), nearer first: 0, 1
// or 2.
int TVXIntersectionRay3Sphere(const TVXRay3* ray, const TVXSphere* sphere, TVXVector3* first, TVXVector3* second);
int TVXIntersectionSegment3Sphere(const TVXSegment3* segment, const TVXSphere* sphere, TVXVector3* first,
                                  TVXVector3* second);
bool TVXIntersectsRay3BoundingBox(const TVXRay3* ray, const TVXVector3* minimum, const TVXVector3* maximum);
bool TVXIntersectsSegment3BoundingBox(const TVXSegment3* segment, const TVXVector3* minimum, const TVXVector3* maximum);
bool TVXBoundingBoxContainsPoint(const TVXVector3* minimum, const TVXVector3* maximum, const TVXVector3* point);
bool TVXBoundingBoxContainsSegment3(const TVXVector3* minimum, const TVXVector3* maximum, const TVXSegment3* segment);
