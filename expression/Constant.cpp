/*
 * Builds result arrays, copies and derivatives for a number leaf. The plain array evaluation
 * reports failed memory by null alone; the flagged one calls it and turns that null into a flag
 * for each set.
 */
#include "expression/Constant.h"

#include <new>

std::unique_ptr<double[]> Constant::EvaluateMultiple(int count) const {
    if (count <= 0) return nullptr;
    std::unique_ptr<double[]> values(new (std::nothrow) double[count]);
    if (!values) return nullptr;
    for (int i = 0; i < count; ++i) values[i] = value;
    return values;
}

std::unique_ptr<double[]> Constant::EvaluateMultipleSafely(unsigned char* flags, int count) const {
    std::unique_ptr<double[]> values = EvaluateMultiple(count);
    // Null also comes back for a count of 0 or less; the loop then writes no flag.
    if (!values)
        for (int i = 0; i < count; ++i) flags[i] = kParseErrorOutOfMemory;
    return values;
}

std::unique_ptr<Parser> Constant::PartialDerivative(const char*) const { return std::make_unique<Constant>(0.0); }

std::unique_ptr<Parser> Constant::MakeCopy() const { return std::make_unique<Constant>(value); }

bool Constant::operator==(const Parser& other) const {
    // The kind is tested before the cast. Values compare as doubles: 0.0 equals -0.0, and a NaN
    // constant differs even from itself.
    return other.IsAConstant() && static_cast<const Constant&>(other).value == value;
}

bool Constant::operator!=(const Parser& other) const {
    return !other.IsAConstant() || static_cast<const Constant&>(other).value != value;
}
