/*
 * Builds small skins over hand-made meshes and checks the four things a skin must do: deform on
 * the CPU, prepare its mesh for the GPU, survive a trip through a document, and give an instance
 * geometry its materials. The helpers turn literal lists into a mesh and pack per-vertex
 * influences into the skin's flat tables, which the tests then read, or edit to break them. The
 * joint limit for shaders is set without naming a skin, so it is shared by all of them. A test
 * that changes it does so before preparing a skin and puts 20 back afterwards, or later
 * preparations would split differently.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/TVXLibrary.h"
#include "engine/core/TVXMorph.h"
#include "engine/core/TVXSkin.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/core/MeshTestSupport.h"

namespace skin_test {

// One weight entry of a vertex. The field types match the skin's own joint and weight arrays, so
// skinOf copies them without converting.
struct Influence {
    int16_t joint;
    float weight;
};

// A skin over a mesh of the positions (and normals), one list of influences per vertex.
Ref<TVXSkin> skinOf(Ref<TVXMesh> mesh, int16_t joints, const std::vector<std::vector<Influence>>& influences) {
    Ref<TVXGeometry> geometry = VXTVX_GeometryCreate();
    VXTVX_GeometrySetMesh(geometry.get(), mesh.get());
    // The skin is created with room for the sum of all lists, because the weights of all vertices
    // share one flat array. The strip below needs 1 + 2 + 2 + 1 = 6 entries.
    int64_t total = 0;
    for (const auto& list : influences) total += int64_t(list.size());
    Ref<TVXSkin> skin = TVXSkinCreateWith(geometry.get(), joints, total);
    int64_t* indices = nullptr;
    int16_t* jointNumbers = nullptr;
    float* weights = nullptr;
    // The pointers lead into the skin's own tables, so writing through them is what fills the
    // skin; nothing is handed back afterwards.
    TVXSkinGetVertexWeightsPointers(skin.get(), &indices, &jointNumbers, &weights);
    int64_t at = 0;
    for (size_t v = 0; v < influences.size(); ++v) {
        // Each vertex records where its influences start. For the strip the starts are 0, 1, 3 and
        // 5.
        indices[v] = at;
        for (const Influence& i : influences[v]) {
            jointNumbers[at] = i.joint;
            weights[at] = i.weight;
            ++at;
        }
    }
    // One entry more than there are vertices: the influences of vertex v run from indices[v] up
    // to, but not including, indices[v + 1]. Without this closing entry, 6 for the strip, the last
    // vertex would have no end.
    indices[influences.size()] = at;
    return skin;
}

// Both lists hold x, y, z triples. With no normals given the mesh gets no normal source at all,
// rather than an empty one.
Ref<TVXMesh> skinnedMeshOf(const std::vector<float>& positions, const std::vector<float>& normals = {}) {
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    VXTVX_MeshAddSource(mesh.get(), vxtest::mutableFloatSource(kTVXMeshSourceSemanticVertex, 3, positions).get());
    if (!normals.empty())
        VXTVX_MeshAddSource(mesh.get(), vxtest::mutableFloatSource(kTVXMeshSourceSemanticNormal, 3, normals).get());
    return mesh;
}

TVXMatrix4x4 translation(TVXFloat x) {
    TVXMatrix4x4 m;
    TVXMatrix4x4MakeIdentity(&m);
    // Points are rows multiplied from the left, so the move sits in the last row, which starts at
    // element 12.
    m.m[12] = x;
    return m;
}

// A quarter turn about z (x goes to y; points are rows), then a move along x.
TVXMatrix4x4 quarterTurnAt(TVXFloat x) {
    TVXMatrix4x4 m = translation(x);
    // The first two rows are the images of the x and y axes: (1, 0) goes to (0, 1) and (0, 1) goes
    // to (-1, 0). The last row is untouched, so the move along x still applies after the turn.
    m.m[0] = 0, m.m[1] = 1, m.m[4] = -1, m.m[5] = 0;
    return m;
}

// Four vertices: the ends follow one joint fully and the middle two are shared half and half.
// Packed by skinOf, the ranges are 0, 1, 3, 5, 6 and the joint numbers 0, 0, 1, 0, 1, 1; the edits
// in the tests below count on these positions.
const std::vector<std::vector<Influence>> kStrip = {{{0, 1}}, {{0, 0.5f}, {1, 0.5f}}, {{0, 0.5f}, {1, 0.5f}}, {{1, 1}}};

// The four joint bytes the GPU preparation wrote for vertex v. A null value pointer gives an empty
// list, so a comparison fails instead of reading through null.
std::vector<uint8_t> jointBytes(TVXMesh* mesh, int64_t v) {
    TVXMeshSource* joints = TVXMeshGetSourceWithSemanticAtIndex(mesh, kTVXMeshSourceSemanticJoints, 0);
    const auto* b =
        static_cast<const uint8_t*>(TVXSourceAccessorGetValuePtrAtIndex(TVXMeshSourceGetAccessor(joints), v));
    return b ? std::vector<uint8_t>(b, b + 4) : std::vector<uint8_t>{};
}

}  // namespace skin_test
using namespace skin_test;

TEST(Skins, TwoBoneStripDeformsOnTheCPU) {
    Ref<TVXSkin> skin =
        skinOf(skinnedMeshOf({0, 0, 0, 1, 0, 0, 1.5f, 0, 0, 2, 0, 0}, {0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0}), 2, kStrip);
    // The second bone pivots at x = 1, so its inverse bind matrix first brings that point to the
    // origin, where the quarter turn then acts.
    TVXSkinGetInverseBindMatricesPtr(skin.get())[1] = translation(-1);
    ASSERT_TRUE(TVXSkinInfluencesAreConsistent(skin.get()));
    // The first bone stays at rest; the second keeps its place at x = 1 but is turned by a
    // quarter.
    const TVXMatrix4x4 world[2] = {translation(0), quarterTurnAt(1)};
    const TVXMatrix4x4 node = translation(0);
    TVXMatrix4x4 joints[2];
    ASSERT_TRUE(TVXSkinComputeJointMatrices(skin.get(), world, &node, joints));
    // The output starts as zeros, so every nonzero value found in it was written by the
    // deformation. It has normals of its own to receive the turned ones.
    Ref<TVXMesh> output = skinnedMeshOf(std::vector<float>(12, 0), std::vector<float>(12, 0));
    ASSERT_TRUE(TVXSkinDeformMesh(skin.get(), joints, 2, output.get()));
    // Vertex 2 at x = 1.5 shows the blend. Joint 0 leaves it at (1.5, 0); joint 1 takes it to 0.5,
    // turns it to (0, 0.5) and moves it to (1, 0.5); half of each gives (1.25, 0.25). Vertex 1
    // lies on the pivot, so both joints agree on it.
    const std::vector<double> expected = {0, 0, 0, 1, 0, 0, 1.25, 0.25, 0, 1, 1, 0};
    const std::vector<double> got = vxtest::valuesOf(TVXMeshGetVertexes(output.get()));
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expected[i], 1e-6) << i;
    const std::vector<double> normals = vxtest::valuesOf(TVXMeshGetNormals(output.get()));
    // Index 9 is the x of the last vertex's normal. It follows only the turned bone, so (0, 1, 0)
    // becomes (-1, 0, 0), and the bone's move must not be added to it.
    EXPECT_NEAR(normals[9], -1, 1e-6) << "the turned bone turns its normals";
    EXPECT_NEAR(normals[1], 1, 1e-6);
    // A node moved by 5 sees its skin relative to itself.
    const TVXMatrix4x4 moved = translation(5);
    // Both joints and the node sit at 5, so the node's inverse cancels the joint's move and only
    // the inverse bind's -1 is left in element 12.
    const TVXMatrix4x4 movedWorld[2] = {translation(5), translation(5)};
    ASSERT_TRUE(TVXSkinComputeJointMatrices(skin.get(), movedWorld, &moved, joints));
    EXPECT_NEAR(joints[1].m[12], -1, 1e-12);
    EXPECT_FALSE(TVXSkinDeformMesh(skin.get(), joints, 1, output.get())) << "one matrix per joint";
}

TEST(Skins, InconsistentInfluenceTablesAreNotWalked) {
    // One way to break the tables. The edit gets the live arrays of a skin that was consistent
    // until then, so the named fault is the only one.
    struct BadCase {
        const char* name;
        void (*edit)(int64_t* indices, int16_t* joints);
    };
    // Against the ranges 0, 1, 3, 5, 6, the first edit makes vertex 1 run from 1 to 0, and the
    // second ends the last vertex at 99 with only 6 weights. The skin has two joints, so 0 and 1
    // are the valid numbers and both 2 and -1 fall outside.
    const BadCase cases[] = {
        {"a range that goes back", [](int64_t* indices, int16_t*) { indices[2] = 0; }},
        {"a range beyond the weights", [](int64_t* indices, int16_t*) { indices[4] = 99; }},
        {"a first range not at 0", [](int64_t* indices, int16_t*) { indices[0] = 1; }},
        {"a joint number beyond the joints", [](int64_t*, int16_t* joints) { joints[3] = 2; }},
        {"a negative joint number", [](int64_t*, int16_t* joints) { joints[0] = -1; }},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Mesh and skin are built anew for each case, because an edit stays in the skin's tables.
        Ref<TVXMesh> mesh = skinnedMeshOf({0, 0, 0, 1, 0, 0, 1.5f, 0, 0, 2, 0, 0});
        Ref<TVXSkin> skin = skinOf(mesh, 2, kStrip);
        int64_t* indices = nullptr;
        int16_t* joints = nullptr;
        TVXSkinGetVertexWeightsPointers(skin.get(), &indices, &joints, nullptr);
        c.edit(indices, joints);
        EXPECT_FALSE(TVXSkinInfluencesAreConsistent(skin.get()));
        TVXMatrix4x4 matrices[2] = {translation(0), translation(0)};
        // The output is filled with 7 and the first vertex lies at 0, so with matrices that move
        // nothing even one written vertex would turn the first value into 0.
        Ref<TVXMesh> output = skinnedMeshOf(std::vector<float>(12, 7));
        EXPECT_FALSE(TVXSkinDeformMesh(skin.get(), matrices, 2, output.get()));
        EXPECT_EQ(vxtest::valuesOf(TVXMeshGetVertexes(output.get()))[0], 7) << "nothing written";
        // Preparation still ends with the skin marked ready. Ready means that the attempt is over,
        // not that the GPU can draw it: the base geometry keeps its mesh and that mesh gains no
        // joint source.
        TVXSkinPrepareMeshForGPUIfNeeded(skin.get());
        EXPECT_TRUE(TVXSkinIsGPUReady(skin.get()));
        EXPECT_EQ(VXTVX_GeometryGetMesh(TVXSkinGetBaseGeometry(skin.get())), mesh.get()) << "left on the CPU";
        EXPECT_EQ(TVXMeshGetSourcesCountForSemantic(mesh.get(), kTVXMeshSourceSemanticJoints), 0);
    }
}

TEST(Skins, GPUPreparationWritesJointRowsAndSplitsElements) {
    // Two triangles of a strip, both joints in one draw: joint bytes are 3 × the table position.
    Ref<TVXMesh> mesh = skinnedMeshOf({0, 0, 0, 1, 0, 0, 1, 1, 0, 2, 1, 0});
    TVXMeshInsertElementAtIndex(mesh.get(),
                                vxtest::makeElement(kTVXMeshElementTypeTriangles, 2, {0, 1, 2, 2, 1, 3}, 2).get(), 0);
    Ref<TVXSkin> skin = skinOf(mesh, 2, kStrip);
    TVXSkinPrepareMeshForGPUIfNeeded(skin.get());
    ASSERT_TRUE(TVXSkinIsGPUReady(skin.get()));
    ASSERT_TRUE(TVXSkinCanBeHardwareRendered(skin.get()));
    // The mesh is fetched again after the preparation, through the base geometry, since that is
    // where the prepared one is found.
    TVXMesh* prepared = VXTVX_GeometryGetMesh(TVXSkinGetBaseGeometry(skin.get()));
    EXPECT_EQ(jointBytes(prepared, 0), (std::vector<uint8_t>{0, 0, 0, 0}));
    // Vertex 1 uses joints 0 and 1, at positions 0 and 1 of the table, hence bytes 0 and 3. The
    // two slots left over are 0, the same byte as a real use of position 0, so only their weights
    // tell them apart.
    EXPECT_EQ(jointBytes(prepared, 1), (std::vector<uint8_t>{0, 3, 0, 0}));
    EXPECT_EQ(jointBytes(prepared, 3), (std::vector<uint8_t>{3, 0, 0, 0}));
    const std::vector<double> weights =
        vxtest::valuesOf(TVXMeshGetSourceWithSemanticAtIndex(prepared, kTVXMeshSourceSemanticWeights, 0));
    // Weights are stored four per vertex, so index 4 is the first weight of vertex 1 and index 6
    // its third, unused one.
    EXPECT_FLOAT_EQ(weights[4], 0.5f);
    EXPECT_FLOAT_EQ(weights[6], 0) << "unused influences weigh nothing";
    int64_t mappingCount = 0;
    // The mapping tells how many draws each original element became; this one stayed whole.
    EXPECT_EQ(TVXSkinGetMaterialsMapping(skin.get(), &mappingCount)[0], 1);
    int64_t tableCount = 0;
    // The table leads from a position within one draw back to the skin's joint number.
    const uint32_t* table = TVXSkinJointsForElement(skin.get(), VXTVX_MeshGetElementAtIndex(prepared, 0), &tableCount);
    ASSERT_EQ(tableCount, 2);
    EXPECT_EQ(table[1], 1u);

    // With J = 12, a triangle of twelve joints and one sharing its vertex 2 and adding joint 12 are
    // two draws; vertex 2 is duplicated for the second.
    TVXSkinSetMaxJointsInShader(12);
    Ref<TVXMesh> fan = skinnedMeshOf({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 2, 1, 0});
    TVXMeshInsertElementAtIndex(fan.get(),
                                vxtest::makeElement(kTVXMeshElementTypeTriangles, 2, {0, 1, 2, 2, 3, 4}, 2).get(), 0);
    std::vector<std::vector<Influence>> heavy(5);
    // Vertices 0, 1 and 2 take joints 0 to 3, 4 to 7 and 8 to 11, so the first triangle alone
    // fills a table of twelve. Vertices 3 and 4 use joint 12, which no longer fits.
    for (int v = 0; v < 3; ++v)
        for (int k = 0; k < 4; ++k) heavy[size_t(v)].push_back({int16_t(4 * v + k), 0.25f});
    heavy[3] = heavy[4] = {{12, 1}};
    Ref<TVXSkin> split = skinOf(fan, 13, heavy);
    TVXSkinPrepareMeshForGPUIfNeeded(split.get());
    // The limit matters while the mesh is being prepared, so it can go back to 20 before the
    // results are read.
    TVXSkinSetMaxJointsInShader(20);
    TVXMesh* pieces = VXTVX_GeometryGetMesh(TVXSkinGetBaseGeometry(split.get()));
    ASSERT_EQ(TVXMeshGetElementsCount(pieces), 2);
    EXPECT_EQ(TVXSkinGetMaterialsMapping(split.get(), &mappingCount)[0], 2);
    EXPECT_EQ(VXTVX_MeshSourceGetCount(TVXMeshGetVertexes(pieces)), 6) << "one duplicate";
    // The second piece names vertex 5, the copy added at the end, where the original triangle had
    // vertex 2.
    EXPECT_EQ(vxtest::indicesOf(VXTVX_MeshGetElementAtIndex(pieces, 1)), (std::vector<uint32_t>{5, 3, 4}));
    // The same four joints, 8 to 11, get different bytes in each draw. In the first table they are
    // at positions 8 to 11, giving 24 to 33; in the second they come first, giving 0 to 9. One
    // vertex cannot hold both sets, which is why it is duplicated.
    EXPECT_EQ(jointBytes(pieces, 2), (std::vector<uint8_t>{24, 27, 30, 33}));
    EXPECT_EQ(jointBytes(pieces, 5), (std::vector<uint8_t>{0, 3, 6, 9}));
    // Joint 12 is fifth in the second table, after the four joints of the duplicate: position 4,
    // byte 12.
    EXPECT_EQ(jointBytes(pieces, 3), (std::vector<uint8_t>{12, 0, 0, 0}));
    TVXSkinJointsForElement(split.get(), VXTVX_MeshGetElementAtIndex(pieces, 1), &tableCount);
    EXPECT_EQ(tableCount, 5);
    // The original influences number 3 × 4 + 2 = 14, and the duplicate adds four more.
    EXPECT_EQ(TVXSkinGetWeightsCount(split.get()), 18) << "the duplicate has its own influences";
    EXPECT_TRUE(TVXSkinInfluencesAreConsistent(split.get()));
}

TEST(Skins, FailedOrRefusedPreparationsLeaveTheMesh) {
    // Makes a two-triangle strip with six joints, enough for the vertex with five influences
    // below. The mesh is also handed out, so a test can check that the skin still points to this
    // very object.
    auto stripSkin = [](const std::vector<std::vector<Influence>>& influences, Ref<TVXMesh>* meshOut) {
        Ref<TVXMesh> mesh = skinnedMeshOf({0, 0, 0, 1, 0, 0, 1, 1, 0, 2, 1, 0});
        TVXMeshInsertElementAtIndex(
            mesh.get(), vxtest::makeElement(kTVXMeshElementTypeTriangles, 2, {0, 1, 2, 2, 1, 3}, 2).get(), 0);
        *meshOut = mesh;
        return skinOf(mesh, 6, influences);
    };
    // Five influences on a vertex: the split fails half-way, after it rewrote the first triangle.
    Ref<TVXMesh> mesh;
    Ref<TVXSkin> five =
        stripSkin({{{0, 1}}, {{0, 1}}, {{0, 1}}, {{1, 0.2f}, {2, 0.2f}, {3, 0.2f}, {4, 0.2f}, {5, 0.2f}}}, &mesh);
    TVXSkinPrepareMeshForGPUIfNeeded(five.get());
    EXPECT_TRUE(TVXSkinIsGPUReady(five.get()));
    // The half-done work must not show: the geometry keeps the same mesh object, its indices are
    // the original ones, and the weights still number 1 + 1 + 1 + 5 = 8.
    EXPECT_EQ(VXTVX_GeometryGetMesh(TVXSkinGetBaseGeometry(five.get())), mesh.get());
    EXPECT_EQ(TVXMeshGetSourcesCountForSemantic(mesh.get(), kTVXMeshSourceSemanticJoints), 0);
    EXPECT_EQ(vxtest::indicesOf(VXTVX_MeshGetElementAtIndex(mesh.get(), 0)), (std::vector<uint32_t>{0, 1, 2, 2, 1, 3}));
    EXPECT_FALSE(TVXSkinCanBeHardwareRendered(five.get()));
    EXPECT_EQ(TVXSkinGetWeightsCount(five.get()), 8);

    // A joint limit above 86 would overflow the joint bytes: the skin stays on the CPU.
    vxtest::EngineLog log;
    // A byte holds 3 × 85 = 255, the last position of a table of 86, but not 3 × 86 = 258. The
    // strip uses just two joints, so it is the limit itself that causes the refusal here.
    TVXSkinSetMaxJointsInShader(100);
    Ref<TVXSkin> wide = stripSkin(kStrip, &mesh);
    TVXSkinPrepareMeshForGPUIfNeeded(wide.get());
    TVXSkinSetMaxJointsInShader(20);
    EXPECT_EQ(VXTVX_GeometryGetMesh(TVXSkinGetBaseGeometry(wide.get())), mesh.get());
    EXPECT_FALSE(TVXSkinCanBeHardwareRendered(wide.get()));

    // A new base geometry is prepared again from scratch, without duplicating every vertex.
    Ref<TVXSkin> again = stripSkin(kStrip, &mesh);
    TVXSkinPrepareMeshForGPUIfNeeded(again.get());
    Ref<TVXGeometry> fresh = VXTVX_GeometryCreate();
    // The new geometry gets the unprepared strip mesh, not the one the first preparation produced.
    VXTVX_GeometrySetMesh(fresh.get(), mesh.get());
    TVXSkinSetBaseGeometry(again.get(), fresh.get());
    // Changing the base geometry clears the ready mark; otherwise the next call would take the
    // work as done and skip it.
    EXPECT_FALSE(TVXSkinIsGPUReady(again.get()));
    TVXSkinPrepareMeshForGPUIfNeeded(again.get());
    TVXMesh* prepared = VXTVX_GeometryGetMesh(TVXSkinGetBaseGeometry(again.get()));
    // Two joints fit in one draw, so nothing needs a copy and the count must still be the strip's
    // 4.
    EXPECT_EQ(VXTVX_MeshSourceGetCount(TVXMeshGetVertexes(prepared)), 4);
    EXPECT_TRUE(TVXSkinCanBeHardwareRendered(again.get()));

    // A skin that a morph feeds is never prepared, and never drawn by the GPU path.
    Ref<TVXSkin> morphed = stripSkin(kStrip, &mesh);
    // The morph is given no targets here; that it is set at all is enough to hold back the
    // preparation.
    TVXSkinSetInfluencingMorph(morphed.get(), TVXMorphCreate().get());
    TVXSkinPrepareMeshForGPUIfNeeded(morphed.get());
    // Unlike the refused skins above, this one is not even marked ready.
    EXPECT_FALSE(TVXSkinIsGPUReady(morphed.get()));
    EXPECT_EQ(TVXMeshGetSourcesCountForSemantic(mesh.get(), kTVXMeshSourceSemanticJoints), 0);
    EXPECT_FALSE(TVXSkinCanBeHardwareRendered(morphed.get()));

    // The setter brings values into the range 12 to 127. Twelve is what one triangle can need,
    // three vertices with four influences each, so a lower limit could leave a triangle that fits
    // in no draw.
    TVXSkinSetMaxJointsInShader(500);
    EXPECT_EQ(TVXSkinMaxJointsInShader(), 127);
    TVXSkinSetMaxJointsInShader(3);
    EXPECT_EQ(TVXSkinMaxJointsInShader(), 12);
    TVXSkinSetMaxJointsInShader(20);
}

TEST(Skins, DocumentsRoundTripAndRefuseTablesOutsideTheirCounts) {
    Ref<TVXMesh> mesh = skinnedMeshOf({0, 0, 0, 1, 0, 0, 1, 1, 0, 2, 1, 0});
    TVXMeshInsertElementAtIndex(mesh.get(),
                                vxtest::makeElement(kTVXMeshElementTypeTriangles, 2, {0, 1, 2, 2, 1, 3}, 2).get(), 0);
    Ref<TVXSkin> skin = skinOf(mesh, 2, kStrip);
    // A matrix that is not the identity, so its loss on the way through the document would show.
    TVXSkinGetInverseBindMatricesPtr(skin.get())[1] = translation(-1);
    const KsValue document = vxtest::writeDocument(skin.get());
    Ref<KsError> error;
    Ref<TVXLibrary> library = vxtest::readDocument(document, &error);
    ASSERT_TRUE(library);
    RfIndex count = 0;
    RfTypeRef* skins = TVXLibraryCopyEntriesWithKind(library.get(), TVXSkinGetTypeID(), &count);
    ASSERT_EQ(count, 1);
    auto* read = TVXObjectCast<TVXSkin>(skins[0]);
    // Only the array belongs to the caller. The skin read from it stays in use below, kept by the
    // library.
    TVXFree(skins);
    EXPECT_TRUE(TVXSkinInfluencesAreConsistent(read));
    EXPECT_EQ(TVXSkinGetWeightsCount(read), 6);
    EXPECT_EQ(TVXSkinGetInverseBindMatricesPtr(read)[1].m[12], -1);
    float* weights = nullptr;
    TVXSkinGetVertexWeightsPointers(read, nullptr, nullptr, &weights);
    EXPECT_FLOAT_EQ(weights[1], 0.5f);

    // The entry is found by a key that the skin writes, and its kind and number are kept, because
    // editEntry needs both to address it in the document.
    const KsDictionary* storage = document.getIfDictionary()->find(kTVXLibraryStorageKey)->getIfDictionary();
    std::string kind;
    int64_t number = 0;
    for (const auto& [key, entries] : *storage)
        for (const auto& [id, entry] : *entries.getIfDictionary())
            if (entry.getIfDictionary() && entry.getIfDictionary()->find("vertexWeightIndices")) {
                kind = key;
                number = std::stoll(id);
            }
    ASSERT_FALSE(kind.empty());
    // The influence bound as stored, or 4 in an older document without it.
    for (const int16_t stored : {2, 0}) {
        // The 0 in the list is never stored: it stands for removing the key, and the bound read
        // back must then be 4.
        Ref<TVXLibrary> bound =
            vxtest::readDocument(vxtest::editEntry(document, kind.c_str(), number,
                                                   [stored](KsDictionary& e) {
                                                       if (stored)
                                                           e.set("maxInfluences", KsValue(int64_t(stored)));
                                                       else
                                                           e.remove("maxInfluences");
                                                   }),
                                 &error);
        ASSERT_TRUE(bound);
        RfTypeRef* boundSkins = TVXLibraryCopyEntriesWithKind(bound.get(), TVXSkinGetTypeID(), &count);
        ASSERT_EQ(count, 1);
        EXPECT_EQ(TVXSkinGetMaxInfluencesPerVertex(TVXObjectCast<TVXSkin>(boundSkins[0])), stored ? stored : 4);
        TVXFree(boundSkins);
    }
    struct BadCase {
        const char* name;
        void (*edit)(KsDictionary&);
    };
    // Each edit makes one table disagree with the counts stored beside it: 600 weights where the
    // data holds 6, for example, or 16 bytes for two matrices of sixteen numbers each.
    const BadCase cases[] = {
        {"ranges that go back",
         [](KsDictionary& e) {
             // The good ranges are 0, 1, 3, 5, 6. The ends are kept, so the fault shows only when
             // neighbours are compared: vertex 1 would run from 3 back to 1.
             const int32_t ranges[5] = {0, 3, 1, 5, 6};
             e.set("vertexWeightIndices", KsValue::data(ranges, sizeof ranges));
         }},
        {"a joint number beyond the joints",
         [](KsDictionary& e) {
             const int16_t joints[6] = {0, 0, 1, 0, 1, 7};
             e.set("jointsForVertexWeights", KsValue::data(joints, sizeof joints));
         }},
        {"more weights than the data holds",
         [](KsDictionary& e) { e.set("weightsCount", KsValue(int64_t(600), KsNumberType::SInt64)); }},
        {"short inverse bind matrices",
         [](KsDictionary& e) { e.set("inverseBindMatrices", KsValue::data(KsBytes(16))); }},
        {"a joint table naming a joint beyond the joints",
         [](KsDictionary& e) {
             const uint32_t table[2] = {0, 9};
             e.set("jointsForElement", KsValue(KsArray{KsValue::data(table, sizeof table)}));
         }},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<KsError> refused;
        // The returned library is ignored; what counts is that a fresh error object is set for
        // each case.
        vxtest::readDocument(vxtest::editEntry(document, kind.c_str(), number, c.edit), &refused);
        EXPECT_TRUE(refused);
    }
    // A weight index that does not fit the stored integers is not written cut.
    int64_t* indices = nullptr;
    TVXSkinGetVertexWeightsPointers(skin.get(), &indices, nullptr, nullptr);
    // Ranges are stored as 32-bit integers. Cut to that width, 1 << 33 would become 0 and look
    // like a valid index, so nothing is written at all. This comes last because the edit leaves
    // the skin's tables broken.
    indices[4] = int64_t(1) << 33;
    vxtest::EngineLog log;
    EXPECT_TRUE(TVXCopyPropertyList(skin.get(), nullptr, nullptr, nullptr).isNull());
    EXPECT_GT(log.countContaining("A vertex weight index does not fit on an int"), 0u);
}

TEST(Skins, InstanceGeometriesTakeAMaterialPerPieceOfTheSplitElements) {
    // Element 0 needs thirteen joints and becomes two draws with J = 12; element 1 stays one.
    Ref<TVXMesh> fan = skinnedMeshOf({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 2, 1, 0});
    TVXMeshInsertElementAtIndex(fan.get(),
                                vxtest::makeElement(kTVXMeshElementTypeTriangles, 2, {0, 1, 2, 2, 3, 4}, 2).get(), 0);
    // Vertices 3 and 4 use joint 12 and vertex 1 uses joints 4 to 7: five joints, well within one
    // draw.
    TVXMeshInsertElementAtIndex(fan.get(), vxtest::makeElement(kTVXMeshElementTypeTriangles, 2, {3, 4, 1}, 1).get(), 1);
    std::vector<std::vector<Influence>> heavy(5);
    for (int v = 0; v < 3; ++v)
        for (int k = 0; k < 4; ++k) heavy[size_t(v)].push_back({int16_t(4 * v + k), 0.25f});
    heavy[3] = heavy[4] = {{12, 1}};
    Ref<TVXSkin> skin = skinOf(fan, 13, heavy);
    Ref<TVXMaterial> m0 = VXTVX_MaterialCreate(), m1 = VXTVX_MaterialCreate(), own = VXTVX_MaterialCreate();
    Ref<TVXEffectCommonProfileBindInfo> b1 = TVXEffectCommonProfileBindInfoCreate();
    Ref<TVXGeometry> shown = VXTVX_GeometryCreate();
    // Material n belongs to element n. Only the second one is given a bind info, which can then be
    // followed to its new place after the split.
    TVXGeometryAppendMaterial(shown.get(), m0.get());
    TVXGeometryAppendMaterialWithBindInfo(shown.get(), m1.get(), b1.get());
    // Lists the materials in order, repeats included, so order and count are checked in one
    // comparison.
    auto materialsOf = [](TVXGeometry* g) {
        std::vector<TVXMaterial*> list;
        for (int64_t i = 0; i < TVXGeometryGetMaterialsCount(g); ++i)
            list.push_back(VXTVX_GeometryGetMaterialAtIndex(g, i));
        return list;
    };

    // Before any split the instance takes the materials and bind infos as they are.
    Ref<TVXGeometry> instance = VXTVX_GeometryCreate();
    // The instance starts with a material of its own, to show that the call replaces the list
    // rather than adding to it.
    TVXGeometryAppendMaterial(instance.get(), own.get());
    TVXSkinInitializeInstanceGeometry(skin.get(), instance.get(), shown.get());
    EXPECT_EQ(materialsOf(instance.get()), (std::vector<TVXMaterial*>{m0.get(), m1.get()}));
    EXPECT_EQ(TVXGeometryGetBindInfoAtIndex(instance.get(), 1), b1.get());

    TVXSkinSetMaxJointsInShader(12);
    TVXSkinPrepareMeshForGPUIfNeeded(skin.get());
    TVXSkinSetMaxJointsInShader(20);
    int64_t mappingCount = 0;
    const int64_t* mapping = TVXSkinGetMaterialsMapping(skin.get(), &mappingCount);
    ASSERT_EQ(mappingCount, 2);
    EXPECT_EQ(std::vector<int64_t>(mapping, mapping + 2), (std::vector<int64_t>{2, 1}));
    // The same instance is filled again. The mapping 2, 1 repeats the first material twice and the
    // second once, so the bind info of element 1 moves from index 1 to index 2.
    TVXSkinInitializeInstanceGeometry(skin.get(), instance.get(), shown.get());
    EXPECT_EQ(materialsOf(instance.get()), (std::vector<TVXMaterial*>{m0.get(), m0.get(), m1.get()}))
        << "each piece is drawn with its element's material";
    ASSERT_EQ(VXTVX_GeometryGetMaterialsAndBindInfoCount(instance.get()), 3);
    TVXEffectCommonProfileBindInfo* copied = TVXGeometryGetBindInfoAtIndex(instance.get(), 2);
    ASSERT_TRUE(copied);
    EXPECT_NE(copied, b1.get()) << "pieces get copies of the bind info";
    EXPECT_TRUE(TVXEqual(copied, b1.get()));
    // Two pieces of one element must not share a bind info. Two nulls would compare equal, so this
    // also needs at least one of them to exist.
    EXPECT_NE(TVXGeometryGetBindInfoAtIndex(instance.get(), 0), TVXGeometryGetBindInfoAtIndex(instance.get(), 1));

    // A geometry without materials leaves the instance without any.
    TVXSkinInitializeInstanceGeometry(skin.get(), instance.get(), VXTVX_GeometryCreate().get());
    EXPECT_EQ(TVXGeometryGetMaterialsCount(instance.get()), 0);
}
