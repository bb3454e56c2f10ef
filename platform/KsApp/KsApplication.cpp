#include "platform/KsApp/KsApplication.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "platform/Ks/core/KsClock.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/core/KsScopeGuard.h"
#include "platform/Ks/core/KsUndoManager.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "platform/KsApp/KsBackendPrivate.h"
#include "platform/KsApp/KsWindow.h"

KS_DEFINE_CLASS(KsApplication, KsResponder, nullptr)

const char* const KsApplicationDidBecomeActiveNotification = "KsApplicationDidBecomeActiveNotification";
const char* const KsApplicationDidResignActiveNotification = "KsApplicationDidResignActiveNotification";

KsBackend::~KsBackend() = default;

struct KsModalSession {
    KsWindow* window;
    int64_t response = KsModalResponseContinue;
};

namespace {
std::mutex gSharedMutex;
Ref<KsApplication> gShared;

std::string environmentBackend() {
    const char* name = std::getenv("VEXILO_UI_BACKEND");
    return name && *name ? std::string(name) : std::string("headless");
}
}  // namespace

KsApplication* KsApplication::shared() {
    std::lock_guard<std::mutex> lock(gSharedMutex);
    if (!gShared) gShared = makeRef<KsApplication>(environmentBackend());
    return gShared.get();
}

KsApplication* KsApplication::sharedWithWindows(std::string* why) {
    KsApplication* app = nullptr;
    try {
        app = shared();
    } catch (const KsException& e) {
        if (why) *why = e.reason();
        return nullptr;
    }
    if (app->isHeadless()) {
        if (why) *why = "no window can open headless: set VEXILO_UI_BACKEND=x11 and DISPLAY";
        return nullptr;
    }
    return app;
}

void KsApplication::setShared(Ref<KsApplication> application) {
    Ref<KsApplication> old;
    {
        std::lock_guard<std::mutex> lock(gSharedMutex);
        old = std::exchange(gShared, std::move(application));
    }
}

KsApplication::KsApplication(const std::string& backend) : backendName_(backend) {
    if (backend == "headless") {
        backend_ = KsMakeHeadlessBackend();
    } else if (backend == "x11") {
        std::string error;
        backend_ = KsMakeX11Backend(&error);
        if (!backend_) KsException::raise(KsGenericException, "The x11 backend cannot start: %@", error);
    } else {
        KsException::raise(KsInvalidArgumentException,
                           "Unknown user-interface backend \"%@\" (VEXILO_UI_BACKEND is headless or x11)", backend);
    }
    for (const KsBackend::ScreenInfo& info : backend_->screens())
        screens_.push_back(makeRef<KsScreen>(info.frame, info.displayID));
}

KsApplication::~KsApplication() {
    if (wakeFd_ >= 0) close(wakeFd_);
}

std::vector<KsWindow*> KsApplication::windows() const { return windows_; }
std::vector<KsWindow*> KsApplication::orderedWindows() const { return ordered_; }

KsWindow* KsApplication::windowWithNumber(uint64_t number) const {
    for (KsWindow* w : windows_)
        if (w->windowNumber() == number) return w;
    return nullptr;
}

void KsApplication::windowCreated(KsWindow* window) { windows_.push_back(window); }

void KsApplication::windowClosed(KsWindow* window) {
    unorderWindow(window);
    windows_.erase(std::remove(windows_.begin(), windows_.end(), window), windows_.end());
    for (auto& session : modal_)
        if (session->window == window && session->response == KsModalResponseContinue)
            session->response = KsModalResponseAbort;
    if (keyWindow_ == window) setKeyWindow(nullptr);
    if (mainWindow_ == window) setMainWindow(nullptr);
    for (auto& event : queue_)
        if (event->window() == window) event->setWindow(nullptr);
}

void KsApplication::orderWindow(KsWindow* window, bool front) {
    ordered_.erase(std::remove(ordered_.begin(), ordered_.end(), window), ordered_.end());
    // Front of the windows of its level, or back of them.
    auto at = ordered_.begin();
    if (front) {
        while (at != ordered_.end() && (*at)->level() > window->level()) ++at;
    } else {
        while (at != ordered_.end() && (*at)->level() >= window->level()) ++at;
    }
    ordered_.insert(at, window);
}

void KsApplication::unorderWindow(KsWindow* window) {
    ordered_.erase(std::remove(ordered_.begin(), ordered_.end(), window), ordered_.end());
    if (keyWindow_ == window) setKeyWindow(nullptr);
    if (mainWindow_ == window) setMainWindow(nullptr);
}

void KsApplication::setKeyWindow(KsWindow* window) {
    if (keyWindow_ == window) return;
    KsWindow* old = std::exchange(keyWindow_, window);
    if (old) old->resignKeyInternal();
}

void KsApplication::setMainWindow(KsWindow* window) {
    if (mainWindow_ == window) return;
    KsWindow* old = std::exchange(mainWindow_, window);
    if (old) old->resignMainInternal();
}

