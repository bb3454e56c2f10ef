/*
 * Checks a lighting patch: the ports of its lights, its saved settings, the brightness it gives
 * and the shadows it casts. Sprites placed inside the patch are lit by it, and single pixels or
 * columns are compared with values worked out by hand. A probe beside them leaves a record each
 * time the subpatches render, so the number of records is the number of passes. Snapshots of the
 * OpenGL state from before and after a frame show that it was put back, also when the frame fails.
 * Two tests change settings that outlast their scene and have to be undone.
 */
#include <gtest/gtest.h>

#include "VisualEnvTestSupport.h"
#include "VisualTestSupport.h"
#include "patches/visual/VXClear.h"
#include "patches/visual/VXLighting.h"
#include "patches/visual/VXSprite.h"
#include "platform/Ks/files/KsUserDefaults.h"
#include "render/VXZGLContext.h"
#include "tests/patches/PatchTestSupport.h"
#include "tests/support/LogCapture.h"

namespace {

using vxtest::near;
using vxtest::VisualScene;

class VisualEnvLighting : public ::testing::Test {
protected:
    void SetUp() override { VX_ASSERT_GL_AVAILABLE(); }
};

// Light indexes start at 0, whereas the port keys count from 1. The cast is unchecked, so p has to
// name a numeric port, not a colour or kCastShadows.
VXNumberPort* number(VXLighting* l, uint64_t light, VXLighting::LightPort p) {
    return static_cast<VXNumberPort*>(l->lightPort(light, p));
}

std::vector<std::string> inputKeys(const VXPatch* patch) {
    std::vector<std::string> keys;
    for (GFPort* p : patch->customInputPorts()) keys.push_back(*p->key());
    return keys;
}

TEST_F(VisualEnvLighting, LightsAreAddedAndRemovedAtTheEndWithTheirEightPorts) {
    Ref<VXLighting> lighting = GFNode::make<VXLighting>();
    ASSERT_EQ(lighting->numberOfLights(), 1u);
    EXPECT_EQ(number(lighting.get(), 0, VXLighting::kPositionX)->doubleValue(), -1);
    EXPECT_EQ(number(lighting.get(), 0, VXLighting::kQuality)->doubleValue(), 1);
    EXPECT_EQ(number(lighting.get(), 0, VXLighting::kQuality)->maxDoubleValue(), 1);
    struct Case {
        uint64_t asked, lights;
    };
    // One patch goes through all the cases, from 1 light to 3, 8, 1 and 2, which covers growth,
    // both limits and removal. It has to end at 2, as the checks below read the second light.
    for (const Case& c : {Case{3, 3}, Case{9, 8}, Case{0, 1}, Case{2, 2}}) {
        lighting->setNumberOfLights(c.asked);
        EXPECT_EQ(lighting->numberOfLights(), c.lights) << c.asked;
        EXPECT_EQ(lighting->customInputPorts().size(), 8 * c.lights) << c.asked;
    }
    const std::vector<std::string> two = {"color_1",     "attenuation_1", "positionX_1",   "positionY_1",
                                          "positionZ_1", "castShadows_1", "shadowColor_1", "quality_1",
                                          "color_2",     "attenuation_2", "positionX_2",   "positionY_2",
                                          "positionZ_2", "castShadows_2", "shadowColor_2", "quality_2"};
    EXPECT_EQ(inputKeys(lighting.get()), two);
    // A later light keeps the defaults of the table; its names come from the attribute file.
    EXPECT_EQ(number(lighting.get(), 1, VXLighting::kPositionX)->doubleValue(), 0);
    EXPECT_FALSE(number(lighting.get(), 1, VXLighting::kQuality)->maxDoubleValue() == 1);
    EXPECT_EQ(number(lighting.get(), 1, VXLighting::kAttenuation)->minDoubleValue(), 0);
    double r, g, b, a;
    static_cast<VXColorPort*>(lighting->lightPort(1, VXLighting::kShadowColor))->getRGBA(&r, &g, &b, &a);
    EXPECT_EQ(std::vector<double>({r, g, b, a}), std::vector<double>({0, 0, 0, 1}));
    std::optional<KsDictionary> attributes = lighting->lightPort(1, VXLighting::kCastShadows)->attributes();
    ASSERT_TRUE(attributes);
    // The name counts lights from 1, so index 1 is Light 2. A missing name becomes an empty text
    // and fails the comparison.
    EXPECT_EQ(attributes->findString("name") ? *attributes->findString("name") : "", "Light 2 Casts Shadows");
}

TEST_F(VisualEnvLighting, LightsAndSettingsRoundTripThroughAFile) {
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    Ref<VXLighting> lighting = GFNode::make<VXLighting>();
    ASSERT_TRUE(root->addSubpatch(lighting.get()));
    lighting->setNumberOfLights(3);
    // Values on the second and third light reach the copy only if loading makes those lights
    // before it fills their ports.
    number(lighting.get(), 2, VXLighting::kPositionZ)->setDoubleValue(4.5);
    static_cast<VXBooleanPort*>(lighting->lightPort(1, VXLighting::kCastShadows))->setBooleanValue(true);
    lighting->setSeparateSpecular(false);
    lighting->setTwoSideLighting(true);
    lighting->setPolygonOffset(2.5f);
    Ref<VXPatch> loaded = vxtest::throughFile(root.get());
    ASSERT_TRUE(loaded);
    auto* copy = ksCast<VXLighting>(loaded->subpatches().at(0));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->numberOfLights(), 3u);
    EXPECT_EQ(number(copy, 2, VXLighting::kPositionZ)->doubleValue(), 4.5);
    EXPECT_TRUE(static_cast<VXBooleanPort*>(copy->lightPort(1, VXLighting::kCastShadows))->booleanValue());
    EXPECT_FALSE(copy->separateSpecular());
    EXPECT_TRUE(copy->twoSideLighting());
    EXPECT_EQ(copy->polygonOffset(), 2.5f);
    EXPECT_EQ(vxtest::asXML(VXPatchToComposition(vxtest::throughFile(loaded.get()).get())),
              vxtest::asXML(VXPatchToComposition(loaded.get())));

