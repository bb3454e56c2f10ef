// The 3-D view without a window: it draws its scene into an off-screen drawable of its own
// context, redraws only when something changed, refines still frames over 81 jittered passes
// (aborted by a normal draw, restarted by the next still frame), switches cameras, archives its
// settings and binds its scene to a path.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/Ks/core/KsKeyValueCoding.h"
#include "platform/Ks/files/KsUserDefaults.h"
#include "platform/Ks/plist/KsKeyedArchiver.h"
#include "platform/Ks/plist/KsKeyedUnarchiver.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsScreen.h"
#include "platform/KsApp/KsWindow.h"
#include "scene/VXKMV_Attachments.h"
#include "scene/VXKMV_Material.h"
#include "scene/view/VXKMV_View.h"
#include "tests/scene/SceneTestSupport.h"
#include "tests/scene/view/ViewTestSupport.h"

using namespace vxtest;

namespace vxtest {
KS_DEFINE_CLASS(FileModel, KsObject, nullptr)
}  // namespace vxtest

namespace {

// Four bytes in the order of GL_RGBA with GL_UNSIGNED_BYTE, so glReadPixels can write straight
// into a vector of these. Reordering or adding a member would break pixels().
struct RGBA {
    uint8_t r, g, b, a;
};

// Counts the passes it is shown and can play a normal draw at one of them.
class CountingView : public VXKMV_View {
public:
    using VXKMV_View::VXKMV_View;
    // Atomic, because refinement passes can be shown while the test's own thread is running.
    std::atomic<int> shown{0};
    // The count is raised before it is compared and so starts at 1; -1 therefore matches no pass.
    int abortAt = -1;
    // The base class shows the pass first, then the count goes up, and only then may the stop be
    // asked for. The stop thus arrives from inside a pass, which is what the abort test needs.
    void _jitterRedisplay(ZGLContextObj context) override {
        VXKMV_View::_jitterRedisplay(context);
        if (++shown == abortAt) stopJitteringIfNeeded();
    }
};

// The view's constructor takes a pointer to its options, so callers keep the returned dictionary
// in a local variable until the view is made.
KsDictionary fixedPipeline() { return KsDictionary{{VXKMV_RendererForceFixedPipelineKey, KsValue(true)}}; }

class View3D : public SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        // Must be set before a test makes its view. With the display link off, frames come from
        // the draws a test asks for, which the checks on dirty flags and refinement counts depend
        // on.
        KsUserDefaults::standard().setValue("VXKMV_DisableDisplayLink", KsValue(true));
    }
    void TearDown() override {
        KsUserDefaults::standard().removeValue("VXKMV_DisableDisplayLink");
        SceneTest::TearDown();
    }

    // A view of `size` showing the quad, drawing into an off-screen drawable.
    template <class V = VXKMV_View>
    Ref<V> makeView(const RedSquareScene& q, int width = 64, int height = 48) {
        // V needs a constructor taking a rectangle and an options pointer, which is why
        // CountingView inherits those of VXKMV_View.
        KsDictionary options = fixedPipeline();
        Ref<V> v = makeRef<V>(DyRect{{0, 0}, {double(width), double(height)}}, &options);
        v->setScene(q.scene.get());
        // The scene change is committed and the main queue emptied before the caller draws, so
        // that work left over from the setup does not make the view dirty again in the middle of a
        // test.
        VXKMV_Transaction::flush();
        KsDispatchQueue::drainMainForTesting();
        ZGLContextObj c = v->context();
        // Without a context the view is still returned; the caller must check v->context() itself
        // and skip.
        if (!c) return v;
        ZGLLockContext(c);
        // No window gives this view a surface, so the context gets an off-screen one of the same
        // size, set while the context is locked.
        ZGLSetOffScreenDrawable(c, width, height);
        ZGLUnlockContext(c);
        return v;
    }

    // Reads the whole drawable under the context's lock. The size must be the drawable's own, and
    // pixel (x, y) is found at y * width + x, with y counted up from the bottom. The framebuffer
    // stays bound afterwards.
    static std::vector<RGBA> pixels(ZGLContextObj c, int width, int height) {
        std::vector<RGBA> out(size_t(width) * size_t(height));
        ZGLLockContext(c);
        glBindFramebuffer(GL_FRAMEBUFFER, ZGLDrawableFramebuffer(c));
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
        ZGLUnlockContext(c);
        return out;  // bottom row first
    }

    // Polls every 5 milliseconds and gives up after the limit, so a refinement that does not end
    // becomes a failed assertion instead of a hang. The condition is tested before the clock, so
    // one that already holds returns at once. The steady clock keeps changes of the system time
    // out of it.
    static bool waitFor(const std::function<bool()>& done, double seconds = 60) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
};

