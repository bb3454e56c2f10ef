// The text image patch in a 640-pixel context two units wide (320 pixels a unit): sizes in units
// and in pixels, fitting, clearing, fitted line and character counts, the state in files (with the
// older keys), the inspector's font choice, and the text drawn on screen through a sprite.
#include <gtest/gtest.h>

#include <cmath>

#include "VisualTestSupport.h"
#include "image/VXImage.h"
#include "image/VXProvider_Glyphery.h"
#include "image/VXTextRenderer.h"
#include "patches/values/strings/VXStringPatches.h"
#include "patches/visual/VXClear.h"
#include "patches/visual/VXSprite.h"
#include "patches/visual/VXTextImage.h"
#include "platform/Dy/DyColorSpace.h"
#include "platform/Dy/DyImageSource.h"
#include "tests/patches/PatchTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

namespace {

using vxtest::VisualScene;

// DejaVu Sans 2.37: "Hello" advances 5191 of 2048 units per em, a line is 2384 units high.
double units(double v, double size) { return v * size / 2048; }

struct Outputs {
    DyRect image;  // the image's bounds, or the zero rectangle for none
    double width, height;
    uint64_t lines, glyphs;
};

Outputs outputsOf(const VXTextImage* p) {
    auto* image = ksCast<VXImage>(p->outputImage->value().getIfObject());
    return {image ? image->bounds() : DyRect{}, p->outputWidth->doubleValue(), p->outputHeight->doubleValue(),
            p->outputLineCount->indexValue(), p->outputGlyphCount->indexValue()};
}

class VisualTextImage : public ::testing::Test {
protected:
    void SetUp() override {
        VX_ASSERT_GL_AVAILABLE();
        context = scene.context();
        ASSERT_TRUE(scene.render());  // the first frame sizes the context
        ASSERT_EQ(context->frame().size.width, 640);
        ASSERT_EQ(context->bounds().size.width, 2);
        patch = GFNode::make<VXTextImage>();
        ASSERT_TRUE(patch->setup(context));
    }
    bool run() { return patch->execute(context, 0, KsDictionary()); }

    VisualScene scene{640, 480};
    VXOpenGLContext* context = nullptr;
    Ref<VXTextImage> patch;
};

}  // namespace

TEST_F(VisualTextImage, DefaultsAndPorts) {
    EXPECT_EQ(patch->inputString->stringValue(), "Hello World!");
    EXPECT_EQ(patch->inputFontName->stringValue(), "DejaVuSans");
    EXPECT_DOUBLE_EQ(patch->inputGlyphSize->doubleValue(), 0.1);
    EXPECT_DOUBLE_EQ(patch->inputGlyphSize->minDoubleValue(), 0.01);
    EXPECT_EQ(patch->horizontalAlignment(), VXTextRenderer::kCentered);
    EXPECT_EQ(patch->verticalAlignment(), VXTextRenderer::kCentered);
    EXPECT_FALSE(patch->usePixels());
    EXPECT_FALSE(patch->setup(nullptr));
    patch->inputLeading->setDoubleValue(-1);
    EXPECT_EQ(patch->inputLeading->doubleValue(), 0);
}

