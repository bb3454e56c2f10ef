// The image histogram patch: exact counts against an independent count in python3
// (tests/fixtures/visual/histogram.py) of the same pixels written to a file, in each working
// format and through a conversion, plus the small cases and the failure paths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "VisualTestSupport.h"
#include "image/VXImageManager.h"
#include "patches/visual/VXImageHistogram.h"
#include "runtime/VXStructure.h"
#include "tests/patches/values/gl/ValueGLTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

// A null image becomes an empty KsValue, the same value the missing-image test sets by hand.
KsValue valueOf(const Ref<VXImage>& image) { return image ? KsValue(Ref<KsObject>(image)) : KsValue(); }

// A deterministic sequence of bytes.
struct Bytes {
    // The fixed seed makes each run produce the same pixels, so a mismatch can be reproduced.
    // Every Bytes starts the sequence again.
    uint32_t state = 12345;
    uint8_t next() {
        state = state * 1103515245u + 12345u;
        // Bits 16 to 23 are used because the low bits of a generator modulo 2^32 repeat quickly;
        // the lowest one merely alternates.
        return uint8_t(state >> 16);
    }
};

// An image over a pixel buffer of `format`, filled by `fill(row, x, y)` (rows top first, packed),
// and the same bytes written to `path`.
template <class F>
Ref<VXImage> bufferImage(VXPixelFormat* format, uint64_t w, uint64_t h, const std::string& path, F fill) {
    // The checks here are EXPECT rather than ASSERT because ASSERT returns without a value, which
    // a function returning an image cannot do. The null test below then stops before the buffer is
    // used.
    Ref<VXImagePixelBuffer> b = VXImagePixelBuffer::makeWithFormat(format, w, h, nullptr);
    EXPECT_TRUE(b && b->beginUpdatePixels(true, format->defaultColorSpace()));
    if (!b) return nullptr;
    // Only this many bytes of each row go to the file. The row address is asked of the buffer each
    // time, so any padding between its rows stays out of what python reads.
    const uint64_t packed = format->packedBytesPerRowForWidth(w);
    // The stream is flushed and closed when this function returns, so the file is complete before
    // a test hands its path to python.
    std::ofstream out(path, std::ios::binary);
    for (uint64_t y = 0; y < h; ++y) {
        auto* row = static_cast<uint8_t*>(b->baseAddressForSkippedRows(y, 0));
        for (uint64_t x = 0; x < w; ++x) fill(row, x, y);
        out.write(reinterpret_cast<const char*>(row), std::streamsize(packed));
    }
    // The update ends before the image is made, so the image wraps a buffer that is no longer
    // being written.
    b->endUpdatePixels();
    return VXImage::makeWithImageBuffer(b.get(), nullptr);
}

// The counts python3 finds, one line of 256 per channel.
std::vector<std::vector<uint64_t>> countedByPython(const std::string& path, const char* layout, uint64_t w,
                                                   uint64_t h) {
    // Receives the script's output, which is parsed below and also printed when the command fails.
    std::string output;
    const std::string script = std::string(VX_TEST_SOURCE_DIR) + "/tests/fixtures/visual/histogram.py";
    EXPECT_EQ(vxtest::runCommand("python3 '" + script + "' '" + path + "' " + layout + " " + std::to_string(w) + " " +
                                     std::to_string(h),
                                 &output),
              0)
        << output;
    std::vector<std::vector<uint64_t>> channels;
    std::istringstream lines(output);
    // Each line adds a channel even if it holds no numbers, so the caller has to check the number
    // of channels before indexing.
    for (std::string line; std::getline(lines, line);) {
        std::istringstream numbers(line);
        channels.emplace_back();
        for (uint64_t n; numbers >> n;) channels.back().push_back(n);
    }
    return channels;
}

// The members of a histogram output times the pixel count, as whole counts; empty when the
// output is not a structure of 256 single-precision numbers.
std::vector<uint64_t> countsOf(VXStructurePort* port, double pixels) {
    VXStructure* s = port->structureValue();
    // An empty result can't equal 256 counts, so a missing or wrongly sized output fails the
    // caller's comparison instead of being dereferenced.
    if (!s || s->count() != 256) return {};
    std::vector<uint64_t> counts;
    double sum = 0;
    for (size_t i = 0; i < 256; ++i) {
        const KsValue v = s->memberAtIndex(i);
        EXPECT_EQ(v.numberType(), KsNumberType::Float32) << i;
        EXPECT_TRUE(s->keyAtIndex(i).isNull()) << "no keys";
        sum += v.doubleValue();
        // The outputs are fractions in single precision, so the product is only close to a whole
        // number. With 851 pixels, a count of 3 is stored as about 0.003525 and comes back within
        // a tiny fraction of 3, which rounding removes.
        counts.push_back(uint64_t(std::llround(v.doubleValue() * pixels)));
    }
    // The tolerance allows for the rounding of 256 separate floats.
    EXPECT_NEAR(sum, 1.0, 1e-5);
    return counts;
}

