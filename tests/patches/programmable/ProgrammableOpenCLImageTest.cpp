// The OpenCL kernel patch on images, on PoCL's CPU device inside a graphics context of llvmpipe:
// 2-D image inputs exported through the image manager and outputs written by the kernel, checked
// pixel by pixel against the same operation on the CPU; pixel-format and colour-space ports;
// 3-D image inputs sized by their ports (outputs refused); the layout of outputs when inputs are reused; the
// asynchronous event on outputs; a kernel's image drawn by a sprite.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "graph/VXColor.h"
#include "image/VXImage.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXImagePort.h"
#include "image/VXImageProvider.h"
#include "image/VXPixelFormat.h"
#include "patches/programmable/VXOpenCL.h"
#include "patches/visual/VXClear.h"
#include "patches/visual/VXSprite.h"
#include "platform/Dy/DyColorSpace.h"
#include "platform/Dy/DyContext.h"
#include "platform/Dy/DyImage.h"
#include "platform/Dy/DyImageSource.h"
#include "render/VXGraphicsContext.h"
#include "runtime/VXArray.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXScalarPorts.h"
#include "streams/VXCLContext.h"
#include "streams/VXMemObject.h"
#include "streams/VXStream.h"
#include "streams/VXStreamManager.h"
#include "tests/patches/PatchTestSupport.h"
#include "tests/patches/visual/VisualTestSupport.h"
#include "tests/streams/CLTestSupport.h"
#include "tests/support/GLTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

