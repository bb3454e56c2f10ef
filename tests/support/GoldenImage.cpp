/*
 * Holds a drawn image to its golden PNG by rendering both into bitmaps of one layout and counting
 * the pixels that differ. ImagePixels does the rendering and expectMatchesGolden the counting,
 * unless the environment asks for new golden images: then it writes the file and compares nothing.
 */
#include "tests/support/GoldenImage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "platform/Dy/DyColorSpace.h"
#include "platform/Dy/DyContext.h"
#include "platform/Dy/DyImageDestination.h"
#include "platform/Dy/DyImageSource.h"

namespace vxtest {

ImagePixels::ImagePixels(DyImage* image) : width(image->width()), height(image->height()) {
    c = DyBitmapContextCreate(nullptr, width, height, 8, width * 4, DyColorSpaceCreateDeviceRGB().get(),
                              kDyImageAlphaPremultipliedLast);
    DyContextDrawImage(c.get(), DyRectMake(0, 0, double(width), double(height)), image);
}

void expectMatchesGolden(DyImage* actual, const std::string& name) {
    ASSERT_TRUE(actual) << name;
    std::string golden = std::string(VX_TEST_FIXTURES_DIR) + "/golden/" + name + ".png";
    // Nothing but the exact value 1 switches to writing.
    if (const char* u = getenv("VEXILO_UPDATE_GOLDEN"); u && std::string(u) == "1") {
        Ref<DyImageDestination> d = DyImageDestinationCreateWithPath(golden, kDyImageTypePNG, 1);
        ASSERT_TRUE(d);
        DyImageDestinationAddImage(d.get(), actual);
        ASSERT_TRUE(DyImageDestinationFinalize(d.get()));
        return;
    }
    Ref<DyImageSource> source = DyImageSourceCreateWithPath(golden);
    ASSERT_TRUE(source) << golden;
    Ref<DyImage> expected = DyImageSourceCreateImageAtIndex(source.get(), 0, DyImageDecodeOptions{});
    ASSERT_TRUE(expected);
    // The loop below walks both buffers by the actual image's size, so the sizes must agree first.
    ASSERT_EQ(expected->width(), actual->width());
    ASSERT_EQ(expected->height(), actual->height());
    const ImagePixels a(actual), e(expected.get());
    const uint8_t* pa = a.at(0, 0);
    const uint8_t* pe = e.at(0, 0);
    size_t pixels = a.width * a.height, off = 0;
    for (size_t i = 0; i < pixels; ++i) {
        bool bad = false;
        for (int k = 0; k < 4; ++k) bad |= std::abs(int(pa[i * 4 + k]) - int(pe[i * 4 + k])) > 2;
        off += bad;
    }
    // The division rounds down: 100 x 100 pixels allow 50 to be off, and an image under 200 pixels
    // allows none.
    EXPECT_LE(off, pixels / 200) << name << ": pixels off by more than 2";
}

}  // namespace vxtest
