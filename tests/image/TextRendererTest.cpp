// The text renderer: settings and their checks, the two-level layout cache, measurement against
// the installed DejaVu Sans, and drawing (block and one line at a point) checked on pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "image/VXTextRenderer.h"
#include "platform/Dy/DyColorSpace.h"
#include "tests/support/Exceptions.h"

namespace {

// DejaVu Sans 2.37 (fonts-dejavu-core): 2048 units per em, ascender 1901, descender 483, no line
// gap; "Hello" advances 5191 units.
double units(double v, double size) { return v * size / 2048; }
// A rectangle side of zero or less is stored as this value, so the tests also use it for a height
// without limit.
const double kInf = std::numeric_limits<double>::infinity();

// Rows are packed at w * 4 bytes with no padding, and each pixel lies in memory as R, G, B, A. The
// pixel checks below rely on that order: alpha is byte 3 and red is byte 0.
Ref<DyContext> canvas(size_t w, size_t h) {
    return DyBitmapContextCreate(nullptr, w, h, 8, w * 4, DyColorSpaceCreateWithName(kDyColorSpaceGenericRGB).get(),
                                 kDyImageAlphaPremultipliedLast | kDyBitmapByteOrder32Big);
}

// Columns and rows (from the top) holding ink (alpha above a quarter) within rows [from, to).
struct Ink {
    // The starting values lie outside any canvas, so the first inked pixel replaces all four
    // through min and max. Until then right stays -1, which is what any() tests.
    int left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
    bool any() const { return right >= 0; }
};
// Right and bottom are one past the last inked pixel: a single pixel at column 5, row 2 gives left
// 5, right 6, top 2, bottom 3. The row limits are clamped to the canvas, so the defaults scan all
// of it.
Ink inkOf(DyContext* c, int from = 0, int to = 1 << 30) {
    Ink ink;
    auto* p = static_cast<const uint8_t*>(DyBitmapContextGetData(c));
    int w = int(DyBitmapContextGetWidth(c)), h = int(DyBitmapContextGetHeight(c));
    for (int y = std::max(0, from); y < std::min(h, to); ++y)
        for (int x = 0; x < w; ++x)
            if (p[size_t(y) * DyBitmapContextGetBytesPerRow(c) + size_t(x) * 4 + 3] > 64) {
                ink.left = std::min(ink.left, x);
                ink.right = std::max(ink.right, x + 1);
                ink.top = std::min(ink.top, y);
                ink.bottom = std::max(ink.bottom, y + 1);
            }
    return ink;
}

}  // namespace

TEST(TextRenderer, DefaultsChecksAndStoredValues) {
    Ref<VXTextRenderer> r = VXTextRenderer::make();
    EXPECT_EQ(r->string(), "");
    EXPECT_EQ(r->fontName(), "DejaVuSans");
    EXPECT_EQ(r->fontSize(), 12);
    EXPECT_EQ(r->bounds(), DyRectMake(0, 0, 100, 100));
    EXPECT_EQ(r->horizontalAlignment(), 0);
    EXPECT_EQ(r->verticalAlignment(), 0);

    const std::string prefix = "-[VXTextRenderer setFontName:size:]: ";
    EXPECT_EQ(reasonOf([&] { r->setFontName(std::nullopt, 10); }), prefix + "Argument \"name\" cannot be null");
    EXPECT_EQ(reasonOf([&] { r->setFontName("", 10); }), prefix + "String argument \"name\" cannot be empty");
    // NaN belongs in this list because each comparison with it is false. A check written as "size
    // <= 0" would let it through, while "size > 0.0" refuses it.
    for (double size : {0.0, -2.0, std::nan("")})
        EXPECT_EQ(reasonOf([&] { r->setFontName("DejaVuSans", size); }),
                  prefix + "Argument \"size\" does not verify \"size > 0.0\"")
            << size;
    EXPECT_EQ(reasonOf([&] { r->drawInContext(nullptr); }),
              "-[VXTextRenderer drawInContext:]: Argument \"context\" cannot be null");

    // A negative leading offset is not an error: it is stored as 0.
    r->setLeadingOffset(-4);
    EXPECT_EQ(r->leadingOffset(), 0);
    // A zero side and a negative side both turn infinite, each on its own, while the origin keeps
    // its values.
    r->setBounds(DyRectMake(3, 4, 0, -1));
    EXPECT_EQ(r->bounds(), DyRectMake(3, 4, kInf, kInf));
    // The string is first made non-empty, since a new renderer already holds "" and the effect of
    // the null would not show.
    r->setString("x");
    r->setString(std::nullopt);
    EXPECT_EQ(r->string(), "");
}

