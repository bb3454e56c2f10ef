/*
 * Checks geometries with their faceted meshes, materials and bind infos, and the choice of a mesh
 * by distance. The geometry tests start from one small square whose points element sits at index 0
 * and whose triangles sit at index 1, a layout they rely on when they pick elements. Pointers from
 * the getters are borrowed, so the owning geometry, library or level set is kept in a local for as
 * long as they are used.
 */
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/TVXGeometry.h"
#include "engine/core/TVXGeometryLOD.h"
#include "engine/core/TVXLibrary.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/core/MeshTestSupport.h"

using vxtest::floatSource;
using vxtest::indicesOf;
using vxtest::makeElement;
using vxtest::valuesOf;

namespace {

// A unit square in the z = 0 plane, its two triangles in one element of `repeats` copies each, and
// a points element.
Ref<TVXMesh> square(uint32_t repeats = 1) {
    // Corners 0 to 3 are (0,0), (1,0), (0,1) and (1,1). The triangles 0-1-2 and 2-1-3 wind the
    // same way, and corners 1 and 2 are shared, which is what faceting has to undo.
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    VXTVX_MeshAddSource(mesh.get(),
                        floatSource(kTVXMeshSourceSemanticVertex, 3, {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}).get());
    // These normals differ between corners although the square is flat. Summed over the corners
    // they give (1, 0, 2) for the first triangle and (1, 1, 1) for the second, so the two
    // triangles can be told apart by their normals.
    VXTVX_MeshAddSource(mesh.get(),
                        floatSource(kTVXMeshSourceSemanticNormal, 3, {0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 1, 0}).get());
    VXTVX_MeshAddSource(mesh.get(), floatSource(kTVXMeshSourceSemanticTexcoord, 2, {0, 0, 1, 0, 0, 1, 1, 1}).get());
    std::vector<uint32_t> indices;
    // Repeating the six indices adds triangles without adding vertices, so three copies give 18
    // indices and 6 triangles over the same four corners.
    for (uint32_t r = 0; r < repeats; ++r) indices.insert(indices.end(), {0, 1, 2, 2, 1, 3});
    TVXMeshAppendElement(mesh.get(), makeElement(kTVXMeshElementTypePoints, 1, {0, 3}, 2).get());
    TVXMeshAppendElement(mesh.get(), makeElement(kTVXMeshElementTypeTriangles, 4, indices, 2 * repeats).get());
    return mesh;
}

// Callers may pass a mesh whose last other reference ends with the same statement; the geometry is
// what keeps it alive.
Ref<TVXGeometry> geometryOver(TVXMesh* mesh) {
    Ref<TVXGeometry> g = VXTVX_GeometryCreate();
    VXTVX_GeometrySetMesh(g.get(), mesh);
    return g;
}

}  // namespace

