#pragma once
// Notifications between the processes of one user: a bus of Unix stream sockets in a private
// folder ($XDG_RUNTIME_DIR/vexilo-notify, else /tmp/vexilo-<uid>/vexilo-notify; mode 0700, owned by
// the user, or the bus is refused). Each observing process listens on one socket there (mode 0600);
// a post connects to every socket and sends one length-prefixed frame. Both ends check the peer's
// user with SO_PEERCRED and drop other users. Observers are called on the run loop they chose.
//
// A frame is a 32-bit big-endian length, then "VXDN", a version byte (1), a flags byte (bit 0:
// deliver immediately), the name, an optional object string and optional user info, in our own
// encoding of property-list values (strings, numbers with their kind, booleans, data, dates,
// arrays, dictionaries). Frames are at most 64 KiB.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Ks/core/KsValue.h"
#include "platform/Ks/runloop/KsRunLoop.h"

// Processes are never suspended here, so every behaviour delivers at once; the values are kept
// for callers that name one.
enum class KsNotificationSuspensionBehavior {
    Drop = 1,
    Coalesce = 2,
    Hold = 3,
    DeliverImmediately = 4,
};

class KsDistributedNotificationCenter : public KsObject {
    KS_DECLARE_CLASS(KsDistributedNotificationCenter)
public:
    using Callback = std::function<void(const std::string& name, const std::optional<std::string>& object,
                                        const std::optional<KsDictionary>& userInfo)>;
    static constexpr size_t kMaxFrameSize = 64 * 1024;
    // The listener serves at most this many connections of one process and of all together, and
    // closes a connection that sends nothing for the idle time.
    static constexpr size_t kMaxConnectionsPerPeer = 16;
    static constexpr size_t kMaxConnections = 256;
    static constexpr int kIdleTimeoutMs = 10000;

    // A centre on the bus in `busDirectory` (made 0700 when missing).
    explicit KsDistributedNotificationCenter(std::string busDirectory);
    // The user's bus.
    static KsDistributedNotificationCenter& defaultCenter();
    static std::string defaultBusDirectory();
    // Makes the fallback base folder (used without XDG_RUNTIME_DIR) a private folder, or answers
    // false and logs why it cannot be used.
    static bool ensureFallbackBase(const std::string& base);
    const std::string& busDirectory() const { return directory_; }

    // Observes `name` (nullopt: any) from `object` (nullopt: any) on `runLoop` (null: the calling
    // thread's). Answers false when the bus cannot be used.
    bool addObserver(const void* observer, std::optional<std::string> name, std::optional<std::string> object,
                     Callback callback,
                     KsNotificationSuspensionBehavior behavior = KsNotificationSuspensionBehavior::Coalesce,
                     KsRunLoop* runLoop = nullptr);
    void removeObserver(const void* observer, std::optional<std::string> name = std::nullopt);

    // Sends the notification to every process of the user on the bus, this one included. User info
    // that is not a property list raises KsInvalidArgumentException; a notification that does not
    // fit a frame answers false, as does a bus that cannot be used.
    bool post(const std::string& name, const std::optional<std::string>& object = std::nullopt,
              const std::optional<KsDictionary>& userInfo = std::nullopt, bool deliverImmediately = false);

    // The path of this process's socket, once something observes.
    std::string socketPath() const;

    // Frame coding, exposed for tests and fuzzing. Decoding answers false for malformed input.
    struct Frame {
        std::string name;
        std::optional<std::string> object;
        std::optional<KsDictionary> userInfo;
        bool deliverImmediately = false;
    };
    static bool encodeFrame(const Frame& frame, std::string* out);
    static bool decodeFrame(const uint8_t* bytes, size_t size, Frame* frame);

protected:
    ~KsDistributedNotificationCenter() override;

private:
    struct Observer {
        const void* observer;
        std::optional<std::string> name;
        std::optional<std::string> object;
        std::mutex lock;  // guards callback, which removal clears
        Callback callback;
        Ref<KsRunLoop> loop;
    };
    bool ensureListening();
    void serve();

public:
    // Tests: a shorter idle time (before the first observer starts the listener).
    void setIdleTimeoutForTesting(int milliseconds) { idleTimeoutMs_ = milliseconds; }

private:
    int idleTimeoutMs_ = kIdleTimeoutMs;
    void deliver(const Frame& frame);

    const std::string directory_;
    mutable std::mutex lock_;
    std::vector<std::shared_ptr<Observer>> observers_;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    std::string socketPath_;
    std::thread thread_;
};
