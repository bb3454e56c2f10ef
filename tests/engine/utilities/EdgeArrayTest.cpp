/*
 * Checks three helpers that work on triangle indices: the list of distinct edges, the adjacency of
 * vertices, edges and faces, and the editor that splits triangles. The adjacency info takes an
 * edge array and numbers its edges by their place in it, so expected edge numbers below follow the
 * sorted edge list. Small functions turn the engine's results into plain vectors for comparison.
 * Bad input is judged by the answer and by the message in the engine log.
 */
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/utilities/TVXEdgeArray.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/core/MeshTestSupport.h"

using vxtest::indicesOf;
using vxtest::makeElement;

namespace {

using Pairs = std::vector<std::pair<uint64_t, uint64_t>>;

// A mesh of `vertices` points (all at the origin) with one triangle element.
Ref<TVXMesh> triangleMesh(uint32_t vertices, const std::vector<uint32_t>& indices, uint32_t width = 2) {
    // Because the points all coincide, edges can only be told apart by vertex number, never by
    // position.
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    VXTVX_MeshAddSource(
        mesh.get(),
        vxtest::floatSource(kTVXMeshSourceSemanticVertex, 3, std::vector<float>(size_t(vertices) * 3, 0.0f)).get());
    TVXMeshAppendElement(mesh.get(),
                         makeElement(kTVXMeshElementTypeTriangles, width, indices, uint32_t(indices.size() / 3)).get());
    return mesh;
}

// Keeps the stored order of the edges and of the two vertices in each, so the tests can check
// both.
Pairs pairsOf(TVXEdgeArray* edges) {
    Pairs out;
    for (int64_t i = 0; i < TVXEdgeArrayGetCount(edges); ++i) {
        const TVXEdge e = TVXEdgeArrayGetEdgeAtIndex(edges, i);
        out.emplace_back(e._vertex[0], e._vertex[1]);
    }
    return out;
}

// Steps from the first index to the next greater one until the not-found marker, which gives the
// members in ascending order.
std::vector<uint64_t> members(TVXIndexSet* set) {
    std::vector<uint64_t> out;
    for (uint64_t i = TVXIndexSetGetFirstIndex(set); i != kTVXIndexNotFound;
         i = TVXIndexSetGetIndexGreaterThanIndex(set, i))
        out.push_back(i);
    return out;
}

// Flattens the editor's triangles to three indices each, in triangle order, so that winding and
// position in the list both count.
std::vector<uint64_t> trianglesOf(TVXMeshElementEditor* editor) {
    std::vector<uint64_t> out;
    for (int64_t t = 0; t < TVXMeshElementEditorGetTriangleCount(editor); ++t)
        for (int c = 0; c < 3; ++c) out.push_back(TVXMeshElementEditorGetIndex(editor, t, c));
    return out;
}

}  // namespace

// The first case has six triangle sides, but 1-2 and 2-1 are the same edge, which leaves five.
// Each edge holds its smaller vertex first, and winding has no effect. The degenerate triangle 1,
// 1, 2 keeps its edge from 1 to itself.
TEST(EdgeArrays, EdgesAreDistinctAndSorted) {
    struct Case {
        uint32_t vertices;
        std::vector<uint32_t> indices;
        Pairs edges;
    } cases[] = {
        {4, {0, 1, 2, 2, 1, 3}, {{0, 1}, {0, 2}, {1, 2}, {1, 3}, {2, 3}}},
        {10, {5, 7, 9}, {{5, 7}, {5, 9}, {7, 9}}},
        {10, {9, 7, 5, 5, 9, 7}, {{5, 7}, {5, 9}, {7, 9}}},
        {3, {1, 1, 2}, {{1, 1}, {1, 2}}},
    };
    for (const Case& c : cases) {
        Ref<TVXMesh> mesh = triangleMesh(c.vertices, c.indices);
        Ref<TVXEdgeArray> edges = TVXEdgeArrayCreateFromMeshElement(mesh.get(), 0);
        ASSERT_NE(edges, nullptr);
        EXPECT_EQ(pairsOf(edges.get()), c.edges);
    }
}

