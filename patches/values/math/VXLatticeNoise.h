#pragma once
// Smooth lattice noise of one, two or three coordinates in −1 ... 1, from a permutation table and
// a value table built from a seed with the seeded draw. Coordinates that are not finite give NaN.

#include <array>
#include <cstdint>

#include "platform/Ks/core/KsBase.h"

class VXLatticeNoise {
public:
    explicit VXLatticeNoise(int64_t seed = 0) { build(seed); }
    void build(int64_t seed);

    double noise1(double x) const;
    double noise2(double x, double y) const;
    double noise3(double x, double y, double z) const;
    // The lattice values at integer points, coordinates of any sign.
    double lattice1(int64_t i) const;
    double lattice2(int64_t i, int64_t j) const;
    double lattice3(int64_t i, int64_t j, int64_t k) const;

private:
    std::array<uint8_t, 514> perm_{};
    std::array<double, 514> grad_{};
};
