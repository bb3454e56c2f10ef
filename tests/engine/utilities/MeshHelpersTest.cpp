/*
 * Tests the helpers that refine, merge, transform and cull meshes, and the wireframe shapes drawn
 * for node volumes. Small builders supply inputs whose results can be worked out by hand: an
 * icosahedron on the unit sphere, meshes with a chosen vertex count, and six planes around a box.
 * The tests call a helper on such input and read sources, indices or answers back as plain values.
 * Order matters where a call changes what it is given: subdivision grows its sources, and a
 * frustum hint is both read and written.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/TVXMaterialProperties.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/math/TVXMatrix4x4.h"
#include "engine/utilities/TVXMeshHelpers.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/core/MeshTestSupport.h"

using vxtest::floatSource;
using vxtest::indicesOf;
using vxtest::makeElement;
using vxtest::mutableFloatSource;
using vxtest::valuesOf;

namespace {

// The unit icosahedron: 12 vertices on the unit sphere, 20 triangles facing outwards.
void icosahedron(std::vector<float>* positions, std::vector<uint32_t>* triangles) {
    // t is the golden ratio, about 1.618. The vertices below are arrangements of (0, ±1, ±t), so
    // each has length s = √(1 + t²), about 1.902, and dividing by s puts it on the unit sphere.
    const double t = (1 + std::sqrt(5.0)) / 2, s = std::sqrt(1 + t * t);
    const double v[12][3] = {{-1, t, 0},  {1, t, 0},  {-1, -t, 0}, {1, -t, 0}, {0, -1, t},  {0, 1, t},
                             {0, -1, -t}, {0, 1, -t}, {t, 0, -1},  {t, 0, 1},  {-t, 0, -1}, {-t, 0, 1}};
    for (const auto& p : v) positions->insert(positions->end(), {float(p[0] / s), float(p[1] / s), float(p[2] / s)});
    *triangles = {0, 11, 5, 0, 5, 1, 0, 1, 7, 0, 7, 10, 0, 10, 11, 1, 5, 9, 5, 11, 4,  11, 10, 2,  10, 7, 6, 7, 1, 8,
                  3, 9,  4, 3, 4, 2, 3, 2, 6, 3, 6, 8,  3, 8,  9,  4, 9, 5, 2, 4,  11, 6,  2,  10, 8,  6, 7, 9, 8, 1};
}

// Puts vertex i at (i, 0, 0) and adds one triangle from the first two vertices to the last, so the
// highest index is vertices − 1 and the caller decides how wide merged indices must be. The count
// must be at least 2, since index 1 is used.
Ref<TVXMesh> gridMesh(uint32_t vertices, bool withNormals) {
    std::vector<float> p(size_t(vertices) * 3);
    for (uint32_t i = 0; i < vertices; ++i) p[3 * i] = float(i);
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    VXTVX_MeshAddSource(mesh.get(), floatSource(kTVXMeshSourceSemanticVertex, 3, p).get());
    if (withNormals)
        VXTVX_MeshAddSource(mesh.get(),
                            floatSource(kTVXMeshSourceSemanticNormal, 3, std::vector<float>(p.size(), 1)).get());
    TVXMeshAppendElement(mesh.get(), makeElement(kTVXMeshElementTypeTriangles, 4, {0, 1, vertices - 1}, 1).get());
    return mesh;
}

// TVXPlane is filled with d first, so this takes the usual order of ax + by + cz + d and
// rearranges it.
TVXPlane plane(TVXFloat a, TVXFloat b, TVXFloat c, TVXFloat d) { return {d, a, b, c}; }

// The box from −1 to 1 seen through six planes facing inwards, each at distance 1 from it.
struct Frustum {
    // A point is on the inner side when ax + by + cz + d is positive: plane 1 gives −x + 2, which
    // is 1 at x = 1 and −3 at x = 5. The order matters to the tests, since hints are indices into
    // this array: 0 and 1 bound x, 2 and 3 bound y, 4 and 5 bound z.
    TVXPlane planes[6] = {plane(1, 0, 0, 2),  plane(-1, 0, 0, 2), plane(0, 1, 0, 2),
                          plane(0, -1, 0, 2), plane(0, 0, 1, 2),  plane(0, 0, -1, 2)};
};

}  // namespace

TEST(MeshHelpers, SmoothSubdivisionKeepsAnIcosahedronOnTheSphere) {
    // A flat split leaves each new vertex at the middle of its edge, at radius about 0.851 for
    // this solid; a smooth one must push it out to 1. The input is rebuilt for each mode because
    // subdivision extends it.
    for (bool smooth : {true, false}) {
        std::vector<float> positions;
        std::vector<uint32_t> triangles;
        icosahedron(&positions, &triangles);
        // The sources are mutable because TVXMeshSubdivide appends the new vertices to these same
        // objects, and the counts below are read from them.
        Ref<TVXMeshSource> vertices = mutableFloatSource(kTVXMeshSourceSemanticVertex, 3, positions);
        Ref<TVXMeshSource> normals = mutableFloatSource(kTVXMeshSourceSemanticNormal, 3, positions);
        Ref<TVXMeshSource> texcoords =
            mutableFloatSource(kTVXMeshSourceSemanticTexcoord, 2, std::vector<float>(24, 0.5f));
        Ref<TVXMesh> mesh = VXTVX_MeshCreate();
        for (TVXMeshSource* s : {vertices.get(), normals.get(), texcoords.get()}) VXTVX_MeshAddSource(mesh.get(), s);
        Ref<TVXMeshElement> element = makeElement(kTVXMeshElementTypeTriangles, 2, triangles, 20);
        TVXMeshAppendElement(mesh.get(), element.get());
        Ref<TVXMeshElement> finer =
            TVXMeshSubdivide(mesh.get(), 0, element.get(), vertices.get(), normals.get(), texcoords.get(), smooth);
        ASSERT_NE(finer, nullptr);
        EXPECT_EQ(TVXMeshElementGetCount(finer.get()), 80u);
        // One new vertex per edge.
        ASSERT_EQ(VXTVX_MeshSourceGetCount(vertices.get()), 12 + 30);
        // Texture coordinates must grow in step with the vertices, as one index addresses both.
        // The 20 triangles have 60 sides, each shared by two, hence 30 edges and 12 + 30 = 42
        // values.
        EXPECT_EQ(VXTVX_MeshSourceGetCount(texcoords.get()), 42);
        const std::vector<double> p = valuesOf(vertices.get());
        // New vertices follow the 12 old ones, whose radius of 1 would fail the flat check.
        for (size_t v = 12; v < 42; ++v) {
            const double r = std::sqrt(p[3 * v] * p[3 * v] + p[3 * v + 1] * p[3 * v + 1] + p[3 * v + 2] * p[3 * v + 2]);
            if (smooth)
                EXPECT_NEAR(r, 1, 1e-6) << v;
            else
                EXPECT_LT(r, 0.95) << v;
        }
        // Every new triangle still faces outwards.
        const std::vector<uint32_t> idx = indicesOf(finer.get());
        // u × w is the normal given by the winding. The origin is inside the solid, so a positive
        // dot product with corner a means outwards; swapping two indices would turn the sign.
        for (size_t t = 0; t < idx.size(); t += 3) {
            const double* a = &p[3 * idx[t]];
            const double* b = &p[3 * idx[t + 1]];
            const double* c = &p[3 * idx[t + 2]];
            const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, w[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
            const double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
            EXPECT_GT(n[0] * a[0] + n[1] * a[1] + n[2] * a[2], 0) << t;
        }
    }
    // Lines cannot be subdivided: the answer is null, not the element unchanged.
    Ref<TVXMesh> lines = VXTVX_MeshCreate();
    Ref<TVXMeshElement> line = makeElement(kTVXMeshElementTypeLines, 2, {0, 1}, 1);
    TVXMeshAppendElement(lines.get(), line.get());
    EXPECT_EQ(TVXMeshSubdivide(lines.get(), 0, line.get(), mutableFloatSource(0, 3, {0, 0, 0, 1, 0, 0}).get(), nullptr,
                               nullptr, true),
              nullptr);
}

TEST(MeshHelpers, MergingOffsetsIndicesAndWidensThemWhenNeeded) {
    Ref<RfArray> meshes = RfArrayCreateMutable(kRfAllocatorDefault, 0, &kRfTypeArrayCallBacks);
    // Together these have 70000 vertices, more than two-byte indices can address, while the first
    // mesh alone still fits.
    Ref<TVXMesh> first = gridMesh(40000, true), second = gridMesh(30000, false);
    RfArrayAppendValue(meshes.get(), first.get());
    RfArrayAppendValue(meshes.get(), second.get());
    Ref<TVXMesh> merged = VXTVX_MeshCreateByMergingMeshes(meshes.get());
    ASSERT_NE(merged, nullptr);
    ASSERT_EQ(VXTVX_MeshSourceGetCount(TVXMeshGetVertexes(merged.get())), 70000);
    ASSERT_EQ(TVXMeshGetElementsCount(merged.get()), 2);
    uint32_t width = 0;
    // The width is chosen per element after the offset is added: the first mesh's highest index
    // 39999 fits two bytes, the second's 29999 + 40000 = 69999 needs four.
    VXTVX_MeshElementGetIndexes(VXTVX_MeshGetElementAtIndex(merged.get(), 0), &width);
    EXPECT_EQ(width, 2u);
    VXTVX_MeshElementGetIndexes(VXTVX_MeshGetElementAtIndex(merged.get(), 1), &width);
    EXPECT_EQ(width, 4u);
    EXPECT_EQ(indicesOf(VXTVX_MeshGetElementAtIndex(merged.get(), 1)), (std::vector<uint32_t>{40000, 40001, 69999}));
    // The second mesh had no normals: it contributes zeros.
    TVXVector3 n;
    // Merged vertex 50000 is vertex 10000 of the second mesh; vertex 10, read next, comes from the
    // first and keeps its normal.
    TVXMeshSourceGetValueAtIndexAsVector3(TVXMeshGetNormals(merged.get()), &n, 50000);
    EXPECT_EQ(n.x + n.y + n.z, 0);
    TVXMeshSourceGetValueAtIndexAsVector3(TVXMeshGetNormals(merged.get()), &n, 10);
    EXPECT_EQ(n.x, 1);

    Ref<RfArray> one = RfArrayCreateMutable(kRfAllocatorDefault, 0, &kRfTypeArrayCallBacks);
    RfArrayAppendValue(one.get(), first.get());
    // A single mesh still gives a new object rather than the input itself, and an empty array
    // gives null.
    Ref<TVXMesh> copy = VXTVX_MeshCreateByMergingMeshes(one.get());
    EXPECT_NE(copy.get(), first.get());
    EXPECT_EQ(
        VXTVX_MeshCreateByMergingMeshes(RfArrayCreateMutable(kRfAllocatorDefault, 0, &kRfTypeArrayCallBacks).get()),
        nullptr);
}

TEST(MeshHelpers, MergedStripsBecomeTriangleLists) {
    Ref<RfArray> meshes = RfArrayCreateMutable(kRfAllocatorDefault, 0, &kRfTypeArrayCallBacks);
    // Each mesh has three elements: the triangle from gridMesh, a strip, and a strip with a
    // repeated index. In the merged mesh they are elements 0 to 2 and 3 to 5, and the second
    // mesh's vertices start at 5.
    for (int i = 0; i < 2; ++i) {
        Ref<TVXMesh> mesh = gridMesh(5, true);
        TVXMeshAppendElement(mesh.get(), makeElement(kTVXMeshElementTypeTriangleStrip, 2, {0, 1, 2, 3, 4}, 3).get());
        // This strip gives the triangles (0, 1, 1) and (1, 1, 2), both without area. They are
        // dropped, but the element stays with a count of 0, so the positions of the elements don't
        // shift.
        TVXMeshAppendElement(mesh.get(), makeElement(kTVXMeshElementTypeTriangleStrip, 2, {0, 1, 1, 2}, 2).get());
        RfArrayAppendValue(meshes.get(), mesh.get());
    }
    Ref<TVXMesh> merged = VXTVX_MeshCreateByMergingMeshes(meshes.get());
    ASSERT_NE(merged, nullptr);
    ASSERT_EQ(TVXMeshGetElementsCount(merged.get()), 6);
    TVXMeshElement* strip = VXTVX_MeshGetElementAtIndex(merged.get(), 4);
    EXPECT_EQ(TVXMeshElementGetType(strip), kTVXMeshElementTypeTriangles);
    // Every second triangle of a strip runs the other way and is written reversed to keep its
    // winding: (0, 1, 2), (3, 2, 1), (2, 3, 4), each index plus 5.
    EXPECT_EQ(indicesOf(strip), (std::vector<uint32_t>{5, 6, 7, 8, 7, 6, 7, 8, 9}));
    EXPECT_EQ(TVXMeshElementGetCount(VXTVX_MeshGetElementAtIndex(merged.get(), 5)), 0u);
}

TEST(MeshHelpers, CopiesUnderATransformMovePointsAndTurnNormals) {
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    VXTVX_MeshAddSource(mesh.get(), floatSource(kTVXMeshSourceSemanticVertex, 3, {1, 0, 0}).get());
    VXTVX_MeshAddSource(mesh.get(), floatSource(kTVXMeshSourceSemanticNormal, 3, {1, 0, 0}).get());
    Ref<TVXTransforms> transforms = TVXTransformsCreate();
    // The stretch and the move act on different axes, so each shows in a component of its own: x =
    // 1 × 2 and y = 0 + 5.
    const TVXVector3 scale = {2, 1, 1}, position = {0, 5, 0};
    TVXTransformsSetScale(transforms.get(), &scale);
    TVXTransformsSetPosition(transforms.get(), &position);
    Ref<TVXMesh> copy = TVXMeshCopyWithTransform(mesh.get(), transforms.get());
    EXPECT_EQ(valuesOf(TVXMeshGetVertexes(copy.get())), (std::vector<double>{2, 5, 0}));
    // The normal matrix of a stretch shrinks the normal along the stretch.
    EXPECT_EQ(valuesOf(TVXMeshGetNormals(copy.get())), (std::vector<double>{0.5, 0, 0}));
    EXPECT_EQ(valuesOf(TVXMeshGetVertexes(mesh.get())), (std::vector<double>{1, 0, 0}));
    // The same through the matrix itself, with the normals renormalised.
    Ref<TVXMesh> direct = TVXCreateTransformedGeometry(mesh.get(), TVXTransformsGetMatrix(transforms.get()));
    EXPECT_EQ(valuesOf(TVXMeshGetVertexes(direct.get())), (std::vector<double>{2, 5, 0}));
    EXPECT_EQ(valuesOf(TVXMeshGetNormals(direct.get())), (std::vector<double>{1, 0, 0}));
}

TEST(MeshHelpers, FrustumTestsStartAtTheHintAndTellWhatCulled) {
    Frustum f;
    Ref<TVXTransforms> identity = TVXTransformsCreate();
    // At the origin each plane is 2 away, more than the radius 1. At y = 5 plane 3 gives 2 − 5 =
    // −3, below −1, so the sphere is wholly outside and the hint names that plane. At y = 2 it
    // gives 0, so the plane cuts the sphere. The hint stays −1 when nothing culls.
    struct Case {
        TVXVector3 center;
        TVXFloat radius;
        int32_t answer, hint;
    } cases[] = {
        {{0, 0, 0}, 1, kTVXFrustumInside, -1},
        {{0, 5, 0}, 1, kTVXFrustumOutside, 3},
        {{0, 2, 0}, 1, kTVXFrustumIntersecting, -1},
    };
    for (const Case& c : cases) {
        const TVXSphere sphere = {c.radius, c.center};
        // The hint goes in as the plane to try first and comes out as the plane that culled, so it
        // is reset for each case.
        int32_t hint = -1;
        EXPECT_EQ(TVXGetBoundingSphereRelativePositionAgainstFrustum(&sphere, identity.get(), f.planes, &hint),
                  c.answer);
        EXPECT_EQ(hint, c.hint);
    }
    // Outside two planes: the one hinted is tried, and named, first.
    const TVXSphere corner = {0.5, {5, 5, 0}};
    // Planes 1 and 3 both give 2 − 5 = −3 here, well past the radius 0.5.
    int32_t hint = 3;
    EXPECT_EQ(TVXGetBoundingSphereRelativePositionAgainstFrustum(&corner, identity.get(), f.planes, &hint),
              kTVXFrustumOutside);
    EXPECT_EQ(hint, 3);
    // Plane 0 gives 5 + 2 = 7 and does not cull, so the search moves on and stops at plane 1.
    hint = 0;
    TVXGetBoundingSphereRelativePositionAgainstFrustum(&corner, identity.get(), f.planes, &hint);
    EXPECT_EQ(hint, 1);

    TVXMatrix4x4 m;
    TVXMatrix4x4MakeIdentity(&m);
    // A box is its minimum corner followed by its maximum corner. The second reaches z = 2.5, past
    // plane 5 at z = 2, while its other end stays inside; the third lies beyond planes 1, 3 and 5,
    // of which 1 is met first.
    const TVXFloat inside[6] = {-1, -1, -1, 1, 1, 1}, poking[6] = {-1, -1, -1, 1, 1, 2.5}, away[6] = {5, 5, 5, 6, 6, 6};
    EXPECT_EQ(TVXGetOBBRelativePositionAgainstFrustum(inside, &m, f.planes, nullptr), kTVXFrustumInside);
    EXPECT_EQ(TVXGetOBBRelativePositionAgainstFrustum(poking, &m, f.planes, nullptr), kTVXFrustumIntersecting);
    hint = -1;
    EXPECT_EQ(TVXGetOBBRelativePositionAgainstFrustum(away, &m, f.planes, &hint), kTVXFrustumOutside);
    EXPECT_EQ(hint, 1);
}

TEST(MeshHelpers, DebugShapesAndNodeVolumes) {
    Ref<TVXGeometry> cube = TVXCreateWireFrameCube(2, 4, 6);
    TVXMesh* mesh = VXTVX_GeometryGetMesh(cube.get());
    const std::vector<double> corners = valuesOf(TVXMeshGetVertexes(mesh));
    // The sizes are full extents, so corners lie at half of each. Components 15 to 17 are vertex
    // 5, the corner with three positive coordinates.
    EXPECT_EQ((std::vector<double>(corners.begin() + 15, corners.begin() + 18)), (std::vector<double>{1, 2, 3}));
    TVXMeshElement* lines = VXTVX_MeshGetElementAtIndex(mesh, 0);
    EXPECT_EQ(TVXMeshElementGetType(lines), kTVXMeshElementTypeLines);
    EXPECT_EQ(TVXMeshElementGetCount(lines), 12u);
    TVXEffectCommonProfile* profile =
        TVXEffectGetCommonProfile(TVXMaterialGetEffect(VXTVX_GeometryGetMaterialAtIndex(cube.get(), 0)));
    EXPECT_EQ(TVXEffectCommonProfileGetLightingModel(profile), kTVXLightingModelNone);
    EXPECT_TRUE(TVXEffectCommonProfileIsDoubleSided(profile));

    // The shared shape comes as a plain pointer, not held in a Ref here, and a second call must
    // return the same object.
    TVXGeometry* sphere = TVXSharedUnitWireframeSphere();
    ASSERT_NE(sphere, nullptr);
    EXPECT_EQ(TVXSharedUnitWireframeSphere(), sphere);
    TVXSphere bounds;
    ASSERT_TRUE(TVXMeshComputeBoundingSphere(VXTVX_GeometryGetMesh(sphere), &bounds));
    EXPECT_NEAR(bounds.radius, 1, 1e-6);

    Ref<TVXNode> node = TVXNodeCreate();
    EXPECT_EQ(TVXNodeGetBoundingBoxColor(node.get()), nullptr);
    // A null colour puts the shared cube itself on the node. A real colour, as for the sphere
    // below, needs a geometry other than the shared one, since colouring that would recolour other
    // nodes too.
    TVXNodeSetBoundingBoxColor(node.get(), nullptr);
    EXPECT_EQ(TVXNodeGetAttribute(node.get(), kTVXBoundingBoxGeometryKey), TVXSharedUnitWireframeCube());
    const TVXColor4 red = {1, 0, 0, 1};
    TVXNodeSetBoundingSphereColor(node.get(), &red);
    ASSERT_NE(TVXNodeGetBoundingSphereColor(node.get()), nullptr);
    EXPECT_EQ(TVXNodeGetBoundingSphereColor(node.get())->r, 1);
    EXPECT_NE(TVXNodeGetAttribute(node.get(), kTVXBoundingSphereGeometryKey), sphere);

    Ref<TVXMaterial> bare = VXTVX_MaterialCreate();
    // Reading a colour that was never set gives null; after setting one the material must have an
    // effect.
    EXPECT_EQ(TVXMaterialGetColor(bare.get(), 2), nullptr);
    TVXMaterialSetColor(bare.get(), 2, &red);
    EXPECT_NE(TVXMaterialGetEffect(bare.get()), nullptr);
}
