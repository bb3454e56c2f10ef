// Composition layers driven through the OpenGL layer's requests on llvmpipe, and through a layer
// renderer into an off-screen framebuffer: shared rendering contexts, redisplay on input changes,
// letterboxing, the red frame of a failed render, events handed to one frame, and the view-backing
// layer's clock.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <functional>
#include <mutex>
#include <vector>

#include "graph/GFNode.h"
#include "platform/Ks/core/KsClock.h"
#include "platform/Ks/core/KsWeakRef.h"
#include "platform/Ks/plist/KsKeyedArchiver.h"
#include "platform/Ks/plist/KsKeyedUnarchiver.h"
#include "platform/Ks/url/KsURL.h"
#include "platform/Ly/LyRenderer.h"
#include "platform/Ly/LyTransaction.h"
#include "render/VXOpenGLContext.h"
#include "render/VXRenderingPatch.h"
#include "render/VXZGLContext.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXCompositionRepository.h"
#include "runtime/VXPatchRegistry.h"
#include "runtime/VXRuntimeEventKeys.h"
#include "runtime/VXScalarPorts.h"
#include "tests/support/Exceptions.h"
#include "tests/support/GLTestSupport.h"
#include "tests/support/LogCapture.h"
#include "views/VXCompositionLayer.h"
#include "views/VXCompositionLayer_VXViewBacking.h"

// Clears the surface to `inputColor` and records what each frame was given; `fails` makes the
// frame fail before it clears.
class VClear : public VXRenderingPatch {
    VX_PATCH_CLASS(VClear, VXRenderingPatch)
public:
    // `inputColor` is null in the declaration and no code here assigns it. Binding the name to the
    // member pointer is what lets the class machinery fill it in before `execute` dereferences it.
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeConsumer);
        c.port("inputColor", &VClear::inputColor);
    }
    bool execute(VXContext*, double time, const KsDictionary& arguments) override {
        // Recorded ahead of the failure check, so a failed frame counts too. The tests compare
        // `times.size()` before and after a refresh to learn whether the patch ran at all.
        times.push_back(time);
        withEvent.push_back(arguments.contains(VXRuntimeEventKey));
        if (fails) return false;
        double r, g, b, a;
        inputColor->getRGBA(&r, &g, &b, &a);
        glClearColor(GLfloat(r), GLfloat(g), GLfloat(b), GLfloat(a));
        // glClear is bounded by the scissor box but not by the viewport, so a layer that merely
        // narrowed the viewport could not keep this clear out of its letterbox bars.
        glClear(GL_COLOR_BUFFER_BIT);
        return true;
    }
    VXColorPort* inputColor = nullptr;
    bool fails = false;
    // `times` and `withEvent` grow together, one entry per call of `execute`, so equal indices
    // describe the same frame.
    std::vector<double> times;
    std::vector<bool> withEvent;
};
VX_REGISTER_PATCH_CLASS(VClear)

// The same on the composition's time: a root holding it has a timebase.
class VTimedClear : public VClear {
    VX_PATCH_CLASS(VTimedClear, VClear)
public:
    // Sets the time mode alone. The fixture uses `inputColor` on this class as well, so the port
    // that VClear describes has to carry over to it.
    static void describeClass(VXPatchClassBuilder& c) { c.timeMode(kVXTimeModeTimebase); }
};
VX_REGISTER_PATCH_CLASS(VTimedClear)

// A number for the composition to publish.
class VNumber : public VXPatch {
    VX_PATCH_CLASS(VNumber, VXPatch)
public:
    // Nothing in this class writes the output, so it holds the number a test puts there.
    static void describeClass(VXPatchClassBuilder& c) {
        c.timeMode(kVXTimeModeNone);
        c.port("outputNumber", &VNumber::outputNumber);
    }
    VXNumberPort* outputNumber = nullptr;
};
VX_REGISTER_PATCH_CLASS(VNumber)

namespace {

// A layer class that draws on the renderer's thread.
class ForegroundLayer : public VXCompositionLayer {
public:
    // `adopt` takes over the reference that comes with `new`, and `initWithPatch` runs once the
    // object is complete, so a virtual call made from it already reaches the override below.
    static Ref<ForegroundLayer> make(VXPatch* patch) {
        Ref<ForegroundLayer> layer = Ref<ForegroundLayer>::adopt(new ForegroundLayer());
        layer->initWithPatch(patch);
        return layer;
    }
    // The answer has two effects the tests rely on: such a layer does not share a rendering
    // context with layers that keep the default, and its patch pauses while the layer is hidden.
    bool drawsOnBackgroundThread() const override { return false; }
};

struct Frame {
    std::vector<uint8_t> rgba;  // rows from the bottom
    int width = 0;
    // Rows are packed without padding, four bytes a pixel. In a frame 32 wide, at(16, 7) starts at
    // byte (7 * 32 + 16) * 4 = 960. There is no bounds check, so x and yUp must lie inside the
    // frame last read. Bytes come back as ints, to compare with the colour constants.
    std::vector<int> at(int x, int yUp) const {
        const uint8_t* p = rgba.data() + (size_t(yUp) * size_t(width) + size_t(x)) * 4;
        return {p[0], p[1], p[2], p[3]};
    }
};

// Stands in for the OpenGL layer machinery: a test makes a layer on `root`, calls `attach`, then
// `draw` per refresh, then `detach`. `clear` and `published` are plain pointers into the tree that
// `root` holds, so they are good for as long as that tree lives.
class CompositionLayer : public ::testing::Test {
protected:
    void SetUp() override {
        VX_ASSERT_GL_AVAILABLE();
        static std::once_flag once;
        // SetUp runs for every test of the fixture, while the registry is shared by the whole
        // process, so the classes are registered a single time.
        std::call_once(once, [] {
            VXPatchRegistry::patchManager()->registerNodeWithClass(VClear::staticClass());
            VXPatchRegistry::patchManager()->registerNodeWithClass(VTimedClear::staticClass());
            VXPatchRegistry::patchManager()->registerNodeWithClass(VNumber::staticClass());
        });
        // The default root has no timebase. Tests that need a frame at every refresh call
        // `build(true)` themselves, before they make their layer.
        build(false);
    }

