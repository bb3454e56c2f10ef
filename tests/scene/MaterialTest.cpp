/*
 * Checks how a material and its eight slots pass their settings to the engine's common profile.
 * Setters change the model at once and queue commands, flush() applies them to the profile, and
 * presentation objects read the profile back. A slot holds either a colour or an image, and images
 * may come from paths, URLs, data, platform images or arrays of cube faces. Filter, wrap and
 * border settings travel together as one sampler object. The remaining tests cover copying, slots
 * that outlive their material, and the scripting tables.
 */
#include <gtest/gtest.h>

#include "engine/core/TVXTextureSampler.h"
#include "platform/Ks/url/KsURL.h"
#include "platform/KsApp/KsImage.h"
#include "scene/VXKMV_ImageUtilities.h"
#include "scene/VXKMV_Material.h"
#include "tests/scene/SceneTestSupport.h"

using vxtest::queuedCommandIDs;
using vxtest::queuedKeyPaths;

namespace {

class Material : public vxtest::SceneTest {};

// Compares as floats, since a default such as 0.2 has been through a float and would not equal the
// double 0.2 exactly. The text in what tells which slot or step failed.
void expectRGBA(const DyColor* c, double r, double g, double b, double a, const char* what) {
    ASSERT_TRUE(c) << what;
    double rgba[4];
    c->getRGBA(rgba);
    EXPECT_FLOAT_EQ(rgba[0], r) << what;
    EXPECT_FLOAT_EQ(rgba[1], g) << what;
    EXPECT_FLOAT_EQ(rgba[2], b) << what;
    EXPECT_FLOAT_EQ(rgba[3], a) << what;
}

// Reads what the engine holds, not the model, so queued changes show only after a flush. The
// result is null when the slot has no image. The cast is unchecked and the returned pointer holds
// no reference.
TVXImage* slotImage(VXKMV_Material* m, uint32_t slot) {
    return static_cast<TVXImage*>(const_cast<KsObject*>(TVXEffectCommonProfileGetImage(m->commonProfile(), slot)));
}

// Null until a sampler setting has been applied to the slot, even though the slot already answers
// default filters and wrap modes.
TVXTextureSampler* slotSampler(VXKMV_Material* m, uint32_t slot) {
    return static_cast<TVXTextureSampler*>(
        const_cast<KsObject*>(TVXEffectCommonProfileGetTextureSampler(m->commonProfile(), slot)));
}

}  // namespace

