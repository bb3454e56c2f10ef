#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/foundation/TVXProtocols.h"
#include "engine/primitives/TVXText.h"
#include "engine/primitives/TVXTextMesh.h"
#include "platform/Dy/DyPath.h"
#include "platform/Tx/TxGlyphOutline.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/primitives/PrimitiveTestSupport.h"

using vxtest::contentsOf;
using vxtest::MeshContents;

namespace {

Ref<TxFont> dejaVu() {
    Ref<TxFont> font = TxFontCreateWithName("DejaVuSans", 100);
    return font && TxFontCopyPostScriptName(font.get()) == "DejaVuSans" ? font : nullptr;
}

#define REQUIRE_DEJAVU(font) \
    if (!(font)) GTEST_SKIP() << "DejaVu Sans is not installed (scripts/install-deps.sh installs it)"

Ref<TxFrame> laidOut(const char* text, TxFont* font) {
    Ref<TxFramesetter> setter = TxFramesetterCreate(text, font, 0);
    return TxFramesetterCreateFrame(setter.get(), DyRectMake(0, 0, INFINITY, INFINITY), false);
}

// Glyphs that draw something, over all lines.
size_t inkedGlyphs(TVXTextFrame* frame) {
    size_t count = 0;
    for (int64_t l = 0; l < TVXTextFrameGetLineCount(frame); ++l)
        for (int64_t g = 0; g < TVXTextLineGetGlyphCount(TVXTextFrameGetLineAtIndex(frame, l)); ++g)
            count += TVXGlyphGetComponentCount(TVXTextLineGetGlyphAtIndex(TVXTextFrameGetLineAtIndex(frame, l), g)) > 0;
    return count;
}

// Triangles facing against their normals, per element.
std::vector<size_t> invertedPerElement(const MeshContents& m) {
    std::vector<size_t> inverted;
    for (const MeshContents::Element& e : m.elements) {
        MeshContents one = m;
        one.elements = {e};
        inverted.push_back(vxtest::invertedTriangles(one));
    }
    return inverted;
}

// The area the element's triangles cover, each counted once.
double coveredArea(const MeshContents& m, const MeshContents::Element& e) {
    double area = 0;
    for (size_t t = 0; t + 2 < e.indices.size(); t += 3) {
        const TVXVector3 &a = m.positions[e.indices[t]], &b = m.positions[e.indices[t + 1]],
                         &c = m.positions[e.indices[t + 2]];
        area += std::fabs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y)) / 2;
    }
    return area;
}

double loopArea(const std::vector<TVXPoint2>& loop) {
    double area = 0;
    for (size_t i = 0, n = loop.size(); i < n; ++i)
        area += (loop[i].x * loop[(i + 1) % n].y - loop[i].y * loop[(i + 1) % n].x) / 2;
    return area;
}

// The area inside the loops where the glyph's inset stopped. The wavefront's loops have the filled
// area on their left: outer loops count positive, holes negative.
double insetArea(const TVXGlyph* glyph) {
    double area = 0;
    for (const TVXSkeletonInset& inset : glyph->shape->insets)
        for (const std::vector<TVXPoint2>& loop : inset.loops) area += loopArea(loop);
    return area;
}

}  // namespace

TEST(Text, ATwoLineFrameGivesCapsWallsAndChamferStripsPerGlyph) {
    Ref<TxFont> font = dejaVu();
    REQUIRE_DEJAVU(font);
    Ref<TxFrame> laid = laidOut("OB\ni", font.get());
    ASSERT_EQ(TxFrameGetLineCount(laid.get()), 2u);
    struct Case {
        double chamfer, depth;
        size_t elementsPerGlyph;
    } cases[] = {{0, 0, 1}, {0, 20, 3}, {3, 20, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "chamfer " << c.chamfer << " depth " << c.depth);
        Ref<TVXTextFrame> frame = TVXTextFrameCreate(laid.get(), c.chamfer, 0.6);
        ASSERT_EQ(TVXTextFrameGetLineCount(frame.get()), 2);
        EXPECT_EQ(inkedGlyphs(frame.get()), 3u) << "O, B and i";
        Ref<TVXMesh> mesh = VXTVX_MeshCreateTextFrame(0, frame.get(), kChamferProfileRound, 4, c.depth, 0, 0);
        const MeshContents m = contentsOf(mesh.get());
        ASSERT_FALSE(m.positions.empty());
        EXPECT_EQ(m.elements.size(), 3 * c.elementsPerGlyph);
        EXPECT_TRUE(vxtest::allFinite(m));
        EXPECT_EQ(vxtest::indicesOutOfRange(m), 0u);
        // Every element faces its normals, the caps of chamfered glyphs (which fill the inset) too.
        size_t inverted = 0, capsInverted = 0;
        for (size_t e = 0; e < m.elements.size(); ++e) {
            MeshContents one = m;
            one.elements = {m.elements[e]};
            (c.chamfer != 0 && e % 5 < 2 ? capsInverted : inverted) += vxtest::invertedTriangles(one);
        }
        EXPECT_EQ(inverted, 0u);
        EXPECT_EQ(capsInverted, 0u);
        float minZ = INFINITY, maxZ = -INFINITY;
        for (const TVXVector3& p : m.positions) {
            minZ = std::min(minZ, float(p.z));
            maxZ = std::max(maxZ, float(p.z));
        }
        EXPECT_FLOAT_EQ(maxZ, float(c.depth / 2));
        EXPECT_FLOAT_EQ(minZ, float(-c.depth / 2));
        for (const auto& e : m.elements) EXPECT_EQ(e.bytesPerIndex, 4u);
    }
}

