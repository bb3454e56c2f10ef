// The catalogue of CPU operations: the listed filters against a checked-in list, the listing
// rules, and every listed filter rendering a small image.
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/Fm/FmCatalogue.h"
#include "platform/Fm/FmContext.h"
#include "platform/Fm/FmFilter.h"
#include "tests/support/GLTestSupport.h"

namespace {

std::string text(const KsValue* v) {
    if (!v) return "-";
    if (auto* o = v->getIfObject<FmVector>()) return o->description();
    if (auto* o = v->getIfObject<FmColor>()) return o->description();
    if (v->isRealNumber()) {
        char buf[64];
        snprintf(buf, sizeof buf, "%.6g", v->doubleValue());
        return buf;
    }
    return v->description();
}

// One line per filter, then one per input: what a change of the library would change.
std::string listing() {
    std::ostringstream out;
    for (const std::string& name : FmFilter::filterNamesInCategories({})) {
        std::string op = FmCatalogueOperationForFilter(name);
        if (op.empty()) continue;
        Ref<FmFilter> f = FmFilter::filterWithName(name);
        const KsDictionary& a = f->attributes();
        out << name << " (" << op << ")";
        if (const KsArray* cats = a.findArray(kFmAttributeFilterCategories))
            for (const KsValue& c : *cats) out << " " << c.stringValue();
        out << "\n";
        for (const std::string& key : f->inputKeys()) {
            const KsDictionary* in = a.findDict(key);
            out << "  " << key;
            for (const char* k : {kFmAttributeClass, kFmAttributeType, kFmAttributeDefault, kFmAttributeMin,
                                  kFmAttributeMax, kFmAttributeSliderMin, kFmAttributeSliderMax})
                out << " " << text(in ? in->find(k) : nullptr);
            out << "\n";
        }
    }
    return out.str();
}

TEST(FmCatalogue, ListedFiltersMatchTheCheckedInList) {
    std::string path = std::string(VX_TEST_FIXTURES_DIR) + "/fm/catalogue-gegl-0.4.42.txt";
    std::ifstream in(path);
    std::stringstream want;
    want << in.rdbuf();
    std::string got = listing();
    if (got != want.str()) {
        std::string actual = std::string(VX_TEST_BINARY_DIR) + "/catalogue-gegl-actual.txt";
        std::ofstream(actual) << got;
        FAIL() << "the catalogue differs from " << path << "; the current one is in " << actual;
    }
}

TEST(FmCatalogue, NoListedFilterReachesFilesDevicesProgramsOrGraphText) {
    std::vector<std::string> ops = FmCatalogueOperationNames();
    ASSERT_GT(ops.size(), 100u);
    for (const std::string& op : ops) {
        EXPECT_FALSE(FmCatalogueIsDenied(op)) << op;
        for (const char* word : {"load", "save", "display", "v4l", "buffer", "layer", "introspect", "text"})
            EXPECT_EQ(op.find(word), std::string::npos) << op;
    }
    for (const char* name : {"gegl:png-load", "gegl:jpg-save", "gegl:magick-load", "gegl:gegl", "gegl:layer",
                             "gegl:v4l", "gegl:open-buffer", "gegl:text", "gegl:exp-combine"})
        EXPECT_TRUE(FmCatalogueIsDenied(name)) << name;
    for (const std::string& name : FmFilter::filterNamesInCategories({})) {
        Ref<FmFilter> f = FmFilter::filterWithName(name);
        EXPECT_TRUE(f->isSafe());
        for (const std::string& key : f->inputKeys()) {
            for (const char* word : {"Path", "Uri", "File", "Url"})
                EXPECT_FALSE(key.size() > 4 &&
                             key.compare(key.size() - std::strlen(word), std::strlen(word), word) == 0)
                    << name << " " << key;
        }
    }
    EXPECT_FALSE(FmCatalogueUsesOpenCL());
}

TEST(FmCatalogue, OurFiltersKeepTheirNamesAndTheMappingFollowsTheRules) {
    // gegl:gaussian-blur would be FmGaussianBlur: ours wins.
    EXPECT_EQ(FmCatalogueOperationForFilter("FmGaussianBlur"), "");
    ASSERT_EQ(FmCatalogueOperationForFilter("FmBoxBlur"), "gegl:box-blur");
    Ref<FmFilter> f = FmFilter::filterWithName("FmBoxBlur");
    ASSERT_TRUE(f);
    const KsDictionary* radius = f->attributes().findDict("inputRadius");
    ASSERT_TRUE(radius);
    EXPECT_EQ(*radius->findString(kFmAttributeClass), "KsNumber");
    // Compositors take "aux" as the image and "input" as the background.
    Ref<FmFilter> over = FmFilter::filterWithName("FmSvgSrcOver");  // svg:src-over
    ASSERT_TRUE(over);
    EXPECT_EQ(over->inputKeys(), (std::vector<std::string>{"inputImage", "inputBackgroundImage", "inputSrgb"}));
    std::vector<std::string> composite = FmFilter::filterNamesInCategory(kFmCategoryCompositeOperation);
    EXPECT_NE(std::find(composite.begin(), composite.end(), "FmSvgSrcOver"), composite.end());
    EXPECT_NE(std::find(composite.begin(), composite.end(), "FmMultiplyCompositing"), composite.end());
    // Angles are radians here.
    Ref<FmFilter> rotate = FmFilter::filterWithName("FmRotate");
    ASSERT_TRUE(rotate);
    const KsDictionary* degrees = rotate->attributes().findDict("inputDegrees");
    ASSERT_TRUE(degrees);
    EXPECT_EQ(*degrees->findString(kFmAttributeType), std::string(kFmAttributeTypeAngle));
    EXPECT_NEAR(degrees->findDouble(kFmAttributeMax).value_or(0), 4 * M_PI, 1e-9);  // 720 degrees
    // Pairs of x and y properties become one vector.
    Ref<FmFilter> translate = FmFilter::filterWithName("FmTranslate");
    ASSERT_TRUE(translate);
    EXPECT_EQ(translate->inputKeys(), (std::vector<std::string>{"inputImage", "inputOriginX", "inputOriginY",
                                                                "inputNearZ", "inputSampler", "inputOffset"}));
    // The private category holds only the two premultiplication filters.
    EXPECT_EQ(FmFilter::filterNamesInCategory(kFmCategoryPrivate),
              (std::vector<std::string>{"FmPremultiply", "FmUnpremultiply"}));
}

class FmCatalogueRendering : public ::testing::Test {
protected:
    void SetUp() override { VX_ASSERT_GL_AVAILABLE(); }
};

// A box blur through the catalogue on both paths, against a CPU box blur; the y flip of the
// library's plane must not show.
TEST_F(FmCatalogueRendering, BoxBlurMatchesAReferenceAndKeepsItsOrientation) {
    constexpr int w = 12, h = 8;
    auto bytes = std::make_shared<KsBytes>(size_t(w * h * 4), 0);
    // One opaque white pixel at (3, 6), y counted from the bottom: memory row 1.
    for (int i = 0; i < 4; ++i) (*bytes)[size_t((1 * w + 3) * 4 + i)] = 255;
    Ref<FmImage> image = FmImage::makeWithBitmapData(bytes, w * 4, DySizeMake(w, h), kFmFormatRGBA8, nullptr);
    Ref<FmFilter> f = FmFilter::filterWithName("FmBoxBlur");
    ASSERT_TRUE(f);
    f->setValue(image, "inputImage");
    f->setValue(1, "inputRadius");
    Ref<FmImage> out = f->outputImage();
    ASSERT_TRUE(out);
    Ref<FmContext> bitmap = FmContext::makeBitmapContext(nullptr);
    std::vector<float> px(size_t(w * h * 4));
    uint64_t before = FmContext::catalogueRoundTrips();
    ASSERT_TRUE(bitmap->render(out.get(), px.data(), w * 16, DyRectMake(0, 0, w, h), kFmFormatRGBAf, nullptr));
    EXPECT_GT(FmContext::catalogueRoundTrips(), before);
    // A radius-1 box spreads the pixel over 3 x 3 pixels of 1/9 each.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float want = (std::abs(x - 3) <= 1 && std::abs(y - 6) <= 1) ? 1.0f / 9 : 0.0f;
            const float* p = px.data() + size_t(((h - 1 - y) * w + x) * 4);
            EXPECT_NEAR(p[3], want, 2e-3) << x << ", " << y;
        }
}

