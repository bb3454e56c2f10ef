/*
 * Lets other threads pause, resume or abort a rendering run through two atomic flags, with a
 * condition variable on which the paused thread sleeps.
 */
#include "runtime/VXExecutionControl.h"

void VXExecutionControlAbort(VXExecutionControl* control) {
    control->abortExecution.store(true, std::memory_order_release);
    VXExecutionControlResume(control);
}

bool VXExecutionControlSuspend(VXExecutionControl* control) {
    std::lock_guard<std::mutex> guard(control->suspendMutex);
    // A relaxed load is enough here because the mutex orders the writers; the release store below
    // pairs with the acquire load made without the mutex.
    if (control->suspendExecution.load(std::memory_order_relaxed)) return false;
    control->suspendExecution.store(true, std::memory_order_release);
    return true;
}

bool VXExecutionControlResume(VXExecutionControl* control) {
    {
        std::lock_guard<std::mutex> guard(control->suspendMutex);
        if (!control->suspendExecution.load(std::memory_order_relaxed)) return false;
        control->suspendExecution.store(false, std::memory_order_release);
    }
    // Notified after the mutex is released, so a woken waiter need not block on it again.
    control->resumed.notify_all();
    return true;
}

void VXExecutionControlWaitForResume(VXExecutionControl* control) {
    std::unique_lock<std::mutex> lock(control->suspendMutex);
    control->resumed.wait(lock, [control] { return !control->suspendExecution.load(std::memory_order_relaxed); });
}
