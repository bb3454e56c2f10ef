/*
 * Finds where a ray or segment meets geometry and reports each hit as a TVXHitTestResult. A
 * viewport point is unprojected through a camera node into a near-to-far segment, the node tree is
 * walked with it, and a node whose bounding box is met has its triangles tested in the mesh's own
 * space. Hits land in one shared array, which is sorted by distance from the segment's start
 * unless the options say otherwise. A result keeps the node, element index, face index and model
 * transform, and its getters go back to the node's geometry later to derive texture coordinates
 * and smoothed values. The plane, triangle, sphere and box intersections underneath can also be
 * called by themselves.
 */
#include "engine/utilities/TVXHitTest.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/core/TVXCamera.h"
#include "engine/core/TVXEffect.h"
#include "engine/core/TVXGeometry.h"
#include "engine/core/TVXMeshElement.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/utilities/TVXSkinner.h"
#include "platform/Rf/RfMutableData.h"

// Keys looked up by string in the options dictionary. When a key is absent, clipping, back-face
// culling and sorting are on, while ignoring children, box-only and first-found are off. The root
// node key takes a node as its value, not a boolean.
const char* const kTVXHitTestClipToZRange = "kHitTestClipToZRange";
const char* const kTVXHitTestBackFaceCulling = "kHitTestBackFaceCulling";
const char* const kTVXHitTestIgnoreChildNodes = "kHitTestIgnoreChildNodes";
const char* const kTVXHitTestRootNode = "kHitTestRootNode";
const char* const kTVXHitTestSortResults = "kHitTestSortResults";
const char* const kTVXHitTestBoundingBoxOnly = "kHitTestBoundingBoxOnly";
const char* const kTVXHitTestFirstFoundOnly = "kHitTestFirstFoundOnly";
const char* const kTVXHitTestMaterialOpacityThreshold = "kHitTestMaterialOpacityThreshold";

namespace {

using Result = TVXHitTestResult;

// The result owns one reference to its node, taken in TVXHitTestResultSetNode, and gives it back
// here.
void resultFinalize(RfTypeRef object) {
    auto* r = TVXSelf<Result>(object);
    TVXRelease(r->node);
    r->node = nullptr;
}
Ref<RfString> resultDescription(RfTypeRef, RfDictionaryRef) { return RfStringCreateWithText("<TVXHitTestResult>"); }
Ref<RfString> resultDebugDescription(RfTypeRef object) { return resultDescription(object, nullptr); }

const TVXTypeRecord kResultClass = {0,       "TVXHitTestResult", nullptr,
                                    nullptr, resultFinalize,     nullptr,
                                    nullptr, resultDescription,  resultDebugDescription};

TVXVector3 sub(const TVXVector3& a, const TVXVector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
TVXFloat dot(const TVXVector3& a, const TVXVector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The point of the line origin + t·direction on the plane, and t; false when parallel.
bool linePlane(const TVXRay3* ray, const TVXPlane* plane, TVXFloat* t) {
    const TVXVector3 n = {plane->a, plane->b, plane->c};
    // Puts the line into the plane equation and solves for t, in units of the direction's length.
    // With plane (0, 0, 1, -2), origin z 5 and direction (0, 0, -1), the denominator is -1 and the
    // numerator -(5 - 2) = -3, so t is 3 and the point has z 2.
    const TVXFloat denominator = dot(n, ray->direction);
    if (denominator == 0) return false;
    *t = -(dot(n, ray->origin) + plane->d) / denominator;
    return true;
}

void pointAt(const TVXRay3* ray, TVXFloat t, TVXVector3* out) {
    *out = {ray->origin.x + t * ray->direction.x, ray->origin.y + t * ray->direction.y,
            ray->origin.z + t * ray->direction.z};
}

// Shared body of the three triangle tests. The callable decides what counts as reaching the plane
// (ray, whole line or segment), and the point it finds must then lie in the triangle. The caller's
// point is written on success only, and a triangle that gives no plane is a miss.
template <class Test>
bool againstTriangle(const TVXTriangle3* triangle, TVXVector3* point, Test meetsPlane) {
    TVXPlane plane;
    if (!TVXPlaneMakeWithTriangle(&plane, triangle)) return false;
    TVXVector3 p;
    if (!meetsPlane(&plane, &p) || !TVXTriangle3ContainsPoint(triangle, &p)) return false;
    if (point) *point = p;
    return true;
}

// Bits of the corner number pick the high side: 4 for x, 2 for y, 1 for z. Corner 6 is therefore
// (hi.x, hi.y, lo.z). The face table relies on this numbering.
TVXVector3 corner(const TVXVector3* lo, const TVXVector3* hi, int i) {
    return {(i & 4) ? hi->x : lo->x, (i & 2) ? hi->y : lo->y, (i & 1) ? hi->z : lo->z};
}

// The six faces: a plane through three corners and two triangles each.
constexpr int kFaces[6][4] = {{0, 2, 3, 1}, {0, 4, 6, 2}, {2, 6, 7, 3}, {4, 5, 7, 6}, {5, 1, 3, 7}, {0, 1, 5, 4}};

// Tells only whether some face is met, not where. A ray that starts inside the box still meets the
// face it leaves through, but a segment lying wholly inside meets none, so callers with a segment
// must test containment as well.
template <class MeetsPlane>
bool boxTest(const TVXVector3* lo, const TVXVector3* hi, MeetsPlane meetsPlane) {
    for (const auto& f : kFaces) {
        const TVXVector3 c0 = corner(lo, hi, f[0]), c1 = corner(lo, hi, f[1]), c2 = corner(lo, hi, f[2]),
                         c3 = corner(lo, hi, f[3]);
        TVXPlane plane;
        // A box with no thickness along an axis has faces that shrink to a line and give no plane.
        // They are skipped; a box flat in z is still tested through its two z faces.
        if (!TVXPlaneMakeWithPoints(&plane, &c0, &c1, &c2)) continue;
        TVXVector3 p;
        if (!meetsPlane(&plane, &p)) continue;
        // The corners run around the face, so these two triangles share the diagonal from c0 to c2
        // and together cover the whole rectangle.
        const TVXTriangle3 a = {c0, c1, c2}, b = {c0, c2, c3};
        if (TVXTriangle3ContainsPoint(&a, &p) || TVXTriangle3ContainsPoint(&b, &p)) return true;
    }
    return false;
}

bool isTrue(RfTypeRef value) { return value && TVXEqual(value, kRfBooleanTrue); }

}  // namespace

RfTypeID TVXHitTestResultGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kResultClass);
}

Ref<TVXHitTestResult> TVXHitTestResultCreate() {
    return TVXTypeCreateInstance<TVXHitTestResultBody>(TVXHitTestResultGetTypeID());
}

