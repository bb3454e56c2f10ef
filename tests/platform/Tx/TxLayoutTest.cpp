#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Dy/DyContext.h"
#include "platform/Ks/core/KsString.h"
#include "platform/Sys/SysLog.h"
#include "platform/Tx/TxFont.h"
#include "platform/Tx/TxFrame.h"
#include "platform/Tx/TxPangoPrivate.h"
#include "platform/Tx/TxTextBlock.h"
#include "tests/support/TestSupport.h"

namespace {

// DejaVu Sans 2.37 (fonts-dejavu-core): 2048 units per em, ascender 1901, descender 483, no line
// gap; advances H 1540, e 1260, l 569, o 1253 and no kerning among them.
constexpr double kUnits = 2048;
double units(double v, double size) { return v * size / kUnits; }

Ref<TxFont> font(const char* name, double size) {
    Ref<TxFont> f = TxFontCreateWithName(name, size);
    EXPECT_TRUE(f) << name;
    return f;
}

Ref<DyContext> canvas(size_t w, size_t h) {
    return DyBitmapContextCreate(nullptr, w, h, 8, w * 4, DyColorSpaceCreateWithName(kDyColorSpaceGenericRGB).get(),
                                 kDyImageAlphaPremultipliedLast | kDyBitmapByteOrder32Big);
}

// The ink (alpha above a quarter) inside rows [rowFrom, rowTo) of memory, rows counted from the top.
struct Ink {
    int left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
    bool any() const { return right >= 0; }
    double centre() const { return (left + right + 1) / 2.0; }
};
Ink inkOf(DyContext* c, int rowFrom = 0, int rowTo = 1 << 30) {
    Ink ink;
    auto* p = static_cast<const uint8_t*>(DyBitmapContextGetData(c));
    int w = int(DyBitmapContextGetWidth(c)), h = int(DyBitmapContextGetHeight(c));
    size_t stride = DyBitmapContextGetBytesPerRow(c);
    for (int y = std::max(0, rowFrom); y < std::min(h, rowTo); ++y)
        for (int x = 0; x < w; ++x)
            if (p[y * stride + x * 4 + 3] > 64) {
                ink.left = std::min(ink.left, x);
                ink.right = std::max(ink.right, x + 1);
                ink.top = std::min(ink.top, y);
                ink.bottom = std::max(ink.bottom, y + 1);
            }
    return ink;
}

struct LogLines {
    LogLines() {
        SysLogSetCaptureForTesting([this](SysLogLevel, const std::string& text) { lines.push_back(text); });
    }
    ~LogLines() { SysLogSetCaptureForTesting({}); }
    std::vector<std::string> lines;
};

}  // namespace

// Line metrics against the installed DejaVu Sans: the advance width of "Hello", the kerning shift
// added between characters (four gaps in five letters) and the font's ascent and descent.
TEST(TxLine, MeasuresAgainstTheInstalledFont) {
    struct Case {
        const char* text;
        double size, kerning, width;
    } cases[] = {
        {"Hello", 24, 0, units(1540 + 1260 + 569 + 569 + 1253, 24)},
        {"Hello", 12, 0, units(1540 + 1260 + 569 + 569 + 1253, 12)},
        {"Hello", 24, 2, units(1540 + 1260 + 569 + 569 + 1253, 24) + 4 * 2},
        {"Hello", 24, -1, units(1540 + 1260 + 569 + 569 + 1253, 24) - 4 * 1},
        {"", 24, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.size) + " k" + std::to_string(c.kerning));
        Ref<TxFont> f = font("DejaVuSans", c.size);
        Ref<TxLine> line = TxLineCreateWithString(c.text, f.get(), c.kerning);
        ASSERT_TRUE(line);
        double ascent = -1, descent = -1, leading = -1;
        EXPECT_NEAR(TxLineGetTypographicBounds(line.get(), &ascent, &descent, &leading), c.width, 0.02);
        EXPECT_NEAR(ascent, units(1901, c.size), 0.01);
        EXPECT_NEAR(descent, units(483, c.size), 0.01);
        EXPECT_NEAR(leading, 0, 0.01);
        EXPECT_NEAR(TxFontGetAscent(f.get()), ascent, 1e-9);
    }
}

namespace {

// Whether fontconfig (under the tests' configuration) has a face of that PostScript name.
bool faceInstalled(const std::string& postScriptName) {
    std::string listed;
    return vxtest::runCommand("fc-list ':postscriptname=" + postScriptName + "' postscriptname", &listed) == 0 &&
           !listed.empty();
}

}  // namespace