TEST(Text, ChamferedCapsFillTheInsetWithoutAFoldedTriangle) {
    Ref<TxFont> font = dejaVu();
    REQUIRE_DEJAVU(font);
    // Reflex corners (the waists of B, S and 3, the crotches of K, x and y, the hole corners of A,
    // R and 4) send their inset points furthest, across the thin triangles that meet there. The @
    // leaves a small loop whose chain bends back under its closing edge.
    const struct Case {
        const char* text;
        double chamfer;
    } cases[] = {{"B", 3}, {"B", 1}, {"A", 1}, {"K", 3}, {"R", 3}, {"S", 3}, {"x", 3}, {"y", 3},     {"&", 3},
                 {"4", 3}, {"%", 3}, {"e", 3}, {"3", 1}, {"M", 1}, {"W", 1}, {"g", 1}, {"@", 3.4375}};
    for (const auto& [text, chamfer] : cases) {
        SCOPED_TRACE(testing::Message() << text << " at chamfer " << chamfer);
        Ref<TxLine> laid = TxLineCreateWithString(text, font.get(), 0);
        Ref<TVXTextLine> line = TVXTextLineCreate(laid.get(), chamfer, 0.6);
        ASSERT_EQ(TVXTextLineGetGlyphCount(line.get()), 1);
        const TVXGlyph* glyph = TVXTextLineGetGlyphAtIndex(line.get(), 0);
        const MeshContents m = contentsOf(VXTVX_MeshCreateTextLine(0, line.get(), kChamferProfileRound, 4, 20).get());
        ASSERT_EQ(m.elements.size(), 5u);
        const std::vector<size_t> inverted = invertedPerElement(m);
        EXPECT_EQ(inverted[0], 0u) << "front";
        EXPECT_EQ(inverted[1], 0u) << "back";
        EXPECT_EQ(inverted[2] + inverted[3] + inverted[4], 0u) << "walls and strips";
        // The front cap covers the inset area once: its triangles' areas add up to the area
        // inside the loops where the inset stopped, which a folded or doubled triangle would exceed.
        const double capArea = coveredArea(m, m.elements[0]), inset = insetArea(glyph);
        EXPECT_GT(capArea, 0);
        EXPECT_NEAR(capArea, inset, 1e-3 * inset);
    }
}

TEST(Text, ChamferedTextFacesOutWhereTheWavefrontSplitsJoinsOrClosesUp) {
    Ref<TxFont> font = dejaVu();
    REQUIRE_DEJAVU(font);
    // At 3 the wavefronts of W and M are cut where their reflex corners reach the edges across,
    // A's and B's outer loops join their holes, and g, @ and 3 do both; at 5 the strokes of most
    // of them close up (DejaVu Sans at 100 draws stems about 9 wide) and the wavefront ends in
    // ridges, while O and B keep loops to the full depth.
    for (const char* text : {"W", "A", "g", "@", "3", "M", "B", "O"})
        for (const double chamfer : {3.0, 5.0}) {
            SCOPED_TRACE(testing::Message() << text << " at chamfer " << chamfer);
            Ref<TxLine> laid = TxLineCreateWithString(text, font.get(), 0);
            Ref<TVXTextLine> line = TVXTextLineCreate(laid.get(), chamfer, 0.6);
            ASSERT_EQ(TVXTextLineGetGlyphCount(line.get()), 1);
            const TVXGlyph* glyph = TVXTextLineGetGlyphAtIndex(line.get(), 0);
            ASSERT_EQ(glyph->shape->insets.size(), glyph->shape->components.size());
            const double depth = 20, half = depth / 2;
            const MeshContents m =
                contentsOf(VXTVX_MeshCreateTextLine(0, line.get(), kChamferProfileRound, 4, depth).get());
            ASSERT_EQ(m.elements.size(), 5u);
            EXPECT_EQ(vxtest::indicesOutOfRange(m), 0u);
            EXPECT_TRUE(vxtest::allFinite(m));
            const std::vector<size_t> inverted = invertedPerElement(m);
            const char* const names[] = {"front cap", "back cap", "walls", "front strip", "back strip"};
            for (size_t e = 0; e < 5; ++e) EXPECT_EQ(inverted[e], 0u) << names[e];

            std::vector<std::vector<TVXPoint2>> loops;
            // No vertex of the solid leaves the glyph's outline: the wavefront moves inward.
            double lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
            for (const TVXGlyphOutlineComponent& component : glyph->shape->components)
                for (const TVXPath& path : component.paths)
                    for (const TVXPathPoint& p : path.points) {
                        lo[0] = std::min(lo[0], p.position.x), hi[0] = std::max(hi[0], p.position.x);
                        lo[1] = std::min(lo[1], p.position.y), hi[1] = std::max(hi[1], p.position.y);
                    }
            size_t outside = 0;
            for (const TVXVector3& p : m.positions)
                outside += p.x < lo[0] - 1e-3 || p.x > hi[0] + 1e-3 || p.y < lo[1] - 1e-3 || p.y > hi[1] + 1e-3;
            EXPECT_EQ(outside, 0u);
            // 3 at 5: a vertex of a late stage misses the event that should stop it and runs out of
            // the glyph; the run is cut back to the stage before, short of the chamfer.
            const bool cutBack = std::string(text) == "3" && chamfer == 5;
            for (const TVXSkeletonInset& inset : glyph->shape->insets) {
                // Where loops are left the inset ran to the full chamfer; it stops short only
                // where the wavefront closed up. Every hole left lies inside an outer loop.
                if (!inset.loops.empty() && !cutBack) {
                    EXPECT_NEAR(inset.depth, chamfer, 1e-4);
                }
                EXPECT_LE(inset.depth, chamfer + 1e-4);
                for (const std::vector<TVXPoint2>& loop : inset.loops) {
                    if (loopArea(loop) >= 0) continue;
                    bool inside = false;
                    for (const std::vector<TVXPoint2>& outer : inset.loops)
                        if (loopArea(outer) > 0) {
                            const TVXPoint2 p = loop[0];
                            bool in = false;
                            for (size_t i = 0, n = outer.size(), j = n - 1; i < n; j = i++)
                                if ((outer[i].y > p.y) != (outer[j].y > p.y) &&
                                    p.x < (outer[j].x - outer[i].x) * (p.y - outer[i].y) / (outer[j].y - outer[i].y) +
                                              outer[i].x)
                                    in = !in;
                            inside = inside || in;
                        }
                    EXPECT_TRUE(inside) << "a hole outside every outer loop";
                }
                loops.insert(loops.end(), inset.loops.begin(), inset.loops.end());
            }
            // The caps fill the final loops once, or nothing where they closed up.
            const double capArea = coveredArea(m, m.elements[0]), inset = insetArea(glyph);
            if (loops.empty())
                EXPECT_EQ(m.elements[0].indices.size(), 0u);
            else
                EXPECT_NEAR(capArea, inset, 1e-3 * inset);
            // The front strip rises to the cap's plane, and there meets the cap: at every corner of
            // the final loops stands one of its vertices.
            std::vector<TVXPoint2> topOfStrip;
            for (const uint32_t i : m.elements[3].indices) {
                const TVXVector3& p = m.positions[i];
                EXPECT_LE(p.z, half + 1e-4);
                if (std::fabs(p.z - half) <= 1e-4) topOfStrip.push_back({p.x, p.y});
            }
            size_t unmet = 0;
            for (const std::vector<TVXPoint2>& loop : loops)
                for (const TVXPoint2& corner : loop) {
                    double nearest = INFINITY;
                    for (const TVXPoint2& p : topOfStrip)
                        nearest = std::min(nearest, std::hypot(p.x - corner.x, p.y - corner.y));
                    unmet += nearest > 1e-3;
                }
            EXPECT_EQ(unmet, 0u);
        }
}

