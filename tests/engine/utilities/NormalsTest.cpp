/*
 * Tests how normals and tangents are made per vertex from triangles, and how a mesh's sources are
 * repacked into bytes or into one interleaved buffer. The builders make a cube with shared or
 * separate corners and a textured square, simple enough that the expected vectors follow from the
 * geometry. Normals go either into a new source or into one the caller passes, which must fit the
 * vertices and stays untouched when it does not. Tangents are worked out from positions, normals
 * and texture coordinates together, so those tests start from the full square.
 */
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/TVXImage.h"
#include "engine/core/TVXMaterialProperties.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXSourceAccessor.h"
#include "engine/utilities/TVXNormals.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/core/MeshTestSupport.h"

using vxtest::floatSource;
using vxtest::makeElement;
using vxtest::mutableFloatSource;
using vxtest::valuesOf;

namespace {

// A unit cube: 8 shared corners, or 24 vertices with 4 of its own per face.
struct Cube {
    // Flat x, y, z triples: vertex v starts at 3 × v.
    std::vector<float> positions;
    std::vector<uint32_t> indices;
};
Cube cube(bool shared) {
    const float corner[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    // Faces counter-clockwise seen from outside.
    const uint32_t faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {0, 4, 7, 3}};
    Cube c;
    if (shared)
        for (const auto& p : corner) c.positions.insert(c.positions.end(), p, p + 3);
    for (const auto& f : faces) {
        uint32_t v[4];
        for (int k = 0; k < 4; ++k) {
            if (shared) {
                v[k] = f[k];
            } else {
                // Taken before the insert, so it is the number of the vertex about to be added:
                // the first face gets 0 to 3, the second 4 to 7, the last 20 to 23.
                v[k] = uint32_t(c.positions.size() / 3);
                c.positions.insert(c.positions.end(), corner[f[k]], corner[f[k]] + 3);
            }
        }
        // Splits the face along the diagonal from its first to its third corner. Both halves keep
        // the face's winding, which decides the side their normals point to.
        c.indices.insert(c.indices.end(), {v[0], v[1], v[2], v[0], v[2], v[3]});
    }
    return c;
}

// A null result becomes an empty vector, so a failure shows as a wrong size in the caller.
std::vector<double> normalsOf(const std::vector<float>& positions, TVXMeshElement* element) {
    Ref<TVXMeshSource> normals =
        TVXCreateNormalsWithGeometry(floatSource(kTVXMeshSourceSemanticVertex, 3, positions).get(), element);
    return normals ? valuesOf(normals.get()) : std::vector<double>{};
}

// A square in z = 0 with coordinates (s, t) = (x, y), mirrored in s on demand, and normals +z.
Ref<TVXMesh> texturedQuad(bool mirrored, std::vector<float> texcoords = {}) {
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    VXTVX_MeshAddSource(mesh.get(),
                        floatSource(kTVXMeshSourceSemanticVertex, 3, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}).get());
    VXTVX_MeshAddSource(mesh.get(),
                        floatSource(kTVXMeshSourceSemanticNormal, 3, {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}).get());
    // Coordinates passed in win over the mirrored flag. Mirroring makes s = 1 − x and leaves t =
    // y, so s grows towards −x.
    if (texcoords.empty())
        texcoords = mirrored ? std::vector<float>{1, 0, 0, 0, 0, 1, 1, 1} : std::vector<float>{0, 0, 1, 0, 1, 1, 0, 1};
    VXTVX_MeshAddSource(mesh.get(), floatSource(kTVXMeshSourceSemanticTexcoord, 2, texcoords).get());
    TVXMeshAppendElement(mesh.get(), makeElement(kTVXMeshElementTypeTriangles, 2, {0, 1, 2, 0, 2, 3}, 2).get());
    return mesh;
}

}  // namespace