// Names resolve by PostScript name, then by family and style; anything else falls back to
// fontconfig's best match, with the weight and slant its style asks for where a face has them
// (fonts-dejavu-core has no bold oblique face; fonts-dejavu-extra has one), and one log line
// naming the font asked for and the face chosen, the first time the name is asked for; it still draws.
TEST(TxFont, ResolvesNamesAndFallsBackWithALogLine) {
    struct Case {
        const char* name;
        std::vector<const char*> postScript;  // the first installed one
        const char* family;
        bool logs;
    } cases[] = {
        {"DejaVuSans", {"DejaVuSans"}, "DejaVu Sans", false},
        {"DejaVuSans-Bold", {"DejaVuSans-Bold"}, "DejaVu Sans", false},
        {"DejaVuSerif", {"DejaVuSerif"}, "DejaVu Serif", false},
        {"DejaVu Sans Mono-Bold", {"DejaVuSansMono-Bold"}, "DejaVu Sans Mono", false},
        {"NoSuchFaceAnywhere-Bold", {"DejaVuSans-Bold"}, "DejaVu Sans", true},
        {"NoSuchFaceAnywhere-BoldItalic", {"DejaVuSans-BoldOblique", "DejaVuSans-Bold"}, "DejaVu Sans", true},
        {"NoSuchFaceAnywhere", {"DejaVuSans"}, "DejaVu Sans", true},
        {"-", {"DejaVuSans"}, "DejaVu Sans", true},
        {"", {"DejaVuSans"}, "DejaVu Sans", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto expected = std::find_if(c.postScript.begin(), c.postScript.end() - 1, faceInstalled);
        LogLines log;
        Ref<TxFont> f = font(c.name, 20);
        ASSERT_TRUE(f);
        EXPECT_EQ(TxFontCopyPostScriptName(f.get()), *expected);
        EXPECT_EQ(TxFontCopyFamilyName(f.get()), c.family);
        ASSERT_EQ(log.lines.size(), c.logs ? 1u : 0u);
        if (c.logs) {
            EXPECT_NE(log.lines[0].find(std::string("\"") + c.name + "\""), std::string::npos) << log.lines[0];
            EXPECT_NE(log.lines[0].find("using \"" + TxFontCopyFamilyName(f.get())), std::string::npos) << log.lines[0];
            Ref<DyContext> ctx = canvas(120, 40);
            TxLineDraw(TxLineCreateWithString("Hello", f.get(), 0).get(), ctx.get(), DyPoint{5, 10});
            EXPECT_TRUE(inkOf(ctx.get()).any());
        }
    }
    // A name is logged once: asked for again at another size it takes the same face in silence.
    {
        LogLines log;
        Ref<TxFont> again = font("NoSuchFaceAnywhere-Bold", 12);
        ASSERT_TRUE(again);
        EXPECT_EQ(TxFontCopyPostScriptName(again.get()), "DejaVuSans-Bold");
        EXPECT_TRUE(log.lines.empty()) << log.lines[0];
    }
    for (double size : {0.0, -3.0, double(NAN), double(INFINITY), kTxMaximumFontSize + 1, 1e9})
        EXPECT_FALSE(TxFontCreateWithName("DejaVuSans", size)) << size;
}

// A fallback keeps the slant its style asks for: where no installed face of the family has it
// (fonts-dejavu-core has no bold oblique), the upright face is drawn slanted. An "l" leans right:
// the ink of its top rows sits right of that of its bottom rows.
TEST(TxFont, AFallbackKeepsTheSlantItsStyleAsksFor) {
    struct Case {
        const char* name;
        bool slanted;
    } cases[] = {
        {"NoSuchFaceAnywhere-BoldItalic", true},
        {"NoSuchFaceAnywhere-Oblique", true},
        {"NoSuchFaceAnywhere-Bold", false},
        {"DejaVuSans-Bold", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<TxFont> f = font(c.name, 60);
        ASSERT_TRUE(f);
        Ref<DyContext> ctx = canvas(80, 80);
        TxLineDraw(TxLineCreateWithString("l", f.get(), 0).get(), ctx.get(), DyPoint{20, 15});
        const Ink all = inkOf(ctx.get());
        ASSERT_TRUE(all.any());
        const int third = (all.bottom - all.top) / 3;
        const double lean = inkOf(ctx.get(), all.top, all.top + third).centre() -
                            inkOf(ctx.get(), all.bottom - third, all.bottom).centre();
        if (c.slanted)
            EXPECT_GT(lean, 4) << "top " << all.top << " bottom " << all.bottom;
        else
            EXPECT_NEAR(lean, 0, 1);
    }
}

// A family of another system that is not installed resolves to its metric-compatible family
// (fonts-liberation2 is among the dependencies), in the weight asked for.
TEST(TxFont, FamiliesOfOtherSystemsTakeTheirMetricCompatibleFamily) {
    std::string installed;
    if (vxtest::runCommand("fc-list 'Liberation Sans' family", &installed) != 0 || installed.empty())
        GTEST_SKIP() << "fonts-liberation2 is not installed";
    Ref<TxFont> f = TxFontCreateWithName("Helvetica-Bold", 20);
    ASSERT_TRUE(f);
    EXPECT_EQ(TxFontCopyFamilyName(f.get()), "Liberation Sans");
    EXPECT_EQ(TxFontCopyPostScriptName(f.get()), "LiberationSans-Bold");
}

// The largest size lays out and draws, with extreme kerning and leading, without a failure.
TEST(TxFont, LargestSizeLaysOutAndDraws) {
    Ref<TxFont> f = font("DejaVuSans", kTxMaximumFontSize);
    ASSERT_TRUE(f);
    EXPECT_NEAR(TxFontGetAscent(f.get()), units(1901, kTxMaximumFontSize), 0.5);
    Ref<DyContext> ctx = canvas(100, 100);
    TxLineDraw(TxLineCreateWithString("Hello", f.get(), 1e9).get(), ctx.get(), DyPoint{-1000, -1000});
    Ref<TxFrame> frame = TxFramesetterCreateFrame(TxFramesetterCreate("Hello you", f.get(), 1e9).get(),
                                                  DyRectMake(0, 0, 1e6, 1e6), false);
    EXPECT_EQ(TxFrameGetLineCount(frame.get()), 1u);
    TxTextBlockDraw(frame.get(), ctx.get(), TxTextAlignment::Justified, TxTextAlignment::Justified, 1e300);
    EXPECT_GT(TxTextBlockGetTypographicBounds(frame.get(), TxTextAlignment::Normal, TxTextAlignment::Normal, 1e300)
                  .size.width,
              units(5191, kTxMaximumFontSize));
}

// Lines break within the width, stop at the height (the descent counting unless descenders hang),
// and the visible range ends where the last kept line does.
TEST(TxFrame, BreaksAndCutsLines) {
    Ref<TxFont> f = font("DejaVuSans", 20);
    const double ascent = units(1901, 20), lineHeight = units(1901 + 483, 20);
    const std::string text = "Hello Hello Hello";  // each "Hello " fits alone in 70
    struct Case {
        double width, height;
        bool hanging;
        size_t lines, visible;
    } cases[] = {
        {70, INFINITY, false, 3, 17},
        {INFINITY, INFINITY, false, 1, 17},
        {200, INFINITY, false, 1, 17},
        {70, 2 * lineHeight, false, 2, 12},
        {70, 2 * lineHeight - 1, false, 1, 6},
        {70, lineHeight + ascent, true, 2, 12},
        {70, lineHeight + ascent - 1, true, 1, 6},
        {70, 1, false, 0, 0},
    };
    Ref<TxFramesetter> fs = TxFramesetterCreate(text, f.get(), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        Ref<TxFrame> frame = TxFramesetterCreateFrame(fs.get(), DyRectMake(10, 0, c.width, c.height), c.hanging);
        ASSERT_TRUE(frame);
        ASSERT_EQ(TxFrameGetLineCount(frame.get()), c.lines);
        EXPECT_EQ(TxFrameGetVisibleStringRange(frame.get()), (KsRange{0, c.visible}));
        for (size_t i = 0; i < c.lines; ++i) {
            TxLine* line = TxFrameGetLineAtIndex(frame.get(), i);
            EXPECT_LE(
                TxLineGetTypographicBounds(line, nullptr, nullptr, nullptr) - TxLineGetTrailingWhitespaceWidth(line),
                c.width);
            EXPECT_EQ(TxLineGetStringRange(line).location, 6 * i);
            DyPoint o = TxFrameGetLineOrigin(frame.get(), i);
            EXPECT_EQ(o.x, 10);
            if (std::isfinite(c.height)) {
                EXPECT_NEAR(o.y, c.height - ascent - double(i) * lineHeight, 1e-6);
            }
        }
    }
    EXPECT_EQ(
        TxFrameGetLineCount(
            TxFramesetterCreateFrame(TxFramesetterCreate("", f.get(), 0).get(), DyRectMake(0, 0, 50, 50), false).get()),
        0u);
    // Bytes that are not UTF-8 still lay out.
    Ref<TxFrame> bad = TxFramesetterCreateFrame(TxFramesetterCreate("A\xff\xfe"
                                                                    "B",
                                                                    f.get(), 0)
                                                    .get(),
                                                DyRectMake(0, 0, 100, 100), false);
    EXPECT_EQ(TxFrameGetLineCount(bad.get()), 1u);
}

// Pen offsets put the line less its trailing space at the flush factor; a justified copy fills
// the width when the line has a word gap and is refused when it is wider than the width.
TEST(TxLine, FlushesAndJustifies) {
    Ref<TxFont> f = font("DejaVuSans", 20);
    Ref<TxLine> line = TxLineCreateWithString("Hello you ", f.get(), 0);
    double width = TxLineGetTypographicBounds(line.get(), nullptr, nullptr, nullptr);
    double trailing = TxLineGetTrailingWhitespaceWidth(line.get());
    EXPECT_NEAR(trailing, units(651, 20), 0.02);  // one space
    double natural = width - trailing;
    EXPECT_NEAR(TxLineGetPenOffsetForFlush(line.get(), 0, 300), 0, 1e-9);
    EXPECT_NEAR(TxLineGetPenOffsetForFlush(line.get(), 0.5, 300), (300 - natural) / 2, 1e-6);
    EXPECT_NEAR(TxLineGetPenOffsetForFlush(line.get(), 1, 300), 300 - natural, 1e-6);
    EXPECT_EQ(TxLineGetPenOffsetForFlush(line.get(), 1, 10), 0);

    Ref<TxLine> justified = TxLineCreateJustifiedLine(line.get(), 1.0, 300);
    ASSERT_TRUE(justified);
    EXPECT_NEAR(TxLineGetTypographicBounds(justified.get(), nullptr, nullptr, nullptr), 300, 0.5);
    EXPECT_FALSE(TxLineCreateJustifiedLine(line.get(), 1.0, natural - 5));
    EXPECT_FALSE(TxLineCreateJustifiedLine(line.get(), 1.0, INFINITY));
}

// Each horizontal mode places the lines of "Hello world" / "Hi you" as drawn pixels show.
TEST(TxTextBlock, HorizontalAlignmentPlacesLines) {
    enum Place { Left, Centre, Right, Span };
    struct Case {
        TxTextAlignment mode;
        Place first, last;
    } cases[] = {
        {TxTextAlignment::Normal, Left, Left},
        {TxTextAlignment::Centered, Centre, Centre},
        {TxTextAlignment::Opposite, Right, Right},
        {TxTextAlignment::Justified, Span, Span},
        {TxTextAlignment::JustifiedNormal, Span, Left},
        {TxTextAlignment::JustifiedCentered, Span, Centre},
        {TxTextAlignment::JustifiedOpposite, Span, Right},
    };
    const int W = 240, H = 80;
    Ref<TxFont> f = font("DejaVuSans", 20);
    Ref<TxFrame> frame = TxFramesetterCreateFrame(TxFramesetterCreate("Hello world\nHi you", f.get(), 0).get(),
                                                  DyRectMake(0, 0, W, H), true);
    ASSERT_EQ(TxFrameGetLineCount(frame.get()), 2u);
    const int split = int(std::lround(units(1901 + 483, 20)));  // rows of the first line
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.mode));
        Ref<DyContext> ctx = canvas(W, H);
        TxTextBlockDraw(frame.get(), ctx.get(), c.mode, TxTextAlignment::Normal, 0);
        Ink lines[2] = {inkOf(ctx.get(), 0, split), inkOf(ctx.get(), split, H)};
        Place places[2] = {c.first, c.last};
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            ASSERT_TRUE(lines[i].any());
            switch (places[i]) {
                case Left:
                    EXPECT_LE(lines[i].left, 3);
                    EXPECT_LT(lines[i].right, W - 60);
                    break;
                case Right:
                    EXPECT_GE(lines[i].right, W - 3);
                    EXPECT_GT(lines[i].left, 60);
                    break;
                case Centre:
                    EXPECT_NEAR(lines[i].centre(), W / 2.0, 2.5);
                    EXPECT_GT(lines[i].left, 30);
                    break;
                case Span:
                    EXPECT_LE(lines[i].left, 3);
                    EXPECT_GE(lines[i].right, W - 3);
                    break;
            }
        }
    }
}

