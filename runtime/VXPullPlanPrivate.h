#pragma once
// How many pull plans the execution engine has laid out in this process: a plan is laid out again
// only when its own graph changes.
#include <cstdint>

#include "platform/Ks/core/KsBase.h"

uint64_t VXPullPlanBuildCount();
