// The image geometry patches: crop, dimensions, resize, transform and texturing properties. Output
// images are checked by their bounds, their metadata and their pixels (read through the image
// manager of a software OpenGL scene); a textured sprite checks the texture matrix on screen.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "VisualTestSupport.h"
#include "graph/GFNodeClassDescription.h"
#include "graph/VXMath.h"
#include "image/VXImageBuffer.h"
#include "patches/values/gl/VXValueImageSupport.h"
#include "patches/visual/VXClear.h"
#include "patches/visual/VXImageAccumulator.h"
#include "patches/visual/VXImageGeometry.h"
#include "patches/visual/VXImageHistogram.h"
#include "patches/visual/VXSprite.h"
#include "runtime/VXPatchRegistry.h"
#include "runtime/VXPatchRenderingInfo.h"
#include "tests/patches/PatchTestSupport.h"
#include "tests/patches/values/gl/ValueGLTestSupport.h"
#include "tests/patches/visual/PatchViewFixture.h"
#include "tests/support/LogCapture.h"

namespace {

using vxtest::imageValue;
using vxtest::patternImage;
using vxtest::places;

// Used both as inputs and as expected results. NaN compares unequal even to itself, so a test that
// expects it must ask std::isnan instead of comparing.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Patches run by hand in a 64 × 48 view whose bounds are (-1, -0.75, 2, 1.5).
class VisualImageGeometry : public vxtest::PatchView {};

// The patch cuts a 40 × 20 image whose pixels encode their own coordinates, so a cut that has the
// right size but comes from the wrong place still shows up in the pixel check.
TEST_F(VisualImageGeometry, CropCutsToWholePixelsAndRefusesRectanglesThatAreNotFinite) {
    Ref<VXImage> image = patternImage(places, DyRectMake(0, 0, 40, 20));
    Ref<VXImageCrop> crop = start<VXImageCrop>();
    crop->inputImage->setImageValue(imageValue(image));
    // Null means no output image, Same means the input object itself comes out, and Cut means a
    // new image with the given bounds. The bounds are read for Cut alone, so the other rows leave
    // them empty.
    struct Case {
        DyRect rect;
        enum { Null, Same, Cut } result;
        DyRect bounds;
    };
    // The cut keeps the pixels the rectangle touches inside the image: (30.5, 15.2, 20, 20) starts
    // at 30 and 15 after rounding down, and its far edges 50.5 and 35.2 are held to 40 and 20,
    // which leaves 10 × 5. A rectangle that covers the image passes it through, even at 1e300,
    // while one that misses it or has no area gives nothing. NaN or infinity in an input also
    // gives nothing and must not fail the execution.
    const Case cases[] = {
        {DyRectMake(5, 3, 10, 8), Case::Cut, DyRectMake(5, 3, 10, 8)},
        {DyRectMake(30.5, 15.2, 20, 20), Case::Cut, DyRectMake(30, 15, 10, 5)},
        {DyRectMake(-10, -10, 100, 100), Case::Same, {}},
        {DyRectMake(50, 50, 10, 10), Case::Null, {}},
        {DyRectMake(5, 3, 0, 8), Case::Null, {}},
        {DyRectMake(5, 3, -4, 8), Case::Null, {}},  // the width's minimum is 0
        {DyRectMake(kNaN, 3, 4, 8), Case::Null, {}},
        {DyRectMake(0, 0, kInf, 8), Case::Null, {}},
        {DyRectMake(0, -kInf, 4, 8), Case::Null, {}},
        {DyRectMake(-1e300, -1e300, 1e301, 1e301), Case::Same, {}},
        {DyRectMake(1e300, 0, 10, 10), Case::Null, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(KsStringFromRect(c.rect));
        // The four inputs X, Y, Z and W carry x, y, width and height in that order.
        crop->inputRectangle_X->setDoubleValue(c.rect.origin.x);
        crop->inputRectangle_Y->setDoubleValue(c.rect.origin.y);
        crop->inputRectangle_Z->setDoubleValue(c.rect.size.width);
        crop->inputRectangle_W->setDoubleValue(c.rect.size.height);
        ASSERT_TRUE(run(crop.get()));
        VXImage* out = crop->outputImage->imageValue();
        switch (c.result) {
            case Case::Null: EXPECT_FALSE(out); break;
            // Pointer equality: a crop that removes nothing hands on the same image object and
            // makes no copy of it.
            case Case::Same: EXPECT_EQ(out, image.get()); break;
            case Case::Cut:
                // Stops the test here on a missing image, because the next checks dereference it.
                ASSERT_TRUE(out);
                EXPECT_EQ(out->bounds(), c.bounds);
                // Samples two opposite corner pixels of the cut. The far one lies one before the
                // edge: bounds (30, 15, 10, 5) are read at (30, 15) and (39, 19). The tolerance is
                // just over half a step of an 8-bit channel, so rounding passes but a neighbouring
                // value does not.
                EXPECT_TRUE(pixelsMatch(out,
                                        {{int(c.bounds.origin.x), int(c.bounds.origin.y)},
                                         {int(c.bounds.origin.x + c.bounds.size.width) - 1,
                                          int(c.bounds.origin.y + c.bounds.size.height) - 1}},
                                        places, 0.51 / 255));
        }
    }
    crop->inputImage->setImageValue(KsValue());
    ASSERT_TRUE(run(crop.get()));
    EXPECT_FALSE(crop->outputImage->imageValue());

    // An infinite width is logged only in debugging mode.
    crop->inputImage->setImageValue(imageValue(image));
    crop->inputRectangle_X->setDoubleValue(0);
    crop->inputRectangle_Y->setDoubleValue(0);
    // The rectangle stays the same in both passes below, so the debugging flag is the one thing
    // that can change the log.
    crop->inputRectangle_Z->setDoubleValue(kInf);
    crop->inputRectangle_W->setDoubleValue(8);
    for (bool debugging : {false, true}) {
        crop->setRenderingFlags(debugging ? uint32_t(kVXRenderingFlagDebugging) : 0u);
        // A fresh capture for each pass keeps the lines of one pass out of the other's check.
        vxtest::LogCapture log;
        ASSERT_TRUE(run(crop.get()));
        EXPECT_FALSE(crop->outputImage->imageValue());
        // Comparing with the flag tests both directions: the line must be absent at false and
        // present at true. The output is empty either way, so the flag affects the message and not
        // the result.
        EXPECT_EQ(log.containsText("Cropping rectangle is invalid: " + KsStringFromRect(DyRectMake(0, 0, kInf, 8))),
                  debugging)
            << testing::PrintToString(log.lines());
    }
}

// Pixel sizes come from the image's bounds, and the sizes in units are scaled by the view. The
// position of the bounds has no influence, which the image at (-7, 3) shows.
TEST_F(VisualImageGeometry, DimensionsInPixelsAndInRenderingUnits) {
    Ref<VXImageDimensions> dimensions = start<VXImageDimensions>();
    struct Case {
        Ref<VXImage> image;
        uint64_t wide, high;
        double ratio, width, height;
    };
    // Width is pixels × 2 / 64 and height is pixels × 1.5 / 48, so both axes have 32 pixels to a
    // unit: 640 gives 20, 33 gives 33/32 and 12 gives 0.375. An image without finite bounds counts
    // as 0 × 0 and its ratio is NaN, whereas a missing image gives a ratio of 0. Code that reads
    // the ratio has to tell these two apart.
    const Case cases[] = {
        // 64 pixels are 2 units wide, 48 pixels 1.5 units high.
        {patternImage(places, DyRectMake(0, 0, 640, 480)), 640, 480, 640.0 / 480, 20, 15},
        {patternImage(places, DyRectMake(-7, 3, 33, 12)), 33, 12, 33.0 / 12, 33.0 / 32, 0.375},
        {patternImage(places, std::nullopt), 0, 0, kNaN, 0, 0},
        {nullptr, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // A null image in the table leaves the input without an image for that pass.
        dimensions->inputImage->setImageValue(imageValue(c.image));
        ASSERT_TRUE(run(dimensions.get()));
        EXPECT_EQ(dimensions->outputPixelsWide->indexValue(), c.wide);
        EXPECT_EQ(dimensions->outputPixelsHigh->indexValue(), c.high);
        // EXPECT_DOUBLE_EQ fails for NaN against NaN, so this case needs its own check.
        if (std::isnan(c.ratio))
            EXPECT_TRUE(std::isnan(dimensions->outputRatio->doubleValue()));
        else
            EXPECT_DOUBLE_EQ(dimensions->outputRatio->doubleValue(), c.ratio);
        EXPECT_DOUBLE_EQ(dimensions->outputWidth->doubleValue(), c.width);
        EXPECT_DOUBLE_EQ(dimensions->outputHeight->doubleValue(), c.height);
    }
    // Only graphics contexts take the patch.
    Ref<VXImageDimensions> elsewhere = GFNode::make<VXImageDimensions>();
    // Setup without a context must report failure through its return value.
    EXPECT_FALSE(elsewhere->setup(nullptr));
}

// The source is 100 × 50 at (10, 20). Its origin must stay where it is at each scale, and a
// position other than (0, 0) makes a scaling about the wrong point visible in the bounds.
TEST_F(VisualImageGeometry, ResizeScalesByModeAndCondition) {
    Ref<VXImage> image = patternImage(places, DyRectMake(10, 20, 100, 50));
    Ref<VXImageResize> resize = start<VXImageResize>();
    resize->inputImage->setImageValue(imageValue(image));
    // Mode 0 scales each axis on its own, mode 1 uses the smaller of the two factors for both
    // axes, and mode 2 the larger. Condition 0 scales in either direction, 1 refuses to shrink and
    // 2 refuses to enlarge.
    struct Case {
        uint64_t mode, condition, width, height;
        enum { Null, Same, Scaled } result;
        DyRect bounds;
    };
    // A target of 200 × 200 gives the factors 2 and 4, from which the mode picks. A target of 50 ×
    // 200 gives 0.5 and 4, a mix that counts as shrinking: condition 2 carries it out, enlarged
    // axis included, and condition 1 refuses it. A refused resize and a factor of 1 both hand on
    // the input object, and a target side of 0 gives no image.
    const Case cases[] = {
        {0, 0, 200, 200, Case::Scaled, DyRectMake(10, 20, 200, 200)},  // by (2, 4)
        {1, 0, 200, 200, Case::Scaled, DyRectMake(10, 20, 200, 100)},  // by 2
        {2, 0, 200, 200, Case::Scaled, DyRectMake(10, 20, 400, 200)},  // by 4
        {0, 1, 200, 200, Case::Scaled, DyRectMake(10, 20, 200, 200)},  // never shrink: it grows
        {0, 2, 200, 200, Case::Same, {}},                              // never enlarge
        {0, 2, 50, 200, Case::Scaled, DyRectMake(10, 20, 50, 200)},
        {0, 1, 50, 200, Case::Same, {}},
        {1, 0, 100, 50, Case::Same, {}},
        {0, 0, 0, 50, Case::Null, {}},
        {0, 0, 100, 0, Case::Null, {}},
    };
    for (const Case& c : cases) {
        // The table rows carry no names, so the trace puts the inputs of the failing row into the
        // message.
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " condition " << c.condition << " to " << c.width
                                        << " x " << c.height);
        resize->inputMode->setIndexValue(c.mode);
        resize->inputCondition->setIndexValue(c.condition);
        resize->inputWidth->setIndexValue(c.width);
        resize->inputHeight->setIndexValue(c.height);
        ASSERT_TRUE(run(resize.get()));
        VXImage* out = resize->outputImage->imageValue();
        if (c.result == Case::Null) {
            EXPECT_FALSE(out);
        }
        if (c.result == Case::Same) {
            // Same object as the input, not merely an image of equal size.
            EXPECT_EQ(out, image.get());
        }
        if (c.result == Case::Scaled) {
            ASSERT_TRUE(out);
            EXPECT_EQ(out->bounds(), c.bounds);
        }
    }
    // Twice as large about the image's origin: each pixel covers four.
    resize->inputMode->setIndexValue(0);
    // The last table row left a height of 0 behind, so the four settings are written again. With
    // 200 × 100 both factors are 2.
    resize->inputCondition->setIndexValue(0);
    resize->inputWidth->setIndexValue(200);
    resize->inputHeight->setIndexValue(100);
    ASSERT_TRUE(run(resize.get()));
    // Integer division leads each result pixel back to its source: (59, 71) comes from (49 / 2 +
    // 10, 51 / 2 + 20) = (34, 45), and the last pixel (209, 119) from (109, 69), the last of the
    // source. Subtracting the origin first keeps the dividend from going negative, where division
    // would round the other way.
    EXPECT_TRUE(pixelsMatch(resize->outputImage->imageValue(), {{10, 20}, {59, 71}, {209, 119}},
                            [](int x, int y) { return places((x - 10) / 2 + 10, (y - 20) / 2 + 20); }));

    // Infinite images, missing images and images without area give nothing (an area of 0 would
    // scale infinitely).
    for (const Ref<VXImage>& none : {patternImage(places, std::nullopt), patternImage(places, DyRectMake(0, 0, 0, 50)),
                                     patternImage(places, DyRectMake(0, 0, 30, 0)), Ref<VXImage>()}) {
        resize->inputImage->setImageValue(imageValue(none));
        // The target is still 200 × 100, so the empty result is due to the input image alone. The
        // execution itself must succeed.
        ASSERT_TRUE(run(resize.get()));
        EXPECT_FALSE(resize->outputImage->imageValue());
    }
}

// The image is scaled, then turned, both about the given origin, and moved last.
TEST_F(VisualImageGeometry, TransformTurnsScalesAndMovesAboutTheOrigin) {
    Ref<VXImage> image = patternImage(places, DyRectMake(0, 0, 40, 20));
    Ref<VXImageTransform> transform = start<VXImageTransform>();
    transform->inputImage->setImageValue(imageValue(image));
    // The scales have to start at 1, because a scale of 0 gives no image and a new patch would
    // otherwise swallow its input.
    EXPECT_EQ(transform->inputTransform_ScaleX->doubleValue(), 1);
    EXPECT_EQ(transform->inputTransform_ScaleY->doubleValue(), 1);
    struct Case {
        // Origin, scale, rotation in degrees and translation, in the order in which the inputs are
        // set below.
        double ox, oy, sx, sy, r, tx, ty;
        enum { Null, Same, Moved } result;
        DyRect bounds;
    };
    // Scaling by 2 and moving by 5 gives x = 5; moving first would give 10. About (20, 10) with
    // scales 0.5 and 2, x runs from 20 - 20 × 0.5 = 10 to 30 and y from 10 - 10 × 2 = -10 to 30. A
    // positive quarter turn about (10, 10) sends (x, y) to (20 - y, x), so 40 × 20 becomes 20 ×
    // 40. Keep the last row last: the pixel check after the loop reads the image it leaves on the
    // output.
    const Case cases[] = {
        {10, 10, 1, 1, 0, 0, 0, Case::Same, {}},  // the origin alone changes nothing
        {0, 0, 0, 1, 0, 0, 0, Case::Null, {}},
        {0, 0, 1, 0, 30, 0, 0, Case::Null, {}},
        {0, 0, 2, 1, 0, 5, 0, Case::Moved, DyRectMake(5, 0, 80, 20)},
        {20, 10, 0.5, 2, 0, 0, 0, Case::Moved, DyRectMake(10, -10, 20, 40)},
        {10, 10, 1, 1, 90, 0, 0, Case::Moved, DyRectMake(0, 0, 20, 40)},
        {10, 10, 1, 1, 90, -3, 4, Case::Moved, DyRectMake(-3, 4, 20, 40)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "origin " << c.ox << ", " << c.oy << " scale " << c.sx << ", " << c.sy
                                        << " rotation " << c.r << " move " << c.tx << ", " << c.ty);
        transform->inputTransform_OriginX->setDoubleValue(c.ox);
        transform->inputTransform_OriginY->setDoubleValue(c.oy);
        transform->inputTransform_ScaleX->setDoubleValue(c.sx);
        transform->inputTransform_ScaleY->setDoubleValue(c.sy);
        transform->inputTransform_Rotate->setDoubleValue(c.r);
        transform->inputTransform_TranslateX->setDoubleValue(c.tx);
        transform->inputTransform_TranslateY->setDoubleValue(c.ty);
        ASSERT_TRUE(run(transform.get()));
        VXImage* out = transform->outputImage->imageValue();
        if (c.result == Case::Null) {
            EXPECT_FALSE(out);
        }
        if (c.result == Case::Same) {
            EXPECT_EQ(out, image.get());
        }
        if (c.result == Case::Moved) {
            ASSERT_TRUE(out);
            const DyRect b = out->bounds();
            // The sine and cosine of 90 degrees are not exact in floating point, so the bounds are
            // compared with a small tolerance and not with operator==.
            EXPECT_NEAR(b.origin.x, c.bounds.origin.x, 1e-9);
            EXPECT_NEAR(b.origin.y, c.bounds.origin.y, 1e-9);
            EXPECT_NEAR(b.size.width, c.bounds.size.width, 1e-9);
            EXPECT_NEAR(b.size.height, c.bounds.size.height, 1e-9);
        }
    }
    // A quarter turn about (10, 10), then 3 left and 4 up: the pixel at (x, y) came from
    // (y - 4, 19 - (x + 3)).
    EXPECT_TRUE(pixelsMatch(transform->outputImage->imageValue(), {{-3, 4}, {16, 4}, {-3, 43}, {7, 20}},
                            [](int x, int y) { return places(y - 4, 19 - (x + 3)); }));
}

// The flag travels against the data: a use for rendering noted on the output port has to reach the
// input port. The patches are not started, since forwarding needs no context.
TEST_F(VisualImageGeometry, ResizeAndTransformForwardTheRenderingFlagToTheirInput) {
    Ref<VXImageResize> resize = GFNode::make<VXImageResize>();
    Ref<VXImageTransform> transform = GFNode::make<VXImageTransform>();
    // Base class pointers let one loop drive both patches, each paired with the ports between
    // which its flag travels.
    const std::pair<VXPatch*, std::pair<VXPort*, VXPort*>> patches[] = {
        {resize.get(), {resize->inputImage, resize->outputImage}},
        {transform.get(), {transform->inputImage, transform->outputImage}}};
    for (auto [patch, ports] : patches) {
        auto [in, out] = ports;
        out->_setFlags(kVXPortFlagRenderingUse);
        patch->_forwardRenderingFlag();
        EXPECT_TRUE(in->_flags() & kVXPortFlagRenderingUse);
        out->_unsetFlags(kVXPortFlagRenderingUse);
        // The second call checks that forwarding also takes the flag away again; an implementation
        // that could only set it would pass the first half.
        patch->_forwardRenderingFlag();
        EXPECT_FALSE(in->_flags() & kVXPortFlagRenderingUse);
    }
}

// Reads a texture matrix back from metadata, where it is stored as the raw bytes of 16 doubles (16
// × 8 = 128). A missing value or one of another size records a failure and returns the cleared
// matrix, so the caller goes on without reading past the data. EXPECT is used because the ASSERT
// macros cannot stand in a function that returns a value.
VXMatrix matrixOf(const std::optional<KsValue>& value) {
    VXMatrix m;
    VXMatrix_Clear(&m);
    const KsBytes* bytes = value ? value->getIfData() : nullptr;
    EXPECT_TRUE(bytes && bytes->size() == 128);
    if (bytes && bytes->size() == 128) std::memcpy(m.m, bytes->data(), 128);
    return m;
}

TEST_F(VisualImageGeometry, TexturingPropertiesSetTargetLevelsAndTheTextureMatrix) {
    Ref<VXImage> image = patternImage(places, DyRectMake(0, 0, 40, 20));
    // The image brings its own levels, target and a note unrelated to texturing, so the table can
    // tell a value that was kept from one that was replaced or removed.
    image->setMetadata(KsValue(int64_t(5)), "textureLevels", true);
    image->setMetadata(KsValue(int64_t(0x84F5)), "textureTarget", true);
    image->setMetadata(KsValue("kept"), "note", true);
    Ref<VXImageTexturingProperties> texturing = start<VXImageTexturingProperties>();
    texturing->inputImage->setImageValue(imageValue(image));
    // An empty optional means that the key must be absent from the output's metadata, which is
    // different from a value of 0.
    struct Case {
        uint64_t target, mipmaps;
        bool made;
        std::optional<int64_t> textureTarget, textureLevels;
    };
    // Target 0 keeps the image's own 0x84F5, 1 also ends at 0x84F5 and 2 sets 0x0DE1. Mipmaps 0
    // keeps the 5 levels, 1 removes the key and 2 writes 32. Mipmaps 2 together with 0x84F5 gives
    // no image, whether that target was chosen or came with the image, and the execution still
    // succeeds.
    const Case cases[] = {
        {0, 0, true, 0x84F5, 5},  {1, 0, true, 0x84F5, 5},  {2, 0, true, 0x0DE1, 5}, {2, 1, true, 0x0DE1, {}},
        {2, 2, true, 0x0DE1, 32}, {0, 1, true, 0x84F5, {}}, {1, 2, false, {}, {}},   {0, 2, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "target " << c.target << " mipmaps " << c.mipmaps);
        texturing->inputTarget->setIndexValue(c.target);
        texturing->inputMipmaps->setIndexValue(c.mipmaps);
        ASSERT_TRUE(run(texturing.get()));
        VXImage* out = texturing->outputImage->imageValue();
        ASSERT_EQ(bool(out), c.made);
        if (!out) continue;
        // The output is a new image over the same provider: the pixels are shared, the changed
        // keys stay off the input image, and the other metadata is carried along.
        EXPECT_NE(out, image.get());
        EXPECT_EQ(out->provider(), image->provider());
        EXPECT_EQ(out->metadataForKey("note"), KsValue("kept"));
        std::optional<KsValue> target = out->metadataForKey("textureTarget");
        std::optional<KsValue> levels = out->metadataForKey("textureLevels");
        // Turning each value into an optional integer lets one comparison cover both a wrong
        // number and a key that is present or absent against expectation.
        EXPECT_EQ(target ? std::optional<int64_t>(target->integerValue()) : std::nullopt, c.textureTarget);
        EXPECT_EQ(levels ? std::optional<int64_t>(levels->integerValue()) : std::nullopt, c.textureLevels);
        EXPECT_FALSE(out->metadataForKey("textureMatrix")) << "no matrix without a texture transformation";
    }

    // Texture coordinates are moved, scaled, turned, then mapped by the image's own matrix.
    texturing->inputTarget->setIndexValue(2);
    texturing->inputMipmaps->setIndexValue(0);
    texturing->inputTranslateX->setDoubleValue(0.25);
    texturing->inputTranslateY->setDoubleValue(-0.5);
    texturing->inputScaleX->setDoubleValue(2);
    texturing->inputScaleY->setDoubleValue(0);  // a scale of 0 leaves its axis alone
    ASSERT_TRUE(run(texturing.get()));
    VXMatrix m = matrixOf(texturing->outputImage->imageValue()->metadataForKey("textureMatrix"));
    // The matrix acts on coordinates, so it undoes what the settings do to the picture: s becomes
    // (s - 0.25) / 2 = 0.5 s - 0.125 and t becomes t + 0.5. The translation sits in elements 12
    // and 13.
    const double moved[16] = {0.5, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -0.125, 0.5, 0, 1};
    for (int i = 0; i < 16; ++i) EXPECT_DOUBLE_EQ(m.m[i], moved[i]) << i;

    texturing->inputRotate->setDoubleValue(90);
    VXMatrix own;
    // A shift of 3 shows the order of the steps: applied last it arrives whole, applied before the
    // scale it would be halved.
    VXMatrix_SetTranslation(&own, 3, 0, 0);
    image->setMetadata(KsValue::data(own.m, sizeof own.m), "textureMatrix", true);
    texturing->inputImage->setImageValue(imageValue(image));
    ASSERT_TRUE(run(texturing.get()));
    m = matrixOf(texturing->outputImage->imageValue()->metadataForKey("textureMatrix"));
    // (s, t) → (s - 0.25, t + 0.5) → (s/2 - 0.125, t + 0.5) → turned: (-(t + 0.5), s/2 - 0.125) → +3 in s.
    VXVector p{0.75, 0.5, 0}, q;
    // With the numbers put in, (0.75, 0.5) goes to (0.5, 1), (0.25, 1), (-1, 0.25) and finally (2,
    // 0.25).
    VXMatrix_TransformVector(&m, &p, &q);
    EXPECT_NEAR(q.x, 3 - 1.0, 1e-12);
    EXPECT_NEAR(q.y, 0.375 - 0.125, 1e-12);

    // With no texture transformation the image's own matrix passes.
    texturing->inputRotate->setDoubleValue(0);
    texturing->inputScaleX->setDoubleValue(1);
    // The scale that was 0 above is set to 1, so all five settings are now neutral.
    texturing->inputScaleY->setDoubleValue(1);
    texturing->inputTranslateX->setDoubleValue(0);
    texturing->inputTranslateY->setDoubleValue(0);
    ASSERT_TRUE(run(texturing.get()));
    // The whole data value is compared, so the matrix has to come through unchanged and not merely
    // nearly equal after a multiplication.
    EXPECT_EQ(texturing->outputImage->imageValue()->metadataForKey("textureMatrix"),
              KsValue::data(own.m, sizeof own.m));
}

TEST_F(VisualImageGeometry, AMatrixThatCannotBeMadeFailsTheExecutionWithALogLine) {
    Ref<VXImageTexturingProperties> texturing = start<VXImageTexturingProperties>();
    texturing->inputImage->setImageValue(imageValue(patternImage(places, DyRectMake(0, 0, 4, 4))));
    // A rotation is needed to get as far as making a matrix; with neutral settings none is made.
    texturing->inputRotate->setDoubleValue(10);
    // This switch is static and so shared by all patches of the class. It has to be turned off
    // again before the test ends, or later tests would fail too.
    VXImageTexturingProperties::setFailMatrixCreationForTesting(true);
    vxtest::LogCapture log;
    // EXPECT and not ASSERT, since an early return here would skip the line that turns the switch
    // off.
    EXPECT_FALSE(run(texturing.get()));
    VXImageTexturingProperties::setFailMatrixCreationForTesting(false);
    EXPECT_TRUE(log.containsText("Cannot make the texture matrix of")) << testing::PrintToString(log.lines());
    // The same patch with the same inputs works again, so the failure leaves nothing behind that
    // blocks later executions.
    EXPECT_TRUE(run(texturing.get()));
}

// An 8 × 8 image of four 4 × 4 squares (red, green over blue, white) drawn by a sprite over the
// whole view as a 2-D texture whose coordinates are moved and scaled.
TEST_F(VisualImageGeometry, ASpriteDrawsItsImageThroughTheTextureMatrix) {
    // The buffer is filled between beginUpdateBuffer and endUpdateBuffer, and the image is made
    // from it after the update has ended.
    Ref<VXImagePixelBuffer> buffer =
        VXImagePixelBuffer::makeWithFormat(VXPixelFormat::pixelFormatBGRA8(), 8, 8, nullptr);
    ASSERT_TRUE(buffer && buffer->beginUpdateBuffer(false));
    // BGRA of the squares: red, green on top, blue, white below.
    const uint8_t squares[2][2][4] = {{{0, 0, 255, 255}, {0, 255, 0, 255}}, {{255, 0, 0, 255}, {255, 255, 255, 255}}};
    for (int y = 0; y < 8; ++y)  // rows top first
        for (int x = 0; x < 8; ++x)
            std::memcpy(static_cast<uint8_t*>(buffer->baseAddress()) + size_t(y) * buffer->bytesPerRow() + 4 * x,
                        squares[y / 4][x / 4], 4);
    buffer->endUpdateBuffer(true);
    Ref<VXImage> image = VXImage::makeWithImageBuffer(buffer.get(), nullptr);
    ASSERT_TRUE(image);

    Ref<VXImageTexturingProperties> texturing = start<VXImageTexturingProperties>();
    texturing->inputImage->setImageValue(imageValue(image));
    texturing->inputTarget->setIndexValue(2);

    vxtest::VisualScene view(32, 32);
    // The clear patch is added before the sprite, so that the sprite is drawn over the opaque
    // black.
    view.add<VXClear>()->inputColor->setRGBA(0, 0, 0, 1);
    VXSprite* sprite = view.add<VXSprite>();
    sprite->inputColor->setRGBA(1, 1, 1, 1);
    sprite->inputWidth->setDoubleValue(2);
    sprite->inputHeight->setDoubleValue(2);
    const vxtest::RGBA red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255}, white{255, 255, 255, 255};
    struct Case {
        double scale, translate;
        vxtest::RGBA topLeft, topRight, bottomLeft, bottomRight;
    };
    // Coordinates run from 0 to 1 with t upwards. The sample in column 5 has s = 5.5 / 32 = 0.17
    // and the one in column 26 has 0.83. With scale 2 and move -0.5 these become 0.34 and 0.66, on
    // either side of the middle; with no move they become 0.09 and 0.41, both in the lower half,
    // hence blue everywhere.
    const Case cases[] = {
        {1, 0, red, green, blue, white},
        // s' = (s + 0.5) / 2 spans 0.25 to 0.75: the quarters of the view show the squares.
        {2, -0.5, red, green, blue, white},
        // s' = s / 2: the bottom-left square only.
        {2, 0, blue, blue, blue, blue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "scale " << c.scale << " move " << c.translate);
        texturing->inputScaleX->setDoubleValue(c.scale);
        texturing->inputScaleY->setDoubleValue(c.scale);
        texturing->inputTranslateX->setDoubleValue(c.translate);
        texturing->inputTranslateY->setDoubleValue(c.translate);
        ASSERT_TRUE(run(texturing.get()));
        // The texturing patch runs outside the scene, so its output is handed to the sprite by
        // hand before each rendering.
        sprite->inputImage->setImageValue(imageValue(Ref<VXImage>(texturing->outputImage->imageValue())));
        ASSERT_TRUE(view.render());
        // The sample points lie 5 pixels in from the view's edges, well inside each quarter, so
        // blending along the borders between squares does not reach them.
        EXPECT_TRUE(vxtest::near(view.pixel(5, 5), c.topLeft));
        EXPECT_TRUE(vxtest::near(view.pixel(26, 5), c.topRight));
        EXPECT_TRUE(vxtest::near(view.pixel(5, 26), c.bottomLeft));
        EXPECT_TRUE(vxtest::near(view.pixel(26, 26), c.bottomRight));
    }
}

// Checks that a patch writes its input states under two keys with equal contents, and that a state
// holding only the custom copy restores it fully. The ASSERT macros return from this helper alone,
// so the calling test goes on after a failure.
template <class T>
void expectCustomStatesRead(T* patch) {
    SCOPED_TRACE(patch->className());
    // A copy, because a key is removed from it below while the patch's own state is needed again
    // for the comparison.
    KsDictionary state = *patch->state();
    ASSERT_TRUE(state.findDict("ivarInputPortStates"));
    ASSERT_TRUE(state.findDict("customInputPortStates"));
    EXPECT_EQ(KsValue(*state.findDict("customInputPortStates")), KsValue(*state.findDict("ivarInputPortStates")));
    // What remains has the shape of an older state, with customInputPortStates as the one source
    // of the input values.
    state.remove("ivarInputPortStates");
    Ref<VXPatch> holder = GFNode::make<VXPatch>();
    Ref<T> older = GFNode::make<T>();
    ASSERT_TRUE(holder->addSubpatch(older.get()));
    EXPECT_TRUE(older->setState(state));
    // Equality with the complete state means that the values were read and that saving writes both
    // copies again.
    EXPECT_EQ(older->state(), patch->state());
}

// The patches get settings that must travel through the file, and the dimensions and histogram
// patches go along with none set here.
TEST_F(VisualImageGeometry, SettingsSurviveACompositionFileAndOldCustomStatesAreRead) {
    Ref<VXImageCrop> crop = GFNode::make<VXImageCrop>();
    crop->inputRectangle_X->setDoubleValue(3);
    crop->inputRectangle_W->setDoubleValue(7);
    Ref<VXImageResize> resize = GFNode::make<VXImageResize>();
    resize->inputMode->setIndexValue(2);
    resize->inputWidth->setIndexValue(123);
    Ref<VXImageTransform> transform = GFNode::make<VXImageTransform>();
    transform->inputTransform_Rotate->setDoubleValue(45);
    transform->inputTransform_ScaleY->setDoubleValue(3);
    Ref<VXImageTexturingProperties> texturing = GFNode::make<VXImageTexturingProperties>();
    texturing->inputMipmaps->setIndexValue(1);
    texturing->inputTranslateY->setDoubleValue(0.5);
    Ref<VXImageDimensions> dimensions = GFNode::make<VXImageDimensions>();
    // Inside a composition: each patch's state comes back, and saving again changes nothing.
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    Ref<VXImageHistogram> histogram = GFNode::make<VXImageHistogram>();
    // The order matters: the loaded subpatches are compared by position, and the checks further
    // down take the transform at index 2 and the texturing properties at index 3.
    const std::vector<VXPatch*> patches{crop.get(),      resize.get(),     transform.get(),
                                        texturing.get(), dimensions.get(), histogram.get()};
    for (VXPatch* p : patches) ASSERT_TRUE(root->addSubpatch(p));
    Ref<VXPatch> loaded = vxtest::throughFile(root.get());
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->subpatches().size(), patches.size());
    for (size_t i = 0; i < patches.size(); ++i) {
        VXPatch* back = loaded->subpatches()[i];
        EXPECT_EQ(back->className(), patches[i]->className());
        EXPECT_EQ(back->state(), patches[i]->state()) << patches[i]->className();
    }
    // The loaded composition goes through a file a second time and its XML must not change, which
    // catches values that drift a little with each saving.
    EXPECT_EQ(vxtest::asXML(VXPatchToComposition(vxtest::throughFile(loaded.get()).get())),
              vxtest::asXML(VXPatchToComposition(loaded.get())));
    // Two ports are read directly as well, because comparing states alone would also pass if a
    // setting were missing from both sides.
    EXPECT_EQ(ksCast<VXImageTransform>(loaded->subpatches()[2])->inputTransform_Rotate->doubleValue(), 45);
    EXPECT_EQ(ksCast<VXImageTexturingProperties>(loaded->subpatches()[3])->inputMipmaps->indexValue(), 1u);

