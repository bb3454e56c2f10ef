/*
 * Builds, merges, transforms and subdivides meshes, places bounding volumes against a frustum, and
 * makes the wireframe shapes that nodes carry for their bounds. Merging and transforming return
 * new objects and leave their inputs alone; subdivision instead appends vertices to the caller's
 * mutable sources and returns a new element that refers to them. Both wireframe shapes are made on
 * first use and shared by the whole process, so a coloured one is a copy with a material of its
 * own. Nodes hold these shapes as attributes, and the colour getters read the colour back from the
 * shape's first material.
 */
#include "engine/utilities/TVXMeshHelpers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "engine/core/TVXMaterialProperties.h"
#include "engine/core/TVXMeshPieces.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/foundation/TVXNodeIteration.h"
#include "engine/math/TVXMatrix4x4.h"
#include "engine/math/TVXVector.h"
#include "engine/utilities/TVXEdgeArray.h"
#include "engine/utilities/TVXTriangleWalk.h"

namespace {

TVXVector3 add(TVXVector3 a, TVXVector3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
TVXVector3 mul(TVXVector3 a, TVXFloat s) { return {a.x * s, a.y * s, a.z * s}; }
TVXFloat dot(TVXVector3 a, TVXVector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
TVXFloat length(TVXVector3 v) { return std::sqrt(dot(v, v)); }
// A zero vector comes back unchanged instead of being divided by its length of 0, so two opposite
// normals that cancel out at a midpoint give (0, 0, 0) and not NaN.
TVXVector3 normalised(TVXVector3 v) {
    const TVXFloat l = length(v);
    return l > 0 ? mul(v, 1 / l) : v;
}

// A null source or an index past the end reads as (0, 0, 0), so callers need no test of their own.
// Only the upper end is checked: i must not be negative.
TVXVector3 vector3At(TVXMeshSource* source, int64_t i) {
    TVXVector3 v = {0, 0, 0};
    if (source && i < VXTVX_MeshSourceGetCount(source)) TVXMeshSourceGetValueAtIndexAsVector3(source, &v, i);
    return v;
}
TVXVector2 vector2At(TVXMeshSource* source, int64_t i) {
    TVXVector2 v = {0, 0};
    if (source && i < VXTVX_MeshSourceGetCount(source)) TVXMeshSourceGetValueAtIndexAsVector2(source, &v, i);
    return v;
}

// The element's primitives as indices of a list: strips as triangle lists without their
// degenerate triangles, lines and points as they are.
std::vector<uint32_t> listIndices(TVXMeshElement* element, uint32_t* type, uint32_t* primitives) {
    std::vector<uint32_t> out;
    const uint32_t kind = TVXMeshElementGetType(element);
    const uint64_t count = TVXMeshElementGetCount(element);
    // The primitive count comes from the triangles kept, not from the element. The strip 0, 1, 2,
    // 2, 3 walks three triangles, of which the two that repeat index 2 are dropped, leaving 3
    // indices and 1 primitive. Degenerate triangles of a plain list are kept.
    if (kind == kTVXMeshElementTypeTriangles || kind == kTVXMeshElementTypeTriangleStrip) {
        TVXForEachTriangle(element, [&](uint64_t, uint32_t a, uint32_t b, uint32_t c) {
            if (kind == kTVXMeshElementTypeTriangleStrip && (a == b || b == c || a == c)) return;
            out.insert(out.end(), {a, b, c});
        });
        *type = kTVXMeshElementTypeTriangles;
        *primitives = uint32_t(out.size() / 3);
    } else {
        // Lines take two indices each and everything else one, so 5 lines give 10 indices and 5
        // points give 5.
        const uint64_t per = kind == kTVXMeshElementTypeLines ? 2 : 1;
        for (uint64_t i = 0; i < count * per; ++i) out.push_back(TVXMeshElementGetIndexAtPosition(element, i));
        *type = kind;
        *primitives = uint32_t(count);
    }
    return out;
}

void pointThrough(const TVXMatrix4x4* m, TVXVector3* v) { TVXVector3MultMatrix4x4(v, m, v); }

void directionThrough(const TVXMatrix4x4* m, TVXVector3* v) { TVXMeshTransformDirection(m, v); }

// A copy of a source's first three components through f, at the source's count and width.
Ref<TVXMeshSource> mappedCopy(TVXMeshSource* source, void (*f)(const TVXMatrix4x4*, TVXVector3*),
                              const TVXMatrix4x4* m) {
    // Working on a mutable copy keeps the original source unchanged for whoever else uses it. On
    // null the callers leave the source in their mesh copy as it is.
    Ref<TVXMeshSource> copy = VXTVX_MeshSourceCreateMutableCopy(source);
    if (!copy) return nullptr;
    for (int64_t i = 0, n = VXTVX_MeshSourceGetCount(copy.get()); i < n; ++i) {
        TVXVector3 v = vector3At(copy.get(), i);
        f(m, &v);
        TVXMeshSourceSetValueAtIndexAsVector3(copy.get(), &v, i);
    }
    TVXMeshSourceMakeImmutable(copy.get());
    return copy;
}

// The shared shape may sit on many nodes, so it is copied before its material is replaced; a
// change in place would recolour them all. Without a colour the copy still gets a new material,
// with no colour set on it.
Ref<TVXGeometry> coloured(TVXGeometry* shared, const TVXColor4* color) {
    Ref<TVXGeometry> copy = VXTVX_GeometryCreateCopy(shared);
    if (!copy) return nullptr;
    Ref<TVXMaterial> material = VXTVX_MaterialCreate();
    if (color) TVXMaterialSetColor(material.get(), 2, color);
    VXTVX_GeometryReplaceMaterialAtIndex(copy.get(), material.get(), 0);
    return copy;
}

// Reads the same slot 2 of the first material that coloured() writes, so the two must change
// together. Null when the node has no geometry under the key.
const TVXColor4* colorOfShape(TVXNode* node, const char* key) {
    auto* shape = TVXObjectCast<TVXGeometry>(TVXNodeGetAttribute(node, key));
    return shape ? TVXMaterialGetColor(VXTVX_GeometryGetMaterialAtIndex(shape, 0), 2) : nullptr;
}

}  // namespace

// The primitive count is stored as given and not compared with the number of indices, so the
// caller must keep them in step: 24 line indices go with 12 primitives.
Ref<TVXMeshElement> TVXMeshElementCreateWithIndices(uint32_t type, const uint32_t* indices, size_t count,
                                                    uint32_t primitives, bool wide) {
    // One index above 65535 makes the whole element 4 bytes wide: 65535 still fits in 2 bytes,
    // while 65536 would be cut to 0. A caller that passes wide as true gets 4 bytes without the
    // scan.
    for (size_t i = 0; i < count && !wide; ++i) wide = indices[i] > 0xffff;
    const uint32_t width = wide ? 4 : 2;
    std::vector<uint8_t> bytes(count * width);
    for (size_t i = 0; i < count; ++i) {
        if (wide) {
            std::memcpy(&bytes[4 * i], &indices[i], 4);
        } else {
            const uint16_t v = uint16_t(indices[i]);
            std::memcpy(&bytes[2 * i], &v, 2);
        }
    }
    Ref<TVXMeshElement> element = VXTVX_MeshElementCreate();
    TVXMeshElementSetType(element.get(), type);
    TVXMeshElementSetCount(element.get(), primitives);
    VXTVX_MeshElementSetIndexes(element.get(),
                                RfDataCreate(kRfAllocatorDefault, bytes.data(), RfIndex(bytes.size())).get(), width);
    return element;
}

// Null arrays count as empty and entries of another type are passed over, so the outcome can be a
// mesh without sources or elements.
Ref<TVXMesh> VXTVX_MeshCreateWithMeshSourcesAndMeshElements(RfArrayRef sources, RfArrayRef elements) {
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    for (RfIndex i = 0, n = sources ? RfArrayGetCount(sources) : 0; i < n; ++i)
        if (auto* s = TVXObjectCast<TVXMeshSource>(RfArrayGetObjectAtIndex(sources, i)))
            VXTVX_MeshAddSource(mesh.get(), s);
    for (RfIndex i = 0, n = elements ? RfArrayGetCount(elements) : 0; i < n; ++i)
        if (auto* e = TVXObjectCast<TVXMeshElement>(RfArrayGetObjectAtIndex(elements, i)))
            TVXMeshAppendElement(mesh.get(), e);
    return mesh;
}

Ref<TVXGeometry> VXTVX_GeometryCreateWithMeshSourcesAndMeshElements(RfArrayRef sources, RfArrayRef elements) {
    Ref<TVXGeometry> geometry = VXTVX_GeometryCreate();
    VXTVX_GeometrySetMesh(geometry.get(), VXTVX_MeshCreateWithMeshSourcesAndMeshElements(sources, elements).get());
    return geometry;
}

// Merges all or nothing: null for a null or empty array, and null as soon as one of several
// entries is not a mesh or yields no piece.
Ref<TVXMesh> VXTVX_MeshCreateByMergingMeshes(RfArrayRef meshes) {
    const RfIndex count = meshes ? RfArrayGetCount(meshes) : 0;
    if (count == 0) return nullptr;
    // A single mesh is copied as it stands, without the vertex check and the strip conversion
    // below, so its strips remain strips.
    if (count == 1) {
        auto* only = TVXObjectCast<TVXMesh>(RfArrayGetObjectAtIndex(meshes, 0));
        return only ? VXTVX_MeshCreateCopy(only) : nullptr;
    }
    std::vector<TVXMeshPiece> pieces(static_cast<size_t>(count));
    for (RfIndex m = 0; m < count; ++m) {
        auto* mesh = TVXObjectCast<TVXMesh>(RfArrayGetObjectAtIndex(meshes, m));
        TVXMeshPiece& piece = pieces[size_t(m)];
        if (!mesh || !TVXMeshPieceFromMesh(mesh, &piece)) {
            TVX_LOG_ERROR("VXTVX_MeshCreateByMergingMeshes: a mesh without vertices cannot be merged");
            return nullptr;
        }
        // Strips become triangle lists, so that merged elements keep one form.
        piece.elements.clear();
        for (int64_t e = 0, ne = TVXMeshGetElementsCount(mesh); e < ne; ++e) {
            TVXMeshPieceElement element;
            element.indices = listIndices(VXTVX_MeshGetElementAtIndex(mesh, e), &element.type, &element.count);
            piece.elements.push_back(std::move(element));
        }
    }
    return TVXMeshPieceCreateMesh(TVXMeshPiecesMerge(pieces));
}

// A geometry comes back even when nothing could be merged; it then has no mesh, so a caller has to
// look at the mesh to notice the failure.
Ref<TVXGeometry> TVXGeometryMergeMeshes(RfArrayRef meshes) {
    Ref<TVXGeometry> geometry = VXTVX_GeometryCreate();
    if (Ref<TVXMesh> merged = VXTVX_MeshCreateByMergingMeshes(meshes))
        VXTVX_GeometrySetMesh(geometry.get(), merged.get());
    return geometry;
}

// Positions and normals are read from the original and replaced in the copy at input set 0; its
// other sources and its elements stay as copied.
Ref<TVXMesh> TVXMeshCopyWithTransform(TVXMesh* mesh, TVXTransforms* transforms) {
    if (!TVX_CHECK_ARGUMENT(mesh) || !TVX_CHECK_ARGUMENT(transforms)) return nullptr;
    Ref<TVXMesh> copy = VXTVX_MeshCreateCopy(mesh);
    const TVXMatrix4x4* m = TVXTransformsGetMatrix(transforms);
    if (TVXMeshSource* v = TVXMeshGetVertexes(mesh))
        if (Ref<TVXMeshSource> moved = mappedCopy(v, pointThrough, m))
            TVXMeshSetSourceWithInputSet(copy.get(), moved.get(), 0);
    // Normals need a matrix of their own, because uneven scale would tilt them off the surface.
    // With x scaled by 2, the plane x + y = 0 becomes x/2 + y = 0: its normal (1, 1, 0) has to
    // turn towards (0.5, 1, 0), while the position matrix would give (2, 1, 0).
    if (TVXMeshSource* n = TVXMeshGetNormals(mesh)) {
        TVXMatrix4x4 normalMatrix;
        TVXMeshNormalMatrix(m, &normalMatrix);
        if (Ref<TVXMeshSource> turned = mappedCopy(n, directionThrough, &normalMatrix))
            TVXMeshSetSourceWithInputSet(copy.get(), turned.get(), 0);
    }
    return copy;
}

// The result is a mesh, not a geometry. Normals go through the given matrix itself, unlike in
// TVXMeshCopyWithTransform, and are then brought to unit length, which undoes the stretch of a
// uniform scale.
Ref<TVXMesh> TVXCreateTransformedGeometry(TVXMesh* mesh, const TVXMatrix4x4* matrix) {
    if (!TVX_CHECK_ARGUMENT(mesh) || !TVX_CHECK_ARGUMENT(matrix)) return nullptr;
    Ref<TVXMesh> copy = VXTVX_MeshCreateCopy(mesh);
    if (TVXMeshSource* v = TVXMeshGetVertexes(mesh))
        if (Ref<TVXMeshSource> moved = mappedCopy(v, pointThrough, matrix))
            TVXMeshSetSourceWithInputSet(copy.get(), moved.get(), 0);
    if (TVXMeshSource* n = TVXMeshGetNormals(mesh)) {
        auto turn = [](const TVXMatrix4x4* m, TVXVector3* d) {
            directionThrough(m, d);
            *d = normalised(*d);
        };
        if (Ref<TVXMeshSource> turned = mappedCopy(n, turn, matrix))
            TVXMeshSetSourceWithInputSet(copy.get(), turned.get(), 0);
    }
    return copy;
}

// Null for a null scene, an empty array for a scene without root node. Without `transformed` the
// array holds the scene's own geometries, so changing one changes the scene; with it, the entries
// are copies with their vertices in world space.
Ref<RfArray> VXTVX_SceneCopyMeshes(TVXScene* scene, bool transformed, bool unique) {
    if (!TVX_CHECK_ARGUMENT(scene)) return nullptr;
    Ref<RfArray> out = RfArrayCreateMutable(kRfAllocatorDefault, 0, &kRfTypeArrayCallBacks);
    TVXNode* root = VXTVX_SceneGetRootNode(scene);
    if (!root) return out;
    Ref<RfArray> nodes = TVXNodeCopyNodesWithAttribute(root, kTVXGeometryKey, false);
    std::unordered_set<TVXGeometry*> taken;
    for (RfIndex i = 0, n = RfArrayGetCount(nodes.get()); i < n; ++i) {
        TVXNode* node = TVXSelf<TVXNode>(RfArrayGetObjectAtIndex(nodes.get(), i));
        auto* geometry = TVXObjectCast<TVXGeometry>(TVXNodeGetAttribute(node, kTVXGeometryKey));
        // With `unique`, the first node carrying a geometry decides. A geometry on three nodes
        // then appears once, and if transformed, at the first node's place; without `unique` it
        // appears three times.
        if (!geometry || (unique && !taken.insert(geometry).second)) continue;
        if (!transformed) {
            RfArrayAppendValue(out.get(), geometry);
            continue;
        }
        Ref<TVXGeometry> copy = VXTVX_GeometryCreateCopy(geometry);
        // The world transform ends up in the vertices, so the node's transform must not be applied
        // to this copy again. A geometry without mesh is still added, as a plain copy.
        if (TVXMesh* mesh = VXTVX_GeometryGetMesh(geometry))
            VXTVX_GeometrySetMesh(copy.get(), TVXMeshCopyWithTransform(mesh, _TVXNodeGetWorldTransforms(node)).get());
        RfArrayAppendValue(out.get(), copy.get());
    }
    return out;
}

// Splits triangles in four by adding a vertex for each edge: with n vertices at the start, edge e
// gets vertex n + e. A lone triangle on vertices 0 to 2 gets vertices 3, 4 and 5. Normals and
// texture coordinates may be null, but if given they must start with n entries too, or their new
// entries would not line up with the new vertices.
Ref<TVXMeshElement> TVXMeshSubdivide(TVXMesh* mesh, int64_t elementIndex, TVXMeshElement* element,
                                     TVXMeshSource* vertices, TVXMeshSource* normals, TVXMeshSource* texcoords,
                                     bool smooth) {
    if (!TVX_CHECK_ARGUMENT(mesh) || !TVX_CHECK_ARGUMENT(element) || !TVX_CHECK_ARGUMENT(vertices)) return nullptr;
    if (TVXMeshElementGetType(element) != kTVXMeshElementTypeTriangles) return nullptr;
    for (TVXMeshSource* s : {vertices, normals, texcoords})
        if (s && !TVX_ASSERT_TEXT("mutable sources", TVXMeshSourceIsMutable(s),
                                  "TVXMeshSubdivide: the sources must be mutable"))
            return nullptr;
    // Taken before anything is appended, since n is the index of the first new vertex.
    const int64_t n = VXTVX_MeshSourceGetCount(vertices);
    Ref<TVXEdgeArray> edges = TVXEdgeArrayCreateFromMeshElement(mesh, elementIndex);
    // Edges are found through elementIndex while triangles are read from `element`; unless both
    // name the same object, the edges would not belong to the triangles.
    if (!edges || VXTVX_MeshGetElementAtIndex(mesh, elementIndex) != element) return nullptr;
    const int64_t edgeCount = TVXEdgeArrayGetCount(edges.get());
    // Edge ends outside the vertices would make the new vertices read what is not there.
    for (int64_t e = 0; e < edgeCount; ++e)
        if (edges->edges[e]._vertex[1] >= uint64_t(n)) {
            TVX_LOG_ERROR("TVXMeshSubdivide: an index lies outside the vertices");
            return nullptr;
        }
    // The new normals are gathered aside because the smoothing below takes them as input, one for
    // each edge at the edge's own index.
    std::vector<TVXVector3> newNormals;
    for (int64_t e = 0; e < edgeCount; ++e) {
        const TVXEdge edge = edges->edges[e];
        if (normals) {
            const TVXVector3 a = vector3At(normals, int64_t(edge._vertex[0])),
                             b = vector3At(normals, int64_t(edge._vertex[1]));
            newNormals.push_back(normalised(mul(add(a, b), 0.5)));
        }
        if (texcoords) {
            const TVXVector2 a = vector2At(texcoords, int64_t(edge._vertex[0])),
                             b = vector2At(texcoords, int64_t(edge._vertex[1]));
            const TVXVector2 mid = {(a.x + b.x) / 2, (a.y + b.y) / 2};
            TVXMeshSourceAppendVector2(texcoords, &mid, 1);
        }
    }
    std::vector<TVXVector3> positions;
    for (int64_t e = 0; e < edgeCount; ++e) {
        const TVXEdge edge = edges->edges[e];
        const TVXVector3 pa = vector3At(vertices, int64_t(edge._vertex[0])),
                         pb = vector3At(vertices, int64_t(edge._vertex[1]));
        TVXVector3 m = mul(add(pa, pb), 0.5);
        // Smoothing replaces the straight middle by a point worked out from both ends, their
        // normals and the new normal; without normals the flag has no effect. An inconsistency is
        // only logged, and the point returned is used all the same.
        if (smooth && normals) {
            bool inconsistent = false;
            m = TVXMeshSubdivisionSmoothMidpoint(pa, vector3At(normals, int64_t(edge._vertex[0])), pb,
                                                 vector3At(normals, int64_t(edge._vertex[1])), newNormals[size_t(e)],
                                                 &inconsistent);
            if (inconsistent) TVX_LOG_ERROR("TVXMeshSubdivide inconsistency");
        }
        positions.push_back(m);
    }
    if (normals) TVXMeshSourceAppendVector3(normals, newNormals.data(), int64_t(newNormals.size()));
    TVXMeshSourceAppendVector3(vertices, positions.data(), int64_t(positions.size()));

    Ref<TVXTriangulationInfo> info = TVXTriangulationInfoCreateFromMeshElement(element, vertices, edges.get());
    const int64_t triangles = TVXMeshElementGetCount(element);
    // Room for the outcome: each split turns one triangle into four, so 100 triangles need 400.
    Ref<TVXMeshElementEditor> editor = TVXMeshElementEditorCreateWithMeshElementAndCapacity(element, 4 * triangles);
    if (!info || !editor) return nullptr;
    for (int64_t t = 0; t < triangles; ++t) {
        const uint64_t a = TVXMeshElementEditorGetIndex(editor.get(), t, 0),
                       b = TVXMeshElementEditorGetIndex(editor.get(), t, 1),
                       c = TVXMeshElementEditorGetIndex(editor.get(), t, 2);
        const int64_t* at = TVXTriangulationInfoGetEdgesAtFaceIndex(info.get(), t);
        int64_t mCA = -1, mAB = -1, mBC = -1;
        // The order of a face's edges is not relied on: each edge is matched by its two ends, in
        // either direction. With n = 4 and the triangle 0, 2, 3, an edge 3 that joins vertices 3
        // and 2 makes vertex 7 the middle of b and c. Negative entries are skipped, and a null
        // list leaves all three middles at -1.
        for (int k = 0; at && k < 3; ++k) {
            if (at[k] < 0) continue;
            const TVXEdge e = edges->edges[at[k]];
            auto joins = [&](uint64_t x, uint64_t y) {
                return (e._vertex[0] == x && e._vertex[1] == y) || (e._vertex[0] == y && e._vertex[1] == x);
            };
            const int64_t vertex = n + at[k];
            if (joins(c, a)) mCA = vertex;
            if (joins(a, b)) mAB = vertex;
            if (joins(b, c)) mBC = vertex;
        }
        // A triangle with a middle not found is left whole, and the loop goes on with the next
        // one.
        if (!TVX_ASSERT_TEXT("D!=-1 && E!=-1 && F !=-1", mCA != -1 && mAB != -1 && mBC != -1,
                             "inconsistency (2) in TVXMeshSubdivide"))
            continue;
        TVXMeshElementEditorSubdivideTriangleAtIndex(editor.get(), t, uint64_t(mCA), uint64_t(mAB), uint64_t(mBC));
    }
    return Ref<TVXMeshElement>(TVXMeshElementEditorGenerateMeshElement(editor.get()));
}

// The box is given as its minimum followed by its maximum, and the positive side of each plane is
// the inside. A box beyond a corner of the frustum, yet not wholly behind a single plane, is
// reported as intersecting, so that answer does not prove an overlap. A null argument gives it
// too.
int32_t TVXGetOBBRelativePositionAgainstFrustum(const TVXFloat box[6], const TVXMatrix4x4* matrix,
                                                const TVXPlane planes[6], int32_t* hint) {
    if (!TVX_CHECK_ARGUMENT(box) || !TVX_CHECK_ARGUMENT(matrix) || !TVX_CHECK_ARGUMENT(planes))
        return kTVXFrustumIntersecting;
    const TVXFloat lo[3] = {box[0], box[1], box[2]}, hi[3] = {box[3], box[4], box[5]};
    TVXVector3 corners[8] = {{lo[0], hi[1], lo[2]}, {hi[0], hi[1], lo[2]}, {hi[0], lo[1], lo[2]},
                             {lo[0], lo[1], lo[2]}, {lo[0], hi[1], hi[2]}, {hi[0], hi[1], hi[2]},
                             {hi[0], lo[1], hi[2]}, {lo[0], lo[1], hi[2]}};
    for (TVXVector3& c : corners) TVXVector3MultMatrix4x4(&c, matrix, &c);
    // The plane that rejected the box last time is tried first, as it is likely to do so again: a
    // hint of 4 gives the order 4, 5, 0, 1, 2, 3. A null or out-of-range hint starts at 0, and the
    // hint is written only on a rejection.
    const int32_t start = hint && *hint >= 0 && *hint < 6 ? *hint : 0;
    bool partly = false;
    for (int k = 0; k < 6; ++k) {
        const int32_t p = (start + k) % 6;
        const TVXPlane& plane = planes[p];
        // A corner exactly on the plane does not count as in front, so a box that merely touches
        // the plane from behind is outside. Only the sign matters here, so the planes need not be
        // of unit length.
        int inFront = 0;
        for (const TVXVector3& c : corners)
            if (float(plane.a) * float(c.x) + float(plane.b) * float(c.y) + float(plane.c) * float(c.z) +
                    float(plane.d) >
                0)
                ++inFront;
        if (inFront == 0) {
            if (hint) *hint = p;
            return kTVXFrustumOutside;
        }
        // No early return: a later plane may still have the whole box behind it.
        if (inFront < 8) partly = true;
    }
    return partly ? kTVXFrustumIntersecting : kTVXFrustumInside;
}

// Unlike the box test, this one compares the plane's value with the radius, so the planes need
// normals of unit length, pointing inwards. The hint works as it does there.
int32_t TVXGetBoundingSphereRelativePositionAgainstFrustum(const TVXSphere* sphere, TVXTransforms* transforms,
                                                           const TVXPlane planes[6], int32_t* hint) {
    if (!TVX_CHECK_ARGUMENT(sphere) || !TVX_CHECK_ARGUMENT(transforms) || !TVX_CHECK_ARGUMENT(planes))
        return kTVXFrustumIntersecting;
    TVXSphere moved;
    TVXTransformBoundingSphere(sphere, transforms, &moved);
    const int32_t start = hint && *hint >= 0 && *hint < 6 ? *hint : 0;
    float nearest = HUGE_VALF;
    for (int k = 0; k < 6; ++k) {
        const int32_t p = (start + k) % 6;
        const TVXPlane& plane = planes[p];
        const float distance =
            float(plane.a * moved.center.x + plane.b * moved.center.y + plane.c * moved.center.z + plane.d);
        // With a radius of 2, a distance of -2 or less from one plane is outside, which includes a
        // sphere touching it from behind. If the smallest distance over all six planes is 2 or
        // more the sphere is inside, and anything between is intersecting.
        if (-moved.radius >= distance) {
            if (hint) *hint = p;
            return kTVXFrustumOutside;
        }
        nearest = std::min(nearest, distance);
    }
    return nearest >= moved.radius ? kTVXFrustumInside : kTVXFrustumIntersecting;
}

// Without lighting and double-sided, so that a debug shape shows alike from both sides and
// whatever the lights of the scene.
Ref<TVXMaterial> TVXCreateDebugShapeMaterial() {
    Ref<TVXMaterial> material = VXTVX_MaterialCreate();
    Ref<TVXEffect> effect = TVXEffectCreate();
    TVXEffectCommonProfile* profile = TVXEffectGetCommonProfile(effect.get());
    TVXEffectCommonProfileSetLightingModel(profile, kTVXLightingModelNone);
    TVXEffectCommonProfileSetDoubleSided(profile, true);
    TVXMaterialSetEffect(material.get(), effect.get());
    return material;
}

Ref<TVXGeometry> TVXCreateWireFrameCube(TVXFloat width, TVXFloat height, TVXFloat length) {
    // Halving the sizes centres the cube on the origin. Corners 0 to 3 go round the face at -l,
    // and corner i + 4 is corner i moved to +l.
    const float w = float(width / 2), h = float(height / 2), l = float(length / 2);
    const float corners[24] = {-w, h, -l, w, h, -l, w, -h, -l, -w, -h, -l, -w, h, l, w, h, l, w, -h, l, -w, -h, l};
    // Each pair is one line: four round the first face, four round the second, then four joining
    // corner i to corner i + 4, such as 2 to 6. That makes the 12 primitives passed below; a new
    // corner order has to be carried over here.
    const uint32_t lines[24] = {0, 1, 1, 2, 2, 3, 3, 0, 4, 5, 5, 6, 6, 7, 7, 4, 0, 4, 1, 5, 3, 7, 2, 6};
    Ref<RfData> data = RfDataCreate(kRfAllocatorDefault, reinterpret_cast<const uint8_t*>(corners), sizeof corners);
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    VXTVX_MeshAddSource(
        mesh.get(), VXTVX_MeshSourceCreate(data.get(), kTVXMeshSourceSemanticVertex, 8, 3, kRfNumberFloat32Type).get());
    TVXMeshAppendElement(mesh.get(),
                         TVXMeshElementCreateWithIndices(kTVXMeshElementTypeLines, lines, 24, 12, false).get());
    Ref<TVXGeometry> geometry = VXTVX_GeometryCreate();
    VXTVX_GeometrySetMesh(geometry.get(), mesh.get());
    TVXGeometryAppendMaterial(geometry.get(), TVXCreateDebugShapeMaterial().get());
    return geometry;
}

// Made on the first call, in an initialisation that C++ runs once even with several threads, and
// its reference is given up so that it stays alive until the process ends. Callers must not alter
// it, since all of them get the same object.
TVXGeometry* TVXSharedUnitWireframeCube() {
    static TVXGeometry* shared = TVXCreateWireFrameCube(1, 1, 1).leak();
    return shared;
}

Ref<TVXGeometry> TVXCreateUnitWireframeCubeWithColor(const TVXColor4* color) {
    return coloured(TVXSharedUnitWireframeCube(), color);
}

// Shared and kept alive in the same way as the cube.
TVXGeometry* TVXSharedUnitWireframeSphere() {
    static TVXGeometry* shared = TVXCreateUnitSphere().leak();
    return shared;
}

Ref<TVXGeometry> TVXCreateUnitWireframeSphereWithColor(const TVXColor4* color) {
    return coloured(TVXSharedUnitWireframeSphere(), color);
}

// A null colour does not remove the shape but puts the shared one in its place. Each call with a
// colour makes a new copy, even when the colour is the same as before.
void TVXNodeSetBoundingSphereColor(TVXNode* node, const TVXColor4* color) {
    if (!TVX_CHECK_ARGUMENT(node)) return;
    if (color)
        TVXNodeSetAttribute(node, kTVXBoundingSphereGeometryKey, TVXCreateUnitWireframeSphereWithColor(color).get());
    else
        TVXNodeSetAttribute(node, kTVXBoundingSphereGeometryKey, TVXSharedUnitWireframeSphere());
}

// Null when the node carries no sphere shape; with the shared shape, the answer comes from that
// shape's own first material.
const TVXColor4* TVXNodeGetBoundingSphereColor(TVXNode* node) {
    if (!TVX_CHECK_ARGUMENT(node)) return nullptr;
    return colorOfShape(node, kTVXBoundingSphereGeometryKey);
}

// Follows the sphere setter, including the return to the shared shape on a null colour, with the
// cube under the bounding box key.
void TVXNodeSetBoundingBoxColor(TVXNode* node, const TVXColor4* color) {
    if (!TVX_CHECK_ARGUMENT(node)) return;
    if (color)
        TVXNodeSetAttribute(node, kTVXBoundingBoxGeometryKey, TVXCreateUnitWireframeCubeWithColor(color).get());
    else
        TVXNodeSetAttribute(node, kTVXBoundingBoxGeometryKey, TVXSharedUnitWireframeCube());
}

const TVXColor4* TVXNodeGetBoundingBoxColor(TVXNode* node) {
    if (!TVX_CHECK_ARGUMENT(node)) return nullptr;
    return colorOfShape(node, kTVXBoundingBoxGeometryKey);
}
