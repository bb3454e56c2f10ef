#pragma once
// What the filter, kernel and context tests share: two 9 x 7 fixture patterns in premultiplied
// RGBA, as bitmaps, a bilinear reading of the first as both engines sample it, a fixture with an
// engine context on each path, and an off-screen drawable to draw on.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>

#include "platform/Fm/FmContext.h"
#include "platform/Fm/FmImage.h"
#include "tests/support/GLTestSupport.h"

namespace fmtest {

using Px = std::array<double, 4>;  // premultiplied RGBA
constexpr int kW = 9, kH = 7;

// Colours that vary in x and y, alpha from 1 down to 0.25, one transparent pixel; y counts from
// the bottom row.
inline Px source(int x, int y) {
    if (x < 0 || y < 0 || x >= kW || y >= kH) return {0, 0, 0, 0};
    if (x == 3 && y == 2) return {0, 0, 0, 0};
    double a = 1.0 - 0.75 * double((x + y) % 4) / 3.0;
    Px c = {double(x) / (kW - 1), double(y) / (kH - 1), double((x * 7 + y * 3) % 10) / 9.0, a};
    for (int i = 0; i < 3; ++i) c[i] = std::round(c[i] * a * 255) / 255;
    c[3] = std::round(a * 255) / 255;
    return c;
}

// Opaque and 60 % columns by turns, green falling towards the top.
inline Px second(int x, int y) {
    if (x < 0 || y < 0 || x >= kW || y >= kH) return {0, 0, 0, 0};
    double a = (x % 2) ? 1.0 : 0.6;
    Px c = {0.9 * a, double(kH - 1 - y) / (kH - 1) * a, 0.3 * a, a};
    for (double& v : c) v = std::round(v * 255) / 255;
    return c;
}

// The pattern as an RGBA8 bitmap image, top row first in memory.
inline Ref<FmImage> bitmapOf(const std::function<Px(int, int)>& f) {
    auto bytes = std::make_shared<KsBytes>(size_t(kW * kH * 4));
    for (int r = 0; r < kH; ++r)
        for (int x = 0; x < kW; ++x) {
            Px p = f(x, kH - 1 - r);
            for (int i = 0; i < 4; ++i) (*bytes)[size_t((r * kW + x) * 4 + i)] = uint8_t(std::lround(p[i] * 255));
        }
    return FmImage::makeWithBitmapData(bytes, kW * 4, DySizeMake(kW, kH), kFmFormatRGBA8, nullptr);
}

// Bilinear reading of `source` at (qx, qy): outside pixels are transparent, or the nearest edge
// pixel when `clampEdges`.
inline Px bilinear(double qx, double qy, bool clampEdges) {
    double fx = qx - 0.5, fy = qy - 0.5;
    int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
    double tx = fx - x0, ty = fy - y0;
    Px r = {0, 0, 0, 0};
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
            double w = (i ? tx : 1 - tx) * (j ? ty : 1 - ty);
            int x = x0 + i, y = y0 + j;
            if (clampEdges) x = std::clamp(x, 0, kW - 1), y = std::clamp(y, 0, kH - 1);
            Px p = source(x, y);
            for (int k = 0; k < 4; ++k) r[k] += w * p[k];
        }
    return r;
}

// A fixture with an OpenGL context of the default pixel format.
class OnOpenGL : public ::testing::Test {
protected:
    void SetUp() override {
        VX_ASSERT_GL_AVAILABLE();
        ZGLPixelFormatAttribute attribs[] = {kZGLPFAListEnd};
        GLint n = 0;
        ASSERT_EQ(ZGLChoosePixelFormat(attribs, &pix_, &n), kZGLNoError);
        ASSERT_EQ(ZGLCreateContext(pix_.get(), nullptr, &gl_), kZGLNoError);
    }

    Ref<ZGLPixelFormat> pix_;
    Ref<ZGLContext> gl_;
};

// And an engine context on each path: OpenGL and the bitmap (software) renderer.
class BothPaths : public OnOpenGL {
protected:
    void SetUp() override {
        OnOpenGL::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        gpu_ = FmContext::makeWithZGLContext(gl_.get(), pix_.get(), nullptr);
        bitmap_ = FmContext::makeBitmapContext(nullptr);
        ASSERT_TRUE(gpu_ && bitmap_);
    }
    void TearDown() override {
        gpu_ = nullptr;
        bitmap_ = nullptr;
    }

    Ref<FmContext> gpu_, bitmap_;
};

// Gives the locked context `gl` an off-screen drawable of w x h, bound, with pixel coordinates
// from its bottom-left corner and cleared to black of `alpha`; false when there is none.
inline bool useOffScreenDrawable(ZGLContextObj gl, int w, int h, float alpha) {
    if (ZGLSetOffScreenDrawable(gl, w, h) != kZGLNoError) return false;
    glBindFramebuffer(GL_FRAMEBUFFER, ZGLDrawableFramebuffer(gl));
    glViewport(0, 0, w, h);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, w, 0, h, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0, 0, 0, alpha);
    glClear(GL_COLOR_BUFFER_BIT);
    return true;
}

}  // namespace fmtest
