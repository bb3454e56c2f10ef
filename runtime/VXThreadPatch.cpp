#include "runtime/VXThreadPatch.h"

#include <limits>

#include "platform/Ks/runloop/KsThread.h"
#include "runtime/VXAbstractPatchClass.h"

VX_REGISTER_ABSTRACT_PATCH_CLASS(VXThreadPatch)

VXThreadPatch::VXThreadPatch() = default;

VXThreadPatch::~VXThreadPatch() {
    // A worker keeps its patch alive, so none runs here; the mailboxes release with the members.
}

bool VXThreadPatch::runThreadWithSelector(ThreadSelector selector, const KsValue& argument) {
    if (!selector || isThreadRunning()) return false;
    std::unique_lock<std::mutex> lock(parameterMutex_);
    threadSelector_ = std::move(selector);
    const uint64_t start = ++workersStarted_;
    Ref<VXThreadPatch> self(this);
    bool started =
        KsThread::detach("VXThreadPatch", KsThreadPriority::Lowest, [self, argument]() { self->_thread(argument); });
    if (!started) {
        --workersStarted_;
        return false;
    }
    // The worker may already have finished when this thread wakes: wait for its start, not its run.
    threadCondition_.wait(lock, [&] { return workersRunning_ >= start; });
    return true;
}

void VXThreadPatch::_thread(const KsValue& argument) {
    std::lock_guard<std::mutex> running(threadMutex_);
    {
        std::lock_guard<std::mutex> lock(parameterMutex_);
        threadRunning_.store(true, std::memory_order_release);
        ++workersRunning_;
        threadCondition_.notify_all();
    }
    // The flag drops however the selector ends, so the patch can start the next worker.
    struct ClearRunning {
        std::atomic<bool>& flag;
        ~ClearRunning() { flag.store(false, std::memory_order_release); }
    } clear{threadRunning_};
    ThreadSelector selector;
    {
        std::lock_guard<std::mutex> lock(parameterMutex_);
        selector = threadSelector_;
    }
    selector(argument);
}

void VXThreadPatch::waitUntilThreadDone() {
    { std::lock_guard<std::mutex> wait(threadMutex_); }
    std::lock_guard<std::mutex> lock(parameterMutex_);
    for (Mailbox* box : {&result_, &argument_}) {
        box->value = KsValue();
        box->full.store(false, std::memory_order_release);
    }
}

void VXThreadPatch::put(Mailbox& box, const KsValue& value) {
    std::lock_guard<std::mutex> lock(parameterMutex_);
    box.value = value;
    box.full.store(true, std::memory_order_release);
}

std::optional<KsValue> VXThreadPatch::take(Mailbox& box) {
    if (!box.full.load(std::memory_order_acquire)) return std::nullopt;
    std::lock_guard<std::mutex> lock(parameterMutex_);
    if (!box.full.load(std::memory_order_relaxed)) return std::nullopt;
    KsValue value = std::move(box.value);
    box.value = KsValue();
    box.full.store(false, std::memory_order_release);
    return value;
}

void VXThreadPatch::setThreadResult(const KsValue& value) { put(result_, value); }
std::optional<KsValue> VXThreadPatch::getThreadResult() { return take(result_); }
void VXThreadPatch::setThreadArgument(const KsValue& value) { put(argument_, value); }
std::optional<KsValue> VXThreadPatch::getThreadArgument() { return take(argument_); }

double VXThreadPatch::nextExecutionTime(VXContext*, double time, const KsDictionary&) {
    if (isThreadRunning() || result_.full.load(std::memory_order_acquire) || _executionInfo()->inputsChanged)
        return time;
    return std::numeric_limits<double>::infinity();
}

bool VXThreadPatch::_execute(double time, const KsDictionary& arguments) {
    // A processor whose inputs stayed the same still runs to take a result that came meanwhile.
    if (result_.full.load(std::memory_order_acquire)) setNeedsExecution();
    return VXPatch::_execute(time, arguments);
}
