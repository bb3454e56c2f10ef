/*
 * Implements an event loop per thread on top of ppoll() and an eventfd. New registrations, queued
 * performs and stop requests may come from any thread; they change state under lock_ and then
 * write to the eventfd, which ends a sleep or keeps the next one from starting. runMode() and
 * runUntilIdle() run passes on the loop's own thread, and each pass serves the observers,
 * performs, ready descriptors and due timers that match the mode. Callbacks run with lock_
 * released and from copied references, so they may change the loop or run it again. Where both
 * locks are held, lock_ is taken before itemLock_.
 */
#include "platform/Ks/runloop/KsRunLoop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>

#include "platform/Ks/core/KsClock.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/core/KsScopeGuard.h"
#include "platform/Ks/runloop/KsThread.h"
#include "platform/Ks/runloop/KsTimer.h"

const char* const KsDefaultRunLoopMode = "KsDefaultRunLoopMode";
const char* const KsRunLoopCommonModes = "KsRunLoopCommonModes";
const char* const KsEventTrackingRunLoopMode = "KsEventTrackingRunLoopMode";
const char* const KsModalPanelRunLoopMode = "KsModalPanelRunLoopMode";

KS_DEFINE_CLASS(KsRunLoop, KsObject, nullptr)
KS_DEFINE_CLASS(KsRunLoopObserver, KsObject, nullptr)
KS_DEFINE_CLASS(KsRunLoopSource, KsObject, nullptr)

namespace detail {

double absoluteTimeNow() { return KsClock::absoluteTime(); }
uint64_t hostTimeNanos() { return KsClock::hostTimeNanoseconds(); }

}  // namespace detail

namespace {

bool isCommonMode(const std::string& mode) {
    return mode == KsDefaultRunLoopMode || mode == KsEventTrackingRunLoopMode || mode == KsModalPanelRunLoopMode;
}

}  // namespace

// The common-modes name is stored as it is and expanded only here, at match time. With modes
// {KsRunLoopCommonModes}, mode KsModalPanelRunLoopMode gives true and a mode named "Custom" gives
// false; an empty list matches nothing.
bool KsRunLoop::modesInclude(const std::vector<std::string>& modes, const std::string& mode) {
    for (const std::string& m : modes) {
        if (m == mode) return true;
        if (m == KsRunLoopCommonModes && isCommonMode(mode)) return true;
    }
    return false;
}

// ---- items ----

bool KsRunLoopItem::isValid() const {
    std::lock_guard<std::mutex> guard(itemLock_);
    return valid_;
}

Ref<KsRunLoop> KsRunLoopItem::loop() const {
    std::lock_guard<std::mutex> guard(itemLock_);
    if (loop_ && loop_->tryRetain()) return Ref<KsRunLoop>::adopt(loop_);
    return nullptr;
}

// Only the first call gets past the valid_ test. The owner is retained under itemLock_, but
// itemInvalidated() is called after that lock is released: it takes lock_, and other methods take
// itemLock_ while holding lock_, so calling it inside would allow a deadlock.
void KsRunLoopItem::invalidate() {
    Ref<KsRunLoop> owner;
    {
        std::lock_guard<std::mutex> guard(itemLock_);
        if (!valid_) return;
        valid_ = false;
        if (loop_ && loop_->tryRetain()) owner = Ref<KsRunLoop>::adopt(loop_);
    }
    if (owner) owner->itemInvalidated(this);
}

KsRunLoopObserver::KsRunLoopObserver(uint32_t activities, bool repeats, int64_t order, Callback callback)
    : activities_(activities), repeats_(repeats), order_(order), callback_(std::move(callback)) {}

KsRunLoopSource::KsRunLoopSource(int fd, uint32_t events, Callback callback)
    : fd_(fd), events_(events), callback_(std::move(callback)) {}

uint32_t KsRunLoopSource::events() const {
    std::lock_guard<std::mutex> guard(itemLock_);
    return events_;
}

void KsRunLoopSource::setEvents(uint32_t events) {
    {
        std::lock_guard<std::mutex> guard(itemLock_);
        events_ = events;
    }
    // A sleeping ppoll() keeps the old event mask, so the loop is woken to build its descriptor
    // list again. loop() locks itemLock_ itself, which is why the block above must end first.
    if (Ref<KsRunLoop> owner = loop()) owner->wakeUp();
}

// ---- the loop ----

