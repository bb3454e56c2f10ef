#pragma once
// Screens: frames in the global y-up space (origin at the bottom left of the first screen), the
// visible frame, the device description ("KsScreenNumber": the display identifier, never 0 for a
// real screen), a scale factor of 1 and a colour space. Headless screens come from
// VEXILO_HEADLESS_SCREENS: comma-separated "WxH" or "WxH+X+Y" (X and Y may be negative: "+-640+0";
// one 1920x1080 when unset); screens without an offset are placed left to right.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Dy/DyColorSpace.h"
#include "platform/Ks/core/KsGeometry.h"
#include "platform/Ks/core/KsValue.h"

extern const char* const KsScreenNumberKey;  // "KsScreenNumber"

class KsScreen : public KsObject {
    KS_DECLARE_CLASS(KsScreen)
public:
    KsScreen(DyRect frame, uint32_t displayID, DyRect visibleFrame = DyRectNull());
    // The application's screens; the first is the main screen.
    static std::vector<Ref<KsScreen>> screens();
    static KsScreen* mainScreen();
    // The frames of a VEXILO_HEADLESS_SCREENS value; raises KsInvalidArgumentException for a value
    // that is not such a list.
    static std::vector<DyRect> parseHeadlessScreens(const std::string& spec);

    DyRect frame() const { return frame_; }
    DyRect visibleFrame() const { return visibleFrame_; }
    uint32_t displayID() const { return displayID_; }
    KsDictionary deviceDescription() const;
    double backingScaleFactor() const { return 1.0; }
    double userSpaceScaleFactor() const { return 1.0; }
    Ref<DyColorSpace> colorSpace() const;
    std::string description() const override;

protected:
    ~KsScreen() override;

private:
    DyRect frame_;
    DyRect visibleFrame_;
    uint32_t displayID_;
};
