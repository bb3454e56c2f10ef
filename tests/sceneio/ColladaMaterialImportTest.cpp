/*
 * Reads effects, materials, images, samplers and extras from small COLLADA documents and compares
 * the engine objects made from them with expected values. MaterialImport parses a body, prepares
 * an import context with its library and options, and the tests then call the reading functions on
 * elements found by id. Options reach the context only through TVXIOColladaContextReadOptions, so
 * a test that adds one later must call that again. Properties, colours and modes are checked by
 * their engine numbers.
 */
#include <cmath>
#include <string>
#include <vector>

#include <dom/domProfile_COMMON.h>
#include <gtest/gtest.h>

#include "engine/core/TVXEffect.h"
#include "engine/core/TVXImage.h"
#include "engine/core/TVXMaterial.h"
#include "engine/core/TVXTextureSampler.h"
#include "platform/Rf/RfValue.h"
#include "sceneio/collada/TVXIOColladaImportHelpers.h"
#include "tests/sceneio/support/SceneIOTestSupport.h"

using namespace ColladaDOM141;

namespace colladamaterial {

// The context is given pointers to the document, library and options held by the other members. It
// is declared last, so it is built after them and destroyed before them.
struct MaterialImport {
    explicit MaterialImport(const std::string& body, bool invertOpacity = false)
        : fixture(vxtest::colladaDocument(body)),
          library(TVXLibraryCreate()),
          options(RfDictionaryCreateMutable(kRfAllocatorDefault, 0, &kRfTypeDictionaryKeyCallBacks,
                                            &kRfTypeDictionaryValueCallBacks)) {
        // The key is written only when inversion is wanted, so other tests run with the option
        // absent and not with an explicit false.
        if (invertOpacity)
            options->set(RfStringCreateWithText(kTVXIOSceneSourceInvertMaterialOpacity).get(),
                         RfBooleanGetShared(true));
        context.dae = fixture.dae();
        context.root = fixture.root();
        context.library = library.get();
        context.options = options.get();
        // Must come after the options are filled and assigned, as it turns the dictionary into the
        // settings of the context.
        TVXIOColladaContextReadOptions(&context);
    }
    // Reads the effect through the context, so a second call with the same id answers the same
    // engine object and tests may call it inside an expression. The const_cast is there because
    // the profile getters take a mutable effect.
    TVXEffect* effect(const std::string& id) {
        return const_cast<TVXEffect*>(
            static_cast<const TVXEffect*>(TVXIO_COLLADA_ReadEffect(&context, fixture.byID<domEffect>(id))));
    }
    vxtest::ColladaFixture fixture;
    Ref<TVXLibrary> library;
    Ref<RfDictionary> options;
    TVXIOColladaImportContext context;
};

// Puts extra inside the technique, right after the shading element, and not at the level of the
// effect. The result is a complete library_effects element, so two results can be joined into one
// body.
std::string effect(const std::string& id, const std::string& shading, const std::string& extra = "") {
    return "<library_effects><effect id=\"" + id + "\"><profile_COMMON><technique sid=\"t\">" + shading + extra +
           "</technique></profile_COMMON></effect></library_effects>";
}

// An empty profile leaves the attribute out altogether. That matters because a technique without a
// profile is matched by every lookup tested here.
std::string extraWith(const std::string& profile, const std::string& content) {
    return "<extra><technique" + (profile.empty() ? std::string() : " profile=\"" + profile + "\"") + ">" + content +
           "</technique></extra>";
}

}  // namespace colladamaterial

using namespace colladamaterial;

