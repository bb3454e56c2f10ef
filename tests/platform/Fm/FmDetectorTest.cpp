// The face detector with classifiers of the tests' own: what it renders for the classifier (the
// extent, upright, scaled down when too large) and how it maps what the classifier finds back into
// the image's y-up plane; tracking identifiers; the accuracy settings; the system's cascades.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>

#include "platform/Dy/DyColorSpace.h"
#include "platform/Fm/FmContext.h"
#include "platform/Fm/FmDetector.h"
#include "platform/Sys/SysLog.h"
#include "tests/support/GLTestSupport.h"

namespace {

// Reports the bounding box of the bright pixels as a face, with eyes and mouth at fixed places
// inside it (in its rows, y down) and an angle; remembers the size of the picture it was given.
class BrightBoxClassifier : public FmFaceClassifier {
public:
    std::vector<Face> findFaces(const uint8_t* grey, size_t rowBytes, int width, int height, const Settings&) override {
        seen = {0, 0, width, height};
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
        f.leftEye = DyPoint{left + 2.0, top + 4.0};
        f.rightEye = DyPoint{right - 2.0, top + 4.0};
        f.mouth = DyPoint{(left + right + 1) / 2.0, bottom - 2.0};
        f.angle = 30;
        return {f};
    }
    Box seen;
};

// Answers the next of a list of scripted results, whatever the picture.
class ScriptedClassifier : public FmFaceClassifier {
public:
    std::vector<Face> findFaces(const uint8_t*, size_t, int, int, const Settings& settings) override {
        given = settings;
        if (next >= frames.size()) return {};
        return frames[next++];
    }
    std::vector<std::vector<Face>> frames;
    size_t next = 0;
    Settings given;
};

// An opaque black image of w × h pixels with a white box at (bx, by, bw, bh), in y-up pixels of
// the image, placed with its corner at `origin`.
Ref<FmImage> picture(int w, int h, int bx, int by, int bw, int bh, DyPoint origin = {0, 0}) {
    auto bytes = std::make_shared<KsBytes>(size_t(w) * size_t(h) * 4, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = bytes->data() + (size_t(h - 1 - y) * size_t(w) + size_t(x)) * 4;  // rows top first
            const bool inside = x >= bx && x < bx + bw && y >= by && y < by + bh;
            p[0] = p[1] = p[2] = inside ? 255 : 0;
            p[3] = 255;
        }
    Ref<FmImage> image =
        FmImage::makeWithBitmapData(bytes, size_t(w) * 4, DySize{double(w), double(h)}, kFmFormatRGBA8, nullptr);
    return image->imageByApplyingTransform({1, 0, 0, 1, origin.x, origin.y});
}

class FmDetectorFaces : public ::testing::Test {
protected:
    void SetUp() override { VX_ASSERT_GL_AVAILABLE(); }
    void TearDown() override { FmDetectorSetClassifierForTesting(nullptr); }
    template <class C>
    C* install() {
        auto c = std::make_shared<C>();
        FmDetectorSetClassifierForTesting(c);
        return c.get();
    }
};

FmFaceFeature* face(const std::vector<Ref<FmFeature>>& features, size_t i) {
    return i < features.size() ? ksCast<FmFaceFeature>(features[i].get()) : nullptr;
}

}  // namespace

