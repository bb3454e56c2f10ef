// The 3-D view without a window: it draws its scene into an off-screen drawable of its own
// context, redraws only when something changed, refines still frames over 81 jittered passes
// (aborted by a normal draw, restarted by the next still frame), switches cameras, archives its
// settings and binds its scene to a path.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "platform/Ks/core/KsKeyValueCoding.h"
#include "platform/Ks/files/KsUserDefaults.h"
#include "platform/Ks/plist/KsKeyedArchiver.h"
#include "platform/Ks/plist/KsKeyedUnarchiver.h"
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

struct RGBA {
    uint8_t r, g, b, a;
};

// Counts the passes it is shown and can play a normal draw at one of them.
class CountingView : public VXKMV_View {
public:
    using VXKMV_View::VXKMV_View;
    std::atomic<int> shown{0};
    int abortAt = -1;
    void _jitterRedisplay(ZGLContextObj context) override {
        VXKMV_View::_jitterRedisplay(context);
        if (++shown == abortAt) stopJitteringIfNeeded();
    }
};

KsDictionary fixedPipeline() { return KsDictionary{{VXKMV_RendererForceFixedPipelineKey, KsValue(true)}}; }

class View3D : public SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        KsUserDefaults::standard().setValue("VXKMV_DisableDisplayLink", KsValue(true));
    }
    void TearDown() override {
        KsUserDefaults::standard().removeValue("VXKMV_DisableDisplayLink");
        SceneTest::TearDown();
    }

    // A view of `size` showing the quad, drawing into an off-screen drawable.
    template <class V = VXKMV_View>
    Ref<V> makeView(const RedSquareScene& q, int width = 64, int height = 48) {
        KsDictionary options = fixedPipeline();
        Ref<V> v = makeRef<V>(DyRect{{0, 0}, {double(width), double(height)}}, &options);
        v->setScene(q.scene.get());
        VXKMV_Transaction::flush();
        KsDispatchQueue::drainMainForTesting();
        ZGLContextObj c = v->context();
        if (!c) return v;
        ZGLLockContext(c);
        ZGLSetOffScreenDrawable(c, width, height);
        ZGLUnlockContext(c);
        return v;
    }

    static std::vector<RGBA> pixels(ZGLContextObj c, int width, int height) {
        std::vector<RGBA> out(size_t(width) * size_t(height));
        ZGLLockContext(c);
        glBindFramebuffer(GL_FRAMEBUFFER, ZGLDrawableFramebuffer(c));
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
        ZGLUnlockContext(c);
        return out;  // bottom row first
    }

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
    const RGBA middleOfTopHalf = p[size_t(36) * 64 + 32], bottom = p[size_t(6) * 64 + 32];
    EXPECT_GE(middleOfTopHalf.r, 250);
    EXPECT_LE(middleOfTopHalf.g, 5);
    EXPECT_GE(bottom.r, 250) << "white background";
    EXPECT_GE(bottom.g, 250);
    EXPECT_FALSE(v->_dirtyFlag());
    EXPECT_FALSE(v->_shouldRedraw()) << "nothing changed and nothing is due";

    // A new background colour needs a frame; a half-transparent one makes the view see-through.
    v->setBackgroundColor(DyColor::makeRGB(0, 0, 1, 0.5).get());
    EXPECT_TRUE(v->_shouldRedraw());
    EXPECT_FALSE(v->isOpaque());
    GLint opacity = -1;
    v->openGLContext()->getValues(&opacity, kZGLCPSurfaceOpacity);
    EXPECT_EQ(opacity, 0);
    VXKMV_Transaction::flush();
    v->_drawInZGLContext(c);
    p = pixels(c, 64, 48);
    EXPECT_GE(p[size_t(6) * 64 + 32].b, 120);
    EXPECT_LE(p[size_t(6) * 64 + 32].r, 5);
}

