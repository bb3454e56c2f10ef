/*
 * Checks the mesh cleanup of the import: vertices that are equal in every source are welded into
 * one, and texture coordinate sets that nothing uses are dropped. Small helpers build sources,
 * elements, skins and node trees in memory. The welding is compared with a plain pairwise
 * numbering written here, and by the bytes that each index reaches before and after. Further tests
 * cover what depends on a mesh: skins must be rebuilt with it, meshes read by a morph must stay as
 * they are, and materials and light maps decide which coordinate sets remain.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/TVXGeometry.h"
#include "engine/core/TVXMaterial.h"
#include "engine/core/TVXMorph.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/utilities/TVXSkinner.h"
#include "platform/Ks/files/KsUserDefaults.h"
#include "platform/Rf/RfDictionary.h"
#include "sceneio/core/TVXIOLog.h"
#include "sceneio/core/TVXIOMeshCleanup.h"
#include "tests/sceneio/support/SceneIOTestSupport.h"
#include "tests/support/SysLogCapture.h"

namespace mesh_cleanup_test {

Ref<RfData> bytesOf(const void* p, size_t n) {
    return RfDataCreate(kRfAllocatorDefault, static_cast<const uint8_t*>(p), RfIndex(n));
}

// The item count is derived from the list, so its length must be a multiple of components: 18
// floats with 3 components make 6 vertices. The semantics used in these tests are 0 for positions,
// 1 for normals, 2 for colours and 3 for texture coordinates.
Ref<TVXMeshSource> floats(uint32_t semantic, int64_t components, const std::vector<float>& v) {
    return VXTVX_MeshSourceCreate(bytesOf(v.data(), v.size() * 4).get(), semantic, int64_t(v.size()) / components,
                                  components, kRfNumberFloatType);
}
Ref<TVXMeshSource> doubles(uint32_t semantic, int64_t components, const std::vector<double>& v) {
    return VXTVX_MeshSourceCreate(bytesOf(v.data(), v.size() * 8).get(), semantic, int64_t(v.size()) / components,
                                  components, kRfNumberDoubleType);
}
Ref<TVXMeshSource> chars(uint32_t semantic, int64_t components, const std::vector<int8_t>& v) {
    return VXTVX_MeshSourceCreate(bytesOf(v.data(), v.size()).get(), semantic, int64_t(v.size()) / components,
                                  components, kRfNumberCharType);
}

// Packs the indices at 1, 2 or 4 bytes each. The values must fit the width, since larger ones
// would lose their upper bits in the casts.
Ref<TVXMeshElement> triangles(uint32_t width, const std::vector<uint32_t>& indices) {
    std::vector<uint8_t> bytes(indices.size() * width);
    for (size_t i = 0; i < indices.size(); ++i) {
        const uint32_t v = indices[i];
        const uint16_t s = uint16_t(v);
        const uint8_t b = uint8_t(v);
        // Each index is narrowed into a variable of its own width first, so that the copy takes
        // the right bytes whatever the byte order of the machine.
        const void* from = width == 1 ? static_cast<const void*>(&b) : width == 2 ? static_cast<const void*>(&s) : &v;
        std::memcpy(&bytes[i * width], from, width);
    }
    Ref<TVXMeshElement> e = VXTVX_MeshElementCreate();
    TVXMeshElementSetType(e.get(), kTVXMeshElementTypeTriangles);
    // The element counts triangles, not indices, so six indices are given as 2.
    TVXMeshElementSetCount(e.get(), uint32_t(indices.size() / 3));
    VXTVX_MeshElementSetIndexes(e.get(), bytesOf(bytes.data(), bytes.size()).get(), width);
    return e;
}

std::vector<uint32_t> indicesOf(TVXMeshElement* e) {
    std::vector<uint32_t> out;
    for (uint64_t i = 0, n = VXTVX_MeshElementGetIndexCount(e); i < n; ++i)
        out.push_back(TVXMeshElementGetIndexAtPosition(e, i));
    return out;
}

// The bytes of value i of a source.
std::string valueBytes(TVXMeshSource* s, int64_t i) {
    TVXSourceAccessor* a = TVXMeshSourceGetAccessor(s);
    // The size of a value is components times the size of the base type, for example 3 * 4 = 12
    // bytes for a float position. The std::string serves as a byte buffer, so zero bytes count in
    // comparisons too.
    const size_t n = size_t(TVXSourceAccessorGetComponentsCountPerValue(a)) *
                     TVXSizeOfBaseType(TVXSourceAccessorGetComponentsValueType(a));
    return std::string(static_cast<const char*>(TVXSourceAccessorGetValuePtrAtIndex(a, i)), n);
}

// Returns plain pointers, which hold no reference of their own. Whoever uses them after the mesh
// has changed its sources must keep the sources alive.
std::vector<TVXMeshSource*> sourcesOf(TVXMesh* mesh) {
    std::vector<TVXMeshSource*> out;
    Ref<RfArray> all = TVXMeshCopyAllSources(mesh);
    for (RfIndex i = 0; i < RfArrayGetCount(all.get()); ++i)
        out.push_back(TVXObjectCast<TVXMeshSource>(static_cast<RfTypeRef>(RfArrayGetValueAtIndex(all.get(), i))));
    return out;
}

// The numbering by the pairwise loop: every unnumbered vertex takes the next number and gives it
// to every later unnumbered vertex that equals it in every source.
std::vector<int64_t> pairwiseNumbering(TVXMesh* mesh, int64_t* count) {
    // A slow but simple reference for the welding, with quadratic cost, which is fine for the few
    // hundred vertices used here. For the shared edge case it gives 0 1 2 1 3 2 and a count of 4.
    // Each source must have at least as many values as there are positions.
    const std::vector<TVXMeshSource*> sources = sourcesOf(mesh);
    const int64_t n = VXTVX_MeshSourceGetCount(TVXMeshGetVertexes(mesh));
    std::vector<int64_t> numbers(size_t(n), -1);
    int64_t k = 0;
    for (int64_t i = 0; i < n; ++i) {
        // The vertex already got the number of an earlier equal one. A new number is thus given
        // only at a first occurrence, which fixes the order.
        if (numbers[size_t(i)] >= 0) continue;
        numbers[size_t(i)] = k;
        for (int64_t j = i + 1; j < n; ++j) {
            if (numbers[size_t(j)] >= 0) continue;
            bool equal = true;
            // One differing source is enough to keep two vertices apart.
            for (TVXMeshSource* s : sources) equal = equal && valueBytes(s, i) == valueBytes(s, j);
            if (equal) numbers[size_t(j)] = k;
        }
        ++k;
    }
    *count = k;
    return numbers;
}

// One mesh to weld: its sources, the byte width of its indices, and the indices themselves as
// triangles.
struct WeldCase {
    const char* name;
    std::vector<Ref<TVXMeshSource>> sources;
    uint32_t width;
    std::vector<uint32_t> indices;
};

std::vector<WeldCase> weldCases() {
    const float nan = std::nanf("");
    // The expected numberings can be worked out by hand. With colours, vertex 1 differs in its
    // last colour byte and vertex 3 in the second coordinate set, which gives 0 1 0 2. The doubles
    // give 0 1 0 2 2: a comparison by value would merge -0 with 0 and keep the two NaNs apart, so
    // it would fail here.
    std::vector<WeldCase> cases;
    // Two triangles sharing an edge, given as six corners.
    cases.push_back({"shared edge",
                     {floats(0, 3, {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}),
                      floats(1, 3, {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}),
                      floats(3, 2, {0, 0, 1, 0, 0, 1, 1, 0, 1, 1, 0, 1})},
                     2,
                     {0, 1, 2, 3, 4, 5}});
    // Equal positions, a colour tells them apart; the second set of coordinates too.
    cases.push_back({"colour and second set",
                     {floats(0, 3, {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3}),
                      chars(2, 4, {1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1}),
                      floats(3, 2, {0, 0, 0, 0, 0, 0, 0, 0}), floats(3, 2, {5, 5, 5, 5, 5, 5, 6, 6})},
                     1,
                     {0, 1, 2, 3, 2, 1}});
    // Doubles; -0 and 0 differ in bytes, two NaNs of the same bits are equal.
    cases.push_back({"doubles by bytes",
                     {doubles(0, 2, {0.0, 1.0, -0.0, 1.0, 0.0, 1.0, double(nan), 2.0, double(nan), 2.0})},
                     4,
                     {4, 3, 2, 1, 0, 2}});
    // Many repeats in scattered order.
    std::vector<float> many;
    std::vector<uint32_t> all;
    // The first coordinate repeats every 13 vertices and the second every 3, so vertex i equals
    // vertex i + 39 and the 300 vertices weld into 39.
    for (int i = 0; i < 300; ++i) {
        many.insert(many.end(), {float((i * 7) % 13), float((i * 5) % 3), 0});
        all.push_back(uint32_t(i));
    }
    cases.push_back({"repeats", {floats(0, 3, many)}, 4, all});
    return cases;
}

// For each case the numbering alone is checked first, then the rewritten mesh. The welded indices
// must reach the same bytes as the old ones in each source.
TEST(MeshWelding, NumbersVerticesAsThePairwiseLoopAndKeepsEveryIndexedValue) {
    for (WeldCase& c : weldCases()) {
        SCOPED_TRACE(c.name);
        Ref<TVXMesh> mesh = VXTVX_MeshCreate();
        for (auto& s : c.sources) VXTVX_MeshAddSource(mesh.get(), s.get());
        TVXMeshAppendElement(mesh.get(), triangles(c.width, c.indices).get());
        int64_t expectedCount = 0;
        // Must be computed before the mesh is optimised, because that replaces the values it
        // reads.
        const std::vector<int64_t> expected = pairwiseNumbering(mesh.get(), &expectedCount);

        std::vector<int64_t> numbers, reps;
        ASSERT_TRUE(TVXIOComputeWeldNumbering(mesh.get(), &numbers, &reps));
        EXPECT_EQ(numbers, expected);
        // There is one representative for each new vertex, so the length of reps is the new vertex
        // count.
        ASSERT_EQ(int64_t(reps.size()), expectedCount);

        // The old value behind every index, per source, before and after.
        const std::vector<TVXMeshSource*> before = sourcesOf(mesh.get());
        std::vector<std::string> indexed;
        // Stored corner by corner and, within a corner, source by source. The list after welding
        // is filled in the same order, so the two can be compared as a whole.
        for (uint32_t i : c.indices)
            for (TVXMeshSource* s : before) indexed.push_back(valueBytes(s, i));
        // The mesh may release its old sources when it is optimised. These references keep the
        // pointers in before valid for the checks that follow.
        std::vector<Ref<TVXMeshSource>> keep(before.begin(), before.end());

        ASSERT_TRUE(TVXIOOptimizeMesh(mesh.get(), {}));
        const std::vector<TVXMeshSource*> after = sourcesOf(mesh.get());
        ASSERT_EQ(after.size(), before.size());
        for (size_t s = 0; s < after.size(); ++s) {
            EXPECT_EQ(VXTVX_MeshSourceGetCount(after[s]), expectedCount);
            EXPECT_EQ(TVXMeshSourceGetSemantic(after[s]), TVXMeshSourceGetSemantic(before[s]));
        }
        const std::vector<uint32_t> renumbered = indicesOf(VXTVX_MeshGetElementAtIndex(mesh.get(), 0));
        ASSERT_EQ(renumbered.size(), c.indices.size());
        std::vector<std::string> now;
        for (size_t i = 0; i < renumbered.size(); ++i) {
            // A new index is the number of the old vertex, looked up through the old index.
            EXPECT_EQ(renumbered[i], uint32_t(expected[c.indices[i]]));
            for (TVXMeshSource* s : after) now.push_back(valueBytes(s, renumbered[i]));
        }
        EXPECT_EQ(now, indexed);
        // Welding again finds nothing more.
        ASSERT_TRUE(TVXIOComputeWeldNumbering(mesh.get(), &numbers, &reps));
        EXPECT_EQ(int64_t(reps.size()), expectedCount);
    }
}

// The six corners hold two pairs of equal vertices, 1 with 3 and 2 with 5. Vertex 4 is the fourth
// new one and gets number 3.
TEST(MeshWelding, TheSharedEdgeEndsWithFourVerticesInOrderOfFirstOccurrence) {
    WeldCase c = weldCases()[0];
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    for (auto& s : c.sources) VXTVX_MeshAddSource(mesh.get(), s.get());
    TVXMeshAppendElement(mesh.get(), triangles(2, c.indices).get());
    ASSERT_TRUE(TVXIOOptimizeMesh(mesh.get(), {}));
    EXPECT_EQ(VXTVX_MeshSourceGetCount(TVXMeshGetVertexes(mesh.get())), 4);
    EXPECT_EQ(indicesOf(VXTVX_MeshGetElementAtIndex(mesh.get(), 0)), (std::vector<uint32_t>{0, 1, 2, 1, 3, 2}));
}

// The three positions are equal, and in the first case the normals are too, so a weld that went
// ahead would show. Index 3 lies past the vertices 0 to 2, and a single normal cannot serve three
// vertices.
TEST(MeshWelding, AMeshWhoseIndicesOrSourcesDoNotFitIsLeftAsItIs) {
    struct Case {
        const char* name;
        std::vector<float> normals;
        std::vector<uint32_t> indices;
    } cases[] = {
        {"index past the vertices", {0, 0, 1, 0, 0, 1, 0, 0, 1}, {0, 1, 3}},
        {"fewer normals than vertices", {0, 0, 1}, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vxtest::SystemLog log;
        Ref<TVXMesh> mesh = VXTVX_MeshCreate();
        Ref<TVXMeshSource> positions = floats(0, 3, {1, 1, 1, 1, 1, 1, 1, 1, 1});
        VXTVX_MeshAddSource(mesh.get(), positions.get());
        VXTVX_MeshAddSource(mesh.get(), floats(1, 3, c.normals).get());
        TVXMeshAppendElement(mesh.get(), triangles(2, c.indices).get());
        EXPECT_FALSE(TVXIOOptimizeMesh(mesh.get(), {}));
        // The very same source object must still be in place, not an equal copy.
        EXPECT_EQ(TVXMeshGetVertexes(mesh.get()), positions.get());
        EXPECT_EQ(indicesOf(VXTVX_MeshGetElementAtIndex(mesh.get(), 0)), c.indices);
        EXPECT_FALSE(log.lines().empty());
    }
}

// A node over a geometry of `vertices` equal-position vertices.
struct Scene {
    Ref<TVXNode> root = TVXNodeCreate();
    // The node is returned so that a test can attach a skinner, morpher or light map to it. The
    // same geometry may be passed more than once to share it among nodes.
    Ref<TVXNode> add(TVXGeometry* geometry) {
        Ref<TVXNode> n = TVXNodeCreate();
        TVXNodeSetAttribute(n.get(), kTVXGeometryKey, geometry);
        TVXNodeAddChildNode(root.get(), n.get());
        return n;
    }
};

Ref<TVXGeometry> geometryOf(TVXMesh* mesh) {
    Ref<TVXGeometry> g = VXTVX_GeometryCreate();
    VXTVX_GeometrySetMesh(g.get(), mesh);
    return g;
}

// Takes one list of weights per vertex, in vertex order. The number of lists should match the
// vertices of the geometry, and the total number of weights must be known before the skin is
// created.
Ref<TVXSkin> skinOf(TVXGeometry* geometry, const std::vector<std::vector<float>>& influences) {
    int64_t total = 0;
    for (auto& l : influences) total += int64_t(l.size());
    Ref<TVXSkin> skin = TVXSkinCreateWith(geometry, 4, total);
    int64_t* offsets = nullptr;
    int16_t* joints = nullptr;
    float* weights = nullptr;
    TVXSkinGetVertexWeightsPointers(skin.get(), &offsets, &joints, &weights);
    int64_t at = 0;
    for (size_t v = 0; v < influences.size(); ++v) {
        // Vertex v owns the entries from offsets[v] up to offsets[v + 1]. Lists of 2, 3, 2 and 1
        // weights give the offsets 0, 2, 5, 7 and 8.
        offsets[v] = at;
        for (float w : influences[v]) {
            // The joints cycle through 0 to 3, so they stay within the four joints given to the
            // skin.
            joints[at] = int16_t(at % 4);
            weights[at++] = w;
        }
    }
    // The closing offset marks where the last vertex ends, so the offsets have one entry more than
    // there are vertices.
    offsets[influences.size()] = at;
    return skin;
}

TEST(MeshWelding, EverySkinOfASharedMeshIsRebuiltFromTheRepresentatives) {
    // Vertices 0 and 2 weld, 1 and 3 weld: the new vertices carry 2 and 3 influences.
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    VXTVX_MeshAddSource(mesh.get(), floats(0, 3, {0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0}).get());
    TVXMeshAppendElement(mesh.get(), triangles(2, {0, 1, 2, 2, 3, 0}).get());
    Ref<TVXGeometry> geometry = geometryOf(mesh.get());
    // Welded vertices have different influences in this skin, so the result shows which of them
    // was used: those of vertices 0 and 1 are kept, those of 2 and 3 are dropped.
    Ref<TVXSkin> a = skinOf(geometry.get(), {{0.5f, 0.5f}, {0.2f, 0.3f, 0.5f}, {0.9f, 0.1f}, {1.0f}});
    Ref<TVXSkin> b = skinOf(geometry.get(), {{1.0f}, {0.6f, 0.4f}, {1.0f}, {1.0f}});
    Scene scene;
    scene.add(geometry.get());  // unskinned, first
    // The skinned nodes come after one without a skin. The mesh is shared, so their skins must be
    // rebuilt even though it is first met without any.
    Ref<TVXNode> first = scene.add(geometry.get());
    TVXNodeSetAttribute(first.get(), kTVXSkinnerKey, TVXSkinnerCreateWith(a.get()).get());
    Ref<TVXNode> second = scene.add(geometry.get());
    TVXNodeSetAttribute(second.get(), kTVXSkinnerKey, TVXSkinnerCreateWith(b.get()).get());
    // It gets a skinner of its own over skin a. Applying the renumbering to that skin twice would
    // read the shortened arrays as if they still had four vertices.
    Ref<TVXNode> third = scene.add(geometry.get());  // the same skin again: rebuilt once
    TVXNodeSetAttribute(third.get(), kTVXSkinnerKey, TVXSkinnerCreateWith(a.get()).get());

    TVXIOCleanupMeshesOfNodeTree(scene.root.get());
    EXPECT_EQ(VXTVX_MeshSourceGetCount(TVXMeshGetVertexes(mesh.get())), 2);
    struct Expected {
        TVXSkin* skin;
        std::vector<int64_t> offsets;
        std::vector<float> weights;
    } expected[] = {{a.get(), {0, 2, 5}, {0.5f, 0.5f, 0.2f, 0.3f, 0.5f}}, {b.get(), {0, 1, 3}, {1.0f, 0.6f, 0.4f}}};
    // The skins are rewritten in place, so the objects created above must hold the new influences.
    // Two vertices need three offsets: a goes from 0 2 5 7 8 to 0 2 5, and b to 0 1 3.
    for (const Expected& e : expected) {
        int64_t* offsets = nullptr;
        int16_t* joints = nullptr;
        float* weights = nullptr;
        TVXSkinGetVertexWeightsPointers(e.skin, &offsets, &joints, &weights);
        EXPECT_EQ(std::vector<int64_t>(offsets, offsets + 3), e.offsets);
        EXPECT_EQ(TVXSkinGetWeightsCount(e.skin), int64_t(e.weights.size()));
        EXPECT_EQ(std::vector<float>(weights, weights + e.weights.size()), e.weights);
        EXPECT_TRUE(TVXSkinInfluencesAreConsistent(e.skin));
    }
}

// Base and target vertices belong together by index, so welding either mesh would break the
// pairing. Each mesh here has three equal positions and would shrink to one vertex, which happens
// only to the plain one.
TEST(MeshWelding, MeshesThatAMorphReadsAreNotWelded) {
    auto weldable = [] {
        Ref<TVXMesh> m = VXTVX_MeshCreate();
        VXTVX_MeshAddSource(m.get(), floats(0, 3, {0, 0, 0, 0, 0, 0, 0, 0, 0}).get());
        TVXMeshAppendElement(m.get(), triangles(2, {0, 1, 2}).get());
        return m;
    };
    Ref<TVXMesh> base = weldable(), target = weldable(), plain = weldable();
    Ref<TVXGeometry> baseGeometry = geometryOf(base.get());
    Ref<TVXMorph> morph = TVXMorphCreate();
    TVXMorphSetBaseGeometry(morph.get(), baseGeometry.get());
    Ref<RfArray> targets = RfArrayCreateMutable(nullptr, 0, &kRfTypeArrayCallBacks);
    RfArrayAppendValue(targets.get(), target.get());
    TVXMorphSetTargets(morph.get(), targets.get());
    Scene scene;
    // Uses the morphed geometry if the morph provides one, and the base geometry otherwise.
    Ref<TVXNode> morphed = scene.add(TVXMorphGetMorphedGeometry(morph.get()) ? TVXMorphGetMorphedGeometry(morph.get())
                                                                             : baseGeometry.get());
    TVXNodeSetAttribute(morphed.get(), kTVXMorpherKey, TVXMorpherCreateWith(morph.get()).get());
    // The target and the base are wrapped in new geometries on nodes without a morpher. They are
    // protected only if the meshes themselves are recognised, not their nodes or geometries.
    scene.add(geometryOf(target.get()).get());  // a target shown on its own too
    scene.add(geometryOf(base.get()).get());
    scene.add(geometryOf(plain.get()).get());

    TVXIOCleanupMeshesOfNodeTree(scene.root.get());
    EXPECT_EQ(VXTVX_MeshSourceGetCount(TVXMeshGetVertexes(base.get())), 3);
    EXPECT_EQ(VXTVX_MeshSourceGetCount(TVXMeshGetVertexes(target.get())), 3);
    EXPECT_EQ(VXTVX_MeshSourceGetCount(TVXMeshGetVertexes(plain.get())), 1);
}

// Texture-coordinate sets 0, 1, 2 with distinct values, so that the survivors can be told apart.
Ref<TVXMesh> meshWithThreeSets() {
    // The three positions differ, so welding cannot change this mesh. Each set carries its own
    // first coordinate, 10, 11 or 12, by which it is recognised later.
    Ref<TVXMesh> m = VXTVX_MeshCreate();
    VXTVX_MeshAddSource(m.get(), floats(0, 3, {0, 0, 0, 1, 0, 0, 0, 1, 0}).get());
    for (float v : {10.0f, 11.0f, 12.0f}) VXTVX_MeshAddSource(m.get(), floats(3, 2, {v, 0, v, 1, v, 2}).get());
    TVXMeshAppendElement(m.get(), triangles(2, {0, 1, 2}).get());
    return m;
}

// Names each remaining set by the first coordinate of its first value. The sets are asked for from
// 0 up to the count, so if 0 and 2 survive they are read as sets 0 and 1 and give 10 and 12.
std::vector<float> survivingSets(TVXMesh* mesh) {
    std::vector<float> out;
    for (int64_t s = 0; s < TVXMeshGetSourcesCountForSemantic(mesh, 3); ++s) {
        TVXVector2 v{};
        TVXMeshSourceGetValueAtIndexAsVector2(VXTVX_MeshGetSourceWithSemanticAndInputSet(mesh, 3, s), &v, 0);
        out.push_back(float(v.x));
    }
    return out;
}

// A set is kept if a material slot that counts names it, or the light map does. Slot 4 does not
// count: set 1 is dropped when only that slot names it. Naming set 5 of three keeps nothing and
// gives no warning. A light map without an entry uses set 1, and one with an invalid entry falls
// back to set 1 with a warning.
TEST(MeshCleanup, KeepsTheSetsThatAMaterialSlotOrTheLightMapNames) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, int64_t>> slots;  // slot, set; every other slot -1
        int lightMapSet;                                  // or one of the two below
        std::vector<float> kept;
        bool warned;
    };
    // Markers outside the set numbers tried in the table: the first means that the node has no
    // light map at all, the second that it has one without uv_set.
    const int noLightMap = -1000, noEntry = -1001;
    const Case cases[] = {
        {"nothing uses them", {}, noLightMap, {}, false},
        {"diffuse and normal", {{2, 0}, {7, 2}}, noLightMap, {10, 12}, false},
        {"reflective only", {{4, 1}}, noLightMap, {}, false},
        {"multiply", {{6, 1}}, noLightMap, {11}, false},
        {"shininess and emission", {{8, 2}, {0, 0}}, noLightMap, {10, 12}, false},
        {"a set past the sources", {{2, 5}}, noLightMap, {}, false},
        {"light map without uv_set", {}, noEntry, {11}, false},
        {"light map set 0", {}, 0, {10}, false},
        {"light map past the sets", {}, 3, {11}, true},
        {"light map negative", {}, -7, {11}, true},
    };
    // Warnings are off by default and the switch is cached, so the reset is needed for the new
    // preference to take effect.
    KsUserDefaults::standard().setValue("TVXIOEnableLogging", KsValue(true));
    TVXIOResetLogSwitchesForTesting();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vxtest::SystemLog log;
        Ref<TVXMesh> mesh = meshWithThreeSets();
        Ref<TVXGeometry> geometry = geometryOf(mesh.get());
        Ref<TVXEffectCommonProfileBindInfo> bind = TVXEffectCommonProfileBindInfoCreate();
        // All nine slots are first set to -1, meaning no set, and then the slots of the case are
        // filled in.
        for (uint32_t slot = 0; slot < 9; ++slot) TVXEffectCommonProfileBindInfoSetPropertyUV(bind.get(), slot, -1);
        for (auto [slot, set] : c.slots) TVXEffectCommonProfileBindInfoSetPropertyUV(bind.get(), slot, set);
        TVXGeometryAppendMaterialWithBindInfo(geometry.get(), VXTVX_MaterialCreate().get(), bind.get());
        Scene scene;
        Ref<TVXNode> node = scene.add(geometry.get());
        Ref<RfDictionary> info =
            RfDictionaryCreateMutable(nullptr, 0, &kRfTypeDictionaryKeyCallBacks, &kRfTypeDictionaryValueCallBacks);
        // Three situations arise here: no attribute on the node, an empty dictionary, and a
        // dictionary with the number of the set.
        if (c.lightMapSet != noLightMap) {
            if (c.lightMapSet != noEntry) {
                const int32_t set = c.lightMapSet;
                RfDictionarySetValue(info.get(), RfStringCreateWithText("uv_set").get(),
                                     RfNumberCreate(nullptr, kRfNumberSInt32Type, &set).get());
            }
            TVXNodeSetAttribute(node.get(), kTVXLightmapInfoKey, info.get());
        }
        TVXIOCleanupMesh(node.get());
        EXPECT_EQ(survivingSets(mesh.get()), c.kept);
        // The message is searched for in every case, so the cases with a valid light map or none
        // also prove that nothing was reported.
        EXPECT_EQ(log.contains("Kemova IO: warning, light_map uv_set:" + std::to_string(c.lightMapSet) +
                               " is pointing to an invalid uv_set(no corresponding source) and was reset to 1"),
                  c.warned);
    }
    // Removes the preference and the cached switch, so that later tests in this process start with
    // warnings off again.
    KsUserDefaults::standard().removeValue("TVXIOEnableLogging");
    TVXIOResetLogSwitchesForTesting();
}

}  // namespace mesh_cleanup_test
