// The 3-D compositor layer drawn straight into an off-screen context it made itself: its time
// offset applies to the frame it draws, its background colour of any colour model reaches the
// renderer, playing turns the compositor's continuous drawing on and off, "scene." key paths
// animate scene properties in the frames drawn only, the fixed-function variant draws the same
// picture, and the "path" and "url" bindings load scenes.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/renderer/TVXEngineContext.h"
#include "engine/renderer/TVXRendererContext.h"
#include "platform/Dy/DyColorSpace.h"
#include "platform/Ks/core/KsClock.h"
#include "platform/Ks/url/KsURL.h"
#include "platform/Ly/LyRenderer.h"
#include "platform/Ly/LyTransaction.h"
#include "scene/VXKMV_Attachments.h"
#include "scene/VXKMV_Material.h"
#include "scene/VXKMV_SceneSource.h"
#include "scene/view/VXKMV_Layer.h"
#include "tests/scene/SceneTestSupport.h"
#include "tests/scene/view/ViewTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace vxtest;

namespace {

// Records the clock of every frame drawn.
class FrameTimes : public KsObject, public VXKMV_SceneRendererDelegate {
public:
    std::vector<double> times;
    // The time is recorded before the scene is rendered, so a list that grows by one means one
    // more frame begun.
    void rendererWillRenderScene(VXKMV_Renderer*, VXKMV_Scene*, double time) override { times.push_back(time); }
    void rendererDidRenderScene(VXKMV_Renderer*, VXKMV_Scene*, double) override {}
};

// A 32 × 32 layer showing the red square, with an off-screen context made from the layer's own
// pixel format. The context stays null if no format or context can be had, and a test that draws
// must check this first and skip.
struct Drawn {
    Ref<VXKMV_Layer> layer;
    Ref<ZGLPixelFormat> format;
    Ref<ZGLContext> context;
    RedSquareScene square;

