/*
 * Gives plug-in textures back to their owners, at once when the releasing thread has a usable
 * context and otherwise through a process-wide queue. A release looks for a minimal shared
 * context; without one the record is queued until a call arrives with a context of the same share
 * group. Each record is deleted after its hand-back, outside the platform context's lock.
 */
#include "plugin/detail/VXPlugInTextureReturn.h"

#include <mutex>
#include <vector>

#include "render/VXZGLContext.h"

namespace detail {
namespace {

std::mutex& pendingLock() {
    static std::mutex lock;
    return lock;
}
std::vector<VXPlugInTextureReturn*>& pending() {
    static std::vector<VXPlugInTextureReturn*> list;
    return list;
}

// The caller holds the platform context's lock. The loop empties the GL error state, so errors
// left by the callback are not taken for those of later GL calls.
void handBackLocked(VXPlugInTextureReturn* record, ZGLContextObj platform) {
    if (record->handBack) record->handBack(platform);
    while (glGetError() != GL_NO_ERROR) {
    }
}

}  // namespace

void VXPlugInTextureBufferReleased(void*, void* info) {
    auto* record = static_cast<VXPlugInTextureReturn*>(info);
    VXZGLContext* scratch = record->context ? record->context->minimalSharedContextForCurrentThread() : nullptr;
    VXPlugInReturnTexture(record, scratch);
}

void VXPlugInReturnTexture(VXPlugInTextureReturn* record, VXZGLContext* scratch) {
    if (!record) return;
    if (scratch && scratch->ZGLContext()) {
        ZGLContextObj platform = scratch->ZGLContext();
        ZGLLockContext(platform);
        handBackLocked(record, platform);
        ZGLUnlockContext(platform);
        delete record;
        return;
    }
    std::lock_guard<std::mutex> hold(pendingLock());
    pending().push_back(record);
}

size_t VXPlugInReturnPendingTextures(VXZGLContext* context) {
    if (!context || !context->ZGLContext()) return 0;
    std::vector<VXPlugInTextureReturn*> due;
    {
        // The queue lock covers only the move into the local list. The mutex is not recursive, so
        // a callback that releases another texture and queues it would deadlock if the lock were
        // still held.
        std::lock_guard<std::mutex> hold(pendingLock());
        std::vector<VXPlugInTextureReturn*>& list = pending();
        for (auto it = list.begin(); it != list.end();) {
            VXPlugInTextureReturn* r = *it;
            if (r->context && (r->context.get() == context || context->isSharedWithContext(r->context.get()))) {
                due.push_back(r);
                it = list.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (due.empty()) return 0;
    ZGLContextObj platform = context->ZGLContext();
    ZGLLockContext(platform);
    for (VXPlugInTextureReturn* r : due) handBackLocked(r, platform);
    ZGLUnlockContext(platform);
    for (VXPlugInTextureReturn* r : due) delete r;
    return due.size();
}

size_t VXPlugInPendingTextureCount() {
    std::lock_guard<std::mutex> hold(pendingLock());
    return pending().size();
}

}  // namespace detail
