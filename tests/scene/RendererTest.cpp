/*
 * Renders small scenes off screen and checks the pixels, and also checks the renderer's clock,
 * camera switches, hit tests, textures, shader programs and warm-up. Most picture tests share
 * QuadScene, whose red square has a known place in the frame, and read single pixels through
 * pixelAt and near; the file-loading test compares a whole picture with a golden image. Changes to
 * scene objects travel through VXKMV_Transaction, so tests flush before they read engine state.
 * Small delegate classes record what the renderer calls back, and log lines are counted through
 * the fixture's logged().
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/core/TVXNotificationCenter.h"
#include "engine/core/TVXTextureSampler.h"
#include "engine/renderer/TVXEngineContext.h"
#include "engine/renderer/TVXRendererContextTextures.h"
#include "platform/Dy/DyColor.h"
#include "platform/Dy/DyContext.h"
#include "platform/Dy/DyImageDestination.h"
#include "platform/Dy/DyImageSource.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/Ly/LyTransform.h"
#include "platform/Rf/RfValue.h"
#include "scene/VXKMV_Attachments.h"
#include "scene/VXKMV_KitUtilities.h"
#include "scene/VXKMV_Material.h"
#include "scene/VXKMV_Program.h"
#include "scene/VXKMV_Renderer.h"
#include "scene/VXKMV_SceneSource.h"
#include "scene/VXKMV_TextureSources.h"
#include "sceneio/core/TVXIONativeScene.h"
#include "tests/scene/SceneTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace vxtest;

namespace {

// A red square of side 2 centred at (0, 1, 0), seen by a camera at z 2 with a 90° vertical field:
// it covers the middle half of the top half of the picture.
struct QuadScene {
    // At distance 2 a 90° field reaches 2 units up and down. The square spans x -1 to 1 and y 0 to
    // 2, so in a 16 by 16 picture it covers about columns 4 to 11 and the upper 8 rows. The probes
    // of the tests below rest on this geometry.
    Ref<VXKMV_Scene> scene = VXKMV_Scene::scene();
    Ref<VXKMV_Node> quad = named("quad");
    Ref<VXKMV_Node> eye = named("eye");

    QuadScene() {
        Ref<VXKMV_Geometry> g = boxGeometry(2, 2, 0.01);
        Ref<VXKMV_Material> m = VXKMV_Material::material();
        m->setLightingModelName(std::string("constant"));
        // Emission and diffuse get the same red, so the picture is red whichever of the two the
        // constant model shows. Tests that replace the colour by a texture have to change the slot
        // that is seen.
        m->emission()->setColor(DyColor::makeRGB(1, 0, 0, 1).get());
        m->diffuse()->setColor(DyColor::makeRGB(1, 0, 0, 1).get());
        g->setMaterials({m});
        quad->setGeometry(g.get());
        quad->setPosition({0, 1, 0});
        Ref<VXKMV_Camera> c = VXKMV_Camera::camera();
        c->setYFov(90);
        eye->setCamera(c.get());
        eye->setPosition({0, 0, 2});
        scene->rootNode()->addChildNode(quad.get());
        scene->rootNode()->addChildNode(eye.get());
        // Hands the whole scene over before a renderer sees it, so a test starts with nothing of
        // its setup still queued.
        VXKMV_Transaction::flush();
    }
};

// The fields stand in the order of the bytes in memory: a 32-bit little-endian pixel with alpha in
// its highest byte is stored blue first.
struct BGRA {
    uint8_t b, g, r, a;
};

// Row 0 is the top of the picture. Rows are stepped by bytesPerRow and not by the width, so
// padding at the end of a row does no harm. x and y must lie inside the image.
BGRA pixelAt(const DyImage& image, size_t x, size_t y) {
    const uint8_t* p = image.pixels().data() + y * image.bytesPerRow() + x * 4;
    return {p[0], p[1], p[2], p[3]};
}

std::string text(BGRA p) {
    return "b" + std::to_string(p.b) + " g" + std::to_string(p.g) + " r" + std::to_string(p.r) + " a" +
           std::to_string(p.a);
}

// The bytes are promoted to int before they are subtracted, so 0 - 255 is -255 and not a wrapped
// 1. The channels are compared one by one: a single channel off by 4 is enough to fail at the
// default tolerance.
bool near(BGRA p, BGRA q, int tolerance = 3) {
    return std::abs(p.b - q.b) <= tolerance && std::abs(p.g - q.g) <= tolerance && std::abs(p.r - q.r) <= tolerance &&
           std::abs(p.a - q.a) <= tolerance;
}

constexpr BGRA kRed{0, 0, 255, 255};
constexpr BGRA kClear{0, 0, 0, 0};

// Makes a new dictionary at each call, because a test may add its own keys, such as the sample
// count, before it creates the renderer.
KsDictionary fixedPipeline() { return KsDictionary{{VXKMV_RendererForceFixedPipelineKey, KsValue(true)}}; }

class RendererTest : public SceneTest {};

// The assertions return from this helper only, and the calling test goes on with a recorded
// failure. GoogleTest allows ASSERT macros only in functions that return void, which holds for the
// golden comparison below as well.
void writePNG(const DyImage& image, const std::string& path) {
    Ref<DyImageDestination> d = DyImageDestinationCreateWithPath(path, kDyImageTypePNG, 1);
    ASSERT_TRUE(d) << path;
    DyImageDestinationAddImage(d.get(), const_cast<DyImage*>(&image));
    ASSERT_TRUE(DyImageDestinationFinalize(d.get()));
}

// Compares a snapshot with tests/fixtures/golden/<name>.png: every channel within 3 on all but
// 0.5 % of the pixels. A failing run writes the snapshot beside the test log;
// VEXILO_UPDATE_GOLDEN=1 writes the golden image instead.
void expectMatchesGolden(const DyImage& snapshot, const std::string& name) {
    const std::string golden = std::string(VX_TEST_FIXTURES_DIR) + "/golden/" + name + ".png";
    // In update mode the function returns before it compares, so such a run passes whatever the
    // picture looks like. The new image has to be looked at by a person.
    if (const char* u = getenv("VEXILO_UPDATE_GOLDEN"); u && std::string(u) == "1") {
        writePNG(snapshot, golden);
        return;
    }
    Ref<DyImageSource> source = DyImageSourceCreateWithPath(golden);
    ASSERT_TRUE(source) << golden;
    Ref<DyImage> g = DyImageSourceCreateImageAtIndex(source.get(), 0);
    ASSERT_TRUE(g);
    // The sizes must agree before the loop below, which walks both buffers with one index.
    ASSERT_EQ(g->width(), snapshot.width());
    ASSERT_EQ(g->height(), snapshot.height());
    // Drawn in the snapshot's own layout, byte for byte comparable.
    Ref<DyContext> c = DyBitmapContextCreate(nullptr, g->width(), g->height(), 8, snapshot.bytesPerRow(),
                                             DyColorSpaceCreateDeviceRGB().get(), snapshot.bitmapInfo());
    ASSERT_TRUE(c);
    DyContextDrawImage(c.get(), DyRectMake(0, 0, double(g->width()), double(g->height())), g.get());
    const auto* expected = static_cast<const uint8_t*>(DyBitmapContextGetData(c.get()));
    const KsBytes& actual = snapshot.pixels();
    size_t off = 0;
    // Four bytes are one pixel. A pixel counts once however many of its channels are off, because
    // bad is a single flag for the four.
    for (size_t i = 0; i < actual.size(); i += 4) {
        bool bad = false;
        for (int k = 0; k < 4; ++k) bad |= std::abs(int(actual[i + k]) - int(expected[i + k])) > 3;
        off += bad;
    }
    // Integer division: 64 by 48 without row padding is 3072 pixels, and 3072 / 200 allows 15 of
    // them to differ. A picture of fewer than 200 pixels must match on every one.
    const size_t allowed = actual.size() / 4 / 200;
    EXPECT_LE(off, allowed) << name << ": pixels off by more than 3";
    if (off > allowed) writePNG(snapshot, std::string(VX_TEST_BINARY_DIR) + "/Testing/" + name + "-actual.png");
}

// Records the calls a renderer makes around frames.
class FrameObserver : public KsObject, public VXKMV_SceneRendererDelegate, public VXKMV_SceneRendererHost {
public:
    std::vector<std::string> calls;
    void rendererWillRenderScene(VXKMV_Renderer*, VXKMV_Scene* s, double t) override { note("will", s, t); }
    void rendererDidRenderScene(VXKMV_Renderer*, VXKMV_Scene* s, double t) override { note("did", s, t); }
    void __rendererWillRenderScene(VXKMV_Renderer*, VXKMV_Scene* s, double t) override { note("host will", s, t); }
    void __rendererDidRenderScene(VXKMV_Renderer*, VXKMV_Scene* s, double t) override { note("host did", s, t); }

private:
    // The time is cut to a whole number, so 3.0 is noted as "will scene 3", and a null scene as
    // "none". Tests therefore set whole times.
    void note(const char* what, VXKMV_Scene* s, double t) {
        calls.push_back(std::string(what) + (s ? " scene " : " none ") + std::to_string(int(t)));
    }
};

}  // namespace

TEST_F(RendererTest, ASnapshotOfAQuadHasItsPixelsTopRowFirstInPremultipliedBGRA) {
    // Single-sampled, and multisampled with a resolve into a texture.
    for (int samples : {0, 4}) {
        SCOPED_TRACE(samples);
        QuadScene q;
        KsDictionary options = fixedPipeline();
        // The key is set only for the multisampled run; the first run leaves it out instead of
        // passing 0.
        if (samples) options.set(VXKMV_RendererOffscreenSampleCountKey, KsValue(samples));
        Ref<VXKMV_Renderer> r = VXKMV_Renderer::makeOffscreen(16, 16, &options);
        ASSERT_NE(r->context(), nullptr) << ZGLDisplayFailureReason();
        double w = 0, h = 0;
        r->offscreenBufferSize(&w, &h);
        EXPECT_EQ(w, 16);
        EXPECT_EQ(h, 16);
        r->setScene(q.scene.get());
        EXPECT_EQ(r->pointOfView().get(), q.eye.get()) << "the scene's first camera";

        // A size that is not whole is truncated.
        Ref<DyImage> image = r->copySnapshotWithSize(16.7, 16.2);
        ASSERT_TRUE(image);
        ASSERT_EQ(image->width(), 16u);
        ASSERT_EQ(image->height(), 16u);
        // 16 pixels of 4 bytes make 64, so the rows carry no padding. Together with the two format
        // checks below this pins the layout that pixelAt and BGRA assume.
        EXPECT_EQ(image->bytesPerRow(), 64u);
        EXPECT_EQ(image->bitsPerPixel(), 32u);
        EXPECT_EQ(image->alphaInfo(), kDyImageAlphaPremultipliedFirst);
        EXPECT_EQ(image->bitmapInfo() & kDyBitmapByteOrderMask, kDyBitmapByteOrder32Little);
        struct Probe {
            size_t x, y;
            BGRA expected;
        };
        // The first two probes lie inside the square and the others outside it on different sides.
        // A picture with its rows upside down would show red at (8, 12) and nothing at (8, 4), and
        // (8, 9) sits just below the lower edge at the middle row.
        for (const Probe& p : {Probe{8, 4, kRed}, Probe{5, 1, kRed}, Probe{8, 12, kClear}, Probe{1, 4, kClear},
                               Probe{14, 1, kClear}, Probe{8, 9, kClear}}) {
            SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
            EXPECT_TRUE(near(pixelAt(*image, p.x, p.y), p.expected)) << text(pixelAt(*image, p.x, p.y));
        }

        // A hidden quad leaves the picture clear once its command is applied by the snapshot.
        q.quad->setHidden(true);
        image = r->copySnapshotWithSize(16, 16);
        ASSERT_TRUE(image);
        EXPECT_TRUE(near(pixelAt(*image, 8, 4), kClear)) << text(pixelAt(*image, 8, 4));
    }
}

// The scene read from COLLADA is written in the engine's own format and read back. Both scenes are
// then held against one golden image, which is what makes them alike: a loss in the round trip
// shows up as a difference in the second run.
TEST_F(RendererTest, ACOLLADAFileAndTheEnginesOwnFileRenderOffScreenAlike) {
    Ref<KsURL> dae = KsURL::fileURLWithPath(fixturePath("collada/two_meshes.dae"));
    Ref<KsError> error;
    Ref<VXKMV_Scene> fromCollada =
        VXKMV_SceneSource::sceneSourceWithURL(dae.get(), nullptr)->sceneWithOptions(nullptr, &error);
    ASSERT_TRUE(fromCollada) << (error ? error->localizedDescription() : "");
    TempDir dir;
    Ref<KsURL> tvx = KsURL::fileURLWithPath(dir.str() + "/two.tvx");
    ASSERT_TRUE(TVXIOWriteSceneToURL(tvx.get(), fromCollada->sceneRef(), nullptr, &error));
    Ref<VXKMV_Scene> fromNative =
        VXKMV_SceneSource::sceneSourceWithURL(tvx.get(), nullptr)->sceneWithOptions(nullptr, &error);
    ASSERT_TRUE(fromNative) << (error ? error->localizedDescription() : "");

    KsDictionary options = fixedPipeline();
    for (VXKMV_Scene* scene : {fromCollada.get(), fromNative.get()}) {
        SCOPED_TRACE(scene == fromCollada.get() ? "dae" : "tvx");
        Ref<VXKMV_Renderer> r = VXKMV_Renderer::makeOffscreen(64, 48, &options);
        r->setAutoenablesDefaultLighting(true);
        r->setScene(scene);
        Ref<DyImage> image = r->copySnapshotWithSize(64, 48);
        ASSERT_TRUE(image);
        // Both runs use the same name, so in update mode the second run overwrites the picture of
        // the first.
        expectMatchesGolden(*image, "scene-two-meshes");
    }
}

TEST_F(RendererTest, SnapshotsOfNoContextOrOfAnUnusableSizeAnswerNullWithALine) {
    Ref<VXKMV_Renderer> plain = VXKMV_Renderer::makePublic();
    // Started at 1 so that the zeros checked below show that the call writes both values even
    // without a buffer.
    double w = 1, h = 1;
    plain->offscreenBufferSize(&w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_FALSE(plain->copySnapshotWithSize(4, 4));
    EXPECT_EQ(logged("copySnapshotWithSize: no valid GL context found"), 1u);

    QuadScene q;
    KsDictionary options = fixedPipeline();
    Ref<VXKMV_Renderer> r = VXKMV_Renderer::makeOffscreen(8, 8, &options);
    ASSERT_NE(r->context(), nullptr);
    r->setScene(q.scene.get());
    const double huge = std::numeric_limits<double>::max();
    // One pair for each way a size can fail: zero, a fraction that truncates to zero, a negative
    // side, values beyond any integer type, sides that fit a double but not 32 bits, and NaN, for
    // which every ordered comparison is false.
    for (auto [width, height] :
         {std::pair{0.0, 8.0}, {8.0, 0.5}, {-4.0, 4.0}, {huge, huge}, {4e9, 4e9}, {std::nan(""), 8.0}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        // Emptied for each size, so that the count of 1 belongs to this call alone.
        log_.clear();
        EXPECT_FALSE(r->copySnapshotWithSize(width, height));
        EXPECT_EQ(logged("copySnapshotWithSize: invalid size"), 1u);
    }
    // The refusals leave the renderer usable: a good size still gives a picture.
    EXPECT_TRUE(r->copySnapshotWithSize(8, 8));
}

// Needs neither the fixture nor a GL context. It has a suite name of its own because GoogleTest
// does not accept TEST and TEST_F under the same one. The arguments are the bytes of a row and the
// number of rows: with three rows the middle one stays in place, with four all of them move.
TEST(RendererRows, FlippingSwapsRowsAroundTheMiddleOne) {
    std::vector<uint8_t> rows = {1, 1, 2, 2, 3, 3};
    VXKMV_FlipRowsInPlace(rows.data(), 2, 3);
    EXPECT_EQ(rows, (std::vector<uint8_t>{3, 3, 2, 2, 1, 1}));
    std::vector<uint8_t> four = {1, 2, 3, 4};
    VXKMV_FlipRowsInPlace(four.data(), 1, 4);
    EXPECT_EQ(four, (std::vector<uint8_t>{4, 3, 2, 1}));
}

TEST_F(RendererTest, APublicRendererDrawsIntoTheContextItIsGivenAndCallsItsDelegate) {
    QuadScene q;
    KsDictionary options = fixedPipeline();
    Ref<VXKMV_Renderer> offscreen = VXKMV_Renderer::makeOffscreen(4, 4, &options);
    ASSERT_NE(offscreen->context(), nullptr);
    // A second renderer on the first one's context: the context is the one given.
    Ref<VXKMV_Renderer> r = VXKMV_Renderer::rendererWithContext(offscreen->context(), &options);
    EXPECT_EQ(r->context(), offscreen->context());
    EXPECT_FALSE(r->isPrivateRenderer());
    Ref<FrameObserver> observer = makeRef<FrameObserver>();
    r->setDelegate(observer.get());
    r->setScene(q.scene.get());
    // Takes effect at once, unlike setCurrentTime, which waits for the transaction. Without it the
    // observer would not note 3.
    r->_setCurrentTime(3);
    Ref<DyImage> image = r->copySnapshotWithSize(4, 4);
    ASSERT_TRUE(image);
    EXPECT_EQ(observer->calls, (std::vector<std::string>{"will scene 3", "did scene 3"}));

    // A private renderer calls its host instead, and its camera modifier, which fits the planes.
    Ref<VXKMV_Renderer> p = VXKMV_Renderer::make(&options);
    EXPECT_TRUE(p->isPrivateRenderer());
    // The same observer is set as the delegate, yet a private renderer reports through the host
    // methods only: the list below holds no plain "will" or "did".
    p->setDelegate(observer.get());
    p->setAutoAdjustCamera(true);
    Ref<VXKMV_RendererCameraModifier> first = p->cameraModifier();
    p->setAutoAdjustCamera(true);
    EXPECT_EQ(p->cameraModifier(), first) << "a second switch keeps the first modifier";
    p->setScene(q.scene.get());
    observer->calls.clear();
    // The private renderer was made without a context, so it is handed one for this frame. Its
    // time was never set, hence the 0 in the calls.
    p->drawInGLContext(offscreen->context());
    EXPECT_EQ(observer->calls, (std::vector<std::string>{"host will scene 0", "host did scene 0"}));
    p->setAutoAdjustCamera(false);
    EXPECT_FALSE(p->autoAdjustCamera());

    // The delegate is not retained.
    observer = nullptr;
    // Dropping the local reference destroyed the observer, so the renderer's own reference reads
    // as null. The snapshot that follows shows that a frame without a delegate still works.
    EXPECT_FALSE(r->delegate());
    EXPECT_TRUE(r->copySnapshotWithSize(4, 4));
}

// The clock adds the difference of two system times, multiplied by the scene's playback speed, to
// the current time and then applies the range from start to end, here 0 to 10. The system times
// passed in are arbitrary numbers, so the test does not depend on the real clock.
TEST_F(RendererTest, TheClockPlaysLoopsAndStopsOverTheScenesRange) {
    Ref<VXKMV_Scene> scene = VXKMV_Scene::scene();
    scene->setStartTime(0);
    scene->setEndTime(10);
    VXKMV_Transaction::flush();
    Ref<VXKMV_Renderer> r = VXKMV_Renderer::makePublic();
    r->setScene(scene.get());
    EXPECT_TRUE(r->loops());
    EXPECT_FALSE(r->isPlaying());

    r->updateCurrentTimeWithSystemTime(100);
    EXPECT_EQ(r->currentTime(), 0) << "a stopped clock does not move";
    r->play();
    r->updateCurrentTimeWithSystemTime(200);
    EXPECT_EQ(r->currentTime(), 0) << "the first update after play only records the time";
    r->updateCurrentTimeWithSystemTime(202.5);
    EXPECT_DOUBLE_EQ(r->currentTime(), 2.5);
    scene->setPlaybackSpeed(2);
    VXKMV_Transaction::flush();
    // One second at speed 2 adds 2 to the 2.5 already reached.
    r->updateCurrentTimeWithSystemTime(203.5);
    EXPECT_DOUBLE_EQ(r->currentTime(), 4.5);

    struct Case {
        double from, elapsed;
        bool loops;
        double expected;
        bool playing;
    };
    scene->setPlaybackSpeed(1);
    VXKMV_Transaction::flush();
    // Each case starts from a paused clock, so setPlaying(true) is a fresh start and the update at
    // 300 only records the time. The second update then adds exactly the elapsed seconds.
    r->pause();
    // Looping wraps over the length of 10: 9 + 1.5 = 10.5 becomes 0.5, and 9 + 26.5 = 35.5 becomes
    // 5.5 after three turns. Without looping, 10.5 is held at the end and the clock stops playing.
    // A time before the start counts from the start: -3 is taken as 0, and one second later it is
    // 1.
    for (const Case& c : {Case{9, 1.5, true, 0.5, true}, Case{9, 26.5, true, 5.5, true}, Case{9, 1.5, false, 10, false},
                          Case{-3, 1, true, 1, true}}) {
        SCOPED_TRACE(std::to_string(c.from) + " + " + std::to_string(c.elapsed));
        r->setLoops(c.loops);
        r->setPlaying(true);
        r->_setCurrentTime(c.from);
        r->updateCurrentTimeWithSystemTime(300);
        r->updateCurrentTimeWithSystemTime(300 + c.elapsed);
        EXPECT_DOUBLE_EQ(r->currentTime(), c.expected);
        EXPECT_EQ(r->isPlaying(), c.playing);
        r->pause();
    }

    scene->setStartTime(2);
    VXKMV_Transaction::flush();
    r->_setCurrentTime(7);
    // Stopping differs from pausing: it also takes the time back to the scene's start, 2 here,
    // without a flush.
    r->stop();
    EXPECT_FALSE(r->isPlaying());
    EXPECT_EQ(r->currentTime(), 2);

    // The transaction carries the time, in single precision.
    r->setCurrentTime(0.1);
    EXPECT_EQ(r->currentTime(), 2);
    VXKMV_Transaction::flush();
    // The nearest float to 0.1, widened back to double, so the comparison can be exact. A value
    // carried in double precision would give plain 0.1 and fail.
    EXPECT_EQ(r->currentTime(), 0.100000001490116119384765625);
    r->evaluateAnimationsAtSystemTime(1);
    EXPECT_EQ(r->currentTime(), 0.100000001490116119384765625) << "paused";
}

// An animated switch puts additive animations on the new camera's node. Each starts at the old
// value minus the new one and ends at 0, so the picture begins at the old view and runs into the
// new one, while the model values are the new ones from the start.
TEST_F(RendererTest, SwitchingThePointOfViewInAnAnimatedTransactionBlendsTheCameras) {
    QuadScene q;
    Ref<VXKMV_Renderer> r = VXKMV_Renderer::makePublic();
    r->setScene(q.scene.get());
    ASSERT_EQ(r->pointOfView().get(), q.eye.get());
    q.eye->camera()->setXFov(40);
    q.eye->camera()->setAperture(0);

    struct Case {
        const char* name;
        double xFov;
        bool orthographic;
        double aperture;
        double scale;
        std::vector<std::string> expected;  // key paths of the added animations
        bool invalidatesPasses;
    };
    // The old camera has a field of 40 and an aperture of 0. The field is animated only when both
    // cameras are perspective with a field that is set, and the two differ: 40 to 60 does, 40 to
    // 40 does not. The aperture follows when it changes, and in that case the engine's passes are
    // invalidated as well.
    const std::vector<Case> cases = {
        {"wider", 60, false, 0, 1, {"transform", "camera.xFov"}, false},
        {"automatic field", 0, false, 0, 1, {"transform"}, false},
        {"orthographic", 40, true, 0, 1, {"transform"}, false},
        {"depth of field", 40, false, 0.5, 1, {"transform", "camera.aperture"}, true},
        // A singular transform cannot be inverted: the camera jumps, with no NaN anywhere.
        {"flat", 60, false, 0, 0, {"camera.xFov"}, false},
    };
    // Static because the callback captures nothing: a lambda may use a variable of static storage
    // without capturing it, but not an ordinary local.
    static int invalidations = 0;
    TVXNotificationCenter* center = TVXNotificationCenterGetSharedInstance();
    // The observer is retained around each delivery: it must be an object.
    Ref<RfString> token = RfStringCreateWithText("invalidations");
    TVXNotificationCenterAddObserver(
        center, token.get(),
        [](TVXNotificationCenter*, RfTypeRef, const std::string&, RfTypeRef, const KsDictionary*) { ++invalidations; },
        kTVXNotificationEngineContextInvalidatePasses, nullptr, RfNotificationSuspensionBehaviorDrop);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<VXKMV_Node> other = named(c.name);
        Ref<VXKMV_Camera> camera = VXKMV_Camera::camera();
        camera->setXFov(c.xFov);
        camera->setUsesOrthographicProjection(c.orthographic);
        camera->setAperture(c.aperture);
        other->setCamera(camera.get());
        other->setPosition({3, 0, 5});
        if (c.scale != 1) other->setScale({c.scale, c.scale, c.scale});
        q.scene->rootNode()->addChildNode(other.get());
        // Back to the old camera outside the animated transaction, so that every case blends from
        // the same start. The counter is cleared only after the flush, which leaves out anything
        // this reset posts.
        r->setPointOfView(q.eye.get());
        VXKMV_Transaction::flush();
        invalidations = 0;

        VXKMV_Transaction::begin();
        VXKMV_Transaction::setAnimationDuration(0.75);
        r->setPointOfView(other.get());
        VXKMV_Transaction::commit();
        EXPECT_EQ(r->pointOfView().get(), other.get());
        EXPECT_EQ(TVXEngineContextGetPointOfView(r->engineContext()), other->nodeRef());
        EXPECT_EQ(invalidations, c.invalidatesPasses ? 1 : 0);
        std::vector<std::string> paths;
        for (const std::string& key : other->animationKeys()) {
            Ref<LyAnimation> a = other->animationForKey(key);
            auto* basic = dynamic_cast<LyBasicAnimation*>(a.get());
            ASSERT_NE(basic, nullptr);
            EXPECT_TRUE(basic->isAdditive());
            EXPECT_EQ(basic->duration(), 0.75);
            paths.push_back(basic->keyPath());
            if (basic->keyPath() == "camera.xFov") {
                // For the case "wider" this is 40 - 60 = -20: added to the model value 60, it
                // shows 40 in the first frame, and at 0 it shows 60.
                EXPECT_EQ(basic->fromValue().doubleValue(), 40 - c.xFov);
                EXPECT_EQ(basic->toValue().doubleValue(), 0);
            }
            if (basic->keyPath() == "transform") {
                const LyTransform from = LyTransformFromValue(basic->fromValue());
                for (int i = 0; i < 16; ++i) EXPECT_TRUE(std::isfinite(from.data()[i]));
                // The new camera starts where the old one was: (3, 0, 5) back to (0, 0, 2).
                EXPECT_NEAR(from.m41, -3, 1e-9);
                EXPECT_NEAR(from.m43, -3, 1e-9);
            }
        }
        // Sorted on both sides, so the test asks which animations exist and not in which order
        // their keys are listed.
        std::sort(paths.begin(), paths.end());
        std::vector<std::string> expected = c.expected;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(paths, expected);
        other->removeAllAnimations();
        // Taken out again so that the nodes of earlier cases, which also have cameras, do not pile
        // up in the scene.
        other->removeFromParentNode();
        VXKMV_Transaction::flush();
    }
    // The centre is shared by the whole process, so an observer left in it would go on receiving
    // notifications during later tests.
    TVXNotificationCenterRemoveObserver(center, token.get(), nullptr, nullptr);

    // The same node again, no animation or disabled actions: no animation.
    Ref<VXKMV_Node> still = named("still");
    still->setCamera(VXKMV_Camera::camera().get());
    q.scene->rootNode()->addChildNode(still.get());
    VXKMV_Transaction::flush();
    // The first round has a duration of 0, the second a duration of 1 with actions disabled, so
    // each condition is tried by itself. The node is set twice in each round, the second time to
    // the node already in place.
    for (bool disabled : {false, true}) {
        VXKMV_Transaction::begin();
        VXKMV_Transaction::setAnimationDuration(disabled ? 1.0 : 0.0);
        VXKMV_Transaction::setDisableActions(disabled);
        r->setPointOfView(disabled ? q.eye.get() : still.get());
        r->setPointOfView(disabled ? q.eye.get() : still.get());
        VXKMV_Transaction::commit();
        EXPECT_TRUE(still->animationKeys().empty());
        EXPECT_TRUE(q.eye->animationKeys().empty());
    }

    // Nil lets the engine fall back on the scene's first camera.
    r->setPointOfView(nullptr);
    VXKMV_Transaction::flush();
    // The node "still" also has a camera but was added after the eye, so the eye remains the
    // first.
    EXPECT_EQ(TVXEngineContextGetPointOfView(r->engineContext()), q.eye->nodeRef());
}

// The coordinates count y from the bottom, unlike the rows of a snapshot: y 12 of 16 lies in the
// upper half, where the square is, and y 2 lies below it. No frame is drawn first; the size of the
// view comes in as an argument.
TEST_F(RendererTest, HitTestsLookFromThePointOfViewAndTakeARootNode) {
    QuadScene q;
    KsDictionary options = fixedPipeline();
    Ref<VXKMV_Renderer> r = VXKMV_Renderer::makeOffscreen(16, 16, &options);
    // Without a scene there is no result at all, which differs from the empty list given for a ray
    // that meets nothing.
    EXPECT_FALSE(r->hitTest(8, 8, 16, 16, nullptr)) << "no scene";
    r->setScene(q.scene.get());
    auto hits = r->hitTest(8, 12, 16, 16, nullptr);
    ASSERT_TRUE(hits);
    ASSERT_FALSE(hits->empty());
    EXPECT_EQ((*hits)[0]->node().get(), q.quad.get());
    EXPECT_TRUE(r->hitTest(8, 2, 16, 16, nullptr)->empty()) << "below the quad";

    // A root node in the options reaches the engine as its engine node: the eye's subtree holds
    // no geometry.
    Ref<RfDictionary> rooted =
        RfDictionaryCreateMutable(nullptr, 0, &kRfTypeDictionaryKeyCallBacks, &kRfTypeDictionaryValueCallBacks);
    rooted->set(RfStringCreateWithText(VXKMV_HitTestRootNodeKey).get(), q.eye.get());
    EXPECT_TRUE(r->hitTest(8, 12, 16, 16, rooted.get())->empty());
    rooted->set(RfStringCreateWithText(VXKMV_HitTestRootNodeKey).get(), q.scene->rootNode().get());
    // The scene's root as the starting node must give the same hits as no option, so the empty
    // list above comes from the subtree and not from the option itself.
    EXPECT_EQ(r->hitTest(8, 12, 16, 16, rooted.get())->size(), hits->size());
}

TEST_F(RendererTest, LightingOptionsAndNamesFollowTheEngineContext) {
    Ref<VXKMV_Renderer> r = VXKMV_Renderer::makePublic();
    EXPECT_FALSE(r->autoenablesDefaultLighting());
    r->setAutoenablesDefaultLighting(true);
    EXPECT_TRUE(r->autoenablesDefaultLighting());
    // Reads the same setting under a second name; switching it off through that name shows through
    // the first one too.
    EXPECT_TRUE(r->enableDefaultLight());
    r->setEnableDefaultLight(false);
    EXPECT_FALSE(r->autoenablesDefaultLighting());
    EXPECT_TRUE(
        TVXEngineContextGetBooleanOptionForKey(r->engineContext(), kTVXEngineRenderingOptionFrustumCulling, false));

    r->setBackgroundColor(DyColor::makeRGB(0.25, 0.5, 0.75, 1).get());
    // The four numbers are exact in single precision, so they can be compared for equality after
    // the conversion to float.
    const float* c = r->backgroundColorComponents();
    EXPECT_EQ(std::vector<float>(c, c + 4), (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f}));

    // Without an engine every engine call is refused with its line.
    r->setEngine(nullptr);
    EXPECT_FALSE(r->autoenablesDefaultLighting());
    r->setAutoenablesDefaultLighting(true);
    // One line from the getter and one from the setter. The text leaves out the first letter,
    // which may be a small or a capital A, so that it matches both spellings.
    EXPECT_EQ(logged("utoenablesDefaultLighting: renderer has no context"), 2u);
    EXPECT_FALSE(r->hitTest(1, 1, nullptr));

    EXPECT_EQ(r->kmvContext(), r.get());
    r->kmvContext();
    // Two calls may leave one line at most; none at all is accepted too.
    EXPECT_LE(logged("please do not call -[VXKMV_Renderer kmvContext] anymore"), 1u);
    // The expected text goes through the same formatter, so the way %p is printed is the same on
    // both sides.
    EXPECT_EQ(r->description(), KsFormat("<VXKMV_Renderer %p: scene = (null), pointOfView = (null), currentTime = "
                                         "0.000000, context = %p>",
                                         static_cast<const void*>(r.get()), static_cast<const void*>(nullptr)));

    struct Name {
        const char* key;
        int baseType;
        const char* type;
        bool excluded;
    };
    for (const Name& n : {Name{"scene", 5, "VXKMV_Scene", false}, Name{"currentTime", 6, nullptr, false},
                          Name{"loops", 3, nullptr, false}, Name{"delegate", 5, "KsObject", false},
                          Name{"pointOfView", 5, "VXKMV_Node", false}, Name{"backgroundColor", 5, nullptr, true},
                          Name{"context", 0, nullptr, true}}) {
        SCOPED_TRACE(n.key);
        EXPECT_EQ(VXKMV_Renderer::_baseTypeForProperty(n.key), n.baseType);
        const char* type = VXKMV_Renderer::typeForProperty(n.key);
        // A missing type name is turned into an empty string first, since a std::string cannot be
        // built from a null pointer.
        EXPECT_EQ(std::string(type ? type : ""), std::string(n.type ? n.type : ""));
        EXPECT_EQ(VXKMV_Renderer::isKeyExcludedFromWebScript(n.key), n.excluded);
    }
    EXPECT_TRUE(VXKMV_Renderer::isKeyExcludedFromWebScript(nullptr));
    EXPECT_FALSE(VXKMV_Renderer::isSelectorExcludedFromWebScript("play"));
    EXPECT_TRUE(VXKMV_Renderer::isSelectorExcludedFromWebScript("render"));
}

namespace {

// Binds the colour of "tint" itself and remembers the symbols it was asked for.
class TintDelegate : public KsObject, public VXKMV_ProgramBindDelegate {
public:
    std::vector<std::string> symbols;
    void* renderer = nullptr;
    bool programBindValueForSymbol(VXKMV_Program*, const std::string& symbol, int64_t location, uint32_t,
                                   void* r) override {
        symbols.push_back(symbol);
        renderer = r;
        if (symbol != "tint") return false;
        glUniform4f(GLint(location), 0, 0, 1, 1);
        return true;
    }
};

}  // namespace

TEST_F(RendererTest, AMaterialsOwnProgramShadesTheQuadWithValuesItsDelegateBinds) {
    QuadScene q;
    // Made without the fixed pipeline option, because the material's shaders need the programmable
    // path.
    Ref<VXKMV_Renderer> r = VXKMV_Renderer::makeOffscreen(16, 16);
    ASSERT_NE(r->context(), nullptr);
    r->setScene(q.scene.get());
    Ref<VXKMV_Program> p = VXKMV_Program::program();
    p->setVertexShader(
        std::string("uniform mat4 mvp; attribute vec4 position; void main(){ gl_Position = mvp * position; }\n"));
    p->setFragmentShader(std::string("uniform vec4 tint; void main(){ gl_FragColor = tint; }\n"));
    // The matrix and the vertex position are tied to engine values by name. Nothing is tied to
    // "tint", so its value has to come from the delegate.
    p->setSemantic(std::string("kModelViewProjectionTransform"), "mvp");
    p->setSemantic(std::string("kGeometrySourceSemanticVertex"), "position");
    Ref<TintDelegate> d = makeRef<TintDelegate>();
    p->setDelegate(d.get());
    q.quad->geometry()->firstMaterial()->setProgram(p.get());

    Ref<DyImage> image = r->copySnapshotWithSize(16, 16);
    ASSERT_TRUE(image);
    // Opaque blue, the value the delegate sets. The material itself is red, so blue can only come
    // from the program.
    EXPECT_TRUE(near(pixelAt(*image, 8, 4), BGRA{255, 0, 0, 255})) << text(pixelAt(*image, 8, 4));
    EXPECT_TRUE(near(pixelAt(*image, 8, 12), kClear)) << text(pixelAt(*image, 8, 12));
    EXPECT_NE(std::find(d->symbols.begin(), d->symbols.end(), "tint"), d->symbols.end());
    EXPECT_EQ(d->renderer, r.get());

    // Without its program the material is shaded by its lighting profile again: the renderer that
    // drew the program forgets it, and a new one never sees it.
    q.quad->geometry()->firstMaterial()->setProgram(nullptr);
    image = r->copySnapshotWithSize(16, 16);
    ASSERT_TRUE(image);
    EXPECT_TRUE(near(pixelAt(*image, 8, 4), kRed)) << "same renderer: " << text(pixelAt(*image, 8, 4));
    Ref<VXKMV_Renderer> fresh = VXKMV_Renderer::makeOffscreen(16, 16);
    fresh->setScene(q.scene.get());
    image = fresh->copySnapshotWithSize(16, 16);
    ASSERT_TRUE(image);
    EXPECT_TRUE(near(pixelAt(*image, 8, 4), kRed)) << text(pixelAt(*image, 8, 4));

    // Given back, the program shades the quad again in the renderer that had dropped it.
    q.quad->geometry()->firstMaterial()->setProgram(p.get());
    image = r->copySnapshotWithSize(16, 16);
    ASSERT_TRUE(image);
    EXPECT_TRUE(near(pixelAt(*image, 8, 4), BGRA{255, 0, 0, 255})) << "again: " << text(pixelAt(*image, 8, 4));
}

namespace {

// Fills its texture with one colour and counts its drawings.
class SolidContents : public KsObject, public VXKMV_ProceduralContents {
public:
    int drawings = 0;
    double side = 8;
    bool isOpaque() override { return true; }
    void contentSize(double* width, double* height) override { *width = *height = side; }
    void drawInContext(ZGLContextObj context, double) override {
        ++drawings;
        EXPECT_NE(context, nullptr);
        glViewport(0, 0, GLsizei(side), GLsizei(side));
        glClearColor(0, 1, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
};

}  // namespace

TEST_F(RendererTest, ProceduralContentsDrawTheSlotsTextureThroughTheirOwnFramebuffer) {
    QuadScene q;
    KsDictionary options = fixedPipeline();
    Ref<VXKMV_Renderer> r = VXKMV_Renderer::makeOffscreen(16, 16, &options);
    ASSERT_NE(r->context(), nullptr);
    r->setScene(q.scene.get());
    Ref<SolidContents> contents = makeRef<SolidContents>();
    Ref<VXKMV_Material> m = q.quad->geometry()->firstMaterial();
    // One object in two slots, so that the check on the proxies below can tell whether they share
    // one.
    m->emission()->setProceduralContents(contents.get());
    m->diffuse()->setProceduralContents(contents.get());
    Ref<DyImage> image = r->copySnapshotWithSize(16, 16);
    ASSERT_TRUE(image);
    EXPECT_TRUE(near(pixelAt(*image, 8, 4), BGRA{0, 255, 0, 255}, 8)) << text(pixelAt(*image, 8, 4));
    EXPECT_GE(contents->drawings, 1);
    EXPECT_EQ(TVXEffectCommonProfileGetImageProxy(m->commonProfile(), VXKMV_MaterialProperty::kEmission),
              TVXEffectCommonProfileGetImageProxy(m->commonProfile(), VXKMV_MaterialProperty::kDiffuse))
        << "one proxy per contents object";

    // Without them the slot's proxy goes, nothing draws the texture any more and the slot shows its
    // colour again, in this renderer and in a new one.
    m->emission()->setProceduralContents(nullptr);
    m->diffuse()->setProceduralContents(nullptr);
    // The proxy is read straight from the engine's profile, which changes only once the queued
    // commands have run.
    VXKMV_Transaction::flush();
    EXPECT_EQ(TVXEffectCommonProfileGetImageProxy(m->commonProfile(), VXKMV_MaterialProperty::kEmission), nullptr);
    // Remembered before the next frame: an unchanged count shows that the removed contents are not
    // drawn any more, which the colour alone would not prove.
    const int before = contents->drawings;
    image = r->copySnapshotWithSize(16, 16);
    ASSERT_TRUE(image);
    EXPECT_TRUE(near(pixelAt(*image, 8, 4), kRed)) << "same renderer: " << text(pixelAt(*image, 8, 4));
    EXPECT_EQ(contents->drawings, before);
    Ref<VXKMV_Renderer> fresh = VXKMV_Renderer::makeOffscreen(16, 16, &options);
    fresh->setScene(q.scene.get());
    image = fresh->copySnapshotWithSize(16, 16);
    ASSERT_TRUE(image);
    EXPECT_TRUE(near(pixelAt(*image, 8, 4), kRed)) << "new renderer: " << text(pixelAt(*image, 8, 4));
}

TEST_F(RendererTest, ADelegateTextureSourceRemakesItsTextureOnlyForANewSize) {
    KsDictionary options = fixedPipeline();
    Ref<VXKMV_Renderer> r = VXKMV_Renderer::makeOffscreen(4, 4, &options);
    ASSERT_NE(r->context(), nullptr);
    // The GL objects are made by hand from here on, so the context stays locked until the unlock
    // further down. The two calls must stay paired.
    ZGLLockContext(r->context());
    TVXRendererContext* rc = VXTVX_EngineContextGetRendererContext(r->engineContext());
    Ref<VXKMV_TextureDelegateSource> source = makeRef<VXKMV_TextureDelegateSource>();
    TVXTexture* first = source->__makeFBOReadyForSize(256, 256, rc, TVXTextureSamplerRectNearest());
    ASSERT_NE(first, nullptr);
    TVXFramebuffer* fbo = source->framebuffer();
    EXPECT_EQ(source->__makeFBOReadyForSize(256, 256, rc, TVXTextureSamplerRectNearest()), first);
    EXPECT_EQ(source->framebuffer(), fbo);
    // Holds the first texture alive while the second is made. If it were freed, the new one could
    // land at the same address and the comparison of the pointers would mean nothing.
    Ref<TVXTexture> keep(first);
    TVXTexture* wider = source->__makeFBOReadyForSize(512, 256, rc, TVXTextureSamplerRectNearest());
    EXPECT_NE(wider, first);
    source->cleanup(rc);
    EXPECT_EQ(source->framebuffer(), nullptr);

    // No delegate, or no context: no texture, with the line.
    double next = 0;
    EXPECT_EQ(source->textureWithEngineContext(r->engineContext(), TVXTextureSamplerRectNearest(), &next), nullptr);
    EXPECT_EQ(logged("VXKMV_TextureDelegateSource::textureProxy -> no delegate"), 1u);
    ZGLUnlockContext(r->context());
    Ref<VXKMV_Renderer> contextless = VXKMV_Renderer::makePublic();
    // The source still has no delegate, yet the line is about the context: the context is checked
    // first.
    EXPECT_EQ(source->textureWithEngineContext(contextless->engineContext(), TVXTextureSamplerRectNearest(), &next),
              nullptr);
    EXPECT_EQ(logged("VXKMV_TextureDelegateSource::textureProxy -> no context"), 1u);
    EXPECT_EQ(makeRef<VXKMV_ImageSource>()->textureSourceForRendererContext(rc), nullptr);
    EXPECT_EQ(logged("VXKMV_ImageSource astract method invoked textureSourceForRendererContext:"), 1u);
}

TEST_F(RendererTest, TexturesAttachedThroughNotificationsShowOnlyFromContextsThatShareObjects) {
    QuadScene q;
    KsDictionary options = fixedPipeline();
    Ref<VXKMV_Renderer> r = VXKMV_Renderer::makeOffscreen(16, 16, &options);
    ASSERT_NE(r->context(), nullptr);
    r->setScene(q.scene.get());
    Ref<VXKMV_Material> m = q.quad->geometry()->firstMaterial();
    ASSERT_TRUE(r->copySnapshotWithSize(16, 16));

    // A green texture of the renderer's own context.
    ZGLLockContext(r->context());
    TVXRendererContext* rc = VXTVX_EngineContextGetRendererContext(r->engineContext());
    Ref<TVXTextureSampler> sampler = TVXTextureSamplerCreate();
    Ref<TVXTexture> texture = TVXRendererContextCreateTextureWithSize(rc, 4, 4, sampler.get(), true);
    ASSERT_TRUE(texture);
    // 16 texels for a texture of 4 by 4. On a little-endian machine the bytes of 0xFF00FF00 are 00
    // FF 00 FF, which GL_RGBA reads as opaque green.
    const std::vector<uint32_t> green(16, 0xFF00FF00u);
    glBindTexture(GL_TEXTURE_2D, TVXTextureGetID(texture.get()));
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 4, 4, GL_RGBA, GL_UNSIGNED_BYTE, green.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    ZGLUnlockContext(r->context());

    Ref<ZGLPixelFormat> format = VXKMV_Renderer::pixelFormat();
    Ref<ZGLContext> stranger;
    // The null second argument asks for no sharing, so object names of the renderer's context mean
    // nothing in this one.
    ASSERT_EQ(ZGLCreateContext(format.get(), nullptr, &stranger), kZGLNoError);
    // Sends the notification as a client would: the context it speaks from, the slot it means and,
    // for attaching, the texture. Detaching names no texture.
    auto post = [&](const char* name, ZGLContextObj from, bool withTexture) {
        KsDictionary::Map info{{VXKMV_ContextKey, KsValue(Ref<KsObject>(from))},
                               {VXKMV_MaterialPropertyKey, KsValue(Ref<KsObject>(m->emission()))}};
        if (withTexture) info.emplace(VXKMV_TextureKey, KsValue(Ref<KsObject>(texture.get())));
        KsNotificationCenter::defaultCenter().post(name, nullptr, KsDictionary(info));
    };
    // A failed snapshot gives a colour that is near neither red nor green, so the checks that
    // expect one of these fail instead of crashing.
    auto centre = [&] {
        Ref<DyImage> image = r->copySnapshotWithSize(16, 16);
        return image ? pixelAt(*image, 8, 4) : BGRA{1, 2, 3, 4};
    };
    post(VXKMV_AttachTextureNotification, stranger.get(), true);
    EXPECT_TRUE(near(centre(), kRed)) << "a context that shares nothing is ignored";
    post(VXKMV_AttachTextureNotification, r->context(), true);
    EXPECT_TRUE(near(centre(), BGRA{0, 255, 0, 255}, 8)) << text(centre());
    post(VXKMV_DetachTextureNotification, stranger.get(), false);
    EXPECT_TRUE(near(centre(), BGRA{0, 255, 0, 255}, 8)) << "ignored too";
    post(VXKMV_DetachTextureNotification, r->context(), false);
    EXPECT_FALSE(near(centre(), BGRA{0, 255, 0, 255}, 8)) << text(centre());

    // The slot's attachment posts the same notifications; one without a size detaches.
    Ref<VXKMV_MaterialAttachment> attachment = VXKMV_TextureContentWithGLInfo(
        r->context(), TVXTextureGetID(texture.get()), GL_TEXTURE_2D, KsDictionary{}, 4, 4);
    m->emission()->setContents(KsValue(Ref<KsObject>(attachment)));
    EXPECT_EQ(m->emission()->contents().getIfObject(), attachment.get());
    EXPECT_TRUE(near(centre(), BGRA{0, 255, 0, 255}, 8)) << text(centre());
    m->emission()->setContents(KsValue(Ref<KsObject>(
        VXKMV_TextureContentWithGLInfo(r->context(), TVXTextureGetID(texture.get()), GL_TEXTURE_2D, {}, 0, 4))));
    EXPECT_FALSE(near(centre(), BGRA{0, 255, 0, 255}, 8)) << text(centre());
}

TEST_F(RendererTest, AContentsTransformReachesTheSlotsImageTransform) {
    Ref<VXKMV_Material> m = VXKMV_Material::material();
    const TVXMatrix4x4 shift = translation(0.5, 0.25, 0);
    m->diffuse()->setContentsTransform(shift);
    EXPECT_EQ(queuedKeyPaths(), (std::vector<std::string>{"diffuse.imageTransform"}));
    VXKMV_Transaction::flush();
    auto* t = static_cast<TVXTransforms*>(const_cast<KsObject*>(
        TVXEffectCommonProfileGetImageTransforms(m->commonProfile(), VXKMV_MaterialProperty::kDiffuse)));
    ASSERT_NE(t, nullptr);
    const TVXMatrix4x4* applied = TVXTransformsGetMatrix(t);
    ASSERT_NE(applied, nullptr);
    EXPECT_EQ(std::vector<double>(applied->m, applied->m + 16), std::vector<double>(shift.m, shift.m + 16));
    // The setter compares with the value it holds. Without that, each repeated assignment would
    // queue another command.
    m->diffuse()->setContentsTransform(shift);
    EXPECT_TRUE(queuedCommandIDs().empty()) << "the same transform posts nothing";

    // The presentation slot reads the engine's transform; a new wrapper of the material takes it up.
    const TVXMatrix4x4 shown = m->presentationMaterial()->diffuse()->contentsTransform();
    EXPECT_EQ(std::vector<double>(shown.m, shown.m + 16), std::vector<double>(shift.m, shift.m + 16));
    // Keeps the engine's material alive when the wrapper is dropped on the next line; the new
    // wrapper is then built from it and has only the engine to read from.
    Ref<TVXMaterial> engine(m->materialRef());
    m = nullptr;
    const TVXMatrix4x4 taken = VXKMV_Material::materialWithMaterialRef(engine.get())->diffuse()->contentsTransform();
    EXPECT_EQ(std::vector<double>(taken.m, taken.m + 16), std::vector<double>(shift.m, shift.m + 16));
}

namespace {

// Keeps a reference to each error, so they can be examined after the frames are over.
class ErrorListener : public KsObject, public VXKMV_ProgramErrorDelegate {
public:
    std::vector<Ref<KsError>> errors;
    void programHandleError(VXKMV_Program*, KsError* error) override { errors.push_back(error); }
};

}  // namespace

TEST_F(RendererTest, AProgramThatFailsToBuildTellsItsDelegateOnce) {
    QuadScene q;
    Ref<VXKMV_Renderer> r = VXKMV_Renderer::makeOffscreen(8, 8);
    ASSERT_NE(r->context(), nullptr);
    r->setScene(q.scene.get());
    Ref<VXKMV_Program> p = VXKMV_Program::program();
    p->setVertexShader(std::string("attribute vec4 position; void main(){ gl_Position = position; }\n"));
    // The name is not declared anywhere, so the fragment shader cannot compile.
    p->setFragmentShader(std::string("void main(){ gl_FragColor = undeclared; }\n"));
    Ref<ErrorListener> listener = makeRef<ErrorListener>();
    p->setDelegate(listener.get());
    q.quad->geometry()->firstMaterial()->setProgram(p.get());
    // Three frames with the same broken program: each still gives a picture, and the failure is
    // reported once and not once per frame.
    for (int frame = 0; frame < 3; ++frame) EXPECT_TRUE(r->copySnapshotWithSize(8, 8));
    ASSERT_EQ(listener->errors.size(), 1u);
    EXPECT_EQ(listener->errors[0]->domain(), VXKMV_ErrorDomain);
    EXPECT_EQ(listener->errors[0]->code(), 1);
}

TEST_F(RendererTest, JitteringDrawsEightyOneMorePassesAndWarmUpMakesTheSceneResident) {
    QuadScene q;
    KsDictionary options = fixedPipeline();
    Ref<VXKMV_Renderer> r = VXKMV_Renderer::makeOffscreen(16, 16, &options);
    ASSERT_NE(r->context(), nullptr);
    Ref<FrameObserver> observer = makeRef<FrameObserver>();
    r->setDelegate(observer.get());
    r->setScene(q.scene.get());
    r->setJitteringEnabled(true);
    EXPECT_TRUE(r->jitteringEnabled());
    Ref<DyImage> image = r->copySnapshotWithSize(16, 16);
    ASSERT_TRUE(image);
    // One normal pass and 81 jittered ones make 82, and each calls will and did: 164 calls.
    EXPECT_EQ(observer->calls.size(), 2u * 82u);
    // The accumulated frame still shows the quad where it was (the accumulation's own weights are
    // the engine's).
    const BGRA inside = pixelAt(*image, 8, 4);
    // Deliberately loose on red, since the accumulated weights need not add up to a full 255.
    // Green must stay exactly 0.
    EXPECT_GT(inside.r, 128) << text(inside);
    EXPECT_EQ(inside.g, 0) << text(inside);
    EXPECT_TRUE(near(pixelAt(*image, 1, 14), kClear, 8)) << text(pixelAt(*image, 1, 14));

    // Warm-up: without a scene it refuses with a line; a handler that stops it makes it fail.
    EXPECT_FALSE(r->warmUpScene(nullptr, nullptr));
    // The line depends on the kit's logging switch, so the expected count follows it.
    EXPECT_EQ(logged("warmUpScene - no scene to warmup"), KMVKitShouldLog() ? 1u : 0u);
    r->copySnapshotWithSize(16, 16);  // makes the off-screen context the one the renderer draws into
    int asked = 0;
    // The handler returns true to stop the work, so the warm-up reports failure. It may be asked
    // more than once, hence the check for at least one call.
    EXPECT_FALSE(r->warmUpScene(q.scene.get(), [&](void* context) {
        ++asked;
        EXPECT_EQ(context, r->engineContext());
        return true;
    }));
    EXPECT_GE(asked, 1);
    EXPECT_TRUE(r->warmUpScene(q.scene.get(), nullptr));
}

// A node's opacity blends its constant-lit material over what lies behind, with either back end: the
// red quad at 0.2 leaves a fifth of its red over the clear picture.
TEST_F(RendererTest, ANodesOpacityBlendsAConstantLitMaterial) {
    // Run with the fixed pipeline and with generated programs, since each has to apply the opacity
    // to the colour in its own way.
    for (bool fixed : {true, false}) {
        SCOPED_TRACE(fixed ? "fixed function" : "programs");
        QuadScene q;
        q.quad->setOpacity(0.2);
        VXKMV_Transaction::flush();
        KsDictionary options = fixed ? fixedPipeline() : KsDictionary();
        Ref<VXKMV_Renderer> r = VXKMV_Renderer::makeOffscreen(16, 16, &options);
        ASSERT_NE(r->context(), nullptr) << ZGLDisplayFailureReason();
        r->setScene(q.scene.get());
        Ref<DyImage> image = r->copySnapshotWithSize(16, 16);
        ASSERT_TRUE(image);
        // 0.2 * 255 = 51 in both red and alpha: the snapshot is premultiplied, so red is scaled
        // together with alpha. A red of 255 beside an alpha of 51 would mean the colour had not
        // been multiplied.
        EXPECT_TRUE(near(pixelAt(*image, 8, 4), BGRA{0, 0, 51, 51})) << text(pixelAt(*image, 8, 4));
    }
}
