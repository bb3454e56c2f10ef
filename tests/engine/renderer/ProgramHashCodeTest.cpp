/*
 * Checks how the state that selects a shader program is packed into a cache and spelled as a text
 * key, and when that key is worked out again. The first tests fill the cache by hand and test the
 * text, the interning, the dirty flags and the getters in isolation. The later ones build a small
 * scene through HashScene and let the update function fill the same cache from a node, mesh,
 * profile and lights. A record keeps its parts between updates, so a test that changes the mesh
 * must invalidate the matching part before it expects a new key.
 */
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/TVXEffect.h"
#include "engine/core/TVXEffectCommonProfileBindInfo.h"
#include "engine/core/TVXImage.h"
#include "engine/core/TVXLight.h"
#include "engine/core/TVXMesh.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXNode.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/renderer/TVXEngineContext.h"
#include "engine/renderer/TVXRendererElementProgramHashCode.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/support/TestImages.h"

using namespace vxtest;

namespace {

// The property hashes of the default profile, unlit and lit.
constexpr uint32_t kDefaultUnlit[12] = {0x000A, 0x0008, 0x080C, 0x000A, 0x000A, 0x080C,
                                        0x000C, 0x0000, 0x0002, 0x0800, 0x0800, 0x0800};
// Differs from the unlit table in slots 1 and 7, which gain 0x0800. That is the bit that separates
// enabled from disabled slots in GettersReadTheFieldsBack.
constexpr uint32_t kDefaultLit[12] = {0x000A, 0x0808, 0x080C, 0x000A, 0x000A, 0x080C,
                                      0x000C, 0x0800, 0x0002, 0x0800, 0x0800, 0x0800};

// Builds a cache as if an update had just finished. Value initialisation leaves the light hashes
// and the light count at zero, so unlit cases need no further setup. Taking the array by reference
// to exactly 12 elements makes a table of another length fail to compile.
TVXRendererElementProgramHashCodeCache defaultCache(const uint32_t (&properties)[12]) {
    TVXRendererElementProgramHashCodeCache c{};
    for (int i = 0; i < 12; ++i) c.effectSlotsHash[i] = properties[i];
    c.profileHash = 0x13;
    // The modifier character sits above the low byte of the node hash, which leaves that byte for
    // mesh bits such as 0x20 and 0x04. '-' is 0x2d, so the key starts with "2d00".
    c.nodeHash = '-' << 8;
    c.flags = kTVXProgramHashCodeAlphaIsOne | kTVXProgramHashCodeOpaque;
    return c;
}

// Returns a copy of the key's text. A null key becomes "<null>", so a failed intern shows up as a
// readable mismatch instead of a crash.
std::string keyText(const TVXRendererElementProgramHashCodeCache& c) {
    RfString* key = TVXProgramHashCodeInternKey(&c);
    return key ? *RfStringGetText(key) : std::string("<null>");
}

}  // namespace