TEST_F(View3D, DrawsItsSceneOverItsBackgroundAndOnlyRedrawsWhenSomethingChanged) {
    RedSquareScene q;
    Ref<VXKMV_View> v = makeView(q);
    ZGLContextObj c = v->context();
    if (!c) GTEST_SKIP() << "no OpenGL context";
    EXPECT_TRUE(v->_shouldRedraw());
    v->_drawInZGLContext(c);
    std::vector<RGBA> p = pixels(c, 64, 48);
    // Row 36 of 48 is the middle of the upper half, where the red square lies; row 6 is near the
    // bottom, where only the background shows. Both are taken in the middle column, 32 of 64.
    const RGBA middleOfTopHalf = p[size_t(36) * 64 + 32], bottom = p[size_t(6) * 64 + 32];
    EXPECT_GE(middleOfTopHalf.r, 250);
    EXPECT_LE(middleOfTopHalf.g, 5);
    EXPECT_GE(bottom.r, 250) << "white background";
    EXPECT_GE(bottom.g, 250);
    // The draw itself has to clear the flag; otherwise the view would ask for frames for ever.
    EXPECT_FALSE(v->_dirtyFlag());
    EXPECT_FALSE(v->_shouldRedraw()) << "nothing changed and nothing is due";

    // A new background colour needs a frame; a half-transparent one makes the view see-through.
    v->setBackgroundColor(DyColor::makeRGB(0, 0, 1, 0.5).get());
    EXPECT_TRUE(v->_shouldRedraw());
    EXPECT_FALSE(v->isOpaque());
    // Starts at -1 so that a query which writes nothing cannot pass for the expected 0.
    GLint opacity = -1;
    v->openGLContext()->getValues(&opacity, kZGLCPSurfaceOpacity);
    EXPECT_EQ(opacity, 0);
    VXKMV_Transaction::flush();
    v->_drawInZGLContext(c);
    p = pixels(c, 64, 48);
    // Blue at alpha 0.5 comes out near 0.5 * 255 = 128 when premultiplied, hence the bound of 120.
    // Red has to fall from at least 250 to almost 0, which shows that the old white was cleared
    // and not blended with.
    EXPECT_GE(p[size_t(6) * 64 + 32].b, 120);
    EXPECT_LE(p[size_t(6) * 64 + 32].r, 5);
}

TEST_F(View3D, AStillFrameIsRefinedOverEightyOnePassesThatSoftenItsEdges) {
    RedSquareScene q;
    Ref<CountingView> v = makeView<CountingView>(q);
    ZGLContextObj c = v->context();
    if (!c) GTEST_SKIP() << "no OpenGL context";
    // An ordinary frame is drawn before refinement is enabled, to give the hard-edged picture that
    // the refined one is compared with.
    v->_drawInZGLContext(c);
    // Green tells the two colours apart: near 0 in the square, near 255 in the background. Values
    // from 21 to 234 are therefore edge pixels holding a mixture, such as 128 for one half
    // covered.
    auto partlyRed = [&] {
        size_t n = 0;
        for (const RGBA& px : pixels(c, 64, 48))
            if (px.g > 20 && px.g < 235) ++n;  // between red and white
        return n;
    };
    const size_t sharp = partlyRed();
    v->setJitteringEnabled(true);
    // The setter can leave refinement off, so the property is read back before anything is
    // expected of it.
    if (!v->isJitteringEnabled()) GTEST_SKIP() << "the context has no float textures";
    // Two requests in a row make one refinement.
    v->restartJittering();
    v->restartJittering();
    // Both conditions are needed: completion says that the last pass was done, and the stopped
    // thread that nothing changes the counters or the drawable while they are read below.
    ASSERT_TRUE(waitFor([&] { return v->jittering().isComplete() && !v->jittering().isThreadRunning(); }));
    EXPECT_EQ(v->jittering().lastPassCount(), 81);
    EXPECT_EQ(v->jittering().refinementCount(), 1u);
    EXPECT_EQ(v->shown.load(), 81 - 8) << "shown from the 9th pass on";
    EXPECT_GT(partlyRed(), sharp + 20) << "the square's edges are blended";

    // Enabling again after a completed refinement starts nothing.
    v->setJitteringEnabled(false);
    v->setJitteringEnabled(true);
    // Nothing signals that a refinement did not start, so the test gives an unwanted one a quarter
    // of a second to appear in the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(v->jittering().refinementCount(), 1u);
}

