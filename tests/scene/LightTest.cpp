/*
 * Checks that a light keeps two states in step: the model values, which change as soon as a setter
 * runs, and the engine light behind lightRef(), which changes when VXKMV_Transaction::flush()
 * applies the queued commands. The tests therefore look at the queue before they flush and at the
 * engine or the presentation light afterwards. Tables of cases drive most of the checks, with
 * pointers to members or static functions as columns. The last test compares the scripting tables
 * of lights, cameras, geometries and materials, which answer for the same animation selectors.
 */
#include <gtest/gtest.h>
#include <lcms2.h>

#include "scene/VXKMV_KitUtilities.h"
#include "scene/VXKMV_Material.h"
#include "tests/scene/SceneTestSupport.h"

using vxtest::queuedCommandIDs;
using vxtest::queuedKeyPaths;

namespace {

class Light : public vxtest::SceneTest {};

// Compares exactly, which works for values such as 0.25 or 0.5 that a float holds without
// rounding. A null colour ends only this helper, and the calling test goes on.
void expectRGBA(const DyColor* c, double r, double g, double b, double a) {
    ASSERT_TRUE(c);
    double rgba[4];
    c->getRGBA(rgba);
    EXPECT_EQ(rgba[0], r);
    EXPECT_EQ(rgba[1], g);
    EXPECT_EQ(rgba[2], b);
    EXPECT_EQ(rgba[3], a);
}

}  // namespace

// Nothing is set or flushed here, so every answer is what a light gives before its first command.
TEST_F(Light, NewLightsAnswerTheEngineDefaults) {
    Ref<VXKMV_Light> l = VXKMV_Light::light();
    EXPECT_EQ(*l->type(), "ambient");
    expectRGBA(l->color().get(), 1, 1, 1, 1);
    expectRGBA(l->shadowColor().get(), 0, 0, 0, 0.5);
    EXPECT_FALSE(l->castsShadow());
    EXPECT_EQ(l->shadowRadius(), 3);
    EXPECT_EQ(l->attenuationStart(), 0);
    EXPECT_EQ(l->attenuationEnd(), 0);
    EXPECT_EQ(l->attenuationFalloffExponent(), 2);
    EXPECT_EQ(l->spotInnerAngle(), 0);
    EXPECT_EQ(l->spotOuterAngle(), 45);
    EXPECT_EQ(l->spotFalloffExponent(), 1);
    EXPECT_EQ(l->zNear(), 0);
    EXPECT_EQ(l->zFar(), 0);
    // Starts with values that are no default, so a getter that returned true without writing to v
    // would fail the next check.
    TVXVector3 v{9, 9, 9};
    ASSERT_TRUE(VXKMV_ValueGetTVXVector3(l->attributeForKey("VXKMV_LightFresnelBias"), &v));
    EXPECT_TRUE(VXKMV_Vector3EqualToVector3(v, {0, 0, 0}));
    // Reads through the presentation light, so that path to the defaults is covered as well.
    ASSERT_TRUE(VXKMV_ValueGetTVXVector3(l->presentationLight()->attributeForKey("VXKMV_LightFresnelDirection"), &v));
    EXPECT_TRUE(VXKMV_Vector3EqualToVector3(v, {0, 0, 1}));
    EXPECT_EQ(l->attributeForKey("VXKMV_LightFresnelExponent").doubleValue(), 1);
    EXPECT_TRUE(l->attributeForKey("other").isNull());
    const std::string d = l->description();
    // The address in the text differs from run to run, so only the start, one part in the middle
    // and the last character are compared. rfind with position 0 matches only at the very start.
    EXPECT_EQ(d.rfind("<unnamed VXKMV_Light 0x", 0), 0u) << d;
    EXPECT_NE(d.find(", color = "), std::string::npos) << d;
    EXPECT_EQ(d.back(), '>');
}

