// Every filter of ours against a small CPU reference, on the OpenGL path and the software path.
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/Fm/FmContext.h"
#include "platform/Fm/FmFilter.h"
#include "tests/platform/Fm/FmTestSupport.h"
#include "tests/support/GLTestSupport.h"

namespace {

using namespace fmtest;

// Undoes alpha premultiplication: {0.1, 0.2, 0.3, 0.5} becomes {0.2, 0.4, 0.6, 0.5}. Zero alpha
// would divide by zero, so it gives transparent black instead.
Px unpremultiply(Px c) {
    if (c[3] <= 0) return {0, 0, 0, 0};
    return {c[0] / c[3], c[1] / c[3], c[2] / c[3], c[3]};
}
// Reverses unpremultiply, except that a colour under zero alpha is lost, since it is multiplied to
// black.
Px premultiply(Px c) { return {c[0] * c[3], c[1] * c[3], c[2] * c[3], c[3]}; }
// Blends alpha along with the colour and does not clamp t. Whether the result is right for
// premultiplied or straight colour depends on what the caller passes in.
Px mix(Px a, Px b, double t) {
    Px r;
    for (int i = 0; i < 4; ++i) r[i] = a[i] * (1 - t) + b[i] * t;
    return r;
}
// Rec. 709 weights, which add up to 1, so a grey keeps its own level. Callers pass unpremultiplied
// colour, or the result would darken with alpha.
double lum(Px c) { return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]; }

// One filter setup with the arithmetic that predicts its output. The inputs given in `set` are
// repeated as plain numbers in `reference`, so a change to one needs the same change in the other.
struct Case {
    const char* name;
    int version;
    // The size has to be in whole pixels because the test turns it into int loop bounds. The
    // origin may be negative.
    DyRect rect;  // what is rendered and compared
    std::function<void(FmFilter&)> set;
    // Here y points up and the pixel's centre is at (x + 0.5, y + 0.5). The result is what the
    // filter should output, normally premultiplied; values outside 0..1 are allowed, as the test
    // clamps them before comparing.
    std::function<Px(int, int)> reference;  // at pixel (x, y)
};

Ref<FmVector> vec(std::vector<double> v) { return FmVector::make(std::move(v)); }

// Gaussian reference, separable, with the engine's reach of ceil(3 sigma).
Px blurred(int x, int y, double sigma, bool clampEdges) {
    // For sigma 1.3 this is ceil(3.9) = 4, a window of 9 by 9 pixels.
    int reach = int(std::ceil(3 * sigma));
    // With clamping, a position off the image reads the nearest edge pixel. Without it, source is
    // asked for the outside position itself.
    auto at = [&](int i, int j) {
        if (clampEdges) i = std::clamp(i, 0, kW - 1), j = std::clamp(j, 0, kH - 1);
        return source(i, j);
    };
    Px sum = {0, 0, 0, 0};
    double total = 0;
    for (int dy = -reach; dy <= reach; ++dy)
        for (int dx = -reach; dx <= reach; ++dx) {
            // The product of a horizontal and a vertical Gaussian equals the two-dimensional one,
            // so this single double loop matches a blur done in two passes.
            double w =
                std::exp(-double(dx * dx) / (2 * sigma * sigma)) * std::exp(-double(dy * dy) / (2 * sigma * sigma));
            Px p = at(x + dx, y + dy);
            for (int i = 0; i < 4; ++i) sum[i] += w * p[i];
            // Positions off the image count towards the total too, so an unclamped blur fades out
            // at the borders instead of being renormalised there.
            total += w;
        }
    // The weights are neither scaled beforehand nor complete beyond the reach; dividing by their
    // sum keeps a flat area at its own level.
    for (double& v : sum) v /= total;
    return sum;
}

const DyRect kImage = DyRectMake(0, 0, kW, kH);