    // An old state: version 1 forces the separate specular colour, no offset gives 10, no count one light.
    KsDictionary old = *copy->state();
    // The copy holds false, 2.5 and three lights at this point, so each fallback below shows as a
    // change.
    old.set("version", KsValue(int64_t(1)));
    old.remove("polygonOffset");
    old.remove("lightCount");
    old.remove("numberOfLights");
    EXPECT_TRUE(copy->setState(old));
    EXPECT_TRUE(copy->separateSpecular());
    EXPECT_EQ(copy->polygonOffset(), 10.0f);
    EXPECT_EQ(copy->numberOfLights(), 1u);
}

// A white square under one light at (x, y, z); answers the red value at its centre.
struct LitScene : VisualScene {
    LitScene() : VisualScene(32, 32) {
        add<VXClear>()->inputColor->setRGBA(0, 0, 0, 1);
        lighting = add<VXLighting>();
        sprite = add<VXSprite>(lighting);
        // The view runs from -1 to 1 over 32 pixels, so the square has its corners at ±0.75 and
        // covers the centre pixel that is read.
        sprite->inputWidth->setDoubleValue(1.5);
        sprite->inputHeight->setDoubleValue(1.5);
        probe = add<EnvProbe>(lighting);
    }
    VXLighting* lighting;
    VXSprite* sprite;
    EnvProbe* probe;
};

