/*
 * Builds two tables from a seed and interpolates between table values at the corners around a
 * point. The lattice functions turn integer cells into table values; the noise functions split
 * each coordinate with axis and blend two, four or eight corners. Queries only read the tables, so
 * equal seeds and coordinates give equal results.
 */
#include "patches/values/math/VXLatticeNoise.h"

#include <cmath>
#include <utility>

#include "patches/values/math/VXRandomDraw.h"

namespace {

// Keeps the low eight bits, so the lattice repeats every 256 cells and −1 maps to 255.
inline uint64_t low8(int64_t v) { return static_cast<uint64_t>(v) & 255; }

// Splits a coordinate into its cell (reduced modulo 2^63 so that it fits 64 bits) and its
// eased fraction.
struct Axis {
    int64_t cell;
    double eased;
};

Axis axis(double c) {
    // As 2^63 is a multiple of 256, the reduction does not change which lattice value a cell
    // picks. For −0.25 the cell is −1, f is 0.75 and the eased fraction is 1.5 * 0.5625 = 0.84375.
    const double reduced = std::fmod(c, 9223372036854775808.0);
    const double cell = std::floor(reduced);
    const double f = reduced - cell;
    return {static_cast<int64_t>(cell), (3 - 2 * f) * f * f};
}

inline int64_t next(int64_t i) { return static_cast<int64_t>(static_cast<uint64_t>(i) + 1); }
inline double mix(double a, double b, double s) { return a + (b - a) * s; }

}  // namespace

void VXLatticeNoise::build(int64_t seed) {
    for (int k = 0; k < 256; ++k) {
        perm_[k] = static_cast<uint8_t>(k);
        const int64_t r = VXRandomSeededDraw(k, seed);
        // For a non-negative draw the result lies between −1 and 255/256; a draw of 300 gives
        // 44/256 = 0.171875.
        grad_[k] = static_cast<double>(static_cast<float>((r % 512) - 256) * 0.00390625f);
    }
    for (int k = 255; k >= 1; --k) std::swap(perm_[k], perm_[low8(VXRandomSeededDraw(k, seed))]);
    // The last two passes read slots 256 and 257, which the first two have filled, so the loop has
    // to run upwards.
    for (int k = 0; k < 258; ++k) {
        perm_[256 + k] = perm_[k];
        grad_[256 + k] = grad_[k];
    }
}

double VXLatticeNoise::lattice1(int64_t i) const { return grad_[perm_[low8(i)]]; }

double VXLatticeNoise::lattice2(int64_t i, int64_t j) const { return grad_[(perm_[low8(i)] + low8(j)) & 255]; }

double VXLatticeNoise::lattice3(int64_t i, int64_t j, int64_t k) const {
    // The inner sum can reach 510, which is why the permutation is stored twice; only the outer
    // index is masked.
    return grad_[(perm_[perm_[low8(i)] + low8(j)] + low8(k)) & 255];
}

double VXLatticeNoise::noise1(double x) const {
    if (!std::isfinite(x)) return std::nan("");
    const Axis a = axis(x);
    return mix(lattice1(a.cell), lattice1(next(a.cell)), a.eased);
}

double VXLatticeNoise::noise2(double x, double y) const {
    if (!std::isfinite(x) || !std::isfinite(y)) return std::nan("");
    const Axis a = axis(x), b = axis(y);
    const int64_t i = a.cell, i1 = next(a.cell), j = b.cell, j1 = next(b.cell);
    const double row0 = mix(lattice2(i, j), lattice2(i1, j), a.eased);
    const double row1 = mix(lattice2(i, j1), lattice2(i1, j1), a.eased);
    return mix(row0, row1, b.eased);
}

double VXLatticeNoise::noise3(double x, double y, double z) const {
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return std::nan("");
    const Axis a = axis(x), b = axis(y), c = axis(z);
    const int64_t i = a.cell, i1 = next(a.cell);
    auto alongX = [&](int64_t j, int64_t k) { return mix(lattice3(i, j, k), lattice3(i1, j, k), a.eased); };
    auto alongY = [&](int64_t k) { return mix(alongX(b.cell, k), alongX(next(b.cell), k), b.eased); };
    return mix(alongY(c.cell), alongY(next(c.cell)), c.eased);
}
