// Images and OpenCL 2-D images: an image exported as a stream and shown again as an image keeps
// every pixel, an untransformed stream image exports as its own stream, and streams that are not
// over 2-D images make no image.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "graph/VXColor.h"
#include "image/VXImage.h"
#include "image/VXImageManager.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXPixelFormat.h"
#include "image/VXProvider_Framely.h"
#include "platform/Fy/FyImageBuffer.h"
#include "render/VXZGLContext.h"
#include "streams/VXCLContext.h"
#include "streams/VXMemObject.h"
#include "streams/VXProvider_OpenCL.h"
#include "streams/VXStream.h"
#include "streams/VXStreamManager.h"
#include "streams/VXStreamProvider_VXMemObject.h"
#include "tests/streams/CLTestSupport.h"
#include "tests/support/GLTestSupport.h"

namespace {

// Fixture for tests that move pixels between images and OpenCL. Each test gets a new context and
// image manager, so a stream or image cached by one test cannot answer for another.
class ProviderOpenCLTest : public ::testing::Test {
protected:
    // A failed fatal assertion in SetUp makes gtest skip the test body, so the tests use root and
    // images without checking them again.
    void SetUp() override {
        VX_ASSERT_GL_AVAILABLE();
        std::vector<cl_device_id> cpus;
        VX_ASSERT_CL_DEVICES(cpus);
        root = VXZGLContext::createUniqueContextWithOptions(nullptr);
        ASSERT_TRUE(root);
        images = VXImageManager::createUniqueImageManagerForContext(root.get(), nullptr);
        ASSERT_TRUE(images);
    }
    // A 64 × 32 image of the format with every byte numbered.
    Ref<VXImage> numberedImage(VXPixelFormat* format, std::vector<uint8_t>* rows) {
        Ref<VXImagePixelBuffer> pixels = VXImagePixelBuffer::makeWithFormat(format, 64, 32, nullptr);
        // Pixels in another space than the linear one stream images are seen in.
        EXPECT_TRUE(pixels && pixels->beginUpdatePixels(false, VXGetIndexedColorSpace(2)));
        // The expected rows are kept without padding, while the pixel buffer may use longer rows.
        // Every copy or comparison between the two therefore goes row by row.
        const size_t row = format->packedBytesPerRowForWidth(64);
        rows->resize(row * 32);
        // The row number is added because i * 7 alone repeats every 256 bytes, which would make
        // all rows of a 256-byte stride equal and hide swapped rows. With that stride, byte 256 is
        // 1792 + 1, stored as 1, where byte 0 is 0.
        for (size_t i = 0; i < rows->size(); ++i) (*rows)[i] = uint8_t(i * 7 + i / row);
        // Arbitrary bytes could form NaNs or denormals, so the float format gets real numbers
        // instead. Sixteenths up to 8191 / 16 = 511.9375 are exact in a float, which lets the test
        // compare bytes, and most of them lie above 1, so clamping would show.
        if (format == VXPixelFormat::pixelFormatRGBAf())
            for (size_t i = 0; i < rows->size() / 4; ++i) {
                float v = float(i) / 16.0f;
                std::memcpy(rows->data() + i * 4, &v, 4);
            }
        for (size_t y = 0; y < 32; ++y)
            std::memcpy(static_cast<uint8_t*>(pixels->baseAddress()) + y * pixels->bytesPerRow(),
                        rows->data() + y * row, row);
        // The update begun above must be closed before the image is made over the buffer. The
        // image is returned in a Ref, and the rows stay with the caller as the expected contents.
        pixels->endUpdatePixels();
        return VXImage::makeWithImageBuffer(pixels.get(), nullptr);
    }
    // Declared before images, so it is destroyed after them: members go in reverse order, and the
    // image manager was made for this context.
    Ref<VXZGLContext> root;
    Ref<VXImageManager> images;
};

TEST_F(ProviderOpenCLTest, AnImageRoundTripsThroughAStreamPixelForPixel) {
    for (VXPixelFormat* format : {VXPixelFormat::pixelFormatRGBA8(), VXPixelFormat::pixelFormatRGBAf()}) {
        std::vector<uint8_t> rows;
        Ref<VXImage> image = numberedImage(format, &rows);
        ASSERT_TRUE(image);
        KsDictionary options;
        // The option names the layout the stream must have. Asking for the image's own format
        // leaves no pixel conversion to blur the comparison.
        options.set("representation.pixelFormat", KsValue(Ref<KsObject>(format)));
        Ref<VXStream> stream = image->createVXStreamForManager(images.get(), &options);
        ASSERT_TRUE(stream) << format->name();
        // One element per pixel: 64 × 32 = 2048.
        EXPECT_EQ(stream->count(), 2048u);
        EXPECT_EQ(stream->pixelsWide(), 64u);
        EXPECT_EQ(stream->pixelsHigh(), 32u);
        EXPECT_EQ(stream->pixelFormat(), format);
        auto* memory = stream->sourceRepresentation().getIfObject<VXImage2DMemObject>();
        ASSERT_TRUE(memory);
        // What OpenCL reads is the image, row by row.
        std::vector<uint8_t> read(rows.size());
        const size_t origin[3] = {0, 0, 0}, region[3] = {64, 32, 1};
        // The read blocks, so the vector is filled when the call returns. A row pitch of 0 means
        // tightly packed rows, the same layout as the expected bytes, and a 2-D image needs a
        // depth of 1 in the region.
        ASSERT_EQ(clEnqueueReadImage(memory->context()->commandQueue(), memory->stream(), CL_TRUE, origin, region, 0, 0,
                                     read.data(), 0, nullptr, nullptr),
                  CL_SUCCESS);
        EXPECT_EQ(read, rows) << format->name();

        Ref<VXImage> back = VXImageWithVXStream(stream.get(), nullptr);
        ASSERT_TRUE(back);
        // The image made from the stream answers that very stream object, not an equal one.
        EXPECT_EQ(VXImageVXStreamRepresentation(back.get()), stream);
        Ref<VXImagePixelBuffer> pixels = back->provider()->createPixelBufferForManager(
            images.get(), format, nullptr, DyRectMake(0, 0, 64, 32), nullptr, nullptr);
        ASSERT_TRUE(pixels);
        const size_t row = format->packedBytesPerRowForWidth(64);
        for (size_t y = 0; y < 32; ++y)
            ASSERT_EQ(std::memcmp(static_cast<uint8_t*>(pixels->baseAddress()) + y * pixels->bytesPerRow(),
                                  rows.data() + y * row, row),
                      0)
                << format->name() << " row " << y;
        // Seen in the colour space the pixels were exported in (the image's), so that the round
        // trip keeps the colours, and the shared buffer keeps it too.
        EXPECT_EQ(back->provider()->colorSpace(), VXGetIndexedColorSpace(2));
        EXPECT_EQ(pixels->colorSpace(), VXGetIndexedColorSpace(2));
        ASSERT_TRUE(memory->backing());
        EXPECT_EQ(memory->backing()->colorSpace(), VXGetIndexedColorSpace(2));
    }
}

TEST_F(ProviderOpenCLTest, ImagesOfAnyProviderBecomeStreams) {
    // A video frame in 32-bit ARGB, whose provider serves only that layout: the stream of RGBA8 comes
    // through the manager's conversion.
    const size_t w = 16, h = 8;
    std::vector<uint8_t> rgba(w * h * 4);
    // Alpha is 255 throughout, so premultiplying cannot change the colours. The first pixel is 0,
    // 5, 10, 255.
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = (i % 4 == 3) ? 255 : uint8_t(i * 5);
    Ref<FyPixelBuffer> frame = FyPixelBufferCreate(w, h, kFyPixelFormat32ARGB);
    // The frame's memory is written only between lock and unlock, and its rows may be padded, so
    // each pixel is addressed through bytesPerRow.
    ASSERT_TRUE(frame && frame->lockBaseAddress(0));
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            uint8_t* q = static_cast<uint8_t*>(frame->baseAddress()) + y * frame->bytesPerRow() + x * 4;
            const uint8_t* p = &rgba[(y * w + x) * 4];
            // Moves alpha to the front: 0, 5, 10, 255 in RGBA becomes 255, 0, 5, 10 in ARGB.
            q[0] = p[3], q[1] = p[0], q[2] = p[1], q[3] = p[2];
        }
    frame->unlockBaseAddress(0);
    frame->setColorSpace(VXGetIndexedColorSpace(2));
    Ref<VXImage> image = VXImageCreateWithFyImageBuffer(frame.get(), nullptr);
    ASSERT_TRUE(image);
    KsDictionary options;
    options.set("representation.pixelFormat", KsValue(Ref<KsObject>(VXPixelFormat::pixelFormatRGBA8())));
    Ref<VXStream> stream = VXImageCreateVXStreamForManager(image.get(), images.get(), &options);
    ASSERT_TRUE(stream);
    auto* memory = stream->sourceRepresentation().getIfObject<VXImage2DMemObject>();
    ASSERT_TRUE(memory);
    std::vector<uint8_t> read(w * h * 4);
    const size_t origin[3] = {0, 0, 0}, region[3] = {w, h, 1};
    ASSERT_EQ(clEnqueueReadImage(memory->context()->commandQueue(), memory->stream(), CL_TRUE, origin, region, 0, 0,
                                 read.data(), 0, nullptr, nullptr),
              CL_SUCCESS);
    // Keeps the largest difference of any byte. One step is allowed because this path converts the
    // pixels and may round, unlike the exact round trip above.
    int worst = 0;
    for (size_t i = 0; i < read.size(); ++i) worst = std::max(worst, std::abs(int(read[i]) - int(rgba[i])));
    EXPECT_LE(worst, 1) << "the pixels of the image, top row first";
}

