#pragma once
// Log-sink messages written at a level of their own: a load that fails is an error wherever the
// system log is written. Hosts' callbacks receive the same text as from GFLogSink.

#include <string>
#include <string_view>

#include "graph/GFLog.h"
#include "platform/Ks/core/KsLog.h"

void GFLogSinkAtLevel(KsLogLevel level, const KsObject* sender, const std::string& message);

template <class... Args>
void GFLogError(std::string_view format, const Args&... args) {
    GFLogSinkAtLevel(KsLogLevel::Error, nullptr, KsFormat(format, args...));
}
