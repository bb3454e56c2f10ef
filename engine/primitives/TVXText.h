#pragma once
// Glyphs, text lines and text frames: laid-out text (platform/Tx) made ready to extrude.
//
// A glyph is the geometry of one glyph of one font: its outline discretised into paths, grouped into
// components of one outer path and its holes, each triangulated and inset for the chamfer
// (TVXGlyphComponents.h, TVXStraightSkeleton.h). A glyph is immutable once built; a negative one is
// collected in steps (create, append outlines, finalize) and immutable after.
//
// A text line holds the glyphs of one laid-out line, a text frame the lines of a laid-out frame.
// Glyphs are shared through a cache keyed by the font's face and size and the glyph index: the
// frame's, shared by its lines, or a stand-alone line's own. Changing the flatness, the chamfer or
// the segment length empties the cache and rebuilds the glyphs. A frame's lines point back at it
// without retaining it.
//
// A negative line is the opposite shape: a rectangular plate with the line's glyphs cut out of it,
// built as one glyph whose outline is every glyph outline of the line plus the plate's rectangle.
//
// Not locked: one thread builds and uses a frame or a line at a time.

#include <cstdint>
#include <vector>

#include "engine/foundation/TVXRuntime.h"
#include "engine/primitives/TVXGlyphComponents.h"
#include "engine/primitives/TVXStraightSkeleton.h"
#include "platform/Dy/DyPath.h"
#include "platform/Tx/TxFrame.h"

// What a glyph keeps: its components (paths, triangles of their points) and the triangles of its
// caps, three point references each in one array, with each component's triangles' start
// positions in it. Without a chamfer the caps are the components' own triangles. With one, each
// component keeps the run of its inset (the stages the chamfer strips follow), and its caps fill
// the loops where the inset stopped (held in insetPaths, outer loops clockwise and holes
// counter-clockwise as the outline's paths), triangulated anew. A component whose wavefront
// closed up has no cap; should its final loops cross or fail to triangulate, the cap is the
// outline's own area instead, laid over the chamfer.
struct TVXGlyphShape {
    std::vector<TVXGlyphOutlineComponent> components;
    std::vector<TVXSkeletonInset> insets;              // per component; empty without a chamfer
    std::vector<std::vector<TVXPath>> insetPaths;      // per component; empty without a chamfer
    std::vector<TVXPathPoint*> triangleVertices;       // three per triangle, counter-clockwise
    std::vector<std::vector<int64_t>> triangleStarts;  // per component
};

struct TVXGlyphBody {
    TxFont* font;  // retained; null for a negative glyph
    double flatness;
    double segmentMaxLength;
    double chamfer;
    uint16_t glyph;
    DyPath* outline;  // retained: the font's outline, or the one a negative glyph collects
    uint8_t selfIntersecting;
    TVXGlyphShape* shape;  // owned, or null before the glyph is built
};
using TVXGlyph = RfInstanceOf<TVXGlyphBody>;

struct TVXTextLineBody;
using TVXTextLine = RfInstanceOf<TVXTextLineBody>;
struct TVXTextFrameBody;
using TVXTextFrame = RfInstanceOf<TVXTextFrameBody>;
struct TVXGlyphCache;
struct TVXTextLineContents;
struct TVXTextFrameContents;

struct TVXTextLineBody {
    TVXTextFrame* frame;  // the owning frame, not retained, or null for a stand-alone line
    double flatness;
    double segmentMaxLength;
    double chamfer;
    TxLine* line;                   // retained, or null
    TVXTextLineContents* contents;  // owned: own glyph cache, glyphs, glyph runs
    uint8_t isNegative;
    double plateWidth, plateHeight, plateOffsetX, plateOffsetY;
};

struct TVXTextFrameBody {
    TxFrame* frame;                  // retained, or null
    TVXTextFrameContents* contents;  // owned: lines, glyph cache
    double flatness;
    double segmentMaxLength;
    double chamfer;
    uint8_t isNegative;
};

