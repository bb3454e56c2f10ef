// Drawing filter images into OpenGL contexts and bitmaps: placement, matrices, colour spaces, the
// state left behind, and images over textures and tile providers.
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "platform/Fm/FmContext.h"
#include "platform/Fm/FmFilter.h"
#include "platform/Fm/FmKernel.h"
#include "tests/platform/Fm/FmTestSupport.h"
#include "tests/support/GLStateSnapshot.h"
#include "tests/support/GLTestSupport.h"

namespace {

constexpr int kW = 32, kH = 24;

class FmContextDrawing : public fmtest::OnOpenGL {
protected:
    void SetUp() override {
        OnOpenGL::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ZGLLockContext(gl_.get());
        const bool drawable = fmtest::useOffScreenDrawable(gl_.get(), kW, kH, 1);
        ZGLUnlockContext(gl_.get());
        ASSERT_TRUE(drawable);
    }
    void TearDown() override { fm_ = nullptr; }

    // RGBA8 of the drawable, bottom row first.
    std::vector<uint8_t> pixels() {
        std::vector<uint8_t> px(size_t(kW * kH * 4));
        ZGLLockContext(gl_.get());
        glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        ZGLUnlockContext(gl_.get());
        return px;
    }
    const uint8_t* at(const std::vector<uint8_t>& px, int x, int y) { return px.data() + size_t((y * kW + x) * 4); }

    Ref<FmContext> fm_;
};

Ref<FmImage> solid(double r, double g, double b, double a, const DyRect& rect) {
    Ref<FmColor> c = FmColor::make(r, g, b, a);
    return FmImage::makeWithColor(c.get())->imageByCroppingToRect(rect);
}

TEST_F(FmContextDrawing, AnImageLandsInItsRectangleWithTheCurrentMatrices) {
    for (bool software : {false, true}) {
        SetUp();
        KsDictionary options{{kFmContextUseSoftwareRenderer, software}};
        fm_ = FmContext::makeWithZGLContext(gl_.get(), pix_.get(), &options);
        ASSERT_TRUE(fm_);
        vxtest::GLStateSnapshot before(gl_.get());
        // A 10 x 8 red square drawn from (0, 0, 10, 8) into (5, 4, 10, 8); the model-view matrix
        // moves everything one pixel right.
        ZGLLockContext(gl_.get());
        glTranslatef(1, 0, 0);
        ZGLUnlockContext(gl_.get());
        Ref<FmImage> red = solid(1, 0, 0, 1, DyRectMake(0, 0, 10, 8));
        fm_->drawImage(red.get(), DyRectMake(5, 4, 10, 8), DyRectMake(0, 0, 10, 8));
        ZGLLockContext(gl_.get());
        glLoadIdentity();
        ZGLUnlockContext(gl_.get());
        EXPECT_EQ(before.differencesFrom(vxtest::GLStateSnapshot(gl_.get())), "") << software;
        std::vector<uint8_t> px = pixels();
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                bool inside = x >= 6 && x < 16 && y >= 4 && y < 12;
                ASSERT_EQ(int(at(px, x, y)[0]), inside ? 255 : 0) << software << " " << x << ", " << y;
                ASSERT_EQ(int(at(px, x, y)[3]), 255);
            }
    }
}

// The caller's scissor test and colour mask apply to the drawing onto its surface, not to the
// engine's own targets: a solid rendered first, then a pass over it, drawn at (12, 8) under a
// scissor box that cuts its lower left corner off, and a mask that keeps alpha.
TEST_F(FmContextDrawing, TheCallersScissorAndMaskApplyOnlyToTheLastStep) {
    fm_ = FmContext::makeWithZGLContext(gl_.get(), pix_.get(), nullptr);
    Ref<FmFilter> pass = FmFilter::filterWithName("FmColorMatrix");
    pass->setValue(solid(1, 0, 0, 1, DyRectMake(0, 0, 10, 8)), "inputImage");
    for (const Ref<FmImage>& drawn : {solid(1, 0, 0, 1, DyRectMake(0, 0, 10, 8)), pass->outputImage()}) {
        ZGLLockContext(gl_.get());
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glEnable(GL_SCISSOR_TEST);
        glScissor(15, 10, 20, 20);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
        ZGLUnlockContext(gl_.get());
        fm_->drawImage(drawn.get(), DyRectMake(12, 8, 10, 8), DyRectMake(0, 0, 10, 8));
        ZGLLockContext(gl_.get());
        glDisable(GL_SCISSOR_TEST);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        ZGLUnlockContext(gl_.get());
        std::vector<uint8_t> px = pixels();
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                bool inside = x >= 15 && x < 22 && y >= 10 && y < 16;
                ASSERT_EQ(int(at(px, x, y)[0]), inside ? 255 : 0) << x << ", " << y;
                ASSERT_EQ(int(at(px, x, y)[3]), 255);
            }
    }
}

