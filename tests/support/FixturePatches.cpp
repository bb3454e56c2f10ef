/*
 * Registers the patch class `FlatRoot`, which the fixture header defines.
 */
#include "tests/support/FixturePatches.h"

VX_REGISTER_PATCH_CLASS(FlatRoot)