    explicit Drawn(Ref<VXKMV_Layer> made = VXKMV_Layer::make()) : layer(std::move(made)) {
        layer->setBounds(DyRect{{0, 0}, {32, 32}});
        layer->setScene(square.scene.get());
        format = layer->copyZGLPixelFormatForDisplayMask(1);
        if (!format) return;
        context = layer->copyZGLContextForPixelFormat(format.get());
        if (!context) return;
        ZGLLockContext(context.get());
        ZGLSetOffScreenDrawable(context.get(), 32, 32);
        ZGLUnlockContext(context.get());
    }
    // Passes no time stamp, so the frame is not tied to a host time; drawAt() supplies one for
    // tests whose animations depend on it.
    void draw() { layer->drawInZGLContext(context.get(), format.get(), 0, nullptr); }
    void drawAt(double hostTime) {
        const LyTimeStamp stamp{hostTime, 1.0 / 60};
        layer->drawInZGLContext(context.get(), format.get(), 0, &stamp);
    }
    // RGBA of a pixel, rows counted from the bottom.
    std::vector<uint8_t> pixel(int x, int y) {
        std::vector<uint8_t> p(4);
        ZGLLockContext(context.get());
        // Reads from the framebuffer behind the off-screen drawable, whatever framebuffer was
        // bound last.
        glBindFramebuffer(GL_FRAMEBUFFER, ZGLDrawableFramebuffer(context.get()));
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
        ZGLUnlockContext(context.get());
        return p;
    }
};

class Layer3D : public SceneTest {};

TEST_F(Layer3D, ATimeOffsetAppliesToTheFrameDrawnAndLeavesTheClock) {
    Drawn d;
    if (!d.context) GTEST_SKIP() << "no OpenGL context";
    Ref<FrameTimes> times = makeRef<FrameTimes>();
    d.layer->setDelegate(times.get());
    d.draw();
    ASSERT_FALSE(times->times.empty());
    EXPECT_DOUBLE_EQ(times->times.back(), 0) << "no offset";
    // The square has side 2 and its centre at y = 1; at 8 pixels a unit it covers rows 16 to 31
    // and columns 8 to 23, so (16, 24) lies well inside.
    EXPECT_GE(d.pixel(16, 24)[0], 250) << "the red square in the top half";
    // Drawing clears the flag that setting the scene and bounds left behind.
    EXPECT_FALSE(d.layer->_dirtyFlag());

    d.layer->setTimeOffset(2);
    d.draw();
    // The delegate sees the clock's 0 plus the offset of 2, while the layer's own clock is not
    // moved.
    EXPECT_DOUBLE_EQ(times->times.back(), 2);
    EXPECT_DOUBLE_EQ(d.layer->currentTime(), 0) << "the clock is back where it was";
    VXKMV_Transaction::flush();
    EXPECT_DOUBLE_EQ(d.layer->currentTime(), 0) << "and nothing rewrites it later";
}

TEST_F(Layer3D, BackgroundColoursOfAnyModelReachTheRendererAsRedGreenBlueAndAlpha) {
    Drawn d;
    if (!d.context) GTEST_SKIP() << "no OpenGL context";
    struct Case {
        Ref<DyColor> colour;
        float expected[4];
        bool opaque;
    };
    Ref<DyColorSpace> grey = DyColorSpaceCreateDeviceGray();
    // A grey value is spread over red, green and blue. A colour that is not opaque reaches the
    // renderer as four zeros, not as blue with alpha 0.5, so the frame is cleared to full
    // transparency.
    const Case cases[] = {
        {DyColor::make(grey.get(), {0.25, 1}), {0.25f, 0.25f, 0.25f, 1}, true},
        {DyColor::makeRGB(0, 0, 1, 1), {0, 0, 1, 1}, true},
        {DyColor::makeRGB(0, 0, 1, 0.5), {0, 0, 0, 0}, false},
    };
    for (const Case& c : cases) {
        d.layer->setLayerBackgroundColor(c.colour.get());
        VXKMV_Transaction::flush();
        const float* got = d.layer->renderer()->backgroundColorComponents();
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-6) << c.colour->description() << " " << i;
        // The flag is checked before drawing, since draw() would clear it.
        EXPECT_TRUE(d.layer->_dirtyFlag());
        d.draw();
        // Pixel (1, 1) is at the bottom left, away from the square, so it shows the background
        // alone. Expected values are scaled to 255, for example 0.25 to about 64, with a tolerance
        // of 2 for rounding.
        const std::vector<uint8_t> corner = d.pixel(1, 1);
        EXPECT_NEAR(corner[2], c.expected[2] * 255, 2) << c.colour->description();
        EXPECT_NEAR(corner[3], c.expected[3] * 255, 2) << c.colour->description();
    }
}

// The layer remembers in autoAsyncMode() whether playing was what switched continuous drawing on.
// Stopping undoes only a switch made that way, so a host that asked for asynchronous drawing
// itself keeps it. Nothing is drawn, so no context is needed.
TEST_F(Layer3D, PlayingTurnsContinuousDrawingOnUnlessTheHostAlreadyHad) {
    Drawn d;
    d.layer->setPlaying(true);
    EXPECT_TRUE(d.layer->isAsynchronous());
    EXPECT_TRUE(d.layer->autoAsyncMode());
    EXPECT_TRUE(d.layer->_shouldRedraw());
    d.layer->setPlaying(false);
    EXPECT_FALSE(d.layer->isAsynchronous());

    d.layer->setAsynchronous(true);
    d.layer->setPlaying(true);
    EXPECT_FALSE(d.layer->autoAsyncMode());
    d.layer->setPlaying(false);
    EXPECT_TRUE(d.layer->isAsynchronous()) << "the host's own setting stays";
}

// The "scene." prefix sends a key path to the scene and not to the layer; parameters are stored
// under the rest of it, such as "nodeNamed(quad).opacity".
constexpr const char* kOpacity = "scene.nodeNamed(quad).opacity";
// A number the compositor interpolates: the height of the square, through its engine target.
constexpr const char* kHeight = "scene.nodeNamed(quad).translation.y";