TEST(TextRenderer, AlignmentNames) {
    const char* names[] = {
        "Justified", "Normal", "Centered", "Opposite", "Justified Normal", "Justified Centered", "Justified Opposite"};
    // Alignments start at -1, so the name of value a sits at index a + 1: -1 is "Justified" at
    // index 0, and 5 is "Justified Opposite" at index 6.
    for (int32_t a = -1; a <= 5; ++a) {
        ASSERT_STREQ(VXTextRenderer::stringFromAlignment(a), names[a + 1]);
        EXPECT_EQ(VXTextRenderer::alignmentFromString(names[a + 1]), a);
    }
    // The two directions fail differently. A number outside -1 to 5 gives a null name, but an
    // unknown name gives 0, the same answer as "Normal", so a caller cannot tell the two apart.
    EXPECT_EQ(VXTextRenderer::stringFromAlignment(6), nullptr);
    EXPECT_EQ(VXTextRenderer::stringFromAlignment(-2), nullptr);
    EXPECT_EQ(VXTextRenderer::alignmentFromString("Right"), 0);
    EXPECT_EQ(VXTextRenderer::alignmentFromString(""), 0);
}

// String, font and kerning make a new framesetter; the rectangle only a new frame; leading and
// alignments neither, but the measurement follows all of them. Equal values change nothing.
TEST(TextRenderer, LayoutIsRebuiltOnlyWhenItsInputsChange) {
    Ref<VXTextRenderer> r = VXTextRenderer::make();
    r->setString("Hello Hello");
    r->setFontName("DejaVuSans", 24);
    r->setBounds(DyRectMake(0, 0, 400, 200));
    // frame() hands out a plain pointer, and the renderer may drop that frame at a later change.
    // It is put into a Ref below before the first change is made.
    TxFrame* first = r->frame();
    DyRect before = r->typographicBounds();

    // The changes run in order on one renderer and pile up: the kerning case already works in the
    // 70-wide rectangle, and the last case has size 30. Moving a case can change what the later
    // ones should expect.
    struct Case {
        const char* what;
        std::function<void(VXTextRenderer&)> change;
        bool newFramesetter, newFrame, newBounds;
    } cases[] = {
        {"same string", [](VXTextRenderer& x) { x.setString("Hello Hello"); }, false, false, false},
        {"same font", [](VXTextRenderer& x) { x.setFontName("DejaVuSans", 24); }, false, false, false},
        {"leading", [](VXTextRenderer& x) { x.setLeadingOffset(3); }, false, false, false},
        {"alignment", [](VXTextRenderer& x) { x.setHorizontalAlignment(2); }, false, false, true},
        {"vertical", [](VXTextRenderer& x) { x.setVerticalAlignment(1); }, false, false, true},
        {"rectangle", [](VXTextRenderer& x) { x.setBounds(DyRectMake(0, 0, 70, 200)); }, false, true, true},
        {"kerning", [](VXTextRenderer& x) { x.setKerningShift(1); }, true, true, true},
        {"size", [](VXTextRenderer& x) { x.setFontName("DejaVuSans", 30); }, true, true, true},
        {"string", [](VXTextRenderer& x) { x.setString("Hi"); }, true, true, true},
    };
    // Holding the previous frame keeps its address occupied. Without this a new frame could be
    // allocated at the same address, and the pointer comparison would report that nothing changed.
    Ref<TxFrame> held(first);
    // The counters are read through a static function, not from this renderer, so only differences
    // between two readings mean anything.
    detail::VXTextRendererLayoutCounts count = detail::VXTextRendererLayoutCountsForTesting();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change(*r);
        TxFrame* now = r->frame();
        detail::VXTextRendererLayoutCounts after = detail::VXTextRendererLayoutCountsForTesting();
        EXPECT_EQ(after.framesetters - count.framesetters, c.newFramesetter ? 1u : 0u);
        EXPECT_EQ(after.frames - count.frames, c.newFrame ? 1u : 0u);
        EXPECT_EQ(now != held.get(), c.newFrame);
        DyRect measured = r->typographicBounds();
        EXPECT_EQ(!(measured == before), c.newBounds) << measured.origin.x << "," << measured.origin.y;
        // This reading was taken before typographicBounds ran. If measuring made a layout of its
        // own, the extra count would fall on the next case and fail it.
        count = after;
        held = Ref<TxFrame>(now);
        before = measured;
    }
    // Going back and forth between two rectangles lays each out once.
    const detail::VXTextRendererLayoutCounts start = detail::VXTextRendererLayoutCountsForTesting();
    // Six rectangle changes may cost only two frames: the first round lays out both rectangles and
    // the other two rounds must find them again. A cache that kept just the latest frame would
    // count six.
    for (int i = 0; i < 3; ++i) {
        r->setBounds(DyRectMake(0, 0, 0, 0));
        EXPECT_EQ(r->visibleLineCount(), 1u);
        r->setBounds(DyRectMake(0, 0, 40, 200));
        EXPECT_EQ(r->visibleLineCount(), 1u);
    }
    EXPECT_EQ(detail::VXTextRendererLayoutCountsForTesting().frames - start.frames, 2u);
}

