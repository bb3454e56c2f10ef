/*
 * Turns laid-out text into glyph shapes: a font outline becomes connected components, an optional
 * chamfer inset and cap triangles, and glyphs are gathered into lines and lines into frames.
 * TVXGlyphBuildConnectedComponents must run before TVXGlyphBuildDelaunayTriangulation, which reads
 * the shape the first one makes. Ordinary lines of a frame take their glyphs from the frame's
 * cache and follow its settings; negative lines keep their own settings and hold one glyph, a
 * plate with the text added to its outline. Changing a setting stores it, empties the cache
 * concerned and only then rebuilds the lines' glyphs.
 */
#include "engine/primitives/TVXText.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <map>
#include <string>
#include <tuple>

#include "engine/primitives/TVXStraightSkeleton.h"
#include "platform/Tx/TxGlyphOutline.h"

// Glyphs by face, size and index: equal fonts made apart share their glyphs.
struct TVXGlyphCache {
    // Chamfer, flatness and segment length shape a glyph but are not in the key, so the cache
    // holds good for one set of them and has to be emptied when one changes.
    std::map<std::tuple<std::string, double, uint16_t>, Ref<TVXGlyph>> glyphs;
};

struct TVXTextLineContents {
    TVXGlyphCache cache;  // used only without a frame
    // In layout order for an ordinary line, where repeated characters share one cached glyph; a
    // negative line has a single entry for its whole plate.
    std::vector<Ref<TVXGlyph>> glyphs;
    std::vector<TxGlyphRun> runs;  // of the laid-out line, read once
};

struct TVXTextFrameContents {
    // The frame holds references to its lines, while a line's pointer back to the frame is a plain
    // one that frameFinalize clears.
    std::vector<Ref<TVXTextLine>> lines;
    TVXGlyphCache cache;
};