TEST_F(Material, NewMaterialsAnswerTheEngineDefaults) {
    Ref<VXKMV_Material> m = VXKMV_Material::material();
    ASSERT_TRUE(m->effectRef());
    EXPECT_EQ(m->effectRef(), m->effectRef()) << "the effect is made once";
    EXPECT_EQ(m->shininess(), 1);
    EXPECT_EQ(m->transparency(), 1);
    EXPECT_EQ(m->transparencyMode(), 0);
    EXPECT_EQ(*m->lightingModelName(), VXKMV_LightingModelBlinn);
    EXPECT_TRUE(m->isLitPerPixel());
    EXPECT_FALSE(m->isDoubleSided());
    EXPECT_TRUE(m->writesToDepthBuffer());
    EXPECT_FALSE(m->locksAmbientWithDiffuse());
    EXPECT_FALSE(m->avoidsOverLighting());
    EXPECT_EQ(m->cullMode(), 0);
    // Alpha has no column because every slot starts with alpha 1, which the loop below passes
    // itself.
    struct Slot {
        VXKMV_MaterialProperty* (VXKMV_Material::*get)();
        const char* name;
        float r, g, b;
    };
    const Slot slots[] = {
        {&VXKMV_Material::emission, "emission", 0, 0, 0},     {&VXKMV_Material::ambient, "ambient", .2f, .2f, .2f},
        {&VXKMV_Material::diffuse, "diffuse", 1, 1, 1},       {&VXKMV_Material::specular, "specular", 0, 0, 0},
        {&VXKMV_Material::reflective, "reflective", 0, 0, 0}, {&VXKMV_Material::transparent, "transparent", 1, 1, 1},
        {&VXKMV_Material::multiply, "multiply", 1, 1, 1},     {&VXKMV_Material::normal, "normal", 1, 1, 1},
    };
    // Each slot is fetched twice and must be the same object both times. Otherwise settings made
    // through one wrapper would be missing from the next.
    for (const Slot& s : slots) {
        VXKMV_MaterialProperty* p = (m.get()->*s.get)();
        ASSERT_TRUE(p) << s.name;
        EXPECT_EQ(p, (m.get()->*s.get)()) << "made once: " << s.name;
        EXPECT_EQ(p->slotName(), s.name);
        expectRGBA(p->color().get(), s.r, s.g, s.b, 1, s.name);
        EXPECT_EQ(p->minificationFilter(), 2) << s.name;
        EXPECT_EQ(p->magnificationFilter(), 2) << s.name;
        EXPECT_EQ(p->mipFilter(), 0) << s.name;
        EXPECT_EQ(p->wrapS(), 1) << s.name;
        EXPECT_EQ(p->wrapT(), 1) << s.name;
        expectRGBA(p->borderColor().get(), 0, 0, 0, 1, s.name);
        EXPECT_EQ(p->mappingChannel(), -1) << s.name;
        EXPECT_TRUE(p->image().isNull()) << s.name;
    }
    std::vector<std::string> order;
    for (const Ref<VXKMV_MaterialProperty>& p : m->properties()) order.push_back(p->slotName());
    // The order of properties() is its own and not that of the table above: ambient comes first
    // here and emission fourth.
    EXPECT_EQ(order, (std::vector<std::string>{"ambient", "diffuse", "specular", "emission", "transparent",
                                               "reflective", "multiply", "normal"}));
    // The loop has asked for all eight slots and read their defaults by now. Had making a slot
    // queued its defaults, they would show up here.
    EXPECT_TRUE(queuedCommandIDs().empty()) << "asking for a slot posts nothing";
}

TEST_F(Material, AttributesPostTheirCommandsAndReachTheProfile) {
    Ref<VXKMV_Material> m = VXKMV_Material::material();
    // Each value below differs from the default, so each setter has something to post. Shininess
    // and the lighting model are set twice to show that a repeated value posts nothing: twelve
    // calls leave ten commands.
    m->setShininess(0.25);
    m->setShininess(0.25);
    m->setTransparency(0.5);
    m->setTransparencyMode(1);
    m->setCullMode(1);
    m->setLitPerPixel(false);
    m->setDoubleSided(true);
    m->setLocksAmbientWithDiffuse(true);
    m->setWritesToDepthBuffer(false);
    m->setAvoidsOverLighting(true);
    m->setLightingModelName(std::string(VXKMV_LightingModelPhong));
    m->setLightingModelName(std::string(VXKMV_LightingModelPhong));
    EXPECT_EQ(queuedCommandIDs(), (std::vector<uint64_t>{0, 2, 1, 6, 4, 5, 9, 10, 11, 3}));
    // The empty paths belong to the transparency mode, the depth writing and the lighting model,
    // in that order.
    EXPECT_EQ(queuedKeyPaths(),
              (std::vector<std::string>{"shininess", "transparency", "", "cullMode", "litPerPixel", "doubleSided",
                                        "lockAmbientWithDiffuse", "", "avoidsOverLighting", ""}));
    VXKMV_Transaction::flush();
    TVXEffectCommonProfile* p = m->commonProfile();
    EXPECT_EQ(TVXEffectCommonProfileGetFloatProperty(p, kTVXEffectPropertyShininess), 0.25f);
    EXPECT_EQ(TVXEffectCommonProfileGetFloatProperty(p, kTVXEffectPropertyTransparency), 0.5f);
    EXPECT_EQ(TVXEffectCommonProfileGetTransparencyMode(p), 1u);
    EXPECT_EQ(TVXEffectCommonProfileGetCullMode(p), 1u);
    EXPECT_FALSE(TVXEffectCommonProfileIsPerPixelLit(p));
    EXPECT_TRUE(TVXEffectCommonProfileIsDoubleSided(p));
    EXPECT_TRUE(TVXEffectCommonProfileGetEnableLockAmbientWithDiffuse(p));
    EXPECT_FALSE(TVXEffectCommonProfileGetEnableWriteInDepthBuffer(p));
    EXPECT_TRUE(TVXEffectCommonProfileGetAvoidsOverLighting(p));
    EXPECT_EQ(TVXEffectCommonProfileGetLightingModel(p), uint32_t(kTVXLightingModelPhong));
    // Keeps no values of its own: the same object is asked again after the next flush and then
    // answers with the new lighting model.
    Ref<VXKMV_Material> shown = m->presentationMaterial();
    EXPECT_EQ(shown->shininess(), 0.25);
    EXPECT_EQ(*shown->lightingModelName(), VXKMV_LightingModelPhong);
    EXPECT_FALSE(shown->writesToDepthBuffer());
    EXPECT_TRUE(shown->isDoubleSided());

    // The engine keeps only whether the mode is 1, and an unknown model name means blinn.
    m->setTransparencyMode(7);
    m->setLightingModelName(std::string("no such model"));
    VXKMV_Transaction::flush();
    // The mode was 1 before, so the 0 shows that command 7 was applied as "not 1" and not ignored.
    EXPECT_EQ(TVXEffectCommonProfileGetTransparencyMode(p), 0u);
    EXPECT_EQ(TVXEffectCommonProfileGetLightingModel(p), uint32_t(kTVXLightingModelBlinn));
    EXPECT_EQ(*m->lightingModelName(), "no such model") << "the model keeps what it was given";
    EXPECT_EQ(*shown->lightingModelName(), VXKMV_LightingModelBlinn);
}