    // A root with one clearing patch, on time or not, its colour published.
    void build(bool timed) {
        // A second call replaces the tree and repoints `clear` and `published`. A layer made
        // before that call still belongs to the previous root.
        root = GFNode::make<VXPatch>();
        // The explicit Ref<VClear> gives both arms of the conditional the same type.
        Ref<VClear> c = timed ? Ref<VClear>(GFNode::make<VTimedClear>()) : GFNode::make<VClear>();
        ASSERT_TRUE(root->addSubpatch(c.get()));
        // `c` ends with this function; from then on the root's reference keeps the patch alive
        // behind this plain pointer.
        clear = c.get();
        clear->inputColor->setRGBA(0, 1, 0, 1);
        // Tests address the input through `published->key()` rather than a literal name, so they
        // do not depend on the key that publishing picks.
        published = static_cast<VXPort*>(root->publishPort(clear->inputColor));
        ASSERT_TRUE(published);
    }

    // The pixel-format and context requests, as the OpenGL layer makes them.
    void attach(VXCompositionLayer* layer) {
        // The format has to come first: asking for the context without it raises "Inconsistent
        // state", as does a second request for either while the layer is attached.
        pix = layer->copyZGLPixelFormatForDisplayMask(kZGLMainDisplayMask);
        ASSERT_TRUE(pix);
        ctx = layer->copyZGLContextForPixelFormat(pix.get());
        ASSERT_TRUE(ctx);
    }

    // The releases, as the OpenGL layer makes them.
    static void detach(VXCompositionLayer* layer) {
        // The reverse of `attach`: context first, then format. Being static, this leaves the
        // fixture's own `pix` and `ctx` references in place; they go with the next `attach` or
        // with the fixture.
        layer->releaseZGLContext(nullptr);
        layer->releaseZGLPixelFormat(nullptr);
    }

    // One refresh at layer time `t` into a w × h drawable of the layer's context, cleared to
    // transparent first: whether the layer could draw, and the pixels.
    bool draw(VXCompositionLayer* layer, double t, Frame* frame, int w = 8, int h = 8) {
        // The direct GL calls below, up to the read-back, run between this lock and the unlock.
        // Nothing else in this function selects the context they act on.
        ZGLLockContext(ctx.get());
        EXPECT_EQ(ZGLSetOffScreenDrawable(ctx.get(), w, h), kZGLNoError);
        glBindFramebuffer(GL_FRAMEBUFFER, ZGLDrawableFramebuffer(ctx.get()));
        glViewport(0, 0, w, h);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        LyTimeStamp ts{t, 1.0 / 60};
        // Drawing follows only if the layer agrees to it. After a refusal the frame still holds
        // the transparent clear from above, and the false result tells the test that no drawing
        // was asked for.
        const bool can = layer->canDrawInZGLContext(ctx.get(), pix.get(), t, &ts);
        if (can) layer->drawInZGLContext(ctx.get(), pix.get(), t, &ts);
        if (frame) {
            // Bound again before reading, because the layer's drawing may have left another
            // framebuffer bound.
            glBindFramebuffer(GL_FRAMEBUFFER, ZGLDrawableFramebuffer(ctx.get()));
            frame->width = w;
            frame->rgba.assign(size_t(w * h * 4), 0);
            // Frame::at counts on rows of exactly width * 4 bytes, whatever pack alignment the
            // drawing left set.
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, frame->rgba.data());
        }
        ZGLUnlockContext(ctx.get());
        return can;
    }

    Ref<VXPatch> root;
    VClear* clear = nullptr;
    VXPort* published = nullptr;
    Ref<ZGLPixelFormat> pix;
    Ref<ZGLContext> ctx;
};

// `kBlack` and `kClear` differ in alpha alone: opaque black is what letterbox bars show, while all
// zeros is a surface erased to nothing.
const std::vector<int> kGreen{0, 255, 0, 255}, kRed{255, 0, 0, 255}, kBlack{0, 0, 0, 255}, kClear{0, 0, 0, 0};