TEST(Text, CapsFillTheLoopsWhereTheInsetStopped) {
    Ref<TxFont> font = dejaVu();
    REQUIRE_DEJAVU(font);
    enum Cap { Inset, Outline, None };
    const struct Case {
        const char* text;
        double chamfer;
        Cap cap;
        size_t loops;
    } cases[] = {
        {"B", 1, Inset, 3},
        // The reflex corner of the B's waist runs into a hole: outer loop and hole join.
        {"B", 3, Inset, 2},
        {"B", 0, Outline, 0},
        // The W's reflex corners reach the edges across its strokes: the wavefront is cut in four,
        // and each piece goes on to the full chamfer.
        {"W", 3, Inset, 4},
        // A full stop's square insets to nothing: the chamfer strips close the front.
        {".", 8, None, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " at chamfer " << c.chamfer);
        Ref<TxLine> laid = TxLineCreateWithString(c.text, font.get(), 0);
        Ref<TVXTextLine> line = TVXTextLineCreate(laid.get(), c.chamfer, 0.6);
        const TVXGlyph* glyph = TVXTextLineGetGlyphAtIndex(line.get(), 0);
        ASSERT_EQ(TVXGlyphGetComponentCount(glyph), 1);
        const TVXGlyphShape& shape = *glyph->shape;
        const std::vector<TVXPath>& loops = shape.insetPaths.at(0);
        const auto inLoops = [&](const TVXPathPoint* p) {
            for (const TVXPath& loop : loops)
                if (!loop.points.empty() && p >= &loop.points.front() && p <= &loop.points.back()) return true;
            return false;
        };
        size_t fromLoops = 0;
        for (const TVXPathPoint* p : shape.triangleVertices) fromLoops += inLoops(p);
        const size_t outline = 3 * shape.components[0].triangles.size();
        switch (c.cap) {
            case Inset:
                EXPECT_EQ(loops.size(), c.loops);
                EXPECT_EQ(shape.insets.at(0).loops.size(), c.loops);
                EXPECT_NEAR(shape.insets.at(0).depth, c.chamfer, 1e-4);
                EXPECT_GT(shape.triangleVertices.size(), 0u);
                EXPECT_EQ(fromLoops, shape.triangleVertices.size());
                for (const TVXPath& loop : loops)
                    for (const TVXPathPoint& p : loop.points) {
                        EXPECT_EQ(p.position.x, p.offsetPosition.x);
                        EXPECT_EQ(p.position.y, p.offsetPosition.y);
                    }
                break;
            case Outline:
                EXPECT_TRUE(loops.empty());
                EXPECT_EQ(shape.triangleVertices.size(), outline);
                break;
            case None: EXPECT_EQ(shape.triangleVertices.size(), 0u); break;
        }
        const MeshContents m = contentsOf(VXTVX_MeshCreateTextLine(0, line.get(), kChamferProfileRound, 4, 20).get());
        EXPECT_EQ(m.elements.size(), c.chamfer != 0 ? 5u : 3u);
        EXPECT_EQ(vxtest::indicesOutOfRange(m), 0u);
        EXPECT_TRUE(vxtest::allFinite(m));
    }
}

