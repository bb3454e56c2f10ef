/*
 * Blends meshes through a morph and checks the resulting vertex and colour values. The helpers
 * turn plain float lists into base and target meshes, join them with a weights source into a
 * morph, and read back the mesh of its morphed geometry. Blended values are read only after an
 * update. The last test sends a morph through a written document, then shortens its weights data
 * and expects the read to report an error.
 */
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/TVXLibrary.h"
#include "engine/core/TVXMorph.h"
#include "engine/core/TVXNode.h"
#include "engine/core/TVXNodeAttributes.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/core/MeshTestSupport.h"

using vxtest::EngineLog;

namespace morph_test {

constexpr int64_t kPositions = 0;                               // vertex semantic, input set 0
constexpr int64_t kColors = kTVXMeshSourceSemanticColor * 256;  // colour semantic, input set 0

Ref<TVXMesh> meshOf(const std::vector<float>& positions, const std::vector<float>& colors = {}) {
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    VXTVX_MeshAddSource(mesh.get(), vxtest::floatSource(kTVXMeshSourceSemanticVertex, 3, positions).get());
    if (!colors.empty())
        VXTVX_MeshAddSource(mesh.get(), vxtest::floatSource(kTVXMeshSourceSemanticColor, 4, colors).get());
    return mesh;
}

// The accessor comes first because the source is created from it; it is then pointed back at the
// source, and the loop writes through the accessor. The copy size of 4 is one float, matching the
// accessor's single float component.
Ref<TVXGenericSource> weightsOf(const std::vector<float>& weights) {
    Ref<TVXSourceAccessor> a = TVXSourceAccessorCreate(kTVXBaseTypeFloat, 1, int64_t(weights.size()), 0, 0);
    Ref<TVXGenericSource> s = TVXGenericSourceCreateMutable(a.get(), true);
    TVXSourceAccessorSetSource(a.get(), s.get());
    for (size_t i = 0; i < weights.size(); ++i)
        std::memcpy(TVXSourceAccessorGetMutableValuePtrAtIndex(a.get(), int64_t(i)), &weights[i], 4);
    return s;
}

// Targets and weights pair up by index, and the weights list may be shorter than the targets. The
// locators choose which sources are blended, by default only the positions. They are set on the
// base mesh itself, so a mesh passed here is changed.
Ref<TVXMorph> morphOf(uint32_t type, Ref<TVXMesh> base, std::vector<Ref<TVXMesh>> targets,
                      const std::vector<float>& weights, std::vector<int64_t> locators = {kPositions}) {
    Ref<RfArray> list = RfArrayCreateMutable(nullptr, 0, nullptr);
    // The locators are integers carried as pointer values, not objects, so this array is made
    // without callbacks, while the array of meshes below uses the object callbacks.
    for (int64_t l : locators) RfArrayAppendValue(list.get(), reinterpret_cast<const void*>(intptr_t(l)));
    TVXMeshSetBaseSourceLocators(base.get(), list.get());
    Ref<TVXGeometry> geometry = VXTVX_GeometryCreate();
    VXTVX_GeometrySetMesh(geometry.get(), base.get());
    Ref<TVXMorph> morph = TVXMorphCreate();
    TVXMorphSetMorphingType(morph.get(), type);
    TVXMorphSetBaseGeometry(morph.get(), geometry.get());
    Ref<RfArray> meshes = RfArrayCreateMutable(nullptr, 0, &kRfTypeArrayCallBacks);
    for (auto& t : targets) RfArrayAppendValue(meshes.get(), t.get());
    TVXMorphSetTargets(morph.get(), meshes.get());
    TVXMorphSetWeightsSource(morph.get(), weightsOf(weights).get());
    return morph;
}

// Makes no update call itself, so run TVXMorphUpdate first after changing weights or targets.
std::vector<double> morphedValues(TVXMorph* morph, uint32_t semantic = kTVXMeshSourceSemanticVertex) {
    TVXMesh* mesh = VXTVX_GeometryGetMesh(TVXMorphGetMorphedGeometry(morph));
    return vxtest::valuesOf(TVXMeshGetSourceWithSemanticAtIndex(mesh, semantic, 0));
}

void expectNear(const std::vector<double>& got, const std::vector<double>& expected) {
    // The fatal check leaves this helper at once, so the loop cannot index past the shorter list;
    // the calling test goes on.
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expected[i], 1e-5) << i;
}

}  // namespace morph_test
using namespace morph_test;