TEST_F(CompositionLayer, LayersOfOneKindShareAContextDroppedWithTheLast) {
    Ref<VXPatch> second = GFNode::make<VXPatch>();
    Ref<VXCompositionLayer> a = VXCompositionLayer::makeWithPatch(root.get());
    Ref<VXCompositionLayer> b = VXCompositionLayer::makeWithPatch(second.get());
    Ref<ForegroundLayer> f = ForegroundLayer::make(GFNode::make<VXPatch>().get());
    // The format request alone makes a layer join a shared rendering context, so the contexts and
    // the count of 2 can be checked before any platform context is copied.
    for (VXCompositionLayer* l : {a.get(), b.get(), static_cast<VXCompositionLayer*>(f.get())})
        ASSERT_TRUE(l->copyZGLPixelFormatForDisplayMask(1));
    ASSERT_TRUE(a->renderingContext());
    EXPECT_EQ(a->renderingContext(), b->renderingContext());
    EXPECT_NE(a->renderingContext(), f->renderingContext());
    EXPECT_EQ(VXCompositionLayer::layerCountForContext(a->renderingContext()), 2u);
    EXPECT_EQ(f->renderingContext()->options().findBool("openGLContext.mainThreadRendering"), true);
    // Both draw into one platform context.
    Ref<ZGLContext> ca = a->copyZGLContextForPixelFormat(nullptr);
    Ref<ZGLContext> cb = b->copyZGLContextForPixelFormat(nullptr);
    ASSERT_TRUE(ca && cb);
    EXPECT_EQ(ca.get(), cb.get());
    EXPECT_TRUE(root->isRendering());

    // A weak reference, so that the test does not itself keep alive the context whose end it
    // checks.
    WeakRef<VXOpenGLContext> shared(a->renderingContext());
    // With `a` gone the count falls from 2 to 1 and the context lives on for `b`. It ends when `b`
    // leaves too; `f` was never one of its users.
    detach(a.get());
    EXPECT_FALSE(a->renderingContext());
    EXPECT_FALSE(root->isRendering());
    EXPECT_EQ(VXCompositionLayer::layerCountForContext(b->renderingContext()), 1u);
    detach(b.get());
    // This layer requested a format and no platform context; `detach` still makes both releases,
    // which the layer has to accept.
    detach(f.get());
    EXPECT_FALSE(shared.lock());
    // A layer joining afterwards makes a new one.
    ASSERT_TRUE(a->copyZGLPixelFormatForDisplayMask(1));
    EXPECT_EQ(VXCompositionLayer::layerCountForContext(a->renderingContext()), 1u);
    detach(a.get());
}

TEST_F(CompositionLayer, PublishedOutputsAndTheContextsUserInfo) {
    Ref<VNumber> n = GFNode::make<VNumber>();
    ASSERT_TRUE(root->addSubpatch(n.get()));
    n->outputNumber->setDoubleValue(3.5);
    auto* out = static_cast<VXPort*>(root->publishPort(n->outputNumber));
    ASSERT_TRUE(out);
    Ref<VXCompositionLayer> layer = VXCompositionLayer::makeWithPatch(root.get());
    EXPECT_EQ(layer->valueForOutputKey(*out->key()).getIfDouble(), 3.5);
    // An existing port read as the wrong type gives an empty value, whereas an unknown key raises,
    // as the next check but one shows.
    EXPECT_EQ(layer->valueForOutputKeyOfType(*out->key(), "KsString").getIfString(), nullptr);
    EXPECT_EQ(layer->valueForOutputKeyOfType(*out->key(), "KsNumber").getIfDouble(), 3.5);
    EXPECT_EQ(reasonOf([&] { layer->valueForOutputKeyOfType("none", "KsNumber"); }),
              "-[VXCompositionLayer valueForOutputKey:ofType:]: There is no output port with key \"none\"");
    EXPECT_FALSE(layer->userInfo());
    attach(layer.get());
    ASSERT_TRUE(layer->userInfo());
    // The addresses are compared: the layer hands out the shared context's own dictionary, not a
    // copy. Before the context requests there is none to hand out.
    EXPECT_EQ(layer->userInfo(), &layer->renderingContext()->userInfo());
    EXPECT_EQ(layer->userInfo()->findInt(".VXCompositionLayers"), 1);
    detach(layer.get());
}

TEST_F(CompositionLayer, RequestsOutOfOrderRaise) {
    Ref<VXCompositionLayer> layer = VXCompositionLayer::makeWithPatch(root.get());
    std::string name;
    // `reasonOf` gives back the text of the exception that its callable raises, and its second
    // argument receives the exception's name.
    EXPECT_EQ(reasonOf([&] { layer->copyZGLContextForPixelFormat(nullptr); }, &name),
              "-[VXCompositionLayer copyZGLContextForPixelFormat:]: Inconsistent state");
    EXPECT_EQ(name, KsInternalInconsistencyException);
    attach(layer.get());
    EXPECT_EQ(reasonOf([&] { layer->copyZGLPixelFormatForDisplayMask(1); }),
              "-[VXCompositionLayer copyZGLPixelFormatForDisplayMask:]: Inconsistent state");
    EXPECT_EQ(reasonOf([&] { layer->copyZGLContextForPixelFormat(pix.get()); }),
              "-[VXCompositionLayer copyZGLContextForPixelFormat:]: Inconsistent state");
    EXPECT_EQ(reasonOf([] { VXCompositionLayer::makeWithPatch(nullptr); }),
              "-[VXCompositionLayer initWithPatch:]: Argument \"patch\" cannot be null");
    // A file that cannot be loaded and a null composition give a null layer instead of raising,
    // unlike the null patch above.
    EXPECT_FALSE(VXCompositionLayer::makeWithFile("/nonexistent/none.vxc"));
    EXPECT_FALSE(VXCompositionLayer::makeWithComposition(nullptr));
    detach(layer.get());
}