// Pins the 80-character layout: node hash and profile hash as four lower-case hex digits each,
// then the flags padded to two characters, eight light bytes, twelve 4-digit property hashes and
// the padded light count, with dashes between the groups. Later tests cut substrings out of the
// key at these offsets.
TEST(ProgramHashCode, KeyTextsOfTheFields) {
    struct Case {
        const char* what;
        TVXRendererElementProgramHashCodeCache cache;
        const char* key;
    };
    std::vector<Case> cases;
    cases.push_back({"default profile, unlit", defaultCache(kDefaultUnlit),
                     "2d000013- 3-0000000000000000-000A0008080C000A000A080C000C00000002080008000800- 0"});
    {
        TVXRendererElementProgramHashCodeCache c = defaultCache(kDefaultLit);
        // A light byte of 0x01 prints as "01" in the first of the eight positions. The unused
        // positions still print as "00", so the key length does not depend on the number of
        // lights.
        c.lightHashes[0] = 0x01;
        c.lightsCount = 1;
        cases.push_back({"one white directional light", c,
                         "2d000013- 3-0100000000000000-000A0808080C000A000A080C000C08000002080008000800- 1"});
    }
    {
        TVXRendererElementProgramHashCodeCache c = defaultCache(kDefaultLit);
        // The step of 0x11 gives 0x81, 0x92, 0xA3 and so on up to 0xF8. Each byte is different, so
        // swapped positions would show, and the letters prove the upper-case digits.
        for (int i = 0; i < 8; ++i) c.lightHashes[i] = uint8_t(0x81 + i * 0x11);
        c.lightsCount = 8;
        cases.push_back({"eight lights, upper-case digits", c,
                         "2d000013- 3-8192A3B4C5D6E7F8-000A0808080C000A000A080C000C08000002080008000800- 8"});
    }
    {
        TVXRendererElementProgramHashCodeCache c = defaultCache(kDefaultUnlit);
        c.flags = 0;
        cases.push_back(
            {"alpha below one", c, "2d000013- 0-0000000000000000-000A0008080C000A000A080C000C00000002080008000800- 0"});
    }
    {
        TVXRendererElementProgramHashCodeCache c = defaultCache(kDefaultUnlit);
        c.flags = kTVXProgramHashCodeOpaque;
        // Gives 0x2a24, and with profile hash 0x0abc the key starts with "2a240abc". The leading
        // zero of the profile hash must be kept, and the letters show that this group is lower
        // case, unlike the lights and properties.
        c.nodeHash = ('*' << 8) | 0x20 | 0x04;
        c.profileHash = 0x0abc;
        c.effectSlotsHash[2] = 0x1961;
        cases.push_back({"opaque only, vertex colours, skinning, textured diffuse", c,
                         "2a240abc- 2-0000000000000000-000A00081961000A000A080C000C00000002080008000800- 0"});
    }
    for (const Case& c : cases) EXPECT_EQ(keyText(c.cache), c.key) << c.what;
}

// Keys can be compared by pointer only if equal texts always give the same object, including when
// several threads ask for the same text at once.
TEST(ProgramHashCode, EqualTextsAreOneObjectAcrossThreads) {
    const TVXRendererElementProgramHashCodeCache unlit = defaultCache(kDefaultUnlit);
    TVXRendererElementProgramHashCodeCache lit = defaultCache(kDefaultLit);
    lit.lightsCount = 1;
    RfString* first = TVXProgramHashCodeInternKey(&unlit);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(TVXProgramHashCodeInternKey(&lit), first);
    // Sized before the threads start, so the vector never reallocates while they write. Each
    // thread writes its own element, and the results are read after every join, so the test itself
    // needs no lock.
    std::vector<RfString*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, &unlit, i] {
            for (int n = 0; n < 200; ++n) seen[i] = TVXProgramHashCodeInternKey(&unlit);
        });
    for (std::thread& t : threads) t.join();
    for (RfString* key : seen) EXPECT_EQ(key, first);
}