struct KsRunLoop::WaitState {
    std::mutex lock;
    std::condition_variable cv;
    bool done = false;
    bool ran = false;
    void finish(bool completed) {
        std::lock_guard<std::mutex> guard(lock);
        done = true;
        ran = completed;
        cv.notify_all();
    }
};

// Owns a thread's loop; tells it when the thread ends, so that waiting performers are released.
struct KsRunLoop::ThreadHolder {
    Ref<KsRunLoop> loop;
    ~ThreadHolder() {
        if (loop) loop->threadDidExit();
    }
};

KsRunLoop::KsRunLoop(long threadID) : threadID_(threadID), wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wakeFd_ < 0) throw KsException(KsGenericException, "Object creation failed");
}

// The lists are swapped out under lock_ so that detaching, which takes each itemLock_, and the
// release of the items happen without it. Performs that never ran are finished with false, so
// their waiting threads return.
KsRunLoop::~KsRunLoop() {
    std::vector<Entry<KsTimer>> timers;
    std::vector<Entry<KsRunLoopSource>> sources;
    std::vector<Entry<KsRunLoopObserver>> observers;
    {
        std::lock_guard<std::mutex> guard(lock_);
        timers.swap(timers_);
        sources.swap(sources_);
        observers.swap(observers_);
    }
    auto detach = [this](KsRunLoopItem* item) {
        std::lock_guard<std::mutex> guard(item->itemLock_);
        if (item->loop_ == this) item->loop_ = nullptr;
    };
    for (auto& e : timers) detach(e.item.get());
    for (auto& e : sources) detach(e.item.get());
    for (auto& e : observers) detach(e.item.get());
    for (auto& p : performs_)
        if (p.wait) p.wait->finish(false);
    close(wakeFd_);
}

// The initial thread's kernel id equals the process id on Linux, so getpid() ties this loop to
// that thread even when another thread makes the first call.
KsRunLoop& KsRunLoop::main() {
    // Never destroyed: the main loop lives as long as the process.
    static KsRunLoop* loop = Ref<KsRunLoop>::adopt(new KsRunLoop(static_cast<long>(getpid()))).leak();
    return *loop;
}

KsRunLoop& KsRunLoop::current() {
    if (KsThread::isMainThread()) return main();
    thread_local ThreadHolder holder;
    if (!holder.loop) holder.loop = Ref<KsRunLoop>::adopt(new KsRunLoop(KsThread::currentThreadID()));
    return *holder.loop;
}

bool KsRunLoop::isCurrent() const { return KsThread::currentThreadID() == threadID_; }

void KsRunLoop::requireOwnThread(const char* what) const {
    if (!isCurrent())
        KsException::raise(KsInternalInconsistencyException, "%s: a run loop runs only on its own thread", what);
}

// Setting threadGone_ and emptying the queue in one locked step means a perform is either in
// pending, and finished here with false, or turned away by perform() and performAndWait()
// afterwards.
void KsRunLoop::threadDidExit() {
    std::deque<PerformEntry> pending;
    {
        std::lock_guard<std::mutex> guard(lock_);
        threadGone_ = true;
        pending.swap(performs_);
    }
    for (auto& p : pending)
        if (p.wait) p.wait->finish(false);
}

// The eventfd counter keeps its value until it is read, so a wake-up sent just before the loop
// sleeps makes ppoll() return at once. Several wake-ups before a read merge into one.
void KsRunLoop::wakeUp() {
    uint64_t one = 1;
    ssize_t n = write(wakeFd_, &one, sizeof one);
    (void)n;  // a full counter already wakes the loop
}

void KsRunLoop::stop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopped_ = true;
    }
    wakeUp();
}

bool KsRunLoop::takeStop() {
    std::lock_guard<std::mutex> guard(lock_);
    return std::exchange(stopped_, false);
}

std::string KsRunLoop::currentMode() const {
    std::lock_guard<std::mutex> guard(lock_);
    return modeStack_.empty() ? std::string() : modeStack_.back();
}

// ---- registration ----

void KsRunLoop::claim(KsRunLoopItem* item) {
    std::lock_guard<std::mutex> guard(item->itemLock_);
    if (item->loop_ && item->loop_ != this)
        throw KsException(KsInvalidArgumentException, "The item is already scheduled on another run loop");
    item->loop_ = this;
}

