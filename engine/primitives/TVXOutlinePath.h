#pragma once
// 2-D outline paths: glyph outlines (move-to, line-to, quadratic, cubic and close elements of the
// drawing layer's paths) turned into closed polygonal loops whose points carry the unit normals of
// the edges that meet there, with the small plane geometry the text meshes need: flatness-driven
// curve flattening by forward differences, subdivision of long segments, self-intersection,
// orientation, reversal, containment and sorting by bounding-box area.
//
// Coordinates are doubles in the outline's units, y up; the normal of a direction is the direction
// turned a quarter turn left and normalised. A loop is implicitly closed and never repeats a point
// twice in a row or its first point at the end.
//
// The flatness comes from compositions: below kTVXOutlineMinimumFlatness (or not a number) it is
// that minimum, so that no curve is cut into more pieces than a visible tolerance needs.

#include <cstdint>
#include <vector>

#include "platform/Dy/DyPath.h"

inline constexpr double kTVXOutlineMinimumFlatness = 0.01;

enum TVXPointOrigin : uint64_t {
    TVXPointOriginLine = 0,
    TVXPointOriginCurveStart = 1,
    TVXPointOriginCurveEnd = 2,
    TVXPointOriginCurveInterior = 3,
};

struct TVXPoint2 {
    double x, y;
};

struct TVXPathPoint {
    TVXPoint2 position;
    TVXPoint2 inNormal;        // of the edge or curve arriving here
    TVXPoint2 outNormal;       // of the edge or curve leaving; a smooth point keeps only its inNormal
    TVXPoint2 offsetPosition;  // the position after the chamfer inset
    double offsetDepth;
    uint8_t isCorner;
    TVXPointOrigin origin;
};

struct TVXPath {
    std::vector<TVXPathPoint> points;
    int64_t vertexCount = 0;  // mesh vertices the loop needs: 2 per corner, 1 per smooth point
    int64_t orientation = 0;  // 0 not computed, 1 clockwise, 2 counter-clockwise
    double minX = 0, maxX = 0, minY = 0, maxY = 0;

    int64_t count() const { return int64_t(points.size()); }
};

// The state of an outline walk: one path per subpath, filled in order.
struct TVXDiscretizerContext {
    double flatness;
    double segmentMaxLength;
    std::vector<TVXPath>* paths;
    TVXPath* current = nullptr;
    int64_t started = 0;
};

// Appends one point with the unnormalised normal vector (nx, ny) of a curve point; answers the
// vertices added (0 when the point repeats the first or the last one).
int64_t TVXAppendPointToBoundary(TVXPath* path, TVXPointOrigin origin, double x, double y, double nx, double ny);
// A straight segment from the last point to (x, y), or to the first point when closing, cut into
// pieces no longer than `maxLength`.
void TVXAppendSegmentToBoundary(TVXPath* path, bool close, double x, double y, double maxLength);
void TVXAppendQuadBezierCurveToBoundary(TVXPath* path, double cx, double cy, double x, double y, double flatness);
void TVXAppendCubicBezierCurveToBoundary(TVXPath* path, double c1x, double c1y, double c2x, double c2y, double x,
                                         double y, double flatness);
double TVXOutlineClampFlatness(double flatness);

// The outline walk's callbacks: one element into the context, and the count of subpaths.
void TVXDiscretizerFunc(TVXDiscretizerContext* context, const DyPathElement& element);
void TVXSubpathsCounterFunc(int64_t* counter, const DyPathElement& element);
// Every subpath of the outline as a loop.
std::vector<TVXPath> TVXPathsFromOutline(const DyPath* outline, double flatness, double segmentMaxLength);

// Decreasing bounding-box area (not stable).
void TVXHeapSort(TVXPath* paths, int64_t count);
double TVXPathBoundingBoxArea(const TVXPath& path);
bool TVXPathSelfIntersects(const TVXPath& path);
// 1 clockwise, 2 counter-clockwise (also for an empty path); cached.
int64_t TVXPathGetOrientation(TVXPath* path);
void TVXPathReverse(TVXPath* path);
// Whether every point of `inner` lies inside `outer` (by a crossing count).
bool TVXIsPathSuperpathOfPath(const TVXPath& outer, const TVXPath& inner);

// Whether a–b and c–d properly cross (a zero cross product counts as not positive).
bool TVXSegmentIntersectsSegment(double ax, double ay, double bx, double by, double cx, double cy, double dx,
                                 double dy);
// The intersection of the lines through p1, p2 and through p3, p4 (not parallel).
TVXPoint2 TVXComputeLinesIntersectionForPoints(TVXPoint2 p1, TVXPoint2 p2, TVXPoint2 p3, TVXPoint2 p4);
TVXPoint2 TVXMakeNormalizedDyPoint(double x, double y);
