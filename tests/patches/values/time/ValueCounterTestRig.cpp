/*
 * Registers the probe's class in one source file, since several tests include the header.
 */
#include "ValueCounterTestRig.h"

VX_REGISTER_PATCH_CLASS(ValueProbe)
