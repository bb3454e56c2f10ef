#pragma once
// The size and resolution of the rendering destination, in composition units and in pixels; the
// clean aperture by default, or the full frame.

#include <atomic>

#include "platform/Ks/files/KsUserDefaults.h"
#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

class VXScreenInfo : public VXPatch {
    VX_PATCH_CLASS(VXScreenInfo, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        // The panel's setting is a private one: shown only when the user asks for those.
        c.inspectorClass([](const GFIdentifier&) -> std::string {
            return KsUserDefaults::standard().boolForKey("VXShowPrivatePatchSettings") ? "VXScreenInfoUI" : "";
        });
        c.safe();
        c.port("outputWidth", &VXScreenInfo::outputWidth);
        c.port("outputHeight", &VXScreenInfo::outputHeight);
        c.port("outputPixelsWide", &VXScreenInfo::outputPixelsWide);
        c.port("outputPixelsHigh", &VXScreenInfo::outputPixelsHigh);
        c.port("outputRatio", &VXScreenInfo::outputRatio);
        c.port("outputResolution", &VXScreenInfo::outputResolution);
    }

    bool initWithIdentifier(const GFIdentifier& identifier) override;
    std::optional<KsDictionary> state() const override;
    bool setState(const KsDictionary& state) override;
    bool setup(VXContext* context) override;
    void receiveMessage(const KsValue& message, const std::string& name, const KsDictionary* attributes) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    bool useCleanAperture() const { return _cleanAperture; }
    void setUseCleanAperture(bool clean);

    VXNumberPort* outputWidth = nullptr;
    VXNumberPort* outputHeight = nullptr;
    VXIndexPort* outputPixelsWide = nullptr;
    VXIndexPort* outputPixelsHigh = nullptr;
    VXNumberPort* outputRatio = nullptr;
    VXNumberPort* outputResolution = nullptr;

private:
    bool _cleanAperture = true;
};