TEST_F(Material, ColoursAndContentsReplaceEachOther) {
    Ref<VXKMV_Material> m = VXKMV_Material::material();
    Ref<DyColor> red = DyColor::makeRGB(1, 0, 0, 1);
    // Setting the colour of the material sets two slots, ambient and diffuse. Command 0 here is
    // the slot's colour command. Slots number their commands apart from the material, whose own 0
    // is shininess, and their key paths start with the slot name.
    m->setColor(red.get());
    EXPECT_EQ(queuedCommandIDs(), (std::vector<uint64_t>{0, 0}));
    EXPECT_EQ(queuedKeyPaths(), (std::vector<std::string>{"ambient.color", "diffuse.color"}));
    EXPECT_EQ(m->color(), red);
    VXKMV_Transaction::flush();
    expectRGBA(m->diffuse()->presentationMaterialProperty()->color().get(), 1, 0, 0, 1, "engine diffuse");

    // No such file exists, and none is needed: a slot's image carries the URL, and the test looks
    // no further than that.
    m->diffuse()->setContents(KsValue("/no/such/picture.png"));
    EXPECT_FALSE(m->diffuse()->color()) << "an image clears the colour";
    EXPECT_EQ(m->diffuse()->contents().stringValue(), "/no/such/picture.png");
    VXKMV_Transaction::flush();
    TVXImage* image = slotImage(m.get(), kTVXEffectPropertyDiffuse);
    ASSERT_TRUE(image);
    ASSERT_TRUE(image->url);
    EXPECT_EQ(image->url->scheme(), "file");
    // The slot hands out the very image the profile holds, not a second one made from the same
    // path.
    EXPECT_EQ(m->diffuse()->getTVXImageRef(), image);
    expectRGBA(m->diffuse()->presentationMaterialProperty()->color().get(), 1, 0, 0, 1,
               "the engine colour stays the last one set");

    // setContents looks at the kind of value: a string became an image above, and a colour takes
    // the place of that image here. The model forgets the image at once, the engine only after the
    // flush.
    m->diffuse()->setContents(KsValue(red));
    EXPECT_TRUE(m->diffuse()->image().isNull());
    VXKMV_Transaction::flush();
    EXPECT_FALSE(slotImage(m.get(), kTVXEffectPropertyDiffuse)) << "a colour clears the image";
}

