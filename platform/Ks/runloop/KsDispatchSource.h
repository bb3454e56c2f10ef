#pragma once
// Dispatch sources: a timer, or the file-system events of an open file or folder, delivered by
// running an event handler on a queue. Sources are made inactive; start() activates them. After
// cancel() no event handler starts, and the cancel handler runs once on the queue (after any
// event handler already queued): the place to close a watched descriptor.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "platform/Ks/runloop/KsDispatchQueue.h"

class VX_EXPORT KsDispatchSource : public KsObject {
    KS_DECLARE_CLASS(KsDispatchSource)
public:
    using Block = std::function<void()>;
    enum class Type { Timer, Vnode };

    // File-system events.
    enum VnodeFlags : uint32_t {
        Delete = 0x1,  // the file or folder was removed
        Write = 0x2,   // its contents changed (for a folder: entries added, removed, renamed, written)
        Extend = 0x4,
        Attrib = 0x8,  // its metadata changed
        Link = 0x10,
        Rename = 0x20,  // it was renamed or moved
        Revoke = 0x40,  // its file system went away
    };

    static Ref<KsDispatchSource> makeTimer(KsDispatchQueue& queue);
    // Watches what the open descriptor `fd` names for the events of `mask` (VnodeFlags). Answers
    // null when `fd` is not an open descriptor or cannot be watched. The descriptor stays the
    // caller's: close it in the cancel handler.
    static Ref<KsDispatchSource> makeVnode(int fd, uint32_t mask, KsDispatchQueue& queue);

    Type type() const { return type_; }
    int handle() const { return fd_; }
    uint32_t mask() const { return mask_; }
    KsDispatchQueue& queue() const { return *queue_; }

    // First firing at host time `start` (KsDispatchTimeNow or ksDispatchTime(...)), then every
    // `intervalNs` (KsDispatchTimeForever: once). `leewayNs` is how late a firing may be.
    void setTimer(uint64_t start, uint64_t intervalNs, uint64_t leewayNs);
    void setEventHandler(Block handler);
    void setCancelHandler(Block handler);
    // Activates the source; later calls do nothing.
    void start();
    void cancel();
    bool isCancelled() const;
    // While an event handler runs: for a timer, the firings since the last handler; for a file
    // watch, the VnodeFlags seen since then.
    uint64_t data() const;

protected:
    ~KsDispatchSource() override;

private:
    friend class KsDispatchSourceService;
    KsDispatchSource(Type type, int fd, uint32_t mask, KsDispatchQueue& queue);
    // Called by the service thread: adds `value` to the pending data (count or flags) and queues
    // the event handler when none is queued.
    void signal(uint64_t value);
    void runEventHandler();

    const Type type_;
    const int fd_;
    const uint32_t mask_;
    Ref<KsDispatchQueue> queue_;
    mutable std::mutex lock_;
    Block eventHandler_;
    Block cancelHandler_;
    bool started_ = false;
    bool cancelled_ = false;
    bool handlerQueued_ = false;
    uint64_t pending_ = 0;
    uint64_t data_ = 0;
    // Timer and watch state, kept by the service under its own lock.
    uint64_t start_ = KsDispatchTimeForever;
    uint64_t interval_ = KsDispatchTimeForever;
    uint64_t leeway_ = 0;
    uint64_t deadline_ = KsDispatchTimeForever;
    int watch_ = -1;
    int parentWatch_ = -1;
    std::string entryName_;
};
