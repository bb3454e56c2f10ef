/*
 * Drives the colour patches one at a time: values go into input ports, run evaluates the patch,
 * and the output ports are read back and compared. rgba turns a colour port into four doubles and
 * expectNear compares them with a tolerance chosen by the caller, so a test decides per row
 * whether arithmetic error is allowed. Hue is a fraction of a turn in the component patches but
 * degrees in the transform, and the tables depend on that difference. The last test sends two
 * patches through a saved composition and compares their whole states.
 */
#include <gtest/gtest.h>

#include <array>

#include "patches/values/colors/VXColorComponents.h"
#include "patches/values/colors/VXColorMixer.h"
#include "runtime/VXPatchRegistry.h"
#include "tests/patches/values/math/ValueMathSupport.h"

using namespace valuetest;

namespace {

using RGBA = std::array<double, 4>;

// The array starts uninitialised; getRGBA fills its four slots through the pointers.
RGBA rgba(VXColorPort* port) {
    RGBA c;
    port->getRGBA(&c[0], &c[1], &c[2], &c[3]);
    return c;
}

// EXPECT_NEAR accepts a difference equal to the tolerance, so passing 0 demands exact equality,
// which callers use where a value must pass through untouched.
void expectNear(const RGBA& actual, const RGBA& expected, double tolerance, const std::string& what) {
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << what << " component " << i;
}

}  // namespace

// The identifier given to make picks the colour model, so one C++ class serves both modes and its
// ports are named to match.
TEST(ValueColor, ComponentClassesExistOnlyUnderTheirIdentifiers) {
    for (const char* id : {"rgb", "hsl"}) {
        Ref<VXColorFromComponents> from = GFNode::make<VXColorFromComponents>(std::string(id));
        Ref<VXColorToComponents> to = GFNode::make<VXColorToComponents>(std::string(id));
        ASSERT_TRUE(from && to) << id;
        // Port names come from the attribute file, per identifier.
        ASSERT_TRUE(from->input1->attributes());
        EXPECT_EQ(*from->input1->attributes()->findString("name"), std::string(id) == "rgb" ? "Red" : "Hue");
    }
    // Both a default identifier and a model name that is not offered must make construction yield
    // an empty Ref, not a patch in some fallback mode.
    for (const GFIdentifier& id : {GFIdentifier(), GFIdentifier(std::string("cmyk"))}) {
        EXPECT_FALSE(GFNode::make<VXColorFromComponents>(id));
        EXPECT_FALSE(GFNode::make<VXColorToComponents>(id));
    }
    // These two need no identifier, so the registry can create them by class name alone.
    for (const char* name : {"VXColorMixer", "VXColorTransform"})
        EXPECT_TRUE(VXPatchRegistry::createPatchWithName(name));
}

TEST(ValueColor, FromAndToComponents) {
    // Every component runs from 0 to 1, hue included: 1.0 / 3 of a turn is 120 degrees, pure
    // green. The grey row has saturation 0, where hue has no effect on the colour, so the way back
    // must settle on hue 0 to match the row.
    struct Case {
        const char* mode;
        std::array<double, 3> components;
        RGBA color;
    } cases[] = {
        {"rgb", {0.2, 0.4, 0.6}, {0.2, 0.4, 0.6, 0.5}},
        {"hsl", {0, 0, 0.5}, {0.5, 0.5, 0.5, 0.5}},
        {"hsl", {1.0 / 3, 1, 0.5}, {0, 1, 0, 0.5}},
        {"hsl", {0, 1, 0.5}, {1, 0, 0, 0.5}},
    };
    for (const Case& c : cases) {
        Ref<VXColorFromComponents> from = GFNode::make<VXColorFromComponents>(std::string(c.mode));
        from->input1->setDoubleValue(c.components[0]);
        from->input2->setDoubleValue(c.components[1]);
        from->input3->setDoubleValue(c.components[2]);
        from->inputAlpha->setDoubleValue(0.5);
        run(from.get());
        expectNear(rgba(from->outputColor), c.color, 1e-9, c.mode);

        // The reverse direction starts from the table's colour and not from the output just
        // computed, so two conversions that are wrong in matching ways cannot cancel out.
        Ref<VXColorToComponents> to = GFNode::make<VXColorToComponents>(std::string(c.mode));
        to->inputColor->setRGBA(c.color[0], c.color[1], c.color[2], c.color[3]);
        run(to.get());
        EXPECT_NEAR(to->output1->doubleValue(), c.components[0], 1e-9) << c.mode;
        EXPECT_NEAR(to->output2->doubleValue(), c.components[1], 1e-9) << c.mode;
        EXPECT_NEAR(to->output3->doubleValue(), c.components[2], 1e-9) << c.mode;
        // Alpha takes no part in the conversion and 0.5 is exact in binary, hence equality without
        // a tolerance.
        EXPECT_EQ(to->outputAlpha->doubleValue(), 0.5);
    }
}