namespace {

// Inverts the colour of each pixel, keeping its alpha.
const char* const kInvert =
    "__kernel void invert(__read_only image2d_t inputImage, __write_only image2d_t result)\n"
    "{\n"
    "    const sampler_t s = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_NEAREST;\n"
    "    int2 p = (int2)(get_global_id(0), get_global_id(1));\n"
    "    float4 c = read_imagef(inputImage, s, p);\n"
    "    write_imagef(result, p, (float4)(1.0f - c.x, 1.0f - c.y, 1.0f - c.z, c.w));\n"
    "}\n";

// The RGBA bytes of pixel (x, y) of the test pattern.
std::array<uint8_t, 4> patternPixel(size_t x, size_t y) {
    // The explicit casts wrap modulo 256, so the channels repeat at different rates and a shifted,
    // flipped or channel-swapped copy shows up as mismatches. For pixel (100, 50) red is 750 →
    // 238, green 150, blue (100 ^ 50) * 5 = 430 → 174, and alpha 128 + 150 % 128 = 150. Alpha
    // stays within 128..255.
    return {uint8_t(x * 7 + y), uint8_t(y * 3), uint8_t((x ^ y) * 5), uint8_t(128 + (x + y) % 128)};
}

// A width × height image of the pattern in an 8-bit format with the channels in RGBA or BGRA order,
// or in RGBA floats.
Ref<VXImage> patternImage(VXPixelFormat* format, size_t width, size_t height, DyColorSpace* space) {
    // Returns null when the buffer can't be made or opened for writing, so callers that go on to
    // use the image have to check. The colour space only labels the bytes: the pattern is written
    // as it is, without a conversion.
    Ref<VXImagePixelBuffer> pixels = VXImagePixelBuffer::makeWithFormat(format, width, height, nullptr);
    if (!pixels || !pixels->beginUpdatePixels(false, space)) return nullptr;
    // Formats are told apart by pointer, as the accessors hand out shared format objects. A format
    // that is neither of these two is filled as 8-bit RGBA, four bytes to a pixel.
    const bool bgra = format == VXPixelFormat::pixelFormatBGRA8();
    const bool real = format == VXPixelFormat::pixelFormatRGBAf();
    for (size_t y = 0; y < height; ++y) {
        // Rows are reached through bytesPerRow, not width times the pixel size, because a buffer
        // may pad its rows.
        auto* row = static_cast<uint8_t*>(pixels->baseAddress()) + y * pixels->bytesPerRow();
        for (size_t x = 0; x < width; ++x) {
            std::array<uint8_t, 4> p = patternPixel(x, y);
            if (real) {
                // Dividing by 255 puts the floats on the 0..1 scale that read_imagef gives for
                // 8-bit images, so one expected result serves the float and the byte formats: a
                // byte of 51 is stored as 0.2.
                for (size_t c = 0; c < 4; ++c) reinterpret_cast<float*>(row)[x * 4 + c] = float(p[c]) / 255.f;
            } else {
                uint8_t* out = row + x * 4;
                // Only red and blue trade places between the two orders; green and alpha keep
                // theirs.
                out[0] = bgra ? p[2] : p[0];
                out[1] = p[1];
                out[2] = bgra ? p[0] : p[2];
                out[3] = p[3];
            }
        }
    }
    // The update is closed before the image is built on the buffer, so the image never wraps
    // pixels that are still being written.
    pixels->endUpdatePixels();
    return VXImage::makeWithImageBuffer(pixels.get(), nullptr);
}

// Gives a test one graphics context with OpenCL behind it and an empty root patch. Tests put
// kernels under the root with start(), set their ports by hand, call run() and read the result
// port; the static helpers look ports up by key and compare pixels with the pattern.
class OpenCLImageKernel : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the bodies can use graphics and
    // manager without checking them.
    void SetUp() override {
        VX_ASSERT_GL_AVAILABLE();
        std::vector<cl_device_id> devices;
        VX_ASSERT_CL_DEVICES(devices);
        graphics = VXGraphicsContext::makeWithOptions(nullptr);
        ASSERT_TRUE(graphics);
        // The cast gives null if the context's manager is of another type, which the assertion
        // below reports together with a missing OpenCL context.
        manager = dynamic_cast<VXStreamManager*>(graphics->streamManager());
        ASSERT_TRUE(manager && manager->openCLContext());
    }
    void TearDown() override {
        // The check matters when SetUp failed early, as graphics may then be null while the root
        // was never started, and for a test that has already stopped the root itself.
        if (root->isRendering()) graphics->stopRenderingPatch(root.get());
    }
    // Sets the source, puts the patch under the root and starts the whole root, which also sets up
    // any patches added before. The root must not be rendering at the time of the call. The checks
    // are EXPECT because gtest's ASSERT macros only work in functions returning void.
    Ref<VXOpenCL> start(const std::string& source) {
        Ref<VXOpenCL> patch = GFNode::make<VXOpenCL>();
        patch->setSource(source, "sourceCode");
        EXPECT_TRUE(root->addSubpatch(patch.get()));
        EXPECT_TRUE(graphics->startRenderingPatch(root.get(), nullptr));
        return patch;
    }
    // Calls execute directly at time 0 with no arguments, past any graph evaluation, so the kernel
    // sees just the port values the test has set. False means the run was refused or failed.
    bool run(VXOpenCL* patch) { return patch->execute(graphics.get(), 0, KsDictionary()); }
    // Null when the key is missing or its port is of another kind, so looking a port up also
    // checks its type.
    static VXImagePort* imagePort(VXPatch* patch, const std::string& key) {
        return ksCast<VXImagePort>(patch->portForKey(key));
    }
    static VXIndexPort* indexPort(VXPatch* patch, const std::string& key) {
        return ksCast<VXIndexPort>(patch->portForKey(key));
    }
    // The image's pixels as RGBA bytes in its own colour space, top row first.
    std::vector<uint8_t> rgbaBytes(const VXImage* image) {
        const DyRect bounds = image->bounds();
        // Asking for RGBA8 in the image's own colour space leaves only a change of layout and
        // depth. Outputs in float or BGRA can then be compared with the same byte pattern, with no
        // colour matching to shift the values.
        Ref<VXImagePixelBuffer> pixels =
            image->createPixelBufferForManager(graphics->imageManager(), VXPixelFormat::pixelFormatRGBA8(), bounds,
                                               image->provider()->colorSpace(), nullptr);
        // An empty result isn't lost: invertedMismatches counts it as every pixel being wrong.
        if (!pixels) return {};
        const size_t width = pixels->pixelsWide(), height = pixels->pixelsHigh();
        std::vector<uint8_t> bytes(width * height * 4);
        // Copies row by row to drop any padding, so pixel (x, y) starts at (y * width + x) * 4 in
        // the result.
        for (size_t y = 0; y < height; ++y)
            std::memcpy(bytes.data() + y * width * 4,
                        static_cast<const uint8_t*>(pixels->baseAddress()) + y * pixels->bytesPerRow(), width * 4);
        return bytes;
    }
    // How many pixels of a width × height image differ from the inverted pattern by more than one
    // step in a channel.
    static size_t invertedMismatches(const std::vector<uint8_t>& bytes, size_t width, size_t height) {
        // A wrong size, including the empty vector of a failed readback, gives the full pixel
        // count, which fails a comparison with zero and keeps the loop below inside the vector.
        if (bytes.size() != width * height * 4) return width * height;
        size_t wrong = 0;
        for (size_t y = 0; y < height; ++y)
            for (size_t x = 0; x < width; ++x) {
                std::array<uint8_t, 4> p = patternPixel(x, y);
                const uint8_t* got = bytes.data() + (y * width + x) * 4;
                // Alpha is expected unchanged, as in the kernel. Pixel (0, 0) is {0, 0, 0, 128}
                // and has to come back as {255, 255, 255, 128}.
                const int want[4] = {255 - p[0], 255 - p[1], 255 - p[2], p[3]};
                // One step of slack allows for rounding between bytes and floats.
                for (size_t c = 0; c < 4; ++c)
                    if (std::abs(int(got[c]) - want[c]) > 1) {
                        ++wrong;
                        // Leaves the channel loop, so a pixel wrong in several channels counts
                        // once.
                        break;
                    }
            }
        return wrong;
    }

    Ref<VXGraphicsContext> graphics;
    // Borrowed from graphics and valid only as long as that context lives.
    VXStreamManager* manager = nullptr;
    // Declared after graphics, so it is destroyed first, while the context still exists.
    Ref<VXPatch> root = GFNode::make<VXPatch>();
};

}  // namespace

