#pragma once
// One process-wide count of port value changes and of execution requests, so that a frame can
// tell that nothing has changed since an earlier one by comparing two numbers; and one of changes
// of the ports' updated marks.
//
// A count moves at the first change after it was last read to be kept (VXValueChangeCount,
// VXPortMarkChangeCount), and is left alone by the changes that follow until it is read again:
// a kept value is never seen again once anything changed, while the setters of a frame, which
// change many ports between two readings, write the shared count about once rather than each
// time (a locked add at every change is a full barrier, which keeps the processor from overlapping
// the memory reads around it, and moves the count's line between cores whenever several threads
// change values). The low bit tells that the value now in the count was read to be kept. Counts
// only grow.
//
// The counters are exported: port setters that hosts and plug-ins reach inline count through them.
#include <atomic>
#include <cstdint>

#include "platform/Ks/core/KsBase.h"

namespace vx_detail {
inline void noteChange(std::atomic<uint64_t>& count) {
    if (count.load(std::memory_order_relaxed) & 1) count.fetch_add(1, std::memory_order_relaxed);
}
inline uint64_t keptCount(std::atomic<uint64_t>& count) {
    const uint64_t now = count.load(std::memory_order_relaxed);
    return now & 1 ? now : count.fetch_or(1, std::memory_order_relaxed) | 1;
}
}  // namespace vx_detail

// Exported: the inline code below runs in hosts and plug-ins (a port subclass of theirs).
extern VX_EXPORT std::atomic<uint64_t> gVXValueChanges;

inline void VXNoteValueChange() { vx_detail::noteChange(gVXValueChanges); }
// The count, to keep and compare later: any change from now on moves it.
inline uint64_t VXValueChangeCount() { return vx_detail::keptCount(gVXValueChanges); }
// The count as it is, only to compare with a kept one (equal when nothing changed since it was
// kept); a value kept from here could miss the changes that follow.
inline uint64_t VXValueChangeCountNow() { return gVXValueChanges.load(std::memory_order_relaxed); }

extern VX_EXPORT std::atomic<uint64_t> gVXPortMarkChanges;

inline void VXNotePortMarkChange() { vx_detail::noteChange(gVXPortMarkChanges); }
inline uint64_t VXPortMarkChangeCount() { return vx_detail::keptCount(gVXPortMarkChanges); }
inline uint64_t VXPortMarkChangeCountNow() { return gVXPortMarkChanges.load(std::memory_order_relaxed); }