TEST_F(CompositionLayer, FramesShowTheCompositionLetterboxedOrRedWhenTheyFail) {
    // Drawn at every refresh, whatever changed.
    build(true);
    // The timebase is what earns a frame at each refresh. Without one, a refresh with no input
    // change need not draw, and the later `draw` calls could be refused.
    ASSERT_NE(root->timebase(), 0);
    Ref<VXCompositionLayer> layer = VXCompositionLayer::makeWithPatch(root.get());
    attach(layer.get());
    Frame frame;
    ASSERT_TRUE(draw(layer.get(), 0, &frame, 32, 32));
    EXPECT_EQ(frame.at(0, 0), kGreen);
    EXPECT_EQ(frame.at(31, 31), kGreen);

    // 16 × 9 in a square: 32 × 18 in the middle (rows 7 to 24), black bars above and below.
    EXPECT_EQ(reasonOf([&] { layer->setRenderingAspectRatio(DySizeMake(0, 1)); }),
              "-[VXCompositionLayer setRenderingAspectRatio:]: Argument \"ratio\" does not verify "
              "\"(ratio.width / ratio.height) > 0.0\"");
    layer->setRenderingAspectRatio(DySizeMake(16, 9));
    clear->inputColor->setRGBA(0, 1, 0, 1);
    ASSERT_TRUE(draw(layer.get(), 1, &frame, 32, 32));
    // 32 * 9 / 16 = 18 rows, and (32 - 18) / 2 = 7 are left on either side. Rows 6 and 25 are the
    // bar rows next to the picture, and rows 7 and 24 its first and last, so an offset of one row
    // shows up.
    for (int y : {0, 6, 25, 31}) EXPECT_EQ(frame.at(16, y), kBlack) << "row " << y;
    for (int y : {7, 16, 24}) EXPECT_EQ(frame.at(16, y), kGreen) << "row " << y;
    // The picture reaches the left edge, so the bars take height and no width.
    EXPECT_EQ(frame.at(0, 16), kGreen);
    // The viewport and scissor test are as they were.
    ZGLLockContext(ctx.get());
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ((std::vector<GLint>(viewport, viewport + 4)), (std::vector<GLint>{0, 0, 32, 32}));
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
    ZGLUnlockContext(ctx.get());

    layer->setRenderingAspectRatio(DySizeMake(1, 1));
    clear->fails = true;
    // The input is blue, so the red read below can come neither from the composition's colour nor
    // from the green of earlier frames.
    clear->inputColor->setRGBA(0, 0, 1, 1);
    vxtest::LogCapture log;
    // A failing patch does not make the layer refuse: `draw` still answers true, and the failure
    // shows as a red frame and a log line.
    ASSERT_TRUE(draw(layer.get(), 2, &frame));
    EXPECT_EQ(frame.at(4, 4), kRed);
    EXPECT_TRUE(log.containsText("Render failed at time 2.000000s"));
    detach(layer.get());
}

TEST_F(CompositionLayer, AnEventReachesOneFrameAndTheMouseEveryFrame) {
    Ref<VXCompositionLayer> layer = VXCompositionLayer::makeWithPatch(root.get());
    attach(layer.get());
    layer->setMouseLocation(DyPoint{0.25, 0.75});
    // The temporary reference ends with this statement, so the layer has to hold on to the event
    // itself until a frame takes it.
    layer->setEvent(KsEvent::make(KsLeftMouseDown).get());
    for (double t : {0.0, 1.0, 2.0}) {
        // Red goes 0, 0.25, 0.5, so the second and third frames each bring a new value to this
        // root, which has no timebase and would otherwise not redraw.
        clear->inputColor->setRGBA(t / 4, 1, 0, 1);  // an input change asks for the frame
        ASSERT_TRUE(draw(layer.get(), t, nullptr)) << t;
    }
    // The first frame takes the event away with it; the two later ones run without the event key.
    EXPECT_EQ(clear->withEvent, (std::vector<bool>{true, false, false}));
    EXPECT_EQ(clear->times, (std::vector<double>{0, 1, 2}));
    detach(layer.get());
}

