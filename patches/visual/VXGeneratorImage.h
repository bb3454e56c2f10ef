#pragma once
// What the flame and plasma images share: the colour table made from three colours, the size of
// the intensity field with its bounds, the texture settings read from old states, and publishing
// a field through the table as an ARGB8 image.
#include <cstdint>
#include <optional>

#include "platform/Ks/core/KsValue.h"

class VXColorPort;
class VXContext;
class VXImagePort;
class VXPatch;

// The largest width or height of a field: the largest texture the renderer makes.
inline constexpr uint64_t kVXGeneratorMaxDimension = 16384;

struct VXGeneratorImage {
    uint64_t width = 0, height = 0;
    bool colorCorrection = false;
    uint32_t target = 0;
    uint64_t mipmapLevels = 0;
    uint32_t clut[256] = {};

    // A size of 0 becomes 1; a size above the maximum is refused (logged on `patch`), keeping the
    // current one. Answers whether the size changed.
    bool resize(VXPatch* patch, int64_t newWidth, int64_t newHeight);
    // Rebuilds the table when one of the colours changed since the last execution.
    void updateTable(const VXColorPort* start, const VXColorPort* middle, const VXColorPort* end);
    // Reads "target" and "mipmapLevels" of a state.
    void readTextureSettings(const KsDictionary& state);
    // Writes table entry field[y · rowBytes + x + columnOffset] into pixel (x, y) of a new image on
    // `output`; false (the output keeps its image) when no buffer or image can be made.
    bool publish(VXContext* context, const uint8_t* field, uint64_t rowBytes, uint64_t columnOffset,
                 VXImagePort* output) const;
};