void KsApplication::postEvent(KsEvent* event, bool atStart) {
    if (!event) return;
    if (atStart)
        queue_.push_front(Ref<KsEvent>(event));
    else
        queue_.push_back(Ref<KsEvent>(event));
    KsRunLoop::main().wakeUp();
}

Ref<KsEvent> KsApplication::takeMatching(uint64_t mask, bool dequeue) {
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if (mask & KsEventMaskFromType((*it)->type())) {
            Ref<KsEvent> event = *it;
            if (dequeue) queue_.erase(it);
            return event;
        }
    }
    return nullptr;
}

namespace {
// A headless read with nothing that could post an event before its date sleeps to the date when it
// is this near; a later date would only hang a test, so the read raises instead.
constexpr double kHeadlessLongestSleep = 60;
}  // namespace

void KsApplication::displayWindowsIfNeeded() {
    for (KsWindow* window : orderedWindows())
        if (window->viewsNeedDisplay()) window->displayIfNeeded();
}

Ref<KsEvent> KsApplication::nextEventMatchingMask(uint64_t mask, double untilDate, const std::string& mode,
                                                  bool dequeue) {
    std::string outerMode = std::exchange(mode_, mode);
    struct Restore {
        std::string& mode;
        std::string old;
        ~Restore() { mode = old; }
    } restore{mode_, outerMode};
    const bool forRun = std::exchange(readingForRun_, false);
    KsRunLoop& loop = KsRunLoop::current();
    double started = KsClock::hostTime();
    // What the timers, performs and queued blocks just run changed shows before the read waits:
    // in a tracking loop (a drag, a menu) before each event it reads, and in the main loop also
    // while no event comes (a chart fed each frame, a log line from another thread).
    while (true) {
        loop.runUntilIdle(mode);
        displayWindowsIfNeeded();
        // Last before the queue is looked at and the wait: drawing and timers may have made Xlib
        // read events off the connection, which a wait on the connection would not see.
        backend_->pumpEvents(this, 0);
        if (forRun && stopRequested_) return nullptr;
        if (Ref<KsEvent> event = takeMatching(mask, dequeue)) return event;
        double now = KsClock::absoluteTime();
        if (now >= untilDate) return nullptr;
        double next = loop.nextTimerDate(mode);
        double wakeAt = std::min(next, untilDate);
        if (isHeadless()) {
            // Nothing outside the process can post an event: wait only for timers due before the
            // date (and only as long as the time-out allows), or sleep to a near date.
            if (headlessTimeout_ > 0 && KsClock::hostTime() - started >= headlessTimeout_)
                KsException::raise(KsInternalInconsistencyException, "headless event queue is empty");
            const bool timerFirst = next < untilDate && next < KsRunLoopDistantFuture;
            if (!timerFirst && untilDate - now > kHeadlessLongestSleep)
                KsException::raise(KsInternalInconsistencyException, "headless event queue is empty");
            if (headlessTimeout_ > 0) wakeAt = std::min(wakeAt, now + headlessTimeout_);
        }
        waitUntil(loop, mode, wakeAt);
    }
}

// Sleeps in the run loop until `date`, a timer or perform of `mode`, a wake-up, or (with windows)
// something to read on the display connection.
void KsApplication::waitUntil(KsRunLoop& loop, const std::string& mode, double date) {
    if (!waitSource_) {
        wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        waitSource_ = makeRef<KsRunLoopSource>(wakeFd_, KsRunLoopSource::Read, [](KsRunLoopSource* source, uint32_t) {
            uint64_t value;
            while (read(source->fileDescriptor(), &value, sizeof value) > 0) {
            }
        });
        if (int fd = backend_->connectionFileDescriptor(); fd >= 0) {
            connectionSource_ = makeRef<KsRunLoopSource>(
                fd, KsRunLoopSource::Read, [this](KsRunLoopSource*, uint32_t) { backend_->pumpEvents(this, 0); });
        }
    }
    // The sources are in the loop only while the read waits: other runs of the loop (and their
    // "nothing left to run" answer) stay as they were.
    loop.addSource(waitSource_, mode);
    if (connectionSource_) loop.addSource(connectionSource_, mode);
    struct Remove {
        KsRunLoop& loop;
        const std::string& mode;
        KsApplication* app;
        ~Remove() {
            loop.removeSource(app->waitSource_, mode);
            if (app->connectionSource_) loop.removeSource(app->connectionSource_, mode);
        }
    } remove{loop, mode, this};
    loop.runMode(mode, date, true);
}

void KsApplication::discardEventsMatchingMask(uint64_t mask, KsEvent* beforeEvent) {
    std::deque<Ref<KsEvent>> kept;
    bool before =
        beforeEvent != nullptr && std::find(queue_.begin(), queue_.end(), Ref<KsEvent>(beforeEvent)) != queue_.end();
    bool reached = false;
    for (Ref<KsEvent>& event : queue_) {
        if (event.get() == beforeEvent) reached = true;
        bool drop = (mask & KsEventMaskFromType(event->type())) && (!before || !reached);
        if (!drop) kept.push_back(std::move(event));
    }
    queue_ = std::move(kept);
}