// Offsets and compositing keep our y-up plane: a translation by (2, -3) moves a pixel right and
// down, and the source-over compositor puts inputImage over inputBackgroundImage.
TEST_F(FmCatalogueRendering, OffsetsAndCompositorsKeepOurPlane) {
    constexpr int w = 8, h = 8;
    auto bytes = std::make_shared<KsBytes>(size_t(w * h * 4), 0);
    for (int i = 0; i < 4; ++i) (*bytes)[size_t((1 * w + 3) * 4 + i)] = 255;  // (3, 6)
    Ref<FmImage> dot = FmImage::makeWithBitmapData(bytes, w * 4, DySizeMake(w, h), kFmFormatRGBA8, nullptr);
    Ref<FmFilter> move = FmFilter::filterWithName("FmTranslate");
    ASSERT_TRUE(move);
    move->setValue(dot, "inputImage");
    move->setValue(FmVector::make(2, -3), "inputOffset");
    Ref<FmFilter> over = FmFilter::filterWithName("FmSvgSrcOver");
    ASSERT_TRUE(over);
    over->setValue(move->outputImage(), "inputImage");
    Ref<FmColor> blue = FmColor::make(0, 0, 1, 1);
    over->setValue(FmImage::makeWithColor(blue.get())->imageByCroppingToRect(DyRectMake(0, 0, w, h)),
                   "inputBackgroundImage");
    Ref<FmImage> out = over->outputImage();
    ASSERT_TRUE(out);
    Ref<FmContext> bitmap = FmContext::makeBitmapContext(nullptr);
    std::vector<uint8_t> px(size_t(w * h * 4));
    ASSERT_TRUE(bitmap->render(out.get(), px.data(), w * 4, DyRectMake(0, 0, w, h), kFmFormatRGBA8, nullptr));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = px.data() + size_t(((h - 1 - y) * w + x) * 4);
            bool white = x == 5 && y == 3;
            EXPECT_EQ(int(p[0]), white ? 255 : 0) << x << ", " << y;
            EXPECT_EQ(int(p[2]), 255) << x << ", " << y;
            EXPECT_EQ(int(p[3]), 255) << x << ", " << y;
        }
}

