/*
 * Checks the two dictionaries that give the common profile's vertex attributes and uniforms their
 * fixed indexes. A small lookup helper reads single entries, and the first two tests compare them
 * with literal tables, using the entry count to catch names the tables do not list. The other
 * tests cover sharing: programs must point at the same dictionaries, and eight threads asking at
 * once must all receive one table.
 */
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/fx/TVXCommonProfileProgramIndexes.h"
#include "tests/engine/EngineTestSupport.h"

using namespace vxtest;

namespace {

// The index is stored in the value pointer itself, not behind it, so index 0 is a null value.
// Presence therefore has to come from the return value of the lookup: a_position maps to 0 and
// would otherwise look like a missing name. When the name is absent, *index is left as it was.
bool indexOf(RfDictionary* table, const char* name, int64_t* index) {
    const void* value = nullptr;
    if (!RfDictionaryGetValueIfPresent(table, RfStringCreateWithText(name).get(), &value)) return false;
    *index = int64_t(reinterpret_cast<intptr_t>(value));
    return true;
}

}  // namespace

TEST(CommonProfileProgramIndexes, AttributesHaveTheirFixedIndexes) {
    const struct {
        const char* name;
        int64_t index;
    } cases[] = {
        {"a_position", 0},          {"a_normal", 1},
        {"a_vertexColor", 2},       {"a_TexTangent", 3},
        {"a_diffuseTexcoord", 4},   {"a_ambientTexcoord", 5},
        {"a_specularTexcoord", 6},  {"a_emissionTexcoord", 7},
        {"a_filterTexcoord", 8},    {"a_transparentTexcoord", 9},
        {"a_normalTexcoord", 10},   {"a_shininessTexcoord", 11},
        {"a_lightmapTexcoord", 12}, {"a_skinningWeights", 13},
        {"a_skinningJoints", 14},   {"a_edgeAntialiasing", 15},
    };
    RfDictionary* table = TVXCommonProfileGetAttributeIndexes();
    ASSERT_NE(table, nullptr);
    // With 16 distinct names each found below, an equal count leaves no room for an extra
    // attribute.
    EXPECT_EQ(RfDictionaryGetCount(table), RfIndex(std::size(cases)));
    for (const auto& c : cases) {
        // No case expects -1, so a failed lookup also fails the index comparison.
        int64_t index = -1;
        EXPECT_TRUE(indexOf(table, c.name, &index)) << c.name;
        EXPECT_EQ(index, c.index) << c.name;
    }
}