template <class T>
void KsRunLoop::addEntry(std::vector<Entry<T>>& list, const Ref<T>& item, const std::string& mode) {
    if (!item) throw KsException(KsInvalidArgumentException, "Argument \"item\" cannot be null");
    if (mode.empty()) throw KsException(KsInvalidArgumentException, "Argument \"mode\" cannot be empty");
    if (!item->isValid()) return;
    claim(item.get());
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = std::find_if(list.begin(), list.end(), [&](const Entry<T>& e) { return e.item == item; });
        if (it == list.end()) {
            list.push_back(Entry<T>{item, {mode}});
        } else if (std::find(it->modes.begin(), it->modes.end(), mode) == it->modes.end()) {
            it->modes.push_back(mode);
        }
    }
    wakeUp();
}

template <class T>
void KsRunLoop::removeEntry(std::vector<Entry<T>>& list, const Ref<T>& item, const std::string& mode) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = std::find_if(list.begin(), list.end(), [&](const Entry<T>& e) { return e.item == item; });
    if (it == list.end()) return;
    // Mode names are compared literally: an item added for KsRunLoopCommonModes is not removed by
    // KsDefaultRunLoopMode. With modes {A, B}, removing A leaves {B}, and removing B then drops
    // the entry.
    it->modes.erase(std::remove(it->modes.begin(), it->modes.end(), mode), it->modes.end());
    if (it->modes.empty()) list.erase(it);
}

void KsRunLoop::addTimer(const Ref<KsTimer>& timer, const std::string& mode) { addEntry(timers_, timer, mode); }
void KsRunLoop::addSource(const Ref<KsRunLoopSource>& source, const std::string& mode) {
    addEntry(sources_, source, mode);
}
void KsRunLoop::addObserver(const Ref<KsRunLoopObserver>& observer, const std::string& mode) {
    addEntry(observers_, observer, mode);
}
void KsRunLoop::removeTimer(const Ref<KsTimer>& timer, const std::string& mode) { removeEntry(timers_, timer, mode); }
void KsRunLoop::removeSource(const Ref<KsRunLoopSource>& source, const std::string& mode) {
    removeEntry(sources_, source, mode);
}
void KsRunLoop::removeObserver(const Ref<KsRunLoopObserver>& observer, const std::string& mode) {
    removeEntry(observers_, observer, mode);
}

bool KsRunLoop::containsTimer(const Ref<KsTimer>& timer, const std::string& mode) const {
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& e : timers_)
        if (e.item == timer) return modesInclude(e.modes, mode);
    return false;
}

// The item's type is not known here, so the three lists are searched. The wake-up lets a sleeping
// run notice that its next timer is gone, or that the mode has become empty and the run can return
// Finished.
void KsRunLoop::itemInvalidated(KsRunLoopItem* item) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto drop = [item](auto& list) {
            list.erase(std::remove_if(list.begin(), list.end(), [item](const auto& e) { return e.item.get() == item; }),
                       list.end());
        };
        drop(timers_);
        drop(sources_);
        drop(observers_);
    }
    wakeUp();
}

// ---- performs ----

void KsRunLoop::perform(std::function<void()> fn, std::vector<std::string> modes) {
    if (!fn) throw KsException(KsInvalidArgumentException, "Argument \"block\" cannot be null");
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (threadGone_) return;
        performs_.push_back(PerformEntry{nextPerformSeq_++, std::move(fn), std::move(modes), nullptr});
    }
    wakeUp();
}

bool KsRunLoop::performAndWait(std::function<void()> fn, std::vector<std::string> modes) {
    if (!fn) throw KsException(KsInvalidArgumentException, "Argument \"block\" cannot be null");
    // Queueing here would block the very thread that has to run the block. The modes are not
    // looked at in this case.
    if (isCurrent()) {
        fn();
        return true;
    }
    auto wait = std::make_shared<WaitState>();
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (threadGone_) return false;
        performs_.push_back(PerformEntry{nextPerformSeq_++, std::move(fn), std::move(modes), wait});
    }
    wakeUp();
    // lock_ is no longer held, so the loop can take the entry. The wait has no time limit: it
    // lasts until the loop runs in a matching mode, its thread ends or the loop is destroyed.
    std::unique_lock<std::mutex> guard(wait->lock);
    wait->cv.wait(guard, [&] { return wait->done; });
    return wait->ran;
}

bool KsRunLoop::performOnMainThread(std::function<void()> fn, bool waitUntilDone) {
    if (waitUntilDone) return main().performAndWait(std::move(fn));
    main().perform(std::move(fn));
    return true;
}

