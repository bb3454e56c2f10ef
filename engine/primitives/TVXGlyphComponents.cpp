/*
 * Turns a glyph outline into triangulated components. The outline is flattened into loops, a
 * self-crossing loop ends the work early with just the flag set, and the remaining loops are
 * sorted by decreasing bounding-box area and given a nesting level and a parent. Loops at even
 * levels become outer paths and take their direct children as holes: a ring with a dot inside has
 * levels 0, 1 and 2, which makes two components. The loops are then turned, their flat corners
 * merged and each component triangulated.
 */
#include "engine/primitives/TVXGlyphComponents.h"

#include <algorithm>

namespace {

struct Entry {
    int64_t level, parent;  // the parent's index in the entries, −1 at level 0
    size_t path;
};

void orient(TVXPath* path, int64_t orientation) {
    if (TVXPathGetOrientation(path) != orientation) TVXPathReverse(path);
}

}  // namespace

TVXGlyphOutlineComponents TVXGlyphBuildConnectedComponents(const DyPath* outline, double flatness,
                                                           double segmentMaxLength) {
    TVXGlyphOutlineComponents result;
    std::vector<TVXPath> paths = TVXPathsFromOutline(outline, flatness, segmentMaxLength);
    for (const TVXPath& path : paths)
        if (TVXPathSelfIntersects(path)) {
            result.selfIntersecting = true;
            return result;
        }
    paths.erase(std::remove_if(paths.begin(), paths.end(), [](const TVXPath& p) { return p.count() < 2; }),
                paths.end());
    // An enclosing loop has the larger box, so it must come first: the pass below looks for a
    // parent among the loops already entered.
    TVXHeapSort(paths.data(), int64_t(paths.size()));

    // Each path goes one level below the first enclosing path found from the deepest level up.
    std::vector<Entry> entries;
    int64_t deepest = 0;
    for (size_t i = 0; i < paths.size(); ++i) {
        Entry entry{0, -1, i};
        for (int64_t level = deepest; level >= 0 && entry.parent < 0; --level)
            for (size_t e = 0; e < entries.size(); ++e)
                if (entries[e].level == level && TVXIsPathSuperpathOfPath(paths[entries[e].path], paths[i])) {
                    entry = {level + 1, int64_t(e), i};
                    break;
                }
        deepest = std::max(deepest, entry.level);
        entries.push_back(entry);
    }
    for (int64_t level = 0; level <= deepest; level += 2)
        for (size_t e = 0; e < entries.size(); ++e) {
            if (entries[e].level != level) continue;
            TVXGlyphOutlineComponent component;
            // Outer paths sit at even levels and holes at odd ones, so no path is moved from
            // twice.
            component.paths.push_back(std::move(paths[entries[e].path]));
            std::vector<TVXPath> holes;
            for (const Entry& hole : entries)
                if (hole.parent == int64_t(e)) holes.push_back(std::move(paths[hole.path]));
            // Holes are stored from the last slot backwards in the order they are found.
            component.paths.insert(component.paths.end(), std::make_move_iterator(holes.rbegin()),
                                   std::make_move_iterator(holes.rend()));
            result.components.push_back(std::move(component));
        }
    for (TVXGlyphOutlineComponent& component : result.components) {
        for (size_t p = 0; p < component.paths.size(); ++p) {
            TVXPath& path = component.paths[p];
            orient(&path, p == 0 ? 1 : 2);
            // A corner whose two normals agree, such as a cut point inside a straight edge, needs
            // one mesh vertex instead of two. The comparison is exact.
            for (TVXPathPoint& point : path.points)
                if (point.isCorner && point.inNormal.x == point.outNormal.x && point.inNormal.y == point.outNormal.y) {
                    point.isCorner = 0;
                    --path.vertexCount;
                }
        }
        component.triangles =
            TVXTriangulate({component.paths.data(), int64_t(component.paths.size())}, &component.triangulationStatus);
    }
    return result;
}