// Each invalidation must set the invalid bit together with the dirty bit of its own part and leave
// the other bits alone. Alpha has no dirty bit in this table and sets the invalid bit alone.
TEST(ProgramHashCode, InvalidationsMarkTheirParts) {
    struct Case {
        void (*invalidate)(TVXRendererElementProgramHashCode*);
        uint8_t flags;
    };
    const Case cases[] = {
        {TVXRendererElementProgramHashCodeInvalidateNodeHash,
         kTVXProgramHashCodeInvalid | kTVXProgramHashCodeNodeDirty},
        {TVXRendererElementProgramHashCodeInvalidateAlpha, kTVXProgramHashCodeInvalid},
        {TVXRendererElementProgramHashCodeInvalidateCommonProfileHash,
         kTVXProgramHashCodeInvalid | kTVXProgramHashCodeProfileDirty},
        {TVXRendererElementProgramHashCodeInvalidateEffectPropertyHash,
         kTVXProgramHashCodeInvalid | kTVXProgramHashCodeEffectPropertiesDirty},
        {TVXRendererElementProgramHashCodeInvalidateLightsHash,
         kTVXProgramHashCodeInvalid | kTVXProgramHashCodeLightsDirty},
    };
    Ref<TVXRendererElementProgramHashCode> record = TVXRendererElementProgramHashCodeCreate();
    // A new record has every bit set, so all its parts are dirty and the first update has to
    // compute everything. Until then it has no key.
    EXPECT_EQ(record->cache.flags, 0xFF);
    EXPECT_FALSE(TVXRendererElementProgramHashCodeIsValid(record.get()));
    EXPECT_EQ(TVXRendererElementProgramHashCodeGetHashCode(record.get()), nullptr);
    for (const Case& c : cases) {
        // Clears the invalid and dirty bits left by the previous case but keeps the opaque bit, so
        // the check below also proves that invalidating preserves it.
        record->cache.flags = kTVXProgramHashCodeOpaque;
        EXPECT_TRUE(TVXRendererElementProgramHashCodeIsValid(record.get()));
        c.invalidate(record.get());
        EXPECT_EQ(record->cache.flags, c.flags | kTVXProgramHashCodeOpaque);
        EXPECT_FALSE(TVXRendererElementProgramHashCodeIsValid(record.get()));
    }
}

TEST(ProgramHashCode, GettersReadTheFieldsBack) {
    Ref<TVXRendererElementProgramHashCode> record = TVXRendererElementProgramHashCodeCreate();
    record->cache = defaultCache(kDefaultLit);
    record->cache.effectSlotsHash[0] = 0x1961;  // textured, alpha, cube, enabled, matrix
    record->cache.effectSlotsHash[4] = 0x0101;  // textured, 1-D, disabled
    record->cache.lightHashes[7] = 0x42;
    record->cache.lightsCount = 8;
    record->cache.flags = kTVXProgramHashCodeAlphaIsOne;
    TVXRendererElementProgramHashCode* r = record.get();
    EXPECT_TRUE(TVXRendererElementProgramHashCodeGetEffectPropertyHasTexture(r, 0));
    EXPECT_TRUE(TVXRendererElementProgramHashCodeGetEffectPropertyIsEnabled(r, 0));
    EXPECT_EQ(TVXRendererElementProgramHashCodeGetEffectPropertyTextureType(r, 0), 5u);
    EXPECT_TRUE(TVXRendererElementProgramHashCodeGetEffectPropertyHasTexture(r, 4));
    EXPECT_FALSE(TVXRendererElementProgramHashCodeGetEffectPropertyIsEnabled(r, 4));
    EXPECT_EQ(TVXRendererElementProgramHashCodeGetEffectPropertyTextureType(r, 4), 4u);
    EXPECT_FALSE(TVXRendererElementProgramHashCodeGetEffectPropertyHasTexture(r, 1));
    EXPECT_TRUE(TVXRendererElementProgramHashCodeGetEffectPropertyIsEnabled(r, 1));
    // Valid slots are 0 to 11 and valid lights 0 to 7. An index just past the end answers zero
    // instead of reading beyond the array.
    EXPECT_EQ(TVXRendererElementProgramHashCodeGetEffectPropertyHashCode(r, 12), 0u);
    EXPECT_EQ(TVXRendererElementProgramHashCodeGetLightHash(r, 7), 0x42);
    EXPECT_EQ(TVXRendererElementProgramHashCodeGetLightHash(r, 8), 0);
    EXPECT_EQ(TVXRendererElementProgramHashCodeGetLightsCount(r), 8);
    // The getter returns the whole node hash with the modifier character still in it, here 0x2d00.
    EXPECT_EQ(TVXRendererElementProgramHashCodeGetNodeHashCode(r), uint32_t('-' << 8));
    EXPECT_EQ(TVXRendererElementProgramHashCodeGetCommonProfileHashCode(r), 0x13);
    EXPECT_TRUE(TVXRendererElementProgramHashCodeGlobalAlphaIsOne(r));
    EXPECT_FALSE(TVXRendererElementProgramHashCodeIsOpaque(r));
    EXPECT_EQ(TVXRendererElementProgramHashCodeGetModifier(r), nullptr);
    Ref<RfString> d = RfCopyDescription(r);
    EXPECT_EQ(*RfStringGetText(d.get()),
              KsFormat("<TVXRendererElementProgramHashCode %p>", static_cast<const void*>(r)));
}