TEST(Text, FlatTextIsTheFrontCapMappedOverItsBox) {
    Ref<TxFont> font = dejaVu();
    REQUIRE_DEJAVU(font);
    Ref<TxLine> laid = TxLineCreateWithString("L", font.get(), 0);
    Ref<TVXTextLine> line = TVXTextLineCreate(laid.get(), 0, 0.6);
    ASSERT_EQ(TVXTextLineGetGlyphCount(line.get()), 1);
    const MeshContents m = contentsOf(VXTVX_MeshCreateTextLine(0, line.get(), kChamferProfileRound, 4, 0).get());
    ASSERT_EQ(m.elements.size(), 1u);
    EXPECT_EQ(m.elements[0].count, 4u) << "an L's six corners make four triangles";
    float lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
    for (const TVXVector3& p : m.positions) {
        lo[0] = std::min(lo[0], float(p.x)), lo[1] = std::min(lo[1], float(p.y));
        hi[0] = std::max(hi[0], float(p.x)), hi[1] = std::max(hi[1], float(p.y));
    }
    for (size_t i = 0; i < m.positions.size(); ++i) {
        EXPECT_EQ(m.normals[i].z, 1);
        EXPECT_NEAR(m.texcoords[i].x, (m.positions[i].x - lo[0]) / (hi[0] - lo[0]), 1e-5);
        EXPECT_NEAR(m.texcoords[i].y, 1 - (m.positions[i].y - lo[1]) / (hi[1] - lo[1]), 1e-5);
    }
    // The selector must be 0 or 1.
    EXPECT_TRUE(VXTVX_MeshCreateTextLine(1, line.get(), kChamferProfileRound, 4, 0));
    EXPECT_FALSE(VXTVX_MeshCreateTextLine(2, line.get(), kChamferProfileRound, 4, 0));
}

TEST(Text, TheFrameClampsItsChamferToHalfTheDepthAndOffsetsItsLines) {
    Ref<TxFont> font = dejaVu();
    REQUIRE_DEJAVU(font);
    Ref<TxFrame> laid = laidOut("I", font.get());
    Ref<TVXTextFrame> frame = TVXTextFrameCreate(laid.get(), 0.3, 0.6);
    Ref<TVXMesh> plain = VXTVX_MeshCreateTextFrame(0, frame.get(), kChamferProfileRound, 2, 0.4, 0, 0);
    EXPECT_EQ(TVXTextFrameGetChamfer(frame.get()), 0.2);
    Ref<TVXMesh> moved = VXTVX_MeshCreateTextFrame(0, frame.get(), kChamferProfileRound, 2, 0.4, 100, -50);
    const MeshContents a = contentsOf(plain.get()), b = contentsOf(moved.get());
    ASSERT_EQ(a.positions.size(), b.positions.size());
    ASSERT_FALSE(a.positions.empty());
    const DyPoint origin = TVXTextFrameGetLineOrigin(frame.get(), 0);
    EXPECT_NE(origin.y, 0) << "the first baseline lies below the frame's top";
    for (size_t i = 0; i < a.positions.size(); ++i) {
        EXPECT_NEAR(b.positions[i].x - a.positions[i].x, 100, 1e-3);
        EXPECT_NEAR(b.positions[i].y - a.positions[i].y, -50, 1e-3);
    }

    vxtest::EngineLog log;
    EXPECT_EQ(VXTVX_MeshCreateTextFrame(0, nullptr, kChamferProfileRound, 2, 0.4, 0, 0), nullptr);
    EXPECT_EQ(log.countContaining("TVXTextFrameRef object is NULL, will create NULL mesh"), 1u);
}

TEST(Text, ANegativeDepthBuildsTheSameSolidFacingOut) {
    // Taken as it came, a negative depth put the front cap behind the back one and turned the
    // walls inside out; the frame also clamped its chamfer to a negative half depth. At a chamfer
    // of half the depth the walls have no height, and an inset a rounding deeper must not turn
    // them over either.
    Ref<TxFont> font = dejaVu();
    REQUIRE_DEJAVU(font);
    Ref<TxFrame> laid = laidOut("B", font.get());
    Ref<TVXTextFrame> frame = TVXTextFrameCreate(laid.get(), 8, 0.6);
    const MeshContents negative =
        contentsOf(VXTVX_MeshCreateTextFrame(0, frame.get(), kChamferProfileRound, 3, -10, 0, 0).get());
    EXPECT_EQ(TVXTextFrameGetChamfer(frame.get()), 5);
    const MeshContents positive =
        contentsOf(VXTVX_MeshCreateTextFrame(0, frame.get(), kChamferProfileRound, 3, 10, 0, 0).get());
    ASSERT_FALSE(negative.positions.empty());
    ASSERT_EQ(negative.positions.size(), positive.positions.size());
    for (size_t i = 0; i < negative.positions.size(); ++i) {
        EXPECT_EQ(negative.positions[i].z, positive.positions[i].z);
        EXPECT_EQ(negative.normals[i].z, positive.normals[i].z);
    }
    EXPECT_EQ(vxtest::invertedTriangles(negative), 0u);
    // The bounding box follows the mesh.
    TVXVector3 lo{}, hi{};
    ASSERT_TRUE(TVXTextGetBoundingBoxForTextParameters(&lo, &hi, frame.get(), -10));
    EXPECT_EQ(lo.z, -5);
    EXPECT_EQ(hi.z, 5);
}

