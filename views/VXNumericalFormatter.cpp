/*
 * Turns numbers into text and formula text back into numbers. Reading runs through
 * numberForString, which evaluates and clamps, and getObjectValue then stores the result as a
 * double or a 64-bit integer, depending on the fractions flag.
 */
#include "views/VXNumericalFormatter.h"

#include <cstdio>

#include "expression/VXMathematicalExpression.h"

KS_DEFINE_CLASS(VXNumericalFormatter, KsFormatter, ksFactory<VXNumericalFormatter>())

VXNumericalFormatter::~VXNumericalFormatter() = default;

std::optional<std::string> VXNumericalFormatter::stringForObjectValue(const KsValue& value) const {
    if (!value.isNumeric()) return std::nullopt;
    char text[64];
    // Four significant digits: 3.14159 shows as 3.142 and 123456 as 1.235e+05.
    if (allowsFloats_)
        std::snprintf(text, sizeof text, "%.4g", value.doubleValue());
    else
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value.integerValue()));
    return std::string(text);
}

double VXNumericalFormatter::numberForString(const std::string& string) const {
    // When the bounds cross, the minimum wins because it is tested first.
    double v = VXMathematicalExpression::evaluateString(&string);
    // A NaN bound compares false both ways, so it never applies.
    if (min_ > v)
        v = min_;
    else if (v > max_)
        v = max_;
    return v;
}

bool VXNumericalFormatter::getObjectValue(KsValue* value, const std::string& string, std::string*) const {
    // With nowhere to store the result, the text is not even evaluated.
    if (!value) return true;
    double v = numberForString(string);
    if (allowsFloats_) {
        *value = KsValue(v);
    } else {
        // Truncated toward zero, saturating at the ends of the 64-bit range.
        double t = std::trunc(v);
        // Casting a double outside the 64-bit range is undefined, so the ends are tested first;
        // -2.7 arrives here as -2.
        int64_t i = std::isnan(t)                 ? 0
                    : t >= 9223372036854775807.0  ? INT64_MAX
                    : t <= -9223372036854775808.0 ? INT64_MIN
                                                  : static_cast<int64_t>(t);
        *value = KsValue(i, KsNumberType::SInt64);
    }
    return true;
}