TEST_F(ProviderOpenCLTest, AnUntransformedStreamImageExportsAsItsOwnStream) {
    // Taken from the same image manager that later exports the image, so the memory object is made
    // in the OpenCL context of that manager's streams.
    Ref<VXStreamManager> streams = VXStreamManager::copyManagerWithImageManager(images.get());
    ASSERT_TRUE(streams);
    Ref<VXImage2DMemObject> memory = VXImage2DMemObject::makeWithContext(
        streams->openCLContext(), VXPixelFormat::pixelFormatRGBA8(), 16, 8, nullptr);
    Ref<VXStreamProvider_VXMemObject> provider = VXStreamProvider_VXMemObject::makeWithMemObject(memory.get(), nullptr);
    Ref<VXStream> stream = VXStream::makeWithProvider(provider.get(), nullptr);
    Ref<VXImage> image = VXImageWithVXStream(stream.get(), nullptr);
    ASSERT_TRUE(image);
    // The comparison is by identity: an export that copied the pixels into a new stream would fail
    // here.
    EXPECT_EQ(VXImageCreateVXStreamForManager(image.get(), images.get(), nullptr), stream);
    // Moved, it is no longer the same stream (and a provider that cannot move pixels gives none).
    Ref<VXImage> moved = image->createTranslatedImage(3, 0);
    EXPECT_FALSE(VXImageVXStreamRepresentation(moved.get()));
    // Holds for a null result as well as for a new stream; what matters is that the untranslated
    // pixels are not handed out as the moved image.
    EXPECT_NE(VXImageCreateVXStreamForManager(moved.get(), images.get(), nullptr), stream);

    // Streams over anything but a 2-D image make no image.
    Ref<VXArrayMemObject> array =
        VXArrayMemObject::makeWithContext(streams->openCLContext(), 4, 4, kVXArrayTypeFloat, nullptr);
    Ref<VXStreamProvider_VXMemObject> arrayProvider =
        VXStreamProvider_VXMemObject::makeWithMemObject(array.get(), nullptr);
    // The stream itself is valid, four elements of four floats, but it has no width and height to
    // show.
    EXPECT_FALSE(VXImageWithVXStream(VXStream::makeWithProvider(arrayProvider.get(), nullptr).get(), nullptr));
    EXPECT_FALSE(VXImageWithVXStream(nullptr, nullptr));
}

}  // namespace