void KsApplication::sendEvent(KsEvent* event) {
    if (!event) return;
    // Whatever the event changes is one undo step of each manager it changes.
    KsUndoManager::beginEventGrouping();
    KsScopeExit closeGroups([] { KsUndoManager::endEventGrouping(); });
    Ref<KsEvent> previous = std::exchange(current_, Ref<KsEvent>(event));
    if (event->type() >= KsLeftMouseDown && event->type() <= KsMouseExited && event->window())
        mouse_ = event->window()->convertBaseToScreen(event->locationInWindow());
    KsWindow* window = event->window();
    if (!window && (event->type() == KsKeyDown || event->type() == KsKeyUp || event->type() == KsFlagsChanged))
        window = keyWindow_;
    if (window) {
        Ref<KsWindow> keep(window);
        window->sendEvent(event);
    }
    current_ = previous;
}

void KsApplication::run() {
    Ref<KsApplication> self(this);
    running_ = true;
    stopRequested_ = false;
    struct Done {
        bool& running;
        ~Done() { running = false; }
    } done{running_};
    while (!stopRequested_) {
        // A window closed while the read waits (its close box) may stop the run from there.
        readingForRun_ = true;
        Ref<KsEvent> event = nextEventMatchingMask(KsAnyEventMask, KsRunLoopDistantFuture, KsDefaultRunLoopMode, true);
        readingForRun_ = false;
        if (event) sendEvent(event.get());
        displayWindowsIfNeeded();
    }
}

void KsApplication::stop() {
    stopRequested_ = true;
    KsRunLoop::main().wakeUp();
}

KsWindow* KsApplication::modalWindow() const {
    for (auto it = modal_.rbegin(); it != modal_.rend(); ++it)
        if ((*it)->response == KsModalResponseContinue) return (*it)->window;
    return nullptr;
}

void KsApplication::stopModalWithCode(int64_t code) {
    modalEnding_ = current_;
    for (auto it = modal_.rbegin(); it != modal_.rend(); ++it) {
        if ((*it)->response == KsModalResponseContinue) {
            (*it)->response = code;
            return;
        }
    }
}

KsModalSession* KsApplication::beginModalSession(KsWindow* window) {
    if (!window) KsException::raise(KsInvalidArgumentException, "Argument \"%s\" cannot be null", "window");
    modal_.push_back(std::make_unique<KsModalSession>(KsModalSession{window}));
    window->makeKeyAndOrderFront();
    return modal_.back().get();
}

bool KsApplication::runModalEvents(KsModalSession* session, bool wait) {
    Ref<KsEvent> event =
        nextEventMatchingMask(KsAnyEventMask, wait ? KsRunLoopDistantFuture : 0, KsModalPanelRunLoopMode, true);
    if (!event) return false;
    // Events of other windows than the modal one are dropped, except keys for the key window.
    if (!event->window() || event->window() == session->window) sendEvent(event.get());
    // What the event changed shows before the next one is read, as in the main loop.
    displayWindowsIfNeeded();
    return true;
}

int64_t KsApplication::runModalSession(KsModalSession* session) {
    while (session->response == KsModalResponseContinue && runModalEvents(session, false)) {
    }
    return session->response;
}

void KsApplication::endModalSession(KsModalSession* session) {
    modal_.erase(std::remove_if(modal_.begin(), modal_.end(), [&](auto& s) { return s.get() == session; }),
                 modal_.end());
}

int64_t KsApplication::runModalForWindow(KsWindow* window) {
    Ref<KsApplication> self(this);
    KsModalSession* session = beginModalSession(window);
    struct End {
        KsApplication* app;
        KsModalSession* session;
        ~End() { app->endModalSession(session); }
    } end{this, session};
    while (session->response == KsModalResponseContinue) runModalEvents(session, true);
    return session->response;
}

void KsApplication::activate() {
    if (active_) return;
    active_ = true;
    for (KsWindow* w : windows_)
        if (w->hidesOnDeactivate()) w->orderFront();
    KsNotificationCenter::defaultCenter().post(KsApplicationDidBecomeActiveNotification, this);
}

void KsApplication::deactivate() {
    if (!active_) return;
    active_ = false;
    for (KsWindow* w : orderedWindows())
        if (w->hidesOnDeactivate()) w->orderOut();
    KsNotificationCenter::defaultCenter().post(KsApplicationDidResignActiveNotification, this);
}

void KsApplication::beep() {
    ++beeps_;
    backend_->beep();
}

bool KsApplication::isRunningInDesignTool() {
    const char* value = std::getenv("VEXILO_DESIGN_TOOL");
    return value && *value && std::string(value) != "0";
}

DyPoint KsApplication::mouseLocation() const {
    return backend_->hasMouseLocation() ? backend_->mouseLocation() : mouse_;
}

void KsApplication::setMouseLocation(DyPoint screenPoint) { mouse_ = screenPoint; }

bool KsApplication::hideCursor(uint32_t displayID) {
    cursorHidden_ = backend_->hideCursor(displayID);
    return cursorHidden_;
}

void KsApplication::showCursor(uint32_t displayID) {
    backend_->showCursor(displayID);
    cursorHidden_ = false;
}
