// Chamfered text solids of every face the tests' font configuration holds are closed: every edge
// of every glyph's solid is shared by exactly two triangles once coincident vertices are welded,
// and no vertex lies outside the glyph's outline.
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/TVXMeshElement.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/primitives/TVXText.h"
#include "engine/primitives/TVXTextMesh.h"
#include "platform/Tx/TxFrame.h"
#include "tests/engine/primitives/PrimitiveTestSupport.h"

namespace {

// The PostScript names of the outline faces fontconfig lists under the configuration in force
// (the tests' own, so the same faces on every machine), in order.
std::vector<std::string> configuredFaces() {
    std::set<std::string> names;
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_POSTSCRIPT_NAME, FC_OUTLINE, nullptr);
    FcFontSet* set = FcFontList(nullptr, pattern, objects);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    for (int i = 0; set && i < set->nfont; ++i) {
        FcChar8* name = nullptr;
        FcBool outline = FcFalse;
        if (FcPatternGetString(set->fonts[i], FC_POSTSCRIPT_NAME, 0, &name) == FcResultMatch && name &&
            FcPatternGetBool(set->fonts[i], FC_OUTLINE, 0, &outline) == FcResultMatch && outline)
            names.insert(reinterpret_cast<const char*>(name));
    }
    if (set) FcFontSetDestroy(set);
    return {names.begin(), names.end()};
}

// Positions and triangles only: all the closure needs.
vxtest::MeshContents shapeOf(TVXMesh* mesh) {
    vxtest::MeshContents out;
    if (!mesh) return out;
    TVXMeshSource* vertices = TVXMeshGetVertexes(mesh);
    out.positions.resize(size_t(VXTVX_MeshSourceGetCount(vertices)));
    for (size_t i = 0; i < out.positions.size(); ++i)
        TVXMeshSourceGetValueAtIndexAsVector3(vertices, &out.positions[i], int64_t(i));
    for (int64_t k = 0, n = TVXMeshGetElementsCount(mesh); k < n; ++k) {
        TVXMeshElement* element = VXTVX_MeshGetElementAtIndex(mesh, k);
        vxtest::MeshContents::Element e{TVXMeshElementGetType(element), TVXMeshElementGetCount(element), 0, {}};
        e.indices.resize(VXTVX_MeshElementGetIndexCount(element));
        for (size_t i = 0; i < e.indices.size(); ++i) e.indices[i] = TVXMeshElementGetIndexAtPosition(element, i);
        out.elements.push_back(std::move(e));
    }
    return out;
}

// Size 100, depth 20, the round profile at the text's default of 10 segments, each printable ASCII
// character on its own at the chamfers given: where the inset's wavefront splits, joins or merges
// vertices between two stages, where a band folds, where strokes close up in ridges, or where the
// cap meets the strips, every edge has exactly one partner. Vertices weld within 1e-5, a few steps of a float at these
// sizes: the strips have bands a ten-thousandth thin, which a coarser weld would fold shut on one side and not the
// other.
void expectClosedSolids(int firstChamfer, int lastChamfer) {
    const std::vector<std::string> faces = configuredFaces();
    if (faces.empty()) GTEST_SKIP() << "the font configuration lists no outline face (scripts/install-deps.sh)";
    for (const std::string& face : faces) {
        Ref<TxFont> font = TxFontCreateWithName(face, 100);
        ASSERT_TRUE(font);
        ASSERT_EQ(TxFontCopyPostScriptName(font.get()), face);
        for (int chamfer = firstChamfer; chamfer <= lastChamfer; ++chamfer) {
            std::string open;
            for (char c = '!'; c <= '~'; ++c) {
                const char text[2] = {c, 0};
                Ref<TxLine> laid = TxLineCreateWithString(text, font.get(), 0);
                Ref<TVXTextLine> line = TVXTextLineCreate(laid.get(), chamfer, 0.6);
                const vxtest::MeshContents m =
                    shapeOf(VXTVX_MeshCreateTextLine(0, line.get(), kChamferProfileRound, 10, 20).get());
                ASSERT_FALSE(m.positions.empty()) << face << " " << c;
                // No vertex leaves the glyph's outline (a run gone astray draws a spike).
                double lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
                if (const TVXGlyph* glyph = TVXTextLineGetGlyphAtIndex(line.get(), 0))
                    for (int64_t k = 0; k < TVXGlyphGetComponentCount(glyph); ++k)
                        for (const TVXPath& path : TVXGlyphGetComponentAtIndex(glyph, k)->paths)
                            for (const TVXPathPoint& p : path.points) {
                                lo[0] = std::min(lo[0], p.position.x), hi[0] = std::max(hi[0], p.position.x);
                                lo[1] = std::min(lo[1], p.position.y), hi[1] = std::max(hi[1], p.position.y);
                            }
                size_t outside = 0;
                for (const TVXVector3& p : m.positions)
                    outside += p.x < lo[0] - 1e-3 || p.x > hi[0] + 1e-3 || p.y < lo[1] - 1e-3 || p.y > hi[1] + 1e-3;
                if (outside) open += std::string(1, c) + " (" + std::to_string(outside) + " vertices outside) ";
                const vxtest::OpenEdges edges = vxtest::openEdges(m, 1e-5);
                if (edges.count == 0) continue;
                open += std::string(1, c) + " (" + std::to_string(edges.count) + " edges, the longest " +
                        std::to_string(edges.longest) + ") ";
            }
            EXPECT_EQ(open, "") << face << " at chamfer " << chamfer;
        }
    }
}

}  // namespace

TEST(TextClosureShallow, ChamferedGlyphsOfEveryConfiguredFaceAreClosedSolids) { expectClosedSolids(1, 4); }
TEST(TextClosureDeep, ChamferedGlyphsOfEveryConfiguredFaceAreClosedSolids) { expectClosedSolids(5, 8); }
