/*
 * Turns two numbers, a test index and a tolerance into one boolean on each run. execute hands the
 * port values to the static test, which keeps no state, so a result depends on the current inputs
 * alone.
 */
#include "patches/values/math/VXConditional.h"

#include <cmath>

VX_REGISTER_PATCH_CLASS(VXConditional)

bool VXConditional::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    inputTest->setMaxIndexValue(5);
    inputTolerance->setMinDoubleValue(0);
    return true;
}

bool VXConditional::test(uint64_t test, double a, double b, double t) {
    // "Not equal" is not the negation of "equal": with a NaN both are false.
    if (std::isnan(a) || std::isnan(b) || std::isnan(t)) return false;
    switch (test) {
        // A difference of exactly the tolerance counts as equal: with a 1, b 1.5 and t 0.5, tests
        // 0, 4 and 5 hold while 1, 2 and 3 fail.
        case 0: return b >= a - t && a + t >= b;
        case 1: return a - t > b || b > a + t;
        case 2: return a > b + t;
        case 3: return b - t > a;
        case 4: return a >= b - t;
        case 5: return b + t >= a;
        default: return false;
    }
}

bool VXConditional::execute(VXContext*, double, const KsDictionary&) {
    outputResult->setBooleanValue(test(inputTest->indexValue(), inputValue1->doubleValue(), inputValue2->doubleValue(),
                                       inputTolerance->doubleValue()));
    return true;
}
