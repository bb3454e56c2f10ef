// The constrained triangulation and the chamfer inset of glyph components as outlines of any shape
// make them: paths of fuzzed points (self-crossing, repeated, collinear, nested or not). The runs
// never crash or touch memory outside their records; the triangulation either fails with a status
// and no triangles, or hands out triangles whose vertices are points of the paths (their winding
// is not checked: paths whose edges overlap along one line can come out with clockwise ones); the
// inset leaves every point at a finite offset within the chamfer's depth.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/primitives/TVXStraightSkeleton.h"
#include "engine/primitives/TVXTriangulation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A byte of path length (points), then two signed bytes per point; paths follow each other.
    std::vector<TVXPath> paths;
    size_t at = 0;
    while (at < size && paths.size() < 8) {
        const size_t n = data[at++] % 32;
        TVXPath path;
        for (size_t i = 0; i < n && at + 1 < size; ++i, at += 2)
            TVXAppendPointToBoundary(&path, TVXPointOriginLine, double(int8_t(data[at])) / 4,
                                     double(int8_t(data[at + 1])) / 4, 0, 0);
        if (path.count() > 0) paths.push_back(std::move(path));
    }
    if (paths.empty()) return 0;
    int32_t status = 0;
    const std::vector<TVXTriangulationTriangle> triangles =
        TVXTriangulate({paths.data(), int64_t(paths.size())}, &status);
    if (status != kTVXTriangulationOK && !triangles.empty()) abort();
    for (const TVXTriangulationTriangle& t : triangles)
        for (const TVXPathPoint* v : t.vertices) {
            bool found = false;
            for (const TVXPath& p : paths)
                found = found || (v >= p.points.data() && v < p.points.data() + p.points.size());
            if (!found) abort();
        }
    // The chamfer inset of the same paths ends inside the chamfer, at finite positions.
    const double chamfer = double(size % 16);
    TVXSkeletonize({paths.data(), int64_t(paths.size())}, chamfer);
    for (const TVXPath& p : paths)
        for (const TVXPathPoint& point : p.points)
            if (!std::isfinite(point.offsetPosition.x) || !std::isfinite(point.offsetPosition.y) ||
                !(point.offsetDepth >= 0 && point.offsetDepth <= chamfer + 0.001))
                abort();
    return 0;
}