TEST(Geometries, TheFacetedMeshGivesEveryTriangleItsOwnVerticesAndNormal) {
    Ref<TVXMesh> mesh = square();
    Ref<TVXGeometry> g = geometryOver(mesh.get());
    TVXMesh* faceted = TVXGeometryFacetedMesh(g.get());
    ASSERT_NE(faceted, nullptr);
    // The faceted mesh is built once and then reused, as the equal pointer shows.
    EXPECT_EQ(TVXGeometryFacetedMesh(g.get()), faceted);
    ASSERT_EQ(TVXMeshGetElementsCount(faceted), 2);
    // The points element keeps its place as an empty line list.
    TVXMeshElement* placeholder = VXTVX_MeshGetElementAtIndex(faceted, 0);
    EXPECT_EQ(TVXMeshElementGetType(placeholder), kTVXMeshElementTypeLines);
    EXPECT_EQ(TVXMeshElementGetCount(placeholder), 0u);
    TVXMeshElement* triangles = VXTVX_MeshGetElementAtIndex(faceted, 1);
    uint32_t width = 0;
    VXTVX_MeshElementGetIndexes(triangles, &width);
    EXPECT_EQ(width, 2u);
    // With no vertex shared, the indices simply count up. The vertices themselves follow the
    // source order 0, 1, 2, 2, 1, 3, so corners 1 and 2 appear twice in the positions and texture
    // coordinates below.
    EXPECT_EQ(indicesOf(triangles), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(valuesOf(TVXMeshGetVertexes(faceted)),
              (std::vector<double>{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1, 1, 0}));
    EXPECT_EQ(valuesOf(TVXMeshGetSourceWithSemanticAtIndex(faceted, kTVXMeshSourceSemanticTexcoord, 0)),
              (std::vector<double>{0, 0, 1, 0, 0, 1, 0, 1, 1, 0, 1, 1}));
    // Each triangle's three vertices share the triangle's normal.
    const std::vector<double> normals = valuesOf(TVXMeshGetNormals(faceted));
    ASSERT_EQ(normals.size(), 18u);
    // The expression v / 3 * 3 gives the first vertex of v's triangle: for v = 4 it is 3, so
    // normals 12 to 14 are compared with 9 to 11.
    for (int v = 0; v < 6; ++v)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(normals[3 * v + c], normals[3 * (v / 3 * 3) + c]) << v;
    // Both triangles lie in one plane and wind alike, so normals taken from the positions would be
    // equal. The difference shows that the source normals are used.
    EXPECT_NE(normals[0], normals[9]);

    // A replaced mesh makes the faceted one stale.
    Ref<TVXMesh> other = square(2);
    VXTVX_GeometrySetMesh(g.get(), other.get());
    TVXMesh* again = TVXGeometryFacetedMesh(g.get());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(TVXMeshElementGetCount(VXTVX_MeshGetElementAtIndex(again, 1)), 4u);
    // The second setter has to discard the kept mesh too. Without that, the count would still be
    // the 4 triangles of the replaced square instead of 2.
    VXTVX_GeometrySetMesh_(g.get(), mesh.get());
    EXPECT_EQ(TVXMeshElementGetCount(VXTVX_MeshGetElementAtIndex(TVXGeometryFacetedMesh(g.get()), 1)), 2u);
}

TEST(Geometries, TheFacetedIndexWidthFollowsTheVertexCount) {
    struct Case {
        uint32_t repeats;
        // The limit is the highest 16-bit index, 65535. With 10922 repeats the last index is 65531
        // and two bytes are enough; with 10923 it is 65537 and four are needed.
        uint32_t width;
    } cases[] = {{10922, 2}, {10923, 4}};  // 65532 and 65538 new vertices
    for (const Case& c : cases) {
        Ref<TVXGeometry> g = geometryOver(square(c.repeats).get());
        TVXMesh* faceted = TVXGeometryFacetedMesh(g.get());
        ASSERT_NE(faceted, nullptr);
        TVXMeshElement* triangles = VXTVX_MeshGetElementAtIndex(faceted, 1);
        uint32_t width = 0;
        RfTypeRef data = VXTVX_MeshElementGetIndexes(triangles, &width);
        EXPECT_EQ(width, c.width) << c.repeats;
        // The data holds exactly one index per new vertex: 65532 × 2 = 131064 bytes in the first
        // case and 65538 × 4 = 262152 in the second.
        EXPECT_EQ(uint64_t(RfDataGetLength(data)), uint64_t(6) * c.repeats * c.width);
        // The last index is the one that would wrap if the width were chosen too small.
        EXPECT_EQ(TVXMeshElementGetIndexAtPosition(triangles, 6 * c.repeats - 1), 6 * c.repeats - 1);
    }
    // Without triangles there is nothing to facet.
    Ref<TVXMesh> points = VXTVX_MeshCreate();
    VXTVX_MeshAddSource(points.get(), floatSource(kTVXMeshSourceSemanticVertex, 3, {0, 0, 0}).get());
    TVXMeshAppendElement(points.get(), makeElement(kTVXMeshElementTypePoints, 1, {0}, 1).get());
    // The result is null rather than a mesh made of empty placeholders.
    EXPECT_EQ(TVXGeometryFacetedMesh(geometryOver(points.get()).get()), nullptr);
}

// Materials and bind infos are parallel lists that must keep the same length through each edit.
// The order goes from [red] to [green, red], then [green, red, blue], and the replacement at 0
// makes it [red, red, blue].
TEST(Geometries, EveryMaterialKeepsABindInfoThroughEditsAndDocuments) {
    Ref<TVXGeometry> g = geometryOver(square().get());
    Ref<TVXMaterial> red = VXTVX_MaterialCreate(), green = VXTVX_MaterialCreate(), blue = VXTVX_MaterialCreate();
    TVXMaterialSetName(red.get(), RfStringCreateWithText("red").get());
    TVXMaterialSetName(green.get(), RfStringCreateWithText("green").get());
    TVXMaterialSetName(blue.get(), RfStringCreateWithText("blue").get());
    Ref<TVXEffectCommonProfileBindInfo> second = TVXEffectCommonProfileBindInfoCreate();
    TVXEffectCommonProfileBindInfoSetPropertyUV(second.get(), 2, 1);
    TVXGeometryAppendMaterial(g.get(), red.get());
    TVXGeometryInsertMaterialWithBindInfoAtIndex(g.get(), green.get(), nullptr, 0);
    TVXGeometryAppendMaterialWithBindInfo(g.get(), blue.get(), second.get());
    TVXGeometryReplaceMaterialAndBindInfoAtIndex(g.get(), red.get(), nullptr, 0);
    ASSERT_EQ(VXTVX_GeometryGetMaterialsAndBindInfoCount(g.get()), 3);
    // Three of the four edits gave no bind info, and yet none of the entries is null: a missing
    // one is filled in.
    for (int64_t i = 0; i < 3; ++i) EXPECT_NE(TVXGeometryGetBindInfoAtIndex(g.get(), i), nullptr) << i;
    // Index 3 is past the end and gives null, while the material getter below takes 5 modulo 3 and
    // answers with entry 2.
    EXPECT_EQ(TVXGeometryGetBindInfoAtIndex(g.get(), 3), nullptr);
    // Materials wrap around; bind infos do not.
    EXPECT_EQ(VXTVX_GeometryGetMaterialAtIndex(g.get(), 5), blue.get());

    KsValue document = vxtest::writeDocument(g.get());
    Ref<KsError> error;
    Ref<TVXLibrary> library = vxtest::readDocument(document, &error);
    ASSERT_NE(library, nullptr) << (error ? error->description() : "");
    RfIndex count = 0;
    RfTypeRef* geometries = TVXLibraryCopyEntriesWithKind(library.get(), VXTVX_GeometryGetTypeID(), &count);
    ASSERT_EQ(count, 1);
    auto* read = TVXObjectCast<TVXGeometry>(geometries[0]);
    // Frees the copied array only. The geometry read from it is used further on, with the library
    // still in scope to hold it.
    TVXFree(geometries);
    ASSERT_EQ(VXTVX_GeometryGetMaterialsAndBindInfoCount(read), 3);
    std::vector<std::string> names;
    for (int64_t i = 0; i < 3; ++i) {
        const std::string* name = RfStringGetText(TVXMaterialGetName(VXTVX_GeometryGetMaterialAtIndex(read, i)));
        names.push_back(name ? *name : "");
        ASSERT_NE(TVXGeometryGetBindInfoAtIndex(read, i), nullptr);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"red", "red", "blue"}));
    // The UV setting went in with the blue material, so finding it at index 2 shows that bind
    // infos are written and read in the order of their materials.
    EXPECT_EQ(TVXEffectCommonProfileBindInfoGetPropertyUV(TVXGeometryGetBindInfoAtIndex(read, 2), 2), 1);
    EXPECT_EQ(TVXMeshElementGetCount(VXTVX_MeshGetElementAtIndex(VXTVX_GeometryGetMesh(read), 1)), 2u);

    // Removing the middle entry shifts both lists together: blue's bind info, the same object as
    // before, moves from index 2 to 1.
    TVXGeometryRemoveMaterialAndBindInfoAtIndex(g.get(), 1);
    EXPECT_EQ(VXTVX_GeometryGetMaterialsAndBindInfoCount(g.get()), 2);
    EXPECT_EQ(TVXGeometryGetBindInfoAtIndex(g.get(), 1), second.get());
}