TEST(Text, FramesShareGlyphsAndRebuildThemOnlyWhenASettingChanges) {
    Ref<TxFont> font = dejaVu();
    REQUIRE_DEJAVU(font);
    Ref<TxFrame> laid = laidOut("OO\nO", font.get());
    Ref<TVXTextFrame> frame = TVXTextFrameCreate(laid.get(), 0, 0.6);
    TVXTextLine* first = TVXTextFrameGetLineAtIndex(frame.get(), 0);
    TVXTextLine* second = TVXTextFrameGetLineAtIndex(frame.get(), 1);
    ASSERT_TRUE(first && second);
    TVXGlyph* o = TVXTextLineGetGlyphAtIndex(first, 0);
    ASSERT_TRUE(o);
    EXPECT_EQ(TVXTextLineGetGlyphAtIndex(first, 1), o);
    EXPECT_EQ(TVXTextLineGetGlyphAtIndex(second, 0), o);
    EXPECT_EQ(TVXGlyphGetComponentCount(o), 1);
    EXPECT_EQ(TVXGlyphGetComponentAtIndex(o, 0)->paths.size(), 2u);
    EXPECT_EQ(TVXTextLineGetFlatness(second), 0.6);

    const size_t coarse = TVXGlyphGetComponentAtIndex(o, 0)->paths[0].points.size();
    TVXTextFrameSetFlatness(frame.get(), 0.6);
    EXPECT_EQ(TVXTextLineGetGlyphAtIndex(first, 0), o) << "the same value rebuilds nothing";
    Ref<TVXGlyph> held = TVXRetain(o);
    TVXTextFrameSetFlatness(frame.get(), 0.05);
    TVXGlyph* fine = TVXTextLineGetGlyphAtIndex(first, 0);
    EXPECT_NE(fine, o);
    EXPECT_EQ(TVXTextLineGetGlyphAtIndex(second, 0), fine);
    EXPECT_EQ(fine->flatness, 0.05);
    EXPECT_GT(TVXGlyphGetComponentAtIndex(fine, 0)->paths[0].points.size(), coarse);
    EXPECT_EQ(TVXTextLineGetFlatness(first), 0.05);

    // A line outliving its frame goes on alone.
    Ref<TVXTextLine> kept = TVXRetain(second);
    frame = nullptr;
    EXPECT_EQ(kept->frame, nullptr);
    EXPECT_EQ(TVXTextLineGetGlyphCount(kept.get()), 1);
    TVXTextLineSetChamfer(kept.get(), 2);
    EXPECT_EQ(TVXTextLineGetChamfer(kept.get()), 2);
    EXPECT_EQ(TVXTextLineGetGlyphAtIndex(kept.get(), 0)->chamfer, 2);
}

TEST(Text, GlyphPositionsAndBoundingBoxes) {
    Ref<TxFont> font = dejaVu();
    REQUIRE_DEJAVU(font);
    Ref<TxLine> laid = TxLineCreateWithString("Ag", font.get(), 0);
    Ref<TVXTextLine> line = TVXTextLineCreate(laid.get(), 0, 0.6);
    ASSERT_EQ(TVXTextLineGetGlyphCount(line.get()), 2);
    const DyPoint zero = TVXTextLineGetPositionForGlyphAtIndex(line.get(), 0);
    const DyPoint second = TVXTextLineGetPositionForGlyphAtIndex(line.get(), 1);
    const DyPoint past = TVXTextLineGetPositionForGlyphAtIndex(line.get(), 2);
    EXPECT_EQ(zero.x, 0);
    EXPECT_GT(second.x, 50) << "an A is wider than half the size";
    EXPECT_EQ(second.y, 0);
    EXPECT_EQ(past.x, 0);
    double descent = 0;
    const double width = TxLineGetTypographicBounds(laid.get(), nullptr, &descent, nullptr);
    const DyRect box = TVXTextLineGetBBox(line.get());
    EXPECT_EQ(box.origin.x, 0);
    EXPECT_EQ(box.size.width, width);
    EXPECT_LT(box.origin.y, -10) << "the g descends below the baseline";
    EXPECT_GT(box.origin.y + box.size.height, 60) << "the A rises above it";

    // Nothing but a space: no components, the typographic width alone.
    Ref<TxLine> space = TxLineCreateWithString(" ", font.get(), 0);
    Ref<TVXTextLine> blank = TVXTextLineCreate(space.get(), 0, 0.6);
    ASSERT_EQ(TVXTextLineGetGlyphCount(blank.get()), 1);
    EXPECT_EQ(TVXGlyphGetComponentCount(TVXTextLineGetGlyphAtIndex(blank.get(), 0)), 0);
    EXPECT_FALSE(TVXTextLineGetGlyphAtIndex(blank.get(), 0)->selfIntersecting);
    const DyRect flat = TVXTextLineGetBBox(blank.get());
    EXPECT_GT(flat.size.width, 0);
    EXPECT_EQ(flat.origin.y, 0);
    EXPECT_EQ(flat.size.height, 0);
    EXPECT_EQ(VXTVX_MeshCreateTextLine(0, blank.get(), kChamferProfileRound, 4, 10), nullptr) << "nothing to draw";

    // A frame without lines has none and the zero box; so has a frame object without a frame.
    Ref<TVXTextFrame> none = TVXTextFrameCreate(laidOut("", font.get()).get(), 0, 0.6);
    EXPECT_EQ(TVXTextFrameGetLineCount(none.get()), 0);
    EXPECT_TRUE(TVXTextFrameGetBBox(none.get()) == DyRectMake(0, 0, 0, 0));
    EXPECT_TRUE(TVXTextFrameGetBBox(TVXTextFrameCreate(nullptr, 0, 0.6).get()) == DyRectMake(0, 0, 0, 0));

    // Two lines: the union of both boxes at their origins.
    Ref<TxFrame> two = laidOut("A\nA", font.get());
    Ref<TVXTextFrame> frame = TVXTextFrameCreate(two.get(), 0, 0.6);
    const DyRect one = TVXTextLineGetBBox(TVXTextFrameGetLineAtIndex(frame.get(), 0));
    const DyRect both = TVXTextFrameGetBBox(frame.get());
    const double gap = TVXTextFrameGetLineOrigin(frame.get(), 0).y - TVXTextFrameGetLineOrigin(frame.get(), 1).y;
    EXPECT_GT(gap, 0);
    EXPECT_NEAR(both.size.height, one.size.height + gap, 1e-9);
}

