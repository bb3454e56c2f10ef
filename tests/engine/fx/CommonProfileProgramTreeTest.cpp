/*
 * Tests the cache that maps a program hash code to a generated GLSL program and tracks which
 * profiles asked for each key. The fixture gives every record a modifier whose vertex hook counts
 * generations, which lets a test tell a cached answer from a new build. Requests go through get()
 * with a profile's address as the resource, and releasing that address gives up the profile's
 * claim on its keys. A key, whether its generation worked or failed, stays until the last profile
 * that claimed it is released.
 */
#include <string>

#include <gtest/gtest.h>

#include "engine/fx/TVXCommonProfileProgramTree.h"
#include "engine/renderer/TVXRendererElementProgramHashCode.h"
#include "tests/engine/EngineTestSupport.h"

namespace program_tree_test {
using namespace vxtest;

namespace {

// The hook captures nothing, so it counts here instead of in the fixture. The variable outlives a
// single test, which is why SetUp resets it.
int generations = 0;

// Records of the default unlit profile; `textureType` on the diffuse property (7 has no sampler,
// so its generation fails). Every generation passes the counting vertex hook.
struct CommonProfileProgramTree : ::testing::Test {
    Ref<TVXCommonProfileProgramTree> tree = TVXCommonProfileProgramTreeCreate();
    Ref<TVXProgramTreeModifier> counter = TVXProgramTreeModifierCreate();
    int profileA = 0, profileB = 0;  // stand-ins for two common profiles (compared by identity)

    void SetUp() override {
        generations = 0;
        TVXProgramTreeModifierCallbacks callbacks{};
        callbacks.vertexHook = [](TVXProgramTreeModifier*, TVXGLSLCodeFormatter*, bool stage) {
            // Counts only the calls with stage false. The tests rely on there being one of these
            // per generation.
            if (!stage) ++generations;
        };
        TVXProgramTreeModifierSetCallbacks(counter.get(), &callbacks);
    }
    // Two calls with the same argument give separate records with the same key. A nonzero type
    // changes only slot 2 of the effect hashes, which is enough to make a different key.
    Ref<TVXRendererElementProgramHashCode> record(uint32_t diffuseTextureType = 0) {
        Ref<TVXRendererElementProgramHashCode> r = TVXRendererElementProgramHashCodeCreate();
        TVXRendererElementProgramHashCodeCache& c = r->cache;
        c.profileHash = 0x13;
        c.nodeHash = '*' << 8;
        c.effectSlotsHash[2] = 0x080C;
        // The shift binds tighter than the ors, so the type is moved into place first and then
        // merged with the texture flag. With type 0 the slot stays 0x080C.
        if (diffuseTextureType)
            c.effectSlotsHash[2] |= kTVXProgramHashPropertyHasTexture | diffuseTextureType
                                                                            << kTVXProgramHashPropertyTextureTypeShift;
        c.flags = kTVXProgramHashCodeAlphaIsOne | kTVXProgramHashCodeOpaque;
        r->modifier = TVXRetain(counter.get());
        // Comes after the cache fields are filled in, because the key is made from them.
        r->hashCode = TVXRetain(TVXProgramHashCodeInternKey(&c));
        return r;
    }
    // Returns a plain pointer. A test that needs the program after the tree drops it must hold it
    // in a Ref.
    TVXFXGLSLProgram* get(TVXRendererElementProgramHashCode* r, const void* resource) {
        return TVXCommonProfileProgramTreeGetProgramWithHashCode(tree.get(), r, resource);
    }
};

}  // namespace

TEST_F(CommonProfileProgramTree, OneProgramPerKeySharedByProfiles) {
    Ref<TVXRendererElementProgramHashCode> plain = record();
    Ref<TVXRendererElementProgramHashCode> same = record();
    Ref<TVXRendererElementProgramHashCode> textured = record(2);
    TVXFXGLSLProgram* first = get(plain.get(), &profileA);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(get(plain.get(), &profileA), first);
    EXPECT_EQ(get(same.get(), &profileB), first);  // another record, the same key
    EXPECT_EQ(generations, 1);
    TVXFXGLSLProgram* other = get(textured.get(), &profileA);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, first);
    EXPECT_EQ(generations, 2);
    // Three records were used, but two of them share a key.
    EXPECT_EQ(TVXCommonProfileProgramTreeGetCount(tree.get()), 2u);
    EXPECT_EQ(tree->trackedKeys[&profileA].size(), 2u);  // a repeated request records nothing
    EXPECT_EQ(tree->trackedKeys[&profileB].size(), 1u);
}

