/*
 * Renders small layer trees with LyRenderer into an off-screen framebuffer and checks the pixels,
 * the update bounds and the time of the next frame. Target sets up the context and reads it back
 * as Pixels, whose rows run from the top while at() takes y from the bottom, as the layers' frames
 * do. imageOf, writePNG and expectMatchesGolden turn such pixels into images and compare them with
 * a stored PNG. Where animations matter, a KsTestClock sets the host time, so a test can stop at
 * an exact moment of a move.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Dy/DyContext.h"
#include "platform/Dy/DyImageDestination.h"
#include "platform/Dy/DyImageSource.h"
#include "platform/Ks/core/KsClock.h"
#include "platform/Ly/LyAnimation.h"
#include "platform/Ly/LyRenderer.h"
#include "platform/Ly/LyTextLayer.h"
#include "platform/Ly/LyTransaction.h"
#include "tests/support/GLTestSupport.h"

namespace {

struct Pixels {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;  // rows from the top
    // Turns a y from the bottom into a row from the top. In a 96 by 64 picture at(9, 22) is in row
    // 64 - 1 - 22 = 41, at byte (41 * 96 + 9) * 4 = 15780. The coordinates are not checked and
    // must lie inside the picture.
    const uint8_t* at(int x, int yUp) const { return rgba.data() + ((height - 1 - yUp) * width + x) * 4; }
};

// A context with an off-screen drawable of the size, bound and locked for the fixture's life.
struct Target {
    Ref<ZGLContext> ctx;
    int width, height;
    Target(int w, int h) : width(w), height(h) {
        ZGLPixelFormatAttribute attribs[] = {kZGLPFAColorSize, ZGLPixelFormatAttribute(32), kZGLPFAListEnd};
        Ref<ZGLPixelFormat> pix;
        GLint n = 0;
        EXPECT_EQ(ZGLChoosePixelFormat(attribs, &pix, &n), kZGLNoError);
        EXPECT_EQ(ZGLCreateContext(pix.get(), nullptr, &ctx), kZGLNoError);
        ZGLLockContext(ctx.get());
        EXPECT_EQ(ZGLSetOffScreenDrawable(ctx.get(), w, h), kZGLNoError);
        glBindFramebuffer(GL_FRAMEBUFFER, ZGLDrawableFramebuffer(ctx.get()));
        glViewport(0, 0, w, h);
        // Starts from transparent black, so a part that nothing draws on reads as 0.
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    ~Target() { ZGLUnlockContext(ctx.get()); }
    // Reads the framebuffer bound at the time of the call. OpenGL delivers the bottom row first,
    // so the rows are turned over: with a height of 64, row 0 of the result comes from row 63.
    Pixels read() const {
        Pixels p;
        p.width = width;
        p.height = height;
        std::vector<uint8_t> up(size_t(width * height * 4));
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, up.data());
        p.rgba.resize(up.size());
        for (int y = 0; y < height; ++y)
            std::copy_n(up.data() + (height - 1 - y) * width * 4, width * 4, p.rgba.data() + y * width * 4);
        return p;
    }
};

// The layout given here is that of Pixels: four 8-bit channels, alpha last, rows without gaps. The
// image gets a copy of the bytes, so p need not outlive it.
Ref<DyImage> imageOf(const Pixels& p) {
    return DyImageCreate(size_t(p.width), size_t(p.height), 8, 32, size_t(p.width) * 4,
                         DyColorSpaceCreateDeviceRGB().get(), kDyImageAlphaPremultipliedLast,
                         KsBytes(p.rgba.begin(), p.rgba.end()));
}

// A failed ASSERT returns from this function only: the test is marked as failed, but the caller
// goes on.
void writePNG(const Pixels& p, const std::string& path) {
    Ref<DyImageDestination> d = DyImageDestinationCreateWithPath(path, kDyImageTypePNG, 1);
    ASSERT_TRUE(d);
    Ref<DyImage> image = imageOf(p);
    DyImageDestinationAddImage(d.get(), image.get());
    ASSERT_TRUE(DyImageDestinationFinalize(d.get()));
}

// Compares with tests/fixtures/golden/<name>.png: every channel within 2 on all but 0.5 % of the
// pixels. A failing run writes the pixels and their difference beside the test log;
// VEXILO_UPDATE_GOLDEN=1 writes the golden image instead.
void expectMatchesGolden(const Pixels& p, const std::string& name) {
    std::string golden = std::string(VX_TEST_FIXTURES_DIR) + "/golden/" + name + ".png";
    if (const char* u = getenv("VEXILO_UPDATE_GOLDEN"); u && std::string(u) == "1") {
        writePNG(p, golden);
        // No comparison is made in an updating run.
        return;
    }
    Ref<DyImageSource> source = DyImageSourceCreateWithPath(golden);
    ASSERT_TRUE(source) << golden;
    DyImageDecodeOptions options;
    Ref<DyImage> g = DyImageSourceCreateImageAtIndex(source.get(), 0, options);
    ASSERT_TRUE(g);
    // The loop below walks both buffers by p's size, so the sizes have to agree first.
    ASSERT_EQ(int(g->width()), p.width);
    ASSERT_EQ(int(g->height()), p.height);
    // Through a bitmap context: PNG decodes unpremultiplied.
    Ref<DyContext> c = DyBitmapContextCreate(nullptr, g->width(), g->height(), 8, g->width() * 4,
                                             DyColorSpaceCreateDeviceRGB().get(), kDyImageAlphaPremultipliedLast);
    DyContextDrawImage(c.get(), DyRectMake(0, 0, double(p.width), double(p.height)), g.get());
    // Points into the context's own memory, so c must live until the loop is done.
    auto* expected = static_cast<const uint8_t*>(DyBitmapContextGetData(c.get()));
    Pixels diff = p;
    size_t off = 0;
    for (size_t i = 0; i < p.rgba.size(); i += 4) {
        bool bad = false;
        for (int k = 0; k < 4; ++k) {
            int dv = std::abs(int(p.rgba[i + k]) - int(expected[i + k]));
            // Scaled up to make small differences visible: 3 shows as 48, and 16 or more as 255.
            diff.rgba[i + k] = uint8_t(std::min(255, dv * 16));
            bad |= dv > 2;
        }
        // The alpha difference is already counted in bad. Left in place, equal alphas would store
        // 0 and make the difference image transparent.
        diff.rgba[i + 3] = 255;
        off += bad;
    }
    // One pixel in 200, rounded down: 96 * 64 = 6144 pixels allow 30.
    size_t allowed = p.rgba.size() / 4 / 200;
    EXPECT_LE(off, allowed) << name << ": pixels off by more than 2";
    if (off > allowed) {
        std::string dir = std::string(VX_TEST_BINARY_DIR) + "/Testing/Temporary";
        std::filesystem::create_directories(dir);
        writePNG(p, dir + "/" + name + "-actual.png");
        writePNG(diff, dir + "/" + name + "-diff.png");
    }
}

TEST(LyRenderer, TreeOfBackgroundBorderedHalfOpaqueSublayerAndTextMatchesGolden) {
    VX_ASSERT_GL_AVAILABLE();
    KsTestClock clock(1000);
    Target target(96, 64);
    Ref<LyLayer> root = LyLayer::layer();
    root->setFrame(DyRectMake(0, 0, 96, 64));
    root->setBackgroundColor(DyColor::makeRGB(1, 0, 0, 1));
    Ref<LyLayer> box = LyLayer::layer();
    // Covers x from 8 to 48 and y from 8 to 38. The probe at (9, 22) falls in the 3 pixel border,
    // the one at (28, 22) inside it.
    box->setFrame(DyRectMake(8, 8, 40, 30));
    box->setBackgroundColor(DyColor::makeRGB(0, 0, 1, 1));
    box->setBorderColor(DyColor::makeRGB(1, 1, 1, 1));
    box->setBorderWidth(3);
    box->setOpacity(0.5);
    Ref<LyTextLayer> text = LyTextLayer::layer();
    text->setFrame(DyRectMake(0, 40, 96, 24));
    text->setString("Vexilo");
    text->setFontSize(18);
    text->setAlignmentMode("center");
    root->addSublayer(box.get());
    root->addSublayer(text.get());

    Ref<LyRenderer> r = LyRendererForZGLContextObj(target.ctx.get());
    r->setLayer(root.get());
    r->setBounds(DyRectMake(0, 0, 96, 64));
    r->beginFrameAtTime(KsClock::hostTime());
    // Nothing has been drawn yet, so the first frame covers the whole bounds.
    EXPECT_TRUE(DyRectEqualToRect(r->updateBounds(), DyRectMake(0, 0, 96, 64)));
    r->render();
    r->endFrame();
    Pixels p = target.read();

    // What the golden image must show, checked here so that a wrong golden cannot pass.
    struct Probe {
        // Blue at half over red gives about (128, 0, 128). If the white border were blended over
        // that result instead of over plain red, its red and blue would both come out near 191,
        // not 255 and 128.
        int x, y, r, g, b;
        const char* what;
    } probes[] = {
        {80, 20, 255, 0, 0, "red background"},
        {28, 22, 128, 0, 128, "blue at half over red"},
        // The box is one picture at half opacity: its border covers its own blue.
        {9, 22, 255, 128, 128, "white border at half over red"},
    };
    for (const Probe& pr : probes) {
        const uint8_t* v = p.at(pr.x, pr.y);
        EXPECT_NEAR(v[0], pr.r, 3) << pr.what;
        EXPECT_NEAR(v[1], pr.g, 3) << pr.what;
        EXPECT_NEAR(v[2], pr.b, 3) << pr.what;
    }
    int whiteInText = 0;
    // Green tells the text from the rest: the background has none, and the box with its white
    // border ends at y = 38, below the rows counted here.
    for (int y = 40; y < 64; ++y)
        for (int x = 0; x < 96; ++x) whiteInText += p.at(x, y)[1] > 200;
    EXPECT_GT(whiteInText, 30) << "the text is drawn in white over the red";
    expectMatchesGolden(p, "ly-tree");
}

TEST(LyRenderer, DrawsAgainOnlyWhenTheTreeChangesOrAnimates) {
    VX_ASSERT_GL_AVAILABLE();
    KsTestClock clock(1000);
    Target target(32, 32);
    Ref<LyLayer> root = LyLayer::layer(), dot = LyLayer::layer();
    root->setFrame(DyRectMake(0, 0, 32, 32));
    dot->setFrame(DyRectMake(0, 0, 8, 8));
    dot->setBackgroundColor(DyColor::makeRGB(0, 1, 0, 1));
    root->addSublayer(dot.get());
    Ref<LyRenderer> r = LyRenderer::rendererWithZGLContext(target.ctx.get());
    r->setLayer(root.get());
    r->setBounds(DyRectMake(0, 0, 32, 32));
    // Runs one whole frame and returns its update bounds, taken between begin and render. A null
    // rect means there is nothing to draw.
    auto frame = [&] {
        r->beginFrameAtTime(KsClock::hostTime());
        DyRect u = r->updateBounds();
        r->render();
        r->endFrame();
        return u;
    };
    EXPECT_FALSE(DyRectIsNull(frame()));
    EXPECT_TRUE(DyRectIsNull(frame())) << "nothing changed";
    EXPECT_EQ(r->nextFrameTime(), INFINITY);

    // An update rect alone redraws its part.
    r->beginFrameAtTime(KsClock::hostTime());
    r->addUpdateRect(DyRectMake(0, 0, 4, 4));
    EXPECT_TRUE(DyRectEqualToRect(r->updateBounds(), DyRectMake(0, 0, 4, 4)));
    // The frame is closed without a render(), as only its bounds are of interest.
    r->endFrame();

    // A move animates: frames are due until it ends, then none.
    LyTransaction::begin();
    // The position is the dot's centre, which moves from (4, 4) to (28, 28).
    dot->setPosition(DyPoint{28, 28});
    LyTransaction::commit();
    EXPECT_FALSE(DyRectIsNull(frame()));
    // Due at once, as the dot is still moving.
    EXPECT_EQ(r->nextFrameTime(), KsClock::hostTime());
    clock.advance(0.125);
    frame();
    Pixels mid = target.read();
    double eased = LyMediaTimingFunction::functionWithName("default")->evaluate(0.5);
    // Both coordinates run from 4 to 28, so the dot stays on the diagonal and one x serves for
    // both. An eased value of 0.8, say, would put the centre at 4 + 24 * 0.8 = 23.2, rounded to
    // 23.
    int x = int(std::lround(4 + 24 * eased));
    EXPECT_GT(mid.at(x, x)[1], 200) << "the dot is at the eased middle";
    EXPECT_LT(mid.at(28, 28)[1], 50);
    // Now 0.125 + 0.2 = 0.325 s after the start, past the end of the move. One more frame puts the
    // dot in its last place, and only the frame after that finds nothing to draw.
    clock.advance(0.2);
    frame();
    EXPECT_TRUE(DyRectIsNull(frame())) << "the animation ended";
    Pixels end = target.read();
    EXPECT_GT(end.at(28, 28)[1], 200);
    EXPECT_LT(end.at(4, 4)[1], 50);
}

TEST(LyRenderer, ContentsBeyondTheTextureLimitAreClipped) {
    VX_ASSERT_GL_AVAILABLE();
    Target target(16, 16);
    Ref<LyRenderer> r = LyRenderer::rendererWithZGLContext(target.ctx.get());
    GLint max = r->maximumTextureSize();
    ASSERT_GT(max, 0);
    // An image one pixel wider than the limit: its right column is never uploaded.
    size_t w = size_t(max) + 1, h = 1;
    // Opaque white, so a drawn pixel is bright where the cleared target reads 0.
    KsBytes bytes(w * h * 4, 255);
    Ref<DyImage> image =
        DyImageCreate(w, h, 8, 32, w * 4, DyColorSpaceCreateDeviceRGB().get(), kDyImageAlphaPremultipliedLast, bytes);
    ASSERT_TRUE(image);
    Ref<LyLayer> root = LyLayer::layer();
    root->setFrame(DyRectMake(0, 0, 16, 16));
    root->setContents(image);
    r->setLayer(root.get());
    r->setBounds(DyRectMake(0, 0, 16, 16));
    r->beginFrameAtTime(1);
    r->render();
    r->endFrame();
    // OpenGL records an error for a texture wider than its limit, so uploading the full width
    // would fail here.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    Pixels p = target.read();
    EXPECT_GT(p.at(0, 8)[0], 200) << "the uploaded part is drawn";
}

}  // namespace

namespace {

TEST(LyRenderer, ATranslucentLayerIsComposedWithItsSublayersAsOnePicture) {
    VX_ASSERT_GL_AVAILABLE();
    KsTestClock clock(1000);
    // White; over it at half opacity a layer holding a green and a red square that overlap from
    // x = 24 to 40, and a bordered blue one.
    Ref<LyLayer> root = LyLayer::layer();
    root->setFrame(DyRectMake(0, 0, 64, 32));
    root->setBackgroundColor(DyColor::makeRGB(1, 1, 1, 1));
    Ref<LyLayer> group = LyLayer::layer();
    group->setFrame(DyRectMake(0, 0, 64, 32));
    group->setOpacity(0.5);
    Ref<LyLayer> green = LyLayer::layer(), red = LyLayer::layer();
    green->setFrame(DyRectMake(0, 0, 40, 16));
    green->setBackgroundColor(DyColor::makeRGB(0, 1, 0, 1));
    red->setFrame(DyRectMake(24, 0, 40, 16));
    red->setBackgroundColor(DyColor::makeRGB(1, 0, 0, 1));
    Ref<LyLayer> bordered = LyLayer::layer();
    bordered->setFrame(DyRectMake(0, 16, 64, 16));
    bordered->setBackgroundColor(DyColor::makeRGB(0, 0, 1, 1));
    bordered->setBorderColor(DyColor::makeRGB(0, 0, 0, 1));
    // At 4 pixels wide it holds the probe at x = 1, while (32, 24) lies inside it.
    bordered->setBorderWidth(4);
    bordered->setOpacity(0.5);
    root->addSublayer(group.get());
    group->addSublayer(green.get());
    group->addSublayer(red.get());
    root->addSublayer(bordered.get());

    struct Probe {
        // At (32, 8) the squares overlap. Blended one by one at half opacity, green would leave
        // (128, 255, 128) and red over it about (191, 128, 64). Composed first, the group gives
        // red at half over white, (255, 128, 128).
        int x, y, r, g, b;
        const char* what;
    } probes[] = {
        {8, 8, 128, 255, 128, "green alone at half over white"},
        {32, 8, 255, 128, 128, "red over green: only red shows, at half"},
        {56, 8, 255, 128, 128, "red alone"},
        {32, 24, 128, 128, 255, "blue at half over white"},
        {1, 24, 128, 128, 128, "the border over its own background: black at half, no blue"},
    };
    // Through the renderer into a framebuffer, and drawn into a 2-D context.
    Pixels gl, drawn;
    {
        Target target(64, 32);
        Ref<LyRenderer> r = LyRendererForZGLContextObj(target.ctx.get());
        r->setLayer(root.get());
        r->setBounds(DyRectMake(0, 0, 64, 32));
        r->beginFrameAtTime(KsClock::hostTime());
        r->render();
        r->endFrame();
        gl = target.read();
        // Takes the tree away from the renderer before the renderer and the target go, as the tree
        // is used again below.
        r->setLayer(nullptr);
    }
    Ref<DyContext> bitmap = DyBitmapContextCreate(nullptr, 64, 32, 8, 64 * 4, DyColorSpaceCreateDeviceRGB().get(),
                                                  kDyImageAlphaPremultipliedLast | kDyBitmapByteOrder32Big);
    root->renderInContext(bitmap.get());
    Ref<DyImage> image = DyBitmapContextCreateImage(bitmap.get());
    drawn.width = 64, drawn.height = 32;
    // The bitmap's rows are 64 * 4 = 256 bytes without padding and start at the top, as in Pixels,
    // so they are copied without being turned over.
    drawn.rgba.assign(image->pixels().begin(), image->pixels().begin() + 64 * 32 * 4);
    // The pairs refer to the two pictures and do not copy them, so the same probes run on both.
    for (const auto& [name, p] : {std::pair<const char*, const Pixels&>{"renderer", gl}, {"2-D context", drawn}}) {
        SCOPED_TRACE(name);
        for (const Probe& pr : probes) {
            const uint8_t* v = p.at(pr.x, pr.y);
            EXPECT_NEAR(v[0], pr.r, 3) << pr.what;
            EXPECT_NEAR(v[1], pr.g, 3) << pr.what;
            EXPECT_NEAR(v[2], pr.b, 3) << pr.what;
        }
    }
}

TEST(LyRenderer, TheRootOfADrawnTreeAnimatesItsChangesImplicitly) {
    KsTestClock clock(1000);
    ZGLPixelFormatAttribute attribs[] = {kZGLPFAColorSize, ZGLPixelFormatAttribute(32), kZGLPFAListEnd};
    Ref<ZGLPixelFormat> pix;
    GLint n = 0;
    Ref<ZGLContext> ctx;
    // This test never renders a frame, so the context gets no drawable. Where none can be made,
    // the test is skipped.
    if (ZGLChoosePixelFormat(attribs, &pix, &n) != kZGLNoError ||
        ZGLCreateContext(pix.get(), nullptr, &ctx) != kZGLNoError)
        GTEST_SKIP() << "no OpenGL context";
    Ref<LyLayer> root = LyLayer::layer();
    // Moves the root in its own transaction and tells whether an animation for "position" is there
    // afterwards. One left from an earlier move counts as well.
    auto move = [&](double x) {
        LyTransaction::begin();
        root->setPosition(DyPoint{x, 0});
        LyTransaction::commit();
        return root->animationForKey("position") != nullptr;
    };
    EXPECT_FALSE(move(10)) << "a root nobody draws changes at once";
    Ref<LyRenderer> r = LyRendererForZGLContextObj(ctx.get());
    r->setLayer(root.get());
    ASSERT_TRUE(move(110));
    clock.advance(0.125);
    double eased = LyMediaTimingFunction::functionWithName("default")->evaluate(0.5);
    // The move runs from 10 to 110, so the eased share of 100 is added to 10: a value of 0.8, say,
    // would give 90.
    EXPECT_NEAR(root->presentationLayer()->position().x, 10 + 100 * eased, 1e-6);
    r->setLayer(nullptr);
    // The animation from move(110) has to go first, or move(20) would find it and return true.
    root->removeAllAnimations();
    EXPECT_FALSE(move(20)) << "nor once its renderer lets it go";
}

}  // namespace