namespace {

// ---- Glyphs ----

void glyphFinalize(RfTypeRef object) {
    // Gives back what the glyph holds: the shape built for it, the outline reference taken over
    // with leak(), and the font reference taken in makeGlyph. A negative glyph has no font, hence
    // the test.
    auto* g = TVXSelf<TVXGlyph>(object);
    delete g->shape;
    g->shape = nullptr;
    if (g->outline) g->outline->release();
    if (g->font) g->font->release();
}
Ref<RfString> glyphDescription(RfTypeRef object, RfDictionaryRef) {
    auto* g = TVXSelf<TVXGlyph>(object);
    // Without a font both names stay empty, so a negative glyph reads <TVXGlyph '' in ''>.
    const std::string name = g->font ? TxFontCopyGlyphName(g->font, g->glyph) : std::string();
    const std::string font = g->font ? TxFontCopyFullName(g->font) : std::string();
    return RfStringCreateWithText("<TVXGlyph '" + name + "' in '" + font + "'>");
}
Ref<RfString> glyphDebugDescription(RfTypeRef object) { return glyphDescription(object, nullptr); }
const TVXTypeRecord kTVXGlyphContextClass = {
    0, "TVXGlyph", nullptr, nullptr, glyphFinalize, nullptr, nullptr, glyphDescription, glyphDebugDescription};

// Stores the parameters and retains the font, nothing more: the caller supplies the outline and
// runs the build steps.
Ref<TVXGlyph> makeGlyph(TxFont* font, uint32_t glyph, double chamfer, double flatness, double segmentMaxLength) {
    Ref<TVXGlyph> g = TVXTypeCreateInstance<TVXGlyphBody>(TVXGlyphGetTypeID());
    if (!g) return nullptr;
    if (font) font->retain();
    g->font = font;
    // The clamp has to come before the narrowing: 65537 cast straight to uint16_t would wrap round
    // to glyph 1.
    g->glyph = uint16_t(std::min<uint32_t>(glyph, kTxNoGlyph));
    g->chamfer = chamfer;
    g->flatness = flatness;
    g->segmentMaxLength = segmentMaxLength;
    return g;
}

// ---- Caps ----

bool samePlace(TVXPoint2 a, TVXPoint2 b) {
    constexpr double tolerance = 0.00001;
    // The tolerance applies to each axis on its own, so points 0.000009 apart in both x and y
    // still count as one place.
    return std::fabs(a.x - b.x) < tolerance && std::fabs(a.y - b.y) < tolerance;
}

// Whether two edges of the loops cross or touch anywhere but at the vertex two neighbours share.
bool loopsCross(const std::vector<TVXPath>& loops) {
    struct Edge {
        TVXPoint2 a, b;
        size_t loop, index;
    };
    // The edges of all loops share one list, so that edges of different loops are compared as well
    // as those of the same loop. Every pair may be visited, which is quadratic in the edge count;
    // the bounds test below discards distant pairs cheaply.
    std::vector<Edge> edges;
    for (size_t l = 0; l < loops.size(); ++l)
        for (size_t i = 0, n = loops[l].points.size(); i < n; ++i)
            edges.push_back({loops[l].points[i].position, loops[l].points[(i + 1) % n].position, l, i});
    // The modulo makes the closing edge a neighbour of the first: with 4 points, edge 3 gives (3 +
    // 1) % 4 = 0. Without it every loop would seem to touch itself where it closes.
    const auto neighbours = [&](const Edge& e, const Edge& f) {
        const size_t n = loops[e.loop].points.size();
        return e.loop == f.loop && ((e.index + 1) % n == f.index || (f.index + 1) % n == e.index);
    };
    for (size_t i = 0; i < edges.size(); ++i) {
        const Edge& e = edges[i];
        const double loX = std::min(e.a.x, e.b.x), hiX = std::max(e.a.x, e.b.x);
        const double loY = std::min(e.a.y, e.b.y), hiY = std::max(e.a.y, e.b.y);
        for (size_t j = i + 1; j < edges.size(); ++j) {
            const Edge& f = edges[j];
            if (std::max(f.a.x, f.b.x) < loX || std::min(f.a.x, f.b.x) > hiX || std::max(f.a.y, f.b.y) < loY ||
                std::min(f.a.y, f.b.y) > hiY || neighbours(e, f))
                continue;
            // Shared corners are tested with the tolerance before the exact segment test, so two
            // loops that merely meet at a vertex also count as crossing and are not filled.
            if (samePlace(e.a, f.a) || samePlace(e.a, f.b) || samePlace(e.b, f.a) || samePlace(e.b, f.b) ||
                TVXSegmentIntersectsSegment(e.a.x, e.a.y, e.b.x, e.b.y, f.a.x, f.a.y, f.b.x, f.b.y))
                return true;
        }
    }
    return false;
}

// A loop of cap points: the place is both the position and the offset position, so that the cap's
// triangles read the same fields as the outline's do.
TVXPath capLoop(const std::vector<TVXPoint2>& places) {
    // Drops a place that repeats the last one kept, and answers an empty path for a non-finite
    // coordinate or fewer than 3 remaining points. Callers test for that empty path and leave the
    // loop out.
    TVXPath loop;
    for (const TVXPoint2& place : places) {
        if (!std::isfinite(place.x) || !std::isfinite(place.y)) return {};
        if (!loop.points.empty() && samePlace(loop.points.back().position, place)) continue;
        TVXPathPoint& p = loop.points.emplace_back();
        p.position = p.offsetPosition = place;
    }
    // The loop closes implicitly, so a last point on the first is removed too: (0,0), (0,0),
    // (10,0), (10,10), (0,0) loses its second place above and its last one here, which leaves a
    // triangle.
    while (loop.points.size() > 1 && samePlace(loop.points.front().position, loop.points.back().position))
        loop.points.pop_back();
    if (loop.points.size() < 3) return {};
    loop.minX = loop.maxX = loop.points[0].position.x;
    loop.minY = loop.maxY = loop.points[0].position.y;
    for (const TVXPathPoint& p : loop.points) {
        loop.minX = std::min(loop.minX, p.position.x), loop.maxX = std::max(loop.maxX, p.position.x);
        loop.minY = std::min(loop.minY, p.position.y), loop.maxY = std::max(loop.maxY, p.position.y);
    }
    loop.vertexCount = int64_t(loop.points.size());
    return loop;
}

// The triangles of the loops, filled by parity; empty when they cross or the triangulation fails.
std::vector<TVXTriangulationTriangle> fillLoops(std::vector<TVXPath>* loops) {
    // Crossing loops are refused before the triangulation sees them. An empty answer means failure
    // to the callers, which then choose another cap or an earlier stage.
    if (loops->empty() || loopsCross(*loops)) return {};
    // The enclosing triangle is sized by the first loop's bounds: the loops a split left may lie
    // apart, so the first takes the bounds of them all.
    TVXPath& first = loops->front();
    for (const TVXPath& loop : *loops) {
        first.minX = std::min(first.minX, loop.minX), first.maxX = std::max(first.maxX, loop.maxX);
        first.minY = std::min(first.minY, loop.minY), first.maxY = std::max(first.maxY, loop.maxY);
    }
    int32_t status = kTVXTriangulationOK;
    std::vector<TVXTriangulationTriangle> filled = TVXTriangulate({loops->data(), int64_t(loops->size())}, &status);
    if (status != kTVXTriangulationOK) return {};
    return filled;
}

// The run cut back to stages before the first that left the component's bounds: the wavefront
// only moves inward, so a vertex outside them is one that missed the event that should have
// stopped it, and it would draw a spike out of the glyph. The run then stops at the end of a
// moving stage before it, with the places its vertices reached as the final loops.
void keepInside(TVXSkeletonInset* inset, const TVXGlyphOutlineComponent& component) {
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (const TVXPath& path : component.paths)
        for (const TVXPathPoint& p : path.points) {
            minX = std::min(minX, p.position.x), maxX = std::max(maxX, p.position.x);
            minY = std::min(minY, p.position.y), maxY = std::max(maxY, p.position.y);
        }
    // Scales with the component's larger side but never falls below 1e-4: a component 2000 wide
    // and 500 high allows 0.2. Rounding in the wavefront therefore does not count as leaving the
    // bounds.
    const double slack = 1e-4 * std::max({1.0, maxX - minX, maxY - minY});
    const auto inside = [&](TVXPoint2 p) {
        // A NaN coordinate fails these comparisons and so counts as outside.
        return p.x >= minX - slack && p.x <= maxX + slack && p.y >= minY - slack && p.y <= maxY + slack;
    };
    // Only the first stage astray matters, since the cut below drops it together with all that
    // follow. A run that stays inside is left untouched.
    for (size_t s = 0; s < inset->stages.size(); ++s) {
        const TVXSkeletonStage& stage = inset->stages[s];
        bool astray = false;
        for (const std::vector<TVXSkeletonTrack>& loop : stage.loops)
            for (const TVXSkeletonTrack& t : loop) astray = astray || !inside(t.from) || !inside(t.to);
        if (!astray) continue;
        // Back to the latest stage whose end a cap can fill (one just before a cut has its loops
        // touching at the cut, which no cap fills); the cap takes the places where the strips
        // end, so that they meet. Without one, the run stops where it started.
        for (size_t start = s + 1; start-- > 0;) {
            // The number of stages to keep. Stages without duration at the end are skipped: if
            // stages 0 and 1 move, 2 has no duration and 3 goes astray, it starts at 3 and steps
            // down to 2, so the ends of stage 1 are tried first.
            size_t last = start;
            while (last > 0 && !(inset->stages[last - 1].endTime > inset->stages[last - 1].startTime)) --last;
            std::vector<std::vector<TVXPoint2>> loops;
            std::vector<TVXPath> cap;
            // With no stage left to keep, the loops come from where stage 0 started instead of
            // from where a stage ended.
            for (const std::vector<TVXSkeletonTrack>& loop : inset->stages[last > 0 ? last - 1 : 0].loops) {
                std::vector<TVXPoint2>& places = loops.emplace_back();
                for (const TVXSkeletonTrack& t : loop) places.push_back(last > 0 ? t.to : t.from);
                // Reversed only for the trial fill, as the cap will be built later; the loops
                // handed back keep the filled area on their left.
                TVXPath path = capLoop({places.rbegin(), places.rend()});
                if (!path.points.empty()) cap.push_back(std::move(path));
            }
            // A failed trial goes on to an earlier start. At 0 the places are taken without a
            // trial, so the search always ends with a result.
            if (last > 0 && fillLoops(&cap).empty()) continue;
            inset->depth = last > 0 ? inset->stages[last - 1].endTime : 0;
            inset->loops = std::move(loops);
            // Shortened last, because the loops and the depth above are read from these stages.
            // The reference to the stage astray is dead after this, hence the immediate return.
            inset->stages.resize(last);
            return;
        }
    }
}

// A negative glyph still collecting outlines.
bool isOpenNegative(const TVXGlyph* g) { return g && !g->font && !g->shape && g->outline; }

// ---- Caches ----

TVXGlyph* cachedGlyph(TVXGlyphCache* cache, TxFont* font, uint32_t glyph, double chamfer, double flatness,
                      double segmentMaxLength) {
    if (!cache || !font) return nullptr;
    const uint16_t index = uint16_t(std::min<uint32_t>(glyph, kTxNoGlyph));
    auto key = std::make_tuple(TxFontCopyPostScriptName(font), TxFontGetSize(font), index);
    auto found = cache->glyphs.find(key);
    if (found != cache->glyphs.end()) return found->second.get();
    Ref<TVXGlyph> made = TVXGlyphCreate(font, index, chamfer, flatness, segmentMaxLength);
    // Read before the move below empties the Ref. The cache owns the glyph and the caller only
    // borrows it, so emptying the cache can end its life unless a line holds it as well.
    TVXGlyph* borrowed = made.get();
    // A failed creation is not remembered, so the next request for the same glyph tries again.
    if (made) cache->glyphs.emplace(std::move(key), std::move(made));
    return borrowed;
}

// ---- Lines ----

void lineFinalize(RfTypeRef object) {
    auto* l = TVXSelf<TVXTextLine>(object);
    delete l->contents;
    l->contents = nullptr;
    if (l->line) l->line->release();
}
Ref<RfString> lineDescription(RfTypeRef, RfDictionaryRef) { return RfStringCreateWithText("<TVXTextLine>"); }
Ref<RfString> lineDebugDescription(RfTypeRef object) { return lineDescription(object, nullptr); }
const TVXTypeRecord kTVXTextLineContextClass = {
    0, "TVXTextLine", nullptr, nullptr, lineFinalize, nullptr, nullptr, lineDescription, lineDebugDescription};

// The runs are copied here once and every later rebuild reads that copy. No glyphs are built yet:
// the creators fill in their settings first and then start the build through the flatness setter.
Ref<TVXTextLine> makeLine(TxLine* line) {
    Ref<TVXTextLine> l = TVXTypeCreateInstance<TVXTextLineBody>(TVXTextLineGetTypeID());
    if (!l) return nullptr;
    l->contents = new TVXTextLineContents;
    if (line) {
        line->retain();
        l->line = line;
        l->contents->runs = TxLineCopyGlyphRuns(line);
    }
    l->segmentMaxLength = DBL_MAX;
    return l;
}

// Each of the two builders asserts that the line is of its own kind, so rebuilds of a line that
// may be either go through here.
void rebuildLine(TVXTextLine* l) {
    if (l->isNegative)
        TVXTextLineBuildNegativeGlyphs(l);
    else
        TVXTextLineBuildGlyphs(l);
}

// A line's setter: the value, the own cache when the line has no frame, the glyphs.
void setLineValue(TVXTextLine* l, double TVXTextLineBody::*field, double value) {
    // An unchanged value returns before any rebuild. The creators rely on the opposite case and
    // store a different flatness first.
    if (!l || l->*field == value) return;
    l->*field = value;
    // Must come before the rebuild: the old glyphs would still be found under the same keys and
    // keep the old setting. A line in a frame leaves the cache alone, because other lines use it
    // too.
    if (!l->frame) TVXTextLineRebuildSharedGlyphs(l);
    rebuildLine(l);
}

// ---- Frames ----

void frameFinalize(RfTypeRef object) {
    auto* f = TVXSelf<TVXTextFrame>(object);
    if (f->contents) {
        // A line someone else still holds goes on alone rather than pointing at a freed frame.
        for (const Ref<TVXTextLine>& line : f->contents->lines) line->frame = nullptr;
        // Deleting the contents drops the frame's references to its lines, so their back pointers
        // have to be cleared before this.
        delete f->contents;
        f->contents = nullptr;
    }
    if (f->frame) f->frame->release();
}
Ref<RfString> frameDescription(RfTypeRef, RfDictionaryRef) { return RfStringCreateWithText("<TVXTextFrame>"); }
Ref<RfString> frameDebugDescription(RfTypeRef object) { return frameDescription(object, nullptr); }
const TVXTypeRecord kTVXTextFrameContextClass = {
    0, "TVXTextFrame", nullptr, nullptr, frameFinalize, nullptr, nullptr, frameDescription, frameDebugDescription};

void setFrameValue(TVXTextFrame* f, double TVXTextFrameBody::*frameField, double TVXTextLineBody::*lineField,
                   double value) {
    if (!f || f->*frameField == value) return;
    f->*frameField = value;
    // The value is stored and the cache emptied before any line is rebuilt. The first line that
    // needs a glyph then makes it with the new value and the later ones find it.
    TVXTextFrameRebuildSharedGlyphs(f);
    for (const Ref<TVXTextLine>& line : f->contents->lines) {
        // Negative lines have no frame pointer and build from their own fields, so the value has
        // to be passed down to each. Ordinary lines read it from the frame through the cache and
        // only need rebuilding.
        if (f->isNegative)
            setLineValue(line.get(), lineField, value);
        else
            TVXTextLineBuildGlyphs(line.get());
    }
}

// Makes the frame without lines; the two creators add them afterwards. With no layout frame it
// answers an empty one before the chamfer and flatness are stored.
Ref<TVXTextFrame> makeFrame(TxFrame* frame, double chamfer, double flatness, bool negative) {
    Ref<TVXTextFrame> f = TVXTypeCreateInstance<TVXTextFrameBody>(TVXTextFrameGetTypeID());
    if (!f) return nullptr;
    f->contents = new TVXTextFrameContents;
    f->segmentMaxLength = DBL_MAX;
    if (!frame) return f;
    frame->retain();
    f->frame = frame;
    f->isNegative = negative;
    f->chamfer = chamfer;
    // One more first, so that the setter runs in full.
    f->flatness = flatness + 1;
    // No lines exist yet, so this call stores the flatness and empties the cache without building
    // glyphs.
    TVXTextFrameSetFlatness(f.get(), flatness);
    return f;
}

}  // namespace