TEST_F(Light, AttributesPostTheirCommandsAndReachTheEngine) {
    Ref<VXKMV_Light> l = VXKMV_Light::light();
    // One row ties a setter and getter to the command ID the setter queues and to the index under
    // which the engine stores the value. The two numbers do not run in step: spotInnerAngle has
    // command 7 and index 3, spotOuterAngle command 6 and index 4.
    struct Case {
        void (VXKMV_Light::*set)(double);
        double (VXKMV_Light::*get)() const;
        double value;
        uint64_t command;
        const char* keyPath;
        int slot;
    };
    // Each value differs from the light's default, for example 30 against 45 for spotOuterAngle. A
    // value equal to the current one would queue nothing and the row would fail.
    const Case cases[] = {
        {&VXKMV_Light::setAttenuationStart, &VXKMV_Light::attenuationStart, 1, 3, "attenuationStart", 0},
        {&VXKMV_Light::setAttenuationEnd, &VXKMV_Light::attenuationEnd, 5, 4, "attenuationEnd", 1},
        {&VXKMV_Light::setAttenuationFalloffExponent, &VXKMV_Light::attenuationFalloffExponent, 3, 5,
         "attenuationFalloffExponent", 2},
        {&VXKMV_Light::setSpotInnerAngle, &VXKMV_Light::spotInnerAngle, 10, 7, "spotInnerAngle", 3},
        {&VXKMV_Light::setSpotOuterAngle, &VXKMV_Light::spotOuterAngle, 30, 6, "spotOuterAngle", 4},
        {&VXKMV_Light::setSpotFalloffExponent, &VXKMV_Light::spotFalloffExponent, 4, 8, "spotFalloffExponent", 5},
    };
    // The setter runs twice with the same value, and the queue must then hold a single command.
    // The flush in each round empties the queue, so the next row sees only its own command.
    for (const Case& c : cases) {
        (l.get()->*c.set)(c.value);
        (l.get()->*c.set)(c.value);
        EXPECT_EQ((l.get()->*c.get)(), c.value) << c.keyPath << " at once";
        EXPECT_EQ(queuedCommandIDs(), (std::vector<uint64_t>{c.command})) << c.keyPath;
        EXPECT_EQ(queuedKeyPaths(), (std::vector<std::string>{c.keyPath}));
        VXKMV_Transaction::flush();
        // The engine keeps these as floats, so the expected double is narrowed before the
        // comparison.
        EXPECT_EQ(TVXLightGetFloatAttenuation(l->lightRef(), c.slot), float(c.value)) << c.keyPath;
    }
    // The attribute names are a second way to the same state: this one sets zNear and queues
    // command 13.
    l->setAttribute(KsValue(2.5), "VXKMV_LightShadowNearClippingKey");
    EXPECT_EQ(l->zNear(), 2.5);
    l->setAttribute(VXKMV_ValueWithTVXVector3({1, 2, 3}), "VXKMV_LightFresnelBias");
    l->setAttribute(KsValue(2.0), "VXKMV_LightFresnelExponent");
    l->setAttribute(KsValue(7.0), "no such key");
    // Four attributes were set but three commands are queued, since the unknown key is dropped
    // without one.
    EXPECT_EQ(queuedCommandIDs(), (std::vector<uint64_t>{13, 10, 9}));
    VXKMV_Transaction::flush();
    EXPECT_EQ(TVXLightGetZNear(l->lightRef()), 2.5);
    EXPECT_EQ(TVXLightGetFresnelExponent(l->lightRef()), 2.0f);
    TVXVector3 bias{};
    TVXLightGetFresnelBias(&bias, l->lightRef());
    EXPECT_TRUE(VXKMV_Vector3EqualToVector3(bias, {1, 2, 3}));
}

TEST_F(Light, NamedPropertiesPostTheirCommands) {
    Ref<VXKMV_Light> l = VXKMV_Light::light();
    l->setType(std::string("spot"));
    l->setCastsShadow(true);
    l->setShadowRadius(5);
    l->setZFar(80);
    Ref<DyColor> red = DyColor::makeRGB(1, 0, 0, 1);
    l->setColor(red.get());
    // An equal colour in a new object counts as no change. The seven setter calls therefore queue
    // six commands, and the model still holds the first object.
    l->setColor(DyColor::makeRGB(1, 0, 0, 1).get());
    l->setShadowColor(DyColor::makeRGB(0, 0, 1, 0.25).get());
    EXPECT_EQ(queuedCommandIDs(), (std::vector<uint64_t>{0, 15, 12, 14, 1, 2}));
    // The type and the shadow switch are queued with an empty key path, the other four with the
    // path of their property.
    EXPECT_EQ(queuedKeyPaths(),
              (std::vector<std::string>{"", "", "shadowSoftenFactor", "zFar", "color", "shadowColor"}));
    EXPECT_EQ(l->color(), red) << "the model keeps the object it was given";
    VXKMV_Transaction::flush();
    TVXLight* e = l->lightRef();
    EXPECT_EQ(TVXLightGetType(e), 3);
    EXPECT_TRUE(TVXLightGetCastShadow(e));
    EXPECT_EQ(TVXLightGetShadowSoftenFactor(e), 5.0f);
    EXPECT_EQ(TVXLightGetZFar(e), 80);
    EXPECT_EQ(TVXLightGetColor(e)->g, 0.0f);
    EXPECT_EQ(TVXLightGetShadowColor(e)->a, 0.25f);
    // The presentation light answers from the engine, so these two checks go the whole way:
    // setter, command, engine light and back.
    expectRGBA(l->presentationLight()->color().get(), 1, 0, 0, 1);
    EXPECT_EQ(*l->presentationLight()->type(), "spot");

    // The model takes any text as its type. The engine finds no type for this name and keeps the 3
    // that "spot" gave it.
    l->setType(std::string("laser"));
    VXKMV_Transaction::flush();
    EXPECT_EQ(*l->type(), "laser");
    EXPECT_EQ(TVXLightGetType(e), 3) << "no light type of that name";
    // Hands the command straight to the light without the queue, as no setter used here posts an
    // ID of 16.
    VXKMV_Light::applyCommand(l.get(), 16, nullptr, 0);
    EXPECT_EQ(logged("_TVXCommandApplyFunc(light) - unkwnon command ID 16"), 1u);
}