// Each vertical mode puts the block's ink at the top, middle or bottom, or spreads it.
TEST(TxTextBlock, VerticalAlignmentPlacesLines) {
    const int W = 200, H = 120;
    Ref<TxFont> f = font("DejaVuSans", 20);
    const double ascent = units(1901, 20), descent = units(483, 20), lineHeight = ascent + descent;
    const double capTop = ascent - units(1493, 20);  // "H" below the line's top
    const double yDrop = descent - units(426, 20);   // "y" above the line's bottom
    struct Case {
        TxTextAlignment mode;
        const char* text;
        double blockTop, blockBottom;  // rows from the top
    } cases[] = {
        {TxTextAlignment::Normal, "Hello\nHi you", 0, 2 * lineHeight},
        {TxTextAlignment::Centered, "Hello\nHi you", (H - 2 * lineHeight) / 2, (H + 2 * lineHeight) / 2},
        {TxTextAlignment::Opposite, "Hello\nHi you", H - 2 * lineHeight, H},
        {TxTextAlignment::Justified, "Hello\nHi you", 0, H},
        {TxTextAlignment::JustifiedNormal, "Hello\nHi you", 0, 2 * lineHeight},
        {TxTextAlignment::JustifiedOpposite, "Hello\nHi you", 0, 2 * lineHeight},
        {TxTextAlignment::Justified, "Hi you", (H - lineHeight) / 2, (H + lineHeight) / 2},
        {TxTextAlignment::JustifiedCentered, "Hi you", (H - lineHeight) / 2, (H + lineHeight) / 2},
        {TxTextAlignment::Opposite, "Hi you", H - lineHeight, H},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.mode)) + " " + c.text);
        Ref<TxFrame> frame =
            TxFramesetterCreateFrame(TxFramesetterCreate(c.text, f.get(), 0).get(), DyRectMake(0, 0, W, H), true);
        Ref<DyContext> ctx = canvas(W, H);
        TxTextBlockDraw(frame.get(), ctx.get(), TxTextAlignment::Normal, c.mode, 0);
        Ink ink = inkOf(ctx.get());
        ASSERT_TRUE(ink.any());
        EXPECT_NEAR(ink.top, c.blockTop + capTop, 1.5);
        EXPECT_NEAR(ink.bottom, c.blockBottom - yDrop, 1.5);
    }
    // The leading offset moves the second line down by its amount.
    Ref<TxFrame> frame =
        TxFramesetterCreateFrame(TxFramesetterCreate("Hello\nHi you", f.get(), 0).get(), DyRectMake(0, 0, W, H), true);
    Ref<DyContext> ctx = canvas(W, H);
    TxTextBlockDraw(frame.get(), ctx.get(), TxTextAlignment::Normal, TxTextAlignment::Normal, 10);
    EXPECT_NEAR(inkOf(ctx.get()).bottom, 2 * lineHeight + 10 - yDrop, 1.5);
}