// ---- Glyphs ----

RfTypeID TVXGlyphGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kTVXGlyphContextClass);
}

// The font is required here, since a glyph without one is what marks a negative. The outline is
// asked for with the clamped index, not with the argument.
Ref<TVXGlyph> TVXGlyphCreate(TxFont* font, uint32_t glyph, double chamfer, double flatness, double segmentMaxLength) {
    if (!font) return nullptr;
    Ref<TVXGlyph> g = makeGlyph(font, glyph, chamfer, flatness, segmentMaxLength);
    if (!g) return nullptr;
    // leak() passes the reference on to the plain pointer; glyphFinalize releases it.
    g->outline = TxFontCreatePathForGlyph(font, g->glyph, nullptr).leak();
    TVXGlyphBuildConnectedComponents(g.get());
    TVXGlyphBuildDelaunayTriangulation(g.get());
    return g;
}

// Starts with an empty mutable path and no shape. Glyphs are appended next, and
// TVXGlyphFinalizeNegative builds the shape at the end.
Ref<TVXGlyph> TVXGlyphCreateNegative(double chamfer, double flatness, double segmentMaxLength) {
    Ref<TVXGlyph> g = makeGlyph(nullptr, 0, chamfer, flatness, segmentMaxLength);
    if (g) g->outline = DyPathCreateMutable().leak();
    return g;
}