// An ICC space of the Lab model, which has no RGB form.
Ref<DyColorSpace> labSpace() {
    cmsHPROFILE profile = cmsCreateLab4Profile(nullptr);
    cmsUInt32Number length = 0;
    // lcms is called twice: with a null buffer it only reports the size needed, and the second
    // call fills a buffer of that size. The bytes are a copy, so the profile can be closed before
    // the space is made from them.
    cmsSaveProfileToMem(profile, nullptr, &length);
    KsBytes bytes(length);
    cmsSaveProfileToMem(profile, bytes.data(), &length);
    cmsCloseProfile(profile);
    return DyColorSpaceCreateWithICCProfile(bytes);
}

TEST_F(Light, ColoursOfEverySpaceWithAnRGBFormReachTheEngineInDeviceRGB) {
    // The components end with alpha, so their number depends on the space: 2 for grey, 4 for RGB
    // and 5 for CMYK. The floats are what the engine should hold, and they count only when reaches
    // is true.
    struct Case {
        const char* name;
        Ref<DyColorSpace> space;
        std::vector<double> components;
        bool reaches;
        float r, g, b, a;
    };
    // Grey 0.5 with alpha 0.75 becomes 0.5 in all three channels. CMYK 0, 1, 1, 0 becomes red, as
    // full magenta and yellow take away green and blue. Lab 50, 10, 10 has nothing to become.
    const Case cases[] = {
        {"device RGB", DyColorSpaceCreateDeviceRGB(), {0.25, 0.5, 0.75, 1}, true, 0.25f, 0.5f, 0.75f, 1},
        {"generic RGB", DyColorSpaceCreateWithName(kDyColorSpaceGenericRGB), {1, 0, 0.5, 0.5}, true, 1, 0, 0.5f, 0.5f},
        {"grey", DyColorSpaceCreateDeviceGray(), {0.5, 0.75}, true, 0.5f, 0.5f, 0.5f, 0.75f},
        {"generic grey", DyColorSpaceCreateWithName(kDyColorSpaceGenericGray), {1, 1}, true, 1, 1, 1, 1},
        {"CMYK", DyColorSpaceCreateDeviceCMYK(), {0, 1, 1, 0, 1}, true, 1, 0, 0, 1},
        {"Lab", labSpace(), {50, 10, 10, 1}, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.space);
        Ref<VXKMV_Light> l = VXKMV_Light::light();
        // Copied by value, because the pointer leads into the engine light, which the flush below
        // may change.
        const TVXColor4 before = *TVXLightGetColor(l->lightRef());
        Ref<DyColor> colour = DyColor::make(c.space.get(), c.components);
        ASSERT_TRUE(colour);
        l->setColor(colour.get());
        l->setShadowColor(colour.get());
        VXKMV_Transaction::flush();
        EXPECT_EQ(l->color(), colour) << "the model keeps the colour as given";
        for (const TVXColor4* engine : {TVXLightGetColor(l->lightRef()), TVXLightGetShadowColor(l->lightRef())}) {
            ASSERT_TRUE(engine);
            // A colour without an RGB form must leave the engine colour as it was. The value kept
            // in before is that of the light colour, white by default, so it says nothing about
            // the shadow colour, which starts as black with alpha 0.5.
            const TVXColor4 want = c.reaches ? TVXColor4{c.r, c.g, c.b, c.a} : before;
            EXPECT_NEAR(engine->r, want.r, 1e-6);
            EXPECT_NEAR(engine->g, want.g, 1e-6);
            EXPECT_NEAR(engine->b, want.b, 1e-6);
            EXPECT_NEAR(engine->a, want.a, 1e-6);
            if (!c.reaches) break;  // (the shadow colour has a default of its own)
        }
    }
}

