/*
 * Decides in fires() whether the current mode's condition is met and turns that into a pulse in
 * execute(). The modes share fireTime_, which holds a time, a period number or a parameter value
 * depending on the mode.
 */
#include "patches/values/time/VXSignal.h"

#include <cmath>

VX_REGISTER_PATCH_CLASS(VXSignal)

bool VXSignal::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    inputMode->setMaxIndexValue(4);
    inputParam->setDoubleValue(1);
    return true;
}

void VXSignal::enable(VXContext* context) {
    VXPatch::enable(context);
    fireTime_ = -1;
    hasMemory_ = false;
}

bool VXSignal::fires(double t, double p) {
    const uint64_t mode = inputMode->indexValue();
    switch (mode) {
        case 0:
            if (t >= p && fireTime_ < 0) {
                fireTime_ = t;
                hasMemory_ = true;
                return true;
            }
            return false;
        case 1:
        case 2: {
            // A period that is zero, negative or NaN fires on each call, and the division below is
            // avoided.
            if (!(p > 0)) return true;
            // Numbers the periods: with p = 2, times 2.1 and 3.9 both give 1, so only the first of
            // them fires.
            const double k = std::floor(t / p);
            if (k == fireTime_ || (mode == 1 && k == 0)) return false;
            fireTime_ = k;
            hasMemory_ = true;
            return true;
        }
        case 3:
        case 4: {
            // A recorded value of any sign counts: only "nothing recorded yet" is special.
            const bool changed = !(p == fireTime_);
            const bool fire = hasMemory_ ? changed : mode == 4;
            fireTime_ = p;
            hasMemory_ = true;
            return fire;
        }
        default: return false;
    }
}

bool VXSignal::execute(VXContext*, double t, const KsDictionary&) {
    const bool fire = fires(t, inputParam->doubleValue());
    outputSignal->setBooleanValue(fire && !outputSignal->booleanValue());
    return true;
}
