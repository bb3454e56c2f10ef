// The face detector patch: faces as structures in units, the detector made again when its inputs
// change, the state in files, and real faces found by the system's cascades in the astronaut
// photograph that python3-skimage ships.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "VisualTestSupport.h"
#include "image/VXImage.h"
#include "image/VXProvider_Filtrum.h"
#include "patches/visual/VXDetector.h"
#include "platform/Dy/DyColorSpace.h"
#include "platform/Dy/DyContext.h"
#include "platform/Dy/DyImageDestination.h"
#include "platform/Dy/DyImageSource.h"
#include "platform/Fm/FmDetector.h"
#include "platform/Fm/FmImage.h"
#include "runtime/VXStructure.h"
#include "tests/patches/PatchTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

namespace {

// Reports the bounding box of the bright pixels (y down in its rows) as a face.
class BrightBoxClassifier : public FmFaceClassifier {
public:
    std::vector<Face> findFaces(const uint8_t* grey, size_t rowBytes, int width, int height, const Settings&) override {
        ++calls;
        int left = width, right = -1, top = height, bottom = -1;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (grey[size_t(y) * rowBytes + size_t(x)] > 128) {
                    left = std::min(left, x), right = std::max(right, x);
                    top = std::min(top, y), bottom = std::max(bottom, y);
                }
        if (right < 0) return {};
        Face f;
        f.bounds = {left, top, right - left + 1, bottom - top + 1};
        return {f};
    }
    int calls = 0;
};

// An opaque black w × h filter image with a white box (y up), as an image value.
Ref<VXImage> boxImage(int w, int h, int bx, int by, int bw, int bh) {
    auto bytes = std::make_shared<KsBytes>(size_t(w) * size_t(h) * 4, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = bytes->data() + (size_t(h - 1 - y) * size_t(w) + size_t(x)) * 4;
            p[0] = p[1] = p[2] = (x >= bx && x < bx + bw && y >= by && y < by + bh) ? 255 : 0;
            p[3] = 255;
        }
    Ref<FmImage> fm =
        FmImage::makeWithBitmapData(bytes, size_t(w) * 4, DySize{double(w), double(h)}, kFmFormatRGBA8, nullptr);
    return VXImageCreateWithFmImage(fm.get(), nullptr);
}

// The members of a structure, keys and values, in order.
std::vector<std::pair<std::string, KsValue>> membersOf(const VXStructure* s) {
    std::vector<std::pair<std::string, KsValue>> members;
    for (size_t i = 0; s && i < s->count(); ++i) {
        const KsValue keyValue = s->keyAtIndex(i);
        const std::string* key = keyValue.getIfString();
        members.emplace_back(key ? *key : "", s->memberAtIndex(i));
    }
    return members;
}

VXStructure* faceAt(const VXDetector* p, size_t i) {
    VXStructure* faces = p->outputFeatures->structureValue();
    return faces && i < faces->count() ? ksCast<VXStructure>(faces->memberAtIndex(i).getIfObject()) : nullptr;
}

double number(const VXStructure* face, const char* key) { return face->memberForKey(key).doubleValue(); }

// The astronaut photograph of python3-skimage, found through python3 (that of the PATH, else the
// system's).
std::string astronautPath() {
    std::string path;
    const char* find =
        " -c \"import skimage,os;print(os.path.join(os.path.dirname(skimage.__file__),'data','astronaut.png'))\"";
    if (vxtest::runCommand(std::string("python3") + find + " 2>/dev/null", &path) != 0) {
        path.clear();
        if (vxtest::runCommand(std::string("/usr/bin/python3") + find, &path) != 0) return {};
    }
    path.erase(path.find_last_not_of("\n") + 1);
    return path;
}

class VisualDetector : public ::testing::Test {
protected:
    void SetUp() override {
        VX_ASSERT_GL_AVAILABLE();
        context = scene.context();
        ASSERT_TRUE(scene.render());
        patch = scene.add<VXDetector>();
        ASSERT_TRUE(patch->setup(context));
    }
    void TearDown() override { FmDetectorSetClassifierForTesting(nullptr); }
    BrightBoxClassifier* installBrightBox() {
        auto c = std::make_shared<BrightBoxClassifier>();
        FmDetectorSetClassifierForTesting(c);
        return c.get();
    }
    bool run() { return patch->execute(context, 0, KsDictionary()); }

    vxtest::VisualScene scene{320, 240};
    VXOpenGLContext* context = nullptr;
    VXDetector* patch = nullptr;
};

}  // namespace