TEST_F(VisualEnvLighting, LightFacingTheSurfaceBrightensItAndLightingIsOffAfterwards) {
    struct Case {
        const char* what;
        double x, y, z, attenuation;
        // Red out of 255. From the front, 0.1 + 1 is cut to 1 and gives 255; from behind, N·L
        // counts as 0 and 0.1 gives 26. The direction (0, √3, 1) has length 2, so N·L is 0.5 and
        // 0.6 gives 153. The positional light gives 0.487, or 124. An attenuation of 0 makes the
        // light directional.
        int red;
    };
    // Global ambient 0.1 of the white surface, plus the diffuse part N·L of the light.
    const Case cases[] = {
        {"directional from the front", 0, 0, 1, 0, 255},
        {"directional from behind", 0, 0, -1, 0, 26},
        {"directional at 60 degrees", 0, std::sqrt(3.0), 1, 0, 153},
        // Positional at (0, 0, 2) with quadratic attenuation 0.25, lit at the corners (±0.75, ±0.75, 0):
        // d² = 5.125, attenuation 1 / (1 + 0.25 d²) = 0.438, N·L = 2 / d = 0.883, so 0.1 + 0.387.
        {"positional with attenuation", 0, 0, 2, 0.25, 124},
    };
    for (const Case& c : cases) {
        LitScene scene;
        // Without a specular part the red is ambient plus diffuse alone, which is what the cases
        // work out.
        scene.lighting->inputObjectSpecular->setDoubleValue(0);
        number(scene.lighting, 0, VXLighting::kPositionX)->setDoubleValue(c.x);
        number(scene.lighting, 0, VXLighting::kPositionY)->setDoubleValue(c.y);
        number(scene.lighting, 0, VXLighting::kPositionZ)->setDoubleValue(c.z);
        number(scene.lighting, 0, VXLighting::kAttenuation)->setDoubleValue(c.attenuation);
        // The renderer is made first, so that there is a context to take the snapshot from and the
        // set-up does not show as a difference.
        ASSERT_TRUE(scene.renderer());
        vxtest::GLStateSnapshot before(scene.platform());
        ASSERT_TRUE(scene.render()) << c.what;
        EXPECT_EQ(before.differencesFrom(vxtest::GLStateSnapshot(scene.platform())), "") << c.what;
        EXPECT_NEAR(scene.pixel(16, 16)[0], c.red, 6) << c.what;
        ASSERT_EQ(scene.probe->records.size(), 1u) << "no shadow: the subpatches render once";
        EXPECT_TRUE(scene.probe->records[0].lighting);
        EXPECT_TRUE(scene.lighting->shadowBuffersForTesting(0).empty());
    }
}

// The OpenGL state the shadow passes change and must put back.
struct ShadowState {
    GLint blendSrc = 0, blendDst = 0, alphaFunc = 0, depthFunc = 0, program = 0, active = 0;
    GLint units[2] = {};
    GLfloat alphaRef = 0, offset[2] = {}, clear[4] = {};
    GLdouble depthClear = 0;
    GLboolean blend = 0, alphaTest = 0, depthTest = 0, offsetFill = 0;
    // Reads the state under the context lock. The texture bindings are taken from the last two
    // units, 2D on the last and 3D on the one before: with 16 units these are 15 and 14. So units
    // must be at least 2.
    static ShadowState of(ZGLContextObj context, int units) {
        ShadowState s;
        ZGLLockContext(context);
        glGetIntegerv(GL_BLEND_SRC, &s.blendSrc);
        glGetIntegerv(GL_BLEND_DST, &s.blendDst);
        glGetIntegerv(GL_ALPHA_TEST_FUNC, &s.alphaFunc);
        glGetFloatv(GL_ALPHA_TEST_REF, &s.alphaRef);
        glGetIntegerv(GL_DEPTH_FUNC, &s.depthFunc);
        glGetIntegerv(GL_CURRENT_PROGRAM, &s.program);
        glGetFloatv(GL_POLYGON_OFFSET_FACTOR, &s.offset[0]);
        glGetFloatv(GL_POLYGON_OFFSET_UNITS, &s.offset[1]);
        glGetFloatv(GL_COLOR_CLEAR_VALUE, s.clear);
        glGetDoublev(GL_DEPTH_CLEAR_VALUE, &s.depthClear);
        s.blend = glIsEnabled(GL_BLEND);
        s.alphaTest = glIsEnabled(GL_ALPHA_TEST);
        s.depthTest = glIsEnabled(GL_DEPTH_TEST);
        s.offsetFill = glIsEnabled(GL_POLYGON_OFFSET_FILL);
        // The active unit is saved before the two switches and set again at the end, so that
        // taking the state does not change it.
        glGetIntegerv(GL_ACTIVE_TEXTURE, &s.active);
        glActiveTexture(GLenum(GL_TEXTURE0 + units - 1));
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &s.units[0]);
        glActiveTexture(GLenum(GL_TEXTURE0 + units - 2));
        glGetIntegerv(GL_TEXTURE_BINDING_3D, &s.units[1]);
        glActiveTexture(GLenum(s.active));
        ZGLUnlockContext(context);
        return s;
    }
    bool operator==(const ShadowState& o) const { return std::memcmp(this, &o, sizeof o) == 0; }
};

