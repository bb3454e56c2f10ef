/*
 * Checks copying a region of a pixel buffer or texture into a new pixel buffer, and clearing a
 * buffer to black. The orientation tests start from an image whose pixels are known by position,
 * ask for a region and a row order through an options dictionary, and compare the result with that
 * image offset by the region's origin. Copies from host memory use a manager made without a
 * context; the texture test creates a context and uploads the image first. Two tests keep a
 * DirtyMemory alive around their buffers, so their results cannot depend on memory that happened
 * to be zero.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "ImageTestPixels.h"
#include "image/VXImageManager.h"
#include "image/VXImageOvalis.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXImageTextureBuffer.h"
#include "image/VXPixelFormat.h"
#include "platform/Ks/core/KsException.h"
#include "render/VXZGLContext.h"
#include "tests/support/Exceptions.h"
#include "tests/support/GLTestSupport.h"

namespace {

using F = VXPixelFormat;

// Memory that starts out dirty, so that any byte a copy fails to write or clear shows.
struct DirtyMemory {
    // The callbacks stay installed for the lifetime of the object, so it has to be declared before
    // the buffers it should affect.
    DirtyMemory() { VXImagePixelBufferSetAllocationCallbacks(&allocate, &deallocate); }
    ~DirtyMemory() { VXImagePixelBufferSetAllocationCallbacks(nullptr, nullptr); }
    static void* allocate(size_t size, void**) {
        void* memory = std::malloc(size);
        // The fill value is not zero, so a byte that should have been cleared but was skipped
        // differs from the expected one. A failed malloc is passed on as null without being
        // written to.
        if (memory) std::memset(memory, 0xA5, size);
        return memory;
    }
    static void deallocate(void* memory, size_t, void*) { std::free(memory); }
};

const KsDictionary* noPooling() {
    // Static, so the returned pointer stays valid after the function returns.
    static const KsDictionary options{{"imageManager.hint.cachingMode", int64_t(-1)}};
    return &options;
}

// The state selects the row order of the copy: 1 asks for unflipped, -1 for flipped, and 0
// expresses no preference. Pooling is turned off with the same hint as in noPooling.
KsDictionary copyOptions(int64_t flippedState) {
    return KsDictionary{{"imageManager.hint.cachingMode", int64_t(-1)},
                        {"imageManager.imageBuffer.flippedState", flippedState}};
}

}  // namespace

TEST(VXImageOvalis, CopiesARegionInEveryOrientationAndClearsWhatLiesOutside) {
    // Declared first and therefore destroyed last, after the manager and the buffers below have
    // been released.
    DirtyMemory dirty;
    Ref<VXImageManager> manager = VXImageManager::makeWithOpenGLContext(nullptr, nullptr);
    constexpr int64_t W = 6, H = 5;
    // Snapping works on edges. Bounds of 0.5, 0.25, 2 by 1.5 span x 0.5 to 2.5 and y 0.25 to 1.75,
    // which widens to 0..3 and 0..2. With 0.999 and width 3 the edges 0.999 and 3.999 count as 1
    // and 4; plain outward rounding would give 0..4, one column too many.
    struct Case {
        DyRect bounds;
        DyRect region;  // what the bounds snap to
    } cases[] = {
        {DyRectMake(1, 1, 3, 2), DyRectMake(1, 1, 3, 2)},
        {DyRectMake(0.999, 2.002, 3.0, 2.0), DyRectMake(1, 2, 3, 2)},  // within the tolerance
        {DyRectMake(0.5, 0.25, 2.0, 1.5), DyRectMake(0, 0, 3, 2)},     // snapped outward
        {DyRectMake(-2, -1, 5, 4), DyRectMake(-2, -1, 5, 4)},          // beyond the bottom left
        {DyRectMake(4, 3, 4, 4), DyRectMake(4, 3, 4, 4)},              // beyond the top right
        {DyRectMake(-1, -1, 8, 7), DyRectMake(-1, -1, 8, 7)},          // around the whole image
        {DyRectMake(10, 10, 2, 3), DyRectMake(10, 10, 2, 3)},          // wholly outside
        {DyRectMake(0, 0, 0, 0), DyRectMake(0, 0, W, H)},              // empty: the whole buffer
    };
    for (VXPixelFormat* format : {F::pixelFormatRGBA8(), F::pixelFormatRGBAh()})
        for (bool sourceFlipped : {false, true}) {
            Ref<VXImagePixelBuffer> source = vxtest::makeTestImage(format, W, H, sourceFlipped);
            ASSERT_TRUE(source);
            // A nonzero cost shows whether the copy takes over the cost of its source.
            source->setCost(7);
            for (int64_t state : {1, -1, 0})
                for (const Case& c : cases) {
                    SCOPED_TRACE(format->name() + (sourceFlipped ? " flipped" : " unflipped") + ", state " +
                                 std::to_string(state) + ", region at " + std::to_string(c.region.origin.x) + "," +
                                 std::to_string(c.region.origin.y));
                    KsDictionary options = copyOptions(state);
                    Ref<VXImagePixelBuffer> copy =
                        VXImageManagerCopyPixelBufferFromImageBuffer(manager.get(), source.get(), c.bounds, &options);
                    ASSERT_TRUE(copy);
                    // State 0 keeps the row order of the source; otherwise the sign alone decides,
                    // whatever the source was.
                    EXPECT_EQ(copy->isFlipped(), state == 0 ? sourceFlipped : state < 0);
                    EXPECT_EQ(copy->pixelsWide(), uint64_t(c.region.size.width));
                    EXPECT_EQ(copy->pixelsHigh(), uint64_t(c.region.size.height));
                    EXPECT_EQ(copy->pixelFormat(), format);
                    EXPECT_EQ(copy->status(), kVXImageBufferStatus_Initialized);
                    // The copy's cost is the source's plus one per pixel of the snapped region: 7
                    // + 3 * 2 = 13 for the first case, 7 + 6 * 5 = 37 for the empty bounds that
                    // stand for the whole buffer.
                    EXPECT_EQ(copy->cost(), 7 + c.region.size.width * c.region.size.height);
                    // The origin may be negative. For the region at -2, -1 of 5 by 4, only x 0..2
                    // and y 0..2 lie in the image, so 9 of the 20 pixels come from the source and
                    // the other 11 must be cleared.
                    EXPECT_EQ(vxtest::compareWithTestImage(copy.get(), int64_t(c.region.origin.x),
                                                           int64_t(c.region.origin.y), W, H),
                              "");
                }
        }
}

TEST(VXImageOvalis, CopyRefusesBuffersWithoutContentsAndAnswersNothingForBadBounds) {
    Ref<VXImageManager> manager = VXImageManager::makeWithOpenGLContext(nullptr, nullptr);
    Ref<VXImagePixelBuffer> fresh = VXImagePixelBuffer::makeWithFormat(F::pixelFormatRGBA8(), 4, 4, nullptr);
    ASSERT_TRUE(fresh);
    const std::string expected =
        "Argument \"buffer\" does not verify \"[buffer status] >= kVXImageBufferStatus_Initialized\"";
    std::string reason = reasonOf([&] {
        VXImageManagerCopyPixelBufferFromImageBuffer(manager.get(), fresh.get(), DyRectMake(0, 0, 2, 2), nullptr);
    });
    EXPECT_NE(reason.find(expected), std::string::npos) << reason;
    // Beginning an update is not enough: the same refusal is expected until the update has ended.
    ASSERT_TRUE(fresh->beginUpdatePixels(false, nullptr));
    reason = reasonOf([&] {
        VXImageManagerCopyPixelBufferFromImageBuffer(manager.get(), fresh.get(), DyRectMake(0, 0, 2, 2), nullptr);
    });
    EXPECT_NE(reason.find(expected), std::string::npos) << "still being updated: " << reason;
    // From here on the buffer's status no longer causes a refusal, so the empty answers below come
    // from the bounds.
    fresh->endUpdatePixels();

    // Bad bounds give a null result, not an exception. The last one is not empty, but its edges 1
    // and 1.001 snap to the same column and leave no width, unlike the all-zero rectangle that
    // means the whole buffer.
    for (const DyRect& bad : {DyRectMake(NAN, 0, 2, 2), DyRectMake(0, 0, INFINITY, 2), DyRectMake(0, 0, 2, 1e300),
                              DyRectMake(1, 1, 0.001, 2)})
        EXPECT_FALSE(VXImageManagerCopyPixelBufferFromImageBuffer(manager.get(), fresh.get(), bad, noPooling()))
            << bad.origin.x << " " << bad.size.width << " " << bad.size.height;
    EXPECT_FALSE(VXImageManagerCopyPixelBufferFromImageBuffer(manager.get(), nullptr, DyRectMake(0, 0, 1, 1), nullptr));
}

TEST(VXImageOvalis, ClearToBlackFillsTheWholeMemoryOfAnUpdatingBuffer) {
    DirtyMemory dirty;
    struct Case {
        VXPixelFormat* format;
        std::vector<uint8_t> pixel;
    };
    // Taking the array by reference keeps its type, so sizeof covers all four components: 16 bytes
    // for the floats, 8 for the halfs.
    auto bytesOf = [](const auto& values) {
        std::vector<uint8_t> bytes(sizeof values);
        std::memcpy(bytes.data(), &values, sizeof values);
        return bytes;
    };
    const float opaqueFloats[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    // 0x3C00 is 1.0 as a half float. The float formats with alpha are expected to become opaque,
    // the 8-bit ones to become zero in every byte, alpha included.
    const uint16_t opaqueHalfs[4] = {0, 0, 0, 0x3C00};
    const Case cases[] = {
        {F::pixelFormatRGBAf(), bytesOf(opaqueFloats)},      {F::pixelFormatRGBAh(), bytesOf(opaqueHalfs)},
        {F::pixelFormatRGBA8(), std::vector<uint8_t>(4, 0)}, {F::pixelFormatBGRA8(), std::vector<uint8_t>(4, 0)},
        {F::pixelFormatI8(), std::vector<uint8_t>(1, 0)},    {F::pixelFormatIf(), std::vector<uint8_t>(4, 0)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format->name());
        Ref<VXImagePixelBuffer> b = VXImagePixelBuffer::makeWithFormat(c.format, 5, 3, nullptr);
        ASSERT_TRUE(b);
        ASSERT_TRUE(b->beginUpdatePixels(false, nullptr));
        VXImagePixelBufferClearToBlack(b.get());
        const auto* memory = static_cast<const uint8_t*>(b->baseAddress());
        size_t size = size_t(b->bytesPerRow() * b->pixelsHigh()), mismatches = 0;
        // The pattern restarts with each row and runs on through any padding after the 5 pixels,
        // since the size is counted in full rows. In an RGBAf row, byte 30 is compared with pixel
        // byte 30 % 16 = 14, part of the alpha.
        for (size_t i = 0; i < size; ++i) mismatches += memory[i] != c.pixel[(i % b->bytesPerRow()) % c.pixel.size()];
        EXPECT_EQ(mismatches, 0u) << "of " << size << " bytes";
        b->endUpdatePixels();
    }
}

TEST(VXImageOvalis, ClearToBlackDoesNothingOutsideAnUpdateAndKeepsToASharedRectangle) {
    constexpr uint64_t W = 8, H = 4;
    Ref<VXImagePixelBuffer> image = vxtest::makeTestImage(F::pixelFormatRGBAf(), W, H, false);
    ASSERT_TRUE(image);
    VXImagePixelBufferClearToBlack(image.get());  // status 2
    EXPECT_EQ(vxtest::compareWithTestImage(image.get(), 0, 0, W, H), "");
    // The part refers to the image's own memory, which is why the checks below read the image and
    // not the part.
    Ref<VXImagePixelBuffer> part =
        VXImagePixelBuffer::makeWithPixelBuffer(image.get(), DyRectMake(2, 1, 3, 2), nullptr);
    ASSERT_TRUE(part);
    VXImagePixelBufferClearToBlack(part.get());  // status 3
    EXPECT_EQ(vxtest::compareWithTestImage(image.get(), 0, 0, W, H), "");

    // Inside an update of the rectangle, its pixels turn opaque black and its owner's others stay.
    ASSERT_TRUE(part->beginUpdatePixels(false, nullptr));
    VXImagePixelBufferClearToBlack(part.get());
    part->endUpdatePixels();
    const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    for (uint64_t y = 0; y < H; ++y)
        for (uint64_t x = 0; x < W; ++x) {
            // The rectangle at 2, 1 of 3 by 2 covers x 2..4 and y 1..2, so exactly six pixels may
            // change.
            bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
            const uint8_t* pixel = vxtest::imageRow(image.get(), y) + x * 16;
            std::vector<uint8_t> want = vxtest::pixelBytes(F::pixelFormatRGBAf(), x, y);
            if (inside) std::memcpy(want.data(), black, 16);
            EXPECT_EQ(std::memcmp(pixel, want.data(), 16), 0) << x << ", " << y;
        }
}

TEST(VXImageOvalis, CopiesARegionOfATextureInEveryOrientation) {
    VX_ASSERT_GL_AVAILABLE();
    Ref<VXZGLContext> root = VXZGLContext::createUniqueContextWithOptions(nullptr);
    ASSERT_TRUE(root);
    Ref<VXImageManager> manager = VXImageManager::makeWithOpenGLContext(root.get(), nullptr);
    constexpr int64_t W = 7, H = 5;
    // The second region reaches past the left and top edges: of x -1..2 and y 2..6 only x 0..2 and
    // y 2..4 exist in the 7 by 5 image.
    const DyRect regions[] = {DyRectMake(1, 1, 4, 3), DyRectMake(-1, 2, 4, 5)};
    for (bool sourceFlipped : {false, true}) {
        Ref<VXImagePixelBuffer> pixels = vxtest::makeTestImage(F::pixelFormatBGRA8(), W, H, sourceFlipped);
        ASSERT_TRUE(pixels);
        Ref<VXImageTextureBuffer> texture =
            manager->createTextureBufferFromPixelBuffer(pixels.get(), GL_TEXTURE_2D, pixels->boundsRect(), nullptr);
        ASSERT_TRUE(texture);
        for (int64_t state : {1, -1, 0})
            for (const DyRect& region : regions) {
                SCOPED_TRACE(std::string(sourceFlipped ? "flipped" : "unflipped") + " source, state " +
                             std::to_string(state) + ", region at " + std::to_string(region.origin.x));
                KsDictionary options = copyOptions(state);
                Ref<VXImagePixelBuffer> copy =
                    VXImageManagerCopyPixelBufferFromImageBuffer(manager.get(), texture.get(), region, &options);
                ASSERT_TRUE(copy);
                // For a texture, state 0 is checked only for size and pixels; the resulting row
                // order is left open.
                if (state != 0) {
                    EXPECT_EQ(copy->isFlipped(), state < 0);
                }
                EXPECT_EQ(copy->pixelsWide(), uint64_t(region.size.width));
                EXPECT_EQ(copy->pixelsHigh(), uint64_t(region.size.height));
                EXPECT_EQ(
                    vxtest::compareWithTestImage(copy.get(), int64_t(region.origin.x), int64_t(region.origin.y), W, H),
                    "");
            }
    }
}
