/*
 * Renders small scenes of clear, sprite, camera and iterator patches and checks pixels, OpenGL
 * state, sprite domains, mouse dragging and texture lifetime. A typical test builds a scene, sets
 * input ports, renders and reads pixels back, then may change an input and render again at a later
 * time. State checks take a snapshot once the renderer exists and compare it with one taken after
 * the frame. The view of a square frame spans -1 to 1 on both axes, so on 64 px one unit is 32 px;
 * rows count downwards while y grows upwards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "VisualTestSupport.h"
#include "graph/VXColor.h"
#include "image/VXImage.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXImageTextureBuffer.h"
#include "image/VXPixelFormat.h"
#include "patches/common/VXVisualSupport.h"
#include "patches/visual/VXCamera.h"
#include "patches/visual/VXClear.h"
#include "patches/visual/VXSprite.h"
#include "render/VXEventManager.h"
#include "render/VXInteractionPort.h"
#include "render/VXRuntimeEvents.h"
#include "render/VXZGLContext.h"
#include "runtime/VXIteratorPatch.h"
#include "tests/patches/PatchTestSupport.h"

namespace {

using vxtest::near;
using vxtest::RGBA;
using vxtest::VisualScene;

class Visual : public ::testing::Test {
protected:
    void SetUp() override { VX_ASSERT_GL_AVAILABLE(); }
};

TEST_F(Visual, ClearWritesThePremultipliedColourAndRestoresTheClearValues) {
    struct Case {
        double r, g, b, a;
        RGBA want;
    };
    // Colour is multiplied by alpha before it is stored: red 1 at alpha 0.5 gives 0.5 × 255 =
    // 127.5, matched as 128 within a tolerance of 1. The opaque case keeps its channels, 0.2 × 255
    // = 51 and 0.4 × 255 = 102.
    for (const Case& c : {Case{0, 0, 0, 0, {0, 0, 0, 0}}, Case{1, 0, 0, 0.5, {128, 0, 0, 128}},
                          Case{0.2, 0.4, 1, 1, {51, 102, 255, 255}}}) {
        VisualScene scene(8, 8);
        auto* clear = scene.add<VXClear>();
        // Alpha 0 marks the case that leaves the port untouched, so it checks the default colour:
        // the frame must come out transparent black.
        if (c.a > 0) clear->inputColor->setRGBA(c.r, c.g, c.b, c.a);
        ASSERT_TRUE(scene.renderer());
        ZGLLockContext(scene.platform());
        // These are not OpenGL's default clear values, so a patch that put back the defaults
        // instead of the values it found would differ from the snapshot.
        glClearColor(0.25f, 0.5f, 0.75f, 1);
        glClearDepth(0.5);
        ZGLUnlockContext(scene.platform());
        vxtest::GLStateSnapshot before(scene.platform());
        ASSERT_TRUE(scene.render());
        EXPECT_TRUE(near(scene.pixel(3, 3), c.want, 1)) << c.r << " " << c.a;
        EXPECT_EQ(before.differencesFrom(vxtest::GLStateSnapshot(scene.platform())), "");
    }
}

TEST_F(Visual, ClearWithBothBuffersOffChangesNothingAndItsSettingsSurviveAFile) {
    VisualScene scene(8, 8);
    auto* first = scene.add<VXClear>();
    first->inputColor->setRGBA(0, 1, 0, 1);
    auto* second = scene.add<VXClear>();
    second->setClearsColorBuffer(false);
    second->setClearsDepthBuffer(false);
    ASSERT_TRUE(scene.render());
    EXPECT_TRUE(near(scene.pixel(0, 0), {0, 255, 0, 255}, 0));

    second->setClearsColorBuffer(true);
    Ref<VXPatch> loaded = vxtest::throughFile(second);
    auto* copy = ksCast<VXClear>(loaded.get());
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->clearsColorBuffer());
    EXPECT_FALSE(copy->clearsDepthBuffer());
    Ref<VXPatch> again = vxtest::throughFile(copy);
    EXPECT_EQ(vxtest::asXML(VXPatchToComposition(again.get())), vxtest::asXML(VXPatchToComposition(copy)));
    // A state without a key leaves that setting alone.
    KsDictionary state = *copy->state();
    state.remove("clearDepthBuffer");
    // The removed key had held false. Setting true first makes the difference visible: a missing
    // key read as false would turn the setting off.
    copy->setClearsDepthBuffer(true);
    EXPECT_TRUE(copy->setState(state));
    EXPECT_TRUE(copy->clearsDepthBuffer());
}

// A black opaque background with a sprite of the given colour on it.
struct SpriteScene : VisualScene {
    SpriteScene(int w = 64, int h = 64) : VisualScene(w, h) {
        // The clear goes in before the sprite, which must be drawn over it. The scene's root holds
        // both, so the two raw pointers last as long as the scene keeps them.
        clear = add<VXClear>();
        clear->inputColor->setRGBA(0, 0, 0, 1);
        sprite = add<VXSprite>();
        sprite->inputColor->setRGBA(1, 0, 0, 1);
    }
    VXClear* clear;
    VXSprite* sprite;
};

TEST_F(Visual, SpriteDrawsItsRectangleAndLeavesTheStateAsFound) {
    SpriteScene scene;
    scene.sprite->inputX->setDoubleValue(0.5);  // right half: x from 0 to 1
    scene.sprite->inputWidth->setDoubleValue(1);
    scene.sprite->inputHeight->setDoubleValue(0.5);
    ASSERT_TRUE(scene.renderer());
    vxtest::GLStateSnapshot before(scene.platform());
    ASSERT_TRUE(scene.render());
    EXPECT_EQ(before.differencesFrom(vxtest::GLStateSnapshot(scene.platform())), "");
    // At 32 px per unit, x from 0 to 1 covers columns 32 to 63 and a height of 0.5 covers rows 24
    // to 39. So (34, 25) lies just inside a corner, while (30, 32) and (48, 20) lie outside.
    EXPECT_TRUE(near(scene.pixel(48, 32), {255, 0, 0, 255}));
    EXPECT_TRUE(near(scene.pixel(34, 25), {255, 0, 0, 255}));
    EXPECT_TRUE(near(scene.pixel(30, 32), {0, 0, 0, 255}));  // left of the centre
    EXPECT_TRUE(near(scene.pixel(48, 20), {0, 0, 0, 255}));  // above the quarter height
    EXPECT_DOUBLE_EQ(scene.sprite->renderingDepth(), -0.1) << "order 1 under a consumer root: 1 / 10";
    EXPECT_EQ(scene.sprite->interactionInput(), scene.sprite->inputPorts()[1]);
    EXPECT_EQ(scene.clear->interactionInput(), nullptr);
}

// Client arrays a host left enabled, with their pointers, are no business of the sprite: plain
// and masked sprites draw and leave them as they were.
TEST_F(Visual, SpriteLeavesTheClientArraysItFindsAsTheyWere) {
    Ref<VXImagePixelBuffer> buffer =
        VXImagePixelBuffer::makeWithFormat(VXPixelFormat::pixelFormatBGRA8(), 2, 2, nullptr);
    ASSERT_TRUE(buffer);
    ASSERT_TRUE(buffer->beginUpdateBuffer(false));
    for (int y = 0; y < 2; ++y)
        std::memset(static_cast<uint8_t*>(buffer->baseAddress()) + y * buffer->bytesPerRow(), 255, 8);
    buffer->endUpdateBuffer(true);
    Ref<VXImage> white = VXImage::makeWithImageBuffer(buffer.get(), nullptr);
    ASSERT_TRUE(white);
    static const GLfloat hostVertices[9] = {};
    for (const bool masked : {false, true}) {
        SCOPED_TRACE(masked ? "masked" : "plain");
        SpriteScene scene(32, 32);
        if (masked) {
            scene.sprite->inputImage->setImageValue(KsValue(Ref<KsObject>(white)));
            scene.sprite->inputMask->setImageValue(KsValue(Ref<KsObject>(white)));
        }
        ASSERT_TRUE(scene.renderer());
        ZGLLockContext(scene.platform());
        glEnableClientState(GL_VERTEX_ARRAY);
        glVertexPointer(3, GL_FLOAT, 12, hostVertices);
        // No pointer is set for these two arrays, so they still hold OpenGL's initial null.
        // Leaving them enabled as they are during an array draw could make OpenGL read through
        // that null pointer.
        for (GLenum unit : {GL_TEXTURE0, GL_TEXTURE1}) {
            glClientActiveTexture(unit);
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        }
        glClientActiveTexture(GL_TEXTURE0);
        ZGLUnlockContext(scene.platform());
        vxtest::GLStateSnapshot before(scene.platform());
        ASSERT_TRUE(scene.render());
        EXPECT_EQ(before.differencesFrom(vxtest::GLStateSnapshot(scene.platform())), "");
        EXPECT_FALSE(near(scene.pixel(16, 16), {0, 0, 0, 255})) << "the sprite is drawn";
    }
}

// A texture is made for the context's colour space: after the context changes to linear RGB, the
// next frame makes it again and samples what a renderer made in linear RGB from the start does.
TEST_F(Visual, AColourSpaceChangeRemakesTheImageTexturesOnTheNextFrame) {
    Ref<VXImagePixelBuffer> buffer =
        VXImagePixelBuffer::makeWithFormat(VXPixelFormat::pixelFormatBGRA8(), 2, 2, nullptr);
    ASSERT_TRUE(buffer);
    ASSERT_TRUE(buffer->beginUpdateBuffer(false));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            uint8_t* p = static_cast<uint8_t*>(buffer->baseAddress()) + y * buffer->bytesPerRow() + x * 4;
            p[0] = 230, p[1] = 40, p[2] = 40, p[3] = 255;  // B, G, R, A
        }
    buffer->endUpdateBuffer(true);
    Ref<VXImage> image = VXImage::makeWithImageBuffer(buffer.get(), nullptr);
    ASSERT_TRUE(image);
    DyColorSpace* linear = VXGetIndexedColorSpace(8);
    auto sampled = [&](SpriteScene& scene) {
        scene.sprite->inputColor->setRGBA(1, 1, 1, 1);
        scene.sprite->inputImage->setImageValue(KsValue(Ref<KsObject>(image)));
        EXPECT_TRUE(scene.render());
        return scene.pixel(32, 32);
    };
    SpriteScene madeLinear;
    // The renderer is made on first use, here inside render(), and takes the colour space at that
    // moment; set any later, this field would have no effect.
    madeLinear.colorSpace = linear;
    const RGBA want = sampled(madeLinear);

    SpriteScene changed;
    const RGBA before = sampled(changed);
    // Were both samples alike, a texture that was never remade would pass the checks below.
    ASSERT_FALSE(near(before, want)) << "the colour spaces give different samples";
    changed.context()->setColorSpace(linear);
    ASSERT_TRUE(changed.render(1));
    EXPECT_TRUE(near(changed.pixel(32, 32), want));
    // This expects index 2 to sample like the renderer's default colour space, since `before` was
    // read with no space given.
    changed.context()->setColorSpace(VXGetIndexedColorSpace(2));
    ASSERT_TRUE(changed.render(2));
    EXPECT_TRUE(near(changed.pixel(32, 32), before)) << "and back";
}

TEST_F(Visual, SpriteDomainIsTheProjectedQuad) {
    SpriteScene scene;
    ASSERT_TRUE(scene.render());
    scene.sprite->inputRZ->setDoubleValue(45);
    scene.sprite->_invalidateDod();
    VXTypeInstance* d = scene.sprite->dod();
    ASSERT_TRUE(d);
    DyRect box = VXDodGetBoundingRect(d);
    EXPECT_NEAR(box.size.width, std::sqrt(2.0), 1e-3);
    // The unit square turned by 45° has its corners on the axes, 0.707 from the centre, and holds
    // points with |x| + |y| up to that. (0.6, 0) is inside, though outside the unrotated square,
    // whose half width is 0.5; (0.6, 0.6) adds up to 1.2.
    EXPECT_TRUE(VXDodContainsPoint(d, 0.6, 0));
    EXPECT_FALSE(VXDodContainsPoint(d, 0.6, 0.6)) << "a corner of the bounding box lies outside the rotated square";
    scene.sprite->inputWidth->setDoubleValue(0);
    scene.sprite->_invalidateDod();
    EXPECT_TRUE(VXDodIsNull(scene.sprite->dod()));
    // The count covers the whole scene, so 0 also shows that the background clear sends no
    // primitives.
    EXPECT_EQ(scene.primitivesOfFrame(1), 0) << "a zero-width sprite is not drawn";
}

TEST_F(Visual, SpriteOutsideTheBoundsIsNotDrawnWithoutTheScissorTest) {
    SpriteScene scene;
    ASSERT_TRUE(scene.renderer());
    ASSERT_FALSE(scene.context()->scissorTest());
    EXPECT_GT(scene.primitivesOfFrame(0), 0);
    // Primitives are counted before clipping, so an off-screen sprite that was still sent would
    // count. At x = 3 it spans 2.5 to 3.5, wholly past the edge at 1, and must be skipped before
    // it is drawn.
    scene.sprite->inputX->setDoubleValue(3);
    EXPECT_EQ(scene.primitivesOfFrame(1), 0);
    // At 1.4 a width of 1 spans 0.9 to 1.9, so a strip 0.1 wide still lies inside the edge at 1
    // and the sprite must be drawn.
    scene.sprite->inputX->setDoubleValue(1.4);  // half its width still inside
    EXPECT_GT(scene.primitivesOfFrame(2), 0);
}

// A sprite in an iterator keeps one domain per iteration; each follows what it is made from:
// the per-iteration input, an input changed between frames and the transformation above.
TEST_F(Visual, SpriteDomainsPerIterationFollowTheirInputsAndTheTransformationAbove) {
    VisualScene scene(64, 64);
    auto* clear = scene.add<VXClear>();
    clear->inputColor->setRGBA(0, 0, 0, 1);
    auto* camera = scene.add<VXCamera>();
    auto* iterator = scene.add<VXIterator>(camera);
    iterator->inputCount->setIndexValue(3);
    auto* variables = scene.add<VXIteratorVariables>(iterator);
    auto* sprite = scene.add<VXSprite>(iterator);
    sprite->inputColor->setRGBA(1, 0, 0, 1);
    sprite->inputWidth->setDoubleValue(0.25);
    sprite->inputHeight->setDoubleValue(0.25);
    // The position output gives 0, 0.5 and 1 over three iterations, so the sprites stand at
    // different heights and a domain kept for the wrong iteration would show.
    ASSERT_TRUE(iterator->createConnectionFromPort(variables->outputPosition, sprite->inputY));
    // The rectangle drawn in each iteration: x from `left`, y from (position 0, 0.5, 1) - 0.125.
    auto expectDrawn = [&](double left) {
        for (uint64_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            // The expected left edge is the sprite's x plus the camera's shift, less half the
            // width of 0.25: x = 0.5 with no shift gives 0.375. The rectangle is the one from the
            // last frame, so a render must come first.
            const DyRect r = sprite->_previousDodBoundingRect(i);
            EXPECT_NEAR(r.origin.x, left, 1e-6);
            EXPECT_NEAR(r.origin.y, 0.5 * double(i) - 0.125, 1e-6);
            EXPECT_NEAR(r.size.width, 0.25, 1e-6);
        }
    };
    double t = 0;
    ASSERT_TRUE(scene.render(t++));
    expectDrawn(-0.125);
    EXPECT_TRUE(near(scene.pixel(32, 32), {255, 0, 0, 255}));
    EXPECT_TRUE(near(scene.pixel(32, 16), {255, 0, 0, 255}));
    ASSERT_TRUE(scene.render(t++));
    expectDrawn(-0.125);

    sprite->inputX->setDoubleValue(0.5);
    ASSERT_TRUE(scene.render(t++));
    expectDrawn(0.375);
    EXPECT_TRUE(near(scene.pixel(48, 16), {255, 0, 0, 255}));
    EXPECT_TRUE(near(scene.pixel(32, 16), {0, 0, 0, 255}));

    // The shift of -0.5 cancels the sprite's x of 0.5. The sprite's own inputs stay as they were,
    // so a domain that followed those alone would still start at 0.375 and fail.
    camera->inputTranslateX->setDoubleValue(-0.5);
    ASSERT_TRUE(scene.render(t++));
    expectDrawn(-0.125);
    EXPECT_TRUE(near(scene.pixel(32, 16), {255, 0, 0, 255}));
    EXPECT_TRUE(near(scene.pixel(48, 16), {0, 0, 0, 255}));
    ASSERT_TRUE(scene.render(t++));
    expectDrawn(-0.125);
}

TEST_F(Visual, SpriteMovesWithAMouseDownDragAndUp) {
    SpriteScene scene;
    scene.sprite->inputWidth->setDoubleValue(0.5);
    scene.sprite->inputHeight->setDoubleValue(0.5);
    ASSERT_TRUE(scene.render());
    scene.context()->eventManager()->setInteractive(true);
    // Sends one event through one frame. The location runs from 0 to 1 with (0.5, 0.5) at the
    // centre and y upwards, while the deltas are pixels with y downwards.
    auto frame = [&](int64_t type, double x, double y, double dx, double dy) {
        Ref<KsEvent> event = KsEvent::make(int32_t(type));
        event->setDeltas(dx, dy);
        KsDictionary arguments{{VXRuntimeEventKey, KsValue(Ref<KsObject>(event))},
                               {VXRuntimeMouseLocationKey, KsValue::point(x, y)}};
        static double t = 0;
        return scene.render(t += 1, &arguments);
    };
    // A press outside the sprite selects nothing: the drag leaves it where it is.
    ASSERT_TRUE(frame(kVXEventLeftMouseDown, 0.9, 0.9, 0, 0));
    ASSERT_TRUE(frame(kVXEventLeftMouseDragged, 0.9, 0.9, 16, 0));
    EXPECT_EQ(scene.sprite->position(), (DyPoint{0, 0}));
    ASSERT_TRUE(frame(kVXEventLeftMouseUp, 0.9, 0.9, 0, 0));

    ASSERT_TRUE(frame(kVXEventLeftMouseDown, 0.5, 0.5, 0, 0));
    ASSERT_TRUE(frame(kVXEventLeftMouseDragged, 0.75, 0.25, 16, 16));  // 16 px right and down of 64
    // On a frame where 64 px span 2 units, 16 px is 0.5 units: x goes up by 0.5 and y, counted the
    // other way, goes down by 0.5.
    EXPECT_NEAR(scene.sprite->inputX->doubleValue(), 0.5, 1e-9);
    EXPECT_NEAR(scene.sprite->inputY->doubleValue(), -0.5, 1e-9);
    ASSERT_TRUE(frame(kVXEventLeftMouseUp, 0.75, 0.25, 0, 0));
    ASSERT_TRUE(frame(kVXEventLeftMouseDragged, 0.75, 0.25, 16, 16));  // no longer selected
    EXPECT_NEAR(scene.sprite->inputX->doubleValue(), 0.5, 1e-9);
    ASSERT_TRUE(scene.render(100));
    EXPECT_TRUE(near(scene.pixel(48, 48), {255, 0, 0, 255}));
    EXPECT_TRUE(near(scene.pixel(32, 32), {0, 0, 0, 255}));
}

TEST_F(Visual, AntialiasedSpriteFadesItsEdgesAndSharesOneMask) {
    SpriteScene scene;
    auto* second = scene.add<VXSprite>();
    second->inputY->setDoubleValue(0.75);
    second->inputHeight->setDoubleValue(0.25);
    ASSERT_TRUE(scene.render());
    const RGBA plainEdge = scene.pixel(16, 32);
    EXPECT_TRUE(near(plainEdge, {255, 0, 0, 255}));
    scene.sprite->setAntialiasing(true);
    second->setAntialiasing(true);
    ASSERT_TRUE(scene.renderer());
    vxtest::GLStateSnapshot before(scene.platform());
    ASSERT_TRUE(scene.render(1));
    EXPECT_EQ(before.differencesFrom(vxtest::GLStateSnapshot(scene.platform())), "");
    EXPECT_TRUE(near(scene.pixel(32, 32), {255, 0, 0, 255}));
    // Column 16 is the sprite's left edge, as -0.5 units is 16 px left of the centre at 32. Column
    // 19 must be brighter, which shows a ramp rising inwards.
    EXPECT_LT(scene.pixel(16, 32)[0], 160) << "the outermost column fades";
    EXPECT_GT(scene.pixel(19, 32)[0], scene.pixel(16, 32)[0]);
    ASSERT_TRUE(scene.sprite->borderMask());
    EXPECT_EQ(scene.sprite->borderMask(), second->borderMask());
    // Blending left unchanged draws the plain quad and lets the mask go.
    scene.sprite->inputBlending->setIndexValue(kVXRenderStateUnchanged);
    ASSERT_TRUE(scene.render(2));
    EXPECT_EQ(scene.sprite->borderMask(), nullptr);
    EXPECT_TRUE(near(scene.pixel(16, 32), {255, 0, 0, 255}));

    Ref<VXPatch> loaded = vxtest::throughFile(scene.sprite);
    ASSERT_TRUE(ksCast<VXSprite>(loaded.get()));
    EXPECT_TRUE(ksCast<VXSprite>(loaded.get())->antialiasing());
    // A fresh sprite reads back false, so the true above comes from the file and not from a
    // default.
    EXPECT_FALSE(ksCast<VXSprite>(vxtest::throughFile(GFNode::make<VXSprite>().get()).get())->antialiasing());
}

TEST_F(Visual, SpriteDrawsItsImageThroughATexture) {
    // A 2 × 2 image: red and green on the top row, blue and white below.
    Ref<VXImagePixelBuffer> buffer =
        VXImagePixelBuffer::makeWithFormat(VXPixelFormat::pixelFormatBGRA8(), 2, 2, nullptr);
    ASSERT_TRUE(buffer);
    ASSERT_TRUE(buffer->beginUpdateBuffer(false));
    auto* p = static_cast<uint8_t*>(buffer->baseAddress());
    // Bytes run blue, green, red, alpha, so {0, 0, 255, 255} is opaque red. Row 0 is the top of
    // the image.
    const uint8_t rows[2][8] = {{0, 0, 255, 255, 0, 255, 0, 255}, {255, 0, 0, 255, 255, 255, 255, 255}};
    for (int y = 0; y < 2; ++y) std::memcpy(p + size_t(y) * buffer->bytesPerRow(), rows[y], 8);
    buffer->endUpdateBuffer(true);
    Ref<VXImage> image = VXImage::makeWithImageBuffer(buffer.get(), nullptr);
    ASSERT_TRUE(image);
    SpriteScene scene(32, 32);
    scene.sprite->inputColor->setRGBA(1, 1, 1, 1);
    scene.sprite->inputWidth->setDoubleValue(2);
    scene.sprite->inputHeight->setDoubleValue(2);
    scene.sprite->inputImage->setImageValue(KsValue(Ref<KsObject>(image)));
    ASSERT_TRUE(scene.renderer());
    vxtest::GLStateSnapshot before(scene.platform());
    ASSERT_TRUE(scene.render());
    EXPECT_EQ(before.differencesFrom(vxtest::GLStateSnapshot(scene.platform())), "");
    // The sprite fills the view, so a texel covers 16 × 16 px with its centre near 8 or 24.
    // Samples at 4 and 27 lie outside those centres, away from the middle where filtering could
    // mix neighbours.
    EXPECT_TRUE(near(scene.pixel(4, 4), {255, 0, 0, 255}));
    EXPECT_TRUE(near(scene.pixel(27, 4), {0, 255, 0, 255}));
    EXPECT_TRUE(near(scene.pixel(4, 27), {0, 0, 255, 255}));
    EXPECT_TRUE(near(scene.pixel(27, 27), {255, 255, 255, 255}));
}

TEST_F(Visual, ATextureNameWaitsForItsShareGroupWhenNoScratchContextCanBeMade) {
    VisualScene scene(4, 4);
    ASSERT_TRUE(scene.renderer());
    VXZGLContext* context = scene.context()->openGLContext();
    GLuint name = 0;
    ZGLLockContext(scene.platform());
    glGenTextures(1, &name);
    // A generated name is not a texture until it is first bound; without this bind glIsTexture
    // would return false before any deletion. Unbinding again leaves the name unused by the
    // context.
    glBindTexture(GL_TEXTURE_2D, name);
    glBindTexture(GL_TEXTURE_2D, 0);
    ZGLUnlockContext(scene.platform());
    // The factory returns an empty Ref, which stands for a scratch context that cannot be made, so
    // the name has to be queued.
    VXSprite::releaseTextureName(name, context, [](VXZGLContext*) { return Ref<VXZGLContext>(); });
    ZGLLockContext(scene.platform());
    EXPECT_TRUE(glIsTexture(name)) << "kept until a context of the group is current";
    // The first call deletes the one queued name and the second finds nothing, which shows that a
    // name leaves the queue once it is deleted.
    EXPECT_EQ(VXSprite::deletePendingTextures(context), 1u);
    EXPECT_FALSE(glIsTexture(name));
    EXPECT_EQ(VXSprite::deletePendingTextures(context), 0u);
    ZGLUnlockContext(scene.platform());
}

}  // namespace

namespace {

// An interaction patch that publishes itself and records what it is told.
class VInteractor : public VXPatch, public VXInteractionPatch {
    VX_PATCH_CLASS(VInteractor, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeProcessor);
        // The builder gets the member's address with the key; execute() uses the port without a
        // null check and so relies on it being filled in beforehand.
        c.port("outputInteraction", &VInteractor::outputInteraction);
    }
    bool execute(VXContext*, double, const KsDictionary&) override {
        outputInteraction->setRawValue(KsValue(Ref<KsObject>(this)));
        return true;
    }
    // Null is recorded like any patch, because it is the sign of a disconnection that the test
    // looks for.
    void setRenderingPatch(VXRenderingPatch* patch, uint64_t) override { told.push_back(patch); }
    VXInteractionPort* outputInteraction = nullptr;
    std::vector<VXRenderingPatch*> told;
};
VX_REGISTER_PATCH_CLASS(VInteractor)

TEST_F(Visual, AnInteractionPatchIsToldOfItsSpriteAndOfTheDisconnection) {
    SpriteScene scene;
    auto* interactor = scene.add<VInteractor>();
    ASSERT_TRUE(scene.root->createConnectionFromPort(interactor->outputInteraction, scene.sprite->interactionInput()));
    ASSERT_TRUE(scene.render(0));
    ASSERT_TRUE(scene.render(1));
    EXPECT_EQ(interactor->told, (std::vector<VXRenderingPatch*>{scene.sprite, scene.sprite}));
    // The two connected frames have given two entries, one per frame. The scene has a single
    // connection, so index 0 is the one removed; of the two frames that follow, only one adds a
    // null.
    scene.root->deleteConnection(scene.root->connections()[0]);
    ASSERT_TRUE(scene.render(2));
    ASSERT_TRUE(scene.render(3));
    EXPECT_EQ(interactor->told, (std::vector<VXRenderingPatch*>{scene.sprite, scene.sprite, nullptr}))
        << "told of the disconnection once";
}

}  // namespace
