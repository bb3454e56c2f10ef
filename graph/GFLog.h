#pragma once
// Process-wide logging: the log sink for messages a user or developer should see, the debug sink
// gated by the "GFDebuggingLevel" user default, the warning and error switches, host callbacks
// that replace the default output, and the once-per-process notice of deprecated entry points.
//
// Without callbacks both sinks write to the system log (the KsLog sink): "*** %@" for a message with no
// sender, "*** Message from %@:\n%@" for one with a sender.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Ks/core/KsFormat.h"
#include "platform/Ks/core/KsValue.h"

class KsObject;

// Receives every message of a sink on the logging thread, with no lock held. `sender` may be null.
using GFLogMessageCallback = void (*)(const KsObject* sender, const std::string& message, void* reference);

VX_EXPORT void GFSetLogMessageCallback(GFLogMessageCallback callback, void* reference);
VX_EXPORT void GFGetLogMessageCallback(GFLogMessageCallback* callback, void** reference);
VX_EXPORT void GFSetDebugMessageCallback(GFLogMessageCallback callback, void* reference);
VX_EXPORT void GFGetDebugMessageCallback(GFLogMessageCallback* callback, void** reference);

// The debugging level: a bit mask read once from "GFDebuggingLevel" (never negative).
//   1 loading and start-up, 2 shared objects, contexts and registries, 4 rendering and aborts,
//   8 OpenGL renderers, GPU surfaces and slow conversions, 16 image-manager tracing,
//   32 purging and connection drawing.
VX_EXPORT int64_t GFDebuggingLevel();

// Whether warning and error texts are to be logged: any non-zero debugging level, else the
// boolean defaults "GFLogWarnings" and "GFLogErrors". Decided once per process.
VX_EXPORT bool GFLogWarnings();
VX_EXPORT bool GFLogErrors();

// The two sinks. An empty message is dropped.
VX_EXPORT void GFLogSink(const KsObject* sender, const std::string& message);
VX_EXPORT void GFDebugSink(const KsObject* sender, const std::string& message);

// Formats and sends to the log sink with no sender.
VX_EXPORT void GFLogArgs(std::string_view format, const KsFormatArg* args, size_t count);
// The same for the debug sink; nothing happens when the debugging level is 0.
VX_EXPORT void GFDebugArgs(std::string_view format, const KsFormatArg* args, size_t count);

// The debugging level as read, -1 while undecided. Read without a lock by GFDebug in the caller's
// code, so it is part of the library's interface; written once.
VX_EXPORT extern std::atomic<int64_t> GFDebuggingLevelValue;

namespace detail {
inline bool debuggingIsOff() {
    int64_t level = GFDebuggingLevelValue.load(std::memory_order_acquire);
    return level == 0 || (level < 0 && GFDebuggingLevel() == 0);
}
}  // namespace detail

template <class... Args>
void GFLog(std::string_view format, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        GFLogArgs(format, nullptr, 0);
    } else {
        const KsFormatArg list[] = {KsFormatArg(args)...};
        GFLogArgs(format, list, sizeof...(Args));
    }
}

// Costs one load and a test when debugging is off: the arguments are not even wrapped.
template <class... Args>
void GFDebug(std::string_view format, const Args&... args) {
    if (detail::debuggingIsOff()) return;
    if constexpr (sizeof...(Args) == 0) {
        GFDebugArgs(format, nullptr, 0);
    } else {
        const KsFormatArg list[] = {KsFormatArg(args)...};
        GFDebugArgs(format, list, sizeof...(Args));
    }
}

// Reports the first use of a deprecated entry point, once per name pointer and process.
// `name` is the entry point's full name, a string constant ("-[GFNodeManager nodeInstanceWithName:]").
VX_EXPORT void NotifyDeprecatedAPI(const char* name);

// Test hooks (not exported). The value a logging default reads before its first use (null
// pointer: as if the key were missing), and a reset that makes the level, the switches, the
// log-window set-up and the deprecated-API set undecided again.
void GFLogSetDefaultForTesting(const std::string& key, std::optional<KsValue> value);
void GFLogResetForTesting();
