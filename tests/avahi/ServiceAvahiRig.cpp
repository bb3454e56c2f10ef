// The frame rig of the patch tests, registered for this executable too.
#include "tests/patches/values/time/ValueCounterTestRig.h"

VX_REGISTER_PATCH_CLASS(ValueProbe)