TEST_F(View3D, AStillFrameIsRefinedOverEightyOnePassesThatSoftenItsEdges) {
    RedSquareScene q;
    Ref<CountingView> v = makeView<CountingView>(q);
    ZGLContextObj c = v->context();
    if (!c) GTEST_SKIP() << "no OpenGL context";
    v->_drawInZGLContext(c);
    auto partlyRed = [&] {
        size_t n = 0;
        for (const RGBA& px : pixels(c, 64, 48))
            if (px.g > 20 && px.g < 235) ++n;  // between red and white
        return n;
    };
    const size_t sharp = partlyRed();
    v->setJitteringEnabled(true);
    if (!v->isJitteringEnabled()) GTEST_SKIP() << "the context has no float textures";
    // Two requests in a row make one refinement.
    v->restartJittering();
    v->restartJittering();
    ASSERT_TRUE(waitFor([&] { return v->jittering().isComplete() && !v->jittering().isThreadRunning(); }));
    EXPECT_EQ(v->jittering().lastPassCount(), 81);
    EXPECT_EQ(v->jittering().refinementCount(), 1u);
    EXPECT_EQ(v->shown.load(), 81 - 8) << "shown from the 9th pass on";
    EXPECT_GT(partlyRed(), sharp + 20) << "the square's edges are blended";

    // Enabling again after a completed refinement starts nothing.
    v->setJitteringEnabled(false);
    v->setJitteringEnabled(true);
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
    v->abortAt = 12;  // pass 20
    v->_drawInZGLContext(c);
    ASSERT_TRUE(waitFor([&] { return v->jittering().refinementCount() == 1 && !v->jittering().isThreadRunning(); }));
    EXPECT_EQ(v->jittering().lastPassCount(), 20);
    EXPECT_FALSE(v->jittering().isComplete());
    // The next still frame starts again from the first pass.
    v->abortAt = -1;
    v->_drawInZGLContext(c);
    ASSERT_TRUE(waitFor([&] { return v->jittering().isComplete() && !v->jittering().isThreadRunning(); }));
    EXPECT_EQ(v->jittering().refinementCount(), 2u);
    EXPECT_EQ(v->jittering().lastPassCount(), 81);
}

TEST_F(View3D, CamerasAreSwitchedByNameOrInTurn) {
    RedSquareScene q;
    std::vector<Ref<VXKMV_Node>> cams;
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
    for (const Case& c :
         {Case{cams[2].get(), "eye"}, Case{eye.get(), "A"}, Case{cams[0].get(), "B"}, Case{outside.get(), "eye"}}) {
        v->setPointOfView(c.from, false);
        v->switchToNextCamera();
        EXPECT_EQ(v->pointOfView()->name().value_or(""), c.to) << c.from->name().value_or("");
    }
    v->switchToCameraNamed("B");
    EXPECT_EQ(v->pointOfView().get(), cams[1].get());
    v->switchToCameraNamed("nobody");
    EXPECT_EQ(logged("switchToCameraNamed: no camera named nobody"), 1u);
    EXPECT_EQ(v->pointOfView().get(), cams[1].get());
}

TEST_F(View3D, CameraControlInstallsAnInertialHandlerAndZoomDefaultsToOne) {
    Ref<VXKMV_View> v = VXKMV_View::make(DyRect{{0, 0}, {10, 10}});
    EXPECT_EQ(v->eventHandler(), nullptr);
    EXPECT_DOUBLE_EQ(v->zoomFactor(), 1.0);
    v->setAllowsCameraControl(true);
    auto* h = dynamic_cast<VXKMV_CameraControlEventHandler*>(v->eventHandler());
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
    model->file = KsValue(std::string(VX_TEST_FIXTURES_DIR) + "/collada/two_meshes.dae");
    v->bind("path", model.get(), "file");
    VXKMV_Transaction::flush();
    Ref<VXKMV_Scene> first = v->scene();
    ASSERT_TRUE(first);
    EXPECT_GE(first->rootNode()->childNodes().size(), 1u);
    model->setValueForKey(KsValue(42), "file");
    VXKMV_Transaction::flush();
    EXPECT_EQ(v->scene(), nullptr);
    v->unbind("path");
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
    for (const char* name : {"../../etc/passwd", "a/b", ".."}) {
        Coder coder;
        coder.values = KsDictionary{{"fwSceneName", KsValue(std::string(name))},
                                    {"backgroundColor", KsValue(KsArray{KsValue("x")})}};
        Ref<VXKMV_View> u = VXKMV_View::make(DyRect{});
        u->initWithCoder(coder);
        EXPECT_EQ(u->scene(), nullptr);
        EXPECT_EQ(logged(std::string("refusing the archived scene name \"") + name + "\""), 1u) << name;
    }
    EXPECT_EQ(logged("ignoring an archived background colour"), 3u);
}

}  // namespace