class VisualImageHistogram : public ::testing::Test {
protected:
    void SetUp() override {
        VX_ASSERT_GL_AVAILABLE();
        // The skip returns from SetUp before the histogram exists.
        if (vxtest::runCommand("python3 -c 'import struct' 2>/dev/null") != 0) GTEST_SKIP() << "python3 is missing";
        ASSERT_TRUE(scene.render());
        histogram = GFNode::make<VXImageHistogram>();
        ASSERT_TRUE(histogram->startRendering(scene.context(), nullptr));
    }
    void TearDown() override {
        // TearDown runs even after SetUp skipped or failed an assertion, when histogram may still
        // be null.
        if (histogram) histogram->stopRendering();
    }
    bool run() { return histogram->execute(scene.context(), 0, KsDictionary()); }
    // The order red, green, blue, alpha is the one that Case::order is indexed by.
    std::vector<VXStructurePort*> outputs() const {
        return {histogram->outputRedHistogram, histogram->outputGreenHistogram, histogram->outputBlueHistogram,
                histogram->outputAlphaHistogram};
    }

    // Declared before the histogram, so it is destroyed after it: members go in reverse order.
    vxtest::VisualScene scene{16, 16};
    Ref<VXImageHistogram> histogram;
    vxtest::TempDir dir;
};

