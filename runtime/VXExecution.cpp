/*
 * Owns the memory of the execution queue: an array holds pointers to records, each record owns its
 * input snapshot, and a release walks down that chain. Emptying a queue or a stride array keeps
 * storage for the next recording and trims it by what was just used, so the trim must read the
 * count before it is cleared. A stride array turns recorded cut positions into half-open ranges
 * that a cursor steps through. The control functions gate the rendering thread with one mutex and
 * condition, and the debugging level is cached in an atomic after its first read.
 */
#include "runtime/VXExecution.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "graph/GFLog.h"
#include "graph/GFNodeManager.h"
#include "platform/Ks/KsUserDefaults.h"
#include "platform/Sys/SysLog.h"

namespace {

template <class T>
T* reallocArray(T* p, uint64_t count) {
    // Zero is handled apart because realloc with a size of 0 may return null, which the check
    // below would take for an allocation failure.
    if (count == 0) {
        std::free(p);
        return nullptr;
    }
    void* q = std::realloc(p, count * sizeof(T));
    if (!q) throw std::bad_alloc();
    return static_cast<T*>(q);
}

// -1 means not read yet; a level that has been read is stored as 0 or more.
std::atomic<int64_t> gExecutionDebuggingLevel{-1};

}  // namespace

void VXExecutionControlAbort(VXExecutionControl* control) {
    // Set before the gate opens, so that a thread woken from suspension already finds the abort
    // flag.
    control->abortExecution.store(true, std::memory_order_release);
    VXExecutionControlResume(control);
}

bool VXExecutionControlSuspend(VXExecutionControl* control) {
    std::lock_guard<std::mutex> guard(control->suspendMutex);
    if (control->suspendExecution.load(std::memory_order_relaxed)) return false;
    control->suspendExecution.store(true, std::memory_order_release);
    return true;
}

bool VXExecutionControlResume(VXExecutionControl* control) {
    {
        // The flag changes under the mutex the waiter holds while it tests its predicate.
        // Otherwise the notification could fall between that test and the sleep and be lost.
        std::lock_guard<std::mutex> guard(control->suspendMutex);
        if (!control->suspendExecution.load(std::memory_order_relaxed)) return false;
        control->suspendExecution.store(false, std::memory_order_release);
    }
    control->resumed.notify_all();
    return true;
}

void VXExecutionControlWaitForResume(VXExecutionControl* control) {
    std::unique_lock<std::mutex> lock(control->suspendMutex);
    control->resumed.wait(lock, [control] { return !control->suspendExecution.load(std::memory_order_relaxed); });
}

VXExecutionArray* VXExecutionArrayCreate(uint64_t capacity) {
    auto* array = new VXExecutionArray;
    return VXExecutionArrayReallocate(array, capacity);
}

VXExecutionArray* VXExecutionArrayReallocate(VXExecutionArray* array, uint64_t capacity) {
    // Shrinking must release the records in the slots being cut off before realloc drops their
    // pointers: going from 30 to 10 releases slots 10 to 29. When growing, this loop does not run.
    for (uint64_t i = capacity; i < array->capacity; ++i) {
        VXExecutionInfoRelease(array->slots[i]);
        array->slots[i] = nullptr;
    }
    array->slots = reallocArray(array->slots, capacity);
    // realloc leaves the added slots uninitialized. They must be null because the release of the
    // array walks the whole capacity, not just the used part.
    for (uint64_t i = array->capacity; i < capacity; ++i) array->slots[i] = nullptr;
    array->capacity = capacity;
    if (array->count > capacity) array->count = capacity;
    return array;
}

void VXExecutionRemoveAllPatches(VXExecutionArray* array) {
    uint64_t used = array->count;
    for (uint64_t i = 0; i < used; ++i) {
        VXExecutionInfoRelease(array->slots[i]);
        array->slots[i] = nullptr;
    }
    // With 25 of 40 slots used, 25 + 10 is below 40 and 30 slots are kept; with 25 of 30 nothing
    // changes. The kept capacity is larger than the used count, so no slot that held a record is
    // cut off.
    uint64_t capacity = vx_detail::trimmedCapacity(used, array->capacity);
    if (capacity != array->capacity) VXExecutionArrayReallocate(array, capacity);
    array->count = 0;
}

void VXExecutionArrayRelease(VXExecutionArray* array) {
    if (!array) return;
    for (uint64_t i = 0; i < array->capacity; ++i) VXExecutionInfoRelease(array->slots[i]);
    std::free(array->slots);
    delete array;
}

VXExecutionInfo* VXExecutionInfoCreate() { return new VXExecutionInfo; }