TEST(ValueColor, MixerEndsAreExactAndTheMiddleFollowsTheCurve) {
    Ref<VXColorMixer> mixer = GFNode::make<VXColorMixer>();
    expectNear(rgba(mixer->inputColor1), {0, 0, 0, 1}, 0, "default 1");
    expectNear(rgba(mixer->inputColor2), {1, 1, 1, 1}, 0, "default 2");
    mixer->inputColor1->setRGBA(0.2, 0.4, 0.6, 0);
    mixer->inputColor2->setRGBA(0.6, 0.8, 1, 1);
    // Mix 0.5 on curve 0 gives the plain midpoint: 0.2 to 0.6 becomes 0.4. Curve 1 weights the
    // same mix as 0.25, so red is 0.2 + 0.4 × 0.25 = 0.3, and alpha, going from 0 to 1, shows the
    // weight itself. Curves 9 and 4 are checked only at the ends, where the input colours must
    // come back.
    struct Case {
        uint64_t curve;
        double mix;
        RGBA expected;
    } cases[] = {
        {0, 0.5, {0.4, 0.6, 0.8, 0.5}}, {1, 0.5, {0.3, 0.5, 0.7, 0.25}}, {9, 0, {0.2, 0.4, 0.6, 0}},
        {9, 1, {0.6, 0.8, 1, 1}},       {4, 1, {0.6, 0.8, 1, 1}},
    };
    for (const Case& c : cases) {
        mixer->inputInterpolation->setIndexValue(c.curve);
        mixer->inputMix->setDoubleValue(c.mix);
        run(mixer.get());
        expectNear(rgba(mixer->outputColor), c.expected, 1e-12, "curve " + std::to_string(c.curve));
    }
}