// The flag accepts 1 and a lower-case true, with blanks around it, but not TRUE. The level is 1
// unless a technique with the right profile, or with none, gives another; the one under OTHER is
// passed over.
TEST(ColladaImportHelpers, ExtraFlagsAndLevelsAreReadByPathAndProfile) {
    struct Case {
        const char* name;
        std::string extra;
        bool doubleSided;
        float specularLevel;
    };
    const std::vector<Case> cases = {
        {"double sided 1", extraWith("MAX3D", "<double_sided>1</double_sided>"), true, 1},
        {"blanks around true", extraWith("MAX3D", "<double_sided> true </double_sided>"), true, 1},
        {"capitals", extraWith("MAX3D", "<double_sided>TRUE</double_sided>"), false, 1},
        {"zero", extraWith("MAX3D", "<double_sided>0</double_sided>"), false, 1},
        {"level of its own profile", extraWith("FCOLLADA", "<spec_level><float>0.5</float></spec_level>"), false, 0.5f},
        {"level of another profile", extraWith("OTHER", "<spec_level><float>0.5</float></spec_level>"), false, 1},
        {"technique without profile answers all",
         extraWith("", "<spec_level><float>0.25</float></spec_level><double_sided>1</double_sided>"), true, 0.25f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MaterialImport import("<library_geometries><geometry id=\"g\"><mesh/>" + c.extra +
                              "</geometry></library_geometries>");
        TVXIOColladaExtras extras = TVXIOColladaExtrasOf(import.fixture.byID<domGeometry>("g"));
        EXPECT_EQ(TVXIO_COLLADA_HasDoubleSidedFlag(extras), c.doubleSided);
        EXPECT_FLOAT_EQ(TVXIO_COLLADA_GetSpecularLevel(extras), c.specularLevel);
    }
}

// An identifier is built as id, document URI and kind, joined by hyphens, with any extra string at
// the end.
TEST(ColladaImportHelpers, UniqueIdentifiersNameTheDocumentAndTheKind) {
    MaterialImport import(
        "<library_geometries><geometry id=\"g1\"><mesh/></geometry></library_geometries>"
        "<library_visual_scenes><visual_scene id=\"vs\"><node name=\"arm\"/></visual_scene></library_visual_scenes>");
    const std::string document = import.fixture.byID<domGeometry>("g1")->getDocumentURI()->str();
    EXPECT_NE(document.find("vexilo-test/fixture.dae"), std::string::npos);
    EXPECT_EQ(*RfStringGetText(TVXIO_COLLADA_CreateUniqueIDForEntity(import.fixture.byID<domGeometry>("g1")).get()),
              "g1-" + document + "-geometry");
    EXPECT_EQ(
        *RfStringGetText(
            TVXIO_COLLADA_CreateUniqueIDForEntityWithExtraString(import.fixture.byID<domGeometry>("g1"), "x").get()),
        "g1-" + document + "-geometry-x");
    domVisual_scene* scene = import.fixture.byID<domVisual_scene>("vs");
    domNode* arm = scene->getNode_array()[0];
    // This node has a name but no id, so the name takes the first place. rfind with position 0
    // tests for a prefix only, as the rest of the identifier is not fixed here.
    EXPECT_EQ(RfStringGetText(TVXIO_COLLADA_CreateUniqueIDForEntity(arm).get())->rfind("arm-", 0), 0u);
    daeElement* withoutID = arm->getDocument()->getDomRoot()->getChild("asset");
    ASSERT_TRUE(withoutID);
    // With nothing to name the element by, two calls for the same element must differ. Such an
    // identifier cannot be used to find the element again.
    EXPECT_NE(*RfStringGetText(TVXIO_COLLADA_CreateUniqueIDForEntity(withoutID).get()),
              *RfStringGetText(TVXIO_COLLADA_CreateUniqueIDForEntity(withoutID).get()));
}

// The document lists a matrix row by row, and the engine matrix holds it column by column. The
// value 2, in row 0 and column 1 of the input, ends up at m[4], and 5 from row 1 and column 0 at
// m[1].
TEST(ColladaImportHelpers, MatricesAreTransposedAndShortListsRefused) {
    std::vector<double> values;
    for (int i = 1; i <= 16; ++i) values.push_back(i);
    TVXMatrix4x4 m[2] = {};
    ASSERT_TRUE(TVXIO_COLLADA_FillTVXMatrices4x4WithListOfFloats(m, 1, values.data(), values.size()));
    EXPECT_EQ(std::vector<double>(m[0].m, m[0].m + 16),
              (std::vector<double>{1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 4, 8, 12, 16}));
    // Two matrices need 32 values and only 16 are given. The marker -7 shows that the refused call
    // has not written to the second matrix.
    m[1].m[0] = -7;
    EXPECT_FALSE(TVXIO_COLLADA_FillTVXMatrices4x4WithListOfFloats(m, 2, values.data(), values.size()));
    EXPECT_EQ(m[1].m[0], -7);
}

// A name that starts with CHANNEL but has no readable number after it counts as channel 0. Any
// other name, or null, gives -1, so that it is not mistaken for channel 0.
TEST(ColladaImportHelpers, ChannelNamesGiveTheirNumber) {
    struct Case {
        const char* name;
        int channel;
    };
    for (const Case& c : {Case{"CHANNEL", 0}, Case{"CHANNEL0", 0}, Case{"CHANNEL3", 3}, Case{"CHANNELx", 0},
                          Case{"UV0", -1}, Case{nullptr, -1}}) {
        SCOPED_TRACE(c.name ? c.name : "null");
        EXPECT_EQ(TVXIOColladaImplicitChannel(c.name), c.channel);
    }
}

// A value of 20 is divided by 100 under both models, giving 0.2. A small blinn value goes through
// a logarithm instead: 0.5 gives ln(0.5 / 0.64893) / -3.3611, about 0.078. For 0.7 the same
// formula gives about -0.023, which is refused, and the property stays at 1. Zero leaves it at 1
// as well.
TEST(ColladaEffectImport, ShininessFollowsTheShadingRule) {
    struct Case {
        const char* shading;
        const char* value;
        float expected;
    };
    const Case cases[] = {
        {"phong", "20", 0.2f},  {"blinn", "20", 0.2f}, {"blinn", "0.5", std::log(0.5f / 0.64893f) / -3.3611f},
        {"blinn", "0.7", 1.0f},  // negative: left at the default
        {"phong", "0", 1.0f},   {"blinn", "0", 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.shading) + " " + c.value);
        const std::string s = c.shading;
        MaterialImport import(
            effect("e", "<" + s + "><shininess><float>" + c.value + "</float></shininess></" + s + ">"));
        TVXEffect* e = import.effect("e");
        ASSERT_TRUE(e);
        TVXEffectCommonProfile* profile = TVXEffectGetCommonProfile(e);
        // Property 8 holds the shininess. The comparison has a tolerance because the expected
        // value of the logarithmic row is itself computed in floating point.
        EXPECT_NEAR(TVXEffectCommonProfileGetFloatProperty(profile, 8), c.expected, 1e-5);
        EXPECT_EQ(TVXEffectCommonProfileGetLightingModel(profile), s == "phong" ? 2u : 3u);
    }
}