RfTypeRef TVXHitTestResultGetNode(TVXHitTestResult* r) { return TVX_CHECK_ARGUMENT(r) ? r->node : nullptr; }
void TVXHitTestResultSetNode(TVXHitTestResult* r, RfTypeRef node) {
    if (!TVX_CHECK_ARGUMENT(r) || r->node == node) return;
    // The new node is retained before the old one is released, so an object kept alive only
    // through the old node cannot disappear in between. A null node clears the field.
    TVXRetain(node);
    TVXRelease(r->node);
    r->node = node;
}
int64_t TVXHitTestResultGetGeometryIndex(TVXHitTestResult* r) { return TVX_CHECK_ARGUMENT(r) ? r->geometryIndex : 0; }
int64_t TVXHitTestResultGetFaceIndex(TVXHitTestResult* r) { return TVX_CHECK_ARGUMENT(r) ? r->faceIndex : 0; }
// The pointer getters hand out the address of a field inside the result, not a copy: it is good
// only as long as the result lives, and writing through it changes the result.
TVXVector3* TVXHitTestResultGetLocalCoordinate(TVXHitTestResult* r) {
    return TVX_CHECK_ARGUMENT(r) ? &r->localCoordinate : nullptr;
}
TVXVector3* TVXHitTestResultGetWorldCoordinate(TVXHitTestResult* r) {
    return TVX_CHECK_ARGUMENT(r) ? &r->worldCoordinate : nullptr;
}
TVXVector3* TVXHitTestResultGetLocalNormal(TVXHitTestResult* r) {
    return TVX_CHECK_ARGUMENT(r) ? &r->localNormal : nullptr;
}
TVXMatrix4x4* TVXHitTestResultGetModelTransform(TVXHitTestResult* r) {
    return TVX_CHECK_ARGUMENT(r) ? &r->modelTransform : nullptr;
}
TVXVector3 TVXHitTestResultGetWorldNormal(TVXHitTestResult* r) {
    TVXVector3 n{};
    if (!TVX_CHECK_ARGUMENT(r)) return n;
    // The stored normal is in the mesh's space. It is turned by the model transform captured at
    // the time of the hit, so moving the node afterwards does not change the answer.
    TVXVector3Rotate(&r->localNormal, &r->modelTransform, &n);
    TVXVector3Normalize(&n);
    return n;
}

namespace {

// The vertex indices of primitive `face` of the mesh's element, as the hit test walked them.
bool faceIndexes(TVXMesh* mesh, int64_t element, int64_t face, uint32_t index[3]) {
    // An element index outside the mesh, a negative face or an element that is neither triangles
    // nor a strip gives false, so a result whose mesh has since changed is refused here when its
    // indices no longer fit.
    TVXMeshElement* e = mesh && element >= 0 && element < TVXMeshGetElementsCount(mesh)
                            ? VXTVX_MeshGetElementAtIndex(mesh, element)
                            : nullptr;
    if (!e || face < 0) return false;
    const uint32_t type = TVXMeshElementGetType(e);
    if (type != kTVXMeshElementTypeTriangles && type != kTVXMeshElementTypeTriangleStrip) return false;
    if (type == kTVXMeshElementTypeTriangles) {
        // In a plain triangle list a face can be addressed directly, so no walk is needed.
        if (uint64_t(face) >= TVXMeshElementGetCount(e)) return false;
        for (int k = 0; k < 3; ++k) index[k] = VXTVX_MeshElementGetIndex(e, face, k);
        return true;
    }
    // Faces of a strip are numbered in the order the enumerator yields them. meshHits counts with
    // the same enumerator, and the two must stay in step or a stored face index would name another
    // triangle.
    TVXPrimitiveIndexesEnumerator* walk = TVXPrimitiveIndexesCreateEnumeratorForMeshElement(e);
    bool found = false;
    for (int64_t f = 0; walk && TVXPrimitiveIndexesEnumeratorNextPrimitiveIndexes(walk, index); ++f)
        if (f == face) {
            found = true;
            break;
        }
    TVXPrimitiveIndexesDeleteEnumerator(walk);
    return found;
}

// The three values of a source at the face's indices.
template <class Value, class Get>
bool faceValues(TVXMeshSource* source, const uint32_t index[3], Value out[3], Get get) {
    // Stops at the first value that cannot be read, which may leave `out` partly filled; callers
    // must not use it after false.
    for (int k = 0; k < 3; ++k)
        if (!source || !get(source, &out[k], int64_t(index[k]))) return false;
    return true;
}

// The mesh is fetched from the node at the time of the call, since the result stores only indices
// into it. If the node has been given another geometry since the hit, those indices are applied to
// the new one.
TVXMesh* resultMesh(TVXHitTestResult* r) {
    auto* node = TVXObjectCast<TVXNode>(r->node);
    auto* geometry = node ? TVXObjectCast<TVXGeometry>(TVXNodeGetAttribute(node, kTVXGeometryKey)) : nullptr;
    return geometry ? VXTVX_GeometryGetMesh(geometry) : nullptr;
}

// The angle between unit vectors (or zero ones); rounding can take their dot product past ±1.
TVXFloat angle(const TVXVector3& a, const TVXVector3& b) { return std::acos(std::clamp(dot(a, b), -1.0, 1.0)); }

}  // namespace

TVXVector3* TVXHitTestResultGetSmoothedLocalNormal(TVXHitTestResult* r) {
    if (!TVX_CHECK_ARGUMENT(r)) return nullptr;
    // Smoothed values are computed on first request and kept. Position and normal come from the
    // same pass, so asking for one also fills the other.
    if (!r->smoothedValuesComputed) _TVXHitTestResultComputeSmoothedValues(r);
    return &r->smoothedLocalNormal;
}

TVXVector3* TVXHitTestResultGetSmoothedLocalCoordinate(TVXHitTestResult* r) {
    if (!TVX_CHECK_ARGUMENT(r)) return nullptr;
    if (!r->smoothedValuesComputed) _TVXHitTestResultComputeSmoothedValues(r);
    return &r->smoothedLocalCoordinate;
}

TVXVector3 TVXHitTestResultGetSmoothedWorldNormal(TVXHitTestResult* r) {
    TVXVector3 n{};
    if (!TVX_CHECK_ARGUMENT(r)) return n;
    TVXVector3Rotate(TVXHitTestResultGetSmoothedLocalNormal(r), &r->modelTransform, &n);
    TVXVector3Normalize(&n);
    return n;
}

TVXVector3 TVXHitTestResultGetSmoothedWorldCoordinate(TVXHitTestResult* r) {
    TVXVector3 p{};
    if (!TVX_CHECK_ARGUMENT(r)) return p;
    // A position needs the full matrix with its translation, whereas the normal above is only
    // rotated.
    TVXVector3MultMatrix4x4(TVXHitTestResultGetSmoothedLocalCoordinate(r), &r->modelTransform, &p);
    return p;
}

