#pragma once
// What the two triangulators share: a new <triangles> beside a polygon primitive, and fans.

#include <cstdint>
#include <vector>

#include <dae.h>
#include <dom/domCOLLADA.h>

namespace detail {

// A <triangles> added to the mesh with the primitive's material, a copy of each of its inputs, a
// <p> and count 0.
ColladaDOM141::domTriangles* addTrianglesFor(ColladaDOM141::domMesh* mesh, const char* material,
                                             const ColladaDOM141::domInputLocalOffset_Array& inputs);

// Appends the fan of the polygon of k vertices that starts at value `start` of `p` (stride s):
// triangle t takes vertices 0, t + 1 and t + 2, each as its s values. Answers the number of
// triangles (none when k < 3). The caller has checked that the polygon lies inside `p`.
uint64_t appendFan(const ColladaDOM141::domListOfUInts& p, uint64_t start, uint64_t k, uint64_t s,
                   std::vector<uint64_t>& out);

}  // namespace detail
