/*
 * Checks two opposite operations on node trees: flattening, which gathers the geometries under a
 * node into one mesh in world space, and splitting, which breaks a mesh with too many vertices
 * into child nodes. triangles() and grid() build input whose vertex and triangle counts follow
 * from their arguments, so the expected offsets, index widths and totals can be worked out by
 * hand. Results are read back as plain numbers through the mesh test helpers.
 */
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/TVXMaterialProperties.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/utilities/TVXFlattening.h"
#include "engine/utilities/TVXNormals.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/core/MeshTestSupport.h"

using vxtest::floatSource;
using vxtest::indicesOf;
using vxtest::makeElement;
using vxtest::valuesOf;

namespace {

// `triangles` separate triangles (three vertices each) along x, normals +z.
Ref<TVXGeometry> triangles(uint32_t count, TVXMaterial* material = nullptr) {
    std::vector<float> p, n;
    std::vector<uint32_t> idx;
    for (uint32_t t = 0; t < count; ++t) {
        const float x = float(t);
        // Triangle t has the corners (t, 0), (t + 1, 0) and (t, 1). Neighbours touch at a point
        // but never share a vertex, so the vertex count is exactly three times the triangle count.
        p.insert(p.end(), {x, 0, 0, x + 1, 0, 0, x, 1, 0});
        n.insert(n.end(), {0, 0, 1, 0, 0, 1, 0, 0, 1});
        idx.insert(idx.end(), {3 * t, 3 * t + 1, 3 * t + 2});
    }
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    VXTVX_MeshAddSource(mesh.get(), floatSource(kTVXMeshSourceSemanticVertex, 3, p).get());
    VXTVX_MeshAddSource(mesh.get(), floatSource(kTVXMeshSourceSemanticNormal, 3, n).get());
    TVXMeshAppendElement(mesh.get(), makeElement(kTVXMeshElementTypeTriangles, 4, idx, count).get());
    Ref<TVXGeometry> g = VXTVX_GeometryCreate();
    VXTVX_GeometrySetMesh(g.get(), mesh.get());
    // Without a material the geometry is left with none, a case the tests also use.
    if (material) TVXGeometryAppendMaterial(g.get(), material);
    return g;
}

// A grid of w × h quads over shared vertices.
Ref<TVXGeometry> grid(uint32_t w, uint32_t h) {
    std::vector<float> p;
    for (uint32_t y = 0; y <= h; ++y)
        for (uint32_t x = 0; x <= w; ++x) p.insert(p.end(), {float(x), float(y), 0});
    std::vector<uint32_t> idx;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // A row holds w + 1 vertices. With w = 500, the first cell of the second row has a =
            // 501, b = 502, c = 1002 and d = 1003, and its triangles are a, b, d and a, d, c.
            const uint32_t a = y * (w + 1) + x, b = a + 1, c = a + w + 1, d = c + 1;
            idx.insert(idx.end(), {a, b, d, a, d, c});
        }
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    VXTVX_MeshAddSource(mesh.get(), floatSource(kTVXMeshSourceSemanticVertex, 3, p).get());
    TVXMeshAppendElement(mesh.get(), makeElement(kTVXMeshElementTypeTriangles, 4, idx, uint32_t(idx.size() / 3)).get());
    Ref<TVXGeometry> g = VXTVX_GeometryCreate();
    VXTVX_GeometrySetMesh(g.get(), mesh.get());
    return g;
}

// Makes an otherwise plain node carrying the geometry; the same geometry may be given to several
// nodes.
Ref<TVXNode> nodeWith(TVXGeometry* g) {
    Ref<TVXNode> node = TVXNodeCreate();
    TVXNodeSetAttribute(node.get(), kTVXGeometryKey, g);
    return node;
}

// The width comes back through the out parameter; the indices themselves aren't needed.
uint32_t widthOf(TVXMeshElement* e) {
    uint32_t width = 0;
    VXTVX_MeshElementGetIndexes(e, &width);
    return width;
}

}  // namespace