TEST_F(View3D, ANormalDrawAbortsTheRefinementAfterThePassInProgress) {
    RedSquareScene q;
    Ref<CountingView> v = makeView<CountingView>(q);
    ZGLContextObj c = v->context();
    if (!c) GTEST_SKIP() << "no OpenGL context";
    v->setJitteringEnabled(true);
    if (!v->isJitteringEnabled()) GTEST_SKIP() << "the context has no float textures";
    // The first 8 passes are not shown, so the 12th one shown is pass 8 + 12 = 20.
    v->abortAt = 12;  // pass 20
    // With refinement enabled, an ordinary draw of a still scene is enough to start it; no restart
    // is requested here.
    v->_drawInZGLContext(c);
    // An aborted refinement does not become complete, so the wait is for its count and for the
    // thread to stop.
    ASSERT_TRUE(waitFor([&] { return v->jittering().refinementCount() == 1 && !v->jittering().isThreadRunning(); }));
    // The stop was asked for during pass 20, and that pass still counts: it is finished, and pass
    // 21 is not begun.
    EXPECT_EQ(v->jittering().lastPassCount(), 20);
    EXPECT_FALSE(v->jittering().isComplete());
    // The next still frame starts again from the first pass.
    v->abortAt = -1;
    v->_drawInZGLContext(c);
    ASSERT_TRUE(waitFor([&] { return v->jittering().isComplete() && !v->jittering().isThreadRunning(); }));
    // The aborted refinement was counted too, so the complete one is the second.
    EXPECT_EQ(v->jittering().refinementCount(), 2u);
    EXPECT_EQ(v->jittering().lastPassCount(), 81);
}

// Layer-backed, the view draws through its backing layer, in a context sharing objects with its
// own; the layer also shows the refinement, unless a real redraw is due.
TEST_F(View3D, ALayerBackedViewDrawsThroughItsBackingLayerWhichShowsTheRefinement) {
    RedSquareScene q;
    KsDictionary options = fixedPipeline();
    Ref<VXKMV_View> v = makeRef<VXKMV_View>(DyRect{{0, 0}, {64, 48}}, &options);
    v->setScene(q.scene.get());
    // The same preparation as in makeView, but without a drawable: the view's own context is not
    // the one drawn into here, and the layer's gets the drawable further down.
    VXKMV_Transaction::flush();
    KsDispatchQueue::drainMainForTesting();
    ZGLContextObj own = v->context();
    if (!own) GTEST_SKIP() << "no OpenGL context";
    v->setWantsLayer(true);
    // Held by a reference so that the layer can still be examined after the view has dropped it at
    // the end.
    Ref<VXKMV_BackingLayer> layer(v->backingLayer());
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(v->contentLayer(), layer.get());
    EXPECT_TRUE(layer->isAsynchronous());
    EXPECT_FALSE(v->isRepetitiveDisplayRunning()) << "the compositor paces a layer-backed view";
    EXPECT_TRUE(v->jitteringHasLayer());
    // From here the test plays the compositor: it asks the layer for a pixel format, then for a
    // context of that format, and later whether it can draw before telling it to.
    Ref<ZGLPixelFormat> format = layer->copyZGLPixelFormatForDisplayMask(1);
    ASSERT_TRUE(format);
    Ref<ZGLContext> c = layer->copyZGLContextForPixelFormat(format.get());
    ASSERT_TRUE(c);
    EXPECT_EQ(v->context(), c.get()) << "passes and frames go to the layer's context";
    ZGLLockContext(c.get());
    ZGLSetOffScreenDrawable(c.get(), 64, 48);
    ZGLUnlockContext(c.get());
    // Locks the context for the whole frame and binds the off-screen framebuffer first, since the
    // layer draws into whatever framebuffer is bound.
    auto draw = [&] {
        ZGLLockContext(c.get());
        glBindFramebuffer(GL_FRAMEBUFFER, ZGLDrawableFramebuffer(c.get()));
        layer->drawInZGLContext(c.get(), format.get(), 0, nullptr);
        ZGLUnlockContext(c.get());
    };
    auto partlyRed = [&] {
        size_t n = 0;
        for (const RGBA& px : pixels(c.get(), 64, 48))
            if (px.g > 20 && px.g < 235) ++n;
        return n;
    };

    EXPECT_TRUE(layer->canDrawInZGLContext(c.get(), format.get(), 0, nullptr));
    draw();
    const std::vector<RGBA> p = pixels(c.get(), 64, 48);
    EXPECT_GE(p[size_t(36) * 64 + 32].r, 250);
    EXPECT_LE(p[size_t(36) * 64 + 32].g, 5);
    EXPECT_GE(p[size_t(6) * 64 + 32].g, 250) << "white background";
    // The answer goes from true to false through the draw alone, so an unchanged scene costs the
    // compositor no further frames.
    EXPECT_FALSE(layer->canDrawInZGLContext(c.get(), format.get(), 0, nullptr)) << "nothing changed";
    const size_t sharp = partlyRed();

    v->setJitteringEnabled(true);
    if (!v->isJitteringEnabled()) GTEST_SKIP() << "the context has no float textures";
    // The scene was already drawn and still, so enabling refinement starts it without a new frame
    // or a restart.
    ASSERT_TRUE(waitFor([&] { return v->jittering().isComplete() && !v->jittering().isThreadRunning(); }));
    // The finished passes are not on the layer yet. They leave a pending mark, which makes
    // canDrawInZGLContext answer true although the scene is unchanged, and the next draw shows
    // them and clears the mark.
    EXPECT_TRUE(layer->isJitterRedisplayPending());
    EXPECT_TRUE(layer->canDrawInZGLContext(c.get(), format.get(), 0, nullptr)) << "to show the refinement";
    draw();
    EXPECT_FALSE(layer->isJitterRedisplayPending());
    EXPECT_GT(partlyRed(), sharp + 20) << "the layer shows the blended edges";

    v->setJitteringEnabled(false);
    // Both requests are now waiting: one to show the refined picture and one for a real redraw. A
    // single draw has to settle both, clearing the pending mark while rendering the scene afresh.
    layer->_jitterRedisplay();
    v->_setNeedsDisplay();
    draw();
    EXPECT_FALSE(layer->isJitterRedisplayPending());
    // The margin of 2 pixels allows for small differences between two ordinary frames; the refined
    // picture had over 20 more blended pixels than the first.
    EXPECT_LE(partlyRed(), sharp + 2) << "a real redraw wins: the edges are sharp again";

    v->setWantsLayer(false);
    EXPECT_EQ(v->backingLayer(), nullptr);
    EXPECT_EQ(layer->parent(), nullptr);
    // Giving up the layer takes the view back to the very context it had before.
    EXPECT_EQ(v->context(), own);
}