    // The crop and the transform keep their input states twice; an older state has only the
    // custom copy.
    expectCustomStatesRead(crop.get());
    expectCustomStatesRead(transform.get());
}

// The dimensions follow the frame and the bounds, the accumulator the frame.
TEST_F(VisualImageGeometry, ContextChangesAskForAnExecution) {
    Ref<VXImageDimensions> dimensions = start<VXImageDimensions>();
    // Held as a VXPatch because the checks below use only the base class, and started by hand in
    // the fixture's context.
    Ref<VXPatch> accumulator(GFNode::make<VXImageAccumulator>().get());
    ASSERT_TRUE(accumulator->startRendering(scene.context(), nullptr));
    started.push_back(accumulator);
    struct Case {
        const char* message;
        bool dimensions, accumulator;
    };
    // The last message is one that neither patch reacts to; it shows that the flag is not raised
    // by just any context message.
    const Case cases[] = {{"graphicsContext.frameDidChange", true, true},
                          {"graphicsContext.boundsDidChange", true, false},
                          {"graphicsContext.colorspaceDidChange", false, false}};
    for (const Case& c : cases) {
        // The cast gives both list elements the same pointer type, without which the list's type
        // could not be deduced.
        for (VXPatch* p : {static_cast<VXPatch*>(dimensions.get()), accumulator.get()}) {
            // Starting a patch or an earlier message may have left the flag set, so it is cleared
            // before each message and what is read afterwards comes from this one.
            p->_clearExecutionFlags(kVXExecutionFlagNeedsExecution);
            p->receiveMessage(KsValue(), c.message, nullptr);
        }
        EXPECT_EQ(bool(dimensions->_executionFlags() & kVXExecutionFlagNeedsExecution), c.dimensions) << c.message;
        EXPECT_EQ(bool(accumulator->_executionFlags() & kVXExecutionFlagNeedsExecution), c.accumulator) << c.message;
    }
}

