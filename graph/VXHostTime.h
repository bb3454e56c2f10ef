#pragma once
// The clock of frame times.

#include "platform/Ks/core/KsBase.h"

// Monotonic host time in seconds: the clock of frame times.
VX_EXPORT double VXHostTime();
