/*
 * Sends the import's messages to the system log, all at notice level, so that only the prefix
 * tells an error from a warning or a debug line. Messages with typed arguments are formatted by
 * the engine's formatter, and argument lists by the C library. Two switches, each kept after its
 * first reading, answer whether warnings and debug lines are wanted. A failed assertion is logged
 * and control returns, while a crash fills two global buffers and aborts.
 */
#include "sceneio/core/TVXIOLog.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/Sys/SysLog.h"

// Static storage starts zeroed, so both buffers read as empty strings until a crash fills them.
char gTVXIOCrashReporterInfo[512];
char gTVXIOCrashReporterSignature[512];

namespace {

// The value means something only while the read mark is set; until then the preference has to be
// asked.
struct ReadOnceSwitch {
    std::atomic<bool> value{false};
    std::atomic<bool> read{false};
};

ReadOnceSwitch gWarnings;
ReadOnceSwitch gDebugMessages;

bool readSwitch(ReadOnceSwitch& s, const char* key) {
    // The acquire pairs with the release store below: a thread that sees the mark also sees the
    // value stored before it, which is why the value itself can be loaded relaxed.
    if (s.read.load(std::memory_order_acquire)) return s.value.load(std::memory_order_relaxed);
    // Two first queries at once read the preference twice, which is harmless; the value is
    // published before the mark.
    bool on = TVXIOAppPreferencesBooleanValueForKey(key, false);
    s.value.store(on, std::memory_order_relaxed);
    s.read.store(true, std::memory_order_release);
    return on;
}

void write(const char* prefix, std::string_view format, const KsFormatArg* args, size_t count) {
    SysLog(KsLogLevel::Notice, prefix + TVXFormatLogMessageArgs(format, args, count));
}

void writev(const char* prefix, const char* format, va_list arguments) {
    if (!format) return;
    // Measuring the length uses up an argument list, so it runs on a copy and the caller's list
    // stays fresh for the real formatting.
    va_list copy;
    va_copy(copy, arguments);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length < 0) return;
    // One byte more than the text for the terminator that vsnprintf writes, cut off again
    // afterwards: "abc" measures 3, takes 4 bytes and ends as a string of 3.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, arguments);
    text.resize(static_cast<size_t>(length));
    SysLog(KsLogLevel::Notice, prefix + text);
}

// A source path below the source tree (see engine/CMakeLists.txt for the engine's own).
const char* sourcePath(const char* file) {
    if (!file) return "";
    // Strips leading "./" and "../" in any mix, so "../.././core/a.cpp" gives "core/a.cpp"; such
    // parts further inside the path stay.
    for (;;) {
        if (file[0] == '.' && file[1] == '/')
            file += 2;
        else if (file[0] == '.' && file[1] == '.' && file[2] == '/')
            file += 3;
        else
            return file;
    }
}

}  // namespace

bool TVXIOAppPreferencesBooleanValueForKey(const char* key, bool defaultValue) {
    return TVXAppPreferencesBooleanValueForKey(key, defaultValue);
}

bool TVXIOShouldLogWarn() { return readSwitch(gWarnings, "TVXIOEnableLogging"); }

bool TVXIOShouldLog() { return readSwitch(gDebugMessages, "TVXIOEnableDebugLogging"); }

void TVXIOResetLogSwitchesForTesting() {
    // Clearing the marks is enough, as a stale value is not looked at until a new reading has
    // replaced it.
    gWarnings.read.store(false, std::memory_order_release);
    gDebugMessages.read.store(false, std::memory_order_release);
}

void TVXIOLogErrArgs(const char*, int, const char*, std::string_view format, const KsFormatArg* args, size_t count) {
    write("Kemova IO: error, ", format, args, count);
}

void TVXIOLogWarnArgs(const char*, int, const char*, std::string_view format, const KsFormatArg* args, size_t count) {
    write("Kemova IO: warning, ", format, args, count);
}

void TVXIOLogArgs(const char*, int, const char*, std::string_view format, const KsFormatArg* args, size_t count) {
    write("Kemova IO: ", format, args, count);
}

void TVXIOLogvErr(const char*, int, const char*, const char* format, va_list arguments) {
    writev("Kemova IO: error, ", format, arguments);
}

void TVXIOLogvWarn(const char*, int, const char*, const char* format, va_list arguments) {
    writev("Kemova IO: warning, ", format, arguments);
}

void TVXIOLogv(const char*, int, const char*, const char* format, va_list arguments) {
    writev("Kemova IO: ", format, arguments);
}

int TVXIORaiseAssertArgs(const char* expression, const char* file, const char* function, int line,
                         std::string_view format, const KsFormatArg* args, size_t count) {
    std::string message = TVXFormatLogMessageArgs(format, args, count);
    // The finished message goes in as an argument, so a percent sign inside it is not taken for a
    // conversion.
    TVXIOLogErr(file, line, function, "Assertion failure (%s) - %s - file:%s function:%s", expression ? expression : "",
                message.c_str(), sourcePath(file), function ? function : "");
    return 0;
}

void TVXIOCrash(const char* file, const char* function, int line, const char* message) {
    // Null texts become empty ones, because passing null for %s is undefined in the C library.
    std::snprintf(gTVXIOCrashReporterInfo, sizeof gTVXIOCrashReporterInfo, "Assertion failure in %s (%s:%i): %s\n",
                  function ? function : "", file ? file : "", line, message ? message : "");
    std::snprintf(gTVXIOCrashReporterSignature, sizeof gTVXIOCrashReporterSignature, "[Kemova] %s %s",
                  function ? function : "", message ? message : "");
    std::abort();
}