// Measurement of "Hello" in DejaVu Sans 24 in each placement; the empty string is a 2 × 2 block.
TEST(TextRenderer, TypographicBoundsOfHello) {
    // At size 24 the advance is 5191 * 24 / 2048 = 60.83 and the line height 2384 * 24 / 2048 =
    // 27.94. The expected sizes are these rounded up plus 2, giving 63 × 30. A justified side
    // takes the rectangle's own length plus 2, so 200 becomes 202, and an empty string is left
    // with just the 2.
    const double w = units(5191, 24), h = units(1901 + 483, 24);
    struct Case {
        const char* text;
        DyRect rect;
        int32_t horizontal, vertical;
        // Origins are rounded down and y grows upwards, so vertical alignment 0 puts the block at
        // the top: floor(100 - 27.94) = 72. Centred in 200 × 100 it starts at x = floor(69.58) =
        // 69 and y = floor(36.03) = 36, and alignment 2 starts at x = 139 and y = 0.
        DyRect bounds;
    } cases[] = {
        {"Hello", DyRectMake(0, 0, 0, 0), 0, 0, DyRectMake(0, 0, 63, 30)},
        {"Hello", DyRectMake(0, 0, 200, 100), 0, 0, DyRectMake(0, std::floor(100 - h), 63, 30)},
        {"Hello", DyRectMake(0, 0, 200, 100), 1, 1,
         DyRectMake(std::floor((200 - w) / 2), std::floor((100 - h) / 2), 63, 30)},
        {"Hello", DyRectMake(0, 0, 200, 100), 2, 2, DyRectMake(std::floor(200 - w), 0, 63, 30)},
        {"Hello", DyRectMake(0, 0, 200, 100), 4, 4, DyRectMake(0, 0, 202, 30)},
        // Unbounded lines keep their own width even when justified.
        {"Hello", DyRectMake(0, 0, 0, 0), -1, -1, DyRectMake(0, 0, 63, 30)},
        {"Hello\nHello", DyRectMake(0, 0, 200, 100), -1, -1, DyRectMake(0, 0, 202, 102)},
        {"", DyRectMake(0, 0, 200, 100), 1, 1, DyRectMake(100, 50, 2, 2)},
        {"", DyRectMake(0, 0, 0, 0), 0, 0, DyRectMake(0, 0, 2, 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.horizontal) + "/" + std::to_string(c.vertical));
        Ref<VXTextRenderer> r = VXTextRenderer::make();
        r->setString(c.text);
        r->setFontName("DejaVuSans", 24);
        r->setBounds(c.rect);
        r->setHorizontalAlignment(c.horizontal);
        r->setVerticalAlignment(c.vertical);
        EXPECT_EQ(r->typographicBounds(), c.bounds);
    }
}

// Lines that do not fit the height are left out of the count and the visible range.
TEST(TextRenderer, VisibleLinesAndRange) {
    // One line is 2384 * 20 / 2048 = 23.28 high. "Hello" is about 50.7 wide at this size, so a
    // width of 70 takes one word per line and the text makes three lines.
    const double line = units(1901 + 483, 20);
    struct Case {
        // The middle height is 46.56 + 18.56 - 1 = 64.13. A third line needs its ascent above two
        // full lines, 65.13, so it misses by one unit and is dropped whole.
        double height;
        // The visible length counts the space that ends a wrapped line: two lines of "Hello " are
        // 12 characters, and all three lines are 5 + 1 + 5 + 1 + 5 = 17.
        size_t lines, visible;
    } cases[] = {
        {kInf, 3, 17},
        {2 * line + units(1901, 20) - 1, 2, 12},
        {1, 0, 0},
    };
    for (const Case& c : cases) {
        Ref<VXTextRenderer> r = VXTextRenderer::make();
        r->setString("Hello Hello Hello");
        r->setFontName("DejaVuSans", 20);
        r->setBounds(DyRectMake(0, 0, 70, c.height));
        EXPECT_EQ(r->visibleLineCount(), c.lines) << c.height;
        EXPECT_EQ(r->visibleStringRange(), (KsRange{0, c.visible})) << c.height;
    }
    // A new renderer has an empty string. It counts no lines even though its measured block is 2 ×
    // 2, and drawing it must leave the canvas blank.
    Ref<VXTextRenderer> empty = VXTextRenderer::make();
    EXPECT_EQ(empty->visibleLineCount(), 0u);
    Ref<DyContext> ctx = canvas(100, 100);
    empty->drawInContext(ctx.get());
    EXPECT_FALSE(inkOf(ctx.get()).any());
}