TEST(Morphs, NormalizedAndRelativeBlendsByCase) {
    struct MorphCase {
        const char* name;
        uint32_t type;
        std::vector<float> base;
        std::vector<float> weights;
        std::vector<double> expected;
    };
    // A normalized morph scales the base by one minus the sum of the weights, a relative one keeps
    // it whole. With base 1, weights 0.25 and 0.5 and targets (4, 0, 0) and (0, 2, 0), the
    // normalized x is 0.25 * 1 + 0.25 * 4 = 1.25 and the relative x is 1 + 0.25 * 4 = 2.
    const MorphCase cases[] = {
        {"normalized from the origin", kTVXMorphingTypeNormalized, {0, 0, 0}, {0.25f, 0.5f}, {1, 1, 0}},
        {"relative from the origin", kTVXMorphingTypeRelative, {0, 0, 0}, {0.25f, 0.5f}, {1, 1, 0}},
        {"normalized keeps a quarter of the base",
         kTVXMorphingTypeNormalized,
         {1, 1, 1},
         {0.25f, 0.5f},
         {1.25, 1.25, 0.25}},
        {"relative keeps the whole base", kTVXMorphingTypeRelative, {1, 1, 1}, {0.25f, 0.5f}, {2, 2, 1}},
        {"a tiny weight adds nothing but counts in the base",
         kTVXMorphingTypeNormalized,
         {1, 1, 1},
         {1e-7f, 0.5f},
         {0.5, 1.5, 0.5}},
        {"a target without a weight counts as 0", kTVXMorphingTypeNormalized, {0, 0, 0}, {0.25f}, {1, 0, 0}},
    };
    for (const MorphCase& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<TVXMorph> morph = morphOf(c.type, meshOf(c.base), {meshOf({4, 0, 0}), meshOf({0, 2, 0})}, c.weights);
        TVXMorphUpdate(morph.get());
        expectNear(morphedValues(morph.get()), c.expected);
    }
}

TEST(Morphs, ColoursWeightsMismatchedTargetsAndRebuilds) {
    Ref<TVXMorph> morph = morphOf(kTVXMorphingTypeNormalized, meshOf({0, 0, 0}, {0.2f, 0.4f, 0.6f, 0.8f}),
                                  {meshOf({2, 0, 0}, {1, 1, 1, 0})}, {0.5f}, {kPositions, kColors});
    TVXMorphUpdate(morph.get());
    // The first component is 0.5 * 0.2 + 0.5 * 1 = 0.6. The fourth stays at the base's 0.8;
    // blending it with the target's 0 would give 0.4.
    expectNear(morphedValues(morph.get(), kTVXMeshSourceSemanticColor), {0.6, 0.7, 0.8, 0.8});
    EXPECT_FLOAT_EQ(TVXMorphGetWeightAtIndex(morph.get(), 0), 0.5f);
    EXPECT_EQ(TVXMorphGetWeightAtIndex(morph.get(), 1), 0) << "an index at the count";
    TVXMorphSetWeightAtIndex(morph.get(), 0, 1);
    // There is one weight, so index 5 must change nothing; the next x comes from weight 1 alone, 0
    // * 0 + 1 * 2 = 2.
    TVXMorphSetWeightAtIndex(morph.get(), 5, 1);
    TVXMorphUpdate(morph.get());
    expectNear(morphedValues(morph.get()), {2, 0, 0});
    // The base's own mesh is never written.
    expectNear(vxtest::valuesOf(TVXMeshGetSourceWithSemanticAtIndex(
                   VXTVX_GeometryGetMesh(TVXMorphGetBaseGeometry(morph.get())), kTVXMeshSourceSemanticVertex, 0)),
               {0, 0, 0});

    // A target with another value count is skipped, not read past its end.
    EngineLog log;
    Ref<TVXMorph> mismatched = morphOf(kTVXMorphingTypeRelative, meshOf({1, 1, 1, 2, 2, 2}),
                                       {meshOf({5, 5, 5}), meshOf({1, 0, 0, 1, 0, 0})}, {1, 1});
    TVXMorphUpdate(mismatched.get());
    // Only the second target has the base's two vertices, so it alone adds its 1 to each x.
    expectNear(morphedValues(mismatched.get()), {2, 1, 1, 3, 2, 2});
    EXPECT_GT(log.countContaining("target and source do not match"), 0u);

    // Setting the same base geometry again makes a new morphed geometry.
    TVXGeometry* before = TVXMorphGetMorphedGeometry(morph.get());
    // Holding the old geometry keeps its address from being reused, so the inequality below cannot
    // fail by chance.
    Ref<TVXGeometry> keep(before);
    TVXMorphSetBaseGeometry(morph.get(), TVXMorphGetBaseGeometry(morph.get()));
    EXPECT_NE(TVXMorphGetMorphedGeometry(morph.get()), before);
    EXPECT_EQ(morph->description(), "<TVXMorph>");
    Ref<TVXMorpher> morpher = TVXMorpherCreateWith(morph.get());
    Ref<TVXMorpher> copy = TVXMorpherCreateCopy(morpher.get());
    // The copied morpher points at the same morph, so an update through the copy shows in that
    // morph's values.
    EXPECT_EQ(TVXMorpherGetMorph(copy.get()), morph.get());
    TVXMorpherUpdate(copy.get());
    expectNear(morphedValues(morph.get()), {2, 0, 0});
    // A node's new geometry becomes the base.
    Ref<TVXNode> node = TVXNodeCreate();
    Ref<TVXGeometry> shown = VXTVX_GeometryCreate();
    VXTVX_GeometrySetMesh(shown.get(), meshOf({9, 9, 9}).get());
    TVXNodeSetAttribute(node.get(), kTVXGeometryKey, shown.get());
    TVXMorpherGeometryDidChangeForNode(morpher.get(), node.get());
    EXPECT_EQ(TVXMorphGetBaseGeometry(morph.get()), shown.get());
}

