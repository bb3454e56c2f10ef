/*
 * Two patches that turn a number into text through a formatter made from stored settings. Setters
 * store a value and reset execution when it differs; setup builds the formatter from the stored
 * values, cleanup drops it, and execute uses it in between. The date patch also derives from the
 * final pattern how often its text can change, and skips formatting within one such step. Saved
 * states name styles by word, and style 0 is left out.
 */
#include "patches/values/strings/VXFormatterPatches.h"

#include "graph/GFLog.h"

VX_REGISTER_PATCH_CLASS(VXDateFormatter)
VX_REGISTER_PATCH_CLASS(VXNumberFormatter)

namespace {

// The index is the style number. Entry 0 is null and must not be compared or saved, so the loops
// start at 1.
const char* const kDateStyleNames[] = {nullptr, "Short", "Medium", "Long", "Full"};
const char* const kNumberStyleNames[] = {nullptr, "Decimal", "Currency", "Percent", "Scientific", "SpellOut"};

std::optional<std::string> stringEntry(const KsDictionary& state, const char* key) {
    const std::string* s = state.findString(key);
    return s ? std::optional<std::string>(*s) : std::nullopt;
}

// An unset and an empty setting count alike: neither is applied nor saved.
bool nonEmpty(const std::optional<std::string>& s) { return s && !s->empty(); }

// The finest unit a date pattern shows, in seconds: letters in quoted text are literal.
double resolutionOfPattern(const std::string& pattern) {
    // Starts at a day, the coarsest step, and letters can only lower it: "HH:mm" gives 60, and
    // "yyyy 'h'" stays at 86400.
    double resolution = 86400;
    bool quoted = false;
    for (char c : pattern) {
        // A doubled quote toggles twice and so leaves the quoted state as it was.
        if (c == '\'') {
            quoted = !quoted;
            continue;
        }
        if (quoted) continue;
        switch (c) {
            case 's': resolution = std::min(resolution, 1.0); break;
            case 'H':
            case 'K':
            case 'a':
            case 'h':
            case 'k': resolution = std::min(resolution, 3600.0); break;
            case 'm': resolution = std::min(resolution, 60.0); break;
            // No later letter raises the 0 again, since min keeps it.
            case 'S': resolution = 0; break;
            default: break;
        }
    }
    return resolution;
}

}  // namespace

int64_t _FormatterStyleFromString(const std::optional<std::string>& name) {
    if (!name) return 0;
    for (int64_t i = 1; i <= 4; ++i)
        if (*name == kDateStyleNames[i]) return i;
    return 0;
}

// ---- Dates ----

void VXDateFormatter::changed() {
    // The formatter itself is left alone here; a new setting reaches it when setup builds the next
    // one.
    stateUpdated();
    _resetExecution();
}

void VXDateFormatter::setTimeZoneName(const std::optional<std::string>& name) {
    // Setting the same value again, as restoring an unchanged state does, causes no update.
    if (name == zoneName_) return;
    zoneName_ = name;
    changed();
}

void VXDateFormatter::setDateStyle(int64_t style) {
    if (style == dateStyle_) return;
    dateStyle_ = style;
    changed();
}

void VXDateFormatter::setTimeStyle(int64_t style) {
    if (style == timeStyle_) return;
    timeStyle_ = style;
    changed();
}

void VXDateFormatter::setFormatString(const std::optional<std::string>& format) {
    if (format == format_) return;
    format_ = format;
    changed();
}

bool VXDateFormatter::setup(VXContext* context) {
    if (!VXPatch::setup(context)) return false;
    formatter_ = KsDateFormatter::make(KsLocale::currentLocaleIdentifier(), static_cast<int>(dateStyle_),
                                       static_cast<int>(timeStyle_));
    if (!formatter_) return false;
    // An explicit pattern replaces the one the two styles chose, so it is applied after make.
    if (nonEmpty(format_)) formatter_->applyPattern(*format_);
    // An unset, empty or unknown zone name falls back to the system's zone.
    std::string zone =
        nonEmpty(zoneName_) && KsLocale::isKnownTimeZoneName(*zoneName_) ? *zoneName_ : KsLocale::systemTimeZoneName();
    if (!formatter_->setTimeZone(zone)) GFLog("Setting time zone \"%@\" failed", zoneName_.value_or(zone));
    // NaN equals no step, so the first execution after setup formats.
    lastTime_ = NAN;
    // Read from the formatter after the pattern is applied, so that patterns chosen by style are
    // measured too.
    resolution_ = resolutionOfPattern(formatter_->pattern());
    return true;
}