// With "Justified Centered" every line but the last fills the width and the last is centred; the
// colour given to the drawing is the colour of the ink.
TEST(TextRenderer, DrawsJustifiedCentredInTheGivenColour) {
    const int W = 240, H = 80;
    Ref<VXTextRenderer> r = VXTextRenderer::make();
    r->setString("Hello big world\nHi you");
    r->setFontName("DejaVuSans", 20);
    r->setBounds(DyRectMake(0, 0, W, H));
    r->setHorizontalAlignment(VXTextRenderer::kJustifiedCentered);
    Ref<DyContext> ctx = canvas(W, H);
    r->drawInContextWithColor(ctx.get(), 1, 0, 0, 1);
    // The block is set at the top, so the first line fills rows 0 to 22 (23.28 rounds to 23) and
    // the second starts at row 23.
    const int split = int(std::lround(units(1901 + 483, 20)));
    Ink first = inkOf(ctx.get(), 0, split), last = inkOf(ctx.get(), split, H);
    ASSERT_TRUE(first.any() && last.any());
    // The three spare columns allow for the blank space beside the outer glyphs, since
    // justification stretches advances and not ink.
    EXPECT_LE(first.left, 3);
    EXPECT_GE(first.right, W - 3);
    EXPECT_NEAR((last.left + last.right) / 2.0, W / 2.0, 2.5);
    // This rules out a last line that was stretched or set at the left, as its ink would start
    // near column 0.
    EXPECT_GT(last.left, 60);
    auto* p = static_cast<const uint8_t*>(DyBitmapContextGetData(ctx.get()));
    bool red = false;
    // One fully covered pixel is enough. Glyph edges are blended and their red is scaled by alpha,
    // so most edge pixels could not match 255 exactly.
    for (int i = 0; i < W * H && !red; ++i) red = p[i * 4 + 3] == 255 && p[i * 4] == 255 && p[i * 4 + 1] == 0;
    EXPECT_TRUE(red);
}

// One line at a point: alignment 2 ends the advance at x = 100, alignment 1 centres it there;
// other alignments raise and the checks of the block drawing apply.
TEST(TextRenderer, DrawsOneLineAtAPoint) {
    const double advance = units(5191, 24);
    // Ink does not fill the advance: it starts 201 units (2.36 pixels) after the pen and stops 106
    // units (1.24 pixels) before the advance ends.
    const double leftBearing = units(201, 24), rightBearing = units(1253 - 1147, 24);
    struct Case {
        int32_t alignment;
        double penStart;
    } cases[] = {{0, 100}, {1, 100 - advance / 2}, {2, 100 - advance}};
    for (const Case& c : cases) {
        Ref<DyContext> ctx = canvas(200, 40);
        VXTextRenderer::drawStringInContext("Hello", ctx.get(), DyPoint{100, 10}, "DejaVuSans", 24, c.alignment);
        Ink ink = inkOf(ctx.get());
        // For alignment 2 the pen starts at 100 - 60.83 = 39.17, so ink is expected from about
        // 41.5 to 98.8.
        EXPECT_NEAR(ink.left, c.penStart + leftBearing, 1.5) << c.alignment;
        EXPECT_NEAR(ink.right, c.penStart + advance - rightBearing, 1.5) << c.alignment;
        // The point's y counts from the bottom and is the baseline: 10 on a canvas 40 high is row
        // 30 from the top. "Hello" has no descenders, so its ink ends there.
        EXPECT_NEAR(ink.bottom, 30, 1.0);
    }
    Ref<DyContext> ctx = canvas(200, 40);
    const std::string prefix = "-[KsString drawInContext:atPoint:withFontName:size:alignement:]: ";
    std::string name;
    EXPECT_EQ(
        reasonOf([&] { VXTextRenderer::drawStringInContext("Hello", ctx.get(), {}, "DejaVuSans", 24, 3); }, &name),
        prefix + "Inconsistent state");
    EXPECT_EQ(name, KsInternalInconsistencyException);
    EXPECT_EQ(reasonOf([&] { VXTextRenderer::drawStringInContext("Hello", nullptr, {}, "DejaVuSans", 24, 0); }),
              prefix + "Argument \"context\" cannot be null");
    EXPECT_EQ(reasonOf([&] { VXTextRenderer::drawStringInContext("Hello", ctx.get(), {}, "DejaVuSans", 0, 0); }),
              prefix + "Argument \"size\" does not verify \"size > 0.0\"");
    // This is the canvas the refused calls were given, so finding no ink also shows that they
    // raised before drawing anything.
    VXTextRenderer::drawStringInContext("", ctx.get(), DyPoint{100, 10}, "DejaVuSans", 24, 2);
    EXPECT_FALSE(inkOf(ctx.get()).any());
}