// Typographic bounds of the block by alignment, rounded outward with a margin of 2.
TEST(TxTextBlock, TypographicBounds) {
    Ref<TxFont> f = font("DejaVuSans", 24);
    const double w = units(5191, 24), h = units(1901 + 483, 24);
    const double R = 200;
    struct Case {
        const char* text;
        TxTextAlignment horizontal, vertical;
        double leadingOffset;
        DyRect bounds;
    } cases[] = {
        {"Hello", TxTextAlignment::Normal, TxTextAlignment::Normal, 0,
         DyRectMake(0, std::floor(R - h), std::ceil(w + 2), std::ceil(h + 2))},
        {"Hello", TxTextAlignment::Centered, TxTextAlignment::Centered, 0,
         DyRectMake(std::floor((R - w) / 2), std::floor((R - h) / 2), std::ceil(w + 2), std::ceil(h + 2))},
        {"Hello", TxTextAlignment::Opposite, TxTextAlignment::Opposite, 0,
         DyRectMake(std::floor(R - w), 0, std::ceil(w + 2), std::ceil(h + 2))},
        {"Hello", TxTextAlignment::JustifiedCentered, TxTextAlignment::JustifiedCentered, 0,
         DyRectMake(0, 0, R + 2, std::ceil(h + 2))},
        {"Hello", TxTextAlignment::Justified, TxTextAlignment::Justified, 0,
         DyRectMake(0, std::floor((R - h) / 2), R + 2, std::ceil(h + 2))},
        {"Hello\nHello", TxTextAlignment::Justified, TxTextAlignment::Justified, 0, DyRectMake(0, 0, R + 2, R + 2)},
        {"Hello\nHello", TxTextAlignment::Normal, TxTextAlignment::Opposite, 5,
         DyRectMake(0, 0, std::ceil(w + 2), std::ceil(2 * h + 5 + 2))},
        {"Hello\nHello", TxTextAlignment::Normal, TxTextAlignment::Opposite, -5,
         DyRectMake(0, 0, std::ceil(w + 2), std::ceil(2 * h + 2))},
        {"", TxTextAlignment::Normal, TxTextAlignment::Opposite, 0, DyRectMake(0, 0, 2, 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + std::to_string(int(c.horizontal)) + "/" +
                     std::to_string(int(c.vertical)));
        Ref<TxFrame> frame =
            TxFramesetterCreateFrame(TxFramesetterCreate(c.text, f.get(), 0).get(), DyRectMake(0, 0, R, R), true);
        EXPECT_EQ(TxTextBlockGetTypographicBounds(frame.get(), c.horizontal, c.vertical, c.leadingOffset), c.bounds);
    }
}

// One line at a point: the point is the left end, the middle or the right end of the advance.
TEST(TxLine, DrawsAtAPointByAlignment) {
    Ref<TxFont> f = font("DejaVuSans", 24);
    Ref<TxLine> line = TxLineCreateWithString("Hello", f.get(), 0);
    const double advance = units(5191, 24), lsb = units(201, 24), rsb = units(201, 24);
    struct Case {
        int alignment;
        double left, right;  // the ink's ends
    } cases[] = {
        {0, 100 + lsb, 100 + advance - units(1253 - 1147, 24)},
        {1, 100 - advance / 2 + lsb, 100 + advance / 2 - units(1253 - 1147, 24)},
        {2, 100 - advance + lsb, 100 - units(1253 - 1147, 24)},
    };
    (void)rsb;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alignment);
        Ref<DyContext> ctx = canvas(200, 40);
        EXPECT_TRUE(TxLineDrawAtPoint(line.get(), ctx.get(), DyPoint{100, 10}, c.alignment));
        Ink ink = inkOf(ctx.get());
        EXPECT_NEAR(ink.left, c.left, 1.5);
        EXPECT_NEAR(ink.right, c.right, 1.5);
        EXPECT_NEAR(ink.bottom, 40 - 10, 1.0);  // baseline at y = 10, y up
    }
    Ref<DyContext> ctx = canvas(200, 40);
    EXPECT_FALSE(TxLineDrawAtPoint(line.get(), ctx.get(), DyPoint{100, 10}, 3));
    EXPECT_FALSE(inkOf(ctx.get()).any());
}

