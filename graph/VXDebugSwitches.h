#pragma once
// Process-wide switches of the debugging aids: the design-tool test and the performance-debugging
// overlays.

#include "platform/Ks/core/KsBase.h"

// True inside the user-interface design tool: there is none on this platform, so true only when
// the environment variable VEXILO_DESIGN_TOOL is set to something other than "" or "0".
bool VXIsRunningInFormwright();

bool VXPerformanceDebuggingShowDirtyRect();
bool VXPerformanceDebuggingShowCacheMisses();
bool VXPerformanceDebuggingShowPoolMisses();
void VXPerformanceDebuggingSetShowDirtyRect(bool on);
void VXPerformanceDebuggingSetShowCacheMisses(bool on);
void VXPerformanceDebuggingSetShowPoolMisses(bool on);
