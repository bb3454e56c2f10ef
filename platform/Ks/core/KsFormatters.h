#pragma once
// Locale-dependent date and number formatting. The current locale and the system time zone are
// the process's defaults unless set here, which tests and hosts do instead of changing the
// environment.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Ks/core/KsBase.h"

class KsLocale {
public:
    KsLocale() = delete;
    // A locale identifier such as "en_US"; the process default unless set.
    static std::string currentLocaleIdentifier();
    // Nothing restores the process default.
    static void setCurrentLocaleIdentifier(const std::optional<std::string>& identifier);
    // A zone identifier such as "Europe/Oslo"; the process default unless set.
    static std::string systemTimeZoneName();
    static void setSystemTimeZoneName(const std::optional<std::string>& name);
    static bool isKnownTimeZoneName(const std::string& name);
    static std::vector<std::string> timeZoneNames();
};

// Styles 0 none, 1 short, 2 medium, 3 long, 4 full.
class KsDateFormatter {
public:
    // Nothing when the locale or the formatter cannot be made.
    static std::unique_ptr<KsDateFormatter> make(const std::string& locale, int dateStyle, int timeStyle);
    ~KsDateFormatter();
    bool applyPattern(const std::string& pattern);
    std::string pattern() const;
    // False when the zone is unknown; the zone is then unchanged.
    bool setTimeZone(const std::string& name);
    // Seconds since 2001-01-01 00:00:00 UTC.
    std::optional<std::string> format(double referenceTime) const;
    // The zone's offset from UTC at that time, in seconds, daylight saving included.
    double zoneOffsetAt(double referenceTime) const;

private:
    KsDateFormatter() = default;
    void* format_ = nullptr;  // UDateFormat
};

// Styles 1 decimal, 2 currency, 3 percent, 4 scientific, 5 spelled out.
class KsNumberFormatter {
public:
    static std::unique_ptr<KsNumberFormatter> make(const std::string& locale, int style);
    ~KsNumberFormatter();
    bool applyPattern(const std::string& pattern);
    // The decimal pattern in use; empty for the spelled-out style, which has none.
    std::string pattern() const;
    std::optional<std::string> format(double number) const;

private:
    KsNumberFormatter() = default;
    void* format_ = nullptr;  // UNumberFormat
    bool ruleBased_ = false;
};
