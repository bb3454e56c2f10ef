/*
 * Builds the primitive meshes through their create functions and checks them as plain data:
 * contentsOf copies a mesh into a MeshContents, and the vertex, normal and index checks read that
 * copy. The general test runs over a table of shapes whose builders take the element type, so the
 * triangle mesh can be compared with its line and point forms. Two further tables cover refused
 * sizes and clamped segment counts, where a refused mesh is an empty Ref and reads back as empty
 * contents.
 */
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/primitives/TVXParametricGeometry.h"
#include "engine/primitives/TVXPrimitiveShapes.h"
#include "engine/utilities/TVXMeshHelpers.h"
#include "tests/engine/primitives/PrimitiveTestSupport.h"

using vxtest::contentsOf;
using vxtest::MeshContents;

namespace {

struct Shape {
    std::string name;
    // Takes the element type, so that one row can be built as triangles, lines and points with
    // equal dimensions.
    std::function<Ref<TVXMesh>(uint32_t)> make;
    size_t elements;          // pieces merged
    TVXVector3 min, max;      // every vertex lies inside
    // Zero means no cut faces, so element 0 can never be named as one. Every element from this
    // index to the last is taken as a cut face: 3 in the partial cylinder's five elements means 3
    // and 4.
    size_t firstCutFace = 0;  // the element of the first cut face of a partial revolution, if any
};

// Bounds follow from the dimensions: the 1 × 2 × 3 box reaches ±0.5, ±1 and ±1.5, the torus 0.5 +
// 0.25 = 0.75 sideways, and the pyramid stands on y = 0. A partial revolution keeps the bounds of
// its full form and adds two elements, as the cylinder's 3 become 5.
std::vector<Shape> shapes() {
    return {
        {"sphere",
         [](uint32_t t) { return VXTVX_MeshCreateSphere(t, 48, kTVXPrimitiveTypeSphere, 0.5, 1); },
         1,
         {-0.5, -0.5, -0.5},
         {0.5, 0.5, 0.5}},
        {"partial sphere",
         [](uint32_t t) { return VXTVX_MeshCreateSphere(t, 24, kTVXPrimitiveTypeSphere, 1, 0.75); },
         3,
         {-1, -1, -1},
         {1, 1, 1},
         1},
        {"hemisphere",
         [](uint32_t t) { return VXTVX_MeshCreateSphere(t, 24, kTVXPrimitiveTypeHemisphere, 1, 1); },
         1,
         {-1, 0, -1},
         {1, 1, 1}},
        {"partial hemisphere",
         [](uint32_t t) { return VXTVX_MeshCreateSphere(t, 24, kTVXPrimitiveTypeHemisphere, 1, 0.5); },
         3,
         {-1, 0, -1},
         {1, 1, 1},
         1},
        {"cylinder",
         [](uint32_t t) { return VXTVX_MeshCreateCylinder(t, 48, 2, 0.5, 1, 1); },
         3,
         {-0.5, -0.5, -0.5},
         {0.5, 0.5, 0.5}},
        {"partial cylinder",
         [](uint32_t t) { return VXTVX_MeshCreateCylinder(t, 48, 2, 0.5, 1, 0.5); },
         5,
         {-0.5, -0.5, -0.5},
         {0.5, 0.5, 0.5},
         3},
        {"cone",
         [](uint32_t t) { return VXTVX_MeshCreateCone(t, 48, 1, 0, 0.5, 1); },
         2,
         {-0.5, -0.5, -0.5},
         {0.5, 0.5, 0.5}},
        {"frustum",
         [](uint32_t t) { return VXTVX_MeshCreateCone(t, 48, 3, 0.25, 0.5, 2); },
         3,
         {-0.5, -1, -0.5},
         {0.5, 1, 0.5}},
        {"inverted cone",
         [](uint32_t t) { return VXTVX_MeshCreateCone(t, 16, 1, 0.5, 0, 1); },
         2,
         {-0.5, -0.5, -0.5},
         {0.5, 0.5, 0.5}},
        {"tube",
         [](uint32_t t) { return VXTVX_MeshCreateTube(t, 48, 1, 0.25, 0.5, 1, 1); },
         4,
         {-0.5, -0.5, -0.5},
         {0.5, 0.5, 0.5}},
        {"partial tube",
         [](uint32_t t) { return VXTVX_MeshCreateTube(t, 48, 2, 0.25, 0.5, 1, 0.3); },
         6,
         {-0.5, -0.5, -0.5},
         {0.5, 0.5, 0.5},
         4},
        {"capsule",
         [](uint32_t t) { return VXTVX_MeshCreateCapsule(t, 48, 1, 24, 0.5, 2); },
         1,
         {-0.5, -1, -0.5},
         {0.5, 1, 0.5}},
        {"torus",
         [](uint32_t t) { return VXTVX_MeshCreateTorus(t, 48, 24, 0.5, 0.25, 1); },
         1,
         {-0.75, -0.25, -0.75},
         {0.75, 0.25, 0.75}},
        {"partial torus",
         [](uint32_t t) { return VXTVX_MeshCreateTorus(t, 48, 24, 0.5, 0.25, 0.6); },
         3,
         {-0.75, -0.25, -0.75},
         {0.75, 0.25, 0.75},
         1},
        {"box",
         [](uint32_t t) { return VXTVX_MeshCreateChamferBox(t, 1, 2, 3, 10, 1, 2, 3, 0); },
         6,
         {-0.5, -1, -1.5},
         {0.5, 1, 1.5}},
        {"chamfered box",
         [](uint32_t t) { return VXTVX_MeshCreateChamferBox(t, 2, 1, 3, 10, 1, 2, 3, 0.2); },
         6,
         {-0.5, -1, -1.5},
         {0.5, 1, 1.5}},
        {"pyramid",
         [](uint32_t t) { return VXTVX_MeshCreatePyramid(t, 1, 2, 3, 2, 3, 1.9); },
         5,
         {-0.5, 0, -1.5},
         {0.5, 2, 1.5}},
    };
}

}  // namespace

