#pragma once
// The process's one log sink, kept at the bottom of the platform layers so that every layer can
// report through it: GFLog's default output and SysLog (platform/Sys/SysLog.h, the name the layers
// above the foundation use) both write here directly. One entry per message, written whole, to standard
// error by default ("program[pid] level: text"), to syslog(3) when VEXILO_LOG is "syslog" and
// nowhere when it is "none"; control characters (and the backslash) escaped, so one message is
// always one line. VEXILO_LOG_LEVEL (error, warning, info or debug) drops the entries below that
// level; by default every entry is written (debug messages exist only while GFDebuggingLevel asks
// for them). Both variables are read once, at the first entry.

#include <functional>
#include <string>
#include <string_view>

#include "platform/Ks/core/KsBase.h"

enum class KsLogLevel { Debug, Info, Notice, Warning, Error };

// "debug", "info", "notice", "warning", "error".
const char* KsLogLevelName(KsLogLevel level);

enum class KsLogDestination { StandardError, Syslog, None };
struct KsLogSettings {
    KsLogDestination destination = KsLogDestination::StandardError;
    KsLogLevel minimum = KsLogLevel::Debug;
};
// The settings the values of VEXILO_LOG and VEXILO_LOG_LEVEL choose (either may be null; case is
// ignored; an unknown value keeps the default), and the line written to standard error.
KsLogSettings KsLogSettingsFromEnvironmentForTesting(const char* destination, const char* level);
std::string KsLogLineForTesting(std::string_view program, int pid, KsLogLevel level, std::string_view text);

// Writes one entry; safe from any thread (writes are serialised by a plain mutex).
void KsLogWrite(KsLogLevel level, std::string_view text);

// The text as it is written: "\n", "\r", "\t", "\\" and other control characters (below 0x20,
// and 0x7F) as escapes ("\x1b").
std::string KsLogEscape(std::string_view text);

// While a capture is installed, entries go to it (unescaped) instead of the output; an empty
// function removes it. Tests only (through SysLogSetCaptureForTesting).
using KsLogCapture = std::function<void(KsLogLevel level, const std::string& text)>;
void KsLogSetCapture(KsLogCapture capture);