TEST_F(OpenCLImageKernel, AnInvertKernelTurnsA640By480ImageIntoItsInverse) {
    Ref<VXOpenCL> patch = start(kInvert);
    ASSERT_TRUE(patch->hasKernel());
    ASSERT_TRUE(imagePort(patch.get(), "inputImage")) << "an image named input... is an input";
    ASSERT_TRUE(imagePort(patch.get(), "result")) << "a write-only image is an output";
    // The tests that read the work size and argument strings turn this on before they run the
    // kernel.
    patch->setSettingsVisible(true);
    // The name is both the trace label and the format text expected in the input's info string.
    struct Case {
        VXPixelFormat* format;
        const char* name;
    };
    const Case cases[] = {
        {VXPixelFormat::pixelFormatRGBA8(), "RGBA8"},
        {VXPixelFormat::pixelFormatBGRA8(), "BGRA8"},
        {VXPixelFormat::pixelFormatRGBAf(), "RGBAf"},
    };
    // The input is made in this space and the output is expected to carry the very same object, so
    // the comparison below is one of pointers.
    DyColorSpace* linear = VXGetIndexedColorSpace(8);
    // One patch runs all three formats in turn, so a change of input format between runs is
    // covered as well as each format alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<VXImage> input = patternImage(c.format, 640, 480, linear);
        ASSERT_TRUE(input);
        imagePort(patch.get(), "inputImage")->setImageValue(KsValue(Ref<KsObject>(input)));
        ASSERT_TRUE(run(patch.get()));
        VXImage* output = imagePort(patch.get(), "result")->imageValue();
        ASSERT_TRUE(output);
        EXPECT_EQ(output->bounds(), DyRectMake(0, 0, 640, 480));
        EXPECT_EQ(output->provider()->colorSpace(), linear) << "the colour space of the first input";
        EXPECT_EQ(invertedMismatches(rgbaBytes(output), 640, 480), 0u);
        // A two-dimensional kernel reports 0 for the third dimension, not 1.
        EXPECT_EQ(patch->globalWorkSizeString(), "Global Size: 640, 480, 0");
        EXPECT_EQ(patch->inputArgumentsInfoString(),
                  std::string("0: Image2D, Width = 640, Height = 480, Pixel Format = ") + c.name + "\n");
        // rfind with position 0 tests for a prefix. The output's format name is left open, and the
        // whole string is printed on failure.
        EXPECT_EQ(patch->outputArgumentsInfoString().rfind("0: Image2D, Width = 640, Height = 480, Pixel Format = ", 0),
                  0u)
            << patch->outputArgumentsInfoString();
    }
    EXPECT_EQ(VXOpenCL::StringFromPixelFormat(VXPixelFormat::pixelFormatRGBA8()), "RGBA8");
    EXPECT_EQ(VXOpenCL::StringFromPixelFormat(VXPixelFormat::pixelFormatARGB8()), "Unknown");
}

// The smallest input image decides the work and the output's size, unless the output's size
// ports give a smaller one; the output holds the inverse of that corner of the first input.
TEST_F(OpenCLImageKernel, TheSmallestImageOrTheOutputsSizePortsBoundTheWork) {
    // The second image is multiplied by zero: the kernel really reads it, so it takes part as an
    // input, yet the result is still the inverse of the first image alone.
    const char* const kTwoInputs =
        "__kernel void invert(__read_only image2d_t inputImage, __read_only image2d_t inputOther,\n"
        "                     __write_only image2d_t result)\n"
        "{\n"
        "    const sampler_t s = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_NEAREST;\n"
        "    int2 p = (int2)(get_global_id(0), get_global_id(1));\n"
        "    float4 c = read_imagef(inputImage, s, p) + 0.0f * read_imagef(inputOther, s, p);\n"
        "    write_imagef(result, p, (float4)(1.0f - c.x, 1.0f - c.y, 1.0f - c.z, c.w));\n"
        "}\n";
    struct Case {
        size_t otherWidth, otherHeight;
        bool sizedByPorts;
        size_t portWidth, portHeight;
        size_t wantWidth, wantHeight;
    };
    // In turn: a smaller second input shrinks the work to 320 × 240, equal inputs keep 640 × 480,
    // and ports asking for 200 × 100 cut it below both inputs.
    const Case cases[] = {
        {320, 240, false, 0, 0, 320, 240},
        {640, 480, false, 0, 0, 640, 480},
        {640, 480, true, 200, 100, 200, 100},
    };
    Ref<VXOpenCL> patch = start(kTwoInputs);
    Ref<VXImage> first = patternImage(VXPixelFormat::pixelFormatRGBA8(), 640, 480, VXGetIndexedColorSpace(8));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.otherWidth) + (c.sizedByPorts ? " by ports" : ""));
        // The mode is set before the size ports are looked up. The port lists checked further
        // down, on patches left in the default mode, hold no Dim keys, and the lookups below use
        // their result without a null check.
        patch->setAutomaticOutputDimensions(!c.sizedByPorts);
        if (c.sizedByPorts) {
            indexPort(patch.get(), "result-Argument-Dim_X")->setIndexValue(c.portWidth);
            indexPort(patch.get(), "result-Argument-Dim_Y")->setIndexValue(c.portHeight);
        }
        imagePort(patch.get(), "inputImage")->setImageValue(KsValue(Ref<KsObject>(first)));
        imagePort(patch.get(), "inputOther")
            ->setImageValue(KsValue(Ref<KsObject>(patternImage(VXPixelFormat::pixelFormatRGBA8(), c.otherWidth,
                                                               c.otherHeight, VXGetIndexedColorSpace(8)))));
        ASSERT_TRUE(run(patch.get()));
        VXImage* output = imagePort(patch.get(), "result")->imageValue();
        ASSERT_TRUE(output);
        EXPECT_EQ(output->bounds(), DyRectMake(0, 0, double(c.wantWidth), double(c.wantHeight)));
        // The pattern depends only on x and y, so the corner of a large pattern equals a small
        // pattern. The wanted size can therefore be checked directly, without cropping the 640 ×
        // 480 input.
        EXPECT_EQ(invertedMismatches(rgbaBytes(output), c.wantWidth, c.wantHeight), 0u);
    }
}