TEST(ColladaEffectImport, TransparencyColoursAndSwitches) {
    const std::string lambert =
        "<lambert><diffuse><color>0.5 0.25 1 1</color></diffuse><transparency><float>0.25</float></transparency>"
        "</lambert>";
    // Inversion turns 0.25 into 1 - 0.25 = 0.75 in property 10, and the diffuse colour must come
    // through unchanged in both rounds.
    for (bool invert : {false, true}) {
        MaterialImport import(effect("e", lambert), invert);
        TVXEffectCommonProfile* profile = TVXEffectGetCommonProfile(import.effect("e"));
        EXPECT_FLOAT_EQ(TVXEffectCommonProfileGetFloatProperty(profile, 10), invert ? 0.75f : 0.25f);
        const TVXColor4* diffuse = TVXEffectCommonProfileGetColor(profile, 2);
        ASSERT_TRUE(diffuse);
        EXPECT_FLOAT_EQ(diffuse->g, 0.25f);
    }
    // The specular level scales the specular colour; an effect-level "true" reads as 0 and wins.
    MaterialImport import(effect("e", "<phong><specular><color>1 0.5 1 1</color></specular></phong>" +
                                          extraWith("FCOLLADA", "<spec_level><float>0.5</float></spec_level>")) +
                          "");
    TVXEffectCommonProfile* profile = TVXEffectGetCommonProfile(import.effect("e"));
    // Green is 0.5 in the document and the level is 0.5, so 0.25 is expected. Alpha is left out of
    // the scaling and stays 1.
    EXPECT_FLOAT_EQ(TVXEffectCommonProfileGetColor(profile, 3)->g, 0.25f);
    EXPECT_FLOAT_EQ(TVXEffectCommonProfileGetColor(profile, 3)->a, 1.0f);
    // An effect read twice is the same engine effect.
    EXPECT_EQ(import.effect("e"), import.effect("e"));
}

