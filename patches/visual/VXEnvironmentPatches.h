/*
 * Declares three consumer patches that share one life cycle: describeClass names the ports and
 * binds them to member pointers, initWithIdentifier gives them ranges and starting values, setup
 * accepts or refuses the context, and execute surrounds the subpatches with the changed state. The
 * port pointers start as null and are used without a test once the base initialiser has succeeded.
 */
#pragma once
// Macro patches that set up OpenGL state for the consumers inside them and put it back after:
// the colour write mask, the perspective field of view and fog.
#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

class VXColorMask : public VXPatch {
    VX_PATCH_CLASS(VXColorMask, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.allowsSubpatches(true);
        c.executionMode(kVXExecutionModeConsumer);
        c.safe();
        c.port("inputRed", &VXColorMask::inputRed);
        c.port("inputGreen", &VXColorMask::inputGreen);
        c.port("inputBlue", &VXColorMask::inputBlue);
        c.port("inputAlpha", &VXColorMask::inputAlpha);
    }
    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool setup(VXContext* context) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    VXBooleanPort* inputRed = nullptr;
    VXBooleanPort* inputGreen = nullptr;
    VXBooleanPort* inputBlue = nullptr;
    VXBooleanPort* inputAlpha = nullptr;
};

class VXProjection : public VXPatch {
    VX_PATCH_CLASS(VXProjection, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.allowsSubpatches(true);
        c.executionMode(kVXExecutionModeConsumer);
        // Goes with the beginLocalContext and endLocalContext pair in execute; of the three
        // patches, only this one runs its subpatches in a local context.
        c.localContext(true);
        c.safe();
        c.port("inputFieldOfView", &VXProjection::inputFieldOfView);
    }
    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool setup(VXContext* context) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    // Kept between 0 and 180, starting at 60.
    VXNumberPort* inputFieldOfView = nullptr;
};

class VXFog : public VXPatch {
    VX_PATCH_CLASS(VXFog, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.allowsSubpatches(true);
        c.executionMode(kVXExecutionModeConsumer);
        c.safe();
        c.port("inputType", &VXFog::inputType);
        c.port("inputColor", &VXFog::inputColor);
        c.port("inputDensity", &VXFog::inputDensity);
        c.port("inputStart", &VXFog::inputStart);
        c.port("inputEnd", &VXFog::inputEnd);
        c.port("inputQuality", &VXFog::inputQuality);
        c.port("inputMode", &VXFog::inputMode);
    }
    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool setup(VXContext* context) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    // Means something only after setup, which does the lookup; until then it is false.
    bool distanceModeSupported() const { return modeSupported_; }
    VXIndexPort* inputType = nullptr;
    VXColorPort* inputColor = nullptr;
    // Read for types 1 and 2 only; type 0 takes the start and end distances instead.
    VXNumberPort* inputDensity = nullptr;
    VXNumberPort* inputStart = nullptr;
    VXNumberPort* inputEnd = nullptr;
    // 0 asks for the fastest fog, 1 for the nicest.
    VXIndexPort* inputQuality = nullptr;
    // Ignored by execute when distanceModeSupported() is false.
    VXIndexPort* inputMode = nullptr;

private:
    bool modeSupported_ = false;
};
