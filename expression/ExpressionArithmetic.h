#pragma once
// Arithmetic shared by the evaluation forms of the expression nodes.

#include <cmath>
#include <cstdint>
#include <limits>

namespace detail {

constexpr double kPi = 3.141592653589793;

// The circular functions take degrees. Every evaluation form computes them through these, so that
// they round alike.
inline double Radians(double degrees) { return degrees * kPi / 180.0; }
inline double SinDegrees(double x) { return std::sin(Radians(x)); }
inline double CosDegrees(double x) { return std::cos(Radians(x)); }

// Truncates toward zero; false for NaN, infinities and values outside the 64-bit range.
inline bool TruncateToInt64(double x, int64_t& result) {
    if (!(x >= -9223372036854775808.0 && x < 9223372036854775808.0)) return false;
    result = static_cast<int64_t>(x);
    return true;
}

// Truncates toward zero, saturating at the bounds of the 64-bit range; NaN stays NaN.
inline double TruncateSaturated64(double x) {
    if (x != x) return x;
    if (x >= 9223372036854775807.0) return 9223372036854775807.0;
    if (x <= -9223372036854775808.0) return -9223372036854775808.0;
    return static_cast<double>(static_cast<int64_t>(x));
}

// The same for the 32-bit truncation of the single evaluation.
inline double TruncateSaturated32(double x) {
    if (x != x) return x;
    if (x >= 2147483647.0) return 2147483647.0;
    if (x <= -2147483648.0) return -2147483648.0;
    return static_cast<double>(static_cast<int32_t>(x));
}

// pow with the exact square for the common exponent 2.
inline double Power(double base, double exponent) { return exponent == 2.0 ? base * base : std::pow(base, exponent); }

// The power of the single evaluation: a negative base takes the exponent truncated to 32 bits.
// The square comes first: every branch below gives a * a for it, bit for bit, NaN and -0 included.
inline double PowerSingle(double a, double b) {
    if (b == 2.0) return a * a;
    if (a > 0) return Power(a, b);
    if (a == 0) return 0.0;
    return Power(a, TruncateSaturated32(b));
}

// The integer remainder of both operands truncated toward zero; `divisorIsZero` is set when the
// divisor truncates to 0. NaN when an operand is not a finite 64-bit value.
inline double Remainder(double a, double b, bool& divisorIsZero) {
    divisorIsZero = false;
    int64_t ia, ib;
    bool bInRange = TruncateToInt64(b, ib);
    if (bInRange && ib == 0) {
        divisorIsZero = true;
        return std::numeric_limits<double>::quiet_NaN();
    }
    if (!bInRange || !TruncateToInt64(a, ia)) return std::numeric_limits<double>::quiet_NaN();
    if (ib == -1) return 0.0;  // also the quotient of the most negative value by -1
    return static_cast<double>(ia % ib);
}

template <class Combine>
inline double Bitwise(double a, double b, Combine combine) {
    int64_t ia, ib;
    if (!TruncateToInt64(a, ia) || !TruncateToInt64(b, ib)) return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(combine(ia, ib));
}

}  // namespace detail