TEST_F(Light, CopiesShareColoursAndCarryTheAttributes) {
    Ref<VXKMV_Light> l = VXKMV_Light::light();
    l->setSpotOuterAngle(30);
    l->setType(std::string("omni"));
    l->setAttribute(VXKMV_ValueWithTVXVector3({0, 1, 0}), "VXKMV_LightFresnelDirection");
    l->setName(std::string("lamp"));
    Ref<DyColor> green = DyColor::makeRGB(0, 1, 0, 1);
    l->setColor(green.get());
    // The copy is made while the commands of the original are still queued, so the values have to
    // come from the model and not from the engine light. The flush below then brings them to the
    // copy's own engine light.
    Ref<VXKMV_Light> c = l->copy();
    EXPECT_NE(c->lightRef(), l->lightRef());
    EXPECT_EQ(c->spotOuterAngle(), 30);
    EXPECT_EQ(*c->type(), "omni");
    EXPECT_EQ(c->color(), green);
    EXPECT_EQ(c->sceneRef(), nullptr);
    VXKMV_Transaction::flush();
    EXPECT_EQ(TVXLightGetFloatAttenuation(c->lightRef(), 4), 30.0f);
    TVXVector3 d{};
    TVXLightGetFresnelDirection(&d, c->lightRef());
    EXPECT_TRUE(VXKMV_Vector3EqualToVector3(d, {0, 1, 0}));
    EXPECT_NE(c->description().find("\"lamp\""), std::string::npos);
}

TEST_F(Light, KeyPathsAndPresentationSetters) {
    Ref<VXKMV_Light> l = VXKMV_Light::light();
    struct Case {
        const char* path;
        TVXBaseType type;
    };
    // A path may name a whole colour or one component of it, and the target's type follows: four
    // channels for "color", one float for "color.r". The clipping distance is animated as a
    // double, the angle as a float.
    const Case cases[] = {{"color", kTVXBaseTypeColor4},
                          {"color.r", kTVXBaseTypeFloat},
                          {"spotOuterAngle", kTVXBaseTypeFloat},
                          {"zFar", kTVXBaseTypeDouble}};
    for (const Case& k : cases) {
        Ref<TVXAnimationTarget> t = l->targetForKey(k.path);
        ASSERT_TRUE(t) << k.path;
        EXPECT_EQ(TVXAnimationTargetGetBaseType(t.get()), k.type) << k.path;
    }
    EXPECT_EQ(l->targetForKey("type"), nullptr);
    EXPECT_EQ(logged("Light : type is not an animatable path"), 1u);
    Ref<VXKMV_Light> p = l->presentationLight();
    // Both setters are refused, each with its own message. The one for the type names the value
    // that was passed.
    p->setZNear(1);
    p->setType(std::string("omni"));
    EXPECT_EQ(logged("can't set a property on the presentation instance"), 1u);
    EXPECT_EQ(logged("can't set the property omni on the presentation instance"), 1u);
    EXPECT_EQ(VXKMV_Light::baseTypeForProperty("shadowRadius"), 7);
    EXPECT_EQ(VXKMV_Light::baseTypeForProperty("castsShadow"), 3);
    // The number of keys is fixed here, so adding or removing a property means changing this line
    // too.
    EXPECT_EQ(VXKMV_Light::propertyKeys().size(), 15u);
}