// The layout of an image output follows the widest input on every run, also when the input is
// reused from the run before (8-bit inputs give 8-bit outputs, float inputs float ones).
TEST_F(OpenCLImageKernel, OutputLayoutsFollowTheInputsAlsoWhenTheyAreReused) {
    Ref<VXOpenCL> patch = start(kInvert);
    // outputType is not compared itself; it picks which element type number is expected of the
    // output's native format.
    struct Case {
        VXPixelFormat* input;
        int32_t outputType;
    };
    // The float case comes first, so the 8-bit case also shows that the patch doesn't hold on to
    // the wider layout of earlier runs.
    const Case cases[] = {{VXPixelFormat::pixelFormatRGBAf(), kVXArrayTypeFloat},
                          {VXPixelFormat::pixelFormatRGBA8(), kVXArrayTypeUInt8}};
    for (const Case& c : cases) {
        imagePort(patch.get(), "inputImage")
            ->setImageValue(KsValue(Ref<KsObject>(patternImage(c.input, 16, 8, VXGetIndexedColorSpace(8)))));
        // The port is set once per case. The first frame meets a new input and the next two meet
        // the same one again, which is where a layout worked out only for new inputs would go
        // wrong.
        for (int frame = 0; frame < 3; ++frame) {
            ASSERT_TRUE(run(patch.get()));
            VXImage* output = imagePort(patch.get(), "result")->imageValue();
            ASSERT_TRUE(output);
            VXPixelFormat* format = output->provider()->nativePixelFormat();
            ASSERT_TRUE(format);
            EXPECT_EQ(VXPixelFormatElementType(format), c.outputType == kVXArrayTypeFloat ? 10 : 2)
                << format->name() << " at frame " << frame;
        }
    }
}

TEST_F(OpenCLImageKernel, PixelFormatAndColorSpacePortsChooseTheLayouts) {
    Ref<VXOpenCL> patch = start(kInvert);
    patch->setCustomPixelFormat(true);
    // Reads the ports afresh on each call, since switching the option adds and removes them.
    auto keys = [&] {
        std::vector<std::string> all;
        for (GFPort* port : patch->flattenedParameterPorts()) all.push_back(*port->key());
        return all;
    };
    // Option ports come right after their argument. Those of the output are listed among the
    // parameters too, though the output image itself is a result port and so is absent here.
    EXPECT_EQ(keys(), (std::vector<std::string>{"inputImage", "inputImage-00-PixelFormat", "inputImage-00-ColorSpace",
                                                "result-00-Result-PixelFormat", "result-00-Result-ColorSpace"}));
    VXIndexPort* inputFormat = indexPort(patch.get(), "inputImage-00-PixelFormat");
    VXIndexPort* resultFormat = indexPort(patch.get(), "result-00-Result-PixelFormat");
    VXIndexPort* resultSpace = indexPort(patch.get(), "result-00-Result-ColorSpace");
    ASSERT_TRUE(inputFormat && resultFormat && resultSpace);
    // The largest index is one less than the number of menu entries: 3 goes with the four formats
    // and 2 with the three colour spaces checked below.
    EXPECT_EQ(inputFormat->maxIndexValue(), 3u);
    EXPECT_EQ(resultSpace->maxIndexValue(), 2u);
    // The dictionary is kept in a local while the pointer from find is in use, and the value is
    // copied on return. A missing dictionary or name gives an empty value, which fails the
    // comparisons.
    auto attribute = [&](const std::string& key, const char* name) {
        std::optional<KsDictionary> attributes = patch->portForKey(key)->attributes();
        const KsValue* value = attributes ? attributes->find(name) : nullptr;
        return value ? *value : KsValue();
    };
    EXPECT_EQ(attribute("inputImage-00-PixelFormat", "name"), KsValue("inputImage Pixel Format"));
    EXPECT_EQ(attribute("result-00-Result-ColorSpace", "name"), KsValue("result Color Space"));
    ASSERT_TRUE(attribute("result-00-Result-ColorSpace", "menu").getIfArray());
    EXPECT_EQ(attribute("result-00-Result-ColorSpace", "menu").getIfArray()->size(), 3u);
    ASSERT_TRUE(attribute("inputImage-00-PixelFormat", "menu").getIfArray());
    EXPECT_EQ(attribute("inputImage-00-PixelFormat", "menu").getIfArray()->size(), 4u);

    patch->setSettingsVisible(true);
    DyColorSpace* rendering = graphics->colorSpace();
    ASSERT_TRUE(rendering);
    // The input is made in the rendering space, so outputs left in that space can be checked
    // against the plain pattern.
    Ref<VXImage> input = patternImage(VXPixelFormat::pixelFormatRGBA8(), 32, 16, rendering);
    imagePort(patch.get(), "inputImage")->setImageValue(KsValue(Ref<KsObject>(input)));
    // The first three are menu indexes. A null result means that the output's format isn't checked
    // in that case.
    struct Case {
        uint64_t inputFormat, resultFormat, resultSpace;
        const char* inputName;
        VXPixelFormat* result;
        DyColorSpace* space;
    };
    // Index 0 leaves the choice to the patch: the input is reported in its own RGBA8 and the
    // output keeps the input's space. In the second row 3 reads the input as RGBAf, 2 writes RGBAh
    // and 1 selects the indexed space; in the third, colour space 2 is the rendering space.
    const Case cases[] = {
        {0, 0, 0, "RGBA8", nullptr, rendering},
        // A format chosen for an unchanged input makes its memory again.
        {3, 2, 1, "RGBAf", VXPixelFormat::pixelFormatRGBAh(), VXGetIndexedColorSpace(8)},
        {1, 3, 2, "RGBA8", VXPixelFormat::pixelFormatRGBAf(), rendering},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inputName);
        inputFormat->setIndexValue(c.inputFormat);
        resultFormat->setIndexValue(c.resultFormat);
        resultSpace->setIndexValue(c.resultSpace);
        ASSERT_TRUE(run(patch.get()));
        VXImage* output = imagePort(patch.get(), "result")->imageValue();
        ASSERT_TRUE(output);
        if (c.result) {
            EXPECT_EQ(output->provider()->nativePixelFormat(), c.result);
        }
        EXPECT_EQ(output->provider()->colorSpace(), c.space);
        EXPECT_EQ(patch->inputArgumentsInfoString(),
                  std::string("0: Image2D, Width = 32, Height = 16, Pixel Format = ") + c.inputName + "\n");
        // Pixels are compared only where the output stays in the input's space; in another space
        // the same colours may have other byte values.
        if (c.space == rendering) {
            EXPECT_EQ(invertedMismatches(rgbaBytes(output), 32, 16), 0u);
        }
    }

    // The option is saved, and the ports with their values come back with it.
    Ref<VXPatch> copy = vxtest::throughFile(patch.get());
    auto* restored = ksCast<VXOpenCL>(copy.get());
    ASSERT_TRUE(restored);
    EXPECT_TRUE(restored->customPixelFormat());
    ASSERT_TRUE(indexPort(restored, "result-00-Result-PixelFormat"));
    // 3 is the result format set by the last case of the loop above.
    EXPECT_EQ(indexPort(restored, "result-00-Result-PixelFormat")->indexValue(), 3u);
    patch->setCustomPixelFormat(false);
    EXPECT_EQ(keys(), std::vector<std::string>{"inputImage"});

    // An argument whose name ends like an option port is an argument all the same.
    patch->setCustomPixelFormat(true);
    // The kernel never reads inputImage. The image is there to give the work its size, so the
    // output is 32 × 16 like the input.
    patch->setSource(
        "__kernel void fill(int levelPixelFormat, __read_only image2d_t inputImage, __write_only image2d_t result) {\n"
        "    write_imagef(result, (int2)(get_global_id(0), get_global_id(1)), (float4)(levelPixelFormat / 255.0f));\n"
        "}\n",
        "sourceCode");
    ASSERT_TRUE(indexPort(patch.get(), "levelPixelFormat"));
    // 51 / 255 is 0.2, written to all four channels, which reads back as the byte 51.
    indexPort(patch.get(), "levelPixelFormat")->setIndexValue(51);
    imagePort(patch.get(), "inputImage")->setImageValue(KsValue(Ref<KsObject>(input)));
    ASSERT_TRUE(run(patch.get()));
    ASSERT_TRUE(imagePort(patch.get(), "result")->imageValue());
    std::vector<uint8_t> filled = rgbaBytes(imagePort(patch.get(), "result")->imageValue());
    ASSERT_EQ(filled.size(), 32u * 16u * 4u);
    // The first byte is the red of the first pixel and the last byte the alpha of the last one, so
    // the fill is checked at both ends of the image.
    EXPECT_EQ(filled[0], 51);
    EXPECT_EQ(filled[filled.size() - 1], 51);
}

