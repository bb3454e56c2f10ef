/*
 * Flattens the elements of a drawing path into closed loops of points with edge normals, and
 * answers geometric questions about such loops. TVXPathsFromOutline walks the outline twice, first
 * to count the subpaths and then to fill one loop for each through TVXDiscretizerFunc. Lines and
 * curves continue from the loop's last point and pass their points to TVXAppendPointToBoundary,
 * which keeps the bounding box, the vertex count and the normals of neighbouring points up to
 * date. Sorting, orientation, reversal and containment then work on the finished loops.
 */
#include "engine/primitives/TVXOutlinePath.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Curves are never cut into more than this many pieces, whatever the flatness.
constexpr int64_t kMaxCurvePieces = 65537;
// Nor straight segments, whatever the maximum length.
constexpr double kMaxSegmentPieces = 65536;

TVXPoint2 normalOf(double dx, double dy) { return TVXMakeNormalizedDyPoint(-dy, dx); }

bool samePosition(const TVXPathPoint& p, double x, double y) { return p.position.x == x && p.position.y == y; }

}  // namespace

TVXPoint2 TVXMakeNormalizedDyPoint(double x, double y) {
    // A zero vector (a curve whose control point sits on its end) stays zero rather than becoming
    // not-a-number normals in the mesh.
    const double length = std::hypot(x, y);
    return length > 0 ? TVXPoint2{x / length, y / length} : TVXPoint2{0, 0};
}

// The test is written so that a not-a-number flatness fails it and takes the minimum too.
double TVXOutlineClampFlatness(double flatness) {
    return flatness >= kTVXOutlineMinimumFlatness ? flatness : kTVXOutlineMinimumFlatness;
}

// A point equal to the loop's first or last one adds no vertices, but the normal of a curve that
// starts or ends there is still recorded. A curve start is passed the last point's own position,
// so it takes this path and sets that point's outNormal; a curve end that lands on the first point
// sets that point's inNormal.
int64_t TVXAppendPointToBoundary(TVXPath* path, TVXPointOrigin origin, double x, double y, double nx, double ny) {
    std::vector<TVXPathPoint>& points = path->points;
    if (!points.empty() && (samePosition(points.front(), x, y) || samePosition(points.back(), x, y))) {
        if (origin == TVXPointOriginCurveStart) points.back().outNormal = TVXMakeNormalizedDyPoint(nx, ny);
        if (origin == TVXPointOriginCurveEnd) points.front().inNormal = TVXMakeNormalizedDyPoint(nx, ny);
        return 0;
    }
    TVXPathPoint point{};
    point.position = point.offsetPosition = {x, y};
    point.isCorner = origin != TVXPointOriginCurveInterior;
    point.origin = origin;
    const bool first = points.empty();
    // The first point sets the box itself; otherwise the zero defaults would stretch it to the
    // origin.
    if (first) {
        path->minX = path->maxX = x;
        path->minY = path->maxY = y;
    } else {
        path->minX = std::min(path->minX, x), path->maxX = std::max(path->maxX, x);
        path->minY = std::min(path->minY, y), path->maxY = std::max(path->maxY, y);
        if (origin == TVXPointOriginLine) {
            TVXPathPoint& previous = points.back();
            const TVXPoint2 n = normalOf(x - previous.position.x, y - previous.position.y);
            previous.outNormal = point.inNormal = n;
        } else {
            point.inNormal = TVXMakeNormalizedDyPoint(nx, ny);
        }
        // Treats the loop as closing from here: the first point and this one get the normal of the
        // closing edge. As the loop goes on, later points overwrite both.
        if (origin != TVXPointOriginCurveInterior) {
            const TVXPoint2 closing = normalOf(points.front().position.x - x, points.front().position.y - y);
            points.front().inNormal = point.outNormal = closing;
        }
    }
    points.push_back(point);
    const int64_t added = origin == TVXPointOriginCurveInterior ? 1 : 2;
    path->vertexCount += added;
    return added;
}

void TVXAppendSegmentToBoundary(TVXPath* path, bool close, double x, double y, double maxLength) {
    if (path->points.empty()) return;
    const TVXPoint2 from = path->points.back().position;
    const TVXPoint2 to = close ? path->points.front().position : TVXPoint2{x, y};
    const double dx = to.x - from.x, dy = to.y - from.y, length = std::hypot(dx, dy);
    // A length limit of zero or less, or not a number, leaves the segment whole. With a limit of
    // 4, a length of 10 gives ceil(2.5) = 3 pieces: an open segment appends 3 points, a closing
    // one 2, because its last point is already the first of the loop.
    if (!(length <= maxLength) && maxLength > 0) {
        const double pieces = std::min(std::ceil(length / maxLength), kMaxSegmentPieces);
        const int64_t n = pieces >= 1 ? int64_t(pieces) : 1;
        for (int64_t i = 1; i <= (close ? n - 1 : n); ++i)
            TVXAppendPointToBoundary(path, TVXPointOriginLine, from.x + dx * double(i) / double(n),
                                     from.y + dy * double(i) / double(n), 0, 0);
    } else if (!close) {
        TVXAppendPointToBoundary(path, TVXPointOriginLine, to.x, to.y, 0, 0);
    }
}

