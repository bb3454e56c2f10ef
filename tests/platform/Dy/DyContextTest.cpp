/*
 * Draws into small bitmap contexts and compares the resulting memory with expected bytes or
 * colours. Drawing coordinates start at the lower left while memory starts with the top row, so a
 * fill at y 0 is looked for in the last row. Two readers serve the checks: one decodes a pixel
 * through the context's own layout, the other takes four raw bytes from the common RGBA context.
 * The tests go from pixel layouts and caller-written memory to clips, paths, images, PDF pages and
 * colour conversion, and also check which layouts are refused.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

#include "platform/Dy/DyContext.h"
#include "platform/Dy/DyImageSource.h"
#include "platform/Dy/DyPixelLayout.h"
#include "tests/platform/Dy/DyTestImages.h"

namespace {

Ref<DyColorSpace> space(const char* name) { return DyColorSpaceCreateWithName(name); }

// One pixel of a context's memory as straight values (colours then alpha at [4]).
std::array<float, 5> pixelAt(DyContext* c, size_t x, size_t row) {
    DyPixelLayout l;
    DyColorSpace* s = DyBitmapContextGetColorSpace(c);
    // A context without a colour space, such as an alpha-only one, counts as having no colour
    // components.
    int n = s ? int(s->numberOfComponents()) : 0;
    EXPECT_TRUE(DyPixelLayoutMake(DyBitmapContextGetBitsPerComponent(c), DyBitmapContextGetBitsPerPixel(c),
                                  DyBitmapContextGetBitmapInfo(c), n, &l));
    // Alpha starts at 1 and the colours at 0, so the array begins as opaque black before the pixel
    // is read into it.
    std::array<float, 5> v{0, 0, 0, 0, 1};
    auto* base = static_cast<const uint8_t*>(DyBitmapContextGetData(c));
    DyPixelRead(l, base + row * DyBitmapContextGetBytesPerRow(c) + x * l.bytesPerPixel, v.data());
    return v;
}

// 8-bit RGBA context in memory order R, G, B, A (premultiplied).
Ref<DyContext> rgba8(size_t w, size_t h) {
    // Null data makes the context allocate its own buffer, and rows are packed at four bytes a
    // pixel.
    return DyBitmapContextCreate(nullptr, w, h, 8, w * 4, space(kDyColorSpaceGenericRGB).get(),
                                 kDyImageAlphaPremultipliedLast | kDyBitmapByteOrder32Big);
}

std::array<int, 4> rgbaAt(DyContext* c, size_t x, size_t row) {
    // The four bytes are taken as they lie, without asking the layout, so this suits only contexts
    // made by rgba8. Row 0 is the top: in a context 8 high, y 0 to 1 is row 7.
    auto* p = static_cast<const uint8_t*>(DyBitmapContextGetData(c)) + row * DyBitmapContextGetBytesPerRow(c) + x * 4;
    return {p[0], p[1], p[2], p[3]};
}

}  // namespace

// Every layout: a fill of the lower-left quarter lands in the last rows of memory, in the layout's
// byte order, and leaves the other pixels as they were.
TEST(DyContext, FillsLandInEveryLayout) {
    struct Case {
        const char* name;
        size_t bpc;
        uint32_t info;
        const char* space;
        // A grey layout holds red's luminance, 0.2126: 0.2126 × 255 is 54, and 0.2126 × 65535 is
        // 13933, or 0x366d, stored low byte first. A float 1.0 is 0x3f800000, hence the bytes 0,
        // 0, 0x80, 0x3f.
        std::vector<uint8_t> red;  // the filled pixel's bytes for opaque red (CMYK: checked apart)
        // The default of -1 matches no byte index, so all bytes are compared unless a case names
        // one.
        int unused = -1;           // a byte whose value is left open
    } cases[] = {
        {"BGRX8", 8, 0x2006, kDyColorSpaceGenericRGB, {0, 0, 255, 0}, 3},
        {"BGRA8", 8, 0x2002, kDyColorSpaceGenericRGB, {0, 0, 255, 255}},
        {"ARGB8", 8, 0x4002, kDyColorSpaceGenericRGB, {255, 255, 0, 0}},
        {"RGBA8", 8, 0x4001, kDyColorSpaceGenericRGB, {255, 0, 0, 255}},
        {"RGBX8", 8, 0x4005, kDyColorSpaceGenericRGB, {255, 0, 0, 255}},
        {"XRGB8", 8, 0x4006, kDyColorSpaceGenericRGB, {255, 255, 0, 0}},
        {"RGBA straight", 8, kDyImageAlphaLast, kDyColorSpaceGenericRGB, {255, 0, 0, 255}},
        {"RGBA16", 16, 0x1001, kDyColorSpaceGenericRGB, {255, 255, 0, 0, 0, 0, 255, 255}},
        {"RGBA16 big", 16, 0x0001, kDyColorSpaceGenericRGB, {255, 255, 0, 0, 0, 0, 255, 255}},
        {"RGBAf", 32, 0x2101, kDyColorSpaceGenericRGB, {0, 0, 0x80, 0x3f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x3f}},
        {"I8", 8, 0, kDyColorSpaceGenericGray, {54}},
        {"I16", 16, 0x1000, kDyColorSpaceGenericGray, {0x6d, 0x36}},
        {"CMYK8", 8, 0x4000, kDyColorSpaceGenericCMYK, {}},
        {"KYMC8", 8, 0x2000, kDyColorSpaceGenericCMYK, {}},
        {"CMYK16", 16, 0x1000, kDyColorSpaceGenericCMYK, {}},
        {"CMYKf", 32, 0x2100, kDyColorSpaceGenericCMYK, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<DyColorSpace> s = space(c.space);
        // The low five bits of the info give the alpha kind, and any kind but 0 takes a slot in
        // the pixel even if its value is ignored. RGBA16 gives (3 + 1) × 16 / 8 = 8 bytes, I8
        // gives 1 and CMYKf gives 16.
        size_t bpp = (s->numberOfComponents() + ((c.info & 0x1f) ? 1 : 0)) * c.bpc / 8;
        std::vector<uint8_t> memory(4 * 4 * bpp + 3, 0);
        Ref<DyContext> ctx = DyBitmapContextCreate(memory.data(), 4, 4, c.bpc, 4 * bpp, s.get(), c.info);
        ASSERT_TRUE(ctx);
        DyContextSetRGBFillColor(ctx.get(), 1, 0, 0, 1);
        // The square from y 0 to 2 covers the last two of the four rows, columns 0 and 1, so the
        // first row must stay zero.
        DyContextFillRect(ctx.get(), DyRectMake(0, 0, 2, 2));
        const uint8_t* filled = memory.data() + 3 * 4 * bpp;  // last row, first pixel
        const uint8_t* untouched = memory.data() + 3 * bpp;   // first row, last pixel
        for (size_t i = 0; i < bpp; ++i) EXPECT_EQ(untouched[i], 0) << i;
        if (!c.red.empty()) {
            for (size_t i = 0; i < bpp; ++i) {
                if (int(i) == c.unused) continue;
                EXPECT_NEAR(filled[i], c.red[i], 1) << "byte " << i;
            }
        } else {
            // The ink amounts depend on the CMYK profile, so they are read back as fractions and
            // only bounded, not compared byte by byte.
            auto v = pixelAt(ctx.get(), 0, 3);
            EXPECT_LT(v[0], 0.1f);  // red is magenta and yellow ink
            EXPECT_GT(v[1], 0.7f);
            EXPECT_GT(v[2], 0.7f);
        }
        // The image of the context has the same layout and bytes.
        Ref<DyImage> image = DyBitmapContextCreateImage(ctx.get());
        ASSERT_TRUE(image);
        // Rows are packed, so 16 pixels of bpp bytes are the whole picture; the extra bytes at the
        // end of the buffer are left out.
        EXPECT_EQ(std::memcmp(image->pixels().data(), memory.data(), 16 * bpp), 0);
    }
}

// A context over a buffer of its own starts as the same zero pixels as one over zeroed caller
// memory: drawing gives the same bytes, blending included, in layouts drawn through a working copy.
TEST(DyContext, FreshBuffersDrawLikeZeroedCallerMemory) {
    struct Case {
        const char* name;
        size_t bpc;
        uint32_t info;
        const char* space;
    } cases[] = {
        {"RGBA8", 8, 0x4001, kDyColorSpaceGenericRGB},
        {"RGBX8", 8, 0x4005, kDyColorSpaceGenericRGB},
        {"RGBA straight", 8, kDyImageAlphaLast, kDyColorSpaceGenericRGB},
        {"CMYK8", 8, 0x4000, kDyColorSpaceGenericCMYK},
        {"I16", 16, 0x1000, kDyColorSpaceGenericGray},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<DyColorSpace> s = space(c.space);
        const size_t bpp = (s->numberOfComponents() + ((c.info & 0x1f) ? 1 : 0)) * c.bpc / 8;
        std::vector<uint8_t> memory(4 * 4 * bpp, 0);
        Ref<DyContext> caller = DyBitmapContextCreate(memory.data(), 4, 4, c.bpc, 4 * bpp, s.get(), c.info);
        // The two contexts differ only in who provides the memory, so a difference in the bytes
        // can come only from how the own buffer starts.
        Ref<DyContext> fresh = DyBitmapContextCreate(nullptr, 4, 4, c.bpc, 4 * bpp, s.get(), c.info);
        ASSERT_TRUE(caller && fresh);
        for (DyContext* ctx : {caller.get(), fresh.get()}) {
            // Half-transparent red lets the pixels underneath show in the result, so a buffer that
            // did not start at zero would give other bytes. An opaque fill would hide that.
            DyContextSetRGBFillColor(ctx, 1, 0, 0, 0.5);
            DyContextFillRect(ctx, DyRectMake(0, 0, 2, 2));
        }
        const auto* bytes = static_cast<const uint8_t*>(DyBitmapContextGetData(fresh.get()));
        EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + memory.size()), memory);
    }
}

// Pixels written before the first drawing operation, into the context's own buffer or into caller
// memory, are what that operation draws over; the written pixels it does not touch keep their bytes.
TEST(DyContext, WritesBeforeTheFirstOperationAreDrawnOver) {
    struct Case {
        const char* name;
        size_t bpc;
        uint32_t info;
        const char* space;
        std::vector<uint8_t> white;  // an opaque white pixel's bytes
    } cases[] = {
        {"RGBA8", 8, 0x4001, kDyColorSpaceGenericRGB, {255, 255, 255, 255}},
        {"RGBA straight", 8, kDyImageAlphaLast, kDyColorSpaceGenericRGB, {255, 255, 255, 255}},
        {"RGBX8", 8, 0x4005, kDyColorSpaceGenericRGB, {255, 255, 255, 0}},
        {"RGBA16", 16, 0x1001, kDyColorSpaceGenericRGB, {255, 255, 255, 255, 255, 255, 255, 255}},
        {"I8", 8, 0, kDyColorSpaceGenericGray, {255}},
    };
    for (const Case& c : cases) {
        Ref<DyColorSpace> s = space(c.space);
        // The sample pixel's length doubles as the pixel size, so it must list every byte of the
        // layout, padding included.
        const size_t bpp = c.white.size();
        for (bool own : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (own ? ", own buffer" : ", caller memory"));
            std::vector<uint8_t> memory(4 * 4 * bpp, 0);
            Ref<DyContext> ctx =
                DyBitmapContextCreate(own ? nullptr : memory.data(), 4, 4, c.bpc, 4 * bpp, s.get(), c.info);
            ASSERT_TRUE(ctx);
            auto* bytes = static_cast<uint8_t*>(DyBitmapContextGetData(ctx.get()));
            // These writes must come before any drawing call: the test is about whether the first
            // operation picks up what is already in memory.
            std::memcpy(bytes, c.white.data(), bpp);             // top left
            std::memcpy(bytes + 12 * bpp, c.white.data(), bpp);  // bottom left
            DyContextSetRGBFillColor(ctx.get(), 0, 0, 0, 0.5);
            DyContextFillRect(ctx.get(), DyRectMake(0, 0, 1, 1));
            // The top-left pixel is outside the fill and must keep its exact bytes, even the 0 in
            // the padding byte of RGBX8.
            EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + bpp), c.white);
            auto v = pixelAt(ctx.get(), 0, 3);
            // Black at alpha 0.5 over opaque white gives 0.5 × 0 + 0.5 × 1 = 0.5 in colour and 0.5
            // + 0.5 × 1 = 1 in alpha.
            EXPECT_NEAR(v[0], 0.5, 0.02);
            EXPECT_NEAR(v[4], 1, 0.01);
            // The other pixels stay transparent, or black where the layout has no alpha.
            const uint32_t alpha = c.info & 0x1f;
            // Alpha kinds 1 to 4 carry a real alpha, so an untouched zero pixel reads as 0. With
            // the other kinds a pixel reads as opaque.
            const float clear = alpha >= 1 && alpha <= 4 ? 0 : 1;
            for (size_t i = 1; i < 16; ++i) {
                // Index 12 is row 3, column 0, the pixel drawn over; index 0, the other written
                // one, is skipped by starting at 1.
                if (i == 12) continue;
                EXPECT_EQ(pixelAt(ctx.get(), i % 4, i / 4)[4], clear) << i;
            }
        }
    }
}

// Layouts drawn through a working copy keep the caller's own writes, at full precision, and only
// the pixels an operation touched are written back.
TEST(DyContext, CallerWritesSurviveLaterDrawing) {
    // Four 16-bit channels for 16 pixels, so channel c of column x in a row is at (row × 4 + x) ×
    // 4 + c, and a row is 32 bytes.
    std::vector<uint16_t> memory(4 * 4 * 4, 0);
    Ref<DyContext> ctx = DyBitmapContextCreate(memory.data(), 4, 4, 16, 32, space(kDyColorSpaceGenericRGB).get(),
                                               kDyImageAlphaPremultipliedLast | kDyBitmapByteOrder16Little);
    ASSERT_TRUE(ctx);
    DyContextSetRGBFillColor(ctx.get(), 0, 1, 0, 1);
    DyContextFillRect(ctx.get(), DyRectMake(0, 0, 1, 1));
    // A value 8 bits cannot hold, written by the caller between operations.
    memory[0] = 12345;
    memory[3] = 40000;
    // This fill touches only the top-right pixel, so the caller's top-left values must survive it.
    // Rounding 12345 to 8 bits and back would give 48 × 257 = 12336, which the exact comparison
    // would catch.
    DyContextFillRect(ctx.get(), DyRectMake(3, 3, 1, 1));
    EXPECT_EQ(memory[0], 12345);
    EXPECT_EQ(memory[3], 40000);
    EXPECT_EQ(memory[(3 * 4) * 4 + 1], 65535);  // the first fill, bottom-left
    EXPECT_EQ(memory[3 * 4 + 1], 65535);        // the second, top-right
    // Drawing over the caller's pixel starts from what the caller wrote: half-covered alpha.
    DyContextSetRGBFillColor(ctx.get(), 0, 0, 0, 0.5);
    DyContextSetAlpha(ctx.get(), 1);
    DyContextFillRect(ctx.get(), DyRectMake(0, 3, 1, 1));
    // The new alpha is half of the caller's 40000 plus half of 65535, about 52768. The tolerance
    // of 400 leaves room for a blend in 8 bits, where one step is 257.
    EXPECT_NEAR(memory[3], 0.5 * 40000 / 65535.0 * 65535 + 0.5 * 65535, 400);
}

TEST(DyContext, TransformsClipsAndPaths) {
    Ref<DyContext> ctx = rgba8(8, 8);
    DyContextSetRGBFillColor(ctx.get(), 1, 0, 0, 1);
    DyContextSaveGState(ctx.get());
    // The order matters: translating first and scaling second sends x to 4 + 2x. Scaling first
    // would double the shift as well.
    DyContextTranslateCTM(ctx.get(), 4, 0);
    DyContextScaleCTM(ctx.get(), 2, 1);
    DyContextClipToRect(ctx.get(), DyRectMake(0, 0, 1, 8));  // x 4..6 after the transform
    DyRect clip = DyContextGetClipBoundingBox(ctx.get());
    // The clip box is given in the current, transformed coordinates, so it equals the rectangle
    // passed in and not the pixels 4 to 6.
    EXPECT_EQ(clip, DyRectMake(0, 0, 1, 8));
    // The rectangle is far wider than the clip, so only the clip can limit it to columns 4 and 5.
    // Its height of 2 fills rows 7 and 6 and leaves row 5 empty.
    DyContextFillRect(ctx.get(), DyRectMake(-10, 0, 100, 2));
    DyContextRestoreGState(ctx.get());
    EXPECT_EQ(rgbaAt(ctx.get(), 3, 7), (std::array<int, 4>{0, 0, 0, 0}));
    EXPECT_EQ(rgbaAt(ctx.get(), 4, 7), (std::array<int, 4>{255, 0, 0, 255}));
    EXPECT_EQ(rgbaAt(ctx.get(), 5, 6), (std::array<int, 4>{255, 0, 0, 255}));
    EXPECT_EQ(rgbaAt(ctx.get(), 6, 7), (std::array<int, 4>{0, 0, 0, 0}));
    EXPECT_EQ(rgbaAt(ctx.get(), 4, 5), (std::array<int, 4>{0, 0, 0, 0}));
    // Restoring the state must bring back the transform too, not only the clip.
    EXPECT_EQ(DyContextGetCTM(ctx.get()).tx, 0);

    // Nested squares: even-odd leaves the inner one empty, non-zero fills it.
    for (bool evenOdd : {true, false}) {
        Ref<DyContext> c = rgba8(8, 8);
        Ref<DyPath> path = DyPathCreateMutable();
        DyPathAddRect(path.get(), nullptr, DyRectMake(0, 0, 8, 8));
        // Both squares run in the same direction, so a point in the inner one has winding number
        // 2: not zero, hence filled, but even, hence empty under even-odd.
        DyPathAddRect(path.get(), nullptr, DyRectMake(2, 2, 4, 4));
        DyContextSetGrayFillColor(c.get(), 1, 1);
        DyContextAddPath(c.get(), path.get());
        evenOdd ? DyContextEOFillPath(c.get()) : DyContextFillPath(c.get());
        EXPECT_EQ(rgbaAt(c.get(), 0, 0)[3], 255);
        EXPECT_EQ(rgbaAt(c.get(), 4, 4)[3], evenOdd ? 0 : 255);
        // The hit test must agree with the pixels drawn under the same rule.
        EXPECT_EQ(DyPathContainsPoint(path.get(), nullptr, DyPointMake(4, 4), evenOdd), !evenOdd);
    }

    // A stroke two units wide along y = 2 covers rows 1 and 2 from the bottom; a rotation by a
    // quarter turn maps x to y.
    Ref<DyContext> s = rgba8(8, 8);
    DyContextSetRGBStrokeColor(s.get(), 0, 0, 1, 1);
    DyContextSetLineWidth(s.get(), 2);
    DyContextRotateCTM(s.get(), M_PI / 2);
    DyContextBeginPath(s.get());
    Ref<DyPath> line = DyPathCreateMutable();
    // The quarter turn sends (x, y) to (-y, x), so this line at y = -2 becomes a vertical one at x
    // = 2. Two units wide, it spans x 1 to 3: columns 1 and 2 are blue and column 3 is empty.
    DyPathMoveToPoint(line.get(), nullptr, 0, -2);
    DyPathAddLineToPoint(line.get(), nullptr, 8, -2);
    DyContextAddPath(s.get(), line.get());
    DyContextStrokePath(s.get());
    EXPECT_EQ(rgbaAt(s.get(), 2, 3), (std::array<int, 4>{0, 0, 255, 255}));
    EXPECT_EQ(rgbaAt(s.get(), 1, 3), (std::array<int, 4>{0, 0, 255, 255}));
    EXPECT_EQ(rgbaAt(s.get(), 3, 3)[3], 0);
    // The hit test uses the path's own coordinates, without the context's rotation. Half the width
    // is 1, so a point 0.5 from the line is on the stroke and one 1.5 away is not.
    EXPECT_TRUE(DyPathStrokeContainsPoint(line.get(), DyPointMake(4, -2.5), 2));
    EXPECT_FALSE(DyPathStrokeContainsPoint(line.get(), DyPointMake(4, -3.5), 2));
}

TEST(DyContext, PathBuildersAndBounds) {
    Ref<DyPath> p = DyPathCreateMutable();
    // An empty path has the null rectangle as its bounds, which is not the same as a zero-sized
    // box at the origin.
    EXPECT_TRUE(DyRectIsNull(DyPathGetBoundingBox(p.get())));
    DyPathAddEllipseInRect(p.get(), nullptr, DyRectMake(1, 2, 10, 4));
    EXPECT_EQ(DyPathGetBoundingBox(p.get()), DyRectMake(1, 2, 10, 4));
    DyAffineTransform shift = DyAffineTransformMake(1, 0, 0, 1, 100, 0);
    Ref<DyPath> q = DyPathCreateMutable();
    // The transform applies to the points being added, so the copy moves by 100 and the source
    // path stays as it was.
    DyPathAddPath(q.get(), &shift, p.get());
    EXPECT_EQ(DyPathGetBoundingBox(q.get()), DyRectMake(101, 2, 10, 4));
    std::vector<int> kinds;
    Ref<DyPath> arc = DyPathCreateMutable();
    DyPathAddArc(arc.get(), nullptr, 0, 0, 10, 0, M_PI, false);
    DyPathApply(arc.get(), [&](const DyPathElement& e) { kinds.push_back(e.type); });
    // The half circle is one opening element followed by two pieces of equal kind; a change in how
    // arcs are split shows up here.
    EXPECT_EQ(kinds, (std::vector<int>{0, 3, 3}));
    EXPECT_NEAR(arc->current.x, -10, 1e-9);
    // The arc is never closed, yet a point between it and its chord counts as inside, so the hit
    // test treats an open outline as closed.
    EXPECT_TRUE(DyPathContainsPoint(arc.get(), nullptr, DyPointMake(0, 5), false));  // counter-clockwise: upper half
    Ref<DyPath> cw = DyPathCreateMutable();
    // The angles are the same as before; the last argument alone turns the direction and so picks
    // the lower half.
    DyPathAddArc(cw.get(), nullptr, 0, 0, 10, 0, M_PI, true);
    EXPECT_TRUE(DyPathContainsPoint(cw.get(), nullptr, DyPointMake(0, -5), false));
}

TEST(DyContext, ImagesDrawUprightScaledAndColourMatched) {
    // A 2 × 2 image: red, green over blue, white (first row on top).
    KsBytes px = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    Ref<DyImage> image = dytest::rgbaImage(2, 2, px, true);
    Ref<DyContext> ctx = rgba8(4, 4);
    // Without interpolation each source pixel becomes a solid block of 2 × 2, so exact colours can
    // be expected right up to the block edges.
    DyContextSetInterpolationQuality(ctx.get(), DyInterpolationQuality::None);
    DyContextDrawImage(ctx.get(), DyRectMake(0, 0, 4, 4), image.get());
    EXPECT_EQ(rgbaAt(ctx.get(), 0, 0), (std::array<int, 4>{255, 0, 0, 255}));
    EXPECT_EQ(rgbaAt(ctx.get(), 3, 1), (std::array<int, 4>{0, 255, 0, 255}));
    EXPECT_EQ(rgbaAt(ctx.get(), 1, 3), (std::array<int, 4>{0, 0, 255, 255}));
    EXPECT_EQ(rgbaAt(ctx.get(), 2, 2), (std::array<int, 4>{255, 255, 255, 255}));

    // Linear-light grey 0.5 is sRGB 0.735 once matched; a device image is taken as is.
    KsBytes grey = {128, 128, 128, 255};
    // The byte 128 is 0.502 in linear light, which the sRGB curve takes to 0.737, or 188. The
    // device image below has the same byte and must stay at 128.
    Ref<DyImage> linear =
        DyImageCreate(1, 1, 8, 32, 4, space(kDyColorSpaceGenericRGBLinear).get(), kDyImageAlphaNoneSkipLast, grey);
    Ref<DyImage> device =
        DyImageCreate(1, 1, 8, 32, 4, DyColorSpaceCreateDeviceRGB().get(), kDyImageAlphaNoneSkipLast, grey);
    // Both images are opaque and cover one pixel of the bottom row, replacing the blue left there
    // by the earlier drawing.
    DyContextDrawImage(ctx.get(), DyRectMake(0, 0, 1, 1), linear.get());
    DyContextDrawImage(ctx.get(), DyRectMake(1, 0, 1, 1), device.get());
    EXPECT_NEAR(rgbaAt(ctx.get(), 0, 3)[0], 188, 2);
    EXPECT_EQ(rgbaAt(ctx.get(), 1, 3)[0], 128);

    // Grey and CMYK images into a grey context.
    Ref<DyContext> g = DyBitmapContextCreate(nullptr, 2, 1, 8, 0, space(kDyColorSpaceGenericGray).get(), 0);
    KsBytes one = {77};
    DyContextDrawImage(g.get(), DyRectMake(0, 0, 1, 1),
                       DyImageCreate(1, 1, 8, 8, 1, space(kDyColorSpaceGenericGray).get(), 0, one).get());
    KsBytes paper = {0, 0, 0, 0};
    DyContextDrawImage(g.get(), DyRectMake(1, 0, 1, 1),
                       DyImageCreate(1, 1, 8, 32, 4, space(kDyColorSpaceGenericCMYK).get(), 0, paper).get());
    auto* bytes = static_cast<uint8_t*>(DyBitmapContextGetData(g.get()));
    EXPECT_EQ(bytes[0], 77);
    EXPECT_GT(bytes[1], 245);  // no ink is white
}

TEST(DyContext, PDFPagesDraw) {
    KsBytes data = dytest::pdf(8, 4, {{0, 1, 0}});
    Ref<DyPDFDocument> doc = DyPDFDocumentCreateWithData(data);
    ASSERT_TRUE(doc);
    EXPECT_EQ(DyPDFDocumentGetNumberOfPages(doc.get()), 1u);
    // Pages are numbered from 1. Page 2 of this one-page document gives the null rectangle here
    // and makes the drawing call below answer false.
    EXPECT_EQ(DyPDFDocumentGetCropBox(doc.get(), 1), DyRectMake(0, 0, 8, 4));
    EXPECT_TRUE(DyRectIsNull(DyPDFDocumentGetCropBox(doc.get(), 2)));
    Ref<DyContext> ctx = rgba8(8, 4);
    ASSERT_TRUE(DyContextDrawPDFPage(ctx.get(), doc.get(), 1));
    EXPECT_EQ(rgbaAt(ctx.get(), 1, 0), (std::array<int, 4>{0, 255, 0, 255}));
    EXPECT_EQ(rgbaAt(ctx.get(), 1, 3), (std::array<int, 4>{0, 255, 0, 255}));
    // The green covers the left of the page but not column 6, which stays transparent: drawing a
    // page does not paint white paper beneath it.
    EXPECT_EQ(rgbaAt(ctx.get(), 6, 2)[3], 0);
    EXPECT_FALSE(DyContextDrawPDFPage(ctx.get(), doc.get(), 2));
    // A PDF header with nothing usable after it is not enough to make a document.
    EXPECT_FALSE(DyPDFDocumentCreateWithData(KsBytes{'%', 'P', 'D', 'F', '-', '1', '.', '4', 'x'}));
}

TEST(DyContext, RefusesLayoutsItCannotDraw) {
    Ref<DyColorSpace> rgb = space(kDyColorSpaceGenericRGB);
    struct Case {
        const char* name;
        // Apart from the row of 15 bytes, one less than the 4 × 4 needed, a row size of 0 asks the
        // context to choose, so those cases fail for another reason than the stride.
        size_t w, h, bpc, rowBytes;
        DyColorSpace* space;
        uint32_t info;
    } cases[] = {
        {"row too short", 4, 4, 8, 15, rgb.get(), 0x4001},
        {"too large", 40000, 2, 8, 0, rgb.get(), 0x4001},
        {"zero size", 0, 4, 8, 0, rgb.get(), 0x4001},
        {"float without 32 bits", 4, 4, 16, 0, rgb.get(), 0x0101},
        {"alpha only with a space", 4, 4, 8, 0, rgb.get(), kDyImageAlphaOnly},
        {"5 bits", 4, 4, 5, 0, rgb.get(), 0x4001},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(DyBitmapContextCreate(nullptr, c.w, c.h, c.bpc, c.rowBytes, c.space, c.info)) << c.name;
    // 8-bit alpha draws coverage only.
    Ref<DyContext> a = DyBitmapContextCreate(nullptr, 2, 1, 8, 4, nullptr, kDyImageAlphaOnly);
    // With no colour space the same alpha-only layout is accepted, so the refusal above was due to
    // the space.
    ASSERT_TRUE(a);
    DyContextSetRGBFillColor(a.get(), 1, 0, 0, 0.5);
    DyContextFillRect(a.get(), DyRectMake(0, 0, 1, 1));
    // The red is dropped and only the fill's alpha is stored: 0.5 × 255 is 127.5, so 127 to 129
    // passes.
    EXPECT_NEAR(static_cast<uint8_t*>(DyBitmapContextGetData(a.get()))[0], 128, 1);
}

// Images in the host's 32-bit premultiplied or opaque words are composited from their own rows,
// with rows longer than the image: drawn one to one onto a clear context they give their bytes
// back, and scaled they stay upright.
TEST(DyContext, ImagesInHostWordsDrawAsTheyAre) {
    struct Case {
        const char* name;
        uint32_t alpha;
    };
    const Case cases[] = {{"premultiplied", kDyImageAlphaPremultipliedFirst}, {"opaque", kDyImageAlphaNoneSkipFirst}};
    // A row is 3 × 4 = 12 bytes of pixels and 8 of padding, 20 in all.
    constexpr size_t kW = 3, kH = 2, kRow = kW * 4 + 8;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // B, G, R, A in memory: premultiplied colours, some translucent.
        KsBytes px(kRow * kH, 0xEE);
        const uint8_t pixels[kH][kW][4] = {{{0, 0, 255, 255}, {10, 20, 30, 40}, {0, 0, 0, 0}},
                                           {{128, 64, 32, 128}, {255, 255, 255, 255}, {1, 2, 3, 200}}};
        for (size_t y = 0; y < kH; ++y) std::memcpy(px.data() + y * kRow, pixels[y], kW * 4);
        const uint32_t info = c.alpha | kDyBitmapByteOrder32Little;
        Ref<DyImage> image = DyImageCreate(kW, kH, 8, 32, kRow, DyColorSpaceCreateDeviceRGB().get(), info, px);
        ASSERT_TRUE(image);
        for (size_t scale : {1, 2}) {
            SCOPED_TRACE(scale);
            // Source and target both use device RGB and the same byte order, so no colour matching
            // or reordering should alter the bytes.
            Ref<DyContext> ctx =
                DyBitmapContextCreate(nullptr, kW * scale, kH * scale, 8, 0, DyColorSpaceCreateDeviceRGB().get(),
                                      kDyImageAlphaPremultipliedFirst | kDyBitmapByteOrder32Little);
            DyContextSetInterpolationQuality(ctx.get(), DyInterpolationQuality::None);
            DyContextDrawImage(ctx.get(), DyRectMake(0, 0, double(kW * scale), double(kH * scale)), image.get());
            const auto* out = static_cast<const uint8_t*>(DyBitmapContextGetData(ctx.get()));
            // The context chose its own row size, so it is asked for here; it need not be the
            // width times 4.
            const size_t row = DyBitmapContextGetBytesPerRow(ctx.get());
            for (size_t y = 0; y < kH * scale; ++y)
                for (size_t x = 0; x < kW * scale; ++x) {
                    // Integer division finds the source pixel: at scale 2, output column 5 of row
                    // 3 comes from pixels[1][2].
                    const uint8_t* want = pixels[y / scale][x / scale];
                    const uint8_t* got = out + y * row + x * 4;
                    const bool opaque = c.alpha == kDyImageAlphaNoneSkipFirst;
                    // For the opaque kind the fourth byte is ignored and comes out as 255, so 10,
                    // 20, 30, 40 becomes 10, 20, 30, 255. Even the all-zero pixel then draws as
                    // opaque black.
                    EXPECT_EQ((std::array<int, 4>{got[0], got[1], got[2], got[3]}),
                              (std::array<int, 4>{want[0], want[1], want[2], opaque ? 255 : want[3]}))
                        << x << "," << y;
                }
        }
    }
}

TEST(DyContext, CMYKColoursGoThroughTheGenericProfile) {
    struct Case {
        double c, m, y, k;
        // The exact colours depend on the profile, so the bounds are wide: full cyan needs only
        // low red with strong green and blue. Ink is given from 0 to 1 here.
        std::array<int, 3> low, high;  // bounds of the RGB drawn
    } cases[] = {
        {0, 0, 0, 0, {250, 250, 250}, {255, 255, 255}},
        {0, 0, 0, 1, {0, 0, 0}, {40, 40, 40}},
        {1, 0, 0, 0, {0, 150, 200}, {60, 255, 255}},
    };
    for (const Case& c : cases) {
        Ref<DyContext> ctx = rgba8(1, 1);
        DyContextSetCMYKFillColor(ctx.get(), c.c, c.m, c.y, c.k, 1);
        DyContextFillRect(ctx.get(), DyRectMake(0, 0, 1, 1));
        auto px = rgbaAt(ctx.get(), 0, 0);
        for (int i = 0; i < 3; ++i) {
            EXPECT_GE(px[i], c.low[i]) << c.c << c.m << c.y << c.k << " channel " << i;
            EXPECT_LE(px[i], c.high[i]) << c.c << c.m << c.y << c.k << " channel " << i;
        }
    }
}

TEST(DyContext, InterpolationQualityChoosesTheFilter) {
    KsBytes px = {0, 0, 0, 255, 255, 255, 255, 255};
    // A black pixel beside a white one, stretched to 8 columns, gives each of them four columns
    // with the edge between columns 3 and 4.
    Ref<DyImage> image = dytest::rgbaImage(2, 1, px, false);
    auto drawn = [&](DyInterpolationQuality q) {
        Ref<DyContext> ctx = rgba8(8, 1);
        DyContextSetInterpolationQuality(ctx.get(), q);
        DyContextDrawImage(ctx.get(), DyRectMake(0, 0, 8, 1), image.get());
        std::vector<int> reds;
        for (size_t x = 0; x < 8; ++x) reds.push_back(rgbaAt(ctx.get(), x, 0)[0]);
        return reds;
    };
    EXPECT_EQ(drawn(DyInterpolationQuality::None), (std::vector<int>{0, 0, 0, 0, 255, 255, 255, 255}));
    std::vector<int> smooth = drawn(DyInterpolationQuality::Low);
    // The outermost columns lie beyond the centres of the two source pixels, at 2 and 6, so
    // smoothing has nothing to mix in there and they stay pure black and white.
    EXPECT_EQ(smooth.front(), 0);
    EXPECT_EQ(smooth.back(), 255);
    EXPECT_GT(smooth[3], 0);  // a blend across the edge
    EXPECT_LT(smooth[4], 255);
}

TEST(DyContext, ImagesRefuseInconsistentLayouts) {
    Ref<DyColorSpace> rgb = space(kDyColorSpaceGenericRGB);
    struct Case {
        const char* name;
        size_t w, h, bpc, bpp, rowBytes, bytes;
        DyColorSpace* space;
        uint32_t info;
    } cases[] = {
        {"fewer bytes than rows", 2, 2, 8, 32, 8, 15, rgb.get(), kDyImageAlphaLast},
        {"rows shorter than pixels", 2, 2, 8, 32, 7, 16, rgb.get(), kDyImageAlphaLast},
        {"pixel smaller than components", 2, 2, 8, 24, 8, 16, rgb.get(), kDyImageAlphaLast},
        {"alpha only with a space", 2, 2, 8, 8, 2, 4, rgb.get(), kDyImageAlphaOnly},
        {"colour without a space", 2, 2, 8, 32, 8, 16, nullptr, kDyImageAlphaLast},
        {"over the side limit", 40000, 1, 8, 32, 160000, 160000, rgb.get(), kDyImageAlphaLast},
    };
    // The byte count is given apart from the layout, so a case can pair a valid layout with too
    // little data: 2 rows of 8 bytes need 16, and 15 are refused. The 40000-pixel row has its full
    // 160000 bytes, so only the side limit can refuse it.
    for (const Case& c : cases)
        EXPECT_FALSE(DyImageCreate(c.w, c.h, c.bpc, c.bpp, c.rowBytes, c.space, c.info, KsBytes(c.bytes))) << c.name;
    // The same 2 × 2 layout with consistent numbers is accepted, which shows that the refusals
    // come from the one value changed in each case.
    EXPECT_TRUE(DyImageCreate(2, 2, 8, 32, 8, rgb.get(), kDyImageAlphaLast, KsBytes(16)));
}