void TVXGlyphAppendNegativeGlyph(TVXGlyph* negative, TxFont* font, uint32_t glyph, const DyAffineTransform* transform) {
    if (!isOpenNegative(negative) || !font) return;
    Ref<DyPath> outline = TxFontCreatePathForGlyph(font, glyph, nullptr);
    // A glyph that yields no outline adds nothing, and the plate goes on without it.
    if (outline) DyPathAddPath(negative->outline, transform, outline.get());
}

// Adds the plate's rectangle, from (0,0) to (width, height), to the collected outlines and runs
// the same two steps as an ordinary glyph. The plate itself is not moved by the text offset.
void TVXGlyphFinalizeNegative(TVXGlyph* negative, double width, double height) {
    if (!isOpenNegative(negative)) return;
    DyPathAddRect(negative->outline, nullptr, DyRectMake(0, 0, width, height));
    TVXGlyphBuildConnectedComponents(negative);
    TVXGlyphBuildDelaunayTriangulation(negative);
}

void TVXGlyphBuildConnectedComponents(TVXGlyph* g) {
    if (!g) return;
    // The old shape goes as a whole, triangles included, so after a call to this the triangulation
    // has to run again.
    delete g->shape;
    g->shape = new TVXGlyphShape;
    TVXGlyphOutlineComponents built = TVXGlyphBuildConnectedComponents(g->outline, g->flatness, g->segmentMaxLength);
    g->selfIntersecting = built.selfIntersecting;
    g->shape->components = std::move(built.components);
    // An infinite or NaN chamfer is treated like 0. The triangulation repeats this test, and the
    // two must agree on whether insets exist.
    const bool inset = g->chamfer != 0 && std::isfinite(g->chamfer);
    for (TVXGlyphOutlineComponent& component : g->shape->components) {
        const TVXGlyphComponent paths{component.paths.data(), int64_t(component.paths.size())};
        if (!inset) {
            // Run even without a chamfer, so that the path points get their offset position and
            // depth.
            TVXSkeletonize(paths, 0);
            continue;
        }
        TVXSkeletonInset run = TVXSkeletonizationCreateInset(paths, g->chamfer);
        keepInside(&run, component);
        // One inset per component in the same order, even if its run was cut to nothing: the
        // triangulation finds it by the component's index.
        g->shape->insets.push_back(std::move(run));
    }
}

