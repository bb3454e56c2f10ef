#pragma once
// The machine's memory as the image managers' budgets see it, and the seams tests move.
//
// Physical memory is the system's page count times the page size. Linux has no "wired" count, so
// memory that cannot be reclaimed stands in for it: the kernel's unevictable pages (mlocked ones
// among them) plus its unreclaimable slab, both from the meminfo file.

#include <cstdint>
#include <string>

#include "platform/Ks/core/KsBase.h"

namespace detail {
// Reads MemTotal, Unevictable and SUnreclaim (kB) from meminfo text; false when MemTotal or
// Unevictable is missing or a value overflows.
bool VXParseMemoryStatistics(const std::string& text, uint64_t* physical, uint64_t* wired);
// The machine's physical and pinned memory in bytes; false when they cannot be read (never ends
// the process).
bool VXGetMemoryStatistics(uint64_t* physical, uint64_t* wired);
void VXSetMemoryInfoPathForTesting(const std::string& path);
// The host budget, computed afresh: "VXMaximumCacheRAM" MiB when set, else a third of the memory
// that is not pinned, else (logged) 256 MiB.
double VXComputeHostMemoryBudget();
// Replaces (bytes > 0) or forgets (bytes ≤ 0) the cached budget of a renderer; managers made
// afterwards read the new one.
void VXSetMaximumAvailableMemoryForTesting(int64_t rendererID, double bytes);
// The sum of the latest declarations of the managers on a renderer.
double VXRequestedMemoryForRenderer(int64_t rendererID);
}  // namespace detail