TEST(EdgeArrays, ManyVerticesNeedNoSquareTable) {
    // 200,000 vertices: a table of one flag per vertex pair would need 40 GB.
    std::vector<uint32_t> indices;
    // Triangle t uses vertices 200t, 200t + 100 and 200t + 199, so no two triangles share a vertex
    // and 1000 triangles give 3000 edges. The last one uses 199800, 199900 and 199999, whose
    // greatest pair is the one expected at the end.
    for (uint32_t t = 0; t < 1000; ++t) indices.insert(indices.end(), {t * 200, t * 200 + 199, t * 200 + 100});
    // Vertex numbers beyond 65,535 need four-byte indices.
    Ref<TVXMesh> mesh = triangleMesh(200000, indices, 4);
    Ref<TVXEdgeArray> edges = TVXEdgeArrayCreateFromMeshElement(mesh.get(), 0);
    ASSERT_NE(edges, nullptr);
    ASSERT_EQ(TVXEdgeArrayGetCount(edges.get()), 3000);
    const Pairs p = pairsOf(edges.get());
    EXPECT_TRUE(std::is_sorted(p.begin(), p.end()));
    EXPECT_EQ(p.back(), (std::pair<uint64_t, uint64_t>{199900, 199999}));
}

// An array made by hand doesn't grow: the second edge is dropped with a message. It also keeps an
// edge as it was given, here 4 before 2, unlike the arrays built from a mesh.
TEST(EdgeArrays, MutableArraysKeepTheirCapacity) {
    Ref<TVXEdgeArray> edges = TVXEdgeArrayCreateMutableWithCapacity(1);
    vxtest::EngineLog log;
    TVXEdgeArrayAddEdge(edges.get(), 4, 2);
    TVXEdgeArrayAddEdge(edges.get(), 1, 2);
    EXPECT_EQ(pairsOf(edges.get()), (Pairs{{4, 2}}));
    EXPECT_EQ(log.countContaining("TVXEdgeArrayAddEdge out of capacity"), 1u);
    // Only index 0 exists, so this read is out of bounds; it is logged and answers an edge
    // starting at vertex 0.
    const TVXEdge outside = TVXEdgeArrayGetEdgeAtIndex(edges.get(), 1);
    EXPECT_EQ(outside._vertex[0], 0u);
    EXPECT_EQ(log.countContaining("TVXEdgeArrayGetEdgeAtIndex index out of bounds"), 1u);
    EXPECT_EQ(TVXEdgeArrayGetCount(TVXEdgeArrayCreateMutableWithCapacity(0).get()), 0);
}