TEST_F(View3D, CamerasAreSwitchedByNameOrInTurn) {
    RedSquareScene q;
    std::vector<Ref<VXKMV_Node>> cams;
    // Added after the scene's own camera and in this order, which decides the turn in which they
    // are visited.
    for (const char* name : {"A", "B", "C"}) {
        Ref<VXKMV_Node> n = named(name);
        n->setCamera(VXKMV_Camera::camera().get());
        q.scene->rootNode()->addChildNode(n.get());
        cams.push_back(n);
    }
    Ref<VXKMV_View> v = makeView(q);
    const Ref<VXKMV_Node> eye = q.eye;
    struct Case {
        VXKMV_Node* from;
        const char* to;
    };
    // The cameras in tree order are eye, A, B, C; from one outside the list the first is taken.
    Ref<VXKMV_Node> outside = named("outside");
    outside->setCamera(VXKMV_Camera::camera().get());
    // C is the last in the list, so its case checks the wrap to the first; eye and A check a plain
    // step forward. Each case sets its own starting camera and so does not depend on the one
    // before.
    for (const Case& c :
         {Case{cams[2].get(), "eye"}, Case{eye.get(), "A"}, Case{cams[0].get(), "B"}, Case{outside.get(), "eye"}}) {
        v->setPointOfView(c.from, false);
        v->switchToNextCamera();
        EXPECT_EQ(v->pointOfView()->name().value_or(""), c.to) << c.from->name().value_or("");
    }
    v->switchToCameraNamed("B");
    EXPECT_EQ(v->pointOfView().get(), cams[1].get());
    v->switchToCameraNamed("nobody");
    // An unknown name is reported once and otherwise ignored: the view stays on B instead of
    // losing its point of view.
    EXPECT_EQ(logged("switchToCameraNamed: no camera named nobody"), 1u);
    EXPECT_EQ(v->pointOfView().get(), cams[1].get());
}

TEST_F(View3D, CameraControlInstallsAnInertialHandlerAndZoomDefaultsToOne) {
    Ref<VXKMV_View> v = VXKMV_View::make(DyRect{{0, 0}, {10, 10}});
    EXPECT_EQ(v->eventHandler(), nullptr);
    EXPECT_DOUBLE_EQ(v->zoomFactor(), 1.0);
    v->setAllowsCameraControl(true);
    // Held, to see it let go of the view once replaced.
    Ref<VXKMV_CameraControlEventHandler> h(dynamic_cast<VXKMV_CameraControlEventHandler*>(v->eventHandler()));
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(h->enableInertia());
    EXPECT_EQ(h->view().get(), v.get());
    v->setAllowsCameraControl(false);
    EXPECT_EQ(v->eventHandler(), nullptr);
    EXPECT_EQ(h->view(), nullptr) << "the old handler is detached";
}