void _TVXHitTestResultComputeSmoothedValues(TVXHitTestResult* r) {
    if (!TVX_CHECK_ARGUMENT(r)) return;
    // Set first: a failed computation is not tried again.
    r->smoothedValuesComputed = 1;
    auto* node = TVXObjectCast<TVXNode>(r->node);
    if (!node) {
        TVX_LOG_ERROR("_TVXHitTestResultComputeSmoothedValues no node");
        return;
    }
    auto* geometry = TVXObjectCast<TVXGeometry>(TVXNodeGetAttribute(node, kTVXGeometryKey));
    if (!geometry) {
        TVX_LOG_ERROR("_TVXHitTestResultComputeSmoothedValues no geometry");
        return;
    }
    // The answer is not needed: on failure the function has already set the smoothed position to
    // the plain hit position, as long as the geometry exists.
    TVXSurfacePositionWithBlinnApproximationOnMeshAtLocation(&r->smoothedLocalCoordinate, geometry, r->geometryIndex,
                                                             r->faceIndex, &r->localCoordinate,
                                                             &r->smoothedLocalNormal);
}

TVXVector2 TVXHitTestResultGetTextureCoordinate(TVXHitTestResult* r, int64_t channel) {
    if (!TVX_CHECK_ARGUMENT(r) || channel < 0) return {0, 0};
    TVXMesh* mesh = resultMesh(r);
    if (!mesh) return {0, 0};
    // The channel counts the texture coordinate sources of the mesh, starting at 0. A channel the
    // mesh does not have gives null and so (0, 0), which a caller cannot tell from a real
    // coordinate of (0, 0).
    TVXMeshSource* uvs = TVXMeshGetSourceWithSemanticAtIndex(mesh, kTVXMeshSourceSemanticTexcoord, channel);
    TVXMeshSource* positions = TVXMeshGetSourceWithSemanticAtIndex(mesh, kTVXMeshSourceSemanticVertex, 0);
    uint32_t index[3];
    TVXVector3 p[3];
    TVXVector2 uv[3];
    if (!uvs || !positions || !faceIndexes(mesh, r->geometryIndex, r->faceIndex, index) ||
        !faceValues(positions, index, p, TVXMeshSourceGetValueAtIndexAsVector3) ||
        !faceValues(uvs, index, uv, TVXMeshSourceGetValueAtIndexAsVector2))
        return {0, 0};
    const TVXTriangle3 triangle = {p[0], p[1], p[2]};
    TVXVector3 lambda;
    // A flat triangle gives (0, 0, 0), and so (0, 0).
    TVXTriangle3BarycentricCoordinates(&triangle, &r->localCoordinate, &lambda);
    // Weights the corner coordinates by the hit's barycentric position. With weights (0.5, 0.25,
    // 0.25) and corners (0, 0), (1, 0), (0, 1) the result is (0.25, 0.25).
    return {lambda.x * uv[0].x + lambda.y * uv[1].x + lambda.z * uv[2].x,
            lambda.x * uv[0].y + lambda.y * uv[1].y + lambda.z * uv[2].y};
}

// Lifts a point of a flat triangle towards the curved surface its vertex normals suggest. The
// normal is the barycentric blend of the corner normals, and the point moves along it by a
// weighted sum of one offset per corner. When the surface cannot be computed it returns false with
// the position left at the given location.
bool TVXSurfacePositionWithBlinnApproximationOnMeshAtLocation(TVXVector3* position, TVXGeometry* geometry,
                                                              int64_t element, int64_t face, const TVXVector3* location,
                                                              TVXVector3* normal) {
    if (!TVX_CHECK_ARGUMENT(position) || !TVX_CHECK_ARGUMENT(geometry) || !TVX_CHECK_ARGUMENT(location)) return false;
    // Copied before the position is written, so the caller may pass the same vector for both;
    // `location` is not read again.
    const TVXVector3 L = *location;
    *position = L;
    TVXMesh* mesh = VXTVX_GeometryGetMesh(geometry);
    TVXMeshSource* positions =
        mesh ? TVXMeshGetSourceWithSemanticAtIndex(mesh, kTVXMeshSourceSemanticVertex, 0) : nullptr;
    uint32_t index[3];
    TVXVector3 p[3];
    if (!positions || !faceIndexes(mesh, element, face, index) ||
        !faceValues(positions, index, p, TVXMeshSourceGetValueAtIndexAsVector3))
        return false;
    TVXVector3 n[3] = {};
    // If one corner's normal cannot be read, the normals of the others are dropped too, so a blend
    // never mixes real normals with missing ones.
    if (!faceValues(TVXMeshGetSourceWithSemanticAtIndex(mesh, kTVXMeshSourceSemanticNormal, 0), index, n,
                    TVXMeshSourceGetValueAtIndexAsVector3))
        for (TVXVector3& each : n) each = {0, 0, 0};
    const TVXTriangle3 triangle = {p[0], p[1], p[2]};
    TVXVector3 lambdas;
    if (!TVXTriangle3BarycentricCoordinates(&triangle, &L, &lambdas)) {
        TVX_LOG_ERROR("TVXTriangle3BarycentricCoordinates fail");
        return false;
    }
    const TVXFloat lambda[3] = {lambdas.x, lambdas.y, lambdas.z};
    TVXVector3 m[3], N = {0, 0, 0};
    // The weighted normals are kept in m for the next loop, where normalizing them gives back the
    // corner directions. A corner with weight 0 becomes a zero vector there, and its offset is
    // multiplied by that same 0.
    for (int i = 0; i < 3; ++i) {
        m[i] = {lambda[i] * n[i].x, lambda[i] * n[i].y, lambda[i] * n[i].z};
        N = {N.x + m[i].x, N.y + m[i].y, N.z + m[i].z};
    }
    TVXVector3Normalize(&N);
    if (normal) *normal = N;
    TVXFloat offset = 0;
    // Here e points from the location to a corner at distance d, a is its angle to the blended
    // normal N, and b the angle between N and the corner's normal. On a flat face whose normals
    // agree, a is 90 degrees and b is 0, so cos(90) * d / cos(0) is 0 and the point stays. The
    // more the corner normals spread, the further it moves.
    for (int i = 0; i < 3; ++i) {
        TVXVector3 e = sub(p[i], L);
        const TVXFloat d = TVXVector3Length(&e);
        TVXVector3Normalize(&e);
        TVXVector3Normalize(&m[i]);
        const TVXFloat a = angle(e, N), b = angle(N, m[i]);
        const TVXFloat half = std::cos(b / 2);
        if (half == 0) {
            TVX_LOG_ERROR("TVXSurfacePositionWithBlinnApproximationOnMeshAtLocation inconsistency");
            *position = L;
            return false;
        }
        offset += std::cos(a - b / 2) * d / half * lambda[i];
    }
    *position = {L.x + offset * N.x, L.y + offset * N.y, L.z + offset * N.z};
    return true;
}