// Threads laying out and drawing at once draw the same pixels as one thread alone.
TEST(TxTextBlockThreads, ThreadsDrawAlike) {
    auto draw = [] {
        Ref<TxFont> f = TxFontCreateWithName("DejaVuSans-Bold", 18);
        Ref<TxFrame> frame = TxFramesetterCreateFrame(TxFramesetterCreate("Hello world again\nHi", f.get(), 1).get(),
                                                      DyRectMake(0, 0, 120, 80), true);
        Ref<DyContext> ctx = canvas(120, 80);
        TxTextBlockDraw(frame.get(), ctx.get(), TxTextAlignment::JustifiedCentered, TxTextAlignment::Centered, 2);
        auto* p = static_cast<const uint8_t*>(DyBitmapContextGetData(ctx.get()));
        return std::vector<uint8_t>(p, p + 120 * 80 * 4);
    };
    const std::vector<uint8_t> reference = draw();
    std::vector<std::vector<uint8_t>> results(4);
    std::vector<std::thread> threads;
    for (auto& r : results)
        threads.emplace_back([&r, &draw] {
            for (int i = 0; i < 5; ++i) r = draw();
        });
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_TRUE(r == reference);
}

// A frame moved to another rectangle of its width keeps its lines (no new layout) and places them
// from the new top; it refuses when the lines would not all fit or the original lost some.
TEST(TxFrame, CopiesToARectangleOfTheSameWidth) {
    Ref<TxFont> f = font("DejaVuSans", 20);
    const double ascent = units(1901, 20), lineHeight = units(1901 + 483, 20);
    Ref<TxFramesetter> fs = TxFramesetterCreate("Hello Hello Hello", f.get(), 0);
    Ref<TxFrame> open = TxFramesetterCreateFrame(fs.get(), DyRectMake(0, 0, 70, INFINITY), true);
    ASSERT_EQ(TxFrameGetLineCount(open.get()), 3u);
    struct Case {
        DyRect rect;
        bool made;
    } cases[] = {
        {DyRectMake(0, 0, 70, 100), true},
        {DyRectMake(5, 10, 70, 2 * lineHeight + ascent), true},
        {DyRectMake(0, 0, 70, 2 * lineHeight + ascent - 1), false},
        {DyRectMake(0, 0, 71, 100), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rect.size.height);
        Ref<TxFrame> copy = TxFrameCreateCopyWithRect(open.get(), c.rect);
        ASSERT_EQ(bool(copy), c.made);
        if (!copy) continue;
        Ref<TxFrame> fresh = TxFramesetterCreateFrame(fs.get(), c.rect, true);
        ASSERT_EQ(TxFrameGetLineCount(copy.get()), TxFrameGetLineCount(fresh.get()));
        EXPECT_EQ(TxFrameGetVisibleStringRange(copy.get()), TxFrameGetVisibleStringRange(fresh.get()));
        EXPECT_EQ(TxFrameGetRect(copy.get()), c.rect);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(TxFrameGetLineAtIndex(copy.get(), i), TxFrameGetLineAtIndex(open.get(), i)) << "shared";
            EXPECT_NEAR(TxFrameGetLineOrigin(copy.get(), i).y, TxFrameGetLineOrigin(fresh.get(), i).y, 1e-9);
            EXPECT_EQ(TxFrameGetLineOrigin(copy.get(), i).x, c.rect.origin.x);
        }
    }
    Ref<TxFrame> cut = TxFramesetterCreateFrame(fs.get(), DyRectMake(0, 0, 70, lineHeight), true);
    EXPECT_FALSE(TxFrameCreateCopyWithRect(cut.get(), DyRectMake(0, 0, 70, 500)));
}