// The third input argument carries the number 02; a "__rd" image is an input, a pointer input
// before it counts among the inputs.
TEST_F(OpenCLImageKernel, OptionPortsOfImagesAreNumberedByTheirPlaceAmongTheInputs) {
    // This patch is never started: _parseKernel is called on the text alone, and an empty return
    // means that it was accepted.
    Ref<VXOpenCL> patch = GFNode::make<VXOpenCL>();
    patch->setCustomPixelFormat(true);
    ASSERT_TRUE(patch
                    ->_parseKernel("__kernel void k(float gain, __global const float *table, __rd image2d_t picture, "
                                   "__write_only image2d_t out, __global float *values) {}",
                                   "k")
                    .empty());
    std::vector<std::string> inputs, outputs;
    for (GFPort* port : patch->flattenedParameterPorts()) inputs.push_back(*port->key());
    for (GFPort* port : patch->flattenedResultPorts()) outputs.push_back(*port->key());
    // gain takes place 00 and table 01 although neither has option ports, so picture gets 02.
    // Outputs are counted on their own, which is why out starts again at 00.
    EXPECT_EQ(inputs,
              (std::vector<std::string>{"gain", "table", "picture", "picture-02-PixelFormat", "picture-02-ColorSpace",
                                        "out-00-Result-PixelFormat", "out-00-Result-ColorSpace"}));
    EXPECT_EQ(outputs, (std::vector<std::string>{"out", "values"}));
}