// Checks each row in full as triangles, then rebuilds it as lines and points, which must keep the
// vertex count and carry non-empty elements with valid indices.
TEST(PrimitiveShapes, EveryShapeIsClosedOutwardFacingAndInsideItsBounds) {
    for (const Shape& shape : shapes()) {
        SCOPED_TRACE(shape.name);
        Ref<TVXMesh> mesh = shape.make(kTVXMeshElementTypeTriangles);
        ASSERT_TRUE(mesh);
        const MeshContents m = contentsOf(mesh.get());
        EXPECT_EQ(m.elements.size(), shape.elements);
        EXPECT_TRUE(vxtest::allFinite(m));
        EXPECT_EQ(vxtest::indicesOutOfRange(m), 0u);
        EXPECT_EQ(vxtest::invertedTriangles(m), 0u);
        size_t outside = 0;
        // Strays are counted and compared once, giving one failure per shape. The 1e-6 margin
        // allows for rounding at points exactly on a bound, such as a cylinder cap at y = 0.5.
        for (const TVXVector3& p : m.positions)
            if (p.x < shape.min.x - 1e-6 || p.y < shape.min.y - 1e-6 || p.z < shape.min.z - 1e-6 ||
                p.x > shape.max.x + 1e-6 || p.y > shape.max.y + 1e-6 || p.z > shape.max.z + 1e-6)
                ++outside;
        EXPECT_EQ(outside, 0u);
        // The faces that close a partial revolution face away from the solid it leaves.
        if (shape.firstCutFace) {
            // The mean of all vertices, not the centre of volume: dense areas pull it towards
            // them. It only has to lie on the solid's side of each cut.
            TVXVector3 centre{};
            for (const TVXVector3& p : m.positions) centre.x += p.x, centre.y += p.y, centre.z += p.z;
            const double n = double(m.positions.size());
            centre = {centre.x / n, centre.y / n, centre.z / n};
            for (size_t e = shape.firstCutFace; e < m.elements.size(); ++e) {
                // Starts again for each face, so that a reversed face cannot be outweighed by a
                // correct one.
                double facing = 0;
                for (uint32_t i : m.elements[e].indices) {
                    const TVXVector3 &p = m.positions[i], &nv = m.normals[i];
                    // On a flat face each term is the distance from the centre to the face's
                    // plane, positive when the normal points away. Vertices used by several
                    // triangles count once per index, which does not change the sign.
                    facing += (p.x - centre.x) * nv.x + (p.y - centre.y) * nv.y + (p.z - centre.z) * nv.z;
                }
                EXPECT_GT(facing, 0) << "cut face " << e;
            }
        }
        for (uint32_t type : {kTVXMeshElementTypeLines, kTVXMeshElementTypePoints}) {
            const MeshContents other = contentsOf(shape.make(type).get());
            EXPECT_EQ(other.positions.size(), m.positions.size());
            for (const MeshContents::Element& e : other.elements) {
                EXPECT_EQ(e.type, type);
                EXPECT_GT(e.count, 0u);
            }
            EXPECT_EQ(vxtest::indicesOutOfRange(other), 0u);
        }
    }
}