// A lit plane with a small occluder in front of it and one shadow-casting light to the right.
struct ShadowScene : VisualScene {
    ShadowScene() : VisualScene(64, 64) {
        add<VXClear>()->inputColor->setRGBA(0, 0, 0, 1);
        lighting = add<VXLighting>();
        lighting->inputObjectSpecular->setDoubleValue(0);
        // At (2, 0, 2) the light comes from 45 degrees on the right, so the occluder, 0.4 in front
        // of the plane, throws its shadow at least 0.4 to the left.
        number(lighting, 0, VXLighting::kPositionX)->setDoubleValue(2);
        number(lighting, 0, VXLighting::kPositionY)->setDoubleValue(0);
        number(lighting, 0, VXLighting::kPositionZ)->setDoubleValue(2);
        static_cast<VXBooleanPort*>(lighting->lightPort(0, VXLighting::kCastShadows))->setBooleanValue(true);
        auto* plane = add<VXSprite>(lighting);
        plane->inputWidth->setDoubleValue(2);
        plane->inputHeight->setDoubleValue(2);
        auto* occluder = add<VXSprite>(lighting);
        occluder->inputZ->setDoubleValue(0.4);
        occluder->inputWidth->setDoubleValue(0.3);
        occluder->inputHeight->setDoubleValue(0.3);
        occluder->inputColor->setRGBA(0, 0, 1, 1);
        probe = add<EnvProbe>(lighting);
    }
    // The mean red of a column of the plane's middle rows.
    double redAt(int x) const {
        double sum = 0;
        // Rows 28 to 35 lie inside the shadow: an occluder 0.3 high covers 0.15 * 32 = 4.8 pixels
        // on either side of the middle row 32.
        for (int y = 28; y < 36; ++y) sum += pixel(x, y)[0];
        return sum / 8;
    }
    VXLighting* lighting;
    EnvProbe* probe;
};

void renderShadows(ShadowScene& scene);

TEST_F(VisualEnvLighting, AShadowCastingLightDarkensThePlaneBehindTheOccluderAndRestoresTheState) {
    Ref<VXLighting> kept;
    {
        ShadowScene scene;
        // This reference keeps the patch alive when the scene ends with the block, so that its
        // buffers can be looked at afterwards.
        kept = Ref<VXLighting>(scene.lighting);
        renderShadows(scene);
    }
    // The shadow textures, which hold the OpenGL context, went with the run.
    EXPECT_TRUE(kept->shadowBuffersForTesting(0).empty());
    EXPECT_TRUE(kept->shadowBuffersForTesting(1).empty());
}

// The frames of the test above, in a scene whose lighting patch the test keeps beyond it.
void renderShadows(ShadowScene& scene) {
    ASSERT_TRUE(scene.renderer());
    const int units = scene.context()->openGLContext()->textureMaxImageUnits();
    ASSERT_GE(units, 3);
    // Both records are taken before the first frame and serve again after the frame with two
    // lights, so a change left by a frame in between would show there too.
    vxtest::GLStateSnapshot before(scene.platform());
    const ShadowState shadowBefore = ShadowState::of(scene.platform(), units);
    ASSERT_TRUE(scene.render());
    EXPECT_EQ(before.differencesFrom(vxtest::GLStateSnapshot(scene.platform())), "");
    EXPECT_TRUE(shadowBefore == ShadowState::of(scene.platform(), units));
    EXPECT_EQ(scene.probe->records.size(), 3u) << "lit pass, depth pass and shadow pass";
    EXPECT_EQ(scene.lighting->shadowBuffersForTesting(0).size(), 2u);

    // The light is to the right: the shadow falls left of the occluder (x about -0.4 to -0.6),
    // while the right side and the far left edge stay lit.
    const double left = scene.redAt(16), right = scene.redAt(48), edge = scene.redAt(2);
    // Pixel x is at x / 32 - 1, so 16, 48 and 2 are -0.5, 0.5 and -0.94. The shadow has to take
    // more than two fifths of the red away, while the two lit columns may differ by 12 steps.
    EXPECT_LT(left, right * 0.6) << left << " / " << right;
    EXPECT_NEAR(edge, right, 12);
    ASSERT_TRUE(vxtest::near(scene.pixel(32, 32), {0, 0, 255, 255}, 60));

    // Without shadows the plane is evenly lit.
    static_cast<VXBooleanPort*>(scene.lighting->lightPort(0, VXLighting::kCastShadows))->setBooleanValue(false);
    ASSERT_TRUE(scene.render(1));
    EXPECT_NEAR(scene.redAt(16), scene.redAt(48), 6);

    // Two shadow-casting lights: each has its own buffers and two passes, the state put back after both.
    scene.lighting->setNumberOfLights(2);
    for (uint64_t light : {0, 1})
        static_cast<VXBooleanPort*>(scene.lighting->lightPort(light, VXLighting::kCastShadows))->setBooleanValue(true);
    number(scene.lighting, 1, VXLighting::kPositionX)->setDoubleValue(-2);
    number(scene.lighting, 1, VXLighting::kPositionZ)->setDoubleValue(2);
    // Cleared so that the count below is of this frame alone: one lit pass and two for each light,
    // 1 + 2 * 2 = 5.
    scene.probe->records.clear();
    ASSERT_TRUE(scene.render(2));
    EXPECT_EQ(scene.probe->records.size(), 5u);
    EXPECT_EQ(scene.lighting->shadowBuffersForTesting(1).size(), 2u);
    EXPECT_EQ(before.differencesFrom(vxtest::GLStateSnapshot(scene.platform())), "");
    EXPECT_TRUE(shadowBefore == ShadowState::of(scene.platform(), units));
    // Now each side of the occluder is in the shadow of one light.
    EXPECT_LT(scene.redAt(16), scene.redAt(2) * 0.8);
    // In a shadow one light of the two still reaches the plane, so the limit is 0.8 and not the
    // 0.6 of the single light. Columns 2 and 62 are lit by both.
    EXPECT_LT(scene.redAt(48), scene.redAt(62) * 0.8);
}

