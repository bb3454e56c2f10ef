/*
 * Combines two booleans by a truth function. The static combine does the work without state, and
 * execute feeds it the port values on each run; the index port is capped at the last operation, 6.
 */
#include "patches/values/math/VXLogic.h"

VX_REGISTER_PATCH_CLASS(VXLogic)

bool VXLogic::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    inputOperation->setMaxIndexValue(6);
    return true;
}

bool VXLogic::combine(uint64_t operation, bool a, bool b) {
    switch (operation) {
        case 0: return a && b;
        case 1: return a || b;
        case 2: return a != b;
        case 3: return !a;
        case 4: return !(a && b);
        case 5: return !(a || b);
        case 6: return a == b;
        default: return false;
    }
}

bool VXLogic::execute(VXContext*, double, const KsDictionary&) {
    outputResult->setBooleanValue(
        combine(inputOperation->indexValue(), inputValue1->booleanValue(), inputValue2->booleanValue()));
    return true;
}
