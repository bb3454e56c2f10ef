/*
 * Carries named notifications between the processes of one user over Unix stream sockets. Each
 * listening centre owns a socket file in a common private folder; post() encodes a frame, walks
 * that folder and tries every socket in it, its own process's included. A service thread, started
 * by the first addObserver(), accepts connections, cuts the byte stream into frames, decodes them
 * and passes them to deliver(), which runs matching callbacks through each observer's run loop.
 * The centre's lock guards the observer list and the start of listening; each observer record has
 * a lock of its own for its callback, taken second when both are needed. A centre that only posts
 * needs no listening socket or thread.
 */
#include "platform/Ks/runloop/KsDistributedNotificationCenter.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>

#include "platform/Ks/core/KsException.h"
#include "platform/Ks/core/KsLog.h"

KS_DEFINE_CLASS(KsDistributedNotificationCenter, KsObject, nullptr)

namespace {

constexpr char kMagic[4] = {'V', 'X', 'D', 'N'};
// decodeFrame() refuses any other version, so a change of the layout needs a new number here.
constexpr uint8_t kVersion = 1;
// Bounds the recursion of both coders alike, so what encodes also passes the depth check when
// decoded. The user info sits at depth 0, and values down to depth 32 are accepted.
constexpr int kMaxDepth = 32;
constexpr int kSendTimeoutMs = 1000;

// ---- value coding ----

void putU32(std::string& out, uint32_t v) {
    // High byte first: 258 goes out as 00 00 01 02, which Reader::u32() puts together again.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}
void putU64(std::string& out, uint64_t v) {
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}
void putBytes(std::string& out, const void* p, size_t n) {
    // The length goes first and there is no terminator, so strings may contain zero bytes.
    putU32(out, static_cast<uint32_t>(n));
    out.append(static_cast<const char*>(p), n);
}
void putDouble(std::string& out, double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    putU64(out, bits);
}

// Answers false for values that are not property lists.
bool encodeValue(const KsValue& v, std::string& out, int depth) {
    // A false part-way leaves half a value in the output; encodeFrame() then throws and its buffer
    // is discarded.
    if (depth > kMaxDepth) return false;
    switch (v.type()) {
        case KsValueType::Boolean:
            out.push_back('b');
            out.push_back(v.boolValue() ? 1 : 0);
            return true;
        case KsValueType::Number:
            out.push_back('n');
            out.push_back(static_cast<char>(v.numberType()));
            if (v.isRealNumber()) {
                putDouble(out, v.rawDouble());
            } else {
                putU64(out, v.rawUInt());
            }
            return true;
        case KsValueType::String:
            out.push_back('s');
            putBytes(out, v.getIfString()->data(), v.getIfString()->size());
            return true;
        case KsValueType::Data:
            out.push_back('x');
            putBytes(out, v.getIfData()->data(), v.getIfData()->size());
            return true;
        case KsValueType::Date:
            out.push_back('t');
            putDouble(out, v.getIfDate()->seconds);
            return true;
        case KsValueType::Array:
            out.push_back('a');
            putU32(out, static_cast<uint32_t>(v.getIfArray()->size()));
            for (const KsValue& e : *v.getIfArray())
                if (!encodeValue(e, out, depth + 1)) return false;
            return true;
        case KsValueType::Dictionary:
            out.push_back('d');
            putU32(out, static_cast<uint32_t>(v.getIfDictionary()->size()));
            for (const auto& [key, e] : *v.getIfDictionary()) {
                putBytes(out, key.data(), key.size());
                if (!encodeValue(e, out, depth + 1)) return false;
            }
            return true;
        case KsValueType::Null:
        case KsValueType::Boxed:
        case KsValueType::Object: return false;
    }
    return false;
}

// A cursor over a frame body it does not own. Each read checks what remains before touching memory
// and answers false when that is too little. A failed read may already have moved the cursor, so
// callers give up the whole frame.
class Reader {
public:
    Reader(const uint8_t* p, size_t n) : p_(p), end_(p + n) {}
    bool u8(uint8_t* v) {
        if (end_ - p_ < 1) return false;
        *v = *p_++;
        return true;
    }
    bool u32(uint32_t* v) {
        if (end_ - p_ < 4) return false;
        *v = (uint32_t(p_[0]) << 24) | (uint32_t(p_[1]) << 16) | (uint32_t(p_[2]) << 8) | uint32_t(p_[3]);
        p_ += 4;
        return true;
    }
    bool u64(uint64_t* v) {
        uint32_t hi, lo;
        if (!u32(&hi) || !u32(&lo)) return false;
        *v = (uint64_t(hi) << 32) | lo;
        return true;
    }
    bool real(double* d) {
        uint64_t bits;
        if (!u64(&bits)) return false;
        std::memcpy(d, &bits, sizeof bits);
        return true;
    }
    bool bytes(std::string* s) {
        uint32_t n;
        // The length is compared with what is left, not added to the pointer: a claim of
        // 4,294,967,295 bytes with ten left is refused without pointer overflow.
        if (!u32(&n) || static_cast<size_t>(end_ - p_) < n) return false;
        s->assign(reinterpret_cast<const char*>(p_), n);
        p_ += n;
        return true;
    }
    size_t remaining() const { return static_cast<size_t>(end_ - p_); }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

// Mirrors encodeValue() tag by tag. The result is written only on success; after a false the
// reader stands somewhere inside the value.
bool decodeValue(Reader& r, KsValue* out, int depth) {
    if (depth > kMaxDepth) return false;
    uint8_t tag;
    if (!r.u8(&tag)) return false;
    switch (tag) {
        case 'b': {
            uint8_t b;
            if (!r.u8(&b) || b > 1) return false;
            *out = KsValue(b == 1);
            return true;
        }
        case 'n': {
            uint8_t kind;
            // Tested before the cast, so a byte above Float64 never becomes a number type.
            if (!r.u8(&kind) || kind > static_cast<uint8_t>(KsNumberType::Float64)) return false;
            auto type = static_cast<KsNumberType>(kind);
            if (KsNumberTypeIsReal(type)) {
                double d;
                if (!r.real(&d)) return false;
                *out = type == KsNumberType::Float32 ? KsValue(static_cast<float>(d)) : KsValue(d);
            } else {
                uint64_t bits;
                // The same eight bytes serve both kinds: all bits set read as -1 for a signed type
                // and as 2^64 - 1 for an unsigned one.
                if (!r.u64(&bits)) return false;
                *out = KsNumberTypeIsUnsigned(type) ? KsValue(bits, type) : KsValue(static_cast<int64_t>(bits), type);
            }
            return true;
        }
        case 's': {
            std::string s;
            if (!r.bytes(&s)) return false;
            *out = KsValue(std::move(s));
            return true;
        }
        case 'x': {
            std::string s;
            if (!r.bytes(&s)) return false;
            *out = KsValue::data(s.data(), s.size());
            return true;
        }
        case 't': {
            double d;
            if (!r.real(&d)) return false;
            *out = KsValue::date(d);
            return true;
        }
        case 'a': {
            uint32_t n;
            // Every element takes at least two bytes: a count beyond that is a lie.
            if (!r.u32(&n) || n > r.remaining() / 2) return false;
            KsArray array;
            // The check above bounds this allocation by the frame itself: ten bytes left allow
            // five elements at most.
            array.reserve(n);
            for (uint32_t i = 0; i < n; ++i) {
                KsValue e;
                if (!decodeValue(r, &e, depth + 1)) return false;
                array.push_back(std::move(e));
            }
            *out = KsValue(std::move(array));
            return true;
        }
        case 'd': {
            uint32_t n;
            // An entry takes at least six bytes: four for the length of an empty key and two for
            // the smallest value, a Boolean.
            if (!r.u32(&n) || n > r.remaining() / 6) return false;
            KsDictionary dict;
            for (uint32_t i = 0; i < n; ++i) {
                std::string key;
                KsValue e;
                if (!r.bytes(&key) || !decodeValue(r, &e, depth + 1)) return false;
                dict.set(std::move(key), std::move(e));
            }
            *out = KsValue(std::move(dict));
            return true;
        }
        default: return false;
    }
}

// ---- the folder and its sockets ----

// Makes `path` a folder (0700) or accepts an existing one only when it is a real folder of the
// effective user that no one else may enter.
bool ensurePrivateDirectory(const std::string& path) {
    // EEXIST says only that something has the name; lstat() then decides what it is and does not
    // follow a link, so a link to a suitable folder is refused too. A mode of 0750 leaves 050
    // after the mask and fails. Only the last component of the path is created, so the parent must
    // exist.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

// The kernel supplies the identity of the other end. post() asks before it sends, so the content
// of a notification does not go to another user's process.
bool peerIsSameUser(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == geteuid();
}

bool fillAddress(const std::string& path, sockaddr_un* addr) {
    // The copy below includes the terminating zero, so the path must be at least one byte shorter
    // than the field.
    if (path.size() >= sizeof addr->sun_path) return false;
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Writes all of `data` to a non-blocking socket, waiting up to the send time-out in all.
bool sendAll(int fd, const std::string& data) {
    size_t sent = 0;
    // One deadline covers the whole data, so a listener that takes a few bytes at a time cannot
    // stretch the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSendTimeoutMs);
    while (sent < data.size()) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE, which by
        // default ends the process.
        ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd pfd{fd, POLLOUT, 0};
        poll(&pfd, 1, static_cast<int>(left.count()));
    }
    return true;
}

// Keeps socket names apart when one process has several centres, as in 812-0.sock and 812-1.sock.
std::atomic<unsigned> gSocketCounter{0};

}  // namespace

// ---- frames ----

bool KsDistributedNotificationCenter::encodeFrame(const Frame& frame, std::string* out) {
    // A name of two bytes without object or user info makes a body of 4 + 1 + 1 + 4 + 2 + 1 + 1 =
    // 14 bytes. The length written in front is then 14, as it does not count its own four bytes,
    // and the output holds 18.
    std::string body(kMagic, sizeof kMagic);
    body.push_back(static_cast<char>(kVersion));
    body.push_back(frame.deliverImmediately ? 1 : 0);
    putBytes(body, frame.name.data(), frame.name.size());
    body.push_back(frame.object ? 1 : 0);
    if (frame.object) putBytes(body, frame.object->data(), frame.object->size());
    body.push_back(frame.userInfo ? 1 : 0);
    if (frame.userInfo && !encodeValue(KsValue(*frame.userInfo), body, 0))
        throw KsException(KsInvalidArgumentException,
                          "The user info of a distributed notification must be a property list");
    // Tested before the output is touched. serve() applies the same limit to the length it reads
    // and would drop the connection.
    if (body.size() > kMaxFrameSize) return false;
    out->clear();
    putU32(*out, static_cast<uint32_t>(body.size()));
    out->append(body);
    return true;
}

bool KsDistributedNotificationCenter::decodeFrame(const uint8_t* bytes, size_t size, Frame* frame) {
    // The bytes begin after the length prefix. The size test covers the magic, the version and the
    // flags, so the comparison stays inside the frame.
    if (size < sizeof kMagic + 2 || std::memcmp(bytes, kMagic, sizeof kMagic) != 0) return false;
    Reader r(bytes + sizeof kMagic, size - sizeof kMagic);
    uint8_t version, flags, hasObject, hasInfo;
    if (!r.u8(&version) || version != kVersion || !r.u8(&flags)) return false;
    Frame f;
    f.deliverImmediately = flags & 1;
    if (!r.bytes(&f.name) || !r.u8(&hasObject) || hasObject > 1) return false;
    if (hasObject) {
        std::string object;
        if (!r.bytes(&object)) return false;
        f.object = std::move(object);
    }
    if (!r.u8(&hasInfo) || hasInfo > 1) return false;
    if (hasInfo) {
        KsValue info;
        if (!decodeValue(r, &info, 0) || !info.isDictionary()) return false;
        f.userInfo = *info.getIfDictionary();
    }
    // Bytes left over make the frame invalid. The result is assigned only after this last test, so
    // a refused frame leaves the caller's unchanged.
    if (r.remaining() != 0) return false;
    *frame = std::move(f);
    return true;
}

// ---- the centre ----

KsDistributedNotificationCenter::KsDistributedNotificationCenter(std::string busDirectory)
    : directory_(std::move(busDirectory)) {}

// The thread polls both descriptors, so it is woken and joined before either is closed; otherwise
// it could poll a number that has since been given to something else. Removing the socket file
// keeps later posts from trying a dead address.
KsDistributedNotificationCenter::~KsDistributedNotificationCenter() {
    if (thread_.joinable()) {
        uint64_t one = 1;
        ssize_t n = write(wakeFd_, &one, sizeof one);
        (void)n;
        thread_.join();
    }
    if (listenFd_ >= 0) {
        close(listenFd_);
        unlink(socketPath_.c_str());
    }
    if (wakeFd_ >= 0) close(wakeFd_);
}

bool KsDistributedNotificationCenter::ensureFallbackBase(const std::string& base) {
    if (ensurePrivateDirectory(base)) return true;
    // Its name is predictable: another user may have made it first to keep this one off the bus.
    struct stat st {};
    // Goes through the conditions of ensurePrivateDirectory() in the same order, to name the first
    // one that fails.
    std::string why = lstat(base.c_str(), &st) != 0 ? std::string(std::strerror(errno))
                      : !S_ISDIR(st.st_mode)        ? std::string("it is not a folder")
                      : st.st_uid != geteuid()      ? "it belongs to user " + std::to_string(st.st_uid)
                                                    : std::string("others may enter it");
    KsLogWrite(KsLogLevel::Error, "Notifications between processes are off: the bus folder \"" + base +
                                      "\" cannot be used (" + why +
                                      "); remove it or set XDG_RUNTIME_DIR to a private folder");
    return false;
}

std::string KsDistributedNotificationCenter::defaultBusDirectory() {
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    // Processes find each other by computing the same path, so they must agree on this variable.
    // Only an absolute value counts; a relative or empty one gives the folder in /tmp, whose name
    // carries the user id to keep users apart.
    std::string base = runtime && runtime[0] == '/' ? runtime : "/tmp/vexilo-" + std::to_string(geteuid());
    return base + "/vexilo-notify";
}

KsDistributedNotificationCenter& KsDistributedNotificationCenter::defaultCenter() {
    // Never destroyed: its socket lives as long as the process.
    static KsDistributedNotificationCenter* center = [] {
        // mkdir() makes one level at a time, so in the fallback case the base must exist before
        // post() or ensureListening() can make the bus folder inside it.
        std::string dir = defaultBusDirectory();
        // The fallback base folder in /tmp must be private too.
        if (!getenv("XDG_RUNTIME_DIR") || getenv("XDG_RUNTIME_DIR")[0] != '/')
            ensureFallbackBase(dir.substr(0, dir.rfind('/')));
        return makeRef<KsDistributedNotificationCenter>(dir).leak();
    }();
    return *center;
}

std::string KsDistributedNotificationCenter::socketPath() const {
    std::lock_guard<std::mutex> guard(lock_);
    return socketPath_;
}

// Makes the socket and the thread on first use; later calls return at once. The listening
// descriptor and the path are stored only when every system call has succeeded, so after a failure
// the next observer tries again.
bool KsDistributedNotificationCenter::ensureListening() {
    // Called with the lock held.
    if (listenFd_ >= 0) return true;
    if (!ensurePrivateDirectory(directory_)) return false;
    std::string path = directory_ + "/" + std::to_string(getpid()) + "-" + std::to_string(gSocketCounter++) + ".sock";
    sockaddr_un addr;
    if (!fillAddress(path, &addr)) return false;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    unlink(path.c_str());  // a stale socket of an earlier process with the same id
    // The folder admits nobody else, so the socket is private from the start; 0600 is for show.
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || chmod(path.c_str(), 0600) != 0 ||
        listen(fd, 64) != 0) {
        close(fd);
        unlink(path.c_str());
        return false;
    }
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        close(fd);
        unlink(path.c_str());
        return false;
    }
    listenFd_ = fd;
    socketPath_ = path;
    // Started last, because serve() reads both descriptors without the lock and they must be set
    // by then.
    thread_ = std::thread([this] { serve(); });
    return true;
}

bool KsDistributedNotificationCenter::addObserver(const void* observer, std::optional<std::string> name,
                                                  std::optional<std::string> object, Callback callback,
                                                  KsNotificationSuspensionBehavior, KsRunLoop* runLoop) {
    if (!observer) throw KsException(KsInvalidArgumentException, "Argument \"observer\" cannot be null");
    if (!callback) throw KsException(KsInvalidArgumentException, "Argument \"callback\" cannot be null");
    auto entry = std::make_shared<Observer>();
    entry->observer = observer;
    entry->name = std::move(name);
    entry->object = std::move(object);
    entry->callback = std::move(callback);
    // Without a run loop given, the caller's own is used, so the callbacks come on the thread that
    // registered them.
    entry->loop = Ref<KsRunLoop>(runLoop ? runLoop : &KsRunLoop::current());
    std::lock_guard<std::mutex> guard(lock_);
    // Listening comes first: when it fails the observer is not recorded, and the false tells the
    // caller so.
    if (!ensureListening()) return false;
    observers_.push_back(std::move(entry));
    return true;
}

// Without a name, every record of the observer goes. With one, only records made for exactly that
// name go; a record made for all names stays. A delivery that has already copied its callback
// still finishes the call.
void KsDistributedNotificationCenter::removeObserver(const void* observer, std::optional<std::string> name) {
    std::lock_guard<std::mutex> guard(lock_);
    std::erase_if(observers_, [&](const std::shared_ptr<Observer>& o) {
        bool match = o->observer == observer && (!name || o->name == name);
        // Pending deliveries check this before they call.
        if (match) {
            std::lock_guard<std::mutex> entryGuard(o->lock);
            o->callback = nullptr;
        }
        return match;
    });
}

bool KsDistributedNotificationCenter::post(const std::string& name, const std::optional<std::string>& object,
                                           const std::optional<KsDictionary>& userInfo, bool deliverImmediately) {
    std::string frame;
    // Encoding comes before any socket work, so user info that cannot be encoded throws before
    // anyone has received anything.
    if (!encodeFrame(Frame{name, object, userInfo, deliverImmediately}, &frame)) return false;
    if (!ensurePrivateDirectory(directory_)) return false;
    DIR* dir = opendir(directory_.c_str());
    if (!dir) return false;
    // The names are gathered first, because the loop below may unlink entries of the folder.
    std::vector<std::string> sockets;
    while (dirent* e = readdir(dir)) {
        std::string entry = e->d_name;
        if (entry.size() > 5 && entry.compare(entry.size() - 5, 5, ".sock") == 0)
            sockets.push_back(directory_ + "/" + entry);
    }
    closedir(dir);
    for (const std::string& path : sockets) {
        struct stat st {};
        // Only sockets owned by this user are tried; an entry that has vanished since the listing
        // is passed over.
        if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) continue;
        sockaddr_un addr;
        if (!fillAddress(path, &addr)) continue;
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) continue;
        // Only ECONNREFUSED proves that nobody listens. A live listener with a full backlog gives
        // EAGAIN on a non-blocking socket, and its file must stay.
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            // Nobody listens there any more: the process ended without cleaning up.
            if (errno == ECONNREFUSED) unlink(path.c_str());
            close(fd);
            continue;
        }
        if (peerIsSameUser(fd)) sendAll(fd, frame);
        close(fd);
    }
    // True means that the folder was walked, not that anyone received the frame: a failed
    // connection or send to one listener does not stop the others.
    return true;
}

