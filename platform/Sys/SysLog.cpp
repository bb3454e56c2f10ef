#include "platform/Sys/SysLog.h"

// The sink itself lives in the foundation layer (KsLog), so that layers below Sys report
// through the same entries and the same capture.

void SysLog(SysLogLevel level, std::string_view text) { KsLogWrite(level, text); }

void SysLogSetCaptureForTesting(SysLogCapture capture) { KsLogSetCapture(std::move(capture)); }