// Each light takes eight consecutive indexes starting at 7, so a field is at 7 + 8 * light +
// offset: u_light3.color is 7 + 24 + 2 = 33 and u_light7.fresnelDirection is 7 + 56 + 7 = 70. The
// cases sample the lights and leave out a few other names, such as the one at 77, so only the
// count below covers those.
TEST(CommonProfileProgramIndexes, UniformsHaveTheirFixedIndexes) {
    const struct {
        const char* name;
        int64_t index;
    } cases[] = {
        {"u_mvpMatrix", 0},
        {"u_mvMatrix", 1},
        {"u_mMatrix", 2},
        {"u_normalMatrix", 3},
        {"u_cameraPosition", 4},
        {"u_nodeOpacity", 5},
        {"u_edgeAntialiasingFactor", 6},
        {"u_light0.type", 7},
        {"u_light0.properties", 8},
        {"u_light0.color", 9},
        {"u_light0.position", 10},
        {"u_light0.lightInvMatrix", 11},
        {"u_light0.fresnelExponent", 12},
        {"u_light0.fresnelBias", 13},
        {"u_light0.fresnelDirection", 14},
        {"u_light1.type", 15},
        {"u_light3.color", 33},
        {"u_light7.type", 63},
        {"u_light7.fresnelDirection", 70},
        {"u_materialShininess", 72},
        {"u_diffuseColor", 73},
        {"u_diffuseTexture", 74},
        {"u_diffuseTextureMatrix", 75},
        {"u_ambientColor", 76},
        {"u_ambientTextureMatrix", 78},
        {"u_specularColor", 79},
        {"u_specularTextureMatrix", 81},
        {"u_emissionColor", 82},
        {"u_emissionTextureMatrix", 84},
        {"u_filterColor", 85},
        {"u_filterTextureMatrix", 87},
        {"u_transparency", 88},
        {"u_transparentColor", 89},
        {"u_transparentTexture", 90},
        {"u_transparentTextureMatrix", 91},
        {"u_normalTexture", 92},
        {"u_normalTextureMatrix", 93},
        {"u_shininessTexture", 94},
        {"u_shininessTextureMatrix", 95},
        {"u_lightmapTexture", 96},
        {"u_reflectiveTexture", 97},
        {"u_reflectiveTextureMatrix", 98},
        {"u_ambientLightColor", 99},
        {"u_skinningJointMatrices", 100},
        {"u_zRange", 101},
        {"u_orientationPreserved", 102},
        {"u_cameraMatrix", 103},
    };
    RfDictionary* table = TVXCommonProfileGetUniformIndexes();
    ASSERT_NE(table, nullptr);
    for (const auto& c : cases) {
        int64_t index = -1;
        EXPECT_TRUE(indexOf(table, c.name, &index)) << c.name;
        EXPECT_EQ(index, c.index) << c.name;
    }
    // 0-70 and 72-103, each index once; u_reflectiveColor has no index.
    EXPECT_EQ(RfDictionaryGetCount(table), 103);
    int64_t unused = 0;
    EXPECT_FALSE(indexOf(table, "u_reflectiveColor", &unused));
    // Lights end at 7. The stride would put light 8 at 7 + 64 = 71, the one index the table skips.
    EXPECT_FALSE(indexOf(table, "u_light8.type", &unused));
}

// Compares dictionary pointers, not contents, so a program given an equal copy would fail. The
// lookups through the programs then show that the assigned tables are the ones consulted.
TEST(CommonProfileProgramIndexes, ProgramsShareTheTables) {
    Ref<TVXFXGLSLProgram> a = TVXFXGLSLProgramCreate();
    Ref<TVXFXGLSLProgram> b = TVXFXGLSLProgramCreate();
    TVXCommonProfileShaderAssignAttributesAndUniformsIndexes(a.get());
    TVXCommonProfileShaderAssignAttributesAndUniformsIndexes(b.get());
    EXPECT_EQ(a->uniformNamesToIndexes, TVXCommonProfileGetUniformIndexes());
    EXPECT_EQ(b->attributeNamesToIndexes, TVXCommonProfileGetAttributeIndexes());
    EXPECT_EQ(TVXFXGLSLProgramGetUniformIndex(a.get(), RfStringCreateWithText("u_cameraMatrix").get()), 103);
    EXPECT_EQ(TVXFXGLSLProgramGetAttributeIndex(b.get(), RfStringCreateWithText("a_skinningJoints").get()), 14);
    EngineLog log;
    // A null program must be reported once and the call must return normally.
    TVXCommonProfileShaderAssignAttributesAndUniformsIndexes(nullptr);
    EXPECT_EQ(log.countContaining("null argument"), 1u);
}

TEST(CommonProfileProgramIndexes, FirstUseFromManyThreadsBuildsOneTable) {
    // In a process of its own, so that no earlier test has built the tables.
    if (ranInChildProcess("")) return;
    // Sized before the threads start, so each one writes its own element without a lock and the
    // storage never moves.
    std::vector<RfDictionary*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = TVXCommonProfileGetUniformIndexes(); });
    // Joining comes before the reads below, because it makes the threads' writes visible here.
    for (std::thread& t : threads) t.join();
    for (RfDictionary* table : seen) {
        EXPECT_EQ(table, seen[0]);
        EXPECT_EQ(RfDictionaryGetCount(table), 103);
    }
}
