/*
 * Checks the edge antialiasing attribute that the engine derives from a mesh's triangles, with two
 * numbers per vertex, and when it is built, kept or dropped. geometryOf() builds small indexed
 * meshes, and solve() switches the settings on, runs the update and reads the attribute back. The
 * second test counts change notices to tell a rebuilt cache from a kept one.
 */
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/TVXMeshSource.h"
#include "engine/utilities/TVXEdgeAntialiasing.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/core/MeshTestSupport.h"
#include "tests/engine/core/SceneGraphTestSupport.h"

using vxtest::floatSource;
using vxtest::makeElement;
using vxtest::valuesOf;

namespace {

// Positions come as x, y, z triples and triangles as index triples. Indices are stored in two
// bytes, so vertex numbers must stay below 65,536.
Ref<TVXGeometry> geometryOf(const std::vector<float>& positions, const std::vector<uint32_t>& triangles) {
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    VXTVX_MeshAddSource(mesh.get(), floatSource(kTVXMeshSourceSemanticVertex, 3, positions).get());
    TVXMeshAppendElement(mesh.get(),
                         makeElement(kTVXMeshElementTypeTriangles, 2, triangles, uint32_t(triangles.size() / 3)).get());
    Ref<TVXGeometry> g = VXTVX_GeometryCreate();
    VXTVX_GeometrySetMesh(g.get(), mesh.get());
    return g;
}

// A closed unit cube whose faces have vertices of their own.
Ref<TVXGeometry> closedCube() {
    const float corner[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    const uint32_t faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {0, 4, 7, 3}};
    // Six faces of four vertices give 24 vertices, so neighbouring faces share positions but no
    // indices. Seams can therefore only be found by comparing positions.
    std::vector<float> p;
    std::vector<uint32_t> t;
    for (const auto& f : faces) {
        const uint32_t base = uint32_t(p.size() / 3);
        for (uint32_t k : f) p.insert(p.end(), corner[k], corner[k] + 3);
        // Splits the quad along its first diagonal. The second face starts at base 4 and gives 4,
        // 5, 6 and 4, 6, 7.
        t.insert(t.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    }
    return geometryOf(p, t);
}

// Passing true creates the settings if the mesh has none. An empty result means that no attribute
// was made.
std::vector<double> solve(TVXGeometry* g) {
    TVXMesh* mesh = VXTVX_GeometryGetMesh(g);
    TVXEdgeAntialiasingSettings* settings = TVXMeshGetEdgeAntialiasingSettings(mesh, true);
    settings->enabled = 1;
    TVXGeometryUpdateEdgeAntialiasingSettings(g);
    TVXMeshSource* attribute = TVXMeshGetSourceWithSemanticAtIndex(mesh, kTVXMeshSourceSemanticEdgeAA, 0);
    return attribute ? valuesOf(attribute) : std::vector<double>{};
}

}  // namespace

// In the square, vertices 0 and 2 end the inner diagonal and get (0, 1) and (1, 0), while corners
// 1 and 3 touch only border edges and get (0, 0). The cube's 48 ones are 24 vertices times two.
TEST(EdgeAntialiasing, BordersGetZeroAndTheInsideOne) {
    struct Case {
        const char* what;
        Ref<TVXGeometry> geometry;
        std::vector<double> values;
    } cases[] = {
        // Three border edges: left alone.
        {"triangle", geometryOf({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}), {1, 1, 1, 1, 1, 1}},
        {"square", geometryOf({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 1, 2, 0, 2, 3}), {0, 1, 0, 0, 1, 0, 0, 0}},
        // Every seam joined: no border anywhere.
        {"closed cube", closedCube(), std::vector<double>(48, 1)},
    };
    for (Case& c : cases) EXPECT_EQ(solve(c.geometry.get()), c.values) << c.what;
}

TEST(EdgeAntialiasing, SettingsDecideWhetherTheAttributeExists) {
    Ref<TVXGeometry> g = geometryOf({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 1, 2, 0, 2, 3});
    TVXMesh* mesh = VXTVX_GeometryGetMesh(g.get());
    vxtest::NoticeRecorder notices({kTVXNotificationGeometryDidChange});
    // Without settings, nothing happens.
    TVXGeometryUpdateEdgeAntialiasingCacheIfNeeded(g.get(), mesh);
    EXPECT_EQ(TVXMeshGetEdgeAntialiasingSettings(mesh, false), nullptr);
    EXPECT_TRUE(notices.notices().empty());
    EXPECT_EQ(TVXMeshGetEdgeAntialiasingSettings(mesh, true)->trimFactor, 1.0f);

    solve(g.get());
    EXPECT_EQ(notices.count(kTVXNotificationGeometryDidChange), 1u);
    // A valid cache is kept.
    TVXGeometryUpdateEdgeAntialiasingCacheIfNeeded(g.get(), mesh);
    EXPECT_EQ(notices.count(kTVXNotificationGeometryDidChange), 1u);

    TVXMeshGetEdgeAntialiasingSettings(mesh, false)->enabled = 0;
    // An explicit update sends a notice each time, even when the attribute is already gone: one
    // from solve() and two from here make three.
    for (int i = 0; i < 2; ++i) TVXGeometryUpdateEdgeAntialiasingSettings(g.get());
    EXPECT_EQ(notices.count(kTVXNotificationGeometryDidChange), 3u);
    EXPECT_EQ(TVXMeshGetSourcesCountForSemantic(mesh, kTVXMeshSourceSemanticEdgeAA), 0);
    EXPECT_EQ(mesh->edgeAntialiasingCache, nullptr);
}