// The default applies when there is no dictionary or no such key. A value that is present but not
// equal to kRfBooleanTrue turns the option off, even one that is on by default.
bool TVXHitTestOptionIsOn(RfDictionaryRef options, const char* key, bool defaultValue) {
    if (!options) return defaultValue;
    RfTypeRef value = static_cast<RfTypeRef>(RfDictionaryGetValueForStringKey(options, key));
    return value ? isTrue(value) : defaultValue;
}

// A ray only reaches forward, so a plane behind the origin (t below 0) is a miss, while an origin
// on the plane hits with t 0. The line version below takes both directions. A ray parallel to the
// plane misses even if it lies in it.
bool TVXIntersectionRay3Plane(const TVXRay3* ray, const TVXPlane* plane, TVXVector3* point) {
    if (!TVX_CHECK_ARGUMENT(ray) || !TVX_CHECK_ARGUMENT(plane)) return false;
    TVXFloat t;
    if (!linePlane(ray, plane, &t) || t < 0) return false;
    if (point) pointAt(ray, t, point);
    return true;
}

bool TVXIntersectionLinePlane(const TVXRay3* ray, const TVXPlane* plane, TVXVector3* point) {
    if (!TVX_CHECK_ARGUMENT(ray) || !TVX_CHECK_ARGUMENT(plane)) return false;
    TVXFloat t;
    if (!linePlane(ray, plane, &t)) return false;
    if (point) pointAt(ray, t, point);
    return true;
}

bool TVXIntersectionSegment3Plane(const TVXSegment3* segment, const TVXPlane* plane, TVXVector3* point) {
    if (!TVX_CHECK_ARGUMENT(segment) || !TVX_CHECK_ARGUMENT(plane)) return false;
    TVXRay3 ray;
    TVXRay3MakeWithSegment(&ray, segment);
    TVXVector3 p;
    if (!TVXIntersectionLinePlane(&ray, plane, &p)) return false;
    // For a point on the segment's line, the vectors from the two ends point opposite ways exactly
    // when it lies between them. With ends at 0 and 10, point 4 gives 4 * -6 = -24 and is kept,
    // while 12 gives 12 * 2 = 24 and is refused. An end point gives 0 and counts as a hit.
    if (dot(sub(p, segment->a), sub(p, segment->b)) > 0) return false;
    if (point) *point = p;
    return true;
}

bool TVXIntersectionRay3Triangle3(const TVXRay3* ray, const TVXTriangle3* triangle, TVXVector3* point) {
    if (!TVX_CHECK_ARGUMENT(ray) || !TVX_CHECK_ARGUMENT(triangle)) return false;
    return againstTriangle(
        triangle, point, [&](const TVXPlane* plane, TVXVector3* p) { return TVXIntersectionRay3Plane(ray, plane, p); });
}

bool TVXIntersectionLineTriangle3(const TVXRay3* ray, const TVXTriangle3* triangle, TVXVector3* point) {
    if (!TVX_CHECK_ARGUMENT(ray) || !TVX_CHECK_ARGUMENT(triangle)) return false;
    return againstTriangle(
        triangle, point, [&](const TVXPlane* plane, TVXVector3* p) { return TVXIntersectionLinePlane(ray, plane, p); });
}

bool TVXIntersectionSegment3Triangle3(const TVXSegment3* segment, const TVXTriangle3* triangle, TVXVector3* point) {
    if (!TVX_CHECK_ARGUMENT(segment) || !TVX_CHECK_ARGUMENT(triangle)) return false;
    return againstTriangle(triangle, point, [&](const TVXPlane* plane, TVXVector3* p) {
        return TVXIntersectionSegment3Plane(segment, plane, p);
    });
}

// Solves the quadratic with its leading factor taken as 1, so the direction must have unit length.
// Origin (0, 0, -5), direction (0, 0, 1) and a unit sphere at zero give b = -10, c = 24 and
// discriminant 4, hence t 4 and 6. The value of t is not limited, so points behind the origin
// count too.
int TVXIntersectionRay3Sphere(const TVXRay3* ray, const TVXSphere* sphere, TVXVector3* first, TVXVector3* second) {
    if (!TVX_CHECK_ARGUMENT(ray) || !TVX_CHECK_ARGUMENT(sphere)) return 0;
    const TVXVector3 oc = sub(ray->origin, sphere->center);
    const TVXFloat b = 2 * dot(ray->direction, oc);
    const TVXFloat c = dot(oc, oc) - sphere->radius * sphere->radius;
    const TVXFloat discriminant = b * b - 4 * c;
    if (discriminant < 0) return 0;
    const TVXFloat root = std::sqrt(discriminant);
    const TVXFloat t0 = (-b - root) / 2, t1 = (-b + root) / 2;
    if (first) pointAt(ray, t0, first);
    // A tangent line touches at one point only, so `second` is left unwritten and must not be read
    // when 1 is returned.
    if (discriminant == 0) return 1;
    if (second) pointAt(ray, t1, second);
    return 2;
}

int TVXIntersectionSegment3Sphere(const TVXSegment3* segment, const TVXSphere* sphere, TVXVector3* first,
                                  TVXVector3* second) {
    if (!TVX_CHECK_ARGUMENT(segment) || !TVX_CHECK_ARGUMENT(sphere)) return 0;
    TVXRay3 ray;
    TVXRay3MakeWithSegment(&ray, segment);
    TVXVector3 p0, p1;
    const int found = TVXIntersectionRay3Sphere(&ray, sphere, &p0, &p1);
    int count = 0;
    // The sphere test covers the whole line, so its points are narrowed to the segment here. Each
    // point keeps its slot: a segment starting inside the sphere and ending outside writes only
    // `second` and returns 1.
    if (found >= 1 && TVXSegment3ContainsPoint(segment, &p0)) {
        if (first) *first = p0;
        ++count;
    }
    if (found == 2 && TVXSegment3ContainsPoint(segment, &p1)) {
        if (second) *second = p1;
        ++count;
    }
    return count;
}

bool TVXIntersectsRay3BoundingBox(const TVXRay3* ray, const TVXVector3* lo, const TVXVector3* hi) {
    if (!TVX_CHECK_ARGUMENT(ray) || !TVX_CHECK_ARGUMENT(lo) || !TVX_CHECK_ARGUMENT(hi)) return false;
    return boxTest(lo, hi,
                   [&](const TVXPlane* plane, TVXVector3* p) { return TVXIntersectionRay3Plane(ray, plane, p); });
}

