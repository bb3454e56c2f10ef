#pragma once
// The clock of frame times.

#include "platform/Ks/KsBase.h"

// Monotonic host time in seconds: the clock of frame times.
VX_EXPORT double VXHostTime();
