/*
 * Draws jittered passes on a background thread and accumulates them into a better still picture.
 * restartJittering raises a flag and starts the thread if none is running; the thread waits for a
 * quiet pause, then _jitter draws the passes one by one. Atomic flags carry requests and aborts
 * between threads, while lock_ is held through each pass so that stopJittering can wait for it. A
 * pass takes its locks in the order GL context, renderer, lock_.
 */
#include "scene/view/VXKMV_Jittering.h"

#include <chrono>

#include "engine/renderer/TVXEngineContext.h"
#include "engine/renderer/TVXFXPassScheduler.h"
#include "engine/renderer/TVXRendererContext.h"
#include "scene/VXKMV_Renderer.h"
#include "scene/VXKMV_Transaction.h"

void VXKMV_Jittering::shutdown() {
    closing_ = true;
    abort_ = true;
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    // Reached when the thread itself runs the shutdown, since it cannot join itself; destroying a
    // std::thread that is still joinable would terminate the program.
    if (thread_.joinable()) thread_.detach();
}

bool VXKMV_Jittering::jitteringSupported() {
    if (supported_) return true;
    VXKMV_Renderer* r = host_->jitteringRenderer();
    TVXEngineContext* e = r ? r->engineContext() : nullptr;
    TVXRendererContext* rc = e ? VXTVX_EngineContextGetRendererContext(e) : nullptr;
    ZGLContextObj gl = rc ? TVXRendererContextGetGLContext(rc) : nullptr;
    // Without a GL context the answer is not known yet and counts as yes. Only a yes from the
    // engine is cached; a no is asked for again.
    if (!gl) return true;
    ZGLLockContext(gl);
    const bool answer = TVXFXJitteringSupported(e);
    ZGLUnlockContext(gl);
    if (answer) supported_ = true;
    return answer;
}

void VXKMV_Jittering::setJitteringEnabled(bool enabled) {
    // Asked before lock_ is taken, because it locks the GL context, which _jitter locks before
    // lock_.
    const bool value = enabled && jitteringSupported();
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (value == enabled_) return;
    enabled_ = value;
    if (value) {
        if (!complete_) restartJittering();
    } else {
        stopJittering();
    }
}

void VXKMV_Jittering::restartJittering() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (closing_) return;
    complete_ = false;
    restart_ = true;
    if (threadRunning_) return;
    // A thread that has finished still has to be joined before the next one starts.
    if (thread_.joinable()) thread_.join();
    threadRunning_ = true;
    thread_ = std::thread([this] { jitterFromSecondaryThread(); });
}

void VXKMV_Jittering::jitterFromSecondaryThread() {
    for (;;) {
        const auto pause = std::chrono::microseconds(host_->inLiveResize() ? 500000 : 100000);
        std::this_thread::sleep_for(pause);
        if (closing_) break;
        {
            // The request that started the thread also left restart_ set, so a lone request at 0 s
            // is cleared at 0.1 s and drawn from 0.2 s.
            std::lock_guard<std::recursive_mutex> hold(lock_);
            // Requests during the pause postpone the refinement.
            if (restart_.exchange(false)) continue;
        }
        _jitter();
        std::unique_lock<std::recursive_mutex> hold(lock_);
        // Decided under lock_, so a new request is either seen here or finds threadRunning_ false
        // and starts another thread.
        if (!restart_ || closing_) {
            threadRunning_ = false;
            return;
        }
    }
    std::lock_guard<std::recursive_mutex> hold(lock_);
    threadRunning_ = false;
}

void VXKMV_Jittering::_jitter() {
    VXKMV_Renderer* r = host_->jitteringRenderer();
    TVXEngineContext* e = r ? r->engineContext() : nullptr;
    if (!e || !jitteringSupported()) {
        setJitteringEnabled(false);
        return;
    }
    const bool hasLayer = host_->jitteringHasLayer();
    ZGLContextObj c = host_->jitteringZGLContext();
    if (!c) return;
    {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        abort_ = !host_->_canJitter();
        if (abort_) return;
    }
    ++refinements_;
    lastPasses_ = 0;
    bool aborted = false;
    for (int i = 0; i < kPasses && !aborted; ++i) {
        ZGLLockContext(c);
        r->lock();
        lock_.lock();
        if (!abort_) {
            if (i == 0) TVXFXJitteringReset(e);
            TVXFXSetEnableJittering(e, true);
            TVXFXJitteringSetUpdatesMainFrameBuffer(e, !hasLayer && i > 7);
            host_->_installViewport(c);
            const float* bg = r->backgroundColorComponents();
            glClearColor(bg[0], bg[1], bg[2], bg[3]);
            if (!abort_) {
                VXKMV_Transaction::lock();
                r->drawInGLContext(c);
                VXKMV_Transaction::unlock();
                TVXFXJitteringSetUpdatesMainFrameBuffer(e, true);
                ++lastPasses_;
                if (!abort_) {
                    if (i < 8)
                        glFinish();
                    else
                        host_->_jitterRedisplay(c);
                }
            }
            TVXFXSetEnableJittering(e, false);
        }
        // A pass that was drawing when the abort came still counts: an abort during i = 20 leaves
        // lastPasses_ at 21, but complete_ is not set.
        if (abort_) {
            aborted = true;
            if (hasLayer) host_->_cancelJitterRedisplay();
        }
        lock_.unlock();
        r->unlock();
        ZGLUnlockContext(c);
    }
    if (!aborted) complete_ = true;
}

void VXKMV_Jittering::stopJittering() {
    abort_ = true;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // Set again because _jitter may have cleared the flag at its start, between the first store
    // and the lock.
    abort_ = true;
}

void VXKMV_Jittering::stopJitteringIfNeeded() {
    complete_ = false;
    abort_ = true;
    if (enabled_) stopJittering();
}