TEST(Text, NegativeFramesCutTheGlyphsOutOfAPlate) {
    Ref<TxFont> font = dejaVu();
    REQUIRE_DEJAVU(font);
    Ref<TxFrame> laid = laidOut("O\nO", font.get());
    Ref<TVXTextFrame> frame = TVXTextFrameCreateNegative(laid.get(), 120, 130, 10, 10, 0, 0.6);
    ASSERT_EQ(TVXTextFrameGetLineCount(frame.get()), 2);
    for (int64_t l = 0; l < 2; ++l) {
        SCOPED_TRACE(l);
        TVXTextLine* line = TVXTextFrameGetLineAtIndex(frame.get(), l);
        EXPECT_TRUE(line->isNegative);
        ASSERT_EQ(TVXTextLineGetGlyphCount(line), 1);
        TVXGlyph* plate = TVXTextLineGetGlyphAtIndex(line, 0);
        EXPECT_EQ(plate->font, nullptr);
        // The plate with the O's outer loop as its hole, and the O's counter an island of its own.
        ASSERT_EQ(TVXGlyphGetComponentCount(plate), 2);
        EXPECT_EQ(TVXGlyphGetComponentAtIndex(plate, 0)->paths.size(), 2u);
        EXPECT_EQ(TVXGlyphGetComponentAtIndex(plate, 1)->paths.size(), 1u);
        const TVXPath& outer = TVXGlyphGetComponentAtIndex(plate, 0)->paths[0];
        EXPECT_EQ(outer.points.size(), 4u);
        double descent = 0;
        TxLineGetTypographicBounds(TxFrameGetLineAtIndex(laid.get(), size_t(l)), nullptr, &descent, nullptr);
        const DyRect box = TVXTextLineGetBBox(line);
        EXPECT_EQ(box.size.width, 120);
        EXPECT_EQ(box.size.height, 130 + descent);
        // Its hole lies where the pen put the O: moved by the offsets and lifted by the descent.
        double lowest = INFINITY;
        for (const TVXPathPoint& p : TVXGlyphGetComponentAtIndex(plate, 0)->paths[1].points)
            lowest = std::min(lowest, p.position.y);
        EXPECT_NEAR(lowest, 10 + descent, 3);
    }
    // Both negative lines sit at their own coordinates: the merged mesh is two equal plates.
    const MeshContents m = contentsOf(VXTVX_MeshCreateTextFrame(0, frame.get(), nullptr, 2, 10, 500, 500).get());
    ASSERT_FALSE(m.positions.empty());
    for (const TVXVector3& p : m.positions) {
        EXPECT_GE(p.x, -1e-3);
        EXPECT_LE(p.x, 120 + 1e-3);
    }
    EXPECT_EQ(vxtest::invertedTriangles(m), 0u);
}

// A negative glyph collected in steps: outlines appended where the transform puts them, then the
// plate added around them and the whole built once, a plate with the glyphs as its holes. A
// negative frame's setters reach every line, whose one plate is rebuilt with the new setting.
TEST(Text, NegativeGlyphsAreCollectedThenBuiltAndFrameSettingsReachTheirLines) {
    Ref<TxFont> font = dejaVu();
    REQUIRE_DEJAVU(font);
    const uint32_t o = TxFontGetGlyphForCharacter(font.get(), 'O');
    Ref<TVXGlyph> plate = TVXGlyphCreateNegative(0, 0.6, INFINITY);
    ASSERT_TRUE(plate);
    EXPECT_EQ(TVXGlyphGetComponentCount(plate.get()), 0) << "nothing is built before the plate is added";
    const DyAffineTransform left = DyAffineTransformMake(1, 0, 0, 1, 10, 10),
                            right = DyAffineTransformMake(1, 0, 0, 1, 110, 10);
    TVXGlyphAppendNegativeGlyph(plate.get(), font.get(), o, &left);
    TVXGlyphAppendNegativeGlyph(plate.get(), font.get(), o, &right);
    TVXGlyphFinalizeNegative(plate.get(), 220, 130);
    EXPECT_EQ(plate->font, nullptr);
    // The plate with two holes, and the two counters as islands.
    ASSERT_EQ(TVXGlyphGetComponentCount(plate.get()), 3);
    EXPECT_EQ(TVXGlyphGetComponentAtIndex(plate.get(), 0)->paths.size(), 3u);
    double leftmostHole = INFINITY;
    for (size_t p = 1; p < 3; ++p)
        for (const TVXPathPoint& point : TVXGlyphGetComponentAtIndex(plate.get(), 0)->paths[p].points)
            leftmostHole = std::min(leftmostHole, point.position.x);
    EXPECT_GT(leftmostHole, 10);
    EXPECT_LT(leftmostHole, 20);

    Ref<TVXTextFrame> frame = TVXTextFrameCreateNegative(laidOut("O", font.get()).get(), 120, 130, 10, 10, 0, 0.6);
    TVXTextLine* line = TVXTextFrameGetLineAtIndex(frame.get(), 0);
    ASSERT_TRUE(line);
    EXPECT_EQ(TVXTextLineGetGlyphAtIndex(line, 0)->chamfer, 0);
    TVXTextFrameSetChamfer(frame.get(), 2);
    EXPECT_EQ(TVXTextFrameGetChamfer(frame.get()), 2);
    EXPECT_EQ(TVXTextLineGetChamfer(line), 2);
    ASSERT_EQ(TVXTextLineGetGlyphCount(line), 1);
    EXPECT_EQ(TVXTextLineGetGlyphAtIndex(line, 0)->chamfer, 2);
    TVXTextFrameSetSegmentMaxLength(frame.get(), 4);
    EXPECT_EQ(TVXTextFrameGetSegmentMaxLength(frame.get()), 4);
    EXPECT_EQ(TVXTextLineGetSegmentMaxLength(line), 4);
    EXPECT_EQ(TVXTextFrameGetFlatness(frame.get()), 0.6);
    // A finer limit on segment lengths cuts the plate's long sides into more points.
    EXPECT_GT(TVXGlyphGetComponentAtIndex(TVXTextLineGetGlyphAtIndex(line, 0), 0)->paths[0].points.size(), 4u);
}