TEST_F(View3D, APathBindingLoadsTheFileItNamesAndAnythingElseClearsTheScene) {
    Ref<VXKMV_View> v = VXKMV_View::make(DyRect{{0, 0}, {10, 10}});
    EXPECT_EQ(v->valueClassForBinding("url"), "KsURL");
    EXPECT_EQ(v->valueClassForBinding("path"), "KsString");
    Ref<FileModel> model = makeRef<FileModel>();
    // The path is in place before the binding is made, so bind has to read the current value and
    // cannot wait for a first change.
    model->file = KsValue(std::string(VX_TEST_FIXTURES_DIR) + "/collada/two_meshes.dae");
    v->bind("path", model.get(), "file");
    VXKMV_Transaction::flush();
    Ref<VXKMV_Scene> first = v->scene();
    ASSERT_TRUE(first);
    EXPECT_GE(first->rootNode()->childNodes().size(), 1u);
    // Written by key, so that the bound view hears of the change. A number is not a path, and the
    // scene loaded before must go instead of staying on show.
    model->setValueForKey(KsValue(42), "file");
    VXKMV_Transaction::flush();
    EXPECT_EQ(v->scene(), nullptr);
    v->unbind("path");
    // This path did load a scene while the binding was in force, so an empty scene now is due to
    // the unbinding and not to a bad path.
    model->setValueForKey(KsValue(std::string(VX_TEST_FIXTURES_DIR) + "/collada/two_meshes.dae"), "file");
    EXPECT_EQ(v->scene(), nullptr) << "unbound";
}

TEST_F(View3D, SettingsSurviveAnArchiveAndUnsafeSceneNamesAreRefused) {
    Ref<VXKMV_View> v = VXKMV_View::make(DyRect{{0, 0}, {10, 10}});
    v->setLoops(true);
    v->setAllowsCameraControl(true);
    v->setAutoenablesDefaultLighting(true);
    v->setBackgroundColor(DyColor::makeRGB(0.25, 0.5, 0.75, 1).get());
    std::optional<KsBytes> data = KsKeyedArchiver::archivedDataWithRootObject(KsValue(Ref<KsObject>(v)));
    ASSERT_TRUE(data);
    // Only the listed class is allowed as the root object, so the view has to decode under its own
    // class.
    std::optional<KsValue> back = KsKeyedUnarchiver::unarchiveObjectWithData(*data, {VXKMV_View::staticClass()});
    ASSERT_TRUE(back);
    auto* w = back->getIfObject<VXKMV_View>();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->loops());
    EXPECT_TRUE(w->allowsCameraControl());
    EXPECT_TRUE(w->autoenablesDefaultLighting());
    EXPECT_FALSE(w->isPlaying());
    double rgba[4];
    w->backgroundColor()->getRGBA(rgba);
    // The components 0.25, 0.5 and 0.75 are exact in binary, so they can be compared without a
    // tolerance even after passing through a narrower type.
    EXPECT_DOUBLE_EQ(rgba[1], 0.5);

    // An archived scene name that leaves the resources is not looked up.
    struct Coder : KsCoder {
        KsDictionary values;
        bool containsValueForKey(std::string_view key) override { return values.find(std::string(key)); }
        KsValue decodeObjectForKey(std::string_view key) override {
            const KsValue* found = values.find(std::string(key));
            return found ? *found : KsValue();
        }
        bool decodeBoolForKey(std::string_view key) override { return decodeObjectForKey(key).boolValue(); }
    };
    // The three names differ in kind: one climbs out of the resources, one holds a separator
    // without any dots, and one is the parent directory without a separator.
    for (const char* name : {"../../etc/passwd", "a/b", ".."}) {
        Coder coder;
        coder.values = KsDictionary{{"fwSceneName", KsValue(std::string(name))},
                                    {"backgroundColor", KsValue(KsArray{KsValue("x")})}};
        Ref<VXKMV_View> u = VXKMV_View::make(DyRect{});
        // Refusing the name does not fail the whole decoding: the view remains usable, only
        // without a scene.
        u->initWithCoder(coder);
        EXPECT_EQ(u->scene(), nullptr);
        EXPECT_EQ(logged(std::string("refusing the archived scene name \"") + name + "\""), 1u) << name;
    }
    // Each of the three views was also given an array holding a string as its background colour;
    // every one is ignored with a message, so the count adds up over the loop.
    EXPECT_EQ(logged("ignoring an archived background colour"), 3u);
}

