#pragma once
// The engine's log, preferences and assertions. Errors are always logged, with the prefix
// "Kemova: error, "; warnings ("Kemova: warning, ") only when the preference "TVXEnableLogging"
// is on and debug messages ("Kemova: ") only when "TVXEnableDebugLogging" is; each switch is read
// from the user defaults at its first query and kept for the life of the process. Messages go to
// the system log at notice level, one entry each. Descriptions printed with "%@" are cut to 4 KiB,
// so that a hostile document cannot flood the log.
//
// Nothing stops the process on a failed check: TVXRaiseAssert logs the condition, the message,
// the source file and the function, and returns; the caller goes on or gives up as it says.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/Ks/core/KsFormat.h"

// The current application's preference under the key: its boolean value when it holds a boolean;
// otherwise, when it holds a number, whether that number (as an integer) is not 0; otherwise the
// default.
bool TVXAppPreferencesBooleanValueForKey(const char* key, bool defaultValue);
bool TVXPreferencesBooleanValueForKey(const char* key, bool defaultValue);

// "TVXEnableDebugLogging" and "TVXEnableLogging", each read once (default false).
bool TVXShouldLog();
bool TVXShouldLogWarn();

// The longest description "%@" prints in a log line, in bytes.
inline constexpr size_t kTVXLogDescriptionLimit = 4096;

// Formats the message (the platform's format syntax, "%@" for descriptions) and writes the
// prefix and the message. The file, line and function are accepted and not written.
void TVXLogErrArgs(const char* file, int line, const char* function, std::string_view format, const KsFormatArg* args,
                   size_t count);
void TVXLogWarnArgs(const char* file, int line, const char* function, std::string_view format, const KsFormatArg* args,
                    size_t count);
void TVXLogArgs(const char* file, int line, const char* function, std::string_view format, const KsFormatArg* args,
                size_t count);
// The message as the log functions format it (descriptions cut to the limit).
std::string TVXFormatLogMessageArgs(std::string_view format, const KsFormatArg* args, size_t count);

// Logs "Assertion failure (<condition>) - <message> - file:<file> function:<function>" as an
// error and returns.
void TVXRaiseAssertArgs(const char* condition, const char* file, const char* function, int line,
                        std::string_view format, const KsFormatArg* args, size_t count);

namespace detail {
template <class F, class... Args>
void tvxWithArgs(F&& f, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        f(static_cast<const KsFormatArg*>(nullptr), size_t(0));
    } else {
        const KsFormatArg list[] = {KsFormatArg(args)...};
        f(list, sizeof...(Args));
    }
}
}  // namespace detail

template <class... Args>
void TVXLogErr(const char* file, int line, const char* function, std::string_view format, const Args&... args) {
    detail::tvxWithArgs([&](const KsFormatArg* a, size_t n) { TVXLogErrArgs(file, line, function, format, a, n); },
                        args...);
}
template <class... Args>
void TVXLogWarn(const char* file, int line, const char* function, std::string_view format, const Args&... args) {
    detail::tvxWithArgs([&](const KsFormatArg* a, size_t n) { TVXLogWarnArgs(file, line, function, format, a, n); },
                        args...);
}
template <class... Args>
void TVXLog(const char* file, int line, const char* function, std::string_view format, const Args&... args) {
    detail::tvxWithArgs([&](const KsFormatArg* a, size_t n) { TVXLogArgs(file, line, function, format, a, n); },
                        args...);
}
template <class... Args>
void TVXRaiseAssert(const char* condition, const char* file, const char* function, int line, std::string_view format,
                    const Args&... args) {
    detail::tvxWithArgs(
        [&](const KsFormatArg* a, size_t n) { TVXRaiseAssertArgs(condition, file, function, line, format, a, n); },
        args...);
}

// The crash-report buffers, filled only by TVXCrash.
extern char gTVXCrashReporterInfo[512];
extern char gTVXCrashReporterSignature[512];
// Writes "Assertion failure in <function> (<file>:<line>): <message>\n" into the information
// buffer and "[Kemova] <function> <message>" into the signature buffer, then aborts. The engine's
// own checks never call it.
[[noreturn]] void TVXCrash(const char* file, const char* function, int line, const char* message);

// The engine keeps no profile: these accept their arguments and do nothing.
void TVXProfilerCreate(void* buffer, size_t size);
void TVXProfilerEnable(bool enable);
void TVXProfilerCleanup();

#define TVX_LOG_ERROR(...) TVXLogErr(__FILE__, __LINE__, __func__, __VA_ARGS__)
#define TVX_LOG_WARNING(...)                                                           \
    do {                                                                               \
        if (TVXShouldLogWarn()) TVXLogWarn(__FILE__, __LINE__, __func__, __VA_ARGS__); \
    } while (0)
#define TVX_LOG_DEBUG(...)                                                     \
    do {                                                                       \
        if (TVXShouldLog()) TVXLog(__FILE__, __LINE__, __func__, __VA_ARGS__); \
    } while (0)
// True when the condition holds; otherwise reports it, with its text, and answers false.
#define TVX_ASSERT(condition, ...) \
    ((condition) ? true : (TVXRaiseAssert(#condition, __FILE__, __func__, __LINE__, __VA_ARGS__), false))
// The same with the condition's text given (for checks that name a field the code spells otherwise).
#define TVX_ASSERT_TEXT(text, condition, ...) \
    ((condition) ? true : (TVXRaiseAssert(text, __FILE__, __func__, __LINE__, __VA_ARGS__), false))
// True when the argument is not null; otherwise reports "null argument" and answers false.
#define TVX_CHECK_ARGUMENT(argument) \
    ((argument) ? true : (TVXRaiseAssert(#argument, __FILE__, __func__, __LINE__, "null argument"), false))