void TVXGlyphBuildDelaunayTriangulation(TVXGlyph* g) {
    if (!g || !g->shape) return;
    TVXGlyphShape& shape = *g->shape;
    shape.triangleVertices.clear();
    // Both lists get an entry per component before the early return below, so they can be indexed
    // by component even when no triangles follow.
    shape.triangleStarts.assign(shape.components.size(), {});
    shape.insetPaths.assign(shape.components.size(), {});
    // A self-intersecting outline gets no cap triangles at all.
    if (g->selfIntersecting) return;
    const bool inset = g->chamfer != 0 && std::isfinite(g->chamfer);
    for (size_t c = 0; c < shape.components.size(); ++c) {
        std::vector<TVXTriangulationTriangle> filled;
        // Without a chamfer the triangles that came with the component serve as they are.
        const std::vector<TVXTriangulationTriangle>* triangles = &shape.components[c].triangles;
        if (inset && c < shape.insets.size()) {
            std::vector<TVXPath>& loops = shape.insetPaths[c];
            // The wavefront's loops have the filled area on their left: reversed, they run as the
            // outline's paths do.
            for (const std::vector<TVXPoint2>& places : shape.insets[c].loops) {
                TVXPath loop = capLoop({places.rbegin(), places.rend()});
                if (!loop.points.empty()) loops.push_back(std::move(loop));
            }
            // When the wavefront closed up there are no loops. That is not a failure: the
            // component simply has no cap and keeps its inset.
            if (!loops.empty()) filled = fillLoops(&loops);
            if (!loops.empty() && filled.empty()) {
                // The inset's loops cannot be filled: the cap falls back to the outline, and the
                // component goes without its chamfer (walls to the full depth, no strips), since
                // strips rising to loops the cap does not meet would leave the solid open.
                shape.insets[c] = TVXSkeletonInset{};
                loops.clear();
                // The outline's points already run the right way and are not reversed here. If
                // this fill fails too, the component ends up without triangles.
                for (const TVXPath& path : shape.components[c].paths) {
                    std::vector<TVXPoint2> places;
                    for (const TVXPathPoint& p : path.points) places.push_back(p.position);
                    TVXPath loop = capLoop(places);
                    if (!loop.points.empty()) loops.push_back(std::move(loop));
                }
                filled = fillLoops(&loops);
            }
            triangles = &filled;
        }
        for (const TVXTriangulationTriangle& triangle : *triangles) {
            // Each start is an index into the list shared by all components: two triangles in the
            // first component and one in the second give {0, 3} and {6}.
            shape.triangleStarts[c].push_back(int64_t(shape.triangleVertices.size()));
            shape.triangleVertices.insert(shape.triangleVertices.end(), triangle.vertices, triangle.vertices + 3);
        }
    }
}

