/*
 * Checks glyph outlines and glyph runs against DejaVu Sans, skipping when that face is missing.
 * Outlines are reduced by countsOf() to loop and curve counts and a few extremes, which are
 * compared with the known shapes of letters and between two font sizes. The run test lays out a
 * short line and matches its glyphs and advances with the font and the line's width.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "platform/Tx/TxGlyphOutline.h"

namespace {

// The extremes start far outside glyph coordinates, so the first point replaces them; a path
// without points keeps the start values.
struct OutlineCounts {
    int subpaths = 0, curves = 0;
    double minY = 1e9, maxY = -1e9, maxX = -1e9;
};

OutlineCounts countsOf(const DyPath* path) {
    OutlineCounts c;
    DyPathApply(path, [&](const DyPathElement& e) {
        if (e.type == kDyPathElementMoveToPoint) ++c.subpaths;
        if (e.type == kDyPathElementAddQuadCurveToPoint || e.type == kDyPathElementAddCurveToPoint) ++c.curves;
        // The number of points an element carries, of which the last is its end point. Control
        // points are skipped because they can lie off the curve and would widen the extremes;
        // closing a loop adds no point.
        const int n = e.type == kDyPathElementAddQuadCurveToPoint ? 2
                      : e.type == kDyPathElementAddCurveToPoint   ? 3
                      : e.type == kDyPathElementCloseSubpath      ? 0
                                                                  : 1;
        if (n) {
            c.minY = std::min(c.minY, e.points[n - 1].y);
            c.maxY = std::max(c.maxY, e.points[n - 1].y);
            c.maxX = std::max(c.maxX, e.points[n - 1].x);
        }
    });
    return c;
}

// An unknown name can resolve to a substitute face, so the name of the result is compared too;
// otherwise the counts below would be checked on another font's shapes.
Ref<TxFont> dejaVu(double size) {
    Ref<TxFont> font = TxFontCreateWithName("DejaVuSans", size);
    return font && TxFontCopyPostScriptName(font.get()) == "DejaVuSans" ? font : nullptr;
}

}  // namespace

TEST(TxGlyphOutlines, GlyphsOfCharactersGiveTheirLoopsAtTheFontSize) {
    Ref<TxFont> font = dejaVu(100);
    if (!font) GTEST_SKIP() << "DejaVu Sans is not installed (scripts/install-deps.sh installs it)";
    // Loops include holes: O has an outer and an inner one, B an outline and two holes, i a stem
    // and a dot. The space has a glyph and a path, but the path is empty.
    struct Case {
        uint32_t character;
        int subpaths;
        bool curved;
    } cases[] = {{'O', 2, true}, {'i', 2, false}, {'B', 3, true}, {'L', 1, false}, {' ', 0, false}};
    for (const Case& c : cases) {
        const uint32_t glyph = TxFontGetGlyphForCharacter(font.get(), c.character);
        EXPECT_NE(glyph, 0u) << char(c.character);
        Ref<DyPath> path = TxFontCreatePathForGlyph(font.get(), glyph, nullptr);
        ASSERT_TRUE(path);
        const OutlineCounts counts = countsOf(path.get());
        EXPECT_EQ(counts.subpaths, c.subpaths) << char(c.character);
        EXPECT_EQ(counts.curves > 0, c.curved) << char(c.character);
    }
    // y up, in the font's size: a capital stands on the baseline about 73 units high at 100.
    const OutlineCounts big =
        countsOf(TxFontCreatePathForGlyph(font.get(), TxFontGetGlyphForCharacter(font.get(), 'L'), nullptr).get());
    EXPECT_NEAR(big.minY, 0, 1e-6);
    EXPECT_NEAR(big.maxY, 72.9, 0.5);
    Ref<TxFont> twice = dejaVu(200);
    const DyAffineTransform shift = DyAffineTransformMake(1, 0, 0, 1, 10, 0);
    const OutlineCounts doubled =
        countsOf(TxFontCreatePathForGlyph(twice.get(), TxFontGetGlyphForCharacter(twice.get(), 'L'), &shift).get());
    // The shift moves x alone, so height merely doubles, while the right edge doubles and then
    // gains 10.
    EXPECT_NEAR(doubled.maxY, 2 * big.maxY, 1e-6);
    EXPECT_NEAR(doubled.maxX, 2 * big.maxX + 10, 1e-6);
    // No glyph: the missing glyph 0 for an unknown character, nothing for an index past the face.
    EXPECT_EQ(TxFontGetGlyphForCharacter(font.get(), 0x10FFFD), 0u);
    // An index past the face still gives a path to count, just without loops; a null font gives no
    // path.
    EXPECT_EQ(countsOf(TxFontCreatePathForGlyph(font.get(), 1u << 30, nullptr).get()).subpaths, 0);
    EXPECT_FALSE(TxFontCreatePathForGlyph(nullptr, 1, nullptr));
}

TEST(TxGlyphOutlines, GlyphRunsOfALineAreItsGlyphsWithTheirAdvances) {
    Ref<TxFont> font = TxFontCreateWithName("DejaVuSans", 40);
    if (!font || TxFontCopyPostScriptName(font.get()) != "DejaVuSans")
        GTEST_SKIP() << "DejaVu Sans is not installed (scripts/install-deps.sh installs it)";
    Ref<TxLine> line = TxLineCreateWithString("AVA b", font.get(), 0);
    const std::vector<TxGlyphRun> runs = TxLineCopyGlyphRuns(line.get());
    // One run, because a single face covers the whole text.
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].font.get(), font.get()) << "the line's own face needs no fallback";
    EXPECT_EQ(runs[0].descent, TxFontGetDescent(font.get()));
    ASSERT_EQ(runs[0].glyphs.size(), 5u);
    const uint32_t expected[] = {'A', 'V', 'A', ' ', 'b'};
    double pen = 0;
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(runs[0].glyphs[i].glyph, TxFontGetGlyphForCharacter(font.get(), expected[i])) << i;
        pen += runs[0].glyphs[i].advance;
    }
    // Kerning pulls A and V together: the first A advances less than the last.
    EXPECT_LT(runs[0].glyphs[0].advance, runs[0].glyphs[2].advance);
    // The advances already include kerning, so their sum must equal the width of the line.
    EXPECT_NEAR(pen, TxLineGetTypographicBounds(line.get(), nullptr, nullptr, nullptr), 1e-6);
    EXPECT_TRUE(TxLineCopyGlyphRuns(nullptr).empty());
    EXPECT_EQ(TxFontCopyGlyphName(font.get(), TxFontGetGlyphForCharacter(font.get(), 'A')), "A");
}