// The classifier sees the extent upright (its top row first); what it finds comes back in the
// image's plane with y up, the image's corner wherever it lies, and at the image's scale when a
// large image was searched smaller.
TEST_F(FmDetectorFaces, FindingsMapBackIntoTheImagesPlane) {
    BrightBoxClassifier* classifier = install<BrightBoxClassifier>();
    struct Case {
        const char* name;
        int w, h, bx, by, bw, bh;
        DyPoint origin;
        FmFaceClassifier::Box seen;  // the picture the classifier gets
        double scale;                // of the picture
    } cases[] = {
        {"at the origin", 64, 48, 8, 30, 20, 12, {0, 0}, {0, 0, 64, 48}, 1},
        {"at the bottom edge", 40, 60, 0, 0, 16, 10, {0, 0}, {0, 0, 40, 60}, 1},
        {"moved", 64, 48, 8, 30, 20, 12, {-100, 37}, {0, 0, 64, 48}, 1},
        {"wider than searched", 8192, 24, 4000, 4, 400, 12, {0, 0}, {0, 0, 4096, 12}, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool software : {true, false}) {
            SCOPED_TRACE(software ? "bitmap context" : "OpenGL context");
            Ref<FmContext> context;
            Ref<ZGLContext> gl;
            if (!software) {
                Ref<ZGLPixelFormat> pix;
                ZGLPixelFormatAttribute attribs[] = {kZGLPFAListEnd};
                GLint n = 0;
                ASSERT_EQ(ZGLChoosePixelFormat(attribs, &pix, &n), kZGLNoError);
                ASSERT_EQ(ZGLCreateContext(pix.get(), nullptr, &gl), kZGLNoError);
                ZGLLockContext(gl.get());
                ASSERT_EQ(ZGLSetOffScreenDrawable(gl.get(), 16, 16), kZGLNoError);
                ZGLUnlockContext(gl.get());
                context = FmContext::makeWithZGLContext(gl.get(), pix.get(), nullptr);
                ASSERT_TRUE(context);
            }
            Ref<FmDetector> detector = FmDetector::detectorOfType(kFmDetectorTypeFace, context.get(), nullptr);
            ASSERT_TRUE(detector);
            auto features = detector->featuresInImage(picture(c.w, c.h, c.bx, c.by, c.bw, c.bh, c.origin).get());
            ASSERT_EQ(features.size(), 1u);
            FmFaceFeature* f = face(features, 0);
            ASSERT_TRUE(f);
            EXPECT_EQ(classifier->seen.width, c.seen.width);
            EXPECT_EQ(classifier->seen.height, c.seen.height);
            EXPECT_EQ(f->type(), "Face");
            const double x = c.origin.x + c.bx, y = c.origin.y + c.by, top = y + c.bh;
            EXPECT_EQ(f->bounds(), DyRectMake(x, y, c.bw, c.bh));
            // The eyes 4 rows below the top, 2 columns inside; the mouth 2 rows above the bottom.
            const double inset = 2 / c.scale, down = 4 / c.scale;
            ASSERT_TRUE(f->hasLeftEyePosition() && f->hasRightEyePosition() && f->hasMouthPosition());
            EXPECT_EQ(f->leftEyePosition(), (DyPoint{x + inset, top - down}));
            EXPECT_EQ(f->rightEyePosition(), (DyPoint{x + c.bw - 1 / c.scale - inset, top - down}));
            EXPECT_EQ(f->mouthPosition(), (DyPoint{x + c.bw / 2.0, y + 1 / c.scale + inset}));
            // Clockwise in the rows is clockwise on screen: negative in the y-up plane.
            EXPECT_EQ(f->faceAngle(), -30);
            EXPECT_FALSE(f->hasTrackingID());
        }
    }
}

// Keeps the grey pixels it was given.
class RecordingClassifier : public FmFaceClassifier {
public:
    std::vector<Face> findFaces(const uint8_t* grey, size_t rowBytes, int width, int height, const Settings&) override {
        seen.clear();
        for (int y = 0; y < height; ++y)
            seen.insert(seen.end(), grey + size_t(y) * rowBytes, grey + size_t(y) * rowBytes + width);
        return {};
    }
    std::vector<uint8_t> seen;
};

// A premultiplied test pattern at (x, row from the top): colours that change along both axes, and
// a half-transparent band.
std::array<uint8_t, 4> pattern(int x, int top) {
    const int a = top >= 10 && top < 16 ? 128 : 255;
    auto c = [a](int v) { return uint8_t(v % 256 * a / 255); };
    return {c(x * 7 + top * 3), c(x * 13), c(top * 11 + 40), uint8_t(a)};
}

// Delivers the pattern in ARGB8, tiles counted from the top or (flipped) from the bottom.
class PatternProvider : public FmImageProvider {
public:
    PatternProvider(size_t height, bool flipped) : height_(height), flipped_(flipped) {}
    void provideImageData(void* data, size_t rowBytes, size_t x, size_t y, size_t width, size_t height,
                          KsValue&) override {
        for (size_t j = 0; j < height; ++j)
            for (size_t i = 0; i < width; ++i) {
                const size_t top = flipped_ ? height_ - 1 - (y + j) : y + j;
                std::array<uint8_t, 4> p = pattern(int(x + i), int(top));
                uint8_t* q = static_cast<uint8_t*>(data) + j * rowBytes + i * 4;
                q[0] = p[3], q[1] = p[0], q[2] = p[1], q[3] = p[2];
            }
    }

private:
    size_t height_;
    bool flipped_;
};

