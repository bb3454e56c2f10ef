// The 3-D compositor layer drawn straight into an off-screen context it made itself: its time
// offset applies to the frame it draws, its background colour of any colour model reaches the
// renderer, and playing turns the compositor's continuous drawing on and off.

#include <gtest/gtest.h>

#include <vector>

#include "platform/Dy/DyColorSpace.h"
#include "scene/VXKMV_Attachments.h"
#include "scene/VXKMV_Material.h"
#include "scene/view/VXKMV_Layer.h"
#include "tests/scene/SceneTestSupport.h"
#include "tests/scene/view/ViewTestSupport.h"

using namespace vxtest;

namespace {

// Records the clock of every frame drawn.
class FrameTimes : public KsObject, public VXKMV_SceneRendererDelegate {
public:
    std::vector<double> times;
    void rendererWillRenderScene(VXKMV_Renderer*, VXKMV_Scene*, double time) override { times.push_back(time); }
    void rendererDidRenderScene(VXKMV_Renderer*, VXKMV_Scene*, double) override {}
};

struct Drawn {
    Ref<VXKMV_Layer> layer = VXKMV_Layer::make();
    Ref<ZGLPixelFormat> format;
    Ref<ZGLContext> context;
    RedSquareScene square;

    Drawn() {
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
    void draw() { layer->drawInZGLContext(context.get(), format.get(), 0, nullptr); }
    // RGBA of a pixel, rows counted from the bottom.
    std::vector<uint8_t> pixel(int x, int y) {
        std::vector<uint8_t> p(4);
        ZGLLockContext(context.get());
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
    EXPECT_GE(d.pixel(16, 24)[0], 250) << "the red square in the top half";
    EXPECT_FALSE(d.layer->_dirtyFlag());

    d.layer->setTimeOffset(2);
    d.draw();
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
        EXPECT_TRUE(d.layer->_dirtyFlag());
        d.draw();
        const std::vector<uint8_t> corner = d.pixel(1, 1);
        EXPECT_NEAR(corner[2], c.expected[2] * 255, 2) << c.colour->description();
        EXPECT_NEAR(corner[3], c.expected[3] * 255, 2) << c.colour->description();
    }
}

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

}  // namespace
