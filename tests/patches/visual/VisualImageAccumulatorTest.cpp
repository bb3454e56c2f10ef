// The image accumulator patch: a buffer that follows the context's frame or its size inputs, is
// painted whole or inside dirty rectangles, keeps its contents when remade, executes every frame
// when continuous, and saves its settings. Pixels are read back through the image manager of a
// software OpenGL scene.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "VisualTestSupport.h"
#include "image/VXProvider_Filtrum.h"
#include "patches/values/gl/VXValueImageSupport.h"
#include "patches/visual/VXImageAccumulator.h"
#include "patches/visual/VXSprite.h"
#include "platform/Fm/FmFilter.h"
#include "tests/patches/PatchTestSupport.h"
#include "tests/patches/values/gl/ValueGLTestSupport.h"
#include "tests/patches/visual/PatchViewFixture.h"
#include "tests/support/LogCapture.h"

namespace {

using vxtest::patternImage;
using Colour = std::array<float, 4>;

// The colour encodes the position, so a shifted, flipped or scaled buffer fails the comparison.
// Adding 256 before the second remainder keeps negative coordinates in 0 to 255: x = -1 gives 255.
// The pixel (17, 8) has red 17/255 and green 24/255.
Colour places(int64_t x, int64_t y) {
    return {float((x % 256 + 256) % 256) / 255, float((y * 3 % 256 + 256) % 256) / 255, 0.5f, 1};
}

// A null image becomes an empty value, not a value that holds a null object.
KsValue valueOf(const Ref<VXImage>& image) { return image ? KsValue(Ref<KsObject>(image)) : KsValue(); }

// A filter image of one colour over a rectangle.
Ref<VXImage> solid(double r, double g, double b, const DyRect& rect) {
    // The crop gives the plain colour its edges, which the test of an image narrower than the
    // buffer needs.
    Ref<FmColor> c = FmColor::make(r, g, b, 1);
    return VXImageCreateWithFmImage(FmImage::makeWithColor(c.get())->imageByCroppingToRect(rect).get(), nullptr);
}

// Ties the fixture's generic start and pixel comparison to the accumulator patch. The tests also
// use the fixture's scene and its run().
class VisualImageAccumulator : public vxtest::PatchView {
protected:
    Ref<VXImageAccumulator> start() { return PatchView::start<VXImageAccumulator>(); }
    // Whether the output's pixels at the points match `want`.
    template <class F>
    ::testing::AssertionResult pixelsMatch(VXImageAccumulator* p, std::vector<std::pair<int, int>> points, F want) {
        // Reads whatever image the output port holds now, so a test has to run the patch before it
        // compares.
        return PatchView::pixelsMatch(p->outputImage->imageValue(), std::move(points), want);
    }
};

// The points sit on the edges that matter: (10, 5) and (18, 8) are the first and last pixels
// inside the dirty rectangle, (9, 4) lies just outside it, and (0, 0) and (63, 47) are the corners
// of the 64 x 48 frame.
const std::vector<std::pair<int, int>> kProbes{{0, 0}, {10, 5}, {17, 8}, {18, 8}, {9, 4}, {40, 30}, {63, 47}};
// In x the rectangle runs from 10.5 to 18.5, which touches the pixels 10 to 18: nine columns for a
// width of 8. In y it is whole already, rows 5 to 8.
bool inDirty(int x, int y) { return x >= 10 && x < 19 && y >= 5 && y < 9; }  // (10.5, 5, 8, 4) made whole
Colour blue(int, int) { return {0, 0, 1, 1}; }
Colour clear(int, int) { return {0, 0, 0, 0}; }

// The steps build on each other: each run starts from the buffer the run before it left, so their
// order can't be changed without new expected pixels.
TEST_F(VisualImageAccumulator, PaintsWholeOrInsideTheDirtyRectangleAndShowsTheBufferWithoutAccumulating) {
    Ref<VXImageAccumulator> acc = start();
    ASSERT_TRUE(acc->accumulator()) << "setup makes the buffer";
    // This is the format used while none is set, when accumulatorFormat() answers 0.
    EXPECT_EQ(acc->accumulator()->format(), kFmFormatRGBA14);
    ASSERT_TRUE(run(acc.get()));
    ASSERT_TRUE(acc->outputImage->imageValue());
    EXPECT_EQ(acc->outputImage->imageValue()->bounds(), DyRectMake(0, 0, 64, 48)) << "the frame's size";
    // Without an input image the run succeeds and shows the new buffer, which starts transparent.
    EXPECT_TRUE(pixelsMatch(acc.get(), kProbes, clear));

    Ref<VXImage> pattern = patternImage(places, DyRectMake(0, 0, 64, 48));
    // A marker on the input, to see in which runs the output takes over the input's metadata.
    pattern->setMetadata(KsValue("forwarded"), "note", true);
    acc->inputImage->setImageValue(valueOf(pattern));
    ASSERT_TRUE(run(acc.get()));
    EXPECT_TRUE(pixelsMatch(acc.get(), kProbes, places));
    EXPECT_EQ(acc->outputImage->imageValue()->metadataForKey("note"), KsValue("forwarded"));

    // The new image covers the whole frame, so only the dirty rectangle can keep it away from the
    // other probes. Those must still show the pattern of the previous run.
    acc->inputImage->setImageValue(valueOf(solid(0, 0, 1, DyRectMake(0, 0, 64, 48))));
    acc->inputDirtyOriginX->setDoubleValue(10.5);
    acc->inputDirtyOriginY->setDoubleValue(5);
    acc->inputDirtyWidth->setDoubleValue(8);
    acc->inputDirtyHeight->setDoubleValue(4);
    ASSERT_TRUE(run(acc.get()));
    EXPECT_TRUE(
        pixelsMatch(acc.get(), kProbes, [](int x, int y) { return inDirty(x, y) ? blue(x, y) : places(x, y); }));
    // The blue image carries no note, so the one forwarded in the previous run must not linger on
    // the output.
    EXPECT_FALSE(acc->outputImage->imageValue()->metadataForKey("note"));

    // Not accumulating: the buffer still shows, unchanged, without the input's metadata.
    acc->inputAccumulate->setBooleanValue(false);
    // With the dirty width back at 0, painting this pattern would cover the whole buffer. The blue
    // rectangle can only survive if the accumulate input alone stops the painting.
    acc->inputImage->setImageValue(valueOf(pattern));
    acc->inputDirtyWidth->setDoubleValue(0);
    ASSERT_TRUE(run(acc.get()));
    EXPECT_TRUE(
        pixelsMatch(acc.get(), kProbes, [](int x, int y) { return inDirty(x, y) ? blue(x, y) : places(x, y); }));
    // This time the input does carry the note, so its absence shows that forwarding depends on
    // accumulating.
    EXPECT_FALSE(acc->outputImage->imageValue()->metadataForKey("note"));

    // A dirty rectangle of width 0 paints the whole buffer; an image smaller than the buffer
    // leaves the rest transparent.
    acc->inputAccumulate->setBooleanValue(true);
    // The dirty width is still 0 from the step before. Probes such as (40, 30) showed the pattern
    // until now and must turn clear: painting the whole buffer replaces what the image doesn't
    // cover.
    acc->inputImage->setImageValue(valueOf(solid(0, 0, 1, DyRectMake(0, 0, 20, 48))));
    ASSERT_TRUE(run(acc.get()));
    EXPECT_TRUE(pixelsMatch(acc.get(), kProbes, [](int x, int y) { return x < 20 ? blue(x, y) : clear(x, y); }));
}

TEST_F(VisualImageAccumulator, ANewSizeOrFormatKeepsTheContents) {
    Ref<VXImageAccumulator> acc = start();
    acc->inputImage->setImageValue(valueOf(patternImage(places, DyRectMake(0, 0, 64, 48))));
    ASSERT_TRUE(run(acc.get()));
    // From here on nothing is painted, though the input image stays set. Correct pixels after a
    // new size or format can therefore come only from the previous buffer.
    acc->inputAccumulate->setBooleanValue(false);

    acc->inputWidth->setIndexValue(32);
    acc->inputHeight->setIndexValue(16);
    ASSERT_TRUE(run(acc.get()));
    EXPECT_EQ(acc->outputImage->imageValue()->bounds(), DyRectMake(0, 0, 32, 16));
    EXPECT_TRUE(pixelsMatch(acc.get(), {{0, 0}, {31, 15}, {17, 8}}, places));

    // Holding a reference keeps this buffer alive during the next run, so a new buffer could not
    // reuse its address and pass the comparison of pointers below.
    Ref<FmImageAccumulator> resized(const_cast<FmImageAccumulator*>(acc->accumulator()));
    ASSERT_TRUE(run(acc.get()));
    EXPECT_EQ(acc->accumulator(), resized.get()) << "the same size and format keep the buffer";

    // These are the three formats the patch accepts. Each remake starts from the buffer of the
    // previous one, so a loss in one format would show in the next as well. Red and green are
    // whole multiples of 1/255, which 8 bits can hold.
    for (uint32_t format : {uint32_t(kFmFormatRGBAf), uint32_t(kFmFormatARGB8), uint32_t(kFmFormatRGBA16)}) {
        acc->setAccumulatorFormat(format);
        EXPECT_EQ(acc->accumulator()->format(), int32_t(format)) << "remade at once while rendering";
        ASSERT_TRUE(run(acc.get()));
        EXPECT_TRUE(pixelsMatch(acc.get(), {{0, 0}, {31, 15}, {17, 8}}, places)) << format;
    }

    // Following the frame: a new frame size remakes the buffer, keeping what overlaps.
    acc->inputWidth->setIndexValue(0);
    // With both sizes at 0 the buffer grows from 32 x 16 to 40 x 20. (31, 15) is the last pixel
    // that is kept, and (32, 0) and (39, 19) lie in the new, clear part.
    acc->inputHeight->setIndexValue(0);
    scene.context()->setFrame(DyRectMake(0, 0, 40, 20));
    ASSERT_TRUE(run(acc.get()));
    EXPECT_EQ(acc->outputImage->imageValue()->bounds(), DyRectMake(0, 0, 40, 20));
    EXPECT_TRUE(pixelsMatch(acc.get(), {{0, 0}, {31, 15}, {32, 0}, {39, 19}},
                            [](int x, int y) { return x < 32 && y < 16 ? places(x, y) : clear(x, y); }));
    // Only the width follows the frame when the height is given.
    acc->inputHeight->setIndexValue(7);
    ASSERT_TRUE(run(acc.get()));
    EXPECT_EQ(acc->outputImage->imageValue()->bounds(), DyRectMake(0, 0, 40, 7));
    // An empty frame leaves no buffer and no image, and succeeds.
    acc->inputHeight->setIndexValue(0);
    scene.context()->setFrame(DyRectMake(0, 0, 0, 0));
    ASSERT_TRUE(run(acc.get()));
    // The buffer of the previous size is dropped, not kept for later.
    EXPECT_FALSE(acc->accumulator());
    EXPECT_FALSE(acc->outputImage->imageValue());
}

TEST_F(VisualImageAccumulator, BuffersThatCannotBeMadeFailTheExecutionWithALogLine) {
    Ref<VXImageAccumulator> acc = start();
    {
        vxtest::LogCapture log;
        // 20000 x 10 is only 200000 pixels, so this case tries a long side and not a large area.
        acc->inputWidth->setIndexValue(20000);
        acc->inputHeight->setIndexValue(10);
        EXPECT_FALSE(run(acc.get()));
        EXPECT_TRUE(log.containsText("Cannot make an image accumulator of 20000 x 10 pixels"))
            << testing::PrintToString(log.lines());
        // Setup has already made a buffer of the frame's size. A failed run must not show that one
        // instead.
        EXPECT_FALSE(acc->outputImage->imageValue());
    }
    {
        // A new buffer without a predecessor starts from the shared transparent image.
        Ref<VXImageAccumulator> fresh = GFNode::make<VXImageAccumulator>();
        // The switch is static and so acts on every accumulator in the process. It is turned off
        // right after the call, and the check between is an EXPECT, which goes on after a failure,
        // so the reset is reached.
        VXImageAccumulator::setFailInitialImageForTesting(true);
        vxtest::LogCapture log;
        EXPECT_FALSE(fresh->startRendering(scene.context(), nullptr));
        VXImageAccumulator::setFailInitialImageForTesting(false);
        EXPECT_TRUE(log.containsText("Cannot make the initial image of the accumulator"))
            << testing::PrintToString(log.lines());
    }
    EXPECT_FALSE(GFNode::make<VXImageAccumulator>()->setup(nullptr)) << "only graphics contexts";
}

TEST_F(VisualImageAccumulator, AContinuousAccumulatorRunsEveryFrame) {
    vxtest::VisualScene view(32, 32);
    VXImageAccumulator* acc = view.add<VXImageAccumulator>();
    VXSprite* sprite = view.add<VXSprite>();
    // The sprite takes the accumulator's image, so rendering the view has a reason to ask for it.
    ASSERT_TRUE(view.root->createConnectionFromPort(acc->outputImage, sprite->inputImage));
    for (bool continuous : {false, true}) {
        acc->setIsContinuous(continuous);
        // The setting takes effect on the timebase at once, without a render.
        EXPECT_EQ(acc->timebase(), continuous ? kVXTimebaseIdle : kVXTimebaseNone);
        std::vector<VXImage*> outputs;
        for (int frame = 0; frame < 3; ++frame) {
            ASSERT_TRUE(view.render(frame));
            outputs.push_back(acc->outputImage->imageValue());
        }
        // Each execution answers a new image; without changes only a continuous patch executes.
        EXPECT_EQ(outputs[1] != outputs[0] && outputs[2] != outputs[1], continuous) << continuous;
    }
}

TEST_F(VisualImageAccumulator, SettingsSurviveACompositionFileAndOlderStatesAreRead) {
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    Ref<VXImageAccumulator> acc = GFNode::make<VXImageAccumulator>();
    ASSERT_TRUE(root->addSubpatch(acc.get()));
    // kFmFormatRGBA8 and kFmFormatRGBA14 are real formats but not among the three that can be set,
    // so they end as 0 just like an arbitrary number.
    for (uint32_t wrong : {12345u, uint32_t(kFmFormatRGBA8), uint32_t(kFmFormatRGBA14)}) {
        acc->setAccumulatorFormat(wrong);
        EXPECT_EQ(acc->accumulatorFormat(), 0u) << wrong;
    }
    // Settings at their defaults are left out of the state.
    EXPECT_FALSE(acc->state()->contains("accumulatorFormat"));
    EXPECT_FALSE(acc->state()->contains("width"));
    acc->setAccumulatorFormat(kFmFormatRGBAf);
    acc->setIsContinuous(true);
    acc->inputWidth->setIndexValue(320);
    acc->inputHeight->setIndexValue(200);
    // A copy, so the edits for the older state below don't reach the patch.
    const KsDictionary state = *acc->state();
    EXPECT_EQ(state.findString("accumulatorFormat") ? *state.findString("accumulatorFormat") : "", "RGBAf");
    EXPECT_EQ(state.findBool("accumulatorContinuous"), true);
    EXPECT_EQ(state.find("width") ? state.find("width")->doubleValue() : 0, 320);

    Ref<VXPatch> loaded = vxtest::throughFile(root.get());
    ASSERT_TRUE(loaded && loaded->subpatches().size() == 1);
    auto* back = ksCast<VXImageAccumulator>(loaded->subpatches()[0]);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->accumulatorFormat(), uint32_t(kFmFormatRGBAf));
    EXPECT_TRUE(back->isContinuous());
    EXPECT_EQ(back->timebase(), kVXTimebaseIdle);
    EXPECT_EQ(back->inputHeight->indexValue(), 200u);
    EXPECT_EQ(back->state(), acc->state());
    // Writing the loaded patch a second time must give the same file, so a round trip neither
    // loses nor adds anything.
    EXPECT_EQ(vxtest::asXML(VXPatchToComposition(vxtest::throughFile(loaded.get()).get())),
              vxtest::asXML(VXPatchToComposition(loaded.get())));