namespace {

// A node drawing one mesh, lit by the light nodes given.
struct HashScene {
    Ref<TVXNode> node = TVXNodeCreate();
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    Ref<TVXEffectCommonProfile> profile = TVXEffectCommonProfileCreate();
    Ref<RfArray> lights = RfArrayCreateMutable(kRfAllocatorDefault, 0, &kRfTypeArrayCallBacks);
    Ref<TVXRendererElementProgramHashCode> record = TVXRendererElementProgramHashCodeCreate();

    // The local references end with this function, so the scene relies on the node attribute to
    // keep the light alive and on the array to keep the node alive.
    void addLight(int32_t type, TVXColor4 color) {
        Ref<TVXLight> light = TVXLightCreate();
        TVXLightSetType(light.get(), type);
        TVXLightSetColor(light.get(), &color);
        Ref<TVXNode> lightNode = TVXNodeCreate();
        TVXNodeSetAttribute(lightNode.get(), kTVXLightKey, light.get());
        RfArrayAppendValue(lights.get(), lightNode.get());
    }
    void addSource(uint32_t semantic) {
        // Two vectors of three floats, matching the 2 and 3 passed to the source below. The tests
        // depend on which semantics the mesh has, not on these values.
        const float values[6] = {0, 0, 0, 1, 1, 1};
        Ref<RfData> data =
            RfDataCreate(kRfAllocatorDefault, reinterpret_cast<const uint8_t*>(values), RfIndex(sizeof values));
        Ref<TVXMeshSource> source = VXTVX_MeshSourceCreate(data.get(), semantic, 2, 3, kRfNumberFloatType);
        VXTVX_MeshAddSource(mesh.get(), source.get());
    }
    // Runs the update against the scene's own record, so consecutive calls show what is kept and
    // what is recomputed. No modifier is passed, which gives the '-' character at the start of the
    // key.
    std::string update(float alpha = 1, TVXEffectCommonProfileBindInfo* bindInfo = nullptr,
                       TVXEngineContext* engineContext = nullptr) {
        RfString* key = TVXRendererElementProgramHashCodeUpdateHashCode(
            record.get(), engineContext, node.get(), mesh.get(), profile.get(), bindInfo, lights.get(), nullptr, alpha);
        return key ? *RfStringGetText(key) : std::string("<null>");
    }
};

}  // namespace

// The scenes must reach the same keys that KeyTextsOfTheFields builds by hand, which ties the
// update to the text format. An alpha of 0.5 clears both the alpha-is-one and the opaque bit,
// turning " 3" into " 0".
TEST(ProgramHashCode, UpdateGivesTheKeysOfDefaultElements) {
    const TVXColor4 white = {1, 1, 1, 1};
    struct Case {
        const char* what;
        void (*prepare)(HashScene&, const TVXColor4&);
        float alpha;
        const char* key;
    };
    const Case cases[] = {
        {"unlit", [](HashScene&, const TVXColor4&) {}, 1,
         "2d000013- 3-0000000000000000-000A0008080C000A000A080C000C00000002080008000800- 0"},
        {"one white directional light", [](HashScene& s, const TVXColor4& w) { s.addLight(1, w); }, 1,
         "2d000013- 3-0100000000000000-000A0808080C000A000A080C000C08000002080008000800- 1"},
        {"half alpha", [](HashScene&, const TVXColor4&) {}, 0.5f,
         "2d000013- 0-0000000000000000-000A0008080C000A000A080C000C00000002080008000800- 0"},
    };
    for (const Case& c : cases) {
        // A new scene for each case, so that no lights or cached parts carry over from the one
        // before.
        HashScene s;
        c.prepare(s, white);
        EXPECT_EQ(s.update(c.alpha), c.key) << c.what;
        EXPECT_TRUE(TVXRendererElementProgramHashCodeIsValid(s.record.get())) << c.what;
    }
}

