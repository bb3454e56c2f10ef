#pragma once
// The system log as the layers above the foundation name it: the process's one sink (KsLog), which
// writes one entry per message, whole, to standard error by default or to syslog(3) when the
// environment variable VEXILO_LOG is "syslog", with control characters escaped (KsLogEscape) so
// that one message is always one line.

#include <functional>
#include <string>
#include <string_view>

#include "platform/Ks/core/KsLog.h"

using SysLogLevel = KsLogLevel;

// Writes one entry; safe from any thread (writes are serialised by a plain mutex).
void SysLog(SysLogLevel level, std::string_view text);

// While a capture is installed, entries go to it (unescaped) instead of the output. Tests only;
// pass an empty function to remove it.
using SysLogCapture = KsLogCapture;
void SysLogSetCaptureForTesting(SysLogCapture capture);