void VXDateFormatter::cleanup(VXContext* context) {
    formatter_.reset();
    VXPatch::cleanup(context);
}

bool VXDateFormatter::execute(VXContext*, double, const KsDictionary&) {
    // Without a formatter the output stays as it is and the execution still counts as successful.
    if (!formatter_) return true;
    double t = inputTime->doubleValue();
    if (resolution_ > 0) {
        // Steps of local time: a day ends at the zone's midnight, not at UTC's.
        double step = std::floor((t + formatter_->zoneOffsetAt(t)) / resolution_);
        if (step == lastTime_) return true;
        lastTime_ = step;
    }
    if (std::optional<std::string> text = formatter_->format(t)) outputString->setStringValue(*text);
    return true;
}

std::optional<KsDictionary> VXDateFormatter::state() const {
    std::optional<KsDictionary> state = VXPatch::state();
    if (!state) return std::nullopt;
    if (nonEmpty(zoneName_)) state->set("timeZone", *zoneName_);
    // The range test keeps the index inside the table. Style 0 writes no entry, and a missing
    // entry reads back as 0.
    if (dateStyle_ >= 1 && dateStyle_ <= 4) state->set("dateStyle", kDateStyleNames[dateStyle_]);
    if (timeStyle_ >= 1 && timeStyle_ <= 4) state->set("timeStyle", kDateStyleNames[timeStyle_]);
    if (nonEmpty(format_)) state->set("format", *format_);
    return state;
}

bool VXDateFormatter::setState(const KsDictionary& state) {
    bool ok = VXPatch::setState(state);
    // A state replaces the four settings as a whole: an absent entry clears its setting, so
    // without "dateStyle" the style becomes 0, not the initial 3.
    setTimeZoneName(stringEntry(state, "timeZone"));
    setFormatString(stringEntry(state, "format"));
    setDateStyle(_FormatterStyleFromString(stringEntry(state, "dateStyle")));
    setTimeStyle(_FormatterStyleFromString(stringEntry(state, "timeStyle")));
    return ok;
}

// ---- Numbers ----

void VXNumberFormatter::changed() {
    stateUpdated();
    _resetExecution();
}

void VXNumberFormatter::setStyle(int64_t style) {
    if (style == style_) return;
    style_ = style;
    changed();
}

void VXNumberFormatter::setFormatString(const std::optional<std::string>& format) {
    if (format == format_) return;
    format_ = format;
    changed();
}

bool VXNumberFormatter::setup(VXContext* context) {
    if (!VXPatch::setup(context)) return false;
    formatter_ = KsNumberFormatter::make(KsLocale::currentLocaleIdentifier(), static_cast<int>(style_));
    if (!formatter_) return false;
    // As with dates, the pattern comes after the style so that it takes precedence.
    if (nonEmpty(format_)) formatter_->applyPattern(*format_);
    return true;
}

void VXNumberFormatter::cleanup(VXContext* context) {
    formatter_.reset();
    VXPatch::cleanup(context);
}

bool VXNumberFormatter::execute(VXContext*, double, const KsDictionary&) {
    if (!formatter_) return true;
    // When the formatter gives no text, the previous output remains.
    if (std::optional<std::string> text = formatter_->format(inputNumber->doubleValue()))
        outputString->setStringValue(*text);
    return true;
}

std::optional<KsDictionary> VXNumberFormatter::state() const {
    std::optional<KsDictionary> state = VXPatch::state();
    if (!state) return std::nullopt;
    if (style_ >= 1 && style_ <= 5) state->set("style", kNumberStyleNames[style_]);
    if (nonEmpty(format_)) state->set("format", *format_);
    return state;
}

bool VXNumberFormatter::setState(const KsDictionary& state) {
    bool ok = VXPatch::setState(state);
    // A missing or unknown name leaves style 0; "Percent" gives 3.
    int64_t style = 0;
    if (std::optional<std::string> name = stringEntry(state, "style"))
        for (int64_t i = 1; i <= 5; ++i)
            if (*name == kNumberStyleNames[i]) style = i;
    setStyle(style);
    setFormatString(stringEntry(state, "format"));
    return ok;
}
