#pragma once
// The chamfer inset of a glyph component (one outer path and its holes): a straight-skeleton
// wavefront in which every outline vertex travels along the bisector of its two edges at the speed
// that keeps each moving edge parallel to where it started, at distance t after time t. When two
// neighbouring vertices meet (an edge event) the wavefront drops the collapsed edge and goes on in a
// new stage; when a reflex vertex hits an edge, the loop it hits is cut in two there (a split) or
// joined to the vertex's own (a join), and the wavefront goes on in a new stage as well.
//
// The result goes into the component's own path points: offsetPosition is where the point's vertex
// stands when the inset stops (or when it merged with a neighbour), offsetDepth the distance it
// reached. Event computations run in single precision with the tolerance 0.00001; vertices closer
// than 1.0 at the end of a stage merge.
//
// A point's offset alone cannot say what the wavefront became: after a split, a join or a merge the
// loops where the inset stopped no longer run through one vertex per point. Surfaces that follow the
// inset take the run itself (TVXSkeletonInset): every stage's vertices from where they started to
// where they ended, each with the outline edge whose inset leaves it, and the loops the last stage
// left.

#include <cfloat>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/primitives/TVXTriangulation.h"

inline constexpr float kTVXSkeletonTolerance = 0.00001f;
inline constexpr double kTVXSkeletonMergeDistance = 1.0;
inline constexpr double kTVXSkeletonUnsetCoordinate = double(FLT_MAX);

struct TVXSkeletonVertex {
    double x, y;
    TVXPathPoint* source;  // the path point the vertex stands for, or null
    // The outline edge whose inset runs from this vertex to the next of its loop, by its two path
    // points in loop order; null for loops not made of path points.
    const TVXPathPoint* edgeFrom = nullptr;
    const TVXPathPoint* edgeTo = nullptr;
    int64_t slot = -1;  // the vertex's place among its stage's end positions, or −1
};

// One loop of the wavefront, the filled area on its left.
struct TVXBoundary {
    std::vector<TVXSkeletonVertex> elements;
    int64_t count() const { return int64_t(elements.size()); }
};

struct TVXFace {
    std::vector<TVXBoundary> boundaries;
    int64_t count() const { return int64_t(boundaries.size()); }
};

struct TVXSpokeList;

// One moving vertex.
struct TVXSpoke {
    TVXPoint2 origin;
    TVXPathPoint* source = nullptr;
    TVXPoint2 endPoint{kTVXSkeletonUnsetCoordinate, kTVXSkeletonUnsetCoordinate};
    TVXSpokeList* list = nullptr;
    int64_t index = -1;
    int64_t boundaryOfVerticesIndex = -1;  // the spoke list whose new loop received the end vertex
    int64_t vertexIndex = -1;              // the end vertex's index in that loop
    TVXPoint2 direction{0, 0};             // a unit vector
    float speed = 0;
    uint8_t reflex = 0;
    const TVXPathPoint* edgeFrom = nullptr;  // the outline edge leaving the vertex, as in TVXSkeletonVertex
    const TVXPathPoint* edgeTo = nullptr;
    int64_t slot = -1;  // the end position the vertex took at the stage's end
};

struct TVXSpokeList {
    std::vector<TVXSpoke> spokes;
    int64_t count() const { return int64_t(spokes.size()); }
};

enum TVXStraightSkeletonEventType : int64_t {
    TVXStraightSkeletonEventNone = 0,
    TVXStraightSkeletonEventEdge = 1,
    TVXStraightSkeletonEventSplit = 2,
};

struct TVXSkeletonEvent {
    TVXStraightSkeletonEventType type = TVXStraightSkeletonEventNone;
    float time = -1;
    TVXPoint2 point{kTVXSkeletonUnsetCoordinate, kTVXSkeletonUnsetCoordinate};
    TVXSpoke* spoke = nullptr;
    // The neighbouring spoke of an edge event; the spoke at the start of the hit edge of a split.
    TVXSpoke* other = nullptr;
};

// How the first split event of a stage changes the wavefront's topology.
enum TVXSkeletonSplitKind : int32_t {
    TVXSkeletonSplitNone = 0,
    TVXSkeletonSplitSplit = 1,       // one loop into two
    TVXSkeletonSplitJoin = 2,        // two loops into one
    TVXSkeletonSplitDegenerate = 3,  // the hit edge ends at the spoke's own vertex
};

// One stage of the wavefront. Spoke lists are held by pointer so that spokes never move once made:
// events and other spokes refer to them.
struct TVXOffset {
    std::vector<std::unique_ptr<TVXSpokeList>> spokeLists;
    TVXFace face;  // the wavefront the stage started from
    // For each spoke list, the position of its loop in the face made at the stage's end; −1 when
    // the loop collapsed below 3 vertices.
    std::vector<int64_t> loopOfList;
    // Where the stage's vertices ended, one entry per vertex of the face made at its end (merged
    // ends share one), and for each the entry it was merged into while that face was cut or joined
    // (its own index when it stayed).
    std::vector<TVXPoint2> endPositions;
    std::vector<int64_t> endMoves;
    float endTime = 0;
    float startTime = 0;
};

