/*
 * Registers the scheduler interface with the class system and defines its destructor.
 */
#include "runtime/VXPatchScheduler.h"

KS_DEFINE_CLASS(VXPatchScheduler, KsObject, nullptr)

VXPatchScheduler::~VXPatchScheduler() = default;