TEST_F(FmContextDrawing, DrawingCompositesOverAndConvertsToTheOutputSpace) {
    fm_ = FmContext::makeWithZGLContext(gl_.get(), pix_.get(), nullptr);
    ZGLLockContext(gl_.get());
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ZGLUnlockContext(gl_.get());
    // Half-transparent grey 0.5 in the linear working space, over opaque blue; the image itself,
    // and a pass drawn straight onto the destination (an identity colour matrix of it). The
    // output space changes between draws on the one context.
    Ref<FmImage> grey = solid(0.5, 0.5, 0.5, 0.5, DyRectMake(0, 0, 4, 4));
    Ref<FmFilter> identity = FmFilter::filterWithName("FmColorMatrix");
    identity->setValue(grey, "inputImage");
    Ref<DyColorSpace> srgb = DyColorSpaceCreateWithName(kDyColorSpaceGenericRGB);
    for (const Ref<FmImage>& drawn : {grey, identity->outputImage()}) {
        fm_->setOption(KsValue(), kFmContextOutputColorSpace);
        fm_->drawImage(drawn.get(), DyRectMake(0, 0, 4, 4), DyRectMake(0, 0, 4, 4));
        // Without an output space the values go out as they are: 0.25 + 0 and 0.25 + 0.5 blue.
        std::vector<uint8_t> px = pixels();
        EXPECT_NEAR(at(px, 1, 1)[0], 64, 1);
        EXPECT_NEAR(at(px, 1, 1)[2], 191, 1);
        // sRGB output: linear 0.5 is 0.7354 encoded, premultiplied by 0.5.
        fm_->setOption(KsValue(srgb), kFmContextOutputColorSpace);
        fm_->drawImage(drawn.get(), DyRectMake(10, 0, 4, 4), DyRectMake(0, 0, 4, 4));
        px = pixels();
        EXPECT_NEAR(at(px, 11, 1)[0], 94, 1);
        EXPECT_EQ(fm_->outputColorSpace(), srgb.get());
        // And back: the linear output again.
        fm_->setOption(KsValue(), kFmContextOutputColorSpace);
        fm_->drawImage(drawn.get(), DyRectMake(20, 0, 4, 4), DyRectMake(0, 0, 4, 4));
        px = pixels();
        EXPECT_NEAR(at(px, 21, 1)[0], 64, 1);
        ZGLLockContext(gl_.get());
        glClearColor(0, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        ZGLUnlockContext(gl_.get());
    }
}

TEST_F(FmContextDrawing, TexturesAndProvidersFeedImagesInTheirRowOrder) {
    fm_ = FmContext::makeWithZGLContext(gl_.get(), pix_.get(), nullptr);
    // A 2 x 2 texture: bottom row red, top row green (GL row order: first row is the bottom).
    const uint8_t texels[] = {255, 0, 0, 255, 255, 0, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255};
    GLuint tex = 0;
    ZGLLockContext(gl_.get());
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
    ZGLUnlockContext(gl_.get());
    struct Row {
        bool flipped;
        int bottomGreen;
    };
    for (Row r : {Row{false, 0}, Row{true, 255}}) {
        Ref<FmImage> image = FmImage::makeWithTexture(tex, GL_TEXTURE_2D, DySizeMake(2, 2), r.flipped, nullptr);
        ASSERT_TRUE(image);
        std::vector<uint8_t> out(16);
        ASSERT_TRUE(fm_->render(image.get(), out.data(), 8, DyRectMake(0, 0, 2, 2), kFmFormatRGBA8, nullptr));
        // Rendered rows are top first: the bottom row is the second.
        EXPECT_EQ(int(out[8 + 1]), r.bottomGreen) << r.flipped;
        EXPECT_EQ(int(out[1]), 255 - r.bottomGreen) << r.flipped;
    }
    // The engine puts back the texture parameters it changed.
    ZGLLockContext(gl_.get());
    glBindTexture(GL_TEXTURE_2D, tex);
    GLint filter = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
    EXPECT_EQ(filter, GL_LINEAR);
    glDeleteTextures(1, &tex);
    ZGLUnlockContext(gl_.get());

    // A provider answers tiles counted from the top: a 4 x 100 image's bottom 10 rows are the
    // tile at y 90 of height 10.
    struct Recorder : FmImageProvider {
        std::vector<std::pair<size_t, size_t>> asked;  // (y, height)
        void provideImageData(void* data, size_t rowBytes, size_t, size_t y, size_t w, size_t h, KsValue&) override {
            asked.emplace_back(y, h);
            for (size_t j = 0; j < h; ++j)
                for (size_t i = 0; i < w; ++i) {
                    uint8_t* p = static_cast<uint8_t*>(data) + j * rowBytes + i * 4;
                    p[0] = uint8_t(y + j), p[1] = 0, p[2] = 0, p[3] = 255;  // red = row from the top
                }
        }
    };
    auto recorder = std::make_shared<Recorder>();
    Ref<FmImage> tall = FmImage::makeWithProvider(recorder, 4, 100, kFmFormatRGBA8, nullptr, nullptr, {});
    std::vector<uint8_t> out(4 * 10 * 4);
    ASSERT_TRUE(fm_->render(tall.get(), out.data(), 16, DyRectMake(0, 0, 4, 10), kFmFormatRGBA8, nullptr));
    ASSERT_EQ(recorder->asked.size(), 1u);
    EXPECT_EQ(recorder->asked[0], (std::pair<size_t, size_t>{90, 10}));
    EXPECT_EQ(int(out[0]), 90);       // the top row of the rendered rectangle
    EXPECT_EQ(int(out[9 * 16]), 99);  // its bottom row
}

TEST(FmBitmapContext, DrawsIntoAttachedMemoryAndRefusesWhatItCannotUse) {
    VX_ASSERT_GL_AVAILABLE();
    Ref<FmContext> bitmap = FmContext::makeBitmapContext(nullptr);
    std::vector<uint8_t> memory(6 * 4 * 4, 0);
    EXPECT_FALSE(bitmap->setBitmap(memory.data(), 8, DyRectMake(0, 0, 6, 4), kFmFormatBGRA8));  // rows too short
    EXPECT_FALSE(bitmap->setBitmap(memory.data(), 24, DyRectMake(0, 0, 6, 4), kFmFormatNil));
    ASSERT_TRUE(bitmap->setBitmap(memory.data(), 24, DyRectMake(0, 0, 6, 4), kFmFormatBGRA8));
    // A green 2 x 2 square drawn at (3, 0): the bottom right corner, which is memory rows 2 and 3.
    Ref<FmImage> green = solid(0, 1, 0, 1, DyRectMake(0, 0, 2, 2));
    bitmap->drawImageAtPoint(green.get(), DyPoint{3, 0}, DyRectMake(0, 0, 2, 2));
    for (int row = 0; row < 4; ++row)
        for (int x = 0; x < 6; ++x) {
            bool inside = row >= 2 && x >= 3 && x < 5;
            const uint8_t* p = memory.data() + row * 24 + x * 4;
            EXPECT_EQ(int(p[1]), inside ? 255 : 0) << row << ", " << x;  // B G R A: green
            EXPECT_EQ(int(p[3]), inside ? 255 : 0);
        }
    ASSERT_TRUE(bitmap->setBitmap(nullptr, 0, DyRectMake(0, 0, 0, 0), kFmFormatNil));
    bitmap->drawImageAtPoint(green.get(), DyPoint{0, 0}, DyRectMake(0, 0, 2, 2));  // detached: nothing
    EXPECT_EQ(int(memory[1]), 0);
    // A GL context is not a bitmap context.
    Ref<ZGLPixelFormat> pix;
    Ref<ZGLContext> gl;
    GLint n = 0;
    ZGLPixelFormatAttribute attribs[] = {kZGLPFAListEnd};
    ASSERT_EQ(ZGLChoosePixelFormat(attribs, &pix, &n), kZGLNoError);
    ASSERT_EQ(ZGLCreateContext(pix.get(), nullptr, &gl), kZGLNoError);
    Ref<FmContext> onGL = FmContext::makeWithZGLContext(gl.get(), pix.get(), nullptr);
    EXPECT_FALSE(onGL->setBitmap(memory.data(), 24, DyRectMake(0, 0, 6, 4), kFmFormatBGRA8));
}

TEST(FmImageRecipe, ExtentsTransformsCropsAndShapes) {
    Ref<FmImage> red = solid(1, 0, 0, 1, DyRectMake(0, 0, 10, 8));
    EXPECT_TRUE(FmImage::makeWithColor(nullptr)->isInfinite());
    EXPECT_EQ(red->extent(), DyRectMake(0, 0, 10, 8));
    // Transformations fold into one node; crops outside the image give the empty image.
    Ref<FmImage> moved =
        red->imageByApplyingTransform({2, 0, 0, 2, 0, 0})->imageByApplyingTransform({1, 0, 0, 1, 3, -1});
    EXPECT_EQ(moved->extent(), DyRectMake(3, -1, 20, 16));
    EXPECT_EQ(moved->inputs()[0].get(), red.get());
    EXPECT_TRUE(DyRectIsNull(red->imageByCroppingToRect(DyRectMake(20, 20, 5, 5))->extent()));
    EXPECT_EQ(red->imageByCroppingToRect(DyRectMake(-5, -5, 100, 100)).get(), red.get());
    // A singular transformation leaves nothing.
    EXPECT_TRUE(DyRectIsNull(red->imageByApplyingTransform({0, 0, 0, 0, 1, 1})->extent()));
    // Shapes.
    Ref<FmFilterShape> a = FmFilterShape::makeWithRect(DyRectMake(0, 0, 4, 4));
    Ref<FmFilterShape> b = FmFilterShape::makeWithRect(DyRectMake(2, 2, 4, 4));
    EXPECT_EQ(a->unionWith(b.get())->extent(), DyRectMake(0, 0, 6, 6));
    EXPECT_EQ(a->intersectWith(b.get())->extent(), DyRectMake(2, 2, 2, 2));
    EXPECT_EQ(a->insetByX(1, 2)->extent(), DyRectMake(-1, -2, 6, 8));
    EXPECT_TRUE(a->unionWith(FmFilterShape::infinite().get())->isInfinite());
    EXPECT_EQ(FmFilterShape::infinite()->region(), nullptr);
    EXPECT_EQ(red->definition()->extent(), red->extent());
    // Bad bitmap arguments make no image.
    auto bytes = std::make_shared<KsBytes>(16);
    EXPECT_FALSE(FmImage::makeWithBitmapData(bytes, 4, DySizeMake(2, 2), kFmFormatRGBA8, nullptr));  // rows short
    EXPECT_FALSE(FmImage::makeWithBitmapData(bytes, 8, DySizeMake(2, 3), kFmFormatRGBA8, nullptr));  // data short
    EXPECT_FALSE(FmImage::makeWithBitmapData(bytes, 8, DySizeMake(0, 2), kFmFormatRGBA8, nullptr));
    EXPECT_TRUE(FmImage::makeWithBitmapData(bytes, 8, DySizeMake(2, 2), kFmFormatRGBA8, nullptr));
}

// Output spaces other than sRGB and linear go through a lookup table made by lcms2: sRGB pixels
// drawn or rendered into such a space match lcms2 transforming the same pixels, within one, on
// the OpenGL path (a drawn image and a drawn filter pass) and in host memory.
TEST_F(FmContextDrawing, OtherOutputSpacesMatchTheColourEngine) {
    // kW x kH opaque colours spread over the cube, top row first.
    std::vector<uint8_t> source(size_t(kW * kH * 4));
    for (size_t p = 0; p < size_t(kW * kH); ++p) {
        source[p * 4] = uint8_t((p * 37) % 256), source[p * 4 + 1] = uint8_t((p * 91 + 13) % 256);
        source[p * 4 + 2] = uint8_t(255 - (p * 53) % 256), source[p * 4 + 3] = 255;
    }
    Ref<DyColorSpace> srgb = DyColorSpaceCreateWithName(kDyColorSpaceGenericRGB);
    Ref<FmImage> image =
        FmImage::makeWithBitmapPointer(source.data(), size_t(kW) * 4, DySizeMake(kW, kH), kFmFormatRGBA8, srgb.get());
    // Wide primaries with a 1.8 gamma, as profile bytes; and a video space.
    cmsCIExyYTRIPLE wide = {{0.7347, 0.2653, 1}, {0.1152, 0.8264, 1}, {0.1566, 0.0177, 1}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 1.8);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE wideProfile = cmsCreateRGBProfile(cmsD50_xyY(), &wide, curves);
    cmsFreeToneCurve(gamma);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(wideProfile, nullptr, &size);
    KsBytes bytes(size);
    cmsSaveProfileToMem(wideProfile, bytes.data(), &size);
    cmsCloseProfile(wideProfile);
    for (Ref<DyColorSpace> space :
         {DyColorSpaceCreateWithICCProfile(bytes),
          DyColorSpaceCreateWithVideoParameters(DyVideoPrimaries::SMPTE_C, DyVideoTransferFunction::ITU_R_709,
                                                DyVideoMatrix::ITU_R_601)}) {
        ASSERT_TRUE(space);
        SCOPED_TRACE(space->name());
        std::vector<float> in(source.begin(), source.end()), out(source.size());
        for (float& v : in) v /= 255;
        cmsHPROFILE from = cmsCreate_sRGBProfile();
        cmsHPROFILE to = cmsOpenProfileFromMem(space->iccData().data(), cmsUInt32Number(space->iccData().size()));
        cmsHTRANSFORM t = cmsCreateTransform(from, TYPE_RGBA_FLT, to, TYPE_RGBA_FLT, INTENT_PERCEPTUAL, 0);
        ASSERT_TRUE(t);
        cmsDoTransform(t, in.data(), out.data(), cmsUInt32Number(kW * kH));
        cmsDeleteTransform(t);
        std::vector<uint8_t> want(source.size());
        for (size_t i = 0; i < out.size(); ++i) want[i] = uint8_t(std::lround(std::clamp(out[i], 0.0f, 1.0f) * 255));
        cmsCloseProfile(from);
        cmsCloseProfile(to);
        int differ = 0;
        for (size_t i = 0; i < source.size(); i += 4) differ += std::abs(int(want[i]) - int(source[i])) > 3;
        EXPECT_GT(differ, kW * kH / 4);  // the space really is another one
        auto compare = [&](const std::vector<uint8_t>& got, bool bottomFirst, const char* path) {
            int worst = 0;
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x)
                    for (int c = 0; c < 3; ++c) {
                        size_t i = size_t((y * kW + x) * 4 + c);
                        size_t j = size_t(((bottomFirst ? kH - 1 - y : y) * kW + x) * 4 + c);
                        worst = std::max(worst, std::abs(int(got[j]) - int(want[i])));
                    }
            EXPECT_LE(worst, 1) << path;
        };
        // Host memory.
        Ref<FmContext> bitmap = FmContext::makeBitmapContext(nullptr);
        std::vector<uint8_t> rendered(source.size());
        ASSERT_TRUE(bitmap->render(image.get(), rendered.data(), size_t(kW) * 4, DyRectMake(0, 0, kW, kH),
                                   kFmFormatRGBA8, space.get()));
        compare(rendered, false, "rendered");
        // The OpenGL path, the image itself and a pass drawn straight onto the destination.
        KsDictionary options{{kFmContextOutputColorSpace, KsValue(space)}};
        fm_ = FmContext::makeWithZGLContext(gl_.get(), pix_.get(), &options);
        Ref<FmFilter> identity = FmFilter::filterWithName("FmColorMatrix");
        identity->setValue(image, "inputImage");
        // A kernel pass with eight inputs takes the table as well.
        std::vector<Ref<FmKernel>> kernels = FmKernel::kernelsWithString(
            "kernel vec4 last(sampler a, sampler b, sampler c, sampler d, sampler e, sampler f, sampler g, sampler h)"
            " { return sample(h, samplerCoord(h)); }",
            nullptr);
        ASSERT_EQ(kernels.size(), 1u);
        Ref<FmImage> many = kernels[0]->apply(std::vector<KsValue>(8, KsValue(image)), FmKernelApplyOptions{});
        ASSERT_TRUE(many);
        for (const auto& [drawn, path] :
             {std::pair{image, "image"}, std::pair{identity->outputImage(), "pass"}, std::pair{many, "eight inputs"}}) {
            fm_->drawImage(drawn.get(), DyRectMake(0, 0, kW, kH), DyRectMake(0, 0, kW, kH));
            compare(pixels(), true, path);
        }
        fm_ = nullptr;
    }
}