int64_t TVXGlyphGetComponentCount(const TVXGlyph* g) {
    return g && g->shape ? int64_t(g->shape->components.size()) : 0;
}

const TVXGlyphOutlineComponent* TVXGlyphGetComponentAtIndex(const TVXGlyph* g, int64_t index) {
    // The count is 0 for a null glyph or one without a shape, so this test also keeps the line
    // below from reading through null. The pointer handed out lasts until the shape is rebuilt.
    if (index < 0 || index >= TVXGlyphGetComponentCount(g)) return nullptr;
    return &g->shape->components[size_t(index)];
}

int64_t TVXGlyphGetTriangleVertexCount(const TVXGlyph* g) {
    return g && g->shape ? int64_t(g->shape->triangleVertices.size()) : 0;
}

// ---- Frames ----

RfTypeID TVXTextFrameGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kTVXTextFrameContextClass);
}

Ref<TVXTextFrame> TVXTextFrameCreate(TxFrame* frame, double chamfer, double flatness) {
    Ref<TVXTextFrame> f = makeFrame(frame, chamfer, flatness, false);
    if (!f || !frame) return f;
    // Each line builds its glyphs as it is created, through the frame's cache, so the frame must
    // already have its settings. A line that could not be made is left out.
    for (size_t i = 0; i < TxFrameGetLineCount(frame); ++i)
        if (Ref<TVXTextLine> line = TVXTextLineCreateWithTextFrame(TxFrameGetLineAtIndex(frame, i), f.get()))
            f->contents->lines.push_back(std::move(line));
    return f;
}

Ref<TVXTextFrame> TVXTextFrameCreateNegative(TxFrame* frame, double width, double height, double offsetX,
                                             double offsetY, double chamfer, double flatness) {
    Ref<TVXTextFrame> f = makeFrame(frame, chamfer, flatness, true);
    if (!f || !frame) return f;
    const size_t count = TxFrameGetLineCount(frame);
    if (count >= 2)
        TVX_LOG_WARNING(
            "TVXTextFrameCreateNegative: trying to create a neagtive frame that has more than one line. This not "
            "supported.\n");
    // Every line gets a plate of the full size and its own copy of the settings. More than one
    // line is only warned about, and all of them are still made.
    for (size_t i = 0; i < count; ++i)
        if (Ref<TVXTextLine> line = TVXTextLineCreateNegative(TxFrameGetLineAtIndex(frame, i), width, height, offsetX,
                                                              offsetY, chamfer, flatness))
            f->contents->lines.push_back(std::move(line));
    return f;
}

double TVXTextFrameGetFlatness(const TVXTextFrame* f) { return f ? f->flatness : 0; }
double TVXTextFrameGetChamfer(const TVXTextFrame* f) { return f ? f->chamfer : 0; }
double TVXTextFrameGetSegmentMaxLength(const TVXTextFrame* f) { return f ? f->segmentMaxLength : 0; }

void TVXTextFrameSetFlatness(TVXTextFrame* f, double value) {
    setFrameValue(f, &TVXTextFrameBody::flatness, &TVXTextLineBody::flatness, value);
}
void TVXTextFrameSetChamfer(TVXTextFrame* f, double value) {
    setFrameValue(f, &TVXTextFrameBody::chamfer, &TVXTextLineBody::chamfer, value);
}
void TVXTextFrameSetSegmentMaxLength(TVXTextFrame* f, double value) {
    setFrameValue(f, &TVXTextFrameBody::segmentMaxLength, &TVXTextLineBody::segmentMaxLength, value);
}

DyRect TVXTextFrameGetBBox(const TVXTextFrame* f) {
    if (!f || !f->frame || f->contents->lines.empty()) return DyRectMake(0, 0, 0, 0);
    DyRect box = DyRectNull();
    for (size_t i = 0; i < f->contents->lines.size(); ++i) {
        DyRect r = TVXTextLineGetBBox(f->contents->lines[i].get());
        const DyPoint origin = TVXTextFrameGetLineOrigin(f, int64_t(i));
        // Line boxes are relative to the line's own origin: a box at y -3 on a line whose origin
        // is at y 20 lands at 17.
        r.origin.x += origin.x;
        r.origin.y += origin.y;
        box = DyRectIsNull(box) ? r : DyRectUnion(box, r);
    }
    return box;
}