bool TVXIntersectsSegment3BoundingBox(const TVXSegment3* segment, const TVXVector3* lo, const TVXVector3* hi) {
    if (!TVX_CHECK_ARGUMENT(segment) || !TVX_CHECK_ARGUMENT(lo) || !TVX_CHECK_ARGUMENT(hi)) return false;
    return boxTest(
        lo, hi, [&](const TVXPlane* plane, TVXVector3* p) { return TVXIntersectionSegment3Plane(segment, plane, p); });
}

bool TVXBoundingBoxContainsPoint(const TVXVector3* lo, const TVXVector3* hi, const TVXVector3* p) {
    if (!TVX_CHECK_ARGUMENT(lo) || !TVX_CHECK_ARGUMENT(hi) || !TVX_CHECK_ARGUMENT(p)) return false;
    // The faces belong to the box, so a point on one is inside. This also lets a box without
    // thickness contain points.
    return lo->x <= p->x && p->x <= hi->x && lo->y <= p->y && p->y <= hi->y && lo->z <= p->z && p->z <= hi->z;
}

bool TVXBoundingBoxContainsSegment3(const TVXVector3* lo, const TVXVector3* hi, const TVXSegment3* segment) {
    if (!TVX_CHECK_ARGUMENT(segment)) return false;
    // A box is convex, so when both ends are inside, everything between them is too.
    return TVXBoundingBoxContainsPoint(lo, hi, &segment->a) && TVXBoundingBoxContainsPoint(lo, hi, &segment->b);
}

void TVXHitTestSortResults(RfArray* results, const TVXVector3* origin) {
    if (!TVX_CHECK_ARGUMENT(results) || !TVX_CHECK_ARGUMENT(origin)) return;
    const RfIndex n = RfArrayGetCount(results);
    // The references held here keep the results alive while the array is emptied and filled again.
    // Entries that are not hit results are dropped on the way.
    std::vector<std::pair<float, Ref<TVXHitTestResult>>> keyed;
    keyed.reserve(size_t(n));
    for (RfIndex i = 0; i < n; ++i) {
        auto* r = TVXObjectCast<TVXHitTestResult>(RfArrayGetObjectAtIndex(results, i));
        if (!r) continue;
        const TVXVector3 d = sub(r->worldCoordinate, *origin);
        // Squared distance orders the same way as distance and saves the root.
        keyed.emplace_back(float(dot(d, d)), Ref<TVXHitTestResult>(r));
    }
    // Stable, so hits at equal distance stay in the order they were found.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    RfArrayRemoveAllValues(results);
    for (auto& k : keyed) RfArrayAppendValue(results, k.second.get());
}

namespace {

// The hits of one mesh, appended to `results` unsorted; false without positions or inverse.
bool meshHits(TVXMesh* mesh, TVXGeometry* geometry, const TVXMatrix4x4* model, const TVXSegment3* segment,
              RfDictionaryRef options, RfTypeRef node, RfArray* results);

}  // namespace

Ref<RfArray> TVXMeshCreateHitTestResultsWithSegment(TVXMesh* mesh, const TVXMatrix4x4* model,
                                                    const TVXSegment3* segment, RfDictionaryRef options) {
    if (!TVX_CHECK_ARGUMENT(mesh) || !TVX_CHECK_ARGUMENT(model) || !TVX_CHECK_ARGUMENT(segment)) return nullptr;
    Ref<RfArray> results = RfArrayCreateMutable(nullptr, 0, &kRfTypeArrayCallBacks);
    // Without a geometry there are no materials to ask, so culling goes by the element's own
    // double-sided flag, and the results carry no node. Null means the mesh has no positions or
    // the matrix no inverse; a plain miss gives an empty array.
    if (!meshHits(mesh, nullptr, model, segment, options, nullptr, results.get())) return nullptr;
    if (TVXHitTestOptionIsOn(options, kTVXHitTestSortResults, true) && RfArrayGetCount(results.get()) > 1)
        TVXHitTestSortResults(results.get(), &segment->a);
    return results;
}