TEST(Normals, SharedVerticesBlendAndOwnVerticesKeepTheirFace) {
    // Separate corners give 6 × 4 = 24 vertices and shared ones 8; both use 6 × 2 = 12 triangles.
    for (bool shared : {false, true}) {
        const Cube c = cube(shared);
        Ref<TVXMeshElement> element =
            makeElement(kTVXMeshElementTypeTriangles, 2, c.indices, uint32_t(c.indices.size() / 3));
        const std::vector<double> n = normalsOf(c.positions, element.get());
        ASSERT_EQ(n.size(), c.positions.size());
        for (size_t v = 0; v < n.size() / 3; ++v) {
            const double length =
                std::sqrt(n[3 * v] * n[3 * v] + n[3 * v + 1] * n[3 * v + 1] + n[3 * v + 2] * n[3 * v + 2]);
            EXPECT_NEAR(length, 1, 1e-6) << v;
            // Each normal points away from the centre; own vertices along one axis, shared corners
            // along the diagonal through them.
            for (int k = 0; k < 3; ++k) {
                // The centre is at 0.5 on each axis, so this is +0.5 or −0.5, its sign being the
                // side the vertex lies on. A normal along one axis gives two products of zero,
                // hence the small negative margin for rounding.
                const double outward = c.positions[3 * v + k] - 0.5;
                EXPECT_GE(n[3 * v + k] * outward, -1e-9) << v;
                if (shared) {
                    // Equal shares from three faces would give 1/√3, about 0.577. The limit is
                    // lower because the diagonals can split the shares unevenly: vertex 2 is in
                    // two triangles of two faces but one of the third, and weights 2, 2, 1 give
                    // 1/3 for the smallest component.
                    EXPECT_GT(std::fabs(n[3 * v + k]), 0.3) << v;
                }
            }
            if (!shared) {
                // The absolute components of a unit vector add up to 1 only when two of them are
                // zero, so this holds just for a normal along an axis.
                EXPECT_NEAR(std::fabs(n[3 * v]) + std::fabs(n[3 * v + 1]) + std::fabs(n[3 * v + 2]), 1, 1e-9) << v;
            }
        }
    }
}

TEST(Normals, AStripSmoothsLikeTheSameTrianglesInAList) {
    const std::vector<float> positions = {0, 0, 0, 1, 0, 0, 0, 1, 0.5f, 1, 1, 0};
    // The strip's second triangle (1, 2, 3) counts as (3, 2, 1), which the list spells out. Taken
    // unreversed, its normal would point down and cancel the z part of the first one at the shared
    // vertices 1 and 2.
    Ref<TVXMeshElement> strip = makeElement(kTVXMeshElementTypeTriangleStrip, 2, {0, 1, 2, 3}, 2);
    Ref<TVXMeshElement> list = makeElement(kTVXMeshElementTypeTriangles, 2, {0, 1, 2, 3, 2, 1}, 2);
    const std::vector<double> a = normalsOf(positions, strip.get()), b = normalsOf(positions, list.get());
    ASSERT_EQ(a.size(), 12u);
    for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-12) << i;
    // Vertex 0 belongs to the first triangle alone, whose cross product is (0, −0.5, 1), so its z
    // must be positive.
    EXPECT_GT(a[2], 0);
}