// 34 and 17 triangles give 102 and 51 vertices, 153 in all. The second node's indices move up by
// 102, so its first becomes 102 and its last, 50, becomes 152. The input has four-byte indices,
// but 153 vertices fit in two bytes.
TEST(Flattening, NodesSharingAMaterialGiveOneElementWithOffsetIndices) {
    Ref<TVXMaterial> shared = VXTVX_MaterialCreate();
    Ref<TVXNode> root = TVXNodeCreate();
    Ref<TVXGeometry> big = triangles(34, shared.get()), small = triangles(17, shared.get());
    // 102 and 51 vertices.
    Ref<TVXNode> a = nodeWith(big.get()), b = nodeWith(small.get());
    TVXNodeAddChildNode(root.get(), a.get());
    TVXNodeAddChildNode(root.get(), b.get());
    Ref<TVXGeometry> flat = _VXTVX_CreateFlattenedGeometryFromNodeHierarchy(root.get(), nullptr, nullptr, false);
    ASSERT_NE(flat, nullptr);
    TVXMesh* mesh = VXTVX_GeometryGetMesh(flat.get());
    ASSERT_EQ(TVXMeshGetElementsCount(mesh), 1);
    EXPECT_EQ(VXTVX_GeometryGetMaterialAtIndex(flat.get(), 0), shared.get());
    const std::vector<uint32_t> idx = indicesOf(VXTVX_MeshGetElementAtIndex(mesh, 0));
    ASSERT_EQ(idx.size(), 153u);
    EXPECT_EQ(idx[102], 102u);
    EXPECT_EQ(idx.back(), 152u);
    EXPECT_EQ(widthOf(VXTVX_MeshGetElementAtIndex(mesh, 0)), 2u);
    EXPECT_EQ(VXTVX_MeshSourceGetCount(TVXMeshGetVertexes(mesh)), 153);
}

TEST(Flattening, TransparentElementsStayApartUnlessMerged) {
    Ref<TVXMaterial> shared = VXTVX_MaterialCreate();
    Ref<TVXNode> root = TVXNodeCreate();
    // The alpha is set on the root alone and must reach the children, whose shared material is
    // left untouched.
    TVXNodeSetAlpha(root.get(), 0.5f);
    Ref<TVXGeometry> g1 = triangles(2, shared.get()), g2 = triangles(3, shared.get());
    Ref<TVXNode> a = nodeWith(g1.get()), b = nodeWith(g2.get());
    TVXNodeAddChildNode(root.get(), a.get());
    TVXNodeAddChildNode(root.get(), b.get());
    Ref<TVXGeometry> apart = _VXTVX_CreateFlattenedGeometryFromNodeHierarchy(root.get(), nullptr, nullptr, false);
    ASSERT_EQ(TVXMeshGetElementsCount(VXTVX_GeometryGetMesh(apart.get())), 2);
    EXPECT_NE(TVXGeometryGetBindInfoAtIndex(apart.get(), 0), TVXGeometryGetBindInfoAtIndex(apart.get(), 1));
    // Sorted by primitive count within one material name.
    EXPECT_EQ(TVXMeshElementGetCount(VXTVX_MeshGetElementAtIndex(VXTVX_GeometryGetMesh(apart.get()), 0)), 2u);
    // This call merges what the one above kept apart, so the two elements of the same tree become
    // one.
    Ref<TVXGeometry> merged = VXTVX_CreateFlattenedGeometryFromNodeHierarchy(root.get());
    EXPECT_EQ(TVXMeshGetElementsCount(VXTVX_GeometryGetMesh(merged.get())), 1);
}

TEST(Flattening, VerticesMoveIntoTheWorldAndWideTotalsWidenIndices) {
    Ref<TVXNode> root = TVXNodeCreate();
    const TVXVector3 two = {2, 2, 2};
    TVXTransformsSetScale(TVXNodeGetTransform(root.get()), &two);
    Ref<TVXGeometry> g = triangles(1);
    // The geometry sits on the scaled root itself, so the test also shows that the root's own
    // transform is applied.
    TVXNodeSetAttribute(root.get(), kTVXGeometryKey, g.get());
    Ref<TVXGeometry> flat = VXTVX_CreateFlattenedGeometryFromNodeHierarchy(root.get());
    TVXMesh* mesh = VXTVX_GeometryGetMesh(flat.get());
    EXPECT_EQ(valuesOf(TVXMeshGetVertexes(mesh)), (std::vector<double>{0, 0, 0, 2, 0, 0, 0, 2, 0}));
    // Not renormalised: the normal matrix of a uniform scale of 2 halves them.
    EXPECT_EQ(valuesOf(TVXMeshGetNormals(mesh))[2], 0.5);

    Ref<TVXNode> many = TVXNodeCreate();
    // Each geometry has 36,000 vertices, which two-byte indices could address; the 72,000 of both
    // together can't be.
    Ref<TVXGeometry> a = triangles(12000), b = triangles(12000);
    // The temporary node reference ends with this statement, so from here on the tree is what
    // keeps the node alive.
    TVXNodeAddChildNode(many.get(), nodeWith(a.get()).get());
    TVXNodeAddChildNode(many.get(), nodeWith(b.get()).get());
    Ref<TVXGeometry> wide = VXTVX_CreateFlattenedGeometryFromNodeHierarchy(many.get());
    TVXMesh* wideMesh = VXTVX_GeometryGetMesh(wide.get());
    ASSERT_GT(TVXMeshGetElementsCount(wideMesh), 0);
    for (int64_t e = 0; e < TVXMeshGetElementsCount(wideMesh); ++e)
        EXPECT_EQ(widthOf(VXTVX_MeshGetElementAtIndex(wideMesh, e)), 4u) << e;
}