// "playing" is observable, the view's keys read and write its settings, and the scripting names
// list what a bridge may reach.
TEST_F(View3D, PlayingIsObservableAndTheScriptingNamesListTheViewsProperties) {
    Ref<VXKMV_View> v = VXKMV_View::make(DyRect{{0, 0}, {10, 10}});
    // Reads both values of a change without testing them, so it must be registered with the Old
    // and the New option.
    struct Observer : KsKeyValueObserver {
        std::vector<std::pair<bool, bool>> changes;  // old, new
        void observeValueForKeyPath(const std::string&, KsObject*, const KsKeyValueChange& c, void*) override {
            changes.emplace_back(c.oldValue->boolValue(), c.newValue->boolValue());
        }
    } observer;
    v->addObserver(&observer, "playing", KsKeyValueObservingOptionOld | KsKeyValueObservingOptionNew, nullptr);
    v->setPlaying(true);
    v->setPlaying(true);  // no change, no notice
    // Setting by key has to give the same notice as the setter, and just one: three calls in all
    // leave two recorded changes.
    v->setValueForKey(KsValue(false), "playing");
    // The observer is a local declared after the view and so is destroyed before it; it has to be
    // removed while it still exists.
    v->removeObserver(&observer, "playing");
    EXPECT_EQ(observer.changes, (std::vector<std::pair<bool, bool>>{{false, true}, {true, false}}));

    v->setValueForKey(KsValue(true), "loops");
    EXPECT_TRUE(v->loops());
    v->setValueForKey(KsValue(2.5), "currentTime");
    // The new time is read back only after the transaction that carries it has been committed.
    VXKMV_Transaction::flush();
    EXPECT_DOUBLE_EQ(v->valueForKey("currentTime").doubleValue(), 2.5);
    EXPECT_FALSE(v->valueForKey("isPlaying").boolValue());

    struct Row {
        const char* key;
        const char* type;
        int baseType;
        bool excluded;
    };
    // Object properties name their class and share one base type, while plain values have an empty
    // class name. Excluded keys report an empty name and 0, so a caller can tell them from the
    // rest in any of the three columns.
    const Row rows[] = {{"backgroundColor", "DyColor", 5, false},
                        {"scene", "VXKMV_Scene", 5, false},
                        {"delegate", "KsObject", 5, false},
                        {"pointOfView", "VXKMV_Node", 5, false},
                        {"currentTime", "", 6, false},
                        {"playing", "", 3, false},
                        {"isPlaying", "", 3, false},
                        {"loops", "", 3, false},
                        {"jitteringEnabled", "", 0, true},
                        {"frame", "", 0, true}};
    for (const Row& r : rows) {
        EXPECT_EQ(VXKMV_View::typeForProperty(r.key), r.type) << r.key;
        EXPECT_EQ(VXKMV_View::_baseTypeForProperty(r.key), r.baseType) << r.key;
        EXPECT_EQ(VXKMV_View::isKeyExcludedFromWebScript(r.key), r.excluded) << r.key;
    }
    for (const char* s : {"play", "pause", "stop"}) EXPECT_FALSE(VXKMV_View::isSelectorExcludedFromWebScript(s));
    // The scene property is open to scripts by its key, as the table shows, yet the setter is
    // refused when called as a method; the two lists are separate.
    EXPECT_TRUE(VXKMV_View::isSelectorExcludedFromWebScript("setScene:"));
}

// The display link draws for the screen that holds the window, and follows the window when it
// moves to another screen.
TEST_F(View3D, TheDisplayLinkFollowsTheWindowToAnotherScreen) {
    Ref<KsApplication> previous(KsApplication::shared());
    const char* screens = std::getenv("VEXILO_HEADLESS_SCREENS");
    // Copied before setenv, because changing the environment may invalidate the string that getenv
    // returned. Afterwards the pointer serves only to tell an unset variable from an empty one.
    const std::string saved = screens ? screens : "";
    setenv("VEXILO_HEADLESS_SCREENS", "800x600,800x600", 1);
    // The two screens are read while the application object is made, so the variable can be
    // restored directly afterwards, before any assertion can end the test.
    KsApplication::setShared(makeRef<KsApplication>("headless"));
    if (screens)
        setenv("VEXILO_HEADLESS_SCREENS", saved.c_str(), 1);
    else
        unsetenv("VEXILO_HEADLESS_SCREENS");
    ASSERT_EQ(KsScreen::screens().size(), 2u);
    // Has to come before the view is made. TearDown removes the same key again.
    KsUserDefaults::standard().removeValue("VXKMV_DisableDisplayLink");  // this test is about the link
    const auto number = [](size_t i) {
        return uint32_t(KsScreen::screens()[i]->deviceDescription().findInt(KsScreenNumberKey).value_or(0));
    };
    {
        // The window and the view live in this inner block so that they are gone before the former
        // application is put back.
        Ref<KsWindow> w = makeRef<KsWindow>(DyRect{{100, 100}, {64, 64}}, 0);
        Ref<VXKMV_View> v = VXKMV_View::make(DyRect{{0, 0}, {64, 64}});
        w->setContentView(v.get());
        ASSERT_NE(v->displayLink(), nullptr);
        EXPECT_EQ(v->displayID(), number(0));
        EXPECT_EQ(v->displayLink()->currentDisplay(), number(0));
        // The screens are 800 wide and lie side by side, so x 900 is on the second one; x 100 was
        // on the first.
        w->setFrameOrigin(DyPoint{900, 100});
        EXPECT_EQ(v->displayID(), number(1));
        EXPECT_EQ(v->displayLink()->currentDisplay(), number(1));
        w->setFrameOrigin(DyPoint{950, 120});  // the same screen: nothing to do
        EXPECT_EQ(v->displayLink()->currentDisplay(), number(1));
        w->setContentView(nullptr);
        EXPECT_FALSE(v->isRepetitiveDisplayRunning());
        w->setFrameOrigin(DyPoint{100, 100});
        // The window is back on the first screen, but the view keeps the number of the second, the
        // last it was shown on.
        EXPECT_EQ(v->displayID(), number(1)) << "a view that left the window no longer follows it";
    }
    KsApplication::setShared(previous);
}

}  // namespace