// The selectors cameras, lights and geometries expose to a scripting bridge.
TEST(ScriptSelectors, AnimatableWrappersExposeTheAnimationSelectorsUnderTheirScriptNames) {
    // The functions are static and share their signatures in all four classes, so plain function
    // pointers can stand in the table.
    struct Class {
        const char* name;
        std::string (*scriptName)(const std::string&);
        bool (*excluded)(const std::string&);
        std::vector<std::string> (*arguments)(const std::string&);
    };
    const Class classes[] = {
        {"camera", VXKMV_Camera::webScriptNameForSelector, VXKMV_Camera::isSelectorExcludedFromWebScript,
         VXKMV_Camera::argumentsForSelector},
        {"light", VXKMV_Light::webScriptNameForSelector, VXKMV_Light::isSelectorExcludedFromWebScript,
         VXKMV_Light::argumentsForSelector},
        {"geometry", VXKMV_Geometry::webScriptNameForSelector, VXKMV_Geometry::isSelectorExcludedFromWebScript,
         VXKMV_Geometry::argumentsForSelector},
        {"material", VXKMV_Material::webScriptNameForSelector, VXKMV_Material::isSelectorExcludedFromWebScript,
         VXKMV_Material::argumentsForSelector},
    };
    // An empty scriptName does not mean hidden: removeAllAnimations has none and is still exposed.
    // Only excluded tells whether scripts may call the selector.
    struct Row {
        const char* selector;
        const char* scriptName;
        std::vector<std::string> arguments;
        bool excluded;
    };
    // Selectors must be matched whole. "removeAnimationForKey:" is exposed, but the longer
    // "removeAnimationForKey:fadeOutDuration:" is not, although it starts with the same text.
    const Row shared[] = {
        {"addAnimation:forKey:", "addAnimationForKey", {"LyAnimation", "KsString"}, false},
        {"addAnimation:", "addAnimation", {"LyAnimation"}, false},
        {"removeAnimationForKey:", "removeAnimationForKey", {"KsString"}, false},
        {"animationForKey:", "animationForKey", {"KsString"}, false},
        {"pauseAnimationForKey:", "pauseAnimationForKey", {"KsString"}, false},
        {"resumeAnimationForKey:", "resumeAnimationForKey", {"KsString"}, false},
        {"removeAllAnimations", "", {}, false},
        {"animationKeys", "", {}, false},
        {"copy", "copy", {}, false},
        {"setColor:", "", {}, true},
        {"removeAnimationForKey:fadeOutDuration:", "", {}, true},
    };
    // Runs 4 classes by 11 selectors, 44 combinations. The trace names the class and the selector,
    // as the expectations themselves would not tell which pair failed.
    for (const Class& c : classes)
        for (const Row& row : shared) {
            SCOPED_TRACE(std::string(c.name) + " " + row.selector);
            EXPECT_EQ(c.scriptName(row.selector), row.scriptName);
            EXPECT_EQ(c.excluded(row.selector), row.excluded);
            EXPECT_EQ(c.arguments(row.selector), row.arguments);
        }
    // The geometry's own selectors besides.
    const Row geometry[] = {
        {"_jsInsertMaterial:atIndex:", "insertMaterialAtIndex", {"VXKMV_Material", "KsNumber"}, false},
        {"replaceMaterial:with:", "replaceMaterial", {"VXKMV_Material", "VXKMV_Material"}, false},
        {"geometryWithSources:elements:", "geometryWithSourcesAndElements", {"KsArray", "KsArray"}, false},
        {"_jsGeometryElementCount", "geometryElementCount", {}, false},
        {"getBoundingSphere", "", {}, false},
    };
    // These script names cannot be worked out by dropping the colons: "replaceMaterial:with:"
    // becomes just "replaceMaterial", and the "_js" prefix disappears. Each row must also be
    // excluded for lights, so the geometry's additions do not leak into the shared table.
    for (const Row& row : geometry) {
        SCOPED_TRACE(row.selector);
        EXPECT_EQ(VXKMV_Geometry::webScriptNameForSelector(row.selector), row.scriptName);
        EXPECT_EQ(VXKMV_Geometry::isSelectorExcludedFromWebScript(row.selector), row.excluded);
        EXPECT_EQ(VXKMV_Geometry::argumentsForSelector(row.selector), row.arguments);
        EXPECT_TRUE(VXKMV_Light::isSelectorExcludedFromWebScript(row.selector)) << "not a light's";
    }
    EXPECT_EQ(VXKMV_Geometry::propertyKeys(), (std::vector<std::string>{"name", "materials", "firstMaterial"}));
    EXPECT_EQ(VXKMV_Geometry::baseTypeForProperty("firstMaterial"), 5);
    EXPECT_EQ(VXKMV_Geometry::baseTypeForProperty("primitiveType"), 0);
    // An empty type is the answer for plain numbers such as zNear and xFov, while properties that
    // hold objects answer with a class name.
    struct Type {
        std::string (*typeFor)(const std::string&);
        const char* key;
        const char* type;
    };
    const Type types[] = {
        {VXKMV_Light::typeForProperty, "color", "DyColor"},
        {VXKMV_Light::typeForProperty, "type", "KsString"},
        {VXKMV_Light::typeForProperty, "presentationLight", "VXKMV_Light"},
        {VXKMV_Light::typeForProperty, "zNear", ""},
        {VXKMV_Camera::typeForProperty, "presentationCamera", "VXKMV_Camera"},
        {VXKMV_Camera::typeForProperty, "xFov", ""},
        {VXKMV_Geometry::typeForProperty, "materials", "KsArray"},
        {VXKMV_Geometry::typeForProperty, "firstMaterial", "VXKMV_Material"},
    };
    for (const Type& t : types) EXPECT_EQ(t.typeFor(t.key), t.type) << t.key;
}