TEST_F(VisualEnvLighting, AShadowProgramThatCannotBeBuiltIsLoggedOnceAndLeavesPlainLighting) {
    // The switch is static and not part of a scene, so it has to be off again before another test
    // draws shadows. It is set before the first frame, which is where a shadow first needs the
    // program.
    VXLighting::breakShadowProgramForTesting(true);
    ShadowScene scene;
    LogCapture log;
    ASSERT_TRUE(scene.renderer());
    vxtest::GLStateSnapshot before(scene.platform());
    // Checked with EXPECT_, so that a failed frame still reaches the line that turns the switch
    // off. The second frame is there to show that the message is not logged again.
    EXPECT_TRUE(scene.render());
    EXPECT_TRUE(scene.render(1));
    VXLighting::breakShadowProgramForTesting(false);
    EXPECT_EQ(before.differencesFrom(vxtest::GLStateSnapshot(scene.platform())), "");
    EXPECT_EQ(log.countContaining("shadow program"), 1u);
    EXPECT_NEAR(scene.redAt(16), scene.redAt(48), 6) << "no shadow and no garbage";
}

TEST_F(VisualEnvLighting, ShadowBuffersThatCannotBeMadeFailTheFrameWithTheStateRestored) {
    ShadowScene scene;
    LogCapture log;
    ASSERT_TRUE(scene.renderer());
    const int units = scene.context()->openGLContext()->textureMaxImageUnits();
    vxtest::GLStateSnapshot before(scene.platform());
    const ShadowState shadowBefore = ShadowState::of(scene.platform(), units);
    // Without framebuffer objects no texture can be rendered into.
    KsUserDefaults::standard().setValue("VXDisableFBO", KsValue(true));
    // The answers are kept and checked after the setting is gone, so that a failed check cannot
    // leave it in the shared defaults.
    const bool first = scene.renderer()->renderAtTime(0, nullptr);
    const bool second = scene.renderer()->renderAtTime(1, nullptr);
    KsUserDefaults::standard().removeValue("VXDisableFBO");
    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
    EXPECT_EQ(log.countContaining("shadow buffers"), 1u);
    // A frame that fails has to put the state back just as a finished one does.
    EXPECT_EQ(before.differencesFrom(vxtest::GLStateSnapshot(scene.platform())), "");
    EXPECT_TRUE(shadowBefore == ShadowState::of(scene.platform(), units));
    // With framebuffer objects back, the next frame makes them.
    EXPECT_TRUE(scene.render(2));
    EXPECT_EQ(scene.lighting->shadowBuffersForTesting(0).size(), 2u);
}

}  // namespace