// Images that are their own 8-bit bitmap or tile provider are read straight from their bytes, and
// give the classifier what rendering them gives (rendering rounds through half floats: within 1),
// in linear and in sRGB spaces, with straight and flipped tiles, for opaque and translucent pixels.
TEST_F(FmDetectorFaces, PixelsReadStraightAreThePixelsRendered) {
    RecordingClassifier* classifier = install<RecordingClassifier>();
    static constexpr int w = 40, h = 24;
    auto bitmap = [](int32_t format, DyColorSpace* space) {
        auto bytes = std::make_shared<KsBytes>(size_t(w * h * 4));
        for (int top = 0; top < h; ++top)
            for (int x = 0; x < w; ++x) {
                std::array<uint8_t, 4> p = pattern(x, top);
                uint8_t* q = bytes->data() + size_t(top * w + x) * 4;
                if (format == kFmFormatBGRA8)
                    q[0] = p[2], q[1] = p[1], q[2] = p[0], q[3] = p[3];
                else
                    std::copy(p.begin(), p.end(), q);
            }
        return FmImage::makeWithBitmapData(bytes, size_t(w) * 4, DySize{w, h}, format, space);
    };
    auto provided = [](bool flipped, DyColorSpace* space) {
        KsDictionary options;
        if (flipped) options.set(kFmImageFlipped, KsValue(true));
        return FmImage::makeWithProvider(std::make_shared<PatternProvider>(h, flipped), w, h, kFmFormatARGB8, space,
                                         &options, KsValue());
    };
    Ref<DyColorSpace> srgb = DyColorSpaceCreateWithName(kDyColorSpaceGenericRGB);
    struct Case {
        const char* name;
        Ref<FmImage> image;
    } cases[] = {
        {"linear RGBA8 bitmap", bitmap(kFmFormatRGBA8, nullptr)},
        {"sRGB BGRA8 bitmap", bitmap(kFmFormatBGRA8, srgb.get())},
        {"sRGB provider", provided(false, srgb.get())},
        {"flipped linear provider", provided(true, nullptr)},
    };
    Ref<FmDetector> detector = FmDetector::detectorOfType(kFmDetectorTypeFace, nullptr, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        detector->featuresInImage(c.image.get());
        const std::vector<uint8_t> straight = classifier->seen;
        // Moved, the image is a recipe node that is rendered.
        detector->featuresInImage(c.image->imageByApplyingTransform({1, 0, 0, 1, 5, 0}).get());
        const std::vector<uint8_t> rendered = classifier->seen;
        ASSERT_EQ(straight.size(), size_t(w * h));
        ASSERT_EQ(rendered.size(), straight.size());
        int worst = 0;
        for (size_t i = 0; i < straight.size(); ++i) worst = std::max(worst, std::abs(straight[i] - rendered[i]));
        EXPECT_LE(worst, 1);
        EXPECT_NE(straight.front(), straight.back()) << "the pattern varies";
    }
}

// Images without a finite, non-empty extent have no faces and reach no classifier.
TEST_F(FmDetectorFaces, ImagesWithoutPixelsHaveNoFaces) {
    BrightBoxClassifier* classifier = install<BrightBoxClassifier>();
    Ref<FmDetector> detector = FmDetector::detectorOfType(kFmDetectorTypeFace, nullptr, nullptr);
    Ref<FmColor> white = FmColor::make(1, 1, 1);
    for (const Ref<FmImage>& image : {FmImage::emptyImage(), FmImage::makeWithColor(white.get())}) {
        EXPECT_TRUE(detector->featuresInImage(image.get()).empty());
        EXPECT_EQ(classifier->seen.width, 0);
    }
    EXPECT_TRUE(detector->featuresInImage(nullptr).empty());
    EXPECT_FALSE(FmDetector::detectorOfType("FmDetectorTypeRectangle", nullptr, nullptr));
}

