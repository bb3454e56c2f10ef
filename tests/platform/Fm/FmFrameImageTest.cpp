// Filter images of video frames keep the frame's picture upright, whatever its row order.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/Fm/FmContext.h"
#include "platform/Fm/FmFrameImage.h"
#include "platform/Fy/FyImageBuffer.h"

// Stores the same picture in memory in both row orders and expects the same rendered result, so a
// mistake in handling the flipped flag swaps the red and green rows.
TEST(FmFrameImage, FramesOfEitherRowOrderRenderUpright) {
    constexpr uint64_t w = 4, h = 3;
    for (bool topFirst : {true, false}) {
        SCOPED_TRACE(topFirst ? "top row first" : "bottom row first");
        Ref<FyPixelBuffer> frame = FyPixelBufferCreate(w, h, kFyPixelFormat32ARGB);
        // The base address is written to below, so the buffer stays locked until the pixels are
        // filled in.
        ASSERT_TRUE(frame && frame->lockBaseAddress(0));
        frame->setFlipped(topFirst);
        // The picture's top row red, the others green: A, R, G, B bytes.
        for (uint64_t row = 0; row < h; ++row) {
            const bool top = topFirst ? row == 0 : row == h - 1;
            for (uint64_t x = 0; x < w; ++x) {
                // Steps by the buffer's own row length, which may be greater than w * 4 because of
                // padding.
                uint8_t* p = static_cast<uint8_t*>(frame->baseAddress()) + row * frame->bytesPerRow() + x * 4;
                p[0] = 255, p[1] = top ? 255 : 0, p[2] = top ? 0 : 255, p[3] = 0;
            }
        }
        frame->unlockBaseAddress(0);
        Ref<FmImage> image = FmImageCreateWithFyImageBuffer(frame.get(), nullptr);
        ASSERT_TRUE(image);
        Ref<FmContext> bitmap = FmContext::makeBitmapContext(nullptr);
        std::vector<uint8_t> rgba(w * h * 4);
        ASSERT_TRUE(bitmap->render(image.get(), rgba.data(), w * 4, DyRectMake(0, 0, w, h), kFmFormatRGBA8, nullptr));
        // The first output row is the picture's top. The bytes change from A, R, G, B to R, G, B,
        // A, so red reads 255, 0, 0, 255.
        EXPECT_EQ((std::vector<int>{rgba[0], rgba[1], rgba[2], rgba[3]}), (std::vector<int>{255, 0, 0, 255}));
        const uint8_t* last = rgba.data() + (h - 1) * w * 4;
        EXPECT_EQ((std::vector<int>{last[0], last[1], last[2], last[3]}), (std::vector<int>{0, 255, 0, 255}));
    }
    // Formats without a filter bitmap give nothing.
    Ref<FyPixelBuffer> yuv = FyPixelBufferCreate(4, 2, kFyPixelFormat422YpCbCr8);
    EXPECT_FALSE(FmImageCreateWithFyImageBuffer(yuv.get(), nullptr));
    // A null frame must give a null image, not a crash.
    EXPECT_FALSE(FmImageCreateWithFyImageBuffer(nullptr, nullptr));
}