// A layer tree of one composition layer, composited into an 8 × 8 framebuffer by a layer
// renderer; the renderer's context stays locked for the scene's life.
struct Scene {
    Ref<ZGLContext> target;
    Ref<LyRenderer> renderer;
    Ref<LyLayer> top = LyLayer::layer();
    // Builds the target first, then the tree, then the renderer on both. The layer under test sits
    // below a plain `top` layer, and both fill the 8 × 8 bounds, so the centre pixel belongs to
    // the composition.
    explicit Scene(LyLayer* layer) {
        ZGLPixelFormatAttribute attribs[] = {kZGLPFAColorSize, ZGLPixelFormatAttribute(32), kZGLPFAListEnd};
        Ref<ZGLPixelFormat> format;
        GLint n = 0;
        // The checks here are EXPECT, because the ASSERT forms return from the function and cannot
        // be used in a constructor.
        EXPECT_EQ(ZGLChoosePixelFormat(attribs, &format, &n), kZGLNoError);
        EXPECT_EQ(ZGLCreateContext(format.get(), nullptr, &target), kZGLNoError);
        ZGLLockContext(target.get());
        EXPECT_EQ(ZGLSetOffScreenDrawable(target.get(), 8, 8), kZGLNoError);
        glBindFramebuffer(GL_FRAMEBUFFER, ZGLDrawableFramebuffer(target.get()));
        glViewport(0, 0, 8, 8);
        top->setFrame(DyRectMake(0, 0, 8, 8));
        layer->setFrame(DyRectMake(0, 0, 8, 8));
        top->addSublayer(layer);
        renderer = LyRenderer::rendererWithZGLContext(target.get());
        renderer->setLayer(top.get());
        renderer->setBounds(DyRectMake(0, 0, 8, 8));
        // Commits the tree changes made above, so the first frame does not start with them
        // pending.
        LyTransaction::flush();
    }
    // A destructor's body runs before the members are destroyed, so `target` still holds the
    // context while it is unlocked.
    ~Scene() { ZGLUnlockContext(target.get()); }
    // The centre pixel after a frame at host time `t`.
    std::vector<int> frame(double t) {
        renderer->beginFrameAtTime(t);
        renderer->render();
        renderer->endFrame();
        std::vector<uint8_t> px(4);
        // Reads from the framebuffer bound in the constructor, which has to be bound again once
        // the renderer has finished its frame.
        glReadPixels(4, 4, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        return std::vector<int>(px.begin(), px.end());
    }
};

// A composition that does not depend on time is drawn only when an input changes; one that does
// is drawn at every refresh.
TEST_F(CompositionLayer, TimelessCompositionsRedrawAfterAnInputChangeOnly) {
    ASSERT_EQ(root->timebase(), 0);
    // A foreground layer renders inside `scene.frame`, so the patch's count can be compared as
    // soon as that call returns. A layer with its own thread would give no such moment.
    Ref<ForegroundLayer> layer = ForegroundLayer::make(root.get());
    EXPECT_FALSE(layer->isAsynchronous());
    {
        Scene scene(layer.get());
        EXPECT_EQ(scene.frame(1), kGreen);
        // Taken as a baseline instead of expecting exactly 1, since the first appearance may
        // render more than once. From here on the counts are exact.
        const size_t drawn = clear->times.size();
        ASSERT_GE(drawn, 1u);
        scene.frame(2);
        scene.frame(3);
        EXPECT_EQ(clear->times.size(), drawn);
        // Infinity means that the layer wants no further frame by itself; with an unchanged input
        // the renderer has no reason to come back.
        EXPECT_EQ(layer->nextContentsTime(3), INFINITY);

        ASSERT_TRUE(layer->setValueForInputKey(VXColorPort::colorValue(0, 0, 1, 1), *published->key()));
        EXPECT_TRUE(layer->needsDisplay());
        EXPECT_EQ(scene.frame(4), (std::vector<int>{0, 0, 255, 255}));
        EXPECT_EQ(clear->times.size(), drawn + 1);
        EXPECT_FALSE(layer->setValueForInputKey(KsValue(1.0), "nope"));
        // Called inside the scene's scope, so the layer lets go of its GL objects while the
        // context they were used with is still alive and locked.
        layer->releaseGLResources();
    }

    // With time the layer asks for every refresh.
    build(true);
    EXPECT_TRUE(VXCompositionLayer::makeWithPatch(root.get())->isAsynchronous());
}

// Out of sight, a layer drawing on the renderer's thread pauses its patch and resumes it in sight;
// one drawing on its own thread plays on.
TEST_F(CompositionLayer, LayersOutOfSightPauseTheirPatchUnlessTheyDrawOnTheirOwnThread) {
    struct Case {
        const char* name;
        bool foreground;
    } cases[] = {{"renderer's thread", true}, {"own thread", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new tree for each case, so a patch left paused or rendering by one case cannot affect
        // the next.
        build(true);
        // Both arms are brought to Ref<VXCompositionLayer>. The plain class keeps its default,
        // drawing on its own thread.
        Ref<VXCompositionLayer> layer = c.foreground ? Ref<VXCompositionLayer>(ForegroundLayer::make(root.get()))
                                                     : VXCompositionLayer::makeWithPatch(root.get());
        {
            Scene scene(layer.get());
            scene.frame(1);
            ASSERT_TRUE(root->isRendering());
            EXPECT_FALSE(root->isPausedRendering());
            layer->setHidden(true);
            scene.frame(2);
            // The flag doubles as the expected result: true for the renderer's thread, false for
            // the layer that plays on.
            EXPECT_EQ(root->isPausedRendering(), c.foreground);
            layer->setHidden(false);
            scene.frame(3);
            EXPECT_FALSE(root->isPausedRendering());
            if (c.foreground) {
                // Green alone would not prove a new frame, because contents kept from before the
                // pause are green as well. The patch's own count has to rise too.
                const size_t drawn = clear->times.size();
                EXPECT_EQ(scene.frame(4), kGreen);
                EXPECT_GT(clear->times.size(), drawn) << "drawn again after resuming";
            }
            layer->releaseGLResources();
        }
    }
}

// Setting "patch.<key>.value" gives the input its value at once and animates the frames from the
// value before; between frames the input holds the value set.
TEST_F(CompositionLayer, InputsAnimateImplicitlyFromTheirValueBefore) {
    // The clock starts at 100, the host time of the first frame, and moves when the test advances
    // it, so the animation's progress does not depend on how fast the test runs.
    KsTestClock clock(100);
    Ref<ForegroundLayer> layer = ForegroundLayer::make(root.get());
    Scene scene(layer.get());
    EXPECT_EQ(scene.frame(100), kGreen);
    const std::string key = "patch." + *published->key() + ".value";
    EXPECT_EQ(layer->valueForKey(key), VXColorPort::colorValue(0, 1, 0, 1));

    // The duration applies to this transaction, so the change from green to red runs over one
    // second from host time 100.
    LyTransaction::begin();
    LyTransaction::setAnimationDuration(1);
    layer->setValueForKey(VXColorPort::colorValue(1, 0, 0, 1), key);
    LyTransaction::commit();
    // The port holds the final red as soon as the transaction is committed. The intermediate
    // colours exist for the frames, not for whoever reads the input.
    EXPECT_EQ(published->value(), VXColorPort::colorValue(1, 0, 0, 1));
    EXPECT_EQ(layer->valueForKey(key), VXColorPort::colorValue(1, 0, 0, 1));
    // While the animation runs, the next frame is due at the time asked about, that is, at once.
    EXPECT_EQ(layer->nextContentsTime(100), 100);

    clock.advance(0.5);
    const std::vector<int> middle = scene.frame(KsClock::hostTime());
    // Halfway through the second, red and green are both partly there. The wide limits leave room
    // for the timing curve, which need not pass through the exact middle at 0.5.
    EXPECT_GT(middle[0], 20);
    EXPECT_LT(middle[0], 235);
    EXPECT_GT(middle[1], 20);
    EXPECT_LT(middle[1], 235);
    EXPECT_EQ(published->value(), VXColorPort::colorValue(1, 0, 0, 1)) << "the model value between frames";

    clock.advance(0.6);
    // Time is now 0.5 + 0.6 = 1.1 seconds after the start, past the duration. One frame passes the
    // end and the next shows the settled colour; after that the layer is back to wanting no
    // frames.
    scene.frame(KsClock::hostTime());
    EXPECT_EQ(scene.frame(KsClock::hostTime()), kRed);
    EXPECT_FALSE(layer->hasAnimations());
    EXPECT_EQ(layer->nextContentsTime(KsClock::hostTime()), INFINITY);
    layer->releaseGLResources();
}

// Writes bad entries over the layer's own when it is archived.
class Tamper : public VXCompositionLayer {
public:
    static Ref<Tamper> make(VXComposition* composition, std::function<void(KsCoder&)> extra) {
        Ref<Tamper> layer = Ref<Tamper>::adopt(new Tamper());
        layer->initWithPatch(composition->patch().get());
        // Needed for archiving: a layer that knows its patch but no composition yields no archive.
        layer->setComposition(composition);
        layer->extra_ = std::move(extra);
        return layer;
    }
    void encodeWithCoder(KsCoder& coder) const override {
        // The regular entries go first. `extra_` writes a key a second time, and its value has to
        // be the later one to replace the layer's own.
        VXCompositionLayer::encodeWithCoder(coder);
        extra_(coder);
    }

private:
    std::function<void(KsCoder&)> extra_;
};

TEST_F(CompositionLayer, ArchivesKeepTheLayerAndBuildANewRootPatch) {
    std::optional<KsDictionary> dictionary = VXPatchToComposition(root.get());
    ASSERT_TRUE(dictionary);
    Ref<VXComposition> composition = VXComposition::initWithComposition(&*dictionary);
    Ref<VXCompositionLayer> layer = VXCompositionLayer::makeWithComposition(composition.get());
    ASSERT_TRUE(layer);
    layer->setFrame(DyRectMake(2, 3, 40, 30));
    layer->setOpacity(0.5);
    layer->setBackgroundColor(DyColor::makeRGB(1, 0, 0, 1));
    layer->setRenderingAspectRatio(DySizeMake(4, 3));
    Ref<LyLayer> sub = LyLayer::layer();
    sub->setName("badge");
    layer->addSublayer(sub.get());

    // Frame, opacity, colour, ratio and sublayer were given recognisable values above, so a
    // property lost on the way cannot pass for a default.
    std::optional<KsBytes> data = VXCompositionLayerArchivedData(layer.get());
    ASSERT_TRUE(data);
    Ref<VXCompositionLayer> back = VXCompositionLayerUnarchive(*data);
    ASSERT_TRUE(back);
    EXPECT_TRUE(DyRectEqualToRect(back->frame(), DyRectMake(2, 3, 40, 30)));
    EXPECT_EQ(back->opacity(), 0.5);
    ASSERT_TRUE(back->backgroundColor());
    EXPECT_TRUE(back->backgroundColor()->isEqual(layer->backgroundColor()));
    EXPECT_EQ(back->renderingAspectRatio().width, 4);
    ASSERT_EQ(back->sublayers().size(), 1u);
    EXPECT_EQ(back->sublayers()[0]->name(), "badge");
    EXPECT_EQ(back->sublayers()[0]->superlayer(), back.get());
    ASSERT_TRUE(back->patch());
    // The patch is rebuilt from the archived composition, so it is a separate object from the
    // fixture's root, which goes on living beside it.
    EXPECT_NE(back->patch(), root.get());
    EXPECT_FALSE(back->isAsynchronous());
    // The new root patch draws.
    back->setRenderingAspectRatio(DySizeMake(1, 1));
    // `attach` and `draw` work on the decoded layer as on a new one, which shows that decoding
    // leaves it without a format or context of its own.
    attach(back.get());
    Frame frame;
    ASSERT_TRUE(draw(back.get(), 0, &frame));
    EXPECT_EQ(frame.at(4, 4), kGreen);
    detach(back.get());

    // A layer made from a patch alone has nothing to rebuild it from.
    EXPECT_FALSE(VXCompositionLayerArchivedData(VXCompositionLayer::makeWithPatch(root.get()).get()));
}

TEST_F(CompositionLayer, MalformedArchivesDecodeToNothing) {
    std::optional<KsDictionary> dictionary = VXPatchToComposition(root.get());
    ASSERT_TRUE(dictionary);
    Ref<VXComposition> composition = VXComposition::initWithComposition(&*dictionary);
    struct Case {
        const char* what;
        std::function<void(KsCoder&)> extra;
    };
    const Case cases[] = {
        {"opacity not a number", [](KsCoder& c) { c.encodeDouble(NAN, "opacity"); }},
        {"opacity above 1", [](KsCoder& c) { c.encodeDouble(2, "opacity"); }},
        {"negative bounds", [](KsCoder& c) { c.encodeRect(0, 0, -4, 4, "bounds"); }},
        {"infinite position", [](KsCoder& c) { c.encodePoint(INFINITY, 0, "position"); }},
        {"contents scale 0", [](KsCoder& c) { c.encodeDouble(0, "contentsScale"); }},
        {"short transform",
         [](KsCoder& c) {
             // The elements are proper numbers, but there are too few of them, so the length has
             // to be checked as well as the type.
             c.encodeObject(KsValue(KsArray{1.0, 0.0, 0.0}), "transform");
         }},
        {"colour of text", [](KsCoder& c) { c.encodeObject(KsValue("red"), "backgroundColor"); }},
        {"sublayers of text", [](KsCoder& c) { c.encodeObject(KsValue(KsArray{KsValue("x")}), "sublayers"); }},
        {"sublayer of another class",
         [](KsCoder& c) { c.encodeObject(KsValue(KsArray{KsValue(VXComposition::init())}), "sublayers"); }},
        {"flat aspect ratio", [](KsCoder& c) { c.encodeSize(0, 1, "aspectRatio"); }},
        {"composition of text", [](KsCoder& c) { c.encodeObject(KsValue("file.vxc"), "composition"); }},
        {"composition without a root", [](KsCoder& c) { c.encodeObject(KsValue(KsDictionary{}), "composition"); }},
    };
    // An entry written over the layer's own is what decodes.
    std::optional<KsBytes> fine = VXCompositionLayerArchivedData(
        Tamper::make(composition.get(), [](KsCoder& c) { c.encodeDouble(0.25, "opacity"); }).get());
    ASSERT_TRUE(fine);
    Ref<VXCompositionLayer> decoded = VXCompositionLayerUnarchive(*fine);
    ASSERT_TRUE(decoded);
    // Serves as a control for the table: a valid value written the same way gets through, so the
    // refusals below come from the values and not from Tamper.
    EXPECT_EQ(decoded->opacity(), 0.25);

    // The refusals below are expected, so their messages are swallowed until the null at the end
    // of the test removes this logger.
    KsKeyedUnarchiver::setFailureLogger([](const std::string&) {});
    for (const Case& c : cases) {
        std::optional<KsBytes> data = VXCompositionLayerArchivedData(Tamper::make(composition.get(), c.extra).get());
        ASSERT_TRUE(data) << c.what;
        EXPECT_FALSE(VXCompositionLayerUnarchive(*data)) << c.what;
    }
    // An archive can refer back to the layer being decoded from inside its composition, which
    // would make the layer hold itself.
    const LyLayer* self = nullptr;
    // The lambda captures `self` by reference. It runs when the layer is encoded, not here, and by
    // then `self` has been set to the finished layer; capturing by value would store null.
    Ref<Tamper> holder = Tamper::make(composition.get(), [&](KsCoder& c) {
        KsDictionary holding = *dictionary;
        holding.set("frameworkVersion", KsValue(Ref<LyLayer>(const_cast<LyLayer*>(self))));
        c.encodeObject(KsValue(holding), "composition");
    });
    self = holder.get();
    std::optional<KsBytes> selfHolding = VXCompositionLayerArchivedData(holder.get());
    ASSERT_TRUE(selfHolding);
    EXPECT_FALSE(VXCompositionLayerUnarchive(*selfHolding));
    // Other roots and other bytes.
    std::optional<KsBytes> dictionaryArchive = KsKeyedArchiver::archivedDataWithRootObject(KsValue(*dictionary));
    // A sound archive whose root is a dictionary and not a layer, so the refusal has to come from
    // the root's type.
    ASSERT_TRUE(dictionaryArchive);
    EXPECT_FALSE(VXCompositionLayerUnarchive(*dictionaryArchive));
    // The opening letters of a binary property list with nothing after them: the bytes look right
    // at first and then run out.
    EXPECT_FALSE(VXCompositionLayerUnarchive(KsBytes{'b', 'p', 'l', 'i', 's', 't'}));
    KsKeyedUnarchiver::setFailureLogger(nullptr);
}

struct Backing : CompositionLayer {
    // While this clock exists, host time moves by the test's own steps, which is why the
    // composition times below can be compared so closely.
    KsTestClock clock;
    Ref<VXCompositionLayer_VXViewBacking> layer;
    void SetUp() override {
        CompositionLayer::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so without this
        // check the set-up would go on without a usable context or root.
        if (HasFatalFailure()) return;
        // With a timebase each refresh would draw, so a refused `draw` in these tests comes from
        // the pause or the stop.
        build(true);
        layer = VXCompositionLayer_VXViewBacking::makeWithPatch(root.get());
        attach(layer.get());
    }
    void TearDown() override {
        // The layer is null if SetUp gave up early, and there is then nothing to release.
        if (layer) detach(layer.get());
    }
    // `draw` takes layer time, so the test clock's host time is converted by the layer itself.
    double now() const { return layer->localTimeAtHostTime(KsClock::hostTime()); }
};

TEST_F(Backing, PausedTimeIsNotCompositionTime) {
    // A running layer starts nothing and answers true.
    const double begin = layer->beginTime();
    EXPECT_TRUE(layer->isRendering());
    EXPECT_TRUE(layer->startRendering());
    EXPECT_EQ(layer->beginTime(), begin);

    // Stopping and starting again sets the start to the present, so the five seconds that follow
    // arrive at the patch as 5.
    layer->stopRendering();
    ASSERT_TRUE(layer->startRendering());
    clock.advance(5);
    ASSERT_TRUE(draw(layer.get(), now(), nullptr));
    EXPECT_NEAR(clear->times.back(), 5, 1e-9);
    layer->pauseRendering();
    EXPECT_TRUE(layer->isPausedRendering());
    clock.advance(10);
    // A paused layer refuses the refresh, so the patch records nothing for these ten seconds.
    EXPECT_FALSE(draw(layer.get(), now(), nullptr));
    layer->resumeRendering();
    EXPECT_NEAR(layer->beginTimeOffset(), 10, 1e-9);
    // Since the start 5 + 10 + 1/60 seconds have passed on the clock. Less the offset of 10, the
    // patch is given 5 + 1/60 and continues where it was paused.
    clock.advance(1.0 / 60);
    ASSERT_TRUE(draw(layer.get(), now(), nullptr));
    EXPECT_NEAR(clear->times.back(), 5 + 1.0 / 60, 1e-6);

    // A start after a pause, without resuming, restarts from 0.
    clock.advance(2);
    layer->pauseRendering();
    ASSERT_TRUE(layer->startRendering());
    EXPECT_FALSE(layer->isPausedRendering());
    EXPECT_EQ(layer->beginTimeOffset(), 0);
    clock.advance(0.5);
    ASSERT_TRUE(draw(layer.get(), now(), nullptr));
    EXPECT_NEAR(clear->times.back(), 0.5, 1e-9);
}

TEST_F(Backing, AStopClearsOnceToTheEraseColourAndRendersNoMore) {
    Frame frame;
    ASSERT_TRUE(draw(layer.get(), now(), &frame));
    EXPECT_EQ(frame.at(0, 0), kGreen);
    const size_t rendered = clear->times.size();
    layer->setEraseColor(DyColor::makeRGB(0, 0, 1, 1));
    layer->stopRendering();
    EXPECT_FALSE(layer->isRendering());
    // The layer agrees to one more refresh after the stop. It paints the erase colour itself, as
    // the unchanged count of the patch shows, and the refresh after that is refused.
    ASSERT_TRUE(draw(layer.get(), now(), &frame));
    EXPECT_EQ(frame.at(0, 0), (std::vector<int>{0, 0, 255, 255}));
    EXPECT_EQ(clear->times.size(), rendered);
    EXPECT_FALSE(draw(layer.get(), now(), nullptr));
    // The same colour again schedules nothing; another one clears once more.
    layer->setEraseColor(DyColor::makeRGB(0, 0, 1, 1));
    EXPECT_FALSE(draw(layer.get(), now(), nullptr));
    layer->setEraseColor(nullptr);
    // A null colour erases to transparent. `draw` has already cleared the surface to that, so the
    // true result is the sign that another clear was due.
    ASSERT_TRUE(draw(layer.get(), now(), &frame));
    EXPECT_EQ(frame.at(0, 0), kClear);
    EXPECT_FALSE(draw(layer.get(), now(), nullptr));

    // Started again, the composition runs from 0.
    ASSERT_TRUE(layer->startRendering());
    ASSERT_TRUE(draw(layer.get(), now(), &frame));
    // The clock has not moved since the start, so the time is exactly 0 and needs no tolerance.
    EXPECT_EQ(clear->times.back(), 0);
    EXPECT_EQ(frame.at(0, 0), kGreen);
}

}  // namespace

namespace {

TEST(CompositionLayerFiles, ALayerOfACatalogueCompositionResolvesFilesBesideIt) {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/vxlayer-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string folder = dir, file = folder + "/scene.vxc";
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    std::optional<KsDictionary> composition = VXPatchToComposition(root.get());
    ASSERT_TRUE(composition);
    composition->set(VXCompositionAttributeProtocolsKey, KsArray{KsValue(VXCompositionProtocolGraphicAnimation)});
    ASSERT_TRUE(VXCompositionToFile(&*composition, file));
    // As the repository and the picker list it: the layer's patch is made again from the file.
    Ref<VXComposition> listed = VXCompositionRepository::compositionWithCompositionFile(file, false, std::nullopt);
    ASSERT_TRUE(listed);
    Ref<VXCompositionLayer> layer = VXCompositionLayer::makeWithComposition(listed.get());
    ASSERT_TRUE(layer);
    // The patch was made from the listed entry, so it must have been told which folder its file
    // lies in. "model.dae" then becomes that folder plus "/model.dae"; the file need not exist for
    // this.
    Ref<KsURL> beside = layer->patch()->safeURLFromString("model.dae");
    ASSERT_TRUE(beside) << "a relative path has nothing to be relative to";
    EXPECT_EQ(beside->path(), folder + "/model.dae");
    // The file goes first, because rmdir removes a directory only when it is empty.
    unlink(file.c_str());
    rmdir(dir);
}

}  // namespace
