#pragma once
// Per-thread event loops. A run loop runs in one mode at a time and serves the timers, file
// descriptor sources, observers and performs registered for that mode. Everything may be added,
// removed or invalidated from any thread; running is done by the loop's own thread only.
//
// Times are absolute times: seconds since 2001-01-01 00:00:00 UTC.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Ks/core/KsObject.h"

class KsRunLoop;
class KsTimer;

VX_EXPORT extern const char* const KsDefaultRunLoopMode;
// Not a mode of its own: items added for it are in every common mode.
VX_EXPORT extern const char* const KsRunLoopCommonModes;
VX_EXPORT extern const char* const KsEventTrackingRunLoopMode;
VX_EXPORT extern const char* const KsModalPanelRunLoopMode;

// A date later than any run lasts.
inline constexpr double KsRunLoopDistantFuture = 63113904000.0;

enum class KsRunLoopRunResult {
    Finished = 1,       // the mode has nothing that could wake it
    Stopped = 2,        // stop() was called
    TimedOut = 3,       // the date passed
    HandledSource = 4,  // one source was handled and the caller asked to return then
};

enum KsRunLoopActivity : uint32_t {
    KsRunLoopEntry = 1u << 0,
    KsRunLoopBeforeTimers = 1u << 1,
    KsRunLoopBeforeSources = 1u << 2,
    KsRunLoopBeforeWaiting = 1u << 5,
    KsRunLoopAfterWaiting = 1u << 6,
    KsRunLoopExit = 1u << 7,
    KsRunLoopAllActivities = 0x0FFFFFFFu,
};

namespace detail {
// The clock of run loops, timers and dispatch sources: KsClock, so a test clock applies.
double absoluteTimeNow();
uint64_t hostTimeNanos();
}  // namespace detail

// What timers, sources and observers share: validity and the one run loop they belong to.
class VX_EXPORT KsRunLoopItem : public KsObject {
public:
    bool isValid() const;
    // Removes the item from its run loop for good. Any thread.
    void invalidate();

protected:
    KsRunLoopItem() = default;
    // The loop the item was added to, retained, or null.
    Ref<KsRunLoop> loop() const;
    mutable std::mutex itemLock_;

private:
    friend class KsRunLoop;
    bool valid_ = true;
    KsRunLoop* loop_ = nullptr;  // weak; cleared by the loop when it goes away
};

// Called around the phases of a run loop's passes.
class VX_EXPORT KsRunLoopObserver : public KsRunLoopItem {
    KS_DECLARE_CLASS(KsRunLoopObserver)
public:
    using Callback = std::function<void(KsRunLoopObserver*, KsRunLoopActivity)>;
    // `activities` is a mask of KsRunLoopActivity; observers are called in increasing `order`.
    KsRunLoopObserver(uint32_t activities, bool repeats, int64_t order, Callback callback);
    uint32_t activities() const { return activities_; }
    bool repeats() const { return repeats_; }
    int64_t order() const { return order_; }

private:
    friend class KsRunLoop;
    uint32_t activities_;
    bool repeats_;
    int64_t order_;
    Callback callback_;
};

// A file descriptor watched for reading and/or writing. The callback gets the ready events; an
// error or hang-up on the descriptor is reported as every watched event, so the callback sees the
// failure when it reads or writes. A descriptor closed under a source invalidates the source.
class VX_EXPORT KsRunLoopSource : public KsRunLoopItem {
    KS_DECLARE_CLASS(KsRunLoopSource)
public:
    enum Events : uint32_t { Read = 1, Write = 2 };
    using Callback = std::function<void(KsRunLoopSource*, uint32_t events)>;
    KsRunLoopSource(int fd, uint32_t events, Callback callback);
    int fileDescriptor() const { return fd_; }
    uint32_t events() const;
    // Changes the watched events; any thread.
    void setEvents(uint32_t events);

private:
    friend class KsRunLoop;
    int fd_;
    uint32_t events_;
    Callback callback_;
};

class VX_EXPORT KsRunLoop : public KsObject {
    KS_DECLARE_CLASS(KsRunLoop)
public:
    // The calling thread's loop, made on first use; on the main thread, the main loop.
    static KsRunLoop& current();
    // The loop of the initial thread of the process.
    static KsRunLoop& main();

    // Runs `mode` until `untilDate`, stop(), an empty mode or, when asked, the first handled
    // source (a perform or a ready descriptor; timers do not count). Own thread only.
    KsRunLoopRunResult runMode(const std::string& mode, double untilDate, bool returnAfterSourceHandled = false);
    // Runs the default mode until stop() or until the mode has nothing left.
    void run();
    // Handles everything that is ready in `mode` without ever sleeping: due timers, performs,
    // ready descriptors and the idle phase (observers before waiting), again and again until a
    // whole round finds nothing to do. A repeating timer fires at most once in a call: one whose
    // callback takes longer than its interval is due again as soon as it returns, and the loop
    // would never be idle. Answers the number of timers, performs and sources handled.
    size_t runUntilIdle(const std::string& mode = KsDefaultRunLoopMode);

