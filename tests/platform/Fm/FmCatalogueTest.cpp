// The catalogue of CPU operations: the listed filters against a checked-in list, the listing
// rules, and every listed filter rendering a small image.
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <glib.h>
#include <gtest/gtest.h>

#include "platform/Fm/FmCatalogue.h"
#include "platform/Fm/FmCataloguePrivate.h"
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

// Counts the warnings the object system logs (a property value out of its range) while it lives.
class GObjectWarnings {
public:
    GObjectWarnings() {
        handler_ = g_log_set_handler(
            "GLib-GObject", GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL),
            [](const gchar*, GLogLevelFlags, const gchar* message, gpointer self) {
                static_cast<GObjectWarnings*>(self)->messages += std::string(message) + "\n";
            },
            this);
    }
    ~GObjectWarnings() { g_log_remove_handler("GLib-GObject", handler_); }
    std::string messages;

private:
    guint handler_ = 0;
};

// Sizes, ratios and amounts are pairs without a direction: their y reaches the library as given,
// so that a positive height is taken and a ratio's y acts on the rows.
TEST_F(FmCatalogueRendering, SizesAndRatiosKeepTheirSignInY) {
    constexpr int w = 16, h = 16;
    Ref<FmContext> bitmap = FmContext::makeBitmapContext(nullptr);
    auto render = [&](FmImage* image) {
        std::vector<uint8_t> px(size_t(w * h * 4));
        EXPECT_TRUE(bitmap->render(image, px.data(), w * 4, DyRectMake(0, 0, w, h), kFmFormatRGBA8, nullptr));
        return px;
    };
    GObjectWarnings warnings;
    // A 5 x 3 rectangle: 15 opaque pixels in 3 rows.
    Ref<FmFilter> rect = FmFilter::filterWithName("FmRectangle");
    ASSERT_TRUE(rect);
    rect->setValue(FmVector::make(2, 12), "inputPosition");
    rect->setValue(FmVector::make(5, 3), "inputWidth");
    rect->setValue(FmColor::make(1, 1, 1, 1), "inputColor");
    Ref<FmImage> out = rect->outputImage();
    ASSERT_TRUE(out);
    std::vector<uint8_t> px = render(out.get());
    int covered = 0;
    std::set<int> rows;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (px[size_t((y * w + x) * 4 + 3)] == 255) ++covered, rows.insert(y);
    EXPECT_EQ(covered, 15);
    EXPECT_EQ(rows.size(), 3u);

    // Pixelize blocks of 4 x 4 at a ratio of (1, 0.5) leave half of each block's rows uncovered.
    auto bytes = std::make_shared<KsBytes>(size_t(w * h * 4), 255);
    Ref<FmImage> white = FmImage::makeWithBitmapData(bytes, w * 4, DySizeMake(w, h), kFmFormatRGBA8, nullptr);
    Ref<FmFilter> pixelize = FmFilter::filterWithName("FmPixelize");
    ASSERT_TRUE(pixelize);
    pixelize->setValue(white, "inputImage");
    pixelize->setValue(FmVector::make(4, 4), "inputSize");
    pixelize->setValue(FmColor::make(0, 0, 0, 1), "inputBackground");
    pixelize->setValue(FmVector::make(1, 1), "inputRatio");
    std::vector<uint8_t> whole = render(pixelize->outputImage().get());
    pixelize->setValue(FmVector::make(1, 0.5), "inputRatio");
    std::vector<uint8_t> half = render(pixelize->outputImage().get());
    auto lit = [](const std::vector<uint8_t>& p) {
        int n = 0;
        for (size_t i = 0; i < p.size(); i += 4) n += p[i] > 128;
        return n;
    };
    EXPECT_EQ(lit(whole), w * h);
    EXPECT_EQ(lit(half), w * h / 2);
    EXPECT_EQ(warnings.messages, "");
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
        ++rendered;
        // The system's fattal02 operation reads memory it allocated and never wrote (valgrind
        // shows it inside the operation), so its pixels are whatever the heap held: NaN too.
        if (name == "FmFattal02") continue;
        for (float v : px) ASSERT_FALSE(std::isnan(v)) << name;
    }
    EXPECT_GT(rendered, 100);
}

