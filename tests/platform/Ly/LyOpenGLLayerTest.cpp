/*
 * Drives LyOpenGLLayer subclasses through a LyRenderer and checks the requests they get and the
 * pixels that come out. RecordingLayer logs its requests as strings for the tests to compare or
 * count; the other two layers paint known colours, so that a wrong orientation or a mix-up between
 * layers shows in the framebuffer. Scene owns the renderer's side: a locked off-screen context, a
 * root layer, and frame(t), which runs begin, render and end in that order. Frame times are passed
 * in by hand. The pixel checks read whichever framebuffer is bound, so they rely on Scene's being
 * bound after a frame.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Ks/core/KsClock.h"
#include "platform/Ly/LyOpenGLLayer.h"
#include "platform/Ly/LyRenderer.h"
#include "platform/Ly/LyTransaction.h"
#include "platform/ZGL/ZGLPrivate.h"
#include "tests/support/GLTestSupport.h"

namespace {

// Records every request in order; draws a solid colour.
class RecordingLayer : public LyOpenGLLayer {
public:
    static Ref<RecordingLayer> make(bool background = false) {
        Ref<RecordingLayer> l = Ref<RecordingLayer>::adopt(new RecordingLayer());
        l->background_ = background;
        return l;
    }
    bool drawsOnBackgroundThread() const override { return background_; }
    // Forwards to the base class and keeps the result as a bare pointer. It holds no reference and
    // serves only to recognise the same object in later calls.
    Ref<ZGLPixelFormat> copyZGLPixelFormatForDisplayMask(uint32_t mask) override {
        note("pixelFormat " + std::to_string(mask));
        Ref<ZGLPixelFormat> pix = LyOpenGLLayer::copyZGLPixelFormatForDisplayMask(mask);
        pixelFormat = pix.get();
        return pix;
    }
    Ref<ZGLContext> copyZGLContextForPixelFormat(ZGLPixelFormatObj pix) override {
        note(pix == pixelFormat ? "context for it" : "context for another format");
        Ref<ZGLContext> ctx = LyOpenGLLayer::copyZGLContextForPixelFormat(pix);
        context = ctx.get();
        return ctx;
    }
    bool canDrawInZGLContext(ZGLContextObj ctx, ZGLPixelFormatObj pix, double layerTime,
                             const LyTimeStamp* ts) override {
        // Noted before the answer is known, so a refusal is logged as well: counting "canDraw"
        // counts requests, not drawings.
        note(ctx == context && pix == pixelFormat ? "canDraw" : "canDraw elsewhere");
        times.push_back(layerTime);
        if (ts) stamps.push_back(ts->hostTime);
        return canDraw;
    }
    void drawInZGLContext(ZGLContextObj ctx, ZGLPixelFormatObj, double, const LyTimeStamp*) override {
        // Reads "draw" only if the context is the one made for this layer, layerBeingDrawn() names
        // this layer and that context is current. If one of these fails, "draw elsewhere" breaks
        // the logs and counts the tests expect.
        note(ctx == context && layerBeingDrawn() == this && ZGLGetCurrentContext() == ctx ? "draw" : "draw elsewhere");
        drawThread = std::this_thread::get_id();
        glClearColor(0, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    void releaseZGLContext(ZGLContextObj ctx) override { note(ctx == context ? "release context" : "release ?"); }
    void layerDidBecomeVisible(bool visible) override {
        // Unlike the two release calls, this one is passed on to the base class before it is
        // noted.
        LyOpenGLLayer::layerDidBecomeVisible(visible);
        note(visible ? "visible" : "invisible");
    }
    void releaseZGLPixelFormat(ZGLPixelFormatObj pix) override {
        note(pix == pixelFormat ? "release pixelFormat" : "release ?");
    }
    // Returns a copy made under the mutex, so a test can compare it while another thread adds
    // entries.
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> g(m);
        return log;
    }
    // Matches whole entries: count("draw") leaves out "canDraw" and "draw elsewhere".
    size_t count(const std::string& what) {
        std::lock_guard<std::mutex> g(m);
        return size_t(std::count(log.begin(), log.end(), what));
    }

    ZGLPixelFormatObj pixelFormat = nullptr;
    ZGLContextObj context = nullptr;
    std::atomic<bool> canDraw{true};
    std::vector<double> times, stamps;
    std::thread::id drawThread;

private:
    // A layer may draw on another thread than the test's, so entries go in under m.
    void note(std::string s) {
        std::lock_guard<std::mutex> g(m);
        log.push_back(std::move(s));
    }
    bool background_ = false;
    std::mutex m;
    std::vector<std::string> log;
};

// Members are destroyed from the last to the first, so the root and the renderer go before the
// context the renderer was made with. Keep ctx declared first.
struct Scene {
    Ref<ZGLContext> ctx;
    Ref<LyRenderer> renderer;
    Ref<LyLayer> root = LyLayer::layer();
    explicit Scene(LyLayer* gl) {
        ZGLPixelFormatAttribute attribs[] = {kZGLPFAColorSize, ZGLPixelFormatAttribute(32), kZGLPFAListEnd};
        Ref<ZGLPixelFormat> pix;
        GLint n = 0;
        ZGLChoosePixelFormat(attribs, &pix, &n);
        ZGLCreateContext(pix.get(), nullptr, &ctx);
        // Stays locked until the destructor, through the frames and pixel reads of a test.
        ZGLLockContext(ctx.get());
        ZGLSetOffScreenDrawable(ctx.get(), 16, 16);
        glBindFramebuffer(GL_FRAMEBUFFER, ZGLDrawableFramebuffer(ctx.get()));
        glViewport(0, 0, 16, 16);
        root->setFrame(DyRectMake(0, 0, 16, 16));
        gl->setFrame(DyRectMake(0, 0, 16, 16));
        root->addSublayer(gl);
        renderer = LyRenderer::rendererWithZGLContext(ctx.get());
        renderer->setLayer(root.get());
        renderer->setBounds(DyRectMake(0, 0, 16, 16));
        LyTransaction::flush();
    }
    ~Scene() { ZGLUnlockContext(ctx.get()); }
    // One whole refresh. The same t serves as the frame time and as the stamp's host time.
    void frame(double t) {
        LyTimeStamp ts{t, 1.0 / 60};
        renderer->beginFrameAtTime(t, &ts);
        renderer->render();
        renderer->endFrame();
    }
    uint8_t blueAtCentre() {
        uint8_t px[4];
        glReadPixels(8, 8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
        return px[2];
    }
};

// Two frames must give two pairs of canDraw and draw, but one pixel format and one context: those
// are kept until releaseGLResources(), which lets the context go before its format.
TEST(LyOpenGLLayer, RequestsComeInOrderAndTheDrawingIsComposited) {
    VX_ASSERT_GL_AVAILABLE();
    KsTestClock clock(1000);
    Ref<RecordingLayer> gl = RecordingLayer::make();
    gl->setAsynchronous(true);
    // At frame time 1000 this gives a layer time of 1000 - 900 = 100, while the stamp keeps the
    // host time.
    gl->setBeginTime(900);
    Scene s(gl.get());
    s.frame(1000);
    s.frame(1000 + 1.0 / 60);
    EXPECT_GT(s.blueAtCentre(), 250) << "the layer's drawing shows in the renderer's framebuffer";
    gl->releaseGLResources();
    EXPECT_EQ(gl->calls(), (std::vector<std::string>{"visible", "pixelFormat 1", "context for it", "canDraw", "draw",
                                                     "canDraw", "draw", "release context", "release pixelFormat"}));
    ASSERT_EQ(gl->times.size(), 2u);
    EXPECT_DOUBLE_EQ(gl->times[0], 100) << "layer time, from the layer's begin time";
    EXPECT_DOUBLE_EQ(gl->stamps[1], 1000 + 1.0 / 60);
}

TEST(LyOpenGLLayer, RefreshesFollowTheAsynchronousFlagAndTheFrameRateCap) {
    VX_ASSERT_GL_AVAILABLE();
    KsTestClock clock(1000);
    Ref<RecordingLayer> gl = RecordingLayer::make();
    Scene s(gl.get());
    gl->setNeedsDisplay();
    // One request and four refreshes: a single drawing, after which no further frame is due.
    for (int i = 0; i < 4; ++i) s.frame(1000 + i / 60.0);
    EXPECT_EQ(gl->count("draw"), 1u) << "not asynchronous: drawn on redisplay requests only";
    EXPECT_EQ(s.renderer->nextFrameTime(), INFINITY);
    gl->setNeedsDisplay();
    s.frame(1001);
    EXPECT_EQ(gl->count("draw"), 2u);

    gl->setAsynchronous(true);
    gl->setMaximumFrameRate(30);
    // Six refreshes cover 0.1 s, which makes three drawings at 30 a second. With the two from
    // before, the count comes to 5.
    for (int i = 1; i <= 6; ++i) s.frame(1002 + i / 60.0);
    EXPECT_EQ(gl->count("draw"), 5u) << "every other 60 Hz refresh at 30 frames a second";
    EXPECT_LT(s.renderer->nextFrameTime(), INFINITY);

    // A layer that cannot draw keeps what it drew last.
    gl->canDraw = false;
    s.frame(1003);
    EXPECT_GT(s.blueAtCentre(), 250);
    gl->releaseGLResources();
    // Still one after the change to asynchronous, the new cap and the refusal to draw: none of
    // these makes the layer ask for a new format.
    EXPECT_EQ(gl->count("pixelFormat 1"), 1u);
    EXPECT_EQ(gl->count("context for it"), 1u);
}

// Refreshes that do not fall on the frames' times: the layer keeps the rate of its cap instead
// of losing each refresh's lateness (with refreshes every 10 ms, a 30 Hz cap drew every 40 ms),
// and two frames stay at least half a period apart.
TEST(LyOpenGLLayer, ACappedLayerKeepsItsRateWhateverTheRefreshTimes) {
    VX_ASSERT_GL_AVAILABLE();
    KsTestClock clock(1000);
    Ref<RecordingLayer> gl = RecordingLayer::make();
    Scene s(gl.get());
    gl->setAsynchronous(true);
    gl->setMaximumFrameRate(30);
    struct Case {
        const char* name;
        double step, jitter;
    };
    double t = 1000;
    for (const Case& c : {Case{"every 10 ms", 0.010, 0}, Case{"every 7 to 13 ms", 0.010, 0.003}}) {
        SCOPED_TRACE(c.name);
        t += 1;  // a long gap: the cadence starts again
        // The stamps of the case before stay in the vector, so this case's begin here. They are
        // taken in canDrawInZGLContext(), where the answer stays true throughout this test.
        const size_t before = gl->stamps.size();
        // i % 3 - 1 runs through -1, 0 and 1, so a jitter of 3 ms gives steps of 7, 10 and 13 ms.
        // These cancel out over three refreshes, so 300 of them last 3 s in both cases: 3 * 30 =
        // 90 drawings, give or take one.
        for (int i = 0; i < 300; ++i) s.frame(t += c.step + (i % 3 - 1) * c.jitter);
        const std::vector<double> drawn(gl->stamps.begin() + std::ptrdiff_t(before), gl->stamps.end());
        EXPECT_GE(drawn.size(), 89u) << "three seconds at 30 frames a second";
        EXPECT_LE(drawn.size(), 91u);
        // Half a period is 0.5 / 30 s, about 16.7 ms. A drawing that follows a late one may come
        // sooner than a full period, but not sooner than this.
        for (size_t k = 1; k < drawn.size(); ++k) EXPECT_GE(drawn[k] - drawn[k - 1], 0.5 / 30) << k;
    }
}

TEST(LyOpenGLLayer, ClassesThatAskAreDrawnOnTheirOwnThread) {
    VX_ASSERT_GL_AVAILABLE();
    KsTestClock clock(1000);
    Ref<RecordingLayer> gl = RecordingLayer::make(true);
    Scene s(gl.get());
    gl->setNeedsDisplay();
    s.frame(1000);
    double t = 1000;
    // The finished drawing is picked up at a later frame; frames stay due until then.
    bool shown = false;
    // The drawing thread works in real time, so this waits in real time too: up to 2000 rounds of
    // at least 1 ms, ending as soon as blue shows.
    for (int i = 0; i < 2000 && !shown; ++i) {
        // A due time no later than t asks for another frame now. With INFINITY here, a caller that
        // goes by this time would stop and not pick up the finished drawing.
        EXPECT_LE(s.renderer->nextFrameTime(), t);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        s.frame(t += 0.001);
        shown = s.blueAtCentre() > 250;
    }
    EXPECT_TRUE(shown);
    EXPECT_NE(gl->drawThread, std::this_thread::get_id());
    EXPECT_EQ(gl->count("draw"), 1u) << "drawn as the layer itself, in its own context";
    gl->releaseGLResources();
    EXPECT_EQ(gl->calls().back(), "release pixelFormat");
}

// Draws its lower half red and its upper half green (in OpenGL's rows, from the bottom).
class HalvesLayer : public LyOpenGLLayer {
public:
    static Ref<HalvesLayer> make() { return Ref<HalvesLayer>::adopt(new HalvesLayer()); }
    // glClear keeps to the scissor box, so two clears paint two halves. The upper one takes h - h
    // / 2 rows to cover odd heights too: of 5 rows, 2 are red and 3 green.
    void drawInZGLContext(ZGLContextObj ctx, ZGLPixelFormatObj, double, const LyTimeStamp*) override {
        GLsizei w = 0, h = 0;
        ZGLGetDrawableSize(ctx, &w, &h);
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, 0, w, h / 2);
        glClearColor(1, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glScissor(0, h / 2, w, h - h / 2);
        glClearColor(0, 1, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        // The scissor test is context state and would go on cutting later clears in this context.
        glDisable(GL_SCISSOR_TEST);
    }
};

TEST(LyOpenGLLayer, DrawingsReachTheRendererUprightThroughImagesOrReadBack) {
    VX_ASSERT_GL_AVAILABLE();
    struct Case {
        const char* name;
        bool imagesAvailable;
    } cases[] = {{"drawable image", true}, {"read back", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KsTestClock clock(1000);
        // Has to be set before the frame that draws. It is put back right after that frame, ahead
        // of the checks, so that later tests find images available again.
        detail::zgl::setDrawableImagesUnavailableForTesting(!c.imagesAvailable);
        Ref<HalvesLayer> gl = HalvesLayer::make();
        Scene s(gl.get());
        gl->setNeedsDisplay();
        s.frame(1000);
        detail::zgl::setDrawableImagesUnavailableForTesting(false);
        // The two ways exclude each other: a drawing passed on as an image leaves the contents
        // null, and one read back sets the contents and has no image.
        EXPECT_EQ(gl->backingDrawableImage() != nullptr, c.imagesAvailable);
        EXPECT_EQ(gl->contents() != nullptr, !c.imagesAvailable);
        uint8_t low[4], high[4];
        // OpenGL counts rows from the bottom, so y = 3 lies in the lower half and y = 12 in the
        // upper.
        glReadPixels(8, 3, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, low);
        glReadPixels(8, 12, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, high);
        EXPECT_GT(low[0], 250);
        EXPECT_LT(low[1], 5);
        EXPECT_GT(high[1], 250);
        EXPECT_LT(high[0], 5);

        // Drawn into a 2-D context (user space from the bottom), the drawing keeps its sides.
        Ref<DyContext> bitmap = DyBitmapContextCreate(nullptr, 16, 16, 8, 64, DyColorSpaceCreateDeviceRGB().get(),
                                                      kDyImageAlphaPremultipliedLast | kDyBitmapByteOrder32Big);
        s.root->renderInContext(bitmap.get());
        Ref<DyImage> drawn = DyBitmapContextCreateImage(bitmap.get());
        const KsBytes& px = drawn->pixels();
        // A row takes 16 * 4 = 64 bytes. Column 8 of row 2 starts at 128 + 32 = 160, and that of
        // row 13 at 832 + 32 = 864.
        size_t top = 2 * 64 + 8 * 4, bottom = 13 * 64 + 8 * 4;  // rows from the top
        EXPECT_GT(px[top + 1], 250) << "upper half green";
        EXPECT_GT(px[bottom], 250) << "lower half red";
        EXPECT_LT(px[bottom + 1], 5);
        gl->releaseGLResources();
    }
}

TEST(LyOpenGLLayer, LayersOutOfSightAreToldAndNotDrawn) {
    VX_ASSERT_GL_AVAILABLE();
    KsTestClock clock(1000);
    Ref<RecordingLayer> gl = RecordingLayer::make();
    gl->setAsynchronous(true);
    Ref<LyLayer> parent = LyLayer::layer();
    parent->setFrame(DyRectMake(0, 0, 16, 16));
    double t = 1000;
    {
        // The block ends the scene while gl lives on, so its log can be read once the renderer is
        // gone.
        Scene s(parent.get());
        parent->addSublayer(gl.get());
        gl->setFrame(DyRectMake(0, 0, 16, 16));
        s.frame(t += 0.1);
        s.frame(t += 0.1);
        EXPECT_EQ(gl->count("visible"), 1u) << "told once";
        EXPECT_EQ(gl->count("draw"), 2u);

        struct Step {
            const char* what;
            std::function<void()> change;
            bool visible;
        } steps[] = {
            {"a layer above hidden", [&] { parent->setHidden(true); }, false},
            {"shown again", [&] { parent->setHidden(false); }, true},
            {"hidden itself", [&] { gl->setHidden(true); }, false},
            {"unhidden", [&] { gl->setHidden(false); }, true},
            {"out of the tree", [&] { gl->removeFromSuperlayer(); }, false},
            {"back in the tree", [&] { parent->addSublayer(gl.get()); }, true},
        };
        // The steps depend on their order: each hiding step is undone by the one after it, so the
        // layer is back in sight at the end.
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            // Two frames follow the change, so a message repeated with the second one would give
            // told + 2.
            size_t told = gl->count(step.visible ? "visible" : "invisible"), drawn = gl->count("draw");
            step.change();
            s.frame(t += 0.1);
            s.frame(t += 0.1);
            EXPECT_EQ(gl->count(step.visible ? "visible" : "invisible"), told + 1);
            EXPECT_EQ(gl->isVisible(), step.visible);
            EXPECT_EQ(gl->count("draw"), drawn + (step.visible ? 2 : 0)) << ::testing::PrintToString(gl->calls());
        }
        // Shows that the "invisible" found after the block comes from the scene's end and not from
        // a step.
        EXPECT_EQ(gl->calls().back(), "draw");
    }
    EXPECT_EQ(gl->calls().back(), "invisible") << "the renderer's end takes its layers out of sight";
    gl->releaseGLResources();
}

// Fills itself with one colour, in a context it may share with other layers.
class SharedContextLayer : public LyOpenGLLayer {
public:
    static Ref<SharedContextLayer> make(Ref<ZGLContext> shared, float r, float g, float b) {
        Ref<SharedContextLayer> l = Ref<SharedContextLayer>::adopt(new SharedContextLayer());
        l->shared_ = std::move(shared);
        l->rgb_[0] = r, l->rgb_[1] = g, l->rgb_[2] = b;
        return l;
    }
    // Ignores the format and hands out the same context every time, so layers made with one
    // context take turns drawing in it.
    Ref<ZGLContext> copyZGLContextForPixelFormat(ZGLPixelFormatObj) override { return shared_; }
    // Without a scissor box the clear wipes out whatever another layer left in the drawable. A
    // picture not taken before the next layer draws would show the wrong colour.
    void drawInZGLContext(ZGLContextObj, ZGLPixelFormatObj, double, const LyTimeStamp*) override {
        glClearColor(rgb_[0], rgb_[1], rgb_[2], 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }

private:
    Ref<ZGLContext> shared_;
    float rgb_[3] = {0, 0, 0};
};

TEST(LyOpenGLLayer, LayersSharingAContextEachShowTheirOwnDrawing) {
    VX_ASSERT_GL_AVAILABLE();
    struct Case {
        const char* name;
        bool imagesAvailable;
    } cases[] = {{"drawable image", true}, {"read back", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KsTestClock clock(1000);
        detail::zgl::setDrawableImagesUnavailableForTesting(!c.imagesAvailable);
        ZGLPixelFormatAttribute attribs[] = {kZGLPFAColorSize, ZGLPixelFormatAttribute(32), kZGLPFAListEnd};
        Ref<ZGLPixelFormat> pix;
        GLint n = 0;
        ASSERT_EQ(ZGLChoosePixelFormat(attribs, &pix, &n), kZGLNoError);
        Ref<ZGLContext> shared;
        ASSERT_EQ(ZGLCreateContext(pix.get(), nullptr, &shared), kZGLNoError);
        // Three layers of one size side by side in one frame, drawn in their order: the third
        // must not show in the first two.
        Ref<SharedContextLayer> layers[] = {SharedContextLayer::make(shared, 1, 0, 0),
                                            SharedContextLayer::make(shared, 0, 1, 0),
                                            SharedContextLayer::make(shared, 0, 0, 1)};
        Ref<LyLayer> row = LyLayer::layer();
        Scene s(row.get());
        for (int i = 0; i < 3; ++i) {
            layers[i]->setFrame(DyRectMake(i * 5, 0, 5, 16));
            row->addSublayer(layers[i].get());
        }
        // The layers were added after the flush in Scene's constructor, so they need one of their
        // own before the first frame.
        LyTransaction::flush();
        // In the second round the layers already have a picture from the first, so drawing anew
        // over it is tested as well.
        for (double t : {1000.0, 1000.1}) {
            SCOPED_TRACE(t);
            for (auto& l : layers) l->setNeedsDisplay();
            s.frame(t);
            for (int i = 0; i < 3; ++i) {
                uint8_t px[4];
                // The layers start at x = 0, 5 and 10, so the probes at 2, 7 and 12 hit their
                // middle columns.
                glReadPixels(i * 5 + 2, 8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
                for (int channel = 0; channel < 3; ++channel)
                    EXPECT_EQ(px[channel] > 128, channel == i) << "layer " << i << " channel " << channel;
            }
        }
        detail::zgl::setDrawableImagesUnavailableForTesting(false);
        for (auto& l : layers) l->releaseGLResources();
    }
}

}  // namespace
