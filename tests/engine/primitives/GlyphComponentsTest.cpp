/*
 * Checks how a glyph outline is split into components, each an outer loop followed by its holes,
 * and how each component is triangulated. The first test takes outlines from a real font and
 * compares orientations and areas; the second draws nested and side-by-side rectangles by hand, so
 * grouping and order can be predicted exactly. Outlines go to the builder with a flatness of 0.6
 * and a maximum segment length of 1e9, too long to cut any edge used here.
 */
#include <cmath>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "engine/primitives/TVXGlyphComponents.h"
#include "platform/Tx/TxGlyphOutline.h"

namespace {

Ref<DyPath> outlineOf(const TxFont* font, uint32_t character) {
    return TxFontCreatePathForGlyph(font, TxFontGetGlyphForCharacter(font, character), nullptr);
}

// Shoelace formula over the stored points; the modulo adds the closing edge from the last point to
// the first. Dropping the sign makes the result independent of winding, which differs between
// outer loops and holes. A square of side 2 sums to 8 and gives 4.
double loopArea(const TVXPath& path) {
    double s = 0;
    for (size_t i = 0; i < path.points.size(); ++i) {
        const TVXPoint2 a = path.points[i].position, b = path.points[(i + 1) % path.points.size()].position;
        s += a.x * b.y - a.y * b.x;
    }
    return std::fabs(s) / 2;
}

}  // namespace

TEST(GlyphComponents, LettersGroupIntoOuterLoopsWithTheirHoles) {
    Ref<TxFont> font = TxFontCreateWithName("DejaVuSans", 100);
    // The name is checked as well as the pointer, because the counts below hold for the shapes of
    // this one font.
    if (!font || TxFontCopyPostScriptName(font.get()) != "DejaVuSans")
        GTEST_SKIP() << "DejaVu Sans is not installed (scripts/install-deps.sh installs it)";
    // One count per component, outer loop included: O is one loop plus a hole, i is a dot and a
    // stem without holes, and a space has no component at all.
    struct Case {
        uint32_t character;
        std::vector<size_t> pathsPerComponent;
    } cases[] = {{'O', {2}}, {'i', {1, 1}}, {'B', {3}}, {'8', {3}}, {'L', {1}}, {' ', {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, char(c.character)));
        const TVXGlyphOutlineComponents g =
            TVXGlyphBuildConnectedComponents(outlineOf(font.get(), c.character).get(), 0.6, 1e9);
        EXPECT_FALSE(g.selfIntersecting);
        ASSERT_EQ(g.components.size(), c.pathsPerComponent.size());
        for (size_t k = 0; k < g.components.size(); ++k) {
            const TVXGlyphOutlineComponent& component = g.components[k];
            ASSERT_EQ(component.paths.size(), c.pathsPerComponent[k]);
            // The outer loop runs clockwise, the holes counter-clockwise; all are closed loops.
            for (size_t p = 0; p < component.paths.size(); ++p) {
                TVXPath path = component.paths[p];
                // The copy's stored orientation is cleared so that the getter has to work it out
                // from the points.
                path.orientation = 0;
                EXPECT_EQ(TVXPathGetOrientation(&path), p == 0 ? 1 : 2) << p;
            }
            // The triangles fill the outer loop less its holes.
            EXPECT_EQ(component.triangulationStatus, kTVXTriangulationOK);
            double expected = loopArea(component.paths[0]), filled = 0;
            for (size_t p = 1; p < component.paths.size(); ++p) expected -= loopArea(component.paths[p]);
            for (const TVXTriangulationTriangle& t : component.triangles) {
                const TVXPoint2 a = t.vertices[0]->position, b = t.vertices[1]->position, d = t.vertices[2]->position;
                // Half the cross product of two edges, taken absolute per triangle so that winding
                // cannot cancel areas. A triangle missing or laid over a hole shifts the sum.
                filled += std::fabs((b.x - a.x) * (d.y - a.y) - (d.x - a.x) * (b.y - a.y)) / 2;
            }
            EXPECT_NEAR(filled, expected, 1e-6 * expected);
        }
    }
}

TEST(GlyphComponents, IslandsInsideHolesAreComponentsOfTheirOwn) {
    Ref<DyPath> outline = DyPathCreateMutable();
    const double sides[] = {9, 6, 3, 1};  // four nested squares around the origin
    // The four squares are wound the same way, so winding cannot tell an outer loop from a hole;
    // nesting has to.
    for (double s : sides) {
        DyPathMoveToPoint(outline.get(), nullptr, -s, -s);
        DyPathAddLineToPoint(outline.get(), nullptr, s, -s);
        DyPathAddLineToPoint(outline.get(), nullptr, s, s);
        DyPathAddLineToPoint(outline.get(), nullptr, -s, s);
        DyPathCloseSubpath(outline.get());
    }
    // Two holes found in the order A, B are stored as [outer, B, A].
    // A, the larger, is found first.
    for (const auto& [x, w] : {std::pair{14.0, 3.0}, std::pair{22.0, 2.0}}) {
        DyPathMoveToPoint(outline.get(), nullptr, x, -1);
        DyPathAddLineToPoint(outline.get(), nullptr, x, 1);
        DyPathAddLineToPoint(outline.get(), nullptr, x + w, 1);
        DyPathAddLineToPoint(outline.get(), nullptr, x + w, -1);
        DyPathCloseSubpath(outline.get());
    }
    DyPathMoveToPoint(outline.get(), nullptr, 10, -5);
    DyPathAddLineToPoint(outline.get(), nullptr, 30, -5);
    DyPathAddLineToPoint(outline.get(), nullptr, 30, 5);
    DyPathAddLineToPoint(outline.get(), nullptr, 10, 5);
    DyPathCloseSubpath(outline.get());
    const TVXGlyphOutlineComponents g = TVXGlyphBuildConnectedComponents(outline.get(), 0.6, 1e9);
    // Components are expected by falling box area: 18 × 18 = 324, the plate's 20 × 10 = 200, then
    // 6 × 6 = 36.
    ASSERT_EQ(g.components.size(), 3u);
    EXPECT_EQ(g.components[0].paths.size(), 2u);   // 9 with its hole 6
    EXPECT_EQ(g.components[1].paths.size(), 3u);   // the plate with two holes
    EXPECT_EQ(g.components[1].paths[1].minX, 22);  // B, found second, comes first
    EXPECT_EQ(g.components[2].paths.size(), 2u);   // the island 3 with its hole 1
    for (const TVXGlyphOutlineComponent& c : g.components) EXPECT_FALSE(c.triangles.empty());
    // A crossing loop leaves the glyph without components.
    Ref<DyPath> bowTie = DyPathCreateMutable();
    DyPathMoveToPoint(bowTie.get(), nullptr, 0, 0);
    DyPathAddLineToPoint(bowTie.get(), nullptr, 2, 2);
    DyPathAddLineToPoint(bowTie.get(), nullptr, 2, 0);
    DyPathAddLineToPoint(bowTie.get(), nullptr, 0, 2);
    DyPathCloseSubpath(bowTie.get());
    const TVXGlyphOutlineComponents crossed = TVXGlyphBuildConnectedComponents(bowTie.get(), 0.6, 1e9);
    EXPECT_TRUE(crossed.selfIntersecting);
    EXPECT_TRUE(crossed.components.empty());
}