TEST_F(FmCatalogueRendering, EveryListedFilterRendersASmallImage) {
    constexpr int w = 40, h = 32;
    auto bytes = std::make_shared<KsBytes>(size_t(w * h * 4));
    for (size_t i = 0; i < bytes->size(); ++i) (*bytes)[i] = uint8_t((i % 4 == 3) ? 255 : (i * 37) % 200);
    Ref<FmImage> image = FmImage::makeWithBitmapData(bytes, w * 4, DySizeMake(w, h), kFmFormatRGBA8, nullptr);
    Ref<FmContext> bitmap = FmContext::makeBitmapContext(nullptr);
    int rendered = 0;
    for (const std::string& name : FmFilter::filterNamesInCategories({})) {
        if (FmCatalogueOperationForFilter(name).empty()) continue;
        Ref<FmFilter> f = FmFilter::filterWithName(name);
        for (const std::string& key : f->inputKeys())
            if (*f->attributes().findDict(key)->findString(kFmAttributeClass) == "FmImage") f->setValue(image, key);
        Ref<FmImage> out = f->outputImage();
        ASSERT_TRUE(out) << name;
        std::vector<float> px(size_t(w * h * 4));
        EXPECT_TRUE(bitmap->render(out.get(), px.data(), w * 16, DyRectMake(0, 0, w, h), kFmFormatRGBAf, nullptr))
            << name;
        for (float v : px) ASSERT_FALSE(std::isnan(v)) << name;
        ++rendered;
    }
    EXPECT_GT(rendered, 100);
}

}  // namespace