TEST(Flattening, NarrowedSourcesAreReadByValue) {
    Ref<TVXGeometry> g = triangles(1);
    TVXGeometryMakeSourcesCheaperWhenRelevant(g.get(), nullptr);
    // Makes sure the normals really were converted; otherwise the rest would pass without testing
    // the narrow type.
    ASSERT_EQ(VXTVX_MeshSourceGetComponentsValueType(TVXMeshGetNormals(VXTVX_GeometryGetMesh(g.get()))), 7);
    Ref<TVXNode> node = nodeWith(g.get());
    Ref<TVXGeometry> flat = VXTVX_CreateFlattenedGeometryFromNodeHierarchy(node.get());
    const std::vector<double> normals = valuesOf(TVXMeshGetNormals(VXTVX_GeometryGetMesh(flat.get())));
    ASSERT_EQ(normals.size(), 9u);
    // The z of each normal may be off by a little, since the narrower type rounds it.
    for (size_t v = 0; v < 3; ++v) EXPECT_NEAR(normals[3 * v + 2], 1, 0.01) << v;
}

// Splits a large grid and then rebuilds every triangle from the parts, to prove that none was
// lost, doubled or cut.
TEST(Splitting, LargeMeshesSplitUnderTheLimitWithoutCuttingAPrimitive) {
    // 100,000 triangles over 50,500 shared vertices and a limit of 20,000.
    Ref<TVXGeometry> g = grid(500, 100);
    Ref<TVXMaterial> material = VXTVX_MaterialCreate();
    TVXGeometryAppendMaterial(g.get(), material.get());
    Ref<TVXNode> node = nodeWith(g.get());
    TVXNodeSetName(node.get(), RfStringCreateWithText("terrain").get());
    TVXNode* container = TVXSplitMeshIfNeeded(node.get(), 20000);
    ASSERT_NE(container, nullptr);
    // The container hangs below the original node, which gives up its geometry so that the mesh
    // isn't drawn twice.
    EXPECT_EQ(TVXNodeGetParent(container), node.get());
    EXPECT_FALSE(TVXNodeHasAttribute(node.get(), kTVXGeometryKey));
    EXPECT_EQ(*RfStringGetText(TVXNodeGetName(container)), "terrain-splitContainer");
    // More than 50,000 vertices with at most 20,000 in each part need at least three parts.
    ASSERT_GE(TVXNodeGetChildNodesCount(container), 3);
    uint64_t total = 0;
    // Holds the corner positions of each triangle met. The running total would miss a triangle
    // that is lost while another is doubled, but the set would then come out smaller.
    std::set<std::vector<double>> seen;
    for (RfIndex i = 0; i < TVXNodeGetChildNodesCount(container); ++i) {
        TVXNode* child = TVXNodeGetChildNodeAtIndex(container, i);
        EXPECT_EQ(*RfStringGetText(TVXNodeGetName(child)), "terrain-splitContainer-split" + std::to_string(i));
        auto* sub = TVXObjectCast<TVXGeometry>(TVXNodeGetAttribute(child, kTVXGeometryKey));
        ASSERT_NE(sub, nullptr);
        EXPECT_EQ(VXTVX_GeometryGetMaterialAtIndex(sub, 0), material.get());
        TVXMesh* mesh = VXTVX_GeometryGetMesh(sub);
        const std::vector<double> p = valuesOf(TVXMeshGetVertexes(mesh));
        EXPECT_LE(p.size() / 3, 20000u) << i;
        TVXMeshElement* e = VXTVX_MeshGetElementAtIndex(mesh, 0);
        // A part has at most 20,000 vertices of its own, so its indices fit in two bytes.
        EXPECT_EQ(widthOf(e), 2u);
        total += TVXMeshElementGetCount(e);
        // Every triangle is a whole half cell of the grid: its area is 1/2.
        const std::vector<uint32_t> idx = indicesOf(e);
        for (size_t t = 0; t < idx.size(); t += 3) {
            std::vector<double> corners;
            // Indices count within the part, so triangles of different parts can only be compared
            // by their positions.
            for (int k = 0; k < 3; ++k) corners.insert(corners.end(), &p[3 * idx[t + k]], &p[3 * idx[t + k]] + 3);
            // The nine numbers are three corners of x, y, z. The cross product of the two sides is
            // twice the area: for (0, 0), (1, 0), (1, 1) it is 1 · 1 - 0 · 1 = 1.
            const double ux = corners[3] - corners[0], uy = corners[4] - corners[1];
            const double vx = corners[6] - corners[0], vy = corners[7] - corners[1];
            EXPECT_NEAR(std::fabs(ux * vy - uy * vx), 1, 1e-9);
            seen.insert(corners);
        }
    }
    EXPECT_EQ(total, 100000u);
    EXPECT_EQ(seen.size(), 100000u);
}

