/*
 * Turns timer deadlines and inotify events into event handlers that run on dispatch queues. One
 * service thread waits for both, collects the sources that are due together with a firing count or
 * event flags, and hands each value to signal(), which merges it into the pending data and queues
 * one handler run. The service's lock covers the timing and watch fields, the source's own lock
 * covers handlers, flags and data, and neither is taken while the other is held. Sources begin
 * inactive; cancel() first withdraws them from the service and then queues the cancel handler.
 */
#include "platform/Ks/runloop/KsDispatchSource.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <map>
#include <vector>

#include "platform/Ks/core/KsException.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "platform/Ks/runloop/KsThread.h"

KS_DEFINE_CLASS(KsDispatchSource, KsObject, nullptr)

// One thread serves every source: it sleeps in poll() on the inotify descriptor and a wake-up
// descriptor, with the nearest timer deadline as its time-out.
class KsDispatchSourceService {
public:
    static KsDispatchSourceService& shared() {
        // Never destroyed: its thread runs for the life of the process.
        static KsDispatchSourceService* service = new KsDispatchSourceService;
        return *service;
    }

    // The timing fields of sources are read and written under the service's lock only.
    void configureTimer(KsDispatchSource* source, uint64_t start, uint64_t interval, uint64_t leeway, bool arm) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            source->start_ = start;
            source->interval_ = interval;
            source->leeway_ = leeway;
        }
        if (arm) armTimer(source);
    }

    // Replaces the entry the source may already have, so that it owns at most one. A start of
    // KsDispatchTimeForever therefore only disarms the timer.
    void armTimer(KsDispatchSource* source) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            removeTimerLocked(source);
            if (source->start_ == KsDispatchTimeForever) return;
            source->deadline_ = source->start_ == KsDispatchTimeNow ? detail::hostTimeNanos() : source->start_;
            timers_.emplace(source->deadline_, Ref<KsDispatchSource>(source));
            ensureThreadLocked();
        }
        // The thread may be sleeping towards a later deadline, or with no time-out at all; waking
        // it makes it work out the time-out again.
        wake();
    }

    void removeTimer(KsDispatchSource* source) {
        std::lock_guard<std::mutex> guard(lock_);
        removeTimerLocked(source);
    }

    // Answers the watch descriptor, or -1.
    int addWatch(KsDispatchSource* source) {
        std::lock_guard<std::mutex> guard(lock_);
        if (inotifyFd_ < 0) inotifyFd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (inotifyFd_ < 0) return -1;
        // The kernel resolves the descriptor's link to the object it names, so folders that move
        // stay watched.
        std::string path = "/proc/self/fd/" + std::to_string(source->fd_);
        const uint32_t events = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_MODIFY |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB;
        // Watches may share an inode with other sources' watches: masks are only ever added.
        int wd = inotify_add_watch(inotifyFd_, path.c_str(), events | IN_MASK_ADD);
        if (wd < 0) return -1;
        source->watch_ = wd;
        watches_[wd].push_back(Ref<KsDispatchSource>(source));
        // The kernel reports a removed folder to its own watch only once the last descriptor on
        // it closes, and the source holds one: the folder's parent tells of the removal instead.
        char target[4096];
        // readlink() adds no terminating zero, so the path is built from the returned length.
        ssize_t len = readlink(path.c_str(), target, sizeof target - 1);
        struct stat st {};
        if (len > 0 && fstat(source->fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
            std::string full(target, static_cast<size_t>(len));
            size_t slash = full.rfind('/');
            // "/a/b" gives the parent "/a" and the entry "b", and "/tmp" gives the parent "/". The
            // root folder has no entry name and gets no parent watch.
            if (slash != std::string::npos && slash + 1 < full.size()) {
                std::string parent = slash == 0 ? "/" : full.substr(0, slash);
                // The parent may itself be watched by another source; without IN_MASK_ADD this
                // call would cut that watch down to IN_DELETE.
                int pwd = inotify_add_watch(inotifyFd_, parent.c_str(), IN_DELETE | IN_MASK_ADD | IN_ONLYDIR);
                if (pwd >= 0) {
                    source->parentWatch_ = pwd;
                    source->entryName_ = full.substr(slash + 1);
                    parents_[pwd].push_back(Ref<KsDispatchSource>(source));
                }
            }
        }
        ensureThreadLocked();
        // The service thread may be asleep without the inotify descriptor in its set.
        wake();
        return wd;
    }

    // Once this returns, the service no longer touches the source's descriptor: it uses the
    // descriptors of listed sources only, and under this lock. A watch number of -1 is in neither
    // map, so removing twice does nothing.
    void removeWatch(KsDispatchSource* source) {
        std::lock_guard<std::mutex> guard(lock_);
        forget(watches_, source->watch_, source);
        forget(parents_, source->parentWatch_, source);
        source->watch_ = -1;
        source->parentWatch_ = -1;
    }

private:
    KsDispatchSourceService() : wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    // The eventfd counter stays readable until serve() drains it, so a wake-up written just before
    // poll() is not lost.
    void wake() {
        uint64_t one = 1;
        ssize_t n = write(wakeFd_, &one, sizeof one);
        (void)n;
    }

    // Call with the lock held. The flag keeps what detach() answers, so after a false the next
    // timer or watch tries again.
    void ensureThreadLocked() {
        if (threadStarted_) return;
        threadStarted_ = KsThread::detach("KsDispatchSrc", KsThreadPriority::Normal, [this] { serve(); });
    }

    using WatchMap = std::map<int, std::vector<Ref<KsDispatchSource>>>;

    // Drops `source` from the sources of watch `wd`; the last one to go removes the watch.
    void forget(WatchMap& map, int wd, KsDispatchSource* source) {
        auto it = map.find(wd);
        if (it == map.end()) return;
        auto& list = it->second;
        list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& s) { return s.get() == source; }),
                   list.end());
        if (!list.empty()) return;
        map.erase(it);
        // inotify gives one number per inode, so a folder can be in both maps at once: watched for
        // itself and as the parent of another watched folder. The kernel's watch goes only when
        // neither map needs it.
        if (watches_.find(wd) == watches_.end() && parents_.find(wd) == parents_.end())
            inotify_rm_watch(inotifyFd_, wd);
    }

    // The open descriptor keeps the inode readable after its last name is gone, with a link count
    // of zero. A failing fstat() counts as still linked.
    static bool isUnlinked(const KsDispatchSource* source) {
        struct stat st {};
        return fstat(source->fd_, &st) == 0 && st.st_nlink == 0;
    }

    void removeTimerLocked(KsDispatchSource* source) {
        for (auto it = timers_.begin(); it != timers_.end(); ++it)
            if (it->second.get() == source) {
                timers_.erase(it);
                return;
            }
    }

    // Several kernel bits fold into one flag: a new entry in a folder and a write to a file both
    // come out as Write. IN_UNMOUNT arrives without being asked for in the watch mask.
    static uint32_t flagsFor(uint32_t inotifyMask) {
        uint32_t flags = 0;
        if (inotifyMask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_MODIFY))
            flags |= KsDispatchSource::Write;
        if (inotifyMask & IN_ATTRIB) flags |= KsDispatchSource::Attrib;
        if (inotifyMask & IN_DELETE_SELF) flags |= KsDispatchSource::Delete;
        if (inotifyMask & IN_MOVE_SELF) flags |= KsDispatchSource::Rename;
        if (inotifyMask & IN_UNMOUNT) flags |= KsDispatchSource::Revoke;
        return flags;
    }

    // Call with the service's lock held. It only collects what is due, so that signal() can run
    // after the lock is released.
    void readInotify(std::vector<std::pair<Ref<KsDispatchSource>, uint64_t>>& due) {
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            ssize_t n = read(inotifyFd_, buffer, sizeof buffer);
            if (n <= 0) return;
            for (ssize_t off = 0; off + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buffer + off);
                // Records vary in length: a fixed header and then len bytes of padded name. The
                // offset moves on before the checks below, so the continue cannot meet the same
                // record again.
                off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
                auto parent = parents_.find(ev->wd);
                if (parent != parents_.end() && (ev->mask & IN_DELETE) && ev->len > 0) {
                    // The name alone is not enough: the watched folder may have moved away and
                    // another of the same name been removed, so its own link count is checked too.
                    std::string entry(ev->name);
                    for (const auto& source : parent->second)
                        if (source->entryName_ == entry && (source->mask_ & KsDispatchSource::Delete) &&
                            isUnlinked(source.get()))
                            due.emplace_back(source, KsDispatchSource::Delete);
                }
                auto it = watches_.find(ev->wd);
                if (it == watches_.end()) continue;
                uint32_t flags = flagsFor(ev->mask);
                for (const auto& source : it->second) {
                    // With a mask of Delete and Write (0x3), the IN_ATTRIB of an unlinked file
                    // gives 0x8, Delete makes it 0x9, and the mask leaves 0x1. A non-zero len
                    // would mean the event concerns an entry of a watched folder, not the folder
                    // itself.
                    uint32_t mine = flags;
                    // A file's last link going away shows as a change of its attributes.
                    if ((ev->mask & IN_ATTRIB) && ev->len == 0 && isUnlinked(source.get()))
                        mine |= KsDispatchSource::Delete;
                    if (mine & source->mask_) due.emplace_back(source, mine & source->mask_);
                }
                if (ev->mask & IN_IGNORED) {
                    // The kernel dropped the watch (the object is gone): nothing more will come.
                    for (const auto& source : it->second) source->watch_ = -1;
                    watches_.erase(it);
                }
            }
        }
    }

    void serve() {
        for (;;) {
            std::vector<std::pair<Ref<KsDispatchSource>, uint64_t>> due;
            int timeoutMs = -1;
            int inotifyFd;
            {
                std::lock_guard<std::mutex> guard(lock_);
                const uint64_t now = detail::hostTimeNanos();
                while (!timers_.empty() && timers_.begin()->first <= now) {
                    Ref<KsDispatchSource> source = timers_.begin()->second;
                    timers_.erase(timers_.begin());
                    uint64_t fires = 1;
                    if (source->interval_ != KsDispatchTimeForever && source->interval_ > 0) {
                        // Missed firings are counted, not repeated.
                        uint64_t late = now - source->deadline_;
                        // With a deadline of 100, an interval of 30 and now at 170, late is 70 and
                        // fires is 1 + 2 = 3, so the next deadline is 100 + 90 = 190. A deadline
                        // stored again lies after now, so this loop does not take the same timer
                        // twice in one pass.
                        fires += late / source->interval_;
                        // A deadline past the end of time means the timer never fires again.
                        uint64_t step;
                        if (__builtin_mul_overflow(fires, source->interval_, &step) ||
                            __builtin_add_overflow(source->deadline_, step, &source->deadline_) ||
                            source->deadline_ >= KsDispatchTimeForever) {
                            source->deadline_ = KsDispatchTimeForever;
                        } else {
                            timers_.emplace(source->deadline_, source);
                        }
                    } else {
                        // An interval of 0 ends here as well and makes a timer that fires once.
                        source->deadline_ = KsDispatchTimeForever;
                    }
                    due.emplace_back(std::move(source), fires);
                }
                if (!timers_.empty()) {
                    // A wait of 1 ns becomes 1 ms, and 1,500,000 ns become 2 ms. The cap of about
                    // twelve days keeps the value within an int; a longer wait wakes, finds
                    // nothing due and sleeps again.
                    uint64_t wait = timers_.begin()->first - now;
                    // Round up: waking early would only loop.
                    timeoutMs = static_cast<int>(std::min<uint64_t>((wait + 999999) / 1000000, 1u << 30));
                }
                // Copied under the lock because addWatch() may open the descriptor later; its
                // wake-up brings on the pass that picks it up.
                inotifyFd = inotifyFd_;
            }
            for (auto& [source, value] : due) source->signal(value);
            due.clear();

            pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {inotifyFd, POLLIN, 0}};
            int n = poll(fds, inotifyFd >= 0 ? 2 : 1, timeoutMs);
            if (n <= 0) continue;
            if (fds[0].revents & POLLIN) {
                uint64_t value;
                // The first read resets the counter to zero and the next fails with EAGAIN, which
                // ends the loop.
                while (read(wakeFd_, &value, sizeof value) > 0) {
                }
            }
            if (inotifyFd >= 0 && (fds[1].revents & POLLIN)) {
                {
                    std::lock_guard<std::mutex> guard(lock_);
                    readInotify(due);
                }
                for (auto& [source, value] : due) source->signal(value);
            }
        }
    }

    const int wakeFd_;
    int inotifyFd_ = -1;
    std::mutex lock_;
    bool threadStarted_ = false;
    std::multimap<uint64_t, Ref<KsDispatchSource>> timers_;
    WatchMap watches_;
    WatchMap parents_;  // watches of the folders that hold watched folders
};

