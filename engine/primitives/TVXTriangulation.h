#pragma once
// Constrained Delaunay triangulation of a glyph component (one outer path and the holes inside
// it): the points are inserted one by one into a Delaunay triangulation that starts from one large
// enclosing triangle, restoring the empty-circumcircle property by flips; every path edge is then
// forced in as a constrained edge by re-triangulating the two pseudo-polygons it cuts out; last, a
// parity flood fill across the constrained edges removes everything outside the filled area. The
// triangles refer to the component's path points, counter-clockwise in the y-up plane.
//
// The first failure stores its status and skips every later step; the run then hands out no
// triangles. All triangle records are allocated once, for the most that n points and the three
// enclosing vertices can make (2n + 1); a step that would need one more fails instead.

#include <cstdint>
#include <vector>

#include "engine/primitives/TVXOutlinePath.h"

enum TVXTriangulationStatus : int32_t {
    kTVXTriangulationOK = 0,
    kTVXTriangulationPseudopolygonFailed = 1,   // an expected edge was missing in a neighbour
    kTVXTriangulationTurnExhausted = 2,         // turning around an edge's start took too many steps
    kTVXTriangulationWalkExhausted = 3,         // walking along a new edge took too many steps
    kTVXTriangulationWalkBroken = 4,            // no entry vertex, or no neighbour across the crossed edge
    kTVXTriangulationMissingBackLink = 5,       // a neighbour does not link back while flipping
    kTVXTriangulationStartNotFound = 6,         // the start of a new edge is in no triangle
    kTVXTriangulationDegenerateOutline = 7,     // the outer path is narrower or lower than 0.00001
    kTVXTriangulationPointNotLocated = 8,       // the point to insert lies in no triangle
    kTVXTriangulationFlipStackOverflow = 9,     // the flip stack outgrew the triangles
    kTVXTriangulationFlipWithoutNeighbor = 10,  // no neighbour opposite the new point
    kTVXTriangulationOutOfTriangles = 11,       // more triangles than the bound (inconsistent input)
    kTVXTriangulationFlipsUnsettled = 12,       // rounding kept flipping the same triangles
};

struct TVXTriangulationTriangle {
    TVXPathPoint* vertices[3];
    // neighbors[j] lies across the edge from vertices[j] to vertices[(j + 1) % 3].
    TVXTriangulationTriangle* neighbors[3];
    uint8_t constrain[3];
    uint8_t visited;
    uint8_t parity;
};

// The marker of an edge whose neighbour a re-triangulation has yet to link.
extern TVXTriangulationTriangle* const UNDEFINED_NEIGHBOR;

// One outer path and its holes, the outer path first.
struct TVXGlyphComponent {
    TVXPath* paths;
    int64_t pathCount;
};

struct TVXTriangulation {
    std::vector<TVXTriangulationTriangle*> flipStack;
    std::vector<TVXTriangulationTriangle> triangles;  // sized once: records never move
    TVXTriangulationTriangle* enclosing = nullptr;
    int64_t count = 0;
    int32_t status = kTVXTriangulationOK;
    TVXPathPoint enclosingVertices[3] = {};
};

// The component's filled area as triangles; empty, with the status, when a step failed.
std::vector<TVXTriangulationTriangle> TVXTriangulate(const TVXGlyphComponent& component, int32_t* status = nullptr);

// The steps, for the run and for tests that drive a triangulation by hand.
void TVXTriangulationAllocate(TVXTriangulation* t, int64_t pointCount);
void TVXTriangulationInit(TVXTriangulation* t, const TVXGlyphComponent& component);
void TVXTriangulationAddPoint(TVXTriangulation* t, TVXPathPoint* point);
void TVXTriangulationAddEdge(TVXTriangulation* t, TVXPathPoint* p, TVXPathPoint* q);
void TVXTriangulationResolveSwaps(TVXTriangulation* t, TVXPathPoint* point);
void TVXTriangulationClean(TVXTriangulation* t);
TVXTriangulationTriangle* TVXTriangulationGetNewTriangle(TVXTriangulation* t);
// Every edge's neighbour links back over the reversed edge with the same flag; no triangle is its
// own neighbour and no link is left undefined.
bool TVXTriangulationCheckConsistency(const TVXTriangulation* t);

bool TVXCircumcircleContainsPoint(TVXPoint2 a, TVXPoint2 b, TVXPoint2 c, TVXPoint2 p);
bool TVXPointIsAboveSegment(TVXPoint2 point, TVXPoint2 a, TVXPoint2 b);
double TVXTriangleArea(TVXPoint2 a, TVXPoint2 b, TVXPoint2 c);
// The j whose edge runs from u to v, or −1.
int TVXLinkFromTriangleWithEdge(const TVXTriangulationTriangle* t, const TVXPathPoint* u, const TVXPathPoint* v);