// Sizes in units become pixels at 320 a unit: a glyph size of 0.1 is a 32-pixel font, a given
// side s is ⌈320 s + 2⌉ pixels, a side of 0 fits the text ("Hello" at 32: ⌈81.1 + 2⌉ by
// ⌈37.25 + 2⌉); the size outputs are the pixels back in units.
TEST_F(VisualTextImage, UnitSizesBecomePixels) {
    const double w = std::ceil(units(5191, 32) + 2), h = std::ceil(units(2384, 32) + 2);
    struct Case {
        const char* text;
        double width, height;
        Outputs want;
    } cases[] = {
        {"Hello", 1, 0.5, {DyRectMake(0, 0, 322, 162), 1.00625, 0.50625, 1, 5}},
        {"Hello", 0, 0, {DyRectMake(0, 0, w, h), w / 320, h / 320, 1, 5}},
        {"Hello", 0, 0.5, {DyRectMake(0, 0, w, 162), w / 320, 162 / 320.0, 1, 5}},
        {"Hello", 1, 0, {DyRectMake(0, 0, 322, h), 322 / 320.0, h / 320, 1, 5}},
        // Longer than the area: the lines that fit and their characters.
        {"Hello Hello Hello", 0.25, 0.125, {DyRectMake(0, 0, 82, 42), 82 / 320.0, 42 / 320.0, 1, 6}},
        // An empty string fills a given area with a blank image, and otherwise makes none.
        {"", 1, 0.5, {DyRectMake(0, 0, 322, 162), 1.00625, 0.50625, 0, 0}},
        {"", 0, 0.5, {DyRect{}, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
        patch->inputString->setStringValue(c.text);
        patch->inputWidth->setDoubleValue(c.width);
        patch->inputHeight->setDoubleValue(c.height);
        ASSERT_TRUE(run());
        EXPECT_EQ(patch->renderer()->fontSize(), 32);
        Outputs got = outputsOf(patch.get());
        EXPECT_EQ(got.image, c.want.image);
        EXPECT_NEAR(got.width, c.want.width, 1e-9);
        EXPECT_NEAR(got.height, c.want.height, 1e-9);
        EXPECT_EQ(got.lines, c.want.lines);
        EXPECT_EQ(got.glyphs, c.want.glyphs);
    }
    // An image's own text is laid out by its provider with the patch's settings.
    patch->inputString->setStringValue("Hello");
    patch->inputKerning->setDoubleValue(0.01);
    patch->inputLeading->setDoubleValue(0.02);
    ASSERT_TRUE(run());
    auto* image = ksCast<VXImage>(patch->outputImage->value().getIfObject());
    ASSERT_TRUE(image);
    auto* provider = ksCast<VXProvider_Glyphery>(image->provider());
    ASSERT_TRUE(provider);
    EXPECT_EQ(provider->renderer()->string(), "Hello");
    EXPECT_NEAR(provider->renderer()->kerningShift(), 3.2, 1e-5);
    EXPECT_NEAR(provider->renderer()->leadingOffset(), 6.4, 1e-5);
    EXPECT_EQ(provider->renderer()->horizontalAlignment(), VXTextRenderer::kCentered);
    EXPECT_EQ(image->metadataForKey("disableColorMatching"), std::optional<KsValue>(KsValue(true)));
}

// In pixels the sizes are taken as they are and the glyph size is at least 1; without a context
// units have no scale and clear the outputs.
TEST_F(VisualTextImage, PixelSizesAndContextsWithoutScale) {
    patch->inputString->setStringValue("Hello");
    patch->setUsePixels(true);
    EXPECT_DOUBLE_EQ(patch->inputGlyphSize->minDoubleValue(), 1);
    patch->inputGlyphSize->setDoubleValue(0.5);
    EXPECT_DOUBLE_EQ(patch->inputGlyphSize->doubleValue(), 1);
    patch->inputGlyphSize->setDoubleValue(24);
    ASSERT_TRUE(run());
    Outputs got = outputsOf(patch.get());
    EXPECT_EQ(got.image, DyRectMake(0, 0, 63, 30));
    EXPECT_NEAR(got.width, 63 / 320.0, 1e-12);
    patch->inputWidth->setDoubleValue(100.9);
    patch->inputHeight->setDoubleValue(40);
    ASSERT_TRUE(run());
    EXPECT_EQ(outputsOf(patch.get()).image, DyRectMake(0, 0, 100, 40));

    // No graphics context: in pixels the image is made and measures 0 units, in units nothing.
    ASSERT_TRUE(patch->execute(nullptr, 0, KsDictionary()));
    got = outputsOf(patch.get());
    EXPECT_EQ(got.image, DyRectMake(0, 0, 100, 40));
    EXPECT_EQ(got.width, 0);
    patch->setUsePixels(false);
    EXPECT_DOUBLE_EQ(patch->inputGlyphSize->minDoubleValue(), 0.01);
    ASSERT_TRUE(patch->execute(nullptr, 0, KsDictionary()));
    got = outputsOf(patch.get());
    EXPECT_EQ(got.image, DyRect{});
    EXPECT_EQ(got.lines, 0u);
    EXPECT_EQ(got.width, 0);
}

// Sizes beyond what a font or a texture takes make no image, answer false and keep the outputs.
TEST_F(VisualTextImage, OversizedTextIsRefused) {
    patch->inputString->setStringValue("Hello");
    ASSERT_TRUE(run());
    const Outputs before = outputsOf(patch.get());
    ASSERT_EQ(before.lines, 1u);
    struct Case {
        double glyphSize, width;
    } cases[] = {{60, 0}, {0.1, 60}};  // a 19200-pixel font; a 19202-pixel area
    for (const Case& c : cases) {
        patch->inputGlyphSize->setDoubleValue(c.glyphSize);
        patch->inputWidth->setDoubleValue(c.width);
        EXPECT_FALSE(run()) << c.glyphSize << " " << c.width;
        const Outputs now = outputsOf(patch.get());
        EXPECT_EQ(now.image, before.image);
        EXPECT_EQ(now.width, before.width);
        EXPECT_EQ(now.lines, before.lines);
    }
}

// Text past 64 KiB is cut at a character, with one log line while the text stays the same: a
// million line breaks would otherwise be laid out each frame.
TEST_F(VisualTextImage, LongTextIsCutWithALogLine) {
    LogCapture log;
    std::string text;
    while (text.size() < 200000) text += "\xC3\xA9\n";  // "é" and a line break; byte 65536 is inside one
    patch->inputString->setStringValue(text);
    patch->inputWidth->setDoubleValue(0.5);
    patch->inputHeight->setDoubleValue(0.5);
    ASSERT_TRUE(run());
    ASSERT_TRUE(run());
    EXPECT_EQ(log.countContaining("Text of 200001 bytes is cut to its first 65535 bytes"), 1u)
        << ::testing::PrintToString(log.lines());
    EXPECT_GT(patch->outputLineCount->indexValue(), 0u);
    // Text within the bound is taken whole, without a line.
    log.clear();
    patch->inputString->setStringValue(text.substr(0, 65535));
    ASSERT_TRUE(run());
    EXPECT_EQ(log.countContaining("is cut"), 0u);
}

// A line of very many tabs is refused before it is laid out (the layout places each tab after all
// the others), once while the text stays, keeping the outputs; many lines of fewer tabs are laid out.
TEST_F(VisualTextImage, TextWithALineOfTooManyTabsIsRefusedBeforeItIsLaidOut) {
    patch->inputString->setStringValue("Hello");
    ASSERT_TRUE(run());
    const Outputs before = outputsOf(patch.get());
    LogCapture log;
    patch->inputString->setStringValue(std::string(1000000, '\t'));
    EXPECT_FALSE(run());
    EXPECT_FALSE(run());
    EXPECT_EQ(log.countContaining("Text with a line of 65536 tabs is refused: a line may hold at most 2048"), 1u)
        << ::testing::PrintToString(log.lines());
    EXPECT_EQ(outputsOf(patch.get()).image, before.image);
    EXPECT_EQ(outputsOf(patch.get()).lines, before.lines);
    std::string lines;
    for (int i = 0; i < 8; ++i) lines += std::string(2048, '\t') + "x\n";
    log.clear();
    patch->inputString->setStringValue(lines);
    patch->inputWidth->setDoubleValue(0.5);
    patch->inputHeight->setDoubleValue(0.5);
    EXPECT_TRUE(run());
    EXPECT_EQ(log.countContaining("tabs is refused"), 0u);
    EXPECT_GT(patch->outputLineCount->indexValue(), 0u);
}

// Frames with unchanged inputs reuse the layout: nothing is laid out again, neither by the patch
// nor by the images it makes for the same area.
TEST_F(VisualTextImage, UnchangedInputsAreNotLaidOutAgain) {
    for (double width : {0.0, 1.0}) {
        SCOPED_TRACE(width);
        patch->inputString->setStringValue(width ? "Hello World, laid out once" : "Hello World, fitted once");
        patch->inputWidth->setDoubleValue(width);
        ASSERT_TRUE(run());
        const detail::VXTextRendererLayoutCounts made = detail::VXTextRendererLayoutCountsForTesting();
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(run());
        const detail::VXTextRendererLayoutCounts now = detail::VXTextRendererLayoutCountsForTesting();
        EXPECT_EQ(now.framesetters, made.framesetters);
        EXPECT_EQ(now.frames, made.frames);
        patch->inputString->setStringValue("Other text");
        ASSERT_TRUE(run());
        EXPECT_EQ(detail::VXTextRendererLayoutCountsForTesting().framesetters - now.framesetters, 1u);
    }
    // The image of unchanged settings stays the same object; a change of any setting makes another.
    const KsValue first = patch->outputImage->value();
    ASSERT_TRUE(run());
    EXPECT_EQ(patch->outputImage->value().getIfObject(), first.getIfObject());
    patch->inputLeading->setDoubleValue(0.01);
    ASSERT_TRUE(run());
    EXPECT_NE(patch->outputImage->value().getIfObject(), first.getIfObject());
}

// Units mode saves the size inputs as custom port states, pixel mode its rounded area; both, the
// alignments and the font come back from a file, and a second save is the same.
TEST_F(VisualTextImage, StateSurvivesAFile) {
    struct Case {
        bool pixels;
        double size, width, height;
        int32_t horizontal, vertical;
    } cases[] = {{false, 0.2, 1.5, 0.25, VXTextRenderer::kJustifiedCentered, VXTextRenderer::kOpposite},
                 {true, 18, 200.4, 60.6, VXTextRenderer::kJustified, VXTextRenderer::kNormal}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pixels);
        Ref<VXPatch> root = GFNode::make<VXPatch>();  // input values are saved by patches in a graph
        Ref<VXTextImage> p = GFNode::make<VXTextImage>();
        ASSERT_TRUE(root->addSubpatch(p.get()));
        p->setUsePixels(c.pixels);
        p->inputGlyphSize->setDoubleValue(c.size);
        p->inputWidth->setDoubleValue(c.width);
        p->inputHeight->setDoubleValue(c.height);
        p->inputKerning->setDoubleValue(0.5);
        p->inputFontName->setStringValue("DejaVuSerif");
        p->setHorizontalAlignment(c.horizontal);
        p->setVerticalAlignment(c.vertical);
        KsDictionary state = *p->state();
        EXPECT_EQ(state.findBool("manualLayout"), c.pixels);
        EXPECT_EQ(*state.findString("horizontalAlignment"), VXTextRenderer::stringFromAlignment(c.horizontal));
        EXPECT_EQ(state.contains("customInputPortStates"), !c.pixels);
        if (c.pixels) {
            EXPECT_EQ(state.findInt("width"), 200);
            EXPECT_EQ(state.findInt("height"), 61);
        }
        Ref<VXPatch> loaded = vxtest::throughFile(p.get());
        auto* copy = ksCast<VXTextImage>(loaded.get());
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->usePixels(), c.pixels);
        EXPECT_DOUBLE_EQ(copy->inputGlyphSize->doubleValue(), c.size);
        EXPECT_DOUBLE_EQ(copy->inputWidth->doubleValue(), c.width);
        EXPECT_DOUBLE_EQ(copy->inputHeight->doubleValue(), c.height);
        EXPECT_DOUBLE_EQ(copy->inputKerning->doubleValue(), 0.5);
        EXPECT_EQ(copy->inputFontName->stringValue(), "DejaVuSerif");
        EXPECT_EQ(copy->horizontalAlignment(), c.horizontal);
        EXPECT_EQ(copy->verticalAlignment(), c.vertical);
        EXPECT_EQ(vxtest::asXML(VXPatchToComposition(vxtest::throughFile(copy).get())),
                  vxtest::asXML(VXPatchToComposition(copy)));

        // The state given to a patch in the other mode sets the mode and every size as saved (a
        // glyph size under the pixel minimum included).
        Ref<VXPatch> otherRoot = GFNode::make<VXPatch>();
        Ref<VXTextImage> other = GFNode::make<VXTextImage>();
        ASSERT_TRUE(otherRoot->addSubpatch(other.get()));
        other->setUsePixels(!c.pixels);
        ASSERT_TRUE(other->setState(state));
        EXPECT_EQ(other->usePixels(), c.pixels);
        EXPECT_DOUBLE_EQ(other->inputGlyphSize->doubleValue(), c.size);
        EXPECT_DOUBLE_EQ(other->inputWidth->doubleValue(), c.pixels ? std::round(c.width) : c.width);
    }
}

