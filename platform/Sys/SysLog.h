#pragma once
// The log sink of the library: one entry per message, written whole. Entries go to standard
// error by default, or to syslog(3) when the environment variable VEXILO_LOG is "syslog".
// Control characters (and the backslash) are escaped, so one message is always one line.

#include <functional>
#include <string>
#include <string_view>

#include "platform/Ks/KsLog.h"

using SysLogLevel = KsLogLevel;

// Writes one entry; safe from any thread (writes are serialised by a plain mutex).
VX_EXPORT void SysLog(SysLogLevel level, std::string_view text);

// The text as it is written: "\n", "\r", "\t", "\\" and other control characters (below 0x20,
// and 0x7F) as escapes ("\x1b").
VX_EXPORT std::string SysLogEscape(std::string_view text);

// While a capture is installed, entries go to it (unescaped) instead of the output. Tests only;
// pass an empty function to remove it.
using SysLogCapture = KsLogCapture;
VX_EXPORT void SysLogSetCaptureForTesting(SysLogCapture capture);
