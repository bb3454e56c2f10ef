#pragma once
// One process-wide count of port value changes and of execution requests, so that a frame can
// tell that nothing has changed since an earlier one by comparing two numbers.
// The counters are exported: port setters that hosts and plug-ins reach inline count through them.
#include <atomic>
#include <cstdint>

#include "platform/Ks/core/KsBase.h"

// Exported: the inline code below runs in hosts and plug-ins (a port subclass of theirs).
extern VX_EXPORT std::atomic<uint64_t> gVXValueChanges;

inline void VXNoteValueChange() { gVXValueChanges.fetch_add(1, std::memory_order_relaxed); }
inline uint64_t VXValueChangeCount() { return gVXValueChanges.load(std::memory_order_relaxed); }

// One process-wide count of changes of the ports' updated marks, so that whoever found every
// mark of some ports cleared can tell that none was set since by comparing two numbers.
extern VX_EXPORT std::atomic<uint64_t> gVXPortMarkChanges;

inline void VXNotePortMarkChange() { gVXPortMarkChanges.fetch_add(1, std::memory_order_relaxed); }
inline uint64_t VXPortMarkChangeCount() { return gVXPortMarkChanges.load(std::memory_order_relaxed); }