namespace {

// Whether the material's effect shades both faces; false without effect.
bool materialIsDoubleSided(TVXMaterial* material) {
    TVXEffect* effect = material ? TVXMaterialGetEffect(material) : nullptr;
    TVXEffectCommonProfile* profile = effect ? TVXEffectGetCommonProfile(effect) : nullptr;
    return profile && TVXEffectCommonProfileIsDoubleSided(profile);
}

bool meshHits(TVXMesh* mesh, TVXGeometry* geometry, const TVXMatrix4x4* model, const TVXSegment3* segment,
              RfDictionaryRef options, RfTypeRef node, RfArray* results) {
    TVXMeshSource* positions = TVXMeshGetSourceWithSemanticAtIndex(mesh, kTVXMeshSourceSemanticVertex, 0);
    if (!positions) return false;
    TVXMatrix4x4 inverse;
    // Without an inverse the segment has no place in the mesh's space.
    if (!TVXMatrix4x4Invert(model, &inverse)) return false;
    const bool clip = TVXHitTestOptionIsOn(options, kTVXHitTestClipToZRange, true);
    const bool culling = TVXHitTestOptionIsOn(options, kTVXHitTestBackFaceCulling, true);
    const bool firstOnly = TVXHitTestOptionIsOn(options, kTVXHitTestFirstFoundOnly, false);
    TVXRay3 worldRay;
    TVXRay3MakeWithSegment(&worldRay, segment);
    TVXSegment3 localSegment;
    TVXSegment3MultMatrix4x4(segment, &inverse, &localSegment);
    TVXRay3 localRay;
    TVXRay3MultMatrix4x4(&worldRay, &inverse, &localRay);
    // The choice fixes the scale of t. With clipping the direction is the whole segment,
    // unnormalized, so t runs from 0 at its start to 1 at its end and a larger t is past the end.
    // Without clipping the ray has no upper limit. Origin and direction must come from the same
    // source for this to hold.
    const TVXVector3 origin = clip ? localSegment.a : localRay.origin;
    const TVXVector3 direction = clip ? sub(localSegment.b, localSegment.a) : localRay.direction;
    // A local normal n faces away when (n through the model's 3x3 part) · world direction ≥ 0; that
    // is n · (the 3x3 part times the direction as a column), so one dot product a triangle decides.
    const TVXFloat* m = model->m;
    const TVXVector3& d = worldRay.direction;
    const TVXVector3 facing = {m[0] * d.x + m[1] * d.y + m[2] * d.z, m[4] * d.x + m[5] * d.y + m[6] * d.z,
                               m[8] * d.x + m[9] * d.y + m[10] * d.z};

    // The positions are read once, as stored.
    const int64_t vertexCount = std::max<int64_t>(VXTVX_MeshSourceGetCount(positions), 0);
    std::vector<TVXVector3> p(static_cast<size_t>(vertexCount));
    TVXSourceAccessor* a = TVXMeshSourceGetAccessor(positions);
    RfTypeRef data = a ? TVXSourceAccessorGetData(a) : nullptr;
    // The direct path needs at least three floats per value and the last value to lie inside the
    // data, which bounds the earlier ones as well. Other layouts go through the slower per-value
    // getter below.
    if (a && a->componentType == kTVXBaseTypeFloat && a->componentsPerValue >= 3 && vertexCount > 0 && data &&
        TVXSourceAccessorValueIsInData(a, data, vertexCount - 1)) {
        // Packed or strided floats, checked once against their data.
        const uint8_t* bytes = RfDataGetBytePtr(data) + a->offset;
        for (int64_t i = 0; i < vertexCount; ++i) {
            float v[3];
            // Copied bytewise because offset and stride need not place the floats on an aligned
            // address.
            std::memcpy(v, bytes + uint64_t(i) * a->stride, sizeof v);
            p[size_t(i)] = {v[0], v[1], v[2]};
        }
    } else {
        // A position that cannot be read becomes the origin rather than being left out, so the
        // vertex indices of the elements still match this array.
        for (int64_t i = 0; i < vertexCount; ++i)
            if (!TVXMeshSourceGetValueAtIndexAsVector3(positions, &p[size_t(i)], i)) p[size_t(i)] = {0, 0, 0};
    }

    // The triangle test takes in its edges, so a ray through an edge or a corner shared by several
    // triangles meets each of them at one point: the mesh reports that point once, for the first
    // triangle met.
    std::vector<TVXFloat> distances;
    // The tolerance is 1e-9 up to a distance of 1 and grows with it beyond: at 1000 it is 1e-6.
    // The list spans the elements of the mesh, so coincident triangles in two elements also give
    // one hit. Culled triangles never reach this check and cannot hide a visible one.
    auto alreadyHit = [&](TVXFloat t) {
        for (TVXFloat seen : distances)
            if (std::abs(t - seen) <= 1e-9 * std::max<TVXFloat>(1, std::abs(seen))) return true;
        return false;
    };
    bool done = false;
    for (int64_t e = 0, elements = TVXMeshGetElementsCount(mesh); e < elements && !done; ++e) {
        TVXMeshElement* element = VXTVX_MeshGetElementAtIndex(mesh, e);
        if (!element) continue;
        const uint32_t type = TVXMeshElementGetType(element);
        if (type != kTVXMeshElementTypeTriangles && type != kTVXMeshElementTypeTriangleStrip) continue;
        TVXVector3 lo, hi;
        // Cheap rejection of a whole element. Containment is asked as well because a segment
        // wholly inside the box crosses none of its faces. An element without a box is not
        // rejected and has its triangles tested.
        if (TVXMeshGetElementBBoxAtIndex(mesh, e, &lo, &hi)) {
            const bool inside = clip && TVXBoundingBoxContainsSegment3(&lo, &hi, &localSegment);
            if (!inside && !(clip ? TVXIntersectsSegment3BoundingBox(&localSegment, &lo, &hi)
                                  : TVXIntersectsRay3BoundingBox(&localRay, &lo, &hi)))
                continue;
        }
        // With culling on and materials present, the material's effect replaces the element's flag
        // entirely: an element marked double-sided is still culled if its material is not.
        bool doubleSided = TVXMeshElementGetDoubleSided(element);
        if (culling && geometry && TVXGeometryGetMaterialsCount(geometry) > 0)
            doubleSided = materialIsDoubleSided(VXTVX_GeometryGetMaterialAtIndex(geometry, e));
        const bool cull = culling && !doubleSided;
        TVXPrimitiveIndexesEnumerator* walk = TVXPrimitiveIndexesCreateEnumeratorForMeshElement(element);
        uint32_t index[3];
        // The face number advances for skipped triangles too, so that it names the same primitive
        // when faceIndexes looks it up later.
        for (int64_t f = 0; walk && TVXPrimitiveIndexesEnumeratorNextPrimitiveIndexes(walk, index); ++f) {
            // Must come before the positions are read: the indices come from the element's data
            // and may lie beyond the vertices.
            if (index[0] >= uint64_t(vertexCount) || index[1] >= uint64_t(vertexCount) ||
                index[2] >= uint64_t(vertexCount))
                continue;
            const TVXVector3& p0 = p[index[0]];
            const TVXVector3 e1 = sub(p[index[1]], p0), e2 = sub(p[index[2]], p0);
            // The winding decides which side is the front. Corners (0, 0, 0), (1, 0, 0), (0, 1, 0)
            // give (0, 0, 1); under an identity model a ray along -z gives a dot product of -1 and
            // the triangle is kept. Swapping the last two corners flips it to 1, and it is culled.
            // Only the sign matters here, so the length is left as it is.
            const TVXVector3 normal = {e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
            // Triangles facing away (or edge-on) in world space are rejected before the intersection.
            if (cull && dot(normal, facing) >= 0) continue;
            // Möller–Trumbore in the mesh's space, edges included; a flat triangle is never hit.
            const TVXVector3 h = {direction.y * e2.z - direction.z * e2.y, direction.z * e2.x - direction.x * e2.z,
                                  direction.x * e2.y - direction.y * e2.x};
            const TVXFloat det = dot(e1, h);
            if (det == 0 || !std::isfinite(det)) continue;
            // For that same triangle, origin (0.25, 0.25, 1) and direction (0, 0, -2) give h = (2,
            // 0, 0) and det 2. Then u = 0.25, q = (0, 1, -0.25), v = 0.25 and t = 0.5, so the hit
            // is at (0.25, 0.25, 0), halfway along the segment.
            const TVXFloat inv = 1 / det;
            const TVXVector3 s0 = sub(origin, p0);
            const TVXFloat u = inv * dot(s0, h);
            // The hit is inside when u, v and 1 - u - v are all at least 0. Checking u first
            // spares the second cross product for many misses.
            if (u < 0 || u > 1) continue;
            const TVXVector3 q = {s0.y * e1.z - s0.z * e1.y, s0.z * e1.x - s0.x * e1.z, s0.x * e1.y - s0.y * e1.x};
            const TVXFloat v = inv * dot(direction, q);
            if (v < 0 || u + v > 1) continue;
            const TVXFloat t = inv * dot(e2, q);
            if (t < 0 || (clip && t > 1) || alreadyHit(t)) continue;
            distances.push_back(t);
            const TVXVector3 local = {origin.x + t * direction.x, origin.y + t * direction.y,
                                      origin.z + t * direction.z};
            Ref<TVXHitTestResult> r = TVXHitTestResultCreate();
            if (!r) continue;
            r->geometryIndex = e;
            r->faceIndex = f;
            r->localCoordinate = local;
            r->localNormal = normal;
            TVXVector3Normalize(&r->localNormal);
            TVXVector3MultMatrix4x4(&local, model, &r->worldCoordinate);
            // Copied into the result so that the world-space getters work from the matrix used for
            // this hit.
            r->modelTransform = *model;
            TVXHitTestResultSetNode(r.get(), node);
            RfArrayAppendValue(results, r.get());
            // First found means first in element and primitive order, not nearest. Leaving by
            // `break` still passes the enumerator's deletion below, and `done` stops the loop over
            // the elements.
            if (firstOnly) {
                done = true;
                break;
            }
        }
        TVXPrimitiveIndexesDeleteEnumerator(walk);
    }
    return true;
}

// State handed through the tree walk. The pointers are borrowed for the length of one call, the
// flags are read from the options once, and the nodes append to the same results array.
struct NodeTest {
    const TVXSegment3* segment;
    RfDictionaryRef options;
    RfArray* results;
    bool clip, boxOnly, firstOnly;
};

bool testNodeTriangles(NodeTest& test, TVXNode* node);

// Answers whether the node was hit and first-found ends its test. A skinned node is tested with
// its deformed mesh: software skinning is forced for the test and given back after it.
bool testNode(NodeTest& test, TVXNode* node) {
    auto* skinner = TVXObjectCast<TVXSkinner>(TVXNodeGetAttribute(node, kTVXSkinnerKey));
    // A skinner that already forces software rendering is tested as it is and stays forced;
    // otherwise the flag would be switched off under whoever had set it.
    if (!skinner || TVXSkinnerForcesSoftwareRendering(skinner)) return testNodeTriangles(test, node);
    TVXSkinnerSetForcesSoftwareRendering(skinner, true);
    // Runs after the flag is set and before the triangles are read, so that the test sees the mesh
    // in its current pose.
    TVXSkinnerUpdateCurrentMesh(skinner, node);
    const bool answer = testNodeTriangles(test, node);
    TVXSkinnerSetForcesSoftwareRendering(skinner, false);
    return answer;
}

bool testNodeTriangles(NodeTest& test, TVXNode* node) {
    // A joint is never hit itself, but the walk still goes on to its children.
    if (TVXNodeIsJoint(node)) return false;
    TVXMatrix4x4 world, inverse;
    TVXNodeComputeWorldMatrix(node, &world);
    // A node that cannot take the segment into its own space is not hit.
    if (!TVXMatrix4x4Invert(&world, &inverse)) return false;
    TVXVector3 lo, hi;
    bool boxHit = false;
    // The box is in the node's space, hence the inverse. A missed box ends the test for this node,
    // while a node without a box goes on to its triangles with boxHit still false.
    if (TVXGetBoundingBox(node, false, &lo, &hi)) {
        if (test.clip) {
            TVXSegment3 local;
            TVXSegment3MultMatrix4x4(test.segment, &inverse, &local);
            boxHit =
                TVXBoundingBoxContainsSegment3(&lo, &hi, &local) || TVXIntersectsSegment3BoundingBox(&local, &lo, &hi);
        } else {
            TVXRay3 ray, local;
            TVXRay3MakeWithSegment(&ray, test.segment);
            TVXRay3MultMatrix4x4(&ray, &inverse, &local);
            boxHit = TVXIntersectsRay3BoundingBox(&local, &lo, &hi);
        }
        if (!boxHit) return false;
    }
    if (test.boxOnly) {
        // Reached when the node has no box: there is nothing to hit in box-only mode.
        if (!boxHit) return false;
        Ref<TVXHitTestResult> r = TVXHitTestResultCreate();
        TVXHitTestResultSetNode(r.get(), node);
        // A box hit fills in only the node and its transform; the indices, coordinates and normals
        // stay as they were created.
        r->modelTransform = world;
        RfArrayAppendValue(test.results, r.get());
        return test.firstOnly;
    }
    auto* geometry = TVXObjectCast<TVXGeometry>(TVXNodeGetAttribute(node, kTVXGeometryKey));
    TVXMesh* mesh = geometry ? VXTVX_GeometryGetMesh(geometry) : nullptr;
    if (!mesh) return false;
    // The array is shared with nodes tested earlier, so a hit on this node shows only as growth of
    // the count.
    const RfIndex before = RfArrayGetCount(test.results);
    meshHits(mesh, geometry, &world, test.segment, test.options, node, test.results);
    return test.firstOnly && RfArrayGetCount(test.results) > before;
}

// Visits a node before its children. A hidden node is not tested itself but its children are still
// walked, whereas alpha 0 on a node that is not hidden drops its whole subtree. When testNode
// answers true, the descent ends below that node, while the caller's loop goes on to its siblings.
void walk(NodeTest& test, TVXNode* node) {
    if (!TVXNodeIsHidden(node)) {
        if (TVXNodeGetAlpha(node) == 0) return;
        if (testNode(test, node)) return;
    }
    RfArrayRef children = TVXNodeGetChildNodes(node);
    for (RfIndex i = 0, n = children ? RfArrayGetCount(children) : 0; i < n; ++i)
        if (auto* child = TVXObjectCast<TVXNode>(RfArrayGetObjectAtIndex(children, i))) walk(test, child);
}

}  // namespace

Ref<RfArray> TVXNodeCreateHitTestResultsWithSegment(TVXNode* node, const TVXSegment3* segment,
                                                    RfDictionaryRef options) {
    if (!TVX_CHECK_ARGUMENT(node) || !TVX_CHECK_ARGUMENT(segment)) return nullptr;
    TVXNode* root = node;
    // A node given under the root node key replaces the starting node. A value of another type is
    // ignored.
    if (options)
        if (auto* other = TVXObjectCast<TVXNode>(
                static_cast<RfTypeRef>(RfDictionaryGetValueForStringKey(options, kTVXHitTestRootNode))))
            root = other;
    Ref<RfArray> results = RfArrayCreateMutable(nullptr, 0, &kRfTypeArrayCallBacks);
    NodeTest test{segment,
                  options,
                  results.get(),
                  TVXHitTestOptionIsOn(options, kTVXHitTestClipToZRange, true),
                  TVXHitTestOptionIsOn(options, kTVXHitTestBoundingBoxOnly, false),
                  TVXHitTestOptionIsOn(options, kTVXHitTestFirstFoundOnly, false)};
    // Tests the root alone and goes straight to testNode, so the hidden and alpha checks of the
    // walk do not apply to it.
    if (TVXHitTestOptionIsOn(options, kTVXHitTestIgnoreChildNodes, false))
        testNode(test, root);
    else
        walk(test, root);
    if (TVXHitTestOptionIsOn(options, kTVXHitTestSortResults, true) && RfArrayGetCount(results.get()) > 1)
        TVXHitTestSortResults(results.get(), &segment->a);
    return results;
}

Ref<RfArray> TVXSceneCreateHitTestResultsWithSegment(TVXScene* scene, const TVXSegment3* segment,
                                                     RfDictionaryRef options) {
    if (!TVX_CHECK_ARGUMENT(scene) || !TVX_CHECK_ARGUMENT(segment)) return nullptr;
    TVXNode* root = VXTVX_SceneGetRootNode(scene);
    // A scene without a root node gives null, which differs from the empty array of a search that
    // met nothing.
    return root ? TVXNodeCreateHitTestResultsWithSegment(root, segment, options) : nullptr;
}

namespace {

// P · V of the point of view, view first: false without a camera.
bool viewProjection(TVXNode* pointOfView, TVXFloat width, TVXFloat height, TVXMatrix4x4* view,
                    TVXMatrix4x4* projection) {
    auto* camera = pointOfView ? TVXObjectCast<TVXCamera>(TVXNodeGetAttribute(pointOfView, kTVXCameraKey)) : nullptr;
    if (!camera) return false;
    TVXProjectionInfos* infos = TVXCameraGetProjectionInfosPtr(camera);
    const TVXVector4 viewport = {0, 0, width, height};
    *projection = *TVXProjectionInfosGetMatrix(infos, &viewport);
    // Works on the copy in `projection`, so the matrix held by the camera's projection infos is
    // not changed by the viewport's shape.
    TVXProjectionInfosApplyAspectRatioOnProjectionMatrix(infos, &viewport, projection);
    TVXMatrix4x4 world;
    TVXNodeComputeWorldMatrix(pointOfView, &world);
    // Vectors are multiplied as rows here, so the translation sits in elements 12 to 14. The
    // camera looks along its node's -z with +y up.
    const TVXVector3 eye = {world.m[12], world.m[13], world.m[14]};
    const TVXVector3 ahead = {0, 0, -1}, upward = {0, 1, 0};
    TVXVector3 forward, up;
    TVXVector3RotateAndScale(&ahead, &world, &forward);
    TVXVector3RotateAndScale(&upward, &world, &up);
    const TVXVector3 target = {eye.x + forward.x, eye.y + forward.y, eye.z + forward.z};
    TVXMatrix4x4MakeLookAt(view, &eye, &target, &up);
    return true;
}

}  // namespace

bool TVXUnProjectPoints(const TVXVector3* points, int64_t count, TVXNode* pointOfView, TVXVector3* out, TVXFloat width,
                        TVXFloat height) {
    if (!TVX_CHECK_ARGUMENT(points) || !TVX_CHECK_ARGUMENT(out)) return false;
    TVXMatrix4x4 view, projection;
    if (!viewProjection(pointOfView, width, height, &view, &projection)) return false;
    // Both sizes are divisors below, so an empty viewport is refused before a point is converted.
    if (width == 0 || height == 0) {
        TVX_LOG_ERROR("_TVXUnProjectPoints : invalid viewport dimension");
        return false;
    }
    TVXMatrix4x4 combined, inverse;
    // View comes first because points are row vectors: world to view, then view to clip space. The
    // inverse of the product undoes both at once.
    TVXMatrix4x4Mult(&view, &projection, &combined);
    // Without an inverse there is no world point under any viewport point.
    if (!TVXMatrix4x4Invert(&combined, &inverse)) return false;
    float r = 1;
    for (int64_t i = 0; i < count; ++i) {
        // Maps the viewport to the range -1 to 1 on each axis. In a width of 800, x 200 becomes
        // -0.5; depth 0 becomes -1 and depth 1 becomes 1. y is not flipped, so y 0 is the -1 edge.
        // A point is read before its output is written, so `out` may be the same array as
        // `points`.
        const TVXVector4 ndc = {2 * points[i].x / width - 1, 2 * points[i].y / height - 1, 2 * points[i].z - 1, 1};
        TVXVector4 h;
        TVXVector4MultMatrix4x4(&ndc, &inverse, &h);
        if (h.w == 0)
            TVX_LOG_ERROR("error in _TVXUnProjectPoints");
        else
            r = float(1 / h.w);
        out[i] = {h.x * r, h.y * r, h.z * r};
    }
    return true;
}

bool TVXProjectPoints(const TVXVector3* points, int64_t count, TVXNode* pointOfView, TVXVector3* out, TVXFloat width,
                      TVXFloat height) {
    if (!TVX_CHECK_ARGUMENT(points) || !TVX_CHECK_ARGUMENT(out)) return false;
    TVXMatrix4x4 view, projection;
    if (!viewProjection(pointOfView, width, height, &view, &projection)) return false;
    for (int64_t i = 0; i < count; ++i) {
        const TVXVector4 p = {points[i].x, points[i].y, points[i].z, 1};
        TVXVector4 v, h;
        TVXVector4MultMatrix4x4(&p, &view, &v);
        TVXVector4MultMatrix4x4(&v, &projection, &h);
        const float r = float(1 / h.w);
        if (r == 0) break;
        // The reverse of the mapping in TVXUnProjectPoints, after the division by w: -0.5 in a
        // width of 800 gives x 200, and a depth of -1 gives 0.
        out[i] = {(h.x * r + 1) * width / 2, (h.y * r + 1) * height / 2, (h.z * r + 1) / 2};
    }
    return true;
}

bool _TVXHitTestComputeHitSegment(TVXNode* pointOfView, TVXVector3* nearPoint, TVXVector3* farPoint, TVXFloat width,
                                  TVXFloat height, TVXFloat x, TVXFloat y) {
    // The same viewport point at depth 0 and depth 1, that is on the near and far planes. The near
    // one becomes the segment's start, which is why sorted results run from the camera outwards.
    const TVXVector3 points[2] = {{x, y, 0}, {x, y, 1}};
    TVXVector3 out[2];
    if (!TVXUnProjectPoints(points, 2, pointOfView, out, width, height)) return false;
    // Written only after both points were unprojected, so a failure leaves the caller's values
    // alone.
    if (nearPoint) *nearPoint = out[0];
    if (farPoint) *farPoint = out[1];
    return true;
}

// x and y are in the units of width and height. The segment ends at the far plane, so the clip
// option decides whether geometry beyond it can be hit. Null is returned when the point of view
// has no camera, a viewport size is 0 or the matrix cannot be inverted.
Ref<RfArray> TVXSceneCreateHitTestResultsAtPoint(TVXScene* scene, TVXNode* pointOfView, RfDictionaryRef options,
                                                 TVXFloat x, TVXFloat y, TVXFloat width, TVXFloat height) {
    if (!TVX_CHECK_ARGUMENT(scene) || !TVX_CHECK_ARGUMENT(pointOfView)) return nullptr;
    TVXSegment3 segment;
    if (!_TVXHitTestComputeHitSegment(pointOfView, &segment.a, &segment.b, width, height, x, y)) return nullptr;
    return TVXSceneCreateHitTestResultsWithSegment(scene, &segment, options);
}