RfTypeID TVXGlyphGetTypeID();
// A built glyph; null for a null font.
Ref<TVXGlyph> TVXGlyphCreate(TxFont* font, uint32_t glyph, double chamfer, double flatness, double segmentMaxLength);
// An empty negative glyph: no font, an empty outline, nothing built.
Ref<TVXGlyph> TVXGlyphCreateNegative(double chamfer, double flatness, double segmentMaxLength);
// Appends the font's outline of the glyph, through the transform (null: none), to the outline of
// a negative glyph not yet finalized; does nothing for any other glyph.
void TVXGlyphAppendNegativeGlyph(TVXGlyph* negative, TxFont* font, uint32_t glyph, const DyAffineTransform* transform);
// Adds the rectangle (0, 0, width, height) to the outline and builds the glyph.
void TVXGlyphFinalizeNegative(TVXGlyph* negative, double width, double height);
// The steps of building: paths, components, orientations and the inset; then the triangles.
void TVXGlyphBuildConnectedComponents(TVXGlyph* glyph);
void TVXGlyphBuildDelaunayTriangulation(TVXGlyph* glyph);
// 0 / null for a null or unbuilt glyph.
int64_t TVXGlyphGetComponentCount(const TVXGlyph* glyph);
const TVXGlyphOutlineComponent* TVXGlyphGetComponentAtIndex(const TVXGlyph* glyph, int64_t index);
int64_t TVXGlyphGetTriangleVertexCount(const TVXGlyph* glyph);

RfTypeID TVXTextFrameGetTypeID();
// A frame without a laid-out frame has no lines.
Ref<TVXTextFrame> TVXTextFrameCreate(TxFrame* frame, double chamfer, double flatness);
// Warns when the frame has more than one line, and still makes every line a negative one.
Ref<TVXTextFrame> TVXTextFrameCreateNegative(TxFrame* frame, double width, double height, double offsetX,
                                             double offsetY, double chamfer, double flatness);
double TVXTextFrameGetFlatness(const TVXTextFrame* frame);
double TVXTextFrameGetChamfer(const TVXTextFrame* frame);
double TVXTextFrameGetSegmentMaxLength(const TVXTextFrame* frame);
// Each does nothing when the value is the one held; otherwise empties the cache and rebuilds (a
// negative frame hands the value on to its lines).
void TVXTextFrameSetFlatness(TVXTextFrame* frame, double value);
void TVXTextFrameSetChamfer(TVXTextFrame* frame, double value);
void TVXTextFrameSetSegmentMaxLength(TVXTextFrame* frame, double value);
// The union of the lines' rectangles moved by their origins; zero for no frame or no lines.
DyRect TVXTextFrameGetBBox(const TVXTextFrame* frame);
// The glyph of the cache (borrowed), built on the first request; null for a null font or frame.
TVXGlyph* TVXTextFrameGetCachedGlyph(TVXTextFrame* frame, uint32_t glyph, TxFont* font);
void TVXTextFrameRebuildSharedGlyphs(TVXTextFrame* frame);
int64_t TVXTextFrameGetLineCount(const TVXTextFrame* frame);
TVXTextLine* TVXTextFrameGetLineAtIndex(const TVXTextFrame* frame, int64_t index);
// The laid-out frame's origin of line `index`, (0, 0) past the lines.
DyPoint TVXTextFrameGetLineOrigin(const TVXTextFrame* frame, int64_t index);

RfTypeID TVXTextLineGetTypeID();
Ref<TVXTextLine> TVXTextLineCreate(TxLine* line, double chamfer, double flatness);
Ref<TVXTextLine> TVXTextLineCreateNegative(TxLine* line, double width, double height, double offsetX, double offsetY,
                                           double chamfer, double flatness);
// A line of `frame` (which holds it), with the frame's settings and cache.
Ref<TVXTextLine> TVXTextLineCreateWithTextFrame(TxLine* line, TVXTextFrame* frame);
// The frame's value for a line of a frame, else the line's own; 0 for null.
double TVXTextLineGetFlatness(const TVXTextLine* line);
double TVXTextLineGetChamfer(const TVXTextLine* line);
double TVXTextLineGetSegmentMaxLength(const TVXTextLine* line);
void TVXTextLineSetFlatness(TVXTextLine* line, double value);
void TVXTextLineSetChamfer(TVXTextLine* line, double value);
void TVXTextLineSetSegmentMaxLength(TVXTextLine* line, double value);
// For an ordinary line, and for a negative one; each logs and does nothing for the other kind.
void TVXTextLineBuildGlyphs(TVXTextLine* line);
void TVXTextLineBuildNegativeGlyphs(TVXTextLine* line);
TVXGlyph* TVXTextLineGetCachedGlyph(TVXTextLine* line, uint32_t glyph, TxFont* font);
void TVXTextLineRebuildSharedGlyphs(TVXTextLine* line);
DyRect TVXTextLineGetBBox(const TVXTextLine* line);
// x: the advances of the glyphs before the index, across the runs; (0, 0) past the last glyph.
DyPoint TVXTextLineGetPositionForGlyphAtIndex(const TVXTextLine* line, int64_t index);
int64_t TVXTextLineGetGlyphCount(const TVXTextLine* line);
TVXGlyph* TVXTextLineGetGlyphAtIndex(const TVXTextLine* line, int64_t index);