// A state of the older form sets the inputs from its own keys; unknown alignment names are
// "Normal"; a 2-D texture target and mipmap levels reach the image and the next save.
TEST_F(VisualTextImage, OlderStatesAndTextureSettings) {
    KsDictionary state;
    state.set("glyphSize", KsValue(0.3));
    state.set("areaWidth", KsValue(1.25));
    state.set("areaHeight", KsValue(0.75));
    state.set("leadingOffset", KsValue(0.05));
    state.set("kerningShift", KsValue(0.02));
    state.set("horizontalAlignment", KsValue("Right"));
    state.set("target", KsValue("GL_TEXTURE_2D"));
    state.set("mipmapLevels", KsValue(3));
    ASSERT_TRUE(patch->setState(state));
    EXPECT_DOUBLE_EQ(patch->inputGlyphSize->doubleValue(), 0.3);
    EXPECT_DOUBLE_EQ(patch->inputWidth->doubleValue(), 1.25);
    EXPECT_DOUBLE_EQ(patch->inputHeight->doubleValue(), 0.75);
    EXPECT_DOUBLE_EQ(patch->inputLeading->doubleValue(), 0.05);
    EXPECT_DOUBLE_EQ(patch->inputKerning->doubleValue(), 0.02);
    EXPECT_EQ(patch->horizontalAlignment(), VXTextRenderer::kNormal);
    EXPECT_EQ(patch->verticalAlignment(), VXTextRenderer::kNormal);
    ASSERT_TRUE(run());
    auto* image = ksCast<VXImage>(patch->outputImage->value().getIfObject());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->metadataForKey("textureTarget")->integerValue(), 0x0DE1);
    EXPECT_EQ(image->metadataForKey("textureLevels")->integerValue(), 3);
    KsDictionary saved = *patch->state();
    EXPECT_EQ(*saved.findString("target"), "GL_TEXTURE_2D");
    EXPECT_EQ(saved.findInt("mipmapLevels"), 3);
}