void KsDistributedNotificationCenter::deliver(const Frame& frame) {
    // The records are picked under the lock and handed to their loops after it is released, so no
    // run loop is entered with the centre locked.
    std::vector<std::shared_ptr<Observer>> targets;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (const auto& o : observers_)
            if ((!o->name || *o->name == frame.name) && (!o->object || o->object == frame.object)) targets.push_back(o);
    }
    // The deliveries hold the observer records, not the centre, so the centre may go first.
    for (const auto& o : targets) {
        // The frame is a local of serve() and may be gone when the loop gets to the block, so each
        // delivery holds its own copy.
        auto copy = std::make_shared<Frame>(frame);
        o->loop->perform([o, copy] {
            Callback callback;
            {
                std::lock_guard<std::mutex> guard(o->lock);
                // The callback is copied so that it runs without the record's lock; it may then
                // remove its own observer, which takes that lock.
                callback = o->callback;
            }
            if (callback) callback(copy->name, copy->object, copy->userInfo);
        });
    }
}

// Each pass builds the poll list anew, sleeps until something is readable or the nearest deadline
// passes, accepts, and then reads. The connection tables belong to this thread alone and need no
// lock; only deliver() takes the centre's.
void KsDistributedNotificationCenter::serve() {
    using Clock = std::chrono::steady_clock;
    struct Connection {
        std::string buffer;
        pid_t peer = 0;
        Clock::time_point lastActive;
    };
    std::map<int, Connection> connections;
    std::map<pid_t, size_t> perPeer;
    const auto idle = std::chrono::milliseconds(idleTimeoutMs_);
    // After running out of descriptors the listener rests a while instead of polling a socket that
    // stays readable.
    Clock::time_point acceptAgain;
    // The count of the peer process goes down together with its connection, and a count of zero is
    // erased so that the table does not grow with every process that ever posted.
    auto closeConnection = [&](int fd) {
        auto it = connections.find(fd);
        if (it == connections.end()) return;
        if (auto p = perPeer.find(it->second.peer); p != perPeer.end() && --p->second == 0) perPeer.erase(p);
        close(fd);
        connections.erase(it);
    };
    for (;;) {
        Clock::time_point now = Clock::now();
        bool accepting = now >= acceptAgain;
        // poll() skips an entry with a negative descriptor, so a resting listener keeps its place
        // and the connections still start at index 2.
        std::vector<pollfd> fds = {{wakeFd_, POLLIN, 0}, {accepting ? listenFd_ : -1, POLLIN, 0}};
        Clock::time_point wake = accepting ? Clock::time_point::max() : acceptAgain;
        for (const auto& [fd, c] : connections) {
            fds.push_back(pollfd{fd, POLLIN, 0});
            wake = std::min(wake, c.lastActive + idle);
        }
        int timeout = -1;
        // The cast cuts off fractions, so one millisecond is added: 0.4 ms left gives 1, not 0,
        // which would spin until the deadline. A deadline already past is held at 0.
        if (wake != Clock::time_point::max())
            timeout = static_cast<int>(
                std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count() + 1));
        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) break;  // the centre goes away
        // Taken again because poll() may have slept for long; the idle times below are measured
        // from here.
        now = Clock::now();
        if (fds[1].revents & POLLIN) {
            // Takes every waiting connection. The list of descriptors was built before, so new
            // connections are first read in the next pass.
            for (;;) {
                int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd < 0) {
                    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                        acceptAgain = now + std::chrono::milliseconds(100);
                    break;
                }
                ucred cred{};
                socklen_t len = sizeof cred;
                // Another user's process that could reach the socket is refused unread, and so is
                // a connection beyond the limits.
                bool sameUser = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == geteuid();
                // Connections are counted by process id, so that one process cannot use up the
                // places of all the others.
                auto peer = perPeer.find(cred.pid);
                size_t ofPeer = peer == perPeer.end() ? 0 : peer->second;
                if (!sameUser || connections.size() >= kMaxConnections || ofPeer >= kMaxConnectionsPerPeer) {
                    close(fd);
                    continue;
                }
                ++perPeer[cred.pid];
                connections[fd] = Connection{{}, cred.pid, now};
            }
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            int fd = fds[i].fd;
            if (!fds[i].revents) {
                if (now - connections[fd].lastActive >= idle) closeConnection(fd);
                continue;
            }
            Connection& c = connections[fd];
            // Any event counts as activity, so a frame that arrives slowly keeps its connection as
            // long as the pauses stay below the idle limit.
            c.lastActive = now;
            bool drop = false;
            char chunk[16384];
            for (;;) {
                ssize_t n = read(fd, chunk, sizeof chunk);
                if (n > 0) {
                    c.buffer.append(chunk, static_cast<size_t>(n));
                    // Stopping here bounds the buffer to the largest frame, its prefix and one
                    // chunk. Its first frame is then complete or too long, so the loop below makes
                    // progress, and poll() reports the unread rest again.
                    if (c.buffer.size() > kMaxFrameSize + 4) break;
                    continue;
                }
                if (n == 0 || (errno != EAGAIN && errno != EINTR)) drop = true;
                break;
            }
            // Whole frames; a malformed or oversized one ends the connection.
            while (c.buffer.size() >= 4) {
                const auto* b = reinterpret_cast<const uint8_t*>(c.buffer.data());
                uint32_t len = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
                if (len > kMaxFrameSize) {
                    drop = true;
                    break;
                }
                // The frame is not complete yet; its bytes stay in the buffer for a later pass.
                if (c.buffer.size() < 4 + static_cast<size_t>(len)) break;
                Frame frame;
                if (!decodeFrame(b + 4, len, &frame)) {
                    drop = true;
                    break;
                }
                c.buffer.erase(0, 4 + static_cast<size_t>(len));
                deliver(frame);
            }
            // Acted on only after the frames are handled: post() closes right after sending, so
            // the last bytes and the end of the stream often come in the same pass, and dropping
            // earlier would lose the frame.
            if (drop) closeConnection(fd);
        }
    }
    // The connections end with the thread; the listening and wake-up descriptors are left to the
    // destructor, which closes them after the join.
    for (const auto& [fd, c] : connections) close(fd);
}