TEST(Morphs, DocumentsRoundTripAndShortWeightsAreRefused) {
    Ref<TVXMorph> morph =
        morphOf(kTVXMorphingTypeRelative, meshOf({1, 1, 1}), {meshOf({4, 0, 0}), meshOf({0, 2, 0})}, {0.25f, 0.5f});
    const KsValue document = vxtest::writeDocument(morph.get());
    Ref<KsError> error;
    Ref<TVXLibrary> library = vxtest::readDocument(document, &error);
    ASSERT_TRUE(library) << (error ? error->description() : "");
    RfIndex count = 0;
    RfTypeRef* morphs = TVXLibraryCopyEntriesWithKind(library.get(), TVXMorphGetTypeID(), &count);
    ASSERT_EQ(count, 1);
    auto* read = TVXObjectCast<TVXMorph>(morphs[0]);
    TVXFree(morphs);
    EXPECT_EQ(TVXMorphGetMorphingType(read), kTVXMorphingTypeRelative);
    EXPECT_FLOAT_EQ(TVXMorphGetWeightAtIndex(read, 1), 0.5f);
    TVXMorphUpdate(read);
    expectNear(morphedValues(read), {2, 2, 1});

    // Weights data shorter than the weights the source claims.
    const KsDictionary* storage = document.getIfDictionary()->find(kTVXLibraryStorageKey)->getIfDictionary();
    const char* kind = nullptr;
    int64_t number = 0;
    // Finds the entry by its weightsData field instead of assuming a kind and number. `kind`
    // borrows the text of a key inside `document`, which stays valid because editEntry works on a
    // copy.
    for (const auto& [key, entries] : *storage)
        for (const auto& [id, entry] : *entries.getIfDictionary())
            if (entry.getIfDictionary() && entry.getIfDictionary()->find("weightsData")) {
                kind = key.c_str();
                number = std::stoll(id);
            }
    ASSERT_TRUE(kind);
    // Four bytes hold one float, while the two weights need eight.
    const KsValue shortWeights = vxtest::editEntry(document, kind, number, [](KsDictionary& entry) {
        entry.set("weightsData", KsValue::data(KsBytes{0, 0, 0x80, 0x3e}));
    });
    EngineLog log;
    Ref<KsError> refused;
    vxtest::readDocument(shortWeights, &refused);
    EXPECT_TRUE(refused);
    EXPECT_GT(log.countContaining("The weights of the morph do not hold their 2 values"), 0u);
}