// Several rows sit on either side of a limit: a capsule of radius 0.5 may be 1 high but not 0.999,
// a smallest side of 1 takes a chamfer of 0.5 but not 0.51, and a tube's radii may be equal but
// not 0.6 inside 0.5. Rings and pyramids accept zero sizes, yet still refuse infinite and
// not-a-number ones.
TEST(PrimitiveShapes, SizesOutsideTheShapeAreRefused) {
    struct Case {
        const char* name;
        // Filled while the array is initialised, so every builder has run before the first check.
        Ref<TVXMesh> mesh;
        bool built;
    } cases[] = {
        {"sphere radius 0", VXTVX_MeshCreateSphere(0, 8, kTVXPrimitiveTypeSphere, 0, 1), false},
        {"cylinder height 0", VXTVX_MeshCreateCylinder(0, 8, 1, 1, 0, 1), false},
        {"cylinder radius -1", VXTVX_MeshCreateCylinder(0, 8, 1, -1, 1, 1), false},
        {"cone radius -1", VXTVX_MeshCreateCone(0, 8, 1, -1, 1, 1), false},
        {"cone both radii 0", VXTVX_MeshCreateCone(0, 8, 1, 0, 0, 1), false},
        {"cone not-a-number", VXTVX_MeshCreateCone(0, 8, 1, std::nan(""), 1, 1), false},
        {"tube inner above outer", VXTVX_MeshCreateTube(0, 8, 1, 0.6, 0.5, 1, 1), false},
        {"tube inner 0", VXTVX_MeshCreateTube(0, 8, 1, 0, 0.5, 1, 1), false},
        {"tube inner equal to outer", VXTVX_MeshCreateTube(0, 8, 1, 0.5, 0.5, 1, 1), true},
        {"capsule height twice the radius", VXTVX_MeshCreateCapsule(0, 8, 1, 4, 0.5, 1), true},
        {"capsule shorter than its caps", VXTVX_MeshCreateCapsule(0, 8, 1, 4, 0.5, 0.999), false},
        {"torus pipe 0", VXTVX_MeshCreateTorus(0, 8, 8, 1, 0, 1), false},
        {"box chamfer half the smallest side", VXTVX_MeshCreateChamferBox(0, 1, 1, 1, 4, 1, 2, 3, 0.5), true},
        {"box chamfer above half a side", VXTVX_MeshCreateChamferBox(0, 1, 1, 1, 4, 1, 2, 3, 0.51), false},
        {"box chamfer negative", VXTVX_MeshCreateChamferBox(0, 1, 1, 1, 4, 1, 2, 3, -0.1), false},
        {"box length 0", VXTVX_MeshCreateChamferBox(0, 1, 1, 1, 4, 1, 2, 0, 0), false},
        {"ring of any size", VXTVX_MeshCreateRing(0, 8, 0, 0, 0, 1), true},
        {"pyramid of any size", VXTVX_MeshCreatePyramid(0, 0, 0, 0, 0, 0, 0), true},
        // Sizes a float cannot hold would build non-finite vertices.
        {"sphere radius infinite", VXTVX_MeshCreateSphere(0, 8, kTVXPrimitiveTypeSphere, INFINITY, 1), false},
        {"geosphere radius infinite", VXTVX_MeshCreateSphere(0, 8, kTVXPrimitiveTypeGeosphere, INFINITY, 1), false},
        {"sphere span infinite", VXTVX_MeshCreateSphere(0, 8, kTVXPrimitiveTypeSphere, 1, INFINITY), false},
        {"sphere radius beyond a float", VXTVX_MeshCreateSphere(0, 8, kTVXPrimitiveTypeSphere, 1e39, 1), false},
        {"cylinder height infinite", VXTVX_MeshCreateCylinder(0, 8, 1, 1, INFINITY, 1), false},
        {"cone radius infinite", VXTVX_MeshCreateCone(0, 8, 1, INFINITY, 1, 1), false},
        {"tube outer infinite", VXTVX_MeshCreateTube(0, 8, 1, 0.5, INFINITY, 1, 1), false},
        {"capsule height infinite", VXTVX_MeshCreateCapsule(0, 8, 1, 4, 0.5, INFINITY), false},
        {"torus ring infinite", VXTVX_MeshCreateTorus(0, 8, 8, INFINITY, 0.5, 1), false},
        {"box width infinite", VXTVX_MeshCreateChamferBox(0, 1, 1, 1, 4, INFINITY, 2, 3, 0.1), false},
        {"ring outer infinite", VXTVX_MeshCreateRing(0, 8, INFINITY, 0, 0, 1), false},
        {"ring height not-a-number", VXTVX_MeshCreateRing(0, 8, 1, 0, std::nan(""), 1), false},
        {"pyramid width infinite", VXTVX_MeshCreatePyramid(0, INFINITY, 1, 1, 1, 1, 1), false},
        {"pyramid length not-a-number", VXTVX_MeshCreatePyramid(0, 1, 1, std::nan(""), 1, 1, 1), false},
        {"plane width infinite", VXTVX_MeshCreatePlane(0, INFINITY, 1, 1, 1), false},
        {"tetrahedron radius infinite", VXTVX_GeometryCreateSmoothTetrahedron(0, INFINITY), false},
        {"icosahedron radius not-a-number", VXTVX_GeometryCreateSmoothIcosahedron(0, std::nan("")), false},
    };
    for (const Case& c : cases) EXPECT_EQ(bool(c.mesh), c.built) << c.name;
}

