#pragma once
// Date helpers over `KsDate` (seconds since 2001-01-01 00:00:00 UTC).

#include <optional>
#include <string>
#include <string_view>

#include "platform/Ks/core/KsClock.h"
#include "platform/Ks/core/KsValue.h"

// The current wall-clock time (KsClock's absolute time, so a test clock moves it too).
KsDate KsDateNow();

inline KsDate KsDateFromUnixTime(double unixSeconds) { return KsDate{unixSeconds - kKsAbsoluteTimeEpochOffset}; }
inline double KsDateToUnixTime(KsDate date) { return date.seconds + kKsAbsoluteTimeEpochOffset; }

// "yyyy-MM-ddTHH:mm:ssZ" in UTC, with `fractionDigits` (0–9) digits of the second after a point
// (truncated). Non-finite dates and years outside 0–9999 answer an empty string.
std::string KsDateToISO8601(KsDate date, int fractionDigits = 0);
// Reads "yyyy-MM-ddTHH:mm:ss[.fraction]" followed by "Z" or a "±hh:mm", "±hhmm" or "±hh"
// offset; nothing for any other text or an impossible date or time.
std::optional<KsDate> KsDateFromISO8601(std::string_view text);
