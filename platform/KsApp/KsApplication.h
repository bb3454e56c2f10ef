#pragma once
// The application: one per process, with the backend VEXILO_UI_BACKEND names ("headless", the
// default, or "x11"), its screens and windows, the event queue, the main loop and its modes, modal
// runs, activation and the beep. Headless, events come only from postEvent (tests inject them) and
// a read that would wait on an empty queue raises KsInternalInconsistencyException ("headless
// event queue is empty") instead of hanging, unless run-loop timers are due before its date or a
// headless time-out is set.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/KsApp/KsResponder.h"
#include "platform/KsApp/KsScreen.h"

class KsBackend;
class KsRunLoop;
class KsRunLoopSource;
class KsWindow;

extern const char* const KsApplicationDidBecomeActiveNotification;
extern const char* const KsApplicationDidResignActiveNotification;

enum : int64_t {
    KsModalResponseStop = -1000,
    KsModalResponseAbort = -1001,
    KsModalResponseContinue = -1002,
};

struct KsModalSession;

class KsApplication : public KsResponder {
    KS_DECLARE_CLASS(KsApplication)
public:
    // The process's application, made on first use with the backend of the environment.
    static KsApplication* shared();
    // Replaces it (tests choose a backend this way); null drops it, and the next shared() makes one.
    static void setShared(Ref<KsApplication> application);
    // The process's application when it can open windows; null otherwise, with the reason in
    // `why`: its backend could not start, or it is headless.
    static KsApplication* sharedWithWindows(std::string* why);
    // Raises KsInvalidArgumentException for an unknown backend and KsGenericException when the X
    // display cannot be opened.
    explicit KsApplication(const std::string& backend);

    const std::string& backendName() const { return backendName_; }
    bool isHeadless() const { return backendName_ == "headless"; }
    KsBackend* backend() const { return backend_.get(); }
    const std::vector<Ref<KsScreen>>& screens() const { return screens_; }

    // Every window not closed, in creation order, and the visible ones front to back.
    std::vector<KsWindow*> windows() const;
    std::vector<KsWindow*> orderedWindows() const;
    KsWindow* keyWindow() const { return keyWindow_; }
    KsWindow* mainWindow() const { return mainWindow_; }
    KsWindow* windowWithNumber(uint64_t number) const;

    // Queue: appended (or put first); the X11 backend reads its connection into the same queue.
    void postEvent(KsEvent* event, bool atStart = false);
    // The first queued event whose type is in `mask`, waiting until `untilDate` (absolute time,
    // KsClock) while running `mode`; dequeued when asked. Null when the date passes.
    Ref<KsEvent> nextEventMatchingMask(uint64_t mask, double untilDate, const std::string& mode, bool dequeue);
    // Drops queued events of `mask` (those before `beforeEvent` when it is queued).
    void discardEventsMatchingMask(uint64_t mask, KsEvent* beforeEvent = nullptr);
    size_t queuedEventCount() const { return queue_.size(); }
    virtual void sendEvent(KsEvent* event);
    KsEvent* currentEvent() const { return current_.get(); }
    // Seconds a headless read may wait for timers to post an event before it raises; 0 (the
    // default) raises at once when nothing could post one.
    void setHeadlessEventTimeout(double seconds) { headlessTimeout_ = seconds; }

    // The main loop: reads and sends events until stop().
    void run();
    void stop();
    bool isRunning() const { return running_; }
    const std::string& currentMode() const { return mode_; }

    // Modal runs for a window: until stopModal (KsModalResponseStop or the given code) or abortModal
    // (KsModalResponseAbort); step-wise with sessions.
    int64_t runModalForWindow(KsWindow* window);
    void stopModal() { stopModalWithCode(KsModalResponseStop); }
    void stopModalWithCode(int64_t code);
    void abortModal() { stopModalWithCode(KsModalResponseAbort); }
    // The event being sent when a modal run was last stopped or aborted (the key that ended an
    // in-place editor, say), or null.
    KsEvent* modalEndingEvent() const { return modalEnding_.get(); }
    KsModalSession* beginModalSession(KsWindow* window);
    // Sends the events queued now; KsModalResponseContinue while the session goes on.
    int64_t runModalSession(KsModalSession* session);
    void endModalSession(KsModalSession* session);
    KsWindow* modalWindow() const;

    bool isActive() const { return active_; }
    void activate();
    void deactivate();
    void beep();
    uint64_t beepCount() const { return beeps_; }
    // True when VEXILO_DESIGN_TOOL is set to a value other than 0.
    static bool isRunningInDesignTool();

    // The mouse in screen coordinates; headless it is where the last mouse event or setMouseLocation
    // put it.
    DyPoint mouseLocation() const;
    void setMouseLocation(DyPoint screenPoint);
    // Cursor hiding on a display (XFixes under X11); answers whether the cursor is now hidden.
    bool hideCursor(uint32_t displayID);
    void showCursor(uint32_t displayID);
    bool isCursorHidden() const { return cursorHidden_; }

protected:
    ~KsApplication() override;

private:
    friend class KsWindow;
    void windowCreated(KsWindow* window);
    void windowClosed(KsWindow* window);
    void orderWindow(KsWindow* window, bool front);
    void unorderWindow(KsWindow* window);
    void setKeyWindow(KsWindow* window);
    void setMainWindow(KsWindow* window);
    Ref<KsEvent> takeMatching(uint64_t mask, bool dequeue);
    void displayWindowsIfNeeded();
    void waitUntil(KsRunLoop& loop, const std::string& mode, double date);
    bool runModalEvents(KsModalSession* session, bool wait);

    std::string backendName_;
    std::unique_ptr<KsBackend> backend_;
    std::vector<Ref<KsScreen>> screens_;
    std::vector<KsWindow*> windows_;  // not retained: windows are owned by their creators
    std::vector<KsWindow*> ordered_;  // visible, front first
    KsWindow* keyWindow_ = nullptr;
    KsWindow* mainWindow_ = nullptr;
    std::deque<Ref<KsEvent>> queue_;
    Ref<KsEvent> current_;
    std::vector<std::unique_ptr<KsModalSession>> modal_;
    double headlessTimeout_ = 0;
    bool running_ = false;
    bool stopRequested_ = false;
    bool readingForRun_ = false;
    int wakeFd_ = -1;
    Ref<KsRunLoopSource> waitSource_;
    Ref<KsRunLoopSource> connectionSource_;
    std::string mode_;
    bool active_ = true;
    uint64_t beeps_ = 0;
    Ref<KsEvent> modalEnding_;
    DyPoint mouse_{0, 0};
    bool cursorHidden_ = false;
};
