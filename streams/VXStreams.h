#pragma once
// Hosts and plug-ins use nothing of the streams layer beyond what the runtime's face gives: streams,
// OpenCL contexts and memory objects are reached through the graphics context's stream manager,
// inside the library. The headers of this folder are internal.

#include "runtime/VXRuntime.h"