TEST_F(Material, ImageSourcesBecomeEngineImages) {
    // Text without a scheme is a path; "file:" text and file URLs are read; other schemes never are.
    Ref<TVXImage> byPath = VXKMV_MaterialProperty::createTVXImageFromImage(KsValue("/tmp/a.png"));
    // The url is read only when an image came back, so a failed conversion fails the test without
    // touching a null pointer.
    ASSERT_TRUE(byPath && byPath->url);
    EXPECT_EQ(byPath->url->scheme(), "file");
    Ref<TVXImage> byText = VXKMV_MaterialProperty::createTVXImageFromImage(KsValue("file:///tmp/b.png"));
    ASSERT_TRUE(byText && byText->url);
    Ref<TVXImage> byURL =
        VXKMV_MaterialProperty::createTVXImageFromImage(KsValue(KsURL::fileURLWithPath("/tmp/c.png")));
    ASSERT_TRUE(byURL && byURL->url);
    // A refused scheme gives no image and one log entry.
    EXPECT_FALSE(VXKMV_MaterialProperty::createTVXImageFromImage(KsValue("http://127.0.0.1/x.png")));
    EXPECT_EQ(logged("only file URLs are read"), 1u);
    // Four bytes are too few for a whole picture, yet an image comes back with the data attached.
    // The bytes are therefore not decoded at this point.
    Ref<TVXImage> byData = VXKMV_MaterialProperty::createTVXImageFromImage(KsValue::data("\x89PNG", 4));
    ASSERT_TRUE(byData);
    EXPECT_TRUE(byData->data);
    EXPECT_FALSE(VXKMV_MaterialProperty::createTVXImageFromImage(KsValue()));
    // A value that already is an engine image passes through as the same object, without a copy.
    EXPECT_EQ(VXKMV_MaterialProperty::createTVXImageFromImage(KsValue(Ref<KsObject>(byPath))), byPath);

    // A platform image is converted once, whichever slot is given it.
    Ref<DyContext> pixels = VXKMV_CreateDyBitmapContextWithSize(4, 2);
    Ref<KsImage> picture = VXKMV_KsImageFromDyImage(VXKMV_DyImageFromDyBitmapContextRef(pixels.get()).get());
    ASSERT_TRUE(picture);
    // The first conversion makes the engine image, and the second call below must return the same
    // one, so slots given one picture share it.
    Ref<TVXImage> first = VXKMV_MaterialProperty::createTVXImageFromImage(KsValue(picture));
    ASSERT_TRUE(first);
    EXPECT_EQ(VXKMV_MaterialProperty::createTVXImageFromImage(KsValue(picture)), first);
}

TEST_F(Material, ArraysBecomeCubeMapsFaceByFace) {
    KsArray faces;
    // Array positions count from 0 but the face attributes count from 1: face0.png is stored as
    // subImage-1 and face5.png as subImage-6.
    for (int i = 0; i < 6; ++i) faces.push_back(KsValue(KsFormat("/tmp/face%d.png", i)));
    Ref<TVXImage> cube = VXKMV_MaterialProperty::createTVXImageFromImage(KsValue(faces));
    ASSERT_TRUE(cube);
    EXPECT_EQ(cube->type, uint32_t(kTVXImageTypeCubeMap));
    for (int i = 1; i <= 6; ++i) EXPECT_TRUE(TVXImageGetAttribute(cube.get(), KsFormat("subImage-%d", i).c_str())) << i;

    KsArray broken;
    broken.push_back(KsValue("/tmp/face.png"));
    // A number cannot be an image source. It does not spoil the whole cube map: the first face is
    // kept and only the attribute for the second is missing.
    broken.push_back(KsValue(42));
    Ref<TVXImage> partial = VXKMV_MaterialProperty::createTVXImageFromImage(KsValue(broken));
    ASSERT_TRUE(partial);
    EXPECT_TRUE(TVXImageGetAttribute(partial.get(), "subImage-1"));
    EXPECT_FALSE(TVXImageGetAttribute(partial.get(), "subImage-2"));
}