// The back end is named and chosen by identifier; the clipping planes follow the camera switch;
// a view outside any window has no focus.
TEST_F(View3D, RendererIdentifierClippingPlanesAndFocus) {
    RedSquareScene q;
    Ref<VXKMV_View> v = makeView(q);
    v->setRendererID("rendererOpenGL");
    EXPECT_EQ(v->rendererID(), "rendererOpenGL");
    // An unknown identifier does not keep the earlier choice: the view goes from rendererOpenGL to
    // rendererGLSL.
    v->setRendererID("anything else");
    EXPECT_EQ(v->rendererID(), "rendererGLSL");
    // One setter drives both getters, which are checked for each value so that neither can be a
    // constant.
    for (bool on : {false, true}) {
        v->setAutoAdjustClippingPlanes(on);
        EXPECT_EQ(v->autoAdjustClippingPlanes(), on);
        EXPECT_EQ(v->autoAdjustCamera(), on);
    }
    EXPECT_FALSE(v->hasFocus());
}

// A layer-backed view loading asynchronously shows the loading layer over its own from the
// scene's arrival until it is loaded: idle, loading, loaded.
TEST_F(View3D, AsynchronousLoadingShowsTheLoadingLayerUntilTheSceneIsLoaded) {
    RedSquareScene q;
    KsDictionary options = fixedPipeline();
    Ref<VXKMV_View> v = makeRef<VXKMV_View>(DyRect{{0, 0}, {64, 48}}, &options);
    // The layer and the dark background are set up before the scene arrives, because the loading
    // layer is placed over the one and takes its indicator colour from the other.
    v->setWantsLayer(true);
    ASSERT_TRUE(v->layer());
    v->setAsynchronousLoading(true);
    v->setBackgroundColor(DyColor::makeRGB(0, 0, 0, 1).get());
    EXPECT_EQ(v->loadingLayer(), nullptr) << "idle";
    v->setScene(q.scene.get());
    // Held past its removal, so that its detachment from the view's layer can be checked at the
    // end.
    Ref<VXKMV_LoadingLayer> loading(v->loadingLayer());
    ASSERT_NE(loading, nullptr) << "loading";
    EXPECT_EQ(loading->superlayer(), v->layer());
    EXPECT_TRUE(loading->whiteProgressIndicator()) << "white over a dark background";
    EXPECT_GT(loading->zPosition(), v->layer()->zPosition());
    // Waiting for the load is not enough by itself: the main queue is emptied as well before the
    // result is examined, so that work queued there has run.
    v->waitUntilLoadsFinish();
    KsDispatchQueue::drainMainForTesting();
    EXPECT_EQ(v->loadingLayer(), nullptr) << "loaded";
    EXPECT_EQ(loading->superlayer(), nullptr);
    EXPECT_EQ(v->scene(), q.scene);
}

