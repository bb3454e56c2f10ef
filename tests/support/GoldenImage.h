#pragma once
// Comparing drawn images against the golden PNGs of tests/fixtures/golden.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Dy/DyContext.h"
#include "platform/Dy/DyImage.h"

namespace vxtest {

// An image's pixels drawn into an 8-bit premultiplied RGBA bitmap, read from the top left.
struct ImagePixels {
    explicit ImagePixels(DyImage* image);
    const uint8_t* at(size_t x, size_t y) const {
        return static_cast<const uint8_t*>(DyBitmapContextGetData(c.get())) + (y * width + x) * 4;
    }
    size_t width, height;
    Ref<DyContext> c;
};

// Every channel within 2 on all but 0.5 % of the pixels of tests/fixtures/golden/<name>.png, both
// drawn through the same kind of bitmap so that formats compare alike; VEXILO_UPDATE_GOLDEN=1 writes
// the golden image instead.
void expectMatchesGolden(DyImage* actual, const std::string& name);

}  // namespace vxtest