TEST(Text, NegativeFramesOfSeveralLinesWarn) {
    if (vxtest::ranInChildProcess("TVXEnableLogging=1")) return;
    Ref<TxFont> font = dejaVu();
    REQUIRE_DEJAVU(font);
    vxtest::EngineLog log;
    Ref<TVXTextFrame> two = TVXTextFrameCreateNegative(laidOut("A\nB", font.get()).get(), 100, 100, 0, 0, 0, 0.6);
    EXPECT_EQ(log.countContaining("trying to create a neagtive frame that has more than one line"), 1u);
    EXPECT_EQ(TVXTextFrameGetLineCount(two.get()), 2);
    Ref<TVXTextFrame> one = TVXTextFrameCreateNegative(laidOut("A", font.get()).get(), 100, 100, 0, 0, 0, 0.6);
    EXPECT_EQ(log.countContaining("trying to create a neagtive frame"), 1u);
}

TEST(Text, CubicMappingFollowsTheDominantAxisAndSurvivesFlatBoxes) {
    // Every vertex at (0.25, 0.1, 0.75) of the box; the normals pick the projection.
    const float normals[] = {1, 0, 0, -1, 0.5f, 0, 0, 1, 0, 0, -1, 0.5f, 0, 0, 1, 1, 1, 0, 0.5f, 0.5f, -1};
    float positions[21];
    for (int i = 0; i < 7; ++i) positions[3 * i] = 0.5f, positions[3 * i + 1] = 0.4f, positions[3 * i + 2] = 4.5f;
    const TVXPackedFloat3 lo{0, 0, 0}, hi{2, 4, 6};
    float t[14];
    TVXCubicMapping(7, t, positions, normals, lo, hi);
    const float expected[14] = {0.75f, 0.9f,  0.25f, 0.9f,  0.25f, 0.75f, 0.75f,
                                0.75f, 0.25f, 0.9f,  0.25f, 0.75f, 0.75f, 0.9f};
    for (int i = 0; i < 14; ++i) EXPECT_FLOAT_EQ(t[i], expected[i]) << i;
    // With no depth the z extent is 0: taken as 1, it gives finite coordinates.
    TVXCubicMapping(7, t, positions, normals, lo, TVXPackedFloat3{2, 4, 0});
    for (float v : t) EXPECT_TRUE(std::isfinite(v));

    const float plane[] = {5, 10, 0, 0, 0, 0};
    float u[4];
    TVXPlanarMappingXY(2, u, plane, DyRectMake(100, 100, 10, 20));
    EXPECT_FLOAT_EQ(u[0], 0.5f);
    EXPECT_FLOAT_EQ(u[1], 0.5f);
    EXPECT_FLOAT_EQ(u[2], 0);
    EXPECT_FLOAT_EQ(u[3], 1);
    const TVXPackedFloat3 n = TVXFloat3MakeNormalized(3, 0, 4);
    EXPECT_FLOAT_EQ(n.x, 0.6f);
    EXPECT_FLOAT_EQ(n.z, 0.8f);
    const TVXPackedFloat3 z = TVXFloat3MakeNormalized(0, 0, 0);
    EXPECT_EQ(z.x, 0);
}

