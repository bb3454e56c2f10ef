#pragma once
// The bridge between the GLSL engine and the catalogue operations, which run on the CPU.

#include <cstdint>
#include <vector>

#include "platform/Fm/FmImage.h"

namespace detail {

// Pixels in the working format (premultiplied linear RGBA floats) of a rectangle: either `pixels`,
// bottom row first and packed, or rows borrowed from elsewhere, top row first: `rows` is the top
// row and rows lie `rowFloats` floats apart.
struct FmFloatTile {
    int x = 0, y = 0, w = 0, h = 0;
    std::vector<float> pixels;
    float* rows = nullptr;
    size_t rowFloats = 0;
};

// The rectangle of input `index` that destination `rect` of the operation node needs.
DyRect FmCatalogueInputRect(const FmImage* node, int index, const DyRect& rect);
// Runs the operation over `inputs` (rendered as asked by FmCatalogueInputRect) into `out`, whose
// rectangle is set, into its borrowed rows when it has them; false with nothing written when the
// operation fails. The operation's graph is built once per thread for each digest of the
// operation, its properties and the input rectangles, and reused.
bool FmCatalogueProcess(const FmImage* node, const std::vector<FmFloatTile>& inputs, FmFloatTile& out);
// The calling thread's graphs built and reused so far, for tests.
uint64_t FmCatalogueGraphsBuilt();
uint64_t FmCatalogueGraphsReused();
// How often the operations library was set up in this process (0 or 1), for tests.
int FmCatalogueSetUps();

}  // namespace detail
