/*
 * Checks the frame rate display and the OpenGL information patch. Frame rates are driven by a
 * KsTestClock advanced by hand between renders, so the expected values are exact arithmetic; the
 * drawn digits are then checked pixel by pixel. The information patch is compared with what the
 * scene's context itself reports, and its list of watched extensions is checked to stay in step
 * with its output ports through adding, removing, saving and loading.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "VisualTestSupport.h"
#include "image/VXPixelFormat.h"
#include "patches/visual/VXClear.h"
#include "patches/visual/VXFPSDisplay.h"
#include "patches/visual/VXOpenGLInfo.h"
#include "platform/Ks/core/KsClock.h"
#include "render/VXZGLContext.h"
#include "tests/patches/PatchTestSupport.h"

namespace {

using vxtest::near;
using vxtest::VisualScene;

class VisualEnvDiagnostics : public ::testing::Test {
protected:
    // Applies to every test of the fixture, including those that only format text or edit the list
    // of names.
    void SetUp() override { VX_ASSERT_GL_AVAILABLE(); }
};

TEST_F(VisualEnvDiagnostics, FrameRateModesMeasureOnTheHostClock) {
    struct Case {
        uint64_t mode;
        double interval;
        int frames;
        float shown;
    };
    // Worked through: 40 smoothed frames have 39 intervals of 0.1 s, so 10 * (1 - 0.135) = 8.65.
    // Five counted frames at 0.25 s reach 1001, closing a second that held four. Five frames at
    // 0.5 s close a second whose slowest interval is 0.5 s, hence a rate of 2.
    const Case cases[] = {
        // Smoothed: the first interval runs from time 0, then weight 0.05 per frame towards 10.
        {0, 0.1, 1, 0.05f / 1000.0f},
        {0, 0.1, 40, float(10 * (1 - std::pow(0.95, 39)))},
        // Counted: 0 during the first second, then the frames of that second over its length.
        {1, 0.25, 4, 0},
        {1, 0.25, 5, 4},
        // Slowest frame: the first second (from 1000) holds the interval from time 0, 1 / 1000;
        // the frame at 1001 closes it, its own interval (0.5 s) counting in the next second.
        {2, 0.5, 3, 0.001f},
        {2, 0.5, 5, 2},
    };
    for (const Case& c : cases) {
        // Each case gets a new clock and a new scene, so no smoothing or counting carries over.
        // Starting at 1000 while the scene time starts at 0 tells the two apart: the first
        // interval is 1000 s long on the clock.
        KsTestClock clock(1000);
        VisualScene scene(64, 32);
        auto* fps = scene.add<VXFPSDisplay>();
        fps->inputMode->setIndexValue(c.mode);
        ASSERT_TRUE(scene.renderer());
        for (int f = 0; f < c.frames; ++f) {
            ASSERT_TRUE(scene.render(f * c.interval));
            // Advances between frames only, so the clock still stands at the last frame's time
            // when the rate is read.
            if (f + 1 < c.frames) clock.advance(c.interval);
        }
        // The tolerance is 1e-4 for rates up to 1 and grows in proportion above that.
        EXPECT_NEAR(fps->fps(), c.shown, 1e-4 * std::max(1.0f, c.shown)) << c.mode << " " << c.frames;
    }
}

TEST_F(VisualEnvDiagnostics, FrameRateDigitsAreDrawnInTheirBlackBox) {
    for (bool flipped : {false, true}) {
        KsTestClock clock(1000);
        VisualScene scene(64, 32);
        // A red ground lets the samples tell the black box from its surroundings.
        scene.add<VXClear>()->inputColor->setRGBA(1, 0, 0, 1);
        auto* fps = scene.add<VXFPSDisplay>();
        // Counting gives a round figure: the fifth frame, at 1001, closes a second with four
        // frames, so the text and its glyphs are known in advance.
        fps->inputMode->setIndexValue(1);
        ASSERT_TRUE(scene.renderer());
        // Set before the snapshot and the first frame, so that it doesn't count as a change made
        // by drawing.
        scene.context()->setFlipped(flipped);
        vxtest::GLStateSnapshot before(scene.platform());
        for (int f = 0; f < 5; ++f) {
            ASSERT_TRUE(scene.render(f * 0.25));
            clock.advance(0.25);
        }
        EXPECT_EQ(before.differencesFrom(vxtest::GLStateSnapshot(scene.platform())), "");
        // Stops the test on another text, as the samples below are positions within the glyphs of
        // exactly these three characters.
        ASSERT_EQ(fps->text(), "4.0");
        // Pixels counted from the bottom row of the surface (from its top row when the context is
        // flipped, where the glyphs are drawn upside down): the box covers x 7 to 41 and y 8 to
        // 20; the last character's glyph starts at x 34, its empty bottom row at y 10.
        auto at = [&scene, flipped](int x, int y) { return scene.pixel(x, flipped ? y : 31 - y); };
        const vxtest::RGBA black{0, 0, 0, 255}, white{255, 255, 255, 255}, red{255, 0, 0, 255};
        struct Sample {
            int x, y;
            vxtest::RGBA want;
            const char* what;
        };
        // Characters are 6 pixels apart and 5 wide: '4' starts at x 22, '.' at 28 and '0' at 34.
        // Rows count upwards from y 10, so the second row is y 11, and patterns read from the
        // left: in 00110 the third column is set, which for '.' is x 28 + 2 = 30.
        const Sample samples[] = {
            {8, 9, black, "inside the box"},
            {50, 15, red, "right of the box"},
            {20, 25, red, "beyond the box"},
            {35, 11, white, "'0', second row: 01110"},
            {34, 11, black, "'0', second row, first column"},
            {34, 14, white, "'0', fifth row: 10101"},
            {35, 14, black, "'0', fifth row, second column"},
            {36, 14, white, "'0', fifth row, middle"},
            {30, 11, white, "'.', second row: 00110"},
            {29, 11, black, "'.', second row, second column"},
            {25, 12, white, "'4', third row: 00010"},
            {22, 13, white, "'4', fourth row: 11111"},
            {26, 13, white, "'4', fourth row, last column"},
            {34, 10, black, "the glyphs' empty bottom row"},
        };
        for (const Sample& s : samples)
            EXPECT_TRUE(near(at(s.x, s.y), s.want)) << s.what << (flipped ? " flipped" : "");
    }
}

TEST_F(VisualEnvDiagnostics, AFrameRateTooLongForTheTextBufferIsCutNotOverrun) {
    struct Case {
        float fps;
        std::string text;
    };
    // One decimal is kept, and the text ends after 15 characters. 1e14f is exactly 100000000376832
    // as a float, so its 15 digits just fit and the ".0" is dropped. 3e38f has 39 digits and loses
    // most of them, so a cut text no longer shows the size of the number.
    const Case cases[] = {{0, "0.0"},
                          {59.94f, "59.9"},
                          {123456.7f, "123456.7"},
                          {std::numeric_limits<float>::infinity(), "inf"},
                          {1e14f, "100000000376832"},
                          {3e38f, "300000000549775"}};
    for (const Case& c : cases) EXPECT_EQ(VXFPSDisplay::textForRate(c.fps), c.text) << c.fps;
}

TEST_F(VisualEnvDiagnostics, OpenGLInformationReportsTheSoftwareRendererAndWatchedExtensions) {
    VisualScene scene(16, 16);
    auto* info = scene.add<VXOpenGLInfo>();
    // These two are watched from the start, before anything has been rendered.
    EXPECT_EQ(info->extensions(), (std::vector<std::string>{"GL_ARB_fragment_program", "GL_ARB_vertex_program"}));
    EXPECT_TRUE(info->_addExtension("GL_ARB_texture_rectangle"));
    // A well-formed name is accepted even if no driver knows it; support is decided later and
    // shows in the port's value.
    EXPECT_TRUE(info->_addExtension("GL_NOT_AN_EXTENSION"));
    ASSERT_TRUE(scene.render());
    // Ties the test to Mesa's llvmpipe software renderer: on another driver this check fails.
    EXPECT_NE(info->outputRenderer->stringValue().find("llvmpipe"), std::string::npos)
        << info->outputRenderer->stringValue();
    EXPECT_FALSE(info->outputVendor->stringValue().empty());
    EXPECT_GE(info->outputVersion->doubleValue(), 3.0);
    EXPECT_GE(info->outputMaxTextureSize->indexValue(), 2048u);
    EXPECT_GE(info->outputMaxRenderSize->indexValue(), 2048u);
    EXPECT_GE(info->outputTextureUnits->indexValue(), 2u);
    VXZGLContext* z = scene.context()->openGLContext();
    EXPECT_EQ(info->outputTextureUnits->indexValue(), uint64_t(z->textureUnits()));
    // Without a rendering pixel format the patch has to report 0 bits.
    EXPECT_EQ(info->outputBitsPerPixel->indexValue(),
              z->renderingPixelFormat() ? z->renderingPixelFormat()->bitsPerBlock() : 0u);
    EXPECT_TRUE(info->extensionPort("GL_ARB_texture_rectangle")->booleanValue());
    EXPECT_FALSE(info->extensionPort("GL_NOT_AN_EXTENSION")->booleanValue());
    // Compared with the context's own answer instead of a fixed value, as support for this
    // extension depends on the driver.
    EXPECT_EQ(info->extensionPort("GL_ARB_vertex_program")->booleanValue(),
              z->isExtensionSupported("GL_ARB_vertex_program"));

    // Another renderer of the context refreshes the outputs without a new set-up.
    info->outputRenderer->setStringValue("stale");
    // Both outputs are given wrong values first, so finding the right ones afterwards proves that
    // the message rewrote them. No frame is rendered in between.
    info->extensionPort("GL_ARB_texture_rectangle")->setBooleanValue(false);
    info->receiveMessage(KsValue(Ref<KsObject>(scene.context())), "openGLContext.virtualScreenDidChange", nullptr);
    EXPECT_NE(info->outputRenderer->stringValue().find("llvmpipe"), std::string::npos);
    EXPECT_TRUE(info->extensionPort("GL_ARB_texture_rectangle")->booleanValue());
}

TEST_F(VisualEnvDiagnostics, ExtensionNamesAreCheckedKeptSortedAndSaved) {
    Ref<VXOpenGLInfo> info = GFNode::make<VXOpenGLInfo>();
    struct Case {
        const char* name;
        bool added;
    };
    // Accepted names consist of ASCII letters, digits and underscores. Refused are a name already
    // in the list, the empty name, and names with a hyphen, a space or a non-ASCII letter. No
    // upper-case "GL_" prefix is required.
    const Case cases[] = {
        {"GL_EXT_zzz", true},   {"GL_EXT_aaa", true},     {"GL_EXT_aaa", false},    {"", false},
        {"GL-EXT-dash", false}, {"GL_EXT_spa ce", false}, {"GL_EXT_ümlaut", false}, {"gl_9_lower", true}};
    for (const Case& c : cases) EXPECT_EQ(info->_addExtension(c.name), c.added) << c.name;
    // The order is by character code, where capitals come before small letters, so "gl_9_lower" is
    // last.
    const std::vector<std::string> sorted = {"GL_ARB_fragment_program", "GL_ARB_vertex_program", "GL_EXT_aaa",
                                             "GL_EXT_zzz", "gl_9_lower"};
    EXPECT_EQ(info->extensions(), sorted);
    std::vector<std::string> outputs;
    for (GFPort* p : info->customOutputPorts()) outputs.push_back(*p->key());
    // Sorted before comparing because only the set of ports matters here, not the order in which
    // they were added.
    std::sort(outputs.begin(), outputs.end());
    EXPECT_EQ(outputs, sorted);
    std::optional<KsDictionary> attributes = info->extensionPort("GL_EXT_aaa")->attributes();
    ASSERT_TRUE(attributes && attributes->findString("name"));
    EXPECT_NE(attributes->findString("name")->find("GL_EXT_aaa"), std::string::npos);

    info->_removeExtension("GL_EXT_zzz");
    // Removing a name that isn't in the list, or an empty one, changes nothing: of five names only
    // "GL_EXT_zzz" goes, leaving four names and four ports.
    info->_removeExtension("not watched");
    info->_removeExtension("");
    EXPECT_EQ(info->extensions().size(), 4u);
    EXPECT_EQ(info->customOutputPorts().size(), 4u);

    // Holds the loaded patch for the rest of the test, since copy doesn't own it.
    Ref<VXPatch> loaded = vxtest::throughFile(info.get());
    auto* copy = ksCast<VXOpenGLInfo>(loaded.get());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->extensions(), info->extensions());
    EXPECT_EQ(vxtest::asXML(VXPatchToComposition(vxtest::throughFile(copy).get())),
              vxtest::asXML(VXPatchToComposition(copy)));
    // Setting the list adds the new names and removes the others.
    copy->setExtensions({"GL_EXT_aaa", "GL_EXT_new"});
    EXPECT_EQ(copy->extensions(), (std::vector<std::string>{"GL_EXT_aaa", "GL_EXT_new"}));
    EXPECT_EQ(copy->customOutputPorts().size(), 2u);
}

}  // namespace
