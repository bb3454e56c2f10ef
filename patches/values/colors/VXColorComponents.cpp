/*
 * Builds a colour from three components and alpha, and splits one back into them. Both patches fix
 * their mode from the identifier when initialised, and execute only reads it; RGB values pass
 * straight through, while HSL adds a conversion.
 */
#include "patches/values/colors/VXColorComponents.h"

#include <optional>

#include "graph/VXColor.h"

VX_REGISTER_PATCH_CLASS(VXColorFromComponents)
VX_REGISTER_PATCH_CLASS(VXColorToComponents)

namespace {

// The match is exact and case-sensitive; a missing identifier gives no mode.
std::optional<int32_t> modeFromIdentifier(const GFIdentifier& identifier) {
    if (identifier && *identifier == "rgb") return kVXColorComponentsRGB;
    if (identifier && *identifier == "hsl") return kVXColorComponentsHSL;
    return std::nullopt;
}

}  // namespace

bool VXColorFromComponents::initWithIdentifier(const GFIdentifier& identifier) {
    std::optional<int32_t> mode = modeFromIdentifier(identifier);
    if (!mode || !VXPatch::initWithIdentifier(identifier)) return false;
    mode_ = *mode;
    for (VXNumberPort* port : {input1, input2, input3, inputAlpha}) {
        // With all four at 1 the patch starts as opaque white in either mode, since full
        // luminosity is white in HSL.
        port->setMinDoubleValue(0);
        port->setMaxDoubleValue(1);
        port->setDoubleValue(1);
    }
    return true;
}

bool VXColorFromComponents::execute(VXContext*, double, const KsDictionary&) {
    double r = input1->doubleValue(), g = input2->doubleValue(), b = input3->doubleValue();
    if (mode_ == kVXColorComponentsHSL)
        Color_HSL2RGB(&r, &g, &b, input1->doubleValue(), input2->doubleValue(), input3->doubleValue());
    outputColor->setRGBA(r, g, b, inputAlpha->doubleValue());
    return true;
}

bool VXColorToComponents::initWithIdentifier(const GFIdentifier& identifier) {
    std::optional<int32_t> mode = modeFromIdentifier(identifier);
    if (!mode || !VXPatch::initWithIdentifier(identifier)) return false;
    mode_ = *mode;
    return true;
}

bool VXColorToComponents::execute(VXContext*, double, const KsDictionary&) {
    double r, g, b, a;
    inputColor->getRGBA(&r, &g, &b, &a);
    // Separate copies keep r, g and b intact as the source of the conversion. Pure red (1, 0, 0)
    // comes out as hue 0, saturation 1, luminosity 0.5.
    double c1 = r, c2 = g, c3 = b;
    if (mode_ == kVXColorComponentsHSL) Color_RGB2HSL(&c1, &c2, &c3, r, g, b);
    output1->setDoubleValue(c1);
    output2->setDoubleValue(c2);
    output3->setDoubleValue(c3);
    outputAlpha->setDoubleValue(a);
    return true;
}