// The extras stand beside the common profile, directly under the effect, unlike those made by the
// effect() helper, which are inside the technique.
TEST(ColladaEffectImport, SwitchesComeFromTheTransparentElementAndTheEffectExtras) {
    // The initial values are what a plain phong effect must give, as the first case checks. A
    // change of an engine default therefore has to be made here, and it affects all the cases.
    struct Switches {
        uint32_t transparencyMode = 0, cullMode = 0, lightingModel = 2;
        bool lock = false, perPixel = true, avoids = false, depth = true, doubleSided = false;
    };
    struct Case {
        const char* name;
        std::string transparent;  // inside the phong element
        std::string effectExtra;  // after the common profile
        bool strict;
        Switches expected;
    };
    // Starts from the defaults and applies one change, so a case names only the switches that
    // differ.
    auto with = [](auto change) {
        Switches s;
        change(s);
        return s;
    };
    // These switches count only under the Kemova profile or under none; below OTHER they are
    // ignored.
    const std::string kemova =
        "<invertCulling>1</invertCulling><avoidsOverLighting>1</avoidsOverLighting>"
        "<writesToDepthBuffer>0</writesToDepthBuffer>";
    // These three are read whatever the profile, so the case puts them under OTHER.
    const std::string tool =
        "<ambient_diffuse_lock>1</ambient_diffuse_lock><litPerPixel>0</litPerPixel>"
        "<extendedLightingModel>None</extendedLightingModel>";
    // Text that is no number reads as 0. Thus "on" switches depth writing off, "yes" leaves
    // culling as it was, and an effect-level double_sided of "true" does nothing, although the
    // flag helper tested above accepts that word on a geometry. Strict mode drops the extras but
    // still reads the opaque attribute, which belongs to the transparent element itself.
    const std::vector<Case> cases = {
        {"defaults", "", "", false, {}},
        {"RGB_ZERO", "<transparent opaque=\"RGB_ZERO\"><color>0 0 0 1</color></transparent>", "", false,
         with([](Switches& s) { s.transparencyMode = 1; })},
        {"no opaque attribute", "<transparent><color>0 0 0 1</color></transparent>", "", false, {}},
        {"tool switches", "", extraWith("OTHER", tool), false, with([](Switches& s) {
             s.lock = true;
             s.perPixel = false;
             s.lightingModel = 4;
         })},
        {"other lighting text", "", extraWith("", "<extendedLightingModel>Phong</extendedLightingModel>"), false, {}},
        {"Kemova switches", "", extraWith("Kemova", kemova), false, with([](Switches& s) {
             s.cullMode = 1;
             s.avoids = true;
             s.depth = false;
         })},
        {"switches without profile", "", extraWith("", kemova), false, with([](Switches& s) {
             s.cullMode = 1;
             s.avoids = true;
             s.depth = false;
         })},
        {"Kemova switches of another profile", "", extraWith("OTHER", kemova), false, {}},
        {"only 1 avoids over-lighting; text reads as 0", "",
         extraWith("Kemova",
                   "<avoidsOverLighting>2</avoidsOverLighting><invertCulling>yes</invertCulling>"
                   "<writesToDepthBuffer>on</writesToDepthBuffer>"),
         false, with([](Switches& s) { s.depth = false; })},
        {"effect double_sided 1", "", extraWith("", "<double_sided>1</double_sided>"), false,
         with([](Switches& s) { s.doubleSided = true; })},
        {"effect double_sided true", "", extraWith("", "<double_sided>true</double_sided>"), false, {}},
        {"strict ignores extras", "<transparent opaque=\"RGB_ZERO\"><color>0 0 0 1</color></transparent>",
         extraWith("Kemova", kemova + tool + "<double_sided>1</double_sided>"), true,
         with([](Switches& s) { s.transparencyMode = 1; })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MaterialImport import("<library_effects><effect id=\"e\"><profile_COMMON><technique sid=\"t\"><phong>" +
                              c.transparent + "</phong></technique></profile_COMMON>" + c.effectExtra +
                              "</effect></library_effects>");
        if (c.strict) {
            import.options->set(RfStringCreateWithText(kTVXIOSceneSourceStrictConformance).get(),
                                RfBooleanGetShared(true));
            // The constructor read the options before the strict key was there, so they have to be
            // read again before the effect is.
            TVXIOColladaContextReadOptions(&import.context);
        }
        TVXEffect* e = import.effect("e");
        ASSERT_TRUE(e);
        TVXEffectCommonProfile* profile = TVXEffectGetCommonProfile(e);
        const Switches& x = c.expected;
        EXPECT_EQ(TVXEffectCommonProfileGetTransparencyMode(profile), x.transparencyMode);
        EXPECT_EQ(TVXEffectCommonProfileGetCullMode(profile), x.cullMode);
        EXPECT_EQ(TVXEffectCommonProfileGetLightingModel(profile), x.lightingModel);
        EXPECT_EQ(TVXEffectCommonProfileGetEnableLockAmbientWithDiffuse(profile), x.lock);
        EXPECT_EQ(TVXEffectCommonProfileIsPerPixelLit(profile), x.perPixel);
        EXPECT_EQ(TVXEffectCommonProfileGetAvoidsOverLighting(profile), x.avoids);
        EXPECT_EQ(TVXEffectCommonProfileGetEnableWriteInDepthBuffer(profile), x.depth);
        EXPECT_EQ(TVXEffectCommonProfileIsDoubleSided(profile), x.doubleSided);
    }
}

// The second material refers to an image instead of an effect. It must still be made, and the
// wrong reference shows in the log.
TEST(ColladaMaterialImport, MaterialsFindTheirEffectOrKeepTheDefault) {
    MaterialImport import(effect("e", "<lambert/>") +
                          "<library_images><image id=\"i\"><init_from>missing.png</init_from></image></library_images>"
                          "<library_materials><material id=\"m\" name=\"M\"><instance_effect url=\"#e\"/></material>"
                          "<material id=\"bad\"><instance_effect url=\"#i\"/></material></library_materials>");
    auto* m = const_cast<TVXMaterial*>(static_cast<const TVXMaterial*>(
        TVXIO_COLLADA_ReadMaterial(&import.context, import.fixture.byID<domMaterial>("m"))));
    ASSERT_TRUE(m);
    // Comparing pointers proves that the effect reached through the material and the one read
    // directly are a single object.
    EXPECT_EQ(TVXMaterialGetEffect(m), import.effect("e"));
    EXPECT_EQ(*RfStringGetText(TVXMaterialGetName(m)), "M");
    auto* bad = const_cast<TVXMaterial*>(static_cast<const TVXMaterial*>(
        TVXIO_COLLADA_ReadMaterial(&import.context, import.fixture.byID<domMaterial>("bad"))));
    ASSERT_TRUE(bad);
    EXPECT_TRUE(TVXIOColladaContextLogContains(&import.context,
                                               "The instance_effect with URL #i does not reference an effect"));
    // Reading a material again answers the one already made, so references to it from several
    // places share it.
    EXPECT_EQ(TVXIO_COLLADA_ReadMaterial(&import.context, import.fixture.byID<domMaterial>("m")), m);
}

// None of the files exist. An image with only init_from is then skipped, one without init_from is
// skipped with a log entry, and one whose extras give a location and relative path is kept with
// them as attributes.
TEST(ColladaImageImport, MissingImagesAreSkippedUnlessTheirExtrasKeepThePath) {
    const std::string kemova =
        extraWith("Kemova", "<location>/nowhere</location><relativePath>gone.png</relativePath>");
    MaterialImport import(
        "<library_images><image id=\"plain\"><init_from>missing.png</init_from></image>"
        "<image id=\"kept\"><init_from>missing.png</init_from>" +
        kemova + "</image><image id=\"empty\"/></library_images>");
    EXPECT_FALSE(TVXIO_COLLADA_ReadImage(&import.context, import.fixture.byID<domImage>("plain")));
    EXPECT_FALSE(TVXIO_COLLADA_ReadImage(&import.context, import.fixture.byID<domImage>("empty")));
    EXPECT_TRUE(TVXIOColladaContextLogContains(&import.context, "an init_from element is needed"));
    auto* kept = const_cast<TVXImage*>(
        static_cast<const TVXImage*>(TVXIO_COLLADA_ReadImage(&import.context, import.fixture.byID<domImage>("kept"))));
    ASSERT_TRUE(kept);
    EXPECT_EQ(*RfStringGetText(TVXImageGetAttribute(kept, "relativePath")), "gone.png");
    EXPECT_EQ(*RfStringGetText(TVXImageGetAttribute(kept, "location")), "/nowhere");
    // The relative path from the extras takes precedence: the document's init_from says
    // missing.png.
    EXPECT_EQ(*RfStringGetText(TVXImageGetAttribute(kept, "initFromPath")), "gone.png");
    // The second read must find the image made by the first, even though its file is missing.
    EXPECT_EQ(TVXIO_COLLADA_ReadImage(&import.context, import.fixture.byID<domImage>("kept")), kept);
}

// The rows show the engine numbers: nearest filters give 1 and linear ones 2; wraps give 1 for
// CLAMP, 3 for BORDER and 4 for MIRROR, and 2 for NONE or when nothing is given.
// NEAREST_MIPMAP_LINEAR sets only the minification filter, so the mip filter stays at 2.
TEST(ColladaImportHelpers, SamplersReadTheirFiltersAndWraps) {
    struct Case {
        const char* name;
        std::string children;
        uint32_t minFilter, magFilter, mipFilter, wrapS, wrapT;
    };
    const std::vector<Case> cases = {
        {"nothing given", "", 2, 2, 2, 2, 2},
        {"mipfilter none is linear", "<mipfilter>NONE</mipfilter>", 2, 2, 2, 2, 2},
        {"nearest kinds", "<minfilter>NEAREST_MIPMAP_LINEAR</minfilter><magfilter>NEAREST</magfilter>", 1, 1, 2, 2, 2},
        {"wraps", "<wrap_s>MIRROR</wrap_s><wrap_t>CLAMP</wrap_t>", 2, 2, 2, 4, 1},
        {"border and none", "<wrap_s>BORDER</wrap_s><wrap_t>NONE</wrap_t>", 2, 2, 2, 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MaterialImport import(
            "<library_effects><effect id=\"e\"><profile_COMMON><newparam sid=\"s\"><sampler2D>"
            "<source>surf</source>" +
            c.children +
            "</sampler2D></newparam><technique sid=\"t\"><lambert/></technique></profile_COMMON>"
            "</effect></library_effects>");
        // The lookup answers a general element, and daeSafeCast gives null if it is of another
        // type, which the assertion below catches before the profile is used.
        auto* common = daeSafeCast<domProfile_COMMON>(
            TVXIO_COLLADA_GetProfileFromEffect(import.fixture.byID<domEffect>("e"), TVXIOColladaProfileKind::kCommon));
        ASSERT_TRUE(common);
        Ref<KsObject> made = TVXIO_COLLADA_CreateTextureSampler2D(common->getNewparam_array()[0]->getSampler2D());
        // sampler is a plain pointer into the object that made owns, so made has to live as long
        // as it is used.
        auto* sampler = TVXObjectCast<TVXTextureSampler>(made.get());
        ASSERT_TRUE(sampler);
        EXPECT_EQ(sampler->minFilter, c.minFilter);
        EXPECT_EQ(sampler->magFilter, c.magFilter);
        EXPECT_EQ(sampler->mipFilter, c.mipFilter);
        EXPECT_EQ(sampler->wrapS, c.wrapS);
        EXPECT_EQ(sampler->wrapT, c.wrapT);
        // A sampler2D has no third wrap direction, so the engine field must keep its default.
        EXPECT_EQ(sampler->wrapP, 2u);
    }
    EXPECT_FALSE(TVXIO_COLLADA_CreateTextureSampler2D(nullptr));
}

// The diffuse texture (property 2) and the bump texture from the extras (property 7) both name
// CHANNEL1, while the ambient one (property 1) names CHANNEL2. Binding CHANNEL1 to set 5 must
// reach the first two and leave the third alone.
TEST(ColladaImportHelpers, TextureChannelsBindByTheirSemantic) {
    MaterialImport import(effect("e",
                                 "<phong><ambient><texture texture=\"a\" texcoord=\"CHANNEL2\"/></ambient>"
                                 "<diffuse><texture texture=\"d\" texcoord=\"CHANNEL1\"/></diffuse></phong>",
                                 extraWith("FCOLLADA", "<bump><texture texture=\"b\" texcoord=\"CHANNEL1\"/></bump>")));
    domEffect* e = import.fixture.byID<domEffect>("e");
    Ref<TVXEffectCommonProfileBindInfo> bind = TVXEffectCommonProfileBindInfoCreate();
    // Taken from a new bind info before the update, so the test does not depend on what the
    // default is.
    const int64_t ambientBefore = TVXEffectCommonProfileBindInfoGetPropertyUV(bind.get(), 1);
    TVXIO_COLLADA_UpdateBindInfosForTEXCOORD(&import.context, e, "CHANNEL1", bind.get(), 5);
    EXPECT_EQ(TVXEffectCommonProfileBindInfoGetPropertyUV(bind.get(), 2), 5);
    EXPECT_EQ(TVXEffectCommonProfileBindInfoGetPropertyUV(bind.get(), 7), 5);
    EXPECT_EQ(TVXEffectCommonProfileBindInfoGetPropertyUV(bind.get(), 1), ambientBefore);
    // Without a semantic, the channel's own number.
    Ref<TVXEffectCommonProfileBindInfo> implicit = TVXEffectCommonProfileBindInfoCreate();
    // Uses a bind info of its own, so the 5 set above cannot hide a missing update. CHANNEL2 gives
    // 2 for ambient and CHANNEL1 gives 1 for diffuse.
    TVXIO_COLLADA_UpdateImplicitBindInfosForTEXCOORD(&import.context, e, implicit.get());
    EXPECT_EQ(TVXEffectCommonProfileBindInfoGetPropertyUV(implicit.get(), 1), 2);
    EXPECT_EQ(TVXEffectCommonProfileBindInfoGetPropertyUV(implicit.get(), 2), 1);
}

// Strict mode does not touch all extras alike: constant_diffuse still sets the diffuse colour,
// whereas multiply, read into colour 6, is ignored.
TEST(ColladaEffectImport, ExtrasGiveConstantColoursAndTheFilterUnlessStrict) {
    const std::string text = effect("e", "<constant/>",
                                    extraWith("FCOLLADA",
                                              "<constant_diffuse><color>0.5 0.5 0.5 1</color></constant_diffuse>"
                                              "<multiply><color>0 0.25 0 1</color></multiply>")) +
                             effect("plain", "<constant/>");
    for (bool strict : {false, true}) {
        SCOPED_TRACE(strict);
        MaterialImport import(text);
        if (strict) {
            import.options->set(RfStringCreateWithText(kTVXIOSceneSourceStrictConformance).get(),
                                RfBooleanGetShared(true));
            TVXIOColladaContextReadOptions(&import.context);
        }
        TVXEffectCommonProfile* profile = TVXEffectGetCommonProfile(import.effect("e"));
        EXPECT_EQ(TVXEffectCommonProfileGetLightingModel(profile), 0u);
        // Expected in both rounds, strict or not.
        EXPECT_FLOAT_EQ(TVXEffectCommonProfileGetColor(profile, 2)->r, 0.5f);
        const TVXColor4* filter = TVXEffectCommonProfileGetColor(profile, 6);
        const TVXColor4 standard = TVXEffectCommonProfileDefaultColorForEffectProperty(6);
        // The getter may answer null for a colour that was not set, so the engine default stands
        // in for it. In strict mode either answer passes, provided it comes to the default green.
        EXPECT_FLOAT_EQ(filter ? filter->g : standard.g, strict ? standard.g : 0.25f);
        // The constant model has no diffuse term: without the extra it is black, not the default.
        const TVXColor4* plain = TVXEffectCommonProfileGetColor(TVXEffectGetCommonProfile(import.effect("plain")), 2);
        ASSERT_NE(plain, nullptr);
        EXPECT_EQ((std::vector<float>{plain->r, plain->g, plain->b, plain->a}), (std::vector<float>{0, 0, 0, 1}));
    }
}

// A shader in the document is taken only if programs are allowed and safe mode is off. Of the
// three combinations tried, only the last meets both conditions; the second shows that safe mode
// overrides the permission.
TEST(ColladaEffectImport, DocumentShadersAreNeverTakenWithoutLeaveNorInSafeMode) {
    const std::string text =
        "<library_effects><effect id=\"e\"><profile_GLSL><code sid=\"c\">void main(){}</code>"
        "</profile_GLSL></effect></library_effects>";
    struct Case {
        bool safe, allow;
    };
    for (const Case& c : {Case{false, false}, Case{true, true}, Case{false, true}}) {
        SCOPED_TRACE(std::to_string(c.safe) + std::to_string(c.allow));
        MaterialImport import(text);
        import.options->set(RfStringCreateWithText(kTVXIOSceneSourceUseSafeMode).get(), RfBooleanGetShared(c.safe));
        import.options->set(RfStringCreateWithText(kTVXIOSceneSourceAllowDocumentPrograms).get(),
                            RfBooleanGetShared(c.allow));
        // Both keys were added after the constructor had read the options, so without this call
        // the context would still hold the earlier settings.
        TVXIOColladaContextReadOptions(&import.context);
        const bool taken = c.allow && !c.safe;
        EXPECT_EQ(import.context.allowDocumentPrograms, taken);
        // Refusing the program does not refuse the effect: it is made in all three cases, and only
        // its GLSL profile may be absent.
        ASSERT_TRUE(import.effect("e"));
        EXPECT_EQ(TVXEffectGetProfile(import.effect("e"), kTVXProfileGLSL, 0) != nullptr, taken);
        // The log entry must appear exactly when the program is refused, so a dropped shader can
        // be traced and an accepted one raises no false notice.
        EXPECT_EQ(TVXIOColladaContextLogContains(&import.context, "document programs are off"), !taken);
    }
}