// The inspector's font choice cuts the link that feeds the font input; an empty name is DejaVu
// Sans, and the name already there changes nothing.
TEST_F(VisualTextImage, ChoosingAFontCutsItsLink) {
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    Ref<VXStringCase> source = GFNode::make<VXStringCase>();
    ASSERT_TRUE(root->addSubpatch(source.get()));
    ASSERT_TRUE(root->addSubpatch(patch.get()));
    ASSERT_TRUE(root->createConnectionFromPort(source->outputString, patch->inputFontName));
    patch->setFontName("DejaVuSans");
    EXPECT_EQ(root->connections().size(), 1u) << "the same name";
    patch->setFontName("DejaVuSerif-Bold");
    EXPECT_EQ(root->connections().size(), 0u);
    EXPECT_EQ(patch->inputFontName->stringValue(), "DejaVuSerif-Bold");
    EXPECT_EQ(patch->renderer()->fontName(), "DejaVuSerif-Bold");
    patch->setFontName("");
    EXPECT_EQ(patch->inputFontName->stringValue(), "DejaVuSans");
}

// On screen: a sprite showing a "T" at the image's own size in units draws it upright, white on
// the black background, its bar at the top and its stem below.
TEST_F(VisualTextImage, DrawsThroughASprite) {
    auto* clear = scene.add<VXClear>();
    clear->inputColor->setRGBA(0, 0, 0, 1);
    auto* text = scene.add<VXTextImage>();
    auto* sprite = scene.add<VXSprite>();
    text->inputString->setStringValue("T");
    text->inputGlyphSize->setDoubleValue(0.75);  // 240 pixels
    ASSERT_TRUE(scene.root->createConnectionFromPort(text->outputImage, sprite->inputImage));
    ASSERT_TRUE(scene.root->createConnectionFromPort(text->outputWidth, sprite->inputWidth));
    ASSERT_TRUE(scene.root->createConnectionFromPort(text->outputHeight, sprite->inputHeight));
    ASSERT_TRUE(scene.render());
    ASSERT_TRUE(ksCast<VXImage>(sprite->inputImage->value().getIfObject())) << "the sprite has the image";
    // The ink's rows and the width of each.
    std::vector<int> widths(480, 0);
    int top = 480, bottom = -1, white = 0, other = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            vxtest::RGBA p = scene.pixel(x, y);
            if (p[0] > 200 && p[1] > 200 && p[2] > 200) {
                ++widths[y];
                ++white;
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            } else if (p[0] > 30) {
                ++other;
            }
        }
    ASSERT_GT(bottom, top);
    const int height = bottom - top + 1;
    // DejaVu Sans "T": 1493 units high, its bar 1251 units wide, its stem 202 (at 240 pixels a
    // line of 2048 units).
    EXPECT_NEAR(height, units(1493, 240), 3);
    EXPECT_NEAR(widths[top + 5], units(1251, 240), 4) << "the bar at the top";
    EXPECT_NEAR(widths[bottom - 5], units(202, 240), 4) << "the stem below";
    EXPECT_LT(other, white / 4) << "edges only";
    EXPECT_TRUE(vxtest::near(scene.pixel(5, 5), {0, 0, 0, 255}));
    // The glyph is centred on the screen, as the sprite is.
    EXPECT_NEAR((top + bottom) / 2.0, 240 + (units(1901 - 483, 240) / 2 - units(1493, 240) / 2), 6);
}