KsDispatchSource::KsDispatchSource(Type type, int fd, uint32_t mask, KsDispatchQueue& queue)
    : type_(type), fd_(fd), mask_(mask), queue_(&queue) {}

// Nothing to withdraw here: the service holds a reference to each source in its lists, so none is
// destroyed while listed.
KsDispatchSource::~KsDispatchSource() = default;

Ref<KsDispatchSource> KsDispatchSource::makeTimer(KsDispatchQueue& queue) {
    return Ref<KsDispatchSource>::adopt(new KsDispatchSource(Type::Timer, -1, 0, queue));
}

// Watching begins at once, but signal() discards what arrives before start(). The service holds
// the source too, so dropping the caller's reference does not stop it; cancel() does.
Ref<KsDispatchSource> KsDispatchSource::makeVnode(int fd, uint32_t mask, KsDispatchQueue& queue) {
    if (fd < 0 || fcntl(fd, F_GETFD) < 0) return nullptr;
    Ref<KsDispatchSource> source = Ref<KsDispatchSource>::adopt(new KsDispatchSource(Type::Vnode, fd, mask, queue));
    if (KsDispatchSourceService::shared().addWatch(source.get()) < 0) return nullptr;
    return source;
}

// Before start() this only stores the values. On a running timer it also drops the old deadline
// and arms the timer from the new start.
void KsDispatchSource::setTimer(uint64_t start, uint64_t intervalNs, uint64_t leewayNs) {
    if (type_ != Type::Timer) throw KsException(KsInvalidArgumentException, "setTimer: the source is not a timer");
    bool arm;
    {
        std::lock_guard<std::mutex> guard(lock_);
        arm = started_ && !cancelled_;
    }
    KsDispatchSourceService::shared().configureTimer(this, start, intervalNs, leewayNs, arm);
}