// Sequence numbers mark the end of the pass: if nextPerformSeq_ is 5, entries 0 to 4 may run now,
// and one that a running block adds gets 5 and stays queued. Without this, a block that queues
// itself again would keep the pass from ending.
size_t KsRunLoop::runPerforms(const std::string& mode, size_t limit) {
    uint64_t end;
    {
        std::lock_guard<std::mutex> guard(lock_);
        end = nextPerformSeq_;  // performs added while these run wait for the next pass
    }
    size_t count = 0;
    while (count < limit) {
        PerformEntry entry;
        {
            std::lock_guard<std::mutex> guard(lock_);
            auto it = std::find_if(performs_.begin(), performs_.end(),
                                   [&](const PerformEntry& p) { return p.seq < end && modesInclude(p.modes, mode); });
            if (it == performs_.end()) break;
            entry = std::move(*it);
            performs_.erase(it);
        }
        ++count;
        bool completed = false;
        // This runs also when fn raises: completed is then still false, performAndWait() answers
        // false and the exception carries on out of the run.
        KsScopeExit finish([&entry, &completed] {
            if (entry.wait) entry.wait->finish(completed);
        });
        entry.fn();
        completed = true;
    }
    return count;
}

// ---- passes ----

bool KsRunLoop::modeIsEmpty(const std::string& mode) const {
    // Observers are not counted, since they cannot wake the loop: a mode with nothing but
    // observers is empty. A queued perform is enough to keep it running.
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& e : timers_)
        if (modesInclude(e.modes, mode) && e.item->isValid()) return false;
    for (const auto& e : sources_)
        if (modesInclude(e.modes, mode) && e.item->isValid()) return false;
    for (const auto& p : performs_)
        if (modesInclude(p.modes, mode)) return false;
    return true;
}

void KsRunLoop::notifyObservers(const std::string& mode, KsRunLoopActivity activity) {
    std::vector<Ref<KsRunLoopObserver>> due;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (const auto& e : observers_)
            if ((e.item->activities_ & activity) && modesInclude(e.modes, mode)) due.push_back(e.item);
    }
    if (due.empty()) return;
    std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a->order_ < b->order_; });
    for (const auto& observer : due) {
        if (!observer->isValid()) continue;
        // An observer that does not repeat is invalidated after its callback, even when that
        // raises.
        KsScopeExit oneShot([&observer] {
            if (!observer->repeats_) observer->invalidate();
        });
        if (observer->callback_) observer->callback_(observer.get(), activity);
    }
}

double KsRunLoop::nextTimerDate(const std::string& mode) const {
    std::lock_guard<std::mutex> guard(lock_);
    double next = KsRunLoopDistantFuture;
    for (const auto& e : timers_)
        if (modesInclude(e.modes, mode) && e.item->isValid()) next = std::min(next, e.item->fireDate());
    return next;
}

namespace {
bool isSpent(const std::vector<Ref<KsTimer>>* spent, const KsTimer* timer) {
    return spent &&
           std::any_of(spent->begin(), spent->end(), [timer](const Ref<KsTimer>& t) { return t.get() == timer; });
}
}  // namespace

size_t KsRunLoop::fireDueTimers(const std::string& mode, std::vector<Ref<KsTimer>>* spent) {
    // One reading of the clock serves the whole call, so a timer that falls due during a callback
    // waits for the next pass.
    const double now = detail::absoluteTimeNow();
    std::vector<std::pair<double, Ref<KsTimer>>> due;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (const auto& e : timers_) {
            if (!modesInclude(e.modes, mode) || !e.item->isValid() || isSpent(spent, e.item.get())) continue;
            double date = e.item->fireDate();
            if (date <= now) due.emplace_back(date, e.item);
        }
    }
    std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    size_t fired = 0;
    for (auto& [date, timer] : due) {
        // An earlier callback may have invalidated, moved or removed this one.
        if (!timer->isValid() || timer->fireDate() > now || !containsTimer(timer, mode)) continue;
        ++fired;
        if (spent && timer->repeats()) spent->push_back(timer);
        timer->fireFromLoop(now);
    }
    return fired;
}

bool KsRunLoop::hasDuePerformsOrTimers(const std::string& mode, const std::vector<Ref<KsTimer>>& spent) const {
    const double now = detail::absoluteTimeNow();
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& e : timers_)
        if (modesInclude(e.modes, mode) && e.item->isValid() && e.item->fireDate() <= now &&
            !isSpent(&spent, e.item.get()))
            return true;
    for (const auto& p : performs_)
        if (modesInclude(p.modes, mode)) return true;
    return false;
}

