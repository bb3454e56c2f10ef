#pragma once
// Patch classes that tests and benchmarks share.
#include "runtime/VXPatch.h"

// A macro without a timebase of its own, so that building a long chain does not resolve the
// timebase over every subpatch at each edit.
class FlatRoot : public VXPatch {
    VX_PATCH_CLASS(FlatRoot, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.allowsSubpatches(true);
        c.timeMode(kVXTimeModeNone);
    }
};