// The working format sets the precision of the engine's intermediate results, and a quality below
// the drawing contexts' normal one resamples transformed images with the nearest pixel.
TEST(FmContextOptions, WorkingFormatAndQualityReachTheEngine) {
    VX_ASSERT_GL_AVAILABLE();
    Ref<DyColorSpace> linear = DyColorSpaceCreateWithName(kDyColorSpaceGenericRGBLinear);
    auto rendered = [&](const KsDictionary& options, const FmImage* image, int w) {
        Ref<FmContext> fm = FmContext::makeBitmapContext(&options);
        std::vector<float> px(size_t(w) * 4, -1.0f);
        EXPECT_TRUE(fm->render(image, px.data(), size_t(w) * 16, DyRectMake(0, 0, w, 1), kFmFormatRGBAf, linear.get()));
        return px;
    };

    // A grey between two 8-bit steps, and between two half-float steps.
    Ref<FmImage> grey = solid(0.3003, 0.3003, 0.3003, 1, DyRectMake(0, 0, 2, 1));
    const float exact = rendered({{kFmContextWorkingFormat, kFmFormatRGBAf}}, grey.get(), 2)[0];
    ASSERT_GT(exact, 0.0f);
    const auto onByteGrid = [](float v) { return std::abs(v * 255 - std::round(v * 255)) < 1e-3; };
    EXPECT_FALSE(onByteGrid(exact)) << exact;
    for (int32_t bytes : {kFmFormatRGBA8, kFmFormatARGB8}) {
        const float v = rendered({{kFmContextWorkingFormat, bytes}}, grey.get(), 2)[0];
        EXPECT_TRUE(onByteGrid(v)) << v;
        EXPECT_NEAR(v, exact, 0.5 / 255 + 1e-5);
    }
    const float half = rendered({}, grey.get(), 2)[0];
    EXPECT_NEAR(half, exact, 1e-3);
    EXPECT_EQ(rendered({{kFmContextWorkingFormat, 999}}, grey.get(), 2)[0], half);

    // Black then white moved a quarter pixel right: the second pixel interpolates to 0.75, or is
    // the white pixel itself at low quality.
    const float pair[8] = {0, 0, 0, 1, 1, 1, 1, 1};
    Ref<FmImage> bitmap = FmImage::makeWithBitmapPointer(pair, 32, DySizeMake(2, 1), kFmFormatRGBAf, linear.get());
    Ref<FmImage> moved = bitmap->imageByApplyingTransform(DyAffineTransform{1, 0, 0, 1, 0.25, 0});
    struct Case {
        double quality;
        float second;
    } cases[] = {{-3, 1.0f}, {-1.5, 1.0f}, {-1, 0.75f}, {0, 0.75f}, {1, 0.75f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quality);
        std::vector<float> px = rendered({{kFmContextQuality, c.quality}}, moved.get(), 2);
        EXPECT_NEAR(px[4], c.second, 2e-3);
        EXPECT_NEAR(px[7], 1.0f, 1e-3);
        EXPECT_NEAR(px[0], 0.0f, 1e-3);
    }
}

}  // namespace
