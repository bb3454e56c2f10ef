/*
 * Checks the gradient and psychedelic background patches: how their ports follow their settings,
 * how their state survives saving and loading, what they draw, and how they treat the depth
 * buffer. The state tests make patches directly and compare ports, counts and XML. The drawing
 * tests add patches to a VisualScene, where a later patch draws over an earlier one, then render
 * and compare pixels within a tolerance. Where GL state is compared, the renderer is requested
 * before the snapshot, so that its set-up isn't counted as a change made by drawing.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "VisualTestSupport.h"
#include "image/VXImage.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXPixelFormat.h"
#include "patches/visual/VXClear.h"
#include "patches/visual/VXGradient.h"
#include "patches/visual/VXPsychedelic.h"
#include "patches/visual/VXSprite.h"
#include "tests/patches/PatchTestSupport.h"

namespace {

using vxtest::near;
using vxtest::RGBA;
using vxtest::VisualScene;

class VisualEnvBackground : public ::testing::Test {
protected:
    // Runs before every test of the fixture, so even the tests that merely inspect ports depend on
    // GL being available.
    void SetUp() override { VX_ASSERT_GL_AVAILABLE(); }
};

// Keeps the order of customInputPorts, so comparing the result checks the order of the ports as
// well as their names. The key is dereferenced unchecked: a custom port must have one.
std::vector<std::string> inputKeys(const VXPatch* patch) {
    std::vector<std::string> keys;
    for (GFPort* p : patch->customInputPorts()) keys.push_back(*p->key());
    return keys;
}

// Turns components of 0 to 1 into bytes, rounding to the nearest: 0.5 * 255 + 0.5 = 128, which is
// the middle grey expected below. The cast truncates, so this rounding suits non-negative
// components.
RGBA rgbaOf(const VXColorPort* port) {
    double r, g, b, a;
    port->getRGBA(&r, &g, &b, &a);
    return {int(r * 255 + 0.5), int(g * 255 + 0.5), int(b * 255 + 0.5), int(a * 255 + 0.5)};
}

TEST_F(VisualEnvBackground, GradientStopsAreAddedAndRemovedAtTheEnd) {
    Ref<VXGradient> gradient = GFNode::make<VXGradient>();
    // The end stops have no position port: three stops give three colours and a single position,
    // listed right after the colour it belongs to.
    EXPECT_EQ(inputKeys(gradient.get()),
              (std::vector<std::string>{"inputColor1", "inputColor2", "inputPosition2", "inputColor3"}));
    EXPECT_EQ(gradient->positionPort(2)->doubleValue(), 0.5);
    EXPECT_EQ(rgbaOf(gradient->colorPort(1)), (RGBA{0, 0, 0, 255}));
    EXPECT_EQ(rgbaOf(gradient->colorPort(2)), (RGBA{128, 128, 128, 255}));
    EXPECT_EQ(rgbaOf(gradient->colorPort(3)), (RGBA{255, 255, 255, 255}));

    // Going to four stops keeps the old ones; the former end gets its position at 1.0.
    gradient->colorPort(3)->setRGBA(1, 0, 0, 1);
    gradient->setNumberOfPoints(4);
    EXPECT_EQ(inputKeys(gradient.get()), (std::vector<std::string>{"inputColor1", "inputColor2", "inputPosition2",
                                                                   "inputColor3", "inputPosition3", "inputColor4"}));
    EXPECT_EQ(gradient->positionPort(3)->doubleValue(), 1.0);
    // The red set just before the change shows that the old port was kept, not replaced by a new
    // one with a default colour.
    EXPECT_EQ(rgbaOf(gradient->colorPort(3)), (RGBA{255, 0, 0, 255}));
    EXPECT_EQ(rgbaOf(gradient->colorPort(4)), (RGBA{255, 255, 255, 255}));
    std::optional<KsDictionary> attributes = gradient->positionPort(3)->attributes();
    // Has to stop the test on failure, because the next line dereferences what is found here.
    ASSERT_TRUE(attributes && attributes->findString("name"));
    EXPECT_EQ(*attributes->findString("name"), "Position 3");

    struct Case {
        uint64_t asked, points;
    };
    // The count is held to 2 to 128. The cases share one gradient and their order matters: 200
    // grows it from 2 to 128 stops, and 5 then cuts it back, which the check after the loop relies
    // on.
    for (const Case& c : {Case{0, 2}, Case{1, 2}, Case{200, 128}, Case{5, 5}}) {
        gradient->setNumberOfPoints(c.asked);
        EXPECT_EQ(gradient->numberOfPoints(), c.points) << c.asked;
        // With n stops there are n colours and n - 2 positions, hence 2n - 2 ports: 2 for two
        // stops, 254 for 128.
        EXPECT_EQ(gradient->customInputPorts().size(), 2 * c.points - 2) << c.asked;
    }
    // Position 4 disappeared at two stops and was made again on the way to 128. Shrinking to five
    // doesn't space the surviving stops anew. The value fits the stop's number over the count less
    // one, as did position 3 of four stops above: 3 / 3 = 1.0.
    EXPECT_DOUBLE_EQ(gradient->positionPort(4)->doubleValue(), 4.0 / 127) << "made while there were 128 stops";
}

TEST_F(VisualEnvBackground, GradientStateRoundTripsAndReadsTheColoursOfOldFiles) {
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    Ref<VXGradient> gradient = GFNode::make<VXGradient>();
    // Nesting the gradient makes the round trip cover a subpatch's state inside its parent's file.
    ASSERT_TRUE(root->addSubpatch(gradient.get()));
    gradient->setNumberOfPoints(4);
    gradient->positionPort(3)->setDoubleValue(0.25);
    gradient->colorPort(4)->setRGBA(0, 1, 0, 1);
    gradient->setClearDepthBuffer(false);
    // This reference has to outlive the checks below, since copy is a plain pointer into the
    // loaded tree.
    Ref<VXPatch> loaded = vxtest::throughFile(root.get());
    ASSERT_TRUE(loaded);
    auto* copy = ksCast<VXGradient>(loaded->subpatches().at(0));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->numberOfPoints(), 4u);
    EXPECT_EQ(copy->positionPort(3)->doubleValue(), 0.25);
    EXPECT_EQ(rgbaOf(copy->colorPort(4)), (RGBA{0, 255, 0, 255}));
    EXPECT_FALSE(copy->clearDepthBuffer());
    // Saves and loads the loaded patch once more and compares the XML: a second pass must neither
    // lose nor add anything, including state that has no check of its own here.
    EXPECT_EQ(vxtest::asXML(VXPatchToComposition(vxtest::throughFile(loaded.get()).get())),
              vxtest::asXML(VXPatchToComposition(loaded.get())));

    // A state of the time of three declared colours: no count, colours under the declared ports.
    auto color = [](double r, double g, double b) {
        // One port's saved state: the colour sits under "value" as four named components, with
        // alpha fixed at 1.
        KsDictionary state;
        state.set("value", KsValue(KsDictionary{{"red", r}, {"green", g}, {"blue", b}, {"alpha", 1.0}}));
        return state;
    };
    const KsDictionary red = color(1, 0, 0), green = color(0, 1, 0), blue = color(0, 0, 1);
    KsDictionary ivars;
    ivars.set("inputColor1", KsValue(red));
    ivars.set("inputColor2", KsValue(green));
    ivars.set("inputColor3", KsValue(blue));
    KsDictionary old;
    old.set("ivarInputPortStates", KsValue(ivars));
    Ref<VXGradient> fresh = GFNode::make<VXGradient>();
    // Starting from six stops makes the count below meaningful: a state without a count must bring
    // back three, whereas a fresh gradient would have had three anyway.
    fresh->setNumberOfPoints(6);
    EXPECT_TRUE(fresh->setState(old));
    EXPECT_EQ(fresh->numberOfPoints(), 3u);
    EXPECT_EQ(rgbaOf(fresh->colorPort(1)), (RGBA{255, 0, 0, 255}));
    EXPECT_EQ(rgbaOf(fresh->colorPort(2)), (RGBA{0, 255, 0, 255}));
    EXPECT_EQ(rgbaOf(fresh->colorPort(3)), (RGBA{0, 0, 255, 255}));
}

TEST_F(VisualEnvBackground, GradientRunsFromItsFirstColourInEachDirection) {
    // Pixel rows count from the top, so direction 0 runs downwards, 1 to the left, 2 upwards and 3
    // to the right.
    struct Case {
        uint64_t direction;
        // Pixels next to the edge of the first stop and the edge of the last one.
        std::pair<int, int> first, last;
    };
    const Case cases[] = {
        {0, {16, 0}, {16, 31}}, {1, {31, 16}, {0, 16}}, {2, {16, 31}, {16, 0}}, {3, {0, 16}, {31, 16}}};
    for (const Case& c : cases) {
        VisualScene scene(32, 32);
        auto* gradient = scene.add<VXGradient>();
        gradient->setNumberOfPoints(2);
        gradient->colorPort(1)->setRGBA(1, 0, 0, 1);
        gradient->colorPort(2)->setRGBA(0, 0, 1, 0.5);
        gradient->inputDirection->setIndexValue(c.direction);
        ASSERT_TRUE(scene.renderer());
        // Taken between creating the renderer and drawing, so the comparison covers just what
        // rendering leaves behind.
        vxtest::GLStateSnapshot before(scene.platform());
        ASSERT_TRUE(scene.render()) << c.direction;
        EXPECT_EQ(before.differencesFrom(vxtest::GLStateSnapshot(scene.platform())), "") << c.direction;
        // The last colour is premultiplied: (0, 0, 0.5, 0.5); the middle is half way.
        EXPECT_TRUE(near(scene.pixel(c.first.first, c.first.second), {251, 0, 2, 254}, 6)) << c.direction;
        // The edge pixel's centre lies at 31.5 / 32 = 0.984, not quite at the last stop: red 255 *
        // 0.016 = 4, blue 127.5 * 0.984 = 126.
        EXPECT_TRUE(near(scene.pixel(c.last.first, c.last.second), {4, 0, 126, 129}, 6)) << c.direction;
        // Pixel 16 has its centre at 16.5 / 32 = 0.516 in directions 0 and 3, giving red 124, but
        // at 0.484 in the two reversed ones, giving red 131. The tolerance of 8 has to cover both.
        EXPECT_TRUE(near(scene.pixel(16, 16), {124, 0, 66, 190}, 8)) << c.direction;
    }
    // Positions are taken in port order: a middle stop at 0.25 moves the middle colour up.
    VisualScene scene(32, 32);
    auto* gradient = scene.add<VXGradient>();
    gradient->colorPort(2)->setRGBA(0, 1, 0, 1);
    // Row 8 has its centre at 8.5 / 32 = 0.27, just past the moved stop, so it is nearly pure
    // green. With the position left at 0.5 the green there would be only about 135.
    gradient->positionPort(2)->setDoubleValue(0.25);
    ASSERT_TRUE(scene.render());
    EXPECT_TRUE(near(scene.pixel(16, 8), {0, 250, 0, 255}, 12));
}

TEST_F(VisualEnvBackground, BackgroundsClearTheDepthBufferUnlessToldNot) {
    for (bool psychedelic : {false, true})
        for (bool clears : {true, false}) {
            VisualScene scene(16, 16);
            scene.add<VXClear>()->inputColor->setRGBA(0, 0, 0, 1);
            // Leaves its depth at the centre of the surface; the background then paints over its
            // colour, so red shows in neither outcome.
            auto* front = scene.add<VXSprite>();
            front->inputZ->setDoubleValue(0.5);
            front->inputWidth->setDoubleValue(0.5);
            front->inputHeight->setDoubleValue(0.5);
            front->inputColor->setRGBA(1, 0, 0, 1);
            if (psychedelic) {
                auto* p = scene.add<VXPsychedelic>();
                p->inputColor->setRGBA(0, 0, 1, 1);
                p->setClearsDepthBuffer(clears);
            } else {
                auto* g = scene.add<VXGradient>();
                // Giving the three default stops the same blue makes the gradient a flat colour,
                // so one expected value serves for both kinds of background.
                for (uint64_t k = 1; k <= 3; ++k) g->colorPort(k)->setRGBA(0, 0, 1, 1);
                g->setClearDepthBuffer(clears);
            }
            // Farther than the first sprite, bigger, drawn after the background.
            auto* back = scene.add<VXSprite>();
            back->inputZ->setDoubleValue(-0.5);
            back->inputColor->setRGBA(0, 1, 0, 1);
            ASSERT_TRUE(scene.render());
            // Behind the first sprite's depth, the second sprite shows only once the depth was cleared.
            EXPECT_TRUE(near(scene.pixel(8, 8), clears ? RGBA{0, 255, 0, 255} : RGBA{0, 0, 255, 255}))
                << psychedelic << clears;
        }
}

// A 2 × 2 image: red and green on the top row, blue and white below.
Ref<VXImage> quadImage() {
    Ref<VXImagePixelBuffer> buffer =
        VXImagePixelBuffer::makeWithFormat(VXPixelFormat::pixelFormatBGRA8(), 2, 2, nullptr);
    // The pixels are written between beginUpdateBuffer and endUpdateBuffer, and the base address
    // is fetched after the update has begun.
    EXPECT_TRUE(buffer && buffer->beginUpdateBuffer(false));
    auto* p = static_cast<uint8_t*>(buffer->baseAddress());
    // Bytes are in the order blue, green, red, alpha, so 0, 0, 255, 255 is red and 255, 0, 0, 255
    // is blue.
    const uint8_t rows[2][8] = {{0, 0, 255, 255, 0, 255, 0, 255}, {255, 0, 0, 255, 255, 255, 255, 255}};
    // Copies row by row because the buffer's rows may be longer than the 8 bytes of two pixels.
    for (int y = 0; y < 2; ++y) std::memcpy(p + size_t(y) * buffer->bytesPerRow(), rows[y], 8);
    buffer->endUpdateBuffer(true);
    return VXImage::makeWithImageBuffer(buffer.get(), nullptr);
}

TEST_F(VisualEnvBackground, PsychedelicMirrorsItsImageAboutTheCentreAndTurnsWithTime) {
    const RGBA red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255}, white{255, 255, 255, 255};
    struct Sample {
        int x, y;
        RGBA want;
    };
    // Time multiplied by speed gives the turn: 1 * 0.25 is a quarter, while time 0 leaves the
    // image unturned whatever the speed.
    struct Case {
        const char* what;
        double time, speed, scale;
        std::vector<Sample> samples;
    };
    // 64 × 64: the quadrants meet at (32, 32); texture coordinates 0.25 and 0.75 of the upper right
    // quadrant are the pixels 40 and 56 across, 24 and 8 down.
    const Case cases[] = {
        {"still",
         0,
         0.1,
         1,
         {{40, 24, blue},
          {56, 24, white},
          {40, 8, red},
          {56, 8, green},  // upper right as it is
          {23, 24, blue},
          {7, 24, white},  // upper left mirrored
          {40, 39, blue},
          {40, 55, red},  // lower right mirrored
          {7, 55, green}}},
        // Coordinate 0.25 of each quadrant reads 0.125: the middle of the bottom left texel.
        {"scale 2: a quarter of the image", 0, 0.1, 2, {{48, 16, blue}, {15, 47, blue}, {48, 47, blue}}},
        // A quarter turn: (u, v) of the quadrant reads (-v, u), so the top edge shows the left column.
        {"a quarter turn", 1, 0.25, 1, {{40, 8, blue}}},
    };
    Ref<VXImage> image = quadImage();
    ASSERT_TRUE(image);
    for (const Case& c : cases) {
        VisualScene scene(64, 64);
        scene.add<VXClear>()->inputColor->setRGBA(0, 0, 0, 1);
        auto* psychedelic = scene.add<VXPsychedelic>();
        psychedelic->inputImage->setImageValue(KsValue(Ref<KsObject>(image)));
        psychedelic->inputSpeed->setDoubleValue(c.speed);
        psychedelic->inputScale->setDoubleValue(c.scale);
        ASSERT_TRUE(scene.renderer());
        vxtest::GLStateSnapshot before(scene.platform());
        ASSERT_TRUE(scene.render(c.time)) << c.what;
        EXPECT_EQ(before.differencesFrom(vxtest::GLStateSnapshot(scene.platform())), "") << c.what;
        // Mirrored pixels add up to 63: 40 pairs with 23 across, 24 with 39 down. Pixel centres
        // miss the texel centres slightly (8.5 / 32 = 0.266 rather than 0.25), which the wide
        // tolerance allows for.
        for (const Sample& s : c.samples)
            EXPECT_TRUE(near(scene.pixel(s.x, s.y), s.want, 40)) << c.what << " " << s.x << ", " << s.y;
        // Time 1 occurs in the quarter turn case alone.
        if (c.time == 1) {
            // The right edge reads (-0.25, 0.75): the image's top row, however the texture wraps.
            const RGBA p = scene.pixel(56, 24);
            // Top row texels are red or green, so blue stays near 0 and red plus green near 255,
            // even for a blend of the two. Both texels of the bottom row have full blue and would
            // fail here.
            EXPECT_LT(p[2], 40);
            EXPECT_GT(p[0] + p[1], 200);
        }
    }
}

TEST_F(VisualEnvBackground, PsychedelicKeepsItsDepthSettingThroughAFile) {
    Ref<VXPsychedelic> psychedelic = GFNode::make<VXPsychedelic>();
    // The default, clearing, must survive too. The loaded patch is a temporary that lives to the
    // end of this statement, long enough for the call; further down it gets a name because copy is
    // used in several statements.
    EXPECT_TRUE(ksCast<VXPsychedelic>(vxtest::throughFile(psychedelic.get()).get())->clearsDepthBuffer());
    psychedelic->setClearsDepthBuffer(false);
    psychedelic->inputSpeed->setDoubleValue(2);
    Ref<VXPatch> loaded = vxtest::throughFile(psychedelic.get());
    auto* copy = ksCast<VXPsychedelic>(loaded.get());
    ASSERT_TRUE(copy);
    EXPECT_FALSE(copy->clearsDepthBuffer());
    EXPECT_EQ(copy->inputSpeed->doubleValue(), 2);
    EXPECT_EQ(vxtest::asXML(VXPatchToComposition(vxtest::throughFile(copy).get())),
              vxtest::asXML(VXPatchToComposition(copy)));
}

}  // namespace
