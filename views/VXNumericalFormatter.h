#pragma once
// A formatter whose text is a formula: "2*3" reads as 6. Variables count as 0 and a formula that
// does not parse reads as 0; the result is clamped to the bounds (NaN: no bound) and truncated
// toward zero when fractions are not allowed. Reading never fails.

#include <cmath>

#include "platform/KsApp/KsControl.h"

class VXNumericalFormatter : public KsFormatter {
    KS_DECLARE_CLASS(VXNumericalFormatter)
public:
    VXNumericalFormatter() = default;
    static Ref<VXNumericalFormatter> make() { return makeRef<VXNumericalFormatter>(); }

    bool allowsFloats() const { return allowsFloats_; }
    void setAllowsFloats(bool on) { allowsFloats_ = on; }
    double minimum() const { return min_; }
    void setMinimum(double v) { min_ = v; }
    double maximum() const { return max_; }
    void setMaximum(double v) { max_ = v; }

    // Fractions: "%.4g" of the double; else "%lld" of the integer. Null for a value that is no number.
    std::optional<std::string> stringForObjectValue(const KsValue& value) const override;
    bool getObjectValue(KsValue* value, const std::string& string, std::string* error) const override;
    // The number a text stands for, clamped.
    double numberForString(const std::string& string) const;

protected:
    ~VXNumericalFormatter() override;

private:
    bool allowsFloats_ = true;
    double min_ = NAN;
    double max_ = NAN;
};