// Setting a scene key path on a layer in a tree animates it from the scene's own value; each frame
// is drawn with the animated value, and the scene keeps its own.
TEST_F(Layer3D, SceneKeyPathsAnimateFromTheScenesValueInTheFramesDrawnOnly) {
    KsTestClock clock(1000);
    Drawn d;
    if (!d.context) GTEST_SKIP() << "no OpenGL context";
    Ref<LyLayer> root = LyLayer::layer();
    // The layer has to be in a tree for the change below to animate; outside one the value would
    // just be held.
    root->addSublayer(d.layer.get());
    EXPECT_EQ(d.layer->parameters(), nullptr) << "the model layer has no parameters";
    // valueForKeyPathInModel() reads the scene itself, where the square's centre is at y = 1,
    // while valueForKeyPath() on a model layer answers with values set through the layer.
    EXPECT_DOUBLE_EQ(d.layer->valueForKeyPathInModel(kHeight).doubleValue(), 1);
    EXPECT_TRUE(d.layer->valueForKeyPath(kHeight).isNull()) << "nothing held yet";

    // The square of side 2 moves from the top half (centre y = 1) to the bottom half (y = -1):
    // 8 pixels a unit, row 16 at y = 0.
    LyTransaction::begin();
    LyTransaction::setAnimationDuration(2);
    d.layer->setValueForKeyPath(KsValue(-1.0), kHeight);
    LyTransaction::commit();
    auto* animation = ksCast<VXKMV_BasicLayerAnimation>(d.layer->animationForKey(kHeight));
    ASSERT_NE(animation, nullptr);
    EXPECT_DOUBLE_EQ(animation->fromValue().doubleValue(), 1) << "from the scene's value";
    EXPECT_DOUBLE_EQ(animation->duration(), 2);
    EXPECT_NE(animation->kmvTarget(), nullptr);
    EXPECT_DOUBLE_EQ(d.layer->valueForKeyPath(kHeight).doubleValue(), -1) << "the model layer holds the new value";

    const double f = LyMediaTimingFunction::functionWithName(kLyMediaTimingFunctionDefault)->evaluate(0.5);
    // The animation runs from 1 to -1, a change of -2, so at eased progress f the height is 1 -
    // 2f.
    const double middle = 1 - 2 * f;
    // The animation starts at 1000 on the test clock and lasts 2 seconds, so 1001 is half-way. Its
    // parameters come back without the "scene." prefix.
    const std::map<std::string, KsValue> half = d.layer->sceneParametersAtTime(1001);
    ASSERT_EQ(half.count("nodeNamed(quad).translation.y"), 1u);
    EXPECT_NEAR(half.at("nodeNamed(quad).translation.y").doubleValue(), middle, 1e-6);

    auto red = [&](int row) { return d.pixel(16, row)[0] >= 250; };
    d.drawAt(1000);
    EXPECT_TRUE(red(24) && red(17) && !red(8)) << "at the start the square is in the top half";
    d.drawAt(1001);
    // A pixel's centre lies half a row above its lower edge, hence the 0.5. With a height of -0.6,
    // say, the top edge is at 16 + 8 · 0.4 = 19.2 and the last covered row is 18. The check above
    // it skips one row to allow for the edge itself.
    const int top = int(std::floor(16 + 8 * (middle + 1) - 0.5));  // the last row under the top edge
    EXPECT_TRUE(red(8) && red(top) && !red(top + 2)) << "in the middle its top edge is at row " << top;
    // The animated height is put into the scene for the drawing only, so another view of the same
    // scene would not see it move.
    EXPECT_DOUBLE_EQ(d.square.quad->position().y, 1) << "the scene's own value is put back";
    d.drawAt(1003);
    // The animation ended at 1002. The layer's held -1 now supplies the height, which keeps the
    // square in rows 0 to 15 although the scene still says 1.
    EXPECT_TRUE(red(8) && !red(17) && !red(24)) << "after the end the held value is drawn";
    EXPECT_EQ(d.layer->animationForKey(kHeight), nullptr) << "the ended animation is gone";
    EXPECT_DOUBLE_EQ(d.square.quad->position().y, 1);
    d.layer->removeFromSuperlayer();
}