TEST_F(Material, SamplerSettingsBuildANewSamplerEachTime) {
    Ref<VXKMV_Material> m = VXKMV_Material::material();
    VXKMV_MaterialProperty* p = m->diffuse();
    ASSERT_FALSE(slotSampler(m.get(), kTVXEffectPropertyDiffuse));
    p->setMinificationFilter(1);
    // The repeated filter posts nothing, so five calls leave four commands. All four have ID 1, as
    // every sampler setting goes through the same command.
    p->setMinificationFilter(1);
    p->setWrapS(2);
    p->setWrapT(4);
    p->setMipFilter(2);
    EXPECT_EQ(queuedCommandIDs(), (std::vector<uint64_t>{1, 1, 1, 1}));
    VXKMV_Transaction::flush();
    TVXTextureSampler* s = slotSampler(m.get(), kTVXEffectPropertyDiffuse);
    ASSERT_TRUE(s);
    EXPECT_EQ(TVXTextureSamplerGetMinFilter(s), 1u);
    // Was never set. The sampler is built from all settings of the slot, so those left alone
    // arrive with their defaults, here 2.
    EXPECT_EQ(TVXTextureSamplerGetMagFilter(s), 2u);
    EXPECT_EQ(TVXTextureSamplerGetMipFilter(s), 2u);
    EXPECT_EQ(TVXTextureSamplerGetWrapModeS(s), 2u);
    EXPECT_EQ(TVXTextureSamplerGetWrapModeT(s), 4u);
    EXPECT_EQ(TVXTextureSamplerGetWrapModeP(s), 2u) << "a slot without sampler repeats on P";
    Ref<VXKMV_MaterialProperty> shown = p->presentationMaterialProperty();
    EXPECT_EQ(shown->wrapT(), 4);

    p->setBorderColor(DyColor::makeRGB(0, 1, 0, 1).get());
    VXKMV_Transaction::flush();
    // The presentation slot was taken before the border was set and still shows it, so it looks up
    // the current sampler each time it is asked.
    expectRGBA(shown->borderColor().get(), 0, 1, 0, 1, "border");
    // Without a border colour the next sampler gets transparent black, not unset floats.
    p->setBorderColor(nullptr);
    p->setMagnificationFilter(1);
    VXKMV_Transaction::flush();
    // Alpha 0 sets this apart from the default border, which is opaque black.
    expectRGBA(shown->borderColor().get(), 0, 0, 0, 0, "null border");
    EXPECT_EQ(shown->magnificationFilter(), 1);

    // The mapping channel is not part of the sampler and has a command of its own, 8.
    p->setMappingChannel(2);
    p->setMappingChannel(2);
    EXPECT_EQ(queuedCommandIDs(), (std::vector<uint64_t>{8, 8})) << "the mapping channel posts every time";
    VXKMV_Transaction::flush();
    EXPECT_EQ(shown->mappingChannel(), 2);
}

TEST_F(Material, CopiesCarryEveryAttributeAndSlotSetting) {
    // Every setting below differs from its default, so a value the copy failed to take over would
    // show as the default.
    Ref<VXKMV_Material> m = VXKMV_Material::material();
    m->setName(std::string("paint"));
    m->setShininess(0.75);
    m->setWritesToDepthBuffer(false);
    m->setLightingModelName(std::string(VXKMV_LightingModelLambert));
    m->specular()->setColor(DyColor::makeRGB(0, 0, 1, 1).get());
    m->diffuse()->setImage(KsValue("/tmp/paint.png"));
    m->diffuse()->setWrapS(3);
    m->normal()->setMappingChannel(1);
    VXKMV_Transaction::flush();
    // The original is flushed before it is copied, and the copy needs a flush of its own before
    // its profile can be read.
    Ref<VXKMV_Material> c = m->copy();
    VXKMV_Transaction::flush();
    ASSERT_NE(c->materialRef(), m->materialRef());
    EXPECT_EQ(*c->name(), "paint");
    EXPECT_EQ(c->shininess(), 0.75);
    EXPECT_FALSE(c->writesToDepthBuffer());
    // The line above asks the model of the copy and this one its engine profile, so a value copied
    // into only one of the two is noticed.
    EXPECT_FALSE(TVXEffectCommonProfileGetEnableWriteInDepthBuffer(c->commonProfile()));
    EXPECT_EQ(TVXEffectCommonProfileGetLightingModel(c->commonProfile()), uint32_t(kTVXLightingModelLambert));
    expectRGBA(c->specular()->presentationMaterialProperty()->color().get(), 0, 0, 1, 1, "specular");
    EXPECT_EQ(c->diffuse()->image().stringValue(), "/tmp/paint.png");
    EXPECT_TRUE(slotImage(c.get(), kTVXEffectPropertyDiffuse));
    EXPECT_EQ(c->diffuse()->presentationMaterialProperty()->wrapS(), 3);
    // The mapping channel of a slot is what the engine calls its UV set.
    EXPECT_EQ(TVXEffectCommonProfileGetUVSet(c->commonProfile(), kTVXEffectPropertyNormal), 1);
}

