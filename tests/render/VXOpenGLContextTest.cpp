/*
 * Exercises the OpenGL context's push and pop cycle against a real framebuffer. A push reads the
 * viewport, derives frame, bounds and matrices from it, announces changes to the state's patch and
 * erases the background; a pop puts the GL state back. The fixture owns the renderer that owns the
 * drawing surface, and the tests alter settings or the viewport between cycles. Raw GL calls are
 * made with the platform context locked, and each successful push is paired with a pop.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "RenderTestSupport.h"
#include "graph/VXColor.h"
#include "platform/Dy/DyImage.h"
#include "render/VXRenderer.h"
#include "tests/support/Exceptions.h"
#include "tests/support/GLStateSnapshot.h"
#include "tests/support/LogCapture.h"

namespace {

// A context drawing into an 8-bit framebuffer of its own, with a render state for a bare patch.
class OpenGLContext : public ::testing::Test {
protected:
    // The order matters: the renderer creates the context, the context names the class of render
    // state it needs, and that state is then bound to both the context and the root patch.
    void SetUp() override {
        VX_ASSERT_GL_AVAILABLE();
        vxtest::registerRenderTestPatches();
        root = GFNode::make<VXPatch>();
        renderer = VXRenderer::makeOffScreenWithPixelFormat(nullptr, 320, 240, nullptr, root.get());
        ASSERT_TRUE(renderer);
        context = renderer->renderingContext();
        c = vxtest::platformContextOf(context);
        Ref<KsObject> s = context->renderStateClass()->createInstance();
        state = ksCast<VXOpenGLRenderState>(s);
        ASSERT_TRUE(state && state->initWithContext(context, root.get()));
    }
    // The lock makes the context current for the GL call. The new size has no effect on frame and
    // bounds until the next push reads it.
    void viewport(int x, int y, int w, int h) {
        ZGLLockContext(c);
        glViewport(x, y, w, h);
        ZGLUnlockContext(c);
    }
    // A refused push stops after the first half, so didPushRenderState is not called and no pop
    // may follow. Callers assert the result for that reason.
    bool push() {
        if (!context->willPushRenderState(state.get())) return false;
        context->didPushRenderState(state.get());
        return true;
    }
    void pop() {
        context->willPopRenderState(state.get());
        context->didPopRenderState(state.get());
    }
    Ref<DyImage> snapshot() { return ksCast<DyImage>(renderer->createSnapshotImageOfType("DyImage")); }

    Ref<VXPatch> root;
    Ref<VXRenderer> renderer;
    VXOpenGLContext* context = nullptr;
    ZGLContextObj c = nullptr;
    Ref<VXOpenGLRenderState> state;
};

// Elements are in OpenGL's column order, so index 14 is the translation along z and index 11 feeds
// the perspective divide. The tolerance absorbs rounding in the computed values.
void expectMatrix(const double* actual, const std::vector<double>& expected) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(actual[i], expected[size_t(i)], 1e-6) << "element " << i;
}

TEST_F(OpenGLContext, PushTakesFrameAndBoundsFromTheViewport) {
    viewport(0, 0, 640, 480);
    ASSERT_TRUE(push());
    EXPECT_EQ(context->fullFrame(), DyRectMake(0, 0, 640, 480));
    // The width is 2 units whatever the pixel size, and the height follows the aspect ratio: 2 *
    // 480 / 640 = 1.5, centred on the origin, hence -1 and -0.75.
    EXPECT_EQ(context->bounds(), DyRectMake(-1, -0.75, 2, 1.5));
    pop();
    EXPECT_EQ(context->fullFrame(), DyRectMake(0, 0, 640, 480)) << "the viewport's geometry stays after the pop";
}

TEST_F(OpenGLContext, AnEmptyViewportKeepsTheBoundsAndTheMatricesFinite) {
    viewport(0, 0, 320, 240);
    ASSERT_TRUE(push());
    pop();
    const DyRect bounds = context->bounds();
    // A zero width, a zero height and both at once would each upset the aspect ratio or its
    // inverse. The bounds of the last non-empty viewport stay in use instead.
    for (auto [w, h] : {std::pair{0, 240}, std::pair{320, 0}, std::pair{0, 0}}) {
        viewport(0, 0, w, h);
        ASSERT_TRUE(push());
        EXPECT_EQ(context->bounds(), bounds) << w << "x" << h;
        for (double v : context->matrices().projection) EXPECT_TRUE(std::isfinite(v)) << w << "x" << h;
        pop();
    }
}

TEST_F(OpenGLContext, ProjectionsForFieldsOfViewSixtyAndZero) {
    viewport(0, 0, 320, 240);
    // The aspect ratio, 320 / 240 = 1.333, written as the width of the bounds over their height.
    const double a = 2.0 / 1.5;
    // Field of view 60: a frustum with near 0.1 and far 100, then -w / (2 tan 30°) along z.
    const double t = std::tan(30.0 * M_PI / 180.0), n = 0.1, f = 100;
    // Half the near plane's width is 0.1 * tan 30° = 0.0577. The shift dz is -1 / tan 30° =
    // -1.732, the distance at which the view is exactly 2 units wide, so the bounds fill the
    // viewport at z = 0.
    const double r = 0.1 * t, top = 0.1 * t / a, dz = 2 / (-2 * t);
    const double c2 = -(f + n) / (f - n), d2 = -2 * f * n / (f - n);
    ASSERT_TRUE(push());
    // This is the frustum multiplied by the translation along z, which is why the last column
    // holds c2 * dz + d2 and -dz instead of d2 and 0.
    expectMatrix(context->matrices().projection,
                 {n / r, 0, 0, 0, 0, n / top, 0, 0, 0, 0, c2, -1, 0, 0, c2 * dz + d2, -dz});
    pop();

    // Field of view 0: an orthographic projection over the full bounds, depth -100 to 100.
    context->setFieldOfView(0);
    ASSERT_TRUE(push());
    // The scales are 2 / 2 = 1, 2 / 1.5 = 1 / 0.75 and -2 / 200 = -0.01. The volume is
    // symmetrical, so there is no translation.
    expectMatrix(context->matrices().projection, {1, 0, 0, 0, 0, 1 / 0.75, 0, 0, 0, 0, -0.01, 0, 0, 0, 0, 1});
    pop();

    // The upper limit itself is allowed; half a degree more raises.
    EXPECT_NO_THROW(context->setFieldOfView(180));
    EXPECT_NE(reasonOf([&] {
                  context->setFieldOfView(180.5f);
              }).find("Argument \"fov\" does not verify \"(fov >= 0.0) && (fov <= 180.0)\""),
              std::string::npos);
}

TEST_F(OpenGLContext, PopRestoresTheStateThePushFound) {
    struct Case {
        bool flipped, resetMatrices, scissor;
    };
    for (const Case& k : {Case{false, false, false}, Case{true, false, false}, Case{true, true, true}}) {
        context->setFlipped(k.flipped);
        context->setResetMatrices(k.resetMatrices);
        context->setScissorTest(k.scissor);
        ZGLLockContext(c);
        // Both values differ from OpenGL's defaults, so a pop that reset to defaults instead of
        // restoring what it found would show up in the comparison.
        glMatrixMode(GL_TEXTURE);
        glFrontFace(GL_CW);
        ZGLUnlockContext(c);
        vxtest::GLStateSnapshot before(c);
        ASSERT_TRUE(push());
        GLint face = 0;
        ZGLLockContext(c);
        glGetIntegerv(GL_FRONT_FACE, &face);
        ZGLUnlockContext(c);
        // Flipping mirrors the picture and so reverses the winding on screen. The push selects the
        // front face to match, whatever was set before it.
        EXPECT_EQ(face, k.flipped ? GL_CW : GL_CCW);
        pop();
        EXPECT_EQ(before.differencesFrom(vxtest::GLStateSnapshot(c)), "") << k.flipped << k.resetMatrices << k.scissor;
        EXPECT_EQ(context->isFlipped(), k.flipped);
    }
}

TEST_F(OpenGLContext, ChangesBetweenPushesAreAnnouncedOnce) {
    Ref<RListener> listener = GFNode::make<RListener>();
    // Binding the state to the listener in place of the root sends the change messages to an
    // object that records them.
    ASSERT_TRUE(state->initWithContext(context, listener.get()));
    using Messages = std::vector<std::string>;
    viewport(0, 0, 320, 240);
    ASSERT_TRUE(push());
    pop();
    EXPECT_EQ(listener->messages, Messages{}) << "the first push announces nothing";
    context->setColorSpace(VXGetIndexedColorSpace(8));
    context->setFieldOfView(30);
    ASSERT_TRUE(push());
    pop();
    // The messages come in the push's own order, field of view first, although the colour space
    // was set first.
    EXPECT_EQ(listener->messages,
              (Messages{"openGLContext.fieldOfViewDidChange", "graphicsContext.colorspaceDidChange"}));
    listener->messages.clear();
    ASSERT_TRUE(push());
    pop();
    EXPECT_EQ(listener->messages, Messages{});
    viewport(0, 0, 100, 100);
    ASSERT_TRUE(push());
    pop();
    // Going from 320x240 to 100x100 changes the ratio too, so the height of the bounds goes from
    // 1.5 to 2 and both messages are due.
    EXPECT_EQ(listener->messages, (Messages{"graphicsContext.frameDidChange", "graphicsContext.boundsDidChange"}));
}

TEST_F(OpenGLContext, APendingGLErrorRefusesThePush) {
    ZGLLockContext(c);
    glMatrixMode(GL_TRUE + 12345);  // an invalid enumerant
    ZGLUnlockContext(c);
    vxtest::LogCapture log;
    // Only the first half of the push is called, because a refusal leaves nothing to finish or
    // pop.
    EXPECT_FALSE(context->willPushRenderState(state.get()));
    EXPECT_TRUE(log.contains(
        "OpenGL error 0x0500 (invalid enumerant) in function \"-[VXOpenGLContext willPushRenderState:]\""));
}

TEST_F(OpenGLContext, PatchesCheckTheirContextForErrors) {
    EXPECT_TRUE(VXPatchCheckForGLError(root.get()));
    ZGLLockContext(c);
    glEnable(GL_TRUE + 12345);
    ZGLUnlockContext(c);
    vxtest::LogCapture log;
    EXPECT_FALSE(VXPatchCheckForGLError(root.get()));
    EXPECT_TRUE(log.containsText("OpenGL error 0x0500 (invalid enumerant)"));
    // Reporting the error also consumed it, so the same check passes the second time.
    EXPECT_TRUE(VXPatchCheckForGLError(root.get()));
    // A patch that no renderer has started has no context to check, which raises instead of
    // answering false.
    Ref<VXPatch> idle = GFNode::make<VXPatch>();
    EXPECT_NE(reasonOf([&] { VXPatchCheckForGLError(idle.get()); }).find("Inconsistent state"), std::string::npos);
}

TEST_F(OpenGLContext, EraseModes) {
    // A mode outside 0 to 2 falls back to 0, as 3 does here.
    for (auto [given, mode] : {std::pair{1, 1}, std::pair{2, 2}, std::pair{3, 0}, std::pair{0, 0}}) {
        context->setEraseBackground(given);
        EXPECT_EQ(context->eraseBackground(), mode);
    }
    // Mode 2 without a checkerboard size is mode 1.
    const double green[4] = {0, 1, 0, 1};
    context->setBackgroundColor(green, 0, false);
    context->setEraseBackground(2);
    viewport(0, 0, 320, 240);
    ASSERT_TRUE(push());
    pop();
    EXPECT_EQ(vxtest::pixelOf(snapshot().get(), 5, 5), (std::vector<int>{0, 255, 0, 255}));
}

TEST_F(OpenGLContext, CheckerboardEraseDrawsItsPatternFromACachedList) {
    const double red[4] = {1, 0, 0, 1};
    context->setBackgroundColor(red, 16, false);
    context->setEraseBackground(2);
    viewport(0, 0, 40, 20);
    ASSERT_TRUE(push());
    pop();
    Ref<DyImage> image = snapshot();
    ASSERT_TRUE(image);
    const std::vector<int> r{0, 0, 255, 255}, w{255, 255, 255, 255};
    // Rows counted from the top: image row 19 is viewport row 0.
    struct Pixel {
        size_t x, yFromBottom;
        std::vector<int> color;
    };
    // A square takes the background colour when x / 16 + y / 16 is even, else white. Pixel (31,
    // 19) gives 1 + 1 and is red; (32, 16) gives 2 + 1 and is white.
    for (const Pixel& p : {Pixel{0, 0, r}, Pixel{15, 15, r}, Pixel{16, 0, w}, Pixel{32, 0, r}, Pixel{39, 0, r},
                           Pixel{0, 16, w}, Pixel{16, 16, r}, Pixel{31, 19, r}, Pixel{32, 16, w}})
        EXPECT_EQ(vxtest::pixelOf(image.get(), p.x, 19 - p.yFromBottom), p.color) << p.x << "," << p.yFromBottom;
    EXPECT_EQ(context->checkerboardListBuildsForTesting(), 1u);
    ASSERT_TRUE(push());
    pop();
    EXPECT_EQ(context->checkerboardListBuildsForTesting(), 1u) << "the same size replays the list";
    // The last argument marks a live resize. The width changes to 48 as well, so an unchanged
    // build count shows that the list was bypassed and not rebuilt.
    context->setBackgroundColor(red, 16, true);
    viewport(0, 0, 48, 20);
    ASSERT_TRUE(push());
    pop();
    EXPECT_EQ(context->checkerboardListBuildsForTesting(), 1u) << "a live resize draws directly";
    image = snapshot();
    EXPECT_EQ(vxtest::pixelOf(image.get(), 20, 19), w);
    EXPECT_EQ(vxtest::pixelOf(image.get(), 47, 19), r);
}

TEST_F(OpenGLContext, ContextsSharingAManagerMakeTheProcessMultiThreaded) {
    KsDictionary mainThread{{"openGLContext.mainThreadRendering", KsValue(true)},
                            {"imageManager.forThisTest", KsValue(true)}};
    // Both contexts ask for main thread rendering, so sharing one image manager does not yet count
    // as multi-threaded use.
    Ref<VXOpenGLContext> a = VXOpenGLContext::makeWithOptions(&mainThread);
    Ref<VXOpenGLContext> b = VXOpenGLContext::makeWithOptions(&mainThread);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->imageManager(), b->imageManager());
    renderer = nullptr;  // the fixture's context shares the default manager with nobody else now
    EXPECT_FALSE(VXOpenGLContext::isMultiThreaded());
    KsDictionary worker{{"imageManager.forThisTest", KsValue(true)}};
    // This context leaves out the main thread option but names the same manager, and that
    // combination turns the answer to true.
    Ref<VXOpenGLContext> w = VXOpenGLContext::makeWithOptions(&worker);
    ASSERT_TRUE(w);
    EXPECT_TRUE(VXOpenGLContext::isMultiThreaded());
    w = nullptr;
    // The answer follows the live contexts: releasing the worker turns it back.
    EXPECT_FALSE(VXOpenGLContext::isMultiThreaded());
}

}  // namespace