TEST(ProgramHashCode, OnlyTheFirstEightLightsCountAndBlackLightsAreMarked) {
    HashScene s;
    for (int i = 0; i < 9; ++i) s.addLight(1, TVXColor4{1, 1, 1, 1});
    const std::string key = s.update();
    // The last three characters are the final dash and the padded count, so nine lights are
    // reported as 8. Offset 12 is where the sixteen light digits begin.
    EXPECT_EQ(key.substr(key.size() - 3), "- 8");
    EXPECT_EQ(key.substr(12, 16), "0101010101010101");
    HashScene black;
    black.addLight(1, TVXColor4{0, 0, 0, 1});
    // The byte is zero before the update, so the 0x80 found afterwards was set by the update.
    EXPECT_TRUE(TVXRendererElementProgramHashCodeGetLightHash(black.record.get(), 0) == 0);
    black.update();
    EXPECT_EQ(TVXRendererElementProgramHashCodeGetLightHash(black.record.get(), 0) & 0x80, 0x80);
}

TEST(ProgramHashCode, UpdatingTwiceAnswersTheSameKeyObjectUntilInvalidated) {
    HashScene s;
    RfString* first = TVXRendererElementProgramHashCodeUpdateHashCode(
        s.record.get(), nullptr, s.node.get(), s.mesh.get(), s.profile.get(), nullptr, s.lights.get(), nullptr, 1);
    RfString* second = TVXRendererElementProgramHashCodeUpdateHashCode(
        s.record.get(), nullptr, s.node.get(), s.mesh.get(), s.profile.get(), nullptr, s.lights.get(), nullptr, 1);
    EXPECT_EQ(first, second);
    // The vertex colours are read again only after the node is invalidated.
    s.addSource(kTVXMeshSourceSemanticColor);
    // Makes the record invalid without marking the node dirty. The update runs again but keeps the
    // old node hash, so the new colour source does not show yet.
    TVXRendererElementProgramHashCodeInvalidateAlpha(s.record.get());
    EXPECT_EQ(s.update().substr(0, 8), "2d000013");
    TVXRendererElementProgramHashCodeInvalidateNodeHash(s.record.get());
    // With the node dirty the mesh is read again and the colour source adds 0x20, turning 2d00
    // into 2d20.
    EXPECT_EQ(s.update().substr(0, 8), "2d200013");
    // An edge-antialiased mesh is never opaque.
    s.addSource(kTVXMeshSourceSemanticEdgeAA);
    TVXRendererElementProgramHashCodeInvalidateNodeHash(s.record.get());
    // The edge source adds 0x40 to the 0x20 already there, giving 2d60. The flags drop from 3 to
    // 1: alpha is still one, but the opaque bit is gone.
    EXPECT_EQ(s.update().substr(0, 11), "2d600013- 1");
}