TEST_F(VisualDetector, DefaultsAndOptions) {
    EXPECT_FALSE(patch->inputTracking->booleanValue());
    EXPECT_EQ(patch->inputAccuracy->indexValue(), 0u);
    EXPECT_EQ(patch->inputAccuracy->maxIndexValue(), 1u);
    EXPECT_EQ(*patch->inputAccuracy->userInfo().findArray("menu"), (KsArray{"High", "Low"}));
    EXPECT_TRUE(patch->inputBetterEyeLocs->booleanValue());
    EXPECT_FALSE(VXPatchClassRecord::of(patch->ksClass())->isSafe());
    EXPECT_FALSE(patch->allowsSubpatches());
    KsDictionary want;
    want.set("FmDetectorTracking", KsValue(false));
    want.set("FmDetectorAccuracy", KsValue("FmDetectorAccuracyHigh"));
    want.set("FmDetectorBetterEyeLocs", KsValue(true));
    ASSERT_TRUE(patch->options());
    EXPECT_EQ(*patch->options(), want);
    // No image: no features, and no detector yet.
    ASSERT_TRUE(run());
    EXPECT_TRUE(patch->outputFeatures->value().isNull());
    EXPECT_FALSE(patch->detector());
    // Cleanup drops the options and the detector; setup makes the options again.
    patch->cleanup(context);
    EXPECT_FALSE(patch->options());
    ASSERT_TRUE(patch->setup(context));
    EXPECT_EQ(*patch->options(), want);
}

// Image pixels become units: the bounds' width spans −1 to 1 about their centre, with the same
// scale vertically; optional members only when the detector reports them, angles truncated.
TEST_F(VisualDetector, FacesBecomeStructuresInUnits) {
    using Members = std::vector<std::pair<std::string, KsValue>>;
    FmFaceFeature::Parts all;
    all.leftEye = DyPoint{288, 272};
    all.rightEye = DyPoint{352, 272};
    all.mouth = DyPoint{320, 208};
    all.faceAngle = -12.7;
    all.trackingID = 7;
    all.trackingFrameCount = 3;
    struct Case {
        const char* name;
        DyRect face, image;
        FmFaceFeature::Parts parts;
        Members want;
    } cases[] = {
        {"centred",
         DyRectMake(240, 180, 160, 120),
         DyRectMake(0, 0, 640, 480),
         {},
         {{"x", 0.0}, {"y", 0.0}, {"width", 0.5}, {"height", 0.375}}},
        {"at the left edge",
         DyRectMake(0, 0, 64, 64),
         DyRectMake(0, 0, 640, 480),
         {},
         {{"x", -0.9}, {"y", -0.65}, {"width", 0.2}, {"height", 0.2}}},
        {"bounds moved",
         DyRectMake(140, 80, 160, 120),
         DyRectMake(-100, -100, 640, 480),
         {},
         {{"x", 0.0}, {"y", 0.0}, {"width", 0.5}, {"height", 0.375}}},
        {"every member",
         DyRectMake(240, 180, 160, 120),
         DyRectMake(0, 0, 640, 480),
         all,
         {{"x", 0.0},
          {"y", 0.0},
          {"width", 0.5},
          {"height", 0.375},
          {"leftEyeX", -0.1},
          {"leftEyeY", 0.1},
          {"rightEyeX", 0.1},
          {"rightEyeY", 0.1},
          {"mouthPositionX", 0.0},
          {"mouthPositionY", -0.1},
          {"faceAngle", KsValue(int64_t(-12))},
          {"trackingID", KsValue(int64_t(7))},
          {"trackingFrameCount", KsValue(int64_t(3))}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<FmFaceFeature> face = makeRef<FmFaceFeature>(c.face, c.parts);
        Members got = membersOf(VXDetector::structureForFace(face.get(), c.image).get());
        ASSERT_EQ(got.size(), c.want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].first, c.want[i].first);
            if (c.want[i].second.isIntegerNumber()) {
                EXPECT_TRUE(got[i].second.isIntegerNumber()) << got[i].first;
                EXPECT_EQ(got[i].second.integerValue(), c.want[i].second.integerValue()) << got[i].first;
            } else {
                EXPECT_NEAR(got[i].second.doubleValue(), c.want[i].second.doubleValue(), 1e-12) << got[i].first;
            }
        }
    }
    // The left side of a face at the left edge is at −1.
    Ref<FmFaceFeature> edge = makeRef<FmFaceFeature>(DyRectMake(0, 100, 64, 64), FmFaceFeature::Parts{});
    Ref<VXStructure> s = VXDetector::structureForFace(edge.get(), DyRectMake(0, 0, 640, 480));
    EXPECT_DOUBLE_EQ(number(s.get(), "x") - number(s.get(), "width") / 2, -1);
}

