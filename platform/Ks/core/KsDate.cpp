/*
 * Converts dates to and from ISO 8601 text. Writing splits the date into whole Unix seconds and
 * nanoseconds, then days into year, month and day; reading checks the text field by field and runs
 * the inverse day arithmetic. Both day conversions count from March in 400-year eras, and they
 * must stay exact inverses or dates will not round-trip. The readers share one position that moves
 * forward only on success.
 */
#include "platform/Ks/core/KsDate.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace {

// Days between 1970-01-01 and a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
    // Counting years from March puts the leap day last, so 2001-01-01 becomes month 10 of year
    // 2000: era 5, doy 306, and 5 * 146097 + 306 - 719468 = 11323 days.
    y -= m <= 2;
    // Subtracting 399 first makes the division round down for negative years.
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Inverse of daysFromCivil: 11323 gives era 5, doe 306, mp 10, and so 2001-01-01.
void civilFromDays(int64_t z, int64_t& y, int& m, int& d) {
    z += 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int64_t y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// Reads exactly `n` digits at `pos`.
bool digits(std::string_view s, size_t& pos, size_t n, int& out) {
    // On failure `pos` stays put, though `out` may already have changed.
    if (pos + n > s.size()) return false;
    out = 0;
    for (size_t i = 0; i < n; ++i) {
        char c = s[pos + i];
        if (c < '0' || c > '9') return false;
        out = out * 10 + (c - '0');
    }
    pos += n;
    return true;
}

bool expect(std::string_view s, size_t& pos, char c) {
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
}

}  // namespace

KsDate KsDateNow() { return KsDate{KsClock::absoluteTime()}; }

std::string KsDateToISO8601(KsDate date, int fractionDigits) {
    // 4e11 seconds is over 12,000 years, so this rejects no printable year and keeps the integer
    // cast below in range.
    if (!std::isfinite(date.seconds) || std::fabs(date.seconds) > 4e11) return "";
    if (fractionDigits < 0) fractionDigits = 0;
    if (fractionDigits > 9) fractionDigits = 9;
    // Whole seconds and the fraction from the reference-date seconds, which keep more precision.
    double whole = std::floor(date.seconds);
    int64_t secs = static_cast<int64_t>(whole) + static_cast<int64_t>(kKsAbsoluteTimeEpochOffset);
    int64_t nanos = static_cast<int64_t>(std::floor((date.seconds - whole) * 1e9 + 0.5));
    // A fraction that rounds up to a full second is capped, since the whole seconds are already
    // split off.
    if (nanos > 999999999) nanos = 999999999;
    // Rounds down before 1970 too: -1 gives day -1 and rest 86399, which is 23:59:59.
    int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
    int64_t rest = secs - days * 86400;
    int64_t y;
    int m, d;
    civilFromDays(days, y, m, d);
    if (y < 0 || y > 9999) return "";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", static_cast<int>(y), m, d,
                  static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
    std::string out = buffer;
    if (fractionDigits > 0) {
        std::snprintf(buffer, sizeof buffer, "%09lld", static_cast<long long>(nanos));
        out += '.';
        // Cuts the nine zero-padded digits without rounding: 0.987 with two digits prints ".98".
        out.append(buffer, static_cast<size_t>(fractionDigits));
    }
    return out + "Z";
}

std::optional<KsDate> KsDateFromISO8601(std::string_view s) {
    size_t pos = 0;
    int year, month, day, hour, minute, second;
    if (!digits(s, pos, 4, year) || !expect(s, pos, '-') || !digits(s, pos, 2, month) || !expect(s, pos, '-') ||
        !digits(s, pos, 2, day) || !expect(s, pos, 'T') || !digits(s, pos, 2, hour) || !expect(s, pos, ':') ||
        !digits(s, pos, 2, minute) || !expect(s, pos, ':') || !digits(s, pos, 2, second))
        return std::nullopt;
    // The month range is tested first because daysInMonth indexes its table with it. A leap
    // second, 60, is refused.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    double fraction = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        size_t start = pos;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
        std::string text = "0." + std::string(s.substr(start, pos - start));
        std::from_chars(text.data(), text.data() + text.size(), fraction);
        if (pos == start) return std::nullopt;
    }
    int offset = 0;  // seconds east of UTC
    if (pos < s.size() && s[pos] == 'Z') {
        ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        int sign = s[pos++] == '-' ? -1 : 1;
        int oh = 0, om = 0;
        if (!digits(s, pos, 2, oh)) return std::nullopt;
        if (pos < s.size() && s[pos] == ':') {
            ++pos;
            if (!digits(s, pos, 2, om)) return std::nullopt;
        } else if (pos < s.size()) {
            // Without a colon, whatever follows the hours must start with two minute digits; "+05"
            // alone leaves the minutes at 0.
            if (!digits(s, pos, 2, om)) return std::nullopt;
        }
        if (oh > 23 || om > 59) return std::nullopt;
        offset = sign * (oh * 3600 + om * 60);
    } else {
        return std::nullopt;
    }
    // Text left over after the offset makes the whole string invalid.
    if (pos != s.size()) return std::nullopt;
    // An offset east of UTC is subtracted: 12:00+02:00 is 10:00Z.
    int64_t unix = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
    return KsDate{static_cast<double>(unix - static_cast<int64_t>(kKsAbsoluteTimeEpochOffset)) + fraction};
}
