/*
 * Wraps ICU date and number formatting for UTF-8 callers. The process-wide locale and time zone
 * come from an override when one is set, otherwise from ICU's defaults. A formatter is created by
 * make, which answers null on failure, and owns its ICU handle until destruction. Text results
 * pass through one helper that sizes the UTF-16 buffer and converts back.
 */
#include "platform/Ks/core/KsFormatters.h"

#include <unicode/ucal.h>
#include <unicode/udat.h>
#include <unicode/uenum.h>
#include <unicode/uloc.h>
#include <unicode/unum.h>

#include <mutex>

#include "platform/Ks/core/KsString.h"

namespace {

// Must equal kKsAbsoluteTimeEpochOffset, or formatted dates shift against KsDate.
constexpr double kReferenceToUnix = 978307200.0;

// Guards both overrides below; hold it for every read or write of them.
std::mutex& settingsMutex() {
    static std::mutex m;
    return m;
}
std::optional<std::string>& localeOverride() {
    static std::optional<std::string> v;
    return v;
}
std::optional<std::string>& zoneOverride() {
    static std::optional<std::string> v;
    return v;
}

std::u16string utf16(const std::string& s) { return KsString::toUTF16(s); }
// The pointer is valid only while the string lives and is unchanged, so callers keep the string in
// a local variable.
const UChar* uchars(const std::u16string& s) { return reinterpret_cast<const UChar*>(s.data()); }

// Runs an ICU call that fills a UTF-16 buffer, growing the buffer once when it is short.
template <class Fill>
std::optional<std::string> filled(Fill fill) {
    std::u16string buffer(64, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = fill(reinterpret_cast<UChar*>(buffer.data()), static_cast<int32_t>(buffer.size()), &status);
    // On overflow ICU reports the length it needs: 80 units lead to a buffer of 81 with the
    // terminator. The status must be reset, since ICU calls do nothing when handed a failure.
    // `fill` can therefore run twice and must give the same text each time.
    if (status == U_BUFFER_OVERFLOW_ERROR && length > 0) {
        buffer.assign(static_cast<size_t>(length) + 1, u'\0');
        status = U_ZERO_ERROR;
        length = fill(reinterpret_cast<UChar*>(buffer.data()), static_cast<int32_t>(buffer.size()), &status);
    }
    // A text of exactly 64 units only draws a missing-terminator warning and is accepted, as the
    // length is used and not the terminator.
    if (U_FAILURE(status) || length < 0) return std::nullopt;
    buffer.resize(static_cast<size_t>(length));
    return KsString::fromUTF16(buffer);
}

UDateFormatStyle dateStyleOf(int style) {
    switch (style) {
        case 1: return UDAT_SHORT;
        case 2: return UDAT_MEDIUM;
        case 3: return UDAT_LONG;
        case 4: return UDAT_FULL;
        // Any style outside 1 to 4, 0 included, means that part is not shown.
        default: return UDAT_NONE;
    }
}

bool validLocale(const std::string& locale) {
    UErrorCode status = U_ZERO_ERROR;
    char canonical[ULOC_FULLNAME_CAPACITY];
    uloc_canonicalize(locale.c_str(), canonical, sizeof canonical, &status);
    // A missing terminator is a warning, which U_SUCCESS lets through, so it is tested separately.
    // The canonical form itself is dropped.
    return U_SUCCESS(status) && status != U_STRING_NOT_TERMINATED_WARNING;
}

}  // namespace

// ---- Locale ----

std::string KsLocale::currentLocaleIdentifier() {
    {
        std::lock_guard<std::mutex> lock(settingsMutex());
        // Copied while the lock is held; the lock is released before ICU is asked.
        if (localeOverride()) return *localeOverride();
    }
    return uloc_getDefault();
}

void KsLocale::setCurrentLocaleIdentifier(const std::optional<std::string>& identifier) {
    std::lock_guard<std::mutex> lock(settingsMutex());
    // An empty optional removes the override and brings ICU's default back.
    localeOverride() = identifier;
}

std::string KsLocale::systemTimeZoneName() {
    {
        std::lock_guard<std::mutex> lock(settingsMutex());
        if (zoneOverride()) return *zoneOverride();
    }
    std::optional<std::string> name =
        filled([](UChar* b, int32_t n, UErrorCode* s) { return ucal_getDefaultTimeZone(b, n, s); });
    return name.value_or("UTC");
}

void KsLocale::setSystemTimeZoneName(const std::optional<std::string>& name) {
    std::lock_guard<std::mutex> lock(settingsMutex());
    zoneOverride() = name;
}

bool KsLocale::isKnownTimeZoneName(const std::string& name) {
    if (name.empty()) return false;
    std::u16string id = utf16(name);
    UBool isSystem = false;
    UErrorCode status = U_ZERO_ERROR;
    UChar canonical[128];
    ucal_getCanonicalTimeZoneID(uchars(id), static_cast<int32_t>(id.size()), canonical, 128, &isSystem, &status);
    // ICU also accepts custom offsets such as "GMT+5:00" but does not mark them as system zones,
    // so they are refused here.
    return U_SUCCESS(status) && isSystem;
}

std::vector<std::string> KsLocale::timeZoneNames() {
    std::vector<std::string> names;
    UErrorCode status = U_ZERO_ERROR;
    UEnumeration* zones = ucal_openTimeZones(&status);
    if (U_FAILURE(status) || !zones) return names;
    int32_t length = 0;
    while (const char* name = uenum_next(zones, &length, &status)) {
        if (U_FAILURE(status)) break;
        // The name belongs to the enumeration and may be overwritten by the next call, so it is
        // copied now.
        names.emplace_back(name, static_cast<size_t>(length));
    }
    uenum_close(zones);
    return names;
}

// ---- Dates ----

std::unique_ptr<KsDateFormatter> KsDateFormatter::make(const std::string& locale, int dateStyle, int timeStyle) {
    if (!validLocale(locale)) return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    // Read once here: changing the system zone later does not touch existing formatters.
    std::u16string zone = utf16(KsLocale::systemTimeZoneName());
    // udat_open takes the time style before the date style.
    const UDateFormatStyle date = dateStyleOf(dateStyle), time = dateStyleOf(timeStyle);
    // Both styles none means no field at all; ICU would fall back to a full pattern of its own.
    UDateFormat* format = date == UDAT_NONE && time == UDAT_NONE
                              ? udat_open(UDAT_PATTERN, UDAT_PATTERN, locale.c_str(), uchars(zone),
                                          static_cast<int32_t>(zone.size()), u"", 0, &status)
                              : udat_open(time, date, locale.c_str(), uchars(zone), static_cast<int32_t>(zone.size()),
                                          nullptr, 0, &status);
    if (U_FAILURE(status) || !format) return nullptr;
    std::unique_ptr<KsDateFormatter> result(new KsDateFormatter());
    // From here the destructor closes the handle.
    result->format_ = format;
    return result;
}

KsDateFormatter::~KsDateFormatter() {
    if (format_) udat_close(static_cast<UDateFormat*>(format_));
}

bool KsDateFormatter::applyPattern(const std::string& pattern) {
    std::u16string p = utf16(pattern);
    // `false` means the pattern uses the standard letters, not localized ones. The call has no
    // status argument, so the answer is true for every pattern.
    udat_applyPattern(static_cast<UDateFormat*>(format_), false, uchars(p), static_cast<int32_t>(p.size()));
    return true;
}

std::string KsDateFormatter::pattern() const {
    auto* f = static_cast<UDateFormat*>(format_);
    return filled([f](UChar* b, int32_t n, UErrorCode* s) { return udat_toPattern(f, false, b, n, s); }).value_or("");
}

bool KsDateFormatter::setTimeZone(const std::string& name) {
    // Tested first because ucal_open falls back to GMT for an unknown zone and reports no error.
    if (!KsLocale::isKnownTimeZoneName(name)) return false;
    std::u16string id = utf16(name);
    UErrorCode status = U_ZERO_ERROR;
    UCalendar* calendar = ucal_open(uchars(id), static_cast<int32_t>(id.size()), nullptr, UCAL_GREGORIAN, &status);
    if (U_FAILURE(status) || !calendar) return false;
    udat_setCalendar(static_cast<UDateFormat*>(format_), calendar);
    // The formatter has taken its own copy of the calendar, so this one must be closed.
    ucal_close(calendar);
    return true;
}

std::optional<std::string> KsDateFormatter::format(double referenceTime) const {
    // ICU counts milliseconds since 1970: reference time 0 becomes 978307200000.
    UDate date = (referenceTime + kReferenceToUnix) * 1000.0;
    auto* f = static_cast<UDateFormat*>(format_);
    return filled([f, date](UChar* b, int32_t n, UErrorCode* s) { return udat_format(f, date, b, n, nullptr, s); });
}

double KsDateFormatter::zoneOffsetAt(double referenceTime) const {
    UErrorCode status = U_ZERO_ERROR;
    // Works on a clone, because setting the time would otherwise move the formatter's own
    // calendar.
    UCalendar* calendar = ucal_clone(udat_getCalendar(static_cast<UDateFormat*>(format_)), &status);
    if (U_FAILURE(status) || !calendar) return 0;
    ucal_setMillis(calendar, (referenceTime + kReferenceToUnix) * 1000.0, &status);
    int32_t zone = ucal_get(calendar, UCAL_ZONE_OFFSET, &status);
    int32_t dst = ucal_get(calendar, UCAL_DST_OFFSET, &status);
    ucal_close(calendar);
    // One check covers the three calls above, since a failure carries through. New York in summer
    // gives (-18000000 + 3600000) / 1000 = -14400 seconds.
    return U_SUCCESS(status) ? (zone + dst) / 1000.0 : 0;
}

// ---- Numbers ----

std::unique_ptr<KsNumberFormatter> KsNumberFormatter::make(const std::string& locale, int style) {
    if (!validLocale(locale)) return nullptr;
    // Styles other than 2 to 5 stay decimal.
    UNumberFormatStyle s = UNUM_DECIMAL;
    switch (style) {
        case 2: s = UNUM_CURRENCY; break;
        // ICU multiplies by 100 here, so 0.25 prints as 25% in English.
        case 3: s = UNUM_PERCENT; break;
        case 4: s = UNUM_SCIENTIFIC; break;
        case 5: s = UNUM_SPELLOUT; break;
        default: break;
    }
    UErrorCode status = U_ZERO_ERROR;
    UNumberFormat* format = unum_open(s, nullptr, 0, locale.c_str(), nullptr, &status);
    if (U_FAILURE(status) || !format) return nullptr;
    std::unique_ptr<KsNumberFormatter> result(new KsNumberFormatter());
    result->format_ = format;
    // Spelled-out numbers come from a rule set and not a decimal pattern, so pattern() answers an
    // empty string for them.
    result->ruleBased_ = s == UNUM_SPELLOUT;
    return result;
}

std::string KsNumberFormatter::pattern() const {
    if (ruleBased_) return {};
    auto* f = static_cast<UNumberFormat*>(format_);
    return filled([f](UChar* b, int32_t n, UErrorCode* s) { return unum_toPattern(f, false, b, n, s); }).value_or("");
}

KsNumberFormatter::~KsNumberFormatter() {
    if (format_) unum_close(static_cast<UNumberFormat*>(format_));
}

bool KsNumberFormatter::applyPattern(const std::string& pattern) {
    std::u16string p = utf16(pattern);
    UErrorCode status = U_ZERO_ERROR;
    unum_applyPattern(static_cast<UNumberFormat*>(format_), false, uchars(p), static_cast<int32_t>(p.size()), nullptr,
                      &status);
    return U_SUCCESS(status);
}

std::optional<std::string> KsNumberFormatter::format(double number) const {
    auto* f = static_cast<UNumberFormat*>(format_);
    return filled(
        [f, number](UChar* b, int32_t n, UErrorCode* s) { return unum_formatDouble(f, number, b, n, nullptr, s); });
}