// A composition written by python's plistlib and rendered by the command-line host in a 64 × 48
// view: an 8 × 4 picture (a quarter red) fitted into 20 × 20, turned a quarter about the origin and
// cropped; the dimensions and the picture's red histogram are published.
TEST_F(VisualImageGeometry, TheCommandLineRendererPrintsDimensionsAndHistogramsOfAPlistlibComposition) {
    // Holds the script, the composition and the rendered frame.
    vxtest::TempDir dir;
    const std::string script = dir.str() + "/write.py";
    {
        std::FILE* f = std::fopen(script.c_str(), "w");
        ASSERT_TRUE(f);
        std::fputs(R"PY(
import plistlib, sys, struct, zlib
def png(width, height, pixel):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    rows = b"".join(b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
def node(cls, key, inputs=None, state=None):
    s = dict(state or {})
    if inputs:
        s["ivarInputPortStates"] = {k: {"value": v} for k, v in inputs.items()}
    return {"class": cls, "key": key, "state": s}
def link(a, ap, b, bp):
    return {"sourceNode": a, "sourcePort": ap, "destinationNode": b, "destinationPort": bp}
root = {"class": "VXPatch", "state": {
    "nodes": [
        node("VXImageLoader", "picture", state={"imageData": png(8, 4, lambda x, y: (255, 0, 0) if x < 2 else (0, 0, 255)),
             "colorCorrection": False, "allImages": False, "fillBackground": False}),
        node("VXImageResize", "resize", {"inputMode": 1, "inputWidth": 20, "inputHeight": 20}),
        node("VXImageTransform", "turn", {"inputTransform_Rotate": 90}),
        node("VXImageCrop", "crop", {"inputRectangle_X": -5, "inputRectangle_Y": 0, "inputRectangle_Z": 10, "inputRectangle_W": 15}),
        node("VXImageDimensions", "size"),
        node("VXImageHistogram", "histogram"),
    ],
    "connections": {
        "c1": link("picture", "outputImage", "resize", "inputImage"),
        "c2": link("resize", "outputImage", "turn", "inputImage"),
        "c3": link("turn", "outputImage", "crop", "inputImage"),
        "c4": link("crop", "outputImage", "size", "inputImage"),
        "c5": link("picture", "outputImage", "histogram", "inputImage"),
    },
    "publishedOutputPorts": [
        {"key": "wide", "node": "size", "port": "outputPixelsWide"},
        {"key": "high", "node": "size", "port": "outputPixelsHigh"},
        {"key": "ratio", "node": "size", "port": "outputRatio"},
        {"key": "width", "node": "size", "port": "outputWidth"},
        {"key": "height", "node": "size", "port": "outputHeight"},
        {"key": "red", "node": "histogram", "port": "outputRedHistogram"},
    ]}}
with open(sys.argv[1], "wb") as f:
    plistlib.dump({"rootPatch": root}, f, fmt=plistlib.FMT_BINARY)
)PY",
                   f);
        // Closing flushes the script to disk, which has to happen before python reads it.
        std::fclose(f);
    }
    const std::string file = dir.str() + "/geometry.vxc";
    // The script takes the composition's path as its argument. The 8 × 4 picture is fitted by
    // min(20 / 8, 20 / 4) = 2.5 to 20 × 10, and the quarter turn sends (x, y) to (-y, x), which
    // gives the bounds (-10, 0, 10, 20) that the crop then works on.
    ASSERT_EQ(vxtest::runCommand("python3 " + script + " " + file), 0);
    std::string out;
    // The printed JSON is captured and searched as text. The histogram hangs on the uncropped
    // picture: 2 of its 8 columns are red, so 0.25 of the pixels have red at 255 and 0.75 at 0.
    // The ratio 5 / 15 is matched by its first digits, since its decimals do not end.
    ASSERT_EQ(
        vxtest::runCommand(std::string(VX_TEST_BINARY_DIR) + "/tools/vexilo-render --json --size 64x48 --output " +
                               dir.str() + "/frame.png " + file,
                           &out),
        0);
    // (-10, 0, 10, 20) after the turn, cropped to (-5, 0, 5, 15): 5 / 64 × 2 and 15 / 48 × 1.5 units.
    for (const char* want : {"\"wide\": 5,", "\"high\": 15,", "\"ratio\": 0.333333", "\"width\": 0.15625",
                             "\"height\": 0.46875,", "\"0\": 0.75,", "\"255\": 0.25"})
        EXPECT_NE(out.find(want), std::string::npos) << want << " in " << out;
}