void TVXAppendQuadBezierCurveToBoundary(TVXPath* path, double cx, double cy, double x, double y, double flatness) {
    if (path->points.empty()) return;
    const double tolerance = TVXOutlineClampFlatness(flatness);
    const TVXPoint2 p0 = path->points.back().position;
    const double ax = p0.x - 2 * cx + x, ay = p0.y - 2 * cy + y;
    double error = 27.0 / 64.0 * (ax * ax + ay * ay);
    int64_t n = 1;
    // Forward differences of the positions, for n pieces.
    double d1x = x - p0.x, d1y = y - p0.y, d2x = 2 * ax, d2y = 2 * ay;
    // Each round halves the step. The second difference is scaled first, since the new first
    // difference uses it. In one coordinate with p0 = 0, control 1 and end 4, d1 and d2 both start
    // at 4; for two pieces they become 1.5 and 1, so the curve passes 1.5 and then reaches 1.5 +
    // 2.5 = 4.
    while (error > tolerance * tolerance && n < kMaxCurvePieces) {
        n *= 2;
        error /= 32;
        d2x /= 4, d2y /= 4;
        d1x = (d1x - d2x) / 2, d1y = (d1y - d2y) / 2;
    }
    // The derivative of a quadratic is linear, so one constant step advances the tangent. Its
    // length does not matter, as the normal is normalised later.
    double tx = 2 * (cx - p0.x), ty = 2 * (cy - p0.y);
    TVXAppendPointToBoundary(path, TVXPointOriginCurveStart, p0.x, p0.y, -ty, tx);
    const double stepX = 2 * ax / double(n), stepY = 2 * ay / double(n);
    double px = p0.x, py = p0.y;
    for (int64_t i = 1; i < n; ++i) {
        px += d1x, py += d1y;
        d1x += d2x, d1y += d2y;
        tx += stepX, ty += stepY;
        TVXAppendPointToBoundary(path, TVXPointOriginCurveInterior, px, py, -ty, tx);
    }
    // The end is appended from the given coordinates and its own tangent, so rounding gathered by
    // the additions does not reach it.
    const double ex = 2 * (x - cx), ey = 2 * (y - cy);
    TVXAppendPointToBoundary(path, TVXPointOriginCurveEnd, x, y, -ey, ex);
}

void TVXAppendCubicBezierCurveToBoundary(TVXPath* path, double c1x, double c1y, double c2x, double c2y, double x,
                                         double y, double flatness) {
    if (path->points.empty()) return;
    const double tolerance = TVXOutlineClampFlatness(flatness);
    const TVXPoint2 p0 = path->points.back().position;
    const double ax = p0.x - 2 * c1x + c2x, ay = p0.y - 2 * c1y + c2y;
    const double bx = c1x - 2 * c2x + x, by = c1y - 2 * c2y + y;
    double error = 9.0 / 16.0 * std::max(ax * ax + ay * ay, bx * bx + by * by);
    int64_t n = 1;
    const double cubeX = x - 3 * c2x + 3 * c1x - p0.x, cubeY = y - 3 * c2y + 3 * c1y - p0.y;
    double d1x = x - p0.x, d1y = y - p0.y;
    double d2x = 6 * (x - 2 * c2x + c1x), d2y = 6 * (y - 2 * c2y + c1y);
    double d3x = 6 * cubeX, d3y = 6 * cubeY;
    double t1x = 3 * (x - c2x - c1x + p0.x), t1y = 3 * (y - c2y - c1y + p0.y);
    double t2x = 6 * cubeX, t2y = 6 * cubeY;
    // Third, second and first differences are rescaled in this order because the lower ones use
    // the new value of the one above. The tangent is a quadratic and needs two differences.
    while (error > tolerance * tolerance && n < kMaxCurvePieces) {
        n *= 2;
        error /= 16;
        d3x /= 8, d3y /= 8;
        d2x = d2x / 4 - d3x, d2y = d2y / 4 - d3y;
        d1x = d1x / 2 - d2x / 2, d1y = d1y / 2 - d2y / 2;
        t2x /= 4, t2y /= 4;
        t1x = t1x / 2 - t2x / 2, t1y = t1y / 2 - t2y / 2;
    }
    double tx = 3 * (c1x - p0.x), ty = 3 * (c1y - p0.y);
    TVXAppendPointToBoundary(path, TVXPointOriginCurveStart, p0.x, p0.y, -ty, tx);
    double px = p0.x, py = p0.y;
    for (int64_t i = 1; i < n; ++i) {
        px += d1x, py += d1y;
        d1x += d2x, d1y += d2y;
        d2x += d3x, d2y += d3y;
        tx += t1x, ty += t1y;
        t1x += t2x, t1y += t2y;
        TVXAppendPointToBoundary(path, TVXPointOriginCurveInterior, px, py, -ty, tx);
    }
    const double ex = 3 * (x - c2x), ey = 3 * (y - c2y);
    TVXAppendPointToBoundary(path, TVXPointOriginCurveEnd, x, y, -ey, ex);
}