// Both profiles claim one key, so the program has to survive the first release and go with the
// second. The Ref keeps it alive past that point so that its retain count can be read.
TEST_F(CommonProfileProgramTree, ReleasingTheLastProfileDropsTheProgram) {
    Ref<TVXRendererElementProgramHashCode> r = record();
    Ref<TVXFXGLSLProgram> program = get(r.get(), &profileA);
    ASSERT_NE(program, nullptr);
    get(r.get(), &profileB);
    int neverFetched = 0;
    // Releasing a resource that never fetched anything must leave the other claims alone.
    TVXCommonProfileProgramReleaseProgramForResource(tree.get(), &neverFetched);
    TVXCommonProfileProgramReleaseProgramForResource(tree.get(), &profileA);
    EXPECT_EQ(TVXCommonProfileProgramTreeGetCount(tree.get()), 1u);
    EXPECT_EQ(get(r.get(), &profileB), program.get());
    TVXCommonProfileProgramReleaseProgramForResource(tree.get(), &profileB);
    EXPECT_EQ(TVXCommonProfileProgramTreeGetCount(tree.get()), 0u);
    EXPECT_TRUE(tree->trackedKeys.empty());
    EXPECT_EQ(program->retainCount(), 1u);  // only ours is left
    TVXFXGLSLProgram* again = get(r.get(), &profileB);
    EXPECT_NE(again, nullptr);
    // The dropped key is generated afresh, taking the count from 1 to 2.
    EXPECT_EQ(generations, 2);
}

// A failure is remembered like a success: six requests from two profiles cost one generation and
// one log message. Without that, a broken material would be generated again on every frame.
TEST_F(CommonProfileProgramTree, AFailedKeyIsGeneratedOnceUntilItsProfilesGo) {
    if (ranInChildProcess("TVXEnableLogging=1")) return;
    Ref<TVXRendererElementProgramHashCode> broken = record(7);
    EngineLog log;
    for (int frame = 0; frame < 5; ++frame) EXPECT_EQ(get(broken.get(), &profileA), nullptr);
    EXPECT_EQ(get(broken.get(), &profileB), nullptr);
    EXPECT_EQ(generations, 1);
    EXPECT_EQ(log.countContaining("failed to create a GLSL program for hashcode"), 1u);
    TVXCommonProfileProgramReleaseProgramForResource(tree.get(), &profileA);
    // Profile B still claims the key, so the failure is answered from the cache even though A has
    // gone.
    EXPECT_EQ(get(broken.get(), &profileB), nullptr);
    EXPECT_EQ(generations, 1);
    TVXCommonProfileProgramReleaseProgramForResource(tree.get(), &profileB);
    EXPECT_EQ(TVXCommonProfileProgramTreeGetCount(tree.get()), 0u);
    // With no claims left the failure is forgotten, and the next request tries again.
    EXPECT_EQ(get(broken.get(), &profileA), nullptr);
    EXPECT_EQ(generations, 2);
}

TEST_F(CommonProfileProgramTree, Descriptions) {
    EXPECT_EQ(*RfStringGetText(RfCopyDescription(tree.get()).get()), "<TVXCommonProfileProgramTree>");
    Ref<TVXCommonProfileProgramCache> cache = TVXCommonProfileProgramCacheCreate();
    EXPECT_EQ(*RfStringGetText(RfCopyDescription(cache.get()).get()), "<TVXCommonProfileProgramCache>");
}

}  // namespace program_tree_test