    // Makes the innermost run return Stopped; a stop while the loop is not running makes the next
    // run return at once. Any thread.
    void stop();
    // Makes a sleeping loop look at its timers and sources again. Any thread.
    void wakeUp();
    // The mode of the innermost run, or an empty string when the loop does not run.
    std::string currentMode() const;
    bool isRunning() const { return !currentMode().empty(); }
    // The date of the next timer of `mode`, or KsRunLoopDistantFuture.
    double nextTimerDate(const std::string& mode) const;
    // True for the loop of the calling thread.
    bool isCurrent() const;
    // True when a registration for `modes` is active while a loop runs in `mode`.
    static bool modesInclude(const std::vector<std::string>& modes, const std::string& mode);

    // Registration, from any thread. An item belongs to one loop; adding it to another raises.
    void addTimer(const Ref<KsTimer>& timer, const std::string& mode);
    void addSource(const Ref<KsRunLoopSource>& source, const std::string& mode);
    void addObserver(const Ref<KsRunLoopObserver>& observer, const std::string& mode);
    void removeTimer(const Ref<KsTimer>& timer, const std::string& mode);
    void removeSource(const Ref<KsRunLoopSource>& source, const std::string& mode);
    void removeObserver(const Ref<KsRunLoopObserver>& observer, const std::string& mode);
    bool containsTimer(const Ref<KsTimer>& timer, const std::string& mode) const;

    // Runs `fn` on this loop's thread when the loop next runs in one of `modes`, in the order of
    // the calls. Any thread.
    void perform(std::function<void()> fn, std::vector<std::string> modes = {KsRunLoopCommonModes});
    // The same, then waits until `fn` has run. On the loop's own thread, `fn` runs at once.
    // Answers false when the loop's thread ended before `fn` could run (or `fn` raised).
    bool performAndWait(std::function<void()> fn, std::vector<std::string> modes = {KsRunLoopCommonModes});
    // Performs on the main loop, waiting or not.
    static bool performOnMainThread(std::function<void()> fn, bool waitUntilDone);

protected:
    ~KsRunLoop() override;

private:
    friend class KsRunLoopItem;
    friend class KsTimer;
    friend class KsRunLoopSource;
    struct ThreadHolder;
    struct WaitState;

    template <class T>
    struct Entry {
        Ref<T> item;
        std::vector<std::string> modes;
    };
    struct PerformEntry {
        uint64_t seq;
        std::function<void()> fn;
        std::vector<std::string> modes;
        std::shared_ptr<WaitState> wait;
    };

    explicit KsRunLoop(long threadID);
    void requireOwnThread(const char* what) const;
    void threadDidExit();
    void itemInvalidated(KsRunLoopItem* item);
    void claim(KsRunLoopItem* item);
    template <class T>
    void addEntry(std::vector<Entry<T>>& list, const Ref<T>& item, const std::string& mode);
    template <class T>
    void removeEntry(std::vector<Entry<T>>& list, const Ref<T>& item, const std::string& mode);

    bool modeIsEmpty(const std::string& mode) const;
    void notifyObservers(const std::string& mode, KsRunLoopActivity activity);
    // `spent`, when given, holds the repeating timers that already fired: they are passed over,
    // and those that fire now are added.
    size_t fireDueTimers(const std::string& mode, std::vector<Ref<KsTimer>>* spent = nullptr);
    size_t runPerforms(const std::string& mode, size_t limit);
    bool hasDuePerformsOrTimers(const std::string& mode, const std::vector<Ref<KsTimer>>& spent) const;
    // Waits up to `timeout` seconds (negative: forever) for the wake-up or a source, then handles
    // at most `limit` ready sources. `*woken` tells whether the wake-up was signalled.
    size_t waitForSources(const std::string& mode, double timeout, size_t limit, bool* woken);
    bool takeStop();

    const long threadID_;
    const int wakeFd_;
    mutable std::mutex lock_;
    std::vector<Entry<KsTimer>> timers_;
    std::vector<Entry<KsRunLoopSource>> sources_;
    std::vector<Entry<KsRunLoopObserver>> observers_;
    std::deque<PerformEntry> performs_;
    uint64_t nextPerformSeq_ = 0;
    bool stopped_ = false;
    bool threadGone_ = false;
    std::vector<std::string> modeStack_;
};