size_t KsRunLoop::waitForSources(const std::string& mode, double timeout, size_t limit, bool* woken) {
    std::vector<Ref<KsRunLoopSource>> watched;
    std::vector<pollfd> fds;
    // Slot 0 is the wake-up descriptor, so the source in fds[i] is watched[i - 1]; both lists must
    // grow together.
    fds.push_back(pollfd{wakeFd_, POLLIN, 0});
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (const auto& e : sources_) {
            if (!modesInclude(e.modes, mode)) continue;
            uint32_t events = e.item->events();
            short pollEvents = 0;
            if (events & KsRunLoopSource::Read) pollEvents |= POLLIN;
            if (events & KsRunLoopSource::Write) pollEvents |= POLLOUT;
            // A source with no events to watch is left out; otherwise ppoll() would still report
            // errors and hang-ups on it.
            if (!pollEvents) continue;
            watched.push_back(e.item);
            fds.push_back(pollfd{e.item->fd_, pollEvents, 0});
        }
    }
    timespec ts{};
    timespec* tsp = nullptr;
    if (timeout >= 0) {
        // The cap keeps the conversion to time_t in range. A timeout of 2.25 becomes 2 seconds and
        // 250000000 nanoseconds; one cut off by the cap just leads to another pass.
        timeout = std::min(timeout, 1e9);
        ts.tv_sec = static_cast<time_t>(timeout);
        ts.tv_nsec = static_cast<long>((timeout - std::floor(timeout)) * 1e9);
        tsp = &ts;
    }
    int n = ppoll(fds.data(), fds.size(), tsp, nullptr);
    *woken = false;
    if (n <= 0) return 0;  // timed out, or interrupted: the caller looks at its timers again
    if (fds[0].revents & POLLIN) {
        uint64_t value;
        // Reading the counter resets it; the next read fails because the descriptor is
        // non-blocking, and the loop ends. Left unread, the counter would make each later wait
        // return at once.
        while (read(wakeFd_, &value, sizeof value) > 0) {
        }
        *woken = true;
    }
    size_t handled = 0;
    // Ready sources beyond the limit are not lost: ppoll() reports a state, not a change, so they
    // show up again in the next call.
    for (size_t i = 1; i < fds.size() && handled < limit; ++i) {
        short r = fds[i].revents;
        if (!r) continue;
        KsRunLoopSource* source = watched[i - 1].get();
        if (!source->isValid()) continue;
        // The mask is read again, since a callback or another thread may have called setEvents()
        // after the poll. If Read and Write were ready (3) but only Read (1) is still watched, the
        // callback gets 3 & 1 = 1; if nothing is left, it is not called.
        const uint32_t watchedEvents = source->events();
        uint32_t events = 0;
        if (r & POLLIN) events |= KsRunLoopSource::Read;
        if (r & POLLOUT) events |= KsRunLoopSource::Write;
        if (r & (POLLERR | POLLHUP | POLLNVAL)) events |= watchedEvents;
        events &= watchedEvents;
        if (!events) continue;
        if (r & POLLNVAL) {
            // A closed descriptor would be reported on every pass; the source is dead.
            source->invalidate();
        }
        ++handled;
        if (source->callback_) source->callback_(source, events);
    }
    return handled;
}

namespace {
// Keeps the mode stack right whatever a callback raises.
struct ModeScope {
    std::mutex& lock;
    std::vector<std::string>& stack;
    ModeScope(std::mutex& l, std::vector<std::string>& s, const std::string& mode) : lock(l), stack(s) {
        std::lock_guard<std::mutex> guard(lock);
        stack.push_back(mode);
    }
    ~ModeScope() {
        std::lock_guard<std::mutex> guard(lock);
        stack.pop_back();
    }
};
}  // namespace