// Ignored after cancel(): a handler stored once the cancel block has cleared both could form a
// cycle that nothing breaks.
void KsDispatchSource::setEventHandler(Block handler) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!cancelled_) eventHandler_ = std::move(handler);
}

void KsDispatchSource::setCancelHandler(Block handler) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!cancelled_) cancelHandler_ = std::move(handler);
}

void KsDispatchSource::start() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (started_ || cancelled_) return;
        started_ = true;
    }
    if (type_ == Type::Timer) KsDispatchSourceService::shared().armTimer(this);
}

bool KsDispatchSource::isCancelled() const {
    std::lock_guard<std::mutex> guard(lock_);
    return cancelled_;
}

uint64_t KsDispatchSource::data() const {
    std::lock_guard<std::mutex> guard(lock_);
    return data_;
}

// The order matters: the flag stops new signals, then the service lets go of the descriptor, and
// only then is the cancel handler queued, since that handler may close the descriptor. Only the
// first call gets past the flag.
void KsDispatchSource::cancel() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (cancelled_) return;
        cancelled_ = true;
    }
    if (type_ == Type::Timer) {
        KsDispatchSourceService::shared().removeTimer(this);
    } else {
        KsDispatchSourceService::shared().removeWatch(this);
    }
    Ref<KsDispatchSource> self(this);
    queue_->async([self] {
        Block handler;
        {
            std::lock_guard<std::mutex> guard(self->lock_);
            handler = std::move(self->cancelHandler_);
            // Handlers often hold the source; dropping them here breaks that cycle.
            self->eventHandler_ = nullptr;
            self->cancelHandler_ = nullptr;
        }
        if (handler) handler();
    });
}

// Values that arrive before the handler runs share one run: timer counts of 1 and 3 give data 4,
// and Write then Attrib give 0x2 | 0x8 = 0xa. A source that is not started or is cancelled drops
// them.
void KsDispatchSource::signal(uint64_t value) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!started_ || cancelled_) return;
        if (type_ == Type::Timer) {
            pending_ += value;
        } else {
            pending_ |= value;
        }
        if (handlerQueued_) return;
        handlerQueued_ = true;
    }
    Ref<KsDispatchSource> self(this);
    queue_->async([self] { self->runEventHandler(); });
}

// The queued flag is cleared in the same locked step that takes the pending value, so a later
// signal queues a new run. The handler is copied and called without the lock because it may call
// data(), cancel() or setEventHandler(), which take it.
void KsDispatchSource::runEventHandler() {
    Block handler;
    {
        std::lock_guard<std::mutex> guard(lock_);
        handlerQueued_ = false;
        if (cancelled_) return;
        data_ = std::exchange(pending_, 0);
        handler = eventHandler_;
    }
    if (handler) handler();
}