TEST(ValueColor, TransformShiftsAndScalesInHSL) {
    // Hue is a shift in degrees; saturation, luminosity and alpha are factors. In the row
    // "darker", red has luminosity 0.5, halved to 0.25, which at full saturation is (0.5, 0, 0).
    // In "alpha clamped", 0.6 × 2 = 1.2 is cut to 1 while the colour stays exact.
    struct Case {
        const char* what;
        RGBA color;
        double hue, saturation, luminosity, alpha;
        RGBA expected;
        double tolerance;
    } cases[] = {
        // The defaults pass the colour through exactly, without the HSL round trip.
        {"defaults", {0.1234567, 0.7654321, 0.3333333, 0.6}, 0, 1, 1, 1, {0.1234567, 0.7654321, 0.3333333, 0.6}, 0},
        {"full turn", {1, 0, 0, 1}, 360, 1, 1, 1, {1, 0, 0, 1}, 1e-6},
        {"third turn", {1, 0, 0, 1}, 120, 1, 1, 1, {0, 1, 0, 1}, 1e-6},
        {"negative shift", {0, 1, 0, 1}, -120, 1, 1, 1, {1, 0, 0, 1}, 1e-6},
        {"alpha clamped", {0.5, 0.5, 0.5, 0.6}, 0, 1, 1, 2, {0.5, 0.5, 0.5, 1}, 0},
        {"desaturated", {1, 0, 0, 1}, 0, 0, 1, 1, {0.5, 0.5, 0.5, 1}, 1e-6},
        {"darker", {1, 0, 0, 1}, 0, 1, 0.5, 1, {0.5, 0, 0, 1}, 1e-6},
    };
    Ref<VXColorTransform> transform = GFNode::make<VXColorTransform>();
    // One transform serves all rows, so each row sets every input; one left out would keep the
    // previous row's value.
    for (const Case& c : cases) {
        transform->inputColor->setRGBA(c.color[0], c.color[1], c.color[2], c.color[3]);
        transform->inputHue->setDoubleValue(c.hue);
        transform->inputSaturation->setDoubleValue(c.saturation);
        transform->inputLuminosity->setDoubleValue(c.luminosity);
        transform->inputAlpha->setDoubleValue(c.alpha);
        run(transform.get());
        expectNear(rgba(transform->outputColor), c.expected, c.tolerance, c.what);
    }
    // A saturation factor of 2 on a saturation of 0.7 gives 1.
    Ref<VXColorToComponents> hsl = GFNode::make<VXColorToComponents>(std::string("hsl"));
    // Builds the test colour in HSL, so that its saturation of 0.7 and luminosity of 0.4 are
    // known; 0.7 × 2 = 1.4 is what has to be cut to 1.
    Ref<VXColorFromComponents> make = GFNode::make<VXColorFromComponents>(std::string("hsl"));
    make->input1->setDoubleValue(0.1);
    make->input2->setDoubleValue(0.7);
    make->input3->setDoubleValue(0.4);
    run(make.get());
    transform->inputColor->setRGBA(rgba(make->outputColor)[0], rgba(make->outputColor)[1], rgba(make->outputColor)[2],
                                   1);
    // The last table row left luminosity at 0.5, which would turn the expected 0.4 into 0.2, so
    // the inputs are set again.
    transform->inputHue->setDoubleValue(0);
    transform->inputSaturation->setDoubleValue(2);
    transform->inputLuminosity->setDoubleValue(1);
    transform->inputAlpha->setDoubleValue(1);
    run(transform.get());
    RGBA out = rgba(transform->outputColor);
    hsl->inputColor->setRGBA(out[0], out[1], out[2], out[3]);
    run(hsl.get());
    EXPECT_NEAR(hsl->output2->doubleValue(), 1, 1e-6);
    EXPECT_NEAR(hsl->output3->doubleValue(), 0.4, 1e-6);
}

TEST(ValueColor, PortValuesSurviveACompositionFile) {
    Ref<VXPatch> root = makeRoot();
    Ref<VXColorMixer> mixer = makeIn<VXColorMixer>(root.get(), "mixer");
    // The colour model must be given at construction, so this node is made by hand and then added
    // under its key.
    Ref<VXColorFromComponents> hsl = GFNode::make<VXColorFromComponents>(std::string("hsl"));
    ASSERT_TRUE(root->addNode(hsl.get(), std::string("hsl")));
    mixer->inputInterpolation->setIndexValue(7);
    mixer->inputColor2->setRGBA(0.25, 0.5, 0.75, 1);
    hsl->input2->setDoubleValue(0.3);
    // The states are captured before saving, as the reference for the loaded copies.
    const std::optional<KsDictionary> mixerState = mixer->state(), hslState = hsl->state();
    Ref<VXPatch> loaded = throughFile(root.get());
    VXColorMixer* m = nodeIn<VXColorMixer>(loaded.get(), "mixer");
    VXColorFromComponents* h = nodeIn<VXColorFromComponents>(loaded.get(), "hsl");
    ASSERT_TRUE(m && h);
    EXPECT_EQ(m->state(), mixerState);
    EXPECT_EQ(h->state(), hslState);
    // The mode follows from the identifier the node is made with, so this holds only if the file
    // brought the identifier back too.
    EXPECT_EQ(h->mode(), kVXColorComponentsHSL);
    EXPECT_EQ(m->inputInterpolation->indexValue(), 7u);
}
