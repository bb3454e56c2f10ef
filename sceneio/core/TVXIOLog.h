#pragma once
// The import's own log, beside the engine's: errors are always written with the prefix
// "Kemova IO: error, "; warnings ("Kemova IO: warning, ") only when the preference
// "TVXIOEnableLogging" is on and debug messages ("Kemova IO: ") only when
// "TVXIOEnableDebugLogging" is, each switch read once per process. The log functions do not test
// the switches themselves: the TVXIO_LOG_WARNING and TVXIO_LOG_DEBUG macros do, so that nothing is
// formatted while a level is off. Texts taken from documents are always arguments of a fixed
// format, never the format.

#include <cstdarg>
#include <cstddef>
#include <string_view>

#include "engine/foundation/TVXLog.h"
#include "platform/Ks/core/KsFormat.h"

// The preference under the key: its boolean value, else whether its number is not 0, else the
// default.
bool TVXIOAppPreferencesBooleanValueForKey(const char* key, bool defaultValue);

// "TVXIOEnableLogging" and "TVXIOEnableDebugLogging" (default false), each read once.
bool TVXIOShouldLogWarn();
bool TVXIOShouldLog();
// Forgets the switches, so that the next queries read the preferences again. Tests only.
void TVXIOResetLogSwitchesForTesting();

// Format the message ("%@" for descriptions), prepend the level's prefix and write it to the
// system log at notice level. The file, line and function are accepted and not written.
void TVXIOLogErrArgs(const char* file, int line, const char* function, std::string_view format, const KsFormatArg* args,
                     size_t count);
void TVXIOLogWarnArgs(const char* file, int line, const char* function, std::string_view format,
                      const KsFormatArg* args, size_t count);
void TVXIOLogArgs(const char* file, int line, const char* function, std::string_view format, const KsFormatArg* args,
                  size_t count);
// The argument-list forms take the C library's conversions (no "%@"); a message that cannot be
// formatted is not written.
void TVXIOLogvErr(const char* file, int line, const char* function, const char* format, va_list arguments);
void TVXIOLogvWarn(const char* file, int line, const char* function, const char* format, va_list arguments);
void TVXIOLogv(const char* file, int line, const char* function, const char* format, va_list arguments);

// Logs "Assertion failure (<expression>) - <message> - file:<file> function:<function>" as an
// error and answers 0: the caller goes on.
int TVXIORaiseAssertArgs(const char* expression, const char* file, const char* function, int line,
                         std::string_view format, const KsFormatArg* args, size_t count);

template <class... Args>
void TVXIOLogErr(const char* file, int line, const char* function, std::string_view format, const Args&... args) {
    detail::tvxWithArgs([&](const KsFormatArg* a, size_t n) { TVXIOLogErrArgs(file, line, function, format, a, n); },
                        args...);
}
template <class... Args>
void TVXIOLogWarn(const char* file, int line, const char* function, std::string_view format, const Args&... args) {
    detail::tvxWithArgs([&](const KsFormatArg* a, size_t n) { TVXIOLogWarnArgs(file, line, function, format, a, n); },
                        args...);
}
template <class... Args>
void TVXIOLog(const char* file, int line, const char* function, std::string_view format, const Args&... args) {
    detail::tvxWithArgs([&](const KsFormatArg* a, size_t n) { TVXIOLogArgs(file, line, function, format, a, n); },
                        args...);
}
template <class... Args>
int TVXIORaiseAssert(const char* expression, const char* file, const char* function, int line, std::string_view format,
                     const Args&... args) {
    int result = 0;
    detail::tvxWithArgs(
        [&](const KsFormatArg* a, size_t n) {
            result = TVXIORaiseAssertArgs(expression, file, function, line, format, a, n);
        },
        args...);
    return result;
}

// The crash-report buffers, filled only by TVXIOCrash.
extern char gTVXIOCrashReporterInfo[512];
extern char gTVXIOCrashReporterSignature[512];
// Writes "Assertion failure in <function> (<file>:<line>): <message>\n" into the information
// buffer and "[Kemova] <function> <message>" into the signature buffer, each cut to 511
// characters, then ends the process. Nothing in the import calls it.
[[noreturn]] void TVXIOCrash(const char* file, const char* function, int line, const char* message);

#define TVXIO_LOG_ERROR(...) TVXIOLogErr(__FILE__, __LINE__, __func__, __VA_ARGS__)
#define TVXIO_LOG_WARNING(...)                                                             \
    do {                                                                                   \
        if (TVXIOShouldLogWarn()) TVXIOLogWarn(__FILE__, __LINE__, __func__, __VA_ARGS__); \
    } while (0)
#define TVXIO_LOG_DEBUG(...)                                                       \
    do {                                                                           \
        if (TVXIOShouldLog()) TVXIOLog(__FILE__, __LINE__, __func__, __VA_ARGS__); \
    } while (0)
// True when the condition holds; otherwise reports it and answers false.
#define TVXIO_ASSERT(condition, ...) \
    ((condition) ? true : (TVXIORaiseAssert(#condition, __FILE__, __func__, __LINE__, __VA_ARGS__), false))