KsRunLoopRunResult KsRunLoop::runMode(const std::string& mode, double untilDate, bool returnAfterSourceHandled) {
    requireOwnThread("runMode:");
    if (mode.empty() || mode == KsRunLoopCommonModes || modeIsEmpty(mode)) return KsRunLoopRunResult::Finished;
    if (takeStop()) return KsRunLoopRunResult::Stopped;

    // The mode stays on the stack until return, so observers of KsRunLoopExit still see it in
    // currentMode().
    ModeScope scope(lock_, modeStack_, mode);
    notifyObservers(mode, KsRunLoopEntry);
    const size_t limit = returnAfterSourceHandled ? 1 : SIZE_MAX;
    KsRunLoopRunResult result;
    for (;;) {
        notifyObservers(mode, KsRunLoopBeforeTimers);
        notifyObservers(mode, KsRunLoopBeforeSources);
        size_t handled = runPerforms(mode, limit);

        double now = detail::absoluteTimeNow();
        bool stopPending;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // The flag is only looked at, not cleared: this pass must not sleep, and takeStop()
            // below has to find it still set.
            stopPending = stopped_;
        }
        // After a perform, past the date or with a stop pending, descriptors are checked without
        // sleeping. An untilDate in the past therefore still gives one full pass.
        bool poll = handled > 0 || untilDate <= now || stopPending;
        bool woken = false;
        if (poll) {
            if (handled < limit) handled += waitForSources(mode, 0, limit - handled, &woken);
        } else {
            notifyObservers(mode, KsRunLoopBeforeWaiting);
            double wakeAt = std::min(untilDate, nextTimerDate(mode));
            // The clock is read again because the observers took time. With wakeAt 100.5 and a
            // time of 100.2 the loop sleeps 0.3 seconds; at 101 the difference is negative and
            // becomes 0, since a negative timeout would mean forever.
            double timeout = wakeAt >= KsRunLoopDistantFuture ? -1 : std::max(0.0, wakeAt - detail::absoluteTimeNow());
            handled += waitForSources(mode, timeout, limit, &woken);
            notifyObservers(mode, KsRunLoopAfterWaiting);
        }
        // Timers fire after the wait, so that the checks below see what they left.
        fireDueTimers(mode);

        // The order of these checks decides the result. When a handled source or the date ends the
        // run first, a stop() from the same pass is not taken and stays set for the next run.
        if (handled > 0 && returnAfterSourceHandled) {
            result = KsRunLoopRunResult::HandledSource;
            break;
        }
        if (detail::absoluteTimeNow() >= untilDate) {
            result = KsRunLoopRunResult::TimedOut;
            break;
        }
        if (takeStop()) {
            result = KsRunLoopRunResult::Stopped;
            break;
        }
        if (modeIsEmpty(mode)) {
            result = KsRunLoopRunResult::Finished;
            break;
        }
    }
    notifyObservers(mode, KsRunLoopExit);
    return result;
}

void KsRunLoop::run() {
    for (;;) {
        KsRunLoopRunResult r = runMode(KsDefaultRunLoopMode, KsRunLoopDistantFuture);
        if (r == KsRunLoopRunResult::Stopped || r == KsRunLoopRunResult::Finished) return;
    }
}

size_t KsRunLoop::runUntilIdle(const std::string& mode) {
    requireOwnThread("runUntilIdle");
    if (mode.empty() || mode == KsRunLoopCommonModes) return 0;
    if (takeStop()) return 0;
    ModeScope scope(lock_, modeStack_, mode);
    notifyObservers(mode, KsRunLoopEntry);
    size_t total = 0;
    // Held until the call returns, so that no new timer takes the address of one that fired.
    std::vector<Ref<KsTimer>> spent;
    for (;;) {
        notifyObservers(mode, KsRunLoopBeforeTimers);
        size_t n = fireDueTimers(mode, &spent);
        notifyObservers(mode, KsRunLoopBeforeSources);
        n += runPerforms(mode, SIZE_MAX);
        bool woken = false;
        n += waitForSources(mode, 0, SIZE_MAX, &woken);
        total += n;
        if (takeStop()) break;
        // A wake-up counts as work too: it has been drained, and something may have been added
        // since this round looked at its lists.
        if (n > 0 || woken) continue;
        // Nothing left: this is where the loop would sleep.
        notifyObservers(mode, KsRunLoopBeforeWaiting);
        // Observers of the idle phase may have queued work, so the loop looks again. Timers in
        // spent must be left out here as well: one that is due again would otherwise keep the
        // rounds going without ever being fired.
        bool more = hasDuePerformsOrTimers(mode, spent);
        if (!more) {
            // The descriptor is polled but not read, so waitForSources() in the next round drains
            // it and reports the wake-up. This catches a source added by an observer, which the
            // check above does not cover.
            pollfd pfd{wakeFd_, POLLIN, 0};
            more = poll(&pfd, 1, 0) > 0;
        }
        notifyObservers(mode, KsRunLoopAfterWaiting);
        if (!more) break;
    }
    notifyObservers(mode, KsRunLoopExit);
    return total;
}
