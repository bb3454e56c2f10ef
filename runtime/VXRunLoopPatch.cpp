#include "runtime/VXRunLoopPatch.h"

#include <condition_variable>
#include <mutex>
#include <set>

#include "graph/GFException.h"
#include "platform/Ks/runloop/KsThread.h"
#include "platform/Ks/runloop/KsTimer.h"
#include "runtime/VXAbstractPatchClass.h"

VX_REGISTER_ABSTRACT_PATCH_CLASS(VXRunLoopPatch)

namespace {

constexpr double kKeepAliveInterval = 31536000.0;  // 365 days

// The state shared by all run-loop patches. Lock order: set lock before thread lock.
struct SharedThread {
    std::mutex setLock;
    std::set<VXRunLoopPatch*> clients;  // each retained while it is a client
    bool clientsExist = false;
    Ref<KsRunLoop> loop;  // the shared loop while a thread runs
    uint64_t started = 0;

    std::mutex threadLock;
    std::condition_variable threadCondition;
};

SharedThread& shared() {
    static SharedThread* state = new SharedThread();  // lives as long as the process
    return *state;
}

// The body of the shared thread: publishes its loop once the loop really runs, then runs it
// until a stop. `published` belongs to the starting setup, which waits for it under the thread lock.
void runLoopThread(Ref<KsRunLoop>* slot, bool* published) {
    SharedThread& s = shared();
    KsRunLoop& loop = KsRunLoop::current();
    // The first firing date lies in the past, so the timer fires as soon as the loop runs; its
    // long interval then keeps the loop from running out of work.
    Ref<KsTimer> keepAlive = KsTimer::make(0.0, kKeepAliveInterval, true, [&](KsTimer*) {
        std::lock_guard<std::mutex> lock(s.threadLock);
        if (published && !*published) {
            *slot = Ref<KsRunLoop>(&loop);
            *published = true;
            s.threadCondition.notify_all();
        }
        published = nullptr;
    });
    loop.addTimer(keepAlive, KsRunLoopCommonModes);
    while (loop.runMode(KsDefaultRunLoopMode, KsRunLoopDistantFuture) != KsRunLoopRunResult::Stopped) {
    }
    keepAlive->invalidate();
    // The loop's pending performs fail when this thread ends, so no waiting request hangs.
}

}  // namespace

VXRunLoopPatch::VXRunLoopPatch() = default;
VXRunLoopPatch::~VXRunLoopPatch() = default;

bool VXRunLoopPatch::setup(VXContext* context) {
    if (!VXPatch::setup(context)) return false;
    SharedThread& s = shared();
    std::lock_guard<std::mutex> set(s.setLock);
    if (!s.clientsExist) {
        Ref<KsRunLoop> loop;
        bool published = false;
        std::unique_lock<std::mutex> lock(s.threadLock);
        bool started = KsThread::detach("VXRunLoopPatch", KsThreadPriority::Normal,
                                        [&loop, &published]() { runLoopThread(&loop, &published); });
        if (!started) GFThrowException(this, "setup:", KsGenericException, "Object creation failed");
        s.threadCondition.wait(lock, [&] { return published; });
        s.loop = std::move(loop);
        s.clientsExist = true;
        ++s.started;
    }
    if (s.clients.insert(this).second) retain();
    return true;
}

void VXRunLoopPatch::cleanup(VXContext* context) {
    SharedThread& s = shared();
    bool removed = false;
    {
        std::lock_guard<std::mutex> set(s.setLock);
        removed = s.clients.erase(this) > 0;
        if (removed && s.clients.empty() && s.clientsExist) {
            s.loop->stop();
            s.loop = nullptr;
            s.clientsExist = false;
        }
    }
    VXPatch::cleanup(context);
    if (removed) release();
}

KsRunLoop& VXRunLoopPatch::runLoop() {
    SharedThread& s = shared();
    std::lock_guard<std::mutex> set(s.setLock);
    if (!s.loop) GFThrowException(this, "runLoop", KsInternalInconsistencyException, "Inconsistent state");
    return *s.loop;
}

bool VXRunLoopPatch::performSelectorOnRunloop(RunLoopSelector selector, const KsValue& argument,
                                              bool waitForCompletion) {
    if (!selector)
        GFThrowException(this, "performSelectorOnRunloop:withArgument:waitForCompletion:", KsGenericException,
                         "Argument \"%s\" cannot be null", "selector");
    Ref<KsRunLoop> loop;
    {
        std::lock_guard<std::mutex> set(shared().setLock);
        loop = shared().loop;
    }
    if (!loop)
        GFThrowException(this,
                         "performSelectorOnRunloop:withArgument:waitForCompletion:", KsInternalInconsistencyException,
                         "Inconsistent state");
    Ref<VXRunLoopPatch> self(this);
    auto request = [self, selector = std::move(selector), argument]() { selector(argument); };
    if (!waitForCompletion) {
        loop->perform(std::move(request));
        return true;
    }
    return loop->performAndWait(std::move(request));
}

bool VXRunLoopPatch::sharedThreadRunning() {
    std::lock_guard<std::mutex> set(shared().setLock);
    return shared().loop != nullptr;
}

uint64_t VXRunLoopPatch::sharedThreadsStarted() {
    std::lock_guard<std::mutex> set(shared().setLock);
    return shared().started;
}