void TVXDiscretizerFunc(TVXDiscretizerContext* context, const DyPathElement& element) {
    const DyPoint* p = element.points;
    if (element.type == kDyPathElementMoveToPoint) {
        if (!context->paths || context->started >= int64_t(context->paths->size())) {
            context->current = nullptr;
            return;
        }
        context->current = &(*context->paths)[size_t(context->started++)];
        TVXAppendPointToBoundary(context->current, TVXPointOriginLine, p[0].x, p[0].y, 0, 0);
        return;
    }
    TVXPath* path = context->current;
    // Elements before the first move-to have no loop to join and are ignored.
    if (!path) return;
    switch (element.type) {
        case kDyPathElementAddLineToPoint:
            TVXAppendSegmentToBoundary(path, false, p[0].x, p[0].y, context->segmentMaxLength);
            break;
        case kDyPathElementCloseSubpath: TVXAppendSegmentToBoundary(path, true, 0, 0, context->segmentMaxLength); break;
        case kDyPathElementAddQuadCurveToPoint:
            TVXAppendQuadBezierCurveToBoundary(path, p[0].x, p[0].y, p[1].x, p[1].y, context->flatness);
            break;
        case kDyPathElementAddCurveToPoint:
            TVXAppendCubicBezierCurveToBoundary(path, p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y,
                                                context->flatness);
            break;
        default: break;
    }
}

void TVXSubpathsCounterFunc(int64_t* counter, const DyPathElement& element) {
    if (element.type == kDyPathElementMoveToPoint) ++*counter;
}

std::vector<TVXPath> TVXPathsFromOutline(const DyPath* outline, double flatness, double segmentMaxLength) {
    std::vector<TVXPath> paths;
    if (!outline) return paths;
    int64_t subpaths = 0;
    DyPathApply(outline, [&](const DyPathElement& e) { TVXSubpathsCounterFunc(&subpaths, e); });
    // Sized before the second walk because the context keeps a pointer to an element, which
    // growing the vector could invalidate.
    paths.resize(size_t(subpaths));
    TVXDiscretizerContext context{flatness, segmentMaxLength, &paths};
    DyPathApply(outline, [&](const DyPathElement& e) { TVXDiscretizerFunc(&context, e); });
    return paths;
}

double TVXPathBoundingBoxArea(const TVXPath& path) { return (path.maxX - path.minX) * (path.maxY - path.minY); }

namespace {

void siftDown(TVXPath* paths, int64_t node, int64_t count) {
    for (;;) {
        int64_t choice = node;
        const int64_t left = 2 * node + 1, right = left + 1;
        if (left < count && TVXPathBoundingBoxArea(paths[choice]) > TVXPathBoundingBoxArea(paths[left])) choice = left;
        if (right < count && TVXPathBoundingBoxArea(paths[choice]) > TVXPathBoundingBoxArea(paths[right]))
            choice = right;
        if (choice == node) return;
        std::swap(paths[node], paths[choice]);
        node = choice;
    }
}

// Strictly left of the line from a to b: for a = (0, 0) and b = (1, 0), the point (0, 1) is, and
// (2, 0), on the line, is not.
bool above(double px, double py, double ax, double ay, double bx, double by) {
    return (py - ay) * (bx - ax) - (px - ax) * (by - ay) > 0;
}

// Unlike above(), counts a point on the line as left, so a ray through a vertex gets the same
// answer from both edges that meet there.
bool sideOf(TVXPoint2 p, TVXPoint2 a, TVXPoint2 b) {
    return (p.y - a.y) * (b.x - a.x) - (p.x - a.x) * (b.y - a.y) >= 0;
}

}  // namespace