// Drawn by the compositor, the layer draws every frame while a scene animation runs, and stops
// once it is over.
TEST_F(Layer3D, TheCompositorDrawsEveryFrameWhileASceneAnimationRuns) {
    KsTestClock clock(1000);
    Drawn d;
    if (!d.context) GTEST_SKIP() << "no OpenGL context";
    Ref<FrameTimes> times = makeRef<FrameTimes>();
    d.layer->setDelegate(times.get());
    Ref<LyLayer> root = LyLayer::layer();
    root->addSublayer(d.layer.get());
    // Stands in for one refresh of the compositor: the layer decides for itself whether this
    // refresh needs a new picture.
    auto frame = [&](double t) {
        const LyTimeStamp stamp{t, 1.0 / 60};
        d.layer->updateContentsForFrame(t, &stamp);
    };
    frame(1000);
    // The first refresh may draw because the layer is new, so later counts are compared with this
    // one.
    const size_t still = times->times.size();
    frame(1000.1);
    EXPECT_EQ(times->times.size(), still) << "nothing changed";

    LyTransaction::begin();
    LyTransaction::setAnimationDuration(1);
    d.layer->setValueForKeyPath(KsValue(-1.0), kHeight);
    LyTransaction::commit();
    // All three times fall inside the animation, which runs from 1000 to 1001.
    for (double t : {1000.2, 1000.4, 1000.6}) frame(t);
    EXPECT_EQ(times->times.size(), still + 3) << "one frame per refresh while it runs";
    frame(1001.5);  // the frame that finds it over
    // The count is taken after the frame at 1001.5, because the refresh that finds the animation
    // over may still draw the final state.
    const size_t ended = times->times.size();
    frame(1002);
    frame(1002.5);
    EXPECT_EQ(times->times.size(), ended) << "idle again";
    // Drawn gives up its context before its layer, as members go in reverse order, so the layer's
    // GL resources are released here while the context is still held.
    d.layer->releaseGLResources();
    d.layer->removeFromSuperlayer();
}

// A compositor copy keeps what is set on it by key path, answers the layer's held value next and
// the scene's value last.
TEST_F(Layer3D, ACopyAnswersItsParametersThenTheHeldValueThenTheScenes) {
    KsTestClock clock(1000);
    RedSquareScene square;
    Ref<VXKMV_Layer> layer = VXKMV_Layer::make();
    layer->setScene(square.scene.get());
    Ref<LyLayer> made = layer->presentationLayer();
    // This is a plain pointer into the object that `made` holds. When `made` is assigned a new
    // presentation layer below, the pointer must be fetched again.
    auto* copy = ksCast<VXKMV_Layer>(made.get());
    ASSERT_NE(copy, nullptr);
    // Having parameters is what sets a compositor copy apart from the model layer, whose
    // parameters() is null.
    ASSERT_NE(copy->parameters(), nullptr);
    EXPECT_EQ(copy->renderer(), layer->renderer()) << "copies share the renderer";
    EXPECT_DOUBLE_EQ(copy->valueForKeyPath(kOpacity).doubleValue(), 1) << "the scene's value";
    // A path to a node that does not exist gives a null value and does not throw.
    EXPECT_TRUE(copy->valueForKeyPath("scene.nodeNamed(nothing).opacity").isNull());

    layer->setValueForKeyPath(KsValue(0.25), kOpacity);  // not in a tree: held, not animated
    EXPECT_EQ(layer->animationForKey(kOpacity), nullptr);
    // A new copy is taken after the model has changed; it answers with the held 0.25 in place of
    // the scene's 1.
    made = layer->presentationLayer();
    copy = ksCast<VXKMV_Layer>(made.get());
    EXPECT_DOUBLE_EQ(copy->valueForKeyPath(kOpacity).doubleValue(), 0.25) << "the held value";
    // On a copy the value goes into its own parameters, which are asked first. Three values now
    // exist side by side: 0.75 in the copy, 0.25 held by the model layer and 1 in the scene.
    copy->setValueForKeyPath(KsValue(0.75), kOpacity);
    EXPECT_DOUBLE_EQ(copy->parameters()->at("nodeNamed(quad).opacity").doubleValue(), 0.75);
    EXPECT_DOUBLE_EQ(copy->valueForKeyPath(kOpacity).doubleValue(), 0.75);
    EXPECT_DOUBLE_EQ(layer->valueForKeyPath(kOpacity).doubleValue(), 0.25) << "the model is untouched";
    EXPECT_DOUBLE_EQ(square.quad->opacity(), 1);
    // Other keys are the compositor's.
    copy->setValueForKeyPath(KsValue(0.5), "opacity");
    EXPECT_DOUBLE_EQ(copy->opacity(), 0.5);
}