// A 3-D image input takes its width, height and depth from its ports, and a buffer output gets one
// element per voxel.
TEST_F(OpenCLImageKernel, AThreeDimensionalImageInputIsSizedByItsPorts) {
    // The kernel lays the voxels out with x fastest, then y, then z. With a size of 4 × 3 × 2,
    // voxel (1, 2, 1) goes to 1 + 4 * (2 + 3 * 1) = 21.
    Ref<VXOpenCL> patch = start(
        "__kernel void sum(__read_only image3d_t inputVolume, __global float *sums)\n"
        "{\n"
        "    const sampler_t s = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_NEAREST;\n"
        "    int x = get_global_id(0), y = get_global_id(1), z = get_global_id(2);\n"
        "    float4 v = read_imagef(inputVolume, s, (int4)(x, y, z, 0));\n"
        "    sums[x + get_global_size(0) * (y + get_global_size(1) * z)] = v.x + v.y + v.z + v.w;\n"
        "}\n");
    ASSERT_TRUE(patch->hasKernel());
    patch->setSettingsVisible(true);
    const uint64_t w = 4, h = 3, d = 2;
    // 24 elements of four floats, one element per voxel, with the floats counting up in halves.
    // Element 21 holds 42, 42.5, 43 and 43.5, so its sum is 171; a voxel read from the wrong place
    // gives another sum.
    Ref<VXArray> voxels = VXArray::make(w * h * d, 4, kVXArrayTypeFloat);
    for (size_t i = 0; i < w * h * d * 4; ++i) voxels->data<float>()[i] = float(i) * 0.5f;
    ksCast<VXStructurePort>(patch->portForKey("inputVolume"))
        ->setStructureValue(KsValue(Ref<KsObject>(VXStream::makeWithArray(voxels.get(), nullptr))));
    // The array is a flat run of 24 elements and doesn't say how they are arranged; these three
    // ports give it the shape.
    for (auto [key, value] :
         {std::pair{"inputVolume-Input-Argument-Dim_X", w}, std::pair{"inputVolume-Input-Argument-Dim_Y", h},
          std::pair{"inputVolume-Input-Argument-Dim_Z", d}})
        indexPort(patch.get(), key)->setIndexValue(value);
    ASSERT_TRUE(run(patch.get()));
    // A buffer output arrives as a stream, and the array with the numbers is that stream's source.
    auto* stream = ksCast<VXStream>(ksCast<VXStructurePort>(patch->portForKey("sums"))->structureValue());
    ASSERT_TRUE(stream);
    VXArray* sums = stream->sourceRepresentation().getIfObject<VXArray>();
    ASSERT_TRUE(sums);
    ASSERT_EQ(sums->count(), w * h * d);
    for (size_t i = 0; i < w * h * d; ++i) {
        const float* v = voxels->data<float>() + i * 4;
        EXPECT_FLOAT_EQ(sums->data<float>()[i], v[0] + v[1] + v[2] + v[3]) << i;
    }
    EXPECT_EQ(patch->globalWorkSizeString(), "Global Size: 4, 3, 2");
    EXPECT_EQ(patch->inputArgumentsInfoString(),
              "0: Image3D, Width = 4, Height = 3, Depth = 2, Component Count = 4, Type = Float\n");

    // 3-D image memory objects are read-only: an output of that kind fails the run with a line
    // instead of being written.
    patch->setSource("__kernel void copy(__read_only image3d_t inputVolume, __write_only image3d_t volume) { }\n",
                     "sourceCode");
    // The source is accepted and yields a kernel, so the refusal checked below comes from the run
    // and not from building.
    ASSERT_TRUE(patch->hasKernel());
    ksCast<VXStructurePort>(patch->portForKey("inputVolume"))
        ->setStructureValue(KsValue(Ref<KsObject>(VXStream::makeWithArray(voxels.get(), nullptr))));
    for (auto [key, value] :
         {std::pair{"inputVolume-Input-Argument-Dim_X", w}, std::pair{"inputVolume-Input-Argument-Dim_Y", h},
          std::pair{"inputVolume-Input-Argument-Dim_Z", d}})
        indexPort(patch.get(), key)->setIndexValue(value);
    // Opened just before the run, so that the line it finds comes from this run.
    LogCapture log;
    EXPECT_FALSE(run(patch.get()));
    EXPECT_TRUE(log.containsText("3-D image outputs cannot be written"));
}

// In the asynchronous mode the output's memory object carries the kernel's event and its readers
// wait for it; outputs are made anew for each run.
TEST_F(OpenCLImageKernel, OutputsCarryTheKernelsEventInTheAsynchronousMode) {
    Ref<VXOpenCL> patch = start(kInvert);
    imagePort(patch.get(), "inputImage")
        ->setImageValue(
            KsValue(Ref<KsObject>(patternImage(VXPixelFormat::pixelFormatRGBA8(), 64, 64, VXGetIndexedColorSpace(8)))));
    ASSERT_TRUE(run(patch.get()));
    // Holding a reference keeps the first image alive through the second run. Otherwise its
    // address could be given to the new image, and the pointer comparison below would mean
    // nothing.
    Ref<VXImage> first(imagePort(patch.get(), "result")->imageValue());
    ASSERT_TRUE(run(patch.get()));
    VXImage* second = imagePort(patch.get(), "result")->imageValue();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.get(), second);
    // The chain from image to memory: the provider's source is a stream, and the stream's source
    // is the memory object the kernel wrote.
    auto* stream = ksCast<VXStream>(second->provider()->sourceRepresentation().getIfObject());
    ASSERT_TRUE(stream);
    auto* memory = stream->sourceRepresentation().getIfObject<VXImage2DMemObject>();
    ASSERT_TRUE(memory);
    EXPECT_EQ(memory->status(), kVXMemObjectUpdated);
    // The mode belongs to the context, so the test accepts either one and checks the event that
    // goes with it.
    if (manager->openCLContext()->isAsynchronous())
        EXPECT_TRUE(memory->event()) << "the reader waits for the kernel";
    else
        EXPECT_FALSE(memory->event());
    // In the asynchronous mode these bytes are right only if the readback waited for the kernel to
    // finish.
    EXPECT_EQ(invertedMismatches(rgbaBytes(second), 64, 64), 0u);
}