// The functions in each case run after this one has returned, so they capture the images `a` and
// `b` by value; capturing the locals by reference would leave them dangling.
std::vector<Case> cases() {
    Ref<FmImage> a = bitmapOf(source), b = bitmapOf(second);
    std::vector<Case> out;
    out.push_back({"FmColorMatrix", 1, kImage,
                   [a](FmFilter& f) {
                       f.setValue(a, "inputImage");
                       // Each vector holds the weights of the input's r, g, b and a for one output
                       // channel, and the bias is added afterwards: red is 0.5r + 0.2g + 0.1b +
                       // 0.05.
                       f.setValue(vec({0.5, 0.2, 0.1, 0}), "inputRVector");
                       f.setValue(vec({0, 0.8, 0, 0.1}), "inputGVector");
                       f.setValue(vec({0.3, 0.3, 0.3, 0}), "inputBVector");
                       f.setValue(vec({0, 0, 0, 0.9}), "inputAVector");
                       f.setValue(vec({0.05, 0, 0.1, 0}), "inputBiasVector");
                   },
                   [](int x, int y) {
                       // The matrix applies to straight colour, so alpha is divided out first and
                       // the result is multiplied by the new alpha.
                       Px c = unpremultiply(source(x, y));
                       if (source(x, y)[3] == 0) c = {0, 0, 0, 0};
                       Px r = {0.5 * c[0] + 0.2 * c[1] + 0.1 * c[2] + 0.05, 0.8 * c[1] + 0.1 * c[3],
                               0.3 * (c[0] + c[1] + c[2]) + 0.1, std::clamp(0.9 * c[3], 0.0, 1.0)};
                       // On a fully transparent pixel the bias alone gives {0.05, 0, 0.1, 0}, and
                       // the zero alpha turns that back into transparent black.
                       return premultiply(r);
                   }});
    // The exporter's grey-to-alpha matrix: white, with the grey level as alpha.
    out.push_back({"FmColorMatrix", 1, kImage,
                   [a](FmFilter& f) {
                       f.setValue(a, "inputImage");
                       // With zero weights the input's colour has no part in the output colour,
                       // which comes from the bias alone.
                       for (const char* k : {"inputRVector", "inputGVector", "inputBVector"})
                           f.setValue(vec({0, 0, 0, 0}), k);
                       f.setValue(vec({0, 1, 0, 0}), "inputAVector");
                       f.setValue(vec({1, 1, 1, 0}), "inputBiasVector");
                   },
                   [](int x, int y) {
                       // Green stands for the grey level. White premultiplied by an alpha of g has
                       // g in all four channels.
                       double g = unpremultiply(source(x, y))[1];
                       return Px{g, g, g, g};
                   }});
    out.push_back({"FmWhitePointAdjust", 1, kImage,
                   [a](FmFilter& f) {
                       f.setValue(a, "inputImage");
                       f.setValue(FmColor::make(0.5, 1, 0.25), "inputColor");
                   },
                   [](int x, int y) {
                       Px s = source(x, y);
                       // A factor per channel gives the same result before or after
                       // premultiplication, so no round trip through straight colour is needed.
                       return Px{s[0] * 0.5, s[1], s[2] * 0.25, s[3]};
                   }});
    // The rectangle takes in the image, the background moved by (2, 1) and a transparent margin,
    // so places covered by both, one or neither are compared.
    out.push_back({"FmMultiplyCompositing", 1, DyRectMake(-2, -1, kW + 4, kH + 2),
                   [a, b](FmFilter& f) {
                       f.setValue(a, "inputImage");
                       f.setValue(b->imageByApplyingTransform({1, 0, 0, 1, 2, 1}), "inputBackgroundImage");
                   },
                   [](int x, int y) {
                       // The background was moved by (2, 1), so its pixel shown at (x, y) was at
                       // (x - 2, y - 1) before the move.
                       Px s = source(x, y), g = second(x - 2, y - 1), r;
                       // The product counts where both images cover, and each one shows through
                       // where the other is transparent. For alpha this comes to s + g - s * g:
                       // 0.5 and 0.5 give 0.75.
                       for (int i = 0; i < 4; ++i) r[i] = s[i] * g[i] + s[i] * (1 - g[3]) + g[i] * (1 - s[3]);
                       return r;
                   }});
    // The generator has no input image to bound it, so a rectangle away from the origin must be
    // filled as well.
    out.push_back({"FmConstantColorGenerator", 1, DyRectMake(-5, 3, 4, 4),
                   [](FmFilter& f) { f.setValue(FmColor::make(0.2, 0.4, 0.6, 0.5), "inputColor"); },
                   [](int, int) {
                       return Px{0.1, 0.2, 0.3, 0.5};
                   }});
    // The three-pixel margin shows the difference between the modes: without clamping the blur
    // spreads into it, with clamping the output ends at the image's own edge.
    for (bool clampEdges : {false, true})
        out.push_back({"FmGaussianBlur", 1, DyRectMake(-3, -3, kW + 6, kH + 6),
                       [a, clampEdges](FmFilter& f) {
                           f.setValue(a, "inputImage");
                           // The radius is used as the Gaussian's sigma, as the reference shows by
                           // passing the same 1.3.
                           f.setValue(1.3, "inputRadius");
                           f.setValue(clampEdges, "inputClampEdges");
                       },
                       [clampEdges](int x, int y) {
                           if (clampEdges && (x < 0 || y < 0 || x >= kW || y >= kH)) return Px{0, 0, 0, 0};
                           return blurred(x, y, 1.3, clampEdges);
                       }});
    for (int version : {0, 1})
        out.push_back({"FmLinearGradient", version, DyRectMake(0, 0, 12, 5),
                       [](FmFilter& f) {
                           f.setValue(vec({2, 1}), "inputPoint0");
                           f.setValue(vec({10, 3}), "inputPoint1");
                           f.setValue(FmColor::make(1, 0.5, 0, 1), "inputColor0");
                           f.setValue(FmColor::make(0, 0.2, 1, 0.2), "inputColor1");
                       },
                       [version](int x, int y) {
                           double px = x + 0.5, py = y + 0.5, dx = 8, dy = 2;
                           // Projects the pixel centre onto the line between the points, as a
                           // fraction of its length. Pixel (6, 1) gives (4.5 * 8 + 0.5 * 2) / 68,
                           // about 0.54. Clamping continues the end colours past both points.
                           double t = std::clamp(((px - 2) * dx + (py - 1) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
                           Px c0 = {1, 0.5, 0, 1}, c1 = {0, 0.2, 1, 0.2};
                           // Version 1 blends premultiplied colours, version 0 blends straight
                           // ones and premultiplies last. Halfway along, both have alpha 0.6, but
                           // red is 0.5 in version 1 and 0.3 in version 0.
                           return version ? mix(premultiply(c0), premultiply(c1), t) : premultiply(mix(c0, c1, t));
                       }});
    for (int version : {0, 1})
        out.push_back({"FmLineScreen", version, kImage,
                       [a](FmFilter& f) {
                           f.setValue(a, "inputImage");
                           f.setValue(vec({1, 2}), "inputCenter");
                           f.setValue(0.4, "inputAngle");
                           f.setValue(3.5, "inputWidth");
                           // Version 0 has no such input and ignores the value; its reference uses
                           // a fixed 0.7 instead.
                           f.setValue(0.2, "inputSharpness");
                       },
                       [version](int x, int y) {
                           Px s = source(x, y);
                           double l = lum(unpremultiply(s));
                           double px = x + 0.5 - 1, py = y + 0.5 - 2;
                           // Signed distance from the centre, measured across the lines: (-sin,
                           // cos) is perpendicular to the direction of the angle.
                           double d = px * -std::sin(0.4) + py * std::cos(0.4);
                           // Using floor keeps the position within the line period in 0..1 on the
                           // negative side too: -0.2 becomes 0.8.
                           double fr = d / 3.5 - std::floor(d / 3.5);
                           double wave = 0.5 + 0.5 * std::cos(2 * M_PI * fr);
                           // Greater sharpness makes a steeper step: 0.2 gives a slope of 1.25,
                           // 0.7 about 3.33. The lower bound prevents division by zero at a
                           // sharpness of 1.
                           double k = 1 / std::max(1 - (version ? 0.2 : 0.7), 0.001);
                           // Brightness is compared with the wave, so brighter areas get wider
                           // white lines. Where the two are equal the result is mid grey.
                           double v = std::clamp(0.5 + (l - wave) * k, 0.0, 1.0);
                           return Px{v * s[3], v * s[3], v * s[3], s[3]};
                       }});
    out.push_back({"FmDissolveTransition", 1, kImage,
                   [a, b](FmFilter& f) {
                       f.setValue(a, "inputImage");
                       f.setValue(b, "inputTargetImage");
                       f.setValue(0.3, "inputTime");
                   },
                   [](int x, int y) { return mix(source(x, y), second(x, y), 0.3); }});
    out.push_back({"FmSwipeTransition", 1, kImage,
                   [a, b](FmFilter& f) {
                       f.setValue(a, "inputImage");
                       f.setValue(b, "inputTargetImage");
                       f.setValue(vec({0, 0, kW, kH}), "inputExtent");
                       f.setValue(FmColor::make(0, 1, 0), "inputColor");
                       f.setValue(0.5, "inputTime");
                       f.setValue(0.0, "inputAngle");
                       f.setValue(2.0, "inputWidth");
                       f.setValue(0.5, "inputOpacity");
                   },
                   [](int x, int y) {
                       // Along x the swipe reaches 9 pixels; at time 0.5 the band of 2 is centred at 4.5.
                       double s = x + 0.5, edge = 0.5 * 11 - 1;
                       // The band's centre travels 9 + 2 = 11 pixels, starting at -1, so the band
                       // lies wholly outside at times 0 and 1. Here it covers 3.5 to 5.5, and
                       // because the comparisons are strict, the centres of pixels 3 and 5 belong
                       // to it.
                       if (s < edge - 1) return second(x, y);
                       if (s > edge + 1) return source(x, y);
                       return mix(source(x, y), Px{0, 1, 0, 1}, 0.5);
                   }});
    out.push_back({"FmSpotLight", 1, kImage,
                   [a](FmFilter& f) {
                       f.setValue(a, "inputImage");
                       f.setValue(vec({4, 3, 6}), "inputLightPosition");
                       f.setValue(vec({5, 2, 0}), "inputLightPointsAt");
                       f.setValue(1.5, "inputBrightness");
                       f.setValue(0.5, "inputConcentration");
                       f.setValue(FmColor::make(1, 0.8, 0.6), "inputColor");
                   },
                   [](int x, int y) {
                       Px s = source(x, y);
                       // The vector from the pixel, lying in the plane z = 0, to the light at (4,
                       // 3, 6).
                       double lx = 4 - (x + 0.5), ly = 3 - (y + 0.5), lz = 6;
                       double ln = std::sqrt(lx * lx + ly * ly + lz * lz);
                       lx /= ln, ly /= ln, lz /= ln;
                       // The beam's axis, from the light's position to the point it is aimed at:
                       // (5, 2, 0) - (4, 3, 6).
                       double ax = 1, ay = -1, az = -6, an = std::sqrt(ax * ax + ay * ay + az * az);
                       // The first vector points towards the light and the axis away from it,
                       // hence the minus sign. Negative cosines are cut to zero before the power,
                       // since a negative base with exponent 0.5 gives NaN.
                       double spot = std::pow(std::max(-(lx * ax + ly * ay + lz * az) / an, 0.0), 0.5);
                       // After normalisation lz is the cosine between the light's direction and
                       // the surface normal, so slanting light is weaker.
                       double f = 1.5 * spot * std::max(lz, 0.0);
                       return Px{s[0] * f, s[1] * 0.8 * f, s[2] * 0.6 * f, s[3]};
                   }});
    out.push_back({"FmColorMonochrome", 1, kImage,
                   [a](FmFilter& f) {
                       f.setValue(a, "inputImage");
                       f.setValue(FmColor::make(0.9, 0.6, 0.3), "inputColor");
                       f.setValue(0.75, "inputIntensity");
                   },
                   [](int x, int y) {
                       Px c = unpremultiply(source(x, y));
                       double l = lum(c);
                       Px m = {l * 0.9, l * 0.6, l * 0.3, c[3]};
                       // An intensity of 0.75 keeps a quarter of the original colour beside the
                       // tinted luminance.
                       Px r = mix(c, m, 0.75);
                       r[3] = c[3];
                       return premultiply(r);
                   }});
    out.push_back({"FmUnpremultiply", 1, kImage, [a](FmFilter& f) { f.setValue(a, "inputImage"); },
                   [](int x, int y) { return unpremultiply(source(x, y)); }});
    // The source is premultiplied already and the filter does not look at that, so its colour is
    // multiplied by alpha a second time.
    out.push_back({"FmPremultiply", 1, kImage, [a](FmFilter& f) { f.setValue(a, "inputImage"); },
                   [](int x, int y) {
                       Px s = source(x, y);
                       return Px{s[0] * s[3], s[1] * s[3], s[2] * s[3], s[3]};
                   }});
    out.push_back({"FmCrop", 1, DyRectMake(-1, -1, kW + 2, kH + 2),
                   [a](FmFilter& f) {
                       f.setValue(a, "inputImage");
                       // The rectangle ends at x = 6.4 and y = 4.6. Column 6 has its centre at 6.5
                       // and drops out, while row 4 has its centre at 4.5 and stays.
                       f.setValue(vec({2, 1, 4.4, 3.6}), "inputRectangle");
                   },
                   [](int x, int y) {
                       // Pixels whose centres lie inside: x 2..5, y 1..4.
                       return (x >= 2 && x <= 5 && y >= 1 && y <= 4) ? source(x, y) : Px{0, 0, 0, 0};
                   }});
    out.push_back({"FmAffineTransform", 1, DyRectMake(-2, -2, 2 * kW + 4, 2 * kH + 4),
                   [a](FmFilter& f) {
                       f.setValue(a, "inputImage");
                       f.setValue(vec({2, 0, 0, 2, 1, -1}), "inputTransform");
                   },
                   [](int x, int y) {
                       // Linear resampling inside the mapped extent (1, -1, 18, 14), edge pixels
                       // repeated up to it, nothing outside it.
                       if (x < 1 || x >= 19 || y < -1 || y >= 13) return Px{0, 0, 0, 0};
                       // Edge pixels repeat (the image is cut to its mapped extent afterwards).
                       return bilinear((x + 0.5 - 1) / 2, (y + 0.5 + 1) / 2, true);
                   }});
    return out;
}

// Both helpers return tightly packed rows in the same order, so the test can compare rendered and
// drawn output with one piece of indexing.
class FmFilterReference : public BothPaths {
protected:
    // RGBA8 rows, top first.
    std::vector<uint8_t> render(FmContext* context, const FmImage* image, const DyRect& r) {
        std::vector<uint8_t> out(size_t(r.size.width * r.size.height * 4), 0);
        // An EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a
        // value. After a failure the caller goes on to compare whatever the buffer holds.
        EXPECT_TRUE(context->render(image, out.data(), size_t(r.size.width) * 4, r, kFmFormatRGBA8, nullptr));
        return out;
    }

    // RGBA8 rows, top first, of `r` drawn with `context` over transparent black on an off-screen
    // drawable of the rectangle's size: the last pass runs on the drawable itself.
    std::vector<uint8_t> draw(FmContext* context, const FmImage* image, const DyRect& r) {
        int w = int(r.size.width), h = int(r.size.height);
        // The lock is held from choosing the drawable until the pixels are read, so that other
        // users of the lock cannot change the context's state in between.
        ZGLLockContext(gl_.get());
        EXPECT_TRUE(useOffScreenDrawable(gl_.get(), w, h, 0));
        context->drawImage(image, DyRectMake(0, 0, w, h), r);
        std::vector<uint8_t> bottomFirst(size_t(w * h * 4)), out(bottomFirst.size());
        // OpenGL returns the bottom row first. Rows of four-byte pixels always meet the default
        // pack alignment of 4, so no padding appears between them.
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, bottomFirst.data());
        ZGLUnlockContext(gl_.get());
        for (int j = 0; j < h; ++j)
            std::copy_n(bottomFirst.data() + size_t((h - 1 - j) * w * 4), size_t(w * 4),
                        out.data() + size_t(j * w * 4));
        return out;
    }
};

TEST_F(FmFilterReference, EveryFilterMatchesItsReferenceOnBothPaths) {
    for (const Case& c : cases()) {
        // A new filter for each case, so no input carries over from the one before.
        Ref<FmFilter> f = FmFilter::filterWithNameCompatibilityVersion(c.name, c.version);
        ASSERT_TRUE(f) << c.name;
        c.set(*f);
        Ref<FmImage> out = f->outputImage();
        ASSERT_TRUE(out) << c.name;
        // Rendered into memory on the OpenGL path and the software path, and drawn into an OpenGL
        // drawable. The swipe's band edge falls exactly on pixel centres here, where a drawn
        // pass's interpolated coordinate may land on either side, so it is not drawn.
        const int paths = std::string(c.name) == "FmSwipeTransition" ? 2 : 3;
        for (int path = 0; path < paths; ++path) {
            // Path 0 renders on OpenGL, path 1 in software, and path 2 draws with the OpenGL
            // context.
            FmContext* context = path == 1 ? bitmap_.get() : gpu_.get();
            std::vector<uint8_t> px = path == 2 ? draw(context, out.get(), c.rect) : render(context, out.get(), c.rect);
            // Counts wrong pixels on this path; the loops stop at three so that a broken filter
            // does not flood the log.
            int w = int(c.rect.size.width), h = int(c.rect.size.height), bad = 0;
            for (int j = 0; j < h && bad < 3; ++j)
                for (int i = 0; i < w && bad < 3; ++i) {
                    // Buffer rows run downwards and image coordinates upwards: with height 5 and
                    // origin 0, row 0 is y = 4.
                    int x = int(c.rect.origin.x) + i, y = int(c.rect.origin.y) + h - 1 - j;
                    Px want = c.reference(x, y);
                    for (int k = 0; k < 4; ++k) {
                        int expected = int(std::lround(std::clamp(want[k], 0.0, 1.0) * 255));
                        int got = px[size_t((j * w + i) * 4 + k)];
                        // One step of 255 is allowed for rounding differences between the double
                        // arithmetic here and the renderers.
                        if (std::abs(got - expected) > 1) {
                            ADD_FAILURE() << c.name << " v" << c.version << " on " << context->description()
                                          << (path == 2 ? " drawn" : "") << " at (" << x << ", " << y << ") channel "
                                          << k << ": " << got << " want " << expected;
                            ++bad;
                            // Leaves the channel loop, so a pixel is reported and counted once
                            // however many channels differ.
                            break;
                        }
                    }
                }
        }
    }
}

// A compatibility version lists only the inputs it has: the line screen's sharpness came with
// version 1; the gradient's inputs are the same in both.
TEST(FmFilterVersions, OlderVersionsListOnlyTheirInputs) {
    // The comparison below is between vectors, so the order of the keys matters as well as their
    // names.
    const std::vector<std::string> screen = {"inputImage", "inputCenter", "inputAngle", "inputWidth"};
    for (int version : {0, 1}) {
        SCOPED_TRACE(version);
        Ref<FmFilter> f = FmFilter::filterWithNameCompatibilityVersion("FmLineScreen", version);
        ASSERT_TRUE(f);
        std::vector<std::string> want = screen;
        if (version == 1) want.push_back("inputSharpness");
        EXPECT_EQ(f->inputKeys(), want);
        EXPECT_EQ(f->attributes().findDict("inputSharpness") != nullptr, version == 1);
        EXPECT_TRUE(f->attributes().findDict("inputWidth"));
        // Setting a key the version lacks must be harmless and leave no value behind.
        f->setValue(KsValue(0.2), "inputSharpness");
        EXPECT_EQ(f->value("inputSharpness") != nullptr, version == 1);
        EXPECT_EQ(FmFilter::filterWithNameCompatibilityVersion("FmLinearGradient", version)->inputKeys(),
                  FmFilter::filterWithName("FmLinearGradient")->inputKeys());
    }
}

}  // namespace