TEST_F(Layer3D, TheFixedPipelineVariantDrawsTheSamePictureWithTheFixedFunctionBackEnd) {
    Drawn programmable;
    Drawn fixed(VXKMV_LayerFixedPipeline::make());
    if (!programmable.context || !fixed.context) GTEST_SKIP() << "no OpenGL context";
    programmable.draw();
    fixed.draw();
    auto backEnd = [](Drawn& d) {
        TVXEngineContext* e = d.layer->renderer()->engineContext();
        // The engine context exists only after drawing, so both layers are drawn first; -1 marks a
        // renderer without one.
        return e ? TVXRendererContextGetRenderer(VXTVX_EngineContextGetRendererContext(e)) : -1;
    };
    EXPECT_EQ(backEnd(fixed), kTVXRendererFixedFunction);
    EXPECT_NE(backEnd(programmable), kTVXRendererFixedFunction);
    // The three points lie inside the square, below it and in the upper left beside it. All four
    // channels must match exactly, not within a tolerance.
    for (auto [x, y] : {std::pair{16, 24}, std::pair{16, 4}, std::pair{1, 30}})
        EXPECT_EQ(fixed.pixel(x, y), programmable.pixel(x, y)) << x << ", " << y;
    EXPECT_GE(fixed.pixel(16, 24)[0], 250);
    Ref<LyLayer> copy = fixed.layer->presentationLayer();
    EXPECT_TRUE(ksCast<VXKMV_LayerFixedPipeline>(copy.get())) << "copies keep the class";
}

// A binding loads when it is made and again whenever the observed value changes. "path" takes a
// string and "url" a URL; a value of another type, or one that names nothing loadable, leaves the
// layer without a scene and not with the previous one.
TEST_F(Layer3D, PathAndURLBindingsLoadTheSceneTheyNameAndAnythingElseClearsIt) {
    Ref<VXKMV_Layer> layer = VXKMV_Layer::make();
    EXPECT_EQ(layer->valueClassForBinding("url"), "KsURL");
    EXPECT_EQ(layer->valueClassForBinding("path"), "KsString");
    const std::string file = std::string(VX_TEST_FIXTURES_DIR) + "/collada/two_meshes.dae";
    Ref<FileModel> model = makeRef<FileModel>();
    model->file = KsValue(file);
    layer->bind("path", model.get(), "file");
    ASSERT_TRUE(layer->scene());
    EXPECT_GE(layer->scene()->rootNode()->childNodes().size(), 1u);
    // A number is no path, so the scene loaded a moment ago must go.
    model->setValueForKey(KsValue(42), "file");
    EXPECT_EQ(layer->scene(), nullptr);
    // The path binding is removed before the same model key is given a URL, so the next scene can
    // come only from the "url" binding.
    layer->unbind("path");

    model->setValueForKey(KsValue(KsURL::fileURLWithPath(file)), "file");
    layer->bind("url", model.get(), "file");
    EXPECT_TRUE(layer->scene());
    model->setValueForKey(KsValue(KsURL::fileURLWithPath(file + ".missing")), "file");
    EXPECT_EQ(layer->scene(), nullptr) << "a file that does not load clears the scene";
    layer->unbindAll();
}

