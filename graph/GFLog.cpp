/*
 * Routes log and debug messages to a host callback when one is installed and to the system log
 * otherwise, and settles the process-wide logging switches on first use. A formatted message
 * passes from GFLogArgs or GFDebugArgs to its sink, which chooses between callback and system log.
 * The level and both switches start at -1 and are decided by reading a default with no lock held,
 * then storing it under stateMutex if the value is still negative. That mutex is not recursive,
 * and both reading a default and logging may take it, so announcements wait until it has been
 * released.
 */
#include "graph/GFLog.h"

#include <map>
#include <mutex>
#include <set>

#include "graph/GFException.h"
#include "graph/GFLogPrivate.h"
#include "platform/Ks/core/KsLog.h"
#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/files/KsUserDefaults.h"

std::atomic<int64_t> GFDebuggingLevelValue{-1};

namespace {

std::atomic<GFLogMessageCallback> gLogCallback{nullptr};
std::atomic<void*> gLogReference{nullptr};
std::atomic<GFLogMessageCallback> gDebugCallback{nullptr};
std::atomic<void*> gDebugReference{nullptr};
// Here -1 means undecided. A decided switch holds 0 or a positive number, which may be the whole
// debugging level and not just 1.
std::atomic<int64_t> gWarnings{-1};
std::atomic<int64_t> gErrors{-1};
std::atomic<bool> gLogWindowDone{false};

// Guards the one-time decisions of this file. It is a leaf: nothing is logged while it is held.
std::mutex& stateMutex() {
    static std::mutex m;
    return m;
}

// Serialises the writes of both sinks to the system log.
std::mutex& logMutex() {
    static std::mutex m;
    return m;
}

std::map<std::string, std::optional<KsValue>>& testDefaults() {
    static std::map<std::string, std::optional<KsValue>> d;
    return d;
}

// The set compares pointers, not text, so two constants with equal text at different addresses
// count as two names.
std::set<const char*>*& deprecatedSet() {
    static std::set<const char*>* s = nullptr;
    return s;
}

// A logging default: the test value when one is set, else the user defaults (registered values, the
// defaults file, then the environment variable named as the key).
std::optional<KsValue> readDefault(const std::string& key) {
    {
        std::lock_guard<std::mutex> lock(stateMutex());
        auto it = testDefaults().find(key);
        // An entry that holds nullopt is returned as it stands, so a test can make a key look
        // missing even when the user defaults have a value for it.
        if (it != testDefaults().end()) return it->second;
    }
    return KsUserDefaults::standard().objectForKey(key);
}

int64_t readIntegerDefault(const std::string& key) {
    std::optional<KsValue> v = readDefault(key);
    return v ? v->integerValue() : 0;
}

bool readBoolDefault(const std::string& key) {
    std::optional<KsValue> v = readDefault(key);
    return v ? v->boolValue() : false;
}

// The log panel needs a windowing toolkit; headless, the "GFLogWindow" default has no effect,
// and the set-up only marks itself done.
void setupLogWindowOnce() {
    if (gLogWindowDone.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(stateMutex());
    gLogWindowDone.store(true, std::memory_order_release);
}

// The level a log-sink message names by its first word ("<ERROR> ...", "WARNING: ..."), as hosts'
// callbacks read it too; a notice otherwise.
KsLogLevel levelNamedBy(const std::string& message) {
    // Searching backwards from position 0 can match only at the very start, so "ERROR: disk" is an
    // error while "disk ERROR:" stays a notice.
    for (const char* prefix : {"<ERROR>", "ERROR:"})
        if (message.rfind(prefix, 0) == 0) return KsLogLevel::Error;
    for (const char* prefix : {"<WARNING>", "WARNING:"})
        if (message.rfind(prefix, 0) == 0) return KsLogLevel::Warning;
    return KsLogLevel::Notice;
}

void writeToSystemLog(KsLogLevel level, const KsObject* sender, const std::string& message) {
    // The text is built before the lock is taken, so the mutex covers the write alone and
    // formatting a sender cannot hold up other threads.
    std::string entry = sender ? KsFormat("*** Message from %@:\n%@", sender, message) : KsFormat("*** %@", message);
    std::lock_guard<std::mutex> lock(logMutex());
    KsLogWrite(level, entry);
}

// Decides a switch once: the debugging level, or the boolean default when the level is 0.
bool decideSwitch(std::atomic<int64_t>& cache, const char* key, const char* announcement) {
    int64_t v = cache.load(std::memory_order_acquire);
    if (v >= 0) return v != 0;
    int64_t level = GFDebuggingLevel();
    // With level 4 the switch stores 4 and is on whatever the boolean default says; with level 0 a
    // true default stores 1 and a false or missing one stores 0.
    int64_t decided = level != 0 ? level : (readBoolDefault(key) ? 1 : 0);
    bool stored = false;
    {
        std::lock_guard<std::mutex> lock(stateMutex());
        // Another thread may have decided since the first load. Its value stands, and since only
        // the thread that stored has `stored` set, the announcement is logged once.
        if (cache.load(std::memory_order_relaxed) < 0) {
            cache.store(decided, std::memory_order_release);
            stored = true;
        }
    }
    v = cache.load(std::memory_order_acquire);
    if (stored && v != 0) GFLog(announcement);
    return v != 0;
}

}  // namespace

void GFSetLogMessageCallback(GFLogMessageCallback callback, void* reference) {
    // The reference is stored first and the callback released after it, so a thread that acquires
    // the new callback also sees a reference at least as new. Swapping the two stores would lose
    // that.
    gLogReference.store(reference, std::memory_order_relaxed);
    gLogCallback.store(callback, std::memory_order_release);
}

void GFGetLogMessageCallback(GFLogMessageCallback* callback, void** reference) {
    if (callback) *callback = gLogCallback.load(std::memory_order_acquire);
    if (reference) *reference = gLogReference.load(std::memory_order_relaxed);
}

void GFSetDebugMessageCallback(GFLogMessageCallback callback, void* reference) {
    gDebugReference.store(reference, std::memory_order_relaxed);
    gDebugCallback.store(callback, std::memory_order_release);
}

void GFGetDebugMessageCallback(GFLogMessageCallback* callback, void** reference) {
    if (callback) *callback = gDebugCallback.load(std::memory_order_acquire);
    if (reference) *reference = gDebugReference.load(std::memory_order_relaxed);
}

int64_t GFDebuggingLevel() {
    int64_t level = GFDebuggingLevelValue.load(std::memory_order_acquire);
    if (level >= 0) return level;
    int64_t read = readIntegerDefault("GFDebuggingLevel");
    // A negative setting becomes 0, because a stored negative would read as undecided and the
    // default would be read again on each call.
    if (read < 0) read = 0;
    bool stored = false;
    {
        std::lock_guard<std::mutex> lock(stateMutex());
        if (GFDebuggingLevelValue.load(std::memory_order_relaxed) < 0) {
            GFDebuggingLevelValue.store(read, std::memory_order_release);
            stored = true;
        }
    }
    level = GFDebuggingLevelValue.load(std::memory_order_acquire);
    // This must stay outside the lock: GFLog reaches setupLogWindowOnce, which may lock stateMutex
    // itself.
    if (stored && level >= 1) GFLog("<<< Vexilo debugging level set to %i >>>", level);
    return level;
}

bool GFLogWarnings() { return decideSwitch(gWarnings, "GFLogWarnings", "<<< Vexilo is logging warnings >>>"); }

bool GFLogErrors() { return decideSwitch(gErrors, "GFLogErrors", "<<< Vexilo is logging errors >>>"); }

void GFLogSink(const KsObject* sender, const std::string& message) {
    GFLogSinkAtLevel(levelNamedBy(message), sender, message);
}

void GFLogSinkAtLevel(KsLogLevel level, const KsObject* sender, const std::string& message) {
    if (message.empty()) return;
    GFLogMessageCallback callback = gLogCallback.load(std::memory_order_acquire);
    if (callback) {
        // The callback takes over the output completely; the level is not passed on and matters
        // only to the system log.
        callback(sender, message, gLogReference.load(std::memory_order_relaxed));
        return;
    }
    writeToSystemLog(level, sender, message);
}

void GFDebugSink(const KsObject* sender, const std::string& message) {
    if (message.empty()) return;
    GFLogMessageCallback callback = gDebugCallback.load(std::memory_order_acquire);
    if (callback) {
        callback(sender, message, gDebugReference.load(std::memory_order_relaxed));
        return;
    }
    writeToSystemLog(KsLogLevel::Debug, sender, message);
}

void GFLogArgs(std::string_view format, const KsFormatArg* args, size_t count) {
    setupLogWindowOnce();
    GFLogSink(nullptr, KsFormatArgs(format, args, count));
}

void GFDebugArgs(std::string_view format, const KsFormatArg* args, size_t count) {
    // GFDebugSink does not look at the level, so the test has to come before formatting, also for
    // callers that do not come through GFDebug.
    if (GFDebuggingLevel() == 0) return;
    setupLogWindowOnce();
    GFDebugSink(nullptr, KsFormatArgs(format, args, count));
}

void NotifyDeprecatedAPI(const char* name) {
    {
        std::lock_guard<std::mutex> lock(stateMutex());
        std::set<const char*>*& set = deprecatedSet();
        if (!set) set = new std::set<const char*>();
        // The name is recorded before anything is logged, so a second call with the same pointer,
        // even from another thread, returns here.
        if (!set->insert(name).second) return;
    }
    if (GFDebuggingLevel() != 0) {
        std::optional<KsArray> trace = GFBacktrace();
        KsValue list = trace ? KsValue(*trace) : KsValue::null();
        GFLog("WARNING: Use of deprecated API \"%s\" called from:\n%@", name, list);
    } else {
        GFLog("WARNING: The API \"%s\" is deprecated", name);
    }
}

void GFLogSetDefaultForTesting(const std::string& key, std::optional<KsValue> value) {
    std::lock_guard<std::mutex> lock(stateMutex());
    testDefaults()[key] = std::move(value);
}

void GFLogResetForTesting() {
    // The installed callbacks are left in place; only decisions, test values and recorded names
    // are forgotten.
    std::lock_guard<std::mutex> lock(stateMutex());
    GFDebuggingLevelValue.store(-1);
    gWarnings.store(-1);
    gErrors.store(-1);
    gLogWindowDone.store(false);
    if (deprecatedSet()) deprecatedSet()->clear();
    testDefaults().clear();
}