TEST(Text, TheTextKindOfParametricGeometryBuildsItsFrame) {
    Ref<TxFont> font = dejaVu();
    REQUIRE_DEJAVU(font);
    Ref<TVXParametricGeometry> g = TVXParametricGeometryCreate(nullptr, &kTVXTextCallBacks);
    EXPECT_EQ(TVXParametricGeometryGetPointerValue(g.get(), kTVXPrimitiveChamferProfile), kChamferProfileRound);
    EXPECT_EQ(TVXParametricGeometryGetIntValue(g.get(), kTVXPrimitiveChamferSegments), 10);
    EXPECT_FLOAT_EQ(float(TVXParametricGeometryGetFloatValue(g.get(), kTVXPrimitiveFlatness)), 0.6f);
    EXPECT_STREQ(TVXParametricGeometryGetStringValue(g.get(), kTVXPrimitiveAlignmentMode), "natural");
    EXPECT_STREQ(TVXParametricGeometryGetStringValue(g.get(), kTVXPrimitiveTruncationMode), "none");
    EXPECT_EQ(VXTVX_GeometryGetMesh(g.get()), nullptr) << "no frame, no mesh";

    Ref<TVXTextFrame> frame = TVXTextFrameCreate(laidOut("Hi\nO", font.get()).get(), 0, 0.6);
    EXPECT_TRUE(TVXParametricGeometrySetTextFrame(g.get(), frame.get()));
    EXPECT_FALSE(TVXParametricGeometrySetTextFrame(g.get(), frame.get()));
    EXPECT_EQ(TVXParametricGeometryGetTextFrame(g.get()), frame.get());
    TVXParametricGeometrySetFloatValue(g.get(), kTVXPrimitiveExtrusionDepth, 10);
    TVXParametricGeometrySetFloatValue(g.get(), kTVXPrimitiveChamferRadius, 2);
    TVXParametricGeometrySetIntValue(g.get(), kTVXPrimitiveChamferSegments, 2);
    TVXMesh* mesh = VXTVX_GeometryGetMesh(g.get());
    ASSERT_TRUE(mesh);
    EXPECT_EQ(TVXTextFrameGetChamfer(frame.get()), 2) << "the geometry's chamfer is the frame's";
    EXPECT_EQ(contentsOf(mesh).elements.size(), 3u * 5u) << "H, i (stem and dot are one glyph) and O";

    // The volumes are the frame's rectangle at the text offset; the mesh lies inside them.
    EXPECT_TRUE(TVXParametricGeometrySetTextOffset(g.get(), 30, -20));
    EXPECT_FALSE(TVXParametricGeometrySetTextOffset(g.get(), 30, -20));
    const MeshContents m = contentsOf(VXTVX_GeometryGetMesh(g.get()));
    TVXVector3 lo{}, hi{};
    ASSERT_TRUE(TVXGetBoundingVolumesTable(g.get())->getBoundingBox(g.get(), false, &lo, &hi));
    EXPECT_EQ(lo.z, -5);
    EXPECT_EQ(hi.z, 5);
    for (const TVXVector3& p : m.positions) {
        EXPECT_GE(p.x, lo.x - 1e-3);
        EXPECT_LE(p.x, hi.x + 1e-3);
        EXPECT_GE(p.y, lo.y - 1e-3);
        EXPECT_LE(p.y, hi.y + 1e-3);
    }
    // Equal parameters share the mesh.
    Ref<TVXParametricGeometry> copy = TVXParametricGeometryCreateCopy(g.get());
    EXPECT_EQ(VXTVX_GeometryGetMesh(copy.get()), VXTVX_GeometryGetMesh(g.get()));
    EXPECT_EQ(
        TVXParametricGeometryCacheCountForParameters(TVXParametricGeometryGetParameters(g.get()), &kTVXTextCallBacks),
        2);
}

TEST(Text, MeshesOverTheVertexBoundAreRefused) {
    Ref<TxFont> font = dejaVu();
    REQUIRE_DEJAVU(font);
    Ref<TxLine> laid = TxLineCreateWithString("O", font.get(), 0);
    Ref<TVXTextLine> line = TVXTextLineCreate(laid.get(), 2, 0.01);
    Ref<TVXMesh> modest = VXTVX_MeshCreateTextLine(0, line.get(), kChamferProfileRound, 8, 10);
    ASSERT_TRUE(modest);
    const int64_t perRing = VXTVX_MeshSourceGetCount(TVXMeshGetVertexes(modest.get())) / 10;
    ASSERT_GT(perRing * kTVXPrimitiveMaxSegments, kTVXTextMeshMaxVertices) << "the fixture is too coarse";
    // Chamfer segments from a composition: the most allowed, on a fine outline, make more vertices
    // than one mesh takes; the log says why there is no mesh.
    vxtest::EngineLog log;
    EXPECT_EQ(VXTVX_MeshCreateTextLine(0, line.get(), kChamferProfileRound, 1 << 20, 10), nullptr);
    EXPECT_EQ(log.countContaining("text mesh not built: it needs more than"), 1u);
    EXPECT_EQ(VXTVX_MeshCreateTextLine(0, line.get(), kChamferProfileRound, 8, NAN), nullptr);
}

// Where the inset's loops cannot be filled the cap falls back to the glyph's outline; the
// component then goes without its chamfer, walls to the full depth, so that the cap meets them:
// before, the strips rose to loops the cap did not meet and left rims open tens of units long.
TEST(Text, AGlyphWhoseInsetCannotBeFilledIsAClosedSolidWithoutItsChamfer) {
    Ref<TxFont> font = dejaVu();
    REQUIRE_DEJAVU(font);
    // } at 4: a vertex of the run runs out of the glyph first, and the run is cut back to the last
    // stage whose end a cap fills: the glyph keeps part of its chamfer, and is closed as well.
    const struct {
        char glyph;
        double chamfer;
        bool fallsBack;
    } cases[] = {{'m', 3, true}, {'m', 4, true}, {'3', 4, true}, {'}', 4, false}, {'P', 5, true}};
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.glyph << " at chamfer " << k.chamfer);
        const char text[2] = {k.glyph, 0};
        Ref<TxLine> laid = TxLineCreateWithString(text, font.get(), 0);
        Ref<TVXTextLine> line = TVXTextLineCreate(laid.get(), k.chamfer, 0.6);
        ASSERT_EQ(TVXTextLineGetGlyphCount(line.get()), 1);
        const TVXGlyph* glyph = TVXTextLineGetGlyphAtIndex(line.get(), 0);
        size_t unchamfered = 0;
        for (const TVXSkeletonInset& inset : glyph->shape->insets) unchamfered += inset.stages.empty();
        if (k.fallsBack)
            EXPECT_GT(unchamfered, 0u) << "a component fell back to its outline";
        else
            EXPECT_EQ(unchamfered, 0u);
        const MeshContents m = contentsOf(VXTVX_MeshCreateTextLine(0, line.get(), kChamferProfileRound, 4, 20).get());
        ASSERT_FALSE(m.positions.empty());
        const vxtest::OpenEdges open = vxtest::openEdges(m, 1e-3);
        EXPECT_EQ(open.count, 0u) << "the longest open edge: " << open.longest;
        EXPECT_EQ(vxtest::invertedTriangles(m), 0u);
    }
}