// The clamped cylinder has 4 side vertices and two caps of 4, 12 in all. The torus would need 4097
// × 4097 = 16,785,409 vertices, above 2^22 = 4,194,304, so it expects none. The capsule is clamped
// on one axis only and stays below with 4097 × 6 = 24,582. Three of the pyramid's faces follow the
// width count, and the other two keep 4 vertices each.
TEST(PrimitiveShapes, SegmentCountsAreClampedBeforeTheyAllocate) {
    struct Case {
        const char* name;
        Ref<TVXMesh> mesh;
        size_t vertices;
    } cases[] = {
        // Counts below 1 are 1: a sphere of 1 × 1 segments has 2 × 2 samples.
        {"sphere of 0 segments", VXTVX_MeshCreateSphere(0, 0, kTVXPrimitiveTypeSphere, 1, 1), 4},
        {"cylinder of negative segments", VXTVX_MeshCreateCylinder(0, -5, -5, 1, 1, 1), 4 + 2 * 4},
        // 4096 per axis at most, and a piece of more than 2^22 vertices is refused.
        {"torus of a billion segments", VXTVX_MeshCreateTorus(0, 1 << 30, 1 << 30, 1, 0.5, 1), 0},
        {"capsule of a billion rotation segments", VXTVX_MeshCreateCapsule(0, 1 << 30, 1, 1, 0.5, 2), 4097 * 6},
        {"pyramid of a billion segments", VXTVX_MeshCreatePyramid(0, 1, 1, 1, 1e9, 1, 1), 3 * (4097 * 2) + 2 * 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MeshContents m = contentsOf(c.mesh.get());
        EXPECT_EQ(m.positions.size(), c.vertices);
        EXPECT_TRUE(vxtest::allFinite(m));
    }
}

TEST(PrimitiveShapes, ChamferedBoxesAreRoundedBoxesWithHalfChamfersPerFace) {
    // Three different sides would expose swapped axes, and r is below half the smallest side, so
    // the shrunk box keeps some extent on each axis.
    const double w = 1, h = 2, l = 3, r = 0.25;
    const MeshContents m = contentsOf(VXTVX_MeshCreateChamferBox(0, 1, 1, 1, 10, w, h, l, r).get());
    ASSERT_EQ(m.elements.size(), 6u);
    // 10 chamfer segments give 5 per chamfer half: (1 + 1) + 2·(5 + 1) samples each way.
    EXPECT_EQ(m.positions.size(), 6u * 14 * 14);
    // Every vertex lies at the chamfer radius from the box shrunk by it, along its normal.
    for (size_t i = 0; i < m.positions.size(); ++i) {
        const TVXVector3& p = m.positions[i];
        // Clamping finds the nearest point of the shrunk box, whose half sides are 0.25, 0.75 and
        // 1.25. A vertex at (0.5, 0, 0) clamps to (0.25, 0, 0), which leaves d = (0.25, 0, 0), of
        // length r.
        const TVXVector3 q{std::clamp(p.x, -w / 2 + r, w / 2 - r), std::clamp(p.y, -h / 2 + r, h / 2 - r),
                           std::clamp(p.z, -l / 2 + r, l / 2 - r)};
        const TVXVector3 d{p.x - q.x, p.y - q.y, p.z - q.z};
        const double distance = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        ASSERT_NEAR(distance, r, 1e-5) << i;
        const TVXVector3& n = m.normals[i];
        // As d has length r, a unit normal gives a dot product of r only when it runs along d, so
        // a tilted or flipped normal fails.
        ASSERT_NEAR(n.x * d.x + n.y * d.y + n.z * d.z, r, 1e-5) << i;
    }
    // Without a chamfer the 10 chamfer segments add no samples: 4 · 6 + 2 · 4 = 32 vertices.
    const MeshContents flat = contentsOf(VXTVX_MeshCreateChamferBox(0, 2, 1, 1, 10, w, h, l, 0).get());
    EXPECT_EQ(flat.positions.size(), 4u * (3 * 2) + 2u * (2 * 2));  // width 2 segments on 4 faces
    // Both counts come out as one segment per chamfer half: (1 + 1) + 2 · (1 + 1) = 6 samples each
    // way.
    for (int32_t segments : {0, 1}) {
        const MeshContents one = contentsOf(VXTVX_MeshCreateChamferBox(0, 1, 1, 1, segments, w, h, l, r).get());
        EXPECT_EQ(one.positions.size(), 6u * 6 * 6) << segments;
    }
}

// With height 2 and radius 0.5 the poles lie at y = ±1 and the caps end at y = ±0.5. The texture's
// t runs against y, from 1 at the bottom to 0 at the top.
TEST(PrimitiveShapes, CapsuleTextureRunsFromTheSouthPoleToTheNorthPole) {
    const MeshContents m = contentsOf(VXTVX_MeshCreateCapsule(0, 8, 1, 4, 0.5, 2).get());
    // For an empty range min_element and max_element return end(), which must not be dereferenced.
    ASSERT_FALSE(m.positions.empty());
    const auto lowest = std::min_element(m.positions.begin(), m.positions.end(),
                                         [](const TVXVector3& a, const TVXVector3& b) { return a.y < b.y; });
    const auto highest = std::max_element(m.positions.begin(), m.positions.end(),
                                          [](const TVXVector3& a, const TVXVector3& b) { return a.y < b.y; });
    EXPECT_NEAR(lowest->y, -1, 1e-6);
    EXPECT_NEAR(highest->y, 1, 1e-6);
    EXPECT_FLOAT_EQ(m.texcoords[size_t(lowest - m.positions.begin())].y, 1);
    EXPECT_FLOAT_EQ(m.texcoords[size_t(highest - m.positions.begin())].y, 0);
    // Each cap takes radius / height of the texture: the equators sit at t = 0.75 and 0.25.
    for (size_t i = 0; i < m.positions.size(); ++i) {
        // Rows are found by height, so the check does not depend on vertex order. From the south
        // pole t falls by 0.5 / 2 = 0.25, to 0.75 here.
        if (std::fabs(m.positions[i].y + 0.5) < 1e-6) {
            EXPECT_NEAR(m.texcoords[i].y, 0.75, 1e-6) << i;
        }
        if (std::fabs(m.positions[i].y - 0.5) < 1e-6) {
            EXPECT_NEAR(m.texcoords[i].y, 0.25, 1e-6) << i;
        }
    }
}

// Compares the shared geometry with a sphere built directly from the same parameters, then reads
// those parameters back from it and looks them up in the cache.
TEST(PrimitiveShapes, TheDebugUnitSphereIsTheSpherePrimitiveAsLines) {
    TVXGeometry* shared = TVXSharedUnitWireframeSphere();
    ASSERT_NE(shared, nullptr);
    const MeshContents m = contentsOf(VXTVX_GeometryGetMesh(shared));
    const MeshContents expected =
        contentsOf(VXTVX_MeshCreateSphere(kTVXMeshElementTypeLines, 16, kTVXPrimitiveTypeSphere, 1, 1).get());
    ASSERT_EQ(m.positions.size(), 17u * 17u);
    ASSERT_EQ(m.elements.size(), 1u);
    EXPECT_EQ(m.elements[0].type, kTVXMeshElementTypeLines);
    EXPECT_EQ(m.elements[0].indices, expected.elements[0].indices);
    for (const TVXVector3& p : m.positions) EXPECT_NEAR(std::hypot(p.x, p.y, p.z), 1, 1e-6);
    // Every node helper that reads a node's geometry takes it.
    EXPECT_NE(TVXObjectCast<TVXGeometry>(shared), nullptr);
    EXPECT_EQ(VXTVX_GeometryGetMaterialsAndBindInfoCount(shared), 1);
    // It is a sphere primitive, and its mesh the one the cache holds for those parameters.
    ASSERT_EQ(RfGetTypeID(shared), TVXParametricGeometryGetTypeID());
    // The type check above is fatal, so the parametric getters below are not reached with another
    // kind of geometry.
    TVXParametricGeometry* primitive = shared;
    EXPECT_EQ(TVXParametricGeometryGetIntValue(primitive, kTVXPrimitiveSphereSegments), 16);
    // This parameter holds the mesh element type, not the shape constant kTVXPrimitiveTypeSphere
    // that the builder takes.
    EXPECT_EQ(TVXParametricGeometryGetIntValue(primitive, kTVXPrimitiveType), kTVXMeshElementTypeLines);
    EXPECT_EQ(TVXParametricGeometryGetFloatValue(primitive, kTVXPrimitiveRadius), 1);
    // Asks for at least one, so that other holders of equal parameters do not fail the test.
    EXPECT_GE(TVXParametricGeometryCacheCountForParameters(&TVXParametricGeometryGetPart(primitive)->parameters,
                                                           &TVXParametricGeometryGetPart(primitive)->callbacks),
              1);
}
