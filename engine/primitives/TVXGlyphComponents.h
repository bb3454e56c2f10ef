#pragma once
// The connected components of a glyph outline: the outline discretised into paths (TVXOutlinePath.h),
// grouped by nesting into one outer path with the holes directly inside it, islands inside holes
// making components of their own; outer paths turned clockwise and holes counter-clockwise; each
// component triangulated (TVXTriangulation.h). A self-intersecting outline has no components.
//
// A component's triangles refer to its own path points: moving a result keeps them valid, copying
// one does not (the copies' triangles would still point into the original).

#include <vector>

#include "engine/primitives/TVXTriangulation.h"

struct TVXGlyphOutlineComponent {
    std::vector<TVXPath> paths;  // the outer path, then its holes
    std::vector<TVXTriangulationTriangle> triangles;
    int32_t triangulationStatus = kTVXTriangulationOK;
};

struct TVXGlyphOutlineComponents {
    bool selfIntersecting = false;
    std::vector<TVXGlyphOutlineComponent> components;
};

TVXGlyphOutlineComponents TVXGlyphBuildConnectedComponents(const DyPath* outline, double flatness,
                                                           double segmentMaxLength);
