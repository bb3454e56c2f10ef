#pragma once
// A patch base whose work runs on a worker thread of its own, one piece of work at a time, so
// that the frame never waits for it. The patch and its worker meet in two single-slot
// mailboxes: the argument (patch to worker) and the result (worker to patch). A slot is empty,
// holds a value, or holds the null marker (KsValue::null()) for a posted null.
//
// One unit of work: execute() takes a waiting result and publishes it, and starts a worker when
// its inputs ask for new work; cleanup() waits for the worker. A long-running worker: setup()
// starts one that loops while a flag of the subclass is set; cleanup() clears the flag and waits.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "runtime/VXPatch.h"

class VXThreadPatch : public VXPatch {
    VX_PATCH_CLASS(VXThreadPatch, VXPatch)
    static void describeClass(VXPatchClassBuilder& c) { c.allowsSubpatches(true); }

public:
    // What the worker runs, with the argument given to runThreadWithSelector.
    using ThreadSelector = std::function<void(const KsValue& argument)>;

    // Starts a worker running `selector` with `argument` at the lowest priority and answers true
    // once it runs; false (and nothing started) for an empty selector or while a worker runs.
    bool runThreadWithSelector(ThreadSelector selector, const KsValue& argument);
    bool isThreadRunning() const { return threadRunning_.load(std::memory_order_acquire); }
    // Blocks until no worker runs, then empties both mailboxes.
    void waitUntilThreadDone();

    // Stores `value` in the result slot (the null marker for a null value), replacing what it held.
    void setThreadResult(const KsValue& value);
    // Takes the result out: nothing when the slot is empty, else its value or the null marker.
    std::optional<KsValue> getThreadResult();
    void setThreadArgument(const KsValue& value);
    std::optional<KsValue> getThreadArgument();

    // Execute again now while a worker runs, while a result waits or when the inputs changed in
    // the last evaluation; otherwise never.
    double nextExecutionTime(VXContext* context, double time, const KsDictionary& arguments) override;
    // The execution entry: a waiting result makes the patch run even when its inputs did not change.
    bool _execute(double time, const KsDictionary& arguments) override;

protected:
    VXThreadPatch();
    ~VXThreadPatch() override;

private:
    struct Mailbox {
        std::atomic<bool> full{false};  // tested without the lock
        KsValue value;
    };
    void put(Mailbox& box, const KsValue& value);
    std::optional<KsValue> take(Mailbox& box);
    void _thread(const KsValue& argument);

    std::mutex parameterMutex_;  // both mailboxes and the start handshake
    Mailbox result_;
    Mailbox argument_;
    ThreadSelector threadSelector_;
    std::mutex threadMutex_;  // held by the worker for its whole run
    std::condition_variable threadCondition_;
    std::atomic<bool> threadRunning_{false};
    uint64_t workersStarted_ = 0;  // asked for, and signalled as running (under the parameter lock)
    uint64_t workersRunning_ = 0;
};