TEST(Normals, ANormalSourceThatDoesNotFitIsLeftAlone) {
    Ref<TVXMeshSource> vertices = floatSource(kTVXMeshSourceSemanticVertex, 3, {0, 0, 0, 1, 0, 0, 0, 1, 0});
    Ref<TVXMeshElement> triangle = makeElement(kTVXMeshElementTypeTriangles, 2, {0, 1, 2}, 1);
    // Each case breaks one condition and meets the others: 6 floats make 2 normals for 3 vertices;
    // 6 floats in pairs make 3 values, the right count but the wrong size; the last has 3 full
    // normals but an element of lines. No unit normal has a component of 7, so even a partial
    // write would show.
    struct Case {
        const char* what;
        Ref<TVXMeshSource> normals;
        // Owns nothing in the first two cases; in the third it carries the reference that leak()
        // took out of its Ref.
        TVXMeshElement* element;
        const char* line;
    } cases[] = {
        {"shorter", mutableFloatSource(kTVXMeshSourceSemanticNormal, 3, {7, 7, 7, 7, 7, 7}), triangle.get(),
         "normal count doesn't match vertex count"},
        {"two components", mutableFloatSource(kTVXMeshSourceSemanticNormal, 2, {7, 7, 7, 7, 7, 7}), triangle.get(),
         "component count per value not supported"},
        {"lines", mutableFloatSource(kTVXMeshSourceSemanticNormal, 3, {7, 7, 7, 7, 7, 7, 7, 7, 7}),
         makeElement(kTVXMeshElementTypeLines, 2, {0, 1}, 1).leak(), "can only process triangles"},
    };
    for (Case& c : cases) {
        // A new log for each case, so the expected count of 1 is about this call alone.
        vxtest::EngineLog log;
        const std::vector<double> before = valuesOf(c.normals.get());
        EXPECT_FALSE(TVXUnifyNormalsWithGeometry(vertices.get(), c.element, c.normals.get())) << c.what;
        EXPECT_EQ(valuesOf(c.normals.get()), before) << c.what;
        EXPECT_EQ(log.countContaining(c.line), 1u) << c.what;
    }
    // Gives back the leaked reference. The other two cases point at triangle, which its own Ref
    // releases.
    TVXRelease(cases[2].element);
    Ref<TVXMeshSource> fits = mutableFloatSource(kTVXMeshSourceSemanticNormal, 3, {7, 7, 7, 7, 7, 7, 7, 7, 7});
    ASSERT_TRUE(TVXUnifyNormalsWithGeometry(vertices.get(), triangle.get(), fits.get()));
    // The 7s are overwritten with +z: the triangle lies in z = 0 and runs counter-clockwise seen
    // from above.
    EXPECT_EQ(valuesOf(fits.get()), (std::vector<double>{0, 0, 1, 0, 0, 1, 0, 0, 1}));
}

TEST(Normals, TangentsFollowTheTextureWithHandedness) {
    struct Case {
        const char* what;
        Ref<TVXMesh> mesh;
        // The tangent's x, and the sign in its fourth component: +1 when normal × tangent points
        // the way t grows, −1 when it points against it. For tangent +x, (0, 0, 1) × (1, 0, 0) =
        // (0, 1, 0), which is along t; the mirrored tangent −x gives (0, −1, 0).
        double tx, handedness;
    } cases[] = {{"plain", texturedQuad(false), 1, 1}, {"mirrored", texturedQuad(true), -1, -1}};
    for (const Case& c : cases) {
        TVXMesh* mesh = c.mesh.get();
        Ref<TVXMeshSource> tangents = TVXCreateTexTangentWithGeometry(
            mesh, TVXMeshGetVertexes(mesh), TVXMeshGetNormals(mesh),
            TVXMeshGetSourceWithSemanticAtIndex(mesh, kTVXMeshSourceSemanticTexcoord, 0));
        ASSERT_NE(tangents, nullptr) << c.what;
        EXPECT_EQ(TVXMeshSourceGetSemantic(tangents.get()), kTVXMeshSourceSemanticTexTangent);
        const std::vector<double> t = valuesOf(tangents.get());
        ASSERT_EQ(t.size(), 16u);
        for (size_t v = 0; v < 4; ++v) {
            EXPECT_NEAR(t[4 * v], c.tx, 1e-6) << c.what << v;
            EXPECT_NEAR(t[4 * v + 1], 0, 1e-6) << c.what << v;
            EXPECT_NEAR(t[4 * v + 2], 0, 1e-6) << c.what << v;
            EXPECT_EQ(t[4 * v + 3], c.handedness) << c.what << v;
        }
    }
}