// The example composition (written by python's plistlib) renders through the command-line
// renderer to a PNG: yellow "Hello" 40 pixels high, centred on the dark background.
TEST(VisualTextImageFile, TheExampleRendersThroughTheCommandLine) {
    vxtest::TempDir dir;
    const std::string png = dir.str() + "/text.png";
    std::string out;
    ASSERT_EQ(vxtest::runCommand(std::string(VX_TEST_BINARY_DIR) + "/tools/vexilo-render --strict " +
                                     VX_TEST_SOURCE_DIR + "/examples/text-image.vxc --size 320x240 --output " + png,
                                 &out),
              0);
    const std::string bytes = vxtest::readFile(png);
    Ref<DyImageSource> source = DyImageSourceCreateWithData(KsBytes(bytes.begin(), bytes.end()));
    ASSERT_TRUE(source);
    Ref<DyImage> image = DyImageSourceCreateImageAtIndex(source.get(), 0);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width(), 320u);
    ASSERT_EQ(image->height(), 240u);
    Ref<DyContext> canvas =
        DyBitmapContextCreate(nullptr, 320, 240, 8, 320 * 4, DyColorSpaceCreateWithName(kDyColorSpaceGenericRGB).get(),
                              kDyImageAlphaPremultipliedLast | kDyBitmapByteOrder32Big);
    DyContextDrawImage(canvas.get(), DyRectMake(0, 0, 320, 240), image.get());
    auto* p = static_cast<const uint8_t*>(DyBitmapContextGetData(canvas.get()));
    auto at = [&](int x, int y) { return p + size_t(y) * 320 * 4 + size_t(x) * 4; };
    EXPECT_NEAR(at(2, 2)[0], 13, 2);
    EXPECT_NEAR(at(2, 2)[1], 26, 2);
    EXPECT_NEAR(at(2, 2)[2], 51, 2);
    int left = 320, right = -1, top = 240, bottom = -1;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            if (at(x, y)[0] > 200 && at(x, y)[1] > 180 && at(x, y)[2] < 150) {
                left = std::min(left, x), right = std::max(right, x + 1);
                top = std::min(top, y), bottom = std::max(bottom, y + 1);
            }
    // 0.25 units at 160 pixels a unit: a 40-pixel font; "Hello" advances 5191 units, less the
    // bearings of "H" and "o" (201 and 106), and stands 1556 units high ("l" 1556 above the baseline).
    EXPECT_NEAR(right - left, units(5191 - 201 - 106, 40), 2.5);
    EXPECT_NEAR(bottom - top, units(1556, 40), 2.5);
    EXPECT_NEAR((left + right) / 2.0, 160 + units(201 - 106, 40) / 2, 2);
}