// Through the patch: filter images and images of other kinds (here a PNG file's) reach the
// detector upright, and their faces come out in units in the detector's order.
TEST_F(VisualDetector, FindsFacesInImagesOfEveryKind) {
    installBrightBox();
    // A 64 × 48 image with the box 16 pixels wide at (8, 30): x = (2·16 − 64)/64, y = (2·36 − 48)/64.
    Ref<VXImage> filter = boxImage(64, 48, 8, 30, 16, 12);
    // The same picture as a PNG file's image (rows top first), which reaches the detector through
    // the context's image manager.
    Ref<VXImage> file;
    {
        std::vector<uint8_t> px(64 * 48 * 4, 0);
        for (int row = 0; row < 48; ++row)
            for (int x = 0; x < 64; ++x) {
                uint8_t* p = &px[size_t(row * 64 + x) * 4];
                const int y = 47 - row;
                p[0] = p[1] = p[2] = (x >= 8 && x < 24 && y >= 30 && y < 42) ? 255 : 0;
                p[3] = 255;
            }
        Ref<DyContext> canvas = DyBitmapContextCreate(px.data(), 64, 48, 8, 64 * 4,
                                                      DyColorSpaceCreateWithName(kDyColorSpaceGenericRGB).get(),
                                                      kDyImageAlphaPremultipliedLast | kDyBitmapByteOrder32Big);
        Ref<DyImage> drawn = DyBitmapContextCreateImage(canvas.get());
        Ref<DyImageDestination> destination = DyImageDestinationCreateWithData(kDyImageTypePNG, 1);
        ASSERT_TRUE(DyImageDestinationAddImage(destination.get(), drawn.get(), {}));
        ASSERT_TRUE(DyImageDestinationFinalize(destination.get()));
        file = VXImage::makeWithData(*DyImageDestinationGetData(destination.get()), nullptr);
        ASSERT_TRUE(file);
        ASSERT_FALSE(VXImageFmImageRepresentation(file.get())) << "not a filter image";
    }
    for (const Ref<VXImage>& image : {filter, file}) {
        SCOPED_TRACE(image == filter ? "filter image" : "file image");
        patch->inputImage->setImageValue(KsValue(Ref<KsObject>(image)));
        ASSERT_TRUE(run());
        VXStructure* face = faceAt(patch, 0);
        ASSERT_TRUE(face);
        EXPECT_EQ(patch->outputFeatures->structureValue()->count(), 1u);
        EXPECT_DOUBLE_EQ(number(face, "x"), -0.5);
        EXPECT_DOUBLE_EQ(number(face, "y"), 0.375);
        EXPECT_DOUBLE_EQ(number(face, "width"), 0.5);
        EXPECT_DOUBLE_EQ(number(face, "height"), 0.375);
        EXPECT_EQ(face->count(), 4u);
    }
    // A picture without a box has no faces: an empty structure, not none.
    patch->inputImage->setImageValue(KsValue(Ref<KsObject>(boxImage(16, 16, 0, 0, 0, 0))));
    ASSERT_TRUE(run());
    ASSERT_TRUE(patch->outputFeatures->structureValue());
    EXPECT_EQ(patch->outputFeatures->structureValue()->count(), 0u);
}

// The detector is reused while the inputs match its options, and made again (tracking restarting
// from 1) when tracking, accuracy or eye locations change.
TEST_F(VisualDetector, ChangedInputsMakeTheDetectorAgain) {
    installBrightBox();
    patch->inputImage->setImageValue(KsValue(Ref<KsObject>(boxImage(64, 48, 8, 8, 16, 16))));
    patch->inputTracking->setBooleanValue(true);
    ASSERT_TRUE(run());
    FmDetector* first = patch->detector();
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->tracks());
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(run());
    EXPECT_EQ(patch->detector(), first);
    EXPECT_EQ(faceAt(patch, 0)->memberForKey("trackingID").integerValue(), 1);
    EXPECT_EQ(faceAt(patch, 0)->memberForKey("trackingFrameCount").integerValue(), 3);
    struct Change {
        const char* name;
        std::function<void()> apply;
    } changes[] = {
        {"accuracy", [&] { patch->inputAccuracy->setIndexValue(1); }},
        {"eye locations", [&] { patch->inputBetterEyeLocs->setBooleanValue(false); }},
        {"tracking off and on",
         [&] {
             patch->inputTracking->setBooleanValue(false);
             ASSERT_TRUE(run());
             EXPECT_FALSE(faceAt(patch, 0)->memberForKey("trackingID").isNumeric());
             patch->inputTracking->setBooleanValue(true);
         }},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        Ref<FmDetector> before(patch->detector());
        c.apply();
        ASSERT_TRUE(run());
        EXPECT_NE(patch->detector(), before.get());
        EXPECT_EQ(faceAt(patch, 0)->memberForKey("trackingFrameCount").integerValue(), 1);
    }
    EXPECT_EQ(patch->detector()->settings().scaleFactor, 1.25);
    EXPECT_FALSE(patch->detector()->settings().betterEyeLocations);
}