TEST_F(Layer3D, PlayingIsObservableAndTheScriptingNamesListTheLayersProperties) {
    Ref<VXKMV_Layer> layer = VXKMV_Layer::make();
    struct Observer : KsKeyValueObserver {
        std::vector<bool> values;
        void observeValueForKeyPath(const std::string&, KsObject*, const KsKeyValueChange& c, void*) override {
            values.push_back(c.newValue->boolValue());
        }
    } observer;
    layer->addObserver(&observer, "playing", KsKeyValueObservingOptionNew, nullptr);
    // The second call sets the value already in force and must send no notification, while the
    // change made by key does; the observer therefore records true and false once each.
    layer->setPlaying(true);
    layer->setPlaying(true);
    layer->setValueForKey(KsValue(false), "playing");
    // The observer lives on the stack and must be taken off the layer before it goes out of scope.
    layer->removeObserver(&observer, "playing");
    EXPECT_EQ(observer.values, (std::vector<bool>{true, false}));
    EXPECT_FALSE(layer->valueForKey("isPlaying").boolValue());

    // The view's table without "backgroundColor", which keeps its base type.
    EXPECT_TRUE(VXKMV_Layer::isKeyExcludedFromWebScript("backgroundColor"));
    EXPECT_EQ(VXKMV_Layer::_baseTypeForProperty("backgroundColor"), 5);
    EXPECT_EQ(VXKMV_Layer::typeForProperty("backgroundColor"), "");
    EXPECT_EQ(VXKMV_Layer::typeForProperty("pointOfView"), "VXKMV_Node");
    EXPECT_EQ(VXKMV_Layer::_baseTypeForProperty("currentTime"), 6);
    EXPECT_FALSE(VXKMV_Layer::isKeyExcludedFromWebScript("loops"));
    EXPECT_FALSE(VXKMV_Layer::isSelectorExcludedFromWebScript("stop"));
    EXPECT_TRUE(VXKMV_Layer::isSelectorExcludedFromWebScript("setScene:"));
}

}  // namespace

// The lighting switch answers under both its names; a layer has no content layer and no live
// resize, and its context is the one it draws in.
TEST_F(Layer3D, SmallAnswers) {
    Ref<VXKMV_Layer> layer = VXKMV_Layer::make();
    for (bool on : {true, false}) {
        layer->setEnableDefaultLight(on);
        EXPECT_EQ(layer->autoenablesDefaultLighting(), on);
        EXPECT_EQ(layer->enableDefaultLight(), on);
    }
    // These answers must hold on a layer that has never drawn and has no scene.
    EXPECT_EQ(layer->contentLayer(), nullptr);
    EXPECT_FALSE(layer->inLiveResize());
    EXPECT_EQ(layer->context(), layer->ZGLContext());
    // Locking must also work before the layer has drawn anything, and is paired with its unlock.
    layer->lock();
    layer->unlock();
}

