#pragma once
// Progressive refinement of a still picture: while nothing moves, a thread of the host renders the
// scene 81 more times with sub-pixel jitter into the engine's accumulation pass, showing the
// picture as it improves from the 9th pass on. A normal draw, playback or a change aborts it after
// the pass in progress; the next still frame asks again, and the thread waits 0.1 s (0.5 s during
// a live resize) for requests to settle before it starts.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/ZGL/ZGL.h"

class VXKMV_Renderer;

// What the view or the layer answers to the refinement.
class VXKMV_JitteringHost {
public:
    virtual ~VXKMV_JitteringHost() = default;
    virtual VXKMV_Renderer* jitteringRenderer() = 0;
    virtual ZGLContextObj jitteringZGLContext() = 0;
    // Whether passes present through a layer (which then shows the accumulated picture itself).
    virtual bool jitteringHasLayer() { return false; }
    virtual bool _canJitter() { return true; }
    virtual bool inLiveResize() const { return false; }
    virtual void _installViewport(ZGLContextObj context) = 0;
    // Shows the picture of a pass (from the 9th on).
    virtual void _jitterRedisplay(ZGLContextObj context) = 0;
    virtual void _cancelJitterRedisplay() {}
};

class VXKMV_Jittering {
public:
    static constexpr int kPasses = 81;

    explicit VXKMV_Jittering(VXKMV_JitteringHost* host) : host_(host) {}
    // Aborts a refinement in progress and waits for its thread; hosts call it first in their
    // teardown, while everything a pass uses still exists.
    void shutdown();
    ~VXKMV_Jittering() { shutdown(); }
    VXKMV_Jittering(const VXKMV_Jittering&) = delete;
    VXKMV_Jittering& operator=(const VXKMV_Jittering&) = delete;

    // True until the engine context on the host's GL context says otherwise (float textures).
    bool jitteringSupported();
    bool isJitteringEnabled() const { return enabled_; }
    // Enabling asks for a refinement unless the last one completed; disabling stops it.
    void setJitteringEnabled(bool enabled);
    void restartJittering();
    // Aborts the refinement and waits for the pass in progress.
    void stopJittering();
    // What a normal draw does first.
    void stopJitteringIfNeeded();
    // Runs a whole refinement on the calling thread.
    void _jitter();
    void lockJittering() { lock_.lock(); }
    void unlockJittering() { lock_.unlock(); }

    bool isComplete() const { return complete_; }
    bool isThreadRunning() const { return threadRunning_; }
    // Passes drawn by the last refinement, and refinements started.
    int lastPassCount() const { return lastPasses_; }
    uint64_t refinementCount() const { return refinements_; }

private:
    void jitterFromSecondaryThread();

    VXKMV_JitteringHost* host_;
    mutable std::recursive_mutex lock_;
    std::thread thread_;
    std::atomic<bool> enabled_{false};
    std::atomic<bool> supported_{false};
    std::atomic<bool> complete_{false};
    std::atomic<bool> abort_{false};
    std::atomic<bool> threadRunning_{false};
    std::atomic<bool> restart_{false};
    std::atomic<bool> closing_{false};
    std::atomic<int> lastPasses_{0};
    std::atomic<uint64_t> refinements_{0};
};