// The state saves the three options; a file brings them back and saves the same again.
TEST_F(VisualDetector, StateSurvivesAFile) {
    struct Case {
        bool tracking;
        uint64_t accuracy;
        bool eyes;
        const char* value;
    } cases[] = {{true, 1, false, "FmDetectorAccuracyLow"}, {false, 0, true, "FmDetectorAccuracyHigh"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Ref<VXPatch> root = GFNode::make<VXPatch>();
        Ref<VXDetector> p = GFNode::make<VXDetector>();
        ASSERT_TRUE(root->addSubpatch(p.get()));
        p->inputTracking->setBooleanValue(c.tracking);
        p->inputAccuracy->setIndexValue(c.accuracy);
        p->inputBetterEyeLocs->setBooleanValue(c.eyes);
        KsDictionary state = *p->state();
        EXPECT_EQ(state.findBool("FmDetectorTracking"), c.tracking);
        EXPECT_EQ(*state.findString("FmDetectorAccuracy"), c.value);
        EXPECT_EQ(state.findBool("FmDetectorBetterEyeLocs"), c.eyes);
        Ref<VXPatch> loaded = vxtest::throughFile(p.get());
        auto* copy = ksCast<VXDetector>(loaded.get());
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->inputTracking->booleanValue(), c.tracking);
        EXPECT_EQ(copy->inputAccuracy->indexValue(), c.accuracy);
        EXPECT_EQ(copy->inputBetterEyeLocs->booleanValue(), c.eyes);
        EXPECT_EQ(*copy->options()->findString("FmDetectorAccuracy"), c.value);
        EXPECT_EQ(vxtest::asXML(VXPatchToComposition(vxtest::throughFile(copy).get())),
                  vxtest::asXML(VXPatchToComposition(copy)));
        // The state alone, on a patch outside a graph, sets the inputs.
        Ref<VXDetector> other = GFNode::make<VXDetector>();
        ASSERT_TRUE(other->setState(state));
        EXPECT_EQ(other->inputTracking->booleanValue(), c.tracking);
        EXPECT_EQ(other->inputAccuracy->indexValue(), c.accuracy);
        EXPECT_EQ(other->inputBetterEyeLocs->booleanValue(), c.eyes);
    }
}

// A stored accuracy that names neither value, or none, restores high accuracy with a log line; a
// missing entry leaves the options' entry alone. A restored accuracy that differs from the one the
// detector was made with drops the detector, so the next frame makes one with the new options.
TEST_F(VisualDetector, StoredAccuracies) {
    installBrightBox();
    // A patch outside the rendered graph, whose state may be set.
    Ref<VXDetector> own = GFNode::make<VXDetector>();
    ASSERT_TRUE(own->setup(context));
    VXDetector* patch = own.get();
    auto run = [&] { return patch->execute(context, 0, KsDictionary()); };
    patch->inputAccuracy->setIndexValue(1);
    patch->inputImage->setImageValue(KsValue(Ref<KsObject>(boxImage(32, 32, 4, 4, 8, 8))));
    ASSERT_TRUE(run());
    ASSERT_TRUE(patch->detector());
    ASSERT_EQ(patch->detector()->settings().scaleFactor, 1.25);
    {
        LogCapture log;
        ASSERT_TRUE(patch->setState(KsDictionary()));
        EXPECT_TRUE(log.contains("Unknown detector accuracy specified. Ignoring."));
    }
    EXPECT_EQ(patch->inputAccuracy->indexValue(), 0u);
    EXPECT_EQ(*patch->options()->findString("FmDetectorAccuracy"), "FmDetectorAccuracyLow");
    ASSERT_TRUE(run());
    EXPECT_EQ(patch->detector()->settings().scaleFactor, 1.1) << "the inputs no longer match the options";

    KsDictionary state;
    state.set("FmDetectorAccuracy", KsValue("FmDetectorAccuracyMedium"));
    {
        LogCapture log;
        ASSERT_TRUE(patch->setState(state));
        EXPECT_TRUE(log.contains("Unknown detector accuracy specified. Ignoring."));
    }
    EXPECT_EQ(patch->inputAccuracy->indexValue(), 0u);
    EXPECT_FALSE(patch->detector());
    ASSERT_TRUE(run());
    EXPECT_EQ(patch->detector()->settings().scaleFactor, 1.1);

    state.set("FmDetectorAccuracy", KsValue("FmDetectorAccuracyLow"));
    ASSERT_TRUE(patch->setState(state));
    EXPECT_EQ(patch->inputAccuracy->indexValue(), 1u);
    EXPECT_FALSE(patch->detector()) << "made with high accuracy";
    ASSERT_TRUE(run());
    EXPECT_EQ(patch->detector()->settings().scaleFactor, 1.25);
}

