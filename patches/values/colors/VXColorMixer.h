/*
 * Declares two patches that turn colour and number inputs into one colour output each. In both,
 * describeClass pairs a string key with a pointer to a member, so that a port can be reached by
 * its key while execute reads it through the member. The two classes share no state; they meet
 * only through the colour ports that a graph links.
 */
#pragma once
// Colour patches that blend and adjust: the mixer blends two colours through an easing curve
// (straight RGBA, alpha included); the transform shifts the hue by degrees and scales the
// saturation, luminosity and alpha.

#include "patches/common/VXInterpolationPort.h"
#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

class VXColorMixer : public VXPatch {
    VX_PATCH_CLASS(VXColorMixer, VXPatch)
public:
    // Key and member are listed as a pair with the same name. A new port needs both its member
    // below and a line here, since the member alone is just a null pointer.
    static void describeClass(VXPatchClassBuilder& c) {
        c.safe();
        c.port("inputColor1", &VXColorMixer::inputColor1);
        c.port("inputColor2", &VXColorMixer::inputColor2);
        c.port("inputMix", &VXColorMixer::inputMix);
        c.port("inputInterpolation", &VXColorMixer::inputInterpolation);
        c.port("outputColor", &VXColorMixer::outputColor);
    }
    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    // Raw pointers that start null; the class declares no destructor that would free them.
    VXColorPort* inputColor1 = nullptr;
    VXColorPort* inputColor2 = nullptr;
    VXNumberPort* inputMix = nullptr;
    VXInterpolationPort* inputInterpolation = nullptr;
    VXColorPort* outputColor = nullptr;
};

class VXColorTransform : public VXPatch {
    VX_PATCH_CLASS(VXColorTransform, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.safe();
        c.port("inputColor", &VXColorTransform::inputColor);
        c.port("inputHue", &VXColorTransform::inputHue);
        c.port("inputSaturation", &VXColorTransform::inputSaturation);
        c.port("inputLuminosity", &VXColorTransform::inputLuminosity);
        c.port("inputAlpha", &VXColorTransform::inputAlpha);
        c.port("outputColor", &VXColorTransform::outputColor);
    }
    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    VXColorPort* inputColor = nullptr;
    VXNumberPort* inputHue = nullptr;
    VXNumberPort* inputSaturation = nullptr;
    VXNumberPort* inputLuminosity = nullptr;
    VXNumberPort* inputAlpha = nullptr;
    VXColorPort* outputColor = nullptr;
};