TVXGlyph* TVXTextFrameGetCachedGlyph(TVXTextFrame* f, uint32_t glyph, TxFont* font) {
    if (!f) return nullptr;
    return cachedGlyph(&f->contents->cache, font, glyph, f->chamfer, f->flatness, f->segmentMaxLength);
}

void TVXTextFrameRebuildSharedGlyphs(TVXTextFrame* f) {
    // Lines hold references of their own, so they keep the old glyphs until they are rebuilt.
    if (f) f->contents->cache = TVXGlyphCache{};
}

int64_t TVXTextFrameGetLineCount(const TVXTextFrame* f) { return f ? int64_t(f->contents->lines.size()) : 0; }

TVXTextLine* TVXTextFrameGetLineAtIndex(const TVXTextFrame* f, int64_t index) {
    if (index < 0 || index >= TVXTextFrameGetLineCount(f)) return nullptr;
    return f->contents->lines[size_t(index)].get();
}

DyPoint TVXTextFrameGetLineOrigin(const TVXTextFrame* f, int64_t index) {
    if (!f || !f->frame || index < 0 || size_t(index) >= TxFrameGetLineCount(f->frame)) return DyPointMake(0, 0);
    return TxFrameGetLineOrigin(f->frame, size_t(index));
}

// ---- Lines ----

RfTypeID TVXTextLineGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kTVXTextLineContextClass);
}

Ref<TVXTextLine> TVXTextLineCreate(TxLine* line, double chamfer, double flatness) {
    Ref<TVXTextLine> l = makeLine(line);
    if (!l) return nullptr;
    l->chamfer = chamfer;
    // One off on purpose: the setter ignores an equal value, and it is the setter that builds the
    // glyphs. The chamfer has to be in place before that.
    l->flatness = flatness + 1;
    TVXTextLineSetFlatness(l.get(), flatness);
    return l;
}

Ref<TVXTextLine> TVXTextLineCreateNegative(TxLine* line, double width, double height, double offsetX, double offsetY,
                                           double chamfer, double flatness) {
    Ref<TVXTextLine> l = makeLine(line);
    if (!l) return nullptr;
    l->isNegative = 1;
    l->plateWidth = width;
    l->plateHeight = height;
    l->plateOffsetX = offsetX;
    l->plateOffsetY = offsetY;
    l->chamfer = chamfer;
    l->flatness = flatness + 1;
    // Builds the plate at once, so its size, offsets and the negative flag are all set above.
    TVXTextLineSetFlatness(l.get(), flatness);
    return l;
}

Ref<TVXTextLine> TVXTextLineCreateWithTextFrame(TxLine* line, TVXTextFrame* frame) {
    Ref<TVXTextLine> l = makeLine(line);
    if (!l || !frame) return l;
    // Set before the setter runs, so that the glyphs come from the frame's cache. The pointer is
    // not retained: the frame already holds the line, and a reference back would keep both alive.
    l->frame = frame;
    l->segmentMaxLength = frame->segmentMaxLength;
    l->chamfer = frame->chamfer;
    l->flatness = frame->flatness + 1;
    TVXTextLineSetFlatness(l.get(), frame->flatness);
    return l;
}

// A line in a frame answers the frame's value, whatever its own field holds.
double TVXTextLineGetFlatness(const TVXTextLine* l) { return !l ? 0 : l->frame ? l->frame->flatness : l->flatness; }
double TVXTextLineGetChamfer(const TVXTextLine* l) { return !l ? 0 : l->frame ? l->frame->chamfer : l->chamfer; }
double TVXTextLineGetSegmentMaxLength(const TVXTextLine* l) {
    return !l ? 0 : l->frame ? l->frame->segmentMaxLength : l->segmentMaxLength;
}

void TVXTextLineSetFlatness(TVXTextLine* l, double value) { setLineValue(l, &TVXTextLineBody::flatness, value); }
void TVXTextLineSetChamfer(TVXTextLine* l, double value) { setLineValue(l, &TVXTextLineBody::chamfer, value); }
void TVXTextLineSetSegmentMaxLength(TVXTextLine* l, double value) {
    setLineValue(l, &TVXTextLineBody::segmentMaxLength, value);
}

void TVXTextLineBuildGlyphs(TVXTextLine* l) {
    if (!TVX_CHECK_ARGUMENT(l) || !TVX_ASSERT(!l->isNegative, "ordinary glyphs asked of a negative line")) return;
    l->contents->glyphs.clear();
    // Goes through the cache for each laid-out glyph, so a letter that occurs five times is built
    // once and listed five times.
    for (const TxGlyphRun& run : l->contents->runs)
        for (const TxRunGlyph& glyph : run.glyphs)
            if (TVXGlyph* g = TVXTextLineGetCachedGlyph(l, glyph.glyph, run.font.get()))
                l->contents->glyphs.emplace_back(g);
}