// A long paragraph is laid out a piece at a time: its lines still break only where the next word
// would not fit, cover the text without a gap, and a shorter frame holds the same first lines.
TEST(TxFrame, LongParagraphsBreakAsOneLayout) {
    Ref<TxFont> f = font("DejaVuSans", 12);
    std::string text;
    const char* words[] = {"alpha", "be", "gamma", "delta", "e", "zetas", "eta", "theta"};
    for (int i = 0; text.size() < 20000; ++i) text += std::string(words[i % 8]) + (i % 97 == 96 ? "\n" : " ");
    const double width = 150;
    Ref<TxFramesetter> fs = TxFramesetterCreate(text, f.get(), 0);
    Ref<TxFrame> all = TxFramesetterCreateFrame(fs.get(), DyRectMake(0, 0, width, INFINITY), false);
    const size_t n = TxFrameGetLineCount(all.get());
    ASSERT_GT(n, 200u);
    size_t next = 0;
    for (size_t i = 0; i < n; ++i) {
        TxLine* line = TxFrameGetLineAtIndex(all.get(), i);
        const KsRange r = TxLineGetStringRange(line);
        ASSERT_EQ(r.location, next) << i;
        next += r.length;
        EXPECT_LE(TxLineGetTypographicBounds(line, nullptr, nullptr, nullptr) - TxLineGetTrailingWhitespaceWidth(line),
                  width);
        // The line with the next line's first word would not fit (unless a line break ends it).
        const std::string own = text.substr(r.location, r.length);
        if (i + 1 == n || own.back() == '\n') continue;
        const KsRange after = TxLineGetStringRange(TxFrameGetLineAtIndex(all.get(), i + 1));
        const std::string word = text.substr(after.location, text.find(' ', after.location) - after.location);
        Ref<TxLine> longer = TxLineCreateWithString(own + word, f.get(), 0);
        EXPECT_GT(TxLineGetTypographicBounds(longer.get(), nullptr, nullptr, nullptr), width) << i << ": " << own;
    }
    EXPECT_EQ(next, text.size());
    const double lineHeight = units(1901 + 483, 12);
    Ref<TxFrame> cut = TxFramesetterCreateFrame(fs.get(), DyRectMake(0, 0, width, 40 * lineHeight), false);
    ASSERT_EQ(TxFrameGetLineCount(cut.get()), 40u);
    for (size_t i = 0; i < 40; ++i)
        EXPECT_EQ(TxLineGetStringRange(TxFrameGetLineAtIndex(cut.get(), i)),
                  TxLineGetStringRange(TxFrameGetLineAtIndex(all.get(), i)));
    const KsRange last = TxLineGetStringRange(TxFrameGetLineAtIndex(all.get(), 39));
    EXPECT_EQ(TxFrameGetVisibleStringRange(cut.get()), (KsRange{0, last.location + last.length}));
    // A closing line break opens an empty last line.
    EXPECT_EQ(TxFrameGetLineCount(TxFramesetterCreateFrame(TxFramesetterCreate("Hi\n", f.get(), 0).get(),
                                                           DyRectMake(0, 0, 100, 100), false)
                                      .get()),
              2u);
}

