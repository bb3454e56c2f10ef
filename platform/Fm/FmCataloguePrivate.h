#pragma once
// The bridge between the GLSL engine and the catalogue operations, which run on the CPU.

#include <cstdint>
#include <vector>

#include "platform/Fm/FmImage.h"

namespace detail {

// Pixels in the working format: premultiplied linear RGBA floats, bottom row first.
struct FmFloatTile {
    int x = 0, y = 0, w = 0, h = 0;
    std::vector<float> pixels;
};

// The rectangle of input `index` that destination `rect` of the operation node needs.
DyRect FmCatalogueInputRect(const FmImage* node, int index, const DyRect& rect);
// Runs the operation over `inputs` (rendered as asked by FmCatalogueInputRect) into `out`, whose
// rectangle is set; false with nothing written when the operation fails.
bool FmCatalogueProcess(const FmImage* node, const std::vector<FmFloatTile>& inputs, FmFloatTile& out);

}  // namespace detail