TEST(Normals, CollinearTextureCoordinatesGiveNoNaN) {
    // The first triangle's coordinates lie on a line; the last vertex is only in that triangle.
    Ref<TVXMesh> mesh = texturedQuad(false, {0, 0, 1, 1, 2, 2, 0, 1});
    Ref<TVXMeshElement> element = makeElement(kTVXMeshElementTypeTriangles, 2, {0, 1, 2, 0, 2, 3}, 2);
    // From vertex 0 the coordinates step by (1, 1) and (2, 2), so the determinant 1 × 2 − 2 × 1 is
    // 0, and dividing by it would give infinities or NaN.
    Ref<TVXMesh> degenerate = VXTVX_MeshCreate();
    for (uint32_t semantic :
         {kTVXMeshSourceSemanticVertex, kTVXMeshSourceSemanticNormal, kTVXMeshSourceSemanticTexcoord})
        VXTVX_MeshAddSource(degenerate.get(), TVXMeshGetSourceWithSemanticAtIndex(mesh.get(), semantic, 0));
    // This element uses vertices 0, 1 and 2, so no triangle gives vertex 3 a direction, yet it
    // must get a usable tangent too.
    TVXMeshAppendElement(degenerate.get(), makeElement(kTVXMeshElementTypeTriangles, 2, {0, 1, 2}, 1).get());
    Ref<TVXMeshSource> tangents = TVXCreateTexTangentWithGeometry(
        degenerate.get(), TVXMeshGetVertexes(degenerate.get()), TVXMeshGetNormals(degenerate.get()),
        TVXMeshGetSourceWithSemanticAtIndex(degenerate.get(), kTVXMeshSourceSemanticTexcoord, 0));
    ASSERT_NE(tangents, nullptr);
    const std::vector<double> t = valuesOf(tangents.get());
    for (size_t v = 0; v < 4; ++v) {
        for (int k = 0; k < 4; ++k) EXPECT_TRUE(std::isfinite(t[4 * v + k])) << v << k;
        // A unit vector perpendicular to the normal (0, 0, 1), right-handed.
        EXPECT_NEAR(t[4 * v] * t[4 * v] + t[4 * v + 1] * t[4 * v + 1], 1, 1e-6) << v;
        EXPECT_NEAR(t[4 * v + 2], 0, 1e-9) << v;
        EXPECT_EQ(t[4 * v + 3], 1) << v;
    }
}

TEST(Normals, TangentsAreMadeOnlyWhereTheyAreMissingAndNeeded) {
    Ref<TVXMesh> mesh = texturedQuad(false);
    Ref<TVXGeometry> geometry = VXTVX_GeometryCreate();
    VXTVX_GeometrySetMesh(geometry.get(), mesh.get());
    Ref<TVXMaterial> material = VXTVX_MaterialCreate();
    TVXGeometryAppendMaterial(geometry.get(), material.get());
    // A material without images needs no tangents, so nothing is added; the image put in slot 7
    // below makes them needed.
    EXPECT_FALSE(VXTVX_GeometryCreateTextureTangentsIfNeeded(geometry.get()));
    EXPECT_EQ(TVXMeshGetSourcesCountForSemantic(mesh.get(), kTVXMeshSourceSemanticTexTangent), 0);
    VXTVX_MaterialSetImage(material.get(), 7, TVXImageCreate().get());
    EXPECT_TRUE(VXTVX_GeometryCreateTextureTangentsIfNeeded(geometry.get()));
    EXPECT_EQ(TVXMeshGetSourcesCountForSemantic(mesh.get(), kTVXMeshSourceSemanticTexTangent), 1);
    TVXMeshSource* made = TVXMeshGetSourceWithSemanticAtIndex(mesh.get(), kTVXMeshSourceSemanticTexTangent, 0);
    // The tangents are already there, so nothing is made and the mesh keeps the same source
    // object.
    EXPECT_FALSE(VXTVX_MeshCreateTextureTangentsIfNeeded(mesh.get()));
    EXPECT_EQ(TVXMeshGetSourceWithSemanticAtIndex(mesh.get(), kTVXMeshSourceSemanticTexTangent, 0), made);
}

