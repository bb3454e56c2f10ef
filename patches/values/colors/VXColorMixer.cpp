/*
 * Blends two colours along a curve, and adjusts the hue, saturation, luminosity and alpha of a
 * single colour. Each execute works from the current port values alone and keeps nothing between
 * runs.
 */
#include "patches/values/colors/VXColorMixer.h"

#include <algorithm>
#include <cmath>

#include "graph/VXColor.h"

VX_REGISTER_PATCH_CLASS(VXColorMixer)
VX_REGISTER_PATCH_CLASS(VXColorTransform)

bool VXColorMixer::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    inputColor1->setRGBA(0, 0, 0, 1);
    inputColor2->setRGBA(1, 1, 1, 1);
    inputMix->setMinDoubleValue(0);
    inputMix->setMaxDoubleValue(1);
    inputMix->setDoubleValue(0.5);
    return true;
}

bool VXColorMixer::execute(VXContext*, double, const KsDictionary&) {
    const double m = inputMix->doubleValue();
    double c1[4], c2[4];
    inputColor1->getRGBA(&c1[0], &c1[1], &c1[2], &c1[3]);
    inputColor2->getRGBA(&c2[0], &c2[1], &c2[2], &c2[3]);
    // The ends are the end colours exactly, whatever the curve.
    if (m == 0) {
        outputColor->setRGBA(c1[0], c1[1], c1[2], c1[3]);
    } else if (m == 1) {
        outputColor->setRGBA(c2[0], c2[1], c2[2], c2[3]);
    } else {
        const double f = inputInterpolation->interpolate(m);
        double c[4];
        // Alpha is blended like the colour components. From 0.2 to 0.6 with f = 0.25 the result is
        // 0.2 + 0.4 * 0.25 = 0.3.
        for (int i = 0; i < 4; ++i) c[i] = c1[i] + (c2[i] - c1[i]) * f;
        outputColor->setRGBA(c[0], c[1], c[2], c[3]);
    }
    return true;
}

bool VXColorTransform::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    inputHue->setDoubleValue(0);
    // These three are factors, so 1 means unchanged. No maximum is set: values above 1 strengthen
    // the component.
    for (VXNumberPort* port : {inputSaturation, inputLuminosity, inputAlpha}) {
        port->setMinDoubleValue(0);
        port->setDoubleValue(1);
    }
    return true;
}

bool VXColorTransform::execute(VXContext*, double, const KsDictionary&) {
    const float hue = float(inputHue->doubleValue());
    const float saturation = float(inputSaturation->doubleValue());
    const float luminosity = float(inputLuminosity->doubleValue());
    const float alpha = float(inputAlpha->doubleValue());
    double r, g, b, a;
    inputColor->getRGBA(&r, &g, &b, &a);
    // Neutral settings skip the trip through HSL, so the colour components keep their exact
    // values; alpha is still scaled.
    if (hue == 0 && saturation == 1 && luminosity == 1) {
        outputColor->setRGBA(r, g, b, a * alpha);
        return true;
    }
    double h, s, l;
    Color_RGB2HSL(&h, &s, &l, r, g, b);
    // Hue is given in degrees but h runs from 0 to 1. A turn of 90 on h = 0.9 gives 0.25 + 0.9 =
    // 1.15, wrapped to 0.15.
    const double shifted = std::fmod(float(hue / 360.0f + float(h)), 1.0f);
    // Capped because the factor may exceed 1: 3 * 0.5 = 1.5 becomes 1.
    const double sat = std::min(1.0, double(saturation) * s);
    const double lum = std::min(1.0, double(luminosity) * l);
    Color_HSL2RGB(&r, &g, &b, shifted, sat, lum);
    outputColor->setRGBA(r, g, b, a * alpha);
    return true;
}
