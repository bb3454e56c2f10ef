#pragma once
// What the conditioners share: the largest input offset of a primitive (its <p> holds that many
// indices plus one per vertex) and the target geometries of a <morph>.

#include <cstdint>
#include <vector>

#include <dae.h>
#include <dom/domCOLLADA.h>

// The largest `offset` among the inputs, 0 for none. An offset beyond 32 bits answers the largest
// 32-bit value, so that the stride (this plus 1, computed in 64 bits) never wraps.
uint32_t getMaxOffset(const ColladaDOM141::domInputLocalOffset_Array& inputs);

// Appends the morph's target geometries in document order and answers true; answers false, after
// an IO warning, when the morph must be ignored (targets appended before stay in `targets`).
// Names and IDs beyond the number of values an array holds are not read.
bool getMorphTargets(ColladaDOM141::domMorph* morph, std::vector<ColladaDOM141::domGeometry*>& targets);
