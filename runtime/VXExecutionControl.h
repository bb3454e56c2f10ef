#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/Ks/core/KsBase.h"

// The abort and suspend controls of a rendering run, which other threads use while it renders.
// Abort is set from any thread, read at every execution step and stays set for the run; it also
// resumes a suspended run. Suspend and resume come from a thread other than the rendering one;
// while suspended the rendering thread blocks at its next execution step. The gate is a condition
// rather than a mutex held across the suspension, so that any thread may open it.
struct VXExecutionControl {
    std::atomic<bool> abortExecution{false};
    std::atomic<bool> suspendExecution{false};
    std::mutex suspendMutex;
    std::condition_variable resumed;
};

VX_EXPORT void VXExecutionControlAbort(VXExecutionControl* control);
// False when already suspended.
VX_EXPORT bool VXExecutionControlSuspend(VXExecutionControl* control);
// False when not suspended.
VX_EXPORT bool VXExecutionControlResume(VXExecutionControl* control);
VX_EXPORT void VXExecutionControlWaitForResume(VXExecutionControl* control);
inline bool VXExecutionControlIsAborted(const VXExecutionControl* control) {
    return control->abortExecution.load(std::memory_order_acquire);
}
inline bool VXExecutionControlIsSuspended(const VXExecutionControl* control) {
    return control->suspendExecution.load(std::memory_order_acquire);
}
// The rendering thread's step: one load when not suspended, else waits for the resume.
inline void VXExecutionControlWaitWhileSuspended(VXExecutionControl* control) {
    if (VXExecutionControlIsSuspended(control)) VXExecutionControlWaitForResume(control);
}
