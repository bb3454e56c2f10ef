/*
 * Reads the design-tool setting from the environment on each call, and keeps three independent
 * flags, off at start, that may be set and read from different threads.
 */
#include "graph/VXDebugSwitches.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<bool> gShowDirtyRect{false};
std::atomic<bool> gShowCacheMisses{false};
std::atomic<bool> gShowPoolMisses{false};

}  // namespace

bool VXIsRunningInFormwright() {
    const char* v = getenv("VEXILO_DESIGN_TOOL");
    // Only the exact text "0" means off; "00" or "false" count as on.
    return v && *v && strcmp(v, "0") != 0;
}

// Relaxed order is enough because no other data depends on a flag.
bool VXPerformanceDebuggingShowDirtyRect() { return gShowDirtyRect.load(std::memory_order_relaxed); }
bool VXPerformanceDebuggingShowCacheMisses() { return gShowCacheMisses.load(std::memory_order_relaxed); }
bool VXPerformanceDebuggingShowPoolMisses() { return gShowPoolMisses.load(std::memory_order_relaxed); }
void VXPerformanceDebuggingSetShowDirtyRect(bool on) { gShowDirtyRect.store(on, std::memory_order_relaxed); }
void VXPerformanceDebuggingSetShowCacheMisses(bool on) { gShowCacheMisses.store(on, std::memory_order_relaxed); }
void VXPerformanceDebuggingSetShowPoolMisses(bool on) { gShowPoolMisses.store(on, std::memory_order_relaxed); }