TEST(GeometryLevels, TheLevelOfADistance) {
    Ref<TVXGeometryLOD> set = TVXGeometryLODCreate();
    // An empty set has no level at all.
    EXPECT_EQ(TVXGeometryLODGetMeshLevelIndexForDistance(set.get(), 1), -1);
    EXPECT_EQ(TVXGeometryLODGetMeshLevelForDistance(set.get(), 1), nullptr);
    Ref<TVXMesh> near = VXTVX_MeshCreate(), middle = VXTVX_MeshCreate(), far = VXTVX_MeshCreate();
    TVXGeometryLODAddMeshLevel(set.get(), far.get(), 100);
    // With a single level there is nothing to choose: it answers for a distance far below its own
    // 100 and for one far above it.
    EXPECT_EQ(TVXGeometryLODGetMeshLevelForDistance(set.get(), 1), far.get());
    EXPECT_EQ(TVXGeometryLODGetMeshLevelForDistance(set.get(), 1e9), far.get());
    TVXGeometryLODAddMeshLevel(set.get(), near.get(), 10);
    TVXGeometryLODAddMeshLevel(set.get(), middle.get(), 50);
    struct Case {
        double distance;
        int64_t level;
    } cases[] = {{5, 0}, {10, 0}, {30, 1}, {50, 1}, {70, 2}, {100, 2}, {1000, 2}};
    // Listed by distance, although the far mesh was added first; the checks below depend on the
    // set sorting its levels.
    TVXMesh* meshes[] = {near.get(), middle.get(), far.get()};
    for (const Case& c : cases) {
        EXPECT_EQ(TVXGeometryLODGetMeshLevelIndexForDistance(set.get(), c.distance), c.level) << c.distance;
        EXPECT_EQ(TVXGeometryLODGetMeshLevelForDistance(set.get(), c.distance), meshes[c.level]);
    }
    EXPECT_EQ(TVXGeometryLODGetMeshLevelAtIndex(set.get(), 3), nullptr);
    // Levels added out of order are kept by distance.
    ASSERT_EQ(TVXGeometryLODGetMeshLevelsCount(set.get()), 3);
    for (int64_t i = 0; i < 3; ++i) EXPECT_EQ(TVXGeometryLODGetMeshLevelAtIndex(set.get(), i), meshes[i]) << i;
    // Indexes outside the list, on either side, give null and do not wrap as the material getter
    // does.
    EXPECT_EQ(TVXGeometryLODGetMeshLevelAtIndex(set.get(), -1), nullptr);
}

// An entry keeps its mesh alive for as long as it lives.
TEST(GeometryLevels, AnEntryHoldsItsMeshAndDistance) {
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    TVXMesh* raw = mesh.get();
    Ref<TVXGeometryLODEntry> entry = TVXGeometryLODEntryCreate(raw, 25);
    ASSERT_TRUE(entry);
    EXPECT_EQ(RfGetTypeID(entry.get()), TVXGeometryLODEntryGetTypeID());
    EXPECT_NE(TVXGeometryLODEntryGetTypeID(), TVXGeometryLODGetTypeID());
    // Leaves the entry as the mesh's remaining owner, so the element count below is read through a
    // mesh that nothing else keeps.
    mesh = nullptr;
    EXPECT_EQ(entry->mesh, raw);
    EXPECT_EQ(entry->distance, 25);
    EXPECT_EQ(TVXMeshGetElementsCount(entry->mesh), 0) << "the mesh is still alive";
}