// Text that would take the layout minutes lays out only what the frame can show: a character a
// line at a width of one pixel, a million line breaks, a one-megabyte word; a letter carrying
// 16,000 accents keeps 30 of them.
TEST(TxFrame, HostileTextLaysOutOnlyWhatFits) {
    Ref<TxFont> f = font("DejaVuSans", 12);
    const double lineHeight = units(1901 + 483, 12);
    std::string accents = "a";
    for (int i = 0; i < 16000; ++i) accents += "\xCC\x81";  // U+0301
    struct Case {
        const char* name;
        std::string text;
        double width;
        size_t lines, visible;
    } cases[] = {
        {"one character a line", std::string(16000, 'x'), 1, 10, 10},
        {"a million line breaks", std::string(1000000, '\n'), 100, 10, 10},
        {"a one-megabyte word", std::string(1 << 20, 'w'), 50, 10, 0},
        {"accents", accents, 100, 1, 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        Ref<TxFrame> frame = TxFramesetterCreateFrame(TxFramesetterCreate(c.text, f.get(), 0).get(),
                                                      DyRectMake(0, 0, c.width, 10 * lineHeight + 1), false);
        ASSERT_TRUE(frame);
        EXPECT_EQ(TxFrameGetLineCount(frame.get()), c.lines);
        if (c.visible) {
            EXPECT_EQ(TxFrameGetVisibleStringRange(frame.get()).length, c.visible);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    }
}

// A frame's lines, broken from one layout of the paragraph, measure and draw as each line's text
// laid out alone: words broken at spaces (one, two, a tab), inside words too long for the width,
// at line breaks, with and without a kerning shift.
TEST(TxFrame, LinesOfTheParagraphMeasureAndDrawAsLinesAlone) {
    Ref<TxFont> f = font("DejaVuSans", 14);
    const struct {
        const char* text;
        double width, kerning;
    } cases[] = {
        {"The quick brown fox jumps over the lazy dog while the five boxing wizards jump quickly.", 160, 0},
        {"Two  spaces  between\twords and a tab; Supercalifragilisticexpialidocious breaks inside.", 90, 0},
        {"Lines end here\nand here \nthen wrap once more at a narrow width  ", 70, 0},
        {"Kerned text keeps its spacing at every line end of the frame.", 120, 1.5},
        // Lines that end in spaces of other scripts (each shaped alone in its own run).
        {"Latin words \xCE\xB1\xCE\xBB\xCF\x86\xCE\xB1 \xCE\xB2\xCE\xAE\xCF\x84\xCE\xB1 then "
         "\xD0\xBC\xD0\xB8\xD1\x80 \xD0\xB4\xD0\xBE\xD0\xBC and \xE2\x9C\x93 \xE2\x98\x85 marks "
         "\xCE\xB3\xCE\xAC\xCE\xBC\xCE\xBC\xCE\xB1 end",
         60, 0},
        {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D starts a line, then words \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D "
         "inside one and an accented caf\xC3\xA9 na\xC3\xAFve text",
         90, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = c.text;
        Ref<TxFramesetter> fs = TxFramesetterCreate(text, f.get(), c.kerning);
        Ref<TxFrame> frame = TxFramesetterCreateFrame(fs.get(), DyRectMake(0, 0, c.width, 400), false);
        const size_t n = TxFrameGetLineCount(frame.get());
        ASSERT_GT(n, 2u);
        std::vector<Ref<TxLine>> alone;
        std::vector<const TxLine*> framed, single;
        std::vector<DyPoint> origins;
        for (size_t i = 0; i < n; ++i) {
            TxLine* line = TxFrameGetLineAtIndex(frame.get(), i);
            const KsRange r = TxLineGetStringRange(line);
            std::string own = KsString::substring(text, r.location, r.length);
            while (!own.empty() && own.back() == '\n') own.pop_back();
            alone.push_back(TxLineCreateWithString(own, f.get(), c.kerning));
            double a1 = 0, d1 = 0, a2 = 0, d2 = 0;
            EXPECT_EQ(TxLineGetTypographicBounds(line, &a1, &d1, nullptr),
                      TxLineGetTypographicBounds(alone.back().get(), &a2, &d2, nullptr))
                << i << ": " << own;
            EXPECT_EQ(a1, a2);
            EXPECT_EQ(d1, d2);
            EXPECT_EQ(TxLineGetTrailingWhitespaceWidth(line), TxLineGetTrailingWhitespaceWidth(alone.back().get()))
                << i << ": " << own;
            framed.push_back(line);
            single.push_back(alone.back().get());
            origins.push_back(TxFrameGetLineOrigin(frame.get(), i));
        }
        Ref<DyContext> one = canvas(size_t(c.width) + 40, 400), other = canvas(size_t(c.width) + 40, 400);
        TxLinesDraw(framed.data(), origins.data(), n, one.get());
        TxLinesDraw(single.data(), origins.data(), n, other.get());
        ASSERT_TRUE(inkOf(one.get()).any());
        const size_t bytes = DyBitmapContextGetBytesPerRow(one.get()) * 400;
        EXPECT_EQ(std::memcmp(DyBitmapContextGetData(one.get()), DyBitmapContextGetData(other.get()), bytes), 0);
    }
}

// Lines drawn under one transform show the same pixels as each line under a transform of its own
// at its origin: fonts, sizes, kerning, the horizontal modes, marks and right-to-left text, with
// and without antialiasing, in an upright context (where the transform is shared) and a scaled one
// (where it is not).
TEST(TxLinesDraw, OneTransformForAllLinesDrawsAsOneForEach) {
    const char* const texts[] = {
        "The quick brown fox jumps over the lazy dog while the five boxing wizards jump quickly.",
        "Marks a\xCC\x81\xCC\x82 e\xCC\x88\xCC\xA3 and \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D "
        "\xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D, then \xD8\xA7\xD9\x84\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 "
        "\xD8\xB9\xD9\x84\xD9\x8A\xD9\x83\xD9\x85 words",
    };
    const struct {
        const char* font;
        double size, kerning;
    } fonts[] = {{"DejaVuSans", 14, 0}, {"DejaVuSerif-Bold", double(23.7f), 0}, {"LiberationSans-Italic", 9, 1.3}};
    const TxTextAlignment modes[] = {TxTextAlignment::Normal, TxTextAlignment::Centered, TxTextAlignment::Opposite,
                                     TxTextAlignment::Justified};
    constexpr size_t kW = 180, kH = 200;
    auto draw = [&](TxFrame* frame, TxTextAlignment mode, bool antialias, double scale, bool share) {
        Ref<DyContext> c = canvas(kW, kH);
        DyContextSetShouldAntialias(c.get(), antialias);
        DyContextScaleCTM(c.get(), scale, scale);
        detail::TxSetLinesShareTransformForTesting(share);
        TxTextBlockDraw(frame, c.get(), mode, TxTextAlignment::Normal, 0);
        detail::TxSetLinesShareTransformForTesting(true);
        auto* p = static_cast<const uint8_t*>(DyBitmapContextGetData(c.get()));
        return std::vector<uint8_t>(p, p + DyBitmapContextGetBytesPerRow(c.get()) * kH);
    };
    const detail::TxLinesDrawCounts before = detail::TxLinesDrawCountsForTesting();
    size_t upright = 0;
    for (const char* text : texts)
        for (const auto& f : fonts) {
            Ref<TxFramesetter> fs = TxFramesetterCreate(text, font(f.font, f.size).get(), f.kerning);
            Ref<TxFrame> frame = TxFramesetterCreateFrame(fs.get(), DyRectMake(0, 0, kW - 20, kH), false);
            ASSERT_GT(TxFrameGetLineCount(frame.get()), 1u);
            for (TxTextAlignment mode : modes)
                for (bool antialias : {true, false})
                    for (double scale : {1.0, 1.1}) {
                        SCOPED_TRACE(std::string(f.font) + " mode " + std::to_string(int(mode)) +
                                     (antialias ? "" : " aliased") + " scale " + std::to_string(scale));
                        const std::vector<uint8_t> one = draw(frame.get(), mode, antialias, scale, true);
                        ASSERT_TRUE(std::any_of(one.begin(), one.end(), [](uint8_t b) { return b != 0; }));
                        EXPECT_TRUE(one == draw(frame.get(), mode, antialias, scale, false));
                        upright += scale == 1.0;
                    }
        }
    const detail::TxLinesDrawCounts after = detail::TxLinesDrawCountsForTesting();
    // Every upright draw shared its transform (sizes of single precision give origins on the fine
    // grid); the scaled ones and the draws that were not let share drew line by line.
    EXPECT_GE(after.shared - before.shared, upright);
    EXPECT_GE(after.separate - before.separate, 3 * upright);
}

// The trailing whitespace of a line is what pango measures from the first trailing blank to the
// line's end: one and several spaces, tabs, a ligature before the space, accents and marks before
// it, right-to-left text, a line of blanks only, with and without a kerning shift.
TEST(TxLine, TrailingWhitespaceIsPangosMeasure) {
    const char* const texts[] = {
        "Hello you ",
        "Two spaces  ",
        "A tab\t",
        "Tab then space\t ",
        "fi fl ffi ",
        "caf\xC3\xA9 ",
        "a\xCC\x81 ",
        "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D ",
        "mixed \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D end ",
        "   ",
    };
    for (const char* font : {"DejaVuSans", "LiberationSerif"})
        for (double kerning : {0.0, 1.5})
            for (const char* text : texts) {
                SCOPED_TRACE(std::string(font) + " " + std::to_string(kerning) + " [" + text + "]");
                Ref<TxFont> f = TxFontCreateWithName(font, 17);
                ASSERT_TRUE(f);
                Ref<TxLine> line = TxLineCreateWithString(text, f.get(), kerning);
                double expected = 0;
                {
                    std::lock_guard<std::mutex> hold(txPangoLock());
                    PangoLayout* layout = pango_layout_new(txPangoContext());
                    pango_layout_set_font_description(layout, f->d->description);
                    if (kerning != 0) {
                        PangoAttrList* attrs = pango_attr_list_new();
                        pango_attr_list_insert(attrs,
                                               pango_attr_letter_spacing_new(int(std::lround(kerning * PANGO_SCALE))));
                        pango_layout_set_attributes(layout, attrs);
                        pango_attr_list_unref(attrs);
                    }
                    pango_layout_set_text(layout, text, -1);
                    PangoLayoutLine* l = pango_layout_get_line_readonly(layout, 0);
                    PangoRectangle logical;
                    pango_layout_line_get_extents(l, nullptr, &logical);
                    std::string s = text;
                    size_t end = s.size();
                    while (end > 0 && (s[end - 1] == ' ' || s[end - 1] == '\t')) --end;
                    int x = 0;
                    pango_layout_line_index_to_x(l, int(end), FALSE, &x);
                    expected = std::max(0.0, double(logical.width) / PANGO_SCALE - double(x) / PANGO_SCALE);
                    g_object_unref(layout);
                }
                EXPECT_GT(expected, 0);
                EXPECT_EQ(TxLineGetTrailingWhitespaceWidth(line.get()), expected);
            }
}