TEST_F(VisualImageHistogram, CountsMatchAnIndependentCountInEveryWorkingFormat) {
    // The sides are odd and unequal, so swapped dimensions or a wrong row length would disturb the
    // counts. An I8 row is 37 bytes, not a multiple of four.
    constexpr uint64_t kW = 37, kH = 23;
    // Values below 0, above 1 and not a number, along with exact multiples of 1/256 and the
    // largest float below 1, where a slightly different rounding would move a sample to the
    // neighbouring bin.
    const float specials[] = {0.0f,       1.0f,         -0.5f, 3.0f,        std::numeric_limits<float>::quiet_NaN(),
                              1.0f / 256, 255.0f / 256, 0.5f,  0.99999994f, 1e-9f};
    struct Case {
        const char* name;
        VXPixelFormat* format;
        const char* layout;
        int channels;
        // Which channel of the file each output (red, green, blue, alpha) counts.
        int order[4];
    };
    // In ARGB8 the file's channel 0 is alpha, so the red output is compared with channel 1 and the
    // alpha output with channel 0. One-channel images compare all four outputs with the same
    // counts.
    const Case cases[] = {
        {"ARGB8", VXPixelFormat::pixelFormatARGB8(), "ARGB8", 4, {1, 2, 3, 0}},
        // Read as ARGB8 after the manager reorders the bytes.
        {"RGBA8", VXPixelFormat::pixelFormatRGBA8(), "RGBA8", 4, {0, 1, 2, 3}},
        {"I8", VXPixelFormat::pixelFormatI8(), "I8", 1, {0, 0, 0, 0}},
        {"RGBAf", VXPixelFormat::pixelFormatRGBAf(), "RGBAf", 4, {0, 1, 2, 3}},
        {"If", VXPixelFormat::pixelFormatIf(), "If", 1, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.str() + "/" + c.name + ".raw";
        Bytes bytes;
        // Counts on across pixels and channels, so the special values are used in turn and start
        // over after the tenth.
        size_t special = 0;
        // The layout's last letter tells the sample type: "RGBAf" and "If" hold floats, the others
        // bytes.
        const bool floats = c.layout[std::strlen(c.layout) - 1] == 'f';
        Ref<VXImage> image = bufferImage(c.format, kW, kH, path, [&](uint8_t* row, uint64_t x, uint64_t) {
            for (int k = 0; k < c.channels; ++k) {
                if (!floats) {
                    // Alpha of premultiplied 8-bit pixels bounds the colour: keep alpha opaque.
                    const bool alpha = c.channels == 4 && k == (c.format == VXPixelFormat::pixelFormatARGB8() ? 0 : 3);
                    // Samples are interleaved: pixel 5, channel 2 of a four-channel image is byte
                    // 5 * 4 + 2 = 22.
                    row[x * uint64_t(c.channels) + uint64_t(k)] = alpha ? 255 : bytes.next();
                    continue;
                }
                // Every tenth sample a value on or past an edge, the others spread over 0 to 1.
                const float v = bytes.next() % 10 == 0 ? specials[special++ % std::size(specials)]
                                                       : float(bytes.next()) / 255.0f * 0.999f;
                // Float samples take four bytes each, so pixel 5, channel 2 of RGBAf starts at
                // byte 88. Copying the bytes avoids writing a float through a uint8_t pointer.
                std::memcpy(row + 4 * (x * uint64_t(c.channels) + uint64_t(k)), &v, 4);
            }
        });
        ASSERT_TRUE(image);
        histogram->inputImage->setImageValue(valueOf(image));
        ASSERT_TRUE(run());
        const std::vector<std::vector<uint64_t>> python = countedByPython(path, c.layout, kW, kH);
        // Must stop the test on a mismatch, since the loop below indexes python by channel.
        ASSERT_EQ(python.size(), size_t(c.channels));
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ(countsOf(outputs()[i], double(kW * kH)), python[size_t(c.order[i])]) << "output " << i;
        if (c.channels == 1) {
            for (VXStructurePort* p : outputs())
                EXPECT_EQ(p->structureValue(), histogram->outputRedHistogram->structureValue())
                    << "grey images give one structure";
        }
    }
}

TEST_F(VisualImageHistogram, SmallImagesAndMissingImages) {
    // One white and three black opaque pixels.
    Ref<VXImage> image = bufferImage(VXPixelFormat::pixelFormatARGB8(), 2, 2, dir.str() + "/small.raw",
                                     [](uint8_t* row, uint64_t x, uint64_t y) {
                                         // Only the top right pixel is white.
                                         const uint8_t v = x == 1 && y == 0 ? 255 : 0;
                                         const uint8_t argb[4] = {255, v, v, v};
                                         std::memcpy(row + 4 * x, argb, 4);
                                     });
    histogram->inputImage->setImageValue(valueOf(image));
    ASSERT_TRUE(run());
    for (VXStructurePort* p : outputs()) {
        VXStructure* s = p->structureValue();
        ASSERT_TRUE(s);
        const bool alpha = p == histogram->outputAlphaHistogram;
        for (size_t i = 0; i < 256; ++i) {
            // Three of four colour samples are 0 and one is 255, giving 0.75 and 0.25; all four
            // alphas are 255, giving 1. These fractions are exact in binary, so the comparison
            // needs no tolerance.
            const double want = alpha ? (i == 255 ? 1.0 : 0.0) : (i == 0 ? 0.75 : i == 255 ? 0.25 : 0.0);
            EXPECT_EQ(s->memberAtIndex(i).doubleValue(), want) << i;
        }
    }
    // The outputs still hold structures from the run above, so this shows that a missing image
    // succeeds and clears them, unlike an unreadable one, which fails and keeps them.
    histogram->inputImage->setImageValue(KsValue());
    ASSERT_TRUE(run());
    for (VXStructurePort* p : outputs()) EXPECT_FALSE(p->structureValue());
}

TEST_F(VisualImageHistogram, ImagesWhosePixelsCannotBeReadFailAndKeepTheOutputs) {
    Ref<VXImage> small = bufferImage(VXPixelFormat::pixelFormatI8(), 2, 1, dir.str() + "/grey.raw",
                                     [](uint8_t* row, uint64_t x, uint64_t) { row[x] = uint8_t(x * 9); });
    histogram->inputImage->setImageValue(valueOf(small));
    ASSERT_TRUE(run());
    // Holding a reference keeps the old structure alive, so a new one can't reuse its address and
    // pass the pointer comparison below.
    Ref<VXStructure> before(histogram->outputRedHistogram->structureValue());
    ASSERT_TRUE(before);
    // An infinite image has no whole-image buffer.
    histogram->inputImage->setImageValue(valueOf(vxtest::patternImage(
        [](int64_t, int64_t) {
            return std::array<float, 4>{1, 0, 0, 1};
        },
        std::nullopt)));
    EXPECT_FALSE(run());
    EXPECT_EQ(histogram->outputRedHistogram->structureValue(), before.get());
    // Uses a fresh node, as the fixture's histogram has already been started with a context.
    EXPECT_FALSE(GFNode::make<VXImageHistogram>()->setup(nullptr)) << "only graphics contexts";
}

}  // namespace