TEST(Normals, CheaperSourcesStoreNormalsAsSignedBytes) {
    Ref<TVXMesh> mesh = texturedQuad(false);
    VXTVX_MeshAddSource(
        mesh.get(),
        floatSource(kTVXMeshSourceSemanticColor, 4, {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 1, 1}).get());
    Ref<TVXGeometry> geometry = VXTVX_GeometryCreate();
    VXTVX_GeometrySetMesh(geometry.get(), mesh.get());
    TVXGeometryMakeSourcesCheaperWhenRelevant(geometry.get(), nullptr);
    // Read from the mesh after the call, as the source it held before may have been replaced.
    TVXMeshSource* normals = TVXMeshGetNormals(mesh.get());
    EXPECT_EQ(VXTVX_MeshSourceGetComponentsValueType(normals), 7);
    const uint8_t* bytes = RfDataGetBytePtr(VXTVX_MeshSourceGetData(normals));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(int8_t(bytes[0]), 0);
    EXPECT_EQ(int8_t(bytes[1]), 0);
    // 1.0 becomes 127 for normals, which need a sign, and 255 for colours, which run from 0 to 1.
    // Both report the same value type, so the type alone does not tell the two scales apart.
    EXPECT_EQ(int8_t(bytes[2]), 127);
    TVXMeshSource* colors = TVXMeshGetSourceWithSemanticAtIndex(mesh.get(), kTVXMeshSourceSemanticColor, 0);
    EXPECT_EQ(VXTVX_MeshSourceGetComponentsValueType(colors), 7);
    EXPECT_EQ(RfDataGetBytePtr(VXTVX_MeshSourceGetData(colors))[0], 255);
}

TEST(Normals, InterleavedCopiesReadOneBufferWithTheSameValues) {
    Ref<TVXMesh> mesh = texturedQuad(false);
    Ref<TVXMesh> copy = VXTVX_MeshCreateCopyWithInterleavedSources(mesh.get());
    ASSERT_NE(copy, nullptr);
    RfTypeRef data = nullptr;
    for (uint32_t semantic :
         {kTVXMeshSourceSemanticVertex, kTVXMeshSourceSemanticNormal, kTVXMeshSourceSemanticTexcoord}) {
        TVXMeshSource* from = TVXMeshGetSourceWithSemanticAtIndex(mesh.get(), semantic, 0);
        TVXMeshSource* to = TVXMeshGetSourceWithSemanticAtIndex(copy.get(), semantic, 0);
        ASSERT_NE(to, nullptr) << semantic;
        EXPECT_EQ(valuesOf(to), valuesOf(from)) << semantic;
        // Three floats of position, three of normal and two of texture coordinates: 8 × 4 = 32
        // bytes from one vertex to the next.
        EXPECT_EQ(TVXSourceAccessorGetStride(TVXMeshSourceGetAccessor(to)), 32u) << semantic;
        // The first source's buffer becomes the reference; the other two must return the very same
        // object.
        if (!data) data = VXTVX_MeshSourceGetData(to);
        EXPECT_EQ(VXTVX_MeshSourceGetData(to), data) << semantic;
    }
    // The element is carried over as the same object, since interleaving does not change the
    // vertex order.
    EXPECT_EQ(VXTVX_MeshGetElementAtIndex(copy.get(), 0), VXTVX_MeshGetElementAtIndex(mesh.get(), 0));

    // 6 floats make 3 coordinate pairs, while the other sources hold 4 values. With this source in
    // the mesh no interleaved copy is made.
    VXTVX_MeshAddSource(mesh.get(), floatSource(kTVXMeshSourceSemanticTexcoord, 2, {0, 0, 1, 1, 0, 1}).get());
    EXPECT_EQ(VXTVX_MeshCreateCopyWithInterleavedSources(mesh.get()), nullptr);
}
