#include "patches/visual/VXFlameImage.h"

#include <algorithm>

#include "patches/visual/VXVisualRandom.h"

VX_REGISTER_PATCH_CLASS(VXFlameImage)

bool VXFlameImage::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXGeneratorImage::initWithIdentifier(identifier)) return false;
    inputColorStart->setRGBA(0, 0, 0, 1);
    inputColorMiddle->setRGBA(0.8, 0.1, 0.15, 1);
    inputColorEnd->setRGBA(0.95, 1, 0.1, 1);
    setInitialSize(128, 128);
    return true;
}

void VXFlameImage::step() {
    const uint64_t w = width(), h = height(), stride = w + 2;
    const int64_t length = VXVisualRandomAdvance() % 10;
    const int64_t start = VXVisualRandomAdvance() % (254 - 10 * length);
    const int64_t column = VXVisualRandomAdvance();
    const uint8_t hot = VXVisualRandomAdvance() % 10 == 0 ? 0 : 255;
    // A field no wider than the segment has no room for it: nothing is planted in that frame, and
    // the generator has moved on as in any other frame.
    if (length >= 2 && w > uint64_t(length)) {
        const uint64_t s = uint64_t(column) % (w - uint64_t(length)), half = uint64_t(length) / 2;
        uint8_t* seeds = field_.data() + h * stride;
        uint8_t* heat = seeds + stride;
        for (uint64_t i = 0; i < half; ++i) {
            seeds[s + i] = uint8_t((start + 20 * int64_t(i)) % 256);
            heat[s + i] = hot;
        }
        for (uint64_t i = 0; i < half; ++i) {
            seeds[s + half + i] = uint8_t((start + 20 * int64_t(half) - 20 * int64_t(i)) % 256);
            heat[s + half + i] = hot;
        }
    }
    uint8_t* f = field_.data();
    for (uint64_t y = 0; y < h; ++y)
        for (uint64_t x = 0; x < w; ++x) {
            const uint64_t below = (y + 1) * stride + x, twoBelow = (y + 2) * stride + x;
            // Column -1 of a row is the last border column of the row above it.
            const int sum = f[below] + f[twoBelow - 1] + f[twoBelow] + f[twoBelow + 1];
            f[y * stride + x] = uint8_t(std::max(0, sum / 4 - 3));
        }
}

bool VXFlameImage::execute(VXContext* context, double, const KsDictionary&) {
    if (!hasField()) return false;
    updateTable(inputColorStart, inputColorMiddle, inputColorEnd);
    step();
    return publish(context, width() + 2, 1, outputImage);
}