void TVXHeapSort(TVXPath* paths, int64_t count) {
    if (!paths || count < 2) return;
    for (int64_t i = count / 2 - 1; i >= 0; --i) siftDown(paths, i, count);
    // The heap has the smallest area at its root. Swapping the root behind the rest gives
    // decreasing order: areas 1, 9, 4 end as 9, 4, 1.
    for (int64_t end = count - 1; end > 0; --end) {
        std::swap(paths[0], paths[end]);
        siftDown(paths, 0, end);
    }
}

bool TVXSegmentIntersectsSegment(double ax, double ay, double bx, double by, double cx, double cy, double dx,
                                 double dy) {
    if (above(cx, cy, ax, ay, bx, by) == above(dx, dy, ax, ay, bx, by)) return false;
    return above(ax, ay, cx, cy, dx, dy) != above(bx, by, cx, cy, dx, dy);
}

bool TVXPathSelfIntersects(const TVXPath& path) {
    const int64_t n = path.count();
    const std::vector<TVXPathPoint>& p = path.points;
    for (int64_t i = 0; i < n; ++i) {
        const TVXPoint2 a = p[size_t(i)].position, b = p[size_t((i + 1) % n)].position;
        // Neighbouring edges share a point and are skipped; for the first edge that also excludes
        // the last. A square compares just two pairs. The cost grows with the square of the point
        // count.
        for (int64_t j = i + 2; j <= (i == 0 ? n - 2 : n - 1); ++j) {
            const TVXPoint2 c = p[size_t(j)].position, d = p[size_t((j + 1) % n)].position;
            if ((b.x == c.x && b.y == c.y) || (d.x == a.x && d.y == a.y) ||
                TVXSegmentIntersectsSegment(a.x, a.y, b.x, b.y, c.x, c.y, d.x, d.y))
                return true;
        }
    }
    return false;
}

int64_t TVXPathGetOrientation(TVXPath* path) {
    // Appending points does not clear the cached value, so ask once the loop is complete.
    if (path->orientation) return path->orientation;
    // Twice the signed area with y up: (0, 0), (1, 0), (1, 1) sum to 1, which gives 2.
    double sum = 0;
    const size_t n = path->points.size();
    for (size_t i = 0; i < n; ++i) {
        const TVXPoint2 a = path->points[i].position, b = path->points[(i + 1) % n].position;
        sum += a.x * b.y - a.y * b.x;
    }
    path->orientation = sum < 0 ? 1 : 2;
    return path->orientation;
}

// Walking the other way swaps the arriving and leaving edges and flips their left-hand normals. A
// smooth point has just its inNormal to flip, which is written to both fields.
void TVXPathReverse(TVXPath* path) {
    for (TVXPathPoint& p : path->points) {
        if (p.isCorner) {
            const TVXPoint2 in = p.inNormal;
            p.inNormal = {-p.outNormal.x, -p.outNormal.y};
            p.outNormal = {-in.x, -in.y};
        } else {
            p.inNormal = p.outNormal = {-p.inNormal.x, -p.inNormal.y};
        }
    }
    std::reverse(path->points.begin(), path->points.end());
    // The cached orientation turns with the loop.
    if (path->orientation) path->orientation = 3 - path->orientation;
}

bool TVXIsPathSuperpathOfPath(const TVXPath& outer, const TVXPath& inner) {
    const size_t n = outer.points.size();
    for (const TVXPathPoint& point : inner.points) {
        // A horizontal ray runs from the point to 100 units left of the outer loop's box; an odd
        // number of crossed edges means inside.
        const TVXPoint2 q = point.position, r{outer.minX - 100, q.y};
        size_t crossings = 0;
        for (size_t k = 0; k < n; ++k) {
            const TVXPoint2 a = outer.points[k].position, b = outer.points[(k + 1) % n].position;
            if (sideOf(q, a, b) != sideOf(r, a, b) && sideOf(a, q, r) != sideOf(b, q, r)) ++crossings;
        }
        if (crossings % 2 == 0) return false;
    }
    return true;
}

TVXPoint2 TVXComputeLinesIntersectionForPoints(TVXPoint2 p1, TVXPoint2 p2, TVXPoint2 p3, TVXPoint2 p4) {
    // Zero for parallel lines, which makes the result infinite or not a number. The lines (0,
    // 0)–(2, 2) and (0, 2)–(2, 0) give d = −8, a = 0 and b = −4, hence (1, 1).
    const double d = (p1.x - p2.x) * (p3.y - p4.y) - (p1.y - p2.y) * (p3.x - p4.x);
    const double a = p1.x * p2.y - p1.y * p2.x, b = p3.x * p4.y - p3.y * p4.x;
    return {((p3.x - p4.x) * a - (p1.x - p2.x) * b) / d, (a * (p3.y - p4.y) - (p1.y - p2.y) * b) / d};
}