// Collects the outlines of the whole line in one glyph. It is made anew on each rebuild and never
// enters a cache.
void TVXTextLineBuildNegativeGlyphs(TVXTextLine* l) {
    if (!TVX_CHECK_ARGUMENT(l) || !TVX_ASSERT(l->isNegative, "negative glyphs asked of an ordinary line")) return;
    l->contents->glyphs.clear();
    if (!l->line) return;
    Ref<TVXGlyph> negative = TVXGlyphCreateNegative(l->chamfer, l->flatness, l->segmentMaxLength);
    if (!negative) return;
    double pen = 0;  // runs on across the runs
    for (const TxGlyphRun& run : l->contents->runs)
        for (const TxRunGlyph& glyph : run.glyphs) {
            // Moves each outline by the advances before it: after advances of 10 and 12 the third
            // glyph stands 22 right of the plate offset. Adding the descent raises the baseline,
            // so a descent of 3 and an offset of 5 put it at y 8.
            const DyAffineTransform move =
                DyAffineTransformMake(1, 0, 0, 1, l->plateOffsetX + pen, run.descent + l->plateOffsetY);
            TVXGlyphAppendNegativeGlyph(negative.get(), run.font.get(), glyph.glyph, &move);
            pen += glyph.advance;
        }
    // Comes after the last append, because finalizing closes the glyph to further outlines.
    TVXGlyphFinalizeNegative(negative.get(), l->plateWidth, l->plateHeight);
    l->contents->glyphs.push_back(std::move(negative));
}

TVXGlyph* TVXTextLineGetCachedGlyph(TVXTextLine* l, uint32_t glyph, TxFont* font) {
    if (!l) return nullptr;
    if (l->frame) return TVXTextFrameGetCachedGlyph(l->frame, glyph, font);
    return cachedGlyph(&l->contents->cache, font, glyph, l->chamfer, l->flatness, l->segmentMaxLength);
}

void TVXTextLineRebuildSharedGlyphs(TVXTextLine* l) {
    // Does nothing for a line in a frame; that cache is emptied through the frame.
    if (l && !l->frame) l->contents->cache = TVXGlyphCache{};
}

DyRect TVXTextLineGetBBox(const TVXTextLine* l) {
    if (!l || !l->line) return DyRectMake(0, 0, 0, 0);
    double descent = 0;
    const double width = TxLineGetTypographicBounds(l->line, nullptr, &descent, nullptr);
    if (l->isNegative) return DyRectMake(0, 0, l->plateWidth, l->plateHeight + descent);
    // Starts inverted, so that a line whose glyphs have no points, such as one of spaces, is
    // recognized below and gets its width with height 0. The width comes from the typographic
    // bounds, only the vertical extent from the outline points.
    double minY = DBL_MAX, maxY = -DBL_MAX;
    for (const Ref<TVXGlyph>& g : l->contents->glyphs)
        for (int64_t c = 0; c < TVXGlyphGetComponentCount(g.get()); ++c)
            for (const TVXPath& path : TVXGlyphGetComponentAtIndex(g.get(), c)->paths)
                for (const TVXPathPoint& point : path.points) {
                    minY = std::min(minY, point.position.y);
                    maxY = std::max(maxY, point.position.y);
                }
    if (minY > maxY) return DyRectMake(0, 0, width, 0);
    return DyRectMake(0, minY, width, maxY - minY);
}

DyPoint TVXTextLineGetPositionForGlyphAtIndex(const TVXTextLine* l, int64_t index) {
    if (!l || index < 0) return DyPointMake(0, 0);
    // Adds up the advances of the glyphs before the index, across runs: with advances of 10 and
    // 12, index 1 stands at x 10. An index past the last glyph answers (0,0), just as index 0
    // does.
    double x = 0;
    int64_t at = 0;
    for (const TxGlyphRun& run : l->contents->runs)
        for (const TxRunGlyph& glyph : run.glyphs) {
            if (at++ == index) return DyPointMake(x, 0);
            x += glyph.advance;
        }
    return DyPointMake(0, 0);
}

int64_t TVXTextLineGetGlyphCount(const TVXTextLine* l) { return l ? int64_t(l->contents->glyphs.size()) : 0; }

TVXGlyph* TVXTextLineGetGlyphAtIndex(const TVXTextLine* l, int64_t index) {
    // Covers a null line as well, whose count is 0. The glyph handed out is borrowed from the
    // line, which lets go of it at its next rebuild.
    if (index < 0 || index >= TVXTextLineGetGlyphCount(l)) return nullptr;
    return l->contents->glyphs[size_t(index)].get();
}
