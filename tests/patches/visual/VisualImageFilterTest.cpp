/*
 * Checks how an image filter patch turns a filter's attributes into ports and sends the port
 * values back to the filter. Two filters registered by the tests, FmTestKinds and FmTestOdd,
 * return their input image unchanged, so what a filter received can be inspected through
 * filter()->value(). Most rendering tests use FilterScene, where values set on the ports reach the
 * filter during render() and the result is read from the filter, the output port or the frame. The
 * remaining tests cover node attributes, registration, saved states of older versions, a sample
 * composition, and when the filter catalogue is set up.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "VisualTestSupport.h"
#include "graph/GFLog.h"
#include "image/VXImage.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXPixelFormat.h"
#include "image/VXProvider_Filtrum.h"
#include "patches/visual/VXBillboard.h"
#include "patches/visual/VXClear.h"
#include "patches/visual/VXImageFilter.h"
#include "platform/Fm/FmCataloguePrivate.h"
#include "platform/Fm/FmFilter.h"
#include "runtime/VXComposition.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXPatchRegistry.h"
#include "tests/patches/PatchTestSupport.h"
#include "tests/support/LogCapture.h"

namespace {

using vxtest::near;
using vxtest::VisualScene;

// Filters of the test's own: every input class the patch knows, a transform input, and one
// input of a class it does not know. Their output is the input image (or nothing).
void registerFixtureFilters() {
    // The initialiser of a static local runs once per process, so each test can call this function
    // without registering the filters twice.
    static bool done = [] {
        // Shorthand for inputs without limits. The four empty arguments after the default are the
        // minimum, the maximum and the two ends of the slider.
        auto in = [](const std::string& cls, const char* type, KsValue def, const std::string& name) {
            return detail::FmInputAttributes(cls, type, def, {}, {}, {}, {}, name, {});
        };
        FmFilterDescription kinds;
        kinds.name = "FmTestKinds";
        kinds.keys = {"inputImage", "inputTint",    "inputPoint3", "inputQuad",  "inputLong",
                      "inputTurn",  "inputReach",   "inputFlag",   "inputPlace", "inputMove",
                      "inputList",  "inputOptions", "inputStretch"};
        KsDictionary::Map m;
        m[kFmAttributeFilterName] = kinds.name;
        m[kFmAttributeFilterDisplayName] = "Test Kinds";
        m[kFmAttributeFilterCategories] = KsArray{kFmCategoryTransition, kFmCategoryGenerator};
        m["inputImage"] = in("FmImage", nullptr, {}, "Image");
        // Three components of an opaque colour make three ports, X to Z.
        m["inputTint"] = in("FmVector", kFmAttributeTypeOpaqueColor, KsValue(FmVector::make({0.1, 0.2, 0.3})), "Tint");
        m["inputPoint3"] = in("FmVector", kFmAttributeTypePosition3, KsValue(FmVector::make({1, 2, 3})), "Point");
        m["inputQuad"] = in("FmVector", nullptr, KsValue(FmVector::make({1, 2, 3, 4})), "Quad");
        // Five components are more than the X, Y, Z and W ports can hold, so this one gets a
        // single structure port.
        m["inputLong"] = in("FmVector", nullptr, KsValue(FmVector::make({1, 2, 3, 4, 5})), "Long");
        // The filter's own unit is the radian: default π/2, range 0 to 2π, slider up to π. The
        // port is expected to show 90, 360 and 180.
        m["inputTurn"] = detail::FmInputAttributes("KsNumber", kFmAttributeTypeAngle, M_PI / 2, 0.0, 2 * M_PI, 0.0,
                                                   M_PI, "Turn", {});
        // Range 1 to 100, slider 2 to 50. The normalized coordinates test relies on these limits
        // for its clamped cases.
        m["inputReach"] =
            detail::FmInputAttributes("KsNumber", kFmAttributeTypeDistance, 20.0, 1.0, 100.0, 2.0, 50.0, "Reach", {});
        m["inputFlag"] = in("KsNumber", kFmAttributeTypeBoolean, KsValue(true), "Flag");
        m["inputPlace"] = in("FmVector", kFmAttributeTypePosition, KsValue(FmVector::make(7, 8)), "Place");
        m["inputMove"] = in("KsAffineTransform", nullptr, {}, "Move");
        m["inputList"] = in("KsArray", nullptr, {}, "List");
        m["inputOptions"] = in("KsDictionary", nullptr, {}, "Options");
        // The empty display name makes the patch derive a name from the key, here "Stretch".
        m["inputStretch"] = in("KsNumber", kFmAttributeTypeScalar, KsValue(0.5), "");
        kinds.attributes = KsDictionary(std::move(m));
        // Hands back the input image itself, or nothing without one, so no image processing gets
        // in the way of checking the inputs.
        kinds.output = [](const FmFilter& f) -> Ref<FmImage> {
            FmImage* image = f.imageValue("inputImage");
            return image ? Ref<FmImage>(image) : nullptr;
        };
        FmFilter::registerFilter(kinds);

        FmFilterDescription odd;
        odd.name = "FmTestOdd";
        odd.keys = {"inputImage", "inputName"};
        KsDictionary::Map o;
        o[kFmAttributeFilterName] = odd.name;
        o[kFmAttributeFilterDisplayName] = "Test Odd";
        o[kFmAttributeFilterCategories] = KsArray{kFmCategoryPrivate};
        o["inputImage"] = in("FmImage", nullptr, {}, "Image");
        // KsString is the class the patch has no port for; this input makes the whole filter
        // incompatible.
        o["inputName"] = in("KsString", nullptr, KsValue(std::string("x")), "Name");
        odd.attributes = KsDictionary(std::move(o));
        odd.output = kinds.output;
        FmFilter::registerFilter(odd);
        return true;
    }();
    (void)done;
}

// Registers the fixture filters first, since a patch can only be made for a filter that is known
// by name. The result is null for an unknown one.
Ref<VXImageFilter> makeFilter(const std::string& name) {
    registerFixtureFilters();
    return GFNode::make<VXImageFilter>(name);
}

VXPort* port(VXImageFilter* patch, const std::string& key) { return ksCast<VXPort>(patch->portForKey(key)); }

// A w × h image of one opaque colour.
Ref<VXImage> plainImage(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    // The bytes of this format lie in the order blue, green, red, alpha, which is why the loop
    // below writes b first.
    Ref<VXImagePixelBuffer> buffer =
        VXImagePixelBuffer::makeWithFormat(VXPixelFormat::pixelFormatBGRA8(), w, h, nullptr);
    // The pixels may be written only between beginUpdateBuffer and endUpdateBuffer.
    if (!buffer || !buffer->beginUpdateBuffer(false)) return nullptr;
    auto* base = static_cast<uint8_t*>(buffer->baseAddress());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Rows are found through bytesPerRow, which may be larger than w * 4.
            uint8_t* p = base + size_t(y) * buffer->bytesPerRow() + size_t(x) * 4;
            p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
        }
    buffer->endUpdateBuffer(true);
    return VXImage::makeWithImageBuffer(buffer.get(), nullptr);
}

// A null image clears the port. ASSERT_TRUE needs a function returning void, and on failure it
// leaves only this helper, not the calling test.
void setImage(VXPort* p, VXImage* image) {
    ASSERT_TRUE(p);
    ksCast<VXImagePort>(p)->setImageValue(image ? KsValue(Ref<KsObject>(image)) : KsValue());
}

// NaN equals nothing, not even itself, so a missing or non-numeric value fails the comparison that
// uses it instead of passing as 0.
double number(const KsValue* v) { return v && v->isNumeric() ? v->doubleValue() : NAN; }

// A filter patch drawn by a billboard in real size over a black frame.
struct FilterScene {
    // Builds the chain of filter and billboard and connects them. Over the black clear, a pixel
    // the image doesn't cover reads {0, 0, 0, 255}.
    explicit FilterScene(const std::string& name, int w = 64, int h = 64) : scene(w, h) {
        scene.add<VXClear>()->inputColor->setRGBA(0, 0, 0, 1);
        Ref<VXImageFilter> made = makeFilter(name);
        EXPECT_TRUE(made);
        // A plain pointer is enough: once added, the patch is kept alive by the scene's root after
        // `made` is gone.
        filter = made.get();
        EXPECT_TRUE(scene.root->addSubpatch(filter));
        billboard = scene.add<VXBillboard>();
        // In real size one image pixel covers one frame pixel, so the tests can work out which
        // pixels an image reaches.
        billboard->setSizeMode(VXBillboard::kReal);
        EXPECT_TRUE(scene.root->createConnectionFromPort(filter->outputImage, billboard->inputImage));
    }
    VisualScene scene;
    VXImageFilter* filter = nullptr;
    VXBillboard* billboard = nullptr;
};

TEST(VisualImageFilter, PortsFollowTheFilterAttributes) {
    Ref<VXImageFilter> patch = makeFilter("FmTestKinds");
    ASSERT_TRUE(patch);
    struct Case {
        const char* key;
        const char* portClass;
        int32_t mode;  // -1: not a scaled number port
        // NaN marks a port whose value isn't compared.
        double value;
        int kind, units;
    };
    // Expected ports for the inputs of FmTestKinds. The scaling mode depends on type and
    // component: a 3D position uses 2, 3, 4 for X, Y, Z, while a plain vector of four repeats 2, 3
    // for its second pair. The angle's default of π/2 appears as 90, a true flag compares as 1,
    // and the transform starts as the identity with scales of 1 and the rest 0.
    const Case cases[] = {
        {"inputTint_X", "VXScaledNumberPort", 0, 0.1, 0, 0},
        {"inputTint_Y", "VXScaledNumberPort", 0, 0.2, 0, 0},
        {"inputTint_Z", "VXScaledNumberPort", 0, 0.3, 0, 0},
        {"inputPoint3_X", "VXScaledNumberPort", 2, 1, 0, 0},
        {"inputPoint3_Y", "VXScaledNumberPort", 3, 2, 0, 0},
        {"inputPoint3_Z", "VXScaledNumberPort", 4, 3, 0, 0},
        {"inputQuad_X", "VXScaledNumberPort", 2, 1, 0, 0},
        {"inputQuad_Y", "VXScaledNumberPort", 3, 2, 0, 0},
        {"inputQuad_Z", "VXScaledNumberPort", 2, 3, 0, 0},
        {"inputQuad_W", "VXScaledNumberPort", 3, 4, 0, 0},
        {"inputPlace_X", "VXScaledNumberPort", 2, 7, 5, 2},
        {"inputPlace_Y", "VXScaledNumberPort", 3, 8, 5, 2},
        {"inputTurn", "VXScaledNumberPort", 1, 90, 4, 3},
        {"inputReach", "VXScaledNumberPort", 4, 20, 3, 2},
        {"inputStretch", "VXScaledNumberPort", 0, 0.5, 2, 0},
        {"inputFlag", "VXBooleanPort", -1, 1, 0, 0},
        {"inputLong", "VXStructureFmVectorPort", -1, NAN, 0, 0},
        {"inputList", "VXStructureArrayPort", -1, NAN, 0, 0},
        {"inputOptions", "VXStructureDictionaryPort", -1, NAN, 0, 0},
        {"inputImage", "VXImagePort", -1, NAN, 0, 0},
        {"inputMove_OriginX", "VXNumberPort", -1, 0, 0, 0},
        {"inputMove_ScaleX", "VXNumberPort", -1, 1, 0, 0},
        {"inputMove_ScaleY", "VXNumberPort", -1, 1, 0, 0},
        {"inputMove_TranslateY", "VXNumberPort", -1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        VXPort* p = port(patch.get(), c.key);
        ASSERT_TRUE(p) << c.key;
        EXPECT_EQ(p->className(), c.portClass) << c.key;
        // Only scaled number ports have a mode. The class name check above already reports a port
        // of the wrong class.
        if (auto* s = ksCast<VXScaledNumberPort>(p)) {
            EXPECT_EQ(s->scalingMode, c.mode) << c.key;
        }
        if (!std::isnan(c.value)) {
            EXPECT_DOUBLE_EQ(p->value().doubleValue(), c.value) << c.key;
        }
        EXPECT_EQ(p->kind(), c.kind) << c.key;
        EXPECT_EQ(p->units(), c.units) << c.key;
    }
    EXPECT_EQ(patch->portsForInputKey("inputTint").size(), 3u) << "an opaque colour has no W";
    EXPECT_EQ(patch->portsForInputKey("inputMove").size(), 7u);
    EXPECT_FALSE(patch->portForKey("inputTint_W"));
    EXPECT_TRUE(port(patch.get(), "inputImage")->_flags() & kVXPortFlagRenderingUse);
    // An angle of 0 to 2π shows 0 to 360, its slider in degrees; the distance keeps filter units.
    auto* turn = ksCast<VXScaledNumberPort>(port(patch.get(), "inputTurn"));
    EXPECT_DOUBLE_EQ(turn->minDoubleValue(), 0);
    EXPECT_DOUBLE_EQ(turn->maxDoubleValue(), 360);
    EXPECT_DOUBLE_EQ(turn->attributes()->findDouble(kFmAttributeSliderMax).value_or(0), 180);
    // Only the accessors convert: maxDoubleValue() answers 2π · 180/π = 360 while this field still
    // holds 2π.
    EXPECT_DOUBLE_EQ(turn->maximum, 2 * M_PI) << "the field keeps filter units";
    // Names: the filter's display name, or the key without "input".
    EXPECT_EQ(*port(patch.get(), "inputStretch")->attributes()->findString("name"), "Stretch");
    EXPECT_EQ(*port(patch.get(), "inputReach")->attributes()->findString("name"), "Reach");
    // Each component's name is the input's name with a suffix that suits its type: the letter for
    // a position, the colour's name for a tint, the role for a transform.
    EXPECT_EQ(*port(patch.get(), "inputPlace_Y")->attributes()->findString("name"), "Place (Y)");
    EXPECT_EQ(*port(patch.get(), "inputTint_Z")->attributes()->findString("name"), "Tint (Blue)");
    EXPECT_EQ(*port(patch.get(), "inputMove_Rotate")->attributes()->findString("name"), "Move (Rotation)");
    EXPECT_FALSE(GFNode::make<VXImageFilter>(std::string("FmNoSuchFilter")));
}

// Being incompatible doesn't prevent a patch from being made by name. It shows in the log, in the
// kind of port and in how the registry lists the filter.
TEST(VisualImageFilter, UnsupportedClassesMakePrivatePatchesWithAVirtualPort) {
    registerFixtureFilters();
    GFLogResetForTesting();
    // The message is a debug line, so the level is raised and the capture takes debug output. The
    // log settings are reset again after the checks, to leave none behind for other tests.
    GFLogSetDefaultForTesting("GFDebuggingLevel", KsValue(1));
    LogCapture log(LogCapture::Debug);
    EXPECT_FALSE(VXImageFilter::isFmFilterCompatible("FmTestOdd"));
    EXPECT_TRUE(
        log.contains("Filtrum filter \"FmTestOdd\" input \"inputName\" is of an unsupported class "
                     "\"KsString\""));
    EXPECT_TRUE(VXImageFilter::isFmFilterCompatible("FmTestKinds"));
    GFLogResetForTesting();
    // The unsupported input still gets a port under its key, of the virtual class.
    Ref<VXImageFilter> patch = makeFilter("FmTestOdd");
    EXPECT_EQ(port(patch.get(), "inputName")->className(), "VXVirtualPort");

    // The registry: one patch per filter, the crop and the affine transform left out, private
    // filters and filters with inputs of other classes hidden.
    VXNodeManager* registry = VXPatchRegistry::patchManager();
    struct Case {
        const char* name;
        int registered;  // 0 not registered, 1 public, 2 private
    };
    const Case cases[] = {{"VXImageFilter:FmGaussianBlur", 1},
                          {"VXImageFilter:FmLineScreen", 1},
                          {"VXImageFilter:FmDissolveTransition", 1},
                          {"VXImageFilter:FmPremultiply", 2},
                          {"VXImageFilter:FmCrop", 0},
                          {"VXImageFilter:FmAffineTransform", 0},
                          {"VXImageFilter:FmFillPath", 2}};
    for (const Case& c : cases) {
        std::optional<KsDictionary> attributes = registry->nodeAttributesWithName(c.name);
        // A filter that isn't registered has no attributes, and only for registered ones is it
        // asked whether they are private.
        EXPECT_EQ(attributes.has_value(), c.registered != 0) << c.name;
        if (c.registered) {
            EXPECT_EQ(registry->isNodePrivateWithName(c.name), c.registered == 2) << c.name;
        }
    }
}

// The attributes are asked from the class with a filter name as the identifier, without making a
// patch.
TEST(VisualImageFilter, NodeAttributesComeFromTheFilterAndTheClassFile) {
    registerFixtureFilters();
    KsClass* cls = VXImageFilter::staticClass();
    std::optional<KsDictionary> kinds = VXImageFilter::attributesWithIdentifier(cls, std::string("FmTestKinds"));
    ASSERT_TRUE(kinds);
    EXPECT_EQ(*kinds->findString("name"), "Test Kinds");
    // A filter category becomes a patch category under "Image/", in the filter's order.
    EXPECT_EQ(*kinds->findArray("categories"), (KsArray{"Image/Transition", "Image/Generator"}));
    // Without an identifier this gives the class's own attributes. They hold the shared notes on
    // cropping and coordinates, as well as a dictionary for a filter such as FmGaussianBlur with
    // its description.
    const KsDictionary file = *GFNode::xmlAttributesWithIdentifier(cls, std::nullopt);
    const std::string crop = *file.findString("_filterCrop"), coordinates = *file.findString("_filterCoordinates");
    // A description is the filter's own text followed by the shared notes. This filter has no
    // text, so the notes are all there is.
    EXPECT_EQ(*kinds->findString("description"), crop + coordinates) << "no description of its own";
    std::optional<KsDictionary> odd = VXImageFilter::attributesWithIdentifier(cls, std::string("FmTestOdd"));
    EXPECT_EQ(*odd->findArray("categories"), (KsArray{"- Private"}));
    std::optional<KsDictionary> blur = VXImageFilter::attributesWithIdentifier(cls, std::string("FmGaussianBlur"));
    EXPECT_EQ(*blur->findArray("categories"), (KsArray{"Image/Filter"}));
    // rfind with position 0 matches only at the start, so the filter's own text has to come first.
    EXPECT_EQ(blur->findString("description")->rfind(*file.findDict("FmGaussianBlur")->findString("description"), 0),
              0u);
    std::optional<KsDictionary> cropFilter = VXImageFilter::attributesWithIdentifier(cls, std::string("FmCrop"));
    // The crop filter's description leaves out the note about cropping. Its attributes can be
    // asked although the registry has no patch for it.
    EXPECT_EQ(cropFilter->findString("description")->find(crop), std::string::npos);
    EXPECT_FALSE(VXImageFilter::attributesWithIdentifier(cls, std::string("FmNoSuchFilter")));
}

TEST(VisualImageFilter, TheTransformSevenPortsBuildOneTransform) {
    VX_ASSERT_GL_AVAILABLE();
    FilterScene s("FmTestKinds");
    Ref<VXImage> image = plainImage(8, 8, 255, 0, 0);
    setImage(port(s.filter, "inputImage"), image.get());
    // Only four of the seven ports are set. The others keep their defaults: origin y 0, x scale 1
    // and y translation 0. The rotation is given in degrees.
    port(s.filter, "inputMove_OriginX")->setValue(KsValue(10.0));
    port(s.filter, "inputMove_Rotate")->setValue(KsValue(90.0));
    port(s.filter, "inputMove_ScaleY")->setValue(KsValue(2.0));
    port(s.filter, "inputMove_TranslateX")->setValue(KsValue(5.0));
    // The port values are sent to the filter while it renders, so its inputs are read after this
    // call.
    ASSERT_TRUE(s.scene.render());
    const KsValue* sent = s.filter->filter()->value("inputMove");
    ASSERT_TRUE(sent);
    std::optional<VXAffineTransform> t = VXAffineTransformFromValue(*sent);
    ASSERT_TRUE(t);
    // p ↦ R(90°)·S(1, 2)·(p − (10, 0)) + (10, 0) + (5, 0).
    struct Case {
        double x, y, wantX, wantY;
    };
    // For (12, 3): minus the origin it is (2, 3), scaled (2, 6), turned by 90° (-6, 2), and moved
    // back by (10, 0) and on by (5, 0) it is (9, 2). The point (10, 0) is the origin itself, so it
    // shows the translation alone.
    for (const Case& c : {Case{10, 0, 15, 0}, Case{11, 0, 15, 1}, Case{10, 1, 13, 0}, Case{12, 3, 9, 2}}) {
        // The point is multiplied as a row: m21 carries y into x, and m12 below carries x into y.
        // Swapping the two would turn the rotation around.
        EXPECT_NEAR(t->m11 * c.x + t->m21 * c.y + t->tX, c.wantX, 1e-5) << c.x << ", " << c.y;
        EXPECT_NEAR(t->m12 * c.x + t->m22 * c.y + t->tY, c.wantY, 1e-5) << c.x << ", " << c.y;
    }
    // The other kinds reach the filter in its own forms.
    EXPECT_NEAR(number(s.filter->filter()->value("inputTurn")), M_PI / 2, 1e-12) << "radians";
    // The tint's three ports were never set, and their defaults come together again as one vector
    // of three, without a fourth component.
    const FmVector* tint = s.filter->filter()->vectorValue("inputTint");
    ASSERT_TRUE(tint);
    EXPECT_EQ(tint->values(), (std::vector<double>{0.1, 0.2, 0.3}));
    EXPECT_TRUE(s.filter->filter()->value("inputFlag")->boolValue());
}

TEST(VisualImageFilter, NormalizedCoordinatesScaleByTheInputImage) {
    VX_ASSERT_GL_AVAILABLE();
    FilterScene s("FmTestKinds");
    auto* reach = ksCast<VXScaledNumberPort>(port(s.filter, "inputReach"));
    s.filter->setNormalizeCoordinates(true);
    // NaN stands for no limit. In normalized coordinates a reach of 0.2 is meaningful, yet it lies
    // below the filter's minimum of 1, so the port can't keep the filter's range.
    EXPECT_TRUE(std::isnan(reach->minDoubleValue()) && std::isnan(reach->maxDoubleValue()));
    EXPECT_EQ(reach->attributes()->findDouble(kFmAttributeSliderMin), 0.0);
    EXPECT_EQ(reach->attributes()->findDouble(kFmAttributeSliderMax), 2.0);
    EXPECT_EQ(port(s.filter, "inputTurn")->attributes()->findDouble(kFmAttributeSliderMax), 180.0) << "angles stay";
    // The sides 300 and 400 make a diagonal of exactly 500.
    Ref<VXImage> image = plainImage(300, 400, 0, 0, 255);
    setImage(port(s.filter, "inputImage"), image.get());
    struct Case {
        double reach, place;
        double wantReach, wantX, wantY;
    };
    // Half the diagonal is 250; the filter's maximum is 100 and its minimum 1.
    for (const Case& c : {Case{0.2, 0.5, 50, 150, 200}, Case{1, 0.25, 100, 75, 100}, Case{0.001, 1, 1, 300, 400}}) {
        // A distance is multiplied by 250 and then held in the filter's range: 0.2 gives 50, 1
        // gives 250 and is cut to 100, 0.001 gives 0.25 and is raised to 1. A position scales by
        // width and height separately, so 0.5 becomes (150, 200), and it isn't limited.
        reach->setDoubleValue(c.reach);
        port(s.filter, "inputPlace_X")->setValue(KsValue(c.place));
        port(s.filter, "inputPlace_Y")->setValue(KsValue(c.place));
        ASSERT_TRUE(s.scene.render());
        EXPECT_DOUBLE_EQ(number(s.filter->filter()->value("inputReach")), c.wantReach) << c.reach;
        const FmVector* place = s.filter->filter()->vectorValue("inputPlace");
        ASSERT_TRUE(place);
        EXPECT_DOUBLE_EQ(place->X(), c.wantX);
        EXPECT_DOUBLE_EQ(place->Y(), c.wantY);
    }
    // A change of one input sends that input only.
    Ref<const FmVector> sent(s.filter->filter()->vectorValue("inputPlace"));
    // 0.3 · 250 = 75. The place ports are left alone in this step.
    reach->setDoubleValue(0.3);
    ASSERT_TRUE(s.scene.render());
    EXPECT_DOUBLE_EQ(number(s.filter->filter()->value("inputReach")), 75);
    // The comparison is by address: the filter must still hold the same vector object. `sent`
    // keeps a reference, so a new vector can't have taken over that address.
    EXPECT_EQ(s.filter->filter()->vectorValue("inputPlace"), sent.get()) << "not sent again";
    // A new image resends the scaled values even when they did not change.
    Ref<VXImage> small = plainImage(30, 40, 0, 0, 255);
    // The place ports still hold 1 from the last case. Only the image's width changes, from 300 to
    // 30, and the value sent has to follow it.
    setImage(port(s.filter, "inputImage"), small.get());
    ASSERT_TRUE(s.scene.render());
    EXPECT_DOUBLE_EQ(s.filter->filter()->vectorValue("inputPlace")->X(), 30);
    // Without normalized coordinates the values go unscaled, within the port's own range again.
    s.filter->setNormalizeCoordinates(false);
    EXPECT_DOUBLE_EQ(reach->minDoubleValue(), 1);
    EXPECT_DOUBLE_EQ(reach->maxDoubleValue(), 100);
    EXPECT_EQ(reach->attributes()->findDouble(kFmAttributeSliderMax), 50.0);
    reach->setDoubleValue(30);
    ASSERT_TRUE(s.scene.render());
    EXPECT_DOUBLE_EQ(number(s.filter->filter()->value("inputReach")), 30);
    // The port's 1 was sent as 30 before. Now it must arrive as 1, so turning the setting off also
    // sends values again that did not change on the port.
    EXPECT_DOUBLE_EQ(s.filter->filter()->vectorValue("inputPlace")->X(), 1);
}

TEST(VisualImageFilter, AFilterChainRendersThroughTheImagePipeline) {
    VX_ASSERT_GL_AVAILABLE();
    FilterScene s("FmColorMatrix");
    // Centred in the 64 x 64 frame, the image covers columns 24 to 39 and rows 28 to 35. So (32,
    // 32) lies in it and (8, 32) doesn't.
    Ref<VXImage> image = plainImage(16, 8, 255, 64, 0);
    setImage(port(s.filter, "inputImage"), image.get());
    // Bypass passes the very input image, even with the filter's inputs unusable: it is drawn as
    // any image is.
    s.filter->setHasBypass(true);
    // The bypass port exists only while the setting is on, and it goes in front of the filter's
    // own inputs.
    EXPECT_EQ(s.filter->inputPorts()[0], s.filter->portForKey("bypass")) << "the first input";
    ksCast<VXBooleanPort>(s.filter->portForKey("bypass"))->setBooleanValue(true);
    ASSERT_TRUE(s.scene.render());
    // The same object, not an equal image.
    EXPECT_EQ(s.filter->outputImage->imageValue(), image.get());
    // The colour as it reaches the frame without the filter. The later steps compare with this
    // reading and not with 255, 64, 0, so they depend on the filter alone.
    const vxtest::RGBA drawn = s.scene.pixel(32, 32);
    EXPECT_TRUE(near(s.scene.pixel(8, 32), {0, 0, 0, 255})) << "real size: 16 pixels wide";
    // The default matrix leaves the image as it is.
    ksCast<VXBooleanPort>(s.filter->portForKey("bypass"))->setBooleanValue(false);
    ASSERT_TRUE(s.scene.render());
    // Even a matrix that changes nothing yields a new image object; only the bypass passes the
    // input on.
    EXPECT_NE(s.filter->outputImage->imageValue(), image.get());
    EXPECT_TRUE(near(s.scene.pixel(32, 32), drawn));
    // Red into blue, blue into red.
    for (const char* c : {"inputRVector_X", "inputBVector_Z"}) port(s.filter, c)->setValue(KsValue(0.0));
    // Each vector makes one output channel, and its X, Y and Z weigh the input's red, green and
    // blue. With the weights of red and blue on themselves set to 0 above, output red is now input
    // blue and output blue is input red.
    port(s.filter, "inputRVector_Z")->setValue(KsValue(1.0));
    port(s.filter, "inputBVector_X")->setValue(KsValue(1.0));
    ASSERT_TRUE(s.scene.render());
    EXPECT_TRUE(near(s.scene.pixel(32, 32), {drawn[2], drawn[1], drawn[0], 255}));
    // No image: no output, and the run still succeeds.
    setImage(port(s.filter, "inputImage"), nullptr);
    ASSERT_TRUE(s.scene.render());
    EXPECT_FALSE(s.filter->outputImage->imageValue());
    // The frame is black again, so the billboard doesn't go on drawing the image of the previous
    // render.
    EXPECT_TRUE(near(s.scene.pixel(32, 32), {0, 0, 0, 255}));
    s.filter->setHasBypass(false);
    EXPECT_FALSE(s.filter->portForKey("bypass"));
}

TEST(VisualImageFilter, MetadataOfTheInputImageIsForwarded) {
    VX_ASSERT_GL_AVAILABLE();
    FilterScene s("FmGaussianBlur");
    Ref<VXImage> image = plainImage(8, 8, 255, 255, 255);
    // Two entries, one of which must not reach the output: a filter's result doesn't inherit
    // "disableColorMatching", while an ordinary key like "sample" passes.
    image->setMetadata(KsValue(true), "disableColorMatching", true);
    image->setMetadata(KsValue(std::string("kept")), "sample", true);
    // The texture settings are added to the patch's current state, so loading it changes nothing
    // else.
    KsDictionary state = *s.filter->state();
    state.set("target", std::string("GL_TEXTURE_2D"));
    state.set("mipmapLevels", int64_t(3));
    ASSERT_TRUE(s.filter->setState(state));
    setImage(port(s.filter, "inputImage"), image.get());
    ASSERT_TRUE(s.scene.render());
    VXImage* out = s.filter->outputImage->imageValue();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->metadataForKey("sample")->getIfString() ? *out->metadataForKey("sample")->getIfString() : "",
              "kept");
    EXPECT_FALSE(out->metadataForKey("disableColorMatching"));
    // 0x0DE1 is OpenGL's number for GL_TEXTURE_2D.
    EXPECT_EQ(out->metadataForKey("textureTarget")->doubleValue(), 0x0DE1);
    EXPECT_EQ(out->metadataForKey("textureLevels")->doubleValue(), 3);
    // The blur spreads the image past its 8 pixels by three radii.
    EXPECT_EQ(out->bounds().size.width, 8 + 2 * 30);
}

TEST(VisualImageFilter, KeysSettingsAndOldFilterVersionsSurviveAFile) {
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    Ref<VXImageFilter> first = makeFilter("FmLineScreen"), second = makeFilter("FmLineScreen");
    ASSERT_TRUE(root->addSubpatch(first.get()) && root->addSubpatch(second.get()));
    // The key is the filter's name without "Fm" and a number that tells patches of the same filter
    // apart.
    EXPECT_EQ(root->keyForSubpatch(first.get()), "LineScreen_1");
    EXPECT_EQ(root->keyForSubpatch(second.get()), "LineScreen_2");
    EXPECT_EQ(first->filter()->compatibilityVersion(), 1);
    first->setHasBypass(true);
    first->setNormalizeCoordinates(true);
    // Outside normalized coordinates 0.3 would be below this input's minimum of 1. It survives
    // loading only if the restored value isn't held to that range.
    port(first.get(), "inputWidth")->setValue(KsValue(0.3));
    port(first.get(), "inputCenter_Y")->setValue(KsValue(0.25));
    ksCast<VXBooleanPort>(first->portForKey("bypass"))->setBooleanValue(true);

    Ref<VXPatch> loaded = vxtest::throughFile(root.get());
    ASSERT_TRUE(loaded);
    auto* copy = ksCast<VXImageFilter>(loaded->subpatchForKey("LineScreen_1"));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->identifier(), "FmLineScreen");
    EXPECT_TRUE(copy->normalizeCoordinates());
    ASSERT_TRUE(copy->hasBypass());
    EXPECT_TRUE(ksCast<VXBooleanPort>(copy->portForKey("bypass"))->booleanValue());
    EXPECT_DOUBLE_EQ(port(copy, "inputWidth")->value().doubleValue(), 0.3) << "the filter's minimum 1 is lifted";
    EXPECT_DOUBLE_EQ(port(copy, "inputCenter_Y")->value().doubleValue(), 0.25);
    EXPECT_EQ(copy->filter()->compatibilityVersion(), 1);
    EXPECT_EQ(copy->filterVersion(), 1u);
    // Nothing in this test sets a filtering mode; the state names one all the same.
    EXPECT_EQ(*copy->state()->findString("filteringMode"), "Bilinear");
    // A second trip through a file must produce the same text as the first.
    EXPECT_EQ(vxtest::asXML(VXPatchToComposition(vxtest::throughFile(loaded.get()).get())),
              vxtest::asXML(VXPatchToComposition(loaded.get())));

    // Saved before filter versions existed: the filter at compatibility version 0.
    for (const char* name : {"FmLineScreen", "FmLinearGradient", "FmGaussianBlur"}) {
        Ref<VXImageFilter> old = makeFilter(name);
        KsDictionary state = *old->state();
        // A state without this key counts as version 0, which is how the patch recognises files
        // from before versions were saved.
        state.remove("filterVersion");
        EXPECT_TRUE(old->setState(state));
        EXPECT_EQ(old->filterVersion(), 0u);
        // The version read from the state and the version of the filter can differ: the blur stays
        // at 1 although the patch reports 0.
        EXPECT_EQ(old->filter()->compatibilityVersion(), std::string(name) == "FmGaussianBlur" ? 1 : 0) << name;
    }
    // The older line screen has no sharpness: its port goes, the others stay, and a file keeps that.
    Ref<VXPatch> holder = GFNode::make<VXPatch>();
    Ref<VXImageFilter> screen = makeFilter("FmLineScreen");
    ASSERT_TRUE(holder->addSubpatch(screen.get()));
    ASSERT_TRUE(screen->portForKey("inputSharpness"));
    // Set before the state is taken, so the 9 is part of it and must be restored although the set
    // of ports changes.
    port(screen.get(), "inputWidth")->setValue(KsValue(9.0));
    KsDictionary state = *screen->state();
    state.remove("filterVersion");
    EXPECT_TRUE(screen->setState(state));
    EXPECT_FALSE(screen->portForKey("inputSharpness"));
    EXPECT_DOUBLE_EQ(port(screen.get(), "inputWidth")->value().doubleValue(), 9);
    // Saving must not raise the patch to the current version, or the sharpness port would come
    // back on loading.
    Ref<VXPatch> reloaded = vxtest::throughFile(holder.get());
    ASSERT_TRUE(reloaded);
    auto* again = ksCast<VXImageFilter>(reloaded->subpatchForKey(*holder->keyForSubpatch(screen.get())));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->filter()->compatibilityVersion(), 0);
    EXPECT_FALSE(again->portForKey("inputSharpness"));
    EXPECT_DOUBLE_EQ(port(again, "inputWidth")->value().doubleValue(), 9);
}

}  // namespace

namespace {

// The sample composition (written by python3's plistlib): a blur and a tint drawn by a billboard
// through the filter renderer.
TEST(VisualImageFilter, TheSampleFilterChainRendersFromItsFile) {
    VX_ASSERT_GL_AVAILABLE();
    std::optional<KsDictionary> composition =
        VXCompositionFromFile(std::string(VX_TEST_SOURCE_DIR) + "/examples/image-filters.vxc");
    ASSERT_TRUE(composition);
    // The flag is checked along with the result, since a root alone doesn't say that everything in
    // it loaded.
    bool ok = false;
    Ref<VXPatch> root = VXPatchFromComposition(&*composition, &ok);
    ASSERT_TRUE(root && ok);
    auto* blur = ksCast<VXImageFilter>(root->subpatchForKey("GaussianBlur_1"));
    ASSERT_TRUE(blur);
    // A missing port yields 0, which fails the comparison instead of crashing the test.
    EXPECT_DOUBLE_EQ(
        blur->portForKey("inputRadius") ? ksCast<VXPort>(blur->portForKey("inputRadius"))->value().doubleValue() : 0,
        2.5);
    EXPECT_TRUE(ksCast<VXBillboard>(root->subpatchForKey("billboard"))->directFmRendering());
    VisualScene scene(80, 60);
    // The loaded root replaces the scene's own, so render() draws the patches from the file.
    scene.root = root;
    ASSERT_TRUE(scene.render());
    // The disc's centre is warm, the corners keep the clear colour.
    const vxtest::RGBA centre = scene.pixel(40, 30);
    // Warm means red above blue by more than 40 steps. The comparison is relative, so it leaves
    // room for rounding in the blur and the tint.
    EXPECT_GT(centre[0], centre[2] + 40);
    // Two opposite corners agree within 2 steps and are dark, so neither the blur nor the tint has
    // reached the background there.
    EXPECT_TRUE(near(scene.pixel(1, 1), scene.pixel(78, 58), 2));
    EXPECT_LT(scene.pixel(1, 1)[0], 40);
}

// The catalogue of CPU operations is set up only for a patch of one of its filters or a listing
// of the patches: a composition without one loads, and one of our own filters is made, without
// it. Each case runs in a fresh process, where nothing has set the catalogue up yet.
TEST(VisualImageFilterCatalogue, SetsUpOnlyForItsFiltersOrAListing) {
    // In this style googletest starts the test program afresh for each EXPECT_EXIT. The default
    // style forks the running process, and the child would inherit a catalogue that an earlier
    // test had set up.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string empty = std::string(VX_TEST_SOURCE_DIR) + "/examples/empty.vxc";
    // The child reports through its exit code: 0 if all conditions hold, 1 otherwise. Here the
    // number of set-ups must still be 0 after loading a composition and making a blur of our own.
    EXPECT_EXIT(
        {
            Ref<VXComposition> composition = VXComposition::compositionWithFile(empty);
            bool loaded = composition && composition->attributes().has_value();
            bool ours = VXPatchRegistry::createPatchWithName("VXImageFilter:FmGaussianBlur") != nullptr;
            std::exit(loaded && ours && detail::FmCatalogueSetUps() == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // FmBoxBlur belongs to the catalogue, so making its patch sets the catalogue up, once. The
    // radius port shows that the filter's attributes were there in time.
    EXPECT_EXIT(
        {
            Ref<VXPatch> blur = VXPatchRegistry::createPatchWithName("VXImageFilter:FmBoxBlur");
            std::exit(blur && blur->portForKey("inputRadius") && detail::FmCatalogueSetUps() == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // Listing the names needs the whole catalogue. Both kinds of filter appear exactly once, and
    // the listing sets the catalogue up a single time.
    EXPECT_EXIT(
        {
            std::vector<std::string> names = VXPatchRegistry::patchNames();
            bool listed = std::count(names.begin(), names.end(), "VXImageFilter:FmBoxBlur") == 1 &&
                          std::count(names.begin(), names.end(), "VXImageFilter:FmGaussianBlur") == 1;
            std::exit(listed && detail::FmCatalogueSetUps() == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
