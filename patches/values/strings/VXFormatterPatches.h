#pragma once
// Date and number formatter patches. Each builds its formatter at setup for the current locale
// (KsLocale) and saves its own settings in its state. The date formatter formats only when the
// input time enters a new step of the finest unit its pattern shows, counted in the zone's local
// time so that days and hours begin at the zone's own boundaries.

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Ks/core/KsFormatters.h"
#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

// "Full" 4, "Long" 3, "Medium" 2, "Short" 1, anything else 0.
int64_t _FormatterStyleFromString(const std::optional<std::string>& name);

class VXDateFormatter : public VXPatch {
    VX_PATCH_CLASS(VXDateFormatter, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.inspectorClass("VXDateFormatterUI");
        c.safe();
        c.port("inputTime", &VXDateFormatter::inputTime);
        c.port("outputString", &VXDateFormatter::outputString);
    }
    static std::vector<std::string> timeZoneNames() { return KsLocale::timeZoneNames(); }

    const std::optional<std::string>& timeZoneName() const { return zoneName_; }
    void setTimeZoneName(const std::optional<std::string>& name);
    int64_t dateStyle() const { return dateStyle_; }
    void setDateStyle(int64_t style);
    int64_t timeStyle() const { return timeStyle_; }
    void setTimeStyle(int64_t style);
    const std::optional<std::string>& formatString() const { return format_; }
    void setFormatString(const std::optional<std::string>& format);
    // The length in seconds of one step of the finest unit shown; 0 formats at every execution.
    double resolution() const { return resolution_; }

    bool setup(VXContext* context) override;
    void cleanup(VXContext* context) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    std::optional<KsDictionary> state() const override;
    bool setState(const KsDictionary& state) override;

    VXNumberPort* inputTime = nullptr;
    VXStringPort* outputString = nullptr;

private:
    void changed();
    std::optional<std::string> zoneName_;
    int64_t dateStyle_ = 3;
    int64_t timeStyle_ = 2;
    std::optional<std::string> format_;
    double lastTime_ = NAN;
    double resolution_ = 86400;
    std::unique_ptr<KsDateFormatter> formatter_;
};

class VXNumberFormatter : public VXPatch {
    VX_PATCH_CLASS(VXNumberFormatter, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.inspectorClass("VXNumberFormatterUI");
        c.safe();
        c.port("inputNumber", &VXNumberFormatter::inputNumber);
        c.port("outputString", &VXNumberFormatter::outputString);
    }
    int64_t style() const { return style_; }
    void setStyle(int64_t style);
    const std::optional<std::string>& formatString() const { return format_; }
    void setFormatString(const std::optional<std::string>& format);

    bool setup(VXContext* context) override;
    void cleanup(VXContext* context) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    std::optional<KsDictionary> state() const override;
    bool setState(const KsDictionary& state) override;

    VXNumberPort* inputNumber = nullptr;
    VXStringPort* outputString = nullptr;

private:
    void changed();
    int64_t style_ = 1;
    std::optional<std::string> format_;
    std::unique_ptr<KsNumberFormatter> formatter_;
};
