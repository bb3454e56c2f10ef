/*
 * Checks that an image's size can be taken from the pixels of its representations instead of from
 * its size in points. The helpers build bitmaps of known pixel sizes and put them into an image
 * whose own size is set apart from them, so a result copied from the wrong one shows up.
 */
#include <gtest/gtest.h>

#include "platform/KsApp/KsBitmapImageRep.h"
#include "platform/KsApp/KsImage.h"
#include "scene/VXKMV_ImagePixelSize.h"

namespace {

Ref<KsBitmapImageRep> bitmap(size_t w, size_t h) {
    return KsBitmapImageRep::make(nullptr, w, h, 8, 4, true, false, kKsCalibratedRGBColorSpace, 0, 0, 0);
}

Ref<KsImage> imageOf(DySize points, std::initializer_list<Ref<KsBitmapImageRep>> reps) {
    Ref<KsImage> image = KsImage::makeWithSize(points);
    for (const Ref<KsBitmapImageRep>& rep : reps) image->addRepresentation(rep.get());
    return image;
}

}  // namespace

TEST(ImagePixelSize, AHighResolutionImageTakesItsPixelSizeOnce) {
    Ref<KsBitmapImageRep> rep = bitmap(200, 100);
    ASSERT_TRUE(rep);
    rep->setSize({100, 50});  // 144 dots per inch
    Ref<KsImage> image = imageOf({100, 50}, {rep});
    EXPECT_EQ(VXKMV_PixelsWide(rep.get()), 200);
    EXPECT_EQ(VXKMV_PixelsHigh(rep.get()), 100);
    EXPECT_TRUE(VXKMV_FixDPI(image.get()));
    EXPECT_EQ(image->size().width, 200);
    EXPECT_EQ(image->size().height, 100);
    EXPECT_TRUE(image->scalesWhenResized());
    // The size now equals the pixel size, so a second call finds nothing to change and says so.
    EXPECT_FALSE(VXKMV_FixDPI(image.get()));
}

TEST(ImagePixelSize, TheWidestRepresentationGivesTheSize) {
    struct Case {
        const char* name;
        std::vector<std::pair<size_t, size_t>> reps;
        DySize expected;
    };
    const Case cases[] = {
        {"growing", {{64, 64}, {128, 128}}, {128, 128}},
        {"shrinking", {{128, 96}, {64, 64}}, {128, 96}},
        {"equal widths: the first", {{128, 96}, {128, 128}}, {128, 96}},
        {"none", {}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 32 × 32 matches no expected size, so an answer taken from the image itself would fail,
        // even in the case without representations, which gives 0 × 0.
        Ref<KsImage> image = KsImage::makeWithSize({32, 32});
        for (auto [w, h] : c.reps) image->addRepresentation(bitmap(w, h).get());
        const DySize size = VXKMV_Size(image.get());
        EXPECT_EQ(size.width, c.expected.width);
        EXPECT_EQ(size.height, c.expected.height);
    }
    // Without a representation there is no pixel size to apply, and a null image is accepted and
    // reported as unchanged.
    EXPECT_FALSE(VXKMV_FixDPI(KsImage::makeWithSize({10, 10}).get()));
    EXPECT_FALSE(VXKMV_FixDPI(nullptr));
}
