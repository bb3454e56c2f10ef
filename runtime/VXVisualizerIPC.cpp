/*
 * Shares audio data and track information between a user's visualizer server and client processes.
 * Audio goes through a 64-byte memory-mapped file guarded by a named semaphore: a client stamps
 * its read time into the first 8 bytes, and the server writes the record after them and reads the
 * stamp to tell whether clients are present. Track information travels as distributed
 * notifications, and a starting client posts one that makes a running server repeat the track it
 * kept. Both sides count their starts, so the first start attaches and the last end detaches. The
 * state they share within a process has no lock of its own.
 */
#include "runtime/VXVisualizerIPC.h"

#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/Ks/core/KsFormat.h"
#include "platform/Ks/runloop/KsDistributedNotificationCenter.h"
#include "platform/Ks/runloop/KsRunLoop.h"

const char* const VXVisualizerNewClientNotification = "org.vexilo.framework.VXVisualizer.NewClient";
const char* const VXVisualizerTrackInformationNotification = "org.vexilo.framework.VXVisualizer.TrackInformation";

namespace {

// Bytes 0 to 7 hold the client's time stamp as a double; the audio record starts at byte 8 and has
// to fit in the remaining 56.
constexpr size_t kSharedSize = 64;
constexpr double kClientPresence = 5.0;
constexpr size_t kMaxTrackData = 4096;

// The descriptor is open only during IPCAttach, since a mapping outlives the descriptor it was
// made from.
struct Channel {
    int descriptor = -1;
    sem_t* semaphore = nullptr;
    uint8_t* mapping = nullptr;
    std::string path;
};

struct ChannelState {
    // Separate channels let one process be server and client at once, each with its own mapping of
    // the file.
    Channel server, client;
    unsigned clientStarts = 0, serverRuns = 0;
    std::optional<KsDictionary> keptTrack;
    int newClientObserver = 0, trackObserver = 0;
};

// Made on first use and kept for the life of the process, so that nothing runs when the library is
// loaded or unloaded.
ChannelState& channels() {
    static auto* state = new ChannelState();
    return *state;
}

bool isPrivateFolder(const char* folder) {
    // lstat does not follow a symbolic link, so a link to a folder fails here. So does any group
    // or other permission: 0700 & 077 is 0, but 0750 & 077 is 050.
    struct stat st {};
    return folder && folder[0] == '/' && lstat(folder, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 077) == 0;
}

std::string channelFolder() {
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    return isPrivateFolder(runtime) ? std::string(runtime) : std::string("/tmp");
}

// The user's bus, in the same runtime folder as the channel; one centre per bus folder.
KsDistributedNotificationCenter* notificationCenter() {
    // Kept for the life of the process, like the sockets they listen on.
    static auto* centres = new std::map<std::string, Ref<KsDistributedNotificationCenter>>();
    const std::string bus = KsDistributedNotificationCenter::defaultBusDirectory();
    Ref<KsDistributedNotificationCenter>& centre = (*centres)[bus];
    if (!centre) {
        const char* runtime = getenv("XDG_RUNTIME_DIR");
        if (!runtime || runtime[0] != '/')
            KsDistributedNotificationCenter::ensureFallbackBase(bus.substr(0, bus.rfind('/')));
        centre = makeRef<KsDistributedNotificationCenter>(bus);
    }
    return centre.get();
}

void printError(const char* what, int error) {
    printf("IPC: %s failed with error %d - \"%s\"\n", what, error, strerror(error));
    fflush(stdout);
}

// Opens the channel file: created exclusively 0600 when missing, else accepted only as a
// regular file of the user with mode 0600 and one link, the same file once opened.
int secureOpen(const std::string& path) {
    struct stat before {};
    if (lstat(path.c_str(), &before) != 0) {
        if (errno != ENOENT) return -1;
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // The umask can take bits from the mode given to open: under 0277 the file would get 0400,
        // and the exact mode test below would refuse it at the next attach.
        if (fd >= 0) fchmod(fd, 0600);
        return fd;
    }
    if (!S_ISREG(before.st_mode) || before.st_nlink != 1 || before.st_uid != geteuid() ||
        (before.st_mode & 07777) != 0600) {
        errno = EPERM;
        return -1;
    }
    int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    // The path may name another file by the time it is opened, so the descriptor is compared with
    // what lstat saw.
    struct stat after {};
    if (fstat(fd, &after) != 0 || after.st_dev != before.st_dev || after.st_ino != before.st_ino ||
        after.st_mode != before.st_mode || after.st_nlink != before.st_nlink || after.st_uid != before.st_uid) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

// Opens the named semaphore (made 0600 with value 1 when missing) and checks that it belongs
// to the user with mode 0600, so that another user cannot hold the channel busy.
sem_t* openSemaphore(const std::string& name) {
    sem_t* semaphore = sem_open(name.c_str(), O_CREAT, 0600, 1);
    if (semaphore == SEM_FAILED) return nullptr;
    struct stat st {};
    // On Linux, glibc backs the semaphore "/name" with the file /dev/shm/sem.name, hence the
    // dropped slash. O_CREAT ignores the mode and value when the semaphore exists, so its file has
    // to be examined.
    const std::string backing = "/dev/shm/sem." + name.substr(1);
    if (lstat(backing.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != geteuid() ||
        (st.st_mode & 07777) != 0600) {
        sem_close(semaphore);
        return nullptr;
    }
    return semaphore;
}

bool IPCAttach(Channel& c) {
    c.path = VXVisualizerIPCChannelPath();
    if (c.path.size() > 255) return false;
    c.descriptor = secureOpen(c.path);
    if (c.descriptor < 0) {
        printError("secure_open()", errno);
        return false;
    }
    struct stat st {};
    if (fstat(c.descriptor, &st) != 0) {
        printError("fstat()", errno);
        close(c.descriptor);
        c.descriptor = -1;
        return false;
    }
    // Only a size other than 64 is changed, so joining an existing channel keeps its contents. A
    // new file is extended with zeros, and its stamp of 0 reads as no recent client.
    if (st.st_size != static_cast<off_t>(kSharedSize) && ftruncate(c.descriptor, kSharedSize) != 0) {
        printError("ftruncate()", errno);
        close(c.descriptor);
        c.descriptor = -1;
        return false;
    }
    void* mapping = mmap(nullptr, kSharedSize, PROT_READ | PROT_WRITE, MAP_SHARED, c.descriptor, 0);
    if (mapping == MAP_FAILED) {
        printf("IPC: mmap() failed\n");
        fflush(stdout);
        unlink(c.path.c_str());
        close(c.descriptor);
        c.descriptor = -1;
        return false;
    }
    close(c.descriptor);
    c.descriptor = -1;
    c.mapping = static_cast<uint8_t*>(mapping);
    if (c.semaphore) return true;
    c.semaphore = openSemaphore(VXVisualizerIPCSemaphoreName());
    if (!c.semaphore) {
        printf("IPC: sem_open() failed\n");
        fflush(stdout);
        unlink(c.path.c_str());
        munmap(c.mapping, kSharedSize);
        c.mapping = nullptr;
        return false;
    }
    return true;
}

// Records that a client is reading now. It never waits: when the other side holds the semaphore it
// answers false and leaves the old stamp.
bool IPCTouch(Channel& c) {
    if (!c.semaphore || sem_trywait(c.semaphore) != 0) return false;
    const double now = detail::absoluteTimeNow();
    memcpy(c.mapping, &now, sizeof now);
    sem_post(c.semaphore);
    return true;
}

// Removing the file takes away only its name: processes that still map it keep their memory, but a
// later attach makes a new file they do not share. The semaphore's name stays in the system.
void IPCDetach(Channel& c, bool removeFile) {
    if (c.mapping) munmap(c.mapping, kSharedSize);
    if (removeFile && !c.path.empty()) unlink(c.path.c_str());
    if (c.semaphore) sem_close(c.semaphore);
    c.descriptor = -1;
    c.semaphore = nullptr;
    c.mapping = nullptr;
}

// Reads the stamp without taking the semaphore; a detached channel answers 0.
double lastClientRead(const Channel& c) {
    double t = 0;
    if (c.mapping) memcpy(&t, c.mapping, sizeof t);
    return t;
}

void postTrack(const std::optional<KsDictionary>& track) {
    notificationCenter()->post(VXVisualizerTrackInformationNotification, std::nullopt, track, true);
}

// Nulls and containers fall to the default case, so track information has to be flat. Data of
// exactly 4096 bytes still passes.
bool valueIsAllowed(const KsValue& v) {
    switch (v.type()) {
        case KsValueType::Boolean:
        case KsValueType::Number:
        case KsValueType::String:
        case KsValueType::Date: return true;
        case KsValueType::Data: return v.getIfData() && v.getIfData()->size() <= kMaxTrackData;
        default: return false;
    }
}

}  // namespace

std::string VXVisualizerIPCChannelPath() {
    return KsFormat("%s/.vx-ipc-%i.shm", channelFolder().c_str(), static_cast<int>(getuid()));
}

std::string VXVisualizerIPCSemaphoreName() {
    // Linux takes no slash inside a semaphore name; the folder's digest keeps channels of
    // different runtime folders apart.
    uint32_t h = 2166136261u;
    // Server and client have to see the same folder string, or they open different semaphores. The
    // multiplication wraps modulo 2^32 by design of unsigned arithmetic.
    for (unsigned char ch : channelFolder()) h = (h ^ ch) * 16777619u;
    return KsFormat("/vx-ipc-%i-%08x", static_cast<int>(getuid()), h);
}

bool VXVisualizerIPCTrackInformationIsValid(const KsDictionary& track) {
    for (const auto& [key, value] : track)
        if (!valueIsAllowed(value)) return false;
    // The limit applies to the whole encoded frame, notification name included, so many small
    // allowed values can still be too much together.
    std::string frame;
    KsDistributedNotificationCenter::Frame f{VXVisualizerTrackInformationNotification, std::nullopt, track, true};
    return KsDistributedNotificationCenter::encodeFrame(f, &frame) &&
           frame.size() <= kVXVisualizerMaxTrackInformationSize;
}

bool VXVisualizerIPCServer_Start() {
    if (channels().serverRuns == 0) {
        // A failed attach leaves the count at 0, so the next start tries again from the beginning.
        if (!IPCAttach(channels().server)) return false;
        notificationCenter()->addObserver(
            &channels().newClientObserver, std::string(VXVisualizerNewClientNotification), std::nullopt,
            [](const std::string&, const std::optional<std::string>&, const std::optional<KsDictionary>&) {
                if (channels().keptTrack) postTrack(channels().keptTrack);
            },
            KsNotificationSuspensionBehavior::DeliverImmediately);
        // A track handed over before the server started was only kept; clients already listening
        // get it now.
        if (channels().keptTrack) postTrack(channels().keptTrack);
    }
    ++channels().serverRuns;
    return true;
}

unsigned VXVisualizerIPCServer_End() {
    if (channels().serverRuns == 0) return 0;
    if (channels().serverRuns == 1) {
        // The observer goes first, so no new client is answered during the shutdown. The count
        // drops only at the end, because both send functions do nothing once it is 0.
        notificationCenter()->removeObserver(&channels().newClientObserver);
        VXVisualizerIPCServer_SendAudioInformation(nullptr);
        // Sent while still running, so clients learn that the track ended.
        VXVisualizerIPCServer_SendTrackInformation(std::nullopt);
        // Read before detaching, which clears the mapping. With a client seen recently the file
        // stays, so a restarted server maps the same memory as that client.
        const bool clientsRecently = detail::absoluteTimeNow() - lastClientRead(channels().server) < kClientPresence;
        IPCDetach(channels().server, !clientsRecently);
    }
    return --channels().serverRuns;
}

bool VXVisualizerIPCServer_IsRunning() { return channels().serverRuns != 0; }

bool VXVisualizerIPCServer_HasClients() {
    return channels().serverRuns != 0 &&
           detail::absoluteTimeNow() - lastClientRead(channels().server) < kClientPresence;
}

void VXVisualizerIPCServer_SendAudioInformation(const void* record) {
    Channel& c = channels().server;
    // A busy semaphore drops this record instead of making the caller wait.
    if (channels().serverRuns == 0 || !c.semaphore || sem_trywait(c.semaphore) != 0) return;
    if (record) {
        memcpy(c.mapping + 8, record, kVXVisualizerAudioRecordSize);
        // The host time replaces the first 8 bytes of the record, so whatever the caller put there
        // does not reach clients.
        const uint64_t ticks = detail::hostTimeNanos();
        memcpy(c.mapping + 8, &ticks, sizeof ticks);
    } else {
        memset(c.mapping + 8, 0, kVXVisualizerAudioRecordSize);
    }
    sem_post(c.semaphore);
}

void VXVisualizerIPCServer_SendTrackInformation(const std::optional<KsDictionary>& track) {
    // An absent track is posted but does not clear the kept one, which later new clients or a
    // restart still receive. While the server is stopped, a track is just kept.
    if (track) channels().keptTrack = track;
    if (channels().serverRuns != 0) postTrack(track);
}

bool VXVisualizerIPCClient_Start() {
    if (channels().clientStarts == 0 && !IPCAttach(channels().client)) return false;
    ++channels().clientStarts;
    // Posted at each start, nested ones included. An observer added before this call is in place
    // for the server's answer.
    notificationCenter()->post(VXVisualizerNewClientNotification, std::nullopt, std::nullopt, true);
    return true;
}

unsigned VXVisualizerIPCClient_End() {
    if (channels().clientStarts == 0) return 0;
    // The client never removes the file, since a server may still be writing to it.
    if (--channels().clientStarts == 0) IPCDetach(channels().client, false);
    return channels().clientStarts;
}

bool VXVisualizerIPCClient_IsRunning() { return channels().clientStarts != 0; }

// Null means that the client is not running or the semaphore was busy. Otherwise the pointer leads
// into the shared mapping, not to a copy: its contents change with the server's writes, and it
// ends with the last VXVisualizerIPCClient_End.
const void* VXVisualizerIPCClient_GetAudioInformation() {
    if (channels().clientStarts == 0 || !IPCTouch(channels().client)) return nullptr;
    return channels().client.mapping + 8;
}

bool VXVisualizerIPCClient_ObserveTrackInformation(
    std::function<void(const std::optional<KsDictionary>& track)> callback) {
    // One callback per process: a new one replaces the old, and an empty one only removes it.
    notificationCenter()->removeObserver(&channels().trackObserver);
    if (!callback) return true;
    return notificationCenter()->addObserver(
        &channels().trackObserver, std::string(VXVisualizerTrackInformationNotification), std::nullopt,
        [callback](const std::string&, const std::optional<std::string>&, const std::optional<KsDictionary>& info) {
            // Invalid information is dropped without a call. A missing or empty dictionary reaches
            // the callback as nullopt, the sign that there is no track.
            if (info && !info->empty() && !VXVisualizerIPCTrackInformationIsValid(*info)) return;
            callback(info && !info->empty() ? info : std::nullopt);
        },
        KsNotificationSuspensionBehavior::DeliverImmediately);
}
