/*
 * Describes screens without any display, from the VEXILO_HEADLESS_SCREENS variable, which is read
 * anew on each call.
 */
#include <cstdlib>

#include "platform/KsApp/KsBackendPrivate.h"
#include "platform/KsApp/KsScreen.h"

namespace {

class HeadlessBackend : public KsBackend {
public:
    std::vector<ScreenInfo> screens() override {
        const char* spec = std::getenv("VEXILO_HEADLESS_SCREENS");
        // An empty variable counts as unset and falls back to the default.
        std::vector<DyRect> frames = KsScreen::parseHeadlessScreens(spec && *spec ? spec : "1920x1080");
        std::vector<ScreenInfo> out;
        // Numbering starts at 1, in the order parsed.
        for (size_t i = 0; i < frames.size(); ++i) out.push_back(ScreenInfo{frames[i], uint32_t(i + 1)});
        return out;
    }
};

}  // namespace

std::unique_ptr<KsBackend> KsMakeHeadlessBackend() { return std::make_unique<HeadlessBackend>(); }