TEST(TriangulationInfo, AdjacencyOfVerticesEdgesAndFaces) {
    // Two triangles share the edge 1-2, and vertex 4 belongs to none, which is why it has no face
    // set at all.
    Ref<TVXMesh> mesh = triangleMesh(5, {0, 1, 2, 2, 1, 3});
    Ref<TVXEdgeArray> edges = TVXEdgeArrayCreateFromMeshElement(mesh.get(), 0);
    TVXMeshElement* element = VXTVX_MeshGetElementAtIndex(mesh.get(), 0);
    Ref<TVXTriangulationInfo> info =
        TVXTriangulationInfoCreateFromMeshElement(element, TVXMeshGetVertexes(mesh.get()), edges.get());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(members(TVXTriangulationInfoGetFacesAtVertexIndex(info.get(), 1)), (std::vector<uint64_t>{0, 1}));
    EXPECT_EQ(members(TVXTriangulationInfoGetFacesAtVertexIndex(info.get(), 3)), (std::vector<uint64_t>{1}));
    EXPECT_EQ(TVXTriangulationInfoGetFacesAtVertexIndex(info.get(), 4), nullptr);
    // Edges (0,1) (0,2) (1,2) (1,3) (2,3): only (1,2) is shared.
    const std::vector<std::vector<uint64_t>> faces = {{0}, {0}, {0, 1}, {1}, {1}};
    for (int64_t e = 0; e < 5; ++e)
        EXPECT_EQ(members(TVXTriangulationInfoGetFacesAtEdgeIndex(info.get(), e)), faces[e]) << e;
    // Points at three edge numbers. Face 0 has the edges (0,1), (0,2) and (1,2), numbers 0, 1 and
    // 2; face 1 has (1,2), (1,3) and (2,3), numbers 2, 3 and 4.
    const int64_t* first = TVXTriangulationInfoGetEdgesAtFaceIndex(info.get(), 0);
    EXPECT_EQ((std::vector<int64_t>(first, first + 3)), (std::vector<int64_t>{0, 1, 2}));
    const int64_t* second = TVXTriangulationInfoGetEdgesAtFaceIndex(info.get(), 1);
    EXPECT_EQ((std::vector<int64_t>(second, second + 3)), (std::vector<int64_t>{2, 3, 4}));
    EXPECT_EQ(TVXTriangulationInfoGetEdgesAtFaceIndex(info.get(), 2), nullptr);

    // Merging: an entry that points below its edge is ignored; the pair merges from its smaller index.
    const int64_t map[5] = {4, -1, -1, -1, 0};
    // Entry 0 names edge 4 as its partner, and -1 means none. Edge 0 had face 0 and edge 4 had
    // face 1, so the pair ends up with both faces, while edge 1 keeps its own.
    TVXTriangulationInfoMergeEdgesWithEquivalenceMapTable(info.get(), map);
    EXPECT_EQ(members(TVXTriangulationInfoGetFacesAtEdgeIndex(info.get(), 0)), (std::vector<uint64_t>{0, 1}));
    // Compares pointers: merged edges share one set rather than holding equal copies.
    EXPECT_EQ(TVXTriangulationInfoGetFacesAtEdgeIndex(info.get(), 0),
              TVXTriangulationInfoGetFacesAtEdgeIndex(info.get(), 4));
    EXPECT_EQ(members(TVXTriangulationInfoGetFacesAtEdgeIndex(info.get(), 1)), (std::vector<uint64_t>{0}));

    // Without edges only the vertices are known; without vertices there is no info.
    Ref<TVXTriangulationInfo> bare =
        TVXTriangulationInfoCreateFromMeshElement(element, TVXMeshGetVertexes(mesh.get()), nullptr);
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(TVXTriangulationInfoGetFacesAtEdgeIndex(bare.get(), 0), nullptr);
    EXPECT_EQ(TVXTriangulationInfoCreateFromMeshElement(
                  element, vxtest::floatSource(kTVXMeshSourceSemanticVertex, 3, {}).get(), edges.get()),
              nullptr);
}

