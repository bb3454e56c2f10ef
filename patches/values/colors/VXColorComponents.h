#pragma once
// Colours made from components and split into them, in the mode the identifier names: "rgb"
// (red, green, blue) or "hsl" (hue, saturation, luminosity, each in 0 ... 1). The classes exist
// only under these two identifiers.

#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

enum VXColorComponentsMode : int32_t { kVXColorComponentsRGB = 0, kVXColorComponentsHSL = 1 };

class VXColorFromComponents : public VXPatch {
    VX_PATCH_CLASS(VXColorFromComponents, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.safe();
        c.port("input1", &VXColorFromComponents::input1);
        c.port("input2", &VXColorFromComponents::input2);
        c.port("input3", &VXColorFromComponents::input3);
        c.port("inputAlpha", &VXColorFromComponents::inputAlpha);
        c.port("outputColor", &VXColorFromComponents::outputColor);
    }
    // Fails for an identifier other than "rgb" and "hsl".
    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    int32_t mode() const { return mode_; }

    VXNumberPort* input1 = nullptr;
    VXNumberPort* input2 = nullptr;
    VXNumberPort* input3 = nullptr;
    VXNumberPort* inputAlpha = nullptr;
    VXColorPort* outputColor = nullptr;

private:
    int32_t mode_ = kVXColorComponentsRGB;
};

class VXColorToComponents : public VXPatch {
    VX_PATCH_CLASS(VXColorToComponents, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.safe();
        c.port("inputColor", &VXColorToComponents::inputColor);
        c.port("output1", &VXColorToComponents::output1);
        c.port("output2", &VXColorToComponents::output2);
        c.port("output3", &VXColorToComponents::output3);
        c.port("outputAlpha", &VXColorToComponents::outputAlpha);
    }
    // Fails for an identifier other than "rgb" and "hsl".
    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    int32_t mode() const { return mode_; }

    VXColorPort* inputColor = nullptr;
    VXNumberPort* output1 = nullptr;
    VXNumberPort* output2 = nullptr;
    VXNumberPort* output3 = nullptr;
    VXNumberPort* outputAlpha = nullptr;

private:
    int32_t mode_ = kVXColorComponentsRGB;
};