struct TVXSkeletonArc {
    TVXPoint2 origin, end;
};

// One vertex of one stage, from its place at the stage's start to its place at the end (where a
// vertex merged, the place of the vertex it merged into, so that the next stage starts where this
// one ended), with the outline edge whose inset runs from it to the next vertex of its loop.
struct TVXSkeletonTrack {
    TVXPoint2 from, to;
    const TVXPathPoint* edgeFrom;
    const TVXPathPoint* edgeTo;
};

struct TVXSkeletonStage {
    double startTime = 0, endTime = 0;
    std::vector<std::vector<TVXSkeletonTrack>> loops;  // each with the filled area on its left
};

// The whole run: its stages in order, the loops of the wavefront where it stopped (filled area on
// their left; none when the wavefront closed up), and the distance it reached (less than the
// chamfer where it closed up).
struct TVXSkeletonInset {
    std::vector<TVXSkeletonStage> stages;
    std::vector<std::vector<TVXPoint2>> loops;
    double depth = 0;
};

// Runs the inset of `chamfer` on the component's points.
void TVXSkeletonize(TVXGlyphComponent component, double chamfer);
// The same run, also handing out one arc per spoke of every stage, from its origin to where it
// stopped (unset ends lie at kTVXSkeletonUnsetCoordinate).
std::vector<TVXSkeletonArc> TVXSkeletonizationCreateArcs(TVXGlyphComponent component, double chamfer);
// The same run, handing out its stages and final loops.
TVXSkeletonInset TVXSkeletonizationCreateInset(TVXGlyphComponent component, double chamfer);

// The stages, for callers that drive them step by step.
TVXOffset TVXOffsetCreate(TVXFace face, float startTime);
// Adds one spoke list for a loop; a loop of fewer than 3 distinct points, of area below 0.0001 in
// magnitude or with a non-finite coordinate gets none.
void TVXOffsetInitSpokes(std::vector<std::unique_ptr<TVXSpokeList>>* spokeLists,
                         const std::vector<TVXSkeletonVertex>& elements);
// Builds the stage and the chain of stages after it (each next stage starting from the wavefront
// where the previous one ended), within `remaining` distance; when `arcs` is not null, every stage's
// spokes are appended to it, and when `inset` is not null, the stages and final loops go into it.
// Answers the number of stages built.
int64_t TVXOffsetBuild(float remaining, TVXOffset* offset, std::vector<TVXSkeletonArc>* arcs = nullptr,
                       TVXSkeletonInset* inset = nullptr);
// The wavefront of the stage's spoke lists at `time`, written into the path points at depth
// startTime + time; loops of fewer than 3 vertices are left out.
TVXFace TVXSkeletonNewFaceAtEnd(TVXOffset* offset, float time);
// The topology change of a split event of the stage that built `face`.
TVXSkeletonSplitKind TVXSkeletonSplitJoinFace(const TVXOffset& offset, const TVXFace& face,
                                              const TVXSkeletonEvent& split);
// The wavefront after a split (the loop cut in two where the spoke's vertex meets the hit edge) or
// a join (the two loops made one through the vertex): the vertex stands at both sides, its copy
// without a path point. Vertices closer than the merge distance merge. Other kinds change nothing.
// With `moves` (the stage's endMoves), each merged vertex's slot is pointed at the vertex it merged
// into.
TVXFace TVXSkeletonFaceAfterSplit(const TVXOffset& offset, TVXFace face, const TVXSkeletonEvent& split,
                                  TVXSkeletonSplitKind kind, std::vector<int64_t>* moves = nullptr);

TVXSpoke TVXSpokeCreate(TVXPathPoint* source, TVXSpokeList* list, int64_t index, TVXPoint2 origin, TVXPoint2 previous,
                        TVXPoint2 next);
TVXPoint2 TVXSpokeExtremityAtTime(const TVXSpoke& spoke, float time);
bool TVXSpokeEqualToSpoke(const TVXSpoke& a, const TVXSpoke& b);

// The edge event of a spoke with the next spoke of its list; the split event of a spoke against the
// edge from `start` to `end` (the spoke being neither).
TVXSkeletonEvent TVXSkeletonIntersectionForSpokeAndSpoke(TVXSpoke* spoke, TVXSpoke* next);
TVXSkeletonEvent TVXSkeletonIntersectionForSpokeAndEdge(TVXSpoke* spoke, TVXSpoke* start, TVXSpoke* end);
// The earliest event time of the spoke (+∞ without one), with its edge and split events.
float TVXSkeletonNextEvents(const TVXOffset& offset, TVXSpoke* spoke, TVXSkeletonEvent* edge, TVXSkeletonEvent* split);

// Signed area, the running sum rounded to single precision after each term.
float TVXSkeletonBoundaryArea(const std::vector<TVXSkeletonVertex>& elements);
// The angle at `vertex` between the directions to `a` and `b` (radians, 0 for a zero length).
float TVXSkeletonAngle(TVXPoint2 a, TVXPoint2 vertex, TVXPoint2 b);