// Each edit rewrites the triangle in its own slot and appends the others. Splitting 0, 1, 2 at
// vertex 9 leaves 0, 9, 2 in slot 0 and adds 0, 1, 9 and 9, 1, 2, all wound like the original.
TEST(ElementEditors, EditsKeepTheWindingAndAppendTheNewTriangles) {
    struct Case {
        const char* what;
        int op;  // 0 split, 1–3 split edge 0–2, 4 subdivide
        std::vector<uint64_t> triangles;
    } cases[] = {
        {"split", 0, {0, 9, 2, 0, 1, 9, 9, 1, 2}},
        {"edge a-b", 1, {0, 9, 2, 9, 1, 2}},
        {"edge b-c", 2, {0, 1, 9, 0, 9, 2}},
        {"edge c-a", 3, {0, 1, 9, 9, 1, 2}},
        {"subdivide", 4, {0, 11, 10, 10, 12, 2, 10, 11, 12, 11, 1, 12}},
    };
    for (const Case& c : cases) {
        Ref<TVXMeshElement> element = makeElement(kTVXMeshElementTypeTriangles, 1, {0, 1, 2}, 1);
        // A capacity of one triangle is a hint: the edits grow past it.
        Ref<TVXMeshElementEditor> editor = TVXMeshElementEditorCreateWithMeshElementAndCapacity(element.get(), 1);
        ASSERT_NE(editor, nullptr);
        if (c.op == 0) {
            // The answer is the index of the first appended triangle, 1 here as the element
            // started with one triangle.
            EXPECT_EQ(TVXMeshElementEditorSplitTriangleAtIndex(editor.get(), 0, 9), 1);
        } else if (c.op <= 3) {
            // Cases 1 to 3 stand for the edges a-b, b-c and c-a, which the editor numbers 0 to 2.
            EXPECT_EQ(TVXMeshElementEditorSplitTriangleEdgeAtIndex(editor.get(), 0, 9, c.op - 1), 1);
        } else {
            // The expected triangles show where the new vertices go: 10 lies on c-a, 11 on a-b and
            // 12 on b-c.
            TVXMeshElementEditorSubdivideTriangleAtIndex(editor.get(), 0, 10, 11, 12);
        }
        EXPECT_EQ(trianglesOf(editor.get()), c.triangles) << c.what;
        TVXMeshElement* made = TVXMeshElementEditorGenerateMeshElement(editor.get());
        // Without an edit in between, a second call must answer the very same element.
        EXPECT_EQ(TVXMeshElementEditorGenerateMeshElement(editor.get()), made);
        std::vector<uint32_t> expected(c.triangles.begin(), c.triangles.end());
        EXPECT_EQ(indicesOf(made), expected) << c.what;
        EXPECT_EQ(TVXMeshElementGetCount(made), expected.size() / 3) << c.what;
    }
}

TEST(ElementEditors, BadTrianglesAndElementsAreRefused) {
    // 200 stored in one byte must be read as unsigned; a signed read would make it negative.
    Ref<TVXMeshElement> element = makeElement(kTVXMeshElementTypeTriangles, 1, {200, 1, 2, 3, 4, 5}, 2);
    Ref<TVXMeshElementEditor> editor = TVXMeshElementEditorCreateWithMeshElement(element.get());
    EXPECT_EQ(TVXMeshElementEditorGetIndex(editor.get(), 0, 0), 200u);
    vxtest::EngineLog log;
    // Two triangles have the indices 0 and 1, so 2 is the first one out of range. The next calls
    // try an edge number past 2 and a negative triangle.
    EXPECT_EQ(TVXMeshElementEditorSplitTriangleAtIndex(editor.get(), 2, 9), -1);
    EXPECT_EQ(TVXMeshElementEditorSplitTriangleEdgeAtIndex(editor.get(), 0, 9, 3), -1);
    TVXMeshElementEditorSubdivideTriangleAtIndex(editor.get(), -1, 1, 2, 3);
    EXPECT_EQ(TVXMeshElementEditorGetTriangleCount(editor.get()), 2);
    EXPECT_EQ(log.countContaining("TVXMeshElementEditorSplitTriangleAtIndex: triangleIndex out of bounds"), 1u);
    EXPECT_EQ(log.countContaining("TVXMeshElementEditorSubdivideTriangleAtIndex: triangleIndex out of bounds"), 1u);
    // Refused edits leave the editor usable: this valid one appends after the two existing
    // triangles and answers 2.
    EXPECT_EQ(TVXMeshElementEditorSplitTriangleAtIndex(editor.get(), 1, 9), 2);
    EXPECT_EQ(TVXMeshElementEditorCreateWithMeshElement(makeElement(kTVXMeshElementTypeLines, 1, {0, 1}, 1).get()),
              nullptr);
    EXPECT_EQ(log.countContaining("mesh element is not a triangle array"), 1u);
}
