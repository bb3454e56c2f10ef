/*
 * Builds planes, polyhedra, geospheres and profile grids, then checks their vertex and primitive
 * counts, index widths, winding and texture coordinates. Meshes are read through contentsOf into a
 * MeshContents, and the checks run on that plain data with the shared vxtest helpers. Most tests
 * walk a table of cases, with SCOPED_TRACE naming the failing row. The geosphere tests build up
 * from the subdivision level through whole spheres to the two steps beneath them, spherical
 * coordinates and seam closure, each fed with a few hand-made points.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "engine/primitives/TVXBuiltInMeshes.h"
#include "engine/primitives/TVXPrimitiveShapes.h"
#include "engine/primitives/TVXProfileMesh.h"
#include "tests/engine/primitives/PrimitiveTestSupport.h"

using vxtest::contentsOf;
using vxtest::MeshContents;

namespace {

double length(const TVXVector3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

}  // namespace

TEST(PrimitivePlane, CountsWidthsAndOrderFollowTheGrid) {
    struct Case {
        uint32_t type;
        double nx, ny;
        size_t vertices;
        // A grid of nx by ny cells has (nx + 1)(ny + 1) vertices and 2·nx·ny triangles: 2 by 3
        // gives 3·4 = 12 and 12. The index width follows the number of indices, not of vertices:
        // 200 by 200 has 40,401 vertices, which 2 bytes could address, yet its 240,000 indices
        // take 4.
        uint32_t count, width;
    } cases[] = {
        {kTVXMeshElementTypeTriangles, 1, 1, 4, 2, 2},
        {kTVXMeshElementTypeTriangles, 2, 3, 12, 12, 2},
        {kTVXMeshElementTypeLines, 2, 3, 12, 17, 2},  // 2·2·3 cell edges + 2 top + 3 left
        {kTVXMeshElementTypePoints, 2, 3, 12, 12, 2},
        {kTVXMeshElementTypeTriangles, 100, 100, 10201, 20000, 2},  // 60,000 indices
        {kTVXMeshElementTypeTriangles, 200, 200, 40401, 80000, 4},  // 240,000 indices
        {kTVXMeshElementTypeTriangles, 2.9, 1.5, 6, 4, 2},          // counts are truncated
        {kTVXMeshElementTypeTriangleStrip, 2, 2, 9, 0, 2},
    };
    for (const Case& c : cases) {
        // The Ref is a temporary that ends with this statement, so everything after it works from
        // the contents and not from the mesh.
        const MeshContents m = contentsOf(VXTVX_MeshCreatePlane(c.type, 2, 4, c.nx, c.ny).get());
        SCOPED_TRACE(testing::Message() << "type " << c.type << " " << c.nx << "x" << c.ny);
        EXPECT_EQ(m.positions.size(), c.vertices);
        ASSERT_EQ(m.elements.size(), 1u);
        EXPECT_EQ(m.elements[0].type, c.type);
        EXPECT_EQ(m.elements[0].count, c.count);
        // A triangle strip is not generated: it gets the vertices but an element with a count of
        // 0, whose width is left unchecked.
        if (c.count) {
            EXPECT_EQ(m.elements[0].bytesPerIndex, c.width);
        }
        EXPECT_EQ(vxtest::indicesOutOfRange(m), 0u);
        EXPECT_EQ(vxtest::invertedTriangles(m), 0u);
    }
    const MeshContents one = contentsOf(VXTVX_MeshCreatePlane(kTVXMeshElementTypeTriangles, 2, 4, 1, 1).get());
    // The two triangles share the diagonal from 0 to 3 and wind the same way. Vertex 3 lies at
    // half the width and half the height, (2/2, 4/2) = (1, 2).
    EXPECT_EQ(one.elements[0].indices, (std::vector<uint32_t>{0, 1, 3, 0, 3, 2}));
    EXPECT_DOUBLE_EQ(one.positions[3].x, 1);
    EXPECT_DOUBLE_EQ(one.positions[3].y, 2);
    EXPECT_DOUBLE_EQ(one.texcoords[0].y, 1);  // the bottom row is t = 1
    EXPECT_DOUBLE_EQ(one.texcoords[3].y, 0);
}

TEST(PrimitivePlane, SegmentCountsFromCompositionsAreBounded) {
    // A count below 1 would divide by zero; a huge one would allocate without bound.
    struct Case {
        // Counts below 1 and NaN act as 1, so NaN by 2 gives 2·3 = 6 vertices. The limits work in
        // two stages: each axis is first cut to 4096, then the total is judged, and 4097² =
        // 16,785,409 vertices yield a null mesh.
        double nx, ny;
        bool built;
        size_t vertices;
    } cases[] = {
        {0, 0, true, 4},          {-7, 1, true, 4}, {std::nan(""), 2, true, 6},
        {1e9, 1, true, 4097 * 2},  // clamped to 4096 per axis
        {1e9, 1e9, false, 0},      // 4097² vertices: refused
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nx << "x" << c.ny);
        Ref<TVXMesh> mesh = VXTVX_MeshCreatePlane(kTVXMeshElementTypeTriangles, 1, 1, c.nx, c.ny);
        ASSERT_EQ(bool(mesh), c.built);
        // A refused mesh is an expected result here and has no contents to read.
        if (!mesh) continue;
        const MeshContents m = contentsOf(mesh.get());
        EXPECT_EQ(m.positions.size(), c.vertices);
        EXPECT_TRUE(vxtest::allFinite(m));
    }
}

TEST(PrimitivePolyhedra, TablesGiveTheirCountsAndFaceOutward) {
    struct Case {
        Ref<TVXMesh> (*make)(uint32_t, double);
        uint32_t type;
        size_t vertices;
        // Lines count three per triangle, so an edge shared by two faces is counted twice: 4·3 =
        // 12 for a solid with 6 edges. Points count the corners of the solid, 4 or 12, and not the
        // 7 or 21 vertices, some of which repeat a position.
        uint32_t count;
    } cases[] = {
        {VXTVX_GeometryCreateSmoothTetrahedron, kTVXMeshElementTypeTriangles, 7, 4},
        {VXTVX_GeometryCreateSmoothTetrahedron, kTVXMeshElementTypeLines, 7, 12},
        {VXTVX_GeometryCreateSmoothTetrahedron, kTVXMeshElementTypePoints, 7, 4},
        {VXTVX_GeometryCreateSmoothTetrahedron, kTVXMeshElementTypeTriangleStrip, 7, 0},
        {VXTVX_GeometryCreateSmoothIcosahedron, kTVXMeshElementTypeTriangles, 21, 20},
        {VXTVX_GeometryCreateSmoothIcosahedron, kTVXMeshElementTypeLines, 21, 60},
        {VXTVX_GeometryCreateSmoothIcosahedron, kTVXMeshElementTypePoints, 21, 12},
        {VXTVX_GeometryCreateSmoothIcosahedron, kTVXMeshElementTypeTriangleStrip, 21, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.vertices << " vertices, type " << c.type);
        const MeshContents m = contentsOf(c.make(c.type, 2).get());
        ASSERT_EQ(m.positions.size(), c.vertices);
        ASSERT_EQ(m.elements.size(), 1u);
        EXPECT_EQ(m.elements[0].count, c.count);
        EXPECT_EQ(m.elements[0].indices.empty(), c.count == 0);
        for (size_t i = 0; i < m.positions.size(); ++i) {
            EXPECT_NEAR(length(m.positions[i]), 2, 1e-6) << i;
            EXPECT_NEAR(length(m.normals[i]), 1, 1e-6) << i;
        }
        EXPECT_EQ(vxtest::invertedTriangles(m), 0u);
    }
    // The icosahedron's upper ring sits halfway in azimuth between the lower ring's neighbours.
    const MeshContents ico = contentsOf(VXTVX_GeometryCreateSmoothIcosahedron(0, 1).get());
    for (int k = 0; k < 5; ++k) {
        const TVXVector3 &a = ico.positions[5 + size_t(k)], &b = ico.positions[6 + size_t(k)],
                         &up = ico.positions[11 + size_t(k)];
        // Adding the two neighbours gives a vector along their bisector, which avoids averaging
        // two angles that may lie on either side of ±π.
        const double mid = std::atan2(a.x + b.x, a.z + b.z), angle = std::atan2(up.x, up.z);
        // remainder removes whole turns: −π and π differ by 2π but are the same direction.
        EXPECT_NEAR(std::remainder(mid - angle, 2 * M_PI), 0, 1e-6) << k;
    }
    // Vertex 10 repeats the position of vertex 5 with a texture x of 1, closing the ring. The loop
    // above relies on it at k = 4, where b is vertex 10.
    EXPECT_DOUBLE_EQ(ico.positions[10].x, ico.positions[5].x);
    EXPECT_DOUBLE_EQ(ico.texcoords[10].x, 1);
}

TEST(PrimitiveGeosphere, SubdivisionLevelsFollowTheSegmentCount) {
    const struct {
        // Counts up to 6, negative ones included, mean no subdivision. The level stays at 8 even
        // for 1 << 30, and since each level multiplies the faces by four, that bounds an
        // icosahedron at 20·4⁸ = 1,310,720 triangles before the seam is split.
        int32_t segments, levels;
    } cases[] = {{-3, 0}, {0, 0}, {6, 0}, {7, 1}, {8, 1}, {9, 2}, {14, 2}, {15, 3}, {48, 4}, {1 << 30, 8}};
    for (const auto& c : cases) EXPECT_EQ(TVXGeosphereSubdivisionLevels(c.segments), c.levels) << c.segments;
}

TEST(PrimitiveGeosphere, SubdividedSpheresStayOnTheRadiusAndFaceOutward) {
    for (const char* base : {kTVXPrimitiveTypeIcosahedron, kTVXPrimitiveTypeTetrahedron})
        for (int32_t segments : {6, 8, 48}) {
            SCOPED_TRACE(testing::Message() << base << " " << segments);
            const MeshContents m = contentsOf(VXTVX_MeshCreateGeosphere(0, segments, base, 1.5).get());
            const size_t faces = base == kTVXPrimitiveTypeTetrahedron ? 4 : 20;
            // Two bits per level is a factor of four: 48 segments mean 4 levels, so the
            // icosahedron gives 20 << 8 = 5120.
            const size_t subdivided = faces << (2 * TVXGeosphereSubdivisionLevels(segments));
            ASSERT_EQ(m.elements.size(), 1u);
            // Geospheres use 4-byte indices at any size, even for the 4 faces of an undivided
            // tetrahedron.
            EXPECT_EQ(m.elements[0].bytesPerIndex, 4u);
            // Only the triangles across the seam are split in two.
            EXPECT_GE(m.triangles(), subdivided);
            EXPECT_LT(m.triangles(), subdivided + subdivided / 4 + 4);
            EXPECT_EQ(vxtest::indicesOutOfRange(m), 0u);
            EXPECT_EQ(vxtest::invertedTriangles(m), 0u);
            // Subdivided vertices lie on the sphere; the seam splits add chord midpoints in pairs.
            size_t inside = 0;
            for (size_t i = 0; i < m.positions.size(); ++i) {
                const double r = length(m.positions[i]);
                // Seam points lie on straight edges and so below the radius. The closest an
                // undivided tetrahedron's edge comes to the center is 1.5/√3, about 0.87, so 0.5
                // leaves room while still catching collapsed vertices.
                if (r > 1.5 + 1e-5 || r < 0.5) ADD_FAILURE() << "vertex " << i << " at " << r;
                if (r < 1.5 - 1e-5) ++inside;
                // Written as a negated range test so that a NaN coordinate fails as well.
                if (!(m.texcoords[i].x >= 0 && m.texcoords[i].x <= 1 && m.texcoords[i].y >= 0 && m.texcoords[i].y <= 1))
                    ADD_FAILURE() << "texture coordinate " << i << " outside the unit square";
            }
            // Each split point is stored twice, once for either side of the seam, so an odd number
            // would mean a lost copy.
            EXPECT_EQ(inside % 2, 0u);
        }
    const MeshContents lines =
        contentsOf(VXTVX_MeshCreateGeosphere(kTVXMeshElementTypeLines, 48, kTVXPrimitiveTypeIcosahedron, 1).get());
    const MeshContents triangles = contentsOf(VXTVX_MeshCreateGeosphere(0, 48, kTVXPrimitiveTypeIcosahedron, 1).get());
    // Both meshes use the same segment count and so the same seam splits, which makes the factor
    // of three exact.
    EXPECT_EQ(lines.elements[0].count, 3 * triangles.elements[0].count);
    // The sphere builder's geosphere type is the subdivided icosahedron.
    const MeshContents sphere = contentsOf(VXTVX_MeshCreateSphere(0, 48, kTVXPrimitiveTypeGeosphere, 1, 0.5).get());
    EXPECT_EQ(sphere.triangles(), triangles.triangles());
}

TEST(PrimitiveGeosphere, SphericalCoordinatesRunFromPlusXAndPlusZ) {
    Ref<TVXMeshSource> points =
        VXTVX_MeshSourceCreateMutable(nullptr, kTVXMeshSourceSemanticVertex, 0, 3, kRfNumberFloatType);
    // Texture x is the angle from +x towards +y as a fraction of a full turn, so −y gives 270/360
    // = 0.75. Texture y is the angle from +z as a fraction of a half turn, so (1, 0, 1) gives
    // 45/180 = 0.25. The lengths vary because only the direction may matter.
    const TVXVector3 samples[] = {{2, 0, 0}, {0, 3, 0}, {0, -1, 0}, {0, 0, 5}, {0, 0, -5}, {1, 0, 1}};
    TVXMeshSourceAppendVector3(points.get(), samples, 6);
    Ref<TVXMeshSource> normals =
        VXTVX_MeshSourceCreateMutable(nullptr, kTVXMeshSourceSemanticNormal, 0, 3, kRfNumberFloatType);
    Ref<TVXMeshSource> texcoords =
        VXTVX_MeshSourceCreateMutable(nullptr, kTVXMeshSourceSemanticTexcoord, 0, 2, kRfNumberFloatType);
    // The two output sources start empty and receive one entry per point; the count is asserted
    // before they are read by index.
    CreateSphereNormalsAndTexCoordForPoints(points.get(), normals.get(), texcoords.get());
    ASSERT_EQ(VXTVX_MeshSourceGetCount(normals.get()), 6);
    // On the z axis the azimuth direction is zero, whose angle from +x is a quarter turn.
    const double expected[][2] = {{0, 0.5}, {0.25, 0.5}, {0.75, 0.5}, {0.25, 0}, {0.25, 1}, {0, 0.25}};
    for (int i = 0; i < 6; ++i) {
        TVXVector2 t{};
        TVXVector3 n{};
        TVXMeshSourceGetValueAtIndexAsVector2(texcoords.get(), &t, i);
        TVXMeshSourceGetValueAtIndexAsVector3(normals.get(), &n, i);
        EXPECT_NEAR(t.x, expected[i][0], 1e-6) << i;
        EXPECT_NEAR(t.y, expected[i][1], 1e-6) << i;
        EXPECT_NEAR(length(n), 1, 1e-6) << i;
    }
}

TEST(PrimitiveGeosphere, SeamClosureSplitsTrianglesAcrossTheSeamPlane) {
    // Vertex 0 lies on the seam (x = 0, z > 0); triangle (0, 1, 2) crosses it, (0, 2, 3) touches it
    // from the negative side, (4, 5, 6) is far from it.
    TVXMeshPiece piece;
    const float p[][3] = {{0, 0, 1}, {-1, 1, 1}, {1, 1, 1}, {-1, -1, 1}, {0, 0, -1}, {1, 0, -1}, {0, 1, -1}};
    for (const auto& v : p) {
        // All texture coordinates start at 0.5, so a 0 or 1 found later must have been written by
        // the seam closure.
        const float n[3] = {0, 0, 1}, t[2] = {0.5f, 0.5f};
        piece.addVertex(v, n, t);
    }
    TVXMeshPieceElement e;
    // Vertices 1 and 2 have x = −1 and 1, so edge 1–2 of the first triangle crosses the seam
    // plane. The second triangle has no x above 0, and the third lies at z = −1, on the far side.
    e.indices = {0, 1, 2, 0, 3, 1, 4, 5, 6};
    // Counts triangles, not indices: nine indices make three.
    e.count = 3;
    piece.elements.push_back(e);
    const MeshContents m = contentsOf(CreateGeosphereWithFixedClosure(TVXMeshPieceCreateMesh(piece).get()).get());
    ASSERT_EQ(m.positions.size(), 7u + 1 + 2);  // the seam copy and the split midpoint twice
    EXPECT_DOUBLE_EQ(m.texcoords[7].x, 1);      // the seam copy
    ASSERT_EQ(m.elements.size(), 1u);
    EXPECT_EQ(m.elements[0].bytesPerIndex, 4u);
    EXPECT_EQ(m.elements[0].count, 4u);
    // Triangle 0, 1, 2 is cut at the middle of edge 1–2, (0, 1, 1). The positive half uses vertex
    // 0 and midpoint 8 with texture x 0, the negative half the copies 7 and 9 with texture x 1.
    // Both halves keep the winding of the original.
    EXPECT_EQ(m.elements[0].indices,
              (std::vector<uint32_t>{0, 8, 2, 7, 1, 9,  // across: both halves, each with its own copies
                                     7, 3, 1,           // wholly on the negative side: the seam copy
                                     4, 5, 6}));
    EXPECT_DOUBLE_EQ(m.positions[8].x, 0);
    EXPECT_DOUBLE_EQ(m.texcoords[8].x, 0);
    EXPECT_DOUBLE_EQ(m.texcoords[9].x, 1);
}

TEST(PrimitiveProfiles, GridsGiveTheirPrimitiveCountsAndWidths) {
    // A plain grid over a flat profile: u up, v across.
    const TVXProfileFunction flat = [](float* out, uint32_t semantic, int32_t, int32_t, float, float, float, float,
                                       float, float u, float v) {
        // Any semantic other than texture coordinate and position is answered with the normal.
        if (semantic == kTVXMeshSourceSemanticTexcoord) {
            out[0] = v, out[1] = u;
        } else if (semantic == kTVXMeshSourceSemanticVertex) {
            out[0] = v, out[1] = u, out[2] = 0;
        } else {
            out[0] = 0, out[1] = 0, out[2] = -1;
        }
    };
    struct Case {
        uint32_t type;
        // Each entry is the segment count of one section, and sections do not share border
        // vertices: {2, 1} by {1, 1} gives (3 + 2)·(2 + 2) = 20.
        std::vector<int32_t> u, v;
        // A closed end drops one triangle per v segment, since that row collapses to a point. The
        // disc has 2·8 − 8 = 8; with both ends closed, 12 − 2·2 = 8.
        bool closeStart, closeEnd;
        size_t vertices;
        // Points report the triangle figure, 24 for 3 by 4, not the 20 vertices. Unlike the plane,
        // the width follows the vertex count: 255·257 = 65,535 vertices keep 2 bytes despite
        // 390,144 indices, and one vertex more takes 4.
        uint32_t count, width;
    } cases[] = {
        {kTVXMeshElementTypeTriangles, {1}, {8}, false, true, 18, 8, 2},  // a disc: a fan of 8 over 2·9
        {kTVXMeshElementTypeTriangles, {3}, {4}, false, false, 20, 24, 2},
        {kTVXMeshElementTypeLines, {3}, {4}, false, false, 20, 2 * 12 + 3 + 4, 2},
        {kTVXMeshElementTypePoints, {3}, {4}, false, false, 20, 24, 2},
        {kTVXMeshElementTypeTriangles, {2, 1}, {1, 1}, true, true, 20, 2 * 3 * 2 - 2 * 2, 2},
        {kTVXMeshElementTypeTriangleStrip, {3}, {4}, false, false, 20, 0, 2},
        {kTVXMeshElementTypeTriangles, {255}, {255}, false, false, 65536, 2 * 255 * 255, 4},
        {kTVXMeshElementTypeTriangles, {254}, {256}, false, false, 65535, 2 * 254 * 256, 2},
        {kTVXMeshElementTypeTriangles, {3}, {0}, false, false, 8, 6, 2},  // a count of 0 is 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " u " << c.u[0] << " v " << c.v[0]);
        const MeshContents m =
            contentsOf(VXTVX_MeshCreateFromProfile(flat, c.type, c.u.data(), int32_t(c.u.size()), c.closeStart,
                                                   c.closeEnd, c.v.data(), int32_t(c.v.size()), 0, 0, 0, 0, 0, 1)
                           .get());
        ASSERT_EQ(m.elements.size(), 1u);
        EXPECT_EQ(m.positions.size(), c.vertices);
        EXPECT_EQ(m.elements[0].count, c.count);
        if (c.count) {
            EXPECT_EQ(m.elements[0].bytesPerIndex, c.width);
        }
        EXPECT_EQ(vxtest::indicesOutOfRange(m), 0u);
        EXPECT_TRUE(vxtest::allFinite(m));
    }
}
