/*
 * Describes screens and parses the text that lists headless ones. The application holds the list:
 * screens() copies it and mainScreen() reads its first entry. parseHeadlessScreens moves one index
 * through the text with readNumber and answers the frames, or raises at the first part that does
 * not fit.
 */
#include "platform/KsApp/KsScreen.h"

#include <cstdlib>

#include "platform/Ks/core/KsException.h"
#include "platform/Ks/core/KsFormat.h"
#include "platform/KsApp/KsApplication.h"

KS_DEFINE_CLASS(KsScreen, KsObject, nullptr)

const char* const KsScreenNumberKey = "KsScreenNumber";

// A null visible frame means that the whole screen is visible.
KsScreen::KsScreen(DyRect frame, uint32_t displayID, DyRect visibleFrame)
    : frame_(frame), visibleFrame_(DyRectIsNull(visibleFrame) ? frame : visibleFrame), displayID_(displayID) {}
KsScreen::~KsScreen() = default;

std::vector<Ref<KsScreen>> KsScreen::screens() { return KsApplication::shared()->screens(); }

KsScreen* KsScreen::mainScreen() {
    const std::vector<Ref<KsScreen>>& all = KsApplication::shared()->screens();
    return all.empty() ? nullptr : all.front().get();
}

namespace {
// Moves *at past what it reads, even when it then fails.
bool readNumber(const std::string& s, size_t* at, long* out, bool allowSign) {
    size_t start = *at;
    if (allowSign && *at < s.size() && s[*at] == '-') ++*at;
    size_t digits = *at;
    while (*at < s.size() && s[*at] >= '0' && s[*at] <= '9') ++*at;
    // At least one digit is needed, so a lone "-" fails. The limit of six digits, sign not
    // counted, keeps the value within a long.
    if (*at == digits || *at - digits > 6) return false;
    *out = std::strtol(s.substr(start, *at - start).c_str(), nullptr, 10);
    return true;
}
}  // namespace

std::vector<DyRect> KsScreen::parseHeadlessScreens(const std::string& spec) {
    std::vector<DyRect> frames;
    double nextX = 0;
    size_t at = 0;
    auto fail = [&]() -> std::vector<DyRect> {
        KsException::raise(KsInvalidArgumentException,
                           "VEXILO_HEADLESS_SCREENS: \"%@\" is not a comma-separated list of WxH or WxH+X+Y screens",
                           spec);
    };
    while (true) {
        long w = 0, h = 0, x = 0, y = 0;
        if (!readNumber(spec, &at, &w, false) || at >= spec.size() || spec[at] != 'x') return fail();
        ++at;
        if (!readNumber(spec, &at, &h, false)) return fail();
        bool placed = false;
        if (at < spec.size() && spec[at] == '+') {
            ++at;
            // The second '+' is required even after a negative X: "+-640+0" reads as x = -640, y =
            // 0.
            if (!readNumber(spec, &at, &x, true) || at >= spec.size() || spec[at] != '+') return fail();
            ++at;
            if (!readNumber(spec, &at, &y, true)) return fail();
            placed = true;
        }
        // readNumber accepts 0, so empty screens are refused here.
        if (w <= 0 || h <= 0) return fail();
        DyRect frame = DyRectMake(placed ? double(x) : nextX, placed ? double(y) : 0, double(w), double(h));
        // "800x600,1024x768" puts the second screen at x = 800. A placed screen moves this edge
        // only if it reaches further right: "640x480+-640+0" ends at 0 and leaves the next one at
        // 0.
        nextX = std::max(nextX, frame.origin.x + frame.size.width);
        frames.push_back(frame);
        if (at == spec.size()) break;
        if (spec[at] != ',') return fail();
        // A comma must be followed by another screen, so a trailing comma fails in readNumber, as
        // an empty text does.
        ++at;
    }
    return frames;
}

KsDictionary KsScreen::deviceDescription() const {
    return KsDictionary{{KsScreenNumberKey, KsValue(int64_t(displayID_), KsNumberType::UInt32)},
                        {"KsDeviceSize", KsValue(KsFormat("{%g, %g}", frame_.size.width, frame_.size.height))},
                        {"KsDeviceIsScreen", KsValue(true)}};
}

Ref<DyColorSpace> KsScreen::colorSpace() const { return DyColorSpaceCreateDeviceRGB(); }

std::string KsScreen::description() const {
    return KsFormat("<%@: %p display %u frame = (%g, %g, %g, %g)>", className(), static_cast<const void*>(this),
                    uint64_t(displayID_), frame_.origin.x, frame_.origin.y, frame_.size.width, frame_.size.height);
}
