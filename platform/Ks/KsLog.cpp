#include "platform/Ks/KsLog.h"

#include <errno.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/Ks/KsTextEscaping.h"

namespace {

std::mutex& logMutex() {
    static std::mutex m;
    return m;
}

KsLogCapture& capture() {
    static KsLogCapture c;
    return c;
}

bool useSyslog() {
    static const bool on = [] {
        const char* v = getenv("VEXILO_LOG");
        return v && strcmp(v, "syslog") == 0;
    }();
    return on;
}

int syslogPriority(KsLogLevel level) {
    switch (level) {
        case KsLogLevel::Debug: return LOG_DEBUG;
        case KsLogLevel::Info: return LOG_INFO;
        case KsLogLevel::Notice: return LOG_NOTICE;
        case KsLogLevel::Warning: return LOG_WARNING;
        case KsLogLevel::Error: return LOG_ERR;
    }
    return LOG_NOTICE;
}

void writeAll(int fd, const char* p, size_t n) {
    while (n > 0) {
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

std::string KsLogEscape(std::string_view text) { return KsEscapeText(text, KsTextDialect::LogLine); }

void KsLogWrite(KsLogLevel level, std::string_view text) {
    std::string entry(text);
    std::unique_lock<std::mutex> lock(logMutex());
    if (capture()) {
        // Copy the hook so that it runs without the lock held.
        KsLogCapture hook = capture();
        lock.unlock();
        hook(level, entry);
        return;
    }
    std::string line = KsLogEscape(entry);
    if (useSyslog()) {
        syslog(syslogPriority(level), "%s", line.c_str());
        return;
    }
    std::string out;
    out.reserve(line.size() + 32);
    out += program_invocation_short_name;
    out += '[';
    out += std::to_string(getpid());
    out += "] ";
    out += line;
    out += '\n';
    writeAll(STDERR_FILENO, out.data(), out.size());
}

void KsLogSetCapture(KsLogCapture hook) {
    std::lock_guard<std::mutex> lock(logMutex());
    capture() = std::move(hook);
}