// A kernel's output image feeds another kernel as the very memory object the first one wrote (the
// exporter answers an untransformed stream image with its own stream), and the negative of the
// negative is the picture again. The first patch is set up twice: its kernel comes back.
TEST_F(OpenCLImageKernel, AKernelsImageReachesTheNextKernelWithoutACopy) {
    Ref<VXOpenCL> first = start(kInvert);
    // The root has to be stopped before start() can start it again with the second patch beside
    // the first.
    graphics->stopRenderingPatch(root.get());
    EXPECT_FALSE(first->hasKernel()) << "cleanup lets the kernel go";
    Ref<VXOpenCL> second = start(kInvert);
    EXPECT_TRUE(first->hasKernel());
    imagePort(first.get(), "inputImage")
        ->setImageValue(
            KsValue(Ref<KsObject>(patternImage(VXPixelFormat::pixelFormatRGBA8(), 48, 40, VXGetIndexedColorSpace(8)))));
    // The first kernel runs before its result is read and handed over by hand; there is no
    // connection between the two patches.
    ASSERT_TRUE(run(first.get()));
    VXImage* negative = imagePort(first.get(), "result")->imageValue();
    ASSERT_TRUE(negative);
    imagePort(second.get(), "inputImage")->setImageValue(KsValue(Ref<KsObject>(negative)));
    ASSERT_TRUE(run(second.get()));
    auto* stream = ksCast<VXStream>(negative->provider()->sourceRepresentation().getIfObject());
    ASSERT_TRUE(stream);
    // Only the input image is listed in the argument infos, so index 0 is inputImage.
    ASSERT_EQ(second->argumentInfos().size(), 1u);
    // Comparing addresses is what shows that nothing was copied; equal pixels would not.
    EXPECT_EQ(second->argumentInfos()[0]->memObject.get(),
              stream->sourceRepresentation().getIfObject<VXImage2DMemObject>());
    VXImage* back = imagePort(second.get(), "result")->imageValue();
    ASSERT_TRUE(back);
    std::vector<uint8_t> bytes = rgbaBytes(back);
    ASSERT_EQ(bytes.size(), 48u * 40u * 4u);
    size_t wrong = 0;
    // Two inversions cancel out, so the pattern itself is expected. This loop counts channels, not
    // pixels, and allows one step for rounding.
    for (size_t y = 0; y < 40; ++y)
        for (size_t x = 0; x < 48; ++x)
            for (size_t c = 0; c < 4; ++c)
                if (std::abs(int(bytes[(y * 48 + x) * 4 + c]) - int(patternPixel(x, y)[c])) > 1) ++wrong;
    EXPECT_EQ(wrong, 0u);
}

TEST_F(OpenCLImageKernel, ImagesNeedAGraphicsContext) {
    Ref<VXOpenCL> patch = GFNode::make<VXOpenCL>();
    patch->setSource(kInvert, "sourceCode");
    // A plain context rather than a graphics one. The patch is added and started by hand because
    // start() would use the fixture's graphics context.
    Ref<VXContext> plain = makeRef<VXContext>();
    ASSERT_TRUE(root->addSubpatch(patch.get()));
    ASSERT_TRUE(plain->startRenderingPatch(root.get(), nullptr));
    imagePort(patch.get(), "inputImage")
        ->setImageValue(
            KsValue(Ref<KsObject>(patternImage(VXPixelFormat::pixelFormatRGBA8(), 8, 8, VXGetIndexedColorSpace(8)))));
    LogCapture log;
    EXPECT_FALSE(patch->execute(plain.get(), 0, KsDictionary()));
    EXPECT_TRUE(log.containsText("image arguments need a graphics context"));
    // Stopped on the context that started it, so TearDown finds the root idle and doesn't stop it
    // on the other one.
    plain->stopRenderingPatch(root.get());
}

// On screen: a sprite filling an 80 × 80 viewport draws the kernel's output image, the inverse of a
// flat colour.
TEST(OpenCLImageKernelDrawing, ASpriteDrawsTheKernelsImage) {
    VX_ASSERT_GL_AVAILABLE();
    std::vector<cl_device_id> devices;
    VX_ASSERT_CL_DEVICES(devices);
    vxtest::VisualScene scene(80, 80);
    auto* clear = scene.add<VXClear>();
    // Black is far from the expected colour, so a sprite that draws nothing fails the pixel
    // checks.
    clear->inputColor->setRGBA(0, 0, 0, 1);
    auto* kernel = scene.add<VXOpenCL>();
    kernel->setSource(kInvert, "sourceCode");
    auto* sprite = scene.add<VXSprite>();
    sprite->inputWidth->setDoubleValue(2);
    sprite->inputHeight->setDoubleValue(2);
    // The scene has to render before the kernel has an image or the sprite a connection; both are
    // given to the running scene afterwards.
    ASSERT_TRUE(scene.render());
    // The input is made in the scene's own colour space, so no conversion should change the flat
    // colour on its way to the screen.
    DyColorSpace* space = scene.context()->colorSpace();
    Ref<VXImagePixelBuffer> pixels =
        VXImagePixelBuffer::makeWithFormat(VXPixelFormat::pixelFormatRGBA8(), 16, 16, nullptr);
    ASSERT_TRUE(pixels && pixels->beginUpdatePixels(false, space));
    for (size_t y = 0; y < 16; ++y) {
        auto* row = static_cast<uint8_t*>(pixels->baseAddress()) + y * pixels->bytesPerRow();
        for (size_t x = 0; x < 16; ++x) {
            const uint8_t rgba[4] = {40, 100, 200, 255};
            std::memcpy(row + x * 4, rgba, 4);
        }
    }
    pixels->endUpdatePixels();
    ksCast<VXImagePort>(kernel->portForKey("inputImage"))
        ->setImageValue(KsValue(Ref<KsObject>(VXImage::makeWithImageBuffer(pixels.get(), nullptr))));
    // From here on the kernel runs because the sprite asks for its image during render(), not
    // through a direct call to execute.
    ASSERT_TRUE(scene.root->createConnectionFromPort(ksCast<VXPort>(kernel->portForKey("result")), sprite->inputImage));
    ASSERT_TRUE(scene.render());
    ASSERT_TRUE(ksCast<VXImage>(sprite->inputImage->value().getIfObject())) << "the sprite has the image";
    // The inverse of {40, 100, 200, 255} is {215, 155, 55, 255}. The centre and two points near
    // opposite corners show that the image fills the viewport.
    for (auto [x, y] : {std::pair{40, 40}, std::pair{5, 5}, std::pair{74, 70}})
        EXPECT_TRUE(vxtest::near(scene.pixel(x, y), {215, 155, 55, 255})) << x << ", " << y;
}