// A node's opacity blends a constant-lit material read from a document, whatever its transparency
// mode, through the layer as the compositor draws it over the layers below, with either back end:
// the red square at 0.2 over the blue root keeps 80 % of the blue.
TEST_F(Layer3D, ANodesOpacityBlendsAConstantLitMaterialOfADocumentOverTheLayersBelow) {
    const std::string original = readFile(fixturePath("collada/constant_quad.dae"));
    ASSERT_FALSE(original.empty());
    // The four combinations all describe a fully opaque material. With A_ONE the colour's alpha of
    // 1 times 1 means opaque; with RGB_ZERO black times 1, or white times 0, gives 0, which means
    // opaque in that mode. Any blending seen must therefore come from the node's opacity.
    const struct {
        const char* transparent;  // the <transparent> element and the <transparency> value
        const char* transparency;
    } modes[] = {
        {R"(<transparent opaque="A_ONE"><color>1 1 1 1</color></transparent>)", "1"},
        {R"(<transparent opaque="A_ONE"><color>0 0 0 1</color></transparent>)", "1"},
        {R"(<transparent opaque="RGB_ZERO"><color>0 0 0 1</color></transparent>)", "1"},
        {R"(<transparent opaque="RGB_ZERO"><color>1 1 1 1</color></transparent>)", "0"},
    };
    TempDir dir;
    for (const auto& mode : modes) {
        std::string document = original;
        // Swaps the first occurrence of a text. The check makes the test fail if the fixture no
        // longer holds it; otherwise the four modes would quietly all test the same document.
        auto replace = [&](const std::string& from, const std::string& to) {
            const size_t at = document.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            document.replace(at, from.size(), to);
        };
        replace(R"(<transparent opaque="A_ONE"><color>1 1 1 1</color></transparent>)", mode.transparent);
        replace("<transparency><float>1</float>",
                std::string("<transparency><float>") + mode.transparency + "</float>");
        const std::string path = dir.str() + "/quad.dae";
        writeFile(path, document);
        Ref<KsURL> url = KsURL::fileURLWithPath(path);
        Ref<KsError> error;
        Ref<VXKMV_Scene> scene =
            VXKMV_SceneSource::sceneSourceWithURL(url.get(), nullptr)->sceneWithOptions(nullptr, &error);
        ASSERT_TRUE(scene) << mode.transparent;
        Ref<VXKMV_Node> quad = scene->rootNode()->childNodeWithName("quad");
        ASSERT_TRUE(quad);
        // Set on the scene once and applied by the flush below, so both back ends draw the same
        // prepared scene.
        quad->setOpacity(0.2);
        VXKMV_Transaction::flush();
        for (bool fixed : {true, false}) {
            SCOPED_TRACE(std::string(mode.transparent) + mode.transparency +
                         (fixed ? ", fixed function" : ", programs"));
            // The explicit Ref<VXKMV_Layer> gives both branches of the conditional one type.
            Drawn d(fixed ? Ref<VXKMV_Layer>(VXKMV_LayerFixedPipeline::make()) : VXKMV_Layer::make());
            if (!d.context) GTEST_SKIP() << "no OpenGL context";
            // Replaces the built-in red square scene that the constructor of Drawn has put in.
            d.layer->setScene(scene.get());
            d.layer->setFrame(DyRectMake(0, 0, 32, 32));
            Ref<LyLayer> root = LyLayer::layer();
            root->setFrame(DyRectMake(0, 0, 32, 32));
            root->setBackgroundColor(DyColor::makeRGB(0, 0, 1, 1));
            root->addSublayer(d.layer.get());
            Ref<LyRenderer> compositor = LyRenderer::rendererWithZGLContext(d.context.get());
            compositor->setLayer(root.get());
            compositor->setBounds(DyRectMake(0, 0, 32, 32));
            // The changes to the layer tree must be committed before the compositor draws it.
            LyTransaction::flush();
            ZGLLockContext(d.context.get());
            // The compositor is pointed at the off-screen framebuffer, the same one that pixel()
            // reads afterwards.
            glBindFramebuffer(GL_FRAMEBUFFER, ZGLDrawableFramebuffer(d.context.get()));
            glViewport(0, 0, 32, 32);
            for (double t : {1000.0, 1000.1}) {
                const LyTimeStamp stamp{t, 1.0 / 60};
                compositor->beginFrameAtTime(t, &stamp);
                compositor->render();
                compositor->endFrame();
            }
            // The lock is given back first, because pixel() takes it itself.
            ZGLUnlockContext(d.context.get());
            const std::vector<uint8_t> centre = d.pixel(16, 16);
            // Red is 0.2 · 255 = 51 and the remaining blue 0.8 · 255 = 204. An opacity that was
            // ignored would give 255 and 0.
            EXPECT_NEAR(centre[0], 51, 3) << "a fifth of the red";
            EXPECT_NEAR(centre[2], 204, 3) << "four fifths of the blue below";
            d.layer->releaseGLResources();
            d.layer->removeFromSuperlayer();
        }
    }
}