// Recipes of catalogue operations over bitmaps run on the host, reading working-format floats
// where they are and writing into the caller's rows; each thread keeps the graph of an operation
// with the same properties and input rectangles and feeds it the new pixels. Against a CPU box
// blur (interior pixels; edges follow the library's own rule), for images that share a graph.
TEST(FmCatalogueOnTheHost, GraphsAreKeptPerDigestAndThreadAndReadNewPixels) {
    constexpr int w = 14, h = 9;
    auto randomImage = [](uint32_t seed) {
        std::vector<float> px(size_t(w * h * 4));
        std::mt19937 gen(seed);
        for (size_t i = 0; i < px.size(); i += 4) {
            float a = float(gen() % 1000) / 999.0f;
            for (int c = 0; c < 3; ++c) px[i + size_t(c)] = a * float(gen() % 1000) / 999.0f;  // premultiplied
            px[i + 3] = a;
        }
        return px;
    };
    // The 3 x 3 mean at image pixel (x, y) of top-first floats.
    auto boxMean = [](const std::vector<float>& px, int x, int y, int c) {
        float sum = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) sum += px[size_t(((h - 1 - (y + dy)) * w + x + dx) * 4 + c)];
        return sum / 9;
    };
    auto blurred = [](const std::vector<float>& px, double radius) {
        Ref<FmImage> image =
            FmImage::makeWithBitmapPointer(px.data(), size_t(w) * 16, DySizeMake(w, h), kFmFormatRGBAf, nullptr);
        Ref<FmFilter> f = FmFilter::filterWithName("FmBoxBlur");
        f->setValue(image, "inputImage");
        f->setValue(radius, "inputRadius");
        return f->outputImage();
    };
    std::vector<float> a = randomImage(1), b = randomImage(2);
    Ref<FmContext> bitmap = FmContext::makeBitmapContext(nullptr);
    const uint64_t built = detail::FmCatalogueGraphsBuilt(), reused = detail::FmCatalogueGraphsReused();
    // Into a part of a padded caller buffer: rows of 20 pixels, the rectangle (2, 1, 10, 6).
    const struct { int x, y, w, h; } part{2, 1, 10, 6};
    constexpr size_t kRowFloats = 20 * 4;
    for (const std::vector<float>* source : {&a, &b, &a}) {
        std::vector<float> out(kRowFloats * size_t(part.h), -7.0f);
        Ref<FmImage> image = blurred(*source, 1);
        ASSERT_TRUE(bitmap->render(image.get(), out.data(), kRowFloats * 4, DyRectMake(part.x, part.y, part.w, part.h),
                                   kFmFormatRGBAf, nullptr));
        for (int j = 0; j < part.h; ++j)
            for (int i = 0; i < part.w; ++i) {
                const int x = part.x + i, y = part.y + part.h - 1 - j;
                for (int c = 0; c < 4; ++c)
                    ASSERT_NEAR(out[size_t(j) * kRowFloats + size_t(i) * 4 + size_t(c)], boxMean(*source, x, y, c),
                                1e-5)
                        << x << ", " << y;
            }
        EXPECT_EQ(out[size_t(part.w) * 4], -7.0f);  // the padding is not written
    }
    EXPECT_EQ(detail::FmCatalogueGraphsBuilt(), built + 1);
    EXPECT_EQ(detail::FmCatalogueGraphsReused(), reused + 2);
    // Other properties make another graph; so does another thread, which keeps its own.
    std::vector<float> out(size_t(w * h * 4));
    ASSERT_TRUE(bitmap->render(blurred(a, 2).get(), out.data(), size_t(w) * 16, DyRectMake(0, 0, w, h), kFmFormatRGBAf,
                               nullptr));
    EXPECT_EQ(detail::FmCatalogueGraphsBuilt(), built + 2);
    uint64_t otherBuilt = 0;
    std::thread([&] {
        Ref<FmContext> own = FmContext::makeBitmapContext(nullptr);
        std::vector<float> px(size_t(w * h * 4));
        own->render(blurred(b, 1).get(), px.data(), size_t(w) * 16, DyRectMake(0, 0, w, h), kFmFormatRGBAf, nullptr);
        otherBuilt = detail::FmCatalogueGraphsBuilt();
        EXPECT_NEAR(px[size_t(((h - 1 - 4) * w + 5) * 4)], boxMean(b, 5, 4, 0), 1e-5);
    }).join();
    EXPECT_EQ(otherBuilt, 1u);
    // Bytes in a colour space, crops and whole-pixel moves take the same route: the pixels match
    // the operation over the decoded floats.
    std::vector<uint8_t> bytes(size_t(w * h * 4));
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t((i % 4 == 3) ? 255 : (i * 53) % 256);
    Ref<FmImage> encoded =
        FmImage::makeWithBitmapPointer(bytes.data(), size_t(w) * 4, DySizeMake(w, h), kFmFormatRGBA8, nullptr);
    Ref<FmFilter> f = FmFilter::filterWithName("FmBoxBlur");
    f->setValue(encoded, "inputImage");
    f->setValue(1, "inputRadius");
    Ref<FmImage> moved = f->outputImage()
                             ->imageByCroppingToRect(DyRectMake(3, 2, 6, 4))
                             ->imageByApplyingTransform(DyAffineTransform{1, 0, 0, 1, 2, -1});
    std::vector<uint8_t> got(size_t(w * h * 4), 99);
    ASSERT_TRUE(
        bitmap->render(moved.get(), got.data(), size_t(w) * 4, DyRectMake(0, 0, w, h), kFmFormatRGBA8, nullptr));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int sx = x - 2, sy = y + 1;  // before the move
            const bool inside = sx >= 3 && sx < 9 && sy >= 2 && sy < 6;
            const uint8_t* p = got.data() + size_t(((h - 1 - y) * w + x) * 4);
            for (int c = 0; c < 4; ++c) {
                float sum = 0;
                if (inside)
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx)
                            sum += bytes[size_t(((h - 1 - (sy + dy)) * w + sx + dx) * 4 + size_t(c))] / 255.0f;
                ASSERT_NEAR(int(p[c]), std::lround(sum / 9 * 255), 1) << x << ", " << y << " " << c;
            }
        }
}

}  // namespace