// The example composition (written by python's plistlib) renders through the command-line tool:
// at 0 s the sprite shows the picture, at 0.5 s its negative.
TEST(OpenCLImageKernelFile, TheExampleRendersThePictureAndItsNegative) {
    VX_ASSERT_GL_AVAILABLE();
    std::vector<cl_device_id> devices;
    VX_ASSERT_CL_DEVICES(devices);
    vxtest::TempDir dir;
    // Under the leak checker the tool passes over what PoCL and LLVM keep until the process ends.
    const std::string suppressions = dir.str() + "/leaks.txt";
    vxtest::writeFile(suppressions, "leak:libLLVM-15.so\nleak:libpocl.so\n");
    std::string out;
    // The time range gives two frames, at 0 s and 0.5 s, written as frame-0.png and frame-1.png.
    // On failure the tool's output is printed.
    ASSERT_EQ(vxtest::runCommand("LSAN_OPTIONS=suppressions=" + suppressions + " " + VX_TEST_BINARY_DIR +
                                     "/tools/vexilo-render --strict " + VX_TEST_SOURCE_DIR +
                                     "/examples/opencl-image.vxc --size 320x240 --times 0:0.5:0.5 --output " +
                                     dir.str() + "/frame-%d.png",
                                 &out),
              0)
        << out;
    // Decodes a frame and draws it into tightly packed RGBA rows. If decoding fails the vector
    // keeps its full size and stays zero, so the indexing below remains in range and the check on
    // the picture's blue fails.
    auto pixels = [&](int frame) {
        const std::string bytes = vxtest::readFile(dir.str() + "/frame-" + std::to_string(frame) + ".png");
        Ref<DyImageSource> source = DyImageSourceCreateWithData(KsBytes(bytes.begin(), bytes.end()));
        Ref<DyImage> image = source ? DyImageSourceCreateImageAtIndex(source.get(), 0) : nullptr;
        std::vector<uint8_t> rgba(320 * 240 * 4);
        if (!image) return rgba;
        Ref<DyContext> canvas = DyBitmapContextCreate(rgba.data(), 320, 240, 8, 320 * 4,
                                                      DyColorSpaceCreateWithName(kDyColorSpaceGenericRGB).get(),
                                                      kDyImageAlphaPremultipliedLast | kDyBitmapByteOrder32Big);
        DyContextDrawImage(canvas.get(), DyRectMake(0, 0, 320, 240), image.get());
        return rgba;
    };
    const std::vector<uint8_t> picture = pixels(0), negative = pixels(1);
    // The sprite, 1.2 units of 160 pixels, covers 64..256 by 24..216; the picture's corners.
    for (auto [x, y] : {std::pair{68, 28}, std::pair{252, 28}, std::pair{68, 212}, std::pair{252, 212}}) {
        // Rows are 320 pixels of four bytes, so point (68, 28) starts at (28 * 320 + 68) * 4 =
        // 36112. The points lie about four pixels inside the sprite's edges, clear of any blending
        // there.
        const uint8_t* p = picture.data() + (size_t(y) * 320 + size_t(x)) * 4;
        const uint8_t* n = negative.data() + (size_t(y) * 320 + size_t(x)) * 4;
        // Alpha is left out, as the kernel doesn't invert it. The wider tolerance leaves room for
        // the drawing, the PNG file and the colour conversion on the way.
        for (size_t c = 0; c < 3; ++c) EXPECT_NEAR(int(n[c]), 255 - int(p[c]), 6) << x << ", " << y << " channel " << c;
        EXPECT_NEAR(int(p[2]), 96, 8) << "the picture's blue";
    }
    const uint8_t* topLeft = picture.data() + (size_t(28) * 320 + 68) * 4;
    EXPECT_LT(int(topLeft[0]), 30);
    EXPECT_LT(int(topLeft[1]), 30);
    // Point (5, 5) lies outside the sprite's 64..256 by 24..216, so it shows the background alone.
    const uint8_t* background = picture.data() + (size_t(5) * 320 + 5) * 4;
    EXPECT_NEAR(int(background[0]), 26, 3) << "the clear colour around the sprite";
}