TEST(ProgramHashCode, TexturesCountOnlyWithTheirCoordinates) {
    HashScene s;
    // An image that decodes: one that does not draws the slot's colour whatever its coordinates.
    Ref<TVXImage> image = vxtest::solidImage(4, 4);
    TVXEffectCommonProfileSetImage(s.profile.get(), 2, image.get());
    Ref<TVXEffectCommonProfileBindInfo> bindInfo = TVXEffectCommonProfileBindInfoCreate();
    // Property 2 reads coordinate set 1, so the mesh needs two texcoord sources before the texture
    // can count.
    TVXEffectCommonProfileBindInfoSetPropertyUV(bindInfo.get(), 2, 1);
    s.update(1, bindInfo.get());
    EXPECT_FALSE(TVXRendererElementProgramHashCodeGetEffectPropertyHasTexture(s.record.get(), 2));
    // Set 0 is not the one the property reads.
    s.addSource(kTVXMeshSourceSemanticTexcoord);
    TVXRendererElementProgramHashCodeInvalidateEffectPropertyHash(s.record.get());
    s.update(1, bindInfo.get());
    EXPECT_FALSE(TVXRendererElementProgramHashCodeGetEffectPropertyHasTexture(s.record.get(), 2));
    // The second texcoord source becomes set 1, the one the binding asks for. The property hash
    // must be invalidated once more, or the untextured result would be kept.
    s.addSource(kTVXMeshSourceSemanticTexcoord);
    TVXRendererElementProgramHashCodeInvalidateEffectPropertyHash(s.record.get());
    Ref<TVXEngineContext> engineContext = VXTVX_EngineContextCreate();
    // Created before the update so that messages logged during it can be counted.
    EngineLog log;
    s.update(1, bindInfo.get(), engineContext.get());
    EXPECT_EQ(log.countContaining("null argument"), 0u);
    EXPECT_EQ(log.countContaining("kTVXTextureUntyped"), 0u);
    EXPECT_TRUE(TVXRendererElementProgramHashCodeGetEffectPropertyHasTexture(s.record.get(), 2));
    EXPECT_EQ(TVXRendererElementProgramHashCodeGetEffectPropertyTextureType(s.record.get(), 2), 2u);
}

TEST(ProgramHashCode, ModifierCharacterAndClearTransparency) {
    HashScene s;
    Ref<TVXProgramTreeModifier> plain = TVXProgramTreeModifierCreate();
    RfString* key = TVXRendererElementProgramHashCodeUpdateHashCode(
        s.record.get(), nullptr, s.node.get(), s.mesh.get(), s.profile.get(), nullptr, s.lights.get(), plain.get(), 1);
    ASSERT_NE(key, nullptr);
    // A modifier without callbacks gives '*', which is 0x2a, so it already differs from having no
    // modifier at all.
    EXPECT_EQ(RfStringGetText(key)->substr(0, 4), "2a00");
    Ref<TVXProgramTreeModifier> hashed = TVXProgramTreeModifierCreate();
    TVXProgramTreeModifierCallbacks callbacks{};
    callbacks.hashCharacter = [](TVXEngineContext*, TVXProgramTreeModifier*) { return 'F'; };
    TVXProgramTreeModifierSetCallbacks(hashed.get(), &callbacks);
    // Nothing is invalidated between the two calls, so a change of modifier alone must be enough
    // to renew the key. 'F' is 0x46.
    key = TVXRendererElementProgramHashCodeUpdateHashCode(s.record.get(), nullptr, s.node.get(), s.mesh.get(),
                                                          s.profile.get(), nullptr, s.lights.get(), hashed.get(), 1);
    EXPECT_EQ(RfStringGetText(key)->substr(0, 4), "4600");
    EXPECT_EQ(TVXRendererElementProgramHashCodeGetModifier(s.record.get()), hashed.get());

    // A transparent colour that is not black, with a transparency, is never opaque in RGB_ZERO
    // mode, whatever the world alpha.
    HashScene clear;
    TVXEffectCommonProfileSetTransparencyMode(clear.profile.get(), kTVXTransparencyModeRGBZero);
    const TVXColor4 grey = {0.5f, 0.5f, 0.5f, 1};
    TVXEffectCommonProfileSetColor(clear.profile.get(), 5, &grey);
    // Offsets 8 to 10 hold the dash and the flags. Both bits are clear even though the update was
    // given an alpha of 1.
    EXPECT_EQ(clear.update(1).substr(8, 3), "- 0");
    EXPECT_FALSE(TVXRendererElementProgramHashCodeIsOpaque(clear.record.get()));
    EXPECT_FALSE(TVXRendererElementProgramHashCodeGlobalAlphaIsOne(clear.record.get()));
}