TEST(Splitting, RefusalsAndSharedGeometries) {
    vxtest::EngineLog log;
    Ref<TVXGeometry> g = grid(10, 10);
    Ref<TVXNode> tiny = nodeWith(g.get());
    // A triangle needs three vertices, so a limit of 2 can't work. The geometry must stay on the
    // node after the refusal.
    EXPECT_EQ(TVXSplitMeshIfNeeded(tiny.get(), 2), nullptr);
    EXPECT_EQ(log.countContaining("cannot hold a primitive"), 1u);
    EXPECT_TRUE(TVXNodeHasAttribute(tiny.get(), kTVXGeometryKey));
    // The grid has 11 × 11 = 121 vertices, which is under the limit, so there is nothing to split.
    EXPECT_EQ(TVXSplitMeshIfNeeded(tiny.get(), 1000), nullptr);
    Ref<TVXNode> skinned = nodeWith(g.get());
    // A plain string serves as the skinner, so its mere presence stops the split; 121 vertices
    // would otherwise exceed the limit of 50.
    TVXNodeSetAttribute(skinned.get(), kTVXSkinnerKey, RfStringCreateWithText("skin").get());
    EXPECT_EQ(TVXSplitMeshIfNeeded(skinned.get(), 50), nullptr);

    Ref<TVXNode> root = TVXNodeCreate(), a = nodeWith(g.get()), b = nodeWith(g.get());
    TVXNodeAddChildNode(root.get(), a.get());
    TVXNodeAddChildNode(root.get(), b.get());
    // Both nodes use the same geometry. Each must get a container of its own, as a node has a
    // single parent, and both must be split into the same number of parts.
    TVXSplitMeshesIfNeededInNodeTree(root.get(), 50);
    ASSERT_EQ(TVXNodeGetChildNodesCount(a.get()), 1);
    ASSERT_EQ(TVXNodeGetChildNodesCount(b.get()), 1);
    TVXNode* first = TVXNodeGetChildNodeAtIndex(a.get(), 0);
    TVXNode* second = TVXNodeGetChildNodeAtIndex(b.get(), 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(TVXNodeGetChildNodesCount(first), TVXNodeGetChildNodesCount(second));
    // 121 vertices at no more than 50 for each part make at least three parts.
    EXPECT_GT(TVXNodeGetChildNodesCount(first), 2);
    // Without materials, the parts have none.
    auto* part = TVXObjectCast<TVXGeometry>(TVXNodeGetAttribute(TVXNodeGetChildNodeAtIndex(first, 0), kTVXGeometryKey));
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(VXTVX_GeometryGetMaterialsAndBindInfoCount(part), 0);
    EXPECT_FALSE(TVXNodeHasAttribute(b.get(), kTVXGeometryKey));
}