// With tracking each face keeps its identifier while it overlaps its last place (faces matched
// by overlap, not by order) and for two images in which it is missing; a face elsewhere gets a
// new one, and a new detector starts from 1 again.
TEST_F(FmDetectorFaces, TrackingFollowsOverlappingFaces) {
    ScriptedClassifier* classifier = install<ScriptedClassifier>();
    auto at = [](int x, int y) {
        FmFaceClassifier::Face f;
        f.bounds = {x, y, 20, 20};
        return f;
    };
    struct Frame {
        std::vector<FmFaceClassifier::Face> faces;
        std::vector<std::pair<int64_t, int64_t>> want;  // identifier and frame count of each face
    } frames[] = {
        {{at(0, 0), at(40, 0)}, {{1, 1}, {2, 1}}},
        {{at(42, 1), at(3, 2)}, {{2, 2}, {1, 2}}},  // the order changes
        {{at(4, 2)}, {{1, 3}}},                     // the second one is missing ...
        {{}, {}},                                   // ... twice, and so is the first once
        {{at(44, 2), at(5, 2)}, {{2, 3}, {1, 4}}},  // both come back
        {{at(5, 2)}, {{1, 5}}},                     // only the first
        {{}, {}},
        {{}, {}},
        {{at(44, 2), at(20, 30)}, {{3, 1}, {4, 1}}},  // the second was missing three times
    };
    for (const Frame& f : frames) classifier->frames.push_back(f.faces);
    KsDictionary options;
    options.set(kFmDetectorTracking, KsValue(true));
    Ref<FmDetector> detector = FmDetector::detectorOfType(kFmDetectorTypeFace, nullptr, &options);
    ASSERT_TRUE(detector->tracks());
    Ref<FmImage> image = picture(64, 48, 0, 0, 1, 1);
    for (size_t i = 0; i < std::size(frames); ++i) {
        SCOPED_TRACE(i);
        auto features = detector->featuresInImage(image.get());
        ASSERT_EQ(features.size(), frames[i].want.size());
        for (size_t k = 0; k < features.size(); ++k) {
            FmFaceFeature* face = ksCast<FmFaceFeature>(features[k].get());
            ASSERT_TRUE(face->hasTrackingID() && face->hasTrackingFrameCount());
            EXPECT_EQ(face->trackingID(), frames[i].want[k].first);
            EXPECT_EQ(face->trackingFrameCount(), frames[i].want[k].second);
        }
    }
    classifier->frames = {{at(5, 2)}};
    classifier->next = 0;
    Ref<FmDetector> again = FmDetector::detectorOfType(kFmDetectorTypeFace, nullptr, &options);
    auto features = again->featuresInImage(image.get());
    ASSERT_EQ(features.size(), 1u);
    EXPECT_EQ(face(features, 0)->trackingID(), 1);
}

// Accuracy and eye locations become the classifier's settings; anything but the low value is
// high accuracy.
TEST_F(FmDetectorFaces, OptionsBecomeClassifierSettings) {
    ScriptedClassifier* classifier = install<ScriptedClassifier>();
    struct Case {
        KsValue accuracy, eyes;
        double scale;
        int neighbours;
        bool better;
    } cases[] = {
        {KsValue(kFmDetectorAccuracyHigh), KsValue(true), 1.1, 4, true},
        {KsValue(kFmDetectorAccuracyLow), KsValue(false), 1.25, 3, false},
        {KsValue("FmDetectorAccuracyMedium"), KsValue(), 1.1, 4, true},
        {KsValue(), KsValue(0), 1.1, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(&c - cases);
        KsDictionary options;
        if (!c.accuracy.isNull()) options.set(kFmDetectorAccuracy, c.accuracy);
        if (!c.eyes.isNull()) options.set(kFmDetectorBetterEyeLocs, c.eyes);
        Ref<FmDetector> detector = FmDetector::detectorOfType(kFmDetectorTypeFace, nullptr, &options);
        EXPECT_FALSE(detector->tracks());
        detector->featuresInImage(picture(8, 8, 0, 0, 1, 1).get());
        EXPECT_EQ(classifier->given.scaleFactor, c.scale);
        EXPECT_EQ(classifier->given.minNeighbors, c.neighbours);
        EXPECT_EQ(classifier->given.betterEyeLocations, c.better);
    }
}

// The system's cascades load; a folder without them gives no classifier and says why.
TEST(FmDetectorCascades, LoadFromTheirFolder) {
    EXPECT_TRUE(FmFaceClassifierCreateWithCascades("/usr/share/opencv4/haarcascades"));
    std::vector<std::string> lines;
    std::mutex m;
    SysLogSetCaptureForTesting([&](KsLogLevel, const std::string& text) {
        std::lock_guard<std::mutex> g(m);
        lines.emplace_back(text);
    });
    EXPECT_FALSE(FmFaceClassifierCreateWithCascades("/nonexistent"));
    SysLogSetCaptureForTesting({});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "FmDetector: the face cascades of \"/nonexistent\" do not load");
}