    // An older state: the size only as "width" and "height", the texture settings, a format name
    // that is not one of the three.
    KsDictionary older = state;
    // With the port states gone, "width" and "height" are the only source of the size. Their
    // values 77 and 33 differ from the 320 and 200 saved above, so a leftover would be noticed.
    KsDictionary inputs = *older.findDict("ivarInputPortStates");
    inputs.remove("inputWidth");
    inputs.remove("inputHeight");
    older.set("ivarInputPortStates", KsValue(inputs));
    older.set("width", KsValue(int64_t(77)));
    older.set("height", KsValue(int64_t(33)));
    older.set("accumulatorFormat", KsValue("RGBA8"));
    older.set("accumulatorContinuous", KsValue(false));
    older.set("target", KsValue("GL_TEXTURE_2D"));
    older.set("mipmapLevels", KsValue(int64_t(4)));
    Ref<VXImageAccumulator> old = GFNode::make<VXImageAccumulator>();
    // The unusable format name doesn't make the load fail; the format just falls back to 0.
    EXPECT_TRUE(old->setState(older));
    EXPECT_EQ(old->inputWidth->indexValue(), 77u);
    EXPECT_EQ(old->inputHeight->indexValue(), 33u);
    EXPECT_EQ(old->accumulatorFormat(), 0u);
    EXPECT_FALSE(old->isContinuous());
    EXPECT_EQ(old->timebase(), kVXTimebaseNone);
    // Sizes that are not numbers, negative or beyond any buffer.
    for (const KsValue& bad : {KsValue("wide"), KsValue(-4.0), KsValue(1e300), KsValue(std::nan(""))}) {
        Ref<VXImageAccumulator> other = GFNode::make<VXImageAccumulator>();
        KsDictionary odd = older;
        odd.set("width", bad);
        EXPECT_TRUE(other->setState(odd));
        // The bound is loose on purpose of the check: it catches a bad conversion, such as -4
        // wrapping to about 1.8e19 in 64 unsigned bits, and not one exact replacement value.
        EXPECT_LE(other->inputWidth->indexValue(), uint64_t(1e15)) << bad.description();
    }
    // This patch wasn't started by the fixture, so the test starts it before the run and stops it
    // at the end.
    ASSERT_TRUE(old->startRendering(scene.context(), nullptr));
    ASSERT_TRUE(run(old.get()));
    VXImage* out = old->outputImage->imageValue();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->bounds(), DyRectMake(0, 0, 77, 33));
    // 0x0DE1 is OpenGL's number for GL_TEXTURE_2D, the name given in the state.
    EXPECT_EQ(out->metadataForKey("textureTarget"), KsValue(int64_t(0x0DE1)));
    EXPECT_EQ(out->metadataForKey("textureLevels") ? out->metadataForKey("textureLevels")->integerValue() : 0, 4);
    EXPECT_FALSE(old->state()->contains("target")) << "read, never written";
    old->stopRendering();
}

}  // namespace