// The system's cascades find the astronaut's face (centred at about (224, 114) from the top left
// of the 512 × 512 photograph, some 92 pixels wide) at both accuracies, with her eyes and mouth.
TEST_F(VisualDetector, FindsTheAstronautsFace) {
    const std::string path = astronautPath();
    ASSERT_FALSE(path.empty()) << "python3-skimage";
    const std::string bytes = vxtest::readFile(path);
    ASSERT_FALSE(bytes.empty()) << path;
    Ref<VXImage> photo = VXImage::makeWithData(KsBytes(bytes.begin(), bytes.end()), nullptr);
    ASSERT_TRUE(photo);
    ASSERT_EQ(photo->bounds(), DyRectMake(0, 0, 512, 512));
    patch->inputImage->setImageValue(KsValue(Ref<KsObject>(photo)));
    for (uint64_t accuracy : {0u, 1u}) {
        SCOPED_TRACE(accuracy);
        patch->inputAccuracy->setIndexValue(accuracy);
        ASSERT_TRUE(run());
        ASSERT_EQ(patch->outputFeatures->structureValue()->count(), 1u);
        VXStructure* face = faceAt(patch, 0);
        // Pixels from the top left: x = 256 (1 + u), y = 256 (1 − v), sizes 256 u.
        auto at = [&](const char* x, const char* y) {
            return DyPoint{256 * (1 + number(face, x)), 256 * (1 - number(face, y))};
        };
        auto near = [](DyPoint got, DyPoint want, double tolerance) {
            return std::hypot(got.x - want.x, got.y - want.y) <= tolerance;
        };
        EXPECT_PRED3(near, at("x", "y"), (DyPoint{224, 114}), 10);
        EXPECT_NEAR(256 * number(face, "width"), 92, 15);
        EXPECT_DOUBLE_EQ(number(face, "width"), number(face, "height"));
        // Her eyes and mouth, the image's left eye first; no angle and, without tracking, no
        // tracking members.
        ASSERT_EQ(face->count(), 10u);
        EXPECT_PRED3(near, at("leftEyeX", "leftEyeY"), (DyPoint{201, 101}), 8);
        EXPECT_PRED3(near, at("rightEyeX", "rightEyeY"), (DyPoint{247, 102}), 8);
        EXPECT_PRED3(near, at("mouthPositionX", "mouthPositionY"), (DyPoint{222, 141}), 10);
    }
}

// The example composition (written by python's plistlib) finds the same face through the
// command-line renderer, with the photograph's URL set on its published input.
TEST(VisualDetectorFile, TheExampleFindsTheFaceThroughTheCommandLine) {
    const std::string path = astronautPath();
    ASSERT_FALSE(path.empty()) << "python3-skimage";
    vxtest::TempDir dir;
    std::string out;
    ASSERT_EQ(
        vxtest::runCommand(std::string(VX_TEST_BINARY_DIR) + "/tools/vexilo-render --strict --json --set 'url=file://" +
                               path + "' " + VX_TEST_SOURCE_DIR + "/examples/face-detector.vxc --size 64x64 --output " +
                               dir.str() + "/frame.png",
                           &out),
        0)
        << out;
    // One face, centred at about (224, 114) of the 512 × 512 photograph: x = 224 / 256 − 1, y = 1 − 114 / 256.
    auto member = [&](const std::string& key) {
        const size_t at = out.find("\"" + key + "\": ");
        return at == std::string::npos ? NAN : std::strtod(out.c_str() + at + key.size() + 4, nullptr);
    };
    EXPECT_NE(out.find("\"faces\": {\"0\": {"), std::string::npos) << out;
    EXPECT_EQ(out.find("\"1\": {"), std::string::npos) << "one face only: " << out;
    EXPECT_NEAR(member("x"), 224 / 256.0 - 1, 10 / 256.0) << out;
    EXPECT_NEAR(member("y"), 1 - 114 / 256.0, 10 / 256.0) << out;
    EXPECT_NEAR(member("width"), 92 / 256.0, 15 / 256.0) << out;
}
