/*
 * Sends each log message to one place: an installed capture hook, or else standard error, syslog
 * or nowhere, as the environment settings choose. KsLogWrite copies the text, takes the lock and
 * looks for a hook first; only without one do destination and minimum level apply. Escaping
 * happens just before output, so a hook receives the raw text.
 */
#include "platform/Ks/core/KsLog.h"

#include <errno.h>
#include <syslog.h>
#include <unistd.h>

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/Ks/core/KsTextEscaping.h"

namespace {

// Function-local statics are built on first use, so logging also works from another source file's
// static initialisation.
std::mutex& logMutex() {
    static std::mutex m;
    return m;
}

// Read and replaced only with logMutex held.
KsLogCapture& capture() {
    static KsLogCapture c;
    return c;
}

const KsLogSettings& settings() {
    static const KsLogSettings s =
        KsLogSettingsFromEnvironmentForTesting(getenv("VEXILO_LOG"), getenv("VEXILO_LOG_LEVEL"));
    return s;
}

bool equalsIgnoringCase(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

int syslogPriority(KsLogLevel level) {
    switch (level) {
        case KsLogLevel::Debug: return LOG_DEBUG;
        case KsLogLevel::Info: return LOG_INFO;
        case KsLogLevel::Notice: return LOG_NOTICE;
        case KsLogLevel::Warning: return LOG_WARNING;
        case KsLogLevel::Error: return LOG_ERR;
    }
    // Reached only by a value outside the enumerators.
    return LOG_NOTICE;
}

void writeAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        // write may accept only part of the buffer, so the loop goes on from where it stopped. An
        // interrupted call is repeated; on other errors the rest of the entry is dropped.
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
}

}  // namespace

KsLogSettings KsLogSettingsFromEnvironmentForTesting(const char* destination, const char* level) {
    KsLogSettings s;
    if (destination && equalsIgnoringCase(destination, "syslog")) s.destination = KsLogDestination::Syslog;
    if (destination && equalsIgnoringCase(destination, "none")) s.destination = KsLogDestination::None;
    if (level) {
        // "notice" is not among the names tried, so like an unknown word it leaves the minimum at
        // Debug.
        for (KsLogLevel l : {KsLogLevel::Debug, KsLogLevel::Info, KsLogLevel::Warning, KsLogLevel::Error})
            if (equalsIgnoringCase(level, KsLogLevelName(l))) s.minimum = l;
    }
    return s;
}

const char* KsLogLevelName(KsLogLevel level) {
    switch (level) {
        case KsLogLevel::Debug: return "debug";
        case KsLogLevel::Info: return "info";
        case KsLogLevel::Notice: return "notice";
        case KsLogLevel::Warning: return "warning";
        case KsLogLevel::Error: return "error";
    }
    return "notice";
}

std::string KsLogLineForTesting(std::string_view program, int pid, KsLogLevel level, std::string_view text) {
    std::string out;
    // The extra 32 bytes leave room for the pid, level and punctuation; escapes that lengthen the
    // text just make the string grow.
    out.reserve(program.size() + text.size() + 32);
    out += program;
    out += '[';
    out += std::to_string(pid);
    out += "] ";
    out += KsLogLevelName(level);
    out += ": ";
    out += KsLogEscape(text);
    out += '\n';
    return out;
}

std::string KsLogEscape(std::string_view text) { return KsEscapeText(text, KsTextDialect::LogLine); }

void KsLogWrite(KsLogLevel level, std::string_view text) {
    std::string entry(text);
    const KsLogSettings& chosen = settings();
    std::unique_lock<std::mutex> lock(logMutex());
    if (capture()) {
        // Copy the hook so that it runs without the lock held.
        KsLogCapture hook = capture();
        lock.unlock();
        hook(level, entry);
        return;
    }
    // The capture sees everything; the outputs only what the chosen level lets through.
    if (chosen.destination == KsLogDestination::None || level < chosen.minimum) return;
    if (chosen.destination == KsLogDestination::Syslog) {
        std::string line = KsLogEscape(entry);
        // Passed as an argument, so that a percent sign in the message is not read as a format.
        syslog(syslogPriority(level), "%s", line.c_str());
        return;
    }
    std::string out = KsLogLineForTesting(program_invocation_short_name, getpid(), level, entry);
    // The lock is held to the end of the function, so lines from different threads do not mix even
    // when written in several pieces.
    writeAll(STDERR_FILENO, out.data(), out.size());
}

void KsLogSetCapture(KsLogCapture hook) {
    std::lock_guard<std::mutex> lock(logMutex());
    // A thread that copied the former hook just before may still call it after this returns.
    capture() = std::move(hook);
}