// In a shown window the view locks its focus only while it can draw, attaching its context and
// making it current; a resize brings the context's drawable to the new size and holds the window's
// screen updates until the frame drawn at that size is flushed with the rest of the window. A
// layer-backed view's update brings its backing layer to its size.
TEST_F(View3D, TheViewsContextFollowsItsSizeAndLocksOnlyWhereItCanDraw) {
    RedSquareScene q;
    KsDictionary options = fixedPipeline();
    Ref<KsWindow> w = makeRef<KsWindow>(DyRect{{0, 0}, {200, 150}}, 0);
    Ref<VXKMV_View> v = makeRef<VXKMV_View>(DyRect{{0, 0}, {64, 48}}, &options);
    v->setScene(q.scene.get());
    VXKMV_Transaction::flush();
    KsOpenGLContext* gl = v->openGLContext();
    if (!gl) GTEST_SKIP() << "no OpenGL context";
    w->contentView()->addSubview(v.get());
    // A refused lock must leave no trace, so the context is still unattached on the next line. It
    // also needs no unlockFocus; only the locks that succeed here are paired with one.
    EXPECT_FALSE(v->lockFocusIfCanDraw()) << "the window is not shown";
    EXPECT_EQ(gl->view(), nullptr);
    w->orderFront();
    ASSERT_TRUE(v->lockFocusIfCanDraw());
    EXPECT_EQ(gl->view(), v.get()) << "the lock attaches the view's context";
    EXPECT_EQ(ZGLGetCurrentContext(), gl->ZGLContext());
    v->unlockFocus();
    v->setHidden(true);
    EXPECT_FALSE(v->lockFocusIfCanDraw());
    v->setHidden(false);

    auto drawable = [&] {
        GLsizei width = 0, height = 0;
        ZGLGetDrawableSize(gl->ZGLContext(), &width, &height);
        return std::array<int, 2>{int(width), int(height)};
    };
    EXPECT_EQ(drawable(), (std::array<int, 2>{64, 48}));
    // Displays the window once before the resize, so that the held updates and the dirty flag seen
    // below come from the resize alone.
    w->displayIfNeeded();
    v->setFrameSize(DySize{96, 72});
    // The drawable has its new size as soon as the frame is set, before anything is drawn.
    EXPECT_EQ(drawable(), (std::array<int, 2>{96, 72}));
    EXPECT_TRUE(w->screenUpdatesHeld());
    EXPECT_TRUE(v->_dirtyFlag());
    // The hold ends only when the frame of the new size goes out with the rest of the window, so
    // the window does not show the old picture stretched or cut off.
    w->displayIfNeeded();
    EXPECT_FALSE(w->screenUpdatesHeld()) << "the window's display flushed it";
    DyImage* frame = gl->lastFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width(), 96u);
    EXPECT_EQ(frame->height(), 72u);
    // Here the top row comes first, so row 18 of 72 is the middle of the upper half; column 48 of
    // 96 lies 48 * 4 bytes into it. In BGRA order byte 2 is red and byte 1 green.
    const uint8_t* top = frame->pixels().data() + size_t(18) * frame->bytesPerRow() + 48 * 4;  // BGRA
    EXPECT_GE(top[2], 250) << "the square drawn at the new size";
    EXPECT_LE(top[1], 5);
    v->setFrameOrigin(DyPoint{10, 10});
    EXPECT_FALSE(w->screenUpdatesHeld()) << "a move alone does not hold the window";

    v->setWantsLayer(true);
    ASSERT_TRUE(v->backingLayer());
    v->setFrameSize(DySize{50, 40});
    // The resize alone brings the layer to the new size, without a display in between.
    EXPECT_TRUE(v->backingLayer()->bounds().size == (DySize{50, 40}));
    EXPECT_TRUE(v->lockFocusIfCanDraw()) << "the toolkit's lock alone";
    v->unlockFocus();
    v->removeFromSuperview();
}

// A see-through view (a background colour of alpha 0) is composited over what its window drew
// beneath it: a square at opacity 0.2 shows a fifth of its red over the white window, and the
// window shows where the view draws nothing, instead of the view's transparent black.
TEST_F(View3D, ASeeThroughViewIsCompositedOverItsWindow) {
    RedSquareScene q;
    q.quad->setOpacity(0.2);
    KsDictionary options = fixedPipeline();
    Ref<KsWindow> w = makeRef<KsWindow>(DyRect{{0, 0}, {64, 48}}, 0);
    w->setBackgroundColor(KsRGBA{1, 1, 1, 1});
    Ref<VXKMV_View> v = makeRef<VXKMV_View>(DyRect{{0, 0}, {64, 48}}, &options);
    v->setScene(q.scene.get());
    v->setBackgroundColor(DyColor::makeRGB(0, 0, 0, 0).get());
    VXKMV_Transaction::flush();
    if (!v->openGLContext()) GTEST_SKIP() << "no OpenGL context";
    w->contentView()->addSubview(v.get());
    w->orderFront();
    // Blending onto the first result instead of a freshly drawn window would darken the square:
    // green would be 0.8 * 204 = 163 after the second display and not 204.
    for (int i = 0; i < 2; ++i) w->display();  // the second display redraws over the first
    Ref<DyImage> image = w->backingImage();
    auto at = [&](size_t x, size_t y) {  // BGRA, the top row first
        const uint8_t* p = image->pixels().data() + y * image->bytesPerRow() + x * 4;
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    // Row 12 of 48 from the top is the middle of the square, and row 40 lies below it, where the
    // view leaves its own pixels transparent.
    const std::array<int, 4> square = at(32, 12), beneath = at(32, 40);
    // Red at 0.2 over white leaves 0.8 * 255 = 204 of blue and green, while red itself stays at
    // 0.2 * 255 + 0.8 * 255 = 255.
    for (int c : {0, 1}) EXPECT_NEAR(square[size_t(c)], 204, 3) << "blue and green of the window through the square";
    EXPECT_EQ(square[2], 255);
    EXPECT_EQ(square[3], 255);
    EXPECT_EQ(beneath, (std::array<int, 4>{255, 255, 255, 255})) << "the window where the view draws nothing";
    v->removeFromSuperview();
}
