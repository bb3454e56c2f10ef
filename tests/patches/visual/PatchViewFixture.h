#pragma once
// A fixture for patches that tests start on their own in a 64 × 48 view (bounds −1, −0.75, 2,
// 1.5) and run by hand, with a reading of image pixels, and the pattern most of those tests read.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "graph/VXColor.h"
#include "image/VXImage.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXPixelFormat.h"
#include "patches/values/gl/VXValueImageSupport.h"
#include "tests/patches/visual/VisualTestSupport.h"

namespace vxtest {

// Red counts columns and green rows (each mod 256, in 255ths), blue is 0.5, alpha 1.
inline std::array<float, 4> places(int64_t x, int64_t y) {
    return {float((x % 256 + 256) % 256) / 255, float((y % 256 + 256) % 256) / 255, 0.5f, 1};
}

// The image as a port value (null for none).
inline KsValue imageValue(const Ref<VXImage>& image) { return image ? KsValue(Ref<KsObject>(image)) : KsValue(); }

class PatchView : public ::testing::Test {
protected:
    void SetUp() override {
        VX_ASSERT_GL_AVAILABLE();
        ASSERT_TRUE(scene.render());
    }
    void TearDown() override {
        for (const Ref<VXPatch>& p : started) p->stopRendering();
    }
    // A new patch of class T, started in the view; it is stopped after the test.
    template <class T>
    Ref<T> start() {
        Ref<T> p = GFNode::make<T>();
        EXPECT_TRUE(p->startRendering(scene.context(), nullptr));
        started.push_back(Ref<VXPatch>(p.get()));
        return p;
    }
    bool run(VXPatch* p) { return p->execute(scene.context(), 0, KsDictionary()); }

    // Whether the image's pixels at the points match `want` (a function of the point) within
    // `tolerance`, read as floats in the patterns' own colour space.
    template <class F>
    ::testing::AssertionResult pixelsMatch(VXImage* image, std::vector<std::pair<int, int>> points, F want,
                                           double tolerance = 1.5 / 255) {
        if (!image) return ::testing::AssertionFailure() << "no image";
        for (auto [x, y] : points) {
            Ref<VXImagePixelBuffer> b =
                VXValueImagePixelBuffer(scene.context()->imageManager(), image, VXPixelFormat::pixelFormatRGBAf(),
                                        DyRectMake(x, y, 1, 1), VXGetIndexedColorSpace(2), nullptr);
            if (!b) return ::testing::AssertionFailure() << "no pixels at " << x << ", " << y;
            float c[4];
            std::memcpy(c, b->baseAddressForSkippedRows(0, 0), sizeof c);
            const std::array<float, 4> w = want(x, y);
            for (int i = 0; i < 4; ++i)
                if (!(std::fabs(c[i] - w[size_t(i)]) <= tolerance))
                    return ::testing::AssertionFailure() << "channel " << i << " at " << x << ", " << y << ": " << c[i]
                                                         << " against " << w[size_t(i)];
        }
        return ::testing::AssertionSuccess();
    }

    VisualScene scene{64, 48};
    std::vector<Ref<VXPatch>> started;
};

}  // namespace vxtest