TEST_F(Material, FindsItsWrapperAndOutlivesNoSlot) {
    Ref<VXKMV_Material> m = VXKMV_Material::material();
    // The way back from the engine's material to its wrapper must find the existing object and not
    // make a second one.
    EXPECT_EQ(VXKMV_Material::materialWithMaterialRef(m->materialRef()), m);
    // Holding a slot does not keep its material alive. Once the last reference to the material
    // goes, the slot answers null for its parent, effect and scene, and setting its colour must
    // still be harmless.
    Ref<VXKMV_MaterialProperty> kept = m->ambient();
    m = nullptr;
    EXPECT_FALSE(kept->parent());
    EXPECT_FALSE(kept->effectRef());
    EXPECT_FALSE(kept->sceneRef());
    kept->setColor(DyColor::makeRGB(1, 1, 0, 1).get());
    VXKMV_Transaction::flush();  // applies to nothing

    // The material is a temporary that is gone after this statement, while its presentation object
    // lives on and still refuses to be changed.
    Ref<VXKMV_Material> shown = VXKMV_Material::material()->presentationMaterial();
    shown->setShininess(3);
    EXPECT_EQ(logged("can't set a property on the presentation instance"), 1u);
    m = VXKMV_Material::material();
    // Goes straight to the material without the queue, with an ID far above the 0 to 11 that its
    // setters post.
    VXKMV_Material::applyCommand(m.get(), 99, nullptr, 0);
    EXPECT_EQ(logged("unkwnon command ID 99"), 1u);
}

TEST_F(Material, ScriptingTablesNameTheClassesOfValuesAndSlotsExposeNoCopy) {
    // Holds the class name expected from the material and from a slot for the same key. An empty
    // text means that no class is named, either because the value is a plain number, as for
    // shininess, or because the key belongs to the other class.
    struct Row {
        const char* key;
        std::string material, property;
    };
    // "contents" is the one key here for which both classes name a type.
    for (const Row& r :
         {Row{"diffuse", "VXKMV_MaterialProperty", ""}, Row{"normal", "VXKMV_MaterialProperty", ""},
          Row{"name", "KsString", ""}, Row{"lightingModelName", "KsString", ""}, Row{"program", "VXKMV_Program", ""},
          Row{"contents", "KsObject", "KsObject"}, Row{"presentationMaterial", "VXKMV_Material", ""},
          Row{"shininess", "", ""}, Row{"wrapS", "", ""}}) {
        SCOPED_TRACE(r.key);
        EXPECT_EQ(VXKMV_Material::typeForProperty(r.key), r.material);
        EXPECT_EQ(VXKMV_MaterialProperty::typeForProperty(r.key), r.property);
    }
    // The material's selectors are in the shared table of the light tests; a slot's lack `copy`.
    EXPECT_EQ(VXKMV_MaterialProperty::webScriptNameForSelector("pauseAnimationForKey:"), "pauseAnimationForKey");
    EXPECT_FALSE(VXKMV_MaterialProperty::isSelectorExcludedFromWebScript("animationKeys"));
    EXPECT_TRUE(VXKMV_MaterialProperty::isSelectorExcludedFromWebScript("copy")) << "slots are not copied alone";
}