// Each class is registered, safe as stated, and named by its attribute file.
TEST_F(VisualImageGeometry, TheClassesAreRegisteredWithTheirAttributes) {
    struct Case {
        KsClass* cls;
        const char* name;
        bool safe;
        const char* port;
        const char* portName;
    };
    // The port column ties a key to the name shown for it, for instance inputRectangle_Z to Width,
    // the meaning the crop test relies on. The last two classes are looked up by name at run time.
    const Case cases[] = {
        {VXImageCrop::staticClass(), "Image Crop", true, "inputRectangle_Z", "Width"},
        {VXImageDimensions::staticClass(), "Image Dimensions", true, "inputImage", "Image"},
        {VXImageResize::staticClass(), "Image Resize", true, "inputMode", "Resizing Mode"},
        {VXImageTransform::staticClass(), "Image Transform", true, "inputTransform_Rotate", "Rotation"},
        {VXImageTexturingProperties::staticClass(), "Image Texturing Properties", true, "inputMipmaps", "Mipmaps"},
        {KsClass::named("VXImageAccumulator"), "Accumulator", true, "inputAccumulate", "Accumulate"},
        {KsClass::named("VXImageHistogram"), "Image Histogram", false, "inputImage", "Image"},
    };
    VXNodeManager* registry = VXPatchRegistry::patchManager();
    for (const Case& c : cases) {
        // The lookup by name can come back empty, so the class is checked before it is used.
        ASSERT_TRUE(c.cls) << c.name;
        const std::string cls = c.cls->name();
        ASSERT_TRUE(registry->isNodeRegisteredWithName(cls)) << cls;
        EXPECT_FALSE(registry->isNodePrivateWithName(cls)) << cls;
        // The histogram is the one class in the table that is expected to report itself as not
        // safe.
        EXPECT_EQ(VXPatchClassRecord::of(c.cls)->isSafe(), c.safe) << cls;
        GFNodeClassDescription* d = GFNodeClassDescriptionRegistry::classDescriptionForClass(c.cls);
        ASSERT_TRUE(d) << cls;
        std::optional<KsDictionary> node = d->attributesForNodeIdentifier(std::nullopt);
        // Both the dictionary and its name entry are required here, because the comparison below
        // dereferences them.
        ASSERT_TRUE(node && node->findString("name")) << cls;
        EXPECT_EQ(*node->findString("name"), c.name);
        std::optional<KsDictionary> port = d->attributesForInputPort(c.port, std::nullopt);
        ASSERT_TRUE(port && port->findString("name")) << cls;
        EXPECT_EQ(*port->findString("name"), c.portName);
    }
}

}  // namespace