void VXExecutionInfoRelease(VXExecutionInfo* info) {
    if (!info) return;
    VXExecutionPortArrayRelease(info->snapshot);
    delete info;
}

VXExecutionPortArray* VXExecutionPortArrayCreate(uint64_t count) {
    auto* snapshot = new VXExecutionPortArray;
    snapshot->entries = count ? new VXExecutionPortEntry[count] : nullptr;
    snapshot->count = count;
    return snapshot;
}

void VXExecutionPortArrayRelease(VXExecutionPortArray* snapshot) {
    if (!snapshot) return;
    delete[] snapshot->entries;
    delete snapshot;
}

// Clears the results of a comparison but keeps the recorded values. A position past the last
// record, or a record without a snapshot, is left alone.
void VXExecutionCompareReset(VXExecutionArray* array, uint64_t position) {
    if (position >= array->count) return;
    VXExecutionPortArray* snapshot = array->slots[position]->snapshot;
    if (!snapshot) return;
    for (uint64_t i = 0; i < snapshot->count; ++i) {
        VXExecutionPortEntry& e = snapshot->entries[i];
        e.sameAsPrevious = false;
        e.sameAsNext = false;
        e.sharedPort = nullptr;
    }
}

VXExecutionStride* VXExecutionStrideCreate() {
    auto* stride = new VXExecutionStride;
    stride->capacity = vx_detail::kExecutionGrowth;
    stride->ends = reallocArray<uint64_t>(nullptr, stride->capacity);
    return stride;
}

void VXExecutionStrideSet(VXExecutionStride* stride, uint64_t position) {
    if (stride->count == stride->capacity) {
        stride->capacity += vx_detail::kExecutionGrowth;
        stride->ends = reallocArray(stride->ends, stride->capacity);
    }
    stride->ends[stride->count++] = position;
}

// Range r runs from cut r - 1 to cut r. With cuts 4 and 9 in 12 records, cursors 0, 1 and 2 give
// [0, 4), [4, 9) and [9, 12). Without cuts, every cursor value gives the whole queue.
uint64_t VXExecutionStrideStart(const VXExecutionStride* stride, uint64_t recordCount) {
    uint64_t r = stride->cursor;
    if (r == 0 || r > stride->count) return 0;
    uint64_t start = stride->ends[r - 1];
    // Both bounds are clamped to the record count, so a cut beyond the end of a shorter queue
    // cannot lead a replay past its last record.
    return start < recordCount ? start : recordCount;
}

uint64_t VXExecutionStrideEnd(const VXExecutionStride* stride, uint64_t recordCount) {
    uint64_t r = stride->cursor;
    if (r >= stride->count) return recordCount;
    uint64_t end = stride->ends[r];
    return end < recordCount ? end : recordCount;
}

void VXExecutionStrideContinue(VXExecutionStride* stride) { ++stride->cursor; }

void VXExecutionStrideReset(VXExecutionStride* stride) {
    uint64_t capacity = vx_detail::trimmedCapacity(stride->count, stride->capacity);
    if (capacity != stride->capacity) {
        stride->capacity = capacity;
        stride->ends = reallocArray(stride->ends, capacity);
    }
    stride->count = 0;
    stride->cursor = 0;
}

void VXExecutionStrideRelease(VXExecutionStride* stride) {
    if (!stride) return;
    std::free(stride->ends);
    delete stride;
}

int64_t VXExecutionDebuggingLevel() {
    int64_t level = gExecutionDebuggingLevel.load(std::memory_order_acquire);
    if (level >= 0) return level;
    GFNodeManager::lock();
    // Another thread may have stored the level while this one waited for the lock; the second look
    // keeps the default from being read and logged again.
    level = gExecutionDebuggingLevel.load(std::memory_order_acquire);
    if (level < 0) {
        level = KsUserDefaults::standard().integerForKey("VXExecutionDebuggingLevel");
        if (level >= 1) GFLog("<<< VXExecution debugging level set to %i >>>", static_cast<int>(level));
        // A negative default has to be stored as 0, or the cache would still look unread and each
        // query would take the lock again.
        if (level < 0) level = 0;
        gExecutionDebuggingLevel.store(level, std::memory_order_release);
    }
    GFNodeManager::unlock();
    return level;
}

namespace vx_detail {

void executionDebugMessage(const std::string& message) { SysLog(SysLogLevel::Debug, KsFormat("*** %@", message)); }

void resetExecutionDebuggingLevel() { gExecutionDebuggingLevel.store(-1, std::memory_order_release); }

}  // namespace vx_detail
